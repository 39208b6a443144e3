#!/usr/bin/env python3
"""Anime card faces: a pack and mod file written with Pillow over the seeded disc of
cartas_modelo.py, and an independent numpy model of the face (alpha-weighted
bilinear "over" drawing, cover-cropped art, template, level stars, attribute emblem)
that `tessarn-campo anime` must match, the digits font being absent.

    anime_modelo.py comparar TOOL DEST SEMILLA
    anime_modelo.py banco DEST      (the disc and pack tessarn-banco-anime reads)
"""
import json
import math
import os
import shutil
import subprocess
import sys

import numpy as np
from PIL import Image

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cartas_modelo as cm  # noqa: E402
import campo_modelo as cmod  # noqa: E402

W, H = 228, 333
DISENO = dict(arte=(18, 9, 964, 706), estrellas=(421, 802, 64, 66), atributo=(860, 802, 105))


def pegar(dst, src, sx, sy, sw, sh, dx, dy, dw, dh):
    """src drawn into dst (float RGBA, H x W x 4) by the drawing rule."""
    src = src.astype(np.float64)
    h, w = src.shape[:2]
    i0, i1 = max(0, int(np.floor(dx))), min(dst.shape[1] - 1, int(np.ceil(dx + dw)) - 1)
    j0, j1 = max(0, int(np.floor(dy))), min(dst.shape[0] - 1, int(np.ceil(dy + dh)) - 1)
    if i1 < i0 or j1 < j0:
        return
    ii, jj = np.meshgrid(np.arange(i0, i1 + 1), np.arange(j0, j1 + 1))
    u = (ii + 0.5 - dx) * sw / dw + sx - 0.5
    v = (jj + 0.5 - dy) * sh / dh + sy - 0.5
    dentro = (u >= sx - 0.5) & (v >= sy - 0.5) & (u <= sx + sw - 0.5) & (v <= sy + sh - 0.5)
    x0, y0 = np.floor(u).astype(int), np.floor(v).astype(int)
    fx, fy = u - x0, v - y0
    A = np.zeros(u.shape)
    c = np.zeros(u.shape + (3,))
    for ox, oy, wt in ((0, 0, (1 - fx) * (1 - fy)), (1, 0, fx * (1 - fy)), (0, 1, (1 - fx) * fy), (1, 1, fx * fy)):
        q = src[np.clip(y0 + oy, 0, h - 1), np.clip(x0 + ox, 0, w - 1)]
        A += wt * q[..., 3]
        c += (wt * q[..., 3])[..., None] * q[..., :3]
    usar = dentro & (A > 0.5)
    Aseg = np.where(A > 0, A, 1)
    color = c / Aseg[..., None]
    d = dst[j0:j1 + 1, i0:i1 + 1]
    a, da = A / 255, d[..., 3] / 255
    out = a + da * (1 - a)
    div = np.where(out == 0, 1, out)
    nuevo = np.floor((d[..., :3] * (da * (1 - a))[..., None] + a[..., None] * color) / div[..., None])
    alfa = np.floor(out * 255 + 0.5)
    d[..., :3] = np.where(usar[..., None], nuevo, d[..., :3])
    d[..., 3] = np.where(usar, alfa, d[..., 3])


def cara(arte, plantilla, estrella, emblemas, nivel, atributo, dios, sin_numeros):
    f = np.zeros((H, W, 4))
    if arte is not None:
        bx, by, bw, bh = (DISENO['arte'][0] * W / 1000, DISENO['arte'][1] * H / 1000, DISENO['arte'][2] * W / 1000,
                          DISENO['arte'][3] * H / 1000)
        h, w = arte.shape[:2]
        s = max(bw / w, bh / h)
        pegar(f, arte, (w - bw / s) / 2, (h - bh / s) / 2, bw / s, bh / s, bx, by, bw, bh)
    pegar(f, plantilla, 0, 0, plantilla.shape[1], plantilla.shape[0], 0, 0, W, H)
    if sin_numeros:
        return f
    n = min(max(nivel, 0), 12)
    cx, cy, d, paso = (DISENO['estrellas'][0] * W / 1000, DISENO['estrellas'][1] * H / 1000,
                       DISENO['estrellas'][2] * W / 1000, DISENO['estrellas'][3] * W / 1000)
    fila = (n - 1) * paso + d
    for i in range(n):
        pegar(f, estrella, 0, 0, estrella.shape[1], estrella.shape[0], cx - fila / 2 + i * paso, cy - d / 2, d, d)
    e = 6 if dios else (atributo if 0 <= atributo <= 5 else 0)
    a = DISENO['atributo'][2] * W / 1000
    em = emblemas[e]
    pegar(f, em, 0, 0, em.shape[1], em.shape[0], DISENO['atributo'][0] * W / 1000 - a / 2,
          DISENO['atributo'][1] * H / 1000 - a / 2, a, a)
    return f


