// HD dialogue windows, enlarged backgrounds and HD scenes on synthetic primitives through
// draw slots 6 and 7: pack files made here, background strips registered by the pack's
// manifest from the fixture disc and recognised where the tests upload their bytes into
// the layer's VRAM copy, the draw list read with hd_sacar_dibujo.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <filesystem>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "gpu/hd.h"
#include "hd/dialogo.h"
#include "hd/medios.h"
#include "mods/imagenes.h"
#include "mods/mods.h"
#include "mods/packs.h"
#include "nucleo/registro.h"
#include "pruebas/comun/apoyo.h"
#include "pruebas/hd/sprites_apoyo.h"
#include "pruebas/mods/packs_apoyo.h"

namespace fs = std::filesystem;

namespace {

std::set<uint32_t> sin_textura;
int32_t textura_lista(uint32_t id) { return sin_textura.count(id) ? 0 : 1; }

struct Dialogo : PacksPrueba {
    void SetUp() override {
        PacksPrueba::SetUp();
        for (const char *v : {"TESSARN_DIALOGO_HD", "TESSARN_ESCENAS_HD", "TESSARN_ESCALA_FONDOS",
                              "TESSARN_ESCALA_ESCENAS"})
            unsetenv(v);
        mods_cuadro_contador = 1000;
        dialogo_fijar_textura_lista(textura_lista);
        sin_textura.clear();
        pack("uno");
        struct I {
            const char *ruta;
            int w, h;
        } imagenes[] = {{"dialogo/ventana.png", 64, 32}, {"dialogo/boton.png", 16, 16},
                        {"fondos/c-gen.png", 256, 320},  {"fondos/a-sala.png", 256, 512},
                        {"fondos/b-otro.png", 256, 320}, {"escenas/entera.png", 1280, 480},
                        {"escenas/a.png", 256, 240},     {"escenas/b.png", 256, 240},
                        {"escenas/c.png", 128, 240},     {"escenas/alta.png", 256, 240}};
        for (const I &i : imagenes) png(std::string("uno/texturas/") + i.ruta, i.w, i.h, 3);
        // The 8-bit strips as the game's files hold them: rows of words at an offset of
        // the disc's TIRAS.BIN, with a 256-colour CLUT; two are 256-row bands of which
        // the game uploads only some rows.
        packs_poner_disco();
        std::string m = "[";
        for (const auto &[ruta, t] : tiras())
            m += std::string(m.size() > 1 ? "," : "") + "{\"file\": \"" + ruta +
                 "\", \"archive\": \"TIRAS.BIN\", \"offset\": " + std::to_string(t.offset) +
                 ", \"words\": " + std::to_string(t.words) + ", \"rows\": " + std::to_string(t.rows) +
                 ", \"bpp\": 8, \"clut_offset\": " + std::to_string(CLUT) + ", \"clut_entries\": 256}";
        archivo("uno/texturas/manifest.json", m + "]");
        hd_fijar_texturas(1);
        hd_reiniciar_catalogo();
        cargar();
        fondo_reiniciar();
        sacar();
        tiras_bytes = packs_leer(packs_disco_arbol() + "/DATA/TIRAS.BIN");
        std::vector<uint16_t> c(256);
        memcpy(c.data(), tiras_bytes.data() + CLUT, 512);
        hd_al_subir_vram(0, 490, 256, 1, c.data());
    }
    struct Tira {
        int64_t offset;
        int words, rows;
    };
    // Offsets never a whole number of rows apart, so no strip's rows are another's.
    static const std::map<std::string, Tira> &tiras() {
        static const std::map<std::string, Tira> t = {
            {"fondos/c-gen.png", {1000, 64, 160}},   {"fondos/a-sala.png", {30001, 64, 256}},
            {"fondos/b-otro.png", {70001, 64, 160}}, {"escenas/a.png", {100003, 128, 240}},
            {"escenas/b.png", {170005, 128, 240}},   {"escenas/c.png", {3, 64, 240}},
            {"escenas/alta.png", {196607, 128, 256}}};
        return t;
    }
    static constexpr int64_t CLUT = 5;
    std::vector<uint8_t> tiras_bytes;
    void TearDown() override {
        mods_gancho_dibujo(6, nullptr, nullptr);
        mods_gancho_dibujo(7, nullptr, nullptr);
        dialogo_fijar_textura_lista(nullptr);
        sacar();
        PacksPrueba::TearDown();
    }
    IdImagenHd id(const char *ruta) { return packs_imagen(ruta); }
    uint32_t dibujar(PrimitivaDescrita p) { return mods_despachar_dibujo(&p, nullptr); }
    // The game uploads `filas` rows of a strip from row `desde` at (x, y); the HD layer
    // then lists a zone of the strip's image there.
    void subir(const char *ruta, int x, int y, int desde = 0, int filas = -1) {
        const Tira &t = tiras().at(ruta);
        if (filas < 0) filas = t.rows - desde;
        std::vector<uint16_t> w((size_t)(t.words * filas));
        memcpy(w.data(), tiras_bytes.data() + t.offset + (int64_t)desde * t.words * 2, w.size() * 2);
        hd_al_subir_vram((uint32_t)x, (uint32_t)y, t.words, filas, w.data());
        ZonaHdListada z[64];
        int32_t n = std::min(hd_listar_zonas(z, 64), 64);
        bool hay = false;
        for (int32_t i = 0; i < n; i++) hay |= z[i].imagen == id(ruta) && (int)z[i].x == x && (int)z[i].y >= y;
        ASSERT_TRUE(hay) << ruta << " not recognised at " << x << ", " << y;
    }
    void dialogo(const std::string &json) {
        archivo("uno/dialogo-hd.json", json);
        registro = prueba_registro([] { dialogo_iniciar(); });
    }
    void escenas(const std::string &json) {
        archivo("uno/escenas-b.json", json);
        registro = prueba_registro([] { escenas_iniciar(); });
    }
};

const char VENTANA[] = R"({"ventana": {"imagen": "dialogo/ventana.png", "piezas": [[832, 0, 256, 240], [1], [896, 0, 272, 240]],
    "arriba": 12}, "boton": {"imagen": "dialogo/boton.png", "pieza": [960, 0, 288, 240], "uv": [32, 0, 47, 15]}})";

