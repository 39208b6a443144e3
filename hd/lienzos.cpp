// Engine canvases: a fixed table of RGBA8 pictures that the features draw on in
// software and hand to the HD image layer under their handle.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "hd/medios.h"
#include "nucleo/registro.h"

// Keeps the canvases in a table where a slot is in use exactly while it holds pixels, and a handle
// is LIENZO_BASE plus the slot number. A canvas is created, drawn on, passed to the image layer
// with lienzo_subir and finally freed. Drawing calls first report to the recorder if one is set,
// then look up the handle and do nothing when it is dead. Coordinates are in canvas units and are
// multiplied by the canvas's scale; apart from filling, pixels are written through one integer
// blend rule.
static const char ETIQUETA[] = "mods";

namespace {

Lienzo lienzos[LIENZOS_MAX];
bool aviso_lleno = false;  // the full-table line is written once per run

// Handles outside the table and handles of empty slots both give null. A slot taken again after a
// release has the same handle value, so an old handle then reaches the new canvas.
Lienzo *vivo(IdImagenHd id) {
    if (id < LIENZO_BASE || id >= LIENZO_BASE + LIENZOS_MAX) return nullptr;
    Lienzo *l = &lienzos[id - LIENZO_BASE];
    return l->pixeles ? l : nullptr;
}

int libre(void) {
    for (int i = 0; i < (int)LIENZOS_MAX; i++)
        if (!lienzos[i].pixeles) return i;
    return -1;
}

// The pixels start as transparent black. If memory runs out the slot stays free and 0 is returned.
// The sizes must already have been checked by the caller.
IdImagenHd armar(int i, int32_t ancho, int32_t alto, int32_t escala) {
    uint8_t *p = (uint8_t *)calloc((size_t)ancho * (size_t)alto, 4);
    if (!p) return 0;
    lienzos[i] = Lienzo{ancho, alto, escala, p};
    return LIENZO_BASE + (uint32_t)i;
}

}  // namespace

// A screen of 320x240 units with the scale held to 1..8; scale 4 gives 1280x960 pixels. A full
// table returns 0 without the log line that lienzo_crear writes.
IdImagenHd lienzo_pantalla(int32_t escala) {
    int32_t k = escala < 1 ? 1 : escala > 8 ? 8 : escala;
    int i = libre();
    return i < 0 ? 0 : armar(i, 320 * k, 240 * k, k);
}

// One unit is one pixel here, as the scale is 1. Sizes out of range are refused rather than
// clamped.
IdImagenHd lienzo_crear(int32_t ancho, int32_t alto) {
    if (ancho < 1 || ancho > LIENZO_ANCHO_MAX || alto < 1 || alto > LIENZO_ALTO_MAX) return 0;
    int i = libre();
    if (i < 0) {
        if (!aviso_lleno) {
            aviso_lleno = true;
            REG(1, "lienzos: se acabaron los %d (una textura propia no se arma)", (int)LIENZOS_MAX);
        }
        return 0;
    }
    return armar(i, ancho, alto, 1);
}

void lienzo_liberar(IdImagenHd lienzo) {
    Lienzo *l = vivo(lienzo);
    if (!l) return;
    free(l->pixeles);
    *l = Lienzo{0, 0, 0, nullptr};
}

// The sizes are in pixels, not units, and stay untouched for a dead handle. The pointer holds
// until the canvas is freed.
uint8_t *lienzo_pixeles(IdImagenHd lienzo, int32_t *ancho, int32_t *alto) {
    Lienzo *l = vivo(lienzo);
    if (!l) return nullptr;
    if (ancho) *ancho = l->ancho;
    if (alto) *alto = l->alto;
    return l->pixeles;
}

int32_t lienzo_escala(IdImagenHd lienzo) {
    Lienzo *l = vivo(lienzo);
    return l ? l->escala : 1;
}

Lienzo *lienzo_registro(IdImagenHd lienzo) { return vivo(lienzo); }

// Null means no recording. Setting it does not replace the drawing, which goes on after the call.
void (*lienzo_grabadora)(const LlamadaLienzo *llamada);

static void grabar(uint32_t tipo, IdImagenHd lienzo, float x, float y, float ancho, float alto, float radio,
                   uint32_t color, uint32_t color2, int32_t alfa = 0, int32_t brillo = 0,
                   const uint8_t *pixeles = nullptr, int32_t ancho_imagen = 0, int32_t alto_imagen = 0) {
    // The record lives on the stack, so a recorder that keeps it must copy it before returning.
    // lienzo_grabadora must not be null here; each caller tests it first.
    LlamadaLienzo l{tipo, lienzo, x, y, ancho, alto, radio, color, color2, alfa, brillo, pixeles, ancho_imagen,
                    alto_imagen, nullptr};
    lienzo_grabadora(&l);
}

