// The BIOS's string, memory, number, sorting, heap and printf functions (A0 table).
//
// Results follow the console's BIOS where it differs from C: memcmp returns the
// difference of the bytes after the first differing pair, memmove copies one byte
// more when the areas are apart, strtok works on a kernel RAM copy of the text and
// does not skip leading delimiters, and the number reader takes "0b", "0x" and
// "o" prefixes over the base. The console has no FPU: atof/strtod end the run.
#include "nucleo/bios_biblioteca.h"

#include <cstdio>
#include <cstring>

#include "nucleo/bios.h"
#include "nucleo/bus.h"
#include "nucleo/motor.h"
#include "nucleo/registro.h"

static const char ETIQUETA[] = "bios";

enum : uint32_t { A0 = 4, A1 = 5, A2 = 6, A3 = 7, V0 = 2 };

// The heap bounds, the strtok position and the random seed live in these words and are reached
// through the pointer below, not through the array. Pointing it at other storage moves the whole
// state at once, but the old words are not copied.
static uint32_t biblioteca_palabras[BIBLIOTECA_PALABRAS] = {0, 0, 0x24040001, 0};
uint32_t *bios_biblioteca_estado = biblioteca_palabras;

// Larger than the highest base, 36, so the reader's single test d >= b ends the number both on a
// non-digit and on a digit too big for the base.
static const uint32_t DIGITO_NINGUNO = 9999999;

static inline uint32_t l8(CpuContexto *ctx, uint32_t dir) { return bus_leer8(ctx, dir); }
static inline void e8(CpuContexto *ctx, uint32_t dir, uint32_t v) { bus_escribir8(ctx, dir, v); }

// Letters count up to 35 whatever the base; the caller must reject what its base does not hold.
// 'g' gives 16, which ends a hexadecimal number.
static uint32_t digito(uint32_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'z') return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    return DIGITO_NINGUNO;
}

// Shared by strtoul, strtol, atoi and atob: skips blanks, takes an optional minus, lets a prefix
// replace the base, then gathers digits. fin, when not null, receives the address of the first
// character not consumed. If no digits follow, the value is 0 and that address lies after the
// blanks, sign and prefix, not at the start. A null text returns before fin is written.
uint32_t bios_leer_numero(CpuContexto *ctx, uint32_t texto, uint32_t fin, int32_t base, bool con_signo,
                          bool prefijo_corto) {
    if (!texto) return 0;
    uint32_t p = texto;
    uint32_t c = l8(ctx, p);
    while (c == ' ' || (c >= 9 && c <= 13)) c = l8(ctx, ++p);
    bool negativo = false;
    if (con_signo && c == '-') {  // the BIOS takes no "+"
        negativo = true;
        c = l8(ctx, ++p);
    }
    // A base outside 2 to 36, zero and negatives included, becomes 10; the prefixes below still
    // replace it.
    uint32_t b = base >= 2 && base <= 36 ? (uint32_t)base : 10;
    uint32_t siguiente = l8(ctx, p + 1);
    // The two-character prefixes must be tested before the lone zero, or atoi would read "0x1F" as
    // octal and stop at the x. They also beat an explicit base: "0b11" asked for in base 16 gives
    // 3, not 0xB11.
    if (c == '0' && (siguiente == 'x' || siguiente == 'X')) {
        b = 16;
        p += 2;
    } else if (c == '0' && (siguiente == 'b' || siguiente == 'B')) {
        b = 2;
        p += 2;
    } else if (prefijo_corto && c == '0') {
        // Only atoi and atol take a leading zero as octal, so "010" gives 8. For a plain "0" the
        // digit is skipped as a prefix and the empty rest still gives 0.
        b = 8;
        p += 1;
    } else if (!prefijo_corto && (c == 'o' || c == 'O')) {
        b = 8;
        p += 1;
    }
    uint32_t valor = 0;
    for (;;) {
        uint32_t d = digito(l8(ctx, p));
        if (d >= b) break;
        // There is no overflow check: the value wraps modulo 2^32. "0x1F" goes 1, then 1 * 16 + 15
        // = 31.
        valor = valor * b + d;
        p++;
    }
    // Negating as unsigned is defined for every value; "-5" gives 0xFFFFFFFB.
    if (negativo) valor = 0u - valor;
    if (fin) bus_escribir32(ctx, fin, p);
    return valor;
}

