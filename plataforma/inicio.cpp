// Platform start and shutdown: settings, SDL, the main window, the GL context
// (desktop 3.3 core, or OpenGL ES 3.0 when asked for), and what hangs off them.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "plataforma/config.h"
#include "plataforma/grabar.h"
#include "plataforma/sdl.h"

// Carries the platform from settings to a running window and back again.
// plataforma_ajustes_defecto fills a settings struct, plataforma_leer_ajustes lays the
// configuration over it, and plataforma_sdl_iniciar copies it into this global, which the rest of
// the start reads and fills. The start goes in a fixed order: SDL, hidden window, context,
// preferences, placement, GL resources, audio, keys. A failure once SDL is up goes through fallar,
// and plataforma_sdl_cerrar does the same job after a full start; both free GL objects before the
// context and leave this struct zeroed.
EstadoPlataforma plataforma;

// The memset leaves icono empty, which poner_icono takes as "no icon file". The -1 in tactil is a
// third state, automatic, beside off (0) and on (1).
void plataforma_ajustes_defecto(AjustesPlataforma *a) {
    memset(a, 0, sizeof *a);
    SDL_strlcpy(a->titulo, "Tessarn", sizeof a->titulo);
    a->ancho = 960;
    a->alto = 720;
    a->vsync = 1;
    a->aspecto = 0;
    a->filtro = 1;
    a->pantalla_completa = 0;
    a->audio_hz = 44100;
    a->tactil = -1;
    a->tactil_opacidad = 60;
    a->stick_dpad = 1;
}

// Call it on a struct that already holds values: most keys fall back to what is there, so an
// absent key changes nothing.
void plataforma_leer_ajustes(AjustesPlataforma *a) {
    const char *t = config_texto("WINDOW_TITLE");
    if (t && *t) SDL_strlcpy(a->titulo, t, sizeof a->titulo);
    t = config_texto("ICON");
    if (t && *t) SDL_strlcpy(a->icono, t, sizeof a->icono);
    // A scale outside 1..8 is ignored. Scale 3 gives 960 x 720, the same as the defaults.
    int escala = config_entero("WINDOW_SCALE", 0);
    if (escala >= 1 && escala <= 8) {
        a->ancho = 320 * escala;
        a->alto = 240 * escala;
    }
    // Read after the scale, so explicit sizes win over it, and one may be given alone: scale 2
    // with WINDOW_W=800 gives 800 x 480. A pair below 320 x 240 in either direction is dropped
    // whole.
    int w = config_entero("WINDOW_W", a->ancho), h = config_entero("WINDOW_H", a->alto);
    if (w >= 320 && h >= 240) {
        a->ancho = w;
        a->alto = h;
    }
    a->vsync = config_bool("VSYNC", a->vsync);
    // An unknown word selects 0, while an absent key keeps the earlier value.
    t = config_texto("ASPECT");
    if (t) {
        if (!strcasecmp(t, "ancho") || !strcasecmp(t, "16:9") || !strcasecmp(t, "wide"))
            a->aspecto = 1;
        else if (!strcasecmp(t, "estirar") || !strcasecmp(t, "stretch"))
            a->aspecto = 2;
        else
            a->aspecto = 0;
    }
    t = config_texto("FILTER");
    if (t) {
        // "nítido" in any case: strcasecmp folds ASCII only, so the accented letter
        // is compared in both cases.
        bool nitido = !strcasecmp(t, "nitido") || !strcasecmp(t, "n\xc3\xadtido") ||
                      !strcasecmp(t, "n\xc3\x8dtido") || !strcasecmp(t, "nearest") || !strcmp(t, "0");
        a->filtro = nitido ? 0 : 1;
    }
    a->pantalla_completa = config_bool("FULLSCREEN", a->pantalla_completa);
    a->audio_hz = config_entero("AUDIO_RATE", a->audio_hz);
    // "auto" is caught first because -1 is not a value a boolean key can express.
    t = config_texto("TOUCH");
    if (t && !strcasecmp(t, "auto"))
        a->tactil = -1;
    else
        a->tactil = config_bool("TOUCH", a->tactil);
    a->tactil_opacidad = config_entero("TOUCH_OPACITY", a->tactil_opacidad);
    a->stick_dpad = config_bool("STICK_DPAD", a->stick_dpad);
}

