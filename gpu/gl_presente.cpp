// The present step: the display area from the VRAM texture into the platform's
// target framebuffer, the frozen frame, the test paths of PRUEBA_PRESENTAR and the
// end of a frame.
#include <cstdio>
#include <cstring>
#include <vector>

#include "gpu/gl_interno.h"
#include "gpu/hd.h"

// Puts the display area of the VRAM texture into a target framebuffer, then lays the HD triangles
// and the final image over it and closes the frame. gl_presentar_como_frente shows the required
// order: take the window viewport, reset, present, draw the overlays, end the frame. gl_presentar
// chooses between a shader pass, a blit, the frozen capture and the test paths, with pending
// batches flushed before VRAM is read. Entry points forget the cached bindings first, since GL
// state may have been changed outside the cache between calls.
void gl_reiniciar_presente(BackendGl *b) {
    if (!b) return;
    gl_invalidar_enlaces(b);
    gl_vaciar_lote(b);
    b->tiempo_cargas = 0;
}

enum : uint32_t { GLV_VIEWPORT = 0x0BA2 };

// Has to run while the platform's viewport is still set, because flushing a batch replaces it. A
// viewport that does not start at 0,0 is recorded as size 0, which makes gl_presentar_pantalla use
// the picture's box as its viewport.
void gl_tomar_ventana(BackendGl *b) {
    if (!b) return;
    int v[4] = {0, 0, 0, 0};
    b->gl.GetIntegerv(GLV_VIEWPORT, v);
    b->ventana_ancho = v[0] == 0 && v[1] == 0 ? v[2] : 0;
    b->ventana_alto = v[0] == 0 && v[1] == 0 ? v[3] : 0;
}

void gl_presentar_pantalla(BackendGl *b, const PantallaGpu *p, uint32_t fbo, int x, int y, int w, int h,
                           uint32_t textura) {
    FuncionesGl &gl = b->gl;
    gl_vaciar_lote(b);
    gl_enlazar_fbo_dibujo(b, fbo);
    int vw = b->ventana_ancho, vh = b->ventana_alto;
    // The full window serves as viewport only when it contains the whole picture box; an unknown
    // size of 0 fails the test.
    bool ventana = vw >= x + w && vh >= y + h && vw > 0 && vh > 0;
    if (ventana)
        gl.Viewport(0, 0, vw, vh);
    else
        gl.Viewport(x, y, w, h);
    gl.Disable(GLV_SCISSOR_TEST);
    // The clear is scissored to the box so that the rest of the target keeps its contents.
    if (p->apagada) {
        gl.Enable(GLV_SCISSOR_TEST);
        gl.Scissor(x, y, w, h);
        gl.ClearColor(0, 0, 0, 1);
        gl.Clear(GLV_COLOR_BUFFER_BIT);
        gl.Disable(GLV_SCISSOR_TEST);
        return;
    }
    const ProgramaGl &q = b->presentar;
    gl.UseProgram(q.programa);
    gl.BindVertexArray(b->vao_vacio);
    gl.ActiveTexture(GLV_TEXTURE0);
    gl.BindTexture(GLV_TEXTURE_2D, textura);
    gl.Uniform4i(q.u_pant, (int)p->x, (int)p->y, (int)p->ancho, (int)p->alto);
    gl.Uniform4i(q.u_vp, x, y, w, h);
    gl.Uniform1i(q.u_24, p->color24 ? 1 : 0);
    gl.Uniform2i(q.u_banderas, b->filtro_suave ? 1 : 0, 0);
    if (ventana) {
        float yt = (float)(vh - y - h);  // from the top, as the platform counts
        // Turns the box into clip coordinates of the window. In an 800 x 600 window, a 640 x 480
        // box at 80,60 has yt = 60 and gives left -0.8, top 0.8, right 0.8 and bottom -0.8.
        gl.Uniform4f(b->u_destino, 2.0f * (float)x / (float)vw - 1.0f, 1.0f - 2.0f * yt / (float)vh,
                     2.0f * (float)(x + w) / (float)vw - 1.0f, 1.0f - 2.0f * (yt + (float)h) / (float)vh);
    } else {
        // Here the viewport is already the box, so the quad fills it completely.
        gl.Uniform4f(b->u_destino, -1.0f, 1.0f, 1.0f, -1.0f);
    }
    gl.DrawArrays(GLV_TRIANGLE_STRIP, 0, 4);
    // After drawing, the viewport is the picture box whichever path was taken.
    if (ventana) gl.Viewport(x, y, w, h);
    gl.BindVertexArray(0);
}

