#!/usr/bin/env python3
"""Duel scenes played by tessarn-campo escena on the game stand-in, end to end: a
summoned card landing, waiting, asking for its sound and settling frame by frame;
the game's 2D field hidden under the 3D one (a rectangle of the game's own stream in
the hand band and above it, by phase and turn, and with the field off); a whole
field frame at scale 2 against an affine rasterisation of its recorded draws, and the
player's zone frames against the camera model's projection of their zones.

    campo_escena.py comparar TESSARN-CAMPO TESSARN-DUELO DEST

Duel states come from tessarn-duelo escribir; a change during a scene is the bytes
two written states differ in.
"""
import json
import os
import subprocess
import sys

import numpy as np
from PIL import Image

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import campo_modelo as modelo  # noqa: E402
import cartas_modelo  # noqa: E402

FALLOS = []


def fallo(texto):
    FALLOS.append(texto)
    print('FALLO', texto)


def correr(args, entorno, esperar=0):
    r = subprocess.run(args, env=entorno, capture_output=True, text=True)
    if r.returncode != esperar:
        fallo(f'{" ".join(args[1:])}: estado {r.returncode}: {r.stderr.strip()[-600:]}')
    return r


class Escenas:
    def __init__(self, campo, duelo, dest, entorno):
        self.campo, self.duelo, self.dest, self.entorno = campo, duelo, dest, entorno
        self.n = 0

    def ram(self, descripcion):
        self.n += 1
        js, ram = os.path.join(self.dest, f'duelo{self.n}.json'), os.path.join(self.dest, f'duelo{self.n}.bin')
        with open(js, 'w') as f:
            json.dump(descripcion, f)
        correr([self.duelo, 'escribir', js, ram], self.entorno)
        return np.fromfile(ram, np.uint8)

    def cambios(self, antes, despues):
        """The writes that turn one duel state into the other, as scene writes."""
        a, b = self.ram(antes), self.ram(despues)
        return [[0x80000000 + int(i), 1, int(b[i])] for i in np.nonzero(a != b)[0]]

    def escena(self, duelo, cuadros, nombre, extra=(), entorno=None, esperar=0):
        ruta = os.path.join(self.dest, nombre + '.json')
        with open(ruta, 'w') as f:
            json.dump({'duelo': duelo, 'cuadros': cuadros}, f)
        png = os.path.join(self.dest, nombre + '.png')
        r = correr([self.campo, 'escena', ruta, '--salida', png] + list(extra), entorno or self.entorno, esperar)
        return r, png

    def flujo(self, nombre, palabras):
        ruta = os.path.join(self.dest, nombre + '.txt')
        with open(ruta, 'w') as f:
            f.write('# the game\'s own primitives after the field\n')
            f.write(''.join(f'GP0 {w:08X}\n' for w in palabras))
        return ruta


def carta(s, c, banderas):
    return {'s': s, 'carta': c, 'atk': 1200, 'def': 900, 'banderas': banderas}


BOCA_ARRIBA, BOCA_ABAJO, PRESENTE = 0x0400, 0x1000, 0x8000


def estados(stdout):
    return [json.loads(l) for l in stdout.splitlines() if l.startswith('{')]


def casilla(e, s):
    return next(c for c in e['casillas'] if c['s'] == s)


