// HMD model slots made by the tests' own writer: geometry and counters, refusals,
// the atlas against the software GPU, tracks and posing, threads and mutation.
#include "campo/hmd.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <random>
#include <thread>

#include "gpu/gpusoft.h"
#include "pruebas/campo/hmd_escritor.h"
#include "pruebas/gpu/apoyo_gpu.h"

using namespace hmdp;

namespace {

// These bits are OR-ed into one type word: QUAD | TEX | UNA gives 0x15. TRI and QUAD set the
// corner count, so a polygon decodes to three or six output vertices.
constexpr uint32_t TRI = 0x08, QUAD = 0x10, TEX = 0x01, UNA = 0x04, VENTANA = 0x200;

// The fourth index stays 0 for triangles, which do not use it. The colour depends on the first
// index, so polygons that start at different vertices get different colours: poli(1, 2, 3) carries
// 0x102031, which the atlas test later looks for byte by byte.
Poli poli(uint32_t a, uint32_t b, uint32_t c, uint32_t d = 0) {
    Poli p;
    p.idx[0] = a, p.idx[1] = b, p.idx[2] = c, p.idx[3] = d;
    p.rgb = 0x102030 + a;
    return p;
}

// Bits 0, 1 and 2 of i pick the side on x, y and z, so vertex 5 (binary 101) is (10, -5, 7). No
// two axes share an extent and none but x is symmetric, so a swapped or negated axis shows up in
// the positions.
Malla cubo() {
    Malla m;
    for (int i = 0; i < 8; i++) m.v.insert(m.v.end(), {(int16_t)(i & 1 ? 10 : -10), (int16_t)(i & 2 ? 20 : -5), (int16_t)(i & 4 ? 7 : -3)});
    return m;
}

// Three coordinates deep (with turns), one mesh; every polygon layout on block 3.
Escritor jerarquia() {
    // Block b carries the polygons of coordinate b - 1, and the count is the coordinates plus two:
    // three coordinates need five blocks. The last argument of girada_z is the parent index, with
    // -1 for the root, so the chain is 2 under 1 under 0.
    Escritor e;
    e.bloques = 5;
    e.coords.push_back(girada_z(1, 100, 0, 0, -1));
    e.coords.push_back(girada_z(1, 0, 50, 5, 0));
    e.coords.push_back(girada_z(3, 7, -3, 2, 1));
    e.mallas.push_back(cubo());
    return e;
}

// Decodes on construction and releases on destruction. Callers often pass a temporary slot that
// dies right after the declaration, so the model must not point into the slot. hmd_liberar runs
// whatever r holds, so a refused decode must also leave m fit to release.
struct Resultado {
    ModeloHmd m;
    HmdErrores e;
    int r;
    explicit Resultado(const std::vector<uint8_t> &s) { r = hmd_decodificar(s.data(), s.size(), &m, &e); }
    ~Resultado() { hmd_liberar(&m); }
};

// Compares just the listed (index, value) pairs. A counter left out of the list is not checked, so
// a test that depends on one staying zero has to name it.
void contadores(const HmdErrores &e, std::initializer_list<std::pair<int, uint32_t>> esperados) {
    for (const auto &[i, v] : esperados) EXPECT_EQ(e.c[i], v) << "counter " << i;
}

TEST(HmdGeometria, DisposicionesYPosicionesDeReposo) {
    const uint32_t tipos[] = {TRI, TRI | UNA, QUAD, QUAD | UNA, TRI | TEX, QUAD | TEX, QUAD | TEX | UNA, TRI | TEX | VENTANA};
    for (uint32_t tp : tipos) {
        Escritor e = jerarquia();
        // The second polygon takes the other four vertices in descending order, so a decoder that
        // reused the first packet or assumed ascending indices would give wrong positions.
        Tipo t{tp, 0, {poli(0, 1, 2, 3), poli(7, 6, 5, 4)}};
        for (Poli &p : t.polis) {
            // The low four bits select page column 10 and bit 0x10 the lower half, which is VRAM
            // (640, 256), where the slot's image sits. Bit 0x80 selects 8-bit texels.
            p.pagina = 0x1A | 0x80, p.clut = 0;
            // Distinct values per corner, such as u 21 and v 43 for corner 2, make a mix-up
            // between corners visible in the decoded uv.
            for (int j = 0; j < 4; j++) p.u[j] = (uint8_t)(10 * j + 1), p.v[j] = (uint8_t)(20 * j + 3);
            p.ventana = 0x1F;
        }
        e.tipo(3, t);  // coordinate 2, three deep
        Resultado r(e.ranura());
        ASSERT_EQ(r.r, 0) << std::hex << tp;
        bool quad = tp & QUAD;
        ASSERT_EQ(r.m.vertices, quad ? 12u : 6u);
        // Counters 0 and 1 count source triangles and source quads. A quad is not counted as the
        // two triangles it becomes.
        EXPECT_EQ(r.e.c[0], quad ? 0u : 2u);
        EXPECT_EQ(r.e.c[1], quad ? 2u : 0u);
        EXPECT_EQ(r.e.c[2], (tp & TEX) ? 0u : 2u);
        // A quad is split into corners 0, 1, 2 and 1, 3, 2, which share the edge 1-2. Output
        // vertex 10 is therefore polygon 1, position 4, corner 3, and for poli(7, 6, 5, 4) that is
        // mesh vertex 4.
        const int orden_quad[6] = {0, 1, 2, 1, 3, 2};
        for (uint32_t v = 0; v < r.m.vertices; v++) {
            const Poli &p = t.polis[v / (quad ? 6 : 3)];
            int esq = quad ? orden_quad[v % 6] : (int)(v % 3);
            double o[3];
            // The writer computes the same corner in double precision through the three nested
            // coordinates. The tolerance covers the decoder's single precision.
            e.esquina(2, 0, p.idx[esq], o);
            for (int a = 0; a < 3; a++) EXPECT_NEAR(r.m.posiciones[3 * v + a], o[a], 1e-4) << std::hex << tp << " " << v;
            EXPECT_EQ(r.m.coordenada[v], 2);
            if (tp & TEX) {
                // The half texel aims at the texel's centre, so sampling cannot slip to a
                // neighbour: u 11 becomes 11.5 / 256. The atlas is one page wide, hence the fixed
                // divisor.
                EXPECT_FLOAT_EQ(r.m.uv[2 * v], (p.u[esq] + 0.5f) / 256) << std::hex << tp;
            }
        }
        EXPECT_EQ(r.m.ventanas != nullptr, (tp & VENTANA) != 0);
        if (tp & VENTANA) {
            // mask x 31: 256-texel... lowest set bit 0 -> 8 wide; offset 0; mask y 0 -> 256
            EXPECT_FLOAT_EQ(r.m.ventanas[2], 8 / 256.0f);
            // Heights are divided by the whole atlas height, not by 256, because pages are stacked
            // vertically.
            EXPECT_FLOAT_EQ(r.m.ventanas[3], 256.0f / r.m.tex_alto);
        }
    }
}

// Window words: per axis offset (offset AND mask) x 8, size 8 << lowest mask bit; a
// zero mask spans the page; both masks zero is no window.
TEST(HmdGeometria, VentanasConDesplazamiento) {
    // The first four fields are raw five-bit values and the rest is the window they should give.
    // In the first row x is (0x1F & 0x1E) x 8 = 240, and the mask's lowest set bit is 1, so the
    // width is 8 << 1 = 16. A width of 0 marks the row that expects no window.
    struct Caso {
        uint32_t mx, my, ox, oy;
        float x, y, ancho, alto;  // texels
    } casos[] = {
        {0x1E, 0x04, 0x1F, 0x05, 2 * 8 * 15, 8 * 4, 16, 32},
        {0x08, 0x00, 0x0C, 0x1F, 8 * 8, 0, 64, 256},
        {0x00, 0x10, 0x00, 0x13, 0, 8 * 16, 256, 128},
        {0x01, 0x03, 0x00, 0x1E, 0, 8 * 2, 8, 8},
        {0x00, 0x00, 0x1F, 0x1F, 0, 0, 0, 0},
    };
    for (const Caso &c : casos) {
        Escritor e = jerarquia();
        Poli p = poli(0, 1, 2);
        // The fields are packed five bits apart: mask x, mask y, offset x, offset y. The first row
        // gives 0x1E | 0x80 | 0x7C00 | 0x28000 = 0x2FC9E.
        p.pagina = 0x1A, p.ventana = c.mx | c.my << 5 | c.ox << 10 | c.oy << 15;
        e.tipo(1, {TRI | TEX | VENTANA, 0, {p}});
        e.tipo(1, {TRI | TEX, 0, {poli(3, 4, 5)}});  // no window word: zeros
        Resultado r(e.ranura());
        ASSERT_EQ(r.r, 0);
        bool hay = c.ancho > 0;
        // The array exists when at least one polygon has a real window. In the last row the window
        // word is present but both masks are zero, so the pointer must be null despite the VENTANA
        // bit.
        ASSERT_EQ(r.m.ventanas != nullptr, hay) << c.mx;
        if (!hay) continue;
        float h = (float)r.m.tex_alto;
        for (int v = 0; v < 3; v++) {
            // Four floats per vertex: x, y, width, height. The three corners of a polygon repeat
            // the same window, so a shader can read it without knowing the polygon.
            const float *w = r.m.ventanas + 4 * v;
            EXPECT_FLOAT_EQ(w[0], c.x / 256) << c.mx << " " << c.ox;
            EXPECT_FLOAT_EQ(w[1], c.y / h) << c.my << " " << c.oy;
            EXPECT_FLOAT_EQ(w[2], c.ancho / 256);
            EXPECT_FLOAT_EQ(w[3], c.alto / h);
            for (int k = 0; k < 4; k++) EXPECT_EQ(r.m.ventanas[4 * (3 + v) + k], 0.0f);
        }
    }
}

TEST(HmdGeometria, IndicesMalosCompartidosYNoSoportados) {
    Escritor e = jerarquia();
    e.tipos_por_lista = 2;  // a chain of lists
    e.tipo(1, {TRI, 0, {poli(0, 1, 9), poli(0, 1, 2)}});  // 9 is past the 8 vertices
    // An unsupported type is skipped and the decode goes on. Counter 4 then holds the offending
    // type word itself, not a count.
    e.tipo(1, {0x0000000A, 0, {poli(0, 1, 2)}});
    Tipo d{0x01000000, 0, {}};
    // A shared declaration reads as count, first source vertex, first shared slot. This one puts
    // mesh vertices 0 to 3 of coordinate 0 into slots 10 to 13.
    d.decl[0] = 4, d.decl[1] = 0, d.decl[2] = 10;  // shared 10..13 from coordinate 0
    e.tipo(1, d);
    Tipo d2{0x01000000, 0, {}};
    // Slots end at 4095, so of the four vertices asked for, just mesh vertices 4 and 5 of
    // coordinate 1 are stored.
    d2.decl[0] = 4, d2.decl[1] = 4, d2.decl[2] = 4094;  // only 4094, 4095 stored
    e.tipo(2, d2);
    // The middle triangle uses slot 20, which nobody declared, so it is dropped while its
    // neighbours survive. The last one uses slot 4095, the highest there is.
    e.tipo(4, {0x01000008, 0, {poli(10, 11, 4094), poli(12, 13, 20), poli(4095, 13, 10)}});
    Resultado r(e.ranura());
    ASSERT_EQ(r.r, 0);
    contadores(r.e, {{8, 1}, {9, 1}, {3, 1}, {4, 0x0000000A}});
    // Three triangles survive: (0, 1, 2) from the direct list, then shared (10, 11, 4094) and
    // (4095, 13, 10).
    ASSERT_EQ(r.m.vertices, 9u);
    // The first shared triangle mixes coordinates 0 and 1.
    const int cs[3] = {0, 0, 1}, ix[3] = {0, 1, 4};
    // Output vertices 0 to 2 belong to the direct triangle, so the shared one starts at 3. Its
    // corner from slot 4094 must keep coordinate 1, the one that declared it, since posing moves
    // each vertex by its own coordinate.
    for (int v = 0; v < 3; v++) {
        double o[3];
        e.esquina(cs[v], 0, ix[v], o);
        EXPECT_EQ(r.m.coordenada[3 + v], cs[v]);
        for (int a = 0; a < 3; a++) EXPECT_NEAR(r.m.posiciones[3 * (3 + v) + a], o[a], 1e-4);
    }
}

TEST(HmdRechazos, Tabla) {
    // Returns a reference to 32-bit word i of the slot, at byte 4 * i, so assigning to it patches
    // the slot in place.
    auto pal = [](std::vector<uint8_t> &s, uint32_t i) -> uint32_t & { return *(uint32_t *)(s.data() + 4 * i); };
    // Word 99 means no patch and tamano 0 means the full size. The values 0xFFFF and 1000 are
    // placeholders, replaced in the loop by limits worked out from the slot. The palette begins at
    // 0x48000 and takes 0x1000 bytes, so 0x48FFF is one byte short of a full slot.
    struct Caso2 {
        const char *nombre;
        uint32_t palabra, valor;
        size_t tamano;
    } casos[] = {
        {"largo 63", 0, 63, 0},
        {"largo 196609", 0, 196609, 0},
        {"mapa", 1, 1, 0},
        {"seccion 2 fuera", 2, 0xFFFF, 0},
        {"N 1", 3, 1, 0},
        {"N 257", 3, 257, 0},
        {"N + 4 no menor", 3, 1000, 0},
        {"ranura corta", 99, 0, 0x48FFF},
    };
    Escritor e = jerarquia();
    e.tipo(2, {TRI, 0, {poli(0, 1, 2)}});
    std::vector<uint8_t> buena = e.ranura();
    {
        // The unpatched slot must decode, otherwise the refusals below could come from the base
        // and not from the one word changed.
        Resultado r(buena);
        ASSERT_EQ(r.r, 0);
    }
    for (const Caso2 &c : casos) {
        std::vector<uint8_t> s = buena;
        if (c.palabra < 99) pal(s, c.palabra) = c.valor;
        // Word 0 is a length in bytes and word 2 an index in words, so length / 4 is the first
        // index outside the data.
        if (c.palabra == 2 && c.valor == 0xFFFF) pal(s, 2) = pal(s, 0) / 4;
        // This makes N + 4 exactly equal to word 2, the smallest N that must fail, because the
        // block table needs N words after the four header words.
        if (c.palabra == 3 && c.valor == 1000) pal(s, 3) = pal(s, 2) - 4;
        ModeloHmd m;
        HmdErrores er;
        int r = hmd_decodificar(s.data(), c.tamano ? c.tamano : s.size(), &m, &er);
        EXPECT_EQ(r, -1) << c.nombre;
        // A refused decode must leave null pointers, which is why this loop never calls
        // hmd_liberar.
        EXPECT_EQ(m.posiciones, nullptr) << c.nombre;
        EXPECT_EQ(m.pixeles, nullptr) << c.nombre;
    }
    // 257 coordinates, fewer than 3 vertices, a read past the end.
    std::vector<uint8_t> s = buena;
    // The block table starts at word 4 and has five entries here, so word 9 is the first one after
    // it and holds the coordinate count.
    pal(s, 4 + 5) = 257;
    EXPECT_EQ(hmd_decodificar(s.data(), s.size(), nullptr, nullptr), -1);
    ModeloHmd m;
    EXPECT_EQ(hmd_decodificar(s.data(), s.size(), &m, nullptr), -1);
    Escritor vacia = jerarquia();
    // Index 9 is past the cube's 8 vertices, so the sole polygon is dropped. An empty model is
    // refused, not returned with zero vertices.
    vacia.tipo(2, {TRI, 0, {poli(0, 1, 9)}});
    std::vector<uint8_t> v = vacia.ranura();
    EXPECT_EQ(hmd_decodificar(v.data(), v.size(), &m, nullptr), -1);
    Escritor lejos = jerarquia();
    lejos.tipo(2, {TRI, 0, {poli(0, 1, 2)}});
    // Index 9 on an ordinary mesh costs one polygon, but index 60000 on a mesh with sin_limite
    // must fail the whole decode and raise counter 18. The valid triangle added first rules out a
    // refusal for having too few vertices.
    lejos.mallas[0].sin_limite = true;
    lejos.tipo(2, {TRI, 0, {poli(0, 1, 60000)}});
    v = lejos.ranura();
    HmdErrores er;
    EXPECT_EQ(hmd_decodificar(v.data(), v.size(), &m, &er), -1);
    EXPECT_EQ(er.c[18], 1u);
}

// The atlas against the GPU: each registered pair drawn as a raw 256x256 sprite.
TEST(HmdAtlas, ContraLaGpu) {
    Escritor e = jerarquia();
    std::mt19937 rng(77);
    for (uint8_t &b : e.imagen) b = (uint8_t)rng();
    for (size_t i = 0; i < e.paleta.size(); i += 2) {
        // Every seventh palette entry is 0, which the GPU does not draw, so transparent texels are
        // tested too. The next line keeps the sentinel colour out of the palette, with or without
        // its top bit, so a drawn pixel cannot pass for an untouched one.
        uint16_t q = (i / 2) % 7 == 0 ? 0 : (uint16_t)rng();
        if ((q & 0x7FFF) == 0x7C1F) q = 1;
        e.paleta[i] = (uint8_t)q, e.paleta[i + 1] = (uint8_t)(q >> 8);
    }
    // Each pair is a page word and a palette word. The palette word has x / 16 in its low six bits
    // and the row above them: 43 | 3 << 6 is VRAM (688, 3). Page 0x1C appears at both depths, so
    // the depth bit must count as part of the pair.
    const uint16_t pares[][2] = {{0x1A, 40 | 0 << 6}, {0x1B | 0x80, 40 | 2 << 6}, {0x1C, 43 | 3 << 6}, {0x1C | 0x80, 40 | 1 << 6}};
    Tipo t{TRI | TEX, 0, {}};
    for (auto &pr : pares) {
        Poli p = poli(0, 1, 2);
        p.pagina = pr[0], p.clut = pr[1];
        p.u[0] = 5, p.v[0] = 9, p.u[1] = 200, p.v[1] = 255, p.u[2] = 255, p.v[2] = 0;
        t.polis.push_back(p);
    }
    e.tipo(2, t);
    e.tipo(2, {TRI, 0, {poli(1, 2, 3)}});
    std::vector<uint8_t> s = e.ranura();
    Resultado r(s);
    ASSERT_EQ(r.r, 0);
    ASSERT_EQ(r.e.c[11], 4u);
    EXPECT_EQ(r.e.c[12], 2u);
    // Four pages for the pairs and a fifth for the colour of the untextured triangle.
    ASSERT_EQ(r.m.tex_alto, 256u * 5);
    GpuEstado *g = gpu_nucleo_crear();
    ASSERT_NE(g, nullptr);
    // The slot stores the image as three blocks of 64 halfwords by 256 rows, 0x8000 bytes apart.
    // They go side by side from VRAM (640, 256), so block 1 starts at x 704, which is page column
    // 11.
    for (int y = 0; y < 256; y++)
        for (int b = 0; b < 3; b++)
            for (int x = 0; x < 64; x++)
                g->vram[(256 + y) * 1024 + 640 + b * 64 + x] = (uint16_t)(s[0x30000 + b * 0x8000 + y * 128 + 2 * x] | s[0x30000 + b * 0x8000 + y * 128 + 2 * x + 1] << 8);
    // Eight palette rows of 256 halfwords go to VRAM (640, 0), the place that palette words with x
    // field 40 name, since 40 x 16 = 640.
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 256; x++)
            g->vram[y * 1024 + 640 + x] = (uint16_t)(s[0x48000 + y * 512 + 2 * x] | s[0x48000 + y * 512 + 2 * x + 1] << 8);
    const uint16_t CENTINELA = 0x7C1F;
    for (int p = 0; p < 4; p++) {
        // The target is repainted for each pair. Otherwise pixels of the previous pair would show
        // through where this one has transparent texels. It stays left of x 640 and so does not
        // touch the image or palettes.
        for (int y = 0; y < 256; y++)
            for (int x = 0; x < 256; x++) g->vram[(y + 0) * 1024 + x] = CENTINELA;
        PrimitivaGpu q = base(GPU_RECTANGULO);
        q.texturada = 1, q.cruda = 1;
        uint16_t T = pares[p][0], C = pares[p][1];
        q.profundidad = ((T >> 7) & 3) == 0 ? 0 : 1;
        q.pagina_x = (uint16_t)((T & 15) * 64), q.pagina_y = (T & 0x10) ? 256 : 0;
        q.clut_x = (uint16_t)((C & 63) * 16), q.clut_y = (uint16_t)(C >> 6);
        q.ancho = 256, q.alto = 256;
        q.area_x2 = 255, q.area_y2 = 255;
        q.vertices[0] = vert(0, 0, 128, 128, 128, 0, 0);
        gpusoft_primitiva(g, &q);
        int distintos = 0;
        for (int y = 0; y < 256; y++)
            for (int x = 0; x < 256; x++) {
                const uint8_t *px = r.m.pixeles + ((size_t)(p * 256 + y) * 256 + x) * 4;
                // Byte column inside the 384-byte-wide image, at two texels per byte in 4-bit
                // pages. On page 0x1C in 8-bit mode x 127 gives 383, the last valid column, and x
                // 128 falls outside. The atlas must be transparent there, whatever the GPU read
                // from VRAM beyond the image.
                int col = (q.profundidad == 0 ? x / 2 : x) + ((T & 15) - 10) * 128;
                uint8_t esperado[4] = {0, 0, 0, 0};
                uint16_t v = g->vram[y * 1024 + x];
                if (col >= 0 && col <= 383 && v != CENTINELA) {
                    // Five bits are widened to eight by v * 255 / 31, rounded down, so 16 becomes
                    // 131. The comparison is exact, and a decoder using shifts or rounding would
                    // fail it.
                    esperado[0] = (uint8_t)((v & 31) * 255 / 31), esperado[1] = (uint8_t)(((v >> 5) & 31) * 255 / 31);
                    esperado[2] = (uint8_t)(((v >> 10) & 31) * 255 / 31), esperado[3] = 255;
                }
                // Counts opaque texels, despite the name, so that a page that came out empty on
                // both sides cannot pass.
                distintos += esperado[3] != 0;
                ASSERT_EQ(memcmp(px, esperado, 4), 0) << "page " << p << " x " << x << " y " << y;
            }
        EXPECT_GT(distintos, 10000) << p;
        // Each textured corner of this pair lands on the texel the GPU sampled at its
        // (u, v): the raw sprite put texel (u, v) at pixel (u, v).
        for (int j = 0; j < 3; j++) {
            uint32_t vi = (uint32_t)(3 * p + j);
            // Rounding down removes the half texel and gives atlas pixels. For pair 2, v 9 lands
            // on row 2 * 256 + 9 = 521, and 521 / 256 gives back page 2.
            int ax = (int)std::floor(r.m.uv[2 * vi] * 256), ay = (int)std::floor(r.m.uv[2 * vi + 1] * r.m.tex_alto);
            const Poli &pl = t.polis[p];
            uint16_t v = g->vram[pl.v[j] * 1024 + pl.u[j]];
            uint8_t esperado[4] = {0, 0, 0, 0};
            // Corner 1 of the last pair has u 200, column 456, so that corner is expected to be
            // transparent.
            int col = (q.profundidad == 0 ? pl.u[j] / 2 : pl.u[j]) + ((T & 15) - 10) * 128;
            if (v != CENTINELA && col <= 383)
                esperado[0] = (uint8_t)((v & 31) * 255 / 31), esperado[1] = (uint8_t)(((v >> 5) & 31) * 255 / 31),
                esperado[2] = (uint8_t)(((v >> 10) & 31) * 255 / 31), esperado[3] = 255;
            ASSERT_EQ(ay / 256, p) << "corner " << vi << " on its pair's page";
            EXPECT_EQ(memcmp(r.m.pixeles + ((size_t)ay * 256 + ax) * 4, esperado, 4), 0) << "corner " << vi;
        }
    }
    gpu_nucleo_destruir(g);
    // Colour cells and their centres.
    uint32_t v = r.m.vertices - 3;
    // The colour page is page 4 and its first cell has its centre two texels in from the corner,
    // hence row 4 * 256 + 2 of 1280.
    EXPECT_FLOAT_EQ(r.m.uv[2 * v], 2 / 256.0f);
    EXPECT_FLOAT_EQ(r.m.uv[2 * v + 1], (4 * 256 + 2) / 1280.0f);
    const uint8_t *celda = r.m.pixeles + ((size_t)4 * 256 * 256 + 1 * 256 + 1) * 4;
    // The lowest byte of rgb is red, so 0x102031 is stored as 0x31, 0x20, 0x10.
    const uint8_t celda_esperada[4] = {0x31, 0x20, 0x10, 255};
    EXPECT_EQ(memcmp(celda, celda_esperada, 4), 0);
}

