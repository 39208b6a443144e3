#!/usr/bin/python3
"""Independent models of the online duel's screens, written from their rules, for the
tests in pantallas.cpp (run with /usr/bin/python3: numpy and PIL).

  cortina T [--soltada R] [--anchos W1 W2] [--fondo W H] [--logo W H] [--extra]
      the curtain's quads at T s (R s after the release) as JSON lines:
      [role, x0, y0, x1, y1, u0, v0, u1, v1, alpha, brightness]
  silbido WAV        the whoosh against the WAV file: samples, clipping, spectrum, pan
  orbita X Y Z T...  the end screen's orbit camera words at each T
  foto FOTO CANVAS.raw   the curtain's photo canvas (160 x 160 RGBA) against the
      nearest-pixel sampling and the circular mask
  retrato FOTO CANVAS.raw  the end screen's portrait canvas (320 x 320) likewise
  sondas PNG X Y R G B TOL ...  pixel probes of a picture
  palabras LENGUA RESULTADO W H ALFA.raw ...  the built-in result words (their alpha
      as the engine decodes it) against the word drawn fresh with the system's font
"""
import json
import math
import os
import sys

import numpy as np


def s(x):
    x = min(max(x, 0.0), 1.0)
    return x * x * (3 - 2 * x)


def clamp(x):
    return min(max(x, 0.0), 1.0)


def cortina(args):
    t = float(args[0])
    r = None
    anchos = (0.0, 0.0)
    fondo = logo = None
    extra = False
    i = 1
    while i < len(args):
        if args[i] == '--soltada':
            r = float(args[i + 1]) / 0.7; i += 2
        elif args[i] == '--anchos':
            anchos = (float(args[i + 1]), float(args[i + 2])); i += 3
        elif args[i] == '--fondo':
            fondo = (int(args[i + 1]), int(args[i + 2])); i += 3
        elif args[i] == '--logo':
            logo = (int(args[i + 1]), int(args[i + 2])); i += 3
        elif args[i] == '--extra':
            extra = True; i += 1
        else:
            raise SystemExit('opción: ' + args[i])
    A = int((1 - s(r if r is not None else 0)) * 255)
    quads = []

    def quad(rol, x0, y0, x1, y1, u0, v0, u1, v1, a, b=128):
        if a <= 0 or x1 <= x0 or y1 <= y0:
            return
        quads.append([rol, x0, y0, x1, y1, u0, v0, u1, v1, min(a, 255), max(0, min(b, 255))])

    quad('negro', -5, -5, 325, 245, 0, 0, 1, 1, A)
    if fondo:
        asp = fondo[0] / fondo[1]
        w, h = (240 * asp, 240) if asp > 4 / 3 else (320, 320 / asp)
        k = 1.08 - 0.06 * clamp(t / 14)
        quad('fondo', 160 - w * k / 2, 120 - h * k / 2, 160 + w * k / 2, 120 + h * k / 2, 0, 0, 1, 1, A,
             max(1, int(s(t / 1.2) * 62)))
    quad('sombra', -5, -2, 325, 62, 0, 0, 1, 1, A)
    quad('sombra', -5, 178, 325, 242, 0, 1, 1, 0, A)
    if logo:
        k = min(96 / logo[0], 38 / logo[1])
        w, h = logo[0] * k, logo[1] * k
        quad('logo', 160 - w / 2, 36 - h / 2, 160 + w / 2, 36 + h / 2, 0, 0, 1, 1, int(s((t - 0.3) / 0.9) * A * 0.92))
    if not extra:
        an = s((t - 0.6) / 0.6)
        for j in (0, 1):
            base = 220 if j else 100
            sj = s((t - 0.2 - 0.12 * j) / 0.9)
            x = base + (26 if j else -26) * (1 - sj)
            quad('foto%d' % (j + 1), x - 27, 85, x + 27, 139, 0, 0, 1, 1, int(sj * A))
            w = anchos[j]
            quad('texto', x - w / 2, 147, x + w / 2, 157, (base - w / 2) / 320, 147 / 240, (base + w / 2) / 320,
                 157 / 240, int(an * A))
        sv = s((t - 0.7) / 0.8)
        quad('oro', 146 - 16 * sv, 111.7, 146, 112.3, 0, 0, 1, 1, int(sv * A * 0.8))
        quad('oro', 174, 111.7, 174 + 16 * sv, 112.3, 0, 0, 1, 1, int(sv * A * 0.8))
        quad('texto', 146, 104, 174, 120, 146 / 320, 104 / 240, 174 / 320, 120 / 240, int(sv * A))
        L = int(s((t - 1) / 0.8) * A)
        quad('texto', 100, 205, 220, 215, 100 / 320, 205 / 240, 220 / 320, 215 / 240, int(0.9 * L))
        for k in range(3):
            p = (math.sin(2.6 * t - 0.8 * k) * 0.5 + 0.5) * 0.6 + 0.25
            x = 154 + 6 * k
            quad('brillo', x - 1.3, 219.7, x + 1.3, 222.3, 0, 0, 1, 1, int(L * p))
    if t < 0.5 and fondo:
        quad('fondo', 0.75, 0.75, 1.25, 1.25, 0, 0, 1, 1, 1)
    for q in quads:
        print(json.dumps(q))
    return 0


