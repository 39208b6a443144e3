// The game's duel-state records in guest RAM: the one place that knows their
// addresses, strides, offsets, widths and bits. The game owns the records; the engine
// reads them and makes a few writes, always through the bus accessors, so mirrors and
// extended memory behave exactly as for the game's own code. Side 0 is the local
// player, side 1 the opponent.
#pragma once
#include <cstdint>

#include "nucleo/cpu.h"

// ---- Duel slots (CasillaDuelo): side p owns 15p..15p+14 ----
constexpr uint32_t DUELO_CASILLAS = 0x801A7AD8u;
constexpr uint32_t CASILLA_TAMANO = 28;
constexpr int DUELO_CANTIDAD_CASILLAS = 30;
constexpr int CASILLAS_POR_LADO = 15;
constexpr int CASILLA_MANO = 0, CASILLA_MONSTRUOS = 5, CASILLA_MAGIAS = 10;  // within a side
constexpr int ZONAS_POR_FILA = 5;

enum CampoCasilla : int {
    CASILLA_OBJETO, CASILLA_ENTRADA, CASILLA_CARTA, CASILLA_ATK, CASILLA_DEF,
    CASILLA_BONO, CASILLA_BONO2, CASILLA_BANDERAS, CASILLA_CAMPOS
};

// `banderas` bits the engine knows; the others are the game's own.
enum : uint16_t {
    BANDERA_PRESENTE = 0x8000,
    BANDERA_ATACO = 0x4000,
    BANDERA_SIN_MODELO = 0x2000,
    BANDERA_BOCA_ABAJO = 0x1000,
    BANDERA_DEFENSA = 0x0800,
    BANDERA_BOCA_ARRIBA = 0x0400,
    BANDERA_GUARDIAN2 = 0x0200,
};

// ---- Display object a slot points to ----
constexpr uint32_t OBJETO_COLOR = 0x0C;    // u32 grey level g * 0x010101
constexpr uint32_t OBJETO_CASILLA = 0x6A;  // u8 slot, 30 or more = none
constexpr uint32_t OBJETO_ENTRADA = 0x6B;  // u8 deck entry
constexpr uint32_t OBJETO_X = 0x30, OBJETO_Y = 0x34;  // s16 screen position of the card picture
constexpr uint32_t OBJETO_MINIMO = 0x80000000u, OBJETO_MAXIMO = 0x801FFFFFu;

// ---- Deck entries (EntradaMazo): side p owns 40p..40p+39 ----
constexpr uint32_t DUELO_ENTRADAS = 0x801A7E20u;
constexpr uint32_t ENTRADA_TAMANO = 6;
constexpr int DUELO_CANTIDAD_ENTRADAS = 80;
constexpr int ENTRADAS_POR_LADO = 40;
constexpr uint32_t DUELO_ENTRADAS_FIN = 0x801A7FFFu;  // last byte an `entrada` may name

enum CampoEntrada : int {
    ENTRADA_CARTA, ENTRADA_INDICE, ENTRADA_MARCA, ENTRADA_ORIGEN, ENTRADA_CAMBIADA, ENTRADA_CAMPOS
};

// ---- Player records (JugadorDuelo) ----
constexpr uint32_t DUELO_JUGADORES = 0x800EA000u;
constexpr uint32_t JUGADOR_TAMANO = 32;
constexpr uint32_t JUGADOR_LP = 0x04, JUGADOR_ROBADAS = 0x08, JUGADOR_MANO = 0x0A;
constexpr int MANO_POSICIONES = 5;
constexpr uint8_t MANO_VACIA = 255;
constexpr int32_t LP_MAXIMO = 32000;
constexpr int ROBADAS_MAXIMO = 40;

// ---- Side blocks (LadoDuelo) ----
constexpr uint32_t DUELO_LADOS = 0x800E9F10u;
constexpr uint32_t LADO_TAMANO = 112;
// Hand cursor (0..4); side 0's field cursor column (0..4) and row (0..3) in phase 4
// and in phase 5. Rows 0 and 1 are the opponent's zones, mirrored. The F4 pair is the
// cursor used while crouching, the F5 pair the normal field cursor. LADO_ATACADO: the
// attacked monster's index during the attack-target choice.
enum CampoLado : int {
    LADO_MANO, LADO_COLUMNA_F4, LADO_FILA_F4, LADO_COLUMNA_F5, LADO_FILA_F5, LADO_ATACADO, LADO_CAMPOS
};

