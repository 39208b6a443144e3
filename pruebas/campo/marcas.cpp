// Effect marks on cards: which slots may carry them, the halo, gem and notice placements
// against the rules written out here, the clock medallion and change canvases against
// reference canvases drawn through the same canvas calls, the change-canvas ring, and
// the classic-mode hook over the game's own card pictures of the synthetic duel.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "campo/anime.h"
#include "campo/campo.h"
#include "campo/marcas_oraculo.h"
#include "gpu/gl.h"
#include "gpu/gpu_nucleo.h"
#include "gpu/hd.h"
#include "hd/medios.h"
#include "mods/efectos.h"
#include "mods/mods.h"
#include "nucleo/bus.h"
#include "nucleo/registro.h"
#include "pruebas/comun/apoyo.h"
#include "pruebas/comun/duelo_sintetico.h"
#include "pruebas/comun/maquina.h"
#include "pruebas/gpu/apoyo_gpu.h"
#include "pruebas/mods/oraculo_apoyo.h"
#include "red/red.h"

namespace {

// What the Oracle's test seams answer: the cursor slot with its colours, and the aura
// and orb canvases every colour draws with.
struct {
    int32_t casilla = -1;
    uint32_t colores[3] = {}, cantidad = 0, principal = 0;
    IdImagenHd aura = 0, orbe = 0;
} seam;
int32_t cursor_de_prueba(uint32_t colores[3], uint32_t *cantidad, uint32_t *principal) {
    for (uint32_t k = 0; k < 3; k++) colores[k] = seam.colores[k];
    *cantidad = seam.cantidad, *principal = seam.principal;
    return seam.casilla;
}
IdImagenHd lienzo_de_prueba(int orbe, uint32_t) { return orbe ? seam.orbe : seam.aura; }
// The Oracle ready (a catalogue with no entries), with a gem layout in a column.
void oraculo_listo(void) {
    oraculo_prueba_activar();
    oraculo_catalogo.gemas = {60, 80, 140, 160, 1};  // as oraculo.json's "gemas" gives them
}

std::vector<LlamadaLienzo> grabadas;
std::vector<std::string> textos;
void grabar(const LlamadaLienzo *l) {
    grabadas.push_back(*l);
    textos.push_back(l->texto ? l->texto : "");
}

std::vector<DibujoHd> sacar() {
    std::vector<DibujoHd> v;
    DibujoHd d;
    while (hd_sacar_dibujo(&d)) v.push_back(d);
    return v;
}

PrimitivaDescrita quad(uint32_t px, uint32_t py, uint32_t cx, uint32_t cy, uint32_t u0, uint32_t v0, uint32_t u1,
                       uint32_t v1, int32_t X, int32_t Y, int32_t W, int32_t H) {
    PrimitivaDescrita p{};
    p.texturada = 1, p.vertices = 4;
    p.pagina_x = px, p.pagina_y = py, p.clut_x = cx, p.clut_y = cy;
    p.u_min = u0, p.v_min = v0, p.u_max = u1, p.v_max = v1;
    for (int i = 0; i < 4; i++) {
        p.x[i] = (uint32_t)(X + (i & 1 ? W : 0)), p.y[i] = (uint32_t)(Y + (i & 2 ? H : 0));
        p.u[i] = i & 1 ? u1 : u0, p.v[i] = i & 2 ? v1 : v0;
    }
    p.x0 = p.x[0], p.y0 = p.y[0], p.x1 = p.x[3], p.y1 = p.y[3];
    p.r = p.g = p.b = 128;
    return p;
}

struct Marcas : testing::Test {
    MaquinaPrueba m{false};
    DueloSintetico duelo;
    IdImagenHd aura = 0, orbe = 0;
    void SetUp() override {
        mods_contexto = &m.ctx;
        mods_cuadro_contador = 100;
        anime_reiniciar_dibujo();
        duelo.escribir(m);
        red_prueba_fijar(-1, 0);
        aura = lienzo_crear(8, 8), orbe = lienzo_crear(8, 8);
        oraculo_catalogo.gemas = {60, 80, 140, 160, 1};
        sacar();
    }
    void TearDown() override {
        lienzo_grabadora = nullptr;
        red_prueba_fijar(-1, 0);
        oraculo_cursor_prueba = nullptr;
        oraculo_lienzo_prueba = nullptr;
        seam = {};
        oraculo_prueba_limpiar();
        anime_reiniciar_dibujo();
        lienzo_liberar(aura), lienzo_liberar(orbe);
        sacar();
        mods_contexto = nullptr;
    }
    // The top-view marker of the frame, seen by the anime hook's state.
    void vista(uint64_t cuadro) {
        mods_cuadro_contador = cuadro;
        anime_sellos().vista = anime_sello_ahora();
    }
    void colores(int32_t s, uint32_t n) {
        const uint32_t c[3] = {0xFF0000, 0x00FF00, 0x0000FF};
        seam.casilla = s, seam.cantidad = n, seam.principal = 0x00FF00;
        for (uint32_t k = 0; k < 3; k++) seam.colores[k] = k < n ? c[k] : 0;
        seam.aura = aura, seam.orbe = orbe;
        oraculo_cursor_prueba = cursor_de_prueba;
        oraculo_lienzo_prueba = lienzo_de_prueba;
    }
};

// ---- Which slots ----

TEST_F(Marcas, CasillasQuePuedenLlevarMarcas) {
    struct Caso {
        const char *nombre;
        int32_t rol, vista_juego, turno;
        const char *marcables;  // slots 0..29, 1 marked
    } casos[] = {
        {"sin red, turno propio", -1, 0, 0, "111111111111111000001111100000"},
        {"sin red, turno rival", -1, 0, 1, "000001111111111000001111100000"},
        {"anfitrión en la vista del juego", 1, 1, 0, "111111111111111000001111111111"},
        {"anfitrión, vista del rival", 1, 1, 1, "000001111111111000001111111111"},
        {"invitado en su vista", 2, 1, 1, "000001111111111111111111111111"},
        {"invitado fuera de su vista", 2, 1, 0, "000001111111111000001111111111"},
        {"espectador: como sin red", 3, 1, 0, "111111111111111000001111100000"},
        {"en línea sin la vista del juego", 2, 0, 0, "111111111111111000001111100000"},
    };
    for (const Caso &c : casos) {
        red_prueba_fijar(c.rol, c.vista_juego);
        duelo.turno(c.turno);
        duelo.escribir(m);
        vista(200);
        std::string dado;
        for (int32_t s = 0; s < 30; s++) dado += anime_casilla_marcable(s) ? '1' : '0';
        EXPECT_EQ(dado, c.marcables) << c.nombre;
        EXPECT_FALSE(anime_casilla_marcable(-1));
        EXPECT_FALSE(anime_casilla_marcable(30));
    }
    red_prueba_fijar(1, 1);
    EXPECT_EQ(campo_lado_red(), 0);
    red_prueba_fijar(2, 1);
    EXPECT_EQ(campo_lado_red(), 1);
    red_prueba_fijar(3, 1);
    EXPECT_EQ(campo_lado_red(), -1);
    red_prueba_fijar(2, 0);
    EXPECT_EQ(campo_lado_red(), 0);
}

// ---- Geometry ----

TEST(MarcasGeometria, HaloFilaYMalla) {
    const float sub[4] = {0.1f, 0.2f, 0.9f, 0.8f};  // ws 0.8, ht 0.6
    // Frames where the pulse is near 0, 0.5 and 1.
    for (uint64_t F : {55ull, 0ull, 18ull}) {
        double q = std::sin((double)F * 0.085) * 0.5 + 0.5;
        RectMarca r[2];
        ASSERT_EQ(anime_geometria_halo(sub, true, 200, F, r), 2u);
        EXPECT_NEAR(r[0].s0, 0.1 - 0.8 * 0.21, 1e-5); EXPECT_NEAR(r[0].t1, 0.8 + 0.6 * 0.21, 1e-5);
        EXPECT_EQ(r[0].brillo, 10); EXPECT_EQ(r[0].alfa, 140);
        EXPECT_NEAR(r[1].s0, 0.1 - 0.12, 1e-5); EXPECT_NEAR(r[1].s1, 0.9 + 0.12, 1e-5);
        EXPECT_NEAR(r[1].t0, 0.2 - 0.09, 1e-5); EXPECT_NEAR(r[1].t1, 0.8 + 0.09, 1e-5);
        EXPECT_EQ(r[1].brillo, (int32_t)(150 + 70 * q)) << F;
        EXPECT_NEAR(r[1].alfa, (int32_t)(200 * (0.55 + 0.45 * q)), 1) << F;
        ASSERT_EQ(anime_geometria_halo(sub, false, 255, F, r), 1u);  // hand cards: no dark glow
        EXPECT_NEAR(r[0].s0, 0.1 - 0.12, 1e-5);
    }
    // Row: at most three gems centred, bobbing above the card.
    RectMarca g[3];
    const float k = 6.0f / 7;
    for (uint32_t n : {1u, 2u, 3u, 5u}) {
        uint32_t c = anime_geometria_fila(n, sub, k, 20, g);
        ASSERT_EQ(c, std::min(n, 3u));
        double gw = 0.26 * 0.8, paso = 1.12 * gw, ancho = (c - 1) * paso + gw;
        double fondo = 0.2 - 0.05 * 0.6 + std::sin(20 * 0.07) * 0.025 * 0.6;
        for (uint32_t i = 0; i < c; i++) {
            EXPECT_NEAR(g[i].s0, 0.5 - ancho / 2 + i * paso, 1e-5) << n << " " << i;
            EXPECT_NEAR(g[i].s1 - g[i].s0, gw, 1e-5);
            EXPECT_NEAR(g[i].t1, fondo, 1e-5);
            EXPECT_NEAR(g[i].t1 - g[i].t0, 0.26 * 0.6 * k, 1e-5);
        }
    }
    // Mesh: the Oracle's layout (the fixture's column).
    float gx, gy, tam, paso;
    bool vertical;
    marcas_leer_gemas(oraculo_gemas, &gx, &gy, &tam, &paso, &vertical);
    ASSERT_EQ(anime_geometria_malla(2, sub, 2.0f / 3, g), 2u);
    for (int i = 0; i < 2; i++) {
        EXPECT_NEAR(g[i].s0, 0.1 + 0.8 * (gx + (vertical ? 0 : i * paso)), 1e-5);
        EXPECT_NEAR(g[i].t0, 0.2 + 0.6 * (gy + (vertical ? i * paso * 2 / 3.0 : 0)), 1e-5);
        EXPECT_NEAR(g[i].t1 - g[i].t0, 0.6 * tam * 2 / 3.0, 1e-5);
    }
}

TEST_F(Marcas, AvisosDelReloj_LaEstrellaYElBono) {
    const float sub[4] = {0, 0, 1, 1};
    const float k = 6.0f / 7;
    GeometriaAvisos g;
    struct Reloj {
        int32_t turnos;
        uint32_t edad;
        int32_t casilla;
        bool atras;
        bool visto;
        double escala;  // without the count-1 pulse
    } relojes[] = {
        {3, 0, 7, false, true, 1.35},   {3, 15, 7, false, true, 1.175}, {3, 40, 7, false, true, 1},
        {3, 40, 7, true, true, 1},      {3, 40, 22, true, false, 0},    {0, 0, 7, false, false, 0},
    };
    uint64_t F = 33;
    for (const Reloj &r : relojes) {
        AvisosCasilla a{r.turnos, r.edad, -1, -1, 0};
        anime_geometria_avisos(a, r.casilla, r.atras, sub, k, F, &g);
        ASSERT_EQ(g.reloj, r.visto) << r.turnos << " " << r.casilla;
        if (!r.visto) continue;
        double bw = 0.86 * r.escala;
        EXPECT_NEAR(g.reloj_r.s1 - g.reloj_r.s0, bw, 1e-5);
        EXPECT_NEAR(g.reloj_r.t1 - g.reloj_r.t0, bw * 96 / 176 * k, 1e-5);
        EXPECT_NEAR((g.reloj_r.t0 + g.reloj_r.t1) / 2, 0.66, 1e-5);
        EXPECT_EQ(g.reloj_r.alfa, 255); EXPECT_EQ(g.estrella, false); EXPECT_EQ(g.bono, false);
    }
    // Count 1 pulses; the guest sees its own face-down bomb, never the host's.
    anime_geometria_avisos(AvisosCasilla{1, 40, -1, -1, 0}, 7, false, sub, k, F, &g);
    EXPECT_NEAR(g.reloj_r.s1 - g.reloj_r.s0, 0.86 * (1 + std::sin(F * 0.16) * 0.07), 1e-5);
    red_prueba_fijar(2, 1);
    anime_geometria_avisos(AvisosCasilla{3, 40, -1, -1, 0}, 22, true, sub, k, F, &g);
    EXPECT_TRUE(g.reloj);
    anime_geometria_avisos(AvisosCasilla{3, 40, -1, -1, 0}, 7, true, sub, k, F, &g);
    EXPECT_FALSE(g.reloj);
    red_prueba_fijar(3, 1);
    anime_geometria_avisos(AvisosCasilla{3, 40, -1, -1, 0}, 7, true, sub, k, F, &g);
    EXPECT_FALSE(g.reloj);

    // The star: fade in, full, fade out; gold before frame 45, violet after.
    struct Estrella {
        int32_t m, alfa;
        uint32_t grupo;
    } estrellas[] = {{0, 0, 0xF6CF6A}, {4, 128, 0xF6CF6A}, {44, 255, 0xF6CF6A}, {45, 255, 0xB98CFF},
                     {80, 170, 0xB98CFF}, {89, 17, 0xB98CFF}};
    for (const Estrella &e : estrellas) {
        anime_geometria_avisos(AvisosCasilla{0, 0, e.m, -1, 0}, 9, false, sub, k, F, &g);
        ASSERT_TRUE(g.estrella);
        EXPECT_EQ(g.estrella_r.alfa, e.alfa) << e.m;
        EXPECT_EQ(g.aura_r.alfa, 3 * e.alfa / 4) << e.m;
        EXPECT_EQ(g.grupo, e.grupo) << e.m;
        double z = (1 + 0.12 * std::sin(0.25 * e.m)) * 0.72;
        EXPECT_NEAR(g.estrella_r.t1 - g.estrella_r.t0, z * k, 1e-5);
        EXPECT_NEAR(g.estrella_r.s1 - g.estrella_r.s0, (0.92 * std::fabs(std::cos(3 * e.m * M_PI / 90)) + 0.08) * z,
                    1e-5);
        EXPECT_NEAR(g.aura_r.s1 - g.aura_r.s0, 0.8 * z, 1e-5);
        EXPECT_NEAR((g.estrella_r.t0 + g.estrella_r.t1) / 2, 0.45, 1e-5);
        EXPECT_EQ(g.estrella_r.brillo, 140); EXPECT_EQ(g.aura_r.brillo, 200);
    }
    // The bonus number: alpha, zoom and rise over its 80 frames.
    struct Bono {
        int32_t b, alfa;
        double zoom;
    } bonos[] = {{0, 0, 0.7}, {3, 126, 0.7 + 0.3 * 3 / 8.0}, {20, 255, 1}, {51, 246, 1}, {79, 8, 1}};
    for (const Bono &b : bonos) {
        anime_geometria_avisos(AvisosCasilla{0, 0, -1, b.b, 300}, 9, false, sub, k, F, &g);
        ASSERT_TRUE(g.bono);
        EXPECT_EQ(g.bono_r.alfa, b.alfa) << b.b;
        double w = 1.15 * b.zoom, u = 1 - b.b / 80.0;
        EXPECT_NEAR(g.bono_r.s1 - g.bono_r.s0, w, 1e-5) << b.b;
        EXPECT_NEAR(g.bono_r.t1 - g.bono_r.t0, w / 3 * k, 1e-5);
        EXPECT_NEAR((g.bono_r.t0 + g.bono_r.t1) / 2, 0.5 - 0.55 * (1 - u * u), 1e-5) << b.b;
    }
}

// ---- Canvases ----

// Colour of a canvas pixel as RGBA.
uint32_t pixel(IdImagenHd id, int32_t x, int32_t y) {
    int32_t w, h;
    const uint8_t *p = lienzo_pixeles(id, &w, &h) + 4 * ((size_t)y * w + x);
    return (uint32_t)p[0] << 24 | p[1] << 16 | p[2] << 8 | p[3];
}

TEST_F(Marcas, MedallonDelRelojComoSuReferencia) {
    for (int32_t cuenta : {1, 5}) {
        grabadas.clear(), textos.clear();
        lienzo_grabadora = grabar;
        IdImagenHd id = anime_lienzo_aviso(cuenta);
        lienzo_grabadora = nullptr;
        ASSERT_TRUE(id);
        int32_t w, h;
        ASSERT_TRUE(lienzo_pixeles(id, &w, &h));
        EXPECT_EQ(w, 176); EXPECT_EQ(h, 96);
        // The reference: the same calls at the table's rectangles and text positions.
        IdImagenHd ref = lienzo_crear(176, 96);
        lienzo_llenar(ref, 0);
        bool uno = cuenta == 1;
        const float t[11][5] = {{2, 6, 172, 84, 42},     {7, 11, 162, 74, 37},    {13, 14, 68, 68, 34},
                                {18, 19, 58, 58, 29},    {45.5f, 21, 3, 7, 1},    {45.5f, 68, 3, 7, 1},
                                {20, 46.5f, 7, 3, 1},    {67, 46.5f, 7, 3, 1},    {45.5f, 27, 3, 22, 1.5f},
                                {47, 46.5f, 15, 3, 1.5f}, {43.5f, 44.5f, 7, 7, 3.5f}};
        const uint32_t c[11][2] = {{0xF6CF6AFF, 0x8E5E14FF},
                                   {uno ? 0x5A0C0AF2u : 0x2A1430F2u, uno ? 0x240404F2u : 0x0E0814F2u},
                                   {0xF6CF6AFF, 0xA8741CFF}, {0xFFFBEEFF, 0xEADBB8FF},
                                   {0x2A1A10FF, 0x2A1A10FF}, {0x2A1A10FF, 0x2A1A10FF},
                                   {0x2A1A10FF, 0x2A1A10FF}, {0x2A1A10FF, 0x2A1A10FF},
                                   {0x2A1A10FF, 0x2A1A10FF}, {0xD0261CFF, 0xD0261CFF},
                                   {0xD0261CFF, 0xD0261CFF}};
        for (int i = 0; i < 11; i++) lienzo_rectangulo(ref, t[i][0], t[i][1], t[i][2], t[i][3], t[i][4], c[i][0], c[i][1]);
        std::string n = std::to_string(cuenta);
        float tw = texto_ancho(66, n.c_str());
        texto_dibujar(ref, 128 - tw / 2 + 3, 17, 66, 0x000000FF, 170, n.c_str());
        texto_dibujar(ref, 128 - tw / 2, 14, 66, uno ? 0xFF6A50FF : 0xFFEBB0FF, 255, n.c_str());
        EXPECT_EQ(memcmp(lienzo_pixeles(id, nullptr, nullptr), lienzo_pixeles(ref, nullptr, nullptr), 176 * 96 * 4), 0)
            << cuenta;
        lienzo_liberar(ref);
        // Read off the table: inside the second rectangle, away from the text and dial.
        uint32_t p = pixel(id, 92, 48);
        int r = p >> 24, g = p >> 16 & 255, b = p >> 8 & 255;
        if (uno) EXPECT_TRUE(r > 2 * g && r > 3 * b) << std::hex << p;
        else EXPECT_TRUE(b > g && r < 2 * b && r <= 3 * b) << std::hex << p;
        // The texts drawn: the count, shadow first.
        ASSERT_GE(textos.size(), 2u);
        EXPECT_EQ(textos[textos.size() - 1], n);
        EXPECT_EQ(grabadas.back().color, uno ? 0xFF6A50FFu : 0xFFEBB0FFu);
        EXPECT_EQ(grabadas[grabadas.size() - 2].alfa, 170);
    }
    // Counts are clamped to 1..9 and the canvas is kept.
    EXPECT_EQ(anime_lienzo_aviso(12), anime_lienzo_aviso(9));
    EXPECT_EQ(anime_lienzo_aviso(0), anime_lienzo_aviso(1));
    EXPECT_EQ(anime_lienzo_aviso(-4), anime_lienzo_aviso(1));
    EXPECT_NE(anime_lienzo_aviso(5), anime_lienzo_aviso(1));
}

TEST_F(Marcas, NumeroDelBonoYSuAnillo) {
    struct Caso {
        int32_t cantidad;
        const char *texto;
        uint32_t color;
    } casos[] = {{0, "+0", 0xFF5A48FF}, {300, "+300", 0x8CFF6EFF}, {-500, "-500", 0xFF5A48FF}};
    for (const Caso &c : casos) {
        grabadas.clear(), textos.clear();
        lienzo_grabadora = grabar;
        IdImagenHd id = anime_lienzo_bono(c.cantidad);
        lienzo_grabadora = nullptr;
        ASSERT_TRUE(id);
        ASSERT_EQ(grabadas.size(), 10u);  // clear, eight outline copies, the text
        EXPECT_EQ(grabadas[0].tipo, (uint32_t)LLAMADA_LLENAR);
        float x = 144 - texto_ancho(72, c.texto) / 2;
        int k = 1;
        for (int dy = -3; dy <= 3; dy += 3)
            for (int dx = -3; dx <= 3; dx += 3) {
                if (!dx && !dy) continue;
                EXPECT_EQ(textos[k], c.texto);
                EXPECT_FLOAT_EQ(grabadas[k].x, x + dx); EXPECT_FLOAT_EQ(grabadas[k].y, 10 + dy);
                EXPECT_EQ(grabadas[k].color, 0x0A0606FFu); EXPECT_EQ(grabadas[k].alfa, 210);
                k++;
            }
        EXPECT_EQ(textos[9], c.texto);
        EXPECT_EQ(grabadas[9].color, c.color) << c.texto;
        EXPECT_FLOAT_EQ(grabadas[9].radio, 72);
        EXPECT_EQ(anime_lienzo_bono(c.cantidad), id);  // kept
    }
    // Twelve amounts in one frame each keep their canvas; a thirteenth waits (no canvas
    // repainted while the frame may still draw it).
    anime_reiniciar_marcas();
    mods_cuadro_contador = 500;
    std::vector<IdImagenHd> ids;
    for (int32_t a = 1; a <= 12; a++) ids.push_back(anime_lienzo_bono(a * 100));
    for (IdImagenHd id : ids) EXPECT_NE(id, 0u);
    for (size_t i = 0; i < ids.size(); i++)
        for (size_t j = i + 1; j < ids.size(); j++) EXPECT_NE(ids[i], ids[j]);
    EXPECT_EQ(anime_lienzo_bono(1300), 0u);
    for (int32_t a = 1; a <= 12; a++) EXPECT_EQ(anime_lienzo_bono(a * 100), ids[a - 1]);
    // Next frame: the oldest canvas takes the new amount.
    mods_cuadro_contador = 501;
    grabadas.clear(), textos.clear();
    lienzo_grabadora = grabar;
    IdImagenHd nuevo = anime_lienzo_bono(1300);
    lienzo_grabadora = nullptr;
    EXPECT_EQ(nuevo, ids[0]);
    ASSERT_FALSE(textos.empty());
    EXPECT_EQ(textos.back(), "+1300");
}

// ---- Anime faces ----

TEST_F(Marcas, CaraAnimeSobreLaMiniaturaConSusMarcas) {
    anime_ajustes.proporcion = 1461;
    IdImagenHd cara = lienzo_crear(8, 8);
    const float todo[4] = {0, 0, 1, 1};
    PrimitivaDescrita p = quad(896, 256, 0, 0, 0, 192, 51, 251, 60, 40, 52, 60);
    for (int32_t casilla : {7, 27}) {  // a field slot; the rival's spell row never
        colores(casilla, 2);
        vista(300);
        anime_dibujar_sobre_miniatura(&p, cara, todo, 12.0f / 13, 14.0f / 15, casilla);
        std::vector<DibujoHd> d = sacar();
        std::vector<IdImagenHd> orden;
        for (const DibujoHd &x : d) orden.push_back(x.imagen);
        if (casilla == 27) {
            EXPECT_EQ(orden, std::vector<IdImagenHd>{cara});
            continue;
        }
        // Under the face the dark glow and the aura, over it the two gems of the row.
        ASSERT_EQ(orden, (std::vector<IdImagenHd>{aura, aura, cara, orbe, orbe}));
        float sub[4];
        ASSERT_TRUE(anime_sub_miniatura(52, 60, 12.0f / 13, 14.0f / 15, sub));
        RectMarca r[3];
        ASSERT_EQ(anime_geometria_fila(2, sub, 1000.0f / 1461, 300, r), 2u);
        EXPECT_NEAR(d[3].puntero[0].x, 60 + 52 * r[0].s0, 1e-3);
        EXPECT_NEAR(d[3].puntero[0].y, 40 + 60 * r[0].t0, 1e-3);
        EXPECT_NEAR(d[4].puntero[4].x, 60 + 52 * r[1].s1, 1e-3);
    }
    anime_ajustes.proporcion = 0;
    lienzo_liberar(cara);
}

// ---- Classic mode ----

TEST_F(Marcas, ClasicoSinOraculoNoHaceNada) {
    colores(2, 2);
    lienzo_grabadora = grabar;
    grabadas.clear();
    for (uint64_t f = 300; f < 304; f++) {
        mods_cuadro_contador = f;
        PrimitivaDescrita marca = quad(704, 0, 720, 252, 0, 0, 8, 8, 10, 10, 8, 8);
        PrimitivaDescrita marco = quad(896, 256, 0, 0, 0, 128, 51, 187, 134, 146, 52, 60);
        EXPECT_EQ(anime_gancho_clasico(&marca, nullptr), 0u);
        EXPECT_EQ(anime_gancho_clasico(&marco, nullptr), 0u);
        anime_fin_cuadro_clasico();
    }
    lienzo_grabadora = nullptr;
    EXPECT_TRUE(grabadas.empty());
    EXPECT_TRUE(sacar().empty());
}

TEST_F(Marcas, ClasicoCartaDeLaManoEsperaSuDibujo) {
    oraculo_listo();
    colores(2, 2);
    mods_cuadro_contador = 300;
    PrimitivaDescrita marca = quad(704, 0, 720, 252, 0, 0, 8, 8, 10, 10, 8, 8);
    PrimitivaDescrita marco = quad(896, 256, 0, 0, 0, 128, 51, 187, 14 + 120, 146, 52, 60);
    EXPECT_EQ(anime_gancho_clasico(&marca, nullptr), 0u);
    EXPECT_EQ(anime_gancho_clasico(&marco, nullptr), 0u);
    // The halo goes under the frame at once: the aura over the sub-rectangle widened.
    std::vector<DibujoHd> d = sacar();
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].imagen, aura);
    ASSERT_EQ(d[0].vertices, 6u);
    float ws = 48.0f / 52, ht = 56.0f / 60;
    EXPECT_NEAR(d[0].puntero[0].x, 134 + 52 * (2.0f / 52 - 0.15f * ws), 1e-3);
    EXPECT_NEAR(d[0].puntero[0].y, 146 + 60 * (2.0f / 60 - 0.15f * ht), 1e-3);
    // A picture elsewhere does not free the mark; the card's art within its box does.
    PrimitivaDescrita lejos = quad(896, 0, 0, 0, 0, 0, 39, 31, 20, 20, 40, 32);
    anime_gancho_clasico(&lejos, nullptr);
    EXPECT_TRUE(sacar().empty());
    PrimitivaDescrita arte = quad(896, 0, 0, 0, 0, 0, 39, 31, 140, 150, 40, 32);
    anime_gancho_clasico(&arte, nullptr);  // ready now
    anime_gancho_clasico(&marca, nullptr);  // the next primitive draws it
    d = sacar();
    ASSERT_EQ(d.size(), 3u);  // pulsing halo and two gems over the card
    EXPECT_EQ(d[0].imagen, aura);
    EXPECT_EQ(d[1].imagen, orbe); EXPECT_EQ(d[2].imagen, orbe);
    anime_fin_cuadro_clasico();
    EXPECT_TRUE(sacar().empty());
}

