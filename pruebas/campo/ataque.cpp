// Attack effects: the class of a card, the random sequence and the particles' draws,
// the timeline counted in quads per image on the HD draw list, the particle pool, the
// restarts, the painted textures and missing canvases.
#include "campo/ataque.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <vector>

#include "campo/campo.h"
#include "campo/modelos.h"
#include "gpu/hd.h"
#include "hd/medios.h"
#include "nucleo/motor.h"
#include "pruebas/campo/campo_apoyo.h"

namespace {

// The battle the models would report, scripted.
struct Guion {
    bool activo = false;
    EstadoAtaque e{};
} guion;
int guionado(EstadoAtaque *e) {
    if (!guion.activo) return 0;
    *e = guion.e;
    return 1;
}

// Cards of the default duel's tables, re-typed per case.
constexpr int CARTA = 1;

struct Ataque : CampoPrueba {
    CamaraCampo cam{};
    void SetUp() override {
        CampoPrueba::SetUp();
        motor_cpu = &m.ctx;
        ataque_olvidar_texturas();
        ataque_texturas();
        modelos_estado_ataque_guion = guionado;
        guion = Guion{};
        guion.activo = true;
        guion.e.posicion_atacante[0] = -70, guion.e.posicion_atacante[1] = -84, guion.e.posicion_atacante[2] = -50;
        guion.e.posicion_objetivo[0] = 70, guion.e.posicion_objetivo[1] = -84, guion.e.posicion_objetivo[2] = 50;
        guion.e.carta_atacante = CARTA;
        guion.e.impacto = 40;
        const float rot[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
        memcpy(cam.rot, rot, sizeof rot);
        cam.tras[2] = 800, cam.foco = 300, cam.centro_x = 160, cam.centro_y = 120;
        mods_cuadro_contador = 0;
        tipo(0, 0);
    }
    void TearDown() override {
        modelos_estado_ataque_guion = nullptr;
        DibujoHd d;
        while (hd_sacar_dibujo(&d)) {}
        ataque_olvidar_texturas();
        motor_cpu = nullptr;
        CampoPrueba::TearDown();
    }
    void tipo(uint32_t t, uint8_t atributo) {
        duelo.carta(CARTA, EstadisticaCarta{1000, 1000, 1, 2, t}, (uint8_t)(atributo << 4 | 4));
        duelo.escribir(m);
    }
    // One frame at attack time t: quads per image drawn.
    std::map<IdImagenHd, int> cuadro(float t) {
        guion.e.t = t;
        mods_cuadro_contador++;
        ataque_dibujar(&cam);
        campo_lote_vaciar();
        std::map<IdImagenHd, int> n;
        DibujoHd d;
        while (hd_sacar_dibujo(&d))
            if (d.es_malla) n[d.imagen] += (int)d.vertices / 6;
        return n;
    }
    static int de(const std::map<IdImagenHd, int> &n, IdImagenHd id) {
        auto i = n.find(id);
        return id && i != n.end() ? i->second : 0;
    }
};

TEST(AtaqueClase, PorTipoYAtributo) {
    struct Caso {
        int32_t tipo, atributo, clase;
    } casos[] = {
        {0, 4, 1},  {0, 0, 0},  {0, 3, 0},   {1, 0, 9},   {2, 0, 6},  {7, 1, 6},  {3, 0, 8}, {11, 0, 8},
        {6, 0, 4},  {8, 0, 7},  {9, 0, 11},  {10, 0, 5},  {18, 0, 5}, {12, 0, 3}, {16, 0, 3}, {14, 0, 12},
        {15, 0, 2}, {17, 0, 1}, {19, 0, 10}, {20, 5, 4},  {20, 0, 7}, {22, 1, 6}, {23, 2, 5}, {21, 3, 3},
        {20, 4, 1},
    };
    for (const Caso &c : casos) EXPECT_EQ(ataque_clase(c.tipo, c.atributo), c.clase) << c.tipo << "/" << c.atributo;
}

// The standard xorshift32 (13, 17, 5) as a reference.
uint32_t xorshift(uint32_t x) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
}

TEST_F(Ataque, AzarYParticulas) {
    // Seeded at start-up; a particle takes seven numbers in its fields' order.
    EXPECT_EQ(ataque_efecto().azar, 0x01234567u);
    uint32_t x = 0x01234567u;
    float r[7];
    for (float &v : r) x = xorshift(x), v = (float)(x & 0xFFFF) / 65535.0f;
    const float pos[3] = {1, 2, 3}, dir[3] = {0, 1, 0};
    ParticulaAtaque *p = ataque_particula(pos, dir, 0.5f, 2, 10, 8);
    EXPECT_FLOAT_EQ(p->vel[0], ((2 * r[0] - 1) * 0.5f) * 2);
    EXPECT_FLOAT_EQ(p->vel[1], ((2 * r[1] - 1) * 0.5f + 1) * 2);
    EXPECT_FLOAT_EQ(p->vida, (0.7f + 0.6f * r[3]) * 10);
    EXPECT_FLOAT_EQ(p->tam, (0.7f + 0.6f * r[4]) * 8);
    EXPECT_FLOAT_EQ(p->angulo, 6.283f * r[5]);
    EXPECT_FLOAT_EQ(p->giro, (2 * r[6] - 1) * 0.2f);
    EXPECT_EQ(p->pos[2], 3.0f);
    EXPECT_EQ(p->brillo, 128u);
    EXPECT_EQ(ataque_efecto().azar, x);
    // A new attack seeds it with card ^ 0x9E3779B9; 0 is never a state.
    std::string log = prueba_registro([&] { cuadro(0); });
    EXPECT_NE(log.find("efecto de ataque: carta 1 tipo 0 atributo 0 → clase 0"), std::string::npos) << log;
    EXPECT_EQ(ataque_efecto().azar, (uint32_t)CARTA ^ 0x9E3779B9u);
    uint32_t cero = 0;
    EXPECT_EQ(ataque_xorshift(&cero), 0x9E3779B9u);
    uint32_t s = 0x9E3779B8u;
    for (int i = 0; i < 5; i++) {
        uint32_t esperado = xorshift(s);
        EXPECT_EQ(ataque_xorshift(&s), esperado ? esperado : 0x9E3779B9u);
    }

    // The 161st particle pushes out the oldest.
    ataque_efecto().n_particulas = 0;
    for (int i = 0; i < 161; i++) ataque_particula_nueva()->tam = (float)i;
    EXPECT_EQ(ataque_efecto().n_particulas, 160);
    EXPECT_EQ(ataque_efecto().particulas[0].tam, 1.0f);
    EXPECT_EQ(ataque_efecto().particulas[159].tam, 160.0f);
}

TEST_F(Ataque, LineaDeTiempo) {
    const TexturasAtaque &t = ataque_texturas_hechas();
    struct Caso {
        uint32_t tipo;
        float t0;
        int primer_haz, ultimo_haz;  // first and last frames with a beam
    } casos[] = {{0, 40, 81, 111}, {14, 40, 81, 111}, {15, 40, 83, 109}, {0, 80, 81, 111}, {0, 95, 81, 111}};
    for (const Caso &c : casos) {
        SCOPED_TRACE(testing::Message() << "tipo " << c.tipo << " t0 " << c.t0);
        tipo(c.tipo, 0);
        guion.e.impacto = c.t0;
        guion.activo = false;
        cuadro(0);
        guion.activo = true;
        for (int f = 0; f < 140; f++) {
            std::map<IdImagenHd, int> n = cuadro((float)f);
            const bool carga = f >= c.t0 && f < 80;
            // The charge's glow is the only brillo35 before the flight.
            if (f < 80) EXPECT_EQ(de(n, t.brillo35[0]) > 0, carga) << f;
            if (f < std::min(c.t0, 80.0f)) EXPECT_TRUE(n.empty()) << f;
            // Beams from 81 (at 80 both ends meet: no beam; the thunder's first segment
            // comes at a seventh of the way), gone after the fade.
            EXPECT_EQ(de(n, t.haz[0]) > 0, f >= c.primer_haz && f <= c.ultimo_haz) << f;
            if (c.tipo == 0 && f >= 81 && f <= c.ultimo_haz) EXPECT_EQ(de(n, t.haz[0]), 2) << "two ribbons";
            if (c.tipo == 15 && f >= 98 && f <= c.ultimo_haz) EXPECT_EQ(de(n, t.haz[0]), 2 * 7) << "seven segments";
            // The impact's ring, 98..121.
            EXPECT_EQ(de(n, t.anillo[0]) > 0, f >= 98 && f < 122) << f;
        }
    }
}

TEST_F(Ataque, ReiniciosYRafaga) {
    tipo(8, 0);  // Fairy: class 7, nothing but stars in flight
    std::string log = prueba_registro([&] { cuadro(90); });
    EXPECT_NE(log.find("→ clase 7"), std::string::npos) << log;
    // 160 long-lived particles, then the impact's burst of 18 pushes out the 18 oldest.
    EfectoAtaque &e = ataque_efecto();
    e.n_particulas = 0;
    for (int i = 0; i < 160; i++) {
        ParticulaAtaque *p = ataque_particula_nueva();
        p->vida = p->vida_inicial = 1000, p->tam = (float)i;
    }
    cuadro(98);
    ASSERT_EQ(e.n_particulas, 160);
    EXPECT_EQ(e.particulas[0].tam, 18.0f);
    EXPECT_EQ(e.particulas[141].tam, 159.0f);
    EXPECT_EQ(e.particulas[142].brillo, 230u) << "the burst last";
    // Time going back restarts the effect and drops the particles.
    log = prueba_registro([&] { cuadro(50); });
    EXPECT_NE(log.find("efecto de ataque: carta 1 tipo 8"), std::string::npos);
    EXPECT_EQ(e.n_particulas, 0);
    // No attack reported: cleared, nothing drawn.
    cuadro(60);
    EXPECT_GT(e.n_particulas, 0);
    guion.activo = false;
    EXPECT_TRUE(cuadro(61).empty());
    EXPECT_EQ(e.activo, 0u);
    EXPECT_EQ(e.n_particulas, 0);
    // An attribute of 6 or more draws in Light colours.
    guion.activo = true;
    tipo(0, 7);
    log = prueba_registro([&] { cuadro(99); });
    EXPECT_NE(log.find("atributo 7 → clase 0"), std::string::npos) << log;
    EXPECT_EQ(e.atributo, 0u);
}

// Pixel (col, fila) of a canvas as RGBA.
std::array<int, 4> pixel(IdImagenHd l, int col, int fila) {
    int32_t w, h;
    const uint8_t *p = lienzo_pixeles(l, &w, &h) + 4 * ((size_t)fila * (size_t)w + (size_t)col);
    return {p[0], p[1], p[2], p[3]};
}

TEST_F(Ataque, Texturas) {
    const TexturasAtaque &t = ataque_texturas_hechas();
    struct Tamano {
        IdImagenHd id;
        int32_t w, h;
        bool espejo_x, espejo_y;  // mirror symmetries
    } tamanos[] = {
        {t.brillo35[2], 64, 64, true, true}, {t.anillo[3], 64, 64, true, true}, {t.brillo60[1], 64, 64, true, true},
        {t.media_luna[0], 64, 64, false, true}, {t.estela[4], 64, 16, true, true}, {t.haz[5], 8, 32, true, true},
        {t.llama, 48, 64, true, false}, {t.haz_blanco, 8, 32, true, true}, {t.hoja, 32, 64, true, true},
        {t.roca, 48, 48, false, false}, {t.estrella, 48, 48, true, true}, {t.mancha, 48, 48, true, false},
        {t.burbuja, 32, 32, false, false}, {t.garras, 64, 64, false, false}, {t.circulo, 96, 96, false, false},
    };
    for (const Tamano &c : tamanos) {
        int32_t w = 0, h = 0;
        ASSERT_NE(lienzo_pixeles(c.id, &w, &h), nullptr);
        EXPECT_EQ(w, c.w);
        EXPECT_EQ(h, c.h);
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) {
                if (c.espejo_x) ASSERT_EQ(pixel(c.id, x, y), pixel(c.id, w - 1 - x, y)) << c.id << " " << x << "," << y;
                if (c.espejo_y) ASSERT_EQ(pixel(c.id, x, y), pixel(c.id, x, h - 1 - y)) << c.id << " " << x << "," << y;
            }
    }
    auto cerca = [](std::array<int, 4> a, std::array<int, 4> b) {
        for (int i = 0; i < 4; i++)
            if (std::abs(a[i] - b[i]) > 1) return false;
        return true;
    };
    // Glow centre (Light: 255, 240, 170): r = 0.0221, w = 1 - r/0.35 = 0.937.
    EXPECT_TRUE(cerca(pixel(t.brillo35[0], 32, 32), {255, 254, 249, 243}));
    EXPECT_EQ(pixel(t.brillo35[0], 0, 0), (std::array<int, 4>{0, 0, 0, 0})) << "outside r 1";
    // Ring (Water: 90, 185, 255) at column 56 of the middle row: r 0.7658, g 0.911.
    EXPECT_TRUE(cerca(pixel(t.anillo[3], 56, 32), {180, 223, 255, 211}));
    EXPECT_EQ(pixel(t.anillo[3], 32, 32)[3], 0) << "the centre is empty";
    // Streak ends fade out; white beam's core row is opaque white.
    EXPECT_EQ(pixel(t.estela[0], 0, 8)[3], 3);  // g = (1 - 4 a^2) 2 e = 0.0156
    EXPECT_TRUE(cerca(pixel(t.haz_blanco, 3, 15), {255, 255, 255, 239}));  // core 0.911
    // Bubble highlight at (-0.3, -0.3); the star's centre.
    EXPECT_EQ(pixel(t.burbuja, 11, 11)[0], 255);
    EXPECT_TRUE(cerca(pixel(t.estrella, 24, 24), {255, 234, 141, 255}));  // e 0.0875, alpha clamped
}

