// Blurred backdrop: the game's background sprites of one frame, rebuilt into a small
// canvas scaled to cover the screen, blurred and darkened, drawn where an enlarged HD
// picture leaves the screen uncovered and as soft bands over its edges.
#include <cmath>
#include <cstring>

#include "hd/dialogo.h"
#include "hd/medios.h"
#include "mods/mods.h"

namespace {

constexpr uint64_t NINGUNO = ~0ull;

// One backdrop source. Sprites of the current frame collect in one list while builds read the
// previous frame's finished list, since the current one may still be incomplete when the backdrop
// is drawn.
struct RanuraFondo {
    SpriteFondo sprites[FONDO_SPRITES];
    int32_t cantidad = 0;
    SpriteFondo anteriores[FONDO_SPRITES];
    int32_t cantidad_anterior = 0;
    uint64_t cuadro = NINGUNO;
    IdImagenHd lienzo = 0;
    int construido = 0;
    uint64_t cuadro_construido = 0, huella = 0;
    // Bounds of the sprites in the last build, relative to the drawing area; also the default hole
    // in fondo_dibujar.
    float caja[4] = {0, 0, 0, 0};
    uint32_t construcciones = 0;
};

// The texels and CLUT of one sprite, copied for a build.
struct CopiaSprite {
    int32_t ok;
    int32_t u_lo, v_lo, ancho, alto;  // first texel, words across, rows
    // Clamped u values of 0 to 255 span at most 128 words, and v at most 256 rows, so a copy fits.
    uint16_t palabras[129 * 256];
    uint16_t clut[256];
};

RanuraFondo ranuras[2];
// The copies and the two buffers below are shared by both slots, so only one build may run at a
// time.
CopiaSprite copias[FONDO_SPRITES];
float imagen[FONDO_ANCHO * FONDO_ALTO * 3], paso[FONDO_ANCHO * FONDO_ALTO * 3];

// The copies that belong to the sprite list being sampled (the build's).
const SpriteFondo *copias_de = nullptr;

// The first call of a frame moves the collected list to the previous one; later calls in that
// frame do nothing. Each entry point that uses the lists calls it first. Sprites from frame 10
// still serve at frame 14, but at frame 15 the gap is five and they are dropped.
void rotar(RanuraFondo &r) {
    uint64_t ahora = mods_cuadro_contador;
    if (ahora == r.cuadro) return;
    if (r.cuadro != NINGUNO && ahora - r.cuadro < 5) {
        memcpy(r.anteriores, r.sprites, sizeof r.sprites);
        r.cantidad_anterior = r.cantidad;
    } else {
        r.cantidad_anterior = 0;
    }
    r.cantidad = 0;
    r.cuadro = ahora;
}

// Tells whether the backdrop has changed, using the xor and multiply steps of FNV-1a on whole
// values. Positions are cut to whole pixels, so smaller movements do not count. Texture contents
// are not included; the age limit in fondo_dibujar picks up those changes.
uint64_t huella(const RanuraFondo &r) {
    uint64_t h = 0x14650FB0739D0383ull;
    auto mezclar = [&h](int64_t w) { h = (h ^ (uint64_t)w) * 0x100000001B3ull; };
    for (int32_t i = 0; i < r.cantidad_anterior; i++) {
        const SpriteFondo &s = r.anteriores[i];
        mezclar(s.texpage_x), mezclar(s.texpage_y), mezclar(s.clut_x);
        mezclar((int64_t)s.x0), mezclar((int64_t)s.y0), mezclar((int64_t)s.x1), mezclar((int64_t)s.y1);
        mezclar((int64_t)s.tv0);
    }
    return h;
}

int32_t acotar(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : v; }

// Copies the texels and palette one sprite needs. ok turns 1 only after both reads succeed, so a
// failed sprite is skipped when sampling.
void copiar(const SpriteFondo &s, CopiaSprite &c) {
    c.ok = 0;
    int32_t u_lo = (int32_t)std::floor(std::fmin(s.tu0, s.tu1)), u_hi = (int32_t)std::ceil(std::fmax(s.tu0, s.tu1));
    int32_t v_lo = (int32_t)std::floor(std::fmin(s.tv0, s.tv1)), v_hi = (int32_t)std::ceil(std::fmax(s.tv0, s.tv1));
    u_lo = acotar(u_lo, 0, 255), v_lo = acotar(v_lo, 0, 255);
    u_hi = acotar(u_hi, 0, 255), v_hi = acotar(v_hi, 0, 255);
    // Two 8-bit texels share a word: u 5 to 20 starts at word 2 and needs 10 - 2 + 1 = 9 words.
    int32_t x = (int32_t)s.texpage_x + u_lo / 2, y = (int32_t)s.texpage_y + v_lo;
    int32_t ancho = u_hi / 2 - u_lo / 2 + 1, alto = v_hi - v_lo + 1;
    if (x >= 1024 || y >= 512 || ancho < 1 || alto < 1) return;
    // Cuts the block at the edge of the 1024x512 VRAM. muestrear checks against the cut size, so
    // the missing part counts as transparent.
    if (x + ancho > 1024) ancho = 1024 - x;
    if (y + alto > 512) alto = 512 - y;
    if (hd_leer_vram_cargas(x, y, ancho, alto, c.palabras) != 0) return;
    if (hd_leer_vram_cargas((int32_t)s.clut_x, (int32_t)s.clut_y, 256, 1, c.clut) != 0) return;
    c.u_lo = u_lo, c.v_lo = v_lo, c.ancho = ancho, c.alto = alto, c.ok = 1;
}

// Samples the sprites of an index list, tried from its end (the last drawn on top).
int muestrear(const SpriteFondo *sprites, const int32_t *indices, int32_t cantidad, float x, float y, float rgb[3]) {
    for (int32_t k = cantidad - 1; k >= 0; k--) {
        int32_t i = indices[k];
        const SpriteFondo &s = sprites[i];
        // The right and bottom edges are excluded, so neighbouring sprites do not overlap. An
        // empty box fails here too, which keeps the divisions below from having a zero divisor.
        if (!(x >= s.x0 && x < s.x1 && y >= s.y0 && y < s.y1)) continue;
        const CopiaSprite &c = copias[i];
        if (!c.ok) continue;
        int32_t u = (int32_t)std::floor((s.tu1 - s.tu0) * (x - s.x0) / (s.x1 - s.x0) + s.tu0);
        int32_t v = (int32_t)std::floor((s.tv1 - s.tv0) * (y - s.y0) / (s.y1 - s.y0) + s.tv0);
        // The column counts words from the word that holds u_lo. With u_lo 5, texel 7 is in word 3
        // - 2 = 1, and as it is odd it comes from the high byte.
        int32_t col = u / 2 - c.u_lo / 2, fil = v - c.v_lo;
        if (u < c.u_lo || col < 0 || col >= c.ancho || fil < 0 || fil >= c.alto) continue;
        uint16_t w = c.palabras[fil * c.ancho + col];
        uint16_t color = c.clut[(u & 1) ? (w >> 8) : (w & 0xFF)];
        // Colour 0 is transparent, so the search goes on to the sprite underneath.
        if (!color) continue;
        // Scales five bits to 0 to 255: 31 * 8.225806 = 255.
        rgb[0] = (float)(color & 31) * 8.225806f;
        rgb[1] = (float)((color >> 5) & 31) * 8.225806f;
        rgb[2] = (float)((color >> 10) & 31) * 8.225806f;
        return 1;
    }
    return 0;
}

// Rebuilds the canvas from the previous frame's sprites: copy texels, find the bounds, sample,
// blur, darken, upload. An early return leaves construido as it was.
void construir(RanuraFondo &r) {
    if (!r.lienzo) r.lienzo = lienzo_crear(FONDO_ANCHO, FONDO_ALTO);
    if (!r.lienzo) return;
    // Copies are matched to sprites by index, so all of them must be refreshed before any
    // sampling.
    for (int32_t i = 0; i < r.cantidad_anterior; i++) copiar(r.anteriores[i], copias[i]);
    float bx0 = 1e30f, by0 = 1e30f, bx1 = -1e30f, by1 = -1e30f;
    for (int32_t i = 0; i < r.cantidad_anterior; i++) {
        const SpriteFondo &s = r.anteriores[i];
        bx0 = std::fmin(bx0, s.x0), by0 = std::fmin(by0, s.y0), bx1 = std::fmax(bx1, s.x1), by1 = std::fmax(by1, s.y1);
    }
    r.caja[0] = bx0, r.caja[1] = by0, r.caja[2] = bx1, r.caja[3] = by1;
    memset(imagen, 0, sizeof imagen);
    float w = bx1 - bx0, h = by1 - by0;
    // Bounds of four units or less on a side are not sampled, and the canvas becomes plain black.
    if (w > 4 && h > 4) {
        // The larger ratio makes the sprites cover the screen in both directions: bounds of
        // 320x120 give k = 2. A canvas pixel covers two by two screen pixels, and d, half a screen
        // pixel in sprite units, puts the four samples at their centres.
        float k = std::fmax(320.0f / w, 240.0f / h), cx = (bx0 + bx1) / 2, cy = (by0 + by1) / 2, d = 0.5f / k;
        // Lets fondo_muestrear accept this list for as long as the copies belong to it.
        copias_de = r.anteriores;
        for (int32_t j = 0; j < FONDO_ALTO; j++) {
            // The sprites each of the row's two sample heights can hit, in drawing order.
            float sy = ((j + 0.5f) * 2 - FONDO_ALTO) / k + cy;
            const float ys[2] = {sy - d, sy + d};
            int32_t fila[2][FONDO_SPRITES], n[2] = {0, 0};
            for (int a = 0; a < 2; a++)
                for (int32_t t = 0; t < r.cantidad_anterior; t++)
                    if (copias[t].ok && ys[a] >= r.anteriores[t].y0 && ys[a] < r.anteriores[t].y1) fila[a][n[a]++] = t;
            for (int32_t i = 0; i < FONDO_ANCHO; i++) {
                float sx = ((i + 0.5f) * 2 - FONDO_ANCHO) / k + cx;
                float suma[3] = {0, 0, 0}, rgb[3];
                int aciertos = 0;
                const float px[4] = {sx - d, sx + d, sx - d, sx + d};
                for (int q = 0; q < 4; q++)
                    if (muestrear(r.anteriores, fila[q / 2], n[q / 2], px[q], ys[q / 2], rgb)) {
                        suma[0] += rgb[0], suma[1] += rgb[1], suma[2] += rgb[2];
                        aciertos++;
                    }
                // Averages only the samples that hit something, so gaps do not darken the edges of
                // sprites. A pixel with no hit stays black.
                if (aciertos)
                    for (int c = 0; c < 3; c++) imagen[(j * FONDO_ANCHO + i) * 3 + c] = suma[c] / aciertos;
            }
        }
        copias_de = nullptr;
        fondo_desenfocar(imagen);
    }
    int32_t ancho, alto;
    uint8_t *pix = lienzo_pixeles(r.lienzo, &ancho, &alto);
    if (!pix || ancho != FONDO_ANCHO || alto != FONDO_ALTO) return;
    for (int32_t n = 0; n < FONDO_ANCHO * FONDO_ALTO; n++) {
        for (int c = 0; c < 3; c++) {
            // Halving the value is what darkens the backdrop.
            float v = imagen[n * 3 + c] * 0.5f;
            pix[n * 4 + c] = (uint8_t)(v < 0 ? 0 : v > 255 ? 255 : v);
        }
        pix[n * 4 + 3] = 255;
    }
    lienzo_subir(r.lienzo);
    r.construido = 1;
    r.construcciones++;
}

// Draws the part of the canvas that belongs at this screen rectangle, so separate pieces join into
// one picture. The canvas is at half scale: x 100 to 200 reads 50 columns from column 50.
void pieza(const RanuraFondo &r, const PrimitivaDescrita *p, int32_t alfa, float x0, float y0, float x1, float y1) {
    if (x1 - x0 < 0.5f || y1 - y0 < 0.5f) return;
    int32_t u = (int32_t)std::lround(x0 / 2), v = (int32_t)std::lround(y0 / 2);
    int32_t w = (int32_t)std::lround(x1 / 2) - u, h = (int32_t)std::lround(y1 / 2) - v;
    // A narrow piece can round to no source pixels: x 10 to 10.6 gives columns 5 to 5, so at least
    // one is used.
    if (w < 1) w = 1;
    if (h < 1) h = 1;
    hd_encolar_rect_flotante(r.lienzo, (float)p->area_x + x0, (float)p->area_y + y0, x1 - x0, y1 - y0, u, v, w, h,
                             alfa, 0);
}

}  // namespace

