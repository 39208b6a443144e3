// The field map comes with the 3D battles; until then it is "none".
#include "red/interno.h"
#include "red/pantallas/pantallas.h"

uint64_t mapa_campo_huella(void) { return 0; }
uint8_t *mapa_campo_dibujar(float, float, float, float, int32_t, int32_t, int) { return nullptr; }
