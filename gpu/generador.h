// Seeded generator of valid GPU command streams: every command group, blend, dither,
// mask and texture-window setting, uploads, copies and fills. The same seed gives the
// same stream, so back-ends can be compared on it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

struct PalabraFlujo {
    uint8_t puerto;  // 0 GP0, 1 GP1
    uint32_t palabra;
};

struct FlujoGpu {
    PalabraFlujo *palabras;
    size_t cantidad, capacidad;
    int error;  // memory ran out while growing
};

// What a stream draws: everything mixed, or one kind of primitive for the benchmark.
enum ClaseFlujo {
    GEN_MEZCLA = 0,
    GEN_PLANOS,     // flat triangles
    GEN_GOURAUD,    // shaded triangles
    GEN_TEXTURA4,   // 4-bit CLUT textured triangles
    GEN_SEMI,       // semi-transparent flat triangles, all four modes
    GEN_LINEAS,     // lines and polylines
    GEN_SOBRE_FUENTE,  // textured sprites, rectangles and polygons over their own CLUT row or texels
    GEN_CLASES
};

extern const char *const gpu_nombres_clase[GEN_CLASES];

void gpu_flujo_agregar(FlujoGpu *f, int puerto, uint32_t palabra);
void gpu_flujo_liberar(FlujoGpu *f);
// Appends a stream of `cantidad` steps (commands, settings or transfers) after a
// preamble that resets the GPU, sets a 320x240 display and uploads texture pages and
// palettes. A benchmark class draws inside 320x240.
void gpu_generar_flujo(FlujoGpu *f, uint32_t semilla, uint32_t cantidad, ClaseFlujo clase);
// Text form: one "GP0 xxxxxxxx" or "GP1 xxxxxxxx" line per word.
int gpu_flujo_escribir_texto(const FlujoGpu *f, FILE *salida);
