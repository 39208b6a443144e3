#!/usr/bin/env python3
"""The desk and booth through tessarn-campo escena on the game stand-in, end to end:
an LP fall counted frame by frame against the easing model with the scoreboard's
redraws, its canvases written by --lienzos (the sheen pixel for pixel against its
rule); the guardian-star phase's pad words after the mod layer's chain and the
choice byte read back with --mostrar; the booth's expressions and blinks from a pack
written here against the blink model.

    mesa_escena.py comparar TESSARN-CAMPO TESSARN-DUELO DEST
"""
import json
import os
import sys

import numpy as np
from PIL import Image

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import campo_escena as escena  # noqa: E402
import campo_modelo as modelo  # noqa: E402

fallo = escena.fallo
F32 = np.float32


def lp_siguiente(x, lp):
    """One frame of the shown LP, in the engine's single precision."""
    x, lp = F32(x), F32(lp)
    d = F32(lp - x)
    if abs(d) >= F32(1.5):
        d = F32(F32(d * F32(0.08)) + F32(1.0 if d > 0 else -1.0))
    return F32(x + d)


def reflejo():
    i, j = np.mgrid[0:64, 0:64].astype(np.float32)
    t, u = i / np.float32(63), j / np.float32(63)
    d = t + u
    banda = np.where((d > 0.55) & (d < 0.85), 1 - np.abs(d - 0.7) / 0.15, 0)
    a = 70 * banda + 46 * (1 - t) ** 2 + 14 + np.where((t < 0.03) | (u < 0.03), 40, 0)
    return np.clip(a, 0, 255)


def caida_lp(x):
    base = {'globales': {'modo': 3, 'fase': 5, 'turno': 0}, 'jugadores': [{'lp': 8000}, {'lp': 8000}]}
    abajo = json.loads(json.dumps(base))
    abajo['jugadores'][0]['lp'] = 6500
    cambio = x.cambios(base, abajo)
    lienzos = os.path.join(x.dest, 'lp-lienzos')
    r, _ = x.escena(base, [{'repetir': 3}, {'escribir': cambio}, {'repetir': 90}], 'caida-lp',
                    ['--estado', '--lienzos', lienzos])
    e = escena.estados(r.stdout)
    if len(e) != 94:
        fallo(f'caída de LP: {len(e)} líneas de estado en vez de 94')
        return
    shown, redibujos, malas = F32(8000), e[2]['redibujos'], 0
    for k, linea in enumerate(e[3:]):
        previo = int(np.floor(shown + F32(0.5)))
        shown = lp_siguiente(shown, 6500)
        if int(np.floor(shown + F32(0.5))) != previo:
            redibujos += 1
        if abs(linea['lp'][0] - float(shown)) > 1e-3 * max(1.0, abs(float(shown))) or linea['redibujos'] != redibujos:
            malas += 1
            if malas < 4:
                fallo(f'caída de LP, cuadro {k}: lp {linea["lp"][0]} redibujos {linea["redibujos"]}, '
                      f'modelo {float(shown)} y {redibujos}')
    if e[-1]['lp'] != [6500, 8000]:
        fallo(f'caída de LP: termina en {e[-1]["lp"]}')
    if e[0]['redibujos'] != 1 or e[2]['redibujos'] != 1:
        fallo(f'caída de LP: redibujos antes de la caída {[l["redibujos"] for l in e[:3]]}')
    tamanos = {'rotulos': (1024, 236), 'contador': (96, 48), 'brillo': (64, 64)}
    for nombre, tam in tamanos.items():
        ruta = os.path.join(lienzos, nombre + '.png')
        if not os.path.exists(ruta):
            fallo(f'--lienzos: falta {nombre}.png')
            continue
        im = Image.open(ruta)
        if im.size != tam:
            fallo(f'--lienzos: {nombre}.png de {im.size}')
    ruta = os.path.join(lienzos, 'brillo.png')
    if os.path.exists(ruta):
        a = np.asarray(Image.open(ruta).convert('RGBA')).astype(int)
        if (a[..., :3] != [225, 240, 255]).any() or np.abs(a[..., 3] - reflejo()).max() > 1:
            fallo('brillo.png no es el reflejo de la regla')


