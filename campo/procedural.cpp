// The field's painted textures: a deterministic hash, a tileable value noise and the
// generators built on them (stone floor, light streaks, desk side band, zone frames
// and tiles, shadows, panel), each painting a fresh canvas once at start-up.
//
// Every hash product is u32 with wrap-around: pixel coordinates times 73856093
// overflow a signed int from x = 30 on.
#include <cmath>
#include <cstring>
#include <vector>

#include "campo/campo_estado.h"
#include "hd/medios.h"

// Paints textures pixel by pixel from a hash of the coordinates and a seed, so the same inputs
// give the same image. This function scrambles 32 bits into a value from 0 to 1; pixel_hash uses
// it for grain, while ruido and RuidoTabla blend it between lattice corners into smooth noise that
// repeats. Most generators hand a per-pixel function to pintar, which creates the canvas, fills it
// and refreshes the image. The stone floor runs its own loops, because its cracks are drawn over
// finished pixels. The last helpers work instead on pixels or a canvas that the caller supplies.
static double mezcla(uint32_t h) {
    h ^= h >> 16;
    h *= 0x7FEB352Du;
    h ^= h >> 15;
    h *= 0x846CA68Bu;
    // Folds the two 16-bit halves together, giving 65536 levels with both 0 and 1 reachable.
    return (double)((h >> 16) ^ (h & 0xFFFFu)) / 65535.0;
}

static double pixel_hash(int32_t x, int32_t y, uint32_t semilla) {
    return mezcla((uint32_t)x * 73856093u ^ (uint32_t)y * 19349663u ^ semilla);
}

// Value noise: hashes the four lattice corners around the point and blends them by its position
// within the cell.
static double ruido(double x, double y, int32_t periodo, uint32_t semilla) {
    if (periodo < 1) periodo = 1;
    double fx0 = std::floor(x), fy0 = std::floor(y);
    int64_t xi = (int64_t)fx0, yi = (int64_t)fy0;
    double fx = x - fx0, fy = y - fy0;
    // The second remainder brings negative cells into range: with a period of 8, cell -1 gives -1,
    // then 7.
    uint32_t ix = (uint32_t)(((xi % periodo) + periodo) % periodo), iy = (uint32_t)(((yi % periodo) + periodo) % periodo);
    // The far corner wraps too, so cell 7 of 8 blends into cell 0 and the pattern tiles without a
    // seam.
    uint32_t ix1 = (ix + 1) % (uint32_t)periodo, iy1 = (iy + 1) % (uint32_t)periodo;
    uint32_t s = semilla * 83492791u;
    auto q = [s](uint32_t a, uint32_t b) { return mezcla(a * 73856093u ^ s ^ b * 19349663u); };
    double q00 = q(ix, iy), q10 = q(ix1, iy), q01 = q(ix, iy1), q11 = q(ix1, iy1);
    // Smoothstep weights, flat at both ends, so the lattice lines do not show as creases: 0.25
    // becomes 0.15625 and 0.5 stays 0.5.
    double sx = fx * fx * (3 - 2 * fx), sy = fy * fy * (3 - 2 * fy);
    return q00 + (q10 - q00) * sx + (q01 - q00) * sy + (q00 - q10 - q01 + q11) * sx * sy;
}

