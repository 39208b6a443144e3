// HD card faces end to end on the game stand-in under the OpenGL renderer: a scenario
// uploads card 5's art and name strip where the game keeps them and draws a flat big
// card, then a tilted one (its frame pieces, name and art as quads through a known
// projective transform). The HD draw trace names the pack's art at the anchor plus the
// art rectangle; the captures show its colour over the art rectangle (over the
// transformed rectangle for the tilted card), and without "carta-libre.json" the
// game's art stays. The captures are read by cartahd_captura.py, from the rules.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "pruebas/comun/apoyo.h"
#include "pruebas/comun/juego.h"

namespace fs = std::filesystem;

namespace {

// Card units (u/128, v/128) to the picture; every piece corner lands on a whole pixel.
const double H[8] = {60, 40, 90, 0, 200, 30, 0, 2.0 / 3};

void mapear(double u, double v, double *x, double *y) {
    u /= 128, v /= 128;
    double d = H[6] * u + H[7] * v + 1;
    *x = (H[0] * u + H[1] * v + H[2]) / d;
    *y = (H[3] * u + H[4] * v + H[5]) / d;
}

// "cuad" operands of a card rectangle through H, with its texels.
std::string cuad(double u, double v, double w, double h, int u0, int v0, int u1, int v1) {
    const double us[4] = {u, u + w, u, u + w}, vs[4] = {v, v, v + h, v + h};
    const int tu[4] = {u0, u1, u0, u1}, tv[4] = {v0, v0, v1, v1};
    std::string s = "cuad";
    for (int i = 0; i < 4; i++) {
        double x, y;
        mapear(us[i], vs[i], &x, &y);
        s += " " + std::to_string(std::lround(x)) + " " + std::to_string(std::lround(y)) + " " + std::to_string(tu[i]) +
             " " + std::to_string(tv[i]);
    }
    return s;
}

struct CartaHdJuego : testing::Test {
    std::string d, usuario, exe;

    void SetUp() override {
        d = prueba_carpeta() + "/cartahd-juego";
        usuario = d + "/usuario";
        fs::remove_all(d);
        fs::create_directories(usuario + "/mods/uno/images/cards");
        ResultadoProceso r =
            prueba_ejecutar("/usr/bin/python3", {prueba_fuente("pruebas/hd/disco_cartas.py"), d,
                                                 prueba_build("dispositivos/tessarn-disco"), "5,7"});
        ASSERT_EQ(r.estado, 0) << r.errores;
        // The pack: card 5's art one solid colour; 8-bit CLUTs all blue, the strip's green.
        r = prueba_ejecutar("/usr/bin/python3",
                            {"-c",
                             "import struct,zlib,sys\n"
                             "d=sys.argv[1]\n"
                             "open(d+'/clut8.bin','wb').write(struct.pack('<H',0x7C00)*256)\n"
                             "open(d+'/clut4.bin','wb').write(struct.pack('<H',0x03E0)*16)\n"
                             "def t(k,x): return struct.pack('>I',len(x))+k+x+struct.pack('>I',zlib.crc32(k+x))\n"
                             "f=b''.join(b'\\0'+bytes((200,30,60))*408 for _ in range(384))\n"
                             "open(d+'/usuario/mods/uno/images/cards/0005.png','wb').write(b'\\x89PNG\\r\\n\\x1a\\n'+"
                             "t(b'IHDR',struct.pack('>IIBBBBB',408,384,8,2,0,0,0))+t(b'IDAT',zlib.compress(f))+t(b'IEND',b''))\n",
                             d});
        ASSERT_EQ(r.estado, 0) << r.errores;
        std::ofstream(usuario + "/mods/uno/mod.json") << "{\"textures\": \".\"}";
        std::string s =
            "escribir16 0x80028C34 13\nescribir16 0x80028C4C 25\nescribir16 0x80028CC8 16\nescribir16 0x80028CFC 5\n"
            "subir 384 256 51 96 arte-0005.bin\nsubir 320 256 24 14 tira-0005.bin\n"  // flat card's pages
            "subir 256 256 51 96 arte-0005.bin\nsubir 0 352 24 14 tira-0005.bin\n"    // the face's pages
            "subir 0 480 256 1 clut8.bin\nsubir 512 240 256 1 clut8.bin\nsubir 480 500 16 1 clut4.bin\n"
            "cada_cuadro\nllano 4 40 4 4 255 255 255\nllano 312 228 4 4 255 255 255\n"
            "rect 100 20 128 64 0 0 768 256 8 256 250\n"   // frame piece: the anchor (100, 20)
            "rect 116 25 96 14 0 0 320 256 4 480 500\n"    // name strip
            "rect 113 45 102 96 0 0 384 256 8 0 480\n"     // art
            "fin_cada_cuadro\ncuadros 40\n"
            "cada_cuadro\nllano 4 40 4 4 255 255 255\nllano 312 228 4 4 255 255 255\n" +
            cuad(0, 0, 128, 96, 0, 0, 127, 95) + " 768 256 8 256 251\n" + cuad(0, 96, 128, 96, 0, 96, 127, 191) +
            " 768 256 8 256 251\n" + cuad(16, 5, 96, 14, 0, 96, 95, 109) + " 0 256 4 480 500\n" +
            cuad(13, 25, 102, 96, 0, 0, 101, 95) + " 256 256 8 512 240\nfin_cada_cuadro\ncuadros 40\nfin\n";
        std::ofstream(d + "/carta.txt") << s;
        exe = d + "/carta.exe";
        r = prueba_ejecutar(prueba_build("tessarn-escenario"), {juego_exe(), d + "/carta.txt", exe});
        ASSERT_EQ(r.estado, 0) << r.errores;
    }

