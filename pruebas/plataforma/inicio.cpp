// Platform start under the offscreen video driver: settings, window, GL context,
// swap interval and the failure paths.
#include "pruebas/plataforma/apoyo_plataforma.h"

#include <fstream>

#include "plataforma/config.h"

// Starts the platform under different settings and checks what comes of it: the settings reader is
// tried alone first, then the window, the GL context, the swap interval and starts that fail.
// Settings and saved preferences have to be in place before iniciar_motor, and the results are
// read from plataforma, from SDL and from the log. A start does nothing while the platform is
// already running, so tests that start it in a loop close it at the end of each round, and
// TearDown closes whatever is left.
struct Inicio : ::testing::Test {
    Ajustes ajustes;
    void SetUp() override {
        registro_prueba_abrir();
        // The strip adds to the window's height, so it is switched off to let the plain sizes be
        // compared.
        ajustes.poner("TESSARN_FRANJA", "0");
    }
    void TearDown() override { plataforma_cerrar(); }
    void tamano(int *w, int *h) { SDL_GetWindowSize(plataforma.ventana, w, h); }
};

TEST(Ajustes, TablaDeAjustes) {
    struct Caso {
        const char *clave, *valor;
        // A pointer to member lets each row name the field it checks, so one loop serves settings
        // of different kinds.
        int AjustesPlataforma::*campo;
        int esperado;
    } casos[] = {
        {"TESSARN_ASPECT", "WIDE", &AjustesPlataforma::aspecto, 1},
        {"TESSARN_ASPECT", "16:9", &AjustesPlataforma::aspecto, 1},
        {"TESSARN_ASPECT", "Estirar", &AjustesPlataforma::aspecto, 2},
        {"TESSARN_ASPECT", "4:3", &AjustesPlataforma::aspecto, 0},
        {"TESSARN_FILTER", "N\xc3\x8dTIDO", &AjustesPlataforma::filtro, 0},
        {"TESSARN_FILTER", "nearest", &AjustesPlataforma::filtro, 0},
        {"TESSARN_FILTER", "0", &AjustesPlataforma::filtro, 0},
        {"TESSARN_FILTER", "suave", &AjustesPlataforma::filtro, 1},
        {"TESSARN_TOUCH", "AUTO", &AjustesPlataforma::tactil, -1},
        {"TESSARN_TOUCH", "on", &AjustesPlataforma::tactil, 1},
        {"TESSARN_TOUCH", "no", &AjustesPlataforma::tactil, 0},
        {"TESSARN_AUDIO_RATE", "48000", &AjustesPlataforma::audio_hz, 48000},
        {"TESSARN_STICK_DPAD", "0", &AjustesPlataforma::stick_dpad, 0},
    };
    // Words match in either case, accented letters included, and several may share a value: WIDE
    // and 16:9 both give 1. Touch has a third state, -1 for automatic.
    for (const Caso &c : casos) {
        Ajustes a;
        a.poner(c.clave, c.valor);
        AjustesPlataforma aj;
        // The defaults go in first and the reader writes the settings over them. The other way
        // round the defaults would wipe them out.
        plataforma_ajustes_defecto(&aj);
        plataforma_leer_ajustes(&aj);
        EXPECT_EQ(aj.*c.campo, c.esperado) << c.clave << "=" << c.valor;
    }
}

TEST(Ajustes, TamanoDeVentana) {
    struct Caso {
        const char *escala, *w, *h;
        int ancho, alto;
    } casos[] = {
        {"3", "", "", 960, 720},     {"2", "", "", 640, 480},     {"9", "", "", 960, 720},
        {"", "300", "400", 960, 720}, {"", "800", "600", 800, 600}, {"1", "1000", "700", 1000, 700},
    };
    // An empty value counts as not set. Scale 2 gives 640x480, while 9 gives the same 960x720 as
    // 3. An explicit 1000x700 wins over the scale, but 300x400 is refused and the default size
    // stays.
    for (const Caso &c : casos) {
        Ajustes a;
        a.poner("TESSARN_WINDOW_SCALE", c.escala);
        a.poner("TESSARN_WINDOW_W", c.w);
        a.poner("TESSARN_WINDOW_H", c.h);
        AjustesPlataforma aj;
        plataforma_ajustes_defecto(&aj);
        plataforma_leer_ajustes(&aj);
        EXPECT_EQ(aj.ancho, c.ancho) << c.escala << " " << c.w << "x" << c.h;
        EXPECT_EQ(aj.alto, c.alto) << c.escala << " " << c.w << "x" << c.h;
    }
}

