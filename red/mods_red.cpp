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
// The rival's end after an illegal deck comes with its duel play; until then the
// report is only logged.
void rival_mazo_ilegal(uint32_t mascara, const InfraccionMazo infracciones[2]) {
    for (int j = 0; j < 2; j++)
        if (mascara >> j & 1) REG(0, "rival: el mazo %s no cumple las reglas: %s", j ? "del rival" : "propio",
                                  infracciones[j].detalle_es);
}


void vigia_iniciar(void) {}
void vigia_cuadro(uint32_t, EventoDatos *, void *) {}
uint32_t vigia_pensar(CpuContexto *) { return 0; }
