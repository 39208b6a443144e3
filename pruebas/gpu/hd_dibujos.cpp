// Feature HD draws into the VRAM texture: quads (blend, additive, mask bit, clipping,
// source rectangles, floating rectangles) and meshes (triangle skipping, tiling,
// brightness, the trace line), read back at 1x.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "gpu/gl.h"
#include "gpu/gl_contexto.h"
#include "gpu/gl_interno.h"
#include "gpu/hd.h"
#include "pruebas/gpu/apoyo_gpu.h"

namespace {

// Id 1: solid (248, 0, 0); id 2: 8x1, left half (0, 248, 0), right half (0, 0, 248).
uint8_t pixeles[8 * 4];
const uint8_t *directo(IdImagenHd id, int32_t *w, int32_t *h) {
    for (int i = 0; i < 8; i++) {
        uint8_t *p = pixeles + i * 4;
        p[0] = id == 1 ? 248 : 0;
        p[1] = id == 2 && i < 4 ? 248 : 0;
        p[2] = id == 2 && i >= 4 ? 248 : 0;
        p[3] = 255;
    }
    *w = id == 1 ? 1 : 8;
    *h = 1;
    return pixeles;
}

const int16_t TODO[4] = {0, 0, 1023, 511};

struct Dibujos : ::testing::Test {
    BackendGl *b = nullptr;
    std::vector<uint16_t> vram = std::vector<uint16_t>(1024 * 512);
    void SetUp() override {
        char e[256] = "";
        b = gl_abrir_prueba(2, e, sizeof e);
        ASSERT_NE(b, nullptr) << e;
        hd_fijar_proveedor_directo(directo);
    }
    void TearDown() override {
        gl_cerrar_prueba(b);
        hd_fijar_proveedor_directo(nullptr);
    }
    static DibujoHd quad(uint32_t id, int x, int y, int w, int h, int alfa = 255, uint32_t modo = 0) {
        DibujoHd d;
        memset(&d, 0, sizeof d);
        d.imagen = id;
        d.x = x, d.y = y, d.ancho = w, d.alto = h;
        d.alfa = alfa;
        d.modo = modo;
        return d;
    }
    void fondo(uint16_t color, int x, int y, int w, int h) {
        std::vector<uint16_t> f((size_t)w * h, color);
        gl_subir_vram(b, (uint32_t)x, (uint32_t)y, w, h, f.data(), 0, 0);
    }
    uint16_t en(int x, int y) { return vram[(size_t)y * 1024 + x]; }
    void leer() {
        gl_vaciar_lote(b);
        gl_leer_vram(b, vram.data());
    }
};

TEST_F(Dibujos, MezclaAditivaYBitDeMascara) {
    fondo(0x8000 | (10 << 10), 0, 0, 16, 8);  // blue 10, mask set
    fondo(20, 0, 8, 16, 8);                   // red 20
    DibujoHd medio = quad(1, 0, 0, 16, 8, 128), suma = quad(1, 0, 8, 16, 8, 255, 1);
    gl_dibujar_hd(b, &medio, TODO);
    gl_dibujar_hd(b, &suma, TODO);
    leer();
    uint16_t m = en(5, 3), s = en(5, 12);
    EXPECT_NEAR(m & 31, 15, 1);  // half of 31 over 0
    EXPECT_NEAR((m >> 10) & 31, 5, 1);
    EXPECT_TRUE(m & 0x8000);
    EXPECT_EQ(s & 31, 31);  // saturated
    EXPECT_FALSE(s & 0x8000);
}

TEST_F(Dibujos, RecorteAlAreaYRectanguloFuente) {
    const int16_t area[4] = {10, 10, 19, 19};
    DibujoHd d = quad(1, 0, 0, 40, 40);
    gl_dibujar_hd(b, &d, area);
    // Source u = 4, width 4: the right half (blue) stretched; 0: the whole image.
    DibujoHd parte = quad(2, 100, 0, 8, 2);
    parte.u = 4;
    parte.ancho_fuente = 4;
    DibujoHd entera = quad(2, 200, 0, 8, 2);
    DibujoHd flotante = quad(2, 300, 0, 1, 1);
    flotante.flotante = 1;
    flotante.fx = 300, flotante.fy = 4, flotante.fancho = 8, flotante.falto = 2;
    for (const DibujoHd *q : {&parte, &entera, &flotante}) gl_dibujar_hd(b, q, TODO);
    leer();
    EXPECT_EQ(en(9, 15), 0);
    EXPECT_EQ(en(10, 10) & 31, 31);
    EXPECT_EQ(en(19, 19) & 31, 31);
    EXPECT_EQ(en(20, 15), 0);
    EXPECT_EQ((en(101, 1) >> 10) & 31, 31);  // 100 meets the green texel in the filter
    EXPECT_EQ((en(107, 1) >> 10) & 31, 31);
    EXPECT_EQ((en(200, 1) >> 5) & 31, 31);
    EXPECT_EQ((en(207, 1) >> 10) & 31, 31);
    EXPECT_EQ(en(300, 0), 0) << "a floating quad uses fx..falto";
    EXPECT_EQ((en(300, 5) >> 5) & 31, 31);
}

TEST_F(Dibujos, CajasEnormesNoDesbordan) {
    DibujoHd d = quad(1, 0x7FFFFFF0, 0, 0x7FFFFFFF, 4);
    gl_dibujar_hd(b, &d, TODO);
    DibujoHd e = quad(1, -5, 0, 0x7FFFFFFF, 4);
    gl_dibujar_hd(b, &e, TODO);
    leer();
    EXPECT_EQ(en(1023, 2) & 31, 31);
    EXPECT_EQ(en(0, 2) & 31, 31);
}

TEST_F(Dibujos, MallasTriangulosFueraYBrillo) {
    const int16_t area[4] = {100, 100, 199, 199};
    VerticeHd v[5];
    memset(v, 0, sizeof v);
    float tri[3][2] = {{0, 0}, {20, 0}, {0, 20}};
    for (int i = 0; i < 3; i++) {
        v[i].x = tri[i][0], v[i].y = tri[i][1];
        v[i].alfa = 255;
        v[i].brillo = 0;
    }
    v[3].x = v[4].x = 500;  // two left over: no triangle
    DibujoHd m;
    memset(&m, 0, sizeof m);
    m.imagen = 1;
    m.es_malla = 1;
    m.vertices = 5;
    m.puntero = v;
    fondo(0x0008, 100, 100, 40, 40);  // red 8
    gl_dibujar_hd(b, &m, area);
    // Outside the area: skipped; with brillo 64 red 248 becomes 124 (half).
    VerticeHd w[6];
    memset(w, 0, sizeof w);
    float otro[6][2] = {{-90, -90}, {-80, -90}, {-90, -80}, {30, 30}, {50, 30}, {30, 50}};
    for (int i = 0; i < 6; i++) {
        w[i].x = otro[i][0], w[i].y = otro[i][1];
        w[i].alfa = 255;
        w[i].brillo = 64;
    }
    m.puntero = w;
    m.vertices = 6;
    gl_dibujar_hd(b, &m, area);
    leer();
    EXPECT_EQ(en(102, 102) & 31, 31);
    EXPECT_EQ(en(125, 102) & 31, 8);
    EXPECT_EQ(en(15, 15), 0);
    EXPECT_NEAR(en(132, 132) & 31, 15, 1);
}

TEST_F(Dibujos, TrazaDeMalla) {
    VerticeHd v[3];
    memset(v, 0, sizeof v);
    v[1].x = 4, v[2].y = 4;
    v[0].alfa = v[1].alfa = v[2].alfa = 255;
    DibujoHd m;
    memset(&m, 0, sizeof m);
    m.imagen = 1, m.es_malla = 1, m.vertices = 3, m.puntero = v;
    setenv("TESSARN_TRAZA_MALLA", "1", 1);
    testing::internal::CaptureStderr();
    const int16_t area[4] = {3, 4, 50, 60};
    gl_dibujar_hd(b, &m, area);
    std::string salida = testing::internal::GetCapturedStderr();
    unsetenv("TESSARN_TRAZA_MALLA");
    EXPECT_NE(salida.find("[malla] area 3,4-50,60 tipo 0 v0 0,0 n 3 prim0 0.0,0.0"), std::string::npos) << salida;
}

}  // namespace

