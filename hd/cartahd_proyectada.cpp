// The projected HD card face: when the game draws the big card as a mesh of textured
// quads (tilted, zoomed, animated), every frame piece tells where some texels of the
// card's 128 x 192 texture landed; a projective transform fitted to those points
// carries the HD description, art, frame piece, icon, digits, labels and name into
// the card's perspective, each image as 6 x 6 cells of two triangles.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "hd/cartahd.h"
#include "mods/mods.h"

namespace {

// One face at a time, tagged with its frame number. The fit, the pending digits and icon and the
// hidden quads all live here, so every function below depends on what the current face has
// gathered so far.
CaraProyectada cara;

// Limits below which a pivot or a perspective divisor counts as zero.
constexpr double PIVOTE_MINIMO = 1e-9, DENOMINADOR_MINIMO = 1e-9;
// Texture coordinates run linearly inside each triangle, so a tilted image is cut into 6 x 6 cells
// to follow the perspective. Each image costs 36 meshes of 6 vertices.
constexpr int CELDAS = 6;

uint64_t ahora(void) { return mods_cuadro_contador; }

// Cross product of the top edge and the left edge, with y growing downwards. Corners (0,0),
// (10,0), (0,10) give 100, facing the viewer. A mirrored quad gives a negative value and a
// collapsed one 0, and both are refused.
bool de_frente(const float x[4], const float y[4]) {
    return (x[1] - x[0]) * (y[2] - y[0]) - (x[2] - x[0]) * (y[1] - y[0]) > 0;
}

void mapear(const double h[8], double u, double v, float *x, float *y) {
    // Here u and v are card pixels divided by 128, the same scale the fit uses; callers must
    // divide first.
    double d = h[6] * u + h[7] * v + 1;
    // Near the horizon the divisor is pushed away from zero with its sign kept, so the division
    // cannot be by zero.
    if (std::fabs(d) < DENOMINADOR_MINIMO) d = d < 0 ? -DENOMINADOR_MINIMO : DENOMINADOR_MINIMO;
    *x = (float)((h[0] * u + h[1] * v + h[2]) / d);
    *y = (float)((h[3] * u + h[4] * v + h[5]) / d);
}

// The art cropped to the rectangle's aspect, centred, as source fractions.
void fracciones_recorte(int32_t W, int32_t H, float w, float h, float f[4]) {
    double sw = W, sh = H;
    // Compares W/H with w/h by cross multiplication. A 102 x 96 image in a square rectangle gives
    // sw = 96, so f[0] = 6 / 204 = 0.029 and f[2] = 0.971: the sides are trimmed and the full
    // height stays.
    if ((double)W * h > (double)H * w) sw = (double)H * w / h;
    else sh = (double)W * h / w;
    f[0] = (float)((W - sw) / (2.0 * W)), f[1] = (float)((H - sh) / (2.0 * H));
    f[2] = 1 - f[0], f[3] = 1 - f[1];
}

// The name strip wins over the art when both were identified; 0 means neither was.
int32_t carta_de_cara(void) { return cara.carta_nombre ? cara.carta_nombre : cara.carta_arte; }

// Art and frame piece into a quad's fractions (the art-as-quad path, and a face that
// could not be fitted).
void arte_en_cuadrilatero(const float x[4], const float y[4], int32_t carta, int32_t brillo, int32_t v) {
    const CartaLibre &aj = cartahd_ajustes();
    const RectCarta *r = cartahd_rect_arte(carta);
    int32_t W = 0, H = 0;
    IdImagenHd id = r->on ? cartahd_arte_carta(carta, &W, &H) : 0;
    if (!id) return;
    float pos[2];
    cartahd_posiciones(pos, nullptr, nullptr, nullptr);
    // The quad shows the game's 102 x 96 art box, so the rectangle is expressed as fractions of
    // that box. A rectangle starting 10 pixels left of the box gives -0.098, and the cell mesh
    // extrapolates beyond the quad.
    const float destino[4] = {(r->x - pos[0]) / 102, (r->y - pos[1]) / 96, (r->x + r->w - pos[0]) / 102,
                              (r->y + r->h - pos[1]) / 96};
    float fuente[4];
    fracciones_recorte(W, H, r->w, r->h, fuente);
    cartahd_malla_celda(x, y, id, fuente, destino, brillo);
    if (aj.marco.on && v >= 0 && v < 6 && aj.marco.imagen[v]) {
        // The frame image covers the whole 128 x 192 card, so the part behind the art rectangle is
        // cut from it. Variant 6 means no frame piece was seen and skips this.
        const float marco[4] = {r->x / 128, r->y / 192, (r->x + r->w) / 128, (r->y + r->h) / 192};
        cartahd_malla_celda(x, y, aj.marco.imagen[v], marco, destino, brillo);
    }
}

}  // namespace

