// Weak stand-ins for entry points whose subsystems are still being written; a real
// definition anywhere in the link replaces each one.
#include <cstdint>

#include "nucleo/dispositivos_nucleo.h"
#include "nucleo/estado.h"

#define DEBIL __attribute__((weak))


DEBIL void gpu_iniciar(void) {}
DEBIL void gpu_vblank(void) {}
DEBIL void gpu_cerrar_backend(void) {}
DEBIL const uint16_t *gpu_vram(void) { return nullptr; }
DEBIL void gpu_estado(FlujoEstado *) {}



DEBIL void gpu_escribir_gp0(uint32_t) {}
DEBIL void gpu_escribir_gp1(uint32_t) {}
DEBIL uint32_t gpu_leer_gpuread(void) { return 0; }
DEBIL uint32_t gpu_leer_gpustat(void) { return 0x14802000; }
DEBIL void gpu_dma(uint32_t) {}
