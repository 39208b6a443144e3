// The online duel's record and the operations its parts share.
#pragma once
#include <cstddef>
#include <cstdint>

#include "dispositivos/sio.h"
#include "dispositivos/tarjeta.h"
#include "red/red.h"
#include "red/ws.h"

constexpr uint32_t RED_TARJETA = 0x20000;

enum : uint32_t { RED_APAGADO = 0, RED_MENUS = 1, RED_BARRERA = 2, RED_DUELO = 3, RED_TERMINADO = 4 };

constexpr uint32_t RED_RESUMEN = 703;
struct AnilloEntradas {
    uint16_t boton[8192];
    uint32_t marca[8192];  // frame + 1; 0 empty
};
struct EntradaRetrasada {
    uint32_t cuadro;
    uint16_t boton;
    uint64_t vence;
};

// The spectator's feed: both players' cards and inputs as the room passes them on,
// and the release ring that holds them back by the local part of the delay.
constexpr uint32_t ESPECTADOR_CUADROS_MAX = 432000;  // two hours at 60 frames per second
constexpr uint32_t ESPECTADOR_ANILLO = 8192;
struct LiberacionEspectador {
    uint32_t disponibles;
    uint64_t llegada;
};
struct FeedEspectador {
    uint8_t *tarjeta[2];
    uint16_t *pad[2];
    uint8_t *presente[2];
    uint32_t capacidad;
    uint32_t recibidos[2];
    LiberacionEspectador anillo[ESPECTADOR_ANILLO];
    uint32_t cabeza, cuenta, visto, liberado;
    uint64_t ultima_entrada;
    uint32_t tarjetas_escritas, empezado, fuera_duelo, aviso_vista;
    char nombre[2][40];
};

// The game view's turn mode: who drives, the watcher's buffer and its waits, the info
// screens held back from the game, the end screen.
struct TurnosVista {
    uint32_t lado_turno, turno_visto, turno_desde;  // turno_visto: last turn bit + 1
    uint32_t doble, doble_cuadros;
    uint64_t colchon_cambio;
    uint32_t corriendo, bache, freno_largo, freno_desde;
    uint32_t esperas, frenos;
    uint64_t esperas_ms;
    uint32_t ficha_motor, fichas_motor;
    uint16_t retenidos, pad_previo;
    uint32_t cuadro_lp;
    uint32_t final_empezado, final_hechos;
    uint32_t ficha_rival;  // the rival's info screen was open (log state)
    uint32_t carta_dir, carta_sp, carta_puesta;  // the card hook's object and its saved byte
    uint8_t carta_byte;
    uint32_t nombres_puestos;
};

// The own pause: the look saved at a safe point, the real duel kept going with input 0,
// the reload and the catch-up; the held info screen.
struct PausaPropia {
    uint32_t activa, guardando, guardado, reanudar, visto_abierto, cerrado, reintentos, modo_l2r2;
    uint32_t desde, pasos, base, objetivo, base_real;
    uint64_t inicio_real;
    uint32_t pc;
    uint8_t *duelo;
    uint64_t duelo_capacidad, duelo_tamano;
    uint8_t *sostenido;
    uint64_t sostenido_capacidad, sostenido_tamano;
    uint32_t pc_sostenido, pantalla;  // pantalla: 0 none, 1 live and captured, 2 held
    uint16_t repetir, presiones_sostenidas, pad_previo, pad_previo_cuadro;
    uint32_t sin_nuevos, objeto_valor, quietos;
    uint64_t alcance_inicio;
    uint32_t armado_desde;  // the duel frame a callback was armed at
    uint32_t sin_mostrar;   // presenting held off for the catch-up
};

