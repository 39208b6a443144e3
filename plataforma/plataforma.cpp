// The facade: the clock, the user folder, worker threads and the GL loader are
// complete here; everything else forwards to the SDL layer.
#include "plataforma/plataforma.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "plataforma/config.h"
#include "plataforma/sdl.h"

// Gives the engine a plain-typed surface over SDL: microsecond time and precise sleeps, a cached
// user folder, one-shot worker jobs, present timing totals, and thin calls into the SDL layer.
// Startup stacks defaults, the caller's options and the settings reader in one struct before
// handing it down. A job begun with plataforma_hilo_lanzar has to be given back through
// plataforma_hilo_esperar, which joins the thread and frees the record. The folder buffer and the
// two timing sums are statics without a lock.
uint64_t plataforma_microsegundos(void) { return SDL_GetTicksNS() / 1000; }

void plataforma_dormir_hasta(uint64_t objetivo) {
    uint64_t ahora = plataforma_microsegundos();
    // Both times are unsigned, so without this test a past target would wrap into an enormous
    // delay. From 3000 to 5000 the next line sleeps 2000 us, passed as 2000000 ns.
    if (objetivo <= ahora) return;
    SDL_DelayPrecise((objetivo - ahora) * 1000);
}

static char carpeta_usuario[1024];

const char *plataforma_carpeta_usuario(void) {
    // The first call fills the buffer and later ones return it, so changing USER_DIR afterwards
    // has no effect.
    if (carpeta_usuario[0]) return carpeta_usuario;
    const char *dir = config_texto("USER_DIR");
    bool propia = dir && *dir;
    if (propia) {
        SDL_strlcpy(carpeta_usuario, dir, sizeof carpeta_usuario);
    } else {
        char *pref = SDL_GetPrefPath("Mr Oskel Tessarn Mods", "Tessarn Engine");
        SDL_strlcpy(carpeta_usuario, pref ? pref : ".", sizeof carpeta_usuario);
        SDL_free(pref);
    }
    size_t n = strlen(carpeta_usuario);
    // Stops at one character so that a root of "/" survives; "/datos//" becomes "/datos", and
    // callers can append "/name".
    while (n >= 2 && (carpeta_usuario[n - 1] == '/' || carpeta_usuario[n - 1] == '\\'))
        carpeta_usuario[--n] = 0;
    // Made after the trim: here a backslash is part of a file name, not a separator.
    if (propia) SDL_CreateDirectory(carpeta_usuario);  // an existing folder is no error
    return carpeta_usuario;
}

const char *plataforma_carpeta_programa(void) {
    const char *base = SDL_GetBasePath();
    return base ? base : "";
}

void *plataforma_gl_funcion(const char *nombre) {
    if (!plataforma.ventana || !nombre) return nullptr;
    return (void *)SDL_GL_GetProcAddress(nombre);
}

static int plataforma_hilo_entrada(void *dato) {
    TareaHilo *t = (TareaHilo *)dato;
    t->funcion(t->argumento);
    t->terminado.store(1);  // publishes the job's results to the main thread
    return 0;
}

TareaHilo *plataforma_hilo_lanzar(void (*funcion)(void *), void *argumento) {
    void *memoria = calloc(1, sizeof(TareaHilo));
    if (!memoria) {
        // Without a record there is nothing to hand to a thread, so the job runs here; the NULL
        // returned reads as finished in plataforma_hilo_esperar.
        funcion(argumento);
        return nullptr;
    }
    // calloc gives raw bytes; placement new starts the life of the atomic inside them, and
    // plataforma_hilo_esperar mirrors it with an explicit destructor call before free.
    TareaHilo *t = new (memoria) TareaHilo;
    t->hilo = nullptr;
    t->terminado.store(0);
    t->funcion = funcion;
    t->argumento = argumento;
    // The job fields must be filled before this call, since the worker may read them at once. hilo
    // can wait until afterwards because the worker does not read it.
    SDL_Thread *h = SDL_CreateThread(plataforma_hilo_entrada, "tessarn-carga", t);
    if (!h) {
        funcion(argumento);
        t->terminado.store(1);
        return t;
    }
    t->hilo = h;
    return t;
}

int plataforma_hilo_esperar(TareaHilo *tarea, int esperar) {
    if (!tarea) return 1;
    if (!esperar && !tarea->terminado.load()) return 0;
    // Joins even when terminado is already 1, because the join also releases SDL's thread handle.
    // A job that ran inline has hilo NULL and skips it.
    if (tarea->hilo) SDL_WaitThread((SDL_Thread *)tarea->hilo, nullptr);
    tarea->~TareaHilo();
    free(tarea);
    return 1;
}

static uint64_t suma_callback, suma_intercambio;

void plataforma_sumar_tiempos(uint64_t us_callback, uint64_t us_intercambio) {
    suma_callback += us_callback;
    suma_intercambio += us_intercambio;
}

