// Three layers of a terrain's environment: the backdrop cylinder with its sky band,
// the flowing tiled floor (both through the world-quad renderer, which also lays the
// depth fog over them), and the screen particles, stateless: each one's place comes
// from its index and the frame.
#include <algorithm>
#include <cmath>

#include "campo/entorno.h"
#include "hd/medios.h"

namespace {

// Builds the terrain's surroundings for one frame and hands them to the renderer. Backdrop and
// floor cut their surfaces into small world quads, and entorno_quad turns each into clipped,
// projected triangles appended to two lists of the shared state: the picture and the fog over it.
// Each of these layers queues the principal list with its own image once its quads are in, while
// nothing here queues the fog list. The particles bypass both lists and go out as screen
// rectangles.
constexpr float PI = 3.14159265358979f;

// Floor instead of truncation keeps the result within 0 to 1 for negative input too: frac(-0.25)
// is 0.75.
double frac(double v) { return v - std::floor(v); }
double clamp01(double v) { return v < 0 ? 0 : v > 1 ? 1 : v; }

uint32_t mezclar(uint32_t x) {
    x ^= x >> 15;
    x *= 0x85EBCA77u;
    x ^= x >> 13;
    x *= 0xC2B2AE3Du;
    x ^= x >> 16;
    return x;
}

}  // namespace

// The corners must run in order round the quad, because the clipped outline is drawn as a fan from
// its first point. Clipping can remove corners or add some, and fewer than three left means there
// is nothing to draw. m points give m - 2 triangles, so an uncut quad becomes 0, 1, 2 and 0, 2, 3.
void entorno_quad(const CamaraCampo *camara, const PeticionQuad *q, const float esquinas[4][3], const float uv[4][2]) {
    EstadoEntorno *e = entorno_estado();
    e->quads_pedidos++;
    PuntoVista vista[4], recorte[8];
    for (int i = 0; i < 4; i++) {
        float s[3];
        entorno_vista(camara, esquinas[i], s);
        vista[i] = {s[0], s[1], s[2], uv[i][0], uv[i][1]};
    }
    int32_t m = entorno_recortar(vista, 4, recorte);
    if (m < 3) return;
    float sx[8], sy[8];
    for (int32_t i = 0; i < m; i++) entorno_proyectar(camara, recorte[i], &sx[i], &sy[i]);
    if (entorno_fuera_de_pantalla(sx, sy, m)) return;
    float lim = q->mosaico ? 1.0f : 0.0f;
    for (int32_t k = 1; k + 1 < m; k++)
        for (int32_t j : {0, k, k + 1}) {
            VerticeHd v{};
            v.x = sx[j], v.y = sy[j], v.u = recorte[j].u, v.v = recorte[j].v;
            v.alfa = (uint8_t)q->alfa;
            v.brillo = q->brillo;
            v.lim[2] = v.lim[3] = lim;
            entorno_lista_agregar(&e->principal, v);
            // The fog twin of the vertex samples a single texture point, so its colour is flat and
            // only alpha varies. Multiplying by the layer's alpha lets the fog fade with it:
            // strength 0.5 at alfa 200 gives 100.
            VerticeHd n{};
            n.x = sx[j], n.y = sy[j], n.u = n.v = 0.5f;
            n.alfa = (uint8_t)(int32_t)(entorno_niebla_en(q->terreno, recorte[j].z) * (float)q->alfa);
            n.brillo = 128;
            entorno_lista_agregar(&e->niebla, n);
        }
}

