// Deferred sharp-text draws: primitives drawing a sharp-text HD image are held back and
// drawn at every present straight into the output, at output resolution. A record
// stands for VRAM pixels until something needs them (a write under it, a primitive
// over it or reading it, a full list, the layer off); then it is flushed into the VRAM
// texture, with every earlier record it overlaps, keeping the list's order.
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "gpu/gl_interno.h"
#include "gpu/hd.h"

// Keeps an ordered list of held draws plus two union boxes, one over their destinos and one over
// their sources. gl_diferir_hd appends a record and grows the boxes. The calls that announce a
// write or a primitive must come before it happens: they test the unions, mark the records hit and
// let gl_diferidos_volcar_marcados queue those and close the gaps. gl_presentar_vram draws the
// list without consuming it, then either keeps it for the next present or flushes it all.
uint32_t gl_diferidos_presentados = 0, gl_diferidos_volcados = 0;

// A snapshot, so later changes to the caller's primitive or to VRAM do not alter it. Boxes are x0,
// y0, x1, y1 with both ends included. paleta is filled only for indexed images and is zero
// otherwise. marcada is set just before a flush, which removes the marked records, so those left
// in the list have it at 0.
struct DibujoHdDiferido {
    PrimitivaGpu primitiva;
    ReemplazoHd reemplazo;
    int16_t destino[4], fuente_textura[4], fuente_clut[4];
    uint16_t paleta[16];
    uint8_t marcada;
};

namespace {

const int32_t CAPACIDAD = 1024;

// An empty box has its right edge left of its left edge; solapan and extender recognise it by the
// columns alone.
void vaciar_caja(int16_t c[4]) {
    c[0] = c[1] = 1;
    c[2] = c[3] = 0;
}

// Edges are inclusive: columns 0..15 and 15..31 overlap, 0..15 and 16..31 do not. An empty box
// overlaps nothing.
bool solapan(const int16_t *a, const int16_t *b) {
    if (a[2] < a[0] || b[2] < b[0]) return false;
    return a[2] >= b[0] && a[0] <= b[2] && a[3] >= b[1] && a[1] <= b[3];
}

void extender(int16_t u[4], const int16_t c[4]) {
    if (c[2] < c[0]) return;
    if (u[2] < u[0]) {
        memcpy(u, c, 4 * sizeof(int16_t));
        return;
    }
    if (c[0] < u[0]) u[0] = c[0];
    if (c[1] < u[1]) u[1] = c[1];
    if (c[2] > u[2]) u[2] = c[2];
    if (c[3] > u[3]) u[3] = c[3];
}

// extender can only grow a union, so after records leave the list the boxes are rebuilt from those
// that remain.
void recalcular_cajas(BackendGl *b) {
    vaciar_caja(b->caja_destinos);
    vaciar_caja(b->caja_fuentes);
    for (int32_t i = 0; i < b->n_diferidos; i++) {
        const DibujoHdDiferido &d = b->diferidos[i];
        extender(b->caja_destinos, d.destino);
        extender(b->caja_fuentes, d.fuente_textura);
        extender(b->caja_fuentes, d.fuente_clut);
    }
}

// Marks the records whose destino (and, with fuentes, whose sources) overlap c.
int marcar(BackendGl *b, const int16_t c[4], bool fuentes) {
    int n = 0;
    for (int32_t i = 0; i < b->n_diferidos; i++) {
        DibujoHdDiferido &d = b->diferidos[i];
        if (solapan(d.destino, c) || (fuentes && (solapan(d.fuente_textura, c) || solapan(d.fuente_clut, c)))) {
            d.marcada = 1;
            n++;
        }
    }
    return n;
}

}  // namespace

