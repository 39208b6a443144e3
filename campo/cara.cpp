// The classic card face and back, 192 x 224: the game's 48 x 56 card from the frame
// sheet drawn as 4 x 4 blocks, the art resampled into its window, and the ATK/DEF
// digits or the kind's icon at the bottom. A pack may replace the sheet's frames, icons
// or digits of a kind through its manifest; those are drawn at their own resolution.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "campo/cara.h"
#include "campo/cartas.h"
#include "mods/duelo.h"
#include "mods/imagenes.h"
#include "mods/manifiesto.h"
#include "nucleo/cpu.h"

namespace {

// Builds a card picture in layers on a transparent RGBA canvas: frame, then art, then digits or
// icon. carta_componer_cara drives it, choosing a palette from the card and trying a pack region
// before the sheet at each step. Art is reduced by rows in dibujar_arte, using the tap tables, the
// row cache and the weights. Those tables, the pack regions and the disc art buffer are static and
// shared, so two compositions must not overlap. carta_reiniciar drops the loaded sheet and regions
// so that the next face looks them up again.
constexpr int CARA_CUADRO_ANCHO = 48, CARA_CUADRO_ALTO = 56;  // the sheet's card, frame pixels
// Front and back lie on the same sheet rows, starting at columns 2 and 58.
constexpr int FILA_MARCO = 50, COLUMNA_CARA = 2, COLUMNA_REVERSO = 58;
constexpr int INDICE_FONDO = 64, INDICE_VENTANA = 126;
// Art window: frame (4, 4) to (43, 35), canvas (16, 16), 160 x 128.
constexpr int VENTANA_X0 = 4, VENTANA_Y0 = 4, VENTANA_X1 = 43, VENTANA_Y1 = 35;
// Follows from the inclusive bounds above: (43 - 4 + 1) x 4 = 160 and (35 - 4 + 1) x 4 = 128.
// Change them together.
constexpr int VENTANA_ANCHO = 160, VENTANA_ALTO = 128;
// Digits are 8 rows high, so DEF starts right below ATK (39 + 8 = 47) and ends on row 54 of 0 to
// 55.
constexpr int FILA_ATK = 39, FILA_DEF = 47;
constexpr int ICONO_FILA = 16, ICONO_ANCHO = 32, ICONO_ALTO = 16, ICONO_X = 15, ICONO_Y = 39;
// Sizes the tap and weight tables, and is also the highest count fila_reducida has an SSE2 case
// for; raising it needs another case there.
constexpr int MUESTREO_MAXIMO = 6;

// First index is the enum below, second the palette. An entry also remembers a failed lookup, so a
// pack without that region is asked once.
RegionHdCarta regiones[3][HOJA_PALETAS];  // frames, icons, digits per kind
enum { REGION_DE_MARCOS, REGION_DE_ICONOS, REGION_DE_DIGITOS };
int veredicto_marcos;  // 0 not checked yet, 1 the game's table holds, -1 it does not

// Takes canvas pixels, not frame pixels, and checks no bounds; callers clip first.
uint8_t *pixel(uint8_t *lienzo, int x, int y) { return lienzo + 4 * ((size_t)y * CARA_ANCHO + x); }

// Frame pixel (15, 39) fills canvas columns 60 to 63 and rows 156 to 159.
void bloque(uint8_t *lienzo, int fx, int fy, const uint8_t color[4]) {
    for (int j = 0; j < 4; j++)
        for (int i = 0; i < 4; i++) memcpy(pixel(lienzo, 4 * fx + i, 4 * fy + j), color, 4);
}

// Types 20 to 23 give palettes 1 to 4; the others share palette 0.
int clase_de_tipo(int32_t tipo) { return tipo >= 20 && tipo <= 23 ? tipo - 19 : 0; }

// Chooses the palette from the game's frame table when that table is usable, else from the type.
// Without a CPU context it returns before the check, so the verdict is still open when a context
// appears.
int clase_de_carta(int32_t carta, int32_t tipo) {
    CpuContexto *ctx = motor_cpu;
    if (!ctx) return clase_de_tipo(tipo);
    if (!veredicto_marcos) {
        veredicto_marcos = 1;
        for (int c = 1; c <= CARTAS_DISCO; c++)
            if (duelo_marco(ctx, c) > (uint32_t)MARCO_MAXIMO) {
                veredicto_marcos = -1;
                break;
            }
    }
    uint32_t b = veredicto_marcos > 0 ? duelo_marco(ctx, carta) : 0;
    // Table values count from 1, so 3 means palette 2. A 0 falls back to the type.
    return b >= 1 && b <= (uint32_t)MARCO_MAXIMO ? (int)b - 1 : clase_de_tipo(tipo);
}

// Returns the icon's column on the sheet. The caller passes only 20 to 23, so the default serves
// 23.
int columna_icono(int32_t tipo) {
    switch (tipo) {
        case 20: return 0;
        case 21: return 64;
        case 22: return 96;
        default: return 32;
    }
}

// Clamps before printing: 99999 is five digits, which with the terminator fit the 8 bytes. Returns
// the digit count that callers use to align right.
int decimal(int32_t numero, int32_t maximo, char texto[8]) {
    if (numero < 0) numero = 0;
    if (numero > maximo) numero = maximo;
    return snprintf(texto, 8, "%d", (int)numero);
}

// Source position of a canvas offset: (base + offset / 4) x scale, fraction dropped, in
// exact integers so every pixel of a 4x image is reached.
int fuente(int base, int desplazamiento, int32_t ancho, int32_t ancho_base) {
    // With base 48, offset 5 and an image of 256 for 128 sheet pixels: 197 x 256 / 512 = 98.5, so
    // column 98.
    int64_t a = (4 * (int64_t)base + desplazamiento) * ancho, b = 4 * (int64_t)ancho_base;
    // Rounds down for negatives as well. Plain division would turn -0.5 into 0 and draw column 0
    // for a position left of the image; this gives -1, which the caller skips.
    return (int)(a >= 0 ? a / b : -((-a + b - 1) / b));
}

// Bilinear taps of one axis for every window pixel and sub-sample.
struct Toma {
    // Neighbouring source positions; f is the weight of b and 1 - f that of a.
    int32_t a, b;
    float f;
};

void tomas(Toma *t, int ventana, int n, int32_t lado) {
    for (int X = 0; X < ventana; X++)
        for (int i = 0; i < n; i++) {
            // Samples at sub-pixel centres. For 40 source columns over 160 with n = 1, X = 4 gives
            // 4.5 x 40 / 160 - 0.5 = 0.625: columns 0 and 1, weight 0.625 on the second. X = 0
            // gives -0.375 and is held at column 0.
            double s = (X + (i + 0.5) / n) * lado / ventana - 0.5;
            Toma &u = t[X * n + i];
            if (s < 0) {
                u.a = 0;
                u.f = 0;
            } else {
                u.a = (int32_t)s;
                u.f = (float)(s - u.a);
            }
            // At the far edge b repeats the last position, so no tap reads past the image.
            u.b = u.a + 1 < lado ? u.a + 1 : lado - 1;
        }
}

// Bilinear taps sum separably: each source row is first reduced to the window's 160
// columns (the n horizontal sub-samples summed), then the rows a window row needs are
// summed with their vertical weights. Rows are cached by index; the rows a window row
// needs only grow with it, so a small direct-mapped cache reduces each row once. A
// column keeps red, green and blue in the first three of four floats, so the sums run
// on all three at once; each channel still sees the same float operations in the same
// order.
constexpr int FILAS_CACHE = 64;
// Aligned because the SSE2 code uses aligned loads and stores on these rows.
alignas(16) float filas_cache[FILAS_CACHE][VENTANA_ANCHO * 4];
// Source row held by each slot, -1 for none. The tag does not say which art it came from, so
// dibujar_arte clears all tags per picture.
int32_t filas_etiqueta[FILAS_CACHE];

#if defined(__SSE2__)
// Each tap's weights, 1 - f and f, in all four lanes (filled with the taps).
__m128 pesos_tomas[VENTANA_ANCHO * MUESTREO_MAXIMO][2];

// N must be the same n that tomas used, because taps and weights are indexed by X * N + i.
template <int N>
void reducir_sse2(const uint8_t *p, const Toma *tx, float *f) {
    const __m128i cero = _mm_setzero_si128();
    auto color = [&](int32_t x) {
        uint32_t v;
        memcpy(&v, p + 4 * (size_t)x, 4);
        // Widens the four bytes to 16 and then 32 bits before converting. Alpha is summed along
        // with the colours and replaced at the end.
        return _mm_cvtepi32_ps(_mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128((int)v), cero), cero));
    };
    for (int X = 0; X < VENTANA_ANCHO; X++) {
        __m128 suma = _mm_setzero_ps();
        for (int i = 0; i < N; i++) {
            const Toma &u = tx[X * N + i];
            const __m128 *q = pesos_tomas[X * N + i];
            suma = _mm_add_ps(suma, _mm_add_ps(_mm_mul_ps(q[0], color(u.a)), _mm_mul_ps(q[1], color(u.b))));
        }
        _mm_store_ps(f + 4 * X, suma);
    }
}
#endif

