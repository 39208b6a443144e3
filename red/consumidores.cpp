// What the room messages hand to the lockstep, the hashes, the direct path, the
// spectator feed, the wait view and the music: those parts of the duel are not
// built yet, so each entry does nothing.
#include "red/interno.h"

void red_guardar_entrada_rival(uint32_t, uint16_t) {}
void red_recibir_directo(const uint8_t *, size_t) {}
void red_comparar_hash(uint32_t) {}
void red_reenviar_ventana(void) {}
void red_escribir_diagnostico(void) {}
void espectador_recibir(const uint8_t *, size_t) {}
void espectador_bombear(void) {}
uint8_t p2p_bloque_propio[12];
uint32_t p2p_bloque_listo;
void p2p_poner_candidatos(const uint8_t *) {}
void p2p_bombear(void (*)(const uint8_t *, size_t)) {}
int p2p_abierto(void) { return 0; }
int32_t p2p_rtt(void) { return -1; }
void p2p_empezar(uint32_t) {}
void p2p_cerrar(void) {}
void espera_cerrar(void) {}
void musica_aparte_pausa(int) {}
int cortina_abierta(void) { return 0; }
