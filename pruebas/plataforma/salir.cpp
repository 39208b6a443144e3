// The quit dialog driven by pushed SDL events, the top bar and the corner
// indicator read back from the window.
#include <atomic>

#include "pruebas/plataforma/apoyo_pantalla.h"

// The window must already exist when this runs, since the event is stamped with its ID. Fields not
// set here stay zero, including the modifiers and the repeat flag.
static SDL_Event tecla(SDL_Keycode k) {
    SDL_Event e{};
    e.type = SDL_EVENT_KEY_DOWN;
    e.key.windowID = SDL_GetWindowID(plataforma.ventana);
    e.key.key = k;
    e.key.down = true;
    return e;
}
// Gamepad events belong to no window, so no ID is set. The gamepad's own ID stays zero, which
// means these events name no real device.
static SDL_Event boton_mando(SDL_GamepadButton b) {
    SDL_Event e{};
    e.type = SDL_EVENT_GAMEPAD_BUTTON_DOWN;
    e.gbutton.button = (Uint8)b;
    e.gbutton.down = true;
    return e;
}
// SDL_Event is a union, and the window ID sits at the same offset in the motion and button
// structs, so writing it through e.button serves a motion as well. The coordinates are written
// through the member that matches the type.
static SDL_Event raton(bool pulsar, float x, float y) {
    SDL_Event e{};
    e.type = pulsar ? SDL_EVENT_MOUSE_BUTTON_DOWN : SDL_EVENT_MOUSE_MOTION;
    e.button.windowID = SDL_GetWindowID(plataforma.ventana);
    e.button.button = SDL_BUTTON_LEFT;
    e.button.down = pulsar;
    if (pulsar) {
        e.button.x = x, e.button.y = y;
    } else {
        e.motion.x = x, e.motion.y = y;
    }
    return e;
}
static SDL_Event simple(SDL_EventType t) {
    SDL_Event e{};
    e.type = t;
    e.window.windowID = SDL_GetWindowID(plataforma.ventana);
    return e;
}

// Events pushed by a thread once the dialog loop waits, and whether the game
// channel's device was paused meanwhile.
struct Tardios {
    std::vector<SDL_Event> eventos;
    // Stays -1 if no sample was taken, then holds 0 for playing or 1 for paused. It is atomic
    // because the helper thread writes it and the test thread reads it.
    std::atomic<int> pausado{-1};
    // Zero means there is no device to watch, and the sample is skipped.
    SDL_AudioDeviceID aparato = 0;
};
// Runs on its own thread because the dialog loop blocks the test's thread. The first delay gives
// the loop time to start waiting, and the one after each push lets an event be handled before the
// next arrives.
static int empujar_tarde(void *dato) {
    Tardios *t = (Tardios *)dato;
    SDL_Delay(250);
    // Sampled before the first push: an answer to the dialog would end it and could resume the
    // sound.
    if (t->aparato) t->pausado = SDL_AudioDevicePaused(t->aparato) ? 1 : 0;
    for (SDL_Event &e : t->eventos) {
        SDL_PushEvent(&e);
        SDL_Delay(250);
    }
    return 0;
}

struct Salir : Pantalla {
    // Takes the dialog from asked for (1) to armed (2) through one present, which is the state
    // overlay_salir_bucle() is run from. A failed ASSERT leaves only this helper, not the test
    // that called it.
    void armar(int desde_mando) {
        plataforma.salir_estado = 1;
        plataforma.salir_desde_mando = desde_mando;
        plataforma_presentar_gl(pintar_juego, nullptr);
        ASSERT_EQ(plataforma.salir_estado, 2);
        overlay_salir_dibujar(w, h);  // the buttons' rectangles, as the loop's first frame stores them
    }
    // The loop's result with events queued before it and pushed while it waits.
    int dialogo(const std::vector<SDL_Event> &antes, Tardios *tarde = nullptr) {
        // Drops what window creation or an earlier case left in the queue, so that the listed
        // events are the ones that answer the dialog.
        SDL_FlushEvents(SDL_EVENT_FIRST, SDL_EVENT_LAST);
        for (SDL_Event e : antes) SDL_PushEvent(&e);
        SDL_Thread *hilo = tarde ? SDL_CreateThread(empujar_tarde, "prueba", tarde) : nullptr;
        int r = overlay_salir_bucle();
        // The thread uses *tarde, which lives on the caller's stack, so it must end before this
        // returns. The join also makes the paused sample final.
        if (hilo) SDL_WaitThread(hilo, nullptr);
        // The loop has to clear both fields on its way out, whatever the answer was, or the next
        // dialog would inherit them.
        EXPECT_EQ(plataforma.salir_estado, 0);
        EXPECT_EQ(plataforma.salir_desde_mando, 0);
        return r;
    }
    // A button is stored as x, y, width, height, so eje 0 gives the centre in x and eje 1 in y.
    // With x = 100 and width = 60 the result is 130. The rectangles must have been stored by a
    // draw first, which armar() does.
    float centro(int i, int eje) { return overlays.salir_botones[i][eje] + overlays.salir_botones[i][eje + 2] / 2; }
};

