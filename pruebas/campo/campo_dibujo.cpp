// Drawing the 3D field in process over the synthetic duel: the slot animation frame
// by frame, the small-face cache, the two passes' pieces on the HD draw list against
// a projection of the rules, hiding the game's 2D field as a table of primitives, and
// the cursor zone and card counts.
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <vector>

#include "campo/anime.h"
#include "campo/campo_estado.h"
#include "campo/cartas.h"
#include "campo/modelos.h"
#include "mods/duelo.h"
#include "mods/packs.h"
#include "pruebas/campo/campo_apoyo.h"

namespace {

// A 4 x 4 face of one colour per card, counted.
int compuestas = 0;
uint8_t *cara_prueba(int32_t carta, int32_t, int32_t, int reverso, int32_t *w, int32_t *h) {
    compuestas++;
    *w = 4, *h = 4;
    uint8_t *p = (uint8_t *)malloc(64);
    for (int i = 0; i < 16; i++) p[4 * i] = (uint8_t)carta, p[4 * i + 1] = (uint8_t)reverso, p[4 * i + 2] = 0, p[4 * i + 3] = 255;
    return p;
}

std::vector<uint32_t> sonidos;
void oir(uint32_t s) { sonidos.push_back(s); }

struct Dibujo {
    IdImagenHd imagen;
    std::vector<VerticeHd> v;
};

struct DibujoCampo : CampoPrueba {
    CamaraCampo cam{};
    void SetUp() override {
        CampoPrueba::SetUp();
        compuestas = 0;
        sonidos.clear();
        campo_componer_chica = cara_prueba;
        campo_oyente_sonido = oir;
        DibujoHd d;
        while (hd_sacar_dibujo(&d)) {
        }
    }
    void TearDown() override {
        for (const CartaChica &c : campo.chicas)
            if (c.lienzo) lienzo_liberar(c.lienzo);
        memset(campo.chicas, 0, sizeof campo.chicas);
        campo_componer_chica = carta_componer_cara;
        campo_oyente_sonido = nullptr;
        CampoPrueba::TearDown();
    }
    std::vector<Dibujo> encima;  // the last frame's pass over the models
    static std::vector<Dibujo> sacar() {
        std::vector<Dibujo> r;
        DibujoHd d;
        while (hd_sacar_dibujo(&d))
            if (d.es_malla) r.push_back({d.imagen, std::vector<VerticeHd>(d.puntero, d.puntero + d.vertices)});
        return r;
    }
    // One drawn field frame: both passes, the draws taken off the HD list; the pass
    // under the models is returned.
    std::vector<Dibujo> cuadro() {
        mods_cuadro_contador++;
        campo_camara(&cam);
        campo_dibujar_mesa(&cam);
        std::vector<Dibujo> r = sacar();
        campo_dibujar_encima(&cam);
        encima = sacar();
        return r;
    }
    void cuadros(int n) {
        for (int i = 0; i < n; i++) cuadro();
    }
    AnimacionCasilla anim(int s) {
        AnimacionCasilla a;
        campo_animacion_casilla(s, &a);
        return a;
    }
    static std::vector<VerticeHd> de(const std::vector<Dibujo> &ds, IdImagenHd id) {
        std::vector<VerticeHd> v;
        for (const Dibujo &d : ds)
            if (d.imagen == id) v.insert(v.end(), d.v.begin(), d.v.end());
        return v;
    }
    // The six screen vertices (corners 0 1 2, 0 2 3) the batch makes of a world quad.
    void esperar_quad(const VerticeHd *v, const float q[4][3], int alfa, const char *que) {
        campo_prueba_quad(&cam, v, q, alfa, que);
    }
};

// ---- Slot animation ----

TEST_F(DibujoCampo, CartasQueLleganEsperanSuenanYSeAsientan) {
    encendido();
    duelo.fase(FASE_MANO);
    duelo.colocar(6, 5, 5);
    escribir();
    // Already on the table in the first 30 field frames: settled, silent.
    cuadros(30);
    EXPECT_FLOAT_EQ(anim(6).aparicion, 1);
    EXPECT_FLOAT_EQ(anim(6).subida, 1);
    EXPECT_TRUE(sonidos.empty());
    // Summoned in phase 4 later: lands in 29 frames, waits 18, sounds once, settles in 23.
    duelo.colocar(7, 6, 6);
    escribir();
    for (int k = 0; k <= 70; k++) {
        cuadro();
        AnimacionCasilla a = anim(7);
        if (k < 28) {
            EXPECT_NEAR(a.aparicion, 0.035f * (float)(k + 1), 1e-4) << k;
        }
        if (k >= 28) {
            EXPECT_EQ(a.aparicion, 1.0f) << k;
        }
        EXPECT_EQ(sonidos.size(), k >= 46 ? 1u : 0u) << k;
        if (k < 69) {
            EXPECT_LT(a.subida, 1.0f) << k;
        }
        if (k >= 69) {
            EXPECT_EQ(a.subida, 1.0f) << k;
        }
    }
    EXPECT_EQ(sonidos[0], campo.sonido_carta);
    // Shown in phase 2 or 11: settled at once.
    for (uint32_t fase : {2u, 11u}) {
        duelo.vaciar(8);
        escribir();
        cuadros(2);
        duelo.fase(fase);
        duelo.colocar(8, 7, 7);
        escribir();
        PrimitivaDescrita t{};
        t.texturada = 1, t.pagina_x = 640, t.pagina_y = 256;  // keeps phase 11 shown
        campo_gancho_dibujo(&t, nullptr);
        cuadro();
        EXPECT_EQ(anim(8).aparicion, 1.0f) << fase;
        EXPECT_EQ(anim(8).subida, 1.0f) << fase;
        duelo.fase(FASE_MANO);
        escribir();
    }
}

TEST_F(DibujoCampo, BocaArribaSalidaCombateYFusion) {
    encendido();
    duelo.fase(FASE_MANO);
    duelo.colocar(9, 8, 8, DueloSintetico::BOCA_ABAJO);
    escribir();
    cuadros(31);
    size_t antes = sonidos.size();
    // Turned face up: the settle restarts and the sound comes with the one-frame wait.
    duelo.casillas[9].banderas &= (uint16_t)~0x1000;
    escribir();
    cuadro();
    EXPECT_EQ(sonidos.size(), antes + 1);
    EXPECT_EQ(anim(9).subida, 0.0f);
    cuadro();
    EXPECT_NEAR(anim(9).subida, 0.045f, 1e-6);

    // Leaving: fades over 25 frames with its flags, ATK and DEF kept.
    uint32_t banderas = duelo.casillas[9].banderas, atk = duelo.casillas[9].atk;
    duelo.vaciar(9);
    escribir();
    for (int k = 1; k <= 26; k++) {
        cuadro();
        if (k <= 24) {
            EXPECT_NEAR(anim(9).desvanecer, 1 - 0.04f * (float)k, 1e-5) << k;
        }
    }
    EXPECT_LE(anim(9).desvanecer, 0.0f);
    EXPECT_EQ(campo.saliente_carta[9], 8u);
    EXPECT_EQ(campo.saliente_banderas[9], banderas);
    EXPECT_EQ(campo.saliente_atk[9], atk);

    // Held by the combat display: still occupied with bit 15 gone; let go: it fades.
    duelo.colocar(5, 9, 9);
    escribir();
    cuadros(2);
    campo_simulado.en_combate = 1u << 5;
    duelo.casillas[5].banderas &= (uint16_t)~0x8000;
    escribir();
    cuadros(3);
    EXPECT_EQ(anim(5).desvanecer, 0.0f);
    EXPECT_TRUE(campo_casilla_ocupada(5));
    campo_simulado.en_combate = 0;
    cuadro();
    EXPECT_NEAR(anim(5).desvanecer, 0.96f, 1e-6);

    // An opponent zone held by the fusion display waits, then lands.
    campo_simulado.fusion_retiene = 1u << 21;
    duelo.colocar(21, 10, 45);
    escribir();
    cuadros(5);
    EXPECT_EQ(anim(21).aparicion, 0.0f);
    campo_simulado.fusion_retiene = 0;
    cuadro();
    EXPECT_NEAR(anim(21).aparicion, 0.035f, 1e-6);
}

// ---- Small faces ----

TEST_F(DibujoCampo, CaraChicaRecicladaPorUsoYUnaVezPorCuadro) {
    encendido();
    std::map<IdImagenHd, int> lienzos;
    for (int i = 0; i < CAMPO_CHICAS; i++) {
        campo.cuadro_campo = (uint32_t)(100 + i);
        IdImagenHd id = campo_carta_chica(i + 1, 0, 0, 0, 0);
        ASSERT_NE(id, 0u);
        lienzos[id] = i;
    }
    EXPECT_EQ(lienzos.size(), (size_t)CAMPO_CHICAS);
    EXPECT_EQ(compuestas, CAMPO_CHICAS);
    // A hit only refreshes its use: card 1 becomes the newest, card 2 the oldest.
    campo.cuadro_campo = 200;
    IdImagenHd uno = campo_carta_chica(1, 0, 0, 0, 0);
    EXPECT_EQ(compuestas, CAMPO_CHICAS);
    IdImagenHd nueva = campo_carta_chica(500, 0, 0, 0, 0);
    EXPECT_EQ(compuestas, CAMPO_CHICAS + 1);
    EXPECT_EQ(lienzos[nueva], 1);  // card 2's canvas, repainted
    EXPECT_EQ(campo_carta_chica(1, 0, 0, 0, 0), uno);
    // One face asked twice in a frame is composed once; another key is another face.
    EXPECT_EQ(campo_carta_chica(500, 0, 0, 0, 0), nueva);
    EXPECT_EQ(compuestas, CAMPO_CHICAS + 1);
    EXPECT_NE(campo_carta_chica(500, 0, 0, 1, 0), nueva);
    EXPECT_EQ(compuestas, CAMPO_CHICAS + 2);
    uint8_t *p = lienzo_pixeles(nueva, nullptr, nullptr);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p[0], 500 & 0xFF);
}

