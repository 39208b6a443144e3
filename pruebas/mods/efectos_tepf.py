#!/usr/bin/env python3
"""The card effects' save-state block packed with struct from its offset table, with the
values the test filled in; compared with the bytes the engine's stream wrote."""
import struct
import sys

campos = [  # (offset, format, value)
    (0x000, "<30I", [0x01000000 * s + 7 for s in range(30)]),
    (0x078, "<30B", [s & 1 for s in range(30)]),
    (0x096, "<30B", [1 if s % 3 == 0 else 0 for s in range(30)]),
    (0x0B4, "<30B", [1 if s == 4 else 0 for s in range(30)]),
    (0x0D2, "<30h", [s * 100 - 1500 for s in range(30)]),
    (0x110, "<I", [2]), (0x114, "<I", [77]), (0x118, "<i", [6]), (0x11C, "<i", [-1]), (0x120, "<i", [21]),
    (0x124, "<I", [0x801A7E26]), (0x128, "<I", [0]), (0x12C, "<I", [8000]),
    (0x130, "<4I", [0x80000001, 0, 0, 0xFF]), (0x140, "<2B", [0, 1]), (0x142, "<h", [-5]), (0x144, "<H", [0x4000]),
    (0x146, "<B", [1]), (0x147, "<B", [3]), (0x148, "<B", [1]), (0x149, "<B", [1]), (0x14A, "<B", [4]),
    (0x14B, "<B", [1]), (0x14C, "<2h", [1500, -1]), (0x150, "<2B", [0, 1]), (0x152, "<2B", [120, 0]),
    (0x154, "<H", [300]), (0x156, "<2B", [10, 0]), (0x158, "<B", [3]), (0x159, "<B", [2]), (0x15A, "<B", [1]),
    (0x15B, "<B", [3]), (0x15C, "<B", [1]), (0x15E, "<H", [65535]), (0x160, "<H", [9]), (0x162, "<B", [1]),
    (0x163, "<B", [255]), (0x164, "<B", [7]),
]
cuerpo = bytearray(416)
for desplazamiento, formato, valor in campos:
    struct.pack_into(formato, cuerpo, desplazamiento, *valor)
esperado = b"FPET" + struct.pack("<I", 1) + bytes(cuerpo)
leido = open(sys.argv[1], "rb").read()
if leido != esperado:
    for k, (a, b) in enumerate(zip(leido, esperado)):
        if a != b:
            print("byte %d (cuerpo 0x%03X): %02X != %02X" % (k, k - 8, a, b))
            break
    print("largo %d, esperado %d" % (len(leido), len(esperado)))
    sys.exit(1)
