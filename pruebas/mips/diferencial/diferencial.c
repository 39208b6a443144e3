// Differential CPU program: the same source runs as a guest program under the
// engine and as a host program, and both must print the same named checksums.
// Where C has no defined answer (raw DIV by zero, INT_MIN / -1, unaligned word
// halves) the guest build uses the instruction itself and the host build a C
// model of the console's result. Everything else is plain C on 32-bit unsigned
// values, so the host build has no undefined behaviour to lean on.
#include <stdint.h>

#include "comun/bios.h"
#include "comun/prueba.h"

// Read through a volatile so the compiler cannot fold the tables away.
volatile uint32_t diferencial_semilla = 0x2545F491u;

// The entries sit around the points where 16-bit immediates and 32-bit signs change. Position
// matters as well as value: the loops feed an order-dependent checksum, so adding, removing or
// moving an entry changes the printed sums, and both builds must be rebuilt together.
uint32_t valores[] = {
    0x00000000u, 0x00000001u, 0x00000002u, 0x00000003u, 0x00000007u, 0x0000001Fu, 0x00007FFFu, 0x00008000u,
    0x0000FFFFu, 0x00010000u, 0x12345678u, 0x7FFFFFFFu, 0x80000000u, 0x80000001u, 0x89ABCDEFu, 0xDEADBEEFu,
    0xFFFF8000u, 0xFFFFFFF9u, 0xFFFFFFFEu, 0xFFFFFFFFu,
};
#define NVALORES (int)(sizeof valores / sizeof valores[0])

// Folds one result into the running checksum. The multiplier is odd and the final XOR can be
// undone, so for a given h two different x always give different results. From h = 0 and x = 1 the
// product is 0x01000193, its top bits shifted down are 0x200, and the result is 0x01000393.
static uint32_t mezclar(uint32_t h, uint32_t x) {
    h ^= x;
    h *= 0x01000193u;
    return h ^ (h >> 15);
}

// Advances the caller's state and returns it. Each section keeps its own copy, so its data does
// not depend on which sections ran before. A zero state would stay zero for ever, so the seed must
// not be zero.
static uint32_t xorshift(uint32_t *s) {
    uint32_t x = *s;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return *s = x;
}

static int32_t con_signo(uint32_t x) { return (int32_t)x; }  // two's complement on both builds

// ---------------------------------------------------------------- arithmetic

static uint32_t suma_aritmetica(void) {
    uint32_t h = 0x811C9DC5u;
    for (int i = 0; i < NVALORES; i++) {
        uint32_t a = valores[i];
        h = mezclar(h, a + 1234u);               // ADDIU
        // Subtracting 0x8000 is adding -0x8000, the lowest value a signed 16-bit immediate can
        // hold.
        h = mezclar(h, a - 0x8000u);
        h = mezclar(h, a & 0xF0F0u);             // ANDI
        h = mezclar(h, a | 0x8001u);             // ORI
        h = mezclar(h, a ^ 0x5555u);             // XORI
        h = mezclar(h, con_signo(a) < -5);       // SLTI
        h = mezclar(h, a < 100u);                // SLTIU
        h = mezclar(h, a < 0xFFFFFFF0u);         // SLTIU, sign-extended immediate
        h = mezclar(h, a * 10u);
        for (int j = 0; j < NVALORES; j++) {
            uint32_t b = valores[j];
            h = mezclar(h, a + b);
            h = mezclar(h, a - b);
            h = mezclar(h, a & b);
            h = mezclar(h, a | b);
            h = mezclar(h, a ^ b);
            h = mezclar(h, ~(a | b));            // NOR
            h = mezclar(h, con_signo(a) < con_signo(b));
            h = mezclar(h, a < b);
            // The factors are widened before multiplying, or the high half would be lost. The low
            // halves of p and q agree; the high ones need not: 0xFFFFFFFF by itself gives high 0
            // signed (-1 * -1 = 1) and 0xFFFFFFFE unsigned.
            int64_t p = (int64_t)con_signo(a) * con_signo(b);  // MULT
            uint64_t q = (uint64_t)a * b;                        // MULTU
            h = mezclar(h, (uint32_t)p);
            h = mezclar(h, (uint32_t)((uint64_t)p >> 32));
            h = mezclar(h, (uint32_t)q);
            h = mezclar(h, (uint32_t)(q >> 32));
            // The two operands hold the same words in opposite order, so both halves add a and b
            // and only the carry tells them apart. With a = 1 and b = 0xFFFFFFFF the low half
            // wraps to 0 and the carry makes the high half 1.
            uint64_t s = ((uint64_t)a << 32 | b) + ((uint64_t)b << 32 | a);  // carries through SLTU
            h = mezclar(h, (uint32_t)(s >> 32) ^ (uint32_t)s);
        }
    }
    return h;
}

// ---------------------------------------------------------------- shifts

