/* A 1 kHz sine at pitch 0x1000 through the SPU registers: encoded to ADPCM here,
 * uploaded by DMA channel 4, read back by DMA, keyed on with the fastest attack,
 * keyed off after 60 frames; the run ends 30 frames later. */
#include "comun/bios.h"
#include "comun/prueba.h"

void *memcpy(void *d, const void *s, unsigned n);
int memcmp(const void *a, const void *b, unsigned n);

#define R16(a) (*(volatile unsigned short *)(a))
#define R32(a) (*(volatile unsigned *)(a))
#define SPU(off) R16(0x1F801C00 + (off))
#define I_STAT R32(0x1F801070)
#define DPCR R32(0x1F8010F0)
#define MADR4 R32(0x1F8010C0)
#define BCR4 R32(0x1F8010C4)
#define CHCR4 R32(0x1F8010C8)

/* 280 periods of 1000 Hz at 44100 Hz: 12348 samples, 441 blocks of 28. */
#define MUESTRAS 12348
#define BLOQUES (MUESTRAS / 28)
#define BYTES_SUBIDA 7168 /* 448 blocks: 112 DMA blocks of 16 words */
#define DIR_SONIDO 0x1010

static short seno[MUESTRAS];
static unsigned char adpcm[BYTES_SUBIDA] __attribute__((aligned(4)));
static unsigned char leido[64] __attribute__((aligned(4)));

static const int FILTRO[5][2] = {{0, 0}, {60, 0}, {115, -52}, {98, -55}, {122, -60}};

static void generar_seno(void) {
    /* y[n] = 2 cos(w) y[n-1] - y[n-2], cos(w) in Q30. */
    const long long c = 1062862106;
    long long a = 0, b = 2272; /* 16000 sin(w) */
    for (int i = 0; i < MUESTRAS; i++) {
        seno[i] = (short)a;
        long long n = ((2 * c * b) >> 30) - a;
        a = b;
        b = n;
    }
}

static int saturar(int v) { return v < -32768 ? -32768 : v > 32767 ? 32767 : v; }

/* One block with filter f: the shift from the residual's peak, then the nibbles
 * against the decoder's own history. Answers the squared error (saturated). */
static unsigned codificar(const short *x, int f, int h0, int h1, unsigned char *salida, int *n0, int *n1) {
    int pico = 0, p0 = h0, p1 = h1;
    for (int i = 0; i < 28; i++) {
        int r = x[i] - ((FILTRO[f][0] * p0 + FILTRO[f][1] * p1 + 32) >> 6);
        if (r < 0) r = -r;
        if (r > pico) pico = r;
        p1 = p0;
        p0 = x[i];
    }
    int escala = 0; /* 12 - shift */
    while (escala < 12 && (7 << escala) < pico) escala++;
    int shift = 12 - escala;
    salida[0] = (unsigned char)(f << 4 | shift);
    salida[1] = 0;
    unsigned error = 0;
    for (int i = 0; i < 28; i++) {
        int pred = (FILTRO[f][0] * h0 + FILTRO[f][1] * h1 + 32) >> 6;
        int r = x[i] - pred;
        int q = (r + (r >= 0 ? (1 << escala) / 2 : -(1 << escala) / 2)) / (1 << escala);
        if (q > 7) q = 7;
        if (q < -8) q = -8;
        int d = saturar(((short)(q << 12) >> shift) + pred);
        int e = d - x[i];
        unsigned e2 = (unsigned)(e * e);
        error = error + e2 < error ? 0xFFFFFFFFu : error + e2;
        h1 = h0;
        h0 = d;
        if (i & 1)
            salida[2 + i / 2] |= (unsigned char)((q & 15) << 4);
        else
            salida[2 + i / 2] = (unsigned char)(q & 15);
    }
    *n0 = h0;
    *n1 = h1;
    return error;
}

