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

PARAR = 0x80010428
CUADROS = 0x8001042C
TABLA = 0x801D4240
MODO = 0x8009B26C

fallos = []
motores = []  # every engine started, killed at the end whatever happened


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
        motores.append(self.p)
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
    # modelos3d: the whole state as one line, the editor's id first; its errors word for word.
    c.enviar(('{"id":8,"token":"%s","op":"modelos3d"}\n' % t).encode())
    l = c.linea()
    r = json.loads(l.decode("utf-8"))
    comprobar(l.startswith(b'{"id":8,"ok":true,"activos":') and l.endswith(b"]}\n") and len(r["casillas"]) == 10,
              "modelos3d: %r" % l[:80])
    c.enviar(('{"id":9,"token":"%s","op":"modelos3d","accion":"casilla","lado":"rival","indice":2,"carta":4}\n'
              % t).encode())
    r = json.loads(c.linea().decode("utf-8"))
    comprobar([z["puesta"] for z in r["casillas"] if z["zona"] == 22] == [1], "modelos3d casilla: %r" % r)
    c.enviar(('{"id":12,"token":"%s","op":"modelos3d","accion":"carta","carta":723}\n' % t).encode())
    comprobar(c.linea() == b'{"id":12,"ok":false,"error":"carta fuera de 1..722"}\n', "modelos3d carta 723")

    # estado: members in order, valid JSON with escaped mod texts and notices.
    e = c.pedir("estado")
    comprobar(list(e.keys()) == ["id", "ok", "cuadro", "pantalla", "fase", "turno", "lp", "cursor_mano", "parches",
                                 "carta_grande", "mod", "hd", "musica", "avisos"], "miembros de estado %r" % list(e))
    comprobar(e["mod"] == {"id": "id\\con\"barra", "nombre": "Nombre \\ \"raro\"", "cargado": True}, "mod %r" % e["mod"])
    comprobar(list(e["hd"].keys()) == ["origenes", "zonas", "dibujadas", "texturas"], "hd")
    comprobar(list(e["musica"].keys()) == ["estado", "cancion", "pista", "sector", "vueltas", "volumen"],
              "música del estado %r" % e["musica"])
    comprobar(e["carta_grande"] == 0 and e["parches"] == 0, "servicios sin dueño")
    with open(ruta_mod, "w") as f:
        f.write("{roto")
    comprobar(c.pedir("recargar_seccion", seccion="mod", carta=7)["ok"], "recargar mod")
    comprobar(esperar(lambda: "recarga jugador 0 carta 7 zona 0 valor 1" in m.stderr()), "evento de la recarga")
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
    comprobar(c.pedir("musica_archivo", cancion=3, ruta="x.xa")["error"] == "no se pudo abrir el archivo", "música")
    r = c.pedir("prims")
    comprobar(r["ok"] or r["error"] == "todavía grabando (pide prims_grabar y espera un cuadro)", "prims %r" % r)
    # Both in one write, so they are read in the same frame: no frame can end between them.
    c.enviar(('{"id":90,"token":"%s","op":"prims_grabar"}\n{"id":91,"token":"%s","op":"prims"}\n' % (t, t)).encode())
    comprobar(json.loads(c.linea()) == {"id": 90, "ok": True}, "prims_grabar")
    comprobar(json.loads(c.linea())["error"] == "todavía grabando (pide prims_grabar y espera un cuadro)", "grabando")
    r = esperar(lambda: (lambda x: x if x["ok"] else None)(c.pedir("prims")))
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
    bmp = os.path.join(carpeta, "c.bmp")
    if comprobar(esperar(lambda: os.path.exists(bmp) and os.path.getsize(bmp) > 54), "sin captura"):
        f = subprocess.run(["/usr/bin/ffmpeg", "-v", "error", "-y", "-i", bmp, "-f", "rawvideo", "-pix_fmt", "rgb24",
                            os.path.join(carpeta, "c.rgb")], capture_output=True)
        comprobar(f.returncode == 0, "ffmpeg no lee la captura: %r" % f.stderr)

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
    comprobar(esperar(lambda: "petición HTTP en el cliente" in m.stderr()), "sin línea de la petición HTTP")
    comprobar(c.pedir("leer_ram", dir=base, n=1)["hex"] == "0a", "la petición HTTP cambió la RAM")
    # curl posting a JSON body with a newline and a guessed token: cut off, no reply.
    r = subprocess.run(["/usr/bin/curl", "-s", "-m", "20", "--data-binary", cuerpo, "-H", "Content-Type: application/json",
                        "http://127.0.0.1:%d/" % d["puerto"]], capture_output=True)
    comprobar(r.returncode in (52, 56) and r.stdout == b"", "curl: %d %r" % (r.returncode, r.stdout))
    comprobar(c.pedir("leer_ram", dir=base, n=1)["hex"] == "0a", "curl cambió la RAM")
    # A page's WebSocket opening is an HTTP request too; afterwards all four slots serve.
    w = m.cliente_atendido()
    w.enviar(b"GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
             b"Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n")
    comprobar(w.cerrado(), "el WebSocket no se cierra")
    w.cerrar()
    cuatro = [m.cliente_atendido() for _ in range(3)]
    comprobar(all(k.pedir("estado")["ok"] for k in cuatro), "los cuatro lugares no quedaron libres")
    for k in cuatro:
        k.cerrar()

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
    comprobar(esperar(lambda: cuadros_guest(c) > antes + 60), "el juego se paró con el cliente que no lee")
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
    comprobar(c.pedir("refrescar") == {"id": c.id, "ok": True, "redibujado": ""}, "refrescar fuera del duelo")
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
    # A deferred reply whose client left never reaches the next client in its slot.
    ido = m.cliente()
    ido.enviar(('{"id":777,"token":"%s","op":"guardar_estado","ruta":"%s"}\n' % (t, estado + "3")).encode())
    ido.cerrar()
    for _ in range(5):
        nuevo = m.cliente_atendido()
        comprobar(nuevo.pedir("estado")["ok"], "el nuevo cliente")
        nuevo.cerrar()
    comprobar(esperar(lambda: os.path.exists(estado + "3")), "el estado del cliente ido no se guardó")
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


