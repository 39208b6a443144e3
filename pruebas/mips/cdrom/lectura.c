/* Reads \DATA\WA_MRG.MRG from the disc through the drive's ports and DMA channel 3,
 * interrupts off (I_STAT polled), and prints its FNV-1a checksum. Checks the time
 * between INT1s of a double-speed read: 225792 cycles, counter 2 at clock / 8. */
#include "comun/bios.h"
#include "comun/prueba.h"

/* Sends commands to the drive, collects each interrupt by polling, and copies sectors to memory by
   DMA. main resets the drive, then follows the disc's volume descriptor to the root directory, the
   folder and the file, using buscar and leer at each step. leer also adds to the shared period
   counters that main judges at the end. The drive allows one command at a time, so each one's
   interrupts are collected before the next is sent. */
int memcmp(const void *a, const void *b, unsigned n);

#define REG32(a) (*(volatile unsigned *)(a))
#define REG8(a) (*(volatile unsigned char *)(a))
#define I_STAT REG32(0x1F801070)
#define I_MASK REG32(0x1F801074)
#define DPCR REG32(0x1F8010F0)
#define D3_MADR REG32(0x1F8010B0)
#define D3_BCR REG32(0x1F8010B4)
#define D3_CHCR REG32(0x1F8010B8)
#define CNT2_VALOR REG32(0x1F801120)
#define CNT2_MODO REG32(0x1F801124)
/* The meaning of ports 1 to 3 depends on the index last written to port 0; the helpers leave it at
   0. */
#define CD(n) REG8(0x1F801800 + (n))

static unsigned char respuesta[16];
static int respuesta_largo;

/* Waits for the drive's interrupt, takes the response and acknowledges it. */
static int esperar(void) {
    while (!(I_STAT & 4)) {
    }
    CD(0) = 1;
    int irq = CD(3) & 7;
    CD(0) = 0;
    respuesta_largo = 0;
    while ((CD(0) & 0x20) && respuesta_largo < 16) respuesta[respuesta_largo++] = CD(1);
    /* Cleared before the drive's own flag, so an interrupt raised right after that acknowledgement
       is not lost. */
    I_STAT = ~4u;
    CD(0) = 1;
    CD(3) = 0x1F;
    CD(0) = 0;
    return irq;
}

static void comando(unsigned char c, const unsigned char *p, int n) {
    CD(0) = 0;
    /* Parameters go in first, because writing the command byte starts it. */
    for (int i = 0; i < n; i++) CD(2) = p[i];
    CD(1) = c;
}

static unsigned char bcd(unsigned v) { return (unsigned char)((v / 10) << 4 | (v % 10)); }

static void setloc(unsigned lba) {
    /* Disc time starts 150 sectors, two seconds, before sector 0: lba 16 becomes 166, or 00:02:16. */
    unsigned x = lba + 150;
    unsigned char p[3] = {bcd(x / 4500), bcd((x / 75) % 60), bcd(x % 75)};
    comando(0x02, p, 3);
    esperar();
}

static void dma_sector(void *destino) {
    CD(0) = 0;
    CD(3) = 0x80; /* the data FIFO takes the sector */
    D3_MADR = (unsigned)destino;
    /* 512 words are the 2048 bytes of one sector. */
    D3_BCR = 512;
    D3_CHCR = 0x11000000;
}

static unsigned periodos_bien, periodos;

/* Reads n sectors from lba on in one ReadN; times every INT1 after the first. */
static int leer(unsigned lba, unsigned n, unsigned char *destino) {
    setloc(lba);
    comando(0x06, 0, 0);
    if (esperar() != 3) return -1;
    unsigned anterior = 0;
    for (unsigned s = 0; s < n; s++) {
        int irq = esperar();
        /* Read before the DMA starts, so copying does not count in the period. */
        unsigned ahora = CNT2_VALOR & 0xFFFF;
        if (irq != 1) return -1;
        dma_sector(destino + 2048 * s);
        if (s > 0) {
            /* The mask survives a counter wrap: from 65000 to 27688 gives 28224, exactly 225792 /
               8. */
            unsigned d = (ahora - anterior) & 0xFFFF;
            periodos++;
            if (d + 32 >= 225792 / 8 && d <= 225792 / 8 + 32) periodos_bien++;
            else bios_printf("periodo %u\n", d);
        }
        anterior = ahora;
    }
    comando(0x09, 0, 0);
    /* Pause answers twice, on acceptance and on completion; both must be taken before another
       command. */
    esperar();
    esperar();
    return 0;
}

static unsigned le32(const unsigned char *p) { return p[0] | p[1] << 8 | p[2] << 16 | (unsigned)p[3] << 24; }

static unsigned char sector[2048];
static unsigned char archivo[36 * 2048];

/* The entry named nombre in a directory of one sector or more; 0 when missing. */
static int buscar(unsigned lba_dir, unsigned tamano_dir, const char *nombre, unsigned *lba, unsigned *tamano) {
    int largo = 0;
    while (nombre[largo]) largo++;
    for (unsigned s = 0; s * 2048 < tamano_dir; s++) {
        if (leer(lba_dir + s, 1, sector) != 0) return 0;
        /* A zero length byte ends the entries of this sector, as records do not cross sectors. */
        for (unsigned o = 0; o < 2048 && sector[o];) {
            const unsigned char *e = sector + o;
            /* Accepts the exact name or one followed by a version, such as WA_MRG.MRG;1, but not a
               longer name with the same start. */
            if (e[32] >= largo && !memcmp(e + 33, nombre, largo) && (e[32] == largo || e[33 + largo] == ';')) {
                *lba = le32(e + 2);
                *tamano = le32(e + 10);
                return 1;
            }
            o += e[0];
        }
    }
    return 0;
}

int main(void) {
    I_MASK = 0;
    I_STAT = ~4u;
    /* Bit 15 enables DMA channel 3. */
    DPCR |= 0x8000;
    CNT2_MODO = 0x200;

    comando(0x0A, 0, 0);
    prueba_verificar(esperar() == 3 && esperar() == 2, "Init: INT3 y luego INT2");
    unsigned char modo = 0x80;
    comando(0x0E, &modo, 1);
    esperar();

    unsigned raiz = 0, tam_raiz = 0, dir = 0, tam_dir = 0, lba = 0, tamano = 0;
    prueba_verificar(leer(16, 1, sector) == 0 && !memcmp(sector + 1, "CD001", 5), "descriptor en el sector 16");
    /* The root directory record sits at byte 156, with its sector at +2 and its size at +10. */
    raiz = le32(sector + 156 + 2);
    tam_raiz = le32(sector + 156 + 10);
    prueba_verificar(buscar(raiz, tam_raiz, "DATA", &dir, &tam_dir), "carpeta DATA");
    prueba_verificar(buscar(dir, tam_dir, "WA_MRG.MRG", &lba, &tamano), "archivo WA_MRG.MRG");
    unsigned n = (tamano + 2047) / 2048;
    /* The size test comes first, so a larger file is not read past the end of archivo. */
    prueba_verificar(n <= 36 && leer(lba, n, archivo) == 0, "archivo leído por DMA");
    unsigned h = 2166136261u;
    for (unsigned i = 0; i < tamano; i++) h = (h ^ archivo[i]) * 16777619u;
    bios_printf("suma %08x de %u bytes\n", h, tamano);
    /* One-sector reads add no periods, so these come from the file alone: n sectors give n - 1. */
    prueba_verificar(periodos > 30 && periodos_bien == periodos, "un sector cada 225792 ciclos");
    return prueba_fin();
}
