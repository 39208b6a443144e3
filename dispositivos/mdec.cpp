// MDEC: not emulated yet.
#include "nucleo/dispositivos_nucleo.h"
#include <cstring>

#include "nucleo/estado.h"

void mdec_iniciar(void) {}
void mdec_estado(FlujoEstado *) {}
void mdec_escribir_registro(uint32_t, uint32_t) {}
uint32_t mdec_leer_registro(uint32_t) { return 0; }
void mdec_dma_entrada(uint8_t *, uint32_t) {}
void mdec_dma_salida(uint8_t *p, uint32_t palabras) { memset(p, 0, 4 * palabras); }
