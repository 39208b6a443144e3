// The game's big cards: the flat card panel (the examined card, a fusion's result)
// gets the anime face over its art, and the big card that flips and turns in
// perspective is replaced by the anime face (or back) warped onto it: the game's own
// pieces tell where its card texture lands on the screen, and a least-squares
// projective map fitted to them places the face.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "campo/anime.h"
#include "campo/campo.h"
#include "campo/cartas.h"
#include "hd/medios.h"
#include "mods/mods.h"
#include "mods/oraculo.h"
#include "nucleo/registro.h"

namespace {

// Handles the two kinds of big card along separate paths that share one state. The flat panel is
// answered at once: anime_carta_grande recognises the card, remembers it for the other path and
// queues glow, face and gems. The flipping card is gathered first: anime_recoger_carta_grande
// stores the corners of its pieces as pairs of texel and screen position, and
// anime_dibujar_carta_grande then fits the map, draws one image and empties the sets. Collecting
// and drawing must fall in the same frame, because sets stamped with another frame are thrown
// away.
constexpr int32_t PUNTOS_MAX = 1600;

// Entry i of the four arrays is one corner, and only the first cantidad entries hold data. area
// sums the screen size of the pieces, so that face and back can be compared.
struct ConjuntoPuntos {
    int32_t cantidad;
    float area;
    float u[PUNTOS_MAX], v[PUNTOS_MAX], x[PUNTOS_MAX], y[PUNTOS_MAX];
};

struct EstadoGrande {
    ConjuntoPuntos conjuntos[2];  // 0 the face, 1 the back
    uint64_t cuadro;              // frame + 1 the sets belong to
    uint32_t carta, ultima;       // this frame's card; the panel's last recognised card
    float area_x, area_y;
};
EstadoGrande grande;

bool clut_grande(const PrimitivaDescrita *p) { return p->clut_x == 256 && p->clut_y >= 248 && p->clut_y <= 253; }

void vaciar(void) {
    for (ConjuntoPuntos &c : grande.conjuntos) c.cantidad = 0, c.area = 0;
}

// The place of a card with its table ATK and DEF, -1 none.
int32_t lugar_de(uint32_t carta) {
    DatosCarta d{};
    carta_datos(&d, (int32_t)carta);
    uint32_t clase = carta <= (uint32_t)ANIME_CARTAS ? anime_ajustes.clase_de_carta[carta] : 0;
    return anime_lugar_atlas(carta, clase, (uint32_t)std::max(0, d.atk), (uint32_t)std::max(0, d.def), 0, nullptr);
}

}  // namespace

void anime_reiniciar_grande(void) {
    vaciar();
    grande.cuadro = 0;
    grande.carta = grande.ultima = 0;
}

// Goes from 5 to 6 pixels as the panel moves from 2 to 90 pixels off the area's edge; d = 46 gives
// 5 + 44 / 88 = 5.5.
float anime_desplazamiento_panel(float d) { return d >= 90 ? 6 : d <= 2 ? 5 : 5 + (d - 2) / 88; }

// ---- The flat panel ----

