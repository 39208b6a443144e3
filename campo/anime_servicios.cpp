// What the other features read of the anime cards: the 3D field (faces on its table,
// the hand's cursor and fusion choice), the Oracle, the HD card faces, the scenario
// bench and the live editor. Small answers from the state of the faces, the hook and
// the hand; with the anime cards off they answer as the game shows itself.
#include <algorithm>
#include <cstring>

#include "campo/anime.h"
#include "campo/campo.h"
#include "mods/duelo.h"
#include "mods/mods.h"

// Tests set what the field's not-yet-built pieces would answer here.
SimuladoCampo campo_simulado;

uint32_t anime_activo(void) { return anime_ajustes.activo ? 1 : 0; }

IdImagenHd anime_imagen_carta(int32_t carta, int32_t atk, int32_t def, float rect[4]) {
    if (!anime_atlas() || anime_ajustes.cantidad_clases < 1 || carta < 1 || carta > ANIME_CARTAS) return 0;
    int32_t lugar = anime_lugar_atlas((uint32_t)carta, anime_ajustes.clase_de_carta[carta], (uint32_t)std::max(0, atk),
                                      (uint32_t)std::max(0, def), 0, nullptr);
    if (lugar < 0) return 0;
    anime_uv_lugar(lugar, rect);
    return anime_atlas();
}

float anime_proporcion(void) {
    return anime_ajustes.proporcion < 1 ? 1.461f : (float)anime_ajustes.proporcion / 1000.0f;
}

int32_t anime_cursor_mano_de(uint32_t jugador) {
    if (anime_ajustes.activo) return anime_cursor_anime();
    return mods_contexto ? duelo_lado(mods_contexto, (int)(jugador & 1), LADO_MANO) : 0;
}

int32_t anime_cursor_mano(void) { return anime_cursor_mano_de(0); }

int32_t anime_primera_elegida(void) { return anime_primera_recordada(); }

int32_t anime_fusionando(void) {
    if (campo_simulado.fusionando) return campo_simulado.fusionando;
    return anime_seguir_fusion();
}

int32_t anime_seguir_fusion(void) {
    int f = mods_contexto ? duelo_fase(mods_contexto) & 0xFF : 0;
    int32_t &recordada = anime_fusion_recordada();
    if (f == 6 || f == 7 || f == 8) return recordada;
    uint32_t elevada[5];
    if (f == 4 && anime_elevadas(elevada) >= 2) {
        recordada = 1;
        for (int i = 0; i < 5; i++)
            if (elevada[i]) {
                anime_primera_recordada() = i;
                break;
            }
        return 1;
    }
    recordada = 0;
    return 0;
}

uint32_t anime_fusion_vistas(uint32_t *cartas, uint32_t maximo) { return anime_lista_fusion(cartas, maximo); }

uint32_t anime_cartas_elevadas(uint32_t *cartas, uint32_t maximo) {
    uint32_t elevada[5], n = 0;
    anime_elevadas(elevada);
    int lado = anime_turno_rival() ? CASILLAS_POR_LADO : 0;
    for (int i = 0; i < 5 && n < maximo && mods_contexto; i++) {
        if (!elevada[i]) continue;
        int32_t carta = duelo_casilla(mods_contexto, lado + CASILLA_MANO + i, CASILLA_CARTA);
        if (carta) cartas[n++] = (uint32_t)carta;
    }
    return n;
}

uint64_t anime_cuadro_mano(void) { return anime_sellos().grande; }

uint32_t anime_rectangulos_mano(float *rects, uint32_t maximo) {
    return anime_rectangulos_mano_de((float (*)[4])rects, maximo);
}

int32_t anime_vista_campo(void) {
    return campo_simulado.vista_campo || anime_reciente(anime_sellos().campo, 12) ? 1 : 0;
}

void anime_fijar_mano(int32_t x, int32_t y, int32_t tamano) {
    anime_ajustes.mano_x = std::clamp(x, -160, 160);
    anime_ajustes.mano_y = std::clamp(y, -120, 120);
    anime_ajustes.mano_tamano = std::clamp(tamano, 40, 200);
}
