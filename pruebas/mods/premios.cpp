// "Cartas obtenidas" in this process over the synthetic duel with its results screen
// written into guest RAM: the screen's states frame by frame read through the final
// image, the prize lists, rank and stars, paging, the painting as the canvas service
// receives it, and the S-TEC rule through the game stand-in's routines. Built twice:
// interpreted and with the stand-in's translation linked in.
#include "mods/premios.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "campo/cartas.h"
#include "gpu/hd.h"
#include "hd/medios.h"
#include "mods/duelo.h"
#include "mods/funciones.h"
#include "mods/modjson.h"
#include "mods/mods.h"
#include "nucleo/bus.h"
#include "nucleo/registro.h"
#include "nucleo/rt.h"
#include "plataforma/plataforma.h"
#include "pruebas/comun/apoyo.h"
#include "pruebas/comun/duelo_sintetico.h"
#include "pruebas/comun/juego.h"
#include "pruebas/comun/nombres_juego.h"

namespace {

namespace fs = std::filesystem;


// The stats word as the game lays it out, written here apart from the engine's code.
uint32_t palabra(uint32_t atk, uint32_t def, uint32_t g1, uint32_t g2, uint32_t tipo) {
    // From the top: type at bit 26, the two guardians at 22 and 18, then DEF and ATK in tens, nine
    // bits each. Card 300 (3000, 2500, 3, 5, type 0) gives 3 << 22 | 5 << 18 | 250 << 9 | 300 =
    // 0x00D5F52C. The units digit is lost, so test values must be multiples of ten.
    return tipo << 26 | g1 << 22 | g2 << 18 | (def / 10) << 9 | atk / 10;
}

// What the final image is showing: which canvas, how opaque it is and how bright. Fades are
// checked as triples of this kind, frame by frame.
struct Final {
    uint32_t id;
    int32_t alfa, nivel;
};
bool operator==(const Final &a, const Final &b) { return a.id == b.id && a.alfa == b.alfa && a.nivel == b.nivel; }
// Lets a failed comparison print the three numbers instead of raw bytes.
std::ostream &operator<<(std::ostream &o, const Final &f) {
    return o << "{" << std::hex << f.id << std::dec << " " << f.alfa << " " << f.nivel << "}";
}

// Global because the recorder hook is a plain function with nowhere to carry state. Tests clear it
// just before the frame whose calls they want.
std::vector<std::string> grabadas;
// Three fixed decimals on both sides, so coordinates are compared as text and tiny float
// differences don't matter.
std::string num(float v) {
    char b[32];
    snprintf(b, sizeof b, "%.3f", v);
    return b;
}
// Turns one canvas call into one line holding the fields that matter for its type. For a picture
// that is its size, place, alpha and brightness, not its pixels. In LLAMADA_NOMBRE the width field
// is the maximum width of the name.
void grabar(const LlamadaLienzo *l) {
    char b[400];
    const char *t = l->texto ? l->texto : "";
    switch (l->tipo) {
    case LLAMADA_LLENAR: snprintf(b, sizeof b, "llenar %08X", l->color); break;
    case LLAMADA_RECTANGULO:
        snprintf(b, sizeof b, "rect %s %s %s %s r%s %08X %08X", num(l->x).c_str(), num(l->y).c_str(),
                 num(l->ancho).c_str(), num(l->alto).c_str(), num(l->radio).c_str(), l->color, l->color2);
        break;
    case LLAMADA_MARCO:
        snprintf(b, sizeof b, "marco %s %s %s %s g%s %08X", num(l->x).c_str(), num(l->y).c_str(), num(l->ancho).c_str(),
                 num(l->alto).c_str(), num(l->radio).c_str(), l->color);
        break;
    case LLAMADA_ESTRELLA:
        snprintf(b, sizeof b, "estrella %s %s %s %08X", num(l->x).c_str(), num(l->y).c_str(), num(l->ancho).c_str(),
                 l->color);
        break;
    case LLAMADA_IMAGEN:
        snprintf(b, sizeof b, "imagen %dx%d %s %s %s %s a%d b%d", l->ancho_imagen, l->alto_imagen, num(l->x).c_str(),
                 num(l->y).c_str(), num(l->ancho).c_str(), num(l->alto).c_str(), l->alfa, l->brillo);
        break;
    case LLAMADA_TEXTO:
        snprintf(b, sizeof b, "texto %s %s t%s %08X a%d \"%s\"", num(l->x).c_str(), num(l->y).c_str(),
                 num(l->radio).c_str(), l->color, l->alfa, t);
        break;
    case LLAMADA_NOMBRE:
        snprintf(b, sizeof b, "nombre %s %s t%s %08X max%s \"%s\"", num(l->x).c_str(), num(l->y).c_str(),
                 num(l->radio).c_str(), l->color, num(l->ancho).c_str(), t);
        break;
    }
    grabadas.push_back(b);
}

// ---- The screen as written from its geometry, call by call ----
struct Modelo {
    // The expected calls, in painting order. Each helper fills the same structure the painter
    // passes, leaving at zero what that type doesn't use.
    std::vector<std::string> v;
    void rect(float x, float y, float w, float h, float r, uint32_t a, uint32_t b) {
        LlamadaLienzo l{LLAMADA_RECTANGULO, 0, x, y, w, h, r, a, b, 0, 0, nullptr, 0, 0, nullptr};
        put(l);
    }
    void marco(float x, float y, float w, float h, float g, uint32_t c) {
        put({LLAMADA_MARCO, 0, x, y, w, h, g, c, c, 0, 0, nullptr, 0, 0, nullptr});
    }
    // The text pointer is borrowed from s and is read before put returns, so a temporary string is
    // fine here.
    void texto(float x, float y, float t, uint32_t c, int alfa, const std::string &s) {
        put({LLAMADA_TEXTO, 0, x, y, 0, 0, t, c, c, alfa, 0, nullptr, 0, 0, s.c_str()});
    }
    void nombre(float x, float y, float t, uint32_t c, float maximo, const std::string &s) {
        put({LLAMADA_NOMBRE, 0, x, y, maximo, 0, t, c, c, 0, 0, nullptr, 0, 0, s.c_str()});
    }
    void imagen(int iw, int ih, float x, float y, float w, float h, int brillo) {
        put({LLAMADA_IMAGEN, 0, x, y, w, h, 0, 0, 0, 255, brillo, nullptr, iw, ih, nullptr});
    }
    void estrella(float x, float y, float r, uint32_t c) { put({LLAMADA_ESTRELLA, 0, x, y, r, 0, 0, c, c, 0, 0, nullptr, 0, 0, nullptr}); }
    // Formats through grabar itself, so expected and recorded lines can't drift apart in wording.
    // The real recording is swapped out first, which leaves the new line at index 0, and swapped
    // back after; a model can therefore be built while a recording is waiting to be compared.
    void put(const LlamadaLienzo &l) {
        std::vector<std::string> guardadas;
        guardadas.swap(grabadas);
        grabar(&l);
        v.push_back(grabadas[0]);
        grabadas.swap(guardadas);
    }
};

struct CartaPrueba {
    int carta;
    const char *nombre;
    char letra;  // colour letter in the name, 0 none
    int atk, def, g1, g2, tipo, nivel, atributo;
    bool arte;  // small and big art in the test pack
};
// Card 300 a monster, 301 a spell (20), 302 a ritual-free kind 25 (no second line).
const CartaPrueba CARTAS[] = {
    {300, "Dragon Blanco", 'e', 3000, 2500, 3, 5, 0, 8, 2, true},
    {301, "Olla", 0, 0, 0, 0, 0, 20, 0, 0, true},
    {302, "Raro", 't', 0, 0, 0, 0, 25, 0, 0, false},
};

// Shared ground for the tests: a guest, a duel and a results screen. Changing d or r alters only
// the host copy; the guest sees it after the next escribir or resultados().
struct Premios : testing::Test {
    JuegoPrueba j;
    DueloSintetico d;
    ResultadosSinteticos r;
    CpuContexto *motor_antes = nullptr;

