#include "pruebas/mods/oraculo_apoyo.h"

#include <gtest/gtest.h>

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

std::vector<EfectoDePrueba> entradas;
bool cargado = false;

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
        if (repetida) continue;
        vistas.push_back(e.plantilla);
        int id = (int)vistas.size();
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
    std::ofstream(pack + "/mod.json") << "{\"textures\": \"texturas\"}";
    for (const char *n : {"fondo", "pedestal", "orbe"}) {
        std::string ruta = pack + "/texturas/oraculo/" + n + ".png";
        if (!fs::exists(ruta)) png(ruta, 8, 4, (uint8_t)n[0]);
    }
    // The scene's other images, each of its own size so a draw's shape names it.
    const struct { const char *nombre; int w, h; } otras[] = {
        {"aura", 11, 16}, {"brillo", 6, 6}, {"llama", 4, 8}, {"chispa", 5, 5}, {"niebla", 16, 4}, {"runas", 8, 8},
        {"destello", 10, 8}, {"orbe-1", 6, 5}, {"brillo-1", 7, 7}, {"llama-1", 5, 9}};
    for (const auto &o : otras) {
        std::string ruta = pack + "/texturas/oraculo/" + o.nombre + ".png";
        if (!fs::exists(ruta)) png(ruta, o.w, o.h, (uint8_t)(o.nombre[0] + o.w));
    }
    std::ofstream(pack + "/oraculo.json") << json;
    return pack;
}

void oraculo_prueba_cargar(const std::string &json) {
    std::string usuario = prueba_carpeta() + "/usuario-oraculo";
    oraculo_escribir_pack(usuario, json);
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
                EXPECT_TRUE(v.valor == e.valor && v.tope == e.tope) << "one value per key in a test: " << e.plantilla;
            }
        if (!esta) entradas.push_back(e), nuevas = true;
    }
    if (!cargado) oraculo_prueba_cargar(oraculo_json_de(entradas));
    else if (nuevas) {
        std::ofstream(prueba_carpeta() + "/usuario-oraculo/mods/oraculo/oraculo.json") << oraculo_json_de(entradas);
        oraculo_leer_json();
    }
    for (const EfectoDePrueba &e : lista) EXPECT_EQ(oraculo_poner_efecto_casilla(s, e.plantilla.c_str()), 1) << e.plantilla;
}

void oraculo_prueba_limpiar(void) {
    entradas.clear();
    cargado = false;
    oraculo_limpiar_casillas();
    oraculo_vaciar_anuncios();
    oraculo_cantidad_propios = 0;
    memset(&oraculo_catalogo, 0, sizeof oraculo_catalogo);
    mods_gancho_dibujo(ORACULO_RANURA_DIBUJO, nullptr, nullptr);
    packs_liberar();
    mods_carpeta_usuario[0] = 0;
}
