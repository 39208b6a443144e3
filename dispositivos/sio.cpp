// Serial port, pads and memory cards: not emulated yet.
#include "nucleo/dispositivos_nucleo.h"
#include "nucleo/estado.h"

void sio_iniciar(void) {}
void sio_cuadro(void) {}
void sio_aviso_guardado(void (*)(uint32_t, const char *)) {}
int sio_tarjeta_insertar(uint32_t, const char *) { return 0; }
void sio_tarjetas_expulsar(void) {}
void sio_estado(FlujoEstado *) {}
void sio_escribir_registro(uint32_t, uint32_t, int) {}
uint32_t sio_leer_registro(uint32_t, int) { return 0; }
