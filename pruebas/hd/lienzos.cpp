// The canvas table: sizes and their limits, handles, the full table's one line, reuse
// of freed records, and what dead handles answer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hd/medios.h"
#include "nucleo/registro.h"

namespace {

TEST(Lienzos, PantallaYLibres) {
    struct Caso {
        int32_t pedida, escala, ancho, alto;
    } casos[] = {{0, 1, 320, 240}, {-3, 1, 320, 240}, {3, 3, 960, 720}, {8, 8, 2560, 1920}, {12, 8, 2560, 1920}};
    for (const Caso &c : casos) {
        IdImagenHd id = lienzo_pantalla(c.pedida);
        ASSERT_NE(id, 0u) << c.pedida;
        int32_t w = -1, h = -1;
        uint8_t *p = lienzo_pixeles(id, &w, &h);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(lienzo_escala(id), c.escala);
        EXPECT_EQ(w, c.ancho);
        EXPECT_EQ(h, c.alto);
        EXPECT_EQ(p[(size_t)w * h * 4 - 1], 0);  // made transparent black
        lienzo_liberar(id);
    }
    testing::internal::CaptureStderr();
    IdImagenHd grande = lienzo_crear(4096, 16384);
    EXPECT_NE(grande, 0u);
    EXPECT_EQ(lienzo_escala(grande), 1);
    lienzo_liberar(grande);
    EXPECT_EQ(lienzo_crear(4097, 1), 0u);
    EXPECT_EQ(lienzo_crear(1, 16385), 0u);
    EXPECT_EQ(lienzo_crear(1, 0), 0u);
    EXPECT_EQ(lienzo_crear(0, 1), 0u);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(Lienzos, TablaLlenaYReuso) {
    int antes = registro_nivel;
    registro_nivel = 2;
    std::vector<IdImagenHd> ids;
    for (uint32_t i = 0; i < LIENZOS_MAX; i++) {
        IdImagenHd id = i % 2 ? lienzo_crear(2, 3) : lienzo_pantalla(1);
        ASSERT_EQ(id, LIENZO_BASE + i);  // the lowest free record, in order
        ids.push_back(id);
    }
    testing::internal::CaptureStderr();
    EXPECT_EQ(lienzo_crear(1, 1), 0u);
    EXPECT_EQ(lienzo_crear(1, 1), 0u);
    EXPECT_EQ(lienzo_pantalla(1), 0u);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[aviso] mods   lienzos: se acabaron los 512 (una textura propia no se arma)\n");

    // A freed record is handed out again, lowest first.
    lienzo_liberar(ids[300]);
    lienzo_liberar(ids[5]);
    EXPECT_EQ(lienzo_crear(7, 7), ids[5]);
    int32_t w = 0, h = 0;
    ASSERT_NE(lienzo_pixeles(ids[5], &w, &h), nullptr);
    EXPECT_EQ(w, 7);
    EXPECT_EQ(h, 7);
    EXPECT_EQ(lienzo_pantalla(2), ids[300]);
    EXPECT_EQ(lienzo_escala(ids[300]), 2);
    testing::internal::CaptureStderr();
    EXPECT_EQ(lienzo_crear(1, 1), 0u);  // full again: silent now
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    for (IdImagenHd id : ids) lienzo_liberar(id);
    registro_nivel = antes;
}

TEST(Lienzos, AsasMuertas) {
    IdImagenHd id = lienzo_crear(4, 4);
    lienzo_liberar(id);
    lienzo_liberar(id);  // twice is harmless
    for (IdImagenHd malo : {0u, id, LIENZO_BASE - 1, LIENZO_BASE + LIENZOS_MAX, 0xFFFFFFFFu}) {
        int32_t w = 77, h = 88;
        EXPECT_EQ(lienzo_pixeles(malo, &w, &h), nullptr);
        EXPECT_EQ(w, 77);  // outputs untouched
        EXPECT_EQ(h, 88);
        EXPECT_EQ(lienzo_escala(malo), 1);
        lienzo_llenar(malo, 0xFFFFFFFFu);
        lienzo_rectangulo(malo, 0, 0, 4, 4, 0, 0xFFFFFFFFu, 0xFFFFFFFFu);
        lienzo_estrella(malo, 2, 2, 2, 0xFFFFFFFFu);
        lienzo_marco(malo, 0, 0, 4, 4, 1, 0xFFFFFFFFu);
    }
}

TEST(Lienzos, Llenar) {
    IdImagenHd id = lienzo_crear(3, 2);
    int32_t w, h;
    uint8_t *p = lienzo_pixeles(id, &w, &h);
    lienzo_llenar(id, 0x11223344u);
    for (int i = 0; i < 6; i++) {
        EXPECT_EQ(p[4 * i + 0], 0x11);
        EXPECT_EQ(p[4 * i + 1], 0x22);
        EXPECT_EQ(p[4 * i + 2], 0x33);
        EXPECT_EQ(p[4 * i + 3], 0x44);
    }
    lienzo_llenar(id, 0);  // no blend: transparent replaces
    for (int i = 0; i < 24; i++) EXPECT_EQ(p[i], 0);
    lienzo_liberar(id);
}

TEST(Lienzos, Mezcla) {
    struct Caso {
        uint8_t antes[4];
        int32_t r, g, b, a;
        uint8_t despues[4];
    } casos[] = {
        {{0, 0, 0, 0}, 255, 0, 0, 128, {255, 0, 0, 128}},
        {{0, 0, 0, 255}, 255, 0, 0, 128, {128, 0, 0, 255}},
        {{9, 8, 7, 6}, 255, 255, 255, 0, {9, 8, 7, 6}},
        {{9, 8, 7, 6}, 255, 255, 255, -5, {9, 8, 7, 6}},
        {{9, 8, 7, 6}, 1, 2, 3, 255, {1, 2, 3, 255}},
        {{9, 8, 7, 6}, 1, 2, 3, 400, {1, 2, 3, 255}},
        // d = 200, i = 155: o = 121 + 100 = 221; red (200*200*155/255 + 10*100)/221 = 114
        {{200, 0, 50, 200}, 10, 250, 50, 100, {114, 113, 50, 221}},
    };
    for (const Caso &c : casos) {
        uint8_t p[4] = {c.antes[0], c.antes[1], c.antes[2], c.antes[3]};
        lienzo_mezclar_pixel(p, c.r, c.g, c.b, c.a);
        for (int k = 0; k < 4; k++) EXPECT_EQ(p[k], c.despues[k]) << "canal " << k << " a " << c.a;
    }
}

}  // namespace
