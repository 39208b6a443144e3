#!/usr/bin/env python3
"""Effect marks against a numpy model: `tessarn-duelo correr` plays a duel on the game
stand-in in which a copy carrying Oracle effects (a time bomb, a guardian-star swap and
an enemy debuff, from a memory card and a catalogue written here) is summoned; the
script's "marcas S" lines print the notices the card-effect engine gives each slot and
the mark draws the engine queues over a skewed card quad, frame after frame. The model
places the halo, the gem row and mesh (vertical and horizontal layouts) and the
clock, star and bonus notices (fractions of the card's sub-rectangle at frame F) with
their pulse, fade and zoom curves, maps them through the quad and compares.

    marcas_modelo.py comparar TESSARN_DUELO DEST
"""
import json
import math
import os
import subprocess
import sys

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'mods'))
import tarjeta_oraculo  # noqa: E402

NOMBRE, IDENTIDAD = 'BAXDRP-30572ORACULO', '0102030405060708090A0B0C'
OBJETOS, ENTRADAS = 0x80120000, 0x801A7E20
ROJO, AZUL = 0xFF4020, 0x40A0FF
SUB = np.array([2 / 52, 2 / 60, 50 / 52, 58 / 60])
CUADROS = 160  # frames sampled after the summon
LINEAS = ['6', '20', '7', '6 atras', '20 atras', '6 grande', '21', '21 atras']


def catalogo(bomba, vertical):
    return json.dumps({
        'imagenes': {'fondo': 'oraculo/fondo.png', 'pedestal': 'oraculo/pedestal.png'},
        'gemas': {'x': 60, 'y': 80, 'tam': 140, 'paso': 160, 'vertical': vertical},
        'efectos': [{'id': 1, 'plantilla': 'time-bomb', 'params': {'amount': bomba}},
                    {'id': 2, 'plantilla': 'swap-guardian-stars', 'params': {}},
                    {'id': 3, 'plantilla': 'debuff-enemies', 'params': {'amount': 500}}],
        'orbes': [{'orbe': 'oraculo/orbe-0.png', 'color': ROJO, 'efectos': [1, 2]},
                  {'orbe': 'oraculo/orbe-1.png', 'color': AZUL, 'efectos': [3]}]})


def casilla(s, e, carta, atk):
    return {'s': s, 'objeto': OBJETOS + 0x80 * s, 'entrada': ENTRADAS + 6 * e, 'carta': carta, 'atk': atk,
            'def': 1000, 'banderas': 0x8400}


