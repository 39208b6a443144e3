#!/usr/bin/env python3
"""The 3D duel field against an independent numpy model written from its rules: the
look-at camera and its blends, the projection, the per-corner lighting, the vertices
of every quad form and of the fence piece, the hash and noise, every field texture,
and an affine triangle rasteriser for the pictures.

    campo_modelo.py comparar TOOL DEST SEMILLA

The model shares nothing with the engine but the tool's command line.
"""
import json
import math
import os
import subprocess
import sys

import numpy as np
from PIL import Image

M32 = 0xFFFFFFFF
FALLOS = []


def fallo(texto):
    FALLOS.append(texto)
    print('FALLO', texto)


# ---- Hash and noise (u32 arithmetic) ----

U = np.uint64
M = U(M32)


def mezcla16(h):
    h = np.atleast_1d(np.asarray(h, dtype=np.uint64)) & M
    h = h ^ (h >> U(16))
    h = (h * U(0x7FEB352D)) & M
    h = h ^ (h >> U(15))
    h = (h * U(0x846CA68B)) & M
    r = ((h >> U(16)) ^ (h & U(0xFFFF))).astype(np.float64) / 65535.0
    return r


def u32(v):
    return np.atleast_1d(np.asarray(v, dtype=np.int64)).astype(np.uint64) & M


def mul(a, k):
    """u32 product with wrap-around."""
    return (u32(a) * U(k)) & M


def hash_pixel(x, y, s):
    return mezcla16(mul(x, 73856093) ^ mul(y, 19349663) ^ U(s)).reshape(np.shape(x))


def ruido(x, y, periodo, semilla):
    x = np.asarray(x, dtype=np.float64)
    y = np.asarray(y, dtype=np.float64)
    xi, yi = np.floor(x), np.floor(y)
    fx, fy = x - xi, y - yi
    ix = np.mod(xi.astype(np.int64), periodo)
    iy = np.mod(yi.astype(np.int64), periodo)
    ix1, iy1 = (ix + 1) % periodo, (iy + 1) % periodo
    s = U((semilla * 83492791) & M32)

    def q(a, b):
        return mezcla16(mul(a, 73856093) ^ s ^ mul(b, 19349663)).reshape(np.shape(a))

    q00, q10, q01, q11 = q(ix, iy), q(ix1, iy), q(ix, iy1), q(ix1, iy1)
    sx, sy = fx * fx * (3 - 2 * fx), fy * fy * (3 - 2 * fy)
    return q00 + (q10 - q00) * sx + (q01 - q00) * sy + (q00 - q10 - q01 + q11) * sx * sy


# ---- Textures ----

def byte(v):
    return np.trunc(np.clip(v, 0, 255)).astype(np.uint8)


def rgba(r, g, b, a, w, h):
    out = np.zeros((h, w, 4), np.uint8)
    for i, c in enumerate((r, g, b, a)):
        out[..., i] = byte(np.broadcast_to(np.asarray(c, dtype=np.float64), (h, w)))
    return out


def rejilla(w, h):
    y, x = np.mgrid[0:h, 0:w].astype(np.float64)
    return x, y


def color(k):
    return (k >> 16) & 255, (k >> 8) & 255, k & 255


def marco(k):
    x, y = rejilla(72, 78)
    px, py = x + 0.5, y + 0.5
    dx = np.maximum(0, np.maximum(9 - px, px - 63))
    dy = np.maximum(0, np.maximum(9 - py, py - 69))
    dentro = (dx == 0) & (dy == 0)
    d = np.where(dentro, np.minimum(np.minimum(px - 9, 63 - px), np.minimum(py - 9, 69 - py)), np.hypot(dx, dy))
    linea = (d < 1.7).astype(float)
    a = 0.7 * np.exp(-d * d * 0.0625) + 0.9 * linea
    a = np.where(dentro, np.maximum(a, 0.07), a)
    K = color(k)
    return rgba(*[c + (255 - c) * 0.55 * linea for c in K], np.minimum(1, a) * 255, 72, 78)


def baldosa(k):
    x, y = rejilla(64, 64)
    d = np.minimum(np.minimum(x + 0.5, 63.5 - x), np.minimum(y + 0.5, 63.5 - y))
    return rgba(*color(k), np.where(d < 10, (d * 0.018 + 0.12) * 255, 0.3 * 255), 64, 64)


def brillo_zona(k):
    x, y = rejilla(64, 64)
    d = np.minimum(np.minimum(x + 0.5, 63.5 - x), np.minimum(y + 0.5, 63.5 - y))
    e = (d < 1.6).astype(float)
    a = np.clip(0.55 * np.exp(-d * d / 30) + 0.9 * e, 0.04, 1)
    return rgba(*[c + (255 - c) * 0.5 * e for c in color(k)], 255 * a, 64, 64)


def banda(k):
    x, y = rejilla(4, 32)
    t = (y + 0.5 - 16) / 16
    return rgba(*color(k), 255 * np.exp(-4 * t * t), 4, 32)


def sombra_v(a0):
    x, y = rejilla(4, 32)
    return rgba(0, 0, 0, (1 - y / 31) ** 2 * a0, 4, 32)


def sombra_h():
    x, y = rejilla(32, 4)
    return rgba(0, 0, 0, (1 - (x + 0.5) / 32) ** 2 * 150, 32, 4)


def panel():
    x, y = rejilla(8, 96)
    f = 1 - y / 95
    k = np.where(y % 3 == 0, 0.6, 1.0)
    return rgba((10 * f + 8) * k, (18 * f + 22) * k, (22 * f + 38) * k, 255, 8, 96)