// ---- Hand-position table (game's static data): b < 128 slot b, else (b & 127) + 15 ----
constexpr uint32_t DUELO_TABLA_MANO = 0x800907CCu;

// ---- Global words (GlobalesJuego), from the game's gp ----
constexpr uint32_t JUEGO_GP = 0x8009AF08u;
enum GlobalJuego : int {
    GLOBAL_PANTALLA_CAMPO, GLOBAL_GANADOR, GLOBAL_BONO_ATACANTE, GLOBAL_BONO_DEFENSOR,
    GLOBAL_SUBESTADO, GLOBAL_BANDERAS_ATACANTE, GLOBAL_BANDERAS_DEFENSOR, GLOBAL_MAGIA_EN_CURSO,
    GLOBAL_TURNO, GLOBAL_PASO_CAMPO, GLOBAL_MENU_ELECCION, GLOBAL_TRAMPA_EN_ATAQUE, GLOBAL_REGLA,
    GLOBAL_FASE, GLOBAL_FICHA, GLOBAL_MODO, GLOBAL_ORIGEN_DUELO, GLOBAL_RIVAL, GLOBAL_TERRENO,
    GLOBAL_CANTIDAD
};

// One field of a record: its name as the game's records are documented, its offset
// (from the record, or from gp for a global), its width in bytes and its signedness.
struct CampoDuelo {
    const char *nombre;
    uint32_t desplazamiento;
    uint8_t ancho;
    uint8_t con_signo;
};
inline constexpr CampoDuelo DUELO_CAMPOS_CASILLA[CASILLA_CAMPOS] = {
    {"objeto", 0x00, 4, 0}, {"entrada", 0x04, 4, 0}, {"carta", 0x0C, 2, 0}, {"atk", 0x0E, 2, 0},
    {"def", 0x10, 2, 0},    {"bono", 0x12, 2, 1},    {"bono2", 0x14, 2, 1}, {"banderas", 0x16, 2, 0},
};
inline constexpr CampoDuelo DUELO_CAMPOS_ENTRADA[ENTRADA_CAMPOS] = {
    {"carta", 0, 2, 0}, {"indice", 2, 1, 0}, {"marca", 3, 1, 0}, {"origen", 4, 1, 0}, {"cambiada", 5, 1, 0},
};
inline constexpr CampoDuelo DUELO_CAMPOS_LADO[LADO_CAMPOS] = {
    {"cursorMano", 0x0E, 1, 0}, {"columnaF4", 0x2B, 1, 0}, {"filaF4", 0x2C, 1, 0},
    {"columnaF5", 0x47, 1, 0},  {"filaF5", 0x48, 1, 0},     {"atacado", 0x63, 1, 0},
};
inline constexpr CampoDuelo DUELO_GLOBALES[GLOBAL_CANTIDAD] = {
    {"pantalla_campo", 0x25A, 2, 0},   {"ganador", 0x25D, 1, 0},        {"bono_atacante", 0x268, 2, 1},
    {"bono_defensor", 0x26A, 2, 1},    {"subestado", 0x26C, 1, 0},      {"banderas_atacante", 0x270, 2, 0},
    {"banderas_defensor", 0x272, 2, 0}, {"magia_en_curso", 0x2CA, 2, 0}, {"turno", 0x2CD, 1, 0},
    {"paso_campo", 0x304, 2, 0},       {"menu_eleccion", 0x318, 2, 0},  {"trampa_en_ataque", 0x322, 2, 0},
    {"regla", 0x328, 1, 0},            {"fase", 0x332, 2, 0},           {"ficha", 0x34C, 1, 0},
    {"modo", 0x364, 1, 0},             {"origen_duelo", 0x458, 1, 0},   {"rival", 0x459, 1, 0},
    {"terreno", 0x45C, 1, 0},
};
// Each global's address as the game's messages give it, checked against gp + offset.
inline constexpr uint32_t DUELO_GLOBALES_DIRECCION[GLOBAL_CANTIDAD] = {
    0x8009B162u, 0x8009B165u, 0x8009B170u, 0x8009B172u, 0x8009B174u, 0x8009B178u, 0x8009B17Au,
    0x8009B1D2u, 0x8009B1D5u, 0x8009B20Cu, 0x8009B220u, 0x8009B22Au, 0x8009B230u, 0x8009B23Au,
    0x8009B254u, 0x8009B26Cu, 0x8009B360u, 0x8009B361u, 0x8009B364u,
};
constexpr uint32_t duelo_dir_global(GlobalJuego g) { return JUEGO_GP + DUELO_GLOBALES[g].desplazamiento; }

