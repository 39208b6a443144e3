// The engine's messages over the game picture: the status banner, the toast, the
// card pop-up that slides in at the top right, the dimmed waiting background and
// the test veil.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "plataforma/overlay.h"

// Paints each message on the CPU into a shared canvas, uploads it as a texture and draws that over
// the window. Texts and positions come from the globals plataforma and overlays, which also keep
// the textures. A key built from the window size and the text, or the card's start time, decides
// when to repaint; it is stored after the upload, so a failed attempt is tried again on the next
// call. The waiting background and the veil first redraw or blur the picture with GL.
static const uint8_t BLANCO[3] = {255, 255, 255};
static const uint8_t ORO[3] = {201, 162, 39};
static const uint8_t OSCURO[3] = {20, 22, 28};

// Without a canvas or a colour, overlay_texto is used just for the width it returns.
static float medir(float escala, const char *t) { return overlay_texto(nullptr, 0, 0, 0, 0, escala, t, nullptr); }

static float limitar01(float v) { return v < 0 ? 0 : v > 1 ? 1 : v; }

// The longest prefix of at most n bytes that ends on a character boundary.
static size_t corte_utf8(const char *t, size_t n) {
    while (n > 0 && ((unsigned char)t[n] & 0xC0) == 0x80) n--;
    // Bytes of the form 10xxxxxx continue a character. If a two-byte "ñ" sits at 254 and 255, a
    // cut at 255 moves back to 254 and leaves it out whole. n must not exceed the string's length.
    return n;
}

// ---- Status banner ----

int overlay_cartel_lineas(const char *texto, char lineas[4][256]) {
    // Splits at line feeds into at most four lines and drops the rest. An empty text gives one
    // empty line, and a trailing line feed adds one.
    int n = 0;
    for (const char *p = texto; n < 4;) {
        const char *fin = strchr(p, '\n');
        size_t largo = fin ? (size_t)(fin - p) : strlen(p);
        // 255 bytes leave room for the terminator.
        size_t l = largo > 255 ? corte_utf8(p, 255) : largo;
        memcpy(lineas[n], p, l);
        lineas[n++][l] = 0;
        if (!fin) break;
        p = fin + 1;
    }
    return n;
}

// Repaints the banner's texture when needed but does not draw it; overlay_cartel_juego does that
// over the game.
void overlay_cartel(int w, int h) {
    EstadoOverlays &o = overlays;
    const char *texto = plataforma.cartel;
    // Steps through 1 to 6, one step every 160 ms, or stays 0 without dots. It is part of the key,
    // so the animation repaints the banner at each step. At 800 ms the phase is 6, which lights
    // dot (6 - 1) % 3 = 2, the last one.
    int fase = o.cartel_puntos ? (int)((plataforma_ms() / 160) % 6 + 1) : 0;
    if (!texto[0] || !overlay_fuente()) return;
    uint32_t clave = (uint32_t)(h * 13 + w * 7 + fase * 977) ^ overlay_hash(texto, 0);
    if (clave == o.cartel_cache.clave && o.cartel_cache.textura) return;

    char lineas[4][256];
    int n = overlay_cartel_lineas(texto, lineas);
    // Sizes follow the smaller of the width and the height below the top strip, so the banner
    // keeps its proportions in both orientations.
    float bar = (float)plataforma_alto_franja(h), s = (float)SDL_min(w, h - (int)bar);
    float tam = 0.045f * s, paso = 1.4f * tam, e = overlay_escala(tam);
    float anchos[4], mayor = 0;
    for (int i = 0; i < n; i++) mayor = SDL_max(mayor, anchos[i] = medir(e, lineas[i]));
    // The text may use what the 0.92 limit leaves after the margin. In a 1280 x 720 window without
    // a strip that is 1177.6 - 86.4 = 1091.2 pixels, so a line of 1364 shrinks everything by 0.8.
    float margen = 0.12f * s, sitio = 0.92f * w - margen;
    if (mayor > sitio) {
        float f = sitio / mayor;
        // Width is taken as proportional to scale, so the measured widths are scaled too instead
        // of measured again.
        e *= f, paso *= f, mayor *= f;
        for (int i = 0; i < n; i++) anchos[i] *= f;
    }
    float bw = SDL_min(0.92f * w, mayor + margen);
    // The dots need a taller box than text alone.
    float bh = n * paso + (o.cartel_puntos ? 0.18f : 0.13f) * s;
    float x = (w - bw) / 2, y = (h - bar - bh) / 2 + bar;
    uint8_t *l = overlay_lienzo(w, h);
    if (!l) return;
    overlay_glifos(l, w, h, x, y, bw, bh, 0.13f * s * 0.22f, OSCURO, 0.94f, SDL_max(1.5f, 0.005f * s), ORO);
    for (int i = 0; i < n; i++)
        overlay_texto(l, w, h, (w - anchos[i]) / 2, y + 0.13f * s * 0.62f + i * paso, e, lineas[i], BLANCO);
    if (fase) {
        static const uint8_t LUZ[3] = {240, 200, 90}, APAGADO[3] = {90, 84, 66};
        float r = 0.011f * s;
        for (int i = 0; i < 3; i++)
            overlay_glifos(l, w, h, w / 2.0f + (i - 1) * 3.4f * r - r, y + 0.76f * bh - r, 2 * r, 2 * r, r,
                           i == (fase - 1) % 3 ? LUZ : APAGADO, 1.0f, 0, nullptr);
    }
    overlay_subir(&o.cartel_cache, l, w, h, GL_NEAREST);
    o.cartel_cache.clave = clave;
}

