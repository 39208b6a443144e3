// The Oracle shop's look: while the shop owns the picture the draw hook on slot 10
// drops the game's primitives and, on the first one of a frame, queues the scene.
// Also the engine-made images the duel side shares: the orb and aura canvases of a
// colour and the button glyphs; and the text helpers.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>

#include "campo/cartas.h"
#include "hd/medios.h"
#include "mods/duelo.h"
#include "mods/funciones.h"
#include "mods/mods.h"
#include "mods/oraculo.h"

// The colour table has no eviction. Once it holds 8 colours, a ninth gets -1 from
// oraculo_lienzos_color until oraculo_olvidar_lienzos empties it.
static constexpr int32_t COLORES_MAX = 8;
// Sides are in pixels. The drawing formulas below carry their own centres (32 for the orb, 24 for
// the icon) and oraculo_botones passes 48 literally, so changing a side here means changing those
// too.
static constexpr int32_t ORBE_LADO = 64, AURA_ANCHO = 176, AURA_ALTO = 256, ICONO_LADO = 48;

// The first `cantidad` entries of colores, orbes and auras run in parallel: index i is one colour
// with its two canvases. The icons are plain pixels, built once and independent of the colour
// table.
static struct {
    uint32_t colores[COLORES_MAX];
    IdImagenHd orbes[COLORES_MAX], auras[COLORES_MAX];
    int32_t cantidad;
    uint8_t iconos[4][ICONO_LADO * ICONO_LADO * 4];
    bool iconos_hechos;
} escena;

// Stateless hash used as a random source: the same n and sal give the same value from 0 to 1, both
// ends included. A particle therefore keeps its speed, size and phase from frame to frame with
// nothing stored, and a different sal gives the same particle another trait.
float oraculo_azar_particula(uint32_t n, uint32_t sal) {
    uint32_t x = n ^ sal;
    x = ((x >> 15) ^ x) * 0x9E3779B1u;
    return (float)(((x >> 13) ^ x) & 0xFFFFu) / 65535.0f;
}

static float acotar01(float v) { return v < 0 ? 0 : v > 1 ? 1 : v; }
// Clamps before the cast, because converting a float outside the range of uint8_t is undefined. In
// between it rounds to the nearest, so 127.5 becomes 128.
static uint8_t canal(float v) { return (uint8_t)(v < 0 ? 0 : v > 255 ? 255 : lroundf(v)); }

// Paints a lit ball of the 0xRRGGBB colour. px must have room for 64 * 64 * 4 = 16384 bytes in R,
// G, B, A order, and the colour is not multiplied by the alpha.
void oraculo_pixeles_orbe(uint32_t color, uint8_t *px) {
    const float v[3] = {(float)(color >> 16 & 0xFF), (float)(color >> 8 & 0xFF), (float)(color & 0xFF)};
    for (int32_t i = 0; i < ORBE_LADO; i++)
        for (int32_t j = 0; j < ORBE_LADO; j++) {
            // Distances are taken from the pixel's centre, hence the half, so the ball is
            // symmetric about 32.
            float dx = (float)j + 0.5f - 32, dy = (float)i + 0.5f - 32, d = sqrtf(dx * dx + dy * dy);
            // One pixel of soft edge: full cover up to distance 26.5, none from 27.5 on. At 27 the
            // cover is 0.5 and the alpha 128.
            float cobertura = acotar01(27.5f - d);
            // The light sits up and to the left, at column 24 and row 22, and falls to zero where
            // the squared distance reaches 947.7, about 31 pixels away.
            float l = acotar01(1 - (float)((j - 24) * (j - 24) + (i - 22) * (i - 22)) / 947.7f);
            // A small oval highlight around column 24, row 19, about 6.3 pixels wide and 4.2 high
            // to each side of its centre.
            float h = acotar01(1 - ((float)((j - 24) * (j - 24)) / 40 + (float)((i - 19) * (i - 19)) / 18));
            uint8_t *p = px + 4 * (i * ORBE_LADO + j);
            for (int k = 0; k < 3; k++) {
                // Where l is 1 a channel of 100 becomes 120 + 89.25 = 209.25; where l is 0 it
                // drops to 45. Beyond distance 24 the 0.55 factor darkens the rim, which gives the
                // ball its outline.
                float c = ((0.75f * l + 0.45f) * v[k] + 0.35f * l * l * 255) * (d > 24 ? 0.55f : 1.0f);
                c = c < 0 ? 0 : c > 255 ? 255 : c;
                p[k] = canal(c + 200 * h);
            }
            p[3] = canal(cobertura * 255);
        }
}

// Paints a glowing frame from the signed distance to a rounded rectangle. px must hold 176 * 256 *
// 4 bytes. The middle stays transparent, so whatever lies under the aura shows through it.
void oraculo_pixeles_aura(uint32_t color, uint8_t *px) {
    // For the width of 176 the corner radius is 8.8 and the margin about 20.3. The rectangle is
    // inset by that margin on every side, so the outer glow has room to reach zero before the
    // canvas ends.
    const float w = AURA_ANCHO, hh = AURA_ALTO, radio = w * 0.05f, borde = 3 * w / 26;
    const float v[3] = {(float)(color >> 16 & 0xFF), (float)(color >> 8 & 0xFF), (float)(color & 0xFF)};
    for (int32_t y = 0; y < AURA_ALTO; y++)
        for (int32_t x = 0; x < AURA_ANCHO; x++) {
            // The absolute value folds the four quadrants into one, so a single corner formula
            // serves all of them.
            float qx = fabsf((float)x + 0.5f - w / 2) - (w / 2 - borde - radio);
            float qy = fabsf((float)y + 0.5f - hh / 2) - (hh / 2 - borde - radio);
            float ex = qx > 0 ? qx : 0, ey = qy > 0 ? qy : 0;
            // d is negative inside the rectangle, 0 on its edge and positive outside. The fminf
            // term measures the inside, the square root the outside and the rounded corners.
            float d = fminf(fmaxf(qx, qy), 0) + sqrtf(ex * ex + ey * ey) - radio;
            // Outside, the glow fades along a curve and ends at distance `borde`. Inside, it fades
            // within 4 pixels: d = -2 gives 0.475 and d = -4 gives 0.
            float a = d >= 0 ? powf(acotar01(1 - d / borde), 1.3f) : acotar01(1 + d / 4) * 0.95f;
            uint8_t *p = px + 4 * (y * AURA_ANCHO + x);
            // Within 1.5 pixels of the edge the colour moves 45% of the way to white, drawing a
            // bright line: a channel of 100 becomes 170.
            for (int k = 0; k < 3; k++) p[k] = canal(fabsf(d) < 1.5f ? v[k] + (255 - v[k]) * 0.45f : v[k]);
            p[3] = canal(a * 255);
        }
}

static IdImagenHd lienzo_de(const uint8_t *px, int32_t w, int32_t h) {
    IdImagenHd id = lienzo_crear(w, h);
    int32_t a = 0, b = 0;
    uint8_t *destino = id ? lienzo_pixeles(id, &a, &b) : nullptr;
    // The copy below is one block with no row handling, so it runs only when the canvas has
    // exactly the size asked for. Otherwise the id is returned with its pixels not filled in; it
    // is 0 if no canvas could be made.
    if (!destino || a != w || b != h) return id;
    memcpy(destino, px, (size_t)w * h * 4);
    lienzo_subir(id);
    return id;
}

// Finds or builds the pair of canvases for a colour and gives its index, or -1 when the table is
// full. The index holds until oraculo_olvidar_lienzos runs.
int32_t oraculo_lienzos_color(uint32_t color) {
    // The top byte is dropped before the search, so 0xFF112233 and 0x112233 share one entry.
    color &= 0xFFFFFF;
    for (int32_t i = 0; i < escena.cantidad; i++)
        if (escena.colores[i] == color) return i;
    if (escena.cantidad >= COLORES_MAX) return -1;
    // About 196 KB of pixels, too much to put on the stack. Being static, the buffers are shared
    // by all calls, so two calls must not overlap.
    static uint8_t orbe[ORBE_LADO * ORBE_LADO * 4], aura[AURA_ANCHO * AURA_ALTO * 4];
    oraculo_pixeles_orbe(color, orbe);
    oraculo_pixeles_aura(color, aura);
    int32_t i = escena.cantidad++;
    escena.colores[i] = color;
    escena.orbes[i] = lienzo_de(orbe, ORBE_LADO, ORBE_LADO);
    escena.auras[i] = lienzo_de(aura, AURA_ANCHO, AURA_ALTO);
    return i;
}

