// The event pump (once per emulated frame) and the mapping of keyboard, touch pad
// and gamepads to the console pad.
#include <cstdio>
#include <cstring>

#include "plataforma/config.h"
#include "plataforma/sdl.h"

// The index is the button's bit number, the same one used for the rows of plataforma.teclas.
const char *const NOMBRES_BOTONES[16] = {"SELECT", "L3",      "R3", "START", "ARRIBA", "DERECHA",
                                         "ABAJO",  "IZQUIERDA", "L2", "R2",    "L1",     "R1",
                                         "TRIANGULO", "CIRCULO", "CRUZ", "CUADRADO"};
// Same order as NOMBRES_BOTONES, in the comma-separated form plataforma_sdl_teclas reads: entry
// 14, "Z", belongs to CRUZ. An empty string means no key.
const char *const TECLAS_DEFECTO[16] = {"Right Shift,Backspace", "", "", "Return", "Up", "Right", "Down", "Left",
                                        "E", "R", "Q", "W", "S", "X", "Z", "A"};

struct MandoAPad {
    SDL_GamepadButton boton;
    uint16_t bit;
};
// L2 and R2 are absent because SDL reports the triggers as axes; plataforma_sdl_botones_mando adds
// them.
static const MandoAPad MANDO_A_PAD[14] = {
    {SDL_GAMEPAD_BUTTON_SOUTH, BOTON_CRUZ},
    {SDL_GAMEPAD_BUTTON_EAST, BOTON_CIRCULO},
    {SDL_GAMEPAD_BUTTON_WEST, BOTON_CUADRADO},
    {SDL_GAMEPAD_BUTTON_NORTH, BOTON_TRIANGULO},
    {SDL_GAMEPAD_BUTTON_LEFT_SHOULDER, BOTON_L1},
    {SDL_GAMEPAD_BUTTON_RIGHT_SHOULDER, BOTON_R1},
    {SDL_GAMEPAD_BUTTON_BACK, BOTON_SELECT},
    {SDL_GAMEPAD_BUTTON_START, BOTON_START},
    {SDL_GAMEPAD_BUTTON_LEFT_STICK, BOTON_L3},
    {SDL_GAMEPAD_BUTTON_RIGHT_STICK, BOTON_R3},
    {SDL_GAMEPAD_BUTTON_DPAD_UP, BOTON_ARRIBA},
    {SDL_GAMEPAD_BUTTON_DPAD_DOWN, BOTON_ABAJO},
    {SDL_GAMEPAD_BUTTON_DPAD_LEFT, BOTON_IZQUIERDA},
    {SDL_GAMEPAD_BUTTON_DPAD_RIGHT, BOTON_DERECHA},
};
// SDL axes run from -32768 to 32767, so a stick or trigger counts as pressed at a little under
// half its travel.
static const int UMBRAL_EJE = 16000;
static const uint64_t ACORDE_MS = 1500;   // Select+Start held this long asks to quit
// Quiet time after the last window change before its placement is saved.
static const uint64_t GUARDAR_LUGAR_MS = 1000;

// Optional; F6 does nothing while this is null.
void (*gancho_tecla_f6)(int);

static const bool *teclado_sdl(int *cuenta) { return SDL_GetKeyboardState(cuenta); }
// The keyboard and the clock are reached through replaceable pointers. Every timer in these
// functions must read plataforma_ms, or a replaced clock would disagree with SDL's.
const bool *(*plataforma_estado_teclado)(int *cuenta) = teclado_sdl;
static uint64_t reloj_sdl(void) { return SDL_GetTicks(); }
uint64_t (*plataforma_ms)(void) = reloj_sdl;

// Replaces the keys bound to one button with up to four SDL key names separated by commas, and
// returns how many were recognised. A null list just clears the binding; unknown names are skipped
// without using up a slot.
int plataforma_sdl_teclas(uint16_t bit, const char *lista) {
    if (!bit) return 0;
    // The lowest set bit picks the row: 0x0010 gives row 4.
    int b = SDL_min(__builtin_ctz(bit), 15);
    memset(plataforma.teclas[b], 0, sizeof plataforma.teclas[b]);
    if (!lista) return 0;
    int n = 0;
    const char *p = lista;
    while (*p && n < 4) {
        const char *coma = strchr(p, ',');
        size_t largo = coma ? (size_t)(coma - p) : strlen(p);
        char nombre[64];
        // Longer names are cut to 63 characters to leave room for the terminator.
        size_t l = SDL_min(largo, sizeof nombre - 1);
        memcpy(nombre, p, l);
        nombre[l] = 0;
        while (l > 0 && nombre[l - 1] == ' ') nombre[--l] = 0;
        // Only the outer blanks go, so " Right Shift " still finds "Right Shift".
        const char *s = nombre;
        while (*s == ' ') s++;
        if (*s) {
            SDL_Scancode c = SDL_GetScancodeFromName(s);
            if (c != SDL_SCANCODE_UNKNOWN) plataforma.teclas[b][n++] = (uint16_t)c;
        }
        p = coma ? coma + 1 : p + largo;
    }
    return n;
}

