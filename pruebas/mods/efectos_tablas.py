#!/usr/bin/python3
"""Card effects in combat and between two people, through tessarn-duelo correr over the
game stand-in: tables worked out by hand (combat aftermath, last breath, LP rules,
searcher, choice menus, new spells) and two processes in the online rival's roles
whose sent lines are the other's received lines.

Usage: efectos_tablas.py TESSARN_DUELO CARPETA JUEGO_ELF"""
import json
import os
import shutil
import struct
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tarjeta_oraculo  # noqa: E402

HERRAMIENTA, CARPETA, ELF = sys.argv[1], sys.argv[2], sys.argv[3]
OBJETOS, ENTRADAS, CASILLAS, IMAGENES = 0x80120000, 0x801A7E20, 0x801A7AD8, 0x8018C2D8
QUITAR, INVOCAR, REFRESCO = 0x80024954, 0x80024D34, 0x80018080
OBJETO_EFECTO, SONIDO = 0x8002C68C, 0x8003FEE0
MAGIA_VARIABLE, MAGIA_PEDIDO, MAGIA_TUMBAS, OBJETO_EFECTO_DATOS = 0x800100F4, 0x80010F40, 0x80160000, 0x80010F60
SALTO_MAGIAS, MENU_ACTUAL, MENU_REGISTRO = 0x80026B48, 0x800E9DB0, 0x800100E8
PRESENTE, BOCA_ABAJO, DEFENSA, BOCA_ARRIBA, GUARDIAN2 = 0x8000, 0x1000, 0x0800, 0x0400, 0x0200
CRUZ, DERECHA, IZQUIERDA = 0x4000, 0x0020, 0x0080

fallos = []


def simbolo(nombre):
    """A symbol of the stand-in's ELF (section headers, .symtab)."""
    with open(ELF, 'rb') as f:
        e = f.read()
    shoff, = struct.unpack_from('<I', e, 32)
    tam, num = struct.unpack_from('<HH', e, 46)
    for i in range(num):
        sh = shoff + i * tam
        if struct.unpack_from('<I', e, sh + 4)[0] != 2:
            continue
        desde, largo, enlace = struct.unpack_from('<III', e, sh + 16)
        cadenas = struct.unpack_from('<I', e, shoff + enlace * tam + 16)[0]
        for k in range(desde, desde + largo, 16):
            n, valor = struct.unpack_from('<II', e, k)
            if e[cadenas + n:e.index(b'\0', cadenas + n)].decode() == nombre:
                return valor
    raise KeyError(nombre)


def comprobar(nombre, cond, detalle=''):
    if not cond:
        fallos.append(f'{nombre}: {detalle}')


def dir_casilla(s):
    return CASILLAS + 28 * s


def stats(c, atk, df=500, tipo=1):
    return {'carta': c, 'atk': atk, 'def': df, 'tipo': tipo, 'guardian1': 2, 'guardian2': 3}


class Duelo:
    """A duel description: the fixture's default duel with cards placed as colocar does."""

    def __init__(self):
        self.cartas = {100: stats(100, 2000, 1000), 200: stats(200, 1000, 1000), 201: stats(201, 1500, 1000),
                       202: stats(202, 3000, 1000), 300: stats(300, 500), 301: stats(301, 600)}
        self.casillas, self.objetos, self.mazo, self.globales, self.jugadores = {}, {}, {}, {}, [{}, {}]

    def poner(self, s, c, e, banderas=PRESENTE | BOCA_ARRIBA):
        st = self.cartas.get(c, stats(c, 0, 0))
        self.casillas[s] = {'s': s, 'objeto': OBJETOS + 128 * s, 'entrada': ENTRADAS + 6 * e, 'carta': c,
                            'atk': st['atk'], 'def': st['def'], 'banderas': banderas}
        self.objetos[s] = {'s': s, 'casilla': s, 'entrada': e}
        self.mazo[e] = {'e': e, 'carta': c}

    def json(self):
        return {'cartas': list(self.cartas.values()), 'casillas': list(self.casillas.values()),
                'objetos': list(self.objetos.values()), 'mazo': list(self.mazo.values()),
                'globales': self.globales, 'jugadores': self.jugadores}


def mod(cartas=(), raiz=None):
    m = {'version': 1, 'efectos': {'cartas': list(cartas)}}
    m.update(raiz or {})
    return m


BUSCADORES = [{'carta': 300, 'efectos': [{'plantilla': 'search-on-death', 'atkMaximo': 1500}]},
              {'carta': 301, 'efectos': [{'plantilla': 'search-on-death', 'atkMaximo': 2500}]}]
MAGIAS = {'magiasNuevas': {'cartas': [{'tipo': 'fendrix', 'carta': 601}, {'tipo': 'zandoriq', 'carta': 602},
                                      {'tipo': 'brumel', 'carta': 603}]}}


def oraculo_catalogo(guion):
    """The script's "oraculo S clave=valor[:tope]..." lines as "oraculo S clave..." and
    the catalogue holding one effect per key with those values (None without lines)."""
    efectos, salida = {}, []
    for l in guion:
        p = l.split()
        if not p or p[0] != 'oraculo':
            salida.append(l)
            continue
        for item in p[2:]:
            clave, _, resto = item.partition('=')
            valor, _, tope = resto.partition(':')
            params = {'amount': int(valor or 0), 'cap': int(tope or 0) & ~3}
            if int(tope or 0) & 1:
                params['who'] = 'rival'
            if int(tope or 0) & 2:
                params['direction'] = 'gain'
            if efectos.setdefault(clave, params) != params:
                raise SystemExit(f'{clave}: two sets of values in one run')
        salida.append(' '.join(p[:2] + [i.partition('=')[0] for i in p[2:]]))
    if not efectos:
        return guion, None
    lista = [{'id': i + 1, 'plantilla': c, 'params': v} for i, (c, v) in enumerate(sorted(efectos.items()))]
    return salida, json.dumps({'imagenes': {'fondo': 'oraculo/fondo.png', 'pedestal': 'oraculo/pedestal.png'},
                               'efectos': lista, 'orbes': [{'orbe': 'oraculo/orbe-0.png',
                                                            'efectos': [e['id'] for e in lista]}]})


