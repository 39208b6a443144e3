/*
 * Turns a written button script and injected presses into pad bits for each frame. entrada_cargar
 * parses the text into a step table; entrada_filtro_mando then checks that table and the one
 * injected press against the shared frame counter mods_cuadro_contador and ORs together what is
 * active. The script and entrada_botones use the same list parser with different end characters.
 * The speedrun functions leave everything as it is and return the pad bits unchanged.
 */
#include "herramientas/mods_herramientas.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "mods/mods.h"
#include "nucleo/registro.h"

static const char ETIQUETA[] = "mods";

// ---- Scripted pad input: ENTRADA_GUION steps and injected presses ----

static const struct {
    const char *nombre;
    uint16_t bit;
} BOTONES_GUION[] = {
    {"START", 0x0008}, {"SELECT", 0x0001},    {"CRUZ", 0x4000},     {"X", 0x4000},
    {"CIRCULO", 0x2000}, {"O", 0x2000},       {"TRIANGULO", 0x1000}, {"CUADRADO", 0x8000},
    {"ARRIBA", 0x0010}, {"ABAJO", 0x0040},    {"IZQUIERDA", 0x0080}, {"DERECHA", 0x0020},
    {"L1", 0x0400},    {"L2", 0x0100},        {"R1", 0x0800},        {"R2", 0x0200},
};

struct PasoEntrada {
    uint64_t cuadro_desde, cuadro_hasta;  // mod-layer frames, the end exclusive
    uint16_t botones;
};
static PasoEntrada pasos[256];
static int cantidad_pasos;
static uint16_t entrada_inyectada;
static uint64_t entrada_inyectada_hasta;

// An unsigned sum that wraps is smaller than a; it is pinned to the maximum so a huge duration
// lasts on instead of ending early.
static uint64_t sumar_saturado(uint64_t a, uint64_t b) { return a + b < a ? ~0ull : a + b; }

// One piece of a button list: a name (any case) or a number with its base from the text.
static uint16_t boton_pieza(const char *p, size_t n) {
    // Comparing lengths first stops "L" from matching "L1", and is needed because the piece is not
    // null-terminated.
    for (const auto &b : BOTONES_GUION)
        if (strlen(b.nombre) == n && strncasecmp(b.nombre, p, n) == 0) return b.bit;
    char numero[32];
    if (n >= sizeof numero) n = sizeof numero - 1;
    memcpy(numero, p, n);
    numero[n] = 0;
    // Base 0 accepts both 0x4000 and 16384; text that is neither name nor number gives 0.
    return (uint16_t)strtoul(numero, nullptr, 0);
}

// fin_pieza has to contain '+', or joined names would be read as one. *fin is left on the
// character that ended the list.
static uint16_t botones_hasta(const char *p, const char *fin_pieza, const char **fin) {
    uint16_t bits = 0;
    for (;;) {
        size_t n = strcspn(p, fin_pieza);
        bits |= boton_pieza(p, n);
        p += n;
        if (*p != '+') break;
        p++;
    }
    *fin = p;
    return bits;
}

void entrada_cargar(const char *guion) {
    cantidad_pasos = 0;
    if (!guion) return;
    const char *p = guion;
    int ignorados = 0;
    const char *parada = nullptr;
    while (*p) {
        char *fin = nullptr;
        uint64_t desde = strtoull(p, &fin, 10);
        if (*fin != ':') {
            parada = p;
            break;
        }
        const char *q;
        uint16_t bits = botones_hasta(fin + 1, "+:,", &q);
        // Without a length a step lasts 4 frames: "100:CRUZ" holds for 100 to 103, "100:CRUZ:10"
        // for 100 to 109. A length of 0 is raised to 1.
        uint64_t cuadros = 4;
        if (*q == ':') {
            cuadros = strtoull(q + 1, &fin, 10);
            q = fin;
        }
        if (cantidad_pasos < 256) pasos[cantidad_pasos++] = {desde, sumar_saturado(desde, cuadros ? cuadros : 1), bits};
        else ignorados++;
        if (*q != ',') {
            // The step just read is already stored; only the text after it is reported.
            if (*q) parada = q;
            break;
        }
        p = q + 1;
    }
    if (cantidad_pasos) REG(2, "guion de mando: %d pasos", cantidad_pasos);
    // What was read stays; say what was not.
    if (parada) REG(1, "guion de mando: no entiendo desde el carácter %d («%.20s»)", (int)(parada - guion) + 1, parada);
    if (ignorados) REG(1, "guion de mando: %d pasos más allá de 256 ignorados", ignorados);
}

uint16_t entrada_filtro_mando(uint32_t puerto) {
    if (puerto != 0) return 0;
    uint64_t k = mods_cuadro_contador;
    uint16_t bits = k < entrada_inyectada_hasta ? entrada_inyectada : 0;
    for (int i = 0; i < cantidad_pasos; i++)
        if (pasos[i].cuadro_desde <= k && k < pasos[i].cuadro_hasta) bits |= pasos[i].botones;
    return bits;
}

void entrada_inyectar(uint16_t botones, uint32_t cuadros) {
    entrada_inyectada = botones;
    // With the counter at 50 and cuadros 2 the end is 53, so frames 50 to 52 see the press.
    // Widening to 64 bits first keeps the added 1 from wrapping.
    entrada_inyectada_hasta = sumar_saturado(mods_cuadro_contador, 1 + (uint64_t)(cuadros ? cuadros : 1));
}

uint32_t entrada_botones(const char *texto) {
    if (!texto || !*texto) return 0;
    const char *fin;
    return botones_hasta(texto, "+", &fin);
}

void speedrun_iniciar(void) {}
void speedrun_cuadro(void) {}
uint16_t speedrun_filtro_mando(uint32_t, uint16_t botones) { return botones; }
void speedrun_nuevo_juego(uint32_t, EventoDatos *, void *) {}
void speedrun_prueba_gameover(uint32_t, EventoDatos *, void *) {}

