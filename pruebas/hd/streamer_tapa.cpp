// The streamer cover as a table of frames over synthetic duel states: the platform's
// three calls, the anime hand's rectangles and the wait view's zones go through the
// feature's seam, which records the zone list each frame hands to the window.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "hd/imagenes_hd.h"
#include "hd/medios.h"
#include "mods/duelo.h"
#include "mods/mods.h"
#include "pruebas/comun/apoyo.h"
#include "pruebas/comun/duelo_sintetico.h"
#include "red/red.h"

namespace {

struct Grabado {
    uint32_t modo = 99;
    std::vector<ZonaTapar> zonas;
};
Grabado ultimo;
int imagenes = 0, abierta = 1;
std::vector<std::vector<float>> mano;  // x0, y0, x1, y1 per card
std::vector<ZonaTapar> espera;
bool espera_vista = false;

struct StreamerTapa : testing::Test {
    MaquinaPrueba m;
    DueloSintetico duelo;
    LlamadasStreamer antes = streamer_llamadas;
    void SetUp() override {
        setenv("TESSARN_STREAMER", "1", 1);
        unsetenv("TESSARN_STREAMER_SIEMPRE");
        streamer_llamadas.abierta = [] { return abierta; };
        streamer_llamadas.imagen = [](const uint8_t *, int, int) { imagenes++; };
        streamer_llamadas.cartas = [](uint32_t modo, const ZonaTapar *z, int32_t n) {
            ultimo.modo = modo;
            ultimo.zonas.assign(z, z + (z && n > 0 ? n : 0));
        };
        streamer_llamadas.rectangulos_mano = [](float *r, uint32_t maximo) {
            uint32_t n = 0;
            for (; n < mano.size() && n < maximo; n++)
                for (int k = 0; k < 4; k++) r[4 * n + k] = mano[n][k];
            return n;
        };
        streamer_llamadas.zonas_espera = [](ZonaTapar *z, int32_t maximo, bool *vista) {
            *vista = espera_vista;
            int32_t n = 0;
            for (; n < (int32_t)espera.size() && n < maximo; n++) z[n] = espera[(size_t)n];
            return n ? n : -1;
        };
        imagenes = 0, abierta = 1, espera_vista = false;
        mano.clear(), espera.clear();
        mods_contexto = &m.ctx;
        red_prueba_fijar(1, 0);
        duelo.fase(FASE_MANO | FASE_ESPERA);
        duelo.turno(0);
        duelo.escribir(m);
        registro = prueba_registro([] { streamer_iniciar(); });
    }
    void TearDown() override {
        streamer_llamadas = antes;
        red_prueba_fijar(-1, 0);
        mods_contexto = nullptr;
        unsetenv("TESSARN_STREAMER");
        unsetenv("TESSARN_STREAMER_SIEMPRE");
    }
    std::string registro;
    void escribir() { duelo.escribir(m); }
    void cuadro(int n = 1) {
        for (int i = 0; i < n; i++) {
            ultimo = Grabado{};
            streamer_cuadro();
        }
    }
};

void igual(const ZonaTapar &z, float x, float y, float w, float h, int32_t c, const char *que) {
    EXPECT_FLOAT_EQ(z.x, x) << que;
    EXPECT_FLOAT_EQ(z.y, y) << que;
    EXPECT_FLOAT_EQ(z.ancho, w) << que;
    EXPECT_FLOAT_EQ(z.alto, h) << que;
    EXPECT_EQ(z.cartas, c) << que;
}

TEST_F(StreamerTapa, ManoPropiaYCartasElevadas) {
    EXPECT_TRUE(prueba_tiene(registro, "modo streamer: encendido")) << registro;
    // Five hand cards, the second raised above the line.
    mano = {{20, 110, 70, 180}, {80.2f, 40.3f, 130.3f, 110.2f}, {140, 110, 190, 180}, {200, 112, 250, 182},
            {260, 110, 310, 180}};
    std::string r = prueba_registro([&] { cuadro(); });
    // No pack image nor disc here: plain covers (the image is sent end to end).
    EXPECT_TRUE(prueba_tiene(r, "modo streamer: tapas sin reverso (el pack no lo trae)")) << r;
    EXPECT_EQ(imagenes, 0);
    ASSERT_EQ(ultimo.modo, 1u);
    ASSERT_EQ(ultimo.zonas.size(), 2u);
    // The line moves up to the first low card's top minus 6; the raised card is covered
    // on its own and cut at the line.
    igual(ultimo.zonas[0], 0, 104, 320, 136, 5, "mano");
    igual(ultimo.zonas[1], 77, 37, 133.5f - 77, 104 - 37 + 1, -1, "elevada");
    // The raised card is lowered: its cover stays 10 frames, the strip stays.
    mano = {{20, 110, 70, 180}};
    cuadro(9);
    EXPECT_EQ(ultimo.zonas.size(), 2u);
    cuadro();
    EXPECT_EQ(ultimo.zonas.size(), 1u);
    r = prueba_registro([&] { cuadro(20); });
    EXPECT_EQ(r, "");  // looked for once
}

TEST_F(StreamerTapa, TablaDeCuadros) {
    struct Caso {
        const char *que;
        uint32_t fase;
        int turno, ficha, rol;
        uint32_t modo_esperado;
        std::vector<ZonaTapar> esperadas;
    } casos[] = {
        {"turno rival", FASE_MANO | FASE_ESPERA, 1, 0, 1, 1, {}},
        {"fuera de un duelo", FASE_MANO, 0, 0, 1, 0, {}},
        {"ficha en la fase 5", FASE_CAMPO | FASE_ESPERA, 0, 1, 1, 1, {{0, 0, 320, 240, 1}}},
        {"fusión", FASE_FUSION | FASE_ESPERA, 0, 0, 1, 1, {{0, 0, 320, 240, 1}}},
        {"espectador", FASE_MANO | FASE_ESPERA, 0, 0, 3, 1, {}},
        {"contra la máquina", FASE_MANO | FASE_ESPERA, 0, 0, 0, 0, {}},
        {"jugador 2 en su mano", FASE_MANO | FASE_ESPERA, 1, 0, 2, 1, {{0, 124, 320, 116, 5}}},
    };
    for (const Caso &c : casos) {
        streamer_iniciar();
        red_prueba_fijar(c.rol, 0);
        duelo.fase(c.fase);
        duelo.turno(c.turno);
        duelo.global(GLOBAL_FICHA, (uint32_t)c.ficha);
        escribir();
        cuadro();
        EXPECT_EQ(ultimo.modo, c.modo_esperado) << c.que;
        ASSERT_EQ(ultimo.zonas.size(), c.esperadas.size()) << c.que;
        for (size_t i = 0; i < c.esperadas.size(); i++) {
            const ZonaTapar &e = c.esperadas[i];
            igual(ultimo.zonas[i], e.x, e.y, e.ancho, e.alto, e.cartas, c.que);
        }
    }
}

TEST_F(StreamerTapa, FichaSeSostieneDiezCuadros) {
    duelo.fase(FASE_CAMPO | FASE_ESPERA);
    duelo.global(GLOBAL_FICHA, 1);
    escribir();
    cuadro();
    ASSERT_EQ(ultimo.zonas.size(), 1u);
    duelo.global(GLOBAL_FICHA, 0);
    escribir();
    for (int i = 0; i < 9; i++) {
        cuadro();
        ASSERT_EQ(ultimo.zonas.size(), 1u) << i;
        EXPECT_FLOAT_EQ(ultimo.zonas[0].alto, 240);
    }
    cuadro();
    EXPECT_TRUE(ultimo.zonas.empty());
}

TEST_F(StreamerTapa, CursorSobreUnMonstruoPropioBocaAbajo) {
    duelo.colocar(CASILLA_MONSTRUOS + 2, 5, 10, DueloSintetico::BOCA_ABAJO);
    duelo.fase(FASE_CAMPO | FASE_ESPERA);
    duelo.lados[0][LADO_COLUMNA_F5] = 2;
    duelo.lados[0][LADO_FILA_F5] = 2;
    escribir();
    EXPECT_TRUE(streamer_carta_tapada(0));
    cuadro();
    ASSERT_EQ(ultimo.zonas.size(), 1u);
    igual(ultimo.zonas[0], 0, 201, 320, 31, 0, "cursor");
    // The opponent's rows, and a face-up monster, stay visible.
    duelo.lados[0][LADO_FILA_F5] = 1;
    escribir();
    EXPECT_FALSE(streamer_carta_tapada(0));
    duelo.colocar(CASILLA_MONSTRUOS + 2, 5, 10);
    duelo.lados[0][LADO_FILA_F5] = 2;
    escribir();
    EXPECT_FALSE(streamer_carta_tapada(0));
    duelo.lados[1][LADO_COLUMNA_F5] = 7;
    escribir();
    EXPECT_FALSE(streamer_carta_tapada(1));  // outside the field
}

TEST_F(StreamerTapa, ZonasDeLaVistaDeEspera) {
    duelo.turno(1);
    escribir();
    espera = {{0, 167, 320, 51, 5}, {185, 7, 110, 117, 1}};
    cuadro();
    ASSERT_EQ(ultimo.zonas.size(), 2u);
    igual(ultimo.zonas[1], 185, 7, 110, 117, 1, "espera");
    // Held 10 frames after the view stops giving them.
    espera.clear();
    cuadro(9);
    EXPECT_EQ(ultimo.zonas.size(), 2u);
    cuadro();
    EXPECT_TRUE(ultimo.zonas.empty());
    // A whole-screen zone covers all; the view on screen clears the game's own covers.
    duelo.turno(0);
    escribir();
    espera = {{0, 0, 320, 240, 1}};
    espera_vista = true;
    cuadro();
    ASSERT_EQ(ultimo.zonas.size(), 1u);
    igual(ultimo.zonas[0], 0, 0, 320, 240, 1, "entera");
    espera = {{4, 216, 312, 23, 0}};
    cuadro();
    ASSERT_EQ(ultimo.zonas.size(), 1u);  // no hand strip while the view shows
    igual(ultimo.zonas[0], 4, 216, 312, 23, 0, "vista");
}

TEST_F(StreamerTapa, SiempreYVentanaCerrada) {
    red_prueba_fijar(0, 0);
    setenv("TESSARN_STREAMER_SIEMPRE", "1", 1);
    registro = prueba_registro([] { streamer_iniciar(); });
    EXPECT_TRUE(prueba_tiene(registro, "modo streamer: encendido (también en duelos normales: STREAMER_SIEMPRE)"))
        << registro;
    cuadro();
    ASSERT_EQ(ultimo.modo, 1u);
    EXPECT_EQ(ultimo.zonas.size(), 1u);  // the hand strip, duel against the computer
    abierta = 0;
    cuadro();
    EXPECT_EQ(ultimo.modo, 99u);  // nothing handed over
    EXPECT_FALSE(streamer_activo());
    abierta = 1;
    cuadro();
    EXPECT_EQ(ultimo.modo, 99u);  // off for the rest of the run
}

}  // namespace