// Hand frames by their place in the row: a 52 x 60 frame at 14 + 60 p is hand position
// p, raised when 1..8 pixels above the row; a raised card during a fusion has no slot.
TEST_F(Marcas, ClasicoFilaDeLaMano) {
    oraculo_listo();
    struct Caso {
        const char *nombre;
        int32_t X, Y, colores_en;
        bool fusion, halo;
    } casos[] = {
        {"posición 0 en reposo", 14, 146, 0, false, true},
        {"posición 4, a 2 px", 256, 146, 4, false, true},
        {"posición 3 alzada", 194, 141, 3, false, true},
        {"alzada durante una fusión: sin casilla", 194, 141, 3, true, false},
        {"en reposo durante una fusión", 194, 146, 3, true, true},
        {"fuera de la fila: a 5 px de su lugar", 79, 146, 1, false, false},
        {"otra posición no toma los colores", 74, 146, 3, false, false},
    };
    uint64_t f = 700;
    for (const Caso &c : casos) {
        colores(c.colores_en, 2);
        campo_simulado.fusionando = c.fusion;
        mods_cuadro_contador = f++;
        PrimitivaDescrita marca = quad(704, 0, 720, 252, 0, 0, 8, 8, 10, 10, 8, 8);
        PrimitivaDescrita marco = quad(896, 256, 0, 0, 0, 128, 51, 187, c.X, c.Y, 52, 60);
        anime_gancho_clasico(&marca, nullptr);
        EXPECT_EQ(anime_gancho_clasico(&marco, nullptr), 0u);
        std::vector<DibujoHd> d = sacar();
        EXPECT_EQ(!d.empty() && d[0].imagen == aura, c.halo) << c.nombre;
        anime_fin_cuadro_clasico();
        sacar();
    }
    campo_simulado.fusionando = 0;
}

