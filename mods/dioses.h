// The three god cards: which cards they are, and the hooks that keep them from
// changing sides (placed on the game's control-taking routines, found in guest RAM
// by their code patterns while the duel screen is up).
#pragma once
#include <cstdint>

#include "mods/eventos.h"
#include "nucleo/cpu.h"

constexpr uint32_t DIOSES_LUGARES = 8;
constexpr uint32_t DIOSES_RUTINA_HECHIZOS = 0x80026B48u;  // a j to the spell dispatcher
constexpr uint32_t DIOSES_JAL_CONTROL = 0x0C0096FBu;      // jal 0x80025BEC

enum TipoLugarDios : uint32_t { DIOS_CUERPO_ROBO, DIOS_FENDRIX_MAQUINA, DIOS_QUELLOR };

struct LugarDios {
    uint32_t direccion, tipo, objetivo;  // objetivo: the target byte (kind 0), else 0
    uint32_t palabra0, palabra1;         // the words at the address and + 4 when hooked
};

int dioses_es_dios(int32_t carta);
uint32_t dioses_ganchos_puestos(void);
uint32_t dioses_lugares(const LugarDios **lugares);
void dioses_cargar(void);
void dioses_cuadro(uint32_t tipo, EventoDatos *datos, void *contexto);
void dioses_al_recargar(uint32_t tipo, EventoDatos *datos, void *contexto);
// One search step in the duel screen, and the full-RAM walk it makes (also benchmarked).
void dioses_buscar(CpuContexto *ctx);
void dioses_escanear(CpuContexto *ctx);
uint32_t dioses_buscar_direccion(CpuContexto *ctx, uint32_t inicio, uint32_t k, uint32_t registro);
void dioses_quitar_ganchos(CpuContexto *ctx);
// Protection records held while a hooked routine runs: put back, or forgotten when a
// state is loaded (the loaded RAM holds none of the changes).
uint32_t dioses_retenidos(void);
void dioses_restaurar(CpuContexto *ctx);
void dioses_olvidar(void);
