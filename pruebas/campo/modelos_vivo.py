#!/usr/bin/python3
"""tessarn-modelos orden: the live editor's "modelos3d" requests, every reply line parsed
by Python's json module (strict: whole lines of valid UTF-8 ending with "}\\n", no control
characters inside strings), against the table of actions, their keys, defaults and clamps,
the error replies word for word, and the largest state; and the viewer's picture drawn
by OpenGL: a flat model's projected box centred at (160, 116) with the height
326.67 / h x zoom / 100 (or the width rule), its shadow under it, the panel behind it.

  modelos_vivo.py comparar TESSARN-MODELOS DIR
"""
import json
import math
import os
import subprocess
import sys

import numpy as np
from PIL import Image

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import modelos_fixtures as fx  # noqa: E402

FALLOS = []


def comprobar(cond, que):
    if not cond:
        FALLOS.append(que)
        print("FALLO:", que)


def entorno(carpeta, **extra):
    env = {k: v for k, v in os.environ.items() if not k.startswith("TESSARN_")}
    vacio = os.path.join(carpeta, "vacio.env")
    open(vacio, "w").close()
    env.update({"TESSARN_ENV_FILE": vacio, "TESSARN_USER_DIR": os.path.join(carpeta, "usuario"),
                "TESSARN_MODELOS_IMPORTADOS": carpeta, "SDL_VIDEO_DRIVER": "offscreen",
                "SDL_AUDIO_DRIVER": "dummy", "LP_NUM_THREADS": "1"})
    env.update(extra)
    return env


