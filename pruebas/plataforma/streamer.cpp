// The streamer window: its opening, the waiting panel, the game copied with its
// covers, and closing it alone.
#include "pruebas/plataforma/apoyo_plataforma.h"
#include "pruebas/plataforma/apoyo_pantalla.h"

#include <climits>
#include <vector>

using Tapa = ZonaTapar;

// The settings are in place before the engine starts, and each test starts it itself, because some
// need more settings first.
struct Streamer : ::testing::Test {
    Ajustes ajustes;
    void SetUp() override {
        registro_prueba_abrir();
        ajustes.poner("TESSARN_FRANJA", "0");
        ajustes.poner("TESSARN_STREAMER", "1");
    }
    // TitulosYTamanos has already closed the platform when this runs, so a second close has to be
    // harmless.
    void TearDown() override { plataforma_cerrar(); }
    // The capture call only names the file; the picture is written during the present that
    // follows, so the path is ready to read on return. A failed capture shows up as a null Bmp::s
    // in the caller.
    std::string foto(const char *nombre) {
        std::string ruta = prueba_carpeta() + "/" + nombre;
        plataforma_streamer_captura(ruta.c_str());
        plataforma_presentar_gl(pintar_juego, nullptr);
        return ruta;
    }
};

TEST_F(Streamer, TitulosYTamanos) {
    struct Caso {
        const char *idioma, *aspecto, *oculta;
        const char *titulo;
        int w, h;
    } casos[] = {
        {"es-AR", "4:3", "0", "Para transmitir · Tessarn Engine", 960, 720},
        {"pt", "16:9", "0", "For streaming · Tessarn Engine", 1280, 720},
        {"es", "4:3", "1", "Para transmitir · Tessarn Engine", 960, 720},
    };
    for (const Caso &c : casos) {
        ajustes.poner("TESSARN_IDIOMA_APP", c.idioma);
        ajustes.poner("TESSARN_ASPECT", c.aspecto);
        ajustes.poner("TESSARN_VENTANA_OCULTA", c.oculta);
        // The log is opened again for each case: the first and third share a title, so a line left
        // by the first could satisfy the third.
        registro_prueba_abrir();
        ASSERT_EQ(iniciar_motor(), 0);
        ASSERT_EQ(plataforma_streamer_abierta(), 1);
        SDL_Window *v = SDL_GetWindowFromID(plataforma_streamer_id());
        ASSERT_NE(v, nullptr);
        EXPECT_STREQ(SDL_GetWindowTitle(v), c.titulo);
        int w = 0, h = 0;
        SDL_GetWindowSize(v, &w, &h);
        // Both shapes are 720 high: 720 × 4 / 3 = 960 and 720 × 16 / 9 = 1280.
        EXPECT_EQ(w, c.w);
        EXPECT_EQ(h, c.h);
        EXPECT_EQ((SDL_GetWindowFlags(v) & SDL_WINDOW_HIDDEN) != 0, c.oculta[0] == '1');
        EXPECT_TRUE(registro_tiene(std::string("plataforma: modo streamer: ventana «") + c.titulo + "»"));
        plataforma_cerrar();
    }
}

TEST_F(Streamer, PanelDeEsperaYJuegoConTapas) {
    ASSERT_EQ(iniciar_motor(), 0);
    // No duel to show: the waiting panel.
    Bmp espera(foto("espera.bmp"));
    ASSERT_NE(espera.s, nullptr);
    EXPECT_EQ(espera.rgb(5, 5), 0x090E0Eu);        // waiting background
    EXPECT_EQ(espera.rgb(480, 280), 0x14161Cu);    // the panel's plate
    // Covers are in the game's 320 × 240 units, three window pixels each. The first spans 480 to
    // 960 by 360 to 720, which holds (720, 400). The second is 0.5 × 3 = 1.5 pixels wide, from x =
    // 30 to 31.5, so (31, 660) would fall under it if it were drawn.
    Tapa tapas[] = {{160, 120, 160, 120, 0}, {10, 200, 0.5f, 30, 0}};
    plataforma_streamer_cartas(1, tapas, 2);
    plataforma_presentar_gl(pintar_juego, nullptr);  // the first copy
    Bmp juego(foto("juego.bmp"));
    ASSERT_NE(juego.s, nullptr);
    // The test picture is green in its upper part and red below. These two points lie outside both
    // covers and must show it unchanged.
    EXPECT_EQ(juego.rgb(100, 100), 0x00FF00u);
    EXPECT_EQ(juego.rgb(100, 500), 0xFF0000u);
    EXPECT_EQ(juego.rgb(720, 400), 0x14161Cu);  // covered
    EXPECT_EQ(juego.rgb(31, 660), 0xFF0000u);   // a 1.5-pixel cover is skipped
    // The banner's first line replaces the game.
    plataforma_cartel("Conectando\nsegunda línea", 1);
    Bmp cartel(foto("cartel.bmp"));
    EXPECT_EQ(cartel.rgb(5, 5), 0x090E0Eu);
}