TEST(HmdAtlas, ParesLlenosYSoloColores) {
    Escritor e = jerarquia();
    Tipo t{TRI | TEX, 0, {}};
    for (int i = 0; i < 33; i++) {
        Poli p = poli(0, 1, 2);
        // The page is the same throughout and the palette word differs, so each polygon asks for a
        // new pair and the last one exceeds the 32 the atlas can hold.
        p.pagina = 0x1A, p.clut = (uint16_t)i;
        t.polis.push_back(p);
    }
    e.tipo(2, t);
    Resultado r(e.ranura());
    ASSERT_EQ(r.r, 0);
    EXPECT_EQ(r.e.c[11], 32u);
    EXPECT_EQ(r.m.tex_alto, 32u * 256);
    // A triangle takes six uv floats, so this compares the v of the first corner of triangle 32
    // with that of triangle 0.
    EXPECT_FLOAT_EQ(r.m.uv[32 * 6 + 1], r.m.uv[1]);  // the 33rd on page 0
    Escritor c = jerarquia();
    c.tipo(2, {QUAD, 0, {poli(0, 1, 2, 3)}});
    Resultado rc(c.ranura());
    ASSERT_EQ(rc.r, 0);
    EXPECT_EQ(rc.m.tex_alto, 256u);
}

// Animation: a turning bone under a fixed parent, idle and action 1.
Escritor animado(bool con_escala) {
    Escritor e;
    e.bloques = 4;
    e.coords.push_back(girada_z(0, 10, 0, 0, -1));
    e.coords.push_back(girada_z(0, 0, 5, 0, 0));
    e.mallas.push_back(cubo());
    e.tipo(2, {QUAD, 0, {poli(0, 1, 2, 3)}});
    Animacion a;
    a.tabla = {0x03002019, 0x03002119, 0x12345678};
    // values: key A (0,5,0, 0,0,0), key B (0,5,0, 0,1024,0) with scale 2,1,0
    a.valores = {0, 5, 0, 0, 0, 0, 4096, 4096, 4096, 0, 0, 5, 0, 0, 1024, 0, 8192, 4096, 0, 0};
    uint32_t i = con_escala ? 1 : 0;
    // clave takes an interpolation index, a frame count and the offset of its values in 32-bit
    // words, so offset 5 skips the ten 16-bit values of key A. control takes a code and a stream
    // target: code 0 jumps, code 1 is passed over, and code 3 declares action 1 at the target.
    a.flujo = {clave(i, 0, 0), clave(i, 10, 5), control(0, 0), control(3, 5), control(1, 0),
               clave(0, 0, 5), clave(0, 4, 0), control(0, 0)};
    // coordinate 1's idle stream starts at 0: A, B(10 frames), jump back to its start
    // ends it; on the way, code 3 (action 1) at 5 holds B then A over 4 frames.
    std::swap(a.flujo[2], a.flujo[3]);  // action declared before the jump
    // A record names its target as 1 + 20 * coordinate and then its start in the stream. The
    // second one names coordinate 9, which this model lacks, to show that a bad record does not
    // spoil the good one.
    a.registros = {{1 + 20 * 1, 0}, {1 + 20 * 9, 0}};
    e.animar(a, 0x03002019);
    return e;
}

