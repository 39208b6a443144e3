// The scenario bench (BANCO_EFECTOS): its one state record, shared by the driver
// (banco.cpp), the services on the duel state (banco_servicios.cpp) and the scenario
// table (banco_escenarios.cpp). Everything runs on the main thread, once per frame.
#pragma once
#include <cstdint>
#include <cstdio>

#include "gpu/hd.h"
#include "mods/json.h"

enum EstadoBanco : int32_t {
    BANCO_ESPERA, BANCO_AL_CAMPO, BANCO_SIGUIENTE, BANCO_PREPARAR, BANCO_ACTUAR, BANCO_COMPROBAR,
    BANCO_TERMINADO, BANCO_MANO,
};

constexpr int BANCO_LINEA = 600, BANCO_DETALLE = 300;
constexpr int BANCO_ESPERA_MAXIMA = 1800;  // frames a row may take to settle or to judge
constexpr uint32_t BANCO_COLOR_TITULO = 0xD8D2E8FFu, BANCO_COLOR_FUNCIONA = 0x7CE3A0FFu,
                   BANCO_COLOR_FALLA = 0xFF7070FFu;

struct Banco {
    int32_t activo, ver;
    FILE *informe;
    int32_t estado, fila, cuadro, quietos, funcionan, fallan;
    uint16_t mascara;
    int32_t pausa_ver, pulsar_start, pulsar_cruz;
    int32_t vio_vista_campo, salto_trampa, espera_minima, modo_mano;
    uint32_t carta_fuerte, carta_media, carta_debil, carta_defensa, carta_trampa;
    char titulo_rotulo[160], detalle_rotulo[BANCO_DETALLE];
    uint32_t color_detalle;
    IdImagenHd lienzo_rotulo;
    int32_t sin_lienzo;  // the canvas could not be made: no banner
    // Snapshot and memory of the rows.
    int32_t antes_atk, antes_lp_tuyos, antes_lp_rival, antes_atk_rival, antes_mano, antes_inmune;
    int32_t control_salto;  // -1 at start: counts as sprung
    uint32_t victima, contador_entradas;
    char nombres[8][64];
    uint32_t nombre_siguiente;
    uint32_t carta_barrido, aura_carta;
    int32_t aura_cantidad;
    int32_t rival_informado, lp_cero_armado;
    // Settings read at start: BANCO_RIVAL, BANCO_SIN_CAMPO, BANCO_PASAR_SEQ, BANCO_SOLO.
    int32_t rival_pedido, sin_campo;
    char secuencia[256], solo[256];
    // Check-phase watchers (banco_vigias.cpp): each idle until a row's act step arms it.
    uint32_t pedido;  // request address of the mod's take-control spell (0 none)
    struct {
        int32_t fase, pendiente, casilla, cuadros;
        uint32_t carta;
    } buscador;
    struct {
        int32_t armado, turnos, lp[4], bandera, cuadros, casilla, maquina, en_mano;
    } vigilar;
    struct {
        int32_t cuadros, llegada, fase12, al_llegar, con_magia, al_turno, con_mano, maquina_jugo;
        int32_t ultimo[4];  // victim slot, slot 5 present, turn, spell word
    } lp_cero;
    struct {
        uint32_t debil;
        int32_t hecho, resultado;
        char texto[320];
    } intercambio;
    struct {
        int32_t armado, abajo, arriba;
        char texto[200];
    } modelos;
    struct {
        int32_t armado, visto;
        uint32_t carta, clave[7];
    } guardian;
    struct {
        int32_t armado, sub, indice, cantidad, cuadros, quietos, salto, saltadas, propias_antes, flancos, fase12;
        int32_t rango, tec, puntaje, sub_cuadros, trampa_previa;
        uint32_t trampas[32], atacante;
    } fin;
    struct {
        int32_t armado, ataques, en_ataque, defensa, posicion;
    } multi;
    // Hand set-up mode (banco_mano.cpp).
    struct {
        int32_t aplica, paso, letras, monstruo, equipo, ataque_hecho, espera_escena, captura;
        char secuencia[256], escena[512];
        uint32_t clave[8];
    } mano;
};
extern Banco banco;

// Test seam: the program stop (motor_salir, or motor_salir_fallo when `fallo`). Tests
// put a recorder here; the bench goes on as if it had returned.
extern void (*banco_salir)(const char *motivo, int fallo);
void banco_reiniciar(void);  // the state of a fresh program (tests)

