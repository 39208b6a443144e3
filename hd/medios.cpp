// HD presentation and media before their own code comes: no-op entry points, filters
// that pass the buttons, draw handlers that draw nothing, services that answer "none".
#include "hd/medios.h"

void hechas_iniciar(void) {}
void hechas_reiniciar(void) {}
uint32_t hechas_gancho_dibujo(PrimitivaDescrita *, void *) { return 0; }
void reverso_iniciar(void) {}
uint32_t reverso_recoger(PrimitivaDescrita *, void *) { return 0; }
void retratos_iniciar(void) {}
void retratos_cuadro(void) {}
uint32_t retratos_gancho_dibujo(PrimitivaDescrita *, void *) { return 0; }
void estrellas_iniciar(void) {}
void estrellas_cuadro(void) {}
void estrellas_al_empezar_duelo(uint32_t, EventoDatos *, void *) {}
void estrellas_al_terminar_duelo(uint32_t, EventoDatos *, void *) {}
void streamer_iniciar(void) {}
void streamer_cuadro(void) {}