def invocacion(x):
    """A card on the table from the start is settled and silent; one summoned in phase 4
    lands over 29 frames, waits 18, asks for its sound once and settles over 23; the
    first turned face up restarts its settle with the sound; the second, gone, fades
    over 25 frames."""
    base = {'globales': {'modo': 3, 'fase': 4, 'turno': 0}, 'casillas': [carta(6, 5, PRESENTE | BOCA_ABAJO)]}
    con = json.loads(json.dumps(base))
    con['casillas'].append(carta(7, 6, PRESENTE | BOCA_ARRIBA))
    arriba = json.loads(json.dumps(con))
    arriba['casillas'][0] = carta(6, 5, PRESENTE | BOCA_ARRIBA)
    sin7 = json.loads(json.dumps(arriba))
    sin7['casillas'].append({'s': 7, 'carta': 0, 'atk': 0, 'def': 0, 'banderas': 0, 'objeto': 0, 'entrada': 0})
    pasos = [x.cambios(base, con), x.cambios(con, arriba), x.cambios(arriba, sin7)]
    if not all(pasos):
        fallo('invocación: dos duelos seguidos no difieren')
        return
    cuadros = [{'repetir': 40}, {'escribir': pasos[0]}, {'repetir': 75}, {'escribir': pasos[1]}, {'repetir': 3},
               {'escribir': pasos[2]}, {'repetir': 25}]
    r, _ = x.escena(base, cuadros, 'invocacion', ['--estado'])
    e = estados(r.stdout)
    if len(e) != 146:
        fallo(f'invocación: {len(e)} líneas de estado en vez de 146')
        return
    if [l['cuadro'] for l in e] != list(range(1, 147)) or not all(l['visible'] for l in e):
        fallo('invocación: cuadros o visibilidad de las líneas')
    for k in (0, 29, 39):
        c = casilla(e[k], 6)
        if c['aparicion'] != 1 or c['subida'] != 1:
            fallo(f'invocación: la carta de siempre en el cuadro {k + 1}: {c}')
    sonidos = [l for l in r.stdout.splitlines() if l.startswith('sonido ')]
    # The summon lands in scene frame 41 (the landing's first step), the turn in 117.
    if sonidos != ['sonido 0 cuadro 87', 'sonido 0 cuadro 117']:
        fallo(f'invocación: sonidos {sonidos}')
    for k in range(0, 75):
        c = casilla(e[40 + k], 7)
        if k < 28 and abs(c['aparicion'] - 0.035 * (k + 1)) > 1e-4:
            fallo(f'invocación: aparición {c["aparicion"]} en el paso {k}')
        if k >= 28 and c['aparicion'] != 1:
            fallo(f'invocación: aparición {c["aparicion"]} en el paso {k}')
        if (c['subida'] < 1) != (k < 69):
            fallo(f'invocación: subida {c["subida"]} en el paso {k}')
    if casilla(e[116], 6)['subida'] != 0 or abs(casilla(e[117], 6)['subida'] - 0.045) > 1e-5:
        fallo(f'invocación: boca arriba {casilla(e[116], 6)} {casilla(e[117], 6)}')
    for k in range(1, 25):
        d = casilla(e[119 + k], 7)['desvanecer']
        if abs(d - (1 - 0.04 * k)) > 1e-4:
            fallo(f'invocación: desvanecer {d} {k} cuadros tras la salida')
    if casilla(e[145], 7)['desvanecer'] > 0:
        fallo('invocación: la carta ida no se desvaneció en 25 cuadros')
    print(f'invocación: {len(e)} cuadros, {sonidos}')


MAGENTA = (255, 0, 255)
VERDE = (0, 255, 0)


def rect(color, x, y, w, h):
    return [0x60000000 | color[0] | color[1] << 8 | color[2] << 16, y << 16 | x, h << 16 | w]


def pixeles(png, color, x, y, w, h):
    p = np.asarray(Image.open(png).convert('RGB')).astype(int)
    zona = p[y:y + h, x:x + w]
    return int(np.all(np.abs(zona - color) <= 8, axis=2).sum())


