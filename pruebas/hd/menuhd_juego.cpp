// HD menus end to end on the game stand-in under the OpenGL renderer: a scenario keeps
// menu records in guest RAM and draws their sprites from the menu page every frame
// (entry 0 highlighted in two pieces, entry 1 modulated and semi-transparent). The HD
// draw trace shows each button once a frame where the rules put it, in its look and
// alpha, and the darkening rising to "oscurecer"; the capture shows the buttons'
// colours there. With the stand-in's `menu N`, a script's Down reaches the game as the
// layer's injected step, and a destination three entries away makes the layer jump the
// game's cursor next to it (the look bytes and halfword read back by the scenario).
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "pruebas/comun/apoyo.h"
#include "pruebas/comun/juego.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t REGISTROS = 0x801EB000u;  // entry i's record at REGISTROS + 0x80 * i

const char MENU[] = R"({"negro": "menu/negro.png", "oscurecer": 150, "botones": [
  {"id": "newGame", "off": "menu/off.png", "on": "menu/on.png", "w": 80, "h": 24, "cx": 80, "cy": 54,
   "piezas": [[0, 0, 32, 8, 40, 50, 1], [0, 32, 32, 8, 72, 50, 1], [8, 0, 64, 8, 40, 50, 0]]},
  {"id": "load", "off": "menu/off.png", "on": "menu/on.png", "w": 80, "h": 24, "cx": 80, "cy": 104,
   "piezas": [[16, 0, 64, 8, 40, 100, 0], [24, 0, 64, 8, 40, 100, 1]]}]})";

// Entry 0 highlighted in two pieces, entry 1 normal, modulated and semi-transparent;
// white markers at (4, 40) and (312, 228) for the capture check, after the sprites so
// that the darkening lies under them.
const char DIBUJO[] = "cada_cuadro\n"
                      "rect 40 50 32 8 0 0 512 256 8 0 240\nrect 72 50 32 8 32 0 512 256 8 0 240\n"
                      "rect 40 100 64 8 0 16 512 256 8 0 240 100 60 20 semi\n"
                      "llano 4 40 4 4 255 255 255\nllano 312 228 4 4 255 255 255\nfin_cada_cuadro\n";

struct MenuHdJuego : testing::Test {
    std::string d, usuario;

    void SetUp() override {
        d = prueba_carpeta() + "/menuhd-juego";
        usuario = d + "/usuario";
        fs::remove_all(d);
        fs::create_directories(usuario + "/mods/uno/menu");
        std::ofstream(usuario + "/mods/uno/mod.json") << "{\"textures\": \".\"}";
        std::ofstream(usuario + "/mods/uno/menu-hd.json") << MENU;
        ResultadoProceso r = prueba_ejecutar(
            "/usr/bin/python3",
            {"-c",
             "from PIL import Image\nimport sys\nd=sys.argv[1]\n"
             "for n,c in (('off',(0,0,200)),('on',(0,200,0)),('negro',(0,0,0))):\n"
             "  Image.new('RGB',(16,16),c).save(d+'/'+n+'.png')\n",
             usuario + "/mods/uno/menu"});
        ASSERT_EQ(r.estado, 0) << r.errores;
    }

    // Records for entries 0..n - 1 (look bytes 0xEE, halfwords 0xFFFF), the cursor on 0.
    static std::string registros(int n) {
        std::string s;
        for (int i = 0; i < n; i++) {
            uint32_t reg = REGISTROS + 0x80u * (uint32_t)i;
            s += "escribir32 " + std::to_string(0x80184568u + 4u * (uint32_t)i) + " " + std::to_string(reg) + "\n";
            s += "escribir8 " + std::to_string(reg + 105) + " 238\nescribir16 " + std::to_string(reg + 8) + " 65535\n";
        }
        return s + "escribir8 0x80184594 0\n";
    }

    ResultadoProceso correr(const std::string &escenario, const std::vector<std::string> &opciones,
                            const std::vector<std::string> &entorno) {
        std::string exe = d + "/menu.exe";
        std::ofstream(d + "/menu.txt") << escenario;
        ResultadoProceso r = prueba_ejecutar(prueba_build("tessarn-escenario"), {juego_exe(), d + "/menu.txt", exe});
        EXPECT_EQ(r.estado, 0) << r.errores;
        std::vector<std::string> e = {"TESSARN_USER_DIR=" + usuario};
        e.insert(e.end(), entorno.begin(), entorno.end());
        return juego_correr(juego_motor(), exe, opciones, e);
    }

