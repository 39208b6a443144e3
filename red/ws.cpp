// WebSocket client. The handshake has one deadline for all of it; protocol
// errors fail the connection with a close frame (1002, 1007, 1009) instead of
// being taken as data; memory from the server is bounded (one message, the
// unparsed input, the pending output). Masks and the handshake key come from
// the system's random generator.
#include "red/ws.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/sha.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <strings.h>
#include <time.h>

// Turns a socket, plain or TLS, into WebSocket messages for a caller that polls. ws_conectar
// connects, does the TLS and HTTP handshakes and returns a client; from then on ws_leer fills the
// input buffer and ws_recibir hands out one message per call until it stops returning 1. Output is
// masked and queued by ws_escribir_marco and leaves through ws_vaciar as the socket takes it. Two
// flags in the client steer the rest: cerrado stops traffic, fallido stops parsing. ws_terminar or
// ws_cerrar comes last, since both free the client.
static const char DIRECCION_INVALIDA[] = "dirección inválida (ws://host[:puerto]/ruta)";
static const char SIN_DNS[] = "no encuentro el servidor (DNS)";
static const char SIN_CONEXION[] = "no pude conectar con el servidor";
static const char SIN_SALUDO[] = "el servidor no aceptó el saludo";
static const char NO_CONTESTO[] = "el servidor no contestó";
static const char RECHAZO[] = "el servidor rechazó la conexión (¿sala vencida?)";
static const char CERTIFICADO[] = "el certificado del servidor no es válido";

static int resolver_sistema(const char *host, const char *puerto, const addrinfo *pista, addrinfo **res) {
    return getaddrinfo(host, puerto, pista, res);
}
// Lookups go through this pointer so another resolver can take its place. The result is released
// with freeaddrinfo, so a replacement must return a list that can be freed that way.
int (*ws_resolver)(const char *, const char *, const addrinfo *, addrinfo **) = resolver_sistema;

// ---- Random bytes ----

static uint8_t azar[4096];
// Starting at the full size means used up, so the first request fills the pool.
static size_t azar_usado = sizeof azar;

void ws_aleatorio(void *destino, size_t n) {
    uint8_t *d = (uint8_t *)destino;
    while (n) {
        if (azar_usado == sizeof azar) {
            size_t hecho = 0;
            while (hecho < sizeof azar) {
                ssize_t r = getrandom(azar + hecho, sizeof azar - hecho, 0);
                if (r > 0) hecho += (size_t)r;
                else if (errno != EINTR) abort();  // no secure randomness: refuse to go on
            }
            azar_usado = 0;
        }
        // A request may straddle a refill: with 10 bytes left, 16 are served as 10 and then 6 from
        // the fresh pool.
        size_t k = sizeof azar - azar_usado < n ? sizeof azar - azar_usado : n;
        memcpy(d, azar + azar_usado, k);
        azar_usado += k;
        d += k;
        n -= k;
    }
}

// Masks: a permutation of a counter keyed from the random generator, so no key
// repeats within 2^32 frames (independent random keys would repeat among 10000
// frames about once in a hundred runs) and none can be told from the others.
static uint64_t mascara_claves[6];
static uint32_t mascara_cuenta;
static bool mascara_lista;

static uint32_t mascara_siguiente(void) {
    if (!mascara_lista) {
        ws_aleatorio(mascara_claves, sizeof mascara_claves);
        ws_aleatorio(&mascara_cuenta, sizeof mascara_cuenta);
        mascara_lista = true;
    }
    uint32_t x = mascara_cuenta++;
    // Six Feistel rounds on the two 16-bit halves. A round only swaps them and XORs one with a
    // function of the other, so it can be undone whatever that function is; this is why different
    // counters can't give the same mask.
    uint16_t izq = (uint16_t)(x >> 16), der = (uint16_t)x;
    for (uint64_t k : mascara_claves) {
        uint64_t f = (der ^ k) * 0x9E3779B97F4A7C15ull;
        f ^= f >> 29;
        f *= 0xBF58476D1CE4E5B9ull;
        uint16_t t = (uint16_t)(izq ^ (f >> 40));
        izq = der;
        der = t;
    }
    return (uint32_t)izq << 16 | der;
}

// ---- Buffers ----

// Doubling stops at the most one frame and one read can need, so the input of a
// flooding server never takes twice that.
static constexpr size_t TOPE = WS_MARCO_MAXIMO + 14 + 65536;

// necesario is the total size, not the extra. Growing may move the data, so pointers into the
// buffer go stale; on failure the old contents remain.
static int crecer(BufferWs &b, size_t necesario) {
    if (b.capacidad >= necesario) return 0;
    size_t cap = b.capacidad ? b.capacidad : 4096;
    while (cap < necesario) cap *= 2;
    // Sizes double from 4096, so a need of 10000 takes 16384. A need above TOPE isn't refused
    // here: the callers set the limits.
    if (cap > TOPE && necesario <= TOPE) cap = TOPE;
    uint8_t *n = (uint8_t *)realloc(b.datos, cap);
    if (!n) return -1;
    b.datos = n;
    b.capacidad = cap;
    return 0;
}

