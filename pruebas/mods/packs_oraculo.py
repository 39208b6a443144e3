#!/usr/bin/env python3
"""Models of the pack loading, written from the rules, not from the engine's code.

    packs_oraculo.py huella <file> <offset> <words> <rows> <row step bytes> [row offsets...]
        FNV-1a 64 of the rows read straight from the file (hex)
    packs_oraculo.py clut <file> <offset> <entries>
    packs_oraculo.py suaves <WA_MRG.MRG> <out>
        the soft sheet: Scale3x then Scale2x with the cell rule, 1536 x 1536 index bytes
    packs_oraculo.py completar <WA_MRG.MRG> <sheet.png> <scale> <out>
        the completed sheet as RGBA bytes; prints the number of cells filled
    packs_oraculo.py sombra <WA_MRG.MRG> <out>
        the soft shadow, 384 x 448 RGBA bytes
"""
import math
import sys

FUENTE = 0xB48000
SOMBRA = 0xB7B000
PALETA_SOMBRA = 0xB83020


def fnv(datos):
    h = 0xCBF29CE484222325
    for b in datos:
        h = ((h ^ b) * 0x100000001B3) & 0xFFFFFFFFFFFFFFFF
    return h


def huella(args):
    datos = open(args[0], 'rb').read()
    offset, words, rows, paso = (int(a, 0) for a in args[1:5])
    saltos = [int(a, 0) for a in args[5:]] or [paso * r for r in range(rows)]
    filas = b''.join(datos[offset + saltos[r]:offset + saltos[r] + 2 * words] for r in range(rows))
    print('%016X' % fnv(filas))


def clut(args):
    datos = open(args[0], 'rb').read()
    offset, n = int(args[1], 0), int(args[2], 0)
    print('%016X' % fnv(datos[offset:offset + 2 * n]))


