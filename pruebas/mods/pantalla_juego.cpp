// The duel events end to end: a scenario on the translated stand-in (tessarn_prueba_juego)
// with the event trace on, translated (the duel step holds the screen) and with
// --solo-interprete (the screen comes from the modules alone).
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "mods/duelo.h"
#include "pruebas/comun/juego.h"

namespace {

std::vector<std::string> lineas_evento(const ResultadoProceso &r) {
    std::vector<std::string> v;
    std::istringstream in(r.errores);
    std::string l;
    const std::string prefijo = "[info] evento ";
    while (std::getline(in, l))
        if (!l.compare(0, prefijo.size(), prefijo)) v.push_back(l.substr(l.find_first_not_of(' ', prefijo.size())));
    return v;
}

std::string escribir(int ancho, uint32_t dir, uint32_t v) {
    char t[80];
    snprintf(t, sizeof t, "escribir%d 0x%08X %u\n", ancho, dir, v);
    return t;
}

std::string evento(const char *nombre, int jugador = 0, int carta = 0, int zona = 0, int valor = 0) {
    char t[120];
    snprintf(t, sizeof t, "%s jugador %d carta %d zona %d valor %d", nombre, jugador, carta, zona, valor);
    return t;
}

long cuadro_de(const ResultadoProceso &r, const std::string &texto) {
    size_t p = r.errores.find(texto);
    return p == std::string::npos ? -1000 : std::stol(r.errores.substr(p + texto.size()));
}

TEST(EventosJuego, UnDueloConRevanchaDeCaboARabo) {
    const uint32_t j0 = duelo_dir_jugador(0), j1 = duelo_dir_jugador(1), c21 = duelo_dir_casilla(21);
    std::string texto = "pantalla menu\ncuadros 3\n";
    texto += escribir(16, j0 + JUGADOR_LP, 8000) + escribir(16, j1 + JUGADOR_LP, 8000) +
             escribir(8, j0 + JUGADOR_ROBADAS, 5) + escribir(8, j1 + JUGADOR_ROBADAS, 5) +
             escribir(16, duelo_dir_global(GLOBAL_FASE), 4);
    texto += "pantalla duelo\ncuadros 3\n";
    // The machine summons into its zone 21.
    texto += escribir(32, c21, 0x80120A80u) + escribir(32, c21 + 4, duelo_dir_entrada(45)) + escribir(16, c21 + 0x0C, 55) +
             escribir(16, c21 + 0x16, BANDERA_PRESENTE | BANDERA_BOCA_ARRIBA);
    texto += "cuadros 2\n" + escribir(16, j0 + JUGADOR_LP, 7000) + "cuadros 2\n";
    texto += escribir(8, duelo_dir_global(GLOBAL_TURNO), 1) + "cuadros 2\n";
    texto += escribir(8, j1 + JUGADOR_ROBADAS, 2) + "cuadros 2\n";  // a rematch
    texto += "pantalla menu\ncuadros 40\nfin\n";
    std::string exe;
    ResultadoProceso c = juego_compilar("revancha", texto, &exe);
    ASSERT_EQ(c.estado, 0) << c.errores;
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
    for (bool solo : {false, true}) {
        std::vector<std::string> opciones;
        if (solo) opciones.push_back("--solo-interprete");
        ResultadoProceso r = juego_correr(juego_motor_traducido(), exe, opciones, {"TESSARN_TRAZA_EVENTOS=1"});
        EXPECT_EQ(prueba_salida(r), "el juego llamó a exit(0)") << r.errores;
        EXPECT_EQ(lineas_evento(r), esperado) << solo << r.errores;
        // The duel's 11 frames, then held by the duel step until 31 frames after its last
        // run, or left at the first menu frame when no translated step counts.
        long entra = cuadro_de(r, "pantalla: menu → duelo (cuadro "), sale = cuadro_de(r, "pantalla: duelo → menu (cuadro ");
        EXPECT_EQ(sale - entra, solo ? 11 : 41) << r.errores;
    }
}

}  // namespace
