// What the HD benchmarks share: the best of several timed runs.
#pragma once
#include <algorithm>
#include <chrono>
#include <functional>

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
