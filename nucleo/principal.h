// Program entry: options, start-up in a fixed order, the run and the exit report.
#pragma once
#include <cstdint>

struct CpuContexto;

int motor_principal(int argc, char **argv);
// The devices' power-on in the engine's own order (scheduler, I/O, counters, GTE, GPU,
// SPU, CD-ROM, MDEC, serial port); benchmarks and tests start a machine the same way.
void motor_encender_dispositivos(CpuContexto *ctx);
