// A canvas drawn by the renderer: the HD layer asks the packs' direct provider for the
// canvas's pixels by its handle, draws them into the VRAM texture, and after
// lienzo_subir draws the canvas's new pixels.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "gpu/gl.h"
#include "gpu/gl_contexto.h"
#include "gpu/gl_interno.h"
#include "gpu/hd.h"
#include "hd/medios.h"
#include "mods/packs.h"
#include "pruebas/gpu/apoyo_gpu.h"

namespace {

TEST(LienzosGl, ElRenderizadorMuestraElLienzo) {
    char e[256] = "";
    BackendGl *b = gl_abrir_prueba(2, e, sizeof e);
    ASSERT_NE(b, nullptr) << e;
    packs_cargar();  // the providers
    IdImagenHd id = lienzo_crear(16, 8);
    lienzo_llenar(id, 0x000000FFu);
    lienzo_rectangulo(id, 8, 0, 8, 8, 0, 0xF80000FFu, 0xF80000FFu);  // right half red
    lienzo_subir(id);
    DibujoHd d;
    memset(&d, 0, sizeof d);
    d.imagen = id;
    d.x = 100, d.y = 50, d.ancho = 16, d.alto = 8;
    d.alfa = 255;
    const int16_t todo[4] = {0, 0, 1023, 511};
    std::vector<uint16_t> vram(1024 * 512);
    gl_dibujar_hd(b, &d, todo);
    gl_vaciar_lote(b);
    gl_leer_vram(b, vram.data());
    EXPECT_EQ(vram[53 * 1024 + 103] & 0x7FFF, 0);        // black
    EXPECT_EQ(vram[53 * 1024 + 112] & 0x7FFF, 31);       // red 248 = 31 << 3
    // New pixels: the layer draws them once told.
    lienzo_llenar(id, 0x0000F8FFu);
    lienzo_subir(id);
    gl_dibujar_hd(b, &d, todo);
    gl_vaciar_lote(b);
    gl_leer_vram(b, vram.data());
    EXPECT_EQ(vram[53 * 1024 + 103] & 0x7FFF, 31 << 10);  // blue
    lienzo_liberar(id);
    packs_liberar();
    gl_cerrar_prueba(b);
}

}  // namespace
