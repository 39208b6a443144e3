// The full card back: the game draws the big card's back as many small quads from two
// texture pages, with its card animation's perspective. The quads of a frame are
// collected, one homography from card-back units to the screen is fitted through all
// their corners by least squares, and one pack image (140 x 196 units: the back and
// its border) is drawn through it as a 6 x 6 mesh in place of the game's pieces.
#include <cmath>
#include <cstring>
#include <utility>

#include "campo/campo.h"
#include "hd/imagenes_hd.h"
#include "hd/medios.h"
#include "mods/imagenes.h"
#include "mods/mods.h"
#include "nucleo/registro.h"
#include "plataforma/config.h"

// Primitives reach reverso_recoger through draw hook 4, and the corners of front-facing back
// pieces collect in the shared state rv. The first unrelated primitive after them makes
// reverso_terminar fit the points, queue the mesh and empty the list, so the mesh is queued before
// that primitive is let through. reverso_fin_cuadro does the same when nothing followed the
// pieces. Without an image from reverso_iniciar the hook stays out and the end-of-frame step does
// nothing.
static const char ETIQUETA[] = "mods";

namespace {

constexpr int32_t PUNTOS_MAX = 1600, CELDAS = 6;
constexpr float IMAGEN_U = 140, IMAGEN_V = 196;

// Only the first puntos entries of the four arrays are live, and they belong to the frame in
// cuadro. u and v are card-back units; x and y are relative to the drawing area.
struct EstadoReverso {
    IdImagenHd imagen = 0;
    uint64_t cuadro = ~0ull;
    int32_t puntos = 0;
    float u[PUNTOS_MAX], v[PUNTOS_MAX], x[PUNTOS_MAX], y[PUNTOS_MAX];
};

EstadoReverso rv;

bool paleta_reverso(const PrimitivaDescrita *p) {
    return p->texturada && p->pagina_y == 256 && p->clut_x == 256 && p->clut_y >= 248 && p->clut_y <= 255 &&
           p->clut_y != 254;
}

bool pieza_reverso(const PrimitivaDescrita *p) {
    if (p->vertices != 4 || !paleta_reverso(p)) return false;
    return (p->pagina_x == 768 && p->u_min >= 128 && p->v_min >= 128) ||
           (p->pagina_x == 896 && p->u_max <= 127 && p->v_max <= 63);
}

// Border pieces give no points. On page 768 a piece with u 144 to 159 and v from 128 up passes
// both tests, so pieza_reverso has to be asked first.
bool pieza_borde(const PrimitivaDescrita *p) {
    if (!paleta_reverso(p) || (p->pagina_x != 768 && p->pagina_x != 896) || p->u_min < 144) return false;
    return p->u_max < 160 || (p->u_min >= 176 && p->u_max < 192) || (p->u_min >= 192 && p->v_max <= 15);
}

// The game names a span's last texel; the unit grid wants its end.
float unidad(uint32_t c) { return (float)((c & 15) == 15 ? c + 1 : c); }

}  // namespace

IdImagenHd reverso_imagen(void) { return rv.imagen; }
int32_t reverso_puntos(void) { return rv.puntos; }
void reverso_vaciar(void) { rv.puntos = 0; }

bool reverso_punto_de(int32_t i, float *u, float *v, float *x, float *y) {
    if (i < 0 || i >= rv.puntos) return false;
    *u = rv.u[i], *v = rv.v[i], *x = rv.x[i], *y = rv.y[i];
    return true;
}

void reverso_punto(float u, float v, float x, float y) {
    if (rv.cuadro != mods_cuadro_contador) rv.cuadro = mods_cuadro_contador, rv.puntos = 0;
    // The limit is 400 quads of four corners; later corners are dropped and the fit uses those
    // already held.
    if (rv.puntos >= PUNTOS_MAX) return;
    int32_t i = rv.puntos++;
    rv.u[i] = u, rv.v[i] = v, rv.x[i] = x, rv.y[i] = y;
}

// Fills esquina with the vertex index at each texture corner: bit 0 of the slot means largest u,
// bit 1 largest v, so 0 is top left and 3 bottom right. Four vertices fill four slots only if each
// lands on its own corner; a quad with a single u value fills just 1 and 3, returns false and
// leaves -1 in the others.
bool reverso_orden(const PrimitivaDescrita *p, int32_t esquina[4]) {
    uint32_t mu = 0, mv = 0;
    for (int k = 0; k < 4; k++) mu = p->u[k] > mu ? p->u[k] : mu, mv = p->v[k] > mv ? p->v[k] : mv;
    int32_t lleno = 0;
    for (int k = 0; k < 4; k++) esquina[k] = -1;
    for (int k = 0; k < 4; k++) {
        int c = (p->v[k] == mv ? 2 : 0) + (p->u[k] == mu ? 1 : 0);
        if (esquina[c] < 0) lleno++;
        esquina[c] = k;
    }
    return lleno == 4;
}

