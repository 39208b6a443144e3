// Free portraits through draw slot 5: a disc made here with three portraits in
// WA_MRG.MRG, their pictures uploaded into the HD layer's VRAM copy at the game's
// places, pieces drawn as 8-bit sprites, the HD draws read back with hd_sacar_dibujo.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "nucleo/dispositivos_nucleo.h"
#include "gpu/hd.h"
#include "hd/imagenes_hd.h"
#include "hd/medios.h"
#include "mods/imagenes.h"
#include "mods/manifiesto.h"
#include "mods/mods.h"
#include "mods/packs.h"
#include "pruebas/comun/apoyo.h"
#include "pruebas/hd/sprites_apoyo.h"
#include "pruebas/mods/packs_apoyo.h"

namespace fs = std::filesystem;

namespace {

const std::string &disco() {
    static std::string d;
    if (d.empty()) {
        d = prueba_carpeta() + "/retratos-disco";
        fs::create_directories(d);
        packs_python("pruebas/hd/disco_retratos.py", {d, "3"});
    }
    return d;
}

struct Retratos : PacksPrueba {
    void SetUp() override {
        PacksPrueba::SetUp();
        unsetenv("TESSARN_PARPADEO_PRUEBA");
        unsetenv("TESSARN_RETRATOS_LIBRES");
        packs_vaciar_disco();
        cdrom_iniciar();
        ASSERT_EQ(cdrom_abrir_disco((disco() + "/retratos.iso").c_str()), 0);
        pack("uno");
        png("uno/texturas/retratos/a.png", 100, 200, 1);
        png("uno/texturas/retratos/b.png", 50, 50, 2);
        png("uno/texturas/retratos/sombra.png", 10, 10, 3);
        png("uno/texturas/retratos/ojos.png", 20, 10, 4);
        hd_fijar_texturas(1);
        hd_reiniciar_catalogo();
        cargar();
        sacar();
        mods_cuadro_contador = 3000;
    }
    void TearDown() override {
        mods_gancho_dibujo(5, nullptr, nullptr);
        sacar();
        packs_vaciar_disco();
        PacksPrueba::TearDown();
    }
    std::string json(const std::string &retratos) {
        archivo("uno/retratos-libres.json", "{\"retratos\": [" + retratos + "]}");
        return prueba_registro([] { retratos_iniciar(); });
    }
    void subir(int n, int lugar_x) {
        std::vector<char> b = std::vector<char>(192 * 256 * 2);
        std::ifstream(disco() + "/retrato-" + std::to_string(n) + ".bin", std::ios::binary).read(b.data(), (std::streamsize)b.size());
        hd_al_subir_vram((uint32_t)lugar_x, 256, 192, 256, (const uint16_t *)b.data());
    }
    // Piece k of four 64 x 64 pieces of place 1's page at screen (x, y) + its offset.
    PrimitivaDescrita pieza(int k, int x, int y, uint32_t pagina = 640) {
        int u = 64 * (k % 2), v = 64 * (k / 2);
        return sprite(pagina, 256, 0, 480, x + u, y + v, (uint32_t)u, (uint32_t)v, 64, 64);
    }
    uint32_t dibujar(PrimitivaDescrita p) { return mods_despachar_dibujo(&p, nullptr); }
};

const char UNO[] = R"({"retrato": 1, "imagen": "retratos/a.png"})";

TEST_F(Retratos, HuellaDelDiscoYCuatroPiezas) {
    std::string r = json(UNO);
    EXPECT_TRUE(prueba_tiene(r, "retratos libres: 1")) << r;
    subir(1, 640);
    std::vector<uint16_t> v(192 * 256);
    std::ifstream(disco() + "/retrato-1.bin", std::ios::binary).read((char *)v.data(), (std::streamsize)(v.size() * 2));
    // The first frame: placed from the first piece's own bounds, the others dropped.
    r = prueba_registro([&] {
        for (int k = 0; k < 4; k++) EXPECT_EQ(dibujar(pieza(k, 100, 50)), 1u) << k;
    });
    EXPECT_TRUE(prueba_tiene(r, "retrato libre: lugar 1 = retrato 1")) << r;
    IdImagenHd a = packs_imagen("retratos/a.png");
    std::vector<DibujoHd> d = sacar();
    ASSERT_EQ(d.size(), 1u);
    // W = 100 * 220 / 200 = 110; left = (100 + 163) / 2 - 55; top = 113 + 60 - 220.
    EXPECT_EQ(d[0].imagen, a);
    EXPECT_EQ(d[0].x, 131 - 55);
    EXPECT_EQ(d[0].y, 113 + 60 - 220);
    EXPECT_EQ(d[0].ancho, 110);
    EXPECT_EQ(d[0].alto, 220);
    EXPECT_EQ(d[0].alfa, 255);
    // The next frame, moved by (5, 2): the previous frame's whole bounds plus the shift.
    mods_cuadro_contador++;
    for (int k = 0; k < 4; k++) dibujar(pieza(k, 105, 52));
    d = sacar();
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].x, (105 + 232) / 2 - 55);
    EXPECT_EQ(d[0].y, 179 + 60 - 220);
    // Strength from the modulation colour; colour 0 drops the piece and draws nothing.
    mods_cuadro_contador++;
    PrimitivaDescrita p = pieza(0, 105, 52);
    p.cruda = 0, p.r = 64, p.g = 10, p.b = 0;
    dibujar(p);
    d = sacar();
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].alfa, 128);
    mods_cuadro_contador++;
    p.r = p.g = p.b = 0;
    EXPECT_EQ(dibujar(p), 1u);
    EXPECT_TRUE(sacar().empty());
    // Another portrait at the place: the game's own, logged once per fingerprint.
    subir(2, 640);
    mods_cuadro_contador++;
    r = prueba_registro([&] {
        EXPECT_EQ(dibujar(pieza(0, 100, 50)), 0u);
        mods_cuadro_contador++;
        dibujar(pieza(0, 100, 50));
    });
    EXPECT_TRUE(prueba_tiene(r, "retrato libre: lugar 1 con otro retrato (huella ")) << r;
    EXPECT_EQ(r.find("con otro retrato"), r.rfind("con otro retrato")) << r;
}