// Not const: the amounts must reach SLLV/SRLV/SRAV as register values.
uint32_t cantidades[] = {0, 1, 2, 7, 8, 15, 16, 17, 24, 30, 31, 32, 33, 63};
#define NCANTIDADES (int)(sizeof cantidades / sizeof cantidades[0])

static uint32_t suma_desplazamientos(void) {
    uint32_t h = 1;
    for (int i = 0; i < NVALORES; i++) {
        uint32_t a = valores[i];
        h = mezclar(h, a << 1);
        h = mezclar(h, a << 31);
        h = mezclar(h, a >> 1);
        h = mezclar(h, a >> 31);
        // Right shifts of negative values must copy the sign bit, which gcc does: 0x80000000
        // shifted by 31 gives 0xFFFFFFFF here, against 1 for the unsigned shift above.
        h = mezclar(h, (uint32_t)(con_signo(a) >> 1));
        h = mezclar(h, (uint32_t)(con_signo(a) >> 16));
        h = mezclar(h, (uint32_t)(con_signo(a) >> 31));
        // Amounts 32, 33 and 63 act as 0, 1 and 31, so they must give the same values as those
        // entries.
        for (int j = 0; j < NCANTIDADES; j++) {
            // The shift instructions use the low five bits of the amount; the mask
            // gives C the same meaning for 32 and above.
            uint32_t s = cantidades[j] & 31u;
            h = mezclar(h, a << s);                            // SLLV
            h = mezclar(h, a >> s);                            // SRLV
            h = mezclar(h, (uint32_t)(con_signo(a) >> s));     // SRAV
        }
    }
    return h;
}

// ---------------------------------------------------------------- division

static uint32_t suma_division(void) {
    uint32_t h = 7;
    for (int i = 0; i < NVALORES; i++) {
        for (int j = 0; j < NVALORES; j++) {
            uint32_t a = valores[i], b = valores[j];
            // C leaves division by zero undefined; suma_division_cruda covers those pairs.
            if (b == 0) continue;
            h = mezclar(h, a / b);
            h = mezclar(h, a % b);
            // Only the signed operation is skipped, because the quotient 2^31 does not fit in
            // int32_t. The unsigned results for this pair are already mixed in above: quotient 0,
            // remainder 0x80000000.
            if (a == 0x80000000u && b == 0xFFFFFFFFu) continue;
            h = mezclar(h, (uint32_t)(con_signo(a) / con_signo(b)));
            h = mezclar(h, (uint32_t)(con_signo(a) % con_signo(b)));
        }
    }
    return h;
}

// Raw DIV and DIVU: LO the quotient, HI the remainder, with the console's answers
// where C has none.
#ifdef __mips__
static void div_crudo(uint32_t a, uint32_t b, uint32_t *lo, uint32_t *hi) {
    uint32_t l, m;
    // Naming $zero as the destination asks the assembler for the bare instruction, without the
    // zero and overflow checks of its macro form. Both inputs are read before the first output is
    // written, so the outputs may share their registers.
    __asm__ volatile("div $zero, %2, %3\n\tmflo %0\n\tmfhi %1" : "=r"(l), "=r"(m) : "r"(a), "r"(b) : "hi", "lo");
    *lo = l;
    *hi = m;
}
static void divu_crudo(uint32_t a, uint32_t b, uint32_t *lo, uint32_t *hi) {
    uint32_t l, m;
    __asm__ volatile("divu $zero, %2, %3\n\tmflo %0\n\tmfhi %1" : "=r"(l), "=r"(m) : "r"(a), "r"(b) : "hi", "lo");
    *lo = l;
    *hi = m;
}
#else
// Host model of DIV. The two special cases have to be tested before the C operators are reached,
// since both are undefined there. The quotient by zero depends on the dividend's sign: 7/0 gives
// 0xFFFFFFFF and -7/0 gives 1.
static void div_crudo(uint32_t a, uint32_t b, uint32_t *lo, uint32_t *hi) {
    if (b == 0) {
        *lo = con_signo(a) < 0 ? 1u : 0xFFFFFFFFu;  // by zero: -1 or +1, HI keeps the dividend
        *hi = a;
    } else if (a == 0x80000000u && b == 0xFFFFFFFFu) {
        *lo = 0x80000000u;
        *hi = 0;
    } else {
        *lo = (uint32_t)(con_signo(a) / con_signo(b));
        *hi = (uint32_t)(con_signo(a) % con_signo(b));
    }
}
// Host model of DIVU: by zero the quotient is all ones and the remainder is the dividend, whatever
// its top bit.
static void divu_crudo(uint32_t a, uint32_t b, uint32_t *lo, uint32_t *hi) {
    *lo = b ? a / b : 0xFFFFFFFFu;
    *hi = b ? a % b : a;
}
#endif