def costado():
    x, y = rejilla(128, 32)
    k = np.where(y < 3, 1.45, np.where((y == 14) | (y == 15), 0.62, np.where(y >= 29, 0.7, 1.0)))
    n = (ruido(x / 8, y / 8, 16, 41) - 0.5) * 16 + (hash_pixel(x, y, 0x40B1FC4B) - 0.5) * 8
    return rgba((n + 84) * k, (n + 92) * k, (n + 88) * k, 255, 128, 32)


def piedra():
    x, y = rejilla(512, 512)
    xi, yi = x.astype(np.int64), y.astype(np.int64)
    lx, ly = xi % 256, yi % 256
    T = (mezcla16(mul(xi >> 8, 73856093) ^ mul(yi >> 8, 19349663) ^ U(0x36BDFCDD)).reshape(xi.shape) - 0.5) * 16
    N = ((ruido(x / 64, y / 64, 8, 3) - 0.5) * 18 + (ruido(x / 16, y / 16, 32, 7) - 0.5) * 8
         + (hash_pixel(xi, yi, 0x18E1FE93) - 0.5) * 6)
    e = np.where((lx < 7) | (ly <= 6), 1.18, np.where((lx >= 252) | (ly >= 252), 0.84, 1.0))
    g = 1.04 - (((ly - 128) / 128) ** 2 + ((lx - 128) / 128) ** 2) * 0.06
    k = e * g
    out = rgba(k * (0.6 * T + 60 + 0.8 * N), k * (T + 120 + N), k * (0.9 * T + 110 + N), 255, 512, 512)
    junta = (lx <= 2) | (ly <= 2)
    out[junta] = (24, 56, 52, 255)
    m = lambda v: float(mezcla16(U(v & M32))[0])
    for q in range(4):
        ox, oy = (q & 1) * 256, (q >> 1) * 256
        cq = (q * 73856093) & M32
        for j in range(2 - math.trunc(-2 * m(cq ^ 0x7E16AA94))):
            s = ((j * 19349663) & M32) ^ cq
            px = ox + 24 + 208 * m(s ^ 0x9319E8E7)
            py = oy + 24 + 208 * m(s ^ 0x9D0DE855)
            a = 6.283 * m(s ^ 0xA701E7C3)
            fin = False
            for t in range(16 - math.trunc(-26 * m(s ^ 0xB0F5E731))):
                a += (m((((j * 73856093) + (q * 431822656)) & M32) ^ ((t * 19349663) & M32) ^ 0xBAE9E69F) - 0.5) * 1.2
                for _ in range(4):
                    px += math.cos(a)
                    py += math.sin(a)
                    ix, iy = math.trunc(px), math.trunc(py)
                    if ix < ox + 5 or iy < oy + 5 or ix >= ox + 253 or iy >= oy + 253:
                        fin = True
                        break
                    out[iy, ix, :3] = np.trunc(out[iy, ix, :3] * 0.55).astype(np.uint8)
                    out[iy + 1, ix, :3] = np.minimum(255, np.trunc(out[iy + 1, ix, :3] * 1.1)).astype(np.uint8)
                if fin:
                    break
    return out


def destellos():
    x, y = rejilla(512, 512)
    t = np.mod(x + y, 512) / 512
    S = 0
    for b, a, s in ((0.07, 0.55, 0.0018), (0.26, 0.9, 0.00845), (0.40, 0.5, 0.000968), (0.62, 0.75, 0.01445),
                    (0.83, 0.45, 0.0032)):
        w = t - b - np.floor(t - b + 0.5)
        S = S + a * np.exp(-w * w / s)
    q = np.mod(x - y, 512) / 512
    m = ruido(8 * q, 0.5, 8, 21) * 0.45 + 0.55
    return rgba(255, 248, 228, np.minimum(1, m * S) * 105, 512, 512)


def sombra_suave():
    x, y = rejilla(64, 70)
    dx = np.maximum(0, np.maximum(10 - x, x - 53))
    dy = np.maximum(0, np.maximum(10 - y, y - 59))
    d = np.hypot(dx, dy)
    k = np.where(d >= 10, 0, 1 - d / 10)
    return rgba(0, 0, 0, (3 - 2 * k) * k * k * 175, 64, 70)


def cono_oro():
    x, y = rejilla(64, 64)
    a = (y + 0.5 - 8) / 48
    m = np.minimum(np.minimum(48 * a, 56 - y), 24 * a - np.abs(x + 0.5 - 32))
    return rgba(242, 194, 48, 255 * np.clip(m / 1.5, 0, 1), 64, 64)


def espiral():
    x, y = rejilla(128, 128)
    u, v = (x - 64) / 64, (y - 64) / 64
    r = np.hypot(u, v)
    s = np.sin(3 * np.arctan2(v, u) + 10 * r)
    k = np.where(r < 0.35, 0, (0.5 * s + 0.5) * (r - 0.35))
    e = np.where(r <= 0.6, 1, (1 - r) / 0.4)
    return rgba(90 * k + 10, 20 * k, 140 * k + 20, np.where(r >= 1, 0, 255 * np.maximum(0, e)), 128, 128)


def brillo_radial():
    x, y = rejilla(64, 64)
    r = np.hypot((x - 32) / 32, (y - 32) / 32)
    q = 1 - r
    return rgba(95 * np.maximum(0, q) + 160, 45 * np.maximum(0, q) + 210, 255, np.where(r < 1, 255 * q * q, 0), 64, 64)


def plano(k):
    return np.broadcast_to(np.array([(k >> 24) & 255, (k >> 16) & 255, (k >> 8) & 255, k & 255], np.uint8),
                           (4, 4, 4)).copy()


