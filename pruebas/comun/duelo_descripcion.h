// The duel description the tools take (tessarn-duelo escribir, tessarn-campo escena):
// a JSON object read onto the synthetic-duel fixture, and the game stand-in's image
// put into RAM as the game's loader would.
#pragma once
#include <string>

#include "nucleo/cpu.h"
#include "pruebas/comun/duelo_sintetico.h"

// A duel description into d; "" or the reason it was refused.
std::string duelo_leer_descripcion(const char *json, DueloSintetico *d);
struct ValorJson;
std::string duelo_leer_descripcion_valor(const ValorJson *raiz, DueloSintetico *d);  // the reason without a file name
// The stand-in's executable (a PS-X EXE) into RAM with the stack set; false when it
// cannot be read or does not fit.
bool juego_cargar_en_ram(CpuContexto *ctx, const char *exe);
