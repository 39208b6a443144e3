// The quad batch and its forms read back through the HD draw list, with the field's
// own camera and textures.
#include <cmath>
#include <array>
#include <climits>
#include <cstring>

#include "mods/duelo.h"
#include "pruebas/campo/campo_apoyo.h"

namespace {

struct Malla {
    IdImagenHd imagen;
    std::vector<VerticeHd> v;
};

std::vector<Malla> sacar() {
    std::vector<Malla> r;
    DibujoHd d;
    while (hd_sacar_dibujo(&d)) {
        EXPECT_EQ(d.es_malla, 1u);
        r.push_back({d.imagen, std::vector<VerticeHd>(d.puntero, d.puntero + d.vertices)});
    }
    return r;
}

struct Lote : CampoPrueba {
    CamaraCampo c;
    void SetUp() override {
        CampoPrueba::SetUp();
        encendido();
        campo_camara(&c);
        campo_lote_vaciar();
        campo_lote_imagen(0);
        sacar();
    }
    IdImagenHd t(const char *n) { return campo_textura(n); }
};

// A floor quad in front of the camera.
const float SUELO[4][3] = {{-50, -24, 0}, {50, -24, 0}, {50, -24, -80}, {-50, -24, -80}};
const float UV[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};

TEST_F(Lote, UnaMallaPorImagen) {
    campo_lote_imagen(11);
    campo_lote_quad(&c, SUELO, UV, 200, false);
    campo_lote_quad(&c, SUELO, UV, 200, false);
    EXPECT_TRUE(sacar().empty());  // nothing leaves before the image changes
    campo_lote_imagen(12);
    campo_lote_quad(&c, SUELO, UV, 200, false);
    std::vector<Malla> m = sacar();
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].imagen, 11u);
    EXPECT_EQ(m[0].v.size(), 12u);
    campo_lote_vaciar();
    m = sacar();
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].imagen, 12u);
    EXPECT_EQ(m[0].v.size(), 6u);
    // Corners 0 1 2 and 0 2 3, with the quad's coordinates, alpha and no tiling.
    float s[4][2];
    for (int i = 0; i < 4; i++) ASSERT_TRUE(campo_proyectar(&c, SUELO[i], &s[i][0], &s[i][1]));
    const int orden[6] = {0, 1, 2, 0, 2, 3};
    for (int k = 0; k < 6; k++) {
        const VerticeHd &v = m[0].v[k];
        EXPECT_EQ(v.x, s[orden[k]][0]);
        EXPECT_EQ(v.y, s[orden[k]][1]);
        EXPECT_EQ(v.u, UV[orden[k]][0]);
        EXPECT_EQ(v.v, UV[orden[k]][1]);
        EXPECT_EQ(v.alfa, 200);
        EXPECT_EQ(v.brillo, 0);  // lighting off
        for (float l : v.lim) EXPECT_EQ(l, 0.0f);
    }
}

TEST_F(Lote, ElQuad1025VaciaElLleno) {
    campo_lote_imagen(21);
    for (int i = 0; i < 1024; i++) campo_lote_quad(&c, SUELO, UV, 255, true);
    EXPECT_TRUE(sacar().empty());
    EXPECT_EQ(campo_lote()->triangulos, 2048u);
    campo_lote_quad(&c, SUELO, UV, 255, true);
    std::vector<Malla> m = sacar();
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].v.size(), 3u * 2048);
    EXPECT_EQ(campo_lote()->imagen, 21u);
    EXPECT_EQ(campo_lote()->triangulos, 2u);
    EXPECT_EQ(m[0].v[0].lim[2], 1.0f);  // tiling asked: (0, 0, 1, 1)
    EXPECT_EQ(m[0].v[0].lim[3], 1.0f);
    campo_lote_vaciar();
    m = sacar();
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].v.size(), 6u);
}

