#!/usr/bin/python3
"""Local duel-room server for the tests (python3-websockets), loopback only.

Prints "puertos <ws> <control>" once listening. --eco turns it into an echo
server. The control port takes one command per line (answered "ok"):
  soltar ROL                 drop the connections of that role
  callar ROL S               relay nothing from that player for S seconds
  demorar MS                 delay every relayed message by MS
  demorar_rol ROL MS         delay that player's relayed inputs ('E', 'J') by MS more
                             (a stall for the other, who watches them)
  rechazar 0|1               refuse new connections with 403
  vencer SALA                the room answers 403 from now on
  crudo ROL HEX              send a binary message to that role's connection
  texto ROL LINEA            send a text line to that role's connection
  reescribir LETRA HEX       the next relayed message of that kind becomes HEX
  al LETRA N ORDEN           run ORDEN once, when a player sends a message of that
                             kind whose u32 frame is N or more (before it is relayed)
  luego S ORDEN              run ORDEN S seconds from now
  morir                      the server exits at once
  espectador_tarde ROL S     that player's inputs reach spectators S seconds later
  relevo MODO N              the UDP relay (--relevo): every Nth datagram is dropped
                             (soltar), sent again 50 ms later (repetir), has a byte
                             flipped (alterar) or is held until the next (desordenar);
                             "relevo nada 0" stops the faults
With --relevo the players' 'A' candidates are rewritten to a UDP relay of this
process (one port per player), which forwards between them.
--orden LINEA runs a control command at the start (for a server the test cannot
reach on its control port, as in another network namespace).
The log (--log) gets one JSON line per received message and per connection.
--fin-tras-tarjeta holds a player's 'F' until the other player has answered a 'P'
sent right after that player's card: an engine that got the card and left at
once must not end the other's start before it has taken the card.
--rival serves the online rival's rooms: each player's 'R' also goes to every
spectator as 'W' (player byte, then the whole 'R'), and once both players are in,
one 'Z' seed per room (--semilla fixes it) goes to each player and spectator, and
to a later connection at once. Its controls:
  saltar_jugada ROL N        drop that player's 'R' of line number N once
  retener ROL 1|0            hold back that player's 'R' lines; 0 sends the held ones
  cambiar_jugada ROL HEX     that player's next 'R' line whose text begins with the
                             first word of HEX (decoded) gets the decoded text instead
--reloj F matches an engine whose duel clock runs F times faster (RED_PRUEBA_RELOJ):
every duration the server is given (--demora, --tarde, callar, demorar, luego) then
passes F times sooner; the log's times stay real.
"""
import argparse
import asyncio
import json
import os
import socket
import ssl
import struct
import sys
import time
import urllib.parse

import websockets

op = argparse.ArgumentParser()
op.add_argument("--tls", nargs=2, metavar=("CERT", "LLAVE"))
op.add_argument("--pase")
op.add_argument("--demora", type=float, default=0.0, help="seconds a dropped seat stays held")
op.add_argument("--retraso", type=int, default=1, help="spectator delay in seconds")
op.add_argument("--log")
op.add_argument("--eco", action="store_true")
op.add_argument("--puerto", type=int, default=0)
op.add_argument("--relevo", action="store_true")
op.add_argument("--anfitrion", default="127.0.0.1", help="address the room listens on")
op.add_argument("--fin-tras-tarjeta", action="store_true")
op.add_argument("--tarde", type=float, default=0.0,
                help="seconds the port stays bound but refusing before the server listens")
op.add_argument("--reloj", type=float, default=1.0, help="the engines' duel clock runs this many times faster")
op.add_argument("--orden", action="append", default=[], metavar="LINEA", help="a control command run at the start")
op.add_argument("--rival", action="store_true")
op.add_argument("--semilla", type=lambda v: int(v, 0))
arg = op.parse_args()


def segundos(s):
    """A duration on the engines' clock, in real seconds."""
    return float(s) / arg.reloj

registro = open(arg.log, "a", buffering=1) if arg.log else None
inicio = time.monotonic()


def anotar(**campos):
    if registro:
        campos["t"] = round(time.monotonic() - inicio, 4)
        registro.write(json.dumps(campos) + "\n")


