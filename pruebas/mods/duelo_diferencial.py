#!/usr/bin/env python3
"""Differential check of the duel-state layout: random 2 MB RAM images, every derived
value computed here with struct from the records' own description (addresses,
offsets, widths, bits), compared with `tessarn-duelo volcar`.

usage: duelo_diferencial.py TESSARN-DUELO WORKDIR [IMAGES] [SEED]
"""
import json
import os
import random
import struct
import subprocess
import sys

RAM = 2 * 1024 * 1024
SLOTS, SLOT_SIZE = 0x801A7AD8, 28
ENTRIES, ENTRY_SIZE = 0x801A7E20, 6
PLAYERS, PLAYER_SIZE = 0x800EA000, 32
SIDES, SIDE_SIZE = 0x800E9F10, 112
HAND_TABLE = 0x800907CC
GP = 0x8009AF08
SAVE = 0x801D0200
STATS, LEVELS, FRAMES = 0x801D4240, 0x801D5332, 0x801D9A00
ATTACKER, ATTACKED = 0x800E9EF0, 0x800E9EF4
CARDS = 722

# (name, address, gp offset, struct format)
GLOBALS = [
    ("pantalla_campo", 0x8009B162, 0x25A, "<H"), ("ganador", 0x8009B165, 0x25D, "<B"),
    ("bono_atacante", 0x8009B170, 0x268, "<h"), ("bono_defensor", 0x8009B172, 0x26A, "<h"),
    ("subestado", 0x8009B174, 0x26C, "<B"), ("banderas_atacante", 0x8009B178, 0x270, "<H"),
    ("banderas_defensor", 0x8009B17A, 0x272, "<H"), ("magia_en_curso", 0x8009B1D2, 0x2CA, "<H"),
    ("turno", 0x8009B1D5, 0x2CD, "<B"), ("paso_campo", 0x8009B20C, 0x304, "<H"),
    ("menu_eleccion", 0x8009B220, 0x318, "<H"), ("trampa_en_ataque", 0x8009B22A, 0x322, "<H"),
    ("regla", 0x8009B230, 0x328, "<B"), ("fase", 0x8009B23A, 0x332, "<H"),
    ("ficha", 0x8009B254, 0x34C, "<B"), ("modo", 0x8009B26C, 0x364, "<B"),
    ("origen_duelo", 0x8009B360, 0x458, "<B"), ("rival", 0x8009B361, 0x459, "<B"),
    ("terreno", 0x8009B364, 0x45C, "<B"),
]


def phys(addr):
    return addr & 0x1FFFFF  # RAM and its mirrors


def get(ram, addr, fmt):
    return struct.unpack_from(fmt, ram, phys(addr))[0]


def put(ram, addr, fmt, v):
    struct.pack_into(fmt, ram, phys(addr), v)


