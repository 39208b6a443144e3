// The BIOS library on a machine in-process: every call goes through the A0
// dispatch with arguments in registers (and sp+16), texts and heaps in guest RAM,
// comparison routines hand-assembled into guest RAM.
#include <gtest/gtest.h>

#include <algorithm>
#include <csetjmp>
#include <filesystem>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "nucleo/bios.h"
#include "nucleo/bios_biblioteca.h"
#include "nucleo/bus.h"
#include "nucleo/interprete.h"
#include "nucleo/motor.h"
#include "nucleo/motor_interno.h"
#include "nucleo/planificador.h"
#include "pruebas/comun/apoyo.h"
#include "pruebas/comun/maquina.h"

namespace {

// MIPS register numbers, used as indexes into ctx.r.
enum { V0 = 2, A0 = 4, A1 = 5, A2 = 6, A3 = 7, T0 = 8, T1 = 9, SP = 29 };
const uint32_t PILA = 0x801FFF00;
// The text areas lie 0x1000 bytes apart, well beyond the longest text written here (1000
// characters and some), so filling one does not spill into the next.
const uint32_t TEXTO = 0x80100000, OTRO = 0x80101000, DESTINO = 0x80102000, MONTICULO = 0x80110000;
const uint32_t COMPARADOR = 0x80120000;
const uint32_t SIN_CAMBIO = 0xDEADBEEF;  // v0 before a call

// The library keeps its state in a global array that outlives a machine, so the constructor resets
// the seed, the strtok position and the heap bounds. Building a second machine therefore also
// resets what the first one was using.
struct Maquina : MaquinaPrueba {
    Maquina() {
        bios_biblioteca_estado[BIBLIOTECA_SEMILLA] = 0x24040001;
        bios_biblioteca_estado[BIBLIOTECA_STRTOK] = 0;
        bios_biblioteca_estado[BIBLIOTECA_MONTICULO_INICIO] = bios_biblioteca_estado[BIBLIOTECA_MONTICULO_FIN] = 0;
        ctx.r[SP] = PILA;
        // int comparar(const int *a, const int *b) { return *a - *b; }
        const uint32_t comparador[] = {0x8C880000, 0x8CA90000, 0x03E00008, 0x01091023};
        for (int i = 0; i < 4; i++) w32(COMPARADOR + 4 * i, comparador[i]);
    }
    // Makes one library call and returns v0. The first four arguments go in a0 to a3 and the fifth
    // at sp+16, just above the 16 bytes the calling convention reserves for the register
    // arguments. Because v0 is loaded with a marker first, a function that leaves it alone can be
    // told from one that returns 0.
    uint32_t llamar(uint32_t numero, uint32_t a0 = 0, uint32_t a1 = 0, uint32_t a2 = 0, uint32_t a3 = 0,
                    uint32_t quinto = 0) {
        ctx.r[A0] = a0;
        ctx.r[A1] = a1;
        ctx.r[A2] = a2;
        ctx.r[A3] = a3;
        ctx.r[V0] = SIN_CAMBIO;
        w32(PILA + 16, quinto);
        motor_juego_arrancado = 1;
        bios_trampolin(&ctx, 0xA0, numero);
        return ctx.r[V0];
    }

