// Guest programs that use the BIOS kernel the way a game does; the verdict is the
// program's own exit code.
#include <gtest/gtest.h>

#include <string>

#include "pruebas/comun/apoyo.h"

namespace {

TEST(BiosNucleo, ProgramaDelJuego) {
    ResultadoProceso r = prueba_programa("bios_nucleo");
    EXPECT_EQ(r.estado, 0);
    EXPECT_EQ(prueba_salida(r), "el juego llamó a exit(0)") << r.errores;
    EXPECT_EQ(r.errores.find("FALLO"), std::string::npos) << r.errores;
    // C0 0xBD reaches B0 0x3D, the console's putchar.
    EXPECT_NE(r.errores.find("[info] juego  C0\n"), std::string::npos);
    EXPECT_NE(r.errores.find("[info] juego  por la consola\n"), std::string::npos);
    EXPECT_NE(r.errores.find("  BIOS B0: "), std::string::npos);
    // An unanswered function is reported once, however often it is called.
    size_t n = 0;
    for (size_t p = r.errores.find("A0:78 CdAsyncSeekL sin implementar (devuelve 0)"); p != std::string::npos;
         p = r.errores.find("A0:78 CdAsyncSeekL sin implementar", p + 1))
        n++;
    EXPECT_EQ(n, 1u);
}

TEST(BiosNucleo, TrazaDeLlamadas) {
    ResultadoProceso r = prueba_programa("saludo", {"--traza"});
    EXPECT_EQ(prueba_salida(r), "el juego llamó a exit(0)");
    EXPECT_NE(r.errores.find("[info] traza  A0:3F printf                       ("), std::string::npos) << r.errores;
}

}  // namespace
