// OpenGL back-end: the console VRAM held on the graphics card at S times its size
// (S = 1..8) in an RGBA8 texture (5-bit channels expanded to 8 bits, the mask bit in
// alpha). It implements FuncionesBackend: primitives go into one vertex batch drawn
// with one call per state change; uploads, copies and fills are whole-VRAM passes.
// Main thread only, with the GL context current.
#pragma once
#include <cstddef>
#include <cstdint>

#include "gpu/gpu_nucleo.h"

struct ReemplazoHd;

// Render counters: running totals read by the frame-time monitor (through the front).
extern uint32_t gl_lotes;        // batch draws
extern uint32_t gl_copias_vram;  // blits from the render target into the sampling copy
extern uint32_t gl_cargas_vram;  // CPU-to-VRAM uploads
extern uint32_t gl_fragmentos;   // pixels of the boxes of queued primitives
extern uint32_t gl_exactas;      // textured primitives drawn by the software rule: they read what they draw

struct ProgramaGl {
    uint32_t programa;
    int32_t u_escala, u_vram, u_datos, u_rect, u_origen, u_banderas, u_pant, u_vp, u_24, u_hd, u_hd_org, u_alfa,
        u_recorte;
};

enum { GL_VERTICES_LOTE = 65536, GL_VARIANTES = 512 };

struct VerticeGl {
    float pos[2];
    float color[3];
    float uv[2];
    uint32_t info[4];
    uint32_t ex0[4];
    uint32_t ex1[4];
    float lim[4];
};
static_assert(sizeof(VerticeGl) == 92, "the vertex layout is fixed by the attribute table");

// The 62 entry points, loaded by name in this order; all are required.
#define GL_ENTRADAS(X)                                                                                             \
    X(Viewport) X(Scissor) X(Enable) X(Disable) X(ClearColor) X(Clear) X(PixelStorei) X(ReadPixels) X(GenTextures) \
    X(DeleteTextures) X(BindTexture) X(TexParameteri) X(TexImage2D) X(TexSubImage2D) X(ActiveTexture)           \
    X(DrawArrays) X(GetError) X(GetIntegerv) X(GenFramebuffers) X(DeleteFramebuffers) X(BindFramebuffer)         \
    X(FramebufferTexture2D) X(CheckFramebufferStatus) X(BlitFramebuffer) X(CopyTexSubImage2D) X(MapBufferRange)  \
    X(UnmapBuffer) X(ColorMask) X(GenBuffers) X(DeleteBuffers) X(BindBuffer) X(BufferData) X(BufferSubData)      \
    X(GenVertexArrays) X(DeleteVertexArrays) X(BindVertexArray) X(EnableVertexAttribArray) X(VertexAttribPointer) \
    X(VertexAttribIPointer) X(CreateShader) X(ShaderSource) X(CompileShader) X(GetShaderiv) X(GetShaderInfoLog)  \
    X(DeleteShader) X(CreateProgram) X(AttachShader) X(BindAttribLocation) X(LinkProgram) X(GetProgramiv)        \
    X(GetProgramInfoLog) X(DeleteProgram) X(UseProgram) X(GetUniformLocation) X(Uniform1i) X(Uniform2i)          \
    X(Uniform4i) X(Uniform4f) X(Uniform1f) X(BlendFunc) X(BlendFuncSeparate) X(GenerateMipmap)

struct FuncionesGl;  // gpu/gl_interno.h

// Services handed in by the front before creation (the HD loaders use them).
struct TareaHilo;
struct ServiciosGl {
    void (*registro)(int nivel, const char *etiqueta, const char *formato, ...);
    uint64_t (*microsegundos)(void);
    // Worker jobs of the HD loaders: null runs them inline.
    TareaHilo *(*hilo_lanzar)(void (*funcion)(void *), void *argumento);
    int (*hilo_esperar)(TareaHilo *tarea, int esperar);
};
void gl_fijar_servicios(const ServiciosGl *s);

struct BackendGl;

typedef void *(*CargadorGl)(const char *nombre);
// Null on failure with the reason in error (cut to its size, always terminated).
BackendGl *gl_crear(CargadorGl cargador, int32_t escala, uint32_t es, char *error, int32_t tamano_error);
void gl_destruir(BackendGl *b);
void gl_funciones(BackendGl *b, FuncionesBackend *f);
int32_t gl_escala(const BackendGl *b);

void gl_dibujar_primitiva(BackendGl *b, const PrimitivaGpu *p);
void gl_rellenar(BackendGl *b, uint32_t x, uint32_t y, uint32_t ancho, uint32_t alto, uint16_t color);
void gl_copiar_vram(BackendGl *b, uint32_t xo, uint32_t yo, uint32_t xd, uint32_t yd, uint32_t ancho, uint32_t alto,
                    uint8_t mascara_fijar, uint8_t mascara_probar);
