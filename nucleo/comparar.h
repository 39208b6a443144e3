// Comparison mode: translated functions checked against interpreted runs.
#pragma once
#include <cstddef>
#include <cstdint>

#include "nucleo/cpu.h"
#include "nucleo/rt.h"

void comparar_configurar(uint32_t n);
// True when this call is due for a comparison (and counts it in its record).
bool comparar_debido(uint32_t dir);
// Runs the call interpreted and translated from one snapshot and keeps one result:
// 0 equal, 1 different, -1 not compared (the translation ran alone).
int interp_comparar(CpuContexto *ctx, uint32_t dir, FuncionHost f);
// Describes where two state blobs differ; gives the number of zones. *real is set
// when a zone lies outside COP0 and the devices.
int comparar_diferencias(const uint8_t *a, const uint8_t *b, size_t longitud, char *texto, size_t capacidad,
                         int max_zonas, bool *real);
bool comparar_en_curso(void);       // a level's interpreted side is running
uint32_t comparar_profundidad(void);  // nested comparisons in progress
// A guest exception on the interpreted side: unwinds to the innermost active level.
[[noreturn]] void comparar_abandonar(const char *texto);
void comparar_abandonar(void);      // at every restart: drops the comparisons in progress
// The frame hook asks: true when this VBlank's hook must not run now (an
// interpreted pass is being re-run, or the guest frame was already served).
bool comparar_retener_cuadro(void);
void comparar_estadisticas(void);

// Names the interpreter calls.
static inline bool comparar_toca(uint32_t dir) { return comparar_debido(dir); }
static inline void comparar_funcion(CpuContexto *ctx, uint32_t dir, FuncionHost f) { interp_comparar(ctx, dir, f); }
[[noreturn]] static inline void comparar_excepcion(CpuContexto *, const char *texto) { comparar_abandonar(texto); }
