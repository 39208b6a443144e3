/* Self-modifying code: every rewrite must be seen by the next execution of the word. */
#include "comun/prueba.h"

#define REG(d) (*(volatile unsigned *)(d))
#define GP0 REG(0x1F801810)
#define GP1 REG(0x1F801814)

int propia(unsigned palabra);
int ranura(unsigned palabra);
unsigned doble_salto(unsigned a);
unsigned rama_pisada(unsigned palabra);
unsigned par_constante(unsigned palabra);
unsigned par_a_medias(unsigned x);
int llamada_reescrita(unsigned palabra, int x);
int negar(int x);
#define JAL(destino) (0x0C000000u | (((unsigned)(destino) >> 2) & 0x3FFFFFFu))

/* addiu v0, zero, n; jr ra; nop */
#define DEVOLVER(n) 0x24020000u | (n), 0x03E00008u, 0u
static unsigned rutina[4] __attribute__((aligned(16)));
typedef int (*Rutina)(void);

static void poner_rutina(unsigned n) {
    const unsigned w[3] = {DEVOLVER(n)};
    for (int i = 0; i < 3; i++) rutina[i] = w[i];
}

/* The routine's new words reach RAM by DMA: written to VRAM through GP0, read back
 * with a VRAM-to-CPU copy on channel 2. */
static void rutina_por_dma(unsigned n) {
    const unsigned w[4] = {DEVOLVER(n), 0};
    GP1 = 0x04000000; /* DMA direction off while the words go in by GP0 */
    GP0 = 0xA0000000;
    GP0 = 0x01000000; /* x 0, y 256 */
    GP0 = 0x00010008; /* 8 halfwords, 1 line */
    for (int i = 0; i < 4; i++) GP0 = w[i];
    GP1 = 0x04000003; /* DMA direction: VRAM to CPU */
    GP0 = 0xC0000000;
    GP0 = 0x01000000;
    GP0 = 0x00010008;
    REG(0x1F8010F0) |= 0x800; /* channel 2 on */
    REG(0x1F8010A0) = (unsigned)rutina;
    REG(0x1F8010A4) = 0x00010004; /* one block of four words */
    REG(0x1F8010A8) = 0x01000200; /* to RAM, sync mode 1, start */
    while (REG(0x1F8010A8) & 0x01000000) {
    }
}

int main(void) {
    const unsigned addiu_v0 = 0x24020000u;
    prueba_verificar(propia(addiu_v0 | 1) == 1, "propia: la palabra de antes");
    prueba_verificar(propia(addiu_v0 | 7) == 7, "propia: la palabra escrita justo antes");
    prueba_verificar(propia(addiu_v0 | 1) == 1, "propia: vuelta a la de antes");

    prueba_verificar(ranura(addiu_v0 | 1) == 1, "ranura: la palabra de antes");
    prueba_verificar(ranura(addiu_v0 | 9) == 9, "ranura: la ranura reescrita antes del salto");

    prueba_verificar(doble_salto(1) == 0x5A, "rama tomada en la ranura de una rama tomada");
    prueba_verificar(doble_salto(0) == 0x5E, "rama no tomada en la ranura de una rama tomada");

    prueba_verificar(rama_pisada(0) == 2, "rama pisada por su propia ranura: salta adonde decía");
    prueba_verificar(rama_pisada(0) == 3, "rama pisada: la vuelta siguiente corre la palabra nueva");

    prueba_verificar(par_constante(0x34425678u) == 0x12345678u, "par lui/ori");
    prueba_verificar(par_constante(0x34420001u) == 0x12340001u, "par lui/ori con la segunda palabra reescrita");
    prueba_verificar(par_constante(0x2442FFFFu) == 0x1233FFFFu, "la segunda palabra pasa a addiu");
    prueba_verificar(par_a_medias(0) == 0x123400FFu, "rama a la segunda palabra de un par");
    prueba_verificar(par_a_medias(1) == 0x432100FFu, "el par entero");

    prueba_verificar(llamada_reescrita(JAL(negar), 5) == -5, "jal a una función");
    prueba_verificar(llamada_reescrita(JAL(0xA0), 5) == 5, "el mismo jal, reescrito al vector A0");
    prueba_verificar(llamada_reescrita(JAL(negar), 5) == -5, "y otra vez a la función");

    poner_rutina(3);
    prueba_verificar(((Rutina)rutina)() == 3, "rutina escrita por la CPU");
    poner_rutina(5);
    prueba_verificar(((Rutina)rutina)() == 5, "rutina reescrita por la CPU");
    rutina_por_dma(4);
    prueba_verificar(rutina[0] == (addiu_v0 | 4), "la DMA trajo la rutina");
    prueba_verificar(((Rutina)rutina)() == 4, "rutina traída por DMA sobre la que ya corrió");
    return prueba_fin();
}