TEST_F(Salir, TecladoMandoYRaton) {
    arrancar();
    struct Caso {
        // 1 opens the dialog as if asked for from the gamepad, 0 from the keyboard or mouse.
        int desde_mando;
        std::vector<int> antes;  // codes below: keys, gamepad buttons and mouse actions
        // What the loop returns: 1 to keep playing, 0 to quit.
        int resultado;
        // Index of the button left selected: 0 is keep playing, 1 is quit.
        int seleccion_final;
    };
    enum { ESC = 1, RET, TAB, IZQ, DER, ESPACIO, SUR, ESTE, START_, CRUCETA, SOBRE_SALIR, CLIC_SALIR, CLIC_SEGUIR,
           PEDIR_SALIR, BORRAR };
    // Turns a code into an event at the moment of use. The mouse codes read the button rectangles,
    // so this has to be called after armar(), not while the table is built.
    auto evento = [&](int c) {
        switch (c) {
        case ESC: return tecla(SDLK_ESCAPE);
        case RET: return tecla(SDLK_RETURN);
        case TAB: return tecla(SDLK_TAB);
        case IZQ: return tecla(SDLK_LEFT);
        case DER: return tecla(SDLK_RIGHT);
        case ESPACIO: return tecla(SDLK_SPACE);
        case BORRAR: return tecla(SDLK_BACKSPACE);
        case SUR: return boton_mando(SDL_GAMEPAD_BUTTON_SOUTH);
        case ESTE: return boton_mando(SDL_GAMEPAD_BUTTON_EAST);
        case START_: return boton_mando(SDL_GAMEPAD_BUTTON_START);
        case CRUCETA: return boton_mando(SDL_GAMEPAD_BUTTON_DPAD_RIGHT);
        case SOBRE_SALIR: return raton(false, centro(1, 0), centro(1, 1));
        case CLIC_SALIR: return raton(true, centro(1, 0), centro(1, 1));
        case CLIC_SEGUIR: return raton(true, centro(0, 0), centro(0, 1));
        default: return simple(SDL_EVENT_QUIT);
        }
    };
    // With two buttons the arrows wrap: Left from 0 selects 1, so Left and Space quit, while Right
    // and Left come back to 0 and keep playing. East and Start keep playing even with quit
    // selected, which leaves selection 1 with result 1. The window system's quit request returns 0
    // without moving the selection.
    Caso casos[] = {
        {0, {RET}, 1, 0},                  // keep playing is selected first
        {0, {ESC}, 1, 0},
        {0, {BORRAR}, 1, 0},
        {0, {TAB, RET}, 0, 1},
        {0, {DER, IZQ, ESPACIO}, 1, 0},
        {0, {IZQ, ESPACIO}, 0, 1},
        {1, {CRUCETA, SUR}, 0, 1},          // the chord's dialog: Cross on quit ends the engine
        {1, {SUR}, 1, 0},
        {1, {CRUCETA, ESTE}, 1, 1},
        {1, {CRUCETA, START_}, 1, 1},
        {0, {CLIC_SALIR}, 0, 1},
        {0, {TAB, CLIC_SEGUIR}, 1, 0},
        {0, {PEDIR_SALIR}, 0, 0},
    };
    // Each case needs a dialog that starts again at selection 0. The Tab and Return case leaves 1
    // behind, and starting from there the next case, Right, Left, Space, would quit instead of
    // keeping playing.
    for (const Caso &c : casos) {
        armar(c.desde_mando);
        std::vector<SDL_Event> ev;
        for (int k : c.antes) ev.push_back(evento(k));
        EXPECT_EQ(dialogo(ev), c.resultado) << "caso " << c.antes[0] << " de " << c.antes.size();
        EXPECT_EQ(overlays.salir_seleccion, c.seleccion_final) << "caso " << c.antes[0];
    }
    // Hovering only selects: the dialog stays until a key answers.
    armar(0);
    Tardios t;
    // The hover has moved the selection from 0 to 1 by the time this Return arrives, so it accepts
    // quit and the loop returns 0. Had the hover been ignored, the same key would return 1.
    t.eventos = {tecla(SDLK_RETURN)};
    EXPECT_EQ(dialogo({evento(SOBRE_SALIR)}, &t), 0);
}

