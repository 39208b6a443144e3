// Software rasterizer: the console's drawing rules on the core's 16-bit VRAM, integer
// only. It keeps no state: everything comes from the primitive and the VRAM.
#pragma once
#include <cstdint>

#include "gpu/gpu_nucleo.h"

// Pixels handed to the pixel stage so far (the benchmark's fill rate).
extern uint64_t gpusoft_pixeles;

void gpusoft_primitiva(GpuEstado *gpu, const PrimitivaGpu *p);
void gpusoft_rellenar(GpuEstado *gpu, uint32_t x, uint32_t y, int32_t ancho, int32_t alto, uint16_t color);
void gpusoft_copiar(GpuEstado *gpu, uint32_t xo, uint32_t yo, uint32_t xd, uint32_t yd, int32_t ancho,
                    int32_t alto, uint32_t mascara_fijar, uint32_t mascara_probar);
void gpusoft_triangulo(GpuEstado *gpu, const PrimitivaGpu *p, const VerticeGpu *a, const VerticeGpu *b,
                       const VerticeGpu *c);
void gpusoft_rectangulo(GpuEstado *gpu, const PrimitivaGpu *p);
void gpusoft_linea(GpuEstado *gpu, const PrimitivaGpu *p);
void gpusoft_pixel(GpuEstado *gpu, const PrimitivaGpu *p, int x, int y, int r, int g, int b, int u, int v);