// A tenth of the height, rounded, with a floor of 56: 720 gives 72, while 480 would give 48 and so
// gets 56.
int plataforma_alto_barra_speedrun(int alto) {
    if (!plataforma.barra_speedrun) return 0;
    int h = (int)(alto * 0.1 + 0.5);
    return h > 56 ? h : 56;
}

// One shared scratch buffer that grows and is not shrunk. plataforma keeps ownership, so callers
// must not free it, and a later, larger request may move it and invalidate pointers handed out
// before.
uint8_t *plataforma_buffer_rgba(size_t pixeles) {
    if (pixeles <= plataforma.rgba_capacidad && plataforma.rgba) return plataforma.rgba;
    // Keeps pixeles * 4 from wrapping round to a small allocation.
    if (pixeles > SIZE_MAX / 4) return nullptr;
    // The result goes to a separate pointer because a failed realloc leaves the old block alive,
    // still owned by plataforma and still matching its recorded capacity.
    uint8_t *nuevo = (uint8_t *)realloc(plataforma.rgba, pixeles * 4);
    if (!nuevo) return nullptr;
    plataforma.rgba = nuevo;
    plataforma.rgba_capacidad = pixeles;
    return nuevo;
}

int plataforma_cargar_gl(void) {
// Expanded once per entry of the function list: r is the return type, n the name without "gl", a
// the argument list. The return inside it leaves plataforma_cargar_gl at the first missing
// function, with the earlier entries already filled.
#define PLATAFORMA_CARGAR_GL(r, n, a)                                       \
    plataforma.gl.n = (r(APIENTRY *) a)SDL_GL_GetProcAddress("gl" #n);      \
    if (!plataforma.gl.n) {                                                  \
        SDL_Log("plataforma: falta gl%s", #n);                               \
        return -1;                                                           \
    }
    PLATAFORMA_FUNCIONES_GL(PLATAFORMA_CARGAR_GL)
#undef PLATAFORMA_CARGAR_GL
    return 0;
}

SDL_Window *plataforma_sdl_ventana(void) { return plataforma.ventana; }

int plataforma_sdl_ventana_visible(void) {
    if (!plataforma.ventana) return 0;
    SDL_WindowFlags f = SDL_GetWindowFlags(plataforma.ventana);
    return !(f & (SDL_WINDOW_HIDDEN | SDL_WINDOW_MINIMIZED | SDL_WINDOW_OCCLUDED));
}

int plataforma_sdl_usa_gles(void) { return plataforma.tipo_gl != 0; }
int plataforma_sdl_es_movil(void) { return 0; }

// A BMP that is unset or cannot be loaded falls back to the drawn icon. If that fails too the
// window simply goes without one, so the start does not depend on it.
static void poner_icono(void) {
    SDL_Surface *icono = nullptr;
    if (plataforma.ajustes.icono[0]) icono = SDL_LoadBMP(plataforma.ajustes.icono);
    if (!icono) icono = plataforma_icono();
    if (!icono) return;
    SDL_SetWindowIcon(plataforma.ventana, icono);
    // The window keeps its own copy of the image, so the surface can go at once.
    SDL_DestroySurface(icono);
}

static int ventana_alto;  // the height the window was created with (bars included)

// There is no ANGLE on this system. When the configuration asks for it (ANGLE=1),
// the same OpenGL ES 3.0 path runs on the system's native ES driver, so the
// renderer's ES variant can be exercised; otherwise the path is unavailable.
SDL_GLContext plataforma_angle(SDL_WindowFlags banderas) {
    // This refusal leaves the existing window in place, unlike the failures below, which leave
    // plataforma.ventana null. The caller has to check both window and context.
    if (!config_bool("ANGLE", 0)) {
        SDL_Log("plataforma: ANGLE: no está disponible en este sistema");
        return nullptr;
    }
    // SDL ties the GL attributes to a window when it is created, so changing profile needs a new
    // window. The caller must have destroyed any context of the old one.
    if (plataforma.ventana) SDL_DestroyWindow(plataforma.ventana);
    plataforma.ventana = nullptr;
    SDL_SetHint(SDL_HINT_OPENGL_ES_DRIVER, "1");
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_ES);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 0);
    plataforma.ventana =
        SDL_CreateWindow(plataforma.ajustes.titulo, plataforma.ajustes.ancho, ventana_alto, banderas);
    if (!plataforma.ventana) {
        SDL_Log("plataforma: ANGLE: ventana: %s", SDL_GetError());
        return nullptr;
    }
    SDL_GLContext c = SDL_GL_CreateContext(plataforma.ventana);
    if (!c) {
        SDL_Log("plataforma: ANGLE: contexto: %s", SDL_GetError());
        SDL_DestroyWindow(plataforma.ventana);
        // Cleared so that fallar does not destroy the same window twice.
        plataforma.ventana = nullptr;
        return nullptr;
    }
    poner_icono();
    // Set once the ES context exists. From here overlay_compilar_shader writes the ES header and
    // the base quality becomes 2.
    plataforma.tipo_gl = 1;
    SDL_Log("plataforma: OpenGL ES 3.0 nativo en lugar de ANGLE");
    return c;
}