class Corrida:
    """One run of the tool: the dumps (one per volcar line and the last), the bytes of
    each leer line, and the log."""

    def __init__(self, nombre, duelo, guion, m=None, opciones=(), entorno=None):
        carpeta = os.path.join(CARPETA, nombre.replace(' ', '_'))
        os.makedirs(carpeta, exist_ok=True)
        rutas = {}
        for clave, datos in (('m', m or mod()), ('d', duelo.json())):
            rutas[clave] = os.path.join(carpeta, clave + '.json')
            with open(rutas[clave], 'w') as f:
                json.dump(datos, f)
        guion, catalogo = oraculo_catalogo(guion)
        if catalogo:
            # The Oracle's effects come from the first pack's catalogue.
            tarjeta_oraculo.escribir_pack(carpeta, catalogo, orbes=1)
            opciones = ['--mods', os.path.join(carpeta, 'mods'), *opciones]
        rutas['g'] = os.path.join(carpeta, 'g.txt')
        with open(rutas['g'], 'w') as f:
            f.write('\n'.join(guion) + '\n')
        env = dict(os.environ, TESSARN_USER_DIR=carpeta, TESSARN_ENV_FILE=os.path.join(carpeta, 'vacio.txt'))
        open(env['TESSARN_ENV_FILE'], 'w').close()
        env.update(entorno or {})
        r = subprocess.run([HERRAMIENTA, 'correr', '--mod', rutas['m'], '--duelo', rutas['d'], '--guion', rutas['g'],
                            *opciones], capture_output=True, text=True, env=env)
        self.nombre, self.log = nombre, r.stderr
        if r.returncode != 0:
            raise SystemExit(f'{nombre}: tessarn-duelo salió con {r.returncode}\n{r.stderr[-3000:]}')
        self.volcados = [json.loads(l) for l in r.stdout.splitlines() if l.startswith('{')]
        self.leidos = [bytes.fromhex(l.split()[2]) if len(l.split()) > 2 else b''
                       for l in r.stdout.splitlines() if l.startswith('leer ')]
        self.fin = self.volcados[-1]

    def casilla(self, s, v=None):
        return (v or self.fin)['casillas'][s]

    def lp(self, p, v=None):
        return (v or self.fin)['jugadores'][p]['lp']

    def tepf(self, formato, desplazamiento, v=None):
        b = bytes.fromhex((v or self.fin)['tepf'])
        return struct.unpack_from('<' + formato, b, desplazamiento)[0]

    def llamadas(self, dir_=None):
        return [l for l in self.fin['llamadas'] if dir_ is None or l['dir'] == dir_]

    def en_log(self, texto):
        return texto in self.log

    def esperar(self, cond, que):
        comprobar(self.nombre, cond, que + '\n' + self.log[-2000:])


# Offsets in the TEPF block.
T_CASILLA_ATACANTE, T_BUSCA_ATK, T_BUSCA_BLOQUEADA, T_BUSCA_PEDIDOS = 0x118, 0x14C, 0x150, 0x156
T_ESTADO_COMBATE, T_MENU_ABIERTO, T_MENU_CURSOR, T_MENU_BLOQUEO = 0x110, 0x146, 0x147, 0x152


def ataque(a, d, dano=0, lado=1, caen=(), trampa=False, despues=31):
    """The battle as the game plays it: phase 9 with the two objects, the damage routine,
    the losers removed and the LP lowered, then phase 5 and the aftermath."""
    g = [f'atacar {a} {d}', 'cuadros 1']
    if trampa:
        g.append('global trampa_en_ataque 1')
    g += ['cuadros 1', f'combate {dano} {lado} ' + ' '.join(str(s) for s in caen), 'cuadros 2',
          'global trampa_en_ataque 0', 'global fase 5', f'cuadros {despues}']
    return g


def turno(p):
    return [f'global turno {p}', 'cuadros 1']




# ---- Combat: slot 6 (card 100, ATK 2000) attacks slot 20 (card 200, ATK 1000, DEF 1000)
# unless a row says otherwise; each row: the Oracle's lists, a change to the duel, the
# script after 23 frames, and what the last dump must hold.

def guardian_nueva_copia():
    return ['entrada 46 carta=200', f'casilla 20 objeto={OBJETOS + 128 * 20} entrada={ENTRADAS + 6 * 46} carta=200 '
            f'atk=1000 def=1000 bono=0 banderas={PRESENTE | BOCA_ARRIBA}', 'cuadros 2']


def otro_atacante(c):
    d = Duelo()
    d.poner(20, 202, 45)
    return d


FILAS_COMBATE = [
    ('piercing against defence, lifesteal gains only what was lost', ['6 piercing=0 lifesteal=0'],
     lambda d: (d.jugadores.__setitem__(1, {'lp': 600}), d.poner(20, 200, 45, PRESENTE | DEFENSA)),
     ataque(6, 20, caen=[20]),
     lambda r: r.esperar(r.lp(1) == 0 and r.lp(0) == 8600, f'LP {r.lp(0)} {r.lp(1)}')),
    ('piercing needs the defender in defence', ['6 piercing=0'], None, ataque(6, 20, 1000, caen=[20]),
     lambda r: r.esperar(r.lp(1) == 7000, f'LP {r.lp(1)}')),
    ('lifesteal on the battle damage', ['6 lifesteal=0'], None, ataque(6, 20, 1000, caen=[20]),
     lambda r: r.esperar(r.fin['devueltos'] == [1000] and r.lp(1) == 7000 and r.lp(0) == 9000, f'LP {r.lp(0)} {r.lp(1)}')),
    ('lifesteal never passes 32000', ['6 lifesteal=0'], lambda d: d.jugadores.__setitem__(0, {'lp': 31500}),
     ataque(6, 20, 1000, caen=[20]), lambda r: r.esperar(r.lp(0) == 32000, f'LP {r.lp(0)}')),
    ('guardian: put back once per copy, again for a new copy', ['20 guardian=0'],
     lambda d: d.globales.update(banderas_defensor=0x0B00, bono_defensor=100),
     ataque(6, 20, 1000, caen=[20]) + ['volcar'] + ataque(6, 20, 450, caen=[20]) + ['volcar'] + guardian_nueva_copia() +
     ataque(6, 20, 1000, caen=[20]),
     lambda r: (r.esperar(r.casilla(20, r.volcados[0])['ocupada'], 'put back'),
                r.esperar([(l['a0'], l['a1']) for l in r.volcados[0]['llamadas'] if l['dir'] == INVOCAR] ==
                          [(dir_casilla(20), 45)], 'the summon routine with the slot and the entry'),
                r.esperar(r.volcados[0]['llamadas'][-1]['dir'] == REFRESCO, 'refreshed last'),
                r.esperar(r.casilla(20, r.volcados[0])['banderas'] == PRESENTE | BOCA_ARRIBA | 0x0A00,
                          hex(r.casilla(20, r.volcados[0])['banderas'])),
                r.esperar(r.casilla(20, r.volcados[0])['atkEfectivo'] == 1100 - 550, 'bono_defensor, then half off'),
                r.esperar(r.lp(1, r.volcados[0]) == 7000, 'the LP stay lost'),
                r.esperar(not r.casilla(20, r.volcados[1])['ocupada'], 'the same copy is not saved twice'),
                r.esperar(r.casilla(20)['ocupada'], 'a new copy is saved again'))),
    ('intimidate: no damage from the battle, once per copy per turn', ['20 intimidate=0'], None,
     ataque(6, 20, 1000, caen=[20]) + ['volcar', 'atacar 6 -1', 'cuadros 1', 'global fase 5', 'cuadros 31'] +
     ataque(6, 20, 1000, caen=[20]) + ['volcar'] + guardian_nueva_copia()[:1] +
     [f'casilla 20 objeto={OBJETOS + 128 * 20} entrada={ENTRADAS + 6 * 45} carta=200 atk=1000 def=1000 '
      f'banderas={PRESENTE | BOCA_ARRIBA}', 'jugador 1 lp=7000', 'cuadros 2'] + turno(1) + turno(0) +
     ['cuadros 2'] + ataque(6, 20, 0, caen=[20]),
     lambda r: (r.esperar(r.fin['devueltos'][:2] == [0, 1000], str(r.fin['devueltos'])),
                r.esperar(r.casilla(20, r.volcados[0])['ocupada'] and r.lp(1, r.volcados[0]) == 8000, 'intimidated'),
                r.esperar(not r.casilla(20, r.volcados[1])['ocupada'] and r.lp(1, r.volcados[1]) == 7000,
                          'used up this turn'),
                r.esperar(r.casilla(20)['ocupada'], 'the end of turn cleared the mark'))),
    ('rage after a kill', ['6 rage=300'], None, ataque(6, 20, 1000, caen=[20]),
     lambda r: r.esperar(r.casilla(6)["atkEfectivo"] == 2300, str(r.casilla(6)['atkEfectivo']))),
    ('rage not with a trap', ['6 rage=300'], None, ataque(6, 20, caen=[20], trampa=True),
     lambda r: r.esperar(r.casilla(6)['atkEfectivo'] == 2000, str(r.casilla(6)['atkEfectivo']))),
    ('rage of the defender', ['20 rage=0'], lambda d: d.poner(20, 202, 45), ataque(6, 20, 1000, 0, caen=[6]),
     lambda r: r.esperar(r.casilla(20)['atkEfectivo'] == 3200, str(r.casilla(20)['atkEfectivo']))),
    ('vengeance takes the attacker', ['20 vengeance=0'], None, ataque(6, 20, 1000, caen=[20]),
     lambda r: r.esperar(not r.casilla(6)['ocupada'] and r.llamadas(QUITAR)[-1]['a0'] == dir_casilla(6), 'vengeance')),
    ('vengeance not with a trap', ['20 vengeance=0'], None, ataque(6, 20, caen=[20], trampa=True),
     lambda r: r.esperar(r.casilla(6)['ocupada'], 'kept')),
    ('vengeance not when both fell', ['6 vengeance=0', '20 vengeance=0'], None, ataque(6, 20, caen=[6, 20]),
     lambda r: r.esperar(len(r.llamadas(QUITAR)) == 2, 'only the game removals')),
    ('last breath of the defender, also with a trap', ['20 last-breath=700'], None,
     ataque(6, 20, caen=[20], trampa=True),
     lambda r: r.esperar(r.lp(0) == 7300 and r.lp(1) == 8000, f'LP {r.lp(0)} {r.lp(1)}')),
    ('last breath of the attacker', ['6 last-breath=0'], lambda d: d.poner(20, 202, 45),
     ataque(6, 20, 1000, 0, caen=[6]),
     lambda r: r.esperar(r.lp(1) == 7500 and r.lp(0) == 7000, f'LP {r.lp(0)} {r.lp(1)}')),
    ('a new attack runs the aftermath first', ['6 rage=300'], None,
     ataque(6, 20, caen=[20], despues=5) + ['volcar'] +
     ['atacar 6 21', 'cuadros 1', 'volcar'],
     lambda r: (r.esperar(r.tepf('I', T_ESTADO_COMBATE, r.volcados[0]) == 2 and
                          r.casilla(6, r.volcados[0])['atkEfectivo'] == 2000, 'still waiting'),
                r.esperar(r.casilla(6, r.volcados[1])['atkEfectivo'] == 2300, 'the first aftermath ran'),
                r.esperar(r.tepf('i', T_CASILLA_ATACANTE + 4, r.volcados[1]) == 21, 'the second defender'))),
    ('an attacker object naming no monster zone is not tracked', ['6 rage=300'], None, ataque(0, 20, caen=[20]),
     lambda r: r.esperar(r.casilla(6)['atkEfectivo'] == 2000 and r.tepf('i', T_CASILLA_ATACANTE) == -1, 'tracked')),
]