static int anadir(BufferWs &b, const void *d, size_t n) {
    if (crecer(b, b.longitud + n) != 0) return -1;
    // An empty piece may come with a null pointer, which memcpy must not be given.
    if (n) memcpy(b.datos + b.longitud, d, n);
    b.longitud += n;
    return 0;
}

// ---- UTF-8 validation, incremental ----

enum { U_BIEN = 0, U_MAL = 8 };

// State 0 stands between characters and 1 to 3 count the continuation bytes still due: the euro
// sign, E2 82 AC, goes 0, 2, 1, 0. States 4 to 7 follow lead bytes whose second byte has a
// narrower range: 4 and 6 refuse overlong forms after E0 and F0, 5 refuses surrogates after ED,
// and 7 refuses values past U+10FFFF after F4.
static inline uint32_t utf8_paso(uint32_t e, uint8_t b) {
    switch (e) {
    case 0:
        if (b < 0x80) return 0;
        // C0 and C1 could only begin overlong forms of ASCII, so two-byte leads start at C2.
        if (b >= 0xC2 && b <= 0xDF) return 1;
        if (b == 0xE0) return 4;
        if (b == 0xED) return 5;
        if (b >= 0xE1 && b <= 0xEF) return 2;
        if (b == 0xF0) return 6;
        if (b >= 0xF1 && b <= 0xF3) return 3;
        if (b == 0xF4) return 7;
        return U_MAL;
    case 1: return b >= 0x80 && b <= 0xBF ? 0 : U_MAL;
    case 2: return b >= 0x80 && b <= 0xBF ? 1 : U_MAL;
    case 3: return b >= 0x80 && b <= 0xBF ? 2 : U_MAL;
    case 4: return b >= 0xA0 && b <= 0xBF ? 1 : U_MAL;
    case 5: return b >= 0x80 && b <= 0x9F ? 1 : U_MAL;
    case 6: return b >= 0x90 && b <= 0xBF ? 2 : U_MAL;
    case 7: return b >= 0x80 && b <= 0x8F ? 2 : U_MAL;
    default: return U_MAL;
    }
}

static uint32_t utf8_seguir(uint32_t e, const uint8_t *p, size_t n) {
    for (size_t i = 0; i < n && e != U_MAL; i++) {
        // The eight-byte shortcut is open only between characters, since inside one an ASCII byte
        // is an error. A set top bit in the block sends it to the byte-by-byte path.
        if (e == 0) {
            while (i + 8 <= n) {  // ASCII runs eight bytes at a time
                uint64_t w;
                memcpy(&w, p + i, 8);
                if (w & 0x8080808080808080ull) break;
                i += 8;
            }
            if (i >= n) break;
        }
        e = utf8_paso(e, p[i]);
    }
    // The state is handed back so that a character cut by a frame boundary can go on in the next
    // piece.
    return e;
}

// Ending inside a character is invalid too, hence the test for state 0. Empty input is valid.
int ws_utf8_valido(const uint8_t *p, size_t n) { return utf8_seguir(0, p, n) == 0; }

// ---- Socket and TLS input/output ----

// > 0 bytes, 0 the peer closed, -1 would block, -2 error.
static ssize_t es_recibir(ClienteWs *c, void *d, size_t n) {
    if (c->tls) {
        int r = SSL_read(c->tls, d, (int)(n > 0x40000000 ? 0x40000000 : n));
        if (r > 0) return r;
        int e = SSL_get_error(c->tls, r);
        // TLS may have to write in order to read, and the reverse, so both answers mean try later.
        if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) return -1;
        if (e == SSL_ERROR_ZERO_RETURN) return 0;
        // OpenSSL keeps its error queue per thread; entries left behind could make SSL_get_error
        // misjudge the next operation, even on another connection.
        ERR_clear_error();
        return -2;
    }
    for (;;) {
        ssize_t r = recv(c->socket, d, n, 0);
        if (r >= 0) return r;
        if (errno == EINTR) continue;
        return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINPROGRESS ? -1 : -2;
    }
}

static ssize_t es_enviar(ClienteWs *c, const void *d, size_t n) {
    if (c->tls) {
        int r = SSL_write(c->tls, d, (int)n);
        if (r > 0) return r;
        int e = SSL_get_error(c->tls, r);
        if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) return -1;
        ERR_clear_error();
        return -2;
    }
    for (;;) {
        // MSG_NOSIGNAL makes a write to a closed connection an error here instead of a SIGPIPE,
        // which by default ends the process.
        ssize_t r = send(c->socket, d, n, MSG_NOSIGNAL);
        if (r > 0) return r;
        if (r == 0) return -2;
        if (errno == EINTR) continue;
        return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINPROGRESS ? -1 : -2;
    }
}

int ws_esperar_socket(int s, int escribir, int ms) {
    pollfd p = {s, (short)(escribir ? POLLOUT : POLLIN), 0};
    for (;;) {
        // Above 0 is ready, 0 timed out, negative failed. A negative ms becomes 0 because poll
        // would take it as waiting forever.
        int r = poll(&p, 1, ms < 0 ? 0 : ms);
        if (r >= 0 || errno != EINTR) return r;
    }
}

