// Anime card faces: the mod block's settings, start-up with packs written by the test
// (templates, star, emblems, the digits font and its faults), image drawing and face
// layout against small models written from the rules, the atlas cache, the glow and
// badges, the hash tables' lookup, the printed digits, the primitive signatures and
// the field mapping over the synthetic duel.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "campo/anime.h"
#include "campo/campo.h"
#include "campo/campo_estado.h"
#include "hd/medios.h"
#include "mods/duelo.h"
#include "mods/modjson.h"
#include "mods/mods.h"
#include "mods/oraculo.h"
#include "mods/packs.h"
#include "campo/cartas.h"
#include "nucleo/bus.h"
#include "nucleo/registro.h"
#include "pruebas/campo/campo_apoyo.h"
#include "pruebas/comun/apoyo.h"
#include "pruebas/comun/duelo_sintetico.h"
#include "pruebas/comun/maquina.h"
#include "pruebas/mods/packs_apoyo.h"

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

namespace fs = std::filesystem;

namespace {

// Drives the anime card faces from the mod's settings down to pixels and queued draws, comparing
// them with small models computed in the tests. The Anime fixture writes a pack and a mod block to
// disk and starts the module on them; AnimeCampo skips the pack and feeds primitives against a
// synthetic duel; AnimeMano joins both with the fixture disc, and AnimeTablero adds the 3D field.
// They share globals: the frame counter, the settings, the draw queue and the field state. A test
// therefore sets the counter before it sends primitives, and empties the queue before the draws it
// wants to examine.
const char FUENTE[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// Tests call pack_completo and mod first and iniciar after them, because iniciar loads the packs
// and then starts the module, which reads the settings block. `errores` keeps only what the latest
// start wrote to stderr, so a second iniciar replaces the text of the first.
struct Anime : PacksPrueba {
    MaquinaPrueba m{false};
    std::string errores;

    void SetUp() override {
        PacksPrueba::SetUp();
        unsetenv("TESSARN_CARTAS_ANIME");
        mods_contexto = &m.ctx;
        mods_cuadro_contador = 0;
        modjson_liberar();
        mod_ajustes = ModAjustes{};
        // CaraYAtlas sets this global to make the composition buffer unavailable. Clearing it here
        // means that a test which ends early cannot leave the following ones without faces.
        anime_prueba_sin_buffer = false;
    }
    void TearDown() override {
        // The module's state and the settings are globals that outlive the fixture object. They
        // are reset here so that one test's block, atlas or environment variable does not decide
        // the next test, and the context pointer is cleared because `m` is destroyed with the
        // fixture.
        anime_reiniciar();
        modjson_liberar();
        mod_ajustes = ModAjustes{};
        mods_contexto = nullptr;
        unsetenv("TESSARN_CARTAS_ANIME");
        PacksPrueba::TearDown();
    }
    void mod(const std::string &bloque) {
        std::string ruta = usuario + "/prueba.tessarn-mod.json";
        std::ofstream(ruta) << "{\"version\": 1, \"pantallas\": {\"cartaAnime\": " << bloque << "}}";
        // An ASSERT inside a helper returns from the helper alone: the calling test goes on after
        // a block that failed to load, and the printed block tells which one it was.
        ASSERT_EQ(modjson_cargar(ruta.c_str(), RECARGA_TODO), 0) << bloque;
    }
    // A solid RGBA PNG in pack "p".
    void imagen(const std::string &relativa, int w, int h, uint32_t rgba) {
        fs::path p = mods + "/p/texturas/" + relativa;
        fs::create_directories(p.parent_path());
        std::vector<uint8_t> px((size_t)w * h * 4);
        // Red sits in the top byte and alpha in the lowest, so 0xFFFF00FF writes 255, 255, 0, 255,
        // an opaque yellow.
        for (size_t i = 0; i < px.size(); i += 4)
            px[i] = rgba >> 24, px[i + 1] = rgba >> 16, px[i + 2] = rgba >> 8, px[i + 3] = rgba;
        ASSERT_TRUE(stbi_write_png(p.c_str(), w, h, 4, px.data(), w * 4));
    }
    void pack_completo(const std::vector<std::string> &clases, bool fuente = true) {
        pack("p");
        for (const std::string &c : clases) {
            // A template transparent but for a 4-pixel border.
            fs::path p = mods + "/p/texturas/images/carta-anime/plantilla-" + c + ".png";
            fs::create_directories(p.parent_path());
            // The buffer starts at zero, so everything inside the border stays transparent. Art,
            // emblem and digits can then be checked without the template covering them, while the
            // border proves that the template was drawn.
            std::vector<uint8_t> px((size_t)ANIME_CARA_ANCHO * ANIME_CARA_ALTO * 4, 0);
            for (int y = 0; y < ANIME_CARA_ALTO; y++)
                for (int x = 0; x < ANIME_CARA_ANCHO; x++)
                    if (x < 4 || y < 4 || x >= ANIME_CARA_ANCHO - 4 || y >= ANIME_CARA_ALTO - 4) {
                        uint8_t *q = &px[4 * ((size_t)y * ANIME_CARA_ANCHO + x)];
                        q[0] = 10, q[1] = 20, q[2] = 30, q[3] = 255;
                    }
            ASSERT_TRUE(stbi_write_png(p.c_str(), ANIME_CARA_ANCHO, ANIME_CARA_ALTO, 4, px.data(), ANIME_CARA_ANCHO * 4));
        }
        imagen("images/carta-anime/estrella.png", 8, 8, 0xFFFF00FF);
        // The product gives each emblem its own red: 0x10 for the first, 0x70 for the seventh. The
        // low byte carries as it grows, so the seventh is 0x700006F9, with blue 6 and alpha 249
        // instead of 255. An eighth would no longer fit in a signed int.
        for (int i = 0; i < 7; i++) imagen("images/carta-anime/atributo-" + std::to_string(i) + ".png", 8, 8, 0x100000FF * (i + 1));
        imagen("images/carta-anime/dorso.png", 8, 8, 0x0000FFFF);
        if (fuente) {
            fs::create_directories(mods + "/p/fuentes");
            fs::copy_file(FUENTE, mods + "/p/fuentes/numeros-carta.ttf");
        }
    }
    void iniciar() {
        cargar();
        // The packs are loaded before the capture begins, so `errores` holds the messages of
        // anime_iniciar and not the loader's. The log level is raised to 2 just for the start and
        // put back, because it is a global.
        int antes = registro_nivel;
        registro_nivel = 2;
        testing::internal::CaptureStderr();
        anime_iniciar();
        errores = testing::internal::GetCapturedStderr();
        registro_nivel = antes;
    }
    static size_t veces(const std::string &t, const std::string &q) {
        size_t n = 0;
        // The search resumes one character after a match, so overlapping matches count too: "aa"
        // occurs twice in "aaa". The messages counted in these tests cannot overlap themselves.
        for (size_t p = t.find(q); p != std::string::npos; p = t.find(q, p + 1)) n++;
        return n;
    }
};

// ---- Settings ----

TEST_F(Anime, AjustesPorDefectoYLosDelBloque) {
    // The block gives only what is needed to turn the faces on, so the values checked below are
    // the defaults. Positions and sizes are in thousandths of the face, and the proportion is
    // height over width in thousandths: 1461 means 1.461 times as tall as wide.
    mod("{\"activa\": true, \"clasesNombres\": [\"normal\"]}");
    ASSERT_EQ(anime_leer_diseno(), 1);
    // A reference to the global settings, so the checks after each later anime_leer_diseno see the
    // values just read and not a copy of the first ones.
    const AjustesCartaAnime &a = anime_ajustes;
    EXPECT_EQ(a.forma, 1u);
    EXPECT_EQ(a.proporcion, 1461);
    EXPECT_EQ(a.arte.x, 18); EXPECT_EQ(a.arte.y, 9); EXPECT_EQ(a.arte.w, 964); EXPECT_EQ(a.arte.h, 706);
    EXPECT_EQ(a.caja_atk.x, 79); EXPECT_EQ(a.caja_atk.w, 386); EXPECT_EQ(a.caja_def.x, 539); EXPECT_EQ(a.caja_def.w, 377);
    EXPECT_EQ(a.estrellas_cx, 421); EXPECT_EQ(a.estrellas_cy, 802); EXPECT_EQ(a.estrellas_d, 64);
    EXPECT_EQ(a.estrellas_paso, 66); EXPECT_EQ(a.atributo_cx, 860); EXPECT_EQ(a.atributo_d, 105);
    EXPECT_EQ(a.numeros_alto, 66); EXPECT_EQ(a.mano_tamano, 100); EXPECT_EQ(a.tinta, 0x14100E);

    // One block mixes valid entries with wrong ones, to show that a bad entry falls back by
    // itself. A box that gives just x keeps the default y, and the number among the class names
    // becomes "normal" without shifting the names after it.
    mod("{\"activa\": true, \"forma\": \"angostar\", \"diseno\": {\"proporcion\": 1000, \"cajaAtk\": {\"x\": 5}},"
        " \"clasesNombres\": [\"normal\", 7, \"magia\", \"tolmerix\", \"trampa\", \"ññññññññ\"],"
        " \"clases\": [1, 99, -1, 3], \"x000\": [2, 0, 723, 722]}");
    ASSERT_EQ(anime_leer_diseno(), 1);
    EXPECT_EQ(a.forma, 0u);
    EXPECT_EQ(a.proporcion, 1000);
    EXPECT_EQ(a.caja_atk.x, 5); EXPECT_EQ(a.caja_atk.y, 853);
    EXPECT_EQ(a.cantidad_clases, 6);
    EXPECT_STREQ(a.clases[1], "normal");  // not a text
    // The class names decide these flags: "magia" at 2 and "trampa" at 4 carry no numbers, and
    // "tolmerix" at 3 is the one marked in `dios`.
    EXPECT_TRUE(a.sin_numeros[2] && a.sin_numeros[4] && !a.sin_numeros[0]);
    EXPECT_TRUE(a.dios[3] && !a.dios[2]);
    // Cut to 15 bytes at a whole character: seven of the eight two-byte letters.
    EXPECT_EQ(strlen(a.clases[5]), 14u);
    // The list starts at card 1, so its position 0 belongs to card 1. Class 99 and class -1 do not
    // exist among the six names and turn into class 0, while card 4 gets its valid 3.
    EXPECT_EQ(a.clase_de_carta[1], 1); EXPECT_EQ(a.clase_de_carta[2], 0); EXPECT_EQ(a.clase_de_carta[3], 0);
    EXPECT_EQ(a.clase_de_carta[4], 3);
    // Card numbers run from 1 to 722. The 0 and the 723 in the list are beyond both ends, and 2
    // and 722 show that the valid ones around them are still taken.
    EXPECT_TRUE(a.x000[2] && a.x000[722] && !a.x000[1]);

    // The form is compared with its case, so "ANGOSTAR" is unknown and gives the stretched form.
    // Card 1 had class 1 from the block before; reading 0 now shows that an invalid entry does not
    // leave the earlier value in place.
    mod("{\"activa\": true, \"forma\": \"ANGOSTAR\", \"clasesNombres\": [\"a\", \"b\", \"c\"], \"clases\": [99]}");
    ASSERT_EQ(anime_leer_diseno(), 1);
    EXPECT_EQ(a.forma, 1u);
    EXPECT_EQ(a.clase_de_carta[1], 0);

    // The faces stay off unless `activa` is the JSON value true and class names are given: the
    // number 1 is not accepted, and neither is a block without names.
    const char *apagados[] = {"{\"activa\": false, \"clasesNombres\": [\"a\"]}", "{\"activa\": true}",
                              "{\"activa\": 1, \"clasesNombres\": [\"a\"]}", "{\"clasesNombres\": [\"a\"]}"};
    for (const char *b : apagados) {
        mod(b);
        EXPECT_EQ(anime_leer_diseno(), 0) << b;
    }
    modjson_liberar();
    mod_ajustes = ModAjustes{};
    EXPECT_EQ(anime_leer_diseno(), 0);
}

// ---- Start-up ----

TEST_F(Anime, ArranqueConElPackCompleto) {
    pack_completo({"normal", "magia", "tolmerix"});
    mod("{\"activa\": true, \"forma\": \"angostar\", \"clasesNombres\": [\"normal\", \"magia\", \"tolmerix\"]}");
    iniciar();
    EXPECT_EQ(anime_ajustes.activo, 1u) << errores;
    // The line reports 0 disc miniatures because this test never calls packs_poner_disco, so there
    // is no disc art to build the recognition tables from. The pack part of the start succeeds
    // regardless.
    EXPECT_NE(errores.find("cartas anime: 3 clases, 0 miniaturas del disco, forma angostar"), std::string::npos)
        << errores;
    EXPECT_TRUE(anime_hay_fuente());
    EXPECT_NE(anime_atlas(), 0u);
    EXPECT_NE(anime_brillo(), 0u);
    EXPECT_NE(anime_insignias(), 0u);
    EXPECT_NE(anime_dorso(), 0u);
}

TEST_F(Anime, PlantillaQueFaltaDaElModoClasico) {
    pack_completo({"normal"});
    // Two of the three templates are missing, and both must be named in the log. Checking the
    // templates therefore goes on after the first one fails, and the faces are then turned off as
    // a whole, with no atlas created.
    mod("{\"activa\": true, \"clasesNombres\": [\"normal\", \"magia\", \"rara\"]}");
    iniciar();
    EXPECT_EQ(anime_ajustes.activo, 0u);
    EXPECT_EQ(veces(errores, "cartas anime: el pack no trae images/carta-anime/plantilla-magia.png"), 1u) << errores;
    EXPECT_EQ(veces(errores, "cartas anime: el pack no trae images/carta-anime/plantilla-rara.png"), 1u) << errores;
    EXPECT_EQ(anime_atlas(), 0u);

    // The pack holds the one template this block asks for, so only the environment variable can
    // turn the faces off here. That is a choice and not a failure, and for this reason the log
    // must stay silent.
    setenv("TESSARN_CARTAS_ANIME", "0", 1);
    mod("{\"activa\": true, \"clasesNombres\": [\"normal\"]}");
    iniciar();
    EXPECT_EQ(anime_ajustes.activo, 0u);
    EXPECT_EQ(errores.find("cartas anime"), std::string::npos) << errores;
}

TEST_F(Anime, LetraQueFaltaOEsRechazada) {
    struct Caso {
        const char *nombre;
        int largo;  // -1 none, 0 whole, else cut to that many bytes; -2 over 8 MB
    } casos[] = {{"sin fuente", -1}, {"cortada", 300}, {"basura", 0}, {"enorme", -2}};
    for (const Caso &c : casos) {
        // The loop reuses one fixture, so each case has to empty the mods folder before writing
        // its pack and restart the module at the end. Otherwise the font of one case, or the
        // module state built from it, would still be there in the next.
        SCOPED_TRACE(c.nombre);
        vaciar_mods();
        pack_completo({"normal"}, false);
        std::string ruta = mods + "/p/fuentes/numeros-carta.ttf";
        fs::create_directories(mods + "/p/fuentes");
        std::ifstream f(FUENTE, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        // A positive `largo` keeps the first bytes of a real font, which gives a header with its
        // tables cut off. The value 0 writes 4096 bytes of 0x01, which do not form a font at all.
        if (c.largo > 0) std::ofstream(ruta, std::ios::binary) << bytes.substr(0, (size_t)c.largo);
        else if (c.largo == 0) std::ofstream(ruta, std::ios::binary) << std::string(4096, '\x01');
        else if (c.largo == -2) {
            // A whole, readable font followed by as many zeros as the limit allows is over the
            // limit by the font's own size. Its beginning would parse, so the size check is what
            // has to refuse it.
            std::ofstream o(ruta, std::ios::binary);
            o << bytes;
            o << std::string((size_t)ANIME_FUENTE_MAXIMA, '\0');
        }
        mod("{\"activa\": true, \"clasesNombres\": [\"normal\"]}");
        iniciar();
        // A missing letter costs the printed numbers and the badges but not the faces: the module
        // stays active, and the log gives the reason in brackets.
        EXPECT_EQ(anime_ajustes.activo, 1u) << errores;
        EXPECT_NE(errores.find("cartas anime: sin letra para los números ("), std::string::npos) << errores;
        EXPECT_FALSE(anime_hay_fuente());
        EXPECT_EQ(anime_insignias(), 0u);
        anime_reiniciar();
    }
}

// ---- Drawing ----

// Bilinear, alpha-weighted, "over": written from the rules for the cases below.
void modelo_pegar(std::vector<float> &d, int W, int H, const std::vector<uint8_t> &s, int w, int h, double sx,
                  double sy, double sw, double sh, double dx, double dy, double dw, double dh) {
    // Visits the pixels that the destination rectangle touches, even partly. With dx 0.5 and dw
    // 15.3 the right edge is 15.8, so the columns run from 0 to 15.
    for (int j = (int)std::floor(dy); j <= (int)std::ceil(dy + dh) - 1; j++)
        for (int i = (int)std::floor(dx); i <= (int)std::ceil(dx + dw) - 1; i++) {
            if (i < 0 || j < 0 || i >= W || j >= H) continue;
            // Takes the centre of the pixel back to the source, in units where texel centres are
            // whole numbers. In the plain copy with dx 2, pixel 2 gives (2.5 - 2) * 1 - 0.5 = 0,
            // exactly texel 0, so a copy mixes no neighbours.
            double u = (i + 0.5 - dx) * sw / dw + sx - 0.5, v = (j + 0.5 - dy) * sh / dh + sy - 0.5;
            // Pixels whose centre falls outside the source rectangle are left alone. This is what
            // keeps a fractional edge from painting a whole extra column or row.
            if (u < sx - 0.5 || v < sy - 0.5 || u > sx + sw - 0.5 || v > sy + sh - 0.5) continue;
            double A = 0, c[3] = {0, 0, 0};
            int x0 = (int)std::floor(u), y0 = (int)std::floor(v);
            for (int k = 0; k < 4; k++) {
                // Neighbours are held inside the whole image and not inside the source rectangle.
                // A crop such as (1, 1, 3, 2) therefore blends with the texels just beyond its
                // edge.
                int xx = std::clamp(x0 + (k & 1), 0, w - 1), yy = std::clamp(y0 + (k >> 1), 0, h - 1);
                double wt = ((k & 1) ? u - x0 : 1 - (u - x0)) * ((k >> 1) ? v - y0 : 1 - (v - y0));
                const uint8_t *q = &s[4 * (yy * w + xx)];
                // Colours are weighted by alpha as well as by distance, and divided by the summed
                // alpha further down. Without this the colour stored in a fully transparent texel
                // would tint the edge of its opaque neighbour.
                A += wt * q[3];
                for (int n = 0; n < 3; n++) c[n] += wt * q[3] * q[n];
            }
            if (A <= 0.5) continue;
            float *p = &d[4 * (j * W + i)];
            // The usual "over" for colours not multiplied by alpha. At half alpha over an opaque
            // pixel, `out` is 1 and the result is half of each colour; over a transparent pixel
            // the source colour stays unchanged and just the alpha is lower.
            double a = A / 255, dd = p[3] / 255, out = a + dd * (1 - a);
            for (int n = 0; n < 3; n++) p[n] = (float)((p[n] * dd * (1 - a) + a * c[n] / A) / (out ? out : 1));
            p[3] = (float)(out * 255);
        }
}

TEST(AnimePegar, IgualAlModeloEnCopiaEscaladoYRecorte) {
    const int w = 5, h = 4, W = 17, H = 13;
    std::vector<uint8_t> s(4 * w * h);
    // Alpha goes 255, 128, 0 from texel to texel, so neighbouring samples mix opaque, half and
    // empty texels. The canvas alternates opaque and transparent pixels for the same reason, which
    // makes both sides of the blend matter.
    for (int i = 0; i < w * h; i++)
        s[4 * i] = (uint8_t)(i * 13), s[4 * i + 1] = (uint8_t)(200 - i * 7), s[4 * i + 2] = (uint8_t)(i * 5),
                  s[4 * i + 3] = (uint8_t)(i % 3 == 0 ? 255 : i % 3 == 1 ? 128 : 0);
    struct Caso {
        float sx, sy, sw, sh, dx, dy, dw, dh;
    } casos[] = {{0, 0, 5, 4, 2, 3, 5, 4}, {0, 0, 5, 4, 0.5f, 1.25f, 15.3f, 11}, {1, 1, 3, 2, -3, -2, 20, 16},
                 {0.5f, 0, 4, 4, 1, 1, 6, 9}};
    for (const Caso &c : casos) {
        std::vector<uint8_t> d(4 * W * H);
        std::vector<float> e(4 * W * H);
        for (int i = 0; i < W * H; i++) d[4 * i] = e[4 * i] = 40, d[4 * i + 3] = e[4 * i + 3] = (i % 2) ? 255 : 0;
        anime_pegar_imagen(d.data(), W, H, s.data(), w, h, c.sx, c.sy, c.sw, c.sh, c.dx, c.dy, c.dw, c.dh);
        modelo_pegar(e, W, H, s, w, h, c.sx, c.sy, c.sw, c.sh, c.dx, c.dy, c.dw, c.dh);
        // The module stores bytes while the model keeps fractions, so a difference of one step
        // from rounding is accepted. More than that would mean another position, weight or blend.
        for (int i = 0; i < 4 * W * H; i++) ASSERT_NEAR(d[i], e[i], 1.01) << "byte " << i << " caso dx " << c.dx;
    }
}

TEST_F(Anime, CaraYAtlas) {
    pack_completo({"normal", "magia", "tolmerix"}, false);
    mod("{\"activa\": true, \"clasesNombres\": [\"normal\", \"magia\", \"tolmerix\"]}");
    iniciar();
    ASSERT_EQ(anime_ajustes.activo, 1u) << errores;
    std::vector<uint8_t> b((size_t)ANIME_CARA_ANCHO * ANIME_CARA_ALTO * 4);
    // Thousandths times the face size of 228 x 333, divided by 1000, give pixels, and the cast
    // drops the fraction: (860, 802) becomes 196.08 by 267.07 and reads pixel (196, 267).
    auto px = [&](float x, float y) { return &b[4 * ((size_t)y * ANIME_CARA_ANCHO + (size_t)x)]; };
    // Emblem centre at (860, 802) thousandths; a wide substitute art covers the window.
    std::vector<uint8_t> arte(4 * 30 * 10, 255);
    // Red grows by 8 with each column and is the same in all ten rows, so the red found on the
    // face tells which column of the art landed there.
    for (int i = 0; i < 300; i++) arte[4 * i] = (uint8_t)((i % 30) * 8);
    ImagenRgba sust{arte.data(), 30, 10};
    struct Caso {
        uint32_t clase;
        uint8_t emblema_r;  // 0: no emblem
    } casos[] = {{0, 0x10}, {1, 0}, {2, 0x70}};
    // Card 0 has no attribute of its own to show, so the class decides: the first class gets
    // emblem 0, "magia" gets none, and "tolmerix" gets the seventh, recognised by its red of 0x70.
    for (const Caso &c : casos) {
        anime_componer(b.data(), 0, c.clase, 1200, 800, &sust);
        EXPECT_EQ(px(860 * 0.228f, 802 * 0.333f)[0], c.emblema_r) << "clase " << c.clase;
        EXPECT_EQ(px(1, 1)[3], 255);   // the template's border
        EXPECT_EQ(px(6, 300)[3], 0);   // neither art nor template there
        // The art fills its window edge to edge: the centre column's red from the crop.
        const uint8_t *centro = px(114, 120);
        EXPECT_EQ(centro[3], 255);
        // The window is about 220 x 235 pixels, so the 30 x 10 art is cropped at its sides to fill
        // it. The window's centre falls between columns 14 and 15 of the art, whose reds are 112
        // and 120, hence 116.
        EXPECT_NEAR(centro[0], 15 * 8 - 4, 5);
    }

    // Thirty-three distinct faces: the 33rd takes the least recently used place.
    uint64_t antes = anime_composiciones();
    // Free places are handed out from the last one down: ATK 0 gets place 31 and ATK 31 gets place
    // 0. The counter of compositions tells a face that was painted from one that was found.
    for (uint32_t i = 0; i < 32; i++) ASSERT_EQ(anime_lugar_atlas(0, 0, i, 0, 0, nullptr), (int32_t)(31 - i));
    EXPECT_EQ(anime_lugar_atlas(0, 0, 0, 0, 0, nullptr), 31);  // held: no new composition
    EXPECT_EQ(anime_composiciones(), antes + 32);
    // Asking for ATK 0 again refreshed it, so ATK 1 in place 30 is now the oldest and gives way to
    // 99. ATK 1 then has to be painted again and takes place 29 from ATK 2, the next oldest.
    EXPECT_EQ(anime_lugar_atlas(0, 0, 99, 0, 0, nullptr), 30);  // place of ATK 1, now the oldest
    EXPECT_EQ(anime_composiciones(), antes + 33);
    EXPECT_EQ(anime_lugar_atlas(0, 0, 1, 0, 0, nullptr), 29);
    float r[4];
    // The atlas has eight faces across and four down, 1824 x 1332 pixels. Place 9 is column 1 of
    // row 1, so it spans 228 to 456 across and 333 to 666 down.
    anime_uv_lugar(9, r);
    EXPECT_FLOAT_EQ(r[0], 228.0f / 1824); EXPECT_FLOAT_EQ(r[1], 333.0f / 1332);
    EXPECT_FLOAT_EQ(r[2], 456.0f / 1824); EXPECT_FLOAT_EQ(r[3], 666.0f / 1332);
    // The place holds exactly the composed face.
    int32_t w, h;
    uint8_t *atlas = lienzo_pixeles(anime_atlas(), &w, &h);
    // ATK 1 was last put in place 29, which is column 5 of row 3, the offsets used below.
    // Comparing one row in 37 samples nine rows over the full height of the face.
    anime_componer(b.data(), 0, 0, 1, 0, nullptr);
    for (int y = 0; y < ANIME_CARA_ALTO; y += 37)
        EXPECT_EQ(memcmp(atlas + 4 * ((size_t)(333 * 3 + y) * w + 228 * 5), &b[4 * (size_t)y * ANIME_CARA_ANCHO],
                         4 * ANIME_CARA_ANCHO),
                  0);
    anime_reiniciar();
    // Simulates a start without the buffer used to compose faces. The lookup then has to answer -1
    // and not a place whose pixels were never painted.
    anime_prueba_sin_buffer = true;
    iniciar();
    EXPECT_EQ(anime_lugar_atlas(0, 0, 5, 5, 0, nullptr), -1);
    anime_prueba_sin_buffer = false;
}

// Ink box of a face region.
struct Tinta {
    // Starts as an inverted box, so the first inked pixel sets all four sides. A region without
    // ink keeps x1 at -1, which is what the callers test before trusting the other three.
    int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;
};
Tinta tinta(const std::vector<uint8_t> &b, int W, int x, int y, int w, int h) {
    Tinta t;
    // Pixels with alpha of 40 or less do not count, so the faint rim of smoothed glyphs does not
    // widen the measured box.
    for (int j = y; j < y + h; j++)
        for (int i = x; i < x + w; i++)
            if (b[4 * ((size_t)j * W + i) + 3] > 40)
                t.x0 = std::min(t.x0, i), t.x1 = std::max(t.x1, i), t.y0 = std::min(t.y0, j), t.y1 = std::max(t.y1, j);
    return t;
}

TEST_F(Anime, CifrasCentradasYAngostadas) {
    pack_completo({"normal"});
    mod("{\"activa\": true, \"clasesNombres\": [\"normal\"]}");
    iniciar();
    ASSERT_TRUE(anime_hay_fuente()) << errores;
    const int W = 200, H = 60;
    struct Caso {
        const char *texto;
        float caja_w;
    } casos[] = {{"1200", 150}, {"0", 150}, {"12345678", 60}};
    // The box starts at (20, 10) and is 40 high, so ink 20 high must be centred on y 30, and a 150
    // wide box centres it on x 95. The eight digits in a box of 60 have to shrink to 88 % of it,
    // 52.8 pixels, while keeping their height: the text is narrowed and not scaled down.
    for (const Caso &c : casos) {
        std::vector<uint8_t> b((size_t)W * H * 4, 0);
        anime_dibujar_numero(b.data(), W, H, c.texto, 20, 10, c.caja_w, 40, 20, 0xFFFFFF);
        Tinta t = tinta(b, W, 0, 0, W, H);
        ASSERT_GE(t.x1, 0) << c.texto;
        EXPECT_NEAR((t.x0 + t.x1 + 1) / 2.0, 20 + c.caja_w / 2, 1.5) << c.texto;
        EXPECT_NEAR(t.y1 - t.y0 + 1, 20, 1.5) << c.texto;
        EXPECT_NEAR((t.y0 + t.y1 + 1) / 2.0, 30, 1.5) << c.texto;
        EXPECT_LE(t.x1 - t.x0 + 1, 0.88 * c.caja_w + 1) << c.texto;
        EXPECT_GT(t.x0, 20); EXPECT_LT(t.x1, 20 + c.caja_w);
    }
    // A flagged card shows X000 in both boxes whatever the caller passes.
    std::vector<uint8_t> b((size_t)ANIME_CARA_ANCHO * ANIME_CARA_ALTO * 4), x((size_t)ANIME_CARA_ANCHO * ANIME_CARA_ALTO * 4);
    std::vector<uint8_t> esperado((size_t)ANIME_CARA_ANCHO * ANIME_CARA_ALTO * 4, 0);
    // Flagging card 5 by hand replaces the x000 list of the block. The two faces are composed with
    // different ATK and DEF, so equal bytes prove that neither number reached the picture.
    anime_ajustes.x000[5] = 1;
    anime_componer(b.data(), 5, 0, 1200, 800, nullptr);
    anime_componer(x.data(), 5, 0, 7, 0, nullptr);
    EXPECT_EQ(b, x);
    const CajaDiseno &atk = anime_ajustes.caja_atk;
    anime_dibujar_numero(esperado.data(), ANIME_CARA_ANCHO, ANIME_CARA_ALTO, "X000", atk.x * 0.228f, atk.y * 0.333f,
                         atk.w * 0.228f, atk.h * 0.333f, 66 * 0.333f, 0x14100E);
    // Inside the template's border.
    Tinta a = tinta(b, ANIME_CARA_ANCHO, 4, 270, 110, 55), e = tinta(esperado, ANIME_CARA_ANCHO, 4, 270, 110, 55);
    EXPECT_GE(e.x1, 0);
    EXPECT_EQ(a.x0, e.x0); EXPECT_EQ(a.x1, e.x1); EXPECT_EQ(a.y0, e.y0);
}

TEST(AnimeBrillo, DiscosYBordeComoElModelo) {
    std::vector<uint8_t> b((size_t)BRILLO_ANCHO * BRILLO_ALTO * 4);
    anime_pintar_brillo(b.data());
    auto alfa = [&](int x, int y) { return (int)b[4 * ((size_t)y * BRILLO_ANCHO + x) + 3]; };
    for (int y = 0; y < BRILLO_ALTO; y++)
        for (int x = 0; x < BRILLO_ANCHO; x++) {
            // Distance from the pixel to a core rectangle from (14, 14) to (81, 117), zero inside
            // it. The glow falls to nothing over 14 pixels and is squared to soften it: 7 pixels
            // out, f is 0.5 and alpha about 64; at x 95, 14 pixels out, it is 0.
            double ex = std::max({0, 14 - x, x - 81}), ey = std::max({0, 14 - y, y - 117});
            double f = std::max(0.0, 1 - std::sqrt(ex * ex + ey * ey) / 14);
            ASSERT_NEAR(alfa(x, y), f * f * 255, 1.0) << x << "," << y;
            // The colour stays 255 even where alpha is 0. Smoothing between texels then cannot
            // darken the rim, and alpha alone gives the shape.
            ASSERT_EQ(b[4 * ((size_t)y * BRILLO_ANCHO + x)], 255);
        }
    EXPECT_EQ(alfa(14, 14), 255); EXPECT_EQ(alfa(0, 0), 0); EXPECT_EQ(alfa(95, 60), 0);
}

TEST_F(Anime, InsigniasComoElModelo) {
    pack_completo({"normal"});
    mod("{\"activa\": true, \"clasesNombres\": [\"normal\"]}");
    iniciar();
    int32_t w, h;
    uint8_t *p = lienzo_pixeles(anime_insignias(), &w, &h);
    ASSERT_TRUE(p);
    ASSERT_EQ(w, 320); ASSERT_EQ(h, 64);
    for (int k = 0; k < 5; k++)
        for (int y = 0; y < 64; y++)
            for (int x = 0; x < 64; x++) {
                // Distances are taken from pixel centres to the middle of each 64-pixel cell.
                // Beyond 31 the cell is empty, down to 25.5 lies the bright ring, and down to 23
                // the dark band; nearer the centre nothing is checked here, because the digit may
                // cover it.
                double dx = x + 0.5 - 32, dy = y + 0.5 - 32, r = std::sqrt(dx * dx + dy * dy);
                const uint8_t *q = p + 4 * ((size_t)y * w + 64 * k + x);
                if (r >= 31) {
                    ASSERT_EQ(q[3], 0);
                } else if (r > 25.5) {
                    ASSERT_EQ(q[0], 176); ASSERT_EQ(q[2], 255);
                } else if (r > 23) {
                    ASSERT_EQ(q[0], 16); ASSERT_EQ(q[1], 22);
                }
            }
    // Each disc carries its white digit, centred.
    std::vector<uint8_t> v(p, p + (size_t)w * h * 4);
    for (int k = 0; k < 5; k++) {
        Tinta t;
        for (int y = 0; y < 64; y++)
            for (int x = 0; x < 64; x++) {
                const uint8_t *q = &v[4 * ((size_t)y * w + 64 * k + x)];
                // The disc is opaque, so alpha cannot separate the digit from it as it does on an
                // empty canvas. Near-white is looked for in all three channels instead, which
                // leaves out the ring with its red of 176.
                if (q[0] > 240 && q[1] > 240 && q[2] > 240)
                    t.x0 = std::min(t.x0, x), t.x1 = std::max(t.x1, x), t.y0 = std::min(t.y0, y), t.y1 = std::max(t.y1, y);
            }
        EXPECT_NEAR(t.y1 - t.y0 + 1, 32, 2) << k;
        EXPECT_NEAR((t.x0 + t.x1 + 1) / 2.0, 32, 2) << k;
    }
}

// ---- Recognition ----

TEST(AnimeHuellas, BusquedaYTablasVacias) {
    anime_vaciar_huellas();
    // Starts at a value that is not the answer, so the 0 read below can only have been written by
    // the call.
    uint32_t n = 9;
    const EntradaHuellaCarta *t = anime_tabla_chica(&n);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(anime_buscar_huella(t, n, 0), 0u);
    EXPECT_EQ(anime_reconocer_vram(0, 0, true), 0u);  // no VRAM copy: no art
    // The pairs are a hash and a card number, out of order on purpose. They are sorted with the
    // module's comparator before any lookup; the two entries for hash 30 may end up in either
    // order, which is why both of their cards are accepted.
    EntradaHuellaCarta e[] = {{50, 3}, {10, 1}, {30, 7}, {30, 8}, {70, 0}};
    qsort(e, 5, sizeof e[0], anime_comparar_huella);
    EXPECT_EQ(anime_buscar_huella(e, 5, 10), 1u);
    uint32_t doble = anime_buscar_huella(e, 5, 30);
    EXPECT_TRUE(doble == 7 || doble == 8);
    EXPECT_EQ(anime_buscar_huella(e, 5, 50), 3u);
    EXPECT_EQ(anime_buscar_huella(e, 5, 70), 0u);  // card 0 counts as none
    EXPECT_EQ(anime_buscar_huella(e, 5, 40), 0u);
}

TEST(AnimeDigitos, FilasYCifras) {
    // Each glyph is x, y and value. They come unsorted: 2 at 0.3, 1 at 0.1 and two zeros further
    // right read as 1200. A second row lower down is the DEF, as in 15 over 800. Values from 10 up
    // are glyphs that are not digits and are skipped, so 10, 4, 12 reads as 4, and a row with
    // nothing but such glyphs gives -1.
    struct Caso {
        std::vector<DigitoMano> d;
        int32_t atk, def;
    } casos[] = {
        {{}, -1, -1},
        {{{0.3f, 0.2f, 2}, {0.1f, 0.2f, 1}, {0.5f, 0.2f, 0}, {0.7f, 0.2f, 0}}, 1200, -1},
        {{{0.1f, 0.2f, 1}, {0.2f, 0.2f, 5}, {0.1f, 0.6f, 8}, {0.2f, 0.6f, 0}, {0.3f, 0.6f, 0}}, 15, 800},
        {{{0.1f, 0.2f, 10}, {0.2f, 0.2f, 4}, {0.3f, 0.2f, 12}}, 4, -1},
        {{{0.1f, 0.2f, 11}}, -1, -1},
    };
    for (const Caso &c : casos) {
        int32_t a, d;
        anime_digitos_valor(c.d.data(), (uint32_t)c.d.size(), &a, &d);
        EXPECT_EQ(a, c.atk);
        EXPECT_EQ(d, c.def);
    }
    // Ten digits and more saturate instead of overflowing.
    std::vector<DigitoMano> largo;
    for (int i = 0; i < 24; i++) largo.push_back({0.01f * i, 0.3f, 9});
    int32_t a, d;
    anime_digitos_valor(largo.data(), 24, &a, &d);
    EXPECT_EQ(a, 999999);
}

PrimitivaDescrita prim(uint32_t px, uint32_t py, uint32_t cx, uint32_t cy, uint32_t u0, uint32_t v0, uint32_t u1,
                       uint32_t v1, uint32_t y0 = 100, uint32_t vertices = 4) {
    // Fields not given stay at zero, x0 and x1 among them, so a signature that looked at the
    // horizontal position would see 0. The height is fixed at 10 lines because these tests vary
    // the top line, not the size.
    PrimitivaDescrita p{};
    p.texturada = 1;
    p.pagina_x = px, p.pagina_y = py, p.clut_x = cx, p.clut_y = cy;
    p.u_min = u0, p.v_min = v0, p.u_max = u1, p.v_max = v1;
    p.y0 = y0, p.y1 = y0 + 10, p.vertices = vertices;
    return p;
}

TEST(AnimeFirmas, CadaFirmaYSusCasiAciertos) {
    using F = bool (*)(const PrimitivaDescrita *);
    struct Caso {
        const char *nombre;
        F f;
        PrimitivaDescrita p;
        bool si;
    } casos[] = {
        {"marca", anime_es_marca_vista, prim(704, 0, 720, 252, 0, 0, 8, 8, 59), true},
        {"marca baja", anime_es_marca_vista, prim(704, 0, 720, 252, 0, 0, 8, 8, 60), false},
        {"marca clut", anime_es_marca_vista, prim(704, 0, 721, 252, 0, 0, 8, 8, 10), false},
        {"bandeja", anime_es_bandeja, prim(960, 256, 256, 240, 0, 0, 8, 8), true},
        {"bandeja clut", anime_es_bandeja, prim(960, 256, 256, 241, 0, 0, 8, 8), false},
        {"foto campo", anime_es_foto_campo, prim(960, 256, 336, 240, 0, 0, 8, 8), true},
        {"foto campo clut", anime_es_foto_campo, prim(960, 256, 337, 240, 0, 0, 8, 8), false},
        {"marco mano", anime_es_marco_mano, prim(896, 256, 0, 0, 0, 128, 52, 186), true},
        {"marco mano u", anime_es_marco_mano, prim(896, 256, 0, 0, 0, 128, 53, 186), false},
        {"marco mano v", anime_es_marco_mano, prim(896, 256, 0, 0, 0, 129, 52, 186), false},
        {"miniatura", anime_es_miniatura, prim(896, 256, 0, 0, 0, 192, 50, 252), true},
        {"miniatura v", anime_es_miniatura, prim(896, 256, 0, 0, 0, 192, 50, 253), false},
        {"dorso", anime_es_dorso_chico, prim(896, 256, 0, 0, 56, 128, 106, 188), true},
        {"dorso u", anime_es_dorso_chico, prim(896, 256, 0, 0, 57, 128, 106, 188), false},
        {"panel", anime_es_panel_ancho, prim(896, 0, 0, 0, 10, 10, 48, 40), true},
        {"panel estrecho", anime_es_panel_ancho, prim(896, 0, 0, 0, 10, 10, 47, 40), false},
        {"digito", anime_es_digito_mano, prim(896, 256, 0, 0, 16, 88, 23, 95), true},
        {"digito ancho", anime_es_digito_mano, prim(896, 256, 0, 0, 16, 88, 24, 95), false},
        {"grande 768", anime_es_carta_grande, prim(768, 256, 256, 253, 0, 0, 8, 8), true},
        {"grande clut", anime_es_carta_grande, prim(768, 256, 256, 254, 0, 0, 8, 8), false},
        {"grande 0", anime_es_carta_grande, prim(0, 256, 0, 255, 0, 0, 8, 8), true},
        {"grande 960", anime_es_carta_grande, prim(960, 256, 7, 248, 0, 0, 8, 8), true},
        {"grande tres", anime_es_carta_grande, prim(960, 256, 7, 248, 0, 0, 8, 8, 100, 3), false},
        {"resultado", anime_es_resultado, prim(768, 256, 0, 0, 128, 0, 143, 62), true},
        {"resultado bajo", anime_es_resultado, prim(768, 256, 0, 0, 128, 0, 143, 61), false},
        {"resultado u", anime_es_resultado, prim(768, 256, 0, 0, 129, 0, 143, 62), false},
        {"fusion", anime_es_numero_fusion, prim(704, 0, 0, 0, 32, 184, 47, 199), true},
        {"fusion 80", anime_es_numero_fusion, prim(704, 0, 0, 0, 80, 184, 95, 199), false},
        {"fusion u", anime_es_numero_fusion, prim(704, 0, 0, 0, 33, 184, 48, 199), false},
        {"cursor", anime_es_cursor_mano, prim(704, 0, 544, 252, 0, 0, 8, 8, 150), true},
        {"cursor alto", anime_es_cursor_mano, prim(704, 0, 544, 252, 0, 0, 8, 8, 149), false},
        {"puntero", anime_es_puntero_mano, prim(704, 0, 640, 250, 0, 0, 15, 15), true},
        {"puntero 16", anime_es_puntero_mano, prim(704, 0, 640, 250, 0, 0, 16, 15), false},
        {"iconos", anime_es_iconos_panel, prim(960, 256, 0, 255, 0, 128, 16, 144), true},
        {"iconos v", anime_es_iconos_panel, prim(960, 256, 0, 255, 0, 128, 16, 145), false},
    };
    for (const Caso &c : casos) {
        EXPECT_EQ(c.f(&c.p), c.si) << c.nombre;
        // The same values without a texture must be refused. The page, CLUT and texel fields mean
        // nothing for a flat primitive, yet they could hold matching numbers by chance.
        PrimitivaDescrita sin = c.p;
        sin.texturada = 0;
        EXPECT_FALSE(c.f(&sin)) << c.nombre << " sin textura";
    }
}

TEST(AnimeFirmas, TinteYQuad) {
    PrimitivaDescrita p = prim(0, 0, 0, 0, 0, 0, 10, 20);
    p.r = 30, p.g = 60, p.b = 91;
    // The tint is the average of the channels, (30 + 60 + 91) / 3 cut to 60, with 1 as its lowest
    // value. Raw and untextured primitives ignore their vertex colour and give 128, the neutral
    // shade.
    EXPECT_EQ(anime_tinte(&p), 60);
    p.r = p.g = p.b = 0;
    EXPECT_EQ(anime_tinte(&p), 1);
    p.r = p.g = p.b = 255;
    EXPECT_EQ(anime_tinte(&p), 255);
    p.cruda = 1;
    EXPECT_EQ(anime_tinte(&p), 128);
    p.cruda = 0, p.texturada = 0;
    EXPECT_EQ(anime_tinte(&p), 128);

    // Mirrored: texture u runs right to left on the screen.
    p = prim(0, 0, 0, 0, 0, 0, 10, 20);
    // The drawing area's origin is taken off the vertex positions, so x 115 becomes 110 and y 207
    // becomes 200. Corners come out in texture order: the lowest u and v first, then the highest
    // u, then the highest v, and last both. The mirrored vertex with u 0 is on the right, which
    // puts x[0] at 110 and x[1] at 100.
    p.area_x = 5, p.area_y = 7;
    const uint32_t X[4] = {105, 115, 105, 115}, Y[4] = {207, 207, 227, 227};
    const uint32_t U[4] = {10, 0, 10, 0}, V[4] = {0, 0, 20, 20};
    for (int i = 0; i < 4; i++) p.x[i] = X[i], p.y[i] = Y[i], p.u[i] = U[i], p.v[i] = V[i];
    float x[4], y[4], w, h;
    ASSERT_TRUE(anime_quad_primitiva(&p, x, y, &w, &h));
    EXPECT_EQ(x[0], 110); EXPECT_EQ(x[1], 100); EXPECT_EQ(y[0], 200); EXPECT_EQ(y[2], 220);
    EXPECT_EQ(w, 11); EXPECT_EQ(h, 21);
    // Rotated a quarter turn: corners follow the texture.
    const uint32_t U2[4] = {0, 0, 10, 10}, V2[4] = {20, 0, 20, 0};
    for (int i = 0; i < 4; i++) p.u[i] = U2[i], p.v[i] = V2[i];
    ASSERT_TRUE(anime_quad_primitiva(&p, x, y, &w, &h));
    EXPECT_EQ(x[0], 110); EXPECT_EQ(y[0], 200);  // vertex 1: u 0, v 0
    EXPECT_EQ(x[3], 100); EXPECT_EQ(y[3], 220);  // vertex 2: u 10, v 20
    // Vertices 1 and 3 now both stand at u 10, v 0, so no vertex is left for the corner u 0, v 0.
    // With a corner missing the quad cannot be laid out and is refused.
    p.u[1] = 10;  // two corners on one index
    EXPECT_FALSE(anime_quad_primitiva(&p, x, y, &w, &h));
    // A sprite: corners from its first vertex and texel size.
    p = prim(0, 0, 0, 0, 0, 0, 47, 55, 100, 1);
    // A sprite has a single vertex, so its size comes from its texels, both ends included: 0 to 47
    // is 48 wide and 0 to 55 is 56 high, which takes (30, 40) to (78, 96).
    p.x[0] = 30, p.y[0] = 40;
    ASSERT_TRUE(anime_quad_primitiva(&p, x, y, &w, &h));
    EXPECT_EQ(x[3], 78); EXPECT_EQ(y[3], 96);
}

// ---- Field mapping ----

struct AnimeCampo : testing::Test {
    MaquinaPrueba m{false};
    DueloSintetico duelo;
    void SetUp() override {
        mods_contexto = &m.ctx;
        mods_cuadro_contador = 10;
        anime_reiniciar_dibujo();
    }
    void TearDown() override { mods_contexto = nullptr; }
    // Drops the pictures noted since the last mapping.
    void puntos_limpios() { anime_mapear_campo(); }
    void monstruo(int s, uint16_t carta, int16_t x, int16_t y, uint16_t banderas = BANDERA_PRESENTE) {
        duelo.casillas[s].objeto = DueloSintetico::objeto(s);
        duelo.casillas[s].carta = carta;
        // ATK is 1000 plus the card number, so an entry of the map shows by its ATK which slot it
        // was filled from.
        duelo.casillas[s].atk = 1000 + carta, duelo.casillas[s].def = 500;
        duelo.casillas[s].banderas = banderas;
        duelo.objetos[s].x = x, duelo.objetos[s].y = y;
    }
    // Last frame's pictures, then this frame's mapping.
    void cuadro(const std::vector<std::pair<float, float>> &centros) {
        duelo.escribir(m);
        // Mapping uses up the pictures noted since the mapping before it. Running it once first
        // throws away those left by earlier probes, since anime_buscar_campo notes the picture it
        // is asked about.
        puntos_limpios();
        for (auto [x, y] : centros) {
            PrimitivaDescrita p{};
            // A box of 5 pixels around the point makes its centre the given coordinates, which is
            // the position that the mapping pairs with a slot.
            p.x0 = (uint32_t)x - 5, p.x1 = (uint32_t)x + 5, p.y0 = (uint32_t)y - 5, p.y1 = (uint32_t)y + 5;
            anime_buscar_campo(&p);
        }
        anime_mapear_campo();
    }
    std::vector<uint32_t> cartas() {
        int32_t n;
        const EntradaCampoAnime *e = anime_mapa_campo(&n);
        std::vector<uint32_t> v;
        for (int32_t i = 0; i < n; i++) v.push_back(e[i].carta);
        return v;
    }
};

TEST_F(AnimeCampo, FilasSeEmparejanYLasDesigualesNo) {
    // The rival's row is the far one (larger object y, top of the screen), ours the near.
    monstruo(5, 11, 100, 60);
    monstruo(6, 12, 200, 60);
    monstruo(20, 21, 150, 180);
    monstruo(21, 22, 120, 180, BANDERA_PRESENTE | BANDERA_BOCA_ABAJO);  // never mapped
    duelo.casillas[7].objeto = 0x80001000u, duelo.casillas[7].carta = 0;  // no card: skipped
    // The pictures arrive out of order and with y 170 and 172 in the same row, so rows have to be
    // grouped with some tolerance and then ordered by x. The upper row has one picture for card
    // 21, and the lower one pairs x 90 with card 11 and x 210 with card 12.
    cuadro({{210, 170}, {90, 172}, {140, 50}});
    EXPECT_EQ(cartas(), (std::vector<uint32_t>{21, 11, 12}));
    int32_t n;
    const EntradaCampoAnime *e = anime_mapa_campo(&n);
    ASSERT_EQ(n, 3);
    EXPECT_EQ(e[1].x, 90); EXPECT_EQ(e[1].y, 172); EXPECT_EQ(e[1].atk, 1011u); EXPECT_EQ(e[1].casilla, 5u);

    PrimitivaDescrita cerca{}, borde{};
    cerca.x0 = 85, cerca.x1 = 105, cerca.y0 = 160, cerca.y1 = 180;  // centre (95, 170)
    borde.x0 = 94, borde.x1 = 114, borde.y0 = 162, borde.y1 = 182;  // centre (104, 172): 14 px off
    EXPECT_EQ(anime_buscar_campo(&cerca), 1);
    EXPECT_EQ(anime_buscar_campo(&borde), -1);

    // With rows or cards missing there is no telling which picture belongs to which slot. The row
    // is left unpaired, because a wrong pairing would paint another card's face.
    cuadro({{210, 170}, {90, 172}});  // one row of pictures for two rows of slots
    EXPECT_TRUE(cartas().empty());
    cuadro({{210, 170}, {140, 50}});  // our row is one picture short: only the rival's pairs
    EXPECT_EQ(cartas(), (std::vector<uint32_t>{21}));

    // The rival's turn view turns the field round: its row comes nearest.
    duelo.globales[GLOBAL_TURNO] = 1;
    PrimitivaDescrita marca = prim(704, 0, 720, 252, 0, 0, 8, 8, 10);
    anime_gancho_dibujo(&marca, nullptr);
    duelo.escribir(m);
    ASSERT_TRUE(anime_turno_rival());
    // The same slots are now seen from the other side: our row is the upper one, and it comes out
    // as 12, 11 where it was 11, 12 before. Left and right change places along with near and far.
    cuadro({{210, 50}, {90, 52}, {140, 170}});
    EXPECT_EQ(cartas(), (std::vector<uint32_t>{12, 11, 21}));
}

TEST_F(AnimeCampo, ObjetoAltoSeLeePorElBus) {
    monstruo(5, 30, 100, 180);
    // Points slot 5 at an object outside the ones the synthetic duel writes. The coordinates given
    // to monstruo no longer count, and the right ones have to be written through the bus after
    // duelo.escribir.
    duelo.casillas[5].objeto = 0x801FFF00u;
    duelo.escribir(m);
    bus_escribir16(&m.ctx, 0x801FFF00u + OBJETO_X, 100);
    bus_escribir16(&m.ctx, 0x801FFF00u + OBJETO_Y, 180);
    PrimitivaDescrita p{};
    p.x0 = 95, p.x1 = 105, p.y0 = 175, p.y1 = 185;
    anime_buscar_campo(&p);
    anime_mapear_campo();
    EXPECT_EQ(cartas(), (std::vector<uint32_t>{30}));
}

TEST(AnimeDibujo, SubRectanguloSobreLaMiniatura) {
    struct Caso {
        int32_t proporcion;
        float s0, t0, s1, t1;
    } casos[] = {
        // W 52, H 60: picture 48 x 56; a face of height 56 is 56000/1461 = 38.33 wide.
        {1461, ((48 - 56000.0f / 1461) / 2 + 3.5f) / 52, 2.0f / 60, ((48 - 56000.0f / 1461) / 2 + 3.5f + 56000.0f / 1461) / 52, 2.0f / 60 + 14.0f / 15},
        {1000, 3.5f / 52, 2.0f / 60, 51.5f / 52, 2.0f / 60 + 14.0f / 15},
    };
    for (const Caso &c : casos) {
        anime_ajustes.proporcion = c.proporcion;
        float s[4];
        // The two fractions cut the 52 x 60 box down to the picture: 52 * 12/13 is 48 and 60 *
        // 14/15 is 56. At proportion 1000 a face 56 high would be 56 wide, more than the picture,
        // so the full 48 is used, from 3.5 to 51.5.
        ASSERT_TRUE(anime_sub_miniatura(52, 60, 12.0f / 13, 14.0f / 15, s));
        EXPECT_NEAR(s[0], c.s0, 1e-5); EXPECT_NEAR(s[1], c.t0, 1e-5);
        EXPECT_NEAR(s[2], c.s1, 1e-5); EXPECT_NEAR(s[3], c.t1, 1e-5);
    }
}

}  // namespace

namespace {

// ---- Slot 2 ----

TEST_F(AnimeCampo, BandejaCursorYDigitosDeFusion) {
    duelo.escribir(m);  // phase 4: the hand
    PrimitivaDescrita marca = prim(704, 0, 720, 252, 0, 0, 8, 8, 10);
    PrimitivaDescrita bandeja = prim(960, 256, 256, 240, 0, 0, 8, 8, 215);
    PrimitivaDescrita pieza_640 = prim(640, 0, 640, 230, 0, 0, 8, 8, 210);
    PrimitivaDescrita pieza_896 = prim(896, 256, 0, 0, 0, 96, 8, 111, 210);
    PrimitivaDescrita pieza_alta = prim(640, 0, 640, 230, 0, 0, 8, 8, 190);  // above the tray band
    struct Caso {
        int32_t mascara;
        uint32_t bandeja, piezas;
    } casos[] = {{0, 0, 0}, {1, 1, 0}, {2, 0, 1}, {3, 1, 1}};
    for (const Caso &c : casos) {
        anime_ajustes.sin_bandeja = c.mascara;
        EXPECT_EQ(anime_gancho_dibujo(&marca, nullptr), 0u);
        ASSERT_TRUE(anime_vista_mano());
        EXPECT_EQ(anime_gancho_dibujo(&bandeja, nullptr), c.bandeja) << c.mascara;
        EXPECT_EQ(anime_gancho_dibujo(&pieza_640, nullptr), c.piezas) << c.mascara;
        EXPECT_EQ(anime_gancho_dibujo(&pieza_896, nullptr), c.piezas) << c.mascara;
        EXPECT_EQ(anime_gancho_dibujo(&pieza_alta, nullptr), 0u) << c.mascara;
    }
    // The game's cursor over hand position 3.
    PrimitivaDescrita cursor = prim(704, 0, 544, 252, 0, 0, 8, 8, 160);
    // Hand positions are 60 pixels apart starting at x 6. 206 is 200 pixels in, a third of the way
    // into position 3, and 900 would be far beyond the hand and is held to position 4.
    cursor.x0 = 6 + 180 + 20;
    EXPECT_EQ(anime_gancho_dibujo(&cursor, nullptr), 1u);
    EXPECT_EQ(anime_cursor_cuadro(), 3);
    cursor.x0 = 900;
    anime_gancho_dibujo(&cursor, nullptr);
    EXPECT_EQ(anime_cursor_cuadro(), 4);
    // Without badges the game's fusion-order digit stays.
    PrimitivaDescrita digito = prim(704, 0, 0, 0, 32, 184, 47, 199);
    EXPECT_EQ(anime_gancho_dibujo(&digito, nullptr), 0u);
    // Out of the hand view the tray stays.
    mods_cuadro_contador += 61;
    anime_ajustes.sin_bandeja = 3;
    EXPECT_EQ(anime_gancho_dibujo(&bandeja, nullptr), 0u);
}

}  // namespace

TEST_F(Anime, MiniaturaDelCampoConSuCara) {
    pack_completo({"normal"}, false);
    mod("{\"activa\": true, \"clasesNombres\": [\"normal\"]}");
    iniciar();
    ASSERT_EQ(anime_ajustes.activo, 1u) << errores;
    DueloSintetico duelo;
    // One card and one picture make one row on each side, so they pair even though the object at
    // (10, 20) and the picture at (120, 100) have unrelated coordinates.
    duelo.casillas[5].objeto = DueloSintetico::objeto(5);
    duelo.casillas[5].carta = 3;
    duelo.casillas[5].atk = 1200, duelo.casillas[5].def = 700;
    duelo.casillas[5].banderas = BANDERA_PRESENTE;
    duelo.objetos[5].x = 10, duelo.objetos[5].y = 20;
    duelo.escribir(m);
    PrimitivaDescrita p = prim(896, 256, 0, 0, 0, 192, 51, 251, 100, 1);
    p.area_x = 0, p.area_y = 0;
    p.x[0] = 120, p.y[0] = 100, p.x0 = 120, p.x1 = 172, p.y1 = 160;
    p.r = p.g = p.b = 100;
    mods_cuadro_contador = 5;
    DibujoHd d;
    while (hd_sacar_dibujo(&d)) {}
    EXPECT_EQ(anime_gancho_dibujo(&p, nullptr), 0u);  // no mapping yet: the game's picture
    // Advancing the frame counter is what lets the mapping run, over the picture noted in frame 5.
    // In the first frame nothing has been paired yet, so the game's own picture stays visible.
    mods_cuadro_contador = 6;
    ASSERT_EQ(anime_gancho_dibujo(&p, nullptr), 1u);
    ASSERT_TRUE(hd_sacar_dibujo(&d));
    EXPECT_EQ(d.imagen, anime_atlas());
    ASSERT_EQ(d.es_malla, 1u);
    ASSERT_EQ(d.vertices, 6u);
    float s[4];
    anime_sub_miniatura(52, 60, 12.0f / 13, 14.0f / 15, s);
    float uv[4];
    // Asking with the same card, class and numbers finds the place that the hook has just used,
    // without painting again, so its texture corners can serve as the expected ones.
    anime_uv_lugar(anime_lugar_atlas(3, 0, 1200, 700, 0, nullptr), uv);
    // The face is a mesh of two triangles: vertex 0 is the top left corner and vertex 4 the bottom
    // right. These two fix the rectangle and its texture.
    EXPECT_NEAR(d.puntero[0].x, 120 + 52 * s[0], 1e-3);
    EXPECT_NEAR(d.puntero[0].y, 100 + 60 * s[1], 1e-3);
    EXPECT_NEAR(d.puntero[4].x, 120 + 52 * s[2], 1e-3);
    EXPECT_NEAR(d.puntero[4].y, 100 + 60 * s[3], 1e-3);
    EXPECT_FLOAT_EQ(d.puntero[0].u, uv[0]);
    EXPECT_FLOAT_EQ(d.puntero[4].v, uv[3]);
    EXPECT_EQ(d.puntero[0].brillo, 100);
    EXPECT_EQ(d.puntero[0].alfa, 255);
    while (hd_sacar_dibujo(&d)) {}
}

TEST_F(Anime, SinLienzoParaElAtlas) {
    pack_completo({"normal"}, false);
    mod("{\"activa\": true, \"clasesNombres\": [\"normal\"]}");
    std::vector<IdImagenHd> tomados;
    // Takes canvases until none is left, so the atlas cannot get one. They are released right
    // after the start, before the checks, so that later tests find them free again.
    for (IdImagenHd id; (id = lienzo_crear(1, 1)) != 0;) tomados.push_back(id);
    iniciar();
    for (IdImagenHd id : tomados) lienzo_liberar(id);
    EXPECT_NE(errores.find("cartas anime: no hay lugar para el atlas"), std::string::npos) << errores;
    EXPECT_EQ(anime_ajustes.activo, 0u);
    EXPECT_EQ(anime_lugar_atlas(1, 0, 0, 0, 0, nullptr), -1);
}

TEST_F(Anime, InsigniaSobreElDigitoDeFusion) {
    pack_completo({"normal"});
    struct Caso {
        const char *forma;
        // The badge follows the face's corner and not the game's frame. Stretched, a 48 wide face
        // is 70.1 high against a picture of 56, so the badge goes up 14 pixels; narrowed, the face
        // is 38.3 wide and starts 5 further right; at proportion 1000 the narrowed face fills the
        // width and nothing moves.
        int32_t proporcion, ox, oy;
    } casos[] = {{"estirar", 1461, 0, (int32_t)std::lround(56 - 1461 * 48 / 1000.0)},
                 {"angostar", 1461, (int32_t)std::lround((48 - 56000.0 / 1461) / 2), 0},
                 {"angostar", 1000, 0, 0}};
    for (const Caso &c : casos) {
        mod(std::string("{\"activa\": true, \"forma\": \"") + c.forma + "\", \"diseno\": {\"proporcion\": " +
            std::to_string(c.proporcion) + "}, \"clasesNombres\": [\"normal\"]}");
        iniciar();
        ASSERT_NE(anime_insignias(), 0u) << errores;
        // The fusion digits are 16 texels wide, so u 32 is the third glyph. The badge discs are 64
        // wide in the same order, which puts the matching one at u 128.
        PrimitivaDescrita p = prim(704, 0, 0, 0, 32, 184, 47, 199, 150, 1);  // the game's "3"
        p.x[0] = 200, p.y[0] = 150;
        DibujoHd d;
        while (hd_sacar_dibujo(&d)) {}
        EXPECT_EQ(anime_gancho_dibujo(&p, nullptr), 1u);
        ASSERT_TRUE(hd_sacar_dibujo(&d));
        EXPECT_EQ(d.imagen, anime_insignias());
        EXPECT_EQ(d.x, 201 + c.ox) << c.forma << " " << c.proporcion;
        EXPECT_EQ(d.y, 151 + c.oy) << c.forma << " " << c.proporcion;
        EXPECT_EQ(d.ancho, 15);
        EXPECT_EQ(d.u, 128);  // the disc showing 3
        EXPECT_EQ(d.ancho_fuente, 64);
        anime_reiniciar();
    }
}

// A pack folder whose font path would not fit its buffer: refused, never cut into
// another path.
TEST_F(Anime, RutaDeLetraDemasiadoLarga) {
    const size_t CARPETA = 1080;  // + "/fuentes/numeros-carta.ttf" is over 1099
    std::string u = prueba_carpeta() + "/largo";
    while (u.size() + 200 + 8 < CARPETA) u += "/" + std::string(199, 'a');
    // "/mods/p" adds 7 characters, so the user folder must be 7 shorter than the target.
    // Directories of 199 letters bring it close without exceeding the length that file systems
    // commonly allow for one name, and this last one, from 1 to 200 letters, makes up the exact
    // difference.
    u += "/" + std::string(CARPETA - 7 - u.size() - 1, 'b');
    usuario = u;
    mods = u + "/mods";
    fs::create_directories(mods);
    snprintf(mods_carpeta_usuario, sizeof mods_carpeta_usuario, "%s", u.c_str());
    pack_completo({"normal"});
    mod("{\"activa\": true, \"clasesNombres\": [\"normal\"]}");
    iniciar();
    // Confirms that the long folder itself was accepted whole. If it had been cut earlier, the
    // message about the font path would prove nothing.
    ASSERT_EQ(strlen(packs_carpeta()), CARPETA) << registro;
    EXPECT_EQ(anime_ajustes.activo, 1u) << errores;
    EXPECT_NE(errores.find("cartas anime: sin letra para los números (ruta demasiado larga)"), std::string::npos)
        << errores;
    EXPECT_FALSE(anime_hay_fuente());
    fs::remove_all(prueba_carpeta() + "/largo");
}

namespace {

TEST_F(AnimeCampo, PunteroRedibujadoDesdeSusTexeles) {
    duelo.escribir(m);  // phase 4: the hand
    anime_ajustes.sin_bandeja = 3;
    // Four-bit texels go four to a VRAM word, so 16 x 16 of them take 4 words on each of 16 rows.
    // This is also why u 16 lies 4 words into the page in the upload below.
    uint16_t tex[16 * 4], clut[16];
    for (int i = 0; i < 64; i++) tex[i] = (uint16_t)(i * 0x0F1Du);
    // Colour 0 is the zero word, which is drawn as transparent. The others carry the top bit, so
    // none of them can be zero by accident.
    for (int i = 0; i < 16; i++) clut[i] = (uint16_t)(i ? 0x8000 | i * 0x0421 : 0);
    hd_al_subir_vram(704 + 16 / 4, 32, 4, 16, tex);  // u_min 16, v_min 32
    hd_al_subir_vram(640, 250, 16, 1, clut);
    PrimitivaDescrita marca = prim(704, 0, 720, 252, 0, 0, 8, 8, 10);
    PrimitivaDescrita foto = prim(960, 256, 320, 240, 0, 0, 8, 8, 80);
    // Gives the field picture a box from x 100 to 140. The pointer is drawn over this box and not
    // where the game put it, so its x is the centre, 120, less half of its 16 pixels.
    foto.x0 = 100, foto.x1 = 140, foto.y1 = 120;
    PrimitivaDescrita puntero = prim(704, 0, 640, 250, 16, 32, 31, 47, 130);
    DibujoHd d;
    while (hd_sacar_dibujo(&d)) {}
    anime_gancho_dibujo(&marca, nullptr);
    anime_gancho_dibujo(&foto, nullptr);
    ASSERT_EQ(anime_gancho_dibujo(&puntero, nullptr), 1u);
    ASSERT_TRUE(hd_sacar_dibujo(&d));
    EXPECT_EQ(d.x, 112);  // centre of the box minus 8
    EXPECT_EQ(d.y, 119);
    EXPECT_EQ(d.ancho, 16);
    int32_t w, h;
    const uint8_t *l = lienzo_pixeles(d.imagen, &w, &h);
    ASSERT_TRUE(l);
    std::vector<uint8_t> modelo(64 * 64 * 4);
    for (int ty = 0; ty < 16; ty++)
        for (int tx = 0; tx < 16; tx++) {
            // The lowest four bits of a word are the leftmost texel: texel 5 is in word 1, shifted
            // by 4. Each one then fills a 4 x 4 block of the 64 x 64 canvas, with no smoothing
            // between them.
            uint16_t c = clut[(tex[ty * 4 + tx / 4] >> (4 * (tx % 4))) & 15];
            for (int j = 0; j < 4; j++)
                for (int i = 0; i < 4; i++) {
                    uint8_t *q = &modelo[4 * ((ty * 4 + j) * 64 + tx * 4 + i)];
                    q[0] = (uint8_t)((c & 31) * 255 / 31), q[1] = (uint8_t)(((c >> 5) & 31) * 255 / 31);
                    q[2] = (uint8_t)(((c >> 10) & 31) * 255 / 31), q[3] = c ? 255 : 0;
                }
        }
    EXPECT_EQ(memcmp(l, modelo.data(), modelo.size()), 0);
    // Two frames later the box is stale: hidden, not redrawn.
    mods_cuadro_contador += 2;
    anime_gancho_dibujo(&marca, nullptr);
    EXPECT_EQ(anime_gancho_dibujo(&puntero, nullptr), 1u);
    EXPECT_FALSE(hd_sacar_dibujo(&d));
}

}  // namespace

namespace {

// With the 3D field shown the game's field pictures, the upper duel screen and, in
// its field view, every primitive give way to it.
TEST_F(AnimeCampo, ConElCampo3DVisible) {
    // Each case states the phase, what else is on the screen and whether the hook must hide the
    // primitive (1) or let it through (0). The pairs with and without a window matter most: with a
    // window open the game's own drawing has to remain visible.
    struct Caso {
        const char *nombre;
        uint32_t fase;
        bool marca, ventana, vista_campo;
        PrimitivaDescrita p;
        uint32_t esperado;
    };
    PrimitivaDescrita plana{};  // untextured
    plana.vertices = 3;
    plana.y0 = 100, plana.y1 = 120;
    PrimitivaDescrita plana_baja = plana;
    plana_baja.y0 = 125, plana_baja.y1 = 140;
    // Same height as the primitive that is hidden, but in a drawing area starting at x 640. What
    // is drawn there is not the upper part of the duel screen and must survive.
    PrimitivaDescrita lejos = plana;
    lejos.area_x = 640, lejos.x0 = 640, lejos.x1 = 700;
    PrimitivaDescrita marco_alto = prim(896, 256, 0, 0, 0, 128, 51, 187, 60);
    PrimitivaDescrita marco_bajo = prim(896, 256, 0, 0, 0, 128, 51, 187, 146);
    PrimitivaDescrita miniatura = prim(896, 256, 0, 0, 0, 192, 51, 251, 140);
    PrimitivaDescrita digito = prim(704, 0, 0, 0, 32, 184, 47, 199, 150);
    PrimitivaDescrita resultado = prim(768, 256, 0, 0, 0, 0, 63, 127, 150);
    PrimitivaDescrita grande = prim(768, 256, 256, 250, 0, 0, 15, 15, 150);
    PrimitivaDescrita iconos = prim(960, 256, 0, 255, 0, 128, 16, 144, 150);
    const Caso casos[] = {
        {"fase 9: todo", 9, false, false, false, plana_baja, 1},
        {"fase 9: marco", 9, false, false, false, marco_bajo, 1},
        {"fase 9: miniatura", 9, false, false, false, miniatura, 1},
        {"fase 9 con ventana", 9, false, true, false, plana_baja, 0},
        {"fuera de la mano, arriba", 4, false, false, false, plana, 1},
        {"fuera de la mano, abajo", 4, false, false, false, plana_baja, 0},
        {"fuera de la mano, otra zona", 4, false, false, false, lejos, 0},
        {"con ventana, arriba", 4, false, true, false, plana, 0},
        {"mano, arriba", 4, true, false, false, plana, 0},
        {"miniatura", 4, true, false, false, miniatura, 1},
        {"miniatura con ventana", 4, true, true, false, miniatura, 0},
        {"marco arriba", 4, true, false, false, marco_alto, 1},
        {"digito de fusion en fase 7", 7, true, false, false, digito, 1},
        {"digito tras la vista del campo", 4, true, false, true, digito, 1},
        {"digito en la mano", 4, true, false, false, digito, 0},
        {"pieza de resultado en la fusion", 7, true, false, false, resultado, 1},
        {"pieza grande en la fusion", 8, true, false, false, grande, 1},
        {"iconos del panel sobre la carta", 4, true, false, false, iconos, 0},
    };
    for (const Caso &c : casos) {
        // The hook remembers the view marker, the field picture and the big card for some frames.
        // Without this reset, a case that expects no hand view could inherit the one of the case
        // before.
        anime_reiniciar_dibujo();
        campo.activo = 1;
        campo.ultimo_cuadro_ventana = 0;
        duelo.fase(c.fase);
        duelo.escribir(m);
        mods_cuadro_contador = 100;
        if (c.ventana) campo_sellar_ventana();
        ASSERT_TRUE(campo_visible()) << c.nombre;
        if (c.vista_campo) {
            PrimitivaDescrita foto = prim(960, 256, 320, 240, 0, 0, 8, 8, 80);
            // The field picture has to be seen a few frames before the digit, so the counter goes
            // back to 95 for it. That is recent enough to still count at frame 100.
            mods_cuadro_contador = 95;
            duelo.fase(9);
            duelo.escribir(m);
            campo.activo = 0;  // the game's own field view, the 3D field off for it
            anime_gancho_dibujo(&foto, nullptr);
            campo.activo = 1;
            duelo.fase(c.fase);
            duelo.escribir(m);
            mods_cuadro_contador = 100;
        }
        if (c.marca) {
            PrimitivaDescrita marca = prim(704, 0, 720, 252, 0, 0, 8, 8, 10);
            anime_gancho_dibujo(&marca, nullptr);
        }
        campo_simulado.fusionando = c.fase == 7 || c.fase == 8;
        PrimitivaDescrita p = c.p;
        EXPECT_EQ(anime_gancho_dibujo(&p, nullptr), c.esperado) << c.nombre;
    }
    // Panel icons go while the big card was seen in the last 2 frames.
    PrimitivaDescrita pieza = prim(0, 256, 0, 255, 0, 0, 15, 15, 150);
    anime_gancho_dibujo(&pieza, nullptr);
    PrimitivaDescrita iconos_ahora = iconos;
    EXPECT_EQ(anime_gancho_dibujo(&iconos_ahora, nullptr), 1u);
    // The simulated fusion and the field's switch are globals that this fixture's TearDown does
    // not touch, so they are put back by hand.
    campo_simulado = SimuladoCampo{};
    campo.activo = 0;
    campo.ultimo_cuadro_ventana = 0;
}

}  // namespace

// ---- The anime hand, the fusion view and the big card ----

namespace {

// A four-vertex primitive whose texture rectangle lands on the screen rectangle.
PrimitivaDescrita quad(uint32_t px, uint32_t py, uint32_t cx, uint32_t cy, uint32_t u0, uint32_t v0, uint32_t u1,
                       uint32_t v1, int32_t X, int32_t Y, int32_t W, int32_t H) {
    PrimitivaDescrita p = prim(px, py, cx, cy, u0, v0, u1, v1, 0, 4);
    for (int i = 0; i < 4; i++) {
        // Bit 0 of the vertex number picks the right side and bit 1 the lower one, giving top
        // left, top right, bottom left, bottom right. Texture corners use the same bits, so the
        // quad is neither mirrored nor turned.
        p.x[i] = (uint32_t)(X + (i & 1 ? W : 0)), p.y[i] = (uint32_t)(Y + (i & 2 ? H : 0));
        p.u[i] = i & 1 ? u1 : u0, p.v[i] = i & 2 ? v1 : v0;
    }
    p.x0 = p.x[0], p.y0 = p.y[0], p.x1 = p.x[3], p.y1 = p.y[3];
    p.r = p.g = p.b = 128;
    return p;
}

// Opens frame n of the hand view: the counter moves first, and the marker is then noted as seen in
// that frame. Skipping the marker makes the hook treat the frame as something other than the hand.
void marca_cuadro(uint64_t n) {
    mods_cuadro_contador = n;
    PrimitivaDescrita marca = prim(704, 0, 720, 252, 0, 0, 8, 8, 10);
    anime_gancho_dibujo(&marca, nullptr);
}

// Asks where a card drawn at (X, Y) stands in the hand. The checks that use it show 1 for a card
// resting in its slot, 2 for one leaving the hand, 3 for one moving inside it and 0 when the hand
// view does not apply; `k` receives the slot, and dx and dy the distance from its rest point.
int32_t ubicar(float X, float Y, int32_t *k, float *dx, float *dy, float W = 51, float H = 59) {
    const float x[4] = {X, X + W, X, X + W}, y[4] = {Y, Y, Y + H, Y + H};
    return anime_ubicar_mano(x, y, W, H, k, dx, dy);
}

std::vector<DibujoHd> sacar() {
    std::vector<DibujoHd> v;
    DibujoHd d;
    while (hd_sacar_dibujo(&d)) v.push_back(d);
    return v;
}

TEST_F(AnimeCampo, UbicarUnaCartaDeLaMano) {
    duelo.escribir(m);  // phase 4, five cards in each hand
    anime_ajustes.proporcion = 1461;
    int32_t k;
    float dx, dy;
    marca_cuadro(100);
    for (int i = 0; i < 5; i++) EXPECT_EQ(ubicar(14 + 60 * i, i == 3 ? 141 : 146, &k, &dx, &dy), 1) << i;
    EXPECT_EQ(ubicar(14 + 180, 141, &k, &dx, &dy), 1);  // raised by the game: still at rest
    EXPECT_EQ(k, 3); EXPECT_EQ(dx, 0); EXPECT_EQ(dy, -5);
    EXPECT_EQ(ubicar(14 + 180, 130, &k, &dx, &dy), 3);  // off its slot with a row that did not rest
    marca_cuadro(101);  // last frame had its cards at rest
    // f is how far the card has risen out of 56 pixels. While rising it also drifts towards x 134,
    // and x' undoes that drift: at f 0.5, (164 - 67) / 0.5 = 194, the rest point of slot 3. Near
    // the top or near the middle this says little, so the slot tracked last is kept. That makes
    // the order of the rows matter: the third answers 3 because the second found 3.
    struct Caso {
        const char *nombre;
        float x, y;
        int32_t esperado, casilla;
    } casos[] = {
        {"saliendo, f sobre 0.9", 40, 146 - 56 * 0.95f, 2, 2},  // the last track position (2 at start)
        {"saliendo por x'", 164, 118, 2, 3},                    // f 0.5: x' = 194, slot 3
        {"saliendo, f sobre 0.9 otra vez", 40, 92, 2, 3},
        {"saliendo cerca del centro", 134, 96, 2, 3},
        {"x' lejos de toda casilla", 119, 118, 2, 2},  // x' = 104: the clamped slot
        {"repartida", 14 + 240, 152, 1, 4},
    };
    for (const Caso &c : casos) {
        EXPECT_EQ(ubicar(c.x, c.y, &k, &dx, &dy), c.esperado) << c.nombre;
        EXPECT_EQ(k, c.casilla) << c.nombre;
    }
    marca_cuadro(102);  // a card was just dealt: the hand is moving
    EXPECT_EQ(ubicar(119, 118, &k, &dx, &dy), 3);
    // A jump of many frames followed by five cards at rest ends the state left by the deal. The
    // same card that would have counted as moving is then once more seen as leaving from slot 3.
    marca_cuadro(140);
    for (int i = 0; i < 5; i++) ubicar(14 + 60 * i, 146, &k, &dx, &dy);
    marca_cuadro(141);
    EXPECT_EQ(ubicar(164, 118, &k, &dx, &dy), 2);
    PrimitivaDescrita foto = prim(960, 256, 320, 240, 0, 0, 8, 8, 80);
    anime_gancho_dibujo(&foto, nullptr);  // the game's field view in the last 12 frames
    EXPECT_EQ(ubicar(164, 118, &k, &dx, &dy), 0);
    mods_cuadro_contador = 142;  // no marker nor tray in this frame
    EXPECT_EQ(ubicar(14, 146, &k, &dx, &dy), 0);
    marca_cuadro(143);
    duelo.fase(9);  // not the hand view
    duelo.escribir(m);
    marca_cuadro(144);
    EXPECT_EQ(ubicar(14, 146, &k, &dx, &dy), 0);
}

TEST_F(AnimeCampo, AbanicoComoElModelo) {
    struct Caso {
        int32_t tamano, x, y;
        bool tres_d;
    } casos[] = {{100, 0, 0, false}, {0, 0, 0, false}, {150, 10, -5, false}, {100, 0, 0, true}};
    for (const Caso &c : casos) {
        anime_ajustes.proporcion = 1461, anime_ajustes.mano_tamano = c.tamano;
        anime_ajustes.mano_x = c.x, anime_ajustes.mano_y = c.y;
        campo.activo = c.tres_d;
        duelo.escribir(m);
        for (int32_t k = 0; k < 5; k++) {
            float x[4], y[4];
            anime_quad_mano(k, 3, -2, 7, 1.13f, x, y);
            // Cards are 7 degrees apart around the middle one. The width is 1.05 times the 48 of
            // the game's picture, 50.4 at size 100 and scale 1, and a size of 0 counts as 100.
            double a = (k - 2) * 7 * M_PI / 180, W = (c.tamano ? c.tamano : 100) * 1.05 / 100 * 48 * 1.13;
            // The centres lie on a circle of radius 320, and the lift of 7 goes outwards along the
            // card's own direction, hence 327. For card 4, at 14 degrees, the centre is x 160 +
            // 79.1 + 3 = 242.1 and y 182 + 9.5 - 6.8 - 2 = 182.7. With the 3D field shown the
            // whole fan sits 18 lower.
            double H = W * 1.461, cx = c.x + 160 + 327 * std::sin(a) + 3;
            double cy = c.y + 182 + (c.tres_d ? 18 : 0) + 320 * (1 - std::cos(a)) - 7 * std::cos(a) - 2;
            double co = std::cos(a), si = std::sin(a), w = W / 2, h = H / 2;
            // The half sizes are turned by the card's angle, in the order top left, top right,
            // bottom left, bottom right. A wrong order would still give the right centre, so the
            // corners are compared one by one.
            const double ex[4] = {cx - w * co + h * si, cx + w * co + h * si, cx - w * co - h * si, cx + w * co - h * si};
            const double ey[4] = {cy - w * si - h * co, cy + w * si - h * co, cy - w * si + h * co, cy + w * si + h * co};
            for (int i = 0; i < 4; i++) {
                EXPECT_NEAR(x[i], ex[i], 1e-3) << k << " " << c.tamano;
                EXPECT_NEAR(y[i], ey[i], 1e-3) << k << " " << c.tamano;
            }
        }
    }
    campo.activo = 0;
    anime_ajustes.mano_tamano = 100, anime_ajustes.mano_x = anime_ajustes.mano_y = 0;
}

// The lift and glow ease a quarter (0.22) of the way a frame towards the last frame's
// cursor; a counter that jumps runs the step once per frame passed, at most 8.
TEST_F(AnimeCampo, AlzadoBrilloYDesvanecido) {
    duelo.escribir(m);
    anime_ajustes.proporcion = 1461, anime_ajustes.mano_tamano = 100;
    float alz[5] = {}, bri[5] = {}, alfa = 1;
    int32_t cursor_anterior = -1;
    // One step of the model: the lift aims at 12 for the cursor's card, plus 10 for a card raised
    // by the game, and covers a quarter of what is left. From 0 towards 12 it goes 3, then 5.25.
    // The glow uses 0.22 and the fade 0.25.
    auto paso = [&](int32_t cursor, float meta) {
        for (int i = 0; i < 5; i++) {
            float c = cursor == i ? 1.0f : 0.0f;
            alz[i] += (c * 12 + (i == 0 ? 10.0f : 0.0f) - alz[i]) * 0.25f;
            bri[i] += (c - bri[i]) * 0.22f;
        }
        alfa += (meta - alfa) * 0.25f;
    };
    // A whole frame in the order in which the game causes it: marker, five cards with the first
    // one raised by 5, cursor, and the end of the frame, where the animation runs.
    auto cuadro = [&](uint64_t n, int32_t cursor) {
        marca_cuadro(n);
        for (int i = 0; i < 5; i++) anime_agregar_mano({-1, i, 128, 0, i == 0 ? -5.0f : 0.0f}, 0, 0);
        anime_fijar_cursor_cuadro(cursor);
        anime_fin_cuadro();
    };
    auto igual = [&](const char *que) {
        for (int i = 0; i < 5; i++) {
            float a, b, f;
            anime_estado_mano(i, &a, &b, &f);
            EXPECT_NEAR(a, alz[i], 1e-4) << que << " " << i;
            EXPECT_NEAR(b, bri[i], 1e-4) << que << " " << i;
            EXPECT_NEAR(f, alfa, 1e-4) << que;
        }
    };
    cuadro(10, 1);
    paso(-1, 1);  // the first step has no cursor of a last frame; the raised card 0 is marked first
    igual("primero");
    for (uint64_t n = 11; n < 15; n++) {
        cuadro(n, 1);
        paso(1, 1);
    }
    igual("cursor en 1");
    // In frame 15 the cursor is already on card 3, but the step still follows the cursor of the
    // frame before, so the model gets 1 once. The five steps that follow take card 3 to 12 * (1 -
    // 0.75^5), about 9.15, hence the bound of 9.
    for (uint64_t n = 15; n < 21; n++) {
        cuadro(n, 3);
        paso(n == 15 ? 1 : 3, 1);
    }
    igual("cursor en 3");
    float a3, b3, f3;
    anime_estado_mano(3, &a3, &b3, &f3);
    EXPECT_GT(a3, 9);
    anime_animar_mano();  // never twice in one frame
    igual("dos veces");
    cuadro(22, 3);  // the counter moved by 2
    paso(3, 1), paso(3, 1);
    igual("salto de 2");
    // The counter jumps by 38, but eight steps are run at most. A long pause therefore neither
    // costs a long loop nor leaves the animation far behind.
    cuadro(60, 3);
    for (int i = 0; i < 8; i++) paso(3, 1);
    igual("salto largo");
    // the big card shown: the fan fades, and comes back after it
    for (uint64_t n = 61; n < 64; n++) {
        marca_cuadro(n);
        PrimitivaDescrita pieza = quad(0, 256, 0, 255, 0, 0, 15, 15, 100, 100, 16, 16);
        anime_gancho_dibujo(&pieza, nullptr);
        for (int i = 0; i < 5; i++) anime_agregar_mano({-1, i, 128, 0, i == 0 ? -5.0f : 0.0f}, 0, 0);
        anime_fijar_cursor_cuadro(3);
        anime_fin_cuadro();
        paso(3, 0);
    }
    igual("desvanecida");
    for (uint64_t n = 64; n < 70; n++) {
        // Frame 64 shows no big card, yet the model fades once more: the piece seen in frame 63
        // still counts there. From frame 65 on, the fan comes back.
        cuadro(n, 3);
        paso(3, n < 65 ? 0 : 1);
    }
    igual("de vuelta");
}

TEST_F(AnimeCampo, RastrosDeLaMano) {
    duelo.escribir(m);  // the hand view keeps the trail
    marca_cuadro(100);
    EXPECT_EQ(anime_rastro_mano(100, 100, 1), 0);
    // Two cards drawn in the same frame must not share a trail, however close they are. An entry
    // stamped in the current frame is therefore no candidate, and a point one pixel away opens a
    // new one.
    EXPECT_EQ(anime_rastro_mano(101, 100, 1), 1);  // the first was stamped in this frame
    marca_cuadro(101);
    // The point is 31.6 pixels from trail 0 and 30.7 from trail 1, so the nearer one takes it and
    // moves to its position.
    EXPECT_EQ(anime_rastro_mano(130, 110, 1), 1);  // the nearest live entry within 45 pixels
    EXPECT_EQ(anime_rastro_mano(146, 100, 1), 2);  // 46 from the first: a new one
    EXPECT_EQ(anime_rastro_mano(300, 10, 4), 3);
    for (int i = 4; i < 6; i++) EXPECT_EQ(anime_rastro_mano(20.0f + 50 * i, 200, 0), i);
    EXPECT_EQ(anime_rastro_mano(10, 230, 0), -1);  // six at most
    marca_cuadro(106);  // the first is 6 frames old: still alive
    EXPECT_EQ(anime_rastro_mano(10, 230, 0), -1);
    marca_cuadro(107);
    EXPECT_EQ(anime_rastro_mano(10, 230, 0), 0);  // the first older than 6 frames is reused
}

}  // namespace

namespace {

// The fixture disc's WA_MRG.MRG words at a byte offset.
std::vector<uint16_t> palabras_mrg(int64_t desde, int32_t cantidad) {
    std::vector<uint8_t> b = packs_leer(packs_disco_arbol() + "/DATA/WA_MRG.MRG");
    std::vector<uint16_t> w((size_t)cantidad);
    // The disc stores its words with the low byte first. `desde` counts bytes and `cantidad`
    // counts words, so each step moves two bytes.
    for (int32_t i = 0; i < cantidad; i++) w[(size_t)i] = (uint16_t)(b[(size_t)(desde + 2 * i)] | b[(size_t)(desde + 2 * i + 1)] << 8);
    return w;
}
// The small arts start at card 1, so card 7 is at 2048 * 6. The large ones are indexed by the card
// number itself after their base, so card 9 is at 14336 * 9. Mixing up the two rules yields the
// neighbouring card's art.
constexpr int64_t ARTE_CHICA = 2048, ARTE_GRANDE = 0x165800, ARTE_GRANDE_PASO = 14336;

// Brings the pack, the fixture disc and a written duel together. The disc is put in place in SetUp
// because the module reads its arts when it starts, which happens later in empezar; a disc added
// after that would leave cards unrecognised.
struct AnimeMano : Anime {
    DueloSintetico duelo;
    void SetUp() override {
        Anime::SetUp();
        packs_poner_disco();
        duelo.escribir(m);
        campo.activo = 0;
        campo_simulado = SimuladoCampo{};
    }
    void TearDown() override {
        campo.activo = 0;
        campo_simulado = SimuladoCampo{};
        // The cursor seam, the gem catalogue and the shop's canvases are globals filled by one of
        // the tests. They are dropped before the base fixture tears down what they were built on.
        oraculo_cursor_prueba = nullptr;
        oraculo_catalogo.gemas = {};
        oraculo_olvidar_lienzos();
        Anime::TearDown();
    }
    void empezar(const std::string &extra = "") {
        pack_completo({"normal", "magia"});
        mod("{\"activa\": true, \"clasesNombres\": [\"normal\", \"magia\"]" + extra + "}");
        iniciar();
        ASSERT_EQ(anime_ajustes.activo, 1u) << errores;
    }
    // A framed card at (X, Y): its frame, its art from VRAM (x, y) with the CLUT at
    // (0, 480), and printed digits (one row per number, -1 none).
    void enmarcada(int32_t X, int32_t Y, int32_t arte_x, int32_t arte_y, int32_t atk, int32_t def) {
        // The order is the game's: the frame opens the card, the art identifies it and the digits
        // add the numbers. Each primitive must be hidden, since the anime face is going to replace
        // it.
        PrimitivaDescrita marco = quad(896, 256, 0, 0, 0, 128, 50, 186, X, Y, 51, 59);
        EXPECT_EQ(anime_gancho_dibujo(&marco, nullptr), 1u);
        // Texture pages start every 64 words and these texels take one byte, so a word of VRAM is
        // two texels. Art at x 916 uses the page at 896 with u from 2 * 20 = 40 to 79.
        PrimitivaDescrita arte = quad((uint32_t)arte_x & ~63u, (uint32_t)arte_y & ~255u, 0, 480,
                                      2 * ((uint32_t)arte_x & 63), (uint32_t)arte_y & 255, 2 * ((uint32_t)arte_x & 63) + 39,
                                      ((uint32_t)arte_y & 255) + 31, X + 5, Y + 4, 40, 32);
        if (arte_x >= 0) EXPECT_EQ(anime_gancho_dibujo(&arte, nullptr), 1u);
        int32_t fila = 0;
        for (int32_t v : {atk, def}) {
            // A number of -1 becomes an empty text and draws nothing, but the row still advances.
            // A DEF given without an ATK would therefore stay on the second row.
            std::string t = v >= 0 ? std::to_string(v) : "";
            for (size_t i = 0; i < t.size(); i++) {
                uint32_t d = (uint32_t)(t[i] - '0');
                PrimitivaDescrita p = quad(896, 256, 0, 0, 8 * d, 88, 8 * d + 7, 95, X + 8 + 6 * (int32_t)i,
                                           Y + 40 + 9 * fila, 6, 7);
                EXPECT_EQ(anime_gancho_dibujo(&p, nullptr), 1u);
            }
            fila++;
        }
    }
    const LugarAtlas *ultimo_lugar() {
        // The place with the highest use mark is the one looked up or painted last, so a test can
        // tell which face the hook chose. It is null while no place is taken.
        const LugarAtlas *mejor = nullptr;
        for (int i = 0; i < ATLAS_LUGARES; i++)
            if (anime_lugares()[i].ocupado && (!mejor || anime_lugares()[i].uso > mejor->uso)) mejor = &anime_lugares()[i];
        return mejor;
    }
};

TEST_F(AnimeMano, ServiciosComoTabla) {
    // Off: the game's own cursor bytes, values above 4 too.
    anime_ajustes = AjustesCartaAnime{};
    duelo_fijar_lado(&m.ctx, 0, LADO_MANO, 7);
    duelo_fijar_lado(&m.ctx, 1, LADO_MANO, 2);
    EXPECT_EQ(anime_activo(), 0u);
    EXPECT_EQ(anime_cursor_mano(), 7);
    EXPECT_EQ(anime_cursor_mano_de(1), 2);
    EXPECT_EQ(anime_cursor_mano_de(3), 2);
    EXPECT_EQ(anime_rectangulos_mano(nullptr, 0), 0u);
    empezar();
    EXPECT_EQ(anime_activo(), 1u);
    EXPECT_EQ(anime_cursor_mano(), -1);  // before any cursor
    EXPECT_EQ(anime_primera_elegida(), -1);
    // Cards 0 and 723 lie just outside the valid range. They must return no image and, as the
    // counter shows, must not spend a place of the atlas on an empty face.
    uint64_t antes = anime_composiciones();
    float r[4];
    EXPECT_EQ(anime_imagen_carta(0, 100, 100, r), 0u);
    EXPECT_EQ(anime_imagen_carta(723, 100, 100, r), 0u);
    EXPECT_EQ(anime_composiciones(), antes);
    EXPECT_EQ(anime_imagen_carta(5, 1000, 500, r), anime_atlas());
    EXPECT_GT(r[2], r[0]);
    int32_t p = anime_ajustes.proporcion;
    anime_ajustes.proporcion = 0;
    EXPECT_FLOAT_EQ(anime_proporcion(), 1.461f);
    anime_ajustes.proporcion = 1000;
    EXPECT_FLOAT_EQ(anime_proporcion(), 1.0f);
    anime_ajustes.proporcion = p;

    // The game's cursor over card 3, then two cards raised for a fusion.
    marca_cuadro(100);
    PrimitivaDescrita cursor = prim(704, 0, 544, 252, 0, 0, 8, 8, 160);
    cursor.x0 = 6 + 180;
    anime_gancho_dibujo(&cursor, nullptr);
    duelo_fijar_casilla(&m.ctx, 1, CASILLA_CARTA, 77);
    // Slots 1, 3 and 4 are raised, but slot 3 holds no card. The list therefore has two entries,
    // in hand order and not in order of choice, and it never exceeds the capacity that the caller
    // passes.
    duelo_fijar_casilla(&m.ctx, 3, CASILLA_CARTA, 0);  // raised but no card: skipped
    duelo_fijar_casilla(&m.ctx, 4, CASILLA_CARTA, 99);
    for (int i = 0; i < 5; i++) anime_agregar_mano({-1, i, 128, 0, i == 1 || i == 3 || i == 4 ? -4.0f : 0.0f}, 0, 0);
    // The end of the frame publishes what this frame gathered. The cursor, the raised cards and
    // the fusion are read from frame 101 on, as callers see them one frame later.
    anime_fin_cuadro();
    marca_cuadro(101);
    EXPECT_EQ(anime_cursor_mano(), 3);
    EXPECT_EQ(anime_cursor_mano_de(1), 3);  // the same for both players
    EXPECT_EQ(anime_fusionando(), 1);
    EXPECT_EQ(anime_primera_elegida(), 1);
    uint32_t cartas[8];
    ASSERT_EQ(anime_cartas_elevadas(cartas, 8), 2u);
    EXPECT_EQ(cartas[0], 77u); EXPECT_EQ(cartas[1], 99u);
    EXPECT_EQ(anime_cartas_elevadas(cartas, 1), 1u);
    float rects[8][4];
    EXPECT_EQ(anime_rectangulos_mano(&rects[0][0], 8), 5u);  // the fan drawn with the anime back
    EXPECT_LT(rects[0][0], rects[0][2]);
    mods_cuadro_contador = 102;
    EXPECT_EQ(anime_rectangulos_mano(&rects[0][0], 8), 5u);
    mods_cuadro_contador = 103;
    EXPECT_EQ(anime_rectangulos_mano(&rects[0][0], 8), 0u);  // more than 2 frames old
    // Phases 6 to 8 keep the fusion that was chosen in the hand. Phase 5 drops it, and going back
    // to 7 does not restore it, so the order of these three checks is part of the test.
    for (uint32_t f : {6u, 7u, 8u}) {
        duelo_fijar_global(&m.ctx, GLOBAL_FASE, f);
        EXPECT_EQ(anime_fusionando(), 1) << f;
    }
    duelo_fijar_global(&m.ctx, GLOBAL_FASE, 5);
    EXPECT_EQ(anime_fusionando(), 0);
    duelo_fijar_global(&m.ctx, GLOBAL_FASE, 7);
    EXPECT_EQ(anime_fusionando(), 0);  // forgotten
    // The rival's turn view: its side's hand.
    duelo_fijar_global(&m.ctx, GLOBAL_TURNO, 1);
    // The rival's hand starts at slot 15. The same hand positions are still raised, but their
    // cards now come from slots 16, 18 and 19, of which just the first holds one.
    duelo_fijar_casilla(&m.ctx, 15 + 1, CASILLA_CARTA, 55);
    duelo_fijar_casilla(&m.ctx, 15 + 3, CASILLA_CARTA, 0);
    duelo_fijar_casilla(&m.ctx, 15 + 4, CASILLA_CARTA, 0);
    marca_cuadro(104);
    ASSERT_EQ(anime_cartas_elevadas(cartas, 8), 1u);
    EXPECT_EQ(cartas[0], 55u);
    // A big card piece: the frame callers stand aside in.
    EXPECT_EQ(anime_cuadro_mano(), 0u);
    PrimitivaDescrita pieza = quad(0, 256, 0, 255, 0, 0, 15, 15, 100, 100, 16, 16);
    anime_gancho_dibujo(&pieza, nullptr);
    EXPECT_EQ(anime_cuadro_mano(), 104u);
    // Field view 12 frames.
    PrimitivaDescrita foto = prim(960, 256, 320, 240, 0, 0, 8, 8, 80);
    EXPECT_EQ(anime_vista_campo(), 0);
    anime_gancho_dibujo(&foto, nullptr);
    // The picture was seen in frame 104. It counts for twelve frames including that one, so 115 is
    // the last and 116 is already outside.
    mods_cuadro_contador = 115;
    EXPECT_EQ(anime_vista_campo(), 1);
    mods_cuadro_contador = 116;
    EXPECT_EQ(anime_vista_campo(), 0);
    // Positions are held to 160 across and 120 down in both directions, and the size to between 40
    // and 200. The rows pair values far outside with values one step outside and inside.
    struct Mano {
        int32_t x, y, t, ex, ey, et;
    } manos[] = {{500, -500, 10, 160, -120, 40}, {-7, 30, 250, -7, 30, 200}, {-161, 121, 40, -160, 120, 40}};
    for (const Mano &c : manos) {
        anime_fijar_mano(c.x, c.y, c.t);
        EXPECT_EQ(anime_ajustes.mano_x, c.ex); EXPECT_EQ(anime_ajustes.mano_y, c.ey);
        EXPECT_EQ(anime_ajustes.mano_tamano, c.et);
    }
}

TEST_F(AnimeMano, CartaEnmarcadaYVistaDeFusion) {
    empezar();
    // Card 7's small art where the game puts a hand card's art, and two arts of its own.
    std::vector<uint16_t> arte = palabras_mrg(ARTE_CHICA * 6, 20 * 32);
    hd_al_subir_vram(896, 0, 20, 32, arte.data());
    std::vector<uint16_t> propia(20 * 32), otra(20 * 32), clut(256);
    // Two made-up patterns that stand for arts missing from the disc tables. They differ from each
    // other so that they also need two separate places in the atlas.
    for (int i = 0; i < 20 * 32; i++) propia[(size_t)i] = (uint16_t)(i * 2654435761u >> 7), otra[(size_t)i] = (uint16_t)(i * 7 + 3);
    for (int i = 0; i < 256; i++) clut[(size_t)i] = (uint16_t)(i * 0x0421 ^ (i << 9));
    hd_al_subir_vram(916, 0, 20, 32, propia.data());
    hd_al_subir_vram(936, 40, 20, 32, otra.data());
    hd_al_subir_vram(0, 480, 256, 1, clut.data());
    mods_cuadro_contador = 50;  // no hand view: every framed card is drawn where it is
    sacar();

    enmarcada(40, 30, 896, 0, 1200, 800);
    // The digits of a framed card can still follow its art, so the card is kept open. This call
    // finishes it, and is needed here before the queue or the atlas place can be read.
    anime_vista_fusion();
    const LugarAtlas *l = ultimo_lugar();
    ASSERT_TRUE(l);
    EXPECT_EQ(l->carta, 7u); EXPECT_EQ(l->atk, 1200u); EXPECT_EQ(l->def, 800u); EXPECT_EQ(l->clave, 0u);
    std::vector<DibujoHd> d = sacar();
    ASSERT_EQ(d.size(), 1u);
    ASSERT_EQ(d[0].vertices, 6u);
    // the stretched form over a hand card: the face's top above the frame
    EXPECT_NEAR(d[0].puntero[0].x, 40, 1e-3);
    // Stretched to the full 48 pixels the face is 70.1 high. It keeps the bottom of the picture at
    // 86 and grows upwards, so its top is at 30 + 56 - 70.1 = 15.9, above the game's frame.
    EXPECT_NEAR(d[0].puntero[0].y, 30 + 59 * (56 - 1461 * 48 / 1000.0f) / 59, 1e-3);
    EXPECT_NEAR(d[0].puntero[4].x, 40 + 48, 1e-3);
    EXPECT_NEAR(d[0].puntero[4].y, 30 + 56, 1e-3);

    enmarcada(40, 30, 896, 0, -1, -1);  // no digits: the card's own numbers
    anime_vista_fusion();
    DatosCarta datos{};
    carta_datos(&datos, 7);
    EXPECT_EQ(ultimo_lugar()->atk, (uint32_t)std::max(0, datos.atk));

    uint64_t compuestas = anime_composiciones();
    enmarcada(40, 30, 916, 0, -1, -1);  // unrecognised, no digits: the "magia" class
    anime_vista_fusion();
    l = ultimo_lugar();
    EXPECT_EQ(l->carta, 0u); EXPECT_EQ(l->clase, 1u);
    // An unknown card is kept in the atlas under the hash of its texels, with card number 0.
    // Without the hash, all unknown arts would share one place and show the first one's picture.
    EXPECT_EQ(l->clave, hd_huella_pixeles(propia.data(), 20, 32, 20));
    // its face is composed from the texels through their CLUT
    std::vector<uint8_t> px(40 * 32 * 4), modelo((size_t)ANIME_CARA_ANCHO * ANIME_CARA_ALTO * 4);
    for (int i = 0; i < 40 * 32; i++) {
        // Two texels share a word with the low byte first, so texel 1 is the high byte of word 0.
        // The CLUT entry gives five bits per channel, and 31 becomes 255.
        uint16_t c = clut[(propia[(size_t)i / 2] >> (8 * (i & 1))) & 0xFF];
        px[4 * (size_t)i] = (uint8_t)((c & 31) * 255 / 31), px[4 * (size_t)i + 1] = (uint8_t)(((c >> 5) & 31) * 255 / 31);
        px[4 * (size_t)i + 2] = (uint8_t)(((c >> 10) & 31) * 255 / 31), px[4 * (size_t)i + 3] = 255;
    }
    ImagenRgba sustituta{px.data(), 40, 32};
    anime_componer(modelo.data(), 0, 1, 0, 0, &sustituta);
    int32_t aw, ah, lugar = (int32_t)(l - anime_lugares());
    const uint8_t *atlas = lienzo_pixeles(anime_atlas(), &aw, &ah);
    for (int y = 0; y < ANIME_CARA_ALTO; y++)
        ASSERT_EQ(memcmp(atlas + 4 * ((size_t)((lugar / 8) * ANIME_CARA_ALTO + y) * aw + (lugar % 8) * ANIME_CARA_ANCHO),
                         &modelo[4 * (size_t)y * ANIME_CARA_ANCHO], 4 * ANIME_CARA_ANCHO), 0) << "fila " << y;
    // A printed ATK tells that the card is a monster, so it gets class 0, where the unknown art
    // without digits was taken for a spell.
    enmarcada(40, 30, 936, 40, 300, -1);  // another unrecognised art, printed ATK: class 0
    anime_vista_fusion();
    EXPECT_EQ(anime_composiciones(), compuestas + 2);  // two arts, two places
    EXPECT_EQ(ultimo_lugar()->clase, 0u);
    EXPECT_EQ(ultimo_lugar()->atk, 300u);
    d = sacar();
    // The first card's draw was taken out earlier; these are the second drawing of card 7 and the
    // two unknown arts.
    ASSERT_EQ(d.size(), 3u);
    // not a hand card (its art is not in the hand's rows): the narrow fractions
    float f = std::min(48.0f, 56000.0f / 1461);
    EXPECT_NEAR(d[2].puntero[0].x, 40 + 51 * ((48 - f) / 2 / 51 + 3.5f / 51), 1e-3);
    EXPECT_NEAR(d[2].puntero[0].y, 30 + 2, 1e-3);

    // With the 3D field showing a fusion only the cards in view are noted.
    campo.activo = 1;
    campo_simulado.fusionando = 1;
    duelo_fijar_global(&m.ctx, GLOBAL_FASE, 7);
    anime_ajustes.traza = 1;
    hd_al_subir_vram(928, 64, 20, 32, arte.data());  // the fusion view's art is not in the hand's rows
    marca_cuadro(60);
    registro_nivel = 2;
    testing::internal::CaptureStderr();
    enmarcada(60, 80, 928, 64, 1200, 800);  // its bottom below line 130, or 3D hides it
    enmarcada(60, 120, 928, 64, 1200, 800);  // too low
    anime_vista_fusion();
    std::string traza = testing::internal::GetCapturedStderr();
    registro_nivel = 1;
    EXPECT_NE(traza.find("fusión vista: carta 7 en (60,80)-(111,139) cuadro 60"), std::string::npos) << traza;
    EXPECT_TRUE(sacar().empty());
    uint32_t cartas[8];
    ASSERT_EQ(anime_fusion_vistas(cartas, 8), 1u);
    EXPECT_EQ(cartas[0], 7u);
    // The noted cards remain readable in the following frame, so a reader that runs before the
    // game has drawn again still gets them. One frame later they are gone.
    mods_cuadro_contador = 61;
    EXPECT_EQ(anime_fusion_vistas(cartas, 8), 1u);
    mods_cuadro_contador = 62;
    EXPECT_EQ(anime_fusion_vistas(cartas, 8), 0u);
}

}  // namespace

namespace {

TEST_F(AnimeMano, CartaDelPanel) {
    empezar();
    std::vector<uint16_t> arte = palabras_mrg(ARTE_GRANDE + ARTE_GRANDE_PASO * 9, 51 * 96);
    hd_al_subir_vram(832, 256, 51, 96, arte.data());
    std::vector<uint16_t> ruido(51 * 96);
    for (size_t i = 0; i < ruido.size(); i++) ruido[i] = (uint16_t)(i * 40503u);
    hd_al_subir_vram(896, 256, 51, 96, ruido.data());
    struct Caso {
        int32_t d, proporcion;
        // The offsets follow the panel as it slides in. Between d 2 and 90 the x offset rises from
        // 5 to 6 while the y offset falls from 2 to 0; 46 is halfway, hence 5.5 and 1.
        float o, l;
    } casos[] = {{2, 1461, 5, 2}, {46, 1461, 5.5f, 1}, {90, 1461, 6, 0}, {46, 1000, 5.5f, 1}};
    uint64_t cuadro = 200;
    for (const Caso &c : casos) {
        anime_ajustes.proporcion = c.proporcion;
        marca_cuadro(++cuadro);
        sacar();
        PrimitivaDescrita pieza = quad(768, 256, 0, 0, 0, 0, 63, 127, c.d, 20, 64, 128);
        EXPECT_EQ(anime_gancho_dibujo(&pieza, nullptr), 1u);
        PrimitivaDescrita arte_panel = quad(832, 256, 0, 250, 0, 0, 101, 95, c.d + 13, 40, 102, 96);
        EXPECT_EQ(anime_gancho_dibujo(&arte_panel, nullptr), 1u);
        std::vector<DibujoHd> d = sacar();
        ASSERT_EQ(d.size(), 1u) << c.d;
        // The face is 192 high and as wide as the proportion gives: 131.4 at 1461 and 192 at 1000.
        // It is centred on the game's 128 wide card, so for d 2 it starts at 2 + 5 - 1.7, rounded
        // to 5.
        float fw = 192000.0f / (float)c.proporcion;
        EXPECT_EQ(d[0].imagen, anime_atlas());
        EXPECT_EQ(d[0].x, (int32_t)std::lround(c.d + c.o + (128 - fw) / 2)) << c.d;
        EXPECT_EQ(d[0].y, (int32_t)std::lround(20 + c.l)) << c.d;
        EXPECT_EQ(d[0].ancho, (int32_t)std::lround(fw));
        EXPECT_EQ(d[0].alto, 192);
        EXPECT_EQ(d[0].ancho_fuente, ANIME_CARA_ANCHO);
        EXPECT_EQ(d[0].alto_fuente, ANIME_CARA_ALTO);
        const LugarAtlas *l = ultimo_lugar();
        EXPECT_EQ(l->carta, 9u);
        EXPECT_EQ(d[0].u, (int32_t)(l - anime_lugares()) % 8 * ANIME_CARA_ANCHO);
    }
    EXPECT_FLOAT_EQ(anime_desplazamiento_panel(46), 5.5f);

    // With Oracle colours on the cursor's slot: the aura behind and in front, the gems.
    anime_ajustes.proporcion = 1461;
    // Slot 5 under the cursor with two effects (through the registry's test seam).
    oraculo_cursor_prueba = [](uint32_t colores[3], uint32_t *n, uint32_t *principal) -> int32_t {
        colores[0] = 0xFF0000, colores[1] = 0x00FF00, *n = 2, *principal = 0x00FF00;
        return 5;
    };
    oraculo_catalogo.gemas = {60, 80, 140, 160, 1};  // as oraculo.json's "gemas" gives them
    // The shop's canvases of those colours: the principal's aura, one orb per effect.
    IdImagenHd aura = oraculo_lienzo_brillo(0x00FF00), orbe_rojo = oraculo_lienzo_orbe(0xFF0000),
               orbe_verde = oraculo_lienzo_orbe(0x00FF00);
    ASSERT_NE(aura, 0u);
    ASSERT_NE(orbe_rojo, 0u);
    ASSERT_NE(orbe_verde, 0u);
    marca_cuadro(++cuadro);
    sacar();
    PrimitivaDescrita pieza = quad(768, 256, 0, 0, 0, 0, 63, 127, 46, 20, 64, 128);
    anime_gancho_dibujo(&pieza, nullptr);
    PrimitivaDescrita arte_panel = quad(832, 256, 0, 250, 0, 0, 101, 95, 59, 40, 102, 96);
    anime_gancho_dibujo(&arte_panel, nullptr);
    std::vector<DibujoHd> d = sacar();
    ASSERT_EQ(d.size(), 5u);
    // The pulse swings by 50 either way, so the aura behind stays between 150 and 250 and the one
    // in front between 20 and 120, both inside a byte. The front one uses mode 1, unlike the one
    // behind the card.
    int32_t pulso = (int32_t)std::lround(std::sin((double)cuadro * 0.085) * 50);
    EXPECT_EQ(d[0].imagen, aura); EXPECT_EQ(d[0].alfa, 200 + pulso); EXPECT_EQ(d[0].modo, 0u);
    EXPECT_EQ(d[1].imagen, anime_atlas());
    EXPECT_EQ(d[2].imagen, aura); EXPECT_EQ(d[2].alfa, 70 + pulso); EXPECT_EQ(d[2].modo, 1u);
    EXPECT_EQ(d[3].imagen, orbe_rojo);
    EXPECT_EQ(d[4].imagen, orbe_verde);
    oraculo_cursor_prueba = nullptr;

    // An art the tables do not hold: nothing drawn, the pieces hidden, one trace line.
    anime_ajustes.traza = 1;
    registro_nivel = 2;
    marca_cuadro(++cuadro);
    anime_gancho_dibujo(&pieza, nullptr);
    // Points at the page that holds the noise uploaded above. The piece of the frame was already
    // hidden when the art turned out to be unknown, so the module draws nothing and leaves a trace
    // line in its place.
    PrimitivaDescrita otra = quad(896, 256, 0, 250, 0, 0, 101, 95, 59, 40, 102, 96);
    testing::internal::CaptureStderr();
    EXPECT_EQ(anime_gancho_dibujo(&otra, nullptr), 1u);
    std::string t = testing::internal::GetCapturedStderr();
    registro_nivel = 1;
    EXPECT_NE(t.find("carta grande sin reconocer"), std::string::npos) << t;
    EXPECT_TRUE(sacar().empty());
}

// A card turned in perspective: texture (u/128, v/128) onto the screen.
const double MAPA[8] = {90, 12, 100, -9, 95, 30, 0.18, -0.06};
void mapa(double u, double v, double *x, double *y) {
    // The divisor w changes across the card and creates the perspective; equal steps of texture
    // become unequal on the screen. Texel (0, 0) goes to (95, 30), and (128, 0), where w is 1.18,
    // to about (156.8, 17.8).
    double up = u / 128, vp = v / 128, w = MAPA[6] * up + MAPA[7] * vp + 1;
    *x = (MAPA[0] * up + MAPA[1] * vp + MAPA[2]) / w;
    *y = (MAPA[3] * up + MAPA[4] * vp + MAPA[5]) / w;
}

// The game's pieces of 16 x 16 texels: screen corners rounded to whole pixels; a
// piece's last texel (15 mod 16) lands where the next piece's first does.
std::vector<PrimitivaDescrita> piezas(uint32_t pagina_x, uint32_t u0, uint32_t v0, int columnas, int filas,
                                      double escala = 1, bool espejo = false) {
    std::vector<PrimitivaDescrita> v;
    for (int j = 0; j < filas; j++)
        for (int i = 0; i < columnas; i++) {
            PrimitivaDescrita p = prim(pagina_x, 256, 256, 250, u0 + 16 * i, v0 + 16 * j, u0 + 16 * i + 15, v0 + 16 * j + 15, 0, 4);
            for (int k = 0; k < 4; k++) {
                double x, y;
                // The screen corners are 16 texels apart although u and v differ by just 15. Any
                // code that fits the map from these points has to allow for that, or the face
                // comes out slightly too large.
                mapa(16.0 * (i + (k & 1)), 16.0 * (j + (k >> 1)), &x, &y);
                // Mirroring reverses the order in which the corners go round, which is how a card
                // seen from behind appears. The scale after it changes the visible area and is
                // used to make one side win over the other.
                if (espejo) x = 400 - x;
                p.x[k] = (uint32_t)std::lround(160 + (x - 160) * escala), p.y[k] = (uint32_t)std::lround(y * escala);
                p.u[k] = u0 + 16 * i + (k & 1 ? 15 : 0), p.v[k] = v0 + 16 * j + (k >> 1 ? 15 : 0);
            }
            p.x0 = std::min({p.x[0], p.x[1], p.x[2], p.x[3]}), p.x1 = std::max({p.x[0], p.x[1], p.x[2], p.x[3]});
            p.y0 = std::min({p.y[0], p.y[1], p.y[2], p.y[3]}), p.y1 = std::max({p.y[0], p.y[1], p.y[2], p.y[3]});
            v.push_back(p);
        }
    return v;
}

TEST_F(AnimeMano, CartaQueGiraEnPerspectiva) {
    empezar();
    std::vector<uint16_t> arte = palabras_mrg(ARTE_GRANDE + ARTE_GRANDE_PASO * 9, 51 * 96);
    hd_al_subir_vram(0, 256, 51, 96, arte.data());
    PrimitivaDescrita plana{};
    plana.vertices = 3, plana.y0 = 200, plana.y1 = 210;
    // One frame with groups of card pieces, each of which must be hidden. The card cannot be drawn
    // until the last piece is in, so the frame has to be closed, either by an untextured primitive
    // or by the end of the frame.
    auto cuadro = [&](uint64_t n, const std::vector<std::vector<PrimitivaDescrita>> &grupos, bool fin = false) {
        marca_cuadro(n);
        sacar();
        for (const auto &g : grupos)
            for (PrimitivaDescrita p : g) EXPECT_EQ(anime_gancho_dibujo(&p, nullptr), 1u);
        if (fin) anime_fin_cuadro();
        else anime_gancho_dibujo(&plana, nullptr);  // the first primitive after the pieces draws the card
        return sacar();
    };
    std::vector<DibujoHd> d = cuadro(300, {piezas(768, 0, 0, 8, 12)});
    // The face is split into 6 x 6 cells. The triangles are filled without perspective, so one
    // large quad would bend the picture along its diagonal, while small cells stay close to the
    // true map.
    ASSERT_EQ(d.size(), 36u);
    float fw = 192000.0f / 1461, x0 = 6 + (128 - fw) / 2;
    double peor = 0;
    for (int j = 0; j < 6; j++)
        for (int i = 0; i < 6; i++) {
            const DibujoHd &c = d[(size_t)(j * 6 + i)];
            EXPECT_EQ(c.imagen, anime_atlas());
            ASSERT_EQ(c.vertices, 6u);
            // Within the six vertices of a cell, numbers 0, 1, 2 and 4 are its four corners; the
            // remaining two repeat corners for the second triangle.
            const int esquinas[4][3] = {{0, 0, 0}, {1, 1, 0}, {2, 0, 1}, {4, 1, 1}};  // vertex, di, dj
            for (const auto &e : esquinas) {
                double x, y;
                mapa(x0 + fw * (i + e[1]) / 6.0, 192.0 * (j + e[2]) / 6, &x, &y);
                peor = std::max(peor, std::hypot(c.puntero[e[0]].x - x, c.puntero[e[0]].y - y));
            }
        }
    // The pieces gave corners rounded to whole pixels, so the recovered map cannot be exact.
    // Fitting all of them together keeps the worst corner within half a pixel.
    EXPECT_LT(peor, 0.5);
    const LugarAtlas *l = ultimo_lugar();
    EXPECT_EQ(l->carta, 9u);

    // Drawn by the frame's end as well; under 8 points, nothing.
    EXPECT_EQ(cuadro(301, {piezas(768, 0, 0, 8, 12)}, true).size(), 36u);
    EXPECT_TRUE(cuadro(302, {piezas(768, 0, 0, 1, 1)}).empty());
    // Seen from behind or edge-on: hidden and not drawn.
    EXPECT_TRUE(cuadro(303, {piezas(768, 0, 0, 8, 12, 1, true)}).empty());
    // Face and back: the larger visible area wins, equal areas the face.
    d = cuadro(304, {piezas(768, 0, 0, 8, 8), piezas(768, 128, 128, 8, 8)});
    ASSERT_EQ(d.size(), 36u);
    EXPECT_EQ(d[0].imagen, anime_atlas());
    // At a scale of 0.8 the face covers 64 % of the area of the back, so the back is drawn. With
    // equal areas, just before, it was the face.
    d = cuadro(305, {piezas(768, 0, 0, 8, 8, 0.8), piezas(768, 128, 128, 8, 8)});
    ASSERT_EQ(d.size(), 36u);
    EXPECT_EQ(d[0].imagen, anime_dorso());
    d = cuadro(306, {piezas(896, 0, 0, 8, 4)});  // the back's lower part, from the other page
    ASSERT_EQ(d.size(), 36u);
    EXPECT_EQ(d[0].imagen, anime_dorso());
    // More pieces than a set holds (1600 points): the rest are left out.
    std::vector<PrimitivaDescrita> muchas = piezas(768, 0, 0, 8, 12);
    // One card has 96 pieces with 4 corners, 384 points. Five of them make 1920, so part of the
    // fifth is dropped, and the card must still be drawn from the points that fit.
    EXPECT_EQ(cuadro(307, {muchas, muchas, muchas, muchas, muchas}).size(), 36u);

    // A parallelogram is mapped affinely.
    sacar();
    const float px[4] = {10, 110, 30, 130}, py[4] = {20, 30, 220, 230};
    anime_dibujar_proyectado(px, py, anime_atlas(), 0, 0, 1, 1, 0, 0, 1, 1);
    d = sacar();
    ASSERT_EQ(d.size(), 36u);
    // Cell 7 is column 1 of row 1. In a parallelogram its corner is one sixth along both sides: x
    // is 10 + 16.7 + 3.3 = 30.
    EXPECT_NEAR(d[7].puntero[0].x, 10 + 100 / 6.0f + 20 / 6.0f, 1e-3);
    EXPECT_NEAR(d[7].puntero[0].y, 20 + 10 / 6.0f + 200 / 6.0f, 1e-3);
    EXPECT_NEAR(d[7].puntero[0].u, 1 / 6.0f, 1e-6);

    // Without the pack's back the game's back pieces stay.
    fs::remove(mods + "/p/texturas/images/carta-anime/dorso.png");
    anime_reiniciar();
    iniciar();
    ASSERT_EQ(anime_dorso(), 0u);
    marca_cuadro(310);
    for (PrimitivaDescrita p : piezas(768, 128, 128, 2, 2)) EXPECT_EQ(anime_gancho_dibujo(&p, nullptr), 0u);
}

}  // namespace

namespace {

// The game's hand drawn as it draws it: five framed cards at rest (frame, art in the
// hand's rows, digits) with the tray, the fan drawn when the game moves on; a badge on
// a fan card; a card leaving the hand blended towards the middle of the screen.
TEST_F(AnimeMano, ManoDelJuegoEnAbanico) {
    empezar();
    std::vector<uint16_t> arte = palabras_mrg(ARTE_CHICA * 6, 20 * 32);
    hd_al_subir_vram(896, 0, 20, 32, arte.data());
    PrimitivaDescrita bandeja = prim(960, 256, 256, 240, 0, 0, 8, 8, 215);
    PrimitivaDescrita plana{};
    plana.vertices = 3, plana.y0 = 10, plana.y1 = 20;
    // Marker, tray, optional cursor and five framed cards, in the order the game sends them. The
    // cards share one art, so the ATK from 1000 to 1004 is what distinguishes their faces.
    auto mano = [&](uint64_t n, int32_t cursor) {
        marca_cuadro(n);
        anime_gancho_dibujo(&bandeja, nullptr);
        if (cursor >= 0) {
            PrimitivaDescrita c = prim(704, 0, 544, 252, 0, 0, 8, 8, 160);
            c.x0 = (uint32_t)(6 + 60 * cursor);
            anime_gancho_dibujo(&c, nullptr);
        }
        for (int k = 0; k < 5; k++) enmarcada(14 + 60 * k, 146, 896, 0, 1000 + k, 500);
    };
    sacar();
    mano(400, 2);
    EXPECT_TRUE(sacar().empty());  // the fan waits for what the game draws after its hand
    // Something untextured after the cards tells the hook that the hand is complete. The fan is
    // queued at that moment, so that whatever the game draws next still lies over it.
    anime_gancho_dibujo(&plana, nullptr);
    std::vector<DibujoHd> d = sacar();
    ASSERT_EQ(d.size(), 5u);
    for (int k = 0; k < 5; k++) {
        float x[4], y[4];
        anime_quad_mano(k, 0, 0, 0, 1, x, y);
        EXPECT_NEAR(d[(size_t)k].puntero[0].x, x[0], 1e-3) << k;
        EXPECT_NEAR(d[(size_t)k].puntero[4].y, y[3], 1e-3) << k;
        EXPECT_EQ(d[(size_t)k].puntero[0].alfa, 255);
    }
    const LugarAtlas *l = ultimo_lugar();
    EXPECT_EQ(l->carta, 7u); EXPECT_EQ(l->atk, 1004u);
    // Next frame the cursor's card (2) comes last, lifted, with its glow under it.
    mano(401, 2);
    anime_fin_cuadro();
    d = sacar();
    ASSERT_EQ(d.size(), 6u);
    EXPECT_EQ(d[4].imagen, anime_brillo());
    EXPECT_EQ(d[4].puntero[0].alfa, (uint8_t)std::lround(255 * 0.22f));
    // The cursor of frame 400 takes effect in frame 401: a quarter of the 12 gives a lift of 3,
    // and the glow's 0.22 gives an alpha of 56. The card is drawn last so that its neighbours do
    // not cover it.
    float x[4], y[4];
    anime_quad_mano(2, 0, 0, 3, 1, x, y);
    EXPECT_NEAR(d[5].puntero[0].x, x[0], 1e-3);
    EXPECT_NEAR(d[5].puntero[0].y, y[0], 1e-3);
    // The fusion-order digit of card 2 puts its badge on the fan card.
    PrimitivaDescrita digito = prim(704, 0, 0, 0, 32, 184, 47, 199, 150);
    digito.x0 = 14 + 120;
    ASSERT_EQ(anime_gancho_dibujo(&digito, nullptr), 1u);
    d = sacar();
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].imagen, anime_insignias());
    float w, h, ex, ey;
    anime_tamano_mano(&w, &h);
    EXPECT_NEAR(d[0].puntero[0].u, 2 / 5.0f, 1e-6);
    // The badge is anchored 2 units in from the card's left and upper edges, measured along the
    // turned edges. Going along the top and bottom edges first and then between them gives the
    // point for any angle.
    ex = x[0] + (x[1] - x[0]) * 2 / w, ey = y[0] + (y[1] - y[0]) * 2 / w;
    ex += ((x[2] + (x[3] - x[2]) * 2 / w) - ex) * 2 / h, ey += ((y[2] + (y[3] - y[2]) * 2 / w) - ey) * 2 / h;
    EXPECT_NEAR(d[0].puntero[0].x, ex, 1e-3);
    EXPECT_NEAR(d[0].puntero[0].y, ey, 1e-3);

    // Card 3 leaves the hand upwards (f 0.5): the others rest, it goes to the middle.
    marca_cuadro(402);
    anime_gancho_dibujo(&bandeja, nullptr);
    for (int k = 0; k < 5; k++)
        if (k != 3) enmarcada(14 + 60 * k, 146, 896, 0, 1000 + k, 500);
    sacar();
    enmarcada(164, 118, 896, 0, 1003, 500);
    anime_vista_fusion();
    d = sacar();
    ASSERT_EQ(d.size(), 6u);  // the fan of four with card 2's glow, then the leaving card
    // The card has risen 28 of the 56 pixels, so g is 0.5. The horizontal blend e is 0.5, while
    // the vertical one reaches about 0.90 because it uses the faster curve k. The card thus goes
    // up first and drifts to the middle later.
    float cy = 118 + 28, g = (174 - cy) / 56;  // the game's picture centre P(24/51, 28/59)
    float e = (3 - 2 * g) * g * g, k = 1 - (1 - g) * (1 - g) * (1 - g), alz, bri, alfa;
    anime_estado_mano(3, &alz, &bri, &alfa);
    double a = 7 * M_PI / 180, xf = 160 + (320 + alz) * std::sin(a), yf = 182 + 320 * (1 - std::cos(a)) - alz * std::cos(a);
    double mx = xf + (158 - xf) * e, my = yf + (118 - yf) * (0.35 * (3 - 2 * k) * k * k + 0.65 * k);
    float qx[4], qy[4];
    // The turn fades with the horizontal blend: halfway out, the 7 degrees of card 3 are down to
    // 3.5, and it will arrive upright.
    anime_quad_girado((float)mx, (float)my, (1 - e) * (float)a, 1, qx, qy);
    EXPECT_NEAR(d[5].puntero[0].x, qx[0], 1e-2);
    EXPECT_NEAR(d[5].puntero[0].y, qy[0], 1e-2);
}

}  // namespace

