#!/usr/bin/env python3
"""The wait view through `tessarn-duelo correr --espera`: a scripted duel on the game
stand-in (a summon from the hand, a face-down spell of the rival, a bonus on the summoned
monster, an LP loss, the winner), for both own sides and both languages. The duel log's
lines on standard error are compared with the sentences a model of the log's rules
gives for the same events; the canvas written at two frames is probed at the layout's
rectangles (x 4): the LP plates' colours by side and place, the loss flash, the empty
preview box, the hand strip, the info bar and the bonus tag over the monster. An
onlooker's run checks its log and its own view: the card box, the turn frame and the
log panel's bullets.

    espera_lienzo.py TESSARN_DUELO DEST
"""
import os
import subprocess
import sys

from PIL import Image

OBJETOS = 0x80120000
ESCALA = 0.38139534
ROJO, AZUL = (0xe0, 0x47, 0x4a), (0x3b, 0x6c, 0xf0)
TEXTOS = {
    'en': {'tu': 'You', 'rival': 'Opponent', 'empieza': 'The duel begins: {} vs {}', 'turno': 'Turn {}: {}',
           'invoca': '{} summons {}', 'coloca': '{} sets a card face-down', 'pierde': '{} loses {} LP ({} left)',
           'gana': '{} wins the duel!'},
    'es': {'tu': 'Tú', 'rival': 'Rival', 'empieza': 'Empieza el duelo: {} contra {}', 'turno': 'Turno {}: {}',
           'invoca': '{} invoca {}', 'coloca': '{} coloca una carta boca abajo',
           'pierde': '{} pierde {} LP (le quedan {})', 'gana': '¡{} gana el duelo!'},
}


def casilla(s, carta, atk, banderas, extra=''):
    return 'casilla %d objeto=%d carta=%d atk=%d def=%d banderas=%d%s' % (s, OBJETOS + 0x80 * s, carta, atk, atk,
                                                                          banderas, extra)


# The script: (frames to run after, script lines). Side 0 plays hand card 0 (card 1)
# into monster zone 0; side 1 sets a spell face down; the monster gets +300; side 1
# loses 2000 LP, later all of them.
PASOS = [
    (3, []),
    (1, ['palabra 0x800EA008 %d' % (5 | (255 << 16) | (1 << 24))]),
    (40, [casilla(5, 1, 1000, 0x8400)]),
    (10, [casilla(25, 35, 0, 0x9000)]),
    (10, ['casilla 5 bono=300']),
    (100, ['jugador 1 lp=6000']),
    (40, ['jugador 1 lp=0']),
    (2, ['mando 0 32']),   # Right: the cursor to hand position 1
    (2, ['mando 0 0']),
    (2, ['mando 0 4096']),  # Triangle: that card's info page
]


def modelo_registro(lado, idioma, con_lados=False):
    """The log's sentences for the script's events, from the log's rules; with
    `con_lados`, each with the side it is about (None for the duel's own lines)."""
    t = TEXTOS[idioma]
    nombre = lambda p: ('Ana', 'Bruno')[p] if lado < 0 else t['tu'] if p == lado else t['rival']
    lineas = [(t['empieza'].format(nombre(0), nombre(1)), None), (t['turno'].format(1, nombre(0)), None),
              (t['invoca'].format(nombre(0), '#1'), 0), (t['coloca'].format(nombre(1)), 1),
              ('#1: ATK 1300 / DEF 1300 (+300)', 0), (t['pierde'].format(nombre(1), 2000, 6000), 1),
              (t['pierde'].format(nombre(1), 6000, 0), 1), (t['gana'].format(nombre(0)), None)]
    return lineas if con_lados else [l for l, _ in lineas]