// Replaces the pixels, alpha included, instead of blending. The colour reads as RRGGBBAA, so
// 0xFF000080 leaves red at alpha 128.
void lienzo_llenar(IdImagenHd lienzo, uint32_t color) {
    if (lienzo_grabadora) grabar(LLAMADA_LLENAR, lienzo, 0, 0, 0, 0, 0, color, color);
    Lienzo *l = vivo(lienzo);
    if (!l) return;
    uint8_t c[4] = {(uint8_t)(color >> 24), (uint8_t)(color >> 16), (uint8_t)(color >> 8), (uint8_t)color};
    size_t n = (size_t)l->ancho * (size_t)l->alto;
    if (!c[0] && !c[1] && !c[2] && !c[3]) {
        memset(l->pixeles, 0, n * 4);
        return;
    }
    uint32_t palabra;
    // Copying the four bytes into a word keeps R, G, B, A order in memory on any byte order;
    // storing color itself would reverse it on a little-endian machine.
    memcpy(&palabra, c, 4);
    uint32_t *p = (uint32_t *)(void *)l->pixeles;
    for (size_t i = 0; i < n; i++) p[i] = palabra;
}

// Drawing changes memory only, so this goes after the last drawing call of an update.
void lienzo_subir(IdImagenHd lienzo) { hd_refrescar_imagen(lienzo); }

// "Over" with alpha accumulation in integers; every division truncates.
static inline void mezclar(uint8_t *pixel, int32_t r, int32_t g, int32_t b, int32_t a) {
    // r, g and b must already be within 0..255, as they are cast without clamping. Alpha is free:
    // 0 or less leaves the pixel alone and 255 or more overwrites it.
    if (a <= 0) return;
    if (a >= 255) {
        pixel[0] = (uint8_t)r, pixel[1] = (uint8_t)g, pixel[2] = (uint8_t)b, pixel[3] = 255;
        return;
    }
    int32_t d = pixel[3], i = 255 - a;
    // Over an opaque pixel the result stays opaque and old * d * i / 255 is old * i
    // exactly; over a transparent one it is the colour itself.
    if (d == 255) {
        // Old 200 under new 100 at alpha 128 gives (200 * 127 + 100 * 128) / 255 = 149.
        pixel[0] = (uint8_t)((pixel[0] * i + r * a) / 255);
        pixel[1] = (uint8_t)((pixel[1] * i + g * a) / 255);
        pixel[2] = (uint8_t)((pixel[2] * i + b * a) / 255);
        return;
    }
    if (d == 0) {
        pixel[0] = (uint8_t)r, pixel[1] = (uint8_t)g, pixel[2] = (uint8_t)b, pixel[3] = (uint8_t)a;
        return;
    }
    // Both layers are partly transparent, so the colour is divided by the joint alpha o. With old
    // alpha 128 and new alpha 128, o = 63 + 128 = 191, and old 200 under new 100 gives (12749 +
    // 12800) / 191 = 133. Without that division the colour would darken.
    int32_t o = d * i / 255 + a;
    if (o <= 0) return;
    int32_t nuevo[3] = {r, g, b};
    for (int c = 0; c < 3; c++) pixel[c] = (uint8_t)((pixel[c] * d * i / 255 + nuevo[c] * a) / o);
    pixel[3] = (uint8_t)o;
}

void lienzo_mezclar_pixel(uint8_t *pixel, int32_t r, int32_t g, int32_t b, int32_t a) { mezclar(pixel, r, g, b, a); }

// ---- Shapes and images ----
// Positions come from pack files and computed layouts: a non-finite one draws nothing
// and every bound is clamped before it becomes a pixel index.
namespace {

// Bounds are held to this size before they turn into integers, because converting a double that
// does not fit is undefined in C++.
constexpr double LIMITE = 16777216.0;  // 2^24

bool finitos(std::initializer_list<double> v) {
    for (double x : v)
        if (!std::isfinite(x)) return false;
    return true;
}

// entero cuts towards zero, piso goes down and techo goes up: -0.5 gives 0, -1 and 0. A NaN would
// pass both comparisons, which is why callers run finitos first.
int64_t entero(double v) { return (int64_t)(v < -LIMITE ? -LIMITE : v > LIMITE ? LIMITE : v); }
int64_t piso(double v) { return entero(std::floor(v < -LIMITE ? -LIMITE : v > LIMITE ? LIMITE : v)); }
int64_t techo(double v) { return entero(std::ceil(v < -LIMITE ? -LIMITE : v > LIMITE ? LIMITE : v)); }

}  // namespace

