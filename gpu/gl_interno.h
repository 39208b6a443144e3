// The OpenGL back-end's own record and GL entry points, shared by its files only.
#pragma once
#include <cstdint>

#include "gpu/gl.h"

#if defined(_WIN32)
#define GLE __stdcall
#else
#define GLE
#endif

// Enum values of the OpenGL 3.3 / OpenGL ES 3.0 headers.
enum : uint32_t {
    GLV_TEXTURE_2D = 0x0DE1, GLV_TEXTURE_MAG_FILTER = 0x2800, GLV_TEXTURE_MIN_FILTER = 0x2801,
    GLV_TEXTURE_WRAP_S = 0x2802, GLV_TEXTURE_WRAP_T = 0x2803, GLV_NEAREST = 0x2600, GLV_LINEAR = 0x2601,
    GLV_CLAMP_TO_EDGE = 0x812F, GLV_RGBA = 0x1908, GLV_RGBA8 = 0x8058, GLV_UNSIGNED_BYTE = 0x1401,
    GLV_UNSIGNED_SHORT = 0x1403, GLV_UNSIGNED_INT = 0x1405, GLV_FLOAT = 0x1406, GLV_R16UI = 0x8234,
    GLV_RED_INTEGER = 0x8D94, GLV_FRAMEBUFFER = 0x8D40, GLV_READ_FRAMEBUFFER = 0x8CA8,
    GLV_DRAW_FRAMEBUFFER = 0x8CA9, GLV_COLOR_ATTACHMENT0 = 0x8CE0, GLV_FRAMEBUFFER_COMPLETE = 0x8CD5,
    GLV_COLOR_BUFFER_BIT = 0x4000, GLV_SCISSOR_TEST = 0x0C11, GLV_BLEND = 0x0BE2, GLV_DEPTH_TEST = 0x0B71,
    GLV_STENCIL_TEST = 0x0B90, GLV_CULL_FACE = 0x0B44, GLV_MAX_TEXTURE_SIZE = 0x0D33,
    GLV_UNPACK_ALIGNMENT = 0x0CF5, GLV_PACK_ALIGNMENT = 0x0D05, GLV_TEXTURE0 = 0x84C0,
    GLV_ARRAY_BUFFER = 0x8892, GLV_STREAM_DRAW = 0x88E0, GLV_MAP_WRITE_BIT = 0x0002,
    GLV_MAP_INVALIDATE_RANGE_BIT = 0x0004, GLV_MAP_UNSYNCHRONIZED_BIT = 0x0020, GLV_TRIANGLES = 0x0004,
    GLV_TRIANGLE_STRIP = 0x0005, GLV_VERTEX_SHADER = 0x8B31, GLV_FRAGMENT_SHADER = 0x8B30,
    GLV_COMPILE_STATUS = 0x8B81, GLV_LINK_STATUS = 0x8B82, GLV_SRC_ALPHA = 0x0302,
    GLV_ONE_MINUS_SRC_ALPHA = 0x0303,
};

