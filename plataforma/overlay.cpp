// Overlay drawing kit: the font, the present shader's compiler, the top bar's
// height. The overlays themselves (dialog, bars, banner, toasts, meter) come later
// and draw nothing yet.
#include <cstdlib>
#include <cstring>

#include "plataforma/sdl.h"

// Static functions only: other folders may carry their own copy of stb_truetype.
#define STBTT_STATIC
#define STB_TRUETYPE_IMPLEMENTATION
#include <stb/stb_truetype.h>

static const char *const FUENTES_SISTEMA[] = {
    "C:/Windows/Fonts/segoeuib.ttf",
    "C:/Windows/Fonts/segoeui.ttf",
    "C:/Windows/Fonts/arialbd.ttf",
    "C:/Windows/Fonts/arial.ttf",
    "/system/fonts/Roboto-Bold.ttf",
    "/system/fonts/Roboto-Medium.ttf",
    "/system/fonts/Roboto-Regular.ttf",
    "/system/fonts/RobotoStatic-Regular.ttf",
    // Debian's fonts-dejavu-core, so the quit dialog exists on Linux.
    "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf",
};

static const char *const *fuentes = FUENTES_SISTEMA;
static int fuentes_cuenta = (int)(sizeof FUENTES_SISTEMA / sizeof FUENTES_SISTEMA[0]);
static void *fuente_archivo;
static stbtt_fontinfo *fuente_info;

void overlay_fuentes_prueba(const char *const *lista, int cuenta) {
    if (lista) {
        fuentes = lista;
        fuentes_cuenta = cuenta;
    } else {
        fuentes = FUENTES_SISTEMA;
        fuentes_cuenta = (int)(sizeof FUENTES_SISTEMA / sizeof FUENTES_SISTEMA[0]);
    }
    free(fuente_info);
    SDL_free(fuente_archivo);
    fuente_info = nullptr;
    fuente_archivo = nullptr;
}

int overlay_fuente(void) {
    if (fuente_info) return 1;
    for (int i = 0; i < fuentes_cuenta && !fuente_archivo; i++)
        fuente_archivo = SDL_LoadFile(fuentes[i], nullptr);
    if (!fuente_archivo) return 0;
    fuente_info = (stbtt_fontinfo *)calloc(1, sizeof(stbtt_fontinfo));
    const unsigned char *datos = (const unsigned char *)fuente_archivo;
    int desplazamiento = stbtt_GetFontOffsetForIndex(datos, 0);
    if (fuente_info && desplazamiento >= 0 && stbtt_InitFont(fuente_info, datos, desplazamiento)) return 1;
    free(fuente_info);
    SDL_free(fuente_archivo);
    fuente_info = nullptr;
    fuente_archivo = nullptr;
    return 0;
}

GLuint overlay_compilar_shader(GLenum tipo, const char *fuente) {
    FuncionesGl &gl = plataforma.gl;
    const char *cabecera = plataforma.tipo_gl != 0
                               ? "#version 300 es\nprecision mediump float;\nprecision mediump int;\n"
                               : "#version 330 core\n";
    const char *partes[2] = {cabecera, fuente};
    GLuint s = gl.CreateShader(tipo);
    gl.ShaderSource(s, 2, partes, nullptr);
    gl.CompileShader(s);
    GLint ok = 0;
    gl.GetShaderiv(s, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        char registro[1024] = "";
        gl.GetShaderInfoLog(s, sizeof registro, nullptr, registro);
        SDL_Log("plataforma: shader: %s", registro);
        gl.DeleteShader(s);
        return 0;
    }
    return s;
}

int plataforma_alto_franja(int alto) {
    if (!plataforma.franja) return 0;
    int h = (int)(alto * 0.032 + 0.5);
    return h > 18 ? h : 18;
}

void overlay_destino(float x, float y, float w, float h, int vw, int vh) {
    plataforma.gl.Uniform4f(plataforma.u_dest, 2.0f * x / vw - 1.0f, 1.0f - 2.0f * y / vh,
                            2.0f * (x + w) / vw - 1.0f, 1.0f - 2.0f * (y + h) / vh);
}

SDL_Surface *plataforma_icono(void) { return nullptr; }

// The quit dialog is not built yet: a request stays asked for and the game goes on.
void overlay_fondo_salir(int w, int h) {}
int overlay_salir_bucle(void) { return 1; }
void overlay_franja(int w, int h, int alto_franja) {}
void overlay_indicador(int w, int h) {}
void overlay_tactil(int w, int h) {}
void overlay_cartel_juego(int w, int h) {}
void overlay_aviso(int w, int h) {}
void overlay_aviso_carta(int w, int h) {}
void overlay_fondo_espera(int w, int h) {}
void overlay_velo(int w, int h) {}
void overlay_panel_conexion(int w, int h, float x, float y, float pw, float ph) {}
void overlay_nombre_rival(int w, int h, float x, float y, float pw, float ph) {}
void overlay_medidor(int w, int h, int arriba) {}
void overlay_speedrun(int w, int h, int arriba) {}
int plataforma_barra_seek(float x, float y) { return 0; }
