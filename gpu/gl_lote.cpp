// Batch geometry and the batch draw: triangles and lines into VerticeGl, the dirty
// map, the batch's HD texture, the variant key, vertex streaming, whole-VRAM passes
// and the primitive trace.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gpu/gl_interno.h"
#include "gpu/hd.h"

// Collects primitives as plain VerticeGl triangles in b->lote and draws them in one call. Each
// triangle, and each straight run of a line, becomes a six-vertex quad whose extra fields carry
// what the fragment program needs per pixel. gl_agregar_vertice gathers feature flags from the
// info words, and gl_vaciar_lote turns those flags into a program key, streams the vertices, draws
// and resets the batch. State that holds for a whole draw, such as the HD texture and its origin,
// must be set before the vertices that use it. The rest marks touched VRAM blocks and prints a
// primitive trace to stderr.
static inline int minimo(int a, int b) { return a < b ? a : b; }
static inline int maximo(int a, int b) { return a > b ? a : b; }

// Size of the desktop vertex ring in bytes. One upload has to fit in it whole, because wrapping
// only returns the offset to 0.
enum { BYTES_ANILLO = 0x5C0000 };

// The box is inclusive, in VRAM pixels. The map has one bit per 16 x 16 block: sucio[j] is a row
// of blocks and bit i its column, so 32 words of 64 bits cover 1024 x 512. Reversed boxes and
// boxes wholly outside VRAM mark nothing.
void gl_marcar_sucio(BackendGl *b, int x0, int y0, int x1, int y1) {
    if (x1 < x0 || y1 < y0) return;
    x0 = maximo(x0, 0);
    y0 = maximo(y0, 0);
    x1 = minimo(x1, 1023);
    y1 = minimo(y1, 511);
    if (x1 < x0 || y1 < y0) return;
    int c0 = x0 >> 4, c1 = x1 >> 4;
    // Sets bits c0 to c1. For x 20 to 50 the columns are 1 to 3: 0xF without its lowest bit gives
    // 0xE. Column 63 has its own case because shifting a 64-bit value by 64 is undefined.
    uint64_t m = (c1 == 63 ? ~0ull : ((1ull << (c1 + 1)) - 1)) & ~((1ull << c0) - 1);
    for (int j = y0 >> 4; j <= (y1 >> 4); j++) b->sucio[j] |= m;
}

// The flags only accumulate: one vertex that needs a feature sets it for the whole batch, until
// gl_vaciar_lote clears them. The caller must have made room in lote beforehand; a triangle takes
// six places.
void gl_agregar_vertice(BackendGl *b, const VerticeGl &v) {
    b->lote[b->lote_cantidad++] = v;
    if (v.info[2] & 0xF0000000u) b->lote_hd = 1;
    if (v.info[1] & 0x00600000u) b->lote_exacto = 1;
    if (v.info[0] & 0x44000000u) b->lote_destino = 1;
    // Both bits have to be present, hence the comparison with the full mask instead of a test for
    // nonzero.
    if ((v.info[2] & 0xA0000000u) == 0xA0000000u) b->lote_hd_indexado = 1;
    if (v.info[2] & 0x40000000u) b->lote_hd_pantalla = 1;
}

// Call this before adding the vertices that sample the texture. A batch has one HD texture and one
// origin, so a change of either draws the pending vertices first. If those vertices have no HD
// texture yet, they stay and share the batch with the new one.
void gl_lote_textura_hd(BackendGl *b, uint32_t textura, const float origen[4]) {
    if (b->lote_cantidad > 0 && b->lote_textura_hd &&
        (b->lote_textura_hd != textura || memcmp(b->lote_origen_hd, origen, sizeof b->lote_origen_hd) != 0))
        gl_vaciar_lote(b);
    b->lote_textura_hd = textura;
    memcpy(b->lote_origen_hd, origen, sizeof b->lote_origen_hd);
}

