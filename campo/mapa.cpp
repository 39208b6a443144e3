// The field map. The walk reads guest RAM directly and checks every word and vertex it
// takes against the 2 MB: a damaged model must not reach the bus's slow path, where a
// read of an I/O register (the CD-ROM's response FIFO, GPUREAD) changes the machine.
#include "campo/mapa.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "gpu/gpu.h"
#include "mods/mods.h"

namespace {

// Turns the model's textured quads and triangles into a top-down RGBA image. The walk follows
// linked lists of nodes, decodes the polygon records they name and passes triangles to
// mapa_campo_triangulo, which projects world x and z to pixels and keeps the highest surface
// through a height buffer. Modelo bounds the reads from RAM, while EstadoMapa carries the
// projection, buffers and pixel budget from step to step. Its pagina and clut must be set before a
// triangle is drawn. The entry points without _de only supply the live RAM and VRAM.
constexpr uint32_t RAM_TAMANO = 0x200000;
constexpr uint32_t BASE = 0x100000;  // physical address of the field model, word 0
constexpr uint64_t PALABRAS = (RAM_TAMANO - BASE) / 4;
// Word indices stay below 0x40000, so this value cannot be mistaken for one.
constexpr uint32_t NINGUNA = 0xFFFFFFFFu;
constexpr uint32_t CUADRO_TEXTURADO = 0x80034830u, TRIANGULO_TEXTURADO = 0x80033DB0u;

struct Modelo {
    const uint8_t *ram;
    // The index is 64-bit so that sums with offsets read from the model cannot wrap back into
    // range. On failure *v keeps its old value, which is why w starts from zero.
    bool palabra(uint64_t k, uint32_t *v) const {
        if (k >= PALABRAS) return false;
        memcpy(v, ram + BASE + 4 * k, 4);
        return true;
    }
    uint32_t w(uint64_t k) const {
        uint32_t v = 0;
        palabra(k, &v);
        return v;
    }
    // A stored reference as a word index, NINGUNA for none or one that leaves RAM.
    uint32_t ref(uint32_t r) const {
        // With the top bit dropped, a value from BASE up is an address and a smaller one is
        // already a word index: 0x80100040 and 0x10 both give word 0x10.
        r &= 0x7FFFFFFFu;
        if (r == 0 || r == 0x7FFFFFFFu) return NINGUNA;
        uint64_t k = r >= BASE ? (uint64_t)(r - BASE) >> 2 : r;
        return k < PALABRAS ? (uint32_t)k : NINGUNA;
    }
    // Vertex n of section V: three s16 at byte 4 V + 8 n of the model.
    bool vertice(uint32_t v, uint32_t n, float xyz[3]) const {
        uint64_t o = BASE + 4 * (uint64_t)v + 8 * (uint64_t)n;
        if (o + 6 > RAM_TAMANO) return false;
        int16_t c[3];
        memcpy(c, ram + o, 6);
        for (int i = 0; i < 3; i++) xyz[i] = c[i];
        return true;
    }
};

// Whether another polygon may be drawn: the caps of one call.
struct Trabajo {
    // A quad counts once although it becomes two triangles. The pixel budget lives in EstadoMapa
    // because the rasteriser spends it.
    uint32_t poligonos = 0;
    bool agotado(const EstadoMapa &e) const { return e.agotado || poligonos >= MAPA_MAX_POLIGONOS; }
};

// Words 1 and 2 of the header refer to the polygon and vertex sections, and desplazamiento is
// counted in words from the start of the polygon section. Vertex indices are relative to the
// vertex section.
void dibujar_entrada(const Modelo &m, EstadoMapa &e, Trabajo &t, uint32_t cabecera, uint32_t tipo, uint32_t info,
                     uint32_t desplazamiento) {
    uint32_t seccion_p = 0, seccion_v = 0;
    if (!m.palabra((uint64_t)cabecera + 1, &seccion_p) || !m.palabra((uint64_t)cabecera + 2, &seccion_v)) return;
    uint32_t p = m.ref(seccion_p), v = m.ref(seccion_v);
    if (p == NINGUNA || v == NINGUNA) return;
    const bool cuadro = tipo == CUADRO_TEXTURADO;
    const uint32_t esquinas = cuadro ? 4 : 3, paso = cuadro ? 7 : 6;
    // The count is bits 16 to 30 of info, so 0x00050000 means 5 records; the cap bounds a corrupt
    // count.
    const uint32_t n = std::min<uint32_t>((info >> 16) & 0x7FFF, 4096);
    for (uint32_t j = 0; j < n && !t.agotado(e); j++) {
        uint64_t r = (uint64_t)p + desplazamiento + (uint64_t)j * paso;
        if (r + paso > PALABRAS) return;  // the rest lies past RAM too
        uint32_t pal[7];
        for (uint32_t i = 0; i < paso; i++) m.palabra(r + i, &pal[i]);
        EsquinaMapa c[4];
        bool bien = true;
        for (uint32_t i = 0; i < esquinas && bien; i++) {
            float xyz[3] = {};
            // From word 3 on, the high half of a word is a vertex index. The texel takes u from
            // the low byte and v from the next: 0x2010 is u 16, v 32.
            bien = m.vertice(v, pal[3 + i] >> 16, xyz);
            uint32_t uv = i < 3 ? pal[i] : pal[3] & 0xFFFF;
            c[i] = {xyz[0], xyz[1], xyz[2], (float)(uv & 0xFF), (float)((uv >> 8) & 0xFF)};
        }
        // One bad vertex drops only its own record, uncounted, and the loop goes on to the next.
        if (!bien) continue;
        // Quad records keep corner 3's u, v in the low half of w3, below the first index.
        t.poligonos++;
        e.clut = pal[0] >> 16;
        e.pagina = pal[1] >> 16;
        mapa_campo_triangulo(&e, c[0], c[1], c[2]);
        // Corners are stored in zigzag order, so the two halves share the edge 1-2.
        if (cuadro) mapa_campo_triangulo(&e, c[1], c[3], c[2]);
    }
}

}  // namespace

