#!/usr/bin/python3
"""tessarn-modelos dibujar against a projection written here from the drawing rules:
the flat-coloured cube (face colours times the light factor, the silhouette, culling)
and the checkerboard quad (texels at their affinely interpolated places) with its
shadow on a grey floor (darker by the shadow canvas's alpha inside its radii, untouched
beyond them), at internal scales 1 and 4, drawn over the finished frame and into VRAM;
and the same cube as a game model (the opposite faces), over the screen's corner, where
the game primitive sent after a VRAM draw covers it.

  modelos_dibujo.py comparar TESSARN-MODELOS DIR
  modelos_dibujo.py juego TESSARN-MODELOS DIR SLOT   SLOT: the cube written as a game
      model by the tests' HMD writer (vertex k at the imported cube's loaded corner k)
"""
import json
import math
import os
import subprocess
import sys

import numpy as np
from PIL import Image

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import modelos_fixtures as fx  # noqa: E402

CAMARA = [0.8, 0, -0.6, 0.2, 0.95, 0.25, 0.55, -0.3, 0.78, 0, 40, 300, 300, 160, 120]
# Looking down 60 degrees from above and in front, so the floor before the quad shows.
CAMARA_SUELO = [1, 0, 0, 0, 0.5, -0.8660254, 0, 0.8660254, 0.5, 0, 0, 300, 300, 160, 120]
# The first camera with the screen centre moved so the cube covers the corner (319, 239).
CAMARA_ESQUINA = CAMARA[:13] + [310, 230]
FONDO = "160,160,160"


def caja(pos):
    """Robust bounds of the rest corners, as the loader takes them."""
    n = len(pos)
    out = []
    for eje, (a, b) in enumerate([(0.05, 0.95), (0.01, 0.995), (0.05, 0.95)]):
        v = sorted(p[eje] for p in pos)
        out.append((v[int(math.floor((n - 1) * a + 0.5))], v[int(math.floor((n - 1) * b + 0.5))]))
    return out