static uint64_t ahora_ms(void) {
    timespec t;
    // The monotonic clock keeps deadlines right when the system time is changed.
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (uint64_t)t.tv_sec * 1000 + (uint64_t)t.tv_nsec / 1000000;
}

static int resto_ms(uint64_t limite) {
    uint64_t a = ahora_ms();
    // Compared first, because the unsigned subtraction would wrap once the deadline has passed.
    return a >= limite ? 0 : (int)(limite - a);
}

// ---- Framing ----

void ws_escribir_marco(ClienteWs *c, int opcode, const void *datos, size_t n) {
    // The frame is only queued here; on a closed connection it is dropped silently.
    if (!c || c->cerrado) return;
    uint8_t cab[14];
    size_t h = 2;
    // The top bit marks the final frame: messages leave unfragmented.
    cab[0] = (uint8_t)(0x80 | (opcode & 15));
    if (n <= 125) {
        cab[1] = (uint8_t)(0x80 | n);
    } else if (n <= 0xFFFF) {
        // The mask bit plus 126, which announces a 16-bit big-endian length: 300 bytes give FE 01
        // 2C. FF below is the mask bit plus 127, for a 64-bit length.
        cab[1] = 0xFE;
        cab[2] = (uint8_t)(n >> 8);
        cab[3] = (uint8_t)n;
        h = 4;
    } else {
        cab[1] = 0xFF;
        for (int i = 0; i < 8; i++) cab[2 + i] = (uint8_t)((uint64_t)n >> (56 - 8 * i));
        h = 10;
    }
    uint32_t m = mascara_siguiente();
    uint8_t mk[4] = {(uint8_t)m, (uint8_t)(m >> 8), (uint8_t)(m >> 16), (uint8_t)(m >> 24)};
    memcpy(cab + h, mk, 4);
    h += 4;
    // Header and payload are reserved together, so a failed allocation can't leave half a frame in
    // the queue.
    if (crecer(c->envio, c->envio.longitud + h + n) != 0) {
        c->cerrado = 1;
        return;
    }
    uint8_t *d = c->envio.datos + c->envio.longitud;
    memcpy(d, cab, h);
    const uint8_t *s = (const uint8_t *)datos;
    // Masking happens during the copy, so the caller's data stays as it was.
    for (size_t i = 0; i < n; i++) d[h + i] = s[i] ^ mk[i & 3];
    c->envio.longitud += h + n;
}

void ws_vaciar(ClienteWs *c) {
    if (!c) return;
    while (!c->cerrado && c->enviado < c->envio.longitud) {
        size_t n = c->envio.longitud - c->enviado;
        // OpenSSL wants a write that would block retried with at least as many bytes. The unsent
        // rest doesn't shrink between tries, so this capped size doesn't either.
        if (n > 65536) n = 65536;
        ssize_t r = es_enviar(c, c->envio.datos + c->enviado, n);
        if (r == -1) break;
        if (r < 0) {
            c->cerrado = 1;
            break;
        }
        c->enviado += (size_t)r;
    }
    if (c->enviado == c->envio.longitud) {
        c->enviado = c->envio.longitud = 0;
    } else if (c->enviado > 65536 && c->enviado * 2 > c->envio.longitud) {
        // Sent bytes are skipped by offset and moved out only once they pass 64 KiB and half the
        // buffer, so a slow peer doesn't cost a move per call.
        memmove(c->envio.datos, c->envio.datos + c->enviado, c->envio.longitud - c->enviado);
        c->envio.longitud -= c->enviado;
        c->enviado = 0;
    }
    // A peer that stops reading must not make us hold its pongs and our sends forever.
    if (c->envio.longitud - c->enviado > WS_ENVIO_MAXIMO) c->cerrado = 1;
}

// Fails the connection: a close frame with the code, one flush, nothing more parsed.
static int fallar(ClienteWs *c, uint16_t codigo) {
    if (!c->cerrado) {
        // Close codes travel big-endian: 1002 is 03 EA. The frame has to be queued before cerrado
        // is set, since ws_escribir_marco ignores a closed client.
        uint8_t p[2] = {(uint8_t)(codigo >> 8), (uint8_t)codigo};
        ws_escribir_marco(c, 8, p, 2);
        ws_vaciar(c);
    }
    c->codigo_cierre = codigo;
    c->cerrado = 1;
    c->fallido = 1;
    return -1;
}

int ws_mandar(ClienteWs *c, int binario, const void *datos, size_t n) {
    if (!c || c->cerrado) return -1;
    ws_escribir_marco(c, binario ? 2 : 1, datos, n);
    ws_vaciar(c);
    // 0 means accepted, not sent: what the socket didn't take waits for a later ws_vaciar.
    return c->cerrado ? -1 : 0;
}

// ---- Reading and parsing ----