// The pointer refers to a cache slot and holds only until a row with the same remainder is asked
// for: rows 6 and 70 share slot 6.
const float *fila_reducida(const uint8_t *arte, int32_t w, int32_t fila, const Toma *tx, int n) {
    int ranura = fila % FILAS_CACHE;
    float *f = filas_cache[ranura];
    if (filas_etiqueta[ranura] == fila) return f;
    filas_etiqueta[ranura] = fila;
    const uint8_t *p = arte + 4 * (size_t)fila * w;
#if defined(__SSE2__)
    // n is between 1 and 6 here because dibujar_arte clamps it, so the default case is exactly 6.
    switch (n) {
    case 1: reducir_sse2<1>(p, tx, f); break;
    case 2: reducir_sse2<2>(p, tx, f); break;
    case 3: reducir_sse2<3>(p, tx, f); break;
    case 4: reducir_sse2<4>(p, tx, f); break;
    case 5: reducir_sse2<5>(p, tx, f); break;
    default: reducir_sse2<6>(p, tx, f); break;
    }
#else
    for (int X = 0; X < VENTANA_ANCHO; X++) {
        float r = 0, g = 0, b = 0;
        for (int i = 0; i < n; i++) {
            const Toma &u = tx[X * n + i];
            const uint8_t *a = p + 4 * u.a, *c = p + 4 * u.b;
            r += (1 - u.f) * a[0] + u.f * c[0];
            g += (1 - u.f) * a[1] + u.f * c[1];
            b += (1 - u.f) * a[2] + u.f * c[2];
        }
        f[4 * X] = r;
        f[4 * X + 1] = g;
        f[4 * X + 2] = b;
        f[4 * X + 3] = 0;
    }
#endif
    return f;
}

