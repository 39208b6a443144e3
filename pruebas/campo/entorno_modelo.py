#!/usr/bin/python3
"""The field environment's geometry, particles and TEM1 split written from the rules,
in float64, against what the engine queued (read back from the HD draw list and
written out by the test) or what tessarn-modelos malla splits.

  entorno_modelo.py geometria CASO.json       backdrop, floor, fog lists and mesh draws
  entorno_modelo.py particulas CASO.json      the particle rectangles of every kind
  entorno_modelo.py malla TESSARN-MODELOS DIR split counts and meshes of random files,
                                              and the hostile files refused or bounded
Prints "ok" and exits 0 when everything matches."""
import json
import math
import os
import random
import struct
import subprocess
import sys

PI = math.pi


def clamp(v, a, b):
    return a if v < a else b if v > b else v


def frac(v):
    return v - math.floor(v)


# ---- Shared geometry ----

def vista(c, p):
    r, t = c['rot'], c['tras']
    return [r[3 * i] * p[0] + r[3 * i + 1] * p[1] + r[3 * i + 2] * p[2] + t[i] for i in range(3)]


def recortar(pol):
    salida = []
    n = len(pol)
    for i in range(n):
        a, b = pol[i], pol[(i + 1) % n]
        if a[2] >= 20:
            salida.append(a)
        if (a[2] >= 20) != (b[2] >= 20):
            f = (20 - a[2]) / (b[2] - a[2])
            salida.append([a[0] + (b[0] - a[0]) * f, a[1] + (b[1] - a[1]) * f, 20.0,
                           a[3] + (b[3] - a[3]) * f, a[4] + (b[4] - a[4]) * f])
    return salida


def proyectar(c, p):
    return c['foco'] * p[0] / p[2] + c['centro_x'], c['foco'] * p[1] / p[2] + c['centro_y']


def fuera(pts):
    return (all(x < -40 for x, _ in pts) or all(x > 360 for x, _ in pts) or
            all(y < -40 for _, y in pts) or all(y > 280 for _, y in pts))


def niebla(t, z):
    return clamp((z - t['nieblaCerca']) / (t['nieblaLejos'] - t['nieblaCerca']), 0, 1) * t['nieblaMax']


class Listas:
    def __init__(self):
        self.principal, self.niebla, self.dibujos, self.quads = [], [], [], 0

    def encolar(self, lista, imagen):
        v = getattr(self, lista)
        if len(v) >= 3 and imagen:
            self.dibujos.append({'imagen': imagen, 'v': v[:len(v) - len(v) % 3]})
        setattr(self, lista, [])


def quad(c, L, t, alfa, brillo, mosaico, esquinas, uv):
    L.quads += 1
    pol = [vista(c, p) + list(w) for p, w in zip(esquinas, uv)]
    pol = recortar(pol)
    if len(pol) < 3:
        return
    pts = [proyectar(c, p) for p in pol]
    if fuera(pts):
        return
    lim = 1.0 if mosaico else 0.0
    for k in range(1, len(pol) - 1):
        for j in (0, k, k + 1):
            L.principal.append([pts[j][0], pts[j][1], pol[j][3], pol[j][4], alfa & 255, brillo, 0, 0, lim, lim])
            L.niebla.append([pts[j][0], pts[j][1], 0.5, 0.5, int(niebla(t, pol[j][2]) * alfa), 128, 0, 0, 0, 0])