// The same noise at x / escala for whole pixels, its corner values and weights
// tabulated once: the 512 x 512 generators would spend most of their time here.
struct RuidoTabla {
    // Cells before the pattern repeats, and pixels per cell. The noise repeats every periodo *
    // escala pixels, so that product has to match or divide the canvas size for the texture to
    // tile.
    int32_t periodo, escala;
    std::vector<double> q, peso;
    // Both sizes must be at least 1, as en divides by them. The corners are hashed exactly as in
    // ruido.
    RuidoTabla(int32_t escala_, int32_t periodo_, uint32_t semilla) : periodo(periodo_), escala(escala_) {
        uint32_t s = semilla * 83492791u;
        q.resize((size_t)periodo * (size_t)periodo);
        for (int32_t b = 0; b < periodo; b++)
            for (int32_t a = 0; a < periodo; a++)
                q[(size_t)b * (size_t)periodo + (size_t)a] = mezcla((uint32_t)a * 73856093u ^ s ^ (uint32_t)b * 19349663u);
        for (int32_t i = 0; i < escala; i++) {
            double f = (double)i / escala;
            peso.push_back(f * f * (3 - 2 * f));
        }
    }
    double en(int32_t x, int32_t y) const {  // x, y >= 0
        // With cells of 64 pixels and a period of 8, x = 130 falls in cell 2 at weight index 2.
        int32_t ix = (x / escala) % periodo, iy = (y / escala) % periodo;
        int32_t ix1 = (ix + 1) % periodo, iy1 = (iy + 1) % periodo;
        double sx = peso[(size_t)(x % escala)], sy = peso[(size_t)(y % escala)];
        const double *f0 = &q[(size_t)iy * (size_t)periodo], *f1 = &q[(size_t)iy1 * (size_t)periodo];
        double q00 = f0[ix], q10 = f0[ix1], q01 = f1[ix], q11 = f1[ix1];
        return q00 + (q10 - q00) * sx + (q01 - q00) * sy + (q00 - q10 - q01 + q11) * sx * sy;
    }
};

float mezcla16(uint32_t h) { return (float)mezcla(h); }
float hash_pixel(int32_t x, int32_t y, uint32_t semilla) { return (float)pixel_hash(x, y, semilla); }
float campo_ruido(float x, float y, int32_t periodo, uint32_t semilla) { return (float)ruido(x, y, periodo, semilla); }

// ---- Canvases ----

static uint8_t canal(double v) { return (uint8_t)(v <= 0 ? 0 : v >= 255 ? 255 : v); }

// A canvas of w x h and its pixels; pixels null when it cannot be painted (the
// canvas is still returned, unpainted).
static IdImagenHd lienzo(int32_t w, int32_t h, uint8_t **pixeles) {
    *pixeles = nullptr;
    IdImagenHd id = lienzo_crear(w, h);
    if (!id) return 0;
    int32_t aw = 0, ah = 0;
    uint8_t *p = lienzo_pixeles(id, &aw, &ah);
    if (p && aw >= w && ah >= h) *pixeles = p;
    return id;
}

// Calls pixel with x, y and a pointer to that pixel's four bytes, then refreshes the image once
// everything is painted. If the canvas has no usable pixels, pixel is never called.
template <typename F> static IdImagenHd pintar(int32_t w, int32_t h, F pixel) {
    uint8_t *p;
    IdImagenHd id = lienzo(w, h, &p);
    if (!p) return id;
    for (int32_t y = 0; y < h; y++)
        for (int32_t x = 0; x < w; x++) pixel(x, y, p + 4 * ((size_t)y * (size_t)w + (size_t)x));
    hd_refrescar_imagen(id);
    return id;
}

static void poner(uint8_t *c, double r, double g, double b, double a) {
    c[0] = canal(r), c[1] = canal(g), c[2] = canal(b), c[3] = canal(a);
}

// A glowing outline around the rectangle from (9, 9) to (63, 69); the margin of 9 pixels leaves
// room for the outer glow. The colour is 0xRRGGBB.
IdImagenHd campo_textura_marco(uint32_t color) {
    double K[3] = {(double)(color >> 16 & 255), (double)(color >> 8 & 255), (double)(color & 255)};
    return pintar(72, 78, [&](int x, int y, uint8_t *c) {
        double px = x + 0.5, py = y + 0.5;
        double dx = std::fmax(0, std::fmax(9 - px, px - 63)), dy = std::fmax(0, std::fmax(9 - py, py - 69));
        bool dentro = dx == 0 && dy == 0;
        // Distance to the outline from either side: to the nearest edge when inside, to the
        // nearest point of the rectangle when outside.
        double d = dentro ? std::fmin(std::fmin(px - 9, 63 - px), std::fmin(py - 9, 69 - py)) : std::sqrt(dx * dx + dy * dy);
        double linea = d < 1.7 ? 1 : 0, brillo = std::exp(-d * d * 0.0625);
        double a = 0.7 * brillo + 0.9 * linea;
        // Keeps a faint tint across the whole interior, where the glow has died away.
        if (dentro && a < 0.07) a = 0.07;
        poner(c, K[0] + (255 - K[0]) * 0.55 * linea, K[1] + (255 - K[1]) * 0.55 * linea,
              K[2] + (255 - K[2]) * 0.55 * linea, std::fmin(1, a) * 255);
    });
}

