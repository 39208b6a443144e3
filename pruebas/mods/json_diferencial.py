#!/usr/bin/env python3
"""The engine's JSON reader against Python's json, through tessarn-json.

A seeded generator writes documents (nesting to depth 200, duplicate keys, every
escape, \\u in both cases, surrogate pairs, non-ASCII UTF-8, integers up to
+-(2^63 - 1), every kind of white space, a leading byte-order mark) and a corpus of
broken ones. For each, the tool's verdict must equal Python's with integers bounded
and floats and constants refused; for accepted documents, the tool's output read
back by Python must equal Python's own tree of pairs, order and duplicates kept.

Usage: json_diferencial.py TESSARN_JSON [COUNT] [SEED]
"""
import json
import random
import subprocess
import sys

TOPE = 2**63 - 1
PROFUNDIDAD = 200


class Rechazo(Exception):
    pass


def rechazar(_):
    raise Rechazo()


def acotar(v, d=0):
    """Refuses integers beyond the bound and nesting beyond the engine's depth."""
    if d > PROFUNDIDAD:
        raise Rechazo()
    if isinstance(v, bool) or v is None or isinstance(v, str):
        return
    if isinstance(v, int):
        if abs(v) > TOPE:
            raise Rechazo()
        return
    for x in v:
        if isinstance(x, tuple):
            acotar(x[1], d + 1)
        else:
            acotar(x, d + 1)


def python_lee(datos):
    try:
        v = json.loads(datos, object_pairs_hook=Objeto,
                       parse_float=rechazar, parse_constant=rechazar)
        acotar(v)
        return True, v
    except (ValueError, Rechazo, RecursionError):
        return False, None


class Objeto(list):
    """An object as its list of pairs, told apart from a list."""

    def __init__(self, pares):
        super().__init__(tuple(p) for p in pares)

    def __eq__(self, otro):
        return isinstance(otro, Objeto) and list.__eq__(self, otro)

    def __ne__(self, otro):
        return not self.__eq__(otro)


ESCAPES = ['\\"', '\\\\', '\\/', '\\b', '\\f', '\\n', '\\r', '\\t']
BLANCOS = [' ', '\t', '\r', '\n']


def cadena(r):
    partes = []
    for _ in range(r.randint(0, 8)):
        k = r.randint(0, 9)
        if k == 0:
            partes.append(r.choice(ESCAPES))
        elif k == 1:
            cp = r.randint(1, 0xFFFF)
            partes.append(('\\u%04x' if r.random() < 0.5 else '\\u%04X') % cp)
        elif k == 2:
            cp = r.randint(0x10000, 0x10FFFF) - 0x10000
            alto, bajo = 0xD800 + (cp >> 10), 0xDC00 + (cp & 0x3FF)
            f = '\\u%04x' if r.random() < 0.5 else '\\u%04X'
            partes.append(f % alto + f % bajo)
        elif k == 3:
            partes.append(r.choice(['é', 'ñ', '日本', '😀', '\u2028', 'Ω']))
        else:
            partes.append(r.choice('abcxyz019 -_{}[]:,'))
    return '"' + ''.join(partes) + '"'


def entero(r):
    k = r.randint(0, 5)
    if k == 0:
        return str(r.choice([TOPE, -TOPE, 0, -0]))
    if k == 1:
        return str(r.randint(-TOPE, TOPE))
    return str(r.randint(-1000, 100000))


def blanco(r):
    return ''.join(r.choice(BLANCOS) for _ in range(r.choice([0, 0, 1, 2])))


def valor(r, d, maximo):
    k = r.randint(0, 9) if d < maximo else r.randint(0, 4)
    if k == 0:
        return cadena(r)
    if k == 1:
        return entero(r)
    if k == 2:
        return r.choice(['true', 'false', 'null'])
    if k in (3, 4):
        return cadena(r) if k == 3 else entero(r)
    w = blanco(r)
    n = r.randint(0, 4)
    if k < 7:
        return '[' + w + (',' + w).join(valor(r, d + 1, maximo) for _ in range(n)) + w + ']'
    claves = [cadena(r) for _ in range(n)]
    if n > 1 and r.random() < 0.4:
        claves[-1] = claves[0]  # a duplicate key
    return '{' + w + ','.join(w + c + w + ':' + w + valor(r, d + 1, maximo) + w for c in claves) + '}'


def profundo(r, d):
    """A chain of d containers below the root, some with siblings."""
    s = entero(r)
    for _ in range(d):
        if r.random() < 0.5:
            s = '[' + s + (', ' + cadena(r) if r.random() < 0.3 else '') + ']'
        else:
            s = '{' + cadena(r) + ':' + s + '}'
    return s


def documentos(r, cuenta):
    for k in range(cuenta):
        if k % 50 == 0:
            t = profundo(r, r.choice([199, 200, 201]))
        else:
            t = valor(r, 0, r.choice([3, 6, 10]))
        t = blanco(r) + t + blanco(r)
        datos = t.encode('utf-8')
        if r.random() < 0.1:
            datos = b'\xef\xbb\xbf' + datos
        yield datos


