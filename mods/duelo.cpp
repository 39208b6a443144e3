/*
 * Turns a slot, side, entry or card number into a guest address and moves one value between that
 * address and the caller. Slots, deck entries, side blocks and globals go through one pair of
 * field routines driven by the descriptor tables, while player records, save data and card tables
 * compute their address directly. Nothing is cached, so each call sees guest RAM as it is at that
 * moment, and two calls in a row may see different states if the game runs between them. Slot,
 * side and entry indices go into the address unchecked, so the caller must keep them in range.
 */
#include "mods/duelo.h"

#include <cstring>

#include "nucleo/bus.h"
#include "nucleo/memx.h"

// The cast to int8_t or int16_t is what extends the sign: a `bono` stored as 0xFFF6 comes back as
// -10, while the same bits in the unsigned `atk` give 65526. Any width other than 1 or 2 is read
// as a full word.
int32_t duelo_leer_campo(CpuContexto *ctx, uint32_t base, const CampoDuelo &c) {
    uint32_t d = base + c.desplazamiento;
    switch (c.ancho) {
    case 1: return c.con_signo ? (int8_t)bus_leer8(ctx, d) : (int32_t)bus_leer8(ctx, d);
    case 2: return c.con_signo ? (int16_t)bus_leer16(ctx, d) : (int32_t)bus_leer16(ctx, d);
    default: return (int32_t)bus_leer32(ctx, d);
    }
}

// Signedness plays no part in a write: the value is cut to the field's width, so -10 passed as a
// uint32_t lands in a halfword as 0xFFF6 and reads back as -10 from a signed field.
void duelo_escribir_campo(CpuContexto *ctx, uint32_t base, const CampoDuelo &c, uint32_t v) {
    uint32_t d = base + c.desplazamiento;
    switch (c.ancho) {
    case 1: bus_escribir8(ctx, d, v & 0xFF); break;
    case 2: bus_escribir16(ctx, d, v & 0xFFFF); break;
    default: bus_escribir32(ctx, d, v); break;
    }
}

// From bit 0 up: ATK/10 in 9 bits, DEF/10 in 9, guardian2 in 4, guardian1 in 4, type in 5. The
// second guardian sits below the first. 0x1F52C has 300 in the low nine bits and 250 in the next
// nine, hence ATK 3000 and DEF 2500. Bit 31 is dropped.
EstadisticaCarta duelo_decodificar_estadistica(uint32_t w) {
    return {(int32_t)(w & 0x1FF) * 10, (int32_t)((w >> 9) & 0x1FF) * 10, (w >> 22) & 15, (w >> 18) & 15,
            (w >> 26) & 31};
}

// Inverse of the decoder for multiples of 10 up to 5110. The division drops the units, so 1255
// comes back as 1250, and the 9-bit mask wraps larger values: 5120 becomes 0. Bit 31 comes out
// clear, whatever the original word held.
uint32_t duelo_codificar_estadistica(const EstadisticaCarta &e) {
    return ((uint32_t)(e.atk / 10) & 0x1FF) | ((uint32_t)(e.def / 10) & 0x1FF) << 9 | (e.guardian2 & 15) << 18 |
           (e.guardian1 & 15) << 22 | (e.tipo & 31) << 26;
}

// ---- Slots ----
int32_t duelo_casilla(CpuContexto *ctx, int s, CampoCasilla c) {
    return duelo_leer_campo(ctx, duelo_dir_casilla(s), DUELO_CAMPOS_CASILLA[c]);
}

void duelo_fijar_casilla(CpuContexto *ctx, int s, CampoCasilla c, uint32_t v) {
    duelo_escribir_campo(ctx, duelo_dir_casilla(s), DUELO_CAMPOS_CASILLA[c], v);
}

// Stricter than the opposite of duelo_zona_libre: the present bit, an object and a card number
// must all be there. A slot with only some of them, such as an object without the present bit, is
// neither occupied nor free.
bool duelo_casilla_ocupada(CpuContexto *ctx, int s) {
    return (duelo_casilla(ctx, s, CASILLA_BANDERAS) & BANDERA_PRESENTE) && duelo_casilla(ctx, s, CASILLA_OBJETO) &&
           duelo_casilla(ctx, s, CASILLA_CARTA);
}

bool duelo_zona_libre(CpuContexto *ctx, int s) {
    return !(duelo_casilla(ctx, s, CASILLA_BANDERAS) & BANDERA_PRESENTE) && !duelo_casilla(ctx, s, CASILLA_OBJETO);
}