// Digital buttons only, with nothing filtered out; the quit chord in plataforma_sdl_eventos
// depends on seeing Start here.
static uint16_t botones_mapa(SDL_Gamepad *m) {
    uint16_t bits = 0;
    if (!m) return 0;
    for (const MandoAPad &e : MANDO_A_PAD)
        if (SDL_GetGamepadButton(m, e.boton)) bits |= e.bit;
    return bits;
}

// Adds the triggers, and the left stick as directions when stick_dpad is set, to what botones_mapa
// returns.
uint16_t plataforma_sdl_botones_mando(SDL_Gamepad *m, int stick_dpad) {
    if (!m) return 0;
    uint16_t bits = botones_mapa(m);
    if (SDL_GetGamepadAxis(m, SDL_GAMEPAD_AXIS_LEFT_TRIGGER) > UMBRAL_EJE) bits |= BOTON_L2;
    if (SDL_GetGamepadAxis(m, SDL_GAMEPAD_AXIS_RIGHT_TRIGGER) > UMBRAL_EJE) bits |= BOTON_R2;
    if (stick_dpad) {
        int x = SDL_GetGamepadAxis(m, SDL_GAMEPAD_AXIS_LEFTX), y = SDL_GetGamepadAxis(m, SDL_GAMEPAD_AXIS_LEFTY);
        // SDL's Y axis grows downwards, so negative is up.
        if (y < -UMBRAL_EJE) bits |= BOTON_ARRIBA;
        if (y > UMBRAL_EJE) bits |= BOTON_ABAJO;
        if (x < -UMBRAL_EJE) bits |= BOTON_IZQUIERDA;
        if (x > UMBRAL_EJE) bits |= BOTON_DERECHA;
    }
    return bits;
}

// Merges keyboard, touch pad and gamepad into one mask. Keyboard and touch belong to port 0 alone;
// port 1 gets just its gamepad.
uint16_t plataforma_sdl_botones(int puerto) {
    if (!plataforma.iniciada || puerto < 0 || puerto > 1) return 0;
    uint16_t teclas = 0;
    if (puerto == 0) {
        int n = 0;
        const bool *estado = plataforma_estado_teclado(&n);
        // A zero slot is an unused binding, since SDL_SCANCODE_UNKNOWN is 0; k < n keeps the index
        // inside SDL's array.
        for (int b = 0; b < 16 && estado; b++)
            for (uint16_t k : plataforma.teclas[b])
                if (k && k < n && estado[k]) teclas |= (uint16_t)(1u << b);
        if (plataforma.tactil.visible) teclas |= tactil_botones(&plataforma.tactil);
    }
    uint16_t mando = plataforma_sdl_botones_mando(plataforma.mandos[puerto], plataforma.ajustes.stick_dpad);
    // The quit chord never reaches the game; the keyboard's Start stays.
    if ((mando & BOTON_SELECT) && config_bool("MANDO_SALIR", 1)) mando &= (uint16_t)~BOTON_START;
    uint16_t bits = teclas | mando;
    // Opposite directions cancel out, as they can arrive together from different devices but not
    // from a real pad.
    if ((bits & BOTON_IZQUIERDA) && (bits & BOTON_DERECHA)) bits &= (uint16_t)~(BOTON_IZQUIERDA | BOTON_DERECHA);
    if ((bits & BOTON_ARRIBA) && (bits & BOTON_ABAJO)) bits &= (uint16_t)~(BOTON_ARRIBA | BOTON_ABAJO);
    return bits;
}