struct FuncionesGl {
    void(GLE *Viewport)(int, int, int, int);
    void(GLE *Scissor)(int, int, int, int);
    void(GLE *Enable)(uint32_t);
    void(GLE *Disable)(uint32_t);
    void(GLE *ClearColor)(float, float, float, float);
    void(GLE *Clear)(uint32_t);
    void(GLE *PixelStorei)(uint32_t, int);
    void(GLE *ReadPixels)(int, int, int, int, uint32_t, uint32_t, void *);
    void(GLE *GenTextures)(int, uint32_t *);
    void(GLE *DeleteTextures)(int, const uint32_t *);
    void(GLE *BindTexture)(uint32_t, uint32_t);
    void(GLE *TexParameteri)(uint32_t, uint32_t, int);
    void(GLE *TexImage2D)(uint32_t, int, int, int, int, int, uint32_t, uint32_t, const void *);
    void(GLE *TexSubImage2D)(uint32_t, int, int, int, int, int, uint32_t, uint32_t, const void *);
    void(GLE *ActiveTexture)(uint32_t);
    void(GLE *DrawArrays)(uint32_t, int, int);
    uint32_t(GLE *GetError)(void);
    void(GLE *GetIntegerv)(uint32_t, int *);
    void(GLE *GenFramebuffers)(int, uint32_t *);
    void(GLE *DeleteFramebuffers)(int, const uint32_t *);
    void(GLE *BindFramebuffer)(uint32_t, uint32_t);
    void(GLE *FramebufferTexture2D)(uint32_t, uint32_t, uint32_t, uint32_t, int);
    uint32_t(GLE *CheckFramebufferStatus)(uint32_t);
    void(GLE *BlitFramebuffer)(int, int, int, int, int, int, int, int, uint32_t, uint32_t);
    void(GLE *CopyTexSubImage2D)(uint32_t, int, int, int, int, int, int, int);
    void *(GLE *MapBufferRange)(uint32_t, intptr_t, intptr_t, uint32_t);
    uint8_t(GLE *UnmapBuffer)(uint32_t);
    void(GLE *ColorMask)(uint8_t, uint8_t, uint8_t, uint8_t);
    void(GLE *GenBuffers)(int, uint32_t *);
    void(GLE *DeleteBuffers)(int, const uint32_t *);
    void(GLE *BindBuffer)(uint32_t, uint32_t);
    void(GLE *BufferData)(uint32_t, intptr_t, const void *, uint32_t);
    void(GLE *BufferSubData)(uint32_t, intptr_t, intptr_t, const void *);
    void(GLE *GenVertexArrays)(int, uint32_t *);
    void(GLE *DeleteVertexArrays)(int, const uint32_t *);
    void(GLE *BindVertexArray)(uint32_t);
    void(GLE *EnableVertexAttribArray)(uint32_t);
    void(GLE *VertexAttribPointer)(uint32_t, int, uint32_t, uint8_t, int, const void *);
    void(GLE *VertexAttribIPointer)(uint32_t, int, uint32_t, int, const void *);
    uint32_t(GLE *CreateShader)(uint32_t);
    void(GLE *ShaderSource)(uint32_t, int, const char *const *, const int *);
    void(GLE *CompileShader)(uint32_t);
    void(GLE *GetShaderiv)(uint32_t, uint32_t, int *);
    void(GLE *GetShaderInfoLog)(uint32_t, int, int *, char *);
    void(GLE *DeleteShader)(uint32_t);
    uint32_t(GLE *CreateProgram)(void);
    void(GLE *AttachShader)(uint32_t, uint32_t);
    void(GLE *BindAttribLocation)(uint32_t, uint32_t, const char *);
    void(GLE *LinkProgram)(uint32_t);
    void(GLE *GetProgramiv)(uint32_t, uint32_t, int *);
    void(GLE *GetProgramInfoLog)(uint32_t, int, int *, char *);
    void(GLE *DeleteProgram)(uint32_t);
    void(GLE *UseProgram)(uint32_t);
    int(GLE *GetUniformLocation)(uint32_t, const char *);
    void(GLE *Uniform1i)(int, int);
    void(GLE *Uniform2i)(int, int, int);
    void(GLE *Uniform4i)(int, int, int, int, int);
    void(GLE *Uniform4f)(int, float, float, float, float);
    void(GLE *Uniform1f)(int, float);
    void(GLE *BlendFunc)(uint32_t, uint32_t);
    void(GLE *BlendFuncSeparate)(uint32_t, uint32_t, uint32_t, uint32_t);
    void(GLE *GenerateMipmap)(uint32_t);
};

struct BackendGl {
    FuncionesGl gl;
    uint32_t cargado;  // the entry points are loaded (destruction may call them)

    uint32_t es;
    int32_t escala;
    int32_t ancho, alto;

    uint32_t objetivo, copia, textura_subida, vram_1x;
    uint32_t fbo_objetivo, fbo_copia, fbo_1x;
    uint32_t vao_lote, vao_vacio, vbo;

    int32_t u_destino;            // the present program's quad placement
    int32_t ventana_ancho, ventana_alto;  // the platform's window viewport at the present
    ProgramaGl principal, principal_fetch, subida_vram, copia_vram, copia_1x, presentar, imagen_final,
        hd_triangulos, hd_malla, prueba, texto_nitido;

    VerticeGl *lote;
    int32_t lote_cantidad;
    int16_t lote_area[4];
    uint32_t lote_hd, lote_exacto, lote_destino, lote_hd_indexado, lote_hd_pantalla;
    uint32_t lote_textura_hd;
    float lote_origen_hd[4];
    float lim_actual[4];

    uint64_t sucio[32];

    uint32_t cache_activa, fbo_lectura, fbo_dibujo;

    uint32_t fetch_disponible, fetch_en_uso, poligonos_hw, variante_forzada, variantes_activas,
        variantes_preparadas, sin_dibujo, presentar_blit, filtro_suave, textura_por_subida;
    uint32_t anillo_subida[8];
    uint32_t anillo_indice;
    int32_t texto_nitido_ajuste;
    int32_t u_clut[16];  // the sharp-text program's palette
    uint32_t texto_nitido_activo;

    int32_t modo_congelado;
    uint32_t capturado;
    uint32_t textura_captura;
    PantallaGpu pantalla_captura;