def ocultar(x):
    """The game's rectangles after the field: the hand band (y 160) shows only in the
    player's hand phase, the one above (y 100) never while the field is shown, nothing
    in phase 9, everything with the field off."""
    flujo = x.flujo('rectangulos', rect(MAGENTA, 10, 160, 20, 10) + rect(VERDE, 100, 100, 30, 10))
    casos = [('mano del jugador', 4, 0, None, 200, 0), ('mano del rival', 4, 1, None, 0, 0),
             ('fase 9', 9, 0, None, 0, 0), ('campo apagado', 4, 0, '0', 200, 300)]
    for que, fase, turno, hd, mano, arriba in casos:
        entorno = dict(x.entorno)
        if hd is not None:
            entorno['TESSARN_CAMPO_HD'] = hd
        duelo = {'globales': {'modo': 3, 'fase': fase, 'turno': turno}}
        _, png = x.escena(duelo, [{'repetir': 3, 'gpu': flujo}], 'ocultar-' + que.replace(' ', '-'), entorno=entorno)
        if not os.path.exists(png):
            continue
        m, v = pixeles(png, MAGENTA, 10, 160, 20, 10), pixeles(png, VERDE, 100, 100, 30, 10)
        if (m, v) != (mano, arriba):
            fallo(f'ocultar {que}: {m} píxeles en la mano y {v} arriba en vez de {mano} y {arriba}')
    print(f'ocultar: {len(casos)} casos')


def tablero(x):
    """A board with face-up and face-down cards on both sides, settled; the last frame
    at scale 2 against its recorded draws rasterised, the player's zone frames against
    the projection of their zones."""
    cs = [carta(5, 3, PRESENTE | BOCA_ARRIBA), carta(6, 4, PRESENTE | BOCA_ABAJO), carta(12, 9, PRESENTE | BOCA_ABAJO),
          carta(21, 7, PRESENTE | BOCA_ARRIBA), carta(23, 8, PRESENTE | BOCA_ABAJO)]
    duelo = {'globales': {'modo': 3, 'fase': 4, 'turno': 0}, 'casillas': cs}
    js = os.path.join(x.dest, 'tablero-dibujos.json')
    lienzos = os.path.join(x.dest, 'tablero-lienzos')
    # The seeded card-art disc, so the board's faces are composed.
    arbol = os.path.join(x.dest, 'arbol')
    os.makedirs(os.path.join(arbol, 'DATA'), exist_ok=True)
    with open(os.path.join(arbol, 'DATA', 'WA_MRG.MRG'), 'wb') as f:
        f.write(cartas_modelo.escribir_mrg(np.random.default_rng(5)))
    disco = os.path.join(x.dest, 'disco.iso')
    cartas_modelo.iso(arbol, disco)
    r, png = x.escena(duelo, [{'repetir': 80}], 'tablero',
                      ['--escala', '2', '--dibujos', js, '--lienzos', lienzos, '--estado', '--disco', disco])
    if not os.path.exists(js):
        return
    with open(js) as f:
        dibujos = json.load(f)
    e = estados(r.stdout)[-1]
    mallas, faltan = [], set()
    imagenes = {}
    for d in dibujos:
        if not d['malla']:
            fallo(f'tablero: un dibujo sin malla ({d["nombre"]})')
            continue
        ruta = os.path.join(lienzos, f'{d["imagen"]}.png')
        if d['imagen'] not in imagenes:
            if not os.path.exists(ruta):
                faltan.add(d['nombre'])
                continue
            imagenes[d['imagen']] = np.asarray(Image.open(ruta).convert('RGBA'))
        mallas.append((d['imagen'], d['vertices']))
    if faltan:
        fallo(f'tablero: imágenes sin lienzo: {sorted(faltan)}')
    fb, borde, _ = modelo.rasterizar(mallas, imagenes, 2)
    hecha = np.asarray(Image.open(png).convert('RGB')).astype(np.float64)
    malos = (~borde) & (np.abs(hecha - fb).max(axis=2) > 8)
    total = int((~borde).sum())
    if malos.sum() > 0.005 * total:
        y, xx = np.argwhere(malos)[0]
        fallo(f'tablero: {int(malos.sum())} de {total} píxeles distintos, p. ej. ({xx}, {y}): {hecha[y, xx]} '
              f'en vez de {fb[y, xx]}')
    nombres = sorted({d['nombre'] for d in dibujos})
    for n in ('chica', 'brillo-zona-6ed8ff'):
        if n not in nombres:
            fallo(f'tablero: sin dibujos «{n}»: {nombres}')
    # The player's ten zone frames of the pass over the models: quads centred on the
    # model camera's projection of each zone at y -24.6.
    cam = modelo.camara(modelo.DEFECTO, e['agache'], e['ver'])
    # (the same glow frames the miniature board later in the frame)
    v = [p for d in dibujos if d['nombre'] == 'brillo-zona-6ed8ff' for p in d['vertices']][:60]
    if len(v) != 60:
        fallo(f'tablero: {len(v)} vértices de marcos del jugador en vez de 60')
        return
    for k in range(10):
        n, fila = k % 5, k // 5
        zx, zz = (n - 2) * 128, (-95 if fila else -15)
        esquinas = [modelo.proyectar(cam, (zx + dx * 64, -24.6, zz + dz * 40)) for dx, dz in
                    ((-1, -1), (1, -1), (1, 1), (-1, 1))]
        quad = np.unique(np.round(np.array(v[6 * k:6 * k + 6])[:, :2], 3), axis=0)
        esperado = np.mean(np.array(esquinas), axis=0)
        if len(quad) != 4 or np.abs(quad.mean(axis=0) - esperado).max() > 0.05:
            fallo(f'tablero: marco de la zona {k}: centro {quad.mean(axis=0)} en vez de {esperado}')
    arena_modelo(dibujos, e, cam)
    print(f'tablero: {len(dibujos)} mallas {nombres}, {total} píxeles comparados, {int(malos.sum())} distintos')


