// The direct UDP path between the two players: own candidates (STUN and the LAN
// address), hole punching, and datagrams that only the rival can make.
//
// Knowing the room code is not enough to speak on the path: each player adds a
// random 16-byte key half to its 'A'; the path key is HMAC-SHA-256 over the room
// code keyed by both halves in role order, and every datagram carries the sender's
// role, a sequence number and a truncated HMAC over all of it. Punches prove the key.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/core_names.h>
#include <openssl/hmac.h>
#include <openssl/params.h>

#include "nucleo/registro.h"
#include "plataforma/config.h"
#include "red/interno.h"

// Opens and runs one direct UDP path, with its state in p. p2p_empezar makes the socket, fills the
// block meant for the rival and asks the STUN server for the public address; p2p_poner_candidatos
// takes the rival's block and derives the path key. From then on p2p_bombear, called again and
// again, resends, punches, measures the round trip and passes other datagrams to its handler. The
// first valid punch to arrive opens the path, and only then does p2p_mandar send. p2p_cerrar wipes
// keys and state, and p2p_empezar calls it first.
static const char ETIQUETA[] = "red";

// Public IPv4 address and port in bytes 0 to 5, the LAN ones in 6 to 11, all in network order,
// then the own key half in 12 to 27.
uint8_t p2p_bloque_propio[P2P_BLOQUE];
uint32_t p2p_bloque_listo;

namespace {

constexpr uint32_t COOKIE = 0x2112A442;
constexpr size_t CABECERA = 10, ETIQUETA_MAC = 16;  // kind, role, sequence; tag at the end
constexpr uint32_t POR_BOMBEO = 64;                  // datagrams read per pump at most

struct CaminoDirecto {
    int socket = -1;
    uint32_t sesion;
    uint8_t transaccion[12];
    sockaddr_in stun;
    sockaddr_in publica, lan;
    sockaddr_in candidatos[2];
    uint32_t cuenta;
    sockaddr_in par;
    uint32_t stun_listo, conectado, reintentos;
    uint64_t ultimo_stun, ultima_perforacion, ultimos_candidatos, ultimo_eco;
    uint8_t mitad_propia[16], mitad_rival[16], clave[32];
    uint32_t tiene_rival;
    uint64_t secuencia;             // next own sequence number
    // visto_alto is one more than the highest accepted number, so 0 means none yet. Bit k of the
    // mask stands for number visto_alto - 1 - k, and bit 0 is the highest one itself.
    uint64_t visto_alto, visto_mascara;  // highest rival sequence and the 64 below it
    int32_t rtt;
};
CaminoDirecto p;
// HMAC-SHA-256 keyed once with the path key: each datagram then starts from the
// keyed state instead of hashing the key again.
EVP_MAC *hmac;
EVP_MAC_CTX *mac;

inline uint32_t leer32(const uint8_t *d) { return d[0] | d[1] << 8 | d[2] << 16 | (uint32_t)d[3] << 24; }
inline void poner32(uint8_t *d, uint32_t v) {
    for (int i = 0; i < 4; i++) d[i] = (uint8_t)(v >> (8 * i));
}

bool misma(const sockaddr_in &a, const sockaddr_in &b) {
    return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

// Reads "host" or "host:port"; without a colon puerto_def is used, and a port that is empty, not a
// number or outside 1 to 65535 fails. A numeric address is tried first, since the name lookup can
// block.
bool direccion_de(const char *texto, sockaddr_in *salida, uint16_t puerto_def) {
    char host[256];
    snprintf(host, sizeof host, "%s", texto);
    uint16_t puerto = puerto_def;
    char *dos = strrchr(host, ':');
    if (dos) {
        char *fin;
        long v = strtol(dos + 1, &fin, 10);
        if (*fin || v <= 0 || v > 65535) return false;
        puerto = (uint16_t)v;
        *dos = 0;
    }
    memset(salida, 0, sizeof *salida);
    salida->sin_family = AF_INET;
    salida->sin_port = htons(puerto);
    if (inet_pton(AF_INET, host, &salida->sin_addr) == 1) return true;
    addrinfo pista{}, *r = nullptr;
    pista.ai_family = AF_INET;
    pista.ai_socktype = SOCK_DGRAM;
    if (getaddrinfo(host, nullptr, &pista, &r) != 0 || !r) return false;
    salida->sin_addr = ((sockaddr_in *)r->ai_addr)->sin_addr;
    freeaddrinfo(r);
    return true;
}

void enviar(const sockaddr_in &a, const uint8_t *d, size_t n) {
    sendto(p.socket, d, n, MSG_DONTWAIT, (const sockaddr *)&a, sizeof a);
}

// Each resend reuses the transaction id, so a late answer to an earlier request still matches.
void pedir_stun(void) {
    uint8_t m[20] = {0x00, 0x01, 0, 0, 0x21, 0x12, 0xA4, 0x42};
    memcpy(m + 8, p.transaccion, 12);
    enviar(p.stun, m, sizeof m);
    p.ultimo_stun = red_reloj();
}

// If keying fails the context is freed, and mac_de then falls back to the one-shot HMAC, which
// gives the same tag but hashes the key again.
void mac_clave(void) {
    if (!hmac) hmac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    if (!mac && hmac) mac = EVP_MAC_CTX_new(hmac);
    char sha[] = "SHA256";
    OSSL_PARAM ajustes[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, sha, 0), OSSL_PARAM_construct_end()};
    if (mac && EVP_MAC_init(mac, p.clave, sizeof p.clave, ajustes) != 1) {
        EVP_MAC_CTX_free(mac);
        mac = nullptr;
    }
}

void mac_de(const uint8_t *d, size_t n, uint8_t salida[32]) {
    size_t largo = 0;
    if (mac && EVP_MAC_init(mac, nullptr, 0, nullptr) == 1 && EVP_MAC_update(mac, d, n) == 1 &&
        EVP_MAC_final(mac, salida, &largo, 32) == 1 && largo == 32)
        return;
    unsigned l = 32;
    HMAC(EVP_sha256(), p.clave, sizeof p.clave, d, n, salida, &l);
}

void mandar_autenticado(const sockaddr_in &a, uint8_t tipo, const uint8_t *carga, size_t n) {
    uint8_t m[P2P_SELLADO_MAXIMO];
    size_t l = p2p_sellar(tipo, carga, n, m);
    if (l) enviar(a, m, l);
}

// The tag and the rival's role hold and the sequence number is new: the
// payload's length, or -1.
}  // namespace