def silbido_modelo():
    n_total, largo = 58212, 39690
    izq = np.zeros(n_total)
    der = np.zeros(n_total)
    pasadas = []
    ruido = np.empty(2 * largo)
    v = 0x01234567
    for i in range(2 * largo):
        v ^= (v << 13) & 0xFFFFFFFF
        v ^= v >> 17
        v ^= (v << 5) & 0xFFFFFFFF
        ruido[i] = (v - (1 << 32) if v >= 1 << 31 else v) / 2 ** 31
    for k in (0, 1):
        inicio = int(round((0.2 + 0.12 * k) * 44100))
        banda = bajo = 0.0
        sola = np.zeros((largo, 2))
        for i in range(largo):
            xx = i / largo
            e = (1 - xx) * 6 * xx / 1.5
            g = 2 * math.sin(math.pi * (300 + 1800 * e) / 44100)
            banda += g * (ruido[k * largo + i] - bajo - 0.55 * banda)
            bajo += g * banda
            m = e ** 1.3 * banda * 0.42
            p = 0.15 + 0.3 * xx if k == 0 else 0.85 - 0.3 * xx
            izq[inicio + i] += (1 - p) * m
            der[inicio + i] += p * m
            sola[i] = ((1 - p) * m, p * m)
        pasadas.append(sola)
    return np.clip(np.floor(np.stack([izq, der], 1) * 32767 + 0.5), -32768, 32767), pasadas


def silbido(args):
    import wave
    w = wave.open(args[0])
    fallos = []
    if (w.getnchannels(), w.getsampwidth(), w.getframerate(), w.getnframes()) != (2, 2, 44100, 58212):
        fallos.append('formato %s' % (w.getparams(),))
    datos = np.frombuffer(w.readframes(w.getnframes()), '<i2').astype(np.float64).reshape(-1, 2)
    modelo, pasadas = silbido_modelo()
    dif = np.abs(datos - modelo).max()
    if dif > 1:
        fallos.append('muestra distinta en %d LSB (cuadro %d)' % (dif, int(np.abs(datos - modelo).max(1).argmax())))
    topes = np.abs(datos) >= 32767
    corridas = (topes[1:] & topes[:-1]).sum()
    if topes.sum() > 20 or corridas > 4:
        fallos.append('saturado: %d muestras, %d seguidas' % (topes.sum(), corridas))
    # Spectral centroid of 20 ms windows inside each pass's loud middle.
    mono = datos.sum(1)
    ven = 882
    cents = []
    for a in range(0, len(mono) - ven, ven):
        tramo = mono[a:a + ven] * np.hanning(ven)
        esp = np.abs(np.fft.rfft(tramo))
        f = np.fft.rfftfreq(ven, 1 / 44100)
        if (tramo ** 2).mean() > 1e4:
            cents.append((a, float((esp ** 2 * f).sum() / (esp ** 2).sum())))
    # The filter's centre frequency follows the envelope within 300..2100 Hz, but a
    # band-pass this wide (damping 0.55) sends white noise through skirts that fall by
    # only 6 dB an octave, so the centroid of its output sits well above the centre:
    # about 730 Hz at 300 and 3.9 kHz at 2100. Each window's centroid is held to the
    # centroid of the filter's own response at that moment, the passes summed by
    # their loudness (sample = e^1.3 x band x 0.42 on white noise).
    todos = np.array([c for _, c in cents])
    n = len(todos) // 5
    if n < 2 or not (todos[:n].mean() < todos[2 * n:3 * n].mean() > todos[-n:].mean()):
        fallos.append('el centroide no sube y baja: %s' % todos.round().tolist())
    f = np.fft.rfftfreq(ven, 1 / 44100)
    z1 = np.exp(-2j * np.pi * f / 44100)
    razones = []
    for a, c in cents:
        potencia = np.zeros(len(f))
        for k in (0, 1):
            i = a + ven / 2 - int(round((0.2 + 0.12 * k) * 44100))
            if 0 <= i < 39690:
                xx = i / 39690
                e = (1 - xx) * 6 * xx / 1.5
                g = 2 * math.sin(math.pi * (300 + 1800 * e) / 44100)
                h = g * (1 - z1) / ((1 - z1) ** 2 + g * 0.55 * z1 * (1 - z1) + g * g * z1)
                potencia += (e ** 1.3 * 0.42) ** 2 * np.abs(h) ** 2
        razones.append(c / ((potencia * f).sum() / potencia.sum()))
    razones = np.array(razones)
    if not (0.9 < razones.mean() < 1.1 and 0.7 < razones.min() and razones.max() < 1.4):
        fallos.append('el centroide no es el del filtro: %s' % razones.round(2).tolist())
    # The samples are the model's within 1 LSB, so each pass's pan is read from the
    # model's passes: the first moves right, the second left.
    def derecha(p, a, b):
        return float((p[a:b, 1] ** 2).sum() / (p[a:b, 0] ** 2).sum())
    q = 39690 // 5
    if not derecha(pasadas[0], 4 * q, 5 * q) > derecha(pasadas[0], 0, q):
        fallos.append('la primera pasada no va a la derecha')
    if not derecha(pasadas[1], 4 * q, 5 * q) < derecha(pasadas[1], 0, q):
        fallos.append('la segunda pasada no va a la izquierda')
    print('\n'.join(fallos) if fallos else 'ok')
    return 1 if fallos else 0