int ws_leer(ClienteWs *c) {
    if (!c) return -1;
    if (c->leido) {  // drop what was parsed: one move per call, not per frame
        size_t resto = c->recibido.longitud - c->leido;
        if (resto) memmove(c->recibido.datos, c->recibido.datos + c->leido, resto);
        c->recibido.longitud = resto;
        c->leido = 0;
    }
    while (!c->cerrado && !c->fallido) {
        // Enough for the largest frame is waiting: parse it before reading more.
        if (c->recibido.longitud > WS_MARCO_MAXIMO + 14) break;
        if (crecer(c->recibido, c->recibido.longitud + 65536) != 0) {
            c->cerrado = 1;
            break;
        }
        ssize_t r = es_recibir(c, c->recibido.datos + c->recibido.longitud, 65536);
        if (r > 0) {
            c->recibido.longitud += (size_t)r;
            continue;
        }
        if (r == -1) break;
        // A peer that closed and a socket error end reading alike, but the bytes that came before
        // stay to be parsed.
        c->cerrado = 1;
    }
    // This flush also sends the pongs that ws_recibir left queued.
    ws_vaciar(c);
    // A closed connection still answers 0 while unparsed bytes remain, so the caller goes on to
    // ws_recibir for the last messages; that one answers -1 when only part of a frame is left.
    if (c->cerrado && (c->fallido || c->recibido.longitud == c->leido)) return -1;
    return 0;
}

static bool codigo_valido(uint16_t k) {
    // Leaves 1000 to 1003, 1007 to 1014 and 3000 to 4999. 1005 and 1006 are for local reports and
    // must not appear in a close frame.
    if (k < 1000 || k >= 5000) return false;
    if (k >= 1004 && k <= 1006) return false;
    if (k >= 1015 && k <= 2999) return false;
    return true;
}

// Returns 1 with a message, 0 when more input is needed and -1 when there is nothing more to come.
// The data belongs to the client and lasts until a later message replaces it or the client is
// freed.
int ws_recibir(ClienteWs *c, int *binario, const uint8_t **datos, size_t *longitud) {
    if (!c) return -1;
    for (;;) {
        if (c->fallido) return -1;
        size_t disp = c->recibido.longitud - c->leido;
        uint8_t *p = c->recibido.datos + c->leido;
        // An incomplete frame leaves leido where it was, so the next call starts over at the same
        // header.
        if (disp < 2) return c->cerrado ? -1 : 0;
        uint64_t n = p[1] & 0x7F;
        size_t h = 2;
        if (n == 126) {
            if (disp < 4) return c->cerrado ? -1 : 0;
            n = (uint64_t)p[2] << 8 | p[3];
            h = 4;
        } else if (n == 127) {
            if (disp < 10) return c->cerrado ? -1 : 0;
            n = 0;
            for (int i = 0; i < 8; i++) n = n << 8 | p[2 + i];
            h = 10;
        }
        uint8_t op = p[0] & 15;
        bool fin = p[0] & 0x80;
        if (p[0] & 0x70) return fallar(c, 1002);  // no extension was negotiated
        if ((op >= 3 && op <= 7) || op >= 11) return fallar(c, 1002);
        // Control frames must be whole and at most 125 bytes long. They may arrive between the
        // fragments of a message, whose state they leave alone.
        if (op >= 8 && (n > 125 || !fin)) return fallar(c, 1002);
        // Judged from the header, before the payload arrives, so an oversized frame needn't be
        // buffered. Bounding n here also keeps the sums below from overflowing.
        if (n > WS_MARCO_MAXIMO) return fallar(c, 1009);
        if (op == 0 && !c->en_mensaje) return fallar(c, 1002);
        if ((op == 1 || op == 2) && c->en_mensaje) return fallar(c, 1002);
        // A continuation counts together with the fragments so far, so splitting a message doesn't
        // raise its limit.
        if (op <= 2 && (op == 0 ? c->fragmentos.longitud : 0) + n > WS_MARCO_MAXIMO) return fallar(c, 1009);
        bool enmascarado = p[1] & 0x80;
        if (enmascarado) h += 4;
        // disp < h goes first, since the unsigned disp - h would wrap.
        if (disp < h || disp - h < n) return c->cerrado ? -1 : 0;
        uint8_t *carga = p + h;
        if (enmascarado) {  // masked server frames are accepted
            const uint8_t *mk = p + h - 4;
            // Done in place, so it waits for the whole frame, and leido moves past it right after:
            // a second pass over the same bytes would scramble them again.
            for (uint64_t i = 0; i < n; i++) carga[i] ^= mk[i & 3];
        }
        c->leido += h + (size_t)n;
        if (op == 8) {
            // A close payload is empty or begins with a two-byte code, so a single byte is an
            // error.
            if (n == 1) return fallar(c, 1002);
            uint16_t codigo = 0;
            if (n >= 2) {
                codigo = (uint16_t)(carga[0] << 8 | carga[1]);
                if (!codigo_valido(codigo)) return fallar(c, 1002);
                if (!ws_utf8_valido(carga + 2, (size_t)n - 2)) return fallar(c, 1007);
            }
            if (!c->cerrado) {  // answer the close with its code
                uint8_t r[2] = {(uint8_t)(codigo >> 8), (uint8_t)codigo};
                ws_escribir_marco(c, 8, r, codigo ? 2 : 0);
                ws_vaciar(c);
            }
            // 1005 records that the close carried no code; the answer above then goes out empty.
            c->codigo_cierre = codigo ? codigo : 1005;
            c->cerrado = 1;
            c->fallido = 1;
            return -1;
        }
        if (op == 9) {
            // The pong echoes the ping's payload and usually waits for the next flush, so a burst
            // of pings doesn't cost a send apiece.
            ws_escribir_marco(c, 10, carga, (size_t)n);
            if (c->envio.longitud - c->enviado > WS_ENVIO_MAXIMO) ws_vaciar(c);  // closes when still over
            continue;
        }
        if (op == 10) continue;
        if (op != 0) {
            c->fragmentos.longitud = 0;
            c->binario = op == 2;
            c->utf8 = 0;
        }
        if (!c->binario) {
            // Text is checked as fragments arrive, so bad bytes fail early. A character may be
            // split between two fragments, but none may be open after the final one.
            c->utf8 = utf8_seguir(c->utf8, carga, (size_t)n);
            if (c->utf8 == U_MAL || (fin && c->utf8 != 0)) return fallar(c, 1007);
        }
        if (fin && op != 0) {  // a whole message in one frame: one copy
            // The extra byte is for the closing zero, which longitud doesn't count; it also means
            // that an empty message still has a buffer.
            if (crecer(c->mensaje, (size_t)n + 1) != 0) return fallar(c, 1009);
            memcpy(c->mensaje.datos, carga, (size_t)n);
            c->mensaje.longitud = (size_t)n;
        } else {
            if (anadir(c->fragmentos, carga, (size_t)n) != 0) return fallar(c, 1009);
            // The opcode checks above rely on this flag: a continuation needs it set, a new
            // message needs it clear.
            c->en_mensaje = !fin;
            if (!fin) continue;
            if (crecer(c->mensaje, c->fragmentos.longitud + 1) != 0) return fallar(c, 1009);
            memcpy(c->mensaje.datos, c->fragmentos.datos, c->fragmentos.longitud);
            c->mensaje.longitud = c->fragmentos.longitud;
            c->fragmentos.longitud = 0;
        }
        c->mensaje.datos[c->mensaje.longitud] = 0;
        if (binario) *binario = (int)c->binario;
        if (datos) *datos = c->mensaje.datos;
        if (longitud) *longitud = c->mensaje.longitud;
        return 1;
    }
}