TEST_F(Inicio, ArrancaSinPantallaConContextoCore) {
    ajustes.poner("TESSARN_WINDOW_SCALE", "2");
    ASSERT_EQ(iniciar_motor(), 0);
    int w = 0, h = 0;
    tamano(&w, &h);
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 480);
    EXPECT_TRUE(plataforma_ventana_visible());
    EXPECT_EQ(plataforma_usa_gles(), 0);
    EXPECT_EQ(plataforma_es_movil(), 0);
    EXPECT_NE(plataforma_gl_funcion("glGetString"), nullptr);
    const char *version = (const char *)plataforma.gl.GetString(GL_VERSION);
    int mayor = 0, menor = 0;
    ASSERT_EQ(sscanf(version, "%d.%d", &mayor, &menor), 2);
    // Joins the version into one number, so 3.3 becomes 33 and 4.1 becomes 41, and any version
    // from 3.3 up passes.
    EXPECT_GE(mayor * 10 + menor, 33);
    GLint perfil = 0;
    plataforma.gl.GetError();
    auto get_integerv = (void(APIENTRY *)(GLenum, GLint *))plataforma_gl_funcion("glGetIntegerv");
    get_integerv(GL_CONTEXT_PROFILE_MASK, &perfil);
    EXPECT_TRUE(perfil & GL_CONTEXT_CORE_PROFILE_BIT);
    EXPECT_TRUE(registro_tiene("plataforma: ventana «Tessarn Engine»"));
    EXPECT_TRUE(registro_tiene("plataforma: GL "));
    EXPECT_TRUE(registro_tiene("plataforma: calidad alta (automática; el aparato: alta"));
    // A second start does nothing.
    EXPECT_EQ(iniciar_motor(), 0);
    plataforma_cerrar();
    // After closing, the lookup gives null instead of a pointer that belongs to a context already
    // gone.
    EXPECT_EQ(plataforma_gl_funcion("glGetString"), nullptr);
    EXPECT_EQ(plataforma_ventana_visible(), 0);
}

TEST_F(Inicio, LaFranjaSumaSuAltura) {
    ajustes.poner("TESSARN_FRANJA", "1");
    ASSERT_EQ(iniciar_motor(), 0);
    int w = 0, h = 0;
    tamano(&w, &h);
    EXPECT_EQ(w, 960);
    // 720 x 0.032 = 23.04, plus 0.5 is 23.54, cut to 23. That is above the minimum of 18, so 23 is
    // used.
    EXPECT_EQ(h, 720 + 23);  // max(18, 720 x 0.032 + 0.5)
}

TEST_F(Inicio, BarraSpeedrunSumaSuAltura) {
    ajustes.poner("TESSARN_SPEEDRUN", "1");
    ASSERT_EQ(iniciar_motor(), 0);
    int w = 0, h = 0;
    tamano(&w, &h);
    EXPECT_EQ(h, 720 + 72);
}

// The interval logged is the one actually in force.
TEST_F(Inicio, IntervaloDePresentacion) {
    struct Caso {
        const char *vsync;  // nullptr: not set at all
        bool vsync_activo;
    } casos[] = {{nullptr, false}, {"1", true}, {"", true}, {"0", false}};
    // Not set and set to empty differ here: without the variable vsync is off, while an empty
    // value turns it on.
    for (const Caso &c : casos) {
        Ajustes a;
        if (c.vsync) a.poner("TESSARN_VSYNC", c.vsync);
        registro_prueba_abrir();
        ASSERT_EQ(iniciar_motor(), 0);
        EXPECT_EQ(plataforma.ajustes.vsync, c.vsync_activo ? 1 : 0) << (c.vsync ? c.vsync : "(sin)");
        int intervalo = 99;
        // Asked from SDL because a driver may refuse the requested interval. The log line has to
        // agree with this number, not with the setting.
        ASSERT_TRUE(SDL_GL_GetSwapInterval(&intervalo));
        char linea[80];
        snprintf(linea, sizeof linea, "intervalo de presentación %d\n", intervalo);
        EXPECT_TRUE(registro_tiene(linea)) << registro_prueba();
        // Only the off case fixes the interval. With vsync on, the offscreen driver decides what
        // it accepts, so just the setting is checked.
        if (!c.vsync_activo) EXPECT_EQ(intervalo, 0);
        plataforma_cerrar();
    }
}

TEST_F(Inicio, ContextoEsNativoCuandoSePideAngle) {
    ajustes.poner("TESSARN_ANGLE", "1");
    ASSERT_EQ(iniciar_motor(), 0) << registro_prueba();
    EXPECT_EQ(plataforma_usa_gles(), 1);
    EXPECT_TRUE(registro_tiene("plataforma: ANGLE pedido (ANGLE=1)"));
    const char *version = (const char *)plataforma.gl.GetString(GL_VERSION);
    // Compares 11 characters, up to the major version, so any 3.x context passes.
    EXPECT_EQ(strncmp(version, "OpenGL ES 3", 11), 0) << version;
    // The present program compiled for ES and a frame goes through.
    uint16_t px[4] = {0x001F, 0x03E0, 0x7C00, 0x7FFF};
    plataforma_presentar_pixeles(px, 2, 2, 0, 1);
    // An error left by building the program or by drawing the frame would still be waiting here.
    EXPECT_EQ(plataforma.gl.GetError(), (GLenum)GL_NO_ERROR);
}