// Each point gives two linear equations, from x = (h0 s + h1 t + h2) / (h6 s + h7 t + 1) and its y
// twin multiplied out. Their normal equations are summed in m, with the right side in column 8.
// Dividing u and v by 128 keeps the terms of similar size, and reverso_dibujar must scale the same
// way.
bool reverso_ajustar(double h[8]) {
    double m[8][9] = {};
    for (int32_t i = 0; i < rv.puntos; i++) {
        double s = rv.u[i] / 128.0, t = rv.v[i] / 128.0, X = rv.x[i], Y = rv.y[i];
        const double fx[8] = {s, t, 1, 0, 0, 0, -s * X, -t * X}, fy[8] = {0, 0, 0, s, t, 1, -s * Y, -t * Y};
        for (int a = 0; a < 8; a++) {
            for (int b = a; b < 8; b++) m[a][b] += fx[a] * fx[b] + fy[a] * fy[b];
            m[a][8] += fx[a] * X + fy[a] * Y;
        }
    }
    for (int a = 1; a < 8; a++)  // AᵀA is symmetric: one half summed
        for (int b = 0; b < a; b++) m[a][b] = m[b][a];
    for (int k = 0; k < 8; k++) {
        int piv = k;
        for (int i = k + 1; i < 8; i++)
            if (fabs(m[i][k]) > fabs(m[piv][k])) piv = i;
        // A vanishing pivot means the points do not fix all eight values, as when they lie on one
        // line; h is then left unwritten.
        if (fabs(m[piv][k]) <= 1e-9) return false;
        if (piv != k)
            for (int c = 0; c < 9; c++) std::swap(m[k][c], m[piv][c]);
        // Clearing the column above the pivot as well as below leaves a diagonal matrix, so no
        // back substitution is needed.
        for (int i = 0; i < 8; i++) {
            if (i == k) continue;
            double f = m[i][k] / m[k][k];
            for (int c = k; c < 9; c++) m[i][c] -= f * m[k][c];
        }
    }
    for (int k = 0; k < 8; k++) h[k] = m[k][8] / m[k][k];
    return true;
}

void reverso_dibujar(const double h[8]) {
    float px[CELDAS + 1][CELDAS + 1], py[CELDAS + 1][CELDAS + 1];
    for (int i = 0; i <= CELDAS; i++)
        for (int j = 0; j <= CELDAS; j++) {
            double s = IMAGEN_U * j / CELDAS / 128.0, t = IMAGEN_V * i / CELDAS / 128.0;
            double d = h[6] * s + h[7] * t + 1;
            // Keeps the division finite where a grid point falls on the horizon of the
            // perspective.
            if (fabs(d) < 1e-9) d = 1e-9;
            px[i][j] = (float)((h[0] * s + h[1] * t + h[2]) / d);
            py[i][j] = (float)((h[3] * s + h[4] * t + h[5]) / d);
        }
    for (int i = 0; i < CELDAS; i++)
        for (int j = 0; j < CELDAS; j++) {
            VerticeHd v[6];
            memset(v, 0, sizeof v);
            const int ii[6] = {i, i, i + 1, i, i + 1, i + 1}, jj[6] = {j, j + 1, j, j + 1, j + 1, j};
            for (int k = 0; k < 6; k++) {
                v[k].x = px[ii[k]][jj[k]], v[k].y = py[ii[k]][jj[k]];
                v[k].u = (float)jj[k] / CELDAS, v[k].v = (float)ii[k] / CELDAS;
                v[k].alfa = 255, v[k].brillo = 128;
            }
            hd_encolar_malla(rv.imagen, v, 6);
        }
}

// Eight points are two quads. The list is emptied even when the fit fails, so a second card in the
// same frame starts its own fit.
void reverso_terminar(void) {
    double h[8];
    if (rv.cuadro == mods_cuadro_contador && rv.puntos >= 8 && reverso_ajustar(h)) reverso_dibujar(h);
    rv.puntos = 0;
}

void reverso_fin_cuadro(void) {
    if (rv.imagen) reverso_terminar();
}

void reverso_iniciar(void) {
    rv.imagen = 0;
    rv.puntos = 0;
    // The hook is removed before the early returns, so a restart with the option off or no image
    // leaves none behind.
    mods_gancho_dibujo(4, nullptr, nullptr);
    if (!config_bool("REVERSO_COMPLETO", 1) || anime_activo()) return;
    rv.imagen = packs_imagen("images/carta/reverso-completo.png");
    if (!rv.imagen) rv.imagen = packs_imagen("carta/reverso-completo.png");
    if (!rv.imagen) return;
    mods_gancho_dibujo(4, reverso_recoger, nullptr);
    hd_agregar_callback_cuadro(reverso_fin_cuadro);
    REG(2, "reverso completo de la carta grande: con la imagen del pack (140×196)");
}

uint32_t reverso_recoger(PrimitivaDescrita *p, void *) {
    if (!p) return 0;
    uint64_t ahora = mods_cuadro_contador;
    if (rv.cuadro != ahora) rv.cuadro = ahora, rv.puntos = 0;
    if (pieza_reverso(p)) {
        int32_t e[4];
        if (!reverso_orden(p, e)) return 1;
        auto sx = [&](int c) { return (double)(int32_t)p->x[e[c]] - p->area_x; };
        auto sy = [&](int c) { return (double)(int32_t)p->y[e[c]] - p->area_y; };
        // Cross product of the top and left edges with y downwards: right (16, 0) and down (0, 16)
        // give 256, a mirrored piece gives -256. Pieces turned away or without area are taken but
        // add no points.
        if ((sy(2) - sy(0)) * (sx(1) - sx(0)) - (sy(1) - sy(0)) * (sx(2) - sx(0)) <= 0) return 1;
        bool arriba = p->pagina_x == 768;
        for (int k = 0; k < 4; k++) {
            float u = unidad(p->u[k]), v = unidad(p->v[k]);
            // Joins the two pages into one grid: u 255 on page 768 becomes 256 and then 128, while
            // v 63 on page 896 becomes 64 and then 192, just below the upper part.
            reverso_punto(arriba ? u - 128 : u, arriba ? v - 128 : v + 128, (float)((int32_t)p->x[k] - (int32_t)p->area_x),
                          (float)((int32_t)p->y[k] - (int32_t)p->area_y));
        }
        return 1;
    }
    if (pieza_borde(p)) return 1;
    if (rv.puntos > 0) reverso_terminar();
    return 0;
}
