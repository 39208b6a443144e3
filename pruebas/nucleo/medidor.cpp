// The frame-time monitor against an injected clock: slow-frame lines and the
// periodic performance lines.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "nucleo/motor_interno.h"

namespace {

size_t cuenta(const std::string &texto, const std::string &que) {
    size_t n = 0;
    for (size_t p = texto.find(que); p != std::string::npos; p = texto.find(que, p + 1)) n++;
    return n;
}

TEST(Medidor, CuadrosLentosYVentanas) {
    setenv("TESSARN_CUADRO_LENTO_MS", "20", 1);
    testing::internal::CaptureStderr();
    uint64_t t = 1000000;
    motor_medidor(t, 1);  // first call opens the window
    // 30 frames of 10 ms work, then 25 slow ones of 30 ms (only 20 lines a window).
    for (int i = 0; i < 55; i++) {
        motor_ritmo.despertar = t;
        t += i < 30 ? 10000 : 30000;
        motor_medidor(t, 1);
    }
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(cuenta(log, "cuadro lento: 30.0 ms"), 20u) << log;
    EXPECT_EQ(cuenta(log, "rendimiento:"), 0u);
    // Past 12 s the window closes with the performance and memory lines.
    testing::internal::CaptureStderr();
    motor_ritmo.despertar = t;
    t = 1000000 + 12000000;
    motor_medidor(t, 1);
    log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(cuenta(log, "[info] main   rendimiento: "), 1u) << log;
    EXPECT_NE(log.find("(meta 60)"), std::string::npos);
    EXPECT_EQ(cuenta(log, "[info] main   memoria: calidad "), 1u);
}

}  // namespace
