/*
 * Turns compressed memory buffers into plain bytes with three independent decoders: raw deflate,
 * headerless LZMA and bare FLAC frames. Each has a small reader struct that feeds bits or
 * range-coder bytes, helpers that decode one symbol, block or subframe from it, and one entry
 * point that loops until the requested output is reached or the stream ends. Reader, tables and
 * output position live on the stack of each call, with malloc only for oversized LZMA models or
 * FLAC blocks, so calls share nothing but constant tables. Readers supply zeros past the end of
 * the input and keep count, and the loops test that count instead of each read. Entry points
 * return 0 or -1; for deflate and LZMA a full output buffer counts as success, even in mid-stream.
 */
#include "dispositivos/descompresores.h"

#include <cstdlib>
#include <cstring>

// ---------------------------------------------------------------- deflate

// Bits least significant first; past the end of the input the reader hands out
// zero bytes and counts them, so a cut stream fails instead of reading beyond.
struct LectorInflar {
    // Borrowed from the caller; the reader neither copies nor frees it.
    const uint8_t *datos;
    uint64_t longitud, pos;
    // The next bit to use is bit 0. Bits at and above cuenta stay zero, which is what lets the
    // refill OR new bytes in.
    uint64_t bits;
    int cuenta;
    uint32_t faltantes;  // zero bytes supplied past the end
};

// Tops the window up to 57-64 bits, whole bytes at a time. So after any refill at least 57 bits
// can be taken, and cuenta & 7 is the number of unread bits left in a partly used byte.
static inline void disco_inflar_rellenar(LectorInflar *l) {
    while (l->cuenta <= 56) {
        uint64_t b;
        if (l->pos < l->longitud) {
            b = l->datos[l->pos++];
        } else {
            b = 0;
            // Reading ahead alone can add up to 8 of these, since the window holds 8 bytes. That
            // is why callers fail only above 8: by then some invented bits must have been
            // consumed.
            l->faltantes++;
        }
        l->bits |= b << l->cuenta;
        l->cuenta += 8;
    }
}

// Does not check cuenta, so the caller must already have n bits buffered. Taking 0 bits is valid
// and gives 0.
static inline uint32_t inflar_tomar(LectorInflar *l, int n) {  // n <= 32, buffer refilled
    uint32_t v = (uint32_t)(l->bits & ((1ull << n) - 1));
    l->bits >>= n;
    l->cuenta -= n;
    return v;
}

// Used for the extra-bit fields too, where n may be 0.
static inline uint32_t inflar_bits(LectorInflar *l, int n) {
    if (l->cuenta < n) disco_inflar_rellenar(l);
    return inflar_tomar(l, n);
}

// Codes of up to this many bits resolve with a single lookup; longer ones take the bit-by-bit
// walk.
#define INFLAR_RAPIDOS 9

// Canonical Huffman table in two forms: cuenta and simbolo describe the whole code, and rapida is
// a shortcut built from them. Symbols must stay below 512 to fit the 9 low bits of a rapida entry.
struct TablaInflar {
    uint16_t rapida[1 << INFLAR_RAPIDOS];  // longitud << 9 | simbolo, 0 when longer
    // Number of codes of each length. Slot 0 is cleared after counting, because length 0 means the
    // symbol is absent.
    uint16_t cuenta[16];
    // Symbols sorted by code length, then by value, which is the order canonical codes are
    // assigned in.
    uint16_t simbolo[320];
};

// Canonical code from lengths: over-subscribed sets fail, incomplete ones are kept.
static int disco_inflar_tabla(TablaInflar *t, const uint8_t *longitudes, int n) {
    memset(t->cuenta, 0, sizeof t->cuenta);
    for (int i = 0; i < n; i++) t->cuenta[longitudes[i]]++;
    t->cuenta[0] = 0;
    // Codes still free at each length: doubled per extra bit, less those used. Lengths 1,2,2 give
    // 2-1=1, then 2-2=0, a complete code. Lengths 1,1,1 give 2-3=-1 and are refused.
    int izquierda = 1;
    for (int l = 1; l < 16; l++) {
        izquierda = (izquierda << 1) - t->cuenta[l];
        if (izquierda < 0) return -1;
    }
    // Index in simbolo where each length begins; the loop below advances it as symbols are placed.
    uint16_t desde[16];
    desde[1] = 0;
    for (int l = 1; l < 15; l++) desde[l + 1] = (uint16_t)(desde[l] + t->cuenta[l]);
    for (int i = 0; i < n; i++)
        if (longitudes[i]) t->simbolo[desde[longitudes[i]]++] = (uint16_t)i;
    memset(t->rapida, 0, sizeof t->rapida);
    // codigo and k advance together: the k-th sorted symbol gets the next consecutive code, and
    // moving on to a longer length appends a zero bit.
    uint32_t codigo = 0;
    int k = 0;
    for (int l = 1; l <= INFLAR_RAPIDOS; l++) {
        for (int j = 0; j < t->cuenta[l]; j++, k++, codigo++) {
            // Huffman codes arrive first bit first, but the window has its first bit at the
            // bottom, so the code is mirrored before it can serve as an index.
            uint32_t inverso = 0;
            for (int b = 0; b < l; b++) inverso |= ((codigo >> b) & 1) << (l - 1 - b);
            // Fills each index whose low l bits match, whatever bits follow the code. The 2-bit
            // code 10 mirrors to 01, so entries 1, 5, 9 and so on up to 509 are set.
            for (uint32_t e = inverso; e < (1u << INFLAR_RAPIDOS); e += 1u << l)
                t->rapida[e] = (uint16_t)(l << 9 | t->simbolo[k]);
        }
        codigo <<= 1;
    }
    return 0;
}

