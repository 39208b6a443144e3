// Text in the game's own font on canvases, the game's character codes and text bytes
// in guest RAM, and the card names, descriptions and opponent names built from them.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "hd/medios.h"
#include "mods/json.h"
#include "mods/manifiesto.h"
#include "mods/mods.h"
#include "mods/packs.h"
#include "nucleo/bus.h"
#include "nucleo/memx.h"
#include "nucleo/registro.h"

// Text moves through one chain here: a UTF-8 character becomes a two-byte code, the code picks one
// of 128 cells in a coverage sheet, and the cell is sampled onto a canvas. Reading goes the other
// way, from a byte in guest RAM through the game's code table to UTF-8. The sheet is shared state
// that the measuring, drawing and encoding calls load on first use; letras_dibujar_glifo does not
// load it and draws nothing without it. Descriptions come first from a pack file that is polled
// for changes, then from guest RAM.
static const char ETIQUETA[] = "mods";

namespace {

constexpr uint32_t HOJA_DISCO = 0xB48000;
constexpr uint32_t TABLA_CODIGOS = 0x801D9000;
constexpr uint32_t NOMBRES_INDICE = 0x801D5800, NOMBRES_TEXTO = 0x801D0000;
constexpr uint32_t DESCRIPCIONES_INDICE = 0x801C0200, DESCRIPCIONES_TEXTO = 0x801C0000;
constexpr uint32_t RIVALES_INDICE = 0x801D5E50;
constexpr uint32_t CODIGOS_EXTRA = 0x800102B8;
constexpr int CARTAS_JUEGO = 722, RIVALES = 39;
constexpr uint32_t TEXTO_NOMBRE = 0x8000, TEXTO_DESCRIPCION = 0xD100;
constexpr int NOMBRE_FUENTE_MAX = 64, DESCRIPCION_FUENTE_MAX = 1024;

// One coverage byte per sheet pixel, 0 to 15, whichever source it came from. The advances and left
// margins are in pixels of the 256-wide sheet, so they do not change with escala. cargada means a
// load was tried, not that it worked; cobertura tells that.
struct HojaLetras {
    uint8_t *cobertura;
    int32_t ancho, alto, escala;
    float avance[128], izquierda[128];
    uint16_t codigos[29];
    int32_t cuantos_codigos;
    bool cargada;
};
HojaLetras hoja;

// The mod context wins over motor_cpu when both are set. A context without RAM counts as none, so
// callers need one null test before touching the bus.
CpuContexto *guest(void) {
    CpuContexto *c = mods_contexto ? mods_contexto : motor_cpu;
    return c && c->ram ? c : nullptr;
}

struct Par {
    char c;
    uint16_t codigo;
};
const Par PUNTUACION[22] = {{'!', 0x8149}, {'"', 0x8168}, {'#', 0x8194}, {'$', 0x8190}, {'%', 0x8193},
                            {'&', 0x8195}, {'\'', 0x8166}, {'(', 0x8169}, {')', 0x816A}, {'*', 0x8196},
                            {'+', 0x817B}, {',', 0x8143}, {'-', 0x817C}, {'.', 0x8144}, {'/', 0x815E},
                            {':', 0x8146}, {';', 0x8147}, {'<', 0x8183}, {'=', 0x8181}, {'>', 0x8184},
                            {'?', 0x8148}, {' ', 0x8140}};

struct Acento {
    uint16_t codigo;
    const char *utf8;
};
const Acento ACENTOS[11] = {{0x827A, "\xC3\xA1"}, {0x827B, "\xC3\xA9"}, {0x827C, "\xC3\xAD"}, {0x827D, "\xC3\xB3"},
                            {0x827E, "\xC3\xBA"}, {0x827F, "\xC3\xB1"}, {0x829B, "\xC3\x91"}, {0x829C, "\xC3\xBC"},
                            {0x829D, "\xC2\xBF"}, {0x829E, "\xC2\xA1"}, {0x829F, "\xC3\x89"}};

// Ink means a measured advance above zero, so the answer is false until medir has run on a loaded
// sheet.
bool con_tinta(uint16_t codigo) {
    int g = letras_glifo(codigo);
    return g >= 0 && hoja.cobertura && hoja.avance[g] > 0;
}

// Code of a two-byte character (U+00A0..U+00FC), the accented letters only while the
// sheet has ink for them.
uint16_t codigo_latino(uint32_t cp) {
    // propio is the accented code and llano the plain letter used when the sheet has no ink for
    // it. U+00E9 gives 0x827B with ink and 0x8285, the plain e, without.
    struct Letra {
        uint32_t cp;
        uint16_t propio, llano;
    };
    static const Letra LETRAS[] = {{0xC9, 0x829F, 0x8264}, {0xD1, 0x829B, 0x826D}, {0xE1, 0x827A, 0x8281},
                                   {0xE9, 0x827B, 0x8285}, {0xED, 0x827C, 0x8289}, {0xF1, 0x827F, 0x828E},
                                   {0xF3, 0x827D, 0x828F}, {0xFA, 0x827E, 0x8295}, {0xFC, 0x829C, 0x8295}};
    // These characters have a single choice and skip the ink test. The capitals Á, Í, Ó and Ú go
    // straight to their plain letters, as the code table has no accented form for them.
    switch (cp) {
    case 0xA0: return 0x8140;
    case 0xA1: return 0x829E;
    case 0xBF: return 0x829D;
    case 0xC1: return 0x8260;
    case 0xCD: return 0x8268;
    case 0xD3: return 0x826E;
    case 0xDA: return 0x8274;
    }
    for (const Letra &l : LETRAS)
        if (l.cp == cp) return con_tinta(l.propio) ? l.propio : l.llano;
    return 0;
}

// Next character of a UTF-8 text: its code, or -1 for bytes that make no character
// (stray continuation bytes). Never reads past the terminating NUL.
int32_t siguiente(const char **texto) {
    // At the NUL the pointer stays where it is and 0 comes back, the same value as a blank
    // character, so callers must test the text itself for its end.
    const uint8_t *p = (const uint8_t *)*texto;
    uint8_t b = *p;
    if (!b) return 0;
    if (b < 0x80) {
        *texto = (const char *)p + 1;
        return letras_ascii_a_codigo(b);
    }
    if (b < 0xC0) {  // a lone continuation byte and those behind it
        while (*p >= 0x80 && *p < 0xC0) p++;
        *texto = (const char *)p;
        return -1;
    }
    // The lead byte alone sets the length, and the pointer moves by that many bytes unless a NUL
    // comes first. Sequences of three and four bytes are stepped over whole and become one blank.
    int largo = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
    int n = 1;
    while (n < largo && p[n]) n++;
    *texto = (const char *)p + n;
    if (n < largo) return 0;  // cut short by the NUL: one blank character
    if (largo == 2) {
        if ((p[1] & 0xC0) != 0x80) return 0;
        uint32_t cp = (uint32_t)(b & 0x1F) << 6 | (p[1] & 0x3F);
        return cp >= 0xA0 && cp <= 0xFC ? codigo_latino(cp) : 0;
    }
    return 0;
}

// Pen step at text size 12, where one unit is one pixel of the 256-wide sheet. Blanks and
// characters without ink take 4; the rest take their measured width plus a gap of 0.6.
float avance(int32_t codigo) {
    if (codigo == 0 || codigo == 0x8140) return 4;
    int g = letras_glifo((uint16_t)codigo);
    if (g >= 0 && hoja.cobertura && hoja.avance[g] > 0) return hoja.avance[g] + 0.6f;
    return 4;
}

// Finds the ink columns of each 8x12 cell, 16 cells to a row. Ink in columns 2 to 5 at escala 1
// gives a left margin of 2 - 1 = 1 and an advance of 6 + 1 - 1 = 6; at escala 4 the same shape
// fills columns 8 to 23 and gives the same two numbers.
void medir(void) {
    int s = hoja.escala;
    for (int g = 0; g < 128; g++) {
        int x0 = (g % 16) * 8 * s, y0 = (g / 16) * 12 * s;
        int izq = -1, der = -1;
        // Coverage 1 and 2 is left out of the measure but still drawn, as the dark edge of a
        // glyph. Counting it here would widen the spacing.
        for (int y = y0; y < y0 + 12 * s && y < hoja.alto; y++)
            for (int x = 0; x < 8 * s && x0 + x < hoja.ancho; x++)
                if (hoja.cobertura[(size_t)y * hoja.ancho + x0 + x] >= 3) {
                    if (izq < 0 || x < izq) izq = x;
                    if (x > der) der = x;
                }
        // An empty cell gets advance 0, which con_tinta, avance and texto_dibujar all read as "no
        // glyph".
        if (izq < 0) {
            hoja.avance[g] = hoja.izquierda[g] = 0;
            continue;
        }
        float i = (float)izq / s - 1;
        hoja.izquierda[g] = i > 0 ? i : 0;
        hoja.avance[g] = (float)(der + 1) / s + 1 - hoja.izquierda[g];
    }
}

bool hoja_del_pack(void) {
    if (!packs_hay()) return false;
    std::string ruta = std::string(packs_carpeta()) + "/letras-hd/hoja.png";
    int32_t w = 0, h = 0;
    uint8_t *p = imagen_cargar(ruta.c_str(), &w, &h);
    // The sheet must be square with a side that is a multiple of 256, because the cell positions
    // are those of the 256-wide sheet times escala. A 1024x1024 picture gives escala 4.
    bool sirve = p && w == h && w >= 256 && w % 256 == 0;
    if (sirve) {
        hoja.cobertura = (uint8_t *)malloc((size_t)w * h);
        sirve = hoja.cobertura != nullptr;
    }
    if (sirve) {
        // Takes the first channel and rounds it to 0..15, the range of the disc sheet: 255 gives
        // 263 / 17 = 15, and 8 gives 16 / 17 = 0. The thresholds in medir and the drawing code
        // rely on that range.
        for (size_t i = 0; i < (size_t)w * h; i++) hoja.cobertura[i] = (uint8_t)((p[i * 4] + 8) / 17);
        hoja.ancho = w, hoja.alto = h, hoja.escala = w / 256;
        REG(2, "letra: hoja HD del pack (%dx%d)", w, h);
    }
    free(p);
    return sirve;
}

bool hoja_del_disco(void) {
    const uint8_t *d = nullptr;
    uint32_t tamano = 0;
    if (packs_disco_rango("WA_MRG.MRG", HOJA_DISCO, 32768, &d, &tamano) != 0 || !d) return false;
    hoja.cobertura = (uint8_t *)malloc(256 * 256);
    if (!hoja.cobertura) return false;
    // Two pixels per byte, low half on the left: 0xF3 becomes 3, then 15. The 32768 bytes fill the
    // 256x256 sheet exactly. The index includes HOJA_DISCO because d is addressed from the start
    // of the file.
    for (int k = 0; k < 32768; k++) {
        hoja.cobertura[2 * k] = d[HOJA_DISCO + k] & 15;
        hoja.cobertura[2 * k + 1] = d[HOJA_DISCO + k] >> 4;
    }
    hoja.ancho = hoja.alto = 256, hoja.escala = 1;
    REG(2, "letra: hoja del juego (WA 0xB48000)");
    return true;
}

size_t largo_valido(const char *texto, size_t tope);

}  // namespace

