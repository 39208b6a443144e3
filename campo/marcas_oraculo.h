// The Oracle's drawing services the effect marks read, in one place.
#pragma once
#include <cstdint>

#include "mods/oraculo.h"

// The gem layout whatever integer type the column flag comes in.
template <typename V>
inline void marcas_leer_gemas(void (*gemas)(float *, float *, float *, float *, V *), float *x, float *y, float *tam,
                              float *paso, bool *vertical) {
    V v{};
    gemas(x, y, tam, paso, &v);
    *vertical = v != 0;
}