void plataforma_tiempos_presentar(uint64_t *us_callback, uint64_t *us_intercambio) {
    // Either pointer may be NULL, yet both sums restart below: callbacks of 3000 and 4000 us read
    // as 7000, and the next total starts from 0.
    if (us_callback) *us_callback = suma_callback;
    if (us_intercambio) *us_intercambio = suma_intercambio;
    suma_callback = suma_intercambio = 0;
}

// ---- Forwarders ----

int plataforma_iniciar(const OpcionesVentana *o) {
    AjustesPlataforma a;
    plataforma_ajustes_defecto(&a);
    if (o) {
        if (o->titulo) SDL_strlcpy(a.titulo, o->titulo, sizeof a.titulo);
        if (o->ancho > 0) {
            a.ancho = o->ancho;
            a.alto = o->alto;
        }
        if (o->pantalla_completa) a.pantalla_completa = 1;
    }
    // Runs after the options so that the settings reader finds them in place; vsync is assigned
    // later still and replaces whatever this left.
    plataforma_leer_ajustes(&a);
    // Vsync only when the key is set at all; an empty value counts as set.
    a.vsync = config_texto("VSYNC") ? config_bool("VSYNC", 1) : 0;
    return plataforma_sdl_iniciar(&a);
}

void plataforma_cerrar(void) { plataforma_sdl_cerrar(); }
int plataforma_usa_gles(void) { return plataforma_sdl_usa_gles(); }
int plataforma_es_movil(void) { return plataforma_sdl_es_movil(); }
int plataforma_ventana_visible(void) { return plataforma_sdl_ventana_visible(); }
int plataforma_eventos(void) { return plataforma_sdl_eventos(); }

void plataforma_leer_mando(int puerto, EstadoMando *e) {
    if (!e) return;
    *e = EstadoMando{};
    e->botones = plataforma_sdl_botones(puerto);
    plataforma_sdl_ejes(puerto, e->ejes);
    if (puerto == 0) {
        e->conectado = 1;
    } else {
        // Port 0 reports itself connected whatever is plugged in; other ports need two gamepads in
        // SDL's list. Just the count matters, so the list is freed unread.
        int n = 0;
        SDL_JoystickID *ids = SDL_GetGamepads(&n);
        SDL_free(ids);
        e->conectado = n >= 2;
    }
}

void plataforma_audio_activo(int encendido) { plataforma_sdl_audio_activo(encendido); }
int plataforma_audio_enviar(const int16_t *c, int n) { return plataforma_sdl_audio_enviar(c, n); }
int plataforma_audio_en_cola(void) { return plataforma_sdl_audio_en_cola(); }
void plataforma_volumen(int v) { plataforma_sdl_volumen(v); }
int plataforma_musica_enviar(const int16_t *c, int n, int hz) { return plataforma_sdl_musica_enviar(c, n, hz); }
int plataforma_musica_en_cola(void) { return plataforma_sdl_musica_en_cola(); }
void plataforma_musica_vaciar(void) { plataforma_sdl_musica_vaciar(); }
// Maps 0..32767 to 0.0..1.0, so 16384 comes out near 0.5.
void plataforma_musica_volumen(int v) { plataforma_sdl_musica_volumen((float)v / 32767.0f); }

int plataforma_factor_velocidad(void) { return plataforma_velocidad(); }
void plataforma_velocidad_minima(int m) { plataforma_sdl_velocidad_minima(m); }
int plataforma_rendimiento(void) { return plataforma_sdl_rendimiento(); }
void plataforma_rendimiento_activar(void) { plataforma_sdl_rendimiento_activar(); }
void plataforma_rendimiento_quitar(void) { plataforma_sdl_rendimiento_quitar(); }
void plataforma_rendimiento_subir(void) { plataforma_sdl_rendimiento_subir(); }
int plataforma_subir_escala(void) { return plataforma_sdl_subir_escala(); }
int plataforma_sin_modelos(void) { return plataforma_sdl_sin_modelos(); }

void plataforma_intervalo_presentar(int ms) { plataforma_sdl_intervalo_presentar(ms); }
int plataforma_cuadro_omitido(void) { return plataforma_sdl_cuadro_omitido(); }
void plataforma_presentar_gl(FuncionPresentar f, void *arg) { plataforma_sdl_presentar_gl(f, arg); }
void plataforma_presentar_pixeles(const void *p, int ancho, int alto, int paso, int modo) {
    plataforma_presentar_cuadro(p, ancho, alto, paso, (modo == 1 || modo == 2) ? modo : 0);
}
unsigned plataforma_fbo_destino(void) { return plataforma_sdl_fbo_destino(); }
void plataforma_pedir_captura(const char *ruta) { plataforma_sdl_pedir_captura(ruta); }
int plataforma_gpu_fuerte(void) { return plataforma_sdl_gpu_fuerte(); }
const char *plataforma_nombre_gpu(void) { return plataforma_sdl_nombre_gpu(); }
void plataforma_marca_gpu(int ranura) { plataforma_tiempo_gpu(ranura); }

int plataforma_grabar(const char *ruta) { return plataforma_sdl_grabar(ruta); }
void plataforma_grabar_audio(const int16_t *c, int n) { plataforma_sdl_grabar_audio(c, n); }