void letras_cargar_hoja(void) {
    if (hoja.cargada) return;
    // Set before trying, so a missing sheet warns once and is not searched for again on every text
    // call. letras_olvidar_hoja is what allows another try.
    hoja.cargada = true;
    if (!hoja_del_pack() && !hoja_del_disco()) {
        mods_aviso("letra: no hay hoja de letras (ni HD en el pack ni la del disco)");
        return;
    }
    medir();
    // The extra codes are read from guest RAM in this one pass, up to 29 or the first 0xFFFF.
    // Codes outside 0x824F..0x829F resolve to a glyph only if a guest context exists at this
    // moment.
    hoja.cuantos_codigos = 0;
    if (CpuContexto *c = guest()) {
        for (int i = 0; i < 29; i++) {
            uint32_t w = bus_leer32(c, CODIGOS_EXTRA + 4u * i);
            if ((w & 0xFFFF) == 0xFFFF) break;
            hoja.codigos[hoja.cuantos_codigos++] = (uint16_t)w;
        }
    }
}

// Resets everything, cargada included, so the next text call loads and measures again. Use it when
// the sheet's source changes.
void letras_olvidar_hoja(void) {
    free(hoja.cobertura);
    hoja = HojaLetras{};
}

int32_t letras_glifo(uint16_t codigo) {
    // The direct range lands on cells 15 to 95: 0x824F, the digit 0, is cell 15 and 0x8260, the
    // letter A, is cell 32.
    if (codigo >= 0x824F && codigo <= 0x829F) return codigo - 0x8240;
    for (int i = 0; i < hoja.cuantos_codigos; i++) {
        if (hoja.codigos[i] != codigo) continue;
        // The extra codes fill the cells around the digits: entries 0 to 14 take cells 0 to 14,
        // and 15 to 21 take cells 25 to 31, between the digit 9 and the letter A. Later entries
        // have no cell.
        if (i < 15) return i;
        if (i <= 21) return i + 10;
        return -1;
    }
    return -1;
}