// The upright spell keeps only its keys: after 48 other faces it still shows its card.
TEST_F(DibujoCampo, MagiaErguidaSigueMostrandoSuCarta) {
    encendido();
    duelo.fase(FASE_MANO);
    duelo.colocar(12, 33, 12);
    escribir();
    // Side 0's uprights are the first draw over the models.
    auto erguida = [&] {
        EXPECT_FALSE(encima.empty());
        return encima.empty() ? std::vector<VerticeHd>{} : encima[0].v;
    };
    for (int k = 1; k <= 21; k++) {
        cuadro();
        float alfa = std::fmin(255.0f, 13.0f * (float)k);
        IdImagenHd id = campo_carta_chica(33, 0, 0, 0, 0);
        EXPECT_EQ(encima[0].imagen, id);
        std::vector<VerticeHd> v = erguida();
        ASSERT_EQ(v.size(), 6u) << k;
        float x, z;
        ASSERT_TRUE(campo_posicion_casilla(12, &x, &z));
        float y = -58 - 20 * (255 - alfa) / 255;
        const float q[4][3] = {{x - 27, y - 63, z}, {x + 27, y - 63, z}, {x + 27, y, z}, {x - 27, y, z}};
        esperar_quad(v.data(), q, (int)alfa, "erguida");
    }
    for (int i = 0; i < CAMPO_CHICAS; i++) campo_carta_chica(1000 + i, 0, 0, 0, 0);
    cuadro();
    IdImagenHd id = encima[0].imagen;
    EXPECT_EQ(erguida().size(), 6u);
    uint8_t *p = lienzo_pixeles(id, nullptr, nullptr);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p[0], 33);
    // Gone: it fades out by 13 a frame, still its own card.
    duelo.vaciar(12);
    escribir();
    cuadro();
    EXPECT_EQ(encima[0].imagen, campo_carta_chica(33, 0, 0, 0, 0));
    EXPECT_EQ(erguida().size(), 6u);
    EXPECT_EQ(erguida()[0].alfa, 242);
}

// ---- The passes' pieces ----

TEST_F(DibujoCampo, SueloMarcosYDorsosComoLasReglas) {
    encendido();
    duelo.fase(FASE_MANO);
    duelo.colocar(6, 5, 5);
    duelo.colocar(8, 6, 6, DueloSintetico::BOCA_ABAJO);
    duelo.colocar(22, 7, 47);
    escribir();
    std::vector<Dibujo> ds;
    for (int k = 0; k < 40; k++) ds = cuadro();
    float n = (float)campo.cuadro_campo;
    // Floor grid 5 x 8 twice: the floor, then the overlay moving with the frame.
    std::vector<VerticeHd> suelo = de(ds, campo_textura_suelo()), capa = de(ds, campo_textura("destellos"));
    ASSERT_EQ(suelo.size(), 240u);
    ASSERT_EQ(capa.size(), 240u);
    float t = 0.00035f * n;
    for (int j = 0, q = 0; j < 8; j++)
        for (int i = 0; i < 5; i++, q++) {
            float x0 = -340 + 136.0f * (float)i, z0 = -190 + 63.75f * (float)j;
            const float cuadr[4][3] = {{x0, -24, z0 + 63.75f}, {x0 + 136, -24, z0 + 63.75f}, {x0 + 136, -24, z0}, {x0, -24, z0}};
            for (int k = 0; k < 6; k++) {
                static const int ORDEN[6] = {0, 1, 2, 0, 2, 3};
                const float *p = cuadr[ORDEN[k]];
                const VerticeHd &a = suelo[6 * q + k], &b = capa[6 * q + k];
                EXPECT_NEAR(a.u, 100 + p[0] / 272, 1e-4);
                EXPECT_NEAR(a.v, 100 - p[2] / 272, 1e-4);
                EXPECT_EQ(a.alfa, 255);
                EXPECT_NEAR(b.u, 100 + t + p[0] / 700, 1e-4);
                EXPECT_NEAR(b.v, 100 + 0.4f * t - p[2] / 700, 1e-4);
                EXPECT_EQ(b.alfa, 150);
                EXPECT_EQ(a.lim[2], 1.0f);  // tiled
            }
        }
    // Zone frames: pass 0 only the occupied zones, pass 1 all ten, at y -24.6.
    std::vector<VerticeHd> azul = de(ds, campo_textura("baldosa-6ed8ff")), roja = de(ds, campo_textura("baldosa-ff6a80"));
    std::vector<VerticeHd> brillo = de(ds, campo_textura("brillo-zona-6ed8ff"));
    ASSERT_EQ(azul.size(), 12u);
    ASSERT_EQ(roja.size(), 6u);
    ASSERT_EQ(brillo.size(), 60u);
    auto marco = [&](const VerticeHd *v, int s, int pasada) {
        float x, z;
        ASSERT_TRUE(campo_posicion_casilla(s, &x, &z));
        int k = s % 15 - 5, col = k % 5, fila = k / 5;
        float w = 0.5f + 0.5f * std::sin(0.06f * n - 0.55f * (float)(col + 2 * fila));
        int alfa = pasada ? (int)(80 + 100 * w) : (int)(90 + 40 * w);
        float d = s >= 15 ? 42.5f : 40;
        const float q[4][3] = {{x - 64, -24.6f, z + d}, {x + 64, -24.6f, z + d}, {x + 64, -24.6f, z - d}, {x - 64, -24.6f, z - d}};
        esperar_quad(v, q, alfa, "marco");
    };
    marco(&azul[0], 6, 0);
    marco(&azul[6], 8, 0);
    marco(&roja[0], 22, 0);
    for (int k = 0; k < 10; k++) marco(&brillo[6 * k], 5 + k, 1);
    // The face-down card lies settled: composed back 56 wide, 70 deep, at y -24.4.
    IdImagenHd dorso = campo_carta_chica(6, 0, 0, 1, 0);
    std::vector<VerticeHd> v = de(ds, dorso);
    ASSERT_EQ(v.size(), 6u);
    float x, z;
    campo_posicion_casilla(8, &x, &z);
    const float q[4][3] = {{x - 28, -24.4f, z + 35}, {x + 28, -24.4f, z + 35}, {x + 28, -24.4f, z - 35}, {x - 28, -24.4f, z - 35}};
    esperar_quad(v.data(), q, 255, "dorso");
    // The field's lit pieces carry a brightness, the zone frames none.
    EXPECT_GT(suelo[0].brillo, 0);
    EXPECT_EQ(azul[0].brillo, 0);
    // Nothing is drawn while a window covers the field.
    campo_sellar_ventana();
    mods_cuadro_contador--;
    EXPECT_TRUE(cuadro().empty());
}

