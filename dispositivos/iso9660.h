// ISO9660 lookup: finds a file or directory by path through disco_leer_datos, so
// overridden sectors are seen. Never logs.
#pragma once
#include <cstdint>

struct ImagenDisco;

struct EntradaIso {
    char nombre[128];  // cut at ';', without a final '.'
    char ruta[512];    // \DATA\WA_MRG.MRG
    uint32_t lba;
    uint32_t tamano;
    uint32_t directorio;
    uint32_t banderas;
};

typedef int (*FuncionRecorridoIso)(const EntradaIso *e, void *contexto);  // non-zero stops

#define ISO_MAX_PROFUNDIDAD 16

// path: "cdrom:" / "CDROM:" prefix, ";1", either slash and any letter case
int disco_iso_buscar(ImagenDisco *img, const char *ruta, EntradaIso *salida);
int disco_iso_descriptor(ImagenDisco *img, uint32_t *lba_raiz, uint32_t *tamano_raiz);
int disco_iso_recorrer(ImagenDisco *img, uint32_t lba, uint32_t tamano, const char *padre, int recursivo,
                       FuncionRecorridoIso funcion, void *contexto, int profundidad);
int disco_iso_comparar(const EntradaIso *e, void *contexto);
