// Services of the GL present path: GPU timer queries, screenshots, the swap, the
// frame upload of the pixel path and the GPU fence.
#include <cstdlib>
#include <cstring>

#include "nucleo/motor_interno.h"
#include "plataforma/sdl.h"

// ---- GPU timers: 4 frames in flight x 5 stages, read three frames later ----

typedef void(APIENTRY *FnGenQueries)(GLsizei, GLuint *);
typedef void(APIENTRY *FnBeginQuery)(GLenum, GLuint);
typedef void(APIENTRY *FnEndQuery)(GLenum);
typedef void(APIENTRY *FnGetQueryObjectuiv)(GLuint, GLenum, GLuint *);
typedef void(APIENTRY *FnGetQueryObjectui64v)(GLuint, GLenum, GLuint64 *);

// Optional replacement for plataforma_gl_funcion. Set it before the first plataforma_tiempo_gpu
// call: the entry points are looked up once and kept until plataforma_tiempo_gpu_olvidar.
void *(*plataforma_tiempo_gpu_buscar)(const char *nombre) = nullptr;

// A ring of four frames. The bits of usadas tell which stages were timed in each slot, cuadro is
// the slot being filled, and abierta says a query is running. The sums cover the cuenta frames
// accepted since the last report.
static struct {
    int estado;  // 0 not tried, 1 on, -1 none for this context
    FnGenQueries gen;
    FnBeginQuery empezar;
    FnEndQuery terminar;
    FnGetQueryObjectuiv leer32;
    FnGetQueryObjectui64v leer64;
    GLuint consultas[4][5];
    uint8_t usadas[4];
    int cuadro;
    int abierta;
    double sumas[5];
    int cuenta;
    uint32_t lotes, cargas, fragmentos, subidas, volcados;  // counters at the last report
    double ms, proyectado;
} gt = {0, nullptr, nullptr, nullptr, nullptr, nullptr, {}, {}, 0, 0, {}, 0, 0, 0, 0, 0, 0, -1.0, 0.0};

// Succeeds only when all five entry points are found; a partial set counts as no timers.
static int cargar_consultas(void) {
    void *(*buscar)(const char *) = plataforma_tiempo_gpu_buscar ? plataforma_tiempo_gpu_buscar : plataforma_gl_funcion;
    // OpenGL ES has them only through the extension; desktop GL has the core names.
    const char *fin = plataforma_usa_gles() ? "EXT" : "";
    char n[5][40];
    const char *base[5] = {"glGenQueries", "glBeginQuery", "glEndQuery", "glGetQueryObjectuiv",
                           "glGetQueryObjectui64v"};
    for (int i = 0; i < 5; i++) SDL_snprintf(n[i], sizeof n[i], "%s%s", base[i], fin);
    gt.gen = (FnGenQueries)buscar(n[0]);
    gt.empezar = (FnBeginQuery)buscar(n[1]);
    gt.terminar = (FnEndQuery)buscar(n[2]);
    gt.leer32 = (FnGetQueryObjectuiv)buscar(n[3]);
    gt.leer64 = (FnGetQueryObjectui64v)buscar(n[4]);
    return gt.gen && gt.empezar && gt.terminar && gt.leer32 && gt.leer64;
}

// Runs with at least 120 frames in cuenta, so the divisions are sound. The render counters are
// running totals, hence the subtraction of the values saved at the previous report. The message
// prints stages 3 and 4 before stage 2.
static void informe_gpu(void) {
    const ContadoresRender &c = render_contadores;
    double n = gt.cuenta, *s = gt.sumas;
    SDL_Log("gpu: juego %.1f ms · último lote %.1f · presentar %.1f · capas HD y texto nítido %.1f · encima %.1f ms "
            "(GPU, por cuadro) · %.1f subidas HD, %.1f lotes, %.1f cargas a la VRAM y %.0f K fragmentos por cuadro · "
            "texto nítido: %u en el último cuadro, %.1f volcados a 1x por cuadro",
            s[0] / n, s[1] / n, s[3] / n, s[4] / n, s[2] / n, (c.subidas_hd - gt.subidas) / n,
            (c.lotes - gt.lotes) / n, (c.cargas - gt.cargas) / n, (c.fragmentos - gt.fragmentos) / n / 1000.0,
            c.texto_nitido, (c.volcados_1x - gt.volcados) / n);
    gt.ms = (s[0] + s[1] + s[2] + s[3] + s[4]) / n;
    // Weights stages 0 and 1 by four and the rest by one. With averages of 2, 1, 0.5, 1 and 0.5
    // ms, ms is 5 and proyectado is 4 * 3 + 2 = 14.
    gt.proyectado = (4 * (s[0] + s[1]) + s[2] + s[3] + s[4]) / n;
    gt.lotes = c.lotes;
    gt.cargas = c.cargas;
    gt.fragmentos = c.fragmentos;
    gt.subidas = c.subidas_hd;
    gt.volcados = c.volcados_1x;
    memset(gt.sumas, 0, sizeof gt.sumas);
    gt.cuenta = 0;
}

