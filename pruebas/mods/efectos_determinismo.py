#!/usr/bin/env python3
"""Seeded random duel scripts (summons, moves, ends of turn, LP changes, attacks, pad
words, saves and loads, battles with the combat templates, searchers and their menus,
every other seed as a lockstep online duel, one in four against the online rival's double
with the other PC's choice lines) played by `tessarn-duelo correr` in two
processes, the Oracle's templates attached from a catalogue written for the seed (one
value of each key): the same seed must give the same output, hashes of the whole machine
included; after every dump LP, bonuses and effective ATK stay within their limits and
an occupied zone holds only the `banderas` bits the game and the engine write.

  efectos_determinismo.py TESSARN_DUELO WORK_FOLDER FIRST_SEED COUNT"""
import json
import os
import random
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tarjeta_oraculo  # noqa: E402

herramienta, carpeta, primera, cuantas = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
os.makedirs(carpeta, exist_ok=True)

PLANTILLAS = ["destroy-on-summon=0", "destroy-on-summon=1500", "destroy-def-on-summon=1200", "time-bomb=1",
              "regen-per-turn=300", "poison-per-turn=400", "grow-per-turn=500:4000", "wither-enemies=300",
              "absorb-half-lp", "awakening=4000", "multi-attack=3", "swap-guardian-stars", "lucky-draw",
              "buff-allies-by-type=700", "debuff-enemies=900", "immune-to-destruction", "lp-on-summon=500:1",
              "lp-on-summon=31000:2", "watcher=20000", "guardian", "intimidate", "piercing", "lifesteal",
              "last-breath=700", "vengeance", "rage=300"]
CARTAS = [100, 200, 201, 202, 300]
ESTADISTICAS = {100: 2000, 200: 1000, 201: 1500, 202: 3000, 300: 5000}

mod = {"version": 1, "efectos": {"cartas": [
    {"carta": 200, "efectos": [{"plantilla": "watcher", "cantidad": 25000}]},
    {"carta": 201, "efectos": [{"plantilla": "awakening", "lpUmbral": 5000}, {"plantilla": "rage"}]},
    {"carta": 202, "efectos": [{"plantilla": "lucky-draw"}]},
    {"carta": 300, "efectos": [{"plantilla": "search-on-death", "atkMaximo": 2500}]}]}}
duelo = {"cartas": [{"carta": c, "atk": a, "def": 1000, "tipo": c % 7} for c, a in ESTADISTICAS.items()]}
ruta_mod, ruta_duelo = os.path.join(carpeta, "mod.json"), os.path.join(carpeta, "duelo.json")
json.dump(mod, open(ruta_mod, "w"))
json.dump(duelo, open(ruta_duelo, "w"))

ZONAS = list(range(5, 10)) + list(range(20, 25))


def catalogo(semilla):
    """oraculo.json with one of the listed values of each key."""
    r = random.Random(semilla * 7919)
    variantes = {}
    for p in PLANTILLAS:
        variantes.setdefault(p.split("=")[0], []).append(p)
    efectos = []
    for i, (clave, v) in enumerate(sorted(variantes.items())):
        p = r.choice(v)
        params = {}
        if "=" in p:
            valor, _, tope = p.split("=")[1].partition(":")
            tope = int(tope or 0)
            params = {"amount": int(valor), "cap": tope & ~3}
            if tope & 1:
                params["who"] = "rival"
            if tope & 2:
                params["direction"] = "gain"
        efectos.append({"id": i + 1, "plantilla": clave, "params": params})
    return json.dumps({"imagenes": {"fondo": "oraculo/fondo.png", "pedestal": "oraculo/pedestal.png"},
                       "efectos": efectos,
                       "orbes": [{"orbe": "oraculo/orbe-0.png", "efectos": [e["id"] for e in efectos]}]})


CLAVES = sorted({p.split("=")[0] for p in PLANTILLAS})