class Sala:
    def __init__(self, codigo):
        self.codigo = codigo
        self.jugadores = {1: None, 2: None}
        self.fichas = {1: None, 2: None}
        self.soltado = {1: 0.0, 2: 0.0}
        self.tarjetas = {1: None, 2: None}
        self.espectadores = set()
        self.sin_espectadores = False
        self.vistos = set()
        # rol -> that player answered the ping sent after the other's card
        self.con_tarjeta = {1: False, 2: False}
        self.fines = {1: [], 2: []}  # rol -> 'F' held for that player
        self.semilla = None  # the rival's shuffle seed, drawn once both players are in
        self.con_semilla = set()
        self.historial = []  # (time due to spectators, 'V'): a late spectator gets them all


# The 'P' payload after a card; its 'Q' comes back to the server, never relayed.
MARCA = b"\xfeSAL"


salas = {}
vencidas = set()
estado = {"demora_rol": {1: 0, 2: 0}, "rechazar": False, "demora_ms": 0, "callar": {1: 0.0, 2: 0.0}, "reescribir": {}, "tarde": {1: 0.0, 2: 0.0}}
conexiones = {}  # id -> (ws, sala, rol)
siguiente_id = [1]


async def pedir(ruta, cabeceras):
    if arg.eco:
        return None
    partes = urllib.parse.urlsplit(ruta)
    trozos = partes.path.split("/")
    consulta = urllib.parse.parse_qs(partes.query)
    ok = len(trozos) == 4 and trozos[1] == "sala" and trozos[3] == "ws" and trozos[2]
    rol = consulta.get("rol", [""])[0]
    if not ok or rol not in ("1", "2", "3") or estado["rechazar"] or trozos[2] in vencidas:
        anotar(evento="rechazo", ruta=ruta)
        return (403, [], b"sala vencida\n")
    return None


def presencia(sala):
    return 10 * (sala.jugadores[1] is not None) + (sala.jugadores[2] is not None)


async def mandar(ws, datos):
    try:
        await ws.send(datos)
    except websockets.ConnectionClosed:
        pass


async def retransmitir(destino, datos, demora):
    if demora > 0:
        await asyncio.sleep(demora)
    if destino is not None:
        await mandar(destino, datos)
        if datos[:1] == b"T" and arg.fin_tras_tarjeta:
            await mandar(destino, b"P" + MARCA)


def entradas(datos):
    if datos[:1] == b"E" and len(datos) >= 7:
        yield struct.unpack_from("<IH", datos, 1)
    elif datos[:1] == b"J" and len(datos) >= 2:
        n = datos[1]
        for i in range(n):
            if 2 + 6 * i + 6 <= len(datos):
                yield struct.unpack_from("<IH", datos, 2 + 6 * i)


async def a_espectadores(sala, datos, demora, destinos=None):
    await asyncio.sleep(demora)
    for e in list(sala.espectadores) if destinos is None else destinos:
        await mandar(e, datos)


async def ponerse_al_dia(sala, ws):
    """A spectator that comes late: the inputs already due at once, in order, the
    others when they fall due."""
    ahora = time.monotonic()
    for vence, v in list(sala.historial):
        if vence <= ahora:
            await mandar(ws, v)
        else:
            asyncio.ensure_future(a_espectadores(sala, v, vence - ahora, [ws]))


async def dar_semilla(sala, ws=None):
    """The rival's 'Z': drawn once both players are in, then to everyone once."""
    if not arg.rival:
        return
    if sala.semilla is None:
        if sala.jugadores[1] is None or sala.jugadores[2] is None:
            return
        sala.semilla = arg.semilla if arg.semilla is not None else struct.unpack("<I", os.urandom(4))[0]
        anotar(evento="semilla", sala=sala.codigo, semilla=sala.semilla)
    destinos = [ws] if ws is not None else [sala.jugadores[1], sala.jugadores[2]] + list(sala.espectadores)
    for d in destinos:
        if d is not None and d not in sala.con_semilla:
            sala.con_semilla.add(d)
            await mandar(d, b"Z" + struct.pack("<I", sala.semilla))


jugadas = {"saltar": set(), "retener": {1: False, 2: False}, "retenidas": {1: [], 2: []}, "cambiar": []}


def cambiar_jugada(rol, m):
    for i, (r, texto) in enumerate(jugadas["cambiar"]):
        if r == rol and m[5:].split(b" ", 1)[0] == texto.split(b" ", 1)[0]:
            del jugadas["cambiar"][i]
            anotar(evento="cambiada", rol=rol, numero=struct.unpack_from("<I", m, 1)[0])
            return m[:5] + texto
    return m