def punto_quad(xs, ys, s, t):
    """P(s, t) of a quad (top-left, top-right, bottom-left, bottom-right)."""
    ax, ay = xs[0] + (xs[1] - xs[0]) * s, ys[0] + (ys[1] - ys[0]) * s
    bx, by = xs[2] + (xs[3] - xs[2]) * s, ys[2] + (ys[3] - ys[2]) * s
    return ax + (bx - ax) * t, ay + (by - ay) * t


def triangulos(xs, ys, rect, sub, brillo):
    """The two triangles of the part sub = (s0, t0, s1, t1) of a quad textured with rect."""
    s0, t0, s1, t1 = sub
    iz, ar, de, ab = rect
    v = []
    for (s, t), (u, w) in (((s0, t0), (iz, ar)), ((s1, t0), (de, ar)), ((s0, t1), (iz, ab)),
                           ((s1, t0), (de, ar)), ((s1, t1), (de, ab)), ((s0, t1), (iz, ab))):
        x, y = punto_quad(xs, ys, s, t)
        v.append([x, y, u, w, 255, brillo, 0, 0, 0, 0])
    return v


def pintura(tool, dest, env, nombre, args, escala, mallas_de):
    """The tool's OpenGL picture of the face against the model's rasterisation of the
    same atlas: at most 0.5 % of the pixels away from edges off by more than 8."""
    pantalla, atlas = f'{dest}/{nombre}-pantalla.png', f'{dest}/{nombre}-atlas.png'
    r = subprocess.run([tool, 'anime'] + args + ['--salida', f'{dest}/{nombre}-cara.png', '--pantalla', pantalla,
                                                  '--atlas', atlas, '--escala', str(escala)],
                       env=env, capture_output=True, text=True)
    if r.returncode != 0:
        return [f'{nombre}: estado {r.returncode} {r.stderr[-300:]}']
    tex = np.asarray(Image.open(atlas).convert('RGBA'))
    ah, aw = tex.shape[:2]
    # the one place holding a face (the tool composes one)
    llenos = [k for k in range(32) if tex[(k // 8) * H:(k // 8 + 1) * H, (k % 8) * W:(k % 8 + 1) * W, 3].any()]
    if len(llenos) != 1:
        return [f'{nombre}: {len(llenos)} lugares con cara en el atlas']
    k = llenos[0]
    rect = ((k % 8) * W / aw, (k // 8) * H / ah, (k % 8 + 1) * W / aw, (k // 8 + 1) * H / ah)
    fb, borde, _ = cmod.rasterizar([('atlas', v) for v in mallas_de(rect)], {'atlas': tex}, escala)
    hecho = np.asarray(Image.open(pantalla).convert('RGB')).astype(np.float64)
    dif = np.abs(hecho - fb).max(axis=2)
    lejos = ~borde
    malos = int((lejos & (dif > 8)).sum())
    tinta = int((fb.max(axis=2) > 0).sum())
    if tinta < 100 or malos > 0.005 * lejos.sum():
        return [f'{nombre}: {malos} de {int(lejos.sum())} píxeles difieren más de 8 ({tinta} con tinta)']
    return []


def miniatura(proporcion, X, Y, tinte):
    """The face over a 52 x 60 small field picture at (X, Y): picture 48 x 56."""
    W_, H_ = 52.0, 60.0
    pw, fh = W_ * 12 / 13, 14 / 15
    f = min(pw, H_ * fh * 1000 / proporcion)
    s0 = (pw - f) / 2 / W_ + 3.5 / W_
    sub = (s0, 2 / H_, s0 + f / W_, 2 / H_ + fh)
    xs, ys = [X, X + 52, X, X + 52], [Y, Y, Y + 60, Y + 60]
    return lambda rect: [triangulos(xs, ys, rect, sub, tinte)]


def preparar(dest, semilla):
    """The seeded disc, a pack with three class templates, star, emblems and art for
    cards 1..3, and a mod file naming the classes."""
    info = cm.generar(dest, semilla)
    with open(f'{dest}/arbol/DATA/WA_MRG.MRG', 'rb') as f:
        mrg = f.read()
    rng = np.random.default_rng(semilla)
    t = f'{dest}/anime/mods/an/t'
    os.makedirs(f'{t}/images/carta-anime', exist_ok=True)
    with open(f'{dest}/anime/mods/an/mod.json', 'w') as f:
        json.dump({'textures': 't'}, f)
    clases = ['normal', 'magia', 'tolmerix']
    plantillas = {}
    for c in clases:
        p = cm.ruido(rng, 114, 166, 4)
        p[..., 3] = rng.choice(np.array([0, 0, 0, 255, 128], np.uint8), (166, 114))
        p[20:150, 10:100, 3] = 0   # a window onto the art
        plantillas[c] = p
        cm.png(f'{t}/images/carta-anime/plantilla-{c}.png', p)
    estrella = cm.ruido(rng, 16, 16, 4)
    estrella[..., 3] = rng.choice(np.array([0, 255, 90], np.uint8), (16, 16))
    cm.png(f'{t}/images/carta-anime/estrella.png', estrella)
    emblemas = []
    for i in range(7):
        e = cm.ruido(rng, 20, 20, 4)
        e[..., 3] = 255
        emblemas.append(e)
        cm.png(f'{t}/images/carta-anime/atributo-{i}.png', e)
    artes = {1: cm.ruido(rng, 300, 90), 2: cm.ruido(rng, 60, 200), 3: cm.ruido(rng, 220, 235)}
    for c, a in artes.items():
        cm.png(f'{t}/cards/{c:04d}.png', a)
    mod = f'{dest}/anime/prueba.tessarn-mod.json'
    with open(mod, 'w') as f:
        json.dump({'version': 1, 'pantallas': {'cartaAnime': {'activa': True, 'clasesNombres': clases,
                                                              'clases': [0, 0, 0, 0, 2, 1]}}}, f)
    return info, mrg, clases, plantillas, estrella, emblemas, artes, mod


def homografia(origen, destino):
    """The projective map taking four points onto four: x = (a u + b v + c)/w ..."""
    A, b = [], []
    for (u, v), (x, y) in zip(origen, destino):
        A.append([u, v, 1, 0, 0, 0, -u * x, -v * x])
        A.append([0, 0, 0, u, v, 1, -u * y, -v * y])
        b += [x, y]
    return np.linalg.solve(np.array(A, float), np.array(b, float))


def aplicar(k, u, v):
    w = k[6] * u + k[7] * v + 1
    return (k[0] * u + k[1] * v + k[2]) / w, (k[3] * u + k[4] * v + k[5]) / w


def ajuste_modelo(puntos):
    """Least squares over the pairs, texture / 128: the normal equations solved."""
    A, b = [], []
    for u, v, x, y in puntos:
        u, v = u / 128, v / 128
        A.append([u, v, 1, 0, 0, 0, -u * x, -v * x])
        A.append([0, 0, 0, u, v, 1, -u * y, -v * y])
        b += [x, y]
    A, b = np.array(A), np.array(b)
    return np.linalg.solve(A.T @ A, A.T @ b)


def cara_rect(proporcion):
    fw = 192000 / proporcion
    x0 = 6 + (128 - fw) / 2
    return [(x0, 0), (x0 + fw, 0), (x0, 192), (x0 + fw, 192)]


def mapa_al_azar(rng):
    """A card turned in perspective: texture (u/128, v/128) onto a random screen quad."""
    cx, cy = rng.uniform(120, 200), rng.uniform(90, 150)
    w, h = rng.uniform(70, 110), rng.uniform(100, 150)
    sesgo = rng.uniform(-0.35, 0.35)
    quad = [(cx - w / 2 * (1 + sesgo), cy - h / 2), (cx + w / 2 * (1 - sesgo), cy - h / 2 + rng.uniform(-12, 12)),
            (cx - w / 2 * (1 - sesgo), cy + h / 2), (cx + w / 2 * (1 + sesgo), cy + h / 2 + rng.uniform(-12, 12))]
    quad = [(x + rng.uniform(-4, 4), y + rng.uniform(-4, 4)) for x, y in quad]
    return homografia([(0, 0), (1, 0), (0, 1.5), (1, 1.5)], quad)


def comparar_proyeccion(tool, dest, rng):
    """tessarn-campo proyeccion against numpy's solution of the same normal equations
    over whole-pixel points of a random true map, and the face's corners within half a
    pixel of that map."""
    fallos = []
    for caso in range(6):
        k = mapa_al_azar(rng)
        puntos = []
        for i in range(8):
            for j in range(12):
                for du, dv in ((0, 0), (16, 0), (0, 16), (16, 16)):
                    u, v = 16 * i + du, 16 * j + dv
                    x, y = aplicar(k, u / 128, v / 128)
                    puntos.append((u, v, round(x), round(y)))
        ruta = f'{dest}/puntos-{caso}.txt'
        with open(ruta, 'w') as f:
            f.write(''.join(f'{u} {v} {x} {y}\n' for u, v, x, y in puntos))
        proporcion = (1461, 1000, 1300)[caso % 3]
        r = subprocess.run([tool, 'proyeccion', '--puntos', ruta, '--proporcion', str(proporcion)],
                           capture_output=True, text=True)
        lineas = r.stdout.split('\n')
        if r.returncode != 0 or not lineas[0].startswith('ajuste '):
            fallos.append(f'proyeccion {caso}: estado {r.returncode} {r.stdout[:80]!r}')
            continue
        hecho = np.array([float(t) for t in lineas[0].split()[1:]])
        esperado = ajuste_modelo(puntos)
        error = np.max(np.abs(hecho - esperado) / np.maximum(1, np.abs(esperado)))
        if error > 1e-6:
            fallos.append(f'proyeccion {caso}: coeficientes a {error:.3g} de numpy')
        esquinas = [tuple(float(t) for t in l.split()[1:]) for l in lineas[1:5]]
        for (u, v), (x, y) in zip(cara_rect(proporcion), esquinas):
            tx, ty = aplicar(k, u / 128, v / 128)
            if math.hypot(x - tx, y - ty) > 0.5:
                fallos.append(f'proyeccion {caso}: esquina ({u:.1f},{v}) a {math.hypot(x - tx, y - ty):.2f} px')
    # collinear points and too few points give no fit
    for nombre, pts in (('en línea', [(i * 16, i * 16, 10 + i, 20 + i) for i in range(12)]),
                        ('pocos', [(0, 0, 1, 1), (16, 0, 9, 1), (0, 16, 1, 9)])):
        ruta = f'{dest}/puntos-{nombre}.txt'
        with open(ruta, 'w') as f:
            f.write(''.join(f'{u} {v} {x} {y}\n' for u, v, x, y in pts))
        r = subprocess.run([tool, 'proyeccion', '--puntos', ruta], capture_output=True, text=True)
        if r.returncode != 1 or r.stdout.strip() != 'sin ajuste':
            fallos.append(f'proyeccion {nombre}: estado {r.returncode} {r.stdout.strip()!r}')
    return fallos


def proyectado(quad):
    """The face warped onto the quad in 6 x 6 cells, each drawn as two triangles."""
    (x0, y0), (x1, y1), (x2, y2), (x3, y3) = quad
    sx, sy = x0 - x1 + x3 - x2, y0 - y1 + y3 - y2
    det = (y2 - y3) * (x1 - x3) - (y1 - y3) * (x2 - x3)
    G = H = 0.0
    if abs(det) > 1e-6 and (abs(sx) > 1e-4 or abs(sy) > 1e-4):
        G = (sx * (y2 - y3) - sy * (x2 - x3)) / det
        H = (sy * (x1 - x3) - sx * (y1 - y3)) / det
    A, B, D, E = x1 * G + x1 - x0, x2 * H + x2 - x0, y1 * G + y1 - y0, y2 * H + y2 - y0

    def P(s, t):
        w = G * s + H * t + 1
        return (A * s + B * t + x0) / w, (D * s + E * t + y0) / w

    def mallas(rect):
        iz, ar, de, ab = rect
        out = []
        for j in range(6):
            for i in range(6):
                c = [P(i / 6, j / 6), P((i + 1) / 6, j / 6), P(i / 6, (j + 1) / 6), P((i + 1) / 6, (j + 1) / 6)]
                r = (iz + (de - iz) * i / 6, ar + (ab - ar) * j / 6, iz + (de - iz) * (i + 1) / 6,
                     ar + (ab - ar) * (j + 1) / 6)
                out.append(triangulos([p[0] for p in c], [p[1] for p in c], r, (0, 0, 1, 1), 128))
        return out
    return mallas


def comparar(tool, dest, semilla):
    info, mrg, clases, plantillas, estrella, emblemas, artes, mod = preparar(dest, semilla)
    modelo = cm.Modelo(mrg)
    env = dict(os.environ, TESSARN_USER_DIR=f'{dest}/anime', TESSARN_DATA=mod, SDL_VIDEO_DRIVER='offscreen',
               SDL_AUDIO_DRIVER='dummy', LP_NUM_THREADS='1')
    fallos, n = [], 0
    casos = [(1, None), (2, None), (3, None), (4, None), (5, None), (6, None), (7, 1), (8, 2)]
    for carta, clase in casos:
        salida = f'{dest}/anime-{carta}.png'
        args = [tool, 'anime', '--disco', f'{dest}/disco.iso', '--ram', f'{dest}/ram_a.bin', '--carta', str(carta),
                '--atk', '1200', '--def', '800', '--salida', salida]
        if clase is not None:
            args += ['--clase', str(clase)]
        r = subprocess.run(args, env=env, capture_output=True, text=True)
        n += 1
        if r.returncode != 0:
            fallos.append(f'anime {carta}: estado {r.returncode} {r.stderr[-300:]}')
            continue
        k = clase if clase is not None else [0, 0, 0, 0, 2, 1, 0, 0][carta - 1]
        b = int(info['niveles'][carta])
        arte = artes.get(carta)
        if arte is None:
            arte = modelo.arte_disco(cm.ARTE + cm.ARTE_PASO * carta, 102, 96, cm.ARTE + cm.ARTE_PASO * carta + 9792)
        else:
            arte = np.concatenate([arte, np.full(arte.shape[:2] + (1,), 255, np.uint8)], -1)
        esperado = cara(arte, plantillas[clases[k]], estrella, emblemas, b & 15, b >> 4, clases[k] == 'tolmerix',
                        clases[k] == 'magia')
        hecho = np.asarray(Image.open(salida).convert('RGBA')).astype(np.int64)
        dif = np.abs(hecho - esperado.astype(np.int64))
        if hecho.shape != (H, W, 4) or dif.max() > 1:
            fallos.append(f'anime {carta} clase {k}: diferencia {dif.max()} en {int((dif > 1).sum())} canales')
    # a small field picture drawn through the OpenGL back-end
    base = ['--disco', f'{dest}/disco.iso', '--ram', f'{dest}/ram_a.bin', '--carta', '3', '--atk', '1200', '--def',
            '800']
    fallos += pintura(tool, dest, env, 'miniatura', base + ['--miniatura', '121,87', '--tinte', '100'], 4,
                      miniatura(1461, 121, 87, 100))
    n += 1
    # the face warped in perspective, at scale 2
    quad = [(92.3, 41.7), (201.6, 55.2), (104.8, 197.1), (188.4, 176.9)]
    fallos += pintura(tool, dest, env, 'proyectado',
                      base + ['--proyectado', ','.join(f'{c:g}' for p in quad for c in p)], 2, proyectado(quad))
    n += 1
    fallos += comparar_proyeccion(tool, dest, np.random.default_rng(semilla + 5))
    n += 8
    # the feature off: status 1
    with open(mod, 'w') as f:
        json.dump({'version': 1, 'pantallas': {'cartaAnime': {'activa': False}}}, f)
    r = subprocess.run([tool, 'anime', '--disco', f'{dest}/disco.iso', '--carta', '1', '--atk', '0', '--def', '0',
                        '--salida', f'{dest}/apagada.png'], env=env, capture_output=True, text=True)
    n += 1
    if r.returncode != 1:
        fallos.append(f'anime apagada: estado {r.returncode}')
    for f in fallos:
        print(f)
    print(f'{n} casos, {len(fallos)} fallos')
    return 1 if fallos else 0


if __name__ == '__main__':
    if len(sys.argv) == 3 and sys.argv[1] == 'banco':
        d = sys.argv[2]
        preparar(d, 7)
        cm.png(f'{d}/anime/mods/an/t/images/carta-anime/dorso.png', cm.ruido(np.random.default_rng(8), 114, 166, 4))
        os.makedirs(f'{d}/anime/mods/an/fuentes', exist_ok=True)
        shutil.copyfile('/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf', f'{d}/anime/mods/an/fuentes/numeros-carta.ttf')
        sys.exit(0)
    if len(sys.argv) == 5 and sys.argv[1] == 'comparar':
        sys.exit(comparar(sys.argv[2], sys.argv[3], int(sys.argv[4])))
    print(__doc__)
    sys.exit(2)