void overlay_cartel_juego(int w, int h) {
    const char *t = plataforma.cartel;
    // A text of a single space counts as no banner over the game.
    if (!t[0] || !strcmp(t, " ")) return;
    overlay_cartel(w, h);
    if (overlays.cartel_cache.clave) overlay_dibujar(&overlays.cartel_cache, 0, 0, (float)w, (float)h, w, h, 1.0f);
}

// ---- Toast ----

// The bounds of a canvas's non-clear pixels (x1, y1 past the end); empty when none.
static void caja_pintada(const uint8_t *l, int w, int h, int caja[4]) {
    // Starts inside out, so the first painted pixel sets all four sides; a clear canvas leaves x0
    // = w and x1 = 0.
    int x0 = w, y0 = h, x1 = 0, y1 = 0;
    const uint32_t *px = (const uint32_t *)l;
    for (int y = 0; y < h; y++) {
        // Reading four bytes at once makes a pixel count as painted if any channel is not zero.
        const uint32_t *fila = px + (size_t)y * w;
        int a = 0, b = w;
        while (a < w && !fila[a]) a++;
        // Skipping clear rows also guarantees that the search from the right finds a pixel and
        // stops.
        if (a == w) continue;
        while (!fila[b - 1]) b--;
        x0 = SDL_min(x0, a), x1 = SDL_max(x1, b);
        y0 = SDL_min(y0, y), y1 = y + 1;
    }
    caja[0] = x0, caja[1] = y0, caja[2] = x1, caja[3] = y1;
}

void overlay_aviso(int w, int h) {
    EstadoOverlays &o = overlays;
    if (!o.aviso[0]) return;
    // Clearing the text ends the toast, and later calls return at the first check.
    if (plataforma_ms() >= o.aviso_hasta) {
        o.aviso[0] = 0;
        return;
    }
    if (!overlay_fuente()) return;
    uint32_t clave = overlay_hash(o.aviso, 0) ^ (uint32_t)(w * 7 + h * 13);
    if (clave != o.aviso_cache.clave || !o.aviso_cache.textura) {
        float S = overlay_lado(w, h), bar = (float)plataforma_alto_franja(h);
        float e = overlay_escala(0.032f * S), tw = medir(e, o.aviso);
        // A toast that is too wide shrinks to 0.88 of the window: in 1000 pixels, a width of 1100
        // becomes 880 and the scale drops by 0.8.
        if (tw > 0.88f * w) {
            e *= 0.88f * w / tw;
            tw = 0.88f * w;
        }
        float bw = SDL_min(0.94f * w, tw + 0.08f * S), bh = 0.075f * S;
        float x = (w - bw) / 2, y = bar + 0.03f * S;
        uint8_t *l = overlay_lienzo(w, h);
        if (!l) return;
        overlay_glifos(l, w, h, x, y, bw, bh, 0.45f * bh, OSCURO, 0.92f, SDL_max(1.5f, 0.004f * S), ORO);
        overlay_texto(l, w, h, (w - tw) / 2, y + 0.66f * bh, e, o.aviso, BLANCO);
        // Measured before the upload and kept with the texture, since later frames draw from this
        // box without repainting.
        caja_pintada(l, w, h, o.aviso_caja);
        overlay_subir(&o.aviso_cache, l, w, h, GL_NEAREST);
        o.aviso_cache.clave = clave;
    }
    // Only the painted box is drawn: the rest of the canvas is clear and would leave
    // the window as it is, but a window-sized blended quad every frame of the toast's
    // seconds costs a software GL more than the whole game picture.
    if (o.aviso_cache.ancho == w && o.aviso_cache.alto == h) overlay_dibujar_recorte(&o.aviso_cache, o.aviso_caja, w, h);
}

// ---- Card pop-up ----

static const float ARCOIRIS[5][3] = {
    {255, 214, 120}, {255, 140, 210}, {140, 220, 255}, {170, 255, 190}, {255, 214, 120}};

