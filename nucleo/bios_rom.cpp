// The 512 KB BIOS ROM image the bus reads, with its ID text and font.
//
// There is no console ROM, but games read its Shift-JIS font (memory-card titles,
// found through Krom2RawAdd/Krom2Offset) and its version text. The image is zeros
// except for a font of our own at the console's font addresses: the full-width
// digits, letters and a few symbols are drawn from a 5x7 glyph set, every other
// cell is a hollow box.
#include <cstring>

#include "nucleo/bios.h"
#include "nucleo/bios_biblioteca.h"

uint8_t bios_rom[512 * 1024];

enum : uint32_t {
    ROM_SJIS_SIMBOLOS = 0x66000,  // 524 cells, JIS rows 1-8
    ROM_SJIS_KANJI = 0x69D68,     // 2965 cells, JIS rows 16-47
    ROM_ASCII = 0x7F8DE,          // 95 cells of 15 bytes, 0x20-0x7E
    ROM_IDENTIDAD = 0x7FF32,
    CELDA = 30,
    CELDAS_SIMBOLOS = 524,
    CELDAS_KANJI = 2965,
};
static const int32_t INDICE_KANJI = 1000;  // first kanji index

static const char ROM_TEXTO_IDENTIDAD[] = "Tessarn Engine HLE BIOS (fuente propia)";

