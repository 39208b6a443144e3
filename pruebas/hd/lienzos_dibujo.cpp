// Canvas drawing against a plain model written from the formulas: every pixel of the
// canvas is judged on its own (no bounds walked), in doubles, over a noisy
// translucent background, on canvases of scale 1, 3 and 4 with shapes that cross every
// edge. Then the blit's properties and the bounds of non-finite and huge inputs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "hd/medios.h"

namespace {

// Every shape is drawn twice, by a lienzo_* call on the canvas and by an m_ function on a private
// byte copy of that canvas, and comparar then demands equal bytes. par fills the canvas with
// seeded noise before taking the copy, so both sides start alike. Draws pile up without a reset
// and blending depends on what is underneath, so each pair of calls must keep the same order and
// arguments. The property and extreme-input tests use no model: they check the canvas bytes
// against values worked out by hand.
struct Modelo {
    int w, h, k;
    std::vector<uint8_t> p;
};

// Source-over blending with straight alpha, in truncating integers. The rounding is part of what
// is compared: doing the same sum in floating point, or dividing in another order, would change
// bytes. Alpha 0 or less leaves the pixel alone and 255 or more replaces it.
void mezclar(uint8_t *px, int r, int g, int b, int a) {
    if (a <= 0) return;
    if (a >= 255) {
        px[0] = (uint8_t)r, px[1] = (uint8_t)g, px[2] = (uint8_t)b, px[3] = 255;
        return;
    }
    int d = px[3], i = 255 - a, o = d * i / 255 + a;
    if (o <= 0) return;
    int n[3] = {r, g, b};
    // The old colour is weighted by d * i / 255 and the new one by a, then divided by the
    // resulting alpha o. Red 255 with a = 128 over opaque black gives i = 127, o = 127 + 128 = 255
    // and 255 * 128 / 255 = 128.
    for (int c = 0; c < 3; c++) px[c] = (uint8_t)((px[c] * d * i / 255 + n[c] * a) / o);
    px[3] = (uint8_t)o;
}

// Colours are packed with red in the top byte and alpha in the lowest: c = 0 shifts by 24, c = 3
// by 0.
int canal(uint32_t color, int c) { return (int)((color >> (24 - 8 * c)) & 255); }

void m_rectangulo(Modelo &m, double x, double y, double an, double al, double radio, uint32_t arriba,
                  uint32_t abajo) {
    // Edges round outwards, so a pixel touched only in part is still covered. At scale 3, x = -3.3
    // with width 20.6 runs from floor(-9.9) = -10 up to, not including, ceil(51.9) = 52.
    double X0 = std::floor(m.k * x), Y0 = std::floor(m.k * y);
    double X1 = std::ceil(m.k * (x + an)), Y1 = std::ceil(m.k * (y + al));
    double R = m.k * radio;
    for (int j = 0; j < m.h; j++)
        for (int i = 0; i < m.w; i++) {
            if (i < X0 || i >= X1 || j < Y0 || j >= Y1) continue;
            // The gradient reaches the bottom colour exactly on the last row. With a single row
            // the divisor would be 0, so t stays 0 and the top colour is used.
            double t = Y1 > Y0 + 1 ? (j - Y0) / (Y1 - Y0 - 1) : 0;
            int c[4];
            for (int q = 0; q < 4; q++)
                c[q] = (int)std::trunc(canal(arriba, q) + (canal(abajo, q) - canal(arriba, q)) * t + 0.5);
            double cob = 1;
            // Radii of half a pixel or less leave the corners square: 0.1 at scale 4 gives R =
            // 0.4.
            if (R > 0.5) {
                double cx = i + 0.5, cy = j + 0.5;
                // (px, py) is the nearest point of the rectangle shrunk by R on each side, so only
                // corner pixels are measured diagonally. A pixel centre next to a straight edge is
                // R - 0.5 away, which gives coverage 1 and keeps that edge solid.
                double px = cx < X0 + R ? X0 + R : std::min(X1 - R, cx);
                double py = cy < Y0 + R ? Y0 + R : std::min(Y1 - R, cy);
                cob = std::min(1.0, R + 0.5 - std::hypot(cx - px, cy - py));
                if (cob <= 0) continue;
            }
            // Coverage scales the alpha alone; the gradient colour goes in whole.
            mezclar(&m.p[(j * m.w + i) * 4], c[0], c[1], c[2], (int)std::trunc(c[3] * cob));
        }
}

void m_estrella(Modelo &m, double cx, double cy, double r, uint32_t color) {
    double vx[10], vy[10];
    for (int n = 0; n < 10; n++) {
        // Steps of a tenth of a turn starting straight up, since y grows downwards. Even vertices
        // lie on the outer radius and odd ones at 0.42 of it.
        double ang = n * 0.6283185 - 1.5707963, rr = n % 2 ? r * 0.42 : r;
        vx[n] = (cx + rr * std::cos(ang)) * m.k;
        vy[n] = (cy + rr * std::sin(ang)) * m.k;
    }
    // Truncation goes towards zero, which for negative coordinates is inwards, so the extra pixel
    // on each side is needed to keep the whole star inside the box: -5.1 becomes -5, then -6.
    int c0 = (int)std::trunc(m.k * (cx - r)) - 1, c1 = (int)std::trunc(m.k * (cx + r)) + 1;
    int f0 = (int)std::trunc(m.k * (cy - r)) - 1, f1 = (int)std::trunc(m.k * (cy + r)) + 1;
    for (int j = 0; j < m.h; j++)
        for (int i = 0; i < m.w; i++) {
            if (i < c0 || i > c1 || j < f0 || j > f1) continue;
            int h = 0;
            for (int s = 0; s < 16; s++) {
                // Sixteen samples on a 4 by 4 grid, at 0.125, 0.375, 0.625 and 0.875 of the pixel
                // in each direction.
                double px = i + (s % 4 + 0.5) / 4, py = j + (s / 4 + 0.5) / 4;
                int cruces = 0;
                for (int a = 0; a < 10; a++) {
                    // b is the vertex before a, and a = 0 wraps to 9, which closes the outline.
                    int b = (a + 9) % 10;
                    // Even-odd test with a ray towards larger x. The first condition takes only
                    // edges whose ends lie on different sides of the sample row, so the division
                    // below never sees equal heights and a shared vertex is not counted twice.
                    if ((vy[a] > py) != (vy[b] > py) &&
                        px < (vx[b] - vx[a]) * (py - vy[a]) / (vy[b] - vy[a]) + vx[a])
                        cruces++;
                }
                h += cruces & 1;
            }
            // Alpha is scaled by the share of samples inside: 8 of 16 with alpha 128 blends 64.
            if (h) mezclar(&m.p[(j * m.w + i) * 4], canal(color, 0), canal(color, 1), canal(color, 2),
                           canal(color, 3) * h / 16);
        }
}

void m_imagen(Modelo &m, const std::vector<uint8_t> &img, int iw, int ih, double x, double y, double an, double al,
              int alfa, int brillo) {
    // X0 and Y0 stay fractional because sampling starts from the true position; rounding is
    // applied only when deciding which pixels are covered.
    double X0 = m.k * x, Y0 = m.k * y, X1 = std::ceil(m.k * (x + an)), Y1 = std::ceil(m.k * (y + al));
    double sx = iw / (m.k * (x + an) - X0), sy = ih / (m.k * (y + al) - Y0);
    auto px = [&](int cx, int cy, int q) {
        // Neighbours beyond the image repeat its border texel, so edges do not fade out.
        cx = std::clamp(cx, 0, iw - 1);
        cy = std::clamp(cy, 0, ih - 1);
        return (double)img[(cy * iw + cx) * 4 + q];
    };
    for (int j = 0; j < m.h; j++)
        for (int i = 0; i < m.w; i++) {
            if (i < std::floor(X0) || i >= X1 || j < std::floor(Y0) || j >= Y1) continue;
            // Texel centres sit at half coordinates, hence both halves. Drawn at its own size from
            // a whole position, the first pixel gives u = 0.5 * 1 - 0.5 = 0, exactly texel 0.
            double u = (i + 0.5 - X0) * sx - 0.5, v = (j + 0.5 - Y0) * sy - 0.5;
            // u can be negative at the left edge, where a plain cast would go the wrong way: -0.3
            // must give x0 = -1 and fu = 0.7.
            int x0 = (int)std::floor(u), y0 = (int)std::floor(v);
            double fu = u - x0, fv = v - y0, s[4];
            // The four channels are interpolated separately, without weighting colour by alpha, so
            // the colour of a fully transparent texel still bleeds into its neighbours.
            for (int q = 0; q < 4; q++)
                s[q] = (1 - fv) * ((1 - fu) * px(x0, y0, q) + fu * px(x0 + 1, y0, q)) +
                       fv * ((1 - fu) * px(x0, y0 + 1, q) + fu * px(x0 + 1, y0 + 1, q));
            int c[3];
            // 256 is neutral brightness; above it values saturate: 250 at 300 gives 292, stored as
            // 255.
            for (int q = 0; q < 3; q++) c[q] = std::min(255, (int)std::trunc(s[q] * brillo / 256));
            mezclar(&m.p[(j * m.w + i) * 4], c[0], c[1], c[2], (int)std::trunc(s[3] * alfa / 255));
        }
}

struct Par {
    IdImagenHd id;
    Modelo m;
};

// A canvas and its model over the same noisy background.
Par par(int escala, uint32_t semilla) {
    // Scale 0 stands for a free canvas of 61 by 47; other values ask for a screen canvas. The
    // caller must release r.id.
    Par r;
    r.id = escala ? lienzo_pantalla(escala) : lienzo_crear(61, 47);
    int32_t w = 0, h = 0;
    uint8_t *p = lienzo_pixeles(r.id, &w, &h);
    std::mt19937 g(semilla);
    for (int32_t i = 0; i < w * h * 4; i++) p[i] = (uint8_t)(g() & 255);
    r.m = Modelo{w, h, lienzo_escala(r.id), std::vector<uint8_t>(p, p + (size_t)w * h * 4)};
    return r;
}

void comparar(const Par &r, const char *que) {
    int32_t w, h;
    const uint8_t *p = lienzo_pixeles(r.id, &w, &h);
    size_t malos = 0, primero = 0;
    // malos++ runs only for a differing byte, and its old value is 0 only the first time, so
    // primero keeps the first mismatch while malos counts them all.
    for (size_t i = 0; i < r.m.p.size(); i++)
        if (p[i] != r.m.p[i] && !malos++) primero = i;
    EXPECT_EQ(malos, 0u) << que << " escala " << r.m.k << ": primer byte distinto " << primero << " (pixel "
                         << primero / 4 % w << ", " << primero / 4 / w << ") motor " << (int)p[primero]
                         << " modelo " << (int)r.m.p[primero];
}

TEST(LienzosDibujo, ContraElModelo) {
    std::vector<uint8_t> img(7 * 5 * 4);
    std::mt19937 g(3);
    for (uint8_t &b : img) b = (uint8_t)(g() & 255);
    for (int px = 0; px < 35; px += 6) img[px * 4 + 3] = 0;  // some fully transparent texels
    for (int escala : {0, 1, 3, 4}) {
        Par r = par(escala, 10 + escala);
        // The canvas size in drawing units, so shapes placed from W and H cross the right and
        // bottom edges at every scale.
        float W = (float)r.m.w / r.m.k, H = (float)r.m.h / r.m.k;
        struct Rect {
            float x, y, an, al, radio;
            uint32_t arriba, abajo;
        } rects[] = {
            {-3.3f, -2.7f, 20.6f, 9.2f, 4.5f, 0xFF204080u, 0x10E0C0FFu},  // top-left corner cut
            {W - 8.25f, 5.5f, 12.f, 7.75f, 2.2f, 0x80FF0033u, 0x80FF0033u},  // right edge
            {4.1f, H - 3.6f, 9.9f, 8.f, 0.1f, 0x00FF00C0u, 0xFFFF0010u},     // bottom edge, square
            {10.3f, 12.2f, 5.f, 0.4f, 0, 0x11223399u, 0xFFFFFFFFu},          // one row: the top colour
            {2.f, 20.f, 6.f, 6.f, 3.f, 0xFFFFFFFFu, 0xFFFFFF00u},
        };
        for (const Rect &q : rects) {
            lienzo_rectangulo(r.id, q.x, q.y, q.an, q.al, q.radio, q.arriba, q.abajo);
            m_rectangulo(r.m, q.x, q.y, q.an, q.al, q.radio, q.arriba, q.abajo);
        }
        comparar(r, "rectangulo");
        lienzo_marco(r.id, -1.5f, 3.25f, W + 0.7f, H - 1.1f, 1.7f, 0x3366CCAAu);
        // The frame is modelled as four strips, the sides fitted between top and bottom. Each
        // strip rounds outwards by itself, so at scale 1 the top strip ends at row 4 and the sides
        // also start there; with a translucent colour that split shows in the bytes.
        m_rectangulo(r.m, -1.5f, 3.25f, W + 0.7f, 1.7f, 0, 0x3366CCAAu, 0x3366CCAAu);
        m_rectangulo(r.m, -1.5f, 3.25f + (H - 1.1f) - 1.7f, W + 0.7f, 1.7f, 0, 0x3366CCAAu, 0x3366CCAAu);
        m_rectangulo(r.m, -1.5f, 3.25f + 1.7f, 1.7f, (H - 1.1f) - 2 * 1.7f, 0, 0x3366CCAAu, 0x3366CCAAu);
        m_rectangulo(r.m, -1.5f + (W + 0.7f) - 1.7f, 3.25f + 1.7f, 1.7f, (H - 1.1f) - 2 * 1.7f, 0, 0x3366CCAAu,
                     0x3366CCAAu);
        comparar(r, "marco");
        struct Est {
            float cx, cy, r;
            uint32_t c;
        } ests[] = {{1.2f, 1.7f, 6.3f, 0xFFD700FFu}, {W - 2.4f, H - 1.9f, 5.1f, 0x00FFFF80u},
                    {20.5f, 15.25f, 3.3f, 0xFF00FF40u}};
        for (const Est &e : ests) {
            lienzo_estrella(r.id, e.cx, e.cy, e.r, e.c);
            m_estrella(r.m, e.cx, e.cy, e.r, e.c);
        }
        comparar(r, "estrella");
        struct Blit {
            float x, y, an, al;
            int alfa, brillo;
        } blits[] = {{-2.6f, 30.3f, 17.3f, 9.9f, 255, 256}, {W - 5.5f, -1.25f, 11.f, 4.4f, 200, 300},
                     {7.7f, H - 2.2f, 3.1f, 30.f, 90, 128}, {12.f, 4.f, 7.f, 5.f, 255, 256}};
        for (const Blit &b : blits) {
            lienzo_dibujar_imagen(r.id, img.data(), 7, 5, b.x, b.y, b.an, b.al, b.alfa, b.brillo);
            m_imagen(r.m, img, 7, 5, b.x, b.y, b.an, b.al, b.alfa, b.brillo);
        }
        comparar(r, "imagen");
        lienzo_liberar(r.id);
    }
}

TEST(LienzosDibujo, PropiedadesDeLaCopia) {
    const int iw = 9, ih = 6;
    std::vector<uint8_t> img(iw * ih * 4);
    std::mt19937 g(5);
    // Opaque texels make a copy replace what is below, so the source bytes can be compared
    // directly.
    for (size_t i = 0; i < img.size(); i++) img[i] = i % 4 == 3 ? 255 : (uint8_t)(g() & 255);
    IdImagenHd id = lienzo_crear(20, 20);
    int32_t w, h;
    uint8_t *p = lienzo_pixeles(id, &w, &h);
    auto en = [&](int x, int y) { return p + (y * w + x) * 4; };

    lienzo_llenar(id, 0x102030FFu);
    lienzo_dibujar_imagen(id, img.data(), iw, ih, 3, 4, iw, ih, 255, 256);
    for (int y = 0; y < ih; y++)
        for (int x = 0; x < iw; x++) ASSERT_EQ(memcmp(en(3 + x, 4 + y), &img[(y * iw + x) * 4], 4), 0) << x << "," << y;
    EXPECT_EQ(memcmp(en(2, 4), "\x10\x20\x30\xFF", 4), 0);  // nothing outside
    EXPECT_EQ(memcmp(en(3 + iw, 4), "\x10\x20\x30\xFF", 4), 0);

    lienzo_llenar(id, 0);
    lienzo_dibujar_imagen(id, img.data(), iw, ih, 0, 0, iw, ih, 255, 128);
    // Brightness 128 multiplies by exactly one half and truncates, as the integer division does:
    // 255 becomes 127.
    for (int y = 0; y < ih; y++)
        for (int x = 0; x < iw; x++)
            for (int c = 0; c < 3; c++) ASSERT_EQ(en(x, y)[c], img[(y * iw + x) * 4 + c] / 2);

    lienzo_llenar(id, 0x55667788u);
    lienzo_dibujar_imagen(id, img.data(), iw, ih, 0, 0, 20, 20, 0, 256);
    for (int i = 0; i < w * h; i++) ASSERT_EQ(memcmp(p + i * 4, "\x55\x66\x77\x88", 4), 0);

    // Half-transparent red over transparent and over opaque black, through a shape.
    lienzo_llenar(id, 0);
    // Over a transparent pixel the old weight is 0, so the colour comes back undimmed: 255 * 128 /
    // 128 = 255, with alpha 128.
    lienzo_rectangulo(id, 0, 0, 1, 1, 0, 0xFF000080u, 0xFF000080u);
    EXPECT_EQ(memcmp(en(0, 0), "\xFF\x00\x00\x80", 4), 0);
    lienzo_llenar(id, 0x000000FFu);
    lienzo_rectangulo(id, 0, 0, 1, 1, 0, 0xFF000080u, 0xFF000080u);
    EXPECT_EQ(en(0, 0)[0], 128);
    EXPECT_EQ(en(0, 0)[3], 255);

    // An opaque star: full pixels in its middle, partial ones along its edges.
    lienzo_llenar(id, 0);
    lienzo_estrella(id, 10, 10, 9, 0xFFFFFFFFu);
    EXPECT_EQ(en(10, 10)[3], 255);
    int parciales = 0;
    for (int i = 0; i < w * h; i++) parciales += p[i * 4 + 3] > 0 && p[i * 4 + 3] < 255;
    EXPECT_GT(parciales, 20);
    EXPECT_EQ(en(0, 19)[3], 0);
    lienzo_liberar(id);
}

// The blit as first written, one pixel at a time in doubles: the row caches and
// sample tables of the engine's blit must not move a single byte from it.
void m_imagen_directa(Modelo &m, const std::vector<uint8_t> &img, int iw, int ih, float x, float y, float an,
                      float al, int alfa, int brillo) {
    // The floats are widened before adding, so the far edge carries no float rounding from the
    // sum.
    double k = m.k, X0 = k * x, Y0 = k * y, fin_x = k * ((double)x + an), fin_y = k * ((double)y + al);
    double X1 = std::ceil(fin_x), Y1 = std::ceil(fin_y);
    double sx = iw / (fin_x - X0), sy = ih / (fin_y - Y0), luz = brillo / 256.0, opacidad = alfa / 255.0;
    for (int j = std::max(0, (int)std::floor(Y0)); j < std::min((double)m.h, Y1); j++)
        for (int i = std::max(0, (int)std::floor(X0)); i < std::min((double)m.w, X1); i++) {
            double u = (i + 0.5 - X0) * sx - 0.5, v = (j + 0.5 - Y0) * sy - 0.5;
            double bu = std::floor(u), bv = std::floor(v), fu = u - bu, fv = v - bv;
            int xa = std::clamp((int)bu, 0, iw - 1), xb = std::clamp((int)bu + 1, 0, iw - 1);
            int ya = std::clamp((int)bv, 0, ih - 1), yb = std::clamp((int)bv + 1, 0, ih - 1);
            const uint8_t *p00 = &img[(ya * iw + xa) * 4], *p10 = &img[(ya * iw + xb) * 4];
            const uint8_t *p01 = &img[(yb * iw + xa) * 4], *p11 = &img[(yb * iw + xb) * 4];
            double s[4];
            for (int q = 0; q < 4; q++)
                s[q] = (p00[q] * (1 - fu) + p10[q] * fu) * (1 - fv) + (p01[q] * (1 - fu) + p11[q] * fu) * fv;
            int a = (int)(s[3] * opacidad), c[3];
            // An alfa of 0 or below ends here; one above 255 can push a past 255, which mezclar
            // treats as opaque.
            if (a <= 0) continue;
            for (int q = 0; q < 3; q++) {
                double w = s[q] * luz;
                c[q] = w <= 0 ? 0 : w >= 255 ? 255 : (int)w;
            }
            mezclar(&m.p[(j * m.w + i) * 4], c[0], c[1], c[2], a);
        }
}

// Seeded sweep of sizes, positions, scales up and down, alfa and brillo (out of range
// too) over a translucent background, on canvases of scale 1 and 3 and a free one.
TEST(LienzosDibujo, CopiaContraLaDirecta) {
    std::mt19937 g(11);
    auto real = [&](double a, double b) { return (float)std::uniform_real_distribution<double>(a, b)(g); };
    auto entero = [&](int a, int b) { return std::uniform_int_distribution<int>(a, b)(g); };
    for (int escala : {0, 1, 3}) {
        Par r = par(escala, 20 + escala);
        float W = (float)r.m.w / r.m.k, H = (float)r.m.h / r.m.k;
        for (int vez = 0; vez < 150; vez++) {
            int iw = entero(1, 48), ih = entero(1, 48), tipo = entero(0, 2);
            std::vector<uint8_t> img((size_t)iw * ih * 4);
            for (size_t b = 0; b < img.size(); b++) img[b] = (uint8_t)(g() & 255);
            // Opaque, a few fully transparent texels, or the random alpha as it came.
            for (size_t b = 3; b < img.size(); b += 4)
                if (tipo == 0) img[b] = 255;
                else if (tipo == 1 && g() % 4 == 0) img[b] = 0;
            float an = vez % 5 == 0 ? real(0.05, 2) : real(0.5, W * 1.3), al = vez % 7 == 0 ? real(0.05, 2) : real(0.5, H * 1.3);
            // Positions run from just off the left or top to the far edge, so copies get cut on
            // every side.
            float x = real(-an, W), y = real(-al, H);
            if (vez % 4 == 0) x = std::round(x), y = std::round(y);
            int alfa = vez % 6 == 0 ? entero(-20, 400) : entero(0, 255);
            int brillo = vez % 3 == 0 ? 256 : entero(-50, 700);
            lienzo_dibujar_imagen(r.id, img.data(), iw, ih, x, y, an, al, alfa, brillo);
            m_imagen_directa(r.m, img, iw, ih, x, y, an, al, alfa, brillo);
        }
        // All 150 copies pile up before this comparison, so a mismatch does not say which one
        // caused it; shorten the loop to find it.
        comparar(r, "copia");
        lienzo_liberar(r.id);
    }
}

TEST(LienzosDibujo, EntradasNoFinitasYEnormes) {
    IdImagenHd id = lienzo_pantalla(3);
    int32_t w, h;
    uint8_t *p = lienzo_pixeles(id, &w, &h);
    std::vector<uint8_t> img(4 * 4 * 4, 255);
    const float inf = std::numeric_limits<float>::infinity(), nan = std::nanf("");
    // Each call carries one non-finite argument, in turn a position, a size or a radius, and must
    // draw nothing at all.
    for (float v : {inf, -inf, nan}) {
        lienzo_rectangulo(id, v, 0, 10, 10, 0, 0xFFFFFFFFu, 0xFFFFFFFFu);
        lienzo_rectangulo(id, 0, 0, v, 10, 0, 0xFFFFFFFFu, 0xFFFFFFFFu);
        lienzo_rectangulo(id, 0, 0, 10, 10, v, 0xFFFFFFFFu, 0xFFFFFFFFu);
        lienzo_marco(id, 0, 0, 10, v, 2, 0xFFFFFFFFu);
        lienzo_estrella(id, 5, 5, v, 0xFFFFFFFFu);
        lienzo_estrella(id, v, 5, 3, 0xFFFFFFFFu);
        lienzo_dibujar_imagen(id, img.data(), 4, 4, 0, v, 10, 10, 255, 256);
        lienzo_dibujar_imagen(id, img.data(), 4, 4, 0, 0, v, 10, 255, 256);
    }
    // This also relies on a new screen canvas starting with every byte at 0.
    for (int32_t i = 0; i < w * h * 4; i++) ASSERT_EQ(p[i], 0) << i;
    // Huge but finite: clamped, so the whole canvas is covered and nothing overflows.
    lienzo_rectangulo(id, -1e30f, -1e30f, 3e30f, 3e30f, 0, 0x0000FFFFu, 0x0000FFFFu);
    // Blue of the first pixel, then of the last: both were 0 before the blue rectangle.
    EXPECT_EQ(p[2], 255);
    EXPECT_EQ(p[(size_t)w * h * 4 - 2], 255);
    lienzo_dibujar_imagen(id, img.data(), 4, 4, -1e30f, -1e30f, 3e30f, 3e30f, 255, 256);
    lienzo_estrella(id, 1e30f, 1e30f, 1e30f, 0xFFFFFFFFu);
    lienzo_liberar(id);
}

}  // namespace