// ---------------------------------------------------------------------------
// Heap. Blocks follow one another from the heap start: a u32 header holding the
// payload size (a multiple of 4, bit 0 set when free), then the payload. The walk
// is done in 64 bits and always moves forward, so a header that would wrap the
// address space ends the walk instead of pointing back into the heap.

static uint32_t &monticulo_inicio() { return bios_biblioteca_estado[BIBLIOTECA_MONTICULO_INICIO]; }
// Exclusive end of the heap. When it equals the start the heap is empty and bios_malloc returns 0
// without reading memory.
static uint32_t &monticulo_fin() { return bios_biblioteca_estado[BIBLIOTECA_MONTICULO_FIN]; }

// First fit: walks the headers from the start and takes the first free block that is large enough
// after merging it with its free neighbours. Freeing only sets a bit, so this walk is where
// fragments are joined again. Returns the payload address, 4 bytes after the header, or 0 when
// nothing fits. A request of 0 still gets a 4-byte payload.
uint32_t bios_malloc(CpuContexto *ctx, uint32_t n) {
    // A request near 4 GB must not round to a small block.
    uint64_t tamano = n == 0 ? 4 : ((uint64_t)n + 3) & ~(uint64_t)3;
    const uint64_t fin = monticulo_fin();
    uint64_t bloque = monticulo_inicio();
    while (bloque + 4 <= fin) {
        uint32_t cabecera = bus_leer32(ctx, (uint32_t)bloque);
        uint64_t carga = cabecera & ~3u;
        uint64_t final = bloque + 4 + carga;
        // A block reaching past the end means the chain cannot be followed further, so the request
        // fails rather than use memory outside the heap.
        if (final > fin) return 0;
        if (cabecera & 1) {
            while (final + 4 <= fin) {  // merge the free blocks that follow
                uint32_t otra = bus_leer32(ctx, (uint32_t)final);
                uint64_t final_otra = final + 4 + (otra & ~3u);
                // Merging stops at the first used block, or at a header whose size would leave the
                // heap.
                if (!(otra & 1) || final_otra > fin) break;
                carga += 4 + (otra & ~3u);
                final = final_otra;
            }
            // The merged size is stored even if the block is still too small, so later walks cross
            // it in one step.
            bus_escribir32(ctx, (uint32_t)bloque, (uint32_t)carga | 1);
            if (carga >= tamano) {
                // Split only when the rest can hold a header and at least 4 bytes. With 40 free
                // bytes and a request of 10, the size rounds to 12, the rest is 28, and a new free
                // block of 24 bytes starts 16 bytes after this header. With 16 free and 12 wanted,
                // the caller gets all 16.
                if (carga - tamano >= 8) {
                    bus_escribir32(ctx, (uint32_t)(bloque + 4 + tamano), (uint32_t)(carga - tamano - 4) | 1);
                    carga = tamano;
                }
                // The size is a multiple of 4, so writing it plain clears bit 0 and marks the
                // block used.
                bus_escribir32(ctx, (uint32_t)bloque, (uint32_t)carga);
                return (uint32_t)bloque + 4;
            }
        }
        bloque = final;
    }
    return 0;
}

// Marks the block free in the header just before the payload; p must be an address that
// bios_malloc returned. The contents stay, and joining with neighbours waits for the next
// allocation walk.
static void biblioteca_free(CpuContexto *ctx, uint32_t p) {
    if (p) bus_escribir32(ctx, p - 4, bus_leer32(ctx, p - 4) | 1);
}

static void biblioteca_init_heap(CpuContexto *ctx, uint32_t dir, uint32_t tamano) {
    uint64_t inicio = ((uint64_t)dir + 3) & ~(uint64_t)3;
    uint64_t util = tamano & ~3u;
    // Fewer than 8 bytes cannot hold one header and a 4-byte payload.
    if (util < 8 || inicio + util > 0xFFFFFFFFu) util = 0;  // a heap across the top of memory is empty too
    monticulo_inicio() = (uint32_t)inicio;
    monticulo_fin() = (uint32_t)(inicio + util);
    // The whole heap starts as one free block: 0x1000 usable bytes give a payload of 0xFFC and the
    // header 0xFFD.
    if (util) bus_escribir32(ctx, (uint32_t)inicio, (uint32_t)(util - 4) | 1);
}

