// Interpreter decisions on top of MIPS I: load delay, delay slots, REGIMM, the
// multiply/divide latency, check points, returns and stops. Programs are
// hand-assembled into guest RAM and run in-process.
#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "nucleo/bios.h"
#include "nucleo/bus.h"
#include "nucleo/interprete.h"
#include "nucleo/motor.h"
#include "nucleo/motor_interno.h"
#include "nucleo/planificador.h"
#include "nucleo/rt.h"
#include "pruebas/comun/maquina.h"

namespace {

// Register numbers.
enum { ZERO = 0, V0 = 2, A0 = 4, T0 = 8, T1 = 9, T2 = 10, SP = 29, RA = 31 };

uint32_t r_tipo(uint32_t rs, uint32_t rt, uint32_t rd, uint32_t sa, uint32_t fn) {
    return (rs << 21) | (rt << 16) | (rd << 11) | (sa << 6) | fn;
}
uint32_t i_tipo(uint32_t op, uint32_t rs, uint32_t rt, int32_t imm) {
    return (op << 26) | (rs << 21) | (rt << 16) | ((uint32_t)imm & 0xFFFF);
}
uint32_t addiu(int rt, int rs, int imm) { return i_tipo(0x09, rs, rt, imm); }
uint32_t addi(int rt, int rs, int imm) { return i_tipo(0x08, rs, rt, imm); }
uint32_t lui(int rt, int imm) { return i_tipo(0x0F, 0, rt, imm); }
uint32_t ori(int rt, int rs, int imm) { return i_tipo(0x0D, rs, rt, imm); }
uint32_t lw(int rt, int off, int base) { return i_tipo(0x23, base, rt, off); }
uint32_t lwl(int rt, int off, int base) { return i_tipo(0x22, base, rt, off); }
uint32_t lwr(int rt, int off, int base) { return i_tipo(0x26, base, rt, off); }
uint32_t sw(int rt, int off, int base) { return i_tipo(0x2B, base, rt, off); }
uint32_t addu(int rd, int rs, int rt) { return r_tipo(rs, rt, rd, 0, 0x21); }
uint32_t add(int rd, int rs, int rt) { return r_tipo(rs, rt, rd, 0, 0x20); }
uint32_t mult(int rs, int rt) { return r_tipo(rs, rt, 0, 0, 0x18); }
uint32_t mflo(int rd) { return r_tipo(0, 0, rd, 0, 0x12); }
uint32_t jr(int rs) { return r_tipo(rs, 0, 0, 0, 0x08); }
uint32_t beq(int rs, int rt, int off) { return i_tipo(0x04, rs, rt, off); }
uint32_t regimm(int rs, int rt, int off) { return i_tipo(0x01, rs, rt, off); }
uint32_t jal(uint32_t dir) { return (0x03u << 26) | ((dir >> 2) & 0x3FFFFFF); }
const uint32_t NOP = 0;

const uint32_t BASE = 0x80010000, VUELTA = 0x80001E00;

struct Maquina : MaquinaPrueba {
    std::string motivo;
    bool detenido = false;

