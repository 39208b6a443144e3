// The platform facade: everything the engine asks of the window, input, sound,
// clock and threads. No SDL type crosses it; arguments are plain integers,
// pointers and texts.
#pragma once
#include <atomic>
#include <cstdint>

// ---- Clock, user folder, threads, GL loader ----

uint64_t plataforma_microsegundos(void);          // monotonic, never decreases
void plataforma_dormir_hasta(uint64_t objetivo);  // returns at once when already past
const char *plataforma_carpeta_usuario(void);     // never NULL, no trailing separator
const char *plataforma_carpeta_programa(void);    // ends with a separator; "" when unknown
void *plataforma_gl_funcion(const char *nombre);  // NULL while no window exists

struct TareaHilo {
    void *hilo;                  // the SDL thread; NULL when the job ran inline
    std::atomic<int> terminado;  // 1 once the job has returned
    void (*funcion)(void *);
    void *argumento;
};
// Runs the job on a worker thread ("tessarn-carga"), or inline when none can be made
// (then NULL or a finished record is returned).
TareaHilo *plataforma_hilo_lanzar(void (*funcion)(void *), void *argumento);
// 1 when the job is over and the record freed (also for NULL); 0 when esperar is 0
// and the job still runs.
int plataforma_hilo_esperar(TareaHilo *tarea, int esperar);
// Microseconds spent in the renderer callback and in the swap since the last call.
void plataforma_tiempos_presentar(uint64_t *us_callback, uint64_t *us_intercambio);

// ---- Start and shutdown ----

struct OpcionesVentana {
    const char *titulo;  // NULL keeps the default
    int32_t ancho;       // taken with alto when > 0
    int32_t alto;
    int32_t pantalla_completa;
};
int plataforma_iniciar(const OpcionesVentana *opciones);  // 0, or -1 on failure
void plataforma_cerrar(void);
int plataforma_usa_gles(void);  // 1: the context is OpenGL ES 3.0
int plataforma_es_movil(void);  // always 0 in this build
int plataforma_ventana_visible(void);

// ---- Events and input ----

enum MandoBotones : uint16_t {
    BOTON_SELECT = 0x0001,
    BOTON_L3 = 0x0002,
    BOTON_R3 = 0x0004,
    BOTON_START = 0x0008,
    BOTON_ARRIBA = 0x0010,
    BOTON_DERECHA = 0x0020,
    BOTON_ABAJO = 0x0040,
    BOTON_IZQUIERDA = 0x0080,
    BOTON_L2 = 0x0100,
    BOTON_R2 = 0x0200,
    BOTON_L1 = 0x0400,
    BOTON_R1 = 0x0800,
    BOTON_TRIANGULO = 0x1000,
    BOTON_CIRCULO = 0x2000,
    BOTON_CRUZ = 0x4000,
    BOTON_CUADRADO = 0x8000,
};

struct EstadoMando {
    uint16_t botones;    // MandoBotones, 1 = pressed
    uint8_t ejes[4];     // right X, right Y, left X, left Y; 0x80 is the centre
    uint32_t conectado;
};

int plataforma_eventos(void);  // 1 keep running, 0 quit
void plataforma_leer_mando(int puerto, EstadoMando *estado);
// Filled by the mod layer when the live editor is on; called with 6 on F6.
extern void (*gancho_tecla_f6)(int);

// ---- Sound ----

int plataforma_audio_enviar(const int16_t *cuadros, int cuenta);  // stereo 16-bit frames
int plataforma_audio_en_cola(void);                                // frames queued
void plataforma_audio_activo(int encendido);                       // 0 mutes the game channel
void plataforma_volumen(int volumen);                              // master, 0..256
int plataforma_musica_enviar(const int16_t *cuadros, int cuenta, int hz);
int plataforma_musica_en_cola(void);
void plataforma_musica_vaciar(void);
void plataforma_musica_volumen(int volumen);  // 0..32767
// One whole piece for the online duels: loops at bucle, fades in and out over a second.
// 0 playing; 1 when the stream cannot be opened or the copy cannot be made.
int plataforma_musica_aparte(const int16_t *pcm, uint32_t cuadros, int hz, int canales, uint32_t bucle);
void plataforma_musica_aparte_sonar(int encendido);
void plataforma_sonido_aparte(const int16_t *cuadros, int cuenta);  // 44100 Hz stereo

// ---- Speed, quality, performance ----

