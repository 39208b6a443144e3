// The test engine's stand-in for the mod layer: once the card tables move, text 7
// gets a custom text, so the guest's patched text pointers must lead there.
#include <cstdint>

#include "nucleo/memx.h"

static void guardar_texto_propio(CpuContexto *) {
    static const uint8_t texto[] = "propio";
    memx_guardar_texto(7, texto, sizeof texto - 1);
}

[[maybe_unused]] static const bool instalado = (memx_gancho_tras_mover = guardar_texto_propio, true);
