// Helpers shared by the GPU tests: a primitive over the whole VRAM and a vertex.
#pragma once
#include <cstring>

#include "gpu/gpu_nucleo.h"

inline PrimitivaGpu base(int tipo) {
    PrimitivaGpu p;
    memset(&p, 0, sizeof p);
    p.tipo = (uint8_t)tipo;
    p.fila_omitida = 0xFF;
    p.area_x2 = 1023;
    p.area_y2 = 511;
    return p;
}

inline VerticeGpu vert(int x, int y, int r = 255, int g = 255, int b = 255, int u = 0, int v = 0) {
    VerticeGpu a;
    a.x = x;
    a.y = y;
    a.r = (uint8_t)r;
    a.g = (uint8_t)g;
    a.b = (uint8_t)b;
    a.u = (uint8_t)u;
    a.v = (uint8_t)v;
    return a;
}
