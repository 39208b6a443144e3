// HD dialogues and scenes benchmark (not a test), single thread as on the main thread:
// the blurred backdrop's build (160 x 120 x 4 samples through 24 sprites and the blurs),
// and draw slots 6 and 7 together on a frame of 3000 primitives without dialogue or scene
// sprites, with a dialogue file and a scene file loaded and HD zones in VRAM (the zone
// list copied once a frame). Best of 20 runs, in ms.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#include <stb/stb_image_write.h>

#include "gpu/hd.h"
#include "hd/dialogo.h"
#include "hd/banco/banco_comun.h"
#include "hd/medios.h"
#include "mods/imagenes.h"
#include "mods/mods.h"
#include "mods/packs.h"
#include "pruebas/hd/sprites_apoyo.h"

namespace fs = std::filesystem;

namespace {


int32_t siempre_lista(uint32_t) { return 1; }

}  // namespace

int main() {
    fs::path dir = fs::temp_directory_path() / ("tessarn-banco-dialogo-" + std::to_string(getpid()));
    fs::create_directories(dir / "mods/banco/escenas");
    std::ofstream(dir / "mods/banco/mod.json") << "{\"textures\": \".\"}";
    std::vector<uint8_t> px(64 * 64 * 4, 200);
    for (const char *n : {"ventana.png", "boton.png", "escenas/entera.png", "escenas/a.png", "escenas/b.png"})
        stbi_write_png((dir / "mods/banco" / n).c_str(), 64, 64, 4, px.data(), 64 * 4);
    std::ofstream(dir / "mods/banco/dialogo-hd.json") << R"({"ventana": {"imagen": "ventana.png",
        "piezas": [[832, 0, 256, 240], [896, 0, 272, 240]], "arriba": 12},
        "fondo": {"piezas": [[512, 256, 0, 490]], "cubrir": true},
        "boton": {"imagen": "boton.png", "pieza": [960, 0, 288, 240], "uv": [32, 0, 47, 15]}})";
    std::ofstream(dir / "mods/banco/escenas-b.json") << R"({"escenas": [{"imagen": "escenas/entera.png",
        "ancho": 640, "alto": 240, "bloques": [{"imagen": "escenas/a.png", "trozos": [[0, 0, 256, 240, 0, 0]]},
        {"imagen": "escenas/b.png", "trozos": [[256, 0, 256, 240, 0, 0]]}]}]})";
    snprintf(mods_carpeta_usuario, sizeof mods_carpeta_usuario, "%s", dir.c_str());
    packs_cargar();
    dialogo_fijar_textura_lista(siempre_lista);

    // VRAM: random 8-bit pages, a CLUT, two scene strips and a background as HD zones.
    std::mt19937 azar(5);
    std::vector<uint16_t> pagina(128 * 256), clut(256);
    for (int k = 0; k < 8; k++) {
        for (auto &w : pagina) w = (uint16_t)(azar() | 0x0101);
        hd_al_subir_vram((uint32_t)(k % 4) * 128 + 512, (uint32_t)(k / 4) * 256, 128, 256, pagina.data());
    }
    for (auto &c : clut) c = (uint16_t)((azar() & 0x7FFF) | 1);
    hd_al_subir_vram(0, 490, 256, 1, clut.data());
    hd_registrar_en_vram(packs_imagen("escenas/a.png"), 512, 0, 128, 240, 8, 0, 490, 256, 0);
    hd_registrar_en_vram(packs_imagen("escenas/b.png"), 640, 0, 128, 240, 8, 0, 490, 256, 0);
    dialogo_iniciar();
    escenas_iniciar();
    mods_cuadro_contador = 100;

    // The backdrop: 24 sprites of 80 x 40 over the screen, rebuilt on every call.
    std::vector<PrimitivaDescrita> fondo;
    for (int i = 0; i < 24; i++)
        fondo.push_back(sprite(512 + 128 * (uint32_t)(i % 4), 256, 0, 490, 80 * (i % 4), 40 * (i / 4),
                               (uint32_t)(i * 7 % 128), (uint32_t)(i * 9 % 200), 80, 40));
    PrimitivaDescrita area = sprite(0, 0, 0, 0, 0, 0, 0, 0, 1, 1);
    double construir = banco_ms(
        [&] {
            fondo_reiniciar();
            for (auto &p : fondo) fondo_recoger(0, &p);
            mods_cuadro_contador++;
            fondo_dibujar(0, &area, 255, 0, 0, 320, 200);
            banco_vaciar_dibujos();
        },
        20);
    if (fondo_construcciones(0) == 0) {
        fprintf(stderr, "no build\n");
        return 1;
    }

    // 3000 primitives of other pages, CLUTs and depths through slots 6 and 7.
    std::vector<PrimitivaDescrita> cuadro;
    for (int i = 0; i < 3000; i++) {
        PrimitivaDescrita p = sprite(512 + 64 * (uint32_t)(i % 8), 256 * (uint32_t)(i % 2), 16 * (uint32_t)(i % 16),
                                     480 + (uint32_t)(i % 8), i % 300, i % 220, (uint32_t)(i % 200), (uint32_t)(i % 200),
                                     16, 16);
        if (i % 2 == 0) p.pagina_y = 256, p.clut_y = 491;  // background page, another CLUT
        if (i % 5 == 0) p.profundidad = 0;
        if (i % 7 == 0) p.texturada = 0;
        if (p.pagina_y == 0 && p.profundidad == 1) p.pagina_x = 256;  // not on a scene strip
        cuadro.push_back(p);
    }
    double ranuras = banco_ms(
        [&] {
            mods_cuadro_contador++;
            for (auto &p : cuadro) {
                PrimitivaDescrita q = p;
                dialogo_gancho_dibujo(&q, nullptr);
                escenas_gancho_dibujo(&q, nullptr);
            }
            banco_vaciar_dibujos();
        },
        20);
    printf("fondo borroso, construcción: %.3f ms (objetivo 2 ms)\n", construir);
    printf("ranuras 6 y 7, cuadro de 3000 primitivas: %.3f ms (objetivo 0.1 ms)\n", ranuras);
    dialogo_fijar_textura_lista(nullptr);
    fs::remove_all(dir);
    return 0;
}