void gl_subir_vram(BackendGl *b, uint32_t x, uint32_t y, int32_t ancho, int32_t alto, const uint16_t *pixeles,
                   uint8_t mascara_fijar, uint8_t mascara_probar);
void gl_leer_vram(BackendGl *b, uint16_t *destino);
void gl_encolar_primitiva(BackendGl *b, const PrimitivaGpu *p, int x0, int y0, int x1, int y1, uint32_t textura_hd,
                          const ReemplazoHd *r);
// The boxes a primitive reads: its texels and its CLUT row (both empty, (1, 1, 0, 0),
// when untextured; the CLUT box also for a 15-bit texture).
void gl_cajas_fuente(const PrimitivaGpu *p, int16_t textura[4], int16_t clut[4]);
void gl_tras_dma(BackendGl *b);

// The display present: test modo is PRUEBA_PRESENTAR (1 normal, 2-6 test paths).
void gl_presentar(BackendGl *b, const PantallaGpu *p, uint32_t fbo, int x, int y, int w, int h, int modo);
void gl_reiniciar_presente(BackendGl *b);
// Takes the window viewport the platform set before calling the present callback.
void gl_tomar_ventana(BackendGl *b);
void gl_presentar_pantalla(BackendGl *b, const PantallaGpu *p, uint32_t fbo, int x, int y, int w, int h,
                           uint32_t textura);
void gl_dibujar_triangulos(BackendGl *b, uint32_t fbo, int x, int y, int w, int h);
void gl_fin_cuadro(BackendGl *b, uint32_t fbo, int x, int y, int w, int h);
// Offscreen targets for tools and tests: an RGBA8 w x h texture and its framebuffer
// (returned); the display presented into one over black as the front presents it at a
// vblank (display area, sharp text, triangle list, final image); and that picture read
// back as RGBA8 rows top-down (false without a back-end).
uint32_t gl_crear_destino(BackendGl *b, int w, int h, uint32_t *textura);
void gl_presentar_como_frente(BackendGl *b, const PantallaGpu *p, uint32_t fbo, int w, int h);
bool gl_presentar_en_pixeles(BackendGl *b, const PantallaGpu *p, int w, int h, uint8_t *rgba);

// 0 live (the capture forgotten), 1 capture at every present, 2 show the capture;
// negative: live, the capture kept. b may be null.
void gl_fijar_congelado(BackendGl *b, int32_t modo);
bool gl_usa_fetch(const BackendGl *b);
bool gl_fetch_disponible(const BackendGl *b);
bool gl_textura_hd_lista(BackendGl *b, uint32_t id);
// HD texture budget in bytes and halving side limit (0 none); b may be null.
void gl_fijar_hd(BackendGl *b, uint64_t tope, int32_t lado_max);

// HD texture counters: uploads, requests refused by the frame's load cap, cache
// entries and bytes, images halved by the loaders.
extern uint32_t gl_texturas_hd, gl_cargas_pospuestas, gl_texturas_cache, gl_imagenes_achicadas;
extern uint64_t gl_bytes_cache;
// Halves RGBA8 pixels in place: alpha-weighted colours, sizes rounded up.
void gl_reducir_mitad(uint8_t *pixeles, int32_t *ancho, int32_t *alto);

// Live settings (b may be null).
void gl_fijar_filtro(BackendGl *b, int suave);
void gl_fijar_fetch(BackendGl *b, int v);
void gl_fijar_textura_por_subida(BackendGl *b, int v);
void gl_fijar_poligonos_hw(BackendGl *b, int v);
void gl_fijar_variantes(BackendGl *b, int v);
void gl_fijar_variante_forzada(BackendGl *b, int v);
void gl_fijar_cache_enlaces(BackendGl *b, int v);
void gl_fijar_sin_dibujo(BackendGl *b, int v);
void gl_fijar_presentar_blit(BackendGl *b, int v);
void gl_fijar_texto_nitido(BackendGl *b, int v);

// Program variants of the primitive program: fetch x 512 + key (9 bits). Key 0, or a
// variant that failed to build, gives the base program.
ProgramaGl *gl_compilar_variante(BackendGl *b, bool fetch, uint32_t clave);
// State of a variant: 0 not built, 1 built, -1 failed.
int gl_estado_variante(const BackendGl *b, bool fetch, uint32_t clave);
// Test seam: the next variant builds get this text in place of the primitive
// program's first fragment part (null restores it).
void gl_prueba_fuente_variante(const char *fuente);

// Arms the primitive trace over the whole VRAM for max(n, 1) frames from now.
void gl_trazar_primitivas(BackendGl *b, int n);
