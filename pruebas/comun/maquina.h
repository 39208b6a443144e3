// A guest machine for in-process tests: RAM and scratchpad, the scheduler, the I/O
// block, the root counters and (optionally) the BIOS as at start-up; unpaced.
#pragma once
#include <cstdint>
#include <vector>

#include "nucleo/cpu.h"

struct MaquinaPrueba {
    CpuContexto ctx{};
    explicit MaquinaPrueba(bool con_bios = true);
    ~MaquinaPrueba();
    MaquinaPrueba(const MaquinaPrueba &) = delete;
    MaquinaPrueba &operator=(const MaquinaPrueba &) = delete;

    void w32(uint32_t dir, uint32_t v);
    uint32_t r32(uint32_t dir);
    void cargar(uint32_t dir, const std::vector<uint32_t> &palabras);
};