void gl_diferidos_volcar_marcados(BackendGl *b) {
    if (!b || !b->diferidos) return;
    DibujoHdDiferido *l = b->diferidos;
    // An earlier record under a marked one has to be drawn first, so it is marked too, and passes
    // repeat until nothing changes. If 2 overlaps 1 and 1 overlaps 0, marking 2 marks 1 in the
    // first pass, when i has already gone by 1; the second pass marks 0. Later records may stay
    // held, since they belong on top anyway.
    for (bool nuevo = true; nuevo;) {
        nuevo = false;
        for (int32_t i = 0; i < b->n_diferidos; i++) {
            if (!l[i].marcada) continue;
            for (int32_t j = 0; j < i; j++)
                if (!l[j].marcada && solapan(l[j].destino, l[i].destino)) {
                    l[j].marcada = 1;
                    nuevo = true;
                }
        }
    }
    // One walk both queues the marked records and slides the others down, so the two groups keep
    // their list order.
    int32_t quedan = 0;
    for (int32_t i = 0; i < b->n_diferidos; i++) {
        DibujoHdDiferido &d = l[i];
        if (!d.marcada) {
            if (quedan != i) l[quedan] = d;
            quedan++;
            continue;
        }
        // Without a texture the replacement is passed as null too, and the primitive is queued
        // without it.
        uint32_t textura = gl_textura_hd(b, d.reemplazo.imagen);
        gl_encolar_primitiva(b, &d.primitiva, d.destino[0], d.destino[1], d.destino[2], d.destino[3], textura,
                             textura ? &d.reemplazo : nullptr);
        gl_diferidos_volcados++;
    }
    b->n_diferidos = quedan;
    recalcular_cajas(b);
}

void gl_diferidos_volcar_todos(BackendGl *b) {
    if (!b || !b->diferidos) return;
    for (int32_t i = 0; i < b->n_diferidos; i++) b->diferidos[i].marcada = 1;
    gl_diferidos_volcar_marcados(b);
}

// Returns 1 once the record is stored and 0 if it was not, in which case the draw is still the
// caller's. textura and clut are read unconditionally and must point to four values each.
int gl_diferir_hd(BackendGl *b, const PrimitivaGpu *p, int x0, int y0, int x1, int y1, const ReemplazoHd *r,
                  const int16_t textura[4], const int16_t clut[4]) {
    if (!b || !p || !r) return 0;
    if (!b->diferidos) {
        b->diferidos = (DibujoHdDiferido *)calloc((size_t)CAPACIDAD, sizeof(DibujoHdDiferido));
        if (!b->diferidos) return 0;
        b->n_diferidos = 0;
        recalcular_cajas(b);
    }
    // A full list gives up its oldest record. The marking spreads only to earlier records and
    // record 0 has none, so this frees a slot without flushing the rest.
    if (b->n_diferidos >= CAPACIDAD) {
        b->diferidos[0].marcada = 1;
        gl_diferidos_volcar_marcados(b);
    }
    DibujoHdDiferido d;
    memset(&d, 0, sizeof d);
    // The 16 palette entries are copied now because the record may be presented after VRAM has
    // changed; a failed read returns before anything is appended.
    if (r->indexada && hd_leer_vram_cargas(p->clut_x, p->clut_y, 16, 1, d.paleta) < 0) return 0;
    d.primitiva = *p;
    d.reemplazo = *r;
    int16_t destino[4] = {(int16_t)x0, (int16_t)y0, (int16_t)x1, (int16_t)y1};
    memcpy(d.destino, destino, sizeof d.destino);
    memcpy(d.fuente_textura, textura, sizeof d.fuente_textura);
    memcpy(d.fuente_clut, clut, sizeof d.fuente_clut);
    b->diferidos[b->n_diferidos++] = d;
    extender(b->caja_destinos, d.destino);
    extender(b->caja_fuentes, d.fuente_textura);
    extender(b->caja_fuentes, d.fuente_clut);
    return 1;
}

