/* Pads and a memory card by the raw serial-port protocol, polling, interrupts off.
 * The host holds START+CROSS on port 1 and CIRCLE on port 2, and finds frame 100
 * of the card in its file after the background save. */
#include "comun/bios.h"
#include "comun/prueba.h"

#define REG8(a) (*(volatile unsigned char *)(a))
#define REG16(a) (*(volatile unsigned short *)(a))
#define SIO_DATOS REG8(0x1F801040)
#define SIO_ESTADO REG16(0x1F801044)
#define SIO_MODO REG16(0x1F801048)
#define SIO_CONTROL REG16(0x1F80104A)
#define SIO_BAUDIOS REG16(0x1F80104E)
#define I_STAT (*(volatile unsigned *)0x1F801070)

static unsigned char cambiar(unsigned char b) {
    SIO_DATOS = b;
    while (!(SIO_ESTADO & 2)) {
    }
    return SIO_DATOS;
}

/* Select on, transmit on, the port in bit 13. */
static void seleccionar(int puerto) { SIO_CONTROL = (unsigned short)(0x0003 | (puerto << 13)); }
static void soltar(void) { SIO_CONTROL = 0; }

static int leer_mando(int puerto, unsigned *botones) {
    seleccionar(puerto);
    int bien = cambiar(0x01) == 0xFF && cambiar(0x42) == 0x41 && cambiar(0) == 0x5A;
    unsigned bajo = cambiar(0), alto = cambiar(0);
    soltar();
    *botones = ~(bajo | alto << 8) & 0xFFFF;
    return bien;
}

static unsigned char marco[128], leido[128];

static int escribir_marco(unsigned n, unsigned char *flag) {
    seleccionar(0);
    cambiar(0x81);
    *flag = cambiar(0x57);
    int bien = cambiar(0) == 0x5A && cambiar(0) == 0x5D;
    unsigned char suma = (unsigned char)((n >> 8) ^ n);
    cambiar((unsigned char)(n >> 8));
    cambiar((unsigned char)n);
    for (int i = 0; i < 128; i++) {
        cambiar(marco[i]);
        suma ^= marco[i];
    }
    cambiar(suma);
    bien = bien && cambiar(0) == 0x5C && cambiar(0) == 0x5D;
    bien = bien && cambiar(0) == 0x47;
    soltar();
    return bien;
}

static int leer_marco(unsigned n, unsigned char *flag) {
    seleccionar(0);
    cambiar(0x81);
    *flag = cambiar(0x52);
    int bien = cambiar(0) == 0x5A && cambiar(0) == 0x5D;
    cambiar((unsigned char)(n >> 8));
    cambiar((unsigned char)n);
    bien = bien && cambiar(0) == 0x5C && cambiar(0) == 0x5D;
    bien = bien && cambiar(0) == (unsigned char)(n >> 8) && cambiar(0) == (unsigned char)n;
    unsigned char suma = (unsigned char)((n >> 8) ^ n);
    for (int i = 0; i < 128; i++) {
        leido[i] = cambiar(0);
        suma ^= leido[i];
    }
    bien = bien && cambiar(0) == suma && cambiar(0) == 0x47;
    soltar();
    return bien;
}

int main(void) {
    SIO_CONTROL = 0x40; /* reset */
    SIO_MODO = 0x000D;
    SIO_BAUDIOS = 0x88;

    /* The pads hold this frame's buttons; wait one VBlank so the host's first pad
     * step has run. */
    I_STAT = ~1u;
    while (!(I_STAT & 1)) {
    }
    unsigned b0 = 0, b1 = 0;
    prueba_verificar(leer_mando(0, &b0), "mando 1 responde 41 5A");
    prueba_verificar(b0 == 0x4008, "mando 1: START y CRUZ");
    prueba_verificar(leer_mando(1, &b1), "mando 2 responde 41 5A");
    prueba_verificar(b1 == 0x2000, "mando 2: CÍRCULO");

    for (int i = 0; i < 128; i++) marco[i] = (unsigned char)(i * 3 + 1);
    unsigned char flag = 0;
    prueba_verificar(escribir_marco(100, &flag), "escritura del marco 100 con 0x47");
    prueba_verificar(flag == 0x08, "FLAG 0x08 tras montar");
    prueba_verificar(leer_marco(100, &flag), "lectura del marco 100 con su suma");
    prueba_verificar(flag == 0x00, "FLAG 0x00 tras una escritura buena");
    int iguales = 1;
    for (int i = 0; i < 128; i++) iguales = iguales && leido[i] == marco[i];
    prueba_verificar(iguales, "el marco leído es el escrito");

    /* About two seconds of frames: the card is saved after its quiet second. */
    for (int f = 0; f < 120; f++) {
        I_STAT = ~1u;
        while (!(I_STAT & 1)) {
        }
    }
    return prueba_fin();
}
