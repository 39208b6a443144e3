// The mod file: the version gate, the missing blocks, the shared settings and their
// notices, the 40-notice cap, songs, the effects check, the closing line, reloads by
// section and the disc check.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "mods/funciones.h"
#include "mods/mods.h"
#include "nucleo/dispositivos_nucleo.h"
#include "nucleo/registro.h"
#include "pruebas/comun/apoyo.h"

namespace {

// All nine blocks are present, so a load of this text gives no missing-block notice. Tests swap
// single blocks by searching for exact text such as "media": {} and replacing a fixed number of
// characters; changing the spacing here makes that search fail and std::string::replace throw.
const std::string BLOQUES = "\"mod\": {\"id\": \"prueba\", \"nombre\": \"Mod de prueba\"}, \"constantes\": {}, "
                            "\"plantillas\": [], \"efectos\": {}, \"reglas\": {}, \"economia\": {}, "
                            "\"pantallas\": {}, \"media\": {}, \"idiomas\": {}";

// Closes the file before returning, since the stream is a temporary, so the loader sees the full
// text.
std::string escribir(const std::string &nombre, const std::string &texto) {
    std::string ruta = prueba_carpeta() + "/" + nombre;
    std::ofstream(ruta, std::ios::binary) << texto;
    return ruta;
}

// Builds a version 1 document on one line, which is why the notices expected below say "línea 1".
// An empty extra adds no comma, because a trailing one would make the document invalid.
std::string mod(const std::string &extra, const std::string &bloques = BLOQUES) {
    return "{\"version\": 1, " + bloques + (extra.empty() ? "" : ", " + extra) + "}";
}

// What one load leaves: 0 or -1 from modjson_cargar, the notices stripped of their log prefix, and
// the whole captured log for checks on the closing info line.
struct Carga {
    int resultado;
    std::vector<std::string> avisos;  // "tessarn-mod.json..." lines, in order
    std::string registro;
};

// An empty texto writes nothing and passes an empty path, which makes the loader read again the
// file it remembers. The log level is raised to 2 during the load so that info lines are captured
// as well, and is put back afterwards.
Carga cargar(const std::string &texto, uint32_t seccion = RECARGA_TODO, const std::string &nombre = "m.json") {
    std::string ruta = texto.empty() ? "" : escribir(nombre, texto);
    int nivel = registro_nivel;
    registro_nivel = 2;
    testing::internal::CaptureStderr();
    int r = modjson_cargar(ruta.c_str(), seccion);
    std::string err = testing::internal::GetCapturedStderr();
    registro_nivel = nivel;
    Carga c{r, {}, err};
    const std::string prefijo = "[aviso] mods   ";
    // Splits the log into lines. A last line without a newline ends at the end of the text, and an
    // empty log skips the loop.
    for (size_t p = 0, q; p < err.size(); p = q + 1) {
        q = err.find('\n', p);
        if (q == std::string::npos) q = err.size();
        std::string linea = err.substr(p, q - p);
        // rfind from position 0 tests only for a prefix, so other info and notice lines stay out
        // of avisos.
        if (linea.rfind(prefijo, 0) == 0) c.avisos.push_back(linea.substr(prefijo.size()));
    }
    return c;
}

// The loader keeps its state in the global mod_ajustes, so each test starts from nothing loaded
// and default settings. The release comes before the wipe because mod_ajustes holds the document
// pointer.
struct ModJson : testing::Test {
    void SetUp() override {
        modjson_liberar();
        mod_ajustes = ModAjustes{};
    }
    void TearDown() override { modjson_liberar(); }
};

// The version gate accepts the integer 1 and also true. A string, a missing object or another
// number is refused, and 1.0 fails earlier, as a parse error with its line. Missing blocks do not
// stop a load: each gives a notice, in a fixed order, and the result is still 0.
TEST_F(ModJson, VersionYBloques) {
    struct Caso {
        std::string texto;
        int resultado;
        std::vector<std::string> avisos;
    } casos[] = {
        {"{\"version\": 2}", -1, {"tessarn-mod.json NO se cargó (RUTA): versión 2, el motor lee la 1"}},
        {"[1]", -1, {"tessarn-mod.json NO se cargó (RUTA): versión -1, el motor lee la 1"}},
        {"{\"version\": \"1\"}", -1, {"tessarn-mod.json NO se cargó (RUTA): versión -1, el motor lee la 1"}},
        {"{\"version\": 1.0}", -1,
         {"tessarn-mod.json NO se cargó (RUTA): línea 1, en version: el número 1.0 lleva decimales: tessarn-mod.json "
          "sólo admite ENTEROS"}},
        {"{\"version\": true, " + BLOQUES + "}", 0, {}},
        {mod("", "\"mod\": {\"id\": \"x\"}, \"plantillas\": [], \"efectos\": {}, \"reglas\": {}, \"economia\": {}, "
                 "\"pantallas\": {}, \"media\": {}, \"idiomas\": {}"),
         0, {"tessarn-mod.json: falta el bloque «constantes» (se usa lo del juego)"}},
        {"{\"version\": 1}", 0,
         {"tessarn-mod.json: falta el bloque «mod» (se usa lo del juego)",
          "tessarn-mod.json: falta el bloque «constantes» (se usa lo del juego)",
          "tessarn-mod.json: falta el bloque «plantillas» (se usa lo del juego)",
          "tessarn-mod.json: falta el bloque «efectos» (se usa lo del juego)",
          "tessarn-mod.json: falta el bloque «reglas» (se usa lo del juego)",
          "tessarn-mod.json: falta el bloque «economia» (se usa lo del juego)",
          "tessarn-mod.json: falta el bloque «pantallas» (se usa lo del juego)",
          "tessarn-mod.json: falta el bloque «media» (se usa lo del juego)",
          "tessarn-mod.json: falta el bloque «idiomas» (se usa lo del juego)", "tessarn-mod.json: falta mod.id"}},
    };
    std::string ruta = prueba_carpeta() + "/m.json";
    for (Caso &c : casos) {
        modjson_liberar();
        Carga r = cargar(c.texto);
        // The table is written before the folder is known, so RUTA stands for the path until here.
        for (std::string &a : c.avisos)
            if (a.find("RUTA") != std::string::npos) a.replace(a.find("RUTA"), 4, ruta);
        EXPECT_EQ(r.resultado, c.resultado) << c.texto;
        EXPECT_EQ(r.avisos, c.avisos) << c.texto;
        EXPECT_EQ(mod_ajustes.cargado, c.resultado == 0 ? 1u : 0u);
    }
    std::string falta = prueba_carpeta() + "/no-esta.json";
    int n = registro_nivel;
    testing::internal::CaptureStderr();
    // Called directly because cargar would create the file first.
    EXPECT_EQ(modjson_cargar(falta.c_str(), RECARGA_TODO), -1);
    std::string err = testing::internal::GetCapturedStderr();
    registro_nivel = n;
    EXPECT_NE(err.find("tessarn-mod.json NO se cargó (" + falta + "): no se pudo abrir " + falta), std::string::npos)
        << err;
}

// Two rules are told apart. A value of the wrong type falls back to its default, as logoY "alto"
// becomes 8, while an integer out of range goes to the nearest limit, as 20000 becomes 10000 and
// -3 becomes 0. Both give a notice with the line.
TEST_F(ModJson, AjustesYAvisos) {
    Carga r = cargar(mod("", "\"mod\": {\"id\": \"ab\", \"nombre\": 5, \"idioma\": \"\"}, \"constantes\": {}, "
                             "\"plantillas\": [], \"efectos\": {\"totalInstancias\": 9, \"cartasConEfecto\": 4}, "
                             "\"reglas\": {\"arranqueDirecto\": \"si\"}, \"economia\": {}, \"media\": {}, "
                             "\"idiomas\": {\"mod\": \"pt-BR-largo\"}, \"pantallas\": {\"presentacion\": {\"activa\": "
                             "true, \"milisegundos\": 20000}, \"portada\": {\"propia\": 1, \"logoY\": \"alto\", "
                             "\"efectos\": {\"logoRespira\": {\"vel\": -3, \"on\": true}}}}"));
    ASSERT_EQ(r.resultado, 0);
    std::vector<std::string> esperados = {
        "tessarn-mod.json: reglas.arranqueDirecto (línea 1) tiene que ser true/false; se usa false",
        "tessarn-mod.json: pantallas.presentacion.milisegundos = 20000 fuera de 500..10000 (línea 1); se usa 10000",
        "tessarn-mod.json: pantallas.portada.logoY (línea 1) tiene que ser un entero; se usa 8",
        "tessarn-mod.json: pantallas.portada.efectos.logoRespira.vel = -3 fuera de 0..64 (línea 1); se usa 0",
    };
    // The whole list is compared, so it also shows what passes in silence: a numeric nombre
    // becomes empty, and propia takes 1 as true.
    EXPECT_EQ(r.avisos, esperados);
    // A reference, so the checks after the second load below see the new settings.
    const ModAjustes &m = mod_ajustes;
    EXPECT_STREQ(m.id, "ab");
    EXPECT_STREQ(m.nombre, "");
    // The empty mod.idioma gives way to idiomas.mod.
    EXPECT_STREQ(m.idioma, "pt-BR-l");  // cut to 7
    EXPECT_EQ(m.arranque_directo, 0u);
    EXPECT_EQ(m.presentacion.activa, 0u);  // no imagen
    EXPECT_EQ(m.presentacion.milisegundos, 10000);
    EXPECT_EQ(m.portada.propia, 1u);
    EXPECT_EQ(m.portada.logo_y, 8);
    // The document has no entrada and no respira.max, so these are the defaults.
    EXPECT_EQ(m.portada.entrada.frames, 45);
    EXPECT_EQ(m.portada.entrada.zoom, 64);
    EXPECT_EQ(m.portada.respira.on, 1);
    EXPECT_EQ(m.portada.respira.max, 80);
    EXPECT_EQ(m.portada.respira.vel, 0);
    EXPECT_NE(r.registro.find("[info] mods   tessarn-mod.json «» (ab): 9 efectos en 4 cartas · presentación no · "
                              "arranque como el juego · portada propia · música propia 0\n"),
              std::string::npos)
        << r.registro;

    // The second load leaves out several blocks and so brings extra notices; that is why the one
    // of interest is searched for instead of comparing the list. Here mod.idioma is filled in and
    // wins over idiomas.mod, and the image lets presentacion stay active.
    r = cargar(mod("", "\"mod\": {\"id\": \"ab\", \"nombre\": \"Ñandú\", \"idioma\": \"es\"}, \"reglas\": "
                       "{\"arranqueDirecto\": true}, \"pantallas\": {\"presentacion\": {\"activa\": true, "
                       "\"imagen\": \"pres/a.png\", \"milisegundos\": \"x\"}}, \"idiomas\": {\"mod\": \"en\"}"));
    EXPECT_EQ(m.presentacion.activa, 1u);
    EXPECT_EQ(m.presentacion.milisegundos, 2500);
    EXPECT_STREQ(m.presentacion.imagen, "pres/a.png");
    EXPECT_STREQ(m.idioma, "es");
    EXPECT_NE(std::find(r.avisos.begin(), r.avisos.end(),
                        "tessarn-mod.json: pantallas.presentacion.milisegundos (línea 1) tiene que ser un entero; se "
                        "usa 2500"),
              r.avisos.end());
    EXPECT_NE(r.registro.find("tessarn-mod.json «Ñandú» (ab): 0 efectos en 0 cartas · presentación sí · arranque "
                              "directo · portada del juego · música propia 0"),
              std::string::npos);
}

TEST_F(ModJson, CuarentaAvisosComoMucho) {
    std::string musica = "\"media\": {\"musica\": [";
    // 99 is above the highest song, 56, so each of the 45 entries gives one notice.
    for (int k = 0; k < 45; k++) musica += std::string(k ? "," : "") + "{\"bgm\": 99, \"modo\": \"xa\"}";
    musica += "]}";
    std::string b = BLOQUES;
    b.replace(b.find("\"media\": {}"), 11, musica);
    uint32_t antes = 0;
    // The notice count runs on across loads and tests, so only the difference is compared.
    mods_avisos(nullptr, &antes);
    Carga r = cargar(mod("", b));
    uint32_t despues = 0;
    mods_avisos(nullptr, &despues);
    // 40 notices and the closing line make 41. The last one shown is index 39, and 45 - 40 leaves
    // the 5 it mentions. The five hidden ones do not enter the shared count either.
    ASSERT_EQ(r.avisos.size(), 41u);
    EXPECT_EQ(despues - antes, 41u);
    EXPECT_EQ(r.avisos[39], "tessarn-mod.json: media.musica[39].bgm = 99 fuera de 0..56");
    EXPECT_EQ(r.avisos[40], "tessarn-mod.json: 5 avisos más sin mostrar");
    // The counter starts again with each load.
    r = cargar(mod("\"x\": 1"));
    EXPECT_TRUE(r.avisos.empty());
}

// Songs with a bad number or another mode are dropped with a notice and the rest are kept. A
// missing bgm reads as -1, and the mode is case-sensitive, so "XA" is refused.
TEST_F(ModJson, Canciones) {
    std::string b = BLOQUES;
    b.replace(b.find("\"media\": {}"), 11,
              "\"media\": {\"musica\": [{\"bgm\": 30, \"modo\": \"xa\"}, {\"bgm\": 12, \"modo\": \"xa\"}, "
              "{\"bgm\": 30, \"modo\": \"xa\"}, {\"bgm\": 7, \"modo\": \"cdda\"}, {\"modo\": \"xa\"}, "
              "{\"bgm\": 56, \"modo\": \"XA\"}]}");
    Carga r = cargar(mod("", b));
    std::vector<std::string> esperados = {
        "tessarn-mod.json: media.musica[3] (canción 7) en modo «cdda»: el motor toca sólo «xa» por ahora",
        "tessarn-mod.json: media.musica[4].bgm = -1 fuera de 0..56",
        "tessarn-mod.json: media.musica[5] (canción 56) en modo «XA»: el motor toca sólo «xa» por ahora",
    };
    EXPECT_EQ(r.avisos, esperados);
    // Fatal, because the loop below reads three entries.
    ASSERT_EQ(mod_ajustes.cantidad_canciones, 3u);
    // The songs come out sorted by bgm, from 30, 12, 30 to 12, 30, 30, with the duplicate kept.
    // The indices 64, 65 and 66 follow the sorted order, not the order in the file.
    uint32_t bgm[3] = {12, 30, 30};
    for (uint32_t k = 0; k < 3; k++) {
        EXPECT_EQ(mod_ajustes.canciones[k].bgm, bgm[k]);
        EXPECT_EQ(mod_ajustes.canciones[k].indice, 64 + k);
    }
    EXPECT_NE(r.registro.find("música propia 3"), std::string::npos);
    b = BLOQUES;
    b.replace(b.find("\"media\": {}"), 11, "\"media\": {\"musica\": {}}");
    r = cargar(mod("", b));
    // An object in place of the list gives one notice and leaves no songs, not the three from the
    // load before.
    EXPECT_EQ(r.avisos, std::vector<std::string>{"tessarn-mod.json: media.musica tiene que ser una lista"});
    EXPECT_EQ(mod_ajustes.cantidad_canciones, 0u);
}

TEST_F(ModJson, Efectos) {
    // Puts the given templates and cards into a copy of BLOQUES; 16 and 13 are the lengths of the
    // texts replaced.
    auto con = [](const std::string &plantillas, const std::string &cartas) {
        std::string b = BLOQUES;
        b.replace(b.find("\"plantillas\": []"), 16, "\"plantillas\": " + plantillas);
        b.replace(b.find("\"efectos\": {}"), 13, "\"efectos\": {\"cartas\": " + cartas + "}");
        return mod("", b);
    };
    // Card 5 names one known and one unknown destroy template and card 6 names the same one twice,
    // so both are in the closing count of 2: an unknown template counts too. The template whose id
    // is the number 3 does not match the text "3", and an effect without a template is reported
    // with an empty name.
    Carga r = cargar(con("[{\"id\": \"destroy-a\"}, {\"id\": \"buff\"}, {\"id\": 3}]",
                         "[{\"carta\": 0}, {\"carta\": 723}, {\"carta\": 5, \"efectos\": [{\"plantilla\": "
                         "\"destroy-a\"}, {\"plantilla\": \"destroy-b\"}, {\"plantilla\": \"buff\"}]}, {\"carta\": 6, "
                         "\"efectos\": [{\"plantilla\": \"destroy-a\"}, {\"plantilla\": \"destroy-a\"}]}, {\"carta\": 7, "
                         "\"efectos\": [{\"plantilla\": \"3\"}, {}]}]"));
    std::vector<std::string> esperados = {
        "tessarn-mod.json: efectos.cartas[0].carta = 0 fuera de 1..722",
        "tessarn-mod.json: efectos.cartas[1].carta = 723 fuera de 1..722",
        "tessarn-mod.json: carta 5: plantilla «destroy-b» desconocida",
        "tessarn-mod.json: carta 7: plantilla «3» desconocida",
        "tessarn-mod.json: carta 7: plantilla «» desconocida",
        "tessarn-mod.json: 2 cartas con más de un efecto de destruir (el editor deja uno)",
    };
    EXPECT_EQ(r.avisos, esperados);

    // Beyond five problems nothing shows nor counts: 60 problems and 36 other
    // notices stay under the cap of 40.
    std::string cartas = "[";
    for (int k = 0; k < 60; k++) cartas += std::string(k ? "," : "") + "{\"carta\": 900}";
    cartas += "]";
    std::string texto = con("[]", cartas);
    std::string musica = "\"musica\": [";
    for (int k = 0; k < 35; k++) musica += std::string(k ? "," : "") + "{\"bgm\": 1, \"modo\": \"no\"}";
    // con leaves the media block as it was, so it can still be replaced in the finished text.
    texto.replace(texto.find("\"media\": {}"), 11, "\"media\": {" + musica + "]}");
    r = cargar(texto);
    // 5 card problems and 35 songs make exactly 40. If the 55 hidden problems counted, the load
    // would pass the cap and end with the "avisos más" line.
    EXPECT_EQ(r.avisos.size(), 40u);
    EXPECT_EQ(std::count_if(r.avisos.begin(), r.avisos.end(),
                            [](const std::string &a) { return a.find("fuera de 1..722") != std::string::npos; }),
              5);
    EXPECT_EQ(r.avisos.back().find("avisos más"), std::string::npos);
}

// A reload by section reads the file again but applies only its own part. The steps build on each
// other: each cargar with empty text uses the path remembered from the first load, and m.json is
// rewritten in between.
TEST_F(ModJson, RecargasPorSeccion) {
    EXPECT_EQ(modjson_cargar("", RECARGA_ECONOMIA), -1);  // nothing loaded before
    std::string primero = mod("", "\"mod\": {\"id\": \"uno\"}, \"pantallas\": {\"portada\": {\"logoY\": 30}}, "
                                  "\"economia\": {\"tienda\": {\"guardarAlComprar\": true}}");
    ASSERT_EQ(cargar(primero).resultado, 0);
    // Copied into a string so it can be compared after the reload has worked on mod_ajustes.
    std::string ruta = mod_ajustes.ruta;
    // Features copy what they keep: these are the only things held across a reload.
    bool guardar = json_bool(json_ruta(json_raiz(mod_ajustes.documento), "economia.tienda.guardarAlComprar"), 0);
    EXPECT_TRUE(guardar);

    // economia checks nothing but the version and leaves the other sections' settings.
    escribir("m.json", "{\"version\": 1, \"mod\": 5, \"pantallas\": {\"portada\": {\"logoY\": 999}}, "
                       "\"economia\": {\"tienda\": {\"guardarAlComprar\": false}}}");
    // The new file has a numeric mod and a logoY of 999. Both would matter in other sections, and
    // here they must neither give a notice nor change anything.
    Carga r = cargar("", RECARGA_ECONOMIA);
    EXPECT_EQ(r.resultado, 0);
    EXPECT_TRUE(r.avisos.empty());
    EXPECT_STREQ(mod_ajustes.id, "uno");
    EXPECT_EQ(mod_ajustes.portada.logo_y, 30);
    // The fallback is 1 here and 0 in the read above, opposite to the value expected each time, so
    // neither check can pass on a missing key.
    EXPECT_EQ(json_bool(json_ruta(json_raiz(mod_ajustes.documento), "economia.tienda.guardarAlComprar"), 1), 0);
    EXPECT_STREQ(mod_ajustes.ruta, ruta.c_str());

    // pantallas reads only its own keys.
    r = cargar("", RECARGA_PANTALLAS);
    EXPECT_EQ(r.resultado, 0);
    EXPECT_EQ(r.avisos, std::vector<std::string>{
                            "tessarn-mod.json: pantallas.portada.logoY = 999 fuera de -120..240 (línea 1); se usa 240"});
    // The same file as before, now read for its screens: 999 goes to the upper limit, 240. The id
    // still comes from the first load.
    EXPECT_EQ(mod_ajustes.portada.logo_y, 240);
    EXPECT_STREQ(mod_ajustes.id, "uno");

    // A failed reload keeps the document and the settings.
    const DocumentoJson *kept = mod_ajustes.documento;
    // The comma before the closing brace makes the JSON invalid, while the new id would show if
    // any of it were applied.
    escribir("m.json", "{\"version\": 1, \"mod\": {\"id\": \"dos\"},}");
    r = cargar("", RECARGA_TODO);
    EXPECT_EQ(r.resultado, -1);
    // The pointer itself is compared: a failed parse must not replace the document that other code
    // may be reading.
    EXPECT_EQ(mod_ajustes.documento, kept);
    EXPECT_STREQ(mod_ajustes.id, "uno");
    EXPECT_EQ(mod_ajustes.cargado, 1u);
}

// The name alone has 1100 characters. The path must be refused for its length, and ruta stays
// empty instead of keeping a cut piece.
TEST_F(ModJson, RutaQueNoCabe) {
    std::string larga = prueba_carpeta() + "/" + std::string(1100, 'a');
    int n = registro_nivel;
    testing::internal::CaptureStderr();
    EXPECT_EQ(modjson_cargar(larga.c_str(), RECARGA_TODO), -1);
    std::string err = testing::internal::GetCapturedStderr();
    registro_nivel = n;
    EXPECT_NE(err.find("la ruta no cabe"), std::string::npos);
    EXPECT_EQ(mod_ajustes.ruta[0], 0);
}

// Builds a small disc whose XDRP file has 5000 bytes and compares that size with the one in the
// JSON. It needs genisoimage on the machine, and a failure to build the image ends the test.
TEST_F(ModJson, DiscoDeOtroXdrp) {
    std::string arbol = prueba_carpeta() + "/arbol";
    std::filesystem::create_directories(arbol);
    std::ofstream(arbol + "/XDRP_305.72", std::ios::binary) << std::string(5000, 'x');
    std::string iso = prueba_carpeta() + "/xdrp.iso";
    ASSERT_EQ(std::system(("genisoimage -quiet -l -o '" + iso + "' '" + arbol + "'").c_str()), 0);
    std::string b = BLOQUES;
    // Puts the disc block inside "mod", after a new id; 14 is the length of the text replaced.
    auto con = [&](long long bytes) {
        std::string t = b;
        t.replace(t.find("\"id\": \"prueba\""), 14, "\"id\": \"p\", \"disco\": {\"xdrpBytes\": " + std::to_string(bytes) + "}");
        return mod("", t);
    };
    EXPECT_TRUE(cargar(con(1234)).avisos.empty());  // no disc: no check
    cdrom_iniciar();
    ASSERT_EQ(cdrom_abrir_disco(iso.c_str()), 0);
    // With the disc open, an equal size gives no notice, and neither does -1.
    EXPECT_TRUE(cargar(con(5000)).avisos.empty());
    EXPECT_TRUE(cargar(con(-1)).avisos.empty());
    // Only the notice is checked: 1234 from the JSON and 5000 from the disc must appear in that
    // order.
    EXPECT_EQ(cargar(con(1234)).avisos,
              std::vector<std::string>{"tessarn-mod.json: es de otro disco (XDRP de 1234 B en el JSON, 5000 B en la "
                                       "imagen): revisa que el JSON y el disco sean del mismo «Crear ISO»"});
}

}  // namespace
