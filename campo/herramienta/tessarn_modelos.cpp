// tessarn-modelos: the game's 3D models from the command line.
//   hmd SLOT [--obj F] [--pose T | --accion N T] [--atlas F.png]
// Prints the decoded counts and the decoder's 19 counters. Exit status 0 when decoded,
// 1 when refused or unreadable, 2 on a usage error.
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "campo/hmd.h"

namespace {

constexpr long MAX_RANURA = 16 * 1024 * 1024;

int uso(const char *m) {
    fprintf(stderr, "tessarn-modelos: %s\nuse: tessarn-modelos hmd SLOT [--obj F] [--pose T | --accion N T] [--atlas F.png]\n", m);
    return 2;
}

bool numero(const char *s, double *v) {
    char *fin;
    *v = strtod(s, &fin);
    return *s && !*fin;
}

bool leer(const char *ruta, std::vector<uint8_t> &d) {
    FILE *f = fopen(ruta, "rb");
    if (!f) return false;
    d.clear();
    uint8_t b[65536];
    size_t n;
    while ((n = fread(b, 1, sizeof b, f)) > 0) {
        if ((long)(d.size() + n) > MAX_RANURA) {
            fclose(f);
            return false;
        }
        d.insert(d.end(), b, b + n);
    }
    bool bien = !ferror(f);
    fclose(f);
    return bien;
}

int hmd(int argc, char **argv) {
    if (argc < 1) return uso("missing SLOT");
    const char *ranura = argv[0], *obj = nullptr, *atlas = nullptr;
    bool pose = false, accion = false;
    double t = 0, n = 0;
    for (int i = 1; i < argc; i++) {
        if (!strcmp(argv[i], "--obj") && i + 1 < argc) obj = argv[++i];
        else if (!strcmp(argv[i], "--atlas") && i + 1 < argc) atlas = argv[++i];
        else if (!strcmp(argv[i], "--pose") && i + 1 < argc && !accion) {
            if (!numero(argv[++i], &t)) return uso("bad time");
            pose = true;
        } else if (!strcmp(argv[i], "--accion") && i + 2 < argc && !pose) {
            if (!numero(argv[i + 1], &n) || !numero(argv[i + 2], &t) || n < 0 || n != (uint32_t)n)
                return uso("bad action or time");
            i += 2;
            accion = true;
        } else
            return uso("bad argument");
    }
    std::vector<uint8_t> d;
    ModeloHmd m;
    HmdErrores e;
    memset(&e, 0, sizeof e);
    int r = leer(ranura, d) ? hmd_decodificar(d.data(), d.size(), &m, &e) : -1;
    if (r == 0) {
        uint32_t paginas = e.c[11];
        printf("vertices %u triangulos %u coordenadas %u paginas %u espera %u\n", m.vertices, m.vertices / 3,
               m.coordenadas, paginas, m.duracion_espera);
    }
    printf("errores");
    for (uint32_t i = 0; i < HMD_ERRORES; i++) printf(" %u", e.c[i]);
    printf("\n");
    if (r != 0) return 1;
    int estado = 0;
    if (obj) {
        std::vector<float> pos(m.posiciones, m.posiciones + 3 * (size_t)m.vertices);
        if (pose) hmd_posar(&m, (float)t, pos.data(), nullptr);
        if (accion) hmd_posar_accion(&m, (uint32_t)n, (float)t, (float)t, pos.data(), nullptr);
        FILE *f = fopen(obj, "w");
        if (!f) {
            estado = 1;
        } else {
            for (uint32_t v = 0; v < m.vertices; v++) fprintf(f, "v %.6f %.6f %.6f\n", pos[3 * v], pos[3 * v + 1], pos[3 * v + 2]);
            for (uint32_t v = 0; v < m.vertices; v++) fprintf(f, "vt %.6f %.6f\n", m.uv[2 * v], m.uv[2 * v + 1]);
            for (uint32_t v = 0; v + 2 < m.vertices; v += 3) fprintf(f, "f %u/%u %u/%u %u/%u\n", v + 1, v + 1, v + 2, v + 2, v + 3, v + 3);
            if (fclose(f) != 0) estado = 1;
        }
    }
    if (atlas && !stbi_write_png(atlas, (int)m.tex_ancho, (int)m.tex_alto, 4, m.pixeles, (int)m.tex_ancho * 4)) estado = 1;
    hmd_liberar(&m);
    return estado;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) return uso("missing order");
    if (!strcmp(argv[1], "hmd")) return hmd(argc - 2, argv + 2);
    return uso("unknown order");
}