    std::string guion(const std::string &texto) {
        std::string ruta = d + "/guion.txt";
        std::ofstream(ruta) << texto;
        return ruta;
    }
};

int pulso(unsigned long long cuadro) { return (int)((std::sin((float)cuadro * 0.09f) * 0.5f + 0.5f) * 55.0f); }

TEST_F(MenuHdJuego, TrazaYCaptura) {
    fs::create_directories(d + "/capturas");
    ResultadoProceso r = correr(registros(2) + DIBUJO + "cuadros 40\nfin\n",
                                {"--capturas", d + "/capturas", "--cada", "35"}, {"TESSARN_HD_TRAZA_DIBUJOS=1"});
    ASSERT_EQ(prueba_salida(r), "el juego llamó a exit(0)") << r.errores;
    EXPECT_TRUE(prueba_tiene(r.errores, "menú HD: 2 botones, 0 marcos, oscurecer 150")) << r.errores;
    // Per frame: the buttons, their pulse and the darkening.
    std::regex linea(R"(hd: cuadro (\d+) rect menu/(\w+)\.png x (-?[\d.]+) y (-?[\d.]+) ([\d.]+)x([\d.]+) fuente 0 0 \S+ alfa (\d+) modo (\d))");
    std::map<unsigned long long, std::vector<std::smatch>> cuadros;
    auto fin = std::sregex_iterator();
    for (auto it = std::sregex_iterator(r.errores.begin(), r.errores.end(), linea); it != fin; ++it)
        cuadros[std::stoull((*it)[1])].push_back(*it);
    ASSERT_GE(cuadros.size(), 30u) << r.errores;
    std::vector<int> oscuro;
    for (auto &[c, v] : cuadros) {
        int on = 0, off = 0, negro = 0, brillo = 0;
        for (const std::smatch &m : v) {
            std::string img = m[2], x = m[3], y = m[4], w = m[5], h = m[6];
            int alfa = std::stoi(m[7]), modo = std::stoi(m[8]);
            if (img == "negro") {
                negro++;
                EXPECT_EQ(x + " " + y + " " + w + "x" + h, "-8.00 -8.00 336.00x256.00");
                oscuro.push_back(alfa);
            } else if (img == "on" && modo == 1) {
                brillo++;
                EXPECT_EQ(alfa, pulso(c)) << c;
                EXPECT_EQ(x + " " + y, "40.00 42.00");
            } else if (img == "on") {
                on++;
                // x0 - p.x + cx - ancho / 2 = 40 - 40 + 80 - 40, y 50 - 50 + 54 - 12.
                EXPECT_EQ(x + " " + y + " " + w + "x" + h + " " + std::to_string(alfa), "40.00 42.00 80.00x24.00 255");
            } else {
                off++;
                // 2 x 100 from the colour, x 3 / 5 semi-transparent.
                EXPECT_EQ(x + " " + y + " " + std::to_string(alfa), "40.00 92.00 120");
            }
        }
        EXPECT_EQ(on, 1) << c;
        EXPECT_EQ(off, 1) << c;
        EXPECT_LE(negro, 1) << c;
        EXPECT_EQ(brillo, pulso(c) >= 1) << c;
    }
    // The darkening rises by oscurecer / 15 a frame to 150 and stays.
    ASSERT_GE(oscuro.size(), 20u);
    for (size_t i = 0; i < oscuro.size(); i++) EXPECT_EQ(oscuro[i], (int)std::min<size_t>(i + 1, 15) * 150 / 15) << i;

    // The capture: the highlighted button green (with its glow), the other blue at 120 / 255.
    auto revisar = [&](int r_, int g, int b, double x0, double y0, double x1, double y1) {
        std::vector<std::string> a = {prueba_fuente("pruebas/hd/cartahd_captura.py"), d + "/capturas/c0000035.bmp",
                                      std::to_string(r_), std::to_string(g), std::to_string(b), "dentro"};
        for (double v : {x0, y0, x1, y0, x0, y1, x1, y1}) a.push_back(std::to_string(v));
        return prueba_ejecutar_v("/usr/bin/python3", a, {});
    };
    int verde = 200 + 200 * pulso(35) / 255;
    ResultadoProceso a = revisar(0, verde, 0, 40, 42, 120, 66);
    EXPECT_EQ(a.estado, 0) << a.salida << a.errores;
    ResultadoProceso b = revisar(0, 0, 200 * 120 / 255, 40, 92, 120, 116);
    EXPECT_EQ(b.estado, 0) << b.salida << b.errores;
}

