// The Oracle's drawing services the effect marks read, in one place: the Oracle's own
// header replaces the stand-in include below.
#pragma once
#include <cstdint>

#include "mods/oraculo_provisional.h"

// Badge offset of a card in pixels: grande 1 the game's big card, 0 a small one.
void oraculo_desplazamiento_insignia(int32_t grande, float *dx, float *dy);
// Tests: the offsets the stand-in answers with.
void oraculo_provisional_insignia(int32_t grande, float dx, float dy);

// The gem layout whatever integer type the column flag comes in.
template <typename V>
inline void marcas_leer_gemas(void (*gemas)(float *, float *, float *, float *, V *), float *x, float *y, float *tam,
                              float *paso, bool *vertical) {
    V v{};
    gemas(x, y, tam, paso, &v);
    *vertical = v != 0;
}
