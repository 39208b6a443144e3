// OpenGL back-end: creation, the sampling copy, uploads, copies, fills, the
// read-back, primitives into the batch, the settings and the display present.
//
// Drawing writes the render target (objetivo); the programs read texels, CLUTs and,
// without framebuffer fetch, the destination from the sampling copy (copia), which
// is refreshed from the target only in the 16x16 blocks that were drawn and are
// about to be read.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "gpu/gl_interno.h"
#include "gpu/gpusoft.h"
#include "gpu/hd.h"
#include "nucleo/registro.h"

// Keeps the console VRAM in a GL texture and turns each GPU operation into draws on it. gl_crear
// builds the BackendGl that holds all state, and gl_funciones hands its operations to the caller.
// A primitive may be taken by the HD hook, deferred as sharp text, drawn in software or queued in
// the batch; uploads, copies and fills first settle deferred and queued work, then write the
// target directly. Writes mark 16x16 blocks dirty, and code about to sample VRAM calls
// gl_sincronizar_copia first; skipping either step makes later draws read stale pixels.
uint32_t gl_lotes = 0, gl_copias_vram = 0, gl_cargas_vram = 0, gl_fragmentos = 0, gl_exactas = 0;

// Logging works before the front supplies its services; the clock and the thread functions stay
// null until then.
static ServiciosGl servicios = {registro_escribir, nullptr, nullptr, nullptr};
const ServiciosGl *gl_servicios(void) { return &servicios; }

void gl_fijar_servicios(const ServiciosGl *s) {
    // The table is copied whole, and ignored whole when it has no log function, because
    // gl_registrar calls that pointer without a test.
    if (s && s->registro) servicios = *s;
}

void gl_registrar(int nivel, const char *formato, ...) {
    if (nivel > registro_nivel) return;
    char texto[2304];
    va_list ap;
    va_start(ap, formato);
    vsnprintf(texto, sizeof texto, formato, ap);
    va_end(ap);
    // The finished text is passed through "%s", so a percent sign inside it is not read as a
    // format again. Text beyond 2303 characters is cut by the buffer above.
    servicios.registro(nivel, "gpu", "%s", texto);
}

static void poner_error(char *error, int32_t tamano, const char *texto) {
    if (error && tamano > 0) snprintf(error, (size_t)tamano, "%s", texto);
}

static inline int minimo(int a, int b) { return a < b ? a : b; }
static inline int maximo(int a, int b) { return a > b ? a : b; }

// ---- binding cache ----------------------------------------------------------------

void gl_invalidar_enlaces(BackendGl *b) { b->fbo_lectura = b->fbo_dibujo = 0xFFFFFFFFu; }

// Skips the GL call when the cache is on and the name is already bound. Code that binds a
// framebuffer directly must be followed by gl_invalidar_enlaces, or a bind that is needed would be
// skipped.
void gl_enlazar_fbo_lectura(BackendGl *b, uint32_t fbo) {
    if (b->cache_activa && b->fbo_lectura == fbo) return;
    b->gl.BindFramebuffer(GLV_READ_FRAMEBUFFER, fbo);
    b->fbo_lectura = fbo;
}

void gl_enlazar_fbo_dibujo(BackendGl *b, uint32_t fbo) {
    if (b->cache_activa && b->fbo_dibujo == fbo) return;
    b->gl.BindFramebuffer(GLV_DRAW_FRAMEBUFFER, fbo);
    b->fbo_dibujo = fbo;
}

void gl_enlazar_fbo(BackendGl *b, uint32_t fbo) {
    // GLV_FRAMEBUFFER sets the read and the draw binding at once, so both must match before the
    // call can be skipped.
    if (b->cache_activa && b->fbo_lectura == fbo && b->fbo_dibujo == fbo) return;
    b->gl.BindFramebuffer(GLV_FRAMEBUFFER, fbo);
    b->fbo_lectura = b->fbo_dibujo = fbo;
}

// ---- creation -----------------------------------------------------------------------

static uint32_t crear_textura(BackendGl *b, int interno, int w, int h, uint32_t formato, uint32_t tipo) {
    FuncionesGl &gl = b->gl;
    uint32_t t = 0;
    gl.GenTextures(1, &t);
    gl.BindTexture(GLV_TEXTURE_2D, t);
    // Texels are data, so nearest filtering and clamping keep neighbours from mixing. Nearest
    // minification also lets the texture work without mipmap levels.
    gl.TexParameteri(GLV_TEXTURE_2D, GLV_TEXTURE_MIN_FILTER, (int)GLV_NEAREST);
    gl.TexParameteri(GLV_TEXTURE_2D, GLV_TEXTURE_MAG_FILTER, (int)GLV_NEAREST);
    gl.TexParameteri(GLV_TEXTURE_2D, GLV_TEXTURE_WRAP_S, (int)GLV_CLAMP_TO_EDGE);
    gl.TexParameteri(GLV_TEXTURE_2D, GLV_TEXTURE_WRAP_T, (int)GLV_CLAMP_TO_EDGE);
    gl.TexImage2D(GLV_TEXTURE_2D, 0, interno, w, h, 0, formato, tipo, nullptr);
    return t;
}

static uint32_t crear_rgba(BackendGl *b, int w, int h) {
    return crear_textura(b, (int)GLV_RGBA8, w, h, GLV_RGBA, GLV_UNSIGNED_BYTE);
}

// Leaves the new framebuffer bound without telling the binding cache. On failure the name stays in
// *fbo, so gl_destruir can still delete it.
static int crear_fbo(BackendGl *b, uint32_t textura, uint32_t *fbo) {
    FuncionesGl &gl = b->gl;
    gl.GenFramebuffers(1, fbo);
    gl.BindFramebuffer(GLV_FRAMEBUFFER, *fbo);
    gl.FramebufferTexture2D(GLV_FRAMEBUFFER, GLV_COLOR_ATTACHMENT0, GLV_TEXTURE_2D, textura, 0);
    return gl.CheckFramebufferStatus(GLV_FRAMEBUFFER) == GLV_FRAMEBUFFER_COMPLETE ? 0 : -1;
}

// Built from the GL_ENTRADAS list, so Viewport becomes "glViewport". gl_crear stores the address
// of name i in slot i of FuncionesGl, so both orders must stay equal.
static const char *const NOMBRES_GL[] = {
#define GL_NOMBRE(n) "gl" #n,
    GL_ENTRADAS(GL_NOMBRE)
#undef GL_NOMBRE
};
static_assert(sizeof NOMBRES_GL / sizeof NOMBRES_GL[0] == 62, "62 entry points");
static_assert(sizeof(FuncionesGl) == 62 * sizeof(void *), "one pointer per entry point, in table order");

// Frees host memory and makes no GL call, so it also serves before the entry points are loaded.
static void liberar(BackendGl *b) {
    if (!b) return;
    free(b->lote);
    free(b->lectura);
    free(b);
}

