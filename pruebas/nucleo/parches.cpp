// The patch program of pruebas/mips/parches on the engine built with its
// translation and patch list (tessarn_prueba_trad_parches) and on the default engine:
// with the card tables moved (CARTAS_TOTAL, CARTAS_REUBICAR), translated and interpreted runs reach
// the moved copies alike; without a patch table the move is refused; the translator
// refuses patch lists that do not fit the program.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "pruebas/comun/apoyo.h"

namespace {

ResultadoProceso correr(const std::string &motor, std::vector<std::string> opciones, std::vector<std::string> entorno) {
    std::vector<std::string> args = {"--exe", prueba_build("pruebas/mips/parches.exe"), "--rapido"};
    args.insert(args.end(), opciones.begin(), opciones.end());
    return prueba_ejecutar_v(prueba_build(motor), args, entorno);
}

// The mod layer hands the card count and the move to the console core.
const std::vector<std::string> MOVER = {"TESSARN_CARTAS_TOTAL=800", "TESSARN_CARTAS_REUBICAR=1"};

bool tiene(const std::string &texto, const std::string &parte) { return texto.find(parte) != std::string::npos; }

const char MOVIDAS[] =
    "tablas por carta en la memoria extendida: 800 cartas (estadísticas 0x81000000, orden 0x81004000, "
    "nivel/atributo 0x81006000)";
const char NEGADAS[] = "sin tabla de parches de la traducción: las tablas por carta se quedan en la RAM (722 cartas)";

TEST(Parches, TablasMovidasTraducidoEInterpretadoIgual) {
    ResultadoProceso trad = correr("tessarn_prueba_trad_parches", {}, MOVER);
    ResultadoProceso solo = correr("tessarn_prueba_trad_parches", {"--solo-interprete"}, MOVER);
    for (const ResultadoProceso *r : {&trad, &solo}) {
        EXPECT_EQ(r->estado, 0) << r->errores;
        EXPECT_EQ(prueba_salida(*r), "el juego llamó a exit(0)") << r->errores;
        EXPECT_TRUE(tiene(r->errores, MOVIDAS)) << r->errores;
    }
    std::string juego = prueba_texto_juego(trad);
    EXPECT_EQ(prueba_texto_juego(solo), juego);
    // The count, the limits and the texts follow the move; the writes of all 800 cards
    // read back while the RAM copies stay as they were at boot.
    for (const char *l : {"cartas: 800\n", "tablas movidas: 1\n", ", en la ram 00000000\n",
                          "válidas: 1 1 0 0, antes del fin: 1 0 1\n", "texto 3: tres (juego)\n",
                          "texto 7: propio (propio)\n", "texto retardado: propio (propio)\n"})
        EXPECT_TRUE(tiene(juego, l)) << l << "\n" << juego;
    EXPECT_FALSE(tiene(juego, "FALLO")) << juego;
    // The same accesses reached the extended memory both ways: the three tables
    // (28672 bytes) and one custom text of 7 bytes rounded to 8.
    std::string memx = prueba_linea(trad, "  memoria extendida: ");
    EXPECT_TRUE(tiene(memx, "  memoria extendida: 65544 bytes en uso · 800 cartas · ")) << memx;
    EXPECT_EQ(prueba_linea(solo, "  memoria extendida: "), memx);
    uint64_t accesos = strtoull(memx.c_str() + memx.rfind("· ") + strlen("· "), nullptr, 10);
    EXPECT_GE(accesos, 800u * 6) << memx;
    // The translated run really ran translated.
    EXPECT_LT(prueba_instrucciones_interpretadas(trad), 1000u);
    EXPECT_GT(prueba_instrucciones_interpretadas(solo), 10000u);
}

TEST(Parches, ComparacionConTablasMovidas) {
    ResultadoProceso r = correr("tessarn_prueba_trad_parches", {"--comparar", "1"}, MOVER);
    EXPECT_EQ(prueba_salida(r), "el juego llamó a exit(0)") << r.errores;
    std::string l = prueba_linea(r, "  comparar: ");
    EXPECT_TRUE(tiene(l, " · 0 distintas (0 funciones;")) << l;
    EXPECT_TRUE(tiene(prueba_texto_juego(r), "tablas movidas: 1\n")) << r.errores;
}

TEST(Parches, SinMoverLasTablasQuedanEnLaRam) {
    struct Caso {
        const char *motor;
        std::vector<std::string> entorno;
        bool negada;  // the move was asked for and refused
    } casos[] = {
        {"tessarn_prueba_trad_parches", {}, false},
        {"tessarn", MOVER, true},
    };
    for (const Caso &c : casos) {
        ResultadoProceso r = correr(c.motor, {}, c.entorno);
        std::string juego = prueba_texto_juego(r);
        EXPECT_EQ(prueba_salida(r), "el juego llamó a exit(0)") << c.motor << "\n" << r.errores;
        EXPECT_EQ(tiene(r.errores, NEGADAS), c.negada) << c.motor << "\n" << r.errores;
        EXPECT_FALSE(tiene(r.errores, "tablas por carta en la memoria extendida")) << c.motor;
        EXPECT_FALSE(tiene(r.errores, "  memoria extendida: ")) << c.motor;
        for (const char *l : {"cartas: 722\n", "tablas movidas: 0\n", "válidas: 1 1 0 0, antes del fin: 1 0 1\n",
                              "texto 7: siete (juego)\n", "texto retardado: cero (juego)\n"})
            EXPECT_TRUE(tiene(juego, l)) << c.motor << ": " << l << "\n" << juego;
    }
}

TEST(Parches, ListasQueElTraductorRechaza) {
    struct Caso {
        const char *lista, *mensaje;
    } casos[] = {
        {"no_existe 1 0 0\n", "dirección o símbolo desconocido"},
        {"parche_texto_leer 4 0 4\n", "valor fuera de rango"},
        {"parche_texto_leer 1 8 0\n", "valor fuera de rango"},
        {"parche_texto_leer 3 0 32\n", "valor fuera de rango"},
        {"parche_texto_leer 3 0\n", "se esperaban dirección, tipo, tabla y registro"},
        {"parche_texto_leer+2 3 0 4\n", "no es una instrucción del programa"},
        {"textos_juego 3 0 4\n", "no es una instrucción del programa"},
        {"estadistica_escribir+20 1 0 0\n", "la instrucción no escribe un registro"},  // the SW in the slot
        {"cartas_total 2 0 0\n", "la instrucción no escribe un registro"},            // the JR
        {"# comment\n\nparche_texto_leer 3 0 4\nparche_texto_leer 3 0 4\n", "dirección repetida"},
    };
    std::string elf = prueba_build("pruebas/mips/parches/parches.elf");
    for (const Caso &c : casos) {
        std::string lista = prueba_carpeta() + "/parches.txt", salida = prueba_carpeta() + "/tablas.cpp";
        std::ofstream(lista) << c.lista;
        ResultadoProceso r = prueba_ejecutar(prueba_build("tools/traductor"), {elf, salida, "--parches", lista});
        EXPECT_EQ(r.estado, 1) << c.lista;
        EXPECT_TRUE(tiene(r.errores, c.mensaje)) << c.lista << r.errores;
        EXPECT_TRUE(tiene(r.errores, "parches.txt, línea ")) << r.errores;
        EXPECT_FALSE(std::ifstream(salida).good()) << c.lista;
    }
}

}  // namespace