PrimitivaDescrita pieza_ventana(int i) {
    // Eight window sprites: a 4 x 2 grid of 40 x 30 at (100, 150) .. (260, 210).
    return sprite(i % 2 ? 832 : 896, 0, i % 2 ? 256 : 272, 240, 100 + 40 * (i % 4), 150 + 30 * (i / 4), 0, 0, 40, 30);
}

// Eight window sprites give one HD window per frame over their joint box of the previous
// frame, stretched up by "arriba"; the first frame takes the last box; no texture, no window.
TEST_F(Dialogo, VentanaSobreLaCajaDelCuadroAnterior) {
    dialogo(VENTANA);
    EXPECT_TRUE(prueba_tiene(registro, "diálogo HD: ventana sí, botón sí, fondo a pantalla completa no")) << registro;
    ASSERT_NE(hd_gancho_primitiva(nullptr), nullptr);
    EXPECT_EQ(dialogo_ajustes().cantidad_ventana, 2);
    for (int f = 0; f < 3; f++) {
        for (int i = 0; i < 8; i++) EXPECT_EQ(dibujar(pieza_ventana(i)), 1u) << f << " " << i;
        std::vector<DibujoHd> d = sacar();
        ASSERT_EQ(d.size(), 1u) << f;
        EXPECT_EQ(d[0].imagen, id("dialogo/ventana.png"));
        if (f == 0) {
            EXPECT_EQ(d[0].x, 0);
        EXPECT_EQ(d[0].y, 154 - 12);
            EXPECT_EQ(d[0].ancho, 320);
        EXPECT_EQ(d[0].alto, 86 + 12);
        } else {
            EXPECT_EQ(d[0].x, 100);
        EXPECT_EQ(d[0].y, 150 - 12);
            EXPECT_EQ(d[0].ancho, 160);
        EXPECT_EQ(d[0].alto, 60 + 12);
        }
        EXPECT_EQ(d[0].alfa, 255);
        mods_cuadro_contador++;
    }
    // A modulated piece at half brightness: alpha 2 x 64.
    PrimitivaDescrita p = pieza_ventana(0);
    p.cruda = 0, p.r = 64, p.g = 10, p.b = 20;
    dibujar(p);
    EXPECT_EQ(sacar().at(0).alfa, 128);
    mods_cuadro_contador++;
    sin_textura.insert(id("dialogo/ventana.png"));
    EXPECT_EQ(dibujar(pieza_ventana(0)), 0u) << "the game's window until the texture is ready";
    EXPECT_TRUE(sacar().empty());
    // Other sprites are left alone.
    EXPECT_EQ(dibujar(sprite(832, 0, 256, 241, 0, 0, 0, 0, 8, 8)), 0u);
}

