#!/usr/bin/env python3
"""PNG files of 8-bit samples written byte by byte with zlib, each row under a chosen
filter, and the RGBA8 pixels they must decode to, taken from the source pixels.

    png_casos.py DEST     writes DEST/NAME.png, DEST/NAME.rgba and DEST/casos.txt
                          (one line per case: NAME WIDTH HEIGHT, or NAME nulo when
                          the file must be refused)
"""
import os
import random
import struct
import sys
import zlib

CANALES = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}


def trozo(tipo, datos):
    return struct.pack('>I', len(datos)) + tipo + datos + struct.pack('>I', zlib.crc32(tipo + datos) & 0xFFFFFFFF)


def predictor(filtro, a, b, c):
    if filtro == 0:
        return 0
    if filtro == 1:
        return a
    if filtro == 2:
        return b
    if filtro == 3:
        return (a + b) // 2
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def filtrar(filas, bpp, filtros):
    """Each row's filter byte then its bytes minus the predictor of the unfiltered ones."""
    salida = bytearray()
    anterior = bytes(len(filas[0]))
    for y, fila in enumerate(filas):
        f = filtros[y % len(filtros)]
        salida.append(f)
        for i, x in enumerate(fila):
            a = fila[i - bpp] if i >= bpp else 0
            c = anterior[i - bpp] if i >= bpp else 0
            salida.append((x - predictor(f, a, anterior[i], c)) & 255)
        anterior = fila
    return bytes(salida)


def muestras(r, w, h, n, tope=255):
    """Rows of samples mixing noise, flat runs and ramps, so every predictor wins and ties."""
    filas = []
    for y in range(h):
        fila = []
        for i in range(w * n):
            modo = r.randrange(4)
            if modo == 0 or i < n:
                v = r.randint(0, tope)
            elif modo == 1:
                v = fila[i - n]
            elif modo == 2:
                v = filas[-1][i] if filas else 0
            else:
                v = min(tope, fila[i - n] + r.randint(0, 3))
            fila.append(v)
        filas.append(bytes(fila))
    return filas


def rgba(tipo, filas, w, paleta=None, alfas=b'', clave=None):
    salida = bytearray()
    for fila in filas:
        for x in range(w):
            if tipo == 0:
                g = fila[x]
                salida += bytes((g, g, g, 0 if clave is not None and g == clave[0] else 255))
            elif tipo == 2:
                p = tuple(fila[3 * x:3 * x + 3])
                salida += bytes(p) + bytes((0 if clave is not None and p == tuple(clave) else 255,))
            elif tipo == 3:
                i = fila[x]
                salida += bytes(paleta[3 * i:3 * i + 3]) + bytes((alfas[i] if i < len(alfas) else 255,))
            elif tipo == 4:
                g, a = fila[2 * x], fila[2 * x + 1]
                salida += bytes((g, g, g, a))
            else:
                salida += fila[4 * x:4 * x + 4]
    return bytes(salida)


def archivo(w, h, tipo, idat, antes=b'', partes=1, r=None, sin_fin=False):
    cuerpo = b'\x89PNG\r\n\x1a\n' + trozo(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, tipo, 0, 0, 0)) + antes
    if partes == 1:
        cuerpo += trozo(b'IDAT', idat)
    else:
        cortes = sorted(r.sample(range(1, len(idat)), partes - 1))
        trozos = [idat[a:b] for a, b in zip([0] + cortes, cortes + [len(idat)])]
        trozos.insert(2, b'')  # an empty data chunk between two others
        cuerpo += b''.join(trozo(b'IDAT', t) for t in trozos)
    return cuerpo if sin_fin else cuerpo + trozo(b'IEND', b'')


