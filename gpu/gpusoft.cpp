// Software rasterizer.
//
// Hardware notes kept here:
// - Triangles are drawn by edge functions at integer pixel centres with a top-left style
//   bias, so two triangles sharing an edge (a quadrilateral's halves) draw it once.
// - Attributes are floor((E_A*a_A + E_Q*a_Q + E_R*a_R) / D), stepped per pixel by
//   quotient and remainder: no division inside a span.
// - Texel 0x0000 is transparent; bit 15 of a texel (stp) selects semi-transparency on
//   textured primitives and is stored with the pixel.
// - The 4x4 dither offset is added before the clamp to 0-255.
// - A VRAM copy runs row by row, top to bottom, each row read whole before it is
//   written: a copy downward onto itself re-reads rows it has just written, as the
//   console does (the back-ends must agree on this).
//
// Each primitive's modes are decoded once and pick a span function from a table; the
// pixel loops never branch on a mode.
#include "gpu/gpusoft.h"

#include <array>
#include <cstring>
#include <utility>

namespace {

// Indexed [y & 3][x & 3] from VRAM coordinates, so the pattern stays fixed to the screen and does
// not move with a primitive. The offsets are in 8-bit colour units and are added before the cut to
// 5 bits.
const int TRAMA[4][4] = {
    {-4, 0, -3, 1},
    {2, -2, 3, -1},
    {-3, 1, -4, 0},
    {3, -1, 2, -2},
};

// What the pixel stage needs of a primitive, decoded once.
struct Sombreador {
    // Texels, palette entries and the destination all live in this one array, so a primitive can
    // sample pixels that it or an earlier one has just written.
    uint16_t *vram;
    int pagina_x, pagina_y, clut_x, clut_y;
    // Masks are precomputed in texels by preparar, which leaves one AND and one OR per coordinate
    // in the pixel loop.
    int u_y, u_o, v_y, v_o;  // texture window: u' = (u & u_y) | u_o
    uint16_t fijar;          // 0x8000 when every written pixel gets bit 15
};

// C++ division truncates toward zero, so a negative inexact quotient is lowered by one: -7 / 2
// gives -3 and becomes -4. Span limits and attributes left of or above the origin depend on this.
inline int64_t piso_div(int64_t n, int64_t d) {  // d > 0
    int64_t q = n / d;
    if ((n % d) != 0 && n < 0) q--;
    return q;
}

// Ceiling through the floor of the negated numerator: 7 / 2 becomes -floor(-7 / 2) = 4.
inline int64_t techo_div(int64_t n, int64_t d) {  // d > 0
    return -piso_div(-n, d);
}

// floor(N / d) for N = n0 + k*paso, k = 0, 1, 2, ...; d > 0.
struct Paso {
    // Invariant after iniciar and each avanzar: N = q*d + r with 0 <= r < d. dq and dr split the
    // step the same way, so dr is also in 0..d-1 even for a negative step.
    int64_t q, r, dq, dr, d;
    void iniciar(int64_t n0, int64_t den, int64_t paso) {
        d = den;
        q = piso_div(n0, d);
        r = n0 - q * d;
        dq = piso_div(paso, d);
        dr = paso - dq * d;
    }
    // r + dr stays below 2d, so one carry is enough. With n0 = -3, d = 4, paso = 3 the start is q
    // = -1, r = 1; the next r is 4, which carries to q = 0, r = 0, matching floor(0 / 4). The mask
    // d & -c is d on a carry and 0 otherwise.
    inline void avanzar() {  // the carry without a branch: it is taken at random
        r += dr;
        int64_t c = r >= d;
        q += dq + c;
        r -= d & -c;
    }
};

inline int limitar255(int c) { return c < 0 ? 0 : (c > 255 ? 255 : c); }
inline int limitar31(int c) { return c < 0 ? 0 : (c > 31 ? 31 : c); }

// The pixel stage. TEX: 0 untextured, 1 4-bit, 2 8-bit, 3 15-bit. MEZCLA: 0 opaque,
// 1-4 semi-transparency modes 0-3.
template <int TEX, bool CRUDA, int MEZCLA, bool TRAMADO, bool PROBAR>
inline void pintar(const Sombreador &s, int x, int y, int r, int g, int b, int u, int v) {
    // There is no bounds check here: callers must have clipped x and y to the VRAM. u and v must
    // already be in 0..255.
    uint16_t *dst = s.vram + y * GPU_VRAM_ANCHO + x;
    // The mask test comes first, so a protected pixel costs no texture or palette read.
    if (PROBAR && (*dst & 0x8000)) return;
    int stp = 0;
    if (TEX != 0) {
        int uu = (u & s.u_y) | s.u_o;
        int vv = (v & s.v_y) | s.v_o;
        const uint16_t *fila = s.vram + ((vv + s.pagina_y) & 0x1FF) * GPU_VRAM_ANCHO;
        uint16_t texel;
        if (TEX == 1) {
            // Four texels share a halfword, lowest bits first: uu = 6 reads halfword 1 and shifts
            // by 8. Column and row wrap at the VRAM edges, so a page near the border never reads
            // outside the array.
            uint16_t w = fila[(s.pagina_x + (uu >> 2)) & 0x3FF];
            texel = s.vram[s.clut_y * GPU_VRAM_ANCHO + ((s.clut_x + ((w >> ((uu & 3) * 4)) & 15)) & 0x3FF)];
        } else if (TEX == 2) {
            // Two texels share a halfword: uu = 5 reads halfword 2 and takes its high byte.
            uint16_t w = fila[(s.pagina_x + (uu >> 1)) & 0x3FF];
            texel = s.vram[s.clut_y * GPU_VRAM_ANCHO + ((s.clut_x + ((w >> ((uu & 1) * 8)) & 0xFF)) & 0x3FF)];
        } else {
            texel = fila[(s.pagina_x + uu) & 0x3FF];
        }
        // The test is on the final colour, after the palette lookup, so index 0 is drawn if its
        // palette entry is not 0x0000. Black with bit 15 set is 0x8000 and is drawn too.
        if (texel == 0) return;
        stp = texel >> 15;
        int tr = texel & 31, tg = (texel >> 5) & 31, tb = (texel >> 10) & 31;
        if (CRUDA) {
            r = tr * 8;
            g = tg * 8;
            b = tb * 8;
        } else {
            // A 5-bit texel times an 8-bit colour, shifted by 4, lands on the 8-bit scale with 128
            // as neutral: 31 * 128 >> 4 = 248, the same as 31 * 8. Brighter colours overshoot (31
            // * 255 >> 4 = 494), hence the clamp below.
            r = (tr * r) >> 4;
            g = (tg * g) >> 4;
            b = (tb * b) >> 4;
        }
    }
    if (TRAMADO) {
        int t = TRAMA[y & 3][x & 3];
        r += t;
        g += t;
        b += t;
    }
    // The other combinations cannot leave 0..255: plain colours are bytes and a raw texel is at
    // most 248.
    if (TRAMADO || (TEX != 0 && !CRUDA)) {
        r = limitar255(r);
        g = limitar255(g);
        b = limitar255(b);
    }
    int r5 = r >> 3, g5 = g >> 3, b5 = b >> 3;
    // Untextured primitives blend at every pixel; textured ones only where the texel has bit 15
    // set, the rest being written opaque.
    if (MEZCLA != 0 && (TEX == 0 || stp)) {
        uint16_t d = *dst;
        int dr = d & 31, dg = (d >> 5) & 31, db = (d >> 10) & 31;
        // The back pixel is 5-bit, so blending is done on 5-bit values: average, sum, back minus
        // front, then back plus a quarter of the front. For r = 200 the front is 25, and the
        // quarter is 200 >> 5 = 6.
        if (MEZCLA == 1) {
            r5 = (dr + r5) >> 1;
            g5 = (dg + g5) >> 1;
            b5 = (db + b5) >> 1;
        } else if (MEZCLA == 2) {
            r5 = limitar31(dr + r5);
            g5 = limitar31(dg + g5);
            b5 = limitar31(db + b5);
        } else if (MEZCLA == 3) {
            r5 = limitar31(dr - r5);
            g5 = limitar31(dg - g5);
            b5 = limitar31(db - b5);
        } else {
            r5 = limitar31(dr + (r >> 5));
            g5 = limitar31(dg + (g >> 5));
            b5 = limitar31(db + (b >> 5));
        }
    }
    *dst = (uint16_t)(b5 << 10 | g5 << 5 | r5 | s.fijar | stp << 15);
}

// Flat index of a mode combination: TEX + 4*(CRUDA + 2*(MEZCLA + 5*(TRAMADO + 2*PROBAR))).
constexpr int MODOS = 4 * 2 * 5 * 2 * 2;
// Exact inverse of indice_modo, so both must change together. An 8-bit raw texture with mode 2
// blending and dither gives 2 + 4*(1 + 2*(3 + 5*1)) = 70, which decodes back to 2, true, 3, true,
// false.
#define MODO_PARAMS(I) ((I) % 4), (((I) / 4) % 2 != 0), (((I) / 8) % 5), (((I) / 40) % 2 != 0), (((I) / 80) % 2 != 0)

// The raw flag is dropped without a texture, as it has no meaning there. Any depth other than 0 or
// 1 counts as 15-bit direct. The result is below MODOS, as the tables require.
int indice_modo(const PrimitivaGpu *p) {
    int tex = p->texturada ? (p->profundidad == 0 ? 1 : (p->profundidad == 1 ? 2 : 3)) : 0;
    int cruda = (tex != 0 && p->cruda) ? 1 : 0;
    int mezcla = p->semitransparente ? 1 + (p->modo_mezcla & 3) : 0;
    return tex + 4 * (cruda + 2 * (mezcla + 5 * ((p->tramado ? 1 : 0) + 2 * (p->mascara_probar ? 1 : 0))));
}

// Triangle span: SOMB interpolates colour; u, v step when textured.
typedef void (*TramoTriangulo)(const Sombreador &s, int y, int x0, int x1, Paso *at, int r, int g, int b);

// x0 and x1 are inclusive. at holds r, g, b, u, v in that order; entries 0-2 are read only with
// SOMB and 3-4 only with TEX, since the caller leaves the unused ones uninitialised. Without SOMB
// the r, g, b arguments serve the whole span.
template <int TEX, bool CRUDA, int MEZCLA, bool TRAMADO, bool PROBAR, bool SOMB>
void tramo_triangulo(const Sombreador &s, int y, int x0, int x1, Paso *at, int r, int g, int b) {
    for (int x = x0; x <= x1; x++) {
        if (SOMB) {
            r = (int)at[0].q;
            g = (int)at[1].q;
            b = (int)at[2].q;
        }
        pintar<TEX, CRUDA, MEZCLA, TRAMADO, PROBAR>(s, x, y, r, g, b, TEX ? (int)at[3].q : 0, TEX ? (int)at[4].q : 0);
        if (SOMB) {
            at[0].avanzar();
            at[1].avanzar();
            at[2].avanzar();
        }
        if (TEX) {
            at[3].avanzar();
            at[4].avanzar();
        }
    }
}

// The table has two halves: entries 0 to MODOS - 1 use a flat colour, and the next MODOS entries
// are the same modes with interpolation.
template <int I>
constexpr TramoTriangulo entrada_triangulo() {
    return &tramo_triangulo<MODO_PARAMS(I % MODOS), (I / MODOS) != 0>;
}
// Expands the index sequence into one template instance per entry, so the position in the table is
// the mode index itself.
template <size_t... I>
constexpr std::array<TramoTriangulo, sizeof...(I)> tabla_triangulo(std::index_sequence<I...>) {
    return {entrada_triangulo<(int)I>()...};
}
constexpr auto TRAMOS_TRIANGULO = tabla_triangulo(std::make_index_sequence<MODOS * 2>{});

// Rectangle span: u steps by du (+1 or -1 with x flip), v is fixed for the row.
typedef void (*TramoRectangulo)(const Sombreador &s, int y, int x0, int x1, int u, int du, int v, int r, int g,
                                int b);

// u is wrapped to 8 bits per pixel because it can run past 255, or below 0 when flipped. v arrives
// already wrapped.
template <int TEX, bool CRUDA, int MEZCLA, bool TRAMADO, bool PROBAR>
void tramo_rectangulo(const Sombreador &s, int y, int x0, int x1, int u, int du, int v, int r, int g, int b) {
    for (int x = x0; x <= x1; x++, u += du) pintar<TEX, CRUDA, MEZCLA, TRAMADO, PROBAR>(s, x, y, r, g, b, u & 0xFF, v);
}

template <size_t... I>
constexpr std::array<TramoRectangulo, sizeof...(I)> tabla_rectangulo(std::index_sequence<I...>) {
    return {&tramo_rectangulo<MODO_PARAMS((int)I)>...};
}
constexpr auto TRAMOS_RECTANGULO = tabla_rectangulo(std::make_index_sequence<MODOS>{});

// One pixel through the stage (lines and gpusoft_pixel).
typedef void (*FuncionPunto)(const Sombreador &s, int x, int y, int r, int g, int b, int u, int v);

// Same order of entries as the rectangle table, but for isolated pixels, with both texture
// coordinates wrapped here.
template <int TEX, bool CRUDA, int MEZCLA, bool TRAMADO, bool PROBAR>
void punto(const Sombreador &s, int x, int y, int r, int g, int b, int u, int v) {
    pintar<TEX, CRUDA, MEZCLA, TRAMADO, PROBAR>(s, x, y, r, g, b, u & 0xFF, v & 0xFF);
}

template <size_t... I>
constexpr std::array<FuncionPunto, sizeof...(I)> tabla_punto(std::index_sequence<I...>) {
    return {&punto<MODO_PARAMS((int)I)>...};
}
constexpr auto PUNTOS = tabla_punto(std::make_index_sequence<MODOS>{});

// Coordinates are reduced to VRAM range here, which pintar relies on when it indexes the palette
// row without a mask.
void preparar(Sombreador *s, GpuEstado *gpu, const PrimitivaGpu *p) {
    s->vram = gpu->vram;
    s->pagina_x = p->pagina_x & 0x3FF;
    s->pagina_y = p->pagina_y & 0x1FF;
    s->clut_x = p->clut_x & 0x3FF;
    s->clut_y = p->clut_y & 0x1FF;
    // Window fields count in units of 8 texels. Bits set in the mask are replaced by those of the
    // offset: mask 3 and offset 1 give u_y = 0xE7 and u_o = 8, so u = 50 becomes 34 | 8 = 42.
    // Offset bits outside the mask are discarded.
    int mx = (p->ventana_mascara_x & 31) * 8, my = (p->ventana_mascara_y & 31) * 8;
    s->u_y = ~mx & 0xFF;
    s->u_o = ((p->ventana_desplaz_x & 31) * 8) & mx;
    s->v_y = ~my & 0xFF;
    s->v_o = ((p->ventana_desplaz_y & 31) * 8) & my;
    s->fijar = p->mascara_fijar ? 0x8000 : 0;
}

inline bool fila_dibujada(const PrimitivaGpu *p, int y) {
    return p->fila_omitida == 0xFF || p->fila_omitida != (y & 1);
}

inline int maximo(int a, int b) { return a > b ? a : b; }
inline int minimo(int a, int b) { return a < b ? a : b; }

}  // namespace