const CaraProyectada &cartahd_cara(void) { return cara; }
// Zeroing leaves variante at 0, which is a real frame variant; whoever starts a face must set it
// to 6 afterwards.
void cartahd_reiniciar_cara(void) { memset(&cara, 0, sizeof cara); }

// ---- Signatures ----

bool cartahd_es_pieza(const PrimitivaDescrita *p) {
    // The six palette rows 248 to 253 are the frame variants 0 to 5, and the texel limits are
    // those of the 128 x 192 card texture.
    return p->texturada && p->pagina_x == 768 && p->pagina_y == 256 && p->clut_x == 256 && p->clut_y >= 248 &&
           p->clut_y <= 253 && p->u_max <= 127 && p->v_max <= 191;
}

// Two palettes are accepted. The one at (0, 255) needs only page x 0, while the one at (512, 240)
// must also stay within the 102 x 96 art.
bool cartahd_es_arte_cara(const PrimitivaDescrita *p) {
    if (!p->texturada || p->pagina_y != 256) return false;
    if (p->pagina_x == 0 && p->clut_x == 0 && p->clut_y == 255) return true;
    return (p->pagina_x == 0 || p->pagina_x == 256) && p->profundidad == 1 && p->clut_x == 512 && p->clut_y == 240 &&
           p->u_max <= 102 && p->v_max <= 96;
}

bool cartahd_es_nombre_cara(const PrimitivaDescrita *p) {
    // Rows 96 to 110 of the page hold the 14-row name strip, the same offset of 96 that is added
    // when the strip is identified.
    return p->texturada && p->pagina_y == 256 && p->profundidad == 0 && (p->pagina_x == 0 || p->pagina_x == 256) &&
           p->clut_x == 480 && p->v_min >= 96 && p->v_max <= 110;
}

int32_t cartahd_icono_cara(const PrimitivaDescrita *p) {
    if (!p->texturada || p->pagina_x != 960 || p->pagina_y != 256 || p->v_min != 128) return -1;
    if (p->v_max != 143 && p->v_max != 144) return -1;
    // The subtraction is unsigned and wraps if u_max is below u_min, so the next line tests that
    // case too. Widths 15 and 16 cover both an inclusive and an exclusive right edge.
    uint32_t s = p->u_max - p->u_min;
    if (p->u_max < p->u_min || (s != 15 && s != 16) || p->u_min % 16 || p->u_min > 112) return -1;
    // Cells are 16 texels wide: u_min 32 gives icon 2, and the limit of 112 keeps the index within
    // the eight icon images.
    return (int32_t)p->u_min / 16;
}

int32_t cartahd_digito_cara(const PrimitivaDescrita *p) {
    if (!p->texturada || p->pagina_x != 960 || p->pagina_y != 256 || p->clut_x != 496 || p->clut_y != 248) return -1;
    if (p->v_min != 144 || (p->v_max != 156 && p->v_max != 157)) return -1;
    // Below u 16 there is no digit image: no value (the sprite is still a digit).
    if (p->u_min < 16 || (p->u_min - 16) % 6 || (p->u_min - 16) / 6 >= 10) return 10;
    // Digits are 6 texels apart from u 16: u 16 is 0, u 22 is 1 and u 70 is 9.
    return (int32_t)(p->u_min - 16) / 6;
}

// ---- Fit ----