def make_image(rng, n):
    ram = bytearray(rng.randbytes(RAM))
    # Cases the description names, spread over the slots.
    cases = [
        ENTRIES - 6, ENTRIES + 3, ENTRIES + 480, ENTRIES + 486, 0x801A7FFF, 0x801A8000, 0,
        ENTRIES + 6 * rng.randrange(80), ENTRIES + 6 * rng.randrange(80), rng.getrandbits(32),
    ]
    for s in range(30):
        b = SLOTS + SLOT_SIZE * s
        pick = rng.randrange(8)
        if pick < 4:
            put(ram, b + 4, "<I", cases[(s + n) % len(cases)])
        if pick == 1:
            put(ram, b + 0, "<I", 0)            # bit 15 without an object
            put(ram, b + 0x16, "<H", get(ram, b + 0x16, "<H") | 0x8000)
        elif pick == 2:
            put(ram, b + 0x0C, "<H", 0)         # bit 15 without a card
            put(ram, b + 0x16, "<H", get(ram, b + 0x16, "<H") | 0x8000)
        elif pick == 3:
            obj = 0x80000000 + rng.randrange(0x200000 - 0x80)
            put(ram, b, "<I", obj)              # a valid object, any slot byte
            put(ram, obj + 0x6A, "<B", rng.choice([0, 14, 29, 30, 31, 200, 255]))
            put(ram, b + 0x0C, "<H", rng.randrange(1, CARDS + 1))
            put(ram, b + 0x16, "<H", get(ram, b + 0x16, "<H") | 0x8000)
        elif pick == 4:
            put(ram, b, "<I", rng.choice([0x7FFFFFFF, 0x80200000, 0x00010000, 0xA0001000, 0xFFFFFFFF]))
        if rng.randrange(2):
            put(ram, b + 0x12, "<h", rng.choice([-32768, -32000, -1, 0, 1, 32767]))
            put(ram, b + 0x14, "<h", rng.choice([-32768, -1, 0, 100, 32767]))
    for p in range(2):
        put(ram, PLAYERS + PLAYER_SIZE * p + 8, "<B", rng.choice([0, 5, 40, 41, 200, 255]))
    for i in range(10):
        put(ram, HAND_TABLE + i, "<B", rng.choice([0, 4, 127, 128, 132, 200, 255]))
    if n % 2:
        for c in range(1, CARDS + 1):  # a loaded frame table
            put(ram, FRAMES + c - 1, "<B", rng.randrange(7))
    ptr = rng.choice([0, 0x801FFFF0, 0x80100000 + rng.randrange(0x1000), 0x1F800000])
    put(ram, ATTACKER, "<I", ptr)
    return ram


def object_slot(ram, obj):
    if not 0x80000000 <= obj <= 0x801FFFFF:
        return -1
    s = get(ram, obj + 0x6A, "<B")
    return s if s < 30 else -1


def expected(ram):
    slots, named = [], set()
    for s in range(30):
        b = SLOTS + SLOT_SIZE * s
        obj, ent = get(ram, b, "<I"), get(ram, b + 4, "<I")
        card, atk, df = get(ram, b + 0xC, "<H"), get(ram, b + 0xE, "<H"), get(ram, b + 0x10, "<H")
        bono, bono2, flags = get(ram, b + 0x12, "<h"), get(ram, b + 0x14, "<h"), get(ram, b + 0x16, "<H")
        d = ent - ENTRIES
        index = d // 6 if 0x801A7E20 <= ent <= 0x801A7FFF and d < 480 and d % 6 == 0 else -1
        slots.append({
            "s": s, "objeto": obj, "entrada": ent, "carta": card, "atk": atk, "def": df, "bono": bono,
            "bono2": bono2, "banderas": flags, "lado": int(s >= 15),
            "ocupada": bool(flags & 0x8000) and obj != 0 and card != 0, "indiceEntrada": index,
            "clave": (card & 0xFFF) << 20 | (ent & 0xFFFFF), "atkEfectivo": atk + bono + bono2,
            "defEfectivo": df + bono + bono2, "casillaObjeto": object_slot(ram, obj),
        })
        named.add(card)
    deck = []
    for e in range(80):
        b = ENTRIES + ENTRY_SIZE * e
        card, index, mark, origin, changed = struct.unpack_from("<HBBBB", ram, phys(b))
        deck.append({"e": e, "carta": card, "indice": index, "marca": mark, "origen": origin, "cambiada": changed})
        named.add(card)
    players = []
    for p in range(2):
        b = PLAYERS + PLAYER_SIZE * p
        drawn = get(ram, b + 8, "<B")
        players.append({"lp": get(ram, b + 4, "<H"), "robadas": drawn,
                        "mano": list(ram[phys(b + 0xA):phys(b + 0xA) + 5]), "preparado": drawn <= 40})
    code = lambda v: v if v < 128 else (v & 127) + 15
    hand = [[code(get(ram, HAND_TABLE + 5 * p + i, "<B")) for i in range(5)] for p in range(2)]
    sides = [{"cursorMano": get(ram, SIDES + SIDE_SIZE * p + 0x0E, "<B"),
              "columnaF4": get(ram, SIDES + SIDE_SIZE * p + 0x2B, "<B"),
              "filaF4": get(ram, SIDES + SIDE_SIZE * p + 0x2C, "<B"),
              "columnaF5": get(ram, SIDES + SIDE_SIZE * p + 0x47, "<B"),
              "filaF5": get(ram, SIDES + SIDE_SIZE * p + 0x48, "<B"),
              "atacado": get(ram, SIDES + SIDE_SIZE * p + 0x63, "<B")} for p in range(2)]
    globs = {}
    for name, addr, off, fmt in GLOBALS:
        assert GP + off == addr, name
        globs[name] = get(ram, GP + off, fmt)
    stats = []
    for c in sorted(x for x in named if 1 <= x <= CARDS):
        w, la = get(ram, STATS + 4 * c, "<I"), get(ram, LEVELS + c, "<B")
        stats.append({"carta": c, "palabra": w, "atk": (w & 0x1FF) * 10, "def": ((w >> 9) & 0x1FF) * 10,
                      "tipo": (w >> 26) & 31, "guardian1": (w >> 22) & 15, "guardian2": (w >> 18) & 15,
                      "nivel": la & 15, "atributo": la >> 4})
    save = {
        "mazo": [get(ram, SAVE + 2 * i, "<H") for i in range(40)],
        "identidad": list(ram[phys(0x801D060C):phys(0x801D060C) + 12]),
        "estrellas": get(ram, 0x801D07E0, "<I"),
        "poseidas": [[c, get(ram, SAVE + 0x4F + c, "<B")] for c in range(1, CARDS + 1) if get(ram, SAVE + 0x4F + c, "<B")],
        "historia": [n for n in range(512) if get(ram, 0x801D0618 + (n >> 3), "<B") & (0x80 >> (n & 7))],
    }
    frames = [get(ram, FRAMES + c - 1, "<B") for c in range(1, CARDS + 1)]
    attacker, attacked = get(ram, ATTACKER, "<I"), get(ram, ATTACKED, "<I")
    return {
        "casillas": slots, "mazo": deck, "jugadores": players, "manoCasillas": hand, "lados": sides,
        "tablaMano": [get(ram, HAND_TABLE + i, "<B") for i in range(10)], "globales": globs,
        "estadisticas": stats, "partida": save, "marcos": frames, "marcosCargados": all(f <= 6 for f in frames),
        "ataque": {"atacante": attacker, "defensor": attacked, "casillaAtacante": object_slot(ram, attacker),
                   "casillaDefensor": object_slot(ram, attacked)},
    }


