// A friendly first program: a greeting and a little counting on the log, then five
// seconds of a small scene drawn through the GPU (a shaded background, flat and shaded
// triangles turning, a texture uploaded by DMA on a moving quad, the engine's name in
// a pixel font of the GPU's own rectangles) with a short tone through the SPU; then
// exit(0).
#include "comun/bios.h"

#define R16(a) (*(volatile unsigned short *)(a))
#define R32(a) (*(volatile unsigned *)(a))
#define GP0 R32(0x1F801810)
#define GP1 R32(0x1F801814)
#define GPUSTAT R32(0x1F801814)
#define I_STAT R32(0x1F801070)
#define I_MASK R32(0x1F801074)
#define DPCR R32(0x1F8010F0)
#define MADR2 R32(0x1F8010A0)
#define BCR2 R32(0x1F8010A4)
#define CHCR2 R32(0x1F8010A8)
#define MADR4 R32(0x1F8010C0)
#define BCR4 R32(0x1F8010C4)
#define CHCR4 R32(0x1F8010C8)
#define SPU(off) R16(0x1F801C00 + (off))

#ifndef CUADROS
#define CUADROS 300  // five seconds at 60 frames a second; the saludo build has none
#endif
#define CUADROS_TONO 45  // the tone's length
#define DIR_TONO 0x1010  // in sound RAM

static int es_primo(unsigned n) {
    if (n < 2) return 0;
    for (unsigned d = 2; d * d <= n; d++)
        if (n % d == 0) return 0;
    return 1;
}

static void saludar(void) {
    bios_printf("Hola desde un programa MIPS en Tessarn Engine\n");
    unsigned primos = 0, ultimo = 0;
    for (unsigned n = 0; n < 1000; n++) {
        if (es_primo(n)) {
            primos++;
            ultimo = n;
        }
    }
    bios_printf("primos por debajo de 1000: %u (el mayor, %u)\n", primos, ultimo);
    bios_printf("en hexadecimal: %08x, con signo: %d, texto: %s\n", 0xCAFEu, -42, "listo");
    // The same console through the other entry points: A0 putchar, B0 putchar and puts.
    for (const char *p = "letra a letra\n"; *p; p++) bios_std_out_putchar(*p);
    bios_b0_std_out_putchar('B');
    bios_b0_std_out_putchar('0');
    bios_b0_std_out_putchar('\n');
    bios_std_out_puts("adios");
    bios_b0_std_out_puts("hasta pronto");
}

// ---- GPU ----

static unsigned rgb15(unsigned r, unsigned g, unsigned b) { return (r >> 3) | (g >> 3) << 5 | (b >> 3) << 10; }
static unsigned xy(int x, int y) { return (unsigned)(y & 0x7FF) << 16 | (unsigned)(x & 0x7FF); }

static void esperar_comandos(void) {
    while (!(GPUSTAT & (1u << 26))) {
    }
}

// A 32x32 15-bit texture at (640, 0): a checker of two blues with a warm diagonal.
#define TEXTURA_LADO 32
static unsigned textura[TEXTURA_LADO * TEXTURA_LADO / 2] __attribute__((aligned(4)));

static void subir_textura(void) {
    for (int y = 0; y < TEXTURA_LADO; y++)
        for (int x = 0; x < TEXTURA_LADO; x += 2) {
            unsigned par[2];
            for (int k = 0; k < 2; k++) {
                int u = x + k;
                int d = u - y < 0 ? y - u : u - y;
                par[k] = d < 3 ? rgb15(255, 200 - 40 * d, 40) : ((u / 8 + y / 8) & 1) ? rgb15(40, 90, 230) : rgb15(20, 40, 120);
            }
            textura[(y * TEXTURA_LADO + x) / 2] = par[0] | par[1] << 16;
        }
    esperar_comandos();
    GP0 = 0xA0000000;  // CPU to VRAM
    GP0 = xy(640, 0);
    GP0 = TEXTURA_LADO << 16 | TEXTURA_LADO;
    GP1 = 0x04000002;  // DMA towards GP0
    DPCR |= 0x8u << 8;
    MADR2 = (unsigned)textura & 0x1FFFFC;
    BCR2 = (sizeof textura / 64) << 16 | 16;  // blocks of 16 words
    CHCR2 = 0x01000201;                       // from RAM, block mode, start
    while (CHCR2 & 0x01000000) {
    }
    GP1 = 0x04000000;
}

