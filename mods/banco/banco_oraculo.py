#!/usr/bin/env python3
"""Per-frame cost of the card-effect engine with the Oracle's registry (not a test):
an owned table of 500 placed records on the card in port 0, ten occupied monster
zones (five copies of the player's deck carrying three effects each, found at the end
of the table, and five of the machine's), timed by `tessarn-duelo correr ... medir`.

    banco_oraculo.py TESSARN_DUELO WORK_FOLDER [FRAMES]"""
import json
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "pruebas", "mods"))
import tarjeta_oraculo  # noqa: E402

herramienta, carpeta = sys.argv[1], sys.argv[2]
cuadros = int(sys.argv[3]) if len(sys.argv) > 3 else 20000
os.makedirs(carpeta, exist_ok=True)

CLAVES = ["guardian", "rage", "lifesteal", "piercing", "intimidate", "watcher", "regen-per-turn", "poison-per-turn",
          "grow-per-turn", "wither-enemies", "vengeance", "last-breath"]
efectos = [{"id": i + 1, "plantilla": c, "params": {"amount": 100 * (i + 1)}} for i, c in enumerate(CLAVES)]
catalogo = {"imagenes": {"fondo": "oraculo/fondo.png", "pedestal": "oraculo/pedestal.png"}, "efectos": efectos,
            "orbes": [{"orbe": "oraculo/orbe-%d.png" % k, "efectos": [e["id"] for e in efectos]} for k in range(4)]}
usuario = os.path.join(carpeta, "usuario")
tarjeta_oraculo.escribir_pack(usuario, json.dumps(catalogo))

# Deck: cards 101..140; the zones hold positions 10..14 (copies 1).
mazo = [101 + i for i in range(40)]
registros = []
for i in range(500 - 15):  # other cards' copies, none of them on the field
    registros.append("%d:%d:1:%d:%d:%d" % (1 + i % 12, i % 4, 200 + i % 300, 1 + i // 300, i % 3))
for z in range(5):
    for r in range(3):
        registros.append("%d:%d:1:%d:1:%d" % (1 + (3 * z + r) % 12, r, mazo[10 + z], 2 - r))
ruta_tarjeta = os.path.join(carpeta, "tarjeta.mcd")
identidad = "0102030405060708090A0B0C"
subprocess.run([sys.executable, os.path.join(os.path.dirname(tarjeta_oraculo.__file__), "tarjeta_oraculo.py"), "crear",
                ruta_tarjeta, "3", "3:BAXDRP-30572BANCO:" + identidad, "--mazo", ",".join(map(str, mazo)),
                "--registros", ",".join(registros)], check=True)


def casilla(s, e, carta):
    return {"s": s, "objeto": 0x80120000 + 0x80 * s, "entrada": 0x801A7E20 + 6 * e, "carta": carta, "atk": 1500,
            "def": 1000, "banderas": 0x8400}


zonas = [casilla(5 + z, 10 + z, mazo[10 + z]) for z in range(5)] + [casilla(20 + z, 50 + z, 300 + z) for z in range(5)]
duelo = {"partida": {"mazo": mazo, "identidad": list(range(1, 13))},
         "cartas": [{"carta": c, "atk": 1500, "def": 1000, "tipo": 1} for c in mazo + [300 + z for z in range(5)]],
         "mazo": [{"e": 10 + z, "carta": mazo[10 + z]} for z in range(5)] + [{"e": 50 + z, "carta": 300 + z} for z in range(5)],
         "casillas": zonas,
         "objetos": [{"s": c["s"], "casilla": c["s"], "entrada": (c["entrada"] - 0x801A7E20) // 6} for c in zonas]}
ruta_duelo, ruta_mod, ruta_guion = (os.path.join(carpeta, n) for n in ("duelo.json", "mod.json", "guion.txt"))
json.dump(duelo, open(ruta_duelo, "w"))
json.dump({"version": 1, "efectos": {"cartas": [{"carta": 300, "efectos": [{"plantilla": "watcher"}]}]}}, open(ruta_mod, "w"))
open(ruta_guion, "w").write("nombre BAXDRP-30572BANCO\ncuadros 3\nmedir %d\n" % cuadros)
p = subprocess.run([herramienta, "correr", "--mod", ruta_mod, "--duelo", ruta_duelo, "--guion", ruta_guion,
                    "--mods", os.path.join(usuario, "mods"), "--tarjeta0", ruta_tarjeta], capture_output=True, text=True)
if p.returncode:
    sys.exit(p.stderr[-2000:])
salida = json.loads(p.stdout.strip().splitlines()[-1])
con = [s for s, l in enumerate(salida["oraculo"]["casillas"]) if len(l) == 3]
print("tabla %d registros, zonas con 3 efectos del Oráculo: %s" % (len(salida["oraculo"]["propios"]), con))
for linea in p.stderr.splitlines():
    if "medir:" in linea or "Oráculo" in linea:
        print(linea)