// Five stops make four segments. u = 0.3 gives f = 1.2: segment 1, a fifth of the way, so red is
// 255 - 115 * 0.2 = 232. Capping the segment at 3 lets u = 1 land on the last stop, which equals
// the first, so a closed ring shows no seam.
static void paleta_arcoiris(float u, float c[3]) {
    float f = limitar01(u) * 4;
    int i = SDL_min((int)f, 3);
    for (int k = 0; k < 3; k++) c[k] = ARCOIRIS[i][k] + (ARCOIRIS[i + 1][k] - ARCOIRIS[i][k]) * (f - i);
}

// Shades the whole canvas by signed distance to the rounded box, negative inside. The shadow or
// halo goes down first and the panel is blended over it. fx, fy and R place a glow behind the art,
// and b is the border's thickness.
void overlay_arte_panel(uint8_t *l, int cw, int ch, float x, float y, float w, float h, float radio, float b,
                        float fx, float fy, float R, int ultra) {
    for (int py = 0; py < ch; py++)
        for (int px = 0; px < cw; px++) {
            float d = overlay_distancia_caja(px + 0.5f, py + 0.5f, x, y, w, h, radio);
            float v = (py + 0.5f - y) / h;
            if (d > 0) {
                // A black shadow fades out over five border widths; ultra cards get a rainbow halo
                // over six.
                if (!ultra && d < 5 * b) {
                    overlay_mezclar_pixel(l, cw, ch, px, py, 0, 0, 0, (1 - d / (5 * b)) * 0.28f);
                } else if (ultra && d < 6 * b) {
                    float c[3];
                    paleta_arcoiris((px + 0.5f - x) / w, c);
                    overlay_mezclar_pixel(l, cw, ch, px, py, c[0], c[1], c[2], (1 - d / (6 * b)) * 0.22f);
                }
            }
            if (d > 0.5f) continue;
            // Coverage of the edge pixel: full half a pixel inside, half on the line, none half a
            // pixel outside.
            float k = limitar01(0.5f - d);
            float brillo = limitar01(1 - (py + 0.5f - y) / (0.1f * h)) * 0.1f * 255;
            float ddx = px + 0.5f - fx, ddy = py + 0.5f - fy, dist = sqrtf(ddx * ddx + ddy * ddy);
            // The glow falls off with the square: halfway to R it is 0.25 * 0.55 = 0.1375.
            float wf = dist < R ? (1 - dist / R) * (1 - dist / R) * 0.55f : 0;
            float c[3] = {20 - 10 * v + brillo, 22 - 10 * v + brillo, 31 - 15 * v + brillo};
            if (ultra)
                c[0] += wf * 120, c[1] += wf * 90, c[2] += wf * 140;
            else
                c[0] += wf * 150, c[1] += wf * 110, c[2] += wf * 30;
            float a = 0.93f * k;
            // Weight of the border, measured inwards from the edge. With b = 1 it is full at d =
            // -0.5, half at d = -1 and gone from d = -1.5.
            float t = limitar01(d + b + 0.5f) * k;
            if (t > 0) {
                float bc[3];
                if (ultra) {
                    paleta_arcoiris(0.8f * (px + 0.5f - x) / w + 0.2f * v, bc);
                } else {
                    float u = 1 - v;
                    bc[0] = 214 + 40 * u, bc[1] = 168 + 50 * u, bc[2] = 64 + 60 * u;
                }
                for (int i = 0; i < 3; i++) c[i] += (bc[i] - c[i]) * t;
                // The fill lets a little of the game through at 0.93; the border is raised to full
                // opacity.
                a += (k - a) * t;
            }
            overlay_mezclar_pixel(l, cw, ch, px, py, c[0], c[1], c[2], a);
        }
}

