// The deck selector on an injected clock over the loading curtain: the launcher's
// list and what leaves a slot empty, the check against the save's cards, the cursor
// and its moves, the last choice and the timeout, a press held from before, the
// curtain that has not settled, the choice without a screen and its file, the
// countdown and the time bar, the cover's crop, the canvases freed after the choice,
// and the deck the rival then sends.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "gpu/gpu.h"
#include "gpu/hd.h"
#include "hd/medios.h"
#include "mods/duelo.h"
#include "mods/mods.h"
#include "plataforma/plataforma.h"
#include "pruebas/comun/apoyo.h"
#include "pruebas/comun/maquina.h"
#include "pruebas/mods/packs_apoyo.h"
#include "pruebas/red/pantallas_apoyo.h"
#include "pruebas/red/servidores.h"
#include "red/interno.h"
#include "red/pantallas/pantallas.h"
#include "red/rival/rival.h"
#include "red/selector.h"

namespace fs = std::filesystem;

namespace {

using namespace pantallas_prueba;

constexpr uint16_t IZQ = 0x0080, DER = 0x0020, CRUZ = 0x4000, CIRCULO = 0x2000;

// Consecutive card numbers. serie(100) gives 100..139, exactly the cards the fixture's save owns,
// so it makes a usable deck; serie(300) makes a well-formed one the save cannot fill.
std::vector<int> serie(int desde, int n = 40) {
    std::vector<int> v;
    for (int i = 0; i < n; i++) v.push_back(desde + i);
    return v;
}
std::string lista(const std::vector<int> &c) {
    std::string t = "[";
    for (size_t i = 0; i < c.size(); i++) t += (i ? "," : "") + std::to_string(c[i]);
    return t + "]";
}
// One entry of the launcher's list as JSON. A portada of 0 leaves "r" out. The name goes in
// unescaped, so it must not hold quotes or backslashes.
std::string baraja(const std::vector<int> &c, const std::string &nombre, int portada = 0) {
    std::string t = "{\"c\":" + lista(c) + ",\"n\":\"" + nombre + "\"";
    if (portada) t += ",\"r\":" + std::to_string(portada);
    return t + "}";
}

// Texts drawn while grabar is installed as lienzo_grabadora, in drawing order; tests clear it
// between frames when they need one frame's texts.
std::vector<std::string> textos;
void grabar(const LlamadaLienzo *l) {
    if (l->tipo == LLAMADA_TEXTO) textos.push_back(l->texto);
}

// Each test starts with the clock at 100 s, a reset selector and a save that owns cards 100..139.
// Tests set the clock with absolute seconds, so a curtain 3.5 s old means 103.5.
struct Selector : PacksPrueba {
    MaquinaPrueba m{false};

