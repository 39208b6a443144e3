#!/usr/bin/python3
"""Fixtures of the 3D card model tests, written with the standard library alone.

  modelos_fixtures.py paquetes DIR SLOT0 SLOT1 SLOT2   models packs made with zlib from
      three slot files, and what Python's zlib.decompress gives for the good records
  modelos_fixtures.py json DIR                   imported JSON models (json, base64, struct)
  modelos_fixtures.py base64 DIR SEMILLA         random bytes and their base64 text, plain
      and with a line break every 76 characters
"""
import base64
import json
import os
import random
import struct
import sys
import zlib

RANURA = 0x8a000


def paquete(ruta, registros, magia=b"QVHM", version=1, tamano=RANURA, cantidad=None, entradas=None):
    """registros: list of bytes or None; entradas overrides index entries (offset, length)."""
    n = len(registros) if cantidad is None else cantidad
    cabeza = magia + struct.pack("<III", version, n, tamano)
    cuerpo = b""
    indice = []
    base = 16 + 8 * len(registros)
    for r in registros:
        if r is None:
            indice.append((0, 0))
            continue
        indice.append((base + len(cuerpo), len(r)))
        cuerpo += r
    if entradas:
        for i, e in entradas.items():
            indice[i] = e
    with open(ruta, "wb") as f:
        f.write(cabeza + b"".join(struct.pack("<II", *e) for e in indice) + cuerpo)


def paquetes(carpeta, s0, s1, s2):
    a = open(s0, "rb").read()
    b = open(s1, "rb").read()
    zc = zlib.compress(open(s2, "rb").read(), 6)
    za, zb = zlib.compress(a, 9), zlib.compress(b, 6)
    corto = zlib.compress(a[:-1], 9)
    # good: records 0, 1 and 2 good, 3 with largo 2 at a valid offset, 4 one byte
    # short, 5 a slot whose decode counts a bad vertex index
    paquete(os.path.join(carpeta, "bueno.pak"), [za, zb, zb, za, corto, zc],
            entradas={3: (16 + 8 * 6, 2)})
    open(os.path.join(carpeta, "esperado0.bin"), "wb").write(zlib.decompress(za))
    open(os.path.join(carpeta, "esperado1.bin"), "wb").write(zlib.decompress(zb))
    open(os.path.join(carpeta, "esperado2.bin"), "wb").write(zlib.decompress(zb))
    paquete(os.path.join(carpeta, "magia.pak"), [za], magia=b"QVHN")
    paquete(os.path.join(carpeta, "version.pak"), [za], version=2)
    paquete(os.path.join(carpeta, "tamano.pak"), [za], tamano=RANURA - 1)
    # offsets and lengths past the file, and a 4 GiB length
    largo = 16 + 8 * 3 + len(za)
    paquete(os.path.join(carpeta, "fuera.pak"), [za, None, None],
            entradas={1: (largo - 10, 11), 2: (16 + 8 * 3, 0xFFFFFFF0)})
    # more entries claimed than the file holds
    paquete(os.path.join(carpeta, "cantidad.pak"), [za], cantidad=1000)


def b64(datos):
    return base64.b64encode(datos).decode()


def f32(valores):
    return b64(struct.pack("<%df" % len(valores), *valores))


def u32(valores):
    return b64(struct.pack("<%dI" % len(valores), *valores))


def u16(valores):
    return b64(struct.pack("<%dH" % len(valores), *valores))


def escribir(carpeta, nombre, objeto):
    with open(os.path.join(carpeta, nombre), "w") as f:
        json.dump(objeto, f)


def cubo(lado=20.0):
    """A cube centred on the origin, 6 faces of 2 triangles, each face its own colour
    (palette index f + 1 in a 6 x 1 texture; uv at the face's texel)."""
    h = lado / 2
    v = [(x, y, z) for x in (-h, h) for y in (-h, h) for z in (-h, h)]
    caras = [(0, 1, 3, 2), (4, 6, 7, 5), (0, 4, 5, 1), (2, 3, 7, 6), (0, 2, 6, 4), (1, 5, 7, 3)]
    pos, uv, idx = [], [], []
    for f, (a, b, c, d) in enumerate(caras):
        base = len(pos) // 3
        for k in (a, b, c, d):
            pos += v[k]
            uv += [f, 0]
        idx += [base, base + 1, base + 2, base, base + 2, base + 3]
    colores = [0x001F, 0x03E0, 0x7C00, 0x03FF, 0x7C1F, 0x7FE0]
    return {"pos": f32(pos), "uv": f32(uv), "idx": u32(idx),
            "tex": {"w": 6, "h": 1, "pixels": b64(bytes(range(1, 7))), "palette": u16([0] + colores)}}