// The display box in VRAM pixels (a 24-bit display spans 3/2 of its width), clipped
// to the VRAM; false when empty.
static bool caja_pantalla(const PantallaGpu *p, int c[4]) {
    // The origin wraps to the VRAM's 1024 x 512 range, whereas the size is cut at the edge: x =
    // 896 with a width of 256 leaves 128.
    int x = (int)(p->x & 0x3FF), y = (int)(p->y & 0x1FF);
    // Three bytes per pixel in 16-bit units: a 24-bit width of 320 covers 480 VRAM pixels.
    int w = (int)(p->color24 ? p->ancho * 3 / 2 : p->ancho), h = (int)p->alto;
    if (x + w > 1024) w = 1024 - x;
    if (y + h > 512) h = 512 - y;
    c[0] = x;
    c[1] = y;
    c[2] = w;
    c[3] = h;
    return w > 0 && h > 0;
}

// Copies the box c of the VRAM target into textura_captura. The caller must flush the batch first,
// or the capture misses its primitives.
static void capturar(BackendGl *b, const int c[4]) {
    FuncionesGl &gl = b->gl;
    int S = b->escala;
    gl.ActiveTexture(GLV_TEXTURE0);
    if (!b->textura_captura) {
        gl.GenTextures(1, &b->textura_captura);
        gl.BindTexture(GLV_TEXTURE_2D, b->textura_captura);
        // GL's default minifying filter expects mipmaps; without this setting the single-level
        // texture would be incomplete and could not be sampled.
        gl.TexParameteri(GLV_TEXTURE_2D, GLV_TEXTURE_MIN_FILTER, (int)GLV_NEAREST);
        gl.TexParameteri(GLV_TEXTURE_2D, GLV_TEXTURE_MAG_FILTER, (int)GLV_NEAREST);
        gl.TexParameteri(GLV_TEXTURE_2D, GLV_TEXTURE_WRAP_S, (int)GLV_CLAMP_TO_EDGE);
        gl.TexParameteri(GLV_TEXTURE_2D, GLV_TEXTURE_WRAP_T, (int)GLV_CLAMP_TO_EDGE);
        gl.TexImage2D(GLV_TEXTURE_2D, 0, (int)GLV_RGBA8, b->ancho, b->alto, 0, GLV_RGBA, GLV_UNSIGNED_BYTE, nullptr);
    }
    gl_enlazar_fbo_lectura(b, b->fbo_objetivo);
    gl.BindTexture(GLV_TEXTURE_2D, b->textura_captura);
    // The box keeps its position inside a texture as large as the target, so the same PantallaGpu
    // coordinates work with either texture.
    gl.CopyTexSubImage2D(GLV_TEXTURE_2D, 0, c[0] * S, c[1] * S, c[0] * S, c[1] * S, c[2] * S, c[3] * S);
}

// VRAM rows top to bottom onto the viewport top to bottom (GL's axis points up).
static void blit_a_vista(BackendGl *b, uint32_t fbo, const int c[4], int x, int y, int w, int h, uint32_t filtro) {
    int S = b->escala;
    gl_enlazar_fbo_lectura(b, b->fbo_objetivo);
    gl_enlazar_fbo_dibujo(b, fbo);
    // The scissor test also clips blits, and the batch leaves it enabled.
    b->gl.Disable(GLV_SCISSOR_TEST);
    b->gl.BlitFramebuffer(c[0] * S, c[1] * S, (c[0] + c[2]) * S, (c[1] + c[3]) * S, x, y + h, x + w, y,
                          GLV_COLOR_BUFFER_BIT, filtro);
}

