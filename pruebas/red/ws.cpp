// WebSocket client against two library echo servers (python3-websockets, node
// ws), a crafted raw server for the conformance and handshake cases, and TLS
// with certificates made here by openssl.
#include <gtest/gtest.h>
#include <netdb.h>
#include <sys/stat.h>

#include <set>
#include <sstream>

#include "pruebas/red/servidores.h"
#include "red/ws.h"

namespace {

// Tests a polling WebSocket client by looking at both ends of its connection. A test connects with
// ws_conectar, or wraps one end of a socket pair, and then repeats the cycle in leer_hasta:
// ws_leer takes bytes in, ws_recibir hands out finished messages and ws_esperar waits. The plain
// and TLS echo tests share one round trip, eco. For the crafted server the URL path selects its
// behaviour, and Crudo::marcos returns the frames it recorded, read after ws_cerrar so that the
// closing frame is among them. The TLS tests depend on certificates that their fixture makes once.
struct Recibido {
    // 1 for a binary message, 0 for text, as ws_recibir reports it.
    int binario;
    std::string datos;
};

// Reads until `cuantos` messages came, the client is gone or ms passed; the
// last results of ws_leer and ws_recibir.
struct Lectura {
    std::vector<Recibido> mensajes;
    int leer = 0, recibir = 0;
};

// Each round drains the finished messages before looking at the count, so the result can hold more
// than `cuantos`. A negative ws_leer does not end the loop, because messages already received may
// still be waiting; ws_recibir turns negative once they are gone. Asking for one message more than
// expected waits out `ms` on an open connection, which exposes surplus messages.
Lectura leer_hasta(ClienteWs *c, size_t cuantos, int ms) {
    Lectura l;
    auto limite = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < limite) {
        l.leer = ws_leer(c);
        int b;
        const uint8_t *d;
        size_t n;
        while ((l.recibir = ws_recibir(c, &b, &d, &n)) == 1) l.mensajes.push_back({b, std::string((const char *)d, n)});
        if (l.recibir < 0 || l.mensajes.size() >= cuantos) break;
        ws_esperar(c, 10);
    }
    return l;
}

// Text cycles through a to z, so it is valid UTF-8 at any length. In binary, i * 7 alone repeats
// every 256 bytes; adding i >> 9 shifts the pattern every 512, so a lost or swapped block shows.
// Byte 0 is 0, for example, and byte 512 is 3584 + 1, which is 1 after the cast.
std::string patron(size_t n, bool texto) {
    std::string s(n, 0);
    for (size_t i = 0; i < n; i++) s[i] = texto ? (char)('a' + i % 26) : (char)(i * 7 + (i >> 9));
    return s;
}

void eco(const std::string &url) {
    char error[200] = "";
    ClienteWs *c = ws_conectar(url.c_str(), 5000, error, sizeof error);
    ASSERT_NE(c, nullptr) << error;
    // The sizes sit on both sides of the frame length forms: up to 125 fits in the second byte,
    // 126 to 65535 takes two more bytes, and 65536 upwards takes eight.
    for (size_t n : {0u, 1u, 125u, 126u, 65535u, 65536u, 1u << 20}) {
        for (int binario : {1, 0}) {
            std::string m = patron(n, !binario);
            ASSERT_EQ(ws_mandar(c, binario, m.data(), m.size()), 0);
            Lectura l = leer_hasta(c, 1, 10000);
            ASSERT_EQ(l.mensajes.size(), 1u) << url << " " << n;
            EXPECT_EQ(l.mensajes[0].binario, binario);
            // Comparing inside EXPECT_TRUE keeps a mismatch from printing two strings of up to 1
            // MiB; the size and the type are enough to repeat the case.
            EXPECT_TRUE(l.mensajes[0].datos == m) << url << " " << n << (binario ? " binario" : " texto");
        }
    }
    ws_cerrar(c);
}

TEST(WsEco, PythonWebsockets) {
    SalaPrueba s({"--eco"});
    ASSERT_GT(s.puerto, 0);
    eco("ws://127.0.0.1:" + std::to_string(s.puerto) + "/eco");
}