// ---- Driver services ----
void banco_informe(const char *formato, ...) __attribute__((format(printf, 1, 2)));
void banco_capturar(const char *etiqueta);
void banco_rotulo(const char *titulo, const char *detalle, uint32_t color);
// Cuts a text to at most `bytes` bytes at a UTF-8 character boundary.
void banco_cortar_utf8(char *texto, int bytes);

// ---- Readers ----
int32_t banco_atk(int s);
int32_t banco_atk_bonus(int s);
bool banco_boca_arriba(int s);
int32_t banco_cartas_en_mano(int lado);
int32_t banco_buscar_en_zonas(int a, int b, uint32_t carta);
const char *banco_nombre_carta(uint32_t carta);
uint16_t banco_banderas(int s);
int32_t banco_fase(void);  // the whole phase word

// ---- Writers ----
void banco_fijar_lp(int lado, int32_t lp);
void banco_escribir_mazo(void);
void banco_maquina_robara(uint32_t carta, const char *tipo, uint32_t defecto);
void banco_poner_trampas(int s, uint32_t carta);
void banco_quitar_trampas(int s);
void banco_quitar_carta(int s);
bool banco_poner_carta(int s, uint32_t carta, int defensa);
void banco_ataque(int a, int b);
void banco_limpiar_campo(void);
uint32_t banco_llamar_juego(uint32_t dir, uint32_t a0, uint32_t a1);
void banco_volcar_campo(void);

// ---- Look-ups in the mod file ----
uint32_t banco_efecto_mod(const char *plantilla, int sin_dioses);
uint32_t banco_equipo_mod(void);
uint32_t banco_magia_mod(const char *tipo);
uint32_t banco_trampa_mod(const char *tipo);
const ValorJson *banco_barrido_mod(uint32_t carta, const char *plantilla);
void banco_aura_mod(void);
uint32_t banco_toma_control_mod(int32_t minimo, int32_t maximo);
bool banco_lista_contiene(const ValorJson *lista, int64_t valor);
int32_t banco_carta_con_efecto(int s, const char *plantilla);

// ---- Card searches ----
uint32_t banco_buscar_carta(const char *texto);
uint32_t banco_buscar_por_atk(int32_t minimo, int32_t maximo, int32_t max_def, uint32_t excluir);
uint32_t banco_buscar_trampa(void);  // the bench's trap card (trap word, BANCO_TRAMPA)

// ---- Scenario table internals the driver needs ----
void banco_escenario_vacio(void);  // the empty prepare step

// ---- Hand set-up mode and scenes (banco_mano.cpp) ----
int32_t banco_mano_paso(void);  // BANCO_MANO_PASO; 60 (reported) when not positive
uint16_t banco_boton_mano(char letra);
// The button a hand sequence presses on frame `cuadro` (first 4 frames of each step).
uint16_t banco_boton_de_paso(const char *secuencia, int32_t cuadro, int32_t paso);
// BANCO_MANO_CARTAS: up to five ids (0 where missing or not a card); gives the items read.
int banco_mano_cartas(const char *texto, uint32_t cartas[5]);
// BANCO_ESCENA_ATAQUE "a>b" or "a" (b = -1); false when it is not one of these.
bool banco_escena_ataque(const char *texto, int *a, int *b);
// Applies a scene's items in order; gives how many were applied before it ended.
int banco_aplicar_escena(const char *texto);

// ---- Check-phase watchers (banco_vigias.cpp), called each frame of the check state ----
void banco_vigias_reiniciar(void);  // every watcher idle, its start values set
void banco_vigias_cuadro(void);     // all of them, in their fixed order
void banco_buscar_ahora(void);
void banco_vigilar_buscador(void);
void banco_vigilar(void);
void banco_lp_cero(void);
void banco_vigilar_intercambio(void);
void banco_vigilar_modelos(void);
void banco_vigilar_guardian(void);
void banco_terminar_duelo(void);
void banco_vigilar_multiataque(void);
constexpr uint32_t BANCO_REGISTRO_RESULTADO = 0x8009B1E8u;  // u32: guest pointer to the result record
void banco_mano_elegir(void);        // at start: whether the hand mode applies, its sequence
void banco_mano_antes_del_reparto(void);  // each frame of the wait while nothing is drawn
void banco_mano_iniciar(void);       // at the end of the wait: the field and the hand, state mano
void banco_estado_mano(void);        // each frame of state mano
uint32_t banco_monstruo_para_equipo(uint32_t equipo);
int32_t banco_bono_esperado(uint32_t equipo);  // from the mod's equipos block
void banco_equipo_desde_mano(void);
void banco_cerrar_informe(void);