// Modes below 2 are the normal present, 2 to 6 select fixed paths. A display that is switched off
// takes precedence over a frozen frame.
void gl_presentar(BackendGl *b, const PantallaGpu *p, uint32_t fbo, int x, int y, int w, int h, int modo) {
    gl_invalidar_enlaces(b);
    if (p->apagada) {
        gl_presentar_pantalla(b, p, fbo, x, y, w, h, b->objetivo);
        return;
    }
    int c[4];
    bool hay = caja_pantalla(p, c);
    // Shows the stored picture with the display settings of its capture. Emulated drawing still
    // reaches VRAM through the flush. Without a capture the live picture is presented.
    if (b->modo_congelado == 2 && b->capturado && b->textura_captura) {
        gl_vaciar_lote(b);
        gl_presentar_pantalla(b, &b->pantalla_captura, fbo, x, y, w, h, b->textura_captura);
        return;
    }
    // Each present in this mode renews the capture and then goes on to show the live picture. An
    // empty box keeps the previous capture.
    if (b->modo_congelado == 1) {
        gl_vaciar_lote(b);
        if (hay) {
            capturar(b, c);
            b->pantalla_captura = *p;
            b->capturado = 1;
        }
    }
    FuncionesGl &gl = b->gl;
    if (modo < 2) {
        // A blit cannot decode 24-bit pixels and is not used to shrink: at escala 2, a 320 x 240
        // display needs a box of at least 640 x 480.
        if (b->presentar_blit && !p->color24 && b->escala * (int)p->ancho <= w && b->escala * (int)p->alto <= h)
            modo = 6;
        else {
            gl_presentar_pantalla(b, p, fbo, x, y, w, h, b->objetivo);
            return;
        }
    }
    gl_vaciar_lote(b);
    // The remaining paths work on the clipped box, so an empty one goes back to the shader pass.
    if (!hay) {
        gl_presentar_pantalla(b, p, fbo, x, y, w, h, b->objetivo);
        return;
    }
    switch (modo) {
    case 2:
        gl_enlazar_fbo_dibujo(b, fbo);
        gl.Viewport(x, y, w, h);
        gl.Disable(GLV_SCISSOR_TEST);
        gl.UseProgram(b->prueba.programa);
        gl.BindVertexArray(b->vao_vacio);
        gl.DrawArrays(GLV_TRIANGLE_STRIP, 0, 4);
        gl.BindVertexArray(0);
        break;
    case 3:
        capturar(b, c);
        gl_presentar_pantalla(b, p, fbo, x, y, w, h, b->textura_captura);
        break;
    case 4:
        blit_a_vista(b, fbo, c, x, y, w, h, GLV_LINEAR);
        break;
    // Sends the picture through the sampling copy: the box is blitted to the same place in copia
    // and presented from there.
    case 5: {
        int S = b->escala;
        gl_enlazar_fbo_lectura(b, b->fbo_objetivo);
        gl_enlazar_fbo_dibujo(b, b->fbo_copia);
        gl.Disable(GLV_SCISSOR_TEST);
        gl.BlitFramebuffer(c[0] * S, c[1] * S, (c[0] + c[2]) * S, (c[1] + c[3]) * S, c[0] * S, c[1] * S,
                           (c[0] + c[2]) * S, (c[1] + c[3]) * S, GLV_COLOR_BUFFER_BIT, GLV_NEAREST);
        gl_presentar_pantalla(b, p, fbo, x, y, w, h, b->copia);
        break;
    }
    case 6:
        blit_a_vista(b, fbo, c, x, y, w, h, (b->es || b->filtro_suave) ? GLV_LINEAR : GLV_NEAREST);
        gl.Enable(GLV_SCISSOR_TEST);
        gl.Scissor(x, y, w, h);
        // The blit brought the VRAM texture's alpha along. Clearing with only alpha writable makes
        // the box opaque and leaves the colours alone; the full mask must be restored before
        // anything else draws.
        gl.ColorMask(0, 0, 0, 1);
        gl.ClearColor(0, 0, 0, 1);
        gl.Clear(GLV_COLOR_BUFFER_BIT);
        gl.ColorMask(1, 1, 1, 1);
        gl.Disable(GLV_SCISSOR_TEST);
        break;
    default:
        gl_presentar_pantalla(b, p, fbo, x, y, w, h, b->objetivo);
        break;
    }
    gl_invalidar_enlaces(b);
}

// The overlay triangle list belongs to the HD draw list: nothing to draw without runs.
void gl_dibujar_triangulos(BackendGl *b, uint32_t fbo, int x, int y, int w, int h) {
    if (!b) return;
    gl_invalidar_enlaces(b);
    // Asking for run 0 without outputs only tests whether a run exists, so an empty list leaves
    // the drawing state alone.
    if (!hd_triangulos_tramo(0, nullptr, nullptr, nullptr)) return;
    gl_triangulos_empezar(b, fbo, x, y, w, h);
    uint32_t id = 0, n = 0;
    const VerticeHd *v = nullptr;
    for (int i = 0; hd_triangulos_tramo(i, &id, &v, &n); i++) gl_triangulos_tramo(b, id, v, n);
    gl_triangulos_terminar(b);
}

