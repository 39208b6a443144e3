#!/usr/bin/python3
"""Models for the rival's integrity checks, written from the rules, not the code.

  resumen DUMP ROL   DUMP: the 30 duel slots (28 bytes each) then the two players
                     (32 bytes each); prints the turn summary text and, on a second
                     line, the turn hash in hex.
  diagnostico FILE   parses the diagnostic with json and prints the keys as JSON again
                     (sorted), so the test can read what json understood.
"""
import json
import struct
import sys


def u16(b, o):
    return struct.unpack_from("<H", b, o)[0]


def resumen(dump, rol):
    casillas, jugadores = dump[:30 * 28], dump[30 * 28:30 * 28 + 64]

    def lp(p):
        return u16(jugadores, 32 * p + 4)

    def robadas(p):
        return struct.unpack_from("<b", jugadores, 32 * p + 8)[0]

    texto = ""
    primero = 1 if rol == 2 else 0
    for i, lado in enumerate((primero, 1 - primero)):
        texto += "%s%d/%d" % (" | " if i else "", lp(lado), robadas(lado))
        for z in range(10):
            if len(texto) + 8 >= 199:
                break
            s = 15 * lado + 5 + z
            carta, banderas = u16(casillas, 28 * s + 0x0C), u16(casillas, 28 * s + 0x16)
            v = carta * 4 + ((banderas >> 11) & 3) if banderas & 0x8000 and carta else 0
            texto += " %d" % v
        texto = texto[:199]
    h = 0x811C9DC5

    def paso(v):
        nonlocal h
        h = ((h ^ (v & 0xFFFF)) * 16777619) & 0xFFFFFFFF

    for s in range(30):
        for o in (0x0C, 0x0E, 0x16):
            paso(u16(casillas, 28 * s + o))
    paso(lp(0))
    paso(lp(1))
    print(texto)
    print("%08x" % h)


def main():
    if sys.argv[1] == "resumen":
        with open(sys.argv[2], "rb") as f:
            resumen(f.read(), int(sys.argv[3]))
    elif sys.argv[1] == "diagnostico":
        with open(sys.argv[2], "rb") as f:
            crudo = f.read()
        assert crudo.endswith(b"\n") and crudo.count(b"\n") == 1, "one line"
        print(json.dumps(json.loads(crudo.decode("latin-1")), sort_keys=True, ensure_ascii=True))


main()
