#!/usr/bin/python3
"""Crafted WebSocket server on raw asyncio TCP, loopback only, for conformance.

Prints "puerto <p>". The request path picks the behaviour:
  /caso/HEX          correct handshake, then exactly the bytes HEX
  /saludo/MODO       403 | sin-upgrade | mala-clave | cinco | goteo | datos
  /cerrar/HEX        correct handshake, the bytes HEX, then the TCP connection closed
  /fragmentos/N      N binary fragments of 1 MiB (never finished)
  /pings             pings without end, never reading
  /lento/MS          correct handshake, reads nothing for MS milliseconds
  anything else      correct handshake, nothing sent
Each connection ends with one line on standard output:
  R <path> <unmasked frames> <opcode>:<hex payload> ...
"""
import asyncio
import base64
import hashlib
import sys

GUID = b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11"


def aceptar(clave):
    return base64.b64encode(hashlib.sha1(clave + GUID).digest())


def respuesta(clave, upgrade=True, buena=True):
    a = aceptar(clave) if buena else base64.b64encode(b"x" * 20)
    r = b"HTTP/1.1 101 Switching Protocols\r\n"
    if upgrade:
        r += b"Upgrade: websocket\r\nConnection: Upgrade\r\n"
    return r + b"Sec-WebSocket-Accept: " + a + b"\r\n\r\n"


async def leer_marcos(lector, marcos, cuenta):
    datos = b""
    while True:
        trozo = await lector.read(65536)
        if not trozo:
            return
        datos += trozo
        while len(datos) >= 2:
            n = datos[1] & 0x7F
            h = 2
            if n == 126:
                if len(datos) < 4:
                    break
                n = int.from_bytes(datos[2:4], "big")
                h = 4
            elif n == 127:
                if len(datos) < 10:
                    break
                n = int.from_bytes(datos[2:10], "big")
                h = 10
            masc = datos[1] & 0x80
            if masc:
                h += 4
            else:
                cuenta[0] += 1
            if len(datos) < h + n:
                break
            carga = bytearray(datos[h:h + n])
            if masc:
                m = datos[h - 4:h]
                for i in range(n):
                    carga[i] ^= m[i & 3]
            marcos.append("%d:%s" % (datos[0] & 15, bytes(carga).hex() if n <= 4096 else "n%d" % n))
            datos = datos[h + n:]


async def atender(lector, escritor):
    cab = b""
    while b"\r\n\r\n" not in cab:
        t = await lector.read(1)
        if not t:
            escritor.close()
            return
        cab += t
    pedido = cab.split(b"\r\n")[0].decode()
    clave = b""
    for l in cab.split(b"\r\n"):
        if l.lower().startswith(b"sec-websocket-key:"):
            clave = l.split(b":", 1)[1].strip()
    ruta = pedido.split(" ")[1] if " " in pedido else ""
    marcos, cuenta = [], [0]
    try:
        if ruta.startswith("/saludo/"):
            modo = ruta[8:]
            if modo == "403":
                escritor.write(b"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n")
            elif modo == "sin-upgrade":
                escritor.write(respuesta(clave, upgrade=False))
            elif modo == "mala-clave":
                escritor.write(respuesta(clave, buena=False))
            elif modo == "cinco":
                escritor.write(b"HTTP/")
            elif modo == "goteo":
                for b in respuesta(clave):
                    escritor.write(bytes([b]))
                    await escritor.drain()
                    await asyncio.sleep(1)
            elif modo == "datos":  # a frame in the same packet as the header
                escritor.write(respuesta(clave) + bytes.fromhex("8203616263"))
            await escritor.drain()
            if modo == "datos":
                await leer_marcos(lector, marcos, cuenta)
        else:
            escritor.write(respuesta(clave))
            await escritor.drain()
            if ruta.startswith("/caso/"):
                escritor.write(bytes.fromhex(ruta[6:]))
                await escritor.drain()
            elif ruta.startswith("/cerrar/"):
                escritor.write(bytes.fromhex(ruta[8:]))
                await escritor.drain()
                escritor.close()
                print(" ".join(["R", ruta, "0"]), flush=True)
                return
            elif ruta.startswith("/fragmentos/"):
                trozo = b"\x00" * (1 << 20)
                for i in range(int(ruta[12:])):
                    escritor.write(bytes([0x02 if i == 0 else 0x00, 127]) + len(trozo).to_bytes(8, "big") + trozo)
                    await escritor.drain()
            elif ruta == "/pings":
                ping = b"\x89\x7d" + b"p" * 125
                while not escritor.is_closing():
                    escritor.write(ping * 512)
                    await escritor.drain()
            elif ruta.startswith("/lento/"):
                await asyncio.sleep(int(ruta[7:]) / 1000)
            await leer_marcos(lector, marcos, cuenta)
    except (ConnectionError, asyncio.IncompleteReadError):
        pass
    print(" ".join(["R", ruta or "-", str(cuenta[0])] + marcos), flush=True)
    escritor.close()


async def principal():
    s = await asyncio.start_server(atender, "127.0.0.1", 0)
    print("puerto %d" % s.sockets[0].getsockname()[1], flush=True)
    await asyncio.Future()


try:
    asyncio.run(principal())
except KeyboardInterrupt:
    sys.exit(0)
