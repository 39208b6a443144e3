// The live editor: a loopback TCP server that local tools reach with the token of the
// user's ticket file, one JSON request and one JSON reply per line. vivo.cpp holds the
// server and the operations that act at once, vivo_disco.cpp the disc patches and the
// RAM origin map, vivo_estados.cpp the states and the work that waits for later frames.
#pragma once
#include <cstddef>
#include <cstdint>

#include "mods/json.h"
#include "nucleo/cpu.h"

constexpr int VIVO_CLIENTES = 4;
constexpr uint32_t VIVO_LINEA_MAX = 65536;
constexpr size_t VIVO_COLA_SALIDA_MAX = 1u << 20;  // a client that does not read is cut past it
constexpr size_t VIVO_RESPUESTA_MAS = 8192;        // room of the second half's reply tail
constexpr uint32_t VIVO_RAM_PALABRAS = 524288;

// ---- Server (vivo.cpp) ----
void vivo_iniciar(void);
void vivo_cuadro(void);
void vivo_cerrar(void);
void vivo_atender(int cliente, const char *linea, size_t largo);
bool vivo_activo(void);
uint16_t vivo_puerto(void);
// 32 lower-case hex digits and a NUL from the system's generator: 0, or -1.
int vivo_token(char salida[33]);
// A connection's generation: a deferred reply goes only to the connection that asked.
uint32_t vivo_generacion(int cliente);
// Queues a whole reply line for a client of that generation; -1 when it is gone.
int vivo_enviar_cliente(int cliente, uint32_t generacion, const char *texto, size_t largo);
// An HTTP request line: a method word, a space, then a path or "HTTP/".
bool vivo_es_http(const char *linea, size_t largo);

// ---- Second half of the dispatch (vivo_estados.cpp) ----
// 0 not its op, 1 answered, 2 the reply is deferred. Answered: *ok 1 and the members
// after "ok":true in salida; *ok 0 and the error text; *ok 2 the error text of a game
// that is elsewhere (the reply then carries "fuera":true).
int vivo_atender_mas(int cliente, int64_t id, const char *op, const ValorJson *pedido, char *salida, size_t capacidad,
                     int *ok);
void vivo_estados_iniciar(void);
void vivo_cuadro_pendientes(void);
void vivo_estados_liberar(void);
// A duel-start snapshot is kept (its mod-layer frame in *cuadro).
bool vivo_foto_duelo(uint64_t *cuadro);

// ---- Disc patches and the RAM origin map (vivo_disco.cpp) ----
extern uint32_t *mapa_origen_ram;
void vivo_mapa_iniciar(void);
void vivo_gancho_datos(int32_t lba, uint32_t desplazamiento, const uint8_t *destino, uint32_t bytes);
int vivo_parche_disco(const char *archivo, int64_t desplazamiento, const uint8_t *bytes, uint32_t largo,
                      int32_t palabras, int32_t filas, int32_t paso, uint16_t **viejas, uint16_t **nuevas, char *mensaje,
                      size_t tamano_mensaje);
int32_t vivo_buscar_en_vram(const uint16_t *viejas, const uint16_t *nuevas, int32_t palabras, int32_t filas,
                            int32_t *encoladas);
// The search over a given VRAM copy (1024 x 512 words), queuing into the VRAM queue
// unless encolar is false; what the benchmark and the tests time and check.
int32_t vivo_buscar_en(const uint16_t *vram, const uint16_t *viejas, const uint16_t *nuevas, int32_t palabras,
                       int32_t filas, int32_t *encoladas, bool encolar);
void vivo_encolar_vram(uint32_t x, uint32_t y, uint32_t ancho, uint32_t alto, const uint16_t *pixeles, uint32_t paso);
void vivo_vaciar_cola_vram(void);
uint32_t vivo_cola_vram_cantidad(void);
void vivo_aplicar_parches_ram(int32_t primera, int32_t ultima);
void vivo_quitar_parches(void);
void vivo_liberar(void);
// For a loaded state: every record's "before" becomes the disc's, RAM is brought up to
// date, then "before" = "now". The words brought up to date.
uint32_t vivo_reaplicar_parches(void);
uint32_t vivo_sectores_parchados(void);
// The RAM counters, read and reset.
void vivo_contadores(uint32_t *al_dia, uint32_t *saltadas, uint32_t *sectores);
int vivo_disco_atender(const char *op, const ValorJson *pedido, char *salida, size_t capacidad, int *ok);
// A copy of the VRAM (1024 x 512 words): the HD layer's copy of the uploads, else the
// console's. False when neither can be read.
bool vivo_leer_vram(int32_t x, int32_t y, int32_t ancho, int32_t alto, uint16_t *salida);