void ws_esperar(ClienteWs *c, int ms) {
    if (!c || c->cerrado) return;
    // Bytes already decrypted sit in the TLS object, where poll can't see them, so waiting on the
    // socket would delay them.
    if (c->tls && SSL_pending(c->tls) > 0) return;
    ws_esperar_socket(c->socket, 0, ms);
}

void ws_terminar(ClienteWs *c, uint32_t ms) {
    if (!c) return;
    if (!c->cerrado && c->socket >= 0) {
        uint8_t r[2] = {0x03, 0xE8};  // 1000: normal closure
        ws_escribir_marco(c, 8, r, 2);
        ws_vaciar(c);
        // Keeps ws_cerrar from sending a second close frame.
        c->cerrado = 1;
        // Our end first: a close with unread data sends a reset, and a reset makes the
        // server's kernel drop what it has not read yet (our last moves).
        shutdown(c->socket, SHUT_WR);
        struct timespec t0;
        clock_gettime(CLOCK_MONOTONIC, &t0);
        for (;;) {
            struct timespec t;
            clock_gettime(CLOCK_MONOTONIC, &t);
            long pasado = (long)((t.tv_sec - t0.tv_sec) * 1000 + (t.tv_nsec - t0.tv_nsec) / 1000000);
            if (pasado >= (long)ms) break;
            pollfd p = {c->socket, POLLIN, 0};
            // Waits for the server's end with what is left of ms, discarding what comes. A raw
            // recv is enough even under TLS, because the content isn't used.
            if (poll(&p, 1, (int)(ms - (uint32_t)pasado)) <= 0) break;
            char b[4096];
            ssize_t n = recv(c->socket, b, sizeof b, 0);
            if (n <= 0 && !(n < 0 && errno == EINTR)) break;
        }
    }
    ws_cerrar(c);
}

void ws_cerrar(ClienteWs *c) {
    if (!c) return;
    if (!c->cerrado) {
        uint8_t r[2] = {0x03, 0xE8};  // 1000: normal closure
        ws_escribir_marco(c, 8, r, 2);
        ws_vaciar(c);
    }
    if (c->tls) {
        SSL_free(c->tls);
        ERR_clear_error();
    }
    // SSL_free doesn't close a descriptor attached with SSL_set_fd, so it is closed here, after
    // the TLS object that uses it.
    if (c->socket >= 0) close(c->socket);
    free(c->recibido.datos);
    free(c->envio.datos);
    free(c->fragmentos.datos);
    free(c->mensaje.datos);
    free(c);
}