// Returns 0 and leaves the outputs untouched for an index outside the table. Either output pointer
// may be null when the caller wants just the other one.
int oraculo_lienzos_de(int32_t i, IdImagenHd *orbe, IdImagenHd *aura) {
    if (i < 0 || i >= escena.cantidad) return 0;
    if (orbe) *orbe = escena.orbes[i];
    if (aura) *aura = escena.auras[i];
    return 1;
}

// When set, this function answers for both getters below and the colour table is not used. Its
// first argument is 1 for the orb and 0 for the aura.
IdImagenHd (*oraculo_lienzo_prueba)(int orbe, uint32_t color) = nullptr;

IdImagenHd oraculo_lienzo_brillo(uint32_t color) {
    // Colour 0 stands for no glow and is answered before the test function or the table is
    // reached.
    if (!color) return 0;
    if (oraculo_lienzo_prueba) return oraculo_lienzo_prueba(0, color);
    int32_t i = oraculo_lienzos_color(color);
    return i < 0 ? 0 : escena.auras[i];
}

IdImagenHd oraculo_lienzo_orbe(uint32_t color) {
    if (!color) return 0;
    if (oraculo_lienzo_prueba) return oraculo_lienzo_prueba(1, color);
    int32_t i = oraculo_lienzos_color(color);
    return i < 0 ? 0 : escena.orbes[i];
}

// Releases both canvases of each used entry and empties the table. Ids and indices handed out
// earlier must not be used afterwards; the next request for a colour builds its canvases again.
void oraculo_olvidar_lienzos(void) {
    for (int32_t i = 0; i < escena.cantidad; i++) {
        lienzo_liberar(escena.orbes[i]);
        lienzo_liberar(escena.auras[i]);
    }
    escena.cantidad = 0;
}

// ---- Button glyphs ----

static float segmento(float px, float py, float ax, float ay, float bx, float by) {
    float vx = bx - ax, vy = by - ay, wx = px - ax, wy = py - ay;
    // t is the nearest point along the segment, held between its ends, so distances past an end
    // are measured to that end and strokes get round tips. The two ends must differ, or this
    // divides by zero.
    float t = acotar01((wx * vx + wy * vy) / (vx * vx + vy * vy));
    float dx = wx - t * vx, dy = wy - t * vy;
    return sqrtf(dx * dx + dy * dy);
}

// Gives 48 x 48 RGBA pixels for X, O, T or Q, and null for any other character. The pixels live in
// static storage: the caller must not free them.
const uint8_t *oraculo_icono_boton(char glifo) {
    static const char GLIFOS[] = "XOTQ";
    // strchr also finds the closing zero of the string, so a glyph of 0 would give index 4, past
    // the four icons. It is turned away first.
    const char *p = glifo ? strchr(GLIFOS, glifo) : nullptr;
    if (!p) return nullptr;
    // The first request for a known glyph draws all four icons; later ones just return a pointer.
    if (!escena.iconos_hechos) {
        static const uint32_t COLOR[4] = {0x7CB4F0, 0xFF6E6E, 0x46E2B4, 0xFF9AD0};
        for (int g = 0; g < 4; g++)
            for (int32_t f = 0; f < ICONO_LADO; f++)
                for (int32_t c = 0; c < ICONO_LADO; c++) {
                    float x = (float)c + 0.5f - 24, y = (float)f + 0.5f - 24, d;
                    // d is the distance to the glyph's centre line: two crossed diagonals, a ring
                    // of radius 13, three sides of a triangle, or a square outline 12 from the
                    // centre.
                    if (g == 0) d = fminf(segmento(x, y, -12, -12, 12, 12), segmento(x, y, -12, 12, 12, -12));
                    else if (g == 1) d = fabsf(sqrtf(x * x + y * y) - 13);
                    else if (g == 2)
                        d = fminf(fminf(segmento(x, y, 0, -15, 14, 11), segmento(x, y, 14, 11, -14, 11)),
                                  segmento(x, y, -14, 11, 0, -15));
                    else d = fabsf(fmaxf(fabsf(x), fabsf(y)) - 12);
                    uint8_t *q = escena.iconos[g] + 4 * (f * ICONO_LADO + c);
                    q[0] = (uint8_t)(COLOR[g] >> 16);
                    q[1] = (uint8_t)(COLOR[g] >> 8);
                    q[2] = (uint8_t)COLOR[g];
                    // Turns the distance into a stroke: opaque up to 2.4 pixels from the line and
                    // gone at 3.4, so edges are smooth. The colour is written even where the alpha
                    // is 0.
                    q[3] = canal(acotar01(1 - (d - 2.4f)) * 255);
                }
        escena.iconos_hechos = true;
    }
    return escena.iconos[p - GLIFOS];
}

// ---- Text helpers ----

void oraculo_miles(int64_t n, char *salida, size_t tamano) {
    char digitos[32];
    snprintf(digitos, sizeof digitos, "%lld", (long long)(n < 0 ? -n : n));
    // Language 1 groups digits with commas, the others with full stops.
    char separador = oraculo_idioma() == 1 ? ',' : '.';
    char t[48];
    size_t k = 0, l = strlen(digitos);
    // The digits were printed without a sign, so the minus goes in here and doesn't upset the
    // grouping.
    if (n < 0) t[k++] = '-';
    for (size_t i = 0; i < l; i++) {
        // A separator goes before a digit when the digits left are a multiple of three, but not at
        // the start. For 1234567 that is at i = 1 (6 left) and i = 4 (3 left), giving 1.234.567.
        if (i && (l - i) % 3 == 0) t[k++] = separador;
        t[k++] = digitos[i];
    }
    t[k] = 0;
    snprintf(salida, tamano, "%s", t);
}

// Copies the text if it fits the width, else the longest beginning that fits with "..." after it.
// If not even the dots fit, the dots alone are left. texto is read again after salida is written,
// so the two must not overlap.
void oraculo_recortar_texto(const char *texto, float tamano, float ancho, char *salida, size_t capacidad) {
    snprintf(salida, capacidad, "%s", texto);
    if (texto_ancho(tamano, salida) <= ancho) return;
    size_t l = strlen(texto);
    while (l > 0) {
        // Drops one whole UTF-8 character per turn: one byte back, then past any continuation
        // bytes (10xxxxxx). Cutting between the two bytes of an \"Á\" would leave a broken
        // character.
        l--;
        while (l > 0 && ((uint8_t)texto[l] & 0xC0) == 0x80) l--;
        snprintf(salida, capacidad, "%.*s...", (int)l, texto);
        if (texto_ancho(tamano, salida) <= ancho) return;
    }
}

// Hashes the owned records and the deck in order. mis_efectos puts the result in its canvas key,
// so placing or removing an effect, or a changed deck, causes a redraw without comparing the
// tables.
uint32_t oraculo_huella_efectos(void) {
    uint32_t h = ORACULO_FNV_BASE;
    const uint8_t *b = (const uint8_t *)oraculo_propios;
    // The records are hashed as raw bytes, 8 to each, so a change in any field alters the hash.
    for (uint32_t i = 0; i < 8 * oraculo_cantidad_propios; i++) h = (h ^ b[i]) * 16777619u;
    // Each deck entry goes in as one 16-bit value instead of two separate bytes.
    for (int32_t d = 0; d < 40; d++) h = (h ^ (uint16_t)oraculo_carta_mazo(d)) * 16777619u;
    return h;
}

// ---- The scene ----

