// The duel events end to end: a scenario on the translated stand-in (tessarn_prueba_juego)
// with the event trace on, translated (the duel step holds the screen) and with
// --solo-interprete (the screen comes from the modules alone).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "mods/duelo.h"
#include "mods/pantalla.h"
#include "pruebas/comun/juego.h"

namespace {

// Keeps only the stderr lines that start with the event prefix and drops the padding after it, so
// what remains can be compared with what evento() builds. Order and repeats are kept: comparing
// the whole vector also catches an event that is extra, lost or out of turn.
std::vector<std::string> lineas_evento(const ResultadoProceso &r) {
    std::vector<std::string> v;
    std::istringstream in(r.errores);
    std::string l;
    const std::string prefijo = "[info] evento ";
    while (std::getline(in, l))
        if (!l.compare(0, prefijo.size(), prefijo)) v.push_back(l.substr(l.find_first_not_of(' ', prefijo.size())));
    return v;
}

// One scenario line: the width in bits, the address in hex, the value in decimal. The trailing
// newline lets calls be joined with + into a script. The longest result, a 32-bit write of a
// ten-digit value, is 33 characters and fits the buffer.
std::string escribir(int ancho, uint32_t dir, uint32_t v) {
    char t[80];
    snprintf(t, sizeof t, "escribir%d 0x%08X %u\n", ancho, dir, v);
    return t;
}

// Must match the trace's wording to the letter, since the tests compare whole strings. Fields an
// event doesn't use are printed as 0, hence the defaults.
std::string evento(const char *nombre, int jugador = 0, int carta = 0, int zona = 0, int valor = 0) {
    char t[120];
    snprintf(t, sizeof t, "%s jugador %d carta %d zona %d valor %d", nombre, jugador, carta, zona, valor);
    return t;
}

// Reads the number that follows the first occurrence of the text; stol stops at the closing
// bracket. The -1000 for an absent text keeps a difference of two frames from matching by chance:
// with one absent it is off by about a thousand, with both it is 0, and the caller expects 11 or
// 41.
long cuadro_de(const ResultadoProceso &r, const std::string &texto) {
    size_t p = r.errores.find(texto);
    return p == std::string::npos ? -1000 : std::stol(r.errores.substr(p + texto.size()));
}

TEST(EventosJuego, UnDueloConRevanchaDeCaboARabo) {
    const uint32_t j0 = duelo_dir_jugador(0), j1 = duelo_dir_jugador(1), c21 = duelo_dir_casilla(21);
    std::string texto = "pantalla menu\ncuadros 3\n";
    // Life points and drawn counts are in place before the duel screen appears, so its first frame
    // takes them as the starting values and no damage event is expected for them.
    texto += escribir(16, j0 + JUGADOR_LP, 8000) + escribir(16, j1 + JUGADOR_LP, 8000) +
             escribir(8, j0 + JUGADOR_ROBADAS, 5) + escribir(8, j1 + JUGADOR_ROBADAS, 5) +
             escribir(16, duelo_dir_global(GLOBAL_FASE), 4);
    texto += "pantalla duelo\ncuadros 3\n";
    // The machine summons into its zone 21.
    texto += escribir(32, c21, 0x80120A80u) + escribir(32, c21 + 4, duelo_dir_entrada(45)) + escribir(16, c21 + 0x0C, 55) +
             escribir(16, c21 + 0x16, BANDERA_PRESENTE | BANDERA_BOCA_ARRIBA);
    // 8000 down to 7000 must come out as one dano-lp of 1000 for player 0. Each change gets frames
    // of its own, which fixes the order of the events.
    texto += "cuadros 2\n" + escribir(16, j0 + JUGADOR_LP, 7000) + "cuadros 2\n";
    texto += escribir(8, duelo_dir_global(GLOBAL_TURNO), 1) + "cuadros 2\n";
    // The drawn count falls from 5 to 2 with the screen unchanged. That drop alone has to yield an
    // end and a new start.
    texto += escribir(8, j1 + JUGADOR_ROBADAS, 2) + "cuadros 2\n";  // a rematch
    // The menu must last longer than the 30 extra frames for which the duel screen is held, or the
    // change back to the menu would never be logged in the translated run; 40 leaves room.
    texto += "pantalla menu\ncuadros 40\nfin\n";
    std::string exe;
    ResultadoProceso c = juego_compilar("revancha", texto, &exe);
    ASSERT_EQ(c.estado, 0) << c.errores;
    // The two endings differ: the one caused by the rematch names player 0, the one caused by
    // leaving the screen gives -1.
    const std::vector<std::string> esperado = {
        evento("pantalla", 0, 0, 0, 1),
        evento("pantalla", 0, 0, 0, 2),
        evento("duelo-empieza"),
        evento("invocar", 1, 55, 21),
        evento("dano-lp", 0, 0, 0, 1000),
        evento("fin-de-turno", 0),
        evento("duelo-termina"),
        evento("duelo-empieza"),
        evento("duelo-termina", -1),
        evento("pantalla", 0, 0, 0, 1),
    };
    // The list of events must be the same in both modes; only the frame of the return to the menu
    // may differ.
    for (bool solo : {false, true}) {
        std::vector<std::string> opciones;
        if (solo) opciones.push_back("--solo-interprete");
        ResultadoProceso r = juego_correr(juego_motor_traducido(), exe, opciones, {"TESSARN_TRAZA_EVENTOS=1"});
        EXPECT_EQ(prueba_salida(r), "el juego llamó a exit(0)") << r.errores;
        EXPECT_EQ(lineas_evento(r), esperado) << solo << r.errores;
        // The duel's 11 frames, then held by the duel step until 31 frames after its last
        // run, or left at the first menu frame when no translated step counts.
        long entra = cuadro_de(r, "pantalla: menu → duelo (cuadro "), sale = cuadro_de(r, "pantalla: duelo → menu (cuadro ");
        // The duel frames are 3 + 2 + 2 + 2 + 2 = 11, so the first menu frame is entra + 11. With
        // the hold, the last duel step runs at entra + 10 and the screen is let go 31 frames
        // later, at entra + 41.
        EXPECT_EQ(sale - entra, solo ? 11 : 41) << r.errores;
    }
}

// A file that can't be opened gives an empty vector, which the size checks in the caller then turn
// into a failure.
std::vector<uint8_t> leer(const std::string &ruta) {
    std::ifstream f(ruta, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Copies with memcpy because the offset may be unaligned. A word that would run past the end reads
// as 0, and the values the tests look for are not 0, so a short file fails a check instead of
// reading out of bounds.
uint32_t u32(const std::vector<uint8_t> &d, size_t o) {
    uint32_t v = 0;
    if (o + 4 <= d.size()) memcpy(&v, &d[o], 4);
    return v;
}

// The hooks' events end to end, in the engine without a translation (the interpreter's
// dispatchers), the translated one (the routines' wrappers) and with --solo-interprete.
TEST(EventosJuego, LosGanchosLevantanSusEventos) {
    const uint32_t c6 = duelo_dir_casilla(6), a0 = 0x80100000u, w = 0x80100200u;
    // Flags are counted from the top bit of each byte: 36 is byte 36 / 8 = 4, bit 36 % 8 = 4, and
    // 0x80 >> 4 = 0x08. The rival number 5 is reached through the pointer stored at a0 + 4.
    std::string texto = escribir(32, c6, 0x80120300u) + escribir(32, c6 + 4, duelo_dir_entrada(6)) +
                        escribir(16, c6 + 0x0C, 321) + escribir(16, c6 + 0x16, BANDERA_PRESENTE | BANDERA_BOCA_ARRIBA) +
                        escribir(8, a0 + 88, 1) + escribir(32, a0 + 4, w) + escribir(8, w, 5) +
                        escribir(8, JUEGO_PARTIDA + PARTIDA_HISTORIA + 4, 0x08);  // flag 36: rival 5 beaten
    char t[300];
    // Five calls but four expected events: the last quitar_carta gets an address that is no
    // casilla of the duel and must stay silent.
    snprintf(t, sizeof t,
             "llamar duelo.quitar_carta 0x%08X\nllamar duelo.trampas_ataque 0x%08X\nllamar duelo.llenar_mano 6 2\n"
             "llamar historia.duelo 0x%08X\nllamar duelo.quitar_carta 0x80100000\nfin\n",
             c6, c6, a0);
    texto += t;
    std::string exe;
    ResultadoProceso c = juego_compilar("ganchos_eventos", texto, &exe);
    ASSERT_EQ(c.estado, 0) << c.errores;
    // The robar still carries card 321 although quitar_carta ran first, so this scenario relies on
    // the casilla keeping its number after that call.
    const std::vector<std::string> esperado = {evento("destruir", 0, 321, 6), evento("atacar", 0, 321, 6),
                                               evento("robar", 0, 321, 6, 2), evento("duelo-historia", 0, 1, 0, 1)};
    struct Motor {
        std::string motor;
        std::vector<std::string> opciones;
    };
    for (const Motor &m : {Motor{juego_motor(), {}}, Motor{juego_motor_traducido(), {}},
                           Motor{juego_motor_traducido(), {"--solo-interprete"}}}) {
        ResultadoProceso r = juego_correr(m.motor, exe, m.opciones, {"TESSARN_TRAZA_EVENTOS=1"});
        ASSERT_EQ(prueba_salida(r), "el juego llamó a exit(0)") << r.errores;
        EXPECT_EQ(lineas_evento(r), esperado) << m.motor << r.errores;
    }
}

// A state asked for while the hand fill waits for its VBlank is taken at the helper's
// entry, inside the routine: its MSDS holds the fill's two arguments, and the loaded run
// raises what the unbroken run raises from there on (the robar, no second invocar for
// the monster the frame check already saw), with no screen, start or end events. A state
// taken after the fill holds no pending fill and raises nothing.
TEST(EventosJuego, EstadoDentroDeLlenarLaMano) {
    const uint32_t c7 = duelo_dir_casilla(7);
    // The monster is written after the two duel frames, so the first frame check that can see it
    // is the one during the fill's wait. That puts the invocar before the robar and before the
    // saved point.
    std::string texto = escribir(32, JUEGO_MANO_ESPERA, 1) + "pantalla duelo\ncuadros 2\n" +
                        escribir(32, c7, 0x80120380u) + escribir(32, c7 + 4, duelo_dir_entrada(7)) +
                        escribir(16, c7 + 0x0C, 88) + escribir(16, c7 + 0x16, BANDERA_PRESENTE | BANDERA_BOCA_ARRIBA) +
                        "llamar duelo.llenar_mano 7 3\ncuadros 3\nfin\n";
    std::string exe;
    ResultadoProceso c = juego_compilar("mano", texto, &exe);
    ASSERT_EQ(c.estado, 0) << c.errores;
    const std::string dentro = prueba_carpeta() + "/mano.est", fuera = prueba_carpeta() + "/mano_fuera.est";
    for (bool solo : {false, true}) {
        std::vector<std::string> extra;
        if (solo) extra.push_back("--solo-interprete");
        // Adds the mode's flag to a copy of the options, so saving and loading always run in the
        // same mode.
        auto con = [&](std::vector<std::string> v) {
            v.insert(v.end(), extra.begin(), extra.end());
            return v;
        };
        // Frames 1 and 2 pass before the call; frame 3 is the one the fill waits for, so the state
        // is asked for inside the routine.
        ResultadoProceso r = juego_correr(juego_motor_traducido(), exe, con({"--guardar-estado", dentro, "--guardar-cuadro", "3"}),
                                          {"TESSARN_TRAZA_EVENTOS=1"});
        ASSERT_EQ(prueba_salida(r), "el juego llamó a exit(0)") << r.errores;
        const std::vector<std::string> entera = lineas_evento(r);
        // Fatal on a mismatch because the last element of this list serves below as the expected
        // result of the loaded run.
        ASSERT_EQ(entera, (std::vector<std::string>{evento("pantalla", 0, 0, 0, 2), evento("duelo-empieza"),
                                                    evento("invocar", 0, 88, 7), evento("robar", 0, 88, 7, 3)}))
            << r.errores;
        std::vector<uint8_t> d = leer(dentro);
        ASSERT_GT(d.size(), 12u);
        EXPECT_EQ(u32(d, 8), JuegoPrueba::simbolo("juego_ayuda")) << "taken at the helper's entry";
        // Finds the block by its tag and version word together. If it is absent, k stops where k +
        // 8 is already past the end, and the next check, which needs room for 268 bytes and two
        // more words, fails.
        size_t k = 0;
        while (k + 8 <= d.size() && memcmp(&d[k], "MSDS\x01\x00\x00\x00", 8)) k++;
        ASSERT_LT(k + 8 + 268 + 8, d.size() + 1) << "no MSDS";
        EXPECT_EQ(u32(d, k + 8), 2u) << "the duel screen";
        // The two words are the arguments of the call in the scenario, 7 and 3.
        EXPECT_EQ(u32(d, k + 8 + 268), 7u);
        EXPECT_EQ(u32(d, k + 8 + 272), 3u);

        r = juego_correr(juego_motor_traducido(), exe, con({"--cargar-estado", dentro}), {"TESSARN_TRAZA_EVENTOS=1"});
        ASSERT_EQ(prueba_salida(r), "el juego llamó a exit(0)") << r.errores;
        // Only the last event is left to happen after the saved point. A second invocar here would
        // mean the loaded run had forgotten which monsters it had already seen.
        EXPECT_EQ(lineas_evento(r), std::vector<std::string>(entera.end() - 1, entera.end())) << solo << r.errores;
        EXPECT_EQ(r.errores.find("pantalla: "), std::string::npos) << r.errores;

        // Frame 5 falls in the closing three frames, when the fill has returned.
        r = juego_correr(juego_motor_traducido(), exe, con({"--guardar-estado", fuera, "--guardar-cuadro", "5"}), {});
        ASSERT_EQ(prueba_salida(r), "el juego llamó a exit(0)") << r.errores;
        d = leer(fuera);
        k = 0;
        while (k + 8 <= d.size() && memcmp(&d[k], "MSDS\x01\x00\x00\x00", 8)) k++;
        ASSERT_LT(k + 8 + 268 + 8, d.size() + 1) << "no MSDS";
        EXPECT_EQ(u32(d, k + 8 + 268), MANO_NINGUNA) << "no fill pending";
        r = juego_correr(juego_motor_traducido(), exe, con({"--cargar-estado", fuera}), {"TESSARN_TRAZA_EVENTOS=1"});
        ASSERT_EQ(prueba_salida(r), "el juego llamó a exit(0)") << r.errores;
        EXPECT_EQ(lineas_evento(r), std::vector<std::string>{}) << solo << r.errores;
    }
}

// A god protected by the steal body's hook while the body leaves through another
// return address, as the game's own unwinding does: the after handler never runs, and
// the restart point puts the god's values back.
TEST(EventosJuego, ElReinicioDevuelveAlDiosProtegido) {
    const uint32_t cuerpo = 0x80143000u, objetivo = 0x80160010u, c7 = duelo_dir_casilla(7);
    const uint32_t retomar = JuegoPrueba::simbolo("juego_retomar");
    // Both addresses are built at run time from two halves, since an instruction word has room for
    // just 16 bits of constant: 0x80160010 becomes 0x8016 and 0x0010.
    const uint32_t palabras[] = {0x27BDFFC0u, 0xAFBF001Cu, 0xAFB00018u, 0xAFB10014u, 0xAFB20010u,
                                 0x3C010000u | (objetivo >> 16), 0x34210000u | (objetivo & 0xFFFF), 0x90300000u, 0,
                                 0x3C1F0000u | (retomar >> 16), 0x37FF0000u | (retomar & 0xFFFF), 0x03E00008u,
                                 0x27BD0040u};
    std::string texto;
    for (uint32_t k = 0; k < sizeof palabras / 4; k++) texto += escribir(32, cuerpo + 4 * k, palabras[k]);
    texto += escribir(32, c7, 0x80120380u) + escribir(32, c7 + 4, duelo_dir_entrada(7)) + escribir(16, c7 + 0x0C, 77) +
             escribir(16, c7 + 0x0E, 1500) + escribir(16, c7 + 0x12, 25) +
             escribir(16, c7 + 0x16, BANDERA_PRESENTE | BANDERA_BOCA_ARRIBA);
    char t[200];
    // The two values are printed after the call has come back through juego_retomar, so they show
    // what the restart point left in the casilla.
    snprintf(t, sizeof t, "pantalla duelo\ncuadros 2\nllamar 0x%08X\nmostrar16 0x%08X\nmostrar16 0x%08X\nfin\n", cuerpo,
             c7 + 0x0E, c7 + 0x12);
    texto += t;
    std::string exe;
    ResultadoProceso c = juego_compilar("desvio", texto, &exe);
    ASSERT_EQ(c.estado, 0) << c.errores;
    std::string mod = prueba_carpeta() + "/dioses.tessarn-mod.json";
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // game process reads it.
    std::ofstream(mod) << R"({"version": 1, "efectos": {"cartas": [{"carta": 77, "passcode": 10000010}]}})";
    for (bool solo : {false, true}) {
        std::vector<std::string> opciones;
        if (solo) opciones.push_back("--solo-interprete");
        ResultadoProceso r = juego_correr(juego_motor_traducido(), exe, opciones, {"TESSARN_DATA=" + mod});
        ASSERT_EQ(prueba_salida(r), "el juego llamó a exit(0)") << r.errores;
        // Proves that the hook really acted on this body. Without it the values below could be
        // right merely because nothing had touched them.
        EXPECT_NE(r.errores.find("cuerpo del robo en 80143000: los Dioses no cambian de lado"), std::string::npos)
            << r.errores;
        // The buffer is reused: the first line is copied to a string before the second overwrites
        // it.
        snprintf(t, sizeof t, "valor %08X = 1500", c7 + 0x0E);
        std::string atk = t;
        snprintf(t, sizeof t, "valor %08X = 25", c7 + 0x12);
        EXPECT_EQ(prueba_lineas_juego(r), (std::vector<std::string>{atk, t})) << solo << r.errores;
    }
}

}  // namespace
