// Guest memory map: mirrors, segments, scratchpad, expansion, ROM, cache control and
// the out-of-map incidents.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "nucleo/bios.h"
#include "nucleo/bus.h"

namespace {

struct Memoria {
    CpuContexto ctx{};
    Memoria() {
        ctx.ram = (uint8_t *)calloc(RAM_TAMANO + 16, 1);
        ctx.scratchpad = (uint8_t *)calloc(SCRATCHPAD_TAMANO + 16, 1);
    }
    ~Memoria() {
        free(ctx.ram);
        free(ctx.scratchpad);
    }
};

TEST(Bus, EspejosYSegmentosDeLaRam) {
    Memoria m;
    bus_escribir32(&m.ctx, 0x80000000, 0xA1B2C3D4);
    for (uint32_t dir : {0x80000000u, 0x00000000u, 0xA0000000u, 0x00600000u, 0x80200000u})
        EXPECT_EQ(bus_leer32(&m.ctx, dir), 0xA1B2C3D4u) << std::hex << dir;
    EXPECT_EQ(bus_leer8(&m.ctx, 0x00000001), 0xC3u);
    EXPECT_EQ(bus_leer16(&m.ctx, 0x80000002), 0xA1B2u);
    bus_escribir16(&m.ctx, 0xA0000002, 0x1234);
    EXPECT_EQ(bus_leer32(&m.ctx, 0x00000000), 0x1234C3D4u);
}

TEST(Bus, ScratchpadSoloFueraDeKseg1) {
    Memoria m;
    bus_escribir32(&m.ctx, 0x1F800010, 0x55667788);
    EXPECT_EQ(bus_leer32(&m.ctx, 0x9F800010), 0x55667788u);
    EXPECT_EQ(m.ctx.scratchpad[0x10], 0x88);
    uint32_t antes = bus_fuera_de_mapa;
    testing::internal::CaptureStderr();
    EXPECT_EQ(bus_leer8(&m.ctx, 0xBF800010), 0u);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(bus_fuera_de_mapa, antes + 1);
}

TEST(Bus, ExpansionRomYControlDeCache) {
    Memoria m;
    EXPECT_EQ(bus_leer16(&m.ctx, 0x1F000000), 0xFFFFu);
    EXPECT_EQ(bus_leer8(&m.ctx, 0x1F000003), 0xFFu);
    EXPECT_EQ(bus_leer32(&m.ctx, 0x1F000004), 0xFFFFFFFFu);
    bios_rom[0x100] = 0x11;
    bios_rom[0x101] = 0x22;
    bios_rom[0x102] = 0x33;
    bios_rom[0x103] = 0x44;
    EXPECT_EQ(bus_leer32(&m.ctx, 0xBFC00102), 0x44332211u);  // aligned down to the width
    EXPECT_EQ(bus_leer16(&m.ctx, 0xBFC00103), 0x4433u);
    bus_escribir32(&m.ctx, 0xBFC00100, 0);  // ignored
    EXPECT_EQ(bios_rom[0x100], 0x11);
    bus_escribir32(&m.ctx, 0xFFFE0130, 0x1E988);
    EXPECT_EQ(bus_leer32(&m.ctx, 0xFFFE0130), 0x1E988u);
    EXPECT_EQ(bus_leer32(&m.ctx, 0xFFFE0134), 0u);
    uint32_t antes = bus_fuera_de_mapa;
    testing::internal::CaptureStderr();
    bus_escribir16(&m.ctx, 0xFFFE0130, 1);   // narrow writes there are out of the map
    bus_escribir8(&m.ctx, 0x1F000000, 1);    // so are writes to the expansion area
    EXPECT_EQ(bus_leer32(&m.ctx, 0x81000000), 0u);  // extended memory not reserved
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(bus_fuera_de_mapa, antes + 3);
    EXPECT_EQ(bus_leer32(&m.ctx, 0xFFFE0130), 0x1E988u);
}

TEST(Bus, SoloSeInformanLosPrimeros32FueraDeMapa) {
    Memoria m;
    testing::internal::CaptureStderr();
    for (int i = 0; i < 40; i++) bus_leer32(&m.ctx, 0x1E000000);
    std::string log = testing::internal::GetCapturedStderr();
    size_t lineas = 0;
    for (size_t p = log.find("fuera de mapa"); p != std::string::npos; p = log.find("fuera de mapa", p + 1)) lineas++;
    // Other tests in this process may have used some of the 32 already.
    EXPECT_LE(lineas, 32u);
    EXPECT_GE(bus_fuera_de_mapa, 40u);
    testing::internal::CaptureStderr();
    bus_leer32(&m.ctx, 0x1E000000);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(Bus, LineaDeFueraDeMapa) {
    // A fresh process would print the first one; here check the text of one line.
    Memoria m;
    if (bus_fuera_de_mapa >= 32) GTEST_SKIP() << "the 32 logged incidents were used by another test";
    testing::internal::CaptureStderr();
    bus_escribir32(&m.ctx, 0x1E000010, 0xBEEF);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[aviso] mem    sw fuera de mapa 1E000010 (=0000BEEF)\n");
}

}  // namespace