void anime_carta_grande(const PrimitivaDescrita *p) {
    uint32_t carta = anime_reconocer_vram((int32_t)(p->pagina_x + p->u_min / 2), (int32_t)(p->pagina_y + p->v_min), true);
    if (!carta) {
        if (anime_ajustes.traza && 2 <= registro_nivel) registro_escribir(2, "anime", "carta grande sin reconocer");
        return;
    }
    // Kept before the early return below, so the flipping card can fall back on it even when the
    // panel isn't drawn.
    grande.ultima = carta;
    int32_t lugar = lugar_de(carta);
    float X, Y, area_x;
    if (lugar < 0 || !anime_resultado(&X, &Y, &area_x)) return;
    // The face is 192 high, so its width is 192 over the height-to-width proportion. The vertical
    // shift l shrinks as d grows: 2 pixels, then 1 at d = 46, then 0 from 90.
    float d = X - area_x, fw = 192000 / (anime_proporcion() * 1000);
    float l = d >= 90 ? 0 : d <= 2 ? 2 : 2 * (90 - d) / 88;
    float x = X + anime_desplazamiento_panel(d) + (128 - fw) / 2, y = Y + l;

    uint32_t colores[3] = {0, 0, 0}, principal = 0, n = 0;
    int32_t s = oraculo_casilla_cursor();
    if (s >= 0) n = oraculo_colores_casilla(s, colores, &principal);
    IdImagenHd aura = n ? oraculo_lienzo_brillo(principal) : 0;
    // Swings between -50 and 50 about every 74 frames (2 pi / 0.085). The glow is queued before
    // the face at 150 to 250 and again after it at 20 to 120.
    int32_t pulso = (int32_t)std::lround(std::sin((double)mods_cuadro_contador * 0.085) * 50);
    int32_t aw = 0, ah = 0;
    if (aura && lienzo_pixeles(aura, &aw, &ah))
        hd_encolar_rect_flotante(aura, x - 0.15f * fw, y - 28.8f, 1.3f * fw, 249.6f, 0, 0, aw, ah, 200 + pulso, 0);
    hd_encolar_rect(anime_atlas(), (int32_t)std::lround(x), (int32_t)std::lround(y), (int32_t)std::lround(fw), 192,
                    (lugar % 8) * ANIME_CARA_ANCHO, (lugar / 8) * ANIME_CARA_ALTO, ANIME_CARA_ANCHO, ANIME_CARA_ALTO,
                    255, 0);
    if (aura && aw) hd_encolar_rect_flotante(aura, x - 0.15f * fw, y - 28.8f, 1.3f * fw, 249.6f, 0, 0, aw, ah, 70 + pulso, 1);
    float gx, gy, tam, paso;
    int vertical = 0;
    if (n) oraculo_gemas(&gx, &gy, &tam, &paso, &vertical);
    for (uint32_t i = 0; i < n; i++) {
        IdImagenHd orbe = oraculo_lienzo_orbe(colores[i]);
        int32_t ow = 0, oh = 0;
        if (!orbe || !lienzo_pixeles(orbe, &ow, &oh)) continue;
        // gx and paso are fractions of the width and gy of the height, but the size uses the width
        // on both axes, which keeps the orbs square.
        hd_encolar_rect_flotante(orbe, x + (gx + (vertical ? 0 : (float)i * paso)) * fw,
                                 y + gy * 192 + (vertical ? (float)i * paso * fw : 0), tam * fw, tam * fw, 0, 0, ow, oh,
                                 255, 0);
    }
}

// ---- The flipping card ----

bool anime_grande_pendiente(void) {
    return grande.cuadro == mods_cuadro_contador + 1 && (grande.conjuntos[0].cantidad || grande.conjuntos[1].cantidad);
}

// Returns 1 to keep the game's piece off the screen and 0 to let the game draw it. The first call
// of a frame clears the old sets and recognises the card; later calls reuse that answer.
uint32_t anime_recoger_carta_grande(const PrimitivaDescrita *p) {
    if (grande.cuadro != mods_cuadro_contador + 1) {
        vaciar();
        grande.cuadro = mods_cuadro_contador + 1;
        grande.carta = anime_reconocer_vram(0, 256, true);
        if (!grande.carta) grande.carta = grande.ultima;
    }
    int32_t k = -1, ou = 0, ov = 0;
    if (clut_grande(p) && p->pagina_y == 256) {
        // The back's 128 x 192 texture lies in two parts: rows 0 to 127 at (128, 128) of page 768
        // and rows 128 to 191 at the top of page 896. The offsets bring both into one card space,
        // so v = 10 on page 896 becomes 138.
        if (p->pagina_x == 768 && p->u_max <= 127 && p->v_max <= 191) k = 0;
        else if (p->pagina_x == 768 && p->u_min >= 128 && p->v_min >= 128) k = 1, ou = -128, ov = -128;
        else if (p->pagina_x == 896 && p->u_max <= 127 && p->v_max <= 63) k = 1, ov = 128;
    }
    if (k < 0)
        return grande.carta || ((p->pagina_x == 768 || p->pagina_x == 896) && p->pagina_y == 256 && clut_grande(p) &&
                                anime_dorso())
                   ? 1
                   : 0;
    if (k == 0 ? !grande.carta : !anime_dorso()) return 0;  // the game draws it
    float qx[4], qy[4];
    if (!anime_quad_primitiva(p, qx, qy, nullptr, nullptr)) return 1;
    float area = (qx[1] - qx[0]) * (qy[2] - qy[0]) - (qy[1] - qy[0]) * (qx[2] - qx[0]);
    // Corners run top left, top right, bottom left, bottom right, so a piece facing the viewer has
    // a positive cross product. The negated test also rejects NaN.
    if (!(area > 0)) return 1;  // seen from behind or edge-on
    ConjuntoPuntos &c = grande.conjuntos[k];
    c.area += area;
    grande.area_x = (float)p->area_x, grande.area_y = (float)p->area_y;
    for (int i = 0; i < 4 && c.cantidad < PUNTOS_MAX; i++) {
        // A piece's last texel column or row stands for the next piece's first.
        uint32_t u = p->u[i] + (p->u[i] % 16 == 15), v = p->v[i] + (p->v[i] % 16 == 15);
        c.u[c.cantidad] = (float)((int32_t)u + ou), c.v[c.cantidad] = (float)((int32_t)v + ov);
        c.x[c.cantidad] = (float)(int32_t)p->x[i] - (float)p->area_x;
        c.y[c.cantidad] = (float)(int32_t)p->y[i] - (float)p->area_y;
        c.cantidad++;
    }
    return 1;
}