    PrimitivaGpu ultima_primitiva;
    uint32_t ultima_valida;

    uint8_t *lectura;  // 1024 x 512 RGBA8
    GpuEstado *exacta;  // the software rasterizer's VRAM for primitives that read what they draw

    ProgramaGl variantes[2][GL_VARIANTES];
    int32_t estado_variantes[2][GL_VARIANTES];
    uint64_t desplazamiento_vertices;
    int32_t filtro_traza[6];
    int32_t cuadro;  // presents so far (the trace's frame number)

    int32_t lado_gl;                  // GL_MAX_TEXTURE_SIZE
    uint64_t hd_tope;                 // HD texture budget in bytes
    int32_t hd_lado_max;              // halving limit, 0 none
    struct CacheHd *cache_hd;         // gl_hd_cache.cpp, made on first use
    uint64_t tiempo_cargas;           // µs of HD loading in this frame

    struct DibujoHdDiferido *diferidos;  // gl_diferidos.cpp, 1024 made on first deferral
    int32_t n_diferidos;
    int16_t caja_destinos[4], caja_fuentes[4];
};

// HD texture cache (gl_hd_cache.cpp): the entry of a texture (size before halving,
// translucent sharp text), 0 when it is none; releasing waits for busy jobs.
int gl_entrada_hd(BackendGl *b, uint32_t textura, int32_t *ancho, int32_t *alto, int *translucida);
void gl_liberar_cache_hd(BackendGl *b);
// Deferred sharp-text draws (gl_diferidos.cpp): flush the records a box overlaps (its
// destino or sources); records held.
void gl_diferidos_volcar_caja(BackendGl *b, const int16_t caja[4]);
int gl_diferidos_cantidad(const BackendGl *b);

// Over the presented frame (gl_hd_dibujo.cpp): runs of the HD triangle list in 320 x
// 240 space between empezar and terminar; the full-screen final image.
struct VerticeHd;
void gl_triangulos_empezar(BackendGl *b, uint32_t fbo, int x, int y, int w, int h);
void gl_triangulos_tramo(BackendGl *b, uint32_t id, const VerticeHd *v, uint32_t n);
void gl_triangulos_terminar(BackendGl *b);
void gl_dibujar_imagen_final(BackendGl *b, uint32_t fbo, int x, int y, int w, int h, uint32_t id, int32_t u,
                             int32_t v, int32_t ancho, int32_t alto, int32_t alfa, int32_t nivel);

// Services of the front (gl_backend.cpp).
const ServiciosGl *gl_servicios(void);

// Log through the service handed in by the front (tag "gpu").
void gl_registrar(int nivel, const char *formato, ...) __attribute__((format(printf, 2, 3)));

// Binding cache: all ones means unknown.
void gl_invalidar_enlaces(BackendGl *b);
void gl_enlazar_fbo(BackendGl *b, uint32_t fbo);
void gl_enlazar_fbo_dibujo(BackendGl *b, uint32_t fbo);
void gl_enlazar_fbo_lectura(BackendGl *b, uint32_t fbo);

// Copies a dirty box of the render target into the sampling copy (gl_backend.cpp).
void gl_sincronizar_copia(BackendGl *b, int x0, int y0, int x1, int y1);

// Batch pieces (gl_lote.cpp).
void gl_vaciar_lote(BackendGl *b);
void gl_marcar_sucio(BackendGl *b, int x0, int y0, int x1, int y1);
void gl_lote_textura_hd(BackendGl *b, uint32_t textura, const float origen[4]);
void gl_preparar_pasada_vram(BackendGl *b, const ProgramaGl *p);
uint32_t gl_subir_vertices(BackendGl *b, const VerticeGl *v, int32_t n);
void gl_triangulo_al_lote(BackendGl *b, const VerticeGpu *p0, const VerticeGpu *p1, const VerticeGpu *p2,
                          const uint32_t info[4], const int16_t caja[4], bool sombreado);
bool gl_traza_en_cuadro(BackendGl *b);
void gl_limites_uv_triangulo(const VerticeGpu *p0, const VerticeGpu *p1, const VerticeGpu *p2, float lim[4]);
void gl_linea_en_tramos(BackendGl *b, const PrimitivaGpu *p, const uint32_t info[4]);
void gl_agregar_vertice(BackendGl *b, const VerticeGl &v);
void gl_trazar_primitiva(BackendGl *b, const PrimitivaGpu *p, int x0, int y0, int x1, int y1, const ReemplazoHd *r,
                         int con_hd);

// Programs (gl_programas.cpp).
int gl_crear_programas(BackendGl *b, char *error, int32_t tamano);
void gl_preparar_fetch(BackendGl *b);
void gl_borrar_programas(BackendGl *b);
