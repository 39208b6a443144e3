// HD card faces benchmark (not a test), single thread as on the main thread: a frame of
// 3000 primitives without a big card through draw slot 11, the same frame with one
// projected face (two pieces, name, art, digits: the fit and the 36-cell images), and
// both fingerprint tables completed at once from a cue/BIN disc whose WA_MRG.MRG holds
// art and a name strip for every card, reading the disc (its cache emptied first) and
// with the sectors already held, and reading the same disc as a plain ISO. Best of 20
// runs for the frames, of 5 for the tables, in ms.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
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

#include "dispositivos/cdrom.h"
#include "hd/cartahd.h"
#include "hd/banco/banco_comun.h"
#include "hd/medios.h"
#include "mods/manifiesto.h"
#include "mods/mods.h"
#include "mods/packs.h"
#include "nucleo/dispositivos_nucleo.h"
#include "nucleo/registro.h"

namespace fs = std::filesystem;

namespace {


PrimitivaDescrita prim(uint32_t px, uint32_t py, uint32_t prof, uint32_t cx, uint32_t cy, uint32_t vertices,
                       const int x[4], const int y[4], uint32_t u0, uint32_t v0, uint32_t u1, uint32_t v1) {
    PrimitivaDescrita p{};
    p.tipo = vertices == 4 ? 3 : 1, p.texturada = 1, p.profundidad = prof, p.cruda = 1, p.vertices = vertices;
    p.pagina_x = px, p.pagina_y = py, p.clut_x = cx, p.clut_y = cy;
    const uint32_t us[4] = {u0, u1, u0, u1}, vs[4] = {v0, v0, v1, v1};
    for (uint32_t i = 0; i < vertices; i++) p.x[i] = (uint32_t)x[i], p.y[i] = (uint32_t)y[i], p.u[i] = us[i], p.v[i] = vs[i];
    p.u_min = u0, p.v_min = v0, p.u_max = u1, p.v_max = v1;
    p.r = p.g = p.b = 128;
    return p;
}

}  // namespace

