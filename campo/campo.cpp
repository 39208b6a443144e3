#include "campo/campo.h"

void modelos_iniciar(const char *) {}
void modelos_cuadro(void) {}
void modelos_cerrar(void) {}
void modelos_reiniciar(void) {}
uint16_t modelos_filtro_mando(uint32_t, uint16_t botones) { return botones; }

void entorno_iniciar(void) {}
void entorno_cuadro(void) {}
uint32_t entorno_gancho_dibujo(PrimitivaDescrita *, void *) { return 0; }
