// GPU command processor: word counts, primitive decoding, polylines, transfers,
// GPUREAD, GP1, GPUSTAT, display description, linked-list DMA, engine upload, back-end
// binding modes and the state image.
#include "gpu/gpu_nucleo.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "gpu/gpusoft.h"

namespace {

// A back-end that records every call and keeps its own VRAM drawn in software.
struct Espia {
    struct Subida {
        uint32_t x, y, ancho, alto;
        std::vector<uint16_t> pixeles;
    };
    struct Caja {
        // Six slots fit both users: a fill stores x, y, width, height, colour and a zero, while a
        // copy stores source x and y, destination x and y, width and height. So v[4] is the colour
        // in one list and the width in the other.
        uint32_t v[6];
    };
    std::vector<PrimitivaGpu> primitivas;
    std::vector<Subida> subidas;
    std::vector<Caja> rellenos, copias;
    int lecturas = 0;
    // A separate GPU state used as the back-end's own video memory. It is owned here and freed in
    // the destructor, so comparing it with the tested core shows whether both sides received the
    // same drawing.
    GpuEstado *propia = gpu_nucleo_crear();
    ~Espia() { gpu_nucleo_destruir(propia); }

    // The callbacks are plain function pointers, so the object travels as the untyped context
    // argument and is recovered here.
    static Espia *de(void *c) { return (Espia *)c; }
    static void dibujar(void *c, const PrimitivaGpu *p) {
        de(c)->primitivas.push_back(*p);
        // The primitive arrives already decoded, so it can be drawn straight into the private VRAM
        // without that state ever seeing the GP0 words.
        gpusoft_primitiva(de(c)->propia, p);
    }
    static void rellenar(void *c, uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint16_t color) {
        de(c)->rellenos.push_back({{x, y, w, h, color, 0}});
        gpusoft_rellenar(de(c)->propia, x, y, (int32_t)w, (int32_t)h, color);
    }
    static void copiar(void *c, uint32_t xo, uint32_t yo, uint32_t xd, uint32_t yd, uint32_t w, uint32_t h, uint8_t f,
                       uint8_t p) {
        de(c)->copias.push_back({{xo, yo, xd, yd, w, h}});
        gpusoft_copiar(de(c)->propia, xo, yo, xd, yd, (int32_t)w, (int32_t)h, f, p);
    }
    static void subir(void *c, uint32_t x, uint32_t y, uint32_t w, uint32_t h, const uint16_t *px, uint8_t, uint8_t) {
        // The pixels are copied into a vector so that a test can inspect them long after the call,
        // whatever becomes of the buffer that px points to.
        de(c)->subidas.push_back({x, y, w, h, std::vector<uint16_t>(px, px + (size_t)w * h)});
        // Each coordinate wraps on its own: a width of 3 starting at x 1022 lands in columns 1022,
        // 1023 and 0 of the same row. The source index does not wrap, since px is a packed w by h
        // block.
        for (uint32_t j = 0; j < h; j++)
            for (uint32_t i = 0; i < w; i++)
                de(c)->propia->vram[((y + j) & 511) * 1024 + ((x + i) & 1023)] = px[(size_t)j * w + i];
    }
    static void leer(void *c, uint16_t *d) {
        de(c)->lecturas++;
        // Hands over the whole 1024x512 image at once. The counter beside it lets a test prove
        // when the core asked for a read and when it did without one.
        memcpy(d, de(c)->propia->vram, sizeof de(c)->propia->vram);
    }
    // The first member is the context, a pointer to this object. The object must therefore stay in
    // place while it is bound, which is why the tests bind nullptr before their Espia goes out of
    // scope; the fixture destroys the core only after that.
    FuncionesBackend funciones() { return {this, dibujar, rellenar, copiar, subir, leer}; }
};

// Gives each test a fresh GPU state. Tests that bind a local Espia undo the binding in their own
// body, because TearDown runs after the body's locals are gone.
struct GpuNucleo : testing::Test {
    GpuEstado *gpu = nullptr;
    // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can use gpu
    // without checking it again.
    void SetUp() override { gpu = gpu_nucleo_crear(); ASSERT_NE(gpu, nullptr); }
    void TearDown() override { gpu_nucleo_destruir(gpu); }
    void gp0(std::initializer_list<uint32_t> ws) {
        for (uint32_t w : ws) gpu_nucleo_gp0(gpu, w);
    }
    // Reads the core's VRAM array directly, with no wrapping and no refresh from a back-end. In
    // GPU_MODO_MIXTO it can therefore show older pixels than the back-end holds, which
    // ModosDeEnlace relies on.
    uint16_t px(int x, int y) { return gpu->vram[y * 1024 + x]; }
    // Counts non-zero pixels, so anything painted with value 0 goes unnoticed.
    int pintados() {
        int n = 0;
        for (uint16_t v : gpu->vram) n += v != 0;
        return n;
    }
    // Opens the drawing area from (0, 0) to (1023, 511). The corner word packs y from bit 10
    // upwards and x in the low ten bits. Tests that look at drawn pixels need this first.
    void area_completa() { gp0({0xE3000000, 0xE4000000 | 511 << 10 | 1023}); }
};

// Finds each command's length by watching the FIFO: it must grow by one per word and empty exactly
// on the last. For 0x2C, nine words long, the count reads 1 to 8 and then 0. Commands that leave
// the port in a longer state, such as 0x48 or 0xA0, are not in the table.
TEST_F(GpuNucleo, PalabrasPorComando) {
    struct Caso {
        uint32_t cmd, palabras;
    } casos[] = {
        {0x00, 1}, {0x01, 1}, {0x02, 3}, {0x1F, 1}, {0x20, 4}, {0x22, 4}, {0x24, 7}, {0x28, 5}, {0x2C, 9},
        {0x30, 6}, {0x34, 9}, {0x38, 8}, {0x3C, 12}, {0x40, 3}, {0x50, 4}, {0x60, 3}, {0x64, 4}, {0x68, 2},
        {0x6C, 3}, {0x70, 2}, {0x7C, 3}, {0x80, 4}, {0xC0, 3}, {0xE1, 1}, {0xE7, 1}, {0xFF, 1},
    };
    for (const Caso &c : casos) {
        // Clears what the previous case may have left, so that one wrong length does not shift the
        // words of the cases after it.
        gpu_nucleo_gp1(gpu, 0x01000000);
        gpu_nucleo_gp0(gpu, c.cmd << 24);
        // Starts at 1 because the command word itself already counts. One-word commands skip the
        // loop and must leave the FIFO empty at once.
        for (uint32_t i = 1; i < c.palabras; i++) {
            ASSERT_EQ(gpu->fifo_cantidad, i) << std::hex << c.cmd;
            gpu_nucleo_gp0(gpu, 0);
        }
        EXPECT_EQ(gpu->fifo_cantidad, 0u) << std::hex << c.cmd;
        EXPECT_EQ(gpu->transferencia, 0u) << std::hex << c.cmd;
    }
}

// Sends raw GP0 words and checks the decoded primitive that the back-end receives, so the decoding
// is tested apart from the rasteriser. The draw mode and the offset carry over from one block to
// the next.
TEST_F(GpuNucleo, DecodificaPoligonosYRectangulos) {
    Espia e;
    FuncionesBackend f = e.funciones();
    gpu_nucleo_enlazar(gpu, &f, GPU_MODO_DOBLE);
    area_completa();
    // Offsets are signed 11-bit fields, y from bit 11 upwards. -2 is masked to 0x7FE so that its
    // sign bits do not spill into the command byte.
    gp0({0xE5000000 | (uint32_t)(-2 & 0x7FF) << 11 | 5, 0xE1000200});  // offset (5, -2), dither
    // Shaded textured quad: colours, vertices, CLUT on vertex 0, page on vertex 1.
    gp0({0x3E102030, 0x00100010, 0x7D401020, 0x00405060, 0x00100030, 0x00983040, 0x00708090, 0x00300010, 0x00005010,
         0x00102030, 0x00300030, 0x00005030});
    ASSERT_EQ(e.primitivas.size(), 1u);
    // This reference points into the vector, so it is valid only until the next primitive is
    // recorded or the list is cleared. All checks on q come before that.
    const PrimitivaGpu &q = e.primitivas[0];
    EXPECT_EQ(q.tipo, GPU_CUADRILATERO);
    // A bit mask, not a count: bit 0 stands for the first triangle and bit 1 for the second. 3
    // means both are drawn, and 1 further down means only the first.
    EXPECT_EQ(q.triangulos, 3u);
    EXPECT_TRUE(q.sombreado && q.texturada && q.semitransparente);
    EXPECT_FALSE(q.cruda);
    // Vertex 0 is sent as (16, 16), and the offset (5, -2) moves it to (21, 14). The back-end gets
    // final coordinates and must not add the offset again.
    EXPECT_EQ(q.vertices[0].x, 21);
    EXPECT_EQ(q.vertices[0].y, 14);
    EXPECT_EQ(q.vertices[0].r, 0x30);
    EXPECT_EQ(q.vertices[1].r, 0x60);
    EXPECT_EQ(q.vertices[0].u, 0x20);
    EXPECT_EQ(q.vertices[0].v, 0x10);
    // The low six bits of the CLUT word count steps of 16 pixels and the rest is the row. 0x7D40
    // gives column 0 and row 501.
    EXPECT_EQ(q.clut_x, (0x7D40 & 0x3F) * 16);
    EXPECT_EQ(q.clut_y, 0x7D40 >> 6);
    // Page 0x0098: x 8 * 64, y 256, blend 0, 8-bit depth.
    EXPECT_EQ(q.pagina_x, 512);
    EXPECT_EQ(q.pagina_y, 256);
    EXPECT_EQ(q.profundidad, 1);
    EXPECT_EQ(q.modo_mezcla, 0);
    // Dithering was switched on by the earlier E1 word. The texture page word of the quad replaces
    // only some draw-mode bits, so bit 9 has to survive it.
    EXPECT_TRUE(q.tramado);
    EXPECT_EQ(q.fila_omitida, 0xFF);
    // The page attribute went into the draw mode, visible in GPUSTAT bits 0-8.
    EXPECT_EQ(gpu_nucleo_gpustat(gpu) & 0x1FF, 0x098u);
    EXPECT_EQ(gpu->modo_dibujo & 0x200, 0x200u);

    // A quadrilateral whose last vertex is 1024 columns away keeps its first triangle.
    e.primitivas.clear();
    // Coordinates are signed 11-bit values, so 1024 is read as -1024. Either way the last vertex
    // lies 1024 columns from the third one, which is over the limit and rejects the second
    // triangle alone.
    gp0({0x28FFFFFF, 0x00000000, 0x00000010, 0x00100000, 0x00100000 | 1024});
    ASSERT_EQ(e.primitivas.size(), 1u);
    EXPECT_EQ(e.primitivas[0].triangulos, 1u);
    gp0({0x20FFFFFF, 0x00000000, 0x00000010, 0x01FF0000});  // 511 rows apart is fine
    gp0({0x20FFFFFF, 0x00000000, 0x00000010, 0x07FF0000});  // y -1: fine
    gp0({0x20FFFFFF, 0x00000000, 0x00000010, 0x02000000});  // y 512: 512 apart, dropped
    // The quadrilateral above still counts, and two of the three triangles are accepted: 1 + 2 =
    // 3.
    EXPECT_EQ(e.primitivas.size(), 3u);

    // Rectangles: size by command bits, texture from the draw mode, flips, dropped at 0.
    e.primitivas.clear();
    // The draw-mode value 0x3105 has bits 12 and 13 for the two flips, page column 5 (x 320) and
    // depth 2. Rectangles carry no page word of their own, so these settings must be sent before
    // the rectangle.
    gp0({0xE1000000 | 0x3000 | 0x105, 0x7D808080, 0x00020003, 0x78004030});  // 16x16 textured, flips
    gp0({0x60FFFFFF, 0x00000000, 0x00000000});                                 // size 0: dropped
    gp0({0x60FFFFFF, 0x00000000, 0x00070009});
    ASSERT_EQ(e.primitivas.size(), 2u);
    const PrimitivaGpu &r = e.primitivas[0];
    EXPECT_EQ(r.tipo, GPU_RECTANGULO);
    EXPECT_EQ(r.ancho, 16u);
    EXPECT_TRUE(r.texturada && r.cruda && r.espejo_x && r.espejo_y);
    EXPECT_EQ(r.pagina_x, 5 * 64);
    EXPECT_EQ(r.profundidad, 2);
    EXPECT_EQ(r.clut_y, 0x7800 >> 6);
    EXPECT_EQ(r.vertices[0].u, 0x30);
    EXPECT_FALSE(r.tramado);
    EXPECT_EQ(e.primitivas[1].ancho, 9u);
    EXPECT_EQ(e.primitivas[1].alto, 7u);

    // Texture disable: with GP1 09 set and draw-mode bit 11, a textured rectangle is plain.
    e.primitivas.clear();
    gpu_nucleo_gp1(gpu, 0x09000001);
    // Command 0x65 still takes its texture coordinate word even though the texture is disabled. If
    // it were counted as a plain rectangle, the last word would be left over and the size would be
    // read from the wrong place.
    gp0({0xE1000800, 0x65808080, 0x00000000, 0x00000000, 0x00010001});
    ASSERT_EQ(e.primitivas.size(), 1u);
    EXPECT_FALSE(e.primitivas[0].texturada);
    EXPECT_EQ(gpu_nucleo_gpustat(gpu) >> 15 & 1, 1u);
    gpu_nucleo_enlazar(gpu, nullptr, 0);
}

// Dithering needs both the draw-mode bit and a command that blends colours: shading, or a texture
// modulated by a colour. Flat and raw textured shapes stay undithered, and so do rectangles even
// when their texture is modulated.
TEST_F(GpuNucleo, TramadoSegunElComando) {
    Espia e;
    FuncionesBackend f = e.funciones();
    gpu_nucleo_enlazar(gpu, &f, GPU_MODO_DOBLE);
    struct Caso {
        std::vector<uint32_t> palabras;
        uint8_t tramado;
    } casos[] = {
        {{0x20FFFFFF, 0, 0x00000010, 0x00100000}, 0},                                  // flat
        {{0x30FFFFFF, 0, 0x00FFFFFF, 0x00000010, 0x00FFFFFF, 0x00100000}, 1},          // shaded
        {{0x24808080, 0, 0, 0x00000010, 0, 0x00100000, 0}, 1},                         // textured
        {{0x25808080, 0, 0, 0x00000010, 0, 0x00100000, 0}, 0},                         // raw textured
        {{0x40FFFFFF, 0, 0x00000010}, 0},                                              // flat line
        {{0x50FFFFFF, 0, 0x00FFFFFF, 0x00000010}, 1},                                  // shaded line
        {{0x74808080, 0, 0}, 0},                                                       // textured sprite
    };
    for (const Caso &c : casos) {
        e.primitivas.clear();
        gpu_nucleo_gp0(gpu, 0xE1000200);  // dither on (a texture word rewrites only bits 0-8, 11)
        for (uint32_t w : c.palabras) gpu_nucleo_gp0(gpu, w);
        ASSERT_EQ(e.primitivas.size(), 1u) << std::hex << c.palabras[0];
        EXPECT_EQ(e.primitivas[0].tramado, c.tramado) << std::hex << c.palabras[0];
        e.primitivas.clear();
        // The same words again with the bit cleared must give 0 in each case, which shows that the
        // command type alone does not turn dithering on.
        gpu_nucleo_gp0(gpu, 0xE1000000);
        for (uint32_t w : c.palabras) gpu_nucleo_gp0(gpu, w);
        ASSERT_EQ(e.primitivas.size(), 1u);
        EXPECT_EQ(e.primitivas[0].tramado, 0) << "dither off " << std::hex << c.palabras[0];
    }
    gpu_nucleo_enlazar(gpu, nullptr, 0);
}

// With 480 interlaced lines, drawing skips the rows of the current field. fila_omitida carries the
// parity of those rows, or 0xFF when none is skipped, as happens once draw-mode bit 10 is set.
TEST_F(GpuNucleo, EntrelazadoOmiteLasFilasDelCampo) {
    Espia e;
    FuncionesBackend f = e.funciones();
    gpu_nucleo_enlazar(gpu, &f, GPU_MODO_DOBLE);
    gpu_nucleo_gp1(gpu, 0x08000024);  // 480 lines, interlaced
    gpu_nucleo_campo(gpu);            // field 1
    gp0({0x60FFFFFF, 0, 0x00010001});
    gp0({0xE1000400, 0x60FFFFFF, 0, 0x00010001});  // drawing to the display allowed
    ASSERT_EQ(e.primitivas.size(), 2u);
    EXPECT_EQ(e.primitivas[0].fila_omitida, 1);
    EXPECT_EQ(e.primitivas[1].fila_omitida, 0xFF);
    gpu_nucleo_enlazar(gpu, nullptr, 0);
}

// Tests where the end word is recognised. It counts only once two vertices are in, and only where
// the next segment may begin: at a colour in shaded lines, at a vertex in flat ones. Anywhere else
// the same value is data; 0x50005000 taken as a vertex is (0, 0), since only the low 11 bits of
// each half count.
TEST_F(GpuNucleo, Polilineas) {
    struct Caso {
        const char *nombre;
        std::vector<uint32_t> palabras;
        size_t segmentos;
        // Value of transferencia after the last word: 0 when the port is free, 1 when a polyline
        // is still waiting for more.
        uint32_t estado_final;
    } casos[] = {
        {"sombreada de tres vértices: siete palabras", {0x58FF0000, 0x00000000, 0x0000FF00, 0x00000010, 0x000000FF,
                                                         0x00100010, 0x55555555}, 2, 0},
        {"fin tomado como color antes de dos vértices", {0x58FF0000, 0x00000000, 0x55555555, 0x00000010, 0x50005000},
         1, 0},
        {"fin donde toca vértice en sombreada es vértice", {0x58FF0000, 0x00000000, 0x00FFFFFF, 0x00000010,
                                                             0x00FFFFFF, 0x50005000}, 2, 1},
        {"plana: fin como primer vértice es vértice", {0x48FFFFFF, 0x50005000, 0x00000010, 0x00100010, 0x5FFF5FFF},
         2, 0},
        {"plana sin fin sigue abierta", {0x48FFFFFF, 0x00000000, 0x00000010}, 1, 1},
    };
    for (const Caso &c : casos) {
        Espia e;
        FuncionesBackend f = e.funciones();
        gpu_nucleo_enlazar(gpu, &f, GPU_MODO_DOBLE);
        // Some cases leave their polyline open on purpose. Without this reset the next case's
        // command word would be swallowed as a vertex or colour.
        gpu_nucleo_gp1(gpu, 0x01000000);
        for (uint32_t w : c.palabras) gpu_nucleo_gp0(gpu, w);
        EXPECT_EQ(e.primitivas.size(), c.segmentos) << c.nombre;
        EXPECT_EQ(gpu->transferencia, c.estado_final) << c.nombre;
        gpu_nucleo_enlazar(gpu, nullptr, 0);
    }
    // The shaded polyline's segments carry the colours given before their vertices.
    Espia e;
    FuncionesBackend f = e.funciones();
    gpu_nucleo_enlazar(gpu, &f, GPU_MODO_DOBLE);
    gpu_nucleo_gp1(gpu, 0x01000000);
    for (uint32_t w : casos[0].palabras) gpu_nucleo_gp0(gpu, w);
    ASSERT_EQ(e.primitivas.size(), 2u);
    // Colours hold red in the low byte and blue in the high one, so 0x58FF0000 starts the line in
    // pure blue. The next vertices are green and red.
    EXPECT_EQ(e.primitivas[0].vertices[0].r, 0);
    EXPECT_EQ(e.primitivas[0].vertices[0].b, 0xFF);
    EXPECT_EQ(e.primitivas[0].vertices[1].g, 0xFF);
    EXPECT_EQ(e.primitivas[1].vertices[1].r, 0xFF);
    EXPECT_EQ(e.primitivas[1].vertices[1].x, 16);
    EXPECT_TRUE(e.primitivas[0].sombreado);
    // After the end word the port takes commands again.
    gpu_nucleo_gp0(gpu, 0x1F000000);
    // Had the polyline still been open, the word 0x1F000000 would have been taken as its data and
    // no interrupt raised.
    EXPECT_EQ(gpu->irq, 1);
    gpu_nucleo_enlazar(gpu, nullptr, 0);
}

TEST_F(GpuNucleo, RellenosYCopias) {
    Espia e;
    FuncionesBackend f = e.funciones();
    gpu_nucleo_enlazar(gpu, &f, GPU_MODO_DOBLE);
    gp0({0xE6000003, 0xE5000000 | 100});  // masks and offset: fills ignore both
    // Fills work in blocks of 16 columns: x 0x3FF is cut down to 0x3F0 and the width 1 is rounded
    // up to 16. With height 2 that paints 32 pixels. The colour 0xF8 becomes 31 in five bits.
    gp0({0x0200F8F8, 0x000A03FF, 0x00020001});
    ASSERT_EQ(e.rellenos.size(), 1u);
    EXPECT_EQ(e.rellenos[0].v[0], 0x3F0u);
    EXPECT_EQ(e.rellenos[0].v[1], 10u);
    EXPECT_EQ(e.rellenos[0].v[2], 16u);
    EXPECT_EQ(e.rellenos[0].v[3], 2u);
    // Bit 15 is clear although E6 asked to set it, which shows that the fill ignores the mask
    // settings.
    EXPECT_EQ(px(0x3F0, 10), 31 | 31 << 5);
    EXPECT_EQ(px(0x3FF, 11), 31 | 31 << 5);
    EXPECT_EQ(pintados(), 32);
    gp0({0x02FFFFFF, 0, 0x00100000});  // width bits 0
    gp0({0x02FFFFFF, 0, 0x00000010});  // height 0
    EXPECT_EQ(e.rellenos.size(), 1u);
    // In copies a size of 0 stands for the maximum, 1024 by 512, whereas a fill with a zero size
    // draws nothing.
    gp0({0x80000000, 0, 0, 0});  // size word 0: the whole VRAM
    ASSERT_EQ(e.copias.size(), 1u);
    EXPECT_EQ(e.copias[0].v[4], 1024u);
    EXPECT_EQ(e.copias[0].v[5], 512u);
    gpu_nucleo_enlazar(gpu, nullptr, 0);
}

// Follows pixels sent through GP0 into the core's VRAM and on to the back-end, which gets them in
// rectangles and not word by word.
TEST_F(GpuNucleo, TransferenciasCpuVram) {
    Espia e;
    FuncionesBackend f = e.funciones();
    gpu_nucleo_enlazar(gpu, &f, GPU_MODO_DOBLE);
    // 3x1 at (1022, 511): the high half of the second word is ignored; columns wrap.
    gp0({0xA0000000, 0x01FF03FE, 0x00010003, 0x22221111, 0x99993333, 0x1F000000});
    EXPECT_EQ(px(1022, 511), 0x1111);
    EXPECT_EQ(px(1023, 511), 0x2222);
    EXPECT_EQ(px(0, 511), 0x3333);
    EXPECT_EQ(px(1, 511), 0);
    EXPECT_EQ(gpu->irq, 1) << "the word after the pixels is a command";
    ASSERT_EQ(e.subidas.size(), 2u);  // the whole VRAM at binding, then the rectangle
    EXPECT_EQ(e.subidas[1].ancho, 3u);
    EXPECT_EQ(e.subidas[1].pixeles, (std::vector<uint16_t>{0x1111, 0x2222, 0x3333}));

    // GP1 01 halfway: two full rows and a partial one reach the back-end.
    e.subidas.clear();
    gp0({0xA0000000, 0x00140010, 0x00040004});
    // Each word holds two consecutive numbers, the lower in the low half, so five words write 0 to
    // 9. In a rectangle four wide that is rows 0-3 and 4-7, plus 8 and 9 in the third row.
    for (uint32_t i = 0; i < 5; i++) gpu_nucleo_gp0(gpu, (2 * i + 1) << 16 | (2 * i));
    gpu_nucleo_gp1(gpu, 0x01000000);
    EXPECT_EQ(gpu->transferencia, 0u);
    // A partly received area is not a rectangle, so it is sent as two: the complete rows as 4x2,
    // then the remainder as 2x1.
    ASSERT_EQ(e.subidas.size(), 2u);
    EXPECT_EQ(e.subidas[0].y, 20u);
    EXPECT_EQ(e.subidas[0].alto, 2u);
    EXPECT_EQ(e.subidas[0].ancho, 4u);
    EXPECT_EQ(e.subidas[1].y, 22u);
    EXPECT_EQ(e.subidas[1].ancho, 2u);
    EXPECT_EQ(e.subidas[1].alto, 1u);
    EXPECT_EQ(e.subidas[1].pixeles, (std::vector<uint16_t>{8, 9}));
    EXPECT_EQ(px(17, 22), 9);

    // Mask bits apply to CPU-to-VRAM pixels.
    gp0({0xE6000003, 0xA0000000, 0x00300000, 0x00010002, 0x00050004});
    EXPECT_EQ(px(0, 48), 0x8004);
    gp0({0xA0000000, 0x00300000, 0x00010001, 0x00000007});
    EXPECT_EQ(px(0, 48), 0x8004) << "bit 15 protects it";
    gpu_nucleo_enlazar(gpu, nullptr, 0);
}

TEST_F(GpuNucleo, LecturaVramCpu) {
    gp0({0xA0000000, 0x00050006, 0x00010003, 0x0000BBBB | 0xCCCC0000u, 0x0000DDDD});
    // Loads the read register with another value first, so the reads below cannot pass on
    // something left from before.
    gpu_nucleo_gp1(gpu, 0x10000007);
    gp0({0xC0000000, 0x00050006, 0x00010003});
    // Bit 27 says that data is waiting. It turns on with the read command and drops once the last
    // word has been taken.
    EXPECT_EQ(gpu_nucleo_gpustat(gpu) >> 27 & 1, 1u);
    EXPECT_EQ(gpu_nucleo_gpuread(gpu), 0xCCCCBBBBu);
    EXPECT_EQ(gpu_nucleo_gpuread(gpu), 0x0000DDDDu);
    EXPECT_EQ(gpu_nucleo_gpustat(gpu) >> 27 & 1, 0u);
    EXPECT_EQ(gpu_nucleo_gpuread(gpu), 0x0000DDDDu) << "the last word stays";
    // The read runs alongside commands.
    gp0({0xC0000000, 0x00050006, 0x00010002, 0x1F000000});
    EXPECT_EQ(gpu_nucleo_gpuread(gpu), 0xCCCCBBBBu);
    EXPECT_EQ(gpu->irq, 1);
}

// Checks the values that GP1 10 returns and the fields derived from the same raw words.
TEST_F(GpuNucleo, Gp1EInformacion) {
    gp0({0xE2012345, 0xE3012345, 0xE4054321, 0xE5123456});
    struct Caso {
        uint32_t palabra, esperado;
    } casos[] = {
        {0x10000002, 0x12345}, {0x10000003, 0x12345}, {0x10000004, 0x54321}, {0x10000005, 0x123456},
        {0x10000007, 2},       {0x10000006, 2},       {0x1F000008, 0},       {0x10000001, 0},
    };
    // The order of the table matters: indices 6 and 1 leave the register untouched, so they must
    // repeat the result of the case before them, 2 and 0.
    for (const Caso &c : casos) {
        gpu_nucleo_gp1(gpu, c.palabra);
        EXPECT_EQ(gpu->gpuread, c.esperado) << std::hex << c.palabra;
    }
    // The drawing area and offset derived from the raw words.
    EXPECT_EQ(gpu->area_x1, 0x345u);
    EXPECT_EQ(gpu->area_y1, 0x48u);
    // The x field 0x456 has its sign bit, 0x400, set, so 0x800 is subtracted. The y field 0x246
    // does not and stays positive.
    EXPECT_EQ(gpu->desplazamiento_x, 0x456 - 0x800);
    EXPECT_EQ(gpu->desplazamiento_y, 0x246);
    gpu_nucleo_gp1(gpu, 0x00000000);
    EXPECT_EQ(gpu->area_x1, 0u);
    EXPECT_EQ(gpu->rango_h, 0xC00200u);
    EXPECT_EQ(gpu->rango_v, 0x40010u);
    EXPECT_EQ(gpu->pantalla_apagada, 1);
    EXPECT_EQ(gpu->gpuread, 0u) << "reset keeps gpuread";
}

// Reads GPUSTAT through a mask for each case, so only the named bits count. State carries over
// between cases on purpose: the acknowledgement, for example, needs the interrupt raised just
// before it.
TEST_F(GpuNucleo, BitsDeGpustat) {
    gpu_nucleo_gp1(gpu, 0x03000000);  // display on
    struct Caso {
        const char *nombre;
        std::vector<uint32_t> gp0, gp1;
        uint32_t mascara, esperado;
    } casos[] = {
        {"modo de dibujo 0-10", {0xE10007FF}, {}, 0x7FF, 0x7FF},
        {"bit 11 fuera del estado", {0xE1000FFF}, {}, 0x800, 0},
        {"máscaras", {0xE6000003}, {}, 3 << 11, 3 << 11},
        {"sin entrelazado el bit 13 es 1", {}, {0x08000000}, 1 << 13, 1 << 13},
        {"modo de pantalla en 17-22 y 14, 16", {}, {0x080000FF}, 0x7F << 16 | 1 << 14, 0x7F << 16 | 1 << 14},
        {"apagada", {}, {0x03000001}, 1 << 23, 1 << 23},
        {"interrupción", {0x1F000000}, {}, 1 << 24, 1 << 24},
        {"reconocida", {}, {0x02000000}, 1 << 24, 0},
        {"dirección 2: pedido", {}, {0x04000002}, 3u << 29 | 1 << 25, 2u << 29 | 1 << 25},
        {"dirección 3 sin lectura", {}, {0x04000003}, 1 << 25, 0},
        {"listo para comandos y DMA", {}, {}, 1 << 26 | 1 << 28, 1 << 26 | 1 << 28},
    };
    for (const Caso &c : casos) {
        // GP1 words go before GP0 words in each case; no case here uses both.
        for (uint32_t w : c.gp1) gpu_nucleo_gp1(gpu, w);
        for (uint32_t w : c.gp0) gpu_nucleo_gp0(gpu, w);
        EXPECT_EQ(gpu_nucleo_gpustat(gpu) & c.mascara, c.esperado) << c.nombre;
    }
    // Bit 31: the odd line outside vertical blank, the field when interlaced.
    gpu_nucleo_gp1(gpu, 0x08000000);
    gpu_nucleo_fijar_linea(gpu, 17, false);
    EXPECT_EQ(gpu_nucleo_gpustat(gpu) >> 31, 1u);
    gpu_nucleo_fijar_linea(gpu, 17, true);
    EXPECT_EQ(gpu_nucleo_gpustat(gpu) >> 31, 0u);
    gpu_nucleo_gp1(gpu, 0x08000020);
    // Each call switches to the other field, so two calls return to field 0, and bit 31 follows.
    gpu_nucleo_campo(gpu);
    EXPECT_EQ(gpu_nucleo_gpustat(gpu) >> 31, 1u);
    EXPECT_EQ(gpu_nucleo_gpustat(gpu) >> 13 & 1, 1u);
    gpu_nucleo_campo(gpu);
    EXPECT_EQ(gpu_nucleo_gpustat(gpu) >> 31, 0u);
}

// Height is the end of the vertical range minus its start, ten bits each: 0x40010 is 256 - 16 =
// 240, and 0x3C010 is 240 - 16 = 224. It is capped first and doubled afterwards for interlaced
// 480-line modes, so the last case goes from 1023 to 288, then 576, then 512.
TEST_F(GpuNucleo, DescripcionDePantalla) {
    struct Caso {
        uint32_t modo, rango_v, inicio;
        PantallaGpu esperado;
    } casos[] = {
        {0x00, 0x40010, 0, {0, 0, 256, 240, 0, 1, 0, 0, 0}},
        {0x01, 0x3C010, 0x0A064, {100, 40, 320, 224, 0, 1, 0, 0, 0}},
        {0x02, 0x40010, 0, {0, 0, 512, 240, 0, 1, 0, 0, 0}},
        {0x43, 0x40010, 0, {0, 0, 368, 240, 0, 1, 0, 0, 0}},
        {0x0B, 0x80010, 0, {0, 0, 640, 288, 0, 1, 0, 1, 0}},       // PAL caps at 288
        {0x01, 0x00010, 0, {0, 0, 320, 240, 0, 1, 0, 0, 0}},       // lines <= 0
        {0x37, 0x40010, 0, {0, 0, 640, 480, 1, 1, 1, 0, 0}},       // interlaced 480, 24-bit
        {0x3F, 0xFFC00, 0, {0, 0, 640, 512, 1, 1, 1, 1, 0}},       // doubled PAL capped at 512
    };
    for (const Caso &c : casos) {
        gpu_nucleo_gp1(gpu, 0x08000000 | c.modo);
        gpu_nucleo_gp1(gpu, 0x07000000 | c.rango_v);
        gpu_nucleo_gp1(gpu, 0x05000000 | c.inicio);
        PantallaGpu p;
        gpu_nucleo_leer_pantalla(gpu, &p);
        // Compares the bytes of the whole structure. p starts uninitialised, so
        // gpu_nucleo_leer_pantalla has to fill in every field for this to hold.
        EXPECT_EQ(memcmp(&p, &c.esperado, sizeof p), 0)
            << std::hex << c.modo << " " << c.rango_v << ": " << std::dec << p.x << "," << p.y << " " << p.ancho
            << "x" << p.alto << " 24=" << p.color24 << " pal=" << p.pal;
    }
}

// A node is a header, with the word count in the top byte and the next address in the low 24 bits,
// followed by that many GP0 words. The return value counts headers as well: two nodes with three
// command words give 5.
TEST_F(GpuNucleo, ListaEnlazadaPorDma) {
    std::vector<uint8_t> ram(2 * 1024 * 1024, 0);
    auto poner = [&](uint32_t dir, uint32_t v) { memcpy(&ram[dir], &v, 4); };
    // Node at 0x100: two words (E1, E6) -> node at 0x200: one word (1F) -> end.
    poner(0x100, 2u << 24 | 0x200);
    poner(0x104, 0xE1000123);
    poner(0x108, 0xE6000001);
    poner(0x200, 1u << 24 | 0xFFFFFF);
    poner(0x204, 0x1F000000);
    // Static because the hook takes a plain function pointer: a lambda that captures could not be
    // converted to one. It is cleared before use since it outlives the test.
    static std::vector<uint32_t> nodos;
    nodos.clear();
    gpu_gancho_nodo_dma = [](uint32_t a) { nodos.push_back(a); };
    EXPECT_EQ(gpu_nucleo_dma(gpu, ram.data(), 0x1FFFFF, 0x100), 5);
    EXPECT_EQ(nodos, (std::vector<uint32_t>{0x100, 0x200}));
    EXPECT_EQ(gpu->modo_dibujo, 0x123u);
    EXPECT_EQ(gpu->mascara_fijar, 1);
    EXPECT_EQ(gpu->irq, 1);
    // Any next with bit 23 set ends the list; addresses wrap at the RAM mask.
    poner(0x300, 0x800000);
    EXPECT_EQ(gpu_nucleo_dma(gpu, ram.data(), 0x1FFFFF, 0x300), 1);
    // The header sits in the last word of the 2 MB, so its single command word is fetched from
    // address 0 after wrapping.
    poner(0x1FFFFC, 1u << 24 | 0xFFFFFF);
    poner(0x000000, 0xE2000042);
    EXPECT_EQ(gpu_nucleo_dma(gpu, ram.data(), 0x1FFFFF, 0x1FFFFC), 2);
    EXPECT_EQ(gpu->ventana_textura, 0x42u);
    // A list that loops forever stops after 1,048,576 nodes.
    gpu_gancho_nodo_dma = nullptr;
    // An empty node whose next address is itself. Each visit counts one word, so the result equals
    // the node limit.
    poner(0x400, 0x400);
    EXPECT_EQ(gpu_nucleo_dma(gpu, ram.data(), 0x1FFFFF, 0x400), 1048576);
}

// gpu_nucleo_subir either writes the whole rectangle and returns 0 or returns -1 and leaves the
// port as it was. The oversized cases matter because a width of 1025 in a ten-bit field would turn
// into 1.
TEST_F(GpuNucleo, SubidaDelMotor) {
    std::vector<uint16_t> pix(1024 * 512 + 1);
    for (size_t i = 0; i < pix.size(); i++) pix[i] = (uint16_t)(i * 7 + 1);
    struct Rechazo {
        const char *nombre;
        std::vector<uint32_t> antes;
        int32_t ancho, alto;
    } rechazos[] = {
        {"ancho 0", {}, 0, 4},
        {"alto negativo", {}, 4, -1},
        {"ancho de 1025 se envolvería", {}, 1025, 1},
        {"alto de 513 se envolvería", {}, 1, 513},
        {"comando a medias", {0x20000000}, 2, 2},
        {"polilínea abierta", {0x48000000}, 2, 2},
        {"transferencia en curso", {0xA0000000, 0, 0x00010004}, 2, 2},
    };
    for (const Rechazo &r : rechazos) {
        gpu_nucleo_gp1(gpu, 0x01000000);
        for (uint32_t w : r.antes) gpu_nucleo_gp0(gpu, w);
        // Taken after the preparatory words, so the checks compare with a port that is busy, not
        // with an idle one.
        uint32_t antes = gpu->fifo_cantidad, estado = gpu->transferencia;
        EXPECT_EQ(gpu_nucleo_subir(gpu, 0, 0, r.ancho, r.alto, pix.data()), -1) << r.nombre;
        EXPECT_EQ(gpu->fifo_cantidad, antes) << r.nombre;
        EXPECT_EQ(gpu->transferencia, estado) << r.nombre;
    }
    gpu_nucleo_gp1(gpu, 0x01000000);
    EXPECT_EQ(pintados(), 0);
    // Masks are off for the upload and come back after it.
    gp0({0xE6000003});
    // A pixel with bit 15 set would be protected while the mask test is on. It must be overwritten
    // with pix[0], which is 1; bit 15 staying clear there also shows that mask setting was off.
    gpu->vram[5 * 1024 + 10] = 0x8000;
    ASSERT_EQ(gpu_nucleo_subir(gpu, 10, 5, 3, 1, pix.data()), 0);
    EXPECT_EQ(px(10, 5), pix[0]);
    EXPECT_EQ(px(12, 5), pix[2]);
    EXPECT_EQ(gpu->mascara_fijar, 1);
    EXPECT_EQ(gpu->mascara_probar, 1);
    EXPECT_EQ(gpu->transferencia, 0u);
    gp0({0xE6000000});
    // The full VRAM is the largest size accepted.
    ASSERT_EQ(gpu_nucleo_subir(gpu, 0, 0, 1024, 512, pix.data()), 0);
    EXPECT_EQ(memcmp(gpu->vram, pix.data(), sizeof gpu->vram), 0);
    EXPECT_EQ(gpu->transferencia, 0u);
}

TEST_F(GpuNucleo, ModosDeEnlace) {
    // MIXTO: drawing goes only to the back-end; reading VRAM refreshes it once, counted.
    Espia e;
    FuncionesBackend f = e.funciones();
    // Written before binding, to check that binding hands the existing VRAM to the back-end.
    gpu->vram[7] = 0x1234;
    gpu_nucleo_enlazar(gpu, &f, GPU_MODO_MIXTO);
    ASSERT_EQ(e.subidas.size(), 1u);
    EXPECT_EQ(e.subidas[0].ancho * e.subidas[0].alto, 1024u * 512u);
    EXPECT_EQ(e.propia->vram[7], 0x1234);
    area_completa();
    gp0({0x60FFFFFF, 0x00000000, 0x00010001});
    EXPECT_EQ(gpu->vram[0], 0) << "no software drawing in MIXTO";
    EXPECT_EQ(gpu->vram_gl_mas_nueva, 1u);
    // The counter is global, so only its growth is compared. The first access after drawing reads
    // the back-end, and the second finds the copy up to date.
    uint32_t antes = gpu_lecturas_vram;
    EXPECT_EQ(gpu_nucleo_vram(gpu)[0], 0x7FFF);
    EXPECT_EQ(gpu_nucleo_vram(gpu)[0], 0x7FFF);
    EXPECT_EQ(gpu_lecturas_vram, antes + 1);
    // A VRAM-to-CPU read refreshes first.
    gp0({0x020000FF, 0x00000000, 0x00010010});
    // The fill left pixels only in the back-end, so this command has to fetch them before it can
    // answer with two red pixels, 0x001F each.
    gp0({0xC0000000, 0x00000000, 0x00010002});
    EXPECT_EQ(gpu_nucleo_gpuread(gpu), 0x001F001Fu);
    EXPECT_EQ(gpu_lecturas_vram, antes + 2);
    // Unbinding brings the last drawing home.
    gp0({0x60FF0000, 0x00010000, 0x00010001});
    gpu_nucleo_enlazar(gpu, nullptr, 0);
    EXPECT_EQ(px(0, 1), 0x7C00);
    EXPECT_EQ(gpu->enlazado, 0u);

    // DOBLE (and mode 0 when binding): both draw.
    Espia d;
    FuncionesBackend fd = d.funciones();
    gpu_nucleo_enlazar(gpu, &fd, 0);
    EXPECT_EQ(gpu->modo, (uint32_t)GPU_MODO_DOBLE);
    gp0({0x60FF0000, 0x00020000, 0x00010001});
    EXPECT_EQ(px(0, 2), 0x7C00);
    EXPECT_EQ(d.propia->vram[2 * 1024], 0x7C00);
    // When both sides draw, the core's own VRAM is current and reading back is not needed.
    EXPECT_EQ(d.lecturas, 0);
    gpu_nucleo_enlazar(gpu, nullptr, 0);
}

TEST_F(GpuNucleo, ImagenDeEstado) {
    // VRAM takes 1,048,576 bytes of this total, which leaves 224 for the registers and port state.
    // The fixed byte offsets used below fall inside that part, so changing the layout means
    // updating them.
    ASSERT_EQ(gpu_nucleo_tamano_estado(), 1048800u);
    std::vector<uint8_t> img(gpu_nucleo_tamano_estado());
    // Save in the middle of a CPU-to-VRAM transfer and of a command's words.
    gp0({0xE1000210, 0xA0000000, 0x00100010, 0x00020003, 0x22221111});
    gpu_nucleo_guardar(gpu, img.data());
    uint32_t etiqueta;
    memcpy(&etiqueta, img.data(), 4);
    EXPECT_EQ(etiqueta, 0x54475055u);
    // This core completes the transfer and serves as the reference. A second core loaded from the
    // image must reach the same VRAM from the same two words.
    gp0({0x44443333, 0x66665555});  // finish it here
    std::vector<uint16_t> seguido(gpu->vram, gpu->vram + 1024 * 512);

    GpuEstado *otro = gpu_nucleo_crear();
    ASSERT_EQ(gpu_nucleo_cargar(otro, img.data()), 0);
    gpu_nucleo_gp0(otro, 0x44443333);
    gpu_nucleo_gp0(otro, 0x66665555);
    EXPECT_EQ(memcmp(otro->vram, seguido.data(), sizeof otro->vram), 0);
    EXPECT_EQ(otro->transferencia, 0u);
    EXPECT_EQ(gpu_nucleo_gpustat(otro) & 0x7FF, 0x210u);

    // Another tag is refused and nothing changes.
    std::vector<uint8_t> malo = img;
    malo[0] ^= 1;
    // A draw mode different from the 0x210 in the image, so a refused load that still changed
    // something would show.
    gpu_nucleo_gp0(otro, 0xE1000001);
    EXPECT_EQ(gpu_nucleo_cargar(otro, malo.data()), -1);
    EXPECT_EQ(otro->modo_dibujo, 1u);

    // A damaged image cannot push the ports out of range.
    uint32_t grande = 0xFFFFFFF0;
    std::vector<uint8_t> danado = img;
    memcpy(&danado[144], &grande, 4);  // fifo_cantidad
    memcpy(&danado[76], &grande, 4);   // transferencia
    memcpy(&danado[188], &grande, 4);  // escritura_ancho
    memcpy(&danado[196], &grande, 4);  // escritura_pos
    memcpy(&danado[24], &grande, 4);   // desplazamiento_x, derived again from its raw word
    // The load succeeds but replaces values that make no sense: an unknown transfer state and an
    // impossible FIFO count both become 0.
    ASSERT_EQ(gpu_nucleo_cargar(otro, danado.data()), 0);
    EXPECT_EQ(otro->transferencia, 0u);
    EXPECT_EQ(otro->fifo_cantidad, 0u);
    EXPECT_EQ(otro->desplazamiento_x, 0);
    // Runs the port after the repair with a twelve-word command, the longest in the table of
    // lengths, and then a transfer with its first pixel word, so both the FIFO and the write
    // position are used.
    for (uint32_t w : {0x3C000000u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 10u, 11u, 0xA0000000u, 0u, 0u, 5u})
        gpu_nucleo_gp0(otro, w);
    memcpy(&danado[76], "\x02\0\0\0", 4);  // in a transfer with its position at the end
    // Equal to the number of pixels in VRAM, one past the last valid index. No pixel can remain to
    // be written there, so the load must close the transfer.
    uint32_t pos = 1024 * 512;
    memcpy(&danado[188], "\0\0\0\0", 4);
    memcpy(&danado[192], "\0\0\0\0", 4);
    memcpy(&danado[196], &pos, 4);
    ASSERT_EQ(gpu_nucleo_cargar(otro, danado.data()), 0);
    EXPECT_EQ(otro->transferencia, 0u);
    gpu_nucleo_destruir(otro);
}

TEST_F(GpuNucleo, CargaAMitadDeSubidaConBackend) {
    // Loading in the middle of a CPU-to-VRAM transfer with a back-end bound: when the
    // transfer ends, the back-end gets the pixels of the whole transfer.
    std::vector<uint8_t> img(gpu_nucleo_tamano_estado());
    // A 4x2 transfer takes four words; only three are sent, so the image holds a transfer with six
    // of its eight pixels received.
    gp0({0xA0000000, 0x00020003, 0x00020004, 0x22221111, 0x44443333, 0x66665555});
    gpu_nucleo_guardar(gpu, img.data());
    Espia e;
    FuncionesBackend f = e.funciones();
    GpuEstado *otro = gpu_nucleo_crear();
    otro->vram[0] = 0x7777;  // something else in VRAM's first row
    gpu_nucleo_enlazar(otro, &f, GPU_MODO_DOBLE);
    ASSERT_EQ(gpu_nucleo_cargar(otro, img.data()), 0);
    // Drops the uploads made so far, so that only what the last word triggers is counted.
    e.subidas.clear();
    gpu_nucleo_gp0(otro, 0x88887777);
    ASSERT_EQ(e.subidas.size(), 1u);
    EXPECT_EQ(e.subidas[0].pixeles,
              (std::vector<uint16_t>{0x1111, 0x2222, 0x3333, 0x4444, 0x5555, 0x6666, 0x7777, 0x8888}));
    // The 0x7777 went to the back-end when it was bound. Equality here means that loading also
    // refreshed the back-end's VRAM, not just the core's.
    EXPECT_EQ(memcmp(e.propia->vram, otro->vram, sizeof otro->vram), 0);
    gpu_nucleo_enlazar(otro, nullptr, 0);
    gpu_nucleo_destruir(otro);
}

}  // namespace