// Leaves everything bound for a pass without vertex attributes; the caller still sets its uniforms
// and draws. The pass reads from copia while it writes through fbo_objetivo, since sampling the
// texture being rendered to is undefined in GL.
void gl_preparar_pasada_vram(BackendGl *b, const ProgramaGl *p) {
    FuncionesGl &gl = b->gl;
    gl_enlazar_fbo(b, b->fbo_objetivo);
    gl.Viewport(0, 0, b->ancho, b->alto);
    gl.Disable(GLV_SCISSOR_TEST);
    gl.UseProgram(p->programa);
    gl.BindVertexArray(b->vao_vacio);
    gl.ActiveTexture(GLV_TEXTURE0);
    gl.BindTexture(GLV_TEXTURE_2D, b->copia);
}

// Returns the index of the first uploaded vertex, to be passed to DrawArrays. On ES each call
// replaces the whole buffer store, so that index is 0.
uint32_t gl_subir_vertices(BackendGl *b, const VerticeGl *v, int32_t n) {
    FuncionesGl &gl = b->gl;
    intptr_t bytes = (intptr_t)sizeof(VerticeGl) * n;
    gl.BindBuffer(GLV_ARRAY_BUFFER, b->vbo);
    if (b->es) {
        gl.BufferData(GLV_ARRAY_BUFFER, bytes, v, GLV_STREAM_DRAW);
        return 0;
    }
    // Desktop: an orphaned ring written without synchronisation; the GPU never waits
    // on earlier draws from the same storage.
    if (b->desplazamiento_vertices + (uint64_t)bytes > BYTES_ANILLO) {
        // A null pointer gives the buffer fresh storage while pending draws keep the old one, so
        // writing from offset 0 again cannot disturb them.
        gl.BufferData(GLV_ARRAY_BUFFER, BYTES_ANILLO, nullptr, GLV_STREAM_DRAW);
        b->desplazamiento_vertices = 0;
    }
    intptr_t desde = (intptr_t)b->desplazamiento_vertices;
    // Unsynchronised mapping relies on desde lying past everything written since the last
    // orphaning. Reusing an earlier range here would corrupt draws still in flight.
    void *m = gl.MapBufferRange(GLV_ARRAY_BUFFER, desde, bytes,
                                GLV_MAP_WRITE_BIT | GLV_MAP_INVALIDATE_RANGE_BIT | GLV_MAP_UNSYNCHRONIZED_BIT);
    if (m) {
        memcpy(m, v, (size_t)bytes);
        gl.UnmapBuffer(GLV_ARRAY_BUFFER);
    } else {
        // If mapping fails, the same range is filled by a copying call, so offset and result stay
        // the same.
        gl.BufferSubData(GLV_ARRAY_BUFFER, desde, bytes, v);
    }
    b->desplazamiento_vertices += (uint64_t)bytes;
    // The division is exact because the offset restarts at 0 and advances by whole vertices.
    return (uint32_t)(desde / (intptr_t)sizeof(VerticeGl));
}