TEST_F(Marcas, ClasicoCartaGrandeDelPanel) {
    oraculo_listo();
    colores(7, 2);
    oraculo_catalogo.aura.grande_dx = 128, oraculo_catalogo.aura.grande_dy = -192;  // 12.8, -19.2 px: fractions 0.1 and -0.1
    mods_cuadro_contador = 300;
    PrimitivaDescrita marca = quad(704, 0, 720, 252, 0, 0, 8, 8, 10, 10, 8, 8);
    anime_gancho_clasico(&marca, nullptr);
    // Two result pieces: the marks go with the first; the texture starts at (40, 20).
    PrimitivaDescrita a = quad(768, 256, 0, 0, 0, 0, 127, 127, 40, 20, 128, 128);
    PrimitivaDescrita b = quad(768, 256, 0, 0, 0, 128, 127, 191, 40, 148, 128, 64);
    EXPECT_EQ(anime_gancho_clasico(&a, nullptr), 0u);
    EXPECT_EQ(anime_gancho_clasico(&b, nullptr), 0u);
    std::vector<DibujoHd> d = sacar();
    ASSERT_EQ(d.size(), 2u);  // the dark glow and the aura of a field slot
    EXPECT_EQ(d[1].imagen, aura);
    // The halo over (0.1, -0.1)-(0.1 + 144/128, -0.1 + 200/192) widened by 0.15.
    float ws = 144.0f / 128, ht = 200.0f / 192;
    EXPECT_NEAR(d[1].puntero[0].x, 40 + 128 * (0.1f - 0.15f * ws), 1e-3);
    EXPECT_NEAR(d[1].puntero[0].y, 20 + 192 * (-0.1f - 0.15f * ht), 1e-3);
    // Gems wait for the card's picture: a 101 x 95 texture inside the rectangle.
    PrimitivaDescrita otra = quad(832, 256, 0, 250, 0, 0, 60, 60, 50, 40, 61, 61);
    anime_gancho_clasico(&otra, nullptr);
    EXPECT_TRUE(sacar().empty());
    PrimitivaDescrita arte = quad(832, 256, 0, 250, 0, 0, 100, 94, 53, 40, 101, 95);
    anime_gancho_clasico(&arte, nullptr);
    anime_fin_cuadro_clasico();
    d = sacar();
    ASSERT_EQ(d.size(), 2u);  // the two gems by the Oracle's layout
    float gx, gy, tam, paso;
    bool vertical;
    marcas_leer_gemas(oraculo_gemas, &gx, &gy, &tam, &paso, &vertical);
    EXPECT_EQ(d[0].imagen, orbe);
    EXPECT_NEAR(d[0].puntero[0].x, 40 + 128 * gx, 1e-3);
    EXPECT_NEAR(d[1].puntero[0].y, 20 + 192 * (gy + (vertical ? paso * 2 / 3.0f : 0)), 1e-3);
}