void entorno_dibujar_telon(const CamaraCampo *camara, const TerrenoEntorno *t, int32_t alfa, uint8_t brillo) {
    if (!t->panorama_imagen || t->panorama_ancho < 1 || t->panorama_alto < 1) return;
    EstadoEntorno *e = entorno_estado();
    int32_t n = 16 * t->copias;
    // Starting half a copy before angle 0 puts the middle of the first copy straight along +z.
    // With 2 copies there are 32 segments and the first begins at -PI/2.
    float da = 2 * PI / (float)n, inicio = -PI / (float)t->copias, R = t->telonDist;
    // One copy covers an arc of R * 2 * PI / copias, and multiplying by alto / ancho keeps the
    // picture's proportions when telonAlto is 1. T then puts the fraction horizonte of that height
    // on horizonteY, with y growing downwards.
    float H = R * 2 * PI / (float)t->copias * (float)t->panorama_alto / (float)t->panorama_ancho * t->telonAlto;
    float T = t->horizonteY - H * t->horizonte;
    // The wall ends 40 units below the floor, or below T + 1 if the floor is higher than that, so
    // S stays positive and the rows run downwards.
    float S = std::max(t->sueloY, T + 1) + 40 - T;
    float filas[11];
    for (int k = 0; k <= 10; k++) filas[k] = T + (float)k * S / 10;
    PeticionQuad q{t, alfa, brillo, 0};
    auto segmento = [&](int32_t i, float ya, float yb, float u0, float u1, float va, float vb) {
        float a0 = inicio + (float)i * da, a1 = a0 + da;
        float s0 = std::sin(a0) * R, c0 = std::cos(a0) * R, s1 = std::sin(a1) * R, c1 = std::cos(a1) * R;
        const float p[4][3] = {{s0, ya, c0}, {s1, ya, c1}, {s1, yb, c1}, {s0, yb, c0}};
        const float uv[4][2] = {{u0, va}, {u1, va}, {u1, vb}, {u0, vb}};
        entorno_quad(camara, &q, p, uv);
    };
    for (int32_t i = 0; i < n; i++) segmento(i, T - 3 * H, T, 0.5f, 0.5f, 0.5f, 0.5f);
    // Band and panorama share the principal list but not the image, so the band is queued before
    // any panorama quad is appended.
    entorno_lista_encolar(&e->principal, t->lienzo_cielo);
    for (int32_t i = 0; i < n; i++) {
        float u0 = (float)(i % 16) / 16, u1 = (float)(i % 16 + 1) / 16;
        // Odd copies are mirrored so that a joint shows the same column on both sides: segment 15
        // ends at u = 1 and segment 16 starts at 1 - 0 = 1.
        if (i & 16) u0 = 1 - u0, u1 = 1 - u1;
        for (int k = 0; k < 10; k++) {
            // Rows lying wholly below the picture get 0.998 at both ends and so stretch its bottom
            // line down past the floor.
            float va = std::clamp((filas[k] - T) / H, 0.002f, 0.998f);
            float vb = std::clamp((filas[k + 1] - T) / H, 0.002f, 0.998f);
            segmento(i, filas[k], filas[k + 1], u0, u1, va, vb);
        }
    }
    entorno_lista_encolar(&e->principal, t->panorama_imagen);
}

// Fills r with ring radii that widen outwards and returns how many there are. The last is
// telon_dist itself, so the floor ends at the backdrop: 400 gives 0, 140, 218, 311.6, 400 and a
// count of 5. Slot 38 is forced to the outer radius to stay inside the array.
int32_t entorno_anillos(float telon_dist, float r[39]) {
    int32_t n = 0;
    r[n++] = 0;
    r[n++] = 140;
    while (n < 39) {
        float siguiente = r[n - 1] * 1.2f + 50;
        if (siguiente >= telon_dist || n == 38) {
            r[n++] = telon_dist;
            break;
        }
        r[n++] = siguiente;
    }
    return n;
}

void entorno_dibujar_suelo(const CamaraCampo *camara, const TerrenoEntorno *t, int32_t alfa, uint8_t brillo) {
    if (!t->suelo_imagen) return;
    EstadoEntorno *e = entorno_estado();
    float r[39];
    int32_t n = entorno_anillos(t->telonDist, r);
    // The product is taken in double because a float would lose the fraction, and with it the
    // smooth scroll, at high frame counts.
    double fq = (double)e->cuadro_entorno * (double)t->flujo;
    float f = (float)(fq - std::floor(fq));
    float y = t->sueloY, b = t->baldosa;
    PeticionQuad q{t, alfa, brillo, 1};
    float sen[49], cos_[49];
    for (int j = 0; j <= 48; j++) sen[j] = std::sin(2 * PI * (float)j / 48), cos_[j] = std::cos(2 * PI * (float)j / 48);
    for (int32_t k = 0; k + 1 < n; k++)
        for (int j = 0; j < 48; j++) {
            const float p[4][3] = {{sen[j] * r[k], y, cos_[j] * r[k]},
                                   {sen[j] * r[k + 1], y, cos_[j] * r[k + 1]},
                                   {sen[j + 1] * r[k + 1], y, cos_[j + 1] * r[k + 1]},
                                   {sen[j + 1] * r[k], y, cos_[j + 1] * r[k]}};
            float uv[4][2];
            for (int i = 0; i < 4; i++) uv[i][0] = p[i][0] / b + 0.5f + 0.3f * f, uv[i][1] = p[i][2] / b + 0.5f + f;
            entorno_quad(camara, &q, p, uv);
        }
    entorno_lista_encolar(&e->principal, t->suelo_imagen);
}