// Finds the eight coefficients of x = (a*u + b*v + c) / (g*u + h*v + 1) and the same for y.
// Multiplying by the divisor turns each point into two linear rows, so at least four points are
// needed. m sums the normal equations, with the right-hand side in its ninth column.
int anime_ajustar_puntos(const float *u, const float *v, const float *x, const float *y, int32_t n, double coef[8]) {
    double m[8][9] = {};
    for (int32_t i = 0; i < n; i++) {
        double up = u[i] / 128.0, vp = v[i] / 128.0, X = x[i], Y = y[i];
        const double filas[2][9] = {{up, vp, 1, 0, 0, 0, -up * X, -vp * X, X}, {0, 0, 0, up, vp, 1, -up * Y, -vp * Y, Y}};
        for (const double *f : filas)
            for (int r = 0; r < 8; r++)
                for (int c = 0; c < 9; c++) m[r][c] += f[r] * f[c];
    }
    for (int c = 0; c < 8; c++) {
        int pivote = c;
        for (int r = c + 1; r < 8; r++)
            if (std::fabs(m[r][c]) > std::fabs(m[pivote][c])) pivote = r;
        // A pivot this small means that the points don't settle the map, as when they all lie on
        // one line.
        if (std::fabs(m[pivote][c]) < 1e-9) return 0;
        if (pivote != c)
            for (int k = 0; k < 9; k++) std::swap(m[c][k], m[pivote][k]);
        double d = m[c][c];
        for (int k = c; k < 9; k++) m[c][k] /= d;
        for (int r = 0; r < 8; r++)
            if (r != c && m[r][c] != 0) {
                double f = m[r][c];
                for (int k = c; k < 9; k++) m[r][k] -= f * m[c][k];
            }
    }
    for (int r = 0; r < 8; r++) coef[r] = m[r][8];
    return 1;
}

int anime_ajustar_proyeccion(int32_t conjunto, double coef[8]) {
    if (conjunto < 0 || conjunto > 1) return 0;
    const ConjuntoPuntos &c = grande.conjuntos[conjunto];
    return anime_ajustar_puntos(c.u, c.v, c.x, c.y, c.cantidad, coef);
}

void anime_proyectar(const double k[8], double u, double v, double *x, double *y) {
    double up = u / 128, vp = v / 128, w = k[6] * up + k[7] * vp + 1;
    if (std::fabs(w) < 1e-9) w = 1e-9;
    *x = (k[0] * up + k[1] * vp + k[2]) / w;
    *y = (k[3] * up + k[4] * vp + k[5]) / w;
}