// Running total that spans add to after clipping but before the pixel stage, so pixels later
// dropped as transparent or masked are included.
uint64_t gpusoft_pixeles = 0;

// Checks only the VRAM limits. The drawing area and the skipped rows are not applied, so a caller
// that needs them must test them first.
void gpusoft_pixel(GpuEstado *gpu, const PrimitivaGpu *p, int x, int y, int r, int g, int b, int u, int v) {
    if (x < 0 || x >= GPU_VRAM_ANCHO || y < 0 || y >= GPU_VRAM_ALTO) return;
    Sombreador s;
    preparar(&s, gpu, p);
    PUNTOS[indice_modo(p)](s, x, y, r, g, b, u, v);
}

// Walks n + 1 points, both ends included, where n is the longer of the two extents; the other axis
// moves at most one pixel per step. Clipping is per point, so positions and colours stay exact
// where a line enters the area.
void gpusoft_linea(GpuEstado *gpu, const PrimitivaGpu *p) {
    Sombreador s;
    preparar(&s, gpu, p);
    FuncionPunto f = PUNTOS[indice_modo(p)];
    const VerticeGpu &v0 = p->vertices[0], &v1 = p->vertices[1];
    int64_t dx = (int64_t)v1.x - v0.x, dy = (int64_t)v1.y - v0.y;
    int64_t n = maximo((int)(dx < 0 ? -dx : dx), (int)(dy < 0 ? -dy : dy));
    int x1 = p->area_x1, y1 = p->area_y1, x2 = p->area_x2, y2 = p->area_y2;
    // A single point is handled apart because 2n is the divisor of the steppers and must be
    // positive.
    if (n == 0) {
        int x = v0.x, y = v0.y;
        if (x >= x1 && x <= x2 && y >= y1 && y <= y2 && x >= 0 && x < GPU_VRAM_ANCHO && y >= 0 && y < GPU_VRAM_ALTO &&
            fila_dibujada(p, y))
            f(s, x, y, v0.r, v0.g, v0.b, 0, 0);
        return;
    }
    // Each coordinate and channel is base + floor((2k*delta + n) / 2n), stepped exactly.
    Paso px, py, pr, pg, pb;
    // Starting at n over 2n adds one half, so each floor rounds to nearest. With n = 4 and dy = 1
    // the numerators are 4, 6, 8, 10, 12 over 8, and y rises by one at k = 2.
    px.iniciar(n, 2 * n, 2 * dx);
    py.iniciar(n, 2 * n, 2 * dy);
    bool somb = p->sombreado;
    pr.iniciar(n, 2 * n, 2 * ((int64_t)v1.r - v0.r));
    pg.iniciar(n, 2 * n, 2 * ((int64_t)v1.g - v0.g));
    pb.iniciar(n, 2 * n, 2 * ((int64_t)v1.b - v0.b));
    for (int64_t k = 0; k <= n; k++) {
        int x = v0.x + (int)px.q, y = v0.y + (int)py.q;
        if (x >= x1 && x <= x2 && y >= y1 && y <= y2 && x >= 0 && x < GPU_VRAM_ANCHO && y >= 0 && y < GPU_VRAM_ALTO &&
            fila_dibujada(p, y)) {
            gpusoft_pixeles++;
            if (somb)
                f(s, x, y, v0.r + (int)pr.q, v0.g + (int)pg.q, v0.b + (int)pb.q, 0, 0);
            else
                f(s, x, y, v0.r, v0.g, v0.b, 0, 0);
        }
        px.avanzar();
        py.avanzar();
        if (somb) {
            pr.avanzar();
            pg.avanzar();
            pb.avanzar();
        }
    }
}

