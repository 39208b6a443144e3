// OpenGL back-end against the software rasterizer: the core in DOBLE mode draws every
// stream both ways; the GL read-back (the top-left sub-pixel of each VRAM pixel) must
// equal the software VRAM. Desktop GL 3.3 core and OpenGL ES (with and without
// framebuffer fetch) on the offscreen driver.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "gpu/generador.h"
#include "gpu/gl.h"
#include "gpu/gl_contexto.h"
#include "gpu/gl_interno.h"
#include "gpu/gpusoft.h"

namespace {

enum Api { ESCRITORIO = 0, ES = 1, ES_FETCH = 2 };

struct Entorno {
    BackendGl *b = nullptr;
    GpuEstado *gpu = nullptr;
    std::string error;

    bool abrir(Api api, int escala) {
        char e[256] = "";
        if (gl_contexto_abrir(api != ESCRITORIO, e, sizeof e) < 0) {
            error = e;
            return false;
        }
        b = gl_crear(gl_contexto_funcion, escala, api != ESCRITORIO, e, sizeof e);
        if (!b) {
            error = e;
            return false;
        }
        if (api == ES) gl_fijar_fetch(b, 0);
        gpu = gpu_nucleo_crear();
        FuncionesBackend f;
        gl_funciones(b, &f);
        gpu_nucleo_enlazar(gpu, &f, GPU_MODO_DOBLE);
        return true;
    }
    ~Entorno() {
        if (gpu) gpu_nucleo_destruir(gpu);
        gl_destruir(b);
        gl_contexto_cerrar();
    }
    void correr(const FlujoGpu &f) {
        for (size_t i = 0; i < f.cantidad; i++) {
            if (f.palabras[i].puerto == 0) {
                gpu_nucleo_gp0(gpu, f.palabras[i].palabra);
            } else {
                gpu_nucleo_gp1(gpu, f.palabras[i].palabra);
            }
        }
    }
    // Pixels where the GL read-back differs from the software VRAM; the first few
    // are described in primera.
    int diferencias(std::string *primera = nullptr) {
        std::vector<uint16_t> leida(1024 * 512);
        gl_leer_vram(b, leida.data());
        int n = 0;
        for (int i = 0; i < 1024 * 512; i++)
            if (leida[i] != gpu->vram[i]) {
                if (n < 4 && primera) {
                    char t[96];
                    snprintf(t, sizeof t, " (%d,%d) sw %04X gl %04X", i % 1024, i / 1024, gpu->vram[i], leida[i]);
                    *primera += t;
                }
                n++;
            }
        return n;
    }
};

const char *nombre_api(Api a) { return a == ESCRITORIO ? "escritorio" : (a == ES ? "es" : "es+fetch"); }

// Replays `flujos` seeded streams; every stream starts from the state the last left.
void comparar(Api api, int escala, uint32_t primera_semilla, int flujos, int pasos,
              void (*ajustes)(BackendGl *) = nullptr) {
    Entorno e;
    ASSERT_TRUE(e.abrir(api, escala)) << e.error;
    if (api == ES_FETCH) ASSERT_TRUE(gl_usa_fetch(e.b)) << "este ES no trae framebuffer fetch";
    if (ajustes) ajustes(e.b);
    for (int k = 0; k < flujos; k++) {
        FlujoGpu f = {};
        gpu_generar_flujo(&f, primera_semilla + (uint32_t)k, (uint32_t)pasos, GEN_MEZCLA);
        e.correr(f);
        gpu_flujo_liberar(&f);
        std::string donde;
        int n = e.diferencias(&donde);
        ASSERT_EQ(n, 0) << nombre_api(api) << " escala " << escala << " semilla " << primera_semilla + k << donde;
    }
}

TEST(GlDoble, FlujosEscala1y2EnCadaApi) {
    for (Api api : {ESCRITORIO, ES, ES_FETCH})
        for (int escala : {1, 2}) comparar(api, escala, 100, 12, 300);
}

TEST(GlDoble, FlujosEscala4y8) {
    for (Api api : {ESCRITORIO, ES_FETCH})
        for (int escala : {4, 8}) comparar(api, escala, 900, 2, 250);
}

TEST(GlDoble, AjustesDePrueba) {
    comparar(ESCRITORIO, 2, 300, 4, 300, [](BackendGl *b) { gl_fijar_variantes(b, 0); });
    comparar(ESCRITORIO, 1, 310, 4, 300, [](BackendGl *b) { gl_fijar_textura_por_subida(b, 1); });
    comparar(ES, 2, 320, 4, 300, [](BackendGl *b) {
        gl_fijar_cache_enlaces(b, 1);
        gl_fijar_textura_por_subida(b, 1);
    });
    comparar(ES_FETCH, 1, 330, 4, 300, [](BackendGl *b) {
        gl_fijar_cache_enlaces(b, 1);
        gl_fijar_variantes(b, 0);
    });
}

}  // namespace
