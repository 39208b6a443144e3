#!/usr/bin/python3
"""Memory-card fixtures and oracles for the online-duel tests.
  hacer RUTA                 a card with two of the game's saves (frames 1 and 3),
                             another game's save (frame 2), random contents
  verificar ORIGINAL OTRA    the XOR at 0x534 of each game save and its check words,
                             recomputed here with binascii.crc_hqx
  fnv TEXTO...               FNV-1a 32 of each text
  cero                       a room code of A-Z and 0-9 whose FNV-1a 32 is 0
"""
import binascii
import itertools
import os
import random
import struct
import sys

MARCO, BLOQUE = 128, 8192
REGIONES = ((0, 832, 15, 888), (896, 108, 4, 1016), (1024, 516, 8, 1572))


def hacer(ruta):
    al = random.Random(32)
    t = bytearray(131072)
    t[0:2] = b"MC"
    nombres = {1: b"BAXDRP-30572DUELO01", 2: b"BASLUS-00001OTRO", 3: b"XDRP-30572CAMPANA"}
    for f in range(1, 16):
        m = f * MARCO
        if f in nombres:
            t[m] = ord("Q")
            t[m + 10:m + 10 + len(nombres[f])] = nombres[f]
            b = f * BLOQUE
            t[b:b + BLOQUE] = bytes(al.randrange(256) for _ in range(BLOQUE))
            t[b:b + 2] = b"SC"
        else:
            t[m] = 0xA0
    open(ruta, "wb").write(t)


def palabras(base):
    salida = {}
    for inicio, largo, cuenta, fin in REGIONES:
        crc = binascii.crc_hqx(bytes(base[inicio:inicio + largo]), 0)
        a = b = (crc << 16) | crc
        for i in range(cuenta):
            t = ((a >> 1) | ((b & 1) << 31)) & 0xFFFFFFFF
            u = (t ^ (a << 12)) & 0xFFFFFFFF
            b = a & 1
            a = u ^ (u >> 20)
            salida[fin - 4 * i] = a
    return salida


def verificar(original, otra):
    o, n = open(original, "rb").read(), open(otra, "rb").read()
    cuenta = 0
    for f in range(1, 16):
        m = f * MARCO
        if o[m] != ord("Q") or not any(o[m + 10 + k:m + 20 + k] == b"XDRP-30572" for k in range(11)):
            if o[f * BLOQUE:(f + 1) * BLOQUE] != n[f * BLOQUE:(f + 1) * BLOQUE]:
                print("mal: marco %d cambiado" % f)
            continue
        b = f * BLOQUE
        x = struct.unpack_from("<I", o, b + 0x534)[0] ^ struct.unpack_from("<I", n, b + 0x534)[0]
        base = n[b + 512:b + 512 + 1664]
        for pos, v in palabras(base).items():
            if struct.unpack_from("<I", base, pos)[0] != v:
                print("mal: marco %d palabra %d" % (f, pos))
        if n[b + 2176:b + 2176 + 1664] != base:
            print("mal: marco %d sin segunda copia" % f)
        print("xor %08x" % x)
        cuenta += 1
    print("partidas %d" % cuenta)


def fnv(texto):
    h = 0x811C9DC5
    for c in texto.encode():
        h = ((h ^ c) * 0x01000193) & 0xFFFFFFFF
    return h


def cero():
    letras = b"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"
    P, INV = 0x01000193, pow(0x01000193, -1, 1 << 32)
    delante = {}
    for p in itertools.product(letras, repeat=3):
        h = 0x811C9DC5
        for c in p:
            h = ((h ^ c) * P) & 0xFFFFFFFF
        delante[h] = bytes(p)
    for s in itertools.product(letras, repeat=4):
        h = 0
        for c in reversed(s):
            h = ((h * INV) & 0xFFFFFFFF) ^ c
        if h in delante:
            print((delante[h] + bytes(s)).decode())
            return


orden = sys.argv[1]
if orden == "hacer":
    hacer(sys.argv[2])
elif orden == "verificar":
    verificar(sys.argv[2], sys.argv[3])
elif orden == "fnv":
    for t in sys.argv[2:]:
        print("%08x" % fnv(t))
elif orden == "cero":
    cero()
