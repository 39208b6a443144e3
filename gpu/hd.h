// The renderer's face to the features: the primitive hook and the primitive it sees,
// the HD draw list, the overlay triangles, the final image, the HD catalogue and its
// providers, frame callbacks and the one-shot list-node hook. Until the HD layers are
// built the slots keep what is put in them and the lists draw nothing.
#pragma once
#include <cstdint>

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

struct EntradaCatalogoHd {
    IdImagenHd imagen;
    uint64_t huella, huella_clut;
    uint16_t ancho, alto;  // 16-bit VRAM words, rows
    uint8_t profundidad;   // 4, 8 or 16
    uint8_t mezcla_alfa;
    uint16_t entradas_clut;
    uint8_t indice_paleta;
    uint8_t cuadrantes;
    uint8_t nunca_reducir;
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

// Catalogue, image versions and providers.
uint64_t hd_huella_pixeles(const uint16_t *palabras, int32_t ancho, int32_t alto, int32_t paso);
int32_t hd_leer_vram_cargas(int32_t x, int32_t y, int32_t ancho, int32_t alto, uint16_t *salida);
void hd_refrescar_imagen(IdImagenHd id);
int32_t hd_registrar_imagen(const EntradaCatalogoHd *entrada, const uint16_t *pixeles, int32_t paso);
void hd_reiniciar_catalogo(void);
void hd_reexaminar_vram(void);
typedef uint8_t *(*ProveedorHd)(IdImagenHd id, int32_t *ancho, int32_t *alto);
void hd_fijar_proveedor(ProveedorHd cargar, int (*diferible)(IdImagenHd id));
void hd_fijar_proveedor_directo(const uint8_t *(*directo)(IdImagenHd id, int32_t *ancho, int32_t *alto));
