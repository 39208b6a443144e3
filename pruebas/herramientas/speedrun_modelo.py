"""Oracles of the speedrun tests, written from the file layouts, apart from the engine.

  disco CARPETA EXE [--sin NOMBRE]  the test disc (genisoimage): the boot executable
      under its fixed name, DATA/WA_MRG.MRG with 38 portraits at sector 7850 and
      DATA/SU.MRG; prints the FNV-1a 64 of the three files (0 when one is left out)
      and writes CARPETA/miniaturas.rgba, the 38 thumbnails as the rules convert them.
  retratos SALIDA.bin SALIDA.rgba   only the 96256 portrait bytes and their thumbnails.
  tfr ARCHIVO                       the recording as JSON (struct, little-endian).
  editar ARCHIVO SALIDA CAMBIO      a tampered copy (see editar).
  panel ESTADOS.json                the panel blocks of a list of run states, one line each.
"""
import json
import os
import struct
import subprocess
import sys

FNV_BASE, FNV_PRIMO, M64 = 0xCBF29CE484222325, 0x100000001B3, (1 << 64) - 1
MRG_BYTES, SECTOR_RETRATOS, RETRATO = 16171648, 7850, 2432


def fnv(h, datos):
    """FNV-1a 64; a run of zero bytes only multiplies, so it goes in one power."""
    i, n = 0, len(datos)
    while i < n:
        if datos[i] == 0:
            j = i
            while j < n and datos[j] == 0:
                j += 1
            h = h * pow(FNV_PRIMO, j - i, 1 << 64) & M64
            i = j
        else:
            h = ((h ^ datos[i]) * FNV_PRIMO) & M64
            i += 1
    return h


def retratos():
    """96256 bytes: 38 portraits at 2432 * (i + 1), indices then 64 15-bit colours."""
    b = bytearray(47 * 2048)
    for r in range(38):
        o = RETRATO * (r + 1)
        for y in range(48):
            for x in range(48):
                # Indices 64 and up appear too: they take colour 0.
                b[o + 48 * y + x] = (x * 3 + y * 5 + r * 7) % 72
        for c in range(64):
            color = 0 if c == 0 else ((c * 3 + r) & 31) | (((c * 5 + r * 2) & 31) << 5) | (((c + r * 3) & 31) << 10)
            if c % 9 == 4:
                color |= 0x8000  # bit 15 is ignored
            struct.pack_into("<H", b, o + 2304 + 2 * c, color)
    return bytes(b)


