// The touch pad in a running platform: finger events through the pump, the
// automatic mode, and the pad drawn in a capture.
#include "pruebas/plataforma/apoyo_plataforma.h"

#include <fstream>

// Turns pixel positions into SDL finger events and checks what the running platform makes of them:
// pad buttons, sound, pad visibility and drawn pixels. Tests write their settings first, because
// they count on iniciar_motor() seeing them, then look up a button's centre and send fingers to
// it. SDL finger coordinates are fractions of the window, hence the division by its pixel size,
// and each event is pumped at once so the next line sees its effect. The last test runs the built
// program as a separate process and judges only its capture.
static void empujar_dedo(SDL_EventType tipo, SDL_FingerID id, float x, float y) {
    SDL_Event e{};
    e.type = tipo;
    e.tfinger.touchID = 7;
    e.tfinger.fingerID = id;
    int w = 0, h = 0;
    SDL_GetWindowSizeInPixels(plataforma.ventana, &w, &h);
    e.tfinger.x = x / w;
    e.tfinger.y = y / h;
    e.tfinger.windowID = SDL_GetWindowID(plataforma.ventana);
    SDL_PushEvent(&e);
    plataforma_eventos();
}

// Searches the live button list for an exact match of bits and action, so the sound button is
// found with bits 0 plus its action. With no match it returns the first entry, so a wrong lookup
// shows up as a failed expectation, not as an error here.
static const BotonTactil &boton(uint16_t bits, int accion = 0) {
    const EstadoTactil &t = plataforma.tactil;
    for (int i = 0; i < t.cuenta; i++)
        if (t.lista[i].bits == bits && t.lista[i].accion == accion) return t.lista[i];
    return t.lista[0];
}

struct TactilPantalla : ::testing::Test {
    Ajustes ajustes;
    void SetUp() override {
        registro_prueba_abrir();
        ajustes.poner("TESSARN_FRANJA", "0");
    }
    void TearDown() override { plataforma_cerrar(); }
    uint16_t mando() {
        EstadoMando m{};
        plataforma_leer_mando(0, &m);
        return m.botones;
    }
};

// Finger 1 holds Cross and finger 2 holds Circle, so lifting one must leave the other pressed.
// Sliding finger 1 onto the sound button then releases Cross without toggling the sound.
TEST_F(TactilPantalla, DedosPorElBombeo) {
    ajustes.poner("TESSARN_TOUCH", "1");
    ASSERT_EQ(iniciar_motor(), 0);
    ASSERT_EQ(plataforma.tactil.visible, 1);
    const BotonTactil &x = boton(BOTON_CRUZ), &o = boton(BOTON_CIRCULO), &son = boton(0, TACTIL_SONIDO);
    empujar_dedo(SDL_EVENT_FINGER_DOWN, 1, x.x, x.y);
    empujar_dedo(SDL_EVENT_FINGER_DOWN, 2, o.x, o.y);
    EXPECT_EQ(mando() & (BOTON_CRUZ | BOTON_CIRCULO), BOTON_CRUZ | BOTON_CIRCULO);
    empujar_dedo(SDL_EVENT_FINGER_UP, 2, o.x, o.y);
    EXPECT_EQ(mando() & (BOTON_CRUZ | BOTON_CIRCULO), BOTON_CRUZ);
    // The starting value is kept because the test checks a change of the flag, whichever state it
    // starts in.
    int silencio = plataforma.silencio;
    empujar_dedo(SDL_EVENT_FINGER_MOTION, 1, son.x, son.y);
    EXPECT_EQ(mando() & BOTON_CRUZ, 0);
    EXPECT_EQ(plataforma.silencio, silencio);
    empujar_dedo(SDL_EVENT_FINGER_UP, 1, son.x, son.y);
    empujar_dedo(SDL_EVENT_FINGER_DOWN, 3, son.x, son.y);
    EXPECT_NE(plataforma.silencio, silencio);  // a new touch on it toggles the sound
    empujar_dedo(SDL_EVENT_FINGER_UP, 3, son.x, son.y);
}

// The button list must be filled even while the pad is hidden, since the first touch is aimed with
// it. That one touch both shows the pad and counts as a press.
TEST_F(TactilPantalla, ModoAutomatico) {
    ajustes.poner("TESSARN_TOUCH", "auto");
    ASSERT_EQ(iniciar_motor(), 0);
    EXPECT_EQ(plataforma.tactil.visible, 0);
    const BotonTactil &x = boton(BOTON_CRUZ);
    empujar_dedo(SDL_EVENT_FINGER_DOWN, 1, x.x, x.y);
    EXPECT_EQ(plataforma.tactil.visible, 1);
    EXPECT_EQ(mando() & BOTON_CRUZ, BOTON_CRUZ);
    empujar_dedo(SDL_EVENT_FINGER_UP, 1, x.x, x.y);
    SDL_Event e{};
    e.type = SDL_EVENT_GAMEPAD_BUTTON_DOWN;
    SDL_PushEvent(&e);
    plataforma_eventos();
    EXPECT_EQ(plataforma.tactil.visible, 0);
}

