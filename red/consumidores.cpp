// What the duel hands to the spectator feed, the wait view, the curtain and
// the end screen: those parts are not built
// yet, so each entry does nothing or answers "none".
#include "red/interno.h"

void espectador_recibir(const uint8_t *, size_t) {}
void espectador_bombear(void) {}
void espera_cerrar(void) {}
int cortina_abierta(void) { return 0; }
int32_t espera_cuadro(int, int, uint16_t) { return -1; }
int espera_activa(void) { return 0; }
void espera_reloj(int32_t, int) {}
int final_activa(void) { return 0; }