// Scans the monster row from its lowest slot, 5..9 for side 0 and 20..24 for side 1.
int duelo_primera_zona_libre(CpuContexto *ctx, int lado) {
    for (int z = 0; z < ZONAS_POR_FILA; z++) {
        int s = CASILLAS_POR_LADO * lado + CASILLA_MONSTRUOS + z;
        if (duelo_zona_libre(ctx, s)) return s;
    }
    return -1;
}

// The range test comes first so that the unsigned subtraction can't wrap. The remainder test then
// refuses addresses inside a record: 0x801A7E2C is 12 bytes in and gives entry 2, but 0x801A7E2D
// gives -1.
int duelo_indice_entrada_de(uint32_t entrada) {
    if (entrada < DUELO_ENTRADAS || entrada > DUELO_ENTRADAS_FIN) return -1;
    uint32_t d = entrada - DUELO_ENTRADAS;
    if (d >= ENTRADA_TAMANO * DUELO_CANTIDAD_ENTRADAS || d % ENTRADA_TAMANO) return -1;
    return (int)(d / ENTRADA_TAMANO);
}

int duelo_indice_entrada(CpuContexto *ctx, int s) {
    return duelo_indice_entrada_de((uint32_t)duelo_casilla(ctx, s, CASILLA_ENTRADA));
}

// The card's low 12 bits go above the entry address's low 20, so two copies of one card differ by
// their entry. Card 5 at entry 0x801A7E2C gives 0x005A7E2C.
uint32_t duelo_clave_copia_de(uint32_t carta, uint32_t entrada) { return (carta & 0xFFF) << 20 | (entrada & 0xFFFFF); }

uint32_t duelo_clave_copia(CpuContexto *ctx, int s) {
    return duelo_clave_copia_de((uint32_t)duelo_casilla(ctx, s, CASILLA_CARTA),
                                (uint32_t)duelo_casilla(ctx, s, CASILLA_ENTRADA));
}

// Both bonuses are signed and the sum is not clamped, so the result can be negative.
int32_t duelo_atk_efectivo(CpuContexto *ctx, int s) {
    return duelo_casilla(ctx, s, CASILLA_ATK) + duelo_casilla(ctx, s, CASILLA_BONO) + duelo_casilla(ctx, s, CASILLA_BONO2);
}

int32_t duelo_def_efectivo(CpuContexto *ctx, int s) {
    return duelo_casilla(ctx, s, CASILLA_DEF) + duelo_casilla(ctx, s, CASILLA_BONO) + duelo_casilla(ctx, s, CASILLA_BONO2);
}

// ---- Display objects ----
bool duelo_objeto_valido(uint32_t objeto) { return objeto >= OBJETO_MINIMO && objeto <= OBJETO_MAXIMO; }

// The pointer is checked before it is followed, so a null or out-of-range object gives -1 without
// a bus read.
int duelo_casilla_objeto(CpuContexto *ctx, uint32_t objeto) {
    if (!duelo_objeto_valido(objeto)) return -1;
    uint32_t s = bus_leer8(ctx, objeto + OBJETO_CASILLA);
    return s < (uint32_t)DUELO_CANTIDAD_CASILLAS ? (int)s : -1;
}

// ---- Deck entries ----
int32_t duelo_entrada(CpuContexto *ctx, int e, CampoEntrada c) {
    return duelo_leer_campo(ctx, duelo_dir_entrada(e), DUELO_CAMPOS_ENTRADA[c]);
}

void duelo_fijar_entrada(CpuContexto *ctx, int e, CampoEntrada c, uint32_t v) {
    duelo_escribir_campo(ctx, duelo_dir_entrada(e), DUELO_CAMPOS_ENTRADA[c], v);
}

// ---- Hand-position table ----
int duelo_casilla_de_codigo_mano(uint8_t b) { return b < 128 ? b : (b & 127) + CASILLAS_POR_LADO; }

// The table holds five codes per side. A code of 0x83, for example, has its top bit set and means
// 3 + 15, slot 18.
int duelo_casilla_mano(CpuContexto *ctx, int lado, int i) {
    return duelo_casilla_de_codigo_mano((uint8_t)bus_leer8(ctx, DUELO_TABLA_MANO + MANO_POSICIONES * lado + i));
}

// ---- Players ----
int32_t duelo_lp(CpuContexto *ctx, int lado) { return (int32_t)bus_leer16(ctx, duelo_dir_jugador(lado) + JUGADOR_LP); }

// Clamping has to precede the 16-bit store: without it, -100 would be kept as 65436 and read back
// as a huge total.
void duelo_fijar_lp(CpuContexto *ctx, int lado, int32_t lp) {
    if (lp < 0) lp = 0;
    if (lp > LP_MAXIMO) lp = LP_MAXIMO;
    bus_escribir16(ctx, duelo_dir_jugador(lado) + JUGADOR_LP, (uint32_t)lp);
}