def correr(herramienta, dest, nombre, bomba, vertical):
    """One duel: copy 2 of card 200 (deck position 12) with the three effects arrives
    in slot 6 at frame 3; slot 7 holds copy 1 (no effects), slot 20 the rival's 100."""
    d = os.path.join(dest, nombre)
    usuario = os.path.join(d, 'usuario')
    os.makedirs(usuario, exist_ok=True)
    tarjeta_oraculo.escribir_pack(usuario, catalogo(bomba, vertical), orbes=2)
    mazo = [200 if i in (5, 12) else 100 for i in range(40)]
    tarjeta = os.path.join(d, 'tarjeta.mcd')
    r = subprocess.run([sys.executable, tarjeta_oraculo.__file__, 'crear', tarjeta, '9', f'3:{NOMBRE}:{IDENTIDAD}',
                        '--mazo', ','.join(map(str, mazo)), '--registros', '1:0:1:200:2:0,2:0:1:200:2:1,3:1:1:200:2:2'],
                       capture_output=True, text=True)
    if r.returncode:
        sys.exit(f'tarjeta: {r.stderr}')
    duelo = {'partida': {'mazo': mazo, 'identidad': list(range(1, 13))},
             'cartas': [{'carta': 100, 'atk': 2000, 'def': 1000, 'tipo': 1},
                        {'carta': 200, 'atk': 1000, 'def': 1000, 'tipo': 1}],
             'mazo': [{'e': 5, 'carta': 200}, {'e': 12, 'carta': 200}, {'e': 45, 'carta': 100}],
             'casillas': [casilla(7, 5, 200, 1000), casilla(20, 45, 100, 2000)],
             'objetos': [{'s': 6, 'casilla': 6, 'entrada': 12}, {'s': 7, 'casilla': 7, 'entrada': 5},
                         {'s': 20, 'casilla': 20, 'entrada': 45}, {'s': 21, 'casilla': 21, 'entrada': 46}]}
    json.dump(duelo, open(os.path.join(d, 'duelo.json'), 'w'))
    open(os.path.join(d, 'mod.json'), 'w').write('{"version": 1}')
    c, r = casilla(6, 12, 200, 1000), casilla(21, 46, 100, 1500)
    # The rival's summon in slot 21 carries the bomb as a slot template (no Oracle copy,
    # no colours): its clock is hidden when the card lies face down on the rival's side.
    g = [f'nombre {NOMBRE}', 'cuadros 3',
         'casilla 6 objeto=%d entrada=%d carta=200 atk=1000 def=1000 banderas=33792' % (c['objeto'], c['entrada']),
         'oraculo 21 time-bomb', 'entrada 46 carta=100',
         'casilla 21 objeto=%d entrada=%d carta=100 atk=1500 def=1000 banderas=33792' % (r['objeto'], r['entrada'])]
    for _ in range(CUADROS):
        g += ['cuadros 1'] + ['marcas %s' % x for x in LINEAS]
    open(os.path.join(d, 'guion.txt'), 'w').write('\n'.join(g) + '\n')
    r = subprocess.run([herramienta, 'correr', '--mod', os.path.join(d, 'mod.json'), '--duelo',
                        os.path.join(d, 'duelo.json'), '--guion', os.path.join(d, 'guion.txt'), '--mods',
                        os.path.join(usuario, 'mods'), '--tarjeta0', tarjeta],
                       capture_output=True, text=True,
                       env=dict(os.environ, TESSARN_USER_DIR=usuario, TESSARN_ENV_FILE=''))
    if r.returncode:
        sys.exit(f'correr {nombre}: estado {r.returncode}: {r.stderr[-1500:]}')
    return [json.loads(l[len('marcas '):]) for l in r.stdout.splitlines() if l.startswith('marcas ')]


# ---- The model ----

def rect(s0, t0, s1, t1, brillo, alfa):
    return np.array([s0, t0, s1, t1], dtype=np.float64), int(brillo), int(alfa)


def centrado(cs, ct, w, h, brillo, alfa):
    return rect(cs - w / 2, ct - h / 2, cs + w / 2, ct + h / 2, brillo, alfa)


def pulso(F):
    return math.sin(F * 0.085) * 0.5 + 0.5


def halo(sub, campo, alfa, F):
    ws, ht = sub[2] - sub[0], sub[3] - sub[1]
    q = pulso(F)
    h = sub + np.array([-0.15 * ws, -0.15 * ht, 0.15 * ws, 0.15 * ht])
    r = []
    if campo:
        r.append(rect(*(h + np.array([-0.06 * ws, -0.06 * ht, 0.06 * ws, 0.06 * ht])), 10, math.trunc(0.7 * alfa)))
    r.append(rect(*h, math.trunc(150 + 70 * q), math.trunc(alfa * (0.55 + 0.45 * q))))
    return r


def fila(n, sub, k, F):
    n = min(n, 3)
    ws, ht = sub[2] - sub[0], sub[3] - sub[1]
    gw = 0.26 * ws
    paso = 1.12 * gw
    ancho = (n - 1) * paso + gw
    s = sub[0] + (ws - ancho) / 2
    fondo = sub[1] - 0.05 * ht + math.sin(F * 0.07) * 0.025 * ht
    return [rect(s + i * paso, fondo - 0.26 * ht * k, s + i * paso + gw, fondo, 128, 255) for i in range(n)]


def malla(n, sub, k, gemas):
    gx, gy, tam, paso, vertical = (gemas['x'] / 1000, gemas['y'] / 1000, gemas['tam'] / 1000, gemas['paso'] / 1000,
                                   gemas['vertical'])
    ws, ht = sub[2] - sub[0], sub[3] - sub[1]
    r = []
    for i in range(min(n, 3)):
        s = sub[0] + ws * (gx + (0 if vertical else i * paso))
        t = sub[1] + ht * (gy + (i * paso * k if vertical else 0))
        r.append(rect(s, t, s + ws * tam, t + ht * tam * k, 128, 255))
    return r


