// The HD image layer as the OpenGL back-end meets it: replacements of recognised
// VRAM images, HD textures, the deferred sharp-text draws, the features' HD draw
// list and primitive hook.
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
// Zones examined by the lookups so far: a primitive whose texels miss the zone box
// examines none.
extern uint64_t hd_zonas_examinadas;
// "HD textures on" (gpu_iniciar): off, nothing is recognised nor replaced.
void hd_fijar_texturas(int activas);
// One primitive drawn with an HD replacement in this frame.
void hd_contar_reemplazo(void);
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
// Triangle runs of the overlay list: 0 when run i does not exist; outputs may be null.
struct VerticeHd;
int hd_triangulos_tramo(int i, uint32_t *id, const VerticeHd **vertices, uint32_t *cantidad);
// The primitive as the hook sees it, with its box clipped to the drawing area.
struct PrimitivaDescrita;
void hd_describir_primitiva(const PrimitivaGpu *p, int x0, int y0, int x1, int y1, PrimitivaDescrita *d);
// Final image, read at the frame's end: 1 when one is set; outputs may be null.
int hd_imagen_final(uint32_t *id, int32_t *u, int32_t *v, int32_t *ancho_fuente, int32_t *alto_fuente,
                    int32_t *alfa, int32_t *nivel);
// Image marks: indexed pixels, sharp text.
int hd_es_indexada(uint32_t id);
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

// ---- The features' face of the HD layer ----
// The renderer's face to the features: the primitive hook and the primitive it sees,
// the HD draw list, the overlay triangles, the final image, the HD catalogue and its
// providers, frame callbacks and the one-shot list-node hook. The OpenGL back-end
// draws the queued draws into VRAM before the game's next primitive.

typedef uint32_t IdImagenHd;  // 0 = none

// One decoded game primitive, forty u32, handed to the primitive hook before it is
// drawn. Vertex entries beyond `vertices` are 0.
struct PrimitivaDescrita {
    uint32_t tipo;  // 0 triangle, 1 rectangle, 2 line, 3 quadrilateral
    uint32_t texturada, semitransparente, modo_mezcla;
    uint32_t profundidad;  // 0, 1, 2: 4-bit, 8-bit, 16-bit texels
    uint32_t pagina_x, pagina_y, clut_x, clut_y;
    uint32_t x0, y0, x1, y1;  // box clipped to the drawing area
    uint32_t area_x, area_y;  // drawing area's top-left corner
    uint32_t u_min, v_min, u_max, v_max;
    uint32_t r, g, b;  // colour of vertex 0
    uint32_t cruda;
    uint32_t vertices;  // 1 rectangle, 2 line, 3 triangle, 4 quadrilateral
    uint32_t x[4], y[4], u[4], v[4];
};
static_assert(sizeof(PrimitivaDescrita) == 40 * 4, "PrimitivaDescrita is forty u32");

struct VerticeHd {
    float x, y, u, v;
    uint8_t alfa, brillo, reservado[2];
    float lim[4];  // tile origin u, v and size; all 0 = no tiling
};

// A game image with HD art. Callers fill the description (imagen to nitida); the
// catalogue fills the rest.
struct EntradaCatalogoHd {
    IdImagenHd imagen;
    uint64_t huella;       // hd_huella_pixeles of the game image (of the strip)
    uint64_t huella_clut;  // of its CLUT row, 0 = any palette
    uint16_t ancho, alto;  // 16-bit VRAM words, rows
    uint8_t profundidad;   // 4, 8 or 16
    uint8_t alfa;
    uint16_t entradas_clut;      // 16 or 256, 0 = none
    uint8_t indexada;            // HD pixels index the game's CLUT (4-bit only)
    uint8_t cuadrantes_neutros;  // bit 0 top-left .. bit 3 bottom-right
    uint8_t nitida;              // sharp text
    uint8_t sin_reducir;         // the texture cache never halves this image
    int16_t fila_clave;          // first non-uniform row, -1 none
    uint64_t huella_fila;        // rolling hash of that row
    int32_t siguiente_por_huella, siguiente_por_fila;
    uint16_t fila_inicio, alto_total;  // a strip's first row and the whole image's height
};

// One recognised place, as hd_listar_zonas reports it.
struct ZonaHdListada {
    uint32_t x, y, ancho, alto, profundidad, imagen, fila_inicio, alto_total;
};

// One queued HD draw. A mesh keeps its first pool vertex in x; puntero is set when the
// record is taken out.
struct DibujoHd {
    IdImagenHd imagen;
    int32_t x, y, ancho, alto;  // destination, VRAM pixels
    int32_t u, v, ancho_fuente, alto_fuente;  // source; below 1 reaches the image's edge
    int32_t alfa;
    uint32_t modo;  // 0 alpha blending, else additive
    uint32_t es_malla, vertices;
    const VerticeHd *puntero;
    uint32_t flotante;
    float fx, fy, fancho, falto;
};

typedef uint32_t (*GanchoPrimitiva)(PrimitivaDescrita *primitiva, void *contexto);

