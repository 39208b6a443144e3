// Attack effects on the 3D field: while the models act out a battle on the visible
// field, a procedural magic effect runs between the attacker and its target (a charge
// at the attacker, a projectile of one of thirteen classes chosen from the card's type
// and attribute, an impact at the target, particles), all as camera-facing quads of
// the field's batch over textures painted once at start-up.
#include "campo/ataque.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "campo/campo.h"
#include "campo/cartas.h"
#include "campo/modelos.h"
#include "hd/medios.h"
#include "mods/mods.h"
#include "nucleo/registro.h"

// Turns the battle state from modelos_estado_ataque into quads and particles, using small canvases
// painted beforehand. ataque_texturas has to run first, because ataque_dibujar returns at once
// until tex.hechas is set. The clock is the battle's own t: carga runs from the impacto time up to
// 80, then animar flies the projectile from 80 to 98 and plays the impact until 122. Both draw
// through cartel and rayo and also add particles to ef, which ataque_dibujar then moves, drops and
// draws. The textures, the effect and its random state are shared here, so an extra random draw
// changes the ones after it.
static const char ETIQUETA[] = "mods";

namespace {

// RGB per attribute. The row number is also the index into the six-entry arrays of TexturasAtaque,
// so an attribute must be 0 to 5 before it is used. Some classes name a row directly, such as
// brillo35[4] for class 1, to keep their colour whatever the card's attribute.
constexpr uint8_t COLORES_ATRIBUTO[6][3] = {
    {255, 240, 170}, {175, 90, 255}, {215, 160, 80}, {90, 185, 255}, {255, 150, 40}, {175, 255, 205},
};

struct Vec {
    float x, y, z;
};
Vec operator+(Vec a, Vec b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec operator-(Vec a, Vec b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec operator*(Vec a, float k) { return {a.x * k, a.y * k, a.z * k}; }
float largo(Vec a) { return std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z); }

TexturasAtaque tex;
EfectoAtaque ef;

// Gives 0 to 1 with both ends included, from the low 16 bits of the shared state. Callers write 2
// * azar() - 1 for a value from -1 to 1.
float azar(void) { return (float)(ataque_xorshift(&ef.azar) & 0xFFFF) / 65535.0f; }

// ---- Texture generators ----

uint8_t sat(float v) { return (uint8_t)std::clamp(v, 0.0f, 255.0f); }

// Calls f once per pixel with its column, row, position from the centre (about -1 to 1 on each
// axis), distance r and an rgba to fill in 0 to 255. When f answers false the pixel stays fully
// transparent from the memset. Returns 0 if the canvas or its pixels cannot be had, and the
// drawing forms skip an image of 0.
template <class F> IdImagenHd pintar(int32_t w, int32_t h, F f) {
    IdImagenHd l = lienzo_crear(w, h);
    if (!l) return 0;
    int32_t ancho, alto;
    uint8_t *p = lienzo_pixeles(l, &ancho, &alto);
    if (!p) return 0;
    memset(p, 0, (size_t)w * (size_t)h * 4);
    for (int32_t fila = 0; fila < h; fila++)
        for (int32_t col = 0; col < w; col++) {
            // The half pixel samples pixel centres, which keeps shapes symmetric: with w = 64,
            // column 0 gives -0.984 and column 63 gives +0.984.
            const float cx = ((float)col + 0.5f - (float)w / 2) / ((float)w / 2);
            const float cy = ((float)fila + 0.5f - (float)h / 2) / ((float)h / 2);
            float rgba[4] = {0, 0, 0, 0};
            if (f(col, fila, cx, cy, std::sqrt(cx * cx + cy * cy), rgba)) {
                uint8_t *q = p + 4 * ((size_t)fila * (size_t)w + (size_t)col);
                for (int i = 0; i < 4; i++) q[i] = sat(rgba[i]);
            }
        }
    hd_refrescar_imagen(l);
    return l;
}

// g = 0 gives the plain colour K and g = 1 gives white; a channel of 90 at g = 0.6 becomes 189.
// Alpha is left for the caller to set.
void mezcla(const uint8_t K[3], float g, float rgba[4]) {
    for (int i = 0; i < 3; i++) rgba[i] = (float)K[i] + (255 - (float)K[i]) * g;
}

// k0 is the radius of the whitened core: white at the centre, plain K from k0 outwards. Alpha
// falls as (1 - r) squared, so it is already down to a quarter at half the radius.
IdImagenHd brillo(const uint8_t K[3], float k0) {
    return pintar(64, 64, [&](int, int, float, float, float r, float *o) {
        if (r >= 1) return false;
        mezcla(K, r < k0 ? 1 - r / k0 : 0, o);
        o[3] = (1 - r) * (1 - r) * 255;
        return true;
    });
}

// The band is centred on r = 0.78 and 0.16 wide to each side, so it spans 0.62 to 0.94 and is not
// cut by the canvas edge.
IdImagenHd anillo(const uint8_t K[3]) {
    return pintar(64, 64, [&](int, int, float, float, float r, float *o) {
        float a = std::fabs(r - 0.78f);
        if (a > 0.16f) return false;
        float g = 1 - a / 0.16f;
        mezcla(K, 0.6f * g, o);
        o[3] = g * g * 255;
        return true;
    });
}

// Fades to nothing at both ends and both sides, with the peak in the middle, so a streak has no
// hard edge at any angle.
IdImagenHd estela(const uint8_t K[3]) {
    return pintar(64, 16, [&](int col, int fila, float, float, float, float *o) {
        float a = std::fabs(((float)fila + 0.5f) / 16 - 0.5f), x = ((float)col + 0.5f) / 64;
        float e = std::min(x, 1 - x), g = std::clamp((1 - 4 * a * a) * 2 * e, 0.0f, 1.0f);
        mezcla(K, g, o);
        o[3] = 255 * g;
        return true;
    });
}

// A disc of radius 0.95 with a disc of radius 0.78 cut out, the second shifted 0.28 to the right.
// Along the middle row that leaves -0.95 to -0.5 on the left and nothing on the right, hence the
// crescent. The two min terms soften the inner and outer edges.
IdImagenHd media_luna(const uint8_t K[3]) {
    return pintar(64, 64, [&](int, int, float cx, float cy, float r, float *o) {
        float r2 = std::sqrt((cx - 0.28f) * (cx - 0.28f) + cy * cy);
        if (r > 0.95f || r2 < 0.78f) return false;
        mezcla(K, 0.5f, o);
        o[3] = std::min(1.0f, (r2 - 0.78f) / 0.1f) * std::min(1.0f, (0.95f - r) / 0.17f) * 255;
        return true;
    });
}

// K null: the white beam.
IdImagenHd haz(const uint8_t *K) {
    // Colour and alpha depend on the row alone, so rayo can stretch the image along a beam of any
    // length without visible distortion. The rows run across the beam, with a bright core in the
    // middle 35%.
    return pintar(8, 32, [&](int, int fila, float, float, float, float *o) {
        float w = 2 * std::fabs(((float)fila + 0.5f) / 32 - 0.5f), nucleo = w < 0.35f ? 1 - w / 0.35f : 0;
        if (K) {
            mezcla(K, nucleo, o);
            o[3] = (1 - w * w) * 255;
        } else {
            o[0] = o[1] = o[2] = 255;
            o[3] = (1 - w * w) * 255 * (0.35f + 0.65f * nucleo);
        }
        return true;
    });
}

IdImagenHd llama(void) {
    return pintar(48, 64, [](int col, int fila, float, float, float, float *o) {
        float ty = ((float)fila + 0.5f) / 64;
        // The floor of 0.02 matters at the first and last rows, where the sine is close to zero
        // and hw is used as a divisor. The last factor makes the flame wider towards the higher
        // rows.
        float hw = std::max(0.02f, std::sin(3.14159f * ty) * 0.5f * (0.45f * ty + 0.55f));
        float a = std::fabs(((float)col + 0.5f) / 48 - 0.5f) / hw;
        if (a >= 1) return false;
        float g = (0.6f * ty + 0.4f) * (1 - a);
        o[0] = 255, o[1] = 165 * g + 90, o[2] = 120 * g * g + 20;
        o[3] = (1 - a) * (1 - a) * (ty < 0.15f ? ty / 0.15f : 1) * 255;
        return true;
    });
}

IdImagenHd hoja(void) {
    return pintar(32, 64, [](int col, int fila, float, float, float, float *o) {
        float a = std::fabs(((float)col + 0.5f) / 32 - 0.5f);
        if (!(2 * a < std::sin(((float)fila + 0.5f) / 64 * 3.14159f))) return false;
        // The darker vein covers the two middle columns, 15 and 16, where a is about 0.016; the
        // next column out is already at 0.047.
        float v = a < 0.04f ? 0.6f : 1;
        o[0] = 60 * v, o[1] = ((1 - 2 * a) * 80 + 150) * v, o[2] = 50 * v, o[3] = 255;
        return true;
    });
}

IdImagenHd roca(void) {
    return pintar(48, 48, [](int col, int fila, float cx, float cy, float r, float *o) {
        // The two sines bend the outline by at most 0.24 around 0.72, so R stays between 0.48 and
        // 0.96: positive for the division below and inside the canvas.
        float th = std::atan2(cy, cx), R = std::sin(3 * th + 0.7f) * 0.16f + 0.72f + std::sin(7 * th) * 0.08f;
        if (r > R) return false;
        float sombra = (1 - r / R) * 0.4f + 0.6f - 0.15f * cy, grano = std::sin(2.3f * (float)fila + 1.7f * (float)col) * 0.1f + 0.9f;
        o[0] = 150 * sombra * grano, o[1] = 110 * sombra * grano, o[2] = 70 * sombra * grano, o[3] = 255;
        return true;
    });
}

IdImagenHd estrella(void) {
    return pintar(48, 48, [](int, int, float cx, float cy, float, float *o) {
        // On an axis e is just the distance, so the points reach the canvas edge. On a diagonal it
        // grows 4.2 times as fast and reaches 1 at about 0.24, which pinches the shape into four
        // points. Alpha goes above 255 near the centre and relies on the clamp in sat.
        float a = std::fabs(cy), b = std::fabs(cx), e = 2.2f * std::sqrt(a * b) + a + b;
        if (e >= 1) return false;
        o[0] = 255, o[1] = 240 - 60 * e, o[2] = 150 - 100 * e, o[3] = (1 - e) * (1 - e) * 1.6f * 255;
        return true;
    });
}

IdImagenHd mancha(void) {
    return pintar(48, 48, [](int, int, float cx, float cy, float r, float *o) {
        // The sine stretches the distance by up to 15% either way, five times round the circle,
        // which turns a disc into a blob with five lobes.
        float rp = (std::sin(5 * std::atan2(cy, cx)) * 0.15f + 1) * r;
        if (rp >= 1) return false;
        float g = 1 - rp;
        o[0] = 60 + 40 * g, o[1] = 30 + 20 * g, o[2] = 90 + 60 * g, o[3] = g * g * 0.85f * 255;
        return true;
    });
}

IdImagenHd burbuja(void) {
    return pintar(32, 32, [](int, int, float cx, float cy, float r, float *o) {
        if (r >= 0.9f) return false;
        float h = std::sqrt((cx + 0.3f) * (cx + 0.3f) + (cy + 0.3f) * (cy + 0.3f)) < 0.25f ? 1 : 0;
        float e = (r / 0.9f) * (r / 0.9f) * 0.5f;
        o[0] = 120 + 135 * h, o[1] = 200 + 55 * h, o[2] = 255, o[3] = (1 - e) * 255;
        return true;
    });
}

IdImagenHd garras(void) {
    return pintar(64, 64, [](int col, int fila, float, float, float, float *o) {
        // a is 1 on the line x + y = 1 and drops towards the two corners the strokes point at, so
        // each stroke is thickest in its middle and tapers out.
        float x = ((float)col + 0.5f) / 64, y = ((float)fila + 0.5f) / 64, a = 1 - std::fabs(x + y - 1) * 1.3f;
        if (a <= 0) return false;
        float ancho = 0.1f * a + 0.08f, d = 1;
        // Takes the nearest of three parallel strokes, 0.22 apart in x - y. Starting d at 1 means
        // a pixel near none of them is left transparent.
        for (float k : {-0.22f, 0.0f, 0.22f}) d = std::min(d, std::fabs(x - y - k) * 2.2f / ancho);
        if (d >= 1) return false;
        float g = 1 - d;
        o[0] = 255, o[1] = 255 - 60 * g, o[2] = 255 - 90 * g, o[3] = 255 * g;
        return true;
    });
}

IdImagenHd circulo(void) {
    return pintar(96, 96, [](int, int, float cx, float cy, float r, float *o) {
        // Two rings, eight spokes between them and three lines through the centre. Adding 3.2
        // keeps the fmod argument positive: atan2 can return about -3.14, and a negative remainder
        // would pass the < 0.05 test and fill whole sectors.
        float th = std::atan2(cy, cx), i = 0;
        if (std::fabs(r - 0.9f) < 0.04f) i = 1.0f;
        else if (std::fabs(r - 0.62f) < 0.03f) i = 0.9f;
        else if (r > 0.62f && r < 0.9f && std::fmod(th + 3.2f, 0.785f) < 0.05f) i = 0.8f;
        else if (r > 0.1f && r < 0.62f && std::fabs(r * std::sin(3 * th)) < 0.03f) i = 0.7f;
        if (i == 0) return false;
        o[0] = 255, o[1] = 230, o[2] = 160, o[3] = 255 * i;
        return true;
    });
}

// ---- Drawing forms ----

void cartel(const CamaraCampo *c, IdImagenHd img, Vec centro, float ancho, float alto, float angulo, int32_t alfa,
            int32_t brillo_) {
    // A missing canvas or a fully faded piece costs no quad, so callers can pass an alpha that has
    // reached zero or gone below it.
    if (!img || alfa <= 0) return;
    // Sizes are enlarged by 1.45 here, so a width of 40 covers 58 units on the field. The quad is
    // turned within the x-y plane at one z.
    const float W = 1.45f * ancho, H = 1.45f * alto, cs = std::cos(angulo), sn = std::sin(angulo);
    const float l[4][2] = {{-W / 2, -H / 2}, {W / 2, -H / 2}, {W / 2, H / 2}, {-W / 2, H / 2}};
    float p[4][3];
    for (int i = 0; i < 4; i++) {
        p[i][0] = centro.x + l[i][0] * cs - l[i][1] * sn;
        p[i][1] = centro.y + l[i][0] * sn + l[i][1] * cs;
        p[i][2] = centro.z;
    }
    static const float uv[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    campo_lote_quad_brillo(c, img, p, uv, std::min(alfa, 255), brillo_);
    ef.quads++;
}

void cuadrado(const CamaraCampo *c, IdImagenHd img, Vec centro, float lado, float angulo, int32_t alfa, int32_t b) {
    cartel(c, img, centro, lado, lado, angulo, alfa, b);
}

// Draws the beam as two quads crossed at right angles along its axis, so it keeps some width when
// one of them is seen edge-on. Each call adds two to ef.quads. The u coordinate runs along the
// beam and v across it.
void rayo(const CamaraCampo *c, IdImagenHd img, Vec desde, Vec hasta, float ancho, int32_t alfa, int32_t b, float u0 = 0,
          float u1 = 1) {
    if (!img || alfa <= 0) return;
    Vec d = hasta - desde;
    float n = largo(d);
    // Also covers a projectile still at its start, where the length is zero and the division below
    // would fail.
    if (n < 1) return;
    // h is the horizontal direction at right angles to the beam. For a vertical beam it shrinks to
    // zero, so the x axis takes its place.
    Vec e = d * (1 / n), h = {-e.z, 0, e.x};
    float lh = largo(h);
    h = lh < 0.01f ? Vec{1, 0, 0} : h * (1 / lh);
    const float W = 1.45f * ancho;
    Vec x = {e.y * h.z - e.z * h.y, e.z * h.x - e.x * h.z, e.x * h.y - e.y * h.x};
    const float uv[4][2] = {{u0, 0}, {u1, 0}, {u1, 1}, {u0, 1}};
    for (Vec o : {h * (W / 2), x * (W / 2)}) {
        Vec q[4] = {desde - o, hasta - o, hasta + o, desde + o};
        float p[4][3];
        for (int i = 0; i < 4; i++) p[i][0] = q[i].x, p[i][1] = q[i].y, p[i][2] = q[i].z;
        campo_lote_quad_brillo(c, img, p, uv, std::min(alfa, 255), b);
        ef.quads++;
    }
}

}  // namespace

uint32_t ataque_xorshift(uint32_t *x) {
    uint32_t v = *x;
    v ^= v << 13;
    v ^= v >> 17;
    v ^= v << 5;
    // Zero is a fixed point of the three shifts: without this the generator would stay at 0 for
    // good. It can arise from a cleared effect or from the XORs that reseed it.
    if (v == 0) v = 0x9E3779B9u;
    return *x = v;
}

// Types 0 to 19 have a fixed class, except that type 0 becomes class 1 with attribute 4. From 20
// up the attribute decides: type 20 with attribute 3 gives class 3, and an attribute out of range
// counts as 0. Negative types give 0.
int32_t ataque_clase(int32_t tipo, int32_t atributo) {
    static const int8_t POR_ATRIBUTO[6] = {7, 6, 5, 3, 1, 4};
    switch (tipo) {
    case 0: return atributo == 4 ? 1 : 0;
    case 1: return 9;
    case 2: case 7: return 6;
    case 3: case 4: case 5: case 11: return 8;
    case 6: return 4;
    case 8: return 7;
    case 9: return 11;
    case 10: case 18: return 5;
    case 12: case 13: case 16: return 3;
    case 14: return 12;
    case 15: return 2;
    case 17: return 1;
    case 19: return 10;
    default: return tipo >= 20 ? POR_ATRIBUTO[atributo >= 0 && atributo < 6 ? atributo : 0] : 0;
    }
}

// When the pool is full the oldest particle is shifted out, so a new one always finds room. The
// pointer is good only until the next call or the next update, since both move entries; callers
// fill it in at once. The life starts at 0, and a particle left that way is dropped by the next
// update before it is drawn.
ParticulaAtaque *ataque_particula_nueva(void) {
    if (ef.n_particulas >= ATAQUE_PARTICULAS) {
        memmove(ef.particulas, ef.particulas + 1, sizeof(ParticulaAtaque) * (ATAQUE_PARTICULAS - 1));
        ef.n_particulas = ATAQUE_PARTICULAS - 1;
    }
    ParticulaAtaque *p = &ef.particulas[ef.n_particulas++];
    *p = ParticulaAtaque{};
    p->brillo = 128;
    return p;
}

ParticulaAtaque *ataque_particula(const float pos[3], const float dir[3], float dispersion, float escala, float vida,
                                  float tam) {
    ParticulaAtaque *p = ataque_particula_nueva();
    // escala multiplies the scatter as well as the direction, so dispersion is relative to the
    // direction's length: with a unit dir and 0.18 the scatter is up to 18% of the speed on each
    // axis.
    for (int i = 0; i < 3; i++) p->vel[i] = ((2 * azar() - 1) * dispersion + dir[i]) * escala;
    // Life varies from 0.7 to 1.3 times the one asked for. Both fields get the same value because
    // the fade is their ratio.
    p->vida = p->vida_inicial = (0.7f + 0.6f * azar()) * vida;
    p->tam = (0.7f + 0.6f * azar()) * tam;
    p->angulo = 6.283f * azar();
    p->giro = (2 * azar() - 1) * 0.2f;
    memcpy(p->pos, pos, sizeof p->pos);
    return p;
}

namespace {

ParticulaAtaque *particula(Vec pos, Vec dir, float dispersion, float escala, float vida, float tam) {
    const float p[3] = {pos.x, pos.y, pos.z}, d[3] = {dir.x, dir.y, dir.z};
    return ataque_particula(p, d, dispersion, escala, vida, tam);
}

IdImagenHd textura_clase(uint32_t clase) {
    switch (clase) {
    case 1: return tex.llama;
    case 3: return tex.burbuja;
    case 5: return tex.roca;
    case 6: return tex.mancha;
    case 10: return tex.hoja;
    default: return tex.estela[ef.atributo];
    }
}

// w is the charge's progress from 0 to 1. The glow grows from 14 to 60 on a smooth curve, with a
// pulse of 4 either way driven by the frame counter.
void carga(const CamaraCampo *c, Vec A, float w) {
    const float f = (float)mods_cuadro_contador, wp = std::clamp(w, 0.0f, 1.0f);
    const Vec centro = {A.x, A.y, A.z - 6};
    cuadrado(c, tex.brillo35[ef.atributo], centro, std::sin(0.6f * f) * 4 + 46 * wp * wp * (3 - 2 * wp) + 14, 0,
             (int32_t)(165 * w + 90), 150 + (int32_t)(60 * w));
    if (mods_cuadro_contador % 2 == 0 && w < 0.95f) {
        Vec g = {2 * azar() - 1, 2 * azar() - 1, 2 * azar() - 1};
        float n = largo(g);
        // Scales the random vector to length 1; the test avoids dividing by a length near zero.
        g = g * (1 / (n < 0.01f ? 1 : n));
        float e = 50 + 30 * azar();
        ParticulaAtaque *p = ataque_particula_nueva();
        // The particle starts e units out and moves e / 14 per frame for a life of 14, so it fades
        // as it closes on the centre. With e = 70 it moves 5 a frame and is 5 short when dropped.
        // This needs an exact life, so it is built by hand instead of through ataque_particula,
        // which randomises it.
        Vec pos = centro + g * e, vel = g * (-e / 14);
        p->pos[0] = pos.x, p->pos[1] = pos.y, p->pos[2] = pos.z;
        p->vel[0] = vel.x, p->vel[1] = vel.y, p->vel[2] = vel.z;
        p->vida = p->vida_inicial = 14;
        p->clase = 0, p->brillo = 200;
        p->tam = 6 + 6 * azar();
    }
}

// Expects t of 80 or more, since pc is only limited from above. muere enlarges the impact by half.
void animar(const CamaraCampo *c, Vec A, Vec B, float t, bool muere) {
    const Vec d = B - A;
    // L is at least 1, so u stays finite when attacker and target share a position.
    const float D = largo(d), L = std::max(D, 1.0f);
    const Vec u = d * (1 / L);
    // p is the flight's progress and s the time since arrival, negative until then. At t = 89, p =
    // 0.5 and s = -9; at t = 98, p = 1 and s = 0.
    const float p = (t - 80) / 18, pc = std::min(p, 1.0f), s = t - 98;
    const Vec P = A + d * pc;
    const uint64_t f = mods_cuadro_contador;
    const bool vuelo = p >= 0 && p < 1, impar = f & 1;
    const uint32_t at = ef.atributo;
    switch (ef.clase) {
    case 0:
    case 12: {
        // Stays 1 during the flight, then shrinks width and alpha together to nothing over the 14
        // units after arrival.
        const float q = s > 0 ? 1 - s / 14 : 1;
        if (q > 0) {
            // The sine makes the width flicker between 70% and 100%. Class 12 is the same beam at
            // less than half the width.
            const float w = (std::sin(1.9f * t) * 0.15f + 0.85f) * (ef.clase == 12 ? 9.0f : 22.0f) * q;
            rayo(c, tex.haz[at], A, P, 2.6f * w, (int32_t)(150 * q), 170);
            rayo(c, tex.haz_blanco, A, P, w, (int32_t)(255 * q), 255);
            cuadrado(c, tex.brillo35[at], A, 44 * q, 0, (int32_t)(230 * q), 220);
            cuadrado(c, tex.brillo35[at], P, (50 * pc + 30) * q, 0, (int32_t)(230 * q), 240);
            if (vuelo || s < 6)
                for (int i = 0; i < 2; i++) particula(P, u, 1.6f, 3.5f, 12, 10)->brillo = 220;
        }
        break;
    }
    case 1:
        if (vuelo || s < 4)
            for (int i = 0; i < 3; i++) {
                // A speed of D / 18 covers the whole distance in the 18 units of flight; for D =
                // 180 that is 8 to 12 per frame. Both values are drawn before the call because C++
                // does not fix the order in which arguments are evaluated, and the random sequence
                // would depend on the compiler.
                float esc = (0.8f + 0.4f * azar()) * D / 18, tam = 30 + 20 * azar();
                ParticulaAtaque *q = particula(A, u, 0.18f, esc, 16, tam);
                q->vel[1] -= 0.8f, q->clase = 1, q->brillo = 200, q->giro = (2 * azar() - 1) * 0.1f;
            }
        if (vuelo) cuadrado(c, tex.brillo35[4], A, 36, 0, 220, 230);
        break;
    case 2: {
        const float q = s > 0 ? 1 - s / 12 : 1;
        if (q > 0) {
            // Seeding from half the frame counter gives two consecutive frames the same bends, so
            // the bolt holds its shape for two frames before it jumps.
            ef.azar = (uint32_t)(f >> 1) ^ 0xABCD1234u;
            Vec previo = A;
            for (int k = 1; k <= 7; k++) {
                // Shows only the joints the flight has reached: at pc = 0.5 the third (0.43) is
                // drawn and the fourth (0.57) ends the loop.
                if ((float)k / 7 > pc) break;
                Vec punto = A + d * ((float)k / 7);
                // The seventh point gets no offset, so the finished bolt ends exactly on the
                // target.
                if (k < 7) punto = punto + Vec{(2 * azar() - 1) * 26, (2 * azar() - 1) * 22, (2 * azar() - 1) * 10};
                rayo(c, tex.haz_blanco, previo, punto, 9 * q, (int32_t)(255 * q), 255);
                rayo(c, tex.haz[at], previo, punto, 26 * q, (int32_t)(140 * q), 170);
                previo = punto;
            }
            // Mixes in the full frame counter, so that draws after the bolt differ between the two
            // frames that share its shape.
            ef.azar ^= (uint32_t)f * 0x9E3779B1u;
            cuadrado(c, tex.brillo35[at], A, 40 * q, 0, (int32_t)(255 * q), 240);
            if (pc >= 1) cuadrado(c, tex.brillo35[at], B, (std::sin(t) * 30 + 50) * q, 0, (int32_t)(255 * q), 255);
            if (vuelo && impar) particula(P, u, 1.5f, 3, 10, 8)->brillo = 230;
        }
        break;
    }
    case 3:
        if (vuelo) {
            for (int i = 0; i < 4; i++) {
                float esc = (0.9f + 0.2f * azar()) * D / 18, tam = 9 + 7 * azar();
                ParticulaAtaque *q = particula(A, u, 0.12f, esc, 20, tam);
                // The upward kick (y grows downwards here) works against the stronger gravity of
                // this class: -1.2 with 0.25 added per frame brings a particle back to level after
                // about ten frames.
                q->vel[1] -= 1.2f, q->clase = 1, q->brillo = 160;
            }
            cuadrado(c, tex.brillo35[3], A, 30, 0, 200, 200);
        }
        break;
    case 4:
        if (vuelo)
            for (int k = 0; k < 3; k++) {
                // Each copy trails the one before by 0.08 of the path, and a negative q means it
                // has not left yet. At t = 82, p is 0.11, so the copies are at 0.11 and 0.03 and
                // the third is skipped.
                float q = p - 0.08f * (float)k;
                if (q < 0) continue;
                Vec pos = A + d * q + Vec{std::sin(0.7f * t + (float)k) * 10, -10 + 10 * (float)k, 0};
                cuadrado(c, tex.media_luna[at], pos, 46, 0.6f * t + (float)k, 230, 170);
                if (impar) particula(pos, u, 0.6f, 0.4f, 10, 8)->brillo = 160;
            }
        break;
    case 5:
        if (vuelo)
            for (int k = 0; k < 3; k++) {
                float q = p - 0.1f * (float)k;
                if (q < 0) continue;
                // The sine lifts the path by 60 at halfway and by nothing at either end, so the
                // rocks are thrown in an arc. They fly side by side at -14, 0 and +14 in x.
                Vec pos = {A.x + d.x * q + 14 * (float)k - 14, A.y + d.y * q - 60 * std::sin(3.14159f * q), A.z + d.z * q};
                cuadrado(c, tex.roca, pos, 6 * ((float)k + 4), (0.1f * (float)k + 0.25f) * t, 255, 128);
            }
        break;
    case 6:
        if (vuelo) {
            cuadrado(c, tex.mancha, P, std::sin(t) * 6 + 54, 0.3f * t, 230, 128);
            cuadrado(c, tex.brillo35[1], P, 40, 0, 255, 200);
            float tam = 22 + 14 * azar();
            // The negative scale sends the particles back along the path, leaving a trail behind
            // the projectile.
            ParticulaAtaque *q = particula(P, u, 0.5f, -0.6f, 16, tam);
            q->vel[1] -= 0.5f, q->clase = 1, q->brillo = 110;
        }
        break;
    case 7:
        if (vuelo) {
            for (int k = 0; k < 5; k++) {
                float q = p - 0.05f * (float)k;
                if (q < 0) continue;
                // The circling radius shrinks from 26 to 0 with the path, so the stars spiral in
                // and meet at the target.
                float a = 0.35f * t + 1.25f * (float)k, radio = (1 - q) * 26;
                cuadrado(c, tex.estrella, A + d * q + Vec{std::cos(a), std::sin(a), 0} * radio, 22, a, 255, 200);
            }
            cuadrado(c, tex.brillo35[0], P, 38, 0, 200, 230);
        }
        break;
    case 8:
        if (vuelo) {
            cuadrado(c, tex.media_luna[at], P, 60, std::sin(1.3f * t) * 0.4f + 1.57f, 240, 200);
            if (impar) particula(P, u, 0.8f, -0.5f, 8, 8)->brillo = 200;
        }
        // The claw marks belong to the time after arrival: they grow from 70 to 90 while fading
        // out over 22 units.
        if (s >= 0 && s < 22)
            cuadrado(c, tex.garras, {B.x, B.y, B.z - 8}, 70 + 20 * s / 22, 0.3f, (int32_t)((1 - s / 22) * 255), 220);
        break;
    case 9:
        if (vuelo) {
            for (int k = 0; k < 3; k++) {
                float q = p - 0.06f * (float)k;
                if (q < 0) continue;
                cuadrado(c, tex.anillo[at], A + d * q, 34 + 10 * (float)k, 0.2f * t * ((float)k + 1), 230, 200);
            }
            cuadrado(c, tex.brillo35[at], P, 36, 0, 255, 230);
        }
        break;
    case 10:
        if (vuelo && !impar)
            for (int i = 0; i < 2; i++) {
                float esc = (0.8f + 0.4f * azar()) * D / 20, tam = 16 + 10 * azar();
                ParticulaAtaque *q = particula(A, u, 0.25f, esc, 22, tam);
                q->clase = 1, q->brillo = 128, q->giro = (2 * azar() - 1) * 0.35f, q->vel[1] -= 0.3f;
            }
        break;
    case 11:
        if (vuelo)
            for (int k = 0; k < 8; k++) {
                float q = p - 0.03f * (float)k;
                if (q < 0) continue;
                Vec pos = A + d * q +
                          Vec{std::sin(2.1f * (float)k + 0.9f * t) * 16, std::cos(1.7f * (float)k + 1.1f * t) * 12, 0};
                cuadrado(c, tex.mancha, pos, 14, 0.5f * t, 255, 90);
                cuadrado(c, tex.brillo60[at], pos, 10, 0, 220, 200);
            }
        break;
    }
    // The impact at the target, for every class.
    if (s >= 0 && s < 24) {
        const float v = s / 24, m = muere ? 1.5f : 1, vc = std::clamp(v, 0.0f, 1.0f);
        // The flash grows from 40 to 200 on a smooth curve, or from 60 to 300 when the target
        // dies. Halfway, at s = 12, it is 120 wide with an alpha of 63.
        const float lado = ((3 - 2 * vc) * vc * vc * 160 + 40) * m;
        cuadrado(c, tex.brillo35[at], B, lado, 0, (int32_t)((1 - v) * (1 - v) * 255), 250);
        cuadrado(c, tex.anillo[at], B, 1.3f * lado, 1.2f * v, (int32_t)((1 - v) * 255), 200);
        if (s < 2)
            for (int i = 0; i < 18; i++) {
                Vec dir = {2 * azar() - 1, 0, 0};
                // Lowering y by 0.3 gives a range of -1.3 to 0.7, so the burst leans upwards.
                dir.y = 2 * azar() - 1 - 0.3f;
                dir.z = 2 * azar() - 1;
                ParticulaAtaque *q = particula(B, dir, 0.3f, 4.5f * m, 18, 12);
                q->brillo = 230, q->vel[1] -= 1.5f;
            }
        // Adds n particles on every frame drawn while s is below s_max. A b of 0 keeps the default
        // brightness of 128, and a giro of 0 keeps the small random spin set by ataque_particula.
        auto rafaga = [&](int n, float s_max, float dy, float disp, float esc, float vida, float tam, int32_t b, float giro) {
            if (s >= s_max) return;
            for (int i = 0; i < n; i++) {
                Vec dir = {2 * azar() - 1, dy, 0};
                dir.z = 2 * azar() - 1;
                ParticulaAtaque *q = particula(B, dir, disp, esc, vida, tam);
                q->clase = 1;
                if (b) q->brillo = b;
                if (giro > 0) q->giro = (2 * azar() - 1) * giro;
            }
        };
        if (ef.clase == 1 && s < 3)
            for (int i = 0; i < 6; i++) {
                ParticulaAtaque *q = particula(B, u, 1.2f, 1.5f, 18, 34);
                q->clase = 1, q->brillo = 200, q->vel[1] -= 1.6f;
            }
        if (ef.clase == 3) rafaga(12, 2, -1, 0.5f, 4, 22, 10, 0, 0);
        if (ef.clase == 5) rafaga(8, 2, -0.6f, 0.5f, 3, 24, 30, 150, 0);
        if (ef.clase == 10) rafaga(8, 2, -0.8f, 0.6f, 3, 26, 16, 0, 0.4f);
    }
}

}  // namespace

// May be called again at no cost, as only the first call paints; the counter goes up on each call.
// A canvas that could not be made stays 0 and is not tried again until ataque_olvidar_texturas
// clears the set.
void ataque_texturas(void) {
    campo_simulado.ataque_texturas++;
    if (tex.hechas) return;
    for (int a = 0; a < 6; a++) {
        const uint8_t *K = COLORES_ATRIBUTO[a];
        tex.brillo35[a] = brillo(K, 0.35f);
        tex.anillo[a] = anillo(K);
        tex.brillo60[a] = brillo(K, 0.6f);
        tex.media_luna[a] = media_luna(K);
        tex.estela[a] = estela(K);
        tex.haz[a] = haz(K);
    }
    tex.llama = llama(), tex.haz_blanco = haz(nullptr), tex.hoja = hoja(), tex.roca = roca();
    tex.estrella = estrella(), tex.mancha = mancha(), tex.burbuja = burbuja(), tex.garras = garras();
    tex.circulo = circulo();
    tex.hechas = 1;
    ef.azar = 0x01234567u;
}

const TexturasAtaque &ataque_texturas_hechas(void) { return tex; }
EfectoAtaque &ataque_efecto(void) { return ef; }

void ataque_olvidar_texturas(void) {
    IdImagenHd *ids = &tex.brillo35[0];
    // Walks the struct as one flat run of 45 ids, from brillo35[0] to circulo. This holds only
    // while every field before hechas is an IdImagenHd and hechas stays last.
    const size_t n = (sizeof tex - sizeof tex.hechas) / sizeof(IdImagenHd);
    for (size_t i = 0; i < n; i++)
        if (ids[i] && lienzo_registro(ids[i])) lienzo_liberar(ids[i]);
    tex = TexturasAtaque{};
    ef = EfectoAtaque{};
}

void ataque_dibujar(const CamaraCampo *c) {
    if (!tex.hechas) return;
    // Reset before asking for the battle state, so a frame without an attack reports 0 quads.
    ef.quads = 0;
    EstadoAtaque e{};
    if (!modelos_estado_ataque(&e)) {
        if (ef.activo) ef.activo = 0, ef.n_particulas = 0;
        return;
    }
    // A new attack is told by the card changing or by t going backwards. The second catches the
    // same card attacking again, when t drops from, say, 110 to 3.
    if (!ef.activo || e.carta_atacante != ef.carta || e.t < ef.ultimo_t) {
        DatosCarta d{};
        carta_datos(&d, (int32_t)e.carta_atacante);
        // Anything outside 0 to 5 becomes 0, because the value indexes the six-entry texture
        // arrays.
        ef.atributo = d.atributo >= 0 && d.atributo < 6 ? (uint32_t)d.atributo : 0;
        ef.clase = (uint32_t)ataque_clase(d.tipo, (int32_t)ef.atributo);
        ef.carta = e.carta_atacante;
        ef.activo = 1;
        // Seeded from the card, so each attack by the same card starts from the same random
        // sequence.
        ef.azar = e.carta_atacante ^ 0x9E3779B9u;
        ef.n_particulas = 0;
        REG(2, "efecto de ataque: carta %d tipo %d atributo %d → clase %d", (int)e.carta_atacante, d.tipo, d.atributo,
            (int)ef.clase);
    }
    ef.ultimo_t = e.t;
    const Vec A = {e.posicion_atacante[0], e.posicion_atacante[1], e.posicion_atacante[2]};
    const Vec B = {e.posicion_objetivo[0], e.posicion_objetivo[1], e.posicion_objetivo[2]};
    const float t = e.t, t0 = e.impacto;
    if (t >= t0 && t < 80) {
        // Progress through the charge: with impacto at 50, t = 65 gives 0.5. The floor of 1 keeps
        // w small when the charge starts less than one unit before 80.
        const float w = (t - t0) / std::max(80 - t0, 1.0f);
        if (ef.clase == 9) cartel(c, tex.circulo, {A.x, A.y + 40, A.z}, 90 + 20 * w, 24, 0, (int32_t)(255 * w), 200);
        carga(c, A, w);
    }
    if (t >= 80) animar(c, A, B, t, e.muere_objetivo != 0);
    const float gravedad = ef.clase == 3 || ef.clase == 5 ? 0.25f : 0.02f;
    // Moves every particle by one frame and closes the gaps in place. The order is kept, which
    // ataque_particula_nueva relies on to drop the oldest first. Particles added earlier in this
    // call take their first step here, before being drawn.
    int32_t n = 0;
    for (int32_t i = 0; i < ef.n_particulas; i++) {
        ParticulaAtaque q = ef.particulas[i];
        q.vida -= 1;
        if (!(q.vida > 0)) continue;
        for (int k = 0; k < 3; k++) q.pos[k] += q.vel[k];
        // Applied after the move, so the step just taken still used the old speed.
        q.vel[1] += gravedad;
        q.angulo += q.giro;
        ef.particulas[n++] = q;
    }
    ef.n_particulas = n;
    for (int32_t i = 0; i < ef.n_particulas; i++) {
        const ParticulaAtaque &q = ef.particulas[i];
        // Alpha follows the share of life left, so 7 frames out of 14 gives 127. The test avoids
        // dividing by zero for a particle whose initial life was not set.
        const float inicial = q.vida_inicial <= 0 ? 1 : q.vida_inicial;
        cartel(c, q.clase ? textura_clase(q.clase) : tex.estela[ef.atributo], {q.pos[0], q.pos[1], q.pos[2]}, q.tam,
               q.tam, q.angulo, (int32_t)(q.vida / inicial * 255), (int32_t)q.brillo);
    }
}