// Clips once to the area and the VRAM, then draws whole row spans.
void gpusoft_rectangulo(GpuEstado *gpu, const PrimitivaGpu *p) {
    const VerticeGpu &v0 = p->vertices[0];
    // Inclusive ends in 64 bits, so a large size cannot overflow. A zero size puts the end before
    // the start and is rejected by the test below.
    int64_t fin_x = (int64_t)v0.x + p->ancho - 1, fin_y = (int64_t)v0.y + p->alto - 1;
    int cx0 = maximo(maximo(v0.x, p->area_x1), 0);
    int cx1 = (int)(fin_x < p->area_x2 ? fin_x : p->area_x2);
    cx1 = minimo(cx1, GPU_VRAM_ANCHO - 1);
    int cy0 = maximo(maximo(v0.y, p->area_y1), 0);
    int cy1 = (int)(fin_y < p->area_y2 ? fin_y : p->area_y2);
    cy1 = minimo(cy1, GPU_VRAM_ALTO - 1);
    if (cx0 > cx1 || cy0 > cy1) return;
    Sombreador s;
    preparar(&s, gpu, p);
    TramoRectangulo f = TRAMOS_RECTANGULO[indice_modo(p)];
    int du = p->espejo_x ? -1 : 1;
    // Skips the texels of the columns clipped on the left: with v0.x = -3, v0.u = 10 and cx0 = 0
    // the span starts at u = 13, or at 7 when flipped.
    int u0 = (int)v0.u + du * (cx0 - v0.x);
    for (int y = cy0; y <= cy1; y++) {
        if (!fila_dibujada(p, y)) continue;
        int v = p->espejo_y ? (int)v0.v - (y - v0.y) : (int)v0.v + (y - v0.y);
        f(s, y, cx0, cx1, u0 & 0xFF, du, v & 0xFF, v0.r, v0.g, v0.b);
        gpusoft_pixeles += (uint64_t)(cx1 - cx0 + 1);
    }
}

