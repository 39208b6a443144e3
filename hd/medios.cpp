#include "hd/medios.h"

void musica_iniciar_red(void) {}
void sonidos_mezclar(int16_t *, int32_t) {}
