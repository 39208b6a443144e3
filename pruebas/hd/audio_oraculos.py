#!/usr/bin/python3
# Oracles for tessarn-audio, sox being the measure:
#   audio_oraculos.py tmus TOOL DIR     sox's IMA ADPCM WAVs re-framed as TMUS, our decode
#                                       against sox's, sample for sample
#   audio_oraculos.py efecto TOOL DIR   the effect mixer against a model of its rule
#   audio_oraculos.py vuelta TOOL DIR   a tone through codificar and tmus, measured by sox
# Prints one line per case; exit 0 when every case holds.
import array, math, os, re, struct, subprocess, sys

def sox(*args):
    return subprocess.run(['sox'] + list(args), check=True, capture_output=True)

def herramienta(tool, *args):
    return subprocess.run([tool] + list(args), capture_output=True, text=True)

def trozos(d):
    """RIFF chunks of a WAV: {id: body}."""
    assert d[:4] == b'RIFF' and d[8:12] == b'WAVE'
    pos, r = 12, {}
    while pos + 8 <= len(d):
        cid, talla = d[pos:pos + 4], struct.unpack_from('<I', d, pos + 4)[0]
        r[cid] = d[pos + 8:pos + 8 + talla]
        pos += 8 + talla + (talla & 1)
    return r