void anime_dibujar_proyectado(const float x[4], const float y[4], IdImagenHd imagen, float izq, float arriba,
                              float der, float abajo, float s0, float t0, float s1, float t1) {
    double x0 = x[0], x1 = x[1], x2 = x[2], x3 = x[3], y0 = y[0], y1 = y[1], y2 = y[2], y3 = y[3];
    // Both sums are 0 for a parallelogram; G and H then stay 0 and the map is affine. Otherwise
    // they carry the perspective, and (1, 0) still lands on corner 1: (A + x0) / (G + 1) = x1.
    double sx = x0 - x1 + x3 - x2, sy = y0 - y1 + y3 - y2;
    double det = (y2 - y3) * (x1 - x3) - (y1 - y3) * (x2 - x3), G = 0, H = 0;
    if (std::fabs(det) > 1e-6 && (std::fabs(sx) > 0.0001 || std::fabs(sy) > 0.0001)) {
        G = (sx * (y2 - y3) - sy * (x2 - x3)) / det;
        H = (sy * (x1 - x3) - sx * (y1 - y3)) / det;
    }
    double A = x1 * G + x1 - x0, B = x2 * H + x2 - x0, D = y1 * G + y1 - y0, E = y2 * H + y2 - y0;
    float px[7][7], py[7][7];
    for (int j = 0; j <= 6; j++)
        for (int i = 0; i <= 6; i++) {
            // Each of the 49 grid points goes through the perspective divide while image positions
            // advance evenly, so 36 small quads follow the bend.
            double s = s0 + (s1 - s0) * i / 6.0, t = t0 + (t1 - t0) * j / 6.0, w = G * s + H * t + 1;
            if (std::fabs(w) < 1e-6) w = 1e-6;
            px[j][i] = (float)((A * s + B * t + x0) / w);
            py[j][i] = (float)((D * s + E * t + y0) / w);
        }
    for (int j = 0; j < 6; j++)
        for (int i = 0; i < 6; i++) {
            const float cx[4] = {px[j][i], px[j][i + 1], px[j + 1][i], px[j + 1][i + 1]};
            const float cy[4] = {py[j][i], py[j][i + 1], py[j + 1][i], py[j + 1][i + 1]};
            anime_dibujar_quad(cx, cy, imagen, izq + (der - izq) * (float)i / 6, arriba + (abajo - arriba) * (float)j / 6,
                               izq + (der - izq) * (float)(i + 1) / 6, arriba + (abajo - arriba) * (float)(j + 1) / 6, 0,
                               0, 1, 1, 128, 255);
        }
}

void anime_dibujar_carta_grande(void) {
    if (grande.cuadro != mods_cuadro_contador + 1) {
        vaciar();
        return;
    }
    const ConjuntoPuntos &cara = grande.conjuntos[0], &dorso = grande.conjuntos[1];
    // The face needs a known card and wins a tie; the back is used when it covers more or the face
    // can't be shown.
    int32_t k = cara.cantidad && grande.carta && (!dorso.cantidad || cara.area >= dorso.area) ? 0
                : dorso.cantidad                                                              ? 1
                                                                                              : -1;
    double coef[8];
    IdImagenHd imagen = k == 1 ? anime_dorso() : anime_atlas();
    // k < 0 has to be tested first, since the next test indexes the sets with it. Eight points are
    // two whole pieces.
    if (k < 0 || grande.conjuntos[k].cantidad < 8 || !imagen || !anime_ajustar_proyeccion(k, coef)) {
        vaciar();
        return;
    }
    float rect[4] = {0, 0, 1, 1};
    if (k == 0) {
        int32_t lugar = lugar_de(grande.carta);
        if (lugar < 0) {
            vaciar();
            return;
        }
        anime_uv_lugar(lugar, rect);
    }
    // The 6 equals the panel's shift from d = 90 on. A proportion of 1.5 makes the face 128 wide,
    // spanning texels 6 to 134.
    float fw = 192000 / (anime_proporcion() * 1000), x0 = 6 + (128 - fw) / 2, qx[4], qy[4];
    for (int i = 0; i < 4; i++) {
        double x, y;
        anime_proyectar(coef, x0 + (i & 1 ? fw : 0), i & 2 ? 192 : 0, &x, &y);
        qx[i] = (float)x + grande.area_x, qy[i] = (float)y + grande.area_y;
    }
    anime_dibujar_proyectado(qx, qy, imagen, rect[0], rect[1], rect[2], rect[3], 0, 0, 1, 1);
    vaciar();
}