static const float PI2 = 6.28318530718f;
static const uint32_t ADITIVO = 1;
// Room for 400 triangles, or 200 quads. A fuller batch is sent and a new one started.
static constexpr int32_t VERTICES_MAX = 1200;

// The origin, shake, zoom and frame numbers are set anew by each oraculo_dibujar_tienda, and the
// helpers below read them instead of taking them as arguments. The band canvas and its key last
// from frame to frame.
static struct {
    float ox, oy;        // the drawing origin
    float sx, sy;        // the shake
    float zoom;
    float f;             // the shop's frame count
    int32_t t;           // the state's frame
    // Triangles waiting to be queued, all of them textured with malla_id.
    VerticeHd malla[VERTICES_MAX];
    int32_t vertices;
    IdImagenHd malla_id;
    IdImagenHd banda;
    char clave_banda[200];
    uint32_t redibujos;  // canvas redraws (the benchmark and tests count them)
} sc;

uint32_t oraculo_redibujos_lienzos(void) { return sc.redibujos; }

// Sends the waiting triangles and empties the batch. Code that queues a rectangle directly must
// call this first, or triangles drawn earlier would be queued after it and land on top.
static void vaciar_malla(void) {
    if (sc.vertices >= 3) hd_encolar_malla(sc.malla_id, sc.malla, sc.vertices - sc.vertices % 3);
    sc.vertices = 0;
}

static void triangulo_malla(IdImagenHd id, const VerticeHd v[3]) {
    // A batch has a single image, so another image forces a flush, as does a batch with no room
    // for three more vertices. Drawing order is kept either way.
    if (id != sc.malla_id || sc.vertices + 3 > VERTICES_MAX) {
        vaciar_malla();
        sc.malla_id = id;
    }
    for (int k = 0; k < 3; k++) sc.malla[sc.vertices++] = v[k];
}

static VerticeHd vertice(float x, float y, float u, float v, int32_t alfa) {
    // The braces zero the fields not set here, among them `lim`, which niebla fills in afterwards.
    VerticeHd r{};
    r.x = x, r.y = y, r.u = u, r.v = v;
    r.alfa = (uint8_t)(alfa < 0 ? 0 : alfa > 255 ? 255 : alfa);
    r.brillo = 128;
    return r;
}

static void cuadrilatero(IdImagenHd id, const VerticeHd q[4]) {
    // Corners come as top left, top right, bottom left, bottom right. The two triangles share the
    // diagonal between corners 1 and 2; corners given clockwise would make a folded shape.
    const VerticeHd a[3] = {q[0], q[1], q[2]}, b[3] = {q[2], q[1], q[3]};
    triangulo_malla(id, a);
    triangulo_malla(id, b);
}

// Draws an image centred on x, y in the shop's 320 x 240 space. `tam` is its width, and the height
// follows from the image's proportions.
void oraculo_sprite(const ImagenOraculo &im, float x, float y, float tam, float alfa, uint32_t modo, int zoom) {
    // Many callers compute alfa from a sine that can go below zero and rely on this test to hide
    // the sprite for that part of the cycle.
    if (!im.id || alfa <= 0 || tam < 0.5f) return;
    if (zoom) {
        // Zoom works around the point (160, 140), which stays put. With a zoom of 1.5, x = 100
        // moves to 70 and the width grows by half.
        x = (x - 160) * sc.zoom + 160;
        y = (y - 140) * sc.zoom + 140;
        tam *= sc.zoom;
    }
    float alto = tam * (float)im.alto / (float)(im.ancho < 1 ? 1 : im.ancho);
    // The rectangle skips the triangle batch, so the batch goes out first to keep the drawing
    // order.
    vaciar_malla();
    hd_encolar_rect_flotante(im.id, sc.ox + x + sc.sx - tam / 2, sc.oy + y + sc.sy - alto / 2, tam, alto, 0, 0, 0, 0,
                             (int32_t)(alfa > 255 ? 255 : alfa), modo);
}

// Draws the image as a square turned by `angulo` radians; `medio` is half its side, and the
// image's own proportions are not used. The zoom is not optional here as it is in oraculo_sprite.
void oraculo_sprite_girado(const ImagenOraculo &im, float x, float y, float medio, float angulo, float alfa) {
    if (!im.id || alfa <= 0) return;
    x = (x - 160) * sc.zoom + 160 + sc.sx;
    y = (y - 140) * sc.zoom + 140 + sc.sy;
    float h = medio * sc.zoom, c = cosf(angulo), s = sinf(angulo);
    static const float ESQ[4][2] = {{-1, -1}, {1, -1}, {-1, 1}, {1, 1}};
    VerticeHd q[4];
    for (int k = 0; k < 4; k++) {
        float dx = ESQ[k][0] * h, dy = ESQ[k][1] * h;
        // Rotates the corner about the centre. As y grows downwards, a positive angle turns the
        // image clockwise on screen.
        q[k] = vertice(x + dx * c - dy * s, y + dx * s + dy * c, (ESQ[k][0] + 1) / 2, (ESQ[k][1] + 1) / 2,
                       (int32_t)alfa);
    }
    cuadrilatero(im.id, q);
}

static float r_(uint32_t n, uint32_t sal) { return oraculo_azar_particula(n, sal); }
// floorf rounds down for negatives too, so the result stays in the 0 to 1 cycle: -0.25 gives 0.75.
static float frac(float v) { return v - floorf(v); }
// Eases in and out, with no speed at either end: 0.25 gives about 0.16 and 0.5 gives 0.5. Input
// outside 0 to 1 is clamped.
static float suave(float u) {
    u = acotar01(u);
    return u * u * (3 - 2 * u);
}

static void fondo(void) {
    const ImagenOraculo &im = oraculo_catalogo.fondo;
    if (!im.id) return;
    float f = sc.f;
    // k is the share of the texture in view. At zoom 1 it breathes between about 0.91 and 0.98
    // over 900 frames. The shop's zoom counts for just 35% here, so the background seems farther
    // away than the orbs.
    float k = 1.0f / ((1.06f + 0.04f * sinf(PI2 * f / 900)) * (1 + 0.35f * (sc.zoom - 1)));
    // The two drifts have different periods, 1300 and 1700 frames, so the path doesn't close into
    // a short visible loop.
    float u0 = 0.5f - k / 2 + 0.018f * sinf(PI2 * f / 1300), v0 = 0.5f - k / 2 + 0.012f * sinf(PI2 * f / 1700);
    // The quad overhangs the screen by 4 on each side. The shake moves it by at most 2.5, so no
    // bare edge appears.
    float x0 = -4 + sc.sx, y0 = -4 + sc.sy, x1 = 324 + sc.sx, y1 = 244 + sc.sy;
    VerticeHd q[4] = {vertice(x0, y0, u0, v0, 255), vertice(x1, y0, u0 + k, v0, 255), vertice(x0, y1, u0, v0 + k, 255),
                      vertice(x1, y1, u0 + k, v0 + k, 255)};
    cuadrilatero(im.id, q);
}

static void niebla(float y, float alto, float velocidad, int32_t alfa) {
    const ImagenOraculo &im = oraculo_catalogo.niebla;
    if (!im.id) return;
    // The shift grows without limit with the frame count, which is why the texture must tile. The
    // sign of `velocidad` sets the direction, and the two fog layers use opposite signs.
    float u0 = sc.f * velocidad;
    VerticeHd q[4] = {vertice(0, y, u0, 0, alfa), vertice(320, y, u0 + 1, 0, alfa), vertice(0, y + alto, u0, 1, alfa),
                      vertice(320, y + alto, u0 + 1, 1, alfa)};
    for (VerticeHd &v : q) v.lim[2] = v.lim[3] = 1;  // tiles of size 1
    cuadrilatero(im.id, q);
}

