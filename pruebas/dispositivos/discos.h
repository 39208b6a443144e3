// Test discs made by discos.sh into the build tree, once for every test process.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "pruebas/comun/apoyo.h"

// Gives the disc tests their inputs: the first request for a disc runs discos.sh through bash, and
// later requests reuse the folder it filled. The helpers after that read and write whole files as
// raw bytes, so a test can load an image, alter it and save the copy in the folder that
// prueba_carpeta gives.
inline std::string disco_herramienta() { return prueba_build("dispositivos/tessarn-disco"); }

inline const std::string &discos_carpeta() {
    static std::string carpeta;
    if (carpeta.empty()) {
        std::string d = prueba_build("pruebas/dispositivos/discos");
        ResultadoProceso r =
            prueba_ejecutar("/bin/bash", {prueba_fuente("pruebas/dispositivos/discos.sh"), d, disco_herramienta()});
        if (r.estado != 0) ADD_FAILURE() << "discos.sh: " << r.salida << r.errores;
        // Set even after a failed run, so the failure is reported once and the script isn't
        // started again in this process.
        carpeta = d;
    }
    return carpeta;
}

inline std::string disco(const std::string &nombre) { return discos_carpeta() + "/" + nombre; }

inline std::vector<uint8_t> leer_bytes(const std::string &ruta) {
    std::ifstream f(ruta, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

inline void escribir_bytes(const std::string &ruta, const std::vector<uint8_t> &b) {
    std::ofstream f(ruta, std::ios::binary);
    f.write((const char *)b.data(), (std::streamsize)b.size());
}

inline void escribir_texto(const std::string &ruta, const std::string &t) {
    std::ofstream f(ruta, std::ios::binary);
    f << t;
}

inline std::string en_temporal(const std::string &nombre) { return prueba_carpeta() + "/" + nombre; }
