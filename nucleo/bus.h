// Guest memory access. RAM and scratchpad are served inline at every load and
// store; everything else goes to the slow path in bus.cpp.
#pragma once
#include <cstdint>
#include <cstring>

#include "nucleo/cpu.h"

// The slow functions have no branch for RAM or scratchpad: called directly with such an address
// they count it as unmapped, so go through the inline versions below.
uint32_t bus_leer8_lento(CpuContexto *ctx, uint32_t dir);
uint32_t bus_leer16_lento(CpuContexto *ctx, uint32_t dir);
uint32_t bus_leer32_lento(CpuContexto *ctx, uint32_t dir);
void bus_escribir8_lento(CpuContexto *ctx, uint32_t dir, uint32_t v);
void bus_escribir16_lento(CpuContexto *ctx, uint32_t dir, uint32_t v);
void bus_escribir32_lento(CpuContexto *ctx, uint32_t dir, uint32_t v);

// I/O register block 0x1F801000-0x1F802FFF (physical address, width in bytes).
uint32_t bus_leer_es(uint32_t fisica, int ancho);
// From the slow path v arrives already cut to the width: a halfword store of 0x12345678 passes
// 0x5678.
void bus_escribir_es(uint32_t fisica, uint32_t v, int ancho);

extern uint64_t bus_accesos_memx;

// Pages of main RAM (4 KB) holding decoded instructions: a store to one drops the
// record of the word it writes (nucleo/decodificado.cpp).
extern uint8_t interp_paginas_decodificadas[512];
// Takes any mirror of the address. It does not check that the record table exists; the inline
// stores reach it only when the page's byte is nonzero.
void interp_invalidar_palabra(uint32_t dir);
extern uint32_t bus_fuera_de_mapa;

// The host is little-endian like the guest, so memcpy is the exact access.
static inline bool bus_es_ram(uint32_t dir) { return (dir & 0x1FFFFFFFu) < 0x800000u; }
// The mask keeps the 1 KB block and ignores the segment, and the second test then shuts out the
// upper segments: 0x9F800010 passes, 0xBF800010 goes to the slow path.
static inline bool bus_es_scratchpad(uint32_t dir) {
    return (dir & 0x1FFFFC00u) == 0x1F800000u && dir < 0xA0000000u;
}

// RAM answers over an 8 MB window but is masked to 2 MB, so 0x80200010 reads offset 0x10. An
// unaligned access at the very end runs past the block by up to three bytes, which the spare bytes
// after ram and scratchpad absorb. The macro expects the parameters to be called ctx and dir.
#define BUS_RAPIDO_LEER(T, lento)                                         \
    if (bus_es_ram(dir)) {                                                \
        T v;                                                              \
        memcpy(&v, ctx->ram + (dir & 0x1FFFFFu), sizeof v);               \
        return v;                                                         \
    }                                                                     \
    if (bus_es_scratchpad(dir)) {                                         \
        T v;                                                              \
        memcpy(&v, ctx->scratchpad + (dir & 0x3FFu), sizeof v);           \
        return v;                                                         \
    }                                                                     \
    return lento(ctx, dir)

// The page index comes from the masked address: 0x80012345 gives 0x12345 >> 12, page 18. Testing
// that byte keeps ordinary data stores cheap; leaving it out would let the interpreter run stale
// records after code is overwritten. The slow function gets the whole v, because it does its own
// narrowing.
#define BUS_RAPIDO_ESCRIBIR(T, lento)                                     \
    T w = (T)v;                                                           \
    if (bus_es_ram(dir)) {                                                \
        memcpy(ctx->ram + (dir & 0x1FFFFFu), &w, sizeof w);               \
        if (interp_paginas_decodificadas[(dir & 0x1FFFFFu) >> 12])        \
            interp_invalidar_palabra(dir);                                \
        return;                                                           \
    }                                                                     \
    if (bus_es_scratchpad(dir)) {                                         \
        memcpy(ctx->scratchpad + (dir & 0x3FFu), &w, sizeof w);           \
        return;                                                           \
    }                                                                     \
    lento(ctx, dir, v)

// Byte and halfword loads come back zero-extended, as from the slow path.
static inline uint32_t bus_leer8(CpuContexto *ctx, uint32_t dir) { BUS_RAPIDO_LEER(uint8_t, bus_leer8_lento); }
static inline uint32_t bus_leer16(CpuContexto *ctx, uint32_t dir) { BUS_RAPIDO_LEER(uint16_t, bus_leer16_lento); }
static inline uint32_t bus_leer32(CpuContexto *ctx, uint32_t dir) { BUS_RAPIDO_LEER(uint32_t, bus_leer32_lento); }
static inline void bus_escribir8(CpuContexto *ctx, uint32_t dir, uint32_t v) { BUS_RAPIDO_ESCRIBIR(uint8_t, bus_escribir8_lento); }
static inline void bus_escribir16(CpuContexto *ctx, uint32_t dir, uint32_t v) { BUS_RAPIDO_ESCRIBIR(uint16_t, bus_escribir16_lento); }
static inline void bus_escribir32(CpuContexto *ctx, uint32_t dir, uint32_t v) { BUS_RAPIDO_ESCRIBIR(uint32_t, bus_escribir32_lento); }

#undef BUS_RAPIDO_LEER
#undef BUS_RAPIDO_ESCRIBIR