TEST_F(Lote, VaciarSinImagenYEsquinaRechazada) {
    campo_lote_imagen(0);
    campo_lote_quad(&c, SUELO, UV, 255, false);
    EXPECT_EQ(campo_lote()->triangulos, 2u);
    campo_lote_vaciar();
    EXPECT_TRUE(sacar().empty());
    EXPECT_EQ(campo_lote()->triangulos, 0u);
    // One corner behind the eye: the whole quad goes, the batch is untouched.
    campo_lote_imagen(5);
    campo_lote_quad(&c, SUELO, UV, 255, false);
    float detras[4][3];
    memcpy(detras, SUELO, sizeof detras);
    detras[2][1] = -800, detras[2][2] = -700;  // above and behind the eye
    campo_lote_quad(&c, detras, UV, 255, false);
    campo_lote_quad_brillo(&c, 6, detras, UV, 255, 100);
    EXPECT_EQ(campo_lote()->imagen, 5u);
    EXPECT_EQ(campo_lote()->triangulos, 2u);
    // The effects' quad: its image, clamped alpha and brightness on all six vertices.
    campo_lote_quad_brillo(&c, 6, SUELO, UV, -20, 999);
    campo_lote_quad_brillo(&c, 6, SUELO, UV, 300, -1);
    campo_lote_vaciar();
    std::vector<Malla> m = sacar();
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m[1].imagen, 6u);
    ASSERT_EQ(m[1].v.size(), 12u);
    for (int k = 0; k < 12; k++) {
        EXPECT_EQ(m[1].v[k].alfa, k < 6 ? 0 : 255);
        EXPECT_EQ(m[1].v[k].brillo, k < 6 ? 255 : 0);
        EXPECT_EQ(m[1].v[k].lim[2], 0.0f);
    }
}

TEST_F(Lote, LuzPorEsquina) {
    uint8_t b[4], r[4];
    const float plano[4][3] = {{0, -24, 0}, {10, -24, 0}, {10, -24, 0}, {0, -24, 0}};
    campo_sombreado_quad(plano, b);
    for (uint8_t x : b) EXPECT_EQ(x, 128);  // no area: neutral
    // Turned towards the eye whatever the corner order.
    const float q[4][3] = {{-50, -24, 100}, {50, -24, 100}, {50, -24, 20}, {-50, -24, 20}};
    const float inversa[4][3] = {{-50, -24, 20}, {50, -24, 20}, {50, -24, 100}, {-50, -24, 100}};
    campo_sombreado_quad(q, b);
    campo_sombreado_quad(inversa, r);
    EXPECT_EQ(b[0], r[3]);
    EXPECT_EQ(b[1], r[2]);
    // Lit from above: the floor near the centre is bright, raised corners darker,
    // a far corner falls to the floor of 28.
    EXPECT_GT(b[0], 100);
    const float alto[4][3] = {{-50, 60, 100}, {50, 60, 100}, {50, 60, 20}, {-50, 60, 20}};
    campo_sombreado_quad(alto, r);
    EXPECT_LT(r[0], b[0]);
    const float lejos[4][3] = {{2000, -24, 2000}, {2100, -24, 2000}, {2100, -24, 1900}, {2000, -24, 1900}};
    campo_sombreado_quad(lejos, r);
    EXPECT_EQ(r[0], 28);
    // The lit batch writes them per corner.
    campo_lote_sombreado(1);
    campo_lote_imagen(3);
    campo_lote_quad(&c, q, UV, 255, false);
    campo_lote_vaciar();
    campo_lote_sombreado(0);
    std::vector<Malla> m = sacar();
    ASSERT_EQ(m.size(), 1u);
    const int orden[6] = {0, 1, 2, 0, 2, 3};
    for (int k = 0; k < 6; k++) EXPECT_EQ(m[0].v[k].brillo, b[orden[k]]);
}