// SDL reads its own variables once per process: hints stand in for them here.
TEST_F(Inicio, FallosDevuelvenMenosUno) {
    SDL_SetHintWithPriority(SDL_HINT_VIDEO_DRIVER, "no-hay-tal", SDL_HINT_OVERRIDE);
    EXPECT_EQ(iniciar_motor(), -1);
    EXPECT_TRUE(registro_tiene("plataforma: SDL_Init: ")) << registro_prueba();
    SDL_ResetHint(SDL_HINT_VIDEO_DRIVER);

    // No GL library: neither the window nor a context can be made.
    SDL_SetHintWithPriority(SDL_HINT_OPENGL_LIBRARY, "/no-existe/libGL.so", SDL_HINT_OVERRIDE);
    // Both libraries are blocked because a video driver may load GL through either one.
    SDL_SetHintWithPriority(SDL_HINT_EGL_LIBRARY, "/no-existe/libEGL.so", SDL_HINT_OVERRIDE);
    registro_prueba_abrir();
    EXPECT_EQ(iniciar_motor(), -1);
    // Depending on the driver the failure shows up when the window is made or only at the context,
    // so either message is accepted.
    EXPECT_TRUE(registro_tiene("plataforma: ventana: ") || registro_tiene("plataforma: contexto GL: "))
        << registro_prueba();
    SDL_ResetHint(SDL_HINT_OPENGL_LIBRARY);
    SDL_ResetHint(SDL_HINT_EGL_LIBRARY);

    // After a failed start a good one works.
    registro_prueba_abrir();
    // Works only if the failed starts left nothing half open that would make this one return early
    // or fail.
    EXPECT_EQ(iniciar_motor(), 0) << registro_prueba();
}

TEST_F(Inicio, VentanaOcultaNoSeMuestraPeroPresenta) {
    ajustes.poner("TESSARN_VENTANA_OCULTA", "1");
    ASSERT_EQ(iniciar_motor(), 0);
    EXPECT_EQ(plataforma_ventana_visible(), 0);
    std::string ruta = prueba_carpeta() + "/oculta.bmp";
    // Requested before presenting, since the picture is taken from a frame presented afterwards.
    plataforma_pedir_captura(ruta.c_str());
    uint8_t rgb[3] = {255, 0, 0};
    plataforma_presentar_pixeles(rgb, 1, 1, 0, 2);
    Bmp bmp(ruta);
    ASSERT_NE(bmp.s, nullptr);
    // The single red pixel is stretched over the picture, so the middle of the 960x720 window must
    // be red.
    EXPECT_EQ(bmp.rgb(480, 360), 0xFF0000u);
}

TEST_F(Inicio, LugarRecordadoSoloSiSeVe) {
    SDL_Rect pantalla{};
    {
        // The display's bounds are needed before the engine starts, to write the saved place. SDL
        // is shut down again so that iniciar_motor begins from nothing.
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), true);
        SDL_GetDisplayUsableBounds(SDL_GetPrimaryDisplay(), &pantalla);
        SDL_Quit();
    }
    struct Caso {
        int x, y;
        bool usado;
    } casos[] = {{pantalla.x + 50, pantalla.y + 40, true},
                 {pantalla.x + pantalla.w - 100, pantalla.y + 40, false},  // only 100 pixels on the display
                 {pantalla.x - 5000, pantalla.y - 5000, false}};
    for (const Caso &c : casos) {
        char texto[128];
        snprintf(texto, sizeof texto, "GENERACION=6\nVENTANA=%d,%d,800,600,0\n", c.x, c.y);
        // Opening the file again empties it, so nothing from the previous round remains, and it is
        // closed before the engine reads it.
        std::ofstream(prueba_carpeta() + "/preferencias-motor.txt") << texto;
        registro_prueba_abrir();
        ASSERT_EQ(iniciar_motor(), 0);
        int w = 0, h = 0;
        tamano(&w, &h);
        EXPECT_EQ(registro_tiene("plataforma: ventana en su lugar guardado"), c.usado) << texto;
        // A place that is refused takes its size with it: the window opens at the default 960x720,
        // not at 800x600 somewhere else.
        EXPECT_EQ(w, c.usado ? 800 : 960) << texto;
        EXPECT_EQ(h, c.usado ? 600 : 720) << texto;
        plataforma_cerrar();
    }
}