def caso_redibujos(motor, exe, carpeta, llamadas):
    llamadas = int(llamadas, 0)  # the stand-in's call log: a count, then {dir, a0, a1}
    m = Motor(motor, exe, carpeta)
    c = m.cliente()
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
    # The duel (the stand-in runs the duel step): changed stats rewrite the slots' base
    # ATK/DEF, the duel bar is redrawn through the game's routine, an open card detail
    # is closed and opened again.
    comprobar(esperar(lambda: c.pedir("estado")["pantalla"] == "duelo"), "sin pantalla de duelo")
    casilla = 0x801A7AD8 + 28 * 3
    w = u32(c, TABLA + 4 * 9)
    c.pedir("escribir_ram", dir=casilla + 0x0C, hex=(9).to_bytes(2, "little").hex())
    c.pedir("escribir_ram", dir=casilla + 0x0E, hex=((w & 0x1FF) * 10).to_bytes(2, "little").hex() +
            (((w >> 9) & 0x1FF) * 10 + 5).to_bytes(2, "little").hex())
    c.pedir("escribir_ram", dir=0x8009B1D5, hex="00")
    c.pedir("escribir_ram", dir=0x8009B23A, hex="0480")
    c.pedir("escribir_ram", dir=0x800E9F1E, hex="01")
    c.pedir("escribir_ram", dir=0x800907CD, hex="03")
    c.pedir("refrescar")  # the card table as it is now
    c.pedir("escribir_ram", dir=llamadas, hex="00000000")
    c.pedir("cambiar_carta", carta=9, atk=2500, **{"def": 1000})
    r = c.pedir("refrescar")
    comprobar(r == {"id": c.id, "ok": True, "redibujado": "1 cifras de ATK/DEF de las cartas en juego · la barra del duelo"},
              "refrescar en el duelo %r" % r)
    comprobar(c.pedir("leer_ram", dir=casilla + 0x0E, n=4)["hex"] == (2500).to_bytes(2, "little").hex() +
              (((w >> 9) & 0x1FF) * 10 + 5).to_bytes(2, "little").hex(), "ATK/DEF de la casilla")
    anotadas = bytes.fromhex(c.pedir("leer_ram", dir=llamadas, n=16)["hex"])
    comprobar(anotadas == b"".join(x.to_bytes(4, "little") for x in (1, 0x80023144, 0x800E9F10, 3)),
              "la barra del duelo no se llamó así: %s" % anotadas.hex())
    c.pedir("escribir_ram", dir=0x8009B254, hex="82")
    r = c.pedir("refrescar")
    comprobar(r["redibujado"] == "el detalle de la carta (se cierra y se vuelve a abrir)", "detalle %r" % r)
    c.pedir("escribir_ram", dir=0x8009B254, hex="00")
    comprobar(esperar(lambda: u32(c, llamadas) >= 2), "sin segunda barra tras cerrar el detalle")
    # Build Deck: while its list routine runs, the shown list's entries get the table's
    # values and the game redraws it; a list whose counts make no sense is left alone.
    p = 0x80150000
    def e16(d, v):
        c.pedir("escribir_ram", dir=d, hex=(v & 0xFFFF).to_bytes(2, "little").hex())
    c.pedir("escribir_ram", dir=0x8009B2FC, hex=p.to_bytes(4, "little").hex())
    e16(p + 11584, 1), e16(p + 11590, 2), e16(p + 4 + 4, 9), e16(p + 4 + 6, 0), e16(p + 4 + 8, 0)
    e16(p + 23180, 5), e16(p + 23186, 3), e16(p + 11600 + 4, 9), e16(p + 11600 + 6, 0)
    c.pedir("escribir_ram", dir=p + 25410, hex="00")
    e16(0x8009B338, 0x1234)
    c.pedir("escribir_ram", dir=0x80010420, hex="01000000")
    corridas = u32(c, 0x80010424)
    comprobar(esperar(lambda: u32(c, 0x80010424) > corridas + 2), "la rutina del Build Deck no corre")
    c.pedir("escribir_ram", dir=llamadas, hex="00000000")
    r = c.pedir("refrescar")
    comprobar(r["redibujado"] == "Build Deck: la lista del baúl", "Build Deck %r" % r)
    w = u32(c, TABLA + 4 * 9)
    comprobar(c.pedir("leer_ram", dir=p + 4 + 6, n=5)["hex"] == (2500).to_bytes(2, "little").hex() +
              (1000).to_bytes(2, "little").hex() + "%02x" % ((w >> 26) & 31), "la entrada del baúl")
    comprobar(c.pedir("leer_ram", dir=p + 11600 + 6, n=2)["hex"] == "0000", "la lista sin sentido se tocó")
    comprobar(c.pedir("leer_ram", dir=llamadas, n=16)["hex"] == b"".join(
        x.to_bytes(4, "little") for x in (1, 0x80031E04, p + 4, 8)).hex(), "la rutina de la lista no se llamó así")
    comprobar(c.pedir("leer_ram", dir=0x8009B338, n=2)["hex"] == "3412", "0x8009B338 no volvió")
    comprobar(m.parar(c) == 0, "salida")