TEST(HmdAnimacion, PistasYPoses) {
    Escritor e = animado(true);
    Resultado r(e.ranura());
    ASSERT_EQ(r.r, 0);
    contadores(r.e, {{14, 2}, {15, 1}, {16, 2}, {17, 1}});
    ASSERT_EQ(r.m.claves_espera[1], 2u);
    // A track lasts the sum of its frame counts: 0 + 10 for idle, 0 + 4 for the action.
    EXPECT_EQ(r.m.duracion_espera, 10u);
    EXPECT_EQ(r.m.claves_accion[1][1], 2u);
    EXPECT_EQ(r.m.duraciones[1], 4u);
    // Each coordinate takes twelve floats: nine of rotation and scale by rows, then the
    // translation. Index 12 starts coordinate 1, whose world translation (10, 5, 0) is its own (0,
    // 5, 0) plus the parent's (10, 0, 0).
    float mats[12 * 2];
    // Ry quarter turn with scale (2, 1, 1 for zero): x -> -z scaled.
    struct Caso {
        float t;
        float esperado[12];
    } casos[] = {
        {0, {1, 0, 0, 0, 1, 0, 0, 0, 1, 10, 5, 0}},
        {10, {1, 0, 0, 0, 1, 0, 0, 0, 1, 10, 5, 0}},  // looped back
        {-10, {1, 0, 0, 0, 1, 0, 0, 0, 1, 10, 5, 0}},
    };
    for (const Caso &c : casos) {
        hmd_matrices(&r.m, c.t, mats);
        for (int j = 0; j < 12; j++) EXPECT_NEAR(mats[12 + j], c.esperado[j], 1e-5) << c.t << " " << j;
    }
    // Halfway: 512 units = 1/8 turn, scale x 1.5.
    hmd_matrices(&r.m, 5, mats);
    // A full turn is 4096 units, so 512 units are pi / 4.
    double a = M_PI / 4;
    EXPECT_NEAR(mats[12 + 0], std::cos(a) * 1.5, 1e-5);
    EXPECT_NEAR(mats[12 + 2], std::sin(a) * 0.5, 1e-5);  // scale z halfway from 4096 to 0
    // Scale applies before the turn, so it multiplies columns: this element is in column 0 and
    // takes the x scale.
    EXPECT_NEAR(mats[12 + 6], -std::sin(a) * 1.5, 1e-5);
    std::vector<float> pos(r.m.vertices * 3), rest(r.m.vertices * 3);
    ASSERT_EQ(hmd_posar(&r.m, 5, pos.data(), nullptr), 1);
    for (uint32_t v = 0; v < r.m.vertices; v++) {
        // locales holds each vertex in the space of its own coordinate, so the expected point is
        // the world matrix applied directly to it.
        const float *l = r.m.locales + 3 * v;
        double c = std::cos(a), sn = std::sin(a);
        EXPECT_NEAR(pos[3 * v], 1.5 * c * l[0] + 0.5 * sn * l[2] + 10, 1e-4);
        EXPECT_NEAR(pos[3 * v + 1], l[1] + 5, 1e-4);
        EXPECT_NEAR(pos[3 * v + 2], -1.5 * sn * l[0] + 0.5 * c * l[2], 1e-4);
    }
    // Action 1 before 0 holds its first keyframe: a quarter turn, no scale.
    std::vector<float> p0(pos);
    // The arguments after the action number are the action's time and then the idle time. The
    // action's keys use interpolation entry 0, which does not read scales, so the 8192 stored in
    // key B has no effect here.
    ASSERT_EQ(hmd_posar_accion(&r.m, 1, -1, 5, p0.data(), nullptr), 1);
    for (uint32_t v = 0; v < r.m.vertices; v++) {
        const float *l = r.m.locales + 3 * v;
        EXPECT_NEAR(p0[3 * v], l[2] + 10, 1e-4);
        EXPECT_NEAR(p0[3 * v + 2], -l[0], 1e-4);
    }
    // Action 1 past its end holds its last keyframe (A: identity rotation).
    std::vector<float> pa(pos);
    ASSERT_EQ(hmd_posar_accion(&r.m, 1, 100, 5, pa.data(), nullptr), 1);
    // Key A matches the bone's rest transform, so the posed vertices must equal the decoded rest
    // positions.
    for (uint32_t v = 0; v < r.m.vertices; v++)
        for (int k = 0; k < 3; k++) EXPECT_NEAR(pa[3 * v + k], r.m.posiciones[3 * v + k], 1e-4);
    std::vector<float> intacta(pos);
    // An action without a track returns 0 and must leave the caller's buffer as it was, so the
    // caller can keep its previous pose.
    EXPECT_EQ(hmd_posar_accion(&r.m, 7, 0, 0, intacta.data(), nullptr), 0);
    EXPECT_EQ(intacta, pos);
    EXPECT_EQ(hmd_posar_accion(&r.m, 0, 0, 0, intacta.data(), nullptr), 0);
}