// Takes the full square of pairs, including those suma_division leaves out. LO is mixed before HI,
// so a build that swapped them would print another sum.
static uint32_t suma_division_cruda(void) {
    uint32_t h = 11, lo, hi;
    for (int i = 0; i < NVALORES; i++) {
        for (int j = 0; j < NVALORES; j++) {
            div_crudo(valores[i], valores[j], &lo, &hi);
            h = mezclar(mezclar(h, lo), hi);
            divu_crudo(valores[i], valores[j], &lo, &hi);
            h = mezclar(mezclar(h, lo), hi);
        }
    }
    return h;
}

// Equal checksums show only that the two builds agree; these rows fix the actual answers. In the
// -7/2 row LO is 0xFFFFFFFD (-3) and HI is 0xFFFFFFFF (-1), because division truncates towards
// zero and -3 * 2 - 1 = -7. sin_signo picks DIVU.
static void verificar_division_cruda(void) {
    static const struct {
        uint32_t a, b, lo, hi;
        int sin_signo;
        const char *nombre;
    } casos[] = {
        {7, 0, 0xFFFFFFFFu, 7, 0, "div 7/0"},
        {0, 0, 0xFFFFFFFFu, 0, 0, "div 0/0"},
        {0xFFFFFFF9u, 0, 1, 0xFFFFFFF9u, 0, "div -7/0"},
        {0x80000000u, 0, 1, 0x80000000u, 0, "div INT_MIN/0"},
        {0x80000000u, 0xFFFFFFFFu, 0x80000000u, 0, 0, "div INT_MIN/-1"},
        {0xFFFFFFF9u, 2, 0xFFFFFFFDu, 0xFFFFFFFFu, 0, "div -7/2"},
        {7, 0, 0xFFFFFFFFu, 7, 1, "divu 7/0"},
        {0xFFFFFFF9u, 0, 0xFFFFFFFFu, 0xFFFFFFF9u, 1, "divu 0xFFFFFFF9/0"},
        {0x80000000u, 0xFFFFFFFFu, 0, 0x80000000u, 1, "divu 0x80000000/0xFFFFFFFF"},
    };
    for (unsigned i = 0; i < sizeof casos / sizeof casos[0]; i++) {
        uint32_t lo, hi;
        if (casos[i].sin_signo)
            divu_crudo(casos[i].a, casos[i].b, &lo, &hi);
        else
            div_crudo(casos[i].a, casos[i].b, &lo, &hi);
        prueba_verificar(lo == casos[i].lo && hi == casos[i].hi, casos[i].nombre);
    }
}

// ---------------------------------------------------------------- loads and stores

union Memoria {
    // All the members view the same 64 bytes, and w gives the union word alignment. The signed
    // views make the compiler extend the sign on loading. suma_memoria mixes bytes and halfwords
    // of stored words, so the host has to be little-endian as well.
    uint8_t b[64];
    int8_t sb[64];
    uint16_t h[32];
    int16_t sh[32];
    uint32_t w[16];
};
union Memoria memoria;

static uint32_t suma_memoria(void) {
    uint32_t h = 13, s = diferencial_semilla;
    for (int i = 0; i < 16; i++) memoria.w[i] = xorshift(&s);           // SW
    // A step of 5 moves the store through all four byte positions of a word, over the words just
    // written. Byte 5 receives 185 (0xB9), which later reads as 0xB9 unsigned and 0xFFFFFFB9
    // signed.
    for (int i = 0; i < 64; i += 5) memoria.b[i] = (uint8_t)(i * 37);   // SB
    // The step of 3 alternates between the upper and lower half of a word. Bit 15 is set in every
    // value, so the signed and unsigned loads must differ; index 1 stores 0x8123.
    for (int i = 1; i < 32; i += 3) memoria.h[i] = (uint16_t)(0x8000u | (uint32_t)i * 0x123u);  // SH
    for (int i = 0; i < 64; i++) {
        h = mezclar(h, memoria.b[i]);                  // LBU
        h = mezclar(h, (uint32_t)(int32_t)memoria.sb[i]);  // LB, sign-extended
    }
    for (int i = 0; i < 32; i++) {
        h = mezclar(h, memoria.h[i]);                  // LHU
        h = mezclar(h, (uint32_t)(int32_t)memoria.sh[i]);  // LH
    }
    for (int i = 0; i < 16; i++) h = mezclar(h, memoria.w[i]);  // LW
    return h;
}

// ---------------------------------------------------------------- unaligned words