float letras_avance_glifo(int32_t glifo) { return glifo >= 0 && glifo < 128 ? hoja.avance[glifo] : 0; }

// Loads the sheet first because the choice between an accented and a plain letter depends on its
// ink. Stray bytes come back as 0 here, so a caller cannot tell them from a blank.
int32_t letras_utf8_siguiente(const char **texto) {
    if (!texto || !*texto) return 0;
    letras_cargar_hoja();
    int32_t c = siguiente(texto);
    return c < 0 ? 0 : c;
}

int32_t letras_ascii_a_codigo(int32_t c) {
    if (c >= 'A' && c <= 'Z') return 0x8260 + (c - 'A');
    if (c >= 'a' && c <= 'z') return 0x8281 + (c - 'a');
    if (c >= '0' && c <= '9') return 0x824F + (c - '0');
    for (const Par &p : PUNTUACION)
        if (p.c == c) return p.codigo;
    return 0;
}

// Writes one or two bytes without a NUL and returns how many, so salida needs room for two. Code 0
// becomes a space and an unknown code writes nothing. The accent codes sit in the gaps around the
// letter ranges (Z is 0x8279, z is 0x829A), so the order of the tests cannot hide one.
int32_t letras_codigo_a_utf8(uint32_t codigo, char *salida) {
    char c = 0;
    if (codigo >= 0x8260 && codigo <= 0x8279) c = (char)('A' + (codigo - 0x8260));
    else if (codigo >= 0x8281 && codigo <= 0x829A) c = (char)('a' + (codigo - 0x8281));
    else if (codigo >= 0x824F && codigo <= 0x8258) c = (char)('0' + (codigo - 0x824F));
    else if (codigo == 0) c = ' ';
    for (const Par &p : PUNTUACION)
        if (!c && p.codigo == codigo) c = p.c;
    if (c) {
        salida[0] = c;
        return 1;
    }
    for (const Acento &a : ACENTOS)
        if (a.codigo == codigo) {
            salida[0] = a.utf8[0], salida[1] = a.utf8[1];
            return 2;
        }
    return 0;
}

