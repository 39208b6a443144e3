#include "hd/dialogo.h"
#include "hd/medios.h"
void escenas_iniciar(void) {}
void escenas_cuadro(void) {}
uint32_t escenas_gancho_dibujo(PrimitivaDescrita *, void *) { return 0; }
