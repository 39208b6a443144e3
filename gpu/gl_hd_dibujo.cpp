// The features' queued HD draws into the VRAM texture, inside the drawing area of the
// game primitive they come before: quads join the primitive batch (the HD quad path of
// the primitive program blends them over VRAM); meshes are drawn at once with hd_malla.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gpu/gl_interno.h"
#include "gpu/hd.h"

// Draws HD images at two stages: into VRAM through gl_dibujar_hd, and over the presented frame
// through the gl_triangulos calls and gl_dibujar_imagen_final. Textures come from gl_textura_hd,
// and an answer of 0, such as while a load is still running, skips that draw without queuing it
// for later. Quads wait in b->lote, while meshes and triangle runs overwrite that same array as
// scratch space, so the pending batch is drawn before they fill it. The gl_triangulos calls go in
// order: empezar, any number of tramo, terminar.
static int64_t mayor(int64_t a, int64_t b) { return a > b ? a : b; }
static int64_t menor(int64_t a, int64_t b) { return a < b ? a : b; }

// Pack data may hold any float: clamped before it becomes an integer.
static int64_t truncar(float v) {
    // Only NaN differs from itself; it becomes 0, since converting it to an integer is undefined.
    if (!(v == v)) return 0;
    // The limit of 1e9 leaves room for the + 1 the callers add in 64 bits. Truncation is toward
    // zero: 12.7 gives 12, and a far edge then takes 13 to cover the fraction.
    return (int64_t)std::trunc(v < -1e9f ? -1e9f : (v > 1e9f ? 1e9f : v));
}

