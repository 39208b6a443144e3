// The field's textures, made once at start-up: flat colours and vertical gradients as
// canvases, the procedural images, the generated ones and four pack images. A canvas
// that cannot be made leaves its id 0, and every drawer skips id 0.
//
// The fence draws with: top madera-clara, inner face madera-media, outer face
// madera-oscura (the opponent's side: rojo-claro, rojo-medio, rojo-oscuro), ticks
// cerca-oliva (cerca-granate), the trim cerca-crema, the cyan inlay banda-azul, the
// glow behind it brillo-radial and the gem cono-oro.
#include <cstring>

#include "campo/campo_estado.h"
#include "hd/medios.h"
#include "mods/imagenes.h"

static const char *const NOMBRES[TEXTURAS_CAMPO] = {
    "fondo-bajo", "escritorio-oscuro", "base-cementerio", "cabina-oscura", "borde-azul", "banda-cabina",
    "capa-oscura", "rojo-objetivo", "oro-cursor", "cerca-crema", "cerca-oliva", "cerca-granate",
    "fondo", "tapete", "tapete-2", "costado-escritorio", "costado-riel", "madera-clara", "madera-media",
    "madera-oscura", "rojo-claro", "rojo-medio", "rojo-oscuro", "banda-azul", "pantalla-exterior",
    "pantalla-interior",
    "sombra-suave", "cono-oro", "espiral", "brillo-radial", "brillo-zona-6ed8ff", "brillo-zona-ff6a80",
    "banda-5ac8ff", "banda-ff5068",
    "piedra", "destellos", "costado", "baldosa-6ed8ff", "baldosa-ff6a80", "marco-6ed8ff", "marco-ff6a80",
    "marco-ffd060", "sombra-v", "sombra-h", "panel",
    "arena/fondo.png", "arena/piso.png", "arena/costado.png", "arena/pasto.png",
};

static const uint32_t PLANOS[TEX_FONDO] = {
    0x1E2A1AFFu, 0x2A2E36FFu, 0x5C6678FFu, 0x1B1E25FFu, 0x5AC8FFFFu, 0xFF5068FFu,
    0x101018FFu, 0xE04040FFu, 0xF0D070FFu, 0xF4EFD2FFu, 0x6E6850FFu, 0x4A1418FFu,
};

struct Degradado {
    int32_t alto;
    uint32_t arriba, abajo;
};
static const Degradado DEGRADADOS[TEX_SOMBRA_SUAVE - TEX_FONDO] = {
    {128, 0x0A0812FFu, 0x000000FFu}, {128, 0x4E6A98FFu, 0x243656FFu}, {128, 0x7E5666FFu, 0x48303EFFu},
    {64, 0x404A5CFFu, 0x171B23FFu},  {64, 0x282D38FFu, 0x0D0F13FFu},  {32, 0xEEE8C0FFu, 0xDCD5A6FFu},
    {32, 0xC4BD8EFFu, 0x9E9870FFu},  {64, 0xB8B184FFu, 0x5E5A44FFu},  {32, 0xC8343CFFu, 0xA62A32FFu},
    {32, 0x9C2830FFu, 0x6C1C22FFu},  {64, 0x8A2228FFu, 0x3C1014FFu},  {16, 0xB4ECFFFFu, 0x5AC8FFFFu},
    {32, 0xA4AAB4FFu, 0x5C626CFFu},  {32, 0x6E747EFFu, 0x2A2E34FFu},
};