// The button: a sixth of its width larger on every side, bobbing by at most one pixel
// over 60 frames; outside its uv range it is the game's.
TEST_F(Dialogo, BotonAgrandadoYVaiven) {
    dialogo(VENTANA);
    std::set<int> ys;
    for (int f = 0; f < 60; f++, mods_cuadro_contador++) {
        ASSERT_EQ(dibujar(sprite(960, 0, 288, 240, 200, 100, 32, 0, 12, 12)), 1u);
        std::vector<DibujoHd> d = sacar();
        ASSERT_EQ(d.size(), 1u);
        EXPECT_EQ(d[0].imagen, id("dialogo/boton.png"));
        EXPECT_EQ(d[0].x, 198);
        EXPECT_EQ(d[0].ancho, 16);
        EXPECT_EQ(d[0].alto, 16);
        double bob = std::sin((double)(mods_cuadro_contador % 60) / 60 * 6.2832) * 1.2;
        EXPECT_EQ(d[0].y, 98 + (int)std::lround(bob));
        ys.insert(d[0].y);
    }
    EXPECT_EQ(ys, (std::set<int>{97, 98, 99}));
    EXPECT_EQ(dibujar(sprite(960, 0, 288, 240, 200, 100, 40, 0, 12, 12)), 0u) << "u_max 51 > u_fin + 1";
    EXPECT_EQ(dibujar(sprite(960, 0, 288, 241, 200, 100, 32, 0, 12, 12)), 0u) << "another CLUT";
    EXPECT_TRUE(sacar().empty());
}

