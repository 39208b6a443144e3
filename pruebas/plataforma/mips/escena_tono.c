// Guest program for the recording test: a square wave looping on voice 0 and a
// moving square drawn over a blue field every frame, until the host's frame limit.
#include <stdint.h>

#define R16(a) (*(volatile uint16_t *)(a))
#define R32(a) (*(volatile uint32_t *)(a))
#define GP0 R32(0x1F801810)
#define GP1 R32(0x1F801814)
#define I_STAT R32(0x1F801070)
#define I_MASK R32(0x1F801074)
#define SPU(off) R16(0x1F801C00 + (off))
#define DIR_SONIDO 0x1010

static void esperar_vblank(void) {
    I_STAT = ~1u;
    while (!(I_STAT & 1)) {
    }
}

// One ADPCM block that loops on itself: 14 samples high, 14 low (1575 Hz at pitch 0x1000).
static void subir_onda(void) {
    uint8_t b[16] = {0x00, 0x07};
    for (int i = 2; i < 9; i++) b[i] = 0x33;
    for (int i = 9; i < 16; i++) b[i] = 0xDD;
    SPU(0x1AA) = 0xC000;
    SPU(0x1AC) = 0x0004;
    SPU(0x1A6) = DIR_SONIDO / 8;
    for (int i = 0; i < 16; i += 2) SPU(0x1A8) = (uint16_t)(b[i] | b[i + 1] << 8);
    SPU(0x1AA) = 0xC010;  // manual write of the FIFO
    while (SPU(0x1AE) & 0x400) {
    }
    SPU(0x1AA) = 0xC000;
}

static void rectangulo(uint32_t color, int x, int y, int w, int h) {
    GP0 = 0x02000000 | color;
    GP0 = (uint32_t)y << 16 | (uint32_t)x;
    GP0 = (uint32_t)h << 16 | (uint32_t)w;
}

int main(void) {
    I_MASK = 0;
    GP1 = 0x00000000;
    GP1 = 0x03000000;
    GP1 = 0x08000001;  // 320x240
    GP1 = 0x05000000;
    GP1 = 0x06C60260;
    GP1 = 0x07040010;
    GP0 = 0xE100020A;
    GP0 = 0xE3000000;
    GP0 = 0xE4000000 | 239u << 10 | 319u;
    GP0 = 0xE5000000;

    SPU(0x1AA) = 0;
    SPU(0x180) = 0x3FFF;
    SPU(0x182) = 0x3FFF;
    subir_onda();
    SPU(0x00) = 0x2000;
    SPU(0x02) = 0x2000;
    SPU(0x04) = 0x1000;
    SPU(0x06) = DIR_SONIDO / 8;
    SPU(0x08) = 0x000F;
    SPU(0x0A) = 0x1FC0;
    SPU(0x1AA) = 0xC000;
    SPU(0x188) = 1;

    for (unsigned cuadro = 0;; cuadro++) {
        esperar_vblank();
        rectangulo(0x802000, 0, 0, 320, 240);
        rectangulo(0x00FFFF, (int)(cuadro * 4 % 256) & ~15, 80, 64, 64);
    }
}