// FaseDuelo: low byte of `fase`; bit 15 = waiting for the player's input.
enum FaseDuelo : int {
    FASE_ROBAR = 2, FASE_MANO = 4, FASE_CAMPO = 5, FASE_FUSION = 7, FASE_FUSION_B = 8,
    FASE_ACCION = 9, FASE_BANDERA = 12, FASE_RESULTADOS = 13,
};
constexpr uint32_t FASE_ESPERA = 0x8000;
// ModoJuego: `modo` & 63.
enum ModoJuego : int { MODO_CAMPANA = 2, MODO_DUELO = 3, MODO_MAZO = 7, MODO_TIENDA = 10, MODO_FIN = 12 };
constexpr int ORIGEN_DUELO_LIBRE = 255, ORIGEN_DUELO_PROPIO = 254;

// ---- Save data (PartidaJuego) ----
constexpr uint32_t JUEGO_PARTIDA = 0x801D0200u;
constexpr uint32_t PARTIDA_TAMANO = 0x680;
constexpr uint32_t PARTIDA_MAZO = 0x000;       // u16[40]
constexpr uint32_t PARTIDA_POSEIDAS = 0x04F;   // + card: u8 copies held
constexpr uint32_t PARTIDA_IDENTIDAD = 0x40C;  // u8[12]
constexpr uint32_t PARTIDA_HISTORIA = 0x418;   // flag bits
constexpr uint32_t PARTIDA_ESTRELLAS = 0x5E0;  // u32
constexpr int PARTIDA_CARTAS_MAZO = 40;
constexpr int IDENTIDAD_BYTES = 12;

// ---- The two decks a duel is built from, and the game's own deck limits ----
inline constexpr uint32_t DUELO_MAZOS[2] = {0x80177FE8u, 0x80178038u};  // u16[40] per player
constexpr uint32_t JUEGO_SEMILLA = 0x800FE6F8u;          // u32 the shuffle's random seed
constexpr uint32_t MAQUINA_PESOS = 0x801781D8u;          // u16 weight of card k + 1 at index k
constexpr int MAQUINA_PESOS_CARTAS = 720;
constexpr uint32_t JUEGO_LIMITADAS = 0x801DA800u;        // u16[150]: 31452 + card; 0..49 one copy, 50..149 two
constexpr int JUEGO_LIMITADAS_CANTIDAD = 150;
constexpr uint32_t JUEGO_VERSION = 0x80031C1Cu;          // a code word that tells the game's versions apart
constexpr uint32_t VERSION_CON_LIMITADAS = 0x08073C92u;  // the version whose list is known
constexpr uint32_t JUEGO_LIMITE_DEFECTO = 0x801CF3D0u;   // u8 copies of any card, 1..3

// ---- Per-card tables (memx_direccion_tabla gives the address in force) ----
constexpr int CARTAS_JUEGO = 722;
enum TablaCarta : int { TABLA_ESTADISTICAS = 0, TABLA_ORDEN = 1, TABLA_NIVEL_ATRIBUTO = 2 };
constexpr int TIPO_RITUAL = 22;
struct EstadisticaCarta {
    int32_t atk, def;
    uint32_t guardian1, guardian2, tipo;
};
EstadisticaCarta duelo_decodificar_estadistica(uint32_t palabra);
uint32_t duelo_codificar_estadistica(const EstadisticaCarta &e);  // ATK/DEF taken /10

