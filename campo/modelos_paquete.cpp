// Model slots: records of the models pack (zlib streams of one slot each) and slots
// of the disc's DATA/MODEL.MRG. Nothing is logged here.
#include <cstdlib>
#include <cstring>

#include "campo/modelos.h"
#include "dispositivos/cdrom.h"
#include "dispositivos/descompresores.h"

static uint32_t le32(const uint8_t *p) { return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24; }

int modelos_abrir_paquete(ArchivoLector *l, const char *ruta, uint32_t *cantidad) {
    if (!l || !ruta || !*ruta || archivo_lector_abrir(l, ruta) != 0) return 0;
    uint8_t c[16];
    if (archivo_lector_leer(l, 0, c, sizeof c) == 0 && le32(c) == PAQUETE_MODELOS_MAGIA && le32(c + 4) == 1 &&
        le32(c + 12) == MODELOS_RANURA) {
        if (cantidad) *cantidad = le32(c + 8);
        return 1;
    }
    archivo_lector_cerrar(l);
    return 0;
}

int modelos_leer_paquete(ArchivoLector *l, uint32_t cantidad, uint32_t i, uint8_t *destino) {
    if (!l || !l->flujo || !destino || i >= cantidad) return 0;
    uint8_t e[8];
    if (archivo_lector_leer(l, 16 + 8 * (int64_t)i, e, sizeof e) != 0) return 0;
    uint32_t desde = le32(e), largo = le32(e + 4);
    if (desde == 0 || largo < 3) return 0;
    // The record's size comes from the file: it must lie inside it and be no larger
    // than a slot's stream can be, before anything is allocated for it.
    if ((uint64_t)desde + largo > (uint64_t)l->tamano || largo > MODELOS_RANURA + 65536) return 0;
    uint8_t *z = (uint8_t *)malloc(largo);
    if (!z) return 0;
    uint64_t hechos = 0;
    int bien = archivo_lector_leer(l, desde, z, largo) == 0 &&
               disco_inflar(z + 2, largo - 2, destino, MODELOS_RANURA, &hechos) == 0 && hechos == MODELOS_RANURA;
    free(z);
    return bien;
}

// The first `sectores` sectors of disc slot `numero` into a new slot-sized buffer, the
// rest zero; null when the slot is absent, short or unreadable.
static uint8_t *leer_disco(int32_t numero, uint32_t sectores) {
    const AjustesModelos &a = modelos_ajustes;
    if (numero < 0 || a.mrg_tamano == 0 || (uint64_t)a.mrg_tamano < ((uint64_t)numero + 1) * MODELOS_RANURA)
        return nullptr;
    uint8_t *s = (uint8_t *)malloc(MODELOS_RANURA);
    if (!s) return nullptr;
    bool ceros = true;
    for (uint32_t k = 0; k < sectores; k++) {
        uint8_t *d = s + (size_t)k * 2048;
        modelos_sectores_leidos++;
        if (cdrom_leer_sector_datos((int32_t)(a.mrg_lba + (uint32_t)numero * MODELOS_SECTORES + k), d) != 0) {
            free(s);
            return nullptr;
        }
        if (k < 4 && ceros) {
            for (int j = 0; j < 2048 && ceros; j++) ceros = d[j] == 0;
            if (k == 3 && ceros) {
                free(s);
                return nullptr;
            }
        }
    }
    memset(s + (size_t)sectores * 2048, 0, MODELOS_RANURA - (size_t)sectores * 2048);
    return s;
}

static uint8_t *leer_paquete(int32_t numero) {
    const AjustesModelos &a = modelos_ajustes;
    if (numero < 0) return nullptr;
    uint8_t *s = (uint8_t *)malloc(MODELOS_RANURA);
    if (s && modelos_leer_paquete(const_cast<ArchivoLector *>(&a.lector), a.paquete_cantidad, (uint32_t)numero, s))
        return s;
    free(s);
    return nullptr;
}

uint8_t *modelos_leer_disco(int32_t numero, int fuente) {
    if (fuente == 1) return leer_paquete(numero);
    return fuente == 0 ? leer_disco(numero, MODELOS_SECTORES) : nullptr;
}

uint8_t *modelos_leer_para_decodificar(int32_t numero, int fuente) {
    if (fuente == 1) return leer_paquete(numero);
    return fuente == 0 ? leer_disco(numero, MODELOS_SECTORES_HMD) : nullptr;
}