int cartahd_ajustar_proyeccion(double h[8]) {
    // Least squares over every stored point. The normal equations are accumulated directly, with
    // column 8 as the right-hand side, so the cost of solving does not depend on the number of
    // points.
    double A[8][9];
    memset(A, 0, sizeof A);
    for (int32_t k = 0; k < cara.n_puntos; k++) {
        const PuntoCara &q = cara.puntos[k];
        // Dividing by 128 keeps u within 0..1 and v within 0..1.5, close in size to the constant
        // terms. The forward and inverse mappings rely on the same scale.
        double u = q.u / 128.0, v = q.v / 128.0, x = q.x, y = q.y;
        // From x = (h0 u + h1 v + h2) / (h6 u + h7 v + 1), multiplied out so that it is linear in
        // h. The row for y is built the same way.
        const double fx[9] = {u, v, 1, 0, 0, 0, -u * x, -v * x, x};
        const double fy[9] = {0, 0, 0, u, v, 1, -u * y, -v * y, y};
        for (int i = 0; i < 8; i++)
            for (int j = 0; j < 9; j++) A[i][j] += fx[i] * fx[j] + fy[i] * fy[j];
    }
    for (int c = 0; c < 8; c++) {
        // Partial pivoting: the largest remaining entry of the column becomes the pivot, which
        // limits rounding error.
        int m = c;
        for (int i = c + 1; i < 8; i++)
            if (std::fabs(A[i][c]) > std::fabs(A[m][c])) m = i;
        // Written as a negated >= so that a NaN pivot fails as well. Points that do not fix all
        // eight unknowns, such as points on a single line, end here with h untouched.
        if (!(std::fabs(A[m][c]) >= PIVOTE_MINIMO)) return 0;
        if (m != c)
            for (int j = 0; j < 9; j++) std::swap(A[c][j], A[m][j]);
        for (int i = c + 1; i < 8; i++) {
            double f = A[i][c] / A[c][c];
            for (int j = c; j < 9; j++) A[i][j] -= f * A[c][j];
        }
    }
    // Back substitution from the last unknown, so each h[j] with j > c is already final when it is
    // used.
    for (int c = 7; c >= 0; c--) {
        double s = A[c][8];
        for (int j = c + 1; j < 8; j++) s -= A[c][j] * h[j];
        h[c] = s / A[c][c];
    }
    // By now h has been overwritten even if the answer is 0, so callers must go by the return
    // value and not by h.
    for (int i = 0; i < 8; i++)
        if (!std::isfinite(h[i])) return 0;
    return 1;
}

int cartahd_proyeccion_inversa(const double h[8], float x, float y, float *u, float *v) {
    // Takes a screen point relative to the drawing area and returns card pixels. The outputs are
    // written only on success.
    const double a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], k = h[7];
    // Adjugate of [[a b c] [d e f] [g k 1]].
    double i00 = e - f * k, i01 = c * k - b, i02 = b * f - c * e;
    double i10 = f * g - d, i11 = a - c * g, i12 = c * d - a * f;
    double i20 = d * k - e * g, i21 = b * g - a * k, i22 = a * e - b * d;
    double det = a * i00 + b * i10 + c * i20;
    if (!std::isfinite(det) || std::fabs(det) < 1e-12) return 0;
    // The adjugate is not divided by the determinant: that factor is common to U, V and W and
    // cancels in U / W and V / W.
    double U = i00 * x + i01 * y + i02, V = i10 * x + i11 * y + i12, W = i20 * x + i21 * y + i22;
    if (!std::isfinite(W) || std::fabs(W) < 1e-12) return 0;
    double cu = U / W * 128, cv = V / W * 128;
    if (!std::isfinite(cu) || !std::isfinite(cv)) return 0;
    *u = (float)cu, *v = (float)cv;
    return 1;
}

// ---- Drawing ----

