// The card-effect engine: per-card effect records decoded from `efectos.cartas` of the
// mod file, the record that applies to a duel slot, which saved-deck copy each slot
// holds, the templates that act on summons, ends of turn, attacks and destructions,
// the queue of delayed actions with the pause it puts on the duel step and the pad,
// and the per-duel block saved in save states (sub-section "TEPF").
#pragma once
#include <cstddef>
#include <cstdint>

#include "mods/eventos.h"
#include "nucleo/cpu.h"

struct FlujoEstado;

constexpr int EFECTOS_CARTAS = 723;  // card ids 0..722; 0 stays empty
constexpr int EFECTOS_PARAMETROS = 16;

struct EfectoCarta {
    uint32_t banderas;
    uint16_t param[EFECTOS_PARAMETROS];
    uint8_t lp_destino;  // bit 0 the opponent, bit 1 gives LP
    uint32_t tipos_bono, tipos_castigo;
    uint8_t atributos_bono, atributos_castigo;
};

enum BanderaEfecto : uint32_t {
    EFECTO_GUARDIAN = 0x1, EFECTO_ROBO_VIDA = 0x2, EFECTO_FURIA = 0x4, EFECTO_VIGIA = 0x8,
    EFECTO_ROBO_SUERTE = 0x10, EFECTO_INTIMIDAR = 0x20, EFECTO_DESPERTAR = 0x40, EFECTO_LP_INVOCAR = 0x80,
    EFECTO_REFUERZO = 0x100, EFECTO_CASTIGO = 0x200, EFECTO_ESTRELLAS = 0x400, EFECTO_DESTRUIR_DEF = 0x800,
    EFECTO_REGENERAR = 0x1000, EFECTO_CRECER = 0x2000, EFECTO_PERFORAR = 0x4000, EFECTO_MULTIATAQUE = 0x8000,
    EFECTO_VENENO = 0x10000, EFECTO_MARCHITAR = 0x20000, EFECTO_ULTIMO_ALIENTO = 0x40000,
    EFECTO_VENGANZA = 0x80000, EFECTO_DESTRUIR = 0x100000, EFECTO_GORVANTO = 0x200000,
    EFECTO_KALMEX = 0x400000, EFECTO_SIN_TRAMPAS = 0x800000, EFECTO_INVULNERABLE = 0x1000000,
    EFECTO_ABSORBER = 0x2000000, EFECTO_BOMBA = 0x4000000,
};
// The seven templates the engine acts on for every card without the Oracle.
constexpr uint32_t EFECTOS_C_BITS = 0x7F;
// Templates that act on the owner's summon: a mark waiting for one of them holds the step.
constexpr uint32_t EFECTOS_AL_INVOCAR = 0x80 | 0x100 | 0x200 | 0x400 | 0x800 | 0x100000 | 0x200000 | 0x400000 | 0x2000000;

// The per-duel block, also the body of "TEPF": exact offsets, little-endian host.
struct EstadoEfectosDuelo {
    uint32_t claves_casillas[30];
    uint8_t guardian_usado[30];
    uint8_t despertada[30];
    uint8_t intimidacion_usada[30];
    int16_t bono_vigia[30];
    uint8_t relleno0[2];
    uint32_t estado_combate;
    uint32_t cuadros_tras_combate;
    int32_t casilla_atacante, casilla_defensor, casilla_intimidacion;
    uint32_t entrada_atacante, entrada_defensor, lp_intimidacion;
    uint32_t robo_usado[4];
    uint8_t robo_pendiente[2];
    int16_t menu_atk;
    uint16_t menu_botones;
    uint8_t menu_abierto, menu_cursor, trampa_en_ataque, menu_lado, eleccion, eleccion_lado;
    int16_t busca_atk[2];
    uint8_t busca_bloqueada[2];
    uint8_t menu_bloqueo[2];
    uint16_t menu_cuadros;
    uint8_t busca_pedidos[2];
    uint8_t menu_tipo, eleccion_tipo, magia_resolviendo, magia_pendiente, menu_vencido;
    uint8_t relleno1;
    uint16_t menu_juego_cuadros, vencido_cuadros;
    uint8_t guardian_revisado, eleccion_casilla, eleccion_banderas;
    uint8_t relleno2[59];
};
static_assert(sizeof(EstadoEfectosDuelo) == 416, "the TEPF body is 416 bytes");
static_assert(offsetof(EstadoEfectosDuelo, bono_vigia) == 0x0D2 && offsetof(EstadoEfectosDuelo, estado_combate) == 0x110 &&
                  offsetof(EstadoEfectosDuelo, robo_usado) == 0x130 && offsetof(EstadoEfectosDuelo, menu_atk) == 0x142 &&
                  offsetof(EstadoEfectosDuelo, busca_atk) == 0x14C && offsetof(EstadoEfectosDuelo, menu_tipo) == 0x158 &&
                  offsetof(EstadoEfectosDuelo, menu_juego_cuadros) == 0x15E &&
                  offsetof(EstadoEfectosDuelo, eleccion_banderas) == 0x164,
              "TEPF offsets");