// suma += peso x fila over a reduced row.
void sumar_fila(float *suma, const float *fila, float peso) {
#if defined(__SSE2__)
    const __m128 p = _mm_set1_ps(peso);
    for (int c = 0; c < VENTANA_ANCHO * 4; c += 4)
        _mm_store_ps(suma + c, _mm_add_ps(_mm_load_ps(suma + c), _mm_mul_ps(p, _mm_load_ps(fila + c))));
#else
    for (int c = 0; c < VENTANA_ANCHO * 4; c++) suma[c] += peso * fila[c];
#endif
}

void dibujar_arte(uint8_t *lienzo, const uint8_t *arte, int32_t w, int32_t h) {
    // Sub-samples per axis, the width ratio rounded up: 102 wide gives 1, 320 gives 2, 1000 gives
    // 7, capped to 6. The height uses the same n.
    int n = (w + VENTANA_ANCHO - 1) / VENTANA_ANCHO;
    if (n < 1) n = 1;
    if (n > MUESTREO_MAXIMO) n = MUESTREO_MAXIMO;
    Toma tx[VENTANA_ANCHO * MUESTREO_MAXIMO], ty[VENTANA_ALTO * MUESTREO_MAXIMO];
    tomas(tx, VENTANA_ANCHO, n, w);
    tomas(ty, VENTANA_ALTO, n, h);
#if defined(__SSE2__)
    for (int i = 0; i < VENTANA_ANCHO * n; i++) {
        pesos_tomas[i][0] = _mm_set1_ps(1 - tx[i].f);
        pesos_tomas[i][1] = _mm_set1_ps(tx[i].f);
    }
#endif
    for (int32_t &e : filas_etiqueta) e = -1;
    // The bilinear weights of each sample add up to 1, so dividing by the n x n samples gives the
    // average; for n = 4 that is 1/16.
    float escala = 1.0f / (float)(n * n);
    alignas(16) float suma[VENTANA_ANCHO * 4];
    for (int Y = 0; Y < VENTANA_ALTO; Y++) {
        for (float &v : suma) v = 0;
        for (int j = 0; j < n; j++) {
            const Toma &v = ty[Y * n + j];
            const float *f0 = fila_reducida(arte, w, v.a, tx, n);
            float p0 = 1 - v.f;
            // Added before the next row is requested, so f0 is no longer needed if that request
            // reuses its slot.
            sumar_fila(suma, f0, p0);
            const float *f1 = fila_reducida(arte, w, v.b, tx, n);
            sumar_fila(suma, f1, v.f);
        }
        uint8_t *d = pixel(lienzo, 4 * VENTANA_X0, 4 * VENTANA_Y0 + Y);
#if defined(__SSE2__)
        // max/min then truncation: the scalar clamp and cast below, four channels at once
        const __m128 e = _mm_set1_ps(escala), cero = _mm_setzero_ps(), tope = _mm_set1_ps(255);
        for (int X = 0; X < VENTANA_ANCHO; X++, d += 4) {
            __m128 m = _mm_min_ps(_mm_max_ps(_mm_mul_ps(_mm_load_ps(suma + 4 * X), e), cero), tope);
            __m128i q = _mm_cvttps_epi32(m);
            // Narrows 32 to 16 to 8 bits and forces alpha to 255 in the top byte, so art is
            // written opaque whatever its own alpha.
            uint32_t v = (uint32_t)_mm_cvtsi128_si32(_mm_packus_epi16(_mm_packs_epi32(q, q), q)) | 0xFF000000u;
            memcpy(d, &v, 4);
        }
#else
        for (int X = 0; X < VENTANA_ANCHO; X++, d += 4) {
            for (int c = 0; c < 3; c++) {
                float m = suma[4 * X + c] * escala;
                d[c] = (uint8_t)(m < 0 ? 0 : m > 255 ? 255 : m);
            }
            d[3] = 255;
        }
#endif
    }
}