def orden(herramienta, carpeta, pedidos, env=None, extra=()):
    r = subprocess.run([herramienta, "orden", *pedidos, *extra], env=env or entorno(carpeta),
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
    comprobar(r.returncode == 0, "estado de salida %d: %s" % (r.returncode, r.stderr[-400:]))
    lineas = r.stdout.split(b"\n")
    comprobar(lineas[-1] == b"", "la salida no acaba en una línea entera")
    lineas = [l + b"\n" for l in lineas[:-1]]
    respuestas = []
    for k, l in enumerate(lineas, 1):
        comprobar(l.endswith(b"}\n"), "línea %d sin }\\n: %r" % (k, l[-40:]))
        try:
            d = json.loads(l.decode("utf-8"))  # strict UTF-8 and strict strings
        except (UnicodeDecodeError, ValueError) as e:
            comprobar(False, "línea %d no es JSON: %s" % (k, e))
            d = {}
        comprobar(d.get("id") == k, "línea %d con id %r" % (k, d.get("id")))
        respuestas.append(d)
    comprobar(len(respuestas) == len(pedidos), "respuestas %d de %d pedidos" % (len(respuestas), len(pedidos)))
    return respuestas


CLAVES = ["id", "ok", "activos", "modo", "atkMinimo", "nativos", "alto", "ancho", "minimo", "separacion", "sombra",
          "arena", "combate", "combateEscala", "velocidad", "campoTamano", "visor", "ajustesCartas", "casillas"]


def zona_por_defecto(z):
    b, g = (5, 1) if z < 15 else (20, -1)
    return {"zona": z, "carta": 0, "banderas": 0, "objeto": 0, "x": (z - b - 2) * 70 * g, "y": -24, "z": -95 * g,
            "puesta": 0}


def tabla(herramienta, carpeta):
    E = lambda m: {"ok": False, "error": m}  # noqa: E731
    casos = [
        # (request, check of the reply)
        ('{"accion":"estado"}', None),
        ('{}', None),
        ('{"accion":"ajustes","alto":3,"separacion":500,"combateEscala":20,"modo":"Lista","sombra":false,'
         '"activos":true,"atkMinimo":1500,"velocidad":7,"arena":-4,"minimo":99}',
         {"alto": 8, "separacion": 120, "combateEscala": 150, "modo": "todos", "sombra": False, "activos": True,
          "atkMinimo": 1500, "velocidad": 7, "arena": 0, "minimo": 8}),
        ('{"accion":"ajustes","alto":120,"ancho":1000,"separacion":-500,"combateEscala":250,"modo":"lista",'
         '"campoTamano":250}',
         {"alto": 120, "ancho": 400, "separacion": -60, "combateEscala": 250, "modo": "lista", "minimo": 8,
          "campoTamano": 250}),
        ('{"accion":"carta","carta":0}', E("carta fuera de 1..722")),
        ('{"accion":"carta","carta":723,"escala":50}', E("carta fuera de 1..722")),
        ('{"accion":"carta","carta":5,"escala":5}', {"ajustesCartas": [{"carta": 5, "giro": 0, "escala": 10}]}),
        ('{"accion":"carta","carta":5,"escala":900,"giro":-30}',
         {"ajustesCartas": [{"carta": 5, "giro": -30, "escala": 500}]}),
        ('{"accion":"carta","carta":9,"giro":15,"importado":"cubo"}',
         {"ajustesCartas": [{"carta": 5, "giro": -30, "escala": 500}, {"carta": 9, "giro": 15, "escala": 100}]}),
        ('{"accion":"visor","carta":9}',
         {"visor": {"abierto": True, "carta": 9, "importado": "", "giro": 0, "inclinacion": 12, "zoom": 100,
                    "giroSolo": 30, "animacion": True, "fondo": "campo"}}),
        ('{"accion":"visor","importado":"tablero","zoom":10,"inclinacion":95,"giroSolo":0,"fondo":"estudio",'
         '"animacion":false,"giro":44}',
         {"visor": {"abierto": True, "carta": 9, "importado": "tablero", "giro": 44, "inclinacion": 80, "zoom": 25,
                    "giroSolo": 0, "animacion": False, "fondo": "estudio"}}),
        ('{"accion":"vista","carta":9,"giro":20,"inclinacion":-70}',
         {"visor": {"abierto": True, "carta": 9, "importado": "tablero", "giro": 20, "inclinacion": -60, "zoom": 25,
                    "giroSolo": 0, "animacion": False, "fondo": "estudio"}}),
        ('{"accion":"visor","restablecer":true,"fondo":"otro"}',
         {"visor": {"abierto": True, "carta": 9, "importado": "tablero", "giro": 0, "inclinacion": 12, "zoom": 100,
                    "giroSolo": 0, "animacion": False, "fondo": "campo"}}),
        ('{"accion":"visor","abrir":false,"carta":3}', {"visor": {"abierto": False, "carta": 9}}),
        ('{"accion":"casilla","lado":"rival","indice":2,"carta":12,"importado":"cubo"}', {"zona22": 1}),
        ('{"accion":"casilla","zona":6,"carta":3}', {"zona22": 1, "zona6": 1}),
        ('{"accion":"casilla","zona":6,"quitar":true}', {"zona22": 1, "zona6": 0}),
        ('{"accion":"casilla","carta":3}', E("casilla: zona 5..9 (tuyas) o 20..24 (del rival)")),
        ('{"accion":"casilla","zona":10,"indice":5}', E("casilla: zona 5..9 (tuyas) o 20..24 (del rival)")),
        ('{"accion":"casilla","zona":12,"indice":4,"carta":2}', {"zona22": 1, "zona9": 1}),
        ('{"accion":"casilla","todas":true}', {"zona22": 0, "zona9": 0}),
        ('{"accion":"bailar"}', E("modelos3d: acción desconocida «bailar»")),
        ('{"accion":"\\"\\\\\\u0007\\n"}', E("modelos3d: acción desconocida «\"\\\u0007\n»")),
        ('{"accion":"rivalVer","puesto":12,"altura":5}', {"ok": True}),
        ('{"accion":"recargar"}', {"ajustesCartas": [], "alto": 90, "separacion": 14, "modo": "todos"}),
        ('[1,2]', E("JSON: se esperaba un objeto")),
        ('{"accion":', None),
    ]
    respuestas = orden(herramienta, carpeta, [c[0] for c in casos])
    anterior = None
    for (pedido, esperado), r in zip(casos, respuestas):
        que = "pedido %s" % pedido
        if pedido == '{"accion":':
            comprobar(r.get("ok") is False and r.get("error", "").startswith("JSON: "), que + ": %r" % r)
            continue
        if r.get("ok"):
            comprobar(list(r.keys()) == CLAVES, que + ": claves %r" % list(r.keys()))
            comprobar([z["zona"] for z in r["casillas"]] == [5, 6, 7, 8, 9, 20, 21, 22, 23, 24], que + ": zonas")
        if esperado is None:
            comprobar(r.get("activos") is False and r.get("modo") == "todos" and r.get("alto") == 90 and
                      r.get("ancho") == 80 and r.get("minimo") == 70 and r.get("separacion") == 14 and
                      r.get("combateEscala") == 150 and r.get("velocidad") == 30 and r.get("campoTamano") == 100 and
                      r.get("nativos") is True and r.get("sombra") is True and r.get("combate") is False and
                      r.get("ajustesCartas") == [] and r.get("visor", {}).get("abierto") is False,
                      que + ": valores de partida %r" % r)
            comprobar(r.get("casillas") == [zona_por_defecto(z) for z in [5, 6, 7, 8, 9, 20, 21, 22, 23, 24]],
                      que + ": casillas %r" % r.get("casillas"))
        elif esperado.get("ok") is False:
            comprobar(r == dict(esperado, id=r.get("id")), que + ": %r" % r)
            # an error leaves every setting as it was: the next state is the previous one
        else:
            for k, v in esperado.items():
                if k.startswith("zona"):
                    z = [c for c in r["casillas"] if c["zona"] == int(k[4:])][0]
                    comprobar(z["puesta"] == v, que + ": %s %r" % (k, z))
                elif isinstance(v, dict):
                    comprobar(all(r[k].get(a) == b for a, b in v.items()), que + ": %s %r" % (k, r[k]))
                else:
                    comprobar(r.get(k) == v, que + ": %s %r != %r" % (k, r.get(k), v))
        if r.get("ok"):
            anterior = r
    # Errors between two states change nothing.
    pedidos = ['{"accion":"ajustes","alto":55,"velocidad":3}', '{"accion":"carta","carta":1000,"escala":30}',
               '{"accion":"casilla","lado":"rival"}', '{"accion":"visor?"}', '{"accion":"estado"}']
    r = orden(herramienta, carpeta, pedidos)
    comprobar({k: v for k, v in r[0].items() if k != "id"} == {k: v for k, v in r[4].items() if k != "id"},
              "un error cambió el estado: %r / %r" % (r[0], r[4]))
    # Models off: the same line for every action.
    for clave, valor in (("TESSARN_MODELOS", "0"), ("TESSARN_SIN_MODELOS", "1")):
        r = orden(herramienta, carpeta, ['{"accion":"estado"}', '{"accion":"bailar"}'],
                  env=entorno(carpeta, **{clave: valor}))
        for x in r:
            comprobar(x == {"id": x["id"], "ok": False,
                            "error": "los modelos 3D están apagados en el motor (MODELOS=0)"}, "%s: %r" % (clave, x))
    # An unknown action of 300 bytes of multi-byte UTF-8: a valid line, the name cut whole.
    larga = ("€é" * 80)[:120]
    r = orden(herramienta, carpeta, [json.dumps({"accion": larga}, ensure_ascii=False)])
    e = r[0].get("error", "") if r else ""
    comprobar(e.startswith("modelos3d: acción desconocida «€é") and e.endswith("»") and
              larga.startswith(e[len("modelos3d: acción desconocida «"):-1]), "acción larga %r" % e)


def mayor(herramienta, carpeta):
    """The largest state: 256 card rows of extreme values and 64 imported names from the
    mod file, the viewer's 299-byte name of quotes, backslashes, control characters and
    multi-byte UTF-8: one whole line, or the too-long error, never a cut one."""
    filas = [{"carta": 4294967295 - i, "giro": -2147483648, "escala": -2147483648} for i in range(300)]
    filas += [{"carta": 700 + i, "importado": "n%03d" % i} for i in range(70)]
    mod = os.path.join(carpeta, "mayor.tessarn-mod.json")
    with open(mod, "w") as f:
        json.dump({"version": 1, "reglas": {"modelos3dCampo": {"cartas": filas}}}, f)
    trozos = ['"', "\\", "\u0001", "\u001f", "\n", "é", "€", "🙂"]
    nombre = ""
    k = 0
    while len(nombre.encode()) < 290:
        nombre += trozos[k % 8]
        k += 1
    nombre += "\u0002" * (299 - len(nombre.encode()))
    comprobar(len(nombre.encode()) == 299, "nombre de 299 bytes")
    # and one more byte: the name is kept to 299 bytes, cut before the smiley, not in it
    for n in (nombre, nombre[:-1] + "🙂"):
        pedido = json.dumps({"accion": "visor", "carta": 1, "importado": n, "giro": -2000000000}, ensure_ascii=False)
        r = orden(herramienta, carpeta, [pedido, '{"accion":"estado"}'], env=entorno(carpeta, TESSARN_DATA=mod))
        for x in r:
            if x.get("ok"):
                comprobar(len(x["ajustesCartas"]) == 256, "filas %d" % len(x["ajustesCartas"]))
                comprobar(n.startswith(x["visor"]["importado"]) and len(x["visor"]["importado"].encode()) <= 299,
                          "nombre del visor %r" % x["visor"]["importado"][-8:])
            else:
                comprobar(x == {"id": x["id"], "ok": False, "error": "respuesta demasiado larga"}, "mayor: %r" % x)


def caja_roja(png):
    a = np.asarray(Image.open(png).convert("RGB")).astype(int)
    roja = (a[:, :, 0] > 150) & (a[:, :, 1] < 60) & (a[:, :, 2] < 60)
    ys, xs = np.nonzero(roja)
    if len(xs) == 0:
        return None, a
    return (xs.min(), ys.min(), xs.max() + 1, ys.max() + 1), a


def estudio(i, j):
    """The studio backdrop at output pixel (i, j): the mean of the 2 x 2 canvas texels a
    bilinear sample at its centre reads."""
    suma = np.zeros(3)
    for ci in (3 * i + 1, 3 * i + 2):
        for cj in (3 * j + 1, 3 * j + 2):
            X, Y = 2 * (ci + .5) / 960 - 1, 2 * (cj + .5) / 720 - 1
            b = (Y + 1) / 2
            c = np.array([24 - b * 18, 29 - b * 22, 46 - b * 34])
            k = 1 - ((Y + .05) ** 2 * 1.3 + X * X * .75)
            if k > 0:
                c += k * k * np.array([34, 40, 62])
            m = 1 - ((X / .55) ** 2 + ((Y - .57) / .1) ** 2)
            if m > 0:
                c += m * np.array([70, 56, 24])
            suma += np.floor(np.minimum(c, 255))
    return suma / 4


def imagen(herramienta, carpeta):
    # A flat red quad facing the camera, both windings, of known bounds: 80 x 60, and a
    # wide one 200 x 60 that the width rule limits.
    for nombre, ancho in (("plano", 80), ("ancho", 200)):
        h = ancho / 2
        pos = [-h, 0, 0, h, 0, 0, -h, 60, 0, h, 60, 0]
        fx.escribir(carpeta, nombre + ".json", {
            "pos": fx.f32(pos), "uv": fx.f32([0, 0] * 4), "idx": fx.u32([0, 1, 2, 1, 3, 2, 0, 2, 1, 1, 2, 3]),
            "tex": {"w": 1, "h": 1, "pixels": fx.b64(b"\x01"), "palette": fx.u16([0, 0x001F])}})
    vista = '"giroSolo":0,"animacion":false,"fondo":"estudio","giro":0'
    casos = [("plano", 0, 100, 80 * 326.66666 / 60 * 300 / 700, 140.0),
             ("plano", 0, 150, 1.5 * 80 * 326.66666 / 60 * 300 / 700, 210.0),
             ("ancho", 0, 100, 606.6667 * 300 / 700, 60 * 606.6667 / 200 * 300 / 700)]
    for nombre, incl, zoom, ancho, alto in casos:
        png = os.path.join(carpeta, "%s_%d.png" % (nombre, zoom))
        pedido = '{"accion":"visor","carta":9,"importado":"%s","inclinacion":%d,"zoom":%d,%s}' % (
            nombre, incl, zoom, vista)
        orden(herramienta, carpeta, [pedido], extra=("--cuadros", "10", "--salida", png))
        caja, a = caja_roja(png)
        que = "%s zoom %d" % (nombre, zoom)
        comprobar(caja is not None, que + ": sin modelo en la imagen")
        if caja is None:
            continue
        x0, y0, x1, y1 = caja
        comprobar(abs((x0 + x1) / 2 - 160) <= 1 and abs((y0 + y1) / 2 - 116) <= 1, que + ": centro %r" % (caja,))
        comprobar(abs((x1 - x0) - ancho) <= 2 and abs((y1 - y0) - alto) <= 2,
                  que + ": %d x %d, se esperaba %.1f x %.1f" % (x1 - x0, y1 - y0, ancho, alto))
        # The panel behind it: the studio backdrop away from the model and the bars.
        for i, j in ((8, 60), (312, 100), (8, 200), (314, 180)):
            comprobar(np.abs(a[j, i] - estudio(i, j)).max() <= 3,
                      que + ": fondo en %d,%d %r != %r" % (i, j, a[j, i], estudio(i, j)))
    # Seen from above, the shadow lies under the quad's foot: darker than the panel
    # alone (a card without a model), which is the same everywhere else.
    con, sin = os.path.join(carpeta, "sombra.png"), os.path.join(carpeta, "sin.png")
    orden(herramienta, carpeta, ['{"accion":"visor","carta":9,"importado":"plano","inclinacion":30,%s}' % vista],
          extra=("--cuadros", "10", "--salida", con))
    orden(herramienta, carpeta, ['{"accion":"visor","carta":9,"inclinacion":30,%s}' % vista],
          extra=("--cuadros", "10", "--salida", sin))
    caja, a = caja_roja(con)
    b = np.asarray(Image.open(sin).convert("RGB")).astype(int)
    comprobar(caja is not None, "sombra: sin modelo")
    if caja is not None:
        y = caja[3] + 3
        comprobar(a[y, 160].sum() < b[y, 160].sum() - 30, "sombra: %r no más oscuro que %r" % (a[y, 160], b[y, 160]))
        comprobar(a[y, 40].sum() >= b[y, 40].sum() - 3, "sombra: demasiado ancha")
        comprobar((a[30:210, :20] == b[30:210, :20]).all(), "el panel cambió lejos del modelo")


def comparar(herramienta, carpeta):
    os.makedirs(os.path.join(carpeta, "usuario"), exist_ok=True)
    fx.jsons(carpeta)
    tabla(herramienta, carpeta)
    mayor(herramienta, carpeta)
    imagen(herramienta, carpeta)
    if FALLOS:
        sys.exit("%d fallos" % len(FALLOS))
    print("bien")


if __name__ == "__main__":
    if sys.argv[1] == "comparar":
        comparar(sys.argv[2], sys.argv[3])
    else:
        sys.exit("orden desconocida")
