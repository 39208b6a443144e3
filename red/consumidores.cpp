// What the duel hands to the spectator feed: that part is not built yet, so each
// entry does nothing. The field map comes with the 3D battles; until then it is "none".
#include "red/interno.h"
#include "red/pantallas/pantallas.h"

void espectador_recibir(const uint8_t *, size_t) {}
void espectador_bombear(void) {}
uint64_t mapa_campo_huella(void) { return 0; }
uint8_t *mapa_campo_dibujar(float, float, float, float, int32_t, int32_t, int) { return nullptr; }
