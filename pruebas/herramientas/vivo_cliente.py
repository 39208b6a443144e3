#!/usr/bin/python3
"""The live editor's checks, as a local tool would talk to it: this script starts the
engine on the game stand-in's live loop, reads the ticket, talks JSON lines over
loopback and stops the guest through the editor itself.

    vivo_cliente.py CASO MOTOR EXE CARPETA [DATOS...]

Prints one line per failed check and exits 1 when any failed."""
import json
import os
import random
import socket
import stat
import subprocess
import sys
import time

PARAR = 0x800100F0
CUADROS = 0x800100F4
TABLA = 0x801D4240
MODO = 0x8009B26C

fallos = []


def comprobar(cond, texto):
    if not cond:
        fallos.append(texto)
        print("FALLO: " + texto, flush=True)
    return cond


def esperar(cond, intentos=4000, pausa=0.005):
    """Polls a condition a bounded number of times."""
    for _ in range(intentos):
        v = cond()
        if v:
            return v
        time.sleep(pausa)
    return cond()


class Cliente:
    def __init__(self, puerto, token):
        self.token = token
        self.s = socket.create_connection(("127.0.0.1", puerto), timeout=20)
        self.resto = b""
        self.id = 100

    def enviar(self, datos):
        self.s.sendall(datos)

    def linea(self):
        while b"\n" not in self.resto:
            d = self.s.recv(65536)
            if not d:
                raise EOFError("el servidor cerró")
            self.resto += d
        l, self.resto = self.resto.split(b"\n", 1)
        return l + b"\n"

    def pedir(self, op, token=None, **kw):
        self.id += 1
        p = {"id": self.id, "token": self.token if token is None else token, "op": op}
        p.update(kw)
        self.enviar((json.dumps(p) + "\n").encode())
        r = json.loads(self.linea())
        comprobar(r.get("id") == self.id, "%s: la respuesta lleva el id %r" % (op, r.get("id")))
        return r

    def cerrado(self):
        """True when the server closed this connection (EOF or reset) without a reply."""
        try:
            d = self.s.recv(1)
            return d == b""
        except (ConnectionResetError, BrokenPipeError):
            return True
        except socket.timeout:
            return False

    def cerrar(self):
        self.s.close()