// Enlarged backgrounds: only while a window piece was drawn in the last 8 frames; k from
// "escala" or, for "fondos/a-", "escalaEscenas"; "fondos/b-" never; the backdrop below a
// picture that ends short of row 240, with soft bands over its last 18 rows.
TEST_F(Dialogo, FondosAgrandados) {
    subir("fondos/c-gen.png", 512, 256);
    subir("fondos/a-sala.png", 640, 256, 0, 160);  // the band's first 160 rows
    subir("fondos/b-otro.png", 768, 256);
    // The band is listed as its 32-row pieces, each over the image's 256 rows.
    ZonaHdListada z[64];
    int32_t n = std::min(hd_listar_zonas(z, 64), 64), piezas = 0;
    for (int32_t i = 0; i < n; i++)
        if (z[i].imagen == id("fondos/a-sala.png")) {
            EXPECT_EQ(z[i].alto_total, 256u);
            EXPECT_EQ(z[i].y - 256, z[i].fila_inicio);
            piezas++;
        }
    EXPECT_EQ(piezas, 5);
    dialogo(R"({"ventana": {"piezas": [[832, 0, 256, 240]]},
                "fondo": {"piezas": [[512, 256, 0, 490], [640, 256, 0, 490], [768, 256, 0, 490]], "cubrir": true}})");
    EXPECT_TRUE(prueba_tiene(registro, "fondo a pantalla completa sí")) << registro;
    PrimitivaDescrita gen = sprite(512, 256, 0, 490, 0, 0, 0, 0, 128, 160);
    PrimitivaDescrita sala = sprite(640, 256, 0, 490, 0, 0, 0, 0, 128, 160);
    PrimitivaDescrita otro = sprite(768, 256, 0, 490, 0, 0, 0, 0, 128, 160);
    mods_cuadro_contador = 3;
    EXPECT_EQ(dibujar(gen), 0u) << "a run's first frames, no window piece ever drawn";
    mods_cuadro_contador = 2000;
    EXPECT_EQ(dibujar(gen), 0u) << "no dialogue shown";
    dibujar(sprite(832, 0, 256, 240, 0, 180, 0, 0, 40, 30));  // a window piece, no HD window
    EXPECT_TRUE(sacar().empty());
    // escala 1.5: rows 0-160 become 0-240, no backdrop.
    for (int f = 0; f < 3; f++, mods_cuadro_contador++) {
        ASSERT_EQ(dibujar(gen), 1u);
        std::vector<DibujoHd> d = sacar();
        ASSERT_EQ(d.size(), 1u) << f;
        EXPECT_EQ(d[0].imagen, id("fondos/c-gen.png"));
        EXPECT_FLOAT_EQ(d[0].fx, -80);
        EXPECT_FLOAT_EQ(d[0].fancho, 192);
        EXPECT_FLOAT_EQ(d[0].fy, 0);
        EXPECT_FLOAT_EQ(d[0].falto, 240);
        // 256 x 320 over 128 texels x 160 rows: twice the texels.
        EXPECT_EQ(d[0].u, 0);
        EXPECT_EQ(d[0].v, 0);
        EXPECT_EQ(d[0].ancho_fuente, 256);
        EXPECT_EQ(d[0].alto_fuente, 320);
    }
    EXPECT_EQ(dibujar(otro), 0u) << "fondos/b- is left to the renderer";
    // escalaEscenas 1.25: ends at row 200; the backdrop fills 200-240, bands over 182-200.
    std::vector<DibujoHd> d;
    for (int f = 0; f < 2; f++, mods_cuadro_contador++) {
        dibujar(sprite(832, 0, 256, 240, 0, 180, 0, 0, 40, 30));
        sacar();
        ASSERT_EQ(dibujar(sala), 1u);
        d = sacar();
    }
    ASSERT_EQ(d.size(), 11u);
    EXPECT_EQ(d[0].imagen, fondo_lienzo(0));
    EXPECT_FLOAT_EQ(d[0].fy, 200);
        EXPECT_FLOAT_EQ(d[0].falto, 40);
        EXPECT_FLOAT_EQ(d[0].fancho, 320);
    EXPECT_EQ(d[1].imagen, id("fondos/a-sala.png"));
    EXPECT_FLOAT_EQ(d[1].fx, -40);
        EXPECT_FLOAT_EQ(d[1].fancho, 160);
        EXPECT_FLOAT_EQ(d[1].falto, 200);
    for (int i = 0; i < 9; i++) {
        EXPECT_EQ(d[2 + i].imagen, fondo_lienzo(0));
        EXPECT_FLOAT_EQ(d[2 + i].fy, 182 + 2 * i);
        EXPECT_FLOAT_EQ(d[2 + i].fx, -40);
        EXPECT_EQ(d[2 + i].alfa, (int)std::lround((i + 0.5) * 255 / 9));
    }
    // Nine frames after the last window piece the backgrounds are the game's again.
    mods_cuadro_contador += 8;
    EXPECT_EQ(dibujar(gen), 0u);
    sin_textura.insert(id("fondos/c-gen.png"));
    mods_cuadro_contador++;
    dibujar(sprite(832, 0, 256, 240, 0, 180, 0, 0, 40, 30));
    EXPECT_EQ(dibujar(gen), 0u) << "texture not ready";
    sacar();
}