def compare(want, got, path, errors):
    if isinstance(want, dict):
        for k, v in want.items():
            if k not in got:
                errors.append(f"{path}.{k}: missing")
            else:
                compare(v, got[k], f"{path}.{k}", errors)
    elif isinstance(want, list):
        if len(want) != len(got):
            errors.append(f"{path}: {len(want)} items, tool gave {len(got)}")
        for i, (a, b) in enumerate(zip(want, got)):
            compare(a, b, f"{path}[{i}]", errors)
    elif want != got or type(want) is not type(got):
        errors.append(f"{path}: expected {want!r}, tool gave {got!r}")


def main():
    tool, work = sys.argv[1], sys.argv[2]
    images = int(sys.argv[3]) if len(sys.argv) > 3 else 12
    rng = random.Random(int(sys.argv[4]) if len(sys.argv) > 4 else 24)
    os.makedirs(work, exist_ok=True)
    failed = 0
    for n in range(images):
        ram = make_image(rng, n)
        path = os.path.join(work, f"ram{n}.bin")
        with open(path, "wb") as f:
            f.write(ram)
        r = subprocess.run([tool, "volcar", path], capture_output=True, text=True)
        if r.returncode != 0:
            print(f"image {n}: status {r.returncode}: {r.stderr.strip()}")
            failed += 1
            continue
        errors = []
        compare(expected(ram), json.loads(r.stdout), "", errors)
        if errors:
            failed += 1
            print(f"image {n}: {len(errors)} differences")
            for e in errors[:20]:
                print("  " + e)
        os.remove(path)
    print(f"{images - failed} of {images} images agree")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
