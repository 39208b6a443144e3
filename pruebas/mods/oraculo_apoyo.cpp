/*
 * Writes an Oracle pack to disk and takes the mods code through loading, attaching effects to
 * slots and resetting. A list of entries becomes JSON, which goes with generated PNGs into a pack
 * folder that the pack loader then reads. The entries gathered so far and a loaded flag are kept
 * between calls, so the first attach does a full load and later ones rewrite the JSON when a new
 * key turns up. All of this state is global and carries into the next test until the cleanup call
 * runs.
 */
#include "pruebas/mods/oraculo_apoyo.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "mods/funciones.h"
#include "mods/mods.h"
#include "mods/oraculo.h"
#include "mods/packs.h"
#include "pruebas/comun/apoyo.h"

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

namespace fs = std::filesystem;

namespace {

// Kept in order of first appearance and only appended to between cleanups, so an entry keeps its
// id in the JSON when others join it.
std::vector<EfectoDePrueba> entradas;
bool cargado = false;

// Alpha varies along with the colours: seed 0 makes the first pixel (0, 7, 14, 21). A failed
// assertion leaves just this function, and the caller goes on.
void png(const std::string &ruta, int w, int h, uint8_t semilla) {
    std::vector<uint8_t> px((size_t)w * h * 4);
    for (size_t i = 0; i < px.size(); i++) px[i] = (uint8_t)(i * 7 + semilla);
    fs::create_directories(fs::path(ruta).parent_path());
    ASSERT_TRUE(stbi_write_png(ruta.c_str(), w, h, 4, px.data(), w * 4));
}

}  // namespace

std::string oraculo_json_de(const std::vector<EfectoDePrueba> &efectos, bool con_orbe) {
    std::string t = "{\"imagenes\": {\"fondo\": \"oraculo/fondo.png\", \"pedestal\": \"oraculo/pedestal.png\"},\n\"efectos\": [";
    std::vector<std::string> vistas;
    std::string ids;
    for (const EfectoDePrueba &e : efectos) {
        bool repetida = false;
        for (const std::string &v : vistas) repetida |= v == e.plantilla;
        // A repeated key is skipped before it takes an id, so ids stay 1, 2, 3 with no gaps.
        if (repetida) continue;
        vistas.push_back(e.plantilla);
        int id = (int)vistas.size();
        // tope holds the cap and the flags together. Clearing its two low bits leaves the cap, so
        // 1003 is written as 1000, while the flags become "who" and "direction". The key goes in
        // unescaped and must not contain quotes or backslashes.
        t += std::string(id > 1 ? ",\n" : "") + "{\"id\": " + std::to_string(id) + ", \"plantilla\": \"" + e.plantilla +
             "\", \"params\": {\"amount\": " + std::to_string(e.valor) + ", \"cap\": " + std::to_string(e.tope & ~3u) +
             (e.tope & ORACULO_TOPE_RIVAL ? ", \"who\": \"rival\"" : "") +
             (e.tope & ORACULO_TOPE_GANA ? ", \"direction\": \"gain\"" : "") + "}, \"nombre\": {\"es\": \"" + e.plantilla +
             "\"}, \"desc\": {\"es\": \"desc " + e.plantilla + "\"}}";
        ids += (id > 1 ? ", " : "") + std::to_string(id);
    }
    t += "],\n\"orbes\": [";
    if (con_orbe) t += "{\"nombre\": {\"es\": \"Orbe\"}, \"orbe\": \"oraculo/orbe.png\", \"efectos\": [" + ids + "]}";
    return t + "]}\n";
}

