// Card pictures in the engine's process, on the seeded fixture of cartas_modelo.py:
// what holds for the run (the frame sheet, the frame-table verdict, pack regions),
// the disc-read counts, the cut-short disc, and cards beyond the disc's 722.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "campo/cara.h"
#include "campo/cartas.h"
#include "mods/duelo.h"
#include "mods/manifiesto.h"
#include "mods/modjson.h"
#include "mods/mods.h"
#include "hd/imagen.h"
#include "mods/packs.h"
#include "nucleo/bus.h"
#include "nucleo/dispositivos_nucleo.h"
#include "nucleo/memx.h"
#include "pruebas/comun/apoyo.h"
#include "pruebas/comun/maquina.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t ESTADISTICAS = 0x801D4240u;
constexpr uint32_t MRG_TAMANO = 0xB83E00;

struct Imagen {
    std::vector<uint8_t> p;
    int32_t w = 0, h = 0;
    bool nula() const { return p.empty(); }
    const uint8_t *en(int x, int y) const { return &p[4 * ((size_t)y * w + x)]; }
};

// The size is read after the call that filled it.
Imagen tomar(uint8_t *p, const int32_t *w, const int32_t *h) {
    Imagen i;
    if (p) {
        i.p.assign(p, p + 4 * (size_t)*w * *h);
        i.w = *w;
        i.h = *h;
        free(p);
    }
    return i;
}

Imagen cara(int32_t carta, int32_t atk = 1200, int32_t def = 800, int reverso = 0) {
    int32_t w, h;
    uint8_t *p = carta_componer_cara(carta, atk, def, reverso, &w, &h);
    return tomar(p, &w, &h);
}

struct Caras : testing::Test {
    static std::string dir;
    MaquinaPrueba m{false};

    static void SetUpTestSuite() {
        dir = prueba_carpeta() + "/caras";
        ResultadoProceso r = prueba_ejecutar("/usr/bin/python3", {prueba_fuente("pruebas/campo/cartas_modelo.py"),
                                                                 "generar", dir, "2718"});
        ASSERT_EQ(r.estado, 0) << r.errores;
    }
    void SetUp() override {
        carta_reiniciar();
        cdrom_iniciar();
        ASSERT_EQ(cdrom_abrir_disco((dir + "/disco.iso").c_str()), 0);
        usuario("vacio");
    }
    void TearDown() override {
        carta_reiniciar();
        packs_liberar();
        mods_carpeta_usuario[0] = 0;
    }
    void usuario(const std::string &u) {
        snprintf(mods_carpeta_usuario, sizeof mods_carpeta_usuario, "%s/%s", dir.c_str(), u.c_str());
        mod_ajustes.idioma[0] = 0;
        packs_cargar();
    }
    void tipo(int carta, uint32_t t) { bus_escribir32(&m.ctx, ESTADISTICAS + 4 * carta, t << 26 | 0x0C8CC8C8u % (1u << 26)); }
};
std::string Caras::dir;

TEST_F(Caras, LaHojaSeLeeUnaVezYLasCarasNoVuelvenALeerla) {
    uint64_t antes = packs_disco_lecturas();
    ASSERT_TRUE(carta_cargar_marcos());
    uint64_t leidas = packs_disco_lecturas() - antes;
    // 22528 bytes at 0xB75800 and the palettes at 0xB83200: a handful of sectors
    EXPECT_GE(leidas, 11u);
    EXPECT_LE(leidas, 14u);
    EXPECT_TRUE(carta_cargar_marcos());
    packs_vaciar_disco();  // as a pack reload does
    uint64_t despues = packs_disco_lecturas();
    EXPECT_FALSE(cara(0, 0, 0, 1).nula());
    int32_t w, h;
    EXPECT_FALSE(tomar(carta_imagen_numero(42, &w, &h), &w, &h).nula());
    EXPECT_EQ(packs_disco_lecturas(), despues);
}

TEST_F(Caras, ConElArchivoCortoTodoQuedaSinHojaParaLaCorrida) {
    ASSERT_EQ(cdrom_abrir_disco((dir + "/corto.iso").c_str()), 0);
    packs_vaciar_disco();
    EXPECT_FALSE(carta_cargar_marcos());
    EXPECT_TRUE(cara(1).nula());
    EXPECT_TRUE(cara(0, 0, 0, 1).nula());
    EXPECT_EQ(carta_imagen_numero(5, nullptr, nullptr), nullptr);
    // the small art of card 1 is still inside the short file
    int32_t w, h;
    Imagen a = tomar(carta_arte_chica(1, &w, &h), &w, &h);
    EXPECT_EQ(a.w, 40);
    // the full disc later does not undo the failure
    ASSERT_EQ(cdrom_abrir_disco((dir + "/disco.iso").c_str()), 0);
    packs_vaciar_disco();
    uint64_t antes = packs_disco_lecturas();
    EXPECT_FALSE(carta_cargar_marcos());
    EXPECT_TRUE(cara(1).nula());
    EXPECT_EQ(packs_disco_lecturas(), antes);
    carta_reiniciar();
    EXPECT_TRUE(carta_cargar_marcos());
}