ClienteWs *ws_sobre_socket(int s) {
    ClienteWs *c = (ClienteWs *)calloc(1, sizeof(ClienteWs));
    if (!c) return nullptr;
    // From here the client owns the socket; when null was returned the caller still holds it.
    c->socket = s;
    // ws_leer reads until the socket would block, so on a blocking one it would hang.
    fcntl(s, F_SETFL, fcntl(s, F_GETFL) | O_NONBLOCK);
    return c;
}

// ---- Connecting ----

static void poner_error(char *error, size_t capacidad, const char *texto) {
    if (error && capacidad) snprintf(error, capacidad, "%s", texto);
}

static void base64(const uint8_t *d, size_t n, char *salida) {
    static const char T[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    size_t o = 0;
    for (size_t i = 0; i < n; i += 3) {
        // Three bytes make four characters, with '=' for the missing ones. 16 bytes give 24
        // characters and 20 give 28, which with the closing zero fit the callers' 32-byte arrays.
        uint32_t v = (uint32_t)d[i] << 16 | (i + 1 < n ? d[i + 1] << 8 : 0) | (i + 2 < n ? d[i + 2] : 0);
        salida[o++] = T[v >> 18];
        salida[o++] = T[(v >> 12) & 63];
        salida[o++] = i + 1 < n ? T[(v >> 6) & 63] : '=';
        salida[o++] = i + 2 < n ? T[v & 63] : '=';
    }
    salida[o] = 0;
}

static SSL_CTX *contexto_tls(void) {
    static SSL_CTX *ctx;
    // Made on first use and shared by later connections; a creation that failed is tried again
    // next time.
    if (ctx) return ctx;
    ctx = SSL_CTX_new(TLS_client_method());
    if (!ctx) return nullptr;
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);  // never switched off
    SSL_CTX_set_default_verify_paths(ctx);             // the system store, or SSL_CERT_FILE
    // Partial writes let SSL_write report progress as send does. The moving buffer is needed
    // because crecer or the memmove in ws_vaciar can shift pending bytes between two tries.
    SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    return ctx;
}

struct DireccionWs {
    bool tls;
    char host[256];
    char puerto[16];
    // Points into the URL text or at a literal, so the URL must outlive this struct.
    const char *ruta;
};

static bool analizar_url(const char *url, DireccionWs &d) {
    const char *p;
    if (!strncmp(url, "ws://", 5)) {
        d.tls = false;
        p = url + 5;
    } else if (!strncmp(url, "wss://", 6)) {
        d.tls = true;
        p = url + 6;
    } else {
        return false;
    }
    // The host ends at the first slash or colon: host:8443/sala gives port 8443 and path /sala,
    // while a bare host gets the scheme's port and the path /.
    size_t h = strcspn(p, "/:");
    if (h < 1 || h > 255) return false;
    for (size_t i = 0; i < h; i++) {
        char ch = p[i];
        if (!((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '-' || ch == '.'))
            return false;
    }
    memcpy(d.host, p, h);
    d.host[h] = 0;
    p += h;
    snprintf(d.puerto, sizeof d.puerto, "%s", d.tls ? "443" : "80");
    if (*p == ':') {
        p++;
        size_t k = strcspn(p, "/");
        if (k < 1 || k > 15) return false;
        for (size_t i = 0; i < k; i++)
            if (p[i] < '0' || p[i] > '9') return false;
        memcpy(d.puerto, p, k);
        d.puerto[k] = 0;
        p += k;
    }
    d.ruta = *p ? p : "/";
    // The path goes into the request line as it is, and a space or control character would split
    // that line.
    for (const char *q = d.ruta; *q; q++)
        if ((unsigned char)*q <= 0x20 || *q == 0x7F) return false;
    return true;
}

static int conectar_tcp(const DireccionWs &d, int timeout_ms, const char **motivo) {
    addrinfo pista = {}, *res = nullptr;
    pista.ai_family = AF_UNSPEC;
    pista.ai_socktype = SOCK_STREAM;
    if (ws_resolver(d.host, d.puerto, &pista, &res) != 0 || !res) {
        if (res) freeaddrinfo(res);
        *motivo = SIN_DNS;
        return -1;
    }
    int s = -1;
    // Addresses are tried in the resolver's order until one connects, each with the full
    // timeout_ms; the handshake deadline starts only afterwards.
    for (addrinfo *a = res; a && s < 0; a = a->ai_next) {
        s = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (s < 0) continue;
        fcntl(s, F_SETFL, fcntl(s, F_GETFL) | O_NONBLOCK);
        if (connect(s, a->ai_addr, a->ai_addrlen) != 0) {
            int err = errno;
            int listo = 0;
            if (err == EINPROGRESS || err == EWOULDBLOCK) listo = ws_esperar_socket(s, 1, timeout_ms);
            int pendiente = 0;
            socklen_t l = sizeof pendiente;
            // A socket also turns writable when its connection attempt failed, so SO_ERROR has the
            // real result. An immediate refusal leaves listo at 0 and moves on to the next
            // address.
            if (listo <= 0 || getsockopt(s, SOL_SOCKET, SO_ERROR, &pendiente, &l) != 0 || pendiente) {
                close(s);
                s = -1;
            }
        }
    }
    freeaddrinfo(res);
    if (s < 0) {
        *motivo = SIN_CONEXION;
        return -1;
    }
    int uno = 1;
    // Lets small frames go out at once instead of being held back to be merged.
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &uno, sizeof uno);
    return s;
}

