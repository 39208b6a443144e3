// The SDL3 layer behind the facade: one static platform record shared by the
// platform's own files. Nothing outside plataforma/ includes this header.
#pragma once
#include <SDL3/SDL.h>
#include <SDL3/SDL_opengl.h>

#include <cstddef>
#include <cstdint>

#include "plataforma/plataforma.h"
#include "plataforma/tactil.h"

// Settings merged from the program entry's options and the configuration.
struct AjustesPlataforma {
    char titulo[256];
    char icono[1024];
    int32_t ancho, alto;
    int32_t vsync;
    int32_t aspecto;  // 0 4:3, 1 16:9, 2 fill the window
    int32_t filtro;   // 1 smooth, 0 nearest
    int32_t pantalla_completa;
    int32_t audio_hz;
    int32_t tactil;  // -1 automatic, 0 off, 1 on
    int32_t tactil_opacidad;
    int32_t stick_dpad;
};

// The GL functions of the platform's own drawing, loaded by name in this order.
#define PLATAFORMA_FUNCIONES_GL(X)                                                          \
    X(const GLubyte *, GetString, (GLenum))                                                 \
    X(void, Viewport, (GLint, GLint, GLsizei, GLsizei))                                     \
    X(void, ClearColor, (GLfloat, GLfloat, GLfloat, GLfloat))                               \
    X(void, Clear, (GLbitfield))                                                            \
    X(void, Enable, (GLenum))                                                               \
    X(void, Disable, (GLenum))                                                              \
    X(void, BlendFunc, (GLenum, GLenum))                                                    \
    X(void, GenTextures, (GLsizei, GLuint *))                                               \
    X(void, DeleteTextures, (GLsizei, const GLuint *))                                      \
    X(void, BindTexture, (GLenum, GLuint))                                                  \
    X(void, ActiveTexture, (GLenum))                                                        \
    X(void, TexParameteri, (GLenum, GLenum, GLint))                                         \
    X(void, TexImage2D, (GLenum, GLint, GLint, GLsizei, GLsizei, GLint, GLenum, GLenum, const void *)) \
    X(void, TexSubImage2D, (GLenum, GLint, GLint, GLint, GLsizei, GLsizei, GLenum, GLenum, const void *)) \
    X(void, PixelStorei, (GLenum, GLint))                                                   \
    X(void, CopyTexSubImage2D, (GLenum, GLint, GLint, GLint, GLint, GLint, GLsizei, GLsizei)) \
    X(GLuint, CreateShader, (GLenum))                                                       \
    X(void, ShaderSource, (GLuint, GLsizei, const GLchar *const *, const GLint *))          \
    X(void, CompileShader, (GLuint))                                                        \
    X(void, GetShaderiv, (GLuint, GLenum, GLint *))                                         \
    X(void, GetShaderInfoLog, (GLuint, GLsizei, GLsizei *, GLchar *))                       \
    X(void, DeleteShader, (GLuint))                                                         \
    X(GLuint, CreateProgram, (void))                                                        \
    X(void, AttachShader, (GLuint, GLuint))                                                 \
    X(void, LinkProgram, (GLuint))                                                          \
    X(void, GetProgramiv, (GLuint, GLenum, GLint *))                                        \
    X(void, GetProgramInfoLog, (GLuint, GLsizei, GLsizei *, GLchar *))                      \
    X(void, UseProgram, (GLuint))                                                           \
    X(void, DeleteProgram, (GLuint))                                                        \
    X(GLint, GetUniformLocation, (GLuint, const GLchar *))                                  \
    X(void, Uniform1i, (GLint, GLint))                                                      \
    X(void, Uniform1f, (GLint, GLfloat))                                                    \
    X(void, Uniform2f, (GLint, GLfloat, GLfloat))                                           \
    X(GLenum, GetError, (void))                                                             \
    X(void, Uniform4f, (GLint, GLfloat, GLfloat, GLfloat, GLfloat))                         \
    X(void, GenVertexArrays, (GLsizei, GLuint *))                                           \
    X(void, BindVertexArray, (GLuint))                                                      \
    X(void, DeleteVertexArrays, (GLsizei, const GLuint *))                                  \
    X(void, BindFramebuffer, (GLenum, GLuint))                                              \
    X(void, DrawArrays, (GLenum, GLint, GLsizei))                                           \
    X(void, ReadPixels, (GLint, GLint, GLsizei, GLsizei, GLenum, GLenum, void *))           \
    X(void, Flush, (void))

struct FuncionesGl {
#define PLATAFORMA_CAMPO_GL(r, n, a) r(APIENTRY *n) a;
    PLATAFORMA_FUNCIONES_GL(PLATAFORMA_CAMPO_GL)
#undef PLATAFORMA_CAMPO_GL
};

