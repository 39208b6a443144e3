#include "herramientas/guion.h"

#include <cstdio>

#include "nucleo/registro.h"

static const char ETIQUETA[] = "guion";

int guion_cargar(const char *ruta) {
    // Scripted runs come with the automation tools; until then a script cannot load.
    REG(0, "guiones todavía no disponibles: %s", ruta);
    return 1;
}

void guion_cuadro(CpuContexto *, uint64_t) {}