// Field-view pictures around a box centre, the cursor at (columna, fila), then a small
// card picture at grid offset (gx, gy); the frames it takes to show its mark.
struct MarcasCampo : Marcas {
    void cuadro(uint64_t f, int32_t columna, int32_t fila, int32_t gx, int32_t gy, bool *marcada) {
        mods_cuadro_contador = f;
        // Outside phase 4 the game keeps the field cursor at 0x800E9F57.
        bus_escribir8(&m.ctx, 0x800E9F57, (uint8_t)columna);
        bus_escribir8(&m.ctx, 0x800E9F58, (uint8_t)fila);
        bus_escribir8(&m.ctx, 0x800E9F3B, 3), bus_escribir8(&m.ctx, 0x800E9F3C, 3);
        PrimitivaDescrita marca = quad(704, 0, 720, 252, 0, 0, 8, 8, 10, 10, 8, 8);
        anime_gancho_clasico(&marca, nullptr);
        // Two field-view pictures: box 100..220 x 60..180, centre (160, 120).
        PrimitivaDescrita a = quad(960, 256, 320, 240, 0, 0, 15, 15, 100, 60, 16, 16);
        PrimitivaDescrita b = quad(960, 256, 320, 240, 0, 0, 15, 15, 204, 164, 16, 16);
        anime_gancho_clasico(&a, nullptr);
        anime_gancho_clasico(&b, nullptr);
        sacar();
        float cx = 160 + 62.6f * (float)gx, cy = 120 + 61.5f * (float)gy;
        PrimitivaDescrita carta = quad(896, 256, 0, 0, dorso ? 56 : 0, dorso ? 128 : 192, dorso ? 107 : 51,
                                       dorso ? 187 : 251, (int32_t)std::lround(cx - 26), (int32_t)std::lround(cy - 30),
                                       52, 60);
        EXPECT_EQ(anime_gancho_clasico(&carta, nullptr), 0u);
        *marcada = !sacar().empty();
        anime_fin_cuadro_clasico();
        al_final = sacar();
    }
    std::vector<DibujoHd> al_final;  // what the frame's end drew
    // The Oracle ready, a phase outside the hand view and slot s given n colours.
    void preparar(int32_t s, uint32_t n) {
        oraculo_listo();
        duelo.fase(9);
        duelo.escribir(m);
        colores(s, n);
    }
    bool dorso = false;               // the card is drawn as a small back
};

