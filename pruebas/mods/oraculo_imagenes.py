#!/usr/bin/python3
"""The Oracle's engine-made images from their formulas, with numpy: the orb and aura
of a colour and the four button glyphs. Compares them with what tessarn-duelo
oraculo-imagenes wrote: oraculo_imagenes.py COLOR FOLDER; exits 1 on a channel
more than 1 apart."""
import sys

import numpy as np


def canal(v):
    return np.clip(np.rint(v), 0, 255)


def orbe(color):
    i, j = np.mgrid[0:64, 0:64].astype(np.float64)
    dx, dy = j + 0.5 - 32, i + 0.5 - 32
    d = np.hypot(dx, dy)
    cobertura = np.clip(27.5 - d, 0, 1)
    l = np.clip(1 - ((j - 24) ** 2 + (i - 22) ** 2) / 947.7, 0, 1)
    h = np.clip(1 - ((j - 24) ** 2 / 40 + (i - 19) ** 2 / 18), 0, 1)
    px = np.zeros((64, 64, 4))
    for k, v in enumerate(((color >> 16) & 255, (color >> 8) & 255, color & 255)):
        c = ((0.75 * l + 0.45) * v + 0.35 * l * l * 255) * np.where(d > 24, 0.55, 1.0)
        px[..., k] = canal(np.clip(c, 0, 255) + 200 * h)
    px[..., 3] = canal(cobertura * 255)
    return px


def aura(color):
    w, hh = 176.0, 256.0
    radio, borde = w * 0.05, 3 * w / 26
    y, x = np.mgrid[0:256, 0:176].astype(np.float64)
    qx = np.abs(x + 0.5 - w / 2) - (w / 2 - borde - radio)
    qy = np.abs(y + 0.5 - hh / 2) - (hh / 2 - borde - radio)
    d = np.minimum(np.maximum(qx, qy), 0) + np.hypot(np.maximum(qx, 0), np.maximum(qy, 0)) - radio
    a = np.where(d >= 0, np.clip(1 - d / borde, 0, 1) ** 1.3, np.clip(1 + d / 4, 0, 1) * 0.95)
    px = np.zeros((256, 176, 4))
    for k, v in enumerate(((color >> 16) & 255, (color >> 8) & 255, color & 255)):
        px[..., k] = canal(np.where(np.abs(d) < 1.5, v + (255 - v) * 0.45, v))
    px[..., 3] = canal(a * 255)
    return px


def segmento(px, py, ax, ay, bx, by):
    vx, vy = bx - ax, by - ay
    t = np.clip(((px - ax) * vx + (py - ay) * vy) / (vx * vx + vy * vy), 0, 1)
    return np.hypot(px - ax - t * vx, py - ay - t * vy)


def icono(g):
    f, c = np.mgrid[0:48, 0:48].astype(np.float64)
    x, y = c + 0.5 - 24, f + 0.5 - 24
    if g == 'X':
        d, color = np.minimum(segmento(x, y, -12, -12, 12, 12), segmento(x, y, -12, 12, 12, -12)), 0x7CB4F0
    elif g == 'O':
        d, color = np.abs(np.hypot(x, y) - 13), 0xFF6E6E
    elif g == 'T':
        d = np.minimum(np.minimum(segmento(x, y, 0, -15, 14, 11), segmento(x, y, 14, 11, -14, 11)),
                       segmento(x, y, -14, 11, 0, -15))
        color = 0x46E2B4
    else:
        d, color = np.abs(np.maximum(np.abs(x), np.abs(y)) - 12), 0xFF9AD0
    px = np.zeros((48, 48, 4))
    px[..., 0], px[..., 1], px[..., 2] = (color >> 16) & 255, (color >> 8) & 255, color & 255
    px[..., 3] = canal(np.clip(1 - (d - 2.4), 0, 1) * 255)
    return px


def main():
    color, carpeta = int(sys.argv[1], 0), sys.argv[2]
    casos = [('orbe.rgba', orbe(color)), ('aura.rgba', aura(color))]
    casos += [('icono-%s.rgba' % g, icono(g)) for g in 'XOTQ']
    malo = 0
    for nombre, modelo in casos:
        leido = np.fromfile(carpeta + '/' + nombre, dtype=np.uint8)
        if leido.size != modelo.size:
            print('%s: %d bytes, se esperaban %d' % (nombre, leido.size, modelo.size))
            malo = 1
            continue
        dif = np.abs(leido.reshape(modelo.shape).astype(np.int32) - modelo.astype(np.int32))
        if dif.max() > 1:
            f, c, k = np.unravel_index(np.argmax(dif), dif.shape)
            print('%s: fila %d columna %d canal %d difiere en %d' % (nombre, f, c, k, dif.max()))
            malo = 1
        else:
            print('%s: igual (diferencia máxima %d)' % (nombre, dif.max()))
    sys.exit(malo)


if __name__ == '__main__':
    main()