// 5x7 glyphs, bit 4 the leftmost pixel: "0"-"9", "A"-"Z", "a"-"z", then the
// punctuation of FUENTE_PUNTUACION in its order.
static const char FUENTE_PUNTUACION[] = " .,:;!?-+=/()'\"";
static const uint8_t FUENTE_ROM[77][7] = {
    {0b01110, 0b10001, 0b10011, 0b10101, 0b11001, 0b10001, 0b01110},  // 0
    {0b00100, 0b01100, 0b00100, 0b00100, 0b00100, 0b00100, 0b01110},  // 1
    {0b01110, 0b10001, 0b00001, 0b00010, 0b00100, 0b01000, 0b11111},  // 2
    {0b11111, 0b00010, 0b00100, 0b00010, 0b00001, 0b10001, 0b01110},  // 3
    {0b00010, 0b00110, 0b01010, 0b10010, 0b11111, 0b00010, 0b00010},  // 4
    {0b11111, 0b10000, 0b11110, 0b00001, 0b00001, 0b10001, 0b01110},  // 5
    {0b00110, 0b01000, 0b10000, 0b11110, 0b10001, 0b10001, 0b01110},  // 6
    {0b11111, 0b00001, 0b00010, 0b00100, 0b01000, 0b01000, 0b01000},  // 7
    {0b01110, 0b10001, 0b10001, 0b01110, 0b10001, 0b10001, 0b01110},  // 8
    {0b01110, 0b10001, 0b10001, 0b01111, 0b00001, 0b00010, 0b01100},  // 9
    {0b01110, 0b10001, 0b10001, 0b11111, 0b10001, 0b10001, 0b10001},  // A
    {0b11110, 0b10001, 0b10001, 0b11110, 0b10001, 0b10001, 0b11110},  // B
    {0b01110, 0b10001, 0b10000, 0b10000, 0b10000, 0b10001, 0b01110},  // C
    {0b11100, 0b10010, 0b10001, 0b10001, 0b10001, 0b10010, 0b11100},  // D
    {0b11111, 0b10000, 0b10000, 0b11110, 0b10000, 0b10000, 0b11111},  // E
    {0b11111, 0b10000, 0b10000, 0b11110, 0b10000, 0b10000, 0b10000},  // F
    {0b01110, 0b10001, 0b10000, 0b10111, 0b10001, 0b10001, 0b01111},  // G
    {0b10001, 0b10001, 0b10001, 0b11111, 0b10001, 0b10001, 0b10001},  // H
    {0b01110, 0b00100, 0b00100, 0b00100, 0b00100, 0b00100, 0b01110},  // I
    {0b00111, 0b00010, 0b00010, 0b00010, 0b00010, 0b10010, 0b01100},  // J
    {0b10001, 0b10010, 0b10100, 0b11000, 0b10100, 0b10010, 0b10001},  // K
    {0b10000, 0b10000, 0b10000, 0b10000, 0b10000, 0b10000, 0b11111},  // L
    {0b10001, 0b11011, 0b10101, 0b10101, 0b10001, 0b10001, 0b10001},  // M
    {0b10001, 0b10001, 0b11001, 0b10101, 0b10011, 0b10001, 0b10001},  // N
    {0b01110, 0b10001, 0b10001, 0b10001, 0b10001, 0b10001, 0b01110},  // O
    {0b11110, 0b10001, 0b10001, 0b11110, 0b10000, 0b10000, 0b10000},  // P
    {0b01110, 0b10001, 0b10001, 0b10001, 0b10101, 0b10010, 0b01101},  // Q
    {0b11110, 0b10001, 0b10001, 0b11110, 0b10100, 0b10010, 0b10001},  // R
    {0b01111, 0b10000, 0b10000, 0b01110, 0b00001, 0b00001, 0b11110},  // S
    {0b11111, 0b00100, 0b00100, 0b00100, 0b00100, 0b00100, 0b00100},  // T
    {0b10001, 0b10001, 0b10001, 0b10001, 0b10001, 0b10001, 0b01110},  // U
    {0b10001, 0b10001, 0b10001, 0b10001, 0b10001, 0b01010, 0b00100},  // V
    {0b10001, 0b10001, 0b10001, 0b10101, 0b10101, 0b10101, 0b01010},  // W
    {0b10001, 0b10001, 0b01010, 0b00100, 0b01010, 0b10001, 0b10001},  // X
    {0b10001, 0b10001, 0b10001, 0b01010, 0b00100, 0b00100, 0b00100},  // Y
    {0b11111, 0b00001, 0b00010, 0b00100, 0b01000, 0b10000, 0b11111},  // Z
    {0b00000, 0b00000, 0b01110, 0b00001, 0b01111, 0b10001, 0b01111},  // a
    {0b10000, 0b10000, 0b10110, 0b11001, 0b10001, 0b10001, 0b11110},  // b
    {0b00000, 0b00000, 0b01110, 0b10000, 0b10000, 0b10001, 0b01110},  // c
    {0b00001, 0b00001, 0b01101, 0b10011, 0b10001, 0b10001, 0b01111},  // d
    {0b00000, 0b00000, 0b01110, 0b10001, 0b11111, 0b10000, 0b01110},  // e
    {0b00110, 0b01001, 0b01000, 0b11100, 0b01000, 0b01000, 0b01000},  // f
    {0b00000, 0b01111, 0b10001, 0b10001, 0b01111, 0b00001, 0b01110},  // g
    {0b10000, 0b10000, 0b10110, 0b11001, 0b10001, 0b10001, 0b10001},  // h
    {0b00100, 0b00000, 0b01100, 0b00100, 0b00100, 0b00100, 0b01110},  // i
    {0b00010, 0b00000, 0b00110, 0b00010, 0b00010, 0b10010, 0b01100},  // j
    {0b10000, 0b10000, 0b10010, 0b10100, 0b11000, 0b10100, 0b10010},  // k
    {0b01100, 0b00100, 0b00100, 0b00100, 0b00100, 0b00100, 0b01110},  // l
    {0b00000, 0b00000, 0b11010, 0b10101, 0b10101, 0b10001, 0b10001},  // m
    {0b00000, 0b00000, 0b10110, 0b11001, 0b10001, 0b10001, 0b10001},  // n
    {0b00000, 0b00000, 0b01110, 0b10001, 0b10001, 0b10001, 0b01110},  // o
    {0b00000, 0b00000, 0b11110, 0b10001, 0b11110, 0b10000, 0b10000},  // p
    {0b00000, 0b00000, 0b01101, 0b10011, 0b01111, 0b00001, 0b00001},  // q
    {0b00000, 0b00000, 0b10110, 0b11001, 0b10000, 0b10000, 0b10000},  // r
    {0b00000, 0b00000, 0b01110, 0b10000, 0b01110, 0b00001, 0b11110},  // s
    {0b01000, 0b01000, 0b11100, 0b01000, 0b01000, 0b01001, 0b00110},  // t
    {0b00000, 0b00000, 0b10001, 0b10001, 0b10001, 0b10011, 0b01101},  // u
    {0b00000, 0b00000, 0b10001, 0b10001, 0b10001, 0b01010, 0b00100},  // v
    {0b00000, 0b00000, 0b10001, 0b10001, 0b10101, 0b10101, 0b01010},  // w
    {0b00000, 0b00000, 0b10001, 0b01010, 0b00100, 0b01010, 0b10001},  // x
    {0b00000, 0b00000, 0b10001, 0b10001, 0b01111, 0b00001, 0b01110},  // y
    {0b00000, 0b00000, 0b11111, 0b00010, 0b00100, 0b01000, 0b11111},  // z
    {0b00000, 0b00000, 0b00000, 0b00000, 0b00000, 0b00000, 0b00000},  // space
    {0b00000, 0b00000, 0b00000, 0b00000, 0b00000, 0b01100, 0b01100},  // .
    {0b00000, 0b00000, 0b00000, 0b00000, 0b01100, 0b00100, 0b01000},  // ,
    {0b00000, 0b01100, 0b01100, 0b00000, 0b01100, 0b01100, 0b00000},  // :
    {0b00000, 0b01100, 0b01100, 0b00000, 0b01100, 0b00100, 0b01000},  // ;
    {0b00100, 0b00100, 0b00100, 0b00100, 0b00100, 0b00000, 0b00100},  // !
    {0b01110, 0b10001, 0b00001, 0b00010, 0b00100, 0b00000, 0b00100},  // ?
    {0b00000, 0b00000, 0b00000, 0b11111, 0b00000, 0b00000, 0b00000},  // -
    {0b00000, 0b00100, 0b00100, 0b11111, 0b00100, 0b00100, 0b00000},  // +
    {0b00000, 0b00000, 0b11111, 0b00000, 0b11111, 0b00000, 0b00000},  // =
    {0b00000, 0b00001, 0b00010, 0b00100, 0b01000, 0b10000, 0b00000},  // /
    {0b00010, 0b00100, 0b01000, 0b01000, 0b01000, 0b00100, 0b00010},  // (
    {0b01000, 0b00100, 0b00010, 0b00010, 0b00010, 0b00100, 0b01000},  // )
    {0b01100, 0b00100, 0b01000, 0b00000, 0b00000, 0b00000, 0b00000},  // '
    {0b01010, 0b01010, 0b01010, 0b00000, 0b00000, 0b00000, 0b00000},  // "
};