// Must run before anything reads the target, switches programs for its own pass or changes state
// that the pending vertices depend on. With an empty batch it returns without touching GL.
void gl_vaciar_lote(BackendGl *b) {
    if (b->lote_cantidad <= 0) return;
    FuncionesGl &gl = b->gl;
    int S = b->escala;
    gl_enlazar_fbo(b, b->fbo_objetivo);
    gl.Viewport(0, 0, b->ancho, b->alto);
    gl.Enable(GLV_SCISSOR_TEST);
    // lote_area is inclusive, hence the + 1, and is scaled to target pixels: columns 0 to 319 at
    // escala 2 give a width of 640.
    gl.Scissor(b->lote_area[0] * S, b->lote_area[1] * S, (b->lote_area[2] - b->lote_area[0] + 1) * S,
               (b->lote_area[3] - b->lote_area[1] + 1) * S);
    // The switches combine bit by bit: a sum would carry into other switches and past
    // the 512 keys of a fetch half.
    uint32_t clave = (b->poligonos_hw ? 64u : 0u) | b->variante_forzada;
    // Bits 1, 4, 32 and 128 say that a feature is absent, while 16 and 2 are alternatives for
    // lote_exacto. A batch of plain triangles, which set lote_exacto, gets 1 + 4 + 16 + 32 + 128 =
    // 181 when no other switch is on.
    if (b->variantes_activas) {
        if (!b->lote_textura_hd && !b->lote_hd) clave |= 1;
        if (!b->lote_destino) clave |= 4;
        clave |= b->lote_exacto ? 16 : 2;
        if (!b->lote_hd_indexado) clave |= 32;
        if (!b->lote_hd_pantalla) clave |= 128;
    }
    // Keeps the key within 0 to 511; the fetch half is chosen by the separate argument below.
    clave &= 0x1FF;
    ProgramaGl *p = gl_compilar_variante(b, b->fetch_en_uso != 0, clave);
    gl_lotes++;
    gl.UseProgram(p->programa);
    if (b->lote_textura_hd) {
        // The HD texture goes to unit 2 because unit 0 holds the VRAM copy. Unit 0 is made active
        // again afterwards.
        gl.ActiveTexture(GLV_TEXTURE0 + 2);
        gl.BindTexture(GLV_TEXTURE_2D, b->lote_textura_hd);
        // GL reports location -1 for a uniform that the linked program does not use.
        if (p->u_hd_org >= 0)
            gl.Uniform4f(p->u_hd_org, b->lote_origen_hd[0], b->lote_origen_hd[1], b->lote_origen_hd[2],
                         b->lote_origen_hd[3]);
    }
    gl.ActiveTexture(GLV_TEXTURE0);
    gl.BindTexture(GLV_TEXTURE_2D, b->copia);
    gl.BindVertexArray(b->vao_lote);
    uint32_t primero = gl_subir_vertices(b, b->lote, b->lote_cantidad);
    // With sin_dibujo only the draw call is skipped; the upload and the reset below still take
    // place.
    if (!b->sin_dibujo) gl.DrawArrays(GLV_TRIANGLES, (int)primero, b->lote_cantidad);
    b->lote_cantidad = 0;
    b->lote_textura_hd = 0;
    // The flags must fall together with the count, or the next batch would get a key for features
    // it does not use.
    b->lote_hd = b->lote_exacto = b->lote_destino = b->lote_hd_indexado = b->lote_hd_pantalla = 0;
}

// x is masked because the sign bits of a negative value would otherwise fill the half that holds
// y: x = -1, y = 2 gives 0x0002FFFF.
static inline uint32_t xy(const VerticeGpu *v) { return (uint32_t)(v->x & 0xFFFF) | (uint32_t)v->y << 16; }
static inline uint32_t rgb(const VerticeGpu *v) {
    return (uint32_t)v->r | (uint32_t)v->g << 8 | (uint32_t)v->b << 16;
}
// Takes 16 bits, so the coordinates of two vertices fit in one word.
static inline uint32_t uvp(const VerticeGpu *v) { return (uint32_t)v->u | (uint32_t)v->v << 8; }

// Six vertices of a quad with its corners on VRAM pixel edges.
static void cuadro_al_lote(BackendGl *b, VerticeGl &w, float x0, float y0, float x1, float y1) {
    // The two triangles share the diagonal from (x1, y0) to (x0, y1) and wind in opposite
    // directions, so face culling has to be off or half of the quad disappears.
    const float e[6][2] = {{x0, y0}, {x1, y0}, {x0, y1}, {x1, y0}, {x0, y1}, {x1, y1}};
    for (const auto &c : e) {
        w.pos[0] = c[0];
        w.pos[1] = c[1];
        gl_agregar_vertice(b, w);
    }
}