// Solves the three edge inequalities for each row to get one inclusive span, then steps the
// attributes along it. a always gives the flat colour, so the order of the vertices passed in
// matters.
void gpusoft_triangulo(GpuEstado *gpu, const PrimitivaGpu *p, const VerticeGpu *a, const VerticeGpu *b,
                       const VerticeGpu *c) {
    // Twice the signed area. Zero means collinear vertices: nothing is drawn, and it could not
    // serve as divisor. A negative value swaps b and c, so that d > 0 and all three edge functions
    // are positive inside.
    int64_t d0 = ((int64_t)c->y - a->y) * ((int64_t)b->x - a->x) - ((int64_t)b->y - a->y) * ((int64_t)c->x - a->x);
    if (d0 == 0) return;
    const VerticeGpu *q = d0 > 0 ? b : c, *r = d0 > 0 ? c : b;
    int64_t d = d0 > 0 ? d0 : -d0;

    // Edge i is ea[i]*x + eb[i]*y + ek[i]; weights of A, Q, R in that order.
    const VerticeGpu *desde[3] = {q, r, a}, *hasta[3] = {r, a, q};
    const VerticeGpu *peso[3] = {a, q, r};
    int64_t ea[3], eb[3], ek[3], sesgo[3];
    for (int i = 0; i < 3; i++) {
        // Each edge function is zero on its edge and equals d at the opposite vertex, whose
        // attributes it weights. The three add up to d at every point.
        ea[i] = (int64_t)desde[i]->y - hasta[i]->y;
        eb[i] = (int64_t)hasta[i]->x - desde[i]->x;
        ek[i] = -ea[i] * desde[i]->x - eb[i] * desde[i]->y;
        // A pixel is inside when E >= sesgo. Left edges (ea > 0) and top edges (ea = 0, eb > 0)
        // keep pixels lying exactly on them; right and bottom edges need E >= 1. For (0,0), (4,0),
        // (0,4), row 0 covers x = 0..3 and row 4 nothing.
        sesgo[i] = (ea[i] < 0 || (ea[i] == 0 && eb[i] <= 0)) ? 1 : 0;
    }

    int bx0 = minimo(minimo(a->x, b->x), c->x), bx1 = maximo(maximo(a->x, b->x), c->x);
    int by0 = minimo(minimo(a->y, b->y), c->y), by1 = maximo(maximo(a->y, b->y), c->y);
    bx0 = maximo(maximo(bx0, p->area_x1), 0);
    bx1 = minimo(minimo(bx1, p->area_x2), GPU_VRAM_ANCHO - 1);
    by0 = maximo(maximo(by0, p->area_y1), 0);
    by1 = minimo(minimo(by1, p->area_y2), GPU_VRAM_ALTO - 1);
    if (bx0 > bx1 || by0 > by1) return;

    // A raw texture ignores the vertex colour, so interpolating it would be wasted work.
    bool somb = p->sombreado && !(p->texturada && p->cruda);
    bool tex = p->texturada;
    Sombreador s;
    preparar(&s, gpu, p);
    TramoTriangulo f = TRAMOS_TRIANGULO[indice_modo(p) + (somb ? MODOS : 0)];

    // Per-column step of each attribute's numerator: sum of ea[i] * attribute of weight i.
    int64_t attr[5][3];
    for (int i = 0; i < 3; i++) {
        attr[0][i] = peso[i]->r;
        attr[1][i] = peso[i]->g;
        attr[2][i] = peso[i]->b;
        attr[3][i] = peso[i]->u;
        attr[4][i] = peso[i]->v;
    }
    // Range of attributes in use: colours are 0-2 and texture coordinates 3-4. With neither, both
    // ends are 3 and the loops do nothing.
    int primero = somb ? 0 : 3, ultimo = tex ? 5 : 3;
    int64_t paso[5];
    for (int k = primero; k < ultimo; k++) paso[k] = ea[0] * attr[k][0] + ea[1] * attr[k][1] + ea[2] * attr[k][2];

    for (int y = by0; y <= by1; y++) {
        if (!fila_dibujada(p, y)) continue;
        int64_t izq = bx0, der = bx1;
        int64_t cy[3];
        bool vacia = false;
        for (int i = 0; i < 3; i++) {
            cy[i] = eb[i] * y + ek[i];
            if (ea[i] > 0) {
                // Smallest x with ea*x + cy >= sesgo. The branch for a negative ea gives the
                // largest such x, and a horizontal edge accepts or rejects the whole row.
                int64_t l = techo_div(sesgo[i] - cy[i], ea[i]);
                if (l > izq) izq = l;
            } else if (ea[i] < 0) {
                int64_t rr = piso_div(cy[i] - sesgo[i], -ea[i]);
                if (rr < der) der = rr;
            } else if (cy[i] < sesgo[i]) {
                vacia = true;
            }
        }
        if (vacia || izq > der) continue;
        Paso at[5];
        int64_t e[3];
        // Edge values at the first pixel actually drawn. Starting there keeps the weights
        // non-negative across the span, so attributes stay between those of the vertices.
        for (int i = 0; i < 3; i++) e[i] = ea[i] * izq + cy[i];
        for (int k = primero; k < ultimo; k++)
            at[k].iniciar(e[0] * attr[k][0] + e[1] * attr[k][1] + e[2] * attr[k][2], d, paso[k]);
        f(s, y, (int)izq, (int)der, at, a->r, a->g, a->b);
        gpusoft_pixeles += (uint64_t)(der - izq + 1);
    }
}

