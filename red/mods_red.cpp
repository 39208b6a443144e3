#include "red/mods_red.h"

#include <cstdio>

#include "mods/eventos.h"
#include "mods/mods.h"
#include "nucleo/registro.h"
#include "red/red.h"
#include "red/rival/rival.h"

void armar_iniciar(void) {}
void armar_mazo_cuadro(void) {}
uint16_t armar_filtro_mando(uint32_t, uint16_t botones) { return botones; }
void reglas_iniciar(void) { gancho_registrar("duelo.armar_mazos", reglas_semilla, reglas_arreglar_mazo_maquina); }
uint32_t reglas_semilla(CpuContexto *) { return 0; }
// With the online rival, both decks go in the order both machines agreed on.
uint32_t reglas_arreglar_mazo_maquina(CpuContexto *ctx) {
    if (!red_rol()) rival_mazos_en_maquina(ctx);
    return 0;
}

uint32_t red_filtro_primitivas(PrimitivaDescrita *, void *) { return 0; }
uint32_t red_gancho_carta_antes(CpuContexto *) { return 0; }
uint32_t red_gancho_carta_despues(CpuContexto *) { return 0; }
uint32_t red_gancho_lp(CpuContexto *) { return 0; }

void vigia_iniciar(void) {}
void vigia_cuadro(uint32_t, EventoDatos *, void *) {}
uint32_t vigia_pensar(CpuContexto *) { return 0; }
