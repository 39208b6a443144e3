/*
 * Builds complete 2352-byte CD sectors around user data. The builders write sync and header first,
 * then the payload, then whatever EDC and parity the layout has, because the later fields are
 * computed from the earlier bytes. EDC and parity share lookup tables that are filled on first
 * use. The checker recomputes the parity with the same routine the builders use and compares it
 * with what the sector stores.
 */
#include "dispositivos/sector_cd.h"

#include <cstring>

const uint8_t DISCO_SINCRONIA[12] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};

static uint32_t tabla_edc[256];
static uint8_t ecc_f[256], ecc_b[256];
static bool tablas_hechas;

void disco_tablas_edc_ecc(void) {
    if (tablas_hechas) return;
    for (uint32_t i = 0; i < 256; i++) {
        uint32_t e = i;
        // Eight shifts, low bit first, work out one byte's effect in advance, so disco_edc needs
        // one lookup per byte.
        for (int k = 0; k < 8; k++) e = (e >> 1) ^ ((e & 1) ? 0xD8018001u : 0);
        tabla_edc[i] = e;
        // GF(2^8) over 0x11D: f is multiplication by 2, b its inverse paired with xor
        uint8_t f = (uint8_t)((i << 1) ^ ((i & 0x80) ? 0x11D : 0));
        ecc_f[i] = f;
        // i ^ f is 3 * i in this field, so ecc_b divides by 3: i = 1 has f = 2, and entry 3 holds
        // 1.
        ecc_b[i ^ f] = (uint8_t)i;
    }
    tablas_hechas = true;
}

uint32_t disco_edc(const uint8_t *datos, size_t cuenta) {
    disco_tablas_edc_ecc();
    uint32_t edc = 0;
    for (size_t i = 0; i < cuenta; i++) edc = (edc >> 8) ^ tabla_edc[(edc ^ datos[i]) & 0xFF];
    return edc;
}

static void poner32le(uint8_t *p, uint32_t v) {
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
    p[2] = (uint8_t)(v >> 16);
    p[3] = (uint8_t)(v >> 24);
}

// Two decimal digits in two nibbles: 59 gives 9 + 16 * 5 = 0x59.
uint8_t disco_bcd(unsigned v) { return (uint8_t)((v % 10) + 16 * (v / 10)); }

void disco_lba_a_msf(int32_t lba, uint8_t *minuto, uint8_t *segundo, uint8_t *cuadro) {
    // LBA 0 lies two seconds (150 frames) into the disc, so LBA 16 is 00:02:16. The sum is 64-bit
    // to avoid overflow near the top of int32_t, and results below zero become zero.
    int64_t x = (int64_t)lba + 150;
    if (x < 0) x = 0;
    *minuto = (uint8_t)(x / 4500);
    *segundo = (uint8_t)((x / 75) % 60);
    *cuadro = (uint8_t)(x % 75);
}

int32_t disco_msf_a_lba(int minuto, int segundo, int cuadro) { return (minuto * 60 + segundo - 2) * 75 + cuadro; }

void disco_sector_cabecera(uint8_t *sector, int32_t lba, uint8_t modo) {
    memcpy(sector, DISCO_SINCRONIA, 12);
    int64_t x = (int64_t)lba + 150;
    if (x < 0) x = 0;
    // minutes are not limited to 99: the BCD byte of 100 is 0xA0
    sector[12] = disco_bcd((unsigned)(x / 4500));
    sector[13] = disco_bcd((unsigned)((x / 75) % 60));
    sector[14] = disco_bcd((unsigned)(x % 75));
    sector[15] = modo;
}

void disco_sector_modo1(uint8_t *sector, int32_t lba, const uint8_t *datos2048) {
    disco_sector_cabecera(sector, lba, 1);
    memcpy(sector + 16, datos2048, 2048);
    // Mode 1 covers sync, header and data, bytes 0 to 2063.
    poner32le(sector + 2064, disco_edc(sector, 2064));
    // These bytes are part of the parity input, so they must be cleared before the parity is
    // computed.
    memset(sector + 2068, 0, 8);
    disco_sector_ecc(sector);
}

