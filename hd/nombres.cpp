// HD card-name strips: each card's name rendered from a TrueType font, fitted to the
// place and size of the game's own lettering in its 96 x 14 strip, delivered as an
// indexed image the renderer draws through the game's palette. The same font writes
// names on canvases.
#include "hd/nombres.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dispositivos/archivo.h"
#include "hd/fuente_segura.h"
#include "hd/medios.h"
#include "mods/manifiesto.h"
#include "mods/mods.h"
#include "nucleo/registro.h"
#include "plataforma/config.h"

// Static functions only: other folders carry their own copy of stb_truetype.
#define STBTT_STATIC
#define STB_TRUETYPE_IMPLEMENTATION
#include <stb/stb_truetype.h>

static const char ETIQUETA[] = "mods";

namespace {

constexpr int CARTAS = 722;
// A card's strip starts at TIRA_INICIO + TIRA_PASO * carta with carta counted from 1, so card 1 is
// at 0x16B840. Its 672 bytes hold 96 x 14 pixels, two to a byte.
constexpr uint32_t TIRA_INICIO = 0x168040, TIRA_PASO = 14336, TIRA_BYTES = 672;
constexpr int TIRA_ANCHO = 96, TIRA_ALTO = 14;
constexpr uint64_t FUENTE_MAXIMA = 64u << 20;
// Bounds on one glyph's bitmap in pixels; rasterizar leaves out a glyph that exceeds either of
// them.
constexpr int GLIFO_ANCHO_MAX = 512, GLIFO_ALTO_MAX = 256;
constexpr int64_t BUFFER_LADO_MAX = 16384;

// Coverage that stands for each palette index: the middle of the band nombres_nivel gives that
// level, for example 0.775 for level 2, which spans 0.7 to 0.85. Index 1 is the strongest and 7
// the faintest; 8 to 15 count as full ink, like 1.
const float INTENSIDAD[16] = {0, 0.925f, 0.775f, 0.625f, 0.475f, 0.34f, 0.22f, 0.11f,
                              0.925f, 0.925f, 0.925f, 0.925f, 0.925f, 0.925f, 0.925f, 0.925f};

// The module's whole state. Fits are indexed directly by card number from 1, while strips are
// packed from card 1 at offset 0. The cache holds a single rendered strip, the last one asked for.
struct Estado {
    uint8_t *fuente_bytes;
    stbtt_fontinfo fuente;
    int glifos;
    bool cargada;
    int escala;
    uint8_t *tiras;  // 722 x 1344 indices
    AjusteNombre ajustes[CARTAS + 1];
    int cache_carta;
    uint8_t *cache;
    int cache_ancho, cache_alto;
    int traza;
    uint64_t renders;
};
Estado e;

// Glyph outlines, parsed once per font: a fit renders the same glyphs a hundred times.
struct Forma {
    stbtt_vertex *vertices;
    int cantidad;
    // Tells a glyph not parsed yet from one that was parsed and has no outline, since both have
    // null vertices and a count of 0.
    bool leida;
};
std::vector<Forma> formas;

// Must run while e.fuente is still intact, because stbtt_FreeShape takes the font the outlines
// came from.
void soltar_formas(void) {
    for (Forma &f : formas)
        if (f.vertices) stbtt_FreeShape(&e.fuente, f.vertices);
    formas.clear();
}

// Parses glyph g on first use and keeps it. The table is sized to the font's glyph count, so g
// must lie in 0 to e.glifos - 1, which glifo_de ensures for every glyph stored in a TextoNombres.
const Forma &forma(int g) {
    if (formas.size() != (size_t)e.glifos) formas.assign((size_t)e.glifos, Forma{nullptr, 0, false});
    Forma &f = formas[(size_t)g];
    if (!f.leida) {
        f.cantidad = stbtt_GetGlyphShape(&e.fuente, g, &f.vertices);
        f.leida = true;
    }
    return f;
}

bool finito(float v) { return std::isfinite(v); }

int glifo_de(uint32_t cp) {
    int g = stbtt_FindGlyphIndex(&e.fuente, (int)cp);
    return g < e.glifos ? g : 0;  // an index past the glyph count is none
}

bool tiene_contorno(int g, int *x0, int *y0, int *x1, int *y1) {
    return !stbtt_IsGlyphEmpty(&e.fuente, g) && stbtt_GetGlyphBox(&e.fuente, g, x0, y0, x1, y1);
}

// One UTF-8 character; a lead byte followed by too few non-zero bytes is one
// character whose code point is the byte itself.
uint32_t utf8(const char **t) {
    const uint8_t *p = (const uint8_t *)*t;
    uint8_t b = p[0];
    int largo = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    // Checking the following bytes for zero keeps the pointer from jumping over the terminator
    // when a text ends in the middle of a character.
    for (int i = 1; i < largo; i++)
        if (!p[i]) {
            *t = (const char *)p + 1;
            return b;
        }
    *t = (const char *)p + largo;
    if (largo == 1) return b;
    // The mask strips the length bits from the lead byte: 0x1F for two bytes, 0x0F for three, 0x07
    // for four. For C3 B1, 0xC3 & 0x1F is 3, and 3 << 6 | 0x31 gives 0xF1, the letter ñ.
    uint32_t cp = b & (0x7F >> largo);
    for (int i = 1; i < largo; i++) cp = cp << 6 | (p[i] & 0x3F);
    return cp;
}

struct Ajuste {
    float sx, sy, ox, oy;
};

// Catches the infinities and NaNs that come from dividing by an empty width or height, as well as
// zero or mirrored scales.
bool ajuste_valido(const Ajuste &a) {
    return finito(a.sx) && finito(a.sy) && finito(a.ox) && finito(a.oy) && a.sx > 0 && a.sy > 0;
}

// Adds the text's coverage (0 to 1) to buf, which the caller must have cleared. F is pixels per
// layout unit, and corre_x and corre_y shift the result in pixels after scaling. The static bitmap
// is reused from call to call, so calls must not overlap.
void rasterizar(const TextoNombres &t, const Ajuste &a, float F, float *buf, int W, int H, float corre_x = 0,
                float corre_y = 0) {
    if (!ajuste_valido(a) || !finito(F)) return;
    static std::vector<uint8_t> bitmap;
    for (uint32_t n = 0; n < t.cantidad; n++) {
        double X = ((double)a.sx * t.pluma[n] + a.ox) * F + corre_x, Y = (double)a.oy * F + corre_y;
        // Keeps the later conversions to integers within range; a glyph placed this far away could
        // not land in the buffer anyway.
        if (!std::isfinite(X) || !std::isfinite(Y) || std::fabs(X) > 1e7 || std::fabs(Y) > 1e7) continue;
        // The whole part of the position picks the pixel and the fraction goes to the rasterizer,
        // so moving a name by a quarter pixel changes its antialiasing. The fit depends on this to
        // see steps smaller than a pixel.
        double ix = std::floor(X), iy = std::floor(Y);
        float fx = (float)(X - ix), fy = (float)(Y - iy);
        float ex = a.sx * F, ey = a.sy * F;
        int c0, r0, c1, r1;
        stbtt_GetGlyphBitmapBoxSubpixel(&e.fuente, (int)t.glifo[n], ex, ey, fx, fy, &c0, &r0, &c1, &r1);
        int w = c1 - c0, h = r1 - r0;
        if (w < 1 || h < 1 || w > GLIFO_ANCHO_MAX || h > GLIFO_ALTO_MAX) continue;
        bitmap.assign((size_t)w * h, 0);
        // As stbtt_MakeGlyphBitmapSubpixel does, with the outline kept.
        const Forma &f = forma((int)t.glifo[n]);
        if (f.cantidad <= 0) continue;
        stbtt__bitmap destino{w, h, w, bitmap.data()};
        // 0.35 is the curve flatness tolerance in pixels, and the 1 after r0 flips the outline
        // from the font's y-up to the image's y-down.
        stbtt_Rasterize(&destino, 0.35f, f.vertices, f.cantidad, ex, ey, fx, fy, c0, r0, 1, e.fuente.userdata);
        int64_t bx = (int64_t)ix + c0, by = (int64_t)iy + r0;
        for (int y = 0; y < h; y++) {
            int64_t py = by + y;
            if (py < 0 || py >= H) continue;
            for (int x = 0; x < w; x++) {
                int64_t px = bx + x;
                uint8_t v = bitmap[(size_t)y * w + x];
                if (!v || px < 0 || px >= W) continue;
                float &d = buf[py * W + px];
                // Neighbouring glyphs may overlap, so coverage is summed and capped at 1 rather
                // than overwritten.
                d = std::min(1.0f, d + v / 255.0f);
            }
        }
    }
    // Counts calls, not names: each trial of a fit adds one too.
    e.renders++;
}

void difuminar(float *img) {
    for (int y = 0; y < TIRA_ALTO; y++) {
        // The row is built apart because each pixel needs its left neighbour's value from before
        // the blur.
        float fila[TIRA_ANCHO];
        for (int x = 0; x < TIRA_ANCHO; x++) {
            float iz = x > 0 ? img[y * TIRA_ANCHO + x - 1] : 0, de = x < TIRA_ANCHO - 1 ? img[y * TIRA_ANCHO + x + 1] : 0;
            fila[x] = (iz + 2 * img[y * TIRA_ANCHO + x] + de) / 4;
        }
        memcpy(img + y * TIRA_ANCHO, fila, sizeof fila);
    }
}

// Renders at twice the strip's size and averages each 2 x 2 block, giving coverage at the game's
// own resolution to compare with its lettering.
void reducir(const TextoNombres &t, const Ajuste &a, float *salida) {
    static float grande[192 * 28];
    memset(grande, 0, sizeof grande);
    rasterizar(t, a, 2, grande, 192, 28);
    for (int y = 0; y < TIRA_ALTO; y++)
        for (int x = 0; x < TIRA_ANCHO; x++)
            salida[y * TIRA_ANCHO + x] = (grande[(2 * y) * 192 + 2 * x] + grande[(2 * y) * 192 + 2 * x + 1] +
                                          grande[(2 * y + 1) * 192 + 2 * x] + grande[(2 * y + 1) * 192 + 2 * x + 1]) /
                                         4;
}

// Sum of squared differences between the blurred render and objetivo, which must already be
// blurred the same way. An unusable fit costs INFINITY, so the search can never choose it.
double error_ajuste(const TextoNombres &t, const Ajuste &a, const float *objetivo) {
    if (!ajuste_valido(a)) return INFINITY;
    float img[TIRA_ANCHO * TIRA_ALTO];
    reducir(t, a, img);
    difuminar(img);
    double s = 0;
    for (int i = 0; i < TIRA_ANCHO * TIRA_ALTO; i++) s += (double)(img[i] - objetivo[i]) * (img[i] - objetivo[i]);
    return s;
}

// Searches for the scale and position that best reproduce the strip, and falls back on the ink's
// box when the match is poor. Returns a label for the trace, or null on failure, in which case
// *relativo is left as it was.
const char *ajustar_tira(const uint8_t *tira, const TextoNombres &t, AjusteNombre &r, double *relativo) {
    // Failure is recorded first, so every early return leaves -1 and nombres_imagen_tira does not
    // repeat a hopeless fit for that card.
    r.estado = -1;
    float T[TIRA_ANCHO * TIRA_ALTO];
    int xmin = TIRA_ANCHO, xmax = -1, ymin = TIRA_ALTO, ymax = -1;
    for (int y = 0; y < TIRA_ALTO; y++)
        for (int x = 0; x < TIRA_ANCHO; x++) {
            T[y * TIRA_ANCHO + x] = INTENSIDAD[tira[y * TIRA_ANCHO + x] & 15];
            if (T[y * TIRA_ANCHO + x] > 0) {
                xmin = std::min(xmin, x), xmax = std::max(xmax, x);
                ymin = std::min(ymin, y), ymax = std::max(ymax, y);
            }
        }
    // A blank strip or a text box without area gives nothing to fit.
    if (xmax < 0 || !(t.x0 < t.x1) || !(t.y0 < t.y1)) return nullptr;
    float objetivo[TIRA_ANCHO * TIRA_ALTO];
    memcpy(objetivo, T, sizeof T);
    difuminar(objetivo);
    // The target's own energy. Dividing the error by it makes one threshold work for short and
    // long names alike.
    double E = 0;
    for (float v : objetivo) E += (double)v * v;
    float pL = 0, pR = 0, pT = 0, pB = 0;
    // The strongest coverage on each border of the ink tells how far the ink really reaches into
    // that border pixel; only the fallback uses it.
    for (int y = 0; y < TIRA_ALTO; y++) pL = std::max(pL, T[y * TIRA_ANCHO + xmin]), pR = std::max(pR, T[y * TIRA_ANCHO + xmax]);
    for (int x = 0; x < TIRA_ANCHO; x++) pT = std::max(pT, T[ymin * TIRA_ANCHO + x]), pB = std::max(pB, T[ymax * TIRA_ANCHO + x]);

    float u = 1 / stbtt_ScaleForMappingEmToPixels(&e.fuente, 1);  // units per em
    float h = t.y1 - t.y0, w = t.x1 - t.x0;
    // Picks the em size that makes the name 13 pixels tall. With 1000 units per em and a box 650
    // high it gives 20, which the clamp lowers to 18.
    float z = h > 0 ? 13 * u / h : 18;
    z = std::clamp(z, 5.0f, 18.0f);
    Ajuste a;
    a.sy = z / u;
    // Starts with even proportions and narrows only a name wider than 94 pixels, which leaves one
    // column free on each side. The next line puts the left edge of the ink at x = 1.
    a.sx = a.sy * w > 94 ? 94 / w : a.sy;
    a.ox = 1 - t.x0 * a.sx;
    // Centres the box in the 14 rows, then goes down from its top by the height above the baseline
    // to get the baseline's y.
    a.oy = (14 - a.sy * h) * 0.5f + a.sy * t.y1;
    double mejor = error_ajuste(t, a, objetivo);
    // Starting steps for ox and oy in pixels, and for sx and sy as a fraction of the current
    // scale.
    float pasos[4] = {0.25f, 0.25f, 0.02f, 0.02f};
    // Coordinate descent: each parameter in turn is tried both ways, up to four steps each,
    // keeping only improvements. Steps halve every round, so position goes 0.25, 0.125, 0.0625,
    // 0.03125. At most 128 trials are rendered.
    for (int ronda = 0; ronda < 4; ronda++)
        for (int p = 0; p < 4; p++) {
            for (int dir = -1; dir <= 1; dir += 2)
                for (int vez = 0; vez < 4; vez++) {
                    Ajuste c = a;
                    float paso = pasos[p];
                    if (p == 0) c.ox += dir * paso;
                    if (p == 1) c.oy += dir * paso;
                    if (p == 2) {
                        c.sx = a.sx * (1 + dir * paso);
                        // Moves the origin so that the left edge, ox + sx * x0, stays put while
                        // the width changes; otherwise scaling would also shift the name.
                        c.ox = a.ox + (a.sx - c.sx) * t.x0;
                    }
                    if (p == 3) {
                        c.sy = a.sy * (1 + dir * paso);
                        // Likewise keeps the top edge, oy - sy * y1, fixed while the height
                        // changes.
                        c.oy = a.oy - a.sy * t.y1 + c.sy * t.y1;
                    }
                    double err = error_ajuste(t, c, objetivo);
                    // The small margin stops rounding noise from counting as progress; the first
                    // step that does not help ends that direction.
                    if (err + 0.000001 < mejor) {
                        a = c, mejor = err;
                    } else {
                        break;
                    }
                }
            pasos[p] *= 0.5f;
        }
    const char *etiqueta = "tira del editor";
    // Written as a negation so that a NaN also takes the fallback. A residue of 15 % or more of
    // the target's energy means the lettering was not matched.
    if (!(E > 0 && mejor / E < 0.15)) {
        etiqueta = "caja de la tira original";
        // Edges at sub-pixel precision: a leftmost column at 3 with peak 0.475 puts the edge at
        // 3.525, since only that share of the pixel is inked.
        float L = xmin + 1 - pL, R = xmax + pR, T0 = ymin + 1 - pT;
        std::vector<int> bases;
        // Collects the lowest well-inked pixel of each column. Most letters stand on the baseline,
        // so the median ignores the few columns with descenders.
        for (int x = xmin; x <= xmax; x++)
            for (int y = TIRA_ALTO - 1; y >= 0; y--)
                if (T[y * TIRA_ANCHO + x] >= 0.4f) {
                    bases.push_back(y);
                    break;
                }
        float B;
        if (!bases.empty()) {
            std::sort(bases.begin(), bases.end());
            // The baseline is the bottom edge of that pixel row, hence the 1.
            B = (float)bases[bases.size() / 2] + 1;
        }
        // With no strong pixels, or a baseline under 4 pixels below the top, the ink's bottom edge
        // is used. The empty test must come first, because B has no value yet in that case.
        if (bases.empty() || B - T0 < 4) B = ymax + pB;
        a.sx = (R - L) / w;
        // Only the part above the baseline is measured, so it is divided by t.y1 and not by the
        // full height of the box.
        a.sy = (B - T0) / t.y1;
        a.ox = L - a.sx * t.x0;
        a.oy = B;
        // A name with nothing above its baseline or a one-column ink box gives no
        // usable scale: the game's strip stays.
        if (!ajuste_valido(a)) return nullptr;
        // Recomputed for the trace only; the fallback is accepted whatever its error.
        mejor = error_ajuste(t, a, objetivo);
    }
    r.sx = a.sx, r.sy = a.sy, r.ox = a.ox, r.oy = a.oy;
    r.estado = 1;
    *relativo = E > 0 ? mejor / E : 1;
    return etiqueta;
}

const char *ajustar(int carta, const TextoNombres &t, double *relativo) {
    return ajustar_tira(e.tiras + (size_t)(carta - 1) * TIRA_ANCHO * TIRA_ALTO, t, e.ajustes[carta], relativo);
}

// The strip image of a fitted layout at scale S: levels as grey, alpha 255.
uint8_t *pintar_tira(const TextoNombres &t, const AjusteNombre &r, int S, int *ancho, int *alto) {
    int W = TIRA_ANCHO * S, H = TIRA_ALTO * S;
    std::vector<float> cob((size_t)W * H, 0.0f);
    rasterizar(t, Ajuste{r.sx, r.sy, r.ox, r.oy}, (float)S, cob.data(), W, H);
    // Allocated with malloc because the cache and the callers of nombres_pintar_tira release it
    // with free.
    uint8_t *img = (uint8_t *)malloc((size_t)W * H * 4);
    if (!img) return nullptr;
    for (size_t i = 0; i < (size_t)W * H; i++) {
        // Spreads the level in steps of 17, so level 1 is grey 17 and level 7 is 119: the grey
        // encodes an index, and darker does not mean less ink.
        uint8_t v = (uint8_t)(17 * nombres_nivel(cob[i]));
        img[4 * i] = img[4 * i + 1] = img[4 * i + 2] = v;
        img[4 * i + 3] = 255;
    }
    *ancho = W, *alto = H;
    return img;
}

// Prints the game's strip and the fitted render side by side, row by row, with dots for index 0.
void trazar_ajuste(int carta, const TextoNombres &t) {
    const AjusteNombre &r = e.ajustes[carta];
    float img[TIRA_ANCHO * TIRA_ALTO];
    reducir(t, Ajuste{r.sx, r.sy, r.ox, r.oy}, img);
    const uint8_t *tira = e.tiras + (size_t)(carta - 1) * TIRA_ANCHO * TIRA_ALTO;
    for (int y = 0; y < TIRA_ALTO; y++) {
        char a[TIRA_ANCHO + 1], b[TIRA_ANCHO + 1];
        for (int x = 0; x < TIRA_ANCHO; x++) {
            int v = tira[y * TIRA_ANCHO + x], n = nombres_nivel(img[y * TIRA_ANCHO + x]);
            a[x] = v ? "0123456789abcdef"[v] : '.';
            b[x] = n ? (char)('0' + n) : '.';
        }
        a[TIRA_ANCHO] = b[TIRA_ANCHO] = 0;
        fprintf(stderr, "[nombres] %s | %s\n", a, b);
    }
}

// Loads a font into e and reports whether it was usable. On failure the bytes are freed and
// e.cargada stays as it was, so the caller can try the next path.
bool probar_fuente(const char *ruta) {
    uint64_t largo = 0;
    uint8_t *d = (uint8_t *)archivo_leer_completo(ruta, &largo, FUENTE_MAXIMA);
    if (!d) return false;
    if (!largo) {
        free(d);
        return false;
    }
    // stb_truetype does not range-check the offsets inside a font, so fuente_segura has to approve
    // the bytes before any stb call reads them.
    int o = fuente_segura(d, (size_t)largo) ? stbtt_GetFontOffsetForIndex(d, 0) : -1;
    if (o < 0 || !stbtt_InitFont(&e.fuente, d, o)) {
        mods_aviso("nombres HD: %s no es una fuente TrueType válida", ruta);
        free(d);
        return false;
    }
    // e.fuente points into these bytes, so they must live as long as the font is in use.
    e.fuente_bytes = d;
    e.glifos = e.fuente.numGlyphs;
    e.cargada = true;
    REG(2, "nombres HD: fuente %s", ruta);
    return true;
}

}  // namespace