namespace {

// A card moving inside the hand: the face fitted in the game's picture, blended from
// the fan pose by how far the card is from its rest point.
TEST_F(AnimeCampo, CartaQueSeMueveEnLaMano) {
    anime_ajustes.proporcion = 1461, anime_ajustes.mano_tamano = 100;
    anime_fijar_area_mano(0, 0);
    struct Caso {
        float X, Y;
        int32_t casilla;
    } casos[] = {{134 + 27, 146 + 36, 2}, {40, 60, 1}, {14, 146, 0}};  // d 0.5, beyond 1, 0
    for (const Caso &c : casos) {
        const float x[4] = {c.X, c.X + 52, c.X, c.X + 52}, y[4] = {c.Y, c.Y, c.Y + 60, c.Y + 60};
        const float rect[4] = {0, 0, 1, 1};
        sacar();
        anime_dibujar_dorso_mano(7, rect, x, y, 52, 60, 12.0f / 13, 14.0f / 15, 128, c.casilla);
        std::vector<DibujoHd> d = sacar();
        ASSERT_EQ(d.size(), 1u);
        // The face narrowed to 38.33 is centred in the 48 wide picture and spans its full height
        // of 56. These are the corners the card would have if it simply followed the game's
        // picture.
        double f = std::min(48.0, 56000.0 / 1461), s0 = (48 - f) / 2 / 52, s1 = s0 + f / 52, t1 = 14.0 / 15;
        double qx[4] = {c.X + 52 * s0, c.X + 52 * s1, c.X + 52 * s0, c.X + 52 * s1};
        double qy[4] = {c.Y, c.Y, c.Y + 60 * t1, c.Y + 60 * t1};
        // Distance from the rest point, with 90 pixels as full: 27 across and 36 down make 45, so
        // 0.5. The curve after it leaves 0.5 as it is but starts and ends gently, so the card
        // leaves the fan without a jolt.
        double dd = std::min(1.0, std::hypot((double)c.X - (14 + 60 * c.casilla), (double)c.Y - 146) / 90);
        double e = (3 - 2 * dd) * dd * dd;
        double ex[4], ey[4];
        // Close to the rest point the fan pose dominates, in position, width and angle. Halfway,
        // the width is 44.4, the mean of 50.4 and 38.3. From 0.999 on the game's rectangle is used
        // as it stands, with no turn left.
        if (e < 0.999) {
            double a = (c.casilla - 2) * 7 * M_PI / 180, xf = 160 + 320 * std::sin(a), yf = 182 + 320 * (1 - std::cos(a));
            double mx = (qx[0] + qx[1] + qx[2] + qx[3]) / 4, my = (qy[0] + qy[1] + qy[2] + qy[3]) / 4;
            double W = 50.4 * (1 + (f / 50.4 - 1) * e), H = W * 1.461, g = (1 - e) * a;
            double cx = xf + (mx - xf) * e, cy = yf + (my - yf) * e, co = std::cos(g), si = std::sin(g);
            double w = W / 2, h = H / 2;
            const double px[4] = {cx - w * co + h * si, cx + w * co + h * si, cx - w * co - h * si, cx + w * co - h * si};
            const double py[4] = {cy - w * si - h * co, cy + w * si - h * co, cy - w * si + h * co, cy + w * si + h * co};
            memcpy(ex, px, sizeof ex), memcpy(ey, py, sizeof ey);
        } else {
            memcpy(ex, qx, sizeof ex), memcpy(ey, qy, sizeof ey);
        }
        EXPECT_NEAR(d[0].puntero[0].x, ex[0], 1e-3) << c.X;
        EXPECT_NEAR(d[0].puntero[0].y, ey[0], 1e-3) << c.X;
        EXPECT_NEAR(d[0].puntero[4].x, ex[3], 1e-3) << c.X;
        EXPECT_NEAR(d[0].puntero[4].y, ey[3], 1e-3) << c.X;
    }
    // Nothing while the 3D field shows.
    duelo.escribir(m);
    campo.activo = 1;
    const float x[4] = {40, 92, 40, 92}, y[4] = {60, 60, 120, 120}, rect[4] = {0, 0, 1, 1};
    anime_dibujar_dorso_mano(7, rect, x, y, 52, 60, 12.0f / 13, 14.0f / 15, 128, 1);
    EXPECT_TRUE(sacar().empty());
    campo.activo = 0;
}

}  // namespace

