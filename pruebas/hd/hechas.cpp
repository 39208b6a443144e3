// Images the game builds in VRAM, through draw slot 1: pack images written here, areas
// and CLUTs uploaded into the HD layer's VRAM copy, the verdict checked against a plain
// model of the block rule written from the pack image's known pixels, the zones read
// back with hd_listar_zonas.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "gpu/hd.h"
#include "hd/imagenes_hd.h"
#include "hd/medios.h"
#include "mods/imagenes.h"
#include "mods/mods.h"
#include "pruebas/comun/apoyo.h"
#include "pruebas/hd/hechas_modelo.h"
#include "pruebas/hd/sprites_apoyo.h"
#include "pruebas/mods/packs_apoyo.h"

namespace {

constexpr int FILA_TIENDA = 4, FILA_LOGO = 2;

struct Hechas : PacksPrueba {
    void SetUp() override {
        PacksPrueba::SetUp();
        unsetenv("TESSARN_HECHAS_TRAZA");
        unsetenv("TESSARN_HECHAS");
        pack("uno");
        png("uno/texturas/images/tienda/fondo.png", 320, 240, SEMILLA_TIENDA);
        png("uno/texturas/images/portada/logo.png", 1024, 512, 1);
        hd_fijar_texturas(1);
        hd_reiniciar_catalogo();
        cargar();
        mods_cuadro_contador = 500;
    }
    void TearDown() override {
        mods_gancho_dibujo(1, nullptr, nullptr);
        unsetenv("TESSARN_HECHAS_TRAZA");
        hd_reiniciar_catalogo();
        PacksPrueba::TearDown();
    }
    std::vector<uint16_t> area, clut;
    void componer(bool parecida, int no_cero_por_bloque = 16) {
        tienda_componer(parecida, no_cero_por_bloque, area, clut);
        hd_al_subir_vram(480, 256, 160, 240, area.data());
        hd_al_subir_vram(256, 242, 256, 1, clut.data());
    }
    std::string iniciar() { return prueba_registro([] { hechas_iniciar(); }); }
    uint32_t dibujar() {
        PrimitivaDescrita p = sprite(448, 256, 256, 242, 0, 0, 64, 0, 200, 200);
        return mods_despachar_dibujo(&p, nullptr);
    }
    bool zona_tienda() {
        ZonaHdListada z[64];
        int32_t n = std::min(hd_listar_zonas(z, 64), 64);
        for (int32_t i = 0; i < n; i++)
            if (z[i].imagen == packs_imagen("images/tienda/fondo.png") && z[i].x == 480 && z[i].y == 256) return true;
        return false;
    }
};

TEST_F(Hechas, AreasDeLaTablaYTamanoDesdeLaImagen) {
    std::string r = iniciar();
    EXPECT_TRUE(prueba_tiene(r, "imágenes hechas del disco con HD en el pack: 2")) << r;
    EXPECT_NE(mods_ranura_dibujo(1), nullptr);
    // The 1024 x 512 logo watches 128 x 128 words (256 x 128 texels) at (0, 256).
    const ImagenHecha *logo = hechas_estado(FILA_LOGO);
    EXPECT_EQ(logo->ancho, 128);
    EXPECT_EQ(logo->alto, 128);
    EXPECT_EQ(IMAGENES_HECHAS[FILA_LOGO].vram_x, 0);
    EXPECT_EQ(IMAGENES_HECHAS[FILA_LOGO].vram_y, 256);
    EXPECT_EQ(hechas_estado(FILA_TIENDA)->ancho, 160);
    EXPECT_EQ(hechas_estado(0)->imagen, 0u);  // no such image in the pack
    // Off, or no pack: the slot stays clear.
    setenv("TESSARN_HECHAS", "0", 1);
    EXPECT_EQ(iniciar(), "");
    EXPECT_EQ(mods_ranura_dibujo(1), nullptr);
    unsetenv("TESSARN_HECHAS");
}

TEST_F(Hechas, DiferenciaComoElModelo) {
    iniciar();
    Modelo m{320, 240, SEMILLA_TIENDA};
    struct Caso {
        bool parecida;
        int no_cero;
        bool coincide;
    } casos[] = {{true, 16, true}, {false, 16, false}, {true, 3, false}, {true, 4, true}};
    for (const Caso &c : casos) {
        componer(c.parecida, c.no_cero);
        ImagenHecha e = *hechas_estado(FILA_TIENDA);
        int esperada = diferencia_modelo(m, area, 160, 240, clut);
        EXPECT_EQ(hechas_diferencia(FILA_TIENDA, &e, area.data(), clut.data()), esperada) << c.parecida << c.no_cero;
        EXPECT_EQ(esperada >= 0 && esperada < 91, c.coincide) << esperada;
        if (c.no_cero == 3) {
            EXPECT_EQ(esperada, -1);  // fewer than a quarter of every block
        }
    }
}

TEST_F(Hechas, ParecidaSeRegistraCadaCuadroYOtraNo) {
    iniciar();
    componer(true);
    ImagenHecha e = *hechas_estado(FILA_TIENDA);
    int d = hechas_diferencia(FILA_TIENDA, &e, area.data(), clut.data());
    std::string r = prueba_registro([&] { EXPECT_EQ(dibujar(), 0u); dibujar(); });
    EXPECT_TRUE(prueba_tiene(r, "imagen hecha images/tienda/fondo.png: HD por origen (diferencia " + std::to_string(d) +
                                    ", cuadro 500)"))
        << r;
    EXPECT_TRUE(zona_tienda());
    // The next frame with the same contents: no new comparison, but registered again.
    hd_reiniciar_catalogo();
    mods_cuadro_contador++;
    r = prueba_registro([&] { dibujar(); });
    EXPECT_EQ(r, "");
    EXPECT_TRUE(zona_tienda());
    // After a state load the next draw compares afresh.
    hechas_reiniciar();
    mods_cuadro_contador++;
    r = prueba_registro([&] { dibujar(); });
    EXPECT_TRUE(prueba_tiene(r, "HD por origen")) << r;
    // Another picture: not registered, silent without the trace, "no se parece" with it.
    hd_reiniciar_catalogo();
    componer(false);
    mods_cuadro_contador++;
    r = prueba_registro([&] { dibujar(); });
    EXPECT_EQ(r, "");
    EXPECT_FALSE(zona_tienda());
    setenv("TESSARN_HECHAS_TRAZA", "1", 1);
    iniciar();
    mods_cuadro_contador++;
    r = prueba_registro([&] { dibujar(); });
    EXPECT_TRUE(prueba_tiene(r, "imagen hecha images/tienda/fondo.png: no se parece (diferencia ")) << r;
    EXPECT_FALSE(zona_tienda());
}

TEST_F(Hechas, OtraPaletaOProfundidadNoMira) {
    iniciar();
    componer(true);
    std::string r = prueba_registro([&] {
        PrimitivaDescrita p = sprite(448, 256, 256, 243, 0, 0, 64, 0, 200, 200);  // another CLUT
        mods_despachar_dibujo(&p, nullptr);
        p = sprite(448, 256, 256, 242, 0, 0, 64, 0, 200, 200);
        p.profundidad = 2;  // 16-bit texels
        mods_despachar_dibujo(&p, nullptr);
        p = sprite(448, 256, 256, 242, 0, 0, 0, 0, 60, 60);  // left of the area
        mods_despachar_dibujo(&p, nullptr);
    });
    EXPECT_EQ(r, "");
    EXPECT_FALSE(zona_tienda());
}

}  // namespace
