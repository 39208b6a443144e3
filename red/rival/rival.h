// The stage-1 online rival: two players each play a campaign duel forced against the
// game's computer opponent, whose moves are the other player's, sent as numbered text
// lines through the room. One record, shared by the lifecycle (rival.cpp), the path
// into the duel (camino.cpp) and the move lines (jugadas.cpp).
#pragma once
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "gpu/hd.h"
#include "nucleo/cpu.h"
#include "red/ws.h"

// A line of text: at most 1022 characters sent, 1023 kept on arrival.
constexpr size_t JUGADA_MAXIMA = 1022;
constexpr size_t JUGADA_RECIBIDA_MAXIMA = 1023;
// A peer feeds the queues: past these they refuse more.
constexpr int32_t JUGADAS_MAXIMO = 65536;
constexpr size_t JUGADAS_TEXTO_MAXIMO = 16u << 20;
constexpr int RIVAL_CARTAS = 40;
constexpr uint32_t RIVAL_CARTA_MAXIMA = 722;

struct ColaJugadas {
    char **lineas;     // owned, grown geometrically
    int32_t cuenta, capacidad;
    int32_t cursor;    // the next line to play; those before are spent
    uint32_t esperada; // the number the next arriving line must carry
    size_t texto;      // bytes held
};

// The game's decision record of its computer opponent (`DecisionMaquina`), 12 bytes.
constexpr uint32_t DECISION_MAQUINA = 0x800EAE88u;
constexpr uint32_t IA_RA_MANO = 0x8001C008u, IA_RA_CAMPO = 0x8001D83Cu;  // callers of ia.pensar
constexpr uint32_t SELECCION_MANO = 0x800EA039u;  // u8 order number of hand card k at + 12k
constexpr uint32_t JUEGO_ROBO_MAQUINA = 0x8009B1ECu;
constexpr int RESUMENES = 16, RESUMEN_TEXTO = 200;

struct EntradaResumen {
    int32_t clave = -1;  // 2 × turn, -1 empty
    char texto[RESUMEN_TEXTO] = {};
};
struct ResumenTurno {
    EntradaResumen mio[RESUMENES], suyo[RESUMENES];  // key k at k mod 16
};

// Replay through the computer opponent: stall check, traces, the hand fix-up.
struct ReproduccionRival {
    uint64_t cuadro_pensar;   // the last ia.pensar call
    uint64_t cuadro_campo;    // the last replayed field line, 0 none
    char linea_campo[32];
    uint32_t hash_campo;
    uint64_t cuadro_hash;
    uint32_t traza_ra, traza_veces;
    int32_t trabar_prueba = -1;  // RIVAL_TRABAR_PRUEBA, -1 not read yet
    uint32_t prueba_llamadas;
    uint8_t foto[2][5];
    int32_t foto_turno[2] = {-1, -1};
    int32_t traza_robo[2] = {-1, -1};
    uint32_t arreglo;  // a fix is pending
    int32_t arreglo_lado;
    uint8_t arreglo_robadas, arreglo_m, arreglo_n;
    uint16_t traza_cartas[10];
};

struct SeleccionMano {
    uint32_t valida;
    uint16_t orden[5], carta[5];
};
// Capture of the local player's moves (side 0).
struct CapturaRival {
    uint32_t corriendo;
    int32_t lado_previo = -1;
    uint16_t carta[30], banderas[30], edad[30];
    uint16_t seguida[5];
    int8_t pendiente[5] = {-1, -1, -1, -1, -1};
    uint8_t mandada[5], en_campo[5], magia_mano[5];
    uint32_t c_mandada, llego_campo, mano_capturada;
    SeleccionMano seleccion;
    uint16_t ultima_magia;
    uint64_t cuadro_boca_abajo[5];
    uint8_t v_mandada[5];
};

// The turn clock and the end of a slow turn.
struct RelojRival {
    uint64_t inicio;  // 0 = not running
    uint32_t estado;  // 0 running or idle, 1 time up, 2 the computer plays for me
    int32_t origen_guardado = -1;
    uint32_t mano_tiempo;
    int32_t lado = -1;
};

