// PNG and JPEG files to RGBA8. Pack files come from other people: the header is read
// first and oversized images are refused before any pixel is decoded.
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STBI_NO_STDIO
#include <stb/stb_image.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "hd/medios.h"

namespace {

constexpr int LADO_MAXIMO = 16384;
constexpr long long PIXELES_MAXIMOS = 1ll << 25;
constexpr long ARCHIVO_MAXIMO = 256l << 20;

bool leer(const char *ruta, std::vector<unsigned char> &datos) {
    if (!ruta || !*ruta) return false;
    FILE *f = fopen(ruta, "rb");
    if (!f) return false;
    bool bien = fseek(f, 0, SEEK_END) == 0;
    long largo = bien ? ftell(f) : -1;
    bien = bien && largo > 0 && largo <= ARCHIVO_MAXIMO && fseek(f, 0, SEEK_SET) == 0;
    if (bien) {
        datos.resize((size_t)largo);
        bien = fread(datos.data(), 1, datos.size(), f) == datos.size();
    }
    fclose(f);
    return bien;
}

bool medida_valida(int ancho, int alto) {
    return ancho > 0 && alto > 0 && ancho <= LADO_MAXIMO && alto <= LADO_MAXIMO &&
           (long long)ancho * alto <= PIXELES_MAXIMOS;
}

}  // namespace

uint8_t *imagen_cargar(const char *ruta, int32_t *ancho, int32_t *alto) {
    if (ancho) *ancho = 0;
    if (alto) *alto = 0;
    std::vector<unsigned char> datos;
    if (!leer(ruta, datos)) return nullptr;
    int w = 0, h = 0, c = 0;
    if (!stbi_info_from_memory(datos.data(), (int)datos.size(), &w, &h, &c) || !medida_valida(w, h)) return nullptr;
    unsigned char *p = stbi_load_from_memory(datos.data(), (int)datos.size(), &w, &h, &c, 4);
    if (!p) return nullptr;
    if (!medida_valida(w, h)) {
        stbi_image_free(p);
        return nullptr;
    }
    // stb allocates with malloc, so callers free the pixels with free().
    if (ancho) *ancho = w;
    if (alto) *alto = h;
    return p;
}

int imagen_tamano(const char *ruta, int32_t *ancho, int32_t *alto) {
    std::vector<unsigned char> datos;
    int w = 0, h = 0, c = 0;
    if (!leer(ruta, datos) || !stbi_info_from_memory(datos.data(), (int)datos.size(), &w, &h, &c) ||
        !medida_valida(w, h))
        return -1;
    if (ancho) *ancho = w;
    if (alto) *alto = h;
    return 0;
}
