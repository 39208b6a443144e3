// The intro splash end to end on the game stand-in under the OpenGL renderer: the mod
// file's splash over a scenario that fills its picture red every frame; the window
// captures show the image at about half level while it fades in, at full level while
// it holds, and the stand-in's own picture once it is over.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "pruebas/comun/apoyo.h"
#include "pruebas/comun/juego.h"

namespace fs = std::filesystem;

namespace {

// The mean colour of the capture's middle half, as "r g b".
const char MEDIA[] = "from PIL import Image\nimport numpy, sys\n"
                     "a=numpy.asarray(Image.open(sys.argv[1]).convert('RGB'),dtype=numpy.float64)\n"
                     "h,w=a.shape[:2]\nm=a[h//4:3*h//4,w//4:3*w//4].reshape(-1,3).mean(axis=0)\n"
                     "print(' '.join(str(int(round(v))) for v in m))\n";

TEST(PresentacionJuego, LasCapturasMuestranLosFundidos) {
    std::string d = prueba_carpeta() + "/arranque-juego", usuario = d + "/usuario";
    fs::remove_all(d);
    fs::create_directories(usuario + "/mods/uno/intro");
    fs::create_directories(d + "/capturas");
    std::ofstream(usuario + "/mods/uno/mod.json") << "{\"textures\": \".\"}";
    // Green only where the splash takes its pixels from (216, 0), 1280 x 960.
    ResultadoProceso p = prueba_ejecutar(
        "/usr/bin/python3",
        {"-c",
         "from PIL import Image\nimport sys\nim=Image.new('RGB',(1712,960),(255,0,255))\n"
         "im.paste((0,200,0),(216,0,1496,960))\nim.save(sys.argv[1])\n",
         usuario + "/mods/uno/intro/splash.png"});
    ASSERT_EQ(p.estado, 0) << p.errores;
    std::string mod = d + "/juego.tessarn-mod.json";
    std::ofstream(mod) << R"({"version": 1, "pantallas": {"presentacion": {"activa": true, "milisegundos": 2500,
                           "imagen": "intro/splash.png"}}})";
    std::string exe;
    ResultadoProceso c =
        juego_compilar("arranque", "cada_cuadro\nllano 0 0 320 240 200 0 0\nfin_cada_cuadro\ncuadros 215\nfin\n", &exe);
    ASSERT_EQ(c.estado, 0) << c.errores;
    ResultadoProceso r = juego_correr(juego_motor(), exe, {"--capturas", d + "/capturas", "--cada", "3", "--log", "2"},
                                      {"TESSARN_USER_DIR=" + usuario, "TESSARN_DATA=" + mod});
    ASSERT_EQ(prueba_salida(r), "el juego llamó a exit(0)") << r.errores;
    EXPECT_TRUE(prueba_tiene(r.errores, "presentación terminada (cuadro")) << r.errores;
    auto media = [&](int cuadro) {
        char n[32];
        snprintf(n, sizeof n, "/capturas/c%07d.bmp", cuadro);
        ResultadoProceso m = prueba_ejecutar("/usr/bin/python3", {"-c", MEDIA, d + n});
        EXPECT_EQ(m.estado, 0) << n << m.errores;
        int rgb[3] = {-1, -1, -1};
        sscanf(m.salida.c_str(), "%d %d %d", &rgb[0], &rgb[1], &rgb[2]);
        return std::vector<int>(rgb, rgb + 3);
    };
    // Frame 9 of the fade-in: level 9 * 255 / 18 = 127 of 255, so green near 100.
    std::vector<int> medio = media(9), lleno = media(60), juego = media(210);
    EXPECT_LE(medio[0], 8);
    EXPECT_NEAR(medio[1], 100, 16);
    EXPECT_LE(medio[2], 8);
    EXPECT_EQ(lleno, (std::vector<int>{0, 200, 0}));
    EXPECT_NEAR(juego[0], 200, 8);
    EXPECT_LE(juego[1], 8);
    EXPECT_LE(juego[2], 8);
}

}  // namespace
