// The event pump and the pad mapping: pushed SDL events, virtual gamepads, and a
// keyboard-state seam for held keys (SDL does not derive them from pushed events).
#include "pruebas/plataforma/apoyo_plataforma.h"

#include <fstream>
#include <sstream>

// Drives the event pump and the pad reading with no real devices: key and window events go into
// SDL's queue, held keys come from an array, gamepads are virtual joysticks, and time is a number
// the tests move. The Eventos fixture puts its own keyboard and clock functions into the
// platform's pointers before each test and restores them afterwards. A test calls arrancar,
// changes some input and runs plataforma_eventos to take the queue, then looks at plataforma, the
// log or the preferences file for the result.
static bool teclas_prueba[SDL_SCANCODE_COUNT];
// Has the shape of SDL_GetKeyboardState: the length goes out through the pointer and the array is
// indexed by scancode. Static storage keeps the returned pointer valid between calls.
static const bool *teclado_prueba(int *cuenta) {
    *cuenta = SDL_SCANCODE_COUNT;
    return teclas_prueba;
}
// Milliseconds reported to the platform. They stand still until a test adds to them, so time
// limits can be checked to the exact millisecond.
static uint64_t reloj_prueba;
static uint64_t reloj_fijo(void) { return reloj_prueba; }

// Reads the file from disk on each call, so it shows what has been written by that moment. A
// missing file gives an empty string, in which a search finds nothing.
static std::string leer_prefs() {
    std::ifstream f(plataforma.ruta_preferencias);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

struct Eventos : ::testing::Test {
    Ajustes ajustes;
    const bool *(*teclado_antes)(int *) = nullptr;
    uint64_t (*reloj_antes)(void) = nullptr;
    std::vector<SDL_JoystickID> virtuales;
    void SetUp() override {
        memset(teclas_prueba, 0, sizeof teclas_prueba);
        teclado_antes = plataforma_estado_teclado;
        reloj_antes = plataforma_ms;
        plataforma_estado_teclado = teclado_prueba;
        // Starts away from 0, the value plataforma.ultimo_movimiento holds when no window move is
        // waiting to be saved.
        reloj_prueba = 10000;
        plataforma_ms = reloj_fijo;
        registro_prueba_abrir();
    }
    void arrancar() {
        ASSERT_EQ(iniciar_motor(), 0);
        SDL_PumpEvents();
        // The pump returns 1 to go on and 0 to leave, so the loop ends at the first call without
        // an exit request.
        while (plataforma_eventos() == 0) {}  // drain start-up events
    }
    void TearDown() override {
        plataforma_cerrar();
        for (SDL_JoystickID id : virtuales) SDL_DetachVirtualJoystick(id);
        // The pointers go back only after plataforma_cerrar, so closing still runs with the test's
        // keyboard and clock.
        plataforma_estado_teclado = teclado_antes;
        plataforma_ms = reloj_antes;
        // Undoes the font list that EscapeSinFuenteSaleEnseguida sets, which would leave later
        // tests without a font.
        overlay_fuentes_prueba(nullptr, 0);
    }
    SDL_JoystickID mando_virtual(const char *nombre) {
        SDL_VirtualJoystickDesc d;
        // Clears the whole structure and sets its version, so it has to come before the other
        // fields are filled in.
        SDL_INIT_INTERFACE(&d);
        d.type = SDL_JOYSTICK_TYPE_GAMEPAD;
        d.naxes = SDL_GAMEPAD_AXIS_COUNT;
        d.nbuttons = SDL_GAMEPAD_BUTTON_COUNT;
        d.name = nombre;
        SDL_JoystickID id = SDL_AttachVirtualJoystick(&d);
        virtuales.push_back(id);
        return id;
    }
    // Sets a virtual gamepad's button; the platform reads it through its own handle.
    void boton(SDL_JoystickID id, SDL_GamepadButton b, bool abajo) {
        SDL_Joystick *j = SDL_GetJoystickFromID(id);
        ASSERT_NE(j, nullptr);
        SDL_SetJoystickVirtualButton(j, b, abajo);
        // Applies the new state at once, so a pad read straight afterwards sees it without running
        // the event pump.
        SDL_UpdateJoysticks();
    }
    void eje(SDL_JoystickID id, SDL_GamepadAxis a, int16_t v) {
        SDL_SetJoystickVirtualAxis(SDL_GetJoystickFromID(id), a, v);
        SDL_UpdateJoysticks();
    }
    // An empty slot gives 0, which SDL never uses as a joystick id, so it can't be mistaken for a
    // pad.
    SDL_JoystickID ranura(int i) { return plataforma.mandos[i] ? SDL_GetGamepadID(plataforma.mandos[i]) : 0; }
};

TEST_F(Eventos, CerrarLaVentanaSale) {
    arrancar();
    EXPECT_EQ(plataforma_eventos(), 1);
    SDL_Event e{};
    e.type = SDL_EVENT_WINDOW_CLOSE_REQUESTED;
    e.window.windowID = SDL_GetWindowID(plataforma.ventana);
    SDL_PushEvent(&e);
    empujar_tecla(SDLK_F7, true);  // the rest of the queue is still taken
    EXPECT_EQ(plataforma_eventos(), 0);
    EXPECT_EQ(plataforma.avance, 2);
    // Window and quit events share one union, so the window fields are cleared before the event is
    // used again.
    e = SDL_Event{};
    e.type = SDL_EVENT_QUIT;
    SDL_PushEvent(&e);
    EXPECT_EQ(plataforma_eventos(), 0);
}

TEST_F(Eventos, TeclasDeFuncion) {
    arrancar();
    // F7 goes 0, 2, 4 and back to 0. If the repeated press counted too, the first round would
    // already end at 4.
    int pasos[] = {2, 4, 0, 2};
    for (int esperado : pasos) {
        empujar_tecla(SDLK_F7, true);
        empujar_tecla(SDLK_F7, true, true);  // auto-repeat: ignored
        plataforma_eventos();
        EXPECT_EQ(plataforma.avance, esperado);
    }
    // The F7 rounds left avance at 2. With it cleared, a speed of 2 can come only from the held
    // Space key.
    plataforma.avance = 0;
    empujar_tecla(SDLK_SPACE, true);
    plataforma_eventos();
    EXPECT_EQ(plataforma_velocidad(), 2);
    empujar_tecla(SDLK_SPACE, false);
    plataforma_eventos();
    EXPECT_EQ(plataforma_velocidad(), 1);

    empujar_tecla(SDLK_F10, true);
    plataforma_eventos();
    EXPECT_EQ(plataforma.turbo_factor, 4);
    // The clock has not moved since the key press, so the preference must be written in the same
    // pump call, without the delay used for the window's place.
    EXPECT_NE(leer_prefs().find("TURBO=4\n"), std::string::npos);
    empujar_tecla(SDLK_F9, true);
    plataforma_eventos();
    EXPECT_EQ(plataforma.silencio, 1);
    EXPECT_NE(leer_prefs().find("SILENCIO=1\n"), std::string::npos);
    EXPECT_TRUE(registro_tiene("plataforma: sonido en silencio"));
    EXPECT_TRUE(registro_tiene("plataforma: turbo x4"));

    // Static because a lambda without captures, which is what converts to a plain function
    // pointer, can't reach a local variable.
    static int llamado;
    llamado = 0;
    gancho_tecla_f6 = [](int n) { llamado = n; };
    empujar_tecla(SDLK_F6, true);
    plataforma_eventos();
    gancho_tecla_f6 = nullptr;
    EXPECT_EQ(llamado, 6);
}

TEST_F(Eventos, EscapeSinFuenteSaleEnseguida) {
    static const char *const ninguna[] = {"/no-existe/fuente.ttf"};
    overlay_fuentes_prueba(ninguna, 1);
    arrancar();
    empujar_tecla(SDLK_ESCAPE, true);
    EXPECT_EQ(plataforma_eventos(), 0);
}

TEST_F(Eventos, EscapeConFuentePideElDialogo) {
    arrancar();
    ASSERT_EQ(overlay_fuente(), 1);  // DejaVu Sans Bold from fonts-dejavu-core
    empujar_tecla(SDLK_ESCAPE, true);
    EXPECT_EQ(plataforma_eventos(), 1);
    EXPECT_EQ(plataforma.salir_estado, 1);
    plataforma.salir_estado = 0;
    Ajustes a;
    // Set after the start, so the setting has to be looked up when Escape arrives. With 0 the key
    // neither leaves nor asks.
    a.poner("TESSARN_ESC_SALIR", "0");
    empujar_tecla(SDLK_ESCAPE, true);
    EXPECT_EQ(plataforma_eventos(), 1);
    EXPECT_EQ(plataforma.salir_estado, 0);
}

TEST_F(Eventos, TeclasAsignadas) {
    // Blanks around the names are ignored and the unknown third name is skipped without losing the
    // first two. The empty list below unbinds Circle instead of giving back its default key.
    ajustes.poner("TESSARN_TECLA_CRUZ", "Space, Return ,NoHayTal");
    ajustes.poner("TESSARN_TECLA_CIRCULO", "");
    arrancar();
    struct Caso {
        std::vector<SDL_Scancode> teclas;
        uint16_t bits;
    } casos[] = {
        {{SDL_SCANCODE_SPACE}, BOTON_CRUZ},
        {{SDL_SCANCODE_RETURN}, BOTON_CRUZ | BOTON_START},
        {{SDL_SCANCODE_X}, 0},  // Circle's default key is gone
        {{SDL_SCANCODE_Z}, 0},
        {{SDL_SCANCODE_BACKSPACE}, BOTON_SELECT},
        {{SDL_SCANCODE_A, SDL_SCANCODE_W}, BOTON_CUADRADO | BOTON_R1},
        {{SDL_SCANCODE_LEFT, SDL_SCANCODE_RIGHT, SDL_SCANCODE_UP}, BOTON_ARRIBA},
        {{SDL_SCANCODE_UP, SDL_SCANCODE_DOWN}, 0},
    };
    // Bits of held keys add up, but opposite directions cancel: Left, Right and Up leave only
    // BOTON_ARRIBA. Return gives two bits, as a key assigned to Cross and as Start's own key.
    for (const Caso &c : casos) {
        memset(teclas_prueba, 0, sizeof teclas_prueba);
        for (SDL_Scancode s : c.teclas) teclas_prueba[s] = true;
        EXPECT_EQ(plataforma_sdl_botones(0), c.bits) << SDL_GetScancodeName(c.teclas[0]);
    }
    EXPECT_EQ(plataforma_sdl_botones(1), 0);  // the keyboard serves port 0 only
    EXPECT_EQ(plataforma_sdl_botones(2), 0);
    // Five names are given and 4 is returned: the list stops at four keys.
    EXPECT_EQ(plataforma_sdl_teclas(BOTON_L1 | BOTON_R1, "A,B,C,D,E"), 4);
}

TEST_F(Eventos, MandosConectadosYQuitados) {
    arrancar();
    SDL_JoystickID a = mando_virtual("Mando A"), b = mando_virtual("Mando B");
    plataforma_eventos();
    EXPECT_EQ(ranura(0), a);
    EXPECT_EQ(ranura(1), b);
    // Both slots are already taken, so this pad is neither opened nor logged.
    SDL_JoystickID c = mando_virtual("Mando C");
    SDL_Event e{};
    e.type = SDL_EVENT_GAMEPAD_ADDED;
    e.gdevice.which = a;  // the same id again counts once
    SDL_PushEvent(&e);
    plataforma_eventos();
    EXPECT_EQ(ranura(0), a);
    EXPECT_EQ(ranura(1), b);
    EXPECT_TRUE(registro_tiene("plataforma: mando 1: Mando A"));
    EXPECT_TRUE(registro_tiene("plataforma: mando 2: Mando B"));
    EXPECT_FALSE(registro_tiene("Mando C"));
    EstadoMando m;
    plataforma_leer_mando(1, &m);
    EXPECT_EQ(m.conectado, 1u);

    SDL_DetachVirtualJoystick(a);
    plataforma_eventos();
    EXPECT_EQ(ranura(0), b);  // gamepad 2 becomes port 0's
    EXPECT_EQ(ranura(1), 0u);
    // The third one only comes in with a new added event.
    e.gdevice.which = c;
    // Pushed by hand because SDL announced this pad only once, when it was attached and no slot
    // was free.
    SDL_PushEvent(&e);
    plataforma_eventos();
    EXPECT_EQ(ranura(1), c);
}

TEST_F(Eventos, BotonesYEjesDelMando) {
    arrancar();
    SDL_JoystickID a = mando_virtual("Mando A");
    plataforma_eventos();
    ASSERT_EQ(ranura(0), a);
    boton(a, SDL_GAMEPAD_BUTTON_SOUTH, true);
    boton(a, SDL_GAMEPAD_BUTTON_RIGHT_SHOULDER, true);
    eje(a, SDL_GAMEPAD_AXIS_LEFT_TRIGGER, 32767);  // a virtual trigger runs from -32768 (released)
    eje(a, SDL_GAMEPAD_AXIS_RIGHT_TRIGGER, -32768);
    // Checks the virtual pad itself: a full pull must come through SDL's mapping as a large value,
    // or the L2 bit expected below would prove nothing.
    EXPECT_GT(SDL_GetGamepadAxis(plataforma.mandos[0], SDL_GAMEPAD_AXIS_LEFT_TRIGGER), 16000);
    eje(a, SDL_GAMEPAD_AXIS_LEFTY, -20000);
    eje(a, SDL_GAMEPAD_AXIS_RIGHTX, 32767);
    EstadoMando m;
    plataforma_leer_mando(0, &m);
    // Up comes from the left stick, pushed to -20000, and not from the D-pad. The call with 0 as
    // its second argument, a few lines down, leaves that direction out.
    EXPECT_EQ(m.botones, BOTON_CRUZ | BOTON_R1 | BOTON_L2 | BOTON_ARRIBA);
    EXPECT_EQ(m.ejes[0], 0xFF);
    EXPECT_EQ(m.ejes[1], 0x80);
    // An axis byte is the value shifted up by 32768 and divided by 256: -20000 gives 12768 and
    // then 49, a centred stick 0x80 and 32767 gives 0xFF.
    EXPECT_EQ(m.ejes[3], (uint8_t)((-20000 + 32768) >> 8));
    EXPECT_EQ(plataforma_sdl_botones_mando(plataforma.mandos[0], 0), BOTON_CRUZ | BOTON_R1 | BOTON_L2);
    // Left on the keyboard and Right on the gamepad cancel out.
    eje(a, SDL_GAMEPAD_AXIS_LEFTY, 0);
    boton(a, SDL_GAMEPAD_BUTTON_DPAD_RIGHT, true);
    teclas_prueba[SDL_SCANCODE_LEFT] = true;
    EXPECT_EQ(plataforma_sdl_botones(0) & (BOTON_IZQUIERDA | BOTON_DERECHA), 0);
}

TEST_F(Eventos, AcordeSelectStart) {
    arrancar();
    ASSERT_EQ(overlay_fuente(), 1);
    SDL_JoystickID a = mando_virtual("Mando A");
    plataforma_eventos();
    boton(a, SDL_GAMEPAD_BUTTON_BACK, true);
    boton(a, SDL_GAMEPAD_BUTTON_START, true);
    teclas_prueba[SDL_SCANCODE_RETURN] = true;
    EXPECT_EQ(plataforma_sdl_botones(0), BOTON_SELECT | BOTON_START);  // the keyboard's Start stays
    teclas_prueba[SDL_SCANCODE_RETURN] = false;
    EXPECT_EQ(plataforma_sdl_botones(0), BOTON_SELECT);  // never the gamepad's

    for (int vez = 0; vez < 2; vez++) {
        registro_prueba_abrir();
        plataforma_eventos();
        // The pump call just before starts the count. At 1499 ms nothing happens, and one more
        // millisecond reaches the 1500 that asks to leave.
        reloj_prueba += 1499;
        plataforma_eventos();
        EXPECT_EQ(plataforma.salir_estado, 0);
        reloj_prueba += 1;
        plataforma_eventos();
        EXPECT_EQ(plataforma.salir_estado, 1);
        EXPECT_EQ(plataforma.salir_desde_mando, 1);
        plataforma.salir_estado = 0;  // the dialog said no
        reloj_prueba += 5000;
        plataforma_eventos();
        EXPECT_EQ(plataforma.salir_estado, 0);  // fires once per hold
        EXPECT_TRUE(registro_tiene("plataforma: SELECT + START mantenidos: ¿salir?"));
        // Letting go of one of the two buttons, with a pump call to notice it, is what allows the
        // second round to ask again.
        boton(a, SDL_GAMEPAD_BUTTON_START, false);
        plataforma_eventos();
        boton(a, SDL_GAMEPAD_BUTTON_START, true);
    }
}

TEST_F(Eventos, LugarDeLaVentanaSeGuardaTrasUnSegundo) {
    arrancar();
    SDL_SetWindowSize(plataforma.ventana, 800, 600);
    // A size change may be carried out later by the window system, so this waits for it before the
    // event is pushed.
    SDL_SyncWindow(plataforma.ventana);
    SDL_Event e{};
    e.type = SDL_EVENT_WINDOW_RESIZED;
    e.window.windowID = SDL_GetWindowID(plataforma.ventana);
    SDL_PushEvent(&e);
    plataforma_eventos();
    EXPECT_EQ(leer_prefs().find("VENTANA="), std::string::npos);
    // Exactly 1000 ms is not yet enough: the place is written at 1001, once more than a second has
    // passed since the last change.
    reloj_prueba += 1000;
    plataforma_eventos();
    EXPECT_EQ(leer_prefs().find("VENTANA="), std::string::npos);
    reloj_prueba += 1;
    plataforma_eventos();
    std::string p = leer_prefs();
    EXPECT_NE(p.find(",800,600,0\n"), std::string::npos) << p;
    EXPECT_EQ(plataforma.ultimo_movimiento, 0u);
}
