// What the screen tests share: the injected clock (advanced by paso_us at each read),
// the OpenGL seam's answers, and the count of live canvases.
#pragma once
#include <cmath>
#include <cstdint>

#include "gpu/gpu.h"
#include "hd/medios.h"
#include "plataforma/plataforma.h"
#include "red/pantallas/pantallas.h"

namespace pantallas_prueba {

inline uint64_t ahora_us, paso_us;
inline uint64_t reloj(void) { return ahora_us += paso_us; }
inline int con_gl(void) { return 1; }
inline int sin_gl(void) { return 0; }
inline void en(double s) { ahora_us = (uint64_t)llround(s * 1e6); }
inline int lienzos_vivos(void) {
    int n = 0;
    for (uint32_t i = 0; i < LIENZOS_MAX; i++) n += lienzo_registro(LIENZO_BASE + i) != nullptr;
    return n;
}

// A test's curtain released and gone, and the seams back to the real clock and GL.
inline void cortina_quitar(void) {
    en(1000);
    cortina_soltar();
    en(1002);
    cortina_cuadro();
    pantallas_reloj = plataforma_microsegundos;
    pantallas_con_opengl = gpu_con_opengl;
}

}  // namespace pantallas_prueba
