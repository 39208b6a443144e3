// The decoded-instruction loop against the undecoded one: guest programs give the
// same registers, cycles and state hash at every frame and the same exit report, and
// code rewritten while it runs is seen at once.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pruebas/comun/apoyo.h"

namespace {

Ejecucion llamada(const std::string &programa, bool decodificado, int cuadros = 3000) {
    return {prueba_build("tessarn"),
            {"--exe", prueba_build("pruebas/mips/" + programa + ".exe"), "--rapido", "--cuadros",
             std::to_string(cuadros)},
            {"TESSARN_HUELLA_POR_CUADRO=1", std::string("TESSARN_INTERP_DECODIFICADO=") + (decodificado ? "1" : "0")}};
}

// Frame hash lines and the exit report's own (indented) lines, without the wall-clock
// one; log lines of other threads may fall among them.
std::vector<std::string> huellas(const ResultadoProceso &r) {
    std::vector<std::string> v;
    size_t i = 0;
    bool informe = false;
    while (i < r.errores.size()) {
        size_t f = r.errores.find('\n', i);
        if (f == std::string::npos) f = r.errores.size();
        std::string l = r.errores.substr(i, f - i);
        informe = informe || l == "=== Informe Tessarn Engine ===";
        if (l.rfind("huella del cuadro ", 0) == 0 ||
            (informe && l.rfind("  ", 0) == 0 && l.find("tiempo:") == std::string::npos))
            v.push_back(l);
        i = f + 1;
    }
    return v;
}

TEST(Decodificado, MismosEstadosQueSinDecodificar) {
    // Most programs end before their first frame: their exit report (state hash,
    // cycles, interpreter counts) is what is compared. banco_contador stops at a frame
    // limit: an interrupt request every 100 cycles puts a check point in every loop.
    struct Caso {
        const char *programa;
        int cuadros;
    };
    const Caso casos[] = {{"diferencial", 3000}, {"gte", 3000}, {"bios_biblioteca", 3000}, {"bios_nucleo", 3000},
                          {"bios_rom", 3000}, {"tiempo", 3000}, {"gpu_lista_ot", 3000}, {"traduccion", 3000},
                          {"automodificable", 3000}, {"excepcion_jal_en_ranura", 3000}, {"excepcion_desborde", 3000},
                          {"banco_contador", 12}};
    // Each program with and without decoding, all the runs at once.
    std::vector<Ejecucion> llamadas;
    for (const Caso &c : casos)
        for (bool decodificado : {true, false}) llamadas.push_back(llamada(c.programa, decodificado, c.cuadros));
    std::vector<ResultadoProceso> r = prueba_ejecutar_varios(llamadas, prueba_procesos_a_la_vez());
    int total_cuadros = 0;
    for (size_t i = 0; i < std::size(casos); i++) {
        const Caso &c = casos[i];
        SCOPED_TRACE(c.programa);
        const ResultadoProceso &con = r[2 * i], &sin = r[2 * i + 1];
        std::vector<std::string> a = huellas(con), b = huellas(sin);
        for (const std::string &l : a) total_cuadros += l.rfind("huella del cuadro ", 0) == 0;
        EXPECT_NE(prueba_salida(con), "");
        EXPECT_EQ(con.estado, sin.estado);
        ASSERT_EQ(a.size(), b.size()) << con.errores << "\n---\n" << sin.errores;
        for (size_t k = 0; k < a.size(); k++) ASSERT_EQ(a[k], b[k]) << "línea " << k;
    }
    EXPECT_GE(total_cuadros, 40);
}

TEST(Decodificado, CodigoQueSeReescribeAlCorrer) {
    // A store over the next instruction, over a delay slot, and DMA over a routine
    // that already ran.
    std::vector<ResultadoProceso> r =
        prueba_ejecutar_varios({llamada("automodificable", true), llamada("automodificable", false)}, 2);
    for (const ResultadoProceso &x : r) EXPECT_EQ(prueba_salida(x), "el juego llamó a exit(0)") << prueba_texto_juego(x);
}

}  // namespace
