// The mod layer's features before their own code comes: no-op entry points.
#include "mods/funciones.h"

void campana_iniciar(void) {}
void campana_cuadro(void) {}
void prueba_duelo_iniciar(void) {}
void prueba_duelo_cuadro(void) {}

void autoguardado_iniciar(void) {}
void autoguardado_cuadro(void) {}
void autoguardado_reiniciar(void) {}

void oraculo_iniciar(void) {}
void oraculo_cuadro(void) {}
void oraculo_reiniciar(void) {}
uint16_t oraculo_filtro_mando(uint32_t, uint16_t botones) { return botones; }
uint32_t oraculo_gancho_dibujo(PrimitivaDescrita *, void *) { return 0; }