// Handles one box that does not wrap. Mode 2 flushes only records whose destino meets c and leaves
// alone those touched just in their sources. The other modes flush on either overlap, mode 1 after
// first dropping what c covers.
static void antes_de_escribir_pieza(BackendGl *b, const int16_t c[4], int modo) {
    bool en_destinos = solapan(b->caja_destinos, c), en_fuentes = solapan(b->caja_fuentes, c);
    if (modo == 2) {
        if (en_destinos && marcar(b, c, false)) gl_diferidos_volcar_marcados(b);
        return;
    }
    if (!en_destinos && !en_fuentes) return;
    if (modo == 1) {
        // Records the write covers whole are overwritten: dropped undrawn.
        int32_t quedan = 0;
        for (int32_t i = 0; i < b->n_diferidos; i++) {
            const DibujoHdDiferido &d = b->diferidos[i];
            // With c at 0..63 on both axes, a destino of 8..39 is dropped, while one of 60..70
            // survives and is flushed below, since part of it stays visible.
            bool dentro = d.destino[0] >= c[0] && d.destino[2] <= c[2] && d.destino[1] >= c[1] && d.destino[3] <= c[3];
            if (dentro) continue;
            if (quedan != i) b->diferidos[quedan] = d;
            quedan++;
        }
        b->n_diferidos = quedan;
        recalcular_cajas(b);
        // Dropping records may have shrunk the unions, so they are tested again before the list is
        // walked.
        if (!quedan || (!solapan(b->caja_destinos, c) && !solapan(b->caja_fuentes, c))) return;
    }
    if (marcar(b, c, true)) gl_diferidos_volcar_marcados(b);
}

void gl_diferidos_antes_de_escribir(BackendGl *b, uint32_t x, uint32_t y, uint32_t ancho, uint32_t alto, int modo) {
    if (!b || b->n_diferidos < 1 || ancho < 1 || alto < 1) return;
    int64_t x0 = x & 0x3FF, y0 = y & 0x1FF;
    // Sizes are capped at the whole 1024x512 VRAM, so a wrapped piece cannot run over its own
    // start.
    int64_t w = ancho > 1024 ? 1024 : ancho, h = alto > 512 ? 512 : alto;
    // Unwrapped rows then wrapped rows; in each, unwrapped columns then wrapped ones.
    int64_t filas[2][2] = {{y0, y0 + h - 1 < 511 ? y0 + h - 1 : 511}, {0, y0 + h - 1 - 512}};
    // x 1000 with ancho 100 gives columns 1000..1023 and 0..75. Without wrapping the second range
    // ends below 0, as 63 - 1024 = -961 for x 0 and ancho 64, and is skipped as empty.
    int64_t columnas[2][2] = {{x0, x0 + w - 1 < 1023 ? x0 + w - 1 : 1023}, {0, x0 + w - 1 - 1024}};
    for (auto &f : filas)
        for (auto &k : columnas) {
            // The list is checked again for each piece because an earlier one may have emptied it.
            if (f[1] < f[0] || k[1] < k[0] || b->n_diferidos < 1) continue;
            int16_t c[4] = {(int16_t)k[0], (int16_t)f[0], (int16_t)(k[1] < 1023 ? k[1] : 1023),
                            (int16_t)(f[1] < 511 ? f[1] : 511)};
            antes_de_escribir_pieza(b, c, modo);
        }
}

// A null box skips its tests. With difiriendo set, landing on a held destino does not flush: a
// primitive appended to the list stays above it by order. Writing over a held record's sources, or
// reading from its destino, flushes in both cases.
void gl_diferidos_antes_de_primitiva(BackendGl *b, const int16_t *destino, const int16_t *textura,
                                     const int16_t *clut, int difiriendo) {
    if (!b || b->n_diferidos < 1) return;
    // The same tests as in the loop, made on the unions. A miss here rules out each record; a hit
    // may just be a gap between records, hence the exact pass.
    bool seguir = (destino && ((!difiriendo && solapan(b->caja_destinos, destino)) ||
                               solapan(b->caja_fuentes, destino))) ||
                  (textura && solapan(b->caja_destinos, textura)) || (clut && solapan(b->caja_destinos, clut));
    if (!seguir) return;
    int n = 0;
    for (int32_t i = 0; i < b->n_diferidos; i++) {
        DibujoHdDiferido &d = b->diferidos[i];
        bool m = (destino && ((!difiriendo && solapan(d.destino, destino)) || solapan(d.fuente_textura, destino) ||
                              solapan(d.fuente_clut, destino))) ||
                 (textura && solapan(d.destino, textura)) || (clut && solapan(d.destino, clut));
        if (m) {
            d.marcada = 1;
            n++;
        }
    }
    if (n) gl_diferidos_volcar_marcados(b);
}

