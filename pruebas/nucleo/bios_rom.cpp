// The ROM image: the Shift-JIS index against glibc's iconv tables, the cells as
// pictures, the ASCII font, the identification text as the bus reads it.
#include <gtest/gtest.h>
#include <iconv.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "nucleo/bios.h"
#include "nucleo/bios_biblioteca.h"
#include "nucleo/bus.h"
#include "pruebas/comun/apoyo.h"

namespace {

// Checks the Shift-JIS lookup functions and the ROM builder against independent references:
// glibc's converter, hand-drawn cells and fixed addresses. Most picture and byte checks share one
// image, which imagen() builds on first use and keeps for the process. dibujo() turns a cell's
// address into an offset in that image by subtracting this base, so 0xBFC66000 becomes 0x66000.
// The identity text test also fills the engine's global bios_rom, because bus reads come from
// there, and the last test runs a guest program in a separate engine process.
const uint32_t ROM = 0xBFC00000u;

// JIS row and column of a Shift-JIS code as glibc's converter sees it (through
// EUC-JP, whose two bytes are 0xA0 + row and 0xA0 + column); false when the code
// is not an assigned JIS X 0208 character.
bool jis_de_iconv(iconv_t cd, uint32_t codigo, int &fila, int &columna) {
    char entrada[2] = {(char)(codigo >> 8), (char)codigo}, salida[8];
    char *e = entrada, *s = salida;
    size_t ne = 2, ns = sizeof salida;
    // Puts the shared descriptor back in its initial state, so a code rejected in an earlier call
    // cannot affect this one.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    // Success needs both input bytes consumed and exactly two bytes written; a character that
    // EUC-JP encodes in one or three bytes is thereby refused.
    if (iconv(cd, &e, &ne, &s, &ns) == (size_t)-1 || ne != 0 || sizeof salida - ns != 2) return false;
    // For 0x889F the converter gives 0xB0 0xA1, so row 16, column 1, the first kanji.
    fila = (uint8_t)salida[0] - 0xA0;
    columna = (uint8_t)salida[1] - 0xA0;
    return fila >= 1 && fila <= 94 && columna >= 1 && columna <= 94;
}

TEST(BiosRom, IndiceShiftJisContraIconv) {
    iconv_t cd = iconv_open("EUC-JP", "SHIFT_JIS");
    ASSERT_NE(cd, (iconv_t)-1) << "glibc sin el conversor SHIFT_JIS";
    // Rows 1-8: the valid cells, in (row, column) order, take indices 0-523.
    std::map<std::pair<int, int>, uint32_t> simbolos;
    int kanji = 0, comprobados = 0;
    // These lead bytes carry two JIS rows apiece and so reach rows 1 to 62. Rows 48 to 62 do hold
    // assigned kanji, but the index stops at row 47, so they too must give -1.
    for (uint32_t h = 0x81; h <= 0x9F; h++)
        for (uint32_t l = 0x00; l <= 0xFF; l++) {
            uint32_t codigo = h << 8 | l;
            int32_t indice = bios_indice_sjis(codigo);
            int fila = 0, columna = 0;
            bool asignado = jis_de_iconv(cd, codigo, fila, columna);
            bool cubierto = asignado && ((fila >= 1 && fila <= 8) || (fila >= 16 && fila <= 47));
            if (!cubierto) {
                // Unassigned codes and JIS rows 9-15 (vendor extensions) have no cell.
                EXPECT_EQ(indice, -1) << std::hex << codigo;
                continue;
            }
            comprobados++;
            if (fila <= 8) {
                // Symbol rows have gaps, so an index cannot be computed from row and column alone.
                // The codes are gathered here and checked after the loop, when the map's key order
                // gives the expected sequence.
                simbolos[{fila, columna}] = codigo;
                continue;
            }
            kanji++;
            // Kanji rows count 94 columns each: 0x9872 is row 47, column 51, so 1000 + 94 * 31 +
            // 50 = 3964.
            EXPECT_EQ(indice, 1000 + 94 * (fila - 16) + (columna - 1)) << std::hex << codigo;
        }
    iconv_close(cd);
    // Rows 16 to 46 are full and row 47 ends at column 51: 31 * 94 + 51 = 2965.
    EXPECT_EQ(kanji, 2965);
    ASSERT_EQ(simbolos.size(), 524u);
    int32_t esperado = 0;
    for (const auto &[jis, codigo] : simbolos) EXPECT_EQ(bios_indice_sjis(codigo), esperado++) << std::hex << codigo;
    // This counts codes while the map counts cells; both totals agreeing means no two codes share
    // a symbol cell.
    EXPECT_EQ(comprobados, 524 + 2965);
}

// A cell takes 30 bytes, 15 rows of two. The offset is relative to the code's own block, symbols
// or kanji, which is why it is 0 for both 0x8140 and 0x889F, and why kanji addresses use the index
// minus 1000.
TEST(BiosRom, Krom2) {
    struct Caso {
        uint32_t codigo;
        int32_t indice;
        uint32_t direccion, desplazamiento;
    } casos[] = {
        {0x8140, 0, 0xBFC66000u, 0},                        // ideographic space
        {0x824F, 147, 0xBFC66000u + 30 * 147, 30 * 147},    // full-width 0
        {0x8491, 491, 0xBFC66000u + 30 * 491, 30 * 491},    // last Cyrillic small letter
        {0x84BE, 523, 0xBFC66000u + 30 * 523, 30 * 523},    // last box-drawing cell
        {0x889F, 1000, 0xBFC69D68u, 0},                     // first kanji
        {0x9872, 3964, 0xBFC69D68u + 30 * 2964, 30 * 2964},  // last kanji of row 47
    };
    for (const Caso &c : casos) {
        EXPECT_EQ(bios_indice_sjis(c.codigo), c.indice) << std::hex << c.codigo;
        EXPECT_EQ((uint32_t)bios_krom2_direccion(c.codigo), c.direccion) << std::hex << c.codigo;
        EXPECT_EQ((uint32_t)bios_krom2_desplazamiento(c.codigo), c.desplazamiento) << std::hex << c.codigo;
    }
    // Mostly near misses: trail bytes just outside the valid range, a row without cells, and the
    // neighbours of the first and last kanji. 0x1824F has a valid code in its low 16 bits, so it
    // catches a lookup that drops the upper ones.
    for (uint32_t malo : {0x817Fu, 0xA040u, 0xE040u, 0x8540u, 0x889Eu, 0x9873u, 0x8240u, 0x813Fu, 0x81FDu, 0x0041u,
                          0x1824Fu}) {
        EXPECT_EQ(bios_indice_sjis(malo), -1) << std::hex << malo;
        EXPECT_EQ(bios_krom2_direccion(malo), -1) << std::hex << malo;
        EXPECT_EQ(bios_krom2_desplazamiento(malo), -1) << std::hex << malo;
    }
}

std::vector<uint8_t> &imagen() {
    static std::vector<uint8_t> rom = [] {
        // The 0xCC filler makes a byte the builder leaves unwritten show up as nonzero in the
        // check for zeros between the blocks.
        std::vector<uint8_t> v(sizeof bios_rom, 0xCC);
        bios_construir_rom(v.data());
        return v;
    }();
    return rom;
}

// A Shift-JIS cell as 15 lines of 16 pixels.
std::string dibujo(uint32_t codigo) {
    // Valid addresses have bit 31 set and are negative as int32_t, so failure is tested as exactly
    // -1, not as below zero. Callers pass codes that have a cell.
    int32_t dir = bios_krom2_direccion(codigo);
    EXPECT_NE(dir, -1);
    const uint8_t *c = imagen().data() + ((uint32_t)dir - ROM);
    std::string s;
    for (int f = 0; f < 15; f++) {
        // The first byte holds the left half and bit 15 is the leftmost pixel: 0x07 0xE0 draws
        // five dots, six marks and five dots.
        uint32_t v = (uint32_t)c[2 * f] << 8 | c[2 * f + 1];
        for (int x = 0; x < 16; x++) s += (v & (0x8000u >> x)) ? '#' : '.';
        s += '\n';
    }
    return s;
}

// The Shift-JIS code of a UTF-8 character, by glibc's converter.
uint32_t sjis_de_utf8(const char *utf8) {
    iconv_t cd = iconv_open("SHIFT_JIS", "UTF-8");
    char entrada[8], salida[8];
    strncpy(entrada, utf8, sizeof entrada - 1);
    entrada[7] = 0;
    char *e = entrada, *s = salida;
    // The length leaves out the terminator, so the output is the character's two bytes alone.
    size_t ne = strlen(entrada), ns = sizeof salida;
    size_t r = cd == (iconv_t)-1 ? (size_t)-1 : iconv(cd, &e, &ne, &s, &ns);
    if (cd != (iconv_t)-1) iconv_close(cd);
    // 0 stands for any failure, including a missing converter; it is no two-byte code, so callers
    // can look for it.
    if (r == (size_t)-1 || sizeof salida - ns != 2) return 0;
    return (uint32_t)(uint8_t)salida[0] << 8 | (uint8_t)salida[1];
}

// The ASCII font cell of c (8x15) drawn as a Shift-JIS cell: each pixel doubled,
// the 5 glyph columns at pixels 3-12.
std::string dibujo_desde_ascii(int c) {
    const uint8_t *a = imagen().data() + 0x7F8DE + 15 * (c - 0x20);
    std::string s;
    for (int f = 0; f < 15; f++) {
        uint8_t fila = f < 14 ? a[f / 2 * 2 + 1] : 0;
        for (int x = 0; x < 16; x++) {
            int columna = (x - 3) / 2;  // glyph column 0-4, bit 6 - columna of the ASCII byte
            // The range test must come first: at x = 0 or 1 the column is -1, and shifting by a
            // negative count is undefined.
            bool on = x >= 3 && x <= 12 && (fila & (0x40 >> columna));
            s += on ? '#' : '.';
        }
        s += '\n';
    }
    return s;
}

TEST(BiosRom, CeldasShiftJis) {
    const std::string cero =
        ".....######.....\n.....######.....\n...##......##...\n...##......##...\n...##....####...\n"
        "...##....####...\n...##..##..##...\n...##..##..##...\n...####....##...\n...####....##...\n"
        "...##......##...\n...##......##...\n.....######.....\n.....######.....\n................\n";
    EXPECT_EQ(dibujo(0x824F), cero);
    const std::string caja =
        "................\n................\n..###########...\n..#.........#...\n..#.........#...\n"
        "..#.........#...\n..#.........#...\n..#.........#...\n..#.........#...\n..#.........#...\n"
        "..#.........#...\n..#.........#...\n..###########...\n................\n................\n";
    EXPECT_EQ(dibujo(0x889F), caja) << "los kanji son cajas";
    std::string blanco;
    for (int f = 0; f < 15; f++) blanco += "................\n";
    EXPECT_EQ(dibujo(0x8140), blanco) << "espacio ideográfico";

    // Full-width ASCII and the symbols with a look-alike show the ASCII font's glyph.
    std::map<uint32_t, int> parecidos;
    for (int c = '0'; c <= 'z'; c++) {
        if (!isalnum(c)) continue;
        uint32_t u = 0xFEE0 + (uint32_t)c;  // the full-width form, U+FF00 + c - 0x20
        // Three-byte UTF-8 built by hand: 'A' gives U+FF21, encoded as EF BC A1, which converts to
        // 0x8260.
        char u8[4] = {(char)(0xE0 | (u >> 12)), (char)(0x80 | ((u >> 6) & 0x3F)), (char)(0x80 | (u & 0x3F)), 0};
        parecidos[sjis_de_utf8(u8)] = c;
    }
    const struct {
        const char *utf8;
        char c;
    } SIMBOLOS[] = {{"。", '.'}, {"，", ','}, {"．", '.'}, {"・", '.'}, {"：", ':'}, {"；", ';'},
                    {"？", '?'}, {"！", '!'}, {"‐", '-'}, {"‘", '\''}, {"“", '"'}, {"（", '('},
                    {"）", ')'}, {"＋", '+'}, {"−", '-'}, {"＝", '='}};
    for (const auto &s : SIMBOLOS) parecidos[sjis_de_utf8(s.utf8)] = s.c;
    // 62 letters and digits plus 16 symbols, all on different codes. One failed conversion would
    // still leave 78 keys, with 0 among them, hence the separate check below.
    ASSERT_EQ(parecidos.size(), 62u + 16u);
    ASSERT_EQ(parecidos.count(0), 0u) << "iconv no convirtió algún carácter";
    EXPECT_EQ(parecidos[0x8260], 'A');
    int cajas = 0, vistos = 0;
    for (uint32_t h = 0x81; h <= 0x84; h++)
        for (uint32_t l = 0x40; l <= 0xFC; l++) {
            uint32_t codigo = h << 8 | l;
            int32_t i = bios_indice_sjis(codigo);
            if (i < 0) continue;
            vistos++;
            std::string d = dibujo(codigo);
            auto p = parecidos.find(codigo);
            if (p != parecidos.end())
                EXPECT_EQ(d, dibujo_desde_ascii(p->second)) << std::hex << codigo << " como " << (char)p->second;
            else if (codigo != 0x8140)
                cajas += d == caja;
        }
    EXPECT_EQ(vistos, 524);
    // Taking away the 78 look-alikes and the blank space leaves 445 boxes.
    EXPECT_EQ(cajas, 524 - 78 - 1) << "todas las demás celdas son cajas";
}

TEST(BiosRom, FuenteAscii) {
    std::set<std::string> glifos;
    for (int c = 0x20; c <= 0x7E; c++) {
        const uint8_t *celda = imagen().data() + 0x7F8DE + 15 * (c - 0x20);
        std::string bytes((const char *)celda, 15);
        const uint8_t *g = bios_fuente_glifo(c);
        bool con_glifo = isalnum(c) || strchr(" .,:;!?-+=/()'\"", c);
        ASSERT_EQ(g != nullptr, con_glifo) << (char)c;
        // Space has a glyph, so its pointer is not null, yet its cell is as blank as that of a
        // character without one.
        if (!g || c == ' ') {
            EXPECT_EQ(bytes, std::string(15, '\0')) << "sin glifo, en blanco: " << (char)c;
            continue;
        }
        EXPECT_EQ(celda[0], 0) << (char)c;
        for (int r = 0; r < 7; r++) {
            EXPECT_EQ(celda[2 * r + 1], celda[2 * r + 2]) << (char)c << " fila " << r;
            // Mask 0x83 covers bit 7 and bits 1 and 0, leaving bits 6 to 2 for the five columns.
            EXPECT_EQ(celda[2 * r + 1] & 0x83, 0) << "cinco columnas, de la 1 a la 5: " << (char)c;
        }
        EXPECT_NE(bytes, std::string(15, '\0')) << (char)c;
        EXPECT_TRUE(glifos.insert(bytes).second) << "glifo repetido: " << (char)c;
    }
    // 62 alphanumerics and 14 punctuation marks; space is skipped above. The set holds whole
    // cells, so its size also shows that no two characters look alike.
    EXPECT_EQ(glifos.size(), 76u);
    EXPECT_EQ(bios_fuente_glifo('#'), nullptr);
    EXPECT_EQ(bios_fuente_glifo(-1), nullptr);
    EXPECT_EQ(bios_fuente_glifo(0), nullptr);
}

TEST(BiosRom, TextoDeIdentidadYCeros) {
    const std::vector<uint8_t> &rom = imagen();
    const char texto[] = "Tessarn Engine HLE BIOS (fuente propia)";
    // The count includes the terminating null, which is compared and read back as part of the
    // text.
    ASSERT_EQ(sizeof texto, 40u);
    EXPECT_EQ(memcmp(rom.data() + 0x7FF32, texto, 40), 0);
    // Zero outside the two Shift-JIS blocks, the ASCII font and the text.
    const std::pair<uint32_t, uint32_t> ocupado[] = {
        {0x66000, 0x66000 + 30 * 524}, {0x69D68, 0x69D68 + 30 * 2965}, {0x7F8DE, 0x7F8DE + 15 * 95},
        {0x7FF32, 0x7FF32 + 40}};
    // The symbol block ends where the kanji start: 0x66000 + 30 * 524 = 0x69D68. The ranges are
    // half-open, so equal ends mean neither gap nor overlap.
    EXPECT_EQ(ocupado[0].second, ocupado[1].first) << "los bloques se tocan";
    EXPECT_EQ(ocupado[1].second, ocupado[2].first);
    size_t distintos = 0;
    for (uint32_t i = 0; i < rom.size(); i++) {
        bool dentro = false;
        for (const auto &o : ocupado) dentro |= i >= o.first && i < o.second;
        if (!dentro && rom[i]) distintos++;
    }
    EXPECT_EQ(distintos, 0u);

    // The engine's own image, read through the bus in each segment.
    CpuContexto ctx{};
    std::vector<uint8_t> ram(RAM_TAMANO + 16), sp(SCRATCHPAD_TAMANO + 16);
    ctx.ram = ram.data();
    ctx.scratchpad = sp.data();
    // imagen() is a separate copy that the bus does not see, so the global array has to be built
    // before these reads.
    bios_construir_rom(bios_rom);
    for (uint32_t base : {0x1FC00000u, 0x9FC00000u, 0xBFC00000u}) {
        std::string leido;
        for (uint32_t i = 0; i < 40; i++) leido += (char)bus_leer8(&ctx, base + 0x7FF32 + i);
        EXPECT_EQ(leido, std::string(texto, 40)) << std::hex << base;
        EXPECT_EQ(bus_leer16(&ctx, base + 0x7FF32), (uint32_t)('T' | 'e' << 8));
        // The text starts at an address that is not a multiple of four, so the word is read two
        // bytes further on, from the third character, low byte first.
        EXPECT_EQ(bus_leer32(&ctx, base + 0x7FF34), (uint32_t)('s' | 's' << 8 | 'a' << 16 | 'r' << 24));
    }
    bus_escribir8(&ctx, 0xBFC7FF32, 'X');
    EXPECT_EQ(bus_leer8(&ctx, 0xBFC7FF32), (uint32_t)'T') << "la ROM no se escribe";
}

TEST(BiosRom, ProgramaDelJuego) {
    const std::string exe = prueba_build("pruebas/mips/bios_rom.exe"), motor = prueba_build("tessarn");
    for (const std::string &p : {exe, motor}) ASSERT_TRUE(std::filesystem::exists(p)) << "falta " << p;
    ResultadoProceso r = prueba_ejecutar(motor, {"--exe", exe, "--rapido"});
    // Lack of failures alone would also fit a program that printed nothing, so an OK line and the
    // normal exit are required too.
    EXPECT_EQ(r.errores.find("FALLO"), std::string::npos) << r.errores;
    EXPECT_NE(r.errores.find("[info] juego  OK texto_de_identidad"), std::string::npos) << r.errores;
    EXPECT_NE(r.errores.find("\n  salida: el juego llamó a exit(0)\n"), std::string::npos) << r.errores;
}

}  // namespace
