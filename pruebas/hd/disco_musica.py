#!/usr/bin/python3
# A MODE2 disc whose DATA/MASTER.XA holds a track table in its second sector and XA
# audio tracks interleaved sector by sector (track 64 on channel 0: a 500 Hz tone,
# track 65 on channel 1: 1000 Hz), all carrying XA file 1; track 66 names track 64's
# sectors with file 2, so nothing of it is audio for the engine.
#   disco_musica.py CARPETA TESSARN_AUDIO TESSARN_DISCO -> CARPETA/musica.cue
import os, struct, subprocess, sys

carpeta, audio, disco = sys.argv[1:4]
os.makedirs(os.path.join(carpeta, 'arbol', 'DATA'), exist_ok=True)

def correr(*args):
    subprocess.run(list(args), check=True, capture_output=True)

pistas = []
for hz in (500, 1000):
    wav, xa = (os.path.join(carpeta, 'tono-%d.%s' % (hz, e)) for e in ('wav', 'xa'))
    correr('sox', '-n', '-r', '44100', '-c', '2', '-b', '16', wav, 'synth', '3', 'sine', str(hz), 'gain', '-6')
    correr(audio, 'xa', wav, xa)
    d = open(xa, 'rb').read()
    pistas.append([d[k:k + 2304] for k in range(0, len(d), 2304)])
n = min(len(p) for p in pistas)

# Relative sectors: 0 a marker, 1 the table, then the two tracks in turn from 2.
tabla = bytearray(2048)
struct.pack_into('<II', tabla, 0, 0, 0)
def entrada(i, primero, ultimo, archivo, canal):
    struct.pack_into('<II', tabla, 8 + 8 * i, primero | archivo << 24, ultimo | canal << 24)
entrada(64, 2, 2 + 2 * (n - 1), 1, 0)
entrada(65, 3, 3 + 2 * (n - 1), 1, 1)
entrada(66, 2, 2 + 2 * (n - 1), 2, 0)
marca = b'TESSARN-MASTER-XA'.ljust(2048, b'\0')
cuerpo = marca + bytes(tabla) + bytes(2048 * 2 * n)
open(os.path.join(carpeta, 'arbol', 'DATA', 'MASTER.XA'), 'wb').write(cuerpo)
iso, bin_, cue = (os.path.join(carpeta, 'musica.' + e) for e in ('iso', 'bin', 'cue'))
correr('genisoimage', '-quiet', '-D', '-l', '-V', 'TESSARN', '-sysid', 'PLAYSTATION', '-o', iso,
       os.path.join(carpeta, 'arbol'))
correr(disco, 'construir', iso, bin_, 'MODE2')

# The audio sectors: form 2, submode audio + real time, stereo 37800 Hz 4-bit.
imagen = bytearray(open(bin_, 'rb').read())
inicio = next(k for k in range(0, len(imagen), 2352) if imagen[k + 24:k + 24 + 17] == b'TESSARN-MASTER-XA')
def bcd(v): return (v // 10) << 4 | v % 10
for s in range(2 * n):
    pista, k = s % 2, s // 2
    pos = inicio + 2352 * (2 + s)
    lba = pos // 2352 + 150
    cabeza = bytes([0] + [0xFF] * 10 + [0, bcd(lba // 4500), bcd(lba // 75 % 60), bcd(lba % 75), 2])
    sub = bytes([1, pista, 0x64, 0x01]) * 2
    imagen[pos:pos + 2352] = cabeza + sub + pistas[pista][k] + bytes(20 + 4)
open(bin_, 'wb').write(imagen)
print(cue)