def sondear_espectador(inicio, quieta):
    """The onlooker's view: the card box dark before the log names a card and lit
    after; the frame around the side in turn (side 0, at the bottom); the log panel
    with one bullet per player line in the player's colour, faded by row."""
    fallos = []
    for nombre, png in (('inicio', inicio), ('quieta', quieta)):
        im = Image.open(png).convert('RGB')
        if im.size != (1280, 960):
            return ['tamaño %s' % (im.size,)]
        px = lambda x, y: im.getpixel((int(x * 4), int(y * 4)))

        def ver(que, x, y, color, tol=14, igual=True):
            if cerca(px(x, y), color, tol) != igual:
                fallos.append('%s, %s en (%.1f, %.1f): %s, %s %s' % (nombre, que, x, y, px(x, y),
                                                                  'se esperaba' if igual else 'no debía ser', color))

        ver('caja de la carta', 240, 49.4, (0x2a, 0x2a, 0x2e) if png == inicio else (0xf7, 0xd9, 0x87), 10)
        ver('interior de la caja', 240, 88, (0, 0, 0), 2)
        ver('marco del turno', 240, 146.9, (0xff, 0xe9, 0xa0), 10)
        ver('sin marco arriba', 240, 25.9, (0xff, 0xe9, 0xa0), 40, igual=False)
        ver('marco del registro', 160, 171.3, (0x7a, 0x5a, 0x1e), 10)
        if png == inicio:
            continue
        # 90 frames after the first loss the log holds its first six lines.
        lados = [l for _, l in modelo_registro(-1, 'en', True)[:6]]
        for k, lado in enumerate(reversed(lados)):
            y = (5 - k) * 10.6 + 174.5 + 4
            fondo = px(20, y)
            if lado is None:
                ver('fila %d sin viñeta' % k, 9.5, y, fondo, 3)
                continue
            a = 1 if k == 0 else (255 - 18 * k) / 255
            color = tuple(round(c * a + f * (1 - a)) for c, f in zip(ROJO if lado == 0 else AZUL, fondo))
            ver('viñeta de la fila %d' % k, 9.5, y, color, 12)
    return fallos


def centro(s, lado):
    k = s % 15 - (5 if s % 15 < 10 else 10)
    abajo = s // 15 == lado
    xw = 60 + 70 * k if abajo else 340 - 70 * k
    yw = (310 if s % 15 < 10 else 376) if abajo else (120 if s % 15 < 10 else 54)
    return xw * ESCALA + 4, yw * ESCALA + 3


def cerca(a, b, tol):
    return all(abs(x - y) <= tol for x, y in zip(a[:3], b[:3]))


def sondear(png, lado, flash):
    fallos = []
    im = Image.open(png).convert('RGB')
    if im.size != (1280, 960):
        return ['tamaño %s' % (im.size,)]
    px = lambda x, y: im.getpixel((int(x * 4), int(y * 4)))

    def ver(nombre, x, y, color, tol=14):
        if not cerca(px(x, y), color, tol):
            fallos.append('%s en (%.1f, %.1f): %s, se esperaba %s' % (nombre, x, y, px(x, y), color))

    # Plates: the rival's at y 125, own at 146; the top colour of each side's gradient.
    y_de = lambda p: 146 if p == lado else 125
    placa = lambda p: ROJO if p == 0 else AZUL
    if flash:  # side 1's loss, 6 frames old: its plate under the red flash
        rojo_flash = tuple(round(c * (1 - a) + f * a) for c, f, a in zip(AZUL, (0xff, 0x50, 0x50), [7 * 14 / 255] * 3))
        ver('destello', 230, y_de(1) + 1.2, rojo_flash, 24)
    else:
        ver('placa 1', 230, y_de(1) + 1.2, placa(1))
    ver('placa 0', 230, y_de(0) + 1.2, placa(0))
    ver('caja de LP', 240, y_de(0) + 4, (0x14, 0x0c, 0x08), 16)
    # The cursor opens on hand position 0: side 0 played its card, side 1 still holds one.
    if lado == 0:
        ver('vista previa vacía', 240, 10.7, (0x2a, 0x2a, 0x2e), 8)
    else:
        ver('vista previa con carta', 240, 10.7, (0xf7, 0xd9, 0x87), 20)
    ver('interior de la vista previa', 240, 60, (0, 0, 0), 2)
    ver('línea de la tira', 10, 169.6, (0x7a, 0x5a, 0x1e), 20)
    ver('tira de la mano', 30, 171, (0x4a, 0x2e, 0x16), 12)
    ver('barra de información', 160, 236, (0x05, 0x05, 0x07), 8)
    cx, cy = centro(5, lado)
    ver('etiqueta +300', cx + 10.071428 - 1.5, cy - 11.75 - 2, (0x1e, 0x6e, 0x2e), 30)
    return fallos


