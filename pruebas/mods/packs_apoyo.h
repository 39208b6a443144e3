// The pack tests' shared fixture: a user folder per test with its mods folder, packs
// and files written into it, PNGs written by Python, loads with the log captured, and
// the fixture disc (made at test time by packs_disco.py) opened in the drive.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

struct PacksPrueba : testing::Test {
    std::string usuario, mods;
    std::string registro;  // standard error of the last cargar()

    void SetUp() override;
    void TearDown() override;
    // Removes everything under the mods folder.
    void vaciar_mods();
    // A file under the mods folder (folders made as needed).
    void archivo(const std::string &relativa, const std::string &texto = "x");
    void pack(const std::string &carpeta, const std::string &json = "{\"textures\": \"texturas\"}");
    // PNG by Python's zlib: pixel (x, y) = (x, y, semilla, 255).
    void png(const std::string &relativa, int ancho, int alto, int semilla = 0);
    // packs_cargar with the log at `nivel` captured into registro.
    int cargar(int nivel = 2);
};

// The fixture disc, made once per test process and put in the drive; the tree it was
// made from is where the oracles read the files straight.
const std::string &packs_disco_arbol(void);
// With chd, the CHD that chdman makes of it is put in the drive instead.
void packs_poner_disco(bool chd = false);
// Runs a helper script with /usr/bin/python3; its standard output.
std::string packs_python(const std::string &guion, const std::vector<std::string> &args);
std::vector<uint8_t> packs_leer(const std::string &ruta);
// The notices in the mod layer's ring, one a line.
std::string packs_avisos(void);
