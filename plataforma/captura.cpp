// Services of the GL present path: screenshots, the swap, the frame upload of the
// pixel path and the GPU fence. GPU timer queries and the streamer window come
// later and do nothing yet.
#include <cstdlib>
#include <cstring>

#include "plataforma/sdl.h"

void plataforma_tiempo_gpu(int ranura) {}

void plataforma_captura(const char *ruta, int ancho, int alto) {
    if (!ruta || !*ruta || ancho < 1 || alto < 1) return;
    FuncionesGl &gl = plataforma.gl;
    uint8_t *px = (uint8_t *)malloc((size_t)ancho * (size_t)alto * 4);
    if (!px) return;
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
    plataforma.intercambios++;
    if (SDL_GL_SwapWindow(plataforma.ventana)) return;
    if (plataforma.fallos_presentar++ < 5)
        SDL_Log("plataforma: no se pudo presentar el cuadro: %s", SDL_GetError());
}

void plataforma_streamer_abrir(void) {}
void plataforma_streamer_cerrar(void) {}
void plataforma_streamer_presentar(void) {}

void plataforma_subir_cuadro(const void *pixeles, int ancho, int alto, int paso, int modo) {
    FuncionesGl &gl = plataforma.gl;
    if (!pixeles || ancho < 1 || alto < 1) return;
    const uint8_t *origen = (const uint8_t *)pixeles;
    const void *datos = nullptr;
    int largo_fila = 0;
    size_t n = (size_t)ancho * (size_t)alto;
    if (modo == 1 || modo == 2) {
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
    if (ancho == plataforma.cuadro_ancho && alto == plataforma.cuadro_alto) {
        gl.TexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, ancho, alto, GL_RGBA, GL_UNSIGNED_BYTE, datos);
    } else {
        gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, ancho, alto, 0, GL_RGBA, GL_UNSIGNED_BYTE, datos);
        plataforma.cuadro_ancho = ancho;
        plataforma.cuadro_alto = alto;
    }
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

void plataforma_esperar_gpu(void) {
    if (!valla_buscada) {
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
