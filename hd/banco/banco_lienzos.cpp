// Canvas benchmark (not a test), single thread as on the main thread, on a 1280 x 960
// screen canvas: fill, opaque and half-transparent rectangles, a bilinear blit, 200
// game-font glyphs; imagen_tamano over 500 files; a strip fit (median over 100 names)
// and a strip image. Best of five runs where it is a single operation (twenty for the
// blit, the slowest), in ms.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <unistd.h>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#include <stb/stb_image_write.h>

#include "hd/banco/banco_comun.h"
#include "hd/medios.h"
#include "hd/nombres.h"
#include "mods/mods.h"
#include "mods/packs.h"
#include "nucleo/registro.h"

namespace fs = std::filesystem;

// Times canvas, text, image-size and name-strip calls against a mod it writes itself in a
// temporary folder, and prints a line for each result. The mod's files must be on disk and the
// folder set before packs_cargar, and letras_cargar_hoja comes before the text is drawn. The
// rectangle, blit and text timings all draw on the same canvas. For the strips, each name is drawn
// on a small canvas, turned into levels and given to nombres_ajustar_tira, whose result then feeds
// nombres_pintar_tira.
int main() {
    registro_nivel = 0;
    // The process id in the name keeps two runs at the same time out of each other's folder.
    fs::path dir = fs::temp_directory_path() / ("tessarn-banco-lienzos-" + std::to_string(getpid()));
    fs::create_directories(dir / "mods/banco/letras-hd");
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the pack is loaded.
    std::ofstream(dir / "mods/banco/mod.json") << "{\"textures\": \"texturas\"}";
    // A font sheet with ink in every glyph cell.
    std::vector<uint8_t> hoja(256 * 256 * 4, 0);
    for (int y = 0; y < 256; y++)
        for (int x = 0; x < 256; x++) {
            // Cells are 8 x 12 with ink in columns 1 to 5 and rows 2 to 10. Levels run from 17 * 3
            // = 51 to 17 * 15 = 255; at (1, 2) it is 17 * 6 = 102.
            uint8_t v = (x % 8 >= 1 && x % 8 <= 5 && y % 12 >= 2 && y % 12 <= 10) ? (uint8_t)(17 * (3 + (x + y) % 13)) : 0;
            hoja[(y * 256 + x) * 4] = v, hoja[(y * 256 + x) * 4 + 3] = 255;
        }
    stbi_write_png((dir / "mods/banco/letras-hd/hoja.png").c_str(), 256, 256, 4, hoja.data(), 256 * 4);
    fs::create_directories(dir / "mods/banco/fuentes");
    std::error_code e;
    // The error code form does not throw if the font is missing; the strip part further down copes
    // with having no name font.
    fs::copy_file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", dir / "mods/banco/fuentes/nombres-carta.ttf", e);
    snprintf(mods_carpeta_usuario, sizeof mods_carpeta_usuario, "%s", dir.c_str());
    packs_cargar();

    IdImagenHd c = lienzo_pantalla(4);
    int32_t w, h;
    uint8_t *p = lienzo_pixeles(c, &w, &h);
    if (!p || w != 1280) return 1;
    std::vector<uint8_t> img((size_t)w * h * 4);
    // Keeps bits 24 to 31 of the product, so neighbouring bytes differ widely: byte 1 is 158 and
    // byte 2 is 60.
    for (size_t i = 0; i < img.size(); i++) img[i] = (uint8_t)(i * 2654435761u >> 24);
    printf("lienzo %d x %d\n", w, h);
    printf("llenar: %.3f ms\n", banco_ms([&] { lienzo_llenar(c, 0x10203040u); }));
    // Opaque black again, so that the half-transparent rectangle blends over opaque pixels.
    lienzo_llenar(c, 0x000000FFu);
    printf("rectángulo opaco a todo el lienzo: %.3f ms\n", banco_ms([&] { lienzo_rectangulo(c, 0, 0, 320, 240, 0, 0xFF0000FFu, 0x00FF00FFu); }));
    printf("rectángulo semitransparente sobre opaco: %.3f ms\n", banco_ms([&] { lienzo_rectangulo(c, 0, 0, 320, 240, 0, 0xFF000080u, 0x00FF0080u); }));
    printf("copia bilineal de 1280 x 960: %.3f ms\n", banco_ms([&] { lienzo_dibujar_imagen(c, img.data(), 1280, 960, 0.3f, 0.2f, 320, 240, 200, 256); }, 20));
    letras_cargar_hoja();
    std::string texto(200, 'a');
    for (size_t i = 0; i < texto.size(); i++) texto[i] = (char)('A' + i % 26);
    printf("200 letras de tamaño 12: %.3f ms\n", banco_ms([&] { texto_dibujar(c, 2, 2, 12, 0xFFFFFFFFu, 255, texto.c_str()); }));

    fs::create_directories(dir / "tamanos");
    std::vector<std::string> archivos;
    for (int i = 0; i < 500; i++) {
        std::string f = (dir / "tamanos" / (std::to_string(i) + ".png")).string();
        // Widths cycle from 64 to 70, and the row stride has to follow the width.
        stbi_write_png(f.c_str(), 64 + i % 7, 48, 4, img.data(), (64 + i % 7) * 4);
        archivos.push_back(f);
    }
    int32_t tw, th;
    printf("imagen_tamano de 500 archivos: %.3f ms\n", banco_ms([&] {
               for (const std::string &f : archivos) imagen_tamano(f.c_str(), &tw, &th);
           }));

    // Strips of the engine's own rendering of each name, then fitted again.
    const char *palabras[] = {"Mago", "Oscuro", "Dragon", "Blanco", "de", "Ojos", "Azules", "Guerrero", "Celta",
                              "Kuriboh", "Espada", "Sagrada", "Bestia", "Gigante"};
    std::vector<double> ajustes, imagenes;
    IdImagenHd tira = lienzo_crear(96, 14);
    uint8_t *tp = lienzo_pixeles(tira, &w, &h);
    for (int n = 0; n < 100; n++) {
        std::string nombre = std::string(palabras[n % 14]) + " " + palabras[(n * 5 + 3) % 14];
        // Every third name gets a third word. The sequence of names repeats after 42.
        if (n % 3 == 0) nombre += std::string(" ") + palabras[(n * 7 + 1) % 14];
        lienzo_llenar(tira, 0);
        if (nombres_dibujar(tira, 1, -1.2f, 14.5f, 0xFFFFFFFFu, 94, nombre.c_str()) < 0) {
            printf("sin fuente de nombres: se omiten las tiras\n");
            break;
        }
        uint8_t indices[96 * 14];
        // Red times alpha, divided by 255 * 255, gives ink from 0 to 1: red 128 at full alpha
        // gives about 0.5.
        for (int i = 0; i < 96 * 14; i++) indices[i] = (uint8_t)nombres_nivel(tp[i * 4] * tp[i * 4 + 3] / 65025.0f);
        AjusteNombre a;
        ajustes.push_back(banco_ms([&] { nombres_ajustar_tira(indices, nombre.c_str(), &a); }, 1));
        // Just the names with a fit in state 1 are painted, so this list can be shorter than the
        // list of fits.
        if (a.estado == 1) imagenes.push_back(banco_ms([&] {
            int32_t iw, ih;
            free(nombres_pintar_tira(nombre.c_str(), &a, 2, &iw, &ih));
        }, 1));
    }
    // Takes a copy, so the caller's order survives the sort. With 100 values it picks the 51st; an
    // empty list gives 0.
    auto mediana = [](std::vector<double> v) {
        if (v.empty()) return 0.0;
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    if (!ajustes.empty()) {
        printf("ajuste de una tira (mediana de %zu nombres): %.3f ms\n", ajustes.size(), mediana(ajustes));
        printf("imagen de una tira a 2x (mediana de %zu): %.3f ms\n", imagenes.size(), mediana(imagenes));
    }
    lienzo_liberar(tira);
    lienzo_liberar(c);
    packs_liberar();
    fs::remove_all(dir, e);
    return 0;
}
