/* Guardian-star guest: the game's duel globals say a duel (mode 3) in phase 8 of the
 * player's turn (turn 0); every frame (VBlank polled, interrupts off) it reads port 1
 * through the serial port and prints "mando XXXX cuadro N" whenever the buttons
 * change; after 60 frames it exits with 0. */
#include "comun/bios.h"
#include "comun/bios_biblioteca.h"
#include "comun/mando_sio.h"

#define MODO REG8(0x8009B26C)
#define FASE REG16(0x8009B23A)
#define TURNO REG8(0x8009B1D5)

int main(void) {
    mando_sio_preparar();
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