def zona(s):
    """A zone's centre and frame depth on the arena (the opponent's side mirrored)."""
    lado = s >= 15
    k = s - 15 * lado - 5
    n, fila = k % 5, k // 5
    if not lado:
        return (n - 2) * 128, (-95 if fila else -15), 80
    return -(n - 2) * 128, (245 if fila else 160), 85


def arena_modelo(dibujos, e, cam):
    """The arena's meshes of the fixed board against the rules: the floor grid of 5 x 8
    cells drawn twice (lit; the sparkle layer sliding with the field frame), the zone
    frames (tiles of the occupied zones, glows of all, alphas breathing by column and
    row) and the face-down cards lying at -24.4."""
    ojo = (0, modelo.DEFECTO['CAM_Y'], modelo.DEFECTO['CAM_Z'])
    t = e['campo']
    ocupadas = {5, 6, 12, 21, 23}

    def rejilla(escala, du, dv, alfa):
        lote = modelo.Lote(cam, ojo)
        lote.luz = True
        lote.elegir('x')
        for j in range(8):
            for i in range(5):
                esq = [(i, j + 1), (i + 1, j + 1), (i + 1, j), (i, j)]
                p = [(-340 + a * 680 / 5, -24, -190 + b * 510 / 8) for a, b in esq]
                lote.quad(p, [(100 + du + x / escala, 100 + dv - z / escala) for x, _, z in p], alfa, True)
        lote.vaciar()
        return lote.mallas[0][1]

    def marcos(lado, pasada):
        lote = modelo.Lote(cam, ojo)
        lote.elegir('x')
        for k in range(10):
            s = 15 * lado + 5 + k
            if pasada == 0 and s not in ocupadas:
                continue
            x, z, d = zona(s)
            w = 0.5 + 0.5 * np.sin(np.float32(0.06) * np.float32(t) - np.float32(0.55) * (k % 5 + 2 * (k // 5)))
            alfa = int(90 + 40 * w) if pasada == 0 else int(80 + 100 * w)
            lote.quad([(px, -24.6, pz) for px, pz in modelo.girar(x, z, 128, d, 0)], modelo.UV, alfa, False)
        lote.vaciar()
        return lote.mallas[0][1]

    def primera(nombre):
        return next((d['vertices'] for d in dibujos if d['nombre'] == nombre), [])

    def igual(que, hecha, esperada, columnas=(0, 1, 2, 3, 4, 5), tol=0.02):
        a, b = np.array(esperada, np.float64), np.array(hecha, np.float64)
        if a.shape != b.shape:
            fallo(f'arena {que}: {b.shape[0] if b.ndim else 0} vértices en vez de {a.shape[0]}')
            return
        c = list(columnas)
        d = np.abs(a[:, c] - b[:, c])
        if d.max() > tol:
            i = np.unravel_index(np.argmax(d), d.shape)
            fallo(f'arena {que}: vértice {i[0]} campo {c[i[1]]}: {b[i[0], c[i[1]]]} en vez de {a[i[0], c[i[1]]]}')

    igual('suelo', primera('piedra'), rejilla(272, 0, 0, 255), (0, 1, 2, 3, 4, 5, 6, 7, 8, 9), 0.05)
    f = np.float32(0.00035) * np.float32(t)
    igual('destellos', primera('destellos'), rejilla(700, f, np.float32(0.4) * f, 150), tol=0.05)
    for lado, color in ((0, '6ed8ff'), (1, 'ff6a80')):
        igual(f'baldosas {lado}', primera('baldosa-' + color), marcos(lado, 0))
        igual(f'brillos {lado}', primera('brillo-zona-' + color), marcos(lado, 1))
    # Face-down cards: the composed back, 56 x 70, the monsters turned by their angle.
    chicas = [d['vertices'] for d in dibujos if d['nombre'] == 'chica' and len(d['vertices']) == 6]
    for s in (6, 12, 23):
        x, z, _ = zona(s)
        giro = next(c['giro'] for c in e['casillas'] if c['s'] == s) if (s % 15) < 10 else 0
        lote = modelo.Lote(cam, ojo)
        lote.elegir('x')
        lote.quad([(px, -24.4, pz) for px, pz in modelo.girar(x, z, 56, 70, giro)], modelo.UV, 255, False)
        lote.vaciar()
        esperada = np.array(lote.mallas[0][1])[:, :5]
        if not any(np.abs(np.array(v)[:, :5] - esperada).max() < 0.02 for v in chicas):
            fallo(f'arena: sin el dorso de la zona {s} en {esperada[:, :2].round(2).tolist()}')


def malas(x):
    casos = [({'duelo': {}, 'cuadros': []}, '«cuadros»'), ({'cuadros': [{}]}, '«duelo»'), ({'duelo': {}, 'cuadros': [{'escribir': [[0x80010000, 3, 1]]}]}, 'ancho'),
             ({'duelo': {}, 'cuadros': [{'escribir': [[0x1F801810, 4, 1]]}]}, 'RAM'),
             ({'duelo': {'globales': {'nada': 1}}, 'cuadros': [{}]}, 'nada'),
             ({'duelo': {}, 'cuadros': [{'gpu': os.path.join(x.dest, 'no-hay.txt')}]}, 'no-hay'),
             ({'duelo': {}, 'cuadros': [{'mando': [1]}]}, 'mando')]
    for i, (escena, texto) in enumerate(casos):
        ruta = os.path.join(x.dest, f'mala{i}.json')
        with open(ruta, 'w') as f:
            json.dump(escena, f)
        r = correr([x.campo, 'escena', ruta, '--salida', os.path.join(x.dest, 'mala.png')], x.entorno, 2)
        if texto not in r.stderr:
            fallo(f'escena mala {i}: «{r.stderr.strip()}» no dice {texto}')
    print(f'escenas malas: {len(casos)}')


def main():
    if len(sys.argv) != 5 or sys.argv[1] != 'comparar':
        print(__doc__)
        return 2
    campo, duelo, dest = sys.argv[2:5]
    entorno = modelo.entorno_prueba(dest)
    x = Escenas(campo, duelo, dest, entorno)
    malas(x)
    invocacion(x)
    ocultar(x)
    tablero(x)
    print(f'{len(FALLOS)} fallos')
    return 1 if FALLOS else 0


if __name__ == '__main__':
    sys.exit(main())