// The tests run from strongest to faintest, after the cut-off for empty pixels: 0.5 fails 0.55 and
// passes 0.4, so it is level 4.
int nombres_nivel(float v) {
    if (v < 0.06f) return 0;
    if (v >= 0.85f) return 1;
    if (v >= 0.7f) return 2;
    if (v >= 0.55f) return 3;
    if (v >= 0.4f) return 4;
    if (v >= 0.28f) return 5;
    if (v >= 0.16f) return 6;
    return 7;
}

// Lays the text out on one line from pen 0, storing only glyphs that have an outline. Returns 1 if
// there is at least one, else 0; the output is cleared in both cases.
int nombres_preparar_texto(const char *texto, TextoNombres *t) {
    *t = TextoNombres{};
    if (!texto || !*texto || !e.cargada) return 0;
    float p = 0;
    int previo = -1;
    int pregunta = glifo_de('?');
    bool primero = true;
    while (*texto) {
        uint32_t cp = utf8(&texto);
        int g = glifo_de(cp);
        // A character the font lacks is shown as a question mark, except a space, which must not
        // turn into one.
        if (!g && cp != ' ') g = pregunta;
        // Kerning belongs between the previous glyph and this one, so it is added before this
        // glyph's position is stored.
        if (previo >= 0) p += (float)stbtt_GetGlyphKernAdvance(&e.fuente, previo, g);
        int x0, y0, x1, y1;
        if (tiene_contorno(g, &x0, &y0, &x1, &y1)) {
            // The limit counts outlined glyphs and not spaces; a longer text is cut here and still
            // counts as laid out.
            if (t->cantidad == TEXTO_NOMBRES_MAX) break;
            if (primero) {
                t->x0 = p + x0, t->x1 = p + x1, t->y0 = (float)y0, t->y1 = (float)y1;
                primero = false;
            } else {
                t->x0 = std::min(t->x0, p + x0), t->x1 = std::max(t->x1, p + x1);
                t->y0 = std::min(t->y0, (float)y0), t->y1 = std::max(t->y1, (float)y1);
            }
            t->glifo[t->cantidad] = (uint32_t)g;
            t->pluma[t->cantidad++] = p;
        }
        int avance = 0, izquierda = 0;
        stbtt_GetGlyphHMetrics(&e.fuente, g, &avance, &izquierda);
        // Runs for glyphs without an outline too, which is how spaces open a gap.
        p += (float)avance;
        previo = g;
    }
    return t->cantidad > 0;
}