// Order is right X, right Y, left X, left Y. Without a gamepad all four stay at the centre, 0x80.
void plataforma_sdl_ejes(int puerto, uint8_t ejes[4]) {
    ejes[0] = ejes[1] = ejes[2] = ejes[3] = 0x80;
    if (puerto < 0 || puerto > 1 || !plataforma.mandos[puerto]) return;
    SDL_Gamepad *m = plataforma.mandos[puerto];
    static const SDL_GamepadAxis ORDEN[4] = {SDL_GAMEPAD_AXIS_RIGHTX, SDL_GAMEPAD_AXIS_RIGHTY, SDL_GAMEPAD_AXIS_LEFTX,
                                             SDL_GAMEPAD_AXIS_LEFTY};
    // Moves the signed range to 0..255: -32768 gives 0, 0 gives 128 and 32767 gives 255.
    for (int i = 0; i < 4; i++) ejes[i] = (uint8_t)((SDL_GetGamepadAxis(m, ORDEN[i]) + 32768) >> 8);
}

// Shared by F9, the top bar and the touch pad, so each way of muting shows the notice for 1.8 s
// and saves the preference.
static void accion_sonido(void) {
    plataforma.silencio = !plataforma.silencio;
    plataforma.aviso_sonido_hasta = plataforma_ms() + 1800;
    SDL_Log("plataforma: sonido %s", plataforma.silencio ? "en silencio" : "encendido");
    plataforma_audio_compartir();
    preferencias_guardar();
}

// Esc and the top bar's exit button: the quit dialog when it can be drawn,
// else quit at once.
static void accion_salir(int *resultado) {
    if (!config_bool("ESC_SALIR", 1)) return;
    if (overlay_fuente()) {
        if (plataforma.salir_estado == 0) plataforma.salir_estado = 1;
    } else {
        *resultado = 0;
    }
}

// Events from every window arrive in the same queue, the streamer window's too.
static int es_principal(SDL_WindowID id) {
    return plataforma.ventana && id == SDL_GetWindowID(plataforma.ventana);
}

// Notes the window's placement and restarts the save delay; the write itself happens at the end of
// plataforma_sdl_eventos. Fullscreen, hidden and minimised states are ignored, as their geometry
// is not one to restore.
static void seguir_ventana(void) {
    SDL_WindowFlags f = SDL_GetWindowFlags(plataforma.ventana);
    if (!plataforma.colocacion_pendiente || (f & (SDL_WINDOW_FULLSCREEN | SDL_WINDOW_HIDDEN | SDL_WINDOW_MINIMIZED)))
        return;
    LugarVentana &l = plataforma.lugar;
    l.maximizada = (f & SDL_WINDOW_MAXIMIZED) != 0;
    // While maximised only the flag changes, which keeps the last normal position and size for
    // later.
    if (!l.maximizada) {
        SDL_GetWindowPosition(plataforma.ventana, &l.x, &l.y);
        SDL_GetWindowSize(plataforma.ventana, &l.ancho, &l.alto);
    }
    l.valido = l.ancho >= 320 && l.alto >= 240;
    uint64_t ahora = plataforma_ms();
    // Zero means nothing is waiting to be saved, so a clock reading of 0 is stored as 1.
    plataforma.ultimo_movimiento = ahora ? ahora : 1;
}

// Puts the gamepad in the first free of the two slots. One that is already open, or that arrives
// with both slots taken, is ignored.
static void mando_agregado(SDL_JoystickID id) {
    for (SDL_Gamepad *m : plataforma.mandos)
        if (m && SDL_GetGamepadID(m) == id) return;
    int ranura = !plataforma.mandos[0] ? 0 : !plataforma.mandos[1] ? 1 : -1;
    if (ranura < 0) return;
    SDL_Gamepad *m = SDL_OpenGamepad(id);
    if (!m) return;
    plataforma.mandos[ranura] = m;
    const char *nombre = SDL_GetGamepadName(m);
    SDL_Log("plataforma: mando %d: %s", ranura + 1, nombre ? nombre : "?");
}

static void mando_quitado(SDL_JoystickID id) {
    for (SDL_Gamepad *&m : plataforma.mandos)
        if (m && SDL_GetGamepadID(m) == id) {
            SDL_CloseGamepad(m);
            m = nullptr;
        }
    // The remaining gamepad moves to the first port, so a lone gamepad is always player one.
    if (!plataforma.mandos[0] && plataforma.mandos[1]) {
        plataforma.mandos[0] = plataforma.mandos[1];
        plataforma.mandos[1] = nullptr;
    }
}

