// The "PS-X EXE" packer, checked against binutils: the header must carry what
// readelf and nm say about the linked program, the text must be what objcopy
// makes of it, and broken input must fail without leaving a file behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "pruebas/comun/apoyo.h"

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// A file that cannot be opened comes back as an empty vector, not as an error; the minimum-size
// assertions in the tests turn that into a failure. The streambuf iterator copies raw bytes, where
// a formatted one would skip whitespace values.
static Bytes leer(const std::string &ruta) {
    std::ifstream f(ruta, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), {});
}

// The stream is a temporary, so it is flushed and closed when the statement ends, before the
// packer reads the file. Opening truncates, so a shorter case leaves no tail of the previous one.
static void escribir(const std::string &ruta, const Bytes &b) {
    std::ofstream(ruta, std::ios::binary).write((const char *)b.data(), (std::streamsize)b.size());
}

// Each byte is widened to unsigned before the shift, since a top byte of 0x80 or more would
// overflow a signed int. There is no bounds check: o + 4 must not exceed the size. Bytes 00 00 01
// 80 give 0x80010000.
static uint32_t le32(const Bytes &b, size_t o) {
    return (uint32_t)b[o] | (uint32_t)b[o + 1] << 8 | (uint32_t)b[o + 2] << 16 | (uint32_t)b[o + 3] << 24;
}

static void poner32(Bytes &b, size_t o, uint32_t v) {
    for (int i = 0; i < 4; i++) b[o + i] = (uint8_t)(v >> (8 * i));
}

// The first executable match in PATH order wins and empty entries are skipped. With no match the
// result is still a full path, under /usr/bin.
static std::string en_path(const std::string &nombre) {
    const char *p = getenv("PATH");
    std::stringstream s(p ? p : "/usr/bin");
    std::string dir;
    while (std::getline(s, dir, ':'))
        if (!dir.empty() && access((dir + "/" + nombre).c_str(), X_OK) == 0) return dir + "/" + nombre;
    return "/usr/bin/" + nombre;
}

// Value of a symbol as nm prints it (sign-extended to 64 bits for KSEG0).
static uint32_t simbolo(const std::string &nm, const std::string &nombre) {
    std::stringstream s(nm);
    std::string valor, tipo, sim;
    // Reading three words per symbol needs a value on every line, as in a fully linked program.
    // The cast keeps the low half: ffffffff80010000 becomes 0x80010000.
    while (s >> valor >> tipo >> sim)
        if (sim == nombre) return (uint32_t)strtoull(valor.c_str(), nullptr, 16);
    // ADD_FAILURE marks the test as failed but lets it continue, so it works in a function that
    // returns a value, where ASSERT macros do not compile.
    ADD_FAILURE() << "nm no conoce " << nombre;
    return 0;
}

static std::string empaquetador() { return prueba_build("tools/empaquetar_exe"); }

static std::string texto_plano(const std::string &elf, const std::string &salida) {
    ResultadoProceso r = prueba_ejecutar(en_path("mipsel-linux-gnu-objcopy"), {"-O", "binary", elf, salida});
    EXPECT_EQ(r.estado, 0) << r.errores;
    return salida;
}