TEST_F(Lote, FormasSinDibujo) {
    const float p[12] = {-50, -24, 0, 50, -24, 0, 50, -24, -80, -50, -24, -80};
    campo_quad_plano(&c, 0, p, 255);
    campo_suelo_mosaico(&c, 9, -100, -100, 100, 100, -24, 4, 0, 1, 1, 255);
    campo_suelo_mosaico(&c, 9, -100, -100, 100, 100, -24, 0, 4, 1, 1, 255);
    campo_pieza_marco(&c, 0, 0, 0.9f, 0, 0, 1);
    campo_lote_vaciar();
    EXPECT_TRUE(sacar().empty());
    // The screen band is queued at once, not through the batch.
    campo_lote_imagen(7);
    campo_quad_plano(&c, 7, p, 255);
    campo_fondo_pantalla(8, 0, 240);
    std::vector<Malla> m = sacar();
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].imagen, 8u);
    ASSERT_EQ(m[0].v.size(), 6u);
    EXPECT_EQ(m[0].v[2].x, 320);
    EXPECT_EQ(m[0].v[2].y, 240);
    EXPECT_EQ(m[0].v[5].u, 0);
    EXPECT_EQ(m[0].v[5].v, 1);
    EXPECT_EQ(campo_lote()->triangulos, 2u);
}

// The screen points of world points, for the forms' expected corners.
std::vector<std::pair<float, float>> pantalla(const CamaraCampo &c, const std::vector<std::array<float, 3>> &p) {
    std::vector<std::pair<float, float>> r;
    for (const auto &q : p) {
        float x, y;
        EXPECT_TRUE(campo_proyectar(&c, q.data(), &x, &y));
        r.push_back({x, y});
    }
    return r;
}

void esquinas(const Malla &m, const std::vector<std::pair<float, float>> &s, const float uv[4][2]) {
    ASSERT_EQ(m.v.size(), 6u);
    const int orden[6] = {0, 1, 2, 0, 2, 3};
    for (int k = 0; k < 6; k++) {
        EXPECT_NEAR(m.v[k].x, s[orden[k]].first, 1e-3) << k;
        EXPECT_NEAR(m.v[k].y, s[orden[k]].second, 1e-3) << k;
        EXPECT_FLOAT_EQ(m.v[k].u, uv[orden[k]][0]) << k;
        EXPECT_FLOAT_EQ(m.v[k].v, uv[orden[k]][1]) << k;
    }
}

TEST_F(Lote, RectangulosDelEscritorio) {
    EXPECT_EQ(altura_escritorio(-400), -28.0f);
    EXPECT_EQ(altura_escritorio(-280), -28.0f);
    EXPECT_FLOAT_EQ(altura_escritorio(-180), -68.0f);
    // Turned 90 degrees across z -280: the corners beyond it rise, lifted by alza.
    campo_rect_mesa(&c, 3, 0, -280, 40, 100, 90, 255, 2);
    const float mirada[4] = {1, 0, 0, 1};
    campo_rect_mesa_uv(&c, 4, mirada, 0, -400, 40, 20, 0, 255, 0);
    campo_lote_vaciar();
    std::vector<Malla> m = sacar();
    ASSERT_EQ(m.size(), 2u);
    // local (-w/2, +d/2) turned by 90: (x - d/2, z - w/2) ...
    auto alto = [](float z) { return altura_escritorio(z) - 2; };
    std::vector<std::array<float, 3>> p = {
        {-50, alto(-300), -280 - 20}, {-50, alto(-260), -280 + 20}, {50, alto(-260), -280 + 20}, {50, alto(-300), -300}};
    esquinas(m[0], pantalla(c, p), UV);
    const float uv_mirada[4][2] = {{1, 0}, {0, 0}, {0, 1}, {1, 1}};
    p = {{-20, -28, -390}, {20, -28, -390}, {20, -28, -410}, {-20, -28, -410}};
    esquinas(m[1], pantalla(c, p), uv_mirada);
}

