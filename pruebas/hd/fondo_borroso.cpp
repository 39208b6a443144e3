// Blurred backdrop: the build against a plain numpy model of its rules, the rebuild
// cadence (hash, 3 and 8 frames, a 5-frame gap), the pieces around a hole and the soft
// bands, and the calls that must do nothing.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "gpu/hd.h"
#include "hd/dialogo.h"
#include "hd/medios.h"
#include "mods/mods.h"
#include "pruebas/comun/apoyo.h"
#include "pruebas/hd/sprites_apoyo.h"

namespace {

struct FondoBorroso : testing::Test {
    std::vector<uint16_t> vram = std::vector<uint16_t>(1024 * 512, 0);
    void SetUp() override {
        mods_cuadro_contador = 100;
        fondo_reiniciar();
        sacar();
    }
    void subir(int x, int y, int w, int h, const uint16_t *d) {
        hd_al_subir_vram((uint32_t)x, (uint32_t)y, w, h, d);
        for (int j = 0; j < h; j++) memcpy(&vram[(size_t)(y + j) * 1024 + x], d + j * w, 2 * (size_t)w);
    }
    // A page of random 8-bit texels at (px, py) and a CLUT whose entry 0 (and, with
    // huecos, every entry below 40) is transparent.
    void pagina(int px, int py, int cy, uint32_t semilla, bool huecos) {
        std::mt19937 g(semilla);
        std::vector<uint16_t> t(128 * 256), c(256);
        for (auto &w : t) w = (uint16_t)(g() & 0xFFFF);
        for (int i = 0; i < 256; i++) c[i] = (uint16_t)((i == 0 || (huecos && i < 40)) ? 0 : (g() & 0x7FFF) | 1);
        subir(px, py, 128, 256, t.data());
        subir(0, cy, 256, 1, c.data());
    }
    // A frame of collection followed by the next frame's draw.
    void cuadro(const std::vector<PrimitivaDescrita> &ps) {
        for (auto &p : ps) fondo_recoger(0, &p);
        mods_cuadro_contador++;
    }
};

std::string json_prim(const PrimitivaDescrita &p) {
    std::string s = "{\"pagina\":[" + std::to_string(p.pagina_x) + "," + std::to_string(p.pagina_y) + "],\"clut\":[" +
                    std::to_string(p.clut_x) + "," + std::to_string(p.clut_y) + "],\"area\":[" +
                    std::to_string(p.area_x) + "," + std::to_string(p.area_y) + "]";
    uint32_t n = p.vertices < 2 ? 1 : p.vertices;
    const char *nombres[4] = {"xs", "ys", "us", "vs"};
    const uint32_t *arr[4] = {p.x, p.y, p.u, p.v};
    for (int a = 0; a < 4; a++) {
        s += std::string(",\"") + nombres[a] + "\":[";
        for (uint32_t i = 0; i < n; i++) s += (i ? "," : "") + std::to_string((int32_t)arr[a][i]);
        s += "]";
    }
    s += ",\"umin\":" + std::to_string(p.u_min) + ",\"vmin\":" + std::to_string(p.v_min) +
         ",\"umax\":" + std::to_string(p.u_max) + ",\"vmax\":" + std::to_string(p.v_max) + "}";
    return s;
}

// Two sprites side by side over a 320 x 160 box (scaled by 1.5, left and right cropped),
// a stretched quad in their middle whose transparent entries let them show through, and
// the drawing area's origin away from 0.
TEST_F(FondoBorroso, ConstruccionIgualAlModelo) {
    pagina(512, 0, 480, 1, false);
    pagina(640, 0, 481, 2, false);
    pagina(768, 0, 482, 3, true);
    std::vector<PrimitivaDescrita> ps = {sprite(512, 0, 0, 480, 0, 40, 0, 0, 160, 160),
                                         sprite(640, 0, 0, 481, 160, 40, 16, 8, 160, 160)};
    PrimitivaDescrita q = sprite(768, 0, 0, 482, 0, 0, 10, 20, 1, 1);
    q.tipo = 3, q.vertices = 4;
    const int xs[4] = {100, 220, 100, 220}, ys[4] = {70, 70, 150, 150};
    const uint32_t us[4] = {10, 70, 10, 70}, vs[4] = {20, 20, 60, 60};
    for (int i = 0; i < 4; i++) q.x[i] = (uint32_t)xs[i], q.y[i] = (uint32_t)ys[i], q.u[i] = us[i], q.v[i] = vs[i];
    ps.push_back(q);
    // The same picture with the drawing area at (0, 256): positions move with it.
    for (auto &p : ps) {
        p.area_y = 256;
        for (int i = 0; i < 4; i++) p.y[i] += 256;
    }
    cuadro(ps);
    PrimitivaDescrita a = sprite(0, 0, 0, 0, 0, 256, 0, 0, 1, 1);
    a.area_y = 256;
    fondo_dibujar(0, &a, 255, 0, 0, 320, 240);
    ASSERT_EQ(fondo_construcciones(0), 1u);
    float caja[4];
    ASSERT_EQ(fondo_caja(0, &caja[0], &caja[1], &caja[2], &caja[3]), 1);
    EXPECT_FLOAT_EQ(caja[0], 0);
    EXPECT_FLOAT_EQ(caja[1], 40);
    EXPECT_FLOAT_EQ(caja[2], 320);
    EXPECT_FLOAT_EQ(caja[3], 200);

    std::string dir = prueba_carpeta();
    {
        std::ofstream v(dir + "/vram.bin", std::ios::binary);
        v.write((const char *)vram.data(), (std::streamsize)(vram.size() * 2));
        std::ofstream j(dir + "/prims.json");
        j << "[";
        for (size_t i = 0; i < ps.size(); i++) j << (i ? "," : "") << json_prim(ps[i]);
        j << "]";
    }
    ResultadoProceso r = prueba_ejecutar_v(
        "/usr/bin/python3",
        {prueba_fuente("pruebas/hd/fondo_modelo.py"), dir + "/vram.bin", dir + "/prims.json", dir + "/modelo.rgb"}, {});
    ASSERT_EQ(r.estado, 0) << r.errores;
    std::ifstream m(dir + "/modelo.rgb", std::ios::binary);
    std::vector<uint8_t> esperado(FONDO_ANCHO * FONDO_ALTO * 3);
    m.read((char *)esperado.data(), (std::streamsize)esperado.size());
    ASSERT_EQ(m.gcount(), (std::streamsize)esperado.size());
    int32_t w, h;
    const uint8_t *pix = lienzo_pixeles(fondo_lienzo(0), &w, &h);
    ASSERT_TRUE(pix);
    ASSERT_EQ(w, FONDO_ANCHO);
    ASSERT_EQ(h, FONDO_ALTO);
    int distintos = 0, negros = 0;
    for (int n = 0; n < FONDO_ANCHO * FONDO_ALTO; n++) {
        EXPECT_EQ(pix[n * 4 + 3], 255);
        if (!esperado[n * 3] && !esperado[n * 3 + 1] && !esperado[n * 3 + 2]) negros++;
        for (int c = 0; c < 3; c++) {
            int d = std::abs((int)pix[n * 4 + c] - (int)esperado[n * 3 + c]);
            // Float sums in another order may land on the other side of a truncation.
            ASSERT_LE(d, 1) << "pixel " << n % FONDO_ANCHO << "," << n / FONDO_ANCHO << " channel " << c;
            distintos += d;
        }
    }
    EXPECT_LT(distintos, FONDO_ANCHO * FONDO_ALTO * 3 / 100);
    EXPECT_LT(negros, FONDO_ANCHO * FONDO_ALTO / 10) << "the picture covers the screen";
}

// Colour 0 lets the sprite below show through; where no sprite has a colour, black.
// Uniform pictures, so the blur keeps them as they are.
TEST_F(FondoBorroso, TransparenteYNegro) {
    std::vector<uint16_t> t(64 * 64, 0x0101);
    uint16_t rojo[256] = {0}, nada[256] = {0};
    rojo[1] = 0x001F;
    subir(0, 0, 64, 64, t.data());
    subir(0, 500, 256, 1, rojo);
    subir(0, 501, 256, 1, nada);
    PrimitivaDescrita abajo = sprite(0, 0, 0, 500, 0, 0, 0, 0, 64, 64), arriba = sprite(0, 0, 0, 501, 0, 0, 0, 0, 64, 64);
    PrimitivaDescrita a = sprite(0, 0, 0, 0, 0, 0, 0, 0, 1, 1);
    const struct {
        std::vector<PrimitivaDescrita> ps;
        uint8_t r;
    } casos[] = {{{abajo, arriba}, 127}, {{arriba}, 0}, {{arriba, abajo}, 127}};
    for (const auto &c : casos) {
        fondo_reiniciar();
        cuadro(c.ps);
        fondo_dibujar(0, &a, 255, 0, 0, 0, 0);
        int32_t w, h;
        const uint8_t *pix = lienzo_pixeles(fondo_lienzo(0), &w, &h);
        ASSERT_TRUE(pix);
        for (int n = 0; n < w * h; n += 97) {
            ASSERT_EQ(pix[n * 4], c.r) << n;
            ASSERT_EQ(pix[n * 4 + 1] + pix[n * 4 + 2], 0) << n;
        }
    }
}

// A picture scrolling by its texel u keeps its hash: rebuilt every 8 frames; a moved
// picture after 3; a 5-frame gap empties the list and nothing is drawn.
TEST_F(FondoBorroso, CadenciaDeReconstruccion) {
    pagina(512, 0, 480, 1, false);
    PrimitivaDescrita a = sprite(0, 0, 0, 0, 0, 0, 0, 0, 1, 1);
    std::vector<uint64_t> hechas;
    for (int f = 0; f < 20; f++) {
        cuadro({sprite(512, 0, 0, 480, 0, 0, (uint32_t)f, 0, 160, 120)});
        uint32_t antes = fondo_construcciones(0);
        fondo_dibujar(0, &a, 200, 0, 0, 0, 0);
        if (fondo_construcciones(0) != antes) hechas.push_back(mods_cuadro_contador);
        sacar();
    }
    ASSERT_GE(hechas.size(), 3u);
    EXPECT_EQ(hechas[1] - hechas[0], 8u);
    EXPECT_EQ(hechas[2] - hechas[1], 8u);
    // Moved on screen: the hash changes, rebuilt 3 frames after the last build.
    uint64_t ultimo = hechas.back();
    hechas.clear();
    for (int f = 0; f < 6; f++) {
        cuadro({sprite(512, 0, 0, 480, f + 1, 0, 0, 0, 160, 120)});
        uint32_t antes = fondo_construcciones(0);
        fondo_dibujar(0, &a, 200, 0, 0, 0, 0);
        if (fondo_construcciones(0) != antes) hechas.push_back(mods_cuadro_contador);
    }
    ASSERT_EQ(hechas.size(), 2u);
    EXPECT_EQ(hechas[0], ultimo + 4);
    EXPECT_EQ(hechas[1], hechas[0] + 3);
    sacar();
    // Gap of 5 frames: the previous list is empty, nothing is queued.
    cuadro({sprite(512, 0, 0, 480, 0, 0, 0, 0, 160, 120)});
    mods_cuadro_contador += 4;
    fondo_dibujar(0, &a, 200, 0, 0, 0, 0);
    EXPECT_TRUE(sacar().empty());
    // A gap of 4 keeps it.
    cuadro({sprite(512, 0, 0, 480, 0, 0, 0, 0, 160, 120)});
    mods_cuadro_contador += 3;
    fondo_dibujar(0, &a, 200, 0, 0, 0, 0);
    EXPECT_FALSE(sacar().empty());
}

// The four pieces around a hole (clipped to the screen, an empty hole taking the box),
// their canvas sources, and the bands: nine per edge, alphas (i + 0.5) x alpha / 9.
TEST_F(FondoBorroso, PiezasYBandas) {
    pagina(512, 0, 480, 1, false);
    PrimitivaDescrita a = sprite(0, 0, 0, 0, 10, 20, 0, 0, 1, 1);
    a.area_x = 10, a.area_y = 20;
    PrimitivaDescrita s = sprite(512, 0, 0, 480, 10 + 40, 20 + 30, 0, 0, 200, 100);
    s.area_x = 10, s.area_y = 20;
    cuadro({s});
    fondo_dibujar(0, &a, 255, -50, -10, 400, 200);
    std::vector<DibujoHd> d = sacar();
    ASSERT_EQ(d.size(), 1u) << "only the piece below a hole clipped to (0,0)-(320,200)";
    EXPECT_EQ(d[0].imagen, fondo_lienzo(0));
    EXPECT_FLOAT_EQ(d[0].fx, 10);
    EXPECT_FLOAT_EQ(d[0].fy, 220);
    EXPECT_FLOAT_EQ(d[0].fancho, 320);
    EXPECT_FLOAT_EQ(d[0].falto, 40);
    EXPECT_EQ(d[0].u, 0);
    EXPECT_EQ(d[0].v, 100);
    EXPECT_EQ(d[0].ancho_fuente, 160);
    EXPECT_EQ(d[0].alto_fuente, 20);
    // Empty hole: the box (40, 30)-(240, 130).
    fondo_dibujar(0, &a, 255, 5, 5, 5, 100);
    d = sacar();
    ASSERT_EQ(d.size(), 4u);
    const float esperadas[4][4] = {{0, 0, 320, 30}, {0, 130, 320, 110}, {0, 30, 40, 100}, {240, 30, 80, 100}};
    for (int i = 0; i < 4; i++) {
        EXPECT_FLOAT_EQ(d[i].fx - 10, esperadas[i][0]) << i;
        EXPECT_FLOAT_EQ(d[i].fy - 20, esperadas[i][1]) << i;
        EXPECT_FLOAT_EQ(d[i].fancho, esperadas[i][2]) << i;
        EXPECT_FLOAT_EQ(d[i].falto, esperadas[i][3]) << i;
    }
    // Bands on the bottom edge at 200 of the rectangle (0, 0)-(320, 240); edges at 0 and
    // 320 get none.
    fondo_bandas(0, &a, 200, 0, 0, 320, 240, 0, 0, 320, 200);
    d = sacar();
    ASSERT_EQ(d.size(), 9u);
    for (int i = 0; i < 9; i++) {
        EXPECT_EQ(d[i].alfa, (int)std::lround((i + 0.5) * 200 / 9)) << i;
        EXPECT_FLOAT_EQ(d[i].fy - 20, 200 - 18 + 2 * i) << i;
        EXPECT_FLOAT_EQ(d[i].falto, 2) << i;
        EXPECT_FLOAT_EQ(d[i].fancho, 320) << i;
    }
    // All four edges inside the screen: 36 bands; an edge at 240 gets none.
    fondo_bandas(0, &a, 90, 0, 0, 320, 240, 20, 10, 300, 220);
    EXPECT_EQ(sacar().size(), 36u);
    fondo_bandas(0, &a, 90, 0, 0, 320, 240, 0, 0, 320, 240);
    EXPECT_TRUE(sacar().empty());
    // Slot 2 and alpha 0 do nothing.
    fondo_dibujar(2, &a, 255, 0, 0, 0, 0);
    fondo_dibujar(0, &a, 0, 0, 0, 0, 0);
    fondo_bandas(0, &a, 0, 0, 0, 320, 240, 20, 10, 300, 220);
    fondo_recoger(2, &a);
    EXPECT_EQ(fondo_caja(2, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_TRUE(sacar().empty());
}

}  // namespace