// Valid indexes stop at 239 (0xEF) because text bytes from 0xF0 up are controls. Callers mask the
// result to 16 bits, as the code is in the low half of the word.
uint32_t letras_codigo_juego(int32_t indice) {
    CpuContexto *c = guest();
    if (!c || indice < 1 || indice > 239) return 0;
    return bus_leer32(c, TABLA_CODIGOS + 4u * (uint32_t)indice);
}

// x, y and tamano are in canvas units, and tamano is the height of the 12-row cell. The low byte
// of color is ignored; opacity comes from alfa alone.
void letras_dibujar_glifo(Lienzo *l, int32_t glifo, float x, float y, float tamano, uint32_t color, int32_t alfa) {
    if (!l || !l->pixeles || !hoja.cobertura || glifo < 0 || glifo > 127) return;
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(tamano) || !(tamano > 0)) return;
    double k = l->escala, f = tamano / 12.0;
    // The cell starts on a whole canvas pixel. With canvas scale 2, size 12 and sheet escala 1 it
    // covers 16x24 pixels, and q below is 0.5 sheet pixels per canvas pixel.
    double ox = std::floor(k * x), oy = std::floor(k * y);
    double columnas = std::ceil(8 * f * k), filas = std::ceil(12 * f * k);
    // Only the part of the cell that lies on the canvas is walked.
    double i0 = ox < 0 ? -ox : 0, j0 = oy < 0 ? -oy : 0;
    double i1 = std::min(columnas, (double)l->ancho - ox), j1 = std::min(filas, (double)l->alto - oy);
    if (i0 >= i1 || j0 >= j1) return;
    int s = hoja.escala, ancho_celda = 8 * s, alto_celda = 12 * s;
    int cx = (glifo % 16) * ancho_celda, cy = (glifo / 16) * alto_celda;
    double q = s / (k * f);
    int r = (int)(color >> 24), g = (int)((color >> 16) & 255), b = (int)((color >> 8) & 255);
    // Anything outside the glyph's own cell reads as 0; otherwise the interpolation at the edges
    // would pull in ink from neighbouring glyphs.
    auto valor = [&](int x, int y) -> int {
        if (x < 0 || x >= ancho_celda || y < 0 || y >= alto_celda) return 0;
        int hx = cx + x, hy = cy + y;
        if (hx >= hoja.ancho || hy >= hoja.alto) return 0;
        return hoja.cobertura[(size_t)hy * hoja.ancho + hx];
    };
    for (int64_t j = (int64_t)j0; j < (int64_t)j1; j++) {
        double sy = ((double)j + 0.5) * q - 0.5;
        double y0 = std::floor(sy), fy = sy - y0;
        for (int64_t i = (int64_t)i0; i < (int64_t)i1; i++) {
            double sx = ((double)i + 0.5) * q - 0.5;
            double x0 = std::floor(sx), fx = sx - x0;
            int xa = (int)x0, ya = (int)y0;
            double W = 0, S = 0;
            const int vx[4] = {xa, xa + 1, xa, xa + 1}, vy[4] = {ya, ya, ya + 1, ya + 1};
            const double peso[4] = {(1 - fy) * (1 - fx), (1 - fy) * fx, fy * (1 - fx), fy * fx};
            // W gathers the weight of every non-zero sample and becomes the opacity; S gathers
            // brightness. Samples of 1 and 2 add weight but no light, which gives a black outline.
            // From 3 up the light runs from 0.45 to 1: a sample of 9 gives 0.45 + 6 * 0.55 / 12 =
            // 0.725.
            for (int n = 0; n < 4; n++) {
                int v = valor(vx[n], vy[n]);
                if (!v) continue;
                W += peso[n];
                if (v >= 3) S += peso[n] * (0.45 + (v - 3) * 0.55 / 12);
            }
            if (W <= 0.01) continue;
            int a = (int)(alfa * W);
            if (a <= 0) continue;
            double brillo = S / W;
            uint8_t *p = l->pixeles + ((size_t)(oy + (double)j) * (size_t)l->ancho + (size_t)(ox + (double)i)) * 4;
            lienzo_mezclar_pixel(p, (int)(r * brillo), (int)(g * brillo), (int)(b * brillo), a);
        }
    }
}

