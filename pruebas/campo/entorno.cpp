// The field environment: entorno.json's keys as a table, the colours, the parse error,
// polling, the camera capture, the terrain cross-fade and its fallback, the fog patch
// of the game's three words, the near clip, and the draws read back from the HD list
// against the Python model (backdrop, floor, fog lists, mesh, particles); the
// particle sprites, the TEM1 loads and their refusals; and the stand-in's field frame
// end to end, interpreted, translated and with --solo-interprete.
#include "campo/entorno.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "hd/medios.h"
#include "mods/duelo.h"
#include "mods/imagenes.h"
#include "mods/mods.h"
#include "mods/packs.h"
#include "nucleo/bus.h"
#include "nucleo/registro.h"
#include "pruebas/comun/apoyo.h"
#include "pruebas/comun/juego.h"
#include "pruebas/comun/maquina.h"
#include "pruebas/mods/packs_apoyo.h"

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

namespace fs = std::filesystem;

namespace {

// One draw popped from the HD list, together with a copy of its vertices, so a test can keep the
// draws of one frame while later frames fill the list again. v stays empty for a draw that is not
// a mesh, so check es_malla before reading v[0].
struct DibujoLeido {
    DibujoHd d;
    std::vector<VerticeHd> v;
};

// Empties the HD list in queue order. Tests also call it for that effect alone and drop the
// result, because a draw left over from an earlier step would otherwise be counted in the next
// one.
std::vector<DibujoLeido> sacar_dibujos(void) {
    std::vector<DibujoLeido> r;
    DibujoHd d;
    while (hd_sacar_dibujo(&d)) {
        DibujoLeido l{d, {}};
        if (d.es_malla) l.v.assign(d.puntero, d.puntero + d.vertices);
        r.push_back(l);
    }
    return r;
}

// Counts occurrences of q in t, moving one character past each hit, so overlapping matches count
// separately: "aa" is found twice in "aaa".
size_t veces(const std::string &t, const std::string &q) {
    size_t n = 0;
    for (size_t p = t.find(q); p != std::string::npos; p = t.find(q, p + 1)) n++;
    return n;
}

// Runs f with the log level set to nivel and returns what it wrote to stderr. The level is put
// back afterwards, so a test that wants notices does not make the following ones noisy. Calls must
// not be nested, since googletest allows one stderr capture at a time.
std::string capturar(const std::function<void()> &f, int nivel = 2) {
    int antes = registro_nivel;
    registro_nivel = nivel;
    testing::internal::CaptureStderr();
    f();
    std::string s = testing::internal::GetCapturedStderr();
    registro_nivel = antes;
    return s;
}

// A camera looking along +z from 600 units before the origin, tilted down a little.
CamaraCampo camara_prueba(float tilt = 0.25f) {
    CamaraCampo c{};
    float co = std::cos(tilt), si = std::sin(tilt);
    // Row-major rotation about the x axis; a tilt of 0 gives the identity. With 0.25 the world
    // point (0, 0, 1000) gets y = -247.4 + 40 = -207.4 and depth 968.9 + 600 = 1568.9, so it
    // projects to row 108 - 300 * 207.4 / 1568.9, about 68: far ground rises on the screen, as it
    // does when looking down.
    const float rot[9] = {1, 0, 0, 0, co, -si, 0, si, co};
    memcpy(c.rot, rot, sizeof rot);
    c.tras[0] = 0, c.tras[1] = 40, c.tras[2] = 600;
    c.foco = 300, c.centro_x = 160, c.centro_y = 108;
    return c;
}

// Writes a PNG whose pixels come from color(x, y), packed as 0xRRGGBBAA. Storing each shifted
// value in a byte keeps its low 8 bits, so 0x204060FF becomes the bytes 0x20, 0x40, 0x60, 0xFF.
void png_plano(const std::string &ruta, int w, int h, const std::function<uint32_t(int, int)> &color) {
    std::vector<uint8_t> px((size_t)w * h * 4);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            uint32_t c = color(x, y);
            uint8_t *q = &px[4 * ((size_t)y * w + x)];
            q[0] = c >> 24, q[1] = c >> 16, q[2] = c >> 8, q[3] = c;
        }
    stbi_write_png(ruta.c_str(), w, h, 4, px.data(), w * 4);
}

// Writes a TEM1 mesh: the four-letter tag, a 32-bit vertex count and the vertices exactly as they
// lie in memory, so the layout of VerticeMalla is the file format here. The default n means the
// real count; any other value is written as given, which lets a test make a header that disagrees
// with its data.
void escribir_tem1(const std::string &ruta, const std::vector<VerticeMalla> &v, uint32_t n = UINT32_MAX) {
    fs::create_directories(fs::path(ruta).parent_path());
    std::ofstream f(ruta, std::ios::binary);
    uint32_t cuenta = n == UINT32_MAX ? (uint32_t)v.size() : n;
    f.write("TEM1", 4);
    f.write((const char *)&cuenta, 4);
    f.write((const char *)v.data(), (std::streamsize)(v.size() * sizeof(VerticeMalla)));
}

// Fixture with a game machine in memory and a mods folder holding one pack, "p". The helpers write
// the pack's files, load them and drive frames by hand, so a test decides exactly what happens
// between two polls. errores keeps the log of the last iniciar().
struct Entorno : PacksPrueba {
    MaquinaPrueba m{false};
    std::string errores;

    void SetUp() override {
        PacksPrueba::SetUp();
        // A value inherited from the shell that runs the tests would change the outcome, so both
        // variables are cleared before anything is loaded.
        unsetenv("TESSARN_ENTORNO");
        unsetenv("TESSARN_ENTORNO_TRAZA");
        mods_contexto = &m.ctx;
        mods_cuadro_contador = 0;
        pack("p");
        sacar_dibujos();
    }
    void TearDown() override {
        sacar_dibujos();
        // The hook and the context are globals that outlive the fixture. Left set, they would lead
        // a later test to this machine after m has been destroyed.
        mods_gancho_dibujo(12, nullptr, nullptr);
        mods_contexto = nullptr;
        unsetenv("TESSARN_ENTORNO");
        PacksPrueba::TearDown();
    }
    std::string texturas(const std::string &relativa) { return mods + "/p/texturas/" + relativa; }
    void imagen(const std::string &relativa, int w, int h, const std::function<uint32_t(int, int)> &color) {
        fs::create_directories(fs::path(texturas(relativa)).parent_path());
        png_plano(texturas(relativa), w, h, color);
    }
    void plano(const std::string &relativa, int w, int h, uint32_t rgba) {
        imagen(relativa, w, h, [&](int, int) { return rgba; });
    }
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file, so the text is complete on disk before the next call reads it.
    void escribir_json(const std::string &texto) { std::ofstream(mods + "/p/entorno.json") << texto; }
    // Restarts the environment from the given JSON. The order matters: the file has to exist and
    // the packs have to be loaded before entorno_iniciar() looks for them, so images and meshes
    // must also be written before this call.
    void iniciar(const std::string &texto) {
        escribir_json(texto);
        cargar();
        errores = capturar([] { entorno_iniciar(); });
    }
    // Advances the frame counter first and then runs the per-frame work, returning its log.
    // Polling tests call this alone, without any camera or draw.
    std::string cuadro() {
        mods_cuadro_contador++;
        return capturar([] { entorno_cuadro(); });
    }
    // The game showing its field: frame handler, camera, terrain.
    void campo_del_juego(int terreno) {
        m.w32(ENTORNO_MANEJADOR, ENTORNO_MANEJADOR_CAMPO);
        // Indices 0, 4 and 8 are the diagonal of the 3 x 3 matrix. The entries are fixed point
        // with 4096 as 1.0, so this writes the identity.
        for (uint32_t i = 0; i < 9; i++) bus_escribir16(&m.ctx, ENTORNO_CAMARA_ROTACION + 2 * i, i % 4 == 0 ? 4096 : 0);
        // The translation is three words, x, y and z; offset 8 is z, which puts the world origin
        // at depth 600.
        m.w32(ENTORNO_CAMARA_TRASLACION + 8, 600);
        bus_escribir16(&m.ctx, ENTORNO_CAMARA_DISTANCIA, 300);
        bus_escribir8(&m.ctx, ENTORNO_TERRENO, (uint8_t)terreno);
    }
    // One game frame: the models' hook captures, the first primitive draws, the frame ends.
    std::vector<DibujoLeido> cuadro_del_juego() {
        entorno_camara_juego();
        PrimitivaDescrita p{};
        entorno_gancho_dibujo(&p, nullptr);
        entorno_fin_cuadro();
        // The draws are taken out before cuadro() runs, so they show the state at draw time. The
        // fade tests rely on this: after 13 frames of a fade the last draws returned were made at
        // step 12.
        std::vector<DibujoLeido> r = sacar_dibujos();
        cuadro();
        return r;
    }
    // The three words are MIPS instructions that load a0, a1 and a2 with red, green and blue.
    // 0x240400C0, for example, is the immediate load of 0xC0 into a0.
    void palabras_del_juego(uint32_t a, uint32_t b, uint32_t c) {
        m.w32(ENTORNO_COLOR_DIR[0], a), m.w32(ENTORNO_COLOR_DIR[1], b), m.w32(ENTORNO_COLOR_DIR[2], c);
    }
    std::vector<uint32_t> palabras() {
        return {m.r32(ENTORNO_COLOR_DIR[0]), m.r32(ENTORNO_COLOR_DIR[1]), m.r32(ENTORNO_COLOR_DIR[2])};
    }
};

// ---- entorno.json ----

