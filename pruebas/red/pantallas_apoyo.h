// What the screen tests share: the injected clock (advanced by paso_us at each read),
// the OpenGL seam's answers, and the count of live canvases.
#pragma once
#include <cmath>
#include <cstdint>

#include "hd/medios.h"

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

}  // namespace pantallas_prueba
