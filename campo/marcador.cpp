// The scoreboard at the far edge of the desk: per player the cards left in the deck,
// the tag with the life points counting towards their real value and a life bar, and
// the terrain's name. One 1024 x 236 canvas, redrawn only when a shown value changes.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "campo/campo_estado.h"
#include "hd/medios.h"
#include "mods/duelo.h"
#include "mods/mods.h"
#include "plataforma/plataforma.h"

static const char *const TERRENOS[2][7] = {
    {"ARENA", "BOSQUE", "PARAMO", "MONTANA", "PRADERA", "MAR", "OSCURIDAD"},
    {"ARENA", "FOREST", "WASTELAND", "MOUNTAIN", "MEADOW", "SEA", "DARK"},
};
constexpr uint32_t VERDE = 0x9CFFB4FFu, CLARO = 0xEFFFF2FFu;

void campo_rotulos_olvidar(void) {
    campo.lp_cache[0] = campo.lp_cache[1] = 0;
    campo.lp_tope[0] = campo.lp_tope[1] = 0;
}

static const char *terreno(uint32_t t) { return TERRENOS[plataforma_idioma_ingles() ? 1 : 0][t < 7 ? t : 0]; }

// The glow of a label and the outline of a tag are the same halo.
static void brillante(IdImagenHd l, float x, float y, float tam, uint32_t color, const char *texto) {
    campo_texto_contorno(l, x, y, tam, color, texto);
}

struct Disposicion {
    float pal, tam, wD, ax, aw, bx, bw;
};
static Disposicion disposicion(void) {
    Disposicion d;
    d.pal = (float)campo_mesa(MESA_DECK_PAL), d.tam = (float)campo_mesa(MESA_DECK_TAM);
    d.wD = std::floor(std::fmax(texto_ancho(d.pal, "DECK"), texto_ancho(d.tam, "40")));
    d.ax = 16, d.aw = d.wD + 28, d.bx = d.wD + 56, d.bw = 680 - (d.wD + 56);
    return d;
}
constexpr float CX = 692, CW = 316, CAJA_Y = 16, CAJA_ALTO = 204;

struct Fila {
    int lado;
    const char *etiqueta;
    float y;
    uint32_t color, barra_arriba, barra_abajo;
};
static const Fila FILAS[2] = {{1, "COM", 26, 0x7CB8FFFFu, 0x9CCCFFFFu, 0x2A64C0FFu},
                              {0, "YOU", 124, 0xFF7C7CFFu, 0xFFA494FFu, 0xC03434FFu}};

// The panel and the box plates depend on the layout only: painted once per wD, then copied.
static std::vector<uint8_t> fondo;
static float fondo_wd = -1;

static void pintar_fondo(IdImagenHd l, uint8_t *p, int32_t w, int32_t h, const Disposicion &d) {
    size_t bytes = (size_t)w * (size_t)h * 4;
    if (p && fondo_wd == d.wD && fondo.size() == bytes) {
        memcpy(p, fondo.data(), bytes);
        return;
    }
    lienzo_llenar(l, 0);
    lienzo_rectangulo(l, 0, 0, 1024, 236, 22, 0x707A8EFFu, 0x20252DFFu);
    lienzo_rectangulo(l, 6, 3, 1012, 5, 2.5f, 0xFFFFFF70u, 0xFFFFFF00u);
    lienzo_rectangulo(l, 9, 9, 1006, 218, 15, 0x06080BFFu, 0x10141AFFu);
    if (!p) return;
    const float cajas[3][2] = {{d.ax, d.aw}, {d.bx, d.bw}, {CX, CW}};
    for (const auto &k : cajas) campo_pintar_placa(p, w, (int32_t)k[0], (int32_t)CAJA_Y, (int32_t)k[1], (int32_t)CAJA_ALTO);
    fondo.assign(p, p + bytes), fondo_wd = d.wD;
}

// Box A of a row: the DECK label and the deck count.
static void fila_mazo(IdImagenHd l, const Disposicion &d, const Fila &f) {
    char texto[16];
    float y = (96 - (d.pal + 0.92f * d.tam)) / 2 + f.y - 6;
    brillante(l, d.ax + (d.aw - texto_ancho(d.pal, "DECK")) / 2, y, d.pal, VERDE, "DECK");
    int32_t mazo = (int32_t)campo.mazo_cache[f.lado] - 1;
    snprintf(texto, sizeof texto, "%d", mazo > 0 ? mazo : 0);
    brillante(l, d.ax + (d.aw - texto_ancho(d.tam, texto)) / 2, y + d.pal, d.tam, f.color, texto);
}

