// MDEC at the level of whole blocks: commands, tables, run-length decoding, the
// inverse DCT, YCbCr to RGB and the output FIFO.
#include "dispositivos/mdec.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "nucleo/dispositivos_nucleo.h"
#include "nucleo/estado.h"
#include "nucleo/registro.h"
#include "plataforma/config.h"

static const char ETIQUETA[] = "mdec";
static const uint32_t MDEC_VERSION_ESTADO = 1;

// The one decoder instance. Its fifo is a heap buffer it owns, used as a straight queue rather
// than a ring: the unread words are those from index lectura up to, but not including, escritura.
static MdecEstado mdec;

// Maps a scan position to a raster position, 8 * row + column. Position 2, for example, gives 8:
// row 1, column 0.
const uint8_t MDEC_ZIGZAG[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                 12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// The MPEG-1 default intra matrix, raster order.
static const uint8_t MPEG1_INTRA[64] = {8,  16, 19, 22, 26, 27, 29, 34, 16, 16, 22, 24, 27, 29, 34, 37,
                                        19, 22, 26, 27, 29, 34, 34, 38, 22, 22, 26, 27, 29, 34, 37, 40,
                                        22, 26, 27, 29, 32, 35, 40, 48, 26, 27, 29, 32, 35, 40, 48, 58,
                                        26, 27, 29, 34, 38, 46, 56, 69, 27, 29, 35, 38, 46, 56, 69, 83};

// The hot loops built twice, picked in mdec_iniciar: AVX2 has the signed 32x32->64
// multiply the IDCT's second pass needs in vectors. MDEC_SIN_AVX2 picks the plain
// build on a machine that has AVX2, so both are tested here.
#if defined(__x86_64__) && defined(__GNUC__)
#define CON_AVX2 1
// Forced inlining puts the loop bodies inside the AVX2 wrappers, where they are compiled with that
// instruction set. A separate shared copy would be built for the baseline and the wrappers would
// gain nothing.
#define CUERPO static inline __attribute__((always_inline))
#else
#define CON_AVX2 0
#define CUERPO static inline
#endif

MdecEstado *mdec_instancia(void) { return &mdec; }
// Counts 32-bit words, not bytes.
uint64_t mdec_en_cola(void) { return mdec.escritura - mdec.lectura; }

static inline int32_t limitar(int32_t v, int32_t a, int32_t b) { return v < a ? a : v > b ? b : v; }

static void elegir_construccion(void);

void mdec_iniciar(void) {
    elegir_construccion();
    // Must come before the memset, which wipes the sole pointer to the buffer. On the first call
    // the pointer is null and free does nothing.
    free(mdec.fifo);
    memset(&mdec, 0, sizeof mdec);
    // The tables are kept in scan order because rle_media indexes them by k, so the raster matrix
    // is read through the zigzag: entry 2 takes MPEG1_INTRA[8], which is 16. Entry 0, the DC
    // factor, is 2.
    for (int k = 0; k < 64; k++) mdec.tabla_luma[k] = mdec.tabla_croma[k] = k ? MPEG1_INTRA[MDEC_ZIGZAG[k]] : 2;
    for (int u = 0; u < 8; u++)
        for (int x = 0; x < 8; x++) {
            double c = u ? 1.0 : 1.0 / sqrt(2.0);
            // floor rounds towards minus infinity, so the basis is not symmetric: for u = 4 the
            // values are 23170 and -23171. The largest entry, 32138 at u = 1, x = 0, still fits 16
            // bits.
            mdec.escala[8 * u + x] = (int16_t)floor(32768.0 * c * cos((2 * x + 1) * u * M_PI / 16.0));
        }
}

// --- Output FIFO -------------------------------------------------------------------

static bool fifo_lleno_avisado;

// Queues whole words, so n has to be a multiple of 4; the callers pass 768, 512, 64 or 32 bytes. A
// block that can't be stored is dropped whole, never split.
static void salida_agregar(const uint8_t *bytes, uint32_t n) {
    uint64_t palabras = n / 4;
    // With nothing unread, both indexes go back to the start, which reuses the buffer without
    // moving data.
    if (mdec.lectura == mdec.escritura) mdec.lectura = mdec.escritura = 0;
    if (mdec.escritura + palabras > mdec.capacidad) {
        uint64_t sin_leer = mdec.escritura - mdec.lectura;
        // The limit applies to unread words. Capacity doubles from 4096 and so lands exactly on
        // this maximum, which keeps the buffer from growing beyond it.
        if (sin_leer + palabras > MDEC_FIFO_MAX_PALABRAS) {
            if (!fifo_lleno_avisado) REG(1, "la salida sin leer pasa de %llu palabras; se descarta", (unsigned long long)MDEC_FIFO_MAX_PALABRAS);
            fifo_lleno_avisado = true;
            return;
        }
        // Space already read is reclaimed before growing. The unread part may overlap its
        // destination, hence memmove.
        if (mdec.lectura) {
            memmove(mdec.fifo, mdec.fifo + mdec.lectura, sin_leer * 4);
            mdec.lectura = 0;
            mdec.escritura = sin_leer;
        }
        if (mdec.escritura + palabras > mdec.capacidad) {
            // Doubling keeps reallocations rare. A 24-bit macroblock is 192 words, so 21 of them
            // (4032 words) fit the first 4096 and the 22nd grows the buffer to 8192.
            uint64_t cap = mdec.capacidad ? mdec.capacidad : 4096;
            while (cap < mdec.escritura + palabras) cap *= 2;
            uint32_t *nuevo = (uint32_t *)realloc(mdec.fifo, cap * 4);
            // A failed realloc leaves the old buffer valid and still owned by mdec, so what was
            // queued survives and just this block is lost.
            if (!nuevo) return;
            mdec.fifo = nuevo;
            mdec.capacidad = cap;
        }
    }
    memcpy(mdec.fifo + mdec.escritura, bytes, palabras * 4);
    mdec.escritura += palabras;
}

// Returns how many words were copied, which may be fewer than n. The last one is remembered in
// ultima, which the ports repeat once the queue is empty; with nothing waiting, destino is left
// untouched.
uint32_t mdec_salida_leer(uint32_t *destino, uint32_t n) {
    uint64_t hay = mdec.escritura - mdec.lectura;
    uint32_t m = hay < n ? (uint32_t)hay : n;
    if (!m) return 0;
    memcpy(destino, mdec.fifo + mdec.lectura, m * 4);
    mdec.lectura += m;
    mdec.ultima = destino[m - 1];
    return m;
}

// --- Decoding ----------------------------------------------------------------------

CUERPO void idct_cuerpo(const int16_t s[64], const int32_t f[64], int32_t salida[64]) {
    // First pass along u in 32 bits over the non-zero coefficients only (movie blocks
    // carry a handful); rows of zeros are skipped in the second pass too.
    int32_t t[8][8];
    // Lists the rows that had a non-zero coefficient, so the second pass visits just those.
    int filas[8], nfilas = 0;
    for (int v = 0; v < 8; v++) {
        const int32_t *fv = f + 8 * v;
        int32_t *tv = t[v];
        bool alguno = false;
        for (int x = 0; x < 8; x++) tv[x] = 0;
        for (int u = 0; u < 8; u++) {
            int32_t c = fv[u];
            if (!c) continue;
            alguno = true;
            const int16_t *su = s + 8 * u;
            // 32 bits are enough for coefficients within the range rle_media clamps to: 8 terms of
            // at most 32768 * 1024 add up to 2^28.
            for (int x = 0; x < 8; x++) tv[x] += su[x] * c;
        }
        if (alguno) filas[nfilas++] = v;
    }
    int64_t a[64];
    // Half of 2^32, so that the final shift rounds to nearest. With the initial scale table, a
    // lone DC of 800 gives 23170 * 23170 * 800 / 2^32 = 99.996, which becomes 100 instead of 99.
    for (int i = 0; i < 64; i++) a[i] = 1ll << 31;
    for (int j = 0; j < nfilas; j++) {
        int v = filas[j];
        for (int y = 0; y < 8; y++) {
            int64_t sv = s[8 * v + y];
            for (int x = 0; x < 8; x++) a[8 * y + x] += sv * t[v][x];
        }
    }
    for (int i = 0; i < 64; i++) salida[i] = (int32_t)(a[i] >> 32);
}

// Sign-extends the low 10 bits; the left shift throws away the six bits above them. 0x3FF gives -1
// and 0x200 gives -512.
static inline int32_t diez_bits(uint32_t h) { return (int32_t)(h << 22) >> 22; }

// One halfword into the block being decoded; true when it completed the block.
static bool rle_media(uint32_t h, const uint8_t *qt) {
    if (!mdec.en_bloque) {
        // Between blocks this code is padding. Taken as a block start it would open one with q =
        // 63 and a DC of -512.
        if (h == 0xFE00) return false;
        memset(mdec.coeficientes, 0, sizeof mdec.coeficientes);
        mdec.k = 0;
        mdec.q = h >> 10;
        // The DC term is scaled by the table's first entry alone; q matters here just by being
        // zero, which selects the fixed factor 2.
        mdec.coeficientes[0] = limitar(diez_bits(h) * (mdec.q ? qt[0] : 2), -1024, 1023);
        mdec.en_bloque = 1;
        return false;
    }
    // The top six bits count the zeros to skip. 0xFE00 carries 63, which adds 64 and passes the
    // end from any position, so the end code needs no test of its own. The highest k reachable is
    // 63 + 64 = 127.
    mdec.k += (h >> 10) + 1;
    // A block that fills position 63 stays open until one more halfword arrives; that halfword
    // closes it and its value is discarded.
    if (mdec.k > 63) {
        mdec.en_bloque = 0;
        return true;
    }
    int32_t v = diez_bits(h);
    // With a quantiser, k indexes the table in scan order and the zigzag places the result: table
    // 16, q 2, value 5 gives (160 + 4) >> 3 = 20. With q = 0 the value is just doubled and k is
    // used directly as the raster position.
    if (mdec.q)
        mdec.coeficientes[MDEC_ZIGZAG[mdec.k]] = limitar((qt[mdec.k] * (int32_t)mdec.q * v + 4) >> 3, -1024, 1023);
    else
        mdec.coeficientes[mdec.k] = limitar(v * 2, -1024, 1023);
    return false;
}

static inline uint8_t pixel_byte(int32_t v, bool con_signo) {
    v = limitar(v, -128, 127);
    return (uint8_t)(con_signo ? v : v + 128);
}

CUERPO void convertir_cuerpo(void) {
    // Bit 1 of modo asks for signed output and bits 2-3 are the depth. This runs for depths 2 and
    // 3, so whatever is not 15-bit is 24-bit.
    bool con_signo = mdec.modo & 2, quince = ((mdec.modo >> 2) & 3) == 3;
    int32_t base = con_signo ? 0 : 128;
    // The chroma terms once per chroma sample: each serves a 2x2 square of pixels.
    int32_t dr[64], dg[64], db[64];
    for (int c = 0; c < 64; c++) {
        int32_t cr = mdec.bloques[0][c], cb = mdec.bloques[1][c];
        // Fixed point with 10 fraction bits, 512 being the rounding half: 1436 / 1024 is about
        // 1.402, so cr = 100 gives 144112 >> 10 = 140.
        dr[c] = (1436 * cr + 512) >> 10;
        dg[c] = (-352 * cb - 731 * cr + 512) >> 10;
        db[c] = (1815 * cb + 512) >> 10;
    }
    uint8_t rgb[256 * 3];
    for (int fila = 0; fila < 16; fila++) {
        // Blocks 2 to 5 are the luma quadrants: 2 and 3 across the top, 4 and 5 below. Row 10
        // therefore reads row 2 of blocks 4 and 5.
        const int32_t *y0 = mdec.bloques[2 + (fila >= 8) * 2] + (fila & 7) * 8;
        const int32_t *y1 = mdec.bloques[3 + (fila >= 8) * 2] + (fila & 7) * 8;
        const int32_t *r = dr + (fila / 2) * 8, *g = dg + (fila / 2) * 8, *b = db + (fila / 2) * 8;
        uint8_t *p = rgb + 48 * fila;
        for (int col = 0; col < 16; col++) {
            int32_t y = col < 8 ? y0[col] : y1[col - 8];
            int c = col / 2;
            p[3 * col] = (uint8_t)(limitar(y + r[c], -128, 127) + base);
            p[3 * col + 1] = (uint8_t)(limitar(y + g[c], -128, 127) + base);
            p[3 * col + 2] = (uint8_t)(limitar(y + b[c], -128, 127) + base);
        }
    }
    if (!quince) {
        salida_agregar(rgb, sizeof rgb);
        return;
    }
    uint8_t m[512];
    // Bit 0 of modo is copied to bit 15 of the 15-bit pixels.
    uint32_t alto = (mdec.modo & 1) << 15;
    for (int i = 0; i < 256; i++) {
        const uint8_t *p = rgb + 3 * i;
        // Keeps the top five bits of each component, red lowest: (255, 0, 0) packs to 0x001F when
        // the flag bit is clear.
        uint32_t v = (p[0] >> 3) | (p[1] >> 3) << 5 | (p[2] >> 3) << 10 | alto;
        m[2 * i] = (uint8_t)v;
        m[2 * i + 1] = (uint8_t)(v >> 8);
    }
    salida_agregar(m, sizeof m);
}

static void idct_comun(const int16_t s[64], const int32_t f[64], int32_t salida[64]) { idct_cuerpo(s, f, salida); }
static void convertir_comun(void) { convertir_cuerpo(); }
#if CON_AVX2
// Callable only after the CPU check in elegir_construccion; on a processor without AVX2 it would
// stop with an illegal instruction.
__attribute__((target("avx2"))) static void idct_avx2(const int16_t s[64], const int32_t f[64], int32_t salida[64]) {
    idct_cuerpo(s, f, salida);
}
__attribute__((target("avx2"))) static void convertir_avx2(void) { convertir_cuerpo(); }
#endif
// Starting on the plain build makes mdec_idct usable before mdec_iniciar has run.
static void (*idct_elegida)(const int16_t *, const int32_t *, int32_t *) = idct_comun;
static void (*convertir_elegida)(void) = convertir_comun;
static bool con_avx2;

int mdec_usa_avx2(void) { return con_avx2 ? 1 : 0; }

void mdec_idct(const int16_t s[64], const int32_t f[64], int32_t salida[64]) { idct_elegida(s, f, salida); }
static void macrobloque_convertir(void) { convertir_elegida(); }

static void elegir_construccion(void) {
    con_avx2 = false;
#if CON_AVX2
    con_avx2 = __builtin_cpu_supports("avx2") && !config_bool("MDEC_SIN_AVX2", 0);
#endif
    // Reset first, so that a later mdec_iniciar with a different setting can go back to the plain
    // build.
    idct_elegida = idct_comun;
    convertir_elegida = convertir_comun;
#if CON_AVX2
    if (con_avx2) {
        idct_elegida = idct_avx2;
        convertir_elegida = convertir_avx2;
    }
#endif
}

static void decodificar_media(uint32_t h) {
    uint32_t profundidad = (mdec.modo >> 2) & 3;
    bool color = profundidad >= 2;
    // Blocks 0 and 1 of a colour macroblock are Cr and Cb and use the chroma table. Monochrome
    // blocks use the luma table.
    const uint8_t *qt = color && mdec.bloque < 2 ? mdec.tabla_croma : mdec.tabla_luma;
    if (!rle_media(h, qt)) return;
    if (!color) {
        int32_t b[64];
        mdec_idct(mdec.escala, mdec.coeficientes, b);
        bool con_signo = mdec.modo & 2;
        uint8_t bytes[64];
        for (int i = 0; i < 64; i++) bytes[i] = pixel_byte(b[i], con_signo);
        if (profundidad == 1) {
            salida_agregar(bytes, 64);
        } else {
            uint8_t n[32];
            // Two pixels per byte with the first in the low nibble: 0x12 followed by 0xAB gives
            // 0xA1.
            for (int i = 0; i < 32; i++) n[i] = (uint8_t)((bytes[2 * i + 1] & 0xF0) | (bytes[2 * i] >> 4));
            salida_agregar(n, 32);
        }
        return;
    }
    mdec_idct(mdec.escala, mdec.coeficientes, mdec.bloques[mdec.bloque]);
    // Conversion needs the six blocks together, so nothing is output until the last luma block is
    // in.
    if (++mdec.bloque == 6) {
        mdec.bloque = 0;
        macrobloque_convertir();
    }
}

// Feeds one word to the command state machine. With comando at 0 the word is a command; otherwise
// it is a parameter, and the last expected one returns comando to 0.
static void palabra(uint32_t w) {
    if (mdec.comando == 0) {
        mdec.modo = (w >> 25) & 15;
        mdec.indice_tabla = 0;
        switch (w >> 29) {
        case 1:
            mdec.comando = 1;
            mdec.esperadas = w & 0xFFFF;
            // A new decode command starts on a clean block and macroblock, dropping whatever an
            // earlier one left half decoded.
            mdec.en_bloque = mdec.k = mdec.q = 0;
            mdec.bloque = 0;
            break;
        case 2:
            mdec.comando = 2;
            mdec.tabla_con_croma = w & 1;
            // 32 words carry both 64-byte tables; 16 words carry luma alone.
            mdec.esperadas = (w & 1) ? 32 : 16;
            break;
        case 3:
            mdec.comando = 3;
            mdec.esperadas = 32;
            break;
        default:
            // Other commands have their announced words counted and swallowed, so those are not
            // mistaken for commands.
            mdec.comando = 4;
            mdec.esperadas = w & 0xFFFF;
            break;
        }
        // A count of zero shows as 0xFFFF in the status, and the next line then goes straight back
        // to waiting for a command.
        mdec.cuenta = (mdec.esperadas - 1) & 0xFFFF;
        if (!mdec.esperadas) mdec.comando = 0;
        return;
    }
    switch (mdec.comando) {
    case 1:
        // The low halfword comes first in the stream; swapping these two calls would scramble the
        // run-length codes.
        decodificar_media(w & 0xFFFF);
        decodificar_media(w >> 16);
        break;
    case 2:
        for (int b = 0; b < 4; b++, mdec.indice_tabla++) {
            uint32_t i = mdec.indice_tabla & 127;
            uint8_t v = (uint8_t)(w >> (8 * b));
            if (i < 64)
                mdec.tabla_luma[i] = v;
            else
                mdec.tabla_croma[i - 64] = v;
        }
        break;
    case 3:
        for (int m = 0; m < 2; m++, mdec.indice_tabla++) mdec.escala[mdec.indice_tabla & 63] = (int16_t)(w >> (16 * m));
        break;
    default: break;
    }
    mdec.esperadas--;
    mdec.cuenta = (mdec.cuenta - 1) & 0xFFFF;
    if (!mdec.esperadas) mdec.comando = 0;
}

void mdec_palabras(const uint32_t *p, uint32_t n) {
    for (uint32_t i = 0; i < n; i++) palabra(p[i]);
}

// --- Ports -------------------------------------------------------------------------

static uint32_t leer_estado(void) {
    uint64_t hay = mdec.escritura - mdec.lectura;
    bool espera = mdec.comando != 0 && mdec.esperadas > 0;
    uint32_t e = 0;
    if (!hay) e |= 1u << 31;
    if (espera || hay) e |= 1u << 29;
    if (mdec.dma_entrada && espera) e |= 1u << 28;
    if (mdec.dma_salida && hay) e |= 1u << 27;
    e |= (mdec.modo & 15) << 23;
    // The status numbers blocks differently from the decoder: Cr and Cb (0, 1) read as 4 and 5,
    // and the luma blocks (2 to 5) as 0 to 3. Outside colour decoding it reads 4.
    uint32_t bloque = 4;
    if (mdec.comando == 1 && ((mdec.modo >> 2) & 3) >= 2) bloque = mdec.bloque < 2 ? 4 + mdec.bloque : mdec.bloque - 2;
    e |= bloque << 16;
    return e | (mdec.cuenta & 0xFFFF);
}

static void control(uint32_t v) {
    // A reset drops the command, the partial block and the queued output, but keeps the tables and
    // the allocated buffer. The DMA enables below are taken from the same write.
    if (v & 0x80000000u) {
        mdec.comando = mdec.esperadas = mdec.cuenta = mdec.modo = 0;
        mdec.bloque = mdec.en_bloque = mdec.k = mdec.q = 0;
        mdec.lectura = mdec.escritura = 0;
    }
    mdec.dma_entrada = (v >> 30) & 1;
    mdec.dma_salida = (v >> 29) & 1;
}

void mdec_escribir_registro(uint32_t dir, uint32_t v) {
    if (dir & 4)
        control(v);
    else
        palabra(v);
}

uint32_t mdec_leer_registro(uint32_t dir) {
    if (dir & 4) return leer_estado();
    uint32_t w;
    return mdec_salida_leer(&w, 1) ? w : mdec.ultima;
}

void mdec_dma_entrada(uint8_t *p, uint32_t palabras) {
    for (uint32_t i = 0; i < palabras; i++) {
        uint32_t w;
        memcpy(&w, p + 4 * i, 4);
        palabra(w);
    }
}

// Writes the full count whatever is queued, repeating the last word read once the queue runs dry.
void mdec_dma_salida(uint8_t *p, uint32_t palabras) {
    for (uint32_t i = 0; i < palabras; i++) {
        uint32_t w;
        if (!mdec_salida_leer(&w, 1)) w = mdec.ultima;
        memcpy(p + 4 * i, &w, 4);
    }
}

// --- Save state --------------------------------------------------------------------

static bool estado_valido(const MdecEstado &e) {
    return e.comando <= 4 && e.bloque <= 5 && e.k < 128 && e.indice_tabla < 128 && e.modo < 16 && e.q < 64 &&
           e.esperadas <= 0xFFFF;
}

void mdec_estado_serializar(FlujoEstado *f) {
    estado_seccion(f, ETIQUETA_MDC, MDEC_VERSION_ESTADO);
    // Working on a copy lets the pointer and queue positions go out as zero, so the bytes depend
    // on neither heap addresses nor how far the buffer was read. When loading, the same copy
    // receives the data and the live decoder stays as it was until the checks pass.
    MdecEstado copia = mdec;
    copia.fifo = nullptr;
    copia.capacidad = copia.lectura = copia.escritura = 0;
    estado_bytes(f, &copia, sizeof copia);
    uint32_t sin_leer = (uint32_t)(mdec.escritura - mdec.lectura);
    estado_bytes(f, &sin_leer, 4);
    if (!estado_leyendo(f)) {
        if (sin_leer) estado_bytes(f, mdec.fifo + mdec.lectura, (uint64_t)sin_leer * 4);
        return;
    }
    if (f->error) return;
    if (!estado_valido(copia) || sin_leer > MDEC_FIFO_MAX_PALABRAS) {
        REG(0, "la sección MDC! tiene valores fuera de rango; se rechaza");
        estado_fallar(f);
        return;
    }
    // The live buffer is kept and grown if needed, since the loaded record holds no usable
    // pointer.
    uint32_t *buf = mdec.fifo;
    uint64_t cap = mdec.capacidad;
    if (sin_leer > cap) {
        uint64_t n = cap ? cap : 4096;
        while (n < sin_leer) n *= 2;
        uint32_t *nuevo = (uint32_t *)realloc(buf, n * 4);
        if (!nuevo) {
            estado_fallar(f);
            return;
        }
        buf = nuevo;
        cap = n;
    }
    if (sin_leer) estado_bytes(f, buf, (uint64_t)sin_leer * 4);
    mdec = copia;
    mdec.fifo = buf;
    mdec.capacidad = cap;
    mdec.lectura = 0;
    // If the queued words could not be read, the queue is left empty rather than exposing stale
    // buffer contents.
    mdec.escritura = f->error ? 0 : sin_leer;
}