def combates():
    for nombre, listas, preparar, guion, mirar in FILAS_COMBATE:
        d = Duelo()
        d.poner(20, 200, 45)
        d.poner(21, 201, 46)
        d.poner(6, 100, 7)
        if preparar:
            preparar(d)
        r = Corrida('combate ' + nombre, d, ['oraculo ' + l for l in listas] + ['cuadros 23'] + guion)
        mirar(r)



# ---- Last breath outside combat: armed after 121 frames, 20 frames of grace, nothing
# for a move to another zone, a fusion or a ritual tribute (their trace lines).

def poner_21(s=21):
    return ['entrada 46 carta=201', f'casilla {s} objeto={OBJETOS + 128 * s} entrada={ENTRADAS + 6 * 46} carta=201 '
            f'atk=1500 def=1000 banderas={PRESENTE | BOCA_ARRIBA}']


def ultimo_aliento():
    d = Duelo()
    d.poner(21, 201, 46)
    d.cartas[300] = stats(300, 0, 0, 22)  # a ritual spell
    g = ['oraculo 21 last-breath=600', 'oraculo 22 last-breath=600', 'cuadros 63', 'quitar 21', 'cuadros 30', 'volcar']
    g += poner_21() + ['cuadros 130', 'quitar 21', 'cuadros 20', 'volcar', 'cuadros 2', 'volcar']
    g += poner_21() + ['cuadros 3', 'quitar 21', 'cuadros 1'] + poner_21(22) + ['cuadros 30', 'volcar']
    g += ['global fase 7', 'quitar 22', 'cuadros 2', 'global fase 4', 'cuadros 30', 'volcar']
    g += poner_21(22) + ['cuadros 3', 'global menu_eleccion 1', 'global magia_en_curso 300', 'quitar 22', 'cuadros 2',
                         'global menu_eleccion 0', 'cuadros 30']
    r = Corrida('ultimo aliento', d, g, entorno={'TESSARN_TRAZA_EFECTOS': '1'})
    v = r.volcados
    r.esperar(r.lp(0, v[0]) == 8000, 'not armed before 121 frames')
    r.esperar(r.lp(0, v[1]) == 8000, '20 frames of grace')
    r.esperar(r.lp(0, v[2]) == 7400, 'the amount after the grace')
    r.esperar(r.en_log('último aliento: la carta 201 (casilla 21) destruida fuera de combate: el jugador 1 pierde 600 LP'),
              'its line')
    r.esperar([r.lp(0, x) for x in v[3:]] == [7400] * 3, 'a move, a fusion, a ritual cost nothing')
    for t in ('último aliento: la carta 201 pasó de la casilla 21 a la 22 (no fue destruida)',
              'último aliento: la casilla 22 quedó vacía en una fusión', 'último aliento: la casilla 22 quedó vacía en un ritual'):
        r.esperar(r.en_log(t), t)
    # Not armed while a side has no LP.
    d.jugadores[1] = {'lp': 0}
    r = Corrida('ultimo aliento sin lp', d, ['oraculo 21 last-breath=600', 'cuadros 153', 'quitar 21', 'cuadros 30'])
    r.esperar(r.lp(0) == 8000 and not r.casilla(21)['ocupada'], 'not armed with side 1 at 0 LP')


# ---- LP rules ----

RABIA = [{'carta': 100, 'efectos': [{'plantilla': 'rage'}]}]