// Box B of a row: the tag, the LP and the life bar; all between rows f.y - 6 and f.y + 81.
static void fila_etiquetas(IdImagenHd l, const Disposicion &d, const Fila &f) {
    campo_texto_contorno(l, d.bx + 18, f.y, 60, f.color, f.etiqueta);
    brillante(l, d.bx + 18 + texto_ancho(60, f.etiqueta) + 14, f.y + 5, 50, VERDE, "LP");
}
static void fila_valor(IdImagenHd l, const Disposicion &d, const Fila &f) {
    char texto[16];
    float lx = d.bx + 18 + texto_ancho(60, f.etiqueta) + 14;
    int32_t lp = (int32_t)campo.lp_cache[f.lado] - 1;
    snprintf(texto, sizeof texto, "%d", lp > 0 ? lp : 0);
    float t = 64, ancho = texto_ancho(t, texto), sitio = 656 - (lx + texto_ancho(50, "LP") + 18);
    if (ancho > sitio && sitio > 10) t = 64 * sitio / ancho, ancho = texto_ancho(t, texto);
    brillante(l, 656 - ancho, (64 - t) / 2 + f.y - 3, t, CLARO, texto);
    float largo = d.bw - 42, tope = campo.lp_tope[f.lado];
    float r = tope > 0 ? std::fmin(1.0f, std::fmax(0.0f, campo.lp_mostrado[f.lado] / tope)) : 0;
    lienzo_rectangulo(l, d.bx + 18, f.y + 70, largo, 11, 5.5f, 0x0B1C18FFu, 0x07120FFFu);
    if (r > 0.01f) {
        lienzo_rectangulo(l, d.bx + 18, f.y + 70, r * largo, 11, 5.5f, f.barra_arriba, f.barra_abajo);
        lienzo_rectangulo(l, d.bx + 22, f.y + 71, r * (largo - 8), 3, 1.5f, 0xFFFFFF55u, 0xFFFFFF00u);
    }
}

static void separador_lp(IdImagenHd l, const Disposicion &d) {
    lienzo_rectangulo(l, d.wD + 76, 115, d.bw - 40, 2, 0, 0x9CFFB438u, 0x9CFFB438u);
}

static void redibujar(IdImagenHd l) {
    int32_t w = 0, h = 0;
    uint8_t *p = lienzo_pixeles(l, &w, &h);
    if (p && (w < 1024 || h < 236)) p = nullptr;
    Disposicion d = disposicion();
    pintar_fondo(l, p, w, h, d);
    for (const Fila &f : FILAS) fila_mazo(l, d, f), fila_etiquetas(l, d, f), fila_valor(l, d, f);
    separador_lp(l, d);
    lienzo_rectangulo(l, 32, 115, d.wD - 4, 2, 0, 0x9CFFB438u, 0x9CFFB438u);
    brillante(l, 850 - texto_ancho(44, "FIELD") / 2, 30, 44, VERDE, "FIELD");
    lienzo_rectangulo(l, 722, 88, 256, 2, 0, 0x9CFFB430u, 0x9CFFB430u);
    const char *nombre = terreno(campo.terreno_cache - 1);
    float t = 56, ancho = texto_ancho(t, nombre);
    if (ancho > 276) t = 56 * 276 / ancho, ancho = texto_ancho(t, nombre);
    campo_texto_contorno(l, 850 - ancho / 2, 112, t, CLARO, nombre);
    const float cajas[3][2] = {{d.ax, d.aw}, {d.bx, d.bw}, {CX, CW}};
    if (p)
        for (const auto &k : cajas) campo_pintar_brillo(p, w, (int32_t)k[0], (int32_t)CAJA_Y, (int32_t)k[1], (int32_t)CAJA_ALTO);
    lienzo_subir(l);
    campo.redibujos++;
}

