// The pack image registry: ids for pack-relative images, and the pixel providers the
// HD layer loads them through (a worker one and a main-thread one).
//
// Entries live in fixed chunks that never move, and the count is published after the
// entry is complete, so the HD layer's workers read them while the main thread
// registers more. Freeing the registry waits for the loads still in flight.
#pragma once
#include <cstdint>

#include "gpu/hd.h"

constexpr uint32_t PIEZAS_MAX = 8;

struct ImagenPack {
    char *ruta_relativa;
    uint32_t pack;
    char *ruta_completa;  // "" for a joined image; null when the copy failed
    uint32_t piezas;      // 0, or 2..8 for a joined image
    uint32_t pieza[PIEZAS_MAX + 1];
};

IdImagenHd packs_imagen(const char *ruta);
IdImagenHd packs_ruta_imagen_pack(uint32_t pack, const char *ruta, const char *ruta_completa);
// A joined image of registered members, top to bottom (0 when the array cannot grow).
IdImagenHd packs_imagen_unida(uint32_t pack, const IdImagenHd *piezas, uint32_t cantidad);
uint8_t *packs_cargar_imagen(const char *ruta, int32_t *ancho, int32_t *alto);
// The same pixels lent by the calling thread until its next borrowed image load (see
// imagen_cargar_prestada): not freed by the caller.
const uint8_t *packs_cargar_imagen_prestada(const char *ruta, int32_t *ancho, int32_t *alto);
const char *packs_imagen_ruta(IdImagenHd id);
int packs_imagen_tamano(IdImagenHd id, int32_t *ancho, int32_t *alto);
uint32_t packs_imagenes_cuenta(void);
void packs_refrescar(IdImagenHd id);
int packs_recargar_imagen(const char *ruta);
int packs_recargar_carpeta(const char *carpeta_relativa);

uint8_t *packs_cargar_indice(IdImagenHd id, int32_t *ancho, int32_t *alto);
int packs_diferible(IdImagenHd id);
const uint8_t *packs_proveedor_directo(IdImagenHd id, int32_t *ancho, int32_t *alto);

// Empties the registry and the direct provider's cache (after in-flight loads end).
void packs_imagenes_liberar(void);
// Decodes done by the direct provider since start (for tests).
uint64_t packs_decodificaciones_directas(void);
// Failed direct decodes of the run (the first 20 give a notice).
uint32_t packs_fallos_directos(void);