// Mesh vertices are relative to the top left corner of the area, unlike the quads of
// gl_dibujar_hd, whose x and y are compared with the area directly. The vertex array is read
// during the call and not kept.
static void dibujar_malla(BackendGl *b, const DibujoHd *d, const int16_t area[4]) {
    uint32_t t = gl_textura_hd(b, d->imagen);
    if (!t || !gl_textura_hd_en_cache(b, t) || d->vertices < 3 || !d->puntero) return;
    const VerticeHd *v = d->puntero;
    float ox = area[0], oy = area[1];
    if (getenv("TESSARN_TRAZA_MALLA")) {
        const PrimitivaGpu &p = b->ultima_primitiva;
        fprintf(stderr, "[malla] area %d,%d-%d,%d tipo %d v0 %d,%d n %d prim0 %.1f,%.1f\n", area[0], area[1], area[2],
                area[3], (int)p.tipo, (int)p.vertices[0].x, (int)p.vertices[0].y, (int)d->vertices, (double)v[0].x,
                (double)v[0].y);
    }
    // With deferred records waiting, the box of the whole mesh, moved to the area and clipped to
    // it, is flushed first so that they land under the mesh.
    if (b->n_diferidos > 0) {
        float x0 = v[0].x, y0 = v[0].y, x1 = v[0].x, y1 = v[0].y;
        for (uint32_t i = 1; i < d->vertices; i++) {
            x0 = std::fmin(x0, v[i].x);
            y0 = std::fmin(y0, v[i].y);
            x1 = std::fmax(x1, v[i].x);
            y1 = std::fmax(y1, v[i].y);
        }
        int16_t caja[4] = {(int16_t)mayor(area[0], truncar(ox + x0)), (int16_t)mayor(area[1], truncar(oy + y0)),
                           (int16_t)menor(area[2], truncar(ox + x1) + 1), (int16_t)menor(area[3], truncar(oy + y1) + 1)};
        uint32_t volcados = gl_diferidos_volcados;
        gl_diferidos_volcar_caja(b, caja);
        // Flushed records load their own textures, which may evict this one.
        if (gl_diferidos_volcados != volcados && !(t = gl_textura_hd(b, d->imagen))) return;
    }
    // Pending quads come before this mesh, and the loop below writes its vertices over b->lote
    // from index 0, so they must be drawn now.
    gl_vaciar_lote(b);
    FuncionesGl &gl = b->gl;
    int S = b->escala;
    gl_enlazar_fbo(b, b->fbo_objetivo);
    gl.Viewport(0, 0, b->ancho, b->alto);
    gl.Enable(GLV_SCISSOR_TEST);
    // The area includes its last column and row, hence the + 1: columns 0 to 319 at scale 2 give a
    // width of 640.
    gl.Scissor(area[0] * S, area[1] * S, (area[2] - area[0] + 1) * S, (area[3] - area[1] + 1) * S);
    gl.UseProgram(b->hd_malla.programa);
    gl.ActiveTexture(GLV_TEXTURE0 + 2);
    gl.BindTexture(GLV_TEXTURE_2D, t);
    gl.ActiveTexture(GLV_TEXTURE0);
    gl.BindVertexArray(b->vao_lote);
    gl.Enable(GLV_BLEND);
    gl.BlendFuncSeparate(GLV_SRC_ALPHA, GLV_ONE_MINUS_SRC_ALPHA, 0, 1);  // the mask bits stay
    // Half a target pixel in VRAM units, 0.125 at scale 4; the quads are shifted by the same
    // amount.
    float o = 0.5f / (float)S;
    // Leftover vertices that do not make a triangle are dropped: 8 become 6.
    uint32_t n = d->vertices / 3 * 3, i = 0;
    while (i < n) {
        int32_t k = 0;
        // 65535 is 21845 whole triangles, so a full batch never splits one; i keeps its place for
        // the next round.
        for (; i < n && k + 3 <= 65535; i += 3) {
            const VerticeHd *tri = v + i;
            float x0 = std::fmin(std::fmin(tri[0].x, tri[1].x), tri[2].x), x1 = std::fmax(std::fmax(tri[0].x, tri[1].x), tri[2].x);
            float y0 = std::fmin(std::fmin(tri[0].y, tri[1].y), tri[2].y), y1 = std::fmax(std::fmax(tri[0].y, tri[1].y), tri[2].y);
            int64_t c0 = mayor(truncar(ox + x0), area[0]), c1 = mayor(truncar(oy + y0), area[1]);
            int64_t c2 = menor(truncar(ox + x1) + 1, area[2]), c3 = menor(truncar(oy + y1) + 1, area[3]);
            // A triangle wholly outside the area is neither drawn nor marked: with columns 0 to
            // 319, one starting at 400 gives c0 = 400 and c2 = 319.
            if (c2 < c0 || c3 < c1) continue;
            for (int j = 0; j < 3; j++) {
                VerticeGl &w = b->lote[k++];
                memset(&w, 0, sizeof w);
                w.pos[0] = ox + tri[j].x - o;
                w.pos[1] = oy + tri[j].y - o;
                w.color[0] = tri[j].alfa;
                w.color[1] = tri[j].brillo;
                w.uv[0] = tri[j].u;
                w.uv[1] = tri[j].v;
                memcpy(w.lim, tri[j].lim, sizeof w.lim);
            }
            // Marked triangle by triangle, so the gaps between distant parts of a mesh are not
            // marked as changed.
            gl_marcar_sucio(b, (int)c0, (int)c1, (int)c2, (int)c3);
            hd_invalidar_zonas((int)c0, (int)c1, (int)c2, (int)c3);
        }
        // Nothing was kept, which means the inner loop ran to the end of the mesh, so this also
        // ends the outer loop.
        if (k == 0) continue;
        uint32_t primero = gl_subir_vertices(b, b->lote, k);
        if (!b->sin_dibujo) gl.DrawArrays(GLV_TRIANGLES, (int)primero, k);
        gl_lotes++;
    }
    gl.Disable(GLV_BLEND);
    gl_invalidar_enlaces(b);
    // b->lote now holds mesh vertices, not pending quads. An empty batch with no HD texture keeps
    // later flushes, including those made on eviction, from taking them for quads.
    b->lote_cantidad = 0;
    b->lote_textura_hd = 0;
}

