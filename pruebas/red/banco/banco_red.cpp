// Benchmark of the online duel's network path (not a test; run by hand):
//   1. one million 'E' messages (7-byte payloads) through ws_recibir and red_despachar;
//   2. one pump with nothing to read, plain and TLS;
//   3. a 128 KiB 'T' message from the socket to the stored card.
// It also counts allocations on the pump's path once the buffers have grown.
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "red/interno.h"
#include "pruebas/comun/asignaciones.h"

static double ahora(void) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

static void preparar_red(void) {
    memset(&red, 0, sizeof red);
    red.estado = RED_DUELO;
    red.rol = 1;
    red.rtt_sala = red.rtt_sala_rival = -1;
    red.nonce = 3;
}

// Copies a prebuilt stream straight into the client's receive buffer, so parsing and dispatch are
// timed without any socket read; the socket pair exists only because a client needs a descriptor.
static void mensajes(void) {
    const size_t N = 1000000;
    // Each frame takes 9 bytes: a 2-byte WebSocket header and the 7-byte payload.
    std::vector<uint8_t> b(N * 9);
    for (size_t i = 0; i < N; i++) {
        uint8_t *f = b.data() + 9 * i;
        // Final fragment with the binary opcode. The next byte is the length itself, since 7 is
        // below 126, with the mask bit clear as in server frames.
        f[0] = 0x82;
        f[1] = 7;
        f[2] = 'E';
        uint32_t c = (uint32_t)i;
        memcpy(f + 3, &c, 4);
        f[7] = 0x10;
        f[8] = 0;
    }
    int par[2];
    socketpair(AF_UNIX, SOCK_STREAM, 0, par);
    ClienteWs *c = ws_sobre_socket(par[0]);
    double mejor = 1e9;
    long asig = 0;
    for (int vuelta = 0; vuelta < 5; vuelta++) {
        // The previous round consumed the buffer, so fill length and read position both go back to
        // 0 before the same bytes are copied in again.
        c->recibido.longitud = c->leido = 0;
        if (c->recibido.capacidad < b.size()) {
            c->recibido.datos = (uint8_t *)realloc(c->recibido.datos, b.size());
            c->recibido.capacidad = b.size();
        }
        memcpy(c->recibido.datos, b.data(), b.size());
        c->recibido.longitud = b.size();
        // Taken after the growth and the copy above, so the benchmark's own realloc is not
        // counted.
        long a0 = asignaciones;
        double t = ahora();
        int binario;
        const uint8_t *d;
        size_t n, k = 0;
        while (ws_recibir(c, &binario, &d, &n) == 1) {
            red_despachar(d, n, binario);
            k++;
        }
        double s = ahora() - t;
        // Round 0 may still grow buffers, so its allocations are left out, though its time can
        // still be the best.
        if (vuelta) asig += asignaciones - a0;
        // The rate printed below divides N by the time, so a round that stopped early would look
        // too fast.
        if (k != N) fprintf(stderr, "solo %zu mensajes\n", k);
        if (s < mejor) mejor = s;
    }
    printf("ws_recibir + red_despachar: %.1f millones de mensajes/s (asignaciones tras crecer: %ld)\n", N / mejor / 1e6, asig);
    ws_cerrar(c);
    close(par[1]);
}

static double bombeo(ClienteWs *c, const char *nombre) {
    preparar_red();
    // Has to follow preparar_red, whose memset would wipe it.
    red.conexion = c;
    for (int i = 0; i < 1000; i++) red_bombear();
    const int N = 200000;
    long a0 = asignaciones;
    double t = ahora();
    for (int i = 0; i < N; i++) red_bombear();
    // Seconds for the whole loop to microseconds per pump: 0.1 s over 200000 pumps gives 0.5 us.
    double us = (ahora() - t) / N * 1e6;
    printf("un bombeo sin nada que leer (%s): %.2f us (asignaciones: %ld)\n", nombre, us, (long)(asignaciones - a0));
    // The caller still owns the client and closes it next, so the global must not keep pointing at
    // it.
    red.conexion = nullptr;
    return us;
}

