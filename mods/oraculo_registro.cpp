// The Oracle's answers in a duel: which owned effects the card in a slot carries
// (through the saved-deck copy the card-effect engine identifies), the entries the
// engine decodes, the slot attachments of the bench and the tests, direct grants,
// colours, hidden slots, the slot under the game's cursor and the announcement queue.
#include <cstdio>
#include <cstring>

#include "campo/campo.h"
#include "gpu/gpu.h"
#include "mods/dioses.h"
#include "mods/duelo.h"
#include "mods/efectos.h"
#include "mods/mods.h"
#include "mods/oraculo.h"
#include "mods/pantalla.h"
#include "nucleo/bus.h"
#include "nucleo/memx.h"
#include "red/red.h"

// Answers per-slot questions by turning a duel slot into a deck entry, that into a card and copy
// number, and those into indices of the owned table, which the effect list, the colours and the
// cursor query share. Effects attached directly to a slot take the place of that lookup in the
// effect list. Hidden slots are filtered before colours or a cursor slot are given out.
// Announcements wait in a first-in, first-out array, while the frame count of the one on screen is
// set by the caller.
static const EfectoOraculo *adjuntas[DUELO_CANTIDAD_CASILLAS][ORACULO_RANURAS];
static int32_t adjuntas_cantidad[DUELO_CANTIDAD_CASILLAS];
static AnuncioOraculo anuncios[ORACULO_ANUNCIOS_MAX];
static uint32_t anuncios_cantidad;
static uint32_t anuncio_cuadro;  // frames of the announcement on screen; 0 none

int oraculo_activo(void) { return oraculo_catalogo.listo != 0; }

static bool boca_abajo(CpuContexto *ctx, int32_t s) {
    return (duelo_casilla(ctx, s, CASILLA_BANDERAS) & BANDERA_BOCA_ABAJO) != 0;
}

// ---- The copy behind a slot ----

uint32_t oraculo_efectos_copia(int32_t s, uint32_t indices[3]) {
    CpuContexto *ctx = mods_contexto;
    if (!ctx || !oraculo_catalogo.listo || !oraculo_duelo() || s < 0 || s >= DUELO_CANTIDAD_CASILLAS ||
        !oraculo_cantidad_propios)
        return 0;
    int e = -1;
    // Only result 1 with a valid entry identifies a copy; oraculo_casilla_sin_copia looks for
    // result 2 from the same call.
    if (efectos_copia_casilla(s, &e) != 1 || e < 0 || e >= DUELO_CANTIDAD_ENTRADAS) return 0;
    int32_t carta = duelo_casilla(ctx, s, CASILLA_CARTA);
    uint32_t n;
    if (!oraculo_en_linea()) {
        // Offline the entry must lie in the saved deck and still hold the card now in the slot, or
        // the effects would land on a different card.
        if (e >= PARTIDA_CARTAS_MAZO || oraculo_carta_mazo(e) != carta) return 0;
        n = oraculo_efectos_de_copia(carta, oraculo_copia_en_mazo(e), indices);
    } else {
        int lado = e / ENTRADAS_POR_LADO, posicion = e % ENTRADAS_POR_LADO;
        if (oraculo_mazo_en_linea(lado, posicion) != carta) return 0;
        int32_t k = 0;
        // Copy numbers start at 1 and count equal cards up to and including this position: with
        // the card at positions 0, 3 and 7, position 3 is copy 2.
        for (int j = 0; j <= posicion; j++) k += oraculo_mazo_en_linea(lado, j) == carta;
        // Each side's records occupy the table from its own limit up to the next one, so one
        // player's effects are not searched for the other's card.
        n = oraculo_efectos_de_copia_en(carta, k, oraculo_limites[lado], oraculo_limites[lado + 1], indices);
    }
    // The strict comparison keeps records of equal slot in their order. Slots 2, 0, 1 become 0, 2,
    // 1 and then 0, 1, 2.
    for (uint32_t i = 1; i < n; i++)  // by slot on the card, a stable insertion
        for (uint32_t j = i; j > 0 && oraculo_propios[indices[j - 1]].ranura > oraculo_propios[indices[j]].ranura; j--) {
            uint32_t t = indices[j];
            indices[j] = indices[j - 1];
            indices[j - 1] = t;
        }
    return n;
}

