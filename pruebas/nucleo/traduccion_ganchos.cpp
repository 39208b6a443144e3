// Named hooks on the translation program, run in this process with its translation
// linked in: translated routines call them from their wrappers, interpreted ones
// through the dispatchers, with the same effect.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mods/mods.h"
#include "nucleo/principal.h"
#include "pruebas/comun/apoyo.h"

namespace {

uint32_t antes_doble, despues_doble, v0_despues, despues_fib;
bool saltar_doble;

uint32_t antes(CpuContexto *ctx) {
    antes_doble++;
    if (!saltar_doble) return 0;
    ctx->r[2] = 7;  // the routine's result, given by the hook
    return 1;
}
uint32_t despues(CpuContexto *ctx) {
    despues_doble++;
    v0_despues = ctx->r[2];
    return 0;
}
uint32_t tras_fib(CpuContexto *) { return despues_fib++, 0; }

std::string correr(std::vector<std::string> extra) {
    EXPECT_EQ(gancho_registrar("prueba.doble", antes, despues), 0);
    EXPECT_EQ(gancho_registrar("prueba.fib", nullptr, tras_fib), 1);
    std::string log;
    EXPECT_EQ(prueba_programa_aqui("traduccion", extra, &log), 0);
    return log;
}

struct Caso {
    const char *nombre;
    std::vector<std::string> opciones;
};
const Caso MODOS[] = {{"traducido", {}}, {"interpretado", {"--solo-interprete"}}};

// One run per process: the engine starts once.
void antes_salta(const Caso &modo) {
    saltar_doble = true;
    std::string log = correr(modo.opciones);
    EXPECT_NE(log.find("doble: 7 (0)"), std::string::npos) << modo.nombre << log;
    EXPECT_EQ(antes_doble, 1u);
    EXPECT_EQ(despues_doble, 0u);  // the skipped routine has no after
    EXPECT_GT(despues_fib, 100u) << modo.nombre;  // every call of fib, recursion included
}
void despues_sigue(const Caso &modo) {
    saltar_doble = false;
    std::string log = correr(modo.opciones);
    EXPECT_NE(log.find("doble: 42 (1)"), std::string::npos) << modo.nombre << log;
    EXPECT_EQ(antes_doble, 1u);
    EXPECT_EQ(despues_doble, 1u);
    EXPECT_EQ(v0_despues, 42u);
}

TEST(TraduccionGanchos, AntesSaltaLaRutinaTraducida) { antes_salta(MODOS[0]); }
TEST(TraduccionGanchos, AntesSaltaLaRutinaInterpretada) { antes_salta(MODOS[1]); }
TEST(TraduccionGanchos, DespuesTrasLaRutinaTraducida) { despues_sigue(MODOS[0]); }
TEST(TraduccionGanchos, DespuesTrasLaRutinaInterpretada) { despues_sigue(MODOS[1]); }

}  // namespace