async def jugada_rival(sala, rol, m):
    """A player's 'R': True when it is dropped or held here."""
    numero = struct.unpack_from("<I", m, 1)[0] if len(m) >= 5 else -1
    if (rol, numero) in jugadas["saltar"]:
        jugadas["saltar"].discard((rol, numero))
        anotar(evento="saltada", rol=rol, numero=numero)
        return True
    if jugadas["retener"][rol]:
        jugadas["retenidas"][rol].append((sala, m))
        return True
    for e in list(sala.espectadores):
        await mandar(e, b"W" + bytes([rol]) + m)
    return False


async def atender(ws, ruta):
    cid = siguiente_id[0]
    siguiente_id[0] += 1
    if arg.eco:
        anotar(evento="conexion", con=cid, ruta=ruta)
        async for m in ws:
            anotar(con=cid, bin=isinstance(m, bytes), n=len(m))
            await ws.send(m)
        return
    partes = urllib.parse.urlsplit(ruta)
    codigo = partes.path.split("/")[2]
    q = {k: v[0] for k, v in urllib.parse.parse_qs(partes.query).items()}
    rol = int(q["rol"])
    sala = salas.setdefault(codigo, Sala(codigo))
    anotar(evento="conexion", con=cid, ruta=ruta, sala=codigo, rol=rol)
    if rol == 3:
        sala.espectadores.add(ws)
        conexiones[cid] = (ws, sala, 3)
        try:
            await ws.send("sala %d %d %d" % (rol, presencia(sala), arg.retraso))
            if sala.sin_espectadores:
                await ws.send("sin espectadores")
            for j in (1, 2):
                if sala.tarjetas[j] is not None:
                    await ws.send(b"U" + bytes([j]) + sala.tarjetas[j])
            if sala.semilla is not None:
                await dar_semilla(sala, ws)
            await ponerse_al_dia(sala, ws)
            async for m in ws:
                anotar(con=cid, rol=3, bin=isinstance(m, bytes), datos=m.hex() if isinstance(m, bytes) else m)
                if isinstance(m, bytes) and m[:1] == b"S":
                    await ws.send(m)
        except websockets.ConnectionClosed:
            pass
        finally:
            sala.espectadores.discard(ws)
            conexiones.pop(cid, None)
        return
    if arg.pase is not None and q.get("p") != arg.pase:
        await mandar(ws, "sin pase")
        await ws.close()
        return
    ficha = q.get("t")
    viejo = sala.jugadores[rol]
    retenido = viejo is None and time.monotonic() - sala.soltado[rol] < segundos(arg.demora)
    if (viejo is not None or retenido) and (ficha is None or ficha != sala.fichas[rol]):
        anotar(evento="ocupado", con=cid, rol=rol)
        await mandar(ws, "ocupado")
        await ws.close()
        return
    if viejo is not None:
        await viejo.close()
    sala.jugadores[rol] = ws
    sala.fichas[rol] = ficha
    sala.con_tarjeta[rol] = False
    if q.get("espectadores") == "0":
        sala.sin_espectadores = True
        for e in list(sala.espectadores):
            await mandar(e, "sin espectadores")
    conexiones[cid] = (ws, sala, rol)
    otro = 3 - rol
    try:
        await ws.send("sala %d %d" % (rol, int(sala.jugadores[otro] is not None)))
        if sala.tarjetas[otro] is not None:
            await ws.send(b"T" + sala.tarjetas[otro])
            if arg.fin_tras_tarjeta:
                await ws.send(b"P" + MARCA)
        if sala.jugadores[otro] is not None:
            await mandar(sala.jugadores[otro], "rival 1")
        sala.con_semilla.discard(viejo)
        await dar_semilla(sala, ws if sala.semilla is not None else None)
        async for m in ws:
            es_bin = isinstance(m, bytes)
            anotar(con=cid, rol=rol, bin=es_bin, datos=m.hex() if es_bin else m)
            if not es_bin or not m:
                continue
            if m[:1] == b"S":
                await ws.send(m)
                continue
            if m == b"Q" + MARCA:
                sala.con_tarjeta[rol] = True
                for f in sala.fines[rol]:
                    asyncio.ensure_future(retransmitir(ws, f, estado["demora_ms"] / 1000.0))
                sala.fines[rol] = []
                continue
            if pendientes:
                await mirar_pendientes(m)
            if time.monotonic() < estado["callar"][rol]:
                continue
            nuevo = estado["reescribir"].pop(chr(m[0]), None)
            if nuevo is not None:
                m = nuevo
            if m[:1] == b"R" and arg.rival and len(m) >= 5:
                m = cambiar_jugada(rol, m)
            if m[:1] == b"R" and arg.rival and await jugada_rival(sala, rol, m):
                continue
            if m[:1] == b"A" and arg.relevo:
                m = await reescribir_candidatos(rol, m)
            if m[:1] == b"T" and len(m) == 0x20001:
                sala.tarjetas[rol] = m[1:]
                if sala.espectadores:
                    asyncio.ensure_future(a_espectadores(sala, b"U" + bytes([rol]) + m[1:], 0))
            if m[:1] in (b"E", b"J"):
                for cuadro, botones in entradas(m):
                    if (rol, cuadro) not in sala.vistos:
                        sala.vistos.add((rol, cuadro))
                        v = b"V" + bytes([rol]) + struct.pack("<IH", cuadro, botones)
                        demora = arg.retraso + estado["tarde"][rol]
                        sala.historial.append((time.monotonic() + demora, v))
                        if sala.espectadores:
                            asyncio.ensure_future(a_espectadores(sala, v, demora, list(sala.espectadores)))
            if arg.fin_tras_tarjeta and m[:1] == b"F" and sala.jugadores[otro] is not None and not sala.con_tarjeta[otro]:
                sala.fines[otro].append(m)
                continue
            demora_ms = estado["demora_ms"] + (estado["demora_rol"][rol] if m[:1] in (b"E", b"J") else 0)
            asyncio.ensure_future(retransmitir(sala.jugadores[otro], m, demora_ms / 1000.0))
    except websockets.ConnectionClosed:
        pass
    finally:
        conexiones.pop(cid, None)
        anotar(evento="desconexion", con=cid, rol=rol)
        if sala.jugadores[rol] is ws:
            sala.jugadores[rol] = None
            sala.con_tarjeta[rol] = False
            sala.fines[rol] = []
            sala.soltado[rol] = time.monotonic()
            if sala.jugadores[otro] is not None:
                await mandar(sala.jugadores[otro], "rival 0")


