// GTE batch: random register states loaded through LWC2, MTC2 and CTC2, one COP2
// command each, every register read back through SWC2, MFC2 and CFC2 and folded
// into one checksum per command family. The host test builds the same states
// with the same generator and computes the checksums with its own model, so the
// generator and the hash here must stay in step with pruebas/nucleo/gte.cpp.
#include <stdint.h>

#include "comun/bios.h"
#include "comun/prueba.h"

#define MTC2(n, v) __asm__ volatile("mtc2 %0, $" #n : : "r"(v))
#define CTC2(n, v) __asm__ volatile("ctc2 %0, $" #n : : "r"(v))
#define MFC2(n, v) __asm__ volatile("mfc2 %0, $" #n "\n\tnop" : "=r"(v))
#define CFC2(n, v) __asm__ volatile("cfc2 %0, $" #n "\n\tnop" : "=r"(v))
#define LWC2(n, p) __asm__ volatile("lwc2 $" #n ", %0" : : "m"(*(p)))
#define SWC2(n, p) __asm__ volatile("swc2 $" #n ", %0" : "=m"(*(p)) : : "memory")

extern char gte_ordenes[];
#define ORDENES_SIMPLES 84
#define ORDENES (ORDENES_SIMPLES + 256)

static const char *const FAMILIAS[21] = {
    "RTPS", "NCLIP", "OP", "DPCS", "INTPL", "NCDS", "CDP", "NCDT", "NCCS", "CC", "NCS",
    "NCT", "SQR", "DCPL", "DPCT", "AVSZ3", "AVSZ4", "RTPT", "GPF", "GPL", "NCCT",
};

static void ejecutar(int i) {
    void (*f)(void) = (void (*)(void))(gte_ordenes + 16 * i);
    f();
}

static uint32_t semilla = 0x2545F491u;

static uint32_t azar(void) {
    uint32_t x = semilla;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return semilla = x;
}

// A value in [-2^(bits-1), 2^(bits-1)) as a 32-bit word.
static uint32_t chico(int bits) { return (azar() & ((1u << bits) - 1)) - (1u << (bits - 1)); }

static uint32_t par(int bits) {
    uint32_t bajo = chico(bits);
    uint32_t alto = chico(bits);
    return (bajo & 0xFFFF) | alto << 16;
}

// Scale 0: realistic values; 1: wider; 2: raw words.
static void estado(int escala, uint32_t *d, uint32_t *c) {
    for (int i = 0; i < 32; i++) {
        d[i] = azar();
        c[i] = azar();
    }
    if (escala == 2) return;
    int b = escala == 0 ? 12 : 15;
    for (int i = 0; i < 3; i++) {
        d[2 * i] = par(b);
        d[2 * i + 1] = chico(b) + (escala == 0 ? 0x1000 : 0);
    }
    d[8] = azar() % 0x1001;
    for (int i = 9; i <= 11; i++) d[i] = chico(b);
    for (int i = 12; i <= 14; i++) d[i] = par(11);
    for (int i = 16; i <= 19; i++) d[i] = azar() & 0xFFFF;
    for (int i = 24; i <= 27; i++) d[i] = chico(escala == 0 ? 16 : 31);
    for (int k = 0; k < 3; k++)
        for (int j = 0; j < 5; j++) c[8 * k + j] = par(b + 1);
    for (int k = 0; k < 3; k++)
        for (int j = 0; j < 3; j++) c[5 + 8 * k + j] = chico(escala == 0 ? 12 : 24);
    c[24] = chico(escala == 0 ? 26 : 31);
    c[25] = chico(escala == 0 ? 26 : 31);
    c[26] = azar() & (escala == 0 ? 0x3FF : 0xFFFF);
    c[27] = chico(16);
    c[28] = chico(escala == 0 ? 24 : 31);
    c[29] = chico(13);
    c[30] = chico(13);
}

// Data 0-11 by LWC2, 16-27 and 30 by MTC2, SXY0-SXY2 last so their screen
// entries pair with the new SZ1-SZ3; 15, 28, 29 and 31 are left alone.
static void cargar(const uint32_t *d, const uint32_t *c) {
    LWC2(0, d + 0); LWC2(1, d + 1); LWC2(2, d + 2); LWC2(3, d + 3);
    LWC2(4, d + 4); LWC2(5, d + 5); LWC2(6, d + 6); LWC2(7, d + 7);
    LWC2(8, d + 8); LWC2(9, d + 9); LWC2(10, d + 10); LWC2(11, d + 11);
    MTC2(16, d[16]); MTC2(17, d[17]); MTC2(18, d[18]); MTC2(19, d[19]);
    MTC2(20, d[20]); MTC2(21, d[21]); MTC2(22, d[22]); MTC2(23, d[23]);
    MTC2(24, d[24]); MTC2(25, d[25]); MTC2(26, d[26]); MTC2(27, d[27]);
    MTC2(30, d[30]);
    LWC2(12, d + 12); LWC2(13, d + 13); LWC2(14, d + 14);
    CTC2(0, c[0]); CTC2(1, c[1]); CTC2(2, c[2]); CTC2(3, c[3]);
    CTC2(4, c[4]); CTC2(5, c[5]); CTC2(6, c[6]); CTC2(7, c[7]);
    CTC2(8, c[8]); CTC2(9, c[9]); CTC2(10, c[10]); CTC2(11, c[11]);
    CTC2(12, c[12]); CTC2(13, c[13]); CTC2(14, c[14]); CTC2(15, c[15]);
    CTC2(16, c[16]); CTC2(17, c[17]); CTC2(18, c[18]); CTC2(19, c[19]);
    CTC2(20, c[20]); CTC2(21, c[21]); CTC2(22, c[22]); CTC2(23, c[23]);
    CTC2(24, c[24]); CTC2(25, c[25]); CTC2(26, c[26]); CTC2(27, c[27]);
    CTC2(28, c[28]); CTC2(29, c[29]); CTC2(30, c[30]); CTC2(31, c[31]);
}