int duelo_robadas(CpuContexto *ctx, int lado) { return (int)bus_leer8(ctx, duelo_dir_jugador(lado) + JUGADOR_ROBADAS); }

void duelo_fijar_robadas(CpuContexto *ctx, int lado, int n) {
    bus_escribir8(ctx, duelo_dir_jugador(lado) + JUGADOR_ROBADAS, (uint32_t)n & 0xFF);
}

// The count is an unsigned byte, so a value such as 255 fails this test instead of passing as -1.
bool duelo_lado_preparado(CpuContexto *ctx, int lado) { return duelo_robadas(ctx, lado) <= ROBADAS_MAXIMO; }

int duelo_mano(CpuContexto *ctx, int lado, int i) {
    return (int)bus_leer8(ctx, duelo_dir_jugador(lado) + JUGADOR_MANO + (uint32_t)i);
}

// Only the low byte is kept, so an `entrada` of -1 stores 255, the same value as MANO_VACIA.
void duelo_fijar_mano(CpuContexto *ctx, int lado, int i, int entrada) {
    bus_escribir8(ctx, duelo_dir_jugador(lado) + JUGADOR_MANO + (uint32_t)i, (uint32_t)entrada & 0xFF);
}

// ---- Side blocks ----
int duelo_lado(CpuContexto *ctx, int lado, CampoLado c) {
    return duelo_leer_campo(ctx, duelo_dir_lado(lado), DUELO_CAMPOS_LADO[c]);
}

void duelo_fijar_lado(CpuContexto *ctx, int lado, CampoLado c, uint32_t v) {
    duelo_escribir_campo(ctx, duelo_dir_lado(lado), DUELO_CAMPOS_LADO[c], v);
}

// The phase is read once so that column and row come from the same cursor pair. On false, neither
// output is written.
bool duelo_cursor_campo(CpuContexto *ctx, int *columna, int *fila) {
    int f = duelo_fase(ctx);
    if (f != FASE_MANO && f != FASE_CAMPO) return false;
    *columna = duelo_lado(ctx, 0, f == FASE_MANO ? LADO_COLUMNA_F4 : LADO_COLUMNA_F5);
    *fila = duelo_lado(ctx, 0, f == FASE_MANO ? LADO_FILA_F4 : LADO_FILA_F5);
    return true;
}

// ---- Globals ----
int32_t duelo_global(CpuContexto *ctx, GlobalJuego g) { return duelo_leer_campo(ctx, JUEGO_GP, DUELO_GLOBALES[g]); }

void duelo_fijar_global(CpuContexto *ctx, GlobalJuego g, uint32_t v) {
    duelo_escribir_campo(ctx, JUEGO_GP, DUELO_GLOBALES[g], v);
}

// Exact, case-sensitive match against the descriptor names; the index returned can be used as a
// GlobalJuego.
int duelo_buscar_global(const char *nombre) {
    for (int g = 0; g < GLOBAL_CANTIDAD; g++)
        if (!strcmp(DUELO_GLOBALES[g].nombre, nombre)) return g;
    return -1;
}

// Masking removes the waiting bit, so 0x8005 and 0x0005 both give phase 5. Use duelo_fase_completa
// when that bit matters.
int duelo_fase(CpuContexto *ctx) { return duelo_global(ctx, GLOBAL_FASE) & 0xFF; }
uint32_t duelo_fase_completa(CpuContexto *ctx) { return (uint32_t)duelo_global(ctx, GLOBAL_FASE); }
int duelo_modo(CpuContexto *ctx) { return duelo_global(ctx, GLOBAL_MODO) & 63; }
int duelo_turno(CpuContexto *ctx) { return duelo_global(ctx, GLOBAL_TURNO) & 1; }

// ---- Save data ----
uint32_t duelo_partida_mazo(CpuContexto *ctx, int i) { return bus_leer16(ctx, JUEGO_PARTIDA + PARTIDA_MAZO + 2 * (uint32_t)i); }
void duelo_fijar_partida_mazo(CpuContexto *ctx, int i, uint32_t carta) {
    bus_escribir16(ctx, JUEGO_PARTIDA + PARTIDA_MAZO + 2 * (uint32_t)i, carta & 0xFFFF);
}
// Indexed by the card number itself: card 1 is at 0x050, right after the 80 deck bytes. Card 0
// would fall on the last byte of the deck list, so numbers must start at 1.
uint32_t duelo_poseidas(CpuContexto *ctx, int carta) { return bus_leer8(ctx, JUEGO_PARTIDA + PARTIDA_POSEIDAS + (uint32_t)carta); }
void duelo_fijar_poseidas(CpuContexto *ctx, int carta, uint32_t n) {
    bus_escribir8(ctx, JUEGO_PARTIDA + PARTIDA_POSEIDAS + (uint32_t)carta, n & 0xFF);
}
uint32_t duelo_identidad(CpuContexto *ctx, int i) { return bus_leer8(ctx, JUEGO_PARTIDA + PARTIDA_IDENTIDAD + (uint32_t)i); }
void duelo_fijar_identidad(CpuContexto *ctx, int i, uint32_t v) {
    bus_escribir8(ctx, JUEGO_PARTIDA + PARTIDA_IDENTIDAD + (uint32_t)i, v & 0xFF);
}