// A remembered place counts when it overlaps some display's usable area by at
// least 120 x 60 pixels: a display that has gone does not swallow the window.
static int lugar_visible(const LugarVentana &l) {
    // Stays 0 if the display list cannot be obtained, so the loop is skipped and the place counts
    // as not visible.
    int n = 0;
    SDL_DisplayID *pantallas = SDL_GetDisplays(&n);
    int visible = 0;
    for (int i = 0; i < n && !visible; i++) {
        SDL_Rect r;
        if (!SDL_GetDisplayUsableBounds(pantallas[i], &r)) continue;
        // The corners of the overlap; the differences go negative when the rectangles do not meet.
        // With a display 1920 wide at x 0, a window at x 1850 overlaps by at most 70, which is
        // under 120, and is refused.
        int x0 = SDL_max(l.x, r.x), x1 = SDL_min(l.x + l.ancho, r.x + r.w);
        int y0 = SDL_max(l.y, r.y), y1 = SDL_min(l.y + l.alto, r.y + r.h);
        visible = x1 - x0 >= 120 && y1 - y0 >= 60;
    }
    SDL_free(pantallas);
    return visible;
}

// A failed start releases what it made, so that a later start begins clean.
static int fallar(void) {
    plataforma_audio_cerrar();
    // GL objects can be deleted only while their context lives, so this block comes before the
    // window and SDL_Quit.
    if (plataforma.contexto) {
        plataforma_liberar_gl();
        plataforma_esperar_gpu_olvidar();
        plataforma_tiempo_gpu_olvidar();
        SDL_GL_DestroyContext(plataforma.contexto);
    }
    if (plataforma.ventana) SDL_DestroyWindow(plataforma.ventana);
    tactil_liberar(&plataforma.tactil);
    free(plataforma.rgba);
    free(plataforma.temporal);
    SDL_Quit();
    // Drops the pointers just freed, so nothing can release them a second time.
    memset(&plataforma, 0, sizeof plataforma);
    return -1;
}

