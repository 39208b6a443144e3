// The log line format and its level filter.
#include <gtest/gtest.h>

#include "nucleo/registro.h"

namespace {

// Stderr is captured around this one call, so the result is exactly what it wrote, and an empty
// string means the level filter dropped the line.
std::string linea(int nivel, const char *etiqueta, const char *texto) {
    testing::internal::CaptureStderr();
    registro_escribir(nivel, etiqueta, "%s", texto);
    return testing::internal::GetCapturedStderr();
}

TEST(Registro, FormatoYFiltro) {
    struct Caso {
        int nivel_motor, nivel;
        const char *etiqueta;
        // Empty when nivel exceeds nivel_motor, as 3 does against 2. The label is padded to six
        // columns but not cut, so "tarjeta" keeps its seven letters.
        const char *esperado;
    } casos[] = {
        {2, 2, "main", "[info] main   hola\n"},
        {2, 3, "main", ""},
        {2, 0, "bios", "[ERROR] bios   hola\n"},
        {2, 1, "tarjeta", "[aviso] tarjeta hola\n"},
        {9, 7, "rt", "[detalle] rt     hola\n"},
        {-1, 0, "main", ""},
        {2, -4, "x", "[ERROR] x      hola\n"},
    };
    int antes = registro_nivel;
    for (const Caso &c : casos) {
        registro_nivel = c.nivel_motor;
        EXPECT_EQ(linea(c.nivel, c.etiqueta, "hola"), c.esperado);
    }
    registro_nivel = antes;
}

}  // namespace