// The console is little-endian. For address a with k = a & 3 and w the aligned
// word holding a: LWL puts the bytes a-k..a into the top of the register, LWR the
// bytes a..a-k+3 into the bottom; SWL and SWR store the matching register parts.
#ifdef __mips__
static uint32_t lwl(const uint8_t *p, uint32_t r) {
    // r is both input and output because LWL replaces only part of the register. The memory
    // clobber makes the compiler finish pending stores first, as it sees only the address and not
    // the bytes read.
    __asm__ volatile("lwl %0, 0(%1)" : "+r"(r) : "r"(p) : "memory");
    return r;
}
static uint32_t lwr(const uint8_t *p, uint32_t r) {
    __asm__ volatile("lwr %0, 0(%1)" : "+r"(r) : "r"(p) : "memory");
    return r;
}
static void swl(uint8_t *p, uint32_t r) { __asm__ volatile("swl %0, 0(%1)" : : "r"(r), "r"(p) : "memory"); }
static void swr(uint8_t *p, uint32_t r) { __asm__ volatile("swr %0, 0(%1)" : : "r"(r), "r"(p) : "memory"); }
// The usual unaligned pair, back to back into one register.
static uint32_t lw_desalineado(const uint8_t *p) {
    uint32_t r;
    // noreorder keeps the two loads adjacent, and the NOP fills the delay slot of the second, so
    // the code that follows sees the merged word. The early clobber keeps r out of p's register,
    // which LWR still needs after LWL has written r.
    __asm__ volatile(".set push\n\t.set noreorder\n\tlwl %0, 3(%1)\n\tlwr %0, 0(%1)\n\tnop\n\t.set pop"
                     : "=&r"(r) : "r"(p) : "memory");
    return r;
}
// SWL at p + 3 writes the high bytes and SWR at p the low ones. On an aligned p each of them
// stores the whole word, so the result is the same.
static void sw_desalineado(uint8_t *p, uint32_t r) {
    __asm__ volatile("swl %0, 3(%1)\n\tswr %0, 0(%1)" : : "r"(r), "r"(p) : "memory");
}
#else
// Rounds the address down to its word and builds the value byte by byte, so this step does not
// depend on the host's byte order.
static uint32_t palabra_en(const uint8_t *p) {
    const uint8_t *a = (const uint8_t *)((uintptr_t)p & ~(uintptr_t)3);
    return (uint32_t)a[0] | (uint32_t)a[1] << 8 | (uint32_t)a[2] << 16 | (uint32_t)a[3] << 24;
}
// Rewrites all four bytes of the word holding p, so callers must pass a value already merged with
// the bytes to keep.
static void guardar_palabra(uint8_t *p, uint32_t w) {
    uint8_t *a = (uint8_t *)((uintptr_t)p & ~(uintptr_t)3);
    a[0] = (uint8_t)w;
    a[1] = (uint8_t)(w >> 8);
    a[2] = (uint8_t)(w >> 16);
    a[3] = (uint8_t)(w >> 24);
}
// k is the byte offset in bits. With offset 1, word 0x13121110 and r = 0xAABBCCDD, k is 8: the
// mask keeps 0xCCDD, the word shifted left by 16 gives 0x11100000, and the result is 0x1110CCDD.
static uint32_t lwl(const uint8_t *p, uint32_t r) {
    uint32_t k = (uint32_t)((uintptr_t)p & 3) * 8;
    return (r & (0x00FFFFFFu >> k)) | (palabra_en(p) << (24 - k));
}
// The mask is shifted in 64 bits and then cut to 32. With the same word and register at offset 1
// it is 0xFF000000, so 0xAA stays above 0x131211. At offset 0 it becomes 0 and the whole register
// is replaced.
static uint32_t lwr(const uint8_t *p, uint32_t r) {
    uint32_t k = (uint32_t)((uintptr_t)p & 3) * 8;
    return (r & (uint32_t)((uint64_t)0xFFFFFF00u << (24 - k))) | (palabra_en(p) >> k);
}
// The mask selects the memory bytes above the address, which stay. At offset 1 the upper two bytes
// are kept and the top half of r goes into the lower two; at offset 3 the mask is 0 and all of r
// is stored.
static void swl(uint8_t *p, uint32_t r) {
    uint32_t k = (uint32_t)((uintptr_t)p & 3) * 8;
    guardar_palabra(p, (palabra_en(p) & (uint32_t)((uint64_t)0xFFFFFF00u << k)) | (r >> (24 - k)));
}
// The mirror of swl: the bytes below the address stay. At offset 1 only the lowest byte is kept
// and r moves up by 8 bits; at offset 0 the whole word is r.
static void swr(uint8_t *p, uint32_t r) {
    uint32_t k = (uint32_t)((uintptr_t)p & 3) * 8;
    guardar_palabra(p, (palabra_en(p) & (0x00FFFFFFu >> (24 - k))) | (r << k));
}
// The starting 0 does not survive, since the two loads together replace all 32 bits. Over bytes
// 0x10 to 0x17 with p at offset 1, LWL gives 0x14000000 and LWR completes it to 0x14131211.
static uint32_t lw_desalineado(const uint8_t *p) { return lwr(p, lwl(p + 3, 0)); }
static void sw_desalineado(uint8_t *p, uint32_t r) {
    swl(p + 3, r);
    swr(p, r);
}
#endif

union Memoria desalineada;