TEST_F(Entorno, ClavesPorDefectoLimitesYReglas) {
    plano("images/entorno/pan.png", 64, 16, 0x204060FF);
    plano("images/entorno/suelo.png", 8, 8, 0x808080FF);
    // claves is a fragment of JSON added to terrain 3's object and mira checks the values that
    // came out of it. The cases share one fixture and reload in turn, so they also show that a key
    // left out goes back to its default and does not keep the previous case's value.
    struct Caso {
        const char *claves;
        std::function<void(const TerrenoEntorno &)> mira;
    };
    const Caso casos[] = {
        {"", [](const TerrenoEntorno &t) {
             EXPECT_EQ(t.sueloY, 75); EXPECT_EQ(t.baldosa, 420); EXPECT_EQ(t.flujo, 0); EXPECT_FLOAT_EQ(t.telonAlto, 1);
             EXPECT_EQ(t.telonDist, 1500); EXPECT_EQ(t.copias, 4); EXPECT_FLOAT_EQ(t.horizonte, 0.5f);
             // Or-ing the three bytes gives 0 only when each of them is 0, so one check covers the
             // whole colour.
             EXPECT_EQ(t.horizonteY, -227); EXPECT_EQ(t.niebla[0] | t.niebla[1] | t.niebla[2], 0);
             EXPECT_EQ(t.nieblaCerca, 900); EXPECT_EQ(t.nieblaLejos, 4200); EXPECT_FLOAT_EQ(t.nieblaMax, 0.85f);
             EXPECT_EQ(t.nieblaTablero, 1u); EXPECT_EQ(t.brillo, 100); EXPECT_EQ(t.particula_tipo, 0u);
             EXPECT_EQ(t.cantidad, 0); EXPECT_EQ(t.vel, 40); EXPECT_EQ(t.tam, 5); EXPECT_EQ(t.alfa, 200);
             EXPECT_EQ(t.particula_color[0], 255); EXPECT_EQ(t.particula_color[1], 200); EXPECT_EQ(t.particula_color[2], 120);
             EXPECT_FLOAT_EQ(t.mallaEscala, 0.1f); EXPECT_EQ(t.mallaY, 0); EXPECT_EQ(t.mallaGiro, 0);
             EXPECT_EQ(t.mallaBrillo, 100);
             EXPECT_EQ(t.panorama_ancho, 64); EXPECT_EQ(t.panorama_alto, 16); EXPECT_EQ(t.suelo_ancho, 8);
         }},
        {"\"copias\": 0, \"telonDist\": 100, \"baldosa\": 5, \"nieblaLejos\": 500, \"telonAlto\": 1,"
         "\"nieblaMax\": -3, \"horizonte\": 2000, \"particulas\": {\"tipo\": \"granizo\", \"cantidad\": 200}",
         [](const TerrenoEntorno &t) {
             // Values below the range are raised to its lower end: 0 copies become 1, a distance
             // of 100 becomes 400 and a tile of 5 becomes 20.
             EXPECT_EQ(t.copias, 1); EXPECT_EQ(t.telonDist, 400); EXPECT_EQ(t.baldosa, 20);
             // The far fog distance is kept beyond the near one: 500 is less than the default
             // nieblaCerca of 900, and the result is 900 + 50 = 950. telonAlto is a percentage, so
             // 1 means 0.01 and is raised to 0.2.
             EXPECT_EQ(t.nieblaLejos, 950); EXPECT_FLOAT_EQ(t.telonAlto, 0.2f); EXPECT_EQ(t.nieblaMax, 0);
             // An unknown particle kind gives kind 0, yet the rest of the block is still read: the
             // 200 particles asked for are cut to 160.
             EXPECT_EQ(t.horizonte, 1); EXPECT_EQ(t.particula_tipo, 0u); EXPECT_EQ(t.cantidad, 160);
         }},
        {"\"copias\": 40, \"telonAlto\": 900, \"nieblaMax\": 300, \"flujo\": 360, \"mallaGiro\": 90, "
         "\"mallaEscala\": 250, \"niebla\": \"#12abEF\", \"nieblaTablero\": false, "
         "\"particulas\": {\"tipo\": \"luciernagas\", \"color\": \"#0a0B0c99\", \"vel\": 7}",
         [](const TerrenoEntorno &t) {
             // The upper ends: 40 copies become 12, 900 % of height becomes 4 and 300 % of fog
             // becomes 1.
             EXPECT_EQ(t.copias, 12); EXPECT_FLOAT_EQ(t.telonAlto, 4); EXPECT_EQ(t.nieblaMax, 1);
             // flujo is divided by 100 and then by 3600, so 360 gives 0.001. mallaGiro is written
             // in degrees and kept in radians, so 90 gives half of pi.
             EXPECT_FLOAT_EQ(t.flujo, 360.0f / 100 / 3600); EXPECT_NEAR(t.mallaGiro, 1.5707964f, 1e-6);
             // mallaEscala is written in thousandths: 250 gives 0.25, and the default of 0.1
             // corresponds to 100.
             EXPECT_FLOAT_EQ(t.mallaEscala, 0.25f); EXPECT_EQ(t.nieblaTablero, 0u);
             EXPECT_EQ(t.niebla[0], 0x12); EXPECT_EQ(t.niebla[1], 0xAB); EXPECT_EQ(t.niebla[2], 0xEF);
             // Naming a kind without a quantity gives 40 particles, whereas a terrain with no
             // particle block has 0.
             EXPECT_EQ(t.particula_tipo, (uint32_t)PARTICULA_LUCIERNAGAS); EXPECT_EQ(t.cantidad, 40);
             // The particle colour was written with eight digits; the last two are ignored and the
             // first six are used.
             EXPECT_EQ(t.particula_color[0], 10); EXPECT_EQ(t.particula_color[2], 12); EXPECT_EQ(t.vel, 7);
             EXPECT_NE(t.lienzo_particula, 0u);
         }},
        {"\"niebla\": \"#12abE\", \"particulas\": {\"color\": \"rojo\"}", [](const TerrenoEntorno &t) {
             // A malformed colour ends as black in both places. For the particles this is not the
             // same as leaving the key out, which gives 255, 200, 120.
             EXPECT_EQ(t.niebla[0] | t.niebla[1] | t.niebla[2], 0);
             EXPECT_EQ(t.particula_color[0] | t.particula_color[1] | t.particula_color[2], 0);
         }},
    };
    for (const Caso &c : casos) {
        // The comma belongs to the added keys: with an empty fragment it would leave a trailing
        // comma, which the parser refuses.
        std::string claves = c.claves[0] ? std::string(", ") + c.claves : "";
        iniciar("{\"terrenos\": [{\"terreno\": 3, \"panorama\": \"images/entorno/pan.png\","
                " \"suelo\": \"images/entorno/suelo.png\"" + claves + "}]}");
        SCOPED_TRACE(c.claves);
        const TerrenoEntorno &t = entorno_estado()->terrenos[3];
        ASSERT_EQ(t.activo, 1u) << errores;
        c.mira(t);
    }
}

// Entries for terrains 7 and -1 are out of range and are dropped without spoiling the others. A
// repeated terrain takes its last entry and counts once in the log, and a backdrop whose file does
// not exist leaves its terrain inactive because it has nothing else to show.
TEST_F(Entorno, TerrenosFueraDeRangoYRepetidos) {
    plano("images/entorno/a.png", 8, 8, 0xFFFFFFFF);
    iniciar("{\"terrenos\": [{\"terreno\": 7, \"suelo\": \"images/entorno/a.png\"},"
            " {\"terreno\": -1, \"suelo\": \"images/entorno/a.png\"},"
            " {\"terreno\": 2, \"suelo\": \"images/entorno/a.png\", \"sueloY\": 10},"
            " {\"terreno\": 2, \"suelo\": \"images/entorno/a.png\", \"sueloY\": 20},"
            " {\"terreno\": 4, \"panorama\": \"images/entorno/falta.png\"}]}");
    const EstadoEntorno *e = entorno_estado();
    for (int k = 0; k < ENTORNO_TERRENOS; k++) EXPECT_EQ(e->terrenos[k].activo, k == 2 ? 1u : 0u) << k;
    EXPECT_EQ(e->terrenos[2].sueloY, 20);
    EXPECT_EQ(e->activo, 1u);
    EXPECT_EQ(veces(errores, "entorno: activo (1 terrenos)"), 1u) << errores;
    // Starting with something to draw installs the drawing hook in slot 12.
    EXPECT_EQ(mods_ranura_dibujo(12), entorno_gancho_dibujo);
    // Root activo false: off although terrain 2 is active.
    iniciar("{\"activo\": false, \"terrenos\": [{\"terreno\": 2, \"suelo\": \"images/entorno/a.png\"}]}");
    // e was taken before the second start and is still read here: the state is one object that is
    // refilled, so its address does not change between loads.
    EXPECT_EQ(e->activo, 0u);
    EXPECT_EQ(veces(errores, "entorno: apagado (1 terrenos)"), 1u) << errores;
}

// Six hexadecimal digits of either case are needed after the '#', and whatever follows the sixth
// is ignored. On failure the output must stay as it was, so that a caller's own value survives a
// bad string.
TEST(EntornoColor, SeisCifrasConNumeral) {
    struct {
        const char *texto;
        bool bien;
        uint8_t r, g, b;
    } casos[] = {{"#12abEF", true, 0x12, 0xAB, 0xEF}, {"#000000ff", true, 0, 0, 0}, {"#FFfF00 y más", true, 255, 255, 0},
                 {"#12abE", false, 0, 0, 0},      {"rojo", false, 0, 0, 0},       {"12abEF", false, 0, 0, 0},
                 {"#12abEG", false, 0, 0, 0},     {"", false, 0, 0, 0}};
    for (const auto &c : casos) {
        // The starting bytes 1, 2, 3 match none of the expected colours, so an output that was not
        // touched can be told from one that was written.
        uint8_t rgb[3] = {1, 2, 3};
        EXPECT_EQ(entorno_leer_color(c.texto, rgb), c.bien) << c.texto;
        bool escrito = c.bien ? rgb[0] == c.r && rgb[1] == c.g && rgb[2] == c.b : rgb[0] == 1 && rgb[1] == 2 && rgb[2] == 3;
        EXPECT_TRUE(escrito) << c.texto;
    }
    // A null text is refused before the output is used, so a null output does no harm here.
    EXPECT_FALSE(entorno_leer_color(nullptr, nullptr));
}

TEST_F(Entorno, ErrorDeLecturaUnaVezPorCambio) {
    plano("images/entorno/a.png", 8, 8, 0xFFFFFFFF);
    // The trailing comma is the error. The line break before the object places it on the file's
    // second line, which is the line the message has to name.
    iniciar("{\"terrenos\": [\n{\"terreno\": 0, \"suelo\": \"images/entorno/a.png\",}]}");
    EXPECT_EQ(veces(errores, "[aviso] mods   entorno: "), 1u) << errores;
    EXPECT_NE(errores.find("línea 2"), std::string::npos) << errores;
    EXPECT_EQ(entorno_estado()->activo, 0u);
    std::string todo;
    // 45 frames hold at least two polls at one every 20 frames, so a broken file that was parsed
    // again at each poll would repeat its warning here.
    for (int i = 0; i < 45; i++) todo += cuadro();
    EXPECT_EQ(veces(todo, "entorno: "), 0u) << "an unchanged file is not parsed again: " << todo;
    escribir_json("{\"terrenos\": [{\"terreno\": 0, \"suelo\": \"images/entorno/a.png\"}]}");
    // 20 frames are enough for one poll wherever the cycle stands, and the changed file is then
    // read and announced once.
    for (int i = 0; i < 20; i++) todo += cuadro();
    EXPECT_EQ(veces(todo, "entorno: activo (1 terrenos)"), 1u) << todo;
    EXPECT_EQ(entorno_estado()->activo, 1u);
}

