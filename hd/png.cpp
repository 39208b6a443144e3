// PNG files of 8-bit samples without interlacing, decoded to RGBA8. The chunks are
// walked as the general decoder walks them, so a file it refuses is refused here too;
// what this decoder does not handle, or a deflate stream it cannot judge alike, is
// answered -1 and goes to the general decoder.
//
// Scratch (the joined data chunks and the inflated rows) belongs to the calling thread
// and is kept for the next file, up to a size: pack loads run on several threads, and
// a card face decodes one large picture after another.
#include "hd/png.h"

#include <libdeflate.h>

#include <cstdlib>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr size_t BORRADOR_GUARDADO = size_t{32} << 20;  // more than this is freed after use
constexpr size_t HOLGURA = 16;  // a 4-byte load of a 3-byte pixel reads one byte past the row

uint32_t be32(const uint8_t *p) { return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3]; }

struct Tampon {
    uint8_t *p = nullptr;
    size_t capacidad = 0;
    bool al_menos(size_t n) {
        if (n <= capacidad) return true;
        free(p);
        capacidad = 0;
        p = (uint8_t *)malloc(n);
        if (!p) return false;
        imagen_anotar_pedido(n);
        capacidad = n;
        return true;
    }
    void recortar() {
        if (capacidad <= BORRADOR_GUARDADO) return;
        free(p);
        p = nullptr;
        capacidad = 0;
    }
    ~Tampon() { free(p); }
};

struct Borrador {
    Tampon datos, filas;
    libdeflate_decompressor *inflador = nullptr;
    ~Borrador() {
        if (inflador) libdeflate_free_decompressor(inflador);
    }
};
thread_local Borrador borrador;

// ---- Unfiltering, in place, B bytes per pixel; p is the row above (zeros for the first) ----

template <int B>
void sub(uint8_t *x, size_t n) {
    uint8_t a[B] = {};
    for (size_t i = 0; i < n; i += B)
        for (int k = 0; k < B; k++) x[i + k] = a[k] = (uint8_t)(x[i + k] + a[k]);
}

void arriba(uint8_t *x, const uint8_t *p, size_t n) {
    for (size_t i = 0; i < n; i++) x[i] = (uint8_t)(x[i] + p[i]);
}

template <int B>
void media(uint8_t *x, const uint8_t *p, size_t n) {
    uint8_t a[B] = {};
    for (size_t i = 0; i < n; i += B)
        for (int k = 0; k < B; k++) x[i + k] = a[k] = (uint8_t)(x[i + k] + ((a[k] + p[i + k]) >> 1));
}

