// tessarn-modelos mapa|huella: the field map over a guest RAM image and a VRAM dump.
#include <stb/stb_image_write.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "campo/mapa.h"

namespace {

// A file of exactly n bytes.
bool leer_exacto(const char *ruta, size_t n, std::vector<uint8_t> &d) {
    FILE *f = fopen(ruta, "rb");
    if (!f) return false;
    // One byte more than wanted is asked for, so a longer file reads n + 1 bytes and fails the
    // comparison below just as a short one does, with no need to seek for the size.
    d.assign(n + 1, 0);
    size_t leidos = fread(d.data(), 1, n + 1, f);
    fclose(f);
    d.resize(n);
    return leidos == n;
}

bool imagenes(const char *ram, const char *vram, std::vector<uint8_t> &r, std::vector<uint16_t> &v) {
    std::vector<uint8_t> b;
    if (!leer_exacto(ram, 0x200000, r)) {
        fprintf(stderr, "tessarn-modelos: %s is not a 2 MB RAM image\n", ram);
        return false;
    }
    if (!leer_exacto(vram, 1024 * 512 * 2, b)) {
        fprintf(stderr, "tessarn-modelos: %s is not a 1 MB VRAM dump\n", vram);
        return false;
    }
    v.resize(1024 * 512);
    memcpy(v.data(), b.data(), b.size());  // little-endian like the dump
    return true;
}

// The whole text must be a number: strtof leaves `fin` at the first character it could not use, so
// "1.5x" stops at the x and is refused, and *s refuses the empty string.
bool real(const char *s, float *v) {
    char *fin;
    *v = strtof(s, &fin);
    return *s && !*fin;
}

bool entero(const char *s, int32_t *v) {
    char *fin;
    long n = strtol(s, &fin, 10);
    *v = (int32_t)n;
    // The lower bound is -0x7FFFFFFF, so -2147483648 is refused. *v is written even when the
    // answer is false.
    return *s && !*fin && n >= -0x7FFFFFFF && n <= 0x7FFFFFFF;
}

}  // namespace

// mapa RAM VRAM x0 z0 x1 z1 w h [--girar] --salida F.png
int modelos_orden_mapa(int argc, char **argv) {
    const char *uso = "use: tessarn-modelos mapa RAM VRAM x0 z0 x1 z1 w h [--girar] --salida F.png\n";
    float r[4];
    int32_t ancho, alto;
    // argv starts at the RAM path, with eight positional arguments before the options. Each later
    // step tests `bien` first, so a short list is never read past its end.
    bool bien = argc >= 8;
    for (int i = 0; i < 4 && bien; i++) bien = real(argv[2 + i], &r[i]);
    bien = bien && entero(argv[6], &ancho) && entero(argv[7], &alto);
    int girar = 0;
    const char *salida = nullptr;
    for (int i = 8; i < argc && bien; i++) {
        if (!strcmp(argv[i], "--girar")) girar = 1;
        else if (!strcmp(argv[i], "--salida") && i + 1 < argc) salida = argv[++i];
        else bien = false;
    }
    if (!bien || !salida) {
        fputs(uso, stderr);
        return 2;
    }
    std::vector<uint8_t> ram;
    std::vector<uint16_t> vram;
    if (!imagenes(argv[0], argv[1], ram, vram)) return 1;
    // The pixels come back in a malloc block owned by this function, or null when there is nothing
    // to draw. Four bytes a pixel give the PNG row stride of ancho * 4.
    uint8_t *p = mapa_campo_dibujar_de(ram.data(), vram.data(), r[0], r[1], r[2], r[3], ancho, alto, girar);
    if (!p) {
        printf("mapa: nada que dibujar\n");
        return 1;
    }
    int escrito = stbi_write_png(salida, ancho, alto, 4, p, ancho * 4);
    free(p);
    return escrito ? 0 : 1;
}

// huella RAM VRAM
int modelos_orden_huella(int argc, char **argv) {
    if (argc != 2) {
        fputs("use: tessarn-modelos huella RAM VRAM\n", stderr);
        return 2;
    }
    std::vector<uint8_t> ram;
    std::vector<uint16_t> vram;
    if (!imagenes(argv[0], argv[1], ram, vram)) return 1;
    printf("%016" PRIX64 "\n", mapa_campo_huella_de(ram.data(), vram.data()));
    return 0;
}