// ---- MarcoCarta: u8 frame kind 1..6 per card 1..722 ----
constexpr uint32_t JUEGO_MARCOS = 0x801D9A00u;
constexpr int MARCO_MAXIMO = 6;

// ---- Card picture blocks: one per deck entry, ending where the slots begin ----
constexpr uint32_t DUELO_IMAGENES = 0x8018C2D8u;
constexpr uint32_t IMAGEN_TAMANO = 1408;
constexpr int DUELO_CANTIDAD_IMAGENES = 80;

// ---- Routines of the game ----
constexpr uint32_t JUEGO_RUTINA_PASO = 0x80024200u;  // the duel step, once per frame of a duel
constexpr uint32_t JUEGO_RUTINA_LLENAR_MANO = 0x800249E0u;  // (hand slot, deck entry): deal into the hand

// ---- Pointers ----
constexpr uint32_t JUEGO_MENU_ACTUAL = 0x800E9DB0u;       // u32 current menu handler
constexpr uint32_t DUELO_OBJETO_ATACANTE = 0x800E9EF0u;   // u32 display object, phase 9
constexpr uint32_t DUELO_OBJETO_ATACADO = 0x800E9EF4u;    // u32, 0 = direct attack

// ---- The game's save on the memory card ----
constexpr uint32_t JUEGO_NOMBRE_PARTIDA = 0x80010384u;  // char[20], NUL-terminated
constexpr int NOMBRE_PARTIDA_LARGO = 20;
constexpr uint32_t TIENDA_MARCA = 0x80168174u;            // "TND2" while the shop overlay is loaded
constexpr uint32_t TIENDA_MARCA_VALOR = 0x32444E54u;
constexpr uint32_t JUEGO_IMAGEN_PARTIDA = 0x801D3000u;   // the save image the game's routines build
constexpr uint32_t IMAGEN_PARTIDA_DATOS = 0x200;         // where the copy of PartidaJuego starts
constexpr int IMAGEN_PARTIDA_MARCOS = 26;                 // of 128 bytes
constexpr uint32_t IMAGEN_PARTIDA_SELLO = 0x604;          // u32 the game keeps after a save...
constexpr uint32_t JUEGO_SELLO_PARTIDA = 0x8009B3B8u;     // ...here
constexpr uint32_t JUEGO_RUTINA_COPIAR = 0x800356A0u;     // (destination, source, length)
constexpr uint32_t JUEGO_RUTINA_CABECERA = 0x8003D03Cu;   // the image's header from its data

// ---- Duel results: the rating record and the prize cards ----
constexpr uint32_t JUEGO_CALIFICACION = 0x8009B1E8u;  // u32 pointer to the rating record, 0 = none
constexpr uint32_t CALIFICACION_PUNTAJE = 44;         // u32 score word; 5 rates S-TEC
constexpr uint32_t CALIFICACION_RANGO = 56;           // u8 rank index, "DCBAS"[index % 5]
constexpr uint32_t CALIFICACION_TEC = 57;             // u8 non-zero: TEC, 0: POW
constexpr uint32_t CALIFICACION_ESTRELLAS = 58;       // u8 stars the game gives
constexpr uint32_t JUEGO_PREMIO = 0x8009B338u;        // u16 the one prize card
constexpr uint32_t JUEGO_ESTRELLA_ELEGIDA = 0x8009B34Du;  // u8 the guardian star chosen (0, 1)
constexpr uint32_t JUEGO_PREMIOS = 0x801A7C22u;       // u16 list when a disc gives several
constexpr uint32_t JUEGO_CODIGO_DISCO = 0x80021834u;  // u32 code word of the disc
constexpr uint32_t CODIGO_VARIAS_CARTAS = 0x0806AE95u;
constexpr uint32_t JUEGO_CARTAS_POR_DUELO = 0x801AB9ECu;  // u32 0x2417nnnn on such a disc

