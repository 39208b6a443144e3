// MDEC: not emulated yet.
#include "nucleo/dispositivos_nucleo.h"
#include "nucleo/estado.h"

void mdec_iniciar(void) {}
void mdec_estado(FlujoEstado *) {}
