/* CD-XA streaming as a game starts it: Init, Setmode with XA-ADPCM at double speed,
 * Setloc to the first sector, ReadS; then 20 frames of audio sectors go to the sound
 * processor, and Pause. Interrupts off, I_STAT polled. */
#include "comun/bios.h"
#include "comun/prueba.h"

#define REG32(a) (*(volatile unsigned *)(a))
#define REG8(a) (*(volatile unsigned char *)(a))
#define I_STAT REG32(0x1F801070)
#define I_MASK REG32(0x1F801074)
#define CD(n) REG8(0x1F801800 + (n))

/* Waits for the drive's interrupt, drops the response and acknowledges it. */
static int esperar(void) {
    while (!(I_STAT & 4)) {
    }
    CD(0) = 1;
    int irq = CD(3) & 7;
    CD(0) = 0;
    while (CD(0) & 0x20) (void)CD(1);
    I_STAT = ~4u;
    CD(0) = 1;
    CD(3) = 0x1F;
    CD(0) = 0;
    return irq;
}

static void comando(unsigned char c, const unsigned char *p, int n) {
    CD(0) = 0;
    for (int i = 0; i < n; i++) CD(2) = p[i];
    CD(1) = c;
}

int main(void) {
    I_MASK = 0;
    I_STAT = ~4u;
    comando(0x0A, 0, 0);
    prueba_verificar(esperar() == 3 && esperar() == 2, "Init");
    unsigned char modo = 0xC0; /* double speed, XA-ADPCM */
    comando(0x0E, &modo, 1);
    prueba_verificar(esperar() == 3, "Setmode");
    unsigned char loc[3] = {0x00, 0x02, 0x00};
    comando(0x02, loc, 3);
    prueba_verificar(esperar() == 3, "Setloc");
    comando(0x1B, 0, 0);
    prueba_verificar(esperar() == 3, "ReadS");
    for (int i = 0; i < 20; i++) {
        I_STAT = ~1u;
        while (!(I_STAT & 1)) {
        }
    }
    comando(0x09, 0, 0);
    return prueba_fin();
}