int plataforma_velocidad(void);         // speed multiplier, at least 1
int plataforma_factor_velocidad(void);  // the same, for the pacing
void plataforma_velocidad_minima(int minimo);
void plataforma_turbo(int factor);
int plataforma_calidad(void);  // 0 "alta" .. 3 "mínima"
int plataforma_calidad_aparato(void);
int plataforma_calidad_fijada(void);
void plataforma_calidad_bajar(void);
void plataforma_calidad_subir(void);
const char *plataforma_nombre_calidad(int nivel);
int plataforma_rendimiento(void);
void plataforma_rendimiento_activar(void);
void plataforma_rendimiento_quitar(void);
void plataforma_rendimiento_subir(void);
int plataforma_subir_escala(void);
int plataforma_sin_modelos(void);
int plataforma_memoria_mb(void);
int plataforma_ram_mb(void);
double plataforma_gpu_ms(void);
double plataforma_gpu_ms_proyectado(void);
void plataforma_medidor_texto(const char *texto);

// ---- Present ----

// The renderer's callback: draws the game picture into (x, y, ancho, alto) of the
// target framebuffer, origin at the bottom left.
typedef void (*FuncionPresentar)(void *argumento, int x, int y, int ancho, int alto);
void plataforma_presentar_gl(FuncionPresentar funcion, void *argumento);
// modo 1: 15-bit console pixels, 2: 24-bit RGB, 0: RGBA8. paso in bytes (0 = packed).
void plataforma_presentar_pixeles(const void *pixeles, int ancho, int alto, int paso, int modo);
void plataforma_presentar_espera(void);
int plataforma_cuadro_omitido(void);  // 1 inside a present that will not be shown
unsigned plataforma_fbo_destino(void);
void plataforma_intervalo_presentar(int ms);  // 1..999, else off
void plataforma_pedir_captura(const char *ruta);  // BMP at the next present; NULL cancels
void plataforma_captura_informe(void);
int plataforma_gpu_fuerte(void);
const char *plataforma_nombre_gpu(void);
void plataforma_marca_gpu(int ranura);

// ---- Notices, banner and data for the overlays ----

struct AvisoCarta {
    const char *titulo;
    const char *texto;
    const char *pie;
    const uint8_t *pixeles;  // RGBA8, rows top to bottom
    int32_t ancho;
    int32_t alto;
    int32_t tipo;   // 1 rare card, 2 victory, 3 campaign, 4 medal, 5 champion; 0 and 6 the plain look
    int32_t ultra;  // the holo look ("ULTRA RARE" on kind 1)
};
struct HudSpeedrun;  // filled by the speedrun recorder

void plataforma_aviso(const char *texto, int32_t ms);
void plataforma_aviso_carta(const AvisoCarta *aviso, int32_t ms);
void plataforma_cartel(const char *texto, int32_t modo);
void plataforma_cartel_puntos(int encendido);
int plataforma_cartel_visible(void);
void plataforma_fondo_atenuado(int encendido);
void plataforma_panel_conexion(int32_t propio, int32_t latencia_rival, int32_t latencia_medida);
void plataforma_nombre_rival(const char *texto);
void plataforma_hud_speedrun(const HudSpeedrun *hud);
float plataforma_barra_posicion(void);
void plataforma_miniatura(int ranura, const uint8_t *pixeles);
// One cover of the streamer window, in game screen units of 320 x 240; cartas is how
// many card backs it shows (0 one, negative |n| without the caption).
struct ZonaTapar {
    float x, y, ancho, alto;
    int32_t cartas;
};
static_assert(sizeof(ZonaTapar) == 20, "the streamer window takes 20-byte covers");
void plataforma_streamer_cartas(uint32_t tipo, const ZonaTapar *zonas, int32_t cuenta);
int plataforma_streamer_abierta(void);
void plataforma_streamer_captura(const char *ruta);
void plataforma_streamer_imagen(const uint8_t *pixeles, int ancho, int alto);
uint32_t plataforma_fallos_presentar(void);
int plataforma_idioma_ingles(void);  // from IDIOMA_APP, read each time

// ---- Recording ----

int plataforma_grabar(const char *ruta);  // NULL or "" asks to stop
void plataforma_grabar_audio(const int16_t *cuadros, int cuenta);

// ---- Preferences (preferencias-motor.txt) ----

void preferencias_cargar(void);
void preferencias_guardar(void);
