// The three 16-bit root counters. Values are computed from the cycle counter, not
// ticked; interrupts are scheduler events placed where a counter reaches its goal.
#pragma once
#include <cstdint>

#include "nucleo/cpu.h"

struct ContadorRaiz {
    uint32_t modo;
    uint32_t objetivo;
    uint64_t ciclo_base;
    uint32_t valor_base;
};

void bus_iniciar_contadores(void);
uint32_t contador_valor(int n);
uint32_t contador_leer(uint32_t dir);
void contador_escribir(uint32_t dir, uint32_t v);
void contador_programar(int n);
const ContadorRaiz *contador(int n);