// Finds a font, reads the strips of all cards and registers the inked ones as HD images. Returns
// how many were registered. It can be called again: the loaded font is kept, while strips and fits
// are rebuilt.
int32_t nombres_iniciar(const char *const *carpetas, int32_t cantidad) {
    e.traza = config_entero("NOMBRES_TRAZA", 0);
    if (!config_bool("NOMBRES_HD", 1)) return 0;
    if (!e.cargada) {
        // The configured font goes first, then the folders in order; the first one that loads
        // wins.
        const char *propia = config_texto("FUENTE_NOMBRES");
        if (propia && *propia) probar_fuente(propia);
        for (int32_t i = 0; i < cantidad && !e.cargada && carpetas; i++) {
            if (!carpetas[i]) continue;
            std::string ruta = std::string(carpetas[i]) + "/fuentes/nombres-carta.ttf";
            probar_fuente(ruta.c_str());
        }
        if (!e.cargada) return 0;
    }
    e.escala = std::clamp(config_entero("INTERNAL_SCALE", 2), 2, 8);
    if (!e.tiras) e.tiras = (uint8_t *)calloc((size_t)CARTAS * TIRA_ANCHO * TIRA_ALTO, 1);
    if (!e.tiras) return 0;
    // Old fits and the cached image belong to the previous strips, so they are dropped before new
    // ones are read.
    memset(e.ajustes, 0, sizeof e.ajustes);
    free(e.cache);
    e.cache = nullptr, e.cache_carta = 0;
    int registradas = 0;
    for (int carta = 1; carta <= CARTAS; carta++) {
        uint8_t *tira = e.tiras + (size_t)(carta - 1) * TIRA_ANCHO * TIRA_ALTO;
        memset(tira, 0, TIRA_ANCHO * TIRA_ALTO);
        const uint8_t *d = nullptr;
        uint32_t tamano = 0;
        // Computed in 64 bits and compared with the file's size below, so a shorter file skips the
        // card and leaves its strip blank.
        uint64_t ini = TIRA_INICIO + (uint64_t)TIRA_PASO * carta;
        if (packs_disco_rango("WA_MRG.MRG", (int64_t)ini, TIRA_BYTES, &d, &tamano) != 0 || !d ||
            ini + TIRA_BYTES > tamano)
            continue;
        const uint8_t *b = d + ini;
        bool vacia = true;
        for (uint32_t k = 0; k < TIRA_BYTES && vacia; k++) vacia = b[k] == 0;
        if (vacia) continue;
        // The low nibble is the left pixel: byte 0x21 gives index 1, then 2.
        for (uint32_t k = 0; k < TIRA_BYTES; k++) tira[2 * k] = b[k] & 15, tira[2 * k + 1] = b[k] >> 4;
        if (e.traza >= 3) {
            int x0 = TIRA_ANCHO, f0 = TIRA_ALTO, f1 = -1;
            for (int y = 0; y < TIRA_ALTO; y++)
                for (int x = 0; x < TIRA_ANCHO; x++)
                    if (tira[y * TIRA_ANCHO + x]) x0 = std::min(x0, x), f0 = std::min(f0, y), f1 = std::max(f1, y);
            fprintf(stderr, "[nombres] tira %d: x0 %d filas %d..%d%s\n", carta, x0, f0, f1,
                    x0 < 2 && f0 == 0 && f1 == 13 ? " EDITOR?" : "");
        }
        uint16_t palabras[24 * 14];
        // The same bytes as little-endian 16-bit words, four pixels each, so the strip is 24 words
        // wide; the fingerprint and the registration below both use that width.
        for (int i = 0; i < 24 * 14; i++) palabras[i] = (uint16_t)(b[2 * i] | b[2 * i + 1] << 8);
        EntradaCatalogoHd c;
        memset(&c, 0, sizeof c);
        // This id is the link back to the card: nombres_imagen_tira subtracts the base to recover
        // its number.
        c.imagen = TIRA_NOMBRE_BASE + (uint32_t)carta;
        c.huella = hd_huella_pixeles(palabras, 24, 14, 24);
        c.ancho = 24, c.alto = 14, c.profundidad = 4;
        c.indexada = 1, c.nitida = 1;
        if (hd_registrar_imagen(&c, palabras, 24) >= 0) registradas++;
    }
    REG(2, "nombres HD: %d tiras de nombre (carta grande) a %d×", registradas, e.escala);
    return registradas;
}