// Closes the running stage and opens stage ranura (0 to 4), because GL allows one active
// GL_TIME_ELAPSED query at a time. Stage 0 also starts a new frame, so it has to come before the
// frame's other stages. A negative value just closes the stage and flushes.
void plataforma_tiempo_gpu(int ranura) {
    if (gt.estado == 0) {
        if (!cargar_consultas()) {
            gt.estado = -1;
            SDL_Log("gpu: sin consultas de tiempo");
            return;
        }
        gt.gen(20, &gt.consultas[0][0]);
        // GetError hands back one flag per call, so loop until none is left for later checks to
        // trip over.
        while (plataforma.gl.GetError() != GL_NO_ERROR) {
        }
        gt.estado = 1;
        SDL_Log("gpu: consultas de tiempo listas");
    }
    if (gt.estado < 0) return;
    if (gt.abierta) {
        gt.terminar(GL_TIME_ELAPSED);
        gt.abierta = 0;
    }
    // Some swaps (offscreen surfaces) submit nothing: flush so the queries finish
    // within the frames in flight instead of piling up unread.
    if (ranura < 0) plataforma.gl.Flush();
    if (ranura < 0 || ranura > 4) return;
    if (ranura == 0) {
        // The slot about to be reused holds the frame from four starts ago; its results are
        // collected now or lost.
        gt.cuadro = (gt.cuadro + 1) & 3;
        GLuint *q = gt.consultas[gt.cuadro];
        // 0x1F means all five stages were timed. A frame that skipped one is left out of the
        // averages.
        if (gt.usadas[gt.cuadro] == 0x1F) {
            GLuint listo = 0;
            // If stage 4 has no result yet, the frame is given up rather than waited for.
            gt.leer32(q[4], GL_QUERY_RESULT_AVAILABLE, &listo);
            if (listo) {
                GLuint64 ns[5];
                int bien = 1;
                for (int i = 0; i < 5; i++) {
                    ns[i] = 0;
                    gt.leer64(q[i], GL_QUERY_RESULT, &ns[i]);
                    if (ns[i] > 1000000000ull) bien = 0;  // a stall or a bad driver: drop the frame
                }
                if (bien) {
                    for (int i = 0; i < 5; i++) gt.sumas[i] += ns[i] / 1e6;
                    gt.cuenta++;
                }
            }
        }
        gt.usadas[gt.cuadro] = 0;
        if (gt.cuenta >= 120) informe_gpu();
    }
    gt.empezar(GL_TIME_ELAPSED, gt.consultas[gt.cuadro][ranura]);
    gt.usadas[gt.cuadro] |= (uint8_t)(1u << ranura);
    gt.abierta = 1;
}

// The query objects belong to the context: forget them, and the figures measured
// with them, when it goes.
void plataforma_tiempo_gpu_olvidar(void) {
    // An active query at context teardown crashes some drivers: end it and free them.
    if (gt.estado > 0) {
        // The context must still be current here, for ending the query as well as for deleting the
        // objects.
        if (gt.abierta) gt.terminar(GL_TIME_ELAPSED);
        typedef void(APIENTRY * FnDeleteQueries)(GLsizei, const GLuint *);
        void *(*buscar)(const char *) = plataforma_tiempo_gpu_buscar ? plataforma_tiempo_gpu_buscar : plataforma_gl_funcion;
        FnDeleteQueries borrar = (FnDeleteQueries)buscar(plataforma_usa_gles() ? "glDeleteQueriesEXT" : "glDeleteQueries");
        if (borrar) borrar(20, &gt.consultas[0][0]);
    }
    // A zero estado makes the next timing call look everything up again for the new context. ms
    // goes back to -1 because 0 would look like a measurement.
    memset(&gt, 0, sizeof gt);
    gt.ms = -1.0;
}