// ---- Hiding the game's 2D field ----

struct Caso {
    const char *que;
    int fase, turno;
    uint32_t tex, semi, mezcla, px, py, cx, cy, x0, y0, x1, y1, ax, ay, r;
    uint32_t esperado;
};

TEST_F(DibujoCampo, OcultarElCampoDelJuego) {
    encendido();
    const Caso casos[] = {
        // textures of the field, and what is not the displayed screen
        {"textura 640", 4, 0, 1, 0, 0, 640, 256, 0, 0, 0, 0, 10, 10, 0, 0, 0, 1},
        {"textura 704", 4, 0, 1, 0, 0, 704, 256, 0, 0, 0, 0, 10, 10, 0, 0, 0, 1},
        {"area_x 640", 4, 0, 0, 0, 0, 0, 0, 0, 0, 640, 0, 700, 20, 640, 0, 0, 0},
        {"area_x 639", 4, 0, 0, 0, 0, 0, 0, 0, 0, 639, 0, 700, 20, 639, 0, 0, 1},
        {"area_y 256", 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 256, 10, 300, 0, 256, 0, 0},
        {"area_y 255", 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 255, 10, 300, 0, 255, 0, 1},
        // the hand band: ends at 150 or below, starts above 210
        {"mano ry1 150", 4, 0, 1, 0, 0, 0, 0, 0, 0, 10, 100, 20, 150, 0, 0, 0, 0},
        {"mano ry1 149", 4, 0, 1, 0, 0, 0, 0, 0, 0, 10, 100, 20, 149, 0, 0, 0, 1},
        {"mano rival", 4, 1, 1, 0, 0, 0, 0, 0, 0, 10, 100, 20, 150, 0, 0, 0, 1},
        {"ry0 210", 4, 0, 1, 0, 0, 0, 0, 0, 0, 10, 210, 20, 230, 0, 0, 0, 1},
        {"ry0 209", 4, 0, 1, 0, 0, 0, 0, 0, 0, 10, 209, 20, 230, 0, 0, 0, 0},
        {"relativo al area", 4, 0, 1, 0, 0, 0, 0, 0, 0, 10, 450, 20, 470, 0, 240, 0, 1},
        // big untextured boxes
        {"caja 200x150", 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 50, 200, 200, 0, 0, 0, 1},
        {"caja 199x150", 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 50, 199, 200, 0, 0, 0, 0},
        // semi-transparent of page (320, 256); the corner panels
        {"semi 320", 4, 0, 1, 1, 0, 320, 256, 0, 0, 10, 160, 20, 170, 0, 0, 0, 1},
        {"panel esquina 704", 11, 0, 1, 0, 0, 704, 0, 0, 0, 232, 0, 300, 64, 0, 0, 0, 1},
        {"panel esquina rx0 231", 11, 0, 1, 0, 0, 704, 0, 0, 0, 231, 0, 300, 64, 0, 0, 0, 0},
        {"panel esquina ry1 65", 11, 0, 1, 0, 0, 704, 0, 0, 0, 232, 0, 300, 65, 0, 0, 0, 0},
        {"panel esquina 896", 11, 0, 1, 0, 0, 896, 256, 0, 241, 0, 0, 76, 54, 0, 0, 0, 1},
        {"panel esquina rx1 77", 11, 0, 1, 0, 0, 896, 256, 0, 241, 0, 0, 77, 54, 0, 0, 0, 0},
        {"clut_y 240 no es panel", 11, 0, 1, 0, 0, 896, 256, 0, 240, 0, 0, 76, 54, 0, 0, 0, 0},
        {"clut_y 241 en la mano", 5, 0, 1, 0, 0, 896, 256, 0, 241, 0, 160, 76, 170, 0, 0, 0, 0},
        {"pagina 960 clut 256,240", 4, 0, 1, 0, 0, 960, 256, 256, 240, 10, 160, 20, 170, 0, 0, 0, 1},
        {"pagina 960 clut 257,240", 4, 0, 1, 0, 0, 960, 256, 257, 240, 10, 160, 20, 170, 0, 0, 0, 0},
        // phase 9 drops the whole screen; outside 2..10 everything passes
        {"fase 9", 9, 0, 1, 0, 0, 0, 0, 0, 0, 10, 160, 20, 170, 0, 0, 0, 1},
        {"fase 1", 1, 0, 1, 0, 0, 0, 0, 0, 0, 10, 10, 20, 20, 0, 0, 0, 0},
        {"fase 11", 11, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 300, 300, 0, 0, 0, 0},
        // fusion phases
        {"fase 7 rival", 7, 1, 0, 0, 0, 0, 0, 0, 0, 10, 160, 20, 170, 0, 0, 0, 1},
        {"fase 8 rival panel", 8, 1, 1, 0, 0, 768, 256, 0, 0, 10, 160, 20, 170, 0, 0, 0, 1},
        {"fase 8 esquina", 8, 0, 1, 0, 0, 0, 0, 0, 0, 10, 10, 76, 54, 0, 0, 0, 0},
        {"fase 8 fuera", 8, 0, 1, 0, 0, 0, 0, 0, 0, 10, 10, 77, 54, 0, 0, 0, 1},
        {"fase 7 896,0", 7, 0, 1, 0, 0, 896, 0, 0, 0, 10, 160, 20, 170, 0, 0, 0, 1},
        {"fase 7 896 clut 241", 7, 0, 1, 0, 0, 896, 256, 256, 241, 10, 160, 20, 170, 0, 0, 0, 1},
        {"fase 7 704 clut 248", 7, 0, 1, 0, 0, 704, 0, 0, 248, 10, 160, 20, 170, 0, 0, 0, 1},
        {"fase 7 704 clut 252", 7, 0, 1, 0, 0, 704, 0, 0, 252, 10, 160, 20, 170, 0, 0, 0, 0},
    };
    uint64_t cuadro_n = 1000;
    for (const Caso &c : casos) {
        SCOPED_TRACE(c.que);
        campo.ultimo_cuadro_ventana = campo.ultimo_cuadro_panel = campo.ultimo_cuadro_vista = 0;
        duelo.fase((uint32_t)c.fase);
        duelo.turno(c.turno);
        escribir();
        cuadro_n += 200;
        mods_cuadro_contador = cuadro_n;
        PrimitivaDescrita t{};
        t.texturada = 1, t.pagina_x = 640, t.pagina_y = 256;
        if (c.fase > 10) campo_gancho_dibujo(&t, nullptr);  // keeps phase 11 shown
        campo.ultimo_cuadro_ventana = campo.ultimo_cuadro_panel = campo.ultimo_cuadro_vista = 0;
        PrimitivaDescrita p{};
        p.texturada = c.tex, p.semitransparente = c.semi, p.modo_mezcla = c.mezcla;
        p.pagina_x = c.px, p.pagina_y = c.py, p.clut_x = c.cx, p.clut_y = c.cy;
        p.x0 = c.x0, p.y0 = c.y0, p.x1 = c.x1, p.y1 = c.y1, p.area_x = c.ax, p.area_y = c.ay, p.r = c.r;
        EXPECT_EQ(campo_gancho_dibujo(&p, nullptr), c.esperado);
    }
}