// Flags are numbered from the top bit of each byte down: flag 10 is in byte 1 under mask 0x20.
bool duelo_historia(CpuContexto *ctx, int n) {
    return bus_leer8(ctx, JUEGO_PARTIDA + PARTIDA_HISTORIA + ((uint32_t)n >> 3)) & (0x80u >> (n & 7));
}

// Reads the byte first so that the seven neighbouring flags survive the write.
void duelo_fijar_historia(CpuContexto *ctx, int n, bool v) {
    uint32_t d = JUEGO_PARTIDA + PARTIDA_HISTORIA + ((uint32_t)n >> 3), b = bus_leer8(ctx, d), m = 0x80u >> (n & 7);
    bus_escribir8(ctx, d, v ? b | m : b & ~m);
}

uint32_t duelo_estrellas(CpuContexto *ctx) { return bus_leer32(ctx, JUEGO_PARTIDA + PARTIDA_ESTRELLAS); }
void duelo_fijar_estrellas(CpuContexto *ctx, uint32_t v) { bus_escribir32(ctx, JUEGO_PARTIDA + PARTIDA_ESTRELLAS, v); }

// ---- Per-card tables: where memx_direccion_tabla says, moved or not ----
uint32_t duelo_estadistica(CpuContexto *ctx, int carta) {
    return bus_leer32(ctx, memx_direccion_tabla(TABLA_ESTADISTICAS, (uint32_t)carta));
}
void duelo_fijar_estadistica(CpuContexto *ctx, int carta, uint32_t palabra) {
    bus_escribir32(ctx, memx_direccion_tabla(TABLA_ESTADISTICAS, (uint32_t)carta), palabra);
}
uint32_t duelo_nivel_atributo(CpuContexto *ctx, int carta) {
    return bus_leer8(ctx, memx_direccion_tabla(TABLA_NIVEL_ATRIBUTO, (uint32_t)carta));
}
void duelo_fijar_nivel_atributo(CpuContexto *ctx, int carta, uint32_t v) {
    bus_escribir8(ctx, memx_direccion_tabla(TABLA_NIVEL_ATRIBUTO, (uint32_t)carta), v & 0xFF);
}

// The table starts at card 1, hence the - 1, unlike the owned-copies bytes, which are indexed by
// the card number directly.
uint32_t duelo_marco(CpuContexto *ctx, int carta) { return bus_leer8(ctx, JUEGO_MARCOS + (uint32_t)carta - 1); }
void duelo_fijar_marco(CpuContexto *ctx, int carta, uint32_t v) {
    bus_escribir8(ctx, JUEGO_MARCOS + (uint32_t)carta - 1, v & 0xFF);
}

// Reads up to 722 bytes over the bus and stops at the first one above 6.
bool duelo_marcos_cargados(CpuContexto *ctx) {
    for (int c = 1; c <= CARTAS_JUEGO; c++)
        if (duelo_marco(ctx, c) > MARCO_MAXIMO) return false;
    return true;
}

// A negative index converted to uint32_t is huge and also gives 0, so callers must test for 0
// before using the address.
uint32_t duelo_dir_imagen(uint32_t i) {
    return i < (uint32_t)DUELO_CANTIDAD_IMAGENES ? DUELO_IMAGENES + IMAGEN_TAMANO * i : 0;
}

// ---- Attack pointers ----
uint32_t duelo_objeto_atacante(CpuContexto *ctx) { return bus_leer32(ctx, DUELO_OBJETO_ATACANTE); }
uint32_t duelo_objeto_atacado(CpuContexto *ctx) { return bus_leer32(ctx, DUELO_OBJETO_ATACADO); }
// Takes display object addresses, not slot numbers; `atacado` is 0 for a direct attack.
void duelo_fijar_ataque(CpuContexto *ctx, uint32_t atacante, uint32_t atacado) {
    bus_escribir32(ctx, DUELO_OBJETO_ATACANTE, atacante);
    bus_escribir32(ctx, DUELO_OBJETO_ATACADO, atacado);
}