double plataforma_gpu_ms(void) { return gt.ms; }
double plataforma_gpu_ms_proyectado(void) { return gt.proyectado; }

// Reads from the framebuffer bound for reading, so call it before the swap, after which the back
// buffer's contents are undefined. Failures are logged or ignored, not returned.
void plataforma_captura(const char *ruta, int ancho, int alto) {
    if (!ruta || !*ruta || ancho < 1 || alto < 1) return;
    FuncionesGl &gl = plataforma.gl;
    uint8_t *px = (uint8_t *)malloc((size_t)ancho * (size_t)alto * 4);
    if (!px) return;
    // Rows must be tightly packed to fit px: an alignment of 8 left by other code would pad odd
    // widths by four bytes.
    gl.PixelStorei(GL_PACK_ALIGNMENT, 1);
    gl.ReadPixels(0, 0, ancho, alto, GL_RGBA, GL_UNSIGNED_BYTE, px);
    SDL_Surface *s = SDL_CreateSurface(ancho, alto, SDL_PIXELFORMAT_ABGR8888);  // bytes R, G, B, A
    if (!s) {
        SDL_Log("plataforma: captura: %s", SDL_GetError());
        free(px);
        return;
    }
    // GL rows run bottom to top; the image's first row is the top one.
    for (int y = 0; y < alto; y++)
        memcpy((uint8_t *)s->pixels + (size_t)y * s->pitch, px + (size_t)(alto - 1 - y) * ancho * 4,
               (size_t)ancho * 4);
    const char *a = strrchr(ruta, '/'), *b = strrchr(ruta, '\\');
    // Both separators count and the later one wins: "a/b\c.bmp" is cut at the backslash. A
    // separator in first place gives no folder to create.
    const char *corte = (a && b) ? (a > b ? a : b) : (a ? a : b);
    if (corte && corte > ruta) {
        char carpeta[1024];
        size_t n = (size_t)(corte - ruta);
        if (n < sizeof carpeta) {
            memcpy(carpeta, ruta, n);
            carpeta[n] = 0;
            SDL_CreateDirectory(carpeta);  // parents too
        }
    }
    if (SDL_SaveBMP(s, ruta))
        SDL_Log("plataforma: captura %s", ruta);
    else
        SDL_Log("plataforma: captura: %s", SDL_GetError());
    SDL_DestroySurface(s);
    free(px);
}

void plataforma_intercambiar(void) {
    // Counts attempts, failed swaps included.
    plataforma.intercambios++;
    if (SDL_GL_SwapWindow(plataforma.ventana)) return;
    // Just the first five failures are logged, so a lasting fault does not fill the log.
    if (plataforma.fallos_presentar++ < 5)
        SDL_Log("plataforma: no se pudo presentar el cuadro: %s", SDL_GetError());
}