def avisos(m, sub, k, F):
    """The clock, the star swap and the bonus number of a field card."""
    s, ws, ht = m['casilla'], sub[2] - sub[0], sub[3] - sub[1]
    cs = sub[0] + ws / 2
    out = []
    if s < 5:
        return out
    n, lado = m['turnos'], m['lado']
    propia = (lado == 0 and s < 15) or (lado == 1 and s >= 15)
    if n != 0 and (not m['atras'] or propia):
        x = 1.0
        if m['edad'] < 30:
            x += (1 - m['edad'] / 30) * 0.35
        if n == 1:
            x += math.sin(F * 0.16) * 0.07
        bw = 0.86 * ws * x
        out.append(('reloj:%d' % min(max(n, 1), 9), centrado(cs, sub[1] + 0.66 * ht, bw, bw * 96 / 176 * k, 128, 255)))
    e = m['estrella']
    if 0 <= e < 90:
        a = min(max(32 * e if e < 8 else 17 * (90 - e) if e >= 76 else 255, 0), 255)
        z = (1 + 0.12 * math.sin(0.25 * e)) * 0.72 * ws
        ct = sub[1] + 0.45 * ht
        grupo = 0 if e < 45 else 1
        giro = 0.92 * abs(math.cos(3 * e * math.pi / 90)) + 0.08
        out.append(('aura:%06x' % (0xF6CF6A, 0xB98CFF)[grupo], centrado(cs, ct, 0.8 * z, 0.8 * z * k, 200, 3 * a // 4)))
        out.append(('estrella:%d' % grupo, centrado(cs, ct, giro * z, z * k, 140, a)))
    b = m['bono']
    if 0 <= b < 80:
        a = min(max(42 * b if b < 6 else (80 - b) * 255 // 30 if b >= 51 else 255, 0), 255)
        z = 0.7 + 0.3 * b / 8 if b < 8 else 1
        w, u = 1.15 * ws * z, 1 - b / 80
        out.append(('bono:%+d' % m['cantidad'],
                    centrado(cs, sub[1] + ht * (0.5 - 0.55 * (1 - u * u)), w, w / 3 * k, 128, a)))
    return out


def esperados(m, gemas):
    F, s = m['cuadro'], m['casilla']
    k = 2 / 3 if m['grande'] else 6 / 7
    out = []
    n = len(m['colores'])
    if m['marcable'] and n:
        out += [('aura:%06x' % m['principal'], r) for r in halo(SUB, s >= 5, 255, F)]
        g = malla(n, SUB, k, gemas) if m['grande'] else fila(n, SUB, k, F)
        out += [('orbe:%06x' % m['colores'][i], r) for i, r in enumerate(g)]
    # A part with no alpha is not queued at all.
    return [x for x in out + avisos(m, SUB, k, F) if x[1][2] > 0]


def vertices(quad, r):
    """The six vertices of part r of the quad (bilinear in s, t), with their u, v."""
    q = np.array(quad, dtype=np.float64)
    s0, t0, s1, t1 = r
    st = [(s0, t0), (s1, t0), (s0, t1), (s1, t0), (s1, t1), (s0, t1)]
    uv = [(0, 0), (1, 0), (0, 1), (1, 0), (1, 1), (0, 1)]
    v = []
    for (s, t), (u, w) in zip(st, uv):
        a = q[0] + (q[1] - q[0]) * s
        b = q[2] + (q[3] - q[2]) * s
        p = a + (b - a) * t
        v.append([p[0], p[1], u, w])
    return np.array(v)


def comparar_linea(m, gemas, fallos, donde):
    e = esperados(m, gemas)
    d = m['dibujos']
    nombres_e, nombres_d = [x[0] for x in e], [x['imagen'] for x in d]
    if nombres_e != nombres_d:
        fallos.append(f'{donde}: dibujos {nombres_d}, el modelo {nombres_e}')
        return
    for (nombre, (r, brillo, alfa)), x in zip(e, d):
        v = np.array(x['v'])
        ve = vertices(m['quad'], r)
        err = np.abs(v - ve).max() if v.shape == ve.shape else float('inf')
        if err > 0.05:
            fallos.append(f'{donde} {nombre}: vértices a {err:.3f} px del modelo\n{v}\n{ve}')
        # Truncations of float products may land one step apart.
        if abs(x['brillo'] - brillo) > 1 or abs(x['alfa'] - alfa) > 1:
            fallos.append(f'{donde} {nombre}: brillo/alfa {x["brillo"]}/{x["alfa"]}, el modelo {brillo}/{alfa}')


def comparar(herramienta, dest):
    fallos = []
    casos = [('bomba12', 12, True), ('bomba1', 1, False)]
    for nombre, bomba, vertical in casos:
        gemas = {'x': 60, 'y': 80, 'tam': 140, 'paso': 160, 'vertical': vertical}
        lineas = correr(herramienta, dest, nombre, bomba, vertical)
        if len(lineas) != CUADROS * len(LINEAS):
            fallos.append(f'{nombre}: {len(lineas)} líneas de marcas')
            continue
        for m in lineas:
            comparar_linea(m, gemas, fallos, f'{nombre} cuadro {m["cuadro"]} casilla {m["casilla"]}'
                           f'{" atrás" if m["atras"] else ""}{" grande" if m["grande"] else ""}')
        # What the engine's notices must have been through the run: the Oracle's copy
        # colours by slot on the card, the principal of the highest orb; the bomb's
        # count from its frame on; the swap and the change, on the rival's monster, in
        # one frame, gone after 90 and 80 frames.
        seis = [m for m in lineas if m['casilla'] == 6 and not m['atras'] and not m['grande']]
        veinte = [m for m in lineas if m['casilla'] == 20 and not m['atras']]
        siete = [m for m in lineas if m['casilla'] == 7]
        if any(m['colores'] != [ROJO, ROJO, AZUL] or m['principal'] != AZUL for m in seis):
            fallos.append(f'{nombre}: colores de la casilla 6 {seis[0]["colores"]} / {seis[0]["principal"]:06x}')
        if any(m['colores'] or m['dibujos'] for m in siete):
            fallos.append(f'{nombre}: la copia 1, sin efectos, con marcas')
        rival = [m for m in lineas if m['casilla'] == 21]
        if not any(m['turnos'] == bomba and any(d['imagen'].startswith('reloj') for d in m['dibujos'])
                   for m in rival if not m['atras']):
            fallos.append(f'{nombre}: la bomba del rival no muestra su reloj')
        if any(m['atras'] and any(d['imagen'].startswith('reloj') for d in m['dibujos']) for m in rival):
            fallos.append(f'{nombre}: el reloj de una carta boca abajo del rival se ve')
        con_bomba = [m for m in seis if m['turnos']]
        if not con_bomba or any(m['turnos'] != bomba for m in con_bomba):
            fallos.append(f'{nombre}: bomba {[m["turnos"] for m in seis]}')
        elif len({m['cuadro'] - m['edad'] for m in con_bomba}) != 1 or con_bomba[-1] is not seis[-1]:
            fallos.append(f'{nombre}: la bomba no guarda su cuadro')
        else:
            edades = [m['edad'] for m in con_bomba]
            if min(edades) > 2 or max(edades) < 40:
                fallos.append(f'{nombre}: edades de la bomba {min(edades)}..{max(edades)}')
        inicio = {m['cuadro'] - m['estrella'] for m in veinte if m['estrella'] >= 0}
        bono = {m['cuadro'] - m['bono'] for m in veinte if m['bono'] >= 0}
        if len(inicio) != 1 or inicio != bono:
            fallos.append(f'{nombre}: cambio de estrella {inicio}, de bono {bono}')
        else:
            f0 = inicio.pop()
            for m in veinte:
                a = m['cuadro'] - f0
                if (m['estrella'] >= 0) != (0 <= a < 90) or (m['bono'] >= 0) != (0 <= a < 80):
                    fallos.append(f'{nombre}: cuadro {m["cuadro"]}: estrella {m["estrella"]}, bono {m["bono"]}')
                if m['bono'] >= 0 and m['cantidad'] != -500:
                    fallos.append(f'{nombre}: cantidad {m["cantidad"]}')
            vistos = {m['estrella'] for m in veinte}
            if not {0, 5, 44, 45, 80, 89} <= vistos:
                fallos.append(f'{nombre}: la curva de la estrella no se recorre: {sorted(vistos)}')
    for f in fallos[:25]:
        print(f, file=sys.stderr)
    if fallos:
        sys.exit(f'{len(fallos)} fallos')
    print('marcas: el motor coincide con el modelo')


if __name__ == '__main__':
    if len(sys.argv) == 4 and sys.argv[1] == 'comparar':
        comparar(sys.argv[2], sys.argv[3])
    else:
        sys.exit(__doc__)