# ---- The test disc ----

MRG_BYTES = 0xB50000 + 4096


def patron(desde, n):
    """The disc file's known bytes: word k holds k * 2654435761 (mod 2^32)."""
    primera = desde // 4
    palabras = (n + (desde % 4) + 3) // 4 + 1
    d = b"".join(((k * 2654435761) & 0xFFFFFFFF).to_bytes(4, "little") for k in range(primera, primera + palabras))
    return d[desde % 4:desde % 4 + n]


def disco_de_prueba(carpeta):
    import array
    raiz = os.path.join(carpeta, "raiz", "DATA")
    os.makedirs(raiz, exist_ok=True)
    palabras = array.array("I", ((k * 2654435761) & 0xFFFFFFFF for k in range(MRG_BYTES // 4)))
    if sys.byteorder != "little":
        palabras.byteswap()
    with open(os.path.join(raiz, "WA_MRG.MRG"), "wb") as f:
        palabras.tofile(f)
    open(os.path.join(raiz, "OTRO.BIN"), "wb").write(b"\x11" * 5000)
    iso = os.path.join(carpeta, "disco.iso")
    subprocess.run(["/usr/bin/genisoimage", "-quiet", "-o", iso, os.path.join(carpeta, "raiz")], check=True)
    return iso


def iso_buscar(iso, ruta):
    """LBA and size of a file of the image, read from its ISO 9660 directories."""
    with open(iso, "rb") as f:
        def sector(lba):
            f.seek(lba * 2048)
            return f.read(2048)
        pvd = sector(16)
        lba, tam = int.from_bytes(pvd[158:162], "little"), int.from_bytes(pvd[166:170], "little")
        for nombre in ruta.split("/"):
            hallado = None
            for s in range((tam + 2047) // 2048):
                d, o = sector(lba + s), 0
                while o < 2048 and d[o]:
                    n = d[o + 32]
                    if d[o + 33:o + 33 + n].split(b";")[0].decode() == nombre:
                        hallado = (int.from_bytes(d[o + 2:o + 6], "little"), int.from_bytes(d[o + 10:o + 14], "little"))
                    o += d[o]
            lba, tam = hallado
        return lba, tam


def caso_disco(motor, exe, carpeta, escenario, juego):
    iso = disco_de_prueba(carpeta)
    lba, tam = iso_buscar(iso, "DATA/WA_MRG.MRG")
    destino, desde, sectores = 0x80100000, 3 * 2048, 4
    cambio = 4100
    texto = "".join("escribir32 0x%08X 0x%X\n" % kv for kv in [
        (0x80010400, lba + 3), (0x80010404, sectores), (0x80010408, destino), (0x8001040C, 0),
        (0x80010410, 640 | 100 << 16), (0x80010414, 64 | 16 << 16), (0x80010418, cambio)]) + "vivo 1\n"
    open(os.path.join(carpeta, "disco.txt"), "w").write(texto)
    exe = os.path.join(carpeta, "disco.exe")
    subprocess.run([escenario, juego, os.path.join(carpeta, "disco.txt"), exe], check=True, capture_output=True)
    m = Motor(motor, exe, carpeta, opciones=["--disco", iso])
    c = m.cliente()
    comprobar(esperar(lambda: "vivo cargado %08X 8192 imagen %08X cambio %08X" % (destino, destino, destino + cambio)
                      in m.stderr()), "el juego no cargó: " + m.stderr()[-2000:])
    ram = bytes.fromhex(c.pedir("leer_ram", dir=destino, n=4096)["hex"])
    comprobar(ram[:16] == patron(desde, 16), "lo cargado no es el archivo")

    # Where the file lies in RAM.
    r = c.pedir("mapa_ram", offset=0, n=MRG_BYTES)
    comprobar(r["tramos"] == [{"dir": destino, "desde": desde, "bytes": 8192}], "mapa_ram %r" % r)
    comprobar(c.pedir("mapa_ram", offset=desde + 101, n=8)["tramos"] == [{"dir": destino + 100, "desde": desde + 100,
                                                                          "bytes": 12}], "mapa_ram parcial")
    comprobar(c.pedir("mapa_ram", offset=0, n=2048)["tramos"] == [], "mapa_ram de bytes no cargados")
    comprobar(c.pedir("mapa_ram", archivo="OTRO.BIN")["tramos"] == [], "mapa_ram de un archivo no cargado")
    comprobar(c.pedir("mapa_ram", archivo="NO.BIN")["error"] == "el disco no tiene ese archivo", "mapa_ram sin archivo")
    comprobar(c.pedir("mapa_ram", offset=-5)["ok"] is False, "mapa_ram negativo")
    d = c.pedir("datos_estado")
    comprobar(d["ram_del_disco"] == 8192 and d["sectores_parchados"] == 0, "datos_estado %r" % d)
    # A state saved before any patch, to load after them.
    estado = os.path.join(carpeta, "antes.tsr")
    comprobar(c.pedir("guardar_estado", ruta=estado)["ok"], "guardar antes de parchar")

    # Errors.
    errores = [({"archivo": "NOPE.BIN", "hex": "00"}, "el disco no tiene NOPE.BIN"),
               ({"offset": tam - 1, "hex": "0000"}, "fuera de DATA/WA_MRG.MRG (%d bytes)" % tam),
               ({"offset": -4, "hex": "00"}, "fuera de DATA/WA_MRG.MRG (%d bytes)" % tam),
               ({"offset": 2**40, "hex": "00"}, "fuera de DATA/WA_MRG.MRG (%d bytes)" % tam),
               ({"hex": "zz00"}, "sin bytes (ruta o hex)"), ({}, "sin bytes (ruta o hex)"),
               ({"ruta": os.path.join(carpeta, "no-existe")}, "sin bytes (ruta o hex)"),
               ({"hex": "00" * 100, "imagen": {"palabras": 8, "filas": 7, "paso": 0}},
                "la imagen (8×7, paso 8) no cabe en 100 bytes")]
    for kw, error in errores:
        r = c.pedir("parche_disco", **kw)
        comprobar(r.get("error") == error, "parche_disco %r: %r" % (kw, r))
    comprobar(c.pedir("parche_disco", quitar=True)["quitados"] == 0, "nada que quitar")

    # Loaded words follow; the one the game changed stays.
    o, dr = desde + 2048 + 16, destino + 2048 + 16  # the second sector loaded; the image is in the first
    r = c.pedir("parche_disco", offset=o, hex="deadbeef")
    comprobar(r["ok"] and r["mensaje"] == "DATA/WA_MRG.MRG +0x%X: 4 bytes" % o and r["ram"] == 4 and
              r["ram_saltadas"] == 0 and r["parches"] == 1, "parche %r" % r)
    comprobar(c.pedir("leer_ram", dir=dr, n=4)["hex"] == "deadbeef", "la RAM no sigue al parche")
    r = c.pedir("parche_disco", offset=o, hex="cafebabe")
    comprobar(r["ram"] == 4 and c.pedir("leer_ram", dir=dr, n=4)["hex"] == "cafebabe", "segundo %r" % r)
    cambiada = c.pedir("leer_ram", dir=destino + cambio, n=4)["hex"]
    r = c.pedir("parche_disco", offset=desde + cambio, hex="01020304")
    comprobar(r["ram"] == 0 and r["ram_saltadas"] == 4, "palabra del juego %r" % r)
    comprobar(c.pedir("leer_ram", dir=destino + cambio, n=4)["hex"] == cambiada, "se pisó la palabra del juego")
    fuera = desde + sectores * 2048 + 100
    r = c.pedir("parche_disco", offset=fuera, hex="a1a2a3a4")
    comprobar(r["ram"] == 0 and r["ram_saltadas"] == 0, "bytes no cargados %r" % r)
    # A later read of the file by the game sees the patches.
    c.pedir("escribir_ram", dir=0x80010404, hex=(sectores + 1).to_bytes(4, "little").hex())
    c.pedir("escribir_ram", dir=0x8001041C, hex=(0x80140000).to_bytes(4, "little").hex())
    comprobar(esperar(lambda: "vivo releido 80140000" in m.stderr()), "el juego no volvió a leer")
    rel = bytes.fromhex(c.pedir("leer_ram", dir=0x80140000, n=4096)["hex"]) + bytes.fromhex(
        c.pedir("leer_ram", dir=0x80140000 + 4096, n=4096)["hex"]) + bytes.fromhex(
        c.pedir("leer_ram", dir=0x80140000 + 8192, n=2048)["hex"])
    comprobar(rel[o - desde:o - desde + 4] == bytes.fromhex("cafebabe") and
              rel[cambio:cambio + 4] == bytes.fromhex("01020304") and
              rel[fuera - desde:fuera - desde + 4] == bytes.fromhex("a1a2a3a4"), "la relectura no ve los parches")
    comprobar(rel[:16] == patron(desde, 16), "la relectura no es el archivo")
    # From a file; both copies in RAM follow.
    desde_archivo = os.path.join(carpeta, "bytes.bin")
    open(desde_archivo, "wb").write(b"\x55" * 8)
    r = c.pedir("parche_disco", offset=o + 16, ruta=desde_archivo)
    comprobar(r["ram"] == 16 and c.pedir("leer_ram", dir=dr + 16, n=8)["hex"] == "55" * 8 and
              c.pedir("leer_ram", dir=0x80140000 + o + 16 - desde, n=8)["hex"] == "55" * 8, "ruta %r" % r)

    # The image in VRAM: its old rows found, the new ones written.
    vieja = patron(desde, 2048)
    nueva = bytes(b ^ 0xFF for b in vieja[:1024]) + vieja[1024:]  # rows 0..7 change
    r = c.pedir("parche_disco", offset=desde, hex=nueva.hex(), imagen={"palabras": 64, "filas": 16})
    comprobar(r["ok"] and r["vram"] == 1 and r["filas"] == 8, "imagen %r" % r)
    comprobar(esperar(lambda: bytes.fromhex(c.pedir("leer_vram", x=640, y=100, w=64, h=16)["hex"]) == nueva),
              "la VRAM no tiene las filas nuevas")
    # The plain search finds the rows itself, by trying row widths.
    otra = bytes(b ^ 0x0F for b in nueva[1024:1536])
    r = c.pedir("parche_disco", offset=desde + 1024, hex=otra.hex(), buscar=True)
    comprobar(r["ok"] and r["vram"] == 1 and r["ancho"] == 64 and r["filas"] == 4, "búsqueda por anchos %r" % r)
    comprobar(esperar(lambda: bytes.fromhex(c.pedir("leer_vram", x=640, y=108, w=64, h=4)["hex"]) == otra),
              "la búsqueda no escribió la VRAM")
    # Uniform rows of 16 words are never searched for.
    r = c.pedir("parche_disco", offset=desde + 4096, hex="00" * 64 * 2, imagen={"palabras": 16, "filas": 4})
    comprobar(r["ok"] and r["vram"] == 0, "filas uniformes %r" % r)

    # The letter sheet: its size, then a patch at its place.
    hoja = os.path.join(carpeta, "hoja.bin")
    open(hoja, "wb").write(b"\x12" * 1000)
    comprobar(c.pedir("letras", hoja=hoja)["error"] == "la hoja tiene que ser de 32768 bytes (4 bits, 256×256)", "hoja")
    open(hoja, "wb").write(b"\x34" * 32768)
    r = c.pedir("letras", hoja=hoja)
    comprobar(r["ok"] is False or (r["vram"] == 0 and r["parches"] >= 17), "letras %r" % r)

    # A state from before the patches: loaded, the known words get the patched values again.
    d = c.pedir("datos_estado")
    comprobar(d["sectores_parchados"] >= 5, "datos_estado %r" % d)
    r = c.pedir("cargar_estado", ruta=estado)
    comprobar(r["ok"] and r["ram"] > 0, "carga con mapa %r" % r)
    comprobar(c.pedir("leer_ram", dir=dr, n=4)["hex"] == "cafebabe", "la carga no volvió a parchar")
    # All removed: RAM words holding patched values go back to the disc's.
    r = c.pedir("parche_disco", quitar=True)
    comprobar(r["ok"] and r["quitados"] >= 5, "quitar %r" % r)
    comprobar(c.pedir("leer_ram", dir=dr, n=4)["hex"] == patron(o, 4).hex(), "quitar no devolvió la RAM")
    comprobar(c.pedir("estado")["parches"] == 0 and c.pedir("datos_estado")["sectores_parchados"] == 0, "quedan parches")
    # Without its map file: loaded with an empty map.
    c.pedir("parche_disco", offset=o, hex="cafebabe")
    os.remove(estado + ".vivo")
    r = c.pedir("cargar_estado", ruta=estado)
    comprobar(r["ok"] and r["ram"] == 0, "carga sin mapa %r" % r)
    comprobar(c.pedir("leer_ram", dir=dr, n=4)["hex"] == patron(o, 4).hex(), "sin mapa se parchó")
    comprobar(c.pedir("mapa_ram")["tramos"] == [], "el mapa vacío tras cargar sin mapa")
    comprobar(m.parar(c) == 0, "salida")



def caso_traducido(motor, exe, carpeta, paso):
    """On the translated stand-in: the profile, and RAM writes reaching translated code."""
    paso = int(paso, 0)
    m = Motor(motor, exe, carpeta)
    c = m.cliente()
    r = c.pedir("perfil", cuadros=0)
    comprobar(r["ok"] and any(f == [paso, 1] for f in r["funciones"]), "perfil de un cuadro %r" % r)
    r = c.pedir("perfil", cuadros=30)
    comprobar(all(len(f) == 2 and f[1] > 0 for f in r["funciones"]), "perfil %r" % r)
    comprobar([paso, 30] in r["funciones"], "la función de cada cuadro no entró 30 veces: %r" % r)
    # The live loop's step adds 1 a frame; written to add 2, the translation must yield.
    codigo = bytes.fromhex(c.pedir("leer_ram", dir=paso, n=32)["hex"])
    palabras = [int.from_bytes(codigo[i:i + 4], "little") for i in range(0, 32, 4)]
    k = next(i for i, w in enumerate(palabras) if w >> 26 == 9 and w & 0xFFFF == 1)
    c.pedir("escribir_ram", dir=paso + 4 * k, hex=(palabras[k] + 1).to_bytes(4, "little").hex())
    def juntos():  # the guest's count and the frame, read in one tick
        c.enviar(('{"id":1,"token":"%s","op":"leer_ram","dir":%d,"n":4}\n{"id":2,"token":"%s","op":"estado"}\n'
                  % (c.token, CUADROS, c.token)).encode())
        ram, e = json.loads(c.linea()), json.loads(c.linea())
        return int.from_bytes(bytes.fromhex(ram["hex"]), "little"), e["cuadro"]
    a, fa = juntos()
    esperar(lambda: c.pedir("estado")["cuadro"] > fa + 100)
    b, fb = juntos()
    comprobar(b - a >= 2 * (fb - fa) - 8, "el código traducido no vio la escritura: %d en %d cuadros" % (b - a, fb - fa))
    comprobar(m.parar(c) == 0, "salida")


def caso_navegador(motor, exe, carpeta, *datos):
    """A web page served from loopback fetches the editor's port with a JSON body and
    opens a WebSocket to it: nothing changes and every client slot is free afterwards."""
    import http.server
    import threading
    m = Motor(motor, exe, carpeta)
    c = m.cliente()
    base = 0x80100000
    c.pedir("escribir_ram", dir=base, hex="5a")
    puerto = m.datos["puerto"]
    cuerpo = '{"id":1,"token":"%s","op":"escribir_ram","dir":%d,"hex":"ff"}\n' % ("0" * 32, base)
    pagina = ("<!doctype html><title>x</title><script>"
              "function fin(){fetch('/hecho');}"
              "fetch('http://127.0.0.1:%d/',{method:'POST',mode:'no-cors',body:%s}).catch(()=>0).finally(()=>{"
              "try{const w=new WebSocket('ws://127.0.0.1:%d/');w.onopen=()=>{w.send(%s);};"
              "w.onerror=fin;w.onclose=fin;}catch(e){fin();}});</script>") % (puerto, json.dumps(cuerpo), puerto,
                                                                            json.dumps(cuerpo))
    hecho = threading.Event()

    class Pagina(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            if self.path == "/hecho":
                hecho.set()
            datos = pagina.encode() if self.path == "/" else b""
            self.send_response(200)
            self.send_header("Content-Type", "text/html")
            self.send_header("Content-Length", str(len(datos)))
            self.end_headers()
            self.wfile.write(datos)

        def log_message(self, *a):
            pass

    servidor = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Pagina)
    hilo = threading.Thread(target=servidor.serve_forever, daemon=True)
    hilo.start()
    perfil = os.path.join(carpeta, "perfil-chromium")
    navegador = subprocess.Popen(["/usr/bin/chromium", "--headless=new", "--no-sandbox", "--disable-gpu",
                                  "--no-first-run", "--user-data-dir=" + perfil,
                                  "http://127.0.0.1:%d/" % servidor.server_address[1]],
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    motores.append(navegador)
    comprobar(hecho.wait(90), "la página no terminó")
    navegador.kill()
    navegador.wait()
    servidor.shutdown()
    comprobar(c.pedir("leer_ram", dir=base, n=1)["hex"] == "5a", "la página cambió la RAM")
    comprobar(esperar(lambda: m.stderr().count("petición HTTP en el cliente") >= 2), "sin las dos peticiones HTTP")
    otros = [m.cliente_atendido() for _ in range(3)]
    comprobar(all(k.pedir("estado")["ok"] for k in otros), "los lugares no quedaron libres")
    for k in otros:
        k.cerrar()
    comprobar(m.parar(c) == 0, "salida")


CASOS = {"protocolo": caso_protocolo, "puertos": caso_puertos, "estados": caso_estados, "redibujos": caso_redibujos,
         "disco": caso_disco, "traducido": caso_traducido,
         "navegador": caso_navegador}

if __name__ == "__main__":
    caso, motor, exe, carpeta = sys.argv[1:5]
    try:
        CASOS[caso](motor, exe, carpeta, *sys.argv[5:])
    finally:
        for p in motores:
            if p.poll() is None:
                p.kill()
                p.wait()
    print("fallos: %d" % len(fallos))
    sys.exit(1 if fallos else 0)
