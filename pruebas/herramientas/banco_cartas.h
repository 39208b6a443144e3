// The scenario bench tests' card table: the bench's five cards (strong, medium, weak,
// defence, and the trap whose name holds the bench's trap word), ids 1..5 as the game
// stand-in's one-player duel deals them.
#pragma once
#include "mods/duelo.h"

struct CartaBanco {
    int carta;
    EstadisticaCarta e;
    const char *nombre;
};
inline constexpr CartaBanco CARTAS_BANCO[] = {
    {1, {2600, 2000, 1, 2, 0}, "Leon de bronce"}, {2, {1800, 1500, 1, 2, 0}, "Lobo gris"},
    {3, {500, 400, 1, 2, 0}, "Rata del foso"},    {4, {100, 900, 1, 2, 0}, "Muro de roca"},
    {5, {0, 0, 0, 0, 21}, "Cepo de espinas"},
};
