// File layer: every file the engine opens by UTF-8 path goes through here, so that
// Windows sees the wide path instead of the system code page. Never logs.
#pragma once
#include <cstdint>
#include <cstdio>

// Seekable reader of asset files (packs, folders).
struct ArchivoLector {
    FILE *flujo;     // null when closed
    int64_t tamano;  // file length when opened
};

FILE *archivo_abrir(const char *ruta, const char *modo);

int archivo_lector_abrir(ArchivoLector *l, const char *ruta);
int archivo_lector_leer(ArchivoLector *l, int64_t desplazamiento, void *destino, uint64_t cuenta);
void archivo_lector_cerrar(ArchivoLector *l);

// Whole file plus a NUL; tope 0 means no size cap. Free with free().
void *archivo_leer_completo(const char *ruta, uint64_t *tamano, uint64_t tope);

// Data files of a disc image. Only regular files open: a FILE line of a cue sheet
// may name anything, and a device or a folder is no disc.
FILE *archivo_imagen_abrir(const char *ruta, const char *modo);
int64_t archivo_imagen_tamano(FILE *f);
int archivo_imagen_leer(FILE *f, uint64_t desplazamiento, void *destino, uint64_t cuenta);
void archivo_imagen_cerrar(FILE *f);
