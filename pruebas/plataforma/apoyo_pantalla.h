// Helpers of the overlay read-back tests: a window cleared to a known colour,
// the overlay state of the present, the back buffer read back, boxes found in it.
#pragma once
#include <cmath>
#include <cstring>
#include <functional>

#include "plataforma/overlay.h"
#include "pruebas/plataforma/apoyo_plataforma.h"

inline uint64_t reloj_prueba;
inline uint64_t reloj_fijo(void) { return reloj_prueba; }

inline float medir(float tamano, const char *t) {
    return overlay_texto(nullptr, 0, 0, 0, 0, overlay_escala(tamano), t, nullptr);
}

struct Color {
    int r, g, b;
};
inline bool cerca(Color a, Color b, int tol = 3) {
    return std::abs(a.r - b.r) <= tol && std::abs(a.g - b.g) <= tol && std::abs(a.b - b.b) <= tol;
}

// The window's back buffer, rows top to bottom.
struct Lectura {
    int w = 0, h = 0;
    std::vector<uint8_t> px;
    Color en(int x, int y) const {
        const uint8_t *p = &px[((size_t)(h - 1 - y) * w + x) * 4];
        return {p[0], p[1], p[2]};
    }
    // From (x, y), steps of (dx, dy) while the pixel is not the background; the last such coordinate.
    int hasta_fondo(int x, int y, int dx, int dy, Color fondo) const {
        while (x + dx >= 0 && x + dx < w && y + dy >= 0 && y + dy < h && !cerca(en(x + dx, y + dy), fondo, 2)) {
            x += dx;
            y += dy;
        }
        return dx ? x : y;
    }
    int cuenta(int x0, int y0, int x1, int y1, const std::function<bool(Color)> &f) const {
        int n = 0;
        for (int y = SDL_max(y0, 0); y < SDL_min(y1, h); y++)
            for (int x = SDL_max(x0, 0); x < SDL_min(x1, w); x++) n += f(en(x, y));
        return n;
    }
};

inline const Color AZUL = {0, 0, 200};

struct Pantalla : ::testing::Test {
    Ajustes ajustes;
    uint64_t (*reloj_antes)(void) = nullptr;
    int w = 0, h = 0;
    void SetUp() override {
        registro_prueba_abrir();
        ajustes.poner("TESSARN_FRANJA", "0");
        reloj_antes = plataforma_ms;
        reloj_prueba = 100000;
        plataforma_ms = reloj_fijo;
    }
    void TearDown() override {
        plataforma_cerrar();
        plataforma_ms = reloj_antes;
    }
    void arrancar(int ancho = 960, int alto = 720) {
        OpcionesVentana o{"Tessarn Engine", ancho, alto, 0};
        ASSERT_EQ(plataforma_iniciar(&o), 0);
        SDL_GetWindowSizeInPixels(plataforma.ventana, &w, &h);
    }
    // The present's overlay state over a window cleared to the test colour.
    void preparar(Color c = AZUL) {
        FuncionesGl &gl = plataforma.gl;
        gl.BindFramebuffer(GL_FRAMEBUFFER, 0);
        gl.Disable(GL_SCISSOR_TEST);
        gl.Disable(GL_BLEND);
        gl.Viewport(0, 0, w, h);
        gl.ClearColor(c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, 1);
        gl.Clear(GL_COLOR_BUFFER_BIT);
        gl.UseProgram(plataforma.programa);
        gl.BindVertexArray(plataforma.vao);
        gl.ActiveTexture(GL_TEXTURE0);
        gl.Uniform1i(plataforma.u_tex, 0);
    }
    Lectura leer() {
        Lectura l;
        l.w = w, l.h = h;
        l.px.resize((size_t)w * h * 4);
        plataforma.gl.PixelStorei(GL_PACK_ALIGNMENT, 1);
        plataforma.gl.ReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, l.px.data());
        return l;
    }
    Lectura dibujar(const std::function<void()> &f, Color fondo = AZUL) {
        preparar(fondo);
        f();
        return leer();
    }
    float S() { return overlay_lado(w, h); }
};

// A box's edges found by scanning out from a point inside it.
struct Caja {
    int x0, y0, x1, y1;
};
inline Caja caja_en(const Lectura &l, int cx, int cy, int columna, Color fondo = AZUL) {
    return {l.hasta_fondo(cx, cy, -1, 0, fondo), l.hasta_fondo(columna, cy, 0, -1, fondo),
            l.hasta_fondo(cx, cy, 1, 0, fondo), l.hasta_fondo(columna, cy, 0, 1, fondo)};
}
inline void esperar_caja(const Caja &c, float x, float y, float bw, float bh, const char *que) {
    EXPECT_NEAR(c.x0, x, 1.5) << que;
    EXPECT_NEAR(c.y0, y, 1.5) << que;
    EXPECT_NEAR(c.x1 + 1, x + bw, 1.5) << que;
    EXPECT_NEAR(c.y1 + 1, y + bh, 1.5) << que;
}

// Red over the viewport, green over its top-left quarter.
inline void pintar_juego(void *, int x, int y, int w, int h) {
    auto scissor = (void(APIENTRY *)(GLint, GLint, GLsizei, GLsizei))plataforma_gl_funcion("glScissor");
    FuncionesGl &gl = plataforma.gl;
    gl.Enable(GL_SCISSOR_TEST);
    scissor(x, y, w, h);
    gl.ClearColor(1, 0, 0, 1);
    gl.Clear(GL_COLOR_BUFFER_BIT);
    scissor(x, y + h / 2, w / 2, h - h / 2);
    gl.ClearColor(0, 1, 0, 1);
    gl.Clear(GL_COLOR_BUFFER_BIT);
    gl.Disable(GL_SCISSOR_TEST);
}

