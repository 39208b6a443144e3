// Software rasterizer: lines, the triangle fill rule and attribute formula (against a
// brute-force evaluation), the pixel stage (textures, modulation, blend, dither, mask),
// rectangles, fills and copies.
#include "gpu/gpusoft.h"

#include "pruebas/gpu/apoyo_gpu.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <set>
#include <utility>
#include <vector>

namespace {

// Every test gets its own core, created before the body and destroyed after it, so pixels left by
// one test cannot reach another. Inside a test the VRAM persists between draws, which is why
// several tests clear it by hand between cases.
struct GpuRasterizador : testing::Test {
    GpuEstado *gpu = nullptr;
    void SetUp() override { gpu = gpu_nucleo_crear(); ASSERT_NE(gpu, nullptr); }
    void TearDown() override { gpu_nucleo_destruir(gpu); }
    // There is no bounds check: x must stay within 0..1023 and y within 0..511. Returning a
    // reference lets the same call read results and seed textures, palettes and destination
    // pixels.
    uint16_t &px(int x, int y) { return gpu->vram[y * 1024 + x]; }
    // Collects the coordinates of nonzero halfwords. A pixel drawn as plain 0 looks the same as an
    // untouched one, so callers must draw in a colour that leaves some bit set, over cleared VRAM.
    std::set<std::pair<int, int>> pintados() {
        std::set<std::pair<int, int>> s;
        for (int y = 0; y < 512; y++)
            for (int x = 0; x < 1024; x++)
                if (px(x, y)) s.insert({x, y});
        return s;
    }
};

// Red goes in bits 0-4, green in 5-9, blue in 10-14, and bit 15 stays clear. Nothing is masked, so
// each argument must be 0..31; rgb5(1, 1, 1) is 0x0421.
uint16_t rgb5(int r, int g, int b) { return (uint16_t)(r | g << 5 | b << 10); }

// Both end points are drawn and the minor axis rounds to the nearest pixel: from (0, 0) to (3, 1),
// y runs 0, 1/3, 2/3, 1 and lands on rows 0, 0, 1, 1. Swapping the ends must give the same four
// pixels.
TEST_F(GpuRasterizador, LineasTablaDePuntos) {
    struct Caso {
        int x0, y0, x1, y1;
        std::set<std::pair<int, int>> puntos;
    } casos[] = {
        {0, 0, 3, 1, {{0, 0}, {1, 0}, {2, 1}, {3, 1}}},
        {3, 1, 0, 0, {{3, 1}, {2, 1}, {1, 0}, {0, 0}}},
        {5, 5, 5, 5, {{5, 5}}},
        {2, 0, 2, 3, {{2, 0}, {2, 1}, {2, 2}, {2, 3}}},
        {-2, 0, 2, 0, {{0, 0}, {1, 0}, {2, 0}}},  // clipped to VRAM
    };
    for (const Caso &c : casos) {
        // The comparison reads the whole VRAM, so pixels of the previous case would count as extra
        // points.
        memset(gpu->vram, 0, sizeof gpu->vram);
        PrimitivaGpu p = base(GPU_LINEA);
        p.vertices[0] = vert(c.x0, c.y0);
        p.vertices[1] = vert(c.x1, c.y1);
        gpusoft_primitiva(gpu, &p);
        EXPECT_EQ(pintados(), c.puntos) << c.x0 << "," << c.y0 << " -> " << c.x1 << "," << c.y1;
    }
}

TEST_F(GpuRasterizador, LineaSombreadaYRecortes) {
    PrimitivaGpu p = base(GPU_LINEA);
    p.sombreado = 1;
    p.vertices[0] = vert(0, 0, 0, 0, 0);
    p.vertices[1] = vert(4, 0, 255, 0, 0);
    gpusoft_primitiva(gpu, &p);
    // red = floor((2k*255 + 4) / 8): 0, 64, 128, 191, 255
    const int esperado[5] = {0, 8, 16, 23, 31};
    // The table holds the 8-bit reds shifted right by 3, for example 191 >> 3 = 23. Green and blue
    // are 0, so the whole halfword equals the red field.
    for (int k = 0; k < 5; k++) EXPECT_EQ(px(k, 0), esperado[k]) << k;
    // Dithered (row 0 offsets -4, 0, -3, +1, -4): 0, 64, 125, 192, 251.
    p.tramado = 1;
    gpusoft_primitiva(gpu, &p);
    // The offset is added before the cut to 5 bits: 128 - 3 = 125 gives 15 instead of 16, 191 + 1
    // = 192 gives 24 instead of 23, and 0 - 4 is held at 0.
    const int tramado[5] = {0, 8, 15, 24, 31};
    for (int k = 0; k < 5; k++) EXPECT_EQ(px(k, 0), tramado[k]) << k;

    memset(gpu->vram, 0, sizeof gpu->vram);
    p = base(GPU_LINEA);
    p.vertices[0] = vert(0, 0);
    p.vertices[1] = vert(0, 9);
    p.area_y1 = 2;
    p.area_y2 = 7;
    p.fila_omitida = 1;  // odd rows are the field being shown
    gpusoft_primitiva(gpu, &p);
    // The area limits are inclusive, which leaves rows 2..7 of the line's 0..9; skipping the odd
    // ones then removes 3, 5 and 7.
    EXPECT_EQ(pintados(), (std::set<std::pair<int, int>>{{0, 2}, {0, 4}, {0, 6}}));
}

// The attribute formula and fill rule evaluated directly, pixel by pixel.
void triangulo_de_referencia(std::vector<uint16_t> &vram, const PrimitivaGpu &p, VerticeGpu a, VerticeGpu b,
                             VerticeGpu c) {
    // Twice the signed area of the triangle; its sign tells the winding. For a = (0, 0), b = (10,
    // 0), c = (0, 10) it is 10 * 10 - 0 = 100.
    int64_t d0 = (int64_t)(c.y - a.y) * (b.x - a.x) - (int64_t)(b.y - a.y) * (c.x - a.x);
    // A zero area covers no pixels, and it would also be the divisor of the colour formula below.
    if (d0 == 0) return;
    // Swapping b and c when the area is negative gives q and r one fixed winding, so the three
    // edge functions are positive inside. Whole vertices are swapped, so each colour stays with
    // its corner.
    VerticeGpu q = d0 > 0 ? b : c, r = d0 > 0 ? c : b;
    int64_t d = d0 > 0 ? d0 : -d0;
    // Edge function of p1 -> p2 at (x, y), plus the least value that counts as inside. Here a and
    // bb are its steps in x and y: a left edge (a > 0) or a top edge (a == 0, bb > 0) accepts 0,
    // the others need 1. Two triangles sharing an edge walk it in opposite directions, so a pixel
    // exactly on it belongs to one of them.
    auto borde = [](const VerticeGpu &p1, const VerticeGpu &p2, int x, int y, int64_t *sesgo) {
        int64_t a = p1.y - p2.y, bb = p2.x - p1.x;
        *sesgo = (a < 0 || (a == 0 && bb <= 0)) ? 1 : 0;
        return (int64_t)(p2.x - p1.x) * (y - p1.y) - (int64_t)(p2.y - p1.y) * (x - p1.x);
    };
    // Floor division for a positive dd, since C++ division truncates towards zero: -1 over 4 gives
    // -((1 + 3) / 4) = -1, where -1 / 4 would be 0.
    auto piso = [](int64_t n, int64_t dd) { return n >= 0 ? n / dd : -((-n + dd - 1) / dd); };
    // The drawing area is inclusive at both ends and is cut to the VRAM; an area whose end
    // precedes its start runs no iterations.
    for (int y = std::max<int>(0, p.area_y1); y <= std::min<int>(511, p.area_y2); y++)
        for (int x = std::max<int>(0, p.area_x1); x <= std::min<int>(1023, p.area_x2); x++) {
            int64_t s0, s1, s2;
            // Each weight comes from the edge opposite its vertex, and the three add up to d. In
            // the 10-by-10 triangle above, pixel (2, 3) gives 50, 20 and 30, which sum to 100.
            int64_t ea = borde(q, r, x, y, &s0), eq = borde(r, a, x, y, &s1), er = borde(a, q, x, y, &s2);
            if (ea < s0 || eq < s1 || er < s2) continue;
            // The weighted mean is floored at 8 bits first and cut to 5 bits afterwards, with no
            // dither in between.
            int rr = (int)piso(ea * a.r + eq * q.r + er * r.r, d);
            int gg = (int)piso(ea * a.g + eq * q.g + er * r.g, d);
            int bb = (int)piso(ea * a.b + eq * q.b + er * r.b, d);
            vram[y * 1024 + x] = rgb5(rr >> 3, gg >> 3, bb >> 3);
        }
}

// The seed is fixed, so a failure repeats with the same triangle number.
TEST_F(GpuRasterizador, TriangulosSombreadosIgualanLaFormulaDirecta) {
    std::mt19937 azar(12345);
    std::vector<uint16_t> ref(1024 * 512);
    for (int n = 0; n < 60; n++) {
        memset(gpu->vram, 0, sizeof gpu->vram);
        // The reference writes just the covered pixels, so it needs clearing as much as the VRAM
        // does.
        std::fill(ref.begin(), ref.end(), 0);
        PrimitivaGpu p = base(GPU_TRIANGULO);
        p.sombreado = 1;
        if (n % 3 == 0) {  // a clipping drawing area now and then
            p.area_x1 = 10;
            p.area_y1 = 12;
            p.area_x2 = 70;
            p.area_y2 = 50;
        }
        VerticeGpu v[3];
        // The first 30 triangles have coordinates in -4..19, where edges and ties weigh most; the
        // rest span -30..149. Both ranges go below 0, so clipping at the VRAM border is exercised
        // too.
        int radio = n < 30 ? 12 : 90;
        // C++ leaves the evaluation order of the arguments open, so the triangles may differ
        // between compilers. The comparison holds either way, because both rasterizers receive the
        // same v.
        for (VerticeGpu &x : v)
            x = vert((int)(azar() % (2 * radio)) - radio / 3, (int)(azar() % (2 * radio)) - radio / 3, azar() & 255,
                     azar() & 255, azar() & 255);
        p.vertices[0] = v[0];
        p.vertices[1] = v[1];
        p.vertices[2] = v[2];
        gpusoft_primitiva(gpu, &p);
        triangulo_de_referencia(ref, p, v[0], v[1], v[2]);
        // Comparing the whole VRAM also catches stray pixels outside the triangle or the drawing
        // area.
        ASSERT_EQ(memcmp(gpu->vram, ref.data(), sizeof gpu->vram), 0) << "triángulo " << n;
    }
}

TEST_F(GpuRasterizador, ReglaDeRellenoOrdenYColineales) {
    // Additive blend of a dim colour: a pixel drawn twice would show 2.
    PrimitivaGpu p = base(GPU_CUADRILATERO);
    p.semitransparente = 1;
    p.modo_mezcla = 1;
    p.triangulos = 3;
    // Colour 8 becomes 1 in 5 bits, so over black one pass leaves rgb5(1, 1, 1) and a second pass
    // on the shared edge would leave rgb5(2, 2, 2).
    p.vertices[0] = vert(3, 2, 8, 8, 8);
    p.vertices[1] = vert(40, 5, 8, 8, 8);
    p.vertices[2] = vert(1, 30, 8, 8, 8);
    p.vertices[3] = vert(37, 33, 8, 8, 8);
    gpusoft_primitiva(gpu, &p);
    int una_vez = 0;
    for (int i = 0; i < 1024 * 512; i++) {
        ASSERT_LE(gpu->vram[i], rgb5(1, 1, 1)) << "píxel " << i % 1024 << "," << i / 1024 << " dibujado dos veces";
        una_vez += gpu->vram[i] == rgb5(1, 1, 1);
    }
    // The two halves cover about 521 and 508 pixels, so a count above 900 cannot be reached if one
    // of them is missing.
    EXPECT_GT(una_vez, 900);

    // Every vertex order gives the same pixels.
    VerticeGpu v[3] = {vert(5, 1, 200, 10, 10), vert(29, 17, 10, 200, 10), vert(2, 22, 10, 10, 200)};
    std::vector<uint16_t> primera;
    // next_permutation visits all six orders only when it starts from the sorted one. Half of them
    // reverse the winding.
    int orden[3] = {0, 1, 2};
    do {
        memset(gpu->vram, 0, sizeof gpu->vram);
        PrimitivaGpu t = base(GPU_TRIANGULO);
        for (int i = 0; i < 3; i++) t.vertices[i] = v[orden[i]];
        gpusoft_primitiva(gpu, &t);
        // The triangle ends at row 22, so the first 64 rows hold all of it.
        std::vector<uint16_t> ahora(gpu->vram, gpu->vram + 1024 * 64);
        std::vector<uint16_t> forma(ahora.size());
        // Only coverage is compared, since the colour may depend on which vertex comes first. Each
        // vertex colour has channels of at least 10, which stay nonzero in 5 bits.
        for (size_t i = 0; i < ahora.size(); i++) forma[i] = ahora[i] != 0;
        if (primera.empty())
            primera = forma;
        else
            EXPECT_EQ(forma, primera) << orden[0] << orden[1] << orden[2];
    } while (std::next_permutation(orden, orden + 3));

    memset(gpu->vram, 0, sizeof gpu->vram);
    PrimitivaGpu c = base(GPU_TRIANGULO);
    c.vertices[0] = vert(0, 0);
    c.vertices[1] = vert(10, 10);
    c.vertices[2] = vert(20, 20);
    gpusoft_primitiva(gpu, &c);
    EXPECT_TRUE(pintados().empty());
}

// A 1x1 rectangle with the given primitive settings over a destination pixel.
uint16_t un_pixel(GpuEstado *gpu, PrimitivaGpu p, uint16_t destino, int x = 4, int y = 4) {
    // The primitive is taken by value, so the caller can reuse its own. Just the position of
    // vertex 0 is replaced; its colour and texture coordinates remain.
    p.tipo = GPU_RECTANGULO;
    p.ancho = p.alto = 1;
    p.vertices[0].x = x;
    p.vertices[0].y = y;
    // The destination is seeded before the draw because blending and the mask test read it.
    gpu->vram[y * 1024 + x] = destino;
    gpusoft_primitiva(gpu, &p);
    return gpu->vram[y * 1024 + x];
}

TEST_F(GpuRasterizador, EtapaDePixelTabla) {
    // A 15-bit texture page at (640, 0) whose texel (0, 0) is set per case.
    struct Caso {
        const char *nombre;
        bool texturada, cruda, semi;
        // col is one 8-bit grey used for the three channels. In the untextured cases 80 becomes 10
        // in 5 bits: mode 0 gives (21 + 10) / 2 = 15, mode 2 holds 5 - 10 at 0, and mode 3 adds 10
        // / 4 = 2.
        int mezcla, col;
        uint16_t texel, destino, esperado;
    } casos[] = {
        {"texel 0 es transparente", true, false, false, 0, 128, 0x0000, 0x1234, 0x1234},
        {"texel 8000 se dibuja negro", true, false, false, 0, 128, 0x8000, 0x1234, 0x8000},
        {"texel 8000 semitransparente se mezcla", true, false, true, 1, 128, 0x8000, rgb5(5, 6, 7), (uint16_t)(0x8000 | rgb5(5, 6, 7))},
        {"sin stp no se mezcla", true, false, true, 1, 128, rgb5(4, 4, 4), rgb5(5, 6, 7), rgb5(4, 4, 4)},
        {"modulación 128 reproduce", true, false, false, 0, 128, rgb5(20, 10, 3), 0, rgb5(20, 10, 3)},
        {"modulación 255 aclara y satura", true, false, false, 0, 255, rgb5(20, 10, 3), 0, rgb5(31, 19, 5)},
        {"cruda ignora el color", true, true, false, 0, 10, rgb5(20, 10, 3), 0, rgb5(20, 10, 3)},
        {"modo 0 promedia", false, false, true, 0, 80, 0, rgb5(20, 21, 0), rgb5(15, 15, 5)},
        {"modo 1 suma hasta 31", false, false, true, 1, 80, 0, rgb5(25, 20, 0), rgb5(31, 30, 10)},
        {"modo 2 resta hasta 0", false, false, true, 2, 80, 0, rgb5(25, 5, 0), rgb5(15, 0, 0)},
        {"modo 3 suma un cuarto", false, false, true, 3, 80, 0, rgb5(20, 31, 0), rgb5(22, 31, 2)},
    };
    for (const Caso &c : casos) {
        // Halfword 640 is VRAM (640, 0), the first texel of the page; the pixel drawn at (4, 4)
        // does not touch it.
        gpu->vram[640] = c.texel;
        PrimitivaGpu p = base(GPU_RECTANGULO);
        p.texturada = c.texturada;
        p.cruda = c.cruda;
        p.semitransparente = c.semi;
        p.modo_mezcla = (uint8_t)c.mezcla;
        p.profundidad = 2;
        p.pagina_x = 640;
        p.vertices[0] = vert(0, 0, c.col, c.col, c.col);
        EXPECT_EQ(un_pixel(gpu, p, c.destino), c.esperado) << c.nombre;
    }
}

TEST_F(GpuRasterizador, TramadoAntesDeSaturarYMascara) {
    PrimitivaGpu p = base(GPU_RECTANGULO);
    p.tramado = 1;
    // Offsets at row 0: -4, 0, -3, +1. Colour 7 + 1 reaches 8 (5-bit 1); 2 - 4 clamps to 0.
    p.vertices[0] = vert(0, 0, 7, 7, 7);
    EXPECT_EQ(un_pixel(gpu, p, 0, 3, 0), rgb5(1, 1, 1));
    EXPECT_EQ(un_pixel(gpu, p, 0, 1, 0), rgb5(0, 0, 0));
    p.vertices[0] = vert(0, 0, 2, 2, 2);
    // The white destination proves that the black result was written and not just left there.
    EXPECT_EQ(un_pixel(gpu, p, 0x7FFF, 0, 0), 0);
    p.vertices[0] = vert(0, 0, 255, 255, 255);  // 255 + 3 clamps to 255
    EXPECT_EQ(un_pixel(gpu, p, 0, 2, 1), 0x7FFF);

    PrimitivaGpu m = base(GPU_RECTANGULO);
    m.vertices[0] = vert(0, 0, 255, 0, 0);
    m.mascara_probar = 1;
    EXPECT_EQ(un_pixel(gpu, m, 0x8001), 0x8001) << "bit 15 protege";
    EXPECT_EQ(un_pixel(gpu, m, 0x0001), 31);
    m.mascara_probar = 0;
    m.mascara_fijar = 1;
    EXPECT_EQ(un_pixel(gpu, m, 0), 0x8000 | 31);
    // Copies respect the protected pixel, fills do not.
    px(10, 10) = 0x8000 | 5;
    px(0, 0) = 7;
    // The last two arguments are the mask setting and the mask test: 0, 1 leaves the protected
    // pixel alone, while 1, 0 below turns 7 into 0x8007.
    gpusoft_copiar(gpu, 0, 0, 10, 10, 1, 1, 0, 1);
    EXPECT_EQ(px(10, 10), 0x8000 | 5);
    gpusoft_copiar(gpu, 0, 0, 11, 10, 1, 1, 1, 0);
    EXPECT_EQ(px(11, 10), 0x8000 | 7);
    gpusoft_rellenar(gpu, 10, 10, 1, 1, 3);
    EXPECT_EQ(px(10, 10), 3);
}

TEST_F(GpuRasterizador, TexturasConPaletaVentanaYEspejo) {
    // Page at (256, 0). Palette at (16, 500): entry i = colour i + 1 (0 would be clear).
    for (int i = 0; i < 256; i++) px(16 + i, 500) = (uint16_t)(i + 1);
    // 4-bit: texel u reads nibble u & 3 of halfword u / 4; index = u & 15.
    for (int w = 0; w < 16; w++) {
        // The lowest nibble is the leftmost texel: halfword 1 holds texels 4 to 7 and is written
        // as 0x7654.
        int u = w * 4;
        px(256 + w, 0) = (uint16_t)((u & 15) | ((u + 1) & 15) << 4 | ((u + 2) & 15) << 8 | ((u + 3) & 15) << 12);
    }
    // 8-bit on row 1: index = u.
    for (int w = 0; w < 32; w++) px(256 + w, 1) = (uint16_t)((2 * w) | (2 * w + 1) << 8);
    // 15-bit on row 2: texel = 0x100 + u.
    for (int u = 0; u < 64; u++) px(256 + u, 2) = (uint16_t)(0x100 + u);

    struct Caso {
        int profundidad, fila;
        int ventana_mx, ventana_ox;
        bool espejo;
        int (*esperado)(int k);  // pixel k of an 8-wide rectangle at u origin 4
    } casos[] = {
        {0, 0, 0, 0, false, [](int k) { return ((4 + k) & 15) + 1; }},
        {1, 1, 0, 0, false, [](int k) { return 4 + k + 1; }},
        {2, 2, 0, 0, false, [](int k) { return 0x100 + 4 + k; }},
        {2, 2, 0, 0, true, [](int k) { return 0x100 + 7 - k; }},  // from u = 7 leftwards
        // Window: mask 1 (8 texels), offset 2 (16): u' = (u & ~8) | (16 & 8) = u & ~8.
        {2, 2, 1, 2, false, [](int k) { return 0x100 + ((4 + k) & ~8); }},
    };
    for (const Caso &c : casos) {
        // Without this, a case that drew nothing could pass on the pixels of the one before.
        for (int k = 0; k < 8; k++) px(k, 300) = 0;
        PrimitivaGpu p = base(GPU_RECTANGULO);
        // Raw texels skip modulation, so the pixel read back is the palette entry or texel itself.
        p.texturada = p.cruda = 1;
        p.profundidad = (uint8_t)c.profundidad;
        p.pagina_x = 256;
        p.clut_x = 16;
        p.clut_y = 500;
        p.espejo_x = c.espejo;
        p.ventana_mascara_x = (uint8_t)c.ventana_mx;
        p.ventana_desplaz_x = (uint8_t)c.ventana_ox;
        p.ancho = 8;
        p.alto = 1;
        p.vertices[0] = vert(0, 300, 128, 128, 128, 4, c.fila);
        if (c.espejo) p.vertices[0].u = 7;
        gpusoft_primitiva(gpu, &p);
        for (int k = 0; k < 8; k++) {
            uint16_t e = (uint16_t)c.esperado(k);
            // Raw texels: 5-bit channels pass through, bit 15 clear here.
            EXPECT_EQ(px(k, 300), e) << "profundidad " << c.profundidad << " espejo " << c.espejo << " ventana "
                                     << c.ventana_mx << " k " << k;
        }
    }
}

TEST_F(GpuRasterizador, RectanguloRecortadoYAreaVacia) {
    PrimitivaGpu p = base(GPU_RECTANGULO);
    // Rectangles are cut at the VRAM border and do not wrap: columns 1020..1023 and rows 510..511
    // remain.
    p.vertices[0] = vert(1020, 510, 255, 255, 255);
    p.ancho = 10;
    p.alto = 10;
    gpusoft_primitiva(gpu, &p);
    EXPECT_EQ(pintados().size(), 4u * 2u);

    memset(gpu->vram, 0, sizeof gpu->vram);
    PrimitivaGpu t = base(GPU_TRIANGULO);
    t.area_x1 = 5;
    t.area_x2 = 4;  // empty area
    t.vertices[0] = vert(0, 0);
    t.vertices[1] = vert(50, 0);
    t.vertices[2] = vert(0, 50);
    gpusoft_primitiva(gpu, &t);
    PrimitivaGpu r = base(GPU_RECTANGULO);
    r.area_y1 = 9;
    r.area_y2 = 8;
    r.ancho = r.alto = 16;
    r.vertices[0] = vert(0, 0);
    gpusoft_primitiva(gpu, &r);
    EXPECT_TRUE(pintados().empty());
}

TEST_F(GpuRasterizador, RellenoEnvuelveYCopiaPorFilas) {
    // Fills do wrap: 8 columns from 1020 end at column 3 and 4 rows from 510 end at row 1, so (3,
    // 1) is the last corner and (4, 1) is outside.
    gpusoft_rellenar(gpu, 1020, 510, 8, 4, 0x1111);
    EXPECT_EQ(px(1023, 511), 0x1111);
    EXPECT_EQ(px(3, 1), 0x1111);
    EXPECT_EQ(px(4, 1), 0);
    EXPECT_EQ(pintados().size(), 32u);

    // Rows 0..3 distinct; copying them one row down onto themselves re-reads each row
    // just written (the console copies top to bottom), so row 0 smears down.
    memset(gpu->vram, 0, sizeof gpu->vram);
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 8; x++) px(x, y) = (uint16_t)(0x100 * (y + 1) + x);
    gpusoft_copiar(gpu, 0, 0, 0, 1, 8, 4, 0, 0);
    for (int y = 0; y <= 4; y++)
        for (int x = 0; x < 8; x++) ASSERT_EQ(px(x, y), 0x100 + x) << x << "," << y;
    // Upward the rows are read before they are overwritten.
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 8; x++) px(x, y) = (uint16_t)(0x100 * (y + 1) + x);
    gpusoft_copiar(gpu, 0, 1, 0, 0, 8, 3, 0, 0);
    for (int y = 0; y < 3; y++) EXPECT_EQ(px(0, y), 0x100 * (y + 2)) << y;
    // Inside one row the copy is buffered both ways.
    for (int x = 0; x < 8; x++) px(x, 20) = (uint16_t)(x + 1);
    // Copied pixel by pixel without a buffer, left to right, the overlap would repeat 1, 2, 1, 2
    // along the row.
    gpusoft_copiar(gpu, 0, 20, 2, 20, 6, 1, 0, 0);
    for (int x = 2; x < 8; x++) EXPECT_EQ(px(x, 20), x - 1);
    // A width beyond the VRAM row (only a direct caller can ask) stays inside the row
    // buffer: the row is copied once around.
    for (int x = 0; x < 1024; x++) px(x, 30) = (uint16_t)(x | 0x4000);
    gpusoft_copiar(gpu, 0, 30, 0, 31, 5000, 1, 0, 0);
    for (int x = 0; x < 1024; x += 97) EXPECT_EQ(px(x, 31), x | 0x4000) << x;
    // Source and destination wrap at the VRAM edges.
    px(1023, 511) = 0x4242;
    gpusoft_copiar(gpu, 1023, 511, 1023, 0, 2, 2, 0, 0);
    EXPECT_EQ(px(1023, 0), 0x4242);
}

}  // namespace
