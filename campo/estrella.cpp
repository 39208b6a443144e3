// The guardian-star choice while the 3D field hides the game's own screen for it
// (phase 8 of the player's turn): the field picks one of the card's two stars, writes
// the game's choice byte and confirms it with Cross pressed 4 frames out of every 10.
#include "campo/campo_estado.h"
#include "campo/cartas.h"
#include "mods/duelo.h"
#include "mods/mods.h"
#include "nucleo/bus.h"
#include "plataforma/plataforma.h"
#include "red/red.h"

// The four directions, Circle and Cross of the real pad are dropped.
constexpr uint16_t ESTRELLA_PASAN = 0x9F0F;

static bool en_linea(void) { return campo_simulado.red_activa >= 0 ? campo_simulado.red_activa != 0 : red_activa() != 0; }

// At the first frame of a pattern: a monster under the hand cursor gets a star.
static void elegir(uint64_t ahora) {
    int32_t h = anime_fusionando() ? anime_primera_elegida() : anime_cursor_mano();
    if (h < 0 || h > 4) return;  // -1 before any cursor or choice names no hand card
    int32_t carta = duelo_casilla(mods_contexto, CASILLA_MANO + h, CASILLA_CARTA) & 0xFFFF;
    DatosCarta d;
    if (!carta || carta_datos(&d, carta)->tipo >= TIPO_PRIMERO_NO_MONSTRUO) return;
    bus_escribir8(mods_contexto, JUEGO_ESTRELLA_ELEGIDA, ((uint32_t)ahora * 0x9E3779B1u) >> 31);
}

uint16_t campo_filtro_estrella(uint32_t puerto, uint16_t botones) {
    if (puerto != 0) return botones;
    if (!mods_contexto || !campo_visible() || (en_linea() && !campo.estrella_prueba) || campo_turno() != 0 ||
        campo_fase() != FASE_FUSION_B) {
        campo.patron_inicio = 0;
        return botones;
    }
    uint64_t ahora = mods_cuadro_contador;
    if (!campo.patron_inicio) {
        campo.patron_inicio = ahora;
        elegir(ahora);
    }
    uint64_t k = (ahora - campo.patron_inicio) % 10;
    botones &= ESTRELLA_PASAN;
    if (k >= 3 && k <= 6) botones |= BOTON_CRUZ;
    return botones;
}

void campo_insignia_guardian(void) {
    hd_triangulos_vaciar();
    campo.triangulos_usados = 1;
}