def estrella(x):
    """Phase 8 of the player's turn: port 0 keeps 0x9F0F with Cross on frames 3..6 of
    every 10 from the pattern's start, port 1 passes; the monster under the hand cursor
    gets the top bit of (start x 0x9E3779B1) mod 2^32."""
    base = {'globales': {'modo': 3, 'fase': 5, 'turno': 0},
            'casillas': [{'s': 1, 'carta': 300, 'atk': 1000, 'def': 900, 'banderas': 0x8400}],
            'cartas': [{'carta': 300, 'tipo': 3, 'atk': 1000, 'def': 900}],
            'lados': [{'cursorMano': 1}, {}]}
    fase8 = json.loads(json.dumps(base))
    fase8['globales']['fase'] = 8
    cambio = x.cambios(base, fase8)
    r, _ = x.escena(base, [{'repetir': 4, 'mando': [0xFFFF, 0x1234]}, {'escribir': cambio, 'mando': [0xFFFF, 0x1234]},
                           {'repetir': 24, 'mando': [0xFFFF, 0x1234]}],
                    'estrella', ['--estado', '--mostrar', '0x8009B34D'])
    e = escena.estados(r.stdout)
    if len(e) != 29:
        fallo(f'estrella: {len(e)} líneas de estado en vez de 29')
        return
    # A frame's writes, then its pad filter, then its mod-layer tick: the filter of
    # scene frame 5 sees phase 8 at the counter of frame 4.
    inicio = e[4]['mods'] - 1
    for k, linea in enumerate(e):
        if k < 4:
            esperado = 0xFFFF
        else:
            n = linea['mods'] - 1 - inicio
            esperado = 0x9F0F | (0x4000 if 3 <= n % 10 <= 6 else 0)
        if linea['mando'] != [esperado, 0x1234]:
            fallo(f'estrella, cuadro {k}: mando {linea["mando"]} en vez de {[esperado, 0x1234]}')
            break
    if e[-1]['patron'] != inicio:
        fallo(f'estrella: patrón desde {e[-1]["patron"]}, no {inicio}')
    eleccion = ((inicio * 0x9E3779B1) & 0xFFFFFFFF) >> 31
    if f'valor 8009B34D = {eleccion}' not in r.stdout:
        fallo(f'estrella: la elección no es {eleccion}: {r.stdout.splitlines()[-1:]}')


def lowbias32(v):
    v &= 0xFFFFFFFF
    v ^= v >> 16
    v = (v * 0x7FEB352D) & 0xFFFFFFFF
    v ^= v >> 15
    v = (v * 0x846CA68B) & 0xFFFFFFFF
    v ^= v >> 16
    return v


def cabina(x):
    """Seat 12 with all faces and blink frames: blinks of 12 frames after 120 and then
    120 + hash; the opponent losing LP is angry on a 170-frame timer."""
    raiz = os.path.join(x.dest, 'usuario', 'mods', 'cabina', 'texturas', 'arena')
    os.makedirs(raiz, exist_ok=True)
    with open(os.path.join(x.dest, 'usuario', 'mods', 'cabina', 'mod.json'), 'w') as f:
        f.write('{"textures": "texturas"}')
    for e, cara in enumerate(['neutra', 'enojo', 'feliz']):
        for sufijo in ['', '-p1', '-p2']:
            Image.new('RGBA', (60, 80), (40 * e, 90, 200, 255)).save(os.path.join(raiz, f'rival-12-{cara}{sufijo}.png'))
    base = {'globales': {'modo': 3, 'fase': 4, 'turno': 0, 'rival': 12}, 'jugadores': [{'lp': 8000}, {'lp': 8000}]}
    herido = json.loads(json.dumps(base))
    herido['jugadores'][1]['lp'] = 7000
    cambio = x.cambios(base, herido)
    r, _ = x.escena(base, [{'repetir': 40}, {'escribir': cambio}, {'repetir': 359}], 'cabina', ['--estado'])
    e = escena.estados(r.stdout)
    if len(e) != 400:
        fallo(f'cabina: {len(e)} líneas de estado en vez de 400')
        return
    espera, parpadeo = 120, 0
    for k, linea in enumerate(e):
        if parpadeo == 0:
            espera -= 1
            if espera < 1:
                parpadeo = 1
        if parpadeo:
            parpadeo += 1
            if parpadeo > 12:
                parpadeo, espera = 0, 120 + lowbias32(linea['campo'] * 0x9E3779B1) % 150
        if linea['parpadeo'] != parpadeo:
            fallo(f'cabina, cuadro {k}: parpadeo {linea["parpadeo"]} en vez de {parpadeo}')
            break
    caras = [l['expresion'] for l in e]
    if caras[:40] != [0] * 40 or caras[40:209] != [1] * 169 or caras[209:] != [0] * 191:
        fallo(f'cabina: expresiones {caras[38:44]} ... {caras[206:212]}')


def main():
    if len(sys.argv) != 5 or sys.argv[1] != 'comparar':
        print(__doc__)
        return 2
    campo, duelo, dest = sys.argv[2:5]
    os.makedirs(dest, exist_ok=True)
    entorno = modelo.entorno_prueba(dest)
    x = escena.Escenas(campo, duelo, dest, entorno)
    caida_lp(x)
    estrella(x)
    cabina(x)
    print(f'{len(escena.FALLOS)} fallos')
    return 1 if escena.FALLOS else 0


if __name__ == '__main__':
    sys.exit(main())