TEST_F(MarcasCampo, RejillaDelCampoYEstabilidad) {
    oraculo_listo();
    duelo.fase(9);  // not a hand view
    duelo.escribir(m);
    struct Caso {
        const char *nombre;
        int32_t columna, fila, gx, gy, casilla;  // -1: no slot
    } casos[] = {
        {"propio monstruo bajo el cursor", 2, 2, 0, 0, 7},
        {"propia magia a la derecha", 2, 2, 1, 1, 13},
        {"monstruo rival, espejado", 1, 2, 0, -1, 23},
        {"monstruo rival en la columna 0", 0, 1, 0, 0, 24},
        // One column left of column 0: past the row, no slot (not 30, 4 or a neighbour).
        {"fuera por la izquierda, fila rival", 0, 0, -1, 0, -1},
        {"fuera por la izquierda, propio", 0, 2, -1, 0, -1},
        {"fuera por la derecha", 4, 3, 1, 0, -1},
    };
    uint64_t f = 1000;
    for (const Caso &c : casos) {
        colores(c.casilla, c.casilla >= 0 ? 1 : 0);
        bool marcada = false;
        int32_t primera = -1;
        for (int i = 0; i < 14; i++) {
            cuadro(f++, c.columna, c.fila, c.gx, c.gy, &marcada);
            if (marcada && primera < 0) primera = i;
        }
        if (c.casilla < 0) {
            // The slots a wrong column would reach, given colours one at a time.
            for (int32_t s : {30, 4, 9, 14}) {
                colores(s, 1);
                for (int i = 0; i < 10; i++) {
                    cuadro(f++, c.columna, c.fila, c.gx, c.gy, &marcada);
                    EXPECT_FALSE(marcada) << c.nombre << " casilla " << s;
                }
            }
            f += 100;
            continue;
        }
        // Marks only once the slot held for six frames, after the cursor's move settled.
        EXPECT_GE(primera, 6) << c.nombre;
        EXPECT_LE(primera, 13) << c.nombre;
        f += 100;
    }
}

