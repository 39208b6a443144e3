// Shared by the benchmark programs: the guest program read from its file, and the
// machine set up as the engine does, unpaced and silent.
#pragma once
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "nucleo/bus.h"
#include "nucleo/motor.h"
#include "nucleo/motor_interno.h"
#include "nucleo/registro.h"

// The file's bytes (at most an executable's size); empty, with a message, when it
// cannot be read.
inline std::vector<uint8_t> banco_leer_programa(const char *ruta) {
    std::vector<uint8_t> exe(2 * 1024 * 1024 + 2048);
    FILE *f = fopen(ruta, "rb");
    if (!f) {
        fprintf(stderr, "no se pudo leer %s\n", ruta);
        return {};
    }
    exe.resize(fread(exe.data(), 1, exe.size(), f));
    fclose(f);
    return exe;
}

inline void banco_preparar(CpuContexto *cpu) {
    registro_nivel = 0;
    motor_opciones.rapido = true;
    motor_opciones.cada = 60;
    cpu->ram = (uint8_t *)calloc(RAM_TAMANO + 16, 1);
    cpu->scratchpad = (uint8_t *)calloc(SCRATCHPAD_TAMANO + 16, 1);
    motor_cpu = cpu;
}
