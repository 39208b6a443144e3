// Card copies and the pad hook slot until the serial port's own land: weak, so
// the serial port's definitions take their place at link time.
#include <cstdio>
#include <cstring>

#include "red/interno.h"

__attribute__((weak)) void (*sio_gancho_mandos)(uint16_t, uint16_t[2]);

__attribute__((weak)) void sio_tarjetas_esperar_guardado(void) {}

__attribute__((weak)) int tarjeta_leer_copia(const char *ruta, uint8_t *imagen) {
    FILE *f = fopen(ruta, "rb");
    if (!f) return 1;
    size_t n = fread(imagen, 1, RED_TARJETA, f);
    int extra = fgetc(f);
    fclose(f);
    return n == RED_TARJETA && extra == EOF ? 0 : -1;
}

__attribute__((weak)) int tarjeta_escribir_copia(const char *ruta, const uint8_t *imagen, char *error, size_t capacidad) {
    if (red_escribir_archivo(ruta, (const char *)imagen, RED_TARJETA) == 0) return 0;
    if (error && capacidad) snprintf(error, capacidad, "%s: no se pudo escribir", ruta);
    return -1;
}
