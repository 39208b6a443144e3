// GPU front: GPUSTAT scanline timing, the interrupt edge, GPU_MODE, the frame handed
// out at VBlank, the "GPU!" section content, the VRAM dump and the back-end self-test.
#include "gpu/gpu.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "gpu/gpusoft.h"
#include "nucleo/dispositivos_nucleo.h"
#include "nucleo/estado.h"
#include "pruebas/comun/apoyo.h"

namespace {

// No platform is started here, so the software rasterizer draws in these tests.
struct GpuFrente : testing::Test {
    void SetUp() override {
        ASSERT_EQ(gpu_iniciar_en(0), 0);
        gpu_frente_gp1(0x00000000);
        // The acknowledge lowers the interrupt level and the flanco call then takes note of it, so
        // a test's first request counts as a new edge.
        gpu_frente_gp1(0x02000000);
        gpu_frente_flanco();
        memset(gpu_nucleo_vram(gpu_nucleo_actual()), 0, 1024 * 512 * 2);
    }
};

TEST_F(GpuFrente, LineaDeGpustatPorCiclos) {
    struct Caso {
        uint64_t ciclos;
        uint32_t linea;
        int vblank;
    } casos[] = {
        {0, 256, 1},
        {16 * 2146, 9, 1},
        {23 * 2146 - 1, 15, 1},
        {23 * 2146, 16, 0},
        {24 * 2146, 17, 0},
        {262 * 2146, 255, 0},
        {263 * 2146, 256, 1},        // one frame later
        {7 * 2146, 0, 1},
    };
    for (const Caso &c : casos) {
        uint32_t l;
        int v;
        // The start of 1000 shows that only the distance from the frame's start matters.
        gpu_linea_de_ciclos(1000 + c.ciclos, 1000, &l, &v);
        EXPECT_EQ(l, c.linea) << c.ciclos;
        EXPECT_EQ(v, c.vblank) << c.ciclos;
    }
    // The frame starts at the VBlank's cycle; bit 31 follows the odd line outside blank.
    MarcoGpu m;
    gpu_frente_vblank(50000, &m);
    EXPECT_EQ(gpu_frente_gpustat(50000 + 23 * 2146) >> 31, 0u);
    EXPECT_EQ(gpu_frente_gpustat(50000 + 24 * 2146) >> 31, 1u);
    EXPECT_EQ(gpu_frente_gpustat(50000 + 3 * 2146) >> 31, 0u) << "blank";
}

TEST_F(GpuFrente, UnaInterrupcionPorFlanco) {
    int pedidas = 0;
    for (int i = 0; i < 3; i++) {
        // The level stays high with no acknowledge between requests, so the second and third add
        // no edge.
        gpu_frente_gp0(0x1F000000);
        pedidas += gpu_frente_flanco();
    }
    EXPECT_EQ(pedidas, 1);
    gpu_frente_gp1(0x02000000);
    EXPECT_EQ(gpu_frente_flanco(), 0);
    gpu_frente_gp0(0x1F000000);
    EXPECT_EQ(gpu_frente_flanco(), 1);
    // Through a DMA list and an engine upload too.
    gpu_frente_gp1(0x02000000);
    gpu_frente_flanco();
    std::vector<uint8_t> ram(2 * 1024 * 1024, 0);
    // A list node: the header's top byte says one command word follows and 0xFFFFFF ends the list.
    uint32_t nodo[2] = {1u << 24 | 0xFFFFFF, 0x1F000000};
    memcpy(&ram[0x80], nodo, 8);
    uint64_t gp0_antes, dma_antes, gp0_despues, dma_despues;
    gpu_contadores(&gp0_antes, &dma_antes);
    // The result counts the header as well as the command word, and so does the DMA counter below.
    EXPECT_EQ(gpu_frente_dma(ram.data(), 0x80), 2);
    EXPECT_EQ(gpu_frente_flanco(), 1);
    gpu_contadores(&gp0_despues, &dma_despues);
    EXPECT_EQ(dma_despues - dma_antes, 2u);
    EXPECT_EQ(gp0_despues, gp0_antes) << "DMA words are counted apart";
}

TEST_F(GpuFrente, ModoGpuDeLaConfiguracion) {
    // Only all-capitals or all-lowercase names are recognised. "Doble" falls back to MIXTO, as
    // does an unset variable.
    struct Caso {
        const char *valor;
        int modo;
    } casos[] = {
        {"SOFTWARE", GPU_MODO_SOFTWARE}, {"software", GPU_MODO_SOFTWARE}, {"DOBLE", GPU_MODO_DOBLE},
        {"doble", GPU_MODO_DOBLE},       {"Doble", GPU_MODO_MIXTO},       {"MIXTO", GPU_MODO_MIXTO},
        {nullptr, GPU_MODO_MIXTO},
    };
    for (const Caso &c : casos) {
        if (c.valor)
            setenv("TESSARN_GPU_MODE", c.valor, 1);
        else
            unsetenv("TESSARN_GPU_MODE");
        // The variable is read at start-up, so each case starts the front again.
        ASSERT_EQ(gpu_iniciar_en(0), 0);
        EXPECT_EQ(gpu_modo_pedido(), c.modo) << (c.valor ? c.valor : "(sin valor)");
        EXPECT_EQ(gpu_modo(), GPU_MODO_SOFTWARE) << "no OpenGL back-end: software draws";
        EXPECT_EQ(gpu_con_opengl(), 0);
    }
    unsetenv("TESSARN_GPU_MODE");
}

TEST_F(GpuFrente, MarcoDePantalla) {
    const uint8_t *vram = (const uint8_t *)gpu_vram();
    struct Caso {
        const char *nombre;
        uint32_t modo, inicio, rango_v;
        int ancho, alto, modo_marco;
        uint32_t x, y;
    } casos[] = {
        {"15 bits", 0x01, 0, 0x40010, 320, 240, 1, 0, 0},
        {"15 bits recortado a la derecha", 0x01, 1000, 0x40010, 24, 240, 1, 1000, 0},
        {"recortado abajo", 0x01, 400 << 10, 0x40010, 320, 112, 1, 0, 400},
        {"24 bits en x 700", 0x11, 700, 0x40010, 216, 240, 2, 700, 0},
        {"24 bits entero", 0x11, 16, 0x40010, 320, 240, 2, 16, 0},
    };
    for (const Caso &c : casos) {
        gpu_frente_gp1(0x03000000);
        gpu_frente_gp1(0x08000000 | c.modo);
        gpu_frente_gp1(0x05000000 | c.inicio);
        gpu_frente_gp1(0x07000000 | c.rango_v);
        MarcoGpu m;
        gpu_frente_marco(&m);
        EXPECT_EQ(m.ancho, c.ancho) << c.nombre;
        EXPECT_EQ(m.alto, c.alto) << c.nombre;
        EXPECT_EQ(m.modo, c.modo_marco) << c.nombre;
        EXPECT_EQ(m.paso, 2048) << c.nombre;
        // The frame points straight into VRAM, so its pixels change with later drawing.
        EXPECT_EQ(m.pixeles, vram + c.y * 2048 + c.x * 2) << c.nombre;
    }
    // 24 bits at x 1023: one pixel wide, its bytes wrapping to the row's start.
    uint16_t *v = gpu_nucleo_vram(gpu_nucleo_actual());
    // Only two of the pixel's three bytes fit before the row ends. The third must be 0x33, the low
    // byte of x 0 in the same row.
    v[5 * 1024 + 1023] = 0x2211;
    v[5 * 1024 + 0] = 0x4433;
    gpu_frente_gp1(0x08000011);
    gpu_frente_gp1(0x05000000 | 1023);
    MarcoGpu m;
    gpu_frente_marco(&m);
    ASSERT_EQ(m.ancho, 1);
    EXPECT_EQ(m.alto, 240);
    EXPECT_EQ(m.modo, 2);
    const uint8_t *fila = (const uint8_t *)m.pixeles + 5 * m.paso;
    EXPECT_EQ(fila[0], 0x11);
    EXPECT_EQ(fila[1], 0x22);
    // Reading on through VRAM would give row 6, which is zero, so this frame cannot be a plain
    // pointer into VRAM.
    EXPECT_EQ(fila[2], 0x33);
    // Blanked: an 8x8 black frame.
    gpu_frente_gp1(0x03000001);
    gpu_frente_vblank(0, &m);
    EXPECT_EQ(m.ancho, 8);
    EXPECT_EQ(m.alto, 8);
    EXPECT_EQ(m.paso, 16);
    EXPECT_EQ(m.modo, 1);
    for (int i = 0; i < 64; i++) EXPECT_EQ(((const uint16_t *)m.pixeles)[i], 0);
    uint32_t area[6];
    gpu_area_pantalla(area);
    // Blanking replaces the pixels handed out but leaves the display start as it was.
    EXPECT_EQ(area[0], 1023u);
    EXPECT_EQ(area[4], 1u);
    EXPECT_EQ(area[5], 0u) << "blanked";
}

TEST_F(GpuFrente, SeccionDeEstadoIdaYVuelta) {
    // The core's state takes 1048800 bytes. The front adds 12, the first eight being the cycle at
    // which the frame began.
    ASSERT_EQ(gpu_estado_tamano(), 1048800u + 12u);
    std::vector<uint8_t> a(gpu_estado_tamano()), b(gpu_estado_tamano());
    MarcoGpu m;
    gpu_frente_vblank(123456789, &m);
    gpu_frente_gp0(0x02123456);
    gpu_frente_gp0(0x00100020);
    gpu_frente_gp0(0x00200030);
    gpu_frente_gp0(0x1F000000);
    // Taking the edge before saving makes the stored level already high, which the check after
    // loading depends on.
    EXPECT_EQ(gpu_frente_flanco(), 1);
    gpu_frente_gp0(0xA0000000);  // a transfer under way
    gpu_frente_gp0(0x00000000);
    // The 2x2 upload needs two data words and only one is sent, so the save catches it halfway.
    gpu_frente_gp0(0x00020002);
    gpu_frente_gp0(0x11112222);
    ASSERT_EQ(gpu_estado_guardar(a.data()), 0);
    ASSERT_EQ(gpu_estado_guardar(b.data()), 0);
    EXPECT_EQ(a, b) << "saving twice gives the same bytes";
    uint64_t inicio;
    memcpy(&inicio, &a[1048800], 8);
    EXPECT_EQ(inicio, 123456789u);

    // Change everything, then load: the same bytes come back and the run goes on.
    gpu_frente_gp0(0x33334444);
    gpu_frente_gp1(0x00000000);
    gpu_frente_gp1(0x02000000);
    gpu_frente_flanco();
    gpu_frente_vblank(5, &m);
    // 4096 bytes are the first two VRAM rows, which cover the upload's area.
    memset(gpu_nucleo_vram(gpu_nucleo_actual()), 0xAB, 4096);
    ASSERT_EQ(gpu_estado_cargar(a.data()), 0);
    ASSERT_EQ(gpu_estado_guardar(b.data()), 0);
    EXPECT_EQ(a, b);
    EXPECT_EQ(gpu_frente_flanco(), 0) << "the saved level was already high";
    // The restored transfer takes this as its second word: row 1 gets 0x4444 at x 0 and 0x3333 at
    // x 1.
    gpu_frente_gp0(0x33334444);
    EXPECT_EQ(gpu_vram()[1024 + 1], 0x3333);
    EXPECT_EQ(gpu_frente_gpustat(123456789) >> 24 & 1, 1u);

    std::vector<uint8_t> malo = a;
    malo[0] = 'X';
    EXPECT_EQ(gpu_estado_cargar(malo.data()), -1);
}

TEST_F(GpuFrente, SeccionGpuEnElFlujo) {
    gpu_frente_gp0(0xE1000155);
    // Eight bytes of tag and version, the content, and one spare byte, so the position check shows
    // that exactly the section was written.
    std::vector<uint8_t> buf(8 + gpu_estado_tamano() + 1);
    FlujoEstado f = {0, buf.data(), 0, buf.size(), 0xCBF29CE484222325ull, 0};
    gpu_estado(&f);
    ASSERT_EQ(f.error, 0u);
    ASSERT_EQ(f.posicion, 8 + gpu_estado_tamano());
    EXPECT_EQ(memcmp(buf.data(), "!UPG\x01\0\0\0", 8), 0) << "tag GPU! and version 1";
    // Measuring and hashing passes run with no buffer.
    FlujoEstado medir = {0, nullptr, 0, ~0ull, 0xCBF29CE484222325ull, 0};
    gpu_estado(&medir);
    EXPECT_EQ(medir.posicion, f.posicion);
    EXPECT_EQ(medir.huella, f.huella);

    // The draw mode is changed first, so finding 0x155 again proves that the load restored it.
    gpu_frente_gp0(0xE1000000);
    FlujoEstado leer = {1, buf.data(), 0, buf.size(), 0xCBF29CE484222325ull, 0};
    gpu_estado(&leer);
    EXPECT_EQ(leer.error, 0u);
    EXPECT_EQ(gpu_frente_gpustat(0) & 0x7FF, 0x155u);
    // A newer section version, or a short buffer, is refused.
    buf[4] = 2;
    FlujoEstado nueva = {1, buf.data(), 0, buf.size(), 0xCBF29CE484222325ull, 0};
    gpu_estado(&nueva);
    EXPECT_EQ(nueva.error, 1u);
    buf[4] = 1;
    // Each refusal uses a fresh stream, so an earlier error cannot carry over. 1000 bytes hold the
    // header but not the content.
    FlujoEstado corta = {1, buf.data(), 0, 1000, 0xCBF29CE484222325ull, 0};
    gpu_estado(&corta);
    EXPECT_EQ(corta.error, 1u);
}

TEST_F(GpuFrente, VolcadoDeVram) {
    uint16_t *v = gpu_nucleo_vram(gpu_nucleo_actual());
    // The values wrap at 16 bits and differ between neighbours, so shifted or swapped data would
    // show.
    for (int i = 0; i < 1024 * 512; i++) v[i] = (uint16_t)(i * 31);
    std::string ruta = prueba_carpeta() + "/vram.raw";
    ASSERT_EQ(gpu_volcar_vram(ruta.c_str()), 0);
    std::ifstream f(ruta, std::ios::binary);
    std::vector<char> datos((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    ASSERT_EQ(datos.size(), 1048576u);
    EXPECT_EQ(memcmp(datos.data(), v, datos.size()), 0);
    // A folder that does not exist makes the dump fail with -1.
    EXPECT_EQ(gpu_volcar_vram((prueba_carpeta() + "/no/existe/vram.raw").c_str()), -1);
}

TEST_F(GpuFrente, SubidaDelMotorPorElFrente) {
    std::vector<uint16_t> p(4, 0x1234);
    EXPECT_EQ(gpu_frente_subir(3, 4, 2, 2, p.data()), 0);
    // The far corner of the 2x2 rectangle at (3, 4).
    EXPECT_EQ(gpu_vram()[5 * 1024 + 4], 0x1234);
    // The buffer holds four pixels, so an oversized width must be refused before any are read.
    EXPECT_EQ(gpu_frente_subir(0, 0, 2000, 1, p.data()), -1);
    // As a signed number this width is negative and would slip under an upper limit.
    EXPECT_EQ(gpu_frente_subir(0, 0, 0x80000001u, 1, p.data()), -1) << "no sign games";
}

// A back-end standing on the software rasterizer, optionally broken.
struct BackendSoft {
    GpuEstado *g = gpu_nucleo_crear();
    bool rectangulo_roto = false;
    ~BackendSoft() { gpu_nucleo_destruir(g); }
    static BackendSoft *de(void *c) { return (BackendSoft *)c; }
    FuncionesBackend funciones() {
        FuncionesBackend f = {};
        f.contexto = this;
        f.dibujar_primitiva = [](void *c, const PrimitivaGpu *p) {
            // When broken, primitives are dropped silently while uploads and reads still work, so
            // only the pixels read back reveal the fault.
            if (!de(c)->rectangulo_roto) gpusoft_primitiva(de(c)->g, p);
        };
        f.subir = [](void *c, uint32_t x, uint32_t y, uint32_t w, uint32_t h, const uint16_t *px, uint8_t, uint8_t) {
            // Nothing is clipped here: the rectangle must lie inside VRAM.
            for (uint32_t j = 0; j < h; j++)
                for (uint32_t i = 0; i < w; i++) de(c)->g->vram[(y + j) * 1024 + x + i] = px[j * w + i];
        };
        f.leer = [](void *c, uint16_t *d) { memcpy(d, de(c)->g->vram, 1024 * 512 * 2); };
        return f;
    }
};

TEST_F(GpuFrente, PruebaDelBackend) {
    std::vector<uint16_t> lectura(1024 * 512);
    BackendSoft bien;
    FuncionesBackend f = bien.funciones();
    EXPECT_EQ(gpu_prueba_backend(&f, lectura.data()), 1);
    for (int i = 0; i < 12; i++) EXPECT_EQ(bien.g->vram[i], 0) << "the test area is cleared";
    BackendSoft roto;
    roto.rectangulo_roto = true;
    FuncionesBackend fr = roto.funciones();
    EXPECT_EQ(gpu_prueba_backend(&fr, lectura.data()), 0);
    // Without a read-back buffer nothing is checked: not a pass.
    EXPECT_EQ(gpu_prueba_backend(&f, nullptr), 0);
}

}  // namespace