def telon(c, L, t, alfa, b):
    if not t['panorama_imagen']:
        return
    copias = t['copias']
    n = 16 * copias
    da, inicio, R = 2 * PI / n, -PI / copias, t['telonDist']
    H = R * 2 * PI / copias * t['panorama_alto'] / t['panorama_ancho'] * t['telonAlto']
    T = t['horizonteY'] - H * t['horizonte']
    S = max(t['sueloY'], T + 1) + 40 - T
    filas = [T + k * S / 10 for k in range(11)]

    def segmento(i, ya, yb, u0, u1, va, vb):
        a0 = inicio + i * da
        a1 = a0 + da
        p = [(math.sin(a0) * R, ya, math.cos(a0) * R), (math.sin(a1) * R, ya, math.cos(a1) * R),
             (math.sin(a1) * R, yb, math.cos(a1) * R), (math.sin(a0) * R, yb, math.cos(a0) * R)]
        quad(c, L, t, alfa, b, 0, p, [(u0, va), (u1, va), (u1, vb), (u0, vb)])

    for i in range(n):
        segmento(i, T - 3 * H, T, 0.5, 0.5, 0.5, 0.5)
    L.encolar('principal', t['lienzo_cielo'])
    for i in range(n):
        u0, u1 = (i % 16) / 16, (i % 16 + 1) / 16
        if i & 16:
            u0, u1 = 1 - u0, 1 - u1
        for k in range(10):
            va = clamp((filas[k] - T) / H, 0.002, 0.998)
            vb = clamp((filas[k + 1] - T) / H, 0.002, 0.998)
            segmento(i, filas[k], filas[k + 1], u0, u1, va, vb)
    L.encolar('principal', t['panorama_imagen'])


def anillos(d):
    r = [0.0, 140.0]
    while len(r) < 39:
        s = r[-1] * 1.2 + 50
        if s >= d or len(r) == 38:
            r.append(d)
            break
        r.append(s)
    return r


def suelo(c, L, t, alfa, b, cuadro):
    if not t['suelo_imagen']:
        return
    r = anillos(t['telonDist'])
    q = cuadro * t['flujo']
    f = q - math.floor(q)
    y, bal = t['sueloY'], t['baldosa']
    for k in range(len(r) - 1):
        for j in range(48):
            a0, a1 = 2 * PI * j / 48, 2 * PI * (j + 1) / 48
            p = [(math.sin(a0) * r[k], y, math.cos(a0) * r[k]), (math.sin(a0) * r[k + 1], y, math.cos(a0) * r[k + 1]),
                 (math.sin(a1) * r[k + 1], y, math.cos(a1) * r[k + 1]), (math.sin(a1) * r[k], y, math.cos(a1) * r[k])]
            uv = [(x / bal + 0.5 + 0.3 * f, z / bal + 0.5 + f) for x, _, z in p]
            quad(c, L, t, alfa, b, 1, p, uv)
    L.encolar('principal', t['suelo_imagen'])


