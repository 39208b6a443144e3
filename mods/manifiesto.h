// Texture replacement by origin: a pack's manifest.json names where the game's pixels
// of a texture lie in a disc file; their hash goes into the HD catalogue with the pack
// image. Also the small cache of disc files that pack loading and the card art read
// through, sector by sector and only where asked.
#pragma once
#include <cstddef>
#include <cstdint>

#include "gpu/hd.h"
#include "mods/json.h"

// Disc names up to 127 characters are accepted and always compared whole.
constexpr size_t DISCO_NOMBRE_MAX = 127;
constexpr int DISCO_ARCHIVOS_MAX = 4;
// A pack file cannot make the cache allocate more than this for one disc file.
constexpr uint64_t DISCO_ARCHIVO_MAX = 512ull << 20;

struct ArchivoDisco {
    char nombre[DISCO_NOMBRE_MAX + 1];  // as asked, without DATA/
    uint8_t *datos;                     // (sectors + 1) x 2048 bytes, filled on demand
    uint32_t tamano;
    uint32_t sector;   // first LBA
    uint8_t *leidos;   // one byte per sector; null once the whole file is in
};

// One registered manifest entry read by stride (no row_offsets).
struct TiraManifiesto {
    char archivo[DISCO_NOMBRE_MAX + 1];
    int64_t offset, clut_offset, stride;  // stride in 16-bit words
    uint32_t words, rows, bpp, clut_entries, alfa;
    IdImagenHd imagen;
};

int packs_cargar_manifiesto(int pack);
// Reads the origin's rows (and palette) from the disc and registers them for imagen.
// 0, or -1 with the reason in error.
int packs_registrar_origen(const ValorJson *entrada, IdImagenHd imagen, char *error, size_t tamano_error,
                           int indices);
int packs_unir_tiras(int pack, TiraManifiesto *tiras, int n);
IdImagenHd packs_tira_unida(const char *archivo, int64_t offset, int64_t clut_offset);
// Drops every pack's strips.
void packs_vaciar_tiras(void);

ArchivoDisco *packs_archivo_disco(const char *nombre);
int packs_disco_sectores(ArchivoDisco *archivo, int64_t desplazamiento, int64_t largo);
// The file's whole buffer (indexed by file offset; only the range is sure to be loaded)
// and its size; -1 when the range leaves the file or a sector does not read.
int packs_disco_rango(const char *nombre, int64_t desplazamiento, int64_t largo, const uint8_t **datos,
                      uint32_t *tamano);
int packs_disco_completo(const char *nombre, const uint8_t **datos, uint32_t *tamano);
void packs_vaciar_disco(void);
// Sectors read from the disc by the cache since start.
uint64_t packs_disco_lecturas(void);

// Live editor: one origin (a JSON object) for an image path (absolute, or under pack
// 0's image root).
int packs_registrar_editor(const ValorJson *origen, const char *imagen, char *mensaje, size_t tamano,
                           int volver_a_examinar);
int packs_reemplazar_textura(const ValorJson *origen, const char *imagen, char *mensaje, size_t tamano);
int packs_reemplazar_textura_sin_refresco(const ValorJson *origen, const char *imagen, char *mensaje, size_t tamano);

// Every description handed to the catalogue, with the never-halve flag the catalogue
// does not keep (for tests and tools; null stops).
typedef void (*ObservadorOrigen)(const EntradaCatalogoHd *descripcion, int sin_reducir, void *contexto);
void packs_observar_origenes(ObservadorOrigen funcion, void *contexto);
