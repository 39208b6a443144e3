// The scoreboard at the far edge of the desk: per player the cards left in the deck,
// the tag with the life points counting towards their real value and a life bar, and
// the terrain's name. One 1024 x 236 canvas, redrawn only when a shown value changes.
#include <cmath>
#include <cstdio>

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

static void redibujar(IdImagenHd l) {
    int32_t w = 0, h = 0;
    uint8_t *p = lienzo_pixeles(l, &w, &h);
    float pal = (float)campo_mesa(MESA_DECK_PAL), tam = (float)campo_mesa(MESA_DECK_TAM);
    float wD = std::floor(std::fmax(texto_ancho(pal, "DECK"), texto_ancho(tam, "40")));
    const float ax = 16, aw = wD + 28, bx = wD + 56, bw = 680 - (wD + 56), cx = 692, cw = 316;
    const float cajas[3][2] = {{ax, aw}, {bx, bw}, {cx, cw}};

    lienzo_llenar(l, 0);
    lienzo_rectangulo(l, 0, 0, 1024, 236, 22, 0x707A8EFFu, 0x20252DFFu);
    lienzo_rectangulo(l, 6, 3, 1012, 5, 2.5f, 0xFFFFFF70u, 0xFFFFFF00u);
    lienzo_rectangulo(l, 9, 9, 1006, 218, 15, 0x06080BFFu, 0x10141AFFu);
    if (p && w >= 1024 && h >= 236)
        for (const auto &k : cajas) campo_pintar_placa(p, w, (int32_t)k[0], 16, (int32_t)k[1], 204);

    struct Fila { int lado; const char *etiqueta; float y; uint32_t color, barra_arriba, barra_abajo; };
    static const Fila FILAS[2] = {{1, "COM", 26, 0x7CB8FFFFu, 0x9CCCFFFFu, 0x2A64C0FFu},
                                  {0, "YOU", 124, 0xFF7C7CFFu, 0xFFA494FFu, 0xC03434FFu}};
    float H = pal + 0.92f * tam;
    char texto[24];
    for (const Fila &f : FILAS) {
        float y = (96 - H) / 2 + f.y - 6;
        brillante(l, ax + (aw - texto_ancho(pal, "DECK")) / 2, y, pal, VERDE, "DECK");
        int32_t mazo = (int32_t)campo.mazo_cache[f.lado] - 1;
        snprintf(texto, sizeof texto, "%d", mazo > 0 ? mazo : 0);
        brillante(l, ax + (aw - texto_ancho(tam, texto)) / 2, y + pal, tam, f.color, texto);
        campo_texto_contorno(l, bx + 18, f.y, 60, f.color, f.etiqueta);
        float lx = bx + 18 + texto_ancho(60, f.etiqueta) + 14;
        brillante(l, lx, f.y + 5, 50, VERDE, "LP");
        int32_t lp = (int32_t)campo.lp_cache[f.lado] - 1;
        snprintf(texto, sizeof texto, "%d", lp > 0 ? lp : 0);
        float t = 64, ancho = texto_ancho(t, texto), sitio = 656 - (lx + texto_ancho(50, "LP") + 18);
        if (ancho > sitio && sitio > 10) t = 64 * sitio / ancho, ancho = texto_ancho(t, texto);
        brillante(l, 656 - ancho, (64 - t) / 2 + f.y - 3, t, CLARO, texto);
        float largo = bw - 42, tope = campo.lp_tope[f.lado];
        float r = tope > 0 ? std::fmin(1.0f, std::fmax(0.0f, campo.lp_mostrado[f.lado] / tope)) : 0;
        lienzo_rectangulo(l, bx + 18, f.y + 70, largo, 11, 5.5f, 0x0B1C18FFu, 0x07120FFFu);
        if (r > 0.01f) {
            lienzo_rectangulo(l, bx + 18, f.y + 70, r * largo, 11, 5.5f, f.barra_arriba, f.barra_abajo);
            lienzo_rectangulo(l, bx + 22, f.y + 71, r * (largo - 8), 3, 1.5f, 0xFFFFFF55u, 0xFFFFFF00u);
        }
    }
    lienzo_rectangulo(l, wD + 76, 115, bw - 40, 2, 0, 0x9CFFB438u, 0x9CFFB438u);
    lienzo_rectangulo(l, 32, 115, wD - 4, 2, 0, 0x9CFFB438u, 0x9CFFB438u);
    brillante(l, 850 - texto_ancho(44, "FIELD") / 2, 30, 44, VERDE, "FIELD");
    lienzo_rectangulo(l, 722, 88, 256, 2, 0, 0x9CFFB430u, 0x9CFFB430u);
    const char *nombre = terreno(campo.terreno_cache - 1);
    float t = 56, ancho = texto_ancho(t, nombre);
    if (ancho > 276) t = 56 * 276 / ancho, ancho = texto_ancho(t, nombre);
    campo_texto_contorno(l, 850 - ancho / 2, 112, t, CLARO, nombre);
    if (p && w >= 1024 && h >= 236)
        for (const auto &k : cajas) campo_pintar_brillo(p, w, (int32_t)k[0], 16, (int32_t)k[1], 204);
    lienzo_subir(l);
    campo.redibujos++;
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
    for (int lado = 0; lado < 2; lado++)
        marcar |= seguir_lp(lado, nuevo ? (float)duelo_lp(mods_contexto, lado) : campo.lp_mostrado[lado]);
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
    if (marcar) redibujar(campo.rotulos), campo.version_rotulos = campo.version_mesa;

    if (IdImagenHd brillo = campo.texturas[TEX_BRILLO_RADIAL]) {
        const float q[12] = {-114, -128.8f, -146.03f, 114, -128.8f, -146.03f, 114, -73.8f, -156.77f, -114, -73.8f, -156.77f};
        campo_quad_plano(c, brillo, q, 90);
    }
    const float q[12] = {-88, -121.8f, -148, 88, -121.8f, -148, 88, -80.8f, -156, -88, -80.8f, -156};
    campo_quad_plano(c, campo.rotulos, q, 255);
}