TEST(WsEco, NodeWs) {
    ProcesoServidor p({"/usr/bin/env", "node", prueba_red("eco.js")});
    // Stays 0 if the server's first line does not match, which the assertion below turns into a
    // failure.
    int puerto = 0;
    sscanf(p.linea().c_str(), "puerto %d", &puerto);
    ASSERT_GT(puerto, 0);
    eco("ws://127.0.0.1:" + std::to_string(puerto) + "/");
}

// Framing as the wire sees it, through a socket pair: the length forms, the
// mask on every frame, no mask key twice in 10000 frames.
TEST(WsMarcos, LongitudesYMascaras) {
    int par[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, par), 0);
    ClienteWs *c = ws_sobre_socket(par[0]);
    struct Caso {
        size_t n;
        // The expected bytes before the mask key. 0x82 is FIN plus the binary opcode; the next
        // byte is the mask bit 0x80 plus the length, so 125 gives 0xFD. 126 gives 0xFE and the
        // length in two big-endian bytes, 00 7E; 65536 gives 0xFF and eight.
        std::vector<uint8_t> cabecera;
    } casos[] = {{0, {0x82, 0x80}}, {125, {0x82, 0xFD}}, {126, {0x82, 0xFE, 0x00, 0x7E}},
                 {65535, {0x82, 0xFE, 0xFF, 0xFF}}, {65536, {0x82, 0xFF, 0, 0, 0, 0, 0, 1, 0, 0}}};
    for (const Caso &k : casos) {
        std::string m = patron(k.n, false);
        ASSERT_EQ(ws_mandar(c, 1, m.data(), m.size()), 0);
        // Header, four bytes of mask key, payload: 10 + 4 + 65536 = 65550 bytes in the largest
        // case.
        std::vector<uint8_t> b(k.cabecera.size() + 4 + k.n);
        size_t hecho = 0;
        while (hecho < b.size()) {
            ssize_t r = read(par[1], b.data() + hecho, b.size() - hecho);
            ASSERT_GT(r, 0);
            hecho += (size_t)r;
            // The client keeps what the socket would not take, and ws_leer pushes it on. Without
            // this call the blocking read above could wait forever for the rest of a large frame.
            ws_leer(c);
        }
        ASSERT_TRUE(std::equal(k.cabecera.begin(), k.cabecera.end(), b.begin())) << k.n;
        const uint8_t *mk = b.data() + k.cabecera.size();
        for (size_t i = 0; i < k.n; i++) ASSERT_EQ((uint8_t)(mk[4 + i] ^ mk[i & 3]), (uint8_t)m[i]);
    }
    // A repeated key would leave the set smaller than the number of frames sent.
    std::set<uint32_t> mascaras;
    for (int i = 0; i < 10000; i++) {
        uint8_t x = (uint8_t)i;
        ASSERT_EQ(ws_mandar(c, 1, &x, 1), 0);
        // Two header bytes, four of key and one of payload. 0x81 is the mask bit plus length 1,
        // and that single byte is masked with the first key byte, b[2].
        uint8_t b[7];
        ASSERT_EQ(read(par[1], b, 7), 7);
        ASSERT_EQ(b[1], 0x81);
        ASSERT_EQ((uint8_t)(b[6] ^ b[2]), x);
        uint32_t m;
        memcpy(&m, b + 2, 4);
        mascaras.insert(m);
    }
    EXPECT_EQ(mascaras.size(), 10000u);
    ws_cerrar(c);
    close(par[1]);
}