// Framebuffer objects, looked up on first use (the recording and the speedrun bar's
// still layer): null while any is missing. Forgotten with the context.
struct FuncionesFbo {
    void(APIENTRY *gen)(GLsizei, GLuint *);
    void(APIENTRY *borrar)(GLsizei, const GLuint *);
    void(APIENTRY *adjuntar)(GLenum, GLenum, GLenum, GLuint, GLint);
    GLenum(APIENTRY *estado)(GLenum);
    void(APIENTRY *copiar)(GLint, GLint, GLint, GLint, GLint, GLint, GLint, GLint, GLbitfield, GLenum);
    void(APIENTRY *entero)(GLenum, GLint *);
};
const FuncionesFbo *plataforma_fbo(void);
void plataforma_fbo_olvidar(void);

struct LugarVentana {
    int32_t x, y, ancho, alto;
    int32_t maximizada;
    int32_t valido;
};

// Picture rectangle in window pixels, origin at the bottom left.
struct RectanguloImagen {
    int x, y, ancho, alto;
    int franja, barra;  // heights of the top bar and the speedrun bar
};

struct EstadoPlataforma {
    // start, window, context
    AjustesPlataforma ajustes;
    int iniciada;
    SDL_Window *ventana;
    SDL_GLContext contexto;
    int tipo_gl;  // 0 desktop OpenGL, 1 OpenGL ES (ANGLE hardware), 2 ANGLE WARP
    int colocacion_pendiente;
    int barra_speedrun;
    int franja;
    int audio_listo;
    char velo_prueba[200];
    FuncionesGl gl;
    uint8_t *rgba;
    size_t rgba_capacidad;  // pixels
    int ram_mb;
    SDL_Gamepad *mandos[2];
    EstadoTactil tactil;
    int tactil_auto;  // the pad shows on a finger and hides on a gamepad button

    // event pump and input
    uint16_t teclas[16][4];  // scancodes per pad bit, 0 = empty
    int turbo_tecla;
    int avance;  // fast-forward factor: 0, 2 or 4
    int silencio;
    uint64_t aviso_sonido_hasta;
    uint64_t acorde_inicio;
    int acorde_disparado;
    int salir_estado;  // quit dialog: 0 closed, 1 asked for, 2 running
    int salir_desde_mando;
    uint64_t ultimo_movimiento;  // ms; 0 = no place waiting to be saved
    LugarVentana lugar;
    int32_t sonido_visto, reporte_visto;  // touch-pad presses already acted on
    float franja_botones[4][2];  // top-bar buttons (fast-forward, sound, report, exit): x from, to

    // sound
    int volumen;  // 0..256
    int silencio_codigo;
    SDL_AudioStream *juego;
    float ganancia;
    int16_t *temporal;
    size_t temporal_capacidad;  // samples
    SDL_AudioStream *musica;
    SDL_AudioDeviceID musica_aparato;
    int musica_hz;
    float musica_volumen;
    int musica_inutil;

    // speed, quality, performance
    int turbo_factor;  // 2 or 4
    int minimo_codigo;
    int turbo_minimo;
    int sin_turbo;
    int sala;
    int calidad_fija;  // -1 automatic
    int calidad_base;
    int bajadas;
    int rendimiento;
    int subir;
    int sin_modelos;
    char medidor[200];

    // present
    char nombre_gpu[96];
    int gpu_fuerte;
    char captura[1024];
    int intervalo;  // ms, 0 = off
    uint64_t ultimo_presentar;
    uint64_t contador_presentar;
    int omitido;
    int pasada_grabar;
    int aviso_en_foto;  // PRUEBA_AVISO_EN_FOTO: 0 not read yet, 1 off, 2 on
    GLuint programa, vao, textura_cuadro, textura_atlas;
    GLint u_dest, u_uv, u_giro, u_alfa, u_brillo, u_opaco, u_tex, u_desenfoque;
    int cuadro_ancho, cuadro_alto;  // last uploaded frame size; 0 = no frame yet
    uint64_t ultima_espera;
    FuncionPresentar ultima_funcion;  // for the dimmed waiting screen
    void *ultimo_argumento;

    // preferences
    char ruta_preferencias[1100];

    // banner (the overlays draw it)
    char cartel[512];
    int cartel_modo;
    uint32_t fallos_presentar;
    uint64_t intercambios;  // swaps done, failed or not
};

extern EstadoPlataforma plataforma;
extern const char *const NOMBRES_BOTONES[16];
extern const char *const TECLAS_DEFECTO[16];

// start, window, context
void plataforma_ajustes_defecto(AjustesPlataforma *a);
void plataforma_leer_ajustes(AjustesPlataforma *a);
int plataforma_sdl_iniciar(const AjustesPlataforma *a);
void plataforma_sdl_cerrar(void);
SDL_GLContext plataforma_angle(SDL_WindowFlags banderas);
int plataforma_cargar_gl(void);
SDL_Window *plataforma_sdl_ventana(void);
int plataforma_sdl_ventana_visible(void);
int plataforma_sdl_usa_gles(void);
int plataforma_sdl_es_movil(void);
int plataforma_alto_barra_speedrun(int alto);
uint8_t *plataforma_buffer_rgba(size_t pixeles);