// kind, role, sequence, payload, tag.
size_t p2p_sellar(uint8_t tipo, const uint8_t *carga, size_t n, uint8_t *m) {
    if (n > 64) return 0;
    m[0] = tipo;
    m[1] = (uint8_t)red.rol;
    // The number is used up even if the datagram is lost. It must not repeat under one key,
    // because the rival drops a number it has already seen.
    uint64_t s = p.secuencia++;
    for (int i = 0; i < 8; i++) m[2 + i] = (uint8_t)(s >> (8 * i));
    memcpy(m + CABECERA, carga, n);
    uint8_t t[32];
    mac_de(m, CABECERA + n, t);
    memcpy(m + CABECERA + n, t, ETIQUETA_MAC);
    return CABECERA + n + ETIQUETA_MAC;
}

void p2p_poner_clave(const uint8_t clave[32]) {
    memcpy(p.clave, clave, sizeof p.clave);
    p.tiene_rival = 1;
    mac_clave();
}

long p2p_comprobar(const uint8_t *d, size_t n) {
    if (!p.tiene_rival || n < CABECERA + ETIQUETA_MAC) return -1;
    if (d[1] != (red.rol == 1 ? 2 : 1)) return -1;
    uint8_t t[32];
    mac_de(d, n - ETIQUETA_MAC, t);
    // The tag is checked before the sequence, so a datagram with a wrong tag cannot move the
    // window.
    if (CRYPTO_memcmp(t, d + n - ETIQUETA_MAC, ETIQUETA_MAC) != 0) return -1;
    uint64_t s = 0;
    for (int i = 0; i < 8; i++) s |= (uint64_t)d[2 + i] << (8 * i);
    // Starting empty, number 0 gives visto_alto 1 and mask 1; number 3 then jumps by 3, giving
    // visto_alto 4 and mask 1001 in binary. A late number 1 is 2 back, finds bit 2 clear and is
    // accepted; a second copy finds it set and gets -1.
    if (s + 1 > p.visto_alto) {
        uint64_t salto = s + 1 - p.visto_alto;
        // Shifting a 64-bit value by 64 or more is undefined, so a long jump clears the mask
        // instead.
        p.visto_mascara = salto >= 64 ? 0 : p.visto_mascara << salto;
        p.visto_mascara |= 1;
        p.visto_alto = s + 1;
    } else {
        uint64_t atras = p.visto_alto - 1 - s;
        if (atras >= 64 || (p.visto_mascara >> atras & 1)) return -1;
        p.visto_mascara |= 1ull << atras;
    }
    return (long)(n - CABECERA - ETIQUETA_MAC);
}