// Left a, above b, upper left c: the one nearest a + b - c, ties to a, then b.
inline int paeth(int a, int b, int c) {
    int pa = abs(b - c), pb = abs(a - c), pc = abs(a + b - 2 * c);
    return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

template <int B>
void paeth_fila(uint8_t *x, const uint8_t *p, size_t n) {
    int a[B] = {}, c[B] = {};
    for (size_t i = 0; i < n; i += B)
        for (int k = 0; k < B; k++) {
            int b = p[i + k];
            a[k] = (uint8_t)(x[i + k] + paeth(a[k], b, c[k]));
            x[i + k] = (uint8_t)a[k];
            c[k] = b;
        }
}

#if defined(__SSE2__)
// ---- Three or four channels unfiltered straight into the RGBA8 output, a pixel at a
// time in 16-bit lanes; the row above is the output's. A 3-byte pixel is read as 4
// bytes (the row is followed by the next filter byte or the slack) and its fourth lane
// is dropped for alpha 255. ----

inline __m128i cargar(const uint8_t *p) {
    uint32_t v;
    memcpy(&v, p, 4);
    return _mm_unpacklo_epi8(_mm_cvtsi32_si128((int)v), _mm_setzero_si128());
}

inline void guardar(uint8_t *o, __m128i v, uint32_t alfa) {
    uint32_t r = (uint32_t)_mm_cvtsi128_si32(_mm_packus_epi16(v, _mm_setzero_si128())) | alfa;
    memcpy(o, &r, 4);
}

inline __m128i elegir(__m128i m, __m128i si, __m128i no) {
    return _mm_or_si128(_mm_and_si128(m, si), _mm_andnot_si128(m, no));
}

// The pixel's value is the chain from one pixel to the next, so its path is kept short:
// |a - c| and |a - (2c - b)| as max - min, and a stays unless |b - c| beats both.
inline __m128i paeth4(__m128i a, __m128i b, __m128i c) {
    __m128i pa = _mm_sub_epi16(_mm_max_epi16(b, c), _mm_min_epi16(b, c));
    __m128i t = _mm_sub_epi16(_mm_add_epi16(c, c), b);
    __m128i pb = _mm_sub_epi16(_mm_max_epi16(a, c), _mm_min_epi16(a, c));
    __m128i pc = _mm_sub_epi16(_mm_max_epi16(a, t), _mm_min_epi16(a, t));
    __m128i no_a = _mm_cmpgt_epi16(pa, _mm_min_epi16(pb, pc));
    return elegir(no_a, elegir(_mm_cmpgt_epi16(pb, pc), c, b), a);
}

// Byte adds on 16-bit lanes of 0..255 wrap in the low byte and leave the high one 0.
inline __m128i sumar(__m128i x, __m128i y) { return _mm_add_epi8(x, y); }

template <int B>
void fila_rgba(const uint8_t *x, const uint8_t *arriba, uint8_t *o, uint32_t w, uint8_t filtro) {
    const uint32_t alfa = B == 3 ? 0xFF000000u : 0;
    __m128i a = _mm_setzero_si128(), c = a;
    switch (filtro) {
    case 0:
        if (B == 4) {
            memcpy(o, x, 4 * (size_t)w);
        } else {
            for (uint32_t i = 0; i < w; i++) guardar(o + 4 * i, cargar(x + B * i), alfa);
        }
        break;
    case 1:
        for (uint32_t i = 0; i < w; i++) {
            a = sumar(cargar(x + B * i), a);
            guardar(o + 4 * i, a, alfa);
        }
        break;
    case 2:
        for (uint32_t i = 0; i < w; i++)
            guardar(o + 4 * i, sumar(cargar(x + B * i), cargar(arriba + 4 * i)), alfa);
        break;
    case 3:
        for (uint32_t i = 0; i < w; i++) {
            __m128i b = cargar(arriba + 4 * i);
            a = sumar(cargar(x + B * i), _mm_srli_epi16(_mm_add_epi16(a, b), 1));
            guardar(o + 4 * i, a, alfa);
        }
        break;
    default:
        for (uint32_t i = 0; i < w; i++) {
            __m128i b = cargar(arriba + 4 * i);
            a = sumar(cargar(x + B * i), paeth4(a, b, c));
            c = b;
            guardar(o + 4 * i, a, alfa);
        }
        break;
    }
}

// Runs of Paeth rows, two rows to a register and 2R rows at once: row k runs 2k pixels
// behind the first, so the pixel above it was finished two steps before, off the chain
// that runs from each pixel to the next, and the rows' chains overlap.
inline __m128i bytes4(const uint8_t *p) {
    uint32_t v;
    memcpy(&v, p, 4);
    return _mm_cvtsi32_si128((int)v);
}

template <int B, int R>
struct PaethVarias {
    const uint8_t *x;
    size_t paso;
    const uint8_t *arriba;
    uint8_t *o;
    int64_t w;
    __m128i a[R], c[R], antes[R];  // antes: each register one step back

    // One step; the first and last steps of the run have rows outside the image.
    template <bool BORDES>
    inline void paso_i(int64_t i) {
        const uint32_t alfa = B == 3 ? 0xFF000000u : 0;
        const __m128i cero = _mm_setzero_si128();
        auto dentro = [this](int64_t j) { return !BORDES || (j >= 0 && j < w); };
        for (int r = 0; r < R; r++) {
            int64_t j0 = i - 4 * r, j1 = j0 - 2;
            __m128i d0 = dentro(j0) ? bytes4(x + paso * (2 * r) + B * j0) : cero;
            __m128i d1 = dentro(j1) ? bytes4(x + paso * (2 * r + 1) + B * j1) : cero;
            __m128i d = _mm_unpacklo_epi8(_mm_unpacklo_epi32(d0, d1), cero);
            __m128i sobre = r ? _mm_unpackhi_epi64(antes[r - 1], cero)
                              : _mm_unpacklo_epi8(dentro(j0) ? bytes4(arriba + 4 * j0) : cero, cero);
            __m128i b = _mm_unpacklo_epi64(sobre, antes[r]);
            antes[r] = a[r];
            a[r] = sumar(d, paeth4(a[r], b, c[r]));
            c[r] = b;
        }
        for (int r = 0; r < R; r++) {
            __m128i k = _mm_packus_epi16(a[r], cero);
            int64_t j0 = i - 4 * r, j1 = j0 - 2;
            if (dentro(j0)) {
                uint32_t v = (uint32_t)_mm_cvtsi128_si32(k) | alfa;
                memcpy(o + 4 * w * (2 * r) + 4 * j0, &v, 4);
            }
            if (dentro(j1)) {
                uint32_t v = (uint32_t)_mm_cvtsi128_si32(_mm_srli_si128(k, 4)) | alfa;
                memcpy(o + 4 * w * (2 * r + 1) + 4 * j1, &v, 4);
            }
        }
    }

    void correr() {
        for (int r = 0; r < R; r++) a[r] = c[r] = antes[r] = _mm_setzero_si128();
        const int64_t retraso = 4 * R - 2, fin = w + retraso;
        int64_t i = 0;
        for (; i < retraso && i < fin; i++) paso_i<true>(i);
        for (; i < w; i++) paso_i<false>(i);
        for (; i < fin; i++) paso_i<true>(i);
    }
};

template <int B, int R>
void paeth_varias(const uint8_t *x, size_t paso, const uint8_t *arriba, uint8_t *o, uint32_t w) {
    PaethVarias<B, R> p{x, paso, arriba, o, (int64_t)w, {}, {}, {}};
    p.correr();
}
#endif

// The filter byte is 0..4 (checked for every row first).
template <int B>
void desfiltrar(uint8_t *x, const uint8_t *p, size_t n, uint8_t filtro) {
    switch (filtro) {
    case 1: sub<B>(x, n); break;
    case 2: arriba(x, p, n); break;
    case 3: media<B>(x, p, n); break;
    case 4: paeth_fila<B>(x, p, n); break;
    default: break;
    }
}

void desfiltrar_fila(uint8_t *x, const uint8_t *p, size_t n, int canales, uint8_t filtro) {
    switch (canales) {
    case 1: return desfiltrar<1>(x, p, n, filtro);
    case 2: return desfiltrar<2>(x, p, n, filtro);
    case 3: return desfiltrar<3>(x, p, n, filtro);
    default: return desfiltrar<4>(x, p, n, filtro);
    }
}

// ---- One unfiltered row to RGBA8 ----

struct Forma {
    uint32_t tipo, canales;
    uint8_t paleta[256][4];
    uint32_t colores;      // entries of the last palette chunk
    bool transparente;     // grey or RGB key from tRNS
    uint8_t clave[3];
};

void ensanchar(const Forma &f, const uint8_t *x, uint8_t *o, uint32_t w) {
    switch (f.tipo) {
    case 0:
        for (uint32_t i = 0; i < w; i++, o += 4) {
            o[0] = o[1] = o[2] = x[i];
            o[3] = f.transparente && x[i] == f.clave[0] ? 0 : 255;
        }
        break;
    case 2:
        if (f.transparente) {
            for (uint32_t i = 0; i < w; i++, o += 4, x += 3) {
                o[0] = x[0], o[1] = x[1], o[2] = x[2];
                o[3] = x[0] == f.clave[0] && x[1] == f.clave[1] && x[2] == f.clave[2] ? 0 : 255;
            }
        } else {
            for (uint32_t i = 0; i < w; i++, o += 4, x += 3) o[0] = x[0], o[1] = x[1], o[2] = x[2], o[3] = 255;
        }
        break;
    case 3:
        for (uint32_t i = 0; i < w; i++, o += 4) memcpy(o, f.paleta[x[i]], 4);
        break;
    case 4:
        for (uint32_t i = 0; i < w; i++, o += 4, x += 2) o[0] = o[1] = o[2] = x[0], o[3] = x[1];
        break;
    default: memcpy(o, x, 4 * (size_t)w); break;
    }
}

}  // namespace

