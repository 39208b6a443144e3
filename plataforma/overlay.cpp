// Overlay drawing kit: the font, text painted and measured glyph by glyph, rounded
// boxes from a signed distance, the present shader's compiler, the window icon,
// and the paint-upload-draw steps every overlay shares. No glyph cache: an
// overlay repaints only when its key changes.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "plataforma/overlay.h"

// Static functions only: other folders may carry their own copy of stb_truetype.
#define STBTT_STATIC
#define STB_TRUETYPE_IMPLEMENTATION
#include <stb/stb_truetype.h>

// Paints overlays on the CPU and hands them to GL. An overlay takes a zeroed canvas from
// overlay_lienzo, paints text and boxes on it as premultiplied RGBA, and passes it to
// overlay_subir, which uploads it into a CacheOverlay and frees it; the draw functions then show
// that texture through the present shader. The font is loaded at first use and shared by all text
// functions. The GL half works through plataforma.gl and its uniform locations, so it needs a
// current context with that program in use.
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

// A null lista brings back the system fonts. The list is not copied, so it must outlive its use.
// Dropping the loaded font makes the next overlay_fuente search again.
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

// Returns 1 when a font is ready. Success is remembered, but a failure leaves both pointers null,
// so the next call searches the disk again.
int overlay_fuente(void) {
    if (fuente_info) return 1;
    for (int i = 0; i < fuentes_cuenta && !fuente_archivo; i++)
        fuente_archivo = SDL_LoadFile(fuentes[i], nullptr);
    if (!fuente_archivo) return 0;
    fuente_info = (stbtt_fontinfo *)calloc(1, sizeof(stbtt_fontinfo));
    const unsigned char *datos = (const unsigned char *)fuente_archivo;
    int desplazamiento = stbtt_GetFontOffsetForIndex(datos, 0);
    // Also covers a failed calloc. fuente_info points into the file's bytes, so fuente_archivo
    // must stay loaded as long as it does.
    if (fuente_info && desplazamiento >= 0 && stbtt_InitFont(fuente_info, datos, desplazamiento)) return 1;
    free(fuente_info);
    SDL_free(fuente_archivo);
    fuente_info = nullptr;
    fuente_archivo = nullptr;
    return 0;
}

// Returns 0 on failure, with the log written and the shader deleted. The source passed in must not
// carry its own #version line, because the header put before it already does and GLSL wants that
// line first.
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

// 3.2% of the height, rounded, and at least 18: 720 gives 23, while 480 would give 15 and so gets
// 18.
int plataforma_alto_franja(int alto) {
    if (!plataforma.franja) return 0;
    int h = (int)(alto * 0.032 + 0.5);
    return h > 18 ? h : 18;
}

void overlay_destino(float x, float y, float w, float h, int vw, int vh) {
    // Turns a pixel rectangle with its origin at the top left into clip coordinates, flipping y.
    // In a view 800 wide, x 200 and w 400 give -0.5 and 0.5; y 0 gives 1, the top.
    plataforma.gl.Uniform4f(plataforma.u_dest, 2.0f * x / vw - 1.0f, 1.0f - 2.0f * y / vh,
                            2.0f * (x + w) / vw - 1.0f, 1.0f - 2.0f * (y + h) / vh);
}

// Draws the whole texture and leaves the blend state and remaining uniforms alone, so the caller
// must have set them, as overlay_dibujar does.
void overlay_dibujar_textura(float x, float y, float w, float h, int vw, int vh, GLuint textura, float alfa) {
    FuncionesGl &gl = plataforma.gl;
    gl.BindTexture(GL_TEXTURE_2D, textura);
    overlay_destino(x, y, w, h, vw, vh);
    gl.Uniform4f(plataforma.u_uv, 0.0f, 0.0f, 1.0f, 1.0f);
    gl.Uniform1f(plataforma.u_alfa, alfa);
    gl.DrawArrays(GL_TRIANGLE_STRIP, 0, 4);
}

// ---- Text ----

static int ascenso_fuente, descenso_fuente;

// Needs fuente_info loaded; its callers check overlay_fuente first. The descent is normally
// negative, which is why the line height is ascent minus descent.
static void metricas(void) {
    int a = 0, d = 0, l = 0;
    stbtt_GetFontVMetrics(fuente_info, &a, &d, &l);
    ascenso_fuente = a;
    descenso_fuente = d;
}

