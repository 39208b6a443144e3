// Stand-ins the effect marks need until the Oracle and the 3D field's panel land.
#include "campo/campo.h"
#include "campo/marcas_oraculo.h"
#include "red/red.h"

// ---- The Oracle's badge offsets ----
static float insignia[2][2];

void oraculo_desplazamiento_insignia(int32_t grande, float *dx, float *dy) {
    *dx = insignia[grande != 0][0], *dy = insignia[grande != 0][1];
}
void oraculo_provisional_insignia(int32_t grande, float dx, float dy) {
    insignia[grande != 0][0] = dx, insignia[grande != 0][1] = dy;
}

// ---- The local side of the online game view ----
int32_t campo_lado_red(void) {
    if (!red_vista_juego()) return 0;
    uint32_t rol = red_rol();
    return rol == 1 ? 0 : rol == 2 ? 1 : -1;
}
