// Where two state blobs differ, as comparison mode describes it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "nucleo/comparar.h"

namespace {

const size_t RAM = 580, SCRATCH = RAM + 2 * 1024 * 1024, DISPOSITIVOS = SCRATCH + 1024;

struct Par {
    std::vector<uint8_t> a = std::vector<uint8_t>(DISPOSITIVOS + 64), b = a;
    void palabra(std::vector<uint8_t> &v, size_t off, uint32_t w) { memcpy(&v[off], &w, 4); }
    int zonas(std::string *texto, bool *real, int max = 4) {
        char buf[512];
        int z = comparar_diferencias(a.data(), b.data(), a.size(), buf, sizeof buf, max, real);
        *texto = buf;
        return z;
    }
};

TEST(Comparar, Diferencias) {
    struct Caso {
        const char *nombre;
        std::vector<std::pair<size_t, uint32_t>> en_a;  // words changed in the translated state
        int zonas;
        bool real;
        std::string texto;
    } casos[] = {
        {"pc, ciclos y EPC no cuentan", {{144, 1}, {148, 2}, {152, 3}, {212, 4}}, 0, false, ""},
        {"registro", {{8 + 2 * 4, 0x3F}}, 1, true, " v0: trad 0000003F / interp 00000000"},
        {"hi y lo", {{136, 1}, {140, 2}}, 2, true, " hi: trad 00000001 / interp 00000000 lo: trad 00000002 / interp 00000000"},
        {"cop0 solo", {{156 + 12 * 4, 0x401}}, 1, false, " cop0[12]: trad 00000401 / interp 00000000"},
        {"gte", {{284 + 33 * 4, 9}}, 1, true, " gte control1: trad 00000009 / interp 00000000"},
        {"una palabra de RAM", {{RAM + 0x100, 0x00FF0000}}, 1, true, " [80000100]: trad 00FF0000 / interp 00000000"},
        {"tramo de RAM", {{RAM + 0x200, 1}, {RAM + 0x204, 1}}, 1, true, " [80000200..80000204] (5 bytes)"},
        {"scratchpad", {{SCRATCH + 8, 0x100}}, 1, true, " [1F800008]: trad 00000100 / interp 00000000"},
        {"dispositivos", {{DISPOSITIVOS + 4, 1}, {DISPOSITIVOS + 40, 1}}, 1, false, " dispositivos (+4)"},
    };
    for (const Caso &c : casos) {
        Par p;
        for (auto &w : c.en_a) p.palabra(p.a, w.first, w.second);
        std::string texto;
        bool real = false;
        EXPECT_EQ(p.zonas(&texto, &real), c.zonas) << c.nombre;
        EXPECT_EQ(real, c.real) << c.nombre;
        EXPECT_EQ(texto, c.texto) << c.nombre;
    }
}

TEST(Comparar, TramosLargosYZonasSinDescribir) {
    Par p;
    // Differing bytes with gaps under 8 join; a run stops after 256 bytes.
    for (size_t k = 0; k < 600; k += 4) p.a[RAM + 0x1000 + k] = 1;
    p.a[RAM + 0x2000] = 1;
    p.palabra(p.a, 8 + 31 * 4, 5);  // ra
    std::string texto;
    bool real;
    int z = p.zonas(&texto, &real, 2);
    EXPECT_EQ(z, 5);  // ra, three runs, the lone byte
    EXPECT_EQ(texto, " ra: trad 00000005 / interp 00000000 [80001000..800010FC] (253 bytes)");
}

}  // namespace
