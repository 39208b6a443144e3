// libFuzzer entry: any bytes as an HMD slot (short inputs are padded to a full slot so
// the fuzzer reaches the HMD data), decoded and posed.
#include <cstdint>
#include <cstring>
#include <vector>

#include "campo/hmd.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *d, size_t n) {
    std::vector<uint8_t> s(n < HMD_MIN_RANURA ? HMD_MIN_RANURA : n, 0);
    if (n) memcpy(s.data(), d, n);
    ModeloHmd m;
    if (hmd_decodificar(s.data(), s.size(), &m, nullptr) != 0) return 0;
    std::vector<float> p((size_t)m.vertices * 3);
    hmd_posar(&m, 3.5f, p.data(), nullptr);
    for (uint32_t a = 0; a < 8; a++) hmd_posar_accion(&m, a, 2.0f, -1.0f, p.data(), nullptr);
    hmd_liberar(&m);
    return 0;
}