// Needs carta_pixeles and non-zero image sizes; overlay_carta_pintar calls it only with an image
// present.
void overlay_arte_imagen(uint8_t *l, int cw, int ch, float x, float y, float w, float h, float radio, float b,
                         int ultra) {
    const EstadoOverlays &o = overlays;
    int iw = o.carta_ancho, ih = o.carta_alto;
    // The larger ratio fills the box and crops the overflow evenly. A 100 x 200 image in an 80 x
    // 80 box gets k = 0.8, is 160 high and loses 40 at the top and at the bottom.
    float k = SDL_max(w / iw, h / ih);
    float ox = x + (w - iw * k) / 2, oy = y + (h - ih * k) / 2;
    int x0 = (int)floorf(x - b - 2), x1 = (int)ceilf(x + w + b + 2), y0 = (int)floorf(y - b - 2),
        y1 = (int)ceilf(y + h + b + 2);
    for (int py = y0; py < y1; py++)
        for (int px = x0; px < x1; px++) {
            float cx = px + 0.5f, cy = py + 0.5f;
            float d_fuera = overlay_distancia_caja(cx, cy, x - b, y - b, w + 2 * b, h + 2 * b, radio + b);
            float d_dentro = overlay_distancia_caja(cx, cy, x, y, w, h, radio);
            // The frame is the ring between two rounded boxes b apart; multiplying both coverages
            // smooths its outer and inner edges.
            if (d_fuera < 0.5f && d_dentro > -0.5f) {
                float c[3];
                if (ultra) {
                    paleta_arcoiris(0.6f * (cx - x) / w + 0.4f * (cy - y) / h, c);
                } else {
                    float u = 1 - (cy - y + b) / (2 * b + h);
                    c[0] = 190 + 60 * u, c[1] = 142 + 70 * u, c[2] = 52 + 70 * u;
                }
                overlay_mezclar_pixel(l, cw, ch, px, py, c[0], c[1], c[2],
                                      limitar01(0.5f - d_fuera) * limitar01(d_dentro + 0.5f));
            }
            if (d_dentro < 0.5f) {
                // Texel centres lie at half positions, hence the -0.5 before picking the four
                // neighbours to blend. Clamping repeats the border texels instead of reading
                // outside the image.
                float sx = (cx - ox) / k - 0.5f, sy = (cy - oy) / k - 0.5f;
                int ix = (int)floorf(sx), iy = (int)floorf(sy);
                float fx = sx - ix, fy = sy - iy, m[4] = {0, 0, 0, 0};
                for (int j = 0; j < 2; j++)
                    for (int i = 0; i < 2; i++) {
                        int qx = SDL_clamp(ix + i, 0, iw - 1), qy = SDL_clamp(iy + j, 0, ih - 1);
                        float peso = (i ? fx : 1 - fx) * (j ? fy : 1 - fy);
                        const uint8_t *s = o.carta_pixeles + ((size_t)qy * iw + qx) * 4;
                        for (int n = 0; n < 4; n++) m[n] += s[n] * peso;
                    }
                // Runs from 0 at the top left to 1 at the bottom right. The sheen lightens the
                // first 0.45 of that diagonal, by at most 0.45 * 0.35, about 16 %.
                float q = ((cx - x) + (cy - y)) / (w + h);
                if (q < 0.45f) {
                    float g = (0.45f - q) * 0.35f;
                    for (int n = 0; n < 3; n++) m[n] += (255 - m[n]) * g;
                }
                overlay_mezclar_pixel(l, cw, ch, px, py, m[0], m[1], m[2], m[3] / 255 * limitar01(0.5f - d_dentro));
            }
        }
}

void overlay_arte_medalla(uint8_t *l, int cw, int ch, float cx, float cy, float r, int tipo, int ultra) {
    for (int py = (int)(cy - r - 2); py <= (int)(cy + r + 2); py++)
        for (int px = (int)(cx - r - 2); px <= (int)(cx + r + 2); px++) {
            float dx = px + 0.5f - cx, dy = py + 0.5f - cy, d = sqrtf(dx * dx + dy * dy);
            float k = limitar01(r + 0.5f - d);
            if (k <= 0) continue;
            // Switches from the dark disc to the metal ring at 0.8 of the radius, over one pixel.
            float e = limitar01(d - 0.8f * r + 0.5f), u = 1 - (py + 0.5f - (cy - r)) / (2 * r);
            float oscuro[3] = {40 + 30 * u, 30 + 22 * u, 14 + 10 * u}, anillo[3];
            if (ultra) {
                // Turns the angle into 0 to 1 around the ring.
                paleta_arcoiris(atan2f(dy, dx) / 6.2832f + 0.5f, anillo);
            } else {
                anillo[0] = 196 + 58 * u, anillo[1] = 146 + 74 * u, anillo[2] = 48 + 80 * u;
            }
            float c[3];
            for (int i = 0; i < 3; i++) c[i] = oscuro[i] + (anillo[i] - oscuro[i]) * e;
            overlay_mezclar_pixel(l, cw, ch, px, py, c[0], c[1], c[2], k);
        }
    // Types 2 and 6 carry letters; the others get the star below.
    if (tipo == 2 || tipo == 6) {
        static const uint8_t LETRA[3] = {255, 222, 130};
        const char *t = tipo == 2 ? "VS" : "GG";
        float e = overlay_escala(0.95f * r);
        overlay_texto(l, cw, ch, cx - medir(e, t) / 2, cy + 0.33f * r, e, t, LETRA);
        return;
    }
    float R = 0.58f * r, R2 = 0.45f * R, sx = cx, sy = cy - 0.08f * R;
    for (int py = (int)(cy - R - 1); py <= (int)(cy + R + 1); py++)
        for (int px = (int)(cx - R - 1); px <= (int)(cx + R + 1); px++) {
            // Counts how many of four samples in the pixel fall inside the star, giving coverage
            // in quarters to smooth its edge.
            int dentro = 0;
            static const float MUESTRAS[4][2] = {{0.25f, 0.25f}, {0.75f, 0.25f}, {0.25f, 0.75f}, {0.75f, 0.75f}};
            for (const auto &m : MUESTRAS) {
                float dx = px + m[0] - sx, dy = py + m[1] - sy;
                // These arguments put angle 0 at the top and make it grow clockwise, so one point
                // of the star faces up.
                float a = atan2f(dx, -dy);
                if (a < 0) a += 6.2832f;
                float q = sqrtf(dx * dx + dy * dy);
                // Ten sectors of 36 degrees, from point to notch and back. The cap catches an
                // angle that rounds up to a full turn.
                int sector = SDL_min((int)(a / 0.62832f), 9);
                float f = a / 0.62832f - sector;
                float r1 = sector % 2 == 0 ? R : R2, r2 = sector % 2 == 0 ? R2 : R;
                // Blends the inverses of the radii, which keeps the edges nearly straight. Halfway
                // between R = 1 and R2 = 0.45 the limit is 0.62, where a plain average would bulge
                // to 0.725.
                if (q <= 1 / ((1 - f) / r1 + f / r2)) dentro++;
            }
            if (!dentro) continue;
            float u = 1 - (py - (cy - R)) / (2 * R);
            overlay_mezclar_pixel(l, cw, ch, px, py, 255, 214 + 30 * u, 110 + 80 * u, dentro / 4.0f);
        }
}