// Outlines go first, while the font is still whole; the final reset clears the freed pointers and
// also the fits and the render count.
void nombres_liberar(void) {
    soltar_formas();
    if (e.cargada) free(e.fuente_bytes);
    free(e.tiras);
    free(e.cache);
    e = Estado{};
}

// Gives the image for a registered strip, fitting the card on first request. The pointer stays
// owned by this module and lasts until another card is rendered, nombres_iniciar runs again or
// nombres_liberar is called. Null means there is no HD image.
const uint8_t *nombres_imagen_tira(IdImagenHd id, int32_t *ancho, int32_t *alto) {
    if (!e.cargada || !e.tiras || id <= TIRA_NOMBRE_BASE || id > TIRA_NOMBRE_BASE + CARTAS) return nullptr;
    int carta = (int)(id - TIRA_NOMBRE_BASE);
    if (e.cache && e.cache_carta == carta) {
        if (ancho) *ancho = e.cache_ancho;
        if (alto) *alto = e.cache_alto;
        return e.cache;
    }
    char nombre[160];
    if (carta_nombre(carta, nombre, sizeof nombre, nullptr) != 0 || !*nombre) return nullptr;
    TextoNombres t;
    if (!nombres_preparar_texto(nombre, &t)) return nullptr;
    if (e.traza >= 1)
        fprintf(stderr, "[nombres] carta %d «%s» (%d letras, caja %.0f..%.0f × %.0f..%.0f)\n", carta, nombre,
                (int)t.cantidad, t.x0, t.x1, t.y0, t.y1);
    AjusteNombre &r = e.ajustes[carta];
    // The costly search runs once per card; later requests reuse the stored result, good or bad.
    if (r.estado == 0) {
        auto inicio = std::chrono::steady_clock::now();
        double relativo = 1;
        const char *etiqueta = ajustar(carta, t, &relativo);
        if (etiqueta && e.traza >= 2) trazar_ajuste(carta, t);
        if (etiqueta && e.traza >= 1)
            fprintf(stderr, "[nombres] carta %d: sx %.5f sy %.5f x %.2f base %.2f error %.3f (%s)\n", carta, r.sx,
                    r.sy, r.ox, r.oy, relativo, etiqueta);
        if (e.traza >= 1)
            fprintf(stderr, "[nombres] ajuste de la carta %d en %.1f ms\n", carta,
                    std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - inicio).count());
    }
    if (r.estado != 1) return nullptr;
    int W = 0, H = 0;
    uint8_t *img = pintar_tira(t, r, e.escala, &W, &H);
    if (!img) return nullptr;
    // The old image is released only once the new one exists, so a failed render leaves the cache
    // valid.
    free(e.cache);
    e.cache = img, e.cache_carta = carta, e.cache_ancho = W, e.cache_alto = H;
    if (ancho) *ancho = W;
    if (alto) *alto = H;
    return img;
}

