// HD presentation and media before their own code comes: no-op entry points, filters
// that pass the buttons, draw handlers that draw nothing, services that answer "none".
#include "hd/medios.h"

void portada_iniciar(void) {}
void portada_cuadro(void) {}
uint32_t portada_gancho_dibujo(PrimitivaDescrita *, void *) { return 0; }
void logo_iniciar(void) {}
void logo_cuadro(void) {}
uint32_t logo_gancho_historia(CpuContexto *) { return 0; }

