// The deck-building mode frame by frame on a test machine that plays the game's part
// (menu screen, start menu, Build Deck's mode byte): the settings that leave it off,
// the presses and their frames, the countdown, the ways out of Build Deck and their
// failures, the pad the game gets in each state, the stop or the hand-over, and the
// pre-duel chooser writing its deck into the save.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "herramientas/mods_herramientas.h"
#include "hd/menuhd.h"
#include "mods/duelo.h"
#include "mods/mods.h"
#include "mods/pantalla.h"
#include "nucleo/bus.h"
#include "nucleo/motor.h"
#include "plataforma/overlay.h"
#include "plataforma/sdl.h"
#include "pruebas/comun/apoyo.h"
#include "pruebas/comun/maquina.h"
#include "red/mods_red.h"
#include "red/red.h"
#include "red/selector.h"

namespace {

// Drives the deck-building mode one frame at a time, with the test acting as the game by setting
// the screen and the mode value. Each frame runs the mode's step, then reads the filtered pad and
// records new presses and notices with no real waiting. The engine's exit and the hand-over to the
// duel are replaced by functions that only record the call, so a finished run can be checked. The
// mode must be started after its environment variables are set, and starting it again begins a new
// run.
std::vector<std::string> paradas;
void parar(const char *motivo) { paradas.push_back(motivo); }
int entregas;
void entregar(void) { entregas++; }

// Cleared before and after each test, because environment variables outlive the fixture and would
// switch the mode on elsewhere.
const char *const CLAVES[] = {"TESSARN_ARMAR_MAZO", "TESSARN_RED_SALA", "TESSARN_RED_PREVIO_SELECTOR",
                              "TESSARN_RIVAL_BARAJAS"};

// States seen in these tests: 0 off, 1 waiting for the menu, 3 waiting for Build Deck to open, 4
// the player building, 5 pressing Circle to leave, 6 saving, 8 the chooser writing its deck.
struct Armar : ::testing::Test {
    MaquinaPrueba m{false};
    std::vector<std::pair<uint64_t, uint16_t>> pulsadas;  // frame, buttons of each new press
    std::vector<std::string> avisos;
    uint16_t antes = 0;

