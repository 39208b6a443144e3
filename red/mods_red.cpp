#include "red/mods_red.h"

#include <cstdio>

#include "mods/eventos.h"
#include "mods/mods.h"
#include "nucleo/registro.h"
#include "red/red.h"
#include "red/rival/rival.h"

static const char ETIQUETA[] = "rival";

void armar_iniciar(void) {}
void armar_mazo_cuadro(void) {}
uint16_t armar_filtro_mando(uint32_t, uint16_t botones) { return botones; }
uint32_t red_filtro_primitivas(PrimitivaDescrita *, void *) { return 0; }
uint32_t red_gancho_carta_antes(CpuContexto *) { return 0; }
uint32_t red_gancho_carta_despues(CpuContexto *) { return 0; }
uint32_t red_gancho_lp(CpuContexto *) { return 0; }

void vigia_iniciar(void) {}
void vigia_cuadro(uint32_t, EventoDatos *, void *) {}
uint32_t vigia_pensar(CpuContexto *) { return 0; }

// Stand-in until the AI watchdog lands.
uint32_t vigia_pensar_rival(CpuContexto *) { return 0; }
