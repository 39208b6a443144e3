// The mod layer's features before their own code comes: no-op entry points.
#include "mods/funciones.h"

void oraculo_iniciar(void) {}
void oraculo_cuadro(void) {}
void oraculo_reiniciar(void) {}
uint16_t oraculo_filtro_mando(uint32_t, uint16_t botones) { return botones; }
uint32_t oraculo_gancho_dibujo(PrimitivaDescrita *, void *) { return 0; }