def main(dest):
    os.makedirs(dest, exist_ok=True)
    r = random.Random(20261217)
    casos = []

    def caso(nombre, datos, w=0, h=0, pixeles=None):
        with open(os.path.join(dest, nombre + '.png'), 'wb') as f:
            f.write(datos)
        if pixeles is None:
            casos.append(f'{nombre} nulo')
        else:
            assert len(pixeles) == 4 * w * h
            with open(os.path.join(dest, nombre + '.rgba'), 'wb') as f:
                f.write(pixeles)
            casos.append(f'{nombre} {w} {h}')

    def imagen(tipo, w, h, filtros, tope=255, colores=256):
        filas = muestras(r, w, h, CANALES[tipo], tope if tipo != 3 else colores - 1)
        paleta = bytes(r.randrange(256) for _ in range(3 * colores)) if tipo == 3 else None
        return filas, paleta

    todos = [0, 1, 2, 3, 4]
    # Every colour type at widths 1, 3 and 1023, every filter on the first row and after.
    for tipo in CANALES:
        for w, h in ((1, 7), (3, 6), (1023, 5)):
            for k in range(5 if w < 1023 else 1):
                filtros = todos[k:] + todos[:k]
                filas, paleta = imagen(tipo, w, h, filtros)
                antes = trozo(b'PLTE', paleta) if tipo == 3 else b''
                idat = zlib.compress(filtrar(filas, CANALES[tipo], filtros), 9)
                caso(f't{tipo}-w{w}-f{k}', archivo(w, h, tipo, idat, antes), w, h, rgba(tipo, filas, w, paleta))
    # Runs of Paeth rows, even and odd, broken by the other filters, wide images.
    for tipo in (2, 6, 0, 4):
        for nombre, filtros, h in (('paeth', [4], 9), ('mezcla', [4, 4, 4, 1, 4, 3, 4, 4, 2, 0, 4], 22)):
            filas, _ = imagen(tipo, 517, h, filtros)
            idat = zlib.compress(filtrar(filas, CANALES[tipo], filtros), 6)
            caso(f't{tipo}-{nombre}', archivo(517, h, tipo, idat), 517, h, rgba(tipo, filas, 517))

    # tRNS: grey and RGB keys that some pixels match, a palette alpha shorter than it.
    filas = muestras(r, 40, 9, 1, 3)
    idat = zlib.compress(filtrar(filas, 1, todos), 9)
    caso('gris-clave', archivo(40, 9, 0, idat, trozo(b'tRNS', struct.pack('>H', 2))), 40, 9,
         rgba(0, filas, 40, clave=(2,)))
    filas = [bytes(v & 0xC0 for v in f) for f in muestras(r, 41, 9, 3)]
    idat = zlib.compress(filtrar(filas, 3, [4, 4, 1, 4, 2, 3, 4, 4, 0]), 9)
    caso('rgb-clave', archivo(41, 9, 2, idat, trozo(b'tRNS', struct.pack('>HHH', 0x40, 0x80, 0xC0))), 41, 9,
         rgba(2, filas, 41, clave=(0x40, 0x80, 0xC0)))
    filas, paleta = imagen(3, 33, 8, todos, colores=20)
    alfas = bytes(r.randrange(256) for _ in range(11))
    idat = zlib.compress(filtrar(filas, 1, todos), 9)
    caso('paleta-alfa', archivo(33, 8, 3, idat, trozo(b'PLTE', paleta) + trozo(b'tRNS', alfas)), 33, 8,
         rgba(3, filas, 33, paleta, alfas))

    # The data split over several chunks, an ancillary chunk before them; stored blocks.
    filas, _ = imagen(6, 300, 12, todos)
    idat = zlib.compress(filtrar(filas, 4, todos), 9)
    caso('varios-idat', archivo(300, 12, 6, idat, trozo(b'tEXt', b'Comment\x00x'), partes=5, r=r), 300, 12,
         rgba(6, filas, 300))
    filas, _ = imagen(2, 99, 10, todos)
    idat = zlib.compress(filtrar(filas, 3, todos), 0)
    caso('sin-comprimir', archivo(99, 10, 2, idat), 99, 10, rgba(2, filas, 99))
    # More data than rows is read up to the rows.
    filas, _ = imagen(2, 20, 6, todos)
    crudo = filtrar(filas, 3, todos)
    caso('datos-de-sobra', archivo(20, 6, 2, zlib.compress(crudo + bytes(61))), 20, 6, rgba(2, filas, 20))

    # Damaged files: each must be refused.
    base_filas, _ = imagen(2, 64, 16, todos)
    crudo = filtrar(base_filas, 3, todos)
    bueno = zlib.compress(crudo, 9)
    caso('idat-cortado', archivo(64, 16, 2, bueno[:len(bueno) // 2]))
    caso('zlib-suma-cabecera', archivo(64, 16, 2, bytes((0x78, 0x9D)) + bueno[2:]))
    caso('zlib-metodo', archivo(64, 16, 2, bytes((0x77, 0x85)) + bueno[2:]))
    caso('zlib-diccionario', archivo(64, 16, 2, bytes((0x78, 0xBB)) + bueno[2:]))
    caso('zlib-bloque-3', archivo(64, 16, 2, bytes((0x78, 0x9C, 0x07)) + bytes(40)))
    malo = bytearray(crudo)
    malo[5 * (64 * 3 + 1)] = 5  # row 5's filter byte
    caso('filtro-5', archivo(64, 16, 2, zlib.compress(bytes(malo))))
    caso('filas-de-menos', archivo(64, 16, 2, zlib.compress(crudo[:-(64 * 3 + 1)])))
    caso('sin-iend', archivo(64, 16, 2, bueno, sin_fin=True))
    caso('critico-desconocido', archivo(64, 16, 2, bueno, trozo(b'ZZZZ', b'abc')))
    caso('segunda-cabecera', archivo(64, 16, 2, bueno, trozo(b'IHDR', struct.pack('>IIBBBBB', 64, 16, 8, 2, 0, 0, 0))))
    # Indices past a 20-colour palette.
    filas = muestras(r, 30, 5, 1, 40)
    caso('indice-fuera', archivo(30, 5, 3, zlib.compress(filtrar(filas, 1, todos)),
                                 trozo(b'PLTE', bytes(r.randrange(256) for _ in range(60)))))

    with open(os.path.join(dest, 'casos.txt'), 'w') as f:
        f.write('\n'.join(casos) + '\n')
    return 0


if __name__ == '__main__':
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    sys.exit(main(sys.argv[1]))
