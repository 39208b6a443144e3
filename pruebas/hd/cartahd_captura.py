#!/usr/bin/env python3
"""Checks a window capture of the stand-in's big card against the expected place of
the HD art, from the rules alone: the 320 x 240 picture is found in the window by two
white 4 x 4 markers the scenario draws at (4, 40) and (312, 228); then every point at
least one picture pixel inside the quad must show the colour, every point one to three
pixels outside it must not.

    cartahd_captura.py CAPTURE.bmp R G B dentro|fuera x0 y0 x1 y1 x2 y2 x3 y3

The quad's corners are top-left, top-right, bottom-left, bottom-right (picture units).
"dentro": the colour fills the quad; "fuera": the colour shows nowhere in it.
"""
import sys

from PIL import Image


def marcadores(im):
    w, h = im.size
    px = im.load()
    cajas = [[w, h, -1, -1], [w, h, -1, -1]]
    for y in range(h // 20, h):
        for x in range(w):
            r, g, b = px[x, y][:3]
            if r > 235 and g > 235 and b > 235:
                c = cajas[0 if x < w // 2 else 1]
                c[0], c[1], c[2], c[3] = min(c[0], x), min(c[1], y), max(c[2], x), max(c[3], y)
    return cajas


def main():
    ruta = sys.argv[1]
    color = tuple(int(v) for v in sys.argv[2:5])
    modo = sys.argv[5]
    q = [float(v) for v in sys.argv[6:14]]
    esquinas = [(q[0], q[1]), (q[2], q[3]), (q[6], q[7]), (q[4], q[5])]  # around the quad
    im = Image.open(ruta).convert('RGB')
    izq, der = marcadores(im)
    if izq[2] < 0 or der[2] < 0:
        print('sin marcadores')
        return 1
    sx = ((der[0] + der[2]) - (izq[0] + izq[2])) / 2.0 / (314 - 6)
    sy = ((der[1] + der[3]) - (izq[1] + izq[3])) / 2.0 / (230 - 42)
    ox, oy = (izq[0] + izq[2]) / 2.0 - 6 * sx, (izq[1] + izq[3]) / 2.0 - 42 * sy
    px = im.load()

    def distancia(x, y):  # signed distance to the quad's edges, positive inside
        d = 1e9
        for i in range(4):
            (ax, ay), (bx, by) = esquinas[i], esquinas[(i + 1) % 4]
            ex, ey = bx - ax, by - ay
            largo = (ex * ex + ey * ey) ** 0.5
            d = min(d, ((x - ax) * ey - (y - ay) * ex) / largo * -1)
        return d

    if distancia(sum(c[0] for c in esquinas) / 4, sum(c[1] for c in esquinas) / 4) < 0:
        esquinas.reverse()

    def igual(x, y):
        r, g, b = px[int(ox + (x + 0.5) * sx), int(oy + (y + 0.5) * sy)]
        return abs(r - color[0]) <= 24 and abs(g - color[1]) <= 24 and abs(b - color[2]) <= 24

    xs, ys = [c[0] for c in esquinas], [c[1] for c in esquinas]
    dentro = fuera = malos = 0
    y = min(ys) - 3
    while y <= max(ys) + 3:
        x = min(xs) - 3
        while x <= max(xs) + 3:
            d = distancia(x + 0.5, y + 0.5)
            if d >= 1:
                dentro += 1
                if igual(x, y) != (modo == 'dentro'):
                    malos += 1
                    if malos < 5:
                        print('dentro (%.1f, %.1f): %s' % (x, y, px[int(ox + (x + 0.5) * sx), int(oy + (y + 0.5) * sy)]))
            elif -3 <= d <= -1:
                fuera += 1
                if igual(x, y):
                    malos += 1
                    if malos < 5:
                        print('fuera (%.1f, %.1f)' % (x, y))
            x += 0.5
        y += 0.5
    print('escala %.3f %.3f puntos dentro %d fuera %d malos %d' % (sx, sy, dentro, fuera, malos))
    return 1 if malos or dentro < 50 else 0


if __name__ == '__main__':
    sys.exit(main())
