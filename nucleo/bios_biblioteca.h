// The BIOS library's internals shared with the BIOS core and the tests: its saved
// words, the heap allocator, the number reader and the font cell drawer.
#pragma once
#include <cstdint>

#include "nucleo/cpu.h"

// The library's state is four consecutive words, laid out as in the saved BIOS
// record from offset 0x22C: heap start, heap end, rand seed, strtok position.
// It points at a private copy until the BIOS core hands it the record.
enum {
    BIBLIOTECA_MONTICULO_INICIO,
    BIBLIOTECA_MONTICULO_FIN,
    BIBLIOTECA_SEMILLA,
    BIBLIOTECA_STRTOK,
    BIBLIOTECA_PALABRAS,
};
extern uint32_t *bios_biblioteca_estado;

static const uint32_t BIOS_STRTOK_BUFFER = 0x80006400u;  // 256 bytes of kernel RAM

// malloc on the heap set by InitHeap: the payload address, or 0 when nothing fits
// or the block chain is broken.
uint32_t bios_malloc(CpuContexto *ctx, uint32_t n);

// The number reader behind strtol/strtoul/atoi/atol/atob. fin (guest address of
// a u32, 0 none) receives the address of the first unread character.
uint32_t bios_leer_numero(CpuContexto *ctx, uint32_t texto, uint32_t fin, int32_t base, bool con_signo,
                          bool prefijo_corto);

// ROM font: the 7 rows (5 bits, bit 4 leftmost) of a character's glyph, or null.
const uint8_t *bios_fuente_glifo(int caracter);
// One 16x15 Shift-JIS cell, 2 bytes per row, high byte first; -1 or a character
// without a glyph gives the hollow box.
void bios_dibujar_celda(uint8_t celda[30], int caracter);
