// Entry points of the mod layer's features that stand in the core's orders, its pad
// chain and its draw slots. Each feature's own issue fills its file in; until then
// each is a no-op and a filter passes its buttons through.
#pragma once
#include <cstdint>

#include "gpu/hd.h"
#include "mods/eventos.h"
#include "nucleo/cpu.h"

struct FlujoEstado;

// ---- Events, screens and the MSDS sub-section ----
void evento_iniciar(void);
void evento_cuadro(CpuContexto *ctx);
void evento_estado_guardar(FlujoEstado *f);

// ---- Mod file ----
#include "mods/modjson.h"

// ---- Cards, packs ----
void cartas_iniciar(void);
int packs_cargar(void);
void packs_liberar(void);

// ---- Card rules and effects ----
void efectos_iniciar(void);
void efectos_estado(FlujoEstado *f);
uint16_t efectos_filtro_mando(uint32_t puerto, uint16_t botones);
void dioses_iniciar(void);
void equipos_iniciar(void);
void equipos_estado(FlujoEstado *f);  // the EQPS sub-section
void equipos_olvidar_estado(void);
void fusion_iniciar(void);
void campana_iniciar(void);
void campana_cuadro(void);
void prueba_duelo_iniciar(void);
void prueba_duelo_cuadro(void);
void prueba_duelo_tecla(int tecla);  // the platform's F6 hook with the live editor on
int campana_bandera(int n);           // story flag n of the save data: 0 or 1
int tienda_en_tienda(void);           // 1 while the game shows its card shop

// ---- Prizes, community files, autosave ----
void premios_cuadro(void);
void premios_contar_trampa(CpuContexto *ctx);  // after the game's trap search
void premios_terminar(void);
void premios_reiniciar(void);
uint16_t premios_filtro_mando(uint32_t puerto, uint16_t botones);
void comunidad_cuadro(void);
void autoguardado_iniciar(void);
void autoguardado_cuadro(void);
void autoguardado_reiniciar(void);

// ---- Oracle ----
void oraculo_iniciar(void);
void oraculo_cuadro(void);
void oraculo_reiniciar(void);
uint16_t oraculo_filtro_mando(uint32_t puerto, uint16_t botones);
uint32_t oraculo_gancho_dibujo(PrimitivaDescrita *primitiva, void *contexto);
