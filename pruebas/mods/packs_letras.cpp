// HD letters, soft letters and the soft shadow against the Python models of the same
// rules, and the pack sheets' precedence, settings, notices and the editor's reload.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "hd/medios.h"
#include "mods/imagenes.h"
#include "mods/letras.h"
#include "mods/manifiesto.h"
#include "mods/packs.h"
#include "pruebas/comun/apoyo.h"
#include "pruebas/mods/packs_apoyo.h"

namespace {

// A pack sheet s times the game's: the first band's cells drawn (red >= 9), one cell
// of the second band drawn too dark (red 8) and one too transparent (alpha 100).
const char HOJA_PY[] = R"(import sys
from PIL import Image
ruta, s = sys.argv[1], int(sys.argv[2])
img = Image.new('RGBA', (256 * s, 256 * s), (0, 0, 0, 0))
px = img.load()
for y in range(12 * s):
    for x in range(256 * s):
        px[x, y] = (17 * (1 + (x // (8 * s)) % 15),) * 3 + (255,)
for y in range(12 * s, 24 * s):
    for x in range(8 * s, 16 * s):
        px[x, y] = (8, 8, 8, 255)
    for x in range(16 * s, 24 * s):
        px[x, y] = (255, 255, 255, 100)
img.save(ruta)
)";

struct Registro {
    EntradaCatalogoHd d;
    int sin_reducir;
};

void recoger(const EntradaCatalogoHd *d, int sin_reducir, void *c) {
    // Copies the entry, so tests can examine it after the load has finished.
    static_cast<std::vector<Registro> *>(c)->push_back({*d, sin_reducir});
}

struct Letras : PacksPrueba {
    std::vector<Registro> vistos;
    void SetUp() override {
        // The base class goes first because it creates the folders. The observer is set last and
        // holds a pointer to vistos.
        PacksPrueba::SetUp();
        packs_poner_disco();
        packs_observar_origenes(recoger, &vistos);
    }
    void TearDown() override {
        // Must be removed before the fixture is destroyed, or a later load would write into a
        // vector that no longer exists.
        packs_observar_origenes(nullptr, nullptr);
        // Covers a test that stops between setting a variable and unsetting it.
        for (const char *v : {"TESSARN_LETRAS_SUAVES", "TESSARN_LETRAS_HD", "TESSARN_SOMBRA_SUAVE"}) unsetenv(v);
        PacksPrueba::TearDown();
    }
    std::string mrg() { return packs_disco_arbol() + "/DATA/WA_MRG.MRG"; }
    void hoja(const std::string &relativa, int s) {
        // The script does not create folders, so the one for the sheet must exist already.
        ResultadoProceso r =
            prueba_ejecutar("/usr/bin/python3", {"-c", HOJA_PY, mods + "/" + relativa, std::to_string(s)});
        ASSERT_EQ(r.estado, 0) << r.errores;
    }
    // extra is pasted inside the JSON object after "scale", so it must begin with a comma. The
    // JSON is written before the sheet because that creates the folder the sheet needs.
    void pack_letras(const std::string &p, int s, const std::string &extra = "") {
        pack(p);
        archivo(p + "/letras-hd/letras-hd.json",
                "{\"offset\": 11829248, \"scale\": " + std::to_string(s) + extra + "}");
        hoja(p + "/letras-hd/hoja.png", s);
    }
    // Registrations of the font sheet's origin (64 x 256, 4-bit), in order.
    std::vector<Registro> letras() {
        std::vector<Registro> v;
        for (const Registro &r : vistos)
            if (r.d.ancho == 64 && r.d.alto == 256) v.push_back(r);
        return v;
    }
    std::vector<uint8_t> pixeles(IdImagenHd id) {
        int32_t w = 0, h = 0;
        const uint8_t *p = lienzo_pixeles(id, &w, &h);
        // An id without pixels gives an empty vector, which diferencia reports as a difference in
        // size.
        return p ? std::vector<uint8_t>(p, p + (size_t)w * h * 4) : std::vector<uint8_t>();
    }
};

// The first pixel where two RGBA images differ, for the failure message.
std::string diferencia(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b, int ancho) {
    // Compared first because the loop uses a's length to index both images.
    if (a.size() != b.size()) return "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size());
    // Goes byte by byte, four to a pixel. At width 1536, byte 6150 is in pixel 1537, reported as
    // pixel 1,1 channel 2.
    for (size_t i = 0; i < a.size(); i++)
        if (a[i] != b[i])
            return "pixel " + std::to_string(i / 4 % ancho) + "," + std::to_string(i / 4 / ancho) + " channel " +
                   std::to_string(i % 4) + ": " + std::to_string(a[i]) + " vs " + std::to_string(b[i]);
    return "";
}

TEST_F(Letras, SuavesYSombraIgualesAPython) {
    std::filesystem::remove_all(mods);
    EXPECT_EQ(cargar(), 2);  // no mods folder: soft letters and the soft shadow still
    ASSERT_EQ(vistos.size(), 2u) << registro;
    // The letters are registered before the shadow. These references point into vistos, so nothing
    // may be loaded while they are in use.
    const Registro &l = vistos[0], &s = vistos[1];
    EXPECT_NE(registro.find("letras suaves: hoja del juego ×6 (Scale3x+Scale2x por celda, índices por la CLUT)"),
              std::string::npos);
    EXPECT_NE(registro.find("sombra de las cartas del campo: versión suave (×8)"), std::string::npos);
    // Width and height in one number: 64 and 256 give 64256.
    EXPECT_EQ(l.d.ancho * 1000 + l.d.alto, 64256);
    EXPECT_EQ(l.d.indexada, 1);
    EXPECT_EQ(l.sin_reducir, 1);
    // Ids from LIENZO_BASE up are canvases made in memory, not files of a pack.
    EXPECT_GE(l.d.imagen, LIENZO_BASE);

    std::string salida = prueba_carpeta() + "/suaves.raw";
    packs_python("pruebas/mods/packs_oraculo.py", {"suaves", mrg(), salida});
    std::vector<uint8_t> indices = packs_leer(salida), esperado(indices.size() * 4);
    for (size_t i = 0; i < indices.size(); i++) {
        // The script writes one index per pixel, and the canvas stores index n as the grey 17 * n,
        // so 0 to 15 spread over 0 to 255.
        esperado[i * 4] = esperado[i * 4 + 1] = esperado[i * 4 + 2] = (uint8_t)(17 * indices[i]);
        esperado[i * 4 + 3] = 255;
    }
    // The 256 pixel sheet enlarged six times on each side.
    ASSERT_EQ(indices.size(), 1536u * 1536u);
    EXPECT_EQ(diferencia(pixeles(l.d.imagen), esperado, 1536), "");

    // 12 words are 48 pixels, which at eight times the size give the width of 384 used below.
    EXPECT_EQ(s.d.ancho * 1000 + s.d.alto, 12056);
    EXPECT_EQ(s.d.entradas_clut, 16);
    // Not indexed: the canvas holds final colours, so the script's output is compared as it comes.
    EXPECT_EQ(s.d.indexada, 0);
    salida = prueba_carpeta() + "/sombra.raw";
    packs_python("pruebas/mods/packs_oraculo.py", {"sombra", mrg(), salida});
    EXPECT_EQ(diferencia(pixeles(s.d.imagen), packs_leer(salida), 384), "");
}

TEST_F(Letras, EscaladoresRespetanLasCeldas) {
    // Two 8 x 12 cells side by side: a glyph column on the right edge of the first and
    // the same index on the left edge of the second.
    std::vector<uint8_t> img(16 * 12, 0);
    for (int y = 3; y < 9; y++) img[y * 16 + 7] = img[y * 16 + 8] = 5;
    img[2 * 16 + 6] = 5;  // a diagonal into the column
    // The result is 32 pixels wide, so the source pixel (7, 3) becomes the 2 x 2 block starting at
    // column 14, row 6. The caller frees it.
    uint8_t *x2 = packs_escalar2x(img.data(), 16, 12, 1);
    ASSERT_NE(x2, nullptr);
    // at (7, 3) the right neighbour is in the next cell and reads 0, the left is 0, so
    // p4 == p6 and the pixel stays whole; with the neighbour read the corner would round
    for (int dy = 0; dy < 2; dy++)
        for (int dx = 0; dx < 2; dx++) EXPECT_EQ(x2[(6 + dy) * 32 + 14 + dx], 5) << dx << dy;
    free(x2);
    // Here the row is 48 pixels wide and (8, 3) becomes the 3 x 3 block at column 24, row 9; k / 3
    // is the row inside it and k % 3 the column.
    uint8_t *x3 = packs_escalar3x(img.data(), 16, 12, 1);
    ASSERT_NE(x3, nullptr);
    for (int k = 0; k < 9; k++) EXPECT_EQ(x3[(9 + k / 3) * 48 + 24 + k % 3], 5) << k;  // (8, 3) whole
    free(x3);
    // A null source or a zero last argument gives null instead of an image.
    EXPECT_EQ(packs_escalar2x(nullptr, 4, 4, 1), nullptr);
    EXPECT_EQ(packs_escalar3x(img.data(), 16, 12, 0), nullptr);
}

TEST_F(Letras, HojaDelPackCompletada) {
    pack_letras("a", 4);
    EXPECT_EQ(cargar(), 2);  // the sheet and the shadow
    std::vector<Registro> v = letras();
    ASSERT_EQ(v.size(), 1u) << registro;
    // A pack sheet takes the place of the soft letters, which must not be registered as well.
    EXPECT_EQ(registro.find("letras suaves"), std::string::npos);
    EXPECT_NE(registro.find("pack a: letras HD (hoja.png, índices por la CLUT del juego)"), std::string::npos);
    std::string salida = prueba_carpeta() + "/completada.raw";
    // The script prints how many cells it completed, and that number is looked for in the log, so
    // both sides must agree on the count as well as on the pixels.
    std::string cuenta = packs_python("pruebas/mods/packs_oraculo.py",
                                      {"completar", mrg(), mods + "/a/letras-hd/hoja.png", "4", salida});
    // Drops the final line break, which would keep the text from matching the middle of a log
    // line.
    cuenta.erase(cuenta.find_last_not_of("\n") + 1);
    // Makes sure the sheet really lacked many cells; with few or none, the pixel comparison would
    // prove little about completing them.
    EXPECT_GT(std::stoi(cuenta), 100);
    EXPECT_NE(registro.find("letras HD: " + cuenta +
                            " celdas que la hoja HD no traía se completaron con la letra del juego suavizada"),
              std::string::npos)
        << registro;
    // Completing the sheet makes a new canvas, so the id is no longer that of the pack's file.
    EXPECT_GE(v[0].d.imagen, LIENZO_BASE);
    EXPECT_EQ(diferencia(pixeles(v[0].d.imagen), packs_leer(salida), 1024), "");
}

TEST_F(Letras, EscalaQueNoCuadraYDosPacks) {
    // The JSON now has "scale" twice and the second value, 3, is the one that counts.
    pack_letras("a", 4, ", \"scale\": 3");  // 1024 x 1024 is not 768: used as it is
    pack_letras("b", 2);
    cargar();
    std::vector<Registro> v = letras();
    ASSERT_EQ(v.size(), 2u) << registro;
    // Registered under the path of its own file, which shows that no completed canvas was made for
    // it.
    EXPECT_STREQ(packs_imagen_ruta(v[0].d.imagen), "letras-hd/hoja.png");
    // Equal fingerprints mean that both sheets stand for the same game texture, so their order
    // matters.
    EXPECT_EQ(v[0].d.huella, v[1].d.huella);
    EXPECT_GE(v[1].d.imagen, LIENZO_BASE);  // the later pack's sheet comes last
    EXPECT_EQ(registro.find("letras suaves"), std::string::npos);
    int32_t w = 0, h = 0;
    ASSERT_NE(packs_proveedor_directo(v[0].d.imagen, &w, &h), nullptr);
    EXPECT_EQ(w, 1024);
}

TEST_F(Letras, AjustesYAvisos) {
    // The variables in entorno are set to "0" for one load. letras is the number of letter sheets
    // expected, and sombra tells whether the shadow is too.
    struct Caso {
        const char *nombre;
        std::vector<const char *> entorno;
        bool pack_hoja;
        size_t letras;
        bool sombra;
    } casos[] = {
        {"sin suaves ni hoja", {"TESSARN_LETRAS_SUAVES"}, false, 0, true},
        {"hoja apagada: suaves", {"TESSARN_LETRAS_HD"}, true, 1, true},
        {"sin sombra", {"TESSARN_SOMBRA_SUAVE"}, false, 1, false},
    };
    for (const Caso &c : casos) {
        SCOPED_TRACE(c.nombre);
        vaciar_mods();
        if (c.pack_hoja) pack_letras("a", 1);
        for (const char *e : c.entorno) setenv(e, "0", 1);
        // The observer appends, so registrations of the previous case would be counted again.
        vistos.clear();
        cargar();
        for (const char *e : c.entorno) unsetenv(e);
        EXPECT_EQ(letras().size(), c.letras);
        // These packs register nothing else, so what remains after the letters is the shadow.
        EXPECT_EQ(vistos.size() - letras().size(), c.sombra ? 1u : 0u);
    }
    // From here several faulty packs are loaded together: each problem is met on its own, and none
    // of them stops the soft letters.
    vaciar_mods();
    pack("roto");
    archivo("roto/letras-hd/letras-hd.json", "{");
    pack("fuera");
    // The sheet's path climbs out of the pack, so it is refused before any file is read.
    archivo("fuera/letras-hd/letras-hd.json", R"({"offset": 11829248, "sheet": "../../secreto.png"})");
    pack("sin-offset");
    archivo("sin-offset/letras-hd/letras-hd.json", R"({"scale": 1})");
    hoja("sin-offset/letras-hd/hoja.png", 1);
    pack("comillas");  // the archive's name goes into JSON text escaped
    archivo("comillas/letras-hd/letras-hd.json", R"({"offset": 0, "scale": 1, "archive": "WA\"MRG\\"})");
    hoja("comillas/letras-hd/hoja.png", 1);
    pack("ancho");
    archivo("ancho/letras-hd/letras-hd.json", R"({"offset": 11829248, "width": 6})");
    hoja("ancho/letras-hd/hoja.png", 1);
    vistos.clear();
    cargar();
    for (const char *s : {"pack roto: letras-hd.json no se pudo leer: ", "pack fuera: letras HD: ruta fuera del pack",
                          "pack comillas: letras HD: el disco no tiene WA\"MRG\\",
                          "pack sin-offset: letras HD: origen incompleto (archive/offset/words/rows/bpp)"})
        EXPECT_NE(registro.find(s), std::string::npos) << s << "\n" << registro;
    // This pack's sheet must not be announced, although the file exists.
    EXPECT_EQ(registro.find("pack ancho: letras"), std::string::npos);
    EXPECT_EQ(letras().size(), 1u) << "only the soft letters";
}

TEST_F(Letras, RecargaDelEditor) {
    char m[200];
    // The reload works on what a normal load has set up, here with no pack at all.
    cargar();
    struct Caso {
        const char *ruta;
        const char *entorno;
        int resultado;
        std::string mensaje;
    };
    // Lies straight under the mods folder, outside any pack, so it can be reached only through the
    // path given.
    hoja("editor.png", 2);
    // Must outlive casos, which keeps a pointer to its characters.
    std::string editor = mods + "/editor.png";
    // The result is 1 when letters were registered, 0 when they are switched off and -1 on error.
    // With no pack sheet around, "suaves" and an empty path give the same outcome.
    std::vector<Caso> casos = {
        {"suaves", nullptr, 1, "letras suaves (la hoja del disco ampliada)"},
        {"suaves", "TESSARN_LETRAS_SUAVES", 0, "sin letras HD (LETRAS_SUAVES=0)"},
        {"", nullptr, 1, "letras suaves (la hoja del disco ampliada)"},
        {"", "TESSARN_LETRAS_SUAVES", 0, "sin letras HD (LETRAS_SUAVES=0)"},
        {"/no/esta.png", nullptr, -1, "no existe /no/esta.png"},
        {editor.c_str(), nullptr, 1, "letras HD del editor (imagen " + std::to_string(LIENZO_BASE) + ")"},
    };
    for (const Caso &c : casos) {
        SCOPED_TRACE(std::string(c.ruta) + (c.entorno ? " sin suaves" : ""));
        if (c.entorno) setenv(c.entorno, "0", 1);
        vistos.clear();
        int r = packs_letras_recargar(c.ruta, m, sizeof m);
        if (c.entorno) unsetenv(c.entorno);
        EXPECT_EQ(r, c.resultado);
        // The message holds this number just in the editor's case, where the real canvas may have
        // a higher id. The comparison then stops where the number begins.
        size_t lienzo = c.mensaje.find(std::to_string(LIENZO_BASE));
        if (lienzo != std::string::npos) {  // the canvas id is not fixed: check its shape
            EXPECT_EQ(std::string(m).substr(0, lienzo), c.mensaje.substr(0, lienzo));
            ASSERT_EQ(letras().size(), 1u);
            EXPECT_GE(letras()[0].d.imagen, LIENZO_BASE);
        } else {
            EXPECT_EQ(std::string(m), c.mensaje);
            // Both 0 and -1 must leave nothing registered; 1 means exactly one sheet.
            EXPECT_EQ(letras().size(), (size_t)(c.resultado > 0));
        }
    }
    pack_letras("a", 1);
    cargar();
    // A null path goes back to the sheet of the loaded pack, so the pack has to be loaded first.
    EXPECT_EQ(packs_letras_recargar(nullptr, m, sizeof m), 1);
    EXPECT_STREQ(m, "letras HD del pack");
}

}  // namespace
