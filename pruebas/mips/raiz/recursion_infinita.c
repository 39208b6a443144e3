/* Recurses without end through a function pointer, so every level is a guest call. */
#include "comun/bios.h"

static int (*volatile siguiente)(int);

static int baja(int n) { return siguiente(n + 1) + 1; }

int main(void) {
    siguiente = baja;
    return baja(0);
}