BackendGl *gl_crear(CargadorGl cargador, int32_t escala, uint32_t es, char *error, int32_t tamano_error) {
    poner_error(error, tamano_error, "");
    if (!cargador) {
        poner_error(error, tamano_error, "sin cargador GL");
        return nullptr;
    }
    // The zeroed block matters: GL names start at 0, which gl_destruir skips, and the dirty map
    // starts with no block marked.
    BackendGl *b = (BackendGl *)calloc(1, sizeof(BackendGl));
    if (!b) return nullptr;
    // The structure is filled as an array of pointers; the size check above guards this cast.
    void **entradas = (void **)&b->gl;
    for (int i = 0; i < 62; i++) {
        entradas[i] = cargador(NOMBRES_GL[i]);
        if (!entradas[i]) {
            char texto[96];
            snprintf(texto, sizeof texto, "falta la funcion %s", NOMBRES_GL[i]);
            poner_error(error, tamano_error, texto);
            liberar(b);
            return nullptr;
        }
    }
    FuncionesGl &gl = b->gl;
    b->es = es ? 1 : 0;
    int maximo_textura = 0;
    gl.GetIntegerv(GLV_MAX_TEXTURE_SIZE, &maximo_textura);
    // The scale is held to 1 to 8 and then lowered until 1024 times it fits the largest texture: a
    // request of 8 on a card limited to 4096 gives 4.
    int s = escala < 1 ? 1 : (escala > 8 ? 8 : escala);
    while (s > 1 && 1024 * s > maximo_textura) s--;
    b->escala = s;
    b->lado_gl = maximo_textura;
    b->hd_tope = 384ull << 20;
    b->ancho = 1024 * s;
    b->alto = 512 * s;
    b->lote = (VerticeGl *)malloc(sizeof(VerticeGl) * GL_VERTICES_LOTE);
    b->lectura = (uint8_t *)malloc((size_t)GPU_VRAM_ANCHO * GPU_VRAM_ALTO * 4);
    if (!b->lote || !b->lectura) {
        liberar(b);
        return nullptr;
    }
    // From here on a failure goes through gl_destruir, which makes GL calls when this flag is set;
    // earlier failures use liberar.
    b->cargado = 1;
    b->variantes_activas = 1;
    b->filtro_suave = 1;
    b->filtro_traza[0] = -2;
    gl_traza_en_cuadro(b);  // the trace filter is read once, at creation
    gl_invalidar_enlaces(b);

    b->objetivo = crear_rgba(b, b->ancho, b->alto);
    b->copia = crear_rgba(b, b->ancho, b->alto);
    // An integer format hands the raw 16-bit pixels to the program without scaling or filtering.
    b->textura_subida = crear_textura(b, (int)GLV_R16UI, 1024, 512, GLV_RED_INTEGER, GLV_UNSIGNED_SHORT);
    b->vram_1x = crear_rgba(b, 1024, 512);
    // Evaluation stops at the first failure; framebuffers not reached keep name 0 and are skipped
    // on destruction.
    if (crear_fbo(b, b->objetivo, &b->fbo_objetivo) < 0 || crear_fbo(b, b->copia, &b->fbo_copia) < 0 ||
        crear_fbo(b, b->vram_1x, &b->fbo_1x) < 0) {
        poner_error(error, tamano_error, "FBO incompleto");
        gl_destruir(b);
        return nullptr;
    }
    gl.Disable(GLV_SCISSOR_TEST);
    // Target and copy are both cleared, so they start out equal and agree with an empty dirty map.
    gl.ClearColor(0, 0, 0, 0);
    gl.BindFramebuffer(GLV_FRAMEBUFFER, b->fbo_copia);
    gl.Clear(GLV_COLOR_BUFFER_BIT);
    gl.BindFramebuffer(GLV_FRAMEBUFFER, b->fbo_objetivo);
    gl.Clear(GLV_COLOR_BUFFER_BIT);

    if (gl_crear_programas(b, error, tamano_error) < 0) {
        gl_destruir(b);
        return nullptr;
    }

    gl.GenVertexArrays(1, &b->vao_lote);
    gl.GenVertexArrays(1, &b->vao_vacio);
    gl.GenBuffers(1, &b->vbo);
    // The vertex array is bound before the buffer and the pointers are set, because it records
    // them. The empty one serves passes that take no vertex data.
    gl.BindVertexArray(b->vao_lote);
    gl.BindBuffer(GLV_ARRAY_BUFFER, b->vbo);
    gl.BufferData(GLV_ARRAY_BUFFER, (intptr_t)sizeof(VerticeGl) * GL_VERTICES_LOTE, nullptr, GLV_STREAM_DRAW);
    const int paso = (int)sizeof(VerticeGl);
    // The byte offsets follow the fields of VerticeGl in order: pos 0, color 8, uv 20, info 28,
    // ex0 44, ex1 60, lim 76, with 92 bytes in all. A changed field needs its row here changed
    // too.
    struct Atributo {
        int n;
        bool entero;
        size_t desplazamiento;
    } atributos[7] = {{2, false, 0}, {3, false, 8}, {2, false, 20}, {4, true, 28},
                      {4, true, 44}, {4, true, 60}, {4, false, 76}};
    for (uint32_t i = 0; i < 7; i++) {
        gl.EnableVertexAttribArray(i);
        const void *d = (const void *)atributos[i].desplazamiento;
        // Packed bit fields must go in through the integer call; the other one would convert them
        // to floats and lose low bits.
        if (atributos[i].entero)
            gl.VertexAttribIPointer(i, atributos[i].n, GLV_UNSIGNED_INT, paso, d);
        else
            gl.VertexAttribPointer(i, atributos[i].n, GLV_FLOAT, 0, paso, d);
    }
    gl.BindVertexArray(0);

    gl.Disable(GLV_BLEND);
    gl.Disable(GLV_DEPTH_TEST);
    gl.Disable(GLV_STENCIL_TEST);
    gl.Disable(GLV_CULL_FACE);
    // GL keeps an error until it is asked for, so this one test covers the creation calls before
    // it.
    if (gl.GetError() != 0) {
        poner_error(error, tamano_error, "error GL al crear el backend");
        gl_destruir(b);
        return nullptr;
    }
    return b;
}

// Also takes a back-end that was only partly built: names still 0 are skipped. The GL context must
// be current, as for the other calls.
void gl_destruir(BackendGl *b) {
    if (!b) return;
    if (b->cargado) {
        FuncionesGl &gl = b->gl;
        gl_borrar_programas(b);
        gl_liberar_hd(b);
        uint32_t texturas[] = {b->textura_captura, b->objetivo, b->copia, b->textura_subida, b->vram_1x};
        for (uint32_t t : texturas)
            if (t) gl.DeleteTextures(1, &t);
        for (uint32_t t : b->anillo_subida)
            if (t) gl.DeleteTextures(1, &t);
        uint32_t fbos[] = {b->fbo_objetivo, b->fbo_copia, b->fbo_1x};
        for (uint32_t f : fbos)
            if (f) gl.DeleteFramebuffers(1, &f);
        if (b->vbo) gl.DeleteBuffers(1, &b->vbo);
        if (b->vao_lote) gl.DeleteVertexArrays(1, &b->vao_lote);
        if (b->vao_vacio) gl.DeleteVertexArrays(1, &b->vao_vacio);
    }
    gpu_nucleo_destruir(b->exacta);
    b->exacta = nullptr;
    liberar(b);
}

