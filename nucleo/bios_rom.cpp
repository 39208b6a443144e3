// The 512 KB BIOS ROM image the bus reads, with its ID text and font.
#include "nucleo/bios.h"

uint8_t bios_rom[512 * 1024];