// What the file and the settings give: defaults, clamps, switched-off parts.
TEST_F(Dialogo, LecturaDelArchivo) {
    struct Caso {
        const char *json;
        const char *fondos, *escenas;  // settings, "" unset
        std::function<void(const DialogoHd &)> ver;
    } casos[] = {
        {R"({"fondo": {"piezas": [[1, 2, 3, 4]], "cubrir": true}})", "200", "110",
         [](const DialogoHd &d) {
             EXPECT_FLOAT_EQ(d.escala, 1.5f);
             EXPECT_FLOAT_EQ(d.escala_escenas, 1.1f);
             ASSERT_EQ(d.cantidad_ventana, 2) << "cubrir without window pieces: the two default pieces";
             EXPECT_EQ(d.piezas_ventana[0].clut_x, 256);
             EXPECT_EQ(d.piezas_ventana[1].clut_x, 272);
             EXPECT_EQ(d.piezas_ventana[1].texpage_x, 832);
         }},
        {R"({"fondo": {"piezas": [[1, 2, 3, 4]], "cubrir": true, "escala": 120, "escalaEscenas": 99}})", "", "",
         [](const DialogoHd &d) {
             EXPECT_FLOAT_EQ(d.escala, 1.2f);
             EXPECT_FLOAT_EQ(d.escala_escenas, 1.25f);
         }},
        {R"({"fondo": {"cubrir": true}})", "", "", [](const DialogoHd &d) { EXPECT_EQ(d.cubrir, 0); }},
        {R"({"ventana": {"imagen": "dialogo/ventana.png", "piezas": [], "arriba": 99999999999}})", "", "",
         [](const DialogoHd &d) {
             EXPECT_EQ(d.imagen_ventana, 0u) << "no pieces";
             EXPECT_EQ(d.arriba, 32767) << "clamped when read";
         }},
        {R"({"ventana": {"imagen": "dialogo/falta.png", "piezas": [[1, 2, 3, 4]], "arriba": -99999999999}})", "", "",
         [](const DialogoHd &d) {
             EXPECT_EQ(d.imagen_ventana, 0u);
             EXPECT_EQ(d.arriba, -32768);
         }},
        {R"({"boton": {"imagen": "dialogo/boton.png", "pieza": [1, 2, 3], "uv": [0, 0, 8, 8]}})", "", "",
         [](const DialogoHd &d) { EXPECT_EQ(d.imagen_boton, 0u); }},
        {R"({"boton": {"imagen": "dialogo/boton.png", "pieza": [1, 2, 3, 4], "uv": [0, 0, 8, 8], "vaiven": 0}})", "",
         "", [](const DialogoHd &d) {
             EXPECT_NE(d.imagen_boton, 0u);
             EXPECT_EQ(d.vaiven, 0);
             EXPECT_EQ(d.uv_boton[2], 8);
         }},
    };
    for (const Caso &c : casos) {
        SCOPED_TRACE(c.json);
        if (c.fondos[0]) setenv("TESSARN_ESCALA_FONDOS", c.fondos, 1);
        else unsetenv("TESSARN_ESCALA_FONDOS");
        if (c.escenas[0]) setenv("TESSARN_ESCALA_ESCENAS", c.escenas, 1);
        else unsetenv("TESSARN_ESCALA_ESCENAS");
        dialogo(c.json);
        c.ver(dialogo_ajustes());
    }
}

// ---- Scenes ----

// A 640 x 240 scene in three strips of VRAM: (512, 0) x 0-255, (640, 0) x 256-511,
// (768, 0) x 512-639; and a second scene with a tall block.
const char ESCENAS[] = R"({"escenas": [
    {"imagen": "escenas/entera.png", "ancho": 640, "alto": 240, "bloques": [
        {"imagen": "escenas/a.png", "trozos": [[0, 0, 256, 240, 0, 0], [1, 2, 3]]},
        {"imagen": "escenas/b.png", "trozos": [[256, 0, 256, 240, 0, 0]]},
        {"imagen": "escenas/c.png", "trozos": [[512, 0, 128, 240, 0, 0]]}]},
    {"imagen": "", "ancho": 10, "alto": 10, "bloques": []},
    {"imagen": "escenas/entera.png", "ancho": 640, "alto": 480, "bloques": [
        {"imagen": "escenas/alta.png", "trozos": [[0, 0, 256, 300, 0, 0]]},
        {"imagen": "escenas/falta.png", "trozos": [[0, 0, 256, 240, 0, 0]]},
        {"imagen": "escenas/b.png", "trozos": []}]}]})";

struct Escenas : Dialogo {
    void SetUp() override {
        Dialogo::SetUp();
        subir("escenas/a.png", 512, 0);
        subir("escenas/b.png", 640, 0);
        subir("escenas/c.png", 768, 0);
        subir("escenas/alta.png", 512, 288, 32, 200);  // rows 32-231 of a 256-row band at page y 256
    }
};