TEST_F(Salir, SonidoEnPausaYRedimensionar) {
    arrancar();
    ASSERT_NE(plataforma.juego, nullptr);
    SDL_AudioDeviceID aparato = SDL_GetAudioStreamDevice(plataforma.juego);
    ASSERT_NE(aparato, 0u);
    // Baseline: the device has to be playing before the dialog, or the paused sample below would
    // prove nothing.
    EXPECT_FALSE(SDL_AudioDevicePaused(aparato));
    armar(0);
    Tardios t;
    t.aparato = aparato;
    // The size change goes first and Escape follows 250 ms later, which leaves the loop time to
    // repaint before it ends.
    t.eventos = {simple(SDL_EVENT_WINDOW_PIXEL_SIZE_CHANGED), tecla(SDLK_ESCAPE)};
    // Read after armar(), whose own present and draw may upload too, so that the difference covers
    // the loop alone.
    uint64_t antes = overlay_subidas;
    EXPECT_EQ(dialogo({}, &t), 1);
    EXPECT_EQ(t.pausado.load(), 1);  // silent while the dialog waits
    EXPECT_FALSE(SDL_AudioDevicePaused(aparato));  // and playing again after it
    EXPECT_GE(overlay_subidas - antes, 1u);  // the size change painted the dialog again
    // Quitting leaves the channel paused: the engine is ending.
    armar(0);
    // Tab selects quit and Return accepts it, hence the 0. No helper thread is needed because both
    // events are queued before the loop starts.
    EXPECT_EQ(dialogo({tecla(SDLK_TAB), tecla(SDLK_RETURN)}), 0);
    EXPECT_TRUE(SDL_AudioDevicePaused(aparato));
}

// The ink extent of a row band of the read-back, in x.
static std::pair<int, int> tinta(const Lectura &l, int y0, int y1, const std::function<bool(Color)> &f) {
    int a = l.w, b = -1;
    for (int y = y0; y < y1; y++)
        for (int x = 0; x < l.w; x++)
            if (f(l.en(x, y))) a = SDL_min(a, x), b = SDL_max(b, x);
    return {a, b};
}

