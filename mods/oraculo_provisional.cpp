// The Oracle's answers to the card-effect engine until the Oracle is built.
#include "mods/oraculo_provisional.h"

#include <cstdio>
#include <cstring>

// The oraculo_provisional_* setters fill static tables and the query functions read them back, so
// the caller decides each answer before the engine or the big card asks. Slot and deck indices of
// the effect queries are range-checked, and one outside gives zero or is ignored. Announcements
// run the other way: the engine's calls append text to one buffer, which is read and emptied in a
// single call.
static int activo;
static EfectoOraculo listas[30][ORACULO_EFECTOS_CASILLA];
static uint32_t largos[30];
static uint8_t adjuntas[30];
static int32_t mazo_en_linea[2][40];
static char anuncios[512];
static uint32_t usado;

int oraculo_activo(void) { return activo; }

uint32_t oraculo_efectos_casilla(int32_t s, const EfectoOraculo **lista) {
    if (s < 0 || s >= 30) return 0;
    if (lista) *lista = listas[s];
    return largos[s];
}

int oraculo_casilla_con_efectos(int32_t s) { return s >= 0 && s < 30 && adjuntas[s]; }

void oraculo_anunciar(int32_t s, const char *plantilla) {
    int k = snprintf(anuncios + usado, sizeof anuncios - usado, "%s%d:%s", usado ? " " : "", (int)s, plantilla);
    // k is the length the entry needed, not what was written, so the end moves only when the whole
    // entry fitted; otherwise the terminator goes back to the old end and the cut piece
    // disappears. Slot 5 with "A", then slot 7 with "B", reads "5:A 7:B".
    if (k > 0 && usado + (uint32_t)k < sizeof anuncios) usado += (uint32_t)k;
    else anuncios[usado] = 0;
}

int32_t oraculo_mazo_en_linea(int32_t p, int32_t i) {
    return p >= 0 && p < 2 && i >= 0 && i < 40 ? mazo_en_linea[p][i] : 0;
}

void oraculo_provisional_activo(int a) { activo = a; }

void oraculo_provisional_casilla(int32_t s, const EfectoOraculo *lista, uint32_t n, int adjunta) {
    if (s < 0 || s >= 30) return;
    if (n > ORACULO_EFECTOS_CASILLA) n = ORACULO_EFECTOS_CASILLA;
    // With n 0 nothing is copied, so `lista` may be null; old entries stay in the table, hidden by
    // the zero length.
    if (n) memcpy(listas[s], lista, n * sizeof *lista);
    largos[s] = n;
    adjuntas[s] = (uint8_t)(adjunta != 0);
}

void oraculo_provisional_mazo(int32_t p, int32_t i, int32_t carta) {
    if (p >= 0 && p < 2 && i >= 0 && i < 40) mazo_en_linea[p][i] = carta;
}

uint32_t oraculo_provisional_anuncios(char *salida, uint32_t tamano) {
    // The length is taken before clearing and is the full one, even when `salida` was too small
    // for the text.
    uint32_t n = usado;
    if (tamano) snprintf(salida, tamano, "%s", anuncios);
    usado = 0;
    anuncios[0] = 0;
    return n;
}

void oraculo_provisional_limpiar(void) {
    activo = 0;
    memset(largos, 0, sizeof largos);
    memset(adjuntas, 0, sizeof adjuntas);
    memset(mazo_en_linea, 0, sizeof mazo_en_linea);
    usado = 0;
    anuncios[0] = 0;
}

// ---- The anime big card's Oracle answers: no cursor slot, no colours ----
static int32_t casilla_cursor = -1;
static uint32_t colores_cursor[3], cantidad_colores, color_principal;
static uint32_t lienzo_brillo, lienzo_orbe;

int32_t oraculo_casilla_cursor(void) { return casilla_cursor; }

uint32_t oraculo_colores_casilla(int32_t s, uint32_t colores[3], uint32_t *principal) {
    // The sign test is needed because an unset cursor slot is -1 and would otherwise match an s of
    // -1.
    if (s < 0 || s != casilla_cursor || !cantidad_colores) return 0;
    memcpy(colores, colores_cursor, sizeof colores_cursor);
    *principal = color_principal;
    return cantidad_colores;
}

uint32_t oraculo_lienzo_brillo(uint32_t) { return lienzo_brillo; }
uint32_t oraculo_lienzo_orbe(uint32_t) { return lienzo_orbe; }

void oraculo_gemas(float *x, float *y, float *tam, float *paso, uint32_t *vertical) {
    *x = 0.06f, *y = 0.08f, *tam = 0.14f, *paso = 0.16f, *vertical = 1;
}

void oraculo_provisional_cursor(int32_t s, const uint32_t *colores, uint32_t n, uint32_t principal) {
    casilla_cursor = s;
    cantidad_colores = n > 3 ? 3 : n;
    memset(colores_cursor, 0, sizeof colores_cursor);
    if (colores) memcpy(colores_cursor, colores, sizeof colores_cursor[0] * cantidad_colores);
    color_principal = principal;
}

void oraculo_provisional_lienzos(uint32_t brillo, uint32_t orbe) { lienzo_brillo = brillo, lienzo_orbe = orbe; }
