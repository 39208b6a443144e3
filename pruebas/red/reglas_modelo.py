#!/usr/bin/python3
"""Models of the online deck rules, written from the rules (not from the engine):

  semilla SALA CONTADOR          the duel seed: FNV-1a 32 of the room code (0 read as 1),
                                 XOR counter * 0x9E3779B9 (32-bit), as %08X
  maquina ESTADO CUADRO LIMITES PESOS MAZO
                                 the computer-deck fix: LIMITES "card:limit,..." over a
                                 default of 3, PESOS "card:weight,..." (cards 1..720, 0
                                 otherwise), MAZO 40 comma-separated ids; prints the deck
                                 after the fix, the count changed and the generator state
  espectador ...                 see liberar() below
"""
import sys

M32 = 0xFFFFFFFF


def fnv1a(texto):
    h = 0x811C9DC5
    for b in texto.encode():
        h = ((h ^ b) * 0x01000193) & M32
    return h


def semilla(sala, contador):
    v = fnv1a(sala) or 1
    return ((contador * 0x9E3779B9) & M32) ^ v


def pares(texto):
    r = {}
    for p in filter(None, texto.split(",")):
        a, b = p.split(":")
        r[int(a)] = int(b)
    return r


def maquina(estado, cuadro, limites, pesos, mazo):
    limite = lambda c: limites.get(c, 3)
    copias = {}
    for c in mazo:
        if 1 <= c <= 722:
            copias[c] = copias.get(c, 0) + 1
        estado = (estado * 31 + c) & M32
    estado ^= cuadro & M32
    cambiadas = 0
    for i, c in enumerate(mazo):
        if not (1 <= c <= 722) or copias[c] <= limite(c):
            continue
        bajo = [k for k in range(1, 721) if copias.get(k, 0) < limite(k)]
        total = sum(pesos.get(k, 0) for k in bajo)
        nueva = 0
        if total:
            estado = (estado * 1103515245 + 12345) & M32
            r, suma = (estado >> 8) % total, 0
            for k in bajo:
                suma += pesos.get(k, 0)
                if suma > r:
                    nueva = k
                    break
        else:
            nueva = next((d for d in mazo if 1 <= d <= 722 and copias.get(d, 0) < limite(d)), 0)
        if not nueva:
            continue
        mazo[i] = nueva
        copias[c] -= 1
        copias[nueva] = copias.get(nueva, 0) + 1
        cambiadas += 1
    return mazo, cambiadas, estado


def liberar(eventos, configurado, servidor):
    """The release rule: eventos is a list of (time_us, counts1, counts2); prints, after
    each event, the released limit (frames playable) at that time."""
    local = max(configurado - servidor, 0) * 1000000
    anillo, visto, liberado, salida = [], 0, 0, []
    for t, a, b in eventos:
        d = min(a, b)
        if d > visto:
            visto = d
            anillo.append((d, t))
        while anillo and anillo[0][1] + local <= t:
            liberado = anillo.pop(0)[0]
        salida.append(liberado)
    return salida


if __name__ == "__main__":
    orden = sys.argv[1]
    if orden == "semilla":
        print("%08X" % semilla(sys.argv[2], int(sys.argv[3])))
    elif orden == "maquina":
        mazo = [int(x) for x in sys.argv[6].split(",")]
        m, n, e = maquina(int(sys.argv[2]), int(sys.argv[3]), pares(sys.argv[4]), pares(sys.argv[5]), mazo)
        print(",".join(str(x) for x in m))
        print(n)
        print(e)
    elif orden == "espectador":
        configurado, servidor = int(sys.argv[2]), int(sys.argv[3])
        eventos = [tuple(int(x) for x in p.split(":")) for p in sys.argv[4].split(",")]
        print(",".join(str(x) for x in liberar(eventos, configurado, servidor)))
