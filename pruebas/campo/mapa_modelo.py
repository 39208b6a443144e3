"""tessarn-modelos mapa|huella over RAM and VRAM files written here in the field model's
layout: the fingerprint against FNV-1a 64 computed here, flat quads' colours at their
centres (both turns), and the refusal when there is nothing to draw.

    mapa_modelo.py comparar TESSARN-MODELOS DIR
"""
import os
import random
import struct
import subprocess
import sys

from PIL import Image

CUADRO, TRIANGULO = 0x80034830, 0x80033DB0


def modelo(poligonos, bloques=3):
    """RAM image with poligonos = [(x0, z0, x1, z1, y, u, v)] as 15-bit quads in block 1."""
    w = [0] * 64
    w[3] = bloques
    vert = len(w)
    for (x0, z0, x1, z1, y, _, _) in poligonos:
        for (x, z) in ((x0, z1), (x1, z1), (x0, z0), (x1, z0)):
            w += list(struct.unpack("<2I", struct.pack("<4h", x, y, z, 0)))
    pol = len(w)
    pagina = 12 | 1 << 4 | 2 << 7
    for i, (_, _, _, _, _, u, v) in enumerate(poligonos):
        w += [u | v << 8, u | v << 8 | pagina << 16, u | v << 8,
              (4 * i) << 16 | u | v << 8, (4 * i + 1) << 16, (4 * i + 2) << 16, (4 * i + 3) << 16]
    cab = len(w)
    w += [0, 0x80100000 + 4 * pol, vert]  # one reference as an address, one as an index
    prim = len(w)
    w += [0, cab, 2, 0x80035000, 0, 0, CUADRO, len(poligonos) << 16, 0]
    w[5] = 0x80100000 + 4 * prim
    ram = bytearray(0x200000)
    ram[0x100000:0x100000 + 4 * len(w)] = struct.pack("<%dI" % len(w), *w)
    return ram


def fnv(vram, n):
    h = 0xCBF29CE484222325
    for y in range(256, 511, 2):
        for k in range(43):
            h = ((h ^ vram[y * 1024 + 640 + 3 * k]) * 0x100000001B3) & 0xFFFFFFFFFFFFFFFF
    return ((h ^ n) * 0x100000001B3) & 0xFFFFFFFFFFFFFFFF


def escribir(ruta, datos):
    with open(ruta, "wb") as f:
        f.write(datos)


def comparar(herramienta, carpeta):
    os.makedirs(carpeta, exist_ok=True)
    rnd = random.Random(8125)
    vram = [rnd.randrange(0x10000) for _ in range(1024 * 512)]
    # Texel rows of the 15-bit page (x 768, y 256): row band b (16 rows) of colour c_b.
    colores = [0x001F, 0x03E0, 0x7C00, 0x4210]
    for v in range(64):
        for u in range(64):
            vram[(256 + v) * 1024 + 768 + u] = colores[v // 16]
    quads = [(-200, -215, -100, -115, 0, 4, 4), (100, 100, 200, 215, 0, 4, 20),
             (-50, -50, 50, 50, -30, 4, 36), (-20, -20, 20, 20, -10, 4, 52)]
    ram_ruta, vram_ruta = os.path.join(carpeta, "ram.bin"), os.path.join(carpeta, "vram.bin")
    escribir(ram_ruta, modelo(quads))
    escribir(vram_ruta, struct.pack("<%dH" % len(vram), *vram))

    fallos = []
    salida = subprocess.run([herramienta, "huella", ram_ruta, vram_ruta], capture_output=True, text=True)
    if salida.returncode != 0 or salida.stdout != "%016X\n" % fnv(vram, 3):
        fallos.append("huella %r, expected %016X" % (salida.stdout, fnv(vram, 3)))

    def rgb(c):
        return tuple((c >> s & 31) * 255 // 31 for s in (0, 5, 10))

    for girar in (0, 1):
        png = os.path.join(carpeta, "mapa%d.png" % girar)
        orden = [herramienta, "mapa", ram_ruta, vram_ruta, "-200", "-215", "200", "215", "400", "430",
                 "--salida", png] + (["--girar"] if girar else [])
        if subprocess.run(orden).returncode != 0:
            fallos.append("mapa %d failed" % girar)
            continue
        img = Image.open(png).convert("RGBA")
        # Quad 2 (y -30) is higher than quad 3 (y -10): the centre shows quad 2's colour.
        for (x0, z0, x1, z1, _, _, v), esperado in zip(quads, [rgb(colores[v // 16]) for (*_, v) in quads]):
            if (x0, x1) == (-20, 20):
                continue
            cx, cz = (x0 + x1) / 2, (z0 + z1) / 2
            px, py = (cx + 200, 215 - cz) if not girar else (200 - cx, cz + 215)
            got = img.getpixel((int(px), int(py)))
            if got != esperado + (255,):
                fallos.append("girar %d quad at %s: %s, expected %s" % (girar, (cx, cz), got, esperado))
        if img.getpixel((399, 429) if not girar else (0, 0)) != (0, 0, 0, 255):  # world (200, -215)
            fallos.append("girar %d: the empty corner is not opaque black" % girar)

    escribir(ram_ruta, modelo(quads, bloques=17))
    png = os.path.join(carpeta, "nada.png")
    salida = subprocess.run([herramienta, "mapa", ram_ruta, vram_ruta, "-200", "-215", "200", "215", "40", "43",
                             "--salida", png], capture_output=True, text=True)
    if salida.returncode != 1 or salida.stdout != "mapa: nada que dibujar\n" or os.path.exists(png):
        fallos.append("nothing to draw: %d %r" % (salida.returncode, salida.stdout))
    for f in fallos:
        print(f)
    return 1 if fallos else 0


if __name__ == "__main__":
    if len(sys.argv) == 4 and sys.argv[1] == "comparar":
        sys.exit(comparar(sys.argv[2], sys.argv[3]))
    print(__doc__)
    sys.exit(2)