// Draws a text with a shadow and returns its width in canvas units before scaling. It returns -1
// without a font, text or canvas, and 0 for non-finite numbers or a text with no ink.
float nombres_dibujar(IdImagenHd lienzo, float x, float y, float tamano, uint32_t color, float ancho_maximo,
                      const char *texto) {
    // The recorder gets the call before any check, so it also sees calls that end up drawing
    // nothing.
    if (lienzo_grabadora) {
        LlamadaLienzo g{LLAMADA_NOMBRE, lienzo, x, y, ancho_maximo, 0, tamano, color, color, 0, 0, nullptr, 0, 0, texto};
        lienzo_grabadora(&g);
    }
    Lienzo *l = lienzo_registro(lienzo);
    if (!e.cargada || !texto || !l) return -1;
    if (!finito(x) || !finito(y) || !finito(tamano) || !finito(ancho_maximo)) return 0;
    TextoNombres t;
    if (!nombres_preparar_texto(texto, &t)) return 0;
    float a = t.y1 > 0 ? t.y1 : 1, wU = t.x1 - t.x0;
    // Scales the text's own height above the baseline to 0.75 of tamano. At tamano 20 that is 15
    // units, with the baseline 17.2 below y, so the ink starts 2.2 below y.
    float s = 0.75f * tamano / a;
    Ajuste aj{s, s, 0, 0};
    float w = wU * s;
    // A text that is too wide is squeezed horizontally only, so its height and baseline do not
    // change.
    if (ancho_maximo > 0 && w > ancho_maximo) {
        w = ancho_maximo;
        aj.sx = ancho_maximo / wU;
    }
    aj.ox = x - t.x0 * aj.sx;
    aj.oy = y + 0.86f * tamano;
    int k = l->escala;
    // The coverage buffer covers only what can land on the canvas: its origin is
    // clamped to the canvas's top-left corner, its size to the canvas.
    int64_t bx = (int64_t)std::floor(std::clamp((double)k * x, -1e9, 1e9)) - 2;
    // Clamped before the conversion because a double outside the integer's range has no defined
    // result; the 2 pixels are a margin for antialiasing.
    int64_t by = (int64_t)std::floor(std::clamp((double)k * y, -1e9, 1e9)) - 2;
    double bw = std::ceil(((double)w + 2) * k) + 4, bh = std::ceil(((double)tamano + 3) * k) + 4;
    // Shadows land d pixels right and down, so the buffer starts up to d pixels
    // before the canvas.
    int64_t d = std::max(1, k / 2);
    int64_t ox0 = std::max<int64_t>(bx, -d), oy0 = std::max<int64_t>(by, -d);
    int64_t fin_x = (int64_t)std::min<double>((double)bx + bw, l->ancho);
    int64_t fin_y = (int64_t)std::min<double>((double)by + bh, l->alto);
    int64_t W = fin_x - ox0, H = fin_y - oy0;
    // Text wholly off the canvas still reports its width, so callers can lay out with it.
    if (W <= 0 || H <= 0 || W > BUFFER_LADO_MAX || H > BUFFER_LADO_MAX) return w;
    std::vector<float> cob;
    try {
        cob.assign((size_t)W * (size_t)H, 0.0f);
    } catch (...) {
        return w;
    }
    // Negating the buffer's origin turns canvas pixels into buffer pixels.
    rasterizar(t, aj, (float)k, cob.data(), (int)W, (int)H, (float)-ox0, (float)-oy0);
    int A = (int)(color & 255);
    // The colour is packed with red in the top byte and alpha in the lowest.
    int r = (int)(color >> 24), g = (int)((color >> 16) & 255), b = (int)((color >> 8) & 255);
    // The shadow is drawn for the whole text before any letter, otherwise one letter's shadow
    // would darken its neighbour.
    for (int pase = 0; pase < 2; pase++)
        for (int64_t j = 0; j < H; j++)
            for (int64_t i = 0; i < W; i++) {
                float v = cob[(size_t)j * W + i];
                if (v <= 0) continue;
                int64_t px = ox0 + i + (pase ? 0 : d), py = oy0 + j + (pase ? 0 : d);
                if (px < 0 || py < 0 || px >= l->ancho || py >= l->alto) continue;
                uint8_t *p = l->pixeles + ((size_t)py * l->ancho + (size_t)px) * 4;
                // The shadow is black at 55 % of the text's alpha: full coverage at alpha 255
                // gives 140.
                if (pase == 0)
                    lienzo_mezclar_pixel(p, 0, 0, 0, (int)(v * 0.55f * A + 0.5f));
                else
                    lienzo_mezclar_pixel(p, r, g, b, (int)(A * v + 0.5f));
            }
    return w;
}

