/*
 * Encodes UTF-8 names as one byte per character and stores them in guest RAM. The constructor
 * writes the code table and keeps its low halves in codigos; codificar finds each character's code
 * there and emits its position plus one. The writing methods then append the bytes at libre and
 * point an index entry at them, so renaming a card takes new space and leaves its old bytes
 * behind.
 */
#include "pruebas/comun/nombres_juego.h"

#include <gtest/gtest.h>

#include <cstring>

#include "nucleo/bus.h"

namespace {

constexpr uint32_t CODIGOS = 0x801D9000u, CODIGOS_EXTRA = 0x800102B8u;
constexpr uint32_t INDICE = 0x801D5800u, TEXTOS = 0x801D0000u, TEXTOS_FIN = 0x4240;
constexpr uint32_t RIVALES = 0x801D5E50u;
constexpr int BYTES_CODIGO = 239;

struct Letra {
    const char *utf8;
    uint16_t codigo;
};
// The game's Shift-JIS codes of the characters below the letters and digits.
const Letra OTRAS[] = {
    {"!", 0x8149}, {"\"", 0x8168}, {"#", 0x8194}, {"$", 0x8190}, {"%", 0x8193}, {"&", 0x8195},
    {"'", 0x8166}, {"(", 0x8169}, {")", 0x816A}, {"*", 0x8196}, {"+", 0x817B}, {",", 0x8143},
    {"-", 0x817C}, {".", 0x8144}, {"/", 0x815E}, {":", 0x8146}, {";", 0x8147}, {"<", 0x8183},
    {"=", 0x8181}, {">", 0x8184}, {"?", 0x8148}, {"\xC3\xA1", 0x827A}, {"\xC3\xA9", 0x827B},
    {"\xC3\xAD", 0x827C}, {"\xC3\xB3", 0x827D}, {"\xC3\xBA", 0x827E}, {"\xC3\xB1", 0x827F},
    {"\xC3\x91", 0x829B}, {"\xC3\xBC", 0x829C}, {"\xC2\xBF", 0x829D}, {"\xC2\xA1", 0x829E},
    {"\xC3\x89", 0x829F},
};

// The order decides the byte values: capitals and small letters alternate, so A is byte 1, a is 2
// and B is 3. Digits take 53 to 62 and the 32 entries of OTRAS take 63 to 94.
std::vector<uint32_t> tabla_por_defecto() {
    std::vector<uint32_t> t;
    for (int c = 0; c < 26; c++) t.push_back(0x8260u + c), t.push_back(0x8281u + c);
    for (int c = 0; c < 10; c++) t.push_back(0x824Fu + c);
    for (const Letra &l : OTRAS) t.push_back(l.codigo);
    return t;
}

// Code of the character at p (advanced past it); 0 for one the game has no code for.
uint16_t codigo_de(const char **p) {
    uint8_t b = (uint8_t)**p;
    if (b >= 'A' && b <= 'Z') return (uint16_t)(++*p, 0x8260 + (b - 'A'));
    if (b >= 'a' && b <= 'z') return (uint16_t)(++*p, 0x8281 + (b - 'a'));
    if (b >= '0' && b <= '9') return (uint16_t)(++*p, 0x824F + (b - '0'));
    for (const Letra &l : OTRAS) {
        size_t n = strlen(l.utf8);
        if (strncmp(*p, l.utf8, n) == 0) {
            *p += n;
            return l.codigo;
        }
    }
    // Skips the continuation bytes (10xxxxxx) too, so the failure message quotes the whole
    // character instead of a broken part of it.
    ++*p;
    while (((uint8_t)**p & 0xC0) == 0x80) ++*p;
    return 0;
}

}  // namespace

NombresJuego::NombresJuego(CpuContexto *c) : NombresJuego(c, tabla_por_defecto()) {}

NombresJuego::NombresJuego(CpuContexto *c, const std::vector<uint32_t> &palabras) : ctx(c) {
    EXPECT_LE(palabras.size(), (size_t)BYTES_CODIGO);
    for (int k = 0; k < BYTES_CODIGO; k++) {
        // Slots past the given words become 0. They can't match a character, since codificar
        // rejects code 0 before it accepts a position.
        uint32_t w = k < (int)palabras.size() ? palabras[k] : 0;
        bus_escribir32(ctx, CODIGOS + 4u * (uint32_t)(k + 1), w);
        codigos.push_back((uint16_t)w);
    }
    bus_escribir32(ctx, CODIGOS_EXTRA, 0xFFFF);
    // A lone terminator at offset 0 is the empty text that the zeroed index entries below point
    // at.
    bus_escribir8(ctx, TEXTOS, 0xFF);
    for (uint32_t c = 0; c <= 722; c++) bus_escribir16(ctx, INDICE + 2 * c, 0);
}

void NombresJuego::duelista(int rival, const char *utf8) {
    ASSERT_TRUE(rival >= 1 && rival <= 39) << rival;
    std::vector<uint8_t> b;
    if (!codificar(utf8, b)) return;
    // From 0x1000 to 0x4240 there is room for 12864 bytes, terminators included. The check comes
    // before the index write, so a full area leaves the old name in place.
    ASSERT_LE(libre + b.size(), TEXTOS_FIN) << "name texts full";
    bus_escribir16(ctx, RIVALES + 2u * (uint32_t)rival, libre);
    for (size_t i = 0; i < b.size(); i++) bus_escribir8(ctx, TEXTOS + libre + (uint32_t)i, b[i]);
    libre += (uint32_t)b.size();
}

bool NombresJuego::codificar(const char *utf8, std::vector<uint8_t> &b) {
    b.clear();
    for (const char *p = utf8 ? utf8 : ""; *p;) {
        if (*p == ' ') {
            b.push_back(0);
            p++;
            continue;
        }
        const char *antes = p;
        uint16_t codigo = codigo_de(&p);
        size_t k = 0;
        while (codigo && k < codigos.size() && codigos[k] != codigo) k++;
        if (!codigo || k == codigos.size()) {
            ADD_FAILURE() << "no byte for \"" << std::string(antes, p) << "\" in \"" << utf8 << "\"";
            return false;
        }
        // Position 0 becomes byte 1 because byte 0 is the blank: "A b" gives 1, 0, 4, 0xFF. With
        // at most 239 codes, no character can be mistaken for the terminator.
        b.push_back((uint8_t)(k + 1));
    }
    b.push_back(0xFF);
    return true;
}

void NombresJuego::nombre(int carta, const char *utf8) {
    if (!utf8 || !*utf8) {
        bus_escribir16(ctx, INDICE + 2u * (uint32_t)carta, 0);
        return;
    }
    std::vector<uint8_t> b;
    if (codificar(utf8, b)) texto(carta, b);
}

void NombresJuego::texto(int carta, const std::vector<uint8_t> &bytes) {
    ASSERT_TRUE(carta >= 1 && carta <= 722) << carta;
    ASSERT_LE(libre + bytes.size(), TEXTOS_FIN) << "name texts full";
    bus_escribir16(ctx, INDICE + 2u * (uint32_t)carta, libre);
    for (size_t i = 0; i < bytes.size(); i++) bus_escribir8(ctx, TEXTOS + libre + (uint32_t)i, bytes[i]);
    libre += (uint32_t)bytes.size();
}