TEST(Empaquetar, LaCabeceraDiceLoQueDicenReadelfYNm) {
    for (const char *nombre : {"demo", "diferencial"}) {
        SCOPED_TRACE(nombre);
        const std::string elf = prueba_build(std::string("pruebas/mips/") + nombre + "/" + nombre + ".elf");
        const Bytes exe = leer(prueba_build(std::string("pruebas/mips/") + nombre + ".exe"));
        // 4096 is the 2048-byte header plus one block of text, so the fixed header offsets read
        // below exist.
        ASSERT_GE(exe.size(), 4096u) << "falta el programa " << nombre << " (¿se compiló todo el árbol?)";
        const Bytes texto = leer(texto_plano(elf, prueba_carpeta() + "/" + nombre + ".bin"));
        ResultadoProceso cab = prueba_ejecutar(en_path("mipsel-linux-gnu-readelf"), {"-h", elf});
        ResultadoProceso nm = prueba_ejecutar(en_path("mipsel-linux-gnu-nm"), {elf});
        ASSERT_EQ(cab.estado, 0);
        ASSERT_EQ(nm.estado, 0);
        size_t e = cab.salida.find("Entry point address:");
        ASSERT_NE(e, std::string::npos);
        // 20 is the length of the label searched for; strtoul skips the spaces after it and
        // accepts the 0x prefix in base 16.
        uint32_t entrada = (uint32_t)strtoul(cab.salida.c_str() + e + 20, nullptr, 16);

        EXPECT_EQ(std::string(exe.begin(), exe.begin() + 8), "PS-X EXE");
        EXPECT_EQ(le32(exe, 0x10), entrada);
        EXPECT_EQ(le32(exe, 0x10), simbolo(nm.salida, "_start"));
        EXPECT_EQ(le32(exe, 0x18), 0x80010000u);
        // Together the next three checks pin the size to the text rounded up to 2048: 5000 bytes
        // must give 6144, and 4096 must stay 4096 because the upper bound is strict.
        uint32_t tam = le32(exe, 0x1C);
        EXPECT_EQ(tam % 2048, 0u);
        EXPECT_GE(tam, texto.size());
        EXPECT_LT(tam, texto.size() + 2048);
        ASSERT_EQ(exe.size(), 2048u + tam);
        EXPECT_TRUE(std::equal(texto.begin(), texto.end(), exe.begin() + 2048)) << "el texto no es el de objcopy";
        EXPECT_TRUE(std::all_of(exe.begin() + 2048 + (long)texto.size(), exe.end(), [](uint8_t b) { return b == 0; }));
        uint32_t bss = simbolo(nm.salida, "__bss_start"), fin = simbolo(nm.salida, "_end");
        EXPECT_EQ(le32(exe, 0x28), bss);
        EXPECT_EQ(le32(exe, 0x2C), fin - bss);
        EXPECT_EQ(le32(exe, 0x2C) % 4, 0u);
        // The bound is the end of the unpadded text, so BSS may start inside the zero padding:
        // 5000 bytes end at 0x80011388, while the padding runs to 0x80011800.
        EXPECT_GE(bss, 0x80010000u + (uint32_t)texto.size()) << "el BSS pisa el texto";
        EXPECT_EQ(le32(exe, 0x30), 0x801FFF00u);
        EXPECT_EQ(le32(exe, 0x34), 0u);
    }
}

TEST(Empaquetar, LaPilaPedidaVaALaCabecera) {
    const std::string elf = prueba_build("pruebas/mips/demo/demo.elf");
    const std::string bin = texto_plano(elf, prueba_carpeta() + "/demo.bin");
    for (const char *pila : {"0", "0x80100000"}) {
        SCOPED_TRACE(pila);
        const std::string salida = prueba_carpeta() + "/pila.exe";
        ResultadoProceso r = prueba_ejecutar(empaquetador(), {elf, bin, salida, "--pila", pila});
        ASSERT_EQ(r.estado, 0) << r.errores;
        // Base 0 lets the same strings be read as decimal or hexadecimal, and an explicit 0 must
        // reach the header as 0.
        EXPECT_EQ(le32(leer(salida), 0x30), (uint32_t)strtoul(pila, nullptr, 0));
        EXPECT_FALSE(fs::exists(salida + ".tmp"));
    }
    // The trailing g makes the number malformed; bad arguments exit with 2, while bad input files
    // exit with 1.
    ResultadoProceso r = prueba_ejecutar(empaquetador(), {elf, bin, prueba_carpeta() + "/x.exe", "--pila", "0x1g"});
    EXPECT_EQ(r.estado, 2);
}

