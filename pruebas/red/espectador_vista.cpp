// The spectator view's texts in process: the duel label's cleaning as a table, the
// names handed over (equal ones marked, empty ones kept empty), and the text fitted
// into a width, seen through the canvas recorder.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hd/medios.h"
#include "red/pantallas/pantallas.h"

namespace {

// Sends the text through the real title setter and reads back what was stored, through the test
// reader's fourth output; the three outputs not wanted are passed as null. The result is copied
// into a string, so a later title does not change what an earlier call returned.
std::string titulo(const char *t) {
    espera_titulo_espectador(t);
    const char *r = nullptr;
    espera_espectador_prueba_leer(nullptr, nullptr, nullptr, &r);
    return r;
}

// The table fixes what cleaning keeps: é and ñ stay, while è, û and Ø fall back to plain letters.
// Control characters vanish without leaving a space, so "a\tb" joins to "ab". Broken UTF-8 is
// dropped too: in "roto \xC3 x \xE2\x82" the lone lead byte goes, its two neighbouring spaces
// become one, and the space before the truncated tail is trimmed.
TEST(VistaEspectador, TituloLimpio) {
    struct Caso {
        const char *entrada, *salida;
    } casos[] = {
        {"Final de la copa", "Final de la copa"},
        {"Crème brûlée", "Creme brulée"},
        {"Año de campeón", "Año de campeón"},
        {"3×3 ÷ 2", "33 2"},  // × and ÷ go, and the space after the space with them
        {"  Dos  espacios  ", "Dos espacios"},
        {"a\tb\r\nc\x7f", "abc"},
        {"Ü ü Ø ÿ", "U ü O y"},
        {"emoji \xF0\x9F\x98\x80 fuera", "emoji fuera"},
        {"roto \xC3 x \xE2\x82", "roto x"},
        {" \t \x01  ", ""},
        {nullptr, ""},
    };
    for (const Caso &c : casos) EXPECT_EQ(titulo(c.entrada), c.salida) << (c.entrada ? c.entrada : "(null)");
    // Too wide at 7.5 for 148 units: cut with "..." at a character boundary.
    const char *original = "Gran final del torneo de la temporada de invierno entre los dos mejores";
    std::string largo = titulo(original);
    ASSERT_GE(largo.size(), 4u);
    EXPECT_EQ(largo.substr(largo.size() - 3), "...");
    EXPECT_LE(texto_ancho(7.5f, largo.c_str()), 148.0f);
    // What stands before the dots must be an untouched prefix of the input; together with the
    // width check below, this proves the cut keeps the longest prefix that fits.
    std::string sin_ultimo = largo.substr(0, largo.size() - 3);
    EXPECT_EQ(std::string(original).compare(0, sin_ultimo.size(), sin_ultimo), 0);
    // Adding one byte adds one whole character here because this title is plain ASCII.
    std::string uno_mas = std::string(original).substr(0, sin_ultimo.size() + 1) + "...";
    EXPECT_GT(texto_ancho(7.5f, uno_mas.c_str()), 148.0f);  // one more would not fit
    // ñ takes two bytes, and the two strings place it at different offsets, so a cut made by bytes
    // has more than one chance to split it.
    for (const char *t : {"mañana mañana mañana mañana mañana mañana mañana mañana mañana mañana",
                          "mañanañ mañanañ mañanañ mañanañ mañanañ mañanañ mañanañ mañanañ mañanañ"}) {
        std::string acentos = titulo(t);
        ASSERT_GT(acentos.size(), 3u) << t;
        EXPECT_EQ(acentos.substr(acentos.size() - 3), "...") << acentos;
        // In UTF-8 a lead byte is 0xC0 or above and a continuation byte lies in 0x80..0xBF. ñ is
        // C3 B1: a cut between the two would leave C3 here and fail, while a whole ñ leaves B1.
        unsigned char antes = (unsigned char)acentos[acentos.size() - 4];
        EXPECT_LT(antes, 0xC0) << "no half character before the dots: " << acentos;
    }
}

// Equal names get (1P) and (2P) so the viewer can tell the sides apart. Two empty names are equal
// as well but stay unmarked, and the 36-character pair comes back whole instead of being shortened
// to fit a mark.
TEST(VistaEspectador, Nombres) {
    struct Caso {
        const char *a, *b, *sale_a, *sale_b;
    } casos[] = {
        {"ANA", "ANA", "ANA (1P)", "ANA (2P)"},
        {"ANA", "BETO", "ANA", "BETO"},
        {"", "", "", ""},
        {nullptr, nullptr, "", ""},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789", "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789",
         "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789", "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"},  // no room for the marks
    };
    for (const Caso &c : casos) {
        espera_espectador(17, c.a, c.b);
        int32_t retraso = 0;
        const char *a = nullptr, *b = nullptr;
        espera_espectador_prueba_leer(&retraso, &a, &b, nullptr);
        EXPECT_EQ(retraso, 17);
        EXPECT_STREQ(a, c.sale_a);
        EXPECT_STREQ(b, c.sale_b);
    }
    // A delay of 0 switches the spectator state off, so it does not carry over into later tests.
    espera_espectador(0);
}

