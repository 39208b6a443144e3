// What the duel hands to the spectator feed, the wait view, the curtain,
// the end screen and the card effects' choice menus: those parts are not built
// yet, so each entry does nothing or answers "none".
#include "red/interno.h"

void espectador_recibir(const uint8_t *, size_t) {}
void espectador_bombear(void) {}
void espera_cerrar(void) {}
int cortina_abierta(void) { return 0; }
int32_t efectos_menu_remoto_lado(void) { return -1; }
void efectos_menu_remoto_cuadro(uint16_t, uint16_t) {}
int efectos_menu_juego_abierto(void) { return 0; }
uint16_t efectos_confirmar_vencido(void) { return 0; }
int32_t espera_cuadro(int, int, uint16_t) { return -1; }
int espera_activa(void) { return 0; }
void espera_reloj(int32_t, int) {}
int final_activa(void) { return 0; }
