/* CPU-bound guest program for the interpreter benchmark: table-driven CRC-32, an
 * insertion sort, a small integer matrix product and a byte histogram, repeated. */
#include "comun/bios.h"

#define N 512
static unsigned tabla[256];
static unsigned datos[N];
static int a[16][16], b[16][16], c[16][16];
static unsigned char bytes[4096];
static unsigned histograma[256];

static void crear_tabla(void) {
    for (unsigned i = 0; i < 256; i++) {
        unsigned r = i;
        for (int k = 0; k < 8; k++) r = (r >> 1) ^ (0xEDB88320u & -(r & 1));
        tabla[i] = r;
    }
}

static unsigned crc(const unsigned char *p, int n) {
    unsigned r = 0xFFFFFFFFu;
    while (n--) r = tabla[(r ^ *p++) & 0xFF] ^ (r >> 8);
    return ~r;
}

static void ordenar(unsigned *v, int n) {
    for (int i = 1; i < n; i++) {
        unsigned x = v[i];
        int j = i - 1;
        while (j >= 0 && v[j] > x) {
            v[j + 1] = v[j];
            j--;
        }
        v[j + 1] = x;
    }
}

int main(void) {
#ifdef CON_CONTADOR
    /* Root counter 0 at the system clock with an interrupt request every 100 cycles
     * (masked): the scheduler runs an event that often. */
    *(volatile unsigned *)0x1F801074 = 0;
    *(volatile unsigned *)0x1F801108 = 100;
    *(volatile unsigned *)0x1F801104 = 0x58;
#endif
    unsigned semilla = 12345, total = 0;
    crear_tabla();
    for (int vuelta = 0; vuelta < 200; vuelta++) {
        for (int i = 0; i < N; i++) datos[i] = semilla = semilla * 1103515245u + 12345u;
        ordenar(datos, N);
        for (int i = 0; i < 4096; i++) bytes[i] = (unsigned char)(datos[i & (N - 1)] >> (i & 24));
        total ^= crc(bytes, 4096);
        for (int i = 0; i < 16; i++)
            for (int j = 0; j < 16; j++) {
                a[i][j] = (int)(semilla >> (i + j)) & 0xFF;
                b[i][j] = (int)(datos[i * 16 + j] & 0xFF) - 128;
            }
        for (int i = 0; i < 16; i++)
            for (int j = 0; j < 16; j++) {
                int s = 0;
                for (int k = 0; k < 16; k++) s += a[i][k] * b[k][j];
                c[i][j] = s;
            }
        for (int i = 0; i < 256; i++) histograma[i] = 0;
        for (int i = 0; i < 4096; i++) histograma[bytes[i]]++;
        total += (unsigned)c[vuelta & 15][(vuelta * 7) & 15] + histograma[vuelta & 255];
    }
    bios_printf("banco: %08x\n", total);
    return 0;
}