TEST_F(DibujoCampo, VentanasVistaDelCampoYOlvido) {
    encendido();
    duelo.fase(FASE_MANO);
    escribir();
    PrimitivaDescrita mano{};  // passes in the player's hand band
    mano.texturada = 1, mano.x0 = 10, mano.y0 = 160, mano.x1 = 20, mano.y1 = 170;
    PrimitivaDescrita arriba{};  // dropped: above the hand band
    arriba.texturada = 1, arriba.x0 = 10, arriba.y0 = 10, arriba.x1 = 20, arriba.y1 = 20;
    PrimitivaDescrita textura{};
    textura.texturada = 1, textura.pagina_x = 704, textura.pagina_y = 256;
    struct Ventana { uint32_t w, h, r, mezcla; bool sella; };
    const Ventana ventanas[] = {
        {300, 200, 160, 2, true}, {299, 200, 160, 2, false}, {300, 199, 160, 2, false},
        {300, 200, 159, 2, false}, {300, 200, 160, 1, false},
    };
    uint64_t n = 5000;
    for (const Ventana &v : ventanas) {
        SCOPED_TRACE(testing::Message() << v.w << "x" << v.h << " r " << v.r << " mezcla " << v.mezcla);
        n += 100;
        mods_cuadro_contador = n;
        campo.ultimo_cuadro_ventana = 0;
        PrimitivaDescrita caja{};
        caja.semitransparente = 1, caja.modo_mezcla = v.mezcla, caja.r = v.r;
        caja.x0 = 10, caja.y0 = 20, caja.x1 = 10 + v.w, caja.y1 = 20 + v.h;
        campo_gancho_dibujo(&caja, nullptr);
        for (uint64_t k = 0; k <= 3; k++) {
            mods_cuadro_contador = n + k;
            bool tapa = v.sella && k <= 2;
            EXPECT_EQ(campo_hay_ventana(), tapa) << k;
            EXPECT_EQ(campo_gancho_dibujo(&arriba, nullptr), tapa ? 0u : 1u) << k;
            EXPECT_EQ(campo_gancho_dibujo(&textura, nullptr), 1u) << k;  // the field textures stay hidden
        }
    }
    // The game's field view (phase 9) holds off window detection for 90 frames.
    n += 100;
    campo.ultimo_cuadro_ventana = 0;
    duelo.fase(FASE_ACCION);
    escribir();
    mods_cuadro_contador = n;
    EXPECT_EQ(campo_gancho_dibujo(&mano, nullptr), 1u);
    duelo.fase(FASE_MANO);
    escribir();
    PrimitivaDescrita panel{};
    panel.texturada = 1, panel.pagina_x = 768, panel.pagina_y = 256;
    for (uint64_t k : {89u, 90u}) {
        campo.ultimo_cuadro_ventana = 0;
        mods_cuadro_contador = n + k;
        campo_gancho_dibujo(&panel, nullptr);
        EXPECT_EQ(campo.ultimo_cuadro_ventana != 0, k == 90) << k;
    }
    // The card panel lets everything pass for its frame and the next (in phase 7,
    // where it raises no window).
    n += 1000;
    duelo.fase(FASE_FUSION);
    escribir();
    campo.ultimo_cuadro_vista = campo.ultimo_cuadro_ventana = 0;
    PrimitivaDescrita panel_clut = panel;
    panel_clut.clut_x = 256, panel_clut.clut_y = 241;
    mods_cuadro_contador = n;
    campo_gancho_dibujo(&panel_clut, nullptr);
    for (uint64_t k = 0; k <= 2; k++) {
        mods_cuadro_contador = n + k;
        EXPECT_EQ(campo_gancho_dibujo(&arriba, nullptr), k <= 1 ? 0u : 1u) << k;
    }
    n += 1000;

    // Not shown: the per-duel state is forgotten, the field textures never flash in
    // phases 0 and 1, everything else passes.
    campo.puesto_cargado = 12, campo.puesto_fijado = 1, campo.triangulos_usados = 1;
    VerticeHd tri[3] = {};
    hd_triangulos_agregar(campo.texturas[TEX_FONDO], tri, 3);
    for (int fase : {0, 1, 13}) {
        duelo.fase((uint32_t)fase);
        escribir();
        mods_cuadro_contador = n + 500;  // no recent field textures
        PrimitivaDescrita t = textura;
        EXPECT_EQ(campo_gancho_dibujo(&t, nullptr), 1u) << fase;  // phase 13: shown by its own stamp
        EXPECT_EQ(campo_gancho_dibujo(&arriba, nullptr), 0u) << fase;
        n += 100;
    }
    EXPECT_EQ(campo.puesto_cargado, 0);
    EXPECT_EQ(campo.puesto_fijado, 0u);
    EXPECT_EQ(campo.triangulos_usados, 0u);
    EXPECT_EQ(hd_triangulos_tramo(0, nullptr, nullptr, nullptr), 0);
    // Another mode: even phase 0's field textures pass.
    duelo.fase(0);
    duelo.global(GLOBAL_MODO, MODO_CAMPANA);
    escribir();
    PrimitivaDescrita t = textura;
    EXPECT_EQ(campo_gancho_dibujo(&t, nullptr), 0u);
}

// ---- Cursor zone and counts ----

struct Cursor {
    const char *que;
    int fase, turno, subestado;
    int atacado, col4, fila4, col5, fila5;
    bool l2, vista, fusion;
    int mano;  // anime hand cursor, -1 none
    int esperado, lado;
};