int32_t gl_escala(const BackendGl *b) { return b ? b->escala : 1; }

static void op_primitiva(void *c, const PrimitivaGpu *p) { gl_dibujar_primitiva((BackendGl *)c, p); }
static void op_rellenar(void *c, uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint16_t color) {
    gl_rellenar((BackendGl *)c, x, y, w, h, color);
}
static void op_copiar(void *c, uint32_t xo, uint32_t yo, uint32_t xd, uint32_t yd, uint32_t w, uint32_t h,
                      uint8_t fijar, uint8_t probar) {
    gl_copiar_vram((BackendGl *)c, xo, yo, xd, yd, w, h, fijar, probar);
}
static void op_subir(void *c, uint32_t x, uint32_t y, uint32_t w, uint32_t h, const uint16_t *pix, uint8_t fijar,
                     uint8_t probar) {
    gl_subir_vram((BackendGl *)c, x, y, (int32_t)w, (int32_t)h, pix, fijar, probar);
}
static void op_leer(void *c, uint16_t *d) { gl_leer_vram((BackendGl *)c, d); }

// The operations get the back-end back through `contexto`, so b must outlive f. The cached
// bindings are dropped so that the next bind is really made.
void gl_funciones(BackendGl *b, FuncionesBackend *f) {
    f->contexto = b;
    f->dibujar_primitiva = op_primitiva;
    f->rellenar = op_rellenar;
    f->copiar = op_copiar;
    f->subir = op_subir;
    f->leer = op_leer;
    gl_invalidar_enlaces(b);
}

// ---- the sampling copy --------------------------------------------------------------

void gl_sincronizar_copia(BackendGl *b, int x0, int y0, int x1, int y1) {
    // Corners are inclusive, in VRAM pixels. The rectangle is clipped and not wrapped; callers
    // with a wrapping one go through sincronizar_rect.
    x0 = maximo(x0, 0);
    y0 = maximo(y0, 0);
    x1 = minimo(x1, 1023);
    y1 = minimo(y1, 511);
    if (x0 > x1 || y0 > y1) return;
    int c0 = x0 >> 4, c1 = x1 >> 4, j0 = y0 >> 4, j1 = y1 >> 4;
    // One bit per 16-pixel column block: blocks 2 to 4 give 31 & ~3 = 28. Block 63 is handled
    // apart because shifting a 64-bit value by 64 is undefined.
    uint64_t m = (c1 == 63 ? ~0ull : ((1ull << (c1 + 1)) - 1)) & ~((1ull << c0) - 1);
    bool hay = false;
    for (int j = j0; j <= j1 && !hay; j++) hay = (b->sucio[j] & m) != 0;
    if (!hay) return;
    // Blocks are marked when a primitive is queued, not when it is drawn, so the queue has to
    // reach the target before the blit. It comes after the early exit, so a clean rectangle does
    // not break the batch.
    gl_vaciar_lote(b);
    FuncionesGl &gl = b->gl;
    gl.Disable(GLV_SCISSOR_TEST);
    gl_enlazar_fbo_lectura(b, b->fbo_objetivo);
    gl_enlazar_fbo_dibujo(b, b->fbo_copia);
    int S16 = 16 * b->escala;
    for (int j = j0; j <= j1;) {
        uint64_t bits = b->sucio[j] & m;
        if (!bits) {
            j++;
            continue;
        }
        // Following rows with the same dirty columns join this one. Rows 3 to 5 with blocks 2 to 4
        // dirty become a single blit of 48x48 VRAM pixels.
        int k = j;
        while (k + 1 <= j1 && (b->sucio[k + 1] & m) == bits) k++;
        for (int c = 0; c < 64;) {
            if (!(bits >> c & 1)) {
                c++;
                continue;
            }
            // Neighbouring dirty blocks in the row group join into one blit; d is the last of the
            // run, inclusive.
            int d = c;
            while (d + 1 < 64 && (bits >> (d + 1) & 1)) d++;
            gl.BlitFramebuffer(S16 * c, S16 * j, S16 * (d + 1), S16 * (k + 1), S16 * c, S16 * j, S16 * (d + 1),
                               S16 * (k + 1), GLV_COLOR_BUFFER_BIT, GLV_NEAREST);
            gl_copias_vram++;
            c = d + 1;
        }
        // Clears just the blocks inside the request; dirty ones outside it were not copied and
        // must stay marked.
        for (int i = j; i <= k; i++) b->sucio[i] &= ~m;
        j = k + 1;
    }
    gl_enlazar_fbo(b, b->fbo_objetivo);
}

// A wrapped VRAM rectangle in up to four pieces: unwrapped rows first, in each the
// unwrapped columns first. Each piece: x, y, w, h and its offset inside the rectangle.
struct PiezaVram {
    int x, y, w, h, dx, dy;
};

static int piezas_vram(uint32_t x, uint32_t y, int w, int h, PiezaVram out[4]) {
    x &= 0x3FF;
    y &= 0x1FF;
    w = minimo(w, 1024);
    h = minimo(h, 512);
    // Columns and rows that pass the edge go on at 0: x 1000 with width 40 gives 24 columns at
    // 1000 and 16 at 0, the second piece with dx 24. Sizes are limited to the VRAM first, so the
    // pieces never overlap.
    int w1 = minimo(w, 1024 - (int)x), w2 = w - w1, h1 = minimo(h, 512 - (int)y), h2 = h - h1;
    PiezaVram todas[4] = {{(int)x, (int)y, w1, h1, 0, 0},
                          {0, (int)y, w2, h1, w1, 0},
                          {(int)x, 0, w1, h2, 0, h1},
                          {0, 0, w2, h2, w1, h1}};
    int n = 0;
    for (const PiezaVram &p : todas)
        if (p.w > 0 && p.h > 0) out[n++] = p;
    return n;
}

static void sincronizar_rect(BackendGl *b, uint32_t x, uint32_t y, int w, int h) {
    PiezaVram p[4];
    int n = piezas_vram(x, y, w, h, p);
    for (int i = 0; i < n; i++) gl_sincronizar_copia(b, p[i].x, p[i].y, p[i].x + p[i].w - 1, p[i].y + p[i].h - 1);
}

// Lowest and highest of two vertex fields over a polygon's or line's vertices:
// e = (lowest a, lowest b, highest a, highest b).
template <typename A, typename B>
static void extremos(const PrimitivaGpu *p, A VerticeGpu::*a, B VerticeGpu::*b, int e[4]) {
    // A rectangle must not come here: its extent is in ancho and alto, not in further vertices.
    int n = p->tipo == GPU_LINEA ? 2 : (p->tipo == GPU_CUADRILATERO ? 4 : 3);
    const VerticeGpu *v = p->vertices;
    e[0] = e[2] = (int)(v[0].*a);
    e[1] = e[3] = (int)(v[0].*b);
    for (int i = 1; i < n; i++) {
        e[0] = minimo(e[0], (int)(v[i].*a));
        e[2] = maximo(e[2], (int)(v[i].*a));
        e[1] = minimo(e[1], (int)(v[i].*b));
        e[3] = maximo(e[3], (int)(v[i].*b));
    }
}