static void chispas(void) {
    const ImagenOraculo &im = oraculo_catalogo.chispa;
    for (uint32_t i = 0; i < 34; i++) {
        // The multiplier spreads the small consecutive indices over 32 bits, so neighbouring
        // sparks get unrelated traits.
        uint32_t n = i * 0x9E3779B1u;
        // q is the spark's place in its climb, from 0 to 1 and then over again. The rate lies
        // between 0.12 and 0.37 climbs per 300 frames, so one climb takes roughly 810 to 2500
        // frames.
        float q = frac((0.12f + 0.25f * r_(n, 0x0BD794EE)) * sc.f / 300 + r_(n, 0x91C35F65));
        float x = 10 + 300 * r_(n, 0x17AF29DC) + 8 * sinf(PI2 * (r_(n, 0x9D9AF453) + sc.f / 240));
        float y = 250 - 270 * q;
        // The sine is zero at both ends of the climb, which hides the jump from y = -20 back to
        // 250.
        oraculo_sprite(im, x, y, 3 + 5 * r_(n, 0x2386BECA), sinf(3.14159265f * q) * 170, ADITIVO, 1);
    }
}

// Seed k (7 for the big orb), the images of orb `orbe`.
static void llamas_orbe(int32_t k, int32_t orbe, float cx, float cy, float S, float A, int delante) {
    const CatalogoOraculo &c = oraculo_catalogo;
    // An orb index outside the catalogue falls back to the first orb.
    const OrbeOraculo &b = c.orbes[orbe >= 0 && orbe < c.cantidad_orbes ? orbe : 0];
    const float f = sc.f;
    for (uint32_t i = 0; i < 22; i++) {
        uint32_t n = (uint32_t)k * 0xE6D5C492u - i * 0x61C88647u;
        float w = 0.6f + 0.7f * r_(n, 0x0BD794EE), ra = r_(n, 0x91C35F65);
        float ang = (0.07f + 0.05f * w) * f + PI2 * ra;
        // Flames with a negative sine are on the far half of the ellipse. Callers run this
        // function with delante 0, draw the orb, then run it with 1; each flame passes this test
        // in just one of the two calls, so it seems to circle behind and in front.
        if ((sinf(ang) < 0) == (delante != 0)) continue;
        float radio = (0.62f + 0.22f * r_(n, 0x17AF29DC)) * S;
        // The factor 0.32 flattens the orbit, as if seen from a little above, and the last term
        // makes each flame bob.
        float x = cx + radio * cosf(ang), y = cy + 0.32f * radio * sinf(ang) - 0.08f * S * sinf(PI2 * ra + 0.02f * f);
        float alfa = (0.55f + 0.45f * sinf(0.09f * w * f + PI2 * ra)) * A * (delante ? 0.95f : 0.45f);
        // Particle sizes are given for an orb 58 wide, the selected one in the row, and scale with
        // S.
        float tam = (9 + 6 * r_(n, 0x9D9AF453)) * S / 58;
        oraculo_sprite(b.brillo, x, y, tam, alfa, ADITIVO, 1);
        oraculo_sprite(c.chispa, x, y, tam * 0.38f, alfa * 0.75f, ADITIVO, 1);
    }
    // The rising embers and the glints belong to the front call alone; without this return they
    // would be drawn twice.
    if (!delante) return;
    for (uint32_t i = 0; i < 10; i++) {
        uint32_t n = (uint32_t)k * 0x432B4666u - i * 0x61C88647u;
        float base = r_(n, 0x2386BECA);
        // Embers rise from 0.3 S below the centre to 1.3 S above it, and their alpha is zero at
        // both ends, so the restart doesn't show.
        float q = frac((0.004f + 0.004f * r_(n, 0xA9728941)) * f + base);
        float x = cx + (r_(n, 0x2F5E53B8) - 0.5f) * 1.1f * S + 4 * sinf(9 * base + 0.03f * f);
        float y = cy + 0.3f * S - 1.6f * S * q;
        float alfa = sinf(3.14159265f * q) * A;
        oraculo_sprite(b.brillo, x, y, 8 * S / 58, alfa, ADITIVO, 1);
        oraculo_sprite(c.chispa, x, y, 3 * S / 58, alfa * 2 / 3, ADITIVO, 1);
    }
    for (uint32_t i = 0; i < 5; i++) {
        uint32_t n = (uint32_t)k * 0x9F80C83Au - i * 0x61C88647u;
        float g = PI2 * r_(n, 0xB54A1E2F), s = sinf(g + 0.11f * f);
        // A glint shows just while its sine is above 0.3. Its alpha starts from that same 0.3, so
        // it swells up from nothing instead of popping in.
        if (s < 0.3f) continue;
        float radio = (0.4f + 0.45f * r_(n, 0x3B35E8A6)) * S;
        oraculo_sprite(c.chispa, cx + radio * cosf(0.05f * f + g), cy + 0.8f * radio * sinf(0.05f * f + g), 7,
                       (s - 0.3f) * A * 1.4f, ADITIVO, 1);
    }
}

// Spaces n orbs 84 apart around x = 160: three stand at 76, 160 and 244, four at 34, 118, 202 and
// 286. The band uses it as well, so names and prices stay under their orbs.
float oraculo_x_orbe(int32_t i, int32_t n) { return 160 + 84 * ((float)i - (float)(n - 1) / 2); }

// Draws the row at overall opacity `a`, from 0 to 255. The order for each orb matters: glow, far
// flames, orb, near flames.
static void fila_orbes(float a) {
    const CatalogoOraculo &c = oraculo_catalogo;
    const TiendaOraculo &o = oraculo_tienda;
    for (int32_t i = 0; i < c.cantidad_orbes; i++) {
        const OrbeOraculo &b = c.orbes[i];
        bool sel = i == o.seleccion;
        // The 2.1 * i phase keeps the orbs from bobbing together, and the selected one stands 8
        // higher.
        float x = oraculo_x_orbe(i, c.cantidad_orbes), y = 124 + 5 * sinf(2.1f * (float)i + PI2 * sc.f / 160) - (sel ? 8 : 0);
        float tam = sel ? 58 : 42, base = sel ? a : a * 190 / 255;
        if (sel) oraculo_sprite(b.brillo, x, y, 120 + 10 * sinf(PI2 * sc.f / 90), a * 200 / 255, ADITIVO, 1);
        llamas_orbe(i, i, x, y, tam, (sel ? 255.0f : 150.0f) * base / 255, 0);
        oraculo_sprite(b.orbe, x, y, tam, base, 0, 1);
        if (sel) oraculo_sprite(b.orbe, x, y, tam, (0.1f + 0.08f * sinf(PI2 * sc.f / 70)) * a, ADITIVO, 1);
        llamas_orbe(i, i, x, y, tam, (sel ? 255.0f : 150.0f) * base / 255, 1);
    }
}

static void revelar(int32_t t) {
    const CatalogoOraculo &c = oraculo_catalogo;
    // A negative revelado_orbe, meaning none, is taken as orb 0, as in orbe_grande.
    int32_t k = oraculo_tienda.revelado_orbe < 0 ? 0 : oraculo_tienda.revelado_orbe;
    const OrbeOraculo &b = c.orbes[k < c.cantidad_orbes ? k : 0];
    // The row of orbs fades out over the first 30 frames.
    if (t < 30) fila_orbes(255 - (float)t * 255 / 30);
    for (uint32_t i = 0; i < 44; i++) {
        uint32_t n = i * 0x9E3779B1u;
        // Each flame starts between frames 18 and 52 and lasts 62 frames, so the last ones are
        // gone by frame 114.
        float q = ((float)t - 18 - 34 * r_(n, 0x2F5E53B8)) / 62;
        if (!(q > 0 && q < 1)) continue;
        float ang = PI2 * r_(n, 0xB54A1E2F) + 3.2f * q * q;
        // Flames begin 150 to 240 away and fall to the centre. The square of q makes them speed
        // up, while the angle adds 3.2 radians, about half a turn.
        float radio = (150 + 90 * r_(n, 0x3B35E8A6)) * (1 - q * q);
        float x = 160 + radio * cosf(ang), y = 112 + 0.75f * radio * sinf(ang);
        float alfa = fminf(5 * q, 1) * 255;
        oraculo_sprite(b.llama, x, y, 26 * (1 - 0.55f * q * q), alfa, ADITIVO, 1);
        oraculo_sprite(c.chispa, x, y, 6, alfa / 2, ADITIVO, 1);
    }
    if (t >= 31) {
        // From frame 31 the glow widens by 1.6 a frame until it is 152 wide at frame 100, and its
        // alpha climbs by 3 a frame up to 230.
        float m = fminf(fmaxf((float)t - 30, 0), 70);
        oraculo_sprite(b.brillo, 160, 112, 40 + 1.6f * m, fminf(fmaxf(3 * ((float)t - 30), 0), 230), ADITIVO, 1);
    }
}