// Adds the same steps as texto_dibujar, so the two must change together or centred text drifts. A
// space at size 24 measures 4 * 24 / 12 = 8 canvas units.
float texto_ancho(float tamano, const char *texto) {
    if (!texto) return 0;
    letras_cargar_hoja();
    float p = 0;
    while (*texto) {
        int32_t c = siguiente(&texto);
        if (c >= 0) p += avance(c) * tamano / 12;
    }
    return p;
}

float texto_dibujar(IdImagenHd lienzo, float x, float y, float tamano, uint32_t color, int32_t alfa,
                    const char *texto) {
    // The recorder is told before any check, so null texts and dead canvases are reported too.
    if (lienzo_grabadora) {
        LlamadaLienzo g{LLAMADA_TEXTO, lienzo, x, y, 0, 0, tamano, color, color, alfa, 0, nullptr, 0, 0, texto};
        lienzo_grabadora(&g);
    }
    if (!texto) return 0;
    letras_cargar_hoja();
    // A dead canvas does not stop the walk: nothing is drawn, but the width is still returned.
    Lienzo *l = lienzo_registro(lienzo);
    float p = 0;
    while (*texto) {
        int32_t c = siguiente(&texto);
        if (c < 0) continue;
        int g = c ? letras_glifo((uint16_t)c) : -1;
        // Taking off the left margin puts narrow glyphs, which sit inside their cell, next to the
        // pen, at most one sheet pixel away.
        if (l && hoja.cobertura && g >= 0 && hoja.avance[g] > 0)
            letras_dibujar_glifo(l, g, x + p - hoja.izquierda[g] * tamano / 12, y, tamano, color, alfa);
        p += avance(c) * tamano / 12;
    }
    return p;
}