// Parallel lists: entry i of both describes the same canvas call, so they must be cleared
// together. The composition tests further down share them.
std::vector<LlamadaLienzo> llamadas;
std::vector<std::string> textos;
void grabar(const LlamadaLienzo *l) {
    llamadas.push_back(*l);
    // A call without text still adds an empty string, which keeps the two indexes aligned.
    textos.push_back(l->texto ? l->texto : "");
}

TEST(VistaEspectador, TextoAjustado) {
    lienzo_grabadora = grabar;
    const char *corto = "Ana", *largo = "Un nombre larguísimo que nunca cabe en el panel";
    // Measuring the long text at its full size lets the second case ask for exactly 90 % of it,
    // whatever the font's metrics are.
    float w = texto_ancho(6.5f, largo);
    struct Caso {
        const char *texto;
        float ancho, tamano;  // the width given, the size drawn
        bool cortado;
    } casos[] = {
        {corto, 148, 6.5f, false},
        {largo, w * 0.9f, 5.75f, false},  // 6.5 x 0.9 = 5.85: three steps down
        {largo, 60, 5.5f, true},          // down past 85 % (5.525) once, then cut
    };
    for (const Caso &c : casos) {
        SCOPED_TRACE(c.ancho);
        llamadas.clear();
        textos.clear();
        espera_texto_ajustado(1, 167, 20, c.ancho, 6.5f, 0xffc4bcffu, 200, c.texto);
        ASSERT_EQ(llamadas.size(), 1u);
        const LlamadaLienzo &l = llamadas[0];
        EXPECT_EQ(l.color, 0xffc4bcffu);
        EXPECT_EQ(l.alfa, 200);
        EXPECT_FLOAT_EQ(l.x, 167);
        // For a text call the recorder's radio field carries the font size.
        EXPECT_FLOAT_EQ(l.radio, c.tamano);
        // Shrunk text moves down by half the size lost, so it stays centred in its line: at 5.75 y
        // is 20.375, at 5.5 it is 20.5.
        EXPECT_FLOAT_EQ(l.y, 20 + (6.5f - c.tamano) / 2);
        EXPECT_LE(texto_ancho(l.radio, textos[0].c_str()), c.ancho);
        if (!c.cortado) {
            EXPECT_EQ(textos[0], c.texto);
            continue;
        }
        std::string t = textos[0], base = t.substr(0, t.size() - 3);
        EXPECT_EQ(t.substr(t.size() - 3), "...");
        EXPECT_EQ(std::string(c.texto).compare(0, base.size(), base), 0);
        // One character more would not have fitted.
        std::string mas = std::string(c.texto).substr(0, base.size() + 1) + "...";
        EXPECT_GT(texto_ancho(l.radio, mas.c_str()), c.ancho);
    }
    // The recorder is a global hook; left in place, drawing in later tests would go on filling the
    // lists.
    lienzo_grabadora = nullptr;
}

}  // namespace

#include "gpu/gpu.h"
#include "mods/mods.h"
#include "mods/packs.h"
#include "plataforma/plataforma.h"
#include "pruebas/comun/duelo_sintetico.h"
#include "pruebas/comun/maquina.h"
#include "pruebas/comun/nombres_juego.h"
#include "pruebas/red/pantallas_apoyo.h"