IdImagenHd campo_textura_baldosa(uint32_t color) {
    return pintar(64, 64, [&](int x, int y, uint8_t *c) {
        double d = std::fmin(std::fmin(x + 0.5, 63.5 - x), std::fmin(y + 0.5, 63.5 - y));
        // Alpha climbs from the border and meets the flat 0.3 at exactly 10 pixels (10 * 0.018 +
        // 0.12), so no step is visible.
        poner(c, color >> 16 & 255, color >> 8 & 255, color & 255, d < 10 ? (d * 0.018 + 0.12) * 255 : 0.3 * 255);
    });
}

IdImagenHd campo_textura_sombra_v(int32_t alfa) {
    return pintar(4, 32, [&](int, int y, uint8_t *c) {
        // Dividing by 31 makes the last row reach exactly 0, so the shadow ends without an edge.
        double f = 1 - y / 31.0;
        poner(c, 0, 0, 0, f * f * alfa);
    });
}

IdImagenHd campo_textura_sombra_h(void) {
    return pintar(32, 4, [&](int x, int, uint8_t *c) {
        double f = 1 - (x + 0.5) / 32;
        poner(c, 0, 0, 0, f * f * 150);
    });
}

IdImagenHd campo_textura_panel(void) {
    return pintar(8, 96, [&](int, int y, uint8_t *c) {
        // Every third row is darkened to 60 %, which gives the panel its scan lines.
        double f = 1 - y / 95.0, k = y % 3 == 0 ? 0.6 : 1.0;
        poner(c, (10 * f + 8) * k, (18 * f + 22) * k, (22 * f + 38) * k, 255);
    });
}

IdImagenHd campo_textura_costado(void) {
    // Cells of 8 pixels with a period of 16 repeat every 128, the width of the canvas, so the band
    // tiles sideways.
    RuidoTabla ruido8(8, 16, 41);
    return pintar(128, 32, [&](int x, int y, uint8_t *c) {
        // Shades by row: a bright lip at the top, a dark groove at rows 14 and 15, and a darker
        // bottom edge.
        double k = y < 3 ? 1.45 : (y == 14 || y == 15) ? 0.62 : y >= 29 ? 0.7 : 1.0;
        double n = (ruido8.en(x, y) - 0.5) * 16 + (pixel_hash(x, y, 0x40B1FC4Bu) - 0.5) * 8;
        poner(c, (n + 84) * k, (n + 92) * k, (n + 88) * k, 255);
    });
}