// Four numbers from 0 up to but not including 1, hashed from type, index and k alone. Calling it
// again each frame therefore gives a particle the same size, place and phase without storing
// anything. The low 24 bits are divided by 2^24.
void entorno_azar_particula(uint32_t tipo, uint32_t i, double r[4]) {
    static const uint32_t K[4] = {0x17AF29DCu, 0x85EBCA77u, 0x0BD794EEu, 0x91C35F65u};
    for (int k = 0; k < 4; k++)
        r[k] = (double)(mezclar((K[k] + tipo * 0xA9728941u) ^ (i * 0x9E3779B1u)) & 0xFFFFFFu) / 16777216.0;
}

void entorno_dibujar_particulas(const TerrenoEntorno *te, int32_t alfa, int32_t ox, int32_t oy) {
    uint32_t tipo = te->particula_tipo;
    if (tipo == PARTICULA_NADA || tipo >= PARTICULA_TIPOS || !te->lienzo_particula || te->cantidad < 1) return;
    const double t = (double)entorno_estado()->cuadro_entorno, s = te->vel / 100.0, dos_pi = 2 * 3.14159265358979323846;
    for (int32_t i = 0; i < std::min(te->cantidad, ENTORNO_PARTICULAS); i++) {
        double r[4];
        entorno_azar_particula(tipo, (uint32_t)i, r);
        double z = (0.9 * r[0] + 0.55) * te->tam, ph = dos_pi * r[3], w = (r[3] + 0.5) * 0.02 * t + ph, e = 1;
        double X = 0, Y = 0, g = 1, q;
        uint32_t modo = 1;
        switch (tipo) {
        case PARTICULA_BRASAS:
        case PARTICULA_CHISPAS:
            // q is the progress through one pass, and r[1] spreads the particles along it from the
            // first frame. At s = 1 embers rise 0.6 units per frame, so the 260 units take about
            // 433 frames.
            q = frac(((tipo == PARTICULA_BRASAS ? 0.6 : 1.6) * s * t + 260 * r[1]) / 260);
            X = 10 * std::sin(w) + 340 * r[2] - 10;
            Y = 240 - 260 * q;
            g = 1 - q;
            if (tipo == PARTICULA_CHISPAS) z *= 0.6, g *= 0.4 * std::sin(30 * r[3] + 0.4 * t) + 0.6;
            break;
        case PARTICULA_POLVO:
            X = 340 * frac((0.15 * s * t + 340 * r[2]) / 340) - 10;
            Y = 8 * std::sin(0.01 * t + ph) + 200 * r[1];
            g = 0.55 * (0.5 * std::sin((r[0] + 0.5) * 0.05 * t + ph) + 0.5) + 0.45;
            break;
        case PARTICULA_ESTRELLAS:
            X = 320 * r[2];
            Y = 90 * r[1];
            z *= 0.7;
            g = std::pow(0.5 * std::sin(0.03 * t * s * (r[0] + 0.4) + ph) + 0.5, 3);
            break;
        case PARTICULA_NIEVE:
        case PARTICULA_CENIZA: {
            bool nieve = tipo == PARTICULA_NIEVE;
            q = frac(((nieve ? 0.35 : 0.22) * s * t + 260 * r[1]) / 260);
            Y = 260 * q - 10;
            double vaiven = (nieve ? 12 : 22) * std::sin((r[3] + 0.6) * 0.012 * t + ph) + 340 * r[2];
            if (!nieve) vaiven += 0.05 * s * t, modo = 0;
            X = 340 * frac(vaiven / 340) - 10;
            g = q < 0.1 ? 10 * q : 1;
            break;
        }
        case PARTICULA_LUCIERNAGAS:
            X = 26 * std::sin(0.006 * t * s * (r[3] + 0.6) + dos_pi * r[1]) + 320 * r[2];
            Y = 16 * std::sin(0.009 * t * s * (r[0] + 0.5) + dos_pi * r[2]) + 170 * r[1] + 30;
            g = std::pow(0.5 * std::sin((r[0] + 0.5) * 0.05 * t + ph) + 0.5, 2);
            break;
        case PARTICULA_BURBUJAS:
            q = frac((0.3 * s * t + 270 * r[1]) / 270);
            Y = 250 - 270 * q;
            X = 8 * std::sin((r[3] + 0.5) * 0.03 * t + ph) + 330 * r[2] - 5;
            modo = 0;
            // The last 15% of the rise fades out, so a bubble is invisible when it wraps to the
            // bottom: q = 0.925 gives 0.5.
            g = q > 0.85 ? (1 - q) / 0.15 : 1;
            break;
        case PARTICULA_PETALOS:
        case PARTICULA_HOJAS:
            q = frac((0.25 * s * t + 280 * r[1]) / 280);
            Y = 280 * q - 20;
            X = 340 * frac((18 * std::sin(w) + 120 * q + 340 * r[2]) / 340) - 10;
            e = 0.45 * std::fabs(std::sin((r[0] + 0.4) * 0.05 * t + ph)) + 0.55;
            modo = 0;
            g = q < 0.08 ? q / 0.08 : 1;
            break;
        case PARTICULA_LLUVIA:
            q = frac((4 * s * t + 260 * r[1]) / 260);
            Y = 260 * q - 10;
            X = 340 * r[2] - 10 - 20 * q;
            e = 4;
            modo = 0;
            g = 0.7;
            break;
        }
        double a = te->alfa * clamp01(g) * alfa / 255.0;
        if (a < 1) continue;
        hd_encolar_rect_flotante(te->lienzo_particula, (float)(ox + X - z / 2), (float)(oy + Y - e * z / 2), (float)z,
                                 (float)(e * z), 0, 0, 0, 0, (int32_t)std::min(a, 255.0), modo);
    }
}