// ---- Addresses of one record ----
constexpr uint32_t duelo_dir_casilla(int s) { return DUELO_CASILLAS + CASILLA_TAMANO * (uint32_t)s; }
constexpr uint32_t duelo_dir_entrada(int e) { return DUELO_ENTRADAS + ENTRADA_TAMANO * (uint32_t)e; }
constexpr uint32_t duelo_dir_jugador(int p) { return DUELO_JUGADORES + JUGADOR_TAMANO * (uint32_t)p; }
constexpr uint32_t duelo_dir_lado(int p) { return DUELO_LADOS + LADO_TAMANO * (uint32_t)p; }
constexpr int duelo_lado_casilla(int s) { return s >= CASILLAS_POR_LADO; }

// ---- Generic field access (width and signedness from the descriptor) ----
int32_t duelo_leer_campo(CpuContexto *ctx, uint32_t base, const CampoDuelo &c);
void duelo_escribir_campo(CpuContexto *ctx, uint32_t base, const CampoDuelo &c, uint32_t v);

// ---- Slots ----
int32_t duelo_casilla(CpuContexto *ctx, int s, CampoCasilla c);
void duelo_fijar_casilla(CpuContexto *ctx, int s, CampoCasilla c, uint32_t v);
bool duelo_casilla_ocupada(CpuContexto *ctx, int s);
bool duelo_zona_libre(CpuContexto *ctx, int s);
int duelo_primera_zona_libre(CpuContexto *ctx, int lado);     // slot, or -1
int duelo_indice_entrada_de(uint32_t entrada);                // -1 when it names no entry
int duelo_indice_entrada(CpuContexto *ctx, int s);
uint32_t duelo_clave_copia_de(uint32_t carta, uint32_t entrada);
uint32_t duelo_clave_copia(CpuContexto *ctx, int s);
int32_t duelo_atk_efectivo(CpuContexto *ctx, int s);
int32_t duelo_def_efectivo(CpuContexto *ctx, int s);

// ---- Display objects ----
bool duelo_objeto_valido(uint32_t objeto);
int duelo_casilla_objeto(CpuContexto *ctx, uint32_t objeto);  // -1 none or invalid

// ---- Deck entries ----
int32_t duelo_entrada(CpuContexto *ctx, int e, CampoEntrada c);
void duelo_fijar_entrada(CpuContexto *ctx, int e, CampoEntrada c, uint32_t v);

// ---- Hand-position table ----
int duelo_casilla_de_codigo_mano(uint8_t b);
int duelo_casilla_mano(CpuContexto *ctx, int lado, int i);

// ---- Players ----
int32_t duelo_lp(CpuContexto *ctx, int lado);
void duelo_fijar_lp(CpuContexto *ctx, int lado, int32_t lp);  // the one LP writer: 0..32000
int duelo_robadas(CpuContexto *ctx, int lado);
void duelo_fijar_robadas(CpuContexto *ctx, int lado, int n);
bool duelo_lado_preparado(CpuContexto *ctx, int lado);        // robadas <= 40
int duelo_mano(CpuContexto *ctx, int lado, int i);
void duelo_fijar_mano(CpuContexto *ctx, int lado, int i, int entrada);

// ---- Side blocks ----
int duelo_lado(CpuContexto *ctx, int lado, CampoLado c);
void duelo_fijar_lado(CpuContexto *ctx, int lado, CampoLado c, uint32_t v);
// Side 0's field cursor for the phase in force; false outside phases 4 and 5.
bool duelo_cursor_campo(CpuContexto *ctx, int *columna, int *fila);

// ---- Globals ----
int32_t duelo_global(CpuContexto *ctx, GlobalJuego g);
void duelo_fijar_global(CpuContexto *ctx, GlobalJuego g, uint32_t v);
int duelo_buscar_global(const char *nombre);  // index, or -1
int duelo_fase(CpuContexto *ctx);             // low byte
uint32_t duelo_fase_completa(CpuContexto *ctx);
int duelo_modo(CpuContexto *ctx);             // & 63
int duelo_turno(CpuContexto *ctx);            // bit 0

