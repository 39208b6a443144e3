#!/usr/bin/python3
"""tessarn-modelos dibujar against a projection written here from the drawing rules:
the flat-coloured cube (face colours times the light factor, the silhouette, culling)
and the checkerboard quad (texels at their affinely interpolated places), at internal
scales 1 and 4, drawn over the finished frame and into VRAM.

  modelos_dibujo.py comparar TESSARN-MODELOS DIR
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


def proyectar(esq, giro):
    c = caja([e[0] for e in esq])
    s = escala(c)
    cx, cz, apoyo = (c[0][0] + c[0][1]) / 2, (c[2][0] + c[2][1]) / 2, c[1][1]
    a = giro * 0.01745329
    kc, ks = math.cos(a), math.sin(a)
    R, T, H, ox, oy = CAMARA[0:9], CAMARA[9:12], CAMARA[12], CAMARA[13], CAMARA[14]
    tris = []
    for k in range(0, len(esq) - 2, 3):
        w, sc = [], []
        for j in range(3):
            (x, y, z), uv = esq[k + j]
            dx, dz = (x - cx) * s, (z - cz) * s
            p = (dx * kc - dz * ks, (y - apoyo) * s, dx * ks + dz * kc)
            d = R[6] * p[0] + R[7] * p[1] + R[8] * p[2] + T[2]
            sx = (R[0] * p[0] + R[1] * p[1] + R[2] * p[2] + T[0]) * H / d + ox
            sy = (R[3] * p[0] + R[4] * p[1] + R[5] * p[2] + T[1]) * H / d + oy
            w.append(p)
            sc.append((sx, sy, uv[0], uv[1]))
        cruz = (sc[2][1] - sc[0][1]) * (sc[1][0] - sc[0][0]) - (sc[1][1] - sc[0][1]) * (sc[2][0] - sc[0][0])
        if not cruz < 0:
            continue
        e1 = np.subtract(w[1], w[0])
        e2 = np.subtract(w[2], w[0])
        n = np.cross(e1, e2)
        f = abs(0.3 * n[0] - 0.8 * n[1] - 0.52 * n[2]) / np.linalg.norm(n) * 0.48 + 0.62
        tris.append((sc, min(255, int(f * 128))))
    return tris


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


def dibujar(tool, m, salida, escala_interna, encima, giro=20):
    args = [tool, "dibujar", m, "--camara", ",".join("%g" % v for v in CAMARA), "--giro", str(giro),
            "--escala", str(escala_interna), "--encima", str(encima), "--salida", salida]
    r = subprocess.run(args, capture_output=True, text=True, env=ENTORNO)
    if r.returncode != 0:
        sys.exit("dibujar falló: %s %s" % (r.stdout, r.stderr))
    return np.asarray(Image.open(salida).convert("RGB")).astype(int)


def cubo(tool, carpeta, S, encima, fallos):
    esq = modelo(json.load(open(os.path.join(carpeta, "cubo.json"))))
    colores = [0x001F, 0x03E0, 0x7C00, 0x03FF, 0x7C1F, 0x7FE0]
    img = dibujar(tool, os.path.join(carpeta, "cubo.json"), os.path.join(carpeta, "cubo_%d_%d.png" % (S, encima)), S, encima)
    h, w, _ = img.shape
    ys, xs = np.mgrid[0:h, 0:w]
    xs = (xs + 0.5) / S
    ys = (ys + 0.5) / S
    tris = proyectar(esq, 20)
    fuera = np.full((h, w), np.inf)
    cuenta = 0
    for sc, brillo in tris:
        d = distancias(sc, xs, ys) * S  # output pixels
        fuera = np.minimum(fuera, -d)
        cara = int(sc[0][2] * 6)
        q = colores[cara]
        base = np.array([(q & 31) * 255 // 31, ((q >> 5) & 31) * 255 // 31, ((q >> 10) & 31) * 255 // 31])
        esperado = np.minimum(base * brillo / 128.0, 255)
        dentro = d >= 1.5
        if encima:
            tol = 2
        else:
            tol = 8.5  # one 5-bit step into VRAM
        mal = dentro & (np.abs(img - esperado).max(axis=2) > tol)
        cuenta += int(dentro.sum())
        if mal.any():
            fallos.append("cubo escala %d encima %d: %d píxeles de la cara %d fuera de %s" % (S, encima, int(mal.sum()), cara, esperado))
    lejos = fuera >= 1.5
    fondo = lejos & (img.max(axis=2) > 0)
    if fondo.any():
        fallos.append("cubo escala %d encima %d: %d píxeles fuera de la silueta no son fondo" % (S, encima, int(fondo.sum())))
    if cuenta < 1000 * S * S:
        fallos.append("cubo escala %d: sólo %d píxeles comprobados" % (S, cuenta))


def tablero(tool, carpeta, S, encima, fallos):
    esq = modelo(json.load(open(os.path.join(carpeta, "tablero.json"))))
    img = dibujar(tool, os.path.join(carpeta, "tablero.json"), os.path.join(carpeta, "tablero_%d_%d.png" % (S, encima)), S, encima, giro=0)
    tris = proyectar(esq, 0)
    if not tris:
        fallos.append("tablero: ningún triángulo de frente")
        return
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
                if np.abs(got - esperado).max() > (2 if encima else 8.5):
                    fallos.append("tablero escala %d encima %d: texel (%d,%d) en (%.1f,%.1f) es %s, no %s" % (S, encima, tx, ty, x, y, got, esperado))
    if probados < 10:
        fallos.append("tablero: sólo %d texels probados" % probados)


ENTORNO = {}


def main():
    tool, carpeta = sys.argv[2], sys.argv[3]
    os.makedirs(os.path.join(carpeta, "usuario"), exist_ok=True)
    env_file = os.path.join(carpeta, "vacio.env")
    open(env_file, "w").close()
    ENTORNO.update({k: v for k, v in os.environ.items() if not k.startswith("TESSARN_")})
    ENTORNO.update({"TESSARN_USER_DIR": os.path.join(carpeta, "usuario"), "TESSARN_ENV_FILE": env_file,
                    "SDL_VIDEO_DRIVER": "offscreen", "SDL_AUDIO_DRIVER": "dummy", "LP_NUM_THREADS": "1"})
    fx.jsons(carpeta)
    fallos = []
    for S in (1, 4):
        for encima in (1, 0):
            cubo(tool, carpeta, S, encima, fallos)
            tablero(tool, carpeta, S, encima, fallos)
    for f in fallos[:20]:
        print(f)
    sys.exit(1 if fallos else 0)


if __name__ == "__main__":
    main()
