// Engine canvases: a fixed table of RGBA8 pictures that the features draw on in
// software and hand to the HD image layer under their handle.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "hd/medios.h"
#include "nucleo/registro.h"

static const char ETIQUETA[] = "mods";

namespace {

Lienzo lienzos[LIENZOS_MAX];
bool aviso_lleno = false;  // the full-table line is written once per run

Lienzo *vivo(IdImagenHd id) {
    if (id < LIENZO_BASE || id >= LIENZO_BASE + LIENZOS_MAX) return nullptr;
    Lienzo *l = &lienzos[id - LIENZO_BASE];
    return l->pixeles ? l : nullptr;
}

int libre(void) {
    for (int i = 0; i < (int)LIENZOS_MAX; i++)
        if (!lienzos[i].pixeles) return i;
    return -1;
}

IdImagenHd armar(int i, int32_t ancho, int32_t alto, int32_t escala) {
    uint8_t *p = (uint8_t *)calloc((size_t)ancho * (size_t)alto, 4);
    if (!p) return 0;
    lienzos[i] = Lienzo{ancho, alto, escala, p};
    return LIENZO_BASE + (uint32_t)i;
}

}  // namespace

IdImagenHd lienzo_pantalla(int32_t escala) {
    int32_t k = escala < 1 ? 1 : escala > 8 ? 8 : escala;
    int i = libre();
    return i < 0 ? 0 : armar(i, 320 * k, 240 * k, k);
}

IdImagenHd lienzo_crear(int32_t ancho, int32_t alto) {
    if (ancho < 1 || ancho > LIENZO_ANCHO_MAX || alto < 1 || alto > LIENZO_ALTO_MAX) return 0;
    int i = libre();
    if (i < 0) {
        if (!aviso_lleno) {
            aviso_lleno = true;
            REG(1, "lienzos: se acabaron los %d (una textura propia no se arma)", (int)LIENZOS_MAX);
        }
        return 0;
    }
    return armar(i, ancho, alto, 1);
}

void lienzo_liberar(IdImagenHd lienzo) {
    Lienzo *l = vivo(lienzo);
    if (!l) return;
    free(l->pixeles);
    *l = Lienzo{0, 0, 0, nullptr};
}

uint8_t *lienzo_pixeles(IdImagenHd lienzo, int32_t *ancho, int32_t *alto) {
    Lienzo *l = vivo(lienzo);
    if (!l) return nullptr;
    if (ancho) *ancho = l->ancho;
    if (alto) *alto = l->alto;
    return l->pixeles;
}

int32_t lienzo_escala(IdImagenHd lienzo) {
    Lienzo *l = vivo(lienzo);
    return l ? l->escala : 1;
}

Lienzo *lienzo_registro(IdImagenHd lienzo) { return vivo(lienzo); }

void lienzo_llenar(IdImagenHd lienzo, uint32_t color) {
    Lienzo *l = vivo(lienzo);
    if (!l) return;
    uint8_t c[4] = {(uint8_t)(color >> 24), (uint8_t)(color >> 16), (uint8_t)(color >> 8), (uint8_t)color};
    size_t n = (size_t)l->ancho * (size_t)l->alto;
    if (!c[0] && !c[1] && !c[2] && !c[3]) {
        memset(l->pixeles, 0, n * 4);
        return;
    }
    uint32_t palabra;
    memcpy(&palabra, c, 4);
    uint32_t *p = (uint32_t *)(void *)l->pixeles;
    for (size_t i = 0; i < n; i++) p[i] = palabra;
}

void lienzo_subir(IdImagenHd lienzo) { hd_refrescar_imagen(lienzo); }

// "Over" with alpha accumulation in integers; every division truncates.
void lienzo_mezclar_pixel(uint8_t *pixel, int32_t r, int32_t g, int32_t b, int32_t a) {
    if (a <= 0) return;
    if (a >= 255) {
        pixel[0] = (uint8_t)r, pixel[1] = (uint8_t)g, pixel[2] = (uint8_t)b, pixel[3] = 255;
        return;
    }
    int32_t d = pixel[3], i = 255 - a;
    int32_t o = d * i / 255 + a;
    if (o <= 0) return;
    int32_t nuevo[3] = {r, g, b};
    for (int c = 0; c < 3; c++) pixel[c] = (uint8_t)((pixel[c] * d * i / 255 + nuevo[c] * a) / o);
    pixel[3] = (uint8_t)o;
}