extern EstadoEfectosDuelo efectos_duelo;

// Written little-endian as given: the bytes "FPET" in a state file.
constexpr uint32_t ETIQUETA_TEPF = 0x54455046u;
constexpr uint32_t VERSION_TEPF = 1;

// ---- Tables ----
extern EfectoCarta efectos_tabla_c[EFECTOS_CARTAS];
extern EfectoCarta efectos_tabla_plantillas[EFECTOS_CARTAS];
extern uint16_t efectos_busca_atk[EFECTOS_CARTAS];
extern int32_t efectos_magias_nuevas[4];  // kinds 1..3
extern uint32_t efectos_compuerta;
struct ContadoresEfectos {
    uint32_t cartas_c, cartas_busca, magias_nuevas;
    uint32_t varias_jugadas;
    uint32_t activo_config, traza;  // EFECTOS_C, TRAZA_EFECTOS
};
extern ContadoresEfectos efectos_contadores;

void efectos_cargar(void);
// Value and cap as the mod file gave them (signed); the defaults and the 16-bit
// saturation are applied here. 0 when the key is unknown.
int efectos_decodificar_plantilla(const char *clave, int64_t valor, int64_t tope, EfectoCarta *r);
uint32_t efectos_bandera_plantilla(const char *clave);
uint32_t efectos_banderas_carta(int32_t c);
const char *efectos_texto_carta(int32_t c);

// ---- Slots and helpers ----
const EfectoCarta *efectos_de_casilla(int s);  // kept for the frame per slot copy
void efectos_olvidar_registros(void);
uint32_t efectos_banderas_casilla(int s);
int efectos_activo(void);
int efectos_en_linea(void);
bool efectos_casilla_ocupada(int s);
int efectos_zona_libre(int p);
int efectos_entrada_casilla(int s);
uint32_t efectos_clave_casilla(int s);
int32_t efectos_lp(int p);
void efectos_fijar_lp(int p, int32_t v);
int32_t efectos_atk(int s);
int32_t efectos_cambiar_atk(int s, int32_t d);
uint32_t efectos_llamar_juego(uint32_t dir, uint32_t a0, uint32_t a1);
void efectos_refrescar_marcas(int s);
bool efectos_zona_monstruo(int s);

// ---- Copy identity ----
int efectos_copia_casilla(int s, int *posicion);
int efectos_copia_intacta(int s);
int efectos_mazo_propio(void);
int efectos_llego_de(int s);
void efectos_registrar_robadas(void);
void efectos_nuevo_reparto(int p);
void efectos_copias_cuadro(void);        // own-deck flag, gate word, deck copy records
void efectos_previas_cuadro(void);       // previous-copy record of the monster zones
void efectos_copias_reiniciar(void);
void efectos_copias_olvidar(void);       // after a state load
void efectos_registrar_llegada(int s, int x);

// ---- Templates and the queue ----
constexpr int EFECTOS_COLA_MAX = 8;
struct AccionEfecto {
    int32_t tipo, casilla, cantidad;
    uint32_t tipos;
    uint8_t atributos;
};
void efectos_invocacion(int s);
void efectos_encolar(int32_t tipo, int32_t casilla, int32_t cantidad, uint32_t tipos, uint8_t atributos);
void efectos_procesar(void);
void efectos_destruir(int s);
int efectos_robo_extra(int p);
void efectos_pausa_cuadro(void);
void efectos_marcas_cuadro(void);      // summon marks due this frame
void efectos_plantillas_reiniciar(void);
uint32_t efectos_gancho_paso(CpuContexto *ctx);
uint16_t efectos_filtro_mando(uint32_t puerto, uint16_t botones);
void efectos_al_invocar(uint32_t tipo, EventoDatos *d, void *);
void efectos_al_robar(uint32_t tipo, EventoDatos *d, void *);
void efectos_fin_de_turno(uint32_t tipo, EventoDatos *d, void *);
void efectos_al_atacar(uint32_t tipo, EventoDatos *d, void *);
void efectos_al_destruir(uint32_t tipo, EventoDatos *d, void *);
uint32_t efectos_gancho_combate(CpuContexto *ctx);
void efectos_refrescar_multiataque(void);

