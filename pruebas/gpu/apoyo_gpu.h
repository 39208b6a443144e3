// Helpers shared by the GPU tests: a real back-end on the offscreen context, a primitive
// over the whole VRAM and a vertex.
#pragma once
#include <cstdlib>
#include <cstring>

#include "gpu/gl.h"
#include "gpu/gl_contexto.h"
#include "gpu/gpu_nucleo.h"

// A back-end at that scale on the test context, llvmpipe kept to one thread; null with
// the reason in e when the context or the back-end cannot be made.
inline BackendGl *gl_abrir_prueba(int escala, char *e, size_t n) {
    setenv("LP_NUM_THREADS", "1", 0);
    if (gl_contexto_abrir(false, e, n) < 0) return nullptr;
    return gl_crear(gl_contexto_funcion, escala, 0, e, n);
}
inline void gl_cerrar_prueba(BackendGl *b) {
    gl_destruir(b);
    gl_contexto_cerrar();
}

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