// Does not resize in place: it allocates, copies and then frees, so both blocks must fit in the
// heap at once. On failure it returns 0 and the old block keeps its contents and stays allocated.
static uint32_t biblioteca_realloc(CpuContexto *ctx, uint32_t p, uint32_t tamano) {
    if (!p) return bios_malloc(ctx, tamano);
    if (!tamano) {
        biblioteca_free(ctx, p);
        return 0;
    }
    // The old size comes from the header and so includes rounding; the copy is limited to the
    // smaller size to stay inside both blocks.
    uint32_t viejo = bus_leer32(ctx, p - 4) & ~3u;
    uint32_t q = bios_malloc(ctx, tamano);
    if (!q) return 0;
    uint32_t copiar = viejo < tamano ? viejo : tamano;
    for (uint32_t i = 0; i < copiar; i++) e8(ctx, q + i, l8(ctx, p + i));
    biblioteca_free(ctx, p);
    return q;
}

static uint32_t biblioteca_calloc(CpuContexto *ctx, uint32_t n, uint32_t tamano) {
    uint64_t total = (uint64_t)n * tamano;
    if (total > 0xFFFFFFFFu) return 0;  // a wrapped product would hand out a short block
    uint32_t p = bios_malloc(ctx, (uint32_t)total);
    if (p)
        for (uint32_t i = 0; i < (uint32_t)total; i++) e8(ctx, p + i, 0);
    return p;
}

// ---------------------------------------------------------------------------
// Strings.

// A guest text of at most 255 characters (delimiter and character sets).
struct Conjunto {
    char c[256];
    size_t n;
    // Zero is never a member. The loops that skip characters of a set rely on this to stop at the
    // end of the text.
    bool tiene(uint32_t x) const { return x && memchr(c, (int)x, n) != nullptr; }
};
static void leer_conjunto(CpuContexto *ctx, uint32_t dir, Conjunto &s) { s.n = bios_texto_de_juego(ctx, dir, s.c, sizeof s.c); }

static uint32_t biblioteca_strlen(CpuContexto *ctx, uint32_t s) {
    if (!s) return 0;
    uint32_t n = 0;
    while (l8(ctx, s + n)) n++;
    return n;
}

// Serves strcat too, which passes a limit it will not reach. If the source ends first, its own
// zero is copied; otherwise a zero is added after n characters, so up to n + 1 bytes are written.
// A negative n counts as 0.
static uint32_t biblioteca_strncat(CpuContexto *ctx, uint32_t dst, uint32_t src, int64_t n) {
    if (!dst || !src) return 0;
    uint32_t d = dst + biblioteca_strlen(ctx, dst);
    if (n < 0) n = 0;
    int64_t i = 0;
    for (; i < n; i++) {
        uint32_t c = l8(ctx, src + (uint32_t)i);
        e8(ctx, d + (uint32_t)i, c);
        if (!c) return dst;
    }
    e8(ctx, d + (uint32_t)i, 0);
    return dst;
}

// Null pointers are ordered, not read: two nulls are equal, and a null sorts before a text.
// Characters compare as signed bytes, so 0x80 (-128) sorts before 'A' (65). The result is the
// difference, not just its sign.
static uint32_t biblioteca_strncmp(CpuContexto *ctx, uint32_t a, uint32_t b, uint64_t n) {
    if (!a) return b ? 0xFFFFFFFFu : 0;
    if (!b) return 1;
    for (uint64_t i = 0; i < n; i++) {
        int32_t x = (int8_t)l8(ctx, a + (uint32_t)i), y = (int8_t)l8(ctx, b + (uint32_t)i);
        if (x != y) return (uint32_t)(x - y);
        if (!x) return 0;
    }
    return 0;
}

static uint32_t biblioteca_strncpy(CpuContexto *ctx, uint32_t dst, uint32_t src, int64_t n) {
    if (!dst || !src) return 0;
    bool fin = false;
    for (int64_t i = 0; i < n; i++) {
        uint32_t c = fin ? 0 : l8(ctx, src + (uint32_t)i);
        // Once the source ends it is no longer read and the rest of the n bytes is filled with
        // zeros. A source of n characters or more leaves the copy without a terminator.
        if (!c) fin = true;
        e8(ctx, dst + (uint32_t)i, c);
    }
    return dst;
}