    ResultadoProceso correr() {
        fs::create_directories(d + "/capturas");
        return juego_correr(juego_motor(), exe,
                            {"--disco", d + "/cartas.cue", "--capturas", d + "/capturas", "--cada", "35"},
                            {"TESSARN_USER_DIR=" + usuario, "TESSARN_HD_TRAZA_DIBUJOS=1"});
    }

    ResultadoProceso revisar(const std::string &captura, const char *modo, const double q[8]) {
        std::vector<std::string> a = {prueba_fuente("pruebas/hd/cartahd_captura.py"), d + "/capturas/" + captura,
                                      "200", "30", "60", modo};
        for (int i = 0; i < 8; i++) a.push_back(std::to_string(q[i]));
        return prueba_ejecutar_v("/usr/bin/python3", a, {});
    }
};

const double PLANA[8] = {113, 45, 215, 45, 113, 141, 215, 141};

TEST_F(CartaHdJuego, ArteHdSobreLaCartaPlanaYLaInclinada) {
    std::ofstream(usuario + "/mods/uno/carta-libre.json") << R"({"arte": {"x": 1300, "y": 2500, "w": 10200, "h": 9600}})";
    ResultadoProceso r = correr();
    ASSERT_EQ(prueba_salida(r), "el juego llamó a exit(0)") << r.errores;
    EXPECT_TRUE(prueba_tiene(r.errores, "carta libre: arte grande, descripción no, marco del juego")) << r.errores;
    // The flat art at the anchor (100, 20) plus the art rectangle (13, 25), 102 x 96,
    // from the whole 408 x 384 image.
    EXPECT_TRUE(prueba_tiene(r.errores, " rect images/cards/0005.png x 113.00 y 45.00 102.00x96.00 fuente 0 0 408x384 "
                                        "alfa 255 modo 0"))
        << r.errores;
    EXPECT_TRUE(prueba_tiene(r.errores, " malla images/cards/0005.png 6 vértices caja ")) << r.errores;
    ResultadoProceso plana = revisar("c0000035.bmp", "dentro", PLANA);
    EXPECT_EQ(plana.estado, 0) << plana.salida << plana.errores;
    double q[8];
    const double us[4] = {13, 115, 13, 115}, vs[4] = {25, 25, 121, 121};
    for (int i = 0; i < 4; i++) mapear(us[i], vs[i], &q[2 * i], &q[2 * i + 1]);
    ResultadoProceso inclinada = revisar("c0000070.bmp", "dentro", q);
    EXPECT_EQ(inclinada.estado, 0) << inclinada.salida << inclinada.errores;
}

TEST_F(CartaHdJuego, SinCartaLibreQuedaElArteDelJuego) {
    ResultadoProceso r = correr();
    ASSERT_EQ(prueba_salida(r), "el juego llamó a exit(0)") << r.errores;
    EXPECT_FALSE(prueba_tiene(r.errores, "images/cards/0005.png")) << r.errores;
    ResultadoProceso plana = revisar("c0000035.bmp", "fuera", PLANA);
    EXPECT_EQ(plana.estado, 0) << plana.salida << plana.errores;
    // The game's art: its blue CLUT over the whole rectangle.
    std::vector<std::string> a = {prueba_fuente("pruebas/hd/cartahd_captura.py"), d + "/capturas/c0000035.bmp", "0", "0",
                                  "255", "dentro"};
    for (double v : PLANA) a.push_back(std::to_string(v));
    ResultadoProceso azul = prueba_ejecutar_v("/usr/bin/python3", a, {});
    EXPECT_EQ(azul.estado, 0) << azul.salida;
}

// The drawing commands' bad lines are refused with their line number.
TEST(EscenarioDibujo, LineasMalasSeRechazan) {
    std::ofstream(prueba_carpeta() + "/corto.bin") << "abcd";
    struct Caso {
        std::string texto, error;
    } casos[] = {
        {"cada_cuadro\nrect 0 0 16 16 0 0 100 0 16 0 0\nfin_cada_cuadro\n", ":2: página desalineada «100»"},
        {"cada_cuadro\nrect 0 0 16 16 0 0 64 128 16 0 0\nfin_cada_cuadro\n", ":2: página mala «128»"},
        {"cada_cuadro\nrect 0 0 16 16 0 0 64 0 5 0 0\nfin_cada_cuadro\n", ":2: profundidad mala «5»"},
        {"cada_cuadro\nrect 0 0 16 16 0 0 64 0 8 8 0\nfin_cada_cuadro\n", ":2: CLUT desalineada «8»"},
        {"cada_cuadro\nrect 0 0 16 16 300 0 64 0 8 0 0\nfin_cada_cuadro\n", ":2: valor fuera de rango «300»"},
        {"cada_cuadro\nrect 0 0 0 16 0 0 64 0 8 0 0\nfin_cada_cuadro\n", ":2: tamaño malo «0»"},
        {"cada_cuadro\nllano 2000 0 4 4 1 2 3\nfin_cada_cuadro\n", ":2: coordenada fuera de rango «2000»"},
        {"cada_cuadro\nllano 0 0 4 4 1 2\nfin_cada_cuadro\n", ":2: cantidad de argumentos mala para «llano»"},
        {"cada_cuadro\ncuad 0 0 0 0 1 1\nfin_cada_cuadro\n", ":2: cantidad de argumentos mala para «cuad»"},
        {"cada_cuadro\nrect 0 0 16 16 0 0 64 0 8 0 0 1 2 semi\nfin_cada_cuadro\n", ":2: cantidad de argumentos mala para «rect»"},
        {"cada_cuadro\nrect 0 0 16 16 0 0 64 0 8 0 0 x 2 3\nfin_cada_cuadro\n", ":2: número malo «x»"},
        {"cada_cuadro\narea 0 0 319 239 0\nfin_cada_cuadro\n", ":2: cantidad de argumentos mala para «area»"},
        {"cada_cuadro\ncuadros 3\n", ":2: orden desconocida en cada_cuadro «cuadros»"},
        {"cada_cuadro\nllano 0 0 4 4 1 2 3\n", "falta fin_cada_cuadro"},
        {"fin_cada_cuadro\n", ":1: orden desconocida «fin_cada_cuadro»"},
        {"cuadros 1\nsubir 0 0 4 4 no-existe.bin\n", ":2: no se pudo leer «no-existe.bin»"},
        {"subir 0 0 4 4 corto.bin\n", ":1: archivo corto para subir «corto.bin»"},
        {"subir 1000 0 100 4 corto.bin\n", ":1: ancho malo «100»"},
    };
    for (const Caso &c : casos) {
        ResultadoProceso r = juego_compilar("dibujo_malo", c.texto);
        EXPECT_EQ(r.estado, 1) << c.texto;
        EXPECT_NE(r.errores.find(c.error), std::string::npos) << c.texto << " → " << r.errores;
    }
    // Uploads past the reserved area do not fit.
    std::vector<char> grande(2 * 1024 * 32, 1);
    std::ofstream(prueba_carpeta() + "/grande.bin", std::ios::binary).write(grande.data(), (std::streamsize)grande.size());
    ResultadoProceso r = juego_compilar("dibujo_grande", "subir 0 0 1024 32 grande.bin\nsubir 0 32 1024 32 grande.bin\n");
    EXPECT_EQ(r.estado, 1);
    EXPECT_NE(r.errores.find(":2: no caben los datos de «grande.bin»"), std::string::npos) << r.errores;
}

}  // namespace