def degradado(alto, a, b):
    ca = np.array([(a >> s) & 255 for s in (24, 16, 8, 0)], np.float64)
    cb = np.array([(b >> s) & 255 for s in (24, 16, 8, 0)], np.float64)
    t = np.arange(alto, dtype=np.float64)[:, None] / (alto - 1)
    fila = np.floor(ca + (cb - ca) * t + 0.5).astype(np.uint8)
    return np.repeat(fila[:, None, :], 4, axis=1)


PLANOS = {'fondo-bajo': 0x1E2A1AFF, 'escritorio-oscuro': 0x2A2E36FF, 'base-cementerio': 0x5C6678FF,
          'cabina-oscura': 0x1B1E25FF, 'borde-azul': 0x5AC8FFFF, 'banda-cabina': 0xFF5068FF,
          'capa-oscura': 0x101018FF, 'rojo-objetivo': 0xE04040FF, 'oro-cursor': 0xF0D070FF,
          'cerca-crema': 0xF4EFD2FF, 'cerca-oliva': 0x6E6850FF, 'cerca-granate': 0x4A1418FF}
DEGRADADOS = {'fondo': (128, 0x0A0812FF, 0x000000FF), 'tapete': (128, 0x4E6A98FF, 0x243656FF),
              'tapete-2': (128, 0x7E5666FF, 0x48303EFF), 'costado-escritorio': (64, 0x404A5CFF, 0x171B23FF),
              'costado-riel': (64, 0x282D38FF, 0x0D0F13FF), 'madera-clara': (32, 0xEEE8C0FF, 0xDCD5A6FF),
              'madera-media': (32, 0xC4BD8EFF, 0x9E9870FF), 'madera-oscura': (64, 0xB8B184FF, 0x5E5A44FF),
              'rojo-claro': (32, 0xC8343CFF, 0xA62A32FF), 'rojo-medio': (32, 0x9C2830FF, 0x6C1C22FF),
              'rojo-oscuro': (64, 0x8A2228FF, 0x3C1014FF), 'banda-azul': (16, 0xB4ECFFFF, 0x5AC8FFFF),
              'pantalla-exterior': (32, 0xA4AAB4FF, 0x5C626CFF), 'pantalla-interior': (32, 0x6E747EFF, 0x2A2E34FF)}


def texturas_modelo():
    t = {n: plano(k) for n, k in PLANOS.items()}
    t.update({n: degradado(*d) for n, d in DEGRADADOS.items()})
    t.update({'sombra-suave': sombra_suave(), 'cono-oro': cono_oro(), 'espiral': espiral(),
              'brillo-radial': brillo_radial(), 'brillo-zona-6ed8ff': brillo_zona(0x6ED8FF),
              'brillo-zona-ff6a80': brillo_zona(0xFF6A80), 'banda-5ac8ff': banda(0x5AC8FF),
              'banda-ff5068': banda(0xFF5068), 'piedra': piedra(), 'destellos': destellos(), 'costado': costado(),
              'baldosa-6ed8ff': baldosa(0x6ED8FF), 'baldosa-ff6a80': baldosa(0xFF6A80),
              'marco-6ed8ff': marco(0x6ED8FF), 'marco-ff6a80': marco(0xFF6A80), 'marco-ffd060': marco(0xFFD060),
              'sombra-v': sombra_v(235), 'sombra-h': sombra_h()})
    return t


# ---- Camera ----

DEFECTO = {'CAM_Y': -400, 'CAM_Z': -640, 'MIRA_Y': -80, 'MIRA_Z': -50, 'AGACHA_MIRA_Y': -45, 'AGACHA_MIRA_Z': -160,
           'MESA_CAM_Y': -290, 'MESA_CAM_Z': -630, 'MESA_MIRA_Y': -80, 'MESA_MIRA_Z': -200, 'FOCO': 300}


def suave(t):
    return 0.0 if t <= 0 else 1.0 if t >= 1 else (3 - 2 * t) * t * t


def mirar(ey, ez, ay, az, foco):
    dy, dz = ay - ey, az - ez
    l = math.hypot(dy, dz)
    co, si = dz / l, dy / l
    rot = [1, 0, 0, 0, co, -si, 0, si, co]
    tras = [0, -(co * ey - si * ez), -(si * ey + co * ez)]
    return rot + tras + [foco, 160, 108]


def camara(k, agache, ver, mesa=False):
    if mesa:
        return mirar(k['MESA_CAM_Y'], k['MESA_CAM_Z'], k['MESA_MIRA_Y'], k['MESA_MIRA_Z'], k['FOCO'])
    a, v = suave(agache), suave(ver)
    ay = k['MIRA_Y'] + (k['AGACHA_MIRA_Y'] - k['MIRA_Y']) * a
    az = k['MIRA_Z'] + (k['AGACHA_MIRA_Z'] - k['MIRA_Z']) * a
    ay += (-10 - ay) * v
    az += (-250 - az) * v
    return mirar(k['CAM_Y'], k['CAM_Z'], ay, az, k['FOCO'])


def proyectar(c, p):
    z = c[6] * p[0] + c[7] * p[1] + c[8] * p[2] + c[11]
    if z < 16:
        return None
    x = c[0] * p[0] + c[1] * p[1] + c[2] * p[2] + c[9]
    y = c[3] * p[0] + c[4] * p[1] + c[5] * p[2] + c[10]
    return (x * c[12] / z + c[13], y * c[12] / z + c[14])


# ---- Quads: forms, lighting, batch ----

UV = [(0, 0), (1, 0), (1, 1), (0, 1)]


