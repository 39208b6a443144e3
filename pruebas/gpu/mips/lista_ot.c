// GPU guest program: sets the GPU up through its ports, checks GPUSTAT, GPUREAD and
// the interrupt edge, clears an ordering table with DMA channel 6, links the scene's
// primitives into it and sends it with DMA channel 2 in linked-list mode; then waits
// for some frames so that the host can dump the VRAM, and exits with the number of
// failed checks.
#include <stdint.h>

#include "comun/prueba.h"
#include "escena.h"

#define REG(a) (*(volatile uint32_t *)(a))
#define GP0 REG(0x1F801810)
#define GP1 REG(0x1F801814)
#define GPUREAD REG(0x1F801810)
#define GPUSTAT REG(0x1F801814)
#define I_STAT REG(0x1F801070)
#define I_MASK REG(0x1F801074)
#define DPCR REG(0x1F8010F0)
#define D2_MADR REG(0x1F8010A0)
#define D2_BCR REG(0x1F8010A4)
#define D2_CHCR REG(0x1F8010A8)
#define D6_MADR REG(0x1F8010E0)
#define D6_BCR REG(0x1F8010E4)
#define D6_CHCR REG(0x1F8010E8)
#define T2_VALOR REG(0x1F801120)
#define T2_MODO REG(0x1F801124)

static uint32_t ot[ESCENA_OT];
static uint32_t bloque[ESCENA_BLOQUE_PALABRAS], leido[ESCENA_BLOQUE_PALABRAS];
static uint32_t paquetes[ESCENA_PALABRAS];

static void gp0(uint32_t v) { GP0 = v; }
static void gp1(uint32_t v) { GP1 = v; }
static uint32_t fisica(const void *p) { return (uint32_t)p & 0x1FFFFF; }

// Waits for GPUSTAT bit 31 (the odd line outside vertical blank) to rise; 0 if it never does.
static int esperar_linea_impar(void) {
    uint32_t n = 0;
    while ((GPUSTAT >> 31) && ++n < 1000000) {
    }
    while (!(GPUSTAT >> 31) && ++n < 2000000) {
    }
    return n < 2000000;
}

int main(void) {
    I_MASK = 0;  // interrupts latch in I_STAT and are polled here
    I_STAT = 0;
    escena_preparar(gp0, gp1);

    uint32_t s = GPUSTAT;
    prueba_verificar((s & 0x7FF) == 0x20A, "GPUSTAT: modo de dibujo");
    prueba_verificar(!(s & (1u << 23)), "GPUSTAT: pantalla encendida");
    prueba_verificar(((s >> 17) & 0x3F) == 1, "GPUSTAT: 320 de ancho, sin entrelazado");
    prueba_verificar((s & (1u << 26)) && (s & (1u << 28)), "GPUSTAT: listo para comandos y DMA");

    // The odd-line bit rises every second line: 2 x 2146 cycles on root counter 2 (system
    // clock). The shortest of a few intervals is one outside vertical blank.
    T2_MODO = 0;
    uint32_t mejor = 0xFFFF;
    int sube = 1;
    for (int k = 0; k < 8; k++) {
        sube &= esperar_linea_impar();
        uint32_t t0 = T2_VALOR;
        sube &= esperar_linea_impar();
        uint32_t d = (T2_VALOR - t0) & 0xFFFF;
        if (d < mejor) mejor = d;
    }
    prueba_verificar(sube && mejor + 64 >= 2 * 2146 && mejor <= 2 * 2146 + 64, "GPUSTAT: una línea son 2146 ciclos");

    // The palette's first two entries come back through GPUREAD.
    GP0 = 0xC0000000;
    GP0 = 480u << 16;
    GP0 = 0x00010002;
    prueba_verificar((GPUSTAT >> 27) & 1, "GPUSTAT: lectura lista");
    uint32_t w = GPUREAD;
    prueba_verificar(w == ((uint32_t)escena_rgb(2, 29, 5) << 16), "GPUREAD: paleta");
    prueba_verificar(!((GPUSTAT >> 27) & 1), "GPUSTAT: lectura terminada");

    // One interrupt per rising edge of the GPU's line.
    GP0 = 0x1F000000;
    prueba_verificar(I_STAT & 2, "IRQ 1 al subir");
    I_STAT = ~2u;
    GP0 = 0x1F000000;
    prueba_verificar(!(I_STAT & 2), "sin IRQ mientras sigue alta");
    prueba_verificar(GPUSTAT & (1u << 24), "GPUSTAT: interrupción");
    GP1 = 0x02000000;
    prueba_verificar(!(GPUSTAT & (1u << 24)), "GPUSTAT: interrupción reconocida");

    // The ordering table, cleared by DMA 6, then filled and sent by DMA 2.
    DPCR = DPCR | 0x08000800u;
    D6_MADR = fisica(&ot[ESCENA_OT - 1]);
    D6_BCR = ESCENA_OT;
    D6_CHCR = 0x11000002;
    prueba_verificar(ot[0] == 0x00FFFFFF && ot[ESCENA_OT - 1] == fisica(&ot[ESCENA_OT - 2]), "DMA 6: tabla vacía");
    EscenaLista lista = {ot, paquetes, fisica(paquetes), 0};
    escena_lista(&lista);
    GP1 = 0x04000002;
    D2_MADR = fisica(&ot[ESCENA_OT - 1]);
    D2_BCR = 0;
    D2_CHCR = 0x01000401;
    prueba_verificar(!(D2_CHCR & 0x01000000u), "DMA 2: lista terminada");
    prueba_verificar(I_STAT & 2, "IRQ 1 desde la lista");

    // A block upload by DMA 2 (sync mode 1), then the same rectangle read back by DMA.
    for (uint32_t i = 0; i < ESCENA_BLOQUE_PALABRAS; i++) bloque[i] = escena_bloque(i);
    GP0 = 0xA0000000;
    GP0 = 500u << 16 | 900u;
    GP0 = 0x00040010;
    D2_MADR = fisica(bloque);
    D2_BCR = 2u << 16 | 16u;
    D2_CHCR = 0x01000201;
    prueba_verificar(!(D2_CHCR & 0x01000000u), "DMA 2: bloque subido");
    GP1 = 0x04000003;
    GP0 = 0xC0000000;
    GP0 = 500u << 16 | 900u;
    GP0 = 0x00040010;
    D2_MADR = fisica(leido);
    D2_BCR = 4u << 16 | 8u;
    D2_CHCR = 0x01000200;
    int iguales = 1;
    for (uint32_t i = 0; i < ESCENA_BLOQUE_PALABRAS; i++) iguales &= leido[i] == bloque[i];
    prueba_verificar(iguales, "DMA 2: bloque leído por GPUREAD");
    prueba_verificar(!((GPUSTAT >> 27) & 1), "GPUSTAT: lectura por DMA terminada");

    // Let a few frames pass for the VRAM dump.
    for (int cuadros = 0; cuadros < 5;) {
        if (I_STAT & 1) {
            I_STAT = ~1u;
            cuadros++;
        }
    }
    return prueba_fin();
}