// Paints a black frame, so any brightness in the capture comes from what is drawn over it.
static void negro(void *, int, int, int, int) {
    plataforma.gl.ClearColor(0, 0, 0, 1);
    plataforma.gl.Clear(GL_COLOR_BUFFER_BIT);
}

// Adds the three colour bytes, giving 0 for black up to 765 for white.
static int brillo(const Bmp &b, float x, float y) {
    uint32_t c = b.rgb((int)x, (int)y);
    return (int)(c >> 16 & 255) + (int)(c >> 8 & 255) + (int)(c & 255);
}

TEST_F(TactilPantalla, PadDibujadoConSuDistribucionGuardada) {
    std::string ruta = prueba_carpeta() + "/pos.txt";
    // The saved halves put the d-pad at the window's centre: 480, 360 in a 960 by 720 window.
    std::ofstream(ruta) << "h 0 0.5 0.5\n";
    ajustes.poner("TESSARN_TOUCH", "1");
    ajustes.poner("TESSARN_TACTIL_POSICIONES", ruta);
    ASSERT_EQ(iniciar_motor(), 0);
    EXPECT_NEAR(plataforma.tactil.cruz_x, 480, 0.01);
    EXPECT_NEAR(plataforma.tactil.cruz_y, 360, 0.01);
    const BotonTactil &arriba = boton(BOTON_ARRIBA), &x = boton(BOTON_CRUZ);
    // The finger stays down through the capture so that Cross is drawn pressed.
    empujar_dedo(SDL_EVENT_FINGER_DOWN, 1, x.x, x.y);
    std::string foto = prueba_carpeta() + "/pad.bmp";
    // The request comes before the frame is presented, because that frame is the one captured.
    plataforma_pedir_captura(foto.c_str());
    plataforma_presentar_gl(negro, nullptr);
    Bmp b(foto);
    ASSERT_NE(b.s, nullptr);
    // The rim of the up arrow's box, where the d-pad was dropped; the pressed Cross
    // brighter than the idle Circle; nothing at the d-pad's default place.
    EXPECT_GT(brillo(b, arriba.x, arriba.y - arriba.alto / 2 + 4), 200);
    const BotonTactil &o = boton(BOTON_CIRCULO);
    EXPECT_GT(brillo(b, x.x, x.y - x.alto / 2 + 4), brillo(b, o.x, o.y - o.alto / 2 + 4) + 100);
    EXPECT_EQ(brillo(b, 0.27f * 720 * 0.78f, 720 - 0.3f * 720 * 0.78f - 0.135f * 720 * 0.78f), 0);
}

TEST(TactilMotor, TessarnDibujaLaCruzDondeSeGuardo) {
    std::string pos = prueba_carpeta() + "/pos.txt", foto = prueba_carpeta() + "/tactil.bmp";
    std::ofstream(pos) << "h 0 0.5 0.5\n";
    ResultadoProceso r = prueba_ejecutar(
        prueba_build("tessarn"),
        {"--exe", prueba_build("pruebas/mips/escena_tono.exe"), "--rapido", "--cuadros", "30", "--captura", foto,
         "--captura-cuadro", "20"},
        {"TESSARN_TOUCH=1", "TESSARN_TACTIL_POSICIONES=" + pos, "TESSARN_GPU_MODE=MIXTO", "TESSARN_FRANJA=0"});
    Bmp b(foto);
    ASSERT_NE(b.s, nullptr) << r.errores;
    float W = (float)b.s->w, H = (float)b.s->h, s = W < H ? W : H;
    // Landscape pictures narrower than 1.75 to 1 use a smaller pad. At 960 by 720 the ratio is
    // 1.33, so s goes from 720 to 561.6.
    if (W > H && W / H < 1.75f) s *= 0.78f;
    // The rim at the top of the up arrow's box, at the saved place and at the default one.
    float guardado = brillo(b, W / 2, H / 2 - 0.135f * s - 0.075f * s + 3);
    // The background is not forced to black here, so the two places are compared with each other
    // instead of with fixed levels.
    float defecto = brillo(b, 0.27f * s, H - 0.3f * s - 0.135f * s - 0.075f * s + 3);
    EXPECT_GT(guardado, defecto + 100) << guardado << " " << defecto;
}
