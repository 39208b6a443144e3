#include "red/mods_red.h"

#include <cstdio>

#include "mods/eventos.h"
#include "mods/mods.h"
#include "nucleo/registro.h"
#include "red/red.h"
#include "red/rival/rival.h"

static const char ETIQUETA[] = "rival";

// The rival's end after an illegal deck comes with its duel play; until then the
// report is only logged.
void rival_mazo_ilegal(uint32_t mascara, const InfraccionMazo infracciones[2]) {
    for (int j = 0; j < 2; j++)
        if (mascara >> j & 1) REG(0, "rival: el mazo %s no cumple las reglas: %s", j ? "del rival" : "propio",
                                  infracciones[j].detalle_es);
}

uint32_t red_filtro_primitivas(PrimitivaDescrita *, void *) { return 0; }
uint32_t red_gancho_carta_antes(CpuContexto *) { return 0; }
uint32_t red_gancho_carta_despues(CpuContexto *) { return 0; }
uint32_t red_gancho_lp(CpuContexto *) { return 0; }

// Stand-ins until rival duel play lands.
int32_t rival_segundos_turno(void) {
    if (rival.camino != CAMINO_DUELO || rival.lado_turno < 0 || rival.tiempo_turno <= 0) return -1;
    int64_t s = (int64_t)rival.tiempo_turno - (int64_t)((mods_cuadro_contador - rival.turno_desde) / 60);
    return s < 0 ? 0 : (int32_t)s;
}
