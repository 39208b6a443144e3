// Card names in guest RAM in the game's own format, the way carta_nombre reads them:
// the code table (a u32 per byte value 1..239 at 0x801D9000, its low half the
// character code; byte 0 is a blank), the extra codes at 0x800102B8 (left empty), the
// name index (a u16 offset per card at 0x801D5800) and the texts at 0x801D0000 +
// offset, each ended by 0xFF.
//
// Texts go from offset 0x1000 up, clear of the synthetic duel's save data
// (0x801D0200) and card tables (0x801D4240); a card without a name points at offset 0,
// an empty text. Write the duel first or after: neither touches the other.
#pragma once
#include <cstdint>
#include <vector>

#include "nucleo/cpu.h"

struct NombresJuego {
    // The default table: every character nombre() can write (ASCII letters, digits,
    // the punctuation, the accented letters and the Spanish marks).
    explicit NombresJuego(CpuContexto *ctx);
    // A table of the caller's own: palabras[k] is the word of byte value k + 1.
    NombresJuego(CpuContexto *ctx, const std::vector<uint32_t> &palabras);

    // A card's name from UTF-8, encoded with the table; a character the table lacks
    // fails the test. Null or "" leaves the card without a name.
    void nombre(int carta, const char *utf8);
    // A card's text as raw game bytes, written as given (the caller ends it).
    void texto(int carta, const std::vector<uint8_t> &bytes);
    // An opponent's name (1..39) from UTF-8, in the same texts through the opponent
    // index (a u16 offset per opponent at 0x801D5E50).
    void duelista(int rival, const char *utf8);

    // The game bytes of a UTF-8 text, ended by 0xFF; false (and a failure) for a
    // character the table lacks.
    bool codificar(const char *utf8, std::vector<uint8_t> &bytes);

    CpuContexto *ctx;
    std::vector<uint16_t> codigos;  // the code of byte value k + 1
    uint32_t libre = 0x1000;        // next free text offset
};
