// The stars badge over frames: the place from the mode byte and the duel events, the
// count's separators, redraws only on a change, the hiding cases, and the plate, frame,
// star and text handed to the canvas (recorded through the canvas seam).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "gpu/hd.h"
#include "hd/imagenes_hd.h"
#include "hd/medios.h"
#include "mods/duelo.h"
#include "nucleo/bus.h"
#include "mods/eventos.h"
#include "mods/mods.h"
#include "mods/oraculo.h"
#include "pruebas/comun/apoyo.h"
#include "pruebas/comun/maquina.h"
#include "red/red.h"

namespace {

// Parallel lists: index i in both belongs to the same canvas call, and textos keeps its own copy
// of the string, so a check doesn't depend on the recorded pointer still being valid. They sit at
// file scope because the lambdas in SetUp capture nothing.
std::vector<LlamadaLienzo> llamadas;
std::vector<std::string> textos;
// Read each time the OpenGL hook is called, so a test can change the answer after SetUp has run.
int con_gl = 1;

struct Estrellas : testing::Test {
    MaquinaPrueba m;
    void SetUp() override {
        // Cleared before iniciar(), so a value from the shell, or from a test that stopped at a
        // failed ASSERT, can't decide the result.
        unsetenv("TESSARN_ESTRELLAS_HUD");
        unsetenv("TESSARN_IDIOMA_APP");
        mods_contexto = &m.ctx;
        estrellas_con_opengl = [] { return con_gl; };
        con_gl = 1;
        lienzo_grabadora = [](const LlamadaLienzo *l) {
            llamadas.push_back(*l);
            textos.push_back(l->texto ? l->texto : "");
        };
        // Drops a final image left by an earlier test, so an id seen by final_id() comes from this
        // test's own frames.
        hd_fijar_imagen_final(0, 0, 0, 0, 0, 0, 0);
        iniciar();
    }
    void TearDown() override {
        lienzo_grabadora = nullptr;
        estrellas_con_opengl = nullptr;
        // The pointer leads into m, which is destroyed with the fixture, so it must not outlive
        // the test.
        mods_contexto = nullptr;
        red_prueba_fijar(-1, 0);
        oraculo_fijar_cuadro_anuncio(0);
        hd_fijar_imagen_final(0, 0, 0, 0, 0, 0, 0);
    }
    // Log text of the latest iniciar() or cuadro() only. Each call replaces it, so check it before
    // running another frame.
    std::string registro;
    void iniciar() { registro = prueba_registro([] { estrellas_iniciar(); }); }
    void modo(int v) { bus_escribir8(&m.ctx, 0x8009B26C, (uint32_t)v); }
    void estrellas(uint32_t n) { bus_escribir32(&m.ctx, 0x801D07E0, n); }
    // One frame; the calls it made on the canvas.
    std::vector<LlamadaLienzo> cuadro() {
        // Emptied first, so an empty result means that this frame drew nothing. The caller gets a
        // copy that survives the next frame, while texto() reads the globals and so describes the
        // latest frame only.
        llamadas.clear(), textos.clear();
        registro = prueba_registro([] { estrellas_cuadro(); });
        return llamadas;
    }
    std::string texto() {
        for (size_t i = 0; i < llamadas.size(); i++)
            if (llamadas[i].tipo == LLAMADA_TEXTO) return textos[i];
        return "";
    }
    uint32_t final_id() {
        uint32_t id = 0;
        return hd_imagen_final(&id, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr) ? id : 0;
    }
};

// The second argument picks the separator: 0 gives points, 1 gives commas. 1000 is the first count
// that needs one, and the largest 32-bit value is written whole, since the ceiling of 9999999
// applies to the badge and not to this function.
TEST(EstrellasTexto, Separadores) {
    struct Caso {
        uint32_t n;
        const char *es, *en;
    } casos[] = {{0, "0", "0"},         {999, "999", "999"},           {1000, "1.000", "1,000"},
                 {123456, "123.456", "123,456"}, {1234567, "1.234.567", "1,234,567"}, {9999999, "9.999.999", "9,999,999"},
                 {4294967295u, "4.294.967.295", "4,294,967,295"}};
    for (const Caso &c : casos) {
        char t[32];
        estrellas_texto(c.n, 0, t, sizeof t);
        EXPECT_STREQ(t, c.es);
        estrellas_texto(c.n, 1, t, sizeof t);
        EXPECT_STREQ(t, c.en);
    }
}

TEST_F(Estrellas, LugarYDibujo) {
    EXPECT_TRUE(prueba_tiene(registro, "insignia de estrellas: activa")) << registro;
    modo(3);
    estrellas(50);
    EXPECT_TRUE(cuadro().empty());  // a duel screen without a duel-start event: hidden
    EXPECT_EQ(estrellas_lugar(), 0);
    // Free Duel, top right.
    modo(6 | 0x40);
    estrellas(1234567);
    std::vector<LlamadaLienzo> c = cuadro();
    ASSERT_EQ(c.size(), 5u);
    // The text starts 17 from the plate's left edge and leaves 9 after it, which makes the 26. The
    // right edge stays at 314 however long the count is.
    float w = texto_ancho(8.5f, "1.234.567") + 26;
    EXPECT_EQ(c[0].tipo, LLAMADA_LLENAR);
    EXPECT_EQ(c[1].tipo, LLAMADA_RECTANGULO);
    EXPECT_FLOAT_EQ(c[1].x, 314 - w);
    EXPECT_FLOAT_EQ(c[1].y, 6);
    EXPECT_FLOAT_EQ(c[1].ancho, w);
    EXPECT_FLOAT_EQ(c[1].alto, 15);
    EXPECT_FLOAT_EQ(c[1].radio, 5);
    EXPECT_EQ(c[1].color, 0x1B2036F0u);
    EXPECT_EQ(c[1].color2, 0x090A12F0u);
    EXPECT_EQ(c[2].tipo, LLAMADA_MARCO);
    EXPECT_EQ(c[2].color, 0xC9A34EFFu);
    EXPECT_EQ(c[3].tipo, LLAMADA_ESTRELLA);
    EXPECT_FLOAT_EQ(c[3].x, 314 - w + 9);
    // The middle of the plate: 6 + 15 / 2 = 13.5.
    EXPECT_FLOAT_EQ(c[3].y, 13.5f);
    EXPECT_EQ(c[3].color, 0xF7D987FFu);
    EXPECT_EQ(texto(), "1.234.567");
    EXPECT_FLOAT_EQ(c[4].x, 314 - w + 17);
    EXPECT_TRUE(prueba_tiene(registro, "insignia Free Duel: 1234567")) << registro;
    EXPECT_EQ(final_id(), estrellas_lienzo());
    EXPECT_NE(final_id(), 0u);
    // Nothing changed: not redrawn. A new count: redrawn, no new line.
    EXPECT_TRUE(cuadro().empty());
    // Above the ceiling, so the badge shows 9.999.999 instead. The place is the same as before,
    // hence no log line.
    estrellas(12345678);
    cuadro();
    EXPECT_EQ(texto(), "9.999.999");
    EXPECT_EQ(registro, "");
    // A duel starts from Free Duel: the badge moves to the top centre at once.
    evento_emitir(EVENTO_DUELO_EMPIEZA, nullptr);
    // The same mode byte hid the badge at the start of the test; it shows now because the
    // duel-start event came first.
    modo(3);
    c = cuadro();
    ASSERT_EQ(c.size(), 5u);
    float w2 = texto_ancho(8.5f, "9.999.999") + 26;
    EXPECT_FLOAT_EQ(c[1].x, 160 - w2 / 2);
    EXPECT_FLOAT_EQ(c[1].y, 3);
    EXPECT_EQ(estrellas_lugar(), 2);
    // English separators.
    setenv("TESSARN_IDIOMA_APP", "en", 1);
    // The language takes effect without another iniciar(), but the count has to change too, or
    // nothing would be redrawn.
    estrellas(1000);
    cuadro();
    EXPECT_EQ(texto(), "1,000");
    unsetenv("TESSARN_IDIOMA_APP");
    // The duel ends: hidden, the final image switched off.
    evento_emitir(EVENTO_DUELO_TERMINA, nullptr);
    EXPECT_TRUE(cuadro().empty());
    EXPECT_EQ(estrellas_lugar(), 0);
    EXPECT_EQ(final_id(), 0u);
}

TEST_F(Estrellas, OcultaSinTocarLaImagenFinal) {
    modo(6);
    estrellas(5);
    cuadro();
    // Without a visible badge here the hiding checks below would pass without proving anything.
    ASSERT_EQ(estrellas_lugar(), 1);
    uint32_t id = final_id();
    struct Caso {
        const char *que;
        void (*poner)(void), (*quitar)(void);
    } casos[] = {
        {"red", [] { red_prueba_fijar(1, 0); }, [] { red_prueba_fijar(-1, 0); }},
        {"oráculo", [] { oraculo_fijar_cuadro_anuncio(3); }, [] { oraculo_fijar_cuadro_anuncio(0); }},
    };
    for (const Caso &c : casos) {
        c.poner();
        EXPECT_TRUE(cuadro().empty()) << c.que;
        EXPECT_EQ(estrellas_lugar(), 0) << c.que;
        // Unlike the end of a duel, which switches the final image off, these cases must leave its
        // id as it was.
        EXPECT_EQ(final_id(), id) << c.que;
        c.quitar();
        // Mode and count are the same as before hiding, so five calls show that hiding also
        // forgets what was last drawn.
        EXPECT_EQ(cuadro().size(), 5u) << c.que;  // drawn afresh
        EXPECT_EQ(estrellas_lugar(), 1) << c.que;
    }
}

TEST_F(Estrellas, ApagadaOSinOpenGl) {
    setenv("TESSARN_ESTRELLAS_HUD", "0", 1);
    iniciar();
    EXPECT_TRUE(prueba_tiene(registro, "insignia de estrellas: apagada")) << registro;
    modo(6);
    // Mode 6 and a started duel would each show the badge, so the switch has to win over both.
    evento_emitir(EVENTO_DUELO_EMPIEZA, nullptr);
    EXPECT_TRUE(cuadro().empty());
    EXPECT_EQ(final_id(), 0u);
    unsetenv("TESSARN_ESTRELLAS_HUD");
    iniciar();
    // The mode is still 6 and the switch is back on, which leaves the OpenGL answer as the reason
    // for drawing nothing.
    con_gl = 0;
    cuadro();
    EXPECT_EQ(llamadas.size(), 0u);
    EXPECT_TRUE(prueba_tiene(registro, "sin HD: no hay insignia")) << registro;
    cuadro();
    EXPECT_EQ(registro, "");  // once
}

}  // namespace
