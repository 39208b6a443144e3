// The mod layer's features before their own code comes: no-op entry points.
#include "mods/funciones.h"

// The screen detection and duel events come with their own code; the bus and the
// interpreter-side hook dispatch are set up here already.
void evento_iniciar(void) {
    evento_bus_iniciar();
    gancho_instalar_despachadores();
}
void evento_cuadro(CpuContexto *) {}
void evento_estado_guardar(FlujoEstado *) {}

void efectos_iniciar(void) {}
void efectos_estado(FlujoEstado *) {}
uint16_t efectos_filtro_mando(uint32_t, uint16_t botones) { return botones; }
void dioses_iniciar(void) {}
void campana_iniciar(void) {}
void campana_cuadro(void) {}
void prueba_duelo_iniciar(void) {}
void prueba_duelo_cuadro(void) {}

void premios_cuadro(void) {}
void premios_terminar(void) {}
void premios_reiniciar(void) {}
uint16_t premios_filtro_mando(uint32_t, uint16_t botones) { return botones; }
void comunidad_cuadro(void) {}
void autoguardado_iniciar(void) {}
void autoguardado_cuadro(void) {}
void autoguardado_reiniciar(void) {}

void oraculo_iniciar(void) {}
void oraculo_cuadro(void) {}
void oraculo_reiniciar(void) {}
uint16_t oraculo_filtro_mando(uint32_t, uint16_t botones) { return botones; }
uint32_t oraculo_gancho_dibujo(PrimitivaDescrita *, void *) { return 0; }