// A triangle is drawn over its box (clipped to the primitive's box); the fragment
// program keeps the pixels the console's edge test covers.
void gl_triangulo_al_lote(BackendGl *b, const VerticeGpu *p0, const VerticeGpu *p1, const VerticeGpu *p2,
                          const uint32_t info[4], const int16_t caja[4], bool sombreado) {
    // Twice the signed area, in 64 bits so that products of large differences do not overflow.
    // Zero means the corners lie on one line, and such a triangle adds nothing.
    int64_t det = ((int64_t)p1->x - p0->x) * ((int64_t)p2->y - p0->y) -
                  ((int64_t)p1->y - p0->y) * ((int64_t)p2->x - p0->x);
    if (det == 0) return;
    int x0 = maximo(minimo(minimo(p0->x, p1->x), p2->x), caja[0]);
    int x1 = minimo(maximo(maximo(p0->x, p1->x), p2->x), caja[2]);
    int y0 = maximo(minimo(minimo(p0->y, p1->y), p2->y), caja[1]);
    int y1 = minimo(maximo(maximo(p0->y, p1->y), p2->y), caja[3]);
    if (x0 > x1 || y0 > y1) return;
    // The result also stays in b->lim_actual, which gl_linea_en_tramos copies into its own
    // vertices.
    gl_limites_uv_triangulo(p0, p1, p2, b->lim_actual);
    VerticeGl w;
    memset(&w, 0, sizeof w);
    w.info[0] = info[0];
    // Marks the quad as a triangle with a per-pixel test; the same bit makes gl_agregar_vertice
    // set lote_exacto.
    w.info[1] = info[1] | 0x00200000u;
    w.info[2] = info[2];
    w.info[3] = info[3];
    w.color[0] = p0->r;
    w.color[1] = p0->g;
    w.color[2] = p0->b;
    // From here on the six vertices carry identical data: all three corners, their texture
    // coordinates and colours. This lets the fragment program evaluate the triangle at any pixel
    // of the box.
    w.ex0[0] = xy(p0);
    w.ex0[1] = xy(p1);
    w.ex0[2] = xy(p2);
    w.ex0[3] = uvp(p0) | uvp(p1) << 16;
    w.ex1[0] = uvp(p2);
    w.ex1[1] = rgb(p0);
    // Flat triangles take their first vertex's colour everywhere.
    w.ex1[2] = sombreado ? rgb(p1) : rgb(p0);
    w.ex1[3] = sombreado ? rgb(p2) : rgb(p0);
    memcpy(w.lim, b->lim_actual, sizeof w.lim);
    // Half a target pixel in VRAM units. At escala 4 it is 0.125, so a box from 10 to 19 spans
    // 9.875 to 19.875; the + 1 below takes in the inclusive last pixel.
    float o = 0.5f / (float)b->escala;
    cuadro_al_lote(b, w, (float)x0 - o, (float)y0 - o, (float)(x1 + 1) - o, (float)(y1 + 1) - o);
}

// Finds the texels a triangle may sample, as a box whose upper ends are exclusive. It evaluates
// the texture plane at the corners after pulling them into the drawn area. All four limits stay 0
// when the triangle has no area or an axis ends up with an empty range.
void gl_limites_uv_triangulo(const VerticeGpu *p0, const VerticeGpu *p1, const VerticeGpu *p2, float lim[4]) {
    lim[0] = lim[1] = lim[2] = lim[3] = 0;
    double x0 = p0->x, y0 = p0->y, x1 = p1->x, y1 = p1->y, x2 = p2->x, y2 = p2->y;
    double det = (x1 - x0) * (y2 - y0) - (y1 - y0) * (x2 - x0);
    if (det == 0) return;
    const VerticeGpu *v[3] = {p0, p1, p2};
    double lo[2], hi[2], caja[2][2];
    int xs[3] = {p0->x, p1->x, p2->x}, ys[3] = {p0->y, p1->y, p2->y};
    int bx0 = minimo(minimo(xs[0], xs[1]), xs[2]), bx1 = maximo(maximo(xs[0], xs[1]), xs[2]);
    int by0 = minimo(minimo(ys[0], ys[1]), ys[2]), by1 = maximo(maximo(ys[0], ys[1]), ys[2]);
    caja[0][0] = bx0;
    // The last column and row are left out unless the box is one pixel thick. For u from 0 to 16
    // over x from 0 to 16, the last sample is at x = 15, so the limits become 0 and 16 instead of
    // 0 and 17.
    caja[0][1] = bx1 > bx0 ? bx1 - 1 : bx1;
    caja[1][0] = by0;
    caja[1][1] = by1 > by0 ? by1 - 1 : by1;
    for (int eje = 0; eje < 2; eje++) {
        double a0 = eje ? p0->v : p0->u, a1 = eje ? p1->v : p1->u, a2 = eje ? p2->v : p2->u;
        double ddx = ((a1 - a0) * (y2 - y0) - (a2 - a0) * (y1 - y0)) / det;
        double ddy = ((x1 - x0) * (a2 - a0) - (x2 - x0) * (a1 - a0)) / det;
        double mn = 1e9, mx = -1e9, vmin = 255, vmax = 0;
        for (int i = 0; i < 3; i++) {
            double X = fmin(fmax(xs[i], caja[0][0]), caja[0][1]);
            double Y = fmin(fmax(ys[i], caja[1][0]), caja[1][1]);
            // The small addition keeps a value that rounding left just below a whole number from
            // being floored one texel too low.
            double s = floor(ddx * (X - x0) + ddy * (Y - y0) + a0 + 1.0 / 1024.0);
            mn = fmin(mn, s);
            mx = fmax(mx, s);
            double a = eje ? v[i]->v : v[i]->u;
            vmin = fmin(vmin, a);
            vmax = fmax(vmax, a);
        }
        // Above about one texel per pixel the last whole pixel falls short of the last texel: u
        // from 0 to 32 over 16 pixels gives 30 at x = 15. The vertices' own range less one is used
        // instead, here 0 to 31.
        if (fabs(ddx) > 1.01 || fabs(ddy) > 1.01) {
            mn = vmin;
            mx = vmax > vmin ? vmax - 1 : vmax;
        }
        // A corner pulled into the box can leave the triangle and extrapolate, so the result is
        // held within the vertices' values.
        lo[eje] = fmax(mn, vmin);
        hi[eje] = fmin(mx, vmax);
    }
    if (hi[0] >= lo[0] && hi[1] >= lo[1]) {
        lim[0] = (float)lo[0];
        lim[1] = (float)lo[1];
        lim[2] = (float)(hi[0] + 1);
        lim[3] = (float)(hi[1] + 1);
    }
}

