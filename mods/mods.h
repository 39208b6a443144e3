// The mod layer as the core sees it. Until the mod layer is built its services do
// nothing: no mod file, no packs, no features.
#pragma once
#include <cstdint>

#include "nucleo/cpu.h"

struct FlujoEstado;

void mods_iniciar(CpuContexto *ctx, const char *disco);
void mods_cuadro(void);
void mods_terminar(void);
uint32_t mods_profundidad_llamadas(void);
uint32_t mods_llamar_juego(CpuContexto *ctx, uint32_t dir, uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3);
void mods_estado_guardar(FlujoEstado *f);
uint16_t mods_filtro_mando(uint32_t puerto, uint16_t botones);

int gancho_registrar(const char *nombre, uint32_t (*antes)(CpuContexto *), void (*despues)(CpuContexto *));
uint32_t gancho_despachar_antes(CpuContexto *ctx, uint32_t dir);
void gancho_despachar_despues(CpuContexto *ctx, uint32_t dir);