void cartahd_malla_celda(const float x[4], const float y[4], IdImagenHd imagen, const float fuente[4],
                         const float destino[4], int32_t brillo) {
    if (!imagen) return;
    float px[4], py[4];
    const float s[4] = {destino[0], destino[2], destino[0], destino[2]};
    const float t[4] = {destino[1], destino[1], destino[3], destino[3]};
    for (int i = 0; i < 4; i++) {
        // Bilinear weights for the corners top-left, top-right, bottom-left, bottom-right. For s =
        // 0.5 and t = 0.25 they are 0.375, 0.375, 0.125 and 0.125. Fractions outside 0..1
        // extrapolate along the quad.
        float a = (1 - s[i]) * (1 - t[i]), b = s[i] * (1 - t[i]), c = (1 - s[i]) * t[i], d = s[i] * t[i];
        px[i] = a * x[0] + b * x[1] + c * x[2] + d * x[3];
        py[i] = a * y[0] + b * y[1] + c * y[2] + d * y[3];
        if (!std::isfinite(px[i]) || !std::isfinite(py[i])) return;  // a nearly singular fit
    }
    const float fu[4] = {fuente[0], fuente[2], fuente[0], fuente[2]};
    const float fv[4] = {fuente[1], fuente[1], fuente[3], fuente[3]};
    // Two triangles sharing the diagonal from top-right to bottom-left.
    static const int ORDEN[6] = {0, 1, 2, 1, 3, 2};
    VerticeHd v[6];
    memset(v, 0, sizeof v);
    // Clamped before narrowing, since a value such as 256 would otherwise wrap to 0.
    uint8_t b = (uint8_t)std::clamp(brillo, 0, 255);
    for (int i = 0; i < 6; i++) {
        int k = ORDEN[i];
        v[i].x = px[k], v[i].y = py[k], v[i].u = fu[k], v[i].v = fv[k];
        v[i].alfa = 255, v[i].brillo = b;
    }
    hd_encolar_malla(imagen, v, 6);
}

void cartahd_dibujar_proyectado(const double h[8], float x, float y, float w, float alto, IdImagenHd imagen, float izq,
                                float arriba, float der, float abajo) {
    if (!imagen) return;
    // The 7 x 7 grid points are projected once and shared by neighbouring cells, so adjoining
    // edges have identical coordinates and no seam opens between them.
    float gx[CELDAS + 1][CELDAS + 1], gy[CELDAS + 1][CELDAS + 1];
    for (int j = 0; j <= CELDAS; j++)
        for (int i = 0; i <= CELDAS; i++)
            mapear(h, (x + i * w / CELDAS) / 128.0, (y + j * alto / CELDAS) / 128.0, &gx[j][i], &gy[j][i]);
    static const float TODO[4] = {0, 0, 1, 1};
    for (int j = 0; j < CELDAS; j++)
        for (int i = 0; i < CELDAS; i++) {
            const float cx[4] = {gx[j][i], gx[j][i + 1], gx[j + 1][i], gx[j + 1][i + 1]};
            const float cy[4] = {gy[j][i], gy[j][i + 1], gy[j + 1][i], gy[j + 1][i + 1]};
            // The source window is split in step with the grid: for a full image, column 3 samples
            // from 0.5 to 0.667.
            const float f[4] = {izq + (der - izq) * i / CELDAS, arriba + (abajo - arriba) * j / CELDAS,
                                izq + (der - izq) * (i + 1) / CELDAS, arriba + (abajo - arriba) * (j + 1) / CELDAS};
            cartahd_malla_celda(cx, cy, imagen, f, TODO, 128);
        }
}

void cartahd_atributo_proyectado(void) {
    if (!cara.atributo.pendiente || !cara.valida) return;
    // Cleared before the inversion, so an icon whose position cannot be recovered is dropped and
    // not tried again.
    cara.atributo.pendiente = false;
    float u = 0, v = 0;
    if (!cartahd_proyeccion_inversa(cara.h, cara.atributo.x, cara.atributo.y, &u, &v)) return;
    IdImagenHd id = cartahd_icono_atributo(cara.atributo.icono, carta_de_cara());
    // Rounding puts the recovered corner back on a whole card pixel, which hides the small error
    // of the fit.
    cartahd_dibujar_proyectado(cara.h, std::round(u), std::round(v), 16, 16, id, 0, 0, 1, 1);
}