TEST_F(Caras, RangosDelArchivo) {
    int32_t w, h;
    // ends exactly at the file's end: decoded; one byte further: nothing
    uint8_t *a = carta_decodificar_arte(MRG_TAMANO - 4, 2, 2, 0);
    EXPECT_NE(a, nullptr);
    free(a);
    EXPECT_EQ(carta_decodificar_arte(MRG_TAMANO - 3, 2, 2, 0), nullptr);
    a = carta_decodificar_arte(0, 2, 2, MRG_TAMANO - 512);
    EXPECT_NE(a, nullptr);
    free(a);
    EXPECT_EQ(carta_decodificar_arte(0, 2, 2, MRG_TAMANO - 511), nullptr);
    EXPECT_EQ(carta_decodificar_arte(-1, 2, 2, 0), nullptr);
    EXPECT_EQ(carta_decodificar_arte(0, 0, 2, 0), nullptr);
    for (int c : {0, -3, 723}) {
        EXPECT_EQ(carta_arte(c, &w, &h), nullptr) << c;
        EXPECT_EQ(w, 0);
        EXPECT_EQ(carta_arte_chica(c, &w, &h), nullptr) << c;
    }
    for (int s : {0, 11, 15, -1}) EXPECT_EQ(carta_icono_guardian(s, &w, &h), nullptr) << s;
    Imagen n = tomar(carta_imagen_numero(1234567, &w, &h), &w, &h);
    EXPECT_EQ(n.w, 172);
    EXPECT_EQ(n.h, 32);
    n = tomar(carta_imagen_numero(-5, &w, &h), &w, &h);
    EXPECT_EQ(n.w, 32);
}

TEST_F(Caras, CartasAnadidasSoloConArteDelPack) {
    usuario("usuario");
    static const PuntoParche parche{};
    memx_fijar_parches(&parche, 1);
    memx_fijar_total_cartas(800, 1);
    memx_tras_cargar_exe(&m.ctx);
    ASSERT_EQ(memx_cartas_activas(), 800);
    int32_t w, h;
    Imagen a = tomar(carta_arte(723, &w, &h), &w, &h);
    EXPECT_EQ(a.w, 50);
    EXPECT_EQ(a.h, 40);
    EXPECT_EQ(carta_arte(724, &w, &h), nullptr);
    EXPECT_EQ(carta_arte_chica(723, &w, &h), nullptr);
    EXPECT_EQ(carta_arte(801, &w, &h), nullptr);
    EXPECT_TRUE(cara(723).nula());  // faces stop at the disc's cards
    memx_reiniciar();
    memx_fijar_parches(nullptr, 0);
}

// Pack PNG art is lent by the image layer: once its buffers have grown to the largest
// art, a face asks it for nothing more, and each face still has its own art.
TEST_F(Caras, ElArteDelPackNoPideMemoriaPorCara) {
    usuario("usuario");
    Imagen grande = cara(5), chica = cara(3);
    ASSERT_FALSE(grande.nula());
    uint64_t antes = imagen_bytes_pedidos();
    for (int carta : {4, 1, 3, 5}) {
        Imagen c = cara(carta);
        ASSERT_FALSE(c.nula()) << carta;
        if (carta == 5) EXPECT_EQ(c.p, grande.p);
        if (carta == 3) EXPECT_EQ(c.p, chica.p);
    }
    EXPECT_EQ(imagen_bytes_pedidos(), antes);
    EXPECT_NE(cara(4).p, cara(1).p);
}

TEST_F(Caras, ElVeredictoDeLaTablaDeMarcosValeParaLaCorrida) {
    tipo(40, 20);                       // magic: kind 1 by its type
    duelo_fijar_marco(&m.ctx, 40, 4);   // kind 3 by the table
    Imagen con_tabla = cara(40);
    duelo_fijar_marco(&m.ctx, 700, 7);  // too late: the table was judged at the first face
    EXPECT_EQ(cara(40).p, con_tabla.p);
    carta_reiniciar();
    Imagen por_tipo = cara(40);         // judged now: a 7 anywhere, so the type decides
    EXPECT_NE(por_tipo.p, con_tabla.p);
    duelo_fijar_marco(&m.ctx, 700, 0);
    duelo_fijar_marco(&m.ctx, 40, 2);   // kind 1 by the table, as the type gives
    carta_reiniciar();
    EXPECT_EQ(cara(40).p, por_tipo.p);
    duelo_fijar_marco(&m.ctx, 40, 4);
    EXPECT_EQ(cara(40).p, con_tabla.p);  // the byte itself is read at every face
}

