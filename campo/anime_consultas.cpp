// What the field asks of the anime cards, answered as if they were off until they
// land; tests set the answers of the missing pieces in campo_simulado.
#include "campo/campo.h"
#include "mods/mods.h"
#include "mods/duelo.h"

SimuladoCampo campo_simulado;

int32_t anime_vista_campo(void) { return campo_simulado.vista_campo; }
uint32_t anime_cursor_mano(void) { return mods_contexto ? (uint32_t)duelo_lado(mods_contexto, 0, LADO_MANO) : 0; }
int32_t anime_fusionando(void) { return campo_simulado.fusionando; }
int32_t anime_primera_elegida(void) { return -1; }
float anime_proporcion(void) { return 1.461f; }
IdImagenHd anime_imagen_carta(int32_t, int32_t, int32_t, float *) { return 0; }
uint32_t anime_cartas_elevadas(uint32_t *, uint32_t) { return 0; }
uint32_t anime_fusion_vistas(uint32_t *, uint32_t) { return 0; }

// ---- Asked by the HD card faces ----
#include "campo/anime.h"

bool anime_activo(void) { return anime_ajustes.activo != 0; }