void gl_dibujar_hd(BackendGl *b, const DibujoHd *d, const int16_t area[4]) {
    if (!b || !d || !area) return;
    if (d->es_malla) {
        dibujar_malla(b, d, area);
        return;
    }
    uint32_t t = gl_textura_hd(b, d->imagen);
    int32_t W = 0, H = 0;
    if (!t || !gl_entrada_hd(b, t, &W, &H, nullptr) || W < 1 || H < 1) return;
    // The inclusive box is the quad cut to the area and to the 1024 x 512 VRAM: x = 1000 with a
    // width of 100 ends at 1099, cut to 1023. It serves flushing, counting and marking; the
    // vertices below keep the full rectangle.
    int64_t x0 = mayor(mayor(d->x, area[0]), 0), y0 = mayor(mayor(d->y, area[1]), 0);
    int64_t x1 = menor(menor((int64_t)d->x + d->ancho - 1, area[2]), 1023);
    int64_t y1 = menor(menor((int64_t)d->y + d->alto - 1, area[3]), 511);
    if (x1 < x0 || y1 < y0) return;
    int16_t caja[4] = {(int16_t)x0, (int16_t)y0, (int16_t)x1, (int16_t)y1};
    uint32_t volcados = gl_diferidos_volcados;
    gl_diferidos_volcar_caja(b, caja);
    // Flushed records load their own textures, which may evict this one.
    if (gl_diferidos_volcados != volcados && !(t = gl_textura_hd(b, d->imagen))) return;
    bool otra_area = b->lote_area[0] != area[0] || b->lote_area[1] != area[1] || b->lote_area[2] != area[2] ||
                     b->lote_area[3] != area[3];
    // One batch has a single area, so a change of area draws the old one before lote_area is
    // replaced. So does lack of room for the six vertices of this quad.
    if (b->lote_cantidad > 0 && (otra_area || b->lote_cantidad + 6 > GL_VERTICES_LOTE)) gl_vaciar_lote(b);
    gl_fragmentos += (uint32_t)((x1 - x0 + 1) * (y1 - y0 + 1));
    if (!b->fetch_en_uso) gl_sincronizar_copia(b, (int)x0, (int)y0, (int)x1, (int)y1);
    const float origen[4] = {0, 0, 1, 1};
    gl_lote_textura_hd(b, t, origen);
    memcpy(b->lote_area, area, sizeof b->lote_area);
    // W and H are the size before halving, so source coordinates hold for a reduced texture too: u
    // = 128 and a width of 256 in a 512 wide image give 0.25 to 0.75.
    float s0 = (float)d->u / (float)W, t0 = (float)d->v / (float)H;
    // A source width below 1 reaches to the right edge of the image while keeping u.
    float s1 = (float)(d->ancho_fuente < 1 ? W : (int64_t)d->u + d->ancho_fuente) / (float)W;
    float t1 = (float)(d->alto_fuente < 1 ? H : (int64_t)d->v + d->alto_fuente) / (float)H;
    float rx, ry, rw, rh;
    // The float rectangle only places the vertices; the box marked below still comes from the
    // integer one, which must therefore cover it.
    if (d->flotante) {
        rx = d->fx, ry = d->fy, rw = d->fancho, rh = d->falto;
    } else {
        rx = (float)d->x, ry = (float)d->y, rw = (float)d->ancho, rh = (float)d->alto;
    }
    float o = 0.5f / (float)b->escala;
    float xa = rx - o, ya = ry - o, xb = rx + rw - o, yb = ry + rh - o;
    const float esquinas[6][4] = {{xa, ya, s0, t0}, {xb, ya, s1, t0}, {xa, yb, s0, t1},
                                  {xb, ya, s1, t0}, {xa, yb, s0, t1}, {xb, yb, s1, t1}};
    VerticeGl w;
    memset(&w, 0, sizeof w);
    w.color[0] = (float)(d->alfa < 0 ? 0 : (d->alfa > 255 ? 255 : d->alfa));
    w.info[2] = 0x40000000u | (d->modo ? 0x20000000u : 0u);
    memcpy(w.lim, b->lim_actual, sizeof w.lim);
    for (const auto &e : esquinas) {
        w.pos[0] = e[0];
        w.pos[1] = e[1];
        w.uv[0] = e[2];
        w.uv[1] = e[3];
        gl_agregar_vertice(b, w);
    }
    // Marked at once, though the quad may still be waiting in the batch.
    gl_marcar_sucio(b, (int)x0, (int)y0, (int)x1, (int)y1);
    hd_invalidar_zonas((int)x0, (int)y0, (int)x1, (int)y1);
}

// ---- over the presented frame ----------------------------------------------------------

void gl_triangulos_empezar(BackendGl *b, uint32_t fbo, int x, int y, int w, int h) {
    FuncionesGl &gl = b->gl;
    gl_vaciar_lote(b);
    gl_enlazar_fbo_dibujo(b, fbo);
    gl.Viewport(x, y, w, h);
    gl.Disable(GLV_SCISSOR_TEST);
    gl.UseProgram(b->hd_triangulos.programa);
    gl.BindVertexArray(b->vao_lote);
    gl.Enable(GLV_BLEND);
    gl.BlendFunc(GLV_SRC_ALPHA, GLV_ONE_MINUS_SRC_ALPHA);
}