// Draws the final image before hd_cerrar_cuadro closes the HD frame, and advances the frame number
// last, so the trace's closing line still names the frame just shown.
void gl_fin_cuadro(BackendGl *b, uint32_t fbo, int x, int y, int w, int h) {
    if (!b) return;
    gl_invalidar_enlaces(b);
    uint32_t id = 0;
    int32_t u = 0, v = 0, ancho = 0, alto = 0, alfa = 0, nivel = 0;
    if (hd_imagen_final(&id, &u, &v, &ancho, &alto, &alfa, &nivel))
        gl_dibujar_imagen_final(b, fbo, x, y, w, h, id, u, v, ancho, alto, alfa, nivel);
    hd_cerrar_cuadro();
    if (gl_traza_en_cuadro(b)) fprintf(stderr, "[prim] ---- fin del cuadro %d\n", b->cuadro);
    b->cuadro++;
    b->gl.ActiveTexture(GLV_TEXTURE0);
    b->gl.BindVertexArray(0);
}

// The caller owns both the returned framebuffer and the texture and must delete them. The
// framebuffer is bound directly, past the binding cache, so the cache has to be invalidated before
// it is used again.
uint32_t gl_crear_destino(BackendGl *b, int w, int h, uint32_t *textura) {
    FuncionesGl &gl = b->gl;
    uint32_t fbo = 0;
    gl.GenTextures(1, textura);
    gl.BindTexture(GLV_TEXTURE_2D, *textura);
    gl.TexImage2D(GLV_TEXTURE_2D, 0, (int)GLV_RGBA8, w, h, 0, GLV_RGBA, GLV_UNSIGNED_BYTE, nullptr);
    gl.GenFramebuffers(1, &fbo);
    gl.BindFramebuffer(GLV_FRAMEBUFFER, fbo);
    gl.FramebufferTexture2D(GLV_FRAMEBUFFER, GLV_COLOR_ATTACHMENT0, GLV_TEXTURE_2D, *textura, 0);
    return fbo;
}

void gl_presentar_como_frente(BackendGl *b, const PantallaGpu *p, uint32_t fbo, int w, int h) {
    FuncionesGl &gl = b->gl;
    gl.BindFramebuffer(GLV_FRAMEBUFFER, fbo);
    gl.Viewport(0, 0, w, h);
    gl.Disable(GLV_SCISSOR_TEST);
    gl.ClearColor(0, 0, 0, 1);
    gl.Clear(GLV_COLOR_BUFFER_BIT);
    // Reads back the viewport set above, so the target counts as a window of w x h. The reset
    // comes after it because its flush changes the viewport.
    gl_tomar_ventana(b);
    gl_reiniciar_presente(b);
    gl_presentar(b, p, fbo, 0, 0, w, h, 1);
    gl_presentar_vram(b, p, fbo, 0, 0, w, h);
    gl_dibujar_triangulos(b, fbo, 0, 0, w, h);
    gl_fin_cuadro(b, fbo, 0, 0, w, h);
}

// Renders a complete present into a temporary target and writes w * h * 4 bytes to rgba, top row
// first. It counts as a real present: the frame number advances, the HD frame is closed and the
// recorded window size becomes w x h.
bool gl_presentar_en_pixeles(BackendGl *b, const PantallaGpu *p, int w, int h, uint8_t *rgba) {
    if (!b || w < 1 || h < 1 || !rgba) return false;
    gl_vaciar_lote(b);  // what was drawn into VRAM is in it
    FuncionesGl &gl = b->gl;
    uint32_t textura = 0;
    uint32_t fbo = gl_crear_destino(b, w, h, &textura);
    gl_presentar_como_frente(b, p, fbo, w, h);
    gl_vaciar_lote(b);
    // The flush and the present may have left another framebuffer bound, and ReadPixels reads the
    // one bound for reading.
    gl.BindFramebuffer(GLV_FRAMEBUFFER, fbo);
    gl.PixelStorei(GLV_PACK_ALIGNMENT, 1);
    std::vector<uint8_t> filas((size_t)w * (size_t)h * 4);
    gl.ReadPixels(0, 0, w, h, GLV_RGBA, GLV_UNSIGNED_BYTE, filas.data());
    size_t fila = (size_t)w * 4;
    // GL returns the bottom row first; with h = 3, output row 0 comes from row 2.
    for (int y = 0; y < h; y++) memcpy(rgba + (size_t)y * fila, &filas[(size_t)(h - 1 - y) * fila], fila);
    gl.DeleteFramebuffers(1, &fbo);
    gl.DeleteTextures(1, &textura);
    // Deleting a bound framebuffer returns the binding to 0, and GL may hand out the deleted names
    // again, so cached bindings no longer hold.
    gl_invalidar_enlaces(b);
    return true;
}