// Adds one background primitive to the current frame's list, with positions relative to the
// drawing area. rotar runs before the filters, so even a rejected primitive starts the new frame.
void fondo_recoger(uint32_t ranura, const PrimitivaDescrita *p) {
    if (ranura > 1 || !p) return;
    RanuraFondo &r = ranuras[ranura];
    rotar(r);
    if (!p->texturada || p->profundidad != 1 || r.cantidad >= FONDO_SPRITES) return;
    SpriteFondo s{};
    s.texpage_x = p->pagina_x, s.texpage_y = p->pagina_y, s.clut_x = p->clut_x, s.clut_y = p->clut_y;
    float ax = (float)(int32_t)p->area_x, ay = (float)(int32_t)p->area_y;
    if (p->vertices < 2) {
        // A sprite with a single vertex takes its size from its texel range, both ends included: u
        // 0 to 255 is 256 wide.
        int32_t w = (int32_t)p->u_max - (int32_t)p->u_min + 1, h = (int32_t)p->v_max - (int32_t)p->v_min + 1;
        if (w < 1 || h < 1) return;
        s.x0 = (float)(int32_t)p->x[0] - ax, s.y0 = (float)(int32_t)p->y[0] - ay;
        s.x1 = s.x0 + (float)w, s.y1 = s.y0 + (float)h;
        s.tu0 = (float)p->u_min, s.tv0 = (float)p->v_min, s.tu1 = s.tu0 + (float)w, s.tv1 = s.tv0 + (float)h;
    } else {
        // Polygons are reduced to the box around their first four vertices, so rotation and flips
        // are not kept.
        uint32_t n = p->vertices > 4 ? 4 : p->vertices;
        float x0 = 1e30f, y0 = 1e30f, x1 = -1e30f, y1 = -1e30f, u0 = 1e30f, v0 = 1e30f, u1 = -1e30f, v1 = -1e30f;
        for (uint32_t i = 0; i < n; i++) {
            float x = (float)(int32_t)p->x[i], y = (float)(int32_t)p->y[i], u = (float)p->u[i], v = (float)p->v[i];
            x0 = std::fmin(x0, x), x1 = std::fmax(x1, x), y0 = std::fmin(y0, y), y1 = std::fmax(y1, y);
            u0 = std::fmin(u0, u), u1 = std::fmax(u1, u), v0 = std::fmin(v0, v), v1 = std::fmax(v1, v);
        }
        // Flat shapes are dropped, as they would cover no pixel.
        if (!(x1 > x0) || !(y1 > y0) || !(u1 > u0) || !(v1 > v0)) return;
        s.x0 = x0 - ax, s.y0 = y0 - ay, s.x1 = x1 - ax, s.y1 = y1 - ay;
        s.tu0 = u0, s.tv0 = v0, s.tu1 = u1, s.tv1 = v1;
    }
    r.sprites[r.cantidad++] = s;
}