// ---- Game text bytes ----

int letras_texto_juego_a_utf8(uint32_t direccion, char *salida, int32_t tamano, int32_t *color) {
    if (color) *color = 0;
    if (!salida || tamano < 1) return 0;
    CpuContexto *c = guest();
    int32_t n = 0;
    // Stops at 0xFF or after 64 source bytes, which bounds the walk when the address holds no
    // text. The spare 4 bytes cover a two-byte character and the NUL, so a buffer of 4 or fewer
    // yields an empty text.
    for (int leidos = 0; c && leidos < NOMBRE_FUENTE_MAX && n < tamano - 4;) {
        uint8_t b = (uint8_t)bus_leer8(c, direccion + (uint32_t)leidos);
        if (b == 0xFF) break;
        // A 0xF8 control takes three bytes. The third goes through the code table, and the first
        // one that gives a single-byte character other than '#' becomes the colour; later ones do
        // not replace it.
        if (b == 0xF8) {
            uint8_t b2 = (uint8_t)bus_leer8(c, direccion + (uint32_t)leidos + 2);
            char u[2];
            if (letras_codigo_a_utf8(letras_codigo_juego(b2) & 0xFFFF, u) == 1 && u[0] != '#' && color && !*color)
                *color = (uint8_t)u[0];
            leidos += 3;
            continue;
        }
        leidos++;
        if (b < 0xF0) n += letras_codigo_a_utf8(b ? letras_codigo_juego(b) & 0xFFFF : 0, salida + n);
    }
    while (n > 0 && salida[n - 1] == ' ') n--;
    salida[n] = 0;
    return 0;
}

namespace {

// A card the name and description accessors answer for, and the guest address of its
// text (0 for a card past the game's own without an engine text).
bool carta_valida(int32_t carta, uint32_t id_propio, uint32_t indice, uint32_t base, uint32_t *direccion) {
    CpuContexto *c = guest();
    if (carta < 1 || carta > memx_cartas_activas() || !c) return false;
    // An engine text wins even for a card the game has itself. Name and description ids differ by
    // their base: card 5 asks for 0x8005 or 0xD105.
    if (uint32_t propio = memx_texto_propio(id_propio + (uint32_t)carta)) {
        *direccion = propio;
        return true;
    }
    // The game's tables end at 722. Each entry is a 16-bit offset from base, so the name of card
    // 10 is found through the half-word at 0x801D5800 + 20.
    if (carta > CARTAS_JUEGO) return false;
    *direccion = base + bus_leer16(c, indice + 2u * (uint32_t)carta);
    return true;
}

void vaciar(char *salida, int32_t tamano) {
    if (salida && tamano >= 1) *salida = 0;
}

// Longest prefix of at most tope bytes that does not split a UTF-8 character.
size_t largo_valido(const char *texto, size_t tope) {
    // If the byte after the cut is a continuation byte, the cut moves back to its lead byte. For
    // "aé" (3 bytes) and a limit of 2, the result is 1.
    size_t n = strlen(texto);
    if (n <= tope) return n;
    n = tope;
    while (n > 0 && ((uint8_t)texto[n] & 0xC0) == 0x80) n--;
    return n;
}

// textos points into doc, so both are replaced together. The starting size -2 differs from -1,
// which stands for "no file", so the first look counts as a change.
struct Descripciones {
    DocumentoJson *doc;
    const ValorJson *textos;
    int64_t tamano = -2, fecha;
    uint64_t cuadro;  // 0 = never looked
} descripciones;

void mirar_descripciones(void) {
    // Looks at the disk at most once per 60 frames. Because 0 means "never looked", frame 0 is
    // stored as 1.
    if (descripciones.cuadro && mods_cuadro_contador - descripciones.cuadro < 60) return;
    descripciones.cuadro = mods_cuadro_contador ? mods_cuadro_contador : 1;
    const char *carpeta = packs_carpeta();
    if (!carpeta || !*carpeta) return;
    char ruta[2400];
    int64_t tamano = -1, fecha = 0;
    if (packs_ruta_texto("descripciones.json", ruta, sizeof ruta)) {
        std::error_code e;
        std::filesystem::path p((const char8_t *)ruta);
        auto t = std::filesystem::file_size(p, e);
        if (!e) {
            tamano = (int64_t)t;
            auto f = std::filesystem::last_write_time(p, e);
            fecha = e ? 0 : (int64_t)f.time_since_epoch().count();
        }
    }
    // Same size and date keep the parsed document. The new stamp is stored before parsing, so a
    // file that fails to parse is not read again until it changes, and a deleted one drops its
    // texts.
    if (tamano == descripciones.tamano && fecha == descripciones.fecha) return;
    descripciones.tamano = tamano, descripciones.fecha = fecha;
    json_liberar(descripciones.doc);
    descripciones.doc = nullptr, descripciones.textos = nullptr;
    if (tamano < 0) return;
    char error[200];
    descripciones.doc = json_leer_archivo(ruta, error, sizeof error);
    if (descripciones.doc) descripciones.textos = json_miembro(json_raiz(descripciones.doc), "textos");
}

}  // namespace