// Pixels per font unit, such that ascent to descent measures tamano. With ascent 1900 and descent
// -500, a tamano of 24 gives 24 / 2400 = 0.01. Without a font it is 0.
float overlay_escala(float tamano) {
    if (!overlay_fuente()) return 0.0f;
    metricas();
    int alto = ascenso_fuente - descenso_fuente;
    return alto > 0 ? tamano / (float)alto : 0.0f;
}

float overlay_ascenso(float escala) {
    if (!overlay_fuente()) return 0.0f;
    metricas();
    return ascenso_fuente * escala;
}

float overlay_base_centrada(float h, float escala) {
    if (!overlay_fuente()) return 0.0f;
    metricas();
    // Centres the ascent-to-descent span in h, then goes down to the baseline. With that same font
    // at 0.01 and h 40: (40 - 24) / 2 + 19 = 27.
    return (h - (ascenso_fuente - descenso_fuente) * escala) / 2.0f + ascenso_fuente * escala;
}

// One code point; 0 at the terminator or where a sequence is cut by it (a cut
// sequence ends the text). A stray continuation byte stands for itself.
static int utf8_siguiente(const char *s, uint32_t *cp) {
    unsigned char c = (unsigned char)s[0];
    if (!c) return 0;
    int n = c < 0xC0 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    // Looks for the terminator before the bytes are used, so a cut sequence cannot lead past the
    // end of the string.
    for (int i = 1; i < n; i++)
        if (!s[i]) return 0;
    if (n == 1) {
        *cp = c;
    } else {
        // Keeps the payload bits of the lead byte and appends six from each following one: C3 A9
        // becomes 3 << 6 | 0x29 = 0xE9, é.
        uint32_t v = c & (n == 2 ? 0x1F : n == 3 ? 0x0F : 0x07);
        for (int i = 1; i < n; i++) v = v << 6 | ((unsigned char)s[i] & 0x3F);
        *cp = v;
    }
    return n;
}

// Returns the pen position after the text. With lienzo null it only measures, and color may then
// be null too; overlay_ajustar_texto relies on this. Without text or font it returns x unchanged.
float overlay_texto(uint8_t *lienzo, int ancho, int alto, float x, float base, float escala, const char *texto,
                    const uint8_t *color) {
    if (!texto || !*texto || !overlay_fuente()) return x;
    const stbtt_fontinfo *f = fuente_info;
    uint32_t anterior = 0, cp = 0;
    int primero = 1;
    for (int n; (n = utf8_siguiente(texto, &cp)) > 0; texto += n) {
        // Kerning belongs to a pair of characters, so the first one has none.
        if (!primero) x += stbtt_GetCodepointKernAdvance(f, (int)anterior, (int)cp) * escala;
        primero = 0;
        anterior = cp;
        int glifo = stbtt_FindGlyphIndex(f, (int)cp);
        int avance = 0, izquierda = 0;
        stbtt_GetGlyphHMetrics(f, glifo, &avance, &izquierda);
        int bx0, by0, bx1, by1;
        if (lienzo && stbtt_GetGlyphBox(f, glifo, &bx0, &by0, &bx1, &by1)) {
            // Font y grows upwards and canvas y downwards, so the box's top is -by1. Rounding
            // outwards leaves room for partly covered pixels at the edges.
            int x0 = (int)floorf(bx0 * escala), y0 = (int)floorf(-by1 * escala);
            int x1 = (int)ceilf(bx1 * escala), y1 = (int)ceilf(-by0 * escala);
            int gw = x1 - x0, gh = y1 - y0;
            // A space has no box and gets no bitmap, and a failed allocation skips the glyph's
            // pixels; in both cases the pen still advances.
            uint8_t *cobertura = gw > 0 && gh > 0 ? (uint8_t *)malloc((size_t)gw * gh) : nullptr;
            if (cobertura) {
                stbtt_MakeGlyphBitmapSubpixel(f, cobertura, gw, gh, gw, escala, escala, 0.0f, 0.0f, glifo);
                // Only the drawing position is rounded to whole pixels. x keeps its fraction, so
                // rounding errors do not pile up along the line.
                int ox = (int)(x + 0.5f) + x0, oy = (int)(base + 0.5f) + y0;
                for (int fy = 0; fy < gh; fy++) {
                    int py = oy + fy;
                    if (py < 0 || py >= alto) continue;
                    for (int fx = 0; fx < gw; fx++) {
                        int px = ox + fx;
                        unsigned a = cobertura[fy * gw + fx];
                        if (!a || px < 0 || px >= ancho) continue;
                        uint8_t *d = lienzo + ((size_t)py * ancho + px) * 4;
                        // Source-over with premultiplied colour: coverage 128 of a component 200
                        // on an empty pixel stores 100, with alpha 128. On an opaque pixel the
                        // alpha stays 255.
                        for (int k = 0; k < 3; k++) d[k] = (uint8_t)(color[k] * a / 255 + d[k] * (255 - a) / 255);
                        d[3] = (uint8_t)(a + d[3] * (255 - a) / 255);
                    }
                }
                free(cobertura);
            }
        }
        x += avance * escala;
    }
    return x;
}

