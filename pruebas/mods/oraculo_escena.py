#!/usr/bin/python3
"""The Oracle shop's scene from its formulas, with numpy: for each frame the test wrote
(state, state frame t, shop frame f, zoom, selected orb, bought orb) the rectangles and
meshes the scene must queue, back to front, compared with the queued draws the engine
gave (oraculo_escena.py ESCENA.json; exits 1 at the first difference).

Positions match within 0.01 pixel, alphas within 1 (the engine truncates its floats);
a draw whose visibility sits on a threshold (a flame on the half line, a particle at
the start or end of its life, an alpha of almost 0) may be there or not. Canvases (the
top band, "My effects", the revealed effect) are any image id the test did not name."""
import json
import math
import sys

import numpy as np

PI2 = 2 * math.pi
ADITIVO = 1
VERTICES_MAX = 1200
BORDE = 1e-3  # how close to a threshold a value may fall either way


def r(n, sal):
    """The particle hash, in 32-bit unsigned arithmetic."""
    x = np.uint64((n ^ sal) & 0xFFFFFFFF)
    x = ((x >> np.uint64(15)) ^ x) * np.uint64(0x9E3779B1) & np.uint64(0xFFFFFFFF)
    return float(((x >> np.uint64(13)) ^ x) & np.uint64(0xFFFF)) / 65535.0


def u32(v):
    return v & 0xFFFFFFFF


def frac(v):
    return v - math.floor(v)


def suave(u):
    u = min(max(u, 0.0), 1.0)
    return u * u * (3 - 2 * u)