int carta_nombre(int32_t carta, char *salida, int32_t tamano, int32_t *color) {
    if (color) *color = 0;
    vaciar(salida, tamano);
    uint32_t dir = 0;
    if (!salida || tamano < 1 || !carta_valida(carta, TEXTO_NOMBRE, NOMBRES_INDICE, NOMBRES_TEXTO, &dir)) return -1;
    letras_texto_juego_a_utf8(dir, salida, tamano, color);
    return *salida ? 0 : -1;  // a card without a name has none
}

// Rivals run from 1 to 39 and share the text base of the card names. Unlike carta_nombre, an empty
// name still returns 0.
int letras_nombre_duelista(int32_t rival, char *salida, int32_t tamano) {
    vaciar(salida, tamano);
    CpuContexto *c = guest();
    if (!salida || tamano < 1 || rival < 1 || rival > RIVALES || !c) return -1;
    uint32_t dir = NOMBRES_TEXTO + bus_leer16(c, RIVALES_INDICE + 2u * (uint32_t)rival);
    letras_texto_juego_a_utf8(dir, salida, tamano, nullptr);
    return 0;
}

int32_t letras_descripcion(int32_t carta, char *salida, int32_t tamano) {
    vaciar(salida, tamano);
    uint32_t dir = 0;
    if (!salida || tamano < 1) return -1;
    bool valida = carta_valida(carta, TEXTO_DESCRIPCION, DESCRIPCIONES_INDICE, DESCRIPCIONES_TEXTO, &dir);
    // A card without a game text may go on while it is within the active range, since the pack can
    // describe it. Card 730 with no engine text is answered if "730" is in the file, and otherwise
    // ends in -1 below.
    if (!valida && !(carta >= 1 && carta <= memx_cartas_activas() && guest())) return -1;
    mirar_descripciones();
    char clave[16];
    snprintf(clave, sizeof clave, "%d", (int)carta);
    const char *propio = descripciones.textos ? json_texto(json_miembro(descripciones.textos, clave), nullptr) : nullptr;
    if (propio && *propio) {
        // The text is copied out because a later look at the file may free the document it belongs
        // to.
        size_t n = largo_valido(propio, (size_t)tamano - 1);
        memcpy(salida, propio, n);
        salida[n] = 0;
        return 0;
    }
    if (!valida) return -1;
    CpuContexto *c = guest();
    int32_t n = 0;
    // Same walk as for names, except that 0xFE becomes a line break, colour controls are dropped
    // and trailing blanks stay.
    for (int leidos = 0; leidos < DESCRIPCION_FUENTE_MAX && n < tamano - 4;) {
        uint8_t b = (uint8_t)bus_leer8(c, dir + (uint32_t)leidos);
        if (b == 0xFF) break;
        if (b == 0xF8) {
            leidos += 3;
            continue;
        }
        leidos++;
        if (b == 0xFE)
            salida[n++] = '\n';
        else if (b < 0xF0)
            n += letras_codigo_a_utf8(b ? letras_codigo_juego(b) & 0xFFFF : 0, salida + n);
    }
    salida[n] = 0;
    return 0;
}

