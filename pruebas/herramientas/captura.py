#!/usr/bin/env python3
"""Oracle of a screen capture: the displayed area converted from a raw VRAM dump.

    captura.py VRAM.raw X Y WIDTH HEIGHT BITS(15|24) ON(0|1) OUT.rgb

writes the image top-down as RGB24, the form ffmpeg decodes a BMP to."""
import sys

vram = open(sys.argv[1], "rb").read()
assert len(vram) == 1048576
x, y, ancho, alto, bits, encendida = (int(a) for a in sys.argv[2:8])
ancho = 320 if ancho <= 0 else min(ancho, 1024)
alto = 240 if alto <= 0 else min(alto, 512)
salida = bytearray()
for r in range(alto):
    fila = vram[((y + r) % 512) * 2048:((y + r) % 512 + 1) * 2048]
    for i in range(ancho):
        if not encendida:
            salida += b"\0\0\0"
        elif bits == 24:
            b0 = (2 * x + 3 * i) % 2048
            salida += bytes([fila[b0], fila[(b0 + 1) % 2048], fila[(b0 + 2) % 2048]])
        else:
            c = (2 * x + 2 * i) % 2048
            w = fila[c] | fila[c + 1] << 8
            salida += bytes([(w & 31) << 3, ((w >> 5) & 31) << 3, ((w >> 10) & 31) << 3])
open(sys.argv[8], "wb").write(salida)
