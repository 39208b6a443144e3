// The translation program of pruebas/mips/traduccion on the engine with its
// translation linked in (tessarn_prueba_trad) and on the default engine: the same
// results translated, interpreted and compared; the rewritten function falls back;
// states saved at a frame load into the same end; bad state files are refused.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "pruebas/comun/apoyo.h"

namespace {

ResultadoProceso correr(const std::string &motor, std::vector<std::string> opciones) {
    std::vector<std::string> args = {"--exe", prueba_build("pruebas/mips/traduccion.exe"), "--rapido"};
    args.insert(args.end(), opciones.begin(), opciones.end());
    return prueba_ejecutar_v(prueba_build(motor), args, {});
}

// The end of a run that must not depend on how it got there.
std::string final(const ResultadoProceso &r) {
    std::string c = prueba_linea(r, "  ciclos: ");
    return prueba_salida(r) + " | " + c.substr(0, c.find("  cuadros")) + " | " +
           prueba_linea(r, "  estado guardable: ");
}

TEST(TraduccionPrograma, MismosResultadosTraducidoEInterpretado) {
    ResultadoProceso trad = correr("tessarn_prueba_trad", {"--log", "3"});
    ResultadoProceso interp = correr("tessarn_prueba_trad", {"--interpretar"});
    ResultadoProceso solo = correr("tessarn_prueba_trad", {"--solo-interprete", "--log", "3"});
    ResultadoProceso vacio = correr("tessarn", {});
    for (const ResultadoProceso *r : {&trad, &interp, &solo, &vacio}) {
        EXPECT_EQ(r->estado, 0) << r->errores;
        EXPECT_EQ(prueba_salida(*r), "el juego llamó a exit(0)") << r->errores;
        EXPECT_EQ(prueba_texto_juego(*r), prueba_texto_juego(trad));
    }
    EXPECT_NE(prueba_texto_juego(trad).find("doble: 42 (1)"), std::string::npos);
    // Translated and with --interpretar: only the entry is interpreted, and the same
    // instructions run (so the same cycles, there being no multiply latency there).
    EXPECT_EQ(final(trad), final(interp));
    EXPECT_LT(prueba_instrucciones_interpretadas(trad), 1000u);
    EXPECT_GT(prueba_instrucciones_interpretadas(solo), 10000000u);
    EXPECT_NE(trad.errores.find("arranque en 80010000 · 1 módulos de código\n"), std::string::npos);
    EXPECT_NE(vacio.errores.find("arranque en 80010000 · 0 módulos de código · sin traducción vigente: intérprete"),
              std::string::npos);
    // The function rewritten in RAM: caught by the per-frame check in the translated
    // run; never valid under --solo-interprete.
    EXPECT_NE(trad.errores.find("cambió en la RAM: va al intérprete"), std::string::npos);
    EXPECT_NE(trad.errores.find("funciones distintas de la traducción (mod): 1 vigentes · 1 detecciones"),
              std::string::npos);
    EXPECT_EQ(solo.errores.find("va al intérprete"), std::string::npos);
    // The guest's longjmp resumes at the saved ra through the restart point.
    for (const ResultadoProceso *r : {&trad, &solo})
        EXPECT_NE(r->errores.find("retornos distintos: 1\n"), std::string::npos) << r->errores;
}

TEST(TraduccionPrograma, ComparacionSinDiferencias) {
    ResultadoProceso r = correr("tessarn_prueba_trad", {"--comparar", "1"});
    EXPECT_EQ(prueba_salida(r), "el juego llamó a exit(0)") << r.errores;
    std::string l = prueba_linea(r, "  comparar: ");
    EXPECT_NE(l.find(" · 0 distintas (0 funciones;"), std::string::npos) << l;
    EXPECT_NE(l.find(" · 0 con distinto reloj"), std::string::npos) << l;
    EXPECT_EQ(r.errores.find("difiere"), std::string::npos);
    // The frame hook ran once per guest frame although spans were run twice.
    std::string trad = final(correr("tessarn_prueba_trad", {}));
    EXPECT_EQ(final(r).substr(0, final(r).find(" | ")), trad.substr(0, trad.find(" | ")));
}

TEST(TraduccionPrograma, TraduccionErradaSeDetectaYSigueElInterprete) {
    // elegir() returns a wrong v0 in this build; comparing every call keeps the
    // interpreter's result each time, so the program still passes.
    ResultadoProceso r = correr("tessarn_prueba_trad_errada", {"--comparar", "16"});
    EXPECT_EQ(prueba_salida(r), "el juego llamó a exit(0)") << r.errores;
    size_t p = r.errores.find(" difiere (1 zonas; ciclos trad ");
    ASSERT_NE(p, std::string::npos) << r.errores;
    std::string dir = r.errores.substr(p - 8, 8);
    EXPECT_NE(r.errores.find("): v0: trad ", p), std::string::npos);
    EXPECT_NE(r.errores.find("    " + dir + ": "), std::string::npos);  // in the report's list
    // Without comparisons the wrong translation shows in the program's verdict.
    EXPECT_NE(prueba_salida(correr("tessarn_prueba_trad_errada", {})), "el juego llamó a exit(0)");
}

TEST(TraduccionPrograma, EstadoGuardadoYCargadoLlegaAlMismoFinal) {
    for (std::string motor : {"tessarn", "tessarn_prueba_trad"}) {
        std::string ruta = prueba_carpeta() + "/" + motor + ".estado";
        ResultadoProceso seguido = correr(motor, {"--guardar-estado", ruta, "--guardar-cuadro", "5"});
        EXPECT_NE(seguido.errores.find("guardado " + ruta + " (pc "), std::string::npos) << seguido.errores;
        EXPECT_NE(seguido.errores.find(", cuadro 5)"), std::string::npos);
        ResultadoProceso cargado = correr(motor, {"--cargar-estado", ruta});
        EXPECT_EQ(cargado.estado, 0) << cargado.errores;
        EXPECT_NE(cargado.errores.find("estado " + ruta + " cargado: sigue en "), std::string::npos);
        EXPECT_EQ(prueba_texto_juego(cargado), prueba_texto_juego(seguido).substr(prueba_texto_juego(seguido).find("largo: ")));
        EXPECT_EQ(final(cargado), final(seguido)) << motor;
        EXPECT_EQ(seguido.errores.find("NO guardado"), std::string::npos);
    }
}

TEST(TraduccionPrograma, GuardadoQueNoOcurreSaleEnElInforme) {
    std::string ruta = prueba_carpeta() + "/nunca.estado";
    ResultadoProceso r = correr("tessarn", {"--guardar-estado", ruta, "--guardar-cuadro", "900"});
    EXPECT_EQ(prueba_salida(r), "el juego llamó a exit(0)");
    EXPECT_NE(r.errores.find("  estado " + ruta + " NO guardado (cuadro 900): no se llegó a ese cuadro\n"),
              std::string::npos)
        << r.errores;
    std::ifstream f(ruta);
    EXPECT_FALSE(f.good());
}

void escribir(const std::string &ruta, const std::string &bytes) { std::ofstream(ruta, std::ios::binary) << bytes; }
std::string leer(const std::string &ruta) {
    std::ifstream f(ruta, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

TEST(TraduccionPrograma, ArchivosDeEstadoMalos) {
    std::string buena = prueba_carpeta() + "/bueno.estado";
    correr("tessarn", {"--guardar-estado", buena, "--guardar-cuadro", "3"});
    std::string bytes = leer(buena);
    ASSERT_GT(bytes.size(), 2100000u);
    std::string version3 = bytes, otra_magia = bytes, otra_seccion = bytes;
    version3[16] = 3;        // CPU! version
    otra_magia[7] = '2';     // "TSRNEST2"
    otra_seccion[13] = 'X';  // the first tag
    struct Caso {
        const char *nombre;
        std::string contenido;
    } casos[] = {
        {"doce", bytes.substr(0, 12)},
        {"magia", otra_magia},
        {"version", version3},
        {"seccion", otra_seccion},
        {"cortado_en_la_ram", bytes.substr(0, 1000000)},
        {"cortado_en_dispositivos", bytes.substr(0, bytes.size() - 100)},
    };
    for (const Caso &c : casos) {
        std::string ruta = prueba_carpeta() + "/" + c.nombre + ".estado";
        escribir(ruta, c.contenido);
        ResultadoProceso r = correr("tessarn", {"--cargar-estado", ruta});
        EXPECT_EQ(r.estado, 1) << c.nombre << r.errores;
        EXPECT_NE(r.errores.find("no se pudo cargar el estado " + ruta + "\n"), std::string::npos) << c.nombre;
    }
    ResultadoProceso r = correr("tessarn", {"--cargar-estado", prueba_carpeta() + "/version.estado"});
    EXPECT_NE(r.errores.find("sección CPU! de versión 3, más nueva que la 2"), std::string::npos) << r.errores;
    EXPECT_EQ(correr("tessarn", {"--cargar-estado", buena}).estado, 0);
}

}  // namespace