// Only LP changed: box B's band of each changed row is painted anew from the panel, in
// the whole redraw's order (its row, then the separator), and glossed again. Nothing
// else touches those pixels, so the canvas is the one the whole redraw would make.
static bool redibujar_lp(IdImagenHd l, uint32_t lados) {
    int32_t w = 0, h = 0;
    uint8_t *p = lienzo_pixeles(l, &w, &h);
    Disposicion d = disposicion();
    if (!p || w < 1024 || h < 236 || fondo_wd != d.wD || fondo.size() != (size_t)w * (size_t)h * 4) return false;
    int32_t x0 = (int32_t)d.bx, x1 = (int32_t)(d.bx + d.bw);
    if ((float)x0 != d.bx || (float)x1 != d.bx + d.bw) return false;
    // Per row, the band with its tag and "LP" (drawn before the value) kept per layout.
    static std::vector<uint8_t> bandas[2];
    static float bandas_wd[2] = {-1, -1};
    size_t fila = 4 * (size_t)(x1 - x0);
    for (const Fila &f : FILAS) {
        if (!(lados >> f.lado & 1)) continue;
        int32_t y0 = (int32_t)f.y - 10, y1 = f.lado ? 112 : 210;  // side 1's band ends above the separator
        std::vector<uint8_t> &banda = bandas[f.lado];
        if (bandas_wd[f.lado] != d.wD || banda.size() != fila * (size_t)(y1 - y0)) {
            for (int32_t y = y0; y < y1; y++)
                memcpy(p + 4 * ((size_t)y * (size_t)w + (size_t)x0), fondo.data() + 4 * ((size_t)y * (size_t)w + (size_t)x0), fila);
            fila_etiquetas(l, d, f);
            banda.resize(fila * (size_t)(y1 - y0));
            for (int32_t y = y0; y < y1; y++)
                memcpy(banda.data() + fila * (size_t)(y - y0), p + 4 * ((size_t)y * (size_t)w + (size_t)x0), fila);
            bandas_wd[f.lado] = d.wD;
        } else {
            for (int32_t y = y0; y < y1; y++)
                memcpy(p + 4 * ((size_t)y * (size_t)w + (size_t)x0), banda.data() + fila * (size_t)(y - y0), fila);
        }
        fila_valor(l, d, f);
        if (f.lado == 0) separador_lp(l, d);
        campo_pintar_brillo_filas(p, w, x0, (int32_t)CAJA_Y, x1 - x0, (int32_t)CAJA_ALTO, y0 - (int32_t)CAJA_Y,
                                  y1 - (int32_t)CAJA_Y);
    }
    lienzo_subir(l);
    campo.redibujos++;
    return true;
}

// One side's displayed LP a frame nearer its real value; true when its rounded value changed.
static bool seguir_lp(int lado, float desde) {
    float lp = (float)duelo_lp(mods_contexto, lado), x = desde;
    if (lp > campo.lp_tope[lado]) campo.lp_tope[lado] = std::fmax(8000.0f, lp);
    float d = lp - x;
    if (std::fabs(d) >= 1.5f) d = d * 0.08f + (d > 0 ? 1.0f : -1.0f);
    x += d;
    campo.lp_mostrado[lado] = x;
    uint32_t valor = (uint32_t)(int32_t)std::lround(x) + 1;
    if (campo.lp_cache[lado] == valor) return false;
    campo.lp_cache[lado] = valor;
    return true;
}

void campo_rotulos(const CamaraCampo *c) {
    if (!mods_contexto) return;
    bool nuevo = !campo.lp_cache[0] && !campo.lp_cache[1];
    bool marcar = false;
    uint32_t lados = 0;
    for (int lado = 0; lado < 2; lado++)
        if (seguir_lp(lado, nuevo ? (float)duelo_lp(mods_contexto, lado) : campo.lp_mostrado[lado])) lados |= 1u << lado;
    uint32_t t = (uint32_t)duelo_global(mods_contexto, GLOBAL_TERRENO) + 1;
    if (t != campo.terreno_cache) campo.terreno_cache = t, marcar = true;
    for (int lado = 0; lado < 2; lado++) {
        int32_t restante = 0;
        campo_cuenta_cartas(lado, &restante, nullptr);
        uint32_t v = (uint32_t)restante + 1;
        if (v != campo.mazo_cache[lado]) campo.mazo_cache[lado] = v, marcar = true;
    }
    // deckPal and deckTam shape the boxes: a layout change redraws too.
    if (campo.rotulos && campo.version_rotulos != campo.version_mesa) marcar = true;
    if (!campo.rotulos) {
        if (!(campo.rotulos = lienzo_crear(1024, 236))) return;
        marcar = true;
    }
    uint32_t idioma = plataforma_idioma_ingles() ? 2 : 1;  // the terrain's name a whole redraw would write
    if (marcar || (lados && (idioma != campo.idioma_rotulos || !redibujar_lp(campo.rotulos, lados))))
        redibujar(campo.rotulos), campo.version_rotulos = campo.version_mesa, campo.idioma_rotulos = idioma;

    if (IdImagenHd brillo = campo.texturas[TEX_BRILLO_RADIAL]) {
        const float q[12] = {-114, -128.8f, -146.03f, 114, -128.8f, -146.03f, 114, -73.8f, -156.77f, -114, -73.8f, -156.77f};
        campo_quad_plano(c, brillo, q, 90);
    }
    const float q[12] = {-88, -121.8f, -148, 88, -121.8f, -148, 88, -80.8f, -156, -88, -80.8f, -156};
    campo_quad_plano(c, campo.rotulos, q, 255);
}
