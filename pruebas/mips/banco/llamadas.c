/* Call-heavy guest program for the interpreter benchmark: 20 million iterations, each
 * calling a small function that is never inlined and mixes its argument with a table,
 * then a branch on the result (about 30 guest instructions an iteration). */
#include "comun/bios.h"

#define VUELTAS 20000000
static unsigned tabla[64];

__attribute__((noinline)) static unsigned mezclar(unsigned x) {
    unsigned t = tabla[x & 63] ^ tabla[(x >> 7) & 63];
    x = (x ^ t) * 0x9E3779B1u;
    return x ^ (x >> 15);
}

int main(void) {
    unsigned semilla = 1, total = 0, impares = 0;
    for (int i = 0; i < 64; i++) tabla[i] = semilla = semilla * 1103515245u + 12345u;
    for (int i = 0; i < VUELTAS; i++) {
        unsigned m = mezclar(semilla + (unsigned)i);
        if (m & 0x100) {
            impares++;
            semilla ^= m;
        } else {
            total += m >> 3;
        }
    }
    bios_printf("llamadas: %08x %u\n", total ^ semilla, impares);
    return 0;
}