// events and input
int plataforma_sdl_eventos(void);
uint16_t plataforma_sdl_botones(int puerto);
uint16_t plataforma_sdl_botones_mando(SDL_Gamepad *mando, int stick_dpad);
void plataforma_sdl_ejes(int puerto, uint8_t ejes[4]);
int plataforma_sdl_teclas(uint16_t bit, const char *lista);
// Keyboard state seam: tests set keys SDL does not derive from pushed events.
extern const bool *(*plataforma_estado_teclado)(int *cuenta);
// Millisecond clock of the pump, the held turbo and the present throttle; a seam for tests.
extern uint64_t (*plataforma_ms)(void);

// sound
void plataforma_sdl_audio_activo(int encendido);
int plataforma_sdl_audio_enviar(const int16_t *cuadros, int cuenta);
int plataforma_sdl_audio_en_cola(void);
void plataforma_sdl_volumen(int volumen);
int plataforma_sdl_musica_enviar(const int16_t *cuadros, int cuenta, int hz);
int plataforma_sdl_musica_en_cola(void);
void plataforma_sdl_musica_vaciar(void);
void plataforma_sdl_musica_volumen(float volumen);
void plataforma_musica_aplicar_volumen(void);
void plataforma_audio_abrir_juego(void);
void plataforma_audio_cerrar(void);
void plataforma_audio_pausar(int pausar);
void plataforma_audio_compartir(void);  // after a change of mute or master volume

// speed, quality, performance
void plataforma_sdl_velocidad_minima(int minimo);
int plataforma_sdl_rendimiento(void);
void plataforma_sdl_rendimiento_activar(void);
void plataforma_sdl_rendimiento_quitar(void);
void plataforma_sdl_rendimiento_subir(void);
int plataforma_sdl_subir_escala(void);
int plataforma_sdl_sin_modelos(void);
void plataforma_velocidad_iniciar(void);
void plataforma_avance_paso(void);
int plataforma_tactil_turbo_paso(void);

// present
void plataforma_sdl_intervalo_presentar(int ms);
int plataforma_sdl_cuadro_omitido(void);
void plataforma_sdl_presentar_gl(FuncionPresentar funcion, void *argumento);
void plataforma_presentar_cuadro(const void *pixeles, int ancho, int alto, int paso, int modo);
unsigned plataforma_sdl_fbo_destino(void);
void plataforma_sdl_pedir_captura(const char *ruta);
int plataforma_sdl_gpu_fuerte(void);
const char *plataforma_sdl_nombre_gpu(void);
int plataforma_omitir_presentar(void);
int plataforma_preparar_gl(void);
void plataforma_subir_atlas(void);
void plataforma_liberar_gl(void);
int plataforma_gpu_reconocida(const char *nombre);
RectanguloImagen plataforma_rectangulo(int w, int h, int franja, int barra, int aspecto);
void plataforma_sumar_tiempos(uint64_t us_callback, uint64_t us_intercambio);

// recording
int plataforma_sdl_grabar(const char *ruta);
void plataforma_sdl_grabar_audio(const int16_t *cuadros, int cuenta);

// overlays, captures and swap, streamer window (drawing kit and later services)
int overlay_fuente(void);
void overlay_fuentes_prueba(const char *const *lista, int cuenta);
GLuint overlay_compilar_shader(GLenum tipo, const char *fuente);
int plataforma_alto_franja(int alto);
void overlay_destino(float x, float y, float w, float h, int vw, int vh);
void overlay_fondo_salir(int w, int h);
int overlay_salir_bucle(void);
void overlay_franja(int w, int h, int alto_franja);
void overlay_indicador(int w, int h);
void overlay_tactil(int w, int h);
void overlay_cartel_juego(int w, int h);
void overlay_aviso(int w, int h);
void overlay_aviso_carta(int w, int h);
void overlay_fondo_espera(int w, int h);
void overlay_velo(int w, int h);
void overlay_panel_conexion(int w, int h, float x, float y, float pw, float ph);
void overlay_nombre_rival(int w, int h, float x, float y, float pw, float ph);
void overlay_medidor(int w, int h, int arriba);
void overlay_speedrun(int w, int h, int arriba);
SDL_Surface *plataforma_icono(void);
void plataforma_tiempo_gpu(int ranura);
void plataforma_tiempo_gpu_olvidar(void);
// Test seam: the lookup of the timer query functions (NULL = the GL loader).
extern void *(*plataforma_tiempo_gpu_buscar)(const char *nombre);
int plataforma_grabar_fbo(float aspecto);
void plataforma_grabar_liberar(void);
void plataforma_captura(const char *ruta, int ancho, int alto);
void plataforma_intercambiar(void);
void plataforma_streamer_abrir(void);
void plataforma_streamer_cerrar(void);
void plataforma_streamer_presentar(void);
// Copies the picture rectangle of the main back buffer for the streamer (game mode).
void plataforma_streamer_copiar(int x, int y, int ancho, int alto);
SDL_WindowID plataforma_streamer_id(void);  // 0 without the streamer window
int plataforma_streamer_reversos_puestos(void);  // card backs placed by the last redraw
void plataforma_subir_cuadro(const void *pixeles, int ancho, int alto, int paso, int modo);
void plataforma_esperar_gpu(void);
void plataforma_esperar_gpu_olvidar(void);
int plataforma_barra_seek(float x, float y);  // speedrun seek bar hit, 1 when taken
