// The BIOS file layer through the whole engine: the guest program booted from a disc
// through SYSTEM.CNF on each image format, its cdrom-device results checked against
// the disc's own bytes and isoinfo's extent, and the boot failures.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "pruebas/comun/apoyo.h"

// Runs the disc-building script the first time a test needs it; the static string then stays
// filled, so later calls in the same process return at once. If the script fails, the running test
// is marked failed but the folder is still set, so the script is not run again.
static const std::string &carpeta_discos() {
    static std::string carpeta;
    if (carpeta.empty()) {
        std::string d = prueba_build("pruebas/nucleo/discos_bios");
        ResultadoProceso r = prueba_ejecutar("/bin/bash", {prueba_fuente("pruebas/nucleo/discos_bios.sh"), d,
                                                           prueba_build("pruebas/mips/bios_disco.exe"),
                                                           prueba_build("dispositivos/tessarn-disco")});
        if (r.estado != 0) ADD_FAILURE() << "discos_bios.sh: " << r.salida << r.errores;
        carpeta = d;
    }
    return carpeta;
}

// The disc folder is worked out while the arguments are built, so the images are made before the
// engine starts.
static ResultadoProceso arrancar(const std::string &disco) {
    return prueba_ejecutar(prueba_build("tessarn"), {"--disco", carpeta_discos() + "/" + disco, "--rapido", "--log", "2"});
}

// 32-bit FNV-1a: each byte is xored in first and the product wraps modulo 2^32. Bytes are taken as
// unsigned, so 0x80 and above are not sign-extended; an empty text gives the starting value.
static uint32_t fnv(const std::string &bytes) {
    uint32_t h = 2166136261u;
    for (unsigned char c : bytes) h = (h ^ c) * 16777619u;
    return h;
}

// isoinfo's extent of a file: the number in "[ extent size ]" on its listing line.
static long extent_isoinfo(const std::string &iso, const std::string &carpeta, const std::string &nombre) {
    ResultadoProceso r = prueba_ejecutar("/usr/bin/isoinfo", {"-l", "-i", iso});
    std::string actual;
    size_t i = 0;
    while (i < r.salida.size()) {
        size_t f = r.salida.find('\n', i);
        std::string linea = r.salida.substr(i, f - i);
        // A last line without a newline makes find return npos, so the index jumps to the end and
        // the loop stops.
        i = f == std::string::npos ? r.salida.size() : f + 1;
        if (linea.rfind("Directory listing of ", 0) == 0) actual = linea.substr(21);
        size_t c = linea.find("[ ");
        // The directory must match as well, since the same name can appear in several listings.
        // The leading space and ";1" stop a longer name that merely ends in this one from
        // matching.
        if (actual == carpeta && c != std::string::npos && linea.find(" " + nombre + ";1") != std::string::npos)
            return std::stol(linea.substr(c + 2));
    }
    return -1;
}

TEST(BiosArranque, ElMismoProgramaDesdeIsoCueYChd) {
    std::ifstream f(carpeta_discos() + "/arranque/DATA/DATOS.BIN", std::ios::binary);
    std::string datos((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // The expected line below has 10000 written into it, so a file of another size must stop the
    // test here.
    ASSERT_EQ(datos.size(), 10000u);
    char suma[64];
    snprintf(suma, sizeof suma, "suma %08x 10000", fnv(datos));
    long extent = extent_isoinfo(carpeta_discos() + "/arranque.iso", "/DATA/", "DATOS.BIN");
    ASSERT_GT(extent, 0);
    for (const char *disco : {"arranque.iso", "arranque.cue", "arranque.chd"}) {
        SCOPED_TRACE(disco);
        ResultadoProceso r = arrancar(disco);
        EXPECT_EQ(r.estado, 0);
        EXPECT_EQ(prueba_salida(r), "el juego llamó a exit(0)") << r.errores;
        EXPECT_NE(r.errores.find("arranque desde el disco: PROG.EXE (EVENT 16, TCB 4, STACK 801FFF00)"),
                  std::string::npos) << r.errores;
        std::string juego = prueba_texto_juego(r);
        EXPECT_NE(juego.find("argumento «argumento» eventos 16 hilos 4 pila 801fff00"), std::string::npos) << juego;
        EXPECT_NE(juego.find(suma), std::string::npos) << juego;
        // The trailing newline makes the number match whole: without it, extent 23 would also
        // accept "lbn 230".
        EXPECT_NE(juego.find("lbn " + std::to_string(extent) + "\n"), std::string::npos) << juego;
        EXPECT_EQ(juego.find("FALLO"), std::string::npos) << juego;
        EXPECT_EQ(r.errores.find("sin implementar"), std::string::npos) << r.errores;
    }
}

TEST(BiosArranque, SinSystemCnfSeArrancaPsxExe) {
    ResultadoProceso r = arrancar("sin_cnf.iso");
    EXPECT_EQ(prueba_salida(r), "el juego llamó a exit(0)") << r.errores;
    EXPECT_NE(r.errores.find("el disco no tiene SYSTEM.CNF: se intenta PSX.EXE"), std::string::npos);
    EXPECT_NE(r.errores.find("arranque desde el disco: PSX.EXE (EVENT 16, TCB 4, STACK 801FFF00)"), std::string::npos);
    EXPECT_NE(prueba_texto_juego(r).find("argumento «» eventos 16 hilos 4"), std::string::npos) << r.errores;
}

TEST(BiosArranque, EjecutableQueFaltaEsCortoOExcedeLaRamTerminaConEstado1) {
    // The three images fail for different reasons but share one message, and the empty game text
    // shows that no guest code printed anything before the engine gave up.
    for (const char *disco : {"falta.iso", "corto.iso", "grande.iso"}) {
        SCOPED_TRACE(disco);
        ResultadoProceso r = arrancar(disco);
        EXPECT_EQ(r.estado, 1);
        EXPECT_NE(r.errores.find("no se encuentra el ejecutable de arranque «JUEGO.EXE» en el disco"), std::string::npos)
            << r.errores;
        EXPECT_EQ(prueba_texto_juego(r), "");
    }
}
