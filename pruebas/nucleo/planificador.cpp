// Scheduler order and limits, the interrupt controller's register rules.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "nucleo/bus.h"
#include "nucleo/planificador.h"

namespace {

// Each test builds one of these to get a fresh context installed as motor_cpu. VBlank is cancelled
// after the scheduler starts, so a test sees the events it arms itself, and writing 0 to both
// interrupt registers masks and acknowledges all lines. The destructor clears motor_cpu because it
// points into this object.
struct Reloj {
    CpuContexto ctx{};
    Reloj() {
        motor_cpu = &ctx;
        bus_iniciar_planificador();
        bus_cancelar_evento(EVENTO_VBLANK);
        irq_escribir(0x1F801074, 0);
        irq_escribir(0x1F801070, 0);
    }
    ~Reloj() { motor_cpu = nullptr; }
};

// Lives outside the test because a lambda that captures nothing can't reach locals; the test
// clears it before use.
std::vector<int> orden;

TEST(Planificador, MismoVencimientoGanaElSlotMenor) {
    Reloj r;
    orden.clear();
    auto f = [](uint64_t arg, CpuContexto *) { orden.push_back((int)arg); };
    bus_programar_evento(7, 100, f, 7);
    bus_programar_evento(5, 100, f, 5);
    bus_programar_evento(6, 50, f, 6);
    EXPECT_LE(r.ctx.proximo_evento, 50u);  // arming only moves the poll earlier
    bus_recalcular_vencimiento();
    EXPECT_EQ(r.ctx.proximo_evento, 50u);
    r.ctx.ciclos = 100;
    bus_correr_eventos();
    EXPECT_EQ(orden, (std::vector<int>{6, 5, 7}));
    // With the three events run and none armed again, the due time is the all-ones value.
    EXPECT_EQ(r.ctx.proximo_evento, ~0ull);
}

TEST(Planificador, SeisentaYCuatroLlamadasComoMucho) {
    Reloj r;
    static int n;
    n = 0;
    // The callback re-arms its own slot with delay 0, so it is due again at once. It fetches its
    // function from the slot because a lambda can't name itself.
    bus_programar_evento(9, 0, [](uint64_t, CpuContexto *) {
        n++;
        bus_programar_evento(9, 0, bus_evento(9)->funcion, 0);
    }, 0);
    bus_correr_eventos();
    EXPECT_EQ(n, 64);
    EXPECT_EQ(r.ctx.proximo_evento, r.ctx.ciclos);  // still due
}

TEST(Planificador, InterrupcionPendienteAdelantaElSondeo) {
    Reloj r;
    bus_programar_evento(5, 1000, [](uint64_t, CpuContexto *) {}, 0);
    // 0x401 sets IEc (bit 0) and the mask bit for the hardware interrupt line (bit 10); the test
    // at the end clears bit 0 alone.
    r.ctx.cop0[COP0_SR] = 0x401;
    irq_escribir(0x1F801074, 1u << 4);
    bus_pedir_irq(4);
    r.ctx.ciclos = 10;
    // A stale value: recalculating must give the current cycle, 10, and not the event's 1000.
    r.ctx.proximo_evento = 999;
    bus_recalcular_vencimiento();
    EXPECT_TRUE(bus_irq_pendiente(&r.ctx));
    EXPECT_EQ(r.ctx.proximo_evento, 10u);
    r.ctx.cop0[COP0_SR] = 0x400;  // IEc off: not pending
    EXPECT_FALSE(bus_irq_pendiente(&r.ctx));
}

TEST(Planificador, RegistrosDeInterrupcion) {
    Reloj r;
    for (int l : {0, 2, 5}) bus_pedir_irq(l);
    irq_escribir(0x1F801070, 0xFFFFFFFB);  // acknowledges bit 2 only
    EXPECT_EQ(irq_leer(0x1F801070), 0x21u);
    irq_escribir(0x1F801074, 0xFFFFFFFF);
    EXPECT_EQ(irq_leer(0x1F801074), 0x7FFu);
    EXPECT_EQ(irq_leer(0x1F801075), 0x7u);  // byte 1 of I_MASK
    // The uncached mirror at 0xBF801070 reaches the same status register through the bus.
    EXPECT_EQ(bus_leer32(&r.ctx, 0xBF801070), 0x21u);
}

TEST(Planificador, VblankSeReprogramaDesdeElCicloEnQueCorrio) {
    Reloj r;
    bus_iniciar_planificador();
    // Arm a replacement VBlank-like event: the real one needs the whole frame hook.
    static uint64_t corrio;
    bus_programar_evento(EVENTO_VBLANK, CICLOS_POR_CUADRO, [](uint64_t, CpuContexto *c) {
        corrio = c->ciclos;
        bus_programar_evento(EVENTO_VBLANK, CICLOS_POR_CUADRO, bus_evento(EVENTO_VBLANK)->funcion, 0);
    }, 0);
    r.ctx.ciclos = CICLOS_POR_CUADRO + 100;  // the poll came 100 cycles late
    bus_correr_eventos();
    EXPECT_EQ(corrio, CICLOS_POR_CUADRO + 100);
    // The new delay counts from the cycle the callback ran in, so the 100 cycles of lateness carry
    // over into the next due time.
    EXPECT_EQ(bus_evento(EVENTO_VBLANK)->vencimiento, 2 * CICLOS_POR_CUADRO + 100);
}

}  // namespace
