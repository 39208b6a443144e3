// Images built in VRAM, the stars badge, the full card back and the streamer cover end
// to end on the game stand-in under the OpenGL renderer: scenarios upload and draw what
// the game would, and the log lines and window captures (read by medios_captura.py,
// from the rules) show what the engine made of it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "hd/medios.h"
#include "pruebas/comun/apoyo.h"
#include "pruebas/comun/juego.h"
#include "pruebas/hd/hechas_modelo.h"

namespace fs = std::filesystem;

namespace {

const char MARCAS[] = "llano 4 40 4 4 255 255 255\nllano 312 228 4 4 255 255 255\n";

struct MediosJuego : testing::Test {
    std::string d, usuario;
    // The folder is named after the test and emptied first, so a capture left by an earlier run
    // cannot satisfy a check.
    void SetUp() override {
        d = prueba_carpeta() + "/medios-juego-" + testing::UnitTest::GetInstance()->current_test_info()->name();
        usuario = d + "/usuario";
        fs::remove_all(d);
        fs::create_directories(usuario + "/mods/uno");
        fs::create_directories(d + "/capturas");
        // The textures root is the mod's own folder, so the paths given to imagen are relative to
        // it.
        std::ofstream(usuario + "/mods/uno/mod.json") << "{\"textures\": \".\"}";
    }
    void imagen(const std::string &ruta, int w, int h, int r, int g, int b, bool degradado = false) {
        std::vector<uint8_t> px((size_t)w * h * 3);
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) {
                uint8_t *p = &px[((size_t)y * w + x) * 3];
                // With degradado, r and g are ignored: red follows x and green follows y, both
                // wrapping at 256, so column 300 has red 44. Blue stays at b.
                p[0] = (uint8_t)(degradado ? x & 255 : r), p[1] = (uint8_t)(degradado ? y & 255 : g), p[2] = (uint8_t)b;
            }
        fs::create_directories(fs::path(usuario + "/mods/uno/" + ruta).parent_path());
        prueba_png(usuario + "/mods/uno/" + ruta, px.data(), w, h, 3);
    }
    void binario(const std::string &nombre, const std::vector<uint16_t> &w) {
        std::ofstream(d + "/" + nombre, std::ios::binary).write((const char *)w.data(), (std::streamsize)(w.size() * 2));
    }
    ResultadoProceso correr(const std::string &escenario, std::vector<std::string> opciones = {},
                            std::vector<std::string> entorno = {}, const std::string &motor = juego_motor()) {
        // The temporary stream closes at the end of this statement, so the script is complete on
        // disk before the next process reads it.
        std::ofstream(d + "/escena.txt") << escenario;
        ResultadoProceso r = prueba_ejecutar(prueba_build("tessarn-escenario"), {juego_exe(), d + "/escena.txt", d + "/escena.exe"});
        // EXPECT is needed here because ASSERT can only be used in functions returning void.
        EXPECT_EQ(r.estado, 0) << r.errores;
        // Points the engine at this test's user folder, where the mod was written.
        entorno.push_back("TESSARN_USER_DIR=" + usuario);
        return juego_correr(motor, d + "/escena.exe", opciones, entorno);
    }
    ResultadoProceso revisar(const std::vector<std::string> &a) {
        std::vector<std::string> v = {prueba_fuente("pruebas/hd/medios_captura.py")};
        v.insert(v.end(), a.begin(), a.end());
        return prueba_ejecutar_v("/usr/bin/python3", v, {});
    }
};