def guion(semilla, estado):
    r = random.Random(semilla)
    l = ["cuadros 3"]
    for s in ZONAS:
        if r.random() < 0.7:
            l.append("oraculo %d %s" % (s, " ".join(r.sample(CLAVES, r.randint(1, 3)))))
    for _ in range(r.randint(20, 40)):
        k = r.random()
        if k < 0.3:
            s = r.choice(ZONAS)
            c = r.choice(CARTAS)
            e = (40 if s >= 15 else 0) + r.randint(5, 39)
            l.append("entrada %d carta=%d" % (e, c))
            l.append("casilla %d objeto=0x%08X entrada=0x%08X carta=%d atk=%d def=1000 bono=0 banderas=0x8400" % (
                s, 0x80120000 + 0x80 * s, 0x801A7E20 + 6 * e, c, ESTADISTICAS[c]))
        elif k < 0.4:
            l.append("casilla %d objeto=0 carta=0 banderas=0" % r.choice(ZONAS))
        elif k < 0.5:
            l.append("global turno %d" % r.randint(0, 1))
        elif k < 0.6:
            l.append("jugador %d lp=%d" % (r.randint(0, 1), r.choice([1, 500, 4000, 8000, 32000, 65535])))
        elif k < 0.65:
            l.append("atacar %d %d" % (r.choice(ZONAS), r.choice(ZONAS + [-1])))
            l.append("cuadros %d" % r.randint(1, 12))
            if r.random() < 0.3:
                l.append("global trampa_en_ataque 1")
            if r.random() < 0.6:  # the game removes a loser
                l.append("casilla %d banderas=0" % r.choice(ZONAS))
            l.append("cuadros %d" % r.randint(1, 3))
            l.append("global trampa_en_ataque 0")
            l.append("global fase %d" % r.choice([4, 5]))
        elif k < 0.75:
            l.append("global fase %d" % r.choice([4, 5, 5, 4, 2]))
        elif k < 0.85:
            l.append("mando %d %d" % (r.randint(0, 1), r.choice([0, 0x20, 0x80, 0x4000, 0xFFFF])))
        elif k < 0.92:  # the other PC's choice lines (the online rival's seeds)
            extra = " %d %d" % (r.randint(-1, 5), r.randint(-1, 7)) if r.random() < 0.5 else ""
            l.append("llega %d B %d %d %d%s" % (r.choice([1, 1, 1, 0]), r.choice([0, 0, 0, 1, 2, 3]), r.randint(-1, 45),
                                                 r.choice(CARTAS + [0]), extra))
        elif k < 0.95:
            l.append("guardar %s" % estado)
            l.append("cuadros %d" % r.randint(1, 30))
            l.append("cargar %s" % estado)
        l.append("cuadros %d" % r.randint(1, 60))
        l.append("volcar")
    return "\n".join(l) + "\n"


def correr(ruta, n, semilla):
    linea = ["--en-linea", "lockstep"] if semilla % 2 == 0 else ["--en-linea", "rival"] if semilla % 4 == 3 else []
    usuario = os.path.join(carpeta, "usuario-%d" % semilla)
    tarjeta_oraculo.escribir_pack(usuario, catalogo(semilla), orbes=1)
    p = subprocess.run([herramienta, "correr", "--mod", ruta_mod, "--duelo", ruta_duelo, "--guion", ruta,
                        "--huella-cada", "7", "--mods", os.path.join(usuario, "mods")] + linea,
                       capture_output=True, text=True,
                       env=dict(os.environ, TESSARN_TRAZA_EFECTOS="1", TESSARN_ESTADO_N=str(n)))
    if p.returncode:
        sys.exit("correr: estado %d\n%s" % (p.returncode, p.stderr[-2000:]))
    return p.stdout


fallos = 0
for semilla in range(primera, primera + cuantas):
    ruta = os.path.join(carpeta, "guion-%d.txt" % semilla)
    estado = os.path.join(carpeta, "estado-%d.bin" % semilla)
    open(ruta, "w").write(guion(semilla, estado))
    a, b = correr(ruta, 1, semilla), correr(ruta, 2, semilla)
    if a != b:
        print("semilla %d: las dos corridas difieren" % semilla)
        fallos += 1
        continue
    for linea in a.splitlines():
        if not linea.startswith("{"):
            continue
        d = json.loads(linea)
        for p in d["jugadores"]:
            if not 0 <= p["lp"] <= 32000 and p["lp"] != 65535:
                print("semilla %d: LP %d" % (semilla, p["lp"]))
                fallos += 1
        for c in d["casillas"]:
            if not -32000 <= c["bono"] <= 32000 or (c["ocupada"] and c["atkEfectivo"] > 32000):
                print("semilla %d: casilla %d bono %d ATK %d" % (semilla, c["s"], c["bono"], c["atkEfectivo"]))
                fallos += 1
            # Placed 0x8400; put back with 0x0A00, 0x0400 and 0x4000; searched with 0x1000,
            # 0x0800 and 0x0200; swapped stars 0x0200: nothing below bit 9.
            if c["ocupada"] and c["s"] in ZONAS and c["banderas"] & 0x01FF:
                print("semilla %d: casilla %d banderas %04X" % (semilla, c["s"], c["banderas"]))
                fallos += 1
sys.exit(1 if fallos else 0)