namespace {

// The same hand through the mod layer: the primitives through the draw slots, the fan
// drawn by the frame callback at the frame's end.
TEST_F(AnimeMano, ManoPorLasRanurasYElFinDeCuadro) {
    empezar();
    std::vector<uint16_t> arte = palabras_mrg(ARTE_CHICA * 6, 20 * 32);
    hd_al_subir_vram(896, 0, 20, 32, arte.data());
    mods_cuadro_contador = 500;
    sacar();
    std::vector<PrimitivaDescrita> cuadro = {prim(704, 0, 720, 252, 0, 0, 8, 8, 10),
                                             prim(960, 256, 256, 240, 0, 0, 8, 8, 215)};
    for (int k = 0; k < 5; k++) {
        int32_t X = 14 + 60 * k;
        cuadro.push_back(quad(896, 256, 0, 0, 0, 128, 50, 186, X, 146, 51, 59));
        cuadro.push_back(quad(896, 0, 0, 480, 0, 0, 39, 31, X + 5, 150, 40, 32));
    }
    for (PrimitivaDescrita &p : cuadro) {
        uint32_t oculta = mods_despachar_dibujo(&p, nullptr);
        // The marker and the tray come first and may stay visible, so they are not checked. The
        // frames and arts that follow must be hidden, through the general draw slots just as
        // through the hook itself.
        if (&p != &cuadro[0] && &p != &cuadro[1]) EXPECT_EQ(oculta, 1u);
    }
    EXPECT_TRUE(sacar().empty());
    hd_tras_dma(nullptr, nullptr);  // the frame's end runs the callbacks
    std::vector<DibujoHd> d = sacar();
    ASSERT_EQ(d.size(), 5u);
    for (const DibujoHd &x : d) EXPECT_EQ(x.imagen, anime_atlas());
    hd_tras_dma(nullptr, nullptr);  // nothing twice
    EXPECT_TRUE(sacar().empty());
}

}  // namespace