// Kept apart from the recorded call so that the four strips of lienzo_marco do not show up as
// rectangles of their own.
static void rectangulo(IdImagenHd lienzo, float x, float y, float ancho, float alto, float radio, uint32_t arriba,
                       uint32_t abajo) {
    Lienzo *l = vivo(lienzo);
    if (!l || !finitos({x, y, ancho, alto, radio})) return;
    double k = l->escala;
    // The edges grow outwards to whole pixels. At scale 2, x = 1.25 and width 1 span 2.5 to 4.5
    // and fill columns 2, 3 and 4.
    int64_t X0 = piso(k * x), Y0 = piso(k * y);
    int64_t X1 = techo(k * ((double)x + ancho)), Y1 = techo(k * ((double)y + alto));
    double R = k * radio;
    int64_t j0 = Y0 > 0 ? Y0 : 0, j1 = Y1 < l->alto ? Y1 : l->alto;
    int64_t i0 = X0 > 0 ? X0 : 0, i1 = X1 < l->ancho ? X1 : l->ancho;
    // Catches rectangles off the canvas as well as those whose negative size leaves no pixels.
    if (i0 >= i1 || j0 >= j1) return;
    double a_arriba[4], a_abajo[4];
    for (int c = 0; c < 4; c++) {
        a_arriba[c] = (double)((arriba >> (24 - 8 * c)) & 255);
        a_abajo[c] = (double)((abajo >> (24 - 8 * c)) & 255);
    }
    // The rectangle drawn in by the radius; corners are shaped by the distance to it.
    double ix0 = (double)X0 + R, ix1 = (double)X1 - R, iy0 = (double)Y0 + R, iy1 = (double)Y1 - R;
    for (int64_t j = j0; j < j1; j++) {
        // Measured on the whole rectangle, not on its visible part, so clipping does not shift the
        // gradient. Five rows get 0, 0.25, 0.5, 0.75 and 1; a single row takes the top colour.
        double t = Y1 > Y0 + 1 ? (double)(j - Y0) / (double)(Y1 - Y0 - 1) : 0.0;
        int32_t fila[4];
        for (int c = 0; c < 4; c++) fila[c] = (int32_t)(a_arriba[c] + (a_abajo[c] - a_arriba[c]) * t + 0.5);
        if (fila[3] <= 0) continue;
        uint8_t *p = l->pixeles + ((size_t)j * (size_t)l->ancho + (size_t)i0) * 4;
        if (R <= 0.5) {
            if (fila[3] >= 255) {
                for (int64_t i = i0; i < i1; i++, p += 4) mezclar(p, fila[0], fila[1], fila[2], 255);
                continue;
            }
            // One colour at one alpha along the row: its products are made once.
            uint32_t resto = 255u - (uint32_t)fila[3];
            uint32_t cr = (uint32_t)fila[0] * (uint32_t)fila[3], cg = (uint32_t)fila[1] * (uint32_t)fila[3],
                     cb = (uint32_t)fila[2] * (uint32_t)fila[3];
            for (int64_t i = i0; i < i1; i++, p += 4) {
                // Repeats the opaque case of mezclar with the products already made. The two must
                // keep giving the same bytes, or a row would change tone where the canvas stops
                // being opaque.
                if (p[3] == 255) {
                    p[0] = (uint8_t)((p[0] * resto + cr) / 255u);
                    p[1] = (uint8_t)((p[1] * resto + cg) / 255u);
                    p[2] = (uint8_t)((p[2] * resto + cb) / 255u);
                } else {
                    mezclar(p, fila[0], fila[1], fila[2], fila[3]);
                }
            }
            continue;
        }
        double cy = (double)j + 0.5;
        // The nearest point of the inner rectangle to this pixel centre. Beside the straight edges
        // one of the two distances is zero, so only the corners come out round.
        double py = cy < iy0 ? iy0 : (iy1 < cy ? iy1 : cy);
        for (int64_t i = i0; i < i1; i++, p += 4) {
            double cx = (double)i + 0.5;
            double px = cx < ix0 ? ix0 : (ix1 < cx ? ix1 : cx);
            double d = std::sqrt((cx - px) * (cx - px) + (cy - py) * (cy - py));
            // The edge fades over one pixel. With R = 4, a distance of 3.5 is full, 4 is half and
            // 4.5 is nothing.
            double cobertura = R + 0.5 - d;
            if (cobertura <= 0) continue;
            if (cobertura > 1) cobertura = 1;
            mezclar(p, fila[0], fila[1], fila[2], (int32_t)(fila[3] * cobertura));
        }
    }
}