def hoja_juego(ruta):
    with open(ruta, 'rb') as f:
        f.seek(FUENTE)
        datos = f.read(32768)
    return [[(datos[y * 128 + x // 2] >> (4 * (x & 1))) & 15 for x in range(256)] for y in range(256)]


def celda(x, y, f):
    """Cell of image pixel (x, y) at scale f: (x0, y0, x1, y1) in image pixels."""
    xs, ys = x // f, y // f
    if ys < 72:
        cx, cy, w, h = (xs // 8) * 8, (ys // 12) * 12, 8, 12
    else:
        cx, cy, w, h = (xs // 16) * 16, 72 + ((ys - 72) // 16) * 16, 16, 16
    return cx * f, cy * f, (cx + w) * f, (cy + h) * f


def vecino(img, ancho, alto, c, x, y):
    if x < 0 or y < 0 or x >= ancho or y >= alto or not (c[0] <= x < c[2] and c[1] <= y < c[3]):
        return 0
    return img[y][x]


def escalar3x(img, ancho, alto, f):
    sal = [[0] * (ancho * 3) for _ in range(alto * 3)]
    for y in range(alto):
        for x in range(ancho):
            c = celda(x, y, f)
            v = lambda dx, dy: vecino(img, ancho, alto, c, x + dx, y + dy)
            p1, p2, p3 = v(-1, -1), v(0, -1), v(1, -1)
            p4, p5, p6 = v(-1, 0), img[y][x], v(1, 0)
            p7, p8, p9 = v(-1, 1), v(0, 1), v(1, 1)
            if p2 == p8 or p4 == p6:
                o = [p5] * 9
            else:
                o = [p4 if p4 == p2 else p5,
                     p2 if (p4 == p2 and p5 != p3) or (p2 == p6 and p5 != p1) else p5,
                     p6 if p2 == p6 else p5,
                     p4 if (p4 == p2 and p5 != p7) or (p4 == p8 and p5 != p1) else p5,
                     p5,
                     p6 if (p2 == p6 and p5 != p9) or (p8 == p6 and p5 != p3) else p5,
                     p4 if p4 == p8 else p5,
                     p8 if (p4 == p8 and p5 != p9) or (p8 == p6 and p5 != p7) else p5,
                     p6 if p8 == p6 else p5]
            for k in range(9):
                sal[y * 3 + k // 3][x * 3 + k % 3] = o[k]
    return sal


def escalar2x(img, ancho, alto, f):
    sal = [[0] * (ancho * 2) for _ in range(alto * 2)]
    for y in range(alto):
        for x in range(ancho):
            c = celda(x, y, f)
            p5 = img[y][x]
            p2 = vecino(img, ancho, alto, c, x, y - 1)
            p4 = vecino(img, ancho, alto, c, x - 1, y)
            p6 = vecino(img, ancho, alto, c, x + 1, y)
            p8 = vecino(img, ancho, alto, c, x, y + 1)
            if p2 == p8 or p4 == p6:
                o = (p5, p5, p5, p5)
            else:
                o = (p4 if p4 == p2 else p5, p6 if p2 == p6 else p5,
                     p4 if p4 == p8 else p5, p6 if p8 == p6 else p5)
            sal[2 * y][2 * x], sal[2 * y][2 * x + 1] = o[0], o[1]
            sal[2 * y + 1][2 * x], sal[2 * y + 1][2 * x + 1] = o[2], o[3]
    return sal


def hoja_suave(mrg):
    return escalar2x(escalar3x(hoja_juego(mrg), 256, 256, 1), 768, 768, 3)


def suaves(args):
    with open(args[1], 'wb') as f:
        f.write(bytes(v for fila in hoja_suave(args[0]) for v in fila))


def completar(args):
    from PIL import Image
    mrg, ruta, s, salida = args[0], args[1], int(args[2]), args[3]
    juego = hoja_juego(mrg)
    hd = Image.open(ruta).convert('RGBA')
    assert hd.size == (256 * s, 256 * s)
    px = hd.load()
    suave = hoja_suave(mrg)
    llenas = 0
    y = 0
    while True:
        w, h = (8, 12) if y < 72 else (16, 16)
        if y + h > 256:
            break
        for x in range(0, 256, w):
            if all(juego[j][i] == 0 for j in range(y, y + h) for i in range(x, x + w)):
                continue
            dibujada = any(px[i, j][3] >= 128 and px[i, j][0] >= 9
                           for j in range(y * s, (y + h) * s) for i in range(x * s, (x + w) * s))
            if dibujada:
                continue
            for j in range(y * s, (y + h) * s):
                for i in range(x * s, (x + w) * s):
                    g = 17 * suave[(j * 6) // s][(i * 6) // s]
                    px[i, j] = (g, g, g, 255)
            llenas += 1
        y += h
    with open(salida, 'wb') as f:
        for j in range(256 * s):
            for i in range(256 * s):
                r, _, _, a = px[i, j]
                g = r if a >= 128 else 0
                f.write(bytes((g, g, g, 255)))
    print(llenas)


def sombra(args):
    datos = open(args[0], 'rb').read()
    pal = [int.from_bytes(datos[PALETA_SOMBRA + 2 * i:PALETA_SOMBRA + 2 * i + 2], 'little') for i in range(16)]
    opaco, color = {}, {}
    for y in range(56):
        for x in range(48):
            b = datos[SOMBRA + y * 128 + 64 + x // 2]
            i = (b >> (4 * (x & 1))) & 15
            c = pal[i]
            opaco[x, y] = i != 0 and c != 0
            color[x, y] = tuple((c >> s & 31) * 255 / 31 for s in (0, 5, 10)) if opaco[x, y] else (0.0, 0.0, 0.0)
    for y in range(56):
        for x in range(48):
            if opaco[x, y]:
                continue
            for dx, dy in ((1, 0), (-1, 0), (0, 1), (0, -1)):
                if (x + dx, y + dy) in opaco and opaco[x + dx, y + dy]:
                    color[x, y] = color[x + dx, y + dy]
                    break
    sal = bytearray()
    for Y in range(448):
        sy = (Y + 0.5) / 8 - 0.5
        y0 = math.floor(sy)
        fy = sy - y0
        y1, y0 = min(y0 + 1, 55), min(max(y0, 0), 55)
        for X in range(384):
            sx = (X + 0.5) / 8 - 0.5
            x0 = math.floor(sx)
            fx = sx - x0
            x1, x0 = min(x0 + 1, 47), min(max(x0, 0), 47)
            for k in range(3):
                arriba = color[x0, y0][k] * (1 - fx) + color[x1, y0][k] * fx
                abajo = color[x0, y1][k] * (1 - fx) + color[x1, y1][k] * fx
                v = arriba * (1 - fy) + abajo * fy
                sal.append(0 if v < 0 else 255 if v > 255 else int(v + 0.5))
            sal.append(255)
    with open(args[1], 'wb') as f:
        f.write(sal)


if __name__ == '__main__':
    {'huella': huella, 'clut': clut, 'suaves': suaves, 'completar': completar, 'sombra': sombra}[sys.argv[1]](sys.argv[2:])