void gl_cajas_fuente(const PrimitivaGpu *p, int16_t tex[4], int16_t clut[4]) {
    // High corners below the low ones mean empty, and callers test just that. The corners are
    // inclusive.
    static const int16_t VACIA[4] = {1, 1, 0, 0};
    memcpy(tex, VACIA, sizeof VACIA);
    memcpy(clut, VACIA, sizeof VACIA);
    if (!p->texturada) return;
    int e[4];
    gpu_caja_texeles(p, e);
    int u0 = e[0], v0 = e[1], u1 = e[2], v1 = e[3];
    // Coordinates outside 0 to 255 wrap and a texture window moves them, so the range no longer
    // bounds what is read and the whole page side is taken.
    if (u0 < 0 || u1 > 255 || p->ventana_mascara_x) u0 = 0, u1 = 255;
    if (v0 < 0 || v1 > 255 || p->ventana_mascara_y) v0 = 0, v1 = 255;
    // A VRAM column holds 4, 2 or 1 texels: at 4 bits u 10 to 37 lies in columns 2 to 9 of the
    // page.
    int desplazamiento = p->profundidad == 0 ? 2 : (p->profundidad == 1 ? 1 : 0);
    int px = p->pagina_x & 0x3FF, py = p->pagina_y & 0x1FF;
    tex[0] = (int16_t)(px + (u0 >> desplazamiento));
    tex[1] = (int16_t)(py + v0);
    tex[2] = (int16_t)minimo(px + (u1 >> desplazamiento), 1023);
    tex[3] = (int16_t)minimo(py + v1, 511);
    if (p->profundidad < 2) {
        clut[0] = (int16_t)(p->clut_x & 0x3FF);
        clut[1] = clut[3] = (int16_t)(p->clut_y & 0x1FF);
        clut[2] = (int16_t)minimo((p->clut_x & 0x3FF) + (p->profundidad == 0 ? 15 : 255), 1023);
    }
}

// The texels and CLUT a primitive reads, as it will read them, as x, y, w, h (w 0:
// none): the page wraps in VRAM (a box past the edge is taken whole in its rows).
static void rects_fuente(const PrimitivaGpu *p, int tex[4], int clut[4]) {
    int16_t t[4], c[4];
    gl_cajas_fuente(p, t, c);
    tex[2] = clut[2] = 0;
    if (t[2] >= t[0]) {
        int desplazamiento = p->profundidad == 0 ? 2 : (p->profundidad == 1 ? 1 : 0);
        int px = p->pagina_x & 0x3FF, py = p->pagina_y & 0x1FF;
        int columnas = (t[2] - t[0]) + 1, filas = t[3] - t[1] + 1;
        // A page near the right or bottom edge wraps: take what the texel rule reaches.
        int ancho_u = 256 >> desplazamiento;
        // gl_cajas_fuente clips at column 1023, so a box ending there on a page that crosses the
        // edge may continue at column 0. For a 15-bit page at 960 the width becomes 256, which
        // piezas_vram later splits at the edge.
        if (px + ancho_u > 1024 && t[2] == 1023) columnas = ancho_u;
        if (py + 256 > 512 && t[3] == 511) filas = 256;
        tex[0] = t[0], tex[1] = t[1], tex[2] = columnas, tex[3] = filas;
    }
    // The palette width is given unclipped, 16 or 256, so one near the right edge is also followed
    // round to column 0.
    if (c[2] >= c[0]) clut[0] = c[0], clut[1] = c[1], clut[2] = p->profundidad == 0 ? 16 : 256, clut[3] = 1;
}

static void sincronizar_fuente(BackendGl *b, const PrimitivaGpu *p) {
    int tex[4], clut[4];
    rects_fuente(p, tex, clut);
    for (const int *r : {tex, clut})
        if (r[2]) sincronizar_rect(b, (uint32_t)r[0], (uint32_t)r[1], r[2], r[3]);
}

// ---- uploads, copies, fills, read-back ----------------------------------------------

void gl_subir_vram(BackendGl *b, uint32_t x, uint32_t y, int32_t ancho, int32_t alto, const uint16_t *pixeles,
                   uint8_t fijar, uint8_t probar) {
    // Deferred and queued drawing over the old contents is settled first, in that order, so that
    // it cannot land on top of the new pixels.
    if (ancho < 1 || alto < 1 || !pixeles) return;
    int w = minimo(ancho, 1024), h = minimo(alto, 512);
    gl_diferidos_antes_de_escribir(b, x, y, (uint32_t)w, (uint32_t)h, probar ? 0 : 1);
    gl_vaciar_lote(b);
    hd_al_subir_vram(x, y, w, h, pixeles);
    // The mask test reads the destination's mask bit from the copy, so the copy must be current
    // there; without the test the old pixels do not matter.
    if (probar) sincronizar_rect(b, x, y, w, h);
    gl_cargas_vram++;
    FuncionesGl &gl = b->gl;
    gl.ActiveTexture(GLV_TEXTURE0 + 1);
    // Rows are tightly packed 16-bit pixels. With the default alignment of 4, a row of 3 pixels
    // would be read as 8 bytes instead of 6 and the picture would slant.
    gl.PixelStorei(GLV_UNPACK_ALIGNMENT, 2);
    if (b->textura_por_subida) {
        // Uploads rotate through eight textures, so one is refilled only after seven others have
        // been used. The index mask below depends on there being eight.
        uint32_t &t = b->anillo_subida[b->anillo_indice];
        b->anillo_indice = (b->anillo_indice + 1) & 7;
        if (!t) t = crear_textura(b, (int)GLV_R16UI, w, h, GLV_RED_INTEGER, GLV_UNSIGNED_SHORT);
        gl.BindTexture(GLV_TEXTURE_2D, t);
        gl.TexImage2D(GLV_TEXTURE_2D, 0, (int)GLV_R16UI, w, h, 0, GLV_RED_INTEGER, GLV_UNSIGNED_SHORT, pixeles);
    } else {
        gl.BindTexture(GLV_TEXTURE_2D, b->textura_subida);
        gl.TexSubImage2D(GLV_TEXTURE_2D, 0, 0, 0, w, h, GLV_RED_INTEGER, GLV_UNSIGNED_SHORT, pixeles);
    }
    gl_preparar_pasada_vram(b, &b->subida_vram);
    const ProgramaGl &p = b->subida_vram;
    gl.Uniform2i(p.u_banderas, fijar ? 1 : 0, probar ? 1 : 0);
    PiezaVram piezas[4];
    int n = piezas_vram(x, y, w, h, piezas);
    for (int i = 0; i < n; i++) {
        const PiezaVram &q = piezas[i];
        // Tells the program where the piece starts inside the uploaded picture; without it the
        // part wrapped to column 0 would show the picture's first columns again.
        gl.Uniform2i(p.u_origen, q.dx, q.dy);
        gl.Uniform4i(p.u_rect, q.x, q.y, q.w, q.h);
        gl.DrawArrays(GLV_TRIANGLE_STRIP, 0, 4);
        gl_marcar_sucio(b, q.x, q.y, q.x + q.w - 1, q.y + q.h - 1);
    }
    gl.ActiveTexture(GLV_TEXTURE0);
}