// A send that would block stays in `envio` and goes out at the next ws_leer or ws_mandar.
TEST(WsMarcos, EnvioQueBloqueaSigueDespues) {
    int par[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, par), 0);
    // A small send buffer makes sure 300000 bytes cannot leave at once. ws_mandar still returns 0:
    // the unsent part is queued, not an error.
    int chico = 4096;
    setsockopt(par[0], SOL_SOCKET, SO_SNDBUF, &chico, sizeof chico);
    ClienteWs *c = ws_sobre_socket(par[0]);
    std::string m = patron(300000, false);
    ASSERT_EQ(ws_mandar(c, 1, m.data(), m.size()), 0);
    ASSERT_GT(c->envio.longitud - c->enviado, 0u);
    // With nothing to read, read must return at once so the loop can get back to the client; this
    // same thread has to push the remaining bytes.
    fcntl(par[1], F_SETFL, O_NONBLOCK);
    std::string visto;
    bool con_mandar = false;
    // The first frame has 14 bytes of overhead (2 + 8 of length + 4 of key) and the second is 7
    // bytes in all, so 300021 are due. The cap on rounds ends the test if bytes stop coming.
    for (int vuelta = 0; vuelta < 100000 && visto.size() < m.size() + 14 + 7; vuelta++) {
        char b[65536];
        ssize_t r = read(par[1], b, sizeof b);
        if (r > 0) visto.append(b, (size_t)r);
        if (!con_mandar && visto.size() > 100000) {  // the next send pushes the rest too
            uint8_t x = 9;
            ASSERT_EQ(ws_mandar(c, 1, &x, 1), 0);
            con_mandar = true;
        } else {
            ASSERT_EQ(ws_leer(c), 0);
        }
    }
    ASSERT_EQ(visto.size(), m.size() + 14 + 7);
    // Skips the 10 header bytes to the mask key, with the payload 4 bytes further on. If the
    // second frame had been written into the middle of the first, this comparison would fail.
    const uint8_t *mk = (const uint8_t *)visto.data() + 10;
    bool igual = true;
    for (size_t i = 0; i < m.size() && igual; i++) igual = (uint8_t)(mk[4 + i] ^ mk[i & 3]) == (uint8_t)m[i];
    EXPECT_TRUE(igual);
    EXPECT_EQ(c->envio.longitud - c->enviado, 0u);
    ws_cerrar(c);
    close(par[1]);
}

// ---- The crafted server ----

struct Crudo {
    // Declared before `puerto`, so the process is already running when the constructor body reads
    // its port line.
    ProcesoServidor p{{"/usr/bin/python3", prueba_red("crudo.py")}};
    int puerto = 0;
    Crudo() { sscanf(p.linea().c_str(), "puerto %d", &puerto); }
    std::string url(const std::string &ruta) { return "ws://127.0.0.1:" + std::to_string(puerto) + ruta; }
    // What the server recorded for the connection at that path: the frames the client sent.
    std::vector<std::string> marcos(const std::string &ruta, int *sin_mascara = nullptr) {
        // Records of other paths are read and dropped, so on one server ask for them in the order
        // the connections end.
        for (;;) {
            std::string l = p.linea(10000);
            // A placeholder no row expects, so a missing record cannot pass for a connection on
            // which the client sent nothing.
            if (l.empty()) return {"(sin registro)"};
            std::istringstream in(l);
            std::string r, camino;
            // A record is one line: a word that is ignored, the path, the number handed out
            // through `sin_mascara`, then the frames separated by spaces.
            int n;
            in >> r >> camino >> n;
            if (camino != ruta) continue;
            if (sin_mascara) *sin_mascara = n;
            std::vector<std::string> v;
            for (std::string m; in >> m;) v.push_back(m);
            return v;
        }
    }
};

std::string hx(const char *texto) { return hex(texto, strlen(texto)); }

struct CasoConformidad {
    const char *nombre;
    std::string enviado;                  // bytes sent after the handshake, hex
    std::vector<std::string> entregados;  // messages delivered: "b:" or "t:" + hex
    // The opcode is decimal and the payload hex: "10:7069" is a pong carrying "pi", and "8:03ea" a
    // close with code 1002.
    std::vector<std::string> respuesta;   // frames the client sends back, "op:hex"
    // 0 when the connection is still open after the exchange, -1 when it has ended.
    int recibir;                          // last ws_recibir result
};