TEST(Empaquetar, RechazaEntradasRotasSinDejarArchivo) {
    const std::string elf_bueno = prueba_build("pruebas/mips/demo/demo.elf");
    const Bytes elf = leer(elf_bueno);
    ASSERT_GT(elf.size(), 200u);
    const Bytes bin = leer(texto_plano(elf_bueno, prueba_carpeta() + "/bueno.bin"));
    ResultadoProceso nm = prueba_ejecutar(en_path("mipsel-linux-gnu-nm"), {elf_bueno});
    const uint32_t bss = simbolo(nm.salida, "__bss_start");
    const uint32_t ph = le32(elf, 0x1C);  // first program header: the loadable segment
    // Type 1 is PT_LOAD. The cases below patch this entry at +8 (virtual address), +16 (file size)
    // and +20 (memory size), so they depend on it being the loadable one.
    ASSERT_EQ(le32(elf, ph), 1u);
    struct Caso {
        const char *nombre;
        std::function<void(Bytes &, Bytes &)> romper;
    };
    // Each case breaks one property of a valid pair. In the ELF header, byte 4 is the class, 5 the
    // byte order, 0x12 the machine, 0x18 the entry and 0x1C the program header offset; 40 bytes is
    // shorter than the 52-byte header.
    const Caso casos[] = {
        {"no es un ELF", [](Bytes &e, Bytes &) { e = Bytes{'h', 'o', 'l', 'a'}; }},
        {"ELF cortado", [](Bytes &e, Bytes &) { e.resize(40); }},
        {"64 bits", [](Bytes &e, Bytes &) { e[4] = 2; }},
        {"big-endian", [](Bytes &e, Bytes &) { e[5] = 2; }},
        {"otra máquina", [](Bytes &e, Bytes &) { e[0x12] = 3; }},
        {"segmentos fuera del archivo", [](Bytes &e, Bytes &) { poner32(e, 0x1C, 0xFFFFFFF0u); }},
        {"entrada fuera del texto", [](Bytes &e, Bytes &) { poner32(e, 0x18, 0x80000000u); }},
        {"texto fuera de la RAM", [ph](Bytes &e, Bytes &) { poner32(e, ph + 8, 0x1F000000u); }},
        {"texto en el núcleo", [ph](Bytes &e, Bytes &) { poner32(e, ph + 8, 0x80000000u); }},
        {"más archivo que memoria", [ph](Bytes &e, Bytes &) { poner32(e, ph + 16, le32(e, ph + 20) + 4); }},
        {"imagen plana de otro tamaño", [](Bytes &, Bytes &b) { b.push_back(0); }},
        {"sin segmentos cargables", [ph](Bytes &e, Bytes &) { poner32(e, ph, 0); }},
        {"BSS encima del texto", [bss](Bytes &e, Bytes &) {
             // Every copy of __bss_start's value (the symbol table) moves into the text.
             for (size_t i = 0; i + 4 <= e.size(); i++)
                 if (le32(e, i) == bss) poner32(e, i, 0x80010010u);
         }},
    };
    for (const Caso &c : casos) {
        SCOPED_TRACE(c.nombre);
        // Fresh copies keep one case's damage out of the next.
        Bytes e = elf, b = bin;
        c.romper(e, b);
        const std::string pe = prueba_carpeta() + "/roto.elf", pb = prueba_carpeta() + "/roto.bin",
                          salida = prueba_carpeta() + "/roto.exe";
        escribir(pe, e);
        escribir(pb, b);
        // Clearing any earlier output makes the absence checks below speak for this run alone;
        // removing a missing file is not an error.
        fs::remove(salida);
        ResultadoProceso r = prueba_ejecutar(empaquetador(), {pe, pb, salida});
        EXPECT_EQ(r.estado, 1) << r.errores;
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test.
        EXPECT_EQ(r.errores.rfind("empaquetar_exe: ", 0), 0u) << r.errores;
        EXPECT_FALSE(fs::exists(salida));
        EXPECT_FALSE(fs::exists(salida + ".tmp"));
    }
    // Missing arguments count as a usage error, whereas a flat image that does not exist counts as
    // failed input.
    EXPECT_EQ(prueba_ejecutar(empaquetador(), {elf_bueno}).estado, 2);
    EXPECT_EQ(prueba_ejecutar(empaquetador(), {elf_bueno, prueba_carpeta() + "/no_existe.bin", prueba_carpeta() + "/x.exe"}).estado, 1);
}
