// The epic title end to end on the game stand-in under the OpenGL renderer: a scenario
// draws the game's title background and title logo every frame; the HD draw trace
// shows the composition queued once a frame (the background grid, the logo landing at
// its place), and a late capture shows the HD background and logo in place of the
// game's sprites.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>

#include "pruebas/comun/apoyo.h"
#include "pruebas/comun/juego.h"

namespace fs = std::filesystem;

namespace {

// The mean colour of a box given in fractions of the picture, found as the box of the
// background's green and the logo's blue (the HD background covers the whole picture;
// the window may add a bar of its own above it), as "r g b".
const char MEDIA[] = "from PIL import Image\nimport numpy, sys\n"
                     "a=numpy.asarray(Image.open(sys.argv[1]).convert('RGB'),dtype=numpy.float64)\n"
                     "ys,xs=numpy.nonzero((a[:,:,0]<50)&(a[:,:,1]+a[:,:,2]>150))\nt,l=ys.min(),xs.min()\n"
                     "h,w=ys.max()+1-t,xs.max()+1-l\nx0,y0,x1,y1=(float(v) for v in sys.argv[2:6])\n"
                     "m=a[t+int(y0*h):t+int(y1*h),l+int(x0*w):l+int(x1*w)].reshape(-1,3).mean(axis=0)\n"
                     "print(' '.join(str(int(round(v))) for v in m))\n";

TEST(PortadaJuego, LaComposicionReemplazaElTitulo) {
    std::string d = prueba_carpeta() + "/portada-juego", usuario = d + "/usuario";
    fs::remove_all(d);
    fs::create_directories(usuario + "/mods/uno/p");
    fs::create_directories(d + "/capturas");
    std::ofstream(usuario + "/mods/uno/mod.json") << "{\"textures\": \".\"}";
    std::ofstream(usuario + "/mods/uno/portada-epica.json")
        << R"({"fundido": 0, "fondo": {"imagen": "p/fondo.png", "camara": false},
               "logo": {"imagen": "p/logo.png", "entrada": {"sacudida": 0}, "flota": {"on": false}}})";
    ResultadoProceso p = prueba_ejecutar("/usr/bin/python3",
                                         {"-c",
                                          "from PIL import Image\nimport sys\nd=sys.argv[1]\n"
                                          "Image.new('RGB',(64,48),(0,200,0)).save(d+'/fondo.png')\n"
                                          "Image.new('RGB',(400,100),(0,0,220)).save(d+'/logo.png')\n",
                                          usuario + "/mods/uno/p"});
    ASSERT_EQ(p.estado, 0) << p.errores;
    // The title background (4-bit, page (960, 0), CLUT row 244) and logo (page (640, 256),
    // CLUT row 241), drawn raw every frame.
    std::string exe;
    ResultadoProceso c = juego_compilar("portada",
                                        "cada_cuadro\nrect 0 0 256 240 0 0 960 0 4 0 244\n"
                                        "rect 64 0 256 240 0 0 960 0 4 0 244\n"
                                        "rect 96 40 128 64 0 0 640 256 4 0 241\nfin_cada_cuadro\ncuadros 100\nfin\n",
                                        &exe);
    ASSERT_EQ(c.estado, 0) << c.errores;
    ResultadoProceso r =
        juego_correr(juego_motor(), exe, {"--capturas", d + "/capturas", "--cada", "95", "--log", "2"},
                     {"TESSARN_USER_DIR=" + usuario, "TESSARN_HD_TRAZA_DIBUJOS=1"});
    ASSERT_EQ(prueba_salida(r), "el juego llamó a exit(0)") << r.errores;
    EXPECT_TRUE(prueba_tiene(r.errores, "portada épica: sí (fondo sí, logo sí, 0 capas")) << r.errores;

    std::regex malla(R"(hd: cuadro (\d+) malla p/fondo\.png (\d+) vértices)");
    std::regex logo(R"(hd: cuadro (\d+) rect p/logo\.png x (-?[\d.]+) y (-?[\d.]+) ([\d.]+)x([\d.]+) \S+ \S+ \S+ \S+ alfa (\d+))");
    std::map<unsigned long long, int> mallas;
    std::map<unsigned long long, std::smatch> logos;
    auto fin = std::sregex_iterator();
    for (auto it = std::sregex_iterator(r.errores.begin(), r.errores.end(), malla); it != fin; ++it) {
        mallas[std::stoull((*it)[1])]++;
        EXPECT_EQ((*it)[2], "72");  // 3 x 4 cells, two triangles each
    }
    for (auto it = std::sregex_iterator(r.errores.begin(), r.errores.end(), logo); it != fin; ++it)
        logos[std::stoull((*it)[1])] = *it;
    ASSERT_GE(mallas.size(), 90u) << r.errores.substr(0, 3000);
    for (auto &[k, n] : mallas) EXPECT_EQ(n, 1) << k;  // once a frame for two background sprites
    // The logo waits 20 title frames, falls for 40 and lands at (110, 8), 100 x 25.
    ASSERT_FALSE(logos.empty());
    unsigned long long primero = mallas.begin()->first;
    EXPECT_GE(logos.begin()->first, primero + 20);
    int posados = 0;
    for (auto &[k, m] : logos)
        if (k >= primero + 60) {
            posados++;
            EXPECT_EQ(std::string(m[2]) + " " + std::string(m[3]) + " " + std::string(m[4]) + "x" + std::string(m[5]) +
                          " " + std::string(m[6]),
                      "110.00 8.00 100.00x25.00 255")
                << k;
        }
    EXPECT_GE(posados, 30);

    // The capture at frame 95: the HD logo in blue at its place, the HD background green.
    auto media = [&](const char *caja[4]) {
        ResultadoProceso m = prueba_ejecutar(
            "/usr/bin/python3", {"-c", MEDIA, d + "/capturas/c0000095.bmp", caja[0], caja[1], caja[2], caja[3]});
        EXPECT_EQ(m.estado, 0) << m.errores;
        int rgb[3] = {-1, -1, -1};
        sscanf(m.salida.c_str(), "%d %d %d", &rgb[0], &rgb[1], &rgb[2]);
        return std::vector<int>(rgb, rgb + 3);
    };
    // Inside the logo's 100 x 25 at (110, 8), and well below it.
    const char *en_logo[4] = {"0.375", "0.05", "0.625", "0.12"}, *en_fondo[4] = {"0.1", "0.4", "0.9", "0.9"};
    std::vector<int> l = media(en_logo), f = media(en_fondo);
    EXPECT_LE(l[0], 8);
    EXPECT_LE(l[1], 8);
    EXPECT_NEAR(l[2], 220, 8);
    EXPECT_LE(f[0], 8);
    EXPECT_NEAR(f[1], 200, 8);
    EXPECT_LE(f[2], 8);
}

}  // namespace