// Primitive hook: a null function removes it.
void hd_fijar_gancho_primitiva(GanchoPrimitiva funcion, void *contexto);
GanchoPrimitiva hd_gancho_primitiva(void **contexto);
void hd_agregar_callback_cuadro(void (*funcion)(void));
void hd_gancho_nodo_lista(uint32_t direccion, void (*funcion)(void *), void *argumento);

// Draw list and overlay triangles.
int32_t hd_capacidad_dibujos(void);
int32_t hd_pico_dibujos(void);
void hd_encolar_rect(IdImagenHd id, int32_t x, int32_t y, int32_t ancho, int32_t alto, int32_t u, int32_t v,
                     int32_t ancho_fuente, int32_t alto_fuente, int32_t alfa, uint32_t modo);
void hd_encolar_rect_flotante(IdImagenHd id, float x, float y, float ancho, float alto, int32_t u, int32_t v,
                              int32_t ancho_fuente, int32_t alto_fuente, int32_t alfa, uint32_t modo);
void hd_encolar_malla(IdImagenHd id, const VerticeHd *vertices, int32_t cantidad);
void hd_triangulos_agregar(IdImagenHd id, const VerticeHd *vertices, int32_t cantidad);
int32_t hd_triangulos_vaciar(void);
void hd_fijar_imagen_final(IdImagenHd id, int32_t u, int32_t v, int32_t ancho_fuente, int32_t alto_fuente,
                           int32_t alfa, int32_t nivel);
// Takes the next queued draw; 0 when drained (the list and the mesh pool then reset).
int hd_sacar_dibujo(DibujoHd *d);

// Draw trace: while set, every draw the back-end takes from the list logs one line
// (tag "hd") with the frame the callback gives and the image named by the other
// (a pack path, a canvas); null callbacks switch it off.
void hd_fijar_traza_dibujos(uint64_t (*cuadro)(void), void (*nombrar)(IdImagenHd id, char *salida, int32_t tamano));
// Draw recorder for tools: while set, called with every draw the back-end takes from
// the list, in order, before it is drawn (a mesh's vertices valid only during the call).
void hd_fijar_grabadora_dibujos(void (*funcion)(const DibujoHd *d, void *contexto), void *contexto);

// Catalogue, image versions and providers.
uint64_t hd_huella_pixeles(const uint16_t *palabras, int32_t ancho, int32_t alto, int32_t paso);
// hd_huella_pixeles of `cantidad` blocks of `largo` bytes each, little-endian words as a
// disc file holds them (largo / 2 words, one row), hashed side by side.
void hd_huella_bloques(const uint8_t *const *bloques, int32_t cantidad, int64_t largo, uint64_t *salida);
int32_t hd_leer_vram_cargas(int32_t x, int32_t y, int32_t ancho, int32_t alto, uint16_t *salida);
void hd_refrescar_imagen(IdImagenHd id);
uint32_t hd_version_imagen(IdImagenHd id);
// -1 refused, else the whole image's catalogue index (taller than 128 rows: also as
// 32-row strips).
int32_t hd_registrar_imagen(const EntradaCatalogoHd *entrada, const uint16_t *pixeles, int32_t paso);
// Registers the image at a place of the layer's VRAM copy and makes it a zone: 1 new,
// 0 known or nothing new, -1 refused.
int32_t hd_registrar_en_vram(IdImagenHd id, int32_t x, int32_t y, int32_t ancho, int32_t alto, int32_t profundidad,
                             int32_t clut_x, int32_t clut_y, int32_t entradas_clut, int32_t alfa);
void hd_reiniciar_catalogo(void);
void hd_reexaminar_vram(void);
// Scans a buffer placed at x, y for catalogue images (no candidates).
void hd_buscar_en_cargas(int32_t x, int32_t y, int32_t ancho, int32_t alto, const uint16_t *pixeles, int32_t paso);
int32_t hd_listar_zonas(ZonaHdListada *salida, int32_t capacidad);
// Catalogue entries, zones, primitives replaced in the last frame, cached HD textures.
void hd_estadisticas(uint32_t salida[4]);
// Marks an id: bit 1 indexed pixels, bit 2 sharp text, bit 4 never halved.
void hd_marcar_id(IdImagenHd id, uint32_t marcas);
int hd_sin_reducir(uint32_t id);
typedef uint8_t *(*ProveedorHd)(IdImagenHd id, int32_t *ancho, int32_t *alto);
void hd_fijar_proveedor(ProveedorHd cargar, int (*diferible)(IdImagenHd id));
void hd_fijar_proveedor_directo(const uint8_t *(*directo)(IdImagenHd id, int32_t *ancho, int32_t *alto));
// The providers' slots as the HD texture cache reads them; outputs may be null.
void hd_proveedores(ProveedorHd *cargar, int (**diferible)(IdImagenHd id),
                    const uint8_t *(**directo)(IdImagenHd id, int32_t *ancho, int32_t *alto));
