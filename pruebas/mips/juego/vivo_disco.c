/* The live editor loop's disc mode (ORDEN_VIVO 1, see escenario.h): reads sectors of a
 * disc file by the drive's ports and DMA channel 3 into RAM, interrupts off (I_STAT
 * polled), uploads part of them to VRAM, changes one loaded word and prints where
 * everything went; JUEGO_VIVO_RELEER reads the same sectors again elsewhere. */
#include <stdint.h>

#include "comun/bios.h"
#include "juego/escenario.h"

/* Drives the CD controller by polling: comando_cd sends a command, esperar_cd waits for each
   answer and acknowledges it, and leer_sectores joins them into a read that moves every sector to
   RAM by DMA. vivo_disco_cargar must run first, since it enables the DMA channel and initialises
   the drive for the later rereads. The VRAM upload also serves the scenario's own upload command. */
#define REG32(a) (*(volatile uint32_t *)(a))
#define REG8(a) (*(volatile uint8_t *)(a))
#define I_STAT REG32(0x1F801070)
#define DPCR REG32(0x1F8010F0)
#define D3_MADR REG32(0x1F8010B0)
#define D3_BCR REG32(0x1F8010B4)
#define D3_CHCR REG32(0x1F8010B8)
#define GP0 REG32(0x1F801810)
#define CD(n) REG8(0x1F801800 + (n))

static int esperar_cd(void) {
    while (!(I_STAT & 4)) {
    }
    CD(0) = 1;
    /* The answer type has to be read before the acknowledgement below clears it. */
    int irq = CD(3) & 7;
    CD(0) = 0;
    for (int n = 0; (CD(0) & 0x20) && n < 16; n++) (void)CD(1);
    /* Writing 0 to an I_STAT bit clears it and writing 1 leaves it, so only the CD bit is
       acknowledged. */
    I_STAT = ~4u;
    CD(0) = 1;
    CD(3) = 0x1F;
    CD(0) = 0;
    return irq;
}

static void comando_cd(uint8_t c, const uint8_t *p, int n) {
    CD(0) = 0;
    /* Parameters go in first, because writing the command byte starts it. */
    for (int i = 0; i < n; i++) CD(2) = p[i];
    CD(1) = c;
}

/* Valid up to 99: 47 becomes 0x47. */
static uint8_t bcd(uint32_t v) { return (uint8_t)((v / 10) << 4 | (v % 10)); }

static int leer_sectores(uint32_t lba, uint32_t n, uint32_t destino) {
    /* Disc time starts 150 sectors (2 seconds) before LBA 0, at 75 sectors a second: LBA 0 is sent
       as 00:02:00. */
    uint32_t x = lba + 150;
    uint8_t p[3] = {bcd(x / 4500), bcd((x / 75) % 60), bcd(x % 75)};
    comando_cd(0x02, p, 3);
    esperar_cd();
    comando_cd(0x06, 0, 0);
    if (esperar_cd() != 3) return -1;
    for (uint32_t s = 0; s < n; s++) {
        /* Answer 3 accepted the command; each sector then arrives with answer 1. */
        if (esperar_cd() != 1) return -1;
        CD(0) = 0;
        CD(3) = 0x80;
        D3_MADR = destino + 2048 * s;
        /* 512 words are the 2048 bytes of one sector. */
        D3_BCR = 512;
        D3_CHCR = 0x11000000;
    }
    comando_cd(0x09, 0, 0);
    /* Pause answers twice, on acceptance and on completion; both must be consumed or the next
       command would read a stale answer. */
    esperar_cd();
    esperar_cd();
    return 0;
}

void juego_subir_vram(uint32_t xy, uint32_t wh, const uint16_t *p) {
    /* Two 16-bit pixels per word, rounded up: 3 x 3 pixels take 5 words. */
    uint32_t palabras = ((wh & 0xFFFF) * (wh >> 16) + 1) / 2;
    GP0 = 0xA0000000u;
    GP0 = xy;
    GP0 = wh;
    const uint32_t *q = (const uint32_t *)p;
    for (uint32_t i = 0; i < palabras; i++) GP0 = q[i];
}

void vivo_disco_cargar(void) {
    DPCR |= 0x8000;
    comando_cd(0x0A, 0, 0);
    esperar_cd();
    esperar_cd();
    uint8_t modo = 0x80;
    comando_cd(0x0E, &modo, 1);
    esperar_cd();
    uint32_t lba = REG32(JUEGO_VIVO_LBA), n = REG32(JUEGO_VIVO_SECTORES), d = REG32(JUEGO_VIVO_DESTINO);
    if (leer_sectores(lba, n, d) != 0) {
        bios_printf("vivo: no se pudo leer el disco\n");
        bios_exit(3);
    }
    uint32_t img = d + REG32(JUEGO_VIVO_IMAGEN);
    juego_subir_vram(REG32(JUEGO_VIVO_VRAM_XY), REG32(JUEGO_VIVO_VRAM_WH), (const uint16_t *)img);
    uint32_t cambio = d + REG32(JUEGO_VIVO_CAMBIO);
    /* Done after the upload, so VRAM keeps the loaded data even if this word lies inside the
       image. */
    REG32(cambio) ^= 0x5A5A5A5Au;
    bios_printf("vivo cargado %08X %u imagen %08X cambio %08X\n", (unsigned)d, (unsigned)(n * 2048), (unsigned)img,
                (unsigned)cambio);
}

void vivo_disco_releer(void) {
    uint32_t d = REG32(JUEGO_VIVO_RELEER);
    if (!d) return;
    /* Cleared first, so one request causes one reread. */
    REG32(JUEGO_VIVO_RELEER) = 0;
    leer_sectores(REG32(JUEGO_VIVO_LBA), REG32(JUEGO_VIVO_SECTORES), d);
    bios_printf("vivo releido %08X\n", (unsigned)d);
}