namespace {

void respuesta_stun(const uint8_t *d, size_t n, const sockaddr_in &de) {
    if (!misma(de, p.stun) || n < 20 || d[0] != 0x01 || d[1] != 0x01) return;
    if (((uint32_t)d[4] << 24 | d[5] << 16 | d[6] << 8 | d[7]) != COOKIE) return;
    if (memcmp(d + 8, p.transaccion, 12) != 0) return;
    size_t anunciado = 20 + ((size_t)d[2] << 8 | d[3]), fin = n < anunciado ? n : anunciado;
    for (size_t i = 20; i + 4 <= fin;) {
        uint16_t tipo = (uint16_t)(d[i] << 8 | d[i + 1]);
        size_t largo = (size_t)d[i + 2] << 8 | d[i + 3];
        if (i + 4 + largo > fin) break;  // an attribute running past the message
        const uint8_t *v = d + i + 4;
        // XOR-MAPPED-ADDRESS for IPv4: port and address come XORed with the cookie, so port 0x1234
        // arrives as 0x3326.
        if (tipo == 0x0020 && largo >= 8 && v[1] == 1) {
            p.publica.sin_family = AF_INET;
            p.publica.sin_port = htons((uint16_t)((v[2] << 8 | v[3]) ^ 0x2112));
            uint32_t ip = ((uint32_t)v[4] << 24 | v[5] << 16 | v[6] << 8 | v[7]) ^ COOKIE;
            p.publica.sin_addr.s_addr = htonl(ip);
            p.stun_listo = 1;
            return;
        }
        i += 4 + ((largo + 3) & ~(size_t)3);
    }
}

void bloque_propio(void) {
    uint8_t *b = p2p_bloque_propio;
    // Zeros stand for an address not known yet; p2p_poner_candidatos skips such an entry when
    // reading a block.
    memset(b, 0, 12);
    if (p.stun_listo) {
        memcpy(b, &p.publica.sin_addr.s_addr, 4);
        memcpy(b + 4, &p.publica.sin_port, 2);
    }
    memcpy(b + 6, &p.lan.sin_addr.s_addr, 4);
    memcpy(b + 10, &p.lan.sin_port, 2);
    memcpy(b + 12, p.mitad_propia, 16);
    p2p_bloque_listo = p.stun_listo || p.lan.sin_addr.s_addr ? 1 : 0;
}

}  // namespace

void p2p_cerrar(void) {
    if (p.socket >= 0) close(p.socket);
    EVP_MAC_CTX_free(mac);
    mac = nullptr;
    OPENSSL_cleanse(&p, sizeof p);
    // The wipe leaves the socket at 0, which is a valid descriptor; this sets it back to -1.
    p = CaminoDirecto{};
    p2p_bloque_listo = 0;
    OPENSSL_cleanse(p2p_bloque_propio, sizeof p2p_bloque_propio);
}