    // Card 302 gets no files on purpose, so the painting without art is covered too.
    static void SetUpTestSuite() {
        // A pack with the art of cards 300 and 301: small 40 x 32 and big 102 x 96.
        std::string t = prueba_carpeta() + "/mods/premios/t/cards";
        fs::create_directories(t);
        std::ofstream(prueba_carpeta() + "/mods/premios/mod.json") << "{\"textures\": \"t\"}";
        for (int c : {300, 301}) {
            for (bool chica : {true, false}) {
                int w = chica ? 40 : 102, h = chica ? 32 : 96;
                std::vector<uint8_t> px;
                // Red grows with x and green with y, which makes a flipped or shifted picture
                // visible in the PNGs the tests leave behind.
                for (int y = 0; y < h; y++)
                    for (int x = 0; x < w; x++) px.insert(px.end(), {(uint8_t)(x * 6), (uint8_t)(y * 8), (uint8_t)c, 255});
                prueba_png(t + "/0" + std::to_string(c) + (chica ? ".small.png" : ".png"), px.data(), w, h, 4);
            }
        }
    }
    // Order matters: the engine's context must point at this guest before the mods start, and the
    // tables must be written before the closing frame runs.
    void SetUp() override {
        motor_antes = motor_cpu;
        motor_cpu = &j.ctx;
        // Settings inherited from the shell would change what these tests see, so they are removed
        // before the mods start.
        for (const char *v : {"TESSARN_PREMIOS", "TESSARN_CALIF_PRUEBA_TRAMPAS", "TESSARN_SPEEDRUN"}) unsetenv(v);
        setenv("TESSARN_AVISOS_COMUNIDAD", "0", 1);
        prueba_registro([&] { mods_iniciar(&j.ctx, nullptr); });
        memset(d.poseidas, 0, sizeof d.poseidas);
        // The saved deck holds cards 1, 2, 3 and so on. A card counts as held if it stands here or
        // in poseidas, and either is enough to lose its NEW mark.
        for (int i = 0; i < PARTIDA_CARTAS_MAZO; i++) d.partida_mazo[i] = (uint16_t)(1 + i);
        // Attribute in the high half of the byte, level in the low one: attribute 2 and level 8
        // give 0x28.
        for (const CartaPrueba &c : CARTAS)
            d.carta(c.carta, duelo_decodificar_estadistica(palabra(c.atk, c.def, c.g1, c.g2, c.tipo)),
                    (uint8_t)(c.atributo << 4 | c.nivel));
        // Plain monsters to fill pages with: c % 20 keeps the type below 20, the limit for showing
        // ATK and DEF. Card 70 has 100 * (70 % 9) = 700 ATK and type 10.
        for (int c = 10; c < 100; c++) d.carta(c, duelo_decodificar_estadistica(palabra(100 * (c % 9), 50, 1, 2, c % 20)), 0x13);
        d.escribir(j);
        NombresJuego n(&j.ctx);
        for (const CartaPrueba &c : CARTAS) {
            if (!c.letra) {
                n.nombre(c.carta, c.nombre);
                continue;
            }
            // A coloured name is the encoded text with three bytes in front: 0xF8, 0x00 and the
            // code of the colour letter. Hence the raw bytes go through texto() instead of
            // nombre().
            std::vector<uint8_t> b;
            ASSERT_TRUE(n.codificar(c.nombre, b));
            std::vector<uint8_t> letra;
            ASSERT_TRUE(n.codificar(std::string(1, c.letra).c_str(), letra));
            b.insert(b.begin(), {0xF8, 0x00, letra[0]});
            n.texto(c.carta, b);
        }
        n.duelista(7, "Rex");
        cuadro();  // outside the results screen: nothing from an earlier test is left
    }
    // The recorder goes first, so that closing the screen isn't recorded. The context pointer must
    // be put back because it points into j, which dies with the fixture.
    void TearDown() override {
        lienzo_grabadora = nullptr;
        premios_reiniciar();
        prueba_registro([&] { mods_terminar(); });
        prueba_sin_mod();
        motor_cpu = motor_antes;
        unsetenv("TESSARN_AVISOS_COMUNIDAD");
    }
    // One frame: the pad through the chain, then the frame dispatch. What the game got.
    uint16_t cuadro(uint16_t pad = 0) {
        // The filter runs before the frame, so the value returned reflects the state left by the
        // previous frame. A button passed here takes effect in the mods_cuadro that follows.
        uint16_t juego = mods_filtro_mando(0, pad);
        mods_cuadro();
        return juego;
    }
    void resultados() { r.escribir(j); }
    void fase(uint32_t f) { duelo_fijar_global(&j.ctx, GLOBAL_FASE, f); }
    // Stays all zero when nothing is written to it, and an id of 0 means no final image.
    Final final_visto() {
        Final f{};
        hd_imagen_final(&f.id, nullptr, nullptr, nullptr, nullptr, &f.alfa, &f.nivel);
        return f;
    }
    int estado() { return premios_vista().estado; }
};

// The id read back when no canvas covers the screen.
constexpr uint32_t APAGADA = 0;

// ---- States ----

TEST_F(Premios, EntraSeMuestraYCierraConLaPantallaDelJuego) {
    // With hiding off, the game's own results stay visible behind, so the close fades the alpha
    // and not the brightness.
    prueba_cargar_mod(R"("pantallas": {"resultados": {"ocultar": false}})");
    r.premio = 300;
    resultados();
    std::string logros = prueba_carpeta() + "/logros-juego.txt";
    // The achievements file may already hold lines from other tests. Its old size is noted so that
    // only what this frame adds is read.
    uintmax_t antes = fs::exists(logros) ? fs::file_size(logros) : 0;
    EXPECT_EQ(cuadro(BOTON_CRUZ), BOTON_CRUZ) << "state 0: the player's buttons pass";
    // The duel went to the achievements on the screen's first frame.
    std::ifstream archivo(logros, std::ios::binary);
    archivo.seekg((std::streamoff)antes);
    std::string nuevo((std::istreambuf_iterator<char>(archivo)), {});
    EXPECT_EQ(nuevo, "vencio\t7\tRex\t2\ncarta\t300\tDragon Blanco\t3000\t2500\t7\tRex\t1\te\n");
    EXPECT_EQ(estado(), PREMIOS_ENTRANDO);
    // Opaque but black on the first frame: alpha 255 and level 0. The picture then brightens in
    // place.
    Final f = final_visto();
    ASSERT_NE(f.id, 0u);
    EXPECT_EQ(f, (Final{f.id, 255, 0}));
    uint32_t lienzo = f.id;
    EXPECT_EQ(lienzo_escala(lienzo), 4);
    // Fourteen equal steps with integer division: 18 at k = 1, 127 at k = 7 and 255 at k = 14,
    // where the state changes as well.
    for (int k = 1; k <= 14; k++) {
        EXPECT_EQ(cuadro(BOTON_CRUZ), 0) << "the game gets the substitute";
        EXPECT_EQ(final_visto(), (Final{lienzo, 255, k * 255 / 14})) << k;
    }
    EXPECT_EQ(estado(), PREMIOS_MOSTRANDO);
    cuadro();
    EXPECT_EQ(final_visto(), (Final{lienzo, 255, 255}));
    EXPECT_EQ(mods_filtro_mando(1, 0x1234), 0x1234) << "port 1 passes unchanged";
    // This frame is already step 1 of the close, which is why the loop runs no frame of its own
    // for k = 1. Alpha goes 240 at k = 1 down to 16 at k = 15; the sixteenth frame switches the
    // image off.
    cuadro(BOTON_CIRCULO);
    for (int k = 1; k <= 15; k++) {
        if (k > 1) cuadro();
        EXPECT_EQ(estado(), PREMIOS_CERRANDO);
        EXPECT_EQ(final_visto(), (Final{lienzo, 255 - k * 255 / 16, 255})) << k;
    }
    cuadro();
    EXPECT_EQ(estado(), PREMIOS_QUIETO);
    EXPECT_EQ(final_visto().id, APAGADA);
    // Once closed, buttons reach the game again, and staying in the same results phase must not
    // reopen the screen.
    for (int k = 0; k < 5; k++) EXPECT_EQ(cuadro(BOTON_CRUZ), BOTON_CRUZ);
    EXPECT_EQ(estado(), PREMIOS_QUIETO) << "once per results screen";
    fase(FASE_MANO);
    cuadro();
    // The wait flag is combined with the phase on purpose: the screen has to recognise the results
    // phase with it set.
    fase(FASE_RESULTADOS | FASE_ESPERA);
    cuadro();
    EXPECT_EQ(estado(), PREMIOS_ENTRANDO) << "a new results screen opens it again";
    cuadro();
    cuadro();
    fase(FASE_MANO);
    cuadro();
    EXPECT_EQ(estado(), PREMIOS_QUIETO) << "leaving the results screen while fading in closes";
    EXPECT_EQ(final_visto().id, APAGADA);
}

// No mod file here, so hiding is on. The close goes to black and stays there while the cross is
// pressed for the player, until the phase shows that the game took it.
TEST_F(Premios, OcultarPulsaLaCruzHastaQueElJuegoLaToma) {
    r.premio = 300;
    resultados();
    cuadro();
    uint32_t lienzo = final_visto().id;
    for (int k = 0; k < 15; k++) cuadro();
    ASSERT_EQ(estado(), PREMIOS_MOSTRANDO);
    cuadro(BOTON_START);
    // Here alpha stays at 255 and the level falls, 240 at k = 1 to 16 at k = 15. An alpha fade
    // would let the game's results show through.
    for (int k = 1; k <= 15; k++) {
        if (k > 1) cuadro();
        EXPECT_EQ(final_visto(), (Final{lienzo, 255, 255 - k * 255 / 16})) << "fades to black " << k;
    }
    cuadro();
    EXPECT_EQ(estado(), PREMIOS_SALTANDO);
    EXPECT_EQ(final_visto(), (Final{lienzo, 255, 0}));
    std::vector<int> pulsos;
    // The cross is held four frames and repeated every thirty: 6 to 9, then 36 to 39. The player's
    // circle is offered on every frame and must never get through.
    for (int k = 1; k <= 60; k++) {
        cuadro();
        EXPECT_EQ(final_visto(), (Final{lienzo, 255, 0}));
        uint16_t juego = mods_filtro_mando(0, BOTON_CIRCULO);
        if (juego == BOTON_CRUZ) pulsos.push_back(k);
        else EXPECT_EQ(juego, 0) << k;
    }
    EXPECT_EQ(pulsos, (std::vector<int>{6, 7, 8, 9, 36, 37, 38, 39}));
    // The 0x4000 bit in the phase is what tells the screen that its press was accepted. From then
    // on no more presses may go out.
    fase(FASE_RESULTADOS | FASE_ESPERA | 0x4000);
    // The cover stays 120 more frames, k = 0 to 119, in case the game is still showing its
    // results. The frame with k = 120 starts the way out.
    for (int k = 0; k <= 120; k++) {
        cuadro();
        EXPECT_EQ(mods_filtro_mando(0, 0), 0) << "pressing stops " << k;
        EXPECT_EQ(estado(), k < 120 ? PREMIOS_SALTANDO : PREMIOS_SALIENDO) << k;
    }
    // Now alpha falls in twelfths over the black picture: 234 at k = 1 and 22 at k = 11, with the
    // twelfth frame ending it.
    for (int k = 1; k <= 11; k++) {
        cuadro();
        EXPECT_EQ(final_visto(), (Final{lienzo, 255 - k * 255 / 12, 0})) << k;
    }
    cuadro();
    EXPECT_EQ(estado(), PREMIOS_QUIETO);
    EXPECT_EQ(final_visto().id, APAGADA);
}

// A lost duel has no prizes to show, so a plain black cover is used. It still presses the cross
// for the player and must give up if the game never answers.
TEST_F(Premios, DerrotaCubreYSinConfirmarSeRinde) {
    r.ganador = 1;
    resultados();
    std::string log = prueba_registro([&] { cuadro(); });
    EXPECT_TRUE(prueba_tiene(log, "resultados ocultos (derrota)")) << log;
    uint32_t lienzo = final_visto().id;
    ASSERT_NE(lienzo, 0u);
    // The cover has nothing to draw finely, so it is made at scale 1, 320 pixels wide, where the
    // prize page uses 4.
    EXPECT_EQ(lienzo_escala(lienzo), 1);
    int32_t w, h;
    const uint8_t *p = lienzo_pixeles(lienzo, &w, &h);
    ASSERT_TRUE(p);
    EXPECT_EQ(w, 320);
    EXPECT_EQ(p[0] | p[1] | p[2], 0);
    EXPECT_EQ(p[3], 255);
    // The state is read before each frame: sixteen frames are spent covering, and pressing begins
    // after the last of them.
    for (int k = 1; k <= 16; k++) {
        EXPECT_EQ(estado(), PREMIOS_CUBRIENDO) << k;
        cuadro();
        EXPECT_EQ(final_visto(), (Final{lienzo, 255, 0})) << k;
    }
    EXPECT_EQ(estado(), PREMIOS_SALTANDO);
    // The count of notices runs on across tests, so the check is relative to its value here.
    uint32_t avisos_antes = 0;
    mods_avisos(nullptr, &avisos_antes);
    // 1200 frames of pressing are allowed. The 1201st, run below, takes the cover away and leaves
    // the notice, so the player is not stuck behind a black screen.
    for (int k = 1; k < 1201; k++) cuadro();
    EXPECT_EQ(estado(), PREMIOS_SALTANDO);
    prueba_registro([&] { cuadro(); });
    EXPECT_EQ(estado(), PREMIOS_QUIETO);
    EXPECT_EQ(final_visto().id, APAGADA);
    const char(*anillo)[AVISO_MODS_LARGO] = nullptr;
    uint32_t cuenta = 0;
    mods_avisos(&anillo, &cuenta);
    ASSERT_EQ(cuenta, avisos_antes + 1);
    // The count keeps growing while the ring has a fixed size, so the newest entry is at (count -
    // 1) modulo the size.
    EXPECT_STREQ(anillo[(cuenta - 1) % AVISOS_MODS_CANTIDAD], "cartas obtenidas: los resultados del juego no se cerraron");
}

TEST_F(Premios, SalirDeLosResultadosTrasConfirmarDesvanece) {
    r.premio = 0;  // won, no prize: the plain cover
    resultados();
    std::string log = prueba_registro([&] { cuadro(); });
    EXPECT_TRUE(prueba_tiene(log, "resultados ocultos (sin premio)")) << log;
    for (int k = 0; k < 20; k++) cuadro();
    ASSERT_EQ(estado(), PREMIOS_SALTANDO);
    // The bit is seen for a single frame and then the phase moves on. Leaving the results cuts the
    // 120-frame wait short and the fade begins at once.
    fase(FASE_RESULTADOS | FASE_ESPERA | 0x4000);
    cuadro();
    fase(FASE_MANO);
    cuadro();
    EXPECT_EQ(estado(), PREMIOS_SALIENDO);
    for (int k = 0; k < 12; k++) cuadro();
    EXPECT_EQ(estado(), PREMIOS_QUIETO);
    // The game leaves without the bit ever seen: the presses stop at once.
    fase(FASE_RESULTADOS | FASE_ESPERA);
    for (int k = 0; k < 20; k++) cuadro();
    ASSERT_EQ(estado(), PREMIOS_SALTANDO);
    fase(FASE_MANO);
    // Without the accepted bit the exit is noticed from the phase alone; after two frames the
    // cover must already be fading.
    cuadro();
    cuadro();
    EXPECT_EQ(estado(), PREMIOS_SALIENDO);
    EXPECT_EQ(mods_filtro_mando(0, 0), 0);
    // Checked on every frame of the fade: a cross sent now would land in whatever the game shows
    // next.
    for (int k = 0; k < 12; k++) {
        EXPECT_NE(mods_filtro_mando(0, 0), BOTON_CRUZ);
        cuadro();
    }
    EXPECT_EQ(estado(), PREMIOS_QUIETO);
}

// A defeat with hiding off leaves nothing to do, even though a prize number is in memory. No
// canvas call may be made and each button must pass.
TEST_F(Premios, SinOcultarNiPremioNoDibujaNada) {
    prueba_cargar_mod(R"("pantallas": {"resultados": {"ocultar": false}})");
    r.ganador = 1;
    r.premio = 300;
    resultados();
    grabadas.clear();
    lienzo_grabadora = grabar;
    for (int k = 0; k < 40; k++) {
        EXPECT_EQ(cuadro(BOTON_CRUZ), BOTON_CRUZ);
        EXPECT_EQ(final_visto().id, APAGADA);
    }
    EXPECT_TRUE(grabadas.empty());
    EXPECT_EQ(estado(), PREMIOS_QUIETO);
}

TEST_F(Premios, SoloDuelosLibresGanadosDanPremio) {
    // The rows sit on both sides of each limit: origin 128 gives a prize and 127 doesn't, rival
    // 127 gives one and 128 doesn't, and a winner of 1 never does.
    struct Caso {
        uint8_t ganador, origen, rival;
        int cartas;
    } casos[] = {{0, 255, 7, 1}, {0, 128, 127, 1}, {1, 255, 7, 0}, {0, 127, 7, 0}, {0, 255, 128, 0}};
    for (const Caso &c : casos) {
        // Each case needs a fresh screen: the reset closes what the previous one opened, and a
        // frame outside the results phase lets the next one count as new.
        premios_reiniciar();
        fase(FASE_MANO);
        cuadro();
        r.premio = 300, r.ganador = c.ganador, r.origen = c.origen, r.rival = c.rival;
        resultados();
        cuadro();
        EXPECT_EQ(premios_vista().cantidad, c.cartas) << (int)c.ganador << " " << (int)c.origen << " " << (int)c.rival;
        // No prize doesn't mean no screen: hiding is on by default, so the other cases get the
        // plain cover.
        EXPECT_EQ(estado(), c.cartas ? PREMIOS_ENTRANDO : PREMIOS_CUBRIENDO);
    }
    premios_reiniciar();
    fase(FASE_MANO);
    cuadro();
    // Set long after the mods started, so this also shows that the switch is read while running.
    setenv("TESSARN_PREMIOS", "0", 1);
    resultados();
    for (int k = 0; k < 3; k++) cuadro();
    EXPECT_EQ(estado(), PREMIOS_QUIETO) << "PREMIOS off";
    unsetenv("TESSARN_PREMIOS");
}

// ---- Lists ----

TEST_F(Premios, ListasDePremios) {
    // Each row sets the two words found on the disc, the list of several prizes and the single
    // prize, then gives the cards expected. The disc decides if both words fit: 0x24170003 means
    // three cards and beats the mod file's five. A wrong word or a count of 16 leaves the choice
    // to the mod file.
    struct Caso {
        const char *mod;
        uint32_t codigo, por_duelo;
        std::vector<uint16_t> lista;
        uint16_t premio;
        std::vector<int> cartas, nuevas;
        const char *log;
    } casos[] = {
        {R"("economia": {"multidrop": {"activo": true, "cartasPorDuelo": 5}})", CODIGO_VARIAS_CARTAS, 0x24170003,
         {110, 120, 130, 140, 150}, 300, {110, 120, 130}, {1, 1, 1},
         "cartas obtenidas: el disco da 3 por duelo (el tessarn-mod.json decía 5): manda el disco"},
        {"", CODIGO_VARIAS_CARTAS, 0x24170004, {110, 120, 130, 140, 150}, 300, {110, 120, 130, 140}, {1, 1, 1, 1},
         "(el tessarn-mod.json decía 1)"},
        {"", CODIGO_VARIAS_CARTAS, 0x24170010, {110, 120}, 300, {300}, {1}, nullptr},  // 16: not a count
        {"", 0x0806AE96, 0x24170003, {110, 120}, 300, {300}, {1}, nullptr},
        {"", CODIGO_VARIAS_CARTAS, 0x24180003, {110, 120}, 300, {300}, {1}, nullptr},
        {R"("economia": {"multidrop": {"activo": true, "cartasPorDuelo": 3}})", 0, 0, {110, 0, 130}, 300, {300}, {1},
         nullptr},
        {R"("economia": {"multidrop": {"activo": true, "cartasPorDuelo": 3}})", 0, 0, {110, 723, 130}, 0, {}, {},
         nullptr},
        {"", 0, 0, {}, 723, {}, {}, nullptr},
        {"", 0, 0, {}, 722, {722}, {1}, nullptr},
        {R"("economia": {"multidrop": {"activo": true, "cartasPorDuelo": 5}})", 0, 0, {110, 110, 120, 110, 120}, 0,
         {110, 110, 120, 110, 120}, {1, 0, 1, 0, 0}, nullptr},
        // 125 is held, 5 stands in the saved deck
        {R"("economia": {"multidrop": {"activo": true, "cartasPorDuelo": 3}})", 0, 0, {125, 5, 126}, 0, {125, 5, 126},
         {0, 0, 1}, nullptr},
        {R"("economia": {"multidrop": {"activo": false, "cartasPorDuelo": 3}})", 0, 0, {110, 120, 130}, 140, {140}, {1},
         nullptr},
    };
    // With several cards, one bad number in the list (0 or 723) rejects the whole list and the
    // single prize is used, if it is valid itself; 722 is the last valid card. Repeats are kept,
    // but just the first copy is new: 110, 110, 120, 110, 120 gives 1, 0, 1, 0, 0.
    for (const Caso &c : casos) {
        prueba_sin_mod();
        if (*c.mod) prueba_cargar_mod(c.mod);
        d.poseidas[125] = 1;
        // Writes the held card 125 to the guest; setting it in d alone would not be seen.
        d.escribir(j);
        r.codigo_disco = c.codigo, r.cartas_por_duelo = c.por_duelo, r.premios = c.lista, r.premio = c.premio;
        resultados();
        int32_t lista[PREMIOS_MAX];
        uint8_t nuevas[PREMIOS_MAX];
        int n = 0;
        std::string log = prueba_registro([&] { n = premios_leer_cartas(lista, nuevas); });
        std::vector<int> cartas(lista, lista + n), nuevos(nuevas, nuevas + n);
        EXPECT_EQ(cartas, c.cartas) << c.mod << " " << std::hex << c.por_duelo;
        EXPECT_EQ(nuevos, c.nuevas) << c.mod;
        // A row without a log text demands the opposite: no line of this screen may appear at all.
        EXPECT_EQ(prueba_tiene(log, c.log ? c.log : "cartas obtenidas"), c.log != nullptr) << log;
    }
    // At most 64 cards however many the mod file asks for.
    prueba_cargar_mod(R"("economia": {"multidrop": {"activo": true, "cartasPorDuelo": 70}})");
    r.premios.assign(70, 0);
    for (int i = 0; i < 70; i++) r.premios[i] = (uint16_t)(100 + i);
    resultados();
    // Eight spare places, more than the six cards over the limit, so a reader that failed to stop
    // would show up as a wrong count and not as a memory error.
    int32_t lista[PREMIOS_MAX + 8];
    uint8_t nuevas[PREMIOS_MAX + 8];
    EXPECT_EQ(premios_leer_cartas(lista, nuevas), PREMIOS_MAX);
    // Cards start at 100, so index 63 is 163, the last one to fit.
    EXPECT_EQ(lista[63], 163);
}

TEST_F(Premios, RangoYEstrellas) {
    // Three entries, fewer than the five ranks, so a rank past the end of the table can be tried.
    const char *tabla = R"("economia": {"estrellasPorRango": {"activo": true, "tabla": [1, 2, 5]}})";
    // The letter comes from the rank modulo 5 in D, C, B, A, S: 7 gives B and 6 gives C. Stars
    // come from the table while the rank is below 5, so rank 2 gives 5 and rank 4, past its end,
    // gives 4 + 1. Otherwise the record's stars count, and with no record the result is D-POW and
    // one star, whatever rank and tec say.
    struct Caso {
        const char *mod;
        bool registro;
        uint8_t rango, tec, estrellas;
        const char *linea;
    } casos[] = {
        {"", true, 2, 0, 3, "cartas obtenidas: 1 cartas (rango B-POW, +3 estrellas) \xC2\xB7 sin RESULTS OF DUEL"},
        {"", true, 4, 1, 9, "(rango S-TEC, +9 estrellas)"},
        {"", true, 7, 0, 2, "(rango B-POW, +2 estrellas)"},
        {"", false, 3, 1, 9, "(rango D-POW, +1 estrellas)"},
        {tabla, true, 2, 0, 9, "(rango B-POW, +5 estrellas)"},
        {tabla, true, 4, 0, 9, "(rango S-POW, +5 estrellas)"},  // past the table: index + 1
        {tabla, true, 6, 0, 9, "(rango C-POW, +9 estrellas)"},  // index 5 or more: the record
        {tabla, false, 0, 0, 9, "(rango D-POW, +1 estrellas)"},
        {R"("economia": {"estrellasPorRango": {"activo": false, "tabla": [7]}})", true, 0, 0, 4,
         "(rango D-POW, +4 estrellas)"},
        {R"("pantallas": {"resultados": {"ocultar": false}})", true, 1, 0, 2, "(rango C-POW, +2 estrellas)\n"},
    };
    for (const Caso &c : casos) {
        prueba_sin_mod();
        if (*c.mod) prueba_cargar_mod(c.mod);
        // Leaving the results first makes the next frame a first frame, the one that writes the
        // log line.
        fase(FASE_MANO);
        cuadro();
        r.premio = 300, r.con_calificacion = c.registro, r.rango = c.rango, r.tec = c.tec, r.estrellas = c.estrellas;
        resultados();
        std::string log = prueba_registro([&] { cuadro(); });
        // The last row ends in a newline right after the stars: with hiding off, the closing note
        // about the game's results must be absent.
        EXPECT_TRUE(prueba_tiene(log, c.linea)) << c.mod << "\n" << log;
    }
}

// ---- Paging ----

TEST_F(Premios, PaginasYDetalle) {
    // Sixteen cards are the smallest number that needs a second page, with a single card on it.
    // Rows hold five, so up and down move the cursor by 5.
    prueba_cargar_mod(R"("economia": {"multidrop": {"activo": true, "cartasPorDuelo": 16}})");
    r.premios.clear();
    for (int i = 0; i < 16; i++) r.premios.push_back((uint16_t)(10 + i));
    resultados();
    for (int k = 0; k < 15; k++) cuadro();
    ASSERT_EQ(estado(), PREMIOS_MOSTRANDO);
    // One button and where the cursor, page and detail must be after it. The steps build on each
    // other, so a row can't be moved or removed alone. They cover the edges (left at 0, down at
    // 10), the cursor going back to 0 on a page change, and the page buttons doing nothing while
    // the detail is open.
    struct Paso {
        uint16_t boton;
        bool sostenido;  // kept from the frame before
        int cursor, pagina, detalle;
    } pasos[] = {
        {BOTON_DERECHA, false, 1, 0, 0},   {BOTON_DERECHA, true, 1, 0, 0},  {BOTON_DERECHA, false, 2, 0, 0},
        {BOTON_IZQUIERDA, false, 1, 0, 0}, {BOTON_IZQUIERDA, false, 0, 0, 0}, {BOTON_IZQUIERDA, false, 0, 0, 0},
        {BOTON_ABAJO, false, 5, 0, 0},     {BOTON_ABAJO, false, 10, 0, 0},  {BOTON_ABAJO, false, 10, 0, 0},
        {BOTON_DERECHA, false, 11, 0, 0},  {BOTON_ARRIBA, false, 6, 0, 0},  {BOTON_ARRIBA, false, 1, 0, 0},
        {BOTON_ARRIBA, false, 1, 0, 0},    {BOTON_L1, false, 1, 0, 0},      {BOTON_R1, false, 0, 1, 0},
        {BOTON_DERECHA, false, 0, 1, 0},   {BOTON_ABAJO, false, 0, 1, 0},   {BOTON_R1, false, 0, 1, 0},
        {BOTON_TRIANGULO, false, 0, 1, 1}, {BOTON_L1, false, 0, 1, 1},      {BOTON_TRIANGULO, false, 0, 1, 0},
        {BOTON_L1, false, 0, 0, 0},        {BOTON_CRUZ, false, 0, 0, 1},    {BOTON_CRUZ, true, 0, 0, 1},
        {BOTON_CIRCULO, false, 0, 0, 0},   {BOTON_CRUZ, false, 0, 0, 1},    {BOTON_START, false, 0, 0, 0},
    };
    uint16_t antes = 0;
    for (const Paso &p : pasos) {
        // The same button twice counts as a second press only after a frame without it. Held rows
        // skip this frame to show that holding doesn't repeat.
        if (!p.sostenido && antes == p.boton) cuadro();  // let go first
        cuadro(p.boton);
        antes = p.boton;
        VistaPremios v = premios_vista();
        EXPECT_EQ(v.cursor, p.cursor) << std::hex << p.boton;
        EXPECT_EQ(v.pagina, p.pagina) << std::hex << p.boton;
        EXPECT_EQ(v.detalle, p.detalle) << std::hex << p.boton;
        EXPECT_EQ(estado(), PREMIOS_MOSTRANDO);
    }
    // The last step left START pressed, so it is released first. With the detail closed, START now
    // closes the whole screen, where before it closed just the detail.
    cuadro();
    cuadro(BOTON_START);
    EXPECT_EQ(estado(), PREMIOS_CERRANDO);
}

// ---- Painting ----

// The whole screen, call by call, as the layout gives it.
struct Pantalla {
    // All the model needs to know about one painted page. The cursor is relative to the page,
    // while cartas and nuevas run over all pages.
    const char *idioma;
    std::vector<int> cartas;
    std::vector<int> nuevas;
    int pagina, cursor;
    bool detalle, gano;
    int rango, tec, estrellas;
    bool fuente_nombres = false;  // the HD name font is there: no game-font fallback
};

// Null for the filler cards, which the model then paints with no name and no art.
const CartaPrueba *datos(int c) {
    for (const CartaPrueba &k : CARTAS)
        if (k.carta == c) return &k;
    return nullptr;
}

// Builds the expected calls from back to front: background, title, tiles, page number, name plate,
// rank strip and, last, the detail on top. The order is part of the test, because comparar goes by
// position.
std::vector<std::string> modelo(const Pantalla &p) {
    Modelo m;
    bool en = !strcmp(p.idioma, "en"), pt = !strcmp(p.idioma, "pt");
    // Centred text depends on the font's measured width, so the model asks the same measuring
    // function instead of using fixed numbers.
    auto centro = [](float t, const std::string &s) { return 160 - texto_ancho(t, s.c_str()) / 2; };
    m.rect(0, 0, 320, 240, 0, 0x0E1428FF, 0x05060CFF);
    m.rect(0, 0, 320, 30, 0, 0x2A1F0CC0, 0x00000000);
    m.rect(24, 27, 272, 1, 0, 0x7A5A1EC0, 0x7A5A1EC0);
    std::string titulo = en ? "Cards obtained" : pt ? "Cartas obtidas" : "Cartas obtenidas";
    // The shadow first, one unit right and down and half transparent, then the title over it.
    m.texto(centro(16, titulo) + 1, 8, 16, 0x000000FF, 160, titulo);
    m.texto(centro(16, titulo), 7, 16, 0xF7D987FF, 255, titulo);
    int total = (int)p.cartas.size(), n = std::min(15, total - 15 * p.pagina);
    // Rounds up: 7 cards make 2 rows and 15 make 3.
    int filas = (n + 4) / 5;
    for (int k = 0; k < n; k++) {
        int fila = k / 5, en_fila = std::min(5, n - 5 * fila);
        // A row is centred: tiles are 44 wide every 58, so five take 5 * 58 - 14 = 276 and start
        // at 160 - 138 = 22, while a single one starts at 138. Fewer rows start lower, by 25 each:
        // one row at y 90, two at 65, three at 40.
        float x = 160 - (en_fila * 58 - 14) / 2.0f + 58 * (k % 5), y = 40 + (3 - filas) * 25.0f + 50 * fila;
        bool sel = k == p.cursor;
        int i = 15 * p.pagina + k;
        // The two glow layers go under the frame, so they must come before it. The selected
        // picture is also drawn at 256 instead of 220.
        if (sel) {
            m.rect(x - 5, y - 5, 54, 45.2f, 6, 0xFFE9A040, 0xFFE9A040);
            m.rect(x - 3, y - 3, 50, 41.2f, 4, 0xFFF0B880, 0xFFF0B880);
            m.rect(x - 2, y - 2, 48, 39.2f, 3, 0xFFF4C8FF, 0xE0B050FF);
        } else {
            m.rect(x - 2, y - 2, 48, 39.2f, 3, 0xF7D987FF, 0x7A5A1EFF);
        }
        m.rect(x - 1, y - 1, 46, 37.2f, 2, 0x000000FF, 0x000000FF);
        const CartaPrueba *c = datos(p.cartas[i]);
        if (c && c->arte) m.imagen(40, 32, x, y, 44, 35.2f, sel ? 256 : 220);
        // The badge is as wide as its text plus 6 and ends 2 units past the tile's right edge, so
        // its left side moves with the font.
        if (p.nuevas[i]) {
            float tw = texto_ancho(8, "NEW");
            m.rect(x + 44 - (tw + 6) + 2, y - 4, tw + 6, 11, 3, 0xF0443CFF, 0xA81E18FF);
            m.texto(x + 44 - (tw + 6) + 5, y - 3, 8, 0xFFFFFFFF, 255, "NEW");
        }
    }
    if (total > 15) {
        std::string s = "L1  " + std::to_string(p.pagina + 1) + "/" + std::to_string((total + 14) / 15) + "  R1";
        m.texto(centro(9, s), 170, 9, 0x8C93A8FF, 255, s);
    }
    int i = 15 * p.pagina + p.cursor;
    const CartaPrueba *c = datos(p.cartas[i]);
    // A card without a letter takes the default colour that 0 stands for.
    uint32_t color = carta_color_letra(c ? c->letra : 0);
    std::string nombre = c ? c->nombre : "";
    m.rect(10, 182, 300, 34, 5, 0x1A1E30F0, 0x0B0D16F0);
    m.marco(10, 182, 300, 34, 1, 0x7A5A1EFF);
    // The name is sent each time as its own kind of call. The game-font text follows only when the
    // HD name font isn't loaded; otherwise the name would be painted twice.
    m.nombre(17, 185, 13, color, 240, nombre);
    if (!p.fuente_nombres) m.texto(17, 186, 12, color, 255, nombre);
    DatosCarta dc;
    carta_datos(&dc, p.cartas[i]);
    std::string tipo = carta_tipo_texto(dc.tipo, en);
    // Below type 20 the line shows ATK and DEF, from 20 to 23 just the type, and above that
    // nothing. The call is still made with an empty text, so it has to be in the model.
    std::string segunda = dc.tipo < 20 ? tipo + "  ATK " + std::to_string(dc.atk) + "  DEF " + std::to_string(dc.def)
                          : dc.tipo <= 23 ? tipo : "";
    m.texto(17, 201, 10, 0xB9C2D8FF, 255, segunda);
    std::string pos = std::to_string(i + 1) + "/" + std::to_string(total);
    m.texto(303 - texto_ancho(9, pos.c_str()), 188, 9, 0x8C93A8FF, 255, pos);
    m.rect(0, 220, 320, 20, 0, 0x2B1D08F0, 0x140D03F0);
    m.rect(0, 220, 320, 1, 0, 0xC9A34EFF, 0xC9A34EFF);
    if (p.gano) {
        // The star is no letter, so 12 units are kept for it: text and star are centred together
        // and the star's centre falls 7 past the text.
        std::string s = std::string(en || pt ? "RANK" : "RANGO") + " " + "DCBAS"[p.rango % 5] + "-" +
                        (p.tec ? "TEC" : "POW") + "   +" + std::to_string(p.estrellas);
        float w = texto_ancho(11, s.c_str()), x = 160 - (w + 12) / 2;
        m.texto(x, 224, 11, 0xF7D987FF, 255, s);
        m.estrella(x + w + 7, 230, 5.5f, 0xFFD84AFF);
    }
    // The detail doesn't replace the page: all the calls above still come first, then a dark veil
    // and the panel over them.
    if (p.detalle) {
        m.rect(0, 0, 320, 240, 0, 0x000000C8, 0x000000C8);
        m.rect(14, 30, 292, 180, 8, 0x1B2036FC, 0x090A12FC);
        m.marco(14, 30, 292, 180, 1, 0xC9A34EFF);
        m.rect(21, 51, 142, 134, 3, 0xF7D987FF, 0x7A5A1EFF);
        m.rect(23, 53, 138, 130, 0, 0x000000FF, 0x000000FF);
        if (c && c->arte) m.imagen(102, 96, 24, 54, 136, 128, 256);
        m.nombre(24, 35, 13, color, 270, nombre);
        if (!p.fuente_nombres) m.texto(24, 36, 12, color, 255, nombre);
        m.texto(172, 54, 11, 0xE6E1D2FF, 255, tipo);
        if (dc.tipo < 20) {
            std::string nivel = en ? "Level" : pt ? "N\xC3\xADvel" : "Nivel";
            m.texto(172, 72, 10, 0xB9C2D8FF, 255,
                    nivel + " " + std::to_string(dc.nivel) + "   " + carta_atributo_texto(dc.atributo, en));
            m.texto(172, 96, 14, 0xFFE3A0FF, 255, "ATK " + std::to_string(dc.atk));
            m.texto(172, 114, 14, 0xA8D2FFFF, 255, "DEF " + std::to_string(dc.def));
            m.texto(172, 140, 10, 0xD0C8F0FF, 255,
                    std::string(carta_guardian_texto(dc.guardian1)) + " / " + carta_guardian_texto(dc.guardian2));
        }
        if (p.nuevas[i]) {
            m.rect(172, 162, 30, 12, 3, 0xF0443CFF, 0xA81E18FF);
            m.texto(176, 163, 9, 0xFFFFFFFF, 255, "NEW");
        }
    }
    return m.v;
}

// Runs to the longer of the two lists, so calls in excess fail as well as calls lost. It stops at
// the first difference, since one shifted call would make all later ones differ too.
void comparar(const std::vector<std::string> &esperadas) {
    size_t n = std::max(esperadas.size(), grabadas.size());
    for (size_t k = 0; k < n; k++) {
        std::string a = k < esperadas.size() ? esperadas[k] : "(none)", b = k < grabadas.size() ? grabadas[k] : "(none)";
        ASSERT_EQ(b, a) << "call " << k;
    }
}

TEST_F(Premios, PinturaDeUnaPaginaLlena) {
    prueba_cargar_mod(R"("mod": {"idioma": "es"}, "economia": {"multidrop": {"activo": true, "cartasPorDuelo": 15}})");
    Pantalla p{"es", {}, {}, 0, 0, false, true, 3, 1, 4};
    // 300 stands four times (new only the first), 55 is held; the saved deck is 1..40.
    p.cartas = {300, 51, 52, 301, 54, 55, 300, 302, 58, 300, 60, 61, 300, 63, 64};
    p.nuevas = {1, 1, 1, 1, 1, 0, 0, 1, 1, 0, 1, 1, 0, 1, 1};
    d.poseidas[55] = 1;
    d.escribir(j);
    r.premios.assign(p.cartas.begin(), p.cartas.end());
    r.rango = 3, r.tec = 1, r.estrellas = 4;
    resultados();
    lienzo_grabadora = grabar;
    grabadas.clear();
    cuadro();
    comparar(modelo(p));
    // The cursor moves: a repaint with the second card selected.
    for (int k = 0; k < 15; k++) cuadro();
    // Drops what the fade-in frames may have left, so just the repaint caused by the cursor is
    // compared. It has to be the whole page, not only the two tiles that changed.
    grabadas.clear();
    cuadro(BOTON_DERECHA);
    p.cursor = 1;
    comparar(modelo(p));
}

TEST_F(Premios, PinturaDeSieteYSegundaPagina) {
    prueba_cargar_mod(R"("mod": {"idioma": "en"}, "economia": {"multidrop": {"activo": true, "cartasPorDuelo": 7}})");
    // Card 6 is the one not marked new, because it stands in the saved deck. Seven cards give a
    // second row of two.
    Pantalla p{"en", {300, 41, 42, 43, 44, 45, 6}, {1, 1, 1, 1, 1, 1, 0}, 0, 0, false, true, 2, 0, 3};
    r.premios = {300, 41, 42, 43, 44, 45, 6};
    resultados();
    lienzo_grabadora = grabar;
    grabadas.clear();
    cuadro();
    comparar(modelo(p));
    lienzo_grabadora = nullptr;

    // 16 cards in Portuguese: the second page holds one card, centred in the first row at y 90.
    fase(FASE_MANO);
    // The results must be left for a frame, or the second list would be taken for the same screen
    // and not read.
    cuadro();
    prueba_cargar_mod(R"("mod": {"idioma": "pt"}, "economia": {"multidrop": {"activo": true, "cartasPorDuelo": 16}})");
    Pantalla q{"pt", {}, {}, 1, 0, false, true, 2, 0, 3};
    for (int i = 0; i < 16; i++) q.cartas.push_back(i == 15 ? 301 : 60 + i), q.nuevas.push_back(1);
    r.premios.assign(q.cartas.begin(), q.cartas.end());
    resultados();
    for (int k = 0; k < 16; k++) cuadro();
    lienzo_grabadora = grabar;
    grabadas.clear();
    cuadro(BOTON_R1);
    std::vector<std::string> esperadas = modelo(q);
    comparar(esperadas);
    // Fixed numbers to check the model itself: a lone tile at x 138, y 90 has its frame 2 units
    // outside, at 136, 88.
    EXPECT_NE(std::find(grabadas.begin(), grabadas.end(), "rect 136.000 88.000 48.000 39.200 r3.000 FFF4C8FF E0B050FF"),
              grabadas.end());
    EXPECT_TRUE(std::any_of(grabadas.begin(), grabadas.end(),
                            [](const std::string &s) { return prueba_tiene(s, "\"L1  2/2  R1\""); }));
}

TEST_F(Premios, PinturaDelDetalle) {
    // One card for each form of the panel: a monster with all its lines, a spell with art but no
    // figures, and card 302, with neither art nor figures.
    struct Caso {
        const char *idioma;
        std::vector<int> cartas;
        int cursor;
    } casos[] = {{"pt", {300, 70}, 0}, {"es", {70, 301}, 1}, {"en", {300, 302}, 1}};
    for (const Caso &c : casos) {
        fase(FASE_MANO);
        cuadro();
        prueba_cargar_mod(std::string(R"("mod": {"idioma": ")") + c.idioma +
                   R"("}, "economia": {"multidrop": {"activo": true, "cartasPorDuelo": 2}})");
        r.premios.assign(c.cartas.begin(), c.cartas.end());
        r.ganador = 0;
        resultados();
        for (int k = 0; k < 16; k++) cuadro();
        if (c.cursor) cuadro(BOTON_DERECHA);
        lienzo_grabadora = grabar;
        grabadas.clear();
        cuadro(BOTON_TRIANGULO);
        // Off again before the next round, whose first frames close this screen and open another.
        lienzo_grabadora = nullptr;
        Pantalla p{c.idioma, c.cartas, {1, 1}, 0, c.cursor, true, true, 2, 0, 3};
        SCOPED_TRACE(c.idioma);
        comparar(modelo(p));
    }
}