def correr(herramienta, dest, lado, idioma):
    """lado -1: a spectator named Ana and Bruno's duel."""
    d = os.path.join(dest, '%d-%s' % (lado, idioma))
    os.makedirs(os.path.join(d, 'usuario'), exist_ok=True)
    open(os.path.join(d, 'mod.json'), 'w').write('{"version": 1}')
    open(os.path.join(d, 'duelo.json'), 'w').write('{}')
    guion, cuadro, marcas = [], 0, {}
    for n, lineas in PASOS:
        guion += lineas + ['cuadros %d' % n]
        if lineas and lineas[0].startswith('jugador 1 lp=6000'):
            marcas['flash'] = cuadro + 6
            marcas['quieta'] = cuadro + 90
        if lineas and lineas[0] == 'mando 0 0':
            marcas['cursor'] = cuadro + 1
        cuadro += n
    marcas['ficha'] = cuadro
    if lado < 0:
        marcas['inicio'] = 2
    open(os.path.join(d, 'guion.txt'), 'w').write('\n'.join(guion) + '\n')
    pngs = {k: os.path.join(d, k + '.png') for k in marcas}
    args = [herramienta, 'correr', '--mod', 'mod.json', '--duelo', 'duelo.json', '--guion', 'guion.txt',
            '--espera', str(lado) if lado >= 0 else 'espectador']
    if lado < 0:
        args += ['--espera-nombres', 'Ana', 'Bruno', '--espera-retraso', '3']
    for k, c in marcas.items():
        args += ['--espera-lienzo', str(c), pngs[k]]
    env = dict(os.environ, TESSARN_IDIOMA_APP=idioma, TESSARN_USER_DIR=os.path.join(d, 'usuario'),
               TESSARN_ENV_FILE=os.devnull, SDL_VIDEO_DRIVER='offscreen', SDL_AUDIO_DRIVER='dummy')
    r = subprocess.run(args, cwd=d, env=env, capture_output=True, text=True)
    if r.returncode:
        return ['tessarn-duelo falló: %s' % r.stderr[-2000:]]
    etiqueta = '[info] espectador ' if lado < 0 else '[info] registro '
    lineas = [l.split(' ', 2)[2] for l in r.stderr.splitlines() if l.startswith(etiqueta)]
    fallos = []
    esperadas = modelo_registro(lado, idioma)
    if lado < 0:
        fallos = [] if lineas == esperadas else ['registro del espectador:\n  visto    %s\n  esperado %s' %
                                                 (lineas, esperadas)]
        return fallos + sondear_espectador(pngs['inicio'], pngs['quieta'])
    if lineas != esperadas:
        fallos.append('registro:\n  visto    %s\n  esperado %s' % (lineas, esperadas))
    fallos += sondear(pngs['flash'], lado, True)
    fallos += sondear(pngs['quieta'], lado, False)
    im = Image.open(pngs['cursor']).convert('RGB')
    # The chosen hand position's frame (x - 1.5, 170.5, 39, 45, 1.25): with no card face
    # drawn here (no disc), position 1 shows as an empty one with its frame.
    x = 54 + 44 * 1
    for nombre, (px, py) in (('marco del cursor', (x - 1.5 + 0.6, 190)), ('sin marco', (54 - 1.5 + 0.6, 190))):
        c = im.getpixel((int(px * 4), int(py * 4)))
        if cerca(c, (0xff, 0xe9, 0xa0), 30) != (nombre == 'marco del cursor'):
            fallos.append('%s en (%.1f, %.1f): %s' % (nombre, px, py, c))
    im = Image.open(pngs['ficha']).convert('RGB')
    # The info page's panel (12, 14, 296, 212) under the veil, its art box's gold frame.
    c = im.getpixel((int(200 * 4), int(20 * 4)))
    if not cerca(c, (0x1b, 0x20, 0x36), 10):
        fallos.append('panel de la ficha: %s' % (c,))
    c = im.getpixel((int(19.5 * 4), int(80 * 4)))
    if not cerca(c, (0xb8, 0x99, 0x52), 40):
        fallos.append('marco del arte de la ficha: %s' % (c,))
    return fallos


def main():
    herramienta, dest = sys.argv[1], sys.argv[2]
    malos = 0
    for lado in (0, 1):
        for idioma in ('en', 'es'):
            for f in correr(herramienta, dest, lado, idioma):
                print('lado %d, %s: %s' % (lado, idioma, f))
                malos += 1
    for f in correr(herramienta, dest, -1, 'en'):
        print('espectador: %s' % f)
        malos += 1
    if malos:
        sys.exit(1)
    print('vista de espera: registro y lienzo como el modelo en los dos lados y los dos idiomas')


if __name__ == '__main__':
    main()