// Returns the pill's width; paints only with the draw flag.
float overlay_arte_etiqueta(uint8_t *l, int cw, int ch, float x, float base, float escala, float z, const char *t,
                            int ultra, int pintar) {
    float tw = medir(escala, t), pw = tw + 1.3f * z, ph = 1.55f * z, top = base - 1.12f * z;
    // The measuring call may pass a null canvas, since nothing touches it before this return.
    if (!pintar) return pw;
    for (int py = (int)top; py <= (int)(top + ph) + 1; py++)
        for (int px = (int)x; px <= (int)(x + pw) + 1; px++) {
            float d = overlay_distancia_caja(px + 0.5f, py + 0.5f, x, top, pw, ph, ph / 2);
            float k = limitar01(0.5f - d);
            if (k <= 0) continue;
            float c[3];
            if (ultra) {
                paleta_arcoiris((px - x) / pw, c);
            } else {
                float u = 1 - (py - top) / ph;
                c[0] = 214 + 40 * u, c[1] = 166 + 54 * u, c[2] = 62 + 60 * u;
            }
            overlay_mezclar_pixel(l, cw, ch, px, py, c[0], c[1], c[2], k);
        }
    static const uint8_t LETRA[3] = {30, 22, 8};
    overlay_texto(l, cw, ch, x + 0.65f * z, base, escala, t, LETRA);
    return pw;
}

// Null for any other type means no pill. The ultra flag changes the wording of type 1 alone.
static const char *etiqueta_carta(int tipo, int ultra, int ingles) {
    switch (tipo) {
    case 1: return ultra ? (ingles ? "ULTRA RARE" : "ULTRA RARA") : (ingles ? "RARE CARD" : "CARTA RARA");
    case 2: return ingles ? "VICTORY" : "VICTORIA";
    case 3: return ingles ? "CAMPAIGN" : "CAMPAÑA";
    case 4: return ingles ? "MEDAL" : "MEDALLA";
    case 5: return ingles ? "CHAMPION" : "CAMPEÓN";
    default: return nullptr;
    }
}

// Set by overlay_carta_pintar and reused by overlay_aviso_carta while the texture stays valid.
static float carta_x, carta_y;  // resting place of the canvas's top-left corner

