/* Guardian-star guest: the game's duel globals say a duel (mode 3) in phase 8 of the
 * player's turn (turn 0); every frame (VBlank polled, interrupts off) it reads port 1
 * through the serial port and prints "mando XXXX cuadro N" whenever the buttons
 * change; after 60 frames it exits with 0. */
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
#define MODO REG8(0x8009B26C)
#define FASE REG16(0x8009B23A)
#define TURNO REG8(0x8009B1D5)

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
    MODO = 3;
    FASE = 8;
    TURNO = 0;
    unsigned anterior = 0xFFFFFFFFu;
    for (unsigned f = 1; f <= 60; f++) {
        esperar_vblank();
        unsigned b = leer_mando();
        if (b != anterior) {
            bios_printf("mando %04X cuadro %u\n", b, f);
            anterior = b;
        }
    }
    bios_exit(0);
}