def jsons(carpeta):
    escribir(carpeta, "cubo.json", cubo())
    # a checkerboard quad, 8 x 8 texels of two colours
    pix = bytes(((x // 2 + y // 2) % 2) + 1 for y in range(8) for x in range(8))
    escribir(carpeta, "tablero.json", {
        "pos": f32([-40, 0, 0, 40, 0, 0, -40, 60, 0, 40, 60, 0]), "uv": f32([0, 0, 7, 0, 0, 7, 7, 7]),
        "idx": u32([0, 1, 2, 1, 3, 2]),
        "tex": {"w": 8, "h": 8, "pixels": b64(pix), "palette": u16([0, 0x7FFF, 0x001F])}})
    # four key poses: pose k moves every vertex to x = 10 k; an entry shorter ends the list
    base = [0, 0, 0, 1, 0, 0, 0, 1, 0]
    poses = [f32([10 * k + c if i % 3 == 0 else c for i, c in enumerate(base)]) for k in range(4)]
    m = {"pos": f32(base), "uv": f32([0, 0, 1, 0, 0, 1]), "idx": u32([0, 1, 2]),
         "tex": {"w": 2, "h": 2, "pixels": b64(bytes([0, 1, 2, 3])), "palette": u16([0x0001, 0])},
         "anim": {"poses": poses, "duracion": 2}}
    escribir(carpeta, "poses.json", m)
    m2 = dict(m)
    m2["anim"] = {"poses": poses[:2] + [f32([1, 2, 3])] + poses[2:]}
    escribir(carpeta, "poses_cortas.json", m2)
    # palette rules: 0 with a colour opaque, 0 with colour 0 transparent, past the palette
    escribir(carpeta, "paleta.json", {
        "pos": f32([0, 0, 0, 1, 2, 3]), "uv": f32([1, 0]), "idx": b64(struct.pack("<3I", 0, 1, 7) + b"\x05"),
        "tex": {"w": 3, "h": 1, "pixels": b64(bytes([0, 1, 9])), "palette": u16([0x0421, 0x7FFF])}})
    escribir(carpeta, "paleta_cero.json", {
        "pos": f32([0, 0, 0]), "uv": f32([0, 0]), "idx": u32([0, 0, 0]),
        "tex": {"w": 2, "h": 1, "pixels": b64(bytes([0, 5])), "palette": u16([0])}})
    # outliers for the bounds: a 2000-vertex cloud with known spread and a few far points
    rnd = random.Random(5)
    nube = []
    for i in range(2000):
        nube += [rnd.uniform(-10, 10), rnd.uniform(-30, 0), rnd.uniform(-5, 5)]
    for i in range(5):
        nube += [1e4, -1e4, 1e4]
    n = len(nube) // 3
    escribir(carpeta, "atipicos.json", {
        "pos": f32(nube), "uv": f32([0, 0] * n), "idx": u32(list(range(n - n % 3))),
        "tex": {"w": 1, "h": 1, "pixels": b64(b"\x01"), "palette": u16([0, 0x7FFF])}})
    open(os.path.join(carpeta, "atipicos.txt"), "w").write(" ".join("%r" % x for x in struct.unpack("<%df" % len(nube), struct.pack("<%df" % len(nube), *nube))))
    # broken ones
    with open(os.path.join(carpeta, "roto.json"), "w") as f:
        f.write('{\n "pos": "AAAA",\n "uv": 1.5\n}\n')
    escribir(carpeta, "sin_tex.json", {"pos": f32([0, 0, 0]), "uv": f32([0, 0]), "idx": u32([0, 0, 0])})
    escribir(carpeta, "nan.json", dict(cubo(), pos=f32([float("nan")] + [0.0] * 71)))
    escribir(carpeta, "enorme.json", dict(cubo(), pos=f32([2e6] + [0.0] * 71)))
    escribir(carpeta, "ancho.json", dict(cubo(), tex={"w": 1 << 40, "h": 1 << 40, "pixels": b64(b"\x01"), "palette": u16([1])}))
    escribir(carpeta, "triangulos.json", dict(cubo(), idx=b64(bytes(12 * 131073))))
    escribir(carpeta, "muchas_poses.json", dict(m, anim={"poses": [poses[0]] * 257}))


def base64s(carpeta, semilla):
    rnd = random.Random(int(semilla))
    for i, n in enumerate([0, 1, 2, 3, 57, 1000, 4099]):
        d = bytes(rnd.randrange(256) for _ in range(n))
        t = b64(d)
        open(os.path.join(carpeta, "b64_%d.bin" % i), "wb").write(base64.b64decode(t))
        open(os.path.join(carpeta, "b64_%d.txt" % i), "w").write(t)
        open(os.path.join(carpeta, "b64_%d_lineas.txt" % i), "w").write(
            "\n".join(t[k:k + 76] for k in range(0, len(t), 76)))


if __name__ == "__main__":
    orden, carpeta = sys.argv[1], sys.argv[2]
    os.makedirs(carpeta, exist_ok=True)
    if orden == "paquetes":
        paquetes(carpeta, sys.argv[3], sys.argv[4], sys.argv[5])
    elif orden == "json":
        jsons(carpeta)
    elif orden == "base64":
        base64s(carpeta, sys.argv[3])
    else:
        sys.exit("orden desconocida")