// A TLS pair in this process: a throw-away certificate, no verification (the
// benchmark measures the pump, not the handshake).
static ClienteWs *cliente_tls(int *otro, SSL **servidor_ssl) {
    EVP_PKEY *llave = EVP_RSA_gen(2048);
    X509 *cert = X509_new();
    // X.509 versions are stored from zero, so 2 means v3.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), 0);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_set_pubkey(cert, llave);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(cert), "CN", MBSTRING_ASC, (const unsigned char *)"banco", -1, -1, 0);
    // Issuer equal to subject makes it self-signed. Signing comes last because the signature
    // covers the fields set above.
    X509_set_issuer_name(cert, X509_get_subject_name(cert));
    X509_sign(cert, llave, EVP_sha256());
    SSL_CTX *sctx = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate(sctx, cert);
    SSL_CTX_use_PrivateKey(sctx, llave);
    SSL_CTX *cctx = SSL_CTX_new(TLS_client_method());
    int par[2];
    socketpair(AF_UNIX, SOCK_STREAM, 0, par);
    SSL *s = SSL_new(sctx), *cl = SSL_new(cctx);
    SSL_set_fd(s, par[1]);
    SSL_set_fd(cl, par[0]);
    // Each side of the handshake blocks waiting for the other, so on one thread SSL_connect would
    // never return.
    std::thread h([&] { SSL_accept(s); });
    SSL_connect(cl);
    h.join();
    ClienteWs *c = ws_sobre_socket(par[0]);
    c->tls = cl;
    *otro = par[1];
    *servidor_ssl = s;
    return c;
}

static void tarjeta(void) {
    preparar_red();
    int par[2];
    socketpair(AF_UNIX, SOCK_STREAM, 0, par);
    // The same thread writes a whole frame before reading any of it, so the socket buffers must
    // hold it or write would block for good.
    int grande = 1 << 20;
    setsockopt(par[1], SOL_SOCKET, SO_SNDBUF, &grande, sizeof grande);
    setsockopt(par[0], SOL_SOCKET, SO_RCVBUF, &grande, sizeof grande);
    red.conexion = ws_sobre_socket(par[0]);
    std::vector<uint8_t> f(10 + RED_TARJETA + 1);
    f[0] = 0x82;
    // 127 announces a 64-bit length in the next 8 bytes, most significant first: 131073 is sent as
    // 00 00 00 00 00 02 00 01.
    f[1] = 127;
    uint64_t n = RED_TARJETA + 1;
    for (int i = 0; i < 8; i++) f[2 + i] = (uint8_t)(n >> (56 - 8 * i));
    f[10] = 'T';
    for (size_t i = 11; i < f.size(); i++) f[i] = (uint8_t)i;
    double mejor = 1e9;
    long asig = 0;
    for (int vuelta = 0; vuelta < 50; vuelta++) {
        size_t hecho = 0;
        while (hecho < f.size()) hecho += (size_t)write(par[1], f.data() + hecho, f.size() - hecho);
        long a0 = asignaciones;
        double t = ahora();
        int binario;
        const uint8_t *d;
        size_t k;
        ws_leer(red.conexion);
        while (ws_recibir(red.conexion, &binario, &d, &k) == 1) red_despachar(d, k, binario);
        double s = ahora() - t;
        // The first two rounds are left to grow the buffers.
        if (vuelta >= 2) asig += asignaciones - a0;
        if (s < mejor) mejor = s;
    }
    printf("un 'T' de 128 KiB del socket a la tarjeta guardada: %.1f us (asignaciones tras crecer: %ld)\n", mejor * 1e6, asig);
    ws_cerrar(red.conexion);
    red.conexion = nullptr;
    free(red.tarjeta_rival);
    red.tarjeta_rival = nullptr;
    close(par[1]);
}

int main() {
    mensajes();
    int par[2];
    socketpair(AF_UNIX, SOCK_STREAM, 0, par);
    ClienteWs *plano = ws_sobre_socket(par[0]);
    bombeo(plano, "plano");
    ws_cerrar(plano);
    close(par[1]);
    int otro;
    SSL *s;
    ClienteWs *tls = cliente_tls(&otro, &s);
    bombeo(tls, "TLS");
    ws_cerrar(tls);
    // SSL_set_fd leaves the descriptor's ownership with the caller, so freeing the server side
    // does not close it.
    SSL_free(s);
    close(otro);
    tarjeta();
    return 0;
}
