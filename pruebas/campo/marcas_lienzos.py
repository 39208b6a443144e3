#!/usr/bin/env python3
"""Effect-mark canvases from `tessarn-campo aviso|bono` over the seeded disc of
cartas_modelo.py (the game font comes from it): the clock medallion's counts are
clamped (12 gives the 9, 0 the 1), its inner ring is red for count 1 and violet for
the others, and the change number is drawn in its sign's colour with a dark outline.

    marcas_lienzos.py comparar TOOL DEST SEMILLA
"""
import os
import subprocess
import sys

import numpy as np
from PIL import Image

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cartas_modelo as cm  # noqa: E402


def lienzo(tool, dest, env, orden, opcion, valor):
    salida = f'{dest}/{orden}_{valor}.png'
    r = subprocess.run([tool, orden, '--disco', f'{dest}/disco.iso', opcion, str(valor), '--salida', salida],
                       env=env, capture_output=True, text=True)
    if r.returncode != 0:
        sys.exit(f'{orden} {valor}: estado {r.returncode}: {r.stderr}')
    return np.asarray(Image.open(salida).convert('RGBA')).astype(int)


def hay_color(img, rgb, tolerancia=3):
    d = np.abs(img[..., :3] - np.array(rgb)).max(axis=2)
    return bool(((d <= tolerancia) & (img[..., 3] == 255)).any())


def comparar(tool, dest, semilla):
    cm.generar(dest, semilla)
    os.makedirs(f'{dest}/usuario', exist_ok=True)
    env = dict(os.environ, TESSARN_USER_DIR=f'{dest}/usuario', TESSARN_ENV_FILE='', SDL_VIDEO_DRIVER='offscreen',
               SDL_AUDIO_DRIVER='dummy')
    fallos = []
    relojes = {n: lienzo(tool, dest, env, 'aviso', '--turnos', n) for n in (12, 9, 0, 1, 5)}
    if relojes[12].shape != (96, 176, 4):
        fallos.append(f'medallón de {relojes[12].shape}')
    if not np.array_equal(relojes[12], relojes[9]):
        fallos.append('--turnos 12 no da el medallón de 9')
    if not np.array_equal(relojes[0], relojes[1]):
        fallos.append('--turnos 0 no da el medallón de 1')
    if np.array_equal(relojes[1], relojes[5]):
        fallos.append('1 y 5 dan el mismo medallón')
    # Inside the second rectangle, off the dial and the number.
    for n, rojo in ((1, True), (5, False)):
        r, g, b, a = relojes[n][48, 92]
        if a < 200 or (rojo and not (r > 2 * g and r > 3 * b)) or (not rojo and not (b > g and r <= 3 * b)):
            fallos.append(f'aro del medallón {n}: {(r, g, b, a)}')
    # The count in the game font: its colour shows near the number's place.
    if not hay_color(relojes[1][:, 96:176], (0xFF, 0x6A, 0x50), 40):
        fallos.append('sin la cifra roja del 1')
    bonos = {a: lienzo(tool, dest, env, 'bono', '--cantidad', a) for a in (0, 300, -500)}
    for a, rgb in ((0, (0xFF, 0x5A, 0x48)), (300, (0x8C, 0xFF, 0x6E)), (-500, (0xFF, 0x5A, 0x48))):
        img = bonos[a]
        if img.shape != (96, 288, 4):
            fallos.append(f'bono {a}: {img.shape}')
            continue
        if not hay_color(img, rgb, 40):
            fallos.append(f'bono {a}: sin el color {rgb}')
        if not hay_color(img, (0x0A, 0x06, 0x06), 12):
            fallos.append(f'bono {a}: sin el contorno oscuro')
        otro = (0x8C, 0xFF, 0x6E) if rgb[0] == 0xFF else (0xFF, 0x5A, 0x48)
        if hay_color(img, otro, 10):
            fallos.append(f'bono {a}: con el color del otro signo')
    if fallos:
        sys.exit('\n'.join(fallos))
    print('lienzos de las marcas: bien')


if __name__ == '__main__':
    if len(sys.argv) == 5 and sys.argv[1] == 'comparar':
        comparar(sys.argv[2], sys.argv[3], int(sys.argv[4]))
    else:
        sys.exit(__doc__)