void disco_sector_modo2(uint8_t *sector, int32_t lba, const uint8_t *datos2336) {
    disco_sector_cabecera(sector, lba, 2);
    memcpy(sector + 16, datos2336, 2336);
}

static const uint8_t SUB_FORMA1[4] = {0, 0, 0x08, 0};
static const uint8_t SUB_FORMA2[4] = {0, 0, 0x20, 0};

void disco_sector_modo2_forma1(uint8_t *sector, int32_t lba, const uint8_t *datos2048, const uint8_t *subcabecera) {
    const uint8_t *sub = subcabecera ? subcabecera : SUB_FORMA1;
    disco_sector_cabecera(sector, lba, 2);
    memcpy(sector + 16, sub, 4);
    memcpy(sector + 20, sub, 4);
    memcpy(sector + 24, datos2048, 2048);
    // Covers both subheader copies and the data (8 + 2048 bytes) but not the header.
    poner32le(sector + 2072, disco_edc(sector + 16, 2056));
    disco_sector_ecc(sector);
}

void disco_sector_modo2_forma2(uint8_t *sector, int32_t lba, const uint8_t *datos2324, const uint8_t *subcabecera) {
    const uint8_t *sub = subcabecera ? subcabecera : SUB_FORMA2;
    disco_sector_cabecera(sector, lba, 2);
    memcpy(sector + 16, sub, 4);
    memcpy(sector + 20, sub, 4);
    memcpy(sector + 24, datos2324, 2324);
    poner32le(sector + 2348, disco_edc(sector + 16, 2332));
}

// ECMA-130 product code over the 2340 bytes from byte 12, as 1170 16-bit words
// split into two byte planes: P columns of 24 bytes, then Q diagonals of 43.
static void ecc_bloque(const uint8_t *src, uint32_t mayores, uint32_t menores, uint32_t mult, uint32_t paso,
                       uint8_t *dest) {
    uint32_t tamano = mayores * menores;
    for (uint32_t mayor = 0; mayor < mayores; mayor++) {
        // For P (mult 2, paso 86) column 3 starts at byte 3 and goes on to 89 and 175. For Q (mult
        // 86, paso 88) diagonal 2 starts at 86 and wraps at the end of the area.
        uint32_t indice = (mayor >> 1) * mult + (mayor & 1);
        uint8_t a = 0, b = 0;
        for (uint32_t menor = 0; menor < menores; menor++) {
            uint8_t t = src[indice];
            indice += paso;
            if (indice >= tamano) indice -= tamano;
            a ^= t;
            b ^= t;
            a = ecc_f[a];
        }
        // Solves for the two parity bytes from the doubled running sum a and the plain xor b; the
        // second goes mayores bytes after the first.
        a = ecc_b[ecc_f[a] ^ b];
        dest[mayor] = a;
        dest[mayor + mayores] = a ^ b;
    }
}

static void ecc_calcular(const uint8_t *sector, uint8_t *p172, uint8_t *q104) {
    disco_tablas_edc_ecc();
    // XA form 1: the address bytes do not take part in the parity
    uint8_t copia[2340 + 172];
    memcpy(copia, sector + 12, 2340);
    if (sector[15] == 2) memset(copia, 0, 4);
    ecc_bloque(copia, 86, 24, 2, 86, copia + 2064);
    // P has to be finished first: Q spans 52 * 43 = 2236 bytes, the 2064 before the parity plus
    // these 172.
    memcpy(p172, copia + 2064, 172);
    ecc_bloque(copia, 52, 43, 86, 88, q104);
}

void disco_sector_ecc(uint8_t *sector) {
    uint8_t q[104];
    ecc_calcular(sector, sector + 2076, q);
    memcpy(sector + 2248, q, 104);
}

int disco_sector_ecc_valida(const uint8_t *sector) {
    uint8_t p[172], q[104];
    uint8_t copia[SECTOR_CD];
    memcpy(copia, sector, SECTOR_CD);
    ecc_calcular(copia, p, q);
    return memcmp(p, sector + 2076, 172) == 0 && memcmp(q, sector + 2248, 104) == 0;
}
