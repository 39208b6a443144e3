// The GPU on the engine: a guest program draws an ordering table of mixed primitives
// through DMA, and the VRAM dumped at a frame (--volcar-vram) must be the picture the
// command processor draws from the same scene fed to it directly.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "gpu/gpu_nucleo.h"
#include "pruebas/comun/apoyo.h"
#include "pruebas/gpu/mips/escena.h"

namespace {

GpuEstado *directo;

uint64_t fnv1a(const uint8_t *p, size_t n) {
    uint64_t h = 0xCBF29CE484222325ull;
    for (size_t i = 0; i < n; i++) h = (h ^ p[i]) * 0x100000001B3ull;
    return h;
}

TEST(GpuPrograma, ListaPorDmaIgualQueElNucleo) {
    directo = gpu_nucleo_crear();
    ASSERT_NE(directo, nullptr);
    escena_preparar([](uint32_t w) { gpu_nucleo_gp0(directo, w); }, [](uint32_t w) { gpu_nucleo_gp1(directo, w); });
    std::vector<uint8_t> ram(2 * 1024 * 1024, 0);
    const uint32_t dir_ot = 0x10000, dir_paq = 0x20000;
    uint32_t *ot = (uint32_t *)&ram[dir_ot], *paq = (uint32_t *)&ram[dir_paq];
    escena_limpiar_ot(ot, dir_ot);
    EscenaLista l = {ot, paq, dir_paq, 0};
    escena_lista(&l);
    int32_t palabras = gpu_nucleo_dma(directo, ram.data(), 0x1FFFFF, dir_ot + 4 * (ESCENA_OT - 1));
    EXPECT_EQ(palabras, (int32_t)(l.pos + ESCENA_OT));
    gpu_nucleo_gp0(directo, 0xA0000000);  // the guest's block upload
    gpu_nucleo_gp0(directo, 500u << 16 | 900u);
    gpu_nucleo_gp0(directo, 0x00040010);
    for (uint32_t i = 0; i < ESCENA_BLOQUE_PALABRAS; i++) gpu_nucleo_gp0(directo, escena_bloque(i));
    std::vector<uint8_t> esperado((uint8_t *)directo->vram, (uint8_t *)directo->vram + 1048576);
    gpu_nucleo_destruir(directo);

    std::string volcado = prueba_carpeta() + "/vram.raw";
    ResultadoProceso r = prueba_ejecutar(prueba_build("tessarn"),
                                         {"--exe", prueba_build("pruebas/mips/gpu_lista_ot.exe"), "--rapido",
                                          "--volcar-vram", volcado, "--captura-cuadro", "3"},
                                         {"TESSARN_GPU_MODE=SOFTWARE"});
    ASSERT_EQ(r.estado, 0) << r.salida << r.errores;
    EXPECT_EQ(prueba_salida(r), "el juego llamó a exit(0)") << r.salida;
    std::ifstream f(volcado, std::ios::binary);
    std::vector<uint8_t> vram((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    ASSERT_EQ(vram.size(), 1048576u) << r.errores;
    EXPECT_EQ(fnv1a(vram.data(), vram.size()), fnv1a(esperado.data(), esperado.size()));
    size_t distintos = 0;
    for (size_t i = 0; i < vram.size(); i += 2) distintos += vram[i] != esperado[i] || vram[i + 1] != esperado[i + 1];
    EXPECT_EQ(distintos, 0u);
    // The scene is not empty: the display area holds many colours.
    std::vector<bool> visto(65536);
    size_t colores = 0;
    for (int y = 0; y < 240; y++)
        for (int x = 0; x < 320; x++) {
            uint16_t p = (uint16_t)(vram[2 * (y * 1024 + x)] | vram[2 * (y * 1024 + x) + 1] << 8);
            if (!visto[p]) colores++;
            visto[p] = true;
        }
    EXPECT_GT(colores, 500u);
}

}  // namespace

namespace {

std::vector<uint8_t> leer_archivo(const std::string &ruta) {
    std::ifstream f(ruta, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

ResultadoProceso correr_escena(const std::vector<std::string> &opciones, const std::vector<std::string> &entorno) {
    std::vector<std::string> a = {"--exe", prueba_build("pruebas/mips/gpu_lista_ot.exe"), "--rapido"};
    a.insert(a.end(), opciones.begin(), opciones.end());
    return prueba_ejecutar_v(prueba_build("tessarn"), a, entorno);
}

// The same guest run in software and through OpenGL (ordering table by DMA, textures,
// blending, an overlapping VRAM copy, an upload read back by GPUREAD) gives the same
// VRAM dump, and with nearest filtering at 1x the same screenshot.
TEST(GpuPrograma, OpenGlIgualQueSoftware) {
    std::string dir = prueba_carpeta();
    ResultadoProceso sw = correr_escena({"--volcar-vram", dir + "/sw.raw", "--captura", dir + "/sw.bmp",
                                         "--captura-cuadro", "3"},
                                        {"TESSARN_GPU_MODE=SOFTWARE", "TESSARN_FILTER=nearest"});
    ASSERT_EQ(prueba_salida(sw), "el juego llamó a exit(0)") << sw.errores;
    std::vector<uint8_t> esperado = leer_archivo(dir + "/sw.raw"), captura = leer_archivo(dir + "/sw.bmp");
    ASSERT_EQ(esperado.size(), 1048576u);
    ASSERT_FALSE(captura.empty());
    struct Caso {
        const char *modo, *escala;
    } casos[] = {{"MIXTO", "1"}, {"MIXTO", "4"}, {"DOBLE", "2"}};
    for (const Caso &c : casos) {
        std::string raw = dir + "/gl_" + c.modo + c.escala + ".raw", bmp = dir + "/gl_" + c.modo + c.escala + ".bmp";
        ResultadoProceso r = correr_escena(
            {"--volcar-vram", raw, "--captura", bmp, "--captura-cuadro", "3"},
            {std::string("TESSARN_GPU_MODE=") + c.modo, std::string("TESSARN_INTERNAL_SCALE=") + c.escala,
             "TESSARN_FILTER=nearest", "LP_NUM_THREADS=1"});
        EXPECT_EQ(prueba_salida(r), "el juego llamó a exit(0)") << r.errores;
        EXPECT_NE(r.errores.find(std::string("OpenGL ") + c.escala + "x · modo " + c.modo), std::string::npos)
            << r.errores;
        EXPECT_TRUE(leer_archivo(raw) == esperado) << c.modo << " " << c.escala;
        if (std::string(c.escala) == "1") {
            EXPECT_TRUE(leer_archivo(bmp) == captura) << c.modo;
        }
    }
}

}  // namespace