// The console copies row by row, each row read whole before it is written: a copy
// onto itself lower down re-reads rows it has written. Drawn in bands no taller than
// the vertical distance, the copy synced between bands, the result is the same.
void gl_copiar_vram(BackendGl *b, uint32_t xo, uint32_t yo, uint32_t xd, uint32_t yd, uint32_t ancho, uint32_t alto,
                    uint8_t fijar, uint8_t probar) {
    if (ancho < 1 || alto < 1) return;
    int w = (int)(ancho > 1024 ? 1024 : ancho);
    int h = (int)(alto > 512 ? 512 : alto);
    // Deferred draws touching the source are settled as well as those under the destination, since
    // the copy has to carry them along.
    gl_diferidos_antes_de_escribir(b, xo, yo, (uint32_t)w, (uint32_t)h, 2);
    gl_diferidos_antes_de_escribir(b, xd, yd, (uint32_t)w, (uint32_t)h, 0);
    gl_vaciar_lote(b);
    hd_al_copiar_vram(xo, yo, xd, yd, (uint32_t)w, (uint32_t)h);
    // Taken modulo 512. Moving 20 rows down by 5 gives four bands of 5; moving them up by 5 gives
    // 507, more than the height, so a single band.
    int distancia = (int)((yd - yo) & 0x1FF);
    int banda = (distancia != 0 && distancia < h) ? distancia : h;
    FuncionesGl &gl = b->gl;
    const ProgramaGl &p = b->copia_vram;
    for (int j = 0; j < h; j += banda) {
        int hb = minimo(banda, h - j);
        // Inside the loop because the band before may have written these source rows; its blocks
        // were marked and are now fetched again.
        sincronizar_rect(b, xo, yo + (uint32_t)j, w, hb);
        if (probar) sincronizar_rect(b, xd, yd + (uint32_t)j, w, hb);
        // Set up again for each band, as syncing can draw the batch and bind other framebuffers.
        gl_preparar_pasada_vram(b, &p);
        gl.Uniform2i(p.u_banderas, fijar ? 1 : 0, probar ? 1 : 0);
        // The step from a destination pixel to its source: from x 100 to x 300 it is -200. One
        // value serves all bands and pieces, because both sides move down together.
        gl.Uniform2i(p.u_origen, (int)(xo & 0x3FF) - (int)(xd & 0x3FF), (int)(yo & 0x1FF) - (int)(yd & 0x1FF));
        PiezaVram piezas[4];
        int n = piezas_vram(xd, yd + (uint32_t)j, w, hb, piezas);
        for (int i = 0; i < n; i++) {
            const PiezaVram &q = piezas[i];
            gl.Uniform4i(p.u_rect, q.x, q.y, q.w, q.h);
            gl.DrawArrays(GLV_TRIANGLE_STRIP, 0, 4);
            gl_marcar_sucio(b, q.x, q.y, q.x + q.w - 1, q.y + q.h - 1);
        }
    }
}

// Repeats the top bits in the low ones, so 31 becomes 255 and 16 becomes 132; shifting right by 3
// on read-back returns the original 5 bits.
static float canal(uint32_t c) { return (float)((c << 3) | (c >> 2)) / 255.0f; }

// Uses a scissored clear instead of a program, so a fill neither applies nor tests the mask bit.
// Bit 15 of the colour goes to alpha like that of other pixels.
void gl_rellenar(BackendGl *b, uint32_t x, uint32_t y, uint32_t ancho, uint32_t alto, uint16_t color) {
    if (ancho < 1 || alto < 1) return;
    int w = (int)(ancho > 1024 ? 1024 : ancho), h = (int)(alto > 512 ? 512 : alto);
    gl_diferidos_antes_de_escribir(b, x, y, (uint32_t)w, (uint32_t)h, 1);
    gl_vaciar_lote(b);
    hd_al_rellenar_vram(x, y, (uint32_t)w, (uint32_t)h, color);
    FuncionesGl &gl = b->gl;
    gl_enlazar_fbo(b, b->fbo_objetivo);
    // A clear ignores the viewport, so the scissor is what limits it to the piece. It is switched
    // off afterwards, or later passes would be cut to the last piece.
    gl.Enable(GLV_SCISSOR_TEST);
    gl.ClearColor(canal(color & 31), canal((color >> 5) & 31), canal((color >> 10) & 31),
                  (color & 0x8000) ? 1.0f : 0.0f);
    PiezaVram piezas[4];
    int n = piezas_vram(x, y, w, h, piezas);
    int S = b->escala;
    for (int i = 0; i < n; i++) {
        const PiezaVram &q = piezas[i];
        gl.Scissor(q.x * S, q.y * S, q.w * S, q.h * S);
        gl.Clear(GLV_COLOR_BUFFER_BIT);
        gl_marcar_sucio(b, q.x, q.y, q.x + q.w - 1, q.y + q.h - 1);
    }
    gl.Disable(GLV_SCISSOR_TEST);
}

// Fills 1024 x 512 values at `destino`. The target is first drawn down to a 1x texture, so the
// amount read does not grow with the scale, but the call still waits for the GPU to finish.
void gl_leer_vram(BackendGl *b, uint16_t *destino) {
    gl_invalidar_enlaces(b);
    // Deferred and queued primitives are part of VRAM as the console sees it, so they must be
    // drawn before the pixels are read.
    gl_diferidos_volcar_todos(b);
    gl_vaciar_lote(b);
    FuncionesGl &gl = b->gl;
    gl_enlazar_fbo(b, b->fbo_1x);
    gl.Viewport(0, 0, 1024, 512);
    gl.Disable(GLV_SCISSOR_TEST);
    gl.UseProgram(b->copia_1x.programa);
    gl.BindVertexArray(b->vao_vacio);
    gl.ActiveTexture(GLV_TEXTURE0);
    gl.BindTexture(GLV_TEXTURE_2D, b->objetivo);
    gl.Uniform4i(b->copia_1x.u_rect, 0, 0, 1024, 512);
    gl.DrawArrays(GLV_TRIANGLE_STRIP, 0, 4);
    gl.PixelStorei(GLV_PACK_ALIGNMENT, 4);
    gl.ReadPixels(0, 0, 1024, 512, GLV_RGBA, GLV_UNSIGNED_BYTE, b->lectura);
    const uint8_t *c = b->lectura;
    // Packs red lowest and the mask bit in bit 15: bytes 132, 0, 255, 255 give 0xFC10.
    for (size_t i = 0; i < (size_t)GPU_VRAM_ANCHO * GPU_VRAM_ALTO; i++, c += 4)
        destino[i] = (uint16_t)((c[0] >> 3) | (c[1] >> 3) << 5 | (c[2] >> 3) << 10 | (c[3] >= 128 ? 0x8000 : 0));
    gl_enlazar_fbo(b, b->fbo_objetivo);
}

