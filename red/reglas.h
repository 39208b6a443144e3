// Deck rules of online duels: both decks checked against the copy limits (the game's
// own limited list, the mod's banlist) and the launcher's rule set, the shared duel
// seed, and the computer's deck kept within the game's limits outside online duels.
// reglas_iniciar, reglas_semilla and reglas_arreglar_mazo_maquina are in mods_red.h.
#pragma once
#include <cstdint>

#include "nucleo/cpu.h"
#include "red/red.h"

constexpr int REGLAS_MAXIMO = 12;
constexpr int REGLAS_CARTAS = 1000;  // card ids 0..999

struct ReglaMazo {
    uint32_t dioses;
    int32_t maximo;
    uint32_t contar_magia;
    uint32_t magia;       // the spell card, 0 none
    int32_t umbral_atk;   // -1 none
    char nombre_es[64], nombre_en[64];
    uint8_t marcada[REGLAS_CARTAS];
};

// The copy-limit table (card 1..999) and the game's own (card 1..722), as last built.
extern uint8_t reglas_limite[REGLAS_CARTAS];
extern uint8_t reglas_limite_juego[723];
extern ReglaMazo reglas_lista[REGLAS_MAXIMO];
extern int reglas_cantidad;

void reglas_revisar_mazos(CpuContexto *ctx);
void reglas_cargar(void);
void reglas_limites(CpuContexto *ctx);
int reglas_limites_juego(CpuContexto *ctx);
int reglas_revisar_limites(CpuContexto *ctx, uint32_t mazo, InfraccionMazo *salida);
int reglas_revisar_reglas(CpuContexto *ctx, uint32_t mazo, InfraccionMazo *salida);
int reglas_nombre_igual(int32_t carta, const char *nombre);
// Where a breach outside a lockstep duel goes (the online rival's report; a seam for tests).
extern void (*reglas_informar_rival)(uint32_t mascara, const InfraccionMazo infracciones[2]);