// Shortens the text in place until it fits maximo with an ellipsis. The minimum capacity of 4 is
// the ellipsis's three bytes plus the terminator. If nothing fits, the ellipsis alone remains,
// even if it is wider than maximo.
void overlay_ajustar_texto(char *texto, size_t capacidad, float escala, float maximo) {
    if (!texto || capacidad < 4 || !*texto) return;
    if (overlay_texto(nullptr, 0, 0, 0, 0, escala, texto, nullptr) <= maximo) return;
    size_t corte = strlen(texto);
    while (corte > 0) {
        // Steps back over one whole UTF-8 character and then over any spaces before it, so "Hola
        // m" becomes "Hola…" with no gap.
        corte--;
        while (corte > 0 && ((unsigned char)texto[corte] & 0xC0) == 0x80) corte--;
        while (corte > 0 && texto[corte - 1] == ' ') corte--;
        if (corte + 4 <= capacidad) {
            // Writes from corte onwards only. The text before it stays intact for the next,
            // shorter try.
            memcpy(texto + corte, "\xE2\x80\xA6", 4);
            if (overlay_texto(nullptr, 0, 0, 0, 0, escala, texto, nullptr) <= maximo) return;
        }
    }
}

// Compacts the text in place: e writes at or behind the reading point l, so no extra buffer is
// needed and the result is never longer.
void overlay_limpiar_texto(char *texto) {
    if (!texto) return;
    int fuente = overlay_fuente();
    const char *l = texto;
    char *e = texto;
    uint32_t cp = 0;
    for (int n; (n = utf8_siguiente(l, &cp)) > 0; l += n) {
        // The emoji variation selector and the zero-width joiner draw nothing by themselves.
        if (cp == 0xFE0F || cp == 0x200D) continue;
        // Glyph 0 means the font lacks the character, which would show as an empty box. Without a
        // font this test is skipped.
        if (fuente && stbtt_FindGlyphIndex(fuente_info, (int)cp) == 0) continue;
        // Drops leading and repeated spaces, including those left around a removed character: "A 😀
        // B" ends as "A B".
        if (cp == ' ' && (e == texto || e[-1] == ' ')) continue;
        memmove(e, l, (size_t)n);
        e += n;
    }
    while (e > texto && e[-1] == ' ') e--;
    *e = 0;
}

// ---- Boxes and pixels ----

float overlay_distancia_caja(float px, float py, float x, float y, float w, float h, float radio) {
    // Symmetry folds the point into one corner, measured from the centre of its arc. The result is
    // negative inside and positive outside: the centre of a 20 x 20 box with radio 4 gives -6 - 4
    // = -10.
    float qx = fabsf(px - (x + w / 2)) - (w / 2 - radio);
    float qy = fabsf(py - (y + h / 2)) - (h / 2 - radio);
    float ax = qx > 0 ? qx : 0, ay = qy > 0 ? qy : 0;
    float m = qx > qy ? qx : qy;
    return sqrtf(ax * ax + ay * ay) + (m < 0 ? m : 0) - radio;
}

