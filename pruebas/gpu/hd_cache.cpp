// HD texture cache, its loader jobs and image halving, on a real GL context with test
// providers; the clock and the thread services are injected.
#include <gtest/gtest.h>
#include <SDL3/SDL.h>
#include <pthread.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "gpu/gl.h"
#include "gpu/gl_contexto.h"
#include "gpu/gl_interno.h"
#include "gpu/hd.h"
#include "nucleo/registro.h"
#include "plataforma/plataforma.h"
#include "pruebas/gpu/apoyo_gpu.h"

namespace {

// Worker provider: an id's image is a w x h gradient (ids 500-509 4000 x 1000); ids
// from 900 on give nothing.
std::atomic<int> pedidos{0};
int32_t lado_prueba = 4;
std::atomic<int> demora_ms{0};
std::string nombre_hilo;

uint8_t *imagen(uint32_t id, int32_t w, int32_t h) {
    uint8_t *p = (uint8_t *)malloc((size_t)w * (size_t)h * 4);
    for (int32_t i = 0; i < w * h; i++) {
        p[i * 4] = (uint8_t)id;
        p[i * 4 + 1] = (uint8_t)i;
        p[i * 4 + 2] = 7;
        p[i * 4 + 3] = 255;
    }
    return p;
}

uint8_t *cargar(IdImagenHd id, int32_t *w, int32_t *h) {
    pedidos++;
    char n[32] = "";
    pthread_getname_np(pthread_self(), n, sizeof n);
    nombre_hilo = n;
    for (int i = 0; i < demora_ms.load(); i++) SDL_Delay(1);
    if (id >= 900) return nullptr;
    bool grande = id >= 500 && id < 510;
    *w = grande ? 4000 : lado_prueba;
    *h = grande ? 1000 : lado_prueba;
    return imagen(id, *w, *h);
}
int diferible(IdImagenHd id) { return id >= 100; }

// Main-thread provider: ids below 100, 4x4 canvases; ids 7 and 17 have one translucent
// pixel.
uint8_t lienzo[64];
const uint8_t *directo(IdImagenHd id, int32_t *w, int32_t *h) {
    for (int i = 0; i < 16; i++) {
        lienzo[i * 4] = (uint8_t)id;
        lienzo[i * 4 + 1] = lienzo[i * 4 + 2] = 0;
        lienzo[i * 4 + 3] = ((id == 7 || id == 17) && i == 5) ? 128 : 255;
    }
    *w = *h = 4;
    return lienzo;
}

uint64_t reloj = 0;
uint64_t reloj_prueba(void) { return reloj; }

struct Cache : ::testing::Test {
    BackendGl *b = nullptr;
    void SetUp() override {
        char e[256] = "";
        b = gl_abrir_prueba(1, e, sizeof e);
        ASSERT_NE(b, nullptr) << e;
        ServiciosGl s = {registro_escribir, nullptr, plataforma_hilo_lanzar, plataforma_hilo_esperar};
        gl_fijar_servicios(&s);
        hd_fijar_proveedor(cargar, diferible);
        hd_fijar_proveedor_directo(directo);
        gl_fijar_hd(b, 1ull << 30, 0);
        pedidos = 0;
        demora_ms = 0;
        lado_prueba = 4;
        reloj = 0;
    }
    void TearDown() override {
        gl_cerrar_prueba(b);
        ServiciosGl s = {registro_escribir, nullptr, nullptr, nullptr};
        gl_fijar_servicios(&s);
        hd_fijar_proveedor(nullptr, nullptr);
        hd_fijar_proveedor_directo(nullptr);
    }
    // An 8x8 raw textured rectangle at the origin over the game's texels uploaded at VRAM
    // x 640 (never 0: that discards), replaced by HD image 31.
    void cuadro_de_31(PrimitivaGpu *p, ReemplazoHd *r) {
        std::vector<uint16_t> texeles(8 * 8, 0x0421);
        gl_subir_vram(b, 640, 0, 8, 8, texeles.data(), 0, 0);
        *p = base(GPU_RECTANGULO);
        p->texturada = p->cruda = 1;
        p->profundidad = 2;
        p->pagina_x = 640;
        p->vertices[0] = vert(0, 0);
        p->ancho = p->alto = 8;
        memset(r, 0, sizeof *r);
        r->imagen = 31;
        r->ancho = r->alto = 8;
    }
    // Asks until the job's result is in (the worker finishes on its own).
    uint32_t esperar(uint32_t id) {
        for (int i = 0; i < 5000; i++) {
            uint32_t t = gl_textura_hd(b, id);
            if (t) return t;
            SDL_Delay(1);
        }
        return 0;
    }
};

TEST(Reducir, MitadPonderadaPorAlfa) {
    // 3x1: (10,0,0,a255) (50,0,0,a85) (9,9,9,a200) -> first pixel the alpha-weighted
    // mean of both pixels counted twice (rows repeat), second equals pixel 3.
    uint8_t p[12] = {10, 0, 0, 255, 50, 0, 0, 85, 9, 9, 9, 200};
    int32_t w = 3, h = 1;
    gl_reducir_mitad(p, &w, &h);
    EXPECT_EQ(w, 2);
    EXPECT_EQ(h, 1);
    uint32_t a = 2 * 255 + 2 * 85;
    EXPECT_EQ(p[0], (2 * 10 * 255 + 2 * 50 * 85) / a);
    EXPECT_EQ(p[3], (a + 2) >> 2);
    EXPECT_EQ(memcmp(p + 4, (const uint8_t[]){9, 9, 9, 200}, 4), 0);

    uint8_t t[16] = {200, 100, 50, 0, 1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0};
    w = h = 2;
    gl_reducir_mitad(t, &w, &h);
    EXPECT_EQ(w * h, 1);
    EXPECT_EQ(memcmp(t, (const uint8_t[]){0, 0, 0, 0}, 4), 0);
}

TEST_F(Cache, AciertoRefrescaSelloYLaEntrada769ExpulsaLaMasVieja) {
    hd_fijar_proveedor(nullptr, nullptr);  // main-thread canvases for every id
    for (uint32_t id = 1000; id < 1000 + 768; id++) ASSERT_NE(gl_textura_hd(b, id), 0u);
    EXPECT_EQ(gl_texturas_cache, 768u);
    uint32_t primera = gl_textura_hd(b, 1000);  // a hit: 1001 is now the oldest
    ASSERT_NE(gl_textura_hd(b, 2000), 0u);
    EXPECT_EQ(gl_texturas_cache, 768u);
    EXPECT_TRUE(gl_textura_hd_en_cache(b, primera));
    uint64_t subidas = gl_texturas_hd;
    gl_textura_hd(b, 1001);
    EXPECT_EQ(gl_texturas_hd, subidas + 1) << "1001 had been evicted";
}

TEST_F(Cache, TopeDeBytesYImagenMayorQueElTope) {
    hd_fijar_proveedor(nullptr, nullptr);
    gl_fijar_hd(b, 3 * 64, 0);  // three 4x4 images
    for (uint32_t id = 1; id <= 4; id++) ASSERT_NE(gl_textura_hd(b, id), 0u);
    EXPECT_EQ(gl_texturas_cache, 3u);
    EXPECT_EQ(gl_bytes_cache, 3u * 64);
    gl_fijar_hd(b, 10, 0);
    ASSERT_NE(gl_textura_hd(b, 5), 0u);
    EXPECT_EQ(gl_texturas_cache, 1u);
    EXPECT_EQ(gl_bytes_cache, 64u);
}

TEST_F(Cache, RefrescoRecargaEnElMismoNombre) {
    hd_fijar_proveedor(nullptr, nullptr);
    uint32_t t = gl_textura_hd(b, 3);
    ASSERT_NE(t, 0u);
    uint64_t subidas = gl_texturas_hd;
    EXPECT_EQ(gl_textura_hd(b, 3), t);
    EXPECT_EQ(gl_texturas_hd, subidas);
    hd_refrescar_imagen(3);
    EXPECT_EQ(gl_textura_hd(b, 3), t);
    EXPECT_EQ(gl_texturas_hd, subidas + 1);
    EXPECT_EQ(gl_bytes_cache, 64u);
    EXPECT_EQ(gl_texturas_cache, 1u);
}

TEST_F(Cache, CuatroTrabajosEnHilosDeCarga) {
    demora_ms = 200;
    for (uint32_t id = 100; id < 105; id++) EXPECT_EQ(gl_textura_hd(b, id), 0u);
    EXPECT_EQ(gl_textura_hd(b, 100), 0u) << "a second request while its job runs";
    demora_ms = 0;
    EXPECT_NE(esperar(100), 0u);
    EXPECT_NE(esperar(104), 0u) << "the fifth starts once a slot is free";
    for (uint32_t id = 101; id < 104; id++) EXPECT_NE(esperar(id), 0u);
    EXPECT_EQ(pedidos.load(), 5);
    EXPECT_EQ(nombre_hilo, "tessarn-carga");
}

// Taking finished results in keeps to the frame's cap: past it, only until a slot is
// free. Jobs run at their start but report through a worker handle, so their slots
// stay finished until taken; the clock steps 3000 µs at every reading.
uint64_t reloj_a_pasos(void) { return reloj += 3000; }
TareaHilo *lanzar_en_linea(void (*f)(void *), void *a) {
    static int marca;
    f(a);
    return (TareaHilo *)&marca;
}
int ya_hecho(TareaHilo *, int) { return 1; }

TEST_F(Cache, ResultadosTerminadosDentroDelTope) {
    ServiciosGl s = {registro_escribir, reloj_a_pasos, lanzar_en_linea, ya_hecho};
    gl_fijar_servicios(&s);
    for (uint32_t id = 100; id < 104; id++) {
        b->tiempo_cargas = 3500;  // under the cap, crossed by the first reading: no result taken
        EXPECT_EQ(gl_textura_hd(b, id), 0u);
    }
    EXPECT_EQ(gl_texturas_cache, 0u);
    b->tiempo_cargas = 0;
    EXPECT_EQ(gl_textura_hd(b, 200), 0u);  // two results taken (the second crosses the cap), its job started
    EXPECT_EQ(gl_texturas_cache, 2u);
    s.microsegundos = nullptr;
    gl_fijar_servicios(&s);
    EXPECT_NE(gl_textura_hd(b, 200), 0u);
    for (uint32_t id = 100; id < 104; id++) EXPECT_NE(gl_textura_hd(b, id), 0u) << id;
    EXPECT_EQ(pedidos.load(), 5);
}

// Jobs run at their start and report through a worker handle: four finished slots
// never asked for again still free up for the next id, and their results are taken in.
TEST_F(Cache, RanurasTerminadasSinPedirseOtraVezSeLiberan) {
    ServiciosGl s = {registro_escribir, nullptr, lanzar_en_linea, ya_hecho};
    gl_fijar_servicios(&s);
    for (uint32_t id = 100; id < 104; id++) gl_textura_hd(b, id);
    EXPECT_NE(esperar(200), 0u);
    EXPECT_EQ(gl_texturas_cache, 5u);
}

TEST_F(Cache, TrabajoSinPixelesNoSeVuelveAPedir) {
    EXPECT_EQ(gl_textura_hd(b, 900), 0u);
    for (int i = 0; i < 5000 && pedidos.load() == 0; i++) SDL_Delay(1);
    SDL_Delay(20);
    EXPECT_EQ(gl_textura_hd(b, 900), 0u);  // the empty result is taken
    int n = pedidos.load();
    for (int i = 0; i < 5; i++) EXPECT_EQ(gl_textura_hd(b, 900), 0u);
    EXPECT_EQ(pedidos.load(), n);
    EXPECT_EQ(n, 1);
}

TEST_F(Cache, TopeDeTiempoPorCuadro) {
    ServiciosGl s = {registro_escribir, reloj_prueba, nullptr, nullptr};
    gl_fijar_servicios(&s);
    hd_fijar_proveedor(nullptr, nullptr);
    uint32_t t = gl_textura_hd(b, 1);
    ASSERT_NE(t, 0u);
    b->tiempo_cargas = 4001;
    uint32_t pospuestas = gl_cargas_pospuestas;
    EXPECT_EQ(gl_textura_hd(b, 2), 0u);
    EXPECT_EQ(gl_cargas_pospuestas, pospuestas + 1);
    EXPECT_EQ(gl_textura_hd(b, 1), t) << "hits still return";
    gl_reiniciar_presente(b);
    EXPECT_NE(gl_textura_hd(b, 2), 0u);
}

TEST_F(Cache, ReduccionAlLadoMaximo) {
    hd_marcar_id(501, 1);  // indexed
    hd_marcar_id(502, 2);  // sharp text
    hd_marcar_id(504, 4);  // never halved
    struct Caso {
        int32_t lado;
        uint32_t id;
        uint64_t bytes;
        uint32_t achicadas;
    } casos[] = {{1024, 500, 1000ull * 250 * 4, 1},
                 {0, 500, 4000ull * 1000 * 4, 0},
                 {1024, 501, 4000ull * 1000 * 4, 0},
                 {1024, 502, 4000ull * 1000 * 4, 0},
                 {1024, 504, 4000ull * 1000 * 4, 0}};
    for (const Caso &c : casos) {
        gl_liberar_cache_hd(b);
        gl_fijar_hd(b, 1ull << 30, c.lado);
        uint32_t antes = gl_imagenes_achicadas;
        uint32_t t = esperar(c.id);
        ASSERT_NE(t, 0u);
        EXPECT_EQ(gl_bytes_cache, c.bytes) << c.lado;
        int32_t w = 0, h = 0;
        ASSERT_TRUE(gl_entrada_hd(b, t, &w, &h, nullptr));
        EXPECT_EQ(w, 4000);
        EXPECT_EQ(h, 1000);
        EXPECT_EQ(gl_imagenes_achicadas - antes, c.achicadas);
    }
}

// An image with a side over the context's largest texture: halved further when it may
// be halved, else refused into the failed list (never asked of the worker again).
TEST_F(Cache, LadoMayorQueLaTexturaMaxima) {
    hd_marcar_id(503, 1);
    b->lado_gl = 1024;
    gl_fijar_hd(b, 1ull << 30, 0);
    uint32_t t = esperar(500);
    ASSERT_NE(t, 0u);
    EXPECT_EQ(gl_bytes_cache, 1000ull * 250 * 4);
    int n = pedidos.load();
    EXPECT_EQ(gl_textura_hd(b, 503), 0u);
    for (int i = 0; i < 5000 && pedidos.load() == n; i++) SDL_Delay(1);
    SDL_Delay(50);
    EXPECT_EQ(gl_textura_hd(b, 503), 0u);  // the result is taken and refused
    for (int i = 0; i < 3; i++) EXPECT_EQ(gl_textura_hd(b, 503), 0u);
    EXPECT_EQ(pedidos.load(), n + 1);
    EXPECT_EQ(gl_texturas_cache, 1u);
}

// Only sharp-text images with a pixel below full alpha are translucent.
TEST_F(Cache, TranslucidaSoloParaTextoNitido) {
    hd_marcar_id(7, 2);
    hd_marcar_id(8, 2);
    struct Caso {
        uint32_t id;
        int translucida;
    } casos[] = {{7, 1}, {8, 0}, {17, 0}};
    for (const Caso &c : casos) {
        uint32_t t = gl_textura_hd(b, c.id);
        int tr = -1;
        ASSERT_TRUE(gl_entrada_hd(b, t, nullptr, nullptr, &tr));
        EXPECT_EQ(tr, c.translucida) << c.id;
    }
}

// Evicting a texture the pending batch still uses: the batch is drawn first, so a new
// image that GL gives the same name never shows in its place.
TEST_F(Cache, ExpulsarDibujaAntesElLotePendiente) {
    hd_fijar_proveedor(nullptr, nullptr);
    gl_fijar_hd(b, 64, 0);  // one 4x4 image
    uint32_t t = gl_textura_hd(b, 31);
    ASSERT_NE(t, 0u);
    PrimitivaGpu p;
    ReemplazoHd r;
    cuadro_de_31(&p, &r);
    gl_encolar_primitiva(b, &p, 0, 0, 7, 7, t, &r);
    ASSERT_GT(b->lote_cantidad, 0);
    ASSERT_NE(gl_textura_hd(b, 63), 0u);  // evicts 31
    gl_vaciar_lote(b);
    std::vector<uint16_t> vram(1024 * 512);
    gl_leer_vram(b, vram.data());
    EXPECT_EQ(vram[3 * 1024 + 3] & 31, 31 >> 3) << "drawn with the evicted image's art";
}

// A feature quad whose texture a flushed sharp-text record evicts (its own texture
// loaded over the quad's, with room for one) is drawn with its own art, and the record
// with the record's.
TEST_F(Cache, RegistroVolcadoNoLeQuitaLaTexturaAlCuadro) {
    hd_fijar_proveedor(nullptr, nullptr);
    gl_fijar_hd(b, 64, 0);
    PrimitivaGpu p;
    ReemplazoHd r;
    cuadro_de_31(&p, &r);
    int16_t tex[4] = {640, 0, 647, 7}, clut[4] = {1, 1, 0, 0};
    ASSERT_EQ(gl_diferir_hd(b, &p, 0, 0, 7, 7, &r, tex, clut), 1);
    DibujoHd d;
    memset(&d, 0, sizeof d);
    d.imagen = 63, d.x = 4, d.ancho = d.alto = 8, d.alfa = 255;
    const int16_t area[4] = {0, 0, 1023, 511};
    gl_dibujar_hd(b, &d, area);
    gl_vaciar_lote(b);
    std::vector<uint16_t> vram(1024 * 512);
    gl_leer_vram(b, vram.data());
    EXPECT_EQ(vram[3 * 1024 + 2] & 31, 31 >> 3) << "the record";
    EXPECT_EQ(vram[3 * 1024 + 10] & 31, 63 >> 3) << "the quad";
}

TEST_F(Cache, DestruirEsperaTrabajosEnCurso) {
    demora_ms = 100;
    for (uint32_t id = 100; id < 104; id++) gl_textura_hd(b, id);
    gl_destruir(b);  // waits for the four workers; ASan checks the slots' buffers
    b = nullptr;
    EXPECT_EQ(pedidos.load(), 4);
}

}  // namespace