// Skipped pixels keep the transparent canvas. Inside the front's window INDICE_VENTANA is left
// open for the art; elsewhere, and on the back, that index is drawn like the others.
void dibujar_marco_hoja(uint8_t *lienzo, const HojaMarcos *h, int x0, int k, bool cara) {
    for (int fy = 0; fy < CARA_CUADRO_ALTO; fy++)
        for (int fx = 0; fx < CARA_CUADRO_ANCHO; fx++) {
            uint8_t i = h->indices[(FILA_MARCO + fy) * HOJA_ANCHO + x0 + fx];
            if (i == INDICE_FONDO || !h->colores[k][i]) continue;
            if (cara && i == INDICE_VENTANA && fx >= VENTANA_X0 && fx <= VENTANA_X1 && fy >= VENTANA_Y0 &&
                fy <= VENTANA_Y1)
                continue;
            bloque(lienzo, fx, fy, h->rgba[k][i]);
        }
}

}  // namespace

// Looks a region up on first use and returns null if there is no usable image. On success the
// entry owns the pixels until carta_reiniciar frees them.
const RegionHdCarta *carta_region_hd(RegionHdCarta *r, int64_t desplazamiento, int clase, int32_t ancho_minimo) {
    if (!r->estado) {
        // Marked as missing before the search, so each failing path leaves a final answer.
        r->estado = -1;
        // Palettes are 256 two-byte colours, hence 512 bytes per class.
        IdImagenHd id = packs_tira_unida("WA_MRG.MRG", desplazamiento, PALETAS_DESPLAZAMIENTO + 512 * (int64_t)clase);
        int32_t w = 0, h = 0;
        uint8_t *p = id ? packs_cargar_indice(id, &w, &h) : nullptr;
        if (p && w >= ancho_minimo) {
            *r = {p, w, h, ancho_minimo, 1};
        } else {
            free(p);
        }
    }
    return r->estado > 0 ? r : nullptr;
}