TEST_F(Escenas, PaneoDeIzquierdaADerecha) {
    escenas(ESCENAS);
    EXPECT_TRUE(prueba_tiene(registro, "escenas HD (paneos a pantalla completa): 2")) << registro;
    int32_t n;
    const EscenaHd *l = escenas_lista(&n);
    ASSERT_EQ(n, 2);
    EXPECT_EQ(l[0].cantidad, 3);
    EXPECT_EQ(l[1].cantidad, 1) << "a block without image or pieces does not count";
    EXPECT_EQ(l[1].tiene_alto, 1);
    IdImagenHd entera = id("escenas/entera.png");
    mods_cuadro_contador = 0;  // a run's first frame draws too
    for (int px = 0; px <= 320; px += 40, mods_cuadro_contador++) {
        // The strips on screen, left to right: each a sprite of up to 256 texels.
        int dibujados = 0;
        for (int b = 0; b < 3; b++) {
            int x0 = 256 * b - px, ancho = b == 2 ? 128 : 256;
            if (x0 >= 320 || x0 + ancho <= 0) continue;
            int u0 = x0 < 0 ? -x0 : 0, xs = x0 < 0 ? 0 : x0;
            int w = std::min(ancho - u0, 320 - xs);
            PrimitivaDescrita p = sprite(512 + 128 * (uint32_t)b, 0, 0, 490, xs, 0, (uint32_t)u0, 0, (uint32_t)w, 240);
            EXPECT_EQ(dibujar(p), 1u) << px << " " << b;
            dibujados++;
        }
        ASSERT_GE(dibujados, 2);
        std::vector<DibujoHd> d = sacar();
        ASSERT_EQ(d.size(), 1u) << "one draw per scene and frame, px " << px;
        EXPECT_EQ(d[0].imagen, entera);
        EXPECT_EQ(d[0].x, 0);
        EXPECT_EQ(d[0].y, 0);
        EXPECT_EQ(d[0].ancho, 320);
        EXPECT_EQ(d[0].alto, 240);
        EXPECT_EQ(d[0].u, 2 * px) << "the source slides right with the pan";
        EXPECT_EQ(d[0].v, 0);
        EXPECT_EQ(d[0].ancho_fuente, 640);
        EXPECT_EQ(d[0].alto_fuente, 480);
    }
    // A 4-bit or untextured primitive, or another page: not a scene.
    PrimitivaDescrita otra = sprite(512, 0, 0, 490, 0, 0, 0, 0, 8, 8);
    otra.profundidad = 0;
    EXPECT_EQ(dibujar(otra), 0u);
    EXPECT_EQ(dibujar(sprite(256, 0, 0, 490, 0, 0, 0, 0, 8, 8)), 0u);
}

// The window of the scene shown on the screen for scenes smaller than it.
TEST_F(Escenas, VentanaDeEscenasPequenas) {
    escenas(ESCENAS);
    IdImagenHd entera = id("escenas/entera.png");  // 1280 x 480
    struct Caso {
        int ancho, alto;
        float px, py, vw, vh;
        int u, v, w, h;
    } casos[] = {
        {640, 240, 160, 0, 320, 240, 320, 0, 640, 480},
        {256, 240, 0, 0, 256, 240, 0, 48, 1280, 384},      // 256 x 192 in the middle of the height
        {400, 200, 0, 0, 400, 200, 213, 0, 853, 480},      // 266.7 x 200 in the middle of the width
        {640, 240, 1000, 0, 320, 240, 640, 0, 640, 480},   // pan past the end: clamped
        {640, 240, 0, 0, 640, 240, 320, 0, 640, 480},      // the whole width shown: the middle
    };
    for (const Caso &c : casos) {
        EscenaHd es{};
        es.imagen = entera, es.ancho = c.ancho, es.alto = c.alto;
        PrimitivaDescrita p = sprite(0, 0, 0, 0, 0, 0, 0, 0, 1, 1);
        escenas_pintar(&es, &p, c.px, c.py, c.vw, c.vh);
        std::vector<DibujoHd> d = sacar();
        ASSERT_EQ(d.size(), 1u);
        EXPECT_EQ(d[0].u, c.u) << c.ancho << "x" << c.alto;
        EXPECT_EQ(d[0].v, c.v) << c.ancho << "x" << c.alto;
        EXPECT_EQ(d[0].ancho_fuente, c.w) << c.ancho << "x" << c.alto;
        EXPECT_EQ(d[0].alto_fuente, c.h) << c.ancho << "x" << c.alto;
    }
}

