// Small queries of the game's duel state the field's drawers share: which slot the
// game's cursor points at, the card counts of a side, a slot's card, the local side
// of the online game view.
#include "campo/campo_estado.h"
#include "campo/cartas.h"
#include "mods/duelo.h"
#include "mods/mods.h"
#include "red/red.h"

// Turns the raw words of the duel into slot numbers and counts, with slots running 0 to 29, 15 to
// a side. Values of 0 or more in campo_simulado take the place of the real view, role and cursor.
// Without a duel context the queries answer 0, -1 or a full deck instead of reading.
// campo_lado_red gives 0 outside the online view, 0 and 1 for roles 1 and 2, and -1 for any other
// role.
int32_t campo_lado_red(void) {
    int vista = campo_simulado.vista_juego >= 0 ? campo_simulado.vista_juego : red_vista_juego();
    if (!vista) return 0;
    uint32_t rol = campo_simulado.rol >= 0 ? (uint32_t)campo_simulado.rol : red_rol();
    return rol == 1 ? 0 : rol == 2 ? 1 : -1;
}

uint16_t campo_casilla_carta(int32_t casilla) {
    if (!mods_contexto || casilla < 0 || casilla >= DUELO_CANTIDAD_CASILLAS) return 0;
    // A card number left in a slot without the 0x8000 flag counts as no card, which
    // campo_cuenta_cartas relies on.
    if (!(duelo_casilla(mods_contexto, casilla, CASILLA_BANDERAS) & 0x8000)) return 0;
    return (uint16_t)duelo_casilla(mods_contexto, casilla, CASILLA_CARTA);
}

static bool magia(int32_t carta) {
    DatosCarta d;
    return carta_datos(&d, carta)->tipo >= TIPO_PRIMERO_NO_MONSTRUO;
}

// Only 0..4 name a hand card: the anime cursor is -1 before any.
static int32_t carta_mano(int32_t s, int32_t h) {
    if (h < 0 || h > 4) return 0;
    return duelo_casilla(mods_contexto, CASILLAS_POR_LADO * s + h, CASILLA_CARTA) & 0xFFFF;
}

// The side is written before the first exit, so *lado holds the side in turn even when the result
// is -1.
static int32_t cursor_real(int32_t *lado) {
    CpuContexto *ctx = mods_contexto;
    int32_t s = campo_turno() ? 1 : 0;
    if (lado) *lado = s;
    if (!ctx) return -1;
    int32_t fase = campo_fase();
    if (fase == FASE_MANO) {
        if (!campo_vista_mesa()) return -1;
    } else if (fase != 5 && fase != 7 && fase != 8 && fase != 9) {
        return -1;
    }
    if (fase == 5 && duelo_global(ctx, GLOBAL_SUBESTADO) == 6) {
        int32_t i = duelo_lado(ctx, s, LADO_ATACADO);
        // The attacked column runs backwards across the other side's monsters: columns 0 to 4 give
        // slots 24 to 20 for side 0 and 9 to 5 for side 1.
        return i > 4 ? -1 : 24 - CASILLAS_POR_LADO * s - i;
    }
    bool agachado = fase == FASE_MANO && campo.l2r2_pulsado;
    if (fase == FASE_MANO && !agachado) {
        bool hallada = false;
        for (int32_t h = 0; h < 5 && !hallada; h++) {
            int32_t carta = carta_mano(s, h);
            if (!carta || h != anime_cursor_mano()) continue;
            if (!anime_vista_campo()) {
                // This query changes state: once the anime view is off the field, the flag that
                // makes the hand card be passed over is dropped.
                campo.suelta_l2r2 = 0;
                continue;
            }
            if (campo.suelta_l2r2) continue;
            int32_t columna = duelo_lado(ctx, s, LADO_COLUMNA_F5);
            if (columna > 4) return -1;
            return CASILLAS_POR_LADO * s + columna + (magia(carta) ? CASILLA_MAGIAS : CASILLA_MONSTRUOS);
        }
        if (anime_fusionando()) {
            int32_t columna = duelo_lado(ctx, s, LADO_COLUMNA_F5), fila = duelo_lado(ctx, s, LADO_FILA_F5);
            if (columna > 4 || (fila != 2 && fila != 3)) return -1;
            return CASILLAS_POR_LADO * s + (fila == 3 ? CASILLA_MAGIAS : CASILLA_MONSTRUOS) + columna;
        }
    }
    int32_t columna = duelo_lado(ctx, s, agachado ? LADO_COLUMNA_F4 : LADO_COLUMNA_F5);
    int32_t fila = duelo_lado(ctx, s, agachado ? LADO_FILA_F4 : LADO_FILA_F5);
    if (columna > 4 || fila > 3) return -1;
    // A non-monster hand card over the monster row is moved to the row behind it: for side 0,
    // column 2 gives slot 12 instead of 7.
    if ((fase == 4 || fase == 7 || fase == 8) && !agachado && fila == 2) {
        int32_t carta = carta_mano(s, anime_cursor_mano());
        if (carta && magia(carta)) return CASILLAS_POR_LADO * s + CASILLA_MAGIAS + columna;
    }
    static const int32_t TABLA[4] = {10, 5, 5, 10};
    if (fila >= 2) return CASILLAS_POR_LADO * s + TABLA[fila] + columna;
    // Rows 0 and 1 belong to the other side and are mirrored: for side 0, row 0 column 1 gives 10
    // - 0 - 1 + 19 = 28.
    return TABLA[fila] - CASILLAS_POR_LADO * s - columna + 19;
}

int32_t campo_casilla_cursor(int32_t *lado) {
    if (campo_simulado.casilla_cursor >= 0) {
        if (lado) *lado = campo_simulado.lado_cursor;
        return campo_simulado.casilla_cursor;
    }
    return cursor_real(lado);
}

void campo_cuenta_cartas(int32_t p, int32_t *deck_restante, int32_t *en_cementerio) {
    int32_t robadas = 0, en_mano = 0, en_campo = 0;
    if (mods_contexto && (p == 0 || p == 1)) {
        robadas = duelo_robadas(mods_contexto, p);
        if (robadas > ROBADAS_MAXIMO) robadas = ROBADAS_MAXIMO;
        for (int i = 0; i < MANO_POSICIONES; i++) en_mano += duelo_mano(mods_contexto, p, i) != MANO_VACIA;
        for (int s = CASILLAS_POR_LADO * p; s < CASILLAS_POR_LADO * (p + 1); s++) en_campo += campo_casilla_carta(s) != 0;
    }
    if (deck_restante) *deck_restante = ROBADAS_MAXIMO - robadas;
    // Drawn cards that are neither in hand nor on the field count as gone: 12 drawn, 3 on the
    // field and 5 in hand leave 4.
    int32_t fuera = robadas - en_campo - en_mano;
    if (en_cementerio) *en_cementerio = fuera > 0 ? fuera : 0;
}