namespace {

// Corners are in pixels, area is twice the signed area, and the box is inclusive and already cut
// to the image, so the pixel loop indexes without further checks.
struct Raster {
    float apx, apy, bpx, bpy, cpx, cpy, area;
    int32_t x0, x1, y0, y1;
};

// Widens a 5-bit colour channel to 8 bits over the full range: 31 gives 255 and 16 gives 131.
constexpr auto CANAL = [] {
    struct {
        uint8_t v[32];
    } t{};
    for (uint32_t i = 0; i < 32; i++) t.v[i] = (uint8_t)(i * 255 / 31);
    return t;
}();

// The box's pixels for one colour depth (0 4-bit, 1 8-bit, 2 and 3 direct): the mode is
// chosen once per triangle, not per pixel.
template <int PROFUNDIDAD>
void rasterizar_con(EstadoMapa *e, const Raster &r, const EsquinaMapa &a, const EsquinaMapa &b, const EsquinaMapa &c) {
    const uint16_t *vram = e->vram;
    const uint32_t T = e->pagina, C = e->clut;
    // Page 0x1A starts at column 10 * 64 = 640 of row 256. The palette word works alike: six low
    // bits in steps of 16 columns, then nine bits of row.
    const uint32_t fila_base = 256 * ((T >> 4) & 1), pagina_x = (T & 15) * 64;
    const uint32_t clut = ((C >> 6) & 511) * 1024, clut_x = (C & 63) * 16;
    const float ka = r.bpy - r.cpy, kb = r.cpx - r.bpx, kc = r.apx - r.cpx, kd = r.cpy - r.apy;
    const float ya = a.y - c.y, yb = b.y - c.y;
    for (int32_t Y = r.y0; Y <= r.y1; Y++) {
        const float fy = (float)Y + 0.5f - r.cpy;
        const size_t fila_i = (size_t)Y * (size_t)e->ancho;
        for (int32_t X = r.x0; X <= r.x1; X++) {
            const float fx = (float)X + 0.5f - r.cpx;
            // Weights of a and b at the pixel centre. Dividing by the signed area cancels the
            // winding, so both facings are drawn; the small negative tolerance below keeps
            // rounding from opening gaps along shared edges.
            const float la = (ka * fx + fy * kb) / r.area;
            const float lb = (kc * fy + kd * fx) / r.area;
            const float lc = 1.0f - la - lb;
            if (la < -0.001f || lb < -0.001f || lc < -0.001f) continue;
            const size_t i = fila_i + (size_t)X;
            // Relative to c: a flat polygon's height is exact, so equal heights tie.
            const float H = -(c.y + la * ya + lb * yb);
            // World y grows downwards here, hence the negated height. On a tie the later polygon
            // wins.
            if (e->alturas[i] > H) continue;
            const uint32_t U = (uint32_t)std::clamp((int32_t)(la * a.u + lb * b.u + lc * c.u), 0, 255);
            const uint32_t V = (uint32_t)std::clamp((int32_t)(la * a.v + lb * b.v + lc * c.v), 0, 255);
            const uint16_t *fila = vram + ((V + fila_base) & 511) * 1024;
            uint32_t color;
            if constexpr (PROFUNDIDAD == 0) {
                // Four texels share a word: U = 10 reads word 2 and shifts by 8. The column masks
                // wrap within the 1024-word row, so a page near the right edge cannot run into the
                // next row.
                uint32_t indice = (fila[(pagina_x + U / 4) & 1023] >> (4 * (U & 3))) & 15;
                color = vram[clut + ((clut_x + indice) & 1023)];
            } else if constexpr (PROFUNDIDAD == 1) {
                uint32_t indice = (fila[(pagina_x + U / 2) & 1023] >> (8 * (U & 1))) & 255;
                color = vram[clut + ((clut_x + indice) & 1023)];
            } else {
                color = fila[(pagina_x + U) & 1023];
            }
            if (color == 0) continue;  // transparent texel
            // Written after the transparency test, so a hole in a high polygon does not hide a
            // lower one drawn later.
            e->alturas[i] = H;
            uint8_t *p = e->pixeles + 4 * i;
            p[0] = CANAL.v[color & 31];
            p[1] = CANAL.v[(color >> 5) & 31];
            p[2] = CANAL.v[(color >> 10) & 31];
            p[3] = 255;
        }
    }
}

using Rasterizar = void (*)(EstadoMapa *, const Raster &, const EsquinaMapa &, const EsquinaMapa &, const EsquinaMapa &);
// Indexed by bits 7 and 8 of the page; the repeated last entry gives all four values a function.
constexpr Rasterizar rasterizar[4] = {rasterizar_con<0>, rasterizar_con<1>, rasterizar_con<2>, rasterizar_con<2>};

}  // namespace