// Flushes the records a box overlaps (destino or sources) when it meets either union.
void gl_diferidos_volcar_caja(BackendGl *b, const int16_t c[4]) {
    if (!b || b->n_diferidos < 1) return;
    if (!solapan(b->caja_destinos, c) && !solapan(b->caja_fuentes, c)) return;
    if (marcar(b, c, true)) gl_diferidos_volcar_marcados(b);
}

// Vertices of one record into v (at most 12): positions in VRAM pixels, the raw flag
// in the first info component.
static int32_t vertices_de(const DibujoHdDiferido &d, VerticeGl *v) {
    const PrimitivaGpu &p = d.primitiva;
    VerticeGl w;
    memset(&w, 0, sizeof w);
    w.info[0] = p.cruda ? 1u : 0u;
    int32_t n = 0;
    if (p.tipo == GPU_RECTANGULO) {
        const VerticeGpu &a = p.vertices[0];
        float x0 = (float)a.x, y0 = (float)a.y, x1 = x0 + (float)p.ancho, y1 = y0 + (float)p.alto;
        // Mirroring starts one texel past u and runs down: u 15 with ancho 16 goes from 16 to 0,
        // covering the same texels 15..0 in reverse.
        float s0 = p.espejo_x ? (float)a.u + 1 : (float)a.u, s1 = p.espejo_x ? s0 - (float)p.ancho : s0 + (float)p.ancho;
        float t0 = p.espejo_y ? (float)a.v + 1 : (float)a.v, t1 = p.espejo_y ? t0 - (float)p.alto : t0 + (float)p.alto;
        const float e[6][4] = {{x0, y0, s0, t0}, {x1, y0, s1, t0}, {x0, y1, s0, t1},
                               {x1, y0, s1, t0}, {x0, y1, s0, t1}, {x1, y1, s1, t1}};
        w.color[0] = a.r, w.color[1] = a.g, w.color[2] = a.b;
        memcpy(w.lim, d.reemplazo.lim, sizeof w.lim);
        for (const auto &q : e) {
            w.pos[0] = q[0], w.pos[1] = q[1], w.uv[0] = q[2], w.uv[1] = q[3];
            v[n++] = w;
        }
        return n;
    }
    const int tris[2][3] = {{0, 1, 2}, {1, 2, 3}};
    // A quad is triangles 0-1-2 and 1-2-3, and the low two bits of triangulos choose which are
    // drawn. Other shapes use just the first.
    int mascara = p.tipo == GPU_CUADRILATERO ? (int)(p.triangulos & 3) : 1;
    for (int t = 0; t < 2; t++) {
        if (!(mascara & (1 << t))) continue;
        const VerticeGpu *a = &p.vertices[tris[t][0]], *b2 = &p.vertices[tris[t][1]], *c = &p.vertices[tris[t][2]];
        gl_limites_uv_triangulo(a, b2, c, w.lim);
        for (const VerticeGpu *q : {a, b2, c}) {
            w.pos[0] = (float)q->x, w.pos[1] = (float)q->y;
            w.color[0] = q->r, w.color[1] = q->g, w.color[2] = q->b;
            w.uv[0] = q->u, w.uv[1] = q->v;
            v[n++] = w;
        }
    }
    return n;
}