class Escena:
    def __init__(self, imagenes, caso):
        self.im = imagenes
        self.pantalla, self.t, self.f = caso['pantalla'], caso['t'], float(caso['f'])
        self.zoom, self.sel, self.rev = caso['zoom'], caso['seleccion'], caso['revelado']
        self.n = len(imagenes['orbes'])
        self.salida = []  # ('rect', id, [x, y, w, h], alfa, modo, opcional) | ('malla', id, vertices)
        self.malla, self.malla_id = [], None
        self.sx = self.sy = 0.0
        t = float(self.t)
        if self.pantalla == 3 and 98 <= self.t <= 115:
            self.sx = math.sin(2.3 * t) * 2.5 * (116 - t) / 18
            self.sy = math.cos(3.1 * t) * 2 * (116 - t) / 18

    # ---- What is queued ----
    def vaciar(self):
        if len(self.malla) >= 3:
            self.salida.append(('malla', self.malla_id, self.malla[:len(self.malla) // 3 * 3]))
        self.malla = []

    def triangulo(self, ident, v):
        if ident != self.malla_id or len(self.malla) + 3 > VERTICES_MAX:
            self.vaciar()
            self.malla_id = ident
        self.malla.extend(v)

    def cuadrilatero(self, ident, q):
        self.triangulo(ident, [q[0], q[1], q[2]])
        self.triangulo(ident, [q[2], q[1], q[3]])

    @staticmethod
    def vertice(x, y, u, v, alfa, tejas=False):
        return [x, y, u, v, min(max(int(alfa), 0), 255), 128, 0, 0, 1 if tejas else 0, 1 if tejas else 0]

    def rect(self, ident, x, y, w, h, alfa, modo, opcional=False):
        self.vaciar()
        self.salida.append(('rect', ident, [x, y, w, h], int(min(alfa, 255)), modo, opcional))

    def zoomed(self, x, y, tam):
        return (x - 160) * self.zoom + 160, (y - 140) * self.zoom + 140, tam * self.zoom

    def sprite(self, imagen, x, y, tam, alfa, modo, zoom, opcional=False):
        ident, ancho, alto = imagen
        if not ident or alfa <= 0 or tam < 0.5:
            return
        if zoom:
            x, y, tam = self.zoomed(x, y, tam)
        h = tam * alto / max(ancho, 1)
        self.rect(ident, x + self.sx - tam / 2, y + self.sy - h / 2, tam, h, alfa, modo, opcional or alfa < BORDE)

    def girado(self, imagen, x, y, medio, angulo, alfa):
        ident = imagen[0]
        if not ident or alfa <= 0:
            return
        x = (x - 160) * self.zoom + 160 + self.sx
        y = (y - 140) * self.zoom + 140 + self.sy
        h, c, s = medio * self.zoom, math.cos(angulo), math.sin(angulo)
        q = []
        for ex, ey in ((-1, -1), (1, -1), (-1, 1), (1, 1)):
            dx, dy = ex * h, ey * h
            q.append(self.vertice(x + dx * c - dy * s, y + dx * s + dy * c, (ex + 1) / 2, (ey + 1) / 2, alfa))
        self.cuadrilatero(ident, q)

    # ---- The scene, back to front ----
    def fondo(self):
        f, z = self.f, self.zoom
        k = 1 / ((1.06 + 0.04 * math.sin(PI2 * f / 900)) * (1 + 0.35 * (z - 1)))
        u0 = 0.5 - k / 2 + 0.018 * math.sin(PI2 * f / 1300)
        v0 = 0.5 - k / 2 + 0.012 * math.sin(PI2 * f / 1700)
        x0, y0, x1, y1 = -4 + self.sx, -4 + self.sy, 324 + self.sx, 244 + self.sy
        if self.im['fondo'][0]:
            self.cuadrilatero(self.im['fondo'][0], [self.vertice(x0, y0, u0, v0, 255), self.vertice(x1, y0, u0 + k, v0, 255),
                                                    self.vertice(x0, y1, u0, v0 + k, 255),
                                                    self.vertice(x1, y1, u0 + k, v0 + k, 255)])

    def niebla(self, y, alto, velocidad, alfa):
        ident = self.im['niebla'][0]
        if not ident:
            return
        u0 = self.f * velocidad
        self.cuadrilatero(ident, [self.vertice(0, y, u0, 0, alfa, True), self.vertice(320, y, u0 + 1, 0, alfa, True),
                                  self.vertice(0, y + alto, u0, 1, alfa, True),
                                  self.vertice(320, y + alto, u0 + 1, 1, alfa, True)])

    def chispas(self):
        f = self.f
        for i in range(34):
            n = u32(i * 0x9E3779B1)
            bruto = (0.12 + 0.25 * r(n, 0x0BD794EE)) * f / 300 + r(n, 0x91C35F65)
            q = frac(bruto)
            x = 10 + 300 * r(n, 0x17AF29DC) + 8 * math.sin(PI2 * (r(n, 0x9D9AF453) + f / 240))
            borde = min(q, 1 - q) < BORDE
            self.sprite(self.im['chispa'], x, 250 - 270 * q, 3 + 5 * r(n, 0x2386BECA), math.sin(math.pi * q) * 170,
                        ADITIVO, True, borde)

    def llamas(self, k, orbe, cx, cy, S, A, delante):
        f, b, chispa = self.f, self.im['orbes'][orbe], self.im['chispa']
        for i in range(22):
            n = u32(k * 0xE6D5C492 - i * 0x61C88647)
            w = 0.6 + 0.7 * r(n, 0x0BD794EE)
            ra = r(n, 0x91C35F65)
            ang = (0.07 + 0.05 * w) * f + PI2 * ra
            s = math.sin(ang)
            dudosa = abs(s) < BORDE
            if not dudosa and (s < 0) == delante:
                continue
            radio = (0.62 + 0.22 * r(n, 0x17AF29DC)) * S
            x = cx + radio * math.cos(ang)
            y = cy + 0.32 * radio * s - 0.08 * S * math.sin(PI2 * ra + 0.02 * f)
            alfa = (0.55 + 0.45 * math.sin(0.09 * w * f + PI2 * ra)) * A * (0.95 if delante else 0.45)
            tam = (9 + 6 * r(n, 0x9D9AF453)) * S / 58
            self.sprite(b['brillo'], x, y, tam, alfa, ADITIVO, True, dudosa)
            self.sprite(chispa, x, y, tam * 0.38, alfa * 0.75, ADITIVO, True, dudosa)
        if not delante:
            return
        for i in range(10):
            n = u32(k * 0x432B4666 - i * 0x61C88647)
            base = r(n, 0x2386BECA)
            q = frac((0.004 + 0.004 * r(n, 0xA9728941)) * f + base)
            x = cx + (r(n, 0x2F5E53B8) - 0.5) * 1.1 * S + 4 * math.sin(9 * base + 0.03 * f)
            y = cy + 0.3 * S - 1.6 * S * q
            alfa = math.sin(math.pi * q) * A
            borde = min(q, 1 - q) < BORDE
            self.sprite(b['brillo'], x, y, 8 * S / 58, alfa, ADITIVO, True, borde)
            self.sprite(chispa, x, y, 3 * S / 58, alfa * 2 / 3, ADITIVO, True, borde)
        for i in range(5):
            n = u32(k * 0x9F80C83A - i * 0x61C88647)
            g = PI2 * r(n, 0xB54A1E2F)
            s = math.sin(g + 0.11 * f)
            if s < 0.3 - BORDE:
                continue
            radio = (0.4 + 0.45 * r(n, 0x3B35E8A6)) * S
            self.sprite(chispa, cx + radio * math.cos(0.05 * f + g), cy + 0.8 * radio * math.sin(0.05 * f + g), 7,
                        (s - 0.3) * A * 1.4, ADITIVO, True, s < 0.3 + BORDE)

    def fila_orbes(self, a):
        f = self.f
        for i in range(self.n):
            b, sel = self.im['orbes'][i], i == self.sel
            x = 160 + 84 * (i - (self.n - 1) / 2)
            y = 124 + 5 * math.sin(2.1 * i + PI2 * f / 160) - (8 if sel else 0)
            tam, base = (58, a) if sel else (42, a * 190 / 255)
            if sel:
                self.sprite(b['brillo'], x, y, 120 + 10 * math.sin(PI2 * f / 90), a * 200 / 255, ADITIVO, True)
            A = (255 if sel else 150) * base / 255
            self.llamas(i, i, x, y, tam, A, False)
            self.sprite(b['orbe'], x, y, tam, base, 0, True)
            if sel:
                self.sprite(b['orbe'], x, y, tam, (0.1 + 0.08 * math.sin(PI2 * f / 70)) * a, ADITIVO, True)
            self.llamas(i, i, x, y, tam, A, True)

    def comprado(self):
        return self.rev if 0 <= self.rev < self.n else 0

    def revelar(self):
        t, b = float(self.t), self.im['orbes'][self.comprado()]
        if t < 30:
            self.fila_orbes(255 - t * 255 / 30)
        for i in range(44):
            n = u32(i * 0x9E3779B1)
            q = (t - 18 - 34 * r(n, 0x2F5E53B8)) / 62
            if not (-BORDE < q < 1 + BORDE):
                continue
            dudosa = not (BORDE < q < 1 - BORDE)
            ang = PI2 * r(n, 0xB54A1E2F) + 3.2 * q * q
            radio = (150 + 90 * r(n, 0x3B35E8A6)) * (1 - q * q)
            x, y = 160 + radio * math.cos(ang), 112 + 0.75 * radio * math.sin(ang)
            alfa = min(5 * q, 1) * 255
            self.sprite(b['llama'], x, y, 26 * (1 - 0.55 * q * q), alfa, ADITIVO, True, dudosa)
            self.sprite(self.im['chispa'], x, y, 6, alfa / 2, ADITIVO, True, dudosa)
        if t >= 31:
            self.sprite(b['brillo'], 160, 112, 40 + 1.6 * min(max(t - 30, 0), 70), min(max(3 * (t - 30), 0), 230),
                        ADITIVO, True)

    def orbe_grande(self, p, y, S):
        f, k = self.f, self.comprado()
        b = self.im['orbes'][k]
        q = min(max(p, 0), 1) - 1
        e = 1 + 2.70158 * q ** 3 + 1.70158 * q ** 2
        yy = y + 4 * math.sin(PI2 * f / 140)
        self.sprite(b['brillo'], 160, yy, 12 * math.sin(PI2 * f / 80) + 2.2 * S * e, 140, ADITIVO, True)
        for i in range(10):
            a = PI2 * (i / 10 + f / 300)
            radio = 0.85 * S * e
            self.sprite(self.im['chispa'], 160 + radio * math.cos(a), yy + 0.35 * radio * math.sin(a), 5 * self.zoom, 150,
                        ADITIVO, True)
        self.llamas(7, k, 160, yy, S * e, 230, False)
        self.sprite(b['orbe'], 160, yy, S * e, 255, 0, True)
        self.sprite(b['orbe'], 160, yy, S * e, 28 + 22 * math.sin(PI2 * f / 60), ADITIVO, True)
        self.llamas(7, k, 160, yy, S * e, 230, True)

    def escena(self):
        f, t, p = self.f, float(self.t), self.pantalla
        self.fondo()
        self.girado(self.im['runas'], 160, 126, 118, PI2 * f / 1400, 150 + 40 * math.sin(PI2 * f / 200))
        self.girado(self.im['runas'], 160, 126, 70, -PI2 * f / 900, 90)
        self.niebla(150, 100, 0.0006, 90)
        self.chispas()
        sel = self.sel if 0 <= self.sel < self.n else 0
        extra = min(max(2 * (t - 40), 0), 120) if p == 3 else 0
        self.sprite(self.im['orbes'][sel]['brillo'], 160, 162, 190, 70 + 40 * math.sin(PI2 * f / 150) + extra, ADITIVO,
                    False)
        ident, ancho, alto = self.im['pedestal']
        if ident:
            w = 170 * self.zoom
            h = w * alto / max(ancho, 1)
            self.rect(ident, 160 + self.sx - w / 2, 140 + 56 * self.zoom + self.sy - h / 2, w, h, 255, 0)
        if p in (2, 6, 7):
            self.fila_orbes(255)
        elif p in (8, 9):
            self.fila_orbes(70)
        if p == 3:
            self.revelar()
            if self.t >= 104:
                self.orbe_grande((t - 104) / 20, 112, 56)
        elif p == 4:
            self.orbe_grande(1, 112, 56)
        elif p == 5:
            e = suave(t / 16)
            self.orbe_grande(1, 112 - 48 * e, 56 - 18 * e)
        self.niebla(186, 70, -0.0009, 70)
        if p == 3 and 96 <= self.t <= 149:
            a = (t - 96) * 255 / 8 if self.t < 104 else (1 - (t - 104) / 46) * 255
            for _ in range(2):
                self.vaciar()
                if self.im['destello'][0] and a > 0:
                    self.rect(self.im['destello'][0], -40, -40, 400, 320, a, ADITIVO)
        self.vaciar()
        lienzo = None  # any canvas
        if p in (8, 9):
            self.rect(lienzo, 0, 0, 320, 240, min(24 * t, 255), 0)
        banda = 255 - 12 * t if p == 3 else 255
        if banda > 0:
            self.rect(lienzo, 0, 0, 320, 240, banda, 0)
        if p == 5:
            e = suave(t / 16)
            self.rect(lienzo, 0, (1 - e) * 14, 320, 240, e * 255, 0)
        return self.salida


def igual_rect(esperado, real, nombrados):
    _, ident, caja, alfa, modo, _ = esperado
    if 'rect' not in real:
        return False
    if ident is None:
        if real['id'] in nombrados:
            return False
    elif real['id'] != ident:
        return False
    return (real['modo'] == modo and abs(real['alfa'] - alfa) <= 1 and
            all(abs(a - b) <= 0.01 for a, b in zip(real['rect'], caja)))


def igual_malla(esperado, real):
    _, ident, vertices = esperado
    if 'malla' not in real or real['id'] != ident or len(real['malla']) != len(vertices):
        return None if 'malla' in real else False
    for a, b in zip(real['malla'], vertices):
        if any(abs(a[k] - b[k]) > 0.01 for k in (0, 1)) or any(abs(a[k] - b[k]) > 1e-4 for k in (2, 3, 6, 7, 8, 9)):
            return False
        if abs(a[4] - b[4]) > 1 or a[5] != b[5]:
            return False
    return True


def describir(x):
    return json.dumps(x)[:300]


CUENTA = {'iguales': 0, 'umbral': 0}


def comparar(caso, esperados, nombrados):
    reales = caso['dibujos']
    i = j = 0
    while i < len(esperados) or j < len(reales):
        e = esperados[i] if i < len(esperados) else None
        d = reales[j] if j < len(reales) else None
        if e and d:
            ok = igual_malla(e, d) if e[0] == 'malla' else igual_rect(e, d, nombrados)
            if ok:
                i, j = i + 1, j + 1
                CUENTA['iguales'] += 1
                continue
        if e and e[0] == 'rect' and e[5]:
            i += 1  # a draw on a threshold: may be missing
            CUENTA['umbral'] += 1
            continue
        if d and 'rect' in d and d['alfa'] == 0 and d['id'] in nombrados:
            j += 1  # an invisible one the engine kept on its side of a threshold
            CUENTA['umbral'] += 1
            continue
        return 'dibujo %d (esperado %d): se esperaba %s, hay %s' % (j, i, describir(e), describir(d))
    for d in reales:
        if 'malla' in d and (len(d['malla']) > VERTICES_MAX or len(d['malla']) % 3):
            return 'malla de %d vértices' % len(d['malla'])
    return None


def main():
    with open(sys.argv[1]) as f:
        datos = json.load(f)
    im = datos['imagenes']
    nombrados = {v[0] for k, v in im.items() if k != 'orbes'}
    for o in im['orbes']:
        nombrados.update(v[0] for v in o.values())
    nombrados.discard(0)
    fallos = 0
    for caso in datos['casos']:
        esperados = Escena(im, caso).escena()
        error = comparar(caso, esperados, nombrados)
        if error:
            fallos += 1
            print('pantalla %d t %d f %d: %s' % (caso['pantalla'], caso['t'], caso['f'], error))
    print('%d casos, %d distintos; %d dibujos iguales, %d en un umbral' %
          (len(datos['casos']), fallos, CUENTA['iguales'], CUENTA['umbral']))
    return 1 if fallos else 0


if __name__ == '__main__':
    sys.exit(main())
