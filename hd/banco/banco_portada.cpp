// Title screens benchmark (not a test), single thread as on the main thread: the epic
// composition (background grid of 15 x 20, fog, rays, shine, 6 groups of 200 particles)
// queued once a frame, with the allocations it makes; and draw slots 0 and 8 on a frame
// of 3000 primitives with no title sprite. Best of 20 runs, in ms.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#include <stb/stb_image_write.h>

#include "hd/banco/banco_comun.h"
#include "hd/medios.h"
#include "hd/portada.h"
#include "mods/modjson.h"
#include "mods/mods.h"
#include "mods/packs.h"
#include "nucleo/registro.h"
#include "pruebas/comun/asignaciones.h"

namespace fs = std::filesystem;

int main() {
    registro_nivel = 0;
    fs::path dir = fs::temp_directory_path() / ("tessarn-banco-portada-" + std::to_string(getpid()));
    fs::create_directories(dir / "mods/banco/p");
    fs::create_directories(dir / "mods/banco/images/portada");
    std::ofstream(dir / "mods/banco/mod.json") << "{\"textures\": \".\"}";
    std::vector<uint8_t> px(64 * 64 * 4, 200);
    for (const char *n : {"p/fondo.png", "p/logo.png", "p/niebla.png", "p/rayos.png", "p/chispa.png", "p/reflejo.png",
                          "images/portada/fondo.png", "images/portada/logo.png"})
        stbi_write_png((dir / "mods/banco" / n).c_str(), 64, 64, 4, px.data(), 64 * 4);
    std::string grupos;
    for (int g = 0; g < 6; g++)
        grupos += std::string(g ? "," : "") + "{\"tipo\": " + std::to_string(g) +
                  ", \"imagen\": \"p/chispa.png\", \"cantidad\": 200, \"delante\": " + (g % 2 ? "true" : "false") + "}";
    std::ofstream(dir / "mods/banco/portada-epica.json")
        << R"({"fondo": {"imagen": "p/fondo.png", "bucle": "ondula"},
               "niebla": {"on": true, "imagen": "p/niebla.png", "capas": 3},
               "rayos": {"on": true, "imagen": "p/rayos.png"},
               "logo": {"imagen": "p/logo.png", "reflejo": {"on": true, "imagen": "p/reflejo.png", "cada": 10,
                        "dura": 9}},
               "particulas": [)" +
               grupos + "]}";
    snprintf(mods_carpeta_usuario, sizeof mods_carpeta_usuario, "%s", dir.c_str());
    packs_cargar();
    portada_iniciar();
    if (!portada_activa() || portada_ajustes().cantidad_grupos != 6) {
        fprintf(stderr, "portada-epica.json no se leyó\n");
        return 1;
    }

    // The composition at a moment when every element shows.
    size_t dibujos = 0;
    portada_fijar_tiempo(200);
    portada_dibujar_en(0, 0);
    banco_vaciar_dibujos();  // the draw list's pools grow once
    long antes = asignaciones.load();
    double epica = banco_ms(
        [&] {
            portada_fijar_tiempo(200);
            portada_dibujar_en(0, 0);
            DibujoHd d;
            dibujos = 0;
            while (hd_sacar_dibujo(&d)) dibujos++;
        },
        20);
    long asignado = asignaciones.load() - antes;

    // Slots 0 and 8 with the pack's title art set up and the epic title on, over a frame
    // with no title primitive.
    mod_ajustes.portada.propia = 1;
    arranque_portada_hd();
    std::vector<PrimitivaDescrita> otras(3000);
    for (int i = 0; i < 3000; i++) {
        PrimitivaDescrita &p = otras[(size_t)i];
        p.tipo = 1, p.texturada = 1, p.profundidad = 1, p.vertices = 1;
        p.pagina_x = 64 * (uint32_t)(i % 8), p.pagina_y = 0, p.clut_x = 0, p.clut_y = 240;
        p.x0 = (uint32_t)(i % 320), p.y0 = (uint32_t)(i % 240), p.x1 = p.x0 + 7, p.y1 = p.y0 + 7;
        p.r = p.g = p.b = 128;
    }
    mods_cuadro_contador = 100000;
    double ranuras = banco_ms(
        [&] {
            mods_cuadro_contador++;
            for (PrimitivaDescrita &p : otras) mods_despachar_dibujo(&p, nullptr);
        },
        20);
    banco_vaciar_dibujos();
    printf("portada épica (rejilla 15x20, niebla, rayos, reflejo, 6x200 partículas): %.4f ms (tope 1), %zu dibujos HD, "
           "%ld asignaciones en 20 cuadros%s\n",
           epica, dibujos, asignado, CON_SANITIZADOR ? " (sin contar: sanitizador)" : "");
    printf("ranuras 0 y 8, 3000 primitivas sin portada: %.4f ms (tope 0.05)\n", ranuras);
    fs::remove_all(dir);
    return 0;
}