// ---- The 3D field fed by the anime hand ----

namespace {

// The field's cursor zone and floating card, and the miniature board's faces, with the
// hand's cursor, raised cards and fusion choice coming from the game's hand drawn
// through the draw slots rather than set through the test seam.
struct AnimeTablero : AnimeMano {
    CamaraCampo cam{};
    std::vector<DibujoHd> encima;  // the pass over the models of the last field frame

    void SetUp() override {
        AnimeMano::SetUp();
        setenv("TESSARN_CAMPO_HD", "1", 1);
        setenv("TESSARN_CALIDAD", "alta", 1);
    }
    void TearDown() override {
        // The canvases of the small cards are released before the table is cleared, because
        // clearing it loses their ids and they would stay taken for the following tests.
        for (const CartaChica &c : campo.chicas)
            if (c.lienzo) lienzo_liberar(c.lienzo);
        memset(campo.chicas, 0, sizeof campo.chicas);
        campo_liberar_texturas();
        unsetenv("TESSARN_CAMPO_HD");
        unsetenv("TESSARN_CALIDAD");
        AnimeMano::TearDown();
    }
    // The anime module starts first, so that its atlas exists when the field asks for faces. The
    // preferences are read after the environment variables of SetUp and before campo_iniciar,
    // which decides from them whether the field can be shown.
    void encender() {
        empezar();
        campo_liberar_texturas();
        preferencias_cargar();
        testing::internal::CaptureStderr();
        campo_iniciar();
        std::string r = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(campo_activo()) << r;
        std::vector<uint16_t> arte = palabras_mrg(ARTE_CHICA * 6, 20 * 32);
        hd_al_subir_vram(896, 0, 20, 32, arte.data());
        // Hand 0 of side 0 a monster, hand 1 a spell.
        duelo.carta(300, EstadisticaCarta{1000, 1000, 0, 0, 20}, 0);
        duelo.casillas[1].carta = 300;
        duelo.carta(301, EstadisticaCarta{1200, 900, 0, 0, 3}, 0);
        duelo.casillas[0].carta = 301;
    }
    void escribir_duelo() { duelo.escribir(m); }
    // One frame of the game's hand through the draw slots: the top-view marker, the
    // tray, the field picture when asked, the hand cursor over position `cursor` (-1
    // none), the five framed cards with bit k of `alzadas` raising card k by 5 pixels,
    // the frame's end and the field's passes.
    void mano(uint64_t n, int32_t cursor, uint32_t alzadas, bool foto) {
        mods_cuadro_contador = n;
        std::vector<PrimitivaDescrita> s = {prim(704, 0, 720, 252, 0, 0, 8, 8, 10),
                                            prim(960, 256, 256, 240, 0, 0, 8, 8, 215)};
        if (foto) s.push_back(prim(960, 256, 320, 240, 0, 0, 8, 8, 80));
        if (cursor >= 0) {
            s.push_back(prim(704, 0, 544, 252, 0, 0, 8, 8, 160));
            s.back().x0 = (uint32_t)(6 + 60 * cursor);
        }
        for (int k = 0; k < 5; k++) {
            int32_t X = 14 + 60 * k, Y = (alzadas >> k) & 1 ? 141 : 146;
            // Raising a card by 5 pixels is the game's own sign that it was chosen for a fusion;
            // its art moves with the frame.
            s.push_back(quad(896, 256, 0, 0, 0, 128, 50, 186, X, Y, 51, 59));
            s.push_back(quad(896, 0, 0, 480, 0, 0, 39, 31, X + 5, Y + 4, 40, 32));
        }
        for (PrimitivaDescrita &p : s) mods_despachar_dibujo(&p, nullptr);
        // The end of the frame publishes the hand's cursor and raised cards. The field's passes
        // come after it, and would otherwise work with the hand of an earlier frame.
        hd_tras_dma(nullptr, nullptr);
        pasadas();
    }
    // One drawn field frame.
    void campo_cuadro() {
        mods_cuadro_contador++;
        pasadas();
    }
    // The field's two passes, the draws over the models kept.
    void pasadas() {
        campo_camara(&cam);
        campo_dibujar_mesa(&cam);
        // Empties the queue between the two passes. The draws of the table, and those of the hand
        // before it, are thrown away, so `encima` holds just the meshes of the pass over the
        // models.
        sacar();
        campo_dibujar_encima(&cam);
        encima.clear();
        for (const DibujoHd &d : sacar())
            if (d.es_malla) encima.push_back(d);
    }
    // The atlas quads over the models showing the anime face of (carta, atk, def).
    std::vector<std::vector<VerticeHd>> caras(int32_t carta, int32_t atk, int32_t def, float uv[4]) {
        std::vector<std::vector<VerticeHd>> r;
        // Asking for the face returns its texture corners in the atlas, and a quad belongs to the
        // card when its first vertex has exactly those. One draw can hold several quads of six
        // vertices, so each group is looked at.
        if (anime_imagen_carta(carta, atk, def, uv) != anime_atlas()) return r;
        for (const DibujoHd &d : encima) {
            if (d.imagen != anime_atlas()) continue;
            for (uint32_t i = 0; i + 6 <= d.vertices; i += 6)
                if (d.puntero[i].u == uv[0] && d.puntero[i].v == uv[1])
                    r.emplace_back(d.puntero + i, d.puntero + i + 6);
        }
        return r;
    }
    // Quads over the models of one image.
    std::vector<std::vector<VerticeHd>> quads_de(IdImagenHd id) {
        std::vector<std::vector<VerticeHd>> r;
        for (const DibujoHd &d : encima)
            if (id && d.imagen == id)
                for (uint32_t i = 0; i + 6 <= d.vertices; i += 6) r.emplace_back(d.puntero + i, d.puntero + i + 6);
        return r;
    }
    void esperar_cara(const std::vector<VerticeHd> &v, const float uv[4], float x, float z, float fondo, float grados,
                      float alza, int alfa, const char *que) {
        float q[4][3];
        // The depth is given and the width follows from the proportion: a floating card 60 deep is
        // 41 wide at 1.461. Both the position on the screen and the texture's opposite corner are
        // checked, so a mirrored face would fail.
        campo_prueba_rect(x, z, fondo / anime_proporcion(), fondo, grados, alza, q);
        ASSERT_EQ(v.size(), 6u) << que;
        campo_prueba_quad(&cam, v.data(), q, alfa, que);
        EXPECT_EQ(v[4].u, uv[2]) << que;  // corner 2 of the batch's quad
        EXPECT_EQ(v[4].v, uv[3]) << que;
    }
};

TEST_F(AnimeTablero, CursorYCartaFlotanteDesdeLaMano) {
    encender();
    struct Caso {
        const char *que;
        int32_t cursor;      // the hand cursor drawn in phase 4, -1 none
        uint32_t alzadas;    // hand cards the game draws raised in phase 4
        bool foto;           // the game's field view seen just before
        int fase, turno, col5, fila5;
        int zona;            // the field's cursor zone
        int flota;           // the hand position floating over it, -1 none
    };
    const Caso casos[] = {
        {"mano monstruo", 0, 0, true, 4, 0, 2, 0, 7, 0},
        {"mano magia", 1, 0, true, 4, 0, 2, 0, 12, 1},
        {"mano sin la vista del campo", 1, 0, false, 4, 0, 2, 0, -1, -1},
        {"fusion fila 3", -1, 0b00110, true, 4, 0, 1, 3, 11, -1},  // phase 4 floats nothing while fusing
        {"fusion fila 1", -1, 0b00110, true, 4, 0, 1, 1, -1, -1},
        {"fase 7 magia en la mano", 1, 0, false, 7, 0, 3, 2, 13, 1},
        {"fase 7 sin cursor de mano", -1, 0, false, 7, 0, 3, 2, 8, -1},
        {"fase 8", 0, 0, false, 8, 0, 3, 2, 8, 0},
        // Nothing asks for the fusion in phase 4 here (no field view, no cursor zone):
        // the hand remembers the choice on its own.
        {"fase 8 elegidas 2 y 3", 4, 0b01100, false, 8, 0, 3, 2, 8, 2},
        {"fase 8 turno del rival", 0, 0, false, 8, 1, 3, 2, 23, -1},
        {"fase 5", 0, 0, false, 5, 0, 3, 2, 8, -1},
    };
    uint64_t n = 1000;
    for (const Caso &c : casos) {
        SCOPED_TRACE(c.que);
        anime_reiniciar_dibujo();
        // Each case starts with the hook's memory cleared and 100 frames after the one before, so
        // that neither a remembered field view nor an old fusion reaches it.
        campo_simulado = SimuladoCampo{};
        duelo.fase(FASE_MANO);
        duelo.turno(0);
        for (int p = 0; p < 2; p++) {
            duelo.lados[p][LADO_COLUMNA_F5] = (uint8_t)c.col5, duelo.lados[p][LADO_FILA_F5] = (uint8_t)c.fila5;
            // Puts the game's own hand byte at 3 on both sides. No case expects 3, so a field that
            // read this byte and not the anime hand would be found out.
            duelo.lados[p][LADO_MANO] = 3;  // the game's own byte: not what the anime hand follows
        }
        escribir_duelo();
        campo_filtro_mando(0, 0);
        campo.suelta_l2r2 = 0;
        n += 100;
        mano(n, c.cursor, c.alzadas, c.foto);
        // The second frame repeats the hand without the field picture. Cursor and raised cards are
        // taken from the frame before, so one frame alone would not show them yet.
        mano(n + 1, c.cursor, c.alzadas, false);
        // The phase changes after the hand was drawn, because phases 7 and 8 have to work from the
        // choice remembered from phase 4. No hand primitives are sent in between.
        if (c.fase != FASE_MANO) {
            duelo.fase((uint32_t)c.fase);
            duelo.turno(c.turno);
            escribir_duelo();
        }
        EXPECT_EQ(anime_cursor_mano(), c.cursor);
        EXPECT_EQ(anime_fusionando(), c.alzadas ? 1 : 0);
        int32_t menor = -1;
        for (int k = 4; k >= 0; k--)
            if ((c.alzadas >> k) & 1) menor = k;
        EXPECT_EQ(anime_primera_elegida(), menor);
        int lado = -9;
        // Zones go in rows of five: monsters from 5, spells from 10, and the rival's side 15
        // higher. Column 3 is therefore 8 for a monster, 13 with the spell under the cursor and 23
        // in the rival's turn.
        EXPECT_EQ(campo_casilla_cursor(&lado), c.zona);
        EXPECT_EQ(lado, c.turno);
        campo_cuadro();
        // The four hand cards that are not floating are checked as well and must show no face at
        // all. Otherwise a field that drew two cards would pass.
        for (int h = 0; h < 5; h++) {
            DatosCarta d;
            carta_datos(&d, duelo.casillas[h].carta);
            float uv[4];
            std::vector<std::vector<VerticeHd>> v = caras(duelo.casillas[h].carta, d.atk, d.def, uv);
            ASSERT_EQ(v.size(), h == c.flota ? 1u : 0u) << h;
            if (h != c.flota) continue;
            float x, z;
            ASSERT_TRUE(campo_posicion_tablero(c.zona, &x, &z));
            esperar_cara(v[0], uv, x, z, 60, 0, 26 + 3 * std::sin(0.08f * (float)campo.cuadro_campo), 235, "flotante");
        }
    }
}

// Board cards show their anime face, 48 deep and 48/proportion wide, turned for the
// rival's side and for defence.
TEST_F(AnimeTablero, CarasAnimeEnElTablero) {
    encender();
    duelo.fase(FASE_CAMPO);
    duelo.colocar(20, 40, 40);
    duelo.colocar(6, 41, 41);
    duelo.casillas[6].bono = 100;
    escribir_duelo();
    for (int k = 0; k < 31; k++) campo_cuadro();
    float corrido = (float)campo_mesa(MESA_CORRIDO);
    struct Caso {
        int s;
        // Columns are 56 apart around the middle one. Our slot 6 is column 1, one step to the
        // left; the rival's slot 20 is its column 0, which appears mirrored two steps to the right
        // and turned by 180 degrees.
        float x, z, grados;
    } casos[] = {{20, 2 * 56 + corrido, -246, 180}, {6, -56 + corrido, -310, 0}};
    for (const Caso &c : casos) {
        SCOPED_TRACE(c.s);
        const CasillaSintetica &k = duelo.casillas[c.s];
        float uv[4];
        // The bonus is part of what the face prints, so it is part of the key in the atlas.
        // Without adding the 100 of slot 6, the lookup would name another face and find no quad.
        std::vector<std::vector<VerticeHd>> v = caras(k.carta, k.atk + k.bono, k.def + k.bono, uv);
        ASSERT_EQ(v.size(), 1u);
        esperar_cara(v[0], uv, c.x, c.z, 48, c.grados, 0, 255, "tablero");
        EXPECT_TRUE(encima.size() > 0);
    }
    // A narrower proportion gives a narrower face on the same depth.
    anime_ajustes.proporcion = 1000;
    campo_cuadro();
    const CasillaSintetica &k = duelo.casillas[6];
    float uv[4];
    std::vector<std::vector<VerticeHd>> v = caras(k.carta, k.atk + k.bono, k.def + k.bono, uv);
    ASSERT_EQ(v.size(), 1u);
    esperar_cara(v[0], uv, -56 + corrido, -310, 48, 0, 0, 255, "proporcion 1000");
}

// The player's fusion on the field from the raised cards of the hand drawn through the
// draw slots: the fusion display takes them as its materials, circles their anime
// faces over the zone the cursor pointed at and holds its glow until the hand position
// of the first chosen card holds the result.
TEST_F(AnimeTablero, FusionDelJugadorDesdeLaMano) {
    encender();
    for (int p = 0; p < 2; p++) duelo.lados[p][LADO_COLUMNA_F5] = 3, duelo.lados[p][LADO_FILA_F5] = 2;
    escribir_duelo();
    mano(2000, -1, 0b00011, true);
    mano(2001, -1, 0b00011, false);
    // Cards 0 and 1 are the materials, and column 3 of the monster row is zone 8. Both are
    // recorded during the hand phase, before the fusion begins, since the hand is no longer drawn
    // afterwards.
    EXPECT_EQ(campo.fusion.cantidad_elevadas, 2);
    EXPECT_EQ(campo.fusion.destino, 8);
    duelo.fase(FASE_FUSION);
    escribir_duelo();
    int antes = registro_nivel;
    registro_nivel = 2;
    testing::internal::CaptureStderr();
    campo_cuadro();
    std::string r = testing::internal::GetCapturedStderr();
    registro_nivel = antes;
    EXPECT_EQ(veces(r, "fusión del jugador: 2 cartas"), 1u) << r;
    ASSERT_EQ(campo.fusion.estado, 2u);
    EXPECT_EQ(campo.fusion.lado, 0u);
    EXPECT_EQ(campo.fusion.destino, 8);
    const uint32_t materiales[2] = {duelo.casillas[0].carta, duelo.casillas[1].carta};
    EXPECT_EQ(campo.fusion.materiales[0], materiales[0]);
    EXPECT_EQ(campo.fusion.materiales[1], materiales[1]);
    for (int k = 0; k < 38; k++) campo_cuadro();
    for (uint32_t c : materiales) {
        DatosCarta d;
        carta_datos(&d, (int32_t)c);
        float uv[4];
        EXPECT_EQ(caras((int32_t)c, d.atk, d.def, uv).size(), 1u) << c;
        // The same card also has a plain small canvas. None of its quads may appear, or the
        // material would be shown twice, once in each style.
        EXPECT_TRUE(quads_de(campo_carta_chica((int32_t)c, d.atk, d.def, 0, 0)).empty()) << c;
    }
    // Held at 60 while hand position 0 still shows a material, then on to its end.
    for (int k = 0; k < 30; k++) campo_cuadro();
    // One frame, then 38 and 30 more would bring the counter to 69, but it waits at 60 because
    // hand position 0 still holds a material. A new card in that position lets it go on to 61.
    EXPECT_EQ(campo.fusion.contador, 60);
    duelo.carta(302, EstadisticaCarta{2000, 1500, 0, 0, 3}, 0);
    duelo.casillas[0].carta = 302;
    escribir_duelo();
    campo_cuadro();
    EXPECT_EQ(campo.fusion.contador, 61);
}

// The opponent's fusion from the cards the game shows in its fusion view: framed cards
// drawn high on the screen during the opponent's turn are noted, not drawn, and the
// field's display takes them.
TEST_F(AnimeTablero, FusionDelRivalDesdeSuVista) {
    encender();
    const int32_t arte_x[3] = {908, 928, 948};  // one texture page, not in the hand's rows
    for (int i = 0; i < 3; i++) {
        // Cards 7, 8 and 9, whose small arts begin one number lower, hence 6 + i. Each gets its
        // own 20 words of the texture page, so they can be told apart by their u.
        std::vector<uint16_t> arte = palabras_mrg(ARTE_CHICA * (6 + i), 20 * 32);
        hd_al_subir_vram(arte_x[i], 64, 20, 32, arte.data());
    }
    duelo.turno(1);
    escribir_duelo();
    // One frame of the rival's hand phase goes first, so that the change to the fusion phase is
    // seen as the start of a fusion in the rival's turn.
    campo_cuadro();  // the opponent's hand phase
    duelo.fase(FASE_FUSION);
    escribir_duelo();
    int antes = registro_nivel;
    registro_nivel = 2;
    testing::internal::CaptureStderr();
    std::vector<size_t> dibujados;
    for (uint64_t n = 3000; n < 3004; n++) {
        mods_cuadro_contador = n;
        std::vector<PrimitivaDescrita> s = {prim(704, 0, 720, 252, 0, 0, 8, 8, 10)};
        for (int i = 0; i < 3; i++) {
            int32_t X = 40 + 80 * i, Y = 80;
            s.push_back(quad(896, 256, 0, 0, 0, 128, 50, 186, X, Y, 51, 59));
            s.push_back(quad((uint32_t)arte_x[i] & ~63u, 0, 0, 480, 2 * ((uint32_t)arte_x[i] & 63), 64,
                             2 * ((uint32_t)arte_x[i] & 63) + 39, 95, X + 5, Y + 4, 40, 32));
        }
        for (PrimitivaDescrita &p : s) EXPECT_EQ(mods_despachar_dibujo(&p, nullptr), p.vertices == 4 ? 1u : 0u);
        hd_tras_dma(nullptr, nullptr);
        // Counted before the field's passes run, so that the number covers just what the hook
        // queued. Four equal frames follow one another, and the log must still announce the fusion
        // once.
        dibujados.push_back(sacar().size());
        pasadas();
    }
    std::string r = testing::internal::GetCapturedStderr();
    registro_nivel = antes;
    for (size_t d : dibujados) EXPECT_EQ(d, 0u);  // the fusion view's cards stay under the field
    uint32_t vistas[8];
    ASSERT_EQ(anime_fusion_vistas(vistas, 8), 3u);
    EXPECT_EQ(veces(r, "fusión del rival: 3 cartas (7, 8)"), 1u) << r;
    EXPECT_EQ(veces(r, "fusión del rival"), 1u) << r;
    ASSERT_EQ(campo.fusion.estado, 2u);
    EXPECT_EQ(campo.fusion.lado, 1u);
    for (int k = 0; k < 30; k++) campo_cuadro();
    for (uint32_t c = 7; c <= 9; c++) {
        EXPECT_EQ(campo.fusion.materiales[c - 7], c);
        DatosCarta d;
        carta_datos(&d, (int32_t)c);
        float uv[4];
        EXPECT_EQ(caras((int32_t)c, d.atk, d.def, uv).size(), 1u) << c;
    }
    // The result comes into the opponent's hand: the glow goes on and the result floats
    // over the opponent's cursor zone with its anime face.
    for (int k = 0; k < 30; k++) campo_cuadro();
    EXPECT_EQ(campo.fusion.contador, 60);
    duelo.lados[1][LADO_COLUMNA_F5] = 3, duelo.lados[1][LADO_FILA_F5] = 2;
    // Slot 17 is position 2 of the rival's hand. A card appearing there is the result that the
    // waiting glow needs, and it then floats over the zone of the rival's cursor, 15 + 5 + 3 = 23.
    duelo.casillas[17].carta = 500;
    escribir_duelo();
    campo_cuadro();
    EXPECT_EQ(campo.fusion.contador, 61);
    ASSERT_EQ(campo_casilla_cursor(nullptr), 23);
    DatosCarta d;
    carta_datos(&d, 500);
    float uv[4], x, z;
    std::vector<std::vector<VerticeHd>> v = caras(500, d.atk, d.def, uv);
    ASSERT_EQ(v.size(), 1u);
    ASSERT_TRUE(campo_posicion_tablero(23, &x, &z));
    // fading in while it shrinks to its size
    float f = std::min(1.0f, (float)(campo.fusion.contador - 60) / 10);
    esperar_cara(v[0], uv, x, z, 60 * (1 + 0.15f * (1 - f)), 0, 26 + 3 * std::sin(0.08f * (float)campo.cuadro_campo),
                 (int)(235 * f), "resultado del rival");
}

}  // namespace