// Runs one TLS step until it completes or the deadline passes.
static int tls_paso(SSL *ssl, int s, uint64_t limite, int r) {
    int e = SSL_get_error(ssl, r);
    if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) return -1;
    int falta = resto_ms(limite);
    if (falta <= 0 || ws_esperar_socket(s, e == SSL_ERROR_WANT_WRITE, falta) <= 0) return -1;
    return 0;
}

static SSL *saludo_tls(int s, const char *host, uint64_t limite, const char **motivo) {
    SSL_CTX *ctx = contexto_tls();
    SSL *ssl = ctx ? SSL_new(ctx) : nullptr;
    *motivo = SIN_SALUDO;
    if (!ssl) return nullptr;
    SSL_set_fd(ssl, s);
    bool ip = strspn(host, "0123456789.") == strlen(host);
    int puesto;
    if (ip) {  // an address literal is checked against the certificate's IP entries, and sends no SNI
        puesto = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host);
    } else {
        SSL_set_tlsext_host_name(ssl, host);
        SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        puesto = SSL_set1_host(ssl, host);
    }
    // Without the expected name in place, a valid certificate for another host would pass, so the
    // handshake stops here.
    if (puesto != 1) {
        SSL_free(ssl);
        return nullptr;
    }
    for (;;) {
        int r = SSL_connect(ssl);
        if (r == 1) return ssl;
        if (tls_paso(ssl, s, limite, r) != 0) {
            // The verify result and the error queue are consulted before the clean-up, to tell a
            // refused certificate from other failures.
            if (SSL_get_verify_result(ssl) != X509_V_OK) *motivo = CERTIFICADO;
            else {
                unsigned long e = ERR_peek_error();
                if (ERR_GET_LIB(e) == ERR_LIB_SSL && ERR_GET_REASON(e) == SSL_R_CERTIFICATE_VERIFY_FAILED)
                    *motivo = CERTIFICADO;
            }
            ERR_clear_error();
            SSL_free(ssl);
            return nullptr;
        }
    }
}

// The value of header `nombre` in an answer (case-insensitive name), or null.
static const char *cabecera(const char *resp, const char *nombre, size_t *largo) {
    size_t ln = strlen(nombre);
    // Starting at the first CRLF skips the status line; the scan stops at an empty line or at the
    // end of the text.
    for (const char *l = strstr(resp, "\r\n"); l && l[2] && !(l[2] == '\r' && l[3] == '\n'); l = strstr(l + 2, "\r\n")) {
        const char *q = l + 2;
        // The colon right after the name keeps a longer name that begins the same from matching.
        if (!strncasecmp(q, nombre, ln) && q[ln] == ':') {
            q += ln + 1;
            while (*q == ' ' || *q == '\t') q++;
            const char *f = strstr(q, "\r\n");
            size_t n = f ? (size_t)(f - q) : strlen(q);
            while (n && (q[n - 1] == ' ' || q[n - 1] == '\t')) n--;
            *largo = n;
            return q;
        }
    }
    return nullptr;
}

// Whether a comma-separated header value holds the token (case-insensitive).
static bool tiene_token(const char *v, size_t n, const char *token) {
    size_t lt = strlen(token);
    size_t i = 0;
    while (i < n) {
        while (i < n && (v[i] == ' ' || v[i] == ',' || v[i] == '\t')) i++;
        size_t j = i;
        while (j < n && v[j] != ',') j++;
        size_t k = j;
        while (k > i && (v[k - 1] == ' ' || v[k - 1] == '\t')) k--;
        // Whole items are compared: "keep-alive, Upgrade" holds Upgrade, "Upgrade2" doesn't.
        if (k - i == lt && !strncasecmp(v + i, token, lt)) return true;
        i = j;
    }
    return false;
}

static bool respuesta_aceptada(const char *resp, const char *clave) {
    // The character after 101 is checked so that 1010 isn't taken for it.
    if (strncmp(resp, "HTTP/1.1 101", 12) != 0 || (resp[12] != ' ' && resp[12] != '\r')) return false;
    size_t n;
    const char *v = cabecera(resp, "Upgrade", &n);
    if (!v || !tiene_token(v, n, "websocket")) return false;
    v = cabecera(resp, "Connection", &n);
    if (!v || !tiene_token(v, n, "Upgrade")) return false;
    v = cabecera(resp, "Sec-WebSocket-Accept", &n);
    if (!v) return false;
    char fuente[64];
    // The server shows it understood the request by hashing the key with the protocol's fixed
    // text. 24 characters of key and 36 of text fit the 64 bytes.
    snprintf(fuente, sizeof fuente, "%s258EAFA5-E914-47DA-95CA-C5AB0DC85B11", clave);
    uint8_t sha[SHA_DIGEST_LENGTH];
    SHA1((const uint8_t *)fuente, strlen(fuente), sha);
    char esperado[32];
    base64(sha, sizeof sha, esperado);
    return n == strlen(esperado) && !memcmp(v, esperado, n);
}