TEST_F(Entorno, ApagadoONingunPack) {
    plano("images/entorno/a.png", 8, 8, 0xFFFFFFFF);
    const std::string texto = "{\"terrenos\": [{\"terreno\": 0, \"suelo\": \"images/entorno/a.png\"}]}";
    setenv("TESSARN_ENTORNO", "0", 1);
    // The hook is installed by hand first, so that the null slot found below proves that starting
    // removed it and not merely that nobody had set it.
    mods_gancho_dibujo(12, entorno_gancho_dibujo, nullptr);
    iniciar(texto);
    EXPECT_EQ(mods_ranura_dibujo(12), nullptr);
    campo_del_juego(0);
    EXPECT_TRUE(cuadro_del_juego().empty());
    // The variable is cleared before the second half, so the absence of a pack is the one reason
    // left for staying off.
    unsetenv("TESSARN_ENTORNO");
    vaciar_mods();
    mods_gancho_dibujo(12, entorno_gancho_dibujo, nullptr);
    cargar();
    ASSERT_STREQ(packs_carpeta(), "");
    entorno_iniciar();
    EXPECT_EQ(mods_ranura_dibujo(12), nullptr);
    EXPECT_TRUE(cuadro_del_juego().empty());
}

// ---- Polling ----

TEST_F(Entorno, SondeoCadaVeinteCuadros) {
    plano("images/entorno/a.png", 8, 8, 0xFFFFFFFF);
    plano("images/entorno/b.png", 8, 8, 0xFF0000FF);
    iniciar("{\"terrenos\": [{\"terreno\": 0, \"suelo\": \"images/entorno/a.png\"}]}");
    const EstadoEntorno *e = entorno_estado();
    ASSERT_EQ(e->activo, 1u);
    IdImagenHd a = packs_imagen("images/entorno/a.png"), otra = packs_imagen("images/otra.png");
    plano("images/otra.png", 4, 4, 0xFFFFFFFF);
    // Asked for again because the file has only just been written; the first request was made
    // before it existed.
    otra = packs_imagen("images/otra.png");
    // The version numbers show which images were reloaded. An edit of entorno.json has to raise
    // that of an image under images/entorno and leave an image outside that folder alone.
    uint32_t version_a = hd_version_imagen(a), version_otra = hd_version_imagen(otra);
    // An edit is taken at the next poll, within 20 frames, and reloads images/entorno.
    escribir_json("{\"terrenos\": [{\"terreno\": 0, \"suelo\": \"images/entorno/b.png\"}]}");
    // The loop stops at the first frame where the new floor path appears. The exact frame depends
    // on where the polling cycle stood, so any frame from 1 to 20 is accepted.
    int tomado = -1;
    for (int i = 1; i <= 20 && tomado < 0; i++) {
        cuadro();
        if (!strcmp(e->terrenos[0].suelo, "images/entorno/b.png")) tomado = i;
    }
    EXPECT_GE(tomado, 1);
    EXPECT_GT(hd_version_imagen(a), version_a);
    EXPECT_EQ(hd_version_imagen(otra), version_otra);
    // Removing the file: off at the next poll.
    fs::remove(mods + "/p/entorno.json");
    for (int i = 0; i < 20; i++) cuadro();
    EXPECT_EQ(e->activo, 0u);
    // A length of -1 marks a file that is absent, which is different from an empty one of length
    // 0.
    EXPECT_EQ(e->largo, -1);
}

// ---- Camera capture ----

TEST_F(Entorno, CapturaDeLaCamara) {
    plano("images/entorno/a.png", 8, 8, 0xFFFFFFFF);
    iniciar("{\"terrenos\": [{\"terreno\": 0, \"suelo\": \"images/entorno/a.png\"}]}");
    const EstadoEntorno *e = entorno_estado();
    const uint32_t FASE = duelo_dir_global(GLOBAL_FASE), SUB = duelo_dir_global(GLOBAL_SUBESTADO);
    // Each row is one state of the game and says whether the camera must be taken from it. A
    // handler other than the field's refuses, and so does phase 9 with substate 3 or 0x1F, while
    // phase 9 with substate 0x12 is accepted. A projection distance under 50 is not believed: 49
    // gives 300, while 50 is used as it is.
    struct {
        uint32_t manejador, fase, subestado;
        uint16_t distancia;
        bool captura;
        float foco;
    } casos[] = {
        {ENTORNO_MANEJADOR_CAMPO, 4, 0, 300, true, 300},  {ENTORNO_MANEJADOR_CAMPO, 4, 0, 49, true, 300},
        {ENTORNO_MANEJADOR_CAMPO, 4, 0, 50, true, 50},    {ENTORNO_MANEJADOR_CAMPO, 4, 0, 777, true, 777},
        {0x80016500u, 4, 0, 300, false, 0},               {ENTORNO_MANEJADOR_CAMPO, 9, 3, 300, false, 0},
        {ENTORNO_MANEJADOR_CAMPO, 9, 0x12, 300, true, 300}, {ENTORNO_MANEJADOR_CAMPO, 9, 0x1F, 300, false, 0},
        {ENTORNO_MANEJADOR_CAMPO, 0x8009, 4, 300, false, 0}, {ENTORNO_MANEJADOR_CAMPO, 8, 5, 300, true, 300},
    };
    campo_del_juego(0);
    // Entry 1 of the matrix becomes -2048 / 4096 = -0.5. Together with the translation of -77
    // below, it shows that both are read as signed numbers.
    bus_escribir16(&m.ctx, ENTORNO_CAMARA_ROTACION + 2, (uint16_t)-2048);
    m.w32(ENTORNO_CAMARA_TRASLACION, (uint32_t)-77);
    for (const auto &c : casos) {
        m.w32(ENTORNO_MANEJADOR, c.manejador);
        bus_escribir16(&m.ctx, FASE, (uint16_t)c.fase);
        bus_escribir8(&m.ctx, SUB, (uint8_t)c.subestado);
        bus_escribir16(&m.ctx, ENTORNO_CAMARA_DISTANCIA, c.distancia);
        // A new frame number for each case, so that camara_cuadro can be matched to this capture
        // and not to an earlier one.
        mods_cuadro_contador++;
        entorno_camara_juego();
        // The camera of the previous case was never drawn, so it is still pending. A refused state
        // therefore has to clear the flag, not just leave it alone.
        EXPECT_EQ(e->camara_lista, c.captura ? 1u : 0u) << c.manejador << " " << c.fase << " " << c.subestado;
        if (!c.captura) continue;
        EXPECT_EQ(e->camara.foco, c.foco);
        EXPECT_EQ(e->camara.rot[1], -0.5f);
        EXPECT_EQ(e->camara.rot[0], 1.0f);
        EXPECT_EQ(e->camara.tras[0], -77.0f);
        EXPECT_EQ(e->camara.centro_x, 160); EXPECT_EQ(e->camara.centro_y, 108);
        EXPECT_EQ(e->camara_cuadro, mods_cuadro_contador);
    }
    // Drawn once per capture, at the first primitive after it; the frame's end clears it.
    bus_escribir16(&m.ctx, FASE, 4);
    m.w32(ENTORNO_MANEJADOR, ENTORNO_MANEJADOR_CAMPO);
    cuadro();
    PrimitivaDescrita p{};
    // After one capture the first primitive draws the environment and the second adds nothing;
    // otherwise it would be painted again for each primitive of the frame.
    entorno_camara_juego();
    EXPECT_EQ(entorno_gancho_dibujo(&p, nullptr), 0u);
    EXPECT_FALSE(sacar_dibujos().empty());
    entorno_gancho_dibujo(&p, nullptr);
    EXPECT_TRUE(sacar_dibujos().empty());
    entorno_camara_juego();
    // Here the frame ends with no primitive seen. The capture must be dropped, or the next frame's
    // first primitive would draw with an old camera.
    entorno_fin_cuadro();
    entorno_gancho_dibujo(&p, nullptr);
    EXPECT_TRUE(sacar_dibujos().empty());
    // The 3D field shown: no capture.
    setenv("TESSARN_CAMPO_HD", "1", 1);
    campo_iniciar();
    // The 3D field needs both the variable, read by campo_iniciar(), and the game being in duel
    // mode; the assertion below makes sure the case is really set up.
    duelo_fijar_global(&m.ctx, GLOBAL_MODO, MODO_DUELO);
    ASSERT_TRUE(campo_visible());
    entorno_camara_juego();
    EXPECT_EQ(e->camara_lista, 0u);
    unsetenv("TESSARN_CAMPO_HD");
    // Clearing the variable is not enough, because it is read when campo starts, so campo is
    // started again to hide the 3D field.
    campo_iniciar();
    ASSERT_FALSE(campo_visible());
    entorno_camara_juego();
    EXPECT_EQ(e->camara_lista, 1u);
    // Off: no capture.
    fs::remove(mods + "/p/entorno.json");
    for (int i = 0; i < 20; i++) cuadro();
    entorno_camara_juego();
    EXPECT_EQ(e->camara_lista, 0u);
}

// ---- Terrain changes ----