// Repaints the given canvas if it is already 32 by 32 and otherwise a new one, so the caller has
// to keep the returned handle. A result of 0 means no pixels could be had.
IdImagenHd entorno_sprite_particula(IdImagenHd lienzo, uint32_t tipo, const uint8_t color[3]) {
    int32_t w = 0, h = 0;
    uint8_t *px = lienzo_pixeles(lienzo, &w, &h);
    if (!px || w != 32 || h != 32) {
        lienzo = lienzo_crear(32, 32);
        px = lienzo_pixeles(lienzo, nullptr, nullptr);
    }
    if (!px) return 0;
    for (int fila = 0; fila < 32; fila++)
        for (int col = 0; col < 32; col++) {
            double a = 2 * (col + 0.5) / 32 - 1, b = 2 * (fila + 0.5) / 32 - 1, r = std::sqrt(a * a + b * b);
            double k = 0, blanco = 0;
            if (tipo == PARTICULA_BURBUJAS) {
                k = r >= 1 ? 0 : r > 0.7 ? 1 - (r - 0.7) / 0.3 : 0.25 + 0.75 * std::pow(r / 0.7, 3);
            } else if (tipo == PARTICULA_LLUVIA) {
                k = std::fabs(a) >= 0.18 ? 0 : (1 - std::fabs(b)) * (1 - std::fabs(a) / 0.18);
            } else if (tipo == PARTICULA_PETALOS || tipo == PARTICULA_HOJAS) {
                double el = a * a / 0.9 + b * b / 0.35;
                k = el < 1 ? 1 - el * el : 0;
            } else {
                k = r < 1 ? (1 - r) * (1 - r) : 0;
                if (r < 0.25) k = 1 - r;
                if (tipo == PARTICULA_CHISPAS || tipo == PARTICULA_LUCIERNAGAS) blanco = 0.7 * clamp01(1 - 2.5 * r);
            }
            uint8_t *p = px + 4 * (fila * 32 + col);
            for (int c = 0; c < 3; c++) p[c] = (uint8_t)(color[c] + (255 - color[c]) * blanco);
            p[3] = (uint8_t)(clamp01(k) * 255);
        }
    hd_refrescar_imagen(lienzo);
    return lienzo;
}