def reglas_lp():
    r = Corrida('lp tope y curacion', Duelo(), ['cuadros 3', 'jugador 0 lp=40000', 'cuadros 1', 'jugador 1 lp=0',
                                                  'cuadros 2', 'jugador 1 lp=500', 'cuadros 1', 'volcar',
                                                  'global fase 13', 'cuadros 1', 'jugador 1 lp=500', 'cuadros 1'],
                mod(RABIA))
    r.esperar(r.lp(0) == 32000 and r.en_log('LP del jugador 1 en 40000: vuelven al tope (32000)'), 'the cap')
    r.esperar(r.lp(1, r.volcados[0]) == 0 and r.en_log('LP del jugador 2: de 0 a 500 (una curación): vuelven a 0, ya perdió'),
              'a heal after 0 undone')
    r.esperar(r.lp(1) == 500, 'outside phases 2..10')
    # A duel stalled at 0 LP: phase 5 again every 90 frames, 3 times, then the results.
    quieto = ['cuadros 3', 'jugador 1 lp=0'] + ['global fase 32773', 'cuadros 1'] * 869 + ['volcar'] + \
             ['global fase 32773', 'cuadros 1']
    for nombre, opciones in (('lp parado', ()), ('lp parado en linea', ('--en-linea', 'lockstep'))):
        r = Corrida(nombre, Duelo(), quieto, mod(RABIA + BUSCADORES), opciones)
        reinicios = r.log.count('con el campo quieto: vuelve a empezar la fase 5')
        if opciones:
            r.esperar(reinicios == 0 and r.fin['globales']['fase'] == 0x8005, 'nothing during an online duel')
            continue
        r.esperar(reinicios == 3, f'{reinicios} restarts')
        r.esperar(r.volcados[0]['globales']['fase'] == 0x8005, 'not yet at 869 frames')
        r.esperar(r.fin['globales']['fase'] == 13 and r.fin['globales']['ganador'] == 0, str(r.fin['globales']))
        r.esperar(r.en_log('a los resultados (gana el jugador)'), 'its line')
    # The hand waiting (0x8004) counts only with side 0 in turn.
    mano = ['cuadros 3', 'jugador 0 lp=0', 'global turno 1'] + ['global fase 32772', 'cuadros 1'] * 100 + \
           ['volcar', 'global turno 0'] + ['global fase 32772', 'cuadros 1'] * 90
    r = Corrida('lp parado mano', Duelo(), mano, mod(RABIA))
    r.esperar(r.volcados[0]['globales']['fase'] == 0x8004 and r.log.count('con la mano quieta') == 1,
              'the hand waits with side 0 in turn only')



# ---- Searcher ----

def palabras(dir_, datos):
    """palabra lines writing bytes (a multiple of 4) from dir_."""
    return [f'palabra {dir_ + k} {struct.unpack_from("<I", datos, k)[0]}' for k in range(0, len(datos), 4)]


def imagen(semilla):
    return bytes((semilla + 7 * k) & 255 for k in range(1408))


def pedidos():
    d = Duelo()
    d.poner(6, 100, 7)
    d.poner(20, 300, 45)
    d.poner(21, 301, 46)
    d.poner(23, 202, 48)
    d.objetos[22] = {'s': 22, 'casilla': 22, 'entrada': 47}  # the display objects of the cards placed later
    d.objetos[7] = {'s': 7, 'casilla': 7, 'entrada': 8}
    g = ['cuadros 3'] + ataque(6, 20, caen=[20]) + ataque(6, 21, caen=[21]) + ['volcar']
    poner = lambda s, c, e: [f'entrada {e} carta={c}', f'casilla {s} objeto={OBJETOS + 128 * s} entrada={ENTRADAS + 6 * e} '
                             f'carta={c} atk=500 def=500 banderas={PRESENTE | BOCA_ARRIBA}', 'cuadros 2']
    for k in range(10):
        g += poner(22, 300, 47) + ataque(6, 22, caen=[22])
    g += ['volcar'] + poner(22, 300, 47) + ataque(6, 22, caen=[22], trampa=True) + ['volcar']
    g += poner(7, 300, 8) + ataque(7, 23, 1000, 0, caen=[7]) + ['volcar'] + turno(1)
    r = Corrida('buscador pedidos', d, g, mod(BUSCADORES), ('--en-linea', 'lockstep'))
    v = r.volcados
    r.esperar(r.tepf('B', T_BUSCA_PEDIDOS + 1, v[0]) == 2 and r.tepf('h', T_BUSCA_ATK + 2, v[0]) == 2500 and
              r.tepf('B', T_BUSCA_BLOQUEADA + 1, v[0]) == 0, 'two requests at the higher limit')
    r.esperar(r.en_log('Buscador del jugador 2 (carta 300, casilla 20) destruido en combate: elige al empezar su turno '
                       '(ATK <= 1500)'), 'its line')
    r.esperar(r.tepf('B', T_BUSCA_PEDIDOS + 1, v[1]) == 10, 'at most 10')
    r.esperar(r.tepf('B', T_BUSCA_PEDIDOS + 1, v[2]) == 10 and r.log.count('(carta 300, casilla 22) destruido') == 10,
              'not with a trap')
    r.esperar(r.tepf('B', T_BUSCA_PEDIDOS, v[3]) == 1 and r.tepf('B', T_BUSCA_BLOQUEADA, v[3]) == 1 and
              r.en_log('(carta 300, casilla 7) destruido en combate: elige al empezar su próximo turno'),
              'in its own turn: its next turn')
    r.esperar(r.tepf('B', T_BUSCA_BLOQUEADA) == 0, 'cleared while the other side is in turn')


def mazo_menu(d):
    """Side 1's deck from robadas 5: entry 47 card 300 (ATK 500), entry 50 card 301 (600);
    the rest no card, a dealt one, a card above the limit, a spell, a card past 722."""
    d.cartas[400] = stats(400, 0, 0, 20)
    for e in range(40, 80):
        d.mazo[e] = {'e': e, 'carta': 0}
    for e, c in ((43, 300), (47, 300), (50, 301), (52, 202), (53, 400), (54, 723)):
        d.mazo[e] = {'e': e, 'carta': c}
    d.globales.update(fase=5)


PRUEBA_2 = {'TESSARN_BUSCA_PRUEBA': '2'}


def gris(n):
    return 0 if n == 0 else 255 * n // 24 if n < 24 else 255 - (n - 24) * 127 // 20 if n < 44 else 128