namespace {

using namespace pantallas_prueba;

// The composition over the synthetic duel, seen through the canvas recorder.
struct Composicion : testing::Test {
    MaquinaPrueba m;
    DueloSintetico d;
    // The duel is written into the machine's memory before anything is composed, since the view
    // reads it through mods_contexto. The clock and the OpenGL check are replaced, so the test
    // needs neither real time nor a graphics context.
    void SetUp() override {
        mods_contexto = &m.ctx;
        pantallas_reloj = reloj;
        pantallas_con_opengl = con_gl;
        paso_us = 0;
        d.escribir(m);
        packs_cargar();
    }
    // mods_contexto points into the fixture's own machine, so it is cleared before that machine is
    // destroyed. The view closes before the packs are released, because they supply its canvases.
    void TearDown() override {
        lienzo_grabadora = nullptr;
        espera_cerrar();
        espera_espectador(0);
        packs_liberar();
        mods_contexto = nullptr;
        pantallas_reloj = plataforma_microsegundos;
        pantallas_con_opengl = gpu_con_opengl;
    }
    // One composition's calls.
    void componer() {
        llamadas.clear();
        textos.clear();
        lienzo_grabadora = grabar;
        espera_cerrar();  // a fresh view composes at once
        espera_espectador(20, "ANA", "BETO");
        espera_titulo_espectador(titulo_);
        // The first argument asks for no wait view, yet the frame is composed, because spectating
        // shows the view by itself.
        espera_cuadro(0, 0, 0);
        lienzo_grabadora = nullptr;
    }
    // Null means no title; a test sets it before calling componer.
    const char *titulo_ = nullptr;
    // Finds the first text call with exactly this text. The index is valid in both lists, and -1
    // means not drawn, so callers check it before indexing. The type test matters because calls
    // without text are stored as empty strings.
    int texto(const std::string &t) const {
        for (size_t i = 0; i < textos.size(); i++)
            if (llamadas[i].tipo == LLAMADA_TEXTO && textos[i] == t) return (int)i;
        return -1;
    }
    // Compares the coordinates exactly, without tolerance, so the expected values must come out as
    // the same floats that were drawn.
    int rectangulo(float x, float y, float w, float h) const {
        for (size_t i = 0; i < llamadas.size(); i++) {
            const LlamadaLienzo &l = llamadas[i];
            if (l.tipo == LLAMADA_RECTANGULO && l.x == x && l.y == y && l.ancho == w && l.alto == h) return (int)i;
        }
        return -1;
    }
};

TEST_F(Composicion, TituloNombresTurnoYCaja) {
    d.turno(1);
    // SetUp already wrote the duel, so the change of turn reaches the machine only through a
    // second write.
    d.escribir(m);
    componer();
    int t = texto("VISTA DE ESPECTADOR");
    ASSERT_GE(t, 0);
    // Centred on x 240: the left edge is the centre minus half the measured width.
    EXPECT_FLOAT_EQ(llamadas[t].x, 240 - texto_ancho(7.5f, "VISTA DE ESPECTADOR") / 2);
    EXPECT_FLOAT_EQ(llamadas[t].y, 1.5f);
    EXPECT_EQ(llamadas[t].color, 0xf7d987ffu);
    int s = texto("Turno de BETO - 20 s de retraso");
    ASSERT_GE(s, 0);
    EXPECT_FLOAT_EQ(llamadas[s].y, 10.5f);
    EXPECT_EQ(llamadas[s].color, 0xb9c2d8ffu);
    int a = texto("ANA"), b = texto("BETO");
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    EXPECT_FLOAT_EQ(llamadas[a].y, 148 - 7.5f);
    EXPECT_EQ(llamadas[a].color, 0xffc4bcffu);
    EXPECT_FLOAT_EQ(llamadas[b].y, 27 - 7.5f);
    EXPECT_EQ(llamadas[b].color, 0xbed0ffffu);
    // The frame goes around the side in turn (side 1, y 27).
    int marcos = 0;
    for (const LlamadaLienzo &l : llamadas)
        if (l.tipo == LLAMADA_MARCO && l.x == 164.5f && l.ancho == 153) {
            marcos++;
            EXPECT_FLOAT_EQ(l.y, 27 - 1.5f);
            EXPECT_EQ(l.color, 0xffe9a0ffu);
        }
    // Exactly one frame, so the side that is not in turn has none.
    EXPECT_EQ(marcos, 1);
    // No card named yet: the dark box, nothing in it.
    int caja = rectangulo(198, 49, 84, 78);
    ASSERT_GE(caja, 0);
    EXPECT_EQ(llamadas[caja].color, 0x2a2a2effu);
    EXPECT_EQ(llamadas[caja].color2, 0x16161affu);
    // The inner rectangle is inset 1.5 units on every side: 198 + 1.5 = 199.5, 49 + 1.5 = 50.5, 84
    // - 3 = 81 and 78 - 3 = 75.
    EXPECT_GE(rectangulo(199.5f, 50.5f, 81, 75), 0);
    EXPECT_EQ(rectangulo(4, 171, 312, 67) >= 0, true) << "the log panel";
    // With a title: the title and the short subtitle.
    titulo_ = "Final de la copa";
    componer();
    EXPECT_GE(texto("Final de la copa"), 0);
    EXPECT_GE(texto("Espectador - turno de BETO - 20 s"), 0);
}

TEST_F(Composicion, UltimaCarta) {
    NombresJuego nombres{&m.ctx};
    nombres.nombre(5, "Dragón Azul");
    d.carta(5, {1200, 900, 1, 2, 3}, 0x11);
    d.escribir(m);
    componer();
    // The second argument names the card the line is about, and that is what fills the box. The
    // view is then drawn directly, so the lists hold this drawing alone.
    espera_registro_agregar(1, 5, "ANA invoca Dragón Azul");
    llamadas.clear();
    textos.clear();
    lienzo_grabadora = grabar;
    espera_vista_espectador();
    lienzo_grabadora = nullptr;
    int caja = rectangulo(198, 49, 84, 78);
    ASSERT_GE(caja, 0);
    // With a card named the box turns gold, where the empty one was dark grey.
    EXPECT_EQ(llamadas[caja].color, 0xf7d987ffu);
    EXPECT_EQ(llamadas[caja].color2, 0x7a5a1effu);
    int n = texto("Dragón Azul");
    ASSERT_GE(n, 0);
    // Just under the box, whose bottom edge is at 49 + 78 = 127.
    EXPECT_FLOAT_EQ(llamadas[n].y, 128);
    int v = texto("ATK 1200  /  DEF 900");
    ASSERT_GE(v, 0);
    EXPECT_FLOAT_EQ(llamadas[v].x, 240 - texto_ancho(5.5f, "ATK 1200  /  DEF 900") / 2);
    EXPECT_FLOAT_EQ(llamadas[v].y, 135.5f);
    EXPECT_EQ(llamadas[v].color, 0x8c93a8ffu);
}

// The log panel: three lines in the lower rows; a new line slides in over 10 tics.
TEST_F(Composicion, PanelDelRegistro) {
    componer();
    // The tic is set before the lines are added, so their slide is counted from 100.
    espera_registro_tic_poner(100);
    // The first argument picks the line's colours: 1 for ANA's side, 2 for BETO's, 3 for a line of
    // neither player.
    espera_registro_agregar(3, 0, "Empieza el duelo");
    espera_registro_agregar(1, 0, "ANA roba");
    espera_registro_agregar(2, 0, "BETO roba");
    auto panel = [&](bool animada) {
        llamadas.clear();
        textos.clear();
        lienzo_grabadora = grabar;
        espera_registro_dibujar(1, animada);
        lienzo_grabadora = nullptr;
    };
    panel(false);
    struct Linea {
        const char *texto;
        float y;
        uint32_t color;
        int32_t alfa;
    } lineas[] = {{"BETO roba", 227.5f, 0xbed0ffffu, 255},
                  {"ANA roba", 216.9f, 0xffc4bcffu, 255 - 18},
                  {"Empieza el duelo", 206.3f, 0xf7d987ffu, 255 - 36}};
    for (const Linea &l : lineas) {
        int k = texto(l.texto);
        ASSERT_GE(k, 0) << l.texto;
        EXPECT_NEAR(llamadas[k].y, l.y, 1e-3) << l.texto;
        EXPECT_FLOAT_EQ(llamadas[k].x, 14);
        EXPECT_EQ(llamadas[k].color, l.color);
        EXPECT_EQ(llamadas[k].alfa, l.alfa);
    }
    // Bullets for the players' lines, in their colour with the line's alpha.
    int bala = rectangulo(8, 227.5f + 2.5f, 3, 3);
    ASSERT_GE(bala, 0);
    EXPECT_EQ(llamadas[bala].color, 0x3b6cf0ffu);
    bala = rectangulo(8, 216.9f + 2.5f, 3, 3);
    ASSERT_GE(bala, 0);
    // The bullet has its alpha in the colour's low byte, 237 or 0xED here, while the text keeps an
    // opaque colour and passes its alpha separately.
    EXPECT_EQ(llamadas[bala].color, 0xe0474a00u | (255 - 18));
    // Halfway through the slide (tic 105): the newest line half faded in, each line half a row lower.
    espera_registro_tic_poner(105);
    panel(true);
    int k = texto("BETO roba");
    // Half a row is 5.3, so the newest line would sit at 227.5 + 5.3 = 232.8 and is left out
    // instead of being drawn past the panel's edge.
    EXPECT_LT(k, 0) << "y 232.8 is below the panel's last row";
    k = texto("ANA roba");
    ASSERT_GE(k, 0);
    EXPECT_NEAR(llamadas[k].y, 216.9f + 5.3f, 1e-3);
    // Ten tics after the lines were added the slide is over: an animated drawing now matches the
    // still one.
    espera_registro_tic_poner(110);
    panel(true);
    k = texto("BETO roba");
    ASSERT_GE(k, 0);
    EXPECT_NEAR(llamadas[k].y, 227.5f, 1e-3);
    EXPECT_EQ(llamadas[k].alfa, 255);
}

}  // namespace