TEST_F(MarcasCampo, PausaTrasCambiarLosBytesDeLaVista) {
    preparar(7, 1);
    bool marcada = false;
    uint64_t f = 2000;
    for (int i = 0; i < 10; i++) cuadro(f++, 2, 2, 0, 0, &marcada);
    ASSERT_TRUE(marcada);
    bus_escribir8(&m.ctx, 0x800F2858 + 5, 0x77);
    std::vector<bool> vistos;
    for (int i = 0; i < 10; i++) {
        cuadro(f++, 2, 2, 0, 0, &marcada);
        vistos.push_back(marcada);
    }
    for (int i = 0; i < 8; i++) EXPECT_FALSE(vistos[i]) << i;
    EXPECT_TRUE(vistos[8]);
}

// A field card's notices are noted by the hook and drawn at the frame's end, over the
// card's quad: here the bonus change the effect engine records.
TEST_F(MarcasCampo, AvisosAlFinDelCuadro) {
    preparar(7, 1);
    bool marcada = false;
    uint64_t f = 3000;
    for (int i = 0; i < 8; i++) cuadro(f++, 2, 2, 0, 0, &marcada);
    ASSERT_TRUE(marcada);
    IdImagenHd bono = anime_lienzo_bono(300);
    for (const DibujoHd &d : al_final) EXPECT_NE(d.imagen, bono);
    mods_cuadro_contador = f;
    ASSERT_EQ(efectos_cambiar_atk(7, 300), 300);
    for (int i = 0; i < 12; i++) {
        cuadro(f, 2, 2, 0, 0, &marcada);
        AvisosCasilla a{};
        a.turnos = efectos_aviso_casilla(7, &a.edad);
        a.estrella = efectos_marca_reciente(7);
        a.bono = efectos_bono_reciente(7, &a.cantidad);
        ASSERT_EQ(a.bono, i);
        ASSERT_EQ(a.cantidad, 300);
        const float sub[4] = {2.0f / 52, 2.0f / 60, 50.0f / 52, 58.0f / 60};
        GeometriaAvisos g;
        anime_geometria_avisos(a, 7, false, sub, 6.0f / 7, f, &g);
        const DibujoHd *d = nullptr;
        for (const DibujoHd &x : al_final)
            if (x.imagen == bono) d = &x;
        f++;
        if (g.bono_r.alfa <= 0) {  // the first frame's number is clear
            EXPECT_EQ(d, nullptr) << i;
            continue;
        }
        ASSERT_NE(d, nullptr) << i;
        EXPECT_NEAR(d->puntero[0].x, 134 + 52 * g.bono_r.s0, 1e-3) << i;
        EXPECT_NEAR(d->puntero[0].y, 90 + 60 * g.bono_r.t0, 1e-3) << i;
        EXPECT_NEAR(d->puntero[4].x, 134 + 52 * g.bono_r.s1, 1e-3) << i;
        EXPECT_NEAR(d->puntero[4].y, 90 + 60 * g.bono_r.t1, 1e-3) << i;
        EXPECT_EQ(d->puntero[0].alfa, g.bono_r.alfa) << i;
    }
}

// A face-down card (the small back): its halo and pulsing aura, never its gems.
TEST_F(MarcasCampo, DorsoConAuraSinGemas) {
    preparar(7, 2);
    bool marcada = false;
    uint64_t f = 4000;
    for (bool d : {false, true}) {
        dorso = d;
        for (int i = 0; i < 8; i++) cuadro(f++, 2, 2, 0, 0, &marcada);
        f += 100;
        ASSERT_TRUE(marcada) << d;
        uint32_t auras = 0, orbes = 0;
        for (const DibujoHd &x : al_final) auras += x.imagen == aura, orbes += x.imagen == orbe;
        EXPECT_EQ(auras, 1u) << d;
        EXPECT_EQ(orbes, d ? 0u : 2u) << d;
    }
    dorso = false;
}

// Notices show only while the top view was seen in the last 60 frames.
TEST_F(Marcas, AvisosSoloConLaVistaDeArriba) {
    const float x[4] = {0, 52, 0, 52}, y[4] = {0, 0, 60, 60}, sub[4] = {0, 0, 1, 1};
    mods_cuadro_contador = 400;
    ASSERT_EQ(efectos_cambiar_atk(9, -200), -200);
    IdImagenHd bono = anime_lienzo_bono(-200);
    struct {
        uint64_t visto;
        bool dibuja;
    } casos[] = {{420, true}, {361, true}, {360, false}, {0, false}};
    for (const auto &c : casos) {
        mods_cuadro_contador = 420;
        anime_sellos().vista = c.visto;
        anime_dibujar_avisos(9, x, y, sub, 6.0f / 7, false);
        std::vector<DibujoHd> d = sacar();
        EXPECT_EQ(d.size(), c.dibuja ? 1u : 0u) << c.visto;
        if (!d.empty()) {
            EXPECT_EQ(d[0].imagen, bono);
        }
    }
    // Hand slots never carry notices.
    anime_sellos().vista = 420;
    mods_cuadro_contador = 400;
    ASSERT_EQ(efectos_cambiar_atk(2, 100), 100);
    mods_cuadro_contador = 420;
    anime_dibujar_avisos(2, x, y, sub, 6.0f / 7, false);
    EXPECT_TRUE(sacar().empty());
}

