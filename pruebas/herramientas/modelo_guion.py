#!/usr/bin/env python3
"""Independent model of a script's waiting commands: writes a random script and the
override word the first pad must hold after every frame.

    modelo_guion.py SEED SCRIPT EXPECTED

EXPECTED gets one line per frame from 1: the override word in hex, or "-" before
the first pad update; the last line is "fin N" with the frame the script ends in.
RAM is all zeros, so `hasta 4 A 0` holds at once and `hasta_no 4 A 0` never does."""
import random
import sys

LIMITE = 100000
BOTONES = {"SELECT": 1, "START": 8, "ARR": 0x10, "DERECHA": 0x20, "ABA": 0x40, "IZQ": 0x80,
           "L2": 0x100, "R2": 0x200, "L1": 0x400, "R1": 0x800, "TRIANGULO": 0x1000,
           "CIRCULO": 0x2000, "X": 0x4000, "CUADRADO": 0x8000, "L3": 2, "R3": 4}


def lista(r):
    nombres = r.sample(sorted(BOTONES), r.randint(1, 3))
    return "+".join(nombres), sum(BOTONES[n] for n in set(nombres))


def generar(r):
    lineas, ordenes = [], []
    for _ in range(r.randint(0, 25)):
        tipo = r.choice(["esperar", "pulsar", "pulsar3", "mantener", "sostener", "hasta", "hasta_no",
                         "log", "logs"])
        pequeno = lambda: r.choice([0, 0, 1, 1, 2, 3, 5])
        rep = r.choice([1, 1, 1, 1, 0, 2, 3])
        if tipo == "esperar":
            n = pequeno()
            texto, orden = f"esperar {n}", ("esperar", n)
        elif tipo == "pulsar":
            t, b = lista(r)
            h, s = pequeno(), pequeno()
            texto, orden = f"pulsar {t} {h} {s}", ("pulsar", b, h, s)
        elif tipo == "pulsar3":
            t, b = lista(r)
            texto, orden = f"pulsar {t}", ("pulsar", b, 3, 3)
        elif tipo == "mantener":
            t, b = lista(r)
            n = pequeno()
            texto, orden = f"mantener {t} {n}", ("mantener", b, n)
        elif tipo == "sostener":
            t, b = lista(r)
            n = r.choice([0, 1, 2, 4, 9])
            texto, orden = f"sostener {t} {n}", ("sostener", b, n)
        elif tipo == "hasta":
            texto, orden = f"hasta 4 0x80100000 0 {pequeno()}", ("instante",)
        elif tipo == "hasta_no":
            n = pequeno()
            texto, orden = f"hasta_no h 0x80100000 0 {n}", ("hasta_no", n)
        elif tipo == "log":
            texto, orden = "log hola", ("instante",)
        else:
            rep = r.choice([99999, 100000, 100001, 150000])
            texto, orden = "log muchos", ("instante",)
        lineas.append(texto if rep == 1 and r.random() < 0.5 else f"x{rep} {texto}")
        ordenes += [orden] * rep
    return lineas, ordenes


def simular(ordenes):
    salida = {}  # frame -> override word after it
    t, n = 1, 0  # current frame, loop iterations used in it
    sost_b, sost_fin = 0, 0  # held buttons, first frame no longer held
    valor = None

    def pad(propios, f):
        return propios | (sost_b if f < sost_fin else 0)

    def marcar(f, v):
        nonlocal valor
        valor = v
        salida[f] = v

    def instante():
        nonlocal t, n
        n += 1
        if n == LIMITE:
            t, n = t + 1, 0

    def esperar_cuadros(propios, cuantos):
        # frames t .. t+cuantos-1 updated; the next command starts in the following frame
        nonlocal t, n
        for f in range(t, t + cuantos):
            marcar(f, pad(propios, f))
        t, n = t + cuantos, 0

    for o in ordenes:
        if o[0] == "instante":
            instante()
        elif o[0] == "esperar":
            if o[1] == 0:
                instante()
            else:
                esperar_cuadros(0, o[1])
        elif o[0] == "pulsar":
            _, b, h, s = o
            if h:
                esperar_cuadros(b, h)
            if s:
                esperar_cuadros(0, s)
            else:
                instante()  # the frame after the presses: phase change, then on
        elif o[0] == "mantener":
            if o[2]:
                esperar_cuadros(o[1], o[2])
            else:
                instante()
        elif o[0] == "sostener":
            sost_b, sost_fin = o[1], t + o[2]
            instante()
        elif o[0] == "hasta_no":
            if o[1]:
                esperar_cuadros(0, o[1])
            instante()
    fin = t
    marcar(fin, sost_b if fin < sost_fin else 0)
    return salida, fin


def main():
    semilla, guion, esperado = int(sys.argv[1]), sys.argv[2], sys.argv[3]
    r = random.Random(semilla)
    lineas, ordenes = generar(r)
    with open(guion, "w") as f:
        f.write("# aleatorio %d\n" % semilla)
        f.write("\n".join(lineas) + "\n")
    salida, fin = simular(ordenes)
    with open(esperado, "w") as f:
        valor = None
        for c in range(1, fin + 3):
            if c in salida:
                valor = salida[c]
            f.write("-\n" if valor is None else "%04X\n" % valor)
        f.write("fin %d\n" % fin)


main()