struct EstadoRed {
    uint32_t estado;
    uint32_t rol;
    char direccion[1200];
    char sala[16];
    ClienteWs *conexion;
    uint32_t rival_presente;
    uint32_t conectado_una_vez;
    uint8_t *tarjeta_rival;
    uint8_t *tarjeta_propia;  // the 'T' message: kind byte + own card
    uint32_t pasos;
    // barrier
    uint32_t barrera_cuadro;
    uint64_t barrera_hash;
    uint32_t barrera_recibida;
    uint32_t barrera_cuadro_rival;
    uint64_t barrera_hash_rival;
    uint32_t retraso_rival;
    uint32_t turno_segundos_rival;
    uint32_t arranque_rival;
    uint32_t retraso;
    uint32_t cuadro;
    // hashes
    uint64_t hash_propio[64], hash_rival[64];
    uint32_t hash_cuadro_propio[64], hash_cuadro_rival[64];
    uint32_t iguales;
    uint32_t cuadro_desincronia;
    uint32_t desincronizado;
    // settings
    uint32_t fin_pantalla, vista_juego, colchon, pausa_propia, arranque, turno_segundos;
    uint32_t standby_invertido, espectadores, p2p, tapar;
    int32_t prueba_lag;
    uint32_t espectador_retraso, espera_s, espectador_espera_s;
    // round trips
    uint64_t ultimo_ping;         // 'P' and 'S'
    uint64_t ultima_presencia;    // 'L' sent
    uint64_t actividad_rival;     // 'L' received
    uint64_t ultimo_candidato;    // 'A' sent
    uint64_t ultimo_intento;      // connection attempt
    uint64_t ultima_respuesta_sala;
    int32_t rtt_rival, rtt_rival_min, rtt_sala, rtt_sala_rival;
    int32_t candidatos_mandados;  // -1 once the direct path was logged
    uint32_t nonce;
    // names
    char rival_app[96];
    char rival_presencia[96];
    char nombre[64];
    // end
    int32_t lp[2], robadas[2];
    uint32_t resultado_escrito, cuadros_resultado;
    // spectators
    uint32_t espectador, sala_sin_espectadores, presencia_sala, retraso_servidor;
    char ficha[20];
    uint32_t tls;
    char resultado_extra[700];
    // lockstep
    AnilloEntradas local, remoto;
    uint32_t visto_rival;             // highest rival frame seen + 1
    uint64_t ultima_entrada_rival;
    uint32_t historial_cuadro[8];
    uint16_t historial_boton[8];
    uint32_t historial_cuenta;
    uint64_t ultimo_reenvio;
    // menu walk
    uint32_t paso, paso_desde, listo_desde, intentos;
    // standby and turn clock
    uint32_t standby_previo, standby_resto, turno_empezado, turno_espera, standby_mostrado;
    int32_t reloj_dueno;
    uint32_t reloj_anunciado, turno_desde, fase_vista, fase_desde, presiones;
    // test lag
    uint32_t lag_cuenta, lag_semilla;
    uint64_t lag_pico_hasta, lag_pico_siguiente;
    EntradaRetrasada lag[8192];
    // summaries
    uint8_t resumen[64][RED_RESUMEN];
    uint8_t resumen_igual[RED_RESUMEN];
    uint32_t cuadro_igual, bloque_avisado;
    // end
    uint32_t portada_fin, cuenta_fin, musica_fin;
    uint32_t cortina_en_barrera;
    // illegal-deck report
    uint32_t mazo_mascara;
    InfraccionMazo mazo_infracciones[2];
    uint32_t duelos_sala;  // duels seeded in this room
    FeedEspectador feed;
    TurnosVista vj;
    PausaPropia pausa;
};

extern EstadoRed red;
// The clock of the whole online duel, in microseconds, and the real sleep between two
// looks of its waits, cut short by data on the connection when one is given (seams for
// tests: with its own clock a test waits for nothing real).
extern uint64_t (*red_reloj)(void);
extern void (*red_dormir)(ClienteWs *conexion, uint64_t us);
// One frame presented while a wait runs; 0 when the window was closed (a seam for tests).
extern int (*red_presentar)(void);

void red_bombear(void);
void red_pausa(void);  // after a frame presented in a wait: 20 ms
void red_mantener_portada(uint64_t us);  // presents the cover that long (window events pumped)
void red_panel_valores(int32_t valores[3], const char **rival);
// JSON string contents (no quotes), cut to the capacity; the length written.
size_t red_escapar_json(char *salida, size_t capacidad, const char *texto);
void red_despachar(const uint8_t *datos, size_t longitud, int binario);
int red_conectar(void);
void red_mandar(const void *datos, size_t longitud);
void red_mandar_barrera(void);
void red_reenviar_tras_reconectar(void);
void red_texto_espera(char *salida, size_t tamano, uint64_t pasado, const char *texto_es, const char *texto_en);
int red_esperar(int (*listo)(void), const char *texto_es, const char *texto_en);
void red_portada_texto(const char *texto, int modo);
int red_escribir_resultado(const char *palabra);
int red_escribir_duelo(void);
int red_escribir_archivo(const char *ruta, const char *texto, size_t longitud);
void red_nombre_limpio(char *salida, size_t capacidad, const char *texto, size_t longitud);
void red_nombre_tarjeta(const uint8_t *tarjeta, char *salida, size_t capacidad);
void red_sumar_control(uint8_t *tarjeta, uint32_t bloque);
int red_identidad_partidas(uint8_t *tarjeta, uint32_t rol);
uint32_t red_fnv1a(const char *texto);
// The room server setting as the online features read it: "wss://", "https://" and a
// bare host use TLS (1), "ws://" and "http://" stay plain (0); the host and path
// without the scheme and trailing '/'. A loopback host, and a pass the room accepts.
int red_partir_servidor(const char *s, char *servidor, size_t capacidad);
bool red_host_local(const char *host, size_t n);
bool red_pase_valido(const char *p);
const char *red_servidor_predeterminado(void);

const char *red_carpeta(void);

