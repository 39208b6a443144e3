/* Port 1's pad read through the serial port, and a polled VBlank, for guests that run
 * with interrupts off. Call mando_sio_preparar once before the first read. */
#pragma once

#define REG8(a) (*(volatile unsigned char *)(a))
#define REG16(a) (*(volatile unsigned short *)(a))
#define REG32(a) (*(volatile unsigned *)(a))
#define SIO_DATOS REG8(0x1F801040)
#define SIO_ESTADO REG16(0x1F801044)
#define SIO_MODO REG16(0x1F801048)
#define SIO_CONTROL REG16(0x1F80104A)
#define SIO_BAUDIOS REG16(0x1F80104E)
#define I_STAT REG32(0x1F801070)

static inline void mando_sio_preparar(void) {
    SIO_CONTROL = 0x40;
    SIO_MODO = 0x000D;
    SIO_BAUDIOS = 0x88;
}

static inline unsigned char cambiar(unsigned char b) {
    SIO_DATOS = b;
    while (!(SIO_ESTADO & 2)) {
    }
    return SIO_DATOS;
}

/* The pressed buttons, 1 bits. */
static inline unsigned leer_mando(void) {
    SIO_CONTROL = 0x0003;
    cambiar(0x01);
    cambiar(0x42);
    cambiar(0);
    unsigned bajo = cambiar(0), alto = cambiar(0);
    SIO_CONTROL = 0;
    return ~(bajo | alto << 8) & 0xFFFF;
}

static inline void esperar_vblank(void) {
    I_STAT = ~1u;
    while (!(I_STAT & 1)) {
    }
}