// Measures the texts first, sizes the canvas to fit them and then paints. Returns 0 when there is
// no canvas or the cleaned body is empty; the empty body also switches the card off. It works on
// copies, so shortening leaves the original texts whole.
int overlay_carta_pintar(int w, int h) {
    EstadoOverlays &o = overlays;
    char titulo[160], cuerpo[400], pie[240];
    SDL_strlcpy(titulo, o.carta_titulo, sizeof titulo);
    SDL_strlcpy(cuerpo, o.carta_texto, sizeof cuerpo);
    SDL_strlcpy(pie, o.carta_pie, sizeof pie);
    overlay_limpiar_texto(titulo);
    overlay_limpiar_texto(cuerpo);
    overlay_limpiar_texto(pie);
    if (!cuerpo[0]) {
        o.carta_activa = 0;
        return 0;
    }
    float S = overlay_lado(w, h), bar = (float)plataforma_alto_franja(h);
    float zt = 0.0215f * S, zc = 0.0255f * S, zp = 0.02f * S, ze = 0.0135f * S, m = 0.016f * S, A = 0.088f * S;
    float et = overlay_escala(zt), ec = overlay_escala(zc), ep = overlay_escala(zp), ee = overlay_escala(ze);
    int imagen = o.carta_pixeles != nullptr;
    // The art follows the image's shape within limits: a 1:2 image would be 0.5 A wide and gets
    // 0.8 A, with the excess cropped.
    float arte = imagen ? SDL_clamp(A * o.carta_ancho / o.carta_alto, 0.8f * A, 1.2f * A) : A;
    // Widest text line allowed, never below 0.22 S even in a narrow window.
    float envolver = SDL_max(0.22f * S, 0.4f * w - (m + arte) - 2 * m);
    overlay_ajustar_texto(titulo, sizeof titulo, et, envolver);
    overlay_ajustar_texto(pie, sizeof pie, ep, envolver);

    char lineas[2][256];
    int n = 1;
    if (medir(ec, cuerpo) <= envolver) {
        SDL_strlcpy(lineas[0], cuerpo, sizeof lineas[0]);
    } else {
        // The last space (or the end) within the first 254 bytes after which the prefix still fits.
        int corte = -1;
        size_t largo = strlen(cuerpo);
        for (size_t i = 1; i <= SDL_min(largo, (size_t)254); i++) {
            // Candidate cuts are the spaces and the end of the text. For "uno dos tres" they are
            // 3, 7 and 12; if 7 fits and 12 does not, the lines are "uno dos" and "tres".
            if (i < largo && cuerpo[i] != ' ') continue;
            char prefijo[256];
            memcpy(prefijo, cuerpo, i);
            prefijo[i] = 0;
            if (medir(ec, prefijo) <= envolver) corte = (int)i;
        }
        if (corte > 0) {
            memcpy(lineas[0], cuerpo, (size_t)corte);
            lineas[0][corte] = 0;
            const char *resto = cuerpo + corte;
            while (*resto == ' ') resto++;
            size_t lr = strlen(resto), l = lr > 255 ? corte_utf8(resto, 255) : lr;
            memcpy(lineas[1], resto, l);
            lineas[1][l] = 0;
            // The second line is the last one, so whatever does not fit in it is shortened.
            overlay_ajustar_texto(lineas[1], sizeof lineas[1], ec, envolver);
            n = lineas[1][0] ? 2 : 1;
        } else {
            // Not even the first word fits: keep a single shortened line.
            size_t l = corte_utf8(cuerpo, SDL_min(strlen(cuerpo), (size_t)255));
            memcpy(lineas[0], cuerpo, l);
            lineas[0][l] = 0;
            overlay_ajustar_texto(lineas[0], sizeof lineas[0], ec, envolver);
        }
    }
    float ancho_texto = 0;
    for (int i = 0; i < n; i++) ancho_texto = SDL_max(ancho_texto, medir(ec, lineas[i]));
    const char *etiqueta = etiqueta_carta(o.carta_tipo, o.carta_ultra, plataforma_idioma_ingles());
    // The panel's width depends on the pill's, so it is measured here and painted later.
    float pastilla = etiqueta ? overlay_arte_etiqueta(nullptr, 0, 0, 0, 0, ee, ze, etiqueta, 0, 0) : 0;
    // The pill sits in the title row; a lone space makes that row exist when there is no title.
    if (etiqueta && !titulo[0]) SDL_strlcpy(titulo, " ", sizeof titulo);
    if (titulo[0]) {
        float fila = medir(et, titulo) + (etiqueta ? pastilla + m : 0);
        if (fila >= ancho_texto) ancho_texto = fila;
    }
    if (pie[0]) ancho_texto = SDL_max(ancho_texto, medir(ep, pie));
    float alto_titulo = titulo[0] ? 1.3f * zt : 0, alto_pie = pie[0] ? 1.4f * zp : 0;
    float bloque = alto_titulo + 1.28f * zc * n + alto_pie;
    float pw = m + arte + m + ancho_texto + 1.2f * m, ph = SDL_max(A, bloque) + 2 * m;
    // Clear margin around the panel for the shadow or halo.
    float g = SDL_max(2.0f, 0.01f * S);
    int cw = (int)ceilf(2 * g + pw), ch = (int)ceilf(2 * g + ph);
    uint8_t *l = overlay_lienzo(cw, ch);
    if (!l) return 0;
    float fx = g + m + arte / 2, fy = g + ph / 2;
    overlay_arte_panel(l, cw, ch, g, g, pw, ph, 0.012f * S, SDL_max(1.0f, 0.0016f * S), fx, fy, 1.25f * A,
                       o.carta_ultra);
    if (imagen)
        overlay_arte_imagen(l, cw, ch, g + m, g + (ph - A) / 2, arte, A, 0.004f * S, SDL_max(1.0f, 0.0022f * S),
                            o.carta_ultra);
    else
        overlay_arte_medalla(l, cw, ch, fx, fy, 0.46f * A, o.carta_tipo, o.carta_ultra);
    static const uint8_t C_TITULO[3] = {247, 210, 112}, C_CUERPO[3] = {246, 242, 232}, C_PIE[3] = {160, 168, 186};
    // fin is the bottom of the text laid out so far. It starts where the whole block is centred in
    // the panel.
    float tx = g + m + arte + m, fin = g + (ph - bloque) / 2;
    if (titulo[0]) {
        float base = fin + 1.02f * zt;
        overlay_texto(l, cw, ch, tx, base, et, titulo, C_TITULO);
        if (etiqueta)
            overlay_arte_etiqueta(l, cw, ch, g + pw - 1.2f * m - pastilla, base - (zt - ze) * 0.15f, ee, ze, etiqueta,
                                  o.carta_ultra, 1);
        // 1.02 + 0.28 adds up to the 1.3 zt reserved in alto_titulo, as 1 + 0.28 does for the 1.28
        // zc of a body line. Change the steps and the reserved heights together.
        fin = base + 0.28f * zt;
    }
    for (int i = 0; i < n; i++) {
        float base = fin + zc;
        overlay_texto(l, cw, ch, tx, base, ec, lineas[i], C_CUERPO);
        fin = base + 0.28f * zc;
    }
    if (pie[0]) overlay_texto(l, cw, ch, tx, fin + 1.15f * zp, ep, pie, C_PIE);
    overlay_subir(&o.carta_cache, l, cw, ch, GL_LINEAR);
    // Adding g back places the panel itself, not the clear margin, 0.012 S from the right edge;
    // the top is corrected the same way.
    carta_x = w - cw - 0.012f * S + g;
    carta_y = bar + m - g;
    return 1;
}