static uint32_t mezclar(uint32_t h, uint32_t x) {
    h ^= x;
    h *= 0x01000193u;
    return h ^ (h >> 15);
}

// Every data register by SWC2, then MAC1 and SXYP again by MFC2, then every
// control register by CFC2.
static uint32_t leer(uint32_t h) {
    uint32_t d[32], v;
    SWC2(0, d + 0); SWC2(1, d + 1); SWC2(2, d + 2); SWC2(3, d + 3);
    SWC2(4, d + 4); SWC2(5, d + 5); SWC2(6, d + 6); SWC2(7, d + 7);
    SWC2(8, d + 8); SWC2(9, d + 9); SWC2(10, d + 10); SWC2(11, d + 11);
    SWC2(12, d + 12); SWC2(13, d + 13); SWC2(14, d + 14); SWC2(15, d + 15);
    SWC2(16, d + 16); SWC2(17, d + 17); SWC2(18, d + 18); SWC2(19, d + 19);
    SWC2(20, d + 20); SWC2(21, d + 21); SWC2(22, d + 22); SWC2(23, d + 23);
    SWC2(24, d + 24); SWC2(25, d + 25); SWC2(26, d + 26); SWC2(27, d + 27);
    SWC2(28, d + 28); SWC2(29, d + 29); SWC2(30, d + 30); SWC2(31, d + 31);
    for (int i = 0; i < 32; i++) h = mezclar(h, d[i]);
    MFC2(25, v); h = mezclar(h, v);
    MFC2(15, v); h = mezclar(h, v);
#define C(n) CFC2(n, v); h = mezclar(h, v)
    C(0); C(1); C(2); C(3); C(4); C(5); C(6); C(7);
    C(8); C(9); C(10); C(11); C(12); C(13); C(14); C(15);
    C(16); C(17); C(18); C(19); C(20); C(21); C(22); C(23);
    C(24); C(25); C(26); C(27); C(28); C(29); C(30); C(31);
#undef C
    return h;
}

// Known answers, independent of the host's model.
static void comprobaciones(void) {
    uint32_t v;
    CTC2(31, 0x00400000u);
    CFC2(31, v);
    prueba_verificar(v == 0x00400000u, "FLAG 0x00400000 sin bit 31");
    CTC2(31, 0x00002000u);
    CFC2(31, v);
    prueba_verificar(v == 0x80002000u, "FLAG 0x00002000 con bit 31");
    CTC2(26, 0x8000u);
    CFC2(26, v);
    prueba_verificar(v == 0xFFFF8000u, "H se lee con signo");
    MTC2(30, 1u);
    MFC2(31, v);
    prueba_verificar(v == 31u, "LZCR de 1");
    MTC2(30, 0xFFFFFFFFu);
    MFC2(31, v);
    prueba_verificar(v == 32u, "LZCR de -1");
    MTC2(1, 0xFFFFu);
    MFC2(1, v);
    prueba_verificar(v == 0xFFFFFFFFu, "VZ0 con signo");
    MTC2(17, 0xFFFFu);
    MFC2(17, v);
    prueba_verificar(v == 0xFFFFu, "SZ1 sin signo");
    MTC2(15, 0x00050004u);
    MFC2(15, v);
    prueba_verificar(v == 0x00050004u, "SXYP lee SXY2");
    MTC2(17, 0x1000u);
    MTC2(18, 0x1000u);
    MTC2(19, 0x1000u);
    CTC2(29, 0x555u);
    ejecutar(15 * 4);  // AVSZ3, sf 0
    MFC2(7, v);
    prueba_verificar(v == 0x0FFFu, "AVSZ3 OTZ 0x0FFF");
    CFC2(31, v);
    prueba_verificar(v == 0, "AVSZ3 sin bandera");
}

int main(void) {
    uint32_t sr;
    __asm__ volatile("mfc0 %0, $12\n\tnop" : "=r"(sr));
    __asm__ volatile("mtc0 %0, $12\n\tnop" : : "r"(sr | 0x40000000u));  // COP2 usable

    comprobaciones();

    uint32_t d[32], c[32];
    for (int f = 0; f < 21; f++) {
        uint32_t h = 0x811C9DC5u;
        for (int n = 0; n < 40; n++) {
            estado(n % 3, d, c);
            cargar(d, c);
            ejecutar(4 * f + (n & 3));
            h = leer(h);
        }
        bios_printf("gte %s %08x\n", FAMILIAS[f], h);
    }
    uint32_t h = 0x811C9DC5u;
    for (int i = ORDENES_SIMPLES; i < ORDENES; i++) {
        estado(i % 3, d, c);
        cargar(d, c);
        ejecutar(i);
        h = leer(h);
    }
    bios_printf("gte MVMVA %08x\n", h);

    // Chained on one state, as a game issues them.
    h = 0x811C9DC5u;
    estado(0, d, c);
    cargar(d, c);
    for (int n = 0; n < 300; n++) {
        ejecutar((int)(azar() % ORDENES));
        h = leer(h);
    }
    bios_printf("gte cadena %08x\n", h);
    return prueba_fin();
}