// Returns -1, with everything closed, only when the socket cannot be set up. Failing to learn the
// LAN or public address is no error; that candidate is just left out.
int p2p_empezar(uint32_t sesion) {
    p2p_cerrar();
    p.sesion = sesion;
    p.rtt = -1;
    p.socket = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in yo{};
    yo.sin_family = AF_INET;
    socklen_t l = sizeof yo;
    if (p.socket < 0 || bind(p.socket, (sockaddr *)&yo, sizeof yo) != 0 ||
        getsockname(p.socket, (sockaddr *)&yo, &l) != 0) {
        p2p_cerrar();
        return -1;
    }
    ws_aleatorio(p.mitad_propia, sizeof p.mitad_propia);
    // The LAN address: the one a connected socket gets toward the route target
    // (connecting a UDP socket sends nothing).
    sockaddr_in ruta;
    if (direccion_de(config_texto_def("RED_P2P_RUTA", "192.0.2.1"), &ruta, 53)) {
        int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in dada{};
        socklen_t k = sizeof dada;
        if (s >= 0 && connect(s, (sockaddr *)&ruta, sizeof ruta) == 0 && getsockname(s, (sockaddr *)&dada, &k) == 0) {
            p.lan = dada;
            // The address comes from the temporary socket, but the rival must reach the real one,
            // so the real one's port is used.
            p.lan.sin_port = yo.sin_port;
        }
        if (s >= 0) close(s);
    }
    bloque_propio();
    // When the server's address fails, the zero port turns off the resends in p2p_bombear;
    // direccion_de may already have set a port before failing.
    if (direccion_de(config_texto_def("RED_STUN", "stun.tessarn.net:19302"), &p.stun, 19302)) {
        ws_aleatorio(p.transaccion, sizeof p.transaccion);
        pedir_stun();
    } else p.stun.sin_port = 0;
    return 0;
}

// May be called again with newer candidates until the path opens. red.rol and red.sala must
// already be set, as the key depends on both.
void p2p_poner_candidatos(const uint8_t *b) {
    if (p.socket < 0) return;
    // The key halves are fixed once the path is open.
    if (p.conectado) return;
    p.cuenta = 0;
    uint32_t ip;
    uint16_t puerto;
    for (int i = 0; i < 2; i++) {
        memcpy(&ip, b + 6 * i, 4);
        memcpy(&puerto, b + 6 * i + 4, 2);
        if (!ip || !puerto) continue;
        sockaddr_in &c = p.candidatos[p.cuenta++];
        c = sockaddr_in{};
        c.sin_family = AF_INET;
        c.sin_addr.s_addr = ip;
        c.sin_port = puerto;
    }
    memcpy(p.mitad_rival, b + 12, 16);
    p.tiene_rival = 1;
    uint8_t llave[32];
    // Role 1's half goes first on both machines, or the two keys would differ.
    const uint8_t *primera = red.rol == 1 ? p.mitad_propia : p.mitad_rival;
    const uint8_t *segunda = red.rol == 1 ? p.mitad_rival : p.mitad_propia;
    memcpy(llave, primera, 16);
    memcpy(llave + 16, segunda, 16);
    unsigned largo = 32;
    HMAC(EVP_sha256(), llave, 32, (const uint8_t *)red.sala, strlen(red.sala), p.clave, &largo);
    OPENSSL_cleanse(llave, sizeof llave);
    mac_clave();
    p.ultimos_candidatos = red_reloj();
}

int p2p_abierto(void) { return p.conectado ? 1 : 0; }
int32_t p2p_rtt(void) { return p.conectado ? p.rtt : -1; }

// The first byte becomes the datagram's kind. 'K', 'k', 'Y' and 'Z' are consumed by the rival's
// p2p_bombear and do not reach its handler.
void p2p_mandar(const uint8_t *d, size_t n) {
    if (p.socket < 0 || !p.conectado || n < 1 || n > 64) return;
    mandar_autenticado(p.par, d[0], d + 1, n - 1);
}