void mapa_campo_triangulo(EstadoMapa *e, const EsquinaMapa &a, const EsquinaMapa &b, const EsquinaMapa &c) {
    if (e->agotado) return;
    const float apx = (a.x - e->ox) * e->sx, apy = (a.z - e->oz) * e->sz;
    const float bpx = (b.x - e->ox) * e->sx, bpy = (b.z - e->oz) * e->sz;
    const float cpx = (c.x - e->ox) * e->sx, cpy = (c.z - e->oz) * e->sz;
    const float area = (apy - cpy) * (cpx - bpx) + (apx - cpx) * (bpy - cpy);
    // Written as a negated comparison so that a NaN area is rejected along with edge-on triangles.
    if (!(std::fabs(area) >= 1e-6f)) return;
    // Corners clamped before the integer conversion: far-off or huge values stay defined.
    auto limite = [](float v, int32_t n) { return (int32_t)std::clamp(v, -2.0f, (float)n + 2.0f); };
    // The margin of 2 keeps an outside triangle's box empty despite the + 1 on the far side:
    // wholly left of the image, its right end becomes -2 + 1 = -1, below x0 = 0.
    const int32_t x0 = std::max(0, limite(std::min({apx, bpx, cpx}), e->ancho));
    const int32_t x1 = std::min(e->ancho - 1, limite(std::max({apx, bpx, cpx}), e->ancho) + 1);
    const int32_t y0 = std::max(0, limite(std::min({apy, bpy, cpy}), e->alto));
    const int32_t y1 = std::min(e->alto - 1, limite(std::max({apy, bpy, cpy}), e->alto) + 1);
    if (y1 < y0 || x1 < x0) return;
    const uint64_t caja = (uint64_t)(x1 - x0 + 1) * (uint64_t)(y1 - y0 + 1);
    // The budget is charged by box, covered or not, and before drawing: a triangle that would
    // exceed it is left out whole and ends the walk.
    if (e->pixeles_vistos + caja > MAPA_MAX_PIXELES) {
        e->agotado = true;
        return;
    }
    e->pixeles_vistos += caja;

    const Raster r{apx, apy, bpx, bpy, cpx, cpy, area, x0, x1, y0, y1};
    rasterizar[(e->pagina >> 7) & 3](e, r, a, b, c);
}