// One coordinate whose idle track is one keyframe of these values (interpolation
// index past an empty table: scales are read).
Escritor una_clave(std::vector<int16_t> valores, std::vector<uint32_t> flujo) {
    Escritor e;
    e.bloques = 3;
    e.coords.push_back(Coord());
    e.mallas.push_back(cubo());
    e.tipo(1, {TRI, 0, {poli(0, 1, 2)}});
    Animacion a;
    a.valores = std::move(valores);
    a.flujo = std::move(flujo);
    a.registros = {{1, 0}};
    e.animar(a);
    return e;
}

TEST(HmdAnimacion, OrdenDeGirosYEscalaCero) {
    // Worked by hand: Ry . Rx . Rz of quarter turns (another order gives other rows).
    struct Caso {
        int16_t rx, ry, rz;
        float r[9];
    } casos[] = {
        {1024, 1024, 1024, {1, 0, 0, 0, 0, -1, 0, 1, 0}},
        {1024, 1024, 0, {0, 1, 0, 0, 0, -1, -1, 0, 0}},
        {0, 1024, 1024, {0, 0, 1, 1, 0, 0, 0, 1, 0}},
        {1024, 0, 1024, {0, -1, 0, 0, 0, -1, 1, 0, 0}},
    };
    for (const Caso &c : casos) {
        // The three zero scales count as 1, or the matrix would collapse to zeros. That
        // replacement comes after interpolation: the earlier test expects 0.5 halfway between 1
        // and a stored zero.
        Escritor e = una_clave({3, -4, 5, c.rx, c.ry, c.rz, 0, 0, 0}, {clave(5, 0, 0), control(0, 0)});
        Resultado r(e.ranura());
        ASSERT_EQ(r.r, 0);
        ASSERT_EQ(r.m.claves_espera[0], 1u);
        EXPECT_EQ(r.m.duracion_espera, 0u);
        float m[12];
        // A single keyframe gives a track of duration 0, so looping must not divide by it, and any
        // time yields the same pose.
        hmd_matrices(&r.m, 37.25f, m);
        for (int j = 0; j < 9; j++) EXPECT_NEAR(m[j], c.r[j], 1e-6) << c.rx << " " << c.ry << " " << c.rz << " " << j;
        EXPECT_EQ(m[9], 3);
        EXPECT_EQ(m[10], -4);
        EXPECT_EQ(m[11], 5);
    }
}

