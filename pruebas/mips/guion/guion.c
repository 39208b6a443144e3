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
#include "comun/mando_sio.h"

#define GP0 REG32(0x1F801810)
#define GP1 REG32(0x1F801814)
#define MARCA REG32(0x800F0000)
#define CUADRO REG32(0x800F0004)

int main(void) {
    mando_sio_preparar();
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
