// The mod layer's features before their own code comes: no-op entry points.
#include "mods/funciones.h"

uint16_t oraculo_filtro_mando(uint32_t, uint16_t botones) { return botones; }
uint32_t oraculo_gancho_dibujo(PrimitivaDescrita *, void *) { return 0; }