void lienzo_rectangulo(IdImagenHd lienzo, float x, float y, float ancho, float alto, float radio, uint32_t arriba,
                       uint32_t abajo) {
    if (lienzo_grabadora) grabar(LLAMADA_RECTANGULO, lienzo, x, y, ancho, alto, radio, arriba, abajo);
    rectangulo(lienzo, x, y, ancho, alto, radio, arriba, abajo);
}

// The frame lies inside the given rectangle, and its thickness is recorded in the radio field.
void lienzo_marco(IdImagenHd lienzo, float x, float y, float ancho, float alto, float grosor, uint32_t color) {
    if (lienzo_grabadora) grabar(LLAMADA_MARCO, lienzo, x, y, ancho, alto, grosor, color, color);
    if (!finitos({x, y, ancho, alto, grosor})) return;
    rectangulo(lienzo, x, y, ancho, grosor, 0, color, color);
    rectangulo(lienzo, x, y + alto - grosor, ancho, grosor, 0, color, color);
    // The side strips start below the top one and end above the bottom one. For a 10x10 frame of
    // thickness 2 they run from 2 to 8, so a translucent colour is not blended twice at the
    // corners.
    rectangulo(lienzo, x, y + grosor, grosor, alto - 2 * grosor, 0, color, color);
    rectangulo(lienzo, x + ancho - grosor, y + grosor, grosor, alto - 2 * grosor, 0, color, color);
}

void lienzo_estrella(IdImagenHd lienzo, float cx, float cy, float radio, uint32_t color) {
    // The radius travels in the record's ancho field; its radio field is 0.
    if (lienzo_grabadora) grabar(LLAMADA_ESTRELLA, lienzo, cx, cy, radio, 0, 0, color, color);
    Lienzo *l = vivo(lienzo);
    if (!l || !finitos({cx, cy, radio})) return;
    double k = l->escala;
    double vx[10], vy[10];
    // Ten points 36 degrees apart, starting straight up. Even ones lie on the radius and odd ones
    // at 0.42 of it, which makes five tips.
    for (int i = 0; i < 10; i++) {
        double angulo = i * 0.6283185 - 1.5707963;
        double r = i % 2 ? radio * 0.42 : (double)radio;
        vx[i] = ((double)cx + r * std::cos(angulo)) * k;
        vy[i] = ((double)cy + r * std::sin(angulo)) * k;
    }
    // One spare pixel on each side makes up for entero cutting towards zero. These bounds are
    // inclusive, hence the limits of ancho - 1 and alto - 1 below.
    int64_t i0 = entero(k * ((double)cx - radio)) - 1, i1 = entero(k * ((double)cx + radio)) + 1;
    int64_t j0 = entero(k * ((double)cy - radio)) - 1, j1 = entero(k * ((double)cy + radio)) + 1;
    if (i0 < 0) i0 = 0;
    if (j0 < 0) j0 = 0;
    if (i1 > l->ancho - 1) i1 = l->ancho - 1;
    if (j1 > l->alto - 1) j1 = l->alto - 1;
    int32_t alfa = (int32_t)(color & 255);
    for (int64_t j = j0; j <= j1; j++) {
        for (int64_t i = i0; i <= i1; i++) {
            // Sixteen samples per pixel smooth the outline: 8 inside at alpha 255 give 255 * 8 /
            // 16 = 127.
            int h = 0;
            for (int n = 0; n < 4; n++) {
                double py = (double)j + (n + 0.5) / 4;
                for (int m = 0; m < 4; m++) {
                    double px = (double)i + (m + 0.5) / 4;
                    bool dentro = false;
                    // Even-odd test: each edge crossed to the right of the sample flips dentro. b
                    // trails a, starting at 9 to close the outline. An edge is divided by its
                    // height only when its ends lie on different sides, so that height is not
                    // zero.
                    for (int a = 0, b = 9; a < 10; b = a++) {
                        if ((vy[a] > py) != (vy[b] > py) &&
                            px < (vx[b] - vx[a]) * (py - vy[a]) / (vy[b] - vy[a]) + vx[a])
                            dentro = !dentro;
                    }
                    h += dentro;
                }
            }
            if (h > 0)
                mezclar(l->pixeles + ((size_t)j * (size_t)l->ancho + (size_t)i) * 4,
                                     (int32_t)(color >> 24), (int32_t)((color >> 16) & 255),
                                     (int32_t)((color >> 8) & 255), alfa * h / 16);
        }
    }
}