TEST_F(Retratos, SombraOjosYPrimeraEntrada) {
    setenv("TESSARN_PARPADEO_PRUEBA", "1", 1);
    json(R"({"retrato": 1, "imagen": "retratos/a.png", "sombra": "retratos/sombra.png", "sombra_m": 20,
             "ojos": "retratos/ojos.png", "ojos_x": 40, "ojos_y": 30, "alto": 100, "dx": 3, "dy": 10},
            {"retrato": 1, "imagen": "retratos/b.png"})");
    EXPECT_EQ(retratos_cantidad(), 2);
    subir(1, 640);
    dibujar(pieza(0, 100, 50));
    std::vector<DibujoHd> d = sacar();
    ASSERT_EQ(d.size(), 3u);
    // H 100, W 50; left = 131 + 3 - 25, top = 113 + 10 - 100; m = 20 * 100 / 200.
    int l = 131 + 3 - 25, t = 113 + 10 - 100;
    EXPECT_EQ(d[0].imagen, packs_imagen("retratos/sombra.png"));
    EXPECT_EQ(d[0].x, l + 2 - 10);
    EXPECT_EQ(d[0].y, t + 3 - 10);
    EXPECT_EQ(d[0].ancho, 70);
    EXPECT_EQ(d[0].alto, 120);
    EXPECT_EQ(d[1].imagen, packs_imagen("retratos/a.png"));  // the first entry
    EXPECT_EQ(d[2].imagen, packs_imagen("retratos/ojos.png"));
    EXPECT_EQ(d[2].x, l + 40 * 50 / 100);
    EXPECT_EQ(d[2].y, t + 30 * 100 / 200);
    EXPECT_EQ(d[2].ancho, 20 * 50 / 100 + 1);
    EXPECT_EQ(d[2].alto, 10 * 100 / 200 + 1);
    EXPECT_EQ(d[2].alfa, 255);
    unsetenv("TESSARN_PARPADEO_PRUEBA");
    // An eyes image no pack has: the portrait without blinking.
    json(R"({"retrato": 1, "imagen": "retratos/a.png", "ojos": "retratos/no.png"})");
    mods_cuadro_contador++;
    dibujar(pieza(0, 100, 50));
    EXPECT_EQ(sacar().size(), 1u);
}

TEST_F(Retratos, Parpadeo) {
    json(UNO);
    const uint32_t semilla = 12345;
    retratos_semilla(semilla);
    uint32_t g = semilla;
    auto paso = [&] { return g = g * 1664525u + 1013904223u; };
    uint64_t c = 10000;
    uint64_t proximo = c + 60 + (paso() >> 24) % 150;
    EXPECT_EQ(retratos_parpadeo(0, c), 0);
    for (c++; c < proximo; c++) {
        paso();
        ASSERT_EQ(retratos_parpadeo(0, c), 0) << c;
    }
    const int F[13] = {0, 96, 192, 256, 256, 256, 256, 256, 256, 256, 231, 154, 78};
    for (int t = 0; t < 13; t++, c++) {
        paso();
        EXPECT_EQ(retratos_parpadeo(0, c), F[t]) << t;
    }
    uint32_t fin = paso();
    EXPECT_EQ(retratos_parpadeo(0, c), 0);
    proximo = c + 132 + (fin >> 20) % 192 - ((fin & 255) < 38 ? 100 : 0);
    for (c++; c < proximo; c++) ASSERT_EQ(retratos_parpadeo(0, c), 0) << c;
    EXPECT_EQ(retratos_parpadeo(0, c), 0);      // t = 0
    EXPECT_EQ(retratos_parpadeo(0, c + 1), 96);  // the next blink runs
}

