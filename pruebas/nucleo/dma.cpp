// DMA controller register rules and the ordering-table clear.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "nucleo/bus.h"
#include "nucleo/dispositivos_nucleo.h"
#include "nucleo/dma.h"
#include "nucleo/planificador.h"
#include "pruebas/comun/maquina.h"

namespace {

struct Maquina : MaquinaPrueba {
    Maquina() : MaquinaPrueba(false) {
        bus_cancelar_evento(EVENTO_VBLANK);
        irq_escribir(0x1F801070, 0);
    }
    void w(uint32_t dir, uint32_t v) { bus_escribir32(&ctx, dir | 0xA0000000u, v); }
    uint32_t r(uint32_t dir) { return bus_leer32(&ctx, dir | 0xA0000000u); }
    uint32_t ram(uint32_t dir) {
        uint32_t v;
        memcpy(&v, ctx.ram + (dir & 0x1FFFFF), 4);
        return v;
    }
};

TEST(Dma, LimpiezaDeTablaDeOrden) {
    Maquina m;
    m.w(0x1F8010F0, 0x08000000);  // channel 6 on
    m.w(0x1F8010E0, 0x80100010);  // MADR: last entry at 0x100010
    m.w(0x1F8010E4, 4);
    m.w(0x1F8010E8, 0x11000002);
    EXPECT_EQ(m.ram(0x100010), 0x10000Cu);
    EXPECT_EQ(m.ram(0x10000C), 0x100008u);
    EXPECT_EQ(m.ram(0x100008), 0x100004u);
    EXPECT_EQ(m.ram(0x100004), 0x00FFFFFFu);
    EXPECT_EQ(m.ram(0x100000), 0u);
    EXPECT_EQ(m.r(0x1F8010E8), 0x00000002u);  // start and trigger cleared
}

TEST(Dma, BcrCeroSonSesentaYCincoMilPalabras) {
    Maquina m;
    m.w(0x1F8010F0, 0x08000000);
    m.w(0x1F8010E0, 0x1FFFFC);
    m.w(0x1F8010E4, 0);
    m.w(0x1F8010E8, 0x11000000);
    uint32_t ultima = (0x1FFFFC - 4 * 0xFFFF) & 0x1FFFFC;
    EXPECT_EQ(m.ram(ultima), 0x00FFFFFFu);
    EXPECT_EQ(m.ram(ultima + 4), ultima);
    EXPECT_EQ(m.ram(ultima - 4), 0u);
}

TEST(Dma, CanalApagadoNoArranca) {
    Maquina m;
    m.w(0x1F8010F0, 0);
    m.w(0x1F8010E0, 0x100010);
    m.w(0x1F8010E4, 4);
    m.w(0x1F8010E8, 0x11000000);
    EXPECT_EQ(m.r(0x1F8010E8), 0x11000002u);  // stored, not started
    m.w(0x1F8010F0, 0x08000000);               // enabling later starts nothing
    EXPECT_EQ(m.ram(0x100010), 0u);
}

TEST(Dma, ReglasDeDicrEInterrupcion) {
    Maquina m;
    m.w(0x1F8010F0, 0x08000000);
    m.w(0x1F8010F4, 0x00C00000);  // master enable, channel 6 enable
    m.w(0x1F8010E4, 1);
    m.w(0x1F8010E8, 0x11000000);
    EXPECT_EQ(m.r(0x1F8010F4), 0xC0C00000u);  // flag 6 and the master flag
    EXPECT_EQ(irq_estado_activo() & 8, 8u);   // IRQ 3 on the rising edge
    // A byte write to 0x1F8010F6 merges into the current word: the set flag bits
    // count as written with 1 and are acknowledged.
    bus_escribir8(&m.ctx, 0xBF8010F6, 0x40);
    EXPECT_EQ(m.r(0x1F8010F4), 0x00400000u);
    m.w(0x1F8010F4, 0x00008000);  // force bit
    EXPECT_EQ(m.r(0x1F8010F4) >> 31, 1u);
    m.w(0x1F8010F4, 0x3F);
    EXPECT_EQ(m.r(0x1F8010F4), 0x3Fu);  // written bits only, master clear
}

TEST(Dma, ListaEnlazadaDejaMadrEnFfffff) {
    Maquina m;
    m.w(0x1F8010F0, 0x00000800);  // channel 2 on
    m.w(0x1F8010A0, 0x100000);
    m.w(0x1F8010A8, 0x01000401);
    EXPECT_EQ(m.r(0x1F8010A0), 0x00FFFFFFu);
}

}  // namespace
