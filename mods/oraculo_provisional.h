// The Oracle's per-copy effects as the card-effect engine asks for them, before the
// Oracle itself is built: a table the caller fills (tests), answering "not in force"
// by default. Goes away with the Oracle's own registry.
#pragma once
#include <cstdint>

struct EfectoOraculo {
    char plantilla[32];
    int32_t valor, tope;
};
constexpr uint32_t ORACULO_EFECTOS_CASILLA = 8;

int oraculo_activo(void);
// The slot's list for this duel (template key, value, cap); its length.
uint32_t oraculo_efectos_casilla(int32_t s, const EfectoOraculo **lista);
int oraculo_casilla_con_efectos(int32_t s);
void oraculo_anunciar(int32_t s, const char *plantilla);
// Card at position i (0..39) of side p's online deck; 0 none.
int32_t oraculo_mazo_en_linea(int32_t p, int32_t i);

// ---- What tests set ----
void oraculo_provisional_activo(int activo);
// n 0 clears the slot; `adjunta` marks the slot as carrying Oracle effects this duel.
void oraculo_provisional_casilla(int32_t s, const EfectoOraculo *lista, uint32_t n, int adjunta);
void oraculo_provisional_mazo(int32_t p, int32_t i, int32_t carta);
// The announcements made, "s:key" joined by spaces; cleared by the call.
uint32_t oraculo_provisional_anuncios(char *salida, uint32_t tamano);
void oraculo_provisional_limpiar(void);

// ---- What the anime big card asks of the Oracle's drawing ----
// The slot under the game's card cursor with visible effects, -1 none.
int32_t oraculo_casilla_cursor(void);
// Count of placed effects of the slot, their colours (0xRRGGBB) and the principal one.
uint32_t oraculo_colores_casilla(int32_t s, uint32_t colores[3], uint32_t *principal);
// The card aura and the orb canvases of a colour (0 none).
uint32_t oraculo_lienzo_brillo(uint32_t color);
uint32_t oraculo_lienzo_orbe(uint32_t color);
// The gem layout as fractions of the card, and whether the gems stand in a column.
void oraculo_gemas(float *x, float *y, float *tam, float *paso, uint32_t *vertical);
// Tests: the cursor slot, one slot's colours, the canvases every colour answers with.
void oraculo_provisional_cursor(int32_t s, const uint32_t *colores, uint32_t n, uint32_t principal);
void oraculo_provisional_lienzos(uint32_t brillo, uint32_t orbe);
