// The field map: against the software GPU drawing the same polygons, the hand-built
// rules (height, transparency, the turn), the refusals, hostile models and the
// fingerprint.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "campo/mapa.h"
#include "gpu/gpu.h"
#include "mods/mods.h"
#include "pruebas/comun/maquina.h"

namespace {

constexpr uint32_t CUADRO = 0x80034830u, TRIANGULO = 0x80033DB0u;

// A polygon in pixel terms of the 256 x 240 map over (-128, -120)-(128, 120): pixel
// (px, py) is world x = px - 128, z = 120 - py; every corner at the same height y.
struct Poligono {
    bool cuadro;
    int16_t px[4], py[4];
    uint8_t u[4], v[4];
    int16_t y;
    uint16_t clut, pagina;
};

// Writes the field model in the game's layout: words from 0x80100000, references
// given as word indices or as addresses by turns.
struct Escritor {
    std::vector<uint32_t> w = std::vector<uint32_t>(64, 0);
    bool como_direccion = false;
    uint32_t ref(uint32_t k) {
        como_direccion = !como_direccion;
        return como_direccion ? 0x80100000u + 4 * k : k;
    }
    static uint32_t indice(uint32_t r) { return r >= 0x80000000u ? (r - 0x80100000u) / 4 : r; }
    uint32_t reservar(uint32_t n) {
        uint32_t k = (uint32_t)w.size();
        w.resize(w.size() + n, 0);
        return k;
    }
    // One primitive holding one entry per group of polygons of one kind (other kinds
    // listed between them); returns its word index.
    // The polygons are put in the order the walk meets them (quads, then triangles).
    uint32_t primitiva(std::vector<Poligono> &ps, uint32_t otros = 1) {
        std::stable_partition(ps.begin(), ps.end(), [](const Poligono &p) { return p.cuadro; });
        std::vector<Poligono> cs, ts;
        for (const Poligono &p : ps) (p.cuadro ? cs : ts).push_back(p);
        uint32_t vertices = reservar(2 * 4 * (uint32_t)ps.size() + 2);
        uint32_t nv = 0;
        auto vertice = [&](const Poligono &p, int i) {
            int16_t c[4] = {(int16_t)(p.px[i] - 128), p.y, (int16_t)(120 - p.py[i]), 0};
            memcpy(&w[vertices + 2 * nv], c, 8);
            return nv++;
        };
        uint32_t poligonos = reservar(7 * (uint32_t)cs.size() + 6 * (uint32_t)ts.size() + 3);
        uint32_t cab = reservar(3);
        w[cab + 1] = ref(poligonos);
        w[cab + 2] = ref(vertices);
        std::vector<uint32_t> entradas;
        uint32_t d = 3;  // a few words before the first polygon: D is honoured
        for (int tipo = 0; tipo < 2; tipo++) {
            const std::vector<Poligono> &lista = tipo == 0 ? cs : ts;
            if (lista.empty()) continue;
            uint32_t paso = tipo == 0 ? 7 : 6;
            entradas.insert(entradas.end(), {tipo == 0 ? CUADRO : TRIANGULO, (uint32_t)lista.size() << 16, d});
            for (const Poligono &p : lista) {
                uint32_t *r = &w[poligonos + d];
                r[0] = p.u[0] | p.v[0] << 8 | (uint32_t)p.clut << 16;
                r[1] = p.u[1] | p.v[1] << 8 | (uint32_t)p.pagina << 16;
                r[2] = p.u[2] | p.v[2] << 8;
                uint32_t n = p.cuadro ? 4 : 3;
                for (uint32_t i = 0; i < n; i++) r[3 + i] = vertice(p, (int)i) << 16;
                if (p.cuadro) r[3] |= p.u[3] | p.v[3] << 8;
                d += paso;
            }
            for (uint32_t o = 0; o < otros; o++) entradas.insert(entradas.end(), {0x80035000u + o, 5u << 16, 0});
        }
        uint32_t p = reservar(3 + (uint32_t)entradas.size());
        w[p + 1] = ref(cab);
        w[p + 2] = (uint32_t)entradas.size() / 3;
        std::copy(entradas.begin(), entradas.end(), w.begin() + p + 3);
        return p;
    }
    uint32_t primitiva(std::vector<Poligono> &&ps, uint32_t otros = 1) { return primitiva(ps, otros); }
    // Blocks 0 and N-1 are never drawn; each middle block gets a chain of primitives.
    void bloques(const std::vector<std::vector<uint32_t>> &cadenas) {
        w[3] = (uint32_t)cadenas.size() + 2;
        for (size_t b = 0; b < cadenas.size(); b++) {
            const std::vector<uint32_t> &c = cadenas[b];
            w[4 + 1 + b] = c.empty() ? 0 : ref(c[0]);
            for (size_t i = 0; i + 1 < c.size(); i++) w[c[i]] = ref(c[i + 1]);
        }
    }
};

// Axis-aligned rectangle of one texture region, texel per pixel.
Poligono rectangulo(bool cuadro, int x, int y, int ancho, int alto, int u, int v, int16_t altura, uint16_t clut,
                    uint16_t pagina) {
    Poligono p{};
    p.cuadro = cuadro;
    int16_t xs[4] = {(int16_t)x, (int16_t)(x + ancho), (int16_t)x, (int16_t)(x + ancho)};
    int16_t ys[4] = {(int16_t)y, (int16_t)y, (int16_t)(y + alto), (int16_t)(y + alto)};
    uint8_t us[4] = {(uint8_t)u, (uint8_t)(u + ancho), (uint8_t)u, (uint8_t)(u + ancho)};
    uint8_t vs[4] = {(uint8_t)v, (uint8_t)v, (uint8_t)(v + alto), (uint8_t)(v + alto)};
    memcpy(p.px, xs, 8), memcpy(p.py, ys, 8), memcpy(p.u, us, 4), memcpy(p.v, vs, 4);
    p.y = altura, p.clut = clut, p.pagina = pagina;
    return p;
}

// Texture pages in VRAM: 4-bit at page 8, 8-bit at page 10, 15-bit at page 28 (x 768,
// y 256); CLUTs on row 480.
constexpr uint16_t PAGINA4 = 8, PAGINA8 = 10 | 1 << 7, PAGINA15 = 12 | 1 << 4 | 2 << 7;
constexpr uint16_t CLUT4 = 0 | 480 << 6, CLUT8 = 16 | 480 << 6;

struct Mapa : testing::Test {
    MaquinaPrueba m{false};
    void SetUp() override {
        ASSERT_EQ(gpu_iniciar_en(0), 0);
        gpu_frente_gp1(0x00000000);
        memset(gpu_nucleo_vram(gpu_nucleo_actual()), 0, 1024 * 512 * 2);
        mods_contexto = &m.ctx;
    }
    void TearDown() override { mods_contexto = nullptr; }
    void cargar(const Escritor &e) { memcpy(m.ctx.ram + 0x100000, e.w.data(), 4 * e.w.size()); }
    void subir(uint32_t x, uint32_t y, uint32_t ancho, uint32_t alto, const std::vector<uint16_t> &p) {
        ASSERT_EQ(gpu_frente_subir(x, y, ancho, alto, p.data()), 0);
    }
    // Textures of 4 x 4 texel blocks with random values, some of them 0 (transparent).
    void texturas(std::mt19937 &r) {
        auto bloque = [&](int maximo) { return (int)(r() % 5 == 0 ? 0 : r() % (uint32_t)maximo); };
        std::vector<uint16_t> t4(64 * 256), t8(128 * 256), t15(256 * 256);
        std::vector<int> b(64 * 64);
        for (int &x : b) x = bloque(16);
        for (int v = 0; v < 256; v++)
            for (int u = 0; u < 256; u++) t4[v * 64 + u / 4] |= (uint16_t)(b[(v / 4) * 64 + u / 4] << (4 * (u & 3)));
        for (int &x : b) x = bloque(256);
        for (int v = 0; v < 256; v++)
            for (int u = 0; u < 256; u++) t8[v * 128 + u / 2] |= (uint16_t)(b[(v / 4) * 64 + u / 4] << (8 * (u & 1)));
        for (int &x : b) x = bloque(0x7FFF) ? (int)(r() & 0xFFFF) | 1 : 0;
        for (int v = 0; v < 256; v++)
            for (int u = 0; u < 256; u++) t15[v * 256 + u] = (uint16_t)b[(v / 4) * 64 + u / 4];
        std::vector<uint16_t> c4(16), c8(256);
        for (size_t i = 1; i < 16; i++) c4[i] = (uint16_t)(r() | 1);
        for (size_t i = 1; i < 256; i++) c8[i] = (uint16_t)(r() | 1);
        subir(512, 0, 64, 256, t4);
        subir(640, 0, 128, 256, t8);
        subir(768, 256, 256, 256, t15);
        subir(0, 480, 16, 1, c4);
        subir(256, 480, 256, 1, c8);
    }
    std::vector<uint8_t> mapa(int girar = 0) {
        uint8_t *p = mapa_campo_dibujar(-128, -120, 128, 120, 256, 240, girar);
        std::vector<uint8_t> v;
        if (p) v.assign(p, p + 256 * 240 * 4), free(p);
        return v;
    }
};

// The console GPU draws the same polygons, lowest first, into VRAM (0, 0)-(255, 239).
void dibujar_en_gpu(std::vector<Poligono> ps) {
    std::stable_sort(ps.begin(), ps.end(), [](const Poligono &a, const Poligono &b) { return -a.y < -b.y; });
    gpu_frente_gp0(0xE1000400);
    gpu_frente_gp0(0xE3000000);
    gpu_frente_gp0(0xE4000000 | 239 << 10 | 255);
    gpu_frente_gp0(0xE5000000);
    gpu_frente_gp0(0xE6000000);
    gpu_frente_gp0(0x02000000);  // black background
    gpu_frente_gp0(0);
    gpu_frente_gp0(240 << 16 | 256);
    for (const Poligono &p : ps) {
        gpu_frente_gp0(p.cuadro ? 0x2D808080u : 0x25808080u);
        for (int i = 0; i < (p.cuadro ? 4 : 3); i++) {
            gpu_frente_gp0((uint32_t)(uint16_t)p.py[i] << 16 | (uint16_t)p.px[i]);
            uint32_t alto = i == 0 ? (uint32_t)p.clut << 16 : i == 1 ? (uint32_t)p.pagina << 16 : 0;
            gpu_frente_gp0(alto | p.u[i] | p.v[i] << 8);
        }
    }
}

uint32_t rgb(uint16_t c) {
    return (c & 31) * 255 / 31 | ((c >> 5) & 31) * 255 / 31 << 8 | ((c >> 10) & 31) * 255 / 31 << 16;
}

uint32_t pixel(const std::vector<uint8_t> &m, int x, int y) {
    const uint8_t *p = &m[4 * (y * 256 + x)];
    return p[0] | p[1] << 8 | p[2] << 16;
}

TEST_F(Mapa, IgualQueLaGpuDondeNoHayBorde) {
    std::mt19937 r(5150);
    texturas(r);
    std::vector<Poligono> todos;
    Escritor e;
    std::vector<std::vector<uint32_t>> cadenas(3);
    const uint16_t paginas[3] = {PAGINA4, PAGINA8, PAGINA15}, cluts[3] = {CLUT4, CLUT8, 0};
    for (int b = 0; b < 3; b++)
        for (int k = 0; k < 3; k++) {
            std::vector<Poligono> ps;
            for (int i = 0; i < 6; i++) {
                int t = (int)(r() % 3), ancho = 20 + (int)(r() % 60), alto = 20 + (int)(r() % 60);
                Poligono p = rectangulo(r() & 1, (int)(r() % (256 - ancho)), (int)(r() % (240 - alto)), ancho, alto,
                                        (int)(r() % (255 - ancho)), (int)(r() % (255 - alto)),
                                        (int16_t)(-(int)(r() % 8) * 10), cluts[t], paginas[t]);
                ps.push_back(p);
            }
            cadenas[b].push_back(e.primitiva(ps, k));
            todos.insert(todos.end(), ps.begin(), ps.end());
        }
    e.bloques(cadenas);
    cargar(e);
    std::vector<uint8_t> mapa_ = mapa();
    ASSERT_FALSE(mapa_.empty());
    dibujar_en_gpu(todos);
    const uint16_t *vram = gpu_vram();
    int comparados = 0, pintados = 0;
    for (int y = 1; y < 239; y++)
        for (int x = 1; x < 255; x++) {
            uint16_t c = vram[y * 1024 + x] & 0x7FFF;
            bool uniforme = true;
            for (int dy = -1; dy <= 1; dy++)
                for (int dx = -1; dx <= 1; dx++) uniforme &= (vram[(y + dy) * 1024 + x + dx] & 0x7FFF) == c;
            if (!uniforme) continue;
            comparados++;
            pintados += c != 0;
            ASSERT_EQ(pixel(mapa_, x, y), rgb(c)) << "at " << x << "," << y;
            ASSERT_EQ(mapa_[4 * (y * 256 + x) + 3], 255);
        }
    EXPECT_GT(comparados, 256 * 240 / 4);
    EXPECT_GT(pintados, comparados / 4);
}

// One 15-bit texel colour per region: a flat polygon of colour c.
struct Liso {
    int x, y, ancho, alto;
    int16_t altura;
    uint16_t color;
};

TEST_F(Mapa, AlturaTransparenciaYGiro) {
    // Flat colours in the 15-bit page, row r of colour c (texel 0 on row 0).
    std::vector<uint16_t> t(256 * 256);
    const uint16_t colores[4] = {0, 0x001F, 0x03E0, 0x7C00};
    for (int v = 0; v < 256; v++)
        for (int u = 0; u < 256; u++) t[v * 256 + u] = colores[std::min(v / 16, 3)];
    subir(768, 256, 256, 256, t);
    auto liso = [](bool cuadro, int x, int y, int ancho, int alto, int16_t altura, int color) {
        return rectangulo(cuadro, x, y, ancho, alto, 0, 16 * color + 4, altura, 0, PAGINA15);
    };
    auto dibujar = [&](std::vector<Poligono> ps, int girar = 0) {
        Escritor e;
        e.bloques({{e.primitiva(ps)}});
        cargar(e);
        return mapa(girar);
    };
    // Rows of 4 texels with v+4..v+8 of one colour: keep the rectangles' height <= 8.
    auto a = dibujar({liso(true, 10, 10, 40, 8, -20, 1), liso(true, 30, 12, 40, 8, -10, 2)});
    EXPECT_EQ(pixel(a, 35, 14), 0xFFu) << "the higher one (smaller y) wins although drawn first";
    a = dibujar({liso(true, 10, 10, 40, 8, -10, 1), liso(false, 30, 12, 40, 8, -10, 2)});
    EXPECT_EQ(pixel(a, 32, 13), 0xFF00u) << "equal heights: the later one wins";
    a = dibujar({liso(true, 10, 10, 40, 8, -30, 0), liso(true, 30, 12, 40, 8, -10, 3)});
    EXPECT_EQ(pixel(a, 20, 13), 0u) << "texel 0 leaves the black background";
    EXPECT_EQ(a[4 * (13 * 256 + 20) + 3], 255);
    EXPECT_EQ(pixel(a, 35, 14), 0xFF0000u) << "and does not raise the height";

    // The turn: (x1, z0) is the top left with girar 1, (x0, z1) with girar 0.
    std::vector<Poligono> esquinas = {liso(true, 0, 0, 6, 6, 0, 1), liso(true, 250, 234, 6, 6, 0, 3),
                                      liso(false, 100, 50, 50, 8, 0, 2)};
    auto derecho = dibujar(esquinas), girado = dibujar(esquinas, 1);
    EXPECT_EQ(pixel(derecho, 0, 0), 0xFFu);
    EXPECT_EQ(pixel(girado, 0, 0), 0xFF0000u);
    for (int y = 0; y < 240; y++)
        for (int x = 0; x < 256; x++) ASSERT_EQ(pixel(girado, x, y), pixel(derecho, 255 - x, 239 - y)) << x << "," << y;
}

TEST_F(Mapa, SinNadaQueDibujar) {
    std::vector<uint16_t> t(256 * 256, 0x7FFF);
    subir(768, 256, 256, 256, t);
    Escritor e;
    e.bloques({{e.primitiva({rectangulo(true, 10, 10, 20, 20, 0, 0, 0, 0, PAGINA15)})}});
    cargar(e);
    ASSERT_FALSE(mapa().empty());
    struct Caso {
        const char *nombre;
        float x0, z0, x1, z1;
        int32_t ancho, alto;
        uint32_t bloques;
    } casos[] = {
        {"N 1", -128, -120, 128, 120, 256, 240, 1},      {"N 17", -128, -120, 128, 120, 256, 240, 17},
        {"ancho 0", -128, -120, 128, 120, 0, 240, 3},    {"alto -1", -128, -120, 128, 120, 256, -1, 3},
        {"x1 = x0", 5, -120, 5, 120, 256, 240, 3},       {"z1 = z0", -128, 7, 128, 7, 256, 240, 3},
        {"NaN", NAN, -120, 128, 120, 256, 240, 3},       {"infinito", -128, -120, INFINITY, 120, 256, 240, 3},
        {"enorme", -128, -120, 128, 120, 1 << 30, 1 << 30, 3},
    };
    for (const Caso &c : casos) {
        m.w32(0x8010000C, c.bloques);
        uint8_t *p = mapa_campo_dibujar(c.x0, c.z0, c.x1, c.z1, c.ancho, c.alto, 0);
        EXPECT_EQ(p, nullptr) << c.nombre;
        free(p);
    }
    // Entries all of other kinds: nothing counted, so no black picture either.
    Escritor otros;
    uint32_t p = otros.primitiva({rectangulo(true, 10, 10, 20, 20, 0, 0, 0, 0, PAGINA15)});
    otros.w[p + 3] = 0x80034834u;
    otros.bloques({{p}});
    memset(m.ctx.ram + 0x100000, 0, 0x100000);
    cargar(otros);
    EXPECT_TRUE(mapa().empty());
    mods_contexto = nullptr;
    EXPECT_TRUE(mapa().empty()) << "no guest RAM";
}

// References into the I/O block (through KSEG0 and KSEG1), vertex sections and polygon
// records past the end of RAM, and counts that would multiply out of bounds.
TEST_F(Mapa, ModelosHostiles) {
    std::vector<uint16_t> t(256 * 256, 0x7FFF);
    subir(768, 256, 256, 256, t);
    const uint32_t fuera[] = {0x9F801800u, 0x1F801810u, 0xBF801800u, 0x80200000u, 0x801FFFFCu, 0x7FFFFFFEu};
    for (uint32_t r : fuera) {
        for (int campo_ = 0; campo_ < 4; campo_++) {
            Escritor e;
            uint32_t p = e.primitiva({rectangulo(true, 10, 10, 20, 20, 0, 0, 0, 0, PAGINA15)});
            e.bloques({{p}});
            uint32_t cab = Escritor::indice(e.w[p + 1]);
            if (campo_ == 0) e.w[4 + 1] = r;
            if (campo_ == 1) e.w[p + 1] = r;
            if (campo_ == 2) e.w[cab + 1] = r;
            if (campo_ == 3) e.w[cab + 2] = r;
            memset(m.ctx.ram + 0x100000, 0, 0x100000);
            cargar(e);
            uint8_t *img = mapa_campo_dibujar(-128, -120, 128, 120, 256, 240, 0);
            EXPECT_EQ(img, nullptr) << std::hex << r << " in field " << campo_;
            free(img);
        }
    }
    // A vertex index and a polygon offset that reach past the end of RAM skip that polygon.
    Escritor e;
    uint32_t p = e.primitiva({rectangulo(true, 10, 10, 20, 20, 0, 0, 0, 0, PAGINA15),
                              rectangulo(false, 100, 100, 20, 20, 0, 0, 0, 0, PAGINA15)});
    e.w[p + 2] = 0x7FFFFFFF;  // entry count: capped at 64, the words after it are zero
    uint32_t poligonos = Escritor::indice(e.w[Escritor::indice(e.w[p + 1]) + 1]);
    e.bloques({{p}});
    memset(m.ctx.ram + 0x100000, 0, 0x100000);
    cargar(e);
    // The seven vertices moved to the last 14 words of RAM; the quad's corner 1 made
    // vertex 8, whose last byte would lie past the end.
    uint32_t cab = Escritor::indice(e.w[p + 1]), vertices = Escritor::indice(e.w[cab + 2]);
    memcpy(m.ctx.ram + 0x1FFFC8, &e.w[vertices], 56);
    m.w32(0x80100000u + 4 * (cab + 2), 0x3FFF2);
    m.w32(0x80100000u + 4 * (poligonos + 3 + 4), 8u << 16);
    TrabajoMapa tr;
    uint8_t *img = mapa_campo_dibujar_de(m.ctx.ram, gpu_vram(), -128, -120, 128, 120, 256, 240, 0, &tr);
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(tr.poligonos, 1u) << "only the triangle";
    EXPECT_EQ(img[4 * (15 * 256 + 15)], 0) << "the quad is skipped";
    EXPECT_EQ(img[4 * (102 * 256 + 102)], 255);
    free(img);
}

// A primitive chain that points at itself, 64 entries of 4096 whole-picture quads: the
// work stops at the polygon or pixel budget and the picture drawn so far is returned.
TEST_F(Mapa, LaObraTieneTope) {
    std::vector<uint16_t> t(256 * 256, 0x7FFF);
    subir(768, 256, 256, 256, t);
    struct Caso {
        int ancho;
        uint32_t poligonos;  // expected
    } casos[] = {{1, MAPA_MAX_POLIGONOS}, {255, 0}};
    for (const Caso &c : casos) {
        Escritor e;
        uint32_t p = e.primitiva({rectangulo(true, 0, 0, c.ancho, 1, 0, 0, 0, 0, PAGINA15)});
        e.w.resize(e.w.size() + 3 * 64);
        e.w[p] = p;  // the chain loops
        e.w[p + 2] = 64;
        for (uint32_t en = 0; en < 64; en++) {
            e.w[p + 3 + 3 * en] = CUADRO;
            e.w[p + 4 + 3 * en] = 4096u << 16;
            e.w[p + 5 + 3 * en] = 3;  // all share the one record
        }
        // 4096 copies of the record; its corners stretched to the whole picture when wide.
        const uint32_t cab = Escritor::indice(e.w[p + 1]), vert = Escritor::indice(e.w[cab + 2]);
        const uint32_t registros = e.reservar(3 + 7 * 4096), primero = Escritor::indice(e.w[cab + 1]) + 3;
        for (uint32_t j = 0; j < 4096; j++) std::copy_n(&e.w[primero], 7, &e.w[registros + 3 + 7 * j]);
        e.w[cab + 1] = registros;
        if (c.ancho > 1)
            for (int i = 0; i < 4; i++) {
                int16_t v[3] = {(int16_t)(i & 1 ? 200 : -200), 0, (int16_t)(i & 2 ? -200 : 200)};
                memcpy(&e.w[vert + 2 * i], v, 6);
            }
        e.bloques({{p}, {p}, {p}, {p}, {p}, {p}, {p}, {p}, {p}, {p}, {p}, {p}, {p}, {p}});
        memset(m.ctx.ram + 0x100000, 0, 0x100000);
        cargar(e);
        TrabajoMapa tr;
        uint8_t *img = mapa_campo_dibujar_de(m.ctx.ram, gpu_vram(), -128, -120, 128, 120, 256, 240, 0, &tr);
        ASSERT_NE(img, nullptr);
        free(img);
        if (c.poligonos) {
            EXPECT_EQ(tr.poligonos, c.poligonos);
        } else {
            EXPECT_LE(tr.pixeles, MAPA_MAX_PIXELES);
            EXPECT_GT(tr.pixeles, MAPA_MAX_PIXELES - 256 * 240);
            EXPECT_LT(tr.poligonos, MAPA_MAX_POLIGONOS);
        }
    }
}

TEST_F(Mapa, Huella) {
    m.w32(0x8010000C, 5);
    uint16_t *vram = gpu_nucleo_vram(gpu_nucleo_actual());
    const uint64_t h = mapa_campo_huella();
    EXPECT_EQ(mapa_campo_huella(), h);
    EXPECT_EQ(mapa_campo_lista(3), 5u);
    EXPECT_EQ(mapa_campo_lista(0x40000), 0u) << "past RAM";
    vram[257 * 1024 + 640] = 9;  // an odd row is off the grid
    vram[256 * 1024 + 641] = 9;
    EXPECT_EQ(mapa_campo_huella(), h);
    vram[510 * 1024 + 640 + 3 * 42] = 1;
    const uint64_t h2 = mapa_campo_huella();
    EXPECT_NE(h2, h);
    m.w32(0x8010000C, 6);
    EXPECT_NE(mapa_campo_huella(), h2);
}

}  // namespace