def orbita(args):
    x, y, z = (int(a) for a in args[:3])
    r = math.hypot(x, z)
    r = (554 if r < 100 else r) * 1.12
    h = (y if y < -60 else -229) * 1.85
    a0 = math.atan2(x, z)
    fuera = []
    for T in (float(a) for a in args[3:]):
        a = 0.32 * T * T / 3 if T < 1.5 else 0.32 * (T - 0.75)
        e = 1 - s(T / 1.6)
        rad = r * (1 - 3 * e / 28)
        alt = h * (1 - 17 * e / 37)
        fuera.append('%d %d %d' % (round(math.sin(a0 + a) * rad), round(alt), round(math.cos(a0 + a) * rad)))
    print('\n'.join(fuera))
    return 0


def cargar(ruta):
    from PIL import Image
    return np.asarray(Image.open(ruta).convert('RGBA')).astype(np.float64)


def foto(args):
    img = cargar(args[0])
    lienzo = np.fromfile(args[1], np.uint8).reshape(160, 160, 4).astype(np.float64)
    h, w = img.shape[:2]
    lado = min(w, h)
    ox, oy = (w - lado) // 2, (h - lado) // 2
    idx = np.arange(152) * lado // 152
    muestra = img[oy + idx][:, ox + idx]
    c = np.arange(152) + 0.5 - 76
    d2 = c[None, :] ** 2 + c[:, None] ** 2
    dentro = d2 <= 5550.25
    obtenido = lienzo[4:156, 4:156]
    dif = np.abs(obtenido[dentro][:, :3] - muestra[dentro][:, :3]).max()
    fallos = []
    if dif > 1:
        fallos.append('dentro del disco: %d' % dif)
    print('ok' if not fallos else '\n'.join(fallos))
    return 1 if fallos else 0


def retrato(args):
    img = cargar(args[0])
    lienzo = np.fromfile(args[1], np.uint8).reshape(320, 320, 4).astype(np.float64)
    h, w = img.shape[:2]
    lado = min(w, h)
    ox, oy = (w - lado) / 2, (h - lado) / 2
    pos = (np.arange(296) + 0.5) * lado / 296 - 0.5
    sx = np.clip(pos + ox, 0, w - 1)
    sy = np.clip(pos + oy, 0, h - 1)
    x0 = np.floor(sx).astype(int); y0 = np.floor(sy).astype(int)
    x1 = np.minimum(x0 + 1, w - 1); y1 = np.minimum(y0 + 1, h - 1)
    fx = (sx - x0)[None, :, None]; fy = (sy - y0)[:, None, None]
    m = (img[y0][:, x0] * (1 - fx) + img[y0][:, x1] * fx) * (1 - fy) + (img[y1][:, x0] * (1 - fx) + img[y1][:, x1] * fx) * fy
    c = np.arange(296) + 0.5 - 148
    d2 = c[None, :] ** 2 + c[:, None] ** 2
    dentro = d2 <= 21316
    dif = np.abs(lienzo[12:308, 12:308][dentro][:, :3] - m[dentro][:, :3]).max()
    print('ok' if dif <= 2 else 'dentro del disco: %d' % dif)
    return 0 if dif <= 2 else 1


