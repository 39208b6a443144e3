// I/O register block 0x1F801000-0x1F802FFF.
#include "nucleo/bus.h"
#include "nucleo/planificador.h"

uint32_t bus_leer_es(uint32_t f, int ancho) {
    if (f >= 0x1F801070u && f < 0x1F801078u) return irq_leer(f);
    return 0;
}

void bus_escribir_es(uint32_t f, uint32_t v, int ancho) {
    if (f >= 0x1F801070u && f < 0x1F801078u) irq_escribir(f, v << (8 * (f & 3)));
}