void overlay_aviso_carta(int w, int h) {
    EstadoOverlays &o = overlays;
    if (!o.carta_activa) return;
    uint64_t ahora = plataforma_ms();
    // Leaving here once the time has passed also keeps the unsigned subtraction from carta_hasta
    // below from wrapping.
    if (ahora > o.carta_hasta) {
        o.carta_activa = 0;
        return;
    }
    if (!overlay_fuente()) return;
    // The key holds the start time and not the text, so a changed card shows up only if
    // carta_desde changes too.
    uint32_t clave = (uint32_t)(h * 13 + w * 7) ^ (uint32_t)o.carta_desde;
    if (clave != o.carta_cache.clave || !o.carta_cache.textura) {
        if (!overlay_carta_pintar(w, h)) return;
        o.carta_cache.clave = clave;
    }
    float e = SDL_min(1.0f, (ahora - o.carta_desde) / 320.0f);
    // Cubic slowdown over 320 ms: at 160 ms an eighth of the way is left. Rounding keeps the step
    // in whole pixels, as the texture is filtered linearly.
    float desplazamiento = roundf(powf(1 - e, 3) * (0.02f * w + o.carta_cache.ancho));
    // Fades in over 180 ms and out over the last 450 ms; the smallest value wins, so a short card
    // may never become fully opaque.
    float alfa = SDL_min(SDL_min(1.0f, (ahora - o.carta_desde) / 180.0f), (o.carta_hasta - ahora) / 450.0f);
    if (alfa <= 0.01f) return;
    overlay_dibujar(&o.carta_cache, carta_x + desplazamiento, carta_y, (float)o.carta_cache.ancho,
                    (float)o.carta_cache.alto, w, h, alfa);
}

// ---- Veils ----