    uint32_t r8(uint32_t dir) { return bus_leer8(&ctx, dir); }
    // The loop runs one step past the text to write the terminator, so n characters take n + 1
    // guest bytes. A shorter text laid over a longer one leaves the old tail after its terminator,
    // which the copy tests rely on.
    void poner(uint32_t dir, const std::string &s) {
        for (size_t i = 0; i <= s.size(); i++) bus_escribir8(&ctx, dir + (uint32_t)i, i < s.size() ? (uint8_t)s[i] : 0);
    }
    std::string texto(uint32_t dir) {
        std::string s;
        for (uint32_t c; (c = r8(dir)) != 0; dir++) s += (char)c;
        return s;
    }
    // Reads a fixed count instead of stopping at a zero, so terminators and the bytes behind them
    // can be compared too.
    std::string bytes(uint32_t dir, size_t n) {
        std::string s;
        for (size_t i = 0; i < n; i++) s += (char)r8(dir + (uint32_t)i);
        return s;
    }
};

// ---------------------------------------------------------------------------

TEST(BibliotecaNumeros, LectorDeNumeros) {
    const uint32_t STRTOUL = 0x0C, STRTOL = 0x0D, ATOI = 0x10, ATOL = 0x11;
    // A prefix in the text overrides the base argument. " -0x1F" with base 10 skips the blank,
    // takes the sign, switches to 16 and gives -(1*16 + 15) = -31, ending at offset 6; "0b101"
    // with base 16 gives 5. A plus sign is not accepted, so "+5" gives 0. A fin of -1 means that
    // the function reports no end.
    struct Caso {
        uint32_t funcion;
        const char *texto;
        int32_t base;
        uint32_t valor;
        int fin;  // offset of the first unread character
    } casos[] = {
        {STRTOL, " -0x1F", 10, (uint32_t)-31, 6},
        {STRTOUL, "0b101", 16, 5, 5},
        {ATOI, "017", 10, 15, -1},
        {STRTOL, "o17", 10, 15, 3},
        {ATOI, "+5", 10, 0, -1},
        {STRTOL, "\t\n\v\f\r 42z", 0, 42, 8},
        {STRTOL, "zz", 36, 36 * 35 + 35, 2},
        {STRTOL, "19", 1, 19, 2},        // outside 2-36: base 10
        {STRTOL, "19", 37, 19, 2},
        {STRTOL, "777", 8, 511, 3},
        {STRTOL, "0x", 10, 0, 2},        // the prefix is taken even with no digit after it
        {STRTOL, "0B12", 10, 1, 3},
        {STRTOL, "017", 10, 17, 3},      // only atoi reads a bare 0 as octal
        {STRTOUL, "-5", 10, 0, 0},       // unsigned: no sign at all
        {STRTOUL, "4294967297", 10, 1, 10},  // wraps in 32 bits
        {STRTOL, "-2147483648", 10, 0x80000000u, 11},
        {ATOI, "08", 10, 0, -1},         // octal, 8 is no digit
        {ATOL, "-0x10", 10, (uint32_t)-16, -1},
        {ATOI, " +", 10, 0, -1},
        {ATOI, "#1", 10, 0, -1},
    };
    for (const Caso &c : casos) {
        Maquina m;
        m.poner(TEXTO, c.texto);
        m.w32(OTRO, SIN_CAMBIO);
        // The comparison picks out strtoul and strtol, the two numbers up to 0x0D, which take an
        // end pointer in a1; atoi and atol get 0 there.
        uint32_t v = m.llamar(c.funcion, TEXTO, c.funcion <= STRTOL ? OTRO : 0, (uint32_t)c.base);
        EXPECT_EQ(v, c.valor) << c.texto;
        if (c.fin >= 0) {
            EXPECT_EQ(m.r32(OTRO), TEXTO + (uint32_t)c.fin) << c.texto;
        }
    }
    Maquina m;
    m.w32(OTRO, SIN_CAMBIO);
    EXPECT_EQ(m.llamar(STRTOL, 0, OTRO, 10), 0u) << "texto nulo";
    EXPECT_EQ(m.r32(OTRO), SIN_CAMBIO) << "un texto nulo no escribe el final";
}

// Here the return value is the end address and the number goes through the second argument. "
// -12ab" stores -12 and returns TEXTO + 4, the address of the 'a'. The same end address is left in
// guest memory at sp-16.
TEST(BibliotecaNumeros, AtobGuardaElFinBajoLaPila) {
    Maquina m;
    m.poner(TEXTO, " -12ab");
    m.w32(OTRO, 0);
    EXPECT_EQ(m.llamar(0x12, TEXTO, OTRO), TEXTO + 4);
    EXPECT_EQ(m.r32(OTRO), (uint32_t)-12);
    EXPECT_EQ(m.r32(PILA - 16), TEXTO + 4);
    // A null text writes nothing: the word already there comes back; no result address.
    m.w32(PILA - 16, 0x1234);
    EXPECT_EQ(m.llamar(0x12, 0, 0), 0x1234u);
    m.poner(TEXTO, "0x10");
    // With no place to store the number the text is still parsed: "0x10" is consumed to its end,
    // four characters on.
    EXPECT_EQ(m.llamar(0x12, TEXTO, 0), TEXTO + 4);
}

TEST(BibliotecaNumeros, DigitosMayusculasYValorAbsoluto) {
    // Digit and case functions look at the low byte: 0x141 counts as 'A', so its digit value is
    // 10, and 0x161 becomes 'A'. Bytes outside the ASCII letters come back unchanged but cut to 8
    // bits, as 0x1E1 gives 0xE1. A character that is no digit gives 9999999. The absolute value of
    // 0x80000000 is itself, because negating it wraps.
    struct Caso {
        uint32_t funcion, a0, v0;
    } casos[] = {
        {0x0A, '7', 7},        {0x0A, 'a', 10},         {0x0A, 'Z', 35},         {0x0A, '#', 9999999},
        {0x0A, 0x141, 10},     {0x0A, 0, 9999999},      {0x25, 'q', 'Q'},        {0x25, 'Q', 'Q'},
        {0x25, 0x1E1, 0xE1},   {0x25, 0x161, 'A'},      {0x26, 'Q', 'q'},        {0x26, '@', '@'},
        {0x26, 0xC1, 0xC1},    {0x0E, (uint32_t)-5, 5}, {0x0F, 5, 5},            {0x0E, 0x80000000u, 0x80000000u},
    };
    Maquina m;
    for (const Caso &c : casos) EXPECT_EQ(m.llamar(c.funcion, c.a0), c.v0) << std::hex << c.funcion << " " << c.a0;
}

// Each step sets seed = seed * 1103515245 + 12345 and returns bits 16 to 30. From seed 1 the new
// seed is 1103527590, and 1103527590 >> 16 is 16838, the first value expected.
TEST(BibliotecaNumeros, RandEsElDeAnsiC) {
    Maquina m;
    EXPECT_EQ(m.llamar(0x30, 1), SIN_CAMBIO) << "srand deja v0";
    // The well-known first values of the ANSI C example generator with seed 1.
    for (uint32_t esperado : {16838u, 5758u, 10113u, 17515u, 31051u}) EXPECT_EQ(m.llamar(0x2F), esperado);
    Maquina n;  // after start-up the seed is 0x24040001
    uint32_t semilla = 0x24040001u * 1103515245u + 12345u;
    EXPECT_EQ(n.llamar(0x2F), (semilla >> 16) & 0x7FFF);
}

// ---------------------------------------------------------------------------

TEST(BibliotecaTextos, Comparaciones) {
    const uint32_t STRCMP = 0x17, STRNCMP = 0x18;
    // The result is the difference of the first unequal bytes, with the terminator counting as 0,
    // so "ab" against "abc" gives 0 - 'c' = -99. Null pointers are ordered instead of read: two
    // nulls are equal, and a single null sorts before any text, giving -1 or 1.
    struct Caso {
        uint32_t funcion;
        const char *a, *b;  // null: guest address 0
        uint32_t n;
        int32_t v0;
    } casos[] = {
        {STRCMP, "abc", "abc", 0, 0},
        {STRCMP, "abc", "abd", 0, 'c' - 'd'},
        {STRCMP, "ab", "abc", 0, -'c'},
        {STRCMP, "\x80", "\x7f", 0, -128 - 127},  // signed bytes
        {STRCMP, nullptr, nullptr, 0, 0},
        {STRCMP, nullptr, "x", 0, -1},
        {STRCMP, "x", nullptr, 0, 1},
        {STRNCMP, "abcx", "abcy", 3, 0},
        {STRNCMP, "abcx", "abcy", 4, 'x' - 'y'},
        {STRNCMP, "a", "b", 0, 0},
        {STRNCMP, "ab", "ab", 100, 0},
    };
    for (const Caso &c : casos) {
        Maquina m;
        if (c.a) m.poner(TEXTO, c.a);
        if (c.b) m.poner(OTRO, c.b);
        EXPECT_EQ((int32_t)m.llamar(c.funcion, c.a ? TEXTO : 0, c.b ? OTRO : 0, c.n), c.v0)
            << (c.a ? c.a : "(nulo)") << " / " << (c.b ? c.b : "(nulo)") << " n " << c.n;
    }
}

TEST(BibliotecaTextos, CopiasYConcatenacion) {
    const uint32_t STRCAT = 0x15, STRNCAT = 0x16, STRCPY = 0x19, STRNCPY = 0x1A;
    // In the strncpy case with n = 5, "ab" is padded with three zeros, so bytes 0 to 4 change
    // while the 'z' at index 5 and the terminator at 6 survive. With n = 3 and a longer source no
    // terminator is added: "abc" is followed by the old 'z'. A negative count copies nothing yet
    // still returns the destination.
    struct Caso {
        uint32_t funcion;
        const char *destino, *origen;
        int32_t n;
        std::string resultado;  // the first 8 bytes of the destination
    } casos[] = {
        {STRCAT, "ab", "cd", 0, std::string("abcd\0xxx", 8)},
        {STRNCAT, "ab", "cdef", 2, std::string("abcd\0xxx", 8)},
        {STRNCAT, "ab", "c", 5, std::string("abc\0xxxx", 8)},
        {STRNCAT, "ab", "cd", -1, std::string("ab\0xxxxx", 8)},
        {STRCPY, "zzzz", "ab", 0, std::string("ab\0z\0xxx", 8)},
        {STRNCPY, "zzzzzz", "ab", 5, std::string("ab\0\0\0z\0x", 8)},
        {STRNCPY, "zzzz", "abcdef", 3, std::string("abcz\0xxx", 8)},
        {STRNCPY, "zzzz", "ab", 0, std::string("zzzz\0xxx", 8)},
        {STRNCPY, "zzzz", "ab", -4, std::string("zzzz\0xxx", 8)},
    };
    for (const Caso &c : casos) {
        Maquina m;
        // The area is filled with x before the real destination goes on top, so a write beyond the
        // expected end shows up in the eight bytes compared.
        m.poner(DESTINO, "xxxxxxxx");
        m.poner(DESTINO, c.destino);
        m.poner(OTRO, c.origen);
        EXPECT_EQ(m.llamar(c.funcion, DESTINO, OTRO, (uint32_t)c.n), DESTINO) << c.destino << " + " << c.origen;
        EXPECT_EQ(m.bytes(DESTINO, 8), c.resultado) << c.destino << " + " << c.origen << " n " << c.n;
    }
    Maquina m;
    m.poner(OTRO, "ab");
    // A null on either side gives 0, even where the other pointer is valid, and the valid text
    // must stay as it was.
    for (uint32_t f : {STRCAT, STRNCAT, STRCPY, STRNCPY}) {
        EXPECT_EQ(m.llamar(f, 0, OTRO, 2), 0u) << f;
        EXPECT_EQ(m.llamar(f, OTRO, 0, 2), 0u) << f;
    }
    EXPECT_EQ(m.texto(OTRO), "ab");
}

TEST(BibliotecaTextos, Busquedas) {
    const uint32_t STRLEN = 0x1B, INDEX = 0x1C, RINDEX = 0x1D, STRCHR = 0x1E, STRRCHR = 0x1F, STRPBRK = 0x20,
                   STRSPN = 0x21, STRCSPN = 0x22, STRSTR = 0x24;
    // Offset 0 is a real answer, as when strstr looks for an empty text and returns s itself, so
    // "not found" needs a value of its own.
    const uint32_t NADA = 0xFFFFFFFF;  // expected 0 (not an address)
    struct Caso {
        uint32_t funcion;
        const char *s;
        const char *otro;  // the set or substring; null: a1 is the character
        uint32_t caracter;
        uint32_t esperado;  // offset into s, a length, or NADA
    } casos[] = {
        {STRLEN, "hola", nullptr, 0, 4},
        {STRLEN, "", nullptr, 0, 0},
        {INDEX, "banana", nullptr, 'n', 2},
        {STRCHR, "banana", nullptr, 0x16E, 2},  // the low byte counts
        {STRCHR, "banana", nullptr, 0, 6},
        {STRCHR, "banana", nullptr, 'x', NADA},
        {RINDEX, "banana", nullptr, 'n', 4},
        {STRRCHR, "banana", nullptr, 0, 6},
        {STRRCHR, "banana", nullptr, 'x', NADA},
        {STRPBRK, "banana", "xn", 0, 2},
        {STRPBRK, "banana", "xyz", 0, NADA},
        {STRPBRK, "banana", "", 0, NADA},
        {STRSPN, "banana", "ab", 0, 2},
        {STRSPN, "banana", "abn", 0, 6},
        {STRCSPN, "banana", "n", 0, 2},
        {STRCSPN, "banana", "xyz", 0, 6},
        {STRSTR, "banana", "nan", 0, 2},
        {STRSTR, "banana", "", 0, 0},
        {STRSTR, "banana", "nab", 0, NADA},
        {STRSTR, "ban", "bana", 0, NADA},
    };
    for (const Caso &c : casos) {
        Maquina m;
        m.poner(TEXTO, c.s);
        if (c.otro) m.poner(OTRO, c.otro);
        uint32_t v = m.llamar(c.funcion, TEXTO, c.otro ? OTRO : c.caracter);
        // These three return counts, which are compared as they are; the other functions return
        // guest addresses, so the offset is added to TEXTO. Searching for character 0 finds the
        // terminator, hence offset 6 in "banana".
        bool es_longitud = c.funcion == STRLEN || c.funcion == STRSPN || c.funcion == STRCSPN;
        uint32_t esperado = c.esperado == NADA ? 0 : es_longitud ? c.esperado : TEXTO + c.esperado;
        EXPECT_EQ(v, esperado) << std::hex << c.funcion << " " << c.s << " " << (c.otro ? c.otro : "");
    }
    Maquina m;
    m.poner(OTRO, "a");
    // A null s gives 0 both from the functions that return an address and from those that return a
    // length.
    for (uint32_t f : {STRLEN, INDEX, RINDEX, STRCHR, STRRCHR, STRPBRK, STRSPN, STRCSPN, STRSTR})
        EXPECT_EQ(m.llamar(f, 0, OTRO), 0u) << "s nulo en " << std::hex << f;
    m.poner(TEXTO, "a");
    EXPECT_EQ(m.llamar(STRSTR, TEXTO, 0), 0u);
}

TEST(BibliotecaTextos, StrtokTrabajaEnSuCopia) {
    // After a token the whole run of delimiters is skipped, so "a,,b" gives two tokens and "ab,"
    // has no empty one at the end. With no delimiters the whole text is one token.
    struct Caso {
        const char *texto, *delimitadores;
        std::vector<std::string> fichas;  // then 0
    } casos[] = {
        {"a,,b", ",", {"a", "b"}},
        {",x", ",", {"", "x"}},  // leading delimiters are not skipped
        {"uno dos\ttres", " \t", {"uno", "dos", "tres"}},
        {"ab,", ",", {"ab"}},
        {"", ",", {}},
        {"sin", "", {"sin"}},
    };
    for (const Caso &c : casos) {
        Maquina m;
        m.poner(TEXTO, c.texto);
        m.poner(OTRO, c.delimitadores);
        uint32_t s = TEXTO;
        for (const std::string &f : c.fichas) {
            uint32_t v = m.llamar(0x23, s, OTRO);
            // Stops the test here, since reading a token at guest address 0 would make no sense.
            ASSERT_NE(v, 0u) << c.texto;
            EXPECT_GE(v, BIOS_STRTOK_BUFFER) << "las fichas apuntan a la copia del núcleo";
            EXPECT_LT(v, BIOS_STRTOK_BUFFER + 256);
            EXPECT_EQ(m.texto(v), f) << c.texto;
            // The first call passes the text; the following ones pass 0 to go on from the saved
            // position.
            s = 0;
        }
        // For the empty text no token was read, so s is still the text and this is the first call.
        // For the others it is the continuation after the last token, and asking again must keep
        // giving 0.
        EXPECT_EQ(m.llamar(0x23, s, OTRO), 0u) << c.texto;
        EXPECT_EQ(m.llamar(0x23, 0, OTRO), 0u) << c.texto;
        EXPECT_EQ(m.texto(TEXTO), c.texto) << "el texto del juego no cambia";
    }
    // A long text is cut at 255 characters.
    Maquina m;
    m.poner(TEXTO, std::string(300, 'q'));
    m.poner(OTRO, ",");
    // 255 characters and the terminator fill exactly 256 bytes, so the next byte, checked below,
    // must still be zero.
    EXPECT_EQ(m.texto(m.llamar(0x23, TEXTO, OTRO)), std::string(255, 'q'));
    EXPECT_EQ(m.r8(BIOS_STRTOK_BUFFER + 256), 0u) << "nada escrito tras la copia";
}

// ---------------------------------------------------------------------------

TEST(BibliotecaMemoria, MemcmpDevuelveElParSiguiente) {
    // On a mismatch the result comes from the pair after the one that differs. "abcd" and "abxy"
    // differ at index 2, yet the value is 'd' - 'y', from index 3. When the mismatch is at the
    // last byte this reads one byte past n. A caller can therefore not take the sign as the order
    // of the two blocks.
    struct Caso {
        const char *a, *b;
        int32_t n, v0;
    } casos[] = {
        {"abcd", "abxy", 4, 'd' - 'y'},
        {"abcdE", "abcxF", 4, 'E' - 'F'},  // difference at the last byte: the bytes beyond n
        {"abcd", "abcd", 4, 0},
        {"a\xff", "b\x01", 2, 0xFF - 0x01},  // unsigned bytes
        {"ab", "xy", 0, 0},
        {"ab", "xy", -1, 0},
    };
    // Both function numbers must behave alike, so every case runs through each of them.
    for (uint32_t funcion : {0x2Du, 0x29u})
        for (const Caso &c : casos) {
            Maquina m;
            m.poner(TEXTO, c.a);
            m.poner(OTRO, c.b);
            EXPECT_EQ((int32_t)m.llamar(funcion, TEXTO, OTRO, (uint32_t)c.n), c.v0) << c.a << " " << c.b;
        }
    Maquina m;
    EXPECT_EQ(m.llamar(0x2D, 0, OTRO, 4), 0u);
    EXPECT_EQ(m.llamar(0x2D, TEXTO, 0, 4), 0u);
}

TEST(BibliotecaMemoria, MemmoveYLasCopias) {
    // With the areas apart and n = 4, five bytes arrive; even n = 0 moves one. With the
    // destination 2 above the source the ranges overlap: exactly "0123" is written over "2345",
    // and the untouched "67" follows it. Copying forwards there would overwrite source bytes
    // before they were read.
    struct Caso {
        int32_t destino;  // offset from the source
        int32_t n;
        std::string tras;  // 8 bytes at the destination afterwards
    } casos[] = {
        {16, 4, "01234zzz"},  // apart: one byte more than n
        {16, 0, "0zzzzzzz"},
        {2, 4, "012367zz"},   // overlapping, backwards: n bytes
        {-2, 4, "01232345"},  // source above: forwards
        {0, 4, "01234567"},
    };
    for (const Caso &c : casos) {
        Maquina m;
        m.poner(TEXTO, "01234567");
        m.poner(TEXTO + 8, std::string(24, 'z'));
        uint32_t d = TEXTO + (uint32_t)c.destino;
        if (c.destino >= 8) m.poner(d, "zzzzzzzz");
        EXPECT_EQ(m.llamar(0x2C, d, TEXTO, (uint32_t)c.n), d);
        EXPECT_EQ(m.bytes(d, 8), c.tras) << "destino " << c.destino << " n " << c.n;
    }
    Maquina m;
    m.poner(TEXTO, "abcdef");
    m.poner(DESTINO, "zzzzzz");
    EXPECT_EQ(m.llamar(0x2C, 0, TEXTO, 3), 0u);
    // A negative count makes memmove return 0, whereas memcpy below returns its destination and
    // copies nothing.
    EXPECT_EQ(m.llamar(0x2C, DESTINO, TEXTO, (uint32_t)-1), 0u);
    EXPECT_EQ(m.llamar(0x2A, DESTINO, TEXTO, 3), DESTINO);  // memcpy
    EXPECT_EQ(m.texto(DESTINO), "abczzz");
    EXPECT_EQ(m.llamar(0x2A, DESTINO, TEXTO, (uint32_t)-3), DESTINO);
    EXPECT_EQ(m.llamar(0x2A, 0, TEXTO, 3), 0u);
    // The source comes first and is also what is returned. Two bytes from TEXTO + 3, "de", replace
    // the first two of "abczzz".
    EXPECT_EQ(m.llamar(0x27, TEXTO + 3, DESTINO, 2), TEXTO + 3);  // bcopy (src, dst, n)
    EXPECT_EQ(m.texto(DESTINO), "deczzz");
    EXPECT_EQ(m.llamar(0x27, TEXTO, DESTINO, 0), TEXTO);
    EXPECT_EQ(m.llamar(0x27, 0, DESTINO, 2), 0u);
    EXPECT_EQ(m.texto(DESTINO), "deczzz");
    // Overlapping forward copy repeats the pattern, as a byte loop does.
    EXPECT_EQ(m.llamar(0x2A, TEXTO + 1, TEXTO, 4), TEXTO + 1);
    EXPECT_EQ(m.texto(TEXTO), "aaaaaf");
}

TEST(BibliotecaMemoria, RellenoYBusquedaDeBytes) {
    Maquina m;
    m.poner(DESTINO, "zzzzzz");
    EXPECT_EQ(m.llamar(0x2B, DESTINO, 0x141, 3), DESTINO);  // memset takes the low byte
    EXPECT_EQ(m.llamar(0x28, DESTINO + 3, 2), DESTINO + 3);  // bzero
    EXPECT_EQ(m.bytes(DESTINO, 6), std::string("AAA\0\0z", 6));
    // For a count of zero or less both fills return 0, not the address, and the six bytes checked
    // afterwards must not have changed.
    for (uint32_t n : {0u, (uint32_t)-1}) {
        EXPECT_EQ(m.llamar(0x2B, DESTINO, 'q', n), 0u);
        EXPECT_EQ(m.llamar(0x28, DESTINO, n), 0u);
    }
    EXPECT_EQ(m.llamar(0x2B, 0, 'q', 3), 0u);
    EXPECT_EQ(m.bytes(DESTINO, 6), std::string("AAA\0\0z", 6));
    m.poner(TEXTO, "hola");
    // The search uses the low byte, so 0x16C is 'l', found at offset 2. The next call stops after
    // two bytes and misses it, and with a count of 5 the terminator itself can be found.
    EXPECT_EQ(m.llamar(0x2E, TEXTO, 0x16C, 4), TEXTO + 2);
    EXPECT_EQ(m.llamar(0x2E, TEXTO, 'l', 2), 0u);
    EXPECT_EQ(m.llamar(0x2E, TEXTO, 0, 5), TEXTO + 4);
    EXPECT_EQ(m.llamar(0x2E, TEXTO, 'h', 0), 0u);
    EXPECT_EQ(m.llamar(0x2E, 0, 'h', 4), 0u);
}

// ---------------------------------------------------------------------------

std::vector<int32_t> leer_enteros(Maquina &m, uint32_t dir, size_t n) {
    std::vector<int32_t> v;
    for (size_t i = 0; i < n; i++) v.push_back((int32_t)m.r32(dir + 4 * (uint32_t)i));
    return v;
}

TEST(BibliotecaOrden, QsortConLaRutinaDelJuego) {
    std::vector<std::vector<int32_t>> casos = {
        {}, {5}, {2, 1}, {1, 2, 3, 4}, {9, 8, 7, 6, 5, 4, 3, 2, 1, 0},
        {3, -1, 3, 0, -1, 7, 3, 2, 2, -100, 50, 3},
        {}};
    // Fills the last, still empty vector with 37 distinct values between -20 and 20 in scattered
    // order: i = 1 gives 7919 % 41 - 20 = 6 - 20 = -14.
    for (int i = 0; i < 37; i++) casos.back().push_back((i * 7919) % 41 - 20);
    for (const auto &c : casos) {
        Maquina m;
        for (size_t i = 0; i < c.size(); i++) m.w32(DESTINO + 4 * (uint32_t)i, (uint32_t)c[i]);
        // A guard word right behind the array, read back after sorting to catch a swap or copy
        // that runs past the last element.
        m.w32(DESTINO + 4 * (uint32_t)c.size(), 0x5A5A5A5A);
        // The comparison routine writes v0 on every call, so finding the marker there afterwards
        // means that the sort puts the caller's v0 back.
        EXPECT_EQ(m.llamar(0x31, DESTINO, (uint32_t)c.size(), 4, COMPARADOR), SIN_CAMBIO);
        std::vector<int32_t> ordenado = c;
        std::sort(ordenado.begin(), ordenado.end());
        EXPECT_EQ(leer_enteros(m, DESTINO, c.size()), ordenado) << c.size() << " elementos";
        EXPECT_EQ(m.r32(DESTINO + 4 * (uint32_t)c.size()), 0x5A5A5A5Au) << "nada fuera del vector";
        // Calling back into guest code must leave the stack pointer where it was.
        EXPECT_EQ(m.ctx.r[SP], PILA);
    }
    // Elements of 12 bytes: the comparator reads the first word, the rest travels with it.
    Maquina m;
    const uint32_t claves[] = {30, 10, 20};
    // The two other words are derived from the key, so after sorting each element can be checked
    // for having moved as a unit.
    for (uint32_t i = 0; i < 3; i++) {
        m.w32(DESTINO + 12 * i, claves[i]);
        m.w32(DESTINO + 12 * i + 4, 0xA000 + claves[i]);
        m.w32(DESTINO + 12 * i + 8, 0xB000 + claves[i]);
    }
    m.llamar(0x31, DESTINO, 3, 12, COMPARADOR);
    for (uint32_t i = 0; i < 3; i++) {
        EXPECT_EQ(m.r32(DESTINO + 12 * i), 10 * (i + 1));
        EXPECT_EQ(m.r32(DESTINO + 12 * i + 4), 0xA000 + 10 * (i + 1));
        EXPECT_EQ(m.r32(DESTINO + 12 * i + 8), 0xB000 + 10 * (i + 1));
    }
    m.w32(DESTINO, 2);
    m.w32(DESTINO + 4, 1);
    m.llamar(0x31, DESTINO, (uint32_t)-2, 4, COMPARADOR);
    EXPECT_EQ(m.r32(DESTINO), 2u) << "n negativo no ordena";
}

TEST(BibliotecaOrden, BsearchYLsearch) {
    const int32_t v[] = {1, 2, 2, 2, 3, 5, 8};
    // With n = 7 the first probe of the binary search is index 3, which holds 2, so key 2 gives
    // index 3 while the linear search stops at index 1. A count of zero or below finds nothing,
    // even though the key is in memory.
    struct Caso {
        int32_t clave;
        int32_t n;
        int bsearch, lsearch;  // element index, -1 none
    } casos[] = {
        {1, 7, 0, 0},  {8, 7, 6, 6},   {2, 7, 3, 1},  // bsearch meets the middle duplicate first
        {5, 7, 5, 5},  {4, 7, -1, -1}, {0, 7, -1, -1}, {9, 7, -1, -1},
        {2, 0, -1, -1}, {2, -3, -1, -1}, {2, 2, 1, 1}, {1, 1, 0, 0},
    };
    for (const Caso &c : casos) {
        Maquina m;
        for (uint32_t i = 0; i < 7; i++) m.w32(DESTINO + 4 * i, (uint32_t)v[i]);
        m.w32(TEXTO, (uint32_t)c.clave);
        auto dir = [](int i) { return i < 0 ? 0u : DESTINO + 4 * (uint32_t)i; };
        // The comparison routine is the fifth argument here, so it reaches the function through
        // the stack, unlike in qsort, where it goes in a3.
        EXPECT_EQ(m.llamar(0x36, TEXTO, DESTINO, (uint32_t)c.n, 4, COMPARADOR), dir(c.bsearch))
            << "bsearch " << c.clave << " n " << c.n;
        EXPECT_EQ(m.llamar(0x35, TEXTO, DESTINO, (uint32_t)c.n, 4, COMPARADOR), dir(c.lsearch))
            << "lsearch " << c.clave << " n " << c.n;
        // The word behind the seven elements must stay zero, also for keys that are missing, such
        // as 4.
        EXPECT_EQ(m.r32(DESTINO + 4 * 7), 0u) << "lsearch no añade";
    }
}

// ---------------------------------------------------------------------------

struct Monticulo : Maquina {
    uint32_t iniciar(uint32_t dir, uint32_t tamano) { return llamar(0x39, dir, tamano); }
    uint32_t malloc_(uint32_t n) { return llamar(0x33, n); }
    void free_(uint32_t p) { llamar(0x34, p); }
    uint32_t cabecera(uint32_t p) { return r32(p - 4); }
    uint32_t inicio() { return bios_biblioteca_estado[BIBLIOTECA_MONTICULO_INICIO]; }
    uint32_t fin() { return bios_biblioteca_estado[BIBLIOTECA_MONTICULO_FIN]; }
};

TEST(BibliotecaMonticulo, InitHeap) {
    // The start is rounded up and the size down to a multiple of 4: MONTICULO + 1 with 0x103
    // becomes MONTICULO + 4 with 0x100. One free block then covers the heap, its payload 0x100 - 4
    // = 0xFC, with the free bit giving 0xFD. The smallest usable heap is 8 bytes, a header and a
    // 4-byte payload, so a size of 6 leaves it empty.
    struct Caso {
        uint32_t dir, tamano;
        uint32_t inicio, fin, cabecera;  // cabecera 0: nothing written
    } casos[] = {
        {MONTICULO, 0x100, MONTICULO, MONTICULO + 0x100, 0xFC | 1},
        {MONTICULO + 1, 0x103, MONTICULO + 4, MONTICULO + 4 + 0x100, 0xFC | 1},
        {MONTICULO, 8, MONTICULO, MONTICULO + 8, 4 | 1},
        {MONTICULO, 6, MONTICULO, MONTICULO, 0},
        {MONTICULO, 0, MONTICULO, MONTICULO, 0},
        {0xFFFFFF00u, 0x1000, 0xFFFFFF00u, 0xFFFFFF00u, 0},  // across the top of memory: empty
    };
    for (const Caso &c : casos) {
        Monticulo m;
        m.w32(c.inicio, 0x77777777);
        EXPECT_EQ(m.iniciar(c.dir, c.tamano), SIN_CAMBIO);
        EXPECT_EQ(m.inicio(), c.inicio) << std::hex << c.dir << " " << c.tamano;
        EXPECT_EQ(m.fin(), c.fin) << std::hex << c.dir << " " << c.tamano;
        if (c.cabecera) {
            EXPECT_EQ(m.r32(c.inicio), c.cabecera);
        }
        // In an empty heap even a request for 0 bytes fails, since it would still need a header
        // and a 4-byte payload.
        if (c.inicio == c.fin) {
            EXPECT_EQ(m.malloc_(0), 0u);
        }
    }
}

TEST(BibliotecaMonticulo, MallocFreeYFusion) {
    Monticulo m;
    m.iniciar(MONTICULO, 0x100);
    // A request for 0 still gets a 4-byte payload, so the next block begins 8 bytes further on.
    uint32_t a = m.malloc_(0);
    EXPECT_EQ(a, MONTICULO + 4);
    EXPECT_EQ(m.cabecera(a), 4u);
    // Sizes are rounded up to 4, so 5 takes a payload of 8. Each pointer is the previous one plus
    // its payload and a 4-byte header: 8 + 4 = 12 from b to c, and 16 + 4 = 20 from c to x.
    uint32_t b = m.malloc_(5), c = m.malloc_(16), x = m.malloc_(4);
    EXPECT_EQ(b, a + 8);
    EXPECT_EQ(m.cabecera(b), 8u);
    EXPECT_EQ(c, b + 12);
    EXPECT_EQ(x, c + 20);
    // Four blocks with their headers take 8, 12, 20 and 8 bytes, and the free block needs 4 for
    // its own header, which leaves 204.
    const uint32_t resto = 0x100 - 8 - 12 - 20 - 8 - 4;
    EXPECT_EQ(m.r32(x + 4), resto | 1u) << "el resto queda libre";
    EXPECT_EQ(m.llamar(0x34, b), SIN_CAMBIO);
    // Freeing changes just the low bit: the size 8 becomes 9, and the block is still separate from
    // its neighbour.
    EXPECT_EQ(m.cabecera(b), 9u);
    m.free_(c);
    m.free_(0);
    // Only the merged space of b and c holds 24 bytes; the 4 left over are not split off.
    uint32_t d = m.malloc_(24);
    // Merging b and c also recovers the header between them: 8 + 4 + 16 = 28 bytes. The 4 left
    // after taking 24 could hold a header but no payload, so the block keeps its full 28.
    EXPECT_EQ(d, b);
    EXPECT_EQ(m.cabecera(d), 28u);
    uint32_t e = m.malloc_(20);
    EXPECT_EQ(e, x + 8);
    // After e, 204 - 20 - 4 = 180 bytes are left, and a request for exactly that much must succeed
    // without splitting.
    EXPECT_EQ(m.malloc_(resto - 20 - 4), e + 24) << "justo lo que queda";
    EXPECT_EQ(m.malloc_(1), 0u) << "lleno";
}

TEST(BibliotecaMonticulo, CallocYRealloc) {
    Monticulo m;
    m.iniciar(MONTICULO, 0x200);
    // Fills the heap with ones, sparing the header in the first word, so that zeros found later
    // can only come from calloc.
    for (uint32_t i = 0; i < 0x200; i += 4)
        if (i) m.w32(MONTICULO + i, 0xFFFFFFFF);
    m.iniciar(MONTICULO, 0x200);
    // 3 * 5 = 15 bytes are cleared inside a 16-byte block, so the last byte keeps its 0xFF.
    uint32_t p = m.llamar(0x37, 3, 5);
    ASSERT_NE(p, 0u);
    EXPECT_EQ(m.cabecera(p), 16u);
    EXPECT_EQ(m.bytes(p, 15), std::string(15, '\0'));
    EXPECT_EQ(m.r8(p + 15), 0xFFu) << "calloc pone a cero el total, no el bloque";
    EXPECT_EQ(m.llamar(0x37, 0x10000, 0x10001), 0u) << "un producto que no cabe en 32 bits";
    EXPECT_EQ(m.llamar(0x37, 0, 5), MONTICULO + 4 + 20) << "total 0: un bloque de 4";

    // Fifteen characters and the terminator fill the 16-byte block exactly, so the text stays
    // readable after realloc has copied the old block.
    m.poner(p, "abcdefghijklmno");
    uint32_t q = m.llamar(0x38, p, 40);
    ASSERT_NE(q, 0u);
    EXPECT_EQ(m.texto(q), "abcdefghijklmno");
    EXPECT_EQ(m.cabecera(p) & 1, 1u) << "el bloque viejo queda libre";
    uint32_t r = m.llamar(0x38, q, 8);  // shrinking copies only 8 bytes
    EXPECT_EQ(m.bytes(r, 8), "abcdefgh");
    // A failed realloc must neither free nor move the block, since the caller still holds the old
    // pointer; a header of 8 means still in use.
    EXPECT_EQ(m.llamar(0x38, r, 0x10000), 0u);
    EXPECT_EQ(m.cabecera(r), 8u) << "sin sitio: el bloque viejo sigue";
    EXPECT_EQ(m.llamar(0x38, r, 0), 0u);
    EXPECT_EQ(m.cabecera(r), 9u) << "tamaño 0: libera";
    EXPECT_NE(m.llamar(0x38, 0, 12), 0u) << "p nulo: malloc";
}

TEST(BibliotecaMonticulo, UnMonticuloRotoDaNulo) {
    // In the third case the first block is in use with 8 bytes, so the next header is at offset
    // 12. Its size 0xFFFFFFF0 leads to 12 + 4 + 0xFFFFFFF0, which wraps to offset 0, and a walk
    // that trusted it would circle for ever.
    struct Caso {
        const char *nombre;
        uint32_t inicio, fin;
        std::vector<uint32_t> cabeceras;  // words from the heap start
        uint32_t pedir;
    } casos[] = {
        // A payload that wraps the address space would point the walk back at this block.
        {"bloque que vuelve sobre sí", MONTICULO, MONTICULO + 0x100, {0xFFFFFFFC}, 8},
        {"bloque libre que vuelve sobre sí", MONTICULO, MONTICULO + 0x100, {0xFFFFFFFD}, 8},
        {"el siguiente vuelve al principio", MONTICULO, MONTICULO + 0x100, {8, 0, 0, 0xFFFFFFF0}, 8},
        {"bloque libre que sale del montículo", MONTICULO, MONTICULO + 0x100, {0x1001}, 8},
        {"fusión con un vecino que sale", MONTICULO, MONTICULO + 0x100, {0x9, 0, 0, 0xFFFFFFF1}, 0x20},
        {"montículo en lo alto de la memoria", 0xFFFFFFF8u, 0xFFFFFFFFu, {}, 4},
        {"fin antes del inicio", MONTICULO + 0x100, MONTICULO, {}, 4},
    };
    for (const Caso &c : casos) {
        Monticulo m;
        for (size_t i = 0; i < c.cabeceras.size(); i++) m.w32(c.inicio + 4 * (uint32_t)i, c.cabeceras[i]);
        // The bounds are set by hand, after the headers, because InitHeap would write a valid
        // first header over the damaged one.
        bios_biblioteca_estado[BIBLIOTECA_MONTICULO_INICIO] = c.inicio;
        bios_biblioteca_estado[BIBLIOTECA_MONTICULO_FIN] = c.fin;
        // Coming back at all is part of the check, as a walk without an end would hang the test.
        // The calloc call below must refuse the same heap.
        EXPECT_EQ(m.malloc_(c.pedir), 0u) << c.nombre;
        EXPECT_EQ(m.llamar(0x37, 1, c.pedir), 0u) << c.nombre;
    }
    // Sizes near 4 GB never round down to a small block.
    Monticulo m;
    m.iniciar(MONTICULO, 0x100);
    // Rounding 0xFFFFFFFF or 0xFFFFFFFD up to a multiple of 4 wraps to 0, which would look like a
    // request for the smallest block.
    for (uint32_t n : {0xFFFFFFFFu, 0xFFFFFFFDu, 0xFFFFFFF0u, 0x80000000u}) EXPECT_EQ(m.malloc_(n), 0u) << std::hex << n;
    // The single free block has a payload of 0xFC, so a request for 0xF8 fits only if the refused
    // requests took nothing from it.
    EXPECT_EQ(m.malloc_(0xF8), MONTICULO + 4) << "el montículo sigue entero";
}

// ---------------------------------------------------------------------------

// Runs printf with the format at TEXTO and up to 8 argument words; returns the
// text that reached the console log.
struct Impresion {
    // What printf left in v0, the number of characters it printed.
    uint32_t cuenta;
    std::string texto;
};
Impresion imprimir(Maquina &m, const std::string &formato, std::vector<uint32_t> args = {}) {
    m.poner(TEXTO, formato);
    // Pads the list with zeros to eight words, so the registers and stack slots hold no leftovers
    // from an earlier call.
    args.resize(8, 0);
    // The format takes a0, so three values fit in a1 to a3 and the fourth starts at sp+16,
    // continuing upwards one word at a time.
    for (uint32_t i = 3; i < 8; i++) m.w32(PILA + 16 + 4 * (i - 3), args[i]);
    m.ctx.r[A0] = TEXTO;
    m.ctx.r[A1] = args[0];
    m.ctx.r[A2] = args[1];
    m.ctx.r[A3] = args[2];
    testing::internal::CaptureStderr();
    bios_trampolin(&m.ctx, 0xA0, 0x3F);
    // The formats used here have no newline, so one is sent afterwards to complete the console
    // line before the capture is read.
    bios_tty_caracter('\n');
    std::string log = testing::internal::GetCapturedStderr();
    std::string texto;
    const std::string prefijo = "[info] juego  ";
    // Takes what follows the prefix on each game line and joins the pieces, so a long text logged
    // in several lines is still compared whole.
    for (size_t i = 0; (i = log.find(prefijo, i)) != std::string::npos;) {
        size_t f = log.find('\n', i);
        texto += log.substr(i + prefijo.size(), f - i - prefijo.size());
        i = f;
    }
    return {m.ctx.r[V0], texto};
}

TEST(BibliotecaPrintf, Conversiones) {
    Maquina m;
    m.poner(OTRO, "hola");
    // An unknown conversion is printed as it stands and takes no argument, so in "%q %d" the 5
    // goes to %d; %f behaves the same way. Size modifiers are accepted without narrowing: %hhx
    // prints 0x1FF in full. A negative width passed through * is dropped, not turned into left
    // alignment, so -4 prints a bare 7. A zero with precision 0 prints nothing, and a null text
    // prints as empty.
    struct Caso {
        const char *formato;
        std::vector<uint32_t> args;
        const char *salida;
    } casos[] = {
        {"[%5d|%-5d|%05d|%+d]", {42, 42, 42, 7}, "[   42|42   |00042|+7]"},
        {"%d %i %u", {(uint32_t)-1, 0x80000000u, (uint32_t)-1}, "-1 -2147483648 4294967295"},
        {"%x %X %o %#x %p", {0xABCDEF01u, 0xabcdef01u, 8, 255, 0x80010000u}, "abcdef01 ABCDEF01 10 0xff 80010000"},
        {"%c%c", {0x141, 'b'}, "Ab"},
        {"%s|%.2s|%6s|%-6s|", {OTRO, OTRO, OTRO, OTRO}, "hola|ho|  hola|hola  |"},
        {"[%s]", {0}, "[]"},
        {"%*d|%*d|%.*d", {4, 7, (uint32_t)-4, 7, 3, 7}, "   7|7|007"},
        {"%ld %hd %lld %hhx", {1, 2, 3, 0x1FF}, "1 2 3 1ff"},
        {"100%% %q %d", {5}, "100% %q 5"},
        {"%5.2f %f %d", {9}, "%f %f 9"},  // no floating point: nothing consumed
        {"%.0d|%.3d|%-05d|", {0, 5, 3}, "|005|3    |"},
        {"fin %", {}, "fin "},
        {"fin %-", {}, "fin "},
        {"%d %d %d %d %d %d %d %d", {1, 2, 3, 4, 5, 6, 7, 8}, "1 2 3 4 5 6 7 8"},
    };
    for (const Caso &c : casos) {
        Impresion r = imprimir(m, c.formato, c.args);
        EXPECT_EQ(r.texto, c.salida) << c.formato;
        EXPECT_EQ(r.cuenta, strlen(c.salida)) << c.formato;
    }
}

TEST(BibliotecaPrintf, Limites) {
    Maquina m;
    // The 960 limit is tested before a conversion starts, not during it. With 950 characters held,
    // "%200d" still begins, would bring the total to 1150 and is cut at 1023; with 960 held it
    // does not begin at all. A width of 999 gives 200 characters, plus one for the bar.
    struct Caso {
        std::string formato;
        std::vector<uint32_t> args;
        uint32_t cuenta;
    } casos[] = {
        {std::string(1000, 'a'), {}, 960},  // stops once 960 characters are held
        {"%999d|", {1}, 201},               // width capped at 200
        {"%.999d|", {1}, 201},
        {std::string(950, 'a') + "%200d", {1}, 1023},  // the output holds at most 1023
        {std::string(959, 'a') + "%200d", {1}, 1023},
        {std::string(960, 'a') + "%d", {1}, 960},
    };
    for (const Caso &c : casos) {
        Impresion r = imprimir(m, c.formato, c.args);
        EXPECT_EQ(r.cuenta, c.cuenta) << c.formato.substr(0, 20) << "…";
        EXPECT_EQ(r.texto.size(), c.cuenta);
    }
    // A guest text is read up to 255 characters.
    m.poner(OTRO, std::string(400, 's'));
    EXPECT_EQ(imprimir(m, "%s", {OTRO}).cuenta, 255u);
}

// ---------------------------------------------------------------------------

// A guest program run by the engine: its FALLO lines, OK count and exit line.
struct Veredicto {
    std::vector<std::string> fallos;
    int oks = 0;
    std::string salida, errores;
};
Veredicto correr_programa(const std::string &nombre) {
    const std::string exe = prueba_build("pruebas/mips/" + nombre + ".exe"), motor = prueba_build("tessarn");
    Veredicto v;
    // A missing guest program or engine is recorded as a failure and an empty verdict comes back,
    // so the caller's own checks fail as well instead of the test aborting here.
    for (const std::string &p : {exe, motor})
        if (!std::filesystem::exists(p)) {
            ADD_FAILURE() << "falta " << p;
            return v;
        }
    ResultadoProceso r = prueba_ejecutar(motor, {"--exe", exe, "--rapido"});
    v.errores = r.errores;
    size_t i = 0;
    while (i < r.errores.size()) {
        size_t f = r.errores.find('\n', i);
        if (f == std::string::npos) f = r.errores.size();
        std::string l = r.errores.substr(i, f - i);
        // 20 is the length of the prefix, so what is kept is the guest's own description of the
        // failed check.
        if (l.rfind("[info] juego  FALLO ", 0) == 0) v.fallos.push_back(l.substr(20));
        if (l.rfind("[info] juego  OK ", 0) == 0) v.oks++;
        if (l.rfind("  salida: ", 0) == 0) v.salida = l;
        i = f + 1;
    }
    return v;
}

TEST(BibliotecaJuego, ProgramaDelJuego) {
    Veredicto v = correr_programa("bios_biblioteca");
    for (const std::string &f : v.fallos) ADD_FAILURE() << "el juego informa: FALLO " << f;
    // A program that stopped early would report no failures either; the count of passed checks
    // rules that out.
    EXPECT_GT(v.oks, 30);
    EXPECT_EQ(v.salida, "  salida: el juego llamó a exit(0)") << v.errores;
}

TEST(BibliotecaJuego, AtofYStrtodDetienenElMotor) {
    for (const char *f : {"atof", "strtod"}) {
        Veredicto v = correr_programa(std::string("bios_") + f);
        // An empty failure list also fits an engine that did not run, so the exit line and the
        // logged error below are needed to show that the call was reached and stopped the engine.
        EXPECT_TRUE(v.fallos.empty()) << f << " volvió al juego";
        EXPECT_EQ(v.salida, "  salida: atof/strtod (excepción de coprocesador en la consola)") << v.errores;
        EXPECT_NE(v.errores.find(std::string("[ERROR] bios   ") + f + " usa la FPU que la consola no tiene\n"),
                  std::string::npos)
            << v.errores;
    }
}

}  // namespace