// A 512 x 512 floor of four slabs, 256 pixels each. The slabs are painted first and the cracks
// afterwards, since the cracks rescale the colours already there.
IdImagenHd campo_textura_piedra(void) {
    constexpr int L = 512;
    uint8_t *p;
    IdImagenHd id = lienzo(L, L, &p);
    if (!p) return id;
    RuidoTabla grande(64, 8, 3), fino(16, 32, 7);
    for (int y = 0; y < L; y++)
        for (int x = 0; x < L; x++) {
            uint8_t *c = p + 4 * ((size_t)y * L + (size_t)x);
            int lx = x % 256, ly = y % 256;
            // The joints are the first three columns and rows of each slab, so they also separate
            // the slabs when the texture repeats.
            if (lx <= 2 || ly <= 2) {
                poner(c, 24, 56, 52, 255);
                continue;
            }
            // Hashes the slab rather than the pixel, so a whole slab shares one tint shift between
            // -8 and 8.
            double T = (mezcla((uint32_t)(x >> 8) * 73856093u ^ (uint32_t)(y >> 8) * 19349663u ^ 0x36BDFCDDu) - 0.5) * 16;
            double N = (grande.en(x, y) - 0.5) * 18 + (fino.en(x, y) - 0.5) * 8 +
                       (pixel_hash(x, y, 0x18E1FE93u) - 0.5) * 6;
            // A bevel: the left and top edges are lit, the right and bottom ones shaded.
            double e = (lx < 7 || ly <= 6) ? 1.18 : (lx >= 252 || ly >= 252) ? 0.84 : 1.0;
            double u = (ly - 128) / 128.0, v = (lx - 128) / 128.0;
            double k = e * (1.04 - (u * u + v * v) * 0.06);
            poner(c, k * (0.6 * T + 60 + 0.8 * N), k * (T + 120 + N), k * (0.9 * T + 110 + N), 255);
        }
    // Cracks: a few random walks per slab, darkening their path with a lit edge below.
    for (uint32_t q = 0; q < 4; q++) {
        int ox = (int)(q & 1) * 256, oy = (int)(q >> 1) * 256;
        uint32_t cq = q * 73856093u;
        // Truncation goes towards zero, so a hash of 0.7 gives 2 - (-1) = 3 cracks. The result is
        // 2 or 3, and 4 only for a hash of exactly 1.
        int grietas = 2 - (int)std::trunc(-2 * mezcla(cq ^ 0x7E16AA94u));
        for (int j = 0; j < grietas; j++) {
            uint32_t s = (uint32_t)j * 19349663u ^ cq;
            double px = ox + 24 + 208 * mezcla(s ^ 0x9319E8E7u), py = oy + 24 + 208 * mezcla(s ^ 0x9D0DE855u);
            double a = 6.283 * mezcla(s ^ 0xA701E7C3u);
            // Between 16 and 42 segments of four one-pixel steps, each segment turning by at most
            // 0.6 radians.
            int tramos = 16 - (int)std::trunc(-26 * mezcla(s ^ 0xB0F5E731u));
            bool fin = false;
            for (int k = 0; k < tramos && !fin; k++) {
                a += (mezcla(((uint32_t)j * 73856093u + q * 431822656u) ^ (uint32_t)k * 19349663u ^ 0xBAE9E69Fu) - 0.5) * 1.2;
                for (int paso = 0; paso < 4; paso++) {
                    px += std::cos(a), py += std::sin(a);
                    int ix = (int)std::trunc(px), iy = (int)std::trunc(py);
                    // The walk ends near its slab's border. This keeps cracks off the joints and
                    // also guarantees that the row below, written through d, exists: iy is at most
                    // 508 of 511.
                    if (px < 0 || py < 0 || ix < ox + 5 || iy < oy + 5 || ix >= ox + 253 || iy >= oy + 253) {
                        fin = true;
                        break;
                    }
                    uint8_t *c = p + 4 * ((size_t)iy * L + (size_t)ix), *d = c + 4 * L;
                    for (int i = 0; i < 3; i++) {
                        // Multiplies what is already there, so a pixel visited twice gets darker
                        // again.
                        c[i] = (uint8_t)(c[i] * 0.55);
                        double b = d[i] * 1.1;
                        d[i] = (uint8_t)(b > 255 ? 255 : b);
                    }
                }
            }
        }
    }
    hd_refrescar_imagen(id);
    return id;
}

IdImagenHd campo_textura_destellos(void) {
    struct Banda { double b, a, s; };
    static const Banda BANDAS[5] = {{0.07, 0.55, 0.0018}, {0.26, 0.9, 0.00845}, {0.40, 0.5, 0.000968},
                                    {0.62, 0.75, 0.01445}, {0.83, 0.45, 0.0032}};
    // The bands depend on (x + y) mod 512 only, their noise on (x - y) mod 512.
    double S[512], m[512];
    for (int i = 0; i < 512; i++) {
        double t = i / 512.0;
        S[i] = 0;
        for (const Banda &b : BANDAS) {
            // Distance to the band's centre the short way round: t = 0.02 against 0.83 gives 0.19,
            // not -0.81. Bands near one end therefore continue at the other.
            double w = t - b.b - std::floor(t - b.b + 0.5);
            S[i] += b.a * std::exp(-w * w / b.s);
        }
        m[i] = ruido(8 * t, 0.5, 8, 21) * 0.45 + 0.55;
    }
    return pintar(512, 512, [&](int x, int y, uint8_t *c) {
        // Adding 512 keeps the index from going negative: x = 0, y = 511 reads entry 1. Alpha
        // never goes above 105.
        poner(c, 255, 248, 228, std::fmin(1, m[(x - y + 512) % 512] * S[(x + y) % 512]) * 105);
    });
}

