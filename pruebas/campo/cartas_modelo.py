#!/usr/bin/env python3
"""Card pictures: a seeded fixture (WA_MRG.MRG on two disc images, pack folders, RAM
images with the card tables) and an independent numpy model of the card art, the
guardian-star icons, the card numbers and the classic face.

    cartas_modelo.py generar DEST SEMILLA       fixtures only
    cartas_modelo.py comparar TOOL DEST SEMILLA fixtures, then every picture the
                                                tool draws against the model
    cartas_modelo.py banco DEST                 disc and 722 packs of 1024-wide art

The model decodes the file bytes and composes pictures from the layouts alone; it
shares nothing with the engine but the fixture files.
"""
import json
import os
import shutil
import subprocess
import sys
from fractions import Fraction

import numpy as np
from PIL import Image

TAMANO = 0xB83E00
CORTE = 0x10000          # the short disc's file: small art of cards 1..32 only
ARTE_CHICA, ARTE_CHICA_PASO = 0, 2048
ARTE, ARTE_PASO = 0x165800, 14336
ICONOS, ICONOS_PALETA = 0xB50000, 0xB60500
HOJA, PALETAS = 0xB75800, 0xB83200
CARTAS = 722
RAM_TAMANO = 2 * 1024 * 1024
ESTADISTICAS, NIVEL, MARCOS = 0x1D4240, 0x1D5332, 0x1D9A00


# ---- Fixture ----