// A uniform row just below a strip still counts as the strip; a non-uniform one does not;
// a tall block alone moves its scene's pan, which frames without a place keep and a
// re-read clears.
TEST_F(Escenas, FilasUniformesBloqueAltoYPaneoGuardado) {
    escenas(ESCENAS);
    std::vector<uint16_t> uniforme(64, 0x4242), distinta(64, 0x4242);
    distinta[30] = 7;
    hd_al_subir_vram(768, 245, 64, 1, uniforme.data());
    hd_al_subir_vram(768, 250, 64, 1, distinta.data());
    int32_t s, g;
    float x, y;
    PrimitivaDescrita p = sprite(768, 0, 0, 490, 0, 0, 4, 245, 8, 4);
    EXPECT_EQ(escenas_reconocer(&p, &s, &x, &y, &g), 2) << "recognised, outside the pieces";
    p = sprite(768, 0, 0, 490, 0, 0, 4, 250, 8, 4);
    EXPECT_EQ(escenas_reconocer(&p, &s, &x, &y, &g), 0);
    p = sprite(768, 0, 0, 490, 0, 0, 4, 10, 8, 4);
    ASSERT_EQ(escenas_reconocer(&p, &s, &x, &y, &g), 1);
    EXPECT_EQ(s, 0);
        EXPECT_FLOAT_EQ(x, 516);
        EXPECT_FLOAT_EQ(y, 10);
        EXPECT_EQ(g, 0);

    // The tall block's band at page (512, 256), rows 32-231 uploaded: a quad at scale 2
    // from row 40 of the band sets the pan of scene 1 (the texel in the zone of the
    // band's rows 32-63, 8 rows into it).
    PrimitivaDescrita q = sprite(512, 256, 0, 490, 0, 0, 10, 40, 1, 1);
    q.tipo = 3, q.vertices = 4;
    const int xs[4] = {0, 200, 0, 200}, ys[4] = {0, 0, 160, 160};
    const uint32_t us[4] = {10, 110, 10, 110}, vs[4] = {40, 40, 120, 120};
    for (int i = 0; i < 4; i++) q.x[i] = (uint32_t)xs[i], q.y[i] = (uint32_t)ys[i], q.u[i] = us[i], q.v[i] = vs[i];
    q.u_max = 110, q.v_max = 120;
    ASSERT_EQ(escenas_reconocer(&q, &s, &x, &y, &g), 1);
    EXPECT_EQ(s, 1);
    EXPECT_FLOAT_EQ(y, 40);
    EXPECT_EQ(g, 1);
    ASSERT_EQ(dibujar(q), 1u);
    const EscenaHd &alta = escenas_lista(nullptr)[1];
    EXPECT_EQ(alta.pan_conocido, 1);
    EXPECT_FLOAT_EQ(alta.pan_x, 10);
        EXPECT_FLOAT_EQ(alta.pan_y, 40);
    EXPECT_FLOAT_EQ(alta.visible_ancho, 160);
        EXPECT_FLOAT_EQ(alta.visible_alto, 120);
    std::vector<DibujoHd> d = sacar();
    ASSERT_EQ(d.size(), 1u);
    mods_cuadro_contador++;
    // Scene 0 strips keep scene 0's pan; an unplaced sprite of it keeps the pan too.
    ASSERT_EQ(dibujar(sprite(640, 0, 0, 490, 0, 0, 64, 0, 100, 100)), 1u);
    const EscenaHd &e0 = escenas_lista(nullptr)[0];
    EXPECT_FLOAT_EQ(e0.pan_x, 320);
    sacar();
    mods_cuadro_contador++;
    ASSERT_EQ(dibujar(sprite(768, 0, 0, 490, 0, 0, 4, 245, 8, 4)), 1u);
    EXPECT_FLOAT_EQ(e0.pan_x, 320);
    d = sacar();
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].u, 640);
    // A re-read clears the pans.
    archivo("uno/escenas-b.json", std::string(ESCENAS) + " ");
    fs::last_write_time(mods + "/uno/escenas-b.json", fs::file_time_type::clock::now() + std::chrono::seconds(5));
    mods_cuadro_contador = 3000;
    escenas_cuadro();
    EXPECT_EQ(escenas_lista(nullptr)[0].pan_conocido, 0);
}