TEST_F(Entorno, FundidoEntreTerrenosYTerrenoCero) {
    plano("images/entorno/pan.png", 32, 8, 0x204060FF);
    plano("images/entorno/suelo.png", 8, 8, 0x808080FF);
    iniciar("{\"terrenos\": ["
            "{\"terreno\": 0, \"suelo\": \"images/entorno/suelo.png\", \"niebla\": \"#000000\"},"
            "{\"terreno\": 1, \"panorama\": \"images/entorno/pan.png\", \"suelo\": \"images/entorno/suelo.png\","
            " \"niebla\": \"#F07830\"},"
            "{\"terreno\": 2, \"panorama\": \"images/entorno/pan.png\", \"niebla\": \"#3060F0\"}]}");
    const EstadoEntorno *e = entorno_estado();
    IdImagenHd suelo = e->terrenos[1].suelo_imagen, pan = e->terrenos[1].panorama_imagen;
    // Immediate loads in all three places, so the words qualify for patching and the low byte of
    // each shows the current fog colour.
    palabras_del_juego(0x24040001, 0x24050002, 0x24060003);
    // Alpha of every mesh draw of an image, in order.
    auto alfas = [](const std::vector<DibujoLeido> &d, IdImagenHd id) {
        std::vector<int> a;
        for (const DibujoLeido &l : d)
            if (l.d.imagen == id && l.d.es_malla) a.push_back(l.v[0].alfa);
        return a;
    };
    campo_del_juego(1);
    // Longer than the 48 steps of a fade, so the tests below start from terrain 1 alone.
    for (int i = 0; i < 60; i++) cuadro_del_juego();
    EXPECT_EQ(e->fundido, 48);
    EXPECT_EQ(palabras(), (std::vector<uint32_t>{0x240400F0, 0x24050078, 0x24060030}));
    // 1 -> 2: terrain 2 has no floor, so terrain 1 fades out as 2 fades in.
    bus_escribir8(&m.ctx, ENTORNO_TERRENO, 2);
    std::vector<DibujoLeido> d;
    for (int i = 0; i < 13; i++) d = cuadro_del_juego();
    ASSERT_EQ(e->fundido, 13);
    // 12 * 255 / 48 is 63 in integer arithmetic, so the outgoing terrain is at 192 and the
    // incoming one at 63.
    int32_t a = 12 * 255 / 48;  // drawn before this frame's tick
    EXPECT_EQ(alfas(d, suelo), (std::vector<int>{255 - a}));
    // Both terrains use the same backdrop image, so it appears twice: the outgoing layer at 192
    // first, then the incoming one at 63 over it.
    EXPECT_EQ(alfas(d, pan), (std::vector<int>{255 - a, a}));
    // The fog colour cross-fades with it, truncated.
    float f = 13.0f / 48;
    std::vector<uint32_t> esperadas = {0x24040000u | (uint32_t)(0xF0 * (1 - f) + 0x30 * f),
                                       0x24050000u | (uint32_t)(0x78 * (1 - f) + 0x60 * f),
                                       0x24060000u | (uint32_t)(0x30 * (1 - f) + 0xF0 * f)};
    EXPECT_EQ(palabras(), esperadas);
    // 13 + 40 steps are past the 48 of the fade, so the next change starts from a settled terrain
    // 2.
    for (int i = 0; i < 40; i++) cuadro_del_juego();
    // 2 -> 1: terrain 1 has both, so terrain 2 stays opaque under it.
    bus_escribir8(&m.ctx, ENTORNO_TERRENO, 1);
    for (int i = 0; i < 6; i++) d = cuadro_del_juego();
    // Six frames in, the draw used step 5: 5 * 255 / 48 = 26. The old backdrop keeps 255 because
    // the new terrain covers it entirely; fading both would let the game's own picture show
    // through.
    a = 5 * 255 / 48;
    EXPECT_EQ(alfas(d, pan), (std::vector<int>{255, a}));
    EXPECT_EQ(alfas(d, suelo), (std::vector<int>{a}));
    // A terrain byte naming an inactive or out-of-range terrain: terrain 0.
    for (int byte : {5, 9, 255}) {
        bus_escribir8(&m.ctx, ENTORNO_TERRENO, (uint8_t)byte);
        // 50 frames outlast a fade, so the draws checked are those of a finished change.
        for (int i = 0; i < 50; i++) d = cuadro_del_juego();
        // The byte itself is kept in terreno_actual and turned into a usable terrain only when
        // asked: 5 has no entry in the JSON, 9 and 255 do not exist, and the three give 0.
        EXPECT_EQ(entorno_resolver(e->terreno_actual), 0) << byte;
        EXPECT_EQ(alfas(d, e->terrenos[0].suelo_imagen), (std::vector<int>{255})) << byte;
        // Terrain 0 asks for black explicitly, and it is written as an immediate load of 0.
        EXPECT_EQ(palabras(), (std::vector<uint32_t>{0x24040000, 0x24050000, 0x24060000})) << byte;
    }
}

// ---- The fog patch ----

TEST_F(Entorno, ParcheDeLasTresPalabras) {
    plano("images/entorno/a.png", 8, 8, 0xFFFFFFFF);
    const std::string json = "{\"terrenos\": [{\"terreno\": 0, \"suelo\": \"images/entorno/a.png\", \"niebla\": \"#C08040\"}]}";
    // The fog colour C0, 80, 40 as immediate loads into a0, a1 and a2.
    const std::vector<uint32_t> PARCHE = {0x240400C0, 0x24050080, 0x24060040};
    // juego is what the game has in the three places and parchea whether they may be replaced. It
    // is all or nothing: one word that is neither the immediate load nor the register move
    // expected in its place leaves the three untouched, because the code there is not the one the
    // patch knows.
    struct Caso {
        std::vector<uint32_t> juego;
        bool parchea;
    } casos[] = {
        {{0x24040040, 0x24050030, 0x24060020}, true},  // immediate loads
        {{0x00002021, 0x00802821, 0x00803021}, true},  // black: register moves
        {{0x24040040, 0x00802821, 0x24060020}, true},  // either form per word
        {{0x24040040, 0x24050030, 0x12345678}, false},
        {{0x24050040, 0x24050030, 0x24060020}, false},  // a1's load where a0's should be
    };
    for (const Caso &c : casos) {
        SCOPED_TRACE(testing::Message() << std::hex << c.juego[0] << " " << c.juego[1] << " " << c.juego[2]);
        palabras_del_juego(c.juego[0], c.juego[1], c.juego[2]);
        // The JSON is written again for each case since the previous one may have deleted it, and
        // only after the game's words are in place, so that these are the ones saved.
        iniciar(json);
        campo_del_juego(0);
        cuadro_del_juego();
        EXPECT_EQ(palabras(), c.parchea ? PARCHE : c.juego);
        if (!c.parchea) {
            // Checked again on the next call: once the words qualify, they are patched.
            palabras_del_juego(0x24040040, 0x24050030, 0x24060020);
            cuadro_del_juego();
            EXPECT_EQ(palabras(), PARCHE);
            continue;
        }
        // Not captured in the last 3 frames: the saved words come back.
        m.w32(ENTORNO_MANEJADOR, 0x80016500u);
        // Two frames without a capture still keep the patch, so a short gap does not make the fog
        // flicker; the third one puts the saved words back.
        cuadro_del_juego(), cuadro_del_juego();
        EXPECT_EQ(palabras(), PARCHE);
        cuadro_del_juego();
        EXPECT_EQ(palabras(), c.juego);
        // Captured again: patched again; the file removed: back at the next poll.
        m.w32(ENTORNO_MANEJADOR, ENTORNO_MANEJADOR_CAMPO);
        // The saved words were restored, so this frame has to check and save them again before
        // patching.
        cuadro_del_juego();
        EXPECT_EQ(palabras(), PARCHE);
        fs::remove(mods + "/p/entorno.json");
        // Removing the file must also undo the patch; otherwise the game would keep a colour that
        // no pack asks for any more.
        for (int i = 0; i < 20; i++) cuadro_del_juego();
        EXPECT_EQ(palabras(), c.juego);
    }
    // nieblaTablero false leaves the words alone.
    palabras_del_juego(0x24040040, 0x24050030, 0x24060020);
    iniciar("{\"terrenos\": [{\"terreno\": 0, \"suelo\": \"images/entorno/a.png\", \"niebla\": \"#C08040\","
            " \"nieblaTablero\": false}]}");
    campo_del_juego(0);
    for (int i = 0; i < 5; i++) cuadro_del_juego();
    EXPECT_EQ(palabras(), (std::vector<uint32_t>{0x24040040, 0x24050030, 0x24060020}));
}

// ---- Near clip ----

// The area of a convex polygon in the x-z plane with z >= 20, by the trapezoid rule
// over its breakpoints (exact: the width is linear between them).
double area_delante(const std::vector<PuntoVista> &p) {
    // The depths where the width of the polygon can change slope: the plane itself and each vertex
    // beyond it. For the triangle (0, 0), (0, 40), (40, 40) in x and z, the widths are 20 at depth
    // 20 and 40 at depth 40, which gives (20 + 40) / 2 * 20 = 600.
    std::vector<double> zs = {20};
    for (const PuntoVista &v : p)
        if (v.z > 20) zs.push_back(v.z);
    std::sort(zs.begin(), zs.end());
    // Width of the polygon at depth z, found from the edges that cross that depth. It is enough to
    // keep the least and greatest x, because a convex polygon has a single stretch at each depth.
    auto ancho = [&](double z) {
        double lo = 1e30, hi = -1e30;
        for (size_t i = 0; i < p.size(); i++) {
            const PuntoVista &a = p[i], &b = p[(i + 1) % p.size()];
            // Edges wholly on one side are skipped. An edge of constant depth has no crossing to
            // compute and would divide by zero below, but when it lies exactly at z its first end
            // still counts; the neighbouring edge brings the other end.
            if ((a.z - z) * (b.z - z) > 0 || a.z == b.z) {
                if (a.z == z) lo = std::min(lo, (double)a.x), hi = std::max(hi, (double)a.x);
                continue;
            }
            double x = a.x + (b.x - a.x) * (z - a.z) / (b.z - a.z);
            lo = std::min(lo, x), hi = std::max(hi, x);
        }
        // When no edge reaches this depth lo stays above hi, and the width is 0.
        return hi > lo ? hi - lo : 0.0;
    };
    double s = 0;
    // With no vertex beyond the plane the list holds a single depth, so the loop does not run and
    // the area is 0.
    for (size_t i = 0; i + 1 < zs.size(); i++) s += (ancho(zs[i]) + ancho(zs[i + 1])) / 2 * (zs[i + 1] - zs[i]);
    return s;
}

// Shoelace formula in the x-z plane. The absolute value makes the winding irrelevant, so a clipper
// that reverses the order of the points is not rejected for it.
double area(const PuntoVista *p, int n) {
    double s = 0;
    for (int i = 0; i < n; i++) s += (double)p[i].x * p[(i + 1) % n].z - (double)p[(i + 1) % n].x * p[i].z;
    return std::fabs(s) / 2;
}