TEST_F(DibujoCampo, CasillaDelCursor) {
    encendido();
    // Hand 0 of side 0 a monster, hand 1 a spell (card types from the fixture's stats).
    duelo.carta(300, EstadisticaCarta{1000, 1000, 0, 0, 20}, 0);
    duelo.casillas[1].carta = 300;
    duelo.carta(301, EstadisticaCarta{1000, 1000, 0, 0, 3}, 0);
    duelo.casillas[0].carta = 301;
    const Cursor casos[] = {
        {"fase 4 sin vista", 4, 0, 0, 0, 0, 0, 1, 2, false, false, false, -1, -1, 0},
        {"fase 5 objetivo 2", 5, 0, 6, 2, 0, 0, 0, 0, false, false, false, -1, 22, 0},
        {"fase 5 objetivo 2 turno 1", 5, 1, 6, 2, 0, 0, 0, 0, false, false, false, -1, 7, 1},
        {"fase 5 objetivo 5", 5, 0, 6, 5, 0, 0, 0, 0, false, false, false, -1, -1, 0},
        {"agachado", 4, 0, 0, 0, 3, 2, 1, 3, true, false, false, -1, 8, 0},
        {"mano monstruo", 4, 0, 0, 0, 0, 0, 2, 0, false, true, false, 0, 7, 0},
        {"mano magia", 4, 0, 0, 0, 0, 0, 2, 0, false, true, false, 1, 12, 0},
        {"mano columna 5", 4, 0, 0, 0, 0, 0, 5, 0, false, true, false, 0, -1, 0},
        {"fusion fila 3", 4, 0, 0, 0, 0, 0, 1, 3, false, true, true, -1, 11, 0},
        {"fusion fila 1", 4, 0, 0, 0, 0, 0, 1, 1, false, true, true, -1, -1, 0},
        {"fila 0", 5, 0, 0, 0, 0, 0, 1, 0, false, false, false, -1, 28, 0},
        {"fila 1", 5, 0, 0, 0, 0, 0, 1, 1, false, false, false, -1, 23, 0},
        {"fila 2", 5, 0, 0, 0, 0, 0, 1, 2, false, false, false, -1, 6, 0},
        {"fila 3", 5, 0, 0, 0, 0, 0, 1, 3, false, false, false, -1, 11, 0},
        {"turno 1 fila 0", 5, 1, 0, 0, 0, 0, 1, 0, false, false, false, -1, 13, 1},
        {"turno 1 fila 1", 5, 1, 0, 0, 0, 0, 1, 1, false, false, false, -1, 8, 1},
        {"turno 1 fila 2", 5, 1, 0, 0, 0, 0, 1, 2, false, false, false, -1, 21, 1},
        {"turno 1 fila 3", 5, 1, 0, 0, 0, 0, 1, 3, false, false, false, -1, 26, 1},
        {"columna 5", 5, 0, 0, 0, 0, 0, 5, 2, false, false, false, -1, -1, 0},
        {"fila 4", 5, 0, 0, 0, 0, 0, 1, 4, false, false, false, -1, -1, 0},
        {"fase 7 magia en la mano", 7, 0, 0, 0, 0, 0, 3, 2, false, false, false, 1, 13, 0},
        {"fase 7 sin cursor de mano", 7, 0, 0, 0, 0, 0, 3, 2, false, false, false, -1, 8, 0},
        {"fase 6", 6, 0, 0, 0, 0, 0, 1, 2, false, false, false, -1, -1, 0},
    };
    for (const Cursor &c : casos) {
        SCOPED_TRACE(c.que);
        duelo.fase((uint32_t)c.fase);
        duelo.turno(c.turno);
        duelo.global(GLOBAL_SUBESTADO, (uint32_t)c.subestado);
        for (int p = 0; p < 2; p++) {
            duelo.lados[p][LADO_ATACADO] = (uint8_t)c.atacado;
            duelo.lados[p][LADO_COLUMNA_F4] = (uint8_t)c.col4, duelo.lados[p][LADO_FILA_F4] = (uint8_t)c.fila4;
            duelo.lados[p][LADO_COLUMNA_F5] = (uint8_t)c.col5, duelo.lados[p][LADO_FILA_F5] = (uint8_t)c.fila5;
            duelo.lados[p][LADO_MANO] = (uint8_t)(c.mano < 0 ? 0 : c.mano);
        }
        escribir();
        campo_filtro_mando(c.turno ? 1 : 0, c.l2 ? 0x0100 : 0);
        campo.suelta_l2r2 = 0;
        campo_simulado.vista_campo = c.vista;
        campo_simulado.fusionando = c.fusion;
        int mano = anime_cursor_mano();
        if (c.mano < 0 && mano >= 0 && mano <= 4) {
            // the game's own byte answers with the anime cards off: point it at an empty hand slot
            duelo.casillas[15 * c.turno + 4].carta = 0;
            duelo.lados[c.turno][LADO_MANO] = 4;
            escribir();
        }
        int lado = -9;
        EXPECT_EQ(campo_casilla_cursor(&lado), c.esperado);
        EXPECT_EQ(lado, c.lado);
        duelo = DueloSintetico();
        duelo.carta(300, EstadisticaCarta{1000, 1000, 0, 0, 20}, 0);
        duelo.casillas[1].carta = 300;
        duelo.carta(301, EstadisticaCarta{1000, 1000, 0, 0, 3}, 0);
        duelo.casillas[0].carta = 301;
    }
}

// With the real cursor zone on the own spell row the crouch blend reaches 1 in 20
// field frames.
TEST_F(DibujoCampo, AgacheConLaCasillaReal) {
    encendido();
    duelo.fase(FASE_CAMPO);
    duelo.lados[0][LADO_COLUMNA_F5] = 2, duelo.lados[0][LADO_FILA_F5] = 3;
    escribir();
    ASSERT_EQ(campo_casilla_cursor(nullptr), 12);
    float a = 0, v = 0;
    for (int k = 1; k <= 20; k++) {
        cuadro();
        campo_mezclas(&a, &v);
        if (k < 20) {
            EXPECT_LT(a, 1.0f) << k;
        }
    }
    EXPECT_EQ(a, 1.0f);
}

// The gradient backdrop as one screen band; without it the pack's sky, the lower
// colour and the tiled grass plane.
TEST_F(DibujoCampo, FondoDegradadoOPackConPasto) {
    std::string usuario = prueba_carpeta() + "/usuario-fondo";
    std::string texturas = usuario + "/mods/arena-pack/texturas/arena";
    std::filesystem::create_directories(texturas);
    std::ofstream(usuario + "/mods/arena-pack/mod.json") << "{\"textures\": \"texturas\"}";
    for (const char *n : {"fondo.png", "pasto.png"}) std::ofstream(texturas + "/" + n) << "x";
    snprintf(mods_carpeta_usuario, sizeof mods_carpeta_usuario, "%s", usuario.c_str());
    packs_cargar();
    encendido();
    duelo.fase(FASE_MANO);
    escribir();
    IdImagenHd degradado = campo_textura("fondo");
    ASSERT_NE(degradado, 0u);
    std::vector<Dibujo> ds = cuadro();
    ASSERT_FALSE(ds.empty());
    EXPECT_EQ(ds[0].imagen, degradado);
    ASSERT_EQ(ds[0].v.size(), 6u);
    EXPECT_EQ(ds[0].v[0].y, 0.0f);
    EXPECT_EQ(ds[0].v[2].y, 240.0f);
    EXPECT_TRUE(de(ds, campo_textura("arena/pasto.png")).empty());
    campo.texturas[TEX_FONDO] = 0;
    ds = cuadro();
    ASSERT_GE(ds.size(), 3u);
    EXPECT_EQ(ds[0].imagen, campo_textura("arena/fondo.png"));
    EXPECT_EQ(ds[0].v[2].y, 120.0f);
    EXPECT_EQ(ds[1].imagen, campo_textura("fondo-bajo"));
    EXPECT_EQ(ds[1].v[0].y, 120.0f);
    EXPECT_EQ(ds[1].v[2].y, 240.0f);
    EXPECT_EQ(ds[2].imagen, campo_textura("arena/pasto.png"));
    std::vector<VerticeHd> pasto = de(ds, campo_textura("arena/pasto.png"));
    EXPECT_LE(pasto.size(), 480u);  // 10 x 8 tiles, those behind the eye left out
    EXPECT_GT(pasto.size(), 0u);
    campo.texturas[TEX_FONDO] = degradado;
    snprintf(mods_carpeta_usuario, sizeof mods_carpeta_usuario, "%s", "");
    packs_cargar();
}