TEST_F(MediosJuego, FondoDeTiendaHechoEnVram) {
    imagen("images/tienda/fondo.png", 320, 240, 0, 0, SEMILLA_TIENDA, true);
    // The drawn rectangle reads the uploaded area: at 8 bits two texels fit in a VRAM word, so u =
    // 64 on the page at 448 lands on word 448 + 32 = 480, where area.bin was placed.
    const std::string escena = "subir 480 256 160 240 area.bin\nsubir 256 242 256 1 clut.bin\ncada_cuadro\n"
                               "rect 0 0 160 200 64 0 448 256 8 256 242\nfin_cada_cuadro\ncuadros 5\nfin\n";
    Modelo m{320, 240, SEMILLA_TIENDA};
    std::vector<uint16_t> area, clut;
    struct Caso {
        bool parecida, traza;
        std::string esperado;
    } casos[] = {{true, false, "HD por origen"}, {false, false, ""}, {false, true, "no se parece"}};
    // A matching background is replaced and logged, a different one is passed over silently, and
    // with the trace on the same rejection is logged with its reason.
    for (const Caso &c : casos) {
        tienda_componer(c.parecida, 16, area, clut);
        binario("area.bin", area);
        binario("clut.bin", clut);
        // The difference is computed here from the same words that are uploaded, so the log must
        // show this exact number, not just the right verdict.
        int dif = diferencia_modelo(m, area, 160, 240, clut);
        ResultadoProceso r = correr(escena, {}, {c.traza ? "TESSARN_HECHAS_TRAZA=1" : "TESSARN_HECHAS_TRAZA=0"});
        ASSERT_EQ(prueba_salida(r), "el juego llamó a exit(0)") << r.errores;
        // Holds in all three cases: it counts the pack's images, whatever the VRAM contents look
        // like.
        EXPECT_TRUE(prueba_tiene(r.errores, "imágenes hechas del disco con HD en el pack: 1")) << r.errores;
        if (c.esperado.empty())
            EXPECT_FALSE(prueba_tiene(r.errores, "imagen hecha ")) << r.errores;
        else
            EXPECT_TRUE(prueba_tiene(r.errores, "imagen hecha images/tienda/fondo.png: " + c.esperado + " (diferencia " +
                                                    std::to_string(dif) + ", cuadro "))
                << dif << "\n" << r.errores;
    }
}

TEST_F(MediosJuego, InsigniaEnDueloLibreYEnDuelo) {
    // The byte changes from 6 to 3 after 20 frames. With a capture every 15, frame 15 falls in the
    // first part and frame 30 in the second.
    std::string escena = std::string("escribir8 0x8009B26C 6\nescribir32 0x801D07E0 1234567\ncada_cuadro\n") + MARCAS +
                         "fin_cada_cuadro\ncuadros 20\nescribir8 0x8009B26C 3\npantalla duelo\ncuadros 20\nfin\n";
    // The translated stand-in: its duel module's screen gives the duel-start event.
    ResultadoProceso r = correr(escena, {"--capturas", d + "/capturas", "--cada", "15"}, {}, juego_motor_traducido());
    ASSERT_EQ(prueba_salida(r), "el juego llamó a exit(0)") << r.errores;
    EXPECT_TRUE(prueba_tiene(r.errores, "insignia Free Duel: 1234567")) << r.errores;
    EXPECT_TRUE(prueba_tiene(r.errores, "pantalla: arranque → duelo")) << r.errores;
    // The engine draws with the same game font this process measures with (none here).
    float w = texto_ancho(8.5f, "1.234.567") + 26;
    // In free duel the badge is right-aligned, ending at x = 314 whatever its text width.
    ResultadoProceso libre =
        revisar({"insignia", d + "/capturas/c0000015.bmp", std::to_string(314 - w), "6", std::to_string(w), "1"});
    EXPECT_EQ(libre.estado, 0) << libre.salida << libre.errores;
    // In the duel it is centred on x = 160 instead.
    ResultadoProceso duelo =
        revisar({"insignia", d + "/capturas/c0000030.bmp", std::to_string(160 - w / 2), "3", std::to_string(w), "0"});
    EXPECT_EQ(duelo.estado, 0) << duelo.salida << duelo.errores;
}