uint32_t oraculo_efectos_casilla(int32_t s, EfectoOraculoCasilla salida[3]) {
    // Attachments replace the effects of the deck copy; the two are not added together.
    if (s >= 0 && s < DUELO_CANTIDAD_CASILLAS && adjuntas_cantidad[s]) {
        for (int32_t k = 0; k < adjuntas_cantidad[s]; k++)
            salida[k] = {adjuntas[s][k]->plantilla, adjuntas[s][k]->valor, adjuntas[s][k]->tope};
        return (uint32_t)adjuntas_cantidad[s];
    }
    uint32_t indices[3], n = 0;
    uint32_t m = oraculo_efectos_copia(s, indices);
    for (uint32_t k = 0; k < m; k++) {
        const EfectoOraculo *e = oraculo_efecto_por_id(oraculo_propios[indices[k]].efecto);
        // Records with an id the catalogue lacks, or with an empty key, are skipped, so the result
        // can be shorter than the number of records found.
        if (e && e->plantilla[0]) salida[n++] = {e->plantilla, e->valor, e->tope};
    }
    return n;
}

// ---- Attachments and grants ----

int oraculo_poner_efecto_casilla(int32_t s, const char *plantilla) {
    if (s < 0 || s >= DUELO_CANTIDAD_CASILLAS || adjuntas_cantidad[s] >= ORACULO_RANURAS) return 0;
    const EfectoOraculo *e = oraculo_efecto_por_plantilla(plantilla);
    if (!e) return 0;
    // The pointer is stored, not a copy, so the catalogue entry must stay where it is for as long
    // as it is attached.
    adjuntas[s][adjuntas_cantidad[s]++] = e;
    return 1;
}

// Reports attachments alone; effects that come from the deck copy do not count here.
int oraculo_casilla_con_efectos(int32_t s) { return s >= 0 && s < DUELO_CANTIDAD_CASILLAS && adjuntas_cantidad[s] > 0; }

void oraculo_limpiar_casillas(void) { memset(adjuntas_cantidad, 0, sizeof adjuntas_cantidad); }

int oraculo_dar_efecto(int32_t carta, int32_t copia, const char *plantilla) {
    const EfectoOraculo *e = oraculo_efecto_por_plantilla(plantilla);
    // A card or copy out of range would give a record that never counts as placed.
    if (!e || oraculo_cantidad_propios >= (uint32_t)ORACULO_PROPIOS_MAX || carta < 1 || copia < 1 ||
        carta > memx_cartas_activas() || carta > 0xFFFF || copia > PARTIDA_CARTAS_MAZO)
        return 0;
    uint32_t indices[3];
    uint32_t n = oraculo_efectos_de_copia(carta, copia, indices);
    if (n >= (uint32_t)ORACULO_RANURAS) return 0;
    uint8_t ranura = 0;
    // Finds the lowest free slot on the card: `ranura` advances only after a round that found it
    // taken. With 0 and 1 in use it stops at 2. The check on n above guarantees a free one.
    for (bool usada = true; usada; ranura += usada) {
        usada = false;
        for (uint32_t k = 0; k < n; k++) usada |= oraculo_propios[indices[k]].ranura == ranura;
    }
    oraculo_propios[oraculo_cantidad_propios++] = {(uint16_t)e->id, 0, 1, (uint16_t)carta, (uint8_t)copia, ranura};
    // Stretches the first side's range to the end of the table when the new record would fall
    // outside it, which leaves the second side's range empty. The grant stays in memory; no save
    // is made here.
    if (oraculo_limites[2] < oraculo_cantidad_propios) oraculo_limites[1] = oraculo_limites[2] = oraculo_cantidad_propios;
    return 1;
}

int32_t oraculo_parametros_efecto(const char *plantilla, uint32_t *tope) {
    const EfectoOraculo *e = oraculo_efecto_por_plantilla(plantilla);
    if (tope) *tope = e ? e->tope : 0;
    return e ? e->valor : 0;
}

const char *oraculo_nombre_efecto(const char *plantilla) {
    const EfectoOraculo *e = oraculo_efecto_por_plantilla(plantilla);
    return e ? e->desc[0] : "";
}

// ---- What a slot shows ----

