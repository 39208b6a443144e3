// Frame pacing against an injected clock: due times, resyncs and delays.
#include <gtest/gtest.h>

#include "nucleo/motor_interno.h"

namespace {

TEST(Ritmo, CuadrosDebidosTrasResincronizar) {
    RitmoEstado r{0, 0, 1, 0, 0};
    // First step resyncs at t = 1000.
    EXPECT_EQ(motor_ritmo_paso(&r, 1000, 1), 0u);
    // Each frame takes 1 ms of work after waking at its target.
    uint64_t objetivo = 1000;
    for (int n = 1; n <= 10; n++) objetivo = motor_ritmo_paso(&r, objetivo + 1000, 1);
    EXPECT_EQ(objetivo, 1000u + 166833);  // the tenth frame is due ten periods after
    EXPECT_EQ(r.atrasos, 0u);
}

TEST(Ritmo, TablaDeCasos) {
    struct Caso {
        const char *nombre;
        uint64_t ahora;     // time of the step after a resync at 0 + 1
        int velocidad;
        bool resincroniza;
        uint64_t atrasos;
    } casos[] = {
        {"a tiempo", 10000, 1, false, 0},
        {"150 ms tarde", 1 + 16683 + 150000, 1, true, 1},
        {"justo 100 ms tarde", 1 + 16683 + 100000, 1, false, 0},
        {"otra velocidad", 10000, 2, true, 0},
    };
    for (const Caso &c : casos) {
        RitmoEstado r{0, 0, 1, 0, 0};
        motor_ritmo_paso(&r, 1, 1);
        uint64_t objetivo = motor_ritmo_paso(&r, c.ahora, c.velocidad);
        EXPECT_EQ(objetivo == 0, c.resincroniza) << c.nombre;
        EXPECT_EQ(r.atrasos, c.atrasos) << c.nombre;
        if (c.resincroniza) EXPECT_EQ(r.inicio, c.ahora) << c.nombre;
    }
}

TEST(Ritmo, ObjetivoMuyAdelantadoResincronizaSinAtraso) {
    RitmoEstado r{0, 0, 1, 0, 0};
    motor_ritmo_paso(&r, 500000, 1);
    // The clock went back by 150 ms: the target lies more than 100 ms ahead.
    EXPECT_EQ(motor_ritmo_paso(&r, 350000, 1), 0u);
    EXPECT_EQ(r.atrasos, 0u);
    EXPECT_EQ(r.inicio, 350000u);
}

TEST(Ritmo, DobleVelocidadAcortaElPeriodo) {
    RitmoEstado r{0, 0, 2, 0, 0};
    motor_ritmo_paso(&r, 100, 2);
    EXPECT_EQ(motor_ritmo_paso(&r, 200, 2), 100u + 1001000 / 120);
}

}  // namespace