static uint32_t suma_desalineada(void) {
    uint32_t h = 17, s = diferencial_semilla ^ 0x5A5A5A5Au;
    for (int i = 0; i < 16; i++) desalineada.w[i] = xorshift(&s);
    // Eight offsets try each alignment twice, with a fresh register value so that the bytes the
    // loads must preserve count in the sum.
    for (int i = 0; i < 8; i++) {
        uint32_t r = xorshift(&s);
        h = mezclar(h, lwl(&desalineada.b[i], r));
        h = mezclar(h, lwr(&desalineada.b[i], r));
    }
    // The last load starts at byte 39 and ends at byte 42, well inside the 64-byte union.
    for (int i = 0; i < 40; i++) h = mezclar(h, lw_desalineado(&desalineada.b[i]));
    for (int i = 0; i < 8; i++) {
        // SWL goes through alignments 0, 1, 2, 3 while SWR alternates between 1 and 0. The
        // addresses run from 16 to 47, so the words touched stay inside the union. Where SWR is
        // aligned it overwrites what SWL has just put in that word.
        swl(&desalineada.b[16 + i * 4 + (i & 3)], 0x11223344u * (uint32_t)(i + 1));
        swr(&desalineada.b[17 + i * 4 - (i & 1)], 0xA1B2C3D4u ^ (uint32_t)i);
    }
    // Starts at 1, 6, 11, 16 and 21, which covers every alignment. Mixing the whole union
    // afterwards also shows a store that disturbed neighbouring bytes.
    for (int i = 1; i < 24; i += 5) sw_desalineado(&desalineada.b[i], xorshift(&s));
    for (int i = 0; i < 16; i++) h = mezclar(h, desalineada.w[i]);
    return h;
}

static void verificar_desalineada(void) {
    static union Memoria m;
    // Bytes 0x10 to 0x17 make the words 0x13121110 and 0x17161514, so each byte of an expected
    // value names the address it came from.
    for (int i = 0; i < 8; i++) m.b[i] = (uint8_t)(0x10 + i);
    prueba_verificar(lw_desalineado(&m.b[1]) == 0x14131211u, "lwl/lwr palabra desalineada");
    prueba_verificar(lwl(&m.b[1], 0xAABBCCDDu) == 0x1110CCDDu && lwr(&m.b[1], 0xAABBCCDDu) == 0xAA131211u,
                     "lwl/lwr mezclan con el registro");
    // Has to follow the load checks, because it overwrites bytes 3 to 6. The low byte 0x42 lands
    // at the top of word 0 and 0xC0FFEE in the lower three bytes of word 1, leaving 0x17 in place.
    sw_desalineado(&m.b[3], 0xC0FFEE42u);
    prueba_verificar(m.w[0] == 0x42121110u && m.w[1] == 0x17C0FFEEu, "swl/swr palabra desalineada");
}

// ---------------------------------------------------------------- branches

static uint32_t clasificar(uint32_t x) {
    // The remainder picks the operation: 0x1F is 31, 31 % 9 is 4, and the result is 31 >> 3 = 3.
    // Remainder 8 falls to the default.
    switch (x % 9u) {  // dense enough for a jump table (JR through a register)
    case 0: return x ^ 0x1111u;
    case 1: return x + 3u;
    case 2: return x << 2;
    case 3: return ~x;
    case 4: return x >> 3;
    case 5: return x * 7u;
    case 6: return x - 0x100u;
    case 7: return x & 0xFF00FF00u;
    default: return x | 1u;
    }
}

static uint32_t suma_saltos(void) {
    uint32_t h = 19;
    for (int i = 0; i < NVALORES; i++) {
        uint32_t a = valores[i];
        int32_t sa = con_signo(a);
        uint32_t c = 0;
        // Each comparison sets its own bit, so one wrong branch changes c. Zero gives 1 + 2 + 16 =
        // 19, a positive value 4 + 16 = 20 and a negative one 2 + 8 = 10.
        if (sa == 0) c |= 1;    // BEQ / BNE against zero
        if (sa <= 0) c |= 2;    // BLEZ
        if (sa > 0) c |= 4;     // BGTZ
        if (sa < 0) c |= 8;     // BLTZ
        if (sa >= 0) c |= 16;   // BGEZ
        h = mezclar(h, c);
        for (int j = 0; j < NVALORES; j++) {
            uint32_t b = valores[j];
            uint32_t d = 0;
            // Signed and unsigned order get separate bits. For a = 1 and b = 0xFFFFFFFF, d is 2 +
            // 8 + 16 = 26: different, lower as unsigned, but greater as signed.
            if (a == b) d |= 1;
            if (a != b) d |= 2;
            if (con_signo(a) < con_signo(b)) d |= 4;
            if (a < b) d |= 8;
            if (con_signo(a) >= con_signo(b)) d |= 16;
            h = mezclar(h, d);
        }
        h = mezclar(h, clasificar(a));
    }
    // A counted loop with an early way out.
    uint32_t n = 0;
    // The limit of 1000 guarantees an end, because 3x + 1 may wrap at 32 bits and the sequence
    // need not reach 1. Only the step count n is mixed in.
    for (uint32_t x = diferencial_semilla; x != 1 && n < 1000; n++) x = (x & 1) ? 3u * x + 1u : x >> 1;
    return mezclar(h, n);
}

