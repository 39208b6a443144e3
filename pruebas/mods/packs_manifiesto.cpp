// Texture replacement by origin: the disc-file cache, origins hashed against Python's
// reading of the same file, the flags, joined strips, the notices and the live editor.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "mods/imagenes.h"
#include "mods/manifiesto.h"
#include "mods/packs.h"
#include "pruebas/mods/packs_apoyo.h"

namespace {

struct Manifiesto : PacksPrueba {
    void SetUp() override {
        PacksPrueba::SetUp();
        packs_poner_disco();
        packs_vaciar_disco();
    }
    std::vector<uint8_t> archivo_disco(const std::string &nombre) {
        return packs_leer(packs_disco_arbol() + "/DATA/" + nombre);
    }
};

TEST_F(Manifiesto, DiscoRangoLeeSoloLoPedido) {
    std::vector<uint8_t> mrg = archivo_disco("WA_MRG.MRG");
    const int64_t n = (int64_t)mrg.size();
    const uint8_t *d = nullptr;
    uint32_t t = 0;
    uint64_t l = packs_disco_lecturas();
    ASSERT_EQ(packs_disco_rango("WA_MRG.MRG", n - 1, 1, &d, &t), 0);
    EXPECT_EQ(t, (uint32_t)n);
    EXPECT_EQ(d[n - 1], mrg.back());
    EXPECT_EQ(packs_disco_lecturas() - l, 1u);
    EXPECT_EQ(packs_disco_rango("WA_MRG.MRG", n - 1, 2, &d, &t), -1);
    EXPECT_EQ(packs_disco_rango("WA_MRG.MRG", n, 1, &d, &t), -1);
    EXPECT_EQ(packs_disco_rango("WA_MRG.MRG", -1, 1, &d, &t), -1);
    EXPECT_EQ(packs_disco_rango("WA_MRG.MRG", 0, INT64_MAX, &d, &t), -1);
    EXPECT_EQ(packs_disco_rango("WA_MRG.MRG", 0, n, nullptr, nullptr), 0);  // the whole file

    packs_vaciar_disco();
    l = packs_disco_lecturas();
    ASSERT_EQ(packs_disco_rango("WA_MRG.MRG", 0x1FFE, 4, &d, &t), 0);  // crosses a sector boundary
    EXPECT_EQ(memcmp(d + 0x1FFE, mrg.data() + 0x1FFE, 4), 0);
    ASSERT_EQ(packs_disco_rango("WA_MRG.MRG", 0x1FFF, 2, &d, &t), 0);
    EXPECT_EQ(packs_disco_lecturas() - l, 2u);

    std::vector<uint8_t> raiz = packs_leer(packs_disco_arbol() + "/RAIZ.BIN");
    ASSERT_EQ(packs_disco_rango("RAIZ.BIN", 0, (int64_t)raiz.size(), &d, &t), 0);  // not under DATA/
    EXPECT_EQ(memcmp(d, raiz.data(), raiz.size()), 0);
    EXPECT_EQ(packs_disco_rango("NADA.BIN", 0, 1, &d, &t), -1);
    EXPECT_EQ(packs_disco_rango(std::string(128, 'A').c_str(), 0, 1, &d, &t), -1);
    EXPECT_EQ(packs_archivo_disco(""), nullptr);
}

TEST_F(Manifiesto, CincoArchivosYCompleto) {
    uint64_t l = packs_disco_lecturas();
    for (const char *n : {"A.BIN", "B.BIN", "C.BIN", "D.BIN", "E.BIN"}) ASSERT_EQ(packs_disco_rango(n, 0, 1, nullptr, nullptr), 0);
    EXPECT_EQ(packs_disco_lecturas() - l, 5u);
    ASSERT_EQ(packs_disco_rango("B.BIN", 0, 1, nullptr, nullptr), 0);  // still cached
    EXPECT_EQ(packs_disco_lecturas() - l, 5u);
    ASSERT_EQ(packs_disco_rango("A.BIN", 0, 1, nullptr, nullptr), 0);  // the oldest went
    EXPECT_EQ(packs_disco_lecturas() - l, 6u);

    std::vector<uint8_t> tiras = archivo_disco("TIRAS.BIN");
    const uint8_t *d = nullptr;
    uint32_t t = 0;
    l = packs_disco_lecturas();
    ASSERT_EQ(packs_disco_completo("TIRAS.BIN", &d, &t), 0);
    EXPECT_EQ(packs_disco_lecturas() - l, tiras.size() / 2048);
    ASSERT_EQ(t, tiras.size());
    EXPECT_EQ(memcmp(d, tiras.data(), t), 0);
    EXPECT_EQ(packs_archivo_disco("TIRAS.BIN")->leidos, nullptr);
    ASSERT_EQ(packs_disco_rango("TIRAS.BIN", 5000, 100, &d, &t), 0);
    EXPECT_EQ(packs_disco_lecturas() - l, tiras.size() / 2048);
}

}  // namespace
