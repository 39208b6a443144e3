// Guest programs that use the BIOS kernel the way a game does; the verdict is the
// program's own exit code.
#include <gtest/gtest.h>

#include <string>

#include "pruebas/comun/apoyo.h"

namespace {

TEST(BiosNucleo, ProgramaDelJuego) {
    ResultadoProceso r =
        prueba_ejecutar(prueba_build("tessarn"), {"--exe", prueba_build("pruebas/mips/bios_nucleo.exe"), "--rapido"});
    EXPECT_EQ(r.estado, 0);
    EXPECT_EQ(prueba_salida(r), "el juego llamó a exit(0)") << r.errores;
    EXPECT_EQ(r.errores.find("FALLO"), std::string::npos) << r.errores;
    // C0 0xBD reaches B0 0x3D, the console's putchar.
    EXPECT_NE(r.errores.find("[info] juego  C0\n"), std::string::npos);
    EXPECT_NE(r.errores.find("  BIOS B0: "), std::string::npos);
}

}  // namespace