def ima_a_tmus(wav, tmus):
    """An MS IMA ADPCM WAV as TMUS: each block's header sample is sox's first output frame
    of the block, so a TMUS block starts after it with the same predictor and index."""
    t = trozos(open(wav, 'rb').read())
    fmt, datos = t[b'fmt '], t[b'data']
    etiqueta, canales, hz = struct.unpack_from('<HHI', fmt)
    alineado = struct.unpack_from('<H', fmt, 12)[0]
    por_bloque = struct.unpack_from('<H', fmt, 18)[0]
    total = struct.unpack_from('<I', t[b'fact'])[0]
    assert etiqueta == 0x11
    salida, frames, saltos = bytearray(), 0, []
    for b in range(0, len(datos) // alineado):
        n_wav = min(por_bloque, total - b * por_bloque)
        if n_wav <= 0:
            break
        saltos.append(b * por_bloque)
        n = n_wav - 1
        bloque = datos[b * alineado:(b + 1) * alineado]
        for c in range(canales):
            salida += bloque[4 * c:4 * c + 4]
        codigos = []
        cuerpo = bloque[4 * canales:]
        for j in range(n):
            for c in range(canales):
                byte = cuerpo[(j // 8) * 4 * canales + c * 4 + (j % 8) // 2]
                codigos.append(byte >> 4 if j & 1 else byte & 15)
        if len(codigos) & 1:
            codigos.append(0)
        salida += bytes(codigos[k] | codigos[k + 1] << 4 for k in range(0, len(codigos), 2))
        frames += n
    cab = b'TMUS' + struct.pack('<IHHII4x', hz, canales, por_bloque - 1, frames, 0)
    open(tmus, 'wb').write(cab + salida)
    return canales, saltos, frames, total

def caso_tmus(tool, d):
    bien = True
    for canales in (1, 2):
        for hz in (8000, 22050, 44100, 48000):
            nombre = os.path.join(d, 'ima-%d-%d' % (canales, hz))
            # A sweep up to the top of the band, so every code and most step indices come up.
            sox('-n', '-r', str(hz), '-c', str(canales), '-e', 'ima-adpcm', nombre + '.wav', 'synth', '1.3',
                'sine', '100:%d' % (hz // 2 - 100), 'vol', '0.95')
            c, saltos, frames, total = ima_a_tmus(nombre + '.wav', nombre + '.tmus')
            r = herramienta(tool, 'tmus', nombre + '.tmus', nombre + '-nuestro.wav')
            if r.returncode != 0:
                print('%s: tessarn-audio falló: %s' % (nombre, r.stderr.strip()))
                bien = False
                continue
            # sox decodes the last block whole; the song ends at the fact chunk's count.
            ref = array.array('h', sox(nombre + '.wav', '-t', 's16', '-').stdout)[:total * c]
            fuera = set(saltos)
            esperado = array.array('h')
            for f in range(len(ref) // c):
                if f not in fuera:
                    esperado.extend(ref[f * c:(f + 1) * c])
            nuestro = array.array('h', trozos(open(nombre + '-nuestro.wav', 'rb').read())[b'data'])
            diferencias = sum(1 for a, b in zip(nuestro, esperado) if a != b) + abs(len(nuestro) - len(esperado))
            cabecera = 'frecuencia %d canales %d muestras %d lazo 0' % (hz, c, frames)
            if r.stdout.strip() != cabecera:
                print('%s: cabecera %r, se esperaba %r' % (nombre, r.stdout.strip(), cabecera))
                bien = False
            print('%d Hz %d canal(es): %d muestras, %d diferencias' % (hz, c, len(esperado), diferencias))
            bien = bien and diferencias == 0 and len(esperado) > 0
    return bien

def wav16(ruta, muestras, canales=2, hz=44100):
    datos = array.array('h', muestras).tobytes()
    open(ruta, 'wb').write(b'RIFF' + struct.pack('<I', 36 + len(datos)) + b'WAVEfmt ' +
                           struct.pack('<IHHIIHH', 16, 1, canales, hz, hz * canales * 2, canales * 2, 16) +
                           b'data' + struct.pack('<I', len(datos)) + datos)

def leer16(ruta):
    return array.array('h', trozos(open(ruta, 'rb').read())[b'data'])

def modelo_efecto(base, sonidos, inicios, bloque=735):
    """The mixer's rule: six voices in order, each adds source x volume / 256 (toward
    zero) and saturates on its own; a start takes the first free voice or is dropped."""
    voces = [None] * 6  # [sonido, posicion, volumen]
    salida = list(base)
    cuadros = len(base) // 2
    for inicio in range(0, cuadros, bloque):
        for (s, vol, cuadro) in inicios:
            if cuadro == inicio // bloque:
                libre = next((v for v in range(6) if voces[v] is None), None)
                if libre is not None:
                    voces[libre] = [s, 0, vol]
        n = min(bloque, cuadros - inicio)
        for v in range(6):
            if voces[v] is None:
                continue
            fuente = sonidos[voces[v][0]]
            for i in range(n):
                if voces[v][1] >= len(fuente) // 2:
                    break
                for c in range(2):
                    m = int(fuente[2 * voces[v][1] + c] * voces[v][2] / 256)
                    k = 2 * (inicio + i) + c
                    salida[k] = max(-32768, min(32767, salida[k] + m))
                voces[v][1] += 1
            if voces[v][1] >= len(fuente) // 2:
                voces[v] = None
    return salida

def caso_efecto(tool, d):
    base = os.path.join(d, 'base.wav')
    sox('-n', '-r', '44100', '-c', '2', '-b', '16', base, 'synth', '0.5', 'sine', '1000', 'vol', '0.5')
    sonidos = {
        'a': [(-3 if k % 2 else 1200) * (1 if k % 4 < 2 else -1) for k in range(2 * 1000)],
        'b': [30000 - 7 * k for k in range(2 * 2000)],  # loud: saturates against the tone
        'c': [-(k % 900) * 11 for k in range(2 * 367)],  # ends in the middle of a block
    }
    for nombre, m in sonidos.items():
        wav16(os.path.join(d, nombre + '.wav'), m)
    # (sound, volume, start frame in 735-frame blocks)
    inicios = [('a', 256, 0), ('a', 128, 0), ('b', 256, 1), ('b', 300, 1), ('c', 256, 2), ('c', 200, 2),
               ('c', 90, 2),   # a seventh start while six play: dropped
               ('c', 256, 3),  # the first "c" voices ended mid-block 2: free again
               ('a', -512, 4), ('b', 100000, 5)]
    args = [base, os.path.join(d, 'efecto.wav')]
    for s, vol, cuadro in inicios:
        args += [os.path.join(d, s + '.wav'), str(vol), str(cuadro)]
    r = herramienta(tool, 'efecto', *args)
    if r.returncode != 0:
        print('tessarn-audio efecto falló: %s' % r.stderr.strip())
        return False
    b = leer16(base)
    esperado = modelo_efecto(b, {k: v for k, v in sonidos.items()}, inicios)
    nuestro = leer16(os.path.join(d, 'efecto.wav'))
    diferencias = sum(1 for x, y in zip(nuestro, esperado) if x != y) + abs(len(nuestro) - len(esperado))
    saturadas = sum(1 for x in nuestro if x in (32767, -32768))
    print('efecto: %d muestras, %d diferencias, %d saturadas' % (len(esperado), diferencias, saturadas))
    return diferencias == 0 and saturadas > 0 and len(esperado) == len(b)

def medir(ruta):
    """sox stat's frequency and RMS amplitude of the left channel. The frequency is
    counted from zero crossings, which the coder's noise multiplies near each crossing:
    it is read through a 2 kHz low-pass, the same for both files."""
    e = sox(ruta, '-n', 'remix', '1', 'stat').stderr.decode()
    rms = float(re.search(r'RMS\s+amplitude:\s+([\d.]+)', e).group(1))
    e = sox(ruta, '-n', 'remix', '1', 'lowpass', '2000', 'stat').stderr.decode()
    hz = float(re.search(r'Rough\s+frequency:\s+(-?\d+)', e).group(1))
    return hz, rms

def caso_vuelta(tool, d):
    tono, tmus, vuelta = (os.path.join(d, n) for n in ('tono.wav', 'tono.tmus', 'tono-vuelta.wav'))
    sox('-n', '-r', '44100', '-c', '2', '-b', '16', tono, 'synth', '10', 'sine', '440', 'gain', '-6')
    r = herramienta(tool, 'codificar', tono, tmus, '--lazo', '12345')
    if r.returncode != 0:
        print('codificar falló: %s' % r.stderr.strip())
        return False
    r = herramienta(tool, 'tmus', tmus, vuelta)
    hz0, rms0 = medir(tono)
    hz1, rms1 = medir(vuelta)
    n0, n1 = len(leer16(tono)), len(leer16(vuelta))
    db = 20 * math.log10(rms1 / rms0)
    print('vuelta: %s; %d/%d muestras, %.0f/%.0f Hz, %.3f dB' % (r.stdout.strip(), n1, n0, hz1, hz0, db))
    return (r.stdout.strip() == 'frecuencia 44100 canales 2 muestras 441000 lazo 12345' and n0 == n1 and
            abs(hz1 - hz0) <= 1 and abs(db) <= 0.5)

if __name__ == '__main__':
    caso, tool, d = sys.argv[1:4]
    ok = {'tmus': caso_tmus, 'efecto': caso_efecto, 'vuelta': caso_vuelta}[caso](tool, d)
    sys.exit(0 if ok else 1)