// In the order they are made; the two big ones are the costly part of the start-up.
struct Generada {
    TexturaCampo textura;
    IdImagenHd (*sin_color)(void);
    IdImagenHd (*con_color)(uint32_t);
    uint32_t color;
};
static IdImagenHd sombra_v_campo(uint32_t alfa) { return campo_textura_sombra_v((int32_t)alfa); }
static const Generada GENERADAS[] = {
    {TEX_SOMBRA_SUAVE, campo_textura_sombra_suave, nullptr, 0},
    {TEX_CONO_ORO, campo_textura_cono_oro, nullptr, 0},
    {TEX_ESPIRAL, campo_textura_espiral, nullptr, 0},
    {TEX_BRILLO_RADIAL, campo_textura_brillo_radial, nullptr, 0},
    {TEX_BRILLO_ZONA_AZUL, nullptr, campo_textura_brillo_zona, 0x6ED8FF},
    {TEX_BRILLO_ZONA_ROJO, nullptr, campo_textura_brillo_zona, 0xFF6A80},
    {TEX_BANDA_5AC8FF, nullptr, campo_textura_banda, 0x5AC8FF},
    {TEX_BANDA_FF5068, nullptr, campo_textura_banda, 0xFF5068},
    {TEX_PIEDRA, campo_textura_piedra, nullptr, 0},
    {TEX_DESTELLOS, campo_textura_destellos, nullptr, 0},
    {TEX_COSTADO, campo_textura_costado, nullptr, 0},
    {TEX_BALDOSA_AZUL, nullptr, campo_textura_baldosa, 0x6ED8FF},
    {TEX_BALDOSA_ROJO, nullptr, campo_textura_baldosa, 0xFF6A80},
    {TEX_MARCO_AZUL, nullptr, campo_textura_marco, 0x6ED8FF},
    {TEX_MARCO_ROJO, nullptr, campo_textura_marco, 0xFF6A80},
    {TEX_MARCO_ORO, nullptr, campo_textura_marco, 0xFFD060},
    {TEX_SOMBRA_V, nullptr, sombra_v_campo, 235},
    {TEX_SOMBRA_H, campo_textura_sombra_h, nullptr, 0},
};

int32_t campo_cantidad_texturas(void) { return TEXTURAS_CAMPO; }
const char *campo_nombre_textura(int32_t i) { return i >= 0 && i < TEXTURAS_CAMPO ? NOMBRES[i] : nullptr; }

IdImagenHd campo_textura(const char *nombre) {
    for (int i = 0; i < TEXTURAS_CAMPO; i++)
        if (!strcmp(NOMBRES[i], nombre)) return campo.texturas[i];
    return 0;
}

const char *campo_nombre_de_imagen(IdImagenHd id) {
    if (!id) return "";
    for (int i = 0; i < TEXTURAS_CAMPO; i++)
        if (campo.texturas[i] == id) return NOMBRES[i];
    // The desk's own canvases, made on first use.
    if (id == campo.rotulos) return "rotulos";
    if (id == campo.contador) return "contador";
    if (id == campo.reflejo) return "brillo";
    return "";
}

IdImagenHd campo_textura_suelo(void) {
    return campo.texturas[TEX_PIEDRA] ? campo.texturas[TEX_PIEDRA] : campo.texturas[TEX_ARENA_PISO];
}

void campo_hacer_texturas(void) {
    IdImagenHd *t = campo.texturas;
    for (int i = 0; i < TEX_FONDO; i++) {
        t[i] = lienzo_crear(4, 4);
        if (!t[i]) continue;
        lienzo_llenar(t[i], PLANOS[i]);
        lienzo_subir(t[i]);
    }
    for (int i = TEX_FONDO; i < TEX_SOMBRA_SUAVE; i++) {
        const Degradado &d = DEGRADADOS[i - TEX_FONDO];
        t[i] = lienzo_crear(4, d.alto);
        if (!t[i]) continue;
        lienzo_rectangulo(t[i], 0, 0, 4, (float)d.alto, 0, d.arriba, d.abajo);
        lienzo_subir(t[i]);
    }
    for (const Generada &g : GENERADAS) t[g.textura] = g.sin_color ? g.sin_color() : g.con_color(g.color);
    t[TEX_PANEL] = 0;  // made on first use by the card screen
    for (int i = TEX_ARENA_FONDO; i <= TEX_ARENA_PASTO; i++) t[i] = packs_imagen(NOMBRES[i]);
}
