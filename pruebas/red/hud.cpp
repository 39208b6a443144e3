// The rival's duel HUD on a test machine: portraits against a Python model of the
// sampling and the round edge, the tags and the turn clock as drawn, the winner
// banner, when the canvas is composed and shown, and the duel-music menu with its
// pad rules and the music restart through a guest routine that logs its registers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "gpu/gpu.h"
#include "gpu/hd.h"
#include "hd/medios.h"
#include "mods/duelo.h"
#include "mods/modjson.h"
#include "mods/mods.h"
#include "nucleo/bus.h"
#include "pruebas/comun/apoyo.h"
#include "pruebas/comun/maquina.h"
#include "pruebas/red/pantallas_apoyo.h"
#include "red/mods_red.h"
#include "red/pantallas/pantallas.h"
#include "red/rival/rival.h"

namespace {

using namespace pantallas_prueba;

// The guest routine loaded at the first address stores its a0 at the second, so a test can read
// back the argument that the restart passed.
constexpr uint32_t RUTINA = 0x8003FF08, REGISTRO = 0x80100100;

// The portrait model: integer sampling of the centred square, alpha times the edge.
const char FOTO_PY[] = R"(import sys
from PIL import Image
im = Image.open(sys.argv[1]).convert('RGBA')
w, h = im.size
s = min(w, h); x0 = (w - s) // 2; y0 = (h - s) // 2
p = im.load()
out = []
for y in range(64):
    for x in range(64):
        r, g, b, a = p[x0 + x * s // 64, y0 + y * s // 64]
        d2 = (x + 0.5 - 32) ** 2 + (y + 0.5 - 32) ** 2
        f = 1.0 if d2 <= 961 else 0.0 if d2 >= 1024 else (1024 - d2) / 63
        out.append('%02x%02x%02x%02x' % (r, g, b, int(a * f)))
print(''.join(out))
)";

// Holds its own copy of the string, so it can be checked after drawing has ended. Text calls carry
// their size in the radio field of the canvas call, which is why tam is filled from there.
struct Texto {
    std::string t;
    float x, y, tam;
    uint32_t color;
};
std::vector<Texto> textos;
int imagenes;
// Installed as the canvas recorder while a test draws. Text is kept in full, images are only
// counted, and other kinds of call are ignored.
void grabar(const LlamadaLienzo *l) {
    if (l->tipo == LLAMADA_TEXTO) textos.push_back({l->texto, l->x, l->y, l->radio, l->color});
    if (l->tipo == LLAMADA_IMAGEN) imagenes++;
}
// Matches the whole string and returns the first hit, or null. The pointer leads into textos, so
// the next dibujar(), which clears that vector, invalidates it.
const Texto *buscar(const std::string &t) {
    for (const Texto &x : textos)
        if (x.t == t) return &x;
    return nullptr;
}

// The HUD state lives in globals, so both ends of a test reset it. A value left behind, such as a
// winner or a replaced song, would change what the next test draws.
struct Hud : ::testing::Test {
    MaquinaPrueba m{false};

