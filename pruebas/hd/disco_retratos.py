#!/usr/bin/env python3
"""Disc for the free-portrait tests: DATA/WA_MRG.MRG holding portraits 0..N-1 at
31092736 + 102400 * n, each three strips of 256 rows x 128 bytes (strip s holds columns
64s .. 64s + 63 of the 192 x 256 picture), and each picture assembled as the game
uploads it (192 x 256 little-endian words) in retrato-N.bin; the disc as a plain ISO.

    disco_retratos.py <folder> <N>
"""
import os
import random
import subprocess
import sys

BASE, PASO, BYTES = 31092736, 102400, 98304


def main():
    carpeta, n = sys.argv[1], int(sys.argv[2])
    arbol = os.path.join(carpeta, 'arbol')
    os.makedirs(os.path.join(arbol, 'DATA'), exist_ok=True)
    with open(os.path.join(arbol, 'DATA', 'WA_MRG.MRG'), 'wb') as f:
        f.truncate(BASE + PASO * (n - 1) + BYTES)
        for k in range(n):
            r = random.Random(k + 7)
            bloque = bytes(r.randrange(1, 256) for _ in range(BYTES))
            f.seek(BASE + PASO * k)
            f.write(bloque)
            filas = []
            for y in range(256):
                filas.append(b''.join(bloque[s * 32768 + y * 128:s * 32768 + y * 128 + 128] for s in range(3)))
            open(os.path.join(carpeta, 'retrato-%d.bin' % k), 'wb').write(b''.join(filas))
    iso = os.path.join(carpeta, 'retratos.iso')
    subprocess.run(['genisoimage', '-quiet', '-l', '-o', iso, arbol], check=True)


if __name__ == '__main__':
    main()