TEST_F(Ataque, SinLienzos) {
    // Every canvas but a few taken before start-up: ids 0 for the rest, and a whole
    // attack still draws what it has.
    ataque_olvidar_texturas();
    std::vector<IdImagenHd> tomados;
    while (IdImagenHd l = lienzo_crear(1, 1)) tomados.push_back(l);
    for (int i = 0; i < 5 && !tomados.empty(); i++) lienzo_liberar(tomados.back()), tomados.pop_back();
    ataque_texturas();
    DibujoHd d;
    while (hd_sacar_dibujo(&d)) {}
    const TexturasAtaque &t = ataque_texturas_hechas();
    EXPECT_NE(t.brillo35[0], 0u);
    EXPECT_EQ(t.circulo, 0u);
    int quads = 0, formas = 0;
    for (int f = 0; f < 130; f++) {
        for (auto &[id, n] : cuadro((float)f)) {
            EXPECT_NE(id, 0u);
            quads += n;
        }
        formas += (int)ataque_efecto().quads;
    }
    EXPECT_GT(formas, 0);
    EXPECT_EQ(quads, formas);
    for (IdImagenHd l : tomados) lienzo_liberar(l);
}

// Through the visible field's top pass, with that pass's camera.
TEST_F(Ataque, EnLaPasadaDeEncima) {
    encendido();
    ASSERT_TRUE(campo_visible());
    const TexturasAtaque &t = ataque_texturas_hechas();
    auto pasada = [&](float f) {
        guion.e.t = f;
        mods_cuadro_contador++;
        campo_dibujar_encima(&cam);
        std::map<IdImagenHd, int> n;
        DibujoHd d;
        while (hd_sacar_dibujo(&d))
            if (d.es_malla) n[d.imagen] += (int)d.vertices / 6;
        return n;
    };
    EXPECT_EQ(de(pasada(10), t.brillo35[0]), 0);
    EXPECT_EQ(de(pasada(50), t.brillo35[0]), 1) << "the charge's glow";
    EXPECT_EQ(de(pasada(90), t.haz[0]), 2) << "the beam in flight";
    EXPECT_GT(de(pasada(100), t.anillo[0]), 0) << "the impact's ring";
    guion.activo = false;
    pasada(101);
    EXPECT_EQ(ataque_efecto().activo, 0u);
}

}  // namespace
