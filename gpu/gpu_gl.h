// The GPU front's OpenGL branch (gpu/gpu_gl.cpp).
#pragma once
#include <cstdint>

#include "gpu/gpu_nucleo.h"

struct BackendGl;

// Start-up steps after GPU_MODE: scale, creation, self-test with its retry and the
// software fallback, binding, settings by quality, the two log lines. Does nothing
// in software mode, without a GL context or with a back-end already made.
void gpu_iniciar_opengl(GpuEstado *nucleo, int modo);
// The internal scale for a quality level (0 ALTA .. 3 MÍNIMA), the performance mode
// and INTERNAL_SCALE (0 or less: automatic).
int gpu_escala_pedida(int calidad, int rendimiento, int pedida);
// Test seam: the next n self-tests fail.
extern int gpu_prueba_fallos;

void *gpu_cargador_gl(const char *nombre);
// The platform's present callback (FuncionPresentar).
void gpu_presentar_gl(void *argumento, int x, int y, int w, int h);
void gpu_tras_dma_gl(void);
void gpu_cerrar_opengl(void);

BackendGl *gpu_backend(void);
int32_t gpu_escala_interna(void);
int gpu_hd_texturas(void);
uint64_t gpu_hd_tope(void);
int32_t gpu_hd_lado_max(void);
