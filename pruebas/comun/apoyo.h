// Helpers shared by host tests.
#pragma once
#include <string>

// This test process's own empty user folder (TESSARN_USER_DIR).
const std::string &prueba_carpeta();
// A path inside the source tree or the build tree.
std::string prueba_fuente(const std::string &relativa);
std::string prueba_build(const std::string &relativa);

struct ResultadoProceso {
    int estado;           // exit status, or -1 when it did not exit normally
    std::string salida;   // standard output
    std::string errores;  // standard error
};
// Runs a program with arguments (no shell) and collects its output.
ResultadoProceso prueba_ejecutar(const std::string &programa, const std::initializer_list<std::string> &args,
                                 const std::initializer_list<std::string> &entorno = {});
