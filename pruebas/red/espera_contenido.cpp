// What the wait view shows, over the synthetic duel: the static layout (pixels at its
// rectangles, the drawing calls at its places), the face cache, the card-info page
// and its word wrap, the choice panel and banner through the menu seam, and the
// animations with the battle forecast. Faces come from a seam that paints each card
// in a colour of its own, so a drawn face says which card it is.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "campo/cartas.h"
#include "gpu/gpu.h"
#include "hd/medios.h"
#include "mods/mods.h"
#include "mods/packs.h"
#include "nucleo/bus.h"
#include "plataforma/plataforma.h"
#include "pruebas/comun/duelo_sintetico.h"
#include "pruebas/comun/maquina.h"
#include "pruebas/comun/nombres_juego.h"
#include "pruebas/red/pantallas_apoyo.h"
#include "red/mods_red.h"
#include "red/pantallas/pantallas.h"

namespace {

using namespace pantallas_prueba;

// Ids kept apart from the monsters 100 to 109, so a test can tell a spell's page or face from a
// monster's by number alone.
constexpr int MAGIA = 200, EQUIPO = 230;

// Faces: card c painted (c, atk / 20, def / 20 | reverso * 128); counted.
int compuestas;
// Stands in for carta_componer_cara and hands back a malloc'd buffer. Only the low byte of the id
// is painted, so ids 256 apart look alike. For card 101 with ATK 1100 and DEF 800 each pixel is
// (101, 55, 40), and the back makes the third byte 168. DEF has to stay below 2560 for bit 7 to
// mean the back and nothing else.
uint8_t *cara_falsa(int32_t carta, int32_t atk, int32_t def, int reverso, int32_t *w, int32_t *h) {
    compuestas++;
    *w = 192, *h = 224;
    uint8_t *p = (uint8_t *)malloc(192 * 224 * 4);
    for (int i = 0; i < 192 * 224; i++) {
        p[4 * i] = (uint8_t)carta, p[4 * i + 1] = (uint8_t)(atk / 20), p[4 * i + 2] = (uint8_t)((def / 20) | reverso * 128);
        p[4 * i + 3] = 255;
    }
    return p;
}
// The numbers the LP plates ask for.
std::vector<int32_t> numeros;
// Notes the number asked for and returns a fully transparent 32 x 32 image. The tests check which
// numbers are requested and in what order, never their pixels.
uint8_t *numero_falso(int32_t n, int32_t *w, int32_t *h) {
    numeros.push_back(n);
    *w = 32, *h = 32;
    uint8_t *p = (uint8_t *)calloc(32 * 32, 4);
    return p;
}

std::vector<LlamadaLienzo> llamadas;
std::vector<std::string> textos;
// Pushes to both vectors on each call, with an empty string when there is no text, so index i
// means the same call in llamadas and textos. The text is copied so that comparisons don't depend
// on the caller's buffer.
void grabar(const LlamadaLienzo *l) {
    llamadas.push_back(*l);
    textos.push_back(l->texto ? l->texto : "");
}

struct Contenido : testing::Test {
    MaquinaPrueba m;
    DueloSintetico d;
    MenuEsperaFalso menu{};
    // Puts the seams in place before any frame is drawn, then builds one small duel shared by the
    // tests. Later edits to d reach the view only after another d.escribir(m), while the
    // bus_escribir calls in the tests change the machine's memory directly.
    void SetUp() override {
        mods_contexto = &m.ctx;
        pantallas_reloj = reloj;
        pantallas_con_opengl = con_gl;
        espera_componer_cara = cara_falsa;
        espera_imagen_numero = numero_falso;
        compuestas = 0;
        // The values follow from the id: card 101 gets ATK 1100, DEF 800, first star 1 + 101 % 6 =
        // 6, second star 7 + 101 % 4 = 8, and level 4. The battle cases and the card page rely on
        // these numbers.
        for (int c = 100; c < 110; c++) d.carta(c, {1000 + 100 * (c - 100), 800, (uint32_t)(1 + c % 6), (uint32_t)(7 + c % 4), 0}, 4);
        d.carta(MAGIA, {0, 0, 0, 0, 20}, 0);
        d.carta(EQUIPO, {0, 0, 0, 0, 23}, 0);
        // A hand entry holds a deck index, not a card id. Side 0 uses indices from 0 and side 1
        // from 40, so side 1's first hand card is deck entry 40, card 105.
        for (int k = 0; k < 5; k++) {
            d.mazo[k].carta = (uint16_t)(100 + k), d.jugadores[0].mano[k] = (uint8_t)k;
            d.mazo[40 + k].carta = (uint16_t)(105 + k), d.jugadores[1].mano[k] = (uint8_t)(40 + k);
        }
        for (int s = 5; s < 30; s++) d.vaciar(s);
        d.escribir(m);
        setenv("TESSARN_IDIOMA_APP", "en", 1);
        packs_cargar();
        // Zero is a valid side and a valid spell kind, so the zeroed menu would read as an open
        // choice. -1 marks both as absent.
        menu.lado = -1;
        menu.magia_nueva = -1;
    }
    // The seams are globals that outlive the fixture. The recorder and the menu pointer go first,
    // because menu lives inside this object, and the view is closed while the fake face and number
    // functions are still in place.
    void TearDown() override {
        lienzo_grabadora = nullptr;
        espera_menu_falso = nullptr;
        espera_cerrar();
        espera_espectador(0);
        packs_liberar();
        espera_componer_cara = carta_componer_cara;
        espera_imagen_numero = carta_imagen_numero;
        unsetenv("TESSARN_IDIOMA_APP");
        mods_contexto = nullptr;
        pantallas_reloj = plataforma_microsegundos;
        pantallas_con_opengl = gpu_con_opengl;
    }
    // Starts a fresh recording. It goes on until lienzo_grabadora is set back to null, so each
    // test brackets just the draw it wants to examine.
    void grabando() {
        llamadas.clear();
        textos.clear();
        numeros.clear();
        lienzo_grabadora = grabar;
    }
    // Asks the view for its canvas each time instead of keeping the id, since several tests close
    // and reopen the view. A frame has to have been drawn first.
    IdImagenHd lienzo() {
        VistaEsperaPrueba v;
        espera_prueba_leer(&v);
        return v.lienzo;
    }
    // The canvas pixel at screen point (x, y).
    uint32_t px(float x, float y) {
        int32_t w = 0, h = 0;
        const uint8_t *p = lienzo_pixeles(lienzo(), &w, &h);
        // The canvas has 4 pixels per screen unit in each direction and 4 bytes per pixel. Point
        // (230, 147.2) is column 920, row 588. The point has to lie inside the canvas.
        const uint8_t *q = p + ((size_t)(y * 4) * (size_t)w + (size_t)(x * 4)) * 4;
        return (uint32_t)q[0] << 16 | q[1] << 8 | q[2];
    }
    // Exact match, first hit. The pointer goes into llamadas, so the next grabando() or recorded
    // call can invalidate it.
    const LlamadaLienzo *texto(const char *t) {
        for (size_t i = 0; i < llamadas.size(); i++)
            if (llamadas[i].tipo == LLAMADA_TEXTO && textos[i] == t) return &llamadas[i];
        return nullptr;
    }
    // Picks drawn images by size, which is how the tests tell roles apart: 20.142857 x 23.5 is an
    // upright board card, 23.5 x 20.142857 a turned one, 34.32 x 39.78 a panel neighbour and 44 x
    // 51 the chosen card. Drawing order is kept.
    std::vector<LlamadaLienzo> imagenes(float ancho, float alto) {
        std::vector<LlamadaLienzo> r;
        for (const LlamadaLienzo &l : llamadas)
            if (l.tipo == LLAMADA_IMAGEN && std::fabs(l.ancho - ancho) < 1e-3f && std::fabs(l.alto - alto) < 1e-3f)
                r.push_back(l);
        return r;
    }
    // Writes the phase into machine memory without touching d.
    void fase(int f) { bus_escribir8(&m.ctx, 0x8009B23Au, (uint32_t)f); }
    void banderas(int s, uint16_t b) { bus_escribir16(&m.ctx, duelo_dir_casilla(s) + 0x16, b); }
};

// Compares the three colour channels one by one, so a large error in one can't be hidden by the
// other two.
bool cerca(uint32_t a, uint32_t b, int tol = 12) {
    for (int k = 0; k < 24; k += 8)
        if (std::abs((int)((a >> k) & 255) - (int)((b >> k) & 255)) > tol) return false;
    return true;
}

// Pixels at the interiors of the plates, boxes and strip for both own sides and both
// languages; the turn line's texts; the LP and deck numbers.
TEST_F(Contenido, DisposicionEnPixeles) {
    d.colocar(6, 101, 1);
    d.casillas[6].bono = 300;
    d.colocar(21, 106, 46);
    d.casillas[21].bono = -200;
    // A face-down card of side 1 with a bonus. Its +400 must show when side 1 looks and stay
    // hidden when side 0 does.
    d.colocar(22, 107, 47, DueloSintetico::BOCA_ABAJO);
    d.casillas[22].bono = 400;
    // 45 drawn is more than the 40 cards of a deck, which forces the count of cards left to be
    // held at 0.
    d.robadas(0, 45);
    d.robadas(1, 12);
    d.lp(0, 7100), d.lp(1, 2300);
    d.escribir(m);
    struct Caso {
        int lado;
        const char *idioma, *turno;
    } casos[] = {{0, "en", "Opponent's turn"}, {1, "es", "Turno del rival"}};
    for (const Caso &c : casos) {
        SCOPED_TRACE(c.lado);
        setenv("TESSARN_IDIOMA_APP", c.idioma, 1);
        // Closing the view between cases keeps anything drawn for the previous side or language
        // out of this one.
        espera_cerrar();
        grabando();
        espera_cuadro(1, c.lado, 0);
        lienzo_grabadora = nullptr;
        int p = c.lado, q = 1 - p;
        // Plates: the rival's at y 125, own at 146; red for side 0, blue for side 1 (top rows).
        uint32_t rojo = 0xe0474a, azul = 0x3b6cf0;
        EXPECT_TRUE(cerca(px(230, p == 0 ? 147.2f : 126.2f), rojo)) << std::hex << px(230, p == 0 ? 147.2f : 126.2f);
        EXPECT_TRUE(cerca(px(230, q == 1 ? 126.2f : 147.2f), azul)) << std::hex << px(230, q == 1 ? 126.2f : 147.2f);
        EXPECT_TRUE(cerca(px(195.5f, 128.5f), 0x140c08, 16)) << "LP box";
        // Preview (cursor on the first hand card): gold frame; hand strip; info bar.
        EXPECT_TRUE(cerca(px(240, 10.7f), 0xf7d987, 20)) << std::hex << px(240, 10.7f);
        EXPECT_TRUE(cerca(px(5, 169.6f), 0x7a5a1e, 20));
        EXPECT_TRUE(cerca(px(20, 236), 0x050507, 8));
        // The turn line and the badges.
        EXPECT_NE(texto(c.turno), nullptr);
        EXPECT_NE(texto("1P"), nullptr);
        EXPECT_NE(texto("2P"), nullptr);
        // Numbers: deck left (40 - drawn, not below 0) and LP, own plate last.
        std::vector<int32_t> esperados = {40 - (q ? 12 : 45), q ? 2300 : 7100, 40 - (p ? 12 : 45), p ? 2300 : 7100};
        // For own side 0 the list is 28, 2300, -5, 7100 and the -5 becomes 0. For own side 1 it is
        // 0, 7100, 28, 2300, the same numbers with the plates swapped.
        for (int32_t &n : esperados) n = n < 0 ? 0 : n;
        EXPECT_EQ(numeros, esperados);
        // Bonus tags: own +300 green, rival -200 red, none on the rival's hidden card.
        EXPECT_NE(texto("+300"), nullptr);
        EXPECT_NE(texto("-200"), nullptr);
        EXPECT_EQ(texto("+400") != nullptr, c.lado == 1) << "hidden from the rival only";
        float x = 0, y = 0;
        espera_posicion_casilla(6, &x, &y);
        // The slot position is the card's centre, so 10.071428 and 11.75 are half its width and
        // height. The sampled point is 2 units in from the right edge and 2.6 above the top edge,
        // inside the bonus tag.
        EXPECT_TRUE(cerca(px(x + 10.071428f - 2, y - 11.75f - 2.6f), 0x1e6e2e, 24)) << std::hex
                                                                                       << px(x + 8.07f, y - 14.3f);
    }
}

// A card in defence: 23.5 x 20.142857, its face the upright one turned a quarter.
TEST_F(Contenido, DefensaGiradaYCacheDeCaras) {
    int32_t w = 0, h = 0, gw = 0, gh = 0;
    // A face whose every pixel tells its place.
    espera_componer_cara = [](int32_t, int32_t, int32_t, int, int32_t *w, int32_t *h) -> uint8_t * {
        *w = 192, *h = 224;
        uint32_t *p = (uint32_t *)malloc(192 * 224 * 4);
        for (uint32_t i = 0; i < 192 * 224; i++) p[i] = i;
        return (uint8_t *)p;
    };
    // Both pointers belong to the cache and are not freed here. The turned face is asked for while
    // the upright one is still being used, so the two have to be held as separate entries.
    const uint32_t *r = (const uint32_t *)espera_cara_carta(101, 1, 2, false, false, &w, &h);
    const uint32_t *g = (const uint32_t *)espera_cara_carta(101, 1, 2, false, true, &gw, &gh);
    ASSERT_TRUE(r && g);
    EXPECT_EQ(w, 192);
    EXPECT_EQ(h, 224);
    EXPECT_EQ(gw, 224);
    EXPECT_EQ(gh, 192);
    bool igual = true;
    // A quarter turn to the left: the top right pixel (191, 0) becomes the first pixel of the
    // result, and the top left one (0, 0) starts its last row.
    for (int y = 0; y < 224 && igual; y++)
        for (int x = 0; x < 192 && igual; x++) igual = g[(191 - x) * 224 + y] == r[y * 192 + x];
    EXPECT_TRUE(igual) << "source (x, y) goes to row w - 1 - x, column y";
    // The seam is swapped back before closing, so that faces composed from here on carry the card
    // colours and the index-painted ones are dropped with the view.
    espera_componer_cara = cara_falsa;
    espera_cerrar();
    d.colocar(7, 102, 2, DueloSintetico::DEFENSA);
    d.escribir(m);
    grabando();
    espera_cuadro(1, 0, 0);
    lienzo_grabadora = nullptr;
    auto girada = imagenes(23.5f, 20.142857f);
    ASSERT_EQ(girada.size(), 1u);
    // A source width of 224 shows that the turned pixels themselves are handed to the canvas, not
    // the upright face squeezed into a wide rectangle.
    EXPECT_EQ(girada[0].ancho_imagen, 224);
    // 65 distinct faces: the first (least recently used) is composed again.
    espera_cerrar();
    compuestas = 0;
    for (int c = 1; c <= 65; c++) espera_cara_carta(c, 0, 0, false, false, &w, &h);
    EXPECT_EQ(compuestas, 65);
    // At this point the 64 places hold cards 2 to 65. Asking for both ends of that range must not
    // compose anything, and only then does card 1 count as the 66th.
    espera_cara_carta(65, 0, 0, false, false, &w, &h);
    espera_cara_carta(2, 0, 0, false, false, &w, &h);
    EXPECT_EQ(compuestas, 65) << "both still cached";
    espera_cara_carta(1, 0, 0, false, false, &w, &h);
    EXPECT_EQ(compuestas, 66);
}

// Own side 1: the rival's zones on top, mirrored, and the field map asked mirrored.
TEST_F(Contenido, LadoUnoEspejado) {
    d.colocar(5, 100, 0);    // side 0, zone 0
    d.colocar(29, 109, 49);  // side 1, spell zone 4
    d.escribir(m);
    espera_cuadro(1, 1, 0);
    float x = 0, y = 0;
    espera_posicion_casilla(5, &x, &y);
    // Zone 0 of the far side lands on the fifth column when mirrored, and zone 4 of the own side
    // is on that column unmirrored. Both give x = 133.67, so only y tells the two slots apart.
    EXPECT_NEAR(x, 340 * 0.38139534f + 4, 1e-3);
    EXPECT_NEAR(y, 120 * 0.38139534f + 3, 1e-3);
    espera_posicion_casilla(29, &x, &y);
    EXPECT_NEAR(x, (60 + 280) * 0.38139534f + 4, 1e-3);
    EXPECT_NEAR(y, 376 * 0.38139534f + 3, 1e-3);
    EXPECT_EQ(espera_celda(1, 4).carta, 100u) << "row 1 mirrored";
}

TEST_F(Contenido, PaginaDeLaCartaYEnvoltura) {
    NombresJuego n(&m.ctx);
    n.nombre(101, "Bruma");
    struct Caso {
        int carta;
        std::vector<const char *> presentes;
    } casos[] = {
        {101, {"Normal monster", "ATK 1100", "DEF 800", "Triangle or circle: back"}},
        {MAGIA, {"Triangle or circle: back"}},
    };
    // A frame has to run first so that there is a canvas for the page and the wrap calls to draw
    // on.
    espera_cuadro(1, 0, 0);
    for (const Caso &c : casos) {
        SCOPED_TRACE(c.carta);
        CeldaEspera celda{};
        celda.carta = (uint32_t)c.carta, celda.atk = c.carta == 101 ? 1100 : 0, celda.def = c.carta == 101 ? 800 : 0;
        grabando();
        espera_ficha_dibujar(lienzo(), celda);
        lienzo_grabadora = nullptr;
        for (const char *t : c.presentes) EXPECT_NE(texto(t), nullptr) << t << " in " << testing::PrintToString(textos);
        const LlamadaLienzo *atk = texto("ATK 1100");
        if (c.carta == 101) {
            ASSERT_NE(atk, nullptr);
            EXPECT_FLOAT_EQ(atk->x, 138);
            EXPECT_FLOAT_EQ(atk->y, 67);
            int estrellas = 0;
            // The star count comes from the level given to d.carta in SetUp, not from the cell,
            // which carries only the id, ATK and DEF here.
            for (const LlamadaLienzo &l : llamadas) estrellas += l.tipo == LLAMADA_ESTRELLA;
            EXPECT_EQ(estrellas, 4) << "level 4";
        } else {
            EXPECT_EQ(atk, nullptr);
            for (const LlamadaLienzo &l : llamadas) EXPECT_NE(l.tipo, (uint32_t)LLAMADA_ESTRELLA);
        }
    }
    // Wrap: the last whole line above y 206; a 200-byte word in 95-byte pieces.
    std::string largo;
    for (int i = 0; i < 60; i++) largo += "palabra ";
    grabando();
    int32_t lineas = espera_texto_envolver(lienzo(), 22, 152, 276, 8.5f, 11, 206, 0xffffffffu, largo.c_str());
    lienzo_grabadora = nullptr;
    ASSERT_GT(lineas, 0);
    // The fifth line (k = 4) ends at 204.5 and fits. A sixth would end at 215.5, so the rest of
    // the 60 words is left out.
    EXPECT_EQ(lineas, 5) << "y 152 + 11k + 8.5 <= 206";
    for (const LlamadaLienzo &l : llamadas) EXPECT_LE(texto_ancho(8.5f, l.texto), 276.01f);
    std::string palabra(200, 'x');
    grabando();
    espera_texto_envolver(lienzo(), 0, 0, 1e6f, 8, 10, 1000, 0xffffffffu, palabra.c_str());
    lienzo_grabadora = nullptr;
    ASSERT_EQ(textos.size(), 1u) << "pieces of one word join on a wide line";
    EXPECT_EQ(textos[0], std::string(95, 'x') + " " + std::string(95, 'x') + " " + std::string(10, 'x'));
    grabando();
    // A width of 1 is narrower than any piece, yet each piece still gets a line of its own.
    // Waiting for a piece to fit would never end.
    espera_texto_envolver(lienzo(), 0, 0, 1, 8, 10, 1000, 0xffffffffu, palabra.c_str());
    lienzo_grabadora = nullptr;
    EXPECT_EQ(textos, (std::vector<std::string>{std::string(95, 'x'), std::string(95, 'x'), std::string(10, 'x')}));
    // One-letter words at a tiny size: each line stays inside its buffer.
    std::string letras;
    for (int i = 0; i < 3000; i++) letras += "a ";
    grabando();
    // The width can't end a line here, so only the size of the line buffer can. That is the case
    // this call is for.
    espera_texto_envolver(lienzo(), 0, 0, 1e6f, 0.01f, 1, 1e6f, 0xffffffffu, letras.c_str());
    lienzo_grabadora = nullptr;
    ASSERT_GT(textos.size(), 1u);
    size_t total = 0;
    for (const std::string &t : textos) {
        EXPECT_LT(t.size(), 512u);
        // A line of n one-letter words has 2n - 1 bytes, so (size + 1) / 2 gives n back. "a a a"
        // is 5 bytes and counts 3.
        total += (t.size() + 1) / 2;
    }
    EXPECT_EQ(total, 3000u) << "no word lost";
}

// The panel's candidates by menu: which cards are drawn where.
TEST_F(Contenido, PanelDeEleccion) {
    // The frame is drawn before the menu seam is set, so the panel appears only in the recorded
    // calls below.
    espera_cuadro(1, 0, 0);
    espera_menu_falso = &menu;
    struct Caso {
        uint32_t n;
        int32_t cursor;
        std::vector<int> cartas;  // small faces left to right, then the chosen one
        const char *cuenta;
    } casos[] = {
        {3, 0, {101, 102, 100}, "1 / 3"},
        {3, 200, {100, 101, 102}, "3 / 3"},  // a cursor beyond the list is clamped
        {6, 5, {103, 104, 100, 101, 105}, "6 / 6"},
        {100, 90, {177, 178, 100, 101, 179}, "80 / 80"},  // 80 candidates taken
    };
    // Up to two neighbours on each side are drawn and the list wraps round: with 6 candidates and
    // the cursor on the last, 103 and 104 are on the left, 100 and 101 on the right. With 3
    // candidates each neighbour appears once. In the last case the list is cut to 80 and cursor 90
    // becomes 79, card 179.
    for (const Caso &c : casos) {
        SCOPED_TRACE(c.cuenta);
        menu.lado = 0, menu.tipo = 0, menu.cantidad = c.n, menu.cursor = c.cursor, menu.segundos = 12, menu.atk = 1500;
        for (int k = 0; k < 96; k++) menu.cartas[k] = 100 + k, menu.boca_abajo[k] = 0;
        grabando();
        espera_panel_eleccion(lienzo());
        lienzo_grabadora = nullptr;
        std::vector<int> vistas;
        // The first byte of a face is its card id, thanks to cara_falsa. The small faces are
        // collected before the chosen one, the same order as in the expected list.
        for (const LlamadaLienzo &l : imagenes(34.32f, 39.78f)) vistas.push_back(l.pixeles[0]);
        for (const LlamadaLienzo &l : imagenes(44, 51)) vistas.push_back(l.pixeles[0]);
        std::vector<int> esperadas;
        for (int v : c.cartas) esperadas.push_back(v & 255);
        EXPECT_EQ(vistas, esperadas);
        EXPECT_NE(texto(c.cuenta), nullptr);
        EXPECT_NE(texto("Choose the monster from your Deck to Summon (ATK 1500 or less)"), nullptr);
        const LlamadaLienzo *s = texto("Your opponent is waiting. In 12 s the highlighted one is taken");
        ASSERT_NE(s, nullptr);
        // At 12 seconds the line is still in its calm colour. The check with 10 seconds further
        // down expects the red one.
        EXPECT_EQ(s->color, 0x8c93a8ffu);
    }
    // A face-down candidate, a kind out of range, the red seconds.
    menu.cantidad = 2, menu.cursor = 1, menu.boca_abajo[1] = 1, menu.tipo = 7, menu.segundos = 10;
    grabando();
    espera_panel_eleccion(lienzo());
    lienzo_grabadora = nullptr;
    EXPECT_NE(texto("Face-down card"), nullptr);
    EXPECT_NE(texto("YOUR SEARCHER"), nullptr);
    EXPECT_EQ(texto("ATK 1100  /  DEF 800"), nullptr);
    auto grande = imagenes(44, 51);
    ASSERT_EQ(grande.size(), 1u);
    // Card 101 has DEF 800, which gives only 40 in this byte, so bit 7 can come from nothing but
    // the back.
    EXPECT_EQ(grande[0].pixeles[2] & 128, 128) << "the back";
    EXPECT_EQ(texto("Your opponent is waiting. In 10 s the highlighted one is taken")->color, 0xff6a5affu);
    // Empty list: no panel.
    menu.cantidad = 0;
    grabando();
    espera_panel_eleccion(lienzo());
    lienzo_grabadora = nullptr;
    EXPECT_TRUE(llamadas.empty());
}

// Goes through the viewers in turn: the rival who waits, the chooser, a spectator, and then the
// notice drawn on a separate canvas. The menu's fields carry over from one step to the next, so
// the order of the assignments matters.
TEST_F(Contenido, BannerYAvisoDelRival) {
    espera_cuadro(1, 0, 0);
    espera_menu_falso = &menu;
    // Finds the banner's background by its fixed y and height. It returns -1 when there is none,
    // so a missing banner can't pass a width check.
    auto ancho_banner = [&]() -> float {
        for (const LlamadaLienzo &l : llamadas)
            if (l.tipo == LLAMADA_RECTANGULO && l.y == 96 && l.alto == 22) return l.ancho;
        return -1;
    };
    // Side 1 chooses while side 0 looks. Kind 9 has no text of its own and gets the general
    // wording.
    menu.lado = 1, menu.tipo = 9, menu.cantidad = 3;
    grabando();
    espera_panel_eleccion(lienzo());
    lienzo_grabadora = nullptr;
    const char *t = "Your opponent is choosing a card...";
    ASSERT_NE(texto(t), nullptr);
    // The background is the text's width plus 8 units on each side.
    EXPECT_NEAR(ancho_banner(), texto_ancho(7, t) + 16, 1e-3);
    // The chooser itself sees no banner when its game menu is up.
    menu.lado = -1, menu.juego_abierto = 1, menu.magia_nueva = 2;
    grabando();
    espera_panel_eleccion(lienzo());
    lienzo_grabadora = nullptr;
    EXPECT_TRUE(llamadas.empty());
    // Spectators: the chooser's name; a wide text is drawn 300 wide.
    espera_cerrar();
    espera_espectador(1);
    espera_registro_nombres(std::string(60, 'W').c_str(), "Bea");  // kept to 39 bytes
    menu.magia_nueva = 0;
    espera_cuadro(1, 0, 0);
    grabando();
    espera_panel_eleccion(lienzo());
    lienzo_grabadora = nullptr;
    // The expected width is measured from the text really drawn, so the check follows the font.
    // The limit of 300 applies to text and margins together.
    float w = texto_ancho(7, textos.back().c_str()) + 16;
    EXPECT_FLOAT_EQ(ancho_banner(), w > 300 ? 300 : w);
    EXPECT_EQ(textos.back(), std::string(39, 'W') + " is choosing a monster from their Deck (Searcher)...");
    // The names are global and TearDown doesn't clear them, so they are dropped here before the
    // next test can see them.
    espera_registro_nombres(nullptr, nullptr);
    espera_cerrar();
    espera_espectador(0);
    // The stage-1 rival's HUD.
    IdImagenHd l = lienzo_pantalla(4);
    menu.juego_abierto = 0, menu.magia_nueva = -1;
    menu.lado = 0, menu.tipo = 1, menu.cantidad = 2, menu.cursor = 0;
    grabando();
    EXPECT_TRUE(espera_aviso_eleccion(l, 0, 1, false));
    EXPECT_NE(texto("PRANTHEL"), nullptr);
    menu.lado = -1;
    grabando();
    // With no menu open, the second argument picks the text: 4 gives the revival and 9 the
    // Searcher wording. 0 draws nothing and returns false.
    EXPECT_TRUE(espera_aviso_eleccion(l, 4, 1, false));
    EXPECT_NE(texto("Your opponent is choosing a monster to revive (Yorvadin)..."), nullptr);
    grabando();
    EXPECT_TRUE(espera_aviso_eleccion(l, 9, 1, false));
    EXPECT_NE(texto("Your opponent is choosing a monster from their Deck (Searcher)..."), nullptr);
    grabando();
    EXPECT_FALSE(espera_aviso_eleccion(l, 0, 1, false));
    EXPECT_TRUE(llamadas.empty());
    lienzo_grabadora = nullptr;
    lienzo_liberar(l);
}

// The first stars form a ring from 1 to 6 and the second ones a ring from 7 to 10. Stars of
// different rings never beat each other, equal ones don't either, and 0 and 11 are out of range.
TEST_F(Contenido, ReglaDeEstrellas) {
    struct Caso {
        int a, b;
        bool vence;
    } casos[] = {{6, 1, true}, {1, 6, false}, {1, 2, true}, {10, 7, true}, {7, 8, true},
                 {3, 9, false}, {9, 3, false}, {4, 4, false}, {0, 1, false}, {11, 1, false}};
    // The built-in rule applies while this word holds this value. Any test that depends on star
    // results has to write it first.
    bus_escribir32(&m.ctx, 0x8002CB80u, 0x2484FFF9u);
    for (const Caso &c : casos) EXPECT_EQ(espera_estrella_vence(c.a, c.b), c.vence) << c.a << " vs " << c.b;
    // Patched check: the mod's table, one bit per beaten star.
    bus_escribir32(&m.ctx, 0x8002CB80u, 0);
    // The table has one 16-bit entry per star, and both entry and bit count from 0: star 3 is
    // entry 2, at byte offset 4, and star 9 is bit 8. Star 6 has no bit set, so its built-in win
    // over 1 is gone.
    bus_escribir16(&m.ctx, 0x801CF228u + 2 * 2, 1u << 8);  // 3 beats 9
    EXPECT_TRUE(espera_estrella_vence(3, 9));
    EXPECT_FALSE(espera_estrella_vence(6, 1));
}

// Appear then destroyed within 16 frames; 24 live records; the ATK/DEF change held
// back in the battle scene; LP loss for 70 frames.
TEST_F(Contenido, RegistrosDeAnimacion) {
    // Some frames with an unchanged board, so that the card placed next is seen as a change and
    // not as part of the starting state.
    for (int i = 0; i < 12; i++) espera_cuadro(1, 0, 0);
    d.colocar(20, 105, 45);
    d.escribir(m);
    espera_cuadro(1, 0, 0);
    EXPECT_TRUE(espera_aparece_reciente(20));
    grabando();
    espera_componer();
    lienzo_grabadora = nullptr;
    for (const LlamadaLienzo &l : imagenes(20.142857f, 23.5f)) EXPECT_NE(l.pixeles[0], 105) << "left to the animation";
    d.vaciar(20);
    d.escribir(m);
    for (int i = 0; i < 3; i++) espera_cuadro(1, 0, 0);
    AnimacionEspera r[ANIMACIONES_ESPERA];
    espera_animaciones_leer(r, nullptr);
    // The destruction takes a record of its own while the appearance is still running, so both
    // have to be live at once.
    EXPECT_EQ(r[0].tipo, 1);
    EXPECT_EQ(r[1].tipo, 0);
    EXPECT_EQ(r[1].carta, 105);
    EXPECT_TRUE(espera_activa());
    for (int i = 0; i < 40; i++) espera_cuadro(1, 0, 0);
    EXPECT_FALSE(espera_animando()) << "destroyed lasts 36 frames";
    // 24 live records, then a 25th replaces record 0.
    CeldaEspera c{};
    // The earlier records have ended, so these start again at record 0. Cards 100 to 123 fill the
    // 24 places and card 124 goes over the oldest.
    for (int i = 0; i < 25; i++) {
        c.carta = (uint32_t)(100 + i);
        espera_animacion_agregar(2, 5, c, i);
    }
    espera_animaciones_leer(r, nullptr);
    EXPECT_EQ(r[0].carta, 124);
    EXPECT_EQ(r[23].carta, 123);
    for (int i = 0; i < 70; i++) espera_cuadro(1, 0, 0);
    // Bonus change in the battle scene: none; after it the stored bonus is the new one.
    d.colocar(21, 106, 46);
    d.escribir(m);
    // Lets the appearance of card 106 finish, otherwise espera_animando() would be true for that
    // reason and hide what the bonus does.
    for (int i = 0; i < 16; i++) espera_cuadro(1, 0, 0);
    fase(9);
    bus_escribir16(&m.ctx, duelo_dir_casilla(21) + 0x12, 700);
    for (int i = 0; i < 5; i++) espera_cuadro(1, 0, 0);
    EXPECT_FALSE(espera_animando());
    fase(4);
    espera_cuadro(1, 0, 0);
    espera_animaciones_leer(r, nullptr);
    int cambios = 0;
    for (const AnimacionEspera &a : r) cambios += a.tipo == 2 && a.carta == 106 && a.valor == 700;
    EXPECT_EQ(cambios, 1) << "shown once the scene is over";
    for (int i = 0; i < 70; i++) espera_cuadro(1, 0, 0);
    // Writes the value already there: a record comes from a difference with the stored bonus, not
    // from the write.
    bus_escribir16(&m.ctx, duelo_dir_casilla(21) + 0x12, 700);
    espera_cuadro(1, 0, 0);
    EXPECT_FALSE(espera_animando()) << "no second record for the same bonus";
    // LP loss.
    bus_escribir16(&m.ctx, duelo_dir_jugador(0) + JUGADOR_LP, 7000);
    espera_cuadro(1, 0, 0);
    // The frame above creates the record at age 0. The loop sees ages 0 to 68 and the check after
    // it age 69, which makes 70 frames in all.
    for (int i = 0; i < 69; i++) {
        EXPECT_TRUE(espera_animando()) << i;
        espera_cuadro(1, 0, 0);
    }
    EXPECT_TRUE(espera_animando()) << "age 69";
    espera_cuadro(1, 0, 0);
    EXPECT_FALSE(espera_animando());
}

// The attack: the travel toward a direct target, the forecast at frame 75, the end at
// 97; the attacker left out of the static layer while it runs.
TEST_F(Contenido, AtaqueYPronostico) {
    struct Caso {
        const char *nombre;
        bool espectador;
        int atacante, objetivo;  // slots; -1 direct
        int atk, def_o_atk;
        bool defensa;
        bool cae_atacante, cae_objetivo;
        float y_directo;
    } casos[] = {
        {"directo desde arriba", false, 22, -1, 1000, 0, false, false, false, 130.92f},
        {"directo desde abajo", true, 7, -1, 1000, 0, false, false, false, 39.08f},
        {"iguales en ataque", false, 21, 6, 1500, 1500, false, true, true, 0},
        {"la estrella decide", false, 21, 6, 1500, 1500, false, false, true, 0},
        {"menor en ataque", false, 21, 6, 1400, 1500, false, true, false, 0},
        {"contra defensa", false, 21, 6, 1500, 1500, true, false, false, 0},
        {"mayor contra defensa", false, 21, 6, 1600, 1500, true, false, true, 0},
    };
    // Each case plays a whole attack: one quiet frame, 75 frames of battle scene up to the
    // forecast, the forecast frame, 22 more to the end, and the return to phase 4.
    for (const Caso &c : casos) {
        SCOPED_TRACE(c.nombre);
        espera_cerrar();
        espera_espectador(c.espectador);
        for (int s = 5; s < 30; s++) d.vaciar(s);
        d.colocar(c.atacante, 101, 1);
        // ATK is set on the slot, over the value of the card, so the same few cards can serve for
        // ties, wins and losses.
        d.casillas[c.atacante].atk = (uint16_t)c.atk;
        if (c.objetivo >= 0) {
            // Stars: 101 has 6; 103 has 2 (neither wins), 102 has 1 (6 wins: +500).
            int objetivo = !strcmp(c.nombre, "la estrella decide") ? 102 : 103;
            d.colocar(c.objetivo, objetivo, 2, c.defensa ? DueloSintetico::DEFENSA : DueloSintetico::BOCA_ARRIBA_ATAQUE);
            d.casillas[c.objetivo].atk = (uint16_t)c.def_o_atk;
            d.casillas[c.objetivo].def = (uint16_t)c.def_o_atk;
        }
        d.turno(c.atacante / 15);
        d.fase(4);
        d.escribir(m);
        bus_escribir32(&m.ctx, 0x8002CB80u, 0x2484FFF9u);
        // One frame outside the battle scene first, so that the change to phase 9 is seen as the
        // start of a new scene.
        espera_cuadro(1, 0, 0);
        fase(9);
        banderas(c.atacante, BANDERA_BOCA_ARRIBA);
        // Written only when there is a target. In the direct cases the attacker alone is marked
        // and the view has to report -1 as the target.
        if (c.objetivo >= 0) banderas(c.objetivo, BANDERA_BOCA_ARRIBA | (c.defensa ? BANDERA_DEFENSA : 0));
        AtaqueEsperaPrueba a;
        for (int t = 0; t < 75; t++) espera_cuadro(1, 0, 0);
        espera_animaciones_leer(nullptr, &a);
        ASSERT_TRUE(a.activa);
        EXPECT_EQ(a.atacante, c.atacante);
        EXPECT_EQ(a.objetivo, c.objetivo);
        EXPECT_FALSE(a.resuelta);
        grabando();
        espera_componer();
        int atacante_fijo = 0;
        for (const LlamadaLienzo &l : imagenes(20.142857f, 23.5f)) atacante_fijo += l.pixeles[0] == 101;
        EXPECT_EQ(atacante_fijo, 0);
        // Drops the static layer's calls so that imagenes sees just the animation. textos is not
        // cleared, so texto() can't be relied on from here to the next grabando().
        llamadas.clear();
        espera_dibujar_animaciones(lienzo());
        lienzo_grabadora = nullptr;
        if (c.objetivo < 0) {
            float ax = 0, ay = 0;
            espera_posicion_casilla(c.atacante, &ax, &ay);
            // t = 74: p = smoothstep(29 / 30), 78 % of the way.
            float p = 29.0f / 30, s = (3 - 2 * p) * p * p, esc = 1 + 0.18f * s;
            // Here s is about 0.9967 and the scale about 1.179, so the card is drawn at roughly
            // 23.76 x 27.72. That size picks the attacker out from cards at rest.
            auto v = imagenes(20.142857f * esc, 23.5f * esc);
            ASSERT_EQ(v.size(), 1u);
            EXPECT_NEAR(v[0].y + v[0].alto / 2, ay + (c.y_directo - ay) * 0.78f * s, 1e-3);
        }
        espera_cuadro(1, 0, 0);
        espera_animaciones_leer(nullptr, &a);
        EXPECT_TRUE(a.resuelta);
        EXPECT_EQ(a.destruida[c.atacante] != 0, c.cae_atacante);
        // destruida is indexed by slot, so a direct attack, with target -1, must not be looked up.
        if (c.objetivo >= 0) {
            EXPECT_EQ(a.destruida[c.objetivo] != 0, c.cae_objetivo);
        }
        // The forecast came at frame 75, and 22 more reach 97. The attacker stays noted until the
        // phase changes, which keeps the same scene from starting a second attack.
        for (int t = 0; t < 22; t++) espera_cuadro(1, 0, 0);
        espera_animaciones_leer(nullptr, &a);
        EXPECT_FALSE(a.activa);
        EXPECT_EQ(a.atacante, c.atacante) << "one attack per battle scene";
        fase(4);
        espera_cuadro(1, 0, 0);
        espera_animaciones_leer(nullptr, &a);
        EXPECT_EQ(a.atacante, -1);
    }
}

// Random duel states, ids, entries, flags and menus through the view and the log.
TEST_F(Contenido, EstadosAlAzar) {
    // A fixed seed, so a failing run can be repeated with the same build. TESSARN_ESPERA_CUADROS
    // changes how many frames are tried.
    std::mt19937 g(68);
    const char *n = getenv("TESSARN_ESPERA_CUADROS");
    int cuadros = n ? atoi(n) : 250;
    espera_menu_falso = &menu;
    for (int i = 0; i < cuadros; i++) {
        for (int k = 0; k < 6; k++) {
            int s = (int)(g() % 30);
            uint32_t b = duelo_dir_casilla(s);
            // Two times in three the id falls between 95 and 114, around the cards that exist.
            // Otherwise it is any 16-bit value, including ids with no card behind them.
            bus_escribir16(&m.ctx, b + 0x0C, g() % 3 ? 95 + g() % 20 : g() & 0xFFFF);
            bus_escribir16(&m.ctx, b + 0x12, g() & 0xFFFF);
            bus_escribir16(&m.ctx, b + 0x14, g() % 4 ? 0 : g() & 0xFFFF);
            bus_escribir16(&m.ctx, b + 0x16, g() & 0xFFFF);
        }
        if (g() % 8 == 0) bus_escribir8(&m.ctx, duelo_dir_jugador((int)(g() & 1)) + JUGADOR_MANO + g() % 5, g() & 255);
        if (g() % 8 == 0) bus_escribir16(&m.ctx, duelo_dir_jugador((int)(g() & 1)) + JUGADOR_LP, g() & 0xFFFF);
        if (g() % 16 == 0) bus_escribir8(&m.ctx, duelo_dir_jugador((int)(g() & 1)) + JUGADOR_ROBADAS, g() & 255);
        if (g() % 10 == 0) fase((int)(g() % 14));
        if (g() % 30 == 0) bus_escribir8(&m.ctx, 0x8009B1D5u, g() & 255);
        if (g() % 12 == 0) bus_escribir16(&m.ctx, 0x8009B220u, g() % 2);
        if (g() % 12 == 0) bus_escribir16(&m.ctx, 0x8009B1D2u, g() & 0x3FF);
        // The ranges go past the valid ones on purpose: up to 119 candidates for 96 entries,
        // cursors from -50 to 149, negative seconds and card ids from -20 to 779. The panel has to
        // bring them into range by itself.
        if (g() % 20 == 0) {
            menu.lado = (int32_t)(g() % 4) - 2;
            menu.tipo = (int32_t)(g() % 8) - 2;
            menu.cantidad = g() % 120;
            menu.cursor = (int32_t)(g() % 200) - 50;
            menu.segundos = (int32_t)(g() % 40) - 5;
            for (int k = 0; k < 96; k++) menu.cartas[k] = (int32_t)(g() % 800) - 20, menu.boca_abajo[k] = g() & 1;
            menu.juego_abierto = g() & 1;
            menu.magia_nueva = (int32_t)(g() % 6) - 1;
        }
        uint16_t botones = (uint16_t)(g() % 4 == 0 ? g() & 0xFFFF : 0);
        espera_reloj(g() % 50 == 0 ? (int32_t)(g() % 100) - 1 : 30, 0);
        espera_cuadro(g() % 40 != 0, (int)(g() & 1), botones);
    }
    // The one assertion. The rest of the test is that the frames run to the end whatever the
    // state.
    EXPECT_GT(espera_registro_cantidad(), 0u);
}

}  // namespace