// ---- primitives ---------------------------------------------------------------------

static bool caja_primitiva(const PrimitivaGpu *p, int caja[4]) {
    // Gives the primitive's box, inclusive, cut to the drawing area and the VRAM; false means
    // nothing can be drawn. A rectangle at x 300 of width 40 with the area ending at 319 gives 300
    // to 319.
    const VerticeGpu *v = p->vertices;
    int x0, y0, x1, y1;
    if (p->tipo == GPU_RECTANGULO) {
        x0 = v[0].x;
        y0 = v[0].y;
        x1 = v[0].x + (int)p->ancho - 1;
        y1 = v[0].y + (int)p->alto - 1;
    } else {
        int e[4];
        extremos(p, &VerticeGpu::x, &VerticeGpu::y, e);
        x0 = e[0], y0 = e[1], x1 = e[2], y1 = e[3];
    }
    caja[0] = maximo(maximo(x0, p->area_x1), 0);
    caja[1] = maximo(maximo(y0, p->area_y1), 0);
    caja[2] = minimo(minimo(x1, p->area_x2), 1023);
    caja[3] = minimo(minimo(y1, p->area_y2), 511);
    return caja[0] <= caja[2] && caja[1] <= caja[3];
}

// A textured primitive whose box meets the CLUT span or the texels it reads: the
// software rule reads each of them as the earlier pixels left them, the programs
// read the sampling copy as it stood before the primitive.
static bool lee_lo_que_dibuja(const PrimitivaGpu *p, const int c[4]) {
    // Compares boxes, not exact pixels, so it can answer yes for a primitive that only comes
    // close. The source is split first because it may wrap, while the drawn box is already
    // clipped.
    int tex[4], clut[4];
    rects_fuente(p, tex, clut);
    for (const int *r : {clut, tex}) {
        PiezaVram q[4];
        int n = r[2] ? piezas_vram((uint32_t)r[0], (uint32_t)r[1], r[2], r[3], q) : 0;
        for (int i = 0; i < n; i++)
            if (q[i].x <= c[2] && q[i].x + q[i].w - 1 >= c[0] && q[i].y <= c[3] && q[i].y + q[i].h - 1 >= c[1])
                return true;
    }
    return false;
}

// Such a primitive is drawn by the software rasterizer over the 1x VRAM read back,
// and its box uploaded: the same pixels as the software renderer at every scale
// (the box at 1x detail).
static void dibujar_exacta(BackendGl *b, const PrimitivaGpu *p, const int c[4]) {
    // The software state holds a full VRAM, so it is created at the first need and kept until
    // gl_destruir.
    if (!b->exacta && !(b->exacta = gpu_nucleo_crear())) return;
    GpuEstado *g = b->exacta;
    // Reads the whole VRAM each time, which also settles the pending primitives, so the rasterizer
    // starts from all earlier drawing. This makes the path costly next to the batch.
    gl_leer_vram(b, g->vram);
    gpusoft_primitiva(g, p);
    int w = c[2] - c[0] + 1, h = c[3] - c[1] + 1;
    // The upload takes rows without a gap between them, so the box is copied out of the 1024-wide
    // VRAM row by row.
    uint16_t *caja = (uint16_t *)malloc(sizeof(uint16_t) * (size_t)w * (size_t)h);
    if (!caja) return;
    for (int y = 0; y < h; y++)
        memcpy(caja + (size_t)y * w, g->vram + (size_t)(c[1] + y) * GPU_VRAM_ANCHO + c[0], sizeof(uint16_t) * (size_t)w);
    // Both mask flags are 0 because the box holds finished pixels; applying the mask rules again
    // could change them.
    gl_subir_vram(b, (uint32_t)c[0], (uint32_t)c[1], w, h, caja, 0, 0);
    free(caja);
    gl_exactas++;
}

void gl_dibujar_primitiva(BackendGl *b, const PrimitivaGpu *p) {
    // An inverted area or an empty box ends here, before any state changes. Later the first path
    // that accepts the primitive wins: the HD hook, deferral, software drawing, then the batch.
    if (p->area_x1 > p->area_x2 || p->area_y1 > p->area_y2) return;
    int c[4];
    if (!caja_primitiva(p, c)) return;
    // Kept for every primitive: a draw queued after the last one of a DMA lands in its
    // area at the DMA's end, hook or not.
    b->ultima_primitiva = *p;
    b->ultima_valida = 1;
    // A result of 1 means that the hook has dealt with the primitive, so nothing is queued for it.
    if (hd_gancho_activo() && hd_antes_de_primitiva(b, p, c[0], c[1], c[2], c[3]) == 1) return;
    ReemplazoHd r;
    memset(&r, 0, sizeof r);
    uint32_t textura = 0;
    // The texture stays 0 when no image is ready; the primitive is then drawn from its VRAM texels
    // instead of being dropped.
    if (p->texturada && hd_buscar_reemplazo(p, &r)) textura = gl_textura_hd(b, r.imagen);
    if (textura) hd_contar_reemplazo();
    gl_trazar_primitiva(b, p, c[0], c[1], c[2], c[3], textura ? &r : nullptr, textura != 0);
    // Declared outside the block because p may point to it until the function ends. The change is
    // made on a copy, so ultima_primitiva keeps the original.
    PrimitivaGpu cruda;
    if (textura && r.neutra && !p->cruda) {
        cruda = *p;
        cruda.cruda = 1;
        p = &cruda;
    }
    int16_t caja[4] = {(int16_t)c[0], (int16_t)c[1], (int16_t)c[2], (int16_t)c[3]};
    int16_t tex[4], clut[4];
    gl_cajas_fuente(p, tex, clut);
    const int16_t *ptex = tex[2] >= tex[0] ? tex : nullptr, *pclut = clut[2] >= clut[0] ? clut : nullptr;
    int translucida = 0;
    // Only opaque HD text with nothing to read from the destination is deferred. The last test
    // looks up the texture's translucency just when the replacement itself is neither alpha nor
    // indexed.
    if (b->texto_nitido_activo && textura && hd_es_texto(r.imagen) && !p->semitransparente && !p->mascara_probar &&
        p->tipo != GPU_LINEA && p->fila_omitida == 0xFF &&
        (r.alfa || r.indexada || (gl_entrada_hd(b, textura, nullptr, nullptr, &translucida) && translucida))) {
        gl_diferidos_antes_de_primitiva(b, caja, ptex, pclut, 1);
        if (gl_diferir_hd(b, p, c[0], c[1], c[2], c[3], &r, tex, clut) == 1) {
            // Marked now although not yet drawn, as for queued primitives. A result other than 1
            // from the call above leaves the primitive to the normal path.
            gl_marcar_sucio(b, c[0], c[1], c[2], c[3]);
            hd_invalidar_zonas(c[0], c[1], c[2], c[3]);
            return;
        }
    }
    uint32_t volcados = gl_diferidos_volcados;
    gl_diferidos_antes_de_primitiva(b, caja, ptex, pclut, 0);
    // Flushed records load their own textures, which may evict this one.
    if (textura && gl_diferidos_volcados != volcados) textura = gl_textura_hd(b, r.imagen);
    // An HD texture does not read VRAM texels, so the overlap matters only without one.
    if (!textura && p->texturada && lee_lo_que_dibuja(p, c)) {
        dibujar_exacta(b, p, c);
        return;
    }
    gl_encolar_primitiva(b, p, c[0], c[1], c[2], c[3], textura, textura ? &r : nullptr);
}