static float limitar01(float v) { return v < 0 ? 0 : v > 1 ? 1 : v; }

void overlay_glifos(uint8_t *lienzo, int ancho, int alto, float x, float y, float w, float h, float radio,
                    const uint8_t *relleno, float alfa_relleno, float borde, const uint8_t *color_borde) {
    int f0 = (int)y, f1 = (int)(y + h), c0 = (int)x, c1 = (int)(x + w);
    if (f1 > alto) f1 = alto;
    if (c1 > ancho) c1 = ancho;
    for (int fy = f0 < 0 ? 0 : f0; fy < f1; fy++)
        for (int fx = c0 < 0 ? 0 : c0; fx < c1; fx++) {
            // Sampled at the pixel's centre. Coverage k falls from 1 to 0 across one pixel around
            // the edge, with 0.5 exactly on it, which smooths the outline.
            float d = overlay_distancia_caja(fx + 0.5f, fy + 0.5f, x, y, w, h, radio);
            float k = limitar01(0.5f - d);
            if (k <= 0) continue;
            // t is 0 in the fill and 1 in the border, with a one-pixel ramp between. For borde 2,
            // d = -3 gives 0, d = -2 gives 0.5 and d = -1 gives 1.
            float t = borde > 0 ? limitar01(d + borde + 0.5f) : 0.0f;
            float c[3], a;
            if (color_borde) {
                for (int i = 0; i < 3; i++) c[i] = relleno[i] + (color_borde[i] - relleno[i]) * t;
                // Lets the border be opaque over a translucent fill: the alpha is k * alfa_relleno
                // where t is 0 and k where t is 1.
                a = k * alfa_relleno + (1 - alfa_relleno) * k * t;
            } else {
                for (int i = 0; i < 3; i++) c[i] = relleno[i];
                a = k * alfa_relleno;
            }
            uint8_t *p = lienzo + ((size_t)fy * ancho + fx) * 4;
            // c is straight colour; multiplying it by a here keeps the canvas premultiplied.
            for (int i = 0; i < 3; i++) p[i] = (uint8_t)(p[i] * (1 - a) + a * c[i]);
            p[3] = (uint8_t)(p[3] * (1 - a) + 255 * a);
        }
}

void overlay_mezclar_pixel(uint8_t *lienzo, int ancho, int alto, int x, int y, float r, float g, float b, float alfa) {
    // Points off the canvas are ignored, so callers need not clip. The negated comparison also
    // rejects a NaN alpha.
    if (x < 0 || y < 0 || x >= ancho || y >= alto || !(alfa > 0)) return;
    if (alfa > 1) alfa = 1;
    uint8_t *p = lienzo + ((size_t)y * ancho + x) * 4;
    float v[3] = {r, g, b};
    for (int i = 0; i < 3; i++) {
        float c = p[i] * (1 - alfa) + alfa * v[i];
        // r, g and b are in 0..255 units; brighter values saturate at 255 where the conversion
        // would otherwise go out of range.
        p[i] = (uint8_t)(c > 255 ? 255 : c);
    }
    float a = p[3] * (1 - alfa) + 255 * alfa;
    p[3] = (uint8_t)(a > 255 ? 255 : a);
}

// ---- Window icon ----

SDL_Surface *plataforma_icono(void) {
    // The caller owns the surface and must destroy it, as poner_icono does.
    SDL_Surface *s = SDL_CreateSurface(64, 64, SDL_PIXELFORMAT_RGBA32);
    if (!s) return nullptr;
    for (int y = 0; y < 64; y++) {
        // Rows are stepped by pitch because a surface may pad them.
        uint8_t *fila = (uint8_t *)s->pixels + (size_t)y * s->pitch;
        for (int x = 0; x < 64; x++) {
            float px = x + 0.5f - 32, py = y + 0.5f - 32;
            // The same rounded-box distance as overlay_distancia_caja, centred on 0: half side 30
            // minus radius 10 leaves 20.
            float qx = fabsf(px) - 20, qy = fabsf(py) - 20;
            float ax = qx > 0 ? qx : 0, ay = qy > 0 ? qy : 0, m = qx > qy ? qx : qy;
            float d = sqrtf(ax * ax + ay * ay) + (m < 0 ? m : 0) - 10;
            float r = sqrtf(px * px + py * py), ang = atan2f(py, px);
            // A ring between radii 11 and 18, open on the right where the angle is within 0.7
            // radians of the x axis.
            bool anillo = r > 11 && r < 18 && (ang <= -0.7f || ang >= 0.7f);
            uint8_t *p = fila + x * 4;
            if (d >= 0) {
                p[0] = p[1] = p[2] = p[3] = 0;
            } else if (d > -3.5f || anillo) {
                p[0] = 232, p[1] = 190, p[2] = 92, p[3] = 255;
            } else {
                p[0] = 26, p[1] = 18, p[2] = 44, p[3] = 255;
            }
        }
    }
    return s;
}