TEST_F(Retratos, ApartarseYPaletaVecina) {
    json(UNO);
    subir(1, 640);
    subir(0, 448);  // place 2 holds a portrait no entry names
    // A full-screen grey subtractive rectangle: the game's portraits show for 3 frames.
    PrimitivaDescrita gris{};
    gris.tipo = 1, gris.semitransparente = 1, gris.modo_mezcla = 2, gris.r = gris.g = gris.b = 191;
    gris.x1 = 319, gris.y1 = 239, gris.vertices = 1;
    dibujar(gris);
    for (int i = 0; i < 3; i++, mods_cuadro_contador++) EXPECT_EQ(dibujar(pieza(0, 100, 50)), 0u) << i;
    EXPECT_TRUE(sacar().empty());
    EXPECT_EQ(dibujar(pieza(0, 100, 50)), 1u);
    sacar();
    // The unmatched place's piece stays and marks its bounds.
    EXPECT_EQ(dibujar(pieza(0, 200, 150, 448)), 0u);
    // Palette-512 sprites: dropped beside a replaced portrait, kept inside the unmatched place.
    PrimitivaDescrita cerca = sprite(0, 0, 512, 250, 10, 10, 0, 0, 16, 16);
    EXPECT_EQ(dibujar(cerca), 1u);
    PrimitivaDescrita dentro = sprite(0, 0, 512, 250, 220, 170, 0, 0, 16, 16);
    EXPECT_EQ(dibujar(dentro), 0u);
    PrimitivaDescrita otra = sprite(0, 0, 512, 300, 10, 10, 0, 0, 16, 16);
    EXPECT_EQ(dibujar(otra), 0u);
    // Three frames later without a portrait drawn, nothing is dropped.
    mods_cuadro_contador += 3;
    EXPECT_EQ(dibujar(cerca), 0u);
}

TEST_F(Retratos, ArchivoMaloYNumerosGrandes) {
    // Offsets computed in 64 bits: a number whose product wraps does not pass for a
    // portrait inside the file, and the file's other numbers are clamped.
    uint64_t tam = 31092736ull + 2 * 102400 + 98304;
    EXPECT_TRUE(retratos_en_archivo(2, tam));
    EXPECT_FALSE(retratos_en_archivo(3, tam));
    EXPECT_FALSE(retratos_en_archivo(180143985094820ll, tam));  // x 102400 wraps past 2^64
    EXPECT_FALSE(retratos_en_archivo(-1, tam));
    EXPECT_FALSE(retratos_en_archivo(0, 1000));
    std::string r = json(R"({"retrato": 180143985094820, "imagen": "retratos/a.png"},
                            {"retrato": 3, "imagen": "retratos/a.png"}, {"retrato": -2, "imagen": "retratos/a.png"},
                            {"retrato": 0, "imagen": "retratos/falta.png"}, {"imagen": "retratos/a.png"},
                            {"retrato": 1, "imagen": "retratos/a.png", "alto": 99999999999, "dx": -99999999999})");
    EXPECT_TRUE(prueba_tiene(r, "retratos libres: 1")) << r;
    subir(1, 640);
    dibujar(pieza(0, 100, 50));
    std::vector<DibujoHd> d = sacar();
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].alto, 32767);
    EXPECT_EQ(d[0].ancho, 100 * 32767 / 200);
    // A JSON error: a notice and no entries; a missing file: silent, slot clear.
    r = json("{");
    EXPECT_TRUE(prueba_tiene(r, "retratos libres: ")) << r;
    EXPECT_EQ(retratos_cantidad(), 0);
    EXPECT_EQ(mods_ranura_dibujo(5), nullptr);
    fs::remove(mods + "/uno/retratos-libres.json");
    EXPECT_EQ(prueba_registro([] { retratos_iniciar(); }), "");
    EXPECT_EQ(mods_ranura_dibujo(5), nullptr);
}

TEST_F(Retratos, UnCambioSeVeEnTreintaCuadros) {
    json(UNO);
    EXPECT_NE(mods_ranura_dibujo(5), nullptr);
    archivo("uno/retratos-libres.json", R"({"retratos": [{"retrato": 1, "imagen": "retratos/a.png", "alto": 50}]})");
    fs::last_write_time(mods + "/uno/retratos-libres.json",
                        fs::last_write_time(mods + "/uno/retratos-libres.json") + std::chrono::seconds(5));
    subir(1, 640);
    int cuadros = 0;
    for (mods_cuadro_contador = 3001; cuadros < 30; mods_cuadro_contador++, cuadros++) {
        prueba_registro([] { retratos_cuadro(); });
        dibujar(pieza(0, 100, 50));
        std::vector<DibujoHd> d = sacar();
        ASSERT_EQ(d.size(), 1u);
        if (d[0].alto == 50) break;
    }
    EXPECT_LT(cuadros, 30);
}

}  // namespace
