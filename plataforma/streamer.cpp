// The streamer window: a second window for streaming software that shows the game
// letterboxed with the private areas covered, or a waiting panel. Its GL context
// shares textures with the main one; it is drawn right after the main window.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "plataforma/config.h"
#include "plataforma/overlay.h"

// Takes a copy of the main window's frame, hides the zones listed in overlays.streamer_cartas and
// shows the result in a second window. plataforma_streamer_copiar fills the frame texture;
// plataforma_streamer_presentar then switches context, works out the letterbox, draws that frame
// and puts over it a panel that plataforma_streamer_panel paints in memory and uploads. While
// painting, the panel records rectangles in st, and presenting draws the card image into them
// afterwards. All of this shares st, where all zeros means closed, so opening comes first and
// closing resets it.
enum { STREAMER_REVERSOS = 120 };

static struct {
    SDL_Window *ventana;
    SDL_GLContext contexto;
    GLuint vao, textura_cuadro, textura_panel, textura_imagen;
    int ancho_cuadro, alto_cuadro;
    uint32_t cuadro_listo;
    float aspecto_cuadro;
    uint8_t *panel;
    size_t capacidad_panel;
    // Hash of what the panel texture currently shows. Zero means it must be repainted, so a
    // computed zero is stored as 1.
    uint32_t huella_panel;
    float rect_imagen[STREAMER_REVERSOS][4];
    int n_rect_imagen;
    int ancho_imagen, alto_imagen, imagen_subida;
} st;

static const uint8_t RELLENO[3] = {20, 22, 28}, BORDE[3] = {201, 162, 39}, TEXTO[3] = {236, 228, 206},
                     SECUNDARIO[3] = {150, 154, 168};

// Gives 1 for the three accepted spellings of 16:9; an unset or different value gives 0, which
// callers treat as 4:3.
static int ancho_aspecto(void) {
    const char *a = config_texto("ASPECT");
    return a && (!strcmp(a, "16:9") || !strcmp(a, "16/9") || !strcmp(a, "169"));
}

int plataforma_streamer_abierta(void) { return st.ventana != nullptr; }

void plataforma_streamer_abrir(void) {
    if (!config_bool("STREAMER", 0) || st.ventana) return;
    int ingles = plataforma_idioma_ingles();
    const char *titulo = config_texto_def("WINDOW_TITLE", plataforma.ajustes.titulo);
    char texto[400];
    SDL_snprintf(texto, sizeof texto, "%s · %s", ingles ? "For streaming" : "Para transmitir", titulo);
    const char *oculta = config_texto("VENTANA_OCULTA");
    bool escondida = oculta && *oculta && strcmp(oculta, "0") != 0;
    SDL_WindowFlags banderas = SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_HIGH_PIXEL_DENSITY;
    if (escondida) banderas |= SDL_WINDOW_HIDDEN;
    st.ventana = SDL_CreateWindow(texto, ancho_aspecto() ? 1280 : 960, 720, banderas);
    if (!st.ventana) {
        SDL_Log("plataforma: modo streamer: ventana: %s", SDL_GetError());
        return;
    }
    SDL_Surface *icono = plataforma_icono();
    if (icono) {
        SDL_SetWindowIcon(st.ventana, icono);
        SDL_DestroySurface(icono);
    }
    // SDL shares with whichever context is current at creation, so the main one has to be current
    // on entry. The attribute goes back to 0 to keep later contexts from sharing by accident.
    SDL_GL_SetAttribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, 1);
    st.contexto = SDL_GL_CreateContext(st.ventana);
    SDL_GL_SetAttribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, 0);
    if (!st.contexto) {
        SDL_Log("plataforma: modo streamer: contexto GL: %s", SDL_GetError());
        SDL_DestroyWindow(st.ventana);
        st.ventana = nullptr;
        SDL_GL_MakeCurrent(plataforma.ventana, plataforma.contexto);
        return;
    }
    FuncionesGl &gl = plataforma.gl;
    // Applies to the new context, still current here: without a wait for vertical sync, this
    // window's swap doesn't add a second wait to each frame.
    SDL_GL_SetSwapInterval(0);
    // Vertex array objects are not shared between contexts, so this one is made while the new
    // context is current; textures are shared and are made after going back to the main one.
    gl.GenVertexArrays(1, &st.vao);
    gl.Disable(GL_DEPTH_TEST);
    gl.Disable(GL_SCISSOR_TEST);
    SDL_GL_MakeCurrent(plataforma.ventana, plataforma.contexto);
    st.textura_cuadro = plataforma_textura_nueva();
    st.textura_panel = plataforma_textura_nueva();
    overlays.streamer_tipo = 0;
    if (!escondida) SDL_RaiseWindow(plataforma.ventana);
    SDL_Log("plataforma: modo streamer: ventana «%s»", texto);
}