// C++ division rounds towards zero; this rounds down, so -1 / 4 gives -1. Lines with a negative
// minor slope need it.
static inline int64_t piso_div(int64_t n, int64_t d) {  // d > 0
    int64_t q = n / d;
    if ((n % d) != 0 && n < 0) q--;
    return q;
}

// Steps along the longer axis, groups neighbouring steps that share a minor coordinate and emits
// one quad per group. Both end points are included, so the line has n + 1 pixels; equal lengths
// count as x-major.
void gl_linea_en_tramos(BackendGl *b, const PrimitivaGpu *p, const uint32_t info[4]) {
    const VerticeGpu *v0 = &p->vertices[0], *v1 = &p->vertices[1];
    int dx = v1->x - v0->x, dy = v1->y - v0->y;
    int n = maximo(abs(dx), abs(dy));
    bool eje_x = abs(dx) >= abs(dy);
    int a = eje_x ? v0->x : v0->y, bm = eje_x ? v0->y : v0->x;
    int s = (eje_x ? dx : dy) < 0 ? -1 : 1, d = eje_x ? dy : dx;
    VerticeGl w;
    memset(&w, 0, sizeof w);
    memcpy(w.info, info, 4 * sizeof(uint32_t));
    if (p->sombreado) {
        w.info[1] |= 0x00400000u;
        // Shaded lines pass the step count, the starting major coordinate, the axis and both end
        // colours, enough to interpolate at each pixel.
        w.ex0[0] = (uint32_t)n << 16 | (uint32_t)(a & 0xFFFF);
        w.ex0[1] = eje_x ? 1u : 0u;
        w.ex0[2] = rgb(v0);
        w.ex0[3] = rgb(v1);
    }
    w.color[0] = v0->r;
    w.color[1] = v0->g;
    w.color[2] = v0->b;
    memcpy(w.lim, b->lim_actual, sizeof w.lim);
    float o = -0.5f / (float)b->escala;
    // Rounds i * d / n to the nearest whole number, halves upwards. With n = 4 and d = 2 the
    // offsets are 0, 1, 1, 2, 2, which makes three runs. A line of length 0 would divide by zero
    // and is handled as a single pixel.
    auto menor = [&](int i) -> int { return n == 0 ? 0 : (int)piso_div((int64_t)n + 2ll * i * d, 2ll * n); };
    for (int i = 0; i <= n;) {
        int j = i, mi = menor(i);
        while (j + 1 <= n && menor(j + 1) == mi) j++;
        // When the line runs towards lower coordinates, step j lies before step i, so the ends are
        // put in order.
        int m0 = minimo(a + s * i, a + s * j), m1 = maximo(a + s * i, a + s * j);
        float ma0 = (float)m0 + o, ma1 = (float)(m1 + 1) + o, mn0 = (float)(bm + mi) + o, mn1 = (float)(bm + mi + 1) + o;
        if (eje_x)
            cuadro_al_lote(b, w, ma0, mn0, ma1, mn1);
        else
            cuadro_al_lote(b, w, mn0, ma0, mn1, ma1);
        i = j + 1;
    }
}