RECHAZOS = [b'[1,2,]', b'{"a":1,}', b'{"a" 1}', b'{"a":1 "b":2}', b'[1 2]', b'"abc', b'"\\u12"', b'"\\u12g4"',
            b'[1] x', b'-', b'', b'   ', b'[', b'{', b'{"a":', b'tru', b'[nul]', b'"\\', b'{1:2}', b'[-]']


DECIMALES = 'lleva decimales: tessarn-mod.json sólo admite ENTEROS'
ANIDADO = '[' * 202 + ']' * 202
# The intended differences: input, the tool's exact output, and whether plain
# json.loads (strict=False for raw control characters) accepts it.
DIFERENCIAS = [
    (b'[1.5]', 'línea 1, en [0]: el número 1.5 ' + DECIMALES, True),
    (b'2e3', 'línea 1: el número 2e3 ' + DECIMALES, True),
    (b'9223372036854775808', 'línea 1: número demasiado grande', True),
    (b'-9223372036854775808', 'línea 1: número demasiado grande', True),
    (b'NaN', 'línea 1: valor desconocido', True),
    (b'Infinity', 'línea 1: valor desconocido', True),
    (b'-Infinity', 'línea 1: número mal formado', True),
    (ANIDADO.encode(), 'línea 1, en ' + ('[0]' * 201)[:255] + ': demasiado anidado', True),
    (b'01', '1', False),
    (b'"a\tb\x01"', '"a\\u0009b\\u0001"', True),
    (b'"\\q"', '"q"', False),
    (b'"\xff\xfe"', b'"\xff\xfe"', False),
    (b'"\\ud800"', b'"\xed\xa0\x80"', True),
    (b'"a\\u0000b"', '"a"', True),
    (b'"a\x00b"', '"a"', True),
]


def python_acepta(datos):
    try:
        json.loads(datos, strict=False)
        return True
    except (ValueError, RecursionError):
        return False


def herramienta(tool, datos):
    p = subprocess.run([tool, 'leer', '-'], input=datos, capture_output=True)
    return p.returncode, p.stdout


def herramienta_lote(tool, documentos):
    """Every document through one process (`lote`): [(rc, out)] as `leer -` gives them."""
    entrada = b''.join(b'%d\n' % len(d) + d for d in documentos)
    p = subprocess.run([tool, 'lote'], input=entrada, capture_output=True)
    if p.returncode != 0:
        raise SystemExit('lote: salida %d: %r' % (p.returncode, p.stderr[:200]))
    salida, q, respuestas = p.stdout, 0, []
    while q < len(salida):
        fin = salida.index(b'\n', q)
        rc, n = (int(x) for x in salida[q:fin].split(b' '))
        respuestas.append((rc, salida[fin + 1:fin + 1 + n]))
        q = fin + 1 + n
    if len(respuestas) != len(documentos):
        raise SystemExit('lote: %d respuestas a %d documentos' % (len(respuestas), len(documentos)))
    return respuestas


def main():
    tool = sys.argv[1]
    cuenta = int(sys.argv[2]) if len(sys.argv) > 2 else 3000
    semilla = int(sys.argv[3]) if len(sys.argv) > 3 else 23
    r = random.Random(semilla)
    fallos = []
    corpus = list(documentos(r, cuenta))
    aceptados = 0
    # The corpus through one process; the rejections and the known differences below
    # through `leer -`, one process each, as a user runs it.
    for datos, (rc, salida) in zip(corpus + RECHAZOS, herramienta_lote(tool, corpus + RECHAZOS)):
        ok, arbol = python_lee(datos)
        if (rc == 0) != ok:
            fallos.append('veredicto %d frente a python %s: %r' % (rc, ok, datos[:200]))
            continue
        if not ok:
            continue
        aceptados += 1
        try:
            leido = json.loads(salida.decode('utf-8', 'surrogatepass'), object_pairs_hook=Objeto)
        except ValueError as e:
            fallos.append('salida ilegible (%s): %r' % (e, salida[:200]))
            continue
        if leido != arbol:
            fallos.append('árbol distinto: %r -> %r' % (datos[:200], salida[:200]))
    for datos in RECHAZOS:
        if herramienta(tool, datos)[0] != 1:
            fallos.append('aceptado: %r' % datos)
    for datos, salida, acepta in DIFERENCIAS:
        esperada = (salida if isinstance(salida, bytes) else salida.encode()) + b'\n'
        rc, obtenida = herramienta(tool, datos)
        if obtenida != esperada or rc != (1 if esperada.startswith('línea'.encode()) else 0):
            fallos.append('diferencia %r: %d %r, se esperaba %r' % (datos[:40], rc, obtenida[:300], esperada[:300]))
        if python_acepta(datos) != acepta:
            fallos.append('python ya no %s %r' % ('acepta' if acepta else 'rechaza', datos[:40]))
    print('%d documentos, %d aceptados, %d rechazos a propósito, %d fallos' %
          (len(corpus), aceptados, len(RECHAZOS), len(fallos)))
    for f in fallos[:20]:
        print(f)
    return 1 if fallos else 0


if __name__ == '__main__':
    sys.exit(main())