TEST(HmdAnimacion, CuadrosCeroYSaltos) {
    // A (x 0), B (x 8, 0 frames: taken at once), C (x 16 over 4 frames); a jump forward
    // skips a keyframe; code 1 is passed over.
    std::vector<int16_t> v;
    // Ten values per key, with a final pad, make each key exactly five words, which is why the
    // offsets below are 0, 5, 10 and 15.
    for (int16_t x : {0, 8, 16, 99}) v.insert(v.end(), {x, 0, 0, 0, 0, 0, 4096, 4096, 4096, 0});
    Escritor e = una_clave(v, {clave(0, 0, 0), clave(0, 0, 5), control(1, 0), control(0, 5), clave(0, 9, 15),
                               clave(0, 4, 10), control(0, 0)});
    Resultado r(e.ranura());
    ASSERT_EQ(r.r, 0);
    ASSERT_EQ(r.m.claves_espera[0], 3u);
    EXPECT_EQ(r.m.duracion_espera, 4u);
    // Pairs of time and expected x. The track runs from 8 to 16 in 4 frames and then wraps: time 6
    // is 2, giving 8 + 8 * 2 / 4 = 12, and time -1 is 3, giving 14.
    const float casos[][2] = {{0, 8}, {1, 10}, {3, 14}, {4, 8}, {-1, 14}, {6, 12}};
    for (const auto &c : casos) {
        float m[12];
        hmd_matrices(&r.m, c[0], m);
        EXPECT_NEAR(m[9], c[1], 1e-5) << c[0];
    }
}