TEST_F(Lote, RectanguloQueSeDesliza) {
    campo_rect_mesa_desliza(&c, 6, -120, 120, -400, -250, 50, 0.25f, -0.5f, 140, 1.2f);
    campo_lote_vaciar();
    std::vector<Malla> m = sacar();
    ASSERT_EQ(m.size(), 1u);
    ASSERT_EQ(m[0].v.size(), 6u * 12);  // 3 rows along z, 4 columns along x
    for (const VerticeHd &v : m[0].v) {
        EXPECT_EQ(v.alfa, 140);
        EXPECT_EQ(v.lim[2], 1.0f);
    }
    // The last cell: x 60..120, z -300..-250, planar coordinates.
    const VerticeHd *u = &m[0].v[6 * 11];
    float ex[4] = {60, 120, 120, 60}, ez[4] = {-250, -250, -300, -300};
    const int orden[6] = {0, 1, 2, 0, 2, 3};
    for (int k = 0; k < 6; k++) {
        int i = orden[k];
        EXPECT_FLOAT_EQ(u[k].u, ex[i] / 50 + 0.25f + 100) << k;
        EXPECT_FLOAT_EQ(u[k].v, -0.5f + 100 - ez[i] / 50) << k;
        const float p[3] = {ex[i], altura_escritorio(ez[i]) - 1.2f, ez[i]};
        float x, y;
        ASSERT_TRUE(campo_proyectar(&c, p, &x, &y));
        EXPECT_NEAR(u[k].x, x, 1e-3);
        EXPECT_NEAR(u[k].y, y, 1e-3);
    }
}

TEST_F(Lote, VerticalSinLuzYMosaico) {
    campo_lote_sombreado(1);
    campo_quad_vertical(&c, 4, 0, -24, 100, 54, 63, 200);
    EXPECT_EQ(campo_lote()->sombreado, 1u);
    campo_suelo_mosaico(&c, 5, -100, -100, 100, 100, -24, 2, 3, 4, 6, 255);
    campo_lote_vaciar();
    campo_lote_sombreado(0);
    std::vector<Malla> m = sacar();
    ASSERT_EQ(m.size(), 2u);
    for (const VerticeHd &v : m[0].v) EXPECT_EQ(v.brillo, 0);
    ASSERT_EQ(m[1].v.size(), 6u * 6);
    for (const VerticeHd &v : m[1].v) {
        EXPECT_GE(v.brillo, 28);
        EXPECT_EQ(v.lim[3], 1.0f);
    }
    // The last cell's far corner has the full repeat.
    EXPECT_FLOAT_EQ(m[1].v.back().u, 2 * 4 / 2.0f - 2.0f);
    EXPECT_FLOAT_EQ(m[1].v[m[1].v.size() - 4].u, 4);
    EXPECT_FLOAT_EQ(m[1].v[m[1].v.size() - 5].v, 6);
}

TEST_F(Lote, PiezaDelCerco) {
    campo_lote_sombreado(1);
    // 240 units along the far end: inner face seen, outer not; one tick.
    campo_pieza_marco(&c, -120, 320, 120, 320, 0, 0);
    campo_lote_vaciar();
    std::vector<Malla> m = sacar();
    std::vector<IdImagenHd> ids;
    for (const Malla &x : m) ids.push_back(x.imagen);
    EXPECT_EQ(ids, (std::vector<IdImagenHd>{t("madera-media"), t("madera-clara"), t("cerca-oliva"), t("sombra-v")}));
    ASSERT_EQ(m.size(), 4u);
    EXPECT_EQ(m[2].v.size(), 12u);  // the tick on the top and on the inner face
    for (const VerticeHd &v : m[3].v) EXPECT_EQ(v.brillo, 0);  // the shadow is unlit
    for (const VerticeHd &v : m[1].v) EXPECT_NE(v.brillo, 0);
    EXPECT_EQ(campo_lote()->sombreado, 1u);
    // The opponent's colours, the inlay of style 1, the gem of style 2.
    campo_pieza_marco(&c, -120, 320, 120, 320, 1, 1);
    campo_lote_vaciar();
    ids.clear();
    for (const Malla &x : sacar()) ids.push_back(x.imagen);
    EXPECT_EQ(ids, (std::vector<IdImagenHd>{t("rojo-medio"), t("rojo-claro"), t("cerca-granate"), t("brillo-radial"),
                                            t("banda-azul"), t("sombra-v")}));
    campo_pieza_marco(&c, 290, -190, 170, -190, 0, 2);
    campo_lote_vaciar();
    ids.clear();
    for (const Malla &x : sacar()) ids.push_back(x.imagen);
    ASSERT_FALSE(ids.empty());
    EXPECT_EQ(ids.back(), t("cono-oro"));
    // A near piece: the outer face and its trim are seen, the inner face not.
    campo_pieza_marco(&c, 290, -190, 226, -190, 0, 0);
    campo_lote_vaciar();
    ids.clear();
    for (const Malla &x : sacar()) ids.push_back(x.imagen);
    EXPECT_EQ(ids.front(), t("madera-oscura"));
    EXPECT_EQ(ids[1], t("cerca-crema"));
    campo_lote_sombreado(0);
}