static uint32_t biblioteca_strcpy(CpuContexto *ctx, uint32_t dst, uint32_t src) {
    if (!dst || !src) return 0;
    for (uint32_t i = 0;; i++) {
        uint32_t c = l8(ctx, src + i);
        e8(ctx, dst + i, c);
        if (!c) return dst;
    }
}

static uint32_t biblioteca_strchr(CpuContexto *ctx, uint32_t s, uint32_t ch, bool ultimo) {
    if (!s) return 0;
    ch &= 0xFF;
    uint32_t hallado = 0;
    for (uint32_t p = s;; p++) {
        uint32_t c = l8(ctx, p);
        // Compared before the end test, so searching for character 0 gives the address of the
        // terminator, in both directions.
        if (c == ch) {
            hallado = p;
            if (!ultimo || !c) return hallado;
        }
        if (!c) return hallado;
    }
}

// Length of the leading run of characters of s that are in the set (dentro) or
// not in it.
static uint32_t biblioteca_tramo(CpuContexto *ctx, uint32_t s, uint32_t conjunto, bool dentro) {
    if (!s) return 0;
    Conjunto set;
    leer_conjunto(ctx, conjunto, set);
    uint32_t n = 0;
    for (;; n++) {
        uint32_t c = l8(ctx, s + n);
        // The terminator ends the run in both modes. For "12ab", the set "0123456789" with dentro
        // gives 2, and the set "b" without it gives 3.
        if (!c || set.tiene(c) != dentro) return n;
    }
}

static uint32_t biblioteca_strpbrk(CpuContexto *ctx, uint32_t s, uint32_t conjunto) {
    if (!s) return 0;
    uint32_t n = biblioteca_tramo(ctx, s, conjunto, false);
    // The run stops at a character of the set or at the terminator; only the first is a find.
    return l8(ctx, s + n) ? s + n : 0;
}

// A non-null s restarts the scan on a fresh copy; a null s goes on from the saved position. With
// "a,,b" and ",", the first call returns "a" and skips both commas, the second returns "b", and
// the third returns 0. The returned tokens point into the shared buffer, so starting a new text
// overwrites them.
static uint32_t biblioteca_strtok(CpuContexto *ctx, uint32_t s, uint32_t delimitadores) {
    Conjunto d;
    leer_conjunto(ctx, delimitadores, d);
    uint32_t &posicion = bios_biblioteca_estado[BIBLIOTECA_STRTOK];
    if (s) {
        // Tokens live in the kernel's copy: the game's text is never written.
        for (uint32_t i = 0; i < 255; i++) {
            uint32_t c = l8(ctx, s + i);
            e8(ctx, BIOS_STRTOK_BUFFER + i, c);
            if (!c) break;
        }
        // Cuts longer texts to 255 characters and guarantees that the scans below end.
        e8(ctx, BIOS_STRTOK_BUFFER + 255, 0);
        posicion = BIOS_STRTOK_BUFFER;
    }
    // The null test comes first so that address 0 is not read. Clearing the position makes further
    // calls with a null s return 0 as well.
    if (!posicion || !l8(ctx, posicion)) {
        posicion = 0;
        return 0;
    }
    uint32_t token = posicion, p = posicion;
    for (;; p++) {
        uint32_t c = l8(ctx, p);
        if (!c) {
            posicion = p;
            return token;
        }
        if (d.tiene(c)) break;
    }
    // Ends the token in place, then skips the delimiters that follow, so empty tokens do not
    // appear between two words. A delimiter at the very start still gives one empty token.
    e8(ctx, p++, 0);
    while (d.tiene(l8(ctx, p))) p++;
    posicion = p;
    return token;
}

