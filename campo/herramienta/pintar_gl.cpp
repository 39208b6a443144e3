// The tools' picture of the HD draws: drained into VRAM over a black screen by the
// OpenGL back-end and presented as the front presents a 320 x 240 display.
#include "campo/herramienta/pintar_gl.h"

#include <stb/stb_image_write.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "gpu/gl.h"
#include "gpu/gpu_nucleo.h"
#include "gpu/gl_contexto.h"
#include "gpu/hd.h"
#include "mods/json.h"

// The drained draws drawn into VRAM over a black (or `fondo`) screen, presented as the front
// presents a 320 x 240 display, read back top-down.
int herramienta_pintar_gl(const char *programa, int escala, const char *salida, bool primitiva, uint16_t fondo) {
    char error[256] = "";
    // The final 0 keeps a value already in the environment. It is set before the context opens
    // because Mesa's llvmpipe reads its thread count when it starts.
    setenv("LP_NUM_THREADS", "1", 0);
    if (gl_contexto_abrir(0, error, sizeof error) < 0) {
        fprintf(stderr, "%s: sin contexto GL: %s\n", programa, error);
        return 1;
    }
    BackendGl *b = gl_crear(gl_contexto_funcion, escala, 0, error, sizeof error);
    if (!b) {
        fprintf(stderr, "%s: sin backend OpenGL: %s\n", programa, error);
        gl_contexto_cerrar();
        return 1;
    }
    gl_rellenar(b, 0, 0, 1024, 512, fondo);
    if (primitiva) {
        // The GPU's own VRAM goes to the back-end when bound: give it the same screen.
        GpuEstado *g = gpu_nucleo_crear();
        if (!g) {
            fprintf(stderr, "%s: sin GPU\n", programa);
            gl_destruir(b);
            gl_contexto_cerrar();
            return 1;
        }
        uint16_t *v = gpu_nucleo_vram(g);
        for (size_t i = 0; i < (size_t)GPU_VRAM_ANCHO * GPU_VRAM_ALTO; i++) v[i] = fondo;
        FuncionesBackend f{};
        gl_funciones(b, &f);
        gpu_nucleo_enlazar(g, &f, GPU_MODO_DOBLE);
        // In order: drawing area from (0, 0), its far corner (319, 239) packed as y << 10 | x,
        // drawing offset 0, then a flat black rectangle with its position as y << 16 | x and its
        // size, 1 x 1.
        const uint32_t palabras[] = {0xE3000000u, 0xE4000000u | 239u << 10 | 319u, 0xE5000000u,
                                     0x60000000u, 239u << 16 | 319u, 0x00010001u};
        for (uint32_t w : palabras) gpu_nucleo_gp0(g, w);
        // The GPU holds the back-end's functions since the binding above, so it goes first, while
        // `b` is still alive.
        gpu_nucleo_destruir(g);
    }
    // An otherwise empty primitive that carries just the 320 x 240 drawing area, its limits
    // inclusive, for the draws still queued at the end of the list.
    PrimitivaGpu ultima;
    memset(&ultima, 0, sizeof ultima);
    ultima.area_x2 = 319, ultima.area_y2 = 239;
    hd_tras_dma(b, &ultima);

    int w = 320 * escala, h = 240 * escala;
    PantallaGpu p{};
    p.ancho = 320, p.alto = 240;
    std::vector<uint8_t> filas((size_t)w * (size_t)h * 4);
    bool hecho = gl_presentar_en_pixeles(b, &p, w, h, filas.data());
    // The picture is already in `filas`, so the back-end and then its context are released before
    // the result is looked at, and both outcomes share one clean-up.
    gl_destruir(b);
    gl_contexto_cerrar();
    if (!hecho) {
        fprintf(stderr, "%s: no se pudo presentar la pantalla\n", programa);
        return 1;
    }
    // Every fourth byte, from index 3, is alpha; it is forced to 255 so the PNG is opaque whatever
    // the back-end left there.
    for (size_t i = 3; i < filas.size(); i += 4) filas[i] = 255;
    if (!stbi_write_png(salida, w, h, 4, filas.data(), w * 4)) {
        fprintf(stderr, "%s: no se pudo escribir %s\n", programa, salida);
        return 2;
    }
    return 0;
}


// `v` runs parallel to `d`: v[i] holds the vertices of d[i], so it needs at least as many entries.
// An empty `d` gives "[", a newline and "]".
std::string herramienta_dibujos_json(const std::vector<DibujoHd> &d, const std::vector<std::vector<VerticeHd>> &v,
                                     std::string (*nombre)(IdImagenHd, void *), void *contexto) {
    std::string j = "[";
    char n[96];
    for (size_t i = 0; i < d.size(); i++) {
        char esc[400];
        json_escapar(esc, sizeof esc, nombre(d[i].imagen, contexto).c_str());
        j += (i ? ",\n" : "\n") + std::string("{\"imagen\": ") + std::to_string(d[i].imagen) + ", \"nombre\": \"" + esc +
             "\", \"malla\": " + (d[i].es_malla ? "1" : "0") + ", \"vertices\": [";
        for (size_t k = 0; k < v[i].size(); k++) {
            const VerticeHd &x = v[i][k];
            // The bracket stays open for the limits added below. At most 12 characters for each
            // %.6g and 10 for each %u keep the piece near 81, within the 96 of `n`.
            snprintf(n, sizeof n, "%s[%.6g, %.6g, %.6g, %.6g, %u, %u", k ? ", " : "", x.x, x.y, x.u, x.v, x.alfa,
                     x.brillo);
            j += n;
            for (float lim : x.lim) {
                snprintf(n, sizeof n, ", %.6g", lim);
                j += n;
            }
            j += "]";
        }
        j += "]}";
    }
    return j + "\n]\n";
}
