// HD_TRAZA_DIBUJOS: the renderer logs each HD draw it takes from the list, with the mod
// frame and the image's name, so tests and people see where HD images landed.
#include <cstdio>

#include "hd/cartahd.h"
#include "hd/medios.h"
#include "mods/imagenes.h"
#include "mods/mods.h"
#include "plataforma/config.h"

namespace {

uint64_t cuadro_mods(void) { return mods_cuadro_contador; }

void nombrar(IdImagenHd id, char *salida, int32_t tamano) {
    const char *ruta = packs_imagen_ruta(id);
    if (ruta && ruta[0]) snprintf(salida, (size_t)tamano, "%s", ruta);
    else if (id >= LIENZO_BASE && id < LIENZO_BASE + LIENZOS_MAX) snprintf(salida, (size_t)tamano, "lienzo %08X", id);
    else snprintf(salida, (size_t)tamano, "#%08X", id);
}

}  // namespace

void hd_traza_iniciar(void) {
    if (config_bool("HD_TRAZA_DIBUJOS", 0)) hd_fijar_traza_dibujos(cuadro_mods, nombrar);
    else hd_fijar_traza_dibujos(nullptr, nullptr);
}