// Scales the picture with bilinear sampling. alfa 255 keeps the picture's own alpha; brillo 256
// keeps its colours, 128 halves them, and larger values brighten up to the cap of 255.
void lienzo_dibujar_imagen(IdImagenHd lienzo, const uint8_t *pixeles, int32_t ancho_imagen, int32_t alto_imagen,
                           float x, float y, float ancho, float alto, int32_t alfa, int32_t brillo) {
    if (lienzo_grabadora)
        grabar(LLAMADA_IMAGEN, lienzo, x, y, ancho, alto, 0, 0, 0, alfa, brillo, pixeles, ancho_imagen, alto_imagen);
    Lienzo *l = vivo(lienzo);
    if (!l || !pixeles || ancho_imagen <= 0 || alto_imagen <= 0 || !(ancho > 0) || !(alto > 0) ||
        !finitos({x, y, ancho, alto}))
        return;
    double k = l->escala;
    double X0 = k * x, Y0 = k * y;
    double fin_x = k * ((double)x + ancho), fin_y = k * ((double)y + alto);
    // A tiny size can vanish when added to a large position, and the steps below would then divide
    // by zero.
    if (!(fin_x - X0 > 0) || !(fin_y - Y0 > 0)) return;
    int64_t X1 = techo(fin_x), Y1 = techo(fin_y);
    int64_t i0 = piso(X0), j0 = piso(Y0);
    if (i0 < 0) i0 = 0;
    if (j0 < 0) j0 = 0;
    int64_t i1 = X1 < l->ancho ? X1 : l->ancho, j1 = Y1 < l->alto ? Y1 : l->alto;
    if (i0 >= i1 || j0 >= j1) return;
    // Source pixels per canvas pixel. A picture 100 wide on 50 pixels gives 2, and the first
    // column samples at 0.5 * 2 - 0.5 = 0.5, halfway between source pixels 0 and 1.
    double sx = ancho_imagen / (fin_x - X0), sy = alto_imagen / (fin_y - Y0);
    double luz = brillo / 256.0, opacidad = alfa / 255.0;
    // The columns' taps and fractions are the same on every row, and a source row's
    // horizontal mix is the same for every canvas row that reads it: two rows of mixes
    // are kept, so a blit near its own size mixes each source row once, not twice.
    size_t n = (size_t)(i1 - i0);
    // One block holds all the work arrays. Each column needs 2 fractions and 2 mixes of 4 channels
    // as doubles, then 4 samples and 2 taps as 32-bit values. The doubles come first so that they
    // stay aligned.
    size_t bytes = n * (10 * sizeof(double) + 6 * sizeof(int32_t));
    uint8_t *bloque = (uint8_t *)malloc(bytes);
    if (!bloque) return;
    double *fu = (double *)(void *)bloque, *gu = fu + n;
    double *mezcla[2] = {gu + n, gu + n + 4 * n};
    int32_t *muestra = (int32_t *)(void *)(mezcla[1] + 4 * n);
    uint32_t *tap0 = (uint32_t *)(muestra + 4 * n), *tap1 = tap0 + n;
    for (size_t c = 0; c < n; c++) {
        double u = ((double)(i0 + (int64_t)c) + 0.5 - X0) * sx - 0.5;
        double base = std::floor(u);
        fu[c] = u - base;
        gu[c] = 1 - fu[c];
        int64_t a = (int64_t)base, b = a + 1;
        // Byte offsets, held to the picture's edges, so the outer pixels repeat instead of reading
        // past the row.
        tap0[c] = 4 * (uint32_t)(a < 0 ? 0 : a > ancho_imagen - 1 ? ancho_imagen - 1 : a);
        tap1[c] = 4 * (uint32_t)(b < 0 ? 0 : b > ancho_imagen - 1 ? ancho_imagen - 1 : b);
    }
    // Real rows are clamped to 0 or more, so -1 marks an empty buffer.
    int64_t guardada[2] = {-1, -1};  // source row held by each mix buffer
    auto mezclar_fila = [&](int64_t y, int hueco) {
        const uint8_t *__restrict src = pixeles + (size_t)y * (size_t)ancho_imagen * 4;
        double *__restrict m = mezcla[hueco];
        for (size_t c = 0; c < n; c++) {
            const uint8_t *a = src + tap0[c], *b = src + tap1[c];
#ifdef __SSE2__
            // Both taps' four channels widened at once; each lane is the same double sum.
            __m128i cero = _mm_setzero_si128(), va, vb;
            int32_t wa, wb;
            memcpy(&wa, a, 4);
            memcpy(&wb, b, 4);
            va = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(wa), cero), cero);
            vb = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(wb), cero), cero);
            __m128d g = _mm_set1_pd(gu[c]), f = _mm_set1_pd(fu[c]);
            __m128d lo = _mm_add_pd(_mm_mul_pd(_mm_cvtepi32_pd(va), g), _mm_mul_pd(_mm_cvtepi32_pd(vb), f));
            __m128d hi = _mm_add_pd(_mm_mul_pd(_mm_cvtepi32_pd(_mm_srli_si128(va, 8)), g),
                                    _mm_mul_pd(_mm_cvtepi32_pd(_mm_srli_si128(vb, 8)), f));
            _mm_storeu_pd(m + 4 * c, lo);
            _mm_storeu_pd(m + 4 * c + 2, hi);