// ---- Save data ----
uint32_t duelo_partida_mazo(CpuContexto *ctx, int i);
void duelo_fijar_partida_mazo(CpuContexto *ctx, int i, uint32_t carta);
uint32_t duelo_poseidas(CpuContexto *ctx, int carta);
void duelo_fijar_poseidas(CpuContexto *ctx, int carta, uint32_t n);
uint32_t duelo_identidad(CpuContexto *ctx, int i);
void duelo_fijar_identidad(CpuContexto *ctx, int i, uint32_t v);
bool duelo_historia(CpuContexto *ctx, int n);
void duelo_fijar_historia(CpuContexto *ctx, int n, bool v);
uint32_t duelo_estrellas(CpuContexto *ctx);
void duelo_fijar_estrellas(CpuContexto *ctx, uint32_t v);

// ---- Per-card tables ----
uint32_t duelo_estadistica(CpuContexto *ctx, int carta);
void duelo_fijar_estadistica(CpuContexto *ctx, int carta, uint32_t palabra);
uint32_t duelo_nivel_atributo(CpuContexto *ctx, int carta);
void duelo_fijar_nivel_atributo(CpuContexto *ctx, int carta, uint32_t v);
uint32_t duelo_marco(CpuContexto *ctx, int carta);
void duelo_fijar_marco(CpuContexto *ctx, int carta, uint32_t v);
bool duelo_marcos_cargados(CpuContexto *ctx);

// Picture block of deck entry i; 0 for an index of 80 or more, which would land on the
// slots, the entries and the save data.
uint32_t duelo_dir_imagen(uint32_t i);

// ---- Attack pointers ----
uint32_t duelo_objeto_atacante(CpuContexto *ctx);
uint32_t duelo_objeto_atacado(CpuContexto *ctx);
void duelo_fijar_ataque(CpuContexto *ctx, uint32_t atacante, uint32_t atacado);

// ---- Facts of the layout ----
static_assert(DUELO_IMAGENES + IMAGEN_TAMANO * DUELO_CANTIDAD_IMAGENES == DUELO_CASILLAS,
              "the picture blocks end where the slots begin");
static_assert(DUELO_CASILLAS + CASILLA_TAMANO * DUELO_CANTIDAD_CASILLAS == DUELO_ENTRADAS,
              "the slots end where the entries begin");
static_assert(DUELO_ENTRADAS + ENTRADA_TAMANO * DUELO_CANTIDAD_ENTRADAS <= DUELO_ENTRADAS_FIN + 1,
              "the 80 entries fit the range an `entrada` may name");
static_assert(JUGADOR_MANO + MANO_POSICIONES <= JUGADOR_TAMANO, "the hand fits a player record");
static_assert(PARTIDA_ESTRELLAS + 4 <= PARTIDA_TAMANO, "the stars fit the save data");
static_assert(PARTIDA_POSEIDAS + CARTAS_JUEGO < PARTIDA_IDENTIDAD, "the owned bytes end before the identity");

constexpr bool duelo_campos_caben(const CampoDuelo *c, int n, uint32_t tamano) {
    for (int i = 0; i < n; i++)
        if (c[i].desplazamiento + c[i].ancho > tamano || c[i].desplazamiento % c[i].ancho) return false;
    return true;
}
constexpr bool duelo_globales_en_gp() {
    for (int g = 0; g < GLOBAL_CANTIDAD; g++)
        if (JUEGO_GP + DUELO_GLOBALES[g].desplazamiento != DUELO_GLOBALES_DIRECCION[g]) return false;
    return true;
}
static_assert(CASILLA_TAMANO == 28 && duelo_campos_caben(DUELO_CAMPOS_CASILLA, CASILLA_CAMPOS, 28), "28-byte slots");
static_assert(ENTRADA_TAMANO == 6 && duelo_campos_caben(DUELO_CAMPOS_ENTRADA, ENTRADA_CAMPOS, 6), "6-byte entries");
static_assert(JUGADOR_TAMANO == 32, "32-byte player records");
static_assert(LADO_TAMANO == 112 && duelo_campos_caben(DUELO_CAMPOS_LADO, LADO_CAMPOS, 112), "112-byte side blocks");
static_assert(duelo_globales_en_gp(), "gp + offset is each global's address");