TEST(EntornoRecorte, PlanoCercanoEnZVeinte) {
    // A fixed seed, so a failing case number means the same polygon on the next run.
    std::mt19937 azar(5656);
    // The range is centred on 20, the clipping depth, so the polygons fall in front of the plane,
    // behind it and across it.
    std::uniform_real_distribution<float> d(-100, 140);
    for (int caso = 0; caso < 300; caso++) {
        // A convex polygon: points on an ellipse, in angle order.
        int n = 3 + caso % 4;
        float cx = d(azar), cz = d(azar), rx = 5 + std::fabs(d(azar)), rz = 5 + std::fabs(d(azar));
        std::vector<float> ang;
        for (int i = 0; i < n; i++) ang.push_back(std::uniform_real_distribution<float>(0, 6.2831853f)(azar));
        std::sort(ang.begin(), ang.end());
        // The points are joined in angle order around an ellipse, which is what makes the polygon
        // convex; both the clipper's result and area_delante() are compared on that basis.
        std::vector<PuntoVista> p;
        for (float a : ang) {
            float x = cx + rx * std::cos(a), z = cz + rz * std::sin(a);
            p.push_back({x, 0, z, x, z});  // u, v carry x, z: interpolation keeps them equal
        }
        // Cutting a convex polygon with one plane adds at most one vertex, so the six corners used
        // here can become seven at most and 16 places are ample.
        PuntoVista s[16];
        int m = entorno_recortar(p.data(), n, s);
        double esperada = area_delante(p);
        // Fewer than three points is no polygon. That is right only if practically nothing of the
        // original lay beyond the plane, hence the area check with a small margin for slivers.
        if (m < 3) {
            EXPECT_NEAR(esperada, 0, 1e-3) << caso;
            continue;
        }
        for (int i = 0; i < m; i++) {
            EXPECT_GE(s[i].z, 20.0f) << caso;
            // u started as a copy of x and v as a copy of z, so a texture coordinate interpolated
            // with a factor other than the position's would separate from it here. The margin
            // grows with the value because the arithmetic is in float.
            EXPECT_NEAR(s[i].u, s[i].x, 1e-3 * (1 + std::fabs(s[i].x))) << caso;
            EXPECT_NEAR(s[i].v, s[i].z, 1e-3 * (1 + std::fabs(s[i].z))) << caso;
        }
        // Equal areas rule out a lost corner or an added one, which the depth check alone would
        // not notice.
        EXPECT_NEAR(area(s, m), esperada, 1e-3 * (1 + esperada)) << caso;
    }
    // Depths 19.9, 0 and -8 are all short of 20, the first by very little, so nothing may remain.
    PuntoVista detras[3] = {{0, 0, 19.9f, 0, 0}, {5, 0, 0, 0, 0}, {0, 5, -8, 0, 0}}, s[6];
    EXPECT_EQ(entorno_recortar(detras, 3, s), 0);
}

// ---- Geometry against the Python model ----

struct EscritorCasos {
    // The JSON text is built up here; n counts the cases written, so that a comma goes before each
    // one except the first.
    std::ostringstream s;
    int n = 0;
    // Nine significant digits are enough to read a float back exactly, so the Python side starts
    // from the same numbers as the C++ code.
    EscritorCasos() { s.precision(9), s << "{\"casos\": ["; }
    // Writes one key and its object, to be placed inside a case that caso() has already opened.
    // The values are those in use after loading, with limits and unit changes applied, so the
    // model does not have to repeat that step.
    void terreno(const TerrenoEntorno &t) {
        s << "\"terreno\": {\"panorama_imagen\": " << t.panorama_imagen << ", \"panorama_ancho\": " << t.panorama_ancho
          << ", \"panorama_alto\": " << t.panorama_alto << ", \"suelo_imagen\": " << t.suelo_imagen
          << ", \"lienzo_cielo\": " << t.lienzo_cielo << ", \"lienzo_niebla\": " << t.lienzo_niebla
          << ", \"atlas_imagen\": " << (t.malla_n ? t.atlas_imagen : 0) << ", \"copias\": " << t.copias
          << ", \"telonDist\": " << t.telonDist << ", \"telonAlto\": " << t.telonAlto << ", \"horizonte\": " << t.horizonte
          << ", \"horizonteY\": " << t.horizonteY << ", \"sueloY\": " << t.sueloY << ", \"baldosa\": " << t.baldosa
          << ", \"flujo\": " << t.flujo << ", \"nieblaCerca\": " << t.nieblaCerca << ", \"nieblaLejos\": " << t.nieblaLejos
          << ", \"nieblaMax\": " << t.nieblaMax << ", \"brillo\": " << t.brillo << ", \"mallaEscala\": " << t.mallaEscala
          << ", \"mallaY\": " << t.mallaY << ", \"mallaGiro\": " << t.mallaGiro << ", \"mallaBrillo\": " << t.mallaBrillo
          << "}";
    }
    // Writes one case: the inputs of the draw and then what was drawn. The caller draws first and
    // passes the list it took out, together with the quad count from before clipping.
    void caso(const char *nombre, const CamaraCampo &c, const TerrenoEntorno &t, int alfa, uint64_t cuadro,
              uint32_t quads, const std::vector<DibujoLeido> &d) {
        s << (n++ ? "," : "") << "\n{\"nombre\": \"" << nombre << "\", \"alfa\": " << alfa << ", \"cuadro\": " << cuadro
          << ", \"quads\": " << quads << ", \"camara\": {\"rot\": [";
        for (int i = 0; i < 9; i++) s << (i ? "," : "") << c.rot[i];
        s << "], \"tras\": [" << c.tras[0] << "," << c.tras[1] << "," << c.tras[2] << "], \"foco\": " << c.foco
          << ", \"centro_x\": " << c.centro_x << ", \"centro_y\": " << c.centro_y << "}, ";
        terreno(t);
        // The vertices are written as they stand after loading, with the long triangles already
        // split. The model therefore checks how the mesh is projected and ordered, not how it is
        // divided.
        if (t.malla_n) {
            s << ", \"malla\": [";
            for (int32_t i = 0; i < t.malla_n; i++) {
                const VerticeMalla &v = t.malla_vertices[i];
                s << (i ? "," : "") << "[" << v.x << "," << v.y << "," << v.z << "," << v.u << "," << v.v << "," << v.lim[0]
                  << "," << v.lim[1] << "," << v.lim[2] << "," << v.lim[3] << "]";
            }
            s << "]";
        }
        s << ", \"dibujos\": [";
        int k = 0;
        for (const DibujoLeido &l : d) {
            // Draws that are not meshes have no vertices to compare. The separate counter k keeps
            // the commas right when one is skipped.
            if (!l.d.es_malla) continue;
            s << (k++ ? "," : "") << "{\"imagen\": " << l.d.imagen << ", \"v\": [";
            for (size_t i = 0; i < l.v.size(); i++) {
                const VerticeHd &v = l.v[i];
                // Alpha and brightness are cast so that they print as numbers; a byte-wide value
                // would otherwise go out as a character and spoil the JSON.
                s << (i ? "," : "") << "[" << v.x << "," << v.y << "," << v.u << "," << v.v << "," << (int)v.alfa << ","
                  << (int)v.brillo << "," << v.lim[0] << "," << v.lim[1] << "," << v.lim[2] << "," << v.lim[3] << "]";
            }
            s << "]}";
        }
        s << "]}";
    }
    // Closes the list and the object that the constructor opened. It adds the ending to a copy of
    // the text, so the cases written so far are not changed.
    std::string fin() { return s.str() + "]}\n"; }
};

