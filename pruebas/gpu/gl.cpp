// OpenGL back-end against the software rasterizer: the core in DOBLE mode draws every
// stream both ways; the GL read-back (the top-left sub-pixel of each VRAM pixel) must
// equal the software VRAM. Desktop GL 3.3 core and OpenGL ES (with and without
// framebuffer fetch) on the offscreen driver.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "gpu/generador.h"
#include "gpu/gl.h"
#include "gpu/gl_contexto.h"
#include "gpu/gl_interno.h"
#include "gpu/gpusoft.h"
#include "pruebas/gpu/apoyo_gpu.h"

namespace {

// Draws the same commands with the OpenGL back-end and with the software rasterizer and compares
// the pixels. Entorno opens the context, creates the back-end and links a core to it; comparar
// replays seeded command streams through it and checks the VRAM after each one. The other tests
// send words or primitives themselves, then read the full-resolution target, the global batch
// counters, the log or a presented image. Drawing is batched, so results count only after a call
// that draws what is pending, and raw GL calls must be followed by gl_invalidar_enlaces because
// the back-end remembers its bindings.
enum Api { ESCRITORIO = 0, ES = 1, ES_FETCH = 2 };

struct Entorno {
    BackendGl *b = nullptr;
    GpuEstado *gpu = nullptr;
    std::string error;