    void SetUp() override {
        PacksPrueba::SetUp();
        pantallas_reloj = reloj;
        pantallas_con_opengl = con_gl;
        paso_us = 0;
        en(100);
        baraja_reiniciar();
        mods_contexto = &m.ctx;
        // The environment outlives a test, so what an earlier test or the shell set is cleared
        // before the selector reads it.
        for (const char *c : {"TESSARN_RIVAL_BARAJAS", "TESSARN_RIVAL_BARAJA_ULTIMA", "TESSARN_EDITOR_VIVO",
                              "TESSARN_RIVAL_SELECTOR_SEG", "TESSARN_RIVAL_BARAJAS_SIN_REVISAR"})
            unsetenv(c);
        // The save owns cards 100..139 once each (outside its deck).
        for (int c = 100; c < 140; c++) duelo_fijar_poseidas(&m.ctx, c, 1);
        // Without this, a test could read the choice written by the one before it.
        unlink(elegida_ruta().c_str());
        textos.clear();
    }
    void TearDown() override {
        // An ASSERT that fails leaves the test at once, so the recorder is taken off here too;
        // otherwise it would go on recording in the next test.
        lienzo_grabadora = nullptr;
        baraja_reiniciar();
        cortina_quitar();
        mods_contexto = nullptr;
        for (const char *c : {"TESSARN_RIVAL_BARAJAS", "TESSARN_RIVAL_BARAJA_ULTIMA"}) unsetenv(c);
        PacksPrueba::TearDown();
    }
    // The file that takes the choice as "slot=N", with N counted from 0, while the log counts
    // decks from 1.
    static std::string elegida_ruta() { return std::string(red_carpeta()) + "/baraja-elegida.txt"; }
    // Joins the entries into the JSON array the selector reads from the environment. Call it
    // before the step that reads the list.
    void ofrecer(const std::vector<std::string> &barajas) {
        std::string t = "[";
        for (size_t i = 0; i < barajas.size(); i++) t += (i ? "," : "") + barajas[i];
        setenv("TESSARN_RIVAL_BARAJAS", (t + "]").c_str(), 1);
    }
    // The curtain up for `s` seconds.
    void cortina(double s = 3.5) {
        // Opens at 100 s, then moves the clock. The default 3.5 s is past the 3 s the selector
        // waits for the curtain to settle.
        ASSERT_TRUE(cortina_abrir("Ana", "Bruno", nullptr, nullptr, 0));
        en(100 + s);
    }
    SelectorPrueba leer() {
        SelectorPrueba s;
        baraja_prueba_leer(&s);
        return s;
    }
    // One selector step with the given pad; returns what it logged. r receives baraja_elegir's
    // result: 1 while the selector is still busy, 0 once it is done.
    std::string paso(uint16_t pad, int *r = nullptr) {
        return prueba_registro([&] {
            int v = baraja_elegir(pad);
            if (r) *r = v;
        });
    }
};

// Slots: 0 39 cards, 1 a card 723, 2 valid (cover out of range: the first card), 3 no
// "c", 4 a card 0; a sixth is never read.
TEST_F(Selector, LaListaDejaVaciasLasEntradasMalas) {
    std::vector<int> corta = serie(100, 39), grande = serie(100), cero = serie(100);
    grande[7] = 723, cero[39] = 0;
    // 62 ASCII bytes then "é": the cut keeps whole characters.
    std::string largo(62, 'a');
    ofrecer({baraja(corta, "x"), baraja(grande, "y"), baraja(serie(100), largo + "\xC3\xA9zz", 900),
             "{\"n\":\"sin cartas\"}", baraja(cero, "z"), baraja(serie(100), "sexta")});
    setenv("TESSARN_RIVAL_BARAJA_ULTIMA", "3", 1);
    baraja_leer_lista();
    SelectorPrueba s = leer();
    // The last slot is kept as given although slot 3 holds no valid deck; reading the list does
    // not replace it.
    EXPECT_EQ(s.ultima, 3);
    for (int i = 0; i < BARAJAS_OFRECIDAS; i++) EXPECT_EQ(s.barajas[i].valida, i == 2 ? 1u : 0u) << i;
    EXPECT_EQ(s.barajas[2].portada, 100);
    EXPECT_EQ(s.barajas[2].cartas[39], 139);
    EXPECT_EQ(std::string(s.barajas[2].nombre), largo) << "no half character";

    baraja_reiniciar();
    // JSON cut short: the read logs the failure. With no usable deck the selector then finishes at
    // once, and baraja_elegida reports no choice, so the save's own deck is played.
    setenv("TESSARN_RIVAL_BARAJAS", "[{\"c\": [1, 2,", 1);
    std::string r = prueba_registro([] { baraja_leer_lista(); });
    EXPECT_TRUE(prueba_tiene(r, "selector barajas: no se pudieron leer (")) << r;
    baraja_reiniciar();
    r = prueba_registro([&] { EXPECT_EQ(baraja_elegir(0), 0); });
    EXPECT_TRUE(prueba_tiene(r, "sin barajas armadas que valgan: la de la partida")) << r;
    uint16_t c[40];
    EXPECT_FALSE(baraja_elegida(c));
}

TEST_F(Selector, LaRevisionCuentaLaPartidaYSuMazo) {
    BarajaOfrecida b{};
    strcpy(b.nombre, "Doble");
    for (int i = 0; i < 40; i++) b.cartas[i] = (uint16_t)(100 + i);
    b.cartas[1] = 300, b.cartas[2] = 300;  // one outside the save's deck, one in it
    duelo_fijar_poseidas(&m.ctx, 300, 1);
    duelo_fijar_partida_mazo(&m.ctx, 5, 300);
    duelo_fijar_partida_mazo(&m.ctx, 6, 900);  // not a card: never counted
    EXPECT_TRUE(baraja_revisar(&m.ctx, b));
    // A third copy of 300 against the two the save has, one owned and one in its deck: the check
    // fails and names the card.
    b.cartas[3] = 300;
    std::string r = prueba_registro([&] { EXPECT_FALSE(baraja_revisar(&m.ctx, b)); });
    EXPECT_TRUE(prueba_tiene(r, "«Doble»: falta la carta 300 (o tiene más copias de las que hay en la partida)")) << r;
    // The live editor may skip the check.
    setenv("TESSARN_EDITOR_VIVO", "1", 1);
    // With both variables set, the same deck that has just failed passes.
    setenv("TESSARN_RIVAL_BARAJAS_SIN_REVISAR", "1", 1);
    EXPECT_TRUE(baraja_revisar(&m.ctx, b));
    unsetenv("TESSARN_EDITOR_VIVO");
    unsetenv("TESSARN_RIVAL_BARAJAS_SIN_REVISAR");
}

TEST_F(Selector, SoloLaTerceraValeYElCursorNoSaleDeElla) {
    std::vector<std::string> b;
    // Only slot 2 uses cards the save owns; the other four ask for 300..339 and must be labelled
    // "Incompleta".
    for (int i = 0; i < 5; i++) b.push_back(baraja(serie(i == 2 ? 100 : 300), "B" + std::to_string(i)));
    ofrecer(b);
    cortina();
    lienzo_grabadora = grabar;
    int r = 0;
    std::string log = paso(0, &r);
    lienzo_grabadora = nullptr;
    EXPECT_EQ(r, 1);
    EXPECT_TRUE(prueba_tiene(log, "1 barajas que valen; empieza en la 3")) << log;
    EXPECT_EQ(leer().cursor, 2u);
    int incompletas = 0;
    for (const std::string &t : textos) incompletas += t == "Incompleta";
    EXPECT_EQ(incompletas, 4);
    // The zeros release the pad, so each direction counts as a new press. Either way the search
    // comes back to the only usable slot.
    for (uint16_t p : {IZQ, (uint16_t)0, DER, (uint16_t)0, IZQ}) {
        paso(p);
        EXPECT_EQ(leer().cursor, 2u);
    }
}

TEST_F(Selector, LaUltimaUsadaEmpiezaYGanaAlAcabarseElTiempo) {
    std::vector<std::string> b;
    for (int i = 0; i < 5; i++) b.push_back(baraja(serie(100), "B" + std::to_string(i)));
    b[1] = baraja(serie(300), "mala");
    ofrecer(b);
    setenv("TESSARN_RIVAL_BARAJA_ULTIMA", "4", 1);
    cortina();
    int antes = lienzos_vivos();
    paso(0);
    // The first step creates ten canvases; the count taken before it is what the end of the test
    // must return to.
    EXPECT_EQ(lienzos_vivos(), antes + 10);
    EXPECT_EQ(leer().cursor, 4u);
    paso(DER);  // wraps to 0
    EXPECT_EQ(leer().cursor, 0u);
    paso(0);
    paso(DER);  // 1 is not usable
    EXPECT_EQ(leer().cursor, 2u);
    // The time runs from the first step, at 103.5 s: at 118.4 the selector is still open and at
    // 118.5 the limit has passed.
    en(103.5 + 14.9);
    paso(0);
    EXPECT_EQ(leer().estado, 1u);
    en(103.5 + 15);
    std::string r = paso(0);
    // On timeout the last used deck wins, not the one under the cursor: the cursor is on slot 2,
    // but slot 4 is chosen and logged as deck 5.
    EXPECT_TRUE(prueba_tiene(r, "baraja 5 «B4» (se acabó el tiempo)")) << r;
    EXPECT_EQ(leer_archivo(elegida_ruta()), "slot=4\n");
    uint16_t c[40];
    ASSERT_TRUE(baraja_elegida(c));
    EXPECT_EQ(c[0], 100);
    // The screen fades; its canvases go 0.7 s after the choice.
    baraja_dibujar(255);  // the header exists now
    int con_cabecera = lienzos_vivos();
    en(103.5 + 15.7);
    // The result is already 0, yet the calls must go on, because a later one frees the canvases.
    // At exactly 0.7 s they are still there; at 0.71 s they are gone.
    EXPECT_EQ(baraja_elegir(0), 0);
    EXPECT_EQ(lienzos_vivos(), con_cabecera);
    en(103.5 + 15.71);
    EXPECT_EQ(baraja_elegir(0), 0);
    EXPECT_EQ(lienzos_vivos(), antes);
    // The curtain's drawing hook has to go with the canvases, or the curtain would keep drawing a
    // screen that no longer exists.
    EXPECT_EQ(cortina_dibujo_extra, nullptr);
    ASSERT_TRUE(baraja_elegida(c)) << "the choice stays";
}

TEST_F(Selector, UnaCruzRetenidaNoEligeHastaSoltarla) {
    ofrecer({baraja(serie(100), "A"), baraja(serie(100), "B")});
    cortina();
    // A button down on the very first step counts as held from before the screen, so it chooses
    // nothing until it is released.
    paso(CRUZ);
    paso(CRUZ);
    // The held button blocks only the choice: the cursor still moves to slot 1.
    paso(CRUZ | DER);
    EXPECT_EQ(leer().estado, 1u);
    EXPECT_EQ(leer().cursor, 1u);
    paso(0);
    std::string r = paso(CIRCULO);
    EXPECT_TRUE(prueba_tiene(r, "baraja 2 «B» (elegida)")) << r;
    EXPECT_EQ(leer_archivo(elegida_ruta()), "slot=1\n");
}

TEST_F(Selector, LaCortinaRecienPuestaNoArmaNada) {
    ofrecer({baraja(serie(100), "A")});
    cortina(2.9);
    int antes = lienzos_vivos();
    // At 2.9 s the selector asks to be called again but stays in state 0 and creates no canvas. At
    // exactly 3 s it starts.
    for (int i = 0; i < 3; i++) EXPECT_EQ(baraja_elegir(0), 1);
    EXPECT_EQ(leer().estado, 0u);
    EXPECT_EQ(lienzos_vivos(), antes);
    en(103);
    EXPECT_EQ(baraja_elegir(0), 1);
    EXPECT_EQ(leer().estado, 1u);
}

TEST_F(Selector, SinCortinaDecideEnseguida) {
    ofrecer({baraja(serie(300), "A"), baraja(serie(100), "B"), baraja(serie(100), "C")});
    setenv("TESSARN_RIVAL_BARAJA_ULTIMA", "0", 1);  // not usable: the first usable one
    int antes = lienzos_vivos(), r = 1;
    // With no curtain there is no screen to show: the first call decides, returns 0 and creates no
    // canvases.
    std::string log = paso(0, &r);
    EXPECT_EQ(r, 0);
    EXPECT_TRUE(prueba_tiene(log, "baraja 2 «B» (sin pantalla: la última usada)")) << log;
    EXPECT_EQ(lienzos_vivos(), antes);
    EXPECT_EQ(leer_archivo(elegida_ruta()), "slot=1\n");
}

TEST_F(Selector, ElArchivoQueNoSePuedeEscribirSeDice) {
    ofrecer({baraja(serie(100), "A")});
    fs::create_directories(elegida_ruta());  // a folder in the file's place
    std::string log = paso(0);
    EXPECT_TRUE(prueba_tiene(log, "no se pudo escribir")) << log;
    uint16_t c[40];
    EXPECT_TRUE(baraja_elegida(c)) << "the choice still holds";
    // SetUp's unlink cannot remove a folder, so leaving it would make the write fail in later
    // tests as well.
    fs::remove_all(elegida_ruta());
}

// The quads of the triangle list as (image, cx, cy, w, h, u0, v0, u1, v1).
struct Quad {
    IdImagenHd id;
    float cx, cy, w, h, u0, v0, u1, v1;
};
// Reads back the triangles queued since the last hd_triangulos_vaciar(), run by run, until
// hd_triangulos_tramo has no more.
std::vector<Quad> quads() {
    std::vector<Quad> q;
    uint32_t id = 0, n = 0;
    const VerticeHd *v = nullptr;
    for (int i = 0; hd_triangulos_tramo(i, &id, &v, &n); i++)
        for (uint32_t k = 0; k + 6 <= n; k += 6) {
            // Each quad is six vertices, and the first and third are opposite corners: their mean
            // gives the centre and their difference the size.
            const VerticeHd &a = v[k], &c = v[k + 2];
            q.push_back({id, (a.x + c.x) / 2, (a.y + c.y) / 2, c.x - a.x, c.y - a.y, a.u, a.v, c.u, c.v});
        }
    return q;
}

TEST_F(Selector, LaCuentaAtrasYLaBarra) {
    ofrecer({baraja(serie(100), "A")});
    cortina();
    paso(0);
    lienzo_grabadora = grabar;
    std::vector<std::string> segundos;
    for (int d = 0; d <= 170; d++) {  // 0.1 s steps past the limit
        en(103.5 + d / 10.0);
        textos.clear();
        hd_triangulos_vaciar();
        // Only drawing happens here, with no selector step, so the timeout never chooses and the
        // countdown can be followed to 0 and beyond.
        baraja_dibujar(255);
        // Frames that do not redraw the header record no text, so each number enters the list
        // once.
        if (!textos.empty()) segundos.push_back(textos[1]);  // title, seconds, help
        for (const Quad &q : quads())
            if (q.id == cortina_lienzo_logo() && q.h < 2) {
                float t = d / 10.0f;
                EXPECT_NEAR(q.w, 200 * std::max(0.0f, 1 - t / 15), 0.01) << t;
            }
    }
    lienzo_grabadora = nullptr;
    std::vector<std::string> esperado;
    // 15 down to 0 makes 16 numbers, hence the 16 headers counted below.
    for (int s = 15; s >= 0; s--) esperado.push_back(std::to_string(s));
    EXPECT_EQ(segundos, esperado) << "the header only when the number changes";
    EXPECT_EQ(leer().cabeceras, 16u);
}

TEST_F(Selector, LaPortadaLlenaSuCajaSinDeformarse) {
    pack("p");
    png("p/texturas/images/cards/0105.jpg", 10, 10);  // a PNG under a .jpg name is read by content
    png("p/texturas/images/cards/0106.small.jpg", 10, 40);
    cargar();
    ofrecer({baraja(serie(100), "ancha", 105), baraja(serie(100), "alta", 106)});
    cortina();
    paso(0);
    SelectorPrueba s = leer();
    ASSERT_NE(s.barajas[0].imagen, 0u);
    ASSERT_NE(s.barajas[1].imagen, 0u);
    en(110);
    hd_triangulos_vaciar();
    baraja_dibujar(255);
    // Width over height of the cover's box: 47.2 / 56.4, about 0.837. The 10x10 cover has ratio 1,
    // so only 0.837 of its width shows and about 0.082 is cut from each side.
    float caja = (48.0f * 236 / 240) / (67.2f * 282 / 336);
    int vistas = 0;
    for (const Quad &q : quads()) {
        if (q.id == s.barajas[0].imagen) {  // wider than the box: cut left and right
            vistas++;
            EXPECT_NEAR(q.u0, (1 - caja) / 2, 1e-4);
            EXPECT_NEAR(q.u1, 1 - (1 - caja) / 2, 1e-4);
            EXPECT_NEAR(q.v0, 0, 1e-6);
            EXPECT_NEAR(q.w / q.h, caja, 1e-3);
        } else if (q.id == s.barajas[1].imagen) {  // taller: cut top and bottom
            vistas++;
            // The 10x40 cover has ratio 0.25, so 0.25 / 0.837, about 0.299 of its height, shows,
            // starting at v = 0.351.
            float r = 0.25f / caja;
            EXPECT_NEAR(q.u0, 0, 1e-6);
            EXPECT_NEAR(q.v0, (1 - r) / 2, 1e-4);
            // Second slot, not the cursor's: centre y = its card's top + 193/336 of it.
            EXPECT_NEAR(q.cy, 112 - 67.2f / 2 + 67.2f * 193 / 336, 1e-3);
            EXPECT_NEAR(q.cx, 100, 1e-4);
        }
    }
    EXPECT_EQ(vistas, 2);
}

TEST_F(Selector, ElRivalMandaLaBarajaElegida) {
    std::vector<int> elegida = serie(100);
    // Out of ascending order on purpose: a deck sorted on its way to the rival would not begin
    // with 139.
    std::swap(elegida[0], elegida[39]);
    ofrecer({baraja(elegida, "mía")});
    EXPECT_EQ(baraja_elegir(0), 0);  // no curtain: chosen at once
    rival_reiniciar();
    strcpy(rival.url, "ws://127.0.0.1:1/");
    // The save's deck is all 500s, so sending it instead of the chosen one would show in the line.
    for (int i = 0; i < 40; i++) duelo_fijar_partida_mazo(&m.ctx, i, 500);
    std::string r = prueba_registro([&] { EXPECT_EQ(rival_mandar_baraja(&m.ctx), 1); });
    EXPECT_TRUE(prueba_tiene(r, "red: mando la baraja elegida en el selector")) << r;
    ASSERT_EQ(rival.enviadas.cuenta, 1);
    std::string d = rival.enviadas.lineas[0];
    // rfind from position 0 is a prefix test: the line must begin with the first three cards in
    // the chosen order, each followed by its position.
    EXPECT_EQ(d.rfind("D 139:0 101:1 102:2", 0), 0u) << d;
    rival_reiniciar();
}

}  // namespace