IdImagenHd campo_textura_brillo_zona(uint32_t color) {
    double K[3] = {(double)(color >> 16 & 255), (double)(color >> 8 & 255), (double)(color & 255)};
    return pintar(64, 64, [&](int x, int y, uint8_t *c) {
        double d = std::fmin(std::fmin(x + 0.5, 63.5 - x), std::fmin(y + 0.5, 63.5 - y));
        double e = d < 1.6 ? 1 : 0;
        // A bright border line with a glow fading inwards, never below 0.04, so the centre keeps a
        // slight tint.
        double a = std::fmin(1, std::fmax(0.04, 0.55 * std::exp(-d * d / 30) + 0.9 * e));
        poner(c, K[0] + (255 - K[0]) * 0.5 * e, K[1] + (255 - K[1]) * 0.5 * e, K[2] + (255 - K[2]) * 0.5 * e, 255 * a);
    });
}

IdImagenHd campo_textura_banda(uint32_t color) {
    return pintar(4, 32, [&](int, int y, uint8_t *c) {
        double t = (y + 0.5 - 16) / 16;
        // A soft horizontal stripe, almost opaque in the middle rows and down to alpha 5 in the
        // first and last.
        poner(c, color >> 16 & 255, color >> 8 & 255, color & 255, 255 * std::exp(-4 * t * t));
    });
}

// ---- Soft card shadow, gold cone, spiral and radial glows ----

IdImagenHd campo_textura_sombra_suave(void) {
    return pintar(64, 70, [](int x, int y, uint8_t *c) {
        double dx = std::fmax(0, std::fmax(10 - x, x - 53)), dy = std::fmax(0, std::fmax(10 - y, y - 59));
        // Full strength in the core, then a smooth fall to 0 over 10 pixels. Five pixels out, k is
        // 0.5 and alpha is 87.
        double d = std::sqrt(dx * dx + dy * dy), k = d >= 10 ? 0 : 1 - d / 10;
        c[0] = c[1] = c[2] = 0, c[3] = canal((3 - 2 * k) * k * k * 175);
    });
}

IdImagenHd campo_textura_cono_oro(void) {
    return pintar(64, 64, [](int x, int y, uint8_t *c) {
        double a = (y + 0.5 - 8) / 48;
        // m is the distance in pixels to the nearest limit of a triangle with its tip at the top,
        // negative outside. Dividing by 1.5 softens the edge.
        double m = std::fmin(std::fmin(48 * a, 56.0 - y), 24 * a - std::fabs(x + 0.5 - 32));
        c[0] = 242, c[1] = 194, c[2] = 48, c[3] = canal(255 * std::fmin(1, std::fmax(0, m / 1.5)));
    });
}

IdImagenHd campo_textura_espiral(void) {
    return pintar(128, 128, [](int x, int y, uint8_t *c) {
        double u = (x - 64) / 64.0, v = (y - 64) / 64.0, r = std::sqrt(u * u + v * v);
        // Three arms from the factor 3 on the angle, twisted by the radius. The pattern starts at
        // 0.35 from the centre, and opacity falls from 0.6 out to the rim.
        double s = std::sin(3 * std::atan2(v, u) + 10 * r), k = r < 0.35 ? 0 : (0.5 * s + 0.5) * (r - 0.35);
        double e = r <= 0.6 ? 1 : (1 - r) / 0.4;
        c[0] = canal(90 * k + 10), c[1] = canal(20 * k), c[2] = canal(140 * k + 20);
        c[3] = r >= 1 ? 0 : canal(255 * std::fmax(0, e));
    });
}

