// Card names before the game's name table is read: a table the caller fills (tests),
// so every reader of carta_nombre works already. Goes away with the real names.
#pragma once
#include <cstdint>

// A null or empty name removes the card's entry; carta 0 empties the table.
void carta_nombre_provisional(int32_t carta, const char *nombre);
