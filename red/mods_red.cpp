#include "red/mods_red.h"

#include <cstdio>

#include "mods/eventos.h"
#include "mods/mods.h"
#include "nucleo/registro.h"
#include "red/red.h"
#include "red/rival/rival.h"

uint32_t red_filtro_primitivas(PrimitivaDescrita *, void *) { return 0; }
uint32_t red_gancho_carta_antes(CpuContexto *) { return 0; }
uint32_t red_gancho_carta_despues(CpuContexto *) { return 0; }
uint32_t red_gancho_lp(CpuContexto *) { return 0; }