static void codificar_seno(void) {
    int h0 = 0, h1 = 0;
    for (int b = 0; b < BLOQUES; b++) {
        unsigned char mejor[16], prueba[16];
        unsigned menor = 0xFFFFFFFFu;
        int m0 = 0, m1 = 0;
        /* The loop comes back to block 0 with another history: it takes filter 0. */
        for (int f = 0; f < (b ? 5 : 1); f++) {
            int n0, n1;
            unsigned e = codificar(seno + 28 * b, f, h0, h1, prueba, &n0, &n1);
            if (e < menor || f == 0) {
                menor = e;
                memcpy(mejor, prueba, 16);
                m0 = n0;
                m1 = n1;
            }
        }
        h0 = m0;
        h1 = m1;
        if (b == 0) mejor[1] = 0x04;           /* loop start */
        if (b == BLOQUES - 1) mejor[1] = 0x03; /* end, repeat */
        memcpy(adpcm + 16 * b, mejor, 16);
    }
}

/* Not inlined: each call is a point where the engine may save a state. */
static __attribute__((noinline)) void esperar_vblank(void) {
    I_STAT = ~1u;
    while (!(I_STAT & 1)) {
    }
}

static void esperar_vblanks(int n) {
    for (int i = 0; i < n; i++) esperar_vblank();
}

static void dma4(void *ram, unsigned bloques, unsigned hacia_spu) {
    DPCR |= 0x8u << 16;
    MADR4 = (unsigned)ram & 0x1FFFFC;
    BCR4 = bloques << 16 | 16;
    CHCR4 = 0x01000200 | hacia_spu;
    while (CHCR4 & 0x01000000) {
    }
}

static void subir(void) {
    SPU(0x1AA) = 0xC000;
    SPU(0x1AC) = 0x0004; /* transfer type 2: halfwords as they are */
    SPU(0x1A6) = DIR_SONIDO / 8;
    SPU(0x1AA) = 0xC020; /* DMA write */
    while ((SPU(0x1AE) & 0x3F) != 0x20) {
    }
    dma4(adpcm, BYTES_SUBIDA / 64, 1);
    SPU(0x1AA) = 0xC000;
    SPU(0x1A6) = DIR_SONIDO / 8;
    SPU(0x1AA) = 0xC030; /* DMA read */
    dma4(leido, 1, 0);
    SPU(0x1AA) = 0xC000;
    prueba_verificar(memcmp(leido, adpcm, 64) == 0, "DMA 4 de ida y vuelta");
    prueba_verificar((SPU(0x1AE) & 0x3FF) == 0, "estado tras la transferencia");
}

#ifdef REVERB
static void reverb(void) {
    static const unsigned short config[32] = {
        0x00E3, 0x00A9, 0x6F60, 0x4FA8, 0xBCE0, 0x4510, 0xBEF0, 0xB4C0, 0x5280, 0x5400, 0x0C00, 0x0BA0,
        0x0A40, 0x09E0, 0x0920, 0x08C0, 0x0D40, 0x0CD0, 0x0800, 0x0790, 0x0720, 0x06B0, 0x0650, 0x05F0,
        0x0590, 0x0520, 0x04C0, 0x0460, 0x02A0, 0x0150, 0x7FFF, 0x7FFF,
    };
    SPU(0x1A2) = 0xE000; /* work area: the top 64 KB */
    for (int i = 0; i < 32; i++) SPU(0x1C0 + 2 * i) = config[i];
    SPU(0x184) = 0x3000;
    SPU(0x186) = 0x3000;
    SPU(0x198) = 1;
    SPU(0x19A) = 0;
}
#endif

int main(void) {
    generar_seno();
    codificar_seno();
    SPU(0x1AA) = 0;
    SPU(0x180) = 0x3FFF;
    SPU(0x182) = 0x3FFF;
    subir();
    SPU(0x00) = 0x3FFF;
    SPU(0x02) = 0x3FFF;
    SPU(0x04) = 0x1000;
    SPU(0x06) = DIR_SONIDO / 8;
    SPU(0x08) = 0x000F; /* attack shift 0 step 0, sustain level 15 */
    SPU(0x0A) = 0x1FC0; /* sustain held, release shift 0 linear */
#ifdef REVERB
    reverb();
    SPU(0x1AA) = 0xC080;
#endif
    SPU(0x188) = 1;
    esperar_vblanks(60);
    prueba_verificar(SPU(0x19C) & 1, "la voz pasó por el fin del bucle");
    prueba_verificar(SPU(0x0C) == 0x7FFF, "envolvente en sostén");
    SPU(0x18C) = 1;
    esperar_vblanks(40);
    prueba_verificar(SPU(0x0C) == 0, "liberada");
    return prueba_fin();
}