TEST_F(Caras, SinArteLaVentanaQuedaComoLaDejaLaHoja) {
    ASSERT_TRUE(carta_cargar_marcos());
    const HojaMarcos *hoja = carta_hoja();
    ASSERT_TRUE(hoja);
    // the sheet stays from the full disc; art now fails beyond the short file's end
    ASSERT_EQ(cdrom_abrir_disco((dir + "/corto.iso").c_str()), 0);
    packs_vaciar_disco();
    Imagen sin_arte = cara(100);
    ASSERT_FALSE(sin_arte.nula());
    int cortados = 0;
    for (int fy = 4; fy <= 35; fy++)
        for (int fx = 4; fx <= 43; fx++) {
            uint8_t i = hoja->indices[(50 + fy) * HOJA_ANCHO + 2 + fx];
            bool vacio = i == 126 || i == 64 || !hoja->colores[0][i];
            cortados += i == 126;
            for (int j = 0; j < 4; j++)
                for (int k = 0; k < 4; k++) {
                    const uint8_t *p = sin_arte.en(4 * fx + k, 4 * fy + j);
                    if (vacio) {
                        ASSERT_EQ(p[0] | p[1] | p[2] | p[3], 0) << fx << "," << fy;
                    } else {
                        ASSERT_EQ(memcmp(p, hoja->rgba[0][i], 4), 0) << fx << "," << fy;
                    }
                }
        }
    EXPECT_GT(cortados, 100);
    // card 5: its small art is in the short file, its big art is not: the small art stays
    Imagen chica = cara(5);
    for (int y = 16; y < 144; y++)
        for (int x = 16; x < 176; x++) ASSERT_EQ(chica.en(x, y)[3], 255);
}

TEST_F(Caras, UnaRegionSeBuscaUnaVezYUnaRecargaNoVuelveABuscar) {
    usuario("usuario");
    Imagen hd = cara(0, 0, 0, 1);
    usuario("vacio");
    EXPECT_EQ(cara(0, 0, 0, 1).p, hd.p);  // the remembered region, without the pack
    carta_reiniciar();
    Imagen hoja = cara(0, 0, 0, 1);
    EXPECT_NE(hoja.p, hd.p);
    usuario("usuario");
    EXPECT_EQ(cara(0, 0, 0, 1).p, hoja.p);  // "none" is remembered as well
}

TEST_F(Caras, RegionesDeCopiaAEscalaYMezcla) {
    // a 2 x 1 pack image standing for 1 sheet pixel: scale 2, sampled by exact division
    uint8_t pixeles[8] = {10, 20, 30, 128, 200, 100, 50, 0};
    RegionHdCarta g{pixeles, 2, 1, 1, 1};
    std::vector<uint8_t> lienzo(4 * (size_t)CARA_ANCHO * CARA_ALTO, 0);
    uint8_t *l = lienzo.data();
    memset(l, 255, 4);               // canvas (0,0) white and opaque
    l[4 * 1 + 3] = 200;              // (1,0): black, alpha 200
    carta_copiar_region_hd(l, &g, 0, 0, 0, 0, 1, 1, 0, 0, 1);
    // q = 0, 1 -> column 0 (a = 128); q = 2, 3 -> column 1 (a = 0: skipped)
    EXPECT_EQ(l[0], (255 * 127 + 10 * 128) / 255);
    EXPECT_EQ(l[2], (255 * 127 + 30 * 128) / 255);
    EXPECT_EQ(l[3], 255);            // the larger alpha
    EXPECT_EQ(l[4 + 0], 10 * 128 / 255);
    EXPECT_EQ(l[4 + 3], 200);
    EXPECT_EQ(l[8 + 3], 0);
    // row 1 of the block asks for source row 0.5 x 2 = 1: outside the 1-row image
    EXPECT_EQ(l[4 * CARA_ANCHO * 2 + 3], 0);
    // unblended: opaque copy
    carta_copiar_region_hd(l, &g, 0, 0, 0, 0, 1, 1, 10, 10, 0);
    const uint8_t *p = l + 4 * ((size_t)40 * CARA_ANCHO + 40);
    EXPECT_EQ(p[0], 10);
    EXPECT_EQ(p[3], 255);
    // clipped at the canvas's right and bottom edges
    carta_copiar_region_hd(l, &g, 0, 0, 0, 0, 1, 1, 47, 55, 0);
    EXPECT_EQ(l[4 * ((size_t)223 * CARA_ANCHO + 191) + 3], 0);
    EXPECT_EQ(l[4 * ((size_t)220 * CARA_ANCHO + 188) + 3], 255);
}

}  // namespace