    // MIXTO: the core draws only through the back-end; referencia, fed the same
    // words, is the software renderer alone.
    GpuEstado *referencia = nullptr;
    // Returns false with the reason in error. ES and ES_FETCH open the same kind of context;
    // whether framebuffer fetch is in use is settled afterwards.
    bool abrir(Api api, int escala, uint32_t modo = GPU_MODO_DOBLE) {
        // llvmpipe takes every core by default; tests run side by side, some timed.
        setenv("LP_NUM_THREADS", "1", 0);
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
        // Turns fetch off for plain ES, so that the path without it is tested even on a driver
        // that offers it.
        if (api == ES) gl_fijar_fetch(b, 0);
        gpu = gpu_nucleo_crear();
        FuncionesBackend f;
        gl_funciones(b, &f);
        gpu_nucleo_enlazar(gpu, &f, modo);
        // In DOBLE the core keeps a software VRAM of its own to compare with, so a second core is
        // needed only in MIXTO.
        if (modo == GPU_MODO_MIXTO) referencia = gpu_nucleo_crear();
        return true;
    }
    // Goes from user to used: the cores linked to the back-end first, then the back-end, whose GL
    // objects need the context, and the context last.
    ~Entorno() {
        if (gpu) gpu_nucleo_destruir(gpu);
        if (referencia) gpu_nucleo_destruir(referencia);
        gl_destruir(b);
        gl_contexto_cerrar();
    }
    void correr(const FlujoGpu &f) {
        for (size_t i = 0; i < f.cantidad; i++) {
            // Both cores get each word in the same order and through the port it was generated
            // for; without a reference the null entry is skipped.
            for (GpuEstado *g : {gpu, referencia}) {
                if (!g) continue;
                if (f.palabras[i].puerto == 0) {
                    gpu_nucleo_gp0(g, f.palabras[i].palabra);
                } else {
                    gpu_nucleo_gp1(g, f.palabras[i].palabra);
                }
            }
        }
    }
    // Pixels where the GL read-back differs from the software VRAM; the first few
    // are described in primera.
    int diferencias(std::string *primera = nullptr) {
        std::vector<uint16_t> leida(1024 * 512);
        gl_leer_vram(b, leida.data());
        // In MIXTO the core's own VRAM is not what software would have drawn, so the reference's
        // is used.
        const uint16_t *sw = referencia ? referencia->vram : gpu->vram;
        int n = 0;
        for (int i = 0; i < 1024 * 512; i++)
            if (leida[i] != sw[i]) {
                // Describes only the first four pixels to keep the message short, but counts them
                // all. Index 2053 reads as (5,2).
                if (n < 4 && primera) {
                    char t[96];
                    snprintf(t, sizeof t, " (%d,%d) sw %04X gl %04X", i % 1024, i / 1024, sw[i], leida[i]);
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
              void (*ajustes)(BackendGl *) = nullptr, ClaseFlujo clase = GEN_MEZCLA,
              uint32_t modo = GPU_MODO_DOBLE) {
    Entorno e;
    ASSERT_TRUE(e.abrir(api, escala, modo)) << e.error;
    if (api == ES_FETCH) {
        ASSERT_TRUE(gl_usa_fetch(e.b)) << "este ES no trae framebuffer fetch";
    }
    // Applied before the first stream, so the whole run uses the settings. It is a plain function
    // pointer, which only lambdas without captures convert to.
    if (ajustes) ajustes(e.b);
    for (int k = 0; k < flujos; k++) {
        FlujoGpu f = {};
        gpu_generar_flujo(&f, primera_semilla + (uint32_t)k, (uint32_t)pasos, clase);
        e.correr(f);
        gpu_flujo_liberar(&f);
        std::string donde;
        int n = e.diferencias(&donde);
        // Checked after each stream, so the seed named is the first that differs. As state carries
        // over, replaying that seed alone may not reproduce the failure; start again from
        // primera_semilla.
        ASSERT_EQ(n, 0) << nombre_api(api) << " escala " << escala << " semilla " << primera_semilla + k
                        << (modo == GPU_MODO_MIXTO ? " MIXTO" : " DOBLE") << donde;
    }
}

// An ASSERT inside comparar leaves only comparar, so the remaining combinations still run after a
// failure.
TEST(GlDoble, FlujosEscala1y2EnCadaApi) {
    for (Api api : {ESCRITORIO, ES, ES_FETCH})
        for (int escala : {1, 2}) comparar(api, escala, 100, 12, 300);
}

// At scale 8 the target measures 8192 by 4096, 64 times the VRAM, so each combination replays 2
// streams instead of 12.
TEST(GlDoble, FlujosEscala4y8) {
    for (Api api : {ESCRITORIO, ES_FETCH})
        for (int escala : {4, 8}) comparar(api, escala, 900, 2, 250);
}

// Textured primitives over their own CLUT row or texels read, pixel after pixel,
// what their earlier pixels wrote: in both modes, every API and scale, the OpenGL
// VRAM is the software one.
TEST(GlDoble, PrimitivasSobreSuFuente) {
    // A global counter that other tests also move, so only its growth means something. The check
    // at the end makes sure that the streams really reached the exact path.
    uint32_t antes = gl_exactas;
    for (uint32_t modo : {(uint32_t)GPU_MODO_DOBLE, (uint32_t)GPU_MODO_MIXTO})
        for (Api api : {ESCRITORIO, ES, ES_FETCH})
            for (int escala : {1, 2, 4, 8}) {
                // ES without fetch runs at scales 1 and 2 only.
                if (api == ES && escala > 2) continue;
                comparar(api, escala, 700 + (uint32_t)escala, 2, 120, nullptr, GEN_SOBRE_FUENTE, modo);
            }
    EXPECT_GT(gl_exactas - antes, 100u);
}

// Copies onto themselves: the console copies row by row, so a copy lower down
// re-reads rows it has written; every direction, with wrap, mask bits and scales.
TEST(GlDoble, CopiasSolapadas) {
    // Source corner, destination corner and size. The rows move the block down, up, left and
    // right; the one at (1000, 500) runs past column 1023 and row 511 and wraps.
    struct Caso {
        uint32_t xo, yo, xd, yd, w, h;
    } casos[] = {
        {100, 100, 100, 101, 40, 30},  {100, 100, 103, 105, 40, 30}, {100, 100, 90, 80, 40, 30},
        {100, 100, 120, 100, 40, 30},  {100, 100, 80, 100, 40, 30},  {1000, 500, 1010, 505, 40, 30},
        {200, 10, 200, 30, 16, 200},   {0, 0, 0, 256, 64, 400},     {300, 300, 301, 317, 100, 100},
    };
    for (Api api : {ESCRITORIO, ES}) {
        for (int escala : {1, 3}) {
            if (api == ES && escala > 1) continue;
            Entorno e;
            ASSERT_TRUE(e.abrir(api, escala)) << e.error;
            FlujoGpu f = {};
            // Fills the VRAM with varied content first; over a uniform area a copy made in the
            // wrong order would look right.
            gpu_generar_flujo(&f, 3, 150, GEN_MEZCLA);
            e.correr(f);
            gpu_flujo_liberar(&f);
            // 0 leaves the mask bit alone; 3 sets it on written pixels and protects pixels that
            // have it. Running 3 last means that copies meet pixels masked by the ones before.
            for (int mascara : {0, 3})
                for (const Caso &c : casos) {
                    gpu_nucleo_gp0(e.gpu, 0xE6000000u | (uint32_t)mascara);
                    // A copy takes four words: command, source, destination and size, with y or
                    // the height in the upper half. A destination of (100, 101) is 0x00650064.
                    gpu_nucleo_gp0(e.gpu, 0x80000000u);
                    gpu_nucleo_gp0(e.gpu, c.yo << 16 | c.xo);
                    gpu_nucleo_gp0(e.gpu, c.yd << 16 | c.xd);
                    gpu_nucleo_gp0(e.gpu, c.h << 16 | c.w);
                    std::string donde;
                    // Compared after every copy, because each starts from what the previous one
                    // left.
                    ASSERT_EQ(e.diferencias(&donde), 0) << nombre_api(api) << " escala " << escala << " copia "
                                                        << c.xo << "," << c.yo << " -> " << c.xd << "," << c.yd
                                                        << " máscara " << mascara << donde;
                }
        }
    }
}

// Switches off or replaces internal paths of the back-end, such as the specialised variants. None
// of these settings may change a pixel, so the usual comparison is the whole check.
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

namespace {

// The render target at full resolution, as 16-bit words, row 0 = VRAM row 0.
std::vector<uint16_t> leer_objetivo(BackendGl *b) {
    // Draws the pending batch; without it the last primitives would be missing from the pixels
    // read below.
    gl_reiniciar_presente(b);
    std::vector<uint8_t> rgba((size_t)b->ancho * b->alto * 4);
    b->gl.BindFramebuffer(GLV_FRAMEBUFFER, b->fbo_objetivo);
    b->gl.PixelStorei(GLV_PACK_ALIGNMENT, 4);
    b->gl.ReadPixels(0, 0, b->ancho, b->alto, GLV_RGBA, GLV_UNSIGNED_BYTE, rgba.data());
    // The framebuffer was bound behind the back-end's back; this makes it bind again instead of
    // trusting its record.
    gl_invalidar_enlaces(b);
    std::vector<uint16_t> w((size_t)b->ancho * b->alto);
    for (size_t i = 0; i < w.size(); i++) {
        const uint8_t *c = &rgba[i * 4];
        // Keeps the top five bits of each colour and turns alpha from 128 up into bit 15: (255, 0,
        // 8, 255) gives 0x841F.
        w[i] = (uint16_t)((c[0] >> 3) | (c[1] >> 3) << 5 | (c[2] >> 3) << 10 | (c[3] >= 128 ? 0x8000 : 0));
    }
    return w;
}

// At scale 4, rectangles, fills, uploads and copies fill every sub-pixel of a VRAM
// pixel with the console's value.
TEST(GlEscala4, RectangulosRellenosYSubidasEnCadaSubpixel) {
    Entorno e;
    ASSERT_TRUE(e.abrir(ESCRITORIO, 4)) << e.error;
    uint32_t s = 12345;
    auto azar = [&](uint32_t n) {
        s = s * 1103515245u + 12345u;
        // The low bits of this kind of generator repeat after short periods, so the lowest eight
        // are dropped.
        return (s >> 8) % n;
    };
    std::vector<uint16_t> bloque(64 * 64);
    for (int k = 0; k < 200; k++) {
        // Classes 3 and 4 are both rectangles, 4 being textured, so two draws in five on average
        // are rectangles.
        int clase = (int)azar(5);
        if (clase == 0) {  // upload
            int w = 1 + (int)azar(64), h = 1 + (int)azar(64);
            for (int i = 0; i < w * h; i++) bloque[(size_t)i] = (uint16_t)azar(65536);
            gpu_nucleo_gp0(e.gpu, 0xA0000000);
            gpu_nucleo_gp0(e.gpu, azar(512) << 16 | azar(1024));
            gpu_nucleo_gp0(e.gpu, (uint32_t)h << 16 | (uint32_t)w);
            // Two pixels per word, the first in the low half. An odd count is rounded up and
            // padded with 0: 9 pixels take 5 words. Sending fewer would leave the core taking the
            // next command as pixel data.
            for (int i = 0; i < (w * h + 1) / 2; i++)
                gpu_nucleo_gp0(e.gpu, bloque[(size_t)(2 * i)] | (uint32_t)(2 * i + 1 < w * h ? bloque[(size_t)(2 * i + 1)] : 0) << 16);
        } else if (clase == 1) {  // fill
            gpu_nucleo_gp0(e.gpu, 0x02000000 | azar(0x1000000));
            gpu_nucleo_gp0(e.gpu, azar(512) << 16 | azar(1024));
            gpu_nucleo_gp0(e.gpu, (1 + azar(100)) << 16 | (1 + azar(100)));
        } else if (clase == 2) {  // copy
            gpu_nucleo_gp0(e.gpu, 0x80000000);
            gpu_nucleo_gp0(e.gpu, azar(512) << 16 | azar(1024));
            gpu_nucleo_gp0(e.gpu, azar(512) << 16 | azar(1024));
            gpu_nucleo_gp0(e.gpu, (1 + azar(80)) << 16 | (1 + azar(80)));
        } else {  // rectangle: flat, or textured 15-bit / 4-bit, maybe semi-transparent
            gpu_nucleo_gp0(e.gpu, 0xE1000000 | azar(0x4000));
            gpu_nucleo_gp0(e.gpu, 0xE6000000 | azar(4));
            // On top of 0x60, bit 2 selects a texture, bit 1 semi-transparency and bit 0 the raw
            // texture colour.
            uint32_t cmd = 0x60 | (clase == 4 ? 0x04 : 0) | azar(2) * 2 | azar(2);
            gpu_nucleo_gp0(e.gpu, cmd << 24 | azar(0x1000000));
            gpu_nucleo_gp0(e.gpu, azar(512) << 16 | azar(1024));
            // Textured rectangles carry an extra word with palette and texture coordinates; it
            // must be sent exactly when bit 2 is set, or the size would be read in its place.
            if (cmd & 4) gpu_nucleo_gp0(e.gpu, azar(512) << 22 | azar(64) << 16 | azar(65536));
            gpu_nucleo_gp0(e.gpu, (1 + azar(60)) << 16 | (1 + azar(60)));
        }
    }
    std::vector<uint16_t> alta = leer_objetivo(e.b);
    int S = e.b->escala, malos = 0;
    // Each sub-pixel is compared with its VRAM pixel: at scale 4, sub-pixel (5, 9) belongs to (1,
    // 2).
    for (int y = 0; y < 512 * S; y++)
        for (int x = 0; x < 1024 * S; x++)
            if (alta[(size_t)y * 1024 * S + x] != e.gpu->vram[(y / S) * 1024 + x / S]) malos++;
    EXPECT_EQ(malos, 0);
}

// A Gouraud triangle at scale 4: the top-left sub-pixels are the console's (the
// read-back), the others interpolate smoothly between them.
TEST(GlEscala4, TrianguloGouraudSuave) {
    Entorno e;
    ASSERT_TRUE(e.abrir(ESCRITORIO, 4)) << e.error;
    PrimitivaGpu p = base(GPU_TRIANGULO);
    p.sombreado = 1;
    p.vertices[0] = vert(10, 10, 0, 0, 0);
    p.vertices[1] = vert(200, 20, 255, 0, 0);
    p.vertices[2] = vert(30, 150, 0, 255, 0);
    gpu_nucleo_enlazar(e.gpu, nullptr, 0);
    FuncionesBackend f;
    gl_funciones(e.b, &f);
    gpu_nucleo_enlazar(e.gpu, &f, GPU_MODO_DOBLE);
    // The primitive goes straight to both renderers without passing through command words, so the
    // same structure must be given to each for the comparison to hold.
    gpusoft_primitiva(e.gpu, &p);
    gl_dibujar_primitiva(e.b, &p);
    EXPECT_EQ(e.diferencias(), 0);
    std::vector<uint16_t> alta = leer_objetivo(e.b);
    int distintos = 0, saltos = 0;
    // This window lies wholly inside the triangle, so no edge adds a jump of its own.
    for (int y = 30; y < 60; y++)
        for (int x = 30; x < 60; x++)
            for (int s = 1; s < 4; s++) {
                uint16_t a = alta[(size_t)(y * 4) * 4096 + x * 4], b = alta[(size_t)(y * 4) * 4096 + x * 4 + s];
                if (a != b) distintos++;
                // Red rises by 255 over 190 pixels, about 0.16 of a 5-bit step per pixel, so two
                // sub-pixels of one pixel may differ by one step at most.
                int dr = abs((a & 31) - (b & 31));
                if (dr > 1) saltos++;
            }
    EXPECT_GT(distintos, 0) << "the sub-pixels interpolate";
    EXPECT_EQ(saltos, 0) << "smoothly";
}

// A 15-bit texture drawn from high-resolution drawing keeps its detail: the textured
// rectangle copies every sub-pixel of its source.
TEST(GlEscala4, Textura15BitsConservaElDetalle) {
    Entorno e;
    ASSERT_TRUE(e.abrir(ESCRITORIO, 4)) << e.error;
    PrimitivaGpu t = base(GPU_TRIANGULO);
    t.sombreado = 1;
    t.vertices[0] = vert(512, 0, 0, 0, 0);
    t.vertices[1] = vert(700, 10, 255, 40, 0);
    t.vertices[2] = vert(520, 200, 0, 255, 90);
    gl_dibujar_primitiva(e.b, &t);
    PrimitivaGpu r = base(GPU_RECTANGULO);
    // Raw 15-bit texels from the page at x = 512, starting at (16, 16): the source is VRAM (528,
    // 16) and the destination (100, 300).
    r.texturada = 1;
    r.cruda = 1;
    r.profundidad = 2;
    r.pagina_x = 512;
    r.ancho = 64;
    r.alto = 64;
    r.vertices[0] = vert(100, 300, 128, 128, 128, 16, 16);
    gl_dibujar_primitiva(e.b, &r);
    std::vector<uint16_t> alta = leer_objetivo(e.b);
    int distintos = 0, sin_detalle = 0;
    for (int y = 0; y < 64 * 4; y++)
        for (int x = 0; x < 64 * 4; x++) {
            uint16_t fuente = alta[(size_t)(16 * 4 + y) * 4096 + (512 + 16) * 4 + x];
            uint16_t dest = alta[(size_t)(300 * 4 + y) * 4096 + 100 * 4 + x];
            // A texel of 0 is transparent and leaves the destination as it was, so it is not
            // compared.
            if (fuente && fuente != dest) distintos++;
            // Clearing the low two bits finds the top-left sub-pixel of the same VRAM pixel. A
            // copy made at console resolution would never differ from it.
            if (dest != alta[(size_t)(300 * 4 + (y & ~3)) * 4096 + 100 * 4 + (x & ~3)]) sin_detalle++;
        }
    EXPECT_EQ(distintos, 0);
    EXPECT_GT(sin_detalle, 0) << "the copy holds more than one value per VRAM pixel";
}

// ---- variants ---------------------------------------------------------------------

const uint16_t COMUNES[14] = {162, 166, 163, 167, 130, 134, 176, 180, 177, 181, 38, 34, 144, 148};

void compilar_claves(Api api, const std::vector<uint32_t> &claves) {
    Entorno e;
    ASSERT_TRUE(e.abrir(api, 2)) << e.error;
    bool fetch = api == ES_FETCH;
    for (uint32_t k : claves) {
        gl_compilar_variante(e.b, fetch, k);
        // State 1 means compiled; key 0 stays at 0 because it stands for the base program. EXPECT
        // lets one run report every key that fails.
        EXPECT_EQ(gl_estado_variante(e.b, fetch, k), k == 0 ? 0 : 1) << nombre_api(api) << " clave " << k;
    }
}

TEST(GlVariantes, ComunesYMuestraCompilan) {
    std::vector<uint32_t> claves(COMUNES, COMUNES + 14);
    uint32_t s = 77;
    for (int i = 0; i < 16; i++) {
        s = s * 1103515245u + 12345u;
        // Keeps nine bits, so keys run from 0 to 511; the fixed seed picks the same 16 each time.
        claves.push_back((s >> 8) & 0x1FF);
    }
    for (Api api : {ESCRITORIO, ES, ES_FETCH}) compilar_claves(api, claves);
}

// The full sweep of the 1024 variants: long, run by hand (label "larga").
TEST(GlVariantes, TodasLasClaves) {
    if (!getenv("TESSARN_PRUEBA_LARGA")) GTEST_SKIP() << "larga: TESSARN_PRUEBA_LARGA=1";
    std::vector<uint32_t> claves;
    for (uint32_t k = 0; k < 512; k++) claves.push_back(k);
    // Desktop and plain ES compile the keys without fetch, ES_FETCH the same keys with it.
    for (Api api : {ESCRITORIO, ES, ES_FETCH}) compilar_claves(api, claves);
}

TEST(GlVariantes, ClaveCeroYFalloAlProgramaBase) {
    Entorno e;
    ASSERT_TRUE(e.abrir(ESCRITORIO, 1)) << e.error;
    EXPECT_EQ(gl_compilar_variante(e.b, false, 0), &e.b->principal);
    EXPECT_EQ(gl_estado_variante(e.b, false, 0), 0) << "key 0 never compiles";
    // Replaces the variants' source with text that cannot compile, to force the failure path.
    gl_prueba_fuente_variante("esto no es GLSL");
    testing::internal::CaptureStderr();
    ProgramaGl *p = gl_compilar_variante(e.b, false, 2);
    // The second request must fall back at once to the base program, without compiling or logging
    // again.
    ProgramaGl *q = gl_compilar_variante(e.b, false, 2);
    std::string log = testing::internal::GetCapturedStderr();
    // The replacement is global, so it is removed before anything else asks for a variant.
    gl_prueba_fuente_variante(nullptr);
    EXPECT_EQ(p, &e.b->principal);
    EXPECT_EQ(q, &e.b->principal);
    EXPECT_EQ(gl_estado_variante(e.b, false, 2), -1);
    size_t primera = log.find("variante 2 del dibujo (fetch 0): ");
    EXPECT_NE(primera, std::string::npos) << log;
    EXPECT_EQ(log.find("variante 2 del dibujo", primera + 1), std::string::npos) << "logged once";
    // A batch that asks for the failed variant still draws, with the base program.
    gl_fijar_variante_forzada(e.b, 2);
    // A blue fill of 16 by 16 at the origin, then a flat triangle with corners (0, 0), (32, 0) and
    // (0, 32).
    gpu_nucleo_gp0(e.gpu, 0x02FF0000);
    gpu_nucleo_gp0(e.gpu, 0);
    gpu_nucleo_gp0(e.gpu, 0x00100010);
    gpu_nucleo_gp0(e.gpu, 0x20FF00FF);
    gpu_nucleo_gp0(e.gpu, 0x00000000);
    gpu_nucleo_gp0(e.gpu, 0x00000020);
    gpu_nucleo_gp0(e.gpu, 0x00200000);
    EXPECT_EQ(e.diferencias(), 0);
}

// ---- batching counters -------------------------------------------------------------

struct Lotes {
    uint32_t lotes, copias;
    // The counters belong to the process and keep growing, so each block notes them on entry and
    // looks only at the difference.
    Lotes() : lotes(gl_lotes), copias(gl_copias_vram) {}
    uint32_t nuevos() const { return gl_lotes - lotes; }
    uint32_t copiados() const { return gl_copias_vram - copias; }
};

TEST(GlLotes, ReglasDeCorte) {
    Entorno e;
    ASSERT_TRUE(e.abrir(ESCRITORIO, 1)) << e.error;
    // Draws whatever is still pending, so that the first block counts only its own batches.
    gl_reiniciar_presente(e.b);
    PrimitivaGpu t = base(GPU_TRIANGULO);
    t.vertices[0] = vert(0, 0, 50, 60, 70);
    t.vertices[1] = vert(30, 0, 50, 60, 70);
    t.vertices[2] = vert(0, 30, 50, 60, 70);
    {  // one drawing area: one batch
        Lotes l;
        for (int i = 0; i < 5; i++) gl_dibujar_primitiva(e.b, &t);
        // A batch is counted when it is drawn, so the pending one has to be forced out before
        // reading the counter.
        gl_reiniciar_presente(e.b);
        EXPECT_EQ(l.nuevos(), 1u);
    }
    {  // another area splits
        Lotes l;
        gl_dibujar_primitiva(e.b, &t);
        PrimitivaGpu u = t;
        u.area_x2 = 500;
        gl_dibujar_primitiva(e.b, &u);
        gl_reiniciar_presente(e.b);
        EXPECT_EQ(l.nuevos(), 2u);
    }
    {  // another exactness class (a rectangle after a triangle) splits
        Lotes l;
        gl_dibujar_primitiva(e.b, &t);
        PrimitivaGpu r = base(GPU_RECTANGULO);
        r.ancho = r.alto = 8;
        r.vertices[0] = vert(100, 100, 1, 2, 3);
        gl_dibujar_primitiva(e.b, &r);
        gl_reiniciar_presente(e.b);
        EXPECT_EQ(l.nuevos(), 2u);
    }
    {  // 65536 vertices: the batch is drawn when the next primitive would pass them
        Lotes l;
        // At six vertices each, 10922 triangles make 65532. The next would pass 65536, so the
        // loop's 10923rd opens a second batch.
        for (int i = 0; i < 65536 / 6 + 1; i++) gl_dibujar_primitiva(e.b, &t);
        gl_reiniciar_presente(e.b);
        EXPECT_EQ(l.nuevos(), 2u);
    }
    {  // a read of what the batch drew: the batch is drawn, then the blocks copied
        Lotes l;
        gl_dibujar_primitiva(e.b, &t);
        // Its texels are the 16 by 16 block at the VRAM origin, where the triangle was just drawn.
        PrimitivaGpu r = base(GPU_RECTANGULO);
        r.texturada = r.cruda = 1;
        r.profundidad = 2;
        r.ancho = r.alto = 16;
        r.vertices[0] = vert(300, 300, 128, 128, 128, 0, 0);
        gl_dibujar_primitiva(e.b, &r);
        // Read before forcing anything: the triangle is already out because the rectangle depends
        // on it, while the rectangle itself still waits and is counted only after the next call.
        EXPECT_EQ(l.nuevos(), 1u);
        EXPECT_GE(l.copiados(), 1u);
        gl_reiniciar_presente(e.b);
        EXPECT_EQ(l.nuevos(), 2u);
    }
}

// ---- creation ---------------------------------------------------------------------

void *sin_blit(const char *nombre) {
    // Passes every name to the real loader except one, to act as a driver that lacks that
    // function.
    return strcmp(nombre, "glBlitFramebuffer") == 0 ? nullptr : gl_contexto_funcion(nombre);
}

TEST(GlCrear, TextosDeFallo) {
    char e[256];
    // Runs with no context open: a null loader is refused before any GL call is needed.
    EXPECT_EQ(gl_crear(nullptr, 1, 0, e, sizeof e), nullptr);
    EXPECT_STREQ(e, "sin cargador GL");
    ASSERT_EQ(gl_contexto_abrir(0, e, sizeof e), 0) << e;
    EXPECT_EQ(gl_crear(sin_blit, 1, 0, e, sizeof e), nullptr);
    EXPECT_STREQ(e, "falta la funcion glBlitFramebuffer");
    char corto[8];
    EXPECT_EQ(gl_crear(sin_blit, 1, 0, corto, sizeof corto), nullptr);
    EXPECT_STREQ(corto, "falta l") << "cut to the buffer, terminated";
    BackendGl *b = gl_crear(gl_contexto_funcion, 12, 0, e, sizeof e);
    ASSERT_NE(b, nullptr) << e;
    // Scales are brought into the range 1 to 8: 12 becomes 8 and, below, 0 becomes 1.
    EXPECT_EQ(gl_escala(b), 8);
    gl_destruir(b);
    b = gl_crear(gl_contexto_funcion, 0, 0, e, sizeof e);
    ASSERT_NE(b, nullptr) << e;
    EXPECT_EQ(gl_escala(b), 1);
    gl_destruir(b);
    gl_contexto_cerrar();
}

// ---- a state through MIXTO ----------------------------------------------------------

TEST(GlEstado, GuardadoYCargadoEnMixto) {
    Entorno e;
    ASSERT_TRUE(e.abrir(ESCRITORIO, 2)) << e.error;
    FuncionesBackend f;
    gl_funciones(e.b, &f);
    // Links the core again in MIXTO. The environment was opened in DOBLE, so it has no reference
    // core and correr feeds this one alone.
    gpu_nucleo_enlazar(e.gpu, &f, GPU_MODO_MIXTO);
    FlujoGpu a = {}, b = {};
    gpu_generar_flujo(&a, 51, 300, GEN_MEZCLA);
    gpu_generar_flujo(&b, 52, 300, GEN_MEZCLA);
    e.correr(a);
    std::vector<uint8_t> imagen(gpu_nucleo_tamano_estado());
    gpu_nucleo_guardar(e.gpu, imagen.data());  // MIXTO: the VRAM read back first
    e.correr(b);
    // Copied out now, because the load and the second run overwrite the core's VRAM.
    std::vector<uint16_t> seguido(gpu_nucleo_vram(e.gpu), gpu_nucleo_vram(e.gpu) + 1024 * 512);
    ASSERT_EQ(gpu_nucleo_cargar(e.gpu, imagen.data()), 0);
    // Runs the same stream from the restored state. An equal VRAM means that the image held all
    // the drawing state the stream depends on.
    e.correr(b);
    std::vector<uint16_t> cargado(gpu_nucleo_vram(e.gpu), gpu_nucleo_vram(e.gpu) + 1024 * 512);
    EXPECT_TRUE(seguido == cargado);
    gpu_flujo_liberar(&a);
    gpu_flujo_liberar(&b);
}

// ---- primitive trace ----------------------------------------------------------------

TEST(GlTraza, LineasDelFiltroYFinDeCuadro) {
    // Must be set before the back-end is created: it is removed again before anything is drawn,
    // and the trace still appears.
    setenv("TESSARN_TRAZA_PRIM", "0,0,50,50,0,1", 1);
    Entorno e;
    ASSERT_TRUE(e.abrir(ESCRITORIO, 1)) << e.error;
    unsetenv("TESSARN_TRAZA_PRIM");
    testing::internal::CaptureStderr();
    PrimitivaGpu r = base(GPU_RECTANGULO);
    r.ancho = 4;
    r.alto = 2;
    // The box in the expected line is inclusive: 4 by 2 pixels from (10, 20) end at (13, 21).
    r.vertices[0] = vert(10, 20, 0x12, 0x34, 0x56, 7, 8);
    gl_dibujar_primitiva(e.b, &r);
    r.vertices[0].x = 600;  // outside the filter box
    gl_dibujar_primitiva(e.b, &r);
    gl_fin_cuadro(e.b, 0, 0, 0, 1, 1);
    r.vertices[0].x = 10;  // after the traced frames
    gl_dibujar_primitiva(e.b, &r);
    std::string t = testing::internal::GetCapturedStderr();
    EXPECT_NE(t.find("[prim] t1 tex0 cr0 semi0/0 prof0 pag 0,0 clut 0,0 caja 10,20-13,21 4x2 fl00 [10,20 uv7,8 c123456]\n"),
              std::string::npos)
        << t;
    EXPECT_NE(t.find("[prim] ---- fin del cuadro 0\n"), std::string::npos) << t;
    size_t n = 0;
    // Counts primitive lines only; the end-of-frame line goes on with dashes after the tag and
    // does not match.
    for (size_t p = t.find("[prim] t"); p != std::string::npos; p = t.find("[prim] t", p + 1)) n++;
    EXPECT_EQ(n, 1u);
}

}  // namespace

namespace {

// ---- present ----------------------------------------------------------------------

struct Destino {
    BackendGl *b;
    uint32_t textura = 0, fbo = 0;
    int w, h;
    // Needs the back-end's context to be current, and keeps b without owning it.
    Destino(BackendGl *b_, int w_, int h_) : b(b_), w(w_), h(h_) {
        fbo = gl_crear_destino(b, w, h, &textura);
        gl_invalidar_enlaces(b);
    }
    // Uses b, so a Destino must be declared after its Entorno; reverse destruction then frees it
    // while the context is still open.
    ~Destino() {
        b->gl.DeleteFramebuffers(1, &fbo);
        b->gl.DeleteTextures(1, &textura);
    }
    // The tests clear to red, so that a present that draws nothing, or only part of the area, is
    // noticed.
    void limpiar(float r) {
        b->gl.BindFramebuffer(GLV_FRAMEBUFFER, fbo);
        // A clear obeys the scissor box, and one left by the back-end would limit it to part of
        // the target.
        b->gl.Disable(GLV_SCISSOR_TEST);
        b->gl.ClearColor(r, 0, 0, 1);
        b->gl.Clear(GLV_COLOR_BUFFER_BIT);
        gl_invalidar_enlaces(b);
    }
    // RGB rows top to bottom.
    std::vector<uint8_t> leer() {
        std::vector<uint8_t> rgba((size_t)w * h * 4), rgb((size_t)w * h * 3);
        b->gl.BindFramebuffer(GLV_FRAMEBUFFER, fbo);
        b->gl.PixelStorei(GLV_PACK_ALIGNMENT, 4);
        b->gl.ReadPixels(0, 0, w, h, GLV_RGBA, GLV_UNSIGNED_BYTE, rgba.data());
        gl_invalidar_enlaces(b);
        // GL returns the bottom row first, so row 0 of the result comes from row h - 1.
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++)
                for (int c = 0; c < 3; c++)
                    rgb[((size_t)y * w + x) * 3 + c] = rgba[((size_t)(h - 1 - y) * w + x) * 4 + c];
        return rgb;
    }
};

// Repeats the top bits in the low ones so that the range stays full: 31 gives 255 and 16 gives
// 132.
uint8_t a8(int c) { return (uint8_t)(c << 3 | c >> 2); }

// The display area's pixels as the software path shows them (rows top to bottom).
std::vector<uint8_t> esperado_15(const GpuEstado *gpu, int x0, int y0, int w, int h) {
    std::vector<uint8_t> rgb((size_t)w * h * 3);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            // Does not wrap, so the area asked for must lie inside the VRAM.
            uint16_t p = gpu->vram[(y0 + y) * 1024 + x0 + x];
            uint8_t *c = &rgb[((size_t)y * w + x) * 3];
            c[0] = a8(p & 31);
            c[1] = a8((p >> 5) & 31);
            c[2] = a8((p >> 10) & 31);
        }
    return rgb;
}

// Fills and flat rectangles: every sub-pixel holds its VRAM pixel's value, so the
// picture at any scale is the software one.
void dibujar_escena(Entorno &e, uint32_t semilla) {
    uint32_t s = semilla;
    auto azar = [&](uint32_t n) {
        s = s * 1103515245u + 12345u;
        return (s >> 8) % n;
    };
    for (int k = 0; k < 40; k++) {
        // Alternates fills and flat rectangles, each of three words: colour, position and size.
        // Positions stay below (340, 260), so they fall on and around the 320 by 240 area shown.
        gpu_nucleo_gp0(e.gpu, (k & 1 ? 0x60000000u : 0x02000000u) | azar(0x1000000));
        gpu_nucleo_gp0(e.gpu, azar(260) << 16 | azar(340));
        gpu_nucleo_gp0(e.gpu, (1 + azar(60)) << 16 | (1 + azar(60)));
    }
}

TEST(GlPresente, ModosDePrueba) {
    for (int escala : {1, 2}) {
        Entorno e;
        ASSERT_TRUE(e.abrir(ESCRITORIO, escala)) << e.error;
        dibujar_escena(e, 5);
        // Filter 0 takes the nearest texel, which allows an exact comparison.
        gl_fijar_filtro(e.b, 0);
        PantallaGpu p = {16, 8, 320, 240, 0, 0, 0, 0, 0};
        Destino d(e.b, 320, 240);
        std::vector<uint8_t> esperado = esperado_15(e.gpu, 16, 8, 320, 240);
        for (int modo : {1, 3, 4, 5, 6}) {
            d.limpiar(1);
            gl_presentar(e.b, &p, d.fbo, 0, 0, 320, 240, modo);
            EXPECT_TRUE(d.leer() == esperado) << "modo " << modo << " escala " << escala;
        }
        d.limpiar(1);
        // Mode 2 ignores the picture and paints a colour of its own; the tolerance of 1 covers
        // rounding.
        gl_presentar(e.b, &p, d.fbo, 0, 0, 320, 240, 2);
        std::vector<uint8_t> prueba = d.leer();
        EXPECT_NEAR(prueba[0], 51, 1);
        EXPECT_NEAR(prueba[1], 77, 1);
        EXPECT_NEAR(prueba[2], 128, 1);
        // Smooth filtering at 1:1 keeps the texels.
        gl_fijar_filtro(e.b, 1);
        d.limpiar(1);
        gl_presentar(e.b, &p, d.fbo, 0, 0, 320, 240, 1);
        EXPECT_TRUE(d.leer() == esperado) << "suave 1:1, escala " << escala;
    }
}

TEST(GlPresente, SuaveYNitidoAlAmpliar) {
    Entorno e;
    ASSERT_TRUE(e.abrir(ESCRITORIO, 1)) << e.error;
    // Black and white halves, shown four times wider. Any grey in the output can only come from
    // mixing across the border between them.
    gl_rellenar(e.b, 0, 0, 16, 240, 0x0000);
    gl_rellenar(e.b, 16, 0, 16, 240, 0x7FFF);
    PantallaGpu p = {0, 0, 32, 240, 0, 0, 0, 0, 0};
    Destino d(e.b, 128, 240);
    auto intermedios = [&]() {
        std::vector<uint8_t> rgb = d.leer();
        int n = 0;
        // Looks at the red of row 100 and counts values that are neither black nor white.
        for (int x = 0; x < 128; x++) n += rgb[(size_t)(100 * 128 + x) * 3] != 0 && rgb[(size_t)(100 * 128 + x) * 3] != 255;
        return n;
    };
    gl_fijar_filtro(e.b, 0);
    gl_presentar(e.b, &p, d.fbo, 0, 0, 128, 240, 1);
    EXPECT_EQ(intermedios(), 0) << "nearest";
    gl_fijar_filtro(e.b, 1);
    gl_presentar(e.b, &p, d.fbo, 0, 0, 128, 240, 1);
    EXPECT_GT(intermedios(), 0) << "smooth";
}

TEST(GlPresente, Pantalla24BitsYApagada) {
    Entorno e;
    ASSERT_TRUE(e.abrir(ESCRITORIO, 2)) << e.error;
    // At 24 bits a row of 200 pixels takes 600 bytes, which are 300 VRAM words.
    std::vector<uint16_t> bytes(300 * 10);
    for (size_t i = 0; i < bytes.size(); i++) bytes[i] = (uint16_t)(i * 2654435761u >> 7);
    gl_subir_vram(e.b, 100, 50, 300, 10, bytes.data(), 0, 0);
    PantallaGpu p = {100, 50, 200, 10, 1, 0, 0, 0, 0};
    Destino d(e.b, 200, 10);
    gl_presentar(e.b, &p, d.fbo, 0, 0, 200, 10, 1);
    std::vector<uint8_t> rgb = d.leer();
    // Reads the words as bytes, low byte first on a little-endian host, in the red, green, blue
    // order of the display.
    const uint8_t *fuente = (const uint8_t *)bytes.data();
    int malos = 0;
    for (int y = 0; y < 10; y++)
        for (int i = 0; i < 600; i++) malos += rgb[(size_t)y * 600 + i] != fuente[(size_t)y * 600 + i];
    EXPECT_EQ(malos, 0);
    p.apagada = 1;
    // Red again, so that the black found below has to come from the present.
    d.limpiar(1);
    gl_presentar(e.b, &p, d.fbo, 0, 0, 200, 10, 1);
    rgb = d.leer();
    EXPECT_TRUE(std::all_of(rgb.begin(), rgb.end(), [](uint8_t c) { return c == 0; })) << "blank: black";
}

TEST(GlPresente, ImagenCongelada) {
    for (int escala : {1, 2}) {
        Entorno e;
        ASSERT_TRUE(e.abrir(ESCRITORIO, escala)) << e.error;
        gl_fijar_filtro(e.b, 0);
        dibujar_escena(e, 8);
        PantallaGpu p = {0, 0, 320, 240, 0, 0, 0, 0, 0};
        Destino d(e.b, 320, 240);
        // Taken from the software VRAM before the scene changes, to stand for the frozen picture
        // later.
        std::vector<uint8_t> antes = esperado_15(e.gpu, 0, 0, 320, 240);
        gl_fijar_congelado(e.b, 1);
        gl_presentar(e.b, &p, d.fbo, 0, 0, 320, 240, 1);  // captures
        // Mode 1 stores what the next present shows and mode 2 repeats it, so there must be a
        // present between the two calls.
        gl_fijar_congelado(e.b, 2);
        for (int k = 0; k < 3; k++) {  // the game keeps drawing; the capture stays
            dibujar_escena(e, 20 + (uint32_t)k);
            gl_presentar(e.b, &p, d.fbo, 0, 0, 320, 240, 1);
            EXPECT_TRUE(d.leer() == antes) << "present " << k << " escala " << escala;
        }
        EXPECT_EQ(e.diferencias(), 0) << "VRAM is live";
        // A negative mode shows the live picture but keeps the stored one, which mode 2 brings
        // back below.
        gl_fijar_congelado(e.b, -1);
        gl_presentar(e.b, &p, d.fbo, 0, 0, 320, 240, 1);
        EXPECT_TRUE(d.leer() == esperado_15(e.gpu, 0, 0, 320, 240)) << "live again";
        gl_fijar_congelado(e.b, 2);
        gl_presentar(e.b, &p, d.fbo, 0, 0, 320, 240, 1);
        EXPECT_TRUE(d.leer() == antes) << "negative mode kept the capture";
        gl_fijar_congelado(e.b, 0);
        // With the stored picture dropped by mode 0, mode 2 has nothing to repeat and shows the
        // live VRAM.
        gl_fijar_congelado(e.b, 2);
        gl_presentar(e.b, &p, d.fbo, 0, 0, 320, 240, 1);
        EXPECT_TRUE(d.leer() == esperado_15(e.gpu, 0, 0, 320, 240)) << "mode 0 forgot it";
    }
}

}  // namespace