def sondas(args):
    img = cargar(args[0])
    fallos = []
    v = args[1:]
    for i in range(0, len(v), 6):
        x, y, r, g, b, tol = (int(float(a)) for a in v[i:i + 6])
        p = img[y, x, :3]
        if np.abs(p - (r, g, b)).max() > tol:
            fallos.append('(%d, %d): %s en vez de (%d, %d, %d)' % (x, y, p.astype(int).tolist(), r, g, b))
    print('ok' if not fallos else '\n'.join(fallos))
    return 1 if fallos else 0


# The result words as a Vietnamese, Japanese or Chinese player reads them, and the
# fonts of scripts/instalar that hold their letters (file, face in the collection).
PALABRAS = {
    'vi': (('THẮNG', 'THUA', 'NGƯỜI THẮNG'), '/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf', 0),
    'ja': (('勝利', '敗北', '勝者'), '/usr/share/fonts/opentype/noto/NotoSansCJK-Bold.ttc', 0),
    'zh': (('胜利', '失败', '胜者'), '/usr/share/fonts/opentype/noto/NotoSansCJK-Bold.ttc', 2),
}


def tinta(alfa):
    """The inked box of an alpha plane, resampled to 64 x 32 and cut at half."""
    from PIL import Image
    m = alfa > 127
    filas, cols = np.nonzero(m.any(1))[0], np.nonzero(m.any(0))[0]
    if not len(filas):
        return None
    caja = alfa[filas[0]:filas[-1] + 1, cols[0]:cols[-1] + 1].astype(np.uint8)
    return np.asarray(Image.fromarray(caja).resize((64, 32), Image.BILINEAR)) > 127


def palabras(args):
    from fontTools.ttLib import TTFont
    from PIL import Image, ImageDraw, ImageFont
    fallos = []
    mapas, fuentes = {}, {}
    for i in range(0, len(args), 5):
        lengua, r, w, h = args[i], int(args[i + 1]), int(args[i + 2]), int(args[i + 3])
        alfa = np.fromfile(args[i + 4], np.uint8).reshape(h, w)
        textos, fuente, cara = PALABRAS[lengua]
        nombre = '%s %d' % (lengua, r)
        if not os.path.exists(fuente):
            fallos.append('%s: falta la fuente %s (scripts/instalar)' % (nombre, fuente))
            continue
        if lengua not in mapas:
            mapas[lengua] = TTFont(fuente, fontNumber=cara, lazy=True).getBestCmap()
            fuentes[lengua] = ImageFont.truetype(fuente, 96, index=cara)
        mapa, f = mapas[lengua], fuentes[lengua]
        # Every letter has a glyph of its own in the font (no empty box in its place).
        sin = [c for c in textos[r] if c != ' ' and ord(c) not in mapa]
        if sin:
            fallos.append('%s: la fuente no tiene %s' % (nombre, sin))
        cubierta = (alfa > 127).mean()
        if not 0.08 < cubierta < 0.7:
            fallos.append('%s: %.0f %% de tinta' % (nombre, 100 * cubierta))
        # Shape: the image's ink against each word of the language drawn anew; its own
        # word must match, and better than the other two.
        parecidos = []
        for t in textos:
            x0, y0, x1, y1 = f.getbbox(t)
            ref = Image.new('L', (x1 - x0 + 8, y1 - y0 + 8), 0)
            ImageDraw.Draw(ref).text((4 - x0, 4 - y0), t, fill=255, font=f)
            a, b = tinta(alfa), tinta(np.asarray(ref))
            parecidos.append(0.0 if a is None else float((a & b).sum() / max((a | b).sum(), 1)))
        if parecidos[r] < 0.7 or parecidos[r] <= max(p for k, p in enumerate(parecidos) if k != r):
            fallos.append('%s: no dice %s (parecido %s)' % (nombre, textos[r], [round(p, 2) for p in parecidos]))
    print('ok' if not fallos else '\n'.join(fallos))
    return 1 if fallos else 0


if __name__ == '__main__':
    ordenes = {'cortina': cortina, 'silbido': silbido, 'orbita': orbita, 'foto': foto, 'retrato': retrato,
               'sondas': sondas, 'palabras': palabras}
    sys.exit(ordenes[sys.argv[1]](sys.argv[2:]))
