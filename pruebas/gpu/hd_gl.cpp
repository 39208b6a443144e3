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
#include "pruebas/gpu/apoyo_gpu.h"

namespace {

struct Entorno {
    BackendGl *b = nullptr;
    GpuEstado *gpu = nullptr;
    bool abrir(int escala = 1) {
        setenv("LP_NUM_THREADS", "2", 0);
        char e[256] = "";
        if (gl_contexto_abrir(0, e, sizeof e) < 0) return false;
        b = gl_crear(gl_contexto_funcion, escala, 0, e, sizeof e);
        if (!b) return false;
        gpu = gpu_nucleo_sobre(b, 1023, 511);  // drawing area over the whole VRAM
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

// A GP0 upload of w x h words at (x, y).
void subir(GpuEstado *g, int x, int y, int w, int h, const std::vector<uint16_t> &m) {
    gpu_nucleo_gp0(g, 0xA0000000);
    gpu_nucleo_gp0(g, (uint32_t)y << 16 | (uint32_t)x);
    gpu_nucleo_gp0(g, (uint32_t)h << 16 | (uint32_t)w);
    for (size_t i = 0; i < m.size(); i += 2)
        gpu_nucleo_gp0(g, (uint32_t)(i + 1 < m.size() ? m[i + 1] : 0) << 16 | m[i]);
}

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
// ends, clipped to that primitive's drawing area: with a hook and without one (the
// list was empty through the whole frame, so no primitive ever drained it).
TEST(HdGl, CuadroEncoladoTrasLaUltimaPrimitivaLlegaAlFinDelDma) {
    for (int con_gancho : {1, 0}) {
        Entorno e;
        ASSERT_TRUE(e.abrir());
        hd_fijar_proveedor_directo(azul);
        if (con_gancho) hd_fijar_gancho_primitiva([](PrimitivaDescrita *, void *) -> uint32_t { return 0; }, nullptr);
        ASSERT_EQ(hd_gancho_activo(), con_gancho);
        gpu_nucleo_gp0(e.gpu, 0xE4000000 | 200u << 10 | 115u);  // area to (115, 200)
        rect(e.gpu, 0, 0, 0x00F800);
        hd_encolar_rect(9, 100, 100, 16, 16, 0, 0, 0, 0, 255, 0);
        EXPECT_EQ(e.pixel(104, 104), 0) << con_gancho;
        gl_tras_dma(e.b);
        EXPECT_EQ(e.pixel(104, 104), 0x1F << 10) << con_gancho;
        EXPECT_EQ(e.pixel(115, 104), 0x1F << 10) << con_gancho;
        EXPECT_EQ(e.pixel(116, 104), 0) << con_gancho;
        DibujoHd d;
        EXPECT_EQ(hd_sacar_dibujo(&d), 0);
        hd_fijar_gancho_primitiva(nullptr, nullptr);
        hd_fijar_proveedor_directo(nullptr);
    }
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

// Full-scale VRAM texture, RGBA8, of VRAM box x, y, w, h (rows top to bottom).
std::vector<uint8_t> objetivo(BackendGl *b, int x, int y, int w, int h) {
    int S = b->escala;
    std::vector<uint8_t> px((size_t)w * S * h * S * 4);
    gl_vaciar_lote(b);
    gl_enlazar_fbo(b, b->fbo_objetivo);
    b->gl.PixelStorei(GLV_PACK_ALIGNMENT, 1);
    b->gl.ReadPixels(x * S, y * S, w * S, h * S, GLV_RGBA, GLV_UNSIGNED_BYTE, px.data());
    return px;
}

// A textured rectangle (15-bit page at x 256 unless set) through GP0: raw, or
// modulated by colour.
void rect_uv(GpuEstado *g, int x, int y, int u, int v, int w, int h, uint32_t color = 0, uint32_t clut = 0) {
    gpu_nucleo_gp0(g, color ? 0x64000000 | color : 0x65000000);
    gpu_nucleo_gp0(g, (uint32_t)y << 16 | (uint32_t)x);
    gpu_nucleo_gp0(g, clut << 16 | (uint32_t)v << 8 | (uint32_t)u);
    gpu_nucleo_gp0(g, (uint32_t)h << 16 | (uint32_t)w);
}

EntradaCatalogoHd entrada(uint32_t id, const std::vector<uint16_t> &m, int ancho, int alto, int prof) {
    EntradaCatalogoHd c;
    memset(&c, 0, sizeof c);
    c.imagen = id;
    c.huella = hd_huella_pixeles(m.data(), ancho, alto, ancho);
    c.ancho = (uint16_t)ancho;
    c.alto = (uint16_t)alto;
    c.profundidad = (uint8_t)prof;
    return c;
}

std::vector<uint16_t> ruido(int n, uint32_t semilla) {
    std::mt19937 r(semilla);
    std::vector<uint16_t> m((size_t)n);
    for (auto &w : m) w = (uint16_t)((r() & 0x03FF) | 0x0400);
    return m;
}

// Consecutive primitives of one HD image in one drawing area share a batch; another
// area starts a new one.
TEST(HdGl, UnLotePorImagenYArea) {
    Entorno e;
    ASSERT_TRUE(e.abrir());
    hd_reiniciar_catalogo();
    hd_fijar_proveedor_directo(azul);
    catalogar_y_subir(e, 84, 0);
    gl_vaciar_lote(e.b);
    uint32_t lotes = gl_lotes;
    for (int i = 0; i < 10; i++) rect_texturado(e.gpu, 20 * i, 300);
    gl_vaciar_lote(e.b);
    EXPECT_EQ(gl_lotes - lotes, 1u);
    lotes = gl_lotes;
    for (int i = 0; i < 10; i++) {
        if (i == 5) gpu_nucleo_gp0(e.gpu, 0xE4000000 | 511u << 10 | 1000u);
        rect_texturado(e.gpu, 20 * i, 300);
    }
    gl_vaciar_lote(e.b);
    EXPECT_EQ(gl_lotes - lotes, 2u);
    EXPECT_EQ(e.pixel(20 * 9 + 3, 303), 0x1F << 10);
    hd_fijar_proveedor_directo(nullptr);
    hd_reiniciar_catalogo();
}

// Quadrants marked neutral draw the primitive raw; the others keep the game's
// modulation (colour 0x40: half the HD blue).
TEST(HdGl, CuadrantesNeutrosDibujanCrudo) {
    Entorno e;
    ASSERT_TRUE(e.abrir());
    hd_reiniciar_catalogo();
    hd_fijar_proveedor_directo(azul);
    std::vector<uint16_t> m = ruido(16 * 16, 8);
    EntradaCatalogoHd c = entrada(81, m, 16, 16, 16);
    c.cuadrantes_neutros = 0xA;  // top-right and bottom-right
    ASSERT_GE(hd_registrar_imagen(&c, m.data(), 16), 0);
    subir(e.gpu, 256, 0, 16, 16, m);
    gpu_nucleo_gp0(e.gpu, 0xE1000000 | 4u | 2u << 7);
    hd_cerrar_cuadro();
    for (int q = 0; q < 4; q++) rect_uv(e.gpu, 20 * q, 300, q % 2 * 8, q / 2 * 8, 8, 8, 0x404040);
    const int azul5[4] = {15, 31, 15, 31};
    for (int q = 0; q < 4; q++) EXPECT_EQ(e.pixel(20 * q + 3, 303), azul5[q] << 10) << "quadrant " << q;
    hd_cerrar_cuadro();
    uint32_t st[4];
    hd_estadisticas(st);
    EXPECT_EQ(st[2], 4u) << "replaced primitives of the last frame";
    hd_fijar_proveedor_directo(nullptr);
    hd_reiniciar_catalogo();
}

// Two images of one atlas: HD art twice the game's size, left half red, right half
// green. At scale 4 the edge sub-pixels sample a quarter of a neighbouring HD texel;
// the lim box keeps each image's samples inside its own texels, while a draw of the
// whole atlas shows the filter mixing the two at their border.
uint8_t arte_atlas[64 * 32 * 4];
const uint8_t *atlas(IdImagenHd, int32_t *w, int32_t *h) {
    for (int i = 0; i < 64 * 32; i++) {
        uint8_t *p = arte_atlas + i * 4;
        bool izquierda = i % 64 < 32;
        p[0] = izquierda ? 255 : 0, p[1] = izquierda ? 0 : 255, p[2] = 0, p[3] = 255;
    }
    *w = 64, *h = 32;
    return arte_atlas;
}

TEST(HdGl, CajaLimSinSangradoEntreImagenesDelAtlas) {
    Entorno e;
    ASSERT_TRUE(e.abrir(4));
    ASSERT_EQ(e.b->escala, 4);
    hd_reiniciar_catalogo();
    hd_fijar_proveedor_directo(atlas);
    std::vector<uint16_t> m = ruido(32 * 16, 9);
    EntradaCatalogoHd c = entrada(82, m, 32, 16, 16);
    ASSERT_GE(hd_registrar_imagen(&c, m.data(), 32), 0);
    subir(e.gpu, 256, 0, 32, 16, m);
    gpu_nucleo_gp0(e.gpu, 0xE1000000 | 4u | 2u << 7);
    rect_uv(e.gpu, 0, 300, 0, 0, 16, 16);    // left image
    rect_uv(e.gpu, 32, 300, 16, 0, 16, 16);  // right image
    rect_uv(e.gpu, 64, 300, 0, 0, 32, 16);   // the whole atlas
    std::vector<uint8_t> px = objetivo(e.b, 0, 300, 96, 16);
    const int S = 4, ancho = 96 * S;
    auto en = [&](int x, int y) { return &px[((size_t)y * ancho + x) * 4]; };
    int sangrado = 0;
    for (int y = 0; y < 16 * S; y++)
        for (int x = 0; x < 16 * S; x++) {
            const uint8_t *a = en(x, y), *d = en(32 * S + x, y);
            sangrado += a[0] != 255 || a[1] != 0 || d[0] != 0 || d[1] != 255;
        }
    EXPECT_EQ(sangrado, 0);
    // The whole atlas: the last sub-pixel of texel 15 and the first of texel 16 mix.
    const uint8_t *borde = en(64 * S + 16 * S - 1, 8), *otro = en(64 * S + 16 * S, 8);
    EXPECT_GT(borde[1], 0);
    EXPECT_LT(borde[0], 255);
    EXPECT_GT(otro[0], 0);
    hd_fijar_proveedor_directo(nullptr);
    hd_reiniciar_catalogo();
}

// Indexed sharp text: each deferred record takes its 16 CLUT entries from the layer's
// VRAM copy (what GP0 uploaded), and the output shows that palette. Two rows of CLUT
// give two records that do not share a palette; rewriting a row sends its record into
// VRAM with the old colours, and the next deferral takes the new ones.
uint8_t arte_indices[64 * 64 * 4];
const uint8_t *indices(IdImagenHd, int32_t *w, int32_t *h) {
    for (int i = 0; i < 64 * 64; i++) {
        uint8_t *p = arte_indices + i * 4;
        p[0] = (uint8_t)((i % 64 / 16 + 1) * 17), p[1] = p[2] = 0, p[3] = 255;  // index x / 16 + 1
    }
    *w = *h = 64;
    return arte_indices;
}

uint16_t entrada_clut(int fila, int i) {
    return (uint16_t)(((i * 6 + fila * 3) & 31) | ((i * 4) & 31) << 5 | (fila * 9 + 2) << 10);
}

TEST(HdGl, TextoNitidoIndexadoTomaLaPaletaDeLaCopia) {
    Entorno e;
    ASSERT_TRUE(e.abrir());
    hd_reiniciar_catalogo();
    hd_fijar_proveedor_directo(indices);
    std::vector<uint16_t> m = ruido(4 * 16, 10);
    EntradaCatalogoHd c = entrada(83, m, 4, 16, 4);
    c.indexada = c.nitida = 1;
    ASSERT_GE(hd_registrar_imagen(&c, m.data(), 4), 0);
    subir(e.gpu, 256, 0, 4, 16, m);
    auto cluts = [&](int cambio) {
        for (int fila = 0; fila < 2; fila++) {
            std::vector<uint16_t> row(16, 0);
            for (int i = 1; i < 16; i++) row[(size_t)i] = entrada_clut(fila + cambio, i);
            subir(e.gpu, 0, 480 + fila, 16, 1, row);
        }
    };
    cluts(0);
    ASSERT_TRUE(hd_es_texto(83));
    ASSERT_TRUE(hd_es_indexada(83));

    FuncionesGl &gl = e.b->gl;
    uint32_t tex = 0, fbo = 0;
    gl.GenTextures(1, &tex);
    gl.BindTexture(GLV_TEXTURE_2D, tex);
    gl.TexImage2D(GLV_TEXTURE_2D, 0, (int)GLV_RGBA8, 960, 720, 0, GLV_RGBA, GLV_UNSIGNED_BYTE, nullptr);
    gl.GenFramebuffers(1, &fbo);
    gl.BindFramebuffer(GLV_FRAMEBUFFER, fbo);
    gl.FramebufferTexture2D(GLV_FRAMEBUFFER, GLV_COLOR_ATTACHMENT0, GLV_TEXTURE_2D, tex, 0);
    PantallaGpu p;
    memset(&p, 0, sizeof p);
    p.ancho = 320;
    p.alto = 240;
    gl_fijar_texto_nitido(e.b, 1);
    std::vector<uint8_t> salida(960 * 720 * 4);
    auto presentar = [&]() {
        gl.BindFramebuffer(GLV_FRAMEBUFFER, fbo);
        gl.Viewport(0, 0, 960, 720);
        gl.ClearColor(0, 0, 0, 1);
        gl.Clear(GLV_COLOR_BUFFER_BIT);
        gl_invalidar_enlaces(e.b);
        gl_presentar_vram(e.b, &p, fbo, 0, 0, 960, 720);
        gl.BindFramebuffer(GLV_FRAMEBUFFER, fbo);
        gl.PixelStorei(GLV_PACK_ALIGNMENT, 1);
        gl.ReadPixels(0, 0, 960, 720, GLV_RGBA, GLV_UNSIGNED_BYTE, salida.data());
        gl_invalidar_enlaces(e.b);
    };
    presentar();  // the layer turns on for the next frame
    ASSERT_EQ(e.b->texto_nitido_activo, 1u);
    // Output pixel at the middle of index band i (1..4) of a record at VRAM (x, 10):
    // 3 output pixels a VRAM pixel, 12 an index band.
    auto colores = [&](int x, int fila, const char *que) {
        for (int i = 1; i <= 4; i++) {
            int ox = 3 * x + 12 * (i - 1) + 6, oy = 3 * 10 + 20;
            const uint8_t *q = &salida[((size_t)(719 - oy) * 960 + ox) * 4];
            uint16_t w = entrada_clut(fila, i);
            int esperado[3] = {(w & 31) * 8, (w >> 5 & 31) * 8, (w >> 10 & 31) * 8};
            for (int k = 0; k < 3; k++) EXPECT_NEAR(q[k], esperado[k], 2) << que << " index " << i << " channel " << k;
        }
    };
    gpu_nucleo_gp0(e.gpu, 0xE1000000 | 4u);  // 4-bit page at x 256
    rect_uv(e.gpu, 10, 10, 0, 0, 16, 16, 0, 480u << 6);
    rect_uv(e.gpu, 40, 10, 0, 0, 16, 16, 0, 481u << 6);
    EXPECT_EQ(gl_diferidos_cantidad(e.b), 2);
    presentar();
    EXPECT_EQ(gl_diferidos_presentados, 2u);
    colores(10, 0, "row 480");
    colores(40, 1, "row 481");

    uint32_t volcados = gl_diferidos_volcados;
    cluts(2);  // both rows rewritten: both records go into VRAM first
    EXPECT_EQ(gl_diferidos_cantidad(e.b), 0);
    EXPECT_EQ(gl_diferidos_volcados, volcados + 2);
    std::vector<uint16_t> vram(1024 * 512);
    gl_leer_vram(e.b, vram.data());
    EXPECT_EQ(vram[18 * 1024 + 10 + 1] & 0x7FFF, entrada_clut(0, 1)) << "flushed with the old palette";
    rect_uv(e.gpu, 10, 10, 0, 0, 16, 16, 0, 480u << 6);
    rect_uv(e.gpu, 40, 10, 0, 0, 16, 16, 0, 481u << 6);
    presentar();
    colores(10, 2, "row 480 rewritten");
    colores(40, 3, "row 481 rewritten");

    gl.DeleteFramebuffers(1, &fbo);
    gl.DeleteTextures(1, &tex);
    gl_invalidar_enlaces(e.b);
    hd_fijar_proveedor_directo(nullptr);
    hd_reiniciar_catalogo();
}

}  // namespace