def menu_buscador():
    d = Duelo()
    mazo_menu(d)
    g = palabras(IMAGENES + 1408 * 45, imagen(1)) + palabras(IMAGENES + 1408 * 50, imagen(2))
    g += ['cuadros 2', 'entrada 50 origen=33', 'global turno 1', 'global fase 4', 'mando 1 16384', 'cuadros 2',
          'volcar',
          'mando 1 32', 'cuadros 3', 'volcar', 'mando 1 0', 'cuadros 1', 'mando 1 32', 'cuadros 1', 'mando 1 0',
          'cuadros 1', 'volcar', 'mando 1 128', 'cuadros 1', 'mando 1 0', 'cuadros 1', 'volcar',
          'mando 1 16384', 'cuadros 1', 'volcar', 'cuadros 30', 'volcar', 'mando 1 0', 'cuadros 1', 'mando 1 16',
          'cuadros 1', 'volcar', 'mando 1 0', 'global fase 5', 'cuadros 1', 'volcar',
          f'leer {IMAGENES + 1408 * 45} 1408', f'leer {IMAGENES + 1408 * 50} 1408']
    g += [f'leer {OBJETOS + 128 * 20 + 12} 4', 'cuadros 1'] * 50 + [f'leer {OBJETOS + 128 * 20 + 12} 4']
    r = Corrida('menu buscador', d, g, mod(BUSCADORES), ('--en-linea', 'lockstep'), PRUEBA_2)
    v = r.volcados
    r.esperar(r.en_log('Buscador del jugador 2: pedido de prueba (BUSCA_PRUEBA)'), 'the test request')
    r.esperar(r.en_log('Buscador del jugador 2: se abre su menú (fase 4)'), 'opened')
    m = v[0]['menu']
    r.esperar(m['lado'] == 1 and m['tipo'] == 0 and m['cartas'] == [300, 301] and m['cursor'] == 0 and m['atk'] == 1500,
              f'the views see {m}')
    r.esperar(m['segundos'] == (3659 - r.tepf('H', 0x154, v[0])) // 60, 'seconds left')
    r.esperar(r.tepf('B', 0x14A, v[0]) == 0 and v[0]['pad'][1] == 0, 'a held Cross chooses nothing and never reaches the game')
    r.esperar([x['menu']['cursor'] for x in v[1:4]] == [1, 0, 1], 'only new presses move; right and left wrap')
    r.esperar(r.en_log('Buscador del jugador 2: eligió la carta 301\n') and v[4]['menu']['lado'] == -1 and
              r.tepf('B', 0x14A, v[4]) == 11, 'Cross chose relative entry 10')
    r.esperar(v[5]['pad'][1] == 0 and v[6]['pad'][1] == 16, 'blank while held, then released')
    f = v[7]
    r.esperar(f['jugadores'][1]['robadas'] == 6 and f['mazo'][45]['carta'] == 301 and f['mazo'][45]['origen'] == 33 and
              f['mazo'][50]['origen'] == 5 and f['mazo'][50]['carta'] == 0 and f['mazo'][45]['indice'] == 45,
              'entry 50 to the top, its words with it')
    r.esperar(r.leidos[0] == imagen(2) and r.leidos[1] == imagen(1), 'the picture blocks swapped')
    r.esperar(f['casillas'][20]['carta'] == 301 and f['casillas'][20]['banderas'] == PRESENTE | BOCA_ARRIBA, 'summoned')
    colores = [struct.unpack('<I', b)[0] for b in r.leidos[2:]]
    r.esperar(colores == [gris(n) * 0x010101 for n in range(51)], f'the flash {colores}')


def menu_tiempo_y_turno():
    d = Duelo()
    mazo_menu(d)
    d.mazo[50]['carta'] = 0  # one candidate
    g = ['cuadros 2', 'global turno 1', 'global fase 4', 'cuadros 1', 'mando 1 32', 'cuadros 1', 'mando 1 0',
         'cuadros 1', 'mando 1 128', 'cuadros 1', 'mando 1 0', 'cuadros 1', 'volcar', 'cuadros 3595', 'volcar',
         'cuadros 1', 'volcar']
    r = Corrida('menu tiempo', d, g, mod(BUSCADORES), ('--en-linea', 'lockstep'), PRUEBA_2)
    v = r.volcados
    r.esperar(v[0]['menu']['cartas'] == [300] and v[0]['menu']['cursor'] == 0, 'one candidate stays put')
    r.esperar(v[1]['menu']['lado'] == 1 and v[1]['menu']['segundos'] == 1, 'still open at 3599 frames')
    r.esperar(v[2]['menu']['lado'] == -1 and r.tepf('B', 0x14A, v[2]) == 8 and
              r.en_log('Buscador del jugador 2: eligió la carta 300 (se acabó el tiempo)'), 'taken at 3600')
    g = ['cuadros 2', 'global turno 1', 'global fase 4', 'cuadros 1', 'volcar', 'global turno 0', 'cuadros 1', 'volcar']
    for n in range(16):
        g += [f'mando 1 {CRUZ if n == 10 else 0}', 'cuadros 1', 'volcar']
    r = Corrida('menu fin de turno', d, g, mod(BUSCADORES), ('--en-linea', 'lockstep'), PRUEBA_2)
    v = r.volcados
    r.esperar(v[0]['menu']['lado'] == 1 and v[1]['menu']['lado'] == -1 and
              r.en_log('Buscador del jugador 2: terminó su turno sin elegir') and r.tepf('B', 0x14A, v[1]) == 0 and
              r.tepf('B', T_MENU_BLOQUEO + 1, v[1]) == 120, 'closed by the turn end, the pad locked')
    r.esperar([x['pad'][1] for x in v[2:18]] == [0] * 16, 'blank for 16 frames')


def tabla_busca(dir_, fin=True):
    filas = [(17, 0x0102, 0), (300, 0x0106, 1500), (18, 0x0903, 5), (301, 0x0206, 2500)]
    datos = b''.join(struct.pack('<HHHH', c, t, v, 0) for c, t, v in filas) + (b'\0' * 8 if fin else b'')
    return palabras(dir_, datos)


def filas_del_juego():
    fila = lambda c, t, sub, v=0: struct.pack('<HBBHH', c, t, sub, v, 0)
    leer = ['leer 2148859912 8', 'leer 2148859928 8']  # 0x80150008, 0x80150018
    g = ['cuadros 3'] + tabla_busca(0x80150000) + ['cuadros 60'] + leer + \
        palabras(0x80150008, fila(300, 6, 1, 1500)) + ['cuadros 1'] + leer + \
        palabras(0x80150018, fila(17, 6, 2, 2500)) + ['cuadros 1'] + palabras(0x80150008, fila(300, 6, 1, 1500)) + \
        ['cuadros 1'] + leer
    r = Corrida('filas lockstep', Duelo(), g, mod(BUSCADORES), ('--en-linea', 'lockstep'))
    k = [b[2] for b in r.leidos]
    r.esperar(r.en_log('Buscador: tabla de efectos del MIPS en 80150000, 2 filas de Buscador'), 'found')
    r.esperar(k[:4] == [0, 0, 0, 0], f'switched off in the lockstep, every frame {k}')
    r.esperar(k[4] == 6, 'a kept row that changed forgets the table')
    # A spectator of the online rival, with a table ending a row below the top of RAM.
    r = Corrida('filas espectador', Duelo(), ['cuadros 3'] + tabla_busca(0x801FFFD8 & ~0, fin=False) +
                ['palabra 2149580792 0', 'palabra 2149580796 0', 'cuadros 60', 'leer 2149580768 8'],
                mod(BUSCADORES), ('--en-linea', 'rival-espectador'))
    r.esperar(r.en_log('tabla de efectos del MIPS en 801FFFD8, 2 filas') and r.leidos[0][2] == 0, 'off for a spectator')
    # A player of the online rival: the machine's rows off in its combat, back 120 frames after.
    d = Duelo()
    d.poner(6, 100, 7)
    d.poner(20, 300, 45)
    g = ['cuadros 3'] + tabla_busca(0x80150000) + ['cuadros 60'] + leer[:1] + ['atacar 6 20', 'cuadros 1'] + leer[:1] + \
        ['cuadros 1', 'combate 0 1 20', 'cuadros 2', 'global fase 5', 'cuadros 30'] + leer[:1] + ['cuadros 119'] + \
        leer[:1] + ['cuadros 1'] + leer[:1]
    r = Corrida('filas maquina', d, g, mod(BUSCADORES), ('--en-linea', 'rival'))
    k = [b[2] for b in r.leidos]
    r.esperar(k == [6, 0, 0, 0, 6], f'kinds {k}')
    r.esperar(r.en_log('Buscador de la máquina (carta 300, casilla 20) en combate: su fila del MIPS apagada hasta que '
                       'se asiente\n') and r.en_log('Buscador de la máquina: su fila del MIPS vuelve a estar encendida'),
              'its lines')
    # No table: one warning after the 10th scan, and the scan goes on every 60 frames.
    r = Corrida('filas sin tabla', Duelo(), ['cuadros 720'] + tabla_busca(0x80150000) + ['cuadros 60'],
                mod(BUSCADORES), ('--en-linea', 'lockstep'))
    r.esperar(r.log.count('Buscador en línea: no encuentro la tabla de efectos del MIPS (sigo mirando)') == 1 and
              r.en_log('tabla de efectos del MIPS en 80150000'), 'warned once, found later')



# ---- The three new spells of the stand-in's mod code ----

def dibujo(c):
    """The small picture the generated disc holds for card c."""
    return bytes((c * 31 + k * 7 + k // 256) & 255 for k in range(1408))


def disco():
    arbol = os.path.join(CARPETA, 'disco')
    os.makedirs(os.path.join(arbol, 'DATA'))
    with open(os.path.join(arbol, 'DATA', 'WA_MRG.MRG'), 'wb') as f:
        for c in range(1, 723):
            f.write(dibujo(c) + bytes(2048 - 1408))
    iso = os.path.join(CARPETA, 'disco.iso')
    subprocess.run(['/usr/bin/genisoimage', '-quiet', '-l', '-o', iso, arbol], check=True)
    return iso


def lanzar(carta):
    return ['palabra 2149580800 0', f'global magia_en_curso {carta}', 'global menu_eleccion 16384', 'cuadros 1', 'volcar',
            'global menu_eleccion 0', 'cuadros 1', 'mando 1 16384', 'cuadros 1', 'mando 1 0', 'cuadros 1', 'volcar']


def magias():
    tabla = simbolo('magias_tabla')
    d = Duelo()
    for e in range(80):
        d.mazo[e] = {'e': e, 'carta': 0}
    d.poner(6, 100, 7)
    d.poner(10, 201, 9)
    d.mazo[2] = {'e': 2, 'carta': 300}
    d.mazo[41] = {'e': 41, 'carta': 301}
    d.globales.update(turno=1)
    g = ['cuadros 2', f'leer {tabla} 32'] + palabras(OBJETOS + 128 * 10 + 48, struct.pack('<HHHH', 0x1111, 0x2222, 0x3333, 0))
    g += lanzar(602) + [f'leer {OBJETO_EFECTO_DATOS} 6', 'cuadros 130'] + lanzar(603) + \
        [f'leer {MAGIA_PEDIDO} 10', f'leer {MAGIA_TUMBAS + 216 + 2} 1', f'leer {IMAGENES + 1408 * 2} 1408', 'cuadros 130'] + \
        lanzar(601) + [f'leer {MAGIA_VARIABLE} 1']
    r = Corrida('magias', d, g, mod(raiz=MAGIAS), ('--en-linea', 'lockstep', '--disco', disco()))
    v, b = r.volcados, r.leidos
    for t in ('Fendrix (carta 601)', 'Kelmuvar (carta 602)', 'Brumelka (carta 603)'):
        r.esperar(r.en_log(f'magias con menú en línea: {t} con menú para el jugador 2'), t)
    r.esperar(struct.unpack_from('<H', b[0], 0)[0] == 17 and
              [struct.unpack_from('<H', b[0], 8 * k)[0] for k in (1, 2, 3)] == [0xFFFF] * 3, 'rows switched off')
    r.esperar(v[0]['menu']['magia'] == 2, 'the spell in course')
    r.esperar(r.en_log('Kelmuvar del jugador 2: se resolvió, elige') and
              r.en_log('Kelmu del jugador 2: destruye la carta 201 (casilla 10)'), 'kind 2 lines')
    l = [(x['dir'], x['a0'], x['a1']) for x in v[1]['llamadas']][:3]
    r.esperar(l == [(OBJETO_EFECTO, 8, 0), (QUITAR, dir_casilla(10), 0), (SONIDO, 23, 0)], f'kind 2 calls {l}')
    r.esperar(b[1] == struct.pack('<HHH', 0x1111, 0x2222, 0x3333) and not r.casilla(10, v[1])['ocupada'],
              'the effect object takes the three words')
    r.esperar(r.en_log('Brumel del jugador 2: revive la carta 300 (entrada 2) en la casilla 20'), 'kind 3 line')
    r.esperar(b[2][0] == 10 and b[2][1] == 20 and struct.unpack_from('<H', b[2], 2)[0] == 300 and
              struct.unpack_from('<I', b[2], 4)[0] == ENTRADAS + 12 and b[2][8] == 0 and b[2][9] == 0, f'R {b[2].hex()}')
    r.esperar(b[3] == b'\x01', 'T marks the revived entry')
    r.esperar(b[4] == dibujo(300), 'the picture read from the disc into block marca')
    r.esperar(r.en_log('Fendrix del jugador 2: se lleva la carta 100 (casilla 6)') and b[5] == b'\x06', 'kind 1')


def nombre_carta(carta, texto):
    """A card name in the game's format: the code table (A..Z only), the name index and
    the text, as carta_nombre reads them."""
    codigos = b''.join(struct.pack('<I', 0x8260 + k - 1 if 1 <= k <= 26 else 0) for k in range(240))
    indice = bytearray(2 * 724)
    struct.pack_into('<H', indice, 2 * carta, 0x1000)
    nombre = bytes(ord(ch) - ord('A') + 1 for ch in texto) + b'\xff'
    nombre += bytes(-len(nombre) % 4)
    return palabras(0x801D9000, codigos) + ['palabra 2147549880 65535', 'palabra 2149384192 255'] + \
        palabras(0x801D5800, bytes(indice)) + palabras(0x801D1000, nombre)


def toma_sin_dioses():
    d = Duelo()
    d.poner(6, 100, 7)
    d.poner(7, 202, 8)
    d.poner(8, 201, 9, PRESENTE | BOCA_ABAJO)
    d.globales.update(turno=1)
    g = nombre_carta(202, 'MARVOSTEL') + ['cuadros 2', 'global magia_en_curso 601', 'global menu_eleccion 16384',
                                          'cuadros 1', 'global menu_eleccion 0', 'cuadros 2']
    r = Corrida('toma sin dioses', d, g, mod(raiz=MAGIAS), ('--en-linea', 'lockstep'))
    m = r.fin['menu']
    r.esperar(m['tipo'] == 1 and m['cartas'] == [100, 201] and m['abajo'] == [0, 1] and m['atk'] == 0, f'{m}')


def magias_variantes():
    cueva, toma = simbolo('magias_cueva'), simbolo('magia_toma')
    for nombre, cambio, cuadros, aviso in (
            ('no J', f'palabra {SALTO_MAGIAS} 0', 2, 'el disco no tiene la cueva de magias nuevas'),
            ('table outside RAM', f'palabra {cueva} {0x3C098030}', 2, 'no encuentro la tabla de magias nuevas'),
            ('unknown handler', f'palabra {toma + 8} 0', 60 * 60 + 2,
             'no entiendo el manejador de la máquina de Fendrix (queda la máquina)')):
        r = Corrida('magias ' + nombre, Duelo(), [cambio, f'cuadros {cuadros}'], mod(raiz=MAGIAS), ('--en-linea', 'lockstep'))
        r.esperar(r.log.count('magias con menú en línea: ' + aviso) == 1, nombre)


def menu_del_juego():
    registro = MENU_REGISTRO + 4  # the word holding +5, the open flag
    g = ['cuadros 3', f'palabra {MENU_ACTUAL} {simbolo("juego_menu")}', 'volcar', f'palabra {registro} 256', 'volcar',
         'cuadros 3599', 'volcar', 'cuadros 1'] + ['cuadros 1', 'volcar'] * 60 + \
        [f'palabra {registro} 0', 'cuadros 10', 'volcar', 'global turno 1', f'palabra {registro} 256', 'volcar']
    r = Corrida('menu del juego', Duelo(), g, mod(BUSCADORES), ('--en-linea', 'lockstep'))
    v = r.volcados
    r.esperar([x['menu']['juegoAbierto'] for x in v[:2]] == [0, 1], 'open from the handler record')
    r.esperar(r.tepf('B', 0x15C, v[2]) == 0 and r.en_log('menú del jugador 1: se acabó el tiempo, se toma la carta del cursor'),
              'at 3600 frames')
    cruces = [x['menu']['confirmar'] for x in v[3:63]]
    r.esperar(cruces.count(CRUZ) == 8 and set(cruces) == {0, CRUZ}, f'Cross in the first 4 frames of every 30 {cruces}')
    r.esperar(r.tepf('B', 0x15C, v[63]) == 0 and v[63]['menu']['confirmar'] == 0, 'cleared once closed')
    r.esperar(v[64]['menu']['juegoAbierto'] == 0, 'side 1 in turn, outside the game view')


# ---- Two machines: the online rival's double in each tool process ----

def par_de_duelos():
    """A's side 0 searcher (card 300, entry 8, zone 7) falls to the machine in its turn;
    B is the same duel seen from the other PC: sides swapped."""
    a, b = Duelo(), Duelo()
    for d, mio, suyo in ((a, 0, 1), (b, 1, 0)):
        d.jugadores[mio] = {'robadas': 10}
        for e in range(10, 40):
            d.mazo[40 * mio + e] = {'e': 40 * mio + e, 'carta': 0}
        d.mazo[40 * mio + 12] = {'e': 40 * mio + 12, 'carta': 301}
        d.mazo[40 * mio + 15] = {'e': 40 * mio + 15, 'carta': 100}
        d.poner(15 * mio + 7, 300, 40 * mio + 8)
        d.poner(15 * suyo + 5, 100, 40 * suyo + 5)
    return a, b


def bajada_de_la_campana():
    """The game's own searcher menu on A: a deck card shown in hand slot 0, then entry 12
    swapped to the top and put face-down in defence into zone 8."""
    return ['global turno 0', 'global fase 4', 'cuadros 1',
            f'casilla 0 carta=301 entrada={ENTRADAS + 6 * 12} banderas={PRESENTE | BOCA_ARRIBA}', 'cuadros 2',
            'entrada 10 carta=301', 'entrada 12 carta=0', 'jugador 0 robadas=11',
            f'casilla 8 objeto={OBJETOS + 128 * 8} entrada={ENTRADAS + 6 * 10} carta=301 atk=600 def=500 '
            f'banderas={PRESENTE | BOCA_ABAJO | DEFENSA}', 'cuadros 1', 'volcar',
            f'casilla 0 carta=1 entrada={ENTRADAS} banderas={PRESENTE | BOCA_ARRIBA}', 'global fase 5', 'cuadros 2']


def dos_maquinas():
    a, b = par_de_duelos()
    a.objetos[8] = {'s': 8, 'casilla': 8, 'entrada': 10}
    caida_a = ['cuadros 3', 'global turno 1'] + ataque(20, 7, 1500, 0, caen=[7])
    ra = Corrida('rival A', a, caida_a + bajada_de_la_campana(), mod(BUSCADORES), ('--en-linea', 'rival'))
    ra.esperar(ra.en_log('Buscador de la campaña: el juego abrió su menú (fase 0004, robadas 10)'), 'the game menu seen')
    ra.esperar(ra.volcados[0]['menu']['campana'] == 1 and ra.fin['menu']['campana'] == 0, 'the watch state')
    ra.esperar(ra.en_log('Buscador de la campaña: la carta 301 bajó a mi casilla 3 (entrada 10, fase 0004)'), 'came down')
    ra.esperar(ra.fin['enviadas'] == ['B 0 12 301 3 3'], f'sent {ra.fin.get("enviadas")}')
    ra.esperar(ra.tepf('h', T_BUSCA_ATK) == 0, 'the request used')
    caida_b = ['cuadros 3'] + ataque(5, 22, 1500, 1, caen=[22]) + ['global turno 1', 'global fase 4', 'cuadros 1']
    llega = ['llega 1 ' + x for x in ra.fin['enviadas']]
    rb = Corrida('rival B', b, caida_b + llega + ['cuadros 2'], mod(BUSCADORES), ('--en-linea', 'rival'))
    rb.esperar(rb.en_log('Buscador del jugador 2: la otra PC eligió la carta 301 (con su casilla)'), 'received')
    za, zb = ra.casilla(8), rb.casilla(23)
    comprobar('two machines', za['carta'] == zb['carta'] == 301 and za['banderas'] & 0x1A00 == zb['banderas'] & 0x1A00 ==
              BOCA_ABAJO | DEFENSA and zb['banderas'] & PRESENTE and rb.fin['mazo'][50]['carta'] == 301 and
              rb.fin['jugadores'][1]['robadas'] == 11, f'A {za} B {zb}')
    # A spectator of A's duel receives A's line for side 0 and ends with A's field.
    rc = Corrida('rival espectador', a, caida_a + ['global turno 0', 'global fase 4', 'cuadros 1'] +
                 ['llega 0 ' + x for x in ra.fin['enviadas']] + ['cuadros 2'], mod(BUSCADORES),
                 ('--en-linea', 'rival-espectador'))
    zc = rc.casilla(8)
    rc.esperar(zc['carta'] == 301 and zc['banderas'] & 0x1A00 == za['banderas'] & 0x1A00 and rc.fin['enviadas'] == [],
               f'spectator {zc}')
    # With the lines withheld B waits, then takes the first candidate (face-up attack).
    rd = Corrida('rival B sin lineas', b, caida_b + ['cuadros 100', 'volcar', 'cuadros 5300', 'global fase 5', 'cuadros 2'],
                 mod(BUSCADORES), ('--en-linea', 'rival'))
    rd.esperar(rd.volcados[0]['menu']['espera'] == 1 and rd.volcados[0]['menu']['esperaLado'] == 1, 'waiting')
    rd.esperar(rd.en_log('Buscador del jugador 2: la elección de la otra PC no llegó en 90 s (se toma la primera)') and
               rd.casilla(20)['carta'] == 301 and rd.casilla(20)['banderas'] == PRESENTE | BOCA_ARRIBA, 'the first one')
    # A searcher line when no searcher of that side died: the desync notice.
    re_ = Corrida('rival desincronia', Duelo(), ['cuadros 3', 'global turno 1', 'llega 1 B 0 7 300', 'cuadros 2'],
                  mod(BUSCADORES), ('--en-linea', 'rival'))
    re_.esperar(re_.fin['desincronias'] == ['Buscador del jugador 2: la otra PC invocó la carta 300 y acá no murió ningún '
                                            'Buscador suyo'], str(re_.fin.get('desincronias')))
    # The game's menu closing with nothing, and a turn begun without it: "B 0 -1 0".
    sin = ['global turno 0', 'global fase 4', 'cuadros 1',
           f'casilla 0 carta=301 entrada={ENTRADAS + 6 * 12} banderas={PRESENTE | BOCA_ARRIBA}', 'cuadros 2',
           f'casilla 0 carta=1 entrada={ENTRADAS} banderas={PRESENTE | BOCA_ARRIBA}', 'global fase 5', 'cuadros 2']
    rf = Corrida('campana sin carta', a, caida_a + sin, mod(BUSCADORES), ('--en-linea', 'rival'))
    rf.esperar(rf.fin['enviadas'] == ['B 0 -1 0'] and rf.en_log('Buscador de la campaña: el menú se cerró sin sacar ninguna '
                                                                 'carta del mazo (bajó 0, robadas 10 → 10)'), 'closed empty')
    rg = Corrida('campana sin menu', a, caida_a + ['global turno 0', 'global fase 5', 'cuadros 2'], mod(BUSCADORES),
                 ('--en-linea', 'rival'))
    rg.esperar(rg.fin['enviadas'] == ['B 0 -1 0'] and
               rg.en_log('Buscador de la campaña: el turno empezó sin menú (no eligió nada; se avisa a la otra PC)'), 'no menu')


def posiciones():
    """The other PC's zone and 3-bit position: bits 12, 11 and 9 of the summoned card; an
    occupied zone sends it to the first free one."""
    _, b = par_de_duelos()
    b.poner(20, 202, 60)
    caida_b = ['cuadros 3'] + ataque(5, 22, 1500, 1, caen=[22]) + ['global turno 1', 'global fase 4', 'cuadros 1']
    for zona, posicion, casilla, banderas in ((3, 0, 23, BOCA_ARRIBA), (3, 1, 23, BOCA_ABAJO), (3, 2, 23, BOCA_ARRIBA | DEFENSA),
                                              (3, 4, 23, BOCA_ARRIBA | GUARDIAN2), (3, 7, 23, BOCA_ABAJO | DEFENSA | GUARDIAN2),
                                              (0, 0, 21, BOCA_ARRIBA)):
        r = Corrida(f'posicion {zona} {posicion}', b, caida_b + [f'llega 1 B 0 12 301 {zona} {posicion}', 'cuadros 2'],
                    mod(BUSCADORES), ('--en-linea', 'rival'))
        c = r.casilla(casilla)
        r.esperar(c['carta'] == 301 and c['banderas'] & 0x5E00 == banderas, f'{zona} {posicion}: {c}')
        if zona == 0:
            r.esperar(r.en_log('Buscador del jugador 2: la casilla 20 pedida está ocupada (va a la primera libre)'), 'fallback')


def eleccion_propia():
    """A's own take-control in the game's menu goes to B, whose side 1 takes B's slot 6."""
    a, b = Duelo(), Duelo()
    a.poner(21, 201, 46)
    b.poner(6, 201, 6)
    g = ['cuadros 3', 'global magia_en_curso 601', 'global menu_eleccion 16384', 'cuadros 1',
         'casilla 21 banderas=0 carta=0 objeto=0',
         f'casilla 8 objeto={OBJETOS + 128 * 8} entrada={ENTRADAS + 6 * 46} carta=201 atk=1500 def=1000 '
         f'banderas={PRESENTE | BOCA_ARRIBA}', 'cuadros 1', 'volcar', 'global menu_eleccion 0', 'cuadros 1', 'volcar',
         'cuadros 60', 'volcar',
         'global magia_en_curso 602', 'global menu_eleccion 16384', 'cuadros 1', 'global turno 1', 'cuadros 1']
    ra = Corrida('propia A', a, g, mod(raiz=MAGIAS), ('--en-linea', 'rival'))
    ra.esperar(ra.en_log('Fendrix (la mía): eligió la carta 201 (valor 21): a la otra PC'), 'seen')
    ra.esperar(ra.fin['enviadas'] == ['B 1 21 201'], str(ra.fin.get('enviadas')))
    ra.esperar([x['menu']['propia'] for x in ra.volcados[:3]] == [[8], [8], []], 'zone 8 got the card, for 60 frames')
    ra.esperar(ra.en_log('Kelmuvar (la mía): terminó el turno sin ver qué eligió el menú (no se manda)'), 'turn ended')
    g = ['cuadros 3', 'global turno 1', 'global magia_en_curso 601', 'global menu_eleccion 16384', 'cuadros 1',
         'global menu_eleccion 0'] + ['llega 1 ' + x for x in ra.fin['enviadas']] + ['cuadros 2', f'leer {MAGIA_VARIABLE} 1']
    rb = Corrida('propia B', b, g, mod(raiz=MAGIAS), ('--en-linea', 'rival'))
    rb.esperar(rb.leidos[0] == b'\x06' and rb.en_log('Fendrix del jugador 2: se lleva la carta 201 (casilla 6)'),
               'the other PC slot 21 is slot 6 here')
    # A's revive from the other side's graveyard (its entry 42) is entry 2 on B.
    a, b = Duelo(), Duelo()
    a.mazo[42] = {'e': 42, 'carta': 300}
    b.mazo[2] = {'e': 2, 'carta': 300}
    g = ['cuadros 3', 'global magia_en_curso 603', 'global menu_eleccion 16384', 'cuadros 1',
         f'casilla 9 objeto={OBJETOS + 128 * 9} entrada={ENTRADAS + 6 * 42} carta=300 atk=500 def=500 '
         f'banderas={PRESENTE | BOCA_ARRIBA}', 'cuadros 1']
    ra = Corrida('propia A revive', a, g, mod(raiz=MAGIAS), ('--en-linea', 'rival'))
    ra.esperar(ra.fin['enviadas'] == ['B 3 42 300'], str(ra.fin.get('enviadas')))
    g = ['cuadros 3', 'global turno 1', 'global magia_en_curso 603', 'global menu_eleccion 16384', 'cuadros 1',
         'global menu_eleccion 0'] + ['llega 1 ' + x for x in ra.fin['enviadas']] + ['cuadros 2', f'leer {MAGIA_PEDIDO} 8']
    rb = Corrida('propia B revive', b, g, mod(raiz=MAGIAS), ('--en-linea', 'rival'))
    r_ = rb.leidos[0]
    rb.esperar(r_[0] == 10 and r_[1] == 20 and struct.unpack_from('<I', r_, 4)[0] == ENTRADAS + 12, f'R {r_.hex()}')



def traza_buscador():
    """BUSCA_TRAZA: one line each time the watched state changes, built here from the dump."""
    a, _ = par_de_duelos()
    g = ['cuadros 5', 'volcar', 'global turno 1', 'cuadros 5']
    r = Corrida('traza buscador', a, g, mod(BUSCADORES), ('--en-linea', 'rival'), {'TESSARN_BUSCA_TRAZA': '1'})

    def linea(v):
        gl, j, c = v['globales'], v['jugadores'], v['casillas']
        t = f"t{gl['turno']} f{gl['fase']:04X} r{j[0]['robadas']}/{j[1]['robadas']} mg{gl['menu_eleccion']:04X} " \
            f"cb{v['menu']['campana']} mm0 |"
        for s in range(10):
            t += (' |' if s == 5 else '') + f" {c[s]['carta']}/{c[s]['indiceEntrada']}/{c[s]['banderas']:04X}"
        robadas = j[0]['robadas']
        return t + ' | mazo' + ''.join(f" {v['mazo'][max(robadas + i - 2, 0)]['carta']}" for i in range(12))

    lineas = [l.split('traza buscador: ', 1)[1] for l in r.log.splitlines() if 'traza buscador: ' in l]
    r.esperar(lineas == [linea(r.volcados[0]), linea(r.fin)], f'{lineas} / {linea(r.fin)}')


def main():
    shutil.rmtree(CARPETA, ignore_errors=True)
    os.makedirs(CARPETA)
    for prueba in PRUEBAS:
        prueba()
    for f in fallos:
        print('FALLO', f)
    print(f'{len(fallos)} fallos')
    sys.exit(1 if fallos else 0)


PRUEBAS = [combates, ultimo_aliento, reglas_lp, pedidos, menu_buscador, menu_tiempo_y_turno, filas_del_juego, magias,
           magias_variantes, menu_del_juego, dos_maquinas, eleccion_propia,
           traza_buscador, toma_sin_dioses, posiciones]

if __name__ == '__main__':
    main()
