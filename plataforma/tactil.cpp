// Touch pad: the state the pump and the overlays share. The buttons, their layout
// and the layout editor are not built yet; until then the pad has no buttons.
#include "plataforma/tactil.h"

#include <cstdlib>
#include <cstring>

int tactil_iniciar(EstadoTactil *t) {
    memset(t, 0, sizeof *t);
    t->opacidad = 0.6f;
    return 0;
}

void tactil_liberar(EstadoTactil *t) {
    free(t->atlas);
    t->atlas = nullptr;
}

void tactil_cargar_posiciones(EstadoTactil *t, const char *ruta) {}

void tactil_distribuir(EstadoTactil *t, int ancho, int alto) {
    t->ancho = ancho;
    t->alto = alto;
}

void tactil_evento_dedo(EstadoTactil *t, uint64_t dedo, int tipo, float x, float y) {}

void tactil_soltar_todo(EstadoTactil *t) {
    t->botones = 0;
    t->turbo = 0;
}

uint16_t tactil_botones(const EstadoTactil *t) { return t->botones; }