namespace {

// The HD triangle list (320 x 240 space) and the final image, queued in the layer and
// drawn over a 640 x 480 output by the frame's end.
TEST_F(Dibujos, TriangulosEImagenFinalSobreLaSalida) {
    FuncionesGl &gl = b->gl;
    uint32_t tex = 0, fbo = 0;
    gl.GenTextures(1, &tex);
    gl.BindTexture(GLV_TEXTURE_2D, tex);
    gl.TexImage2D(GLV_TEXTURE_2D, 0, (int)GLV_RGBA8, 640, 480, 0, GLV_RGBA, GLV_UNSIGNED_BYTE, nullptr);
    gl.GenFramebuffers(1, &fbo);
    gl.BindFramebuffer(GLV_FRAMEBUFFER, fbo);
    gl.FramebufferTexture2D(GLV_FRAMEBUFFER, GLV_COLOR_ATTACHMENT0, GLV_TEXTURE_2D, tex, 0);
    gl.Viewport(0, 0, 640, 480);
    gl.ClearColor(0, 0, 0, 1);
    gl.Clear(GLV_COLOR_BUFFER_BIT);
    gl_invalidar_enlaces(b);
    VerticeHd v[3];
    memset(v, 0, sizeof v);
    v[1].x = 160, v[2].y = 120;  // the top-left quarter's upper triangle
    for (VerticeHd &w : v) w.alfa = 255;
    // Through the layer's lists, as the frame's end draws them.
    hd_triangulos_agregar(1, v, 3);
    gl_dibujar_triangulos(b, fbo, 0, 0, 640, 480);
    // Final image: the right (blue) half of id 2 at alfa 128, level 255.
    hd_fijar_imagen_final(2, 4, 0, 4, 0, 128, 255);
    gl_fin_cuadro(b, fbo, 0, 0, 640, 480);
    hd_triangulos_vaciar();
    hd_fijar_imagen_final(0, 0, 0, 0, 0, 0, 0);
    std::vector<uint8_t> px(640 * 480 * 4);
    gl.BindFramebuffer(GLV_FRAMEBUFFER, fbo);
    gl.PixelStorei(GLV_PACK_ALIGNMENT, 1);
    gl.ReadPixels(0, 0, 640, 480, GLV_RGBA, GLV_UNSIGNED_BYTE, px.data());
    auto en_salida = [&](int x, int y) { return &px[((size_t)(479 - y) * 640 + x) * 4]; };
    EXPECT_NEAR(en_salida(200, 20)[0], 124, 2) << "red triangle under the half-blended image";
    EXPECT_NEAR(en_salida(200, 20)[2], 124, 2);  // clear of the green texel in the filter
    EXPECT_EQ(en_salida(400, 220)[0], 0) << "outside the triangle";
    EXPECT_NEAR(en_salida(400, 220)[2], 124, 2);
    gl.DeleteFramebuffers(1, &fbo);
    gl.DeleteTextures(1, &tex);
    gl_invalidar_enlaces(b);
}

}  // namespace
