// The MIPS I interpreter: the reference executor.
#pragma once
#include <cstdint>

#include "nucleo/cpu.h"

void interp_ejecutar(CpuContexto *ctx, uint32_t pc, uint32_t ra_esperada, uint32_t espera_retorno);
void interp_llamar(CpuContexto *ctx, uint32_t pc);
[[noreturn]] void interp_correr_desde(CpuContexto *ctx, uint32_t pc);
void interp_llamada(CpuContexto *ctx, uint32_t destino);
[[noreturn]] void interp_excepcion(CpuContexto *ctx, uint32_t codigo, uint32_t pc, uint32_t en_ranura,
                                   uint32_t dir_salto, uint32_t dir_mala, uint32_t coprocesador);
void interp_reiniciar(void);
void interp_estadisticas(void);
void interp_fijar_traza(uint32_t bajo, uint32_t alto, uint64_t cuenta);
void interp_fijar_tiempos(int activo);  // multiply/divide latency; off during comparisons

// Decoded instructions of main RAM written by a path other than a store.
void interp_invalidar_rango(uint32_t dir, uint32_t bytes);
void interp_invalidar_todo(void);
// Test seam: 0 runs every instruction through the undecoded loop.
void interp_fijar_decodificado(int activo);

extern uint64_t rt_interpretadas;  // guest instructions the interpreter executed since start