// ---- Combat, last breath and LP ----
int efectos_combate_procesar(void);  // 1 when the action processing may run this frame
void efectos_al_danar(uint32_t tipo, EventoDatos *d, void *);
void efectos_vigilar_aliento(void);
void efectos_vigilar_lp(void);
int efectos_resucitar_combate(int s, uint32_t entrada, int atacante);
int efectos_perdio(int s, uint32_t entrada);
void efectos_combate_reiniciar(void);  // the records a state does not keep

// ---- Searcher ----
constexpr uint32_t EFECTOS_FILAS_BUSCA = 64;
void efectos_busca_al_caer(int s, uint32_t entrada);  // a searcher fell in combat
void efectos_busca_combate_empieza(void);
void efectos_busca_combate_cerrado(void);
void efectos_busca_reiniciar(void);
void efectos_busca_cuadro(void);  // each frame of the online effects
int efectos_subir_al_mazo(int p, int r);
void efectos_invocar_busca(int p, int e, int pedida, int posicion);
int efectos_busca_gris(int n);    // the flash's grey level n frames in
int efectos_invocada_por_busca(int s);
uint64_t efectos_ultima_busca(void);
int efectos_probar_busca(int p, int r);
int efectos_tabla_busca(void);
void efectos_filas_busca(int32_t carta, uint8_t tipo);
uint32_t efectos_filas_busca_conocidas(const uint32_t **filas);
void efectos_busca_iniciar(void);      // BUSCA_TRAZA, BUSCA_PRUEBA
void efectos_tomar_pedido(int p);      // one searcher request of side p is used
void efectos_busca_campana(void);      // the game's own searcher menu (online rival), each frame
int efectos_busca_campana_menu(void);  // 1 while that menu is open
// ---- Choice menus and new spells ----
// Guest-code scanners: the constant of the k-th LUI/ADDIU-or-ORI pair on one register
// (-1 any) in the first n words at dir; and the address the first SB of t1 with base
// at stores to, following constants for up to 96 instructions from dir. 0 = none.
uint32_t efectos_par_lui(uint32_t dir, uint32_t n, uint32_t k, int registro);
uint32_t efectos_rastrear_sb(uint32_t dir);
void efectos_menus_reiniciar(void);
int efectos_retener_dos_personas(void);  // the duel step waits for a choice or the other PC
void efectos_menu_remoto_cuadro(uint16_t pads[2]);
int32_t efectos_menu_remoto_lado(void);
int32_t efectos_menu_remoto_tipo(void);
uint32_t efectos_menu_remoto_opciones(int32_t *tipo, int32_t *cartas, uint8_t *boca_abajo, uint32_t max, int32_t *cursor,
                                      int32_t *atk, int32_t *segundos);
int32_t efectos_eleccion_remota(int32_t *lado);
int efectos_menu_juego_abierto(void);
int efectos_magia_nueva_en_curso(void);
int efectos_elegida_menu_propio(int32_t c);
uint16_t efectos_confirmar_vencido(void);
uint32_t efectos_rutina_toma_control(void);
int efectos_rutina_revivir(int e);
void efectos_forzar_eleccion(int lado, int tipo, int indice);
int32_t efectos_eleccion_forzada(void);
void efectos_probar_eleccion(void);

// One scan of a 2 MB RAM image for the game's searcher rows: their count (0 = no
// table), the table's RAM offset and the rows' offsets.
uint32_t efectos_busca_escanear(const uint8_t *ram, uint32_t *inicio, uint32_t *filas);

// ---- Queries for other features and tests ----
int efectos_ocupado(void);
int32_t efectos_aviso_casilla(int s, uint32_t *cuadros);
int32_t efectos_marca_reciente(int s);
int32_t efectos_bono_reciente(int s, int32_t *cantidad);
uint32_t efectos_invulnerables(void);
uint32_t efectos_cola(const AccionEfecto **cola);
int efectos_pausa(void);  // the pause is on this frame
int efectos_paso_retenido_hace_poco(void);
void efectos_contar_invulnerable(void);

// ---- Lifecycle ----
void efectos_iniciar(void);
void efectos_reiniciar_duelo(void);
void efectos_estado(FlujoEstado *f);
void efectos_cuadro(uint32_t tipo, EventoDatos *d, void *);

// Trace lines (level 2) only while TRAZA_EFECTOS is non-zero.
#define EFX_TRAZA(...)                                    \
    do {                                                  \
        if (efectos_contadores.traza) REG(2, __VA_ARGS__); \
    } while (0)
