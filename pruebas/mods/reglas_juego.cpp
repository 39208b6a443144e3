// Extra cards end to end on the game stand-in: the mod file raises the card count,
// the translated engine (and the same with --solo-interprete) moves the card tables
// and writes the extra cards, which the game's own patched read then reaches; plain
// tessarn has no patch table and leaves the tables where they are.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "pruebas/comun/juego.h"

namespace {

bool tiene(const std::string &s, const std::string &parte) { return s.find(parte) != std::string::npos; }

std::string hexa(uint32_t v) {
    char b[16];
    snprintf(b, sizeof b, "0x%08X", v);
    return b;
}

uint32_t palabra(uint32_t atk10, uint32_t def10, uint32_t g1, uint32_t g2, uint32_t tipo) {
    return tipo << 26 | g1 << 22 | g2 << 18 | def10 << 9 | atk10;
}

std::string linea(uint32_t dir, uint32_t v) {
    char b[48];
    snprintf(b, sizeof b, "valor %08X = %u", dir, v);
    return b;
}

TEST(ReglasJuego, CartasExtraEnElJuegoTraducidoEInterpretado) {
    std::string mod = prueba_carpeta() + "/extra.json";
    std::ofstream(mod) << R"({"version": 1, "cartas": {"total": 800, "extra": [
        {"carta": 723, "atk": 1000, "def": 2000, "guardianes": [3, 5], "tipo": 4, "nivel": 6, "atributo": 2, "orden": 9},
        {"carta": 730, "copia": 723, "atk": 2500}]}})";
    std::string exe;
    std::string texto = "llamar " + hexa(JuegoPrueba::simbolo("juego_estadistica")) + " 730\nmostrar_v0\n";
    for (uint32_t dir : {0x81000000u + 4 * 730, 0x81000000u + 4 * 723}) texto += "mostrar32 " + hexa(dir) + "\n";
    texto += "mostrar16 " + hexa(0x81004000u + 2 * 730) + "\nmostrar8 " + hexa(0x81006000u + 730) + "\nfin\n";
    ASSERT_EQ(juego_compilar("extra", texto, &exe).estado, 0);
    uint32_t c730 = palabra(250, 200, 3, 5, 4), c723 = palabra(100, 200, 3, 5, 4);
    const std::vector<std::string> esperado = {"v0 = " + std::to_string(c730), linea(0x81000000u + 4 * 730, c730),
                                               linea(0x81000000u + 4 * 723, c723), linea(0x81004000u + 2 * 730, 730),
                                               linea(0x81006000u + 730, 2 << 4 | 6)};
    for (const std::vector<std::string> &opciones : {std::vector<std::string>{}, {"--solo-interprete"}}) {
        ResultadoProceso r = juego_correr(juego_motor_traducido(), exe, opciones, {"TESSARN_DATA=" + mod});
        EXPECT_EQ(prueba_salida(r), "el juego llamó a exit(0)") << r.errores;
        EXPECT_EQ(prueba_lineas_juego(r), esperado) << opciones.size() << r.errores;
        EXPECT_TRUE(tiene(r.errores, "[info] mods   más de 722 cartas: 800 cartas en total, 2 nuevas con datos del mod\n"))
            << r.errores;
        EXPECT_TRUE(tiene(r.errores, "tablas por carta en la memoria extendida: 800 cartas")) << r.errores;
    }

    // CARTAS_TOTAL without a mod file: the tables move, no extra card is written.
    ResultadoProceso r = juego_correr(juego_motor_traducido(), exe, {}, {"TESSARN_CARTAS_TOTAL=800"});
    EXPECT_EQ(prueba_lineas_juego(r).at(0), "v0 = 0") << r.errores;
    EXPECT_TRUE(tiene(r.errores, "800 cartas en total, 0 nuevas con datos del mod")) << r.errores;

    // Plain tessarn: no patch table, the tables stay and no extra card is written.
    std::string exe_ram;
    ASSERT_EQ(juego_compilar("extra_ram",
                             "llamar " + hexa(JuegoPrueba::simbolo("juego_estadistica")) + " 730\nmostrar_v0\nfin\n",
                             &exe_ram)
                  .estado,
              0);
    r = juego_correr(juego_motor(), exe_ram, {}, {"TESSARN_DATA=" + mod});
    EXPECT_EQ(prueba_salida(r), "el juego llamó a exit(0)") << r.errores;
    EXPECT_EQ(prueba_lineas_juego(r), std::vector<std::string>{"v0 = 0"}) << r.errores;
    EXPECT_TRUE(tiene(r.errores, "sin tabla de parches de la traducción: las tablas por carta se quedan en la RAM"))
        << r.errores;
    EXPECT_FALSE(tiene(r.errores, "más de 722 cartas")) << r.errores;
}

