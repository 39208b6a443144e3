#!/usr/bin/env python3
"""Disc for the HD text tests: DATA/WA_MRG.MRG with a 4-bit font sheet at 0xB48000
whose few glyphs have known ink, and card-name strips at 0x168040 + 14336 * card
rendered from a TrueType font at chosen fit parameters.

    disco_hd.py <tree folder> <iso> [strips.json]

strips.json: [{"carta": n, "texto": "...", "fuente": path, "sx": f, "sy": f,
               "ox": f, "oy": f}, ...] (font units to strip pixels; pen origin x and
baseline y in strip pixels, y down).
"""
import json
import os
import subprocess
import sys

HOJA = 0xB48000
TIRAS = 0x168040
PASO_TIRA = 14336
MRG_TAMANO = HOJA + 32768 + 4096

# glyph: [(first column, last column, coverage)], rows 3..9 of the cell
GLIFOS = {
    65: [(0, 0, 1), (1, 4, 12)],   # a: outline then ink
    66: [(1, 1, 2), (2, 6, 15)],   # b
    61: [(0, 3, 9)],               # o with acute accent
    79: [(1, 5, 7)],               # o
    0: [(3, 4, 14)],               # first extra code
    26: [(0, 7, 3)],               # extra code at index 16
    93: [(2, 3, 8)],               # inverted question mark
    94: [(4, 4, 5)],               # inverted exclamation mark
    32: [(0, 2, 15)],              # A (0x8260)
    33: [(0, 3, 15)],              # B
}


def hoja():
    h = [[0] * 256 for _ in range(256)]
    for g, trazos in GLIFOS.items():
        cx, cy = (g % 16) * 8, (g // 16) * 12
        for x0, x1, v in trazos:
            for y in range(3, 10):
                for x in range(x0, x1 + 1):
                    h[cy + y][cx + x] = v
    return h


def empaquetar(filas):
    d = bytearray()
    for f in filas:
        for x in range(0, len(f), 2):
            d.append(f[x] | (f[x + 1] << 4))
    return bytes(d)


NIVELES = [(0.06, 0), (0.85, 1), (0.7, 2), (0.55, 3), (0.4, 4), (0.28, 5), (0.16, 6)]


def nivel(v):
    if v < 0.06:
        return 0
    for umbral, n in NIVELES[1:]:
        if v >= umbral:
            return n
    return 7


def tira(t):
    """96 x 14 palette indices of a name at the given fit, 8 x 8 oversampled."""
    from PIL import Image, ImageDraw, ImageFont
    f = 8
    fuente = ImageFont.truetype(t['fuente'], size=1000)
    upem = 2048.0
    try:
        from fontTools.ttLib import TTFont
        upem = float(TTFont(t['fuente'])['head'].unitsPerEm)
    except Exception:
        pass
    # size 1000 px = upem units: draw large, then scale to sx, sy (strip px per unit)
    escala_base = 1000.0 / upem
    ancho, alto = 20000, 1400
    im = Image.new('L', (ancho, alto), 0)
    ImageDraw.Draw(im).text((100, 1100), t['texto'], font=fuente, fill=255, anchor='ls')
    sx, sy = t['sx'] / escala_base * f, t['sy'] / escala_base * f
    # big-pixel (X, Y) maps to strip oversampled ((X-100)*sx + ox*f, (Y-1100)*sy + oy*f)
    destino = Image.new('L', (96 * f, 14 * f), 0)
    a, e = 1.0 / sx, 1.0 / sy
    c, g = 100 - t['ox'] * f / sx, 1100 - t['oy'] * f / sy
    grande = im.transform((96 * f, 14 * f), Image.AFFINE, (a, 0, c, 0, e, g),
                          resample=Image.BILINEAR)
    px = grande.load()
    filas = []
    for y in range(14):
        fila = []
        for x in range(96):
            s = 0
            for dy in range(f):
                for dx in range(f):
                    s += px[x * f + dx, y * f + dy]
            fila.append(nivel(s / (255.0 * f * f)))
        filas.append(fila)
    return filas


def main():
    arbol, iso = sys.argv[1], sys.argv[2]
    tiras = json.load(open(sys.argv[3])) if len(sys.argv) > 3 else []
    os.makedirs(os.path.join(arbol, 'DATA'), exist_ok=True)
    datos = bytearray(MRG_TAMANO)
    datos[HOJA:HOJA + 32768] = empaquetar(hoja())
    for t in tiras:
        inicio = TIRAS + PASO_TIRA * t['carta']
        datos[inicio:inicio + 672] = empaquetar(tira(t))
    with open(os.path.join(arbol, 'DATA', 'WA_MRG.MRG'), 'wb') as f:
        f.write(datos)
    subprocess.run(['genisoimage', '-quiet', '-l', '-o', iso, arbol], check=True)


if __name__ == '__main__':
    main()