void overlay_fondo_espera(int w, int h) {
    EstadoOverlays &o = overlays;
    EstadoPlataforma &p = plataforma;
    FuncionesGl &gl = p.gl;
    RectanguloImagen r = plataforma_rectangulo(w, h, p.franja, p.barra_speedrun, p.ajustes.aspecto);
    gl.Disable(GL_BLEND);
    if (p.ultima_funcion) {
        // Draws the last frame again through its own GL callback; without one, the last uploaded
        // pixel frame is used, and with neither nothing is drawn.
        if (r.ancho > 0 && r.alto > 0) p.ultima_funcion(p.ultimo_argumento, r.x, r.y, r.ancho, r.alto);
        // Ends any timing stage still open, so the overlay's own drawing is not charged to it.
        plataforma_tiempo_gpu(-1);
        // The callback may leave other GL state behind, so what the overlay quads rely on is set
        // again.
        gl.BindFramebuffer(GL_FRAMEBUFFER, 0);
        gl.Disable(GL_SCISSOR_TEST);
        gl.Disable(GL_BLEND);
        gl.Viewport(0, 0, w, h);
        gl.UseProgram(p.programa);
        gl.BindVertexArray(p.vao);
        gl.ActiveTexture(GL_TEXTURE0);
        gl.Uniform1i(p.u_tex, 0);
    } else if (p.cuadro_ancho >= 1 && r.ancho > 0) {
        int a = h - r.franja - r.barra;
        gl.Uniform1i(p.u_giro, 0);
        gl.Uniform1i(p.u_opaco, 1);
        gl.Uniform1f(p.u_brillo, 1.0f);
        gl.Uniform2f(p.u_desenfoque, 0.0f, 0.0f);
        overlay_dibujar_textura((float)r.x, (float)(r.franja + r.barra + (a - r.alto) / 2), (float)r.ancho,
                                (float)r.alto, w, h, p.textura_cuadro, 1.0f);
    } else {
        return;
    }
    if (!o.blanco) {
        static const uint8_t B[4] = {255, 255, 255, 255};
        // A single white pixel, created on first use and kept, serves as the source for a quad of
        // any size.
        o.blanco = plataforma_textura_rgba(B, 1, 1, 0);
    }
    gl.Enable(GL_BLEND);
    gl.BlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    gl.Uniform1i(p.u_opaco, 0);
    gl.Uniform1f(p.u_brillo, 0.0f);
    // With this blend, a quad of alpha 0.6 keeps 0.4 of the picture beneath.
    overlay_dibujar_textura(0, 0, (float)w, (float)h, w, h, o.blanco, 0.6f);
    // Later quads share this program, so its uniforms go back to neutral values.
    gl.Uniform1f(p.u_brillo, 1.0f);
    gl.Uniform1f(p.u_alfa, 1.0f);
    gl.Uniform2f(p.u_desenfoque, 0.0f, 0.0f);
    gl.Disable(GL_BLEND);
}

void overlay_velo(int w, int h) {
    EstadoOverlays &o = overlays;
    EstadoPlataforma &p = plataforma;
    const char *texto = p.velo_prueba;
    if (!texto[0]) return;
    FuncionesGl &gl = p.gl;
    // The copy has to come before the clear, because the window's current contents are what gets
    // blurred.
    overlay_copiar_ventana(w, h);
    gl.ClearColor(0, 0, 0, 1);
    gl.Clear(GL_COLOR_BUFFER_BIT);
    gl.Uniform1i(p.u_giro, 0);
    gl.Uniform1i(p.u_opaco, 1);
    gl.Uniform1f(p.u_alfa, 1.0f);
    gl.Uniform1f(p.u_brillo, 0.35f);
    // Seven pixels expressed in texture coordinates, so the blur has the same reach in both
    // directions.
    gl.Uniform2f(p.u_desenfoque, 7.0f / w, 7.0f / h);
    gl.BindTexture(GL_TEXTURE_2D, o.copia);
    overlay_destino(0, 0, (float)w, (float)h, w, h);
    gl.Uniform4f(p.u_uv, 0.0f, 1.0f, 1.0f, 0.0f);
    gl.DrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    gl.Uniform2f(p.u_desenfoque, 0.0f, 0.0f);
    gl.Uniform1f(p.u_brillo, 1.0f);
    // Without a font the darkened, blurred picture still stays on screen.
    if (!overlay_fuente()) return;
    uint32_t clave = overlay_hash(texto, 0) ^ (uint32_t)(w * 7 + h * 13);
    if (clave != o.velo_cache.clave || !o.velo_cache.textura) {
        float S = overlay_lado(w, h), bar = (float)plataforma_alto_franja(h);
        float e = overlay_escala(0.042f * S), tw = medir(e, texto);
        float bw = SDL_min(0.92f * w, tw + 0.1f * S), bh = 0.11f * S;
        float x = (w - bw) / 2, y = (h - bar - bh) / 2 + bar;
        uint8_t *l = overlay_lienzo(w, h);
        if (!l) return;
        overlay_glifos(l, w, h, x, y, bw, bh, 0.22f * bh, OSCURO, 0.94f, SDL_max(1.5f, 0.005f * S), ORO);
        overlay_texto(l, w, h, (w - tw) / 2, y + 0.64f * bh, e, texto, BLANCO);
        overlay_subir(&o.velo_cache, l, w, h, GL_NEAREST);
        o.velo_cache.clave = clave;
    }
    overlay_dibujar(&o.velo_cache, 0, 0, (float)w, (float)h, w, h, 1.0f);
}
