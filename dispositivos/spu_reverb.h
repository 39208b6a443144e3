// Reverb work-area addressing, shared by the reverb tick and its tests.
#pragma once
#include <cstdint>

// The work area is inicio..inicio+tamano-1 (tamano >= 8: the area starts at most 8
// bytes below the top). An offset x from the current position, negative for "left -
// delay" and the like, wraps with a non-negative modulo so no access lands below the
// area or outside sound RAM. Nearly every offset is inside the area or one wrap away;
// the division is left for the rest.
static inline uint32_t spu_reverb_direccion(uint32_t pos, uint32_t inicio, uint32_t tamano, int64_t x) {
    const int64_t t = tamano;
    int64_t r = (int64_t)pos - inicio + x;
    if (r >= t) {
        r -= t;
        if (r >= t) r %= t;
    } else if (r < 0) {
        r += t;
        if (r < 0) {
            r %= t;
            if (r < 0) r += t;
        }
    }
    return (inicio + (uint32_t)r) & 0x7FFFE;
}