TEST_F(Salir, PistaSegunComoSeAbrio) {
    for (const char *idioma : {"es", "en"}) {
        Ajustes a;
        a.poner("TESSARN_IDIOMA_APP", idioma);
        arrancar();
        // Repeats the dialog's layout to find the hint: the panel is 0.52 D high and centred
        // vertically. For D = 500 it is 260 high and the hint's baseline lies 234 below its top.
        float D = 0.58f * S(), bh = 0.52f * D, y = (h - bh) / 2;
        // The second letter is enough to tell "en" from "es".
        bool en = idioma[1] == 'n';
        const char *pistas[2] = {
            en ? "Arrows to choose · Enter to accept · Esc to keep playing"
               : "Flechas para elegir · Enter para aceptar · Esc para seguir jugando",
            en ? "D-pad to choose · Cross (A) to accept · Circle (B) to keep playing"
               : "Cruceta para elegir · Cruz (A) para aceptar · Círculo (B) para seguir jugando"};
        for (int mando = 0; mando < 2; mando++) {
            // The dialog is drawn directly here, without arming it, so the origin and the
            // selection are set by hand.
            plataforma.salir_desde_mando = mando;
            overlays.salir_seleccion = 0;
            Lectura l = dibujar([&] {
                // The first call paints the dialog into its cache, and the second puts that cache
                // on the window, where it can be read back.
                overlay_salir_dibujar(w, h);
                overlay_dibujar(&overlays.salir_cache, 0, 0, (float)w, (float)h, w, h, 1.0f);
            });
            float base = y + 0.9f * bh;
            // The band runs from 0.02 D above the baseline down to the baseline's row. Asking for
            // both red and blue above 110 keeps the light text and rejects the gold button, whose
            // blue is 60, and the dark fill, whose channels are all below 60.
            auto [x0, x1] = tinta(l, (int)(base - 0.02f * D), (int)base + 1, [](Color c) { return c.b > 110 && c.r > 110; });
            EXPECT_NEAR(x1 - x0, medir(0.03f * D, pistas[mando]), 3) << idioma << " " << mando;
            // The selected button is gold-filled; the other dark with a border.
            Color seguir = l.en((int)(overlays.salir_botones[0][0] + 4), (int)(overlays.salir_botones[0][1] + overlays.salir_botones[0][3] / 2));
            Color salir = l.en((int)(overlays.salir_botones[1][0] + 4), (int)(overlays.salir_botones[1][1] + overlays.salir_botones[1][3] / 2));
            EXPECT_TRUE(cerca(seguir, {232, 190, 60}, 2)) << seguir.r << "," << seguir.g << "," << seguir.b;
            EXPECT_TRUE(cerca(salir, {44, 47, 58}, 2)) << salir.r << "," << salir.g << "," << salir.b;
        }
        // Closed inside the loop so that the next language gets a fresh start.
        plataforma_cerrar();
    }
}

TEST_F(Salir, EscDesdeLaBomba) {
    arrancar();
    SDL_PumpEvents();
    // Runs the pump until it returns 1, so that events from the window's opening are dealt with
    // before Escape is pushed.
    while (plataforma_eventos() == 0) {}
    // The first pass keeps playing and the second quits. The order matters, since the second pass
    // needs the platform still running after the first.
    for (int quitar = 0; quitar < 2; quitar++) {
        empujar_tecla(SDLK_ESCAPE, true);
        // SDL's poll sentinel may hold a freshly pushed event for one more pump.
        for (int i = 0; i < 3 && plataforma.salir_estado == 0; i++) EXPECT_EQ(plataforma_eventos(), 1);
        EXPECT_EQ(plataforma.salir_estado, 1);  // asked for; the next present arms it
        plataforma_presentar_gl(pintar_juego, nullptr);
        EXPECT_EQ(plataforma.salir_estado, 2);
        // The pump runs the dialog, which answers the keys pressed while it waits.
        Tardios t;
        if (quitar) t.eventos.push_back(tecla(SDLK_TAB));
        t.eventos.push_back(tecla(SDLK_RETURN));
        // The thread must start before the pump is called, because that call blocks inside the
        // dialog until one of the pushed keys answers it.
        SDL_Thread *hilo = SDL_CreateThread(empujar_tarde, "prueba", &t);
        // Return alone accepts keep playing and the pump gives 1. Tab first moves to quit, and the
        // pump gives 0.
        EXPECT_EQ(plataforma_eventos(), quitar ? 0 : 1);
        // t is destroyed at the end of this pass, so the thread must be finished with it.
        SDL_WaitThread(hilo, nullptr);
        EXPECT_EQ(plataforma.salir_estado, 0);
    }
}

// ---- Top bar ----

static int suma_caja(const Lectura &l, float x, float y, float t) {
    int s = 0;
    for (int yy = (int)y; yy < (int)(y + t); yy++)
        for (int xx = (int)x; xx < (int)(x + t); xx++) {
            Color c = l.en(xx, yy);
            s += c.r + c.g + c.b;
        }
    return s;
}