std::string oraculo_escribir_pack(const std::string &usuario, const std::string &json) {
    std::string pack = usuario + "/mods/oraculo";
    fs::create_directories(pack);
    // The temporary stream closes at the end of the statement, so the file is complete before
    // anything loads it.
    std::ofstream(pack + "/mod.json") << "{\"textures\": \"texturas\"}";
    for (const char *n : {"fondo", "pedestal", "orbe"}) {
        std::string ruta = pack + "/texturas/oraculo/" + n + ".png";
        // A PNG already there is kept, so a second call rewrites the two JSON files and leaves
        // drawn pictures alone.
        if (!fs::exists(ruta)) png(ruta, 8, 4, (uint8_t)n[0]);
    }
    // The scene's other images, each of its own size so a draw's shape names it.
    const struct { const char *nombre; int w, h; } otras[] = {
        {"aura", 11, 16}, {"brillo", 6, 6}, {"llama", 4, 8}, {"chispa", 5, 5}, {"niebla", 16, 4}, {"runas", 8, 8},
        {"destello", 10, 8}, {"orbe-1", 6, 5}, {"brillo-1", 7, 7}, {"llama-1", 5, 9}};
    for (const auto &o : otras) {
        std::string ruta = pack + "/texturas/oraculo/" + o.nombre + ".png";
        // Adding the width to the seed sets apart names with the same initial, such as brillo (6)
        // and brillo-1 (7).
        if (!fs::exists(ruta)) png(ruta, o.w, o.h, (uint8_t)(o.nombre[0] + o.w));
    }
    std::ofstream(pack + "/oraculo.json") << json;
    return pack;
}

// A picture from a function of the pixel's offsets from the centre in -1..1 (RGBA).
template <typename F> static void dibujo(const std::string &ruta, int w, int h, F f) {
    std::vector<uint8_t> px((size_t)w * h * 4);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            // Sampling at pixel centres keeps the picture symmetric: at width 64 the offsets run
            // from -0.984 to 0.984.
            uint32_t c = f(2.0f * ((float)x + 0.5f) / (float)w - 1, 2.0f * ((float)y + 0.5f) / (float)h - 1);
            for (int k = 0; k < 4; k++) px[4 * ((size_t)y * w + x) + k] = (uint8_t)(c >> (24 - 8 * k));
        }
    ASSERT_TRUE(stbi_write_png(ruta.c_str(), w, h, 4, px.data(), w * 4));
}

static uint32_t rgba(uint32_t rgb, float a) {
    // The fades below pass values under 0 and over 1. Without the clamp a negative one would be
    // converted to unsigned, which is undefined, and a large one would spill into blue.
    a = a < 0 ? 0 : a > 1 ? 1 : a;
    return rgb << 8 | (uint32_t)(a * 255);
}

void oraculo_pack_con_dibujos(const std::string &pack) {
    std::string d = pack + "/texturas/oraculo/";
    fs::create_directories(d);
    auto radio = [](float x, float y) { return sqrtf(x * x + y * y); };
    dibujo(d + "fondo.png", 64, 48, [](float x, float y) {
        // t goes from nearly 0 at the top to nearly 1 at the bottom, taking the colour from about
        // 0x180C30 to 0x381C60.
        float t = (y + 1) / 2;
        uint32_t r = (uint32_t)(0x18 + 0x20 * t), g = (uint32_t)(0x0C + 0x10 * t), b = (uint32_t)(0x30 + 0x30 * t);
        return (r << 16 | g << 8 | b) << 8 | (((int)(x * 97 + y * 53) % 23 == 0) ? 0xFF : 0xFF);
    });
    dibujo(d + "pedestal.png", 64, 24, [&](float x, float y) { return rgba(0x8A7040, 1.2f - radio(x, y * 0.8f)); });
    uint8_t orbe[64 * 64 * 4];
    const struct { const char *nombre; uint32_t color; } orbes[] = {{"orbe.png", 0x3366CC}, {"orbe-1.png", 0xCC3344}};
    for (const auto &o : orbes) {
        oraculo_pixeles_orbe(o.color, orbe);
        ASSERT_TRUE(stbi_write_png((d + o.nombre).c_str(), 64, 64, 4, orbe, 64 * 4));
    }
    dibujo(d + "brillo.png", 32, 32, [&](float x, float y) { return rgba(0x88AAFF, (1 - radio(x, y)) * 0.8f); });
    dibujo(d + "brillo-1.png", 32, 32, [&](float x, float y) { return rgba(0xFF8888, (1 - radio(x, y)) * 0.8f); });
    auto llama = [&](uint32_t c) {
        // The colour is captured by value because the parameter is gone once llama returns; radio
        // outlives the returned function and can stay a reference.
        return [&, c](float x, float y) { return rgba(c, 1 - radio(x * (1.6f + y), (y - 0.2f) * 0.9f)); };
    };
    dibujo(d + "llama.png", 16, 32, llama(0xFFA040));
    dibujo(d + "llama-1.png", 16, 32, llama(0xFF5030));
    dibujo(d + "chispa.png", 16, 16, [&](float x, float y) { return rgba(0xFFF4D0, 1 - 1.2f * radio(x, y)); });
    dibujo(d + "niebla.png", 64, 16, [](float x, float y) { return rgba(0xC0B8E0, (1 - fabsf(y)) * (0.5f + 0.3f * sinf(6 * x))); });
    dibujo(d + "runas.png", 64, 64, [&](float x, float y) {
        float r = radio(x, y);
        // The ring peaks at radius 0.8 and is gone 1/12 away on both sides; the sine cuts it into
        // 24 brighter stretches.
        return rgba(0xC9A34E, (1 - fabsf(r - 0.8f) * 12) * (0.6f + 0.4f * sinf(24 * atan2f(y, x))));
    });
    dibujo(d + "destello.png", 40, 32, [&](float x, float y) { return rgba(0xFFFFFF, 1 - radio(x, y)); });
}