// Draws the revealed orb at height y. `p` is how far it has appeared, from 0 to 1; S is its final
// width.
static void orbe_grande(float p, float y, float S) {
    const CatalogoOraculo &c = oraculo_catalogo;
    int32_t k = oraculo_tienda.revelado_orbe < 0 ? 0 : oraculo_tienda.revelado_orbe;
    const OrbeOraculo &b = c.orbes[k < c.cantidad_orbes ? k : 0];
    // Growth with an overshoot: p = 0 gives a size of 0, p near 0.58 about 1.1 times the final
    // one, and p = 1 exactly 1.
    float q = acotar01(p) - 1, e = 1 + 2.70158f * q * q * q + 1.70158f * q * q;
    float yy = y + 4 * sinf(PI2 * sc.f / 140);
    oraculo_sprite(b.brillo, 160, yy, 12 * sinf(PI2 * sc.f / 80) + 2.2f * S * e, 140, ADITIVO, 1);
    for (int i = 0; i < 10; i++) {
        float a = PI2 * ((float)i / 10 + sc.f / 300);
        float radio = 0.85f * S * e;
        oraculo_sprite(c.chispa, 160 + radio * cosf(a), yy + 0.35f * radio * sinf(a), 5 * sc.zoom, 150, ADITIVO, 1);
    }
    llamas_orbe(7, k, 160, yy, S * e, 230, 0);
    oraculo_sprite(b.orbe, 160, yy, S * e, 255, 0, 1);
    oraculo_sprite(b.orbe, 160, yy, S * e, 28 + 22 * sinf(PI2 * sc.f / 60), ADITIVO, 1);
    llamas_orbe(7, k, 160, yy, S * e, 230, 1);
}

static void texto_centrado(IdImagenHd l, float x, float y, float tam, uint32_t color, const char *t) {
    texto_dibujar(l, x - texto_ancho(tam, t) / 2, y, tam, color, 255, t);
}

// ---- Texts on canvases ----

float oraculo_texto_titulo(IdImagenHd l, float x, float y, float tam, uint32_t color, const char *t, int centrado,
                           float ancho_max) {
    char r[256];
    // A width limit of 0 or less means no limit, so a huge width is passed on and nothing is cut.
    oraculo_recortar_texto(t, tam, ancho_max > 0 ? ancho_max : 1e9f, r, sizeof r);
    float w = texto_ancho(tam, r);
    float x0 = centrado ? x - w / 2 : x;
    float hecho = nombres_dibujar(l, x0, y, tam, color, ancho_max > 0 ? ancho_max : 1e9f, r);
    // nombres_dibujar gets the first try; when it reports no width drawn, the ordinary text
    // drawing takes over. The returned width comes from texto_ancho in both cases.
    if (hecho <= 0) texto_dibujar(l, x0, y, tam, color, 255, r);
    return w;
}

// Words split at blanks and line breaks, wrapped into the width; gives the bottom.
float oraculo_texto_ajustado(IdImagenHd l, float x, float y, float ancho, float tam, uint32_t color, const char *t,
                             int dibujar) {
    // Builds one line at a time. With `dibujar` 0 the same steps run without painting, so a caller
    // can measure the height first and be sure that the drawn text wraps alike.
    char linea[512] = "";
    float yy = y;
    const char *p = t;
    bool algo = false;
    while (true) {
        while (*p == ' ') p++;
        const char *fin = p;
        while (*fin && *fin != ' ' && *fin != '\n') fin++;
        if (fin > p) {
            char prueba[512];
            snprintf(prueba, sizeof prueba, "%s%s%.*s", linea, linea[0] ? " " : "", (int)(fin - p), p);
            // The word starts a new line when it no longer fits. The linea[0] test lets a word
            // wider than the whole box have a line of its own instead of leaving an empty one
            // before it.
            if (linea[0] && texto_ancho(tam, prueba) > ancho) {
                if (dibujar) texto_dibujar(l, x, yy, tam, color, 255, linea);
                yy += tam + 3;
                snprintf(linea, sizeof linea, "%.*s", (int)(fin - p), p);
            } else {
                snprintf(linea, sizeof linea, "%s", prueba);
            }
            algo = true;
        }
        if (*fin == '\n' || !*fin) {
            // A line break or the end of the text closes the line. An empty line made by a break
            // still moves down by tam + 3.
            if (linea[0] || *fin == '\n') {
                if (dibujar && linea[0]) texto_dibujar(l, x, yy, tam, color, 255, linea);
                if (linea[0] || *fin == '\n') yy += tam + 3;
            }
            linea[0] = 0;
            if (!*fin) break;
            p = fin + 1;
            continue;
        }
        p = fin;
    }
    // Two lines of size 10 from y = 140 give 166, the gap after the last line included. Text with
    // no words gives y back.
    return algo ? yy : y;
}

static void caja(IdImagenHd l, float x, float y, float w, float h, float radio, uint32_t a, uint32_t b, float grosor,
                 uint32_t borde) {
    lienzo_rectangulo(l, x, y, w, h, radio, a, b);
    if (grosor > 0) lienzo_marco(l, x, y, w, h, grosor, borde);
}

// The hint bar: items centred on x 160.
void oraculo_botones(IdImagenHd l, float y, const char *glifos, const char *const *etiquetas, int n) {
    // The total is measured before anything is drawn, because the left edge depends on it.
    // `etiquetas` needs n non-null entries; an empty string means a button without a label.
    float total = 0;
    for (int i = 0; i < n; i++) {
        float w = 13 + (etiquetas[i][0] ? texto_ancho(10, etiquetas[i]) + 4 : 0);
        // A button without a label is followed by a gap of 3 instead of 12, so it reads as one
        // pair with the next. The last gap is left out, or the bar would sit off centre. The
        // drawing loop below repeats these widths and must change with them.
        total += w + (i + 1 < n ? (etiquetas[i][0] ? 12 : 3) : 0);
    }
    float x = 160 - total / 2;
    for (int i = 0; i < n; i++) {
        caja(l, x, y, 13, 13, 6.5f, 0x2A2238E6u, 0x120E1AE6u, 1, 0xC9A34EFFu);
        if (const uint8_t *ic = oraculo_icono_boton(glifos[i]))
            lienzo_dibujar_imagen(l, ic, 48, 48, x + 1.5f, y + 1.5f, 10, 10, 255, 128);
        else {
            // Glyphs without an icon, such as the arrows < and >, are written as text in the same
            // round button.
            char g[2] = {glifos[i], 0};
            texto_centrado(l, x + 6.5f, y + 1.5f, 10, 0xF7D987FFu, g);
        }
        if (etiquetas[i][0]) texto_dibujar(l, x + 17, y + 1.5f, 10, 0xE8E0F0FFu, 255, etiquetas[i]);
        x += 13 + (etiquetas[i][0] ? texto_ancho(10, etiquetas[i]) + 4 : 0) + (etiquetas[i][0] ? 12 : 3);
    }
}

// Picks the current language's column from a table of labels. `salida` must have room for n
// pointers, and they point at the table's own strings.
static const char *const *pistas(const char *const (*tabla)[3], int n, const char **salida) {
    int idioma = oraculo_idioma();
    for (int i = 0; i < n; i++) salida[i] = tabla[i][idioma];
    return salida;
}