    Maquina() { ctx.r[SP] = 0x801FFF00; }
    // Runs a function at BASE expected to return to VUELTA.
    void correr(const std::vector<uint32_t> &palabras) {
        cargar(BASE, palabras);
        ctx.r[RA] = VUELTA;
        motor_juego_arrancado = 1;
        if (setjmp(motor_punto_salida) == 0) {
            if (setjmp(motor_punto_reinicio) == 0) {
                interp_ejecutar(&ctx, BASE, VUELTA, 1);
                return;
            }
            motivo = "reinicio";
        } else {
            motivo = motor_motivo_salida ? motor_motivo_salida : "";
        }
        detenido = true;
    }
};

TEST(Interprete, RetardoDeCarga) {
    // Word at 0x80020000 is 77; t0 starts 1.
    struct Caso {
        const char *nombre;
        uint32_t despues;  // instruction right after the load
        uint32_t t0, t1;
    } casos[] = {
        {"la carga se ve una instrucción más tarde", addu(T1, T0, ZERO), 77, 1},
        {"una escritura en la ranura de carga gana", addiu(T0, ZERO, 5), 5, 0},
        {"una instrucción sin destino deja pasar la carga", NOP, 77, 0},
    };
    for (const Caso &c : casos) {
        Maquina m;
        bus_escribir32(&m.ctx, 0x80020000, 77);
        m.ctx.r[T0] = 1;
        m.correr({lui(T2, 0x8002), lw(T0, 0, T2), c.despues, jr(RA), NOP});
        EXPECT_FALSE(m.detenido) << m.motivo;
        EXPECT_EQ(m.ctx.r[T0], c.t0) << c.nombre;
        EXPECT_EQ(m.ctx.r[T1], c.t1) << c.nombre;
    }
}

TEST(Interprete, LwlLwrSeFundenConLaCargaPendiente) {
    Maquina m;
    bus_escribir32(&m.ctx, 0x80020000, 0x44332211);
    bus_escribir32(&m.ctx, 0x80020004, 0x88776655);
    // Unaligned word at 0x80020001: LWR then LWL back to back on the same register.
    m.correr({lui(T2, 0x8002), lwr(T0, 1, T2), lwl(T0, 4, T2), NOP, jr(RA), NOP});
    EXPECT_FALSE(m.detenido) << m.motivo;
    EXPECT_EQ(m.ctx.r[T0], 0x55443322u);
}

TEST(Interprete, RegimmMiraSoloElBitCero) {
    struct Caso {
        uint32_t rt;
        int32_t rs;
        bool salta;
    } casos[] = {
        {0x00, -1, true}, {0x00, 0, false}, {0x01, 0, true}, {0x01, -5, false},
        {0x03, 7, true},  {0x02, -1, true}, {0x1E, 3, false}, {0x1F, 3, true},
    };
    for (const Caso &c : casos) {
        Maquina m;
        m.ctx.r[T0] = (uint32_t)c.rs;
        // Branch over "addiu v0, 1".
        m.correr({regimm(T0, c.rt, 2), NOP, addiu(V0, V0, 1), jr(RA), NOP});
        EXPECT_FALSE(m.detenido) << m.motivo << " rt " << c.rt;
        EXPECT_EQ(m.ctx.r[V0], c.salta ? 0u : 1u) << "rt " << c.rt << " rs " << c.rs;
    }
}

TEST(Interprete, RegimmEnlazaAunqueNoSalte) {
    for (uint32_t rt : {0x10u, 0x11u}) {
        Maquina m;
        m.ctx.r[T0] = rt & 1 ? (uint32_t)-1 : 1;  // the condition fails
        m.ctx.r[T1] = VUELTA;
        m.correr({regimm(T0, rt, 2), NOP, ori(3, RA, 0), ori(RA, T1, 0), jr(RA), NOP});
        EXPECT_FALSE(m.detenido) << m.motivo;
        EXPECT_EQ(m.ctx.r[3], BASE + 8) << "rt " << rt;
    }
}

TEST(Interprete, BgezalAPcMasOchoEsUnaRama) {
    Maquina m;
    // BGEZAL zero to pc + 8: ra written with pc + 8, no call made.
    m.correr({ori(T1, RA, 0), regimm(ZERO, 0x11, 1), NOP, ori(V0, RA, 0), ori(RA, T1, 0), jr(RA), NOP});
    EXPECT_FALSE(m.detenido) << m.motivo;
    EXPECT_EQ(m.ctx.r[V0], BASE + 12);
}

TEST(Interprete, MultYMfloEsperanLaLatencia) {
    for (int tiempos : {1, 0}) {
        Maquina m;
        interp_fijar_tiempos(tiempos);
        m.ctx.r[T0] = 0x123456;  // above 0x100000: 13 cycles
        m.ctx.r[T1] = 3;
        m.correr({mult(T0, T1), mflo(V0), jr(RA), NOP});
        EXPECT_EQ(m.ctx.r[V0], 0x123456u * 3);
        // Four instructions; with the latency MFLO waits until 13 cycles after MULT.
        EXPECT_EQ(m.ctx.ciclos, tiempos ? 1u + 13 + 2 : 4u);
    }
    interp_fijar_tiempos(1);
}

TEST(Interprete, RamaHaciaAtrasSondeaElPlanificador) {
    Maquina m;
    // A loop of 10 rounds; the scheduler is due after the first rounds: each
    // backward branch polls, so the VBlank runs before the loop ends.
    static int llamadas;
    static uint32_t vueltas_restantes;
    llamadas = 0;
    m.ctx.r[T0] = 10;
    bus_cancelar_evento(EVENTO_VBLANK);
    bus_programar_evento(5, 5, [](uint64_t, CpuContexto *c) {
        llamadas++;
        vueltas_restantes = c->r[T0];
    }, 0);
    m.correr({addiu(T0, T0, -1), i_tipo(0x05, T0, ZERO, -2), NOP, jr(RA), NOP});
    EXPECT_FALSE(m.detenido) << m.motivo;
    EXPECT_EQ(llamadas, 1);
    // Due at cycle 5: the poll at the end of the second round (cycle 6) runs it.
    EXPECT_EQ(vueltas_restantes, 8u);
}

TEST(Interprete, DesbordeNoEscribeYDetiene) {
    Maquina m;
    m.ctx.r[T0] = 0x7FFFFFFF;
    m.ctx.r[V0] = 1234;
    m.correr({addi(V0, T0, 1), jr(RA), NOP});
    EXPECT_TRUE(m.detenido);
    EXPECT_EQ(m.motivo, "código no traducible en 80010000: desborde aritmético (Ov)");
    EXPECT_EQ(m.ctx.r[V0], 1234u);
    EXPECT_EQ((m.ctx.cop0[COP0_CAUSE] >> 2) & 0x1F, 12u);
    EXPECT_EQ(m.ctx.cop0[COP0_EPC], BASE);
}

TEST(Interprete, ExcepcionEnRanuraDeRetardo) {
    Maquina m;
    m.ctx.r[T0] = 0x7FFFFFFF;
    // The overflow sits in the delay slot of a BEQ: EPC is the branch, BD is set.
    m.correr({beq(ZERO, ZERO, 2), add(V0, T0, T0), NOP, jr(RA), NOP});
    EXPECT_TRUE(m.detenido);
    EXPECT_EQ(m.ctx.cop0[COP0_EPC], BASE);
    EXPECT_NE(m.ctx.cop0[COP0_CAUSE] & 0x80000000u, 0u);
}

TEST(Interprete, RetornoAOtraDireccionReiniciaElJuego) {
    Maquina m;
    // JR ra with ra changed to another address (the game's longjmp): restart there.
    m.correr({lui(RA, 0x8003), jr(RA), NOP});
    EXPECT_TRUE(m.detenido);
    EXPECT_EQ(m.motivo, "reinicio");
    EXPECT_EQ(motor_pc_reinicio, 0x80030000u);
}

TEST(Interprete, LlamadaEnLaRanuraDeUnRetornoDetiene) {
    Maquina m;
    m.correr({jr(RA), jal(BASE + 16), NOP, NOP, jr(RA), NOP});
    EXPECT_TRUE(m.detenido);
    EXPECT_EQ(m.motivo, "código no traducible en 80010004: salto en la ranura de retardo de una llamada o retorno");
}

TEST(Interprete, LlamadaYVuelta) {
    Maquina m;
    // main calls a function at +0x20 that sets v0; ra is saved around the call.
    std::vector<uint32_t> p = {ori(T1, RA, 0), jal(BASE + 0x20), NOP, ori(RA, T1, 0), jr(RA), NOP, NOP, NOP,
                               addiu(V0, ZERO, 42), jr(RA), NOP};
    m.correr(p);
    EXPECT_FALSE(m.detenido) << m.motivo;
    EXPECT_EQ(m.ctx.r[V0], 42u);
    EXPECT_EQ(m.ctx.profundidad, 0u);
}

}  // namespace