// Releases objects where they live: the vertex array in its own context, the shared textures in
// the main one. The final memset leaves no stale pointers or names in st, so the window can be
// opened again.
void plataforma_streamer_cerrar(void) {
    if (!st.ventana) return;
    FuncionesGl &gl = plataforma.gl;
    if (st.contexto) {
        SDL_GL_MakeCurrent(st.ventana, st.contexto);
        gl.DeleteVertexArrays(1, &st.vao);
        SDL_GL_MakeCurrent(plataforma.ventana, plataforma.contexto);
        SDL_GL_DestroyContext(st.contexto);
    }
    GLuint t[3] = {st.textura_cuadro, st.textura_panel, st.textura_imagen};
    gl.DeleteTextures(st.textura_imagen ? 3 : 2, t);
    SDL_DestroyWindow(st.ventana);
    free(st.panel);
    free(overlays.streamer_imagen);
    overlays.streamer_imagen = nullptr;
    overlays.streamer_subir = 0;
    memset(&st, 0, sizeof st);
}

int plataforma_streamer_reversos_puestos(void) { return st.n_rect_imagen; }

SDL_WindowID plataforma_streamer_id(void) { return st.ventana ? SDL_GetWindowID(st.ventana) : 0; }

// Copies a w x h rectangle of the read framebuffer bound at the call, with x and y at its lower
// left corner. Nothing is copied unless the game is to be shown, and the texture's storage is
// allocated again only when the size changes.
void plataforma_streamer_copiar(int x, int y, int w, int h) {
    if (!st.ventana || overlays.streamer_tipo != 1 || w < 1 || h < 1) return;
    FuncionesGl &gl = plataforma.gl;
    gl.BindTexture(GL_TEXTURE_2D, st.textura_cuadro);
    if (w != st.ancho_cuadro || h != st.alto_cuadro) {
        gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        st.ancho_cuadro = w;
        st.alto_cuadro = h;
    }
    gl.CopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, x, y, w, h);
    st.cuadro_listo = 1;
    st.aspecto_cuadro = (float)w / (float)h;
}

// Lays n card images in a centred row inside the given box, keeping the image's proportions, with
// gaps of 12% of a card's width. If the row is too wide, everything shrinks by the same factor: a
// 60 x 90 image, h = 90 and n = 3 give 3 * 60 + 2 * 7.2 = 194.4, so with w = 100 the factor is
// 0.514 and the cards become about 30.9 x 46.3.
void plataforma_streamer_reversos(float x, float y, float w, float h, int n) {
    if (st.alto_imagen < 1 || n < 1 || h <= 0) return;
    if (n > STREAMER_REVERSOS) n = STREAMER_REVERSOS;
    float r = (float)st.ancho_imagen / (float)st.alto_imagen;
    float bh = h, bw = r * bh, hueco = 0.12f * r * bh;
    float total = n * bw + (n - 1) * hueco;
    if (total > w && total > 0) {
        float k = w / total;
        bh *= k, bw *= k, hueco *= k, total = w;
    }
    float x0 = x + (w - total) / 2, y0 = y + (h - bh) / 2;
    for (int i = 0; i < n && st.n_rect_imagen < STREAMER_REVERSOS; i++) {
        float *q = st.rect_imagen[st.n_rect_imagen++];
        q[0] = x0 + i * (bw + hueco), q[1] = y0, q[2] = bw, q[3] = bh;
    }
}

// Centres the text on cx, shrinking it to fit maximo. The first overlay_texto call has no buffer
// and serves to get the width: a size of 40 measuring 500 against a maximo of 400 drops to 32.
void plataforma_streamer_texto(uint8_t *buf, int W, int H, float cx, float y, float tam, float maximo,
                               const char *texto, const uint8_t *color) {
    if (!texto || !*texto || !overlay_fuente() || tam <= 0) return;
    float escala = overlay_escala(tam);
    float ancho = overlay_texto(nullptr, 0, 0, 0, 0, escala, texto, color);
    if (ancho > maximo && ancho > 0) {
        tam *= maximo / ancho;
        escala = overlay_escala(tam);
        ancho = maximo;
    }
    overlay_texto(buf, W, H, cx - ancho / 2, y + 0.36f * tam + overlay_ascenso(escala) * 0.64f, escala, texto, color);
}