// A script's Down: the layer takes it from the pad and steps the game's cursor itself.
TEST_F(MenuHdJuego, AbajoPorElPasoInyectado) {
    std::string s = registros(2) + DIBUJO + "menu 2\ncuadros 45\nmostrar8 0x80184594\nmostrar8 " +
                    std::to_string(REGISTROS + 105) + "\nmostrar8 " + std::to_string(REGISTROS + 0x80 + 105) + "\nfin\n";
    ResultadoProceso r = correr(s, {"--entrada", guion("esperar 20\npulsar ABAJO\nesperar 200\nfin\n")},
                                {"TESSARN_MENU_HD_TRAZA=1", "TESSARN_CALIDAD=minima"});
    ASSERT_EQ(prueba_salida(r), "el juego llamó a exit(0)") << r.errores;
    EXPECT_TRUE(prueba_tiene(r.errores, "valor 80184594 = 1\n")) << r.errores;
    EXPECT_TRUE(prueba_tiene(r.errores, "valor 801EB069 = 1\n[info] juego  valor 801EB0E9 = 2\n")) << r.errores;
    EXPECT_TRUE(prueba_tiene(r.errores, "palanca 64: elegido 0 → 1")) << r.errores;
    EXPECT_TRUE(prueba_tiene(r.errores, "paso abajo (elegido 0 → 1)")) << r.errores;
}

// Entries 0 and 3 have buttons: Down from 0 is three entries away, so the layer jumps the
// cursor to 2 (writing looks and halfwords) and one injected step lands on 3; entry 1 is
// never touched.
TEST_F(MenuHdJuego, SaltoATresEntradas) {
    std::string menu = R"({"botones": [
      {"id": "newGame", "off": "menu/off.png", "on": "menu/on.png", "cx": 80, "cy": 54,
       "piezas": [[0, 0, 32, 8, 40, 50, 1], [8, 0, 32, 8, 40, 50, 0]]},
      {"id": "trade", "off": "menu/off.png", "on": "menu/on.png", "cx": 80, "cy": 104,
       "piezas": [[16, 0, 32, 8, 40, 100, 0], [24, 0, 32, 8, 40, 100, 1]]}]})";
    std::ofstream(usuario + "/mods/uno/menu-hd.json") << menu;
    std::string s = registros(4) +
                    "cada_cuadro\nrect 40 50 32 8 0 0 512 256 8 0 240\nrect 40 100 32 8 0 16 512 256 8 0 240\n"
                    "fin_cada_cuadro\nmenu 4\ncuadros 30\nmostrar8 0x80184594\n";
    for (int i = 0; i < 4; i++)
        s += "mostrar8 " + std::to_string(REGISTROS + 0x80 * i + 105) + "\nmostrar16 " +
             std::to_string(REGISTROS + 0x80 * i + 8) + "\n";
    ResultadoProceso r = correr(s + "fin\n", {"--entrada", guion("esperar 10\npulsar ABAJO\nesperar 200\nfin\n")},
                                {"TESSARN_MENU_HD_TRAZA=1", "TESSARN_CALIDAD=minima"});
    ASSERT_EQ(prueba_salida(r), "el juego llamó a exit(0)") << r.errores;
    EXPECT_TRUE(prueba_tiene(r.errores, "salto 0 → 3 (un paso abajo)")) << r.errores;
    std::string valores;
    std::regex valor(R"(valor [0-9A-F]+ = \d+)");
    for (auto it = std::sregex_iterator(r.errores.begin(), r.errores.end(), valor); it != std::sregex_iterator(); ++it)
        valores += it->str() + "\n";
    EXPECT_EQ(valores, "valor 80184594 = 3\n"
                       "valor 801EB069 = 1\nvalor 801EB008 = 65519\n"
                       "valor 801EB0E9 = 238\nvalor 801EB088 = 65535\n"
                       "valor 801EB169 = 5\nvalor 801EB108 = 65519\n"
                       "valor 801EB1E9 = 6\nvalor 801EB188 = 65535\n");
}

// A menu longer than the game's 11 entries is refused.
TEST(EscenarioMenu, MenuDemasiadoLargo) {
    ResultadoProceso r = juego_compilar("menu_largo", "menu 12\n");
    EXPECT_EQ(r.estado, 1);
    EXPECT_TRUE(prueba_tiene(r.errores, ":1: menú demasiado largo «12»")) << r.errores;
    r = juego_compilar("menu_sin", "menu\n");
    EXPECT_TRUE(prueba_tiene(r.errores, ":1: cantidad de argumentos mala para «menu»")) << r.errores;
}

}  // namespace
