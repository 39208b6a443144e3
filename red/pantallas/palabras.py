#!/usr/bin/python3
"""Writes palabras.h: the end screen's nine result words for Vietnamese, Japanese and
Chinese (won, lost, winner) as PNG images, white letters on a transparent ground, 44
pixels high. The screen uses only their alpha. Run by hand when a word changes:

    /usr/bin/python3 red/pantallas/palabras.py > red/pantallas/palabras.h

Needs PIL and the fonts of scripts/instalar (fonts-dejavu-core, fonts-noto-cjk).
"""
import io
import sys

from PIL import Image, ImageDraw, ImageFont

DEJAVU = '/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf'
NOTO_CJK = '/usr/share/fonts/opentype/noto/NotoSansCJK-Bold.ttc'
# (name, font, face index in the collection, size, words for won, lost, winner)
LENGUAS = [
    ('VI', DEJAVU, 0, 30, ['THẮNG', 'THUA', 'NGƯỜI THẮNG']),
    ('JA', NOTO_CJK, 0, 36, ['勝利', '敗北', '勝者']),   # Noto Sans CJK JP
    ('ZH', NOTO_CJK, 2, 36, ['胜利', '失败', '胜者']),   # Noto Sans CJK SC
]
ALTO = 44


def palabra(fuente, indice, tam, texto):
    f = ImageFont.truetype(fuente, tam, index=indice)
    # The ink box centred in the height, 2 pixels free left and right.
    x0, y0, x1, y1 = f.getbbox(texto, anchor='ls')
    ancho = int(x1 - x0) + 4
    alfa = Image.new('L', (ancho, ALTO), 0)
    ImageDraw.Draw(alfa).text((2 - x0, round((ALTO - (y1 - y0)) / 2 - y0)), texto, fill=255, font=f, anchor='ls')
    im = Image.new('RGBA', (ancho, ALTO), (255, 255, 255, 0))
    im.putalpha(alfa)
    b = io.BytesIO()
    im.save(b, 'PNG', optimize=True)
    return b.getvalue()


def main():
    out = ['// The nine built-in result words of the end screen for Vietnamese, Japanese and',
           '// Chinese (language x won, lost, winner) as PNG files: white letters whose alpha',
           '// the screen fills with its colours. Written by palabras.py beside this file',
           '// (DejaVu Sans Bold for Vietnamese, Noto Sans CJK Bold for Japanese and Chinese):',
           '// VI "THẮNG" "THUA" "NGƯỜI THẮNG", JA "勝利" "敗北" "勝者", ZH "胜利" "失败" "胜者".',
           '#pragma once', '#include <cstdint>', '']
    for nombre, fuente, indice, tam, palabras in LENGUAS:
        for k, texto in enumerate(palabras):
            datos = palabra(fuente, indice, tam, texto)
            out.append('static const uint8_t PALABRA_%s_%d[] = {' % (nombre, k))
            for i in range(0, len(datos), 24):
                out.append('    ' + ' '.join('%d,' % b for b in datos[i:i + 24]))
            out.append('};')
            out.append('')
    sys.stdout.write('\n'.join(out))


if __name__ == '__main__':
    main()
