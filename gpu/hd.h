// The HD image layer as the OpenGL back-end meets it: replacements of recognised
// VRAM images, HD textures, the deferred sharp-text draws, the features' HD draw
// list and primitive hook. gpu/hd_nulo.cpp answers every call with "nothing HD".
#pragma once
#include <cstdint>

#include "gpu/gpu_nucleo.h"

struct BackendGl;

// An HD image that replaces the texels a primitive reads.
struct ReemplazoHd {
    uint32_t imagen;                      // IdImagenHd, 0 none
    float origen_u, origen_v, ancho, alto;  // the image's place in game texels
    float lim[4];                         // UV limits inside the image
    uint8_t alfa, indexada, neutra;
};

// Zone lookup: 1 and *r filled when the primitive's texels are a recognised image.
int hd_buscar_reemplazo(const PrimitivaGpu *p, ReemplazoHd *r);
// GL texture of an HD image (0 while it is not loaded).
uint32_t gl_textura_hd(BackendGl *b, uint32_t id);
// The texture is an entry of the HD texture cache.
int gl_textura_hd_en_cache(BackendGl *b, uint32_t textura);

// VRAM writes the recognition follows, the boxes drawn over, the frame's end, a
// loaded state.
void hd_al_subir_vram(uint32_t x, uint32_t y, int32_t ancho, int32_t alto, const uint16_t *pixeles);
void hd_al_copiar_vram(uint32_t xo, uint32_t yo, uint32_t xd, uint32_t yd, uint32_t ancho, uint32_t alto);
void hd_al_rellenar_vram(uint32_t x, uint32_t y, uint32_t ancho, uint32_t alto, uint16_t color);
void hd_invalidar_zonas(int x0, int y0, int x1, int y1);
void hd_cerrar_cuadro(void);
void hd_tras_cargar_estado(void);

// Primitive hook and HD draw list: with hook or queued draws, hd_antes_de_primitiva
// hands the primitive (clipped box) to the hook, drains the queued draws into VRAM in
// its drawing area and answers 1 when the hook took the primitive.
int hd_gancho_activo(void);
int hd_antes_de_primitiva(BackendGl *b, const PrimitivaGpu *p, int x0, int y0, int x1, int y1);
// After a linked-list DMA: frame callbacks, then the queued draws in the area of the
// last primitive.
void hd_tras_dma(BackendGl *b, const PrimitivaGpu *ultima);
// One queued HD draw into the VRAM texture, clipped to a drawing area.
struct DibujoHd;
void gl_dibujar_hd(BackendGl *b, const DibujoHd *d, const int16_t area[4]);
// Triangle runs of the overlay list: 0 when run i does not exist.
int hd_triangulos_tramo(int i);
// Sharp-text ids.
int hd_es_texto(uint32_t id);

// Deferred sharp-text draws (modes of a VRAM write: 0 write, 1 replacing write, 2 read).
void gl_diferidos_antes_de_escribir(BackendGl *b, uint32_t x, uint32_t y, uint32_t ancho, uint32_t alto, int modo);
void gl_diferidos_antes_de_primitiva(BackendGl *b, const int16_t *destino, const int16_t *textura,
                                     const int16_t *clut, int difiriendo);
int gl_diferir_hd(BackendGl *b, const PrimitivaGpu *p, int x0, int y0, int x1, int y1, const ReemplazoHd *r,
                  const int16_t textura[4], const int16_t clut[4]);
void gl_diferidos_volcar_marcados(BackendGl *b);
void gl_diferidos_volcar_todos(BackendGl *b);
void gl_presentar_vram(BackendGl *b, const PantallaGpu *p, uint32_t fbo, int x, int y, int w, int h);
void gl_liberar_hd(BackendGl *b);

// Render counters of the deferred draws.
extern uint32_t gl_diferidos_presentados, gl_diferidos_volcados;