ClienteWs *ws_conectar(const char *url, int timeout_ms, char *error, size_t capacidad) {
    DireccionWs d;
    if (!url || !analizar_url(url, d)) {
        poner_error(error, capacidad, DIRECCION_INVALIDA);
        return nullptr;
    }
    const char *motivo = nullptr;
    int s = conectar_tcp(d, timeout_ms, &motivo);
    if (s < 0) {
        poner_error(error, capacidad, motivo);
        return nullptr;
    }
    ClienteWs *c = (ClienteWs *)calloc(1, sizeof(ClienteWs));
    if (!c) {
        // No client owns the socket yet, so it is closed by hand; later failures leave that to
        // ws_cerrar.
        close(s);
        poner_error(error, capacidad, SIN_SALUDO);
        return nullptr;
    }
    c->socket = s;
    // One deadline for the whole handshake: a trickling server cannot hold us.
    uint64_t limite = ahora_ms() + (uint64_t)(timeout_ms > 0 ? timeout_ms : 0);
    if (d.tls) {
        c->tls = saludo_tls(s, d.host, limite, &motivo);
        if (!c->tls) {
            // Set before the clean-up so that ws_cerrar doesn't send a close frame on a connection
            // that isn't a WebSocket yet.
            c->cerrado = 1;
            ws_cerrar(c);
            poner_error(error, capacidad, motivo);
            return nullptr;
        }
    }
    uint8_t crudo[16];
    ws_aleatorio(crudo, sizeof crudo);
    char clave[32];
    base64(crudo, sizeof crudo, clave);
    char pedido[4800];
    int lp = snprintf(pedido, sizeof pedido,
                      "GET %s HTTP/1.1\r\nHost: %s\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                      "Sec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\nUser-Agent: TessarnEngine\r\n\r\n",
                      d.ruta, d.host, clave);
    // snprintf returns the length it needed, so a URL too long for the buffer is refused rather
    // than sent cut short.
    if (lp < 0 || (size_t)lp >= sizeof pedido) {
        c->cerrado = 1;
        ws_cerrar(c);
        poner_error(error, capacidad, DIRECCION_INVALIDA);
        return nullptr;
    }
    size_t hecho = 0;
    while (hecho < (size_t)lp) {
        ssize_t r = es_enviar(c, pedido + hecho, (size_t)lp - hecho);
        if (r > 0) {
            hecho += (size_t)r;
            continue;
        }
        int falta = resto_ms(limite);
        if (r == -2 || falta <= 0 || ws_esperar_socket(s, 1, falta) <= 0) {
            c->cerrado = 1;
            ws_cerrar(c);
            poner_error(error, capacidad, SIN_SALUDO);
            return nullptr;
        }
    }
    // The answer: read in blocks; bytes after the header stay for ws_leer.
    char resp[4096];
    size_t lr = 0;
    char *fin = nullptr;
    while (lr < sizeof resp - 1) {
        ssize_t r = es_recibir(c, resp + lr, sizeof resp - 1 - lr);
        if (r > 0) {
            lr += (size_t)r;
            resp[lr] = 0;
            // The search covers all that has arrived, so an end of header split between two reads
            // is found. One that doesn't end within 4095 bytes is refused below.
            if ((fin = strstr(resp, "\r\n\r\n"))) break;
            continue;
        }
        if (r != -1) break;
        int falta = resto_ms(limite);
        if (falta <= 0 || ws_esperar_socket(s, 0, falta) <= 0) break;
    }
    resp[lr] = 0;
    const char *falla = nullptr;
    if (lr < 12) falla = NO_CONTESTO;
    else if (!fin) falla = RECHAZO;
    else {
        // The CRLF that stays closes the last value for cabecera. Bytes after the header begin at
        // fin + 4 and aren't touched.
        fin[2] = 0;  // the header only, ending in one CRLF
        if (!respuesta_aceptada(resp, clave)) falla = RECHAZO;
    }
    if (falla) {
        c->cerrado = 1;
        ws_cerrar(c);
        poner_error(error, capacidad, falla);
        return nullptr;
    }
    // The server may send frames right behind its answer: with 140 bytes read and a header of 129,
    // 11 go to the input buffer.
    size_t cab = (size_t)(fin - resp) + 4;
    if (lr > cab && anadir(c->recibido, resp + cab, lr - cab) != 0) {
        c->cerrado = 1;
        ws_cerrar(c);
        poner_error(error, capacidad, SIN_SALUDO);
        return nullptr;
    }
    return c;
}