TEST_F(Premios, PinturaConLaFuenteDeNombres) {
    setenv("TESSARN_FUENTE_NOMBRES", "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 1);
    // The font is loaded when the names start, so the variable has to be set before this call.
    prueba_registro([] { nombres_iniciar(nullptr, 0); });
    prueba_cargar_mod(R"("economia": {"multidrop": {"activo": true, "cartasPorDuelo": 2}})");
    r.premios = {300, 70};
    resultados();
    for (int k = 0; k < 15; k++) cuadro();
    lienzo_grabadora = grabar;
    grabadas.clear();
    cuadro(BOTON_CRUZ);
    lienzo_grabadora = nullptr;
    // The last field drops the game-font text from the model, both on the page and in the detail.
    // With no language in the mod file, Spanish is expected.
    Pantalla p{"es", {300, 70}, {1, 1}, 0, 0, true, true, 2, 0, 3, true};
    comparar(modelo(p));
    // The font is shared by the whole process; left loaded, it would change what the other
    // painting tests see.
    nombres_liberar();
    unsetenv("TESSARN_FUENTE_NOMBRES");
}

// ---- The picture ----

// A pixel of the layers as the canvas composes them: row j of a vertical gradient
// from a to b over rows y0..y1 (exclusive), blended "over" an opaque pixel.
struct Color {
    int c[3];
};
// The last row of the gradient gets exactly b: over 0..960 the divisor is 959, so row 400 takes t
// = 0.417 and red goes from 14 towards 5, giving 10. A single row would divide by zero, hence the
// guard. Channels are rounded first and blended after with integer division; the other order could
// be off by one.
Color sobre(Color fondo, uint32_t a, uint32_t b, int j, int y0, int y1) {
    double t = y1 > y0 + 1 ? (double)(j - y0) / (y1 - y0 - 1) : 0;
    int v[4];
    for (int q = 0; q < 4; q++) {
        int x = (int)((a >> (24 - 8 * q)) & 255), y = (int)((b >> (24 - 8 * q)) & 255);
        v[q] = (int)(x + (y - x) * t + 0.5);
    }
    Color r;
    for (int q = 0; q < 3; q++) r.c[q] = v[3] >= 255 ? v[q] : (fondo.c[q] * (255 - v[3]) + v[q] * v[3]) / 255;
    return r;
}
// Also demands alpha 255: however many translucent layers are laid on it, the canvas must stay
// opaque.
void mirar_pixel(const uint8_t *p, int32_t w, int i, int j, Color e) {
    const uint8_t *x = p + ((size_t)j * w + i) * 4;
    EXPECT_EQ((int)x[0], e.c[0]) << i << "," << j;
    EXPECT_EQ((int)x[1], e.c[1]) << i << "," << j;
    EXPECT_EQ((int)x[2], e.c[2]) << i << "," << j;
    EXPECT_EQ((int)x[3], 255) << i << "," << j;
}

TEST_F(Premios, LaPaginaYElDetalleEnPng) {
    prueba_cargar_mod(R"("economia": {"multidrop": {"activo": true, "cartasPorDuelo": 16}})");
    r.premios.clear();
    for (int i = 0; i < 16; i++) r.premios.push_back(i == 0 ? 300 : i == 2 ? 301 : (uint16_t)(50 + i));
    r.rango = 4, r.tec = 1, r.estrellas = 6;
    resultados();
    for (int k = 0; k < 15; k++) cuadro();
    uint32_t id = final_visto().id;
    int32_t w = 0, h = 0;
    const uint8_t *p = lienzo_pixeles(id, &w, &h);
    // At scale 4 the 320 by 240 layout becomes 1280 by 960, so layout positions are multiplied by
    // 4 below.
    ASSERT_TRUE(p);
    ASSERT_EQ(w, 1280);
    ASSERT_EQ(h, 960);
    prueba_png(prueba_build("pruebas/mods/premios-pagina.png"), p, w, h, 4);
    Color negro{{0, 0, 0}};
    // Beside the tiles only the background; in the title bar its translucent gradient over it.
    Color fondo = sobre(negro, 0x0E1428FF, 0x05060CFF, 400, 0, 960);
    mirar_pixel(p, w, 1260, 400, fondo);
    // The title bar is 30 units high, so its gradient covers rows 0 to 119. x 20 is left of the
    // line under the title, which starts at 24.
    mirar_pixel(p, w, 20, 20, sobre(sobre(negro, 0x0E1428FF, 0x05060CFF, 20, 0, 960), 0x2A1F0CC0, 0x00000000, 20, 0, 120));
    // The rank strip's line, opaque.
    mirar_pixel(p, w, 8, 881, Color{{0xC9, 0xA3, 0x4E}});

    cuadro(BOTON_TRIANGULO);
    // The pointer from before is used again: the repaint happens in the same canvas, whose pixels
    // stay where they were.
    prueba_png(prueba_build("pruebas/mods/premios-detalle.png"), p, w, h, 4);
    // Both colours of the veil are equal, so the row given doesn't change the result.
    Color cubierto = sobre(fondo, 0x000000C8, 0x000000C8, 0, 0, 960);
    mirar_pixel(p, w, 1260, 400, cubierto);
    // Inside the panel, clear of its texts: the panel's gradient over the covered page.
    Color debajo = sobre(sobre(negro, 0x0E1428FF, 0x05060CFF, 480, 0, 960), 0x000000C8, 0x000000C8, 0, 0, 960);
    // 304, 120 in the layout, near the panel's right edge at 306 and clear of its texts. The panel
    // spans 30 to 210, rows 120 to 839.
    mirar_pixel(p, w, 1216, 480, sobre(debajo, 0x1B2036FC, 0x090A12FC, 480, 120, 840));
}

// ---- Reset after a state load, shutdown ----

int lienzos_vivos() {
    // Counts the canvas ids in use over the whole range, so a leak shows up as a difference from
    // the count taken at the start.
    int n = 0;
    for (uint32_t i = 0; i < LIENZOS_MAX; i++) n += lienzo_registro(LIENZO_BASE + i) != nullptr;
    return n;
}

TEST_F(Premios, ReiniciarCierraYTerminarLiberaElLienzo) {
    int antes = lienzos_vivos();
    r.premio = 300;
    resultados();
    cuadro();
    cuadro();
    ASSERT_EQ(estado(), PREMIOS_ENTRANDO);
    EXPECT_EQ(lienzos_vivos(), antes + 1);
    // A reset takes the screen away and forgets that it was shown; the next frame in the results
    // phase therefore opens it again. Freeing the canvas is checked after premios_terminar.
    premios_reiniciar();
    EXPECT_EQ(estado(), PREMIOS_QUIETO);
    EXPECT_EQ(final_visto().id, APAGADA);
    // Still in the results screen after the load: the screen opens again.
    cuadro();
    EXPECT_EQ(estado(), PREMIOS_ENTRANDO);
    premios_terminar();
    EXPECT_EQ(lienzos_vivos(), antes);
}

// ---- S-TEC through the stand-in's routines ----

struct Calificacion : Premios {
    // Calls a guest routine from the host by the MIPS convention: arguments in r4 and r5, answer
    // in r2. Going through rt_jalr lets the hooks around the routine run as they do in the game.
    uint32_t llamar(const char *gancho, uint32_t a0, uint32_t a1 = 0) {
        j.ctx.r[4] = a0;
        j.ctx.r[5] = a1;
        j.ctx.r[CPU_RA] = 0;
        rt_jalr(&j.ctx, JuegoPrueba::rutina(gancho));
        return j.ctx.r[2];
    }
    // A machine attack: the attacker object's slot byte, then the trap search, with v0
    // what the routine answers (a0 + a1).
    std::string trampa(int casilla, uint32_t v0, uint32_t objeto = DueloSintetico::objeto(20)) {
        duelo_fijar_ataque(&j.ctx, objeto, 0);
        // The casilla byte is written only into the default object; another address, such as one
        // outside RAM, has no object to hold it.
        if (objeto == DueloSintetico::objeto(20)) bus_escribir8(&j.ctx, objeto + OBJETO_CASILLA, (uint8_t)casilla);
        // With a0 at 0 the answer is v0 itself: 1 stands for a trap that was sprung, 0 for none.
        // Returns what was logged, empty if the attack wasn't counted.
        return prueba_registro([&] { llamar("duelo.trampas_ataque", 0, v0); });
    }
    uint32_t puntaje() { return bus_leer32(&j.ctx, DUELO_SINTETICO_CALIFICACION + CALIFICACION_PUNTAJE); }
};

TEST_F(Calificacion, DosTrampasDeLaMaquinaDanSTec) {
    prueba_cargar_mod(R"("reglas": {"calificacion": {"satecTrampas": 2}})");
    EventoDatos e{};
    // The start of a duel clears the count, so traps from an earlier duel can't add to this one.
    evento_emitir(EVENTO_DUELO_EMPIEZA, &e);
    EXPECT_EQ(premios_trampas_propias(), 0);
    r.puntaje = 3;
    resultados();
    fase(FASE_CAMPO);
    duelo_fijar_global(&j.ctx, GLOBAL_TRAMPA_EN_ATAQUE, 611);
    // Casilla 16 is on the machine's side and 3 on the player's. Only the machine's attacks that
    // spring a trap are counted.
    std::string log = trampa(16, 1);
    EXPECT_TRUE(prueba_tiene(log, "calificación: trampa tuya n.º 1 (carta 611) ante el ataque de la máquina (casilla 16)"))
        << log;
    EXPECT_EQ(trampa(3, 1), "") << "an attack of the player's own";
    EXPECT_EQ(trampa(20, 0), "") << "no trap sprung";
    EXPECT_EQ(premios_trampas_propias(), 1);
    // One trap against a rule of two: the total is logged, but the score stays as the game left
    // it.
    log = prueba_registro([&] { llamar("duelo.calificar", 0); });
    EXPECT_TRUE(prueba_tiene(log, "calificación: 1 trampas tuyas activadas (la regla pide 2), puntaje 3")) << log;
    EXPECT_EQ(puntaje(), 3u);

    // With turn 1, an attacker that can't be placed is taken for the machine's; the same case with
    // turn 0, casilla 40 below, is not counted.
    duelo_fijar_global(&j.ctx, GLOBAL_TURNO, 1);
    log = trampa(31, 1);  // no slot: the turn decides
    EXPECT_TRUE(prueba_tiene(log, "n.º 2 (carta 611) ante el ataque de la máquina (casilla 31)")) << log;
    log = trampa(0, 1, 0x1F000000u);  // the pointer is not in RAM
    EXPECT_TRUE(prueba_tiene(log, "n.º 3 (carta 611) ante el ataque de la máquina (casilla -1)")) << log;
    duelo_fijar_global(&j.ctx, GLOBAL_TURNO, 0);
    EXPECT_EQ(trampa(40, 1), "");
    EXPECT_EQ(premios_trampas_propias(), 3);
    // Three traps pass the rule of two, and the score in the guest goes from 3 to 5.
    log = prueba_registro([&] { llamar("duelo.calificar", 0); });
    EXPECT_TRUE(prueba_tiene(log, "calificación: el rival activó 3 trampas tuyas (regla: 2) → S-TEC (el puntaje era 3)"))
        << log;
    EXPECT_EQ(puntaje(), 5u);

    // Without a rating record nothing is written; with the rule off nothing is logged.
    bus_escribir32(&j.ctx, JUEGO_CALIFICACION, 0);
    EXPECT_EQ(prueba_registro([&] { llamar("duelo.calificar", 0); }), "");
    // Removing the mod file turns the rule off. The trap and the rating run again and the score of
    // 2 must remain.
    prueba_sin_mod();
    resultados();
    bus_escribir32(&j.ctx, DUELO_SINTETICO_CALIFICACION + CALIFICACION_PUNTAJE, 2);
    EXPECT_EQ(trampa(16, 1), "");
    EXPECT_EQ(prueba_registro([&] { llamar("duelo.calificar", 0); }), "");
    EXPECT_EQ(puntaje(), 2u);
}

TEST_F(Calificacion, LaPruebaEmpiezaCadaDueloEnTres) {
    setenv("TESSARN_CALIF_PRUEBA_TRAMPAS", "3", 1);
    prueba_cargar_mod(R"("reglas": {"calificacion": {"satecTrampas": 3}})");
    // Twice, because the starting count must be set anew and not added: the second duel begins at
    // 3, not at 4 or 7.
    for (int duelo = 0; duelo < 2; duelo++) {
        EventoDatos e{};
        evento_emitir(EVENTO_DUELO_EMPIEZA, &e);
        EXPECT_EQ(premios_trampas_propias(), 3);
        trampa(17, 1);
        EXPECT_EQ(premios_trampas_propias(), 4);
    }
    resultados();
    // The count of 4 meets the rule of 3, with just one trap sprung in each duel.
    std::string log = prueba_registro([&] { llamar("duelo.calificar", 0); });
    EXPECT_TRUE(prueba_tiene(log, "→ S-TEC (el puntaje era 3)")) << log;
    unsetenv("TESSARN_CALIF_PRUEBA_TRAMPAS");
}

}  // namespace