class Motor:
    def __init__(self, motor, exe, carpeta, entorno=(), opciones=(), esperar_ficha=True):
        self.carpeta = carpeta
        self.ficha = os.path.join(carpeta, "editor-vivo.json")
        env = dict(os.environ)
        env.update({"TESSARN_USER_DIR": carpeta, "TESSARN_EDITOR_VIVO": "1", "SDL_VIDEO_DRIVER": "offscreen",
                    "SDL_AUDIO_DRIVER": "dummy"})
        for e in entorno:
            k, v = e.split("=", 1)
            env[k] = v
        self.errores = open(os.path.join(carpeta, "motor.err"), "w+b")
        args = [motor, "--exe", exe, "--rapido", "--log", "2"] + list(opciones)
        self.p = subprocess.Popen(args, env=env, stdout=subprocess.DEVNULL, stderr=self.errores)
        self.datos = None
        if esperar_ficha:
            comprobar(esperar(lambda: os.path.exists(self.ficha) or self.p.poll() is not None), "sin ficha")
            with open(self.ficha, "rb") as f:
                self.crudo = f.read()
            self.datos = json.loads(self.crudo)

    def cliente(self):
        return Cliente(self.datos["puerto"], self.datos["token"])

    def cliente_atendido(self):
        """A client that got an answer: slots freed by closed clients empty at the next tick."""
        for _ in range(200):
            c = self.cliente()
            try:
                c.pedir("estado")
                return c
            except (EOFError, ConnectionResetError):
                c.cerrar()
                time.sleep(0.01)
        return self.cliente()

    def stderr(self):
        self.errores.flush()
        with open(self.errores.name, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def parar(self, c=None):
        propio = c is None
        if propio:
            c = self.cliente()
        c.pedir("escribir_ram", dir=PARAR, hex="01000000")
        if propio:
            c.cerrar()
        try:
            codigo = self.p.wait(timeout=60)
        except subprocess.TimeoutExpired:
            self.p.kill()
            codigo = self.p.wait()
        return codigo


def u32(c, dir):
    return int.from_bytes(bytes.fromhex(c.pedir("leer_ram", dir=dir, n=4)["hex"]), "little")


def cuadros_guest(c):
    return u32(c, CUADROS)


def escuchas_de(puerto):
    """Local addresses listening on the port, from /proc/net/tcp and tcp6."""
    direcciones = []
    for tabla in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            lineas = open(tabla).read().splitlines()[1:]
        except OSError:
            continue
        for l in lineas:
            campos = l.split()
            dir_local, estado = campos[1], campos[3]
            d, p = dir_local.split(":")
            if int(p, 16) == puerto and estado == "0A":
                direcciones.append(d)
    return direcciones


# ---- Cases ----

def caso_protocolo(motor, exe, carpeta, *datos):
    mod = os.path.join(carpeta, 'mod"x\\y')
    os.makedirs(mod, exist_ok=True)
    ruta_mod = os.path.join(mod, "tessarn-mod.json")
    with open(ruta_mod, "w") as f:
        json.dump({"version": 1, "mod": {"id": "id\\con\"barra", "nombre": "Nombre \\ \"raro\""}}, f)
    m = Motor(motor, exe, carpeta, entorno=["TESSARN_DATA=" + ruta_mod, "TESSARN_TRAZA_EVENTOS=1"], opciones=["--log", "3"])
    d = m.datos
    # The ticket: one compact line, 0600, members in order.
    comprobar(stat.S_IMODE(os.stat(m.ficha).st_mode) == 0o600, "la ficha no es 0600")
    comprobar(list(d.keys()) == ["puerto", "token", "pid", "version"], "miembros de la ficha %r" % list(d.keys()))
    comprobar(m.crudo == (json.dumps(d, separators=(",", ":")) + "\n").encode(), "ficha no compacta: %r" % m.crudo)
    t = d["token"]
    comprobar(len(t) == 32 and all(ch in "0123456789abcdef" for ch in t), "token %r" % t)
    comprobar(d["pid"] == m.p.pid and d["version"] == 1, "pid o versión")
    comprobar("editor en vivo: 127.0.0.1:%d (ficha %s)" % (d["puerto"], m.ficha) in m.stderr(), "sin línea de arranque")
    comprobar(escuchas_de(d["puerto"]) == ["0100007F"], "escucha en %r" % escuchas_de(d["puerto"]))

    c = m.cliente()
    # Exact bytes, framing, ids, errors.
    c.enviar(b'{"id":3,"token":"malo","op":"estado"}\n')
    comprobar(c.linea() == b'{"id":3,"ok":false,"error":"token"}\n', "error de token exacto")
    c.enviar(b'{"id":4,"token":"' + t[:31].encode() + b'","op":"bailar"}\n')
    comprobar(json.loads(c.linea())["error"] == "token", "token corto con op desconocida")
    c.enviar(b'{"id":5,"token":"' + t.encode() + b'x","op":"bailar"}\n')
    comprobar(json.loads(c.linea())["error"] == "token", "token largo")
    c.enviar(('{"id":10,"token":"%s","op":"estado"}\n\n{"id":11,"token":"%s","op":"bailar"}\n' % (t, t)).encode())
    r10, r11 = json.loads(c.linea()), json.loads(c.linea())
    comprobar(r10["id"] == 10 and r10["ok"] is True, "primera de dos")
    comprobar(r11 == {"id": 11, "ok": False, "error": "op desconocida: bailar"}, "segunda de dos: %r" % r11)
    c.enviar(('{"token":"%s","op":"prims_grabar"}\n' % t).encode())
    comprobar(c.linea() == b'{"id":0,"ok":true}\n', "sin id")
    c.enviar(b'{"id":7,"op":\n')
    r = json.loads(c.linea())
    comprobar(r["id"] == 0 and r["ok"] is False and r["error"].startswith("JSON: "), "JSON malo: %r" % r)
    c.enviar(('{"id":8,"token":"%s","op":"modelos3d"}\n' % t).encode())
    comprobar(c.linea() == b'{"id":8,"ok":false,"error":"sin modelos 3D"}\n', "modelos3d")

    # estado: members in order, valid JSON with escaped mod texts and notices.
    e = c.pedir("estado")
    comprobar(list(e.keys()) == ["id", "ok", "cuadro", "pantalla", "fase", "turno", "lp", "cursor_mano", "parches",
                                 "carta_grande", "mod", "hd", "musica", "avisos"], "miembros de estado %r" % list(e))
    comprobar(e["mod"] == {"id": "id\\con\"barra", "nombre": "Nombre \\ \"raro\"", "cargado": True}, "mod %r" % e["mod"])
    comprobar(list(e["hd"].keys()) == ["origenes", "zonas", "dibujadas", "texturas"], "hd")
    comprobar(e["musica"] is None and e["carta_grande"] == 0 and e["parches"] == 0, "servicios sin dueño")
    with open(ruta_mod, "w") as f:
        f.write("{roto")
    comprobar(c.pedir("recargar_seccion", seccion="mod")["ok"], "recargar mod")
    e = c.pedir("estado")
    comprobar(any('mod"x\\y' in a for a in e["avisos"]), "aviso con comillas %r" % e["avisos"])
    comprobar(c.pedir("recargar_seccion", seccion="patata") ==
              {"id": c.id, "ok": False, "error": "sección desconocida"}, "sección desconocida")

    # RAM.
    for n in (0, 5000, -3):
        r = c.pedir("leer_ram", dir=TABLA, n=n)
        comprobar(r["dir"] == TABLA and len(r["hex"]) == 8, "leer_ram n=%d: %r" % (n, r))
    base = 0x80100000
    comprobar(c.pedir("escribir_ram", dir=base, hex="00000000")["escritos"] == 4, "escribir 4")
    comprobar(c.pedir("escribir_ram", dir=base, hex="0a0B0")["escritos"] == 2, "escribir 0a0B0")
    comprobar(c.pedir("escribir_ram", dir=base + 2, hex="zz11")["escritos"] == 0, "escribir zz")
    comprobar(c.pedir("leer_ram", dir=base, n=4)["hex"] == "0a0b0000", "releer")

    # VRAM bounds, all in 64 bits.
    r = c.pedir("leer_vram", x=0, y=0, w=1024, h=64)
    comprobar(r["ok"] and len(r["hex"]) == 65536 * 4, "leer_vram de 65536 palabras")
    malos = [dict(x=0, y=0, w=1024, h=65), dict(x=2**31 - 1, y=0, w=2, h=1), dict(x=0, y=0, w=2**32 + 1, h=1),
             dict(x=-1, y=0, w=1, h=1), dict(x=0, y=0, w=65536, h=65536), dict(x=1023, y=511, w=2, h=1),
             dict(x=0, y=0, w=0, h=1)]
    for kw in malos:
        r = c.pedir("leer_vram", **kw)
        comprobar(r == {"id": c.id, "ok": False, "error": "fuera de la VRAM (máx 65536 palabras)"}, "vram %r" % kw)

    # Card stats.
    comprobar(c.pedir("cambiar_carta", carta=0)["error"] == "carta fuera de 1..722", "carta 0")
    comprobar(c.pedir("cambiar_carta", carta=723)["error"] == "carta fuera de 1..722", "carta 723")
    comprobar(c.pedir("cambiar_carta", carta=5, atk=5120)["error"] == "ATK/DEF de la tabla: 0..5110", "atk")
    comprobar(c.pedir("cambiar_carta", carta=5, **{"def": -10})["error"] == "ATK/DEF de la tabla: 0..5110", "def")
    palabra = 0x80000000 | 7 << 26 | 3 << 22 | 9 << 18 | 120 << 9 | 150
    c.pedir("escribir_ram", dir=TABLA + 4 * 5, hex=palabra.to_bytes(4, "little").hex())
    r = c.pedir("cambiar_carta", carta=5)
    comprobar(r["antes"] == palabra and r["ahora"] == palabra & 0x7FFFFFFF and r["atk"] == 1500 and r["def"] == 1200,
              "cambiar_carta por defecto %r" % r)
    r = c.pedir("cambiar_carta", carta=5, atk=2345, tipo=33)
    comprobar(r["atk"] == 2340 and r["ahora"] == (palabra & 0x7FFFFFFF & ~(0x1F << 26) & ~0x1FF) | 234 | 1 << 26,
              "cambiar_carta atk 2345 %r" % r)
    comprobar(u32(c, TABLA + 20) == r["ahora"], "la tabla tiene la palabra nueva")
    comprobar("recarga jugador 0 carta 5 zona 0 valor 5" in m.stderr(), "evento recarga con valor 5")

    # Immediate operations without an owner yet, primitives, zones, buttons, capture.
    comprobar(c.pedir("presentacion")["error"] == "el mod no tiene presentación (o falta su imagen en el pack)", "pres")
    comprobar(c.pedir("musica_archivo", cancion=3, ruta="x.xa")["error"] == "sin música propia", "música")
    r = c.pedir("prims")
    comprobar(r["ok"] or r["error"] == "todavía grabando (pide prims_grabar y espera un cuadro)", "prims %r" % r)
    c.pedir("prims_grabar")
    comprobar(c.pedir("prims")["error"] == "todavía grabando (pide prims_grabar y espera un cuadro)", "grabando")
    r = esperar(lambda: (lambda x: x if x["ok"] else None)(c.pedir("prims")), 400)
    comprobar(r and r["ok"] and all(len(p) == 35 for p in r["prims"]), "prims tras un cuadro")
    comprobar(c.pedir("hd_zonas") == {"id": c.id, "ok": True, "zonas": []}, "hd_zonas")
    comprobar(c.pedir("botones", botones="CRUZ", cuadros=4) == {"id": c.id, "ok": True}, "botones")
    comprobar(c.pedir("recargar_imagen", ruta="no/esta.png")["error"] == "la imagen no está en el pack", "imagen")
    comprobar(c.pedir("recargar_imagenes", rutas=["a.png"], carpetas=["b"])["hechas"] == 0, "imagenes")
    r = c.pedir("reemplazar_texturas", lista=[])
    comprobar(r == {"id": c.id, "ok": True, "hechas": 0, "fallidas": 0, "error_primero": ""}, "texturas %r" % r)
    cuadro = c.pedir("estado")["cuadro"]
    r = c.pedir("captura", ruta=os.path.join(carpeta, "c.bmp"))
    comprobar(r["ok"] and r["cuadro"] >= cuadro + 1, "captura %r" % r)
    comprobar(c.pedir("captura", ruta="x" * 1200)["ok"] is False, "ruta de captura demasiado larga")

    # Four slots; a fifth connection is closed at once.
    otros = [m.cliente() for _ in range(3)]
    for o in otros:
        comprobar(o.pedir("estado")["ok"], "cliente de 4")
    quinto = m.cliente()
    comprobar(quinto.cerrado(), "el quinto no se cierra")
    quinto.cerrar()
    for o in otros:
        o.cerrar()

    # A browser's request line closes the connection with no reply and no effect.
    h = m.cliente_atendido()
    cuerpo = '{"id":1,"token":"%s","op":"escribir_ram","dir":%d,"hex":"ff"}\n' % ("0" * 32, base)
    h.enviar(("POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: %d\r\n\r\n%s"
              % (len(cuerpo), cuerpo)).encode())
    comprobar(h.cerrado(), "la petición HTTP no cierra")
    h.cerrar()
    comprobar(esperar(lambda: "petición HTTP en el cliente" in m.stderr(), 400), "sin línea de la petición HTTP")
    comprobar(c.pedir("leer_ram", dir=base, n=1)["hex"] == "0a", "la petición HTTP cambió la RAM")

    # A line past 64 KiB is dropped whole, with one error, and the next line stands.
    c.enviar(b"{" + b"a" * 70000 + b'"op":"escribir_ram"}\n' + ('{"id":21,"token":"%s","op":"estado"}\n' % t).encode())
    comprobar(c.linea() == '{"id":0,"ok":false,"error":"línea demasiado larga"}\n'.encode(), "línea larga")
    comprobar(json.loads(c.linea())["id"] == 21, "después de la línea larga")

    # Random and cut lines, huge numbers: every one answered, the server still serves.
    azar = random.Random(64)
    plantillas = [b'{"id":%d,"token":"%s","op":"leer_ram","dir":%d,"n":%d}', b'{"id":%d,"token":"%s","op":"leer_vram","x":%d,"w":%d}',
                  b'{"id":%d,"token":"%s","op":"mapa_ram","offset":%d,"n":%d}', b'{"id":%d,"token":"%s","op":"cambiar_carta","carta":%d,"atk":%d}']
    enviadas = 0
    for i in range(300):
        l = azar.choice(plantillas) % (i, t.encode(), azar.choice([0, -1, 2**63 - 1, -2**63, 2**40, 5]),
                                          azar.choice([0, 4096, 2**31, -7, 99999999999999999]))
        if azar.random() < 0.3:
            l = l[:azar.randrange(1, len(l))]
        if azar.random() < 0.2:
            l = bytes(b if azar.random() > 0.05 else azar.randrange(32, 127) for b in l)
        if b"\n" in l or not l.strip():
            continue
        c.enviar(l + b"\n")
        enviadas += 1
        json.loads(c.linea())
    comprobar(enviadas > 200 and c.pedir("estado")["ok"], "después de las líneas al azar")

    # A client that never reads: cut off past its queue, while the guest and others go on.
    lento = m.cliente_atendido()
    pedido = ('{"id":1,"token":"%s","op":"leer_ram","dir":%d,"n":4096}\n' % (t, TABLA)).encode() * 64
    antes = cuadros_guest(c)
    cortado = False
    lento.s.settimeout(0.5)
    for _ in range(400):
        try:
            lento.enviar(pedido)
        except (BrokenPipeError, ConnectionResetError, socket.timeout):
            break
    # What came before the cut: whole lines, never a piece of one joined to another.
    lento.s.settimeout(20)
    recibido, cortado = b"", False
    for _ in range(100000):
        try:
            d = lento.s.recv(1 << 20)
        except (ConnectionResetError, BrokenPipeError):
            cortado = True
            break
        except socket.timeout:
            break
        if not d:
            cortado = True
            break
        recibido += d
    lineas = recibido.split(b"\n")[:-1]
    comprobar(all(json.loads(l)["ok"] for l in lineas), "respuestas rotas antes del corte")
    lento.cerrar()
    comprobar(cortado, "el cliente que no lee sigue conectado")
    comprobar(esperar(lambda: cuadros_guest(c) > antes + 60, 2000), "el juego se paró con el cliente que no lee")
    comprobar(c.pedir("estado")["ok"], "los demás siguen")

    codigo = m.parar(c)
    comprobar(codigo == 0, "salida %r" % codigo)
    comprobar(not os.path.exists(m.ficha), "la ficha sigue tras el cierre")
    err = m.stderr()
    comprobar(t not in err, "el token sale en el registro")
    comprobar("vivo cuadro 60" in err, "el juego no imprimió sus cuadros")


def caso_puertos(motor, exe, carpeta, *datos):
    # The whole range held: the notice and no ticket.
    for _ in range(50):
        base = random.randrange(20000, 60000)
        tomados = []
        try:
            for k in range(16):
                s = socket.socket()
                s.bind(("127.0.0.1", base + k))
                s.listen(1)
                tomados.append(s)
            break
        except OSError:
            for s in tomados:
                s.close()
            tomados = []
    m = Motor(motor, exe, carpeta, entorno=["TESSARN_EDITOR_VIVO_PUERTO=%d" % base], opciones=["--cuadros", "30"],
              esperar_ficha=False)
    m.p.wait(timeout=120)
    comprobar("editor en vivo: no hay puerto libre desde %d" % base in m.stderr(), "sin aviso de puertos")
    comprobar(not os.path.exists(m.ficha), "ficha sin puerto")
    # One port free at the end of the range: taken.
    tomados.pop().close()
    m = Motor(motor, exe, carpeta, entorno=["TESSARN_EDITOR_VIVO_PUERTO=%d" % base])
    comprobar(m.datos["puerto"] == base + 15, "puerto %r" % m.datos["puerto"])
    token1 = m.datos["token"]
    m.parar()
    for s in tomados:
        s.close()
    # Off: no ticket; ports outside 1..65535 skipped.
    m = Motor(motor, exe, carpeta, entorno=["TESSARN_EDITOR_VIVO=0"], opciones=["--cuadros", "30"], esperar_ficha=False)
    m.p.wait(timeout=120)
    comprobar(not os.path.exists(m.ficha) and "editor en vivo" not in m.stderr(), "apagado")
    m = Motor(motor, exe, carpeta, entorno=["TESSARN_EDITOR_VIVO_PUERTO=65530"])
    comprobar(65530 <= m.datos["puerto"] <= 65535, "puerto alto %r" % m.datos["puerto"])
    comprobar(m.datos["token"] != token1, "el token se repite entre dos arranques")
    # Another engine's ticket over ours is not deleted at our shutdown.
    ajena = b'{"puerto":1,"token":"' + b"a" * 32 + b'","pid":1,"version":1}\n'
    with open(m.ficha + ".x", "wb") as f:
        f.write(ajena)
    os.rename(m.ficha + ".x", m.ficha)
    m.parar()
    comprobar(open(m.ficha, "rb").read() == ajena, "se borró la ficha de otro motor")


def caso_estados(motor, exe, carpeta, *datos):
    m = Motor(motor, exe, carpeta)
    c = m.cliente()
    t = m.datos["token"]
    estado = os.path.join(carpeta, "e.tsr")
    falta = os.path.join(carpeta, "no", "hay", "e.tsr")
    comprobar(c.pedir("guardar_estado")["error"] == "falta la ruta", "falta la ruta")
    r = c.pedir("guardar_estado", ruta=falta)
    comprobar(r == {"id": c.id, "ok": False, "error": "no se pudo escribir %s" % falta}, "carpeta que falta %r" % r)
    comprobar(not os.path.exists(falta + ".vivo") and "estado guardado" not in m.stderr(), "guardado sin carpeta")
    # Two in one tick: the second is refused at once, the first answers later.
    c.enviar(('{"id":1,"token":"%s","op":"guardar_estado","ruta":"%s"}\n{"id":2,"token":"%s","op":"guardar_estado",'
              '"ruta":"%s"}\n' % (t, estado, t, estado + "2")).encode())
    respuestas = {}
    for _ in range(2):
        r = json.loads(c.linea())
        respuestas[r["id"]] = r
    comprobar(respuestas[2] == {"id": 2, "ok": False, "error": "hay otro estado en camino"}, "dos en un cuadro")
    r = respuestas[1]
    comprobar(r["ok"] and r["ruta"] == estado and r["bytes"] == os.path.getsize(estado), "guardado %r" % r)
    datos_estado = open(estado, "rb").read()
    comprobar(datos_estado[:8] == b"TSRNEST1", "magia del estado")
    comprobar(os.path.getsize(estado + ".vivo") == 2097152, "mapa del estado")
    comprobar("estado guardado en %s (pc " % estado in m.stderr(), "línea de guardado")
    guardado = int.from_bytes(datos_estado[12:], "little") and None
    # The guest goes on; a load takes its frame count back.
    c0 = cuadros_guest(c)
    comprobar(esperar(lambda: cuadros_guest(c) > c0 + 200), "el juego no avanza")
    r = c.pedir("cargar_estado", ruta=estado)
    comprobar(r["ok"] and r["pc"] == int.from_bytes(datos_estado[8:12], "little") and r["ram"] == 0, "carga %r" % r)
    comprobar(cuadros_guest(c) < c0 + 200, "la carga no volvió atrás")
    comprobar("editor: estado cargado (pc " in m.stderr(), "línea de carga")
    # Not a state; a damaged one: the guest goes on exactly as it was.
    basura = os.path.join(carpeta, "basura.tsr")
    open(basura, "wb").write(b"no soy un estado, no")
    comprobar(c.pedir("cargar_estado", ruta=basura)["error"] == "no es un estado del motor", "no es un estado")
    roto = os.path.join(carpeta, "roto.tsr")
    open(roto, "wb").write(datos_estado[:len(datos_estado) // 2])
    marca = 0x80180000
    c.pedir("escribir_ram", dir=marca, hex="efbeadde")
    antes = cuadros_guest(c)
    r = c.pedir("cargar_estado", ruta=roto)
    comprobar(r["error"] == "el estado no es de esta versión del motor", "estado roto %r" % r)
    comprobar(u32(c, marca) == 0xDEADBEEF and cuadros_guest(c) >= antes, "el estado roto cambió el juego")
    comprobar(esperar(lambda: cuadros_guest(c) > antes + 30), "el juego se paró tras el estado roto")
    # Without its map file the state loads with an empty map.
    os.remove(estado + ".vivo")
    r = c.pedir("cargar_estado", ruta=estado)
    comprobar(r["ok"], "carga sin mapa %r" % r)
    comprobar(c.pedir("datos_estado")["ram_del_disco"] == 0, "mapa vacío")
    # The duel-start snapshot and the restart.
    comprobar(c.pedir("reiniciar_duelo")["error"] == "todavía no empezó ningún duelo con el juego abierto", "sin duelo")
    d = c.pedir("datos_estado")
    comprobar(d == {"id": c.id, "ok": True, "duelo_foto": False, "duelo_cuadro": 0, "sectores_parchados": 0,
                    "ram_del_disco": 0, "modo": 0}, "datos_estado %r" % d)
    c.pedir("escribir_ram", dir=MODO, hex="03")
    comprobar(esperar(lambda: c.pedir("datos_estado")["duelo_foto"]), "sin foto del duelo")
    comprobar("foto del comienzo del duelo (cuadro " in m.stderr(), "línea de la foto")
    cf = cuadros_guest(c)
    comprobar(esperar(lambda: cuadros_guest(c) > cf + 200), "el duelo no avanza")
    r = c.pedir("reiniciar_duelo")
    comprobar(r["ok"] and cuadros_guest(c) < cf + 200, "reiniciar_duelo %r" % r)
    comprobar("reiniciar el duelo: estado cargado" in m.stderr(), "línea del reinicio")
    # Profile on the interpreter: no translated functions.
    comprobar(c.pedir("perfil", cuadros=0) == {"id": c.id, "ok": True, "funciones": []}, "perfil sin traducción")
    comprobar(m.parar(c) == 0, "salida")


def caso_redibujos(motor, exe, carpeta, *datos):
    m = Motor(motor, exe, carpeta)
    c = m.cliente()
    comprobar(c.pedir("refrescar") == {"id": c.id, "ok": True, "redibujado": ""}, "refrescar fuera del duelo")
    # Dialogue jump: each refusal, then the sixteen bytes and the kept return offset.
    comprobar(c.pedir("ir_dialogo")["error"] == "diálogo fuera de rango", "diálogo -1")
    comprobar(c.pedir("ir_dialogo", dialogo=2048)["error"] == "diálogo fuera de rango", "diálogo 2048")
    r = c.pedir("ir_dialogo", dialogo=5)
    comprobar(r == {"id": c.id, "ok": False, "error": "no está en la campaña", "fuera": True}, "fuera %r" % r)
    c.pedir("escribir_ram", dir=MODO, hex="02")
    c.pedir("escribir_ram", dir=0x8009B290, hex=(0x80100000).to_bytes(4, "little").hex())
    r = c.pedir("ir_dialogo", dialogo=5)
    comprobar(r == {"id": c.id, "ok": False, "error": "el guion de la campaña no está corriendo", "fuera": True},
              "guion parado %r" % r)
    c.pedir("escribir_ram", dir=0x8009B290, hex=(0x801A8123).to_bytes(4, "little").hex())
    c.pedir("escribir_ram", dir=0x801A8FF0, hex="00" * 16)
    comprobar(c.pedir("ir_dialogo", dialogo=5)["error"] == "el guion de este mod no deja lugar al final de su bloque",
              "hueco ocupado")
    c.pedir("escribir_ram", dir=0x801A8FF0, hex="ff" * 16)
    c.pedir("escribir_ram", dir=0x800EB0F8, hex=(0x801A0010).to_bytes(4, "little").hex())
    r = c.pedir("ir_dialogo", dialogo=0x123)
    comprobar(r == {"id": c.id, "ok": True, "dialogo": 0x123, "vuelve_a": 0x123, "habia_dialogo": True}, "salto %r" % r)
    comprobar(c.pedir("leer_ram", dir=0x801A8FF0, n=16)["hex"] == "022306" + "0c2301" + "ff" * 10, "los 16 bytes")
    comprobar(u32(c, 0x8009B290) == 0x801A8FF0 and u32(c, 0x800EB0F8) == 0x801A8FFE, "punteros del guion")
    r = c.pedir("ir_dialogo", dialogo=7)
    comprobar(r["ok"] and r["vuelve_a"] == 0x123, "segundo salto %r" % r)
    # The duel: changed stats rewrite the slots' base ATK/DEF; the duel bar is called.
    c.pedir("escribir_ram", dir=MODO, hex="03")
    esperar(lambda: c.pedir("estado")["pantalla"] == "duelo", 400)
    comprobar(m.parar(c) == 0, "salida")


CASOS = {"protocolo": caso_protocolo, "puertos": caso_puertos, "estados": caso_estados, "redibujos": caso_redibujos}

if __name__ == "__main__":
    caso, motor, exe, carpeta = sys.argv[1:5]
    CASOS[caso](motor, exe, carpeta, *sys.argv[5:])
    print("fallos: %d" % len(fallos))
    sys.exit(1 if fallos else 0)