std::vector<CasoConformidad> casos_conformidad() {
    // Code 1000, the normal close. In the rows whose result is 0 the server does not close, so
    // this frame comes from the test's own ws_cerrar.
    const std::string cierre_normal = "8:03e8";
    // Adjacent strings split the bytes by frame. In the first row 01 03 opens a text message with
    // "Hel", 89 02 is a ping with "pi" and 80 02 finishes with "lo": one message is delivered, and
    // the pong goes out before the close. The error answers are 1002 (03ea) for broken framing,
    // 1007 (03ef) for bad UTF-8 and 1009 (03f1) for a frame that is too big.
    std::vector<CasoConformidad> v = {
        {"texto fragmentado con ping", "010348656c" "89027069" "80026c6f", {"t:" + hx("Hello")}, {"10:7069", cierre_normal}, 0},
        {"binario fragmentado con pings", "02020102" "8900" "000103" "8903616263" "800104", {"b:01020304"},
         {"10:", "10:616263", cierre_normal}, 0},
        {"servidor enmascarado", "828301020304606060", {"b:616263"}, {cierre_normal}, 0},
        {"control de 126 bytes", "897e007e" + std::string(252, '0'), {}, {"8:03ea"}, -1},
        {"ping fragmentado", "090161", {}, {"8:03ea"}, -1},
        {"cierre fragmentado", "080203e8", {}, {"8:03ea"}, -1},
        {"RSV1", "c20161", {}, {"8:03ea"}, -1},
        {"RSV2", "a20161", {}, {"8:03ea"}, -1},
        {"RSV3", "920161", {}, {"8:03ea"}, -1},
        {"continuación sin mensaje", "800161", {}, {"8:03ea"}, -1},
        {"dato dentro de un fragmentado", "010161" "810162", {}, {"8:03ea"}, -1},
        {"UTF-8 inválido entero", "8102c328", {}, {"8:03ef"}, -1},
        {"UTF-8 sustituto", "8103eda080", {}, {"8:03ef"}, -1},
        {"UTF-8 inválido partido", "0101ce" "800128", {}, {"8:03ef"}, -1},
        {"UTF-8 inválido en el primer trozo", "0102c0af", {}, {"8:03ef"}, -1},
        {"UTF-8 inacabado al final", "8102e282", {}, {"8:03ef"}, -1},
        {"UTF-8 válido partido", "0102e282" "8001ac" "0101f0" "800390a08b",
         {"t:e282ac", "t:f090a08b"}, {cierre_normal}, 0},
        {"marco de 0x4000001 bytes", "827f0000000004000001", {}, {"8:03f1"}, -1},
        {"mensajes antes del cierre", "820101" "820102" "880203e8" "820103", {"b:01", "b:02"}, {"8:03e8"}, -1},
        {"cierre vacío", "8800", {}, {"8:"}, -1},
        {"cierre de 1 byte", "880103", {}, {"8:03ea"}, -1},
        {"cierre con motivo inválido", "880403e8c328", {}, {"8:03ef"}, -1},
        {"cierre con motivo", "880503e9" + hx("bye"), {}, {"8:03e9"}, -1},
    };
    // Unassigned data opcodes (3 to 7) and control opcodes (11 to 15), each in a well-formed
    // frame: op 3 gives "830161". The opcode is thus the sole reason to close.
    for (int op : {3, 4, 5, 6, 7, 11, 12, 13, 14, 15}) {
        char b[8];
        snprintf(b, sizeof b, "%02x0161", 0x80 | op);
        v.push_back({"opcode reservado", b, {}, {"8:03ea"}, -1});
    }
    // Values just outside the accepted ranges, plus 1004, 1005, 1006 and 1015, which must not
    // travel in a close frame. 999 gives "880203e7", and the answer is 1002 rather than an echo of
    // the code.
    for (int k : {0, 999, 1004, 1005, 1006, 1015, 1016, 2999, 5000, 65535}) {
        char b[16];
        snprintf(b, sizeof b, "8802%04x", k);
        v.push_back({"código de cierre inválido", b, {}, {"8:03ea"}, -1});
    }
    // A valid code is echoed: 3000 arrives as "88020bb8" and goes back as "8:0bb8".
    for (int k : {1000, 1001, 1003, 1007, 1011, 1014, 3000, 4999}) {
        char b[16], r[16];
        snprintf(b, sizeof b, "8802%04x", k);
        snprintf(r, sizeof r, "8:%04x", k);
        v.push_back({"código de cierre válido", b, {}, {r}, -1});
    }
    return v;
}