// Fusions and equips through the stand-in's routines, translated and interpreted.
TEST(ReglasJuego, FusionesYEquiposEnLasRutinasDelJuego) {
    std::string mod = prueba_carpeta() + "/reglas.json";
    std::ofstream(mod) << R"({"version": 1, "fusiones": {"tabla": [{"carta": 10, "fusiones": [[5, 300]]}]},
        "equipos": {"bonoPorDefecto": 300, "tabla": [{"equipo": 330, "monstruos": [5]}]}})";
    char texto[1024];
    // Card kinds: 330 an equip (23), 5 a monster. Equip 330 on an object whose bonus
    // the game set to 500.
    snprintf(texto, sizeof texto,
             "escribir32 0x%08X 0x5C000000\n"
             "llamar duelo.fusion 10 5\nmostrar_v0\nllamar duelo.fusion 5 11\nmostrar_v0\nmostrar32 0x%08X\n"
             "llamar duelo.equipo_sirve 330 5\nmostrar_v0\nllamar duelo.equipo_sirve 330 6\nmostrar_v0\n"
             "escribir16 0x8009B206 330\nescribir32 0x8009B1C0 0x80130000\nescribir16 0x8013002A 500\n"
             "llamar duelo.equipar\nmostrar16 0x8013002A\nfin\n",
             0x801D4240u + 4 * 330, JUEGO_CUENTAS + 4 * 17);
    std::string exe;
    ASSERT_EQ(juego_compilar("reglas", texto, &exe).estado, 0);
    const std::vector<std::string> esperado = {"v0 = 300", "v0 = 0", linea(JUEGO_CUENTAS + 4 * 17, 0),
                                               "v0 = 5",   "v0 = 0", linea(0x8013002A, 300)};
    for (const std::vector<std::string> &opciones : {std::vector<std::string>{}, {"--solo-interprete"}}) {
        ResultadoProceso r = juego_correr(juego_motor_traducido(), exe, opciones,
                                          {"TESSARN_DATA=" + mod, "TESSARN_FUSIONES_TRAZA=1"});
        EXPECT_EQ(prueba_salida(r), "el juego llamó a exit(0)") << r.errores;
        EXPECT_EQ(prueba_lineas_juego(r), esperado) << opciones.size() << r.errores;
        EXPECT_TRUE(tiene(r.errores, "[info] fusiones 10 + 5 -> 300  [ra ")) << r.errores;
        EXPECT_TRUE(tiene(r.errores, "[info] equipos equipo 330: bono 300 (el disco puso 500)\n")) << r.errores;
    }
}

// Frame hash lines of a run without their frame number (a loaded run counts frames
// from its load).
std::vector<std::string> huellas(const ResultadoProceso &r) {
    std::vector<std::string> v;
    for (size_t i = r.errores.find("huella del cuadro "); i != std::string::npos;
         i = r.errores.find("huella del cuadro ", i + 1)) {
        size_t a = r.errores.find(": ", i), f = r.errores.find('\n', i);
        v.push_back(r.errores.substr(a, f - a));
    }
    return v;
}

// A state saved between an equip's fit question and the equip it answers: the loaded
// run repairs the fusion mark from the remembered question as the unbroken run does,
// and the next 300 frame hashes are the unbroken run's.
TEST(ReglasJuego, EstadoEntreLaPreguntaDelEquipoYElEquipo) {
    std::string mod = prueba_carpeta() + "/equipo.json";
    std::ofstream(mod) << R"({"version": 1, "equipos": {"bonoPorDefecto": 300,
        "tabla": [{"equipo": 330, "monstruos": [5]}], "nuevos": [{"carta": 330, "efecto": "inmune-trampas"}]}})";
    // Card 330 an equip (kind 23), 5 a monster; an equip object and a monster object, the card
    // in play 5 with the fusion mark, no equip at 0x8009B206.
    std::string texto = "escribir32 " + hexa(0x801D4240u + 4 * 330) + " 0x5C000000\n"
                        "pantalla duelo\ncuadros 5\nllamar duelo.equipo_sirve 330 5\ncuadros 20\n"
                        "escribir8 0x80130068 23\nescribir8 0x8013006A 7\nescribir8 0x80130168 2\n"
                        "escribir8 0x8013016A 22\nescribir32 0x800E9EF0 0x80130000\nescribir32 0x800E9EF4 0x80130100\n"
                        "escribir16 0x8009B150 0x8005\nescribir16 0x8009B206 0\nllamar duelo.equipar\n"
                        "mostrar16 0x8009B206\nmostrar16 0x8009B150\ncuadros 320\nfin\n";
    std::string exe;
    ASSERT_EQ(juego_compilar("equipo_estado", texto, &exe).estado, 0);
    const std::vector<std::string> esperado = {linea(0x8009B206, 330), linea(0x8009B150, 5)};
    for (const std::string &m : {juego_motor(), juego_motor_traducido()}) {
        std::string est = prueba_carpeta() + "/equipo.est";
        std::vector<std::string> entorno = {"TESSARN_DATA=" + mod, "TESSARN_HUELLA_POR_CUADRO=1"};
        ResultadoProceso entera = juego_correr(m, exe, {"--guardar-estado", est, "--guardar-cuadro", "12"}, entorno);
        ASSERT_EQ(prueba_salida(entera), "el juego llamó a exit(0)") << m << entera.errores;
        EXPECT_EQ(prueba_lineas_juego(entera), esperado) << m;
        ResultadoProceso cargada = juego_correr(m, exe, {"--cargar-estado", est}, entorno);
        ASSERT_EQ(prueba_salida(cargada), "el juego llamó a exit(0)") << m << cargada.errores;
        EXPECT_EQ(prueba_lineas_juego(cargada), esperado) << m << cargada.errores;
        std::vector<std::string> a = huellas(entera), b = huellas(cargada);
        ASSERT_GE(b.size(), 300u) << m;
        size_t k = 0;
        while (k < a.size() && a[k] != b[0]) k++;
        ASSERT_LE(k + 300, a.size()) << m << ": the loaded run's first frame is not one of the unbroken run's";
        for (size_t i = 0; i < 300; i++) ASSERT_EQ(a[k + i], b[i]) << m << " cuadro " << i;
    }
}

}  // namespace