// ---------------------------------------------------------------- function pointers

typedef uint32_t (*Operacion)(uint32_t, uint32_t);
static uint32_t op_suma(uint32_t a, uint32_t b) { return a + b; }
static uint32_t op_resta(uint32_t a, uint32_t b) { return a - b; }
// The second mask handles a rotation by 0: 32 - 0 would be a shift by the full width, undefined in
// C, while 32 & 31 gives 0 and the result is a | a = a.
static uint32_t op_rota(uint32_t a, uint32_t b) { return (a << (b & 31)) | (a >> ((32 - (b & 31)) & 31)); }
static uint32_t op_mezcla(uint32_t a, uint32_t b) { return mezclar(a, b); }
Operacion operaciones[] = {op_suma, op_resta, op_rota, op_mezcla};

static uint32_t suma_punteros(void) {
    uint32_t h = 23, s = diferencial_semilla;
    for (int i = 0; i < 200; i++) {
        uint32_t r = xorshift(&s);
        // The low two bits choose among exactly four entries, so a table of another length needs
        // another mask. h is both argument and result, which makes each call depend on all the
        // earlier ones.
        h = operaciones[r & 3](h, r);  // JALR
    }
    return h;
}

// ---------------------------------------------------------------- recursion

static uint32_t llamadas;

// noinline keeps this a real recursive function. The count of entries is checked along with the
// value: fib(16) returns 987 after 3193 calls.
__attribute__((noinline)) static uint32_t fib(uint32_t n) {
    llamadas++;
    return n < 2 ? n : fib(n - 1) + fib(n - 2);
}

// The inner call has to finish before the outer one can start, so m must be kept across it.
// ackermann(2, 3) returns 9 after 44 calls.
__attribute__((noinline)) static uint32_t ackermann(uint32_t m, uint32_t n) {
    llamadas++;
    if (m == 0) return n + 1;
    if (n == 0) return ackermann(m - 1, 1);
    return ackermann(m - 1, ackermann(m, n - 1));
}

static uint32_t suma_recursion(void) {
    llamadas = 0;
    uint32_t h = mezclar(29, fib(16));
    h = mezclar(h, ackermann(2, 3));
    // This check comes before llamadas is mixed in, so its 177 calls are part of the total: 3193 +
    // 44 + 177 = 3414. Moving or removing it changes the checksum.
    prueba_verificar(fib(10) == 55, "fib(10)");
    return mezclar(h, llamadas);
}

// ---------------------------------------------------------------- sort

uint32_t lista[96];

static void ordenar(uint32_t *v, int n) {  // quicksort, recursing on the smaller part
    while (n > 1) {
        // The pivot is copied by value, because the swaps may move the element it came from.
        uint32_t pivote = v[n / 2];
        int i = 0, j = n - 1;
        // The scans need no bounds test: they stop on values equal to the pivot, first at the
        // pivot itself and later at elements already swapped. Comparing with <= or >= instead
        // could run past the ends.
        while (i <= j) {
            while (v[i] < pivote) i++;
            while (v[j] > pivote) j--;
            // Equality is included so that i and j still cross when they meet on one element;
            // otherwise the loop would not end.
            if (i <= j) {
                uint32_t t = v[i];
                v[i] = v[j];
                v[j] = t;
                i++;
                j--;
            }
        }
        // Now v[0..j] is at most the pivot and v[i..n-1] at least the pivot; an element left
        // between them is already in place. The nested call gets at most half the elements, and
        // the loop goes on with the rest, which keeps the stack shallow.
        if (j + 1 < n - i) {
            ordenar(v, j + 1);
            v += i;
            n -= i;
        } else {
            ordenar(v + i, n - i);
            n = j + 1;
        }
    }
}

static uint32_t suma_orden(void) {
    uint32_t h = 31, s = diferencial_semilla;
    int n = (int)(sizeof lista / sizeof lista[0]);
    for (int i = 0; i < n; i++) lista[i] = xorshift(&s) % 500u;  // repeats on purpose
    ordenar(lista, n);
    int bien = 1;
    for (int i = 0; i < n; i++) {
        // The test on i avoids reading before the first element. The order check and the checksum
        // complement each other: the sum also shows values lost or duplicated.
        if (i && lista[i - 1] > lista[i]) bien = 0;
        h = mezclar(h, lista[i]);
    }
    prueba_verificar(bien, "orden ascendente");
    return h;
}

// ---------------------------------------------------------------- hash

