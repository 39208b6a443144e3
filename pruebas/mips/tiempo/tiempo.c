/* Root counters, VBlank and DMA through their registers, interrupts off. */
#include "comun/bios.h"
#include "comun/prueba.h"

#define REG(a) (*(volatile unsigned *)(a))
#define I_STAT REG(0x1F801070)
#define I_MASK REG(0x1F801074)
#define CNT_VALOR(n) REG(0x1F801100 + 0x10 * (n))
#define CNT_MODO(n) REG(0x1F801104 + 0x10 * (n))
#define CNT_OBJETIVO(n) REG(0x1F801108 + 0x10 * (n))
#define DPCR REG(0x1F8010F0)
#define DICR REG(0x1F8010F4)

static void esperar_vblank(void) {
    I_STAT = ~1u;
    while (!(I_STAT & 1)) {
    }
}

static void contadores(void) {
    /* Counter 2 at the system clock / 8 against counter 0 at the system clock. */
    CNT_MODO(0) = 0;
    CNT_MODO(2) = 0x200;
    for (volatile int i = 0; i < 500; i++) {
    }
    unsigned c0 = CNT_VALOR(0), c2 = CNT_VALOR(2);
    prueba_verificar(c2 > 0 && c0 / c2 >= 7 && c0 / c2 <= 9, "contador 2 a un octavo del reloj");

    /* Counter 1 counts scan lines: about 263 between two VBlanks. */
    CNT_MODO(1) = 0x100;
    esperar_vblank();
    unsigned a = CNT_VALOR(1);
    esperar_vblank();
    unsigned lineas = (CNT_VALOR(1) - a) & 0xFFFF;
    prueba_verificar(lineas >= 262 && lineas <= 264, "263 líneas por cuadro");

    /* Reset at target: the value stays below the target and bit 11 reports the wrap. */
    CNT_OBJETIVO(0) = 300;
    CNT_MODO(0) = 0x08;
    for (volatile int i = 0; i < 400; i++) {
    }
    unsigned v = CNT_VALOR(0);
    unsigned m = CNT_MODO(0);
    prueba_verificar(v < 300, "vuelve a 0 en el objetivo");
    prueba_verificar((m & 0x800) && (m & 0x400), "bandera de objetivo alcanzado");

    /* Interrupt at target, once: I_STAT bit 4 with I_MASK off. */
    I_MASK = 0;
    I_STAT = ~0x10u;
    CNT_OBJETIVO(0) = 2000;
    CNT_MODO(0) = 0x18;
    while (!(I_STAT & 0x10)) {
    }
    I_STAT = ~0x10u;
    for (volatile int i = 0; i < 3000; i++) {
    }
    prueba_verificar((I_STAT & 0x10) == 0, "sin repetición la interrupción llega una vez");

    /* Repeat: it comes again. */
    CNT_MODO(0) = 0x58;
    int veces = 0;
    for (int k = 0; k < 3; k++) {
        while (!(I_STAT & 0x10)) {
        }
        I_STAT = ~0x10u;
        veces++;
    }
    prueba_verificar(veces == 3, "con repetición vuelve cada vuelta");
    CNT_MODO(0) = 0;

    /* Interrupt at 0xFFFF on counter 2 (system clock). */
    I_STAT = ~0x40u;
    CNT_MODO(2) = 0x20;
    while (!(I_STAT & 0x40)) {
    }
    prueba_verificar(CNT_MODO(2) & 0x1000, "bandera de 0xFFFF");
    CNT_MODO(2) = 0;
}

static unsigned tabla_orden[16];

static void dma(void) {
    prueba_verificar(DPCR == 0x07654321, "DPCR inicial");
    DPCR = 0x08000000;
    REG(0x1F8010E0) = (unsigned)&tabla_orden[15];
    REG(0x1F8010E4) = 16;
    REG(0x1F8010E8) = 0x11000002;
    int bien = tabla_orden[0] == 0x00FFFFFF;
    for (int i = 1; i < 16; i++) bien = bien && tabla_orden[i] == (((unsigned)&tabla_orden[i - 1]) & 0x1FFFFF);
    prueba_verificar(bien, "el canal 6 enlaza la tabla de orden");
    prueba_verificar((REG(0x1F8010E8) & 0x01000000) == 0, "el canal termina al instante");

    DICR = 0x00C00000;
    I_STAT = ~8u;
    REG(0x1F8010E4) = 1;
    REG(0x1F8010E8) = 0x11000000;
    prueba_verificar((DICR >> 24) == 0xC0, "bandera del canal 6 y maestra");
    prueba_verificar(I_STAT & 8, "interrupción 3 de DMA");
    DICR = 0x40000000 | 0x00C00000;
    prueba_verificar((DICR >> 24) == 0, "escribir 1 reconoce la bandera");
    DICR = 0;
}

/* Channel 2's linked list: two nodes, the first with a fill rectangle, the second
 * empty with the terminator; the GPU then reads the filled pixels back. */
static unsigned lista[8];

static void lista_gpu(void) {
    DPCR = 0x00000800;
    REG(0x1F801814) = 0x04000002; /* DMA direction: CPU to GP0 */
    lista[0] = (3u << 24) | (((unsigned)&lista[4]) & 0x1FFFFF);
    lista[1] = 0x020000FF;        /* fill, red */
    lista[2] = (16u << 16) | 32u; /* y 16, x 32 */
    lista[3] = (1u << 16) | 16u;  /* 16 x 1 */
    lista[4] = 0x00FFFFFF;        /* empty node, end */
    __asm__ volatile("" ::: "memory"); /* the list is in RAM before the DMA starts */
    REG(0x1F8010A0) = (unsigned)&lista[0];
    REG(0x1F8010A4) = 0;
    REG(0x1F8010A8) = 0x01000401;
    prueba_verificar(REG(0x1F8010A0) == 0x00FFFFFF, "la lista enlazada deja MADR en FFFFFF");
    REG(0x1F801810) = 0xC0000000; /* VRAM to CPU */
    REG(0x1F801810) = (16u << 16) | 32u;
    REG(0x1F801810) = (1u << 16) | 2u;
    unsigned w = REG(0x1F801810);
    prueba_verificar(w == 0x001F001F, "la GPU recibió el relleno de la lista");
}

int main(void) {
    contadores();
    dma();
    lista_gpu();
    return prueba_fin();
}