def luz(p, ojo):
    p = np.asarray(p, np.float64)
    n = np.cross(p[1] - p[0], p[3] - p[0])
    l = np.linalg.norm(n)
    if l < 1e-6:
        return [128] * 4
    n = n / l
    if np.dot(n, np.asarray(ojo) - p.mean(axis=0)) < 0:
        n = -n
    r = []
    for q in p:
        L = np.array([0, -520, 40]) - q
        d = np.dot(n, L) / max(1.0, np.linalg.norm(L))
        rr = math.sqrt(q[0] ** 2 + (q[2] - 60) ** 2) / 820
        hgt = (q[1] + 24) / 90 if q[1] > -24 else 0
        v = math.trunc(128 * (1 - 0.55 * rr * rr) * (max(0, d) * 0.88 + 0.36) * (1 - min(0.6, hgt)))
        r.append(min(215, max(28, v)))
    return r


class Lote:
    """Quads per image in drawing order: meshes as the draw list should hand them out."""

    def __init__(self, cam, ojo):
        self.cam, self.ojo = cam, ojo
        self.luz = False
        self.imagen = None
        self.tri = []
        self.mallas = []

    def elegir(self, img):
        if img != self.imagen:
            self.vaciar()
            self.imagen = img

    def vaciar(self):
        if self.tri and self.imagen:
            self.mallas.append((self.imagen, self.tri))
        self.tri = []

    def quad(self, p, uv, alfa, mosaico, luz_forzada=None):
        s = [proyectar(self.cam, q) for q in p]
        if any(v is None for v in s):
            return
        encendida = self.luz if luz_forzada is None else luz_forzada
        b = luz(p, self.ojo) if encendida else [0] * 4
        lim = [0, 0, 1, 1] if mosaico else [0, 0, 0, 0]
        if len(self.tri) + 6 > 6144:
            self.vaciar()
        for i in (0, 1, 2, 0, 2, 3):
            self.tri.append([s[i][0], s[i][1], uv[i][0], uv[i][1], alfa, b[i]] + lim)


def girar(x, z, w, d, grados):
    a = math.radians(grados)
    co, si = math.cos(a), math.sin(a)
    return [(x + co * lx - si * lz, z + si * lx + co * lz) for lx, lz in
            ((-w / 2, d / 2), (w / 2, d / 2), (w / 2, -d / 2), (-w / 2, -d / 2))]


def escritorio(z):
    return -28 if z <= -280 else -28 - 0.4 * (z + 280)


def fondo_malla(img, y0, y1):
    return (img, [[0, y0, 0, 0, 255, 0, 0, 0, 0, 0], [320, y0, 1, 0, 255, 0, 0, 0, 0, 0],
                  [320, y1, 1, 1, 255, 0, 0, 0, 0, 0], [0, y0, 0, 0, 255, 0, 0, 0, 0, 0],
                  [320, y1, 1, 1, 255, 0, 0, 0, 0, 0], [0, y1, 0, 1, 255, 0, 0, 0, 0, 0]])


def pieza_marco(lote, tex, cam_z, x0, z0, x1, z1, rival, estilo):
    dx, dz = x1 - x0, z1 - z0
    L = math.hypot(dx, dz)
    if L < 1:
        return
    mx, mz = (x0 + x1) / 2, (z0 + z1) / 2
    nx, nz = dz / L, -dx / L
    if (mz - 65) * nz + mx * nx < 0:
        nx, nz = -nx, -nz
    ox, oz = 40 * nx, 40 * nz
    roja = lambda n, r: tex[r] if rival and tex.get(r) else tex.get(n)
    arriba, dentro, fuera = (roja('madera-clara', 'rojo-claro'), roja('madera-media', 'rojo-medio'),
                             roja('madera-oscura', 'rojo-oscuro'))
    marca = tex.get('cerca-granate' if rival else 'cerca-oliva')
    ve_dentro = mx * nx - (cam_z - mz) * nz > 0
    ve_fuera = (cam_z - (mz + oz)) * nz + (0 - (mx + ox)) * nx > 0

    def q(img, pts, alfa=255, luz_forzada=None):
        if img:
            lote.elegir(img)
            lote.quad(pts, UV, alfa, False, luz_forzada)

    def banda_v(img, a, b, y0, y1, alfa=255):
        q(img, [(a[0], y0, a[1]), (b[0], y0, b[1]), (b[0], y1, b[1]), (a[0], y1, a[1])], alfa)

    if ve_dentro:
        banda_v(dentro, (x0, z0), (x1, z1), -40, -24)
    if ve_fuera:
        banda_v(fuera, (x0 + ox, z0 + oz), (x1 + ox, z1 + oz), -40, 22)
        banda_v(tex.get('cerca-crema'), (x0 + ox, z0 + oz), (x1 + ox, z1 + oz), -30, -26)
    q(arriba, [(x0, -40, z0), (x1, -40, z1), (x1 + ox, -40, z1 + oz), (x0 + ox, -40, z0 + oz)])
    ux, uz = dx / L, dz / L
    k = math.trunc(L / 120 + 0.5)
    if marca:
        for i in range(1, k):
            cx, cz = x0 + dx * i / k, z0 + dz * i / k
            a, b = (cx - 1.4 * ux, cz - 1.4 * uz), (cx + 1.4 * ux, cz + 1.4 * uz)
            q(marca, [(a[0], -40.2, a[1]), (b[0], -40.2, b[1]), (b[0] + ox, -40.2, b[1] + oz),
                      (a[0] + ox, -40.2, a[1] + oz)])
            if ve_dentro:
                banda_v(marca, a, b, -40, -24)
    if estilo == 1 and ve_dentro and tex.get('banda-azul'):
        p = lambda f: (x0 + dx * f, z0 + dz * f)
        banda_v(tex.get('brillo-radial'), p(0.10), p(0.90), -48, -18, 120)
        banda_v(tex['banda-azul'], p(0.22), p(0.78), -37, -27, 235)
    q(tex.get('sombra-v'), [(x0, -24.6, z0), (x1, -24.6, z1), (x1 - 78 * nx, -24.6, z1 - 78 * nz),
                            (x0 - 78 * nx, -24.6, z0 - 78 * nz)], 255, False)
    if estilo == 2 and tex.get('cono-oro'):
        cx, cz = mx + ox / 2, mz + oz / 2
        q(tex['cono-oro'], [(cx + lx * ux + lz * nx, -40.4, cz + lx * uz + lz * nz)
                            for lx, lz in ((-13, 13), (13, 13), (13, -13), (-13, -13))])