class Puerta(asyncio.DatagramProtocol):
    """The relay's port for one player: what reaches it goes to that player, sent
    from the other player's port (the address the player takes for its rival)."""

    def __init__(self, rol):
        self.rol = rol
        self.transporte = None

    def connection_made(self, transporte):
        self.transporte = transporte

    def datagram_received(self, datos, origen):
        relevo["vistos"] += 1
        destino = relevo["real"].get(self.rol)
        otra = relevo["puertas"].get(3 - self.rol)
        if destino is None or otra is None:
            return
        modo, n = relevo["modo"], relevo["n"]
        k = relevo["vistos"]
        enviar = lambda d: otra.transporte.sendto(d, destino)
        if modo != "nada" and n > 0 and k % n == 0:
            relevo["fallos"] += 1
            if modo == "soltar":
                return
            if modo == "repetir":
                enviar(datos)
                asyncio.get_event_loop().call_later(0.05, enviar, datos)
                return
            if modo == "alterar":
                d = bytearray(datos)
                d[len(d) // 2] ^= 0x10
                enviar(bytes(d))
                return
            if modo == "desordenar":
                relevo["retenido"] = (datos, destino)
                return
        enviar(datos)
        if relevo["retenido"] is not None:
            d, a = relevo["retenido"]
            relevo["retenido"] = None
            otra.transporte.sendto(d, a)


relevo = {"real": {}, "puertas": {}, "modo": "nada", "n": 0, "vistos": 0, "fallos": 0, "retenido": None}


async def reescribir_candidatos(rol, m):
    """'A' of a player: remember where it really is, name the relay instead."""
    if len(m) < 13:
        return m
    ip, puerto = m[7:11], struct.unpack(">H", m[11:13])[0]
    if not puerto:
        ip, puerto = m[1:5], struct.unpack(">H", m[5:7])[0]
    relevo["real"][rol] = (".".join(str(b) for b in ip), puerto)
    if rol not in relevo["puertas"]:
        _, p = await asyncio.get_event_loop().create_datagram_endpoint(lambda: Puerta(rol), local_addr=("127.0.0.1", 0))
        relevo["puertas"][rol] = p
    propio = relevo["puertas"][rol].transporte.get_extra_info("sockname")[1]
    anotar(evento="relevo", rol=rol, real=list(relevo["real"][rol]), puerta=propio)
    return m[:1] + bytes(6) + bytes([127, 0, 0, 1]) + struct.pack(">H", propio) + m[13:]


def por_rol(rol):
    return [ws for ws, _, r in list(conexiones.values()) if r == rol]


async def ejecutar(linea):
    p = linea.split(" ", 2)
    orden = p[0]
    if orden == "soltar":
        for ws in por_rol(int(p[1])):
            ws.transport.abort()
    elif orden == "callar":
        estado["callar"][int(p[1])] = time.monotonic() + segundos(p[2])
    elif orden == "espectador_tarde":
        estado["tarde"][int(p[1])] = float(p[2])
    elif orden == "demorar":
        estado["demora_ms"] = 1000 * segundos(int(p[1]) / 1000.0)
    elif orden == "demorar_rol":
        estado["demora_rol"][int(p[1])] = 1000 * segundos(int(p[2]) / 1000.0)
    elif orden == "rechazar":
        estado["rechazar"] = p[1] == "1"
    elif orden == "vencer":
        vencidas.add(p[1])
    elif orden == "crudo":
        for ws in por_rol(int(p[1])):
            await mandar(ws, bytes.fromhex(p[2]))
    elif orden == "texto":
        for ws in por_rol(int(p[1])):
            await mandar(ws, p[2])
    elif orden == "relevo":
        relevo["modo"], relevo["n"] = p[1], int(p[2])
        if p[1] == "nada":
            anotar(evento="relevo_fin", vistos=relevo["vistos"], fallos=relevo["fallos"])
    elif orden == "reescribir":
        estado["reescribir"][p[1]] = bytes.fromhex(p[2])
    elif orden == "luego":
        asyncio.get_event_loop().call_later(segundos(p[1]), lambda: asyncio.ensure_future(ejecutar(p[2])))
    elif orden == "al":
        letra, resto = p[1], p[2].split(" ", 1)
        pendientes.append((letra.encode(), int(resto[0]), resto[1]))
    elif orden == "cambiar_jugada":
        jugadas["cambiar"].append((int(p[1]), bytes.fromhex(p[2])))
    elif orden == "saltar_jugada":
        jugadas["saltar"].add((int(p[1]), int(p[2])))
    elif orden == "retener":
        rol = int(p[1])
        jugadas["retener"][rol] = p[2] == "1"
        if p[2] != "1":
            for sala, m in jugadas["retenidas"][rol]:
                for e in list(sala.espectadores):
                    await mandar(e, b"W" + bytes([rol]) + m)
                if sala.jugadores[3 - rol] is not None:
                    await mandar(sala.jugadores[3 - rol], m)
            jugadas["retenidas"][rol] = []
    elif orden == "morir":
        anotar(evento="morir")
        os._exit(0)


pendientes = []  # (kind, frame, command) run once when a player sends that kind for that frame or later


async def mirar_pendientes(m):
    for k in list(pendientes):
        letra, cuadro, linea = k
        if m[:1] == letra and len(m) >= 5 and struct.unpack_from("<I", m, 1)[0] >= cuadro:
            pendientes.remove(k)
            anotar(evento="al", orden=linea)
            await ejecutar(linea)


async def control(lector, escritor):
    while True:
        linea = await lector.readline()
        if not linea:
            break
        await ejecutar(linea.decode().rstrip("\n"))
        escritor.write(b"ok\n")
        await escritor.drain()


async def principal():
    contexto = None
    if arg.tls:
        contexto = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        contexto.load_cert_chain(arg.tls[0], arg.tls[1])
    # The port is held from the start, so nobody else takes it while the server is late.
    escucha = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    escucha.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    escucha.bind((arg.anfitrion, arg.puerto))
    ctl = await asyncio.start_server(control, "127.0.0.1", 0)

    servidores = []

    async def servir():
        servidores.append(await websockets.serve(atender, sock=escucha, ssl=contexto, process_request=pedir,
                               max_size=None, compression=None, ping_interval=None))

    for linea in arg.orden:
        await ejecutar(linea)
    if arg.tarde <= 0:
        await servir()
    print("puertos %d %d" % (escucha.getsockname()[1], ctl.sockets[0].getsockname()[1]), flush=True)
    if arg.tarde > 0:
        await asyncio.sleep(segundos(arg.tarde))
        await servir()
    await asyncio.Future()


try:
    asyncio.run(principal())
except KeyboardInterrupt:
    sys.exit(0)
