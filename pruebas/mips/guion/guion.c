/* Scripted-run guest. Frames are counted by VBlank (polled, interrupts off):
 *   frame 30: the word at 0x800F0000 becomes 0x0000CAFE (0 before);
 *   frames 1..59: 320x240 display at (768,400), 15-bit; from frame 60: 24-bit;
 *   every frame: the word at 0x800F0004 is the frame number;
 *   whenever port 1's buttons change: "mando XXXX cuadro N";
 *   one BIOS call a frame, so the interpreter is entered anew (a trace set by the
 *   host takes effect).
 * VRAM holds a pattern that is not symmetric in x or y, so wraps show. */
#include "comun/bios.h"
#include "comun/bios_biblioteca.h"

#define REG8(a) (*(volatile unsigned char *)(a))
#define REG16(a) (*(volatile unsigned short *)(a))
#define REG32(a) (*(volatile unsigned *)(a))
#define SIO_DATOS REG8(0x1F801040)
#define SIO_ESTADO REG16(0x1F801044)
#define SIO_MODO REG16(0x1F801048)
#define SIO_CONTROL REG16(0x1F80104A)
#define SIO_BAUDIOS REG16(0x1F80104E)
#define I_STAT REG32(0x1F801070)
#define GP0 REG32(0x1F801810)
#define GP1 REG32(0x1F801814)
#define MARCA REG32(0x800F0000)
#define CUADRO REG32(0x800F0004)

static unsigned char cambiar(unsigned char b) {
    SIO_DATOS = b;
    while (!(SIO_ESTADO & 2)) {
    }
    return SIO_DATOS;
}

static unsigned leer_mando(void) {
    SIO_CONTROL = 0x0003;
    cambiar(0x01);
    cambiar(0x42);
    cambiar(0);
    unsigned bajo = cambiar(0), alto = cambiar(0);
    SIO_CONTROL = 0;
    return ~(bajo | alto << 8) & 0xFFFF;
}

static void esperar_vblank(void) {
    I_STAT = ~1u;
    while (!(I_STAT & 1)) {
    }
}

int main(void) {
    SIO_CONTROL = 0x40;
    SIO_MODO = 0x000D;
    SIO_BAUDIOS = 0x88;
    MARCA = 0;
    GP1 = 0x00000000;             /* reset */
    GP0 = 0xA0000000;             /* CPU to VRAM: the whole of it */
    GP0 = 0x00000000;
    GP0 = (512u << 16) | 1024u;
    for (unsigned y = 0; y < 512; y++)
        for (unsigned x = 0; x < 1024; x += 2) {
            unsigned a = (x * 37 + y * 11 + (y >> 3) * 5) & 0x7FFF;
            unsigned b = ((x + 1) * 37 + y * 11 + (y >> 3) * 5 + 0x1234) & 0xFFFF;
            GP0 = a | b << 16;
        }
    GP1 = 0x05000000 | (400u << 10) | 768u; /* display start */
    GP1 = 0x06000000 | (0xC60u << 12) | 0x260u;
    GP1 = 0x07000000 | (0x100u << 10) | 0x010u;
    GP1 = 0x08000001;             /* 320x240, 15-bit */
    GP1 = 0x03000000;             /* display on */
    unsigned anterior = 0xFFFFFFFFu;
    for (unsigned f = 1;; f++) {
        esperar_vblank();
        CUADRO = (unsigned)bios_abs((int)f);
        if (f == 30) MARCA = 0xCAFE;
        if (f == 60) GP1 = 0x08000011; /* 24-bit */
        unsigned b = leer_mando();
        if (b != anterior) {
            bios_printf("mando %04X cuadro %u\n", b, f);
            anterior = b;
        }
    }
    return 0;
}
