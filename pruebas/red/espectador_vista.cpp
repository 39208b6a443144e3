// The spectator view's texts in process: the duel label's cleaning as a table, the
// names handed over (equal ones marked, empty ones kept empty), and the text fitted
// into a width, seen through the canvas recorder.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hd/medios.h"
#include "red/pantallas/pantallas.h"

namespace {

std::string titulo(const char *t) {
    espera_titulo_espectador(t);
    const char *r = nullptr;
    espera_espectador_prueba_leer(nullptr, nullptr, nullptr, &r);
    return r;
}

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
    std::string sin_ultimo = largo.substr(0, largo.size() - 3);
    EXPECT_EQ(std::string(original).compare(0, sin_ultimo.size(), sin_ultimo), 0);
    std::string uno_mas = std::string(original).substr(0, sin_ultimo.size() + 1) + "...";
    EXPECT_GT(texto_ancho(7.5f, uno_mas.c_str()), 148.0f);  // one more would not fit
    for (const char *t : {"mañana mañana mañana mañana mañana mañana mañana mañana mañana mañana",
                          "mañanañ mañanañ mañanañ mañanañ mañanañ mañanañ mañanañ mañanañ mañanañ"}) {
        std::string acentos = titulo(t);
        ASSERT_GT(acentos.size(), 3u) << t;
        EXPECT_EQ(acentos.substr(acentos.size() - 3), "...") << acentos;
        unsigned char antes = (unsigned char)acentos[acentos.size() - 4];
        EXPECT_LT(antes, 0xC0) << "no half character before the dots: " << acentos;
    }
}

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
    espera_espectador(0);
}

std::vector<LlamadaLienzo> llamadas;
std::vector<std::string> textos;
void grabar(const LlamadaLienzo *l) {
    llamadas.push_back(*l);
    textos.push_back(l->texto ? l->texto : "");
}

TEST(VistaEspectador, TextoAjustado) {
    lienzo_grabadora = grabar;
    const char *corto = "Ana", *largo = "Un nombre larguísimo que nunca cabe en el panel";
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
        EXPECT_FLOAT_EQ(l.radio, c.tamano);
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
    lienzo_grabadora = nullptr;
}

}  // namespace
