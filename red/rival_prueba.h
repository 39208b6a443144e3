// A test double of the online rival behind its "no rival" answers (red/rival/jugadas.cpp),
// set only by tests and tessarn-duelo: the role, the move lines received per side,
// the lines sent and the desync notices given.
#pragma once
#include <deque>
#include <string>
#include <vector>

struct RivalPrueba {
    bool jugador = true;                 // false: a spectator, who receives for both sides
    std::deque<std::string> llegan[2];   // "B kind index card [zone position]" per side
    std::vector<std::string> enviadas, desincronias;
};
void rival_prueba_fijar(RivalPrueba *r);  // nullptr: no rival again