static uint32_t biblioteca_strstr(CpuContexto *ctx, uint32_t s, uint32_t sub) {
    if (!s || !sub) return 0;
    if (!l8(ctx, sub)) return s;
    for (uint32_t p = s; l8(ctx, p); p++) {
        uint32_t i = 0;
        for (;; i++) {
            uint32_t c = l8(ctx, sub + i);
            if (!c) return p;
            // The end of s also differs from c, which is not zero here, so the comparison does not
            // run past it.
            if (l8(ctx, p + i) != c) break;
        }
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Memory. Counts are signed: zero or negative copies nothing.

static void copiar_adelante(CpuContexto *ctx, uint32_t dst, uint32_t src, uint32_t n) {
    for (uint32_t i = 0; i < n; i++) e8(ctx, dst + i, l8(ctx, src + i));
}

// Returns 0, not dst, when there is nothing to fill; bzero shares this through a fill value of 0.
static uint32_t biblioteca_memset(CpuContexto *ctx, uint32_t dst, uint32_t ch, int32_t n) {
    if (!dst || n <= 0) return 0;
    for (int32_t i = 0; i < n; i++) e8(ctx, dst + (uint32_t)i, ch & 0xFF);
    return dst;
}

// A zero result does not prove equality: "ab" against "xb" differs at the first pair, yet the next
// pair is equal and gives 0. A mismatch in the last pair reads one byte beyond n in both areas.
static uint32_t biblioteca_memcmp(CpuContexto *ctx, uint32_t a, uint32_t b, int32_t n) {
    if (!a || !b || n <= 0) return 0;
    for (uint32_t i = 0; i < (uint32_t)n; i++)
        if (l8(ctx, a + i) != l8(ctx, b + i))
            // The console returns the difference of the pair after the first mismatch.
            return l8(ctx, a + i + 1) - l8(ctx, b + i + 1);
    return 0;
}

static uint32_t biblioteca_memmove(CpuContexto *ctx, uint32_t dst, uint32_t src, int32_t n) {
    if (!dst || n < 0) return 0;
    if (src >= dst) {
        copiar_adelante(ctx, dst, src, (uint32_t)n);
    } else if (dst >= (uint64_t)src + (uint32_t)n) {
        // Apart: the console copies offsets n down to 0, one byte more than asked.
        for (int64_t i = n; i >= 0; i--) e8(ctx, dst + (uint32_t)i, l8(ctx, src + (uint32_t)i));
    } else {
        // dst starts inside the source area, so copying from the top down reads the bytes before
        // they are overwritten.
        for (int64_t i = (int64_t)n - 1; i >= 0; i--) e8(ctx, dst + (uint32_t)i, l8(ctx, src + (uint32_t)i));
    }
    return dst;
}

static uint32_t biblioteca_memchr(CpuContexto *ctx, uint32_t s, uint32_t ch, int32_t n) {
    if (!s || n <= 0) return 0;
    for (uint32_t i = 0; i < (uint32_t)n; i++)
        if (l8(ctx, s + i) == (ch & 0xFF)) return s + i;
    return 0;
}

// ---------------------------------------------------------------------------
// Sorting and searching with the game's comparison routine.

static int32_t comparar(CpuContexto *ctx, uint32_t funcion, uint32_t a, uint32_t b) {
    return (int32_t)bios_llamar_juego(ctx, funcion, a, b, 0, 0);
}

static void bios_intercambiar(CpuContexto *ctx, uint32_t a, uint32_t b, uint32_t tamano) {
    for (uint32_t i = 0; i < tamano; i++) {
        uint32_t x = l8(ctx, a + i);
        e8(ctx, a + i, l8(ctx, b + i));
        e8(ctx, b + i, x);
    }
}

// Shell sort: the gap starts at n / 2 and halves down to 1, so 8 elements use gaps 4, 2 and 1. The
// elements are swapped in place and the game's routine receives their real addresses. Equal
// elements may change their relative order.
static void biblioteca_qsort(CpuContexto *ctx, uint32_t base, int32_t n, uint32_t tamano, uint32_t funcion) {
    auto elemento = [&](int64_t i) { return base + (uint32_t)i * tamano; };
    for (int64_t salto = n / 2; n >= 2 && salto > 0; salto /= 2)
        for (int64_t i = salto; i < n; i++)
            for (int64_t j = i; j >= salto; j -= salto) {
                // The elements further down this chain are already in order, so the first pair in
                // order ends the insertion.
                if (comparar(ctx, funcion, elemento(j - salto), elemento(j)) <= 0) break;
                bios_intercambiar(ctx, elemento(j - salto), elemento(j), tamano);
            }
}

// Tries the elements in order and returns the address of the first match, or 0. The key is passed
// first and the element second.
static uint32_t biblioteca_lsearch(CpuContexto *ctx, uint32_t clave, uint32_t base, int32_t n, uint32_t tamano,
                                   uint32_t funcion) {
    for (int32_t i = 0; i < n; i++) {
        uint32_t e = base + (uint32_t)i * tamano;
        if (comparar(ctx, funcion, clave, e) == 0) return e;
    }
    return 0;
}

// The array must already be ordered as the comparison routine orders it. With duplicates, the
// match returned is the one the halving meets first, not necessarily the lowest. A count of 0
// makes alto -1 and the loop is skipped.
static uint32_t biblioteca_bsearch(CpuContexto *ctx, uint32_t clave, uint32_t base, int32_t n, uint32_t tamano,
                                   uint32_t funcion) {
    int64_t bajo = 0, alto = (int64_t)n - 1;
    while (bajo <= alto) {
        int64_t medio = (bajo + alto) / 2;
        uint32_t e = base + (uint32_t)medio * tamano;
        int32_t r = comparar(ctx, funcion, clave, e);
        if (r == 0) return e;
        if (r < 0)
            alto = medio - 1;
        else
            bajo = medio + 1;
    }
    return 0;
}

// Does not return, which is why its two cases in the dispatcher need no return of their own.
[[noreturn]] static void sin_fpu(const char *nombre) {
    REG(0, "%s usa la FPU que la consola no tiene", nombre);
    motor_salir("atof/strtod (excepción de coprocesador en la consola)");
}

// Runs the function with this number in the A0 table, with arguments and result in the guest
// registers. Returns false, with the registers untouched, for numbers it does not serve. The
// arguments are copied first because sorting and searching call game code that may overwrite them.
bool bios_biblioteca(CpuContexto *ctx, uint32_t numero) {
    uint32_t *r = ctx->r;
    const uint32_t a0 = r[A0], a1 = r[A1], a2 = r[A2], a3 = r[A3];
    uint32_t &v0 = r[V0];
    // By the MIPS calling convention the fifth argument lies at sp + 16, above the 16 bytes
    // reserved for a0 to a3.
    auto quinto = [&] { return bus_leer32(ctx, r[CPU_SP] + 16); };
    switch (numero) {
    case 0x0A: v0 = digito(a0 & 0xFF); return true;  // todigit
    case 0x0B: sin_fpu("atof");
    case 0x32: sin_fpu("strtod");
    case 0x0C: v0 = bios_leer_numero(ctx, a0, a1, (int32_t)a2, false, false); return true;  // strtoul
    case 0x0D: v0 = bios_leer_numero(ctx, a0, a1, (int32_t)a2, true, false); return true;   // strtol
    case 0x0E:  // abs
    // Unsigned negation leaves 0x80000000 as it is, since its positive value does not fit.
    case 0x0F: v0 = (int32_t)a0 < 0 ? 0u - a0 : a0; return true;  // labs
    case 0x10:  // atoi
    case 0x11: v0 = bios_leer_numero(ctx, a0, 0, 10, true, true); return true;  // atol
    case 0x12: {  // atob: the end pointer lives in the caller's stack below sp
        uint32_t fin = r[CPU_SP] - 16;
        uint32_t valor = bios_leer_numero(ctx, a0, fin, 10, true, false);
        if (a1) bus_escribir32(ctx, a1, valor);
        // The value goes out through a1; v0 carries the address where reading stopped.
        v0 = bus_leer32(ctx, fin);
        return true;
    }
    case 0x15: v0 = biblioteca_strncat(ctx, a0, a1, INT64_MAX); return true;  // strcat
    case 0x16: v0 = biblioteca_strncat(ctx, a0, a1, (int32_t)a2); return true;
    case 0x17: v0 = biblioteca_strncmp(ctx, a0, a1, UINT64_MAX); return true;  // strcmp
    case 0x18: v0 = biblioteca_strncmp(ctx, a0, a1, a2); return true;
    case 0x19: v0 = biblioteca_strcpy(ctx, a0, a1); return true;
    case 0x1A: v0 = biblioteca_strncpy(ctx, a0, a1, (int32_t)a2); return true;
    case 0x1B: v0 = biblioteca_strlen(ctx, a0); return true;
    case 0x1C:  // index
    case 0x1E: v0 = biblioteca_strchr(ctx, a0, a1, false); return true;  // strchr
    case 0x1D:  // rindex
    case 0x1F: v0 = biblioteca_strchr(ctx, a0, a1, true); return true;  // strrchr
    case 0x20: v0 = biblioteca_strpbrk(ctx, a0, a1); return true;
    case 0x21: v0 = biblioteca_tramo(ctx, a0, a1, true); return true;   // strspn
    case 0x22: v0 = biblioteca_tramo(ctx, a0, a1, false); return true;  // strcspn
    case 0x23: v0 = biblioteca_strtok(ctx, a0, a1); return true;
    case 0x24: v0 = biblioteca_strstr(ctx, a0, a1); return true;
    case 0x25: {  // toupper
        uint32_t c = a0 & 0xFF;
        v0 = c >= 'a' && c <= 'z' ? c - 32 : c;
        return true;
    }
    case 0x26: {  // tolower
        uint32_t c = a0 & 0xFF;
        v0 = c >= 'A' && c <= 'Z' ? c + 32 : c;
        return true;
    }
    case 0x27:  // bcopy (src, dst, n)
        // The null test is on the source, the first argument here, and that is also what v0
        // returns.
        if (a0 && (int32_t)a2 > 0) copiar_adelante(ctx, a1, a0, a2);
        v0 = a0;
        return true;
    case 0x28: v0 = biblioteca_memset(ctx, a0, 0, (int32_t)a1); return true;  // bzero
    case 0x29:  // bcmp
    case 0x2D: v0 = biblioteca_memcmp(ctx, a0, a1, (int32_t)a2); return true;  // memcmp
    case 0x2A:  // memcpy
        if (a0 && (int32_t)a2 > 0) copiar_adelante(ctx, a0, a1, a2);
        // Returned even when nothing was copied, unlike memset, which gives 0 then.
        v0 = a0;
        return true;
    case 0x2B: v0 = biblioteca_memset(ctx, a0, a1, (int32_t)a2); return true;
    case 0x2C: v0 = biblioteca_memmove(ctx, a0, a1, (int32_t)a2); return true;
    case 0x2E: v0 = biblioteca_memchr(ctx, a0, a1, (int32_t)a2); return true;
    case 0x2F: {  // rand
        uint32_t &semilla = bios_biblioteca_estado[BIBLIOTECA_SEMILLA];
        // The state wraps modulo 2^32 and the result is 15 of its upper bits, 0 to 32767. Seed 1
        // becomes 1103527590 and returns 16838.
        semilla = semilla * 1103515245u + 12345u;
        v0 = (semilla >> 16) & 0x7FFF;
        return true;
    }
    case 0x30: bios_biblioteca_estado[BIBLIOTECA_SEMILLA] = a0; return true;  // srand
    case 0x31: {  // the comparisons leave their results in v0; qsort returns nothing
        uint32_t antes = v0;
        biblioteca_qsort(ctx, a0, (int32_t)a1, a2, a3);
        v0 = antes;
        return true;
    }
    case 0x33: v0 = bios_malloc(ctx, a0); return true;
    case 0x34: biblioteca_free(ctx, a0); return true;
    case 0x35: v0 = biblioteca_lsearch(ctx, a0, a1, (int32_t)a2, a3, quinto()); return true;
    case 0x36: v0 = biblioteca_bsearch(ctx, a0, a1, (int32_t)a2, a3, quinto()); return true;
    case 0x37: v0 = biblioteca_calloc(ctx, a0, a1); return true;
    case 0x38: v0 = biblioteca_realloc(ctx, a0, a1); return true;
    case 0x39: biblioteca_init_heap(ctx, a0, a1); return true;
    default: return false;  // 0x13/0x14 (SaveState/RestoreState) belong to the kernel
    }
}

// ---------------------------------------------------------------------------
// printf: the BIOS's own subset, without floating point.

static uint32_t argumento_printf(CpuContexto *ctx, int &k) {
    int i = k++;
    if (i < 3) return ctx->r[A1 + i];
    return bus_leer32(ctx, ctx->r[CPU_SP] + 16 + 4 * (uint32_t)(i - 3));
}

// Rebuilds each numeric, character or string conversion as a bounded host format, prints it into a
// local buffer, and sends the buffer to the TTY at the end. Returns the number of characters sent.
// Output is limited: no new item starts once 960 characters are stored, and the last one is cut at
// 1023.
int bios_printf(CpuContexto *ctx) {
    char salida[1024];
    size_t n = 0;
    int k = 0;
    uint32_t p = ctx->r[A0];
    auto agregar = [&](const char *s, size_t l) {
        for (size_t i = 0; i < l && n < 1023; i++) salida[n++] = s[i];
    };
    for (;;) {
        if (n >= 960) break;
        char c = (char)bus_leer8(ctx, p++);
        if (!c) break;
        if (c != '%') {
            agregar(&c, 1);
            continue;
        }
        char banderas[8];
        int nb = 0;
        c = (char)bus_leer8(ctx, p++);
        // The test of c is needed because strchr also matches the terminator of its own list.
        while (c && strchr("-+ #0", c)) {
            if (nb < 7) banderas[nb++] = c;
            c = (char)bus_leer8(ctx, p++);
        }
        banderas[nb] = 0;
        int ancho = -1, precision = -1;
        if (c == '*') {
            int32_t v = (int32_t)argumento_printf(ctx, k);
            // A negative width from an argument counts as no width; it does not turn on left
            // alignment.
            ancho = v < 0 ? -1 : v;
            c = (char)bus_leer8(ctx, p++);
        } else {
            while (c >= '0' && c <= '9') {
                ancho = (ancho < 0 ? 0 : ancho) * 10 + (c - '0');
                // Clamping inside the loop keeps a long row of digits from overflowing the int.
                if (ancho > 1000) ancho = 1000;
                c = (char)bus_leer8(ctx, p++);
            }
        }
        if (c == '.') {
            c = (char)bus_leer8(ctx, p++);
            if (c == '*') {
                int32_t v = (int32_t)argumento_printf(ctx, k);
                precision = v < 0 ? -1 : v;
                c = (char)bus_leer8(ctx, p++);
            } else {
                // A point with no digits means precision 0, which differs from no precision, -1.
                precision = 0;
                while (c >= '0' && c <= '9') {
                    precision = precision * 10 + (c - '0');
                    if (precision > 1000) precision = 1000;
                    c = (char)bus_leer8(ctx, p++);
                }
            }
        }
        // These limits, with the 255 characters a string may bring, keep a piece within its 512
        // bytes.
        if (ancho > 200) ancho = 200;
        if (precision > 200) precision = 200;
        while (c == 'h' || c == 'l') c = (char)bus_leer8(ctx, p++);
        if (!c) break;
        char formato[32], pieza[512];
        int l = 0;
        char conv = c == 'p' ? 'x' : c;
        if (strchr("diuxXocs", conv)) {
            // For "%05d" the 0 is taken as a flag and 5 as the width, which rebuilds "%05d"; 42
            // prints as "00042". The h and l modifiers are left out because the argument is a
            // 32-bit word.
            int f = snprintf(formato, sizeof formato, "%%%s", banderas);
            if (ancho >= 0) f += snprintf(formato + f, sizeof formato - f, "%d", ancho);
            if (precision >= 0) f += snprintf(formato + f, sizeof formato - f, ".%d", precision);
            snprintf(formato + f, sizeof formato - f, "%c", conv);
            // Read after the width and precision, since a "*" takes its argument before the value.
            uint32_t v = argumento_printf(ctx, k);
            if (conv == 'd' || conv == 'i')
                l = snprintf(pieza, sizeof pieza, formato, (int)(int32_t)v);
            else if (conv == 'c')
                l = snprintf(pieza, sizeof pieza, formato, (int)(uint8_t)v);
            else if (conv == 's') {
                char texto[256];
                bios_texto_de_juego(ctx, v, texto, sizeof texto);
                l = snprintf(pieza, sizeof pieza, formato, texto);
            } else
                l = snprintf(pieza, sizeof pieza, formato, (unsigned)v);
        } else if (conv == '%') {
            pieza[0] = '%';
            l = 1;
        } else {
            // An unknown conversion is printed as it stands and takes no argument, so "%f" appears
            // as "%f" and later conversions read the next word.
            pieza[0] = '%';
            pieza[1] = conv;
            l = 2;
        }
        // snprintf returns the length it wanted, which can exceed what was stored.
        if (l > 511) l = 511;
        if (l > 0) agregar(pieza, (size_t)l);
    }
    for (size_t i = 0; i < n; i++) bios_tty_caracter((unsigned char)salida[i]);
    return (int)n;
}

