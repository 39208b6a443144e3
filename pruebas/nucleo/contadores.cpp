// Root counters computed from the cycle counter: sources, wrap, flags and events.
#include <gtest/gtest.h>

#include "nucleo/contadores.h"
#include "nucleo/planificador.h"

namespace {

struct Reloj {
    CpuContexto ctx{};
    Reloj() {
        motor_cpu = &ctx;
        bus_iniciar_planificador();
        bus_cancelar_evento(EVENTO_VBLANK);
        bus_iniciar_contadores();
        irq_escribir(0x1F801070, 0);
    }
    ~Reloj() { motor_cpu = nullptr; }
};

const uint32_t MODO = 0x1F801104, VALOR = 0x1F801100, OBJETIVO = 0x1F801108;
uint32_t reg(int n, uint32_t base) { return base + 0x10 * (uint32_t)n; }

TEST(Contadores, FuentesDeReloj) {
    struct Caso {
        int n;
        uint32_t modo;
        uint64_t ciclos;
        uint32_t valor;
    } casos[] = {
        {0, 0x000, 1000, 1000}, {0, 0x100, 1000, 200},   {1, 0x100, 2146 * 3 + 5, 3},
        {1, 0x000, 70000, 70000 - 0x10000}, {2, 0x200, 800, 100}, {2, 0x100, 800, 800},
    };
    for (const Caso &c : casos) {
        Reloj r;
        contador_escribir(reg(c.n, MODO), c.modo);
        r.ctx.ciclos = c.ciclos;
        EXPECT_EQ(contador_leer(reg(c.n, VALOR)), c.valor) << c.n << " " << std::hex << c.modo;
    }
}

TEST(Contadores, VueltaEnElObjetivoYBanderas) {
    Reloj r;
    contador_escribir(reg(2, OBJETIVO), 100);
    contador_escribir(reg(2, MODO), 0x08);  // reset at target
    r.ctx.ciclos = 250;
    EXPECT_EQ(contador_leer(reg(2, VALOR)), 50u);
    // The flag is set again on every read past the wrap, and cleared by a mode read.
    EXPECT_EQ(contador_leer(reg(2, MODO)) & 0x1800, 0x800u);
    EXPECT_EQ(contador_leer(reg(2, MODO)) & 0x1800, 0x800u);
    contador_escribir(reg(2, OBJETIVO), 0);  // 0 wraps at 0x10000
    r.ctx.ciclos = 250 + 0x10000;
    contador_escribir(reg(2, MODO), 0x08);
    r.ctx.ciclos += 0x10005;
    EXPECT_EQ(contador_leer(reg(2, VALOR)), 5u);
    // Without reset at target the 0xFFFF flag is the one set.
    contador_escribir(reg(0, MODO), 0);
    r.ctx.ciclos += 0x10001;
    EXPECT_EQ(contador_leer(reg(0, MODO)) & 0x1C00, 0x1400u);
}

TEST(Contadores, InterrupcionEnElObjetivo) {
    Reloj r;
    r.ctx.cop0[COP0_SR] = 0;
    contador_escribir(reg(1, OBJETIVO), 300);
    contador_escribir(reg(1, MODO), 0x10);  // IRQ at target, once
    const EventoPlanificador *e = bus_evento(EVENTO_CONTADOR0 + 1);
    ASSERT_TRUE(e->activo);
    EXPECT_EQ(e->vencimiento, 300u);
    r.ctx.ciclos = 300;
    bus_correr_eventos();
    EXPECT_EQ(irq_estado_activo() & (1u << 5), 1u << 5);
    EXPECT_FALSE(bus_evento(EVENTO_CONTADOR0 + 1)->activo);
    // With repeat, the next one is placed a whole wrap later.
    contador_escribir(reg(1, MODO), 0x58);
    r.ctx.ciclos += 300;
    bus_correr_eventos();
    EXPECT_TRUE(bus_evento(EVENTO_CONTADOR0 + 1)->activo);
    EXPECT_EQ(bus_evento(EVENTO_CONTADOR0 + 1)->vencimiento, r.ctx.ciclos + 300);
}

}  // namespace