TEST_F(DibujoCampo, CuentasDeMazoYCementerio) {
    encendido();
    struct Cuenta { int robadas, mano, campo; int mazo, cementerio; };
    const Cuenta casos[] = {{5, 5, 0, 35, 0}, {12, 5, 0, 28, 7}, {12, 3, 2, 28, 7}, {41, 0, 0, 0, 40}, {3, 5, 2, 37, 0}};
    for (const Cuenta &c : casos) {
        SCOPED_TRACE(testing::Message() << c.robadas << " " << c.mano << " " << c.campo);
        duelo = DueloSintetico();
        duelo.robadas(0, (uint8_t)c.robadas);
        for (int i = 0; i < 5; i++) duelo.jugadores[0].mano[i] = i < c.mano ? (uint8_t)i : MANO_VACIA;
        for (int s = 0; s < 15; s++) duelo.vaciar(s);
        for (int k = 0; k < c.campo; k++) duelo.colocar(5 + k, 5 + k, 5 + k);
        duelo.casillas[13].carta = 9;  // a card id without bit 15 is not on the field
        escribir();
        int32_t mazo = -1, cementerio = -1;
        campo_cuenta_cartas(0, &mazo, &cementerio);
        EXPECT_EQ(mazo, c.mazo);
        EXPECT_EQ(cementerio, c.cementerio);
    }
    EXPECT_EQ(campo_casilla_carta(13), 0);
}


// ---- Card panel and word wrap ----

std::vector<LlamadaLienzo> llamadas;
std::vector<std::string> textos;
void grabar(const LlamadaLienzo *l) {
    llamadas.push_back(*l);
    textos.push_back(l->texto ? l->texto : "");
}

struct PanelCampo : DibujoCampo {
    void SetUp() override {
        DibujoCampo::SetUp();
        llamadas.clear(), textos.clear();
        lienzo_grabadora = grabar;
    }
    void TearDown() override {
        lienzo_grabadora = nullptr;
        if (campo.panel.lienzo) lienzo_liberar(campo.panel.lienzo);
        campo.panel = {};
        DibujoCampo::TearDown();
    }
    // The texts drawn since the last call: "x,y,size,colour:text".
    std::vector<std::string> dibujados() {
        std::vector<std::string> r;
        for (size_t i = 0; i < llamadas.size(); i++)
            if (llamadas[i].tipo == LLAMADA_TEXTO) {
                char b[64];
                snprintf(b, sizeof b, "%g,%g,%g,%08X:", llamadas[i].x, llamadas[i].y, llamadas[i].radio, llamadas[i].color);
                r.push_back(b + textos[i]);
            }
        llamadas.clear(), textos.clear();
        return r;
    }
};

TEST_F(PanelCampo, TextoAjustado) {
    // Without the disc's font every character is 4 units at size 12.
    struct Caso { const char *texto; float ancho; std::vector<std::string> lineas; };
    const Caso casos[] = {
        {"uno dos tres", 100, {"uno dos tres"}},
        {"uno dos tres", 28, {"uno dos", "tres"}},
        {"uno dos tres", 27, {"uno", "dos", "tres"}},
        {"uno\ndos  tres", 100, {"uno", "dos tres"}},
        {"anchisimapalabra x", 20, {"anchisimapalabra", "x"}},
        {"a anchisimapalabra", 20, {"a", "anchisimapalabra"}},
    };
    for (const Caso &c : casos) {
        SCOPED_TRACE(c.texto);
        float y = campo_texto_ajustado(1, 5, 10, c.ancho, 12, 0xFFFFFFFF, c.texto);
        std::vector<std::string> d = dibujados();
        ASSERT_EQ(d.size(), c.lineas.size());
        for (size_t i = 0; i < d.size(); i++) {
            char b[64];
            snprintf(b, sizeof b, "5,%g,12,FFFFFFFF:", 10 + 13.8f * (float)i);
            EXPECT_EQ(d[i], b + c.lineas[i]);
        }
        EXPECT_FLOAT_EQ(y, 10 + 13.8f * (float)c.lineas.size());
    }
    // A word is cut at 127 bytes.
    std::string largo(300, 'x');
    campo_texto_ajustado(1, 0, 0, 1e6f, 12, 0xFFFFFFFF, largo.c_str());
    ASSERT_EQ(textos.size(), 1u);
    EXPECT_EQ(textos[0], std::string(127, 'x'));
    dibujados();
    // Size 6 in a 900-unit box: 40 words of 9 bytes fit the width, not the 255 bytes.
    std::string muchas;
    for (int i = 0; i < 40; i++) {
        if (i) muchas += ' ';
        muchas.append(9, (char)('a' + i % 26));
    }
    campo_texto_ajustado(1, 0, 0, 900, 6, 0xFFFFFFFF, muchas.c_str());
    ASSERT_EQ(textos.size(), 2u);
    EXPECT_EQ(textos[0].size(), 249u);  // 25 words
    EXPECT_EQ(textos[0] + " " + textos[1], muchas);
}

TEST_F(PanelCampo, PanelDeLaCarta) {
    encendido();
    duelo.carta(300, EstadisticaCarta{1200, 800, 3, 7, 5}, 0);   // monster, stars 3 and 7
    duelo.carta(301, EstadisticaCarta{0, 0, 0, 0, 20}, 0);       // spell
    escribir();
    int W = 3 * campo_mesa(MESA_PANT_W), H = 3 * campo_mesa(MESA_PANT_H);
    auto x = [&](ClaveMesa k) { return (float)campo_mesa(k) * (float)W / 100; };
    auto y = [&](ClaveMesa k) { return (float)campo_mesa(k) * (float)H / 100; };
    char b[96];
    IdImagenHd id = campo_panel_carta(300, 0x8000, 1250, 800);
    ASSERT_NE(id, 0u);
    int32_t w = 0, h = 0;
    lienzo_pixeles(id, &w, &h);
    EXPECT_EQ(w, W);
    EXPECT_EQ(h, H);
    snprintf(b, sizeof b, "%g,%g,%d,FFD07FFF:ATK 1250  DEF 800", x(MESA_ATK_X), y(MESA_ATK_Y), campo_mesa(MESA_ATK_TAM));
    EXPECT_EQ(dibujados(), std::vector<std::string>{b});
    // The same key draws nothing again; another layout version redraws.
    uint32_t v = hd_version_imagen(id);
    EXPECT_EQ(campo_panel_carta(300, 0x8000, 1250, 800), id);
    EXPECT_EQ(hd_version_imagen(id), v);
    EXPECT_TRUE(dibujados().empty());
    campo.version_mesa++;
    campo_panel_carta(300, 0x8000, 1250, 800);
    EXPECT_NE(hd_version_imagen(id), v);
    EXPECT_EQ(dibujados().size(), 1u);
    // A spell has no ATK/DEF line.
    campo_panel_carta(301, 0x8000, 0, 0);
    EXPECT_TRUE(dibujados().empty());
    // Face down: "Boca abajo" and the star bit 9 chooses.
    float yb = 0.56f * (float)H;
    for (uint32_t bit9 : {0u, 0x200u}) {
        campo_panel_carta(300, 0x9000 | bit9, 1250, 800);
        std::vector<std::string> d = dibujados();
        ASSERT_EQ(d.size(), 2u);
        snprintf(b, sizeof b, "6,%g,15,9FD8FFFF:Boca abajo", yb + 10);
        EXPECT_EQ(d[0], b);
        snprintf(b, sizeof b, "6,%g,15,FFFFFFFF:%s", yb + 30, carta_guardian_texto(bit9 ? 7 : 3));
        EXPECT_EQ(d[1], b);
    }
    duelo.carta(302, EstadisticaCarta{100, 100, 0, 0, 5}, 0);
    escribir();
    campo_panel_carta(302, 0x9000, 0, 0);
    snprintf(b, sizeof b, "6,%g,15,9FD8FFFF:Boca abajo", yb + 10);
    EXPECT_EQ(dibujados(), std::vector<std::string>{b});
    // Too small a layout: no panel.
    campo.mesa[MESA_PANT_W] = 15;
    EXPECT_EQ(campo_panel_carta(300, 0x8000, 1, 1), 0u);
}

