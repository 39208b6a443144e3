// Synthetic 8-bit sprites and the draw list, for the HD dialogue and scene tests.
#pragma once
#include <vector>

#include "gpu/hd.h"

// A raw 8-bit sprite of w x h texels from (u, v) at screen (x, y).
inline PrimitivaDescrita sprite(uint32_t px, uint32_t py, uint32_t cx, uint32_t cy, int x, int y, uint32_t u,
                                uint32_t v, uint32_t w, uint32_t h) {
    PrimitivaDescrita p{};
    p.tipo = 1, p.texturada = 1, p.profundidad = 1, p.cruda = 1, p.vertices = 1;
    p.pagina_x = px, p.pagina_y = py, p.clut_x = cx, p.clut_y = cy;
    p.x[0] = (uint32_t)x, p.y[0] = (uint32_t)y, p.u[0] = u, p.v[0] = v;
    p.u_min = u, p.v_min = v, p.u_max = u + w - 1, p.v_max = v + h - 1;
    p.x0 = (uint32_t)x, p.y0 = (uint32_t)y, p.x1 = (uint32_t)(x + (int)w - 1), p.y1 = (uint32_t)(y + (int)h - 1);
    p.r = p.g = p.b = 128;
    return p;
}

inline std::vector<DibujoHd> sacar() {
    std::vector<DibujoHd> r;
    DibujoHd d;
    while (hd_sacar_dibujo(&d)) r.push_back(d);
    return r;
}