TEST(WsConformidad, Tabla) {
    Crudo s;
    ASSERT_GT(s.puerto, 0);
    for (const CasoConformidad &k : casos_conformidad()) {
        SCOPED_TRACE(std::string(k.nombre) + " " + k.enviado);
        std::string ruta = "/caso/" + k.enviado;
        char error[200] = "";
        ClienteWs *c = ws_conectar(s.url(ruta).c_str(), 5000, error, sizeof error);
        ASSERT_NE(c, nullptr) << error;
        // The extra message asked for catches deliveries beyond the expected ones. Rows that stay
        // open therefore take the full 400 ms; rows that end stop as soon as ws_recibir fails, and
        // 5000 is just their ceiling.
        Lectura l = leer_hasta(c, k.entregados.size() + 1, k.recibir < 0 ? 5000 : 400);
        std::vector<std::string> entregados;
        for (const Recibido &m : l.mensajes) entregados.push_back((m.binario ? "b:" : "t:") + hex(m.datos.data(), m.datos.size()));
        EXPECT_EQ(entregados, k.entregados);
        EXPECT_EQ(l.recibir, k.recibir);
        // Repeated calls must keep giving the final state, not report an error once and then 0.
        EXPECT_EQ(ws_leer(c), k.recibir < 0 ? -1 : 0);
        EXPECT_EQ(ws_recibir(c, nullptr, nullptr, nullptr), k.recibir);
        // Must come before marcos: rows that stay open expect the 8:03e8 this call sends.
        ws_cerrar(c);
        // Starts at -1, so a missing record fails the check for 0 as well.
        int sin_mascara = -1;
        EXPECT_EQ(s.marcos(ruta, &sin_mascara), k.respuesta);
        EXPECT_EQ(sin_mascara, 0);
    }
}

// The peer closes the TCP connection after two messages: both still come, then -1.
TEST(WsConformidad, MensajesTrasCerrarElPar) {
    Crudo s;
    ClienteWs *c = ws_conectar(s.url("/cerrar/820101" "8102" + hx("ok")).c_str(), 5000, nullptr, 0);
    ASSERT_NE(c, nullptr);
    // Waits up to about 5 s for the client to notice the closed connection, without taking
    // messages, so both are still unparsed when ws_recibir is first called.
    for (int i = 0; i < 500 && !c->cerrado; i++) {
        EXPECT_EQ(ws_leer(c), 0);  // closed or not, bytes are left to parse
        ws_esperar(c, 10);
    }
    ASSERT_EQ(c->cerrado, 1u);
    int b;
    const uint8_t *d;
    size_t n;
    ASSERT_EQ(ws_recibir(c, &b, &d, &n), 1);
    EXPECT_EQ(std::string((const char *)d, n), "\x01");
    ASSERT_EQ(ws_recibir(c, &b, &d, &n), 1);
    EXPECT_EQ(b, 0);
    // Comparing as a C string also checks that a zero byte follows the text.
    EXPECT_STREQ((const char *)d, "ok");
    EXPECT_EQ(ws_recibir(c, &b, &d, &n), -1);
    EXPECT_EQ(ws_leer(c), -1);
    EXPECT_EQ(ws_mandar(c, 1, "x", 1), -1);
    ws_cerrar(c);
}

// Fragments beyond 64 MiB: closed with 1009, never holding more than the limit.
TEST(WsConformidad, MensajeMasAllaDelLimite) {
    Crudo s;
    char error[200] = "";
    ClienteWs *c = ws_conectar(s.url("/fragmentos/65").c_str(), 5000, error, sizeof error);
    ASSERT_NE(c, nullptr) << error;
    Lectura l = leer_hasta(c, 1, 60000);
    EXPECT_TRUE(l.mensajes.empty());
    EXPECT_EQ(l.recibir, -1);
    EXPECT_EQ(c->codigo_cierre, 1009);
    // Checks the allocated capacity rather than the length, so a buffer that grew and was emptied
    // again would still be caught.
    EXPECT_LE(c->fragmentos.capacidad, (size_t)WS_MARCO_MAXIMO);
    EXPECT_LE(c->recibido.capacidad, (size_t)2 * WS_MARCO_MAXIMO);
    ws_cerrar(c);
    std::vector<std::string> m = s.marcos("/fragmentos/65");
    // back() on an empty vector is undefined, hence the assertion first.
    ASSERT_FALSE(m.empty());
    EXPECT_EQ(m.back(), "8:03f1");
}

