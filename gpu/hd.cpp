// The renderer's feature slots. The draw list and the catalogue are not built yet:
// queued draws are dropped, nothing is recognised, and the slots only keep what the
// features put in them.
#include "gpu/hd.h"

static const int32_t CAPACIDAD_DIBUJOS = 2048;
static const int CALLBACKS = 8;

struct RanurasHd {
    GanchoPrimitiva gancho;
    void *contexto;
    void (*callbacks[CALLBACKS])(void);
    uint32_t nodo;
    void (*nodo_funcion)(void *);
    void *nodo_argumento;
    ProveedorHd cargar;
    int (*diferible)(IdImagenHd);
    const uint8_t *(*directo)(IdImagenHd, int32_t *, int32_t *);
};
static RanurasHd hd;

void hd_fijar_gancho_primitiva(GanchoPrimitiva funcion, void *contexto) {
    hd.gancho = funcion;
    hd.contexto = funcion ? contexto : nullptr;
}

GanchoPrimitiva hd_gancho_primitiva(void **contexto) {
    if (contexto) *contexto = hd.contexto;
    return hd.gancho;
}

void hd_agregar_callback_cuadro(void (*funcion)(void)) {
    if (!funcion) return;
    for (auto &c : hd.callbacks)
        if (c == funcion) return;
    for (auto &c : hd.callbacks)
        if (!c) {
            c = funcion;
            return;
        }
}

void hd_gancho_nodo_lista(uint32_t direccion, void (*funcion)(void *), void *argumento) {
    hd.nodo = funcion ? direccion & 0x1FFFFF : 0;
    hd.nodo_funcion = funcion;
    hd.nodo_argumento = funcion ? argumento : nullptr;
}

int32_t hd_capacidad_dibujos(void) { return CAPACIDAD_DIBUJOS; }
int32_t hd_pico_dibujos(void) { return 0; }
void hd_encolar_rect(IdImagenHd, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                     uint32_t) {}
void hd_encolar_rect_flotante(IdImagenHd, float, float, float, float, int32_t, int32_t, int32_t, int32_t, int32_t,
                              uint32_t) {}
void hd_encolar_malla(IdImagenHd, const VerticeHd *, int32_t) {}
void hd_triangulos_agregar(IdImagenHd, const VerticeHd *, int32_t) {}
int32_t hd_triangulos_vaciar(void) { return 0; }
void hd_fijar_imagen_final(IdImagenHd, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) {}

uint64_t hd_huella_pixeles(const uint16_t *palabras, int32_t ancho, int32_t alto, int32_t paso) {
    uint64_t h = 0xCBF29CE484222325ull;
    if (!palabras || alto < 1 || ancho < 1) return h;
    for (int32_t y = 0; y < alto; y++)
        for (int32_t x = 0; x < ancho; x++) {
            uint16_t w = palabras[(int64_t)y * paso + x];
            h = (h ^ (uint8_t)w) * 0x100000001B3ull;
            h = (h ^ (uint8_t)(w >> 8)) * 0x100000001B3ull;
        }
    return h;
}

// No copy of uploaded VRAM is kept yet.
int32_t hd_leer_vram_cargas(int32_t, int32_t, int32_t, int32_t, uint16_t *) { return -1; }
// Until per-image versions exist, a refresh moves every image's version on.
static uint32_t version_imagenes = 1;
void hd_refrescar_imagen(IdImagenHd) { version_imagenes++; }
uint32_t hd_version_imagen(IdImagenHd) { return version_imagenes; }
int32_t hd_registrar_imagen(const EntradaCatalogoHd *, const uint16_t *, int32_t) { return -1; }
void hd_reiniciar_catalogo(void) {}
void hd_reexaminar_vram(void) {}

void hd_fijar_proveedor(ProveedorHd cargar, int (*diferible)(IdImagenHd)) {
    hd.cargar = cargar;
    hd.diferible = diferible;
}

void hd_fijar_proveedor_directo(const uint8_t *(*directo)(IdImagenHd, int32_t *, int32_t *)) { hd.directo = directo; }

void hd_proveedores(ProveedorHd *cargar, int (**diferible)(IdImagenHd),
                    const uint8_t *(**directo)(IdImagenHd, int32_t *, int32_t *)) {
    if (cargar) *cargar = hd.cargar;
    if (diferible) *diferible = hd.diferible;
    if (directo) *directo = hd.directo;
}
