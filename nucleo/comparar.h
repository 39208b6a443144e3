// Comparison mode: translated functions checked against interpreted runs.
#pragma once
#include <cstdint>

#include "nucleo/cpu.h"
#include "nucleo/rt.h"

void comparar_configurar(uint32_t n);
bool comparar_toca(uint32_t dir);  // this call is due for a comparison
void comparar_funcion(CpuContexto *ctx, uint32_t dir, FuncionHost f);
bool comparar_en_curso(void);
[[noreturn]] void comparar_excepcion(CpuContexto *ctx, const char *texto);
void comparar_abandonar(void);
void comparar_estadisticas(void);