// Returns the next symbol, or -1 if the bits match no code. An empty table is accepted when built
// and fails here, only if a symbol is asked of it.
static inline int disco_inflar_simbolo(LectorInflar *l, const TablaInflar *t) {
    // 15 bits is the longest code, so one refill covers both the lookup and the walk.
    if (l->cuenta < 15) disco_inflar_rellenar(l);
    uint16_t e = t->rapida[l->bits & ((1u << INFLAR_RAPIDOS) - 1)];
    // Zero marks a code longer than 9 bits or a gap in an incomplete set. A real entry cannot be
    // zero, as its length is at least 1. Nothing has been consumed yet, so the walk starts at the
    // first bit.
    if (e) {
        inflar_tomar(l, e >> 9);
        return e & 511;
    }
    // longer codes: canonical walk one bit at a time
    int codigo = 0, primero = 0, indice = 0;
    // primero is the first code of this length and indice its place in simbolo. With lengths 1,2,2
    // and bits 1,0: at length 1, 1-1<0 is false, so indice=1 and primero=2; at length 2, codigo=2
    // and 2-2<2 holds, giving simbolo[1].
    for (int len = 1; len < 16; len++) {
        codigo |= (int)inflar_tomar(l, 1);
        int c = t->cuenta[len];
        if (codigo - c < primero) return t->simbolo[indice + (codigo - primero)];
        indice += c;
        primero = (primero + c) << 1;
        codigo <<= 1;
    }
    return -1;
}

