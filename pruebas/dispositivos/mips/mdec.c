/* MDEC guest program: uploads the quantisation tables and one colour macroblock
 * through DMA channel 0, takes the 24-bit pixels back through DMA channel 1 and
 * prints their checksum; exits with the number of failed checks. */
#include "comun/bios.h"
#include "comun/prueba.h"
#include "macrobloque.h"

#define REG(a) (*(volatile unsigned *)(a))
#define MDEC_DATO REG(0x1F801820)
#define MDEC_CONTROL REG(0x1F801824)
#define DPCR REG(0x1F8010F0)
#define DMA0 ((volatile unsigned *)0x1F801080)
#define DMA1 ((volatile unsigned *)0x1F801090)

static unsigned tablas[33], entrada[1 + MACROBLOQUE_MAX_MEDIAS / 2], salida[192];

/* canal: MADR, BCR, CHCR of one channel. */
static void dma(volatile unsigned *canal, void *ram, unsigned bloques, unsigned tamano, unsigned hacia) {
    canal[0] = (unsigned)ram & 0x1FFFFC;
    canal[1] = bloques << 16 | tamano;
    canal[2] = 0x01000200 | hacia;
    while (canal[2] & 0x01000000) {
    }
}

int main(void) {
    DPCR |= 0x88u; /* channels 0 and 1 */
    MDEC_CONTROL = 0x80000000u;
    MDEC_CONTROL = 0x60000000u;
    prueba_verificar((MDEC_CONTROL & 0x80000000u) != 0, "salida vacía");

    unsigned char *t = (unsigned char *)&tablas[1];
    tablas[0] = 0x40000001u; /* both tables */
    for (int k = 0; k < 64; k++) {
        t[k] = macrobloque_tabla(0, k);
        t[64 + k] = macrobloque_tabla(1, k);
    }
    dma(DMA0, tablas, 33, 1, 1);

    unsigned short *m = (unsigned short *)&entrada[1];
    int medias = macrobloque_medias(m);
    entrada[0] = 0x30000000u | (unsigned)(medias / 2); /* decode, 24-bit, unsigned */
    dma(DMA0, entrada, (unsigned)(1 + medias / 2), 1, 1);
    unsigned e = MDEC_CONTROL;
    prueba_verificar((e & 0x80000000u) == 0 && (e & 0x08000000u), "salida lista para el DMA 1");
    prueba_verificar((e & 0xFFFF) == 0xFFFF, "orden terminada");

    dma(DMA1, salida, 6, 32, 0);
    prueba_verificar((MDEC_CONTROL & 0x80000000u) != 0, "salida leída entera");
    bios_printf("suma %08X\n", fnv1a32((const unsigned char *)salida, sizeof salida));
    return prueba_fin();
}
