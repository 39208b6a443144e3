// "Cartas obtenidas" end to end: the engine runs the game stand-in, a scripted run
// writes a won free duel's results screen into guest RAM, presses TRIANGLE for the
// detail view and captures the presented frame of the OpenGL back-end (llvmpipe,
// offscreen) twice. The captures are kept as PNGs for a person to look at.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "mods/duelo.h"
#include "pruebas/comun/duelo_sintetico.h"
#include "pruebas/comun/juego.h"

namespace {

namespace fs = std::filesystem;

struct Bmp {
    int ancho = 0, alto = 0;
    std::vector<uint8_t> rgb;  // rows top-down
    const uint8_t *pixel(int x, int y) const { return &rgb[((size_t)y * ancho + x) * 3]; }
};

uint32_t le(const std::vector<uint8_t> &d, size_t i, int n) {
    uint32_t v = 0;
    for (int k = n - 1; k >= 0; k--) v = v << 8 | d[i + k];
    return v;
}

Bmp leer_bmp(const std::string &ruta) {
    std::ifstream f(ruta, std::ios::binary);
    std::vector<uint8_t> d((std::istreambuf_iterator<char>(f)), {});
    Bmp b;
    if (d.size() < 54 || d[0] != 'B' || d[1] != 'M') return b;
    uint32_t off = le(d, 10, 4), bytes = le(d, 28, 2) / 8;
    int w = (int)le(d, 18, 4), h = (int)(int32_t)le(d, 22, 4);
    bool abajo_arriba = h > 0;
    h = h < 0 ? -h : h;
    size_t fila = ((size_t)w * bytes + 3) & ~(size_t)3;
    if (w <= 0 || (bytes != 3 && bytes != 4) || off + fila * h > d.size()) return b;
    b.ancho = w, b.alto = h;
    b.rgb.resize((size_t)w * h * 3);
    for (int y = 0; y < h; y++) {
        const uint8_t *r = &d[off + fila * (size_t)(abajo_arriba ? h - 1 - y : y)];
        for (int x = 0; x < w; x++)
            for (int c = 0; c < 3; c++) b.rgb[((size_t)y * w + x) * 3 + c] = r[x * bytes + 2 - c];
    }
    return b;
}

// Rows of the capture where most pixels are near the colour.
int filas_de_color(const Bmp &b, int r, int g, int bl) {
    int n = 0;
    for (int y = 0; y < b.alto; y++) {
        int cerca = 0;
        for (int x = 0; x < b.ancho; x++) {
            const uint8_t *p = b.pixel(x, y);
            cerca += std::abs(p[0] - r) < 24 && std::abs(p[1] - g) < 24 && std::abs(p[2] - bl) < 24;
        }
        n += cerca * 10 > b.ancho * 8;
    }
    return n;
}

double brillo(const Bmp &b, int x0, int y0, int x1, int y1) {
    double s = 0;
    for (int y = y0; y < y1; y++)
        for (int x = x0; x < x1; x++) s += b.pixel(x, y)[0] + b.pixel(x, y)[1] + b.pixel(x, y)[2];
    return s / ((x1 - x0) * (y1 - y0) * 3.0);
}

std::string poner(const char *ancho, uint32_t dir, uint32_t v) {
    char t[80];
    snprintf(t, sizeof t, "poner %s 0x%08X 0x%X\n", ancho, dir, v);
    return t;
}

TEST(PremiosJuego, LaPaginaYElDetalleCapturados) {
    std::string exe;
    ResultadoProceso c = juego_compilar("premios", "pantalla menu\ncuadros 400\nfin\n", &exe);
    ASSERT_EQ(c.estado, 0) << c.errores;
    // Card 300's art in a pack of the user folder the engine is given.
    std::string t = prueba_carpeta() + "/mods/arte/t/cards";
    fs::create_directories(t);
    std::ofstream(prueba_carpeta() + "/mods/arte/mod.json") << "{\"textures\": \"t\"}";
    for (int chica = 0; chica < 2; chica++) {
        int w = chica ? 40 : 102, h = chica ? 32 : 96;
        std::vector<uint8_t> px;
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) px.insert(px.end(), {(uint8_t)(x * 255 / w), (uint8_t)(y * 255 / h), 160, 255});
        prueba_png(t + (chica ? "/0300.small.png" : "/0300.png"), px.data(), w, h, 4);
    }
    std::string mod = prueba_carpeta() + "/premios-juego.json";
    std::ofstream(mod) << R"({"version": 1, "economia": {"multidrop": {"activo": true, "cartasPorDuelo": 7}}})";
    std::string pagina = prueba_carpeta() + "/pagina.bmp", detalle = prueba_carpeta() + "/detalle.bmp";
    std::string guion = "esperar 5\n";
    guion += poner("h", duelo_dir_global(GLOBAL_FASE), FASE_RESULTADOS | FASE_ESPERA);
    guion += poner("b", duelo_dir_global(GLOBAL_GANADOR), 0) + poner("b", duelo_dir_global(GLOBAL_ORIGEN_DUELO), 255) +
             poner("b", duelo_dir_global(GLOBAL_RIVAL), 7);
    guion += poner("4", JUEGO_CALIFICACION, DUELO_SINTETICO_CALIFICACION) +
             poner("b", DUELO_SINTETICO_CALIFICACION + CALIFICACION_RANGO, 4) +
             poner("b", DUELO_SINTETICO_CALIFICACION + CALIFICACION_TEC, 1) +
             poner("b", DUELO_SINTETICO_CALIFICACION + CALIFICACION_ESTRELLAS, 6);
    for (uint32_t i = 0; i < 7; i++) guion += poner("h", JUEGO_PREMIOS + 2 * i, 300 + i);
    guion += "esperar 40\npresentada " + pagina + "\nesperar 2\npulsar TRIANGULO\nesperar 5\npresentada " + detalle +
             "\nesperar 3\nfin\n";
    std::string ruta_guion = prueba_carpeta() + "/premios-guion.txt";
    std::ofstream(ruta_guion) << guion;
    ResultadoProceso r = juego_correr(juego_motor(), exe, {"--entrada", ruta_guion, "--log", "2"},
                                      {"TESSARN_DATA=" + mod, "SDL_VIDEO_DRIVER=offscreen"});
    EXPECT_EQ(prueba_salida(r), "fin del guion") << r.errores;
    EXPECT_NE(r.errores.find("cartas obtenidas: 7 cartas (rango S-TEC, +6 estrellas) · sin RESULTS OF DUEL"),
              std::string::npos)
        << r.errores;
    Bmp a = leer_bmp(pagina), b = leer_bmp(detalle);
    ASSERT_GT(a.ancho, 0) << r.errores;
    ASSERT_EQ(b.ancho, a.ancho);
    ASSERT_EQ(b.alto, a.alto);
    prueba_png(prueba_build("pruebas/mods/premios-juego-pagina.png"), a.rgb.data(), a.ancho, a.alto, 3);
    prueba_png(prueba_build("pruebas/mods/premios-juego-detalle.png"), b.rgb.data(), b.ancho, b.alto, 3);
    // The page covers the game's frame: the rank strip's gold line runs across it; the
    // detail view's black cover darkens what lies beside its panel.
    EXPECT_GE(filas_de_color(a, 0xC9, 0xA3, 0x4E), 1);
    int x0 = a.ancho / 40, y0 = a.alto / 3, x1 = a.ancho / 30, y1 = a.alto / 2;
    EXPECT_LT(brillo(b, x0, y0, x1, y1), brillo(a, x0, y0, x1, y1) * 0.6);
}

}  // namespace