// Inverse of the readers above: returns the bytes written including the closing 0xFF, or 0 without
// a guest or a buffer. A null text gives just the 0xFF. Text that does not fit is cut without
// notice.
uint32_t letras_utf8_a_texto_juego(const char *texto, uint8_t *salida, int32_t tamano) {
    CpuContexto *c = guest();
    if (!c || !salida || tamano < 1) return 0;
    uint16_t codigos[240] = {};
    // The table is copied once so that the search for each character does not go through the bus.
    for (int i = 1; i <= 239; i++) codigos[i] = (uint16_t)letras_codigo_juego(i);
    if (!texto) {
        salida[0] = 0xFF;
        return 1;
    }
    letras_cargar_hoja();
    int32_t n = 0;
    while (*texto && n < tamano - 1) {
        if (*texto == '\n') {
            salida[n++] = 0xFE;
            texto++;
            continue;
        }
        int32_t codigo = siguiente(&texto);
        if (codigo < 0) continue;
        uint8_t b = 0;
        // Blanks skip the search, so a table entry holding 0 cannot match them. They and
        // characters missing from the table are written as byte 0. If a code appears twice, the
        // lowest index wins.
        if (codigo != 0 && codigo != 0x8140)
            for (int i = 1; i <= 239 && !b; i++)
                if (codigos[i] == codigo) b = (uint8_t)i;
        salida[n++] = b;
    }
    salida[n++] = 0xFF;
    return (uint32_t)n;
}

// The first character of a name as one whole UTF-8 sequence (a photo disc's initial):
// "?" for an empty text or one that starts with a broken or cut sequence.
int32_t letras_primer_caracter(const char *texto, char salida[5]) {
    // The fallback is written first, so each early return below leaves "?" with length 1.
    salida[0] = '?', salida[1] = 0;
    if (!texto || !*texto) return 1;
    const uint8_t *p = (const uint8_t *)texto;
    const char *fin = texto;
    letras_utf8_siguiente(&fin);
    int32_t n = (int32_t)(fin - texto);
    // 0xC0, 0xC1 and 0xF5 upwards cannot start valid UTF-8. Comparing with the step taken above
    // catches cut sequences: 0xC3 before the NUL moves 1 byte where 2 are needed.
    int32_t largo = p[0] < 0x80 ? 1 : p[0] < 0xC2 ? 0 : p[0] < 0xE0 ? 2 : p[0] < 0xF0 ? 3 : p[0] < 0xF5 ? 4 : 0;
    if (!largo || n != largo) return 1;
    for (int32_t i = 1; i < largo; i++)
        if ((p[i] & 0xC0) != 0x80) return 1;
    uint32_t cp = largo == 1 ? p[0]
                  : largo == 2 ? (uint32_t)(p[0] & 0x1F) << 6 | (p[1] & 0x3F)
                  : largo == 3 ? (uint32_t)(p[0] & 0x0F) << 12 | (uint32_t)(p[1] & 0x3F) << 6 | (p[2] & 0x3F)
                               : (uint32_t)(p[0] & 0x07) << 18 | (uint32_t)(p[1] & 0x3F) << 12 |
                                     (uint32_t)(p[2] & 0x3F) << 6 | (p[3] & 0x3F);
    static const uint32_t menor[5] = {0, 0, 0x80, 0x800, 0x10000};  // overlong forms
    // The bytes E0 80 AF decode to 0x2F, below the 0x800 that three bytes require, so they give
    // "?". Surrogates and values past U+10FFFF do too.
    if (cp < menor[largo] || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return 1;
    memcpy(salida, texto, (size_t)largo);
    salida[largo] = 0;
    return largo;
}
