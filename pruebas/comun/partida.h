// A memory card with the game's save for the stand-in (its fake campaign loads it).
#pragma once
#include <cstdint>
#include <string>

// A formatted memory card file (128 KB) holding one save of the game in block 1, the
// file "BAXDRP-30572TESSARN": its image as the game's two save routines build it (the
// 512-byte header, then PartidaJuego) from this deck, these copies held (one byte per
// card 1..722, none when null) and the name in the identity's 12 bytes.
void juego_tarjeta_partida(const std::string &ruta, const std::string &nombre, const uint16_t mazo[40],
                           const uint8_t *poseidas = nullptr);
