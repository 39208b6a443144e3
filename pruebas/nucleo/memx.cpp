// Extended memory: the card count, moving the per-card tables, custom texts, the
// interpreter's patched instructions and the state round trip.
#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "nucleo/bios.h"
#include "nucleo/bus.h"
#include "nucleo/estado.h"
#include "nucleo/interprete.h"
#include "nucleo/memx.h"
#include "nucleo/motor.h"
#include "nucleo/motor_interno.h"
#include "nucleo/planificador.h"
#include "pruebas/comun/maquina.h"

namespace {

struct Maquina : MaquinaPrueba {
    Maquina() {
        memx_reiniciar();
        memx_fijar_parches(nullptr, 0);
    }
    ~Maquina() {
        memx_reiniciar();
        memx_fijar_parches(nullptr, 0);
    }
};

// LUI t0, 0x801D; ADDIU t0, t0, 0x4D8C (the card-order table); LHU v0, 0(t0) ... The
// patch marks the ADDIU as a relocation of table 1, so the load reaches the moved copy.
const uint32_t CODIGO = 0x80010000;
const std::vector<uint32_t> PROGRAMA = {
    0x3C08801D,  // lui t0, 0x801D
    0x25084D8C,  // addiu t0, t0, 0x4D8C
    0x95020014,  // lhu v0, 20(t0)       card 10
    0x00000000,  // nop
    0x03E00008,  // jr ra
    0x00000000,
};
const PuntoParche PARCHES[] = {{CODIGO + 4, 0x25084D8C, 1, 1, 0, 0}};

TEST(Memx, TotalDeCartas) {
    Maquina m;
    testing::internal::CaptureStderr();
    memx_fijar_total_cartas(1200, 0);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(memx_total_cartas, 999);
    EXPECT_NE(log.find("cartas.total = 1200: el tope es 999"), std::string::npos);
    memx_fijar_total_cartas(500, 0);
    EXPECT_EQ(memx_total_cartas, 722);
    EXPECT_FALSE(memx_debe_mover);
    memx_fijar_total_cartas(500, 1);
    EXPECT_TRUE(memx_debe_mover);
}

TEST(Memx, SinTablaDeParchesNoSeMueve) {
    Maquina m;
    memx_fijar_total_cartas(900, 0);
    testing::internal::CaptureStderr();
    memx_tras_cargar_exe(&m.ctx);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(memx_en_uso);
    EXPECT_EQ(memx_cartas_activas(), 722);
    EXPECT_EQ(m.ctx.memx, nullptr);
    EXPECT_NE(log.find("sin tabla de parches"), std::string::npos);
}

TEST(Memx, MoverTablasYLeerlasDesdeElJuego) {
    Maquina m;
    memx_fijar_parches(PARCHES, 1);
    bus_escribir16(&m.ctx, 0x801D4D8C + 20, 0x1234);  // card 10 in the RAM table
    memx_fijar_total_cartas(900, 0);
    memx_tras_cargar_exe(&m.ctx);
    ASSERT_TRUE(memx_en_uso);
    EXPECT_EQ(memx_cartas_activas(), 900);
    EXPECT_EQ(memx_delta_cartas, 900 - 722);
    EXPECT_EQ(memx_direccion_tabla(1, 10), 0x81004014u);
    EXPECT_EQ(memx_reubicacion[0], 0x00E2BDC0u);
    EXPECT_EQ(memx_reubicacion[1], 0x00E2F274u);
    EXPECT_EQ(memx_reubicacion[2], 0x00E30CCEu);
    EXPECT_EQ(memx_bytes_usados(), 28672u);
    // The moved copy is what the guest reads through the slow path.
    bus_escribir16(&m.ctx, 0x81004014, 0xBEEF);
    for (size_t i = 0; i < PROGRAMA.size(); i++) bus_escribir32(&m.ctx, CODIGO + 4 * (uint32_t)i, PROGRAMA[i]);
    m.ctx.r[31] = 0x80001E00;
    motor_juego_arrancado = 1;
    if (setjmp(motor_punto_salida) == 0) interp_ejecutar(&m.ctx, CODIGO, 0x80001E00, 1);
    EXPECT_EQ(m.ctx.r[2], 0xBEEFu);
    EXPECT_EQ(m.ctx.r[8], 0x81004000u);
}

TEST(Memx, LineaDelInformeDeSalida) {
    Maquina m;
    EXPECT_EQ(m.ctx.memx, nullptr);
    testing::internal::CaptureStderr();
    motor_informe(&m.ctx);
    std::string sin = testing::internal::GetCapturedStderr();
    EXPECT_EQ(sin.find("memoria extendida"), std::string::npos);
    memx_fijar_parches(PARCHES, 1);
    memx_fijar_total_cartas(900, 0);
    memx_tras_cargar_exe(&m.ctx);
    uint64_t antes = bus_accesos_memx;
    bus_leer32(&m.ctx, 0x81000000);
    bus_escribir8(&m.ctx, 0x81000010, 1);
    testing::internal::CaptureStderr();
    motor_informe(&m.ctx);
    std::string con = testing::internal::GetCapturedStderr();
    std::string linea = "  memoria extendida: 28672 bytes en uso · 900 cartas · " + std::to_string(antes + 2) +
                        " accesos del juego\n";
    EXPECT_NE(con.find(linea), std::string::npos) << con;
    EXPECT_NE(con.find("ida y vuelta bien"), std::string::npos);
}

TEST(Memx, ParcheLeeLosOperandosDeAntes) {
    // SLTI t0, t0, 722 compares the old t0 with 722 + delta; ADDIU a0, a0, 0x100 passes
    // the old a0 as the text id, though both instructions overwrite their operand.
    Maquina m;
    static const PuntoParche parches[] = {{CODIGO + 0, 0x290802D2, 2, 0, 0, 0}, {CODIGO + 4, 0x24840100, 3, 0, 4, 0}};
    memx_fijar_parches(parches, 2);
    memx_fijar_total_cartas(900, 0);
    memx_tras_cargar_exe(&m.ctx);
    const uint8_t t[2] = {'a', 'b'};
    ASSERT_EQ(memx_guardar_texto(7, t, 2), 0);
    m.cargar(CODIGO, {0x290802D2, 0x24840100, 0x03E00008, 0});
    m.ctx.r[8] = 950;
    m.ctx.r[4] = 7;
    m.ctx.r[31] = 0x80001E00;
    motor_juego_arrancado = 1;
    if (setjmp(motor_punto_salida) == 0) interp_ejecutar(&m.ctx, CODIGO, 0x80001E00, 1);
    EXPECT_EQ(m.ctx.r[8], 0u);             // 950 is not below 900
    EXPECT_EQ(m.ctx.r[4], 0x81010000u);    // text 7
}

TEST(Memx, TextosPropios) {
    Maquina m;
    ASSERT_EQ(memx_reservar(), 0);
    const uint8_t a[5] = {1, 2, 3, 4, 5}, b[3] = {9, 9, 0xFF};
    ASSERT_EQ(memx_guardar_texto(7, a, 5), 0);
    ASSERT_EQ(memx_guardar_texto(8, b, 3), 0);
    EXPECT_EQ(memx_texto_propio(7), 0x81010000u);
    EXPECT_EQ(memx_texto_propio(8), 0x81010008u);  // 5 bytes + terminator, rounded to 8
    EXPECT_EQ(bus_leer8(&m.ctx, 0x81010005), 0xFFu);
    EXPECT_EQ(memx_sustituir_texto(0x10007, 0x80001234), 0x81010000u);  // low 16 bits of the id
    EXPECT_EQ(memx_sustituir_texto(9, 0x80001234), 0x80001234u);
    EXPECT_EQ(memx_guardar_texto(65536, a, 5), -1);
    EXPECT_EQ(memx_guardar_texto(3, a, 0), -1);
}

TEST(Memx, IdaYVueltaPorElEstado) {
    Maquina m;
    memx_fijar_parches(PARCHES, 1);
    memx_fijar_total_cartas(950, 0);
    memx_tras_cargar_exe(&m.ctx);
    const uint8_t t[4] = {'h', 'o', 'l', 'a'};
    ASSERT_EQ(memx_guardar_texto(42, t, 4), 0);
    uint64_t huella = memx_huella(5);
    uint64_t n = estado_escribir(nullptr, ~0ull);
    std::vector<uint8_t> buf(n);
    ASSERT_EQ(estado_escribir(buf.data(), n), n);
    memx_reiniciar();
    EXPECT_EQ(memx_texto_propio(42), 0u);
    ASSERT_EQ(estado_cargar(buf.data(), n), 0);
    EXPECT_TRUE(memx_en_uso);
    EXPECT_EQ(memx_cartas_activas(), 950);
    EXPECT_EQ(memx_texto_propio(42), 0x81010000u);
    EXPECT_EQ(memx_huella(5), huella);
    EXPECT_EQ(bus_leer8(&m.ctx, 0x81010000), 'h');
    // A used size beyond 16 MB is refused.
    std::vector<uint8_t> malo = buf;
    size_t cpu = 8 + 128 + 4 + 4 + 4 + 8 + 128 + 296 + RAM_TAMANO + SCRATCHPAD_TAMANO;
    size_t memx_pos = cpu + (8 + 8) + (8 + 21 * 4 + 8) + (8 + 3 * 20) + (8 + 11 * 20);
    uint32_t enorme = 0x7FFFFFFF;
    memcpy(&malo[memx_pos], &enorme, 4);
    EXPECT_EQ(estado_cargar(malo.data(), n), -1);
}

}  // namespace