// Gives 0xRRGGBB, with a default colour for an orb outside the catalogue. Canvas colours are
// 0xRRGGBBAA, which is why callers shift it left by 8 and add an alpha.
static uint32_t color_orbe(uint8_t o) {
    return o < oraculo_catalogo.cantidad_orbes ? oraculo_catalogo.orbes[o].color : ORACULO_COLOR_ORO;
}

static const char *nombre_efecto(const EfectoOraculo *e) { return e ? oraculo_texto_idioma(e->nombre) : "?"; }
static const char *desc_efecto(const EfectoOraculo *e) {
    if (!e) return "";
    int i = oraculo_idioma();
    // An effect with no description in the current language shows the one of language 0.
    return e->desc[i][0] ? e->desc[i] : e->desc[0];
}

// A screen canvas made on first use; 1 when its key changed and it must be redrawn
// (the new key kept, the canvas cleared).
static int lienzo_por_clave(IdImagenHd &l, char *guardada, size_t tamano, const char *clave) {
    // A canvas that lienzo_registro no longer knows is made again, not just one that was never
    // made.
    if (!l || !lienzo_registro(l)) {
        l = lienzo_pantalla(4);
        // A new canvas is blank, so the old key must not match, or the redraw would be skipped and
        // the screen stay empty.
        guardada[0] = 1;  // never a key
    }
    // 0 can also mean that there is no canvas at all, so callers check the id separately before
    // using it.
    if (!l || !strcmp(clave, guardada)) return 0;
    snprintf(guardada, tamano, "%s", clave);
    sc.redibujos++;
    lienzo_llenar(l, 0);
    return 1;
}

// The top band: title, stars, the owned count, the orb names and prices, the message.
static void banda(void) {
    const TiendaOraculo &o = oraculo_tienda;
    const CatalogoOraculo &c = oraculo_catalogo;
    // Folds the screens into four band layouts: choosing, orb shown, effect shown, and the rest,
    // which have no button hints here. Moving between screens of the same layout needs no redraw.
    int sub = o.pantalla == 2 ? 0 : o.pantalla == 4 ? 1 : o.pantalla == 5 ? 2 : 3;
    uint32_t estrellas = oraculo_estrellas();
    char clave[200];
    // The band is repainted when this string changes. A value newly drawn on the band has to be
    // added here, or the old picture would stay.
    snprintf(clave, sizeof clave, "%d|%d|%u|%d|%s|%d|%d", sub, (int)o.seleccion, (unsigned)estrellas,
             (int)oraculo_cantidad_propios, oraculo_mensaje_activo(), oraculo_idioma(), (int)c.cantidad_orbes);
    if (lienzo_por_clave(sc.banda, sc.clave_banda, sizeof sc.clave_banda, clave)) {
        int idioma = oraculo_idioma();
        lienzo_rectangulo(sc.banda, 0, 0, 320, 34, 0, 0x0A0612B0u, 0x0A061200u);
        texto_centrado(sc.banda, 160, 6, 22, 0xF7D987FFu, idioma == 1 ? "ORACLE" : "ORÁCULO");
        char t[64];
        oraculo_miles(estrellas, t, sizeof t);
        float w = texto_ancho(12, t);
        // The count is right-aligned at x = 306, and the star is placed from the same width so
        // that it stays just left of the number.
        texto_dibujar(sc.banda, 306 - w, 8, 12, 0xFFF1C0FFu, 255, t);
        lienzo_estrella(sc.banda, 306 - w - 10, 14, 6, 0xFFD34AFFu);
        static const char *const EFECTOS[3] = {"Efectos: %d", "Effects: %d", "Efeitos: %d"};
        snprintf(t, sizeof t, EFECTOS[idioma], (int)oraculo_cantidad_propios);
        texto_dibujar(sc.banda, 12, 9, 10, 0xC8B8E8FFu, 255, t);
        static const char *const PRUEBA[3] = {"PRUEBA: gratis y en orden", "TEST: free and in order",
                                              "TESTE: grátis e em ordem"};
        if (o.prueba) texto_dibujar(sc.banda, 12, 21, 8, 0x8FE3A8FFu, 255, PRUEBA[idioma]);
        if (sub == 0)
            for (int32_t i = 0; i < c.cantidad_orbes; i++) {
                const OrbeOraculo &b = c.orbes[i];
                bool sel = i == o.seleccion;
                float x = oraculo_x_orbe(i, c.cantidad_orbes);
                char nombre[80];
                oraculo_recortar_texto(oraculo_texto_idioma(b.nombre), sel ? 12 : 10, 80, nombre, sizeof nombre);
                texto_centrado(sc.banda, x, 64, sel ? 12.0f : 10.0f, b.color << 8 | (sel ? 0xFF : 0xB0), nombre);
                oraculo_miles(b.precio, t, sizeof t);
                // In test mode each price counts as affordable; otherwise a price beyond the
                // player's stars is shown in red.
                bool alcanza = o.prueba || oraculo_alcanza(estrellas, b.precio);
                float pw = texto_ancho(11, t);
                texto_dibujar(sc.banda, x - pw / 2 + 5, 79, 11, alcanza ? 0xFFF1C0FFu : 0xE06A6AFFu, 255, t);
                lienzo_estrella(sc.banda, x - pw / 2 - 3, 85, 4.5f, 0xFFD34AFFu);
            }
        const char *pts[4];
        if (sub == 0) {
            static const char *const P[4][3] = {{"Elegir", "Choose", "Escolher"}, {"Comprar", "Buy", "Comprar"},
                                                {"Mis efectos", "My effects", "Meus efeitos"}, {"Salir", "Exit", "Sair"}};
            // The first label is empty so that < sits tight against >, and the two arrows share
            // the label for choosing. The remaining labels follow the order of the glyph string.
            const char *con_flecha[5] = {"", nullptr, nullptr, nullptr, nullptr};
            pistas(P, 4, pts);
            for (int i = 0; i < 4; i++) con_flecha[i + 1] = pts[i];
            oraculo_botones(sc.banda, 222, "<>XTO", con_flecha, 5);
        } else if (sub == 1) {
            static const char *const P[1][3] = {{"Ver el efecto", "See the effect", "Ver o efeito"}};
            oraculo_botones(sc.banda, 222, "X", pistas(P, 1, pts), 1);
        } else if (sub == 2) {
            static const char *const P[2][3] = {{"Continuar", "Continue", "Continuar"},
                                                {"Ponerlo en una carta", "Put it on a card", "Colocar numa carta"}};
            oraculo_botones(sc.banda, 222, "XT", pistas(P, 2, pts), 2);
        }
        const char *m = oraculo_mensaje_activo();
        if (*m) {
            float mw = texto_ancho(11, m) + 24;
            lienzo_rectangulo(sc.banda, 160 - mw / 2, 218 - 9.5f, mw, 19, 7, 0x2A1838FFu, 0x160C22FFu);
            lienzo_marco(sc.banda, 160 - mw / 2, 218 - 9.5f, mw, 19, 1, 0xC9A34EFFu);
            texto_centrado(sc.banda, 160, 221 - 9.5f + 1, 11, 0xFFE8C8FFu, m);
        }
        lienzo_subir(sc.banda);
    }
    // During the reveal the band loses 12 of alpha a frame and is gone at frame 22. The fade is
    // applied when the canvas is queued, so the canvas isn't redrawn for it.
    int32_t alfa = o.pantalla == 3 ? 255 - 12 * sc.t : 255;
    if (sc.banda && alfa > 0) hd_encolar_rect(sc.banda, (int32_t)sc.ox, (int32_t)sc.oy, 320, 240, 0, 0, 0, 0, alfa, 0);
}

static struct {
    IdImagenHd lista, revelado;
    char clave_lista[128], clave_revelado[64];
} pantallas;