TEST_F(MediosJuego, ReversoPlanoConLaImagenDelPack) {
    imagen("images/carta/reverso-completo.png", 140, 196, 30, 200, 90);
    // The back at (100, 20), 0.75 pixels a unit, in 32-unit pieces from both pages.
    std::string escena = "cada_cuadro\n";
    // Six rows of four pieces cover 128 by 192 units.
    for (int V = 0; V < 192; V += 32)
        for (int U = 0; U < 128; U += 32) {
            bool arriba = V < 128;
            // The top 128 rows come from the lower right quarter of page 768 and the rest from the
            // top left of page 896. For U = 32, V = 160 that is texel (32, 32) of the second page,
            // drawn at (124, 140).
            int u0 = arriba ? U + 128 : U, v0 = arriba ? V + 128 : V - 128;
            int x0 = 100 + U * 3 / 4, y0 = 20 + V * 3 / 4, x1 = x0 + 24, y1 = y0 + 24;
            // Corners go top left, top right, bottom left, bottom right. The far texel is u0 + 31,
            // not + 32, so the last column ends at 255 and does not reach 256.
            escena += "cuad " + std::to_string(x0) + " " + std::to_string(y0) + " " + std::to_string(u0) + " " +
                      std::to_string(v0) + " " + std::to_string(x1) + " " + std::to_string(y0) + " " +
                      std::to_string(u0 + 31) + " " + std::to_string(v0) + " " + std::to_string(x0) + " " +
                      std::to_string(y1) + " " + std::to_string(u0) + " " + std::to_string(v0 + 31) + " " +
                      std::to_string(x1) + " " + std::to_string(y1) + " " + std::to_string(u0 + 31) + " " +
                      std::to_string(v0 + 31) + (arriba ? " 768" : " 896") + " 256 4 256 250\n";
        }
    escena += std::string(MARCAS) + "fin_cada_cuadro\ncuadros 20\nfin\n";
    ResultadoProceso r = correr(escena, {"--capturas", d + "/capturas", "--cada", "15"});
    ASSERT_EQ(prueba_salida(r), "el juego llamó a exit(0)") << r.errores;
    EXPECT_TRUE(prueba_tiene(r.errores, "reverso completo de la carta grande: con la imagen del pack")) << r.errores;
    // The card's rectangle plus 12 units right and 4 below.
    ResultadoProceso c = revisar({"rect", d + "/capturas/c0000015.bmp", "30", "200", "90", "100", "20", "205", "167"});
    // The expected corner is 100 + 140 * 3 / 4 = 205 and 20 + 196 * 3 / 4 = 167, while the pieces
    // alone end at 196 and 164. A pass therefore means the pack image was drawn at its full size.
    EXPECT_EQ(c.estado, 0) << c.salida << c.errores;
}

TEST_F(MediosJuego, VentanaStreamerTapaLaMano) {
    // A bluish back, unlike the red and green searched for below, so the cover is not mistaken for
    // either.
    imagen("images/carta/reverso-completo.png", 140, 196, 40, 60, 220);
    std::string escena = std::string("escribir8 0x8009B26C 3\nescribir16 0x8009B23A 0x8004\nescribir8 0x8009B1D5 0\n") +
                         "cada_cuadro\nllano 0 0 320 100 255 0 0\nllano 0 140 320 100 0 255 0\nfin_cada_cuadro\n"
                         "cuadros 30\nfin\n";
    std::string juego = d + "/juego.bmp", streamer = d + "/streamer.bmp";
    ResultadoProceso r = correr(escena, {"--captura", juego, "--captura-cuadro", "20"},
                                {"TESSARN_STREAMER=1", "TESSARN_STREAMER_SIEMPRE=1",
                                 "TESSARN_PRUEBA_STREAMER_CAPTURA=" + streamer});
    ASSERT_EQ(prueba_salida(r), "el juego llamó a exit(0)") << r.errores;
    EXPECT_TRUE(prueba_tiene(r.errores, "modo streamer: tapas con el reverso del mod")) << r.errores;
    // The player's window shows the hand's green; the audience's, only the red above the line.
    EXPECT_EQ(revisar({"alguno", juego, "0", "255", "0"}).estado, 0);
    // Finding red also proves that the audience's capture has content; an empty picture would pass
    // the search for no green below.
    ResultadoProceso rojo = revisar({"alguno", streamer, "255", "0", "0"});
    EXPECT_EQ(rojo.estado, 0) << rojo.salida << rojo.errores;
    ResultadoProceso verde = revisar({"nada", streamer, "0", "255", "0"});
    EXPECT_EQ(verde.estado, 0) << verde.salida << verde.errores;
}

}  // namespace
