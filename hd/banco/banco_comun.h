// What the HD benchmarks share: the best of several timed runs, and emptying the
// HD draw list between them.
#pragma once
#include <algorithm>
#include <chrono>
#include <functional>

#include "gpu/hd.h"

// Milliseconds of the fastest of `veces` runs of f.
inline double banco_ms(const std::function<void()> &f, int veces = 5) {
    double mejor = 1e30;
    for (int v = 0; v < veces; v++) {
        auto t0 = std::chrono::steady_clock::now();
        f();
        mejor = std::min(mejor, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    return mejor;
}

// Takes every queued HD draw off the list, as the renderer would each frame.
inline void banco_vaciar_dibujos(void) {
    DibujoHd d;
    while (hd_sacar_dibujo(&d)) {
    }
}