// Walks canvas pixels and fetches the source for each, so larger pack images keep their detail.
// (ox, oy) is the sheet position of the image's corner; what falls outside image or canvas is
// skipped.
void carta_copiar_region_hd(uint8_t *lienzo, const RegionHdCarta *g, int ox, int oy, int x, int y, int ancho,
                            int alto, int dx, int dy, int mezclar) {
    for (int r = 0; r < 4 * alto && 4 * dy + r < CARA_ALTO; r++) {
        if (4 * dy + r < 0) continue;
        // Rows use the width's scale too, so only the image's width has to match the sheet.
        int fy = fuente(y - oy, r, g->ancho, g->ancho_base);
        if (fy < 0 || fy >= g->alto) continue;
        for (int q = 0; q < 4 * ancho && 4 * dx + q < CARA_ANCHO; q++) {
            if (4 * dx + q < 0) continue;
            int fx = fuente(x - ox, q, g->ancho, g->ancho_base);
            if (fx < 0 || fx >= g->ancho) continue;
            const uint8_t *s = g->pixeles + 4 * ((size_t)fy * g->ancho + fx);
            uint8_t *d = pixel(lienzo, 4 * dx + q, 4 * dy + r);
            uint32_t a = s[3];
            if (!a) continue;
            // Without blending, a pixel with any alpha above 0 is copied and made opaque.
            if (!mezclar || a == 255) {
                memcpy(d, s, 3);
                d[3] = 255;
            } else {
                // Alpha 128 of 200 over 100 gives (100 x 127 + 200 x 128) / 255 = 150.
                for (int c = 0; c < 3; c++) d[c] = (uint8_t)((d[c] * (255 - a) + s[c] * a) / 255);
                if (a > d[3]) d[3] = (uint8_t)a;
            }
        }
    }
}

bool carta_indice_visible(uint8_t indice) { return indice != 0 && indice != INDICE_FONDO; }

// Copies sheet pixels accepted by prueba, which must not be null, as 4 x 4 blocks. Source and
// destination are both clipped, and a colour word of 0 is not drawn.
void carta_dibujar_region_hoja(uint8_t *lienzo, int x, int y, int ancho, int alto, int dx, int dy, int clase,
                               bool (*prueba)(uint8_t)) {
    const HojaMarcos *h = carta_hoja();
    if (!h || clase < 0 || clase >= HOJA_PALETAS) return;
    for (int j = 0; j < alto; j++)
        for (int i = 0; i < ancho; i++) {
            int fx = dx + i, fy = dy + j;
            if (fx < 0 || fx > CARA_CUADRO_ANCHO - 1 || fy < 0 || fy >= CARA_CUADRO_ALTO) continue;
            if (x + i < 0 || x + i >= HOJA_ANCHO || y + j < 0 || y + j >= HOJA_ALTO) continue;
            uint8_t indice = h->indices[(y + j) * HOJA_ANCHO + x + i];
            if (!prueba(indice) || !h->colores[clase][indice]) continue;
            bloque(lienzo, fx, fy, h->rgba[clase][indice]);
        }
}