static void etiqueta(const double h[8], int fila, float min_u, float v) {
    const CartaLibre &aj = cartahd_ajustes();
    uint32_t bit = 1u << fila;
    // The digits of one face can be flushed more than once, so a bit per row (1 ATK, 2 DEF) keeps
    // a label from being queued twice.
    if (cara.etiquetas_dibujadas & bit) return;
    bool on = fila ? aj.etiquetas.def_on : aj.etiquetas.atk_on;
    if (!aj.etiquetas.on || !on) return;
    cara.etiquetas_dibujadas |= bit;
    float w = fila ? aj.etiquetas.def_w : aj.etiquetas.atk_w, al = fila ? aj.etiquetas.def_h : aj.etiquetas.atk_h;
    // The label follows the vertical shift of the HD digits only when those are in use; next to
    // the game's own digits there is no shift.
    float dy = aj.numeros.on ? aj.numeros.dy : 0;
    // The label ends sep pixels left of the row's first digit and is centred on the 13-pixel digit
    // height: a label 9 high starts 2 pixels below the top of the row.
    cartahd_dibujar_proyectado(h, min_u - aj.etiquetas.sep - w, (13 - al) * 0.5f + v + aj.etiquetas.dy + dy, w, al,
                               fila ? aj.etiquetas.def : aj.etiquetas.atk, 0, 0, 1, 1);
}

void cartahd_digitos_proyectados(const double h[8]) {
    const CartaLibre &aj = cartahd_ajustes();
    struct {
        float u, v;
        int32_t digito, fila;
    } m[CARA_DIGITOS_MAX];
    int32_t n = 0;
    bool hay[2] = {false, false};
    float min_u[2] = {0, 0}, fila_v[2] = {0, 0};
    for (int32_t i = 0; i < cara.n_digitos; i++) {
        float u, v;
        // Going back to card space removes the tilt, so rows and columns can be told apart by
        // plain comparison.
        if (!cartahd_proyeccion_inversa(h, cara.digitos[i].x, cara.digitos[i].y, &u, &v)) continue;
        u = std::round(u), v = std::round(v);
        int f = cartahd_fila_def(u, v);
        m[n++] = {u, v, cara.digitos[i].digito, f};
        // The leftmost digit sets the origin of its row, and its v is used for the whole row so
        // that the digits stay level.
        if (!hay[f] || u < min_u[f]) min_u[f] = u, fila_v[f] = v, hay[f] = true;
    }
    // Emptied before drawing, even if no position could be recovered, so the next flush starts
    // with new digits only.
    cara.n_digitos = 0;
    if (!n) return;
    if (aj.numeros.on)
        for (int32_t i = 0; i < n; i++) {
            int f = m[i].fila;
            float s = f ? aj.numeros.escala_def : aj.numeros.escala_atk;
            // Column number within the row. With digits at u 80, 86 and 92 and a scale of 1.5, k
            // is 0, 1, 2 and they land at 80, 89 and 98, each 9 wide.
            float k = std::round((m[i].u - min_u[f]) / 6);
            // The (1 - s) * 6.5 term keeps the row's centre fixed: at scale 1.5 the digits start
            // 3.25 higher and are 19.5 tall.
            cartahd_dibujar_proyectado(h, k * 6 * s + min_u[f], (1 - s) * 6.5f + fila_v[f] + aj.numeros.dy, 6 * s,
                                       13 * s, aj.numeros.digitos[m[i].digito], 0, 0, 1, 1);
        }
    // The labels hang from the digit positions, so they are placed even when the HD digits are
    // off.
    for (int f = 0; f < 2; f++)
        if (hay[f]) etiqueta(h, f, min_u[f], fila_v[f]);
}

void cartahd_etiquetas_proyectadas(int32_t etiquetas) {
    // Positions come from what the flat view noted for this card; without such a note there is
    // nothing to place.
    const EtiquetasCarta *g = cartahd_etiquetas_carta(carta_de_cara());
    if (!g || !cara.valida) return;
    const CartaLibre &aj = cartahd_ajustes();
    if (!aj.etiquetas.on) return;
    if ((etiquetas & 1) && (g->banderas & 1) && aj.etiquetas.atk_on)
        cartahd_dibujar_proyectado(cara.h, g->atk_x, g->atk_y, aj.etiquetas.atk_w, aj.etiquetas.atk_h,
                                   aj.etiquetas.atk, 0, 0, 1, 1);
    if ((etiquetas & 2) && (g->banderas & 2) && aj.etiquetas.def_on)
        cartahd_dibujar_proyectado(cara.h, g->def_x, g->def_y, aj.etiquetas.def_w, aj.etiquetas.def_h,
                                   aj.etiquetas.def, 0, 0, 1, 1);
}

