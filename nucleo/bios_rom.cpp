// The 512 KB BIOS ROM image the bus reads, with its ID text and font.
#include "nucleo/bios.h"

uint8_t bios_rom[512 * 1024];

void bios_construir_rom(uint8_t *imagen) {}
int32_t bios_indice_sjis(uint32_t) { return -1; }
int32_t bios_krom2_direccion(uint32_t) { return -1; }
int32_t bios_krom2_desplazamiento(uint32_t) { return -1; }