// Both layers: missing file silent, JSON error notice, edits picked up at the next
// 30-frame check, deletion, settings off leaving the slot clear.
TEST_F(Dialogo, ArchivosDeAmbasCapas) {
    struct Capa {
        const char *archivo, *ajuste, *aviso, *bueno;
        void (*iniciar)(void);
        void (*cuadro)(void);
    } capas[] = {
        {"uno/dialogo-hd.json", "TESSARN_DIALOGO_HD", "diálogo HD: ", VENTANA, dialogo_iniciar, dialogo_cuadro},
        {"uno/escenas-b.json", "TESSARN_ESCENAS_HD", "escenas HD: ", ESCENAS, escenas_iniciar, escenas_cuadro},
    };
    subir("escenas/a.png", 512, 0);
    for (const Capa &c : capas) {
        SCOPED_TRACE(c.archivo);
        std::string ruta = mods + "/" + c.archivo;
        fs::remove(ruta);
        mods_cuadro_contador = 3000;
        std::string log = prueba_registro(c.iniciar);
        EXPECT_FALSE(prueba_tiene(log, c.aviso)) << log;
        EXPECT_EQ(hd_gancho_primitiva(nullptr), nullptr);
        // Created: read at the next multiple of 30.
        archivo(c.archivo, c.bueno);
        for (int f = 0; f < 29; f++) {
            mods_cuadro_contador++;
            c.cuadro();
        }
        EXPECT_EQ(hd_gancho_primitiva(nullptr), nullptr) << "not before the check";
        mods_cuadro_contador++;
        c.cuadro();
        EXPECT_NE(hd_gancho_primitiva(nullptr), nullptr);
        // Broken: the notice, nothing configured.
        archivo(c.archivo, "{\"escenas\": [");
        fs::last_write_time(ruta, fs::file_time_type::clock::now() + std::chrono::seconds(3));
        mods_cuadro_contador += 30;
        const char(*anillo)[AVISO_MODS_LARGO];
        uint32_t antes = 0, despues = 0;
        mods_avisos(&anillo, &antes);
        prueba_registro(c.cuadro);
        uint32_t k = mods_avisos(&anillo, &despues);
        ASSERT_EQ(despues, antes + 1);
        ASSERT_GT(k, 0u);
        EXPECT_EQ(std::string(anillo[(despues - 1) % AVISOS_MODS_CANTIDAD]).rfind(c.aviso, 0), 0u)
            << anillo[(despues - 1) % AVISOS_MODS_CANTIDAD];
        EXPECT_EQ(hd_gancho_primitiva(nullptr), nullptr);
        // Fixed, then deleted.
        archivo(c.archivo, c.bueno);
        fs::last_write_time(ruta, fs::file_time_type::clock::now() + std::chrono::seconds(6));
        mods_cuadro_contador += 30;
        c.cuadro();
        EXPECT_NE(hd_gancho_primitiva(nullptr), nullptr);
        fs::remove(ruta);
        mods_cuadro_contador += 30;
        log = prueba_registro(c.cuadro);
        EXPECT_EQ(hd_gancho_primitiva(nullptr), nullptr);
        EXPECT_FALSE(prueba_tiene(log, c.aviso));
        // Setting off: the slot stays clear with a good file.
        archivo(c.archivo, c.bueno);
        setenv(c.ajuste, "0", 1);
        c.iniciar();
        EXPECT_EQ(hd_gancho_primitiva(nullptr), nullptr);
        mods_cuadro_contador += 30;
        c.cuadro();
        EXPECT_EQ(hd_gancho_primitiva(nullptr), nullptr);
        unsetenv(c.ajuste);
        fs::remove(ruta);
        c.iniciar();
    }
}

}  // namespace