void cartahd_componer(void) {
    if (cara.compuesta) return;
    // Set before the fit, so a face is composed once whether or not it succeeds. Later primitives
    // tell a failed face by compuesta without valida.
    cara.compuesta = true;
    int32_t carta = carta_de_cara();
    // Eight points are two frame pieces of four corners each. Without an identified card there is
    // nothing to draw, so the fit is not even tried.
    if (cara.n_puntos >= 8 && carta && cartahd_ajustar_proyeccion(cara.h)) cara.valida = true;
    const CartaLibre &aj = cartahd_ajustes();
    if (!cara.valida) {
        // The game's art and name were hidden already: draw the HD ones over their quads
        // rather than leave a hole in the card for this frame.
        if (cara.arte_oculto) arte_en_cuadrilatero(cara.arte_x, cara.arte_y, cara.carta_arte, cara.brillo_arte, cara.variante);
        if (cara.nombre_oculto && cara.nombre_esquinas) {
            const float todo[4] = {0, 0, 1, 1};
            cartahd_malla_celda(cara.nombre_x, cara.nombre_y, cartahd_imagen_carta(FAMILIA_NOMBRE, carta), todo, todo,
                                cara.brillo_nombre);
        }
        return;
    }
    cartahd_atributo_proyectado();
    const RectCarta *d = cartahd_rect_descripcion(carta);
    if (d->on)
        cartahd_dibujar_proyectado(cara.h, d->x, d->y, d->w, d->h, cartahd_imagen_carta(FAMILIA_DESCRIPCION, carta), 0,
                                   0, 1, 1);
    const RectCarta *r = cartahd_rect_arte(carta);
    int32_t W = 0, H = 0;
    // Not over a game art that stayed (the art quad showed another card).
    IdImagenHd arte = r->on && (!cara.arte_visto || cara.arte_oculto) ? cartahd_arte_carta(carta, &W, &H) : 0;
    if (arte) {
        float f[4];
        // The art is cropped to the rectangle's shape, not stretched, and only that window is
        // projected.
        fracciones_recorte(W, H, r->w, r->h, f);
        cartahd_dibujar_proyectado(cara.h, r->x, r->y, r->w, r->h, arte, f[0], f[1], f[2], f[3]);
        int v = cara.variante;
        if (aj.marco.on && v >= 0 && v < 6 && aj.marco.imagen[v])
            cartahd_dibujar_proyectado(cara.h, r->x, r->y, r->w, r->h, aj.marco.imagen[v], r->x / 128, r->y / 192,
                                       (r->x + r->w) / 128, (r->y + r->h) / 192);
    }
    cartahd_digitos_proyectados(cara.h);
    // Drawn only if the game's strip was hidden, at the place the game's own layout gives it.
    if (cara.nombre_oculto) {
        float pos[2];
        cartahd_posiciones(nullptr, pos, nullptr, nullptr);
        cartahd_dibujar_proyectado(cara.h, pos[0], pos[1], 96, 14, cartahd_imagen_carta(FAMILIA_NOMBRE, carta), 0, 0,
                                   1, 1);
    }
}

// ---- One primitive ----

