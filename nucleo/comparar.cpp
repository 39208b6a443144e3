#include "nucleo/comparar.h"

#include "nucleo/motor.h"

static uint32_t comparar_n;

void comparar_configurar(uint32_t n) { comparar_n = n; }
bool comparar_toca(uint32_t) { return false; }
void comparar_funcion(CpuContexto *ctx, uint32_t, FuncionHost f) { f(ctx); }
bool comparar_en_curso(void) { return false; }
void comparar_excepcion(CpuContexto *, const char *texto) { motor_salir(texto); }
void comparar_abandonar(void) {}
void comparar_estadisticas(void) {}
