#!/usr/bin/python3
"""The achievement lines of logros-juego.txt written from the values alone.

Usage: comunidad_referencia.py VALORES.json SALIDA
VALORES: {"rival": n, "nombre_rival": s, "rango": n,
          "cartas": [{"carta": n, "nombre": s, "atk": n, "def": n, "nueva": 0|1, "letra": n}, ...]}
The record is written to SALIDA as bytes: the duel line, then one line per card.
"""
import json
import sys


def limpio(texto):
    return texto.replace('\t', ' ').replace('\n', ' ').replace('\r', ' ')


def main():
    valores = json.load(open(sys.argv[1], encoding='utf-8'))
    rival = valores['rival']
    nombre_rival = valores['nombre_rival']
    if not 1 <= rival <= 39:
        rival, nombre_rival = 0, ''
    rango = min(4, max(0, valores['rango']))
    lineas = [f'vencio\t{rival}\t{limpio(nombre_rival)}\t{rango}\n']
    vistas = []
    for c in valores['cartas']:
        carta = c['carta']
        repetida = carta in vistas
        vistas.append(carta)
        if repetida or not 1 <= carta <= 722:
            continue
        letra = chr(c['letra']) if 33 <= c['letra'] <= 126 else '-'
        campos = ['carta', carta, limpio(c['nombre']), c['atk'], c['def'], rival, limpio(nombre_rival),
                  1 if c['nueva'] else 0, letra]
        lineas.append('\t'.join(str(x) for x in campos) + '\n')
    with open(sys.argv[2], 'wb') as f:
        f.write(''.join(lineas).encode('utf-8'))


if __name__ == '__main__':
    main()