int oraculo_casilla_oculta(int32_t s) {
    CpuContexto *ctx = mods_contexto;
    if (!ctx || s < 0 || s >= DUELO_CANTIDAD_CASILLAS) return 0;
    int lado = s >= CASILLAS_POR_LADO;
    if (!red_activa()) return lado && boca_abajo(ctx, s);
    // Role 1 owns side 0 and role 2 owns side 1, and a player's own slots are never hidden from
    // them.
    if (lado == (int)red_rol() - 1) return 0;  // a spectator owns no side
    return s % CASILLAS_POR_LADO < MANO_POSICIONES || boca_abajo(ctx, s);
}

int32_t (*oraculo_cursor_prueba)(uint32_t colores[3], uint32_t *cantidad, uint32_t *principal) = nullptr;

uint32_t oraculo_colores_casilla(int32_t s, uint32_t colores[3], uint32_t *principal) {
    if (oraculo_cursor_prueba) {
        uint32_t c[3] = {0, 0, 0}, n = 0, p = 0;
        // The sign test comes before the call, so a hook answering -1 for no slot cannot match a
        // negative s.
        if (s < 0 || s != oraculo_cursor_prueba(c, &n, &p)) return 0;
        if (n > 3) n = 3;
        for (uint32_t k = 0; k < n && colores; k++) colores[k] = c[k];
        if (principal) *principal = p;
        return n;
    }
    // A hidden slot returns 0 without writing `colores` or `principal`, so the caller must look at
    // the count first.
    if (oraculo_casilla_oculta(s)) return 0;
    uint32_t indices[3];
    uint32_t n = oraculo_efectos_copia(s, indices);
    int mayor = -1;
    for (uint32_t k = 0; k < n; k++) {
        uint8_t o = oraculo_propios[indices[k]].orbe;
        if (colores) colores[k] = o < oraculo_catalogo.cantidad_orbes ? oraculo_catalogo.orbes[o].color : ORACULO_COLOR_ORO;
        // The principal colour belongs to the highest orb index on the card: orbs 0, 2 and 1 give
        // orb 2's. With no effects, or an orb outside the catalogue, it is the gold default.
        if (o > mayor) mayor = o;
    }
    if (principal)
        *principal = mayor >= 0 && mayor < oraculo_catalogo.cantidad_orbes ? oraculo_catalogo.orbes[mayor].color
                                                                           : ORACULO_COLOR_ORO;
    return n;
}

int32_t oraculo_casilla_cursor_juego(void) {
    CpuContexto *ctx = mods_contexto;
    if (!ctx) return -1;
    int fase = duelo_fase(ctx);
    if ((fase != FASE_MANO && fase != FASE_CAMPO) || duelo_global(ctx, GLOBAL_TURNO) != 0) return -1;
    if (fase == FASE_MANO && !anime_vista_campo()) {
        uint32_t h = anime_cursor_mano();
        // h is unsigned, so the one comparison turns all values past the five hand positions into
        // "no slot".
        return h > 4 ? -1 : (int32_t)h;
    }
    int col, fila;
    duelo_cursor_campo(ctx, &col, &fila);
    if (col < 0 || col > 4 || fila < 0 || fila > 3) return -1;
    // The first two rows run backwards: row 0 covers slots 29 down to 25 and row 1 covers 24 down
    // to 20, while row 2 runs 5 to 9 and row 3 runs 10 to 14. Row 1, column 3 is 24 - 3 = 21.
    static const int32_t BASE[4] = {29, 24, 5, 10}, SIGNO[4] = {-1, -1, 1, 1};
    return BASE[fila] + SIGNO[fila] * col;
}

int32_t oraculo_casilla_cursor(void) {
    if (oraculo_cursor_prueba) {
        uint32_t c[3], n = 0, p = 0;
        return oraculo_cursor_prueba(c, &n, &p);
    }
    CpuContexto *ctx = mods_contexto;
    if (!ctx || !oraculo_catalogo.listo || !oraculo_duelo() || !oraculo_cantidad_propios || anime_fusionando()) return -1;
    int32_t s = oraculo_casilla_cursor_juego();
    if (s < 0 || s >= DUELO_CANTIDAD_CASILLAS) return -1;
    // The card under the cursor must equal the card id the game holds at this address; until both
    // agree there is no slot to show effects for.
    if (duelo_casilla(ctx, s, CASILLA_CARTA) != (int32_t)bus_leer16(ctx, ORACULO_CARTA_INFORMACION)) return -1;
    uint32_t indices[3];
    if (oraculo_casilla_oculta(s) || !oraculo_efectos_copia(s, indices)) return -1;
    return s;
}