TEST_F(Streamer, Reversos) {
    ASSERT_EQ(iniciar_motor(), 0);
    // 20 × 28 pixels of four bytes each, all opaque white.
    std::vector<uint8_t> blanco(20 * 28 * 4, 255);
    plataforma_streamer_imagen(blanco.data(), 20, 28);
    // 16 bytes back an image declared as 5000 × 1, which would need 20000, so copying before the
    // size check would read past the end.
    std::vector<uint8_t> enorme(16);
    plataforma_streamer_imagen(enorme.data(), 5000, 1);  // refused before any copy
    plataforma_presentar_gl(pintar_juego, nullptr);
    // The cover's last field asks for a number of card backs. Its sign is dropped, 0 counts as 1,
    // and the result is capped at 120. INT_MIN is the edge case, as its positive value does not
    // fit in an int. The 320 × 40 cover, eight times wider than high, gets none.
    struct Caso {
        Tapa tapa;
        int reversos;
    } casos[] = {
        {{20, 20, 200, 150, -2}, 2}, {{20, 20, 200, 150, 0}, 1},           {{20, 20, 200, 150, 3}, 3},
        {{0, 0, 320, 240, INT_MIN}, 120}, {{0, 0, 320, 240, 1000000000}, 120}, {{0, 0, 320, 40, 5}, 0},  // wide
    };
    for (const Caso &c : casos) {
        plataforma_streamer_cartas(1, &c.tapa, 1);
        plataforma_presentar_gl(pintar_juego, nullptr);
        EXPECT_EQ(plataforma_streamer_reversos_puestos(), c.reversos) << c.tapa.cartas << " " << c.tapa.alto;
    }
}

TEST_F(Streamer, CerrarSoloLaSuya) {
    ASSERT_EQ(iniciar_motor(), 0);
    SDL_Event e{};
    e.type = SDL_EVENT_WINDOW_CLOSE_REQUESTED;
    // The close request names the streamer window, so the pump must still return 1 and the game go
    // on.
    e.window.windowID = plataforma_streamer_id();
    SDL_PushEvent(&e);
    EXPECT_EQ(plataforma_eventos(), 1);
    EXPECT_EQ(plataforma_streamer_abierta(), 0);
    // Presenting has to work with the streamer window gone.
    plataforma_presentar_gl(pintar_juego, nullptr);
}

// Runs the real program in its own process, set up through its arguments and environment instead
// of the fixture. No duel is running, so the streamer picture must show the waiting panel's
// colours.
TEST(StreamerMotor, TessarnMuestraElPanelDeEspera) {
    std::string principal = prueba_carpeta() + "/principal.bmp", streamer = prueba_carpeta() + "/streamer.bmp";
    ResultadoProceso r = prueba_ejecutar(
        prueba_build("tessarn"),
        {"--exe", prueba_build("pruebas/mips/escena_tono.exe"), "--rapido", "--cuadros", "30", "--captura", principal, "--captura-cuadro", "20"},
        {"TESSARN_STREAMER=1", "TESSARN_PRUEBA_STREAMER_CAPTURA=" + streamer, "TESSARN_GPU_MODE=MIXTO"});
    EXPECT_NE(r.errores.find("plataforma: modo streamer: ventana «Para transmitir · "), std::string::npos) << r.errores;
    Bmp b(streamer);
    ASSERT_NE(b.s, nullptr) << r.errores;
    EXPECT_EQ(b.rgb(5, 5), 0x090E0Eu);
    EXPECT_EQ(b.rgb(480, 280), 0x14161Cu);
    Bmp p(principal);
    // The main window's capture only has to exist and load.
    ASSERT_NE(p.s, nullptr);
}