def ordenes_modelo(lineas, cam, ojo, tex, cam_z):
    """The meshes the orders must give, in order."""
    lote = Lote(cam, ojo)
    mallas = lote.mallas
    for linea in lineas:
        a = linea.split()
        o, v = a[0], a[1:]
        img = tex.get(v[0]) if o not in ('luz', 'marco', 'vaciar') else None
        f = [float(x) for x in v[1:]] if img is not None else [float(x) for x in v]
        if o == 'luz':
            lote.luz = f[0] != 0
        elif o == 'plano':
            if img:
                lote.elegir(img)
                lote.quad([f[0:3], f[3:6], f[6:9], f[9:12]], UV, int(f[12]), False)
        elif o == 'carta':
            x, y, z, w, d, g, alfa = f
            lote.elegir(img)
            lote.quad([(px, y, pz) for px, pz in girar(x, z, w, d, g)], UV, int(alfa), False)
        elif o == 'vertical':
            x, y, z, w, h, alfa = f
            lote.elegir(img)
            lote.quad([(x - w / 2, y - h, z), (x + w / 2, y - h, z), (x + w / 2, y, z), (x - w / 2, y, z)], UV,
                      int(alfa), False, False)
        elif o == 'mesa':
            x, z, w, d, g, alfa, alza = f
            lote.elegir(img)
            lote.quad([(px, escritorio(pz) - alza, pz) for px, pz in girar(x, z, w, d, g)], UV, int(alfa), False)
        elif o == 'mosaico':
            x0, z0, x1, z1, y, nx, nz, ru, rv, alfa = f
            nx, nz = int(nx), int(nz)
            if nx < 1 or nz < 1:
                continue
            lote.elegir(img)
            for j in range(nz):
                for i in range(nx):
                    esq = [(i, j + 1), (i + 1, j + 1), (i + 1, j), (i, j)]
                    lote.quad([(x0 + a_ * (x1 - x0) / nx, y, z0 + b_ * (z1 - z0) / nz) for a_, b_ in esq],
                              [(a_ * ru / nx, b_ * rv / nz) for a_, b_ in esq], int(alfa), True)
        elif o == 'fondo':
            if img:
                mallas.append(fondo_malla(img, f[0], f[1]))
        elif o == 'marco':
            pieza_marco(lote, tex, cam_z, *f[:4], int(f[4]), int(f[5]))
        elif o == 'vaciar':
            lote.vaciar()
    lote.vaciar()
    return mallas


# ---- Rasteriser ----

