// Stand-ins the effect marks need until the 3D field's panel lands.
#include "campo/campo.h"
#include "campo/marcas_oraculo.h"
#include "red/red.h"

// ---- The local side of the online game view ----
int32_t campo_lado_red(void) {
    if (!red_vista_juego()) return 0;
    uint32_t rol = red_rol();
    return rol == 1 ? 0 : rol == 2 ? 1 : -1;
}