// Entry point for a decoded primitive. An inverted drawing area draws nothing.
void gpusoft_primitiva(GpuEstado *gpu, const PrimitivaGpu *p) {
    if (p->area_x1 > p->area_x2 || p->area_y1 > p->area_y2) return;
    switch (p->tipo) {
    case GPU_TRIANGULO:
        gpusoft_triangulo(gpu, p, &p->vertices[0], &p->vertices[1], &p->vertices[2]);
        break;
    case GPU_RECTANGULO:
        gpusoft_rectangulo(gpu, p);
        break;
    case GPU_CUADRILATERO:
        // Each half has its own bit, so one can be dropped while the other is drawn. A flat second
        // half takes its colour from vertex 1, the first one passed.
        if (p->triangulos & 1) gpusoft_triangulo(gpu, p, &p->vertices[0], &p->vertices[1], &p->vertices[2]);
        if (p->triangulos & 2) gpusoft_triangulo(gpu, p, &p->vertices[1], &p->vertices[2], &p->vertices[3]);
        break;
    default:
        gpusoft_linea(gpu, p);
        break;
    }
}

// Writes the colour as given, ignoring the drawing area, the mask bits and skipped rows.
// Coordinates wrap at the VRAM edges: x = 1020 with ancho = 8 fills columns 1020-1023 and 0-3.
void gpusoft_rellenar(GpuEstado *gpu, uint32_t x, uint32_t y, int32_t ancho, int32_t alto, uint16_t color) {
    if (ancho < 1 || alto < 1) return;
    if (ancho > GPU_VRAM_ANCHO) ancho = GPU_VRAM_ANCHO;  // more would only rewrite the same pixels
    if (alto > GPU_VRAM_ALTO) alto = GPU_VRAM_ALTO;
    for (int32_t j = 0; j < alto; j++) {
        uint16_t *fila = gpu->vram + ((y + j) & 0x1FF) * GPU_VRAM_ANCHO;
        for (int32_t i = 0; i < ancho; i++) fila[(x + i) & 0x3FF] = color;
    }
}