uint8_t *mapa_campo_dibujar_de(const uint8_t *ram, const uint16_t *vram, float x0, float z0, float x1, float z1,
                               int32_t ancho, int32_t alto, int girar, TrabajoMapa *trabajo) {
    // Cleared first, so every early return reports zero work.
    if (trabajo) *trabajo = {};
    if (!ram || !vram || ancho < 1 || alto < 1) return nullptr;
    // A degenerate or non-finite rectangle has no projection.
    if (!std::isfinite(x0) || !std::isfinite(z0) || !std::isfinite(x1) || !std::isfinite(z1) || x1 == x0 || z1 == z0)
        return nullptr;
    const size_t n = (size_t)ancho * (size_t)alto;
    if (n > (1u << 28)) return nullptr;  // 2 GB of buffers: treated as no memory
    const Modelo m{ram};
    const uint32_t bloques = m.w(3);
    if (bloques < 2 || bloques > 16) return nullptr;

    EstadoMapa e{};
    e.ancho = ancho, e.alto = alto, e.vram = vram;
    // Unturned, x0 and z1 land on the top left corner; turned, x1 and z0 do. With x from 0 to 100
    // on 200 columns, x = 25 falls on 50, or on 150 when turned.
    if (!girar) {
        e.ox = x0, e.oz = z1, e.sx = (float)ancho / (x1 - x0), e.sz = -(float)alto / (z1 - z0);
    } else {
        e.ox = x1, e.oz = z0, e.sx = -(float)ancho / (x1 - x0), e.sz = (float)alto / (z1 - z0);
    }
    // Two bounds can differ by so little that the division overflows.
    if (!std::isfinite(e.sx) || !std::isfinite(e.sz)) return nullptr;
    // The height buffer of the usual sizes is kept between calls: fresh pages cost more
    // than the drawing. A rare big one is freed at the end.
    thread_local std::unique_ptr<float[]> alturas;
    thread_local size_t alturas_n = 0;
    std::unique_ptr<float[]> grande;
    // Up to 4194304 pixels, 16 MB of floats, use the kept buffer, which only grows. A failed
    // allocation sets alturas_n to 0 so that the next call tries again.
    if (n > (1u << 22)) {
        grande.reset(new (std::nothrow) float[n]);
        e.alturas = grande.get();
    } else {
        if (alturas_n < n) {
            alturas.reset(new (std::nothrow) float[n]);
            alturas_n = alturas ? n : 0;
        }
        e.alturas = alturas.get();
    }
    // calloc leaves the colour black and matches the caller's free.
    e.pixeles = (uint8_t *)calloc(n, 4);
    if (!e.pixeles || !e.alturas) {
        free(e.pixeles);
        return nullptr;
    }
    // The kept buffer still holds the last call's heights, so it must be refilled before any
    // drawing.
    for (size_t i = 0; i < n; i++) e.pixeles[4 * i + 3] = 255, e.alturas[i] = -1e9f;

    Trabajo t;
    // List heads start at word 4, but the first and last blocks are skipped: with 6 blocks, words
    // 5 to 8 are followed.
    for (uint32_t b = 1; b + 1 < bloques && !t.agotado(e); b++) {
        uint32_t p = m.ref(m.w(4 + b));
        // A node is a next link, a header reference, an entry count and then three words per
        // entry. The limit of 64 nodes ends a list that loops.
        for (int k = 0; k < 64 && p != NINGUNA && !t.agotado(e); k++) {
            uint32_t sig = 0, cab = 0, cuenta = 0;
            if (!m.palabra(p, &sig) || !m.palabra((uint64_t)p + 1, &cab) || !m.palabra((uint64_t)p + 2, &cuenta)) break;
            const uint32_t h = m.ref(cab);
            const uint32_t entradas = std::min<uint32_t>(cuenta & 0x7FFFFFFFu, 64);
            for (uint32_t en = 0; en < entradas && !t.agotado(e); en++) {
                uint32_t tipo = 0, info = 0, d = 0;
                const uint64_t q = (uint64_t)p + 3 + 3 * en;
                if (!m.palabra(q, &tipo) || !m.palabra(q + 1, &info) || !m.palabra(q + 2, &d)) break;
                if ((tipo != CUADRO_TEXTURADO && tipo != TRIANGULO_TEXTURADO) || h == NINGUNA) continue;
                dibujar_entrada(m, e, t, h, tipo, info, d);
            }
            p = m.ref(sig);
            // A link to word 0 is the model's own start, not a node, and ends the list.
            if (p == 0) break;
        }
    }
    if (trabajo) *trabajo = {t.poligonos, e.pixeles_vistos};
    // Polygons count even when they fall outside the rectangle, so a plain black image is a
    // possible result.
    if (t.poligonos == 0) {
        free(e.pixeles);
        return nullptr;
    }
    return e.pixeles;
}

