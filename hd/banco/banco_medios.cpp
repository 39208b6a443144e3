// Benchmark (not a test), single thread as on the main thread: a frame of an animated
// title logo (the 1024 x 512 pack image over its 128 x 128-word area) when its contents
// change every frame, the first comparison that sums the pack image, a portrait place's
// read-back and fingerprint (192 x 256 words), the card-back fit over one back's 96
// points and over a full 1600, and the streamer cover's step in the own hand phase.
// Best of 20 runs, in ms.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#include <stb/stb_image_write.h>

#include "gpu/hd.h"
#include "hd/banco/banco_comun.h"
#include "hd/imagenes_hd.h"
#include "hd/medios.h"
#include "mods/duelo.h"
#include "mods/mods.h"
#include "mods/packs.h"
#include "nucleo/bus.h"
#include "nucleo/registro.h"

namespace fs = std::filesystem;

namespace {

int abierta(void) { return 1; }
void sin_imagen(const uint8_t *, int, int) {}
void sin_cartas(uint32_t, const ZonaTapar *, int32_t) {}
uint32_t mano(float *r, uint32_t maximo) {
    uint32_t n = maximo < 5 ? maximo : 5;
    for (uint32_t i = 0; i < n; i++) {
        float x = 20 + 60.0f * i, y = i == 2 ? 60.0f : 150.0f;
        r[4 * i] = x, r[4 * i + 1] = y, r[4 * i + 2] = x + 50, r[4 * i + 3] = y + 70;
    }
    return n;
}
int32_t sin_espera(ZonaTapar *, int32_t, bool *mostrada) {
    *mostrada = false;
    return -1;
}

}  // namespace

int main() {
    registro_nivel = 0;
    fs::path dir = fs::temp_directory_path() / ("tessarn-banco-medios-" + std::to_string(getpid()));
    fs::create_directories(dir / "mods/banco/images/portada");
    std::ofstream(dir / "mods/banco/mod.json") << "{\"textures\": \".\"}";
    std::vector<uint8_t> px(1024 * 512 * 4);
    std::mt19937 azar(9);
    for (size_t i = 0; i < px.size(); i++) px[i] = (uint8_t)(i % 4 == 3 ? 255 : azar());
    stbi_write_png((dir / "mods/banco/images/portada/logo.png").c_str(), 1024, 512, 4, px.data(), 1024 * 4);
    snprintf(mods_carpeta_usuario, sizeof mods_carpeta_usuario, "%s", dir.c_str());
    packs_cargar();
    hd_fijar_texturas(1);
    hechas_iniciar();

    // The logo's area and CLUT, non-zero, as the game composes them.
    std::vector<uint16_t> area(128 * 128), clut(256);
    for (auto &w : area) w = (uint16_t)(azar() | 0x0101);
    for (auto &c : clut) c = (uint16_t)((azar() & 0x7FFF) | 1);
    hd_al_subir_vram(0, 256, 128, 128, area.data());
    hd_al_subir_vram(768, 497, 256, 1, clut.data());
    mods_cuadro_contador = 1;
    auto t0 = std::chrono::steady_clock::now();
    hechas_comparar(2);
    double primera = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    uint16_t k = 0;
    double logo = banco_ms(
        [&] {
            mods_cuadro_contador++;
            area[k % area.size()] ^= 0x0200;  // the animation changes the area: a new hash
            hd_al_subir_vram(0, 256, 128, 128, area.data());
            k++;
            hechas_comparar(2);
        },
        20);
    double subida = banco_ms([&] { hd_al_subir_vram(0, 256, 128, 128, area.data()); }, 20);

    // A portrait place: read back and fingerprinted, once a place and frame.
    std::vector<uint16_t> lugar(192 * 256);
    uint64_t h = 0;
    double solo_huella = banco_ms([&] { h ^= hd_huella_pixeles(lugar.data(), 192, 256, 192); }, 20);
    double huella = banco_ms(
        [&] {
            hd_leer_vram_cargas(640, 256, 192, 256, lugar.data());
            h ^= hd_huella_pixeles(lugar.data(), 192, 256, 192);
        },
        20);

    // The card-back fit: one back's 24 quads, and the collection's whole capacity.
    auto ajuste = [&](int puntos) {
        return banco_ms(
            [&] {
                mods_cuadro_contador++;
                reverso_vaciar();
                for (int i = 0; i < puntos; i++) {
                    float u = (float)(i % 5 * 32), v = (float)(i / 5 % 7 * 32);
                    reverso_punto(u, v, 50 + 0.7f * u + 0.01f * v, 20 + 0.75f * v + 0.002f * u * v);
                }
                double g[8];
                if (!reverso_ajustar(g)) fprintf(stderr, "sin ajuste\n");
            },
            20);
    };
    double ajuste_96 = ajuste(96), ajuste_1600 = ajuste(1600);

    // The streamer cover's step: an own hand phase with a raised card.
    static CpuContexto ctx{};
    std::vector<uint8_t> ram(RAM_TAMANO + 16), pad(SCRATCHPAD_TAMANO + 16);
    ctx.ram = ram.data();
    ctx.scratchpad = pad.data();
    mods_contexto = &ctx;
    duelo_fijar_global(&ctx, GLOBAL_MODO, MODO_DUELO);
    duelo_fijar_global(&ctx, GLOBAL_FASE, FASE_MANO | FASE_ESPERA);
    streamer_llamadas = {abierta, sin_imagen, sin_cartas, mano, sin_espera};
    setenv("TESSARN_STREAMER", "1", 1);
    setenv("TESSARN_STREAMER_SIEMPRE", "1", 1);
    streamer_iniciar();
    streamer_cuadro();
    if (!streamer_activo()) fprintf(stderr, "la tapa del streamer no corre\n");
    double streamer = banco_ms([&] { streamer_cuadro(); }, 20);

    printf("logo animado (1024 x 512, 128 x 128 palabras), cuadro con contenido nuevo: %.4f ms con la subida, "
           "%.4f ms la subida sola (objetivo 0.5 ms sin ella)\n", logo, subida);
    printf("logo, primera comparación (suma la imagen del pack): %.3f ms\n", primera);
    printf("retrato, lectura y huella de un lugar (98 KB): %.4f ms, la huella sola %.4f ms (objetivo 0.1 ms)\n", huella,
           solo_huella);
    printf("reverso, ajuste de 96 puntos: %.4f ms, de 1600: %.4f ms (objetivo 0.05 ms)\n", ajuste_96, ajuste_1600);
    printf("tapa del streamer, paso de un cuadro: %.4f ms (objetivo 0.05 ms)\n", streamer);
    fs::remove_all(dir);
    return h == 1 ? 1 : 0;
}