static void preparar_gpu(void) {
    GP1 = 0x00000000;                          // reset
    GP1 = 0x08000001;                          // 320x240, 15-bit
    GP1 = 0x05000000;                          // display from (0, 0)
    GP1 = 0x06000000 | (0xC60u << 12) | 0x260u;
    GP1 = 0x07000000 | (0x100u << 10) | 0x010u;
    GP0 = 0xE1000600 | 10 | 2 << 7;            // page (640, 0) 15-bit, dither, draw to the display
    GP0 = 0xE3000000;                          // drawing area (0, 0)-(319, 239)
    GP0 = 0xE4000000 | 239u << 10 | 319u;
    GP0 = 0xE5000000;
    subir_textura();
    GP1 = 0x03000000;  // display on
}

// Sine in 1/256 over 64 steps of a turn, for the turning shapes.
static const unsigned char CUARTO[17] = {0, 25, 50, 74, 98, 121, 142, 162, 180, 197, 212, 225, 236, 244, 250, 254, 255};
static int seno(int i) {
    int c = i & 15, q = (i >> 4) & 3;
    int v = q & 1 ? CUARTO[16 - c] : CUARTO[c];
    return q & 2 ? -v : v;
}
static int coseno(int i) { return seno(i + 16); }

// A 5x7 pixel font, one byte a row (bit 4 the left column), for the letters shown.
static const struct {
    char letra;
    unsigned char filas[7];
} FUENTE[] = {
    {'T', {31, 4, 4, 4, 4, 4, 4}},   {'E', {31, 16, 16, 30, 16, 16, 31}}, {'S', {15, 16, 16, 14, 1, 1, 30}},
    {'A', {14, 17, 17, 31, 17, 17, 17}}, {'R', {30, 17, 17, 30, 20, 18, 17}}, {'N', {17, 25, 21, 19, 17, 17, 17}},
    {'G', {14, 17, 16, 23, 17, 17, 15}}, {'I', {14, 4, 4, 4, 4, 4, 14}},
};

static void texto(const char *t, int x, int y, int escala, unsigned color) {
    for (; *t; t++, x += 6 * escala) {
        for (unsigned k = 0; k < sizeof FUENTE / sizeof FUENTE[0]; k++) {
            if (FUENTE[k].letra != *t) continue;
            for (int f = 0; f < 7; f++)
                for (int c = 0; c < 5; c++) {
                    if (!(FUENTE[k].filas[f] >> (4 - c) & 1)) continue;
                    GP0 = 0x60000000 | color;  // flat rectangle
                    GP0 = xy(x + c * escala, y + f * escala);
                    GP0 = (unsigned)escala << 16 | (unsigned)escala;
                }
        }
    }
}