// Compares the state that is set once per draw call: texture, image origin and size, drawing area
// and palette. The palette counts only for indexed images, as it is not uploaded for others.
// Position, colour and limits travel in the vertices and may differ.
static bool misma_tanda(const DibujoHdDiferido &a, const DibujoHdDiferido &b, uint32_t ta, uint32_t tb) {
    const ReemplazoHd &r = a.reemplazo, &s = b.reemplazo;
    const PrimitivaGpu &p = a.primitiva, &q = b.primitiva;
    return ta == tb && r.indexada == s.indexada && r.origen_u == s.origen_u && r.origen_v == s.origen_v &&
           r.ancho == s.ancho && r.alto == s.alto && p.area_x1 == q.area_x1 && p.area_y1 == q.area_y1 &&
           p.area_x2 == q.area_x2 && p.area_y2 == q.area_y2 &&
           (!r.indexada || memcmp(a.paleta, b.paleta, sizeof a.paleta) == 0);
}

static int64_t acotar(int64_t v, int64_t lo, int64_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Divides by the screen size, so ancho and alto must be at least 1; gl_presentar_vram checks that
// before calling.
static void dibujar_registros(BackendGl *b, const PantallaGpu *p, uint32_t fbo, int vx, int vy, int vw, int vh) {
    FuncionesGl &gl = b->gl;
    const ProgramaGl &q = b->texto_nitido;
    int64_t dx = p->x & 0x3FF, dy = p->y & 0x1FF, dw = p->ancho, dh = p->alto;
    // Pending work goes out first because b->lote is refilled here from index 0.
    gl_vaciar_lote(b);
    gl_enlazar_fbo_dibujo(b, fbo);
    gl.Viewport(vx, vy, vw, vh);
    gl.Enable(GLV_SCISSOR_TEST);
    gl.UseProgram(q.programa);
    if (q.u_pant >= 0) gl.Uniform4f(q.u_pant, (float)dx, (float)dy, (float)dw, (float)dh);
    gl.BindVertexArray(b->vao_lote);
    gl.Enable(GLV_BLEND);
    // Colour blends by source alpha, while factors 0 and 1 leave the target's alpha as it was.
    gl.BlendFuncSeparate(GLV_SRC_ALPHA, GLV_ONE_MINUS_SRC_ALPHA, 0, 1);
    const int16_t pantalla[4] = {(int16_t)dx, (int16_t)dy, (int16_t)(dx + dw - 1), (int16_t)(dy + dh - 1)};
    int32_t n = 0;
    const DibujoHdDiferido *anterior = nullptr;
    uint32_t textura_anterior = 0;
    auto dibujar = [&]() {
        if (n > 0 && !b->sin_dibujo) gl.DrawArrays(GLV_TRIANGLES, (int)gl_subir_vertices(b, b->lote, n), n);
        n = 0;
    };
    for (int32_t i = 0; i < b->n_diferidos; i++) {
        const DibujoHdDiferido &d = b->diferidos[i];
        if (!solapan(d.destino, pantalla)) continue;
        if (anterior && d.reemplazo.imagen != anterior->reemplazo.imagen) {
            // The lookup may evict the pending vertices' texture (and GL may hand its
            // name to the new image): draw them first.
            dibujar();
            // Forgetting the previous record forces texture, uniforms and scissor to be set again
            // for the next one.
            anterior = nullptr;
        }
        uint32_t t = gl_textura_hd(b, d.reemplazo.imagen);
        // A record without a texture is skipped for this present but stays in the list.
        if (!t) continue;
        // Pending vertices are drawn before any state changes, as they depend on the old one.
        // Stopping above 65518 leaves room for the 12 vertices a record may take, so a batch stays
        // within 65530.
        if (!anterior || !misma_tanda(*anterior, d, textura_anterior, t) || n > 65530 - 12) {
            dibujar();
            const ReemplazoHd &r = d.reemplazo;
            gl.ActiveTexture(GLV_TEXTURE0 + 2);
            gl.BindTexture(GLV_TEXTURE_2D, t);
            if (q.u_hd_org >= 0) gl.Uniform4f(q.u_hd_org, r.origen_u, r.origen_v, r.ancho, r.alto);
            if (q.u_banderas >= 0) gl.Uniform2i(q.u_banderas, r.indexada ? 1 : 0, 0);
            if (r.indexada)
                for (int k = 0; k < 16; k++) {
                    // Each entry holds three 5-bit components from the low bits up. Only a value
                    // of exactly 0 gets alpha 0: 0x7FFF gives 31, 31, 31, 1 and 0x8000 gives 0, 0,
                    // 0, 1.
                    uint16_t e = d.paleta[k];
                    if (b->u_clut[k] >= 0)
                        gl.Uniform4f(b->u_clut[k], (float)(e & 31), (float)((e >> 5) & 31), (float)((e >> 10) & 31),
                                     e ? 1.0f : 0.0f);
                }
            const PrimitivaGpu &a = d.primitiva;
            // The drawing area is inclusive, hence the + 1 on its far edges. With dx 0, dw 320, vx
            // 0 and vw 960, area 0..159 becomes 0..480. Rows are flipped because GL counts them
            // from the bottom.
            int64_t izq = vx + (a.area_x1 - dx) * vw / dw, der = vx + (a.area_x2 - dx + 1) * vw / dw;
            int64_t abajo = vy + vh - (a.area_y2 - dy + 1) * vh / dh, arriba = vy + vh - (a.area_y1 - dy) * vh / dh;
            // Clamping keeps the scissor inside the viewport; an area wholly outside ends with
            // zero width or height and draws nothing.
            izq = acotar(izq, vx, vx + vw), der = acotar(der, vx, vx + vw);
            abajo = acotar(abajo, vy, vy + vh), arriba = acotar(arriba, vy, vy + vh);
            gl.Scissor((int)izq, (int)abajo, (int)(der > izq ? der - izq : 0), (int)(arriba > abajo ? arriba - abajo : 0));
        }
        n += vertices_de(d, b->lote + n);
        anterior = &d;
        textura_anterior = t;
        gl_diferidos_presentados++;
    }
    dibujar();
    gl.Disable(GLV_BLEND);
    gl.Disable(GLV_SCISSOR_TEST);
    gl.ActiveTexture(GLV_TEXTURE0);
    gl.BindVertexArray(0);
    // The bindings above were changed by direct GL calls, so what the backend remembers of them no
    // longer holds.
    gl_invalidar_enlaces(b);
}

void gl_presentar_vram(BackendGl *b, const PantallaGpu *p, uint32_t fbo, int vx, int vy, int vw, int vh) {
    if (!b || !p) return;
    gl_diferidos_presentados = 0;
    gl_invalidar_enlaces(b);
    int64_t dw = p->ancho, dh = p->alto;
    bool programa = b->texto_nitido.programa != 0;
    // The output needs at least 1.5 times the lines of the scaled VRAM image: 240 lines at escala
    // 1 need vh 360. Setting 1 works only at escala 1, while setting 2 accepts larger scales.
    bool nitido = b->texto_nitido_ajuste >= 1 && programa && !p->color24 && dw >= 1 && dh >= 1 &&
                  2 * (int64_t)vh >= 3 * (int64_t)b->escala * dh && (b->texto_nitido_ajuste >= 2 || b->escala == 1);
    // Does not depend on nitido: records already held are still drawn for this present, even when
    // the flush below is about to empty the list.
    if (b->n_diferidos > 0 && !p->apagada && !p->color24 && programa && vw >= 1 && vh >= 1 && dw >= 1 && dh >= 1)
        dibujar_registros(b, p, fbo, vx, vy, vw, vh);
    if (nitido) {
        b->texto_nitido_activo = 1;
        return;
    }
    // With the layer off nothing may stay held, so all records go to VRAM in list order.
    gl_diferidos_volcar_todos(b);
    b->texto_nitido_activo = 0;
}

int gl_diferidos_cantidad(const BackendGl *b) { return b ? b->n_diferidos : 0; }

// Held records are discarded, not flushed. The null pointer makes the next gl_diferir_hd allocate
// again and reset the unions.
void gl_liberar_hd(BackendGl *b) {
    if (!b) return;
    gl_liberar_cache_hd(b);
    free(b->diferidos);
    b->diferidos = nullptr;
    b->n_diferidos = 0;
}