static uint32_t info_x(const PrimitivaGpu *p) {
    // 0 means that no row is skipped; otherwise the skipped parity plus one. The word is handed to
    // the programs as it is, so the bit positions below are a contract with them. A textured 8-bit
    // page at (512, 256) with nothing else set gives 0x2C0200.
    uint32_t fila = p->fila_omitida == 0xFF ? 0u : (uint32_t)(p->fila_omitida & 1) + 1u;
    return (uint32_t)(p->pagina_x & 0x3FF) | (uint32_t)(p->pagina_y & 0x1FF) << 10 |
           (uint32_t)(p->profundidad & 3) << 19 | (uint32_t)(p->texturada ? 1 : 0) << 21 |
           (uint32_t)(p->cruda ? 1 : 0) << 22 | (uint32_t)(p->tramado ? 1 : 0) << 23 | fila << 24 |
           (uint32_t)(p->semitransparente ? 1 : 0) << 26 | (uint32_t)(p->modo_mezcla & 3) << 27 |
           (uint32_t)(p->mascara_fijar ? 1 : 0) << 29 | (uint32_t)(p->mascara_probar ? 1 : 0) << 30 |
           (uint32_t)(p->tipo == GPU_RECTANGULO ? 1 : 0) << 31;
}

// p and q lie strictly on opposite sides of the line through a and b.
static bool lados_opuestos(const VerticeGpu *a, const VerticeGpu *b, const VerticeGpu *p, const VerticeGpu *q) {
    // The sign of the cross product tells the side. With a (0, 0) and b (10, 0), the point (3, 5)
    // gives 50 and (3, -5) gives -50, so they are opposite; a point on the line gives 0 and does
    // not count.
    int64_t ex = (int64_t)b->x - a->x, ey = (int64_t)b->y - a->y;
    int64_t sp = ex * ((int64_t)p->y - a->y) - ey * ((int64_t)p->x - a->x);
    int64_t sq = ex * ((int64_t)q->y - a->y) - ey * ((int64_t)q->x - a->x);
    return (sp > 0 && sq < 0) || (sp < 0 && sq > 0);
}

void gl_encolar_primitiva(BackendGl *b, const PrimitivaGpu *p, int x0, int y0, int x1, int y1, uint32_t textura_hd,
                          const ReemplazoHd *r) {
    // Rectangles and flat lines are class 0, polygons and shaded lines class 1. With variants on,
    // a batch holds a single class.
    int clase = p->tipo == GPU_RECTANGULO ? 0 : (p->tipo == GPU_LINEA ? (p->sombreado ? 1 : 0) : 1);
    int necesarios = p->tipo == GPU_CUADRILATERO ? 12 : 6;
    bool otra_area = b->lote_area[0] != p->area_x1 || b->lote_area[1] != p->area_y1 ||
                     b->lote_area[2] != p->area_x2 || b->lote_area[3] != p->area_y2;
    // The drawing area belongs to the batch and not to the vertex, so a new area needs a new
    // batch.
    if (b->lote_cantidad > 0 && (otra_area || b->lote_cantidad + necesarios > GL_VERTICES_LOTE))
        gl_vaciar_lote(b);
    else if (b->lote_cantidad > 0 && b->variantes_activas && (uint32_t)clase != b->lote_exacto)
        gl_vaciar_lote(b);
    gl_fragmentos += (uint32_t)((x1 - x0 + 1) * (y1 - y0 + 1));
    // Reads are brought up to date before a vertex is added, since this can flush the batch. If an
    // earlier queued primitive drew on these texels, its dirty blocks force it out first.
    if (p->texturada) sincronizar_fuente(b, p);
    // With framebuffer fetch the program sees the destination itself; without it, blending and the
    // mask test read the copy.
    if ((p->semitransparente || p->mascara_probar) && !b->fetch_en_uso) gl_sincronizar_copia(b, x0, y0, x1, y1);
    if (textura_hd && r) {
        float origen[4] = {r->origen_u, r->origen_v, r->ancho, r->alto};
        gl_lote_textura_hd(b, textura_hd, origen);
        memcpy(b->lim_actual, r->lim, sizeof b->lim_actual);
    }
    // Recorded after the possible flushes above, which still belong to the batch with the old
    // area.
    b->lote_area[0] = p->area_x1;
    b->lote_area[1] = p->area_y1;
    b->lote_area[2] = p->area_x2;
    b->lote_area[3] = p->area_y2;
    uint32_t info[4];
    info[0] = info_x(p);
    info[1] = (uint32_t)(p->clut_x & 0x3FF) | (uint32_t)(p->clut_y & 0x1FF) << 10 |
              (uint32_t)(p->espejo_x ? 1 : 0) << 19 | (uint32_t)(p->espejo_y ? 1 : 0) << 20;
    info[2] = (uint32_t)(p->ventana_mascara_x & 31) | (uint32_t)(p->ventana_mascara_y & 31) << 5 |
              (uint32_t)(p->ventana_desplaz_x & 31) << 10 | (uint32_t)(p->ventana_desplaz_y & 31) << 15;
    // Bits 28 to 31 lie above the four 5-bit window fields: bit 31 marks an HD texture, 28 alpha
    // and 29 an indexed image.
    if (textura_hd && r)
        info[2] |= 0x80000000u | (r->alfa ? 0x10000000u : 0) | (r->indexada ? 0x20000000u : 0);
    info[3] = 0;
    const VerticeGpu *v = p->vertices;
    int16_t caja[4] = {(int16_t)x0, (int16_t)y0, (int16_t)x1, (int16_t)y1};
    // A raw texture is not multiplied by the vertex colours, so there is nothing to shade.
    bool somb = p->sombreado && !(p->texturada && p->cruda);
    switch (p->tipo) {
    case GPU_RECTANGULO: {
        // The six corners below share one colour and one uv, so the place inside the rectangle has
        // to come from this origin. Each half is 16 bits in two's complement, x low and y high.
        info[3] = (uint32_t)(v[0].x & 0xFFFF) | (uint32_t)v[0].y << 16;
        // Half a pixel of the scaled target: 0.125 VRAM pixels at scale 4. All edges move by it,
        // so the size does not change.
        float o = 0.5f / (float)b->escala;
        float xa = (float)v[0].x - o, ya = (float)v[0].y - o;
        float xb = (float)(v[0].x + (int)p->ancho) - o, yb = (float)(v[0].y + (int)p->alto) - o;
        const float esquinas[6][2] = {{xa, ya}, {xb, ya}, {xa, yb}, {xb, ya}, {xa, yb}, {xb, yb}};
        VerticeGl w;
        memset(&w, 0, sizeof w);
        w.color[0] = v[0].r;
        w.color[1] = v[0].g;
        w.color[2] = v[0].b;
        w.uv[0] = v[0].u;
        w.uv[1] = v[0].v;
        memcpy(w.info, info, sizeof info);
        memcpy(w.lim, b->lim_actual, sizeof w.lim);
        for (const auto &e : esquinas) {
            w.pos[0] = e[0];
            w.pos[1] = e[1];
            gl_agregar_vertice(b, w);
        }
        break;
    }
    case GPU_TRIANGULO:
        gl_triangulo_al_lote(b, &v[0], &v[1], &v[2], info, caja, somb);
        break;
    case GPU_CUADRILATERO:
        // Bit 0 of triangulos asks for the first half and bit 1 for the second, so either can be
        // left out.
        if (p->triangulos & 1) gl_triangulo_al_lote(b, &v[0], &v[1], &v[2], info, caja, somb);
        // A folded quadrilateral draws some pixels twice; where the second half reads
        // the destination it must see the first half (the copy is synced in between).
        if ((p->triangulos & 3) == 3 && (p->semitransparente || p->mascara_probar) && !b->fetch_en_uso &&
            !lados_opuestos(&v[1], &v[2], &v[0], &v[3])) {
            // The mark has to come first: the sync looks at dirty blocks alone and would otherwise
            // return without drawing the first half.
            gl_marcar_sucio(b, x0, y0, x1, y1);
            gl_sincronizar_copia(b, x0, y0, x1, y1);
        }
        if (p->triangulos & 2) gl_triangulo_al_lote(b, &v[1], &v[2], &v[3], info, caja, somb);
        break;
    default:
        // The check at the top counted just 6 vertices for a line, but its segments can take many
        // more, so the room is checked again before any is written.
        if (b->lote_cantidad + 6150 > GL_VERTICES_LOTE) gl_vaciar_lote(b);
        gl_linea_en_tramos(b, p, info);
        break;
    }
    // The limits belong to one HD primitive; left in place, the next primitive without a
    // replacement would carry them in its vertices.
    memset(b->lim_actual, 0, sizeof b->lim_actual);
    gl_marcar_sucio(b, x0, y0, x1, y1);
    hd_invalidar_zonas(x0, y0, x1, y1);
}