def modelo(m):
    import base64
    import struct
    p = base64.b64decode(m["pos"])
    uv = base64.b64decode(m["uv"])
    idx = base64.b64decode(m["idx"])
    P = len(p) // 12
    pv = [struct.unpack_from("<3f", p, 12 * i) for i in range(P)]
    uvs = [struct.unpack_from("<2f", uv, 8 * i) for i in range(len(uv) // 8)]
    w, h = m["tex"]["w"], m["tex"]["h"]
    esquinas = []
    for k in range(len(idx) // 12 * 3):
        i = struct.unpack_from("<I", idx, 4 * k)[0]
        i = i if i < P else 0
        x, y, z = pv[i]
        u, v = uvs[i] if i < len(uvs) else (0, 0)
        esquinas.append(((x, -y, -z), ((u + 0.5) / w, (v + 0.5) / h)))
    return esquinas


def escala(c):
    (x0, x1), (y0, y1), (z0, z1) = c
    h, w = y1 - y0, max(x1 - x0, z1 - z0)
    s = 90 / h
    if w > 0 and s * w > 80:
        s = 80 / w
    if 70 > h * s:
        s = 70 / h
    if w > 0 and w * s > 160:
        s = 160 / w
    return s


def colocar(esq, giro):
    """Scale, centre x and z and support y the tool gives the model, and its world corners."""
    c = caja([e[0] for e in esq])
    s = escala(c)
    cx, cz, apoyo = (c[0][0] + c[0][1]) / 2, (c[2][0] + c[2][1]) / 2, c[1][1]
    a = giro * 0.01745329
    kc, ks = math.cos(a), math.sin(a)
    mundo = []
    for (x, y, z), _ in esq:
        dx, dz = (x - cx) * s, (z - cz) * s
        mundo.append((dx * kc - dz * ks, (y - apoyo) * s, dx * ks + dz * kc))
    return c, s, cx, cz, mundo


def pantalla(cam, p):
    R, T, H, ox, oy = cam[0:9], cam[9:12], cam[12], cam[13], cam[14]
    d = R[6] * p[0] + R[7] * p[1] + R[8] * p[2] + T[2]
    return ((R[0] * p[0] + R[1] * p[1] + R[2] * p[2] + T[0]) * H / d + ox,
            (R[3] * p[0] + R[4] * p[1] + R[5] * p[2] + T[1]) * H / d + oy)


def proyectar(esq, giro, cam=CAMARA, juego=False):
    _, _, _, _, mundo = colocar(esq, giro)
    tris = []
    for k in range(0, len(esq) - 2, 3):
        w, sc = [], []
        for j in range(3):
            p = mundo[k + j]
            sx, sy = pantalla(cam, p)
            w.append(p)
            sc.append((sx, sy, esq[k + j][1][0], esq[k + j][1][1]))
        cruz = (sc[2][1] - sc[0][1]) * (sc[1][0] - sc[0][0]) - (sc[1][1] - sc[0][1]) * (sc[2][0] - sc[0][0])
        # a game model keeps the other winding
        if not (cruz > 0 if juego else cruz < 0):
            continue
        e1 = np.subtract(w[1], w[0])
        e2 = np.subtract(w[2], w[0])
        n = np.cross(e1, e2)
        f = abs(0.3 * n[0] - 0.8 * n[1] - 0.52 * n[2]) / np.linalg.norm(n) * 0.48 + 0.62
        tris.append((sc, min(255, int(f * 128))))
    return tris


def medir_sombra(esq, giro):
    """The shadow's centre x, z and radii x, z on the floor (y 0) at the origin."""
    c, s, cx, cz, _ = colocar(esq, giro)
    h = c[1][1] - c[1][0]
    h = h if h > 0 else 1
    ys = [e[0][1] for e in esq]
    bajo = max(ys)
    desde = bajo - 0.3 * h
    a_ = giro * 0.01745329
    kc, ks = math.cos(a_), math.sin(a_)
    sg = sa = sb = saa = sbb = 0.0
    for (x, y, z), _ in esq:
        if y < desde:
            continue
        g = (y - desde) / (bajo - desde + 0.001) + 0.25
        dx, dz = (x - cx) * s, (z - cz) * s
        a, b = dx * kc - dz * ks, dz * kc + dx * ks
        sg, sa, sb, saa, sbb = sg + g, sa + g * a, sb + g * b, saa + g * a * a, sbb + g * b * b
    if sg > 0:
        ma, mb = sa / sg, sb / sg
        da, db = math.sqrt(max(saa / sg - ma * ma, 0)), math.sqrt(max(sbb / sg - mb * mb, 0))
    else:
        ma = mb = 0
        da, db = 12, 10
    H = h * s
    ra, rb = 1.8 * da, 1.8 * db + 0.08 * H
    x0 = min(max(ma, -0.45 * H), 0.45 * H)
    z0 = min(max(mb, -0.45 * H), 0.45 * H)
    rx = 0.155 * H if 0.155 * H > 0.09 * H + ra else min(0.47 * H, 0.09 * H + ra)
    rz = 0.12 * H if 0.12 * H > rb else min(0.4 * H, rb)
    return x0, z0, rx, rz


def alfa_sombra(cam, medida, xs, ys):
    """Per screen point the shadow canvas's alpha (0..1) where its quad lands, sampled
    bilinearly at the uv that affine interpolation over its two triangles gives; and
    the quad's parameter distance d from its centre (inf off the quad)."""
    x0, z0, rx, rz = medida
    esquinas = [(-1, -1), (1, -1), (-1, 1), (1, 1)]
    v = [pantalla(cam, (x0 + du * rx, -0.5, z0 + dv * rz)) + ((du + 1) / 2, (dv + 1) / 2) for du, dv in esquinas]
    i = np.arange(64)
    p = 2 * (i + 0.5) / 64 - 1
    d2 = p[None, :] ** 2 + p[:, None] ** 2
    a = np.where(d2 >= 1, 0, 1 - d2)
    tex = np.floor(a * a * 200) / 255.0
    alfa = np.zeros(xs.shape)
    dist = np.full(xs.shape, np.inf)
    for t in [(0, 1, 2), (1, 3, 2)]:
        (ax, ay, au, av), (bx, by, bu, bv), (cx, cy, cu, cv) = [v[k] for k in t]
        det = (bx - ax) * (cy - ay) - (by - ay) * (cx - ax)
        l1 = ((xs - ax) * (cy - ay) - (ys - ay) * (cx - ax)) / det
        l2 = ((bx - ax) * (ys - ay) - (by - ay) * (xs - ax)) / det
        dentro = (l1 >= 0) & (l2 >= 0) & (l1 + l2 <= 1)
        u = au + l1 * (bu - au) + l2 * (cu - au)
        w = av + l1 * (bv - av) + l2 * (cv - av)
        tu, tv = u * 64 - 0.5, w * 64 - 0.5
        i0, j0 = np.floor(tu).astype(int), np.floor(tv).astype(int)
        fu, fv = tu - i0, tv - j0
        k = lambda m: np.clip(m, 0, 63)
        m = ((1 - fu) * (1 - fv) * tex[k(j0), k(i0)] + fu * (1 - fv) * tex[k(j0), k(i0 + 1)] +
             (1 - fu) * fv * tex[k(j0 + 1), k(i0)] + fu * fv * tex[k(j0 + 1), k(i0 + 1)])
        alfa = np.where(dentro, m, alfa)
        dist = np.where(dentro, np.hypot(2 * u - 1, 2 * w - 1), dist)
    return alfa, dist


def distancias(tri, xs, ys):
    """Signed distance (positive inside) of points to a screen triangle."""
    (ax, ay, _, _), (bx, by, _, _), (cx, cy, _, _) = tri
    area = (bx - ax) * (cy - ay) - (by - ay) * (cx - ax)
    sg = 1 if area > 0 else -1
    d = None
    for (px, py), (qx, qy) in [((ax, ay), (bx, by)), ((bx, by), (cx, cy)), ((cx, cy), (ax, ay))]:
        l = math.hypot(qx - px, qy - py)
        e = sg * ((qx - px) * (ys - py) - (qy - py) * (xs - px)) / l
        d = e if d is None else np.minimum(d, e)
    return d


def dibujar(tool, m, salida, escala_interna, encima, giro=20, cam=CAMARA, extra=()):
    args = [tool, "dibujar", m, "--camara", ",".join("%g" % v for v in cam), "--giro", str(giro),
            "--escala", str(escala_interna), "--encima", str(encima), "--salida", salida] + list(extra)
    r = subprocess.run(args, capture_output=True, text=True, env=ENTORNO)
    if r.returncode != 0:
        sys.exit("dibujar falló: %s %s" % (r.stdout, r.stderr))
    return np.asarray(Image.open(salida).convert("RGB")).astype(int)


COLORES = [0x001F, 0x03E0, 0x7C00, 0x03FF, 0x7C1F, 0x7FE0]


def cubo(tool, carpeta, S, encima, fallos, ranura=None):
    """The cube's faces and silhouette; with `ranura` the cube as a game model over the
    screen's corner, whose pixel the game primitive of a VRAM draw paints black."""
    esq = modelo(json.load(open(os.path.join(carpeta, "cubo.json"))))
    juego = ranura is not None
    cam = CAMARA_ESQUINA if juego else CAMARA
    nombre = "cubo%s_%d_%d" % ("_juego" if juego else "", S, encima)
    img = dibujar(tool, ranura if juego else os.path.join(carpeta, "cubo.json"),
                  os.path.join(carpeta, nombre + ".png"), S, encima, cam=cam)
    h, w, _ = img.shape
    ys, xs = np.mgrid[0:h, 0:w]
    xs = (xs + 0.5) / S
    ys = (ys + 0.5) / S
    tris = proyectar(esq, 20, cam, juego)
    # the corner the game primitive covers, in output pixels
    esquina = (xs >= 319) & (ys >= 239) if juego else np.zeros((h, w), bool)
    fuera = np.full((h, w), np.inf)
    cuenta = 0
    caras = set()
    for sc, brillo in tris:
        d = distancias(sc, xs, ys) * S  # output pixels
        fuera = np.minimum(fuera, -d)
        cara = int(sc[0][2] * 6)
        q = COLORES[cara]
        base = np.array([(q & 31) * 255 // 31, ((q >> 5) & 31) * 255 // 31, ((q >> 10) & 31) * 255 // 31])
        esperado = np.minimum(base * brillo / 128.0, 255)
        dentro = (d >= 1.5) & ~(esquina & (encima == 0))
        if dentro.any():
            caras.add(cara)
        if encima:
            tol = 2
        else:
            tol = 8.5  # one 5-bit step into VRAM
        mal = dentro & (np.abs(img - esperado).max(axis=2) > tol)
        cuenta += int(dentro.sum())
        if mal.any():
            fallos.append("%s: %d píxeles de la cara %d fuera de %s" % (nombre, int(mal.sum()), cara, esperado))
    lejos = fuera >= 1.5
    fondo = lejos & (img.max(axis=2) > 0)
    if fondo.any():
        fallos.append("%s: %d píxeles fuera de la silueta no son fondo" % (nombre, int(fondo.sum())))
    if cuenta < 1000 * S * S:
        fallos.append("%s: sólo %d píxeles comprobados" % (nombre, cuenta))
    if juego:
        # the faces a game model shows are the ones the imported cube hides
        propias = {int(sc[0][2] * 6) for sc, _ in proyectar(esq, 20, cam, False)}
        if caras & propias or len(caras) < 2:
            fallos.append("%s: caras %s, las del importado %s" % (nombre, sorted(caras), sorted(propias)))
        if not (fuera[esquina] <= -1.5 * S).all():
            fallos.append("%s: el cubo no cubre la esquina" % nombre)
        negra = (img[esquina] == 0).all()
        if negra != (encima == 0):
            fallos.append("%s: la esquina es %s" % (nombre, img[esquina][0]))


def tablero(tool, carpeta, S, encima, fallos):
    esq = modelo(json.load(open(os.path.join(carpeta, "tablero.json"))))
    nombre = "tablero_%d_%d" % (S, encima)
    img = dibujar(tool, os.path.join(carpeta, "tablero.json"), os.path.join(carpeta, nombre + ".png"), S, encima,
                  giro=0, cam=CAMARA_SUELO, extra=["--sombra", "--fondo", FONDO])
    tris = proyectar(esq, 0, CAMARA_SUELO)
    if not tris:
        fallos.append("tablero: ningún triángulo de frente")
        return
    tol = 2 if encima else 8.5
    blanco, rojo = np.array([255, 255, 255]), np.array([255, 0, 0])
    probados = 0
    for sc, brillo in tris:
        A = np.array([[sc[1][2] - sc[0][2], sc[2][2] - sc[0][2]], [sc[1][3] - sc[0][3], sc[2][3] - sc[0][3]]])
        # each 2 x 2 texel cell's centre: the filter sees one colour around it
        for ty in range(4):
            for tx in range(4):
                u, v = (2 * tx + 1) / 8, (2 * ty + 1) / 8
                a, b = np.linalg.solve(A, [u - sc[0][2], v - sc[0][3]])
                if a < 0.02 or b < 0.02 or a + b > 0.98:
                    continue
                x = sc[0][0] + a * (sc[1][0] - sc[0][0]) + b * (sc[2][0] - sc[0][0])
                y = sc[0][1] + a * (sc[1][1] - sc[0][1]) + b * (sc[2][1] - sc[0][1])
                base = blanco if (tx + ty) % 2 == 0 else rojo
                esperado = np.minimum(base * brillo / 128.0, 255)
                got = img[int(y * S), int(x * S)]
                probados += 1
                if np.abs(got - esperado).max() > tol:
                    fallos.append("%s: texel (%d,%d) en (%.1f,%.1f) es %s, no %s" % (nombre, tx, ty, x, y, got, esperado))
    if probados < 10:
        fallos.append("tablero: sólo %d texels probados" % probados)
    # The shadow: the grey floor darkened by the canvas's alpha where the quad does
    # not cover it, and untouched 2 px beyond the radii.
    h, w, _ = img.shape
    ys, xs = np.mgrid[0:h, 0:w]
    xs = (xs + 0.5) / S
    ys = (ys + 0.5) / S
    fuera = np.full((h, w), np.inf)
    for sc, _ in tris:
        fuera = np.minimum(fuera, -distancias(sc, xs, ys) * S)
    alfa, dist = alfa_sombra(CAMARA_SUELO, medir_sombra(esq, 0), xs, ys)
    gris = img[0, 0]
    if not (gris == gris[0]).all() or abs(gris[0] - 160) > 8:
        fallos.append("%s: el suelo es %s" % (nombre, gris))
        return
    suelo = fuera >= 1.5
    cerca = dist < 1
    for _ in range(2 * S):  # 2 px of the 320 x 240 frame
        c = cerca.copy()
        c[1:, :] |= cerca[:-1, :]
        c[:-1, :] |= cerca[1:, :]
        c[:, 1:] |= cerca[:, :-1]
        c[:, :-1] |= cerca[:, 1:]
        cerca = c
    if not encima:
        suelo &= ~((xs >= 319) & (ys >= 239))  # the game primitive sent after the VRAM draw
    mal = suelo & ~cerca & (np.abs(img - gris).max(axis=2) > tol)
    if mal.any():
        fallos.append("%s: %d píxeles más allá de la sombra no son el suelo" % (nombre, int(mal.sum())))
    bajo = suelo & (dist < 0.6)
    esperado = gris[None, :] * (1 - alfa[bajo])[:, None]
    mal = np.abs(img[bajo] - esperado).max(axis=1) > tol + 4
    if mal.any():
        fallos.append("%s: %d píxeles de la sombra fuera de su alfa (peor %.1f)" %
                      (nombre, int(mal.sum()), float(np.abs(img[bajo] - esperado).max())))
    if bajo.sum() < 20 * S * S or not (img[bajo].max(axis=1) < gris[0] - 40).any():
        fallos.append("%s: sólo %d píxeles de sombra, el más oscuro %s" % (nombre, int(bajo.sum()), img[bajo].min(axis=0)))


ENTORNO = {}


def main():
    orden, tool, carpeta = sys.argv[1], sys.argv[2], sys.argv[3]
    os.makedirs(os.path.join(carpeta, "usuario"), exist_ok=True)
    env_file = os.path.join(carpeta, "vacio.env")
    open(env_file, "w").close()
    ENTORNO.update({k: v for k, v in os.environ.items() if not k.startswith("TESSARN_")})
    ENTORNO.update({"TESSARN_USER_DIR": os.path.join(carpeta, "usuario"), "TESSARN_ENV_FILE": env_file,
                    "SDL_VIDEO_DRIVER": "offscreen", "SDL_AUDIO_DRIVER": "dummy", "LP_NUM_THREADS": "1"})
    fx.jsons(carpeta)
    fallos = []
    if orden == "juego":
        # both scales and both paths over the two pictures
        for S, encima in ((1, 0), (4, 1)):
            cubo(tool, carpeta, S, encima, fallos, ranura=sys.argv[4])
    else:
        for S in (1, 4):
            for encima in (1, 0):
                cubo(tool, carpeta, S, encima, fallos)
                tablero(tool, carpeta, S, encima, fallos)
    for f in fallos[:20]:
        print(f)
    sys.exit(1 if fallos else 0)


if __name__ == "__main__":
    main()