// The guardian-star icon (pack estrellas/3.png, 20 x 10) on a small face and on a
// face-down card's panel, where the rules place it.
TEST_F(PanelCampo, IconoDeLaEstrella) {
    std::string usuario = prueba_carpeta() + "/usuario-estrella";
    std::string dir = usuario + "/mods/estrellas-pack/texturas/estrellas";
    std::filesystem::create_directories(dir);
    std::ofstream(usuario + "/mods/estrellas-pack/mod.json") << "{\"textures\": \"texturas\"}";
    std::vector<uint8_t> px(20 * 10 * 4, 200);
    ASSERT_TRUE(stbi_write_png((dir + "/3.png").c_str(), 20, 10, 4, px.data(), 20 * 4));
    snprintf(mods_carpeta_usuario, sizeof mods_carpeta_usuario, "%s", usuario.c_str());
    packs_cargar();
    encendido();
    duelo.carta(300, EstadisticaCarta{1200, 800, 3, 7, 5}, 0);
    escribir();
    auto imagenes = [&] {
        std::vector<LlamadaLienzo> r;
        for (const LlamadaLienzo &l : llamadas)
            if (l.tipo == LLAMADA_IMAGEN && l.ancho_imagen == 20) r.push_back(l);
        llamadas.clear(), textos.clear();
        return r;
    };
    IdImagenHd chica = campo_carta_chica(300, 0, 0, 0, 3);  // faces of 4 x 4 here
    ASSERT_NE(chica, 0u);
    std::vector<LlamadaLienzo> v = imagenes();
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0].lienzo, chica);
    EXPECT_FLOAT_EQ(v[0].x, 3.0f * 4 / 48);
    EXPECT_FLOAT_EQ(v[0].y, 38.5f * 4 / 56);
    EXPECT_FLOAT_EQ(v[0].ancho, 15.0f * 4 / 48);
    EXPECT_FLOAT_EQ(v[0].alto, 15.0f * 4 / 48 / 2);
    // The panel: star 1 of the card (3) without bit 9.
    float W = 3.0f * (float)campo_mesa(MESA_PANT_W), H = 3.0f * (float)campo_mesa(MESA_PANT_H);
    IdImagenHd panel = campo_panel_carta(300, 0x9000, 0, 0);
    v = imagenes();
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0].lienzo, panel);
    EXPECT_FLOAT_EQ(v[0].x, (W - 0.42f * H) / 2);
    EXPECT_FLOAT_EQ(v[0].y, 0.14f * H);
    EXPECT_FLOAT_EQ(v[0].ancho, 0.42f * H);
    EXPECT_FLOAT_EQ(v[0].alto, 0.21f * H);
    campo_panel_carta(300, 0x9200, 0, 0);  // star 7: no pack icon and no disc
    EXPECT_TRUE(imagenes().empty());
    mods_carpeta_usuario[0] = 0;
    packs_cargar();
}

TEST_F(PanelCampo, ConsultasDelCampo) {
    encendido();
    struct Red { int vista, rol, lado; };
    for (const Red &r : {Red{0, 2, 0}, Red{1, 1, 0}, Red{1, 2, 1}, Red{1, 3, -1}, Red{1, 0, -1}}) {
        campo_simulado.vista_juego = r.vista, campo_simulado.rol = r.rol;
        EXPECT_EQ(campo_lado_red(), r.lado) << r.vista << " " << r.rol;
    }
    // The floating opponent card skips the fusion's materials and the snapshot.
    for (int i = 0; i < 5; i++) duelo.casillas[15 + i].carta = (uint16_t)(100 + i);
    escribir();
    EXPECT_EQ(campo_carta_mano_flotante(), 100);
    campo.fusion.cantidad = 2;
    campo.fusion.materiales[0] = 100, campo.fusion.materiales[1] = 101;
    EXPECT_EQ(campo_carta_mano_flotante(), 102);
    campo.instantanea.mano[3] = 102;
    EXPECT_EQ(campo_carta_mano_flotante(), 102);  // a snapshot not valid counts for nothing
    campo.instantanea.valida = 1;
    EXPECT_EQ(campo_carta_mano_flotante(), 103);
    campo.fusion.materiales[2] = 103, campo.instantanea.mano[0] = 104;
    EXPECT_EQ(campo_carta_mano_flotante(), 103);  // only the first `cantidad` materials
    campo.fusion.cantidad = 3;
    EXPECT_EQ(campo_carta_mano_flotante(), 0);
    // The table view holds only in phase 4, even with L2 held.
    duelo.fase(FASE_CAMPO);
    escribir();
    campo_filtro_mando(0, 0x0100);
    EXPECT_FALSE(campo_vista_mesa());
    duelo.fase(FASE_MANO);
    escribir();
    EXPECT_TRUE(campo_vista_mesa());
}


// ---- Desk and miniature board ----

struct TableroCampo : DibujoCampo {
    // The corners campo_rect_mesa gives a w x d rectangle at (x, z) turned by grados,
    // alza above the desk.
    static void rect(float x, float z, float w, float d, float grados, float alza, float q[4][3]) {
        campo_prueba_rect(x, z, w, d, grados, alza, q);
    }
    // The over-the-models draws of an image, by quads of six vertices.
    std::vector<std::vector<VerticeHd>> quads(IdImagenHd id) {
        std::vector<std::vector<VerticeHd>> r;
        std::vector<VerticeHd> v = de(encima, id);
        for (size_t i = 0; i + 6 <= v.size(); i += 6) r.emplace_back(v.begin() + (long)i, v.begin() + (long)i + 6);
        return r;
    }
    std::vector<VerticeHd> primero(IdImagenHd id) {
        std::vector<std::vector<VerticeHd>> q = quads(id);
        EXPECT_FALSE(q.empty()) << "sin dibujo de " << id;
        return q.empty() ? std::vector<VerticeHd>{} : q[0];
    }
    void esperar_rect(const std::vector<VerticeHd> &v, float x, float z, float w, float d, float grados, float alza,
                      int alfa, const char *que) {
        float q[4][3];
        rect(x, z, w, d, grados, alza, q);
        ASSERT_EQ(v.size(), 6u) << que;
        esperar_quad(v.data(), q, alfa, que);
    }
    IdImagenHd cara(int s) {
        return campo_carta_chica(duelo.casillas[s].carta, duelo.casillas[s].atk + duelo.casillas[s].bono + duelo.casillas[s].bono2,
                                 duelo.casillas[s].def + duelo.casillas[s].bono + duelo.casillas[s].bono2, 0, 0);
    }
};

