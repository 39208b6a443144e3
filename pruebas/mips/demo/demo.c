// A friendly first program: a greeting, a little counting, exit(0).
#include "comun/bios.h"

static int es_primo(unsigned n) {
    if (n < 2) return 0;
    for (unsigned d = 2; d * d <= n; d++)
        if (n % d == 0) return 0;
    return 1;
}

int main(void) {
    bios_printf("Hola desde un programa MIPS en Tessarn Engine\n");
    unsigned primos = 0, ultimo = 0;
    for (unsigned n = 0; n < 1000; n++) {
        if (es_primo(n)) {
            primos++;
            ultimo = n;
        }
    }
    bios_printf("primos por debajo de 1000: %u (el mayor, %u)\n", primos, ultimo);
    bios_printf("en hexadecimal: %08x, con signo: %d, texto: %s\n", 0xCAFEu, -42, "listo");
    // The same console through the other entry points: A0 putchar, B0 putchar and puts.
    for (const char *p = "letra a letra\n"; *p; p++) bios_std_out_putchar(*p);
    bios_b0_std_out_putchar('B');
    bios_b0_std_out_putchar('0');
    bios_b0_std_out_putchar('\n');
    bios_std_out_puts("adios");
    bios_b0_std_out_puts("hasta pronto");
    return 0;
}