    void SetUp() override {
        for (const char *c : CLAVES) unsetenv(c);
        mods_contexto = &m.ctx;
        mods_cuadro_contador = 1000;
        entrada_inyectar(0, 0);
        armar_salir = parar;
        // With no hand-over function the mode ends by stopping the run. Tests for the online duel
        // set one.
        motor_mazo_listo = nullptr;
        paradas.clear();
        entregas = 0;
        baraja_reiniciar();
        evento_foto.pantalla = PANTALLA_ARRANQUE;
        duelo_fijar_global(&m.ctx, GLOBAL_MODO, MODO_CAMPANA);
    }
    void TearDown() override {
        armar_salir = motor_salir;
        motor_mazo_listo = nullptr;
        // The machine dies with the fixture, so the global pointer to it must not stay behind.
        mods_contexto = nullptr;
        entrada_inyectar(0, 0);
        baraja_reiniciar();
        evento_foto = FotoDuelo{};
        for (const char *c : CLAVES) unsetenv(c);
    }
    std::string iniciar() { return prueba_registro([] { armar_iniciar(); }); }
    // One frame: the mode's step, then the game sees the pad: START opens the start menu.
    void cuadro() {
        mods_cuadro_contador++;
        // Emptied before the step, so any text found after it was written in this frame.
        overlays.aviso[0] = 0;
        armar_mazo_cuadro();
        if (overlays.aviso[0]) avisos.push_back(overlays.aviso);
        // The player's buttons go in as 0, so whatever comes out was pressed by the mode itself.
        uint16_t p = entrada_filtro_mando(0);
        // Keeps only buttons that were up in the previous frame. A press held for several frames
        // is therefore recorded once, with its first frame.
        if (p & ~antes) pulsadas.push_back({mods_cuadro_contador, (uint16_t)(p & ~antes)});
        antes = p;
        if (p & BOTON_START) bus_escribir8(&m.ctx, MENUHD_INICIO, 0x80);
    }
    std::string cuadros(int n) {
        return prueba_registro([&] {
            for (int i = 0; i < n; i++) cuadro();
        });
    }
    // From power-on to Build Deck's screen: the menu shows, the presses walk to it.
    std::string hasta_build_deck() {
        std::string r = cuadros(5);
        evento_foto.pantalla = PANTALLA_MENU;
        // The sum is 526 frames: 71 until START, then the seven waits of the press table. The last
        // wait is 20 frames, and running 25 leaves a few to spare.
        r += cuadros(41 + 30 + 45 + 20 + 45 + 240 + 60 + 20 + 25);
        return r;
    }
    void modo(int v) { duelo_fijar_global(&m.ctx, GLOBAL_MODO, (uint32_t)v); }
};

// Unset and 0 both leave the mode off: no log line, no presses, and the player's pad passes
// through unchanged. A value of 500 is cut to 300 seconds.
TEST_F(Armar, SinSegundosNiSalaQuedaApagado) {
    EXPECT_EQ(iniciar(), "");
    setenv("TESSARN_ARMAR_MAZO", "0", 1);
    EXPECT_EQ(iniciar(), "");
    EXPECT_EQ(armar_estado(), 0u);
    EXPECT_EQ(armar_filtro_mando(0, BOTON_CRUZ), BOTON_CRUZ);
    cuadros(2000);
    EXPECT_TRUE(pulsadas.empty());
    setenv("TESSARN_ARMAR_MAZO", "500", 1);
    EXPECT_TRUE(prueba_tiene(iniciar(), "[info] mods   modo armar mazo: 300 s\n"));
    EXPECT_EQ(armar_estado(), 1u);
}

TEST_F(Armar, LasPulsacionesLleganABuildDeckYLaCuentaAtras) {
    setenv("TESSARN_ARMAR_MAZO", "2", 1);
    iniciar();
    std::string r = cuadros(5);
    // The player's Cross is swallowed here, as a stray press would disturb the walk through the
    // menus.
    EXPECT_EQ(armar_filtro_mando(0, BOTON_CRUZ), 0u) << "waiting for the menu";
    evento_foto.pantalla = PANTALLA_MENU;
    r += cuadros(41 + 30 + 45 + 20 + 45 + 240 + 60 + 20 + 25);
    // START once the menu has shown for 40 frames and 30 more, then the table.
    ASSERT_EQ(pulsadas.size(), 8u);
    EXPECT_EQ(pulsadas[0].second, BOTON_START);
    const std::pair<uint64_t, uint16_t> tabla[] = {{45, BOTON_ABAJO}, {20, BOTON_CRUZ}, {45, BOTON_CRUZ},
                                                   {240, BOTON_CRUZ}, {60, BOTON_ABAJO}, {20, BOTON_ABAJO},
                                                   {20, BOTON_CRUZ}};
    for (int k = 0; k < 7; k++) {
        EXPECT_EQ(pulsadas[k + 1].second, tabla[k].second) << k;
        // The first wait is left out, so the gap between START and the first Down is not compared.
        if (k) EXPECT_EQ(pulsadas[k + 1].first - pulsadas[k].first, tabla[k].first) << k;
    }
    EXPECT_EQ(armar_estado(), 3u);
    EXPECT_EQ(armar_filtro_mando(0, BOTON_CRUZ), 0u);
    // The presses alone open nothing on the test machine, so the test plays the game's part and
    // reports Build Deck as open.
    modo(MODO_MAZO);
    r = cuadros(1);
    EXPECT_TRUE(prueba_tiene(r, "modo armar mazo: en Build Deck")) << r;
    EXPECT_EQ(armar_estado(), 4u);
    EXPECT_EQ(armar_filtro_mando(0, BOTON_CRUZ), BOTON_CRUZ) << "the player builds";
    avisos.clear();
    // Two seconds at 60 frames each. The notice is written once per second, not once per frame,
    // and the time is up on the last of these frames.
    cuadros(120);
    EXPECT_EQ(avisos, (std::vector<std::string>{"Arma tu mazo para el duelo: 2 s", "Arma tu mazo para el duelo: 1 s"}));
    EXPECT_EQ(armar_estado(), 5u);
    // Circle every 40 frames until the game leaves Build Deck.
    pulsadas.clear();
    cuadros(80);
    ASSERT_EQ(pulsadas.size(), 2u);
    EXPECT_EQ(pulsadas[0].second, BOTON_CIRCULO);
    EXPECT_EQ(pulsadas[1].first - pulsadas[0].first, 40u);
    EXPECT_EQ(armar_filtro_mando(0, BOTON_CRUZ), 0u);
    modo(MODO_CAMPANA);
    cuadros(1);
    EXPECT_EQ(armar_estado(), 6u);
    avisos.clear();
    cuadros(60);  // the autosave and the notice at frame 60, the stop at 120
    EXPECT_EQ(avisos, std::vector<std::string>{"Mazo guardado. ¡Al duelo!"});
    // Together with the 60 frames above this makes 119, one short of the stop, so the next frame
    // proves the exact moment.
    cuadros(59);
    EXPECT_TRUE(paradas.empty());
    cuadros(1);
    EXPECT_EQ(paradas, std::vector<std::string>{"mazo listo"}) << "no room: the run stops";
    EXPECT_EQ(armar_estado(), 0u);
    EXPECT_EQ(armar_filtro_mando(0, BOTON_CRUZ), BOTON_CRUZ);
}

TEST_F(Armar, SalidasDeBuildDeck) {
    setenv("TESSARN_ARMAR_MAZO", "5", 1);
    // The player leaves early: straight to saving.
    iniciar();
    hasta_build_deck();
    modo(MODO_MAZO);
    // Only 30 of the 300 countdown frames pass, so leaving now must skip the Circle presses and go
    // straight to saving.
    cuadros(30);
    modo(MODO_CAMPANA);
    cuadros(1);
    EXPECT_EQ(armar_estado(), 6u);

    // Build Deck does not let go: 12 Circles, then the 13th try gives up.
    iniciar();
    pulsadas.clear();
    hasta_build_deck();
    modo(MODO_MAZO);
    // One frame to notice that Build Deck is open and 300 for the five seconds.
    cuadros(5 * 60 + 1);
    EXPECT_EQ(armar_estado(), 5u);
    pulsadas.clear();
    avisos.clear();
    // The mode value stays on Build Deck, so every Circle fails. Twelve presses 40 frames apart
    // take 480 frames, and the next turn gives up instead of pressing.
    std::string r = cuadros(13 * 40);
    EXPECT_EQ(pulsadas.size(), 12u);
    EXPECT_TRUE(prueba_tiene(r, "modo armar mazo: Build Deck no deja salir (¿mazo incompleto?)")) << r;
    EXPECT_EQ(avisos, std::vector<std::string>{"Tu mazo no está completo: se juega con el que tenías guardado."});
    // Just one stop is recorded, because the run before this one was restarted while still saving.
    // Giving up ends like a normal finish, so the duel can go on with the saved deck.
    EXPECT_EQ(paradas, std::vector<std::string>{"mazo listo"});

    // Build Deck never opens.
    paradas.clear();
    modo(MODO_CAMPANA);
    iniciar();
    hasta_build_deck();
    EXPECT_EQ(armar_estado(), 3u);
    avisos.clear();
    // The mode value never changes to Build Deck, so the wait in state 3 must run out within these
    // frames.
    r = cuadros(600);
    EXPECT_TRUE(prueba_tiene(r, "no se llegó a Build Deck (¿la tarjeta no tiene partida de este mod?)")) << r;
    EXPECT_EQ(avisos, std::vector<std::string>{"No se pudo abrir Build Deck: se juega con el mazo guardado."});
    EXPECT_EQ(paradas, std::vector<std::string>{"mazo listo"});
}

// With a room set, the walk to Build Deck and the saving run unpaced behind a banner, and normal
// pace returns only while the player builds. The end calls the hand-over function once and does
// not stop the run.
TEST_F(Armar, ConSalaCallaYEntregaAlDuelo) {
    setenv("TESSARN_ARMAR_MAZO", "1", 1);
    setenv("TESSARN_RED_SALA", "ABC", 1);
    motor_mazo_listo = entregar;
    EXPECT_TRUE(prueba_tiene(iniciar(), "modo armar mazo: 1 s y después el duelo en línea"));
    EXPECT_EQ(armar_sin_espera(), 1) << "muted behind the banner: unpaced";
    EXPECT_EQ(overlays.cartel_puntos, 1);
    hasta_build_deck();
    modo(MODO_MAZO);
    cuadros(1);
    EXPECT_EQ(armar_sin_espera(), 0);
    EXPECT_EQ(overlays.cartel_puntos, 0);
    cuadros(60);
    EXPECT_EQ(armar_sin_espera(), 1) << "saving behind the banner";
    modo(MODO_CAMPANA);
    // One frame to see that Build Deck was left, then the 120 frames of saving.
    cuadros(1 + 120);
    EXPECT_TRUE(paradas.empty());
    EXPECT_EQ(entregas, 1);
    EXPECT_EQ(armar_sin_espera(), 0);
}

// No build time is set here: the room and the chooser setting are enough to start the mode.
TEST_F(Armar, ElElectorNoAbreBuildDeckYEscribeSuMazo) {
    setenv("TESSARN_RED_SALA", "ABC", 1);
    setenv("TESSARN_RED_PREVIO_SELECTOR", "1", 1);
    std::string c = "[";
    // Builds a list of forty different card numbers, 200 to 239, as the chosen deck.
    for (int i = 0; i < 40; i++) c += (i ? "," : "") + std::to_string(200 + i);
    setenv("TESSARN_RIVAL_BARAJAS", ("[{\"c\":" + c + "],\"n\":\"A\"}]").c_str(), 1);
    // The save is given one copy of each card, which is what the deck uses.
    for (int i = 0; i < 40; i++) duelo_fijar_poseidas(&m.ctx, 200 + i, 1);
    motor_mazo_listo = entregar;
    iniciar();
    cuadros(5);
    evento_foto.pantalla = PANTALLA_MENU;
    // Stops 5 frames into the 60-frame wait before the fifth table step, where the normal walk
    // would go on to Build Deck.
    cuadros(41 + 30 + 45 + 20 + 45 + 240 + 5);
    EXPECT_EQ(armar_estado(), 8u);
    ASSERT_EQ(pulsadas.size(), 5u) << "START and the first four steps only";
    EXPECT_EQ(pulsadas[4].second, BOTON_CRUZ);
    std::string r = cuadros(120);
    EXPECT_TRUE(prueba_tiene(r, "previo: la baraja elegida va al mazo de la partida")) << r;
    // The deck is forty 16-bit card numbers in a row, so card i lies 2 * i bytes from the start,
    // the last one at 0x801D024E.
    for (int i = 0; i < 40; i++) EXPECT_EQ(bus_leer16(&m.ctx, 0x801D0200 + 2 * i), 200u + i) << i;
    EXPECT_EQ(armar_estado(), 6u);
    // More than the 120 frames that saving takes, so the hand-over has happened and any late press
    // would have shown up.
    cuadros(200);
    EXPECT_EQ(pulsadas.size(), 5u) << "Build Deck never opened";
    EXPECT_EQ(entregas, 1);
}

}  // namespace