// Returns 0 at once when already running, and -1 on failure. The settings are copied, but a must
// not point into plataforma, because the memset comes before the copy.
int plataforma_sdl_iniciar(const AjustesPlataforma *a) {
    if (plataforma.iniciada) return 0;
    memset(&plataforma, 0, sizeof plataforma);
    plataforma.ajustes = *a;
    const AjustesPlataforma &aj = plataforma.ajustes;

    // With touch controls forced on, the mouse also produces touch events and can work them. The
    // opposite conversion is turned off so that one finger does not arrive as both touch and
    // mouse.
    if (aj.tactil == 1) SDL_SetHint(SDL_HINT_MOUSE_TOUCH_EVENTS, "1");
    SDL_SetHint(SDL_HINT_TOUCH_MOUSE_EVENTS, "0");
    // WINDOW_CLASS names a Windows window class; there is none to register here.

    if (!SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMEPAD)) {
        SDL_Log("plataforma: SDL_Init: %s", SDL_GetError());
        return -1;
    }
    // Audio starts apart from video and gamepads so that its failure is not fatal: audio_listo
    // stays 0 and the game's audio is not opened further down.
    if (SDL_InitSubSystem(SDL_INIT_AUDIO))
        plataforma.audio_listo = 1;
    else
        SDL_Log("plataforma: sin audio: %s", SDL_GetError());

    // These must precede SDL_CreateWindow, which reads them to choose the pixel format.
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);

    SDL_WindowFlags banderas = SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_HIGH_PIXEL_DENSITY;
    if (aj.pantalla_completa) banderas |= SDL_WINDOW_FULLSCREEN;
    const char *oculta = config_texto("VENTANA_OCULTA");
    if (oculta && oculta[0] == '1') {
        // VENTANA_OCULTA=1 keeps the window hidden for good as far as the start goes. A normal
        // windowed start hides it too, but sets colocacion_pendiente so it is shown once it has
        // been placed and does not jump on screen.
        banderas |= SDL_WINDOW_HIDDEN;
    } else if (!aj.pantalla_completa) {
        banderas |= SDL_WINDOW_HIDDEN;
        plataforma.colocacion_pendiente = 1;
    }

    const char *reproducir = config_texto("REPRODUCIR");
    plataforma.barra_speedrun = config_bool("SPEEDRUN", 0) || (reproducir && *reproducir);
    // Loading the font needs no GL, so it can be done before the window exists. The strip is on by
    // default but is dropped without a font, which must be known before the height is computed.
    int fuente = overlay_fuente();
    plataforma.franja = config_bool("FRANJA", 1) && fuente;
    const char *velo = config_texto("VELO_PRUEBA");
    if (velo) SDL_strlcpy(plataforma.velo_prueba, velo, sizeof plataforma.velo_prueba);

    ventana_alto = aj.alto;
    // The bars are added outside the game's height, and the second is measured on the sum: 720
    // plus a strip of 23 is 743, whose tenth is 74, giving 817. In full screen there is nothing to
    // enlarge.
    if (!aj.pantalla_completa) {
        if (plataforma.franja) ventana_alto += plataforma_alto_franja(ventana_alto);
        if (plataforma.barra_speedrun) ventana_alto += plataforma_alto_barra_speedrun(ventana_alto);
    }

    plataforma.ventana = SDL_CreateWindow(aj.titulo, aj.ancho, ventana_alto, banderas);
    if (!plataforma.ventana) {
        SDL_Log("plataforma: ventana: %s", SDL_GetError());
        return fallar();
    }
    SDL_Log("plataforma: ventana «%s»", aj.titulo);
    poner_icono();

    plataforma.contexto = SDL_GL_CreateContext(plataforma.ventana);
    if (!plataforma.contexto) {
        SDL_Log("plataforma: contexto GL: %s", SDL_GetError());
        plataforma.contexto = plataforma_angle(banderas);
    } else if (config_bool("ANGLE", 0)) {
        SDL_Log("plataforma: ANGLE pedido (ANGLE=1)");
        // The context goes first because plataforma_angle destroys the window it belongs to.
        SDL_GL_DestroyContext(plataforma.contexto);
        plataforma.contexto = plataforma_angle(banderas);
    } else {
        // Fetched by hand because the table plataforma.gl is still zeroed at this point.
        typedef const GLubyte *(APIENTRY * FnGetString)(GLenum);
        FnGetString get_string = (FnGetString)SDL_GL_GetProcAddress("glGetString");
        const char *version = get_string ? (const char *)get_string(GL_VERSION) : nullptr;
        int mayor = 0, menor = 0;
        // Major and minor join in one number, so 3.2 gives 32 and fails while 4.6 gives 46 and
        // passes. A version text that does not begin with "number.number" is refused as well.
        if (!version || sscanf(version, "%d.%d", &mayor, &menor) != 2 || mayor * 10 + menor < 33) {
            SDL_Log("plataforma: OpenGL %s (hace falta 3.3)", version ? version : "?");
            SDL_GL_DestroyContext(plataforma.contexto);
            plataforma.contexto = plataforma_angle(banderas);
        }
    }
    if (!plataforma.ventana || !plataforma.contexto) {
        if (plataforma.ventana) SDL_Log("plataforma: contexto GL: %s", SDL_GetError());
        return fallar();
    }

    SDL_GL_MakeCurrent(plataforma.ventana, plataforma.contexto);
    if (!aj.vsync)
        SDL_GL_SetSwapInterval(0);
    else if (!SDL_GL_SetSwapInterval(-1))
        SDL_GL_SetSwapInterval(1);
    int intervalo = 0;
    if (!SDL_GL_GetSwapInterval(&intervalo)) intervalo = 0;
    const SDL_DisplayMode *modo = SDL_GetCurrentDisplayMode(SDL_GetDisplayForWindow(plataforma.ventana));
    SDL_Log("plataforma: pantalla %.1f Hz, intervalo de presentación %d", modo ? (double)modo->refresh_rate : 0.0,
            intervalo);

    tactil_preparar(&plataforma.tactil);
    char ruta_tactil[1100] = "";
    const char *tp = config_texto("TACTIL_POSICIONES");
    const char *dir = config_texto("USER_DIR");
    // An explicit path wins over the file inside USER_DIR; with neither, the loader receives null.
    if (tp && *tp)
        SDL_strlcpy(ruta_tactil, tp, sizeof ruta_tactil);
    else if (dir && *dir)
        snprintf(ruta_tactil, sizeof ruta_tactil, "%s/tactil-posiciones.txt", dir);
    tactil_cargar_posiciones(&plataforma.tactil, ruta_tactil[0] ? ruta_tactil : nullptr);
    plataforma.tactil.reporte = config_bool("TACTIL_REPORTE", 0);
    const char *rs = config_texto("RIVAL_SALA"), *ns = config_texto("RED_SALA");
    plataforma.tactil.turbo_oculto = config_bool("SIN_TURBO", 0) || (rs && *rs) || (ns && *ns);

    // Comes before the code that reads lugar, silencio, rendimiento and bajadas, which the memset
    // cleared.
    preferencias_cargar();

    if (plataforma.colocacion_pendiente) {
        const LugarVentana &l = plataforma.lugar;
        if (l.valido && lugar_visible(l)) {
            // Size and position come before maximizing, so that restoring the window later returns
            // it to them.
            SDL_SetWindowSize(plataforma.ventana, l.ancho, l.alto);
            SDL_SetWindowPosition(plataforma.ventana, l.x, l.y);
            if (l.maximizada) SDL_MaximizeWindow(plataforma.ventana);
            SDL_Log("plataforma: ventana en su lugar guardado (%d,%d %dx%d%s)", l.x, l.y, l.ancho, l.alto,
                    l.maximizada ? ", maximizada" : "");
        }
        SDL_ShowWindow(plataforma.ventana);
        // Window requests may be carried out asynchronously. Waiting here lets the pixel size read
        // below be the settled one.
        SDL_SyncWindow(plataforma.ventana);
    }

    plataforma.volumen = 256;
    plataforma.ganancia = plataforma.silencio ? 0.0f : 1.0f;
    plataforma_velocidad_iniciar();

    // -1 turns on automatic mode with the controls hidden for now, 0 hides them and 1 shows them.
    // An opacity of 60 becomes 0.6.
    plataforma.tactil_auto = aj.tactil < 0;
    plataforma.tactil.visible = aj.tactil == 1;
    plataforma.tactil.opacidad = (float)SDL_clamp(aj.tactil_opacidad, 0, 100) / 100.0f;
    int pw = 0, ph = 0;
    // Pixels, not window units: the two differ on a high density display.
    SDL_GetWindowSizeInPixels(plataforma.ventana, &pw, &ph);
    tactil_distribuir(&plataforma.tactil, pw, ph);

    if (plataforma_preparar_gl() != 0) return fallar();

    // A stored performance mode is dropped on a strong GPU unless the configuration asks for it.
    // Saving at once keeps it from coming back at the next start.
    if (plataforma.rendimiento && plataforma.gpu_fuerte && config_entero("RENDIMIENTO", 0) == 0) {
        plataforma.rendimiento = 0;
        SDL_Log("plataforma: GPU fuerte (%s): sin el modo rendimiento automático que había quedado grabado",
                plataforma.nombre_gpu);
        preferencias_guardar();
    }

    plataforma.ram_mb = SDL_GetSystemRAM();
    // Base level 0 for desktop GL, 2 for tipo_gl 1 and 3 for the rest. The next line caps bajadas
    // so that both together stay within 3: from base 2, one step at most.
    plataforma.calidad_base = plataforma.tipo_gl == 0 ? 0 : plataforma.tipo_gl == 1 ? 2 : 3;
    if (plataforma.bajadas > 3 - plataforma.calidad_base) plataforma.bajadas = 3 - plataforma.calidad_base;
    SDL_Log("plataforma: calidad %s (%s; el aparato: %s, RAM %d MB, GPU %s%s%s)",
            plataforma_nombre_calidad(plataforma_calidad()),
            plataforma.calidad_fija < 0 ? "automática" : "elegida en la app",
            plataforma_nombre_calidad(plataforma.calidad_base), plataforma.ram_mb, plataforma.nombre_gpu,
            plataforma.gpu_fuerte ? ", fuerte" : "",
            (plataforma.calidad_fija < 0 && plataforma.bajadas > 0) ? ", bajada por lentitud" : "");

    if (plataforma.audio_listo) plataforma_audio_abrir_juego();

    // Bit b of the mask goes with index b of both tables, so b = 3 is mask 0x0008. The configured
    // keys are applied after the defaults, and a key that is present but empty is applied too.
    for (int b = 0; b < 16; b++) {
        plataforma_sdl_teclas((uint16_t)(1u << b), TECLAS_DEFECTO[b]);
        char clave[32];
        snprintf(clave, sizeof clave, "TECLA_%s", NOMBRES_BOTONES[b]);
        const char *propias = config_texto(clave);
        if (propias) plataforma_sdl_teclas((uint16_t)(1u << b), propias);
    }

    plataforma_streamer_abrir();
    // Set once nothing can fail any more, since plataforma_sdl_cerrar does nothing while it is 0.
    plataforma.iniciada = 1;
    // Until the live editor asks for recordings, a test key starts one here.
    const char *prueba_grabar = config_texto("PRUEBA_GRABAR");
    if (prueba_grabar && *prueba_grabar) plataforma_sdl_grabar(prueba_grabar);
    return 0;
}

void plataforma_sdl_cerrar(void) {
    if (!plataforma.iniciada) return;
    plataforma_audio_cerrar();
    for (SDL_Gamepad *&m : plataforma.mandos) {
        if (m) SDL_CloseGamepad(m);
        m = nullptr;
    }
    if (plataforma.contexto) {
        // Recording and streamer close first, while the context they may need is still there.
        plataforma_grabar_cerrar();
        plataforma_streamer_cerrar();
        plataforma_liberar_gl();
        plataforma_esperar_gpu_olvidar();
        plataforma_tiempo_gpu_olvidar();
        SDL_GL_DestroyContext(plataforma.contexto);
    }
    // A nonzero ultimo_movimiento means a window move not yet saved; it is written before the
    // window and the struct are cleared.
    if (plataforma.ultimo_movimiento) preferencias_guardar();
    SDL_DestroyWindow(plataforma.ventana);
    tactil_liberar(&plataforma.tactil);
    free(plataforma.rgba);
    free(plataforma.temporal);
    SDL_Quit();
    memset(&plataforma, 0, sizeof plataforma);
}