enum CaminoRival : uint32_t {
    CAMINO_APAGADO = 0, CAMINO_TITULO = 1, CAMINO_MENUS = 2, CAMINO_FORZAR = 3, CAMINO_ESPERA = 4,
    CAMINO_DUELO = 5,
};

struct EstadoRival {
    // connection
    char url[1200];
    char sala[64];
    int32_t rol;  // 1, 2 or 3
    uint32_t espectador;
    ClienteWs *conexion;
    uint64_t desconectado_desde, ultimo_intento;
    uint32_t salida_sin_conexion;
    uint64_t ausente_desde, ausente_informado;
    uint32_t nonce;
    uint64_t ultimo_ping;
    int32_t rtt, rtt_rival;
    uint64_t limite_ausencia;
    uint64_t ultimo_aviso_ausencia, ultima_traza_ausencia, ultimo_aviso_conexion;
    uint32_t abandono;
    // move lines
    ColaJugadas colas[2];
    int32_t cola_jugada;  // the queue being replayed (index)
    ColaJugadas enviadas; // own lines; `esperada` unused
    uint32_t numero;      // the next line number
    FILE *grabacion;
    uint32_t semilla, semilla_recibida, mazo_mandado;
    uint16_t mazo[RIVAL_CARTAS];
    uint32_t baraja_grabada;
    int32_t esperas_eleccion;
    uint32_t desbordado;
    // path and duel
    uint32_t camino, camino_cuadros, paso, puesto;
    int32_t menu_contador;
    uint64_t cuadro_inicio;
    uint32_t cubierta, cubierta_cortina;
    int32_t turnos, lado_turno, lado_moneda;
    uint64_t turno_desde;
    int32_t ganador;
    uint64_t cuadro_fin;
    uint32_t final_empezado, final_listo, final_cuadros;
    uint32_t salida_hecha;
    int32_t espera_salida;
    uint32_t resultado_escrito;
    uint64_t cuadro_desincronia, cuadro_mazo_ilegal;
    uint32_t salida_desincronia, salida_mazo_ilegal;
    char mi_nombre[80], su_nombre[80];
    uint64_t cuadro_dibujar_lp;
    // settings read at start
    uint32_t prueba, prueba_espera, traza, corte_prueba, ver_camino;
    int32_t tiempo_turno;
    // pad
    uint16_t pad_crudo, pad_duelo, pad_previo;
    uint64_t cuadro_pad;
    uint32_t pad_retenido, soltar_pendiente;
    int32_t lp_visto[2];
    // replay, capture, clock and integrity
    ReproduccionRival repro;
    CapturaRival captura;
    RelojRival reloj;
    ResumenTurno resumenes;
    int32_t turno_resumido = -1;
    uint32_t desincronia_dicha;
    uint64_t ausencia_informada;
    uint32_t mazo_ilegal_hecho;
};

extern EstadoRival rival;
// Seams: the microsecond clock and the engine's stop (motor_salir by default).
extern uint64_t (*rival_reloj)(void);
extern void (*rival_salir)(const char *motivo);

// rival.cpp
int rival_en_curso(void);
void rival_configurar(void);
void rival_cuadro(void);
uint16_t rival_filtro_mando(uint32_t puerto, uint16_t pad);
int rival_sin_espera(void);
void rival_escribir_resultado(const char *resultado, const char *extra);
int rival_escribir_archivo(const char *nombre, const char *texto);
int rival_conectar(const char *sala);
void rival_recibir(void);
void rival_reconectar(void);
void rival_reiniciar(void);  // back to the start record (tests)
void rival_aviso(const char *en, const char *es, int32_t ms);
// The URL as the room sees it, from the server setting, room code, role and pass; 0
// when the room code is refused.
int rival_armar_url(char *url, size_t tamano, const char *servidor, const char *sala, int32_t rol, const char *pase);