// Returns 0 and leaves the outputs alone until the slot has been built once. Null outputs are
// skipped.
int fondo_caja(uint32_t ranura, float *x0, float *y0, float *x1, float *y1) {
    if (ranura > 1 || !ranuras[ranura].construido) return 0;
    const float *c = ranuras[ranura].caja;
    if (x0) *x0 = c[0];
    if (y0) *y0 = c[1];
    if (x1) *x1 = c[2];
    if (y1) *y1 = c[3];
    return 1;
}

int fondo_muestrear(const SpriteFondo *sprites, int32_t cantidad, float x, float y, float rgb[3]) {
    if (sprites != copias_de || cantidad > FONDO_SPRITES) return 0;  // only a build has the texels
    int32_t todos[FONDO_SPRITES];
    for (int32_t i = 0; i < cantidad; i++) todos[i] = i;
    return muestrear(sprites, todos, cantidad, x, y, rgb);
}

// A running sum over the 9-tap window; positions outside the image repeat its edge.
void fondo_desenfocar(float *rgb) {
    // Two rounds of the box blur give a softer falloff than one. Each round goes across into paso
    // and then down back into rgb, so the result ends in the caller's buffer.
    for (int vuelta = 0; vuelta < 2; vuelta++) {
        for (int32_t j = 0; j < FONDO_ALTO; j++)
            for (int c = 0; c < 3; c++) {
                const float *fila = rgb + j * FONDO_ANCHO * 3 + c;
                float s = 0;
                // Sum for the first pixel: positions -4 to 0 all read pixel 0, so it counts five
                // times, next to pixels 1 to 4.
                for (int d = -4; d <= 4; d++) s += fila[acotar(d, 0, FONDO_ANCHO - 1) * 3];
                for (int32_t i = 0; i < FONDO_ANCHO; i++) {
                    paso[(j * FONDO_ANCHO + i) * 3 + c] = s / 9;
                    // Moves the window on to i + 1 by adding pixel i + 5 and taking away pixel i -
                    // 4, so the cost does not depend on the window's width.
                    s += fila[acotar(i + 5, 0, FONDO_ANCHO - 1) * 3] - fila[acotar(i - 4, 0, FONDO_ANCHO - 1) * 3];
                }
            }
        for (int32_t i = 0; i < FONDO_ANCHO; i++)
            for (int c = 0; c < 3; c++) {
                const float *col = paso + i * 3 + c;
                float s = 0;
                for (int d = -4; d <= 4; d++) s += col[acotar(d, 0, FONDO_ALTO - 1) * FONDO_ANCHO * 3];
                for (int32_t j = 0; j < FONDO_ALTO; j++) {
                    rgb[(j * FONDO_ANCHO + i) * 3 + c] = s / 9;
                    s += col[acotar(j + 5, 0, FONDO_ALTO - 1) * FONDO_ANCHO * 3] -
                         col[acotar(j - 4, 0, FONDO_ALTO - 1) * FONDO_ANCHO * 3];
                }
            }
    }
}