// With CARTAS_ANIME_TRAZA on, one line for each card picture in frames that are
// multiples of 30: the kind, the position in the area, the slot, the field box, the
// cursor, the box's frame, the field view seen and the slot's Oracle colours.
TEST_F(MarcasCampo, LineaDeTrazaCadaTreintaCuadros) {
    preparar(7, 2);
    setenv("TESSARN_CARTAS_ANIME_TRAZA", "1", 1);
    anime_modo_clasico();
    unsetenv("TESSARN_CARTAS_ANIME_TRAZA");
    ASSERT_EQ(anime_ajustes.traza, 1u);
    bool marcada = false;
    std::string log = prueba_registro([&] {
        for (uint64_t f = 1015; f <= 1031; f++) cuadro(f, 2, 2, 0, 0, &marcada);
    });
    mods_gancho_dibujo(2, nullptr, nullptr);
    anime_ajustes.traza = 0;
    EXPECT_TRUE(marcada);
    // Frame 1020: the card at the grid's centre is slot 7; the box drawn in 1019 starts at (100, 60).
    const std::string linea = "clásica: lejos (134,90) área (0,0) casilla 7 · mira 100,60 c2 f2 visto 1019 vista 1 · oráculo 2";
    size_t n = 0;
    for (size_t k = log.find("clásica:"); k != std::string::npos; k = log.find("clásica:", k + 1)) n++;
    EXPECT_EQ(n, 1u) << log;
    EXPECT_TRUE(prueba_tiene(log, linea)) << log;
    // Without the setting: no line.
    anime_modo_clasico();
    mods_gancho_dibujo(2, nullptr, nullptr);
    log = prueba_registro([&] { cuadro(1050, 2, 2, 0, 0, &marcada); });
    EXPECT_FALSE(prueba_tiene(log, "clásica:")) << log;
}

// ---- Classic mode over the GPU stream ----

// The game's frames as GP0 words through the command processor and the OpenGL
// back-end, the mods' draw hook in place: 15-bit textures, a 320 x 240 drawing area.
struct FlujoGpu {
    BackendGl *b = nullptr;
    GpuEstado *g = nullptr;
    bool abrir() {
        char e[256] = "";
        if (!(b = gl_abrir_prueba(1, e, sizeof e))) return false;
        g = gpu_nucleo_sobre(b, 319, 239);
        gpu_nucleo_gp0(g, 0xE5000000);
        return true;
    }
    ~FlujoGpu() {
        if (g) gpu_nucleo_destruir(g);
        if (b) gl_cerrar_prueba(b);
    }
    // A texture of w x h texels at (x, y), none of them transparent.
    void subir(int x, int y, int w, int h, uint32_t semilla) {
        gpu_nucleo_gp0(g, 0xA0000000);
        gpu_nucleo_gp0(g, (uint32_t)y << 16 | (uint32_t)x);
        gpu_nucleo_gp0(g, (uint32_t)h << 16 | (uint32_t)w);
        uint32_t r = semilla;
        for (int i = 0; i < w * h; i += 2) {
            uint32_t par = 0;
            for (int k = 0; k < 2; k++) {
                r = r * 1103515245u + 12345u;
                par |= (0x8000u | ((r >> 8) & 0x7FFF) | 0x0421u) << (16 * k);
            }
            gpu_nucleo_gp0(g, par);
        }
    }
    void llenar(uint32_t bgr) {
        gpu_nucleo_gp0(g, 0x02000000 | bgr);
        gpu_nucleo_gp0(g, 0);
        gpu_nucleo_gp0(g, 240u << 16 | 320u);
    }
    // A textured opaque quad of 15-bit texels (u1, v1 the last texel).
    void quad(uint32_t px, uint32_t py, uint32_t cx, uint32_t cy, uint32_t u0, uint32_t v0, uint32_t u1, uint32_t v1,
              int X, int Y, int W, int H) {
        uint32_t pagina = 2u << 7 | (py / 256) << 4 | px / 64, clut = cy << 6 | cx / 16;
        auto xy = [](int x, int y) { return (uint32_t)(uint16_t)y << 16 | (uint16_t)x; };
        gpu_nucleo_gp0(g, 0x2C808080);
        gpu_nucleo_gp0(g, xy(X, Y)), gpu_nucleo_gp0(g, clut << 16 | v0 << 8 | u0);
        gpu_nucleo_gp0(g, xy(X + W, Y)), gpu_nucleo_gp0(g, pagina << 16 | v0 << 8 | u1);
        gpu_nucleo_gp0(g, xy(X, Y + H)), gpu_nucleo_gp0(g, v1 << 8 | u0);
        gpu_nucleo_gp0(g, xy(X + W, Y + H)), gpu_nucleo_gp0(g, v1 << 8 | u1);
    }
    std::vector<uint16_t> pantalla() {
        std::vector<uint16_t> v(1024 * 512);
        gl_leer_vram(b, v.data());
        return v;
    }
};

// Pixel boxes of parts of an axis-aligned W x H card at (X, Y), a pixel wider each side.
struct Cajas {
    std::vector<std::array<int, 4>> v;
    void agregar(int X, int Y, int W, int H, const RectMarca &r) {
        v.push_back({(int)std::floor(X + W * r.s0) - 1, (int)std::floor(Y + H * r.t0) - 1,
                     (int)std::ceil(X + W * r.s1) + 1, (int)std::ceil(Y + H * r.t1) + 1});
    }
    bool dentro(int x, int y) const {
        for (const auto &c : v)
            if (x >= c[0] && x < c[2] && y >= c[1] && y < c[3]) return true;
        return false;
    }
};

struct MarcasGpu : Marcas {
    FlujoGpu gpu;
    void SetUp() override {
        Marcas::SetUp();
        // The shop's own aura and orb pictures: the aura is clear over the card's middle.
        lienzo_liberar(aura), lienzo_liberar(orbe);
        aura = pintar(176, 256, [](uint8_t *px) { oraculo_pixeles_aura(0xFF00FF, px); });
        orbe = pintar(64, 64, [](uint8_t *px) { oraculo_pixeles_orbe(0x00FFFF, px); });
        anime_modo_clasico();
    }
    void TearDown() override {
        mods_gancho_dibujo(2, nullptr, nullptr);
        Marcas::TearDown();
    }
    template <typename F> static IdImagenHd pintar(int32_t w, int32_t h, F f) {
        IdImagenHd id = lienzo_crear(w, h);
        f(lienzo_pixeles(id, nullptr, nullptr));
        lienzo_subir(id);
        return id;
    }
    // The frames of a scene: background, top-view marker, what the scene draws; the
    // frame's end as the DMA's. Returns the last frame's picture.
    template <typename Escena> std::vector<uint16_t> jugar(uint64_t desde, int cuadros, Escena escena) {
        for (int i = 0; i < cuadros; i++) {
            mods_cuadro_contador = desde + (uint64_t)i;
            gpu.llenar(0x302010);
            gpu.quad(704, 0, 720, 252, 0, 0, 7, 7, 10, 10, 8, 8);
            escena(i);
            gl_tras_dma(gpu.b);
        }
        return gpu.pantalla();
    }
};