TEST_F(Entorno, GeometriaComoElModelo) {
    plano("images/entorno/pan.png", 64, 16, 0x204060FF);
    plano("images/entorno/suelo.png", 8, 8, 0x808080FF);
    plano("images/entorno/atlas.png", 16, 16, 0xFFFFFFFF);
    plano("images/entorno/alto0.png", 16, 1, 0xFFFFFFFF);
    // A wall of triangles in front of the camera, some long enough to split.
    std::vector<VerticeMalla> muro;
    // Twelve triangles from x = -4000 to 3700, at depths of 2000, 2900 and 3800 by turns. Their
    // sides of 3500 units in y are what makes the loader split them.
    for (int i = 0; i < 12; i++) {
        float x = -4000 + 700.0f * i, z = 2000 + 900.0f * (i % 3);
        VerticeMalla a{x, -3000, z, 0, 0, {0.25f, 0.25f, 0.5f, 0.5f}}, b{x + 650, -3000, z + 300, 1, 0, {}},
            c{x, 500, z, 0, 1, {}};
        muro.insert(muro.end(), {a, b, c});
    }
    // The mesh must be on disk before iniciar(), which is when the terrains are read and their
    // meshes loaded.
    escribir_tem1(texturas("mallas/muro.tem1"), muro);
    iniciar("{\"terrenos\": ["
            "{\"terreno\": 0, \"panorama\": \"images/entorno/pan.png\", \"suelo\": \"images/entorno/suelo.png\","
            " \"niebla\": \"#406080\", \"nieblaCerca\": 300, \"nieblaLejos\": 2500},"
            "{\"terreno\": 1, \"panorama\": \"images/entorno/pan.png\", \"suelo\": \"images/entorno/suelo.png\","
            " \"copias\": 1, \"telonDist\": 400, \"flujo\": 5000, \"brillo\": 150, \"telonAlto\": 50, \"horizonte\": 200},"
            "{\"terreno\": 2, \"malla\": \"mallas/muro.tem1\", \"mallaImagen\": \"images/entorno/atlas.png\","
            " \"mallaGiro\": 30, \"mallaY\": 10, \"mallaEscala\": 100, \"mallaBrillo\": 80, \"nieblaCerca\": 400},"
            "{\"terreno\": 3, \"panorama\": \"images/entorno/alto0.png\", \"copias\": 12, \"telonDist\": 4000,"
            " \"suelo\": \"images/entorno/suelo.png\", \"sueloY\": -300}]}");
    EstadoEntorno *e = entorno_estado();
    ASSERT_EQ(e->terrenos[2].activo, 1u) << errores;
    // The file holds 36 vertices, so a larger count proves that triangles were divided. Without
    // this the comparison with the model could pass without a single split.
    ASSERT_GT(e->terrenos[2].malla_n, (int32_t)muro.size()) << "the long triangles are split";
    EscritorCasos j;
    struct {
        const char *nombre;
        int terreno, alfa;
        uint64_t cuadro;
        float tilt;
    } casos[] = {{"cuatro copias", 0, 255, 0, 0.25f}, {"una copia, anillos de 400, flujo", 1, 100, 1234, 0.4f},
                 {"flujo de otro cuadro", 1, 255, 1235, 0.4f}, {"malla", 2, 200, 7, 0.1f},
                 {"doce copias", 3, 255, 3, -0.05f}};
    for (const auto &c : casos) {
        CamaraCampo cam = camara_prueba(c.tilt);
        // The frame number is set by hand because the floor's flow depends on it; the frames 1234
        // and 1235 of terrain 1 differ by a single step of it.
        e->cuadro_entorno = c.cuadro;
        // The two lists and the counter are emptied so that each case holds its own quads and
        // nothing left by the one before.
        e->principal.cantidad = e->niebla.cantidad = 0;
        e->quads_pedidos = 0;
        entorno_dibujar(&cam, c.terreno, c.alfa, 0, 0);
        std::vector<DibujoLeido> d = sacar_dibujos();
        j.caso(c.nombre, cam, e->terrenos[c.terreno], c.alfa, c.cuadro, e->quads_pedidos, d);
    }
    // The counts before clipping: 16 sky and 160 picture quads per copy, 48 per ring.
    e->quads_pedidos = 0;
    CamaraCampo cam = camara_prueba();
    // With its floor image taken away, terrain 0 has just the backdrop: 4 copies of 16 + 160
    // quads, 704 in all.
    e->terrenos[0].suelo_imagen = 0;
    entorno_dibujar(&cam, 0, 255, 0, 0);
    EXPECT_EQ(e->quads_pedidos, 16u * 4 + 160u * 4);
    sacar_dibujos();
    float r[39];
    // The radii after the first go up by steps that grow by 1.2: 140 + 78 = 218 and 218 + 93.6 =
    // 311.6. The following step, 112.32, would give 423.92, so the last ring ends at the limit of
    // 400.
    ASSERT_EQ(entorno_anillos(400, r), 5);
    const float anillos[5] = {0, 140, 218, 311.6f, 400};
    for (int i = 0; i < 5; i++) EXPECT_NEAR(r[i], anillos[i], 1e-3);
    // A huge distance must not run past the array: the count stops at 39, and the last radius is
    // still the limit, so the floor reaches all the way.
    EXPECT_EQ(entorno_anillos(1e9f, r), 39);
    EXPECT_EQ(r[38], 1e9f);
    // A backdrop image of height 0 counts as missing: terrain 3 draws only its floor.
    plano("images/entorno/alto0.png", 16, 1, 0xFFFFFFFF);
    EXPECT_EQ(e->terrenos[3].panorama_imagen != 0, true);
    e->terrenos[3].panorama_alto = 0;
    e->quads_pedidos = 0;
    entorno_dibujar(&cam, 3, 255, 0, 0);
    sacar_dibujos();
    EXPECT_EQ(e->quads_pedidos % 48, 0u) << "no backdrop quads";
    std::string ruta = usuario + "/geometria.json";
    // The temporary stream closes the file at the end of this statement, before Python opens it.
    std::ofstream(ruta) << j.fin();
    EXPECT_EQ(packs_python("pruebas/campo/entorno_modelo.py", {"geometria", ruta}), "ok\n");
}

TEST_F(Entorno, MallaDetrasBrilloYAtlasGrande) {
    // Wider than the 2048 that the warning names. The size brings a notice only: the atlas is
    // still used and the terrain becomes active.
    plano("images/entorno/atlas.png", 4096, 1024, 0xFFFFFFFF);
    std::vector<VerticeMalla> tri = {{-500, -100, 3000, 0, 0, {}}, {500, -100, 3000, 1, 0, {}}, {0, 200, 3000, 0, 1, {}}};
    escribir_tem1(texturas("mallas/t.tem1"), tri);
    iniciar("{\"terrenos\": [{\"terreno\": 0, \"malla\": \"mallas/t.tem1\", \"mallaImagen\": \"images/entorno/atlas.png\","
            " \"mallaBrillo\": 0, \"mallaEscala\": 1000}]}");
    EXPECT_EQ(veces(errores, "entorno: el atlas images/entorno/atlas.png mide 4096x1024 (más de 2048: hay teléfonos "
                             "que no lo suben; volver a hornearlo)"), 1u) << errores;
    EXPECT_EQ(veces(errores, "entorno: malla mallas/t.tem1 (1 triángulos → "), 1u) << errores;
    EstadoEntorno *e = entorno_estado();
    ASSERT_EQ(e->terrenos[0].activo, 1u);
    CamaraCampo cam = camara_prueba(0);
    entorno_dibujar(&cam, 0, 255, 0, 0);
    std::vector<DibujoLeido> d = sacar_dibujos();
    ASSERT_EQ(d.size(), 1u);
    ASSERT_GE(d[0].v.size(), 3u);
    for (const VerticeHd &v : d[0].v) EXPECT_EQ(v.brillo, 1) << "mallaBrillo 0 is nearly black, never 'unchanged'";
    // Wholly behind the camera: nothing queued.
    cam.tras[2] = -4000;
    // The triangle sits at z = 3000 and the translation is now -4000, so its depth is -1000 and
    // the near plane removes all of it.
    entorno_dibujar(&cam, 0, 255, 0, 0);
    EXPECT_TRUE(sacar_dibujos().empty());
    // No atlas: no mesh, no log; a refused file: one line per read of entorno.json.
    escribir_tem1(texturas("mallas/mala.tem1"), tri, 4);
    iniciar("{\"terrenos\": [{\"terreno\": 0, \"malla\": \"mallas/t.tem1\"},"
            " {\"terreno\": 1, \"malla\": \"mallas/mala.tem1\", \"mallaImagen\": \"images/entorno/atlas.png\"}]}");
    EXPECT_EQ(e->terrenos[0].malla_n, 0);
    EXPECT_EQ(veces(errores, "entorno: la malla mallas/mala.tem1 no se pudo leer"), 1u) << errores;
    EXPECT_EQ(veces(errores, "mallas/t.tem1"), 0u) << errores;
    // Neither terrain is left with anything to show, one for lack of an atlas and the other for
    // its refused mesh, so the whole environment is off.
    EXPECT_EQ(e->activo, 0u);
}

// ---- Particles ----

TEST_F(Entorno, ParticulasComoElModelo) {
    plano("images/entorno/a.png", 8, 8, 0xFFFFFFFF);
    iniciar("{\"terrenos\": [{\"terreno\": 0, \"suelo\": \"images/entorno/a.png\","
            " \"particulas\": {\"tipo\": \"brasas\"}}]}");
    // A reference to the live state: the test changes the particle settings directly and draws,
    // without going through the JSON for each combination.
    TerrenoEntorno &t = entorno_estado()->terrenos[0];
    std::ostringstream j;
    j.precision(9);
    j << "{\"casos\": [";
    int n = 0;
    for (uint32_t tipo = 1; tipo < PARTICULA_TIPOS; tipo++)
        for (uint64_t tiempo : {0ull, 37ull, 500ull, 12345ull}) {
            // The speed differs for each kind, so a kind computed with another one's settings
            // would not match the model.
            t.particula_tipo = tipo, t.cantidad = 60, t.vel = 70 + (int)tipo, t.tam = 6, t.alfa = 230;
            entorno_estado()->cuadro_entorno = tiempo;
            // Frame 37 is drawn half faded, so that the terrain's own alpha of 230 and the fade
            // have to be combined as in the model; the other frames are at full fade.
            int alfa = tiempo == 37 ? 128 : 255;
            // The offset 3, 5 is uneven on purpose: zeros or equal values would hide an offset
            // that was forgotten or had x and y exchanged.
            entorno_dibujar_particulas(&t, alfa, 3, 5);
            std::vector<DibujoLeido> d = sacar_dibujos();
            j << (n++ ? "," : "") << "\n{\"tipo\": " << tipo << ", \"cantidad\": 60, \"vel\": " << t.vel
              << ", \"tam\": 6, \"alfa_terreno\": 230, \"alfa\": " << alfa << ", \"t\": " << tiempo
              << ", \"ox\": 3, \"oy\": 5, \"rects\": [";
            for (size_t i = 0; i < d.size(); i++) {
                EXPECT_EQ(d[i].d.imagen, t.lienzo_particula);
                j << (i ? "," : "") << "[" << d[i].d.fx << "," << d[i].d.fy << "," << d[i].d.fancho << "," << d[i].d.falto
                  << "," << d[i].d.alfa << "," << d[i].d.modo << "]";
            }
            j << "]}";
        }
    j << "]}\n";
    std::string ruta = usuario + "/particulas.json";
    std::ofstream(ruta) << j.str();
    EXPECT_EQ(packs_python("pruebas/campo/entorno_modelo.py", {"particulas", ruta}), "ok\n");
    // Nothing for a count of 0, the kind "nada" or an alpha of 0.
    for (int caso = 0; caso < 3; caso++) {
        // One condition per pass: case 0 has no particles, case 1 has kind "nada" and case 2 has
        // alpha 0. The other settings would draw something, so each condition is shown to be
        // enough by itself.
        t.particula_tipo = caso == 1 ? PARTICULA_NADA : PARTICULA_NIEVE;
        t.cantidad = caso == 0 ? 0 : 100;
        t.alfa = caso == 2 ? 0 : 200;
        entorno_dibujar_particulas(&t, 255, 0, 0);
        EXPECT_TRUE(sacar_dibujos().empty()) << caso;
    }
    // Snow fades in over the top tenth of its fall, bubbles out over the top 15 %.
    for (uint32_t tipo : {(uint32_t)PARTICULA_NIEVE, (uint32_t)PARTICULA_BURBUJAS}) {
        t.particula_tipo = tipo, t.cantidad = 160, t.alfa = 200, t.tam = 4;
        int tenues = 0, plenas = 0;
        // 42 frames, 97 apart, so the particles are seen at many points of their path and not just
        // in the arrangement of one frame.
        for (uint64_t tiempo = 0; tiempo < 4000; tiempo += 97) {
            entorno_estado()->cuadro_entorno = tiempo;
            entorno_dibujar_particulas(&t, 255, 0, 0);
            for (const DibujoLeido &l : sacar_dibujos()) {
                float y = l.d.fy + l.d.falto / 2;
                // y is the centre of the sprite. Bubbles rise from 250 over 270 units, so the last
                // 15 % of their way begins at 250 - 229.5 = 20.5.
                bool arriba = tipo == PARTICULA_NIEVE ? y < 16 : y < 250 - 270 * 0.85f;
                if (arriba) {
                    EXPECT_LT(l.d.alfa, 200) << y;
                    tenues++;
                } else {
                    EXPECT_EQ(l.d.alfa, 200) << y;
                    plenas++;
                }
            }
        }
        // The checks above depend on where the particles fall. These two make sure that both zones
        // had some, since otherwise the loop could pass without testing the fading.
        EXPECT_GT(tenues, 0);
        EXPECT_GT(plenas, 0);
    }
}

