// What the room messages hand to the lockstep, the hashes, the direct path, the
// spectator feed, the wait view and the music: those parts of the duel are not
// built yet, so each entry does nothing.
#include "red/interno.h"

void espectador_recibir(const uint8_t *, size_t) {}
void espectador_bombear(void) {}
uint8_t p2p_bloque_propio[12];
uint32_t p2p_bloque_listo;
void p2p_poner_candidatos(const uint8_t *) {}
void p2p_bombear(void (*)(const uint8_t *, size_t)) {}
int p2p_abierto(void) { return 0; }
void p2p_mandar(const uint8_t *, size_t) {}
int32_t p2p_rtt(void) { return -1; }
void p2p_empezar(uint32_t) {}
void p2p_cerrar(void) {}
void espera_cerrar(void) {}
void musica_aparte_pausa(int) {}
int cortina_abierta(void) { return 0; }
int32_t efectos_menu_remoto_lado(void) { return -1; }
void efectos_menu_remoto_cuadro(uint16_t, uint16_t) {}
int efectos_menu_juego_abierto(void) { return 0; }
uint16_t efectos_confirmar_vencido(void) { return 0; }
uint32_t pantalla_actual(void) { return 0; }
int32_t espera_cuadro(int, int, uint16_t) { return -1; }
int espera_activa(void) { return 0; }
void espera_reloj(int32_t, int) {}
uint32_t musica_final_estado(void) { return 0; }
int final_activa(void) { return 0; }
