#include "hd/dialogo.h"
#include "hd/medios.h"
void dialogo_iniciar(void) {}
void dialogo_cuadro(void) {}
uint32_t dialogo_gancho_dibujo(PrimitivaDescrita *, void *) { return 0; }