const uint8_t *bios_fuente_glifo(int c) {
    if (c >= '0' && c <= '9') return FUENTE_ROM[c - '0'];
    if (c >= 'A' && c <= 'Z') return FUENTE_ROM[10 + c - 'A'];
    if (c >= 'a' && c <= 'z') return FUENTE_ROM[36 + c - 'a'];
    const char *p = c > 0 ? strchr(FUENTE_PUNTUACION, c) : nullptr;
    return p ? FUENTE_ROM[62 + (p - FUENTE_PUNTUACION)] : nullptr;
}

static void poner_fila(uint8_t *celda, int fila, uint32_t v) {
    celda[2 * fila] = (uint8_t)(v >> 8);
    celda[2 * fila + 1] = (uint8_t)v;
}

void bios_dibujar_celda(uint8_t celda[30], int caracter) {
    memset(celda, 0, CELDA);
    if (caracter == ' ') return;
    const uint8_t *g = bios_fuente_glifo(caracter);
    if (!g) {  // hollow box
        poner_fila(celda, 2, 0x3FF8);
        poner_fila(celda, 12, 0x3FF8);
        for (int f = 3; f <= 11; f++) poner_fila(celda, f, 0x2008);
        return;
    }
    // Each glyph pixel becomes a pair, from pixel 3 on; each row is drawn twice.
    for (int r = 0; r < 7; r++) {
        uint32_t v = 0;
        for (int b = 0; b < 5; b++)
            if (g[r] & (0x10 >> b)) v |= 0x1800u >> (2 * b);
        poner_fila(celda, 2 * r, v);
        poner_fila(celda, 2 * r + 1, v);
    }
}

// Valid column ranges of JIS rows 1-8 (start, end); they fix the order of the
// non-kanji cells.
struct TramoJis {
    uint8_t desde, hasta;
};
static const TramoJis TRAMOS_JIS[8][6] = {
    {{1, 94}},
    {{1, 14}, {26, 33}, {42, 48}, {60, 74}, {82, 89}, {94, 94}},
    {{16, 25}, {33, 58}, {65, 90}},
    {{1, 83}},
    {{1, 86}},
    {{1, 24}, {33, 56}},
    {{1, 33}, {49, 81}},
    {{1, 32}},
};

