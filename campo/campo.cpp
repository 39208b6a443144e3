#include "campo/campo.h"

#include <cstdio>

uint16_t modelos_filtro_mando(uint32_t, uint16_t botones) { return botones; }

int32_t modelos_orden_vivo(const ValorJson *, char *salida, int32_t capacidad) {
    if (!salida || capacidad <= 0) return 0;
    return (int32_t)snprintf(salida, (size_t)capacidad, ",\"ok\":false,\"error\":\"sin modelos 3D\"}\n");
}

// ---- Stand-in of the attack effects, until they land ----
void ataque_dibujar(const CamaraCampo *) {}