// Fills the screen around the picture given by hx0 to hy1, rebuilding the canvas first when it is
// due.
void fondo_dibujar(uint32_t ranura, const PrimitivaDescrita *p, int32_t alfa, float hx0, float hy0, float hx1,
                   float hy1) {
    if (ranura > 1 || alfa <= 0 || !p) return;
    RanuraFondo &r = ranuras[ranura];
    rotar(r);
    if (r.cantidad_anterior == 0) return;
    uint64_t ahora = mods_cuadro_contador, h = huella(r);
    // An unchanged backdrop is rebuilt every eight frames. A changed one is rebuilt after three at
    // the earliest, so constant movement does not cause a build on each frame.
    if (!r.construido || ahora - r.cuadro_construido >= 8 || (h != r.huella && ahora - r.cuadro_construido >= 3)) {
        construir(r);
        r.cuadro_construido = ahora, r.huella = h;
    }
    if (!r.construido) return;
    // An empty rectangle means there is no enlarged picture, so only the area outside the game's
    // own sprites is filled.
    if (hx0 >= hx1 || hy0 >= hy1) hx0 = r.caja[0], hy0 = r.caja[1], hx1 = r.caja[2], hy1 = r.caja[3];
    // Limits the hole to the screen and keeps each far edge at or past its near edge, so the side
    // pieces cannot get a negative size.
    float t = std::fmax(0.0f, hy0), b = std::fmax(t, std::fmin(240.0f, hy1));
    float l = std::fmax(0.0f, hx0), d = std::fmax(l, std::fmin(320.0f, hx1));
    // Top and bottom take the full width and the sides only the rows between them, so no area is
    // blended twice. A hole from x 40 to 280 over the full height leaves just the two side pieces.
    pieza(r, p, alfa, 0, 0, 320, t);
    pieza(r, p, alfa, 0, b, 320, 240);
    pieza(r, p, alfa, 0, t, l, b);
    pieza(r, p, alfa, d, t, 320, b);
}