// Draws the two list screens on one canvas: 8 lists the owned effects, 9 chooses the deck card for
// one of them. The screen number is part of the key, so switching repaints it.
static void mis_efectos(void) {
    const TiendaOraculo &o = oraculo_tienda;
    char clave[128];
    snprintf(clave, sizeof clave, "%d|%d|%d|%d|%d|%d|%u|%d", (int)o.pantalla, (int)o.cursor, (int)o.arriba,
             (int)o.mazo_cursor, (int)o.mazo_arriba, (int)o.a_poner, (unsigned)oraculo_huella_efectos(), oraculo_idioma());
    int redibujar = lienzo_por_clave(pantallas.lista, pantallas.clave_lista, sizeof pantallas.clave_lista, clave);
    IdImagenHd l = pantallas.lista;
    if (!l) return;
    if (redibujar) {
        caja(l, 16, 38, 288, 178, 9, 0x140C22F2u, 0x0A0612F2u, 1.2f, 0xC9A34EFFu);
        int32_t n = (int32_t)oraculo_cantidad_propios;
        char t[256];
        const char *pts[3];
        if (o.pantalla == 8) {
            static const char *const TITULO[3] = {"Mis efectos", "My effects", "Meus efeitos"};
            snprintf(t, sizeof t, "%s (%d)", TITULO[oraculo_idioma()], (int)n);
            oraculo_texto_titulo(l, 160, 44, 14, 0xF7D987FFu, t, 1, 0);
            if (!n) {
                static const char *const VACIO[3] = {"Todavía no tienes efectos: compra un orbe", "No effects yet: buy an orb",
                                                     "Ainda sem efeitos: compre um orbe"};
                texto_centrado(l, 160, 110, 11, 0xC8B8E8FFu, VACIO[oraculo_idioma()]);
            }
            for (int32_t fila = 0; fila < 8 && o.arriba + fila < n; fila++) {
                int32_t k = o.arriba + fila;
                // The newest record comes first: with 5 records, row 0 shows index 4. The cursor
                // counts rows in this reversed order, so the description below turns it round in
                // the same way.
                const EfectoPropio &r = oraculo_propios[n - 1 - k];
                float y = 64 + 15 * (float)fila;
                if (k == o.cursor) lienzo_rectangulo(l, 22, y - 2, 276, 14, 4, 0x46306CD0u, 0x2C1E46D0u);
                uint32_t c = color_orbe(r.orbe);
                lienzo_rectangulo(l, 28, y + 2, 7, 7, 3.5f, c << 8 | 0xFF, c << 8 | 0xFF);
                texto_dibujar(l, 40, y, 10, 0xFFF4E0FFu, 255, nombre_efecto(oraculo_efecto_por_id(r.efecto)));
                char donde[128], corto[128];
                oraculo_ubicacion_efecto(r, donde, sizeof donde);
                oraculo_recortar_texto(donde, 9, 120, corto, sizeof corto);
                texto_dibujar(l, 292 - texto_ancho(9, corto), y + 1, 9,
                              oraculo_propio_puesto(r) ? (c << 8 | 0xE0) : 0x8C84A0FFu, 255, corto);
            }
            // With no records the index below would be -1, so the description is skipped.
            if (n) {
                lienzo_rectangulo(l, 26, 184, 268, 1, 0, 0xC9A34E60u, 0xC9A34E60u);
                const EfectoPropio &r = oraculo_propios[n - 1 - o.cursor];
                oraculo_texto_ajustado(l, 26, 188, 268, 9, 0xD8D0E8FFu, desc_efecto(oraculo_efecto_por_id(r.efecto)), 1);
            }
            static const char *const P[3][3] = {{"Poner en una carta", "Put on a card", "Colocar numa carta"},
                                                {"Quitar", "Remove", "Tirar"},
                                                {"Volver", "Back", "Voltar"}};
            oraculo_botones(l, 222, "XQO", pistas(P, 3, pts), 3);
        } else {
            static const char *const TITULO[3] = {"¿En qué carta pones «%s»?", "Which card gets «%s»?",
                                                  "Em qual carta vai «%s»?"};
            // a_poner is a direct index into oraculo_propios, not a reversed row like the cursor.
            // Out of range it gives no effect, and the title shows \"?\".
            const EfectoOraculo *e = o.a_poner >= 0 && o.a_poner < n
                                         ? oraculo_efecto_por_id(oraculo_propios[o.a_poner].efecto) : nullptr;
            snprintf(t, sizeof t, TITULO[oraculo_idioma()], nombre_efecto(e));
            oraculo_texto_titulo(l, 160, 44, 14, 0xF7D987FFu, t, 1, 270);
            for (int32_t fila = 0; fila < 8 && o.mazo_arriba + fila < PARTIDA_CARTAS_MAZO; fila++) {
                int32_t d = o.mazo_arriba + fila, carta = oraculo_carta_mazo(d);
                float y = 61 + 18 * (float)fila;
                if (d == o.mazo_cursor) lienzo_rectangulo(l, 22, y - 2, 276, 17, 4, 0x46306CD0u, 0x2C1E46D0u);
                // An empty deck slot keeps its row and its cursor bar but shows nothing else.
                if (!carta) continue;
                DatosCarta dc{};
                // Types below TIPO_PRIMERO_NO_MONSTRUO are monsters. Other cards are dimmed and
                // get neither attack and defence nor effect slots.
                bool monstruo = carta_datos(&dc, carta)->tipo < TIPO_PRIMERO_NO_MONSTRUO;
                int32_t aw = 0, ah = 0;
                if (uint8_t *arte = carta_arte_chica(carta, &aw, &ah)) {
                    lienzo_dibujar_imagen(l, arte, aw, ah, 26, y - 1, 19, 15, monstruo ? 255 : 110, 128);
                    // The art belongs to this code once returned and is freed after drawing. It is
                    // fetched while repainting the canvas, not on each frame.
                    free(arte);
                }
                uint32_t ind[3];
                // Effects belong to one copy of a card, so two equal cards in the deck can show
                // different ones. `ind` receives their indices into oraculo_propios.
                uint32_t m = oraculo_efectos_de_copia(carta, oraculo_copia_en_mazo(d), ind);
                int mayor = -1;
                // The highest orb index among the effects sets the colour of the card's name; -1
                // means it has none.
                for (uint32_t i = 0; i < m; i++) mayor = std::max(mayor, (int)oraculo_propios[ind[i]].orbe);
                uint32_t color = !monstruo ? 0x7C7490FFu : mayor < 0 ? 0xFFF4E0FFu : color_orbe((uint8_t)mayor) << 8 | 0xFF;
                char nombre[128], corto[128];
                oraculo_nombre_mazo(d, nombre, sizeof nombre);
                // A monster's name stops at x = 208 to leave room for attack and defence at 214.
                // Other cards have the wider space to themselves.
                oraculo_recortar_texto(nombre, 10, monstruo ? 158 : 230, corto, sizeof corto);
                texto_dibujar(l, 50, y + 1, 10, color, 255, corto);
                if (!monstruo) continue;
                snprintf(t, sizeof t, "%d/%d", (int)dc.atk, (int)dc.def);
                texto_dibujar(l, 214, y + 1, 9, 0xB8B0D0FFu, 255, t);
                // Three slots for each monster: a filled dot in the orb's colour for each effect
                // it has, an empty frame for the rest.
                for (uint32_t k = 0; k < 3; k++) {
                    float px = 270 + 10 * (float)k;
                    if (k < m) {
                        uint32_t c = color_orbe(oraculo_propios[ind[k]].orbe) << 8 | 0xFF;
                        lienzo_rectangulo(l, px, y + 2, 8, 8, 4, c, c);
                    } else {
                        lienzo_marco(l, px, y + 2, 8, 8, 0.8f, 0x6C6488FFu);
                    }
                }
            }
            static const char *const P[2][3] = {{"Poner", "Put", "Colocar"}, {"Volver", "Back", "Voltar"}};
            oraculo_botones(l, 222, "XO", pistas(P, 2, pts), 2);
        }
        lienzo_subir(l);
    }
    // The list fades in by 24 a frame and is opaque from frame 11.
    int32_t a = 24 * sc.t;
    hd_encolar_rect(l, (int32_t)sc.ox, (int32_t)sc.oy, 320, 240, 0, 0, 0, 0, a > 255 ? 255 : a, 0);
}