// A hand card and a field card with Oracle colours (the field one with a bonus change
// from the effect engine): the frames drawn with the marks and without them differ only
// inside the marks' parts, never on the cards' own pictures except under the gems and
// notices drawn over them, and the halo and gems do show.
TEST_F(MarcasGpu, LosPixelesDelJuegoSoloCambianBajoLasMarcas) {
    if (!gpu.abrir()) GTEST_SKIP() << "sin contexto GL";
    gpu.subir(704, 0, 8, 8, 1);        // the top-view marker
    gpu.subir(896, 384, 52, 60, 2);    // hand frame (page 896,256 at v 128)
    gpu.subir(896, 448, 52, 60, 3);    // small field picture (v 192)
    gpu.subir(896, 0, 40, 32, 4);      // card art
    gpu.subir(960, 256, 16, 16, 5);    // field-view pictures
    gpu.subir(768, 256, 128, 192, 6);  // the panel's result pieces and big card art
    enum Tipo { MANO, CAMPO, PANEL };
    struct Caso {
        const char *nombre;
        Tipo tipo;
        int32_t casilla;
        uint32_t fase;
        int X, Y, W, H, cuadros;
    } casos[] = {{"carta de la mano", MANO, 2, 0, 134, 146, 52, 60, 3},
                 {"carta del campo", CAMPO, 7, 9, 134, 90, 52, 60, 14},
                 {"carta grande del panel", PANEL, 7, 0, 40, 20, 128, 192, 3}};
    uint64_t f = 5000;
    for (const Caso &c : casos) {
        SCOPED_TRACE(c.nombre);
        duelo.fase(c.fase ? c.fase : 4);
        duelo.escribir(m);
        bus_escribir8(&m.ctx, 0x800E9F57, 2), bus_escribir8(&m.ctx, 0x800E9F58, 2);
        auto escena = [&](int i) {
            if (c.tipo == PANEL) {  // two result pieces, then the card's art inside them
                gpu.quad(768, 256, 0, 0, 0, 0, 127, 127, c.X, c.Y, 128, 128);
                gpu.quad(768, 256, 0, 0, 0, 128, 127, 191, c.X, c.Y + 128, 128, 64);
                gpu.quad(832, 256, 0, 250, 0, 0, 100, 94, c.X + 13, c.Y + 20, 101, 95);
                return;
            }
            if (c.tipo == CAMPO) {
                gpu.quad(960, 256, 320, 240, 0, 0, 15, 15, 100, 60, 16, 16);
                gpu.quad(960, 256, 320, 240, 0, 0, 15, 15, 204, 164, 16, 16);
                if (i == c.cuadros - 9) efectos_cambiar_atk(c.casilla, 300);
            }
            bool campo = c.tipo == CAMPO;
            gpu.quad(896, 256, 0, 0, 0, campo ? 192 : 128, 51, campo ? 251 : 187, c.X, c.Y, 52, 60);
            gpu.quad(896, 0, 0, 0, 0, 0, 39, 31, c.X + 6, c.Y + 4, 40, 32);
        };
        oraculo_prueba_limpiar();
        anime_reiniciar_clasico();
        std::vector<uint16_t> sin = jugar(f, c.cuadros, escena);
        oraculo_listo();
        colores(c.casilla, 2);
        anime_reiniciar_clasico();
        std::vector<uint16_t> con = jugar(f + 1000, c.cuadros, escena);
        uint64_t F = f + 1000 + (uint64_t)c.cuadros - 1;
        f += 5000;

        // The marks' parts at the last frame: halo, gem row or mesh, and the notices.
        Cajas marcas, encima;
        RectMarca r[3];
        if (c.tipo == PANEL) {
            float dx, dy;
            oraculo_desplazamiento_insignia(1, &dx, &dy);
            const float halo[4] = {dx / 128, dy / 192, dx / 128 + 144.0f / 128, dy / 192 + 200.0f / 192};
            const float todo[4] = {0, 0, 1, 1};
            for (uint32_t i = 0, n = anime_geometria_halo(halo, true, 255, F, r); i < n; i++)
                marcas.agregar(c.X, c.Y, c.W, c.H, r[i]);
            for (uint32_t i = 0, n = anime_geometria_malla(2, todo, 2.0f / 3, r); i < n; i++)
                encima.agregar(c.X, c.Y, c.W, c.H, r[i]);
        } else {
            const float sub[4] = {2.0f / 52, 2.0f / 60, 50.0f / 52, 58.0f / 60};
            for (uint32_t i = 0, n = anime_geometria_halo(sub, c.tipo == CAMPO, 255, F, r); i < n; i++)
                marcas.agregar(c.X, c.Y, c.W, c.H, r[i]);
            for (uint32_t i = 0, n = anime_geometria_fila(2, sub, 6.0f / 7, F, r); i < n; i++)
                encima.agregar(c.X, c.Y, c.W, c.H, r[i]);
            AvisosCasilla a{};
            a.turnos = efectos_aviso_casilla(c.casilla, &a.edad);
            a.estrella = efectos_marca_reciente(c.casilla);
            a.bono = efectos_bono_reciente(c.casilla, &a.cantidad);
            EXPECT_EQ(a.bono, c.tipo == CAMPO ? 8 : -1);
            GeometriaAvisos g;
            anime_geometria_avisos(a, c.casilla, false, sub, 6.0f / 7, F, &g);
            if (g.bono) encima.agregar(c.X, c.Y, c.W, c.H, g.bono_r);
        }
        // The pulsing aura over a small card fades out within a few pixels of its edge;
        // the big card has none over it.
        int borde = c.tipo == PANEL ? 0 : 5;
        int distintos = 0, en_carta = 0, halo_visible = 0, gemas = 0;
        for (int y = 0; y < 240; y++)
            for (int x = 0; x < 320; x++) {
                if (sin[(size_t)y * 1024 + x] == con[(size_t)y * 1024 + x]) continue;
                distintos++;
                bool sobre = encima.dentro(x, y);
                bool carta = x >= c.X && x < c.X + c.W && y >= c.Y && y < c.Y + c.H;
                EXPECT_TRUE(sobre || marcas.dentro(x, y)) << "fuera de las marcas: " << x << "," << y;
                bool medio = x >= c.X + borde && x < c.X + c.W - borde && y >= c.Y + borde && y < c.Y + c.H - borde;
                if (medio && !sobre) en_carta++;
                if (!carta && !sobre) halo_visible++;
                if (sobre) gemas++;
            }
        EXPECT_EQ(en_carta, 0) << "pixels in the middle of the game's card changed";
        EXPECT_GT(halo_visible, 50);
        EXPECT_GT(gemas, 20);
        EXPECT_GT(distintos, 0);
    }
}

}  // namespace