// jugadas.cpp
void rival_mandar_linea(const char *formato, ...) __attribute__((format(printf, 1, 2)));
void rival_recibir_linea(int cola, const uint8_t *mensaje, size_t longitud, int jugador);
void rival_reenviar(void);
int rival_cola_agregar(ColaJugadas *c, const char *texto, size_t n);
void rival_cola_vaciar(ColaJugadas *c);
const char *rival_cola_siguiente(const ColaJugadas *c);
int rival_mandar_baraja(CpuContexto *ctx);
void rival_barajar(uint16_t cartas[RIVAL_CARTAS], int jugador);
int rival_leer_ids(const char *texto, uint16_t cartas[RIVAL_CARTAS], int *mala);
int rival_leer_baraja(CpuContexto *ctx, int cola, uint32_t direccion, int jugador);
int rival_mazos_en_maquina(CpuContexto *ctx);
int rival_esperar_eleccion(void);
void rival_abrir_archivos(void);

// reproducir.cpp
bool casilla_ocupada(CpuContexto *ctx, int s);
ColaJugadas *rival_cola_lado(CpuContexto *ctx);
int rival_jugar_linea(CpuContexto *ctx);
int rival_campo_maquina(CpuContexto *ctx);
int rival_revisar_jugada(CpuContexto *ctx, const char *linea, int a, int b);
void rival_decision_mano(CpuContexto *ctx, const uint8_t codigos[5], int cuenta, int zona, int boca_abajo, int bit9);
void rival_arreglar_mano_maquina(CpuContexto *ctx);
void rival_intercambiar_entradas(CpuContexto *ctx, int a, int b);
void rival_revisar_trabado(CpuContexto *ctx);  // the stall check, per frame
void rival_traza_cartas(CpuContexto *ctx);

// capturar.cpp
// The card effects' answers the capture and the summaries ask (a seam for tests).
struct ConsultasEfectos {
    int (*por_busca)(int casilla);         // the searcher placed it
    int (*menu_propio)(int32_t casilla);   // my own choice menu placed it
    int (*busca_menu)(void);               // the campaign searcher menu is shown
    uint64_t (*ultima_busca)(void);        // frame of the latest searcher action
    int32_t (*menu_lado)(void);            // side of the open engine-drawn menu, -1 none
};
extern ConsultasEfectos rival_efectos;
void rival_capturar(CpuContexto *ctx);  // per frame, in a duel
void rival_captura_reiniciar(void);     // out of the duel
void rival_grabar_mano(CpuContexto *ctx, int casilla);

// integridad.cpp
void rival_fin_turno_tiempo(CpuContexto *ctx);
int32_t rival_segundos_turno(void);
uint32_t rival_pensar_por_tiempo(CpuContexto *ctx);
uint32_t rival_resumen_turno(CpuContexto *ctx);
size_t rival_resumen_texto(CpuContexto *ctx, char *salida, size_t tamano);
void rival_comparar_resumen(int32_t clave);
void rival_mandar_resumen(CpuContexto *ctx);
void rival_recibir_resumenes(void);
void rival_desincronia(const char *motivo, int mandar_x);
void rival_diagnostico(const char *motivo);
void rival_resumenes_vaciar(void);

// Later features the path asks: the deck selector (1 while it runs; its choice).
int baraja_elegir(uint16_t pad);
int baraja_elegida(uint16_t cartas[RIVAL_CARTAS]);
int rival_doble_puesto(void);
int rival_doble_jugador(void);

// camino.cpp
void rival_camino(CpuContexto *ctx);
void rival_forzar_duelo(CpuContexto *ctx);
void rival_cortina(int encendida);
void rival_fin_duelo(CpuContexto *ctx);

// hud.cpp: the duel HUD (portraits, clock, prompt, music menu, winner) and the music
// restart before the game draws its LP boxes.
void rival_foto(int indice, const char *ruta);
void rival_dibujar_hud(void);
void rival_hud_cuadro(void);  // the refresh decision, once a frame of the duel
void rival_hud_reiniciar(void);
// The music menu on the frame's new presses: 1 while it is open (it takes the pad).
int rival_menu_musica(uint16_t nuevos);
int rival_menu_musica_abierto(void);
int32_t rival_segundos_turno(void);  // the turn clock's seconds, -1 when it does not run
struct HudRivalPrueba {
    IdImagenHd lienzo;
    uint32_t dibujado, composiciones, menu_abierto;
    int32_t seleccion, cantidad, elegida;
    uint32_t foto_cargada[2];
    const uint8_t *foto[2];  // 64 x 64 RGBA
};
void rival_hud_prueba_leer(HudRivalPrueba *p);