// Shows the card with the won effect; `e` runs from 0 to 1 as it appears. The animation is applied
// when queueing, so the canvas is painted once for each effect, orb and language.
static void pantalla_revelado(float e) {
    const TiendaOraculo &o = oraculo_tienda;
    const CatalogoOraculo &c = oraculo_catalogo;
    if (o.revelado < 0 || o.revelado >= c.cantidad_efectos) return;
    char clave[64];
    snprintf(clave, sizeof clave, "%d|%d|%d", (int)o.revelado_orbe, (int)o.revelado, oraculo_idioma());
    int redibujar = lienzo_por_clave(pantallas.revelado, pantallas.clave_revelado, sizeof pantallas.clave_revelado, clave);
    IdImagenHd l = pantallas.revelado;
    if (!l) return;
    if (redibujar) {
        const EfectoOraculo &ef = c.efectos[o.revelado];
        uint32_t color = color_orbe((uint8_t)(o.revelado_orbe < 0 ? 0 : o.revelado_orbe));
        const char *desc = desc_efecto(&ef);
        // A first pass without painting finds where the description ends, because the box must be
        // drawn before the text that goes over it.
        float abajo = oraculo_texto_ajustado(l, 48, 140, 224, 10, 0, desc, 0);
        // The box starts at 96, so it ends 10 below the text, with its height held between 70 and
        // 128. One line ends at 153 and gets the minimum of 70; three lines end at 179 and get 93.
        float h = std::min(std::max(abajo - 86, 70.0f), 128.0f);
        caja(l, 34, 96, 252, h, 10, 0x1A1028F0u, 0x0C0814F0u, 1.5f, color << 8 | 0xFF);
        lienzo_marco(l, 38, 100, 244, h - 8, 0.6f, color << 8 | 0x70);
        int32_t orbe = o.revelado_orbe < 0 ? 0 : o.revelado_orbe;
        oraculo_texto_titulo(l, 160, 104, 9, color << 8 | 0xD0, oraculo_texto_idioma(c.orbes[orbe].nombre), 1, 230);
        oraculo_texto_titulo(l, 160, 116, 15, 0xFFF4D0FFu, oraculo_texto_idioma(ef.nombre), 1, 236);
        oraculo_texto_ajustado(l, 48, 140, 224, 10, 0xE4DCF0FFu, desc, 1);
        lienzo_subir(l);
    }
    // The card rises its last 14 units while it fades in.
    hd_encolar_rect_flotante(l, sc.ox, sc.oy + (1 - e) * 14, 320, 240, 0, 0, 0, 0, (int32_t)(e * 255), 0);
}

// Draws one frame of the shop from back to front: background, runes, fog, sparks, pedestal, orbs,
// near fog, flash and then the text canvases. It reads the shop's state and sets `sc` first,
// because the helpers depend on it.
void oraculo_dibujar_tienda(float origen_x, float origen_y) {
    const TiendaOraculo &o = oraculo_tienda;
    const CatalogoOraculo &c = oraculo_catalogo;
    if (!c.listo) return;
    sc.ox = origen_x, sc.oy = origen_y;
    sc.zoom = o.zoom;
    sc.f = (float)o.cuadro_tienda;
    sc.t = (int32_t)o.cuadro;
    sc.sx = sc.sy = 0;
    sc.vertices = 0;
    const float t = (float)sc.t;
    // The shake lasts from frame 98 to 115 and dies away: its strength is 18/18 at the start and
    // 1/18 at the end.
    if (o.pantalla == 3 && sc.t >= 98 && sc.t <= 115) {
        sc.sx = sinf(2.3f * t) * 2.5f * (116 - t) / 18;
        sc.sy = cosf(3.1f * t) * 2 * (116 - t) / 18;
    }
    const float f = sc.f;
    fondo();
    oraculo_sprite_girado(c.runas, 160, 126, 118, PI2 * f / 1400, 150 + 40 * sinf(PI2 * f / 200));
    oraculo_sprite_girado(c.runas, 160, 126, 70, -PI2 * f / 900, 90);
    niebla(150, 100, 0.0006f, 90);
    chispas();
    int32_t sel = o.seleccion < c.cantidad_orbes ? o.seleccion : 0;
    // During the reveal the light behind the pedestal grows by 2 a frame from frame 40, up to 120
    // more at frame 100.
    float extra = o.pantalla == 3 ? fminf(fmaxf(2 * (t - 40), 0), 120) : 0;
    oraculo_sprite(c.orbes[sel].brillo, 160, 162, 190, 70 + 40 * sinf(PI2 * f / 150) + extra, ADITIVO, 0);
    // Width and height both grow with the zoom, and the centre, at y = 196 without zoom, moves
    // away from y = 140 as it does for the sprites.
    float pw = 170 * sc.zoom, ph = pw * (float)c.pedestal.alto / (float)(c.pedestal.ancho < 1 ? 1 : c.pedestal.ancho);
    if (c.pedestal.id) {
        vaciar_malla();
        hd_encolar_rect_flotante(c.pedestal.id, sc.ox + 160 + sc.sx - pw / 2, sc.oy + 140 + 56 * sc.zoom + sc.sy - ph / 2,
                                 pw, ph, 0, 0, 0, 0, 255, 0);
    }
    if (o.pantalla == 2 || o.pantalla == 6 || o.pantalla == 7) fila_orbes(255);
    else if (o.pantalla == 8 || o.pantalla == 9) fila_orbes(70);
    if (o.pantalla == 3) {
        revelar(sc.t);
        // The big orb starts growing at frame 104, when the flash is at its brightest and hides
        // its appearance.
        if (sc.t >= 104) orbe_grande((t - 104) / 20, 112, 56);
    } else if (o.pantalla == 4) {
        orbe_grande(1, 112, 56);
    } else if (o.pantalla == 5) {
        float e = suave(t / 16);
        // Over 16 frames the orb rises from y = 112 to 64 and shrinks from 56 to 38, making room
        // for the effect's card.
        orbe_grande(1, 112 - 48 * e, 56 - 18 * e);
    }
    niebla(186, 70, -0.0009f, 70);
    if (o.pantalla == 3 && sc.t >= 96 && sc.t <= 149) {
        // The flash climbs over frames 96 to 103, is full at 104 and then falls evenly; at frame
        // 127 it is at half.
        float a = sc.t < 104 ? (t - 96) * 255 / 8 : (1 - (t - 104) / 46) * 255;
        // The flash is queued twice, and since it adds light the second layer makes it brighter
        // than one image at full alpha could be.
        for (int i = 0; i < 2; i++) {
            vaciar_malla();
            if (c.destello.id && a > 0)
                hd_encolar_rect_flotante(c.destello.id, sc.ox - 40, sc.oy - 40, 400, 320, 0, 0, 0, 0,
                                         (int32_t)(a > 255 ? 255 : a), ADITIVO);
        }
    }
    // Sends the near fog before the canvases go over it. Triangles left in the batch would be
    // lost, since the next frame starts by emptying it.
    vaciar_malla();
    if (o.pantalla == 8 || o.pantalla == 9) mis_efectos();
    banda();
    if (o.pantalla == 5) pantalla_revelado(suave(t / 16));
}

// ---- The draw hook ----

uint32_t oraculo_gancho_dibujo(PrimitivaDescrita *primitiva, void *) {
    // While the shop doesn't own the picture, the game's primitives go on: untouched if the shop
    // is open, or through oraculo_marcas_dibujo if it is closed.
    if (!oraculo_dueno_imagen()) return oraculo_abierto() ? 0 : oraculo_marcas_dibujo(primitiva);
    // Starts at a value that the frame counter won't hold, so even frame 0 counts as new.
    static uint64_t dibujado = ~0ull;
    // The hook runs for many primitives in a frame. The first one queues the whole scene, at the
    // origin of its drawing area, and the others are just dropped by the return of 1.
    if (dibujado != mods_cuadro_contador) {
        dibujado = mods_cuadro_contador;
        oraculo_dibujar_tienda((float)primitiva->area_x, (float)primitiva->area_y);
    }
    return 1;
}
