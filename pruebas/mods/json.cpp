// The JSON reader: errors with their line and path, the intended differences from
// Python's json, the accessors, escaping and the arena's blocks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mods/json.h"
#include "pruebas/comun/apoyo.h"

namespace {

// Runs short texts through the JSON reader and compares either the exact error message or the
// values that come out. A parse ends as one pair: a document with an empty message, or a null
// document with the reader's message. Values are reached from json_raiz and belong to the
// document, so json_liberar comes after the last look at them. The accessor tests lean on null
// results passing through a chain of calls, and the escaping test works on a plain buffer without
// a document.
struct Leido {
    DocumentoJson *doc;
    std::string error;
};

// Passes the size explicitly, so a NUL inside the text reaches the reader instead of ending the
// input. The buffer starts as "sin tocar" so that a failure which wrote no message would show up
// in the comparison. The caller frees the document.
Leido leer(const std::string &t) {
    char error[512] = "sin tocar";
    DocumentoJson *d = json_leer_texto(t.data(), t.size(), error, sizeof error);
    return {d, d ? "" : error};
}

TEST(JsonLector, ErroresConLineaYRuta) {
    std::string efectos = "{\"efectos\": {\"cartas\": [\n";
    for (int k = 0; k < 3; k++) efectos += "  {\"carta\": " + std::to_string(k + 1) + "},\n\n\n";
    efectos += "  {\n\"carta\": 1.5}]}}";  // line 12
    struct Caso {
        std::string texto, error;
    } casos[] = {
        {efectos, "línea 12, en efectos.cartas[3].carta: el número 1.5 lleva decimales: tessarn-mod.json sólo admite "
                  "ENTEROS"},
        {"[1, 2,]", "línea 1, en [2]: valor desconocido"},
        {"{\"a\": 1,\n}", "línea 2: se esperaba una clave entre comillas"},
        {"[1, 2] x", "línea 1: hay datos después del final"},
        {"{\"a\" 1}", "línea 1: falta ':' después de la clave"},
        {"{\"a\": 1 \"b\": 2}", "línea 1: falta ',' o '}'"},
        {"[1 2]", "línea 1: falta ',' o ']'"},
        {"\"abc", "línea 1: texto sin cerrar"},
        {"\"abc\\", "línea 1: texto sin cerrar"},  // a backslash as the last byte
        {"[\"\\u12\"]", "línea 1, en [0]: escape \\u mal formado"},
        {"\"\\u12g4\"", "línea 1: escape \\u mal formado"},
        {"-", "línea 1: número mal formado"},
        {"", "línea 1: fin inesperado"},
        {" \n ", "línea 2: fin inesperado"},
        {"9223372036854775808", "línea 1: número demasiado grande"},
        {"-9223372036854775808", "línea 1: número demasiado grande"},
        {"18446744073709551617", "línea 1: número demasiado grande"},  // wraps a u64 to 1
        {"123456789012345678901234567890", "línea 1: número demasiado grande"},
        {"1e5", "línea 1: el número 1e5 lleva decimales: tessarn-mod.json sólo admite ENTEROS"},
        {"-2.5E+10", "línea 1: el número -2.5E+10 lleva decimales: tessarn-mod.json sólo admite ENTEROS"},
        {"1.000000000000000000000000000000",  // shown cut at 24 characters
         "línea 1: el número 1.0000000000000000000000 lleva decimales: tessarn-mod.json sólo admite ENTEROS"},
        {"NaN", "línea 1: valor desconocido"},
        {"Infinity", "línea 1: valor desconocido"},
        {"-Infinity", "línea 1: número mal formado"},
        {"tru", "línea 1: valor desconocido"},
    };
    for (const Caso &c : casos) {
        Leido l = leer(c.texto);
        EXPECT_EQ(l.doc, nullptr) << c.texto;
        EXPECT_EQ(l.error, c.error) << c.texto;
        json_liberar(l.doc);
    }
    // The look-aheads stop at the given length, not at a NUL.
    const char *cortados[] = {"tru", "fals", "nul", "\"\\u00e", "1."};
    // The whole literal stays in memory while the length passed is that of the cut form: "true"
    // goes in with length 3. A reader that looked past its length would find a valid value and
    // return a document.
    const char *textos[] = {"true", "false", "null", "\"\\u00e9\"", "1.5"};
    for (int k = 0; k < 5; k++) {
        char error[256];
        EXPECT_EQ(json_leer_texto(textos[k], strlen(cortados[k]), error, sizeof error), nullptr) << cortados[k];
    }
    EXPECT_EQ(json_leer_texto(nullptr, 0, nullptr, 0), nullptr);  // no buffer: no write
}

TEST(JsonLector, RutaDeErrorLargaNoDesborda) {
    std::string clave(300, 'k'), t = "{\"" + clave + "\": {\"b\": [x]}}";
    Leido l = leer(t);
    ASSERT_EQ(l.doc, nullptr);
    // The full path would be the 300 letters plus ".b[0]"; the message keeps its first 255 bytes
    // and still ends with the reason.
    EXPECT_EQ(l.error, "línea 1, en " + clave.substr(0, 255) + ": valor desconocido");
    // After a long member the path is cut back to its saved length.
    l = leer("{\"" + clave + "\": 1, \"b\": [0, 1.5]}");
    EXPECT_EQ(l.error, "línea 1, en b[1]: el número 1.5 lleva decimales: tessarn-mod.json sólo admite ENTEROS");
    // Deep nesting with long keys stays inside the buffer too.
    std::string hondo;
    // The joined keys pass 255 bytes long before the last level, so the path part is exactly full.
    // 150 levels are still within the nesting limit, which leaves the "?" as the cause of the
    // failure.
    for (int k = 0; k < 150; k++) hondo += "{\"clave_" + std::to_string(k) + "\": ";
    l = leer(hondo + "?");
    EXPECT_EQ(l.error.size(), strlen("línea 1, en ") + 255 + strlen(": valor desconocido"));
}

TEST(JsonLector, DiferenciasBuscadasConPython) {
    std::string lista201, lista202;
    // Each pass wraps one more pair around the last, starting from nothing, so 201 passes give 201
    // nested lists: the deepest text accepted.
    for (int k = 0; k < 201; k++) lista201 = "[" + lista201 + "]";
    lista202 = "[" + lista201 + "]";
    Leido l = leer(lista201);
    EXPECT_NE(l.doc, nullptr) << l.error;
    json_liberar(l.doc);
    l = leer(lista202);
    // The list that is one too deep lies under 201 others, a path of 603 characters. The cut at
    // 255 falls after 85 whole "[0]" steps.
    EXPECT_EQ(l.error, "línea 1, en " + [] {
        std::string r;
        for (int k = 0; k < 201; k++) r += "[0]";
        return r.substr(0, 255);
    }() + ": demasiado anidado");

    struct Caso {
        std::string texto, esperado;  // the first string's bytes, or the integer
    } casos[] = {
        {"01", "1"},
        {"-007", "-7"},
        {"\"a\tb\x01\"", "a\tb\x01"},                 // raw control characters
        {"\"\\q\\/\\'\"", "q/'"},                     // unknown escapes give the character
        {"\"\xff\xfe\xc3\"", "\xff\xfe\xc3"},         // not UTF-8: copied
        {"\"\\ud800x\"", "\xed\xa0\x80x"},            // lone high surrogate
        {"\"\\uDC00\\uD800\"", "\xed\xb0\x80\xed\xa0\x80"},
        {"\"\\ud83d\\ude00\"", "\xf0\x9f\x98\x80"},
        {"\"\\uD83D\\uDE00\"", "\xf0\x9f\x98\x80"},
        {"\"ab\\u0000cd\"", "ab"},                    // a NUL ends the text the accessors see
        {std::string("\"ab\0cd\"", 7), "ab"},
        {"\xEF\xBB\xBF 5", "5"},
        {"9223372036854775807", "9223372036854775807"},
        {"-9223372036854775807", "-9223372036854775807"},
    };
    for (const Caso &c : casos) {
        l = leer(c.texto);
        ASSERT_NE(l.doc, nullptr) << c.texto << ": " << l.error;
        const ValorJson *r = json_raiz(l.doc);
        // The text is read up to its first NUL, which is why both forms of "ab", NUL, "cd" compare
        // equal to "ab".
        std::string obtenido = r->tipo == JSON_TEXTO ? r->texto : std::to_string(r->numero);
        EXPECT_EQ(obtenido, c.esperado) << c.texto;
        json_liberar(l.doc);
    }
}

TEST(JsonLector, LineasDeLosValores) {
    Leido l = leer("{\n\"a\": \"x\ny\",\n\"b\":\n\n7}");
    ASSERT_NE(l.doc, nullptr);
    const ValorJson *r = json_raiz(l.doc);
    EXPECT_EQ(r->linea, 1u);
    EXPECT_EQ(json_miembro(r, "a")->linea, 2u);
    EXPECT_EQ(json_miembro(r, "b")->linea, 6u);  // a raw line feed in a string counts
    json_liberar(l.doc);
}

TEST(JsonAccesos, Tabla) {
    std::string t = "{\"a\": 1, \"a\": 2, \"o\": {\"p\": {\"q\": \"hoja\"}, \"n\": 3}, \"l\": [true, 5, \"t\", null],"
                    " \"" + std::string(96, 'k') + "\": 1, \"" + std::string(95, 'k') + "\": 2}";
    Leido l = leer(t);
    ASSERT_NE(l.doc, nullptr) << l.error;
    const ValorJson *r = json_raiz(l.doc), *lista = json_miembro(r, "l");
    // With a repeated key the last one wins, both here and through a path.
    EXPECT_EQ(json_entero(json_miembro(r, "a"), -1), 2);
    EXPECT_EQ(json_entero(json_ruta(r, "a"), -1), 2);
    // Both "a" members are counted, so the six are a, a, o, l and the two long keys.
    EXPECT_EQ(json_largo(r), 6u);
    EXPECT_EQ(json_ruta(r, ""), r);
    EXPECT_STREQ(json_texto(json_ruta(r, "o.p.q"), "-"), "hoja");
    EXPECT_EQ(json_ruta(r, "o.x.q"), nullptr);
    EXPECT_EQ(json_ruta(r, "o.n.q"), nullptr);  // a number on the way
    EXPECT_EQ(json_ruta(r, "a.b"), nullptr);
    // A path step of 96 characters finds nothing although the member exists; 95 is the longest
    // that works here.
    EXPECT_EQ(json_ruta(r, std::string(96, 'k').c_str()), nullptr);
    EXPECT_EQ(json_entero(json_ruta(r, std::string(95, 'k').c_str()), -1), 2);
    EXPECT_EQ(json_elemento(lista, 4), nullptr);
    EXPECT_EQ(json_elemento(r, 0), nullptr);  // not a list
    EXPECT_EQ(json_entero(json_elemento(lista, 0), -1), 1);  // true
    EXPECT_EQ(json_bool(json_elemento(lista, 1), 0), 1);     // 5
    EXPECT_STREQ(json_texto(json_elemento(lista, 1), "def"), "def");
    EXPECT_STREQ(json_texto(json_elemento(lista, 2), "def"), "t");
    // A JSON null gives the caller's default, 7, rather than false.
    EXPECT_EQ(json_bool(json_elemento(lista, 3), 7), 7);     // null
    // Length is for containers: a text gives 0, not its number of characters.
    EXPECT_EQ(json_largo(json_elemento(lista, 2)), 0u);
    EXPECT_TRUE(json_es_tipo(json_elemento(lista, 3), JSON_NULO));
    // A missing value is not a JSON null, so this test tells an absent member from one written as
    // null.
    EXPECT_FALSE(json_es_tipo(nullptr, JSON_NULO));
    // Chained on null: the defaults.
    EXPECT_EQ(json_entero(json_miembro(json_ruta(json_raiz(nullptr), "x"), "y"), 9), 9);
    EXPECT_EQ(json_bool(json_elemento(nullptr, 0), 1), 1);
    EXPECT_STREQ(json_texto(nullptr, "d"), "d");
    EXPECT_EQ(json_largo(nullptr), 0u);
    json_liberar(l.doc);
    json_liberar(nullptr);
}

TEST(JsonAccesos, Escapar) {
    char b[64];
    // The room left is checked before each character. With "abcdef" and 10 bytes, a, b and c go in
    // with 10, 9 and 8 left, and d stops at 7. Two tabs in 13 bytes: the first takes 6, leaving 7,
    // so the second is dropped. In the UTF-8 cases the sequence begins with exactly 8 left and is
    // written whole.
    struct Caso {
        const char *texto;
        size_t tamano;
        std::string salida;
    } casos[] = {
        {"a\"b\\c\nd\te\x01", 64, "a\\\"b\\\\c\\nd\\u0009e\\u0001"},
        {"é\x7f", 64, "é\x7f"},
        {nullptr, 64, ""},
        {"abcdef", 10, "abc"},  // stops when fewer than 8 bytes remain
        {"\t\t", 13, "\\u0009"},
        {"ab", 1, ""},
        // a cut falls before a whole UTF-8 sequence, never inside one
        {"abc\xc3\xa9", 11, "abc\xc3\xa9"},
        {"ab\xe2\x82\xac", 10, "ab\xe2\x82\xac"},
        {"a\xf0\x9f\x99\x82" "b", 9, "a\xf0\x9f\x99\x82"},
    };
    for (const Caso &c : casos) {
        // The filler makes a missing terminator visible, since the X bytes would then join the
        // compared text.
        memset(b, 'X', sizeof b);
        size_t n = json_escapar(b, c.tamano, c.texto);
        EXPECT_EQ(std::string(b), c.salida) << (c.texto ? c.texto : "(null)");
        EXPECT_EQ(n, c.salida.size());
    }
    // A size of zero leaves no room even for the terminator, so the first byte must stay as it
    // was.
    b[0] = 'X';
    EXPECT_EQ(json_escapar(b, 0, "abc"), 0u);
    EXPECT_EQ(b[0], 'X');
}

TEST(JsonLector, UnBloquePor64KiB) {
    std::string t = "[";
    // An entry is 43 bytes with its quotes and comma, so about 24,000 strings are needed to pass 1
    // MiB.
    for (int k = 0; t.size() < (1u << 20); k++) t += (k ? ",\"" : "\"") + std::string(40, 'a' + k % 26) + "\"";
    t += "]";
    Leido l = leer(t);
    ASSERT_NE(l.doc, nullptr);
    size_t bytes = 0;
    uint32_t bloques = json_bloques(l.doc, &bytes);
    // Values and texts take about 1.9 MB; every block but the list's one array is 64 KiB.
    EXPECT_LE(bloques, 40u);
    // The list's array holds one pointer per element, too much for a 64 KiB block, so its size is
    // allowed on top of the ordinary blocks.
    EXPECT_LE(bytes, (size_t)bloques * JSON_BLOQUE + json_largo(json_raiz(l.doc)) * sizeof(void *));
    json_liberar(l.doc);
}

TEST(JsonLector, Archivo) {
    char error[300];
    std::string falta = prueba_carpeta() + "/no-esta.json";
    EXPECT_EQ(json_leer_archivo(falta.c_str(), error, sizeof error), nullptr);
    // A file that cannot be opened has no line or path inside it to report, so the message has no
    // "línea" prefix and names the file.
    EXPECT_EQ(std::string(error), "no se pudo abrir " + falta);
}

}  // namespace
