// tessarn-imagen: the engine's image loading and canvases from the command line, for
// tests and mod makers.
//   tessarn-imagen tamano FILE          prints "W H"
//   tessarn-imagen rgba FILE OUT        writes the decoded RGBA8 bytes
//   tessarn-imagen lienzo ORDERS OUT.png runs the canvas orders and writes the canvas
//   tessarn-imagen cortina | final | silbido   the online duel's screens (pantallas_imagen.cpp)
// Orders, one a line ("#" starts a comment; colours 0xRRGGBBAA):
//   disco IMAGE                 puts a disc in the drive (its font sheet)
//   pantalla K | libre W H      the canvas (first drawing order makes a 1x screen)
//   llenar C
//   rectangulo X Y W H RADIO C_ARRIBA C_ABAJO
//   marco X Y W H GROSOR C
//   estrella X Y RADIO C
//   imagen FILE X Y W H ALFA BRILLO
//   texto X Y TAMANO C ALFA TEXT...      (game font)
//   nombre X Y TAMANO C ANCHO_MAX TEXT... (HD name font)
// Packs and fonts come from the user folder and settings as in the engine.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#include <stb/stb_image_write.h>

#include "hd/medios.h"
#include "mods/mods.h"
#include "mods/packs.h"
#include "nucleo/dispositivos_nucleo.h"
#include "nucleo/registro.h"
#include "plataforma/config.h"
#include "plataforma/plataforma.h"

