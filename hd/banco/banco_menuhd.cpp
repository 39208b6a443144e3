// HD menus benchmark (not a test), single thread as on the main thread: draw slot 9 on
// a frame of 3000 primitives with no menu sprite (each leaves at the texture-page test),
// and on a menu frame of 16 buttons of 12 pieces each (every piece drawn, one HD draw a
// button). Best of 20 runs, in ms.
#include <algorithm>
#include <chrono>
#include <cstdio>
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
#include "hd/menuhd.h"
#include "mods/mods.h"
#include "mods/packs.h"
#include "nucleo/registro.h"

namespace fs = std::filesystem;

namespace {


// Times the draw hooks on two frames of made-up primitives, one without menu sprites and one that
// matches a menu layout written to a temporary mod. This helper turns a sheet row and column into
// a primitive: rows from 256 on lie 128 texels further right, so row 300, column 8 becomes u 136,
// v 44. The same row and column formulas produce the JSON pieces and the menu primitives, and they
// must stay in step or the pieces will not match.
PrimitivaDescrita sprite(uint32_t px, uint32_t py, int fila, int columna, int x, int y) {
    PrimitivaDescrita p{};
    p.tipo = 1, p.texturada = 1, p.profundidad = 1, p.cruda = 1, p.vertices = 1;
    p.pagina_x = px, p.pagina_y = py, p.clut_x = 0, p.clut_y = 240;
    uint32_t u = (uint32_t)columna + (fila >= 256 ? 128 : 0), v = (uint32_t)(fila % 256);
    p.u_min = u, p.v_min = v, p.u_max = u + 7, p.v_max = v + 7;
    p.x0 = (uint32_t)x, p.y0 = (uint32_t)y, p.x1 = p.x0 + 7, p.y1 = p.y0 + 7;
    p.r = p.g = p.b = 128;
    return p;
}

}  // namespace

int main() {
    registro_nivel = 0;
    fs::path dir = fs::temp_directory_path() / ("tessarn-banco-menuhd-" + std::to_string(getpid()));
    fs::create_directories(dir / "mods/banco/menu");
    std::ofstream(dir / "mods/banco/mod.json") << "{\"textures\": \".\"}";
    std::vector<uint8_t> px(16 * 16 * 4, 200);
    stbi_write_png((dir / "mods/banco/menu/off.png").c_str(), 16, 16, 4, px.data(), 16 * 4);
    stbi_write_png((dir / "mods/banco/menu/on.png").c_str(), 16, 16, 4, px.data(), 16 * 4);
    // 16 buttons of 12 pieces; the menu page's last rows of the sheet hold them all.
    std::string j = R"({"negro": "menu/off.png", "botones": [)";
    for (int b = 0; b < 16; b++) {
        j += std::string(b ? "," : "") + R"({"id": "load", "off": "menu/off.png", "on": "menu/on.png", "piezas": [)";
        // A piece is sheet row and column, size, place in the menu and a flag set on the first
        // piece. Button 1, piece 2 is row 308, column 16 at (16, 10); its primitive below is drawn
        // at (36, 20), the common shift of (20, 10).
        for (int k = 0; k < 12; k++)
            j += std::string(k ? "," : "") + "[" + std::to_string(300 + b * 8) + "," + std::to_string(k * 8) +
                 ",8,8," + std::to_string(k * 8) + "," + std::to_string(b * 10) + "," + std::to_string(k == 0) + "]";
        j += "]}";
    }
    std::ofstream(dir / "mods/banco/menu-hd.json") << j + "]}";
    snprintf(mods_carpeta_usuario, sizeof mods_carpeta_usuario, "%s", dir.c_str());
    packs_cargar();
    menuhd_iniciar();
    // Without this check a rejected layout would still give timings, but of a frame where no
    // button is replaced.
    if (!menuhd_diseno().activo || menuhd_diseno().cantidad_botones != 16) {
        fprintf(stderr, "menu-hd.json no se leyó\n");
        return 1;
    }

    std::vector<PrimitivaDescrita> otras(3000), menu;
    // Texture pages run from x 0 to 448 at y 0, clear of the page at (512, 256) that the menu
    // pieces use.
    for (int i = 0; i < 3000; i++) otras[(size_t)i] = sprite(64 * (uint32_t)(i % 8), 0, i % 256, i % 128, i % 320, i % 240);
    for (int b = 0; b < 16; b++)
        for (int k = 0; k < 12; k++) menu.push_back(sprite(512, 256, 300 + b * 8, k * 8, 20 + k * 8, 10 + b * 10));
    mods_cuadro_contador = 1000;
    double sin_menu = banco_ms(
        [&] {
            // Each run counts as a new frame for the hooks.
            mods_cuadro_contador++;
            for (PrimitivaDescrita &p : otras) mods_despachar_dibujo(&p, nullptr);
        },
        20);
    size_t dibujos = 0;
    double con_menu = banco_ms(
        [&] {
            mods_cuadro_contador++;
            for (PrimitivaDescrita &p : menu) mods_despachar_dibujo(&p, nullptr);
            DibujoHd d;
            // Reset on each run, so the printed count is that of the last run and not the sum.
            dibujos = 0;
            while (hd_sacar_dibujo(&d)) dibujos++;
        },
        20);
    banco_vaciar_dibujos();
    printf("ranura 9, 3000 primitivas sin menú: %.4f ms (tope 0.05)\n", sin_menu);
    printf("ranura 9, menú de 16 botones x 12 piezas: %.4f ms (tope 0.2), %zu dibujos HD\n", con_menu, dibujos);
    fs::remove_all(dir);
    return 0;
}