TEST_F(Entorno, SpritesDeParticula) {
    const uint8_t color[3] = {40, 100, 200};
    for (uint32_t tipo = 1; tipo < PARTICULA_TIPOS; tipo++) {
        IdImagenHd l = entorno_sprite_particula(0, tipo, color);
        int32_t w = 0, h = 0;
        const uint8_t *px = lienzo_pixeles(l, &w, &h);
        ASSERT_TRUE(px && w == 32 && h == 32) << tipo;
        // Four bytes per pixel with the alpha last, 32 pixels to a row.
        auto alfa = [&](int x, int y) { return px[4 * (y * 32 + x) + 3]; };
        for (int y = 0; y < 32; y++)
            for (int x = 0; x < 32; x++) {
                // The sprites must mirror in both axes, so they look centred wherever they are
                // placed.
                ASSERT_EQ(alfa(x, y), alfa(31 - x, y)) << tipo << " " << x << "," << y;
                ASSERT_EQ(alfa(x, y), alfa(x, 31 - y)) << tipo << " " << x << "," << y;
                // Pixel centres mapped to -1..1: column 0 gives -0.96875 and column 31 gives
                // 0.96875. Using the centre and not the corner is what makes the symmetry exact.
                double a = 2 * (x + 0.5) / 32 - 1, b = 2 * (y + 0.5) / 32 - 1, r = std::sqrt(a * a + b * b);
                // The outline of each shape: rain is a vertical strip with a half width of 0.18,
                // petals and leaves are an ellipse wider than it is tall, and the rest are a
                // circle. Outside it the alpha must be exactly 0, or the square of the sprite
                // would show.
                bool fuera = tipo == PARTICULA_LLUVIA ? std::fabs(a) >= 0.18
                             : tipo == PARTICULA_PETALOS || tipo == PARTICULA_HOJAS ? a * a / 0.9 + b * b / 0.35 >= 1
                                                                                      : r >= 1;
                if (fuera) {
                    ASSERT_EQ(alfa(x, y), 0) << tipo << " " << x << "," << y;
                }
            }
        // The centre pixel (15, 15): a = b = -1/32.
        double a = -1.0 / 32, r = std::sqrt(2 * a * a), k, blanco = 0;
        if (tipo == PARTICULA_BURBUJAS) k = 0.25 + 0.75 * std::pow(r / 0.7, 3);
        else if (tipo == PARTICULA_LLUVIA) k = (1 - std::fabs(a)) * (1 - std::fabs(a) / 0.18);
        else if (tipo == PARTICULA_PETALOS || tipo == PARTICULA_HOJAS) {
            double e = a * a / 0.9 + a * a / 0.35;
            k = 1 - e * e;
        } else {
            k = 1 - r;
            // Sparks and fireflies whiten towards the centre: 0.7 * (1 - 0.1105) = 0.6227, so the
            // red of 40 becomes 40 + 215 * 0.6227 = 173.
            if (tipo == PARTICULA_CHISPAS || tipo == PARTICULA_LUCIERNAGAS) blanco = 0.7 * (1 - 2.5 * r);
        }
        EXPECT_EQ(alfa(15, 15), (int)(k * 255)) << tipo;
        for (int c = 0; c < 3; c++) EXPECT_EQ(px[4 * (15 * 32 + 15) + c], (int)(color[c] + (255 - color[c]) * blanco)) << tipo;
        lienzo_liberar(l);
    }
}

// ---- The stand-in end to end ----

// A user folder with pack "p": its entorno.json and the files the test writes into its
// image root.
std::string usuario_con_pack(const std::string &nombre, const std::string &entorno,
                             const std::function<void(const std::string &texturas)> &archivos) {
    std::string usuario = prueba_carpeta() + "/" + nombre, p = usuario + "/mods/p";
    // Files left by an earlier run are removed first; an old image or mesh could otherwise make a
    // test pass.
    fs::remove_all(usuario);
    fs::create_directories(p + "/texturas/images/entorno");
    std::ofstream(p + "/mod.json") << "{\"textures\": \"texturas\"}";
    std::ofstream(p + "/entorno.json") << entorno;
    archivos(p + "/texturas/");
    return usuario;
}

const char ESCENARIO_CAMPO[] =
    "escribir16 0x800FE148 4096\n"
    "escribir16 0x800FE150 3784\n"
    "escribir16 0x800FE152 63969\n"
    "escribir16 0x800FE156 1567\n"
    "escribir16 0x800FE158 3784\n"
    "escribir32 0x800FE160 60\n"
    "escribir32 0x800FE164 700\n"
    "escribir16 0x800F2856 300\n"
    "escribir32 0x800E9DBC 0x800164FC\n"
    "escribir8 0x8009B364 0\n"
    "escribir32 0x801E3000 0\n"
    "escribir32 0x801E3100 3\n"
    "escribir32 0x801E3104 0x600000FF\n"
    "escribir32 0x801E3108 0x00D80000\n"
    "escribir32 0x801E310C 0x00040004\n"
    "escribir32 0x801E3200 0\n";

// Keeps the lines of the four addresses the test shows and drops the rest of the game's output, so
// the comparison does not depend on other messages. rfind with position 0 is a test for the start
// of the line.
std::vector<std::string> colores(const ResultadoProceso &r) {
    std::vector<std::string> v;
    for (const std::string &l : prueba_lineas_juego(r))
        if (l.rfind("valor 8001009", 0) == 0 || l.rfind("valor 80016538", 0) == 0) v.push_back(l);
    return v;
}

// Runs the same scenario on a given engine and follows the fog colour through three stages. The
// name also becomes the user folder and the program's name, so each engine needs its own.
void parche_de_punta_a_punta(const std::string &motor, const std::vector<std::string> &opciones, const char *nombre) {
    std::string usuario = usuario_con_pack(nombre,
                                           "{\"terrenos\": [{\"terreno\": 0, \"panorama\": \"images/entorno/pan.png\","
                                           " \"suelo\": \"images/entorno/suelo.png\", \"niebla\": \"#C08040\"}]}",
                                           [](const std::string &t) {
                                               png_plano(t + "images/entorno/pan.png", 64, 16, [](int, int) { return 0x1E3CC8FFu; });
                                               png_plano(t + "images/entorno/suelo.png", 8, 8, [](int, int) { return 0x14A028FFu; });
                                           });
    std::string exe;
    // These addresses hold the colour that the game's code produced when it ran, not the
    // instructions. An engine that kept running an old copy of the patched code would show the old
    // colour here even with the words changed in memory.
    std::string mostrar = "mostrar32 0x80010090\nmostrar32 0x80010094\nmostrar32 0x80010098\n";
    // The patch is made during a frame, so the first one still shows the game's colour and the
    // second the pack's. After the handler changes, 6 frames pass, more than the 3 that bring the
    // saved words back.
    ResultadoProceso c = juego_compilar(nombre,
                                        std::string(ESCENARIO_CAMPO) + "campo 1\n" + mostrar + "campo 1\n" + mostrar +
                                            "campo 5\nescribir32 0x800E9DBC 0x80016500\ncampo 6\n" + mostrar +
                                            "mostrar32 0x80016538\nfin\n",
                                        &exe);
    ASSERT_EQ(c.estado, 0) << c.errores;
    ResultadoProceso r = juego_correr(motor, exe, opciones, {"TESSARN_USER_DIR=" + usuario});
    ASSERT_EQ(prueba_salida(r), "el juego llamó a exit(0)") << r.errores;
    std::vector<std::string> esperado = {
        "valor 80010090 = 64", "valor 80010094 = 48", "valor 80010098 = 32",    // before the first patch
        "valor 80010090 = 192", "valor 80010094 = 128", "valor 80010098 = 64",  // the fog colour, next frame
        "valor 80010090 = 64", "valor 80010094 = 48", "valor 80010098 = 32",    // no capture: restored
        "valor 80016538 = 604241984"};                                          // 0x24040040
    EXPECT_EQ(colores(r), esperado) << r.errores;
    EXPECT_NE(r.errores.find("entorno: activo (1 terrenos)"), std::string::npos) << r.errores;
}

// ---- Pictures through the OpenGL back-end ----

struct Captura {
    // A BMP screenshot: b is the whole file, datos the offset of its pixels and paso the bytes per
    // row. A freshly made one has w = 0, which the tests use to tell that no picture was read.
    std::vector<uint8_t> b;
    uint32_t datos = 0, w = 0, bpp = 0;
    int32_t h = 0;
    size_t paso = 0;
    // Reads the header fields it needs. The minimum of 54 bytes is the file header of 14 plus an
    // information header of 40, so the offsets read below exist. Pixel formats other than 24 and
    // 32 bits are refused, since en() assumes whole bytes of blue, green and red.
    bool leer(const std::string &ruta) {
        std::ifstream f(ruta, std::ios::binary);
        b.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
        if (b.size() < 54) return false;
        auto u32 = [&](size_t o) { return (uint32_t)b[o] | (uint32_t)b[o + 1] << 8 | (uint32_t)b[o + 2] << 16 | (uint32_t)b[o + 3] << 24; };
        datos = u32(10), w = u32(18), h = (int32_t)u32(22), bpp = u32(28) & 0xFFFF;
        // BMP rows are padded to a multiple of 4 bytes: 5 pixels at 24 bits take 15 bytes and
        // occupy 16.
        paso = ((w * bpp / 8) + 3) / 4 * 4;
        return bpp == 24 || bpp == 32;
    }
    // The pixel at (x, y) of the game's 320 x 240 picture, R, G, B (the window's
    // notice bar, when there is one, lies above the picture).
    std::vector<int> en(float x, float y) const {
        float e = (float)w / 320.0f;
        // The rows beyond a 4:3 picture are the bar above it. In a window of 640 x 510 the scale
        // is 2, the picture takes 480 rows and it starts at row 30.
        int32_t arriba = std::max<int32_t>(0, std::abs(h) - (int32_t)(240 * e));
        // Adding a half samples the middle of the game pixel rather than its edge, where a
        // neighbour's colour could be blended in: column 160 at scale 2 reads window column 321.
        int32_t px = (int32_t)((x + 0.5f) * e), py = arriba + (int32_t)((y + 0.5f) * e);
        // A positive height means that the rows are stored from the bottom up; a negative one
        // means top down.
        if (h > 0) py = h - 1 - py;
        size_t o = datos + (size_t)py * paso + (size_t)px * bpp / 8;
        // A point outside the data gives three values of -1, so a wrong position does not read
        // past the buffer.
        if (o + 2 >= b.size()) return {-1, -1, -1};
        // The bytes are stored blue, green, red and are returned the other way round.
        return {b[o + 2], b[o + 1], b[o]};
    }
};