// ---- primitive trace ----------------------------------------------------------------

static void leer_filtro(BackendGl *b) {
    int32_t *f = b->filtro_traza;
    // f[0] is also the state: -2 means the environment has not been read, -1 that tracing is off,
    // and 0 or more is the left edge of the traced box.
    if (f[0] != -2) return;
    f[0] = -1;
    const char *t = getenv("TESSARN_TRAZA_PRIM");
    if (!t || !*t) return;
    // The values are the inclusive box, the first frame and the number of frames. The last may be
    // omitted and is then 1: "0,0,1023,511,100" traces all of VRAM during frame 100.
    int v[6] = {0, 0, 0, 0, 0, 1};
    int n = sscanf(t, "%d,%d,%d,%d,%d,%d", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]);
    if (n < 5) return;
    memcpy(f, v, sizeof v);
    // Any negative left edge turns tracing off; a -2 left here would cause the variable to be read
    // again.
    if (f[0] < 0) f[0] = -1;
}

// Traces the whole VRAM from the present frame on, for at least one frame. Setting f[0] to 0 also
// keeps leer_filtro from replacing this with the environment's filter.
void gl_trazar_primitivas(BackendGl *b, int n) {
    if (!b) return;
    int32_t *f = b->filtro_traza;
    f[0] = 0;
    f[1] = 0;
    f[2] = 1023;
    f[3] = 511;
    f[4] = b->cuadro;
    f[5] = maximo(n, 1);
    fprintf(stderr, "[prim] ==== trazado de %d cuadros desde el %d\n", f[5], f[4]);
}

bool gl_traza_en_cuadro(BackendGl *b) {
    leer_filtro(b);
    const int32_t *f = b->filtro_traza;
    // The end is exclusive: first frame 100 with a count of 3 covers 100, 101 and 102.
    return f[0] >= 0 && b->cuadro >= f[4] && b->cuadro < f[4] + f[5];
}

void gl_trazar_primitiva(BackendGl *b, const PrimitivaGpu *p, int x0, int y0, int x1, int y1, const ReemplazoHd *r,
                         int con_hd) {
    if (!gl_traza_en_cuadro(b)) return;
    const int32_t *f = b->filtro_traza;
    // Both boxes are inclusive, so touching at a single pixel counts as overlap.
    if (x1 < f[0] || x0 > f[2] || y1 < f[1] || y0 > f[3]) return;
    char linea[768];
    int n = snprintf(linea, sizeof linea, "[prim] t%d tex%d cr%d semi%d/%d prof%d pag %d,%d clut %d,%d caja %d,%d-%d,%d",
                     p->tipo, p->texturada, p->cruda, p->semitransparente, p->modo_mezcla, p->profundidad,
                     p->pagina_x, p->pagina_y, p->clut_x, p->clut_y, x0, y0, x1, y1);
    if (p->tipo == GPU_RECTANGULO)
        n += snprintf(linea + n, sizeof linea - (size_t)n, " %ux%u fl%d%d", p->ancho, p->alto, p->espejo_x,
                      p->espejo_y);
    int vertices = p->tipo == GPU_RECTANGULO ? 1 : (p->tipo == GPU_LINEA ? 2 : (p->tipo == GPU_CUADRILATERO ? 4 : 3));
    for (int i = 0; i < vertices; i++) {
        const VerticeGpu &v = p->vertices[i];
        n += snprintf(linea + n, sizeof linea - (size_t)n, " [%d,%d uv%d,%d c%02X%02X%02X]", v.x, v.y, v.u, v.v, v.r,
                      v.g, v.b);
    }
    if (con_hd && r)
        snprintf(linea + n, sizeof linea - (size_t)n,
                 " HD img %u org %.0f,%.0f tam %.0f,%.0f lim %.0f,%.0f-%.0f,%.0f alfa%d idx%d neu%d", r->imagen,
                 r->origen_u, r->origen_v, r->ancho, r->alto, r->lim[0], r->lim[1], r->lim[2], r->lim[3], r->alfa,
                 r->indexada, r->neutra);
    fprintf(stderr, "%s\n", linea);
}
