// Serial port, pads and memory cards: not emulated yet.
#include "dispositivos/sio.h"

#include "nucleo/dispositivos_nucleo.h"
#include "nucleo/estado.h"

uint16_t (*sio_filtro_mando)(uint32_t puerto, uint16_t botones);
void (*sio_gancho_mandos)(uint16_t local, uint16_t salida[2]);

void sio_iniciar(void) {}
void sio_cuadro(void) {}
void sio_aviso_guardado(void (*)(uint32_t, const char *)) {}
int sio_tarjeta_insertar(uint32_t, const char *) { return 0; }
void sio_tarjetas_expulsar(void) {}
void sio_estado_serializar(FlujoEstado *) {}
void sio_escribir_registro(uint32_t, uint32_t, int) {}
uint32_t sio_leer_registro(uint32_t, int) { return 0; }