// Mode 1 takes 16-bit pixels with red in the low five bits, mode 2 three bytes per pixel, and
// other modes four bytes uploaded as they are. paso is the row pitch in bytes; zero or less means
// rows without padding.
void plataforma_subir_cuadro(const void *pixeles, int ancho, int alto, int paso, int modo) {
    FuncionesGl &gl = plataforma.gl;
    if (!pixeles || ancho < 1 || alto < 1) return;
    const uint8_t *origen = (const uint8_t *)pixeles;
    const void *datos = nullptr;
    int largo_fila = 0;
    size_t n = (size_t)ancho * (size_t)alto;
    if (modo == 1 || modo == 2) {
        // The size is passed in pixels, while the loops below write four bytes for each.
        uint8_t *buf = plataforma_buffer_rgba(n);
        if (!buf) return;
        int bpp = modo == 1 ? 2 : 3;
        size_t fila = paso > 0 ? (size_t)paso : (size_t)ancho * bpp;
        for (int y = 0; y < alto; y++) {
            const uint8_t *s = origen + fila * y;
            uint8_t *d = buf + (size_t)y * ancho * 4;
            for (int x = 0; x < ancho; x++, d += 4) {
                if (modo == 1) {
                    unsigned p = s[x * 2] | (unsigned)s[x * 2 + 1] << 8;
                    unsigned r = p & 31, g = (p >> 5) & 31, b = (p >> 10) & 31;
                    // Repeating the top bits at the bottom stretches 5 bits over the full 8-bit
                    // range: 31 gives 255 and 16 gives 128 | 4 = 132. A plain shift would stop at
                    // 248.
                    d[0] = (uint8_t)(r << 3 | r >> 2);
                    d[1] = (uint8_t)(g << 3 | g >> 2);
                    d[2] = (uint8_t)(b << 3 | b >> 2);
                } else {
                    d[0] = s[x * 3];
                    d[1] = s[x * 3 + 1];
                    d[2] = s[x * 3 + 2];
                }
                d[3] = 255;
            }
        }
        datos = buf;
    } else {
        size_t fila = paso > 0 ? (size_t)paso : (size_t)ancho * 4;
        // GL_UNPACK_ROW_LENGTH counts pixels, so a pitch can be used in place only if it is a
        // multiple of four: 512 bytes become 128. Other pitches are repacked row by row.
        if (fila % 4 == 0) {
            datos = origen;
            largo_fila = (int)(fila / 4);
        } else {
            uint8_t *buf = plataforma_buffer_rgba(n);
            if (!buf) return;
            for (int y = 0; y < alto; y++) memcpy(buf + (size_t)y * ancho * 4, origen + fila * y, (size_t)ancho * 4);
            datos = buf;
        }
    }
    gl.BindTexture(GL_TEXTURE_2D, plataforma.textura_cuadro);
    gl.PixelStorei(GL_UNPACK_ALIGNMENT, 1);
    gl.PixelStorei(GL_UNPACK_ROW_LENGTH, largo_fila);
    // Same size as the last upload: overwrite the existing storage instead of allocating it again.
    if (ancho == plataforma.cuadro_ancho && alto == plataforma.cuadro_alto) {
        gl.TexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, ancho, alto, GL_RGBA, GL_UNSIGNED_BYTE, datos);
    } else {
        gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, ancho, alto, 0, GL_RGBA, GL_UNSIGNED_BYTE, datos);
        plataforma.cuadro_ancho = ancho;
        plataforma.cuadro_alto = alto;
    }
    // Back to the default, or later uploads would step through their rows with this frame's pitch.
    gl.PixelStorei(GL_UNPACK_ROW_LENGTH, 0);
}

typedef GLsync(APIENTRY *FnFenceSync)(GLenum, GLbitfield);
typedef GLenum(APIENTRY *FnClientWaitSync)(GLsync, GLbitfield, GLuint64);
typedef void(APIENTRY *FnDeleteSync)(GLsync);

static int valla_buscada;
static FnFenceSync fence_sync;
static FnClientWaitSync client_wait_sync;
static FnDeleteSync delete_sync;
static GLsync valla;

// Waits for the fence left by the previous call and then sets a new one, which keeps the CPU about
// one call ahead of the GPU. Without fence support it merely flushes.
void plataforma_esperar_gpu(void) {
    if (!valla_buscada) {
        // Marked before the lookup, so a driver without fences is not asked again on each call.
        valla_buscada = 1;
        fence_sync = (FnFenceSync)plataforma_gl_funcion("glFenceSync");
        client_wait_sync = (FnClientWaitSync)plataforma_gl_funcion("glClientWaitSync");
        delete_sync = (FnDeleteSync)plataforma_gl_funcion("glDeleteSync");
    }
    if (!fence_sync || !client_wait_sync || !delete_sync) {
        plataforma.gl.Flush();
        return;
    }
    if (valla) {
        // Waits at most 100 ms (the timeout is in nanoseconds) and carries on whatever the result,
        // so a stalled GPU cannot hang the program here. The flush bit makes sure the fence gets
        // submitted.
        client_wait_sync(valla, GL_SYNC_FLUSH_COMMANDS_BIT, 100000000ull);
        delete_sync(valla);
    }
    valla = fence_sync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
}

// The fence belongs to the context: forget it when the context goes.
void plataforma_esperar_gpu_olvidar(void) {
    if (valla && delete_sync) delete_sync(valla);
    valla = nullptr;
    valla_buscada = 0;
    fence_sync = nullptr;
    client_wait_sync = nullptr;
    delete_sync = nullptr;
}