def paleta(rng, n):
    """Random 16-bit colours (bit 15 often set) with some words 0 and 0x8000."""
    p = rng.integers(0, 65536, n, dtype=np.uint16)
    ceros = rng.choice(n, max(1, n // 16), replace=False)
    p[ceros] = 0
    p[rng.integers(1, n)] = 0x8000
    return p


def escribir_mrg(rng):
    d = np.frombuffer(rng.bytes(TAMANO), dtype=np.uint8).copy()

    def poner(desp, datos):
        b = np.frombuffer(np.asarray(datos).tobytes(), dtype=np.uint8)
        d[desp:desp + len(b)] = b

    for c in range(1, CARTAS + 1):
        poner(ARTE_CHICA_PASO * (c - 1), rng.integers(0, 256, 1280, dtype=np.uint8))
        poner(ARTE_CHICA_PASO * (c - 1) + 1280, paleta(rng, 256).astype('<u2'))
        poner(ARTE + ARTE_PASO * c, rng.integers(0, 256, 9792, dtype=np.uint8))
        poner(ARTE + ARTE_PASO * c + 9792, paleta(rng, 256).astype('<u2'))
    # cards 10 and 11 share their art
    d[ARTE_CHICA_PASO * 10:ARTE_CHICA_PASO * 10 + 1792] = d[ARTE_CHICA_PASO * 9:ARTE_CHICA_PASO * 9 + 1792]
    a10, a11 = ARTE + ARTE_PASO * 10, ARTE + ARTE_PASO * 11
    d[a11:a11 + 10304] = d[a10:a10 + 10304]

    # guardian-star icons: 4-bit, rows 48..79, 16 colours with index 0 and a colour 0
    d[ICONOS + 128 * 48:ICONOS + 128 * 80] = rng.integers(0, 256, 128 * 32, dtype=np.uint8)
    pi = rng.integers(1, 65536, 16, dtype=np.uint16)
    pi[int(rng.integers(1, 16))] = 0
    poner(ICONOS_PALETA, pi.astype('<u2'))

    # frame sheet 128 x 176
    hoja = rng.integers(0, 256, (176, 128), dtype=np.uint8)
    hoja[8:16] = rng.choice(np.array([236, 237, 238, 239, 240, 236, 238, 240, 0, 64, 100, 235, 241], np.uint8),
                            (8, 128))
    hoja[16:48] = rng.choice(np.array([0, 0, 64, 64, 3, 77, 126, 200, 236, 250], np.uint8), (32, 128))
    hoja[48:] = rng.choice(np.array([64, 126, 126, 126, 5, 90, 180, 237, 255], np.uint8), (128, 128))
    poner(HOJA, hoja)
    for k in range(6):
        p = paleta(rng, 256)
        if k == 1:
            p[238] = 0   # a digit index whose colour is 0
        poner(PALETAS + 512 * k, p.astype('<u2'))
    return d.tobytes()


def png(ruta, pixeles):
    os.makedirs(os.path.dirname(ruta), exist_ok=True)
    Image.fromarray(pixeles).save(ruta)


def ruido(rng, w, h, canales=3):
    return rng.integers(0, 256, (h, w, canales), dtype=np.uint8)


def iso(arbol, ruta):
    subprocess.run(['genisoimage', '-quiet', '-l', '-o', ruta, arbol], check=True)


def generar(dest, semilla):
    rng = np.random.default_rng(semilla)
    if os.path.isdir(dest):
        shutil.rmtree(dest)
    mrg = escribir_mrg(rng)
    for nombre, datos in (('arbol', mrg), ('corto', mrg[:CORTE])):
        os.makedirs(f'{dest}/{nombre}/DATA')
        with open(f'{dest}/{nombre}/DATA/WA_MRG.MRG', 'wb') as f:
            f.write(datos)
    iso(f'{dest}/arbol', f'{dest}/disco.iso')
    iso(f'{dest}/corto', f'{dest}/corto.iso')
    os.makedirs(f'{dest}/vacio/mods')

    t = f'{dest}/usuario/mods/hd/t'
    os.makedirs(t)
    with open(f'{dest}/usuario/mods/hd/mod.json', 'w') as f:
        json.dump({'textures': 't'}, f)
    png(f'{t}/cards/0001.png', ruido(rng, 300, 240))
    Image.fromarray(ruido(rng, 64, 48)).save(f'{t}/cards/0002.jpg', quality=90)
    png(f'{t}/cards/0002.png', ruido(rng, 100, 80))
    png(f'{t}/cards/0003.small.png', ruido(rng, 200, 160))
    png(f'{t}/cards/0004.png', ruido(rng, 320, 256))
    png(f'{t}/cards/0005.png', ruido(rng, 2000, 160))
    png(f'{t}/cards/0007.small.png', ruido(rng, 100, 80))
    png(f'{t}/cards/0723.png', ruido(rng, 50, 40))
    estrella = ruido(rng, 20, 20, 4)
    estrella[..., 3] = rng.choice(np.array([0, 255, 90], np.uint8), (20, 20))
    png(f'{t}/estrellas/3.png', estrella)
    # frames of kind 0 at scale 4: a distinct value in every pixel
    v = np.arange(512 * 512, dtype=np.uint32).reshape(512, 512)
    marcos = np.stack([v & 255, (v >> 8) & 255, v >> 16, np.full_like(v, 255)], -1).astype(np.uint8)
    png(f'{t}/marcos0.png', marcos)
    iconos = ruido(rng, 256, 64, 4)
    iconos[..., 3] = rng.choice(np.array([0, 255, 1, 128, 254], np.uint8), (64, 256))
    png(f'{t}/iconos1.png', iconos)
    png(f'{t}/digitos2.png', ruido(rng, 79, 16, 4))
    digitos = ruido(rng, 160, 16, 4)
    digitos[..., 3] = rng.choice(np.array([0, 255, 60], np.uint8), (16, 160))
    png(f'{t}/digitos3.png', digitos)

    def entrada(archivo, desp, filas, clase):
        return {'file': archivo, 'archive': 'WA_MRG.MRG', 'offset': desp, 'words': 64, 'rows': filas, 'bpp': 8,
                'clut_offset': PALETAS + 512 * clase, 'clut_entries': 256}
    with open(f'{t}/manifest.json', 'w') as f:
        json.dump([entrada('marcos0.png', 0xB77000, 128, 0), entrada('iconos1.png', 0xB76000, 32, 1),
                   entrada('digitos2.png', 0xB75C00, 8, 2), entrada('digitos3.png', 0xB75C00, 8, 3)], f)

    # card tables: every type appears; RAM a has a valid frame table, RAM b a 7 in it
    palabras = rng.integers(0, 1 << 32, CARTAS + 1, dtype=np.uint64).astype(np.uint32)
    tipos = np.arange(CARTAS + 1) % 32
    rng.shuffle(tipos)
    palabras = (palabras & ~np.uint32(31 << 26)) | (tipos.astype(np.uint32) << 26)
    niveles = rng.integers(0, 256, CARTAS + 1, dtype=np.uint8)
    marcos_a = rng.integers(0, 7, CARTAS, dtype=np.uint8)
    marcos_b = marcos_a.copy()
    marcos_b[500] = 7
    for nombre, m in (('ram_a.bin', marcos_a), ('ram_b.bin', marcos_b)):
        ram = np.zeros(RAM_TAMANO, np.uint8)
        ram[ESTADISTICAS:ESTADISTICAS + 4 * (CARTAS + 1)] = np.frombuffer(palabras.astype('<u4').tobytes(), np.uint8)
        ram[NIVEL:NIVEL + CARTAS + 1] = niveles
        ram[MARCOS:MARCOS + CARTAS] = m
        ram.tofile(f'{dest}/{nombre}')
    return {'palabras': palabras, 'niveles': niveles, 'marcos': {'ram_a.bin': marcos_a, 'ram_b.bin': marcos_b}}


# ---- Model ----

class Modelo:
    def __init__(self, mrg, pack=None):
        self.mrg = mrg
        self.pack = pack   # the pack's image root, or None

    def rango(self, desp, largo):
        if desp < 0 or desp + largo > len(self.mrg):
            return None
        return np.frombuffer(self.mrg[desp:desp + largo], np.uint8)

    def colores(self, desp, n):
        b = self.rango(desp, 2 * n)
        return None if b is None else b.view('<u2').astype(np.int64)

    @staticmethod
    def rgb(c):
        """15-bit colours to RGBA8, alpha 255."""
        c = np.asarray(c, np.int64)
        return np.stack([(c & 31) * 255 // 31, ((c >> 5) & 31) * 255 // 31, ((c >> 10) & 31) * 255 // 31,
                         np.full_like(c, 255)], -1).astype(np.uint8)

    def arte_disco(self, desp, w, h, desp_paleta):
        p, i = self.colores(desp_paleta, 256), self.rango(desp, w * h)
        if p is None or i is None:
            return None
        return self.rgb(p[i.astype(np.int64)]).reshape(h, w, 4)

    def imagen_pack(self, ruta):
        if not self.pack or not os.path.exists(f'{self.pack}/{ruta}'):
            return None
        return np.asarray(Image.open(f'{self.pack}/{ruta}').convert('RGBA'))

    def arte_pack(self, sufijo, carta):
        for ext in ('jpg', 'png'):
            ruta = f'{self.pack}/cards/{carta:04d}{sufijo}.{ext}' if self.pack else None
            if ruta and os.path.exists(ruta):
                if ext == 'jpg':
                    return 'jpg'   # decoders differ: only its size is compared
                return self.imagen_pack(f'cards/{carta:04d}{sufijo}.png')
        return None

    def arte(self, carta, activas=722):
        if carta < 1 or carta > activas:
            return None
        p = self.arte_pack('', carta)
        if p is not None:
            return p
        return self.arte_disco(ARTE + ARTE_PASO * carta, 102, 96, ARTE + ARTE_PASO * carta + 9792) \
            if carta <= CARTAS else None

    def arte_chica(self, carta, activas=722):
        if carta < 1 or carta > activas:
            return None
        p = self.arte_pack('.small', carta)
        if p is not None:
            return p
        d = ARTE_CHICA_PASO * (carta - 1)
        return self.arte_disco(d, 40, 32, d + 1280) if carta <= CARTAS else None

    def icono(self, s):
        if s < 1 or s > 10:
            return None
        p = self.imagen_pack(f'estrellas/{s}.png')
        if p is not None:
            return p
        fila0 = ((s - 1) // 8 + 3) * 16
        col0 = 128 + 16 * ((s - 1) % 8)
        filas = self.rango(ICONOS + 128 * fila0, 2048).reshape(16, 128)
        pal = self.colores(ICONOS_PALETA, 16)
        out = np.zeros((64, 64, 4), np.uint8)
        for y in range(16):
            for x in range(16):
                c = col0 + x
                b = int(filas[y, c // 2])
                i = b >> 4 if c & 1 else b & 15
                if i == 0 or pal[i] == 0:
                    continue
                out[4 * y:4 * y + 4, 4 * x:4 * x + 4] = self.rgb(pal[i])
        return out

    def hoja(self):
        h, p = self.rango(HOJA, 22528), self.colores(PALETAS, 6 * 256)
        if h is None or p is None:
            return None
        p = p.reshape(6, 256)
        return h.reshape(176, 128), p, self.rgb(p)

    def numero(self, n):
        hp = self.hoja()
        if hp is None:
            return None
        hoja, pal, rgbs = hp
        texto = str(min(max(n, 0), 999999))
        out = np.zeros((32, 28 * len(texto) + 4, 4), np.uint8)
        for k, ch in enumerate(texto):
            d = int(ch)
            for y in range(8):
                for x in range(7):
                    i = int(hoja[8 + y, 1 + 8 * d + x])
                    if 236 <= i <= 240 and pal[0][i] != 0:
                        X = (7 * k + x) * 4
                        out[4 * y:4 * y + 4, X:X + 4] = rgbs[0][i]
        return out

    # -- face --
    def region(self, clase_region, k):
        """Pack replacement (image, base width) of frames/icons/digits of kind k."""
        if not self.pack:
            return None
        nombres = {('marcos', 0): ('marcos0.png', 128), ('iconos', 1): ('iconos1.png', 128),
                   ('digitos', 2): ('digitos2.png', 80), ('digitos', 3): ('digitos3.png', 80)}
        if (clase_region, k) not in nombres:
            return None
        archivo, base = nombres[(clase_region, k)]
        img = self.imagen_pack(archivo)
        if img is None or img.shape[1] < base:
            return None
        return img, base

    @staticmethod
    def copiar(lienzo, region, ox, oy, x, y, w, h, dx, dy, mezclar):
        """Source (row, column) = floor((y - oy + r / 4) x W / base): exact rationals."""
        img, base = region
        H, W = img.shape[:2]
        r = np.arange(4 * h)
        r = r[4 * dy + r < 224]
        q = np.arange(4 * w)
        q = q[4 * dx + q < 192]
        fy = np.array([int((y - oy + Fraction(int(v), 4)) * Fraction(W, base)) for v in r])
        fx = np.array([int((x - ox + Fraction(int(v), 4)) * Fraction(W, base)) for v in q])
        r, fy = r[(fy >= 0) & (fy < H)], fy[(fy >= 0) & (fy < H)]
        q, fx = q[(fx >= 0) & (fx < W)], fx[(fx >= 0) & (fx < W)]
        s = img[fy][:, fx].astype(np.int64)
        d = lienzo[(4 * dy + r)[:, None], (4 * dx + q)[None, :]].astype(np.int64)
        a = s[..., 3:4]
        mezcla = np.concatenate([(d[..., :3] * (255 - a) + s[..., :3] * a) // 255, np.maximum(d[..., 3:], a)], -1)
        copia = np.concatenate([s[..., :3], np.full_like(a, 255)], -1)
        nuevo = np.where((a == 255) | (not mezclar), copia, mezcla)
        nuevo = np.where(a == 0, d, nuevo)
        lienzo[(4 * dy + r)[:, None], (4 * dx + q)[None, :]] = nuevo.astype(np.uint8)

    @staticmethod
    def remuestrear(arte):
        h, w = arte.shape[:2]
        n = min(max(-(-w // 160), 1), 6)
        a = arte[..., :3].astype(np.float64)

        def tomas(ventana, lado):
            X = np.arange(ventana)[:, None]
            i = np.arange(n)[None, :]
            s = (X + (i + 0.5) / n) * lado / ventana - 0.5
            x0 = np.floor(s).astype(np.int64)
            f = s - x0
            x0[s < 0] = 0
            f[s < 0] = 0
            x1 = np.minimum(x0 + 1, lado - 1)
            return x0.ravel(), x1.ravel(), f.ravel()
        x0, x1, fx = tomas(160, w)
        y0, y1, fy = tomas(128, h)
        fx, fy = fx[None, :, None], fy[:, None, None]
        arriba = (1 - fx) * a[y0][:, x0] + fx * a[y0][:, x1]
        abajo = (1 - fx) * a[y1][:, x0] + fx * a[y1][:, x1]
        v = arriba * (1 - fy) + abajo * fy              # (128 n, 160 n, 3)
        v = v.reshape(128, n, 160, n, 3).mean(axis=(1, 3))
        out = np.empty((128, 160, 4), np.uint8)
        out[..., :3] = np.floor(np.clip(v, 0, 255)).astype(np.uint8)
        out[..., 3] = 255
        return out

    def cara(self, carta, atk, df, reverso, palabra=0, marcos=None):
        hp = self.hoja()
        if hp is None or (not reverso and not 1 <= carta <= CARTAS):
            return None
        hoja, pal, rgbs = hp
        lienzo = np.zeros((224, 192, 4), np.uint8)
        tipo = (palabra >> 26) & 31
        if reverso:
            k = 0
        else:
            valida = marcos is not None and int(marcos.max()) <= 6
            b = int(marcos[carta - 1]) if valida else 0
            k = b - 1 if 1 <= b <= 6 else {20: 1, 21: 2, 22: 3, 23: 4}.get(tipo, 0)
        x0 = 58 if reverso else 2

        def bloque(fx, fy, color):
            lienzo[4 * fy:4 * fy + 4, 4 * fx:4 * fx + 4] = color

        g = self.region('marcos', k)
        if g:
            self.copiar(lienzo, g, 0, 48, x0, 50, 48, 56, 0, 0, False)
        else:
            for fy in range(56):
                for fx in range(48):
                    i = int(hoja[50 + fy, x0 + fx])
                    if i == 64 or pal[k][i] == 0:
                        continue
                    if not reverso and i == 126 and 4 <= fx <= 43 and 4 <= fy <= 35:
                        continue
                    bloque(fx, fy, rgbs[k][i])
        if reverso:
            return lienzo
        arte = self.arte_chica(carta)
        if arte is not None and arte.shape[1] < 160:
            grande = self.arte(carta)
            if grande is not None:
                arte = grande
        if arte is not None:
            lienzo[16:144, 16:176] = self.remuestrear(arte)

        def numero(n, fila):
            g = self.region('digitos', 0) or (self.region('digitos', k) if k else None)
            texto = str(min(max(n, 0), 99999))
            m = len(texto)
            for j, ch in enumerate(texto):
                d, x = int(ch), 47 - 7 * (m - j)
                if g:
                    self.copiar(lienzo, g, 0, 8, 1 + 8 * d, 8, 7, 8, x, fila, True)
                    continue
                for y in range(8):
                    for c in range(7):
                        i = int(hoja[8 + y, 1 + 8 * d + c])
                        if 236 <= i <= 240 and pal[k][i] != 0 and x + c < 48 and fila + y < 56:
                            bloque(x + c, fila + y, rgbs[k][i])
        if tipo < 20:
            numero(atk, 39)
            numero(df, 47)
        elif tipo <= 23:
            col = {20: 0, 21: 64, 22: 96, 23: 32}[tipo]
            g = self.region('iconos', k)
            if g:
                self.copiar(lienzo, g, 0, 16, col, 16, 32, 16, 15, 39, True)
            else:
                for y in range(16):
                    for x in range(32):
                        i = int(hoja[16 + y, col + x])
                        if i in (0, 64) or pal[k][i] == 0 or 15 + x > 47 or 39 + y >= 56:
                            continue
                        bloque(15 + x, 39 + y, rgbs[k][i])
        return lienzo


# ---- Differential run ----

def comparar(tool, dest, semilla, gpu=None):
    info = generar(dest, semilla)
    with open(f'{dest}/arbol/DATA/WA_MRG.MRG', 'rb') as f:
        mrg = f.read()
    pack = f'{dest}/usuario/mods/hd/t'
    fallos = []
    n = [0]

    def correr(usuario, args):
        env = dict(os.environ, TESSARN_USER_DIR=f'{dest}/{usuario}')
        return subprocess.run([tool] + args, env=env, capture_output=True, text=True)

    def imagen(usuario, args, esperado, tolerancia=None, nombre=''):
        n[0] += 1
        salida = f'{dest}/salida.png'
        if os.path.exists(salida):
            os.remove(salida)
        r = correr(usuario, args + ['--salida', salida])
        if esperado is None:
            if r.returncode != 1:
                fallos.append(f'{nombre} {args}: estado {r.returncode}, se esperaba 1 (nada)\n{r.stderr}')
            return
        if r.returncode != 0:
            fallos.append(f'{nombre} {args}: estado {r.returncode}\n{r.stderr}')
            return
        obtenido = np.asarray(Image.open(salida).convert('RGBA'))
        if isinstance(esperado, tuple):   # only the size (JPEG)
            if obtenido.shape[:2] != esperado:
                fallos.append(f'{nombre} {args}: tamaño {obtenido.shape[:2]} != {esperado}')
            return
        if obtenido.shape != esperado.shape:
            fallos.append(f'{nombre} {args}: tamaño {obtenido.shape} != {esperado.shape}')
            return
        dif = np.abs(obtenido.astype(np.int64) - esperado.astype(np.int64))
        if tolerancia is not None:
            fuera = dif.copy()
            fuera[tolerancia] = 0
            dentro = dif[tolerancia]
            malo = fuera.max() > 0 or (dentro.size and dentro.max() > 1)
        else:
            malo = dif.max() > 0
        if malo:
            y, x = np.unravel_index(np.argmax(dif.max(axis=-1)), dif.shape[:2])
            fallos.append(f'{nombre} {args}: difiere en {np.count_nonzero(dif.max(axis=-1))} píxeles, máx {dif.max()}'
                          f' en ({x}, {y}): {obtenido[y, x]} != {esperado[y, x]}')

    ventana = np.zeros((224, 192), bool)
    ventana[16:144, 16:176] = True
    disco, corto = f'{dest}/disco.iso', f'{dest}/corto.iso'
    sin, con = Modelo(mrg), Modelo(mrg, pack)

    # art, small art, icons, numbers
    for carta in [1, 2, 3, 4, 5, 6, 7, 10, 11, 200, 722]:
        for modelo, usuario in ((sin, 'vacio'), (con, 'hd')):
            u = 'usuario' if usuario == 'hd' else usuario
            for chica in (False, True):
                e = modelo.arte_chica(carta) if chica else modelo.arte(carta)
                if isinstance(e, str):
                    e = (48, 64)
                imagen(u, ['arte', '--disco', disco, '--carta', str(carta)] + (['--chica'] if chica else []), e,
                       nombre='arte')
    for carta in (0, 723, 9999):
        imagen('vacio', ['arte', '--disco', disco, '--carta', str(carta)], None, nombre='arte')
    imagen('usuario', ['arte', '--disco', disco, '--carta', '723'], None, nombre='arte añadida sin tablas movidas')
    for s in range(0, 12):
        imagen('vacio', ['icono', '--disco', disco, '--estrella', str(s)], sin.icono(s), nombre='icono')
    imagen('usuario', ['icono', '--disco', disco, '--estrella', '3'], con.icono(3), nombre='icono del pack')
    imagen('usuario', ['icono', '--disco', disco, '--estrella', '4'], con.icono(4), nombre='icono del disco')
    for v in (0, 7, 1234567, -5, 999999, 1000000, 90210, 5):
        imagen('vacio', ['numero', '--disco', disco, '--valor', str(v)], sin.numero(v), nombre='número')
    imagen('vacio', ['numero', '--disco', corto, '--valor', '5'], None, nombre='número sin hoja')
    imagen('vacio', ['icono', '--disco', corto, '--estrella', '5'], None, nombre='icono sin hoja')

    # faces: each type, frame kinds from both RAM images, pack art, HD regions
    palabras, marcos = info['palabras'], info['marcos']
    por_tipo = {}
    for c in range(1, CARTAS + 1):
        por_tipo.setdefault(int(palabras[c] >> 26) & 31, []).append(c)
    rng = np.random.default_rng(semilla + 1)
    cartas = sorted({1, 2, 3, 4, 5, 6, 7, 10, 11, 722} | {int(rng.choice(v)) for v in por_tipo.values()}
                    | set(por_tipo[20][:3]) | set(por_tipo[3][:3]))
    for ram in ('ram_a.bin', 'ram_b.bin'):
        for modelo, usuario in ((sin, 'vacio'), (con, 'usuario')):
            for carta in cartas:
                if carta == 2 and modelo.pack:
                    continue   # its big art is a JPEG
                atk, df = [(int(rng.integers(0, 6000)), int(rng.integers(0, 6000))),
                           (123456, -1), (0, 99999)][carta % 3]
                e = modelo.cara(carta, atk, df, False, int(palabras[carta]), marcos[ram])
                imagen(usuario, ['cara', '--disco', disco, '--ram', f'{dest}/{ram}', '--carta', str(carta),
                                 '--atk', str(atk), '--def', str(df)], e, ventana, nombre='cara')
            imagen(usuario, ['cara', '--disco', disco, '--ram', f'{dest}/{ram}', '--reverso'],
                   modelo.cara(0, 0, 0, True), nombre='reverso')
    imagen('vacio', ['cara', '--disco', disco, '--carta', '723', '--atk', '1', '--def', '1'], None, nombre='cara 723')
    imagen('vacio', ['cara', '--disco', corto, '--reverso'], None, nombre='reverso sin hoja')
    imagen('vacio', ['cara', '--disco', corto, '--carta', '1', '--atk', '1', '--def', '1'], None,
           nombre='cara sin hoja')

    # the 512-wide frames image: every pixel of its back window appears, once
    salida = f'{dest}/reverso.png'
    r = correr('usuario', ['cara', '--disco', disco, '--reverso', '--salida', salida])
    if r.returncode == 0:
        v = np.asarray(Image.open(salida).convert('RGBA')).astype(np.int64)
        valores = v[..., 0] | v[..., 1] << 8 | v[..., 2] << 16
        esperado = np.arange(512 * 512).reshape(512, 512)[8:232, 232:424]
        if not np.array_equal(valores, esperado):
            fallos.append('reverso con marcos de 512: no es la ventana del pack píxel a píxel')
    else:
        fallos.append(f'reverso con marcos de 512: estado {r.returncode}')

    # data lines
    for carta in (1, 5, 200, 722):
        r = correr('vacio', ['datos', '--ram', f'{dest}/ram_a.bin', '--carta', str(carta)])
        w, b = int(palabras[carta]), int(info['niveles'][carta])
        tipo, g1, g2 = (w >> 26) & 31, (w >> 22) & 15, (w >> 18) & 15
        campos = [(w & 511) * 10, ((w >> 9) & 511) * 10, tipo, g1, g2, b & 15, b >> 4]
        n[0] += 1
        if r.returncode != 0 or r.stdout.split('\t')[:7] != [str(x) for x in campos]:
            fallos.append(f'datos {carta}: {r.stdout!r} (estado {r.returncode}), campos {campos}')

    # the anime cards' art hash tables: FNV-1a 64 over the file's bytes, sorted
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'mods'))
    from packs_oraculo import fnv

    def tablas(archivo):
        g = [(fnv(archivo[ARTE + ARTE_PASO * c:ARTE + ARTE_PASO * c + 9792]), c) for c in range(1, CARTAS + 1)
             if ARTE + ARTE_PASO * c + 9792 <= len(archivo)]
        ch = [(fnv(archivo[ARTE_CHICA_PASO * (c - 1):ARTE_CHICA_PASO * (c - 1) + 1280]), c) for c in range(1, CARTAS + 1)
              if ARTE_CHICA_PASO * (c - 1) + 1280 <= len(archivo)]
        return sorted(g), sorted(ch)

    for disco, archivo in (('disco.iso', mrg), ('corto.iso', mrg[:CORTE])):
        r = correr('vacio', ['huellas', '--disco', f'{dest}/{disco}'])
        n[0] += 1
        g, ch = [], []
        for linea in r.stdout.splitlines():
            tabla, h, c = linea.split()
            (g if tabla == 'grande' else ch).append((int(h, 16), int(c)))
        eg, ech = tablas(archivo)
        # ties (cards 10 and 11) may come in either order
        if r.returncode != 0 or sorted(g) != eg or sorted(ch) != ech or [x[0] for x in g] != [x[0] for x in eg] \
                or [x[0] for x in ch] != [x[0] for x in ech]:
            fallos.append(f'huellas {disco}: estado {r.returncode}, {len(g)}/{len(eg)} grandes, {len(ch)}/{len(ech)} chicas')
        if disco == 'disco.iso' and len({h for h, c in eg if c in (10, 11)}) != 1:
            fallos.append('huellas: las cartas 10 y 11 no comparten arte')

    # art placed in VRAM is found by its hash; elsewhere nothing is. With the GPU tool
    # the art goes in as the game puts it there, by GP0 CPU-to-VRAM transfers through
    # the GPU front, over noise uploaded the same way, and the front's dump is read.
    vram = np.frombuffer(np.random.default_rng(semilla + 1).bytes(1 << 20), '<u2').reshape(512, 1024).copy()
    cargas = []

    def poner(x, y, w, h, desp):
        vram[y:y + h, x:x + w] = np.frombuffer(mrg[desp:desp + 2 * w * h], '<u2').reshape(h, w)
        cargas.append((x, y, w, h, vram[y:y + h, x:x + w].copy()))

    for x, y, w, h in ((620, 240, 64, 64), (880, 280, 96, 140), (940, 0, 84, 120)):
        cargas.append((x, y, w, h, vram[y:y + h, x:x + w].copy()))
    poner(640, 256, 20, 32, ARTE_CHICA_PASO * 6)         # small art of card 7
    poner(900, 300, 51, 96, ARTE + ARTE_PASO * 10)       # big art of card 10 (= 11)
    poner(973, 0, 51, 96, ARTE + ARTE_PASO * 722)        # big art of card 722 at the right edge
    if gpu:
        lineas = []
        for x, y, w, h, px in cargas:
            lineas += ['GP0 A0000000', f'GP0 {y << 16 | x:08X}', f'GP0 {h << 16 | w:08X}']
            p = px.reshape(-1).astype(np.uint32)
            if len(p) % 2:
                p = np.append(p, 0)
            lineas += [f'GP0 {v:08X}' for v in (p[0::2] | p[1::2] << 16)]
        with open(f'{dest}/cargas.txt', 'w') as f:
            f.write('\n'.join(lineas) + '\n')
        r = subprocess.run([gpu, '--vram', f'{dest}/vram.bin', f'{dest}/cargas.txt'], capture_output=True, text=True)
        volcado = np.fromfile(f'{dest}/vram.bin', '<u2') if r.returncode == 0 else None
        if volcado is None or volcado.size != 512 * 1024:
            fallos.append(f'tessarn-gpu: estado {r.returncode} {r.stderr[-300:]}')
        else:
            zona = volcado.reshape(512, 1024)
            for x, y, w, h, px in cargas:
                if not np.array_equal(zona[y:y + h, x:x + w], vram[y:y + h, x:x + w]):
                    fallos.append(f'carga GP0 en {x},{y}: el volcado no trae lo subido')
    else:
        vram.tofile(f'{dest}/vram.bin')
    for x, y, tabla, esperado in ((640, 256, '--chica', {7}), (900, 300, '--grande', {10, 11}),
                                  (973, 0, '--grande', {722}), (641, 256, '--chica', {0}),
                                  (640, 256, '--grande', {0}), (974, 0, '--grande', {0})):
        r = correr('vacio', ['reconocer', '--disco', f'{dest}/disco.iso', '--vram', f'{dest}/vram.bin', '--x', str(x),
                             '--y', str(y), tabla])
        n[0] += 1
        if r.returncode != 0 or int(r.stdout.strip() or -1) not in esperado:
            fallos.append(f'reconocer {x},{y} {tabla}: {r.stdout.strip()!r} (estado {r.returncode}), se esperaba {esperado}')

    for f in fallos:
        print(f)
    print(f'{n[0]} casos, {len(fallos)} fallos')
    return 1 if fallos else 0


def banco(dest):
    """Disc of the fixture and a pack with 1024 x 820 art for every card (hard links)."""
    generar(dest, 7)
    t = f'{dest}/banco/mods/arte/t'
    os.makedirs(f'{t}/cards')
    with open(f'{dest}/banco/mods/arte/mod.json', 'w') as f:
        json.dump({'textures': 't'}, f)
    y, x = np.mgrid[0:820, 0:1024]
    arte = np.stack([x & 255, y & 255, (x + y) & 255], -1).astype(np.uint8)
    Image.fromarray(arte).save(f'{t}/cards/0001.png')
    for c in range(2, CARTAS + 1):
        os.link(f'{t}/cards/0001.png', f'{t}/cards/{c:04d}.png')
    return 0


if __name__ == '__main__':
    orden = sys.argv[1] if len(sys.argv) > 1 else ''
    if orden == 'generar' and len(sys.argv) == 4:
        generar(sys.argv[2], int(sys.argv[3]))
        sys.exit(0)
    if orden == 'comparar' and len(sys.argv) in (5, 6):
        sys.exit(comparar(sys.argv[2], sys.argv[3], int(sys.argv[4]), sys.argv[5] if len(sys.argv) == 6 else None))
    if orden == 'banco' and len(sys.argv) == 3:
        sys.exit(banco(sys.argv[2]))
    print(__doc__, file=sys.stderr)
    sys.exit(2)