// ---- Hash, noise and generators ----

TEST(RuidoCampo, HashYRuidoEnU32) {
    EXPECT_EQ(mezcla16(0), 0.0f);
    // Coordinates far past the signed products' range, and negative ones.
    for (int32_t x : {29, 30, 100000, -5, INT32_MAX}) {
        uint32_t h = (uint32_t)x * 73856093u ^ (uint32_t)(-7) * 19349663u ^ 0x18E1FE93u;
        EXPECT_EQ(hash_pixel(x, -7, 0x18E1FE93u), mezcla16(h)) << x;
    }
    // Cell -1 is cell periodo - 1, in both directions; whole points are corner values.
    for (float f : {0.0f, 0.25f, 0.875f}) {  // exact in float at both places
        EXPECT_FLOAT_EQ(campo_ruido(-1 + f, 2.5f, 8, 3), campo_ruido(7 + f, 2.5f, 8, 3)) << f;
        EXPECT_FLOAT_EQ(campo_ruido(2.5f, -1 + f, 8, 3), campo_ruido(2.5f, 7 + f, 8, 3)) << f;
        EXPECT_FLOAT_EQ(campo_ruido(-17 + f, 3, 8, 3), campo_ruido(7 + f, 3, 8, 3)) << f;
    }
    EXPECT_FLOAT_EQ(campo_ruido(3, 5, 8, 21), mezcla16(3u * 73856093u ^ 21u * 83492791u ^ 5u * 19349663u));
    float menor = 1, mayor = 0;
    for (int i = 0; i < 400; i++) {
        float v = campo_ruido(i * 0.37f - 50, i * 0.11f, 16, 41);
        menor = std::fmin(menor, v), mayor = std::fmax(mayor, v);
    }
    EXPECT_GE(menor, 0.0f);
    EXPECT_LE(mayor, 1.0f);
    EXPECT_GT(mayor - menor, 0.5f);
}

TEST_F(Lote, PiedraConJuntaDe3Pixeles) {
    int32_t w, h;
    const uint8_t *p = lienzo_pixeles(t("piedra"), &w, &h);
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(std::make_pair(w, h), std::make_pair(512, 512));
    auto gris = [&](int x, int y) {
        const uint8_t *c = p + 4 * ((size_t)y * 512 + (size_t)x);
        return c[0] == 24 && c[1] == 56 && c[2] == 52;
    };
    for (int o : {0, 256})
        for (int i = 0; i < 512; i += 7) {
            for (int k = 0; k < 3; k++) {
                EXPECT_TRUE(gris(i, o + k));
                EXPECT_TRUE(gris(o + k, i));
            }
            if (i % 256 > 2) EXPECT_FALSE(gris(i, o + 3)) << i;
        }
}

TEST_F(Lote, GeneradoresSinLienzo) {
    std::vector<IdImagenHd> tomados;
    for (IdImagenHd id; (id = lienzo_crear(1, 1));) tomados.push_back(id);
    EXPECT_EQ(campo_textura_piedra(), 0u);
    EXPECT_EQ(campo_textura_marco(0x6ED8FF), 0u);
    EXPECT_EQ(campo_textura_banda(0x5AC8FF), 0u);
    for (IdImagenHd id : tomados) lienzo_liberar(id);
    IdImagenHd panel = campo_textura_panel();
    int32_t w, h;
    const uint8_t *p = lienzo_pixeles(panel, &w, &h);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(std::make_pair(w, h), std::make_pair(8, 96));
    EXPECT_EQ(p[4 * 8 * 1 + 2], 59);  // row 1: 22 (1 - 1/95) + 38, truncated
    EXPECT_EQ(p[2], 36);              // row 0: 60 x 0.6
    lienzo_liberar(panel);
}

}  // namespace
