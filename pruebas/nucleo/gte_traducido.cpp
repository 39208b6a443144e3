// The GTE batch of pruebas/mips/gte translated (tessarn_prueba_trad_gte, every command
// stub its own translated function): the same checksum lines as on the interpreter,
// whose lines prueba_nucleo_gte checks against its reference model.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "pruebas/comun/apoyo.h"

namespace {

struct Corrida {
    std::vector<std::string> sumas, fallos;
    std::string salida;
    uint64_t interpretadas = ~0ull;
};

Corrida correr(const std::string &motor, const std::string &opcion) {
    std::vector<std::string> args = {"--exe", prueba_build("pruebas/mips/gte.exe"), "--rapido", "--cuadros", "600"};
    if (!opcion.empty()) args.push_back(opcion);
    ResultadoProceso r = prueba_ejecutar_v(prueba_build(motor), args, {});
    Corrida c;
    c.salida = prueba_salida(r);
    for (const std::string &t : prueba_lineas_juego(r)) {
        if (t.compare(0, 4, "gte ") == 0) c.sumas.push_back(t);
        if (t.compare(0, 6, "FALLO ") == 0) c.fallos.push_back(t);
    }
    c.interpretadas = prueba_instrucciones_interpretadas(r);
    return c;
}

TEST(GteTraducido, MismasSumasQueElInterprete) {
    Corrida trad = correr("tessarn_prueba_trad_gte", "");
    Corrida interp = correr("tessarn", "");
    Corrida solo = correr("tessarn_prueba_trad_gte", "--solo-interprete");
    ASSERT_EQ(interp.sumas.size(), 23u);  // 21 families, MVMVA and the chain
    for (const Corrida *c : {&trad, &interp, &solo}) {
        EXPECT_EQ(c->salida, "el juego llamó a exit(0)");
        for (const std::string &f : c->fallos) ADD_FAILURE() << "el juego informa: " << f;
    }
    EXPECT_EQ(trad.sumas, interp.sumas);
    EXPECT_EQ(solo.sumas, interp.sumas);
    // The commands ran translated: only the entry went through the interpreter.
    EXPECT_LT(trad.interpretadas, 1000u);
    EXPECT_GT(solo.interpretadas, 100000u);
}

}  // namespace