// A server that pings and never reads: the client ends closed, its memory bounded.
TEST(WsConformidad, PingsSinLeer) {
    Crudo s;
    char error[200] = "";
    ClienteWs *c = ws_conectar(s.url("/pings").c_str(), 5000, error, sizeof error);
    ASSERT_NE(c, nullptr) << error;
    // No message is expected, so this ends when the client gives up or after 60 s.
    Lectura l = leer_hasta(c, 1, 60000);
    EXPECT_EQ(l.recibir, -1);
    EXPECT_EQ(c->cerrado, 1u);
    EXPECT_LE(c->envio.capacidad, 2 * WS_ENVIO_MAXIMO);
    EXPECT_LE(c->recibido.capacidad, (size_t)2 * WS_MARCO_MAXIMO);
    ws_cerrar(c);
}

// ---- Handshake ----

TEST(WsSaludo, RutaPorDefectoYDatosTrasLaCabecera) {
    Crudo s;
    ClienteWs *c = ws_conectar(("ws://127.0.0.1:" + std::to_string(s.puerto)).c_str(), 5000, nullptr, 0);
    ASSERT_NE(c, nullptr);
    ws_cerrar(c);
    // The URL had no path; finding the record under "/" shows what was requested.
    EXPECT_EQ(s.marcos("/"), std::vector<std::string>{"8:03e8"});
    c = ws_conectar(s.url("/saludo/datos").c_str(), 5000, nullptr, 0);
    ASSERT_NE(c, nullptr);
    Lectura l = leer_hasta(c, 1, 5000);
    ASSERT_EQ(l.mensajes.size(), 1u);
    EXPECT_EQ(l.mensajes[0].datos, "abc");
    ws_cerrar(c);
}

// Has the signature of getaddrinfo and leaves the result pointer untouched.
int resolver_nada(const char *, const char *, const addrinfo *, addrinfo **) { return EAI_NONAME; }

TEST(WsSaludo, Fallos) {
    Crudo s;
    int libre = puerto_libre();
    const char *INVALIDA = "dirección inválida (ws://host[:puerto]/ruta)";
    const char *RECHAZO = "el servidor rechazó la conexión (¿sala vencida?)";
    // The malformed addresses must be refused before any connection. Spaces and control characters
    // count as malformed because host and path go into the request text, where a CR LF would start
    // another header line.
    struct Caso {
        std::string url;
        const char *error;
    } casos[] = {
        {"ws://h:/x", INVALIDA},
        {"ftp://h/x", INVALIDA},
        {"http://h/x", INVALIDA},
        {"ws://", INVALIDA},
        {"ws://ho st/x", INVALIDA},
        {"ws://h\r\nX: y/x", INVALIDA},
        {"ws://h/a b", INVALIDA},
        {"ws://h/a\x01", INVALIDA},
        {"ws://h/a\x7f", INVALIDA},
        {"ws://h:1234567890123456/x", INVALIDA},
        {"ws://h:80a/x", INVALIDA},
        {"ws://" + std::string(256, 'a') + "/x", INVALIDA},
        {"ws://127.0.0.1:" + std::to_string(libre) + "/x", "no pude conectar con el servidor"},
        {s.url("/saludo/403"), RECHAZO},
        {s.url("/saludo/mala-clave"), RECHAZO},
        {s.url("/saludo/sin-upgrade"), RECHAZO},
        {s.url("/saludo/cinco"), "el servidor no contestó"},
    };
    for (const Caso &k : casos) {
        char error[200] = "";
        ClienteWs *c = ws_conectar(k.url.c_str(), 3000, error, sizeof error);
        EXPECT_EQ(c, nullptr) << k.url;
        EXPECT_STREQ(error, k.error) << k.url;
        // `c` is null when the row passes, so ws_cerrar has to accept null; in a failing row it
        // releases the client.
        ws_cerrar(c);
    }
    // A name that does not resolve, through the resolver seam: no DNS query leaves.
    auto antes = ws_resolver;
    // The resolver is global to the process and must be restored below, or later tests could not
    // resolve localhost. The checks in between are EXPECT, which do not return early.
    ws_resolver = resolver_nada;
    char error[200] = "";
    EXPECT_EQ(ws_conectar("ws://no-existe.invalid/x", 3000, error, sizeof error), nullptr);
    EXPECT_STREQ(error, "no encuentro el servidor (DNS)");
    ws_resolver = antes;
    // The error text is cut to its buffer.
    char corto[6];
    EXPECT_EQ(ws_conectar("ws://h:/x", 3000, corto, sizeof corto), nullptr);
    // Five letters and the terminating zero fill the 6 bytes.
    EXPECT_STREQ(corto, "direc");
}