void gpusoft_copiar(GpuEstado *gpu, uint32_t xo, uint32_t yo, uint32_t xd, uint32_t yd, int32_t ancho,
                    int32_t alto, uint32_t mascara_fijar, uint32_t mascara_probar) {
    if (ancho < 1 || alto < 1) return;
    if (ancho > GPU_VRAM_ANCHO) ancho = GPU_VRAM_ANCHO;  // the row buffer holds one VRAM row
    if (alto > GPU_VRAM_ALTO) alto = GPU_VRAM_ALTO;
    uint16_t fila[GPU_VRAM_ANCHO];
    uint16_t fijar = mascara_fijar ? 0x8000 : 0;
    for (int32_t j = 0; j < alto; j++) {
        const uint16_t *org = gpu->vram + ((yo + j) & 0x1FF) * GPU_VRAM_ANCHO;
        uint16_t *dst = gpu->vram + ((yd + j) & 0x1FF) * GPU_VRAM_ANCHO;
        // Buffering the row makes sideways overlap harmless, but rows must stay in this order.
        // Without mask testing, yd = yo + 1 and alto = 3 leave row yo repeated in the three rows
        // below it.
        for (int32_t i = 0; i < ancho; i++) fila[i] = org[(xo + i) & 0x3FF];
        for (int32_t i = 0; i < ancho; i++) {
            uint16_t *d = &dst[(xd + i) & 0x3FF];
            // Tests the destination as it is now, including bit 15 set by earlier rows of this
            // same copy.
            if (mascara_probar && (*d & 0x8000)) continue;
            *d = fila[i] | fijar;
        }
    }
}
