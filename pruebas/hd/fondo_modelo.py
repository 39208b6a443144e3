#!/usr/bin/python3
"""Plain model of the blurred backdrop, written from its rules, for the test to
compare the engine's canvas with: python3 fondo_modelo.py vram.bin primitivas.json salida.rgb

vram.bin: 1024 x 512 little-endian 16-bit words. primitivas.json: a list of
{"pagina": [x, y], "clut": [x, y], "area": [x, y], "xs": [...], "ys": [...], "us": [...],
"vs": [...], "umin", "vmin", "umax", "vmax"}; one vertex is a sprite. Writes 160 x 120 RGB
bytes. Positions are single-precision floats, as the engine keeps them: a sample point
that lands on a texel boundary must fall on the same side."""
import json
import sys

import numpy as np

F = np.float32

vram = np.fromfile(sys.argv[1], dtype="<u2").reshape(512, 1024)
prims = json.load(open(sys.argv[2]))

sprites = []
for p in prims[:24]:
    ax, ay = p["area"]
    if len(p["xs"]) < 2:
        w, h = p["umax"] - p["umin"] + 1, p["vmax"] - p["vmin"] + 1
        if w < 1 or h < 1:
            continue
        x0, y0 = p["xs"][0] - ax, p["ys"][0] - ay
        s = (x0, y0, x0 + w, y0 + h, p["umin"], p["vmin"], p["umin"] + w, p["vmin"] + h)
    else:
        xs, ys, us, vs = p["xs"][:4], p["ys"][:4], p["us"][:4], p["vs"][:4]
        if max(xs) <= min(xs) or max(ys) <= min(ys) or max(us) <= min(us) or max(vs) <= min(vs):
            continue
        s = (min(xs) - ax, min(ys) - ay, max(xs) - ax, max(ys) - ay, min(us), min(vs), max(us), max(vs))
    px, py = p["pagina"]
    cx, cy = p["clut"]
    clut = vram[cy, cx:cx + 256]
    sprites.append((tuple(F(c) for c in s), px, py, clut))

bx0 = min(s[0][0] for s in sprites)
by0 = min(s[0][1] for s in sprites)
bx1 = max(s[0][2] for s in sprites)
by1 = max(s[0][3] for s in sprites)
img = np.zeros((120, 160, 3))


def muestra(x, y):
    for (x0, y0, x1, y1, tu0, tv0, tu1, tv1), px, py, clut in reversed(sprites):
        if not (x0 <= x < x1 and y0 <= y < y1):
            continue
        u = int(np.floor((tu1 - tu0) * (x - x0) / (x1 - x0) + tu0))
        v = int(np.floor((tv1 - tv0) * (y - y0) / (y1 - y0) + tv0))
        if u < 0 or v < 0 or u > 255 or v > 255:
            continue
        palabra = int(vram[py + v, px + u // 2])
        color = int(clut[(palabra >> 8) if u & 1 else (palabra & 0xFF)])
        if color == 0:
            continue
        return [(color & 31) * 8.225806, ((color >> 5) & 31) * 8.225806, ((color >> 10) & 31) * 8.225806]
    return None


w, h = bx1 - bx0, by1 - by0
if w > 4 and h > 4:
    k = max(F(320) / w, F(240) / h)
    cx, cy = (bx0 + bx1) / F(2), (by0 + by1) / F(2)
    d = F(0.5) / k
    for j in range(120):
        for i in range(160):
            sx = (F(i + 0.5) * F(2) - F(160)) / k + cx
            sy = (F(j + 0.5) * F(2) - F(120)) / k + cy
            hits = [m for m in (muestra(sx + a, sy + b) for b in (-d, d) for a in (-d, d)) if m]
            if hits:
                img[j, i] = np.mean(hits, axis=0)
    cols = np.clip(np.arange(160)[:, None] + np.arange(-4, 5)[None, :], 0, 159)
    rows = np.clip(np.arange(120)[:, None] + np.arange(-4, 5)[None, :], 0, 119)
    for _ in range(2):
        img = img[:, cols, :].mean(axis=2)
        img = img[rows, :, :].mean(axis=1)
out = np.clip(img * 0.5, 0, 255).astype(np.uint8)
out.tofile(sys.argv[3])
