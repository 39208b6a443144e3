#!/usr/bin/env python3
"""Disc for the pack tests: DATA/ files with known rows and palettes, and a
DATA/WA_MRG.MRG holding a synthetic font sheet, a shadow texture and its palette.

    packs_disco.py <tree folder> <iso> [<chd>]
"""
import os
import random
import subprocess
import sys

FUENTE = 0xB48000
SOMBRA = 0xB7B000
PALETA_SOMBRA = 0xB83020
MRG_TAMANO = 0xB83040


def hoja_fuente(rnd):
    """256 x 256 indices: some cells empty, glyphs that touch their cell edges."""
    hoja = [[0] * 256 for _ in range(256)]
    celdas = []
    for y in range(0, 72, 12):
        celdas += [(x, y, 8, 12) for x in range(0, 256, 8)]
    for y in range(72, 256 - 15, 16):
        celdas += [(x, y, 16, 16) for x in range(0, 256, 16)]
    for n, (cx, cy, w, h) in enumerate(celdas):
        if n % 5 == 3:
            continue  # an empty cell
        tinta = 1 + n % 15
        for y in range(h):
            for x in range(w):
                # blocky strokes plus noise; column 0 and the last column inked in
                # many cells, so glyphs meet their cell's edge
                borde = (x == w - 1 and n % 3 == 0) or (x == 0 and n % 4 == 1) or y == h - 1 and n % 7 == 2
                if borde or (x // 2 + y // 3 + n) % 4 == 0 or rnd.random() < 0.08:
                    hoja[cy + y][cx + x] = tinta if rnd.random() < 0.85 else rnd.randrange(1, 16)
    for y in range(248, 256):  # below the last band: scaled, never completed
        for x in range(256):
            hoja[y][x] = rnd.randrange(16) if rnd.random() < 0.3 else 0
    return hoja


def empaquetar_4bit(filas, ancho_bytes):
    datos = bytearray()
    for fila in filas:
        b = bytearray(ancho_bytes)
        for x in range(0, len(fila), 2):
            b[x // 2] = fila[x] | (fila[x + 1] << 4)
        datos += b
    return bytes(datos)


def escribir_mrg(ruta, rnd):
    datos = bytearray(rnd.randbytes(MRG_TAMANO))
    datos[FUENTE:FUENTE + 32768] = empaquetar_4bit(hoja_fuente(rnd), 128)
    # the shadow: 48 x 56 at columns 128-175 of a 256-wide sheet, rows 128 bytes apart
    for y in range(56):
        fila = [0] * 48
        for x in range(48):
            dx, dy = (x - 23.5) / 22.0, (y - 27.5) / 26.0
            d = dx * dx + dy * dy
            if d < 1.0:
                fila[x] = 1 + min(14, int(d * 15))
        inicio = SOMBRA + y * 128 + 64
        datos[inicio:inicio + 24] = empaquetar_4bit([fila], 24)
    paleta = bytearray()
    for i in range(16):
        color = 0 if i in (0, 3) else ((i * 2) | ((31 - i) << 5) | ((i + 7) << 10) | 0x8000)
        paleta += color.to_bytes(2, 'little')
    datos[PALETA_SOMBRA:PALETA_SOMBRA + 32] = paleta
    with open(ruta, 'wb') as f:
        f.write(datos)


def main():
    arbol, iso = sys.argv[1], sys.argv[2]
    rnd = random.Random(26)
    os.makedirs(os.path.join(arbol, 'DATA'), exist_ok=True)
    escribir_mrg(os.path.join(arbol, 'DATA', 'WA_MRG.MRG'), rnd)
    with open(os.path.join(arbol, 'DATA', 'TIRAS.BIN'), 'wb') as f:
        f.write(rnd.randbytes(0x40000))
    for n in 'ABCDE':
        with open(os.path.join(arbol, 'DATA', n + '.BIN'), 'wb') as f:
            f.write(rnd.randbytes(5000))
    with open(os.path.join(arbol, 'RAIZ.BIN'), 'wb') as f:
        f.write(rnd.randbytes(3000))
    subprocess.run(['genisoimage', '-quiet', '-l', '-o', iso, arbol], check=True)
    if len(sys.argv) > 3:
        subprocess.run(['chdman', 'createcd', '-f', '-i', iso, '-o', sys.argv[3]], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


if __name__ == '__main__':
    main()
