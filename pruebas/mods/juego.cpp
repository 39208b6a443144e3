// The game stand-in end to end: scenarios through tessarn-escenario run alike by the
// interpreting engine and the translated one; the MODS section in a state file; the
// restart point resetting the host-call depth; the mod file beside a disc and named
// by TESSARN_DATA.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "pruebas/comun/juego.h"
#include "pruebas/dispositivos/discos.h"

namespace {

// The interpreting engine and the one with the stand-in translated.
std::vector<std::string> motores() { return {juego_motor(), juego_motor_traducido()}; }

// Uses EXPECT because gtest's fatal ASSERT macros need a function returning void. After a failed
// compile the test therefore goes on with whatever path exe holds, with the compiler's errors
// already reported.
std::string compilar(const std::string &nombre, const std::string &texto) {
    std::string exe;
    ResultadoProceso r = juego_compilar(nombre, texto, &exe);
    EXPECT_EQ(r.estado, 0) << r.errores;
    return exe;
}

// One scenario goes through both engines against a single expected list, so any difference between
// them shows up as a mismatch in one of the two. It mixes frame loops, direct calls by hook name
// and by address, and writes of three widths read back at the same width. Orders after "fin" must
// print nothing.
TEST(JuegoPrueba, EscenarioIgualEnLosDosMotores) {
    std::string exe = compilar("igual",
                               "# a frame loop in the duel, then host-visible results\n"
                               "pantalla duelo\n"
                               "cuadros 3\n"
                               "mostrar32 0x80011048   # duelo.paso ran 8 times a frame\n"
                               "pantalla tienda\n"
                               "cuadros 2\n"
                               "mostrar32 0x8001108C\n"
                               "pantalla ninguna\n"
                               "cuadros 1\n"
                               "llamar duelo.fusion 3 4 5 6\n"
                               "mostrar_v0\n"
                               "mostrar32 0x80011044\n"
                               "llamar 0x80019A60 40 2\n"
                               "mostrar_v0\n"
                               "escribir8 0x8009AF08 0xAB\n"
                               "escribir16 0x8009AF0A 0xBEEF\n"
                               "escribir32 0x801D4240 123456789\n"
                               "mostrar8 0x8009AF08\n"
                               "mostrar16 0x8009AF0A\n"
                               "mostrar32 0x801D4240\n"
                               "fin\n"
                               "mostrar_v0  # never reached\n");
    // 3 frames of 8 calls give 24, and 2 frames in the shop give 16. duelo.fusion adds its first
    // two arguments, 3 + 4 = 7, and that single call leaves its counter at 1. The call by address
    // adds 40 + 2. The writes come back in decimal: 0xAB is 171 and 0xBEEF is 48879.
    const std::vector<std::string> esperado = {
        "valor 80011048 = 24", "valor 8001108C = 16", "v0 = 7", "valor 80011044 = 1", "v0 = 42",
        "valor 8009AF08 = 171", "valor 8009AF0A = 48879", "valor 801D4240 = 123456789"};
    for (const std::string &m : motores()) {
        ResultadoProceso r = juego_correr(m, exe);
        EXPECT_EQ(prueba_salida(r), "el juego llamó a exit(0)") << m << r.errores;
        EXPECT_EQ(prueba_lineas_juego(r), esperado) << m;
        // The engine's own count covers all screens: 3 + 2 + 1 frames.
        EXPECT_NE(prueba_linea(r, "  ciclos:").find("cuadros: 6"), std::string::npos) << m;
        EXPECT_EQ(r.errores.find("registros cambiados"), std::string::npos) << m;
    }
    // Matching output alone would not show that translated code ran. This extra run asks for the
    // eight modules in the log and for zero interpreted instructions, so a silent fall back to the
    // interpreter fails here.
    ResultadoProceso t = juego_correr(juego_motor_traducido(), exe);
    EXPECT_NE(t.errores.find("8 módulos de código"), std::string::npos);
    EXPECT_EQ(prueba_instrucciones_interpretadas(t), 0u);
}

// Bad scenarios must end with status 1 and a message carrying the line number, the kind of mistake
// and the offending word.
TEST(JuegoPrueba, EscenarioMaloSeRechazaConSuLinea) {
    struct Caso {
        std::string texto, error;
    };
    std::vector<Caso> casos = {
        {"cuadros 1\nsaltar 3\n", ":2: orden desconocida «saltar»"},
        {"\n\ncuadros 12x\n", ":3: número malo «12x»"},
        {"llamar duelo.volar 1\n", ":1: gancho desconocido «duelo.volar»"},
        {"pantalla casino\n", ":1: módulo desconocido «casino»"},
        {"escribir8 0x80100000 256\n", ":1: valor demasiado grande «256»"},
        {"escribir32 0x80100002 1\n", ":1: dirección desalineada «0x80100002»"},
        {"mostrar32\n", ":1: cantidad de argumentos mala para «mostrar32»"},
        {"cuadros 0x100000000\n", ":1: número malo «0x100000000»"},
        {"cuadros -1\n", ":1: número malo «-1»"},
    };
    for (const Caso &c : casos) {
        ResultadoProceso r = juego_compilar("malo", c.texto);
        EXPECT_EQ(r.estado, 1) << c.texto;
        EXPECT_NE(r.errores.find(c.error), std::string::npos) << c.texto << " → " << r.errores;
    }
    // Each of the 600 orders is valid alone, so the refusal can come only from the total.
    std::string largo;
    for (int k = 0; k < 600; k++) largo += "mostrar32 0x80011000\n";
    ResultadoProceso r = juego_compilar("largo", largo);
    EXPECT_EQ(r.estado, 1);
    EXPECT_NE(r.errores.find("no cabe"), std::string::npos) << r.errores;
}

// A file that cannot be opened gives an empty vector, which buscar_mods answers with -1.
std::vector<uint8_t> leer(const std::string &ruta) {
    std::ifstream f(ruta, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Offset of the MODS section's tag in a state file, or -1.
long buscar_mods(const std::vector<uint8_t> &d) {
    // The bound leaves room for the 8 header bytes matched here and the 8-byte counter after them,
    // which is why contador_en can read without checking. With the addition on the left, a file
    // shorter than 16 bytes skips the loop instead of wrapping around.
    for (size_t k = 0; k + 16 <= d.size(); k++)
        if (!memcmp(&d[k], "MODS\x02\x00\x00\x00", 8)) return (long)k;
    return -1;
}
// k must be a hit from buscar_mods, not -1. The copy through memcpy is needed because the section
// can start at any byte offset, aligned or not.
uint64_t contador_en(const std::vector<uint8_t> &d, long k) {
    uint64_t c;
    memcpy(&c, &d[(size_t)k + 8], 8);
    return c;
}

TEST(JuegoPrueba, SeccionModsEnElArchivoDeEstado) {
    // 81 frames: saved at 50, and 30 frames after loading that state.
    std::string exe = compilar("estado", "pantalla duelo\ncuadros 81\nfin\n");
    // Six frames are enough for the run with mods off, which saves at frame 5.
    std::string corto = compilar("estado_corto", "cuadros 6\nfin\n");
    for (const std::string &m : motores()) {
        std::string a = prueba_carpeta() + "/a.est", b = prueba_carpeta() + "/b.est";
        ResultadoProceso r = juego_correr(m, exe, {"--guardar-estado", a, "--guardar-cuadro", "50"});
        ASSERT_EQ(prueba_salida(r), "el juego llamó a exit(0)") << m << r.errores;
        std::vector<uint8_t> d = leer(a);
        long k = buscar_mods(d);
        // Fatal, because the checks below index the file from k.
        ASSERT_GE(k, 0) << m;
        EXPECT_EQ(contador_en(d, k), 50u) << m;
        // MODS follows the serial port's section "SIO!" (stored reversed as the core's tags are).
        long sio = -1;
        // There is no break, so the last match wins, and even that one must lie before the MODS
        // section.
        for (size_t s = 0; s + 4 <= d.size(); s++)
            if (!memcmp(&d[s], "!OIS", 4)) sio = (long)s;
        EXPECT_GE(sio, 0) << m;
        EXPECT_LT(sio, k) << m;
        // MSDS (the event layer's snapshot and hand fill) follows, then the music's block,
        // the card effects' and the equips'; the others are empty so far.
        ASSERT_EQ((size_t)k + 16 + 8 + 268 + 8 + 8 + 200 + 8 + 416 + 8 + 112, d.size()) << m;
        // From k, the blocks start at 16 (MSDS), 300 (ISUM), 508 (FPET) and 932 (EQPS), and the
        // file ends at 1052. The size assertion above has to come first, since it keeps these
        // reads inside the buffer. A block that changes size moves all the offsets after it.
        EXPECT_EQ(memcmp(&d[(size_t)k + 16 + 8 + 268 + 8], "ISUM\x01\x00\x00\x00", 8), 0) << m;
        EXPECT_EQ(memcmp(&d[(size_t)k + 16 + 8 + 268 + 8 + 8 + 200], "FPET\x01\x00\x00\x00", 8), 0) << m;
        EXPECT_EQ(memcmp(&d[(size_t)k + 16 + 8 + 268 + 8 + 8 + 200 + 8 + 416], "EQPS\x01\x00\x00\x00", 8), 0) << m;
        EXPECT_EQ(memcmp(&d[(size_t)k + 16], "MSDS\x01\x00\x00\x00", 8), 0) << m;
        int32_t pantalla;
        // These are the first four bytes after the 8-byte MSDS header, 16 + 8 from k.
        memcpy(&pantalla, &d[(size_t)k + 24], 4);
        EXPECT_EQ(pantalla, m == juego_motor() ? 0 : 2) << m << ": the screen comes from the translated modules";

        // The save frame counts from the start of this run, while the stored counter carries on
        // from the loaded state: 50 + 30 = 80.
        r = juego_correr(m, exe, {"--cargar-estado", a, "--guardar-estado", b, "--guardar-cuadro", "30"});
        ASSERT_EQ(prueba_salida(r), "el juego llamó a exit(0)") << m << r.errores;
        std::vector<uint8_t> e = leer(b);
        long j = buscar_mods(e);
        ASSERT_GE(j, 0) << m;
        EXPECT_EQ(contador_en(e, j), 80u) << m;

        std::string c = prueba_carpeta() + "/c.est";
        r = juego_correr(m, corto, {"--guardar-estado", c, "--guardar-cuadro", "5"}, {"TESSARN_MODS=0"});
        ASSERT_EQ(prueba_salida(r), "el juego llamó a exit(0)") << m << r.errores;
        EXPECT_EQ(buscar_mods(leer(c)), -1) << m;
        // Counts the log lines of the mods layer. Switched off, it may print one line, the notice
        // that it is off.
        size_t lineas = 0;
        for (size_t p = r.errores.find("] mods "); p != std::string::npos; p = r.errores.find("] mods ", p + 1)) lineas++;
        EXPECT_EQ(lineas, 1u) << r.errores;
        EXPECT_NE(r.errores.find("[info] mods   capa de mods apagada (MODS=0)\n"), std::string::npos);
    }
}

// Ten characters and the terminator fit in the 16 bytes. The text is the value of an environment
// variable.
std::string hexa(uint32_t v) {
    char b[16];
    snprintf(b, sizeof b, "0x%08X", v);
    return b;
}

TEST(JuegoPrueba, LlamadaDesdeElCuadroGuardaONoLosRegistros) {
    std::string exe = compilar("llamada", "pantalla xdrp\ncuadros 4\nmostrar32 0x80011044\nfin\n");
    for (const std::string &m : motores()) {
        // The address is looked up by hook name, so the test keeps working if the routine moves.
        std::string dir = "TESSARN_MODS_PRUEBA_LLAMAR=" + hexa(JuegoPrueba::rutina("duelo.fusion"));
        ResultadoProceso r = juego_correr(m, exe, {}, {dir, "TESSARN_MODS_PRUEBA_LLAMAR_CUADRO=2"});
        EXPECT_EQ(prueba_salida(r), "el juego llamó a exit(0)") << m << r.errores;
        EXPECT_NE(r.errores.find("v0 = 7 · profundidad 0"), std::string::npos) << m << r.errores;
        // Comparing the whole list also proves that no "registros cambiados" line came out, and
        // the 1 proves a single call across the four frames.
        EXPECT_EQ(prueba_lineas_juego(r), std::vector<std::string>{"valor 80011044 = 1"}) << m;

        // A feature that does not keep the interrupted registers is caught by the
        // stand-in's VBlank wait.
        r = juego_correr(m, exe, {}, {dir, "TESSARN_MODS_PRUEBA_LLAMAR_CUADRO=2", "TESSARN_MODS_PRUEBA_LLAMAR_CRUDO=1"});
        // The raw call still runs the routine once; the only difference is the extra line, which
        // names frame 2, where the call was made.
        EXPECT_EQ(prueba_lineas_juego(r),
                  (std::vector<std::string>{"registros cambiados en el cuadro 2", "valor 80011044 = 1"}))
            << m << r.errores;
    }
}

// The routine called at frame 3 jumps away instead of returning to the host. The save at frame 6
// must still go through, which the test takes as the sign that the depth went back to zero.
TEST(JuegoPrueba, ReinicioDentroDeUnaLlamadaDejaLaProfundidadEnCero) {
    std::string exe = compilar("desvio", "pantalla duelo\ncuadros 10\nfin\n");
    uint32_t desvio = JuegoPrueba::simbolo("rutina_desvio");
    for (const std::string &m : motores()) {
        std::string a = prueba_carpeta() + "/desvio.est";
        // Both engines use the same path, so an older file would make the final existence check
        // pass for the wrong run.
        std::filesystem::remove(a);
        ResultadoProceso r =
            juego_correr(m, exe, {"--guardar-estado", a, "--guardar-cuadro", "6"},
                         {"TESSARN_MODS_PRUEBA_LLAMAR=" + hexa(desvio), "TESSARN_MODS_PRUEBA_LLAMAR_CUADRO=3"});
        EXPECT_EQ(prueba_salida(r), "el juego llamó a exit(0)") << m << r.errores;
        EXPECT_EQ(r.errores.find("llamada de prueba"), std::string::npos) << m << ": the call never returned";
        EXPECT_EQ(r.errores.find("NO guardado"), std::string::npos) << m << r.errores;
        EXPECT_TRUE(std::filesystem::exists(a)) << m << r.errores;
    }
}

TEST(JuegoPrueba, ArchivoDelModJuntoAlDisco) {
    // The dot in the folder name matters: a path cut at its first dot, not at the file's
    // extension, would look for the mod file in the wrong place.
    std::string d = prueba_carpeta() + "/juegos.viejos";
    std::filesystem::create_directories(d);
    std::filesystem::copy_file(disco("datos.iso"), d + "/partida.iso",
                               std::filesystem::copy_options::overwrite_existing);
    std::string exe = compilar("disco", "fin\n");
    ResultadoProceso r = juego_correr(juego_motor(), exe, {"--disco", d + "/partida.iso"});
    if (r.errores.find("no se pudo abrir el disco") != std::string::npos)
        GTEST_SKIP() << "this build's CD-ROM drive opens no disc image";
    EXPECT_NE(r.errores.find("sin tessarn-mod.json (el juego como el disco)"), std::string::npos) << r.errores;
    // The temporary stream is destroyed at the end of this statement, so the file is written and
    // closed before the next run looks for it.
    std::ofstream(d + "/partida.tessarn-mod.json") << "{}";
    r = juego_correr(juego_motor(), exe, {"--disco", d + "/partida.iso"});
    EXPECT_NE(r.errores.find("archivo del mod: " + d + "/partida.tessarn-mod.json"), std::string::npos) << r.errores;
}

TEST(JuegoPrueba, ArchivoDelModConSusAvisos) {
    std::string ruta = prueba_carpeta() + "/mio.json";
    std::ofstream(ruta) << "{\"version\": 1, \"mod\": {\"id\": \"mio\", \"nombre\": \"Mío\"},\n"
                           "\"plantillas\": [], \"efectos\": {\"totalInstancias\": 3, \"cartasConEfecto\": 2},\n"
                           "\"reglas\": {\"arranqueDirecto\": true}, \"economia\": {}, \"media\": {}, \"idiomas\": {},\n"
                           "\"pantallas\": {\"presentacion\": {\"milisegundos\": 20000}}}";
    std::string exe = compilar("mod", "fin\n");
    ResultadoProceso r = juego_correr(juego_motor(), exe, {}, {"TESSARN_DATA=" + ruta});
    // Each line is searched for separately, so their order in the log is not checked.
    for (const char *linea :
         {"[aviso] mods   tessarn-mod.json: falta el bloque «constantes» (se usa lo del juego)\n",
          "[aviso] mods   tessarn-mod.json: pantallas.presentacion.milisegundos = 20000 fuera de 500..10000 (línea 4); "
          "se usa 10000\n",
          "[info] mods   tessarn-mod.json «Mío» (mio): 3 efectos en 2 cartas · presentación no · arranque directo · "
          "portada del juego · música propia 0\n"})
        EXPECT_NE(r.errores.find(linea), std::string::npos) << linea << r.errores;
}

}  // namespace