def mipmaps(tex):
    """Box-filtered levels down to 1 x 1, as a mipmapped texture samples them."""
    niveles = [tex.astype(np.float64)]
    while niveles[-1].shape[0] > 1 or niveles[-1].shape[1] > 1:
        t = niveles[-1]
        h, w = t.shape[:2]
        h2, w2 = max(1, h // 2), max(1, w // 2)
        t = t[:h2 * 2 if h > 1 else 1, :w2 * 2 if w > 1 else 1]
        t = t.reshape(h2, t.shape[0] // h2, w2, t.shape[1] // w2, 4).mean(axis=(1, 3))
        niveles.append(t)
    return niveles


def bilineal(t, u, v):
    h, w = t.shape[:2]
    x, y = u * w - 0.5, v * h - 0.5
    x0, y0 = np.floor(x), np.floor(y)
    fx, fy = (x - x0)[:, None], (y - y0)[:, None]
    xa, xb = np.clip(x0, 0, w - 1).astype(int), np.clip(x0 + 1, 0, w - 1).astype(int)
    ya, yb = np.clip(y0, 0, h - 1).astype(int), np.clip(y0 + 1, 0, h - 1).astype(int)
    arriba = t[ya, xa] * (1 - fx) + t[ya, xb] * fx
    abajo = t[yb, xa] * (1 - fx) + t[yb, xb] * fx
    return arriba * (1 - fy) + abajo * fy


def rasterizar(mallas, imagenes, escala):
    """Affine triangles over black, sampled trilinearly from box-filtered levels;
    colour x brillo/128, alpha-blended; coordinates outside 0..1 repeat when the quad
    asks for tiling. Pixels within 1.5 output pixels of a projected edge are marked
    and not compared."""
    W, H = 320 * escala, 240 * escala
    fb = np.zeros((H, W, 3), np.float64)
    borde = np.zeros((H, W), bool)
    textura = np.zeros((H, W), bool)
    niveles_de = {}
    for img, vs in mallas:
        tex = imagenes[img]
        if img not in niveles_de:
            niveles_de[img] = mipmaps(tex)
        niveles = niveles_de[img]
        th, tw = tex.shape[:2]
        plana = bool(np.all(tex == tex[0, 0]))
        for t in range(0, len(vs) - 2, 3):
            v = np.array(vs[t:t + 3], np.float64)
            px_ = v[:, 0] * escala
            py_ = v[:, 1] * escala
            x0b, x1b = max(0, int(np.floor(px_.min())) - 3), min(W, int(np.ceil(px_.max())) + 3)
            y0b, y1b = max(0, int(np.floor(py_.min())) - 3), min(H, int(np.ceil(py_.max())) + 3)
            if x0b >= x1b or y0b >= y1b:
                continue
            yy, xx = np.mgrid[y0b:y1b, x0b:x1b]
            px, py = xx + 0.5, yy + 0.5
            for a, b in ((0, 1), (1, 2), (2, 0)):
                ax, ay, bx, by = px_[a], py_[a], px_[b], py_[b]
                l2 = (bx - ax) ** 2 + (by - ay) ** 2
                tt = np.clip(((px - ax) * (bx - ax) + (py - ay) * (by - ay)) / max(l2, 1e-12), 0, 1)
                borde[y0b:y1b, x0b:x1b] |= np.hypot(px - ax - tt * (bx - ax), py - ay - tt * (by - ay)) <= 1.5
            area = (px_[1] - px_[0]) * (py_[2] - py_[0]) - (px_[2] - px_[0]) * (py_[1] - py_[0])
            if abs(area) < 1e-9:
                continue
            w0 = ((px_[1] - px) * (py_[2] - py) - (px_[2] - px) * (py_[1] - py)) / area
            w1 = ((px_[2] - px) * (py_[0] - py) - (px_[0] - px) * (py_[2] - py)) / area
            w2 = 1 - w0 - w1
            dentro = (w0 >= 0) & (w1 >= 0) & (w2 >= 0)
            if not dentro.any():
                continue
            w0, w1, w2 = w0[dentro], w1[dentro], w2[dentro]
            u = w0 * v[0, 2] + w1 * v[1, 2] + w2 * v[2, 2]
            vv = w0 * v[0, 3] + w1 * v[1, 3] + w2 * v[2, 3]
            br = w0 * v[0, 5] + w1 * v[1, 5] + w2 * v[2, 5]
            # Texel steps per output pixel (constant on an affine triangle).
            m = np.array([[px_[1] - px_[0], py_[1] - py_[0]], [px_[2] - px_[0], py_[2] - py_[0]]])
            du = np.linalg.solve(m, [v[1, 2] - v[0, 2], v[2, 2] - v[0, 2]]) * tw
            dv = np.linalg.solve(m, [v[1, 3] - v[0, 3], v[2, 3] - v[0, 3]]) * th
            rho = max(math.hypot(du[0], dv[0]), math.hypot(du[1], dv[1]), 1e-9)
            lod = min(max(0.0, math.log2(rho)), len(niveles) - 1)
            if v[0, 8] or v[0, 9]:
                u, vv = u - np.floor(u), vv - np.floor(vv)
            k = int(lod)
            f = lod - k
            c = bilineal(niveles[k], u, vv)
            if f > 0 and k + 1 < len(niveles):
                c = c * (1 - f) + bilineal(niveles[k + 1], u, vv) * f
            rgb = c[:, :3] * np.where(br[:, None] > 0, br[:, None] / 128, 1)
            alfa = c[:, 3:4] / 255 * (v[0, 4] / 255)
            zona = fb[y0b:y1b, x0b:x1b]
            zona[dentro] = zona[dentro] * (1 - alfa) + np.minimum(255, rgb) * alfa
            if not plana:
                textura[y0b:y1b, x0b:x1b] |= dentro
    return fb, borde, textura


# ---- The runs ----

def correr(tool, args, entorno, esperar=0):
    r = subprocess.run([tool] + args, env=entorno, capture_output=True, text=True)
    if r.returncode != esperar:
        fallo(f'{" ".join(args)}: estado {r.returncode}: {r.stderr.strip()[-400:]}')
    return r


def leer_png(ruta):
    return np.asarray(Image.open(ruta).convert('RGBA'))


def comparar_texturas(tool, dest, entorno):
    salida = os.path.join(dest, 'texturas')
    os.makedirs(salida, exist_ok=True)
    correr(tool, ['texturas', '--salida', salida], entorno)
    ids = {}
    with open(os.path.join(salida, 'ids.txt')) as f:
        for linea in f:
            n, i = linea.split()
            ids[n] = int(i)
    modelo = texturas_modelo()
    for n, esperada in modelo.items():
        if not ids.get(n):
            fallo(f'textura {n}: sin id')
            continue
        hecha = leer_png(os.path.join(salida, n.replace('/', '_') + '.png'))
        if hecha.shape != esperada.shape:
            fallo(f'textura {n}: {hecha.shape} en vez de {esperada.shape}')
            continue
        d = np.abs(hecha.astype(int) - esperada.astype(int))
        if d.max() > 1:
            y, x = np.unravel_index(np.argmax(d.max(axis=2)), d.shape[:2])
            fallo(f'textura {n}: {int(d.max())} niveles en ({x}, {y}): {hecha[y, x]} en vez de {esperada[y, x]}')
    for n in ('panel', 'arena/fondo.png', 'arena/piso.png', 'arena/costado.png', 'arena/pasto.png'):
        if ids.get(n, -1) != 0:
            fallo(f'textura {n}: id {ids.get(n)} (no hay)')
    p = leer_png(os.path.join(salida, 'piedra.png'))
    for o in (0, 256):
        if not (np.all(p[o:o + 3, 10:250, :3] == (24, 56, 52)) and np.all(p[10:250, o:o + 3, :3] == (24, 56, 52))):
            fallo('piedra: la junta no tiene 3 píxeles')
    print(f'texturas: {len(modelo)} comparadas')
    return ids


def comparar_camaras(tool, entorno, rng):
    casos = [({}, 0, 0, False), ({}, 1, 0, False), ({}, 0.3, 1, False), ({}, 0, 0, True), ({}, 0.5, 0.5, False)]
    for _ in range(12):
        k = {c: int(v + rng.integers(-60, 61)) for c, v in DEFECTO.items() if c != 'FOCO'}
        k['FOCO'] = int(rng.integers(150, 500))
        casos.append((k, float(rng.uniform(-0.3, 1.3)), float(rng.uniform(-0.3, 1.3)), bool(rng.integers(0, 2))))
    for k, a, v, mesa in casos:
        e = dict(entorno)
        for c, x in k.items():
            e['TESSARN_CAMPO_' + c] = str(x)
        claves = dict(DEFECTO)
        claves.update(k)
        r = correr(tool, ['camara', '--agache', repr(a), '--ver', repr(v)] + (['--mesa'] if mesa else []), e)
        hecha = [float(x) for x in r.stdout.split()]
        esperada = camara(claves, a, v, mesa)
        if len(hecha) != 15 or any(abs(x - y) > 1e-3 * max(1, abs(y)) for x, y in zip(hecha, esperada)):
            fallo(f'camara {k} {a} {v} {mesa}: {hecha} en vez de {esperada}')
        for p in ((0, -24, 0), (200, -60, 300), (-300, 0, -500), (0, -400, -700), (0, -380, -620)):
            r = correr(tool, ['proyectar'] + [str(x) for x in p] + ['--agache', repr(a), '--ver', repr(v)], e)
            s = proyectar(camara(claves, a, v), p)
            if s is None:
                if r.stdout.strip() != 'rechazado':
                    fallo(f'proyectar {p}: {r.stdout.strip()} en vez de rechazado')
            else:
                t = r.stdout.split()
                if len(t) != 2 or abs(float(t[0]) - s[0]) > 1e-2 or abs(float(t[1]) - s[1]) > 1e-2:
                    fallo(f'proyectar {p} {k}: {r.stdout.strip()} en vez de {s}')
    print(f'camaras: {len(casos)} comparadas')


ZONAS = [((n - 2) * 128, -15 if fila == 0 else -95) for fila in range(2) for n in range(5)]
COLORES = ['#E04040FF', '#40E040FF', '#4040E0FF', '#E0E040FF', '#E040E0FF', '#40E0E0FF', '#FFFFFFFF', '#808080FF',
           '#F08020FF', '#2080F0FF']
MESA = '#C0C0C0FF'
ORDENES = (['luz 1'] + [f'carta {COLORES[i]} {x} -24.6 {z} 100 70 0 255' for i, (x, z) in enumerate(ZONAS)] +
           ['luz 0', 'mosaico piedra -340 120 340 320 -24 5 2 2.5 1 255', 'luz 1',
            'vertical madera-clara 0 -24 40 54 63 220', 'marco -290 320 -114 320 0 1', 'marco 290 -190 226 -190 0 2',
            'vaciar', f'mesa {MESA} 0 -339 200 100 15 255 0', f'mesa {MESA} -100 -260 80 60 30 200 3'])


def comparar_dibujos(tool, dest, entorno, escala):
    ordenes = os.path.join(dest, 'ordenes.txt')
    with open(ordenes, 'w') as f:
        f.write('\n'.join(ORDENES) + '\n')
    png, js = os.path.join(dest, f'dibujo-{escala}.png'), os.path.join(dest, f'dibujos-{escala}.json')
    correr(tool, ['dibujar', ordenes, '--salida', png, '--dibujos', js, '--escala', str(escala)], entorno)
    with open(js) as f:
        dibujos = json.load(f)
    ids = {}
    with open(os.path.join(dest, 'texturas', 'ids.txt')) as f:
        for linea in f:
            n, i = linea.split()
            ids[n] = int(i)
    # The tool names its own colour canvases; the model works by name.
    nombres = {d['imagen']: d['nombre'] for d in dibujos}
    por_nombre = {n: n for n in ids if ids[n]}
    por_nombre.update({n: n for n in COLORES + [MESA]})
    cam = camara(DEFECTO, 0, 0)
    esperadas = ordenes_modelo(ORDENES, cam, (0, DEFECTO['CAM_Y'], DEFECTO['CAM_Z']), por_nombre, DEFECTO['CAM_Z'])
    if [n for n, _ in esperadas] != [d['nombre'] for d in dibujos]:
        fallo(f'dibujos: {[d["nombre"] for d in dibujos]} en vez de {[n for n, _ in esperadas]}')
        return
    for (n, vs), d in zip(esperadas, dibujos):
        if len(vs) != len(d['vertices']) or not d['malla']:
            fallo(f'malla {n}: {len(d["vertices"])} vértices en vez de {len(vs)}')
            continue
        a, b = np.array(vs, np.float64), np.array(d['vertices'], np.float64)
        if np.abs(a - b).max() > 0.01:
            i = np.unravel_index(np.argmax(np.abs(a - b)), a.shape)
            fallo(f'malla {n}: vértice {i[0]} campo {i[1]}: {b[i]} en vez de {a[i]}')
    # The picture: the model's triangles rasterised with the textures by name.
    modelo = texturas_modelo()
    for c in COLORES + [MESA]:
        modelo[c] = plano(int(c[1:], 16))
    fb, borde, textura = rasterizar([(n, vs) for n, vs in esperadas], modelo, escala)
    hecha = leer_png(png)[..., :3].astype(np.float64)
    diferencia = np.abs(hecha - fb).max(axis=2)
    lejos = ~borde
    malos = lejos & (diferencia > 8)
    malos_planos = malos & ~textura
    malos_textura = malos & textura
    n_textura = max(1, int((lejos & textura).sum()))
    if malos_planos.any():
        y, x = np.argwhere(malos_planos)[0]
        fallo(f'dibujo x{escala}: {int(malos_planos.sum())} píxeles planos distintos, p. ej. ({x}, {y}): '
              f'{hecha[y, x]} en vez de {fb[y, x]}')
    if malos_textura.sum() > 0.005 * n_textura:
        fallo(f'dibujo x{escala}: {int(malos_textura.sum())} de {n_textura} píxeles con textura distintos')
    pintados = int((lejos & (fb.max(axis=2) > 0)).sum())
    print(f'dibujo x{escala}: {len(dibujos)} mallas, {pintados} píxeles pintados comparados')
    if pintados < 1000 * escala * escala:
        fallo(f'dibujo x{escala}: casi nada pintado ({pintados})')


def comparar_packs(tool, dest, entorno, rng):
    """Arena images from a pack and the field switched on by the mod file alone."""
    usuario = os.path.join(dest, 'usuario-packs')
    arena = os.path.join(usuario, 'mods', 'arena-pack', 'texturas', 'arena')
    os.makedirs(arena, exist_ok=True)
    with open(os.path.join(usuario, 'mods', 'arena-pack', 'mod.json'), 'w') as f:
        f.write('{"textures": "texturas"}')
    hechas = {}
    for n, (w, h) in {'fondo': (32, 16), 'piso': (16, 16), 'costado': (8, 4), 'pasto': (4, 8)}.items():
        px = rng.integers(0, 256, (h, w, 4), dtype=np.uint8)
        px[..., 3] = 255
        Image.fromarray(px, 'RGBA').save(os.path.join(arena, n + '.png'))
        hechas['arena/' + n + '.png'] = px
    mod = os.path.join(dest, 'campo.tessarn-mod.json')
    with open(mod, 'w') as f:
        f.write('{"version": 1, "reglas": {"campoHd": {"activo": true, "tamanoModelos": 150}}}')
    e = {k: v for k, v in entorno.items() if k != 'TESSARN_CAMPO_HD'}
    e.update({'TESSARN_USER_DIR': usuario, 'TESSARN_DATA': mod})
    salida = os.path.join(dest, 'texturas-packs')
    os.makedirs(salida, exist_ok=True)
    r = correr(tool, ['texturas', '--salida', salida], e)
    ids = dict(l.split() for l in open(os.path.join(salida, 'ids.txt')))
    ids = {n: int(i) for n, i in ids.items()}
    linea = (f'campo HD: encendido (fondo {ids["arena/fondo.png"]}, piso {ids["arena/piso.png"]}, '
             f'costado {ids["costado"]}; modelos al 150 %)')
    if linea not in r.stderr:
        fallo(f'packs: sin «{linea}»: {r.stderr.strip()}')
    for n, px in hechas.items():
        if not ids.get(n):
            fallo(f'packs: {n} sin id')
            continue
        if not np.array_equal(leer_png(os.path.join(salida, n)), px):
            fallo(f'packs: {n} no es la imagen del pack')
    if not ids.get('costado') or ids['costado'] == ids['arena/costado.png']:
        fallo('packs: el costado generado no está')
    print('packs: 4 imágenes del pack')


def entorno_prueba(dest):
    """The tool's environment: an own user folder, an empty settings file, the field on."""
    os.makedirs(os.path.join(dest, 'usuario'), exist_ok=True)
    env_file = os.path.join(dest, 'vacio.env')
    open(env_file, 'w').close()
    entorno = {k: v for k, v in os.environ.items() if not k.startswith('TESSARN_')}
    entorno.update({'TESSARN_USER_DIR': os.path.join(dest, 'usuario'), 'TESSARN_ENV_FILE': env_file,
                    'TESSARN_CAMPO_HD': '1', 'TESSARN_CALIDAD': 'alta', 'SDL_VIDEO_DRIVER': 'offscreen',
                    'SDL_AUDIO_DRIVER': 'dummy', 'LP_NUM_THREADS': '1'})
    return entorno


def main():
    if len(sys.argv) != 5 or sys.argv[1] != 'comparar':
        print(__doc__)
        return 2
    tool, dest, semilla = sys.argv[2], sys.argv[3], int(sys.argv[4])
    entorno = entorno_prueba(dest)
    rng = np.random.default_rng(semilla)
    for clave, valor in (('TESSARN_CALIDAD', 'minima'), ('TESSARN_RENDIMIENTO', '1'), ('TESSARN_MODELOS', '0')):
        r = correr(tool, ['camara'], dict(entorno, **{clave: valor}), esperar=1)
        if r.stderr.count('campo HD: apagado (sin modelos 3D: modo rendimiento)') != 1 or r.stdout:
            fallo(f'{clave}={valor}: sin la línea de rechazo: {r.stderr.strip()}')
    comparar_texturas(tool, dest, entorno)
    comparar_camaras(tool, entorno, rng)
    for escala in (1, 4):
        comparar_dibujos(tool, dest, entorno, escala)
    comparar_packs(tool, dest, entorno, rng)
    with open(os.path.join(dest, 'mala.txt'), 'w') as f:
        f.write('luz 1\ncarta nada 0 0 0 1 1 0 255\n')
    r = correr(tool, ['dibujar', os.path.join(dest, 'mala.txt'), '--salida', os.path.join(dest, 'x.png')], entorno, 2)
    if 'línea 2' not in r.stderr:
        fallo(f'línea mala: {r.stderr.strip()}')
    print(f'{len(FALLOS)} fallos')
    return 1 if FALLOS else 0


if __name__ == '__main__':
    sys.exit(main())