#else
            for (int q = 0; q < 4; q++) m[4 * c + q] = a[q] * gu[c] + b[q] * fu[c];
#endif
        }
        guardada[hueco] = y;
    };
    // Returns the buffer that holds row y, mixing it if needed. evitar protects the buffer the
    // other row is using. After rows 0 and 1 sit in buffers 0 and 1, asking for 1 and 2 reuses
    // buffer 1 and puts row 2 in buffer 0.
    auto buscar = [&](int64_t y, int evitar) {
        for (int h = 0; h < 2; h++)
            if (guardada[h] == y) return h;
        int h = evitar == 0 ? 1 : 0;
        mezclar_fila(y, h);
        return h;
    };
    const double luz_r = luz, luz_g = luz, luz_b = luz;
    for (int64_t j = j0; j < j1; j++) {
        double v = ((double)j + 0.5 - Y0) * sy - 0.5;
        double base = std::floor(v);
        double fv = v - base, gv = 1 - fv;
        int64_t ya = (int64_t)base, yb = ya + 1;
        ya = ya < 0 ? 0 : ya > alto_imagen - 1 ? alto_imagen - 1 : ya;
        yb = yb < 0 ? 0 : yb > alto_imagen - 1 ? alto_imagen - 1 : yb;
        // At the top and bottom edges both rows may be the same, and then both lookups return one
        // buffer.
        int ha = buscar(ya, -1), hb = buscar(yb, ha);
        const double *__restrict ma = mezcla[ha], *__restrict mb = mezcla[hb];
        int32_t *__restrict w = muestra;
        // Scaled and clamped to 0..255: a colour is capped there, and an alpha at or
        // above 255 blends the same as 255, one at or below 0 not at all.
        for (size_t c = 0; c < n; c++) {
            const double *x = ma + 4 * c, *z = mb + 4 * c;
            // Brightness scales the three colours and opacity scales the alpha alone.
            double s0 = (x[0] * gv + z[0] * fv) * luz_r, s1 = (x[1] * gv + z[1] * fv) * luz_g;
            double s2 = (x[2] * gv + z[2] * fv) * luz_b, s3 = (x[3] * gv + z[3] * fv) * opacidad;
            w[4 * c] = (int32_t)std::min(std::max(s0, 0.0), 255.0);
            w[4 * c + 1] = (int32_t)std::min(std::max(s1, 0.0), 255.0);
            w[4 * c + 2] = (int32_t)std::min(std::max(s2, 0.0), 255.0);
            w[4 * c + 3] = (int32_t)std::min(std::max(s3, 0.0), 255.0);
        }
        uint8_t *p = l->pixeles + ((size_t)j * (size_t)l->ancho + (size_t)i0) * 4;
        for (size_t c = 0; c < n; c++, p += 4)
            if (w[4 * c + 3] > 0) mezclar(p, w[4 * c], w[4 * c + 1], w[4 * c + 2], w[4 * c + 3]);
    }
    free(bloque);
}