namespace {

int uso(void) {
    fprintf(stderr, "uso: tessarn-imagen tamano ARCHIVO | rgba ARCHIVO SALIDA | lienzo ORDENES SALIDA.png\n");
    return 2;
}

uint32_t color(const char *t) { return (uint32_t)strtoul(t, nullptr, 0); }

// The rest of the line after n blank-separated words.
const char *resto(const char *linea, int n) {
    const char *p = linea;
    for (int i = 0; i < n; i++) {
        while (*p == ' ' || *p == '\t') p++;
        while (*p && *p != ' ' && *p != '\t') p++;
    }
    while (*p == ' ' || *p == '\t') p++;
    return p;
}

int lienzo(const char *ordenes, const char *salida) {
    FILE *f = fopen(ordenes, "r");
    if (!f) {
        fprintf(stderr, "tessarn-imagen: no se pudo abrir %s\n", ordenes);
        return 1;
    }
    config_cargar(nullptr);
    snprintf(mods_carpeta_usuario, sizeof mods_carpeta_usuario, "%s", plataforma_carpeta_usuario());
    registro_nivel = 1;
    packs_cargar();
    IdImagenHd id = 0;
    char linea[4096];
    int numero = 0, errores = 0;
    while (fgets(linea, sizeof linea, f)) {
        numero++;
        linea[strcspn(linea, "\r\n")] = 0;
        char orden[32] = "", a[1024] = "";
        float v[8] = {};
        if (sscanf(linea, "%31s", orden) != 1 || orden[0] == '#') continue;
        if (!strcmp(orden, "disco")) {
            cdrom_iniciar();
            if (cdrom_abrir_disco(resto(linea, 1)) != 0) fprintf(stderr, "línea %d: disco no válido\n", numero), errores++;
            packs_cargar();
            continue;
        }
        if (!strcmp(orden, "pantalla") || !strcmp(orden, "libre")) {
            lienzo_liberar(id);
            int w = 0, h = 0;
            sscanf(linea, "%*s %d %d", &w, &h);
            id = orden[0] == 'p' ? lienzo_pantalla(w) : lienzo_crear(w, h);
            if (!id) fprintf(stderr, "línea %d: lienzo no válido\n", numero), errores++;
            continue;
        }
        if (!id) id = lienzo_pantalla(1);
        char c1[32] = "", c2[32] = "";
        if (!strcmp(orden, "llenar") && sscanf(linea, "%*s %31s", c1) == 1) {
            lienzo_llenar(id, color(c1));
        } else if (!strcmp(orden, "rectangulo") &&
                   sscanf(linea, "%*s %f %f %f %f %f %31s %31s", &v[0], &v[1], &v[2], &v[3], &v[4], c1, c2) == 7) {
            lienzo_rectangulo(id, v[0], v[1], v[2], v[3], v[4], color(c1), color(c2));
        } else if (!strcmp(orden, "marco") &&
                   sscanf(linea, "%*s %f %f %f %f %f %31s", &v[0], &v[1], &v[2], &v[3], &v[4], c1) == 6) {
            lienzo_marco(id, v[0], v[1], v[2], v[3], v[4], color(c1));
        } else if (!strcmp(orden, "estrella") && sscanf(linea, "%*s %f %f %f %31s", &v[0], &v[1], &v[2], c1) == 4) {
            lienzo_estrella(id, v[0], v[1], v[2], color(c1));
        } else if (!strcmp(orden, "imagen") &&
                   sscanf(linea, "%*s %1023s %f %f %f %f %f %f", a, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) == 7) {
            int32_t w = 0, h = 0;
            uint8_t *p = imagen_cargar(a, &w, &h);
            if (!p) fprintf(stderr, "línea %d: no se pudo leer %s\n", numero, a), errores++;
            lienzo_dibujar_imagen(id, p, w, h, v[0], v[1], v[2], v[3], (int32_t)v[4], (int32_t)v[5]);
            free(p);
        } else if (!strcmp(orden, "texto") &&
                   sscanf(linea, "%*s %f %f %f %31s %f", &v[0], &v[1], &v[2], c1, &v[3]) == 5) {
            texto_dibujar(id, v[0], v[1], v[2], color(c1), (int32_t)v[3], resto(linea, 6));
        } else if (!strcmp(orden, "nombre") &&
                   sscanf(linea, "%*s %f %f %f %31s %f", &v[0], &v[1], &v[2], c1, &v[3]) == 5) {
            if (nombres_dibujar(id, v[0], v[1], v[2], color(c1), v[3], resto(linea, 6)) < 0)
                texto_dibujar(id, v[0], v[1], v[2], color(c1), 255, resto(linea, 6));
        } else {
            fprintf(stderr, "línea %d: orden no válida: %s\n", numero, linea);
            errores++;
        }
    }
    fclose(f);
    if (!id) id = lienzo_pantalla(1);
    int32_t w = 0, h = 0;
    uint8_t *p = lienzo_pixeles(id, &w, &h);
    int bien = p && stbi_write_png(salida, w, h, 4, p, w * 4);
    packs_liberar();
    if (!bien) {
        fprintf(stderr, "tessarn-imagen: no se pudo escribir %s\n", salida);
        return 1;
    }
    return errores ? 1 : 0;
}

}  // namespace

int pantallas_imagen(int argc, char **argv);

int main(int argc, char **argv) {
    if (argc < 3) return uso();
    if (int r = pantallas_imagen(argc, argv); r >= 0) return r;
    if (!strcmp(argv[1], "tamano") && argc == 3) {
        int32_t w = 0, h = 0;
        if (imagen_tamano(argv[2], &w, &h) != 0) return 1;
        printf("%d %d\n", w, h);
        return 0;
    }
    if (!strcmp(argv[1], "rgba") && argc == 4) {
        int32_t w = 0, h = 0;
        uint8_t *p = imagen_cargar(argv[2], &w, &h);
        if (!p) return 1;
        FILE *f = fopen(argv[3], "wb");
        bool bien = f && fwrite(p, 4, (size_t)w * h, f) == (size_t)w * h;
        if (f) bien = fclose(f) == 0 && bien;
        free(p);
        return bien ? 0 : 1;
    }
    if (!strcmp(argv[1], "lienzo") && argc == 4) return lienzo(argv[2], argv[3]);
    return uso();
}