int main() {
    registro_nivel = 0;
    fs::path dir = fs::temp_directory_path() / ("tessarn-banco-cartahd-" + std::to_string(getpid()));
    fs::create_directories(dir / "mods/banco/images/cards");
    fs::create_directories(dir / "arbol/DATA");
    std::ofstream(dir / "mods/banco/mod.json") << "{\"textures\": \".\"}";
    std::ofstream(dir / "mods/banco/carta-libre.json") << R"({"arte": {"x": 1300, "y": 2500, "w": 10200, "h": 9600},
        "numeros": {"on": false}})";
    std::vector<uint8_t> arte(408 * 384 * 4, 200);
    stbi_write_png((dir / "mods/banco/images/cards/0005.png").c_str(), 408, 384, 4, arte.data(), 408 * 4);
    // Every card's art and strip present: each one is hashed.
    std::mt19937 azar(7);
    std::vector<uint8_t> mrg(0x168040 + 14336 * 723 + 672);
    for (uint8_t &b : mrg) b = (uint8_t)(azar() | 1);
    std::ofstream(dir / "arbol/DATA/WA_MRG.MRG", std::ios::binary).write((const char *)mrg.data(), (std::streamsize)mrg.size());
    std::string iso = (dir / "cartas.iso").string();
    std::string orden = "genisoimage -quiet -l -o '" + iso + "' '" + (dir / "arbol").string() + "'";
    if (system(orden.c_str()) != 0) {
        fprintf(stderr, "genisoimage falló\n");
        return 1;
    }
    // As raw 2352-byte sectors (cue/BIN), the form of a player's disc image.
    char propio[4096] = "";
    ssize_t n = readlink("/proc/self/exe", propio, sizeof propio - 1);
    if (n > 0) propio[n] = 0;
    std::string disco = (fs::path(propio).parent_path().parent_path() / "dispositivos/tessarn-disco").string();
    std::string bin = (dir / "cartas.bin").string();
    orden = "'" + disco + "' construir '" + iso + "' '" + bin + "'";
    if (system(orden.c_str()) != 0) {
        fprintf(stderr, "tessarn-disco construir falló\n");
        return 1;
    }
    cdrom_iniciar();
    if (cdrom_abrir_disco((dir / "cartas.cue").string().c_str()) != 0) return 1;
    snprintf(mods_carpeta_usuario, sizeof mods_carpeta_usuario, "%s", dir.c_str());
    packs_cargar();
    cartahd_iniciar();
    mods_cuadro_contador = 100;

    // Tables first (a lookup would complete them in the frames below anyway).
    double tablas = banco_ms(
        [] {
            cartahd_iniciar();
            packs_vaciar_disco();
            cartahd_completar_nombres();
            cartahd_completar_artes();
        },
        5);
    // The same with the disc's sectors already held (as after the pack scan read them).
    double tablas_leidas = banco_ms(
        [] {
            cartahd_iniciar();
            cartahd_completar_nombres();
            cartahd_completar_artes();
        },
        5);
    // Reading the plain ISO (2048-byte sectors) instead.
    double tablas_iso = -1;
    if (cdrom_abrir_disco(iso.c_str()) == 0) {
        tablas_iso = banco_ms(
            [] {
                cartahd_iniciar();
                packs_vaciar_disco();
                cartahd_completar_nombres();
                cartahd_completar_artes();
            },
            5);
        cdrom_abrir_disco((dir / "cartas.cue").string().c_str());
    }

    // A frame of sprites and polygons of the field, menus and text: no big card.
    std::vector<PrimitivaDescrita> cuadro;
    for (int i = 0; i < 3000; i++) {
        int x = (int)(azar() % 300), y = (int)(azar() % 220), w = 8 + (int)(azar() % 40), h = 8 + (int)(azar() % 40);
        const int xs[4] = {x, x + w, x, x + w}, ys[4] = {y, y, y + h, y + h};
        uint32_t px = (uint32_t)(azar() % 16) * 64, py = (azar() % 2) * 256;
        if (px == 768 || px == 960) px = 640;
        cuadro.push_back(prim(px, py, azar() % 3, (uint32_t)(azar() % 64) * 16, (uint32_t)(azar() % 512),
                              i % 3 ? 1u : 4u, xs, ys, azar() % 200, azar() % 200, 0, 0));
        PrimitivaDescrita &p = cuadro.back();
        p.u_max = p.u_min + (uint32_t)w - 1, p.v_max = p.v_min + (uint32_t)h - 1;
    }
    // Card 5's art and strip where the face reads them.
    std::vector<uint16_t> w(51 * 96);
    memcpy(w.data(), mrg.data() + 0x165800 + 14336 * 5, 9792);
    hd_al_subir_vram(256, 256, 51, 96, w.data());
    memcpy(w.data(), mrg.data() + 0x168040 + 14336 * 5, 672);
    hd_al_subir_vram(0, 352, 24, 14, w.data());
    // One projected face: two pieces, the name and art quads, six digits.
    std::vector<PrimitivaDescrita> cara;
    auto q = [&](double u, double v, double w, double h, uint32_t px, uint32_t prof, uint32_t cx, uint32_t cy,
                 uint32_t u0, uint32_t v0, uint32_t u1, uint32_t v1) {
        int xs[4], ys[4];
        const double us[4] = {u, u + w, u, u + w}, vs[4] = {v, v, v + h, v + h};
        for (int i = 0; i < 4; i++) {
            double a = us[i] / 128, b = vs[i] / 128, d = 2.0 / 3 * b + 1;
            xs[i] = (int)std::lround((60 * a + 40 * b + 90) / d), ys[i] = (int)std::lround((200 * b + 30) / d);
        }
        cara.push_back(prim(px, 256, prof, cx, cy, 4, xs, ys, u0, v0, u1, v1));
    };
    q(0, 0, 128, 96, 768, 1, 256, 251, 0, 0, 127, 95);
    q(0, 96, 128, 96, 768, 1, 256, 251, 0, 96, 127, 191);
    q(16, 5, 96, 14, 0, 0, 480, 500, 0, 96, 95, 109);
    q(13, 25, 102, 96, 256, 1, 512, 240, 0, 0, 101, 95);
    for (int k = 0; k < 6; k++) q(20 + 6 * k + (k >= 3 ? 32 : 0), 170, 6, 13, 960, 0, 496, 248, 16 + 6 * k, 144, 21 + 6 * k, 156);

    auto correr = [&](bool con_cara) {
        mods_cuadro_contador++;
        for (size_t i = 0; i < cuadro.size(); i++) {
            if (con_cara && i == 1500)
                for (PrimitivaDescrita p : cara) mods_despachar_dibujo(&p, nullptr);
            PrimitivaDescrita p = cuadro[i];
            mods_despachar_dibujo(&p, nullptr);
        }
        cartahd_fin_cuadro();
        banco_vaciar_dibujos();
    };
    for (int i = 0; i < 40; i++) correr(i % 2);  // settings read, images looked up
    double sin_cara = banco_ms([&] { correr(false); }, 20);
    double con_cara = banco_ms([&] { correr(true); }, 20);
    bool valida = cartahd_cara().valida;
    printf("cuadro de 3000 primitivas sin carta grande: %.3f ms (tope 0.15)\n", sin_cara);
    printf("con una cara proyectada (ajuste y 36 celdas por imagen): %.3f ms más (tope 0.3)%s\n", con_cara - sin_cara,
           valida ? "" : " [sin transformación]");
    printf("las dos tablas de huellas de una vez: %.3f ms leyendo el disco, %.3f ms con los sectores ya leídos (tope 30)\n",
           tablas, tablas_leidas);
    printf("las dos tablas de huellas leyendo la imagen ISO: %.3f ms (tope 30)\n", tablas_iso);
    std::error_code e;
    fs::remove_all(dir, e);
    return 0;
}