// Lockstep, hashes and the per-frame driver.
void red_barrera(void);
void red_mandar_entrada(uint32_t cuadro, uint16_t botones);
void red_rellenar_entradas(uint32_t primero, uint32_t ultimo);
int32_t red_reloj_turno(void);
uint16_t red_forzar_fin_turno(void);
void red_resumen(uint8_t salida[RED_RESUMEN]);
uint64_t red_hash_estado(void);
uint64_t red_fnv64(const uint8_t *datos, size_t n);
int red_anillo_tiene(const AnilloEntradas *a, uint32_t cuadro);
const char *red_resultado_por_lp(void);
int red_duelo_terminado(void);
// A player's duel that split and is not decided yet: the annulment is owed.
int red_anulacion_pendiente(void);
// Ends the duel as annulled when one is owed; returns otherwise.
void red_anular_si_pendiente(void);
void red_lag_aplicar(void);
uint32_t red_retraso_por_rtt(int32_t rtt);
// Choice-menu queries of the card effects, answered by stubs until those come.
int32_t efectos_menu_remoto_lado(void);
void efectos_menu_remoto_cuadro(uint16_t pads[2]);  // clears the chooser's word
int efectos_menu_juego_abierto(void);
uint16_t efectos_confirmar_vencido(void);
uint32_t pantalla_actual(void);
int32_t espera_cuadro(int standby, int lado, uint16_t pad);
int espera_activa(void);
void espera_reloj(int32_t segundos, int propio);
uint32_t musica_final_estado(void);
int final_activa(void);

int red_empezar_espectador(char *salida0, char *salida1, uint32_t tamano);
int red_tiene_cuadro_espectador(uint32_t cuadro);
int red_espera_espectador(void);
// The spectator's start of the duel (the pad step at the duel mode) and its duel frame.
void espectador_empezar_duelo(void);
void espectador_cuadro(uint16_t salida[2]);
void espectador_liberar(void);  // the feed's arrays and cards

// Consumers of later parts of the duel (lockstep, hashes, direct path, spectator
// feed, wait view, music); no-ops until those parts come.
void red_guardar_entrada_rival(uint32_t cuadro, uint16_t botones);
void red_recibir_directo(const uint8_t *datos, size_t longitud);
void red_comparar_hash(uint32_t ranura);
void red_reenviar_ventana(void);
void red_escribir_diagnostico(void);
void espectador_recibir(const uint8_t *datos, size_t longitud);
void espectador_bombear(void);
void p2p_poner_candidatos(const uint8_t *bloque);
void p2p_bombear(void (*manejador)(const uint8_t *, size_t));
int p2p_abierto(void);
void p2p_mandar(const uint8_t *datos, size_t longitud);
int32_t p2p_rtt(void);
int p2p_empezar(uint32_t sesion);
uint16_t p2p_puerto_propio(void);
// One datagram of the path: sealed with the own role, the next sequence number and the
// tag (its length, 0 when the payload is over 64 bytes); checked as the pump does (the
// payload's length, or -1 for a bad tag, role or a sequence number already seen).
constexpr size_t P2P_SELLADO_MAXIMO = 10 + 64 + 16;
size_t p2p_sellar(uint8_t tipo, const uint8_t *carga, size_t n, uint8_t *salida);
long p2p_comprobar(const uint8_t *datos, size_t n);
void p2p_poner_clave(const uint8_t clave[32]);  // the path key as both halves give it
uint32_t p2p_stun_reintentos(void);
int p2p_publica(uint32_t *ip, uint16_t *puerto);
void p2p_cerrar(void);
// Own candidates, once known: public and LAN IPv4 and port (network order), then
// the own 16-byte key half; the body of 'A'.
constexpr size_t P2P_BLOQUE = 28;
extern uint8_t p2p_bloque_propio[P2P_BLOQUE];
extern uint32_t p2p_bloque_listo;
void espera_cerrar(void);
void musica_aparte_pausa(int pausa);
int cortina_abierta(void);

// Shared by the classic frame and the game view's.
uint32_t red_lado_propio(void);
void red_anillo_guardar(AnilloEntradas *a, uint32_t cuadro, uint16_t boton);
[[noreturn]] void red_sin_rival(void);
[[noreturn]] void red_terminar_duelo(const char *motivo);
void red_fin_del_duelo(void);
void red_hash_del_cuadro(void);
int red_standby_vista(void);

// The game view's duel frame and the watcher's wait predicate.
void red_cuadro_vista(uint16_t local, uint16_t salida[2]);
int red_esperar_vista(void);
void red_vista_configurar(void);
// The driver side of the frame: an open engine-drawn menu's side, else the turn bit.
uint32_t red_lado_conductor(void);
// The own pause: starting after a frame, its frame (1 when it replaced the duel frame),
// the catch-up, the real duel's frame, and the buffers freed at the end.
void red_pausa_empezar(uint16_t pad, int bloqueado);
int red_pausa_cuadro(uint16_t pad, uint16_t salida[2]);
void red_pausa_alcance(void);
uint32_t red_pausa_cuadro_real(void);
void red_pausa_liberar(void);
void red_pausa_preparar(void);
extern void (*red_pausa_reiniciar)(uint32_t pc, uint32_t ra);
// Seams for tests: the state save and load the own pause uses.
extern uint64_t (*red_pausa_escribir)(uint8_t *buffer, uint64_t capacidad);
extern int (*red_pausa_cargar)(const uint8_t *buffer, uint64_t longitud);
extern int (*red_pausa_con_opengl)(void);