// ---- Canvases, uploads, textures ----

uint64_t overlay_subidas;

// The shorter side once the strip is taken off the height: 1280 x 720 with the strip on gives 720
// - 23 = 697.
float overlay_lado(int w, int h) {
    int a = h - plataforma_alto_franja(h);
    return (float)(w < a ? w : a);
}

// A null text hashes as empty. Passing one result as the next semilla folds several texts into one
// key.
uint32_t overlay_hash(const char *texto, uint32_t semilla) {
    return SDL_murmur3_32(texto, texto ? strlen(texto) : 0, semilla);
}

uint8_t *overlay_lienzo(int ancho, int alto) {
    if (ancho < 1 || alto < 1) return nullptr;
    // Zeroed memory is fully transparent in premultiplied RGBA. The caller owns the block until it
    // goes to overlay_subir.
    return (uint8_t *)calloc((size_t)ancho * (size_t)alto, 4);
}

// Acts on whichever texture is bound. No mipmaps are uploaded, so filtro must be a plain filter;
// clamping keeps the opposite edge from bleeding in.
static void parametros(GLint filtro) {
    FuncionesGl &gl = plataforma.gl;
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filtro);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filtro);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
}

static void subir_rgba(const uint8_t *pixeles, int ancho, int alto) {
    FuncionesGl &gl = plataforma.gl;
    // Unpack settings are global GL state that another upload may have changed, so they are set
    // again for tightly packed rows.
    gl.PixelStorei(GL_UNPACK_ALIGNMENT, 1);
    gl.PixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, ancho, alto, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixeles);
}

// Takes ownership of lienzo and frees it. filtro counts only when the texture is first created;
// later uploads may change the size but keep the filter.
void overlay_subir(CacheOverlay *c, uint8_t *lienzo, int ancho, int alto, GLint filtro) {
    FuncionesGl &gl = plataforma.gl;
    if (!c->textura) {
        gl.GenTextures(1, &c->textura);
        gl.BindTexture(GL_TEXTURE_2D, c->textura);
        parametros(filtro);
    }
    gl.BindTexture(GL_TEXTURE_2D, c->textura);
    subir_rgba(lienzo, ancho, alto);
    c->ancho = ancho;
    c->alto = alto;
    overlay_subidas++;
    free(lienzo);
}

// Does nothing before the first upload, and leaves blending disabled.
void overlay_dibujar(const CacheOverlay *c, float x, float y, float w, float h, int vw, int vh, float alfa) {
    if (!c->textura) return;
    overlay_preparar_mezcla();
    overlay_dibujar_textura(x, y, w, h, vw, vh, c->textura, alfa);
    plataforma.gl.Disable(GL_BLEND);
}

static FuncionesFbo fbo;
static int fbo_cargadas, fbo_completas;

const FuncionesFbo *plataforma_fbo(void) {
    if (!fbo_cargadas) {
        // Marked before the lookup, so an incomplete set is not searched for again on later calls.
        // The caller gets all six functions or null.
        fbo_cargadas = 1;
        fbo.gen = (decltype(fbo.gen))plataforma_gl_funcion("glGenFramebuffers");
        fbo.borrar = (decltype(fbo.borrar))plataforma_gl_funcion("glDeleteFramebuffers");
        fbo.adjuntar = (decltype(fbo.adjuntar))plataforma_gl_funcion("glFramebufferTexture2D");
        fbo.estado = (decltype(fbo.estado))plataforma_gl_funcion("glCheckFramebufferStatus");
        fbo.copiar = (decltype(fbo.copiar))plataforma_gl_funcion("glBlitFramebuffer");
        fbo.entero = (decltype(fbo.entero))plataforma_gl_funcion("glGetIntegerv");
        fbo_completas = fbo.gen && fbo.borrar && fbo.adjuntar && fbo.estado && fbo.copiar && fbo.entero;
    }
    return fbo_completas ? &fbo : nullptr;
}