void carta_dibujar_numero_hoja(uint8_t *lienzo, int32_t numero, int fila, int clase) {
    const HojaMarcos *h = carta_hoja();
    if (!h || clase < 0 || clase >= HOJA_PALETAS) return;
    char texto[8];
    int n = decimal(numero, 99999, texto);
    for (int k = 0; k < n; k++) {
        // Right-aligned in steps of 7: the digits of 2500 start at columns 19, 26, 33 and 40,
        // leaving column 47 free.
        int d = texto[k] - '0', x0 = CARA_CUADRO_ANCHO - 1 - 7 * (n - k);
        for (int y = 0; y < 8 && fila + y < CARA_CUADRO_ALTO; y++)
            for (int x = 0; x < 7 && x0 + x < CARA_CUADRO_ANCHO; x++) {
                // Digit cells are 8 columns apart, starting at column 1 on row 8.
                uint8_t i = h->indices[(8 + y) * HOJA_ANCHO + 1 + 8 * d + x];
                if (i < 236 || i > 240 || !h->colores[clase][i] || fila + y < 0) continue;
                bloque(lienzo, x0 + x, fila + y, h->rgba[clase][i]);
            }
    }
}

// Tries the digits made for palette 0 first, as one image may serve all kinds, then those of the
// card's own palette. Returns 0 with nothing drawn, which tells the caller to use the sheet.
int carta_dibujar_numero_hd(uint8_t *lienzo, int32_t numero, int fila, int clase) {
    const RegionHdCarta *g = carta_region_hd(&regiones[REGION_DE_DIGITOS][0], REGION_DIGITOS, 0, 80);
    if (!g && clase > 0 && clase < HOJA_PALETAS)
        g = carta_region_hd(&regiones[REGION_DE_DIGITOS][clase], REGION_DIGITOS, clase, 80);
    if (!g) return 0;
    char texto[8];
    int n = decimal(numero, 99999, texto);
    for (int k = 0; k < n; k++) {
        int d = texto[k] - '0';
        carta_copiar_region_hd(lienzo, g, 0, 8, 1 + 8 * d, 8, 7, 8, CARA_CUADRO_ANCHO - 1 - 7 * (n - k), fila, 1);
    }
    return 1;
}

