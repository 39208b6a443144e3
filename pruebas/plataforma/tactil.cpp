// The touch pad's icon atlas: its packing and the icons' pixels.
#include "plataforma/tactil.h"

#include <gtest/gtest.h>

#include <cstring>

struct Atlas : ::testing::Test {
    EstadoTactil t;
    void SetUp() override { ASSERT_EQ(tactil_iniciar(&t), 0); }
    void TearDown() override { tactil_liberar(&t); }
    uint32_t px(int icono, int x, int y) {
        const uint8_t *p = t.atlas + ((size_t)(t.iconos[icono][1] + y) * t.atlas_ancho + t.iconos[icono][0] + x) * 4;
        return (uint32_t)p[0] << 24 | p[1] << 16 | p[2] << 8 | p[3];
    }
};

TEST_F(Atlas, EmpaquetadoEnFilas) {
    struct Lugar {
        int icono, x, y, w, h;
    } lugares[] = {
        {0, 0, 0, 128, 128},   {4, 520, 0, 128, 128},   {5, 650, 0, 200, 84},  {6, 0, 130, 200, 84},
        {9, 606, 130, 200, 70}, {10, 808, 130, 200, 70}, {11, 0, 216, 112, 112}, {16, 570, 216, 220, 80},
        {17, 0, 330, 260, 80},  {18, 262, 330, 560, 70}, {19, 824, 330, 112, 112},
    };
    for (const Lugar &l : lugares) {
        EXPECT_EQ(t.iconos[l.icono][0], l.x) << l.icono;
        EXPECT_EQ(t.iconos[l.icono][1], l.y) << l.icono;
        EXPECT_EQ(t.iconos[l.icono][2], l.w) << l.icono;
        EXPECT_EQ(t.iconos[l.icono][3], l.h) << l.icono;
    }
    EXPECT_EQ(t.atlas_ancho, 1024);
    EXPECT_EQ(t.atlas_alto, 442);
    // A second start copies the same pixels.
    EstadoTactil otro;
    ASSERT_EQ(tactil_iniciar(&otro), 0);
    EXPECT_EQ(memcmp(otro.atlas, t.atlas, (size_t)t.atlas_ancho * t.atlas_alto * 4), 0);
    tactil_liberar(&otro);
}

TEST_F(Atlas, Pixeles) {
    struct Caso {
        int icono, x, y;
        uint32_t rgba;
    } casos[] = {
        {2, 0, 0, 0x00000000},     {2, 64, 4 + 1, 0xC9C9D0EE},  // outside; the rim band, premultiplied
        {2, 64, 64, 0x0B0B0E8C},                             // the fill
        {2, 64 + 27, 64, 0xFF6B6BFF},                        // the ring of radius 0.21 w
        {0, 1, 1, 0x00000000},     {0, 64, 100, 0x0B0B0E8C},
        {5, 75, 27, 0xF7F7FCFF},                             // "L1": the L's first column, cells of 5
        {5, 80, 27, 0x0B0B0E8C},                             // a blank cell
        {19, 56, 40, 0xF7F7FCFF},                            // the beetle's white head
    };
    for (const Caso &c : casos)
        EXPECT_EQ(px(c.icono, c.x, c.y), c.rgba) << c.icono << " (" << c.x << "," << c.y << ") " << std::hex
                                                 << px(c.icono, c.x, c.y);
}