// For when the context goes: function addresses may belong to it, so the next plataforma_fbo looks
// them up again.
void plataforma_fbo_olvidar(void) { fbo_cargadas = 0; }

// Premultiplied blending and the plain shader path every overlay draws with.
void overlay_preparar_mezcla(void) {
    FuncionesGl &gl = plataforma.gl;
    gl.Enable(GL_BLEND);
    gl.BlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    // The program is shared, so values left by another draw would otherwise carry over into the
    // overlay.
    gl.Uniform1i(plataforma.u_giro, 0);
    gl.Uniform1i(plataforma.u_opaco, 0);
    gl.Uniform1f(plataforma.u_brillo, 1.0f);
    gl.Uniform2f(plataforma.u_desenfoque, 0.0f, 0.0f);
}

// caja holds left, top, right and bottom in canvas pixels, and the piece lands at the same
// coordinates of the view. On a canvas 800 wide, 200 to 600 samples u from 0.25 to 0.75. An empty
// box draws nothing.
void overlay_dibujar_recorte(const CacheOverlay *c, const int caja[4], int vw, int vh) {
    if (!c->textura || caja[2] <= caja[0] || caja[3] <= caja[1] || c->ancho < 1 || c->alto < 1) return;
    FuncionesGl &gl = plataforma.gl;
    overlay_preparar_mezcla();
    gl.BindTexture(GL_TEXTURE_2D, c->textura);
    overlay_destino((float)caja[0], (float)caja[1], (float)(caja[2] - caja[0]), (float)(caja[3] - caja[1]), vw, vh);
    gl.Uniform4f(plataforma.u_uv, (float)caja[0] / c->ancho, (float)caja[1] / c->alto, (float)caja[2] / c->ancho,
                 (float)caja[3] / c->alto);
    gl.Uniform1f(plataforma.u_alfa, 1.0f);
    gl.DrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    gl.Disable(GL_BLEND);
}

// Leaves the new texture bound, which plataforma_textura_rgba depends on for its filter and
// upload.
GLuint plataforma_textura_nueva(void) {
    GLuint t = 0;
    plataforma.gl.GenTextures(1, &t);
    plataforma.gl.BindTexture(GL_TEXTURE_2D, t);
    parametros(GL_LINEAR);
    return t;
}

GLuint plataforma_textura_rgba(const uint8_t *pixeles, int ancho, int alto, int suave) {
    GLuint t = plataforma_textura_nueva();
    parametros(suave ? GL_LINEAR : GL_NEAREST);
    subir_rgba(pixeles, ancho, alto);
    return t;
}

GLuint plataforma_textura_circulo(uint8_t r, uint8_t g, uint8_t b, float opacidad) {
    uint8_t px[48 * 48 * 4];
    const float c[3] = {(float)r, (float)g, (float)b};
    for (int y = 0; y < 48; y++)
        for (int x = 0; x < 48; x++) {
            float dx = x + 0.5f - 24, dy = y + 0.5f - 24, d = sqrtf(dx * dx + dy * dy);
            // k fades the outer edge over one pixel around radius 23.5, and t turns the colour
            // white between 18 and 19, making a white rim. At d = 10 the colour is pure; at d = 21
            // it is white.
            float k = limitar01(23.5f - d) * opacidad, t = limitar01(d - 18);
            uint8_t *p = px + (y * 48 + x) * 4;
            // Colour and alpha share the factor k, which makes the result premultiplied; opacidad
            // is meant to be within 0..1.
            for (int i = 0; i < 3; i++) p[i] = (uint8_t)((c[i] + (255 - c[i]) * t) * k);
            p[3] = (uint8_t)(255 * k);
        }
    // GL copies the pixels during the upload, so an array on the stack is enough.
    return plataforma_textura_rgba(px, 48, 48, 1);
}