// One byte a second: with one deadline for the whole handshake the connection
// fails instead of holding the caller byte after byte.
TEST(WsSaludo, ServidorQueGotea) {
    Crudo s;
    char error[200] = "";
    EXPECT_EQ(ws_conectar(s.url("/saludo/goteo").c_str(), 2500, error, sizeof error), nullptr);
    // Any text will do: which step the deadline interrupts is not fixed.
    EXPECT_STRNE(error, "");
}

// ---- TLS ----

class WsTls : public ::testing::Test {
protected:
    static std::string dir;
    static void SetUpTestSuite() {
        dir = prueba_carpeta() + "/cert";
        mkdir(dir.c_str(), 0700);
        ResultadoProceso r = prueba_ejecutar("/bin/sh", {prueba_red("certificados.sh"), dir});
        ASSERT_EQ(r.estado, 0) << r.errores;
        // OpenSSL takes its default CA file from this variable, so the test CA is accepted without
        // touching the system store. The final 1 replaces an inherited value.
        setenv("SSL_CERT_FILE", (dir + "/ca.pem").c_str(), 1);  // before the first TLS context
    }
};
std::string WsTls::dir;

TEST_F(WsTls, EcoSobreWss) {
    SalaPrueba s({"--eco", "--tls", dir + "/bueno.pem", dir + "/bueno.key"});
    ASSERT_GT(s.puerto, 0);
    eco("wss://localhost:" + std::to_string(s.puerto) + "/eco");
}

// An address literal is matched against the certificate's IP entries, never its names.
TEST_F(WsTls, DireccionIp) {
    SalaPrueba ip({"--eco", "--tls", dir + "/ip.pem", dir + "/ip.key"});
    std::string url = "wss://127.0.0.1:" + std::to_string(ip.puerto) + "/eco";
    char error[200] = "";
    ClienteWs *c = ws_conectar(url.c_str(), 5000, error, sizeof error);
    EXPECT_NE(c, nullptr) << error;
    ws_cerrar(c);
    SalaPrueba nombre({"--eco", "--tls", dir + "/bueno.pem", dir + "/bueno.key"});
    url = "wss://127.0.0.1:" + std::to_string(nombre.puerto) + "/eco";
    // The same certificate EcoSobreWss accepts for localhost fails here, so the address form is
    // what makes the difference.
    EXPECT_EQ(ws_conectar(url.c_str(), 5000, error, sizeof error), nullptr);
    EXPECT_STREQ(error, "el certificado del servidor no es válido");
}

TEST_F(WsTls, CertificadosRechazados) {
    // Each name is the stem of a .pem and .key pair in `dir`. The client gives the same error text
    // for the three.
    for (const char *nombre : {"otro-nombre", "desconocido", "vencido"}) {
        SalaPrueba s({"--eco", "--tls", dir + "/" + nombre + ".pem", dir + "/" + nombre + ".key"});
        ASSERT_GT(s.puerto, 0);
        char error[200] = "";
        ClienteWs *c = ws_conectar(("wss://localhost:" + std::to_string(s.puerto) + "/eco").c_str(), 5000, error, sizeof error);
        EXPECT_EQ(c, nullptr) << nombre;
        EXPECT_STREQ(error, "el certificado del servidor no es válido") << nombre;
        ws_cerrar(c);
    }
}

}  // namespace