TEST_F(Salir, Franja) {
    ajustes.poner("TESSARN_FRANJA", "1");
    for (const char *idioma : {"es", "en"}) {
        Ajustes a;
        a.poner("TESSARN_IDIOMA_APP", idioma);
        arrancar();
        bool en = idioma[1] == 'n';
        int hb = plataforma_alto_franja(h);
        ASSERT_GE(hb, 18);
        struct Caso {
            // The speed label follows a priority: sin_turbo wins over sala, and sala wins over
            // avance. The fourth case therefore shows the online text at ×4, and the fifth the
            // speedrun text although all three are set.
            int sin_turbo, sala, avance, silencio;
            const char *es, *en;
        } casos[] = {
            {0, 0, 0, 0, "Acelerar ×2 / ×4", "Speed up ×2 / ×4"},
            {0, 0, 2, 0, "Acelerando ×2", "Speeding up ×2"},
            {0, 0, 4, 1, "Acelerando ×4", "Speeding up ×4"},
            {0, 1, 4, 0, "En línea: sin acelerar", "Online: no speed-up"},
            {1, 1, 2, 0, "Speedrun: sin turbo", "Speedrun: no turbo"},
        };
        // Text size and icon side as fractions of the bar's height. For hb = 20 they are 12.4 and
        // 15.6.
        float z = 0.62f * hb, t = 0.78f * hb;
        for (const Caso &c : casos) {
            plataforma.sin_turbo = c.sin_turbo, plataforma.sala = c.sala;
            plataforma.avance = c.avance, plataforma.silencio = c.silencio;
            // Clears the cache's key so that the bar is painted again for this case instead of
            // reusing the previous picture.
            overlays.franja_cache.clave = 0;
            Lectura l = dibujar([&] { overlay_franja(w, h, hb); });
            const char *textos[4] = {en ? c.en : c.es,
                                     c.silencio ? (en ? "Sound off" : "Sonido apagado") : (en ? "Mute" : "Silenciar"),
                                     en ? "Report a problem" : "Reportar un problema", en ? "Exit" : "Salir"};
            const char *teclas[4] = {"F7  ", "F9  ", "F8  ", "Esc  "};
            // Two items have an icon, each taking its side plus a gap of 0.3 hb, which is 1.08 hb,
            // and three gaps of 1.6 hb separate the four items. For hb = 20 that is 43.2 + 96 =
            // 139.2 before the texts, which the next loop adds while it fills ancho.
            float total = 2 * (0.3f * hb + t) + 3 * 1.6f * hb, ancho[4];
            for (int i = 0; i < 4; i++) total += ancho[i] = medir(z, teclas[i]) + medir(z, textos[i]);
            float x = (w - total) / 2;
            for (int i = 0; i < 4; i++) {
                // The speed and sound items start with their icon, so their text begins 1.08 hb
                // further right. The other two start with the key label.
                float fin = x + (i < 2 ? 1.08f * hb : 0) + ancho[i];
                EXPECT_NEAR(plataforma.franja_botones[i][0], x, 0.05) << textos[i];
                EXPECT_NEAR(plataforma.franja_botones[i][1], fin, 0.05) << textos[i];
                // The key label's ink in (245, 197, 66) lies where the label is.
                float kx = x + (i < 2 ? 1.08f * hb : 0);
                // With tolerance 0 only pixels in the exact colour count. The softened edges of
                // the letters are left out, so the check asks for just a handful.
                int dorados = l.cuenta((int)kx, 0, (int)(kx + medir(z, teclas[i])) + 1, hb,
                                       [](Color q) { return cerca(q, {245, 197, 66}, 0); });
                EXPECT_GT(dorados, 5) << teclas[i];
                x = fin + 1.6f * hb;
            }
        }
        // Active icons are brighter: the same speed icon, off and on.
        plataforma.sin_turbo = plataforma.sala = 0;
        plataforma.silencio = 0;
        // Centres the icon vertically: (1 - 0.78) / 2 = 0.11. For hb = 20 that leaves 2.2 above
        // and below an icon of 15.6.
        float sy = 0.11f * hb;
        plataforma.avance = 0;
        // Over black, so that a lower alpha cannot add the background's light.
        Lectura apagado = dibujar([&] { overlay_franja(w, h, hb); }, {0, 0, 0});
        int s_apagado = suma_caja(apagado, plataforma.franja_botones[0][0], sy, t);
        int so_apagado = suma_caja(apagado, plataforma.franja_botones[1][0], sy, t);
        plataforma.avance = 2;
        plataforma.silencio = 1;
        Lectura encendido = dibujar([&] { overlay_franja(w, h, hb); }, {0, 0, 0});
        // The positions are read again after this draw, because the active labels have other
        // widths and shift the centred row.
        int s_encendido = suma_caja(encendido, plataforma.franja_botones[0][0], sy, t);
        int so_encendido = suma_caja(encendido, plataforma.franja_botones[1][0], sy, t);
        // The speed icon has to gain more than 30%: from a sum of 10000 it must pass 13000. The
        // sound icon just has to be brighter.
        EXPECT_GT(s_encendido, s_apagado * 1.3) << s_apagado;
        EXPECT_GT(so_encendido, so_apagado) << so_apagado;
        plataforma.avance = 0;
        plataforma.silencio = 0;
        plataforma_cerrar();
    }
}