// Compares each channel by itself. The tolerance leaves room for the rounding and filtering of the
// OpenGL picture.
bool cerca(const std::vector<int> &c, int r, int g, int b, int tolerancia = 12) {
    return std::abs(c[0] - r) <= tolerancia && std::abs(c[1] - g) <= tolerancia && std::abs(c[2] - b) <= tolerancia;
}

std::string texto_color(const std::vector<int> &c) {
    char t[48];
    snprintf(t, sizeof t, "(%d, %d, %d)", c[0], c[1], c[2]);
    return t;
}

// The stand-in's field frame with the pack's environment, captured at frame 8; the
// camera looks along +z from 700 units before the origin, unturned.
Captura capturar_campo(const std::string &nombre, const std::string &entorno,
                       const std::function<void(const std::string &texturas)> &archivos) {
    std::string usuario = usuario_con_pack(nombre, entorno, archivos);
    std::string exe;
    ResultadoProceso c = juego_compilar(nombre,
                                        "escribir16 0x800FE148 4096\nescribir16 0x800FE150 4096\n"
                                        "escribir16 0x800FE158 4096\nescribir32 0x800FE164 700\n"
                                        "escribir16 0x800F2856 300\nescribir32 0x800E9DBC 0x800164FC\n"
                                        "escribir32 0x801E3000 0\nescribir32 0x801E3100 3\n"
                                        "escribir32 0x801E3104 0x600000FF\nescribir32 0x801E3108 0x00EC0000\n"
                                        "escribir32 0x801E310C 0x00040004\nescribir32 0x801E3200 0\n"
                                        "campo 12\nfin\n",
                                        &exe);
    // Failures from here on are reported without leaving the function, as a fatal assertion cannot
    // be used where a value is returned. The callers check k.w before looking at any pixel.
    Captura k;
    EXPECT_EQ(c.estado, 0) << c.errores;
    std::string bmp = prueba_carpeta() + "/" + nombre + ".bmp";
    // Frame 8 of the 12 that the script runs, so the game is still drawing its field when the
    // picture is taken.
    ResultadoProceso r = juego_correr(juego_motor(), exe, {"--captura", bmp, "--captura-cuadro", "8"},
                                      {"TESSARN_USER_DIR=" + usuario});
    EXPECT_EQ(prueba_salida(r), "el juego llamó a exit(0)") << r.errores;
    EXPECT_TRUE(k.leer(bmp)) << r.errores;
    // To look at them: ENTORNO_CAPTURAS=<folder> keeps a copy of each capture.
    if (const char *d = getenv("ENTORNO_CAPTURAS")) fs::copy_file(bmp, std::string(d) + "/" + nombre + ".bmp", fs::copy_options::overwrite_existing);
    return k;
}

TEST(EntornoJuego, HorizonteCieloYMallaDeLejosACerca) {
    // Backdrop: top 4 rows blue at even x and white at odd x (the sky band takes the even
    // ones), then green down to the middle row, brown below it.
    auto archivos = [](const std::string &t) {
        png_plano(t + "images/entorno/pan.png", 64, 32, [](int x, int y) {
            return y < 4 ? (x % 2 ? 0xFFFFFFFFu : 0x2850C8FFu) : y < 16 ? 0x00A000FFu : 0xA05000FFu;
        });
        png_plano(t + "images/entorno/suelo.png", 8, 8, [](int, int) { return 0x707070FFu; });
        png_plano(t + "images/entorno/atlas.png", 4, 4, [](int x, int) { return x < 2 ? 0xFF0000FFu : 0x0000FFFFu; });
        // The near red wall first in the file, the far blue one after it.
        std::vector<VerticeMalla> v;
        // A flat wall as two triangles sharing a diagonal. The same u at each corner makes it one
        // colour: 0.25 falls in the red half of the atlas and 0.75 in the blue half.
        auto pared = [&](float x0, float x1, float y0, float y1, float z, float u) {
            VerticeMalla a{x0, y0, z, u, 0.5f, {}}, b{x1, y0, z, u, 0.5f, {}}, c{x1, y1, z, u, 0.5f, {}},
                d{x0, y1, z, u, 0.5f, {}};
            v.insert(v.end(), {a, b, c, a, c, d});
        };
        // At z = -300 the depth is 400, so this wall covers columns 115 to 205 and rows 123 to 160
        // of the screen. The blue one, at depth 700, covers columns 31 to 288 and rows 99 to 139.
        // Drawn in file order, blue would end up over red; the loader's or the drawing's own
        // ordering has to prevent it.
        pared(-60, 60, 20, 70, -300, 0.25f);
        pared(-300, 300, -20, 74, 0, 0.75f);
        escribir_tem1(t + "mallas/paredes.tem1", v);
    };
    Captura k = capturar_campo("entorno_imagen",
                               "{\"terrenos\": [{\"terreno\": 0, \"panorama\": \"images/entorno/pan.png\","
                               " \"suelo\": \"images/entorno/suelo.png\", \"telonAlto\": 30, \"nieblaMax\": 0,"
                               " \"malla\": \"mallas/paredes.tem1\", \"mallaImagen\": \"images/entorno/atlas.png\","
                               " \"mallaEscala\": 1000}]}",
                               archivos);
    ASSERT_GT(k.w, 0u);
    // The horizon line at the projected height of horizonteY on the backdrop's axis.
    const float horizonte = 300.0f * -227 / (1500 + 700) + 108;
    // The first brown row going down marks the lower half of the backdrop. The search stays within
    // rows 55 to 97, above the blue wall's top at row 99.
    int fila = -1;
    for (int y = 55; y < 98 && fila < 0; y++)
        if (cerca(k.en(160, (float)y), 0xA0, 0x50, 0)) fila = y;
    EXPECT_NEAR(fila, horizonte, 1.5) << texto_color(k.en(160, horizonte - 3)) << texto_color(k.en(160, horizonte + 3));
    EXPECT_TRUE(cerca(k.en(160, horizonte - 4), 0, 0xA0, 0)) << texto_color(k.en(160, horizonte - 4));
    // The sky band above the picture: the average of the even pixels of the top rows.
    for (float x : {110.0f, 160.0f, 210.0f})
        for (float y : {5.0f, 25.0f, 40.0f}) EXPECT_TRUE(cerca(k.en(x, y), 0x28, 0x50, 0xC8)) << x << "," << y << texto_color(k.en(x, y));
    // The near red wall hides the far blue one; the floor below the walls.
    EXPECT_TRUE(cerca(k.en(160, 131), 255, 0, 0)) << texto_color(k.en(160, 131));
    // Column 60 is left of the red wall and still on the blue one, so the blue wall was drawn and
    // not lost in the ordering. Row 200 below is under both walls, where only the floor remains.
    EXPECT_TRUE(cerca(k.en(60, 120), 0, 0, 255)) << texto_color(k.en(60, 120));
    EXPECT_TRUE(cerca(k.en(160, 200), 0x70, 0x70, 0x70)) << texto_color(k.en(160, 200));
}

TEST(EntornoJuego, NieblaSobreElSueloLejano) {
    auto archivos = [](const std::string &t) {
        png_plano(t + "images/entorno/pan.png", 64, 32, [](int, int) { return 0x2850C8FFu; });
        png_plano(t + "images/entorno/suelo.png", 8, 8, [](int, int) { return 0x14A028FFu; });
    };
    Captura k = capturar_campo("entorno_niebla",
                               "{\"terrenos\": [{\"terreno\": 0, \"panorama\": \"images/entorno/pan.png\","
                               " \"suelo\": \"images/entorno/suelo.png\", \"niebla\": \"#C8C8C8\","
                               " \"nieblaCerca\": 900, \"nieblaLejos\": 2000, \"nieblaMax\": 100}]}",
                               archivos);
    ASSERT_GT(k.w, 0u);
    // Near floor (view depth below 900): its own colour; far floor: mostly fog; the
    // backdrop at 2200: all fog.
    EXPECT_TRUE(cerca(k.en(160, 225), 0x14, 0xA0, 0x28)) << texto_color(k.en(160, 225));
    // Depth of the floor at row 121, from the projection turned round: 300 * 75 / 13 is about
    // 1731. The fog there is (1731 - 900) / 1100 = 0.755, so the red expected is 200 * 0.755 + 20
    // * 0.245, about 155.
    float z = 300.0f * 75 / (121 - 108), f = (z - 900) / 1100;
    std::vector<int> lejos = k.en(160, 121);
    // A wider tolerance, because the depth changes fast near the horizon: one row lower it is
    // about 1607, the fog is 0.643 and the red falls by some 20 levels.
    EXPECT_TRUE(cerca(lejos, (int)(200 * f + 0x14 * (1 - f)), (int)(200 * f + 0xA0 * (1 - f)), (int)(200 * f + 0x28 * (1 - f)), 24))
        << texto_color(lejos) << " fog " << f;
    // The backdrop is past nieblaLejos and nieblaMax is 100 %, so nothing of its blue may be left.
    EXPECT_TRUE(cerca(k.en(160, 40), 200, 200, 200)) << texto_color(k.en(160, 40));
}

TEST(EntornoJuego, ParcheInterpretado) { parche_de_punta_a_punta(juego_motor(), {}, "entorno_interp"); }
TEST(EntornoJuego, ParcheTraducido) { parche_de_punta_a_punta(juego_motor_traducido(), {}, "entorno_trad"); }
// The translated engine told to interpret everything: the same program must give the same colours
// without using its translated code.
TEST(EntornoJuego, ParcheSoloInterprete) {
    parche_de_punta_a_punta(juego_motor_traducido(), {"--solo-interprete"}, "entorno_solo");
}

}  // namespace
