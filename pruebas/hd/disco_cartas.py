#!/usr/bin/env python3
"""Disc for the HD card-face tests: DATA/WA_MRG.MRG with, for a few cards, a 9792-byte
big-art block at 0x165800 + 14336 * card and a 672-byte name strip at 0x168040 +
14336 * card (other cards zero), the same bytes as files for the stand-in's `subir`,
and the disc as an ISO and as a cue/BIN made by tessarn-disco.

    disco_cartas.py <folder> <tessarn-disco> <card,card,...> [last card]

With a last card the file ends after that card's strip (later reads fail).
Writes <folder>/cartas.iso, cartas.bin, cartas.cue, arte-NNNN.bin, tira-NNNN.bin.
"""
import os
import random
import subprocess
import sys

ARTE, TIRA, PASO = 0x165800, 0x168040, 14336


def bloque(carta, largo, sal):
    r = random.Random(carta * 1000 + sal)
    return bytes(r.randrange(1, 256) for _ in range(largo))


def main():
    carpeta, disco, cartas = sys.argv[1], sys.argv[2], [int(c) for c in sys.argv[3].split(',')]
    ultima = int(sys.argv[4]) if len(sys.argv) > 4 else 722
    arbol = os.path.join(carpeta, 'arbol')
    os.makedirs(os.path.join(arbol, 'DATA'), exist_ok=True)
    datos = bytearray(TIRA + PASO * ultima + 672)
    for c in cartas:
        a, t = bloque(c, 9792, 1), bloque(c, 672, 2)
        if c <= ultima:
            datos[ARTE + PASO * c:ARTE + PASO * c + 9792] = a
            datos[TIRA + PASO * c:TIRA + PASO * c + 672] = t
        open(os.path.join(carpeta, 'arte-%04d.bin' % c), 'wb').write(a)
        open(os.path.join(carpeta, 'tira-%04d.bin' % c), 'wb').write(t)
    with open(os.path.join(arbol, 'DATA', 'WA_MRG.MRG'), 'wb') as f:
        f.write(datos)
    iso = os.path.join(carpeta, 'cartas.iso')
    subprocess.run(['genisoimage', '-quiet', '-l', '-o', iso, arbol], check=True)
    subprocess.run([disco, 'construir', iso, os.path.join(carpeta, 'cartas.bin')], check=True)


if __name__ == '__main__':
    main()
