// The HD layer's hook, draw list and DMA-node hook through the real OpenGL back-end
// on an in-process context.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "gpu/gl.h"
#include "gpu/gl_contexto.h"
#include "gpu/gl_interno.h"
#include "gpu/hd.h"

namespace {

struct Entorno {
    BackendGl *b = nullptr;
    GpuEstado *gpu = nullptr;
    bool abrir() {
        setenv("LP_NUM_THREADS", "2", 0);
        char e[256] = "";
        if (gl_contexto_abrir(0, e, sizeof e) < 0) return false;
        b = gl_crear(gl_contexto_funcion, 1, 0, e, sizeof e);
        if (!b) return false;
        gpu = gpu_nucleo_crear();
        FuncionesBackend f;
        gl_funciones(b, &f);
        gpu_nucleo_enlazar(gpu, &f, GPU_MODO_MIXTO);
        // Drawing area over the whole VRAM.
        gpu_nucleo_gp0(gpu, 0xE3000000);
        gpu_nucleo_gp0(gpu, 0xE4000000 | 511u << 10 | 1023u);
        return true;
    }
    ~Entorno() {
        if (gpu) gpu_nucleo_destruir(gpu);
        gl_destruir(b);
        gl_contexto_cerrar();
    }
    uint16_t pixel(int x, int y) {
        std::vector<uint16_t> v(1024 * 512);
        gl_leer_vram(b, v.data());
        return v[(size_t)y * 1024 + x];
    }
    // A linked-list DMA as the bus runs it: the core walks the list, then the back-end.
    void dma(const std::vector<uint8_t> &ram, uint32_t inicio) {
        gpu_nucleo_dma(gpu, ram.data(), 0x1FFFFF, inicio);
        gl_tras_dma(b);
    }
};

// A 16x16 flat rectangle of colour r at (x, y).
void rect(GpuEstado *g, int x, int y, uint32_t r) {
    gpu_nucleo_gp0(g, 0x60000000 | r);
    gpu_nucleo_gp0(g, (uint32_t)y << 16 | (uint32_t)x);
    gpu_nucleo_gp0(g, 16u << 16 | 16u);
}

std::vector<PrimitivaDescrita> vistas;
uint32_t gancho(PrimitivaDescrita *p, void *) {
    vistas.push_back(*p);
    // Takes the red rectangles and queues a draw in their place.
    if (p->r == 0xF8) {
        hd_encolar_rect(9, (int32_t)p->x0, (int32_t)p->y0, 16, 16, 0, 0, 0, 0, 255, 0);
        return 1;
    }
    return 0;
}

int llamadas_cuadro = 0;
void en_cuadro() {
    llamadas_cuadro++;
    hd_encolar_rect(8, 0, 0, 4, 4, 0, 0, 0, 0, 255, 0);
}

int nodos_vistos = 0;
void en_nodo(void *a) { nodos_vistos += *(int *)a; }

void poner_u32(std::vector<uint8_t> &ram, uint32_t dir, uint32_t v) { memcpy(&ram[dir], &v, 4); }

TEST(HdGl, GanchoCallbacksYNodoDeLista) {
    Entorno e;
    ASSERT_TRUE(e.abrir());
    vistas.clear();
    hd_fijar_gancho_primitiva(gancho, nullptr);
    rect(e.gpu, 0, 0, 0x0000F8);    // red: taken by the hook
    rect(e.gpu, 32, 0, 0x00F800);  // green: drawn
    ASSERT_EQ(vistas.size(), 2u);
    EXPECT_EQ(vistas[0].tipo, 1u);
    EXPECT_EQ(vistas[1].x0, 32u);
    EXPECT_EQ(vistas[1].x1, 47u);
    EXPECT_EQ(e.pixel(4, 4), 0);
    EXPECT_EQ(e.pixel(36, 4), 0x1F << 5);
    // The queued draw was drained before the green rectangle.
    DibujoHd d;
    EXPECT_EQ(hd_sacar_dibujo(&d), 0);

    // Guest list: three nodes, the middle one armed (any KSEG alias of its address).
    std::vector<uint8_t> ram(0x200000, 0);
    const uint32_t nodos[3] = {0x100, 0x200, 0x300};
    for (int i = 0; i < 3; i++) {
        uint32_t siguiente = i < 2 ? nodos[i + 1] : 0xFFFFFF;
        poner_u32(ram, nodos[i], 3u << 24 | siguiente);
        poner_u32(ram, nodos[i] + 4, 0x60001000);
        poner_u32(ram, nodos[i] + 8, (uint32_t)(100 + 20 * i));
        poner_u32(ram, nodos[i] + 12, 16u << 16 | 16u);
    }
    int peso = 1;
    hd_gancho_nodo_lista(0x80000200, en_nodo, &peso);
    hd_agregar_callback_cuadro(en_cuadro);
    vistas.clear();
    e.dma(ram, 0x100);
    EXPECT_EQ(nodos_vistos, 1);
    EXPECT_EQ(vistas.size(), 3u);
    // The callback ran after the list and its draw was drained in the same DMA.
    EXPECT_EQ(llamadas_cuadro, 1);
    EXPECT_EQ(hd_sacar_dibujo(&d), 0);
    e.dma(ram, 0x100);
    EXPECT_EQ(nodos_vistos, 1);
    hd_gancho_nodo_lista(0x200, en_nodo, &peso);
    e.dma(ram, 0x100);
    EXPECT_EQ(nodos_vistos, 2);
    EXPECT_EQ(llamadas_cuadro, 3);

    // Without a hook the callbacks rest; a queued draw still drains at the next primitive.
    hd_fijar_gancho_primitiva(nullptr, nullptr);
    e.dma(ram, 0x100);
    EXPECT_EQ(llamadas_cuadro, 3);
    hd_encolar_rect(7, 0, 0, 4, 4, 0, 0, 0, 0, 255, 0);
    EXPECT_TRUE(hd_gancho_activo());
    rect(e.gpu, 64, 0, 0x0000F8);
    EXPECT_FALSE(hd_gancho_activo());
    EXPECT_EQ(e.pixel(68, 4), 0x1F);
}

// A solid blue HD image for any id.
uint8_t arte_azul[32 * 32 * 4];
const uint8_t *azul(IdImagenHd, int32_t *w, int32_t *h) {
    for (int i = 0; i < 32 * 32; i++) arte_azul[i * 4 + 2] = arte_azul[i * 4 + 3] = 255;
    *w = *h = 32;
    return arte_azul;
}

// Catalogues a 16x16 16-bit noise image (no blue, never 0) and uploads it at (256, 0)
// through GP0.
std::vector<uint16_t> catalogar_y_subir(Entorno &e, uint32_t id, uint8_t nitida) {
    std::mt19937 r(5);
    std::vector<uint16_t> m(16 * 16);
    for (auto &w : m) w = (uint16_t)((r() & 0x03FF) | 0x0400);
    EntradaCatalogoHd c;
    memset(&c, 0, sizeof c);
    c.imagen = id;
    c.huella = hd_huella_pixeles(m.data(), 16, 16, 16);
    c.ancho = c.alto = 16;
    c.profundidad = 16;
    c.alfa = nitida;
    c.nitida = nitida;
    EXPECT_GE(hd_registrar_imagen(&c, m.data(), 16), 0);
    gpu_nucleo_gp0(e.gpu, 0xA0000000);
    gpu_nucleo_gp0(e.gpu, 256);
    gpu_nucleo_gp0(e.gpu, 16u << 16 | 16u);
    for (size_t i = 0; i < m.size(); i += 2) gpu_nucleo_gp0(e.gpu, (uint32_t)m[i + 1] << 16 | m[i]);
    EXPECT_EQ(hd_listar_zonas(nullptr, 0), 1);
    return m;
}

void rect_texturado(GpuEstado *g, int x, int y) {
    gpu_nucleo_gp0(g, 0xE1000000 | 4u | 2u << 7);  // 15-bit page at x 256
    gpu_nucleo_gp0(g, 0x65000000);
    gpu_nucleo_gp0(g, (uint32_t)y << 16 | (uint32_t)x);
    gpu_nucleo_gp0(g, 0);
    gpu_nucleo_gp0(g, 16u << 16 | 16u);
}

// A catalogued 16-bit image uploaded through GP0 is recognised, and a textured
// rectangle over it draws the HD art through the normal primitive path; the cache
// then reports its texture.
TEST(HdGl, CargaReconocidaSeDibujaConSuArteHd) {
    Entorno e;
    ASSERT_TRUE(e.abrir());
    hd_reiniciar_catalogo();
    hd_fijar_proveedor_directo(azul);
    std::vector<uint16_t> m = catalogar_y_subir(e, 77, 0);
    rect_texturado(e.gpu, 0, 256);
    EXPECT_EQ(e.pixel(3, 259), 0x1F << 10);
    EXPECT_EQ(e.pixel(12, 270), 0x1F << 10);
    uint32_t st[4];
    hd_estadisticas(st);
    EXPECT_EQ(st[3], 1u);
    // Without the layer's textures the game's own texels are drawn.
    hd_fijar_texturas(0);
    rect_texturado(e.gpu, 32, 256);
    EXPECT_EQ(e.pixel(32 + 3, 259), m[3 * 16 + 3]);
    hd_fijar_texturas(1);
    hd_fijar_proveedor_directo(nullptr);
    hd_reiniciar_catalogo();
}

// A quad queued after the frame's last primitive is drawn from its HD art when the DMA
// ends, clipped to that primitive's drawing area.
TEST(HdGl, CuadroEncoladoTrasLaUltimaPrimitivaLlegaAlFinDelDma) {
    Entorno e;
    ASSERT_TRUE(e.abrir());
    hd_fijar_proveedor_directo(azul);
    hd_fijar_gancho_primitiva([](PrimitivaDescrita *, void *) -> uint32_t { return 0; }, nullptr);
    gpu_nucleo_gp0(e.gpu, 0xE4000000 | 200u << 10 | 115u);  // area to (115, 200)
    rect(e.gpu, 0, 0, 0x00F800);
    hd_encolar_rect(9, 100, 100, 16, 16, 0, 0, 0, 0, 255, 0);
    EXPECT_EQ(e.pixel(104, 104), 0);
    gl_tras_dma(e.b);
    EXPECT_EQ(e.pixel(104, 104), 0x1F << 10);
    EXPECT_EQ(e.pixel(115, 104), 0x1F << 10);
    EXPECT_EQ(e.pixel(116, 104), 0);
    hd_fijar_gancho_primitiva(nullptr, nullptr);
    hd_fijar_proveedor_directo(nullptr);
}

// Sharp text reaches the deferred list from the normal draw path while the output
// takes it, and a VRAM read draws it into VRAM first.
TEST(HdGl, TextoNitidoSeDifiereDesdeLaPrimitiva) {
    Entorno e;
    ASSERT_TRUE(e.abrir());
    hd_reiniciar_catalogo();
    hd_fijar_proveedor_directo(azul);
    catalogar_y_subir(e, 78, 1);
    ASSERT_TRUE(hd_es_texto(78));
    e.b->texto_nitido_activo = 1;
    rect_texturado(e.gpu, 0, 256);
    EXPECT_EQ(gl_diferidos_cantidad(e.b), 1);
    EXPECT_EQ(e.pixel(3, 259), 0x1F << 10);
    EXPECT_EQ(gl_diferidos_cantidad(e.b), 0);
    hd_fijar_proveedor_directo(nullptr);
    hd_reiniciar_catalogo();
}

}  // namespace