TEST(HmdAnimacion, CicloDePadres) {
    Escritor e = jerarquia();
    // Coordinates 0 and 1 are each other's parent, so walking up to a root would never end. The
    // slot must still decode, and both get the identity matrix.
    e.coords[0].padre = 1, e.coords[1].padre = 0;
    e.tipo(2, {TRI, 0, {poli(0, 1, 2)}});
    Resultado r(e.ranura());
    ASSERT_EQ(r.r, 0);
    float mats[36];
    hmd_matrices(&r.m, 0, mats);
    const float id[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    for (int j = 0; j < 12; j++) {
        EXPECT_EQ(mats[j], id[j]);
        EXPECT_EQ(mats[12 + j], id[j]);
    }
    ClaveHmd una[1] = {};
    EXPECT_EQ(hmd_duracion(una, 1), 0u);
}

TEST(HmdHilos, OchoDecodificacionesIguales) {
    Escritor e = animado(true);
    std::vector<uint8_t> s = e.ranura();
    ModeloHmd ms[8];
    int rs[8];
    std::vector<std::thread> hs;
    // The index is captured by value because the loop changes it while threads run. Everything
    // else is shared by reference: the slot is just read, and each thread writes its own entry, so
    // a difference or a race would point to state shared inside the decoder.
    for (int i = 0; i < 8; i++) hs.emplace_back([&, i] { rs[i] = hmd_decodificar(s.data(), s.size(), &ms[i], nullptr); });
    for (std::thread &h : hs) h.join();
    for (int i = 0; i < 8; i++) {
        ASSERT_EQ(rs[i], 0);
        EXPECT_EQ(ms[i].vertices, ms[0].vertices);
        EXPECT_EQ(memcmp(ms[i].posiciones, ms[0].posiciones, ms[0].vertices * 12), 0);
        EXPECT_EQ(memcmp(ms[i].pixeles, ms[0].pixeles, (size_t)ms[0].tex_alto * 1024), 0);
    }
    for (ModeloHmd &m : ms) hmd_liberar(&m);
}

// The tool: its summary line, counters, exit statuses and the posed OBJ.
std::string correr(const std::string &args, int *estado) {
    // Error output is discarded, so the returned text is the tool's standard output alone and can
    // be compared exactly.
    std::string orden = std::string(TESSARN_MODELOS) + " " + args + " 2>/dev/null";
    FILE *f = popen(orden.c_str(), "r");
    std::string s;
    char b[512];
    while (f && fgets(b, sizeof b, f)) s += b;
    // A tool that could not be started or was killed by a signal is reported as -1, distinct from
    // its own exit codes 1 and 2.
    int st = f ? pclose(f) : -1;
    *estado = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return s;
}

// Collects positions from lines that begin with "v " and ignores other records such as normals. A
// missing file gives an empty list, so callers check the size before comparing.
std::vector<float> obj(const std::string &ruta) {
    std::ifstream f(ruta);
    std::vector<float> v;
    std::string l;
    while (std::getline(f, l))
        if (l.rfind("v ", 0) == 0) {
            std::istringstream is(l.substr(2));
            float x, y, z;
            is >> x >> y >> z;
            v.insert(v.end(), {x, y, z});
        }
    return v;
}

TEST(HmdHerramienta, ResumenEstadosYPoses) {
    std::string dir = getenv("TESSARN_USER_DIR") ? getenv("TESSARN_USER_DIR") : "/tmp";
    std::string ruta = dir + "/modelo.bin";
    std::vector<uint8_t> s = animado(true).ranura();
    {
        std::ofstream f(ruta, std::ios::binary);
        f.write((const char *)s.data(), (std::streamsize)s.size());
    }
    int st;
    std::string out = correr("hmd " + ruta + " --atlas " + dir + "/a.png", &st);
    EXPECT_EQ(st, 0);
    EXPECT_EQ(out, "vertices 6 triangulos 2 coordenadas 2 paginas 0 espera 10\n"
                   "errores 0 1 1 0 0 0 0 0 0 0 0 0 0 0 2 1 2 1 0\n");
    ModeloHmd m;
    ASSERT_EQ(hmd_decodificar(s.data(), s.size(), &m, nullptr), 0);
    std::vector<float> p(m.vertices * 3);
    // The idle track lasts 10 frames, so 2.5 here must match the tool's 12.5.
    hmd_posar(&m, 2.5f, p.data(), nullptr);
    correr("hmd " + ruta + " --obj " + dir + "/p.obj --pose 12.5", &st);
    EXPECT_EQ(st, 0);
    std::vector<float> o = obj(dir + "/p.obj");
    ASSERT_EQ(o.size(), p.size());
    for (size_t i = 0; i < p.size(); i++) EXPECT_NEAR(o[i], p[i], 1e-4);
    hmd_posar_accion(&m, 1, -0.5f, -0.5f, p.data(), nullptr);
    correr("hmd " + ruta + " --obj " + dir + "/q.obj --accion 1 -0.5", &st);
    o = obj(dir + "/q.obj");
    ASSERT_EQ(o.size(), p.size());
    for (size_t i = 0; i < p.size(); i++) EXPECT_NEAR(o[i], p[i], 1e-4);
    hmd_liberar(&m);
    s.resize(0x48FFF);
    {
        std::ofstream f(ruta, std::ios::binary);
        f.write((const char *)s.data(), (std::streamsize)s.size());
    }
    correr("hmd " + ruta, &st);
    EXPECT_EQ(st, 1);
    correr("hmd " + dir + "/no_existe", &st);
    EXPECT_EQ(st, 1);
    // The file is still the short one, yet the status is 2: a bad argument is reported ahead of a
    // bad slot.
    correr("hmd " + ruta + " --pose x", &st);
    EXPECT_EQ(st, 2);
    correr("", &st);
    EXPECT_EQ(st, 2);
}

// A failed ASSERT leaves this function but not the test that called it, which carries on with the
// same model.
void invariantes(const ModeloHmd &m) {
    ASSERT_EQ(m.vertices % 3, 0u);
    ASSERT_GE(m.vertices, 3u);
    ASSERT_LE(m.vertices, HMD_MAX_VERTICES);
    ASSERT_EQ(m.tex_alto % 256, 0u);
    for (uint32_t v = 0; v < m.vertices; v++) {
        for (int k = 0; k < 3; k++) ASSERT_TRUE(std::isfinite(m.posiciones[3 * v + k]));
        // Written as a positive condition so that a NaN fails it as well.
        for (int k = 0; k < 2; k++) ASSERT_TRUE(m.uv[2 * v + k] >= 0 && m.uv[2 * v + k] <= 1);
        ASSERT_TRUE(m.coordenada[v] >= 0 && (uint32_t)m.coordenada[v] < m.coordenadas);
    }
}

// Seeded mutation of writer-made slots; TESSARN_MUTACIONES scales the run.
// A turning bone in a three-deep hierarchy, posed at several times against the
// writer's own keyframes in double precision: the idle track looping, an action held
// at its ends (its second declaration on the coordinate ignored), also through the
// tool's --pose and --accion.
TEST(HmdAnimacion, HuesoQueGiraComoElEscritor) {
    Escritor e;
    e.bloques = 5;
    e.coords.push_back(girada_z(1, 100, 0, 0, -1));
    e.coords.push_back(Coord());
    e.coords[1].padre = 0;
    e.coords.push_back(girada_z(3, 7, -3, 2, 1));
    e.mallas.push_back(cubo());
    // One triangle hangs on the animated coordinate 1 and one on its child, coordinate 2, so the
    // test also shows that a bone's motion reaches its descendants.
    e.tipo(2, {TRI, 0, {poli(0, 1, 2)}});
    e.tipo(3, {TRI, 0, {poli(4, 5, 6)}});
    const std::vector<Clave> espera = {{0, {0, 5, 0, 0, 0, 0, 4096, 4096, 4096}},
                                       {12, {0, 5, 0, 0, 1024, 0, 4096, 4096, 4096}},
                                       {12, {6, 5, 0, 300, 0, -200, 8192, 4096, 0}}};
    const std::vector<Clave> accion = {{0, {1, 2, 3, -512, 0, 0, 4096, 4096, 4096}}, {8, {1, 2, 3, 512, 256, 0, 8192, 4096, 4096}}};
    // Its translation is far from that of accion, so letting the second declaration win would miss
    // by dozens of units.
    const std::vector<Clave> otra = {{0, {50, 50, 50, 0, 0, 0, 4096, 4096, 4096}}, {3, {0, 0, 0, 0, 0, 0, 4096, 4096, 4096}}};
    Animacion a;
    pista(a, espera);
    size_t declarar = a.flujo.size();
    // Two words are reserved because the tracks they point to are not written yet. pista returns
    // the start of what it appends, and the declarations are filled in afterwards; they must come
    // before the jump that ends the idle track.
    a.flujo.insert(a.flujo.end(), {0, 0, control(0, 0)});
    uint32_t primera = pista(a, accion);
    a.flujo.push_back(control(0, 0));
    uint32_t segunda = pista(a, otra);
    a.flujo.push_back(control(0, 0));
    a.flujo[declarar] = control(4, primera), a.flujo[declarar + 1] = control(4, segunda);  // action 2 twice
    a.registros = {{1 + 20 * 1, 0}};
    e.animar(a);
    std::vector<uint8_t> s = e.ranura();
    Resultado r(s);
    ASSERT_EQ(r.r, 0);
    ASSERT_EQ(r.m.vertices, 6u);
    EXPECT_EQ(r.m.duracion_espera, 24u);
    EXPECT_EQ(r.m.duraciones[2], 8u);
    auto esperado = [&](const double *l1, std::vector<double> &o) {
        // A null entry leaves that coordinate at its rest transform, so just coordinate 1 is
        // replaced by the interpolated one.
        std::vector<const double *> locales = {nullptr, l1, nullptr};
        o.clear();
        const uint32_t idx[6] = {0, 1, 2, 4, 5, 6};
        for (int v = 0; v < 6; v++) {
            double w[9], t[3];
            e.mundo_con(v < 3 ? 1 : 2, locales, w, t);
            const int16_t *p = &e.mallas[0].v[3 * idx[v]];
            for (int k = 0; k < 3; k++) o.push_back(w[k * 3] * p[0] + w[k * 3 + 1] * p[1] + w[k * 3 + 2] * p[2] + t[k]);
        }
    };
    std::vector<float> pos(18);
    std::vector<double> ref;
    double l1[12];
    // The idle track lasts 24 frames, so 24 wraps to 0, 30.5 to 6.5 and -5 to 19.
    for (double t : {0.0, 3.5, 12.0, 17.25, 24.0, 30.5, -5.0}) {
        local_de(espera, t, true, l1, l1 + 9);
        esperado(l1, ref);
        ASSERT_EQ(hmd_posar(&r.m, (float)t, pos.data(), nullptr), 1);
        for (int i = 0; i < 18; i++) EXPECT_NEAR(pos[i], ref[i], 1e-4) << "idle t " << t << " value " << i;
    }
    for (double t : {-1.0, 0.0, 3.0, 8.0, 20.0}) {
        local_de(accion, t, false, l1, l1 + 9);
        esperado(l1, ref);
        // The idle time 5 does not affect the result: the one animated coordinate has a track for
        // this action and the others have no track.
        ASSERT_EQ(hmd_posar_accion(&r.m, 2, (float)t, 5, pos.data(), nullptr), 1);
        for (int i = 0; i < 18; i++) EXPECT_NEAR(pos[i], ref[i], 1e-4) << "action t " << t << " value " << i;
    }
    // The tool's OBJ at the same times.
    std::string dir = getenv("TESSARN_USER_DIR") ? getenv("TESSARN_USER_DIR") : "/tmp";
    std::string ruta = dir + "/hueso.bin", sal = dir + "/hueso.obj";
    {
        std::ofstream f(ruta, std::ios::binary);
        f.write((const char *)s.data(), (std::streamsize)s.size());
    }
    int st;
    correr("hmd " + ruta + " --obj " + sal + " --pose 17.25", &st);
    ASSERT_EQ(st, 0);
    local_de(espera, 17.25, true, l1, l1 + 9);
    esperado(l1, ref);
    std::vector<float> o = obj(sal);
    ASSERT_EQ(o.size(), 18u);
    for (int i = 0; i < 18; i++) EXPECT_NEAR(o[i], ref[i], 1e-4) << i;
    correr("hmd " + ruta + " --obj " + sal + " --accion 2 3", &st);
    ASSERT_EQ(st, 0);
    local_de(accion, 3, false, l1, l1 + 9);
    esperado(l1, ref);
    o = obj(sal);
    ASSERT_EQ(o.size(), 18u);
    for (int i = 0; i < 18; i++) EXPECT_NEAR(o[i], ref[i], 1e-4) << i;
}

TEST(HmdMutacion, Sembrada) {
    int escala = 1;
    if (const char *v = getenv("TESSARN_MUTACIONES")) escala = atoi(v) > 0 ? atoi(v) : 1;
    std::vector<std::vector<uint8_t>> bases;
    std::vector<uint32_t> sitios[Escritor::SITIOS];
    {
        Escritor e = animado(true);
        e.tipo(1, {QUAD | TEX | VENTANA, 0, {poli(0, 1, 2, 3)}});
        Tipo d{0x01000000, 0, {}};
        d.decl[0] = 8, d.decl[2] = 0;
        e.tipo(2, d);
        e.tipo(3, {0x01000008, 0, {poli(0, 1, 7)}});
        bases.push_back(e.ranura());
        for (int k = 0; k < Escritor::SITIOS; k++) sitios[k] = e.sitios[k];
    }
    // A fixed seed makes a failure repeatable. Adding or removing a call to rng changes every slot
    // that follows.
    std::mt19937 rng(4807);
    for (int n = 0; n < 300 * escala; n++) {
        std::vector<uint8_t> s = bases[0];
        uint32_t largo = *(uint32_t *)s.data();
        int cambios = 1 + (int)(rng() % 4);
        // Every other slot aims at one kind of structure (header and type words,
        // counts, word indices, list chains, packets, shared declarations, animation
        // records, stream words), in turn; the others hit any word.
        const std::vector<uint32_t> &sitio = sitios[(n / 2) % Escritor::SITIOS];
        for (int c = 0; c < cambios; c++) {
            // Falls back to any word inside the declared length when the chosen kind has no sites,
            // which also avoids a remainder by zero.
            uint32_t w = (n % 2 == 0 && !sitio.empty()) ? sitio[rng() % sitio.size()] : rng() % (largo / 4);
            uint32_t *p = (uint32_t *)(s.data() + 4 * w);
            switch (rng() % 4) {
            case 0: *p = rng(); break;
            case 1: *p ^= 1u << (rng() % 32); break;
            case 2: *p = (rng() % 2) ? 0xFFFFFFFFu : 0; break;
            // Moves the word by -32 to 31, wrapping if needed, which reaches counts and indices
            // just beyond their limits.
            default: *p += (uint32_t)(rng() % 64) - 32; break;
            }
        }
        if (n % 50 == 0)
            for (size_t i = 0; i < 0x1000; i++) s[i] = (uint8_t)rng();
        ModeloHmd m;
        if (hmd_decodificar(s.data(), s.size(), &m, nullptr) == 0) {
            invariantes(m);
            std::vector<float> pos(m.vertices * 3);
            // Times run from -20.5 to 78.5, so both negative and looped times are posed. pos
            // starts at zero and stays finite when no track applies.
            hmd_posar(&m, (float)(rng() % 100) - 20.5f, pos.data(), nullptr);
            hmd_posar_accion(&m, rng() % 8, 3.5f, 1, pos.data(), nullptr);
            for (float f : pos) ASSERT_TRUE(std::isfinite(f));
            hmd_liberar(&m);
        }
    }
}

// Every block pointing at one full chain: the whole-decode caps end it.
TEST(HmdMutacion, CadenaCompartidaConTope) {
    Escritor e;
    // 256 is the largest block count accepted, since the refusal table rejects 257; 254
    // coordinates plus two fill it.
    e.bloques = 256;
    for (int i = 0; i < 254; i++) e.coords.push_back(girada_z(0, 0, 0, 0, -1));
    e.mallas.push_back(cubo());
    Tipo t{TRI, 0, {}};
    for (int i = 0; i < 2000; i++) t.polis.push_back(poli(0, 1, 2));
    e.tipo(1, t);
    std::vector<uint8_t> s = e.ranura();
    uint32_t *w = (uint32_t *)s.data();
    // Blocks 1 to 254 now share one list of 2000 triangles, which asks for 508000 triangles from a
    // small slot. The decode must be refused as a whole, not returned cut short.
    for (uint32_t b = 2; b < 255; b++) w[4 + b] = w[5];
    ModeloHmd m;
    HmdErrores er;
    EXPECT_EQ(hmd_decodificar(s.data(), s.size(), &m, &er), -1);
}

}  // namespace