// Every pixel a cover touches, solid: the rounded panel's corners and its anti-aliased
// edges must not let the hidden cards show through.
static void rellenar_tapa(uint8_t *buf, int W, int H, float x0, float y0, float x1, float y1) {
    // Rounding outward takes in partly touched pixels: 10.6 to 20.2 fills columns 10 to 20.
    // Clamping keeps the writes inside the buffer.
    int a = (int)fmaxf(floorf(x0), 0), b = (int)fminf(ceilf(x1), (float)W);
    int c = (int)fmaxf(floorf(y0), 0), d = (int)fminf(ceilf(y1), (float)H);
    for (int y = c; y < d; y++)
        for (int x = a; x < b; x++) {
            uint8_t *q = buf + ((size_t)y * W + x) * 4;
            q[0] = RELLENO[0], q[1] = RELLENO[1], q[2] = RELLENO[2], q[3] = 255;
        }
}

// With modo 1 it paints covers on a transparent ground; otherwise, an opaque screen with a centred
// box and texto. It returns early when its hash matches the last one, leaving both the texture and
// the image rectangles valid.
void plataforma_streamer_panel(int W, int H, uint32_t modo, const char *texto, float fx, float fy, float fw,
                               float fh) {
    int ingles = plataforma_idioma_ingles();
    bool imagen = overlays.streamer_imagen || st.imagen_subida;
    const ZonaTapar *tapas = overlays.streamer_cartas;
    int n_tapas = modo == 1 ? overlays.streamer_cuenta : 0;
    uint32_t partes[10] = {(uint32_t)W, (uint32_t)H, modo, (uint32_t)(int)fx, (uint32_t)(int)fy, (uint32_t)(int)fw,
                           imagen, (uint32_t)ingles, (uint32_t)n_tapas, 0};
    uint32_t huella = overlay_hash(texto, 2166136261u);
    for (uint32_t p : partes) huella = (huella ^ p) * 16777619u;
    // The first 20 bytes of each zone are hashed as they lie in memory, so this count is tied to
    // the layout of ZonaTapar.
    for (int i = 0; i < n_tapas; i++)
        for (int k = 0; k < 20; k++) huella = (huella ^ ((const uint8_t *)&tapas[i])[k]) * 16777619u;
    if (!huella) huella = 1;
    if (huella == st.huella_panel) return;
    size_t bytes = (size_t)W * (size_t)H * 4;
    if (bytes > st.capacidad_panel) {
        uint8_t *nuevo = (uint8_t *)realloc(st.panel, bytes);
        if (!nuevo) return;
        st.panel = nuevo;
        st.capacidad_panel = bytes;
    }
    // Stored after the buffer is secured: a failed realloc leaves the old hash and buffer, and the
    // next frame tries again.
    st.huella_panel = huella;
    st.n_rect_imagen = 0;
    uint8_t *buf = st.panel;
    // All zeros is fully transparent under the blending used later, which lets the game show
    // between covers.
    memset(buf, 0, bytes);
    overlay_fuente();
    float S = (float)(W < H ? W : H);
    if (modo == 1) {
        for (int i = 0; i < n_tapas; i++) {
            const ZonaTapar &c = tapas[i];
            if (!std::isfinite(c.x) || !std::isfinite(c.y) || !std::isfinite(c.ancho) || !std::isfinite(c.alto))
                continue;
            // Zones are in a 320 x 240 space. With a game area 960 wide starting at fx = 160, x =
            // 80 and ancho = 40 become 400 to 520 in the window.
            float x0 = fx + fw * c.x / 320, y0 = fy + fh * c.y / 240;
            float x1 = x0 + fw * c.ancho / 320, y1 = y0 + fh * c.alto / 240;
            x0 = fmaxf(x0, fx), y0 = fmaxf(y0, fy), x1 = fminf(x1, fx + fw), y1 = fminf(y1, fy + fh);
            float w = x1 - x0, h = y1 - y0;
            if (w < 2 || h < 2) continue;
            float m = fminf(w, h), radio = fminf(m * 0.05f, S * 0.012f), p = fmaxf(m * 0.07f, 2.0f);
            rellenar_tapa(buf, W, H, x0, y0, x1, y1);
            overlay_glifos(buf, W, H, x0, y0, w, h, radio, RELLENO, 1.0f, fmaxf(S * 0.003f, 1.0f), BORDE);
            bool ancha = w > 4 * h;
            // A wide strip has room for a label only, so ih is 0 and no cards are drawn. For a 300
            // x 200 cover with S = 720, p is 14 and t is 30.24; the label fits since 7 * t is
            // about 212, and 200 - 28 - 48.4 leaves 123.6 for the cards. A negative count
            // suppresses the label.
            float t = fminf(S * 0.042f, h * (ancha ? 0.42f : 0.17f));
            bool etiqueta = c.cartas >= 0 && t >= 9 && w >= 7 * t;
            float ih = ancha ? 0 : h - 2 * p - (etiqueta ? 1.6f * t : 0);
            // The count comes from the game's memory: its absolute value in 64 bits, at
            // most what can be drawn.
            int64_t n = c.cartas < 0 ? -(int64_t)c.cartas : (int64_t)c.cartas;
            if (n < 1) n = 1;
            if (n > STREAMER_REVERSOS) n = STREAMER_REVERSOS;
            bool reversos = imagen && ih >= 8;
            if (reversos) plataforma_streamer_reversos(x0 + p, y0 + p, w - 2 * p, ih, (int)n);
            if (etiqueta)
                plataforma_streamer_texto(buf, W, H, x0 + w / 2, reversos ? y0 + h - p - 0.7f * t - t / 2 : y0 + h / 2 - t / 2,
                                          t, w - 2 * p, ingles ? "Hidden on stream" : "Oculto en el directo", TEXTO);
        }
    } else {
        for (size_t i = 0; i < (size_t)W * H; i++) {
            buf[i * 4] = 9, buf[i * 4 + 1] = 14, buf[i * 4 + 2] = 14, buf[i * 4 + 3] = 255;
        }
        float pw = fminf(W * 0.86f, S * 1.2f), ph = (imagen ? 0.66f : 0.3f) * S;
        float px = (W - pw) / 2, py = (H - ph) / 2;
        overlay_glifos(buf, W, H, px, py, pw, ph, S * 0.025f, RELLENO, 1.0f, fmaxf(S * 0.004f, 1.5f), BORDE);
        if (imagen) plataforma_streamer_reversos(px, py + ph * 0.07f, pw, ph * 0.52f, 1);
        float ty = py + (imagen ? 0.7f : 0.36f) * ph;
        plataforma_streamer_texto(buf, W, H, W / 2.0f, ty, S * 0.056f, pw * 0.9f, texto, TEXTO);
        plataforma_streamer_texto(buf, W, H, W / 2.0f, ty + S * 0.085f, S * 0.03f, pw * 0.9f,
                                  ingles ? "This window is for your stream: anything private is hidden automatically."
                                         : "Esta ventana es para tu transmisión: lo privado se tapa solo.",
                                  SECUNDARIO);
    }
    FuncionesGl &gl = plataforma.gl;
    gl.BindTexture(GL_TEXTURE_2D, st.textura_panel);
    gl.PixelStorei(GL_UNPACK_ALIGNMENT, 1);
    gl.PixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, W, H, 0, GL_RGBA, GL_UNSIGNED_BYTE, buf);
}