// Fits without touching the cards' stored state. The result is reset first, so estado stays 0 if
// the text cannot be laid out and becomes -1 if the fit fails.
int nombres_ajustar_tira(const uint8_t *indices, const char *nombre, AjusteNombre *ajuste) {
    TextoNombres t;
    *ajuste = AjusteNombre{};
    if (!indices || !nombres_preparar_texto(nombre, &t)) return -1;
    double relativo = 1;
    return ajustar_tira(indices, t, *ajuste, &relativo) ? 0 : -1;
}

uint8_t *nombres_pintar_tira(const char *nombre, const AjusteNombre *ajuste, int32_t escala, int32_t *ancho,
                             int32_t *alto) {
    TextoNombres t;
    // Needs the same name the fit was made for, since the scales depend on that text's box. The
    // size outputs are not written on this return.
    if (!ajuste || ajuste->estado != 1 || !nombres_preparar_texto(nombre, &t)) return nullptr;
    int w = 0, h = 0;
    uint8_t *p = pintar_tira(t, *ajuste, std::clamp(escala, 1, 8), &w, &h);
    if (ancho) *ancho = w;
    if (alto) *alto = h;
    return p;
}

// Points into the live table, so the entry changes when its card is fitted and goes back to 0 on a
// new nombres_iniciar.
const AjusteNombre *nombres_ajuste(int32_t carta) { return carta >= 1 && carta <= CARTAS ? &e.ajustes[carta] : nullptr; }
uint64_t nombres_renders(void) { return e.renders; }
