// The guest CPU context: one MIPS R3000A-class CPU with COP0 and the GTE.
#pragma once
#include <cstdint>

#include "nucleo/gte.h"

struct CpuContexto {
    uint32_t r[32];      // r0 kept 0 by the executors; r29 sp, r31 ra
    uint32_t hi;
    uint32_t lo;
    uint32_t pc;         // instruction being executed, or the resume address
    uint64_t ciclos;     // since power-on, 33,868,800 Hz
    uint64_t proximo_evento;  // equal to ciclos forces a poll
    uint32_t cop0[32];   // 8 BadVaddr, 12 SR, 13 CAUSE, 14 EPC
    GteEstado gte;
    uint8_t *ram;        // 2 MB + 16 spare bytes
    uint8_t *scratchpad; // 1 KB + 16 spare bytes
    uint8_t *memx;       // 16 MB extended memory, or null until reserved
    uint32_t profundidad;  // host calls made for guest calls, at most 4000
};

enum : uint32_t {
    CPU_SP = 29,
    CPU_RA = 31,
    COP0_BADVADDR = 8,
    COP0_SR = 12,
    COP0_CAUSE = 13,
    COP0_EPC = 14,
    COP0_PRID = 15,
    RAM_TAMANO = 2u * 1024 * 1024,
    SCRATCHPAD_TAMANO = 1024,
    MEMX_TAMANO = 16u * 1024 * 1024,
    CPU_FRECUENCIA = 33868800,
    PROFUNDIDAD_MAXIMA = 4000,
};

extern CpuContexto *motor_cpu;
