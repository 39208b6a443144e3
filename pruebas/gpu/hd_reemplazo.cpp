// HD replacements in the VRAM texture: a 4-bit game image drawn, by a rectangle and by
// two triangles, with an HD image four times its size. The full-scale texture read back must equal the HD image sampled
// (bilinear, in the test) at the coordinates the primitive program maps each
// high-resolution pixel to.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "gpu/gl.h"
#include "gpu/gl_contexto.h"
#include "gpu/gl_interno.h"
#include "gpu/hd.h"
#include "nucleo/registro.h"
#include "pruebas/gpu/apoyo_gpu.h"

namespace {

const int LADO_HD = 64, LADO = 16;  // HD art 64 x 64 for a 16 x 16 texel image
const uint32_t ID = 41, ID_ALFA = 42, ID_INDEXADA = 43;
uint8_t arte[LADO_HD * LADO_HD * 4];

// A linear gradient (mipmaps average it to the same values) with an alpha step and
// indices 0..15 for the indexed id.
const uint8_t *directo(IdImagenHd id, int32_t *w, int32_t *h) {
    for (int y = 0; y < LADO_HD; y++)
        for (int x = 0; x < LADO_HD; x++) {
            uint8_t *p = arte + (y * LADO_HD + x) * 4;
            p[0] = (uint8_t)(x * 4);
            p[1] = (uint8_t)(y * 4);
            p[2] = 90;
            p[3] = id == ID_ALFA && x < LADO_HD / 2 ? 40 : 255;
            if (id == ID_INDEXADA) p[0] = (uint8_t)((x / 16 + 1) * 17), p[1] = p[2] = 0;
        }
    *w = *h = LADO_HD;
    return arte;
}

double lineal(int canal, double x, double y) {
    // Bilinear sample of the gradient at HD pixel coordinates (texel centres at +0.5).
    auto valor = [&](int xi, int yi) {
        xi = std::min(std::max(xi, 0), LADO_HD - 1);
        yi = std::min(std::max(yi, 0), LADO_HD - 1);
        return canal == 0 ? xi * 4.0 : yi * 4.0;
    };
    double qx = x - 0.5, qy = y - 0.5;
    int x0 = (int)std::floor(qx), y0 = (int)std::floor(qy);
    double fx = qx - x0, fy = qy - y0;
    return (valor(x0, y0) * (1 - fx) + valor(x0 + 1, y0) * fx) * (1 - fy) +
           (valor(x0, y0 + 1) * (1 - fx) + valor(x0 + 1, y0 + 1) * fx) * fy;
}

struct Reemplazo : ::testing::TestWithParam<int> {
    BackendGl *b = nullptr;
    void SetUp() override {
        char e[256] = "";
        b = gl_abrir_prueba(GetParam(), e, sizeof e);
        ASSERT_NE(b, nullptr) << e;
        hd_fijar_proveedor_directo(directo);
        // The game image: 4-bit texels at page (640, 0), index = column / 4 + 1, and a
        // CLUT at (0, 480) of distinct colours.
        std::vector<uint16_t> tex(LADO / 4 * LADO);
        for (int y = 0; y < LADO; y++)
            for (int x = 0; x < LADO / 4; x++) {
                uint16_t w = 0;
                for (int k = 0; k < 4; k++) w |= (uint16_t)(((x * 4 + k) / 4 + 1) << (k * 4));
                tex[y * (LADO / 4) + x] = w;
            }
        gl_subir_vram(b, 640, 0, LADO / 4, LADO, tex.data(), 0, 0);
        subir_clut(0);
    }
    void TearDown() override {
        gl_cerrar_prueba(b);
        hd_fijar_proveedor_directo(nullptr);
    }
    void subir_clut(int desplazamiento) {
        uint16_t clut[16];
        for (int i = 0; i < 16; i++) clut[i] = (uint16_t)(((i * 2 + desplazamiento) & 31) | (5 << 5) | (9 << 10));
        clut[0] = 0;
        gl_subir_vram(b, 0, 480, 16, 1, clut, 0, 0);
    }
    // A raw 4-bit rectangle of the image at (100, 50), or the same square as two
    // triangles, replaced by id when id != 0.
    void dibujar(uint32_t id, bool triangulos = false) {
        PrimitivaGpu p = base(triangulos ? GPU_CUADRILATERO : GPU_RECTANGULO);
        p.texturada = 1;
        p.cruda = 1;
        p.profundidad = 0;
        p.pagina_x = 640;
        p.clut_y = 480;
        p.vertices[0] = vert(100, 50);
        p.ancho = p.alto = LADO;
        if (triangulos) {
            p.vertices[1] = vert(100 + LADO, 50, 255, 255, 255, LADO, 0);
            p.vertices[2] = vert(100, 50 + LADO, 255, 255, 255, 0, LADO);
            p.vertices[3] = vert(100 + LADO, 50 + LADO, 255, 255, 255, LADO, LADO);
            p.triangulos = 3;
        }
        ReemplazoHd r;
        memset(&r, 0, sizeof r);
        r.imagen = id;
        r.ancho = r.alto = LADO;
        r.lim[2] = r.lim[3] = LADO;
        r.alfa = id == ID_ALFA;
        r.indexada = id == ID_INDEXADA;
        uint32_t t = id ? gl_textura_hd(b, id) : 0;
        if (id) ASSERT_NE(t, 0u);
        gl_encolar_primitiva(b, &p, 100, 50, 100 + LADO - 1, 50 + LADO - 1, t, t ? &r : nullptr);
        gl_vaciar_lote(b);
    }
    // RGBA8 of the full-scale VRAM texture at high-resolution pixel (x, y).
    std::vector<uint8_t> leer() {
        int S = b->escala;
        std::vector<uint8_t> px((size_t)LADO * S * LADO * S * 4);
        gl_enlazar_fbo(b, b->fbo_objetivo);
        b->gl.PixelStorei(GLV_PACK_ALIGNMENT, 1);
        b->gl.ReadPixels(100 * S, 50 * S, LADO * S, LADO * S, GLV_RGBA, GLV_UNSIGNED_BYTE, px.data());
        return px;
    }
};

TEST_P(Reemplazo, IgualAlArteMuestreadoEnLaCorrespondencia) {
    for (bool triangulos : {false, true}) {
        dibujar(ID, triangulos);
        int S = b->escala;
        std::vector<uint8_t> px = leer();
        int peor = 0;
        for (int y = 0; y < LADO * S; y++)
            for (int x = 0; x < LADO * S; x++) {
                // Rectangle: texel + (sub-pixel + 0.5) / S. Two triangles: the exact texel
                // plus half a sub-pixel at the top-left sub-pixel, elsewhere the smooth
                // coordinate at the sub-pixel's corner. Kept half an HD texel inside lim,
                // scaled 4x.
                int sx = x % S, sy = y % S;
                double c[2] = {(x / S) + (sx + 0.5) / S, (y / S) + (sy + 0.5) / S};
                if (triangulos && (sx || sy)) c[0] = (x / S) + (double)sx / S, c[1] = (y / S) + (double)sy / S;
                for (double &v : c) v = std::min(std::max(v, 0.125), LADO - 0.125) * LADO_HD / LADO;
                const uint8_t *p = &px[((size_t)y * LADO * S + x) * 4];
                for (int k = 0; k < 2; k++)
                    peor = std::max(peor, (int)std::lround(std::fabs(p[k] - lineal(k, c[0], c[1]))));
                EXPECT_EQ(p[2], 90) << x << "," << y;
            }
        EXPECT_LE(peor, 3) << "scale " << S << (triangulos ? " triangles" : " rectangle");
    }
}

TEST_P(Reemplazo, AlfaDescartaBajoLaMitad) {
    uint16_t gris = 0x2108;
    std::vector<uint16_t> fondo(LADO * LADO, gris);
    gl_subir_vram(b, 100, 50, LADO, LADO, fondo.data(), 0, 0);
    dibujar(ID_ALFA);
    std::vector<uint16_t> vram(1024 * 512);
    gl_leer_vram(b, vram.data());
    for (int x = 0; x < LADO; x++) {
        uint16_t w = vram[60 * 1024 + 100 + x];
        if (x < LADO / 2 - 1) EXPECT_EQ(w, gris) << x;
        if (x > LADO / 2) EXPECT_NE(w, gris) << x;
    }
}

TEST_P(Reemplazo, IndexadaSeRecoloreaConLaClut) {
    // Index texels (x / 16 + 1) of the art: game CLUT entries 1..4 over the image.
    std::vector<uint16_t> vram(1024 * 512);
    for (int d : {0, 6}) {
        subir_clut(d);
        dibujar(ID_INDEXADA);
        gl_leer_vram(b, vram.data());
        for (int x = 1; x < LADO; x += 4) {
            int i = x / 4 + 1;
            EXPECT_EQ(vram[58 * 1024 + 100 + x] & 0x7FFF, ((i * 2 + d) & 31) | (5 << 5) | (9 << 10)) << x << " " << d;
        }
    }
}

TEST_P(Reemplazo, SinHdLosTexelesDelJuego) {
    dibujar(0);
    std::vector<uint16_t> vram(1024 * 512);
    gl_leer_vram(b, vram.data());
    for (int x = 0; x < LADO; x++)
        EXPECT_EQ(vram[55 * 1024 + 100 + x], ((x / 4 + 1) * 2 & 31) | (5 << 5) | (9 << 10)) << x;
}

INSTANTIATE_TEST_SUITE_P(Escalas, Reemplazo, ::testing::Values(1, 2, 4));

}  // namespace