    void SetUp() override {
        pantallas_con_opengl = con_gl;
        rival_reiniciar();
        mods_contexto = &m.ctx;
        mods_cuadro_contador = 10000;
        rival.camino = CAMINO_DUELO;
        rival.tiempo_turno = 90;
        rival.lado_turno = 0;
        rival.reloj.inicio = rival.turno_desde = mods_cuadro_contador;  // the turn clock running since now
        mod_ajustes = ModAjustes{};
        unsetenv("TESSARN_IDIOMA_APP");
        textos.clear();
        imagenes = 0;
    }
    void TearDown() override {
        lienzo_grabadora = nullptr;
        // The final image is global too. Setting id 0 takes it off, so a HUD shown by this test is
        // not still on screen in the next one.
        hd_fijar_imagen_final(0, 0, 0, 0, 0, 0, 0);
        rival_reiniciar();
        mod_ajustes = ModAjustes{};
        pantallas_con_opengl = gpu_con_opengl;
        mods_contexto = nullptr;
        unsetenv("TESSARN_IDIOMA_APP");
    }
    // A frame of the duel screen: the game draws its LP boxes, then the refresh.
    void cuadro(bool lp = true) {
        // The counter moves before the refresh, so the HUD sees the new frame number. Passing
        // false leaves out the LP drawing, which is how a test imitates the duel screen going
        // away.
        mods_cuadro_contador++;
        if (lp) rival_dibujar_lp(&m.ctx);
        rival_hud_cuadro();
    }
    HudRivalPrueba leer() {
        HudRivalPrueba p;
        rival_hud_prueba_leer(&p);
        return p;
    }
    // Reduces two cases to 0, no final image and an image with id 0. A visible HUD gives its real
    // alpha, 255 in these tests.
    int32_t final_alfa() {
        uint32_t id = 0;
        int32_t alfa = -1;
        if (!hd_imagen_final(&id, nullptr, nullptr, nullptr, nullptr, &alfa, nullptr)) return 0;  // none set
        return id ? alfa : 0;
    }
    // The recorder is installed for this one call only. The result is a copy, while buscar()
    // searches the global list, so a search refers to the latest drawing.
    std::vector<Texto> dibujar() {
        textos.clear();
        imagenes = 0;
        lienzo_grabadora = grabar;
        rival_dibujar_hud();
        lienzo_grabadora = nullptr;
        return textos;
    }
    // Returns what the game would receive on port 0 after the filter; 0 means the HUD kept the
    // buttons. Each call is a new frame, so two calls with the same value represent a held button.
    uint16_t pad(uint16_t p) {
        mods_cuadro_contador++;
        return rival_filtro_mando(0, p);
    }
};

// Both sides start from the same PNG and must agree in all 4096 pixels. The image is wider than
// tall, so a missing horizontal centring of the crop would show up.
TEST_F(Hud, RetratosComoElModelo) {
    std::vector<uint8_t> px(300 * 200 * 4);
    for (int y = 0; y < 200; y++)
        for (int x = 0; x < 300; x++) {
            uint8_t *p = &px[(y * 300 + x) * 4];
            // Alpha runs from 90 to 249 and is never 0, so a transparent pixel in the result can
            // only come from the round edge.
            p[0] = (uint8_t)(x * 7 + y), p[1] = (uint8_t)(y * 3), p[2] = (uint8_t)(x ^ y), p[3] = (uint8_t)(90 + (x + y) % 160);
        }
    std::string ruta = prueba_carpeta() + "/retrato.png", fina = prueba_carpeta() + "/fina.png";
    prueba_png(ruta, px.data(), 300, 200, 4);
    std::vector<uint8_t> f(7 * 300 * 3, 200);
    prueba_png(fina, f.data(), 7, 300, 3);
    rival_foto(0, fina.c_str());
    rival_foto(1, ruta.c_str());
    rival_foto(1, "");  // nothing for an empty path
    HudRivalPrueba h = leer();
    EXPECT_EQ(h.foto_cargada[0], 0u) << "7 pixels wide: dropped";
    ASSERT_EQ(h.foto_cargada[1], 1u);
    ResultadoProceso r = prueba_ejecutar("/usr/bin/python3", {"-c", FOTO_PY, ruta});
    ASSERT_EQ(r.estado, 0) << r.errores;
    std::string nuestro;
    char t[9];
    for (int i = 0; i < 64 * 64; i++) {
        const uint8_t *p = h.foto[1] + 4 * i;
        snprintf(t, sizeof t, "%02x%02x%02x%02x", p[0], p[1], p[2], p[3]);
        nuestro += t;
    }
    // The newline is added because Python's print ends its output with one.
    EXPECT_EQ(nuestro + "\n", r.salida);
    // Corners gone, the rows beside the centre as the source.
    EXPECT_EQ(h.foto[1][3], 0);
    EXPECT_EQ(h.foto[1][(64 * 64 - 1) * 4 + 3], 0);
    int x0 = 50;  // (300 - 200) / 2
    // Column 10 lies well inside the disc: (10.5 - 32)² + 0.5² = 462.5, under 961, so alpha must
    // be unchanged. Row 31 samples source row 31 * 200 / 64 = 96, and column 10 samples 50 + 31 =
    // 81.
    for (int y : {31, 32})
        EXPECT_EQ(h.foto[1][(y * 64 + 10) * 4 + 3], px[((y * 200 / 64) * 300 + x0 + 10 * 200 / 64) * 4 + 3]);
    // The local player, without a portrait, gets a disc with the name's first character.
    strcpy(rival.mi_nombre, "Ñandú");
    cuadro();
    std::vector<Texto> d = dibujar();
    EXPECT_EQ(imagenes, 1) << "the rival's portrait";
    // This letter takes two bytes in UTF-8, so taking only the first byte of the name would fail
    // here.
    const Texto *i = buscar("Ñ");
    ASSERT_NE(i, nullptr);
    EXPECT_FLOAT_EQ(i->y, 41);
    EXPECT_FLOAT_EQ(i->tam, 9);
}

// The clock shows the limit minus the whole seconds elapsed. At 60 * 80 - 1 frames only 79 seconds
// are complete, so 90 - 79 gives 0:11; one frame later it reads 0:10 and takes the warning colour.
// Past the limit it stays at 0:00.
TEST_F(Hud, RelojDelTurno) {
    struct Caso {
        int lado;
        uint64_t cuadros;  // since the turn began
        const char *texto;
        float y;
        uint32_t color;
    } casos[] = {
        {0, 0, "1:30", 46, 0xF7D987FFu},
        {1, 60 * 79, "0:11", 26, 0xF7D987FFu},
        {1, 60 * 80 - 1, "0:11", 26, 0xF7D987FFu},
        {0, 60 * 80, "0:10", 46, 0xFF6A5AFFu},
        {0, 60 * 200, "0:00", 46, 0xFF6A5AFFu},
    };
    for (const Caso &c : casos) {
        rival.lado_turno = c.lado;
        // cuadro() adds one to the counter before the HUD reads it, so the extra 1 makes the
        // elapsed time exactly c.cuadros.
        rival.reloj.inicio = rival.turno_desde = mods_cuadro_contador + 1 - c.cuadros;  // the frame below counts
        cuadro();
        std::vector<Texto> d = dibujar();
        const Texto *t = buscar(c.texto);
        ASSERT_NE(t, nullptr) << c.texto;
        EXPECT_FLOAT_EQ(t->y, c.y - 5) << c.texto;
        EXPECT_EQ(t->color, c.color) << c.texto;
        // The text is right-aligned: whatever its width, it ends at 221.5 - 2 = 219.5.
        EXPECT_FLOAT_EQ(t->x, 221.5f - texto_ancho(9, c.texto) - 2);
    }
    rival.ganador = 0;
    dibujar();
    EXPECT_EQ(buscar("0:00"), nullptr) << "no clock once a winner is known";
}

// The banner takes the winner's name, or a word in the current language when that name is empty.
// The verb form is the same in both cases, and the expected strings fix that as it is.
TEST_F(Hud, CartelDelGanador) {
    struct Caso {
        int ganador;
        const char *idioma, *mi, *su, *texto;
    } casos[] = {
        {0, "en", "", "Bruno", "You wins!"},
        {1, "en", "Ana", "", "Your opponent wins!"},
        {1, "es", "Ana", "Bruno", "¡Bruno gana!"},
        {0, "es", "", "Bruno", "¡Tú gana!"},
        {1, "es", "Ana", "", "¡Tu rival gana!"},
    };
    for (const Caso &c : casos) {
        // Set before each drawing, so the cases also show that a language change takes effect
        // without resetting the HUD.
        setenv("TESSARN_IDIOMA_APP", c.idioma, 1);
        rival.ganador = c.ganador;
        strcpy(rival.mi_nombre, c.mi);
        strcpy(rival.su_nombre, c.su);
        dibujar();
        const Texto *t = buscar(c.texto);
        ASSERT_NE(t, nullptr) << c.texto;
        // The box is the text plus 20 on each side, centred on 160. For a text 100 wide the box is
        // 140, starts at 90, and the text starts at 110.
        float w = texto_ancho(16, c.texto) + 40;
        EXPECT_FLOAT_EQ(t->x, 160 - w / 2 + 20);
        EXPECT_FLOAT_EQ(t->y, 112);
    }
}

// Counts compositions to tell redrawing the canvas from merely keeping it on screen. The turn
// began at counter 10000, so the first frame is 1 elapsed, the next 50 reach 51, and the following
// 10 pass 60, where 1:30 becomes 1:29.
TEST_F(Hud, SeComponeSoloCuandoAlgoCambia) {
    cuadro();
    HudRivalPrueba h = leer();
    EXPECT_EQ(h.composiciones, 1u);
    EXPECT_EQ(final_alfa(), 255);
    for (int i = 0; i < 50; i++) cuadro();
    EXPECT_EQ(leer().composiciones, 1u) << "the same second";
    for (int i = 0; i < 10; i++) cuadro();
    EXPECT_EQ(leer().composiciones, 2u) << "the clock moved";
    // The duel screen goes: the image comes off once.
    cuadro(false), cuadro(false), cuadro(false);
    EXPECT_EQ(final_alfa(), 0);
    EXPECT_EQ(leer().composiciones, 2u);
    EXPECT_EQ(leer().dibujado, 0u);
    cuadro();
    // The clock still shows 1:29, as only 65 frames have passed, yet the HUD is composed again:
    // coming back counts as a change even with the same content.
    EXPECT_EQ(leer().composiciones, 3u);
    // Under the cover nothing is shown.
    rival.cubierta = 1;
    cuadro();
    EXPECT_EQ(final_alfa(), 0);
    EXPECT_EQ(leer().composiciones, 3u);
    rival.cubierta = 0;
    cuadro();
    EXPECT_EQ(final_alfa(), 255);
    EXPECT_EQ(leer().composiciones, 4u);
    // Without OpenGL the refresh does nothing.
    pantallas_con_opengl = sin_gl;
    // A winner would normally alter the picture, so an unchanged count proves that the refresh
    // stopped before composing.
    rival.ganador = 1;
    cuadro();
    EXPECT_EQ(leer().composiciones, 4u);
}

// Follows one choice from the pad filter to the guest. The filter only records it; the music
// routine runs at the next rival_dibujar_lp, where the guest context is at hand.
TEST_F(Hud, MenuDeMusicaYReinicioDeLaMusica) {
    // The music routine logs a0 and changes registers the game must get back.
    m.cargar(RUTINA, {0x3C088010, 0xAD040100, 0x24100055, 0x24020007, 0x03E00008, 0x00000000});
    // This halfword holds the game's own duel music. Choosing Automatic must pass the same value
    // to the routine as a0.
    bus_escribir16(&m.ctx, 0x8009B36A, 0x7270);
    EXPECT_EQ(pad(0x0001), 0) << "Select opens the menu";
    HudRivalPrueba h = leer();
    ASSERT_EQ(h.menu_abierto, 1u);
    EXPECT_EQ(h.cantidad, 1) << "no replaced song: only Automatic";
    setenv("TESSARN_IDIOMA_APP", "en", 1);
    dibujar();
    EXPECT_NE(buscar("Automatic"), nullptr);
    EXPECT_NE(buscar("Duel music"), nullptr);
    // Up and Down with a single entry wrap onto that entry. The zeros between them release the
    // pad, making each one a new press.
    for (uint16_t p : {0x0010, 0x0000, 0x0040, 0x0000}) EXPECT_EQ(pad(p), 0);
    EXPECT_EQ(leer().seleccion, 0);
    EXPECT_EQ(pad(0x4000), 0) << "Cross chooses";
    EXPECT_EQ(leer().menu_abierto, 0u);
    // The Cross that closed the menu must not also act in the duel. The filter keeps returning 0,
    // even for a different button, until it has seen a pad with nothing pressed.
    EXPECT_EQ(pad(0x4000), 0) << "held after the menu closed";
    EXPECT_EQ(pad(0x0040), 0);
    EXPECT_EQ(pad(0x0000), 0);
    EXPECT_EQ(pad(0x4000), 0x4000) << "all released: the game gets Cross again";
    // The call itself needs a0 and ra, and the routine overwrites v0, t0 and s0. Comparing all 32
    // registers catches any that is not restored.
    uint32_t antes[32];
    m.ctx.r[4] = 0x1234;
    m.ctx.r[31] = 0x80012000;
    memcpy(antes, m.ctx.r, sizeof antes);
    rival_dibujar_lp(&m.ctx);
    EXPECT_EQ(bus_leer32(&m.ctx, REGISTRO), 0x7270u) << "the game's own duel music";
    EXPECT_EQ(memcmp(antes, m.ctx.r, sizeof antes), 0) << "registers back";
    // Clearing the log separates a second restart from the first one's leftover value.
    bus_escribir32(&m.ctx, REGISTRO, 0);
    rival_dibujar_lp(&m.ctx);
    EXPECT_EQ(bus_leer32(&m.ctx, REGISTRO), 0u) << "once";

    // Two replaced songs among the table's rows: three entries, Up wraps.
    int32_t a = musica_tabla(2, nullptr, nullptr), b = musica_tabla(5, nullptr, nullptr);
    // The songs are stored in reverse table order on purpose. The menu follows the table rows, so
    // its entries are Automatic, a, b, and b is entry 2 although it is stored first.
    mod_ajustes.canciones[0] = {(uint32_t)b, 1};
    mod_ajustes.canciones[1] = {(uint32_t)a, 2};
    mod_ajustes.cantidad_canciones = 2;
    pad(0), pad(0x0001);
    ASSERT_EQ(leer().cantidad, 3);
    // Up from entry 0 goes round to the last one, 2.
    pad(0), pad(0x0010);
    EXPECT_EQ(leer().seleccion, 2);
    pad(0);
    // Circle chooses as well as Cross. The log is captured around this press because the choice is
    // announced at once.
    std::string r = prueba_registro([&] { pad(0x2000); });
    EXPECT_EQ(leer().elegida, b);
    EXPECT_TRUE(prueba_tiene(r, "música: elegida la " + std::to_string(b))) << r;
    rival_dibujar_lp(&m.ctx);
    // The argument is built from the song number: 0x27, for example, gives 0x727 * 16 = 0x7270,
    // the same form as the game's own value.
    EXPECT_EQ(bus_leer32(&m.ctx, REGISTRO), ((uint32_t)b | 0x700) * 16);
    // Opening again selects the chosen song; Triangle closes without choosing.
    pad(0), pad(0x0001);
    EXPECT_EQ(leer().seleccion, 2);
    pad(0), pad(0x1000);
    EXPECT_EQ(leer().menu_abierto, 0u);
    EXPECT_EQ(leer().elegida, b);
}

}  // namespace