TEST_F(Salir, ClicEnLaFranja) {
    ajustes.poner("TESSARN_FRANJA", "1");
    arrancar();
    SDL_PumpEvents();
    while (plataforma_eventos() == 0) {}
    // A present draws the bar and stores the items' extents, from which the click's position is
    // worked out.
    plataforma_presentar_gl(pintar_juego, nullptr);
    int hb = plataforma_alto_franja(h);
    float x = (plataforma.franja_botones[1][0] + plataforma.franja_botones[1][1]) / 2;
    // Extents still at zero would put the click in the window's corner instead of on the sound
    // item.
    ASSERT_GT(x, 0);
    EXPECT_EQ(plataforma.silencio, 0);
    SDL_Event e = raton(true, x, hb / 2.0f);
    SDL_PushEvent(&e);
    EXPECT_EQ(plataforma_eventos(), 1);
    EXPECT_EQ(plataforma.silencio, 1);
    // The new sound text moves the items: the next present stores the new extents.
    uint64_t antes = overlay_subidas;
    plataforma_presentar_gl(pintar_juego, nullptr);
    EXPECT_EQ(overlay_subidas - antes, 1u);
    // "Sound off" and "Mute" differ in width in either language, so the middle of the item has
    // moved and the second click needs the new extents.
    float x2 = (plataforma.franja_botones[1][0] + plataforma.franja_botones[1][1]) / 2;
    e = raton(true, x2, hb / 2.0f);
    SDL_PushEvent(&e);
    plataforma_eventos();
    EXPECT_EQ(plataforma.silencio, 0);
}

TEST_F(Salir, IndicadorSinFranja) {
    arrancar();
    // The icon's side, 8.5% of the window's shorter side. The margins below are multiples of it.
    float s = 0.085f * SDL_min(w, h);
    plataforma.silencio = 1;
    // A deadline on the test clock, which moves only when the test changes it, so the fade can be
    // checked at exact moments.
    plataforma.aviso_sonido_hasta = reloj_prueba + 1800;
    // Light above the background. An untouched pixel adds 200 over its three channels, so for s =
    // 40 the background is 40 × 40 × 200 = 320000, and a result of 0 means nothing was drawn.
    auto brillo = [&](float x) {
        Lectura l = dibujar([&] { overlay_indicador(w, h); });
        int fondo = (int)(s) * (int)(s) * 200;
        return suma_caja(l, x, 0.25f * s, s) - fondo;
    };
    // The icon's left edge: its side plus a margin of 0.25 s from the right, the same margin as at
    // the top.
    float x = w - 1.25f * s;
    int lleno = brillo(x);
    EXPECT_GT(lleno, 1000);
    reloj_prueba += 1800 - 200;  // halfway through the last 400 ms
    // 200 of the last 400 ms remain, so the opacity is 200 / 400 = 0.5, and the light above the
    // background falls in the same proportion.
    EXPECT_NEAR(brillo(x) / (double)lleno, 0.5, 0.06);
    reloj_prueba += 200;
    EXPECT_EQ(brillo(x), 0);
    // Fast-forward shows the speed icon in the corner and the sound icon moves left.
    plataforma.avance = 2;
    // The previous deadline has just passed, so the sound icon needs a new one to be shown at all.
    plataforma.aviso_sonido_hasta = reloj_prueba + 1800;
    EXPECT_NE(brillo(x), 0);
    // One step left is the icon's side plus a gap of 0.15 s. The sound icon must look there as it
    // did alone in the corner, at full strength.
    EXPECT_NEAR(brillo(x - 1.15f * s) / (double)lleno, 1.0, 0.05);
    plataforma.avance = 0;
}