static void tecla_abajo(const SDL_KeyboardEvent &k, int *resultado) {
    if (k.key == SDLK_SPACE) plataforma.turbo_tecla = 1;  // repeats too
    // Everything below is a toggle or a one-time action, which key repeat would fire over and
    // over.
    if (k.repeat) return;
    if (k.key == SDLK_F11 || (k.key == SDLK_RETURN && (k.mod & SDL_KMOD_ALT))) {
        bool completa = (SDL_GetWindowFlags(plataforma.ventana) & SDL_WINDOW_FULLSCREEN) != 0;
        SDL_SetWindowFullscreen(plataforma.ventana, !completa);
    } else if (k.key == SDLK_F10) {
        // Goes to 2 from 4, and to 4 from any other factor.
        plataforma_turbo(plataforma.turbo_factor == 4 ? 2 : 4);
    } else if (k.key == SDLK_F9) {
        accion_sonido();
    } else if (k.key == SDLK_F7) {
        plataforma_avance_paso();
    } else if (k.key == SDLK_F6) {
        if (gancho_tecla_f6) gancho_tecla_f6(6);
    } else if (k.key == SDLK_ESCAPE) {
        accion_salir(resultado);
    } else if (k.key == SDLK_F8) {
        plataforma_captura_informe();
    }
}

static void raton_abajo(const SDL_MouseButtonEvent &b, int *resultado) {
    if (!es_principal(b.windowID) || b.button != SDL_BUTTON_LEFT) return;
    // SDL gives the mouse in window units, while the bar and buttons are laid out in pixels: at
    // density 2, x = 100 becomes 200.
    float d = SDL_GetWindowPixelDensity(plataforma.ventana);
    float x = b.x * d, y = b.y * d;
    // The seek bar is asked first, and a click it takes goes no further.
    if (plataforma.barra_speedrun && plataforma_barra_seek(x, y)) return;
    if (!plataforma.franja) return;
    int w = 0, h = 0;
    SDL_GetWindowSizeInPixels(plataforma.ventana, &w, &h);
    if (y >= plataforma_alto_franja(h)) return;
    for (int i = 0; i < 4; i++) {
        float x0 = plataforma.franja_botones[i][0], x1 = plataforma.franja_botones[i][1];
        // Each button accepts clicks up to 6 pixels beyond its sides.
        if (x1 <= x0 || x < x0 - 6 || x > x1 + 6) continue;  // not drawn yet, or missed
        if (i == 0)
            plataforma_avance_paso();
        else if (i == 1)
            accion_sonido();
        else if (i == 2)
            plataforma_captura_informe();
        else if (overlay_fuente())
            accion_salir(resultado);
        return;
    }
}

// tipo is 0 for down, 1 for motion and 2 for up or cancelled.
static void dedo(const SDL_TouchFingerEvent &f, int tipo) {
    EstadoTactil &t = plataforma.tactil;
    // In automatic mode the first touch brings the pad back after a gamepad button has hidden it.
    if (tipo == 0 && plataforma.tactil_auto) t.visible = 1;
    // A lift goes through even when the pad is hidden, or a finger that was down when it vanished
    // would stay held.
    if (!t.visible && tipo != 2) return;
    int w = 0, h = 0;
    SDL_GetWindowSizeInPixels(plataforma.ventana, &w, &h);
    // Finger ids are combined with their device's id, so that fingers on two touch devices are
    // told apart.
    uint64_t id = ((uint64_t)f.touchID << 32) ^ (uint64_t)f.fingerID;
    // SDL's finger coordinates run from 0 to 1, hence the scaling to pixels.
    tactil_evento_dedo(&t, id, tipo, f.x * w, f.y * h);
}