int png_decodificar(const uint8_t *d, uint64_t n, PngDestino destino, void *dato, uint8_t **pixeles, int32_t *ancho,
                    int32_t *alto) {
    *pixeles = nullptr;
    if (n < 33) return 0;
    const uint32_t w = be32(d + 16), h = be32(d + 20);
    if (d[24] != 8 || d[28] != 0) return -1;
    Forma f;
    f.tipo = d[25];
    f.canales = f.tipo == 0 || f.tipo == 3 ? 1 : f.tipo == 2 ? 3 : f.tipo == 4 ? 2 : 4;
    f.colores = 0;
    f.transparente = false;
    memset(f.clave, 0, 3);

    // The chunks, as the general decoder reads them: a second header, an unknown
    // critical chunk or the bytes ending before the end chunk refuse the file.
    Borrador &z = borrador;
    const uint8_t *unico = nullptr;  // a single data chunk is inflated where it lies
    uint64_t total = 0;
    uint64_t p = 8 + 25;
    for (;;) {
        if (p + 8 > n) return 0;
        uint32_t largo = be32(d + p);
        const uint8_t *t = d + p + 4;
        if (!memcmp(t, "IEND", 4)) break;
        if (largo > n || p + 12 + largo > n) return 0;
        const uint8_t *c = d + p + 8;
        if (!memcmp(t, "IHDR", 4)) return 0;
        if (!memcmp(t, "CgBI", 4)) return -1;
        if (!memcmp(t, "PLTE", 4)) {
            if (largo > 768 || largo % 3) return 0;
            f.colores = largo / 3;
            for (uint32_t i = 0; i < f.colores; i++) {
                memcpy(f.paleta[i], c + 3 * i, 3);
                f.paleta[i][3] = 255;
            }
        } else if (!memcmp(t, "tRNS", 4)) {
            if (total || unico) return 0;
            if (f.tipo == 3) {
                if (!f.colores || largo > f.colores) return 0;
                for (uint32_t i = 0; i < largo; i++) f.paleta[i][3] = c[i];
            } else {
                if (f.tipo == 4 || f.tipo == 6 || largo != 2 * f.canales) return 0;
                f.transparente = true;
                for (uint32_t k = 0; k < f.canales; k++) f.clave[k] = c[2 * k + 1];
            }
        } else if (!memcmp(t, "IDAT", 4)) {
            if (f.tipo == 3 && !f.colores) return 0;
            if (!unico && !total) {
                unico = c;
                total = largo;
            } else {
                if (unico) {
                    if (!z.datos.al_menos(total + largo)) return -1;
                    memcpy(z.datos.p, unico, total);
                    unico = nullptr;
                } else if (z.datos.capacidad < total + largo) {
                    Tampon nuevo;
                    if (!nuevo.al_menos(2 * (total + largo))) return -1;
                    memcpy(nuevo.p, z.datos.p, total);
                    std::swap(nuevo.p, z.datos.p);
                    std::swap(nuevo.capacidad, z.datos.capacidad);
                }
                memcpy(z.datos.p + total, c, largo);
                total += largo;
            }
        } else if (!(t[0] & 0x20)) {
            return 0;
        }
        p += 12 + largo;
    }
    if (!unico && !total) return 0;
    const uint8_t *zlib = unico ? unico : z.datos.p;

    // The zlib header as the general decoder checks it; its checksum is not read.
    if (total < 3) return 0;
    uint32_t cmf = zlib[0], flg = zlib[1];
    if ((cmf * 256 + flg) % 31 || (flg & 32) || (cmf & 15) != 8) return 0;

    const size_t fila = (size_t)w * f.canales, paso = fila + 1;
    const size_t crudo = paso * h, ceros = 4 * (size_t)w + HOLGURA;  // zeros: the row above the first
    if (!z.filas.al_menos(ceros + crudo + HOLGURA)) return -1;
    if (!z.inflador && !(z.inflador = libdeflate_alloc_decompressor())) return -1;
    memset(z.filas.p, 0, ceros);
    uint8_t *filas = z.filas.p + ceros - paso;  // row y at filas + paso * (y + 1)
    size_t leidos = 0, escritos = 0;
    libdeflate_result r = libdeflate_deflate_decompress_ex(z.inflador, zlib + 2, total - 2, filas + paso, crudo,
                                                           &leidos, &escritos);
    int resultado;
    if (r == LIBDEFLATE_SUCCESS && escritos < crudo) {
        resultado = 0;  // too few rows
    } else if (r != LIBDEFLATE_SUCCESS || total - 2 - leidos < 2) {
        // More data than rows (allowed), a stream libdeflate refuses, or one ending so
        // close to the bytes' end that the general decoder may run out before its end
        // code: the general decoder judges it.
        resultado = -1;
    } else {
        memset(filas + paso + crudo, 0, HOLGURA);
        resultado = 1;
        for (uint32_t y = 0; y < h; y++)
            if (filas[paso * (y + 1)] > 4) resultado = 0;
        // Palette rows are unfiltered first: an index past the palette refuses the file
        // before anything is handed out.
        bool juntos = f.tipo != 3;
#if defined(__SSE2__)
        bool directo = f.tipo == 2 || f.tipo == 6;
#else
        bool directo = false;
#endif
        if (resultado && !juntos) {
            uint8_t mayor = 0;
            for (uint32_t y = 0; y < h; y++) {
                uint8_t *x = filas + paso * (y + 1);
                desfiltrar_fila(x + 1, x + 1 - paso, fila, 1, x[0]);
                for (size_t i = 1; i <= fila; i++) mayor = x[i] > mayor ? x[i] : mayor;
            }
            if (mayor >= f.colores) resultado = 0;
        }
        uint8_t *o = resultado ? destino((size_t)w * h * 4, dato) : nullptr;
        if (resultado && !o) resultado = -1;
        for (uint32_t y = 0; o && y < h; y++) {
            uint8_t *x = filas + paso * (y + 1), *s = o + 4 * (size_t)w * y;
#if defined(__SSE2__)
            if (directo) {
                const uint8_t *arriba = y ? s - 4 * (size_t)w : z.filas.p;
                // Two Paeth rows in one register; more registers at once were no faster here.
                uint32_t filas_hechas = x[0] == 4 && y + 1 < h && x[paso] == 4 ? 2 : 1;
                if (filas_hechas == 2) {
                    if (f.tipo == 2)
                        paeth_varias<3, 1>(x + 1, paso, arriba, s, w);
                    else
                        paeth_varias<4, 1>(x + 1, paso, arriba, s, w);
                } else if (f.tipo == 2) {
                    fila_rgba<3>(x + 1, arriba, s, w, x[0]);
                } else {
                    fila_rgba<4>(x + 1, arriba, s, w, x[0]);
                }
                if (f.transparente)
                    for (uint32_t i = 0; i < w * filas_hechas; i++)
                        if (s[4 * i] == f.clave[0] && s[4 * i + 1] == f.clave[1] && s[4 * i + 2] == f.clave[2])
                            s[4 * i + 3] = 0;
                y += filas_hechas - 1;
                continue;
            }
#endif
            if (juntos) desfiltrar_fila(x + 1, x + 1 - paso, fila, (int)f.canales, x[0]);
            ensanchar(f, x + 1, s, w);
        }
        if (o) {
            *pixeles = o;
            *ancho = (int32_t)w;
            *alto = (int32_t)h;
        }
    }
    z.datos.recortar();
    z.filas.recortar();
    return resultado;
}
