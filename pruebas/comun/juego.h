// The game stand-in for the mod layer's tests (guest program pruebas/mips/juego, its
// layout in pruebas/mips/juego/escenario.h): in process, its image loaded into a
// test machine whose routines the test calls; as a program, a scenario compiled with
// tessarn-escenario and run by the interpreting engine or the translated one.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "pruebas/comun/apoyo.h"
#include "pruebas/comun/maquina.h"
#include "pruebas/mips/juego/escenario.h"

struct JuegoPrueba : MaquinaPrueba {
    JuegoPrueba();  // the stand-in's image in RAM, sp at the top of its stack
    // Guest address of hook routine k (index in tools/ganchos.json) or by hook name.
    static uint32_t rutina(uint32_t k);
    static uint32_t rutina(const char *gancho);
    static uint32_t simbolo(const char *nombre);  // from the stand-in's ELF
    uint32_t cuenta(uint32_t k) { return r32(JUEGO_CUENTAS + 4 * k); }
    uint32_t cuenta_pantalla(uint32_t m) { return r32(JUEGO_CUENTAS_PANTALLA + 4 * m); }
};

std::string juego_exe();            // the stand-in as built
std::string juego_motor_traducido();  // tessarn_prueba_juego
std::string juego_motor();          // tessarn (interprets it)

// Compiles a scenario text into <test folder>/<nombre>.exe; the tool's result.
ResultadoProceso juego_compilar(const std::string &nombre, const std::string &texto, std::string *exe = nullptr);
// Runs a compiled stand-in with --rapido and extra options and environment.
ResultadoProceso juego_correr(const std::string &motor, const std::string &exe,
                              const std::vector<std::string> &opciones = {},
                              const std::vector<std::string> &entorno = {});