// Samples every third word of 43 columns on 128 even rows, 5504 reads from the texture area at
// column 640, row 256, and mixes the block count in last. A null argument is tolerated: VRAM is
// skipped, or the count taken as 0.
uint64_t mapa_campo_huella_de(const uint8_t *ram, const uint16_t *vram) {
    const uint64_t PRIMO = 0x100000001B3ull;
    uint64_t h = 0xCBF29CE484222325ull;
    if (vram)
        for (uint32_t y = 256; y <= 510; y += 2)
            for (uint32_t k = 0; k < 43; k++) h = (h ^ vram[y * 1024 + 640 + 3 * k]) * PRIMO;
    const uint32_t n = ram ? Modelo{ram}.w(3) : 0;
    return (h ^ n) * PRIMO;
}

// Null before the mod context exists; the callers then yield no image, a zero count or a zero
// word.
static const uint8_t *ram_guest(void) { return mods_contexto ? mods_contexto->ram : nullptr; }

uint8_t *mapa_campo_dibujar(float x0, float z0, float x1, float z1, int32_t ancho, int32_t alto, int girar) {
    return mapa_campo_dibujar_de(ram_guest(), gpu_vram(), x0, z0, x1, z1, ancho, alto, girar);
}

uint64_t mapa_campo_huella(void) { return mapa_campo_huella_de(ram_guest(), gpu_vram()); }

uint32_t mapa_campo_lista(uint32_t i) {
    const uint8_t *ram = ram_guest();
    return ram ? Modelo{ram}.w(i) : 0;
}
