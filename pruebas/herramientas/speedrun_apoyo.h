// What both speedrun test files use: whole files, the Python model's path.
#pragma once
#include <fstream>
#include <sstream>
#include <string>

#include "pruebas/comun/apoyo.h"

inline std::string speedrun_leer(const std::string &ruta) {
    std::ifstream f(ruta, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

inline void speedrun_escribir(const std::string &ruta, const std::string &texto) {
    std::ofstream(ruta, std::ios::binary) << texto;
}

inline std::string speedrun_modelo() { return prueba_fuente("pruebas/herramientas/speedrun_modelo.py"); }