// Draws one textured rectangle with the state already in place: program, vertex array, u_uv and
// u_opaco must be set before the call.
static void cuadro(float x, float y, float w, float h, int W, int H, GLuint textura) {
    FuncionesGl &gl = plataforma.gl;
    gl.BindTexture(GL_TEXTURE_2D, textura);
    overlay_destino(x, y, w, h, W, H);
    gl.DrawArrays(GL_TRIANGLE_STRIP, 0, 4);
}

void plataforma_streamer_presentar(void) {
    if (!st.ventana) return;
    float a = st.aspecto_cuadro;
    // Written as a negation so that NaN and the initial 0 both fall back to the configured shape.
    if (!(a > 0.1f)) a = ancho_aspecto() ? 16.0f / 9.0f : 4.0f / 3.0f;
    int W = 0, H = 0;
    SDL_GetWindowSizeInPixels(st.ventana, &W, &H);
    if (W < 1 || H < 1 || (SDL_GetWindowFlags(st.ventana) & SDL_WINDOW_MINIMIZED)) return;
    int ingles = plataforma_idioma_ingles();
    char texto[200];
    bool juego = false;
    // A visible notice takes the place of the game, even with a frame ready, and just its first
    // line is used.
    if (plataforma_cartel_visible()) {
        SDL_strlcpy(texto, plataforma.cartel, sizeof texto);
        char *fin = strchr(texto, '\n');
        if (fin) *fin = 0;
    } else {
        juego = overlays.streamer_tipo == 1 && st.cuadro_listo;
        SDL_strlcpy(texto, ingles ? "Waiting for an online duel…" : "Esperando un duelo en línea…", sizeof texto);
    }
    float fw, fh;
    // In a 1280 x 720 window with a = 4/3, the window is wider than the frame: fh = 720, fw = 960,
    // and fx = 160 is left on each side.
    if ((float)W / H <= a)
        fw = (float)W, fh = W / a;
    else
        fh = (float)H, fw = H * a;
    float fx = (W - fw) / 2, fy = (H - fh) / 2;

    FuncionesGl &gl = plataforma.gl;
    // Submits the main context's copy before the other context reads the shared texture.
    gl.Flush();
    if (!SDL_GL_MakeCurrent(st.ventana, st.contexto)) return;
    gl.BindFramebuffer(GL_FRAMEBUFFER, 0);
    gl.Disable(GL_SCISSOR_TEST);
    gl.Disable(GL_BLEND);
    gl.Viewport(0, 0, W, H);
    gl.ClearColor(0, 0, 0, 1);
    gl.Clear(GL_COLOR_BUFFER_BIT);
    // Uniform values belong to the shared program, not to the context, so whatever the main window
    // last set would still apply here; they are set again for that reason.
    gl.UseProgram(plataforma.programa);
    gl.BindVertexArray(st.vao);
    gl.ActiveTexture(GL_TEXTURE0);
    gl.Uniform1i(plataforma.u_tex, 0);
    gl.Uniform1i(plataforma.u_giro, 0);
    gl.Uniform1f(plataforma.u_alfa, 1.0f);
    gl.Uniform1f(plataforma.u_brillo, 1.0f);
    gl.Uniform2f(plataforma.u_desenfoque, 0.0f, 0.0f);
    // A pending image is uploaded before the panel is painted, since its proportions shape the
    // card rows, and clearing the hash forces that repaint. The pixel buffer is freed once GL has
    // its copy, and the null pointer keeps it from being uploaded again.
    if (overlays.streamer_imagen) {
        if (!st.textura_imagen) st.textura_imagen = plataforma_textura_nueva();
        gl.BindTexture(GL_TEXTURE_2D, st.textura_imagen);
        gl.PixelStorei(GL_UNPACK_ALIGNMENT, 1);
        gl.PixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, overlays.streamer_ancho, overlays.streamer_alto, 0, GL_RGBA,
                      GL_UNSIGNED_BYTE, overlays.streamer_imagen);
        st.ancho_imagen = overlays.streamer_ancho;
        st.alto_imagen = overlays.streamer_alto;
        free(overlays.streamer_imagen);
        overlays.streamer_imagen = nullptr;
        st.imagen_subida = 1;
        st.huella_panel = 0;
    }
    bool encima = !juego || overlays.streamer_cuenta > 0;
    if (juego) {
        gl.Uniform1i(plataforma.u_opaco, 1);
        gl.Uniform4f(plataforma.u_uv, 0.0f, 1.0f, 1.0f, 0.0f);  // the copy is stored bottom-up
        cuadro(fx, fy, fw, fh, W, H, st.textura_cuadro);
    }
    if (encima) {
        plataforma_streamer_panel(W, H, juego ? 1u : 0u, texto, fx, fy, fw, fh);
        gl.Enable(GL_BLEND);
        gl.BlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
        gl.Uniform1i(plataforma.u_opaco, 0);
        gl.Uniform4f(plataforma.u_uv, 0.0f, 0.0f, 1.0f, 1.0f);
        cuadro(0, 0, (float)W, (float)H, W, H, st.textura_panel);
        if (st.imagen_subida)
            for (int i = 0; i < st.n_rect_imagen; i++) {
                const float *q = st.rect_imagen[i];
                cuadro(q[0], q[1], q[2], q[3], W, H, st.textura_imagen);
            }
        gl.Disable(GL_BLEND);
    }
    const CacheOverlay &rival = overlays.rival_cache;
    if (juego && rival.textura && rival.ancho > 0 && rival.alto > 0 && overlays.rival_dibujado > 0) {
        float k = fw / (float)overlays.rival_dibujado;
        gl.Enable(GL_BLEND);
        gl.BlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
        gl.Uniform1i(plataforma.u_opaco, 0);
        gl.Uniform4f(plataforma.u_uv, 0.0f, 0.0f, 1.0f, 1.0f);
        cuadro(fx + fw * 0.035f, fy + fh * 0.215f, rival.ancho * k, rival.alto * k, W, H, rival.textura);
        gl.Disable(GL_BLEND);
    }
    // Captured before the swap, after which the back buffer's content is undefined; emptying the
    // path makes it a single shot.
    if (overlays.streamer_captura[0]) {
        plataforma_captura(overlays.streamer_captura, W, H);
        overlays.streamer_captura[0] = 0;
    }
    SDL_GL_SwapWindow(st.ventana);
    SDL_GL_MakeCurrent(plataforma.ventana, plataforma.contexto);
}