void gl_tras_dma(BackendGl *b) {
    gl_invalidar_enlaces(b);
    // Passes the last primitive that had a visible box; before the first one there is no area to
    // give and the hook is not called.
    if (b->ultima_valida) hd_tras_dma(b, &b->ultima_primitiva);
}

// ---- settings -----------------------------------------------------------------------

void gl_fijar_filtro(BackendGl *b, int suave) {
    if (b) b->filtro_suave = suave ? 1 : 0;
}

void gl_fijar_fetch(BackendGl *b, int v) {
    if (!b) return;
    gl_invalidar_enlaces(b);
    // A request for fetch on a card without it leaves it off, with no error.
    uint32_t nuevo = (v && b->fetch_disponible) ? 1 : 0;
    // Queued primitives were synced under the old rule, so they are drawn before the switch.
    if (nuevo != b->fetch_en_uso) gl_vaciar_lote(b);
    b->fetch_en_uso = nuevo;
}

void gl_fijar_textura_por_subida(BackendGl *b, int v) {
    if (b) b->textura_por_subida = v ? 1 : 0;
}

// The common variants: shaded and flat triangles with and without blending, textured
// rectangles, lines.
static const uint16_t COMUNES[14] = {162, 166, 163, 167, 130, 134, 176, 180, 177, 181, 38, 34, 144, 148};

void gl_fijar_poligonos_hw(BackendGl *b, int v) {
    if (!b) return;
    gl_invalidar_enlaces(b);
    uint32_t nuevo = v ? 1 : 0;
    if (nuevo != b->poligonos_hw) gl_vaciar_lote(b);
    b->poligonos_hw = nuevo;
}

void gl_fijar_variantes(BackendGl *b, int v) {
    if (!b) return;
    gl_invalidar_enlaces(b);
    uint32_t nuevo = v ? 1 : 0;
    if (nuevo != b->variantes_activas) gl_vaciar_lote(b);
    b->variantes_activas = nuevo;
    // The common programs are built once, when variants are first switched on. With hardware
    // polygons bit 64 joins the key, so 162 becomes 226.
    if (nuevo && !b->variantes_preparadas) {
        b->variantes_preparadas = 1;
        for (uint16_t k : COMUNES) gl_compilar_variante(b, b->fetch_en_uso != 0, k | (b->poligonos_hw ? 64u : 0u));
    }
}

void gl_fijar_variante_forzada(BackendGl *b, int v) {
    if (!b) return;
    gl_invalidar_enlaces(b);
    // Keeps 9 bits, the range of the 512 keys; higher bits are dropped without notice.
    uint32_t nuevo = (uint32_t)v & 0x1FF;
    if (nuevo != b->variante_forzada) gl_vaciar_lote(b);
    b->variante_forzada = nuevo;
}

void gl_fijar_cache_enlaces(BackendGl *b, int v) {
    if (!b) return;
    // Names remembered under the old setting are dropped, so the next bind reaches GL in either
    // mode.
    b->cache_activa = v ? 1 : 0;
    gl_invalidar_enlaces(b);
}

void gl_fijar_sin_dibujo(BackendGl *b, int v) {
    if (b) b->sin_dibujo = v ? 1 : 0;
}
void gl_fijar_presentar_blit(BackendGl *b, int v) {
    if (b) b->presentar_blit = v ? 1 : 0;
}
void gl_fijar_texto_nitido(BackendGl *b, int v) {
    // Keeps the value as given instead of reducing it to 0 or 1. Drawing tests
    // texto_nitido_activo, which this call leaves alone.
    if (b) b->texto_nitido_ajuste = v;
}

void gl_fijar_congelado(BackendGl *b, int32_t modo) {
    if (!b) return;
    // Only 0 forgets the capture; the other modes leave `capturado` as it is. Values above 2 count
    // as 2.
    if (modo == 0) {
        b->modo_congelado = 0;
        b->capturado = 0;
    } else if (modo < 0) {
        b->modo_congelado = 0;
    } else {
        b->modo_congelado = modo > 2 ? 2 : modo;
    }
}

bool gl_usa_fetch(const BackendGl *b) { return b && b->fetch_en_uso; }
bool gl_fetch_disponible(const BackendGl *b) { return b && b->fetch_disponible; }

bool gl_textura_hd_lista(BackendGl *b, uint32_t id) {
    if (!b || !id) return false;
    // Asking goes through the same call that drawing uses, so a query may itself bring the texture
    // in. The answer is true only when the returned texture is in the cache.
    uint32_t t = gl_textura_hd(b, id);
    return t && gl_textura_hd_en_cache(b, t);
}
