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

// A command processor drawing through the back-end in mixed mode, its drawing area
// from (0, 0) to (x2, y2).
inline GpuEstado *gpu_nucleo_sobre(BackendGl *b, uint32_t x2, uint32_t y2) {
    GpuEstado *g = gpu_nucleo_crear();
    FuncionesBackend f;
    gl_funciones(b, &f);
    gpu_nucleo_enlazar(g, &f, GPU_MODO_MIXTO);
    gpu_nucleo_gp0(g, 0xE3000000);
    gpu_nucleo_gp0(g, 0xE4000000 | y2 << 10 | x2);
    return g;
}
