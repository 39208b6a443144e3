#!/usr/bin/env python3
"""Memory-card files for the autosave tests, and the card the autosave must leave,
written from the card format and the stand-in's two save routines (not from the
engine's code).

    tarjeta_partida.py crear <card> <seed> [b:name[:identity hex]] ...
        a 128 KB card: header frame, directory frames 1..15 (0x51 and the name at
        byte 10 for each given block, free otherwise), every other frame seeded noise,
        and the identity at bytes 12..23 of frame 64 b + 12
    tarjeta_partida.py esperada <card before> <scenario.txt> <b> <card out>
        the card before with frames 64 b + 4 .. 64 b + 29 replaced by the save image the
        stand-in builds from guest RAM after the scenario's writes
    tarjeta_partida.py comparar <expected card> <card>
        "iguales", or the differing frames (exit 1)
"""
import random
import struct
import sys

MARCO = 128
MARCOS = 1024
PARTIDA = 0x801D0200
PARTIDA_TAMANO = 1664
IMAGEN = 0x801D3000
IMAGEN_MARCOS = 26


def xor(b):
    x = 0
    for v in b:
        x ^= v
    return x


def con_suma(marco):
    marco[127] = xor(marco[:127])
    return marco


def crear(args):
    salida, semilla = args[0], int(args[1])
    azar = random.Random(semilla)
    datos = bytearray(azar.getrandbits(8) for _ in range(MARCO * MARCOS))
    cabecera = bytearray(MARCO)
    cabecera[0:2] = b'MC'
    datos[0:MARCO] = con_suma(cabecera)
    for b in range(1, 16):
        libre = bytearray(MARCO)
        libre[0] = 0xA0
        libre[8:10] = b'\xff\xff'
        datos[b * MARCO:(b + 1) * MARCO] = con_suma(libre)
    for entrada in args[2:]:
        partes = entrada.split(':')
        b, nombre = int(partes[0]), partes[1].encode()
        d = bytearray(MARCO)
        d[0] = 0x51
        d[4:8] = struct.pack('<I', 8192)
        d[8:10] = b'\xff\xff'
        d[10:10 + len(nombre)] = nombre
        datos[b * MARCO:(b + 1) * MARCO] = con_suma(d)
        if len(partes) > 2:
            o = (64 * b + 12) * MARCO + 12
            datos[o:o + 12] = bytes.fromhex(partes[2])
    open(salida, 'wb').write(datos)


def ram_del_escenario(ruta):
    """Guest RAM 0x801D0000..0x801D3FFF after every write of the scenario (zero first)."""
    ram = bytearray(0x4000)
    anchos = {'escribir8': 1, 'escribir16': 2, 'escribir32': 4}
    for linea in open(ruta):
        p = linea.split('#')[0].split()
        if not p or p[0] not in anchos:
            continue
        n, dir, valor = anchos[p[0]], int(p[1], 0), int(p[2], 0)
        o = (dir & 0x1FFFFF) - (0x801D0000 & 0x1FFFFF)
        if 0 <= o <= len(ram) - n:
            ram[o:o + n] = (valor & ((1 << 8 * n) - 1)).to_bytes(n, 'little')
    return ram


def imagen(ram):
    """The two routines: the copy of PartidaJuego to image + 0x200, then the header."""
    i = IMAGEN - 0x801D0000
    p = PARTIDA - 0x801D0000
    ram[i + 0x200:i + 0x200 + PARTIDA_TAMANO] = ram[p:p + PARTIDA_TAMANO]
    s = 0
    for k in range(416):
        s = (s * 33 + struct.unpack_from('<I', ram, i + 0x200 + 4 * k)[0]) & 0xFFFFFFFF
    for k in range(64):
        struct.pack_into('<II', ram, i + 8 * k, 0x53430000 | k, s ^ k)
    return bytes(ram[i:i + IMAGEN_MARCOS * MARCO])


def esperada(args):
    antes, escenario, b, salida = args[0], args[1], int(args[2]), args[3]
    datos = bytearray(open(antes, 'rb').read())
    o = (64 * b + 4) * MARCO
    datos[o:o + IMAGEN_MARCOS * MARCO] = imagen(ram_del_escenario(escenario))
    open(salida, 'wb').write(datos)


def comparar(args):
    a, b = open(args[0], 'rb').read(), open(args[1], 'rb').read()
    if len(a) != len(b):
        print('tamaños distintos: %d %d' % (len(a), len(b)))
        sys.exit(1)
    distintos = [m for m in range(len(a) // MARCO) if a[m * MARCO:(m + 1) * MARCO] != b[m * MARCO:(m + 1) * MARCO]]
    if distintos:
        print('marcos distintos: ' + ' '.join(map(str, distintos)))
        sys.exit(1)
    print('iguales')


if __name__ == '__main__':
    {'crear': crear, 'esperada': esperada, 'comparar': comparar}[sys.argv[1]](sys.argv[2:])