def miniaturas(datos):
    salida = bytearray()
    for r in range(38):
        o = RETRATO * (r + 1)
        colores = struct.unpack_from("<64H", datos, o + 2304)
        for i in range(48 * 48):
            k = datos[o + i]
            c = colores[k if k < 64 else 0]
            if c == 0:
                salida += b"\0\0\0\0"
            else:
                salida += bytes([(c & 31) * 255 // 31, ((c >> 5) & 31) * 255 // 31, ((c >> 10) & 31) * 255 // 31, 255])
    return bytes(salida)


def disco(carpeta, exe, sin=None):
    raiz = os.path.join(carpeta, "raiz")
    os.makedirs(os.path.join(raiz, "DATA"), exist_ok=True)
    arranque = open(exe, "rb").read()
    mrg = bytearray(MRG_BYTES)
    mrg[0:8] = b"WA_MRG\x01\x02"
    r = retratos()
    mrg[SECTOR_RETRATOS * 2048:SECTOR_RETRATOS * 2048 + len(r)] = r[:MRG_BYTES - SECTOR_RETRATOS * 2048]
    mrg[16000000:16000003] = b"fin"
    su = bytes((k * 37 + 11) & 255 for k in range(70001))  # not a whole sector at its end
    archivos = [("XDRP_305.72", arranque), ("DATA/WA_MRG.MRG", bytes(mrg)), ("DATA/SU.MRG", su)]
    h = FNV_BASE
    for nombre, datos in archivos:
        if nombre == sin:
            h = 0
            continue
        open(os.path.join(raiz, nombre), "wb").write(datos)
        if h:
            h = fnv(h, datos)
    iso = os.path.join(carpeta, "disco.iso")
    subprocess.run(["/usr/bin/genisoimage", "-quiet", "-o", iso, raiz], check=True)
    open(os.path.join(carpeta, "miniaturas.rgba"), "wb").write(miniaturas(r))
    print("%016x" % h)


def tfr(ruta):
    d = open(ruta, "rb").read()
    magia = d[:4].decode("latin-1")
    n, inicio, fin, ms, valido = struct.unpack_from("<5I", d, 4)
    regs = [list(struct.unpack_from("<IHH", d, 24 + 8 * i)) for i in range(n)]
    print(json.dumps({"magia": magia, "n": n, "inicio": inicio, "fin": fin, "ms": ms, "valido": valido,
                      "largo": len(d), "registros": regs}))


def editar(ruta, salida, cambio):
    d = bytearray(open(ruta, "rb").read())
    n, inicio, fin, ms, valido = struct.unpack_from("<5I", d, 4)
    def reg(i):
        return 24 + 8 * i
    if cambio == "botones":  # a press in the last duel flipped
        i = n - 4
        struct.pack_into("<H", d, reg(i) + 4, struct.unpack_from("<H", d, reg(i) + 4)[0] ^ 0xFFFF)
    elif cambio == "fin+1":
        struct.pack_into("<I", d, 12, fin + 1)
        struct.pack_into("<I", d, reg(n - 1), fin + 1)
    elif cambio == "fin-1":
        struct.pack_into("<I", d, 12, fin - 1)
        struct.pack_into("<I", d, reg(n - 1), fin - 1)
    elif cambio == "inicio":
        struct.pack_into("<I", d, 8, inicio + 1)
    elif cambio == "tiempo":  # valid, and 3% faster than its frames
        struct.pack_into("<II", d, 16, int((fin - inicio) * 16.683 * 0.97), 1)
    elif cambio == "valido":  # valid with a time no run has
        struct.pack_into("<II", d, 16, 1, 1)
    elif cambio == "bandera":
        struct.pack_into("<I", d, 20, 2)
    elif cambio == "orden":  # the third record moved behind the fourth
        a, b = d[reg(2):reg(3)], d[reg(3):reg(4)]
        d[reg(2):reg(4)] = b + a
    elif cambio == "reservado":
        struct.pack_into("<H", d, reg(n // 2) + 6, 1)
    elif cambio == "cola":  # the last three records removed
        d = d[:reg(n - 3)]
        struct.pack_into("<I", d, 4, n - 3)
    elif cambio == "magia":
        d[0:4] = b"TFR2"
    elif cambio == "cuenta":
        struct.pack_into("<I", d, 4, 50000001)
    elif cambio == "corto":
        d = d[:-1]
    else:
        sys.exit("cambio desconocido " + cambio)
    open(salida, "wb").write(bytes(d))


def tiempo_texto(seg):
    return "%u:%02u:%02u" % (seg // 3600, seg // 60 % 60, seg % 60) if seg >= 3600 else "%u:%02u" % (seg // 60, seg % 60)


def panel(e):
    """The panel block of one state, from the rules of the bar."""
    nombres = e["nombres"]
    esperando = e["etapa"] == 1 or (e["etapa"] == 2 and e["en_menu"])
    splits = [] if esperando else e["splits"]
    mejor = e["mejor"]
    terminada = e["etapa"] == 3
    ms = e["ms"]
    h = {"modo": (2 if e["valido"] else 3) if terminada else 0 if esperando else 1, "ms": ms, "cantidad": 38}
    nombres_splits = [n for n, _ in splits]
    marcas, L = [], -1
    for i in range(38):
        mini = i
        if 20 <= i <= 29 and not esperando and e["orden_magos"][i - 20] != 0xFFFF:
            mini = e["orden_magos"][i - 20]
        alcanzada = 1 if nombres[i] in nombres_splits else 0
        if alcanzada:
            L = i
        marcas.append([i / 37, mini, alcanzada])
    h["marcas"] = marcas
    def en_mejor(nombre):
        for n, t in mejor:
            if n == nombre:
                return t
        return None
    f = 0.0
    if L + 1 < 38:
        t = ms - (splits[-1][1] if splits else 0)
        a = 0 if L < 0 else en_mejor(nombres[L])
        b = en_mejor(nombres[L + 1])
        f = t / (b - a) if a is not None and b is not None and b > a else t / 300000
        f = min(max(f, 0.0), 0.95)
    pl = L / 37 if L >= 0 else 0.0
    h["progreso"] = pl if terminada else pl + f / 37
    h["marca"] = -1.0
    if not esperando and mejor:
        p = q = 0.0
        h["marca"] = None
        for n, T in mejor:
            if n not in nombres[:38] or T <= q:
                continue
            P = nombres.index(n) / 37
            if ms < T:
                h["marca"] = p + (P - p) * (ms - q) / (T - q)
                break
            p, q = P, T
        if h["marca"] is None:
            h["marca"] = p
    texto, color = "", 0
    if not splits:
        if esperando:
            texto = "Starts at NEW GAME" if e["ingles"] else "Empieza con NEW GAME"
    else:
        n, t = splits[-1]
        b = en_mejor(n)
        if b is not None:
            lento = t > b
            texto = "%s %s%s" % (n, "+" if lento else "-", tiempo_texto(abs(t - b) // 1000))
            color = 2 if lento else 1
        else:
            texto = n
    if e["promo"]:
        periodo = e["reloj_us"] // 4000000
        if terminada or (periodo % 2 == 1 if esperando else periodo % 3 == 2):
            texto, color = e["promo"], 3
    h["etiqueta"], h["color"] = texto, color
    return h


if __name__ == "__main__":
    a = sys.argv[1:]
    if a[0] == "disco":
        disco(a[1], a[2], a[4] if len(a) > 4 and a[3] == "--sin" else None)
    elif a[0] == "retratos":
        r = retratos()
        open(a[1], "wb").write(r)
        open(a[2], "wb").write(miniaturas(r))
    elif a[0] == "tfr":
        tfr(a[1])
    elif a[0] == "panel":  # a JSON list of states in, a JSON list of blocks out
        for e in json.load(open(a[1])):
            h = panel(e)
            marcas = " ".join("%.4f:%d:%d" % tuple(m) for m in h["marcas"])
            print("%d %d %d %.4f %.4f %d [%s] %s" % (h["modo"], h["ms"], h["cantidad"], h["progreso"], h["marca"],
                                                  h["color"], h["etiqueta"], marcas))
    elif a[0] == "editar":
        editar(a[1], a[2], a[3])
