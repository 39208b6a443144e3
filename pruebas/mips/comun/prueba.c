/*
 * Prints one result line for each check through bios_printf and tallies checks and failures in two
 * static counters, which prueba_fin reads, so it belongs after the last check.
 */
#include "comun/prueba.h"

#include "comun/bios.h"

static int prueba_total;
static int prueba_fallos;

void prueba_ok(const char *nombre) {
    prueba_total++;
    bios_printf("OK %s\n", nombre);
}

void prueba_fallo(const char *nombre) {
    prueba_total++;
    prueba_fallos++;
    bios_printf("FALLO %s\n", nombre);
}

int prueba_verificar(int condicion, const char *nombre) {
    if (condicion)
        prueba_ok(nombre);
    else
        prueba_fallo(nombre);
    return condicion;
}

int prueba_fin(void) {
    bios_printf("%d pruebas, %d fallos\n", prueba_total, prueba_fallos);
    return prueba_fallos;
}