// Fades the picture into the backdrop with nine strips, two pixels wide, along the inside of each
// edge bx0 to by1, clipped to hx0 to hy1. It does not build, so it draws only after fondo_dibujar
// has built the slot.
void fondo_bandas(uint32_t ranura, const PrimitivaDescrita *p, int32_t alfa, float hx0, float hy0, float hx1,
                  float hy1, float bx0, float by0, float bx1, float by1) {
    if (ranura > 1 || alfa <= 0 || !p) return;
    RanuraFondo &r = ranuras[ranura];
    rotar(r);
    if (!r.construido || r.cantidad_anterior == 0) return;
    for (int i = 0; i <= 8; i++) {
        // Opacity rises toward the edge: with alfa 255 the innermost strip, 16 to 18 pixels in,
        // gets 14 and the outermost gets 241.
        int32_t a = (int32_t)std::lround((i + 0.5) * alfa / 9);
        float di = (float)(18 - 2 * i), dj = (float)(16 - 2 * i);
        // An edge at or beyond the screen's border gets no strips, as there is no backdrop beside
        // it to blend with.
        if (by1 < 239.5f) pieza(r, p, a, hx0, std::fmax(hy0, by1 - di), hx1, std::fmin(hy1, by1 - dj));
        if (by0 > 0.5f) pieza(r, p, a, hx0, std::fmax(hy0, by0 + dj), hx1, std::fmin(hy1, by0 + di));
        if (bx0 > 0.5f) pieza(r, p, a, std::fmax(hx0, bx0 + dj), hy0, std::fmin(hx1, bx0 + di), hy1);
        if (bx1 < 319.5f) pieza(r, p, a, std::fmax(hx0, bx1 - di), hy0, std::fmin(hx1, bx1 - dj), hy1);
    }
}

IdImagenHd fondo_lienzo(uint32_t ranura) { return ranura > 1 ? 0 : ranuras[ranura].lienzo; }
uint32_t fondo_construcciones(uint32_t ranura) { return ranura > 1 ? 0 : ranuras[ranura].construcciones; }
void fondo_reiniciar(void) {
    for (RanuraFondo &r : ranuras) {
        IdImagenHd l = r.lienzo;
        r = RanuraFondo{};
        r.lienzo = l;  // the canvas stays for the run
    }
}
