#!/usr/bin/env python3
"""Memory cards and packs for the Oracle's tests, written from the card layout (1024
frames of 128 bytes; directory frames 1..15 with 0x51 and the file name at byte 10;
block b at frames 64 b .. 64 b + 63, the saved deck at frame 64 b + 4, the identity at
bytes 12..23 of frame 64 b + 12, the Oracle's block in frames 64 b + 30 .. 64 b + 63)
and from the block's own format (not from the engine's code).

    tarjeta_oraculo.py crear CARD SEED B:NAME[:IDENTITY] [--mazo C,C,...]
                       [--registros E:O:P:C:K:R,...] [--bloque ninguno]
                       [--parche OFFSET:HEX] [--voltear OFFSET]
        a card with that save; the deck (40 ids, the rest 0) at frame 64 B + 4; the
        block with the records (efecto, orbe, puesto, carta, copia, ranura), or none
        (noise); then bytes of the block replaced, or one byte flipped
    tarjeta_oraculo.py leer CARD B IDENTITY
        checks the block of save B on its own: magic, version, count, the identity,
        the FNV-1a hash and a zero tail; prints "bloque N" and one line per record
        ("E O P C K R"), or the first fault (exit 1)
    tarjeta_oraculo.py pack USER CATALOGUE.json
        USER/mods/oraculo: mod.json, the catalogue as oraculo.json and small PNGs
        (oraculo/fondo.png, oraculo/pedestal.png, oraculo/orbe.png, oraculo/orbe-N.png)
    tarjeta_oraculo.py marcos CARD_A CARD_B
        the frames that differ ("iguales" when none)
"""
import os
import struct
import sys
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tarjeta_partida  # noqa: E402

MARCO = 128
MARCOS = 1024
PRIMER_MARCO_BLOQUE = 30
MARCOS_BLOQUE = 34
BYTES_BLOQUE = MARCOS_BLOQUE * MARCO


def fnv(datos):
    h = 0x811C9DC5
    for b in datos:
        h = ((h ^ b) * 16777619) & 0xFFFFFFFF
    return h


def bloque(identidad, registros):
    cuerpo = b''.join(struct.pack('<HBBHBB', *r) for r in registros)
    b = bytearray(BYTES_BLOQUE)
    b[0:4] = b'ORAC'
    b[4] = 1
    struct.pack_into('<H', b, 6, len(registros))
    b[8:20] = identidad
    struct.pack_into('<I', b, 20, fnv(cuerpo))
    b[24:24 + len(cuerpo)] = cuerpo
    return b


def crear(args):
    salida, semilla, partida = args[0], int(args[1]), args[2]
    opciones = dict(zip(args[3::2], args[4::2]))
    # The card with its one save, as the autosave's tests make it.
    tarjeta_partida.crear([salida, str(semilla), partida])
    datos = bytearray(open(salida, 'rb').read())
    b = int(partida.split(':')[0])
    o = (64 * b + 12) * MARCO + 12
    identidad = bytes(datos[o:o + 12])  # the save's own, as the card holds it
    if '--mazo' in opciones:
        mazo = [int(c) for c in opciones['--mazo'].split(',') if c]
        mazo += [0] * (40 - len(mazo))
        o = (64 * b + 4) * MARCO
        datos[o:o + 80] = struct.pack('<40H', *mazo[:40])
    o = (64 * b + PRIMER_MARCO_BLOQUE) * MARCO
    if opciones.get('--bloque') != 'ninguno':
        registros = [tuple(int(x) for x in r.split(':')) for r in opciones.get('--registros', '').split(',') if r]
        datos[o:o + BYTES_BLOQUE] = bloque(identidad, registros)
    if '--parche' in opciones:
        desde, crudo = opciones['--parche'].split(':')
        crudo = bytes.fromhex(crudo)
        datos[o + int(desde):o + int(desde) + len(crudo)] = crudo
    if '--voltear' in opciones:
        datos[o + int(opciones['--voltear'])] ^= 0xFF
    open(salida, 'wb').write(datos)


def leer(args):
    datos = open(args[0], 'rb').read()
    b, identidad = int(args[1]), bytes.fromhex(args[2])
    if len(datos) != MARCO * MARCOS:
        sys.exit('no es una tarjeta: %d bytes' % len(datos))
    o = (64 * b + PRIMER_MARCO_BLOQUE) * MARCO
    k = datos[o:o + BYTES_BLOQUE]
    n = struct.unpack_from('<H', k, 6)[0]
    fallos = []
    if k[0:4] != b'ORAC':
        fallos.append('magia %r' % k[0:4])
    if k[4] != 1 or k[5] != 0:
        fallos.append('versión %d %d' % (k[4], k[5]))
    if n > 500:
        fallos.append('cuenta %d' % n)
    if k[8:20] != identidad:
        fallos.append('identidad %s' % k[8:20].hex())
    cuerpo = k[24:24 + 8 * n]
    if struct.unpack_from('<I', k, 20)[0] != fnv(cuerpo):
        fallos.append('huella %08x, los registros dan %08x' % (struct.unpack_from('<I', k, 20)[0], fnv(cuerpo)))
    if any(k[24 + 8 * n:]):
        fallos.append('cola no nula')
    if fallos:
        sys.exit('; '.join(fallos))
    print('bloque %d' % n)
    for i in range(n):
        print('%d %d %d %d %d %d' % struct.unpack_from('<HBBHBB', cuerpo, 8 * i))


def png(ruta, w, h, semilla):
    filas = b''.join(b'\0' + bytes(v for x in range(w) for v in (x * 31 & 255, y * 17 & 255, semilla, 255))
                     for y in range(h))

    def trozo(t, d):
        return struct.pack('>I', len(d)) + t + d + struct.pack('>I', zlib.crc32(t + d))
    os.makedirs(os.path.dirname(ruta), exist_ok=True)
    open(ruta, 'wb').write(b'\x89PNG\r\n\x1a\n' + trozo(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 6, 0, 0, 0)) +
                           trozo(b'IDAT', zlib.compress(filas)) + trozo(b'IEND', b''))


def escribir_pack(usuario, catalogo_texto, orbes=4):
    pack = os.path.join(usuario, 'mods', 'oraculo')
    os.makedirs(pack, exist_ok=True)
    open(os.path.join(pack, 'mod.json'), 'w').write('{"textures": "texturas"}')
    for i, n in enumerate(['fondo', 'pedestal', 'orbe'] + ['orbe-%d' % k for k in range(orbes)]):
        ruta = os.path.join(pack, 'texturas', 'oraculo', n + '.png')
        if not os.path.exists(ruta):
            png(ruta, 8, 4, 40 * i)
    open(os.path.join(pack, 'oraculo.json'), 'w').write(catalogo_texto)
    return pack


def marcos(args):
    a, b = open(args[0], 'rb').read(), open(args[1], 'rb').read()
    distintos = [m for m in range(min(len(a), len(b)) // MARCO) if a[m * MARCO:(m + 1) * MARCO] != b[m * MARCO:(m + 1) * MARCO]]
    print(' '.join(map(str, distintos)) if distintos or len(a) != len(b) else 'iguales')


if __name__ == '__main__':
    orden = sys.argv[1]
    if orden == 'pack':
        escribir_pack(sys.argv[2], open(sys.argv[3]).read())
    else:
        {'crear': crear, 'leer': leer, 'marcos': marcos}[orden](sys.argv[2:])
