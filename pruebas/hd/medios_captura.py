#!/usr/bin/env python3
"""Checks window captures of the stand-in for the stars badge, the full card back and
the streamer cover, from the rules alone. The 320 x 240 picture is found in the
capture by the two white 4 x 4 markers the scenario draws at (4, 40) and (312, 228).

    medios_captura.py insignia CAPTURE x y w centro_vacia(0|1)
        the plate's dark inside at (x + 3, y + 7.5) and (x + w - 3, y + 11), the star's
        gold (0xF7D987) at (x + 9, y + 7.5), black just outside the plate; with
        centro_vacia, nothing of it at the top centre (x 130..190, y 2..20)
    medios_captura.py rect CAPTURE R G B x0 y0 x1 y1
        the colour at every point one pixel or more inside the rectangle
    medios_captura.py nada CAPTURE R G B
        a streamer-window capture (no markers): no pixel near the colour
    medios_captura.py alguno CAPTURE R G B
        a streamer-window capture: at least 1000 pixels near the colour
"""
import os
import sys

from PIL import Image

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from cartahd_captura import marcadores  # noqa: E402


def escala(im):
    izq, der = marcadores(im)
    if izq[2] < 0 or der[2] < 0:
        raise SystemExit('sin marcadores')
    sx = ((der[0] + der[2]) - (izq[0] + izq[2])) / 2.0 / (314 - 6)
    sy = ((der[1] + der[3]) - (izq[1] + izq[3])) / 2.0 / (230 - 42)
    ox, oy = (izq[0] + izq[2]) / 2.0 - 6 * sx, (izq[1] + izq[3]) / 2.0 - 42 * sy
    return lambda x, y: (int(ox + x * sx), int(oy + y * sy))


def cerca(c, objetivo, tolerancia):
    return all(abs(a - b) <= tolerancia for a, b in zip(c, objetivo))


def main():
    modo, ruta = sys.argv[1], sys.argv[2]
    im = Image.open(ruta).convert('RGB')
    px = im.load()
    fallos = []
    if modo in ('insignia', 'rect'):
        a = escala(im)

        def color(x, y):
            return px[a(x, y)]
    if modo == 'insignia':
        x, y, w, vacia = float(sys.argv[3]), float(sys.argv[4]), float(sys.argv[5]), sys.argv[6] == '1'
        for p in ((x + 3, y + 7.5), (x + w - 3, y + 11)):
            c = color(*p)
            if not (max(c) < 70 and c[2] >= c[0]):
                fallos.append('placa en %s: %s' % (p, c))
        c = color(x + 9, y + 7.5)
        if not cerca(c, (0xF7, 0xD9, 0x87), 40):
            fallos.append('estrella: %s' % (c,))
        for p in ((x - 3, y + 7.5), (x + w + 3, y + 7.5), (x + w / 2, y + 19)):
            if max(color(*p)) > 12:
                fallos.append('fuera de la placa en %s: %s' % (p, color(*p)))
        if vacia:
            for yy in range(2, 21):
                for xx in range(130, 191):
                    if max(color(xx, yy)) > 12:
                        fallos.append('algo en el centro (%d, %d)' % (xx, yy))
                        break
    elif modo == 'rect':
        objetivo = tuple(int(v) for v in sys.argv[3:6])
        x0, y0, x1, y1 = (float(v) for v in sys.argv[6:10])
        yy = y0 + 1
        while yy <= y1 - 1:
            xx = x0 + 1
            while xx <= x1 - 1:
                if not cerca(color(xx, yy), objetivo, 12):
                    fallos.append('(%g, %g): %s' % (xx, yy, color(xx, yy)))
                xx += 2
            yy += 2
    else:
        objetivo = tuple(int(v) for v in sys.argv[3:6])
        n = sum(1 for c in im.getdata() if cerca(c, objetivo, 30))
        if modo == 'nada' and n:
            fallos.append('%d píxeles del color' % n)
        if modo == 'alguno' and n < 1000:
            fallos.append('solo %d píxeles del color' % n)
    for f in fallos[:10]:
        print(f)
    return 1 if fallos else 0


if __name__ == '__main__':
    sys.exit(main())
