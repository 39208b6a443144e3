// Guest time from the guest's side and the host's: counters, VBlank and DMA seen by a
// program, frame pacing against the wall clock, and the per-frame captures.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "pruebas/comun/apoyo.h"

namespace {

TEST(Tiempo, ProgramaDeContadoresYDma) {
    ResultadoProceso r = prueba_programa("tiempo");
    EXPECT_EQ(r.estado, 0);
    EXPECT_EQ(prueba_salida(r), "el juego llamó a exit(0)") << r.errores;
}

TEST(Tiempo, RitmoDeSesentaCuadrosPorSegundo) {
    // 120 paced frames take at least two seconds (119 periods after the first frame's
    // resync). Only the lower bound is checked: a loaded machine may take longer.
    ResultadoProceso r = prueba_programa("bucle_eterno", {"--cuadros", "120"});
    EXPECT_EQ(prueba_salida(r), "límite de cuadros alcanzado");
    auto t0 = std::chrono::steady_clock::now();
    r = prueba_ejecutar(prueba_build("tessarn"),
                        {"--exe", prueba_build("pruebas/mips/bucle_eterno.exe"), "--cuadros", "120"});
    double pausado = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_EQ(prueba_salida(r), "límite de cuadros alcanzado");
    EXPECT_GE(pausado, 119 * 1001.0 / 60000);
}

TEST(Tiempo, VolcadoDeVramEnSuCuadro) {
    std::string vram = prueba_carpeta() + "/vram.bin";
    ResultadoProceso r =
        prueba_programa("bucle_eterno", {"--cuadros", "5", "--volcar-vram", vram, "--captura-cuadro", "3"});
    EXPECT_EQ(prueba_salida(r), "límite de cuadros alcanzado");
    ASSERT_TRUE(std::filesystem::exists(vram)) << r.errores;
    EXPECT_EQ(std::filesystem::file_size(vram), 1024u * 512 * 2);
    EXPECT_NE(r.errores.find("VRAM volcada en " + vram + " (cuadro 3)"), std::string::npos);
}

TEST(Tiempo, CapturasEnSusCuadros) {
    // The screenshot of the frame where --cuadros stops is taken too.
    std::string dir = prueba_carpeta();
    std::string bmp = dir + "/ultima.bmp";
    ResultadoProceso r = prueba_programa(
        "bucle_eterno", {"--cuadros", "7", "--captura", bmp, "--captura-cuadro", "7", "--capturas", dir, "--cada", "2"});
    EXPECT_EQ(prueba_salida(r), "límite de cuadros alcanzado");
    EXPECT_TRUE(std::filesystem::exists(bmp)) << r.errores;
    for (const char *n : {"c0000002.bmp", "c0000004.bmp", "c0000006.bmp"})
        EXPECT_TRUE(std::filesystem::exists(dir + "/" + n)) << n;
    EXPECT_FALSE(std::filesystem::exists(dir + "/c0000003.bmp"));
}

}  // namespace