def malla(c, L, t, alfa, b, vertices):
    if not vertices or not t['atlas_imagen']:
        return
    co, si, k = math.cos(t['mallaGiro']), math.sin(t['mallaGiro']), t['mallaEscala']
    vv = []
    for m in vertices:
        x, y, z = m[0], m[1], m[2]
        w = [(x * co - z * si) * k, y * k + t['mallaY'], (x * si + z * co) * k]
        vv.append(vista(c, w) + [m[3], m[4]])
    tris = [i for i in range(len(vv) // 3) if any(vv[3 * i + j][2] >= 20 for j in range(3))]
    tris.sort(key=lambda i: -(vv[3 * i][2] + vv[3 * i + 1][2] + vv[3 * i + 2][2]))
    B = int(t['mallaBrillo'] * b / 100)
    for i in tris:
        pol = recortar(vv[3 * i:3 * i + 3])
        if len(pol) < 3:
            continue
        pts = [proyectar(c, p) for p in pol]
        if fuera(pts):
            continue
        lim = vertices[3 * i][5:9]
        for f in range(1, len(pol) - 1):
            for j in (0, f, f + 1):
                br = clamp(int((1 - niebla(t, pol[j][2])) * B), 1, 255)
                L.principal.append([pts[j][0], pts[j][1], pol[j][3], pol[j][4], alfa & 255, br] + list(lim))
    L.encolar('principal', t['atlas_imagen'])


def dibujar(c, t, alfa, cuadro, vertices_malla):
    L = Listas()
    b = clamp(int(t['brillo'] * 128 / 100), 0, 255)
    telon(c, L, t, alfa, b)
    L.encolar('niebla', t['lienzo_niebla'])
    suelo(c, L, t, alfa, b, cuadro)
    L.encolar('niebla', t['lienzo_niebla'])
    malla(c, L, t, alfa, b, vertices_malla)
    return L


def comparar_dibujos(esperados, vistos, quien):
    if len(esperados) != len(vistos):
        return '%s: %d dibujos, el modelo %d (%s / %s)' % (quien, len(vistos), len(esperados),
                                                         [d['imagen'] for d in vistos], [d['imagen'] for d in esperados])
    for n, (e, v) in enumerate(zip(esperados, vistos)):
        if e['imagen'] != v['imagen'] or len(e['v']) != len(v['v']):
            return '%s: dibujo %d imagen %d con %d vértices, el modelo %d con %d' % (
                quien, n, v['imagen'], len(v['v']), e['imagen'], len(e['v']))
        for i, (a, b) in enumerate(zip(e['v'], v['v'])):
            tol = [0.05, 0.05, 2e-3, 2e-3, 1, 1, 1e-6, 1e-6, 1e-6, 1e-6]
            for k in range(10):
                if abs(a[k] - b[k]) > tol[k] * (1 + (abs(a[k]) if k < 4 else 0) * (1e-4 if k < 2 else 0)):
                    return '%s: dibujo %d vértice %d campo %d: %r, el modelo %r' % (quien, n, i, k, b, a)
    return None


def geometria(ruta):
    caso = json.load(open(ruta))
    fallos = []
    for k, c in enumerate(caso['casos']):
        L = dibujar(c['camara'], c['terreno'], c['alfa'], c['cuadro'], c.get('malla'))
        f = comparar_dibujos(L.dibujos, c['dibujos'], 'caso %d (%s)' % (k, c['nombre']))
        if f:
            fallos.append(f)
        if 'quads' in c and c['quads'] != L.quads:
            fallos.append('caso %d: %d quads pedidos, el modelo %d' % (k, c['quads'], L.quads))
    return fallos


# ---- Particles ----

def mezcla(x):
    x &= 0xFFFFFFFF
    x ^= x >> 15
    x = (x * 0x85EBCA77) & 0xFFFFFFFF
    x ^= x >> 13
    x = (x * 0xC2B2AE3D) & 0xFFFFFFFF
    x ^= x >> 16
    return (x & 0xFFFFFF) / 16777216.0


def particulas(tipo, cantidad, vel, tam, alfa_t, alfa, t, ox, oy):
    salida = []
    s = vel / 100.0
    for i in range(cantidad):
        r0, r1, r2, r3 = (mezcla(((K + tipo * 0xA9728941) & 0xFFFFFFFF) ^ ((i * 0x9E3779B1) & 0xFFFFFFFF))
                          for K in (0x17AF29DC, 0x85EBCA77, 0x0BD794EE, 0x91C35F65))
        z = (0.9 * r0 + 0.55) * tam
        ph = 2 * PI * r3
        w = (r3 + 0.5) * 0.02 * t + ph
        e, modo, g = 1.0, 1, 1.0
        if tipo in (1, 2):
            q = frac(((0.6 if tipo == 1 else 1.6) * s * t + 260 * r1) / 260)
            X, Y, g = 10 * math.sin(w) + 340 * r2 - 10, 240 - 260 * q, 1 - q
            if tipo == 2:
                z *= 0.6
                g = (0.4 * math.sin(30 * r3 + 0.4 * t) + 0.6) * (1 - q)
        elif tipo == 3:
            X = 340 * frac((0.15 * s * t + 340 * r2) / 340) - 10
            Y = 8 * math.sin(0.01 * t + ph) + 200 * r1
            g = 0.55 * (0.5 * math.sin((r0 + 0.5) * 0.05 * t + ph) + 0.5) + 0.45
        elif tipo == 4:
            X, Y, z = 320 * r2, 90 * r1, z * 0.7
            g = (0.5 * math.sin(0.03 * t * s * (r0 + 0.4) + ph) + 0.5) ** 3
        elif tipo in (5, 6):
            vel_caida, vaiven = (0.35, 12) if tipo == 5 else (0.22, 22)
            q = frac((vel_caida * s * t + 260 * r1) / 260)
            Y = 260 * q - 10
            deriva = 0.05 * s * t if tipo == 6 else 0
            X = 340 * frac((vaiven * math.sin((r3 + 0.6) * 0.012 * t + ph) + 340 * r2 + deriva) / 340) - 10
            g = 10 * q if q < 0.1 else 1
            modo = 1 if tipo == 5 else 0
        elif tipo == 7:
            X = 26 * math.sin(0.006 * t * s * (r3 + 0.6) + 2 * PI * r1) + 320 * r2
            Y = 16 * math.sin(0.009 * t * s * (r0 + 0.5) + 2 * PI * r2) + 170 * r1 + 30
            g = (0.5 * math.sin((r0 + 0.5) * 0.05 * t + ph) + 0.5) ** 2
        elif tipo == 8:
            q = frac((0.3 * s * t + 270 * r1) / 270)
            Y, X = 250 - 270 * q, 8 * math.sin((r3 + 0.5) * 0.03 * t + ph) + 330 * r2 - 5
            modo, g = 0, (1 - q) / 0.15 if q > 0.85 else 1
        elif tipo in (9, 11):
            p = frac((0.25 * s * t + 280 * r1) / 280)
            Y = 280 * p - 20
            X = 340 * frac((18 * math.sin(w) + 120 * p + 340 * r2) / 340) - 10
            e = 0.45 * abs(math.sin((r0 + 0.4) * 0.05 * t + ph)) + 0.55
            modo, g = 0, p / 0.08 if p < 0.08 else 1
        elif tipo == 10:
            q = frac((4 * s * t + 260 * r1) / 260)
            Y, X, e, modo, g = 260 * q - 10, 340 * r2 - 10 - 20 * q, 4.0, 0, 0.7
        a = int(alfa_t * clamp(g, 0, 1) * alfa / 255)
        if a > 0:
            salida.append([ox + X - z / 2, oy + Y - e * z / 2, z, e * z, a, modo])
    return salida


def comprobar_particulas(ruta):
    caso = json.load(open(ruta))
    fallos = []
    for c in caso['casos']:
        esperado = particulas(c['tipo'], c['cantidad'], c['vel'], c['tam'], c['alfa_terreno'], c['alfa'], c['t'],
                              c['ox'], c['oy'])
        visto = c['rects']
        quien = 'tipo %d t %d' % (c['tipo'], c['t'])
        if len(esperado) != len(visto):
            # A particle whose alpha lies within rounding of 1 may be on either side.
            fallos.append('%s: %d rectángulos, el modelo %d' % (quien, len(visto), len(esperado)))
            continue
        for e, v in zip(esperado, visto):
            if any(abs(a - b) > 2e-3 * (1 + abs(a)) for a, b in zip(e[:4], v[:4])) or abs(e[4] - v[4]) > 1 or e[5] != v[5]:
                fallos.append('%s: %r, el modelo %r' % (quien, v, e))
                break
    return fallos


# ---- TEM1 ----

def f32(v):
    return struct.unpack('<f', struct.pack('<f', v))[0]


def dividir(vertices, escala_json):
    # The engine works in f32: the model rounds every input and midpoint the same way.
    escala = f32(f32(escala_json) / 1000.0)
    limite = f32(260.0 / max(escala, f32(0.01)))
    salida = []
    for i in range(0, len(vertices), 3):
        if len(salida) < 600000:
            subdividir32(salida, vertices[i], vertices[i + 1], vertices[i + 2], limite, 0)
        else:
            salida.extend(vertices[i:i + 3])
    return salida


def subdividir32(salida, p, q, r, limite, nivel):
    def l2(a, b):
        dx, dy, dz = f32(a[0] - b[0]), f32(a[1] - b[1]), f32(a[2] - b[2])
        return f32(f32(f32(f32(dx * dx) + f32(dy * dy))) + f32(dz * dz))

    def medio(a, b):
        return [f32(f32(a[i] + b[i]) / 2) for i in range(5)] + list(a[5:9])

    pq, qr, rp = l2(p, q), l2(q, r), l2(r, p)
    m = max(pq, qr, rp)
    if nivel < 6 and m > f32(limite * limite):
        if qr == m:
            M = medio(q, r)
            subdividir32(salida, q, M, p, limite, nivel + 1)
            subdividir32(salida, M, r, p, limite, nivel + 1)
        elif rp == m:
            M = medio(r, p)
            subdividir32(salida, r, M, q, limite, nivel + 1)
            subdividir32(salida, M, p, q, limite, nivel + 1)
        else:
            M = medio(p, q)
            subdividir32(salida, p, M, r, limite, nivel + 1)
            subdividir32(salida, M, q, r, limite, nivel + 1)
    else:
        salida.extend([p, q, r])


def escribir_tem1(ruta, vertices, n=None, magia=b'TEM1', corte=0):
    datos = magia + struct.pack('<I', len(vertices) if n is None else n)
    datos += b''.join(struct.pack('<9f', *v) for v in vertices)
    with open(ruta, 'wb') as f:
        f.write(datos[:len(datos) - corte] if corte else datos)


def leer_obj(ruta):
    v, vt = [], []
    for linea in open(ruta):
        p = linea.split()
        if p and p[0] == 'v':
            v.append([float(x) for x in p[1:4]])
        elif p and p[0] == 'vt':
            vt.append([float(x) for x in p[1:3]])
    return [a + b for a, b in zip(v, vt)]


def area_normal(a, b, c):
    u = [b[i] - a[i] for i in range(3)]
    w = [c[i] - a[i] for i in range(3)]
    return [u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2], u[0] * w[1] - u[1] * w[0]]


def comprobar_malla(herramienta, carpeta):
    os.makedirs(carpeta, exist_ok=True)
    fallos = []
    azar = random.Random(5656)

    def correr(ruta, escala, obj=None):
        args = [herramienta, 'malla', ruta, '--escala', str(escala)]
        if obj:
            args += ['--obj', obj]
        return subprocess.run(args, capture_output=True, text=True)

    for caso in range(8):
        escala = azar.choice([100, 40, 250, 1000, 7])
        n = azar.randint(1, 30)
        alcance = azar.choice([500, 5000, 40000])
        vertices = [[f32(azar.uniform(-alcance, alcance)) for _ in range(3)] + [f32(azar.random()), f32(azar.random())] +
                    [f32(x) for x in (0.25, 0.5, 0.125, 0.25)] for _ in range(3 * n)]
        ruta, obj = os.path.join(carpeta, 'm%d.tem1' % caso), os.path.join(carpeta, 'm%d.obj' % caso)
        escribir_tem1(ruta, vertices)
        r = correr(ruta, escala, obj)
        esperado = dividir(vertices, escala)
        linea = 'triangulos %d → %d' % (n, len(esperado) // 3)
        if r.returncode != 0 or r.stdout.strip() != linea:
            fallos.append('malla %d escala %d: %r (%s), el modelo %r' % (caso, escala, r.stdout.strip(), r.stderr, linea))
            continue
        vistos = leer_obj(obj)
        for i, (a, b) in enumerate(zip(esperado, vistos)):
            if any(abs(a[k] - b[k]) > 1e-6 * (1 + abs(a[k])) for k in range(5)):
                fallos.append('malla %d vértice %d: %r, el modelo %r' % (caso, i, b, a[:5]))
                break
        # Each file triangle: at most 64 pieces, its winding kept, the areas adding up.
        j = 0
        for t in range(n):
            p = vertices[3 * t:3 * t + 3]
            total = area_normal(*p)
            partes = []
            while j < len(vistos) and len(partes) < 64:
                partes.append(vistos[j:j + 3])
                j += 3
                suma = [sum(area_normal(*x)[k] for x in partes) for k in range(3)]
                if all(abs(suma[k] - total[k]) <= 1e-3 * (1 + math.sqrt(sum(c * c for c in total))) for k in range(3)):
                    break
            else:
                if len(partes) > 64 or not partes:
                    fallos.append('malla %d triángulo %d: más de 64 partes' % (caso, t))
            for x in partes:
                a = area_normal(*x)
                if sum(a[k] * total[k] for k in range(3)) < 0:
                    fallos.append('malla %d triángulo %d: una parte da la vuelta' % (caso, t))
                    break
        if j != len(vistos):
            fallos.append('malla %d: las partes no suman los triángulos del archivo' % caso)

    # A triangle within the limit stays one: scale 100 gives 2600 mesh units.
    for largo, piezas in ((2600, 1), (2601, 2)):
        ruta = os.path.join(carpeta, 'justo%d.tem1' % largo)
        escribir_tem1(ruta, [[0, 0, 0, 0, 0, 0, 0, 0, 0], [largo, 0, 0, 1, 0, 0, 0, 0, 0], [1300, 0, 2000, 0, 1, 0, 0, 0, 0]])
        r = correr(ruta, 100)
        if r.stdout.strip() != 'triangulos 1 → %d' % piezas:
            fallos.append('borde de %d: %r' % (largo, r.stdout))

    # Refused files: the "no se pudo leer" line and status 1.
    bueno = [[0, 0, 0, 0, 0, 0, 0, 0, 0]] * 3
    rechazos = {
        'n600000': dict(vertices=bueno, n=600000),
        'n0': dict(vertices=[], n=0),
        'n4': dict(vertices=bueno + bueno[:1], n=4),
        'magia': dict(vertices=bueno, magia=b'TEM2'),
        'corta': dict(vertices=bueno, corte=1),
        'nan': dict(vertices=[[0, float('nan'), 0, 0, 0, 0, 0, 0, 0]] + bueno[:2]),
        'inf': dict(vertices=[[0, 0, 0, 0, 0, 0, 0, float('inf'), 0]] + bueno[:2]),
        'enorme': dict(vertices=[[1e30, 0, 0, 0, 0, 0, 0, 0, 0]] + bueno[:2]),
        'pasa1e7': dict(vertices=[[0, 0, 0, 0, -1.5e7, 0, 0, 0, 0]] + bueno[:2]),
    }
    for nombre, a in rechazos.items():
        ruta = os.path.join(carpeta, nombre + '.tem1')
        escribir_tem1(ruta, **a)
        r = correr(ruta, 100)
        if r.returncode != 1 or ('entorno: la malla %s no se pudo leer' % ruta) not in r.stderr:
            fallos.append('%s: estado %d, %r %r' % (nombre, r.returncode, r.stdout, r.stderr))

    # 199,999 triangles 10,000 units long would split into 12.8 million: bounded by the
    # format's own limit, the rest kept whole, one warning.
    n = 199999
    ruta = os.path.join(carpeta, 'larga.tem1')
    tri = struct.pack('<9f', 0, 0, 0, 0, 0, 0, 0, 0, 0) + struct.pack('<9f', 10000, 0, 0, 1, 0, 0, 0, 0, 0) + \
        struct.pack('<9f', 0, 0, 10000, 0, 1, 0, 0, 0, 0)
    with open(ruta, 'wb') as f:
        f.write(b'TEM1' + struct.pack('<I', 3 * n) + tri * n)
    r = correr(ruta, 100)
    v = [[0, 0, 0, 0, 0, 0, 0, 0, 0], [10000, 0, 0, 1, 0, 0, 0, 0, 0], [0, 0, 10000, 0, 1, 0, 0, 0, 0]]
    piezas = len(dividir(v, 100)) // 3
    vertices_salida = 0
    for _ in range(n):  # the model's rule, one file triangle at a time
        vertices_salida += 3 * piezas if vertices_salida < 600000 else 3
    esperado = vertices_salida // 3
    if r.returncode != 0 or r.stdout.strip() != 'triangulos %d → %d' % (n, esperado):
        fallos.append('larga: %r, el modelo %d' % (r.stdout, esperado))
    aviso = 'entorno: la malla %s pasa de 600000 vértices al dividirla; el resto queda sin dividir' % ruta
    if r.stderr.count(aviso) != 1:
        fallos.append('larga: el aviso %d veces: %r' % (r.stderr.count(aviso), r.stderr[:300]))
    return fallos


def main():
    orden = sys.argv[1]
    if orden == 'geometria':
        fallos = geometria(sys.argv[2])
    elif orden == 'particulas':
        fallos = comprobar_particulas(sys.argv[2])
    elif orden == 'malla':
        fallos = comprobar_malla(sys.argv[2], sys.argv[3])
    else:
        sys.exit('orden desconocida')
    for f in fallos[:20]:
        print(f)
    if fallos:
        sys.exit(1)
    print('ok')


if __name__ == '__main__':
    main()