// The caller owns the result and releases it with free. Sizes are zeroed first, so a null return
// leaves them 0. For the back, the card number is ignored.
uint8_t *carta_componer_cara(int32_t carta, int32_t atk, int32_t def, int reverso, int32_t *ancho, int32_t *alto) {
    if (ancho) *ancho = 0;
    if (alto) *alto = 0;
    if (!carta_cargar_marcos()) return nullptr;
    if (!reverso && (carta < 1 || carta > CARTAS_DISCO)) return nullptr;
    const HojaMarcos *h = carta_hoja();
    // Zeroed so that whatever no layer covers stays transparent.
    uint8_t *lienzo = (uint8_t *)calloc((size_t)CARA_ANCHO * CARA_ALTO, 4);
    if (!lienzo) return nullptr;

    DatosCarta datos{};
    if (!reverso) carta_datos(&datos, carta);
    int k = reverso ? 0 : clase_de_carta(carta, datos.tipo);
    int x0 = reverso ? COLUMNA_REVERSO : COLUMNA_CARA;

    if (const RegionHdCarta *g = carta_region_hd(&regiones[REGION_DE_MARCOS][k], REGION_MARCOS, k, 128))
        carta_copiar_region_hd(lienzo, g, 0, 48, x0, FILA_MARCO, CARA_CUADRO_ANCHO, CARA_CUADRO_ALTO, 0, 0, 0);
    else
        dibujar_marco_hoja(lienzo, h, x0, k, !reverso);

    if (!reverso) {
        // Disc art is decoded into a buffer of ours and pack art is lent by the image
        // layer: a face allocates nothing but itself.
        static uint8_t disco[4 * ARTE_ANCHO * ARTE_ALTO];
        int32_t w = 0, hh = 0;
        const uint8_t *arte = carta_arte_pack_prestada(".small", carta, &w, &hh);
        bool chica_prestada = arte != nullptr;
        uint8_t *propia = nullptr;
        // Small art counts from card 1 at offset 0, while the big art's formula uses the card
        // number directly.
        int64_t chica = ARTE_CHICA_PASO * (carta - 1), grande = ARTE_BASE + ARTE_PASO * carta;
        if (!arte && carta_decodificar_arte_en(chica, ARTE_CHICA_ANCHO, ARTE_CHICA_ALTO,
                                               chica + ARTE_CHICA_ANCHO * ARTE_CHICA_ALTO, disco)) {
            arte = disco;
            w = ARTE_CHICA_ANCHO;
            hh = ARTE_CHICA_ALTO;
        }
        // Art narrower than the window is only a fallback: big pack art is tried next, then big
        // disc art. Small pack art of 160 or more is used as it is.
        if (arte && w < VENTANA_ANCHO) {
            int32_t w2, h2;
            // A second loan would end the first, which is still drawn if no big art is found.
            const uint8_t *g = chica_prestada ? (propia = carta_arte_pack("", carta, &w2, &h2))
                                              : carta_arte_pack_prestada("", carta, &w2, &h2);
            if (g) {
                arte = g;
                w = w2;
                hh = h2;
            } else if (carta_decodificar_arte_en(grande, ARTE_ANCHO, ARTE_ALTO, grande + ARTE_ANCHO * ARTE_ALTO,
                                                 disco)) {
                // A failed decode leaves the buffer untouched, so small art already in it remains
                // drawable with its own size.
                arte = disco;
                w = ARTE_ANCHO;
                hh = ARTE_ALTO;
            }
        }
        if (arte) dibujar_arte(lienzo, arte, w, hh);
        // Must follow the drawing, since arte may point to this buffer; it is null when nothing
        // was allocated.
        free(propia);

        // Types under 20 show two numbers, 20 to 23 an icon, and higher values nothing.
        if (datos.tipo < 20) {
            if (!carta_dibujar_numero_hd(lienzo, atk, FILA_ATK, k)) carta_dibujar_numero_hoja(lienzo, atk, FILA_ATK, k);
            if (!carta_dibujar_numero_hd(lienzo, def, FILA_DEF, k)) carta_dibujar_numero_hoja(lienzo, def, FILA_DEF, k);
        } else if (datos.tipo <= 23) {
            int c = columna_icono(datos.tipo);
            if (const RegionHdCarta *g = carta_region_hd(&regiones[REGION_DE_ICONOS][k], REGION_ICONOS, k, 128))
                carta_copiar_region_hd(lienzo, g, 0, ICONO_FILA, c, ICONO_FILA, ICONO_ANCHO, ICONO_ALTO, ICONO_X,
                                       ICONO_Y, 1);
            else
                carta_dibujar_region_hoja(lienzo, c, ICONO_FILA, ICONO_ANCHO, ICONO_ALTO, ICONO_X, ICONO_Y, k,
                                          carta_indice_visible);
        }
    }
    if (ancho) *ancho = CARA_ANCHO;
    if (alto) *alto = CARA_ALTO;
    return lienzo;
}

// Pointers obtained from carta_region_hd are invalid after this. Zeroed entries count as not
// looked up, and the frame table is checked again.
void carta_reiniciar(void) {
    carta_reiniciar_hoja();
    veredicto_marcos = 0;
    for (auto &fila : regiones)
        for (RegionHdCarta &r : fila) {
            free(r.pixeles);
            r = {};
        }
}