static uint32_t crc32(const uint8_t *p, uint32_t n) {
    uint32_t c = 0xFFFFFFFFu;
    while (n--) {
        c ^= *p++;
        // 0 - (c & 1) is all ones when the low bit is set and 0 otherwise, so the polynomial is
        // applied without a branch. An empty input returns 0, the complement of the starting
        // value.
        for (int k = 0; k < 8; k++) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return ~c;
}

uint8_t bloque[512];

static uint32_t suma_hash(void) {
    static const char conocido[] = "123456789";
    // The length 9 leaves out the terminating zero. 0xCBF43926 is the standard check value for
    // this text.
    prueba_verificar(crc32((const uint8_t *)conocido, 9) == 0xCBF43926u, "crc32 de 123456789");
    uint32_t s = diferencial_semilla;
    for (unsigned i = 0; i < sizeof bloque; i++) bloque[i] = (uint8_t)(xorshift(&s) >> 24);
    uint32_t fnv = 0x811C9DC5u;
    // Second hash over the same bytes, XOR first and multiply after; the order matters. Both
    // hashes are combined into one printed value.
    for (unsigned i = 0; i < sizeof bloque; i++) fnv = (fnv ^ bloque[i]) * 0x01000193u;
    return crc32(bloque, sizeof bloque) ^ fnv;
}

// ---------------------------------------------------------------- forms C never emits

// Shifts by a constant 0 (a move), MTHI/MTLO, the linked REGIMM branches and the
// load delay slot. The guest runs the instructions; the host states the result.
#ifdef __mips__
// Leaves for BGEZAL/BLTZAL: each adds its mark to v1 and returns.
__asm__(".section .text.diferencial_hojas,\"ax\",@progbits\n"
        ".set push\n.set noreorder\n"
        "diferencial_hoja_mayor:\n\tjr $ra\n\taddiu $v1, $v1, 1\n"
        "diferencial_hoja_menor:\n\tjr $ra\n\taddiu $v1, $v1, 0x100\n"
        "diferencial_hoja_eco:\n\tjr $ra\n\tmove $v0, $a0\n"
        "diferencial_hoja_pisa_ra:\n\tjr $ra\n\tmove $ra, $a0\n"
        ".set pop\n.previous\n");

static uint32_t desplazar_cero(uint32_t x) {
    uint32_t a, b, c;
    // Early clobbers keep the outputs out of x's register, which all three shifts read. The
    // results are combined at different positions so that equal values do not cancel: x = 1 gives
    // 1 ^ 2 ^ 4 = 7.
    __asm__("sll %0, %3, 0\n\tsrl %1, %3, 0\n\tsra %2, %3, 0" : "=&r"(a), "=&r"(b), "=&r"(c) : "r"(x));
    return a ^ (b << 1) ^ (c << 2);
}
static uint32_t hi_lo(uint32_t x, uint32_t y) {
    uint32_t h, l;
    // The difference has a sign, so mixing up HI and LO would give y - x instead of x - y.
    __asm__ volatile("mthi %2\n\tmtlo %3\n\tmfhi %0\n\tmflo %1" : "=r"(h), "=r"(l) : "r"(x), "r"(y) : "hi", "lo");
    return h - l;
}
// The count of taken linked branches (1 for BGEZAL, 0x100 for BLTZAL), plus 8
// times the distance from a not-taken BLTZAL to the ra it still writes.
static uint32_t enlazar(uint32_t x) {
    // The count is tied to v1 because the leaf routines add their marks there.
    register uint32_t cuenta __asm__("v1") = 0;
    uint32_t enlace, base;
    // The linked branches overwrite ra, so it is listed as clobbered and the compiler saves its
    // own return address. The link is 8 bytes past the branch, so a non-negative x returns 1 + 64
    // = 65 and a negative one 256 + 64 = 320.
    __asm__ volatile(".set push\n\t.set noreorder\n\t"
                     "bgezal %3, diferencial_hoja_mayor\n\tnop\n\t"
                     "bltzal %3, diferencial_hoja_menor\n\tnop\n\t"
                     "2:\tbltzal $zero, diferencial_hoja_menor\n\t"  // never taken, links anyway
                     "nop\n\t"
                     "move %1, $ra\n\t"
                     "la %2, 2b\n\t"
                     ".set pop"
                     : "+r"(cuenta), "=r"(enlace), "=r"(base)
                     : "r"(x)
                     : "ra");
    return cuenta + 8 * (enlace - base);
}
// The load delay slot: the instruction right after LW still sees the old value.
static uint32_t retardo_de_carga(const uint32_t *p, uint32_t viejo) {
    uint32_t r = viejo, copia;
    // noreorder stops the assembler from separating the load and the move. copia must receive
    // viejo; without the delay it would hold the loaded word, and the result would differ from the
    // host's formula whenever the two differ in their low 29 bits.
    __asm__ volatile(".set push\n\t.set noreorder\n\t"
                     "lw %0, 0(%2)\n\t"
                     "move %1, %0\n\t"
                     "nop\n\t"
                     ".set pop"
                     : "+r"(r), "=&r"(copia)
                     : "r"(p)
                     : "memory");
    return r ^ (copia << 3);
}
// Delay slots that write what their transfer read: a branch compares the value before
// its slot's write, a return goes where ra said before its slot overwrote it, and a
// call's slot already sees the ra the call wrote.
static uint32_t rama_ranura(uint32_t x) {
    uint32_t r = 0;
    // The slot runs whether or not the branch is taken. With x = 1 it writes 0, yet the branch saw
    // 1 and skips the ORI, giving 0. With x = 0 the ORI runs and the result is 0xFFFFFFFF ^ 0x100
    // = 0xFFFFFEFF.
    __asm__ volatile(".set push\n\t.set noreorder\n\t"
                     "bne %0, $zero, 1f\n\t"
                     "addiu %0, %0, -1\n\t"
                     "ori %1, %1, 1\n"
                     "1:\n\t"
                     ".set pop"
                     : "+r"(x), "+r"(r));
    return x ^ (r << 8);
}
static uint32_t vuelta_ranura(uint32_t x) {
    uint32_t ra_despues;
    // The leaf replaces ra with x in the slot of its own return. Control must still come back
    // here, after which ra holds x, the value returned.
    __asm__ volatile(".set push\n\t.set noreorder\n\t"
                     "move $a0, %1\n\t"
                     "jal diferencial_hoja_pisa_ra\n\t"
                     "nop\n\t"
                     "move %0, $ra\n\t"
                     ".set pop"
                     : "=r"(ra_despues)
                     : "r"(x)
                     : "a0", "ra");
    return ra_despues;
}
static uint32_t llamada_ranura(void) {
    uint32_t v, base;
    // The call's slot copies ra to a0 and the leaf returns it in v0. It must equal label 3, the
    // address after the slot, so the difference is 0.
    __asm__ volatile(".set push\n\t.set noreorder\n\t"
                     "jal diferencial_hoja_eco\n\t"
                     "move $a0, $ra\n"
                     "3:\n\t"
                     "la %1, 3b\n\t"
                     "move %0, $v0\n\t"
                     ".set pop"
                     : "=r"(v), "=r"(base)
                     :
                     : "a0", "v0", "ra");
    return v - base;
}
#else
static uint32_t desplazar_cero(uint32_t x) { return x ^ (x << 1) ^ (x << 2); }
static uint32_t hi_lo(uint32_t x, uint32_t y) { return x - y; }
static uint32_t enlazar(uint32_t x) { return (con_signo(x) >= 0 ? 1u : 0x100u) + 8u * 8u; }
static uint32_t retardo_de_carga(const uint32_t *p, uint32_t viejo) { return *p ^ (viejo << 3); }
static uint32_t rama_ranura(uint32_t x) { return (x - 1) ^ ((x == 0 ? 1u : 0u) << 8); }
static uint32_t vuelta_ranura(uint32_t x) { return x; }
static uint32_t llamada_ranura(void) { return 0; }
#endif

static uint32_t suma_ensamblador(void) {
    uint32_t h = 37;
    for (int i = 0; i < NVALORES; i++) {
        // Pairs each entry with its mirror from the end of the table. The table's even length
        // keeps an entry from meeting itself, and its values are all different, so a and b always
        // differ.
        uint32_t a = valores[i], b = valores[NVALORES - 1 - i];
        h = mezclar(h, desplazar_cero(a));
        h = mezclar(h, hi_lo(a, b));
        h = mezclar(h, enlazar(a));
        h = mezclar(h, retardo_de_carga(&valores[i], b));
        h = mezclar(h, rama_ranura(a));
        h = mezclar(h, vuelta_ranura(a));
        h = mezclar(h, llamada_ranura());
    }
    return h;
}

// ---------------------------------------------------------------- main

int main(void) {
    bios_printf("diferencial: inicio\n");
    bios_printf("suma aritmetica %08x\n", suma_aritmetica());
    bios_printf("suma desplazamientos %08x\n", suma_desplazamientos());
    bios_printf("suma division %08x\n", suma_division());
    bios_printf("suma division cruda %08x\n", suma_division_cruda());
    verificar_division_cruda();
    bios_printf("suma memoria %08x\n", suma_memoria());
    bios_printf("suma desalineada %08x\n", suma_desalineada());
    verificar_desalineada();
    bios_printf("suma saltos %08x\n", suma_saltos());
    bios_printf("suma punteros %08x\n", suma_punteros());
    // The argument is evaluated before printing, so the fib(10) check line appears above this sum.
    // The same happens with the checks inside suma_orden and suma_hash.
    bios_printf("suma recursion %08x\n", suma_recursion());
    bios_printf("suma orden %08x\n", suma_orden());
    bios_printf("suma hash %08x\n", suma_hash());
    bios_printf("suma ensamblador %08x\n", suma_ensamblador());
    // The exit status counts failed checks only. A checksum that differs between the builds shows
    // up by comparing their output, not in this value.
    return prueba_fin();
}
