// Helpers shared by host tests.
#pragma once
#include <initializer_list>
#include <string>
#include <vector>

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
ResultadoProceso prueba_ejecutar_v(const std::string &programa, const std::vector<std::string> &args,
                                   const std::vector<std::string> &entorno);

// The text of the exit report's "  salida: " line ("" when there is none).
std::string prueba_salida(const ResultadoProceso &r);
// Runs tessarn on a guest program of pruebas/mips with --rapido and extra options.
ResultadoProceso prueba_programa(const std::string &programa, const std::initializer_list<std::string> &opciones = {});
