// The full card back through draw slot 4: a back drawn in 32 x 32-texel pieces from
// both pages through a known mapping, the fit read back and the 36 meshes taken from
// the draw list; border, edge-on and two-back frames.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "campo/anime.h"
#include "gpu/hd.h"
#include "hd/imagenes_hd.h"
#include "hd/medios.h"
#include "mods/imagenes.h"
#include "mods/mods.h"
#include "pruebas/comun/apoyo.h"
#include "pruebas/hd/sprites_apoyo.h"
#include "pruebas/mods/packs_apoyo.h"

namespace {

void mapear(const double h[8], double U, double V, double *x, double *y) {
    double s = U / 128, t = V / 128, d = h[6] * s + h[7] * t + 1;
    *x = (h[0] * s + h[1] * t + h[2]) / d;
    *y = (h[3] * s + h[4] * t + h[5]) / d;
}

// A card-back quad of card units (U, V) .. (U + 32, V + 32) through h, with the game's
// texels (the last texel of a span) and vertices TL, TR, BL, BR.
PrimitivaDescrita pieza(const double h[8], int U, int V, int area_x = 0, int area_y = 0) {
    PrimitivaDescrita p{};
    bool arriba = V < 128;
    int u0 = arriba ? U + 128 : U, v0 = arriba ? V + 128 : V - 128;
    p.tipo = 3, p.texturada = 1, p.profundidad = 0, p.cruda = 1, p.vertices = 4;
    p.pagina_x = arriba ? 768 : 896, p.pagina_y = 256, p.clut_x = 256, p.clut_y = 250;
    p.area_x = (uint32_t)area_x, p.area_y = (uint32_t)area_y;
    const int du[4] = {0, 32, 0, 32}, dv[4] = {0, 0, 32, 32};
    for (int k = 0; k < 4; k++) {
        double x, y;
        mapear(h, U + du[k], V + dv[k], &x, &y);
        p.x[k] = (uint32_t)(int32_t)lround(x) + (uint32_t)area_x, p.y[k] = (uint32_t)(int32_t)lround(y) + (uint32_t)area_y;
        p.u[k] = (uint32_t)(u0 + (du[k] ? 31 : 0)), p.v[k] = (uint32_t)(v0 + (dv[k] ? 31 : 0));
    }
    p.u_min = (uint32_t)u0, p.u_max = (uint32_t)u0 + 31, p.v_min = (uint32_t)v0, p.v_max = (uint32_t)v0 + 31;
    p.r = p.g = p.b = 128;
    return p;
}

struct Reverso : PacksPrueba {
    void SetUp() override {
        PacksPrueba::SetUp();
        unsetenv("TESSARN_REVERSO_COMPLETO");
        pack("uno");
        png("uno/texturas/images/carta/reverso-completo.png", 140, 196, 9);
        cargar();
        anime_ajustes.activo = 0;
        mods_cuadro_contador = 700;
        sacar();
        registro = prueba_registro([] { reverso_iniciar(); });
    }
    void TearDown() override {
        mods_gancho_dibujo(4, nullptr, nullptr);
        sacar();
        PacksPrueba::TearDown();
    }
    uint32_t dibujar(PrimitivaDescrita p) { return mods_despachar_dibujo(&p, nullptr); }
    // Every piece of the back (4 x 6 of 32 units), then another primitive.
    void carta(const double h[8]) {
        for (int V = 0; V < 192; V += 32)
            for (int U = 0; U < 128; U += 32) EXPECT_EQ(dibujar(pieza(h, U, V)), 1u) << U << " " << V;
    }
    PrimitivaDescrita otra() { return sprite(0, 0, 0, 480, 0, 0, 0, 0, 8, 8); }
    std::vector<DibujoHd> mallas() {
        std::vector<DibujoHd> d = sacar(), m;
        for (const DibujoHd &x : d)
            if (x.es_malla) m.push_back(x);
        return m;
    }
};

TEST_F(Reverso, PlanaYErguidaEsAfinYCubreElBorde) {
    EXPECT_TRUE(prueba_tiene(registro, "reverso completo de la carta grande: con la imagen del pack (140×196)"))
        << registro;
    const double h[8] = {96, 0, 50, 0, 96, 20, 0, 0};  // 0.75 pixels a unit
    carta(h);
    EXPECT_EQ(reverso_puntos(), 96);
    double g[8];
    ASSERT_TRUE(reverso_ajustar(g));
    for (int k = 0; k < 8; k++) EXPECT_NEAR(g[k], h[k], 1e-6) << k;
    EXPECT_EQ(dibujar(otra()), 0u);
    std::vector<DibujoHd> m = mallas();
    ASSERT_EQ(m.size(), 36u);
    float x1 = -1e9f, y1 = -1e9f, x0 = 1e9f, y0 = 1e9f;
    for (const DibujoHd &d : m) {
        ASSERT_EQ(d.vertices, 6u);
        EXPECT_EQ(d.imagen, reverso_imagen());
        for (uint32_t k = 0; k < 6; k++) {
            const VerticeHd &v = d.puntero[k];
            x0 = fminf(x0, v.x), y0 = fminf(y0, v.y), x1 = fmaxf(x1, v.x), y1 = fmaxf(y1, v.y);
            EXPECT_EQ(v.alfa, 255);
            EXPECT_EQ(v.brillo, 128);
        }
    }
    // The game's pieces span 50..146 x 20..164; the image 12 units more right, 4 below.
    EXPECT_NEAR(x0, 50, 1e-3);
    EXPECT_NEAR(y0, 20, 1e-3);
    EXPECT_NEAR(x1, 146 + 12 * 0.75, 1e-3);
    EXPECT_NEAR(y1, 164 + 4 * 0.75, 1e-3);
    // The first cell: top-left, top-right, bottom-left; texture 0..1/6.
    const VerticeHd *v = m[0].puntero;
    EXPECT_NEAR(v[1].x, 50 + 140.0 / 6 * 0.75, 1e-3);
    EXPECT_NEAR(v[2].y, 20 + 196.0 / 6 * 0.75, 1e-3);
    EXPECT_FLOAT_EQ(v[1].u, 1.0f / 6);
    EXPECT_FLOAT_EQ(v[2].v, 1.0f / 6);
}

TEST_F(Reverso, PerspectivaDesdeAmbasPaginas) {
    const double h[8] = {300, 40, 200, 10, 500, 100, 0.2, 0.1};
    carta(h);
    double g[8];
    ASSERT_TRUE(reverso_ajustar(g));
    // The fit through rounded corners lands within a pixel of the mapping everywhere.
    for (double U : {0.0, 70.0, 140.0})
        for (double V : {0.0, 98.0, 196.0}) {
            double ax, ay, bx, by;
            mapear(h, U, V, &ax, &ay);
            mapear(g, U, V, &bx, &by);
            EXPECT_NEAR(ax, bx, 1.0) << U << " " << V;
            EXPECT_NEAR(ay, by, 1.0) << U << " " << V;
        }
    // Positions are taken relative to the drawing area.
    reverso_vaciar();
    mods_cuadro_contador++;
    dibujar(pieza(h, 0, 0, 0, 256));
    float u, v, x, y;
    ASSERT_TRUE(reverso_punto_de(3, &u, &v, &x, &y));
    EXPECT_EQ(u, 32);
    EXPECT_EQ(v, 32);
    double mx, my;
    mapear(h, 32, 32, &mx, &my);
    EXPECT_EQ(x, (float)lround(mx));
    EXPECT_EQ(y, (float)lround(my));
}

TEST_F(Reverso, BordeCantoYDosReversos) {
    const double h[8] = {96, 0, 50, 0, 96, 20, 0, 0};
    // Border pieces are dropped and collect nothing.
    PrimitivaDescrita borde = sprite(768, 256, 256, 250, 0, 0, 144, 0, 10, 16);
    EXPECT_EQ(dibujar(borde), 1u);
    borde.clut_y = 254;  // another palette: the game's
    EXPECT_EQ(dibujar(borde), 0u);
    EXPECT_EQ(reverso_puntos(), 0);
    // Edge-on: zero-area quads are dropped, nothing drawn.
    const double canto[8] = {0, 0, 100, 0, 96, 20, 0, 0};
    carta(canto);
    EXPECT_EQ(reverso_puntos(), 0);
    dibujar(otra());
    EXPECT_TRUE(mallas().empty());
    // Two backs separated by other primitives: each at the primitive after it.
    mods_cuadro_contador++;
    carta(h);
    dibujar(otra());
    EXPECT_EQ(mallas().size(), 36u);
    const double h2[8] = {60, 0, 200, 0, 60, 30, 0, 0};
    carta(h2);
    EXPECT_EQ(reverso_puntos(), 96);
    dibujar(otra());
    std::vector<DibujoHd> m = mallas();
    ASSERT_EQ(m.size(), 36u);
    EXPECT_NEAR(m[0].puntero[0].x, 200, 1e-3);
    // Fewer than 8 points: dropped, nothing drawn; the end-of-frame callback empties.
    mods_cuadro_contador++;
    dibujar(pieza(h, 0, 0));
    dibujar(otra());
    EXPECT_TRUE(mallas().empty());
    carta(h);
    reverso_fin_cuadro();
    EXPECT_EQ(mallas().size(), 36u);
    EXPECT_EQ(reverso_puntos(), 0);
}

TEST_F(Reverso, TexelFinalCuentaComoSuFin) {
    struct Caso {
        uint32_t u;
        float U;
    } casos[] = {{127, 128}, {126, 126}, {143, 16}, {128, 0}};
    for (const Caso &c : casos) {
        mods_cuadro_contador++;
        PrimitivaDescrita p{};
        p.tipo = 3, p.texturada = 1, p.vertices = 4, p.pagina_y = 256, p.clut_x = 256, p.clut_y = 248;
        bool abajo = c.u < 128;
        p.pagina_x = abajo ? 896 : 768;
        uint32_t u0 = abajo ? 0 : 128, v0 = abajo ? 0 : 128;
        const uint32_t us[4] = {u0, c.u, u0, c.u}, vs[4] = {v0, v0, v0 + 31, v0 + 31};
        const uint32_t xs[4] = {0, 100, 0, 100}, ys[4] = {0, 0, 50, 50};
        for (int k = 0; k < 4; k++) p.u[k] = us[k], p.v[k] = vs[k], p.x[k] = xs[k], p.y[k] = ys[k];
        p.u_min = u0, p.u_max = c.u, p.v_min = v0, p.v_max = v0 + 31;
        if (c.u == u0) {  // a degenerate span: not a rectangle
            EXPECT_EQ(dibujar(p), 1u);
            EXPECT_EQ(reverso_puntos(), 0);
            continue;
        }
        EXPECT_EQ(dibujar(p), 1u);
        float u, v, x, y;
        ASSERT_TRUE(reverso_punto_de(1, &u, &v, &x, &y)) << c.u;
        EXPECT_EQ(u, c.U) << c.u;
        EXPECT_EQ(v, abajo ? 128 : 0) << c.u;
    }
}

TEST_F(Reverso, ConCartasAnimeOSinImagenQuedaLibre) {
    EXPECT_NE(mods_ranura_dibujo(4), nullptr);
    anime_ajustes.activo = 1;
    reverso_iniciar();
    EXPECT_EQ(mods_ranura_dibujo(4), nullptr);
    anime_ajustes.activo = 0;
    setenv("TESSARN_REVERSO_COMPLETO", "0", 1);
    reverso_iniciar();
    EXPECT_EQ(mods_ranura_dibujo(4), nullptr);
    unsetenv("TESSARN_REVERSO_COMPLETO");
    vaciar_mods();
    cargar();
    EXPECT_EQ(prueba_registro([] { reverso_iniciar(); }), "");
    EXPECT_EQ(mods_ranura_dibujo(4), nullptr);
}

}  // namespace
