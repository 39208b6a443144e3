// A 16-bit stereo 44100 Hz WAV written straight from samples, for the sound tests.
#pragma once
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

inline void prueba_escribir_wav(const std::string &ruta, const std::vector<int16_t> &muestras) {
    std::ofstream f(ruta, std::ios::binary);
    auto u32 = [&](uint32_t x) { f.write((const char *)&x, 4); };
    auto u16 = [&](uint16_t x) { f.write((const char *)&x, 2); };
    uint32_t datos = (uint32_t)muestras.size() * 2;
    f << "RIFF";
    u32(36 + datos);
    f << "WAVEfmt ";
    u32(16), u16(1), u16(2), u32(44100), u32(176400), u16(4), u16(16);
    f << "data";
    u32(datos);
    f.write((const char *)muestras.data(), datos);
}