// Drains SDL's queue, then handles what depends on state and time: touch pad presses, the quit
// chord and the delayed save. Returns 0 when the program should end, 1 otherwise. It has to keep
// being called even without events, since the chord and the save only advance here.
int plataforma_sdl_eventos(void) {
    int resultado = 1;
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
        switch (e.type) {
        case SDL_EVENT_QUIT:
        case SDL_EVENT_TERMINATING: resultado = 0; break;
        // Held input is dropped here, so that nothing is still pressed when the app returns.
        case SDL_EVENT_DID_ENTER_BACKGROUND:
            plataforma_audio_pausar(1);
            tactil_soltar_todo(&plataforma.tactil);
            plataforma.turbo_tecla = 0;
            break;
        case SDL_EVENT_DID_ENTER_FOREGROUND: plataforma_audio_pausar(0); break;
        case SDL_EVENT_WINDOW_MOVED:
        case SDL_EVENT_WINDOW_RESIZED:
        case SDL_EVENT_WINDOW_MAXIMIZED:
        case SDL_EVENT_WINDOW_RESTORED:
            if (es_principal(e.window.windowID)) seguir_ventana();
            break;
        case SDL_EVENT_WINDOW_PIXEL_SIZE_CHANGED:
            if (es_principal(e.window.windowID))
                tactil_distribuir(&plataforma.tactil, e.window.data1, e.window.data2);
            break;
        case SDL_EVENT_WINDOW_FOCUS_LOST:
            // Neither turbo nor a held touch button may outlast the focus.
            plataforma.turbo_tecla = 0;
            tactil_soltar_todo(&plataforma.tactil);
            break;
        case SDL_EVENT_WINDOW_CLOSE_REQUESTED:
            if (es_principal(e.window.windowID))
                resultado = 0;
            else if (e.window.windowID == plataforma_streamer_id())
                plataforma_streamer_cerrar();  // closes only the streamer window
            break;
        case SDL_EVENT_KEY_DOWN: tecla_abajo(e.key, &resultado); break;
        case SDL_EVENT_KEY_UP:
            if (e.key.key == SDLK_SPACE) plataforma.turbo_tecla = 0;
            break;
        case SDL_EVENT_MOUSE_BUTTON_DOWN: raton_abajo(e.button, &resultado); break;
        case SDL_EVENT_GAMEPAD_BUTTON_DOWN:
            if (plataforma.tactil_auto) plataforma.tactil.visible = 0;
            break;
        case SDL_EVENT_GAMEPAD_ADDED: mando_agregado(e.gdevice.which); break;
        case SDL_EVENT_GAMEPAD_REMOVED: mando_quitado(e.gdevice.which); break;
        case SDL_EVENT_FINGER_DOWN: dedo(e.tfinger, 0); break;
        case SDL_EVENT_FINGER_MOTION: dedo(e.tfinger, 1); break;
        case SDL_EVENT_FINGER_UP:
        case SDL_EVENT_FINGER_CANCELED: dedo(e.tfinger, 2); break;
        default: break;
        }
    }

    EstadoTactil &t = plataforma.tactil;
    // The touch pad counts presses and this side remembers the last count seen, so a press is
    // handled once, outside the touch code.
    if (t.sonido_pulsaciones != plataforma.sonido_visto) {
        plataforma.sonido_visto = t.sonido_pulsaciones;
        accion_sonido();
    }
    if (t.reporte_pulsaciones != plataforma.reporte_visto) {
        plataforma.reporte_visto = t.reporte_pulsaciones;
        plataforma_captura_informe();
    }
    if (plataforma_tactil_turbo_paso()) {
        plataforma_avance_paso();
        if (plataforma.avance) plataforma_turbo(plataforma.avance);
        SDL_Log("plataforma: turbo fijo x%d", plataforma.avance ? plataforma.avance : 1);
    }

    if (resultado) {
        // Read from the raw maps because plataforma_sdl_botones removes Start while Select is
        // held. Both gamepads are joined, so the chord may even be split between them.
        uint16_t b = botones_mapa(plataforma.mandos[0]) | botones_mapa(plataforma.mandos[1]);
        bool acorde = (b & BOTON_SELECT) && (b & BOTON_START);
        // acorde_disparado blocks a second trigger until the chord is released; otherwise closing
        // the dialog with the buttons still down would open it again.
        if (acorde && plataforma.salir_estado == 0 && !plataforma.acorde_disparado && config_bool("MANDO_SALIR", 1)) {
            uint64_t ahora = plataforma_ms();
            // Zero means the chord is not being held, so a clock reading of 0 is stored as 1.
            if (!plataforma.acorde_inicio) plataforma.acorde_inicio = ahora ? ahora : 1;
            if (ahora - plataforma.acorde_inicio >= ACORDE_MS) {
                plataforma.acorde_disparado = 1;
                SDL_Log("plataforma: SELECT + START mantenidos: ¿salir?");
                if (overlay_fuente()) {
                    plataforma.salir_estado = 1;
                    plataforma.salir_desde_mando = 1;
                }
            }
        } else if (!acorde) {
            plataforma.acorde_inicio = 0;
            plataforma.acorde_disparado = 0;
        }
        // In state 2 the loop goes on for as long as overlay_salir_bucle returns nonzero.
        if (plataforma.salir_estado == 2 && !overlay_salir_bucle()) resultado = 0;
    }

    // Dragging a window sends a stream of events, each restarting the delay, so one drag ends in
    // one write of the preferences.
    if (plataforma.ultimo_movimiento && plataforma_ms() - plataforma.ultimo_movimiento > GUARDAR_LUGAR_MS) {
        preferencias_guardar();
        plataforma.ultimo_movimiento = 0;
    }
    return resultado;
}