// Positions go in as given, with no area offset, half pixel shift or clipping. A run whose texture
// is not available is left out, and the following runs can still draw.
void gl_triangulos_tramo(BackendGl *b, uint32_t id, const VerticeHd *v, uint32_t n) {
    // Asked for before the binding below, because an upload inside it binds its own texture on the
    // same unit 2.
    uint32_t t = gl_textura_hd(b, id);
    if (!t || !v) return;
    FuncionesGl &gl = b->gl;
    gl.ActiveTexture(GLV_TEXTURE0 + 2);
    gl.BindTexture(GLV_TEXTURE_2D, t);
    gl.ActiveTexture(GLV_TEXTURE0);
    for (uint32_t i = 0; i < n;) {
        int32_t k = 0;
        // The cap is a multiple of three, so splitting keeps triangles whole as long as n counts
        // whole ones: 90000 vertices go as 65535 and 24465.
        for (; i < n && k < 65535; i++, k++) {
            VerticeGl &w = b->lote[k];
            memset(&w, 0, sizeof w);
            w.pos[0] = v[i].x, w.pos[1] = v[i].y;
            w.color[0] = v[i].alfa, w.color[1] = v[i].brillo;
            w.uv[0] = v[i].u, w.uv[1] = v[i].v;
            memcpy(w.lim, v[i].lim, sizeof w.lim);
        }
        uint32_t primero = gl_subir_vertices(b, b->lote, k);
        if (!b->sin_dibujo) gl.DrawArrays(GLV_TRIANGLES, (int)primero, k);
    }
}

// Blending and the vertex array were set directly in GL, so the backend's record of bindings is
// invalidated before other drawing resumes.
void gl_triangulos_terminar(BackendGl *b) {
    b->gl.Disable(GLV_BLEND);
    b->gl.BindVertexArray(0);
    gl_invalidar_enlaces(b);
}

// No vertices are uploaded: the four strip corners are drawn with an empty vertex array, and the
// rectangle, crop and alpha travel as uniforms.
void gl_dibujar_imagen_final(BackendGl *b, uint32_t fbo, int x, int y, int w, int h, uint32_t id, int32_t u,
                             int32_t v, int32_t ancho, int32_t alto, int32_t alfa, int32_t nivel) {
    uint32_t t = gl_textura_hd(b, id);
    int32_t W = 0, H = 0;
    if (!t || !gl_entrada_hd(b, t, &W, &H, nullptr) || W < 1 || H < 1) return;
    // Here a width below 1 means the whole image and discards u as well, unlike the quads: u = 64
    // with W = 512 becomes 0 and 512.
    if (ancho < 1) u = 0, ancho = W;
    if (alto < 1) v = 0, alto = H;
    FuncionesGl &gl = b->gl;
    const ProgramaGl &q = b->imagen_final;
    gl_vaciar_lote(b);
    gl_enlazar_fbo_dibujo(b, fbo);
    gl.Viewport(x, y, w, h);
    gl.Disable(GLV_SCISSOR_TEST);
    gl.UseProgram(q.programa);
    gl.BindVertexArray(b->vao_vacio);
    gl.ActiveTexture(GLV_TEXTURE0 + 2);
    gl.BindTexture(GLV_TEXTURE_2D, t);
    gl.ActiveTexture(GLV_TEXTURE0);
    if (q.u_vp >= 0) gl.Uniform4i(q.u_vp, x, y, w, h);
    if (q.u_recorte >= 0)
        gl.Uniform4f(q.u_recorte, (float)u / (float)W, (float)v / (float)H, (float)ancho / (float)W,
                     (float)alto / (float)H);
    // Both are scaled from 0-255 to 0-1 without clamping, so the caller keeps them in range.
    if (q.u_alfa >= 0) gl.Uniform4f(q.u_alfa, (float)alfa / 255.0f, (float)nivel / 255.0f, 0, 0);
    gl.Enable(GLV_BLEND);
    gl.BlendFunc(GLV_SRC_ALPHA, GLV_ONE_MINUS_SRC_ALPHA);
    if (!b->sin_dibujo) gl.DrawArrays(GLV_TRIANGLE_STRIP, 0, 4);
    gl.Disable(GLV_BLEND);
    gl.BindVertexArray(0);
    gl_invalidar_enlaces(b);
}