int32_t bios_indice_sjis(uint32_t codigo) {
    uint32_t h = (codigo >> 8) & 0xFF, l = codigo & 0xFF;
    if (codigo > 0xFFFF || h < 0x81 || h > 0x9F || l < 0x40 || l > 0xFC || l == 0x7F) return -1;
    int32_t fila, columna;
    if (l < 0x9F) {
        fila = 2 * (int32_t)h - 257;
        columna = (int32_t)l - 63 - (l >= 0x80 ? 1 : 0);
    } else {
        fila = 2 * (int32_t)h - 256;
        columna = (int32_t)l - 158;
    }
    if (fila >= 1 && fila <= 8) {
        int32_t indice = 0;
        for (int f = 1; f <= 8; f++)
            for (const TramoJis &t : TRAMOS_JIS[f - 1]) {
                if (!t.desde) break;
                if (f == fila && columna >= t.desde && columna <= t.hasta) return indice + columna - t.desde;
                indice += t.hasta - t.desde + 1;
            }
        return -1;
    }
    if (fila >= 16 && fila <= 47) {
        if (fila == 47 && columna > 51) return -1;
        return INDICE_KANJI + 94 * (fila - 16) + (columna - 1);
    }
    return -1;
}

int32_t bios_krom2_desplazamiento(uint32_t codigo) {
    int32_t i = bios_indice_sjis(codigo);
    if (i < 0) return -1;
    return CELDA * (i < INDICE_KANJI ? i : i - INDICE_KANJI);
}

int32_t bios_krom2_direccion(uint32_t codigo) {
    int32_t i = bios_indice_sjis(codigo);
    if (i < 0) return -1;
    uint32_t base = 0xBFC00000u + (i < INDICE_KANJI ? ROM_SJIS_SIMBOLOS : ROM_SJIS_KANJI);
    return (int32_t)(base + (uint32_t)bios_krom2_desplazamiento(codigo));
}

// The character drawn for a cell of JIS row 1 or 3 (0 for the hollow box).
static int caracter_jis(int fila, int columna) {
    if (fila == 3) return columna + 32;  // full-width digits and letters
    if (fila != 1) return 0;
    static const struct {
        uint8_t columna;
        char c;
    } SIMBOLOS[] = {
        {1, ' '},                        // ideographic space
        {3, '.'},  {4, ','},  {5, '.'},  // ideographic full stop, full-width comma and full stop
        {6, '.'},                        // katakana middle dot
        {7, ':'},  {8, ';'},  {9, '?'},  {10, '!'},
        {30, '-'},                       // hyphen
        {38, '\''}, {40, '"'}, {42, '('}, {43, ')'}, {60, '+'}, {61, '-'}, {65, '='},
    };
    for (const auto &s : SIMBOLOS)
        if (s.columna == columna) return s.c;
    return 0;
}

void bios_construir_rom(uint8_t *imagen) {
    memset(imagen, 0, sizeof bios_rom);
    for (uint32_t h = 0x81; h <= 0x84; h++)
        for (uint32_t l = 0x40; l <= 0xFC; l++) {
            int32_t i = bios_indice_sjis(h << 8 | l);
            if (i < 0 || i >= INDICE_KANJI) continue;
            int fila = l < 0x9F ? (int)(2 * h - 257) : (int)(2 * h - 256);
            int columna = l < 0x9F ? (int)l - 63 - (l >= 0x80 ? 1 : 0) : (int)l - 158;
            int c = caracter_jis(fila, columna);
            bios_dibujar_celda(imagen + ROM_SJIS_SIMBOLOS + CELDA * (uint32_t)i, c ? c : -1);
        }
    for (uint32_t i = 0; i < CELDAS_KANJI; i++) bios_dibujar_celda(imagen + ROM_SJIS_KANJI + CELDA * i, -1);
    for (int c = 0x21; c <= 0x7E; c++) {
        const uint8_t *g = bios_fuente_glifo(c);
        if (!g) continue;
        uint8_t *celda = imagen + ROM_ASCII + 15 * (uint32_t)(c - 0x20);
        for (int r = 0; r < 7; r++) celda[2 * r + 1] = celda[2 * r + 2] = (uint8_t)(g[r] << 2);
    }
    memcpy(imagen + ROM_IDENTIDAD, ROM_TEXTO_IDENTIDAD, sizeof ROM_TEXTO_IDENTIDAD);
}
