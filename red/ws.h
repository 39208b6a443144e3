// WebSocket client (RFC 6455, client side) over one non-blocking TCP socket,
// plain (ws://) or TLS (wss://, OpenSSL). Polled from the main thread.
#pragma once
#include <cstddef>
#include <cstdint>

struct addrinfo;
struct ssl_st;

struct BufferWs {
    uint8_t *datos;
    size_t longitud;
    size_t capacidad;
};

struct ClienteWs {
    int socket;
    uint32_t cerrado;      // 1 once the connection is gone; never cleared
    BufferWs recibido;     // raw bytes, parsed from `leido`
    BufferWs envio;        // framed bytes waiting, sent from `enviado`
    BufferWs fragmentos;   // payload of the message being reassembled
    uint32_t binario;
    BufferWs mensaje;      // last complete message + NUL
    size_t leido;          // bytes of `recibido` already parsed
    size_t enviado;        // bytes of `envio` already sent
    ssl_st *tls;           // null on a plain connection
    uint32_t en_mensaje;   // a fragmented message is in progress
    uint32_t utf8;         // validator state of the text in progress
    uint32_t fallido;      // protocol failure or close: nothing more is parsed
    uint16_t codigo_cierre;  // the close code sent or received (0 none)
};

// Limits: one frame and one whole message; `envio` past this closes the client.
constexpr uint64_t WS_MARCO_MAXIMO = 0x4000000;
constexpr size_t WS_ENVIO_MAXIMO = 8u << 20;

ClienteWs *ws_conectar(const char *url, int timeout_ms, char *error, size_t capacidad);
int ws_mandar(ClienteWs *c, int binario, const void *datos, size_t longitud);
int ws_leer(ClienteWs *c);
int ws_recibir(ClienteWs *c, int *binario, const uint8_t **datos, size_t *longitud);
void ws_esperar(ClienteWs *c, int ms);
int ws_esperar_socket(int socket, int escribir, int ms);
void ws_vaciar(ClienteWs *c);
void ws_escribir_marco(ClienteWs *c, int opcode, const void *datos, size_t longitud);
void ws_cerrar(ClienteWs *c);
// Closes as ws_cerrar does, after our close and end of sending and the peer's end (at
// most ms): everything sent reaches the server.
void ws_terminar(ClienteWs *c, uint32_t ms);

// A client over an already connected socket, no handshake (tests, benchmark).
ClienteWs *ws_sobre_socket(int socket);
// Name resolution seam: getaddrinfo by default.
extern int (*ws_resolver)(const char *host, const char *puerto, const addrinfo *pista, addrinfo **res);
// Bytes from the system's random generator, drawn in blocks.
void ws_aleatorio(void *destino, size_t n);
// Percent-style validators shared with the room code.
int ws_utf8_valido(const uint8_t *p, size_t n);
