// HD card-name strips and names drawn on canvases in a TrueType font.
#pragma once
#include <cstdint>

constexpr uint32_t TEXTO_NOMBRES_MAX = 64;

// A text laid out in font units (y up).
struct TextoNombres {
    uint32_t cantidad;
    uint32_t glifo[TEXTO_NOMBRES_MAX];
    float pluma[TEXTO_NOMBRES_MAX];
    float x0, x1, y0, y1;  // union box of the placed glyphs
};

// Font units to strip pixels: sx, sy; ox the strip x of pen 0, oy the baseline's y.
struct AjusteNombre {
    float sx, sy, ox, oy;
    int32_t estado;  // 0 not fitted yet, 1 fitted, -1 no HD strip
};

int nombres_preparar_texto(const char *texto, TextoNombres *texto_salida);
int nombres_nivel(float cobertura);  // coverage to the game's strip level 0..7
// The fit of a card (null outside 1..722), and names rendered since start (tests).
const AjusteNombre *nombres_ajuste(int32_t carta);
uint64_t nombres_renders(void);
// Fits a name to a 96 x 14 strip of palette indices (0, or -1 when it fails), and
// renders a fitted name as the strip image at a scale (freed by the caller).
int nombres_ajustar_tira(const uint8_t *indices, const char *nombre, AjusteNombre *ajuste);
uint8_t *nombres_pintar_tira(const char *nombre, const AjusteNombre *ajuste, int32_t escala, int32_t *ancho,
                             int32_t *alto);