void p2p_bombear(void (*manejador)(const uint8_t *, size_t)) {
    if (p.socket < 0) return;
    uint64_t ahora = red_reloj();
    if (!p.stun_listo && p.stun.sin_port && p.reintentos < 10 && ahora - p.ultimo_stun > 500000) {
        p.reintentos++;
        pedir_stun();
    }
    // Punches stop a minute after the last candidates came.
    if (!p.conectado && p.cuenta && ahora - p.ultima_perforacion >= 100000 && ahora - p.ultimos_candidatos < 60000000) {
        p.ultima_perforacion = ahora;
        uint8_t s[4];
        poner32(s, p.sesion);
        for (uint32_t i = 0; i < p.cuenta; i++) mandar_autenticado(p.candidatos[i], 'K', s, 4);
    }
    if (p.conectado && ahora - p.ultimo_eco >= 500000) {
        p.ultimo_eco = ahora;
        uint8_t y[4];
        poner32(y, (uint32_t)(ahora / 1000));
        mandar_autenticado(p.par, 'Y', y, 4);
    }
    uint8_t d[1500];
    for (uint32_t k = 0; k < POR_BOMBEO; k++) {
        sockaddr_in de{};
        socklen_t l = sizeof de;
        ssize_t n = recvfrom(p.socket, d, sizeof d, 0, (sockaddr *)&de, &l);
        if (n < 0) break;
        // STUN answers carry no tag of ours and are picked out first, so a sealed kind of 0x01
        // from role 1 would be lost here.
        if (n >= 20 && d[0] == 0x01 && d[1] == 0x01) {
            bool antes = p.stun_listo;
            respuesta_stun(d, (size_t)n, de);
            if (!antes && p.stun_listo) bloque_propio();
            continue;
        }
        if (p.conectado && !misma(de, p.par)) continue;
        long carga = p2p_comprobar(d, (size_t)n);
        if (carga < 0) continue;
        const uint8_t *c = d + CABECERA;
        uint8_t tipo = d[0];
        if (tipo == 'K' || tipo == 'k') {
            if (carga < 4 || leer32(c) != p.sesion) continue;
            if (!p.conectado) {
                // The address the punch really came from is used, not a listed candidate, as a NAT
                // may have chosen another port.
                p.par = de;
                p.conectado = 1;
            }
            // 'K' is answered even when the path is open, so a rival whose earlier reply was lost
            // can still open its end; 'k' gets no answer, which stops the exchange.
            if (tipo == 'K') mandar_autenticado(de, 'k', c, 4);
        } else if (tipo == 'Y' && carga >= 4) {
            mandar_autenticado(de, 'Z', c, 4);
        } else if (tipo == 'Z' && carga >= 4) {
            uint32_t rtt = (uint32_t)(ahora / 1000) - leer32(c);
            // Smoothed three to one: a stored 40 and a new 80 give (120 + 80) / 4 = 50. Values of
            // 5000 ms or more are dropped.
            if (rtt < 5000) p.rtt = p.rtt < 0 ? (int32_t)rtt : (3 * p.rtt + (int32_t)rtt) / 4;
        } else {
            uint8_t m[1 + 64];
            if (carga > 64) continue;
            m[0] = tipo;
            memcpy(m + 1, c, (size_t)carga);
            manejador(m, 1 + (size_t)carga);
        }
    }
}

// For tests: the own port, the public address once known, the STUN resends.
uint16_t p2p_puerto_propio(void) {
    sockaddr_in yo{};
    socklen_t l = sizeof yo;
    if (p.socket < 0 || getsockname(p.socket, (sockaddr *)&yo, &l) != 0) return 0;
    return ntohs(yo.sin_port);
}
uint32_t p2p_stun_reintentos(void) { return p.reintentos; }
int p2p_publica(uint32_t *ip, uint16_t *puerto) {
    // Until STUN answers, the outputs are left untouched.
    if (!p.stun_listo) return 0;
    *ip = ntohl(p.publica.sin_addr.s_addr);
    *puerto = ntohs(p.publica.sin_port);
    return 1;
}
