// HD media services the core and the sound processor call.
#pragma once
#include <cstdint>

void musica_iniciar_red(void);
void sonidos_mezclar(int16_t *muestras, int32_t n);
