// Packs: the sorted scan, switches, language layers, the one precedence search, the
// first pack's text files, folder listings and the live pack.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "mods/modjson.h"
#include "mods/mods.h"
#include "mods/packs.h"
#include "pruebas/mods/packs_apoyo.h"

namespace fs = std::filesystem;

namespace {

struct Packs : PacksPrueba {
    // Returns the winning path relative to the mods folder, in the form the cases use to create
    // their files, or an empty string when nothing is found.
    std::string buscar(const std::string &ruta) {
        char destino[2300];
        if (!packs_buscar_archivo(ruta.c_str(), destino, sizeof destino)) return "";
        return std::string(destino).substr(mods.size() + 1);
    }
    std::vector<std::string> ids() {
        std::vector<std::string> v;
        for (int i = 0; i < packs_cuenta; i++) v.push_back(packs_tabla[i].id);
        return v;
    }
};

TEST_F(Packs, PrecedenciaYCapas) {
    // An empty gana means the search must find nothing. The first case creates b before A, so
    // creation order cannot be what makes A win.
    struct Caso {
        const char *nombre;
        std::vector<std::string> archivos;  // under the mods folder; "*/mod.json" makes a pack
        const char *idioma;
        const char *ruta;
        const char *gana;
    } casos[] = {
        {"el primero ordenado gana", {"b/texturas/cards/0001.jpg", "A/texturas/cards/0001.jpg"}, "",
         "cards/0001.jpg", "A/texturas/cards/0001.jpg"},
        {"la capa del segundo no gana", {"a/texturas/cards/0001.jpg", "b/texturas/cards/0001.jpg",
                                          "b/idiomas/pt/capa.json", "b/idiomas/pt/texturas/cards/0001.jpg"},
         "pt", "cards/0001.jpg", "a/texturas/cards/0001.jpg"},
        {"la capa gana a su archivo", {"a/texturas/cards/0001.jpg", "a/idiomas/pt/capa.json",
                                        "a/idiomas/pt/texturas/cards/0001.jpg"},
         "pt", "cards/0001.jpg", "a/idiomas/pt/texturas/cards/0001.jpg"},
        {"sin capa.json no hay capa", {"a/texturas/cards/0001.jpg", "a/idiomas/pt/texturas/cards/0001.jpg"},
         "pt", "cards/0001.jpg", "a/texturas/cards/0001.jpg"},
        {"prefijo de texturas", {"a/texturas/cards/0001.jpg"}, "", "texturas/cards/0001.jpg",
         "a/texturas/cards/0001.jpg"},
        {"sólo el segundo lo tiene", {"a/texturas/x.png", "b/texturas/cards/0001.jpg"}, "", "cards/0001.jpg",
         "b/texturas/cards/0001.jpg"},
        {"ruta fuera del pack", {"a/texturas/x.png", "a/secreto.txt"}, "", "../secreto.txt", ""},
        {"ruta absoluta", {"a/texturas/x.png"}, "", "/etc/passwd", ""},
        {"nadie lo tiene", {"a/texturas/x.png"}, "", "cards/0002.jpg", ""},
    };
    for (const Caso &c : casos) {
        SCOPED_TRACE(c.nombre);
        // Packs of the previous case would otherwise take part in the search. This removes the
        // mods folder too, and writing the first file makes it again.
        fs::remove_all(mods);
        for (const std::string &a : c.archivos) {
            // The part before the first slash names the pack: "b/idiomas/pt/capa.json" gives "b",
            // which gets its mod.json once.
            std::string carpeta = a.substr(0, a.find('/'));
            if (!fs::exists(mods + "/" + carpeta + "/mod.json")) pack(carpeta);
            archivo(a);
        }
        // Set before loading, since the language layer is picked during the load. An empty
        // language also clears the one left by the previous case.
        snprintf(mod_ajustes.idioma, sizeof mod_ajustes.idioma, "%s", c.idioma);
        cargar();
        EXPECT_EQ(buscar(c.ruta), c.gana);
    }
}

TEST_F(Packs, InterruptoresYOmitidos) {
    // The variables set below override "enabled" both ways: "1" brings this pack back and "0"
    // drops encendido.
    pack("apagado", "{\"textures\": \"t\", \"enabled\": false}");
    pack("encendido", "{\"textures\": \"t\", \"enabled\": true}");
    pack("cero", "{\"textures\": \"t\", \"enabled\": 0}");
    // The switch is named after the id, not the folder: "hd-cartas plus" answers to
    // HD_CARTAS_PLUS.
    pack("plus", "{\"id\": \"hd-cartas plus\", \"textures\": \"t\", \"enabled\": false}");
    // This hidden folder, the one without mod.json, the one without "textures" and the one with
    // broken JSON must all stay out of the table.
    pack(".oculto");
    archivo("sin-mod/texturas/x.png");
    pack("sin-texturas", "{\"id\": \"st\"}");
    pack("roto", "{\"textures\": ");
    setenv("TESSARN_MOD_APAGADO", "1", 1);
    setenv("TESSARN_MOD_ENCENDIDO", "0", 1);
    setenv("TESSARN_MOD_HD_CARTAS_PLUS", "si", 1);
    // The result is 0 although two packs end up in the table, so it is not a count of packs.
    EXPECT_EQ(cargar(), 0);
    // The environment belongs to the whole process, and a switch left set would reach later tests.
    unsetenv("TESSARN_MOD_APAGADO");
    unsetenv("TESSARN_MOD_ENCENDIDO");
    unsetenv("TESSARN_MOD_HD_CARTAS_PLUS");
    // A pack without an "id" goes by its folder name, as apagado does.
    EXPECT_EQ(ids(), (std::vector<std::string>{"apagado", "hd-cartas plus"}));
    EXPECT_NE(registro.find("pack encendido apagado"), std::string::npos) << registro;
    EXPECT_NE(registro.find("pack cero apagado"), std::string::npos);
    EXPECT_NE(registro.find("pack roto: mod.json no se pudo leer: "), std::string::npos) << registro;
    EXPECT_NE(registro.find("pack apagado: 0 imágenes por origen (" + mods + "/apagado)"), std::string::npos);
}

TEST_F(Packs, DiecisieteYCapaRegistrada) {
    for (int i = 0; i < 17; i++) {
        char n[8];
        // Two digits keep name order equal to number order; unpadded, p10 would sort before p2.
        snprintf(n, sizeof n, "p%02d", i);
        pack(n);
    }
    // capa.json alone is enough to register the layer: its texturas folder is never created, yet
    // its path is expected in the table.
    archivo("p00/idiomas/pt/capa.json");
    snprintf(mod_ajustes.idioma, sizeof mod_ajustes.idioma, "pt");
    cargar();
    // An assertion, so that entry 15 is not read from a shorter table.
    ASSERT_EQ(packs_cuenta, PACKS_MAX);
    EXPECT_STREQ(packs_tabla[15].id, "p15");
    EXPECT_NE(registro.find("pack p00: capa del idioma «pt»"), std::string::npos) << registro;
    EXPECT_EQ(std::string(packs_tabla[0].capa_texturas), mods + "/p00/idiomas/pt/texturas");
}

TEST_F(Packs, TextosListadosYVivo) {
    // Starts non-empty so that the later check proves a failed lookup clears the buffer.
    char destino[2300] = "z";
    fs::remove_all(mods);
    cargar();
    EXPECT_FALSE(packs_hay());
    EXPECT_STREQ(packs_carpeta(), "");
    EXPECT_EQ(packs_ruta_texto("descripciones.json", destino, sizeof destino), 0);
    EXPECT_STREQ(destino, "");

    // With no packs loaded, this puts a pack "vivo" in the first entry, with the user folder
    // itself as its textures.
    packs_asegurar_vivo();
    EXPECT_STREQ(packs_tabla[0].id, "vivo");
    EXPECT_STREQ(packs_tabla[0].texturas, usuario.c_str());

    fs::create_directories(mods);
    pack("a");
    pack("b");
    archivo("a/descripciones.json");
    archivo("a/idiomas/pt/capa.json");
    archivo("a/idiomas/pt/descripciones.json");
    archivo("b/otro.json");
    archivo("a/texturas/cortina/1.png");
    archivo("a/texturas/cortina/.oculto.png");
    archivo("a/texturas/cortina/sub/2.png");
    archivo("a/idiomas/pt/texturas/cortina/3.png");
    archivo("b/texturas/cortina/4.png");
    snprintf(mod_ajustes.idioma, sizeof mod_ajustes.idioma, "pt");
    cargar();
    // With packs loaded, the first entry must stay as it was.
    packs_asegurar_vivo();
    EXPECT_STREQ(packs_tabla[0].id, "a");
    EXPECT_EQ(std::string(packs_carpeta()), mods + "/a");
    EXPECT_EQ(packs_ruta_texto("descripciones.json", destino, sizeof destino), 1);
    EXPECT_EQ(std::string(destino), mods + "/a/idiomas/pt/descripciones.json");
    // The file exists in b, but text files are looked up in the first pack alone.
    EXPECT_EQ(packs_ruta_texto("otro.json", destino, sizeof destino), 0);
    EXPECT_EQ(packs_ruta_texto("", destino, sizeof destino), 0);
    std::vector<std::string> vistos;
    // The lambda captures nothing, so it converts to a plain function pointer and gets the vector
    // through the void pointer.
    int n = packs_recorrer_carpeta(
        "texturas/cortina", [](const char *r, void *c) { static_cast<std::vector<std::string> *>(c)->push_back(r); },
        &vistos);
    // The listing crosses packs but leaves out the hidden file, the one in a subfolder and the
    // language layer's 3.png.
    EXPECT_EQ(n, 2);
    EXPECT_EQ(vistos, (std::vector<std::string>{"texturas/cortina/1.png", "texturas/cortina/4.png"}));
}

TEST(PacksRutas, UnirInterruptorYSeguridad) {
    char d[64];
    packs_unir_ruta(d, sizeof d, "a", "b");
    EXPECT_STREQ(d, "a/b");
    packs_unir_ruta(d, sizeof d, "a/", "b");
    EXPECT_STREQ(d, "a/b");
    packs_unir_ruta(d, sizeof d, "", "b");
    EXPECT_STREQ(d, "b");
    // Letters go to upper case, hyphens and spaces become underscores and the dot stays. The
    // environment variable has TESSARN_ in front of this name.
    packs_nombre_interruptor("hd-cartas plus.v2", d, sizeof d);
    EXPECT_STREQ(d, "MOD_HD_CARTAS_PLUS.V2");
    // Two dots are refused as a whole path component, not as the start of a name. Both kinds of
    // slash separate components.
    for (const char *r : {"a/b.png", "..a/b", "a/..b"}) EXPECT_TRUE(packs_ruta_segura(r)) << r;
    for (const char *r : {"/a", "\\a", "C:/a", "..", "a/../b", "a\\..\\b", "a/.."}) EXPECT_FALSE(packs_ruta_segura(r)) << r;
}

}  // namespace