IdImagenHd campo_textura_brillo_radial(void) {
    return pintar(64, 64, [](int x, int y, uint8_t *c) {
        double u = (x - 32) / 32.0, v = (y - 32) / 32.0, r = std::sqrt(u * u + v * v), q = 1 - r;
        double qp = std::fmax(0, q);
        // White at the centre, shifting to (160, 210, 255) at the rim while the opacity falls with
        // the square of q.
        c[0] = canal(95 * qp + 160), c[1] = canal(45 * qp + 210), c[2] = 255;
        c[3] = r < 1 ? canal(255 * q * q) : 0;
    });
}

// ---- Painting helpers of the field's labels ----

void campo_pintar_placa(uint8_t *pixeles, int32_t ancho_fila, int32_t x, int32_t y, int32_t w, int32_t h) {
    if (!pixeles || w < 1 || h < 1) return;
    for (int r = 0; r < h; r++) {
        // Rises from 0 at the top edge to 1 at 12 % of the height and falls again at the bottom.
        // Combined with the side ramp below, it darkens the border to 60 %.
        double t = (double)r / h, fv = std::fmin(1, std::fmin(t, 1 - t) / 0.12);
        double base[3] = {9 * (1 - t) + 5, 18 * (1 - t) + 16, 16 * (1 - t) + 19};
        if (r % 4 == 0) base[0] += 3, base[1] += 6, base[2] += 6;
        for (int k = 0; k < w; k++) {
            double s = (double)k / w, fs = std::fmin(1, std::fmin(s, 1 - s) / 0.05), f = 0.6 + 0.4 * fs * fv;
            poner(pixeles + 4 * ((size_t)(y + r) * (size_t)ancho_fila + (size_t)(x + k)), base[0] * f, base[1] * f,
                  base[2] * f, 255);
        }
    }
}

void campo_pintar_brillo(uint8_t *pixeles, int32_t ancho_fila, int32_t x, int32_t y, int32_t w, int32_t h) {
    campo_pintar_brillo_filas(pixeles, ancho_fila, x, y, w, h, 0, h);
}

// Lightens only rows r0 to r1 of the gloss. The gradient is still measured against the full height
// h, so painting in several ranges gives the same result as one pass.
void campo_pintar_brillo_filas(uint8_t *pixeles, int32_t ancho_fila, int32_t x, int32_t y, int32_t w, int32_t h,
                               int32_t r0, int32_t r1) {
    if (!pixeles || w < 1 || h < 1) return;
    for (int r = r0 < 0 ? 0 : r0; r < h && r < r1; r++) {
        double t = (double)r / h;
        for (int k = 0; k < w; k++) {
            // The gloss ends on a slanted line, from half the height at the left to about a
            // quarter at the right. It fades from 0.155 at the top to 0.035 at that line; pixels
            // below stay untouched.
            double s = 0.24 * k / w, g = 0.5 - s > t ? (1 - t / (0.5 - s)) * 0.12 + 0.035 : 0;
            // The top two rows get a stronger highlight across the full width.
            if (r < 2) g = 0.32;
            if (g <= 0) continue;
            uint8_t *c = pixeles + 4 * ((size_t)(y + r) * (size_t)ancho_fila + (size_t)(x + k));
            for (int i = 0; i < 3; i++) c[i] = canal(c[i] + (255 - c[i]) * g);
        }
    }
}

// Eight faint copies around the position build a halo; the solid text goes last so that it stays
// sharp.
void campo_texto_contorno(IdImagenHd lienzo_id, float x, float y, float tamano, uint32_t color, const char *texto) {
    static const float HALO[8][2] = {{-3, 0}, {3, 0}, {0, -3}, {0, 3}, {-2, -2}, {2, -2}, {-2, 2}, {2, 2}};
    for (const float *o : HALO) texto_dibujar(lienzo_id, x + o[0], y + o[1], tamano, color, 30, texto);
    texto_dibujar(lienzo_id, x, y, tamano, color, 255, texto);
}
