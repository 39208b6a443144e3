// The differential CPU program, built twice from one C source: the host build's
// output is the reference, and the guest build run by the engine must print the
// same lines in the same order and end with exit(0) (its own checks of the raw
// DIV and unaligned-word answers count as failures in that code).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "pruebas/comun/apoyo.h"

static std::vector<std::string> partir_lineas(const std::string &texto) {
    std::vector<std::string> v;
    size_t i = 0;
    while (i < texto.size()) {
        size_t f = texto.find('\n', i);
        if (f == std::string::npos) f = texto.size();
        v.push_back(texto.substr(i, f - i));
        i = f + 1;
    }
    return v;
}

// The exit report's verdict line, or "" when there is no report.
static std::string linea_de_salida(const std::string &errores) {
    size_t informe = errores.find("=== Informe Tessarn Engine ===");
    if (informe == std::string::npos) return "";
    for (const std::string &l : partir_lineas(errores.substr(informe)))
        if (l.compare(0, 10, "  salida: ") == 0) return l;
    return "";
}

static std::string final_de(const std::string &texto, size_t n = 3000) {
    return texto.size() <= n ? texto : "..." + texto.substr(texto.size() - n);
}

TEST(CpuDiferencial, ElJuegoImprimeLasMismasSumasQueElAnfitrion) {
    const std::string anfitrion = prueba_build("pruebas/mips/diferencial_anfitrion");
    const std::string exe = prueba_build("pruebas/mips/diferencial.exe");
    const std::string motor = prueba_build("tessarn");
    for (const std::string &p : {anfitrion, exe, motor})
        ASSERT_TRUE(std::filesystem::exists(p)) << "falta " << p << " (¿se compiló todo el árbol?)";

    ResultadoProceso h = prueba_ejecutar(anfitrion, {});
    ASSERT_EQ(h.estado, 0) << "la versión del anfitrión falló:\n" << h.salida << h.errores;
    std::vector<std::string> esperadas = partir_lineas(h.salida);
    int sumas = 0;
    for (const std::string &l : esperadas) sumas += l.compare(0, 5, "suma ") == 0;
    ASSERT_GE(sumas, 11) << "la versión del anfitrión no imprimió sus sumas:\n" << h.salida;

    // The frame limit only guards against a guest that never reaches exit.
    ResultadoProceso g = prueba_ejecutar(motor, {"--exe", exe, "--rapido", "--cuadros", "1200"});
    ASSERT_NE(g.estado, -1) << "el motor no terminó normalmente (señal o caída):\n" << final_de(g.errores);
    const std::string salida = linea_de_salida(g.errores);
    ASSERT_NE(salida, "") << "el motor no llegó al informe de salida (estado " << g.estado << "):\n"
                          << final_de(g.errores);

    std::vector<std::string> obtenidas = prueba_lineas_juego(g);
    for (size_t i = 0; i < std::max(esperadas.size(), obtenidas.size()); i++) {
        const std::string e = i < esperadas.size() ? esperadas[i] : "(nada)";
        const std::string o = i < obtenidas.size() ? obtenidas[i] : "(nada)";
        if (e != o) {
            ADD_FAILURE() << "primera diferencia en la línea " << i + 1 << ":\n  anfitrión: " << e
                          << "\n  juego:     " << o << "\nsalida del motor:\n" << final_de(g.errores);
            break;
        }
    }
    EXPECT_EQ(salida, "  salida: el juego llamó a exit(0)") << final_de(g.errores);
}
