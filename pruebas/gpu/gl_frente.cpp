// The GPU front's OpenGL branch on the platform's own context (offscreen driver):
// start-up with its log lines, the self-test's retry and fallback, the scale by
// quality, the present callback and shutdown.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "gpu/gl.h"
#include "gpu/gpu.h"
#include "gpu/gpu_gl.h"
#include "gpu/hd.h"
#include "nucleo/dispositivos_nucleo.h"
#include "nucleo/motor_interno.h"
#include "nucleo/registro.h"
#include "plataforma/plataforma.h"

namespace {

// Each test sets its environment before calling iniciar(), because the settings are read during
// start-up. SetUp gives the defaults and a test may override them first.
struct GlFrente : testing::Test {
    void SetUp() override {
        registro_nivel = 3;
        // The final 0 keeps a value the runner already set, while the 1 on the next two lines
        // forces theirs.
        setenv("LP_NUM_THREADS", "1", 0);  // one core, as the other tests running beside it
        setenv("TESSARN_CALIDAD", "alta", 1);
        setenv("TESSARN_GPU_MODE", "MIXTO", 1);
    }
    void TearDown() override {
        // The back end goes before the platform, which owns the OpenGL context. This also runs
        // after a skip or a test that already closed the back end, so a second close must be
        // harmless.
        gpu_cerrar_backend();
        plataforma_cerrar();
        unsetenv("TESSARN_CALIDAD");
        unsetenv("TESSARN_GPU_MODE");
        unsetenv("TESSARN_INTERNAL_SCALE");
        unsetenv("TESSARN_ANGLE");
        // A process-wide count: left above zero, it would make the next test's self-test fail.
        gpu_prueba_fallos = 0;
    }
    // Starts the platform and the GPU; the log of the GPU's start-up.
    std::string iniciar() {
        // The platform starts before the capture begins, so its own log lines stay out of the
        // returned text.
        OpcionesVentana v{"prueba", 320, 240, 0};
        EXPECT_EQ(plataforma_iniciar(&v), 0);
        testing::internal::CaptureStderr();
        EXPECT_EQ(gpu_iniciar_en(0), 0);
        return testing::internal::GetCapturedStderr();
    }
};

TEST_F(GlFrente, ArranqueYLineasDelRegistro) {
    // 12 is above the largest scale, so both log lines and the counter below must show 8.
    setenv("TESSARN_INTERNAL_SCALE", "12", 1);
    std::string log = iniciar();
    EXPECT_EQ(gpu_con_opengl(), 1) << log;
    EXPECT_EQ(gpu_modo(), GPU_MODO_MIXTO);
    EXPECT_NE(log.find("calidad ALTA (elegida): escala 8x · imágenes HD completas · tope de texturas HD 384 MB · "
                       "modelos 3D sí"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("OpenGL 8x · modo MIXTO · framebuffer fetch no · texturas HD sí"), std::string::npos) << log;
    // The present callback hands the counters to the frame-time monitor.
    plataforma_presentar_gl(gpu_presentar_gl, nullptr);
    EXPECT_EQ(render_contadores.escala, 8);
    EXPECT_EQ(render_contadores.lotes, gl_lotes);
    EXPECT_EQ(render_contadores.cargas, gl_cargas_vram);
    gpu_cerrar_backend();
    EXPECT_EQ(gpu_con_opengl(), 0);
    EXPECT_EQ(gpu_modo(), GPU_MODO_SOFTWARE);
}

// HD textures through the front: ready once loaded, and the loaders' halving count in
// the frame-time monitor's memory line.
uint8_t lienzo[4 * 4 * 4];
// Ids from 100 up have no image. The others share one static 4x4 buffer of four bytes a pixel,
// overwritten by each call.
const uint8_t *lienzos(IdImagenHd id, int32_t *w, int32_t *h) {
    if (id >= 100) return nullptr;
    memset(lienzo, 200, sizeof lienzo);
    *w = *h = 4;
    return lienzo;
}

TEST_F(GlFrente, TexturaHdListaYMemoriaDelMonitor) {
    std::string log = iniciar();
    ASSERT_EQ(gpu_con_opengl(), 1) << log;
    hd_fijar_proveedor_directo(lienzos);
    // The provider would give pixels for id 0, yet the front answers not ready. Only id 5 loads,
    // hence the single texture counted below.
    EXPECT_EQ(gpu_textura_hd_lista(0), 0);
    EXPECT_EQ(gpu_textura_hd_lista(200), 0) << "no pixels";
    EXPECT_EQ(gpu_textura_hd_lista(5), 1);
    hd_fijar_proveedor_directo(nullptr);
    // Set by hand, since the 4x4 image gives no reason to halve anything.
    gl_imagenes_achicadas = 3;
    plataforma_presentar_gl(gpu_presentar_gl, nullptr);
    EXPECT_EQ(render_contadores.achicadas, 3u);
    EXPECT_EQ(render_contadores.texturas_hd, 1u);
    testing::internal::CaptureStderr();
    uint64_t t = 5000000;
    // The second call, 12000000 later, closes the measured interval and the line is printed. Its 1
    // and 3 are the two counters checked above.
    motor_medidor(t, 1);
    motor_ritmo.despertar = t;
    motor_medidor(t + 12000000, 1);
    log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("(1; 3 imágenes achicadas)"), std::string::npos) << log;
    gl_imagenes_achicadas = 0;
}

TEST_F(GlFrente, PruebaConUnaTexturaPorSubida) {
    // One forced failure uses up the first attempt, so the retry with one texture per upload
    // passes.
    gpu_prueba_fallos = 1;
    std::string log = iniciar();
    EXPECT_EQ(gpu_con_opengl(), 1);
    EXPECT_NE(log.find("prueba de OpenGL: pasa con una textura por subida (se usa esa)"), std::string::npos) << log;
}

TEST_F(GlFrente, SinPruebaQuedaElSoftware) {
    // Two failures exhaust the retry too. Start-up still returns 0, as iniciar() checks, because
    // software drawing remains.
    gpu_prueba_fallos = 2;
    std::string log = iniciar();
    EXPECT_EQ(gpu_con_opengl(), 0);
    EXPECT_EQ(gpu_modo(), GPU_MODO_SOFTWARE);
    EXPECT_NE(log.find("sin backend OpenGL (este OpenGL no pasó la prueba de la VRAM): queda el rasterizador por "
                       "software"),
              std::string::npos)
        << log;
}

TEST_F(GlFrente, OpenGlEsConFramebufferFetch) {
    setenv("TESSARN_ANGLE", "1", 1);
    setenv("TESSARN_GPU_MODE", "DOBLE", 1);
    std::string log = iniciar();
    // The kind of context is known only after start-up, so the skip comes here and not before
    // iniciar().
    if (!plataforma_usa_gles()) GTEST_SKIP() << "sin contexto ES";
    EXPECT_NE(log.find("[info] gpu    framebuffer fetch: sí (la mezcla lee el destino sin copias)\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("modo DOBLE · framebuffer fetch sí"), std::string::npos) << log;
}

TEST(GlEscala, PorCalidadYAjuste) {
    // Needs no context. At quality 0 a request of 12 is cut to 8 and 0 means the default 2; at
    // quality 1, -4 also gives 2. Qualities 2 and 3, or the performance flag, force 1 whatever is
    // asked.
    struct Caso {
        int calidad, rendimiento, pedida, escala;
    } casos[] = {{0, 0, 12, 8}, {0, 0, 0, 2}, {0, 0, 3, 3}, {1, 0, -4, 2}, {2, 0, 5, 1}, {3, 0, 8, 1}, {0, 1, 4, 1}};
    for (const Caso &c : casos)
        EXPECT_EQ(gpu_escala_pedida(c.calidad, c.rendimiento, c.pedida), c.escala)
            << c.calidad << " " << c.rendimiento << " " << c.pedida;
}

}  // namespace
