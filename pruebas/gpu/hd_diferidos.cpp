// Deferred sharp-text draws: the list, its union boxes and every flush rule, on a real
// back-end. Records are deferred directly; a flushed record is drawn as a plain
// rectangle (no HD texture loads here), so the flush count tells what left the list.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "gpu/gl.h"
#include "gpu/gl_contexto.h"
#include "gpu/gl_interno.h"
#include "gpu/hd.h"
#include "pruebas/gpu/apoyo_gpu.h"

namespace {

struct Diferidos : ::testing::Test {
    BackendGl *b = nullptr;
    void SetUp() override {
        setenv("LP_NUM_THREADS", "1", 0);
        char e[256] = "";
        ASSERT_GE(gl_contexto_abrir(false, e, sizeof e), 0) << e;
        b = gl_crear(gl_contexto_funcion, 1, 0, e, sizeof e);
        ASSERT_NE(b, nullptr) << e;
    }
    void TearDown() override {
        gl_destruir(b);
        gl_contexto_cerrar();
    }
    // A record drawing the box x0, y0 - x1, y1, reading texels at (tu, tv).
    void diferir(int x0, int y0, int x1, int y1, int tu = 900, int tv = 400) {
        PrimitivaGpu p = base(GPU_RECTANGULO);
        p.vertices[0] = vert(x0, y0);
        p.ancho = (uint32_t)(x1 - x0 + 1);
        p.alto = (uint32_t)(y1 - y0 + 1);
        ReemplazoHd r;
        memset(&r, 0, sizeof r);
        r.imagen = 77;
        int16_t tex[4] = {(int16_t)tu, (int16_t)tv, (int16_t)(tu + 3), (int16_t)(tv + 3)}, clut[4] = {1, 1, 0, 0};
        ASSERT_EQ(gl_diferir_hd(b, &p, x0, y0, x1, y1, &r, tex, clut), 1);
    }
};

TEST_F(Diferidos, ElQueHaceMil25VuelcaElMasViejo) {
    for (int i = 0; i < 1024; i++) diferir(i % 64 * 8, i / 64 * 8, i % 64 * 8 + 3, i / 64 * 8 + 3);
    uint32_t v = gl_diferidos_volcados;
    diferir(600, 300, 603, 303);
    EXPECT_EQ(gl_diferidos_volcados, v + 1);
    EXPECT_EQ(gl_diferidos_cantidad(b), 1024);
}

TEST_F(Diferidos, RellenoQueCubreDescartaYMedioVuelca) {
    diferir(10, 10, 19, 19);
    uint32_t v = gl_diferidos_volcados;
    gl_rellenar(b, 0, 0, 32, 32, 0);
    EXPECT_EQ(gl_diferidos_cantidad(b), 0);
    EXPECT_EQ(gl_diferidos_volcados, v) << "covered whole: dropped undrawn";
    diferir(10, 10, 19, 19);
    gl_rellenar(b, 0, 0, 15, 32, 0);
    EXPECT_EQ(gl_diferidos_cantidad(b), 0);
    EXPECT_EQ(gl_diferidos_volcados, v + 1);
}

TEST_F(Diferidos, CopiaQueLeeUnRegistroLoVuelcaAntes) {
    diferir(100, 100, 109, 109);
    diferir(300, 100, 309, 109);
    uint32_t v = gl_diferidos_volcados;
    gl_copiar_vram(b, 105, 105, 500, 300, 8, 8, 0, 0);
    EXPECT_EQ(gl_diferidos_volcados, v + 1);
    EXPECT_EQ(gl_diferidos_cantidad(b), 1);
}

TEST_F(Diferidos, VolcarUnoArrastraLosViejosQueLoSolapan) {
    diferir(500, 0, 509, 9);   // 0
    diferir(500, 50, 509, 59);  // 1
    diferir(0, 0, 19, 9);      // 2
    diferir(0, 5, 4, 15);      // 3: overlaps only 2
    diferir(500, 100, 509, 109);  // 4
    diferir(15, 0, 30, 9);     // 5: overlaps 2
    uint32_t v = gl_diferidos_volcados;
    int16_t lee[4] = {25, 0, 30, 9};  // a primitive reading what record 5 draws
    gl_diferidos_antes_de_primitiva(b, nullptr, lee, nullptr, 0);
    EXPECT_EQ(gl_diferidos_volcados, v + 2);
    EXPECT_EQ(gl_diferidos_cantidad(b), 4);
    // Record 3 stayed: a write over it flushes one more.
    gl_diferidos_antes_de_escribir(b, 0, 12, 2, 2, 0);
    EXPECT_EQ(gl_diferidos_volcados, v + 3);
}

TEST_F(Diferidos, PrimitivaDiferidaEncimaNoVuelca) {
    diferir(0, 0, 9, 9);
    int16_t encima[4] = {0, 0, 9, 9};
    uint32_t v = gl_diferidos_volcados;
    gl_diferidos_antes_de_primitiva(b, encima, nullptr, nullptr, 1);
    EXPECT_EQ(gl_diferidos_volcados, v);
    gl_diferidos_antes_de_primitiva(b, encima, nullptr, nullptr, 0);
    EXPECT_EQ(gl_diferidos_volcados, v + 1);
}

TEST_F(Diferidos, EscrituraQueDaLaVueltaSeMiraEnDosPedazos) {
    diferir(2, 200, 5, 203);
    diferir(700, 200, 703, 203);
    uint32_t v = gl_diferidos_volcados;
    // Columns 1020..1023 and 0..5 of rows 200..201: the wrapped piece meets record 0.
    gl_diferidos_antes_de_escribir(b, 1020, 200, 10, 2, 0);
    EXPECT_EQ(gl_diferidos_volcados, v + 1);
    EXPECT_EQ(gl_diferidos_cantidad(b), 1);
    // Rows wrap too: 510, 511, 0..9 of column 700 miss record 1.
    gl_diferidos_antes_de_escribir(b, 700, 510, 1, 12, 0);
    EXPECT_EQ(gl_diferidos_cantidad(b), 1);
}

TEST_F(Diferidos, LecturaDeVramYPantalla24BitsVuelcanTodo) {
    diferir(0, 0, 9, 9);
    diferir(50, 0, 59, 9);
    std::vector<uint16_t> vram(1024 * 512);
    gl_leer_vram(b, vram.data());
    EXPECT_EQ(gl_diferidos_cantidad(b), 0);

    diferir(0, 0, 9, 9);
    b->texto_nitido_activo = 1;
    PantallaGpu p;
    memset(&p, 0, sizeof p);
    p.ancho = 320;
    p.alto = 240;
    p.color24 = 1;
    gl_presentar_vram(b, &p, 0, 0, 0, 960, 720);
    EXPECT_EQ(gl_diferidos_cantidad(b), 0);
    EXPECT_EQ(b->texto_nitido_activo, 0u);
}

}  // namespace