// Match lengths for symbols 257-285: base plus extra bits. Symbol 265 is index 8, base 11 with 1
// extra bit, so length 11 or 12.
static const uint16_t LARGO_BASE[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                        31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
static const uint8_t LARGO_EXTRA[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                        2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
// Same scheme for distances: symbol 4 has base 5 and 1 extra bit, so distance 5 or 6.
static const uint32_t DIST_BASE[30] = {1,    2,    3,    4,    5,    7,     9,     13,    17,  25,
                                       33,   49,   65,   97,   129,  193,   257,   385,   513, 769,
                                       1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
static const uint8_t DIST_EXTRA[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6,
                                       6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// INFLAR_SIGUE means the end-of-block symbol was reached, INFLAR_LLENO that more data came than
// the output could take.
enum { INFLAR_SIGUE = 0, INFLAR_LLENO = 1, INFLAR_ERROR = -1 };

// Decodes one Huffman block, reading literals and lengths with lit and distances with dist.
// Matches may reach back into earlier blocks, since salida holds the output from its start and pos
// carries over between calls.
static int inflar_bloque(LectorInflar *l, const TablaInflar *lit, const TablaInflar *dist, uint8_t *salida,
                         uint64_t capacidad, uint64_t *pos) {
    uint64_t p = *pos;
    int r = INFLAR_SIGUE;
    for (;;) {
        int s = disco_inflar_simbolo(l, lit);
        if (s < 0) {
            r = INFLAR_ERROR;
            break;
        }
        if (s < 256) {
            // Tested only once a literal needs room, so a block that fills the output exactly can
            // still reach its end symbol.
            if (p == capacidad) {
                r = INFLAR_LLENO;
                break;
            }
            salida[p++] = (uint8_t)s;
        } else if (s == 256) {
            break;
        } else {
            s -= 257;
            // The fixed code also assigns symbols 286 and 287, which have no entry in the length
            // tables.
            if (s >= 29) {
                r = INFLAR_ERROR;
                break;
            }
            uint32_t largo = LARGO_BASE[s] + inflar_bits(l, LARGO_EXTRA[s]);
            int d = disco_inflar_simbolo(l, dist);
            if (d < 0 || d >= 30) {
                r = INFLAR_ERROR;
                break;
            }
            uint64_t distancia = DIST_BASE[d] + inflar_bits(l, DIST_EXTRA[d]);
            // A larger distance would read before the start of the output.
            if (distancia > p) {
                r = INFLAR_ERROR;
                break;
            }
            uint64_t resto = capacidad - p;
            uint32_t n = largo <= resto ? largo : (uint32_t)resto;
            const uint8_t *desde = salida + p - distancia;
            uint8_t *hacia = salida + p;
            // When source and target overlap the copy must go forward byte by byte, because it
            // reads what it has just written: distance 1 with length 5 repeats the last byte five
            // times.
            if (distancia >= n) {
                memcpy(hacia, desde, n);
            } else {
                for (uint32_t i = 0; i < n; i++) hacia[i] = desde[i];
            }
            p += n;
            // The match was cut at the end of the output; what fitted has been written.
            if (n < largo) {
                r = INFLAR_LLENO;
                break;
            }
        }
        // Ends the loop on exhausted input, where the zeros supplied could otherwise go on
        // decoding as valid symbols.
        if (l->faltantes > 8) {
            r = INFLAR_ERROR;
            break;
        }
    }
    *pos = p;
    // The breaks for end of block and full output skip the test inside the loop, so it is repeated
    // here.
    if (r != INFLAR_ERROR && l->faltantes > 8) r = INFLAR_ERROR;
    return r;
}

// Order in which the code-length lengths are sent; those not sent stay 0.
static const uint8_t ORDEN_LONGITUDES[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// Reads the header of a dynamic block and builds both tables. lit is borrowed first for the small
// code that describes the lengths, then rebuilt as the literal table, so it must not be in use by
// the caller.
static int inflar_dinamico(LectorInflar *l, TablaInflar *lit, TablaInflar *dist) {
    uint32_t nlit = inflar_bits(l, 5) + 257, ndist = inflar_bits(l, 5) + 1, ncod = inflar_bits(l, 4) + 4;
    // With these limits the lengths total at most 316, within the array of 320.
    if (nlit > 286 || ndist > 30) return -1;
    uint8_t longitudes[320];
    memset(longitudes, 0, 19);
    for (uint32_t i = 0; i < ncod; i++) longitudes[ORDEN_LONGITUDES[i]] = (uint8_t)inflar_bits(l, 3);
    if (disco_inflar_tabla(lit, longitudes, 19) != 0) return -1;
    uint32_t total = nlit + ndist;
    // Literal and distance lengths form one run, so a repeat may cross from the first group into
    // the second; they are separated only when the tables are built.
    for (uint32_t i = 0; i < total;) {
        int s = disco_inflar_simbolo(l, lit);
        if (s < 0) return -1;
        if (s < 16) {
            longitudes[i++] = (uint8_t)s;
            continue;
        }
        uint8_t valor = 0;
        uint32_t veces;
        // 16 repeats the previous length 3-6 times, 17 writes 3-10 zeros and 18 writes 11-138
        // zeros. A 16 in first place has nothing to repeat.
        if (s == 16) {
            if (i == 0) return -1;
            valor = longitudes[i - 1];
            veces = 3 + inflar_bits(l, 2);
        } else if (s == 17) {
            veces = 3 + inflar_bits(l, 3);
        } else {
            veces = 11 + inflar_bits(l, 7);
        }
        if (i + veces > total) return -1;
        memset(longitudes + i, valor, veces);
        i += veces;
        if (l->faltantes > 8) return -1;
    }
    if (disco_inflar_tabla(lit, longitudes, (int)nlit) != 0) return -1;
    if (disco_inflar_tabla(dist, longitudes + nlit, (int)ndist) != 0) return -1;
    return 0;
}

// Expects raw deflate, with no zlib or gzip wrapper. salida must have room for capacidad bytes.
// producidos may be null and is written only on success, where it can be less than capacidad.
int disco_inflar(const uint8_t *entrada, uint64_t longitud, uint8_t *salida, uint64_t capacidad,
                 uint64_t *producidos) {
    LectorInflar l = {entrada, longitud, 0, 0, 0, 0};
    TablaInflar lit, dist;
    uint64_t p = 0;
    int final = 0;
    while (!final) {
        final = (int)inflar_bits(&l, 1);
        uint32_t tipo = inflar_bits(&l, 2);
        int r;
        if (tipo == 0) {
            // stored: drop to a byte boundary; the bytes still buffered come first
            inflar_tomar(&l, l.cuenta & 7);
            // The length is followed by its ones' complement, the only check a stored block
            // carries.
            uint32_t len = inflar_bits(&l, 16), nlen = inflar_bits(&l, 16);
            if ((len ^ 0xFFFF) != nlen) return -1;
            uint32_t n = len;
            if (n > capacidad - p) n = (uint32_t)(capacidad - p);
            uint32_t i = 0;
            // The window may already hold bytes of this block. If it runs out first, cuenta is
            // exactly 0, because it was a multiple of 8, and l.pos is then the next byte to copy.
            for (; i < n && l.cuenta >= 8; i++) salida[p++] = (uint8_t)inflar_tomar(&l, 8);
            uint32_t resto = n - i;
            uint64_t hay = l.longitud - l.pos;
            uint32_t copia = resto <= hay ? resto : (uint32_t)hay;
            memcpy(salida + p, l.datos + l.pos, copia);
            l.pos += copia;
            p += copia;
            if (copia < resto) {  // the input ran out inside the block
                memset(salida + p, 0, resto - copia);
                p += resto - copia;
                // Missing bytes are charged like those of the refill, so a shortfall of more than
                // 8 fails just below.
                l.faltantes += resto - copia;
            }
            if (l.faltantes > 8) return -1;
            if (n < len) break;  // output full
            continue;
        }
        if (tipo == 1) {
            uint8_t longitudes[320];
            // The fixed code: lengths 8, 9, 7 and 8 for symbols 0-143, 144-255, 256-279 and
            // 280-287, then 30 distances of 5 bits. That leaves two distance codes unused, which
            // the table builder accepts as an incomplete set.
            memset(longitudes, 8, 144);
            memset(longitudes + 144, 9, 112);
            memset(longitudes + 256, 7, 24);
            memset(longitudes + 280, 8, 8);
            memset(longitudes + 288, 5, 30);
            disco_inflar_tabla(&lit, longitudes, 288);
            disco_inflar_tabla(&dist, longitudes + 288, 30);
        } else if (tipo == 2) {
            if (inflar_dinamico(&l, &lit, &dist) != 0) return -1;
        } else {
            return -1;
        }
        r = inflar_bloque(&l, &lit, &dist, salida, capacidad, &p);
        if (r == INFLAR_ERROR) return -1;
        if (r == INFLAR_LLENO) break;
    }
    if (producidos) *producidos = p;
    return 0;
}

// ---------------------------------------------------------------- LZMA

struct RangoLzma {
    const uint8_t *datos;
    uint64_t longitud, pos;
    // The decoder keeps codigo below rango; each decoded bit narrows rango and, for a 1, subtracts
    // the part skipped.
    uint32_t rango, codigo;
    uint32_t faltantes;
};

static inline uint8_t lzma_byte(RangoLzma *r) {
    if (r->pos < r->longitud) return r->datos[r->pos++];
    r->faltantes++;
    return 0;
}

// One shift is enough. Probabilities stay within 31-2017, so from a rango of at least 2^24 either
// side of a split keeps at least 2^13 * 31, which is above 2^16.
static inline void lzma_normalizar(RangoLzma *r) {
    if (r->rango < (1u << 24)) {
        r->rango <<= 8;
        r->codigo = (r->codigo << 8) | lzma_byte(r);
    }
}

// Decodes one bit and adapts its model. *p is the chance of a 0 in 2048ths, and moves 1/32 of the
// way towards the bit seen: from 1024 to 1056 after a 0, or to 992 after a 1.
static inline uint32_t lzma_bit(RangoLzma *r, uint16_t *p) {
    uint32_t limite = (r->rango >> 11) * *p;
    uint32_t bit;
    if (r->codigo < limite) {
        r->rango = limite;
        *p = (uint16_t)(*p + ((2048 - *p) >> 5));
        bit = 0;
    } else {
        r->rango -= limite;
        r->codigo -= limite;
        *p = (uint16_t)(*p - (*p >> 5));
        bit = 1;
    }
    lzma_normalizar(r);
    return bit;
}

// Bits with even odds and no model: the range is simply halved. The first bit read is the highest.
static inline uint32_t lzma_directos(RangoLzma *r, int n) {
    uint32_t v = 0;
    while (n--) {
        r->rango >>= 1;
        uint32_t b = r->codigo >= r->rango;
        if (b) r->codigo -= r->rango;
        v = (v << 1) | b;
        lzma_normalizar(r);
    }
    return v;
}

// Reads n bits, highest first. m starts at 1 so that each prefix has its own index and thus its
// own probability; the leading 1 is subtracted at the end. p needs 1 << n slots, of which slot 0
// is unused.
static inline uint32_t lzma_arbol(RangoLzma *r, uint16_t *p, int n) {
    uint32_t m = 1;
    for (int i = 0; i < n; i++) m = (m << 1) | lzma_bit(r, p + m);
    return m - (1u << n);
}

// Same tree walk, but the first bit decoded is the lowest of the value.
static inline uint32_t lzma_arbol_inverso(RangoLzma *r, uint16_t *p, int n) {
    uint32_t m = 1, v = 0;
    for (int i = 0; i < n; i++) {
        uint32_t b = lzma_bit(r, p + m);
        m = (m << 1) | b;
        v |= b << i;
    }
    return v;
}

// Probability model layout (11-bit probabilities, all starting at 1024).
enum {
    LZ_ES_MATCH = 0,                     // 12 states x 16 pos states
    LZ_ES_REP = LZ_ES_MATCH + 192,       // 12
    LZ_ES_REP_G0 = LZ_ES_REP + 12,       // 12
    LZ_ES_REP_G1 = LZ_ES_REP_G0 + 12,    // 12
    LZ_ES_REP_G2 = LZ_ES_REP_G1 + 12,    // 12
    LZ_ES_REP0_LARGO = LZ_ES_REP_G2 + 12,  // 192
    LZ_RANURA = LZ_ES_REP0_LARGO + 192,  // 4 x 64
    LZ_ESPECIAL = LZ_RANURA + 256,       // 114
    LZ_ALINEA = LZ_ESPECIAL + 114,       // 16
    LZ_LARGO = LZ_ALINEA + 16,           // 514
    LZ_LARGO_REP = LZ_LARGO + 514,       // 514
    LZ_LITERAL = LZ_LARGO_REP + 514,     // 1846; then 0x300 per literal state
};

// Returns the match length minus 2, from 0 to 271. p[0] and p[1] choose between 8 short lengths, 8
// middle ones (both per position state) and 256 long ones: 2 + 128 + 128 + 256 = 514 slots.
static inline uint32_t lzma_largo(RangoLzma *r, uint16_t *p, uint32_t estado_pos) {
    if (!lzma_bit(r, p)) return lzma_arbol(r, p + 2 + estado_pos * 8, 3);
    if (!lzma_bit(r, p + 1)) return 8 + lzma_arbol(r, p + 2 + 128 + estado_pos * 8, 3);
    return 16 + lzma_arbol(r, p + 2 + 256, 8);
}

// The stream has no property header, so lc, lp and pb must match those it was encoded with.
// producidos may be null; unlike in disco_inflar it is also set on failure, to the bytes written
// so far, or 0 if the settings are refused.
int disco_lzma_decodificar(const uint8_t *entrada, uint64_t longitud, uint8_t *salida, uint64_t capacidad,
                           uint64_t *producidos, int lc, int lp, int pb) {
    if (producidos) *producidos = 0;
    if (lc < 0 || lp < 0 || pb < 0 || lc > 8 || lp > 4 || pb > 4) return -1;
    // 0x300 probabilities for each of the 2^(lc+lp) literal contexts. With lc 3 and lp 0 that is
    // 1846 + 6144 = 7990; the stack array holds any lc + lp up to 4.
    size_t nprob = LZ_LITERAL + ((size_t)0x300 << (lc + lp));
    // the CHD settings (lc 3, lp 0) fit on the stack: no allocation per hunk
    uint16_t pila[LZ_LITERAL + (0x300 << 4)];
    uint16_t *prob = nprob <= sizeof pila / sizeof pila[0] ? pila : (uint16_t *)malloc(nprob * sizeof(uint16_t));
    if (!prob) return -1;
    for (size_t i = 0; i < nprob; i++) prob[i] = 1024;

    RangoLzma r = {entrada, longitud, 0, 0xFFFFFFFFu, 0, 0};
    int resultado = -1;
    uint64_t p = 0;
    // The rep values are distances minus 1, so the initial 0 means the previous byte, valid as
    // soon as one byte is out. estado sums up the latest operations; 7 and above means the last
    // one was not a literal.
    uint32_t estado = 0, rep0 = 0, rep1 = 0, rep2 = 0, rep3 = 0;
    const uint32_t masc_pb = (1u << pb) - 1, masc_lp = (1u << lp) - 1;
    // A range-coded stream begins with a zero byte, followed by the 4 bytes that prime codigo.
    if (lzma_byte(&r) != 0) goto fin;
    for (int i = 0; i < 4; i++) r.codigo = (r.codigo << 8) | lzma_byte(&r);
    // codigo must start below rango, and this value would not.
    if (r.codigo == 0xFFFFFFFFu || r.faltantes) goto fin;

    for (;;) {
        if (r.faltantes > 4) goto fin;
        // Reaching capacidad ends the decode with success, so no end marker is needed.
        if (p == capacidad) break;
        uint32_t estado_pos = (uint32_t)p & masc_pb;
        if (!lzma_bit(&r, prob + LZ_ES_MATCH + (estado << 4) + estado_pos)) {
            uint32_t previo = p ? salida[p - 1] : 0;
            // Literal context: low lp bits of the position above the top lc bits of the previous
            // byte. With lc 3 and lp 0, a previous byte of 0xE1 selects context 7.
            uint32_t lit_estado = (((uint32_t)p & masc_lp) << lc) + (previo >> (8 - lc));
            uint16_t *pl = prob + LZ_LITERAL + 0x300 * lit_estado;
            uint32_t s = 1;
            // After a match, the byte that would have continued it guides this literal. Its bits
            // pick the second or third block of 0x100 models until one differs from the decoded
            // bit; the plain models finish the rest. The read is in range because states from 7 up
            // follow a copy whose rep0 was below p.
            if (estado >= 7) {
                uint32_t igual = salida[p - rep0 - 1];
                do {
                    uint32_t bit_igual = (igual >> 7) & 1;
                    igual <<= 1;
                    uint32_t b = lzma_bit(&r, pl + ((1 + bit_igual) << 8) + s);
                    s = (s << 1) | b;
                    if (b != bit_igual) break;
                } while (s < 0x100);
            }
            while (s < 0x100) s = (s << 1) | lzma_bit(&r, pl + s);
            salida[p++] = (uint8_t)s;
            // Literals step back towards 0: 7 goes to 4, then 1, then 0.
            estado = estado < 4 ? 0 : estado < 10 ? estado - 3 : estado - 6;
            continue;
        }
        uint32_t largo;
        if (lzma_bit(&r, prob + LZ_ES_REP + estado)) {
            // With nothing written yet there is no earlier byte to repeat.
            if (p == 0) goto fin;
            if (!lzma_bit(&r, prob + LZ_ES_REP_G0 + estado)) {
                // A 0 here copies a single byte from distance rep0, with no length coded.
                if (!lzma_bit(&r, prob + LZ_ES_REP0_LARGO + (estado << 4) + estado_pos)) {
                    estado = estado < 7 ? 9 : 11;
                    salida[p] = salida[p - rep0 - 1];
                    p++;
                    continue;
                }
            } else {
                // An older distance is reused and moved to the front; those that were ahead of it
                // shift down one place, and those behind keep theirs.
                uint32_t d;
                if (!lzma_bit(&r, prob + LZ_ES_REP_G1 + estado)) {
                    d = rep1;
                } else {
                    if (!lzma_bit(&r, prob + LZ_ES_REP_G2 + estado)) {
                        d = rep2;
                    } else {
                        d = rep3;
                        rep3 = rep2;
                    }
                    rep2 = rep1;
                }
                rep1 = rep0;
                rep0 = d;
            }
            largo = lzma_largo(&r, prob + LZ_LARGO_REP, estado_pos);
            estado = estado < 7 ? 8 : 11;
        } else {
            rep3 = rep2;
            rep2 = rep1;
            rep1 = rep0;
            largo = lzma_largo(&r, prob + LZ_LARGO, estado_pos);
            estado = estado < 7 ? 7 : 10;
            // The length is decoded before the distance because it selects the model here: coded
            // lengths 0, 1, 2 and 3 or more each have 64 slots.
            uint32_t ranura = lzma_arbol(&r, prob + LZ_RANURA + (largo < 3 ? largo : 3) * 64, 6);
            if (ranura < 4) {
                rep0 = ranura;
            } else {
                // The slot gives the two top bits of the distance and the count of lower ones.
                // Slot 10 has 4 lower bits and d = 2 << 4 = 32, so it spans 32 to 47.
                int directos = (int)(ranura >> 1) - 1;
                uint32_t d = (2 | (ranura & 1)) << directos;
                if (ranura < 14) {
                    // The tree index starts at 1, hence the -1. Slot 4 (d = 4) starts at offset 0,
                    // and slot 13 (d = 96) ends at 96 - 13 - 1 + 31 = 113, the last of the 114.
                    d += lzma_arbol_inverso(&r, prob + LZ_ESPECIAL + d - ranura - 1, directos);
                } else {
                    // Far distances: the middle bits come without a model and only the lowest 4
                    // are modelled.
                    d += lzma_directos(&r, directos - 4) << 4;
                    d += lzma_arbol_inverso(&r, prob + LZ_ALINEA, 4);
                }
                rep0 = d;
            }
            if (rep0 == 0xFFFFFFFFu) {  // end marker
                if (r.faltantes > 4) goto fin;
                break;
            }
            // rep0 is the distance minus 1, so it must be below p for the source to lie inside the
            // output.
            if (rep0 >= p) goto fin;
        }
        // a rep distance was checked when it was first decoded; the output only grows
        largo += 2;
        uint64_t resto = capacidad - p;
        uint32_t n = largo <= resto ? largo : (uint32_t)resto;
        const uint8_t *desde = salida + p - rep0 - 1;
        // Byte by byte on purpose: the source may overlap the target, and a short distance must
        // repeat the bytes just written.
        for (uint32_t i = 0; i < n; i++) salida[p + i] = desde[i];
        p += n;
    }
    resultado = 0;
fin:
    if (producidos) *producidos = p;
    if (prob != pila) free(prob);
    return resultado;
}

// ---------------------------------------------------------------- FLAC

// Most significant bit first. A 64-bit window filled past the end with zeros; the
// overrun is judged by the position, so lookahead alone never fails a frame.
struct LectorFlac {
    const uint8_t *datos;
    uint64_t longitud, pos;  // pos: next byte to load into the window
    uint64_t ventana;        // valid bits at the top
    int cuenta;
};

// Bits consumed so far. pos keeps counting past the end of the input, so this stays exact there: 8
// bytes loaded with 60 bits unread is position 4.
static inline uint64_t flac_posicion(const LectorFlac *l) { return l->pos * 8 - (uint64_t)l->cuenta; }
static inline bool flac_desborde(const LectorFlac *l) { return flac_posicion(l) > l->longitud * 8; }

// Places each byte just below the valid bits and leaves at least 57 of them. Bits under the valid
// ones must be zero for the OR to work.
static inline void flac_rellenar(LectorFlac *l) {
    while (l->cuenta <= 56) {
        uint64_t b = l->pos < l->longitud ? l->datos[l->pos] : 0;
        l->pos++;
        l->ventana |= b << (56 - l->cuenta);
        l->cuenta += 8;
    }
}

// n bits (0-57) as an unsigned value
static inline uint64_t disco_flac_bits(LectorFlac *l, int n) {
    // Needed because the shift by 64 - n would be undefined for 0.
    if (n == 0) return 0;
    if (l->cuenta < n) flac_rellenar(l);
    uint64_t v = l->ventana >> (64 - n);
    l->ventana = n == 64 ? 0 : l->ventana << n;
    l->cuenta -= n;
    return v;
}

// Sign extension: the top bit of the field is moved to bit 63 and shifted back arithmetically, so
// the 5 bits 11110 give -2.
static inline int64_t flac_con_signo(LectorFlac *l, int n) {
    if (n == 0) return 0;
    uint64_t v = disco_flac_bits(l, n);
    return (int64_t)(v << (64 - n)) >> (64 - n);
}

// Zeros up to a one; -1 once the count runs past the end of the input.
static inline int64_t disco_flac_unario(LectorFlac *l) {
    int64_t n = 0;
    for (;;) {
        if (l->cuenta == 0) flac_rellenar(l);
        if (l->ventana) {
            int z = __builtin_clzll(l->ventana);
            if (z < l->cuenta) {
                n += z;
                // Two shifts, since z can be 63 and a single shift by 64 would be undefined.
                l->ventana <<= z;
                l->ventana <<= 1;
                l->cuenta -= z + 1;
                return n;
            }
        }
        n += l->cuenta;
        l->ventana = 0;
        l->cuenta = 0;
        // Past the end the refill supplies endless zeros; this is what stops the loop.
        if (flac_desborde(l)) return -1;
    }
}

// Reads the Rice-coded residual, tamano - orden values, into residuo. The caller passes s + orden,
// right after the warm-up samples, so that prediction can run in place.
static int disco_flac_residuo(LectorFlac *l, int64_t *residuo, int tamano, int orden) {
    uint32_t metodo = (uint32_t)disco_flac_bits(l, 2);
    if (metodo > 1) return -1;
    int bits_param = metodo ? 5 : 4;
    uint32_t escape = metodo ? 31 : 15;
    int orden_part = (int)disco_flac_bits(l, 4);
    int particiones = 1 << orden_part;
    if (tamano % particiones) return -1;  // partitions must split the block evenly
    int por_particion = tamano >> orden_part;
    // The first partition is shortened by the warm-up samples and must not come out negative. With
    // 4608 samples in 8 partitions of 576 and order 2, it holds 574.
    if (por_particion < orden) return -1;
    int i = 0;
    for (int pt = 0; pt < particiones; pt++) {
        int n = pt == 0 ? por_particion - orden : por_particion;
        uint32_t k = (uint32_t)disco_flac_bits(l, bits_param);
        // The highest parameter value means the partition is stored as plain signed numbers of the
        // given width; width 0 makes them all zero.
        if (k == escape) {
            int ancho = (int)disco_flac_bits(l, 5);
            for (int j = 0; j < n; j++) residuo[i++] = flac_con_signo(l, ancho);
        } else {
            for (int j = 0; j < n; j++) {
                int64_t q = disco_flac_unario(l);
                if (q < 0) return -1;
                // Quotient in unary, then k low bits, then the sign folded into bit 0. With k = 2,
                // bits 001 01 give q = 2 and v = 9, which unfolds to 4 ^ -1 = -5.
                uint64_t v = ((uint64_t)q << k) | disco_flac_bits(l, (int)k);
                residuo[i++] = (int64_t)(v >> 1) ^ -(int64_t)(v & 1);
            }
        }
        if (flac_desborde(l)) return -1;
    }
    return 0;
}

// Decodes one channel of a frame into s: a constant, plain samples, a fixed predictor or a linear
// one with its own coefficients. Values stay 64-bit until the frame is written out.
static int disco_flac_subtrama(LectorFlac *l, int64_t *s, int tamano, int bits) {
    if (disco_flac_bits(l, 1)) return -1;
    uint32_t tipo = (uint32_t)disco_flac_bits(l, 6);
    int perdidos = 0;
    if (disco_flac_bits(l, 1)) {
        int64_t u = disco_flac_unario(l);
        if (u < 0 || u + 1 >= bits) return -1;  // nothing would be left of the sample
        // Low bits that are zero in the whole block are left out of the stream. Samples are read
        // that much narrower and shifted back at the end, after prediction.
        perdidos = (int)u + 1;
        bits -= perdidos;
    }
    if (tipo == 0) {
        int64_t v = flac_con_signo(l, bits);
        for (int i = 0; i < tamano; i++) s[i] = v;
    } else if (tipo == 1) {
        for (int i = 0; i < tamano; i++) s[i] = flac_con_signo(l, bits);
    } else if (tipo >= 8 && tipo <= 12) {
        int orden = (int)tipo - 8;
        if (orden > tamano) return -1;
        for (int i = 0; i < orden; i++) s[i] = flac_con_signo(l, bits);
        if (disco_flac_residuo(l, s + orden, tamano, orden) != 0) return -1;
        // unsigned arithmetic: a corrupt residual wraps instead of overflowing
        uint64_t *u = (uint64_t *)s;
        // Adds the prediction to each residual in place, going forward because it needs finished
        // samples. Order 2 extends a line: after 10 and 12, a residual of 1 gives 1 + 24 - 10 =
        // 15. Order 0 needs no step, as the residual is the signal.
        switch (orden) {
        case 1:
            for (int i = 1; i < tamano; i++) u[i] += u[i - 1];
            break;
        case 2:
            for (int i = 2; i < tamano; i++) u[i] += 2 * u[i - 1] - u[i - 2];
            break;
        case 3:
            for (int i = 3; i < tamano; i++) u[i] += 3 * u[i - 1] - 3 * u[i - 2] + u[i - 3];
            break;
        case 4:
            for (int i = 4; i < tamano; i++) u[i] += 4 * u[i - 1] - 6 * u[i - 2] + 4 * u[i - 3] - u[i - 4];
            break;
        }
    } else if (tipo >= 32) {
        // Types 32-63 stand for orders 1-32, which is why coef has 32 places.
        int orden = (int)tipo - 31;
        if (orden > tamano) return -1;
        for (int i = 0; i < orden; i++) s[i] = flac_con_signo(l, bits);
        uint32_t precision = (uint32_t)disco_flac_bits(l, 4);
        if (precision == 15) return -1;
        precision++;
        int64_t corrimiento = flac_con_signo(l, 5);
        // A negative shift count would be undefined in the prediction below.
        if (corrimiento < 0) return -1;
        int64_t coef[32];
        for (int i = 0; i < orden; i++) coef[i] = flac_con_signo(l, (int)precision);
        if (disco_flac_residuo(l, s + orden, tamano, orden) != 0) return -1;
        for (int i = orden; i < tamano; i++) {
            uint64_t suma = 0;
            // coef[0] applies to the most recent sample, coef[1] to the one before it, and so on.
            for (int j = 0; j < orden; j++) suma += (uint64_t)coef[j] * (uint64_t)s[i - 1 - j];
            s[i] = (int64_t)((uint64_t)s[i] + (uint64_t)((int64_t)suma >> corrimiento));
        }
    } else {
        return -1;
    }
    if (perdidos)
        for (int i = 0; i < tamano; i++) s[i] = (int64_t)((uint64_t)s[i] << perdidos);
    return flac_desborde(l) ? -1 : 0;
}

// Sample width by header code; 0 marks a code that is refused. Code 0 defers to a stream header,
// which this decoder does not read, so 16 is assumed.
static const uint8_t BITS_MUESTRA[8] = {16, 8, 12, 0, 16, 20, 24, 32};

// Decodes consecutive frames until tramas samples per channel are written as interleaved 16-bit
// values. salida must hold tramas * canales * 2 bytes. The input must start at a frame header.
// consumidos may be null and is not written on failure.
int disco_flac_decodificar(const uint8_t *entrada, uint64_t longitud, uint8_t *salida, int32_t tramas,
                           int32_t canales, int big_endian, uint64_t *consumidos) {
    if (tramas <= 0) {
        if (consumidos) *consumidos = 0;
        return tramas == 0 ? 0 : -1;
    }
    if (canales < 1 || canales > 8) return -1;
    // CD hunks use short stereo blocks: those fit on the stack, no allocation
    int64_t pila[2 * 4608];
    int64_t *muestras = pila;
    size_t capacidad = sizeof pila / sizeof pila[0];
    LectorFlac l = {entrada, longitud, 0, 0, 0};
    int32_t escritas = 0;
    int resultado = -1;
    while (escritas < tramas) {
        // The 14-bit sync code followed by a reserved bit that must be 0.
        if (disco_flac_bits(&l, 15) != 0x7FFC) goto fin;
        disco_flac_bits(&l, 1);  // blocking strategy
        uint32_t cod_tamano = (uint32_t)disco_flac_bits(&l, 4);
        uint32_t cod_tasa = (uint32_t)disco_flac_bits(&l, 4);
        uint32_t asignacion = (uint32_t)disco_flac_bits(&l, 4);
        uint32_t cod_bits = (uint32_t)disco_flac_bits(&l, 3);
        disco_flac_bits(&l, 1);
        // frame or sample number, UTF-8 style: 1 to 7 bytes
        uint32_t b0 = (uint32_t)disco_flac_bits(&l, 8);
        int unos = 0;
        while (unos < 8 && (b0 & (0x80u >> unos))) unos++;
        // A lead byte with a single leading one is a continuation byte, and one with eight is
        // invalid. The number itself is skipped: frames are taken in the order they come.
        if (unos == 1 || unos == 8) goto fin;
        for (int i = 1; i < unos; i++) disco_flac_bits(&l, 8);
        int tamano;
        // Codes 6 and 7 read the size from the header at this point, before any extra sample-rate
        // bytes, so the two steps cannot be swapped.
        if (cod_tamano == 0) goto fin;
        else if (cod_tamano == 1) tamano = 192;
        else if (cod_tamano <= 5) tamano = 576 << (cod_tamano - 2);
        else if (cod_tamano == 6) tamano = (int)disco_flac_bits(&l, 8) + 1;
        else if (cod_tamano == 7) tamano = (int)disco_flac_bits(&l, 16) + 1;
        else tamano = 256 << (cod_tamano - 8);
        if (cod_tasa == 12) disco_flac_bits(&l, 8);
        else if (cod_tasa == 13 || cod_tasa == 14) disco_flac_bits(&l, 16);
        else if (cod_tasa == 15) goto fin;
        int bits = BITS_MUESTRA[cod_bits];
        if (!bits) goto fin;
        // Codes 0-7 are that many plus one independent channels, 8-10 are stereo pairs coded with
        // a difference. Reserved codes give 0, which cannot equal canales and so fails.
        int n_canales = asignacion < 8 ? (int)asignacion + 1 : asignacion <= 10 ? 2 : 0;
        if (n_canales != canales) goto fin;
        disco_flac_bits(&l, 8);  // CRC-8, not checked
        if ((size_t)tamano * (size_t)canales > capacidad) {
            // The old contents need not be kept, since each frame fills the buffer anew. The old
            // block is freed only after the new one is obtained, so the cleanup at fin holds a
            // valid pointer either way.
            int64_t *nuevo = (int64_t *)malloc((size_t)tamano * (size_t)canales * sizeof(int64_t));
            if (!nuevo) goto fin;
            if (muestras != pila) free(muestras);
            muestras = nuevo;
            capacidad = (size_t)tamano * (size_t)canales;
        }
        for (int c = 0; c < canales; c++) {
            // The difference channel needs one bit more than the samples: two 16-bit values can
            // differ by a 17-bit amount.
            int extra = (asignacion == 8 && c == 1) || (asignacion == 9 && c == 0) || (asignacion == 10 && c == 1);
            if (disco_flac_subtrama(&l, muestras + (size_t)c * tamano, tamano, bits + extra) != 0) goto fin;
        }
        int64_t *a = muestras, *b = muestras + tamano;
        // 8 stores left and difference, 9 difference and right, 10 mean and difference; each
        // branch leaves left in a and right in b.
        if (asignacion == 8) {
            for (int i = 0; i < tamano; i++) b[i] = (int64_t)((uint64_t)a[i] - (uint64_t)b[i]);
        } else if (asignacion == 9) {
            for (int i = 0; i < tamano; i++) a[i] = (int64_t)((uint64_t)a[i] + (uint64_t)b[i]);
        } else if (asignacion == 10) {
            for (int i = 0; i < tamano; i++) {
                // The mean lost its lowest bit when halved, but sum and difference share parity,
                // so it is taken from the difference. For 5 and 2 the stream has mean 3 and
                // difference 3: medio = 7, then (7+3)/2 = 5 and (7-3)/2 = 2.
                int64_t medio = (int64_t)((uint64_t)a[i] << 1) | (b[i] & 1), lado = b[i];
                a[i] = (int64_t)((uint64_t)medio + (uint64_t)lado) >> 1;
                b[i] = (int64_t)((uint64_t)medio - (uint64_t)lado) >> 1;
            }
        }
        // The window is loaded in whole bytes, so the remainder modulo 8 is the padding left in
        // the current byte.
        disco_flac_bits(&l, l.cuenta & 7);  // byte boundary
        disco_flac_bits(&l, 16);            // CRC-16, not checked
        if (flac_desborde(&l)) goto fin;
        // The last frame may hold more samples than asked for; the surplus is decoded but not
        // written.
        int n = tramas - escritas < tamano ? tramas - escritas : tamano;
        // Wider samples keep their top 16 bits; narrower ones are written with their value
        // unscaled.
        int corrimiento = bits > 16 ? bits - 16 : 0;
        uint8_t *o = salida + (size_t)escritas * canales * 2;
        for (int i = 0; i < n; i++) {
            for (int c = 0; c < canales; c++) {
                uint16_t v = (uint16_t)(muestras[(size_t)c * tamano + i] >> corrimiento);
                if (big_endian) {
                    o[0] = (uint8_t)(v >> 8);
                    o[1] = (uint8_t)v;
                } else {
                    o[0] = (uint8_t)v;
                    o[1] = (uint8_t)(v >> 8);
                }
                o += 2;
            }
        }
        escritas += n;
    }
    // Counts whole frames, including one whose samples were cut, so it gives the offset of
    // whatever follows the audio.
    if (consumidos) *consumidos = (flac_posicion(&l) + 7) / 8;
    resultado = 0;
fin:
    if (muestras != pila) free(muestras);
    return resultado;
}