uint32_t cartahd_cara_proyectada(PrimitivaDescrita *p) {
    bool pieza = cartahd_es_pieza(p);
    // A frame piece arriving after other primitives have closed the set belongs to another card.
    // The face in progress is composed first, because the reset below would discard its points and
    // hidden quads.
    if (pieza && cara.en_curso && cara.cuadro == ahora() && cara.fin_piezas && !cara.compuesta) cartahd_componer();
    // From here on 1 hides the game's primitive and 0 leaves it; in the field view nothing is
    // replaced.
    if (cartahd_vista_campo()) return 0;
    // A face is valid for a single frame. Once composed, icons and digits may still join it, but a
    // new frame piece starts another.
    if (!cara.en_curso || cara.cuadro != ahora() || (cara.compuesta && pieza)) {
        cartahd_reiniciar_cara();
        cara.en_curso = true;
        cara.cuadro = ahora();
        cara.variante = 6;
        // A first guess from the page the art was last drawn from, so that the face can have a
        // card before its art quad arrives. The art quad corrects it if the page differs.
        cara.carta_arte = cartahd_identificar_arte((int32_t)cartahd_pagina_arte(), 256);
    }
    // Pages 768 and 896 may be mixed with the frame pieces; a primitive from another page marks
    // the set as finished.
    if (!pieza && p->pagina_x != 768 && p->pagina_x != 896) cara.fin_piezas = true;
    const CartaLibre &aj = cartahd_ajustes();
    float x[4], y[4];
    int32_t icono = cartahd_icono_cara(p);
    if (icono >= 0 && aj.atributos.on) {
        if (!cartahd_icono_atributo(icono, carta_de_cara())) return 0;
        if (cara.compuesta && !cara.valida) return 0;
        if (!cartahd_esquinas(p, x, y) || !de_frente(x, y)) return 1;
        cara.atributo = {true, icono, x[0], y[0]};
        // After composition the transform is known and the icon goes out at once; before that it
        // waits for cartahd_componer.
        if (cara.valida) cartahd_atributo_proyectado();
        return 1;
    }
    int32_t digito = cartahd_digito_cara(p);
    if (digito >= 0) {
        if (cara.compuesta && !cara.valida) return 0;
        // Digits are collected even with the HD ones switched off, because the labels need their
        // positions. A sprite with value 10 is not stored, nor are digits beyond the 32 slots.
        if (digito < 10 && cara.n_digitos < CARA_DIGITOS_MAX && cartahd_esquinas(p, x, y) && de_frente(x, y))
            cara.digitos[cara.n_digitos++] = {x[0], y[0], digito};
        return aj.numeros.on ? 1 : 0;
    }
    if (cara.compuesta) return 0;
    if (cartahd_es_nombre_cara(p)) {
        if (!cara.carta_nombre) {
            cara.carta_nombre = cartahd_identificar_nombre((int32_t)p->pagina_x, (int32_t)p->pagina_y + 96);
            if (cara.carta_nombre) cartahd_anotar_carta_nombre(cara.carta_nombre);
        }
        // The strip is hidden only when the pack has an image for that card; the identified card
        // is kept either way.
        if (!cara.carta_nombre || !cartahd_imagen_carta(FAMILIA_NOMBRE, cara.carta_nombre)) return 0;
        cara.nombre_oculto = true;
        cara.nombre_esquinas = cartahd_esquinas(p, cara.nombre_x, cara.nombre_y);
        cara.brillo_nombre = anime_tinte(p);
        return 1;
    }
    if (cartahd_es_arte_cara(p)) {
        // Noted before the checks below, so that composition knows the game's art is on screen if
        // this quad ends up being left alone.
        cara.arte_visto = true;
        if (p->pagina_x != cartahd_pagina_arte() || !cara.carta_arte) {
            cartahd_fijar_pagina_arte(p->pagina_x);
            cara.carta_arte = cartahd_identificar_arte((int32_t)p->pagina_x, 256);
        }
        int32_t carta = carta_de_cara();
        int32_t W, H;
        // If the name strip identified a different card from the art, the game's art stays.
        if (!cara.carta_arte || carta != cara.carta_arte || !cartahd_rect_arte(carta)->on ||
            !cartahd_arte_carta(carta, &W, &H))
            return 0;
        cara.arte_oculto = cartahd_esquinas(p, cara.arte_x, cara.arte_y);
        cara.brillo_arte = anime_tinte(p);
        return 1;
    }
    if (pieza) {
        // The palette row selects the variant: row 250 gives 2.
        cara.variante = (int32_t)p->clut_y - 248;
        if (cartahd_esquinas(p, x, y) && de_frente(x, y))
            for (uint32_t i = 0; i < 4 && cara.n_puntos < CARA_PUNTOS_MAX; i++) {
                float u = (float)p->u[i], v = (float)p->v[i];
                // A texel ending a 16-texel tile is inclusive, while the screen corner lies on the
                // tile's outer edge. So 127 becomes 128 and 191 becomes 192, and neighbouring
                // pieces agree on their shared corner.
                if (p->u[i] % 16 == 15) u += 1;
                if (p->v[i] % 16 == 15) v += 1;
                cara.puntos[cara.n_puntos++] = {u, v, (float)((int32_t)p->x[i] - (int32_t)p->area_x),
                                                (float)((int32_t)p->y[i] - (int32_t)p->area_y)};
            }
    }
    // Frame pieces only supply points; the game still draws them.
    return 0;
}