static void dibujar(int cuadro) {
    esperar_comandos();
    GP0 = 0x02000000 | 0x201008;  // clear
    GP0 = 0;
    GP0 = 240u << 16 | 320u;
    // Shaded background: dark blue above, violet below.
    esperar_comandos();
    GP0 = 0x38401008;
    GP0 = xy(0, 0);
    GP0 = 0x00501810;
    GP0 = xy(320, 0);
    GP0 = 0x00402060;
    GP0 = xy(0, 240);
    GP0 = 0x00603090;
    GP0 = xy(320, 240);
    // A flat triangle and a shaded one turning about their centres.
    int a = cuadro / 2;
    int cx = 80, cy = 130, r = 45;
    esperar_comandos();
    GP0 = 0x2000C0FF;
    for (int k = 0; k < 3; k++) GP0 = xy(cx + r * coseno(a + 21 * k) / 256, cy + r * seno(a + 21 * k) / 256);
    cx = 240;
    esperar_comandos();
    GP0 = 0x300000FF;
    GP0 = xy(cx + r * coseno(-a) / 256, cy + r * seno(-a) / 256);
    GP0 = 0x0000FF00;
    GP0 = xy(cx + r * coseno(21 - a) / 256, cy + r * seno(21 - a) / 256);
    GP0 = 0x00FF0000;
    GP0 = xy(cx + r * coseno(42 - a) / 256, cy + r * seno(42 - a) / 256);
    // The uploaded texture on a quad sliding left and right.
    int tx = 130 + 40 * seno(cuadro) / 256, ty = 100;
    esperar_comandos();
    GP0 = 0x2C808080;
    GP0 = xy(tx, ty);
    GP0 = 0u << 16 | 0;
    GP0 = xy(tx + 64, ty);
    GP0 = (10u | 2u << 7) << 16 | 31;  // page (640, 0), 15-bit
    GP0 = xy(tx, ty + 64);
    GP0 = 31u << 8;
    GP0 = xy(tx + 64, ty + 64);
    GP0 = 31u << 8 | 31;
    // The name, and a bar that fills over the five seconds.
    texto("TESSARN", 55, 24, 5, 0xFFFFFF);
    texto("ENGINE", 97, 66, 3, 0x40D0FF);
    esperar_comandos();
    GP0 = 0x6000E0FF;
    GP0 = xy(20, 212);
    GP0 = 8u << 16 | (unsigned)(280 * (cuadro + 1) / CUADROS);
}

// ---- SPU: four ADPCM blocks of a 1575 Hz wave, looping ----

static unsigned char tono[64] __attribute__((aligned(4)));

static void preparar_tono(void) {
    static const signed char ONDA[28] = {0, 2, 3, 4, 5, 6, 7, 7, 7, 6, 5, 4, 3, 2,
                                         0, -2, -3, -4, -5, -6, -7, -7, -7, -6, -5, -4, -3, -2};
    for (int b = 0; b < 4; b++) {
        unsigned char *p = tono + 16 * b;
        p[0] = 0x02;  // filter 0, shift 2: nibble << 10
        p[1] = b == 0 ? 0x04 : b == 3 ? 0x03 : 0;  // loop start, then end and repeat
        for (int i = 0; i < 28; i += 2) p[2 + i / 2] = (unsigned char)((ONDA[i] & 15) | (ONDA[i + 1] & 15) << 4);
    }
    SPU(0x1AA) = 0xC000;
    SPU(0x180) = 0x3FFF;
    SPU(0x182) = 0x3FFF;
    SPU(0x1AC) = 0x0004;
    SPU(0x1A6) = DIR_TONO / 8;
    SPU(0x1AA) = 0xC020;  // DMA write
    while ((SPU(0x1AE) & 0x3F) != 0x20) {
    }
    DPCR |= 0x8u << 16;
    MADR4 = (unsigned)tono & 0x1FFFFC;
    BCR4 = 1u << 16 | 16;
    CHCR4 = 0x01000201;
    while (CHCR4 & 0x01000000) {
    }
    SPU(0x1AA) = 0xC000;
    SPU(0x00) = 0x2000;
    SPU(0x02) = 0x2000;
    SPU(0x04) = 0x1000;  // 44100 Hz
    SPU(0x06) = DIR_TONO / 8;
    SPU(0x08) = 0x000F;  // fastest attack, sustain level 15
    SPU(0x0A) = 0x1FC8;  // sustain held, a short release
}

static void esperar_vblank(void) {
    I_STAT = ~1u;
    while (!(I_STAT & 1)) {
    }
}

int main(void) {
    saludar();
    if (!CUADROS) return 0;
    I_MASK = 0;  // the VBlank is polled in I_STAT
    preparar_gpu();
    preparar_tono();
    bios_printf("escena de %u cuadros con un tono de %u cuadros\n", CUADROS, CUADROS_TONO);
    SPU(0x188) = 1;  // key on
    for (int cuadro = 0; cuadro < CUADROS; cuadro++) {
        dibujar(cuadro);
        if (cuadro == CUADROS_TONO) SPU(0x18C) = 1;  // key off
        esperar_vblank();
    }
    bios_printf("fin de la escena\n");
    return 0;
}
