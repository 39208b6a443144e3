#!/usr/bin/env python3
"""Checks a window capture of the stand-in against expected colours over rectangles of
the 320 x 240 picture (found by the two white markers, as cartahd_captura.py does):
at least 95 % of the sampled points of each rectangle must show its colour.

    dialogo_captura.py CAPTURE.bmp x0 y0 x1 y1 R G B [x0 y0 x1 y1 R G B ...]
"""
import os
import sys

from PIL import Image

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from cartahd_captura import marcadores  # noqa: E402


def main():
    im = Image.open(sys.argv[1]).convert('RGB')
    izq, der = marcadores(im)
    if izq[2] < 0 or der[2] < 0:
        print('sin marcadores')
        return 1
    sx = ((der[0] + der[2]) - (izq[0] + izq[2])) / 2.0 / (314 - 6)
    sy = ((der[1] + der[3]) - (izq[1] + izq[3])) / 2.0 / (230 - 42)
    ox, oy = (izq[0] + izq[2]) / 2.0 - 6 * sx, (izq[1] + izq[3]) / 2.0 - 42 * sy
    px = im.load()
    a = [int(v) for v in sys.argv[2:]]
    fallas = 0
    for k in range(0, len(a), 7):
        x0, y0, x1, y1, r, g, b = a[k:k + 7]
        total = buenos = 0
        for y in range(y0, y1, 2):
            for x in range(x0, x1, 2):
                c = px[int(ox + (x + 0.5) * sx), int(oy + (y + 0.5) * sy)]
                total += 1
                buenos += abs(c[0] - r) <= 24 and abs(c[1] - g) <= 24 and abs(c[2] - b) <= 24
        print('(%d, %d)-(%d, %d) color %d %d %d: %d de %d' % (x0, y0, x1, y1, r, g, b, buenos, total))
        if total == 0 or buenos < 0.95 * total:
            fallas += 1
    return 1 if fallas else 0


if __name__ == '__main__':
    sys.exit(main())