uint32_t cartahd_arte_cuadrilatero(PrimitivaDescrita *p) {
    const CartaLibre &aj = cartahd_ajustes();
    float x[4], y[4];
    if (!(aj.arte.on || aj.descripcion.on || aj.arte_magia.on || aj.descripcion_magia.on)) return 0;
    if (!cartahd_esquinas(p, x, y)) return 0;
    cartahd_fijar_pagina_arte(p->pagina_x);
    // Two texels share one VRAM word here, hence u_min / 2: a texel offset of 102 is 51 words.
    int32_t carta = cartahd_identificar_arte((int32_t)(p->pagina_x + p->u_min / 2), (int32_t)(p->pagina_y + p->v_min));
    // If the art is not recognised, the card of a name strip seen at most one frame ago is used.
    if (!carta) carta = cartahd_carta_nombre_reciente(1);
    if (!carta) return 0;
    int32_t brillo = anime_tinte(p);
    float pos[2];
    cartahd_posiciones(pos, nullptr, nullptr, nullptr);
    const RectCarta *d = cartahd_rect_descripcion(carta);
    // The panel is queued independently of the art, so it can appear even when the function
    // returns 0 and the game's art stays.
    if (d->on)
        if (IdImagenHd id = cartahd_imagen_carta(FAMILIA_DESCRIPCION, carta)) {
            const float destino[4] = {(d->x - pos[0]) / 102, (d->y - pos[1]) / 96, (d->x + d->w - pos[0]) / 102,
                                      (d->y + d->h - pos[1]) / 96};
            const float todo[4] = {0, 0, 1, 1};
            cartahd_malla_celda(x, y, id, todo, destino, brillo);
        }
    const RectCarta *r = cartahd_rect_arte(carta);
    int32_t W, H;
    if (!r->on || !cartahd_arte_carta(carta, &W, &H)) return 0;
    // The frame variant comes from this frame's projected face if it had a piece, otherwise from
    // the flat view.
    bool con_cara = cara.en_curso && cara.cuadro == ahora() && cara.variante < 6;
    arte_en_cuadrilatero(x, y, carta, brillo, con_cara ? cara.variante : cartahd_variante_plana());
    return 1;
}

void cartahd_cara_antes(const PrimitivaDescrita *p) {
    // A row's origin is its leftmost digit, so the digits are held until a primitive that is not a
    // digit shows that the run has ended.
    if (cara.en_curso && cara.cuadro == ahora() && cara.valida && cara.n_digitos > 0 && cartahd_digito_cara(p) < 0)
        cartahd_digitos_proyectados(cara.h);
}

void cartahd_fin_cara(void) {
    if (!cara.en_curso || cara.cuadro != ahora()) return;
    // A face with no later frame piece to trigger its composition is composed here.
    if (!cara.compuesta) cartahd_componer();
    if (!cara.valida) return;
    if (cara.n_digitos > 0) {
        cartahd_digitos_proyectados(cara.h);
    } else if (cara.etiquetas_dibujadas != 3) {
        // With no digits left to hang from, the labels use the flat view's positions. Both bits
        // are set first, so a second call in the same frame adds nothing.
        cara.etiquetas_dibujadas = 3;
        cartahd_etiquetas_proyectadas(3);
    }
}