TEST_F(TableroCampo, CartasDelTablero) {
    encendido();
    duelo.fase(FASE_CAMPO);
    duelo.colocar(20, 40, 40);  // the opponent's column 0
    duelo.colocar(6, 41, 41);
    duelo.casillas[6].bono = 100, duelo.casillas[6].bono2 = -30;
    escribir();
    cuadros(31);
    float corrido = (float)campo_mesa(MESA_CORRIDO);
    ASSERT_EQ(quads(cara(20)).size(), 1u);
    esperar_rect(primero(cara(20)), 2 * 56 + corrido, -246, 44, 48, 180, 0, 255, "rival columna 0");
    esperar_rect(primero(cara(6)), -56 + corrido, -310, 44, 48, 0, 0, 255, "propia columna 1");
    // Defence: 18 % of the remaining angle a frame; a new card starts at its angle.
    duelo.casillas[6].banderas = (uint16_t)((duelo.casillas[6].banderas & ~BANDERA_BOCA_ARRIBA) | BANDERA_DEFENSA | BANDERA_BOCA_ARRIBA);
    escribir();
    float giro = 0;
    for (int k = 0; k < 3; k++) {
        cuadro();
        giro += 0.18f * (90 - giro);
        EXPECT_NEAR(anim(6).giro, giro, 1e-4) << k;
    }
    duelo.colocar(7, 42, 42, DueloSintetico::DEFENSA);
    escribir();
    cuadro();
    EXPECT_FLOAT_EQ(anim(7).giro, 90);
    // Landing: scale 1 + 0.25 k, alpha 255 (1 - 0.1 k), 26 k above (k = 1 - smoothstep(a)).
    for (int paso = 1; paso <= 30; paso++) {
        cuadro();
        float a = anim(7).aparicion;
        float k = a >= 1 ? 0 : 1 - campo_suave(a), e = 1 + 0.25f * k;
        if (paso == 1 || paso == 14 || paso == 30) {
            SCOPED_TRACE(paso);
            esperar_rect(primero(cara(7)), corrido, -310, 44 * e, 48 * e, anim(7).giro, 26 * k, (int)(255 * (1 - 0.1f * k)),
                         "llegada");
        }
    }
    EXPECT_EQ(anim(7).aparicion, 1.0f);
    // The dark overlay of a monster that has attacked.
    IdImagenHd oscura = campo_textura("capa-oscura");
    EXPECT_TRUE(quads(oscura).empty());
    duelo.casillas[20].banderas |= BANDERA_ATACO;
    escribir();
    cuadro();
    ASSERT_EQ(quads(oscura).size(), 1u);
    esperar_rect(primero(oscura), 2 * 56 + corrido, -246, 44, 48, 180, 0.2f, 95, "capa oscura");
    // A departed card rises 3 units while it fades, with its kept ATK and DEF words.
    IdImagenHd ida = campo_carta_chica(41, duelo.casillas[6].atk, duelo.casillas[6].def, 0, 0);
    float giro_ida = 90;
    duelo.vaciar(6);
    escribir();
    for (int k = 1; k <= 3; k++) {
        cuadro();
        float v = anim(6).desvanecer;
        esperar_rect(primero(ida), -56 + corrido, -310, 44, 48, giro_ida, 3 * (1 - v), (int)(255 * v), "saliente");
    }
}

TEST_F(TableroCampo, CursorObjetivoYCartaFlotante) {
    encendido();
    duelo.fase(FASE_CAMPO);
    duelo.global(GLOBAL_SUBESTADO, 6);
    duelo.colocar(21, 40, 40);
    duelo.colocar(23, 41, 41);
    duelo.lados[0][LADO_ATACADO] = 2;
    escribir();
    cuadros(3);
    float corrido = (float)campo_mesa(MESA_CORRIDO), n = (float)campo.cuadro_campo;
    // The attack-target highlight on the opponent's occupied monster zones.
    std::vector<std::vector<VerticeHd>> rojos = quads(campo_textura("rojo-objetivo"));
    ASSERT_EQ(rojos.size(), 2u);
    int alfa = 70 + (int)(50 * std::fabs(std::sin(0.1f * n)));
    esperar_rect(rojos[0], (4 - 1 - 2) * 56 + corrido, -246, 50, 54, 0, 0.6f, alfa, "objetivo 21");
    esperar_rect(rojos[1], (4 - 3 - 2) * 56 + corrido, -246, 50, 54, 0, 0.6f, alfa, "objetivo 23");
    // The cursor zone (slot 22) pulses gold.
    std::vector<std::vector<VerticeHd>> oro = quads(campo_textura("oro-cursor"));
    ASSERT_EQ(oro.size(), 1u);
    esperar_rect(oro[0], 0 + corrido, -246, 48, 52, 0, 0.5f, 50 + (int)(40 * std::fabs(std::sin(0.12f * n))), "cursor");
    ASSERT_EQ(quads(campo_textura("marco-ffd060")).size(), 1u);
    esperar_rect(primero(campo_textura("marco-ffd060")), corrido, -246, 60, 64, 0, 0.6f,
                 190 + (int)(65 * std::fabs(std::sin(0.12f * n))), "marco del cursor");

    // The floating card: the hand card under the hand cursor over the target zone.
    struct Flota { const char *que; int fase, turno; bool l2, fusion; int mano, primera; bool flota; };
    duelo.global(GLOBAL_SUBESTADO, 0);
    duelo.lados[0][LADO_COLUMNA_F5] = 3, duelo.lados[0][LADO_FILA_F5] = 2;
    duelo.lados[1][LADO_COLUMNA_F5] = 3, duelo.lados[1][LADO_FILA_F5] = 2;
    const Flota casos[] = {
        {"fase 8", 8, 0, false, false, 1, -1, true},
        {"fase 7", 7, 0, false, false, 1, -1, true},
        {"fase 5", 5, 0, false, false, 1, -1, false},
        {"fase 7 cursor de mano 5", 7, 0, false, false, 5, -1, false},
        {"fase 8 turno del rival", 8, 1, false, false, 1, -1, false},
        {"fase 8 fusionando, primera elegida 2", 8, 0, false, true, 1, 2, true},
        {"fase 8 fusionando sin primera elegida", 8, 0, false, true, 1, -1, false},
    };
    for (const Flota &c : casos) {
        SCOPED_TRACE(c.que);
        duelo.fase((uint32_t)c.fase);
        duelo.turno(c.turno);
        duelo.lados[0][LADO_MANO] = (uint8_t)c.mano;
        escribir();
        campo_simulado.fusionando = c.fusion;
        anime_primera_recordada() = c.primera;
        cuadro();
        n = (float)campo.cuadro_campo;
        int h = c.fusion ? (c.primera >= 0 ? c.primera : 0) : (c.mano <= 4 ? c.mano : 0);
        int s = 15 * c.turno + 5 + 3;
        float x = 0, z = 0;
        campo_posicion_tablero(s, &x, &z);
        DatosCarta d;
        carta_datos(&d, duelo.casillas[h].carta);
        IdImagenHd id = campo_carta_chica(duelo.casillas[h].carta, d.atk, d.def, 0, 0);
        std::vector<std::vector<VerticeHd>> v = quads(id);
        ASSERT_EQ(v.size(), c.flota ? 1u : 0u);
        if (c.flota) esperar_rect(v[0], x, z, 55, 60, 0, 26 + 3 * std::sin(0.08f * n), 235, "flotante");
    }
    anime_primera_recordada() = -1;
    campo_simulado.fusionando = 0;
    // The opponent's fusion result floats once the fusion display has seen it.
    duelo.fase(8);
    duelo.turno(1);
    escribir();
    // An opponent fusion seen this turn, past its frame 60.
    campo.fusion.rival_visto = 1, campo.fusion.lado = 1, campo.fusion.contador = 84;
    cuadro();
    uint16_t rival = campo_carta_mano_flotante();
    ASSERT_NE(rival, 0);
    DatosCarta d;
    carta_datos(&d, rival);
    EXPECT_EQ(quads(campo_carta_chica(rival, d.atk, d.def, 0, 0)).size(), 1u);
    // Phase 4 with L2 held (the table view): nothing floats.
    duelo.fase(FASE_MANO);
    duelo.turno(0);
    duelo.lados[0][LADO_MANO] = 1;
    escribir();
    campo_filtro_mando(0, 0x0100);
    cuadro();
    carta_datos(&d, duelo.casillas[1].carta);
    EXPECT_TRUE(quads(campo_carta_chica(duelo.casillas[1].carta, d.atk, d.def, 0, 0)).empty());
}

}  // namespace