void oraculo_prueba_cargar(const std::string &json) {
    std::string usuario = prueba_carpeta() + "/usuario-oraculo";
    oraculo_escribir_pack(usuario, json);
    // Must be set before packs_cargar, which looks for packs under this folder.
    snprintf(mods_carpeta_usuario, sizeof mods_carpeta_usuario, "%s", usuario.c_str());
    packs_cargar();
    oraculo_iniciar();
    cargado = true;
}

void oraculo_prueba_activar(void) {
    if (!cargado) oraculo_prueba_cargar(oraculo_json_de(entradas));
}

void oraculo_prueba_adjuntar(int s, const std::vector<EfectoDePrueba> &lista) {
    bool nuevas = false;
    for (const EfectoDePrueba &e : lista) {
        bool esta = false;
        for (const EfectoDePrueba &v : entradas)
            if (v.plantilla == e.plantilla) {
                esta = true;
                // The catalogue holds one value per key, so a second value would be dropped and
                // the test would run with the first.
                EXPECT_TRUE(v.valor == e.valor && v.tope == e.tope) << "one value per key in a test: " << e.plantilla;
            }
        if (!esta) entradas.push_back(e), nuevas = true;
    }
    if (!cargado) oraculo_prueba_cargar(oraculo_json_de(entradas));
    else if (nuevas) {
        // Later additions read the JSON again without loading the packs again.
        std::ofstream(prueba_carpeta() + "/usuario-oraculo/mods/oraculo/oraculo.json") << oraculo_json_de(entradas);
        oraculo_leer_json();
    }
    // Attaching comes last because the keys must already be in the catalogue.
    for (const EfectoDePrueba &e : lista) EXPECT_EQ(oraculo_poner_efecto_casilla(s, e.plantilla.c_str()), 1) << e.plantilla;
}

void oraculo_prueba_limpiar(void) {
    entradas.clear();
    // Makes the next use write and load the pack again. The files stay on disk, so its PNGs are
    // reused.
    cargado = false;
    oraculo_limpiar_casillas();
    oraculo_vaciar_anuncios();
    oraculo_cantidad_propios = 0;
    memset(&oraculo_catalogo, 0, sizeof oraculo_catalogo);
    mods_gancho_dibujo(ORACULO_RANURA_DIBUJO, nullptr, nullptr);
    packs_liberar();
    mods_carpeta_usuario[0] = 0;
}