int oraculo_casilla_sin_copia(int32_t s) {
    CpuContexto *ctx = mods_contexto;
    if (!ctx || s < 0 || s >= DUELO_CANTIDAD_CASILLAS) return 0;
    int32_t carta = duelo_casilla(ctx, s, CASILLA_CARTA);
    // A face-down card on the second side answers 0, the same as an empty slot, so the result does
    // not give it away.
    if (!carta || (s >= CASILLAS_POR_LADO && boca_abajo(ctx, s))) return 0;
    if (!efectos_texto_carta(carta) || (s < CASILLAS_POR_LADO && dioses_es_dios(carta))) return 0;
    int e;
    return efectos_copia_casilla(s, &e) == 2;
}

int32_t oraculo_casilla_cambiada_cursor(void) {
    if (!oraculo_catalogo.listo || !oraculo_duelo() || efectos_mazo_propio()) return -1;
    int32_t s = oraculo_casilla_cursor_juego();
    // A cursor of -1 needs no test of its own, because the call rejects negative slots.
    return oraculo_casilla_sin_copia(s) ? s : -1;
}

// ---- Announcements ----

void oraculo_anunciar(int32_t s, const char *plantilla) {
    if (!plantilla || !oraculo_catalogo.listo || !oraculo_duelo() || !evento_duelo_activo() ||
        anuncios_cantidad >= ORACULO_ANUNCIOS_MAX || !gpu_con_opengl())
        return;
    AnuncioOraculo a{};
    a.casilla = (uint32_t)s;
    snprintf(a.plantilla, sizeof a.plantilla, "%s", plantilla);
    // Compares the key as stored, possibly cut to the field's size, so repeats match. Only waiting
    // entries count: once taken out, the same announcement can be queued again.
    for (uint32_t k = 0; k < anuncios_cantidad; k++)
        if (anuncios[k].casilla == a.casilla && !strcmp(anuncios[k].plantilla, a.plantilla)) return;
    CpuContexto *ctx = mods_contexto;
    // The face-down state is recorded now, so turning the card over while the announcement waits
    // does not change it.
    a.boca_abajo = ctx && s >= 0 && s < DUELO_CANTIDAD_CASILLAS && boca_abajo(ctx, s);
    anuncios[anuncios_cantidad++] = a;
}

int oraculo_anuncio_visible(void) { return anuncio_cuadro != 0; }
int oraculo_anuncio_pendiente(void) { return anuncio_cuadro != 0 || anuncios_cantidad != 0; }

// `cola` points into the live queue, and taking an announcement out shifts its entries.
uint32_t oraculo_anuncios(const AnuncioOraculo **cola) {
    if (cola) *cola = anuncios;
    return anuncios_cantidad;
}

int oraculo_sacar_anuncio(AnuncioOraculo *a) {
    if (!anuncios_cantidad) return 0;
    if (a) *a = anuncios[0];
    // The count drops before the size is worked out: with 3 queued, 2 entries move down over the
    // first. The ranges overlap, hence memmove.
    memmove(anuncios, anuncios + 1, sizeof anuncios[0] * --anuncios_cantidad);
    return 1;
}

uint32_t oraculo_cuadro_anuncio(void) { return anuncio_cuadro; }
void oraculo_fijar_cuadro_anuncio(uint32_t n) { anuncio_cuadro = n; }

void oraculo_vaciar_anuncios(void) {
    anuncios_cantidad = 0;
    anuncio_cuadro = 0;
}

// ---- Layout numbers of oraculo.json ----

void oraculo_desplazamiento_insignia(int grande, float *dx, float *dy) {
    const auto &a = oraculo_catalogo.aura;
    // The catalogue holds these offsets in tenths: 15 gives 1.5.
    if (dx) *dx = (float)(grande ? a.grande_dx : a.chica_dx) / 10.0f;
    if (dy) *dy = (float)(grande ? a.grande_dy : a.chica_dy) / 10.0f;
}

void oraculo_gemas(float *x, float *y, float *tam, float *paso, int *vertical) {
    const auto &g = oraculo_catalogo.gemas;
    // Gem measures are stored in thousandths: 60 gives 0.06 of the card.
    if (x) *x = (float)g.x / 1000.0f;
    if (y) *y = (float)g.y / 1000.0f;
    if (tam) *tam = (float)g.tam / 1000.0f;
    if (paso) *paso = (float)g.paso / 1000.0f;
    if (vertical) *vertical = (int)g.vertical;
}
