// Cost of the field map (not a test): tessarn-banco-mapa
// A 2,000-quad terrain (a 40 x 50 grid over the arena, 8-bit texture, heights in steps)
// drawn at the wait view's 610 x 656, and the fingerprint.
#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "campo/mapa.h"

using Reloj = std::chrono::steady_clock;

// Builds a synthetic terrain in a 2 MB RAM image and a VRAM image, then times the map drawer over
// 40 calls and the fingerprint over 20,000. The model grows as 32-bit words in w: header,
// vertices, polygons, then the records that point back at them by word offset, so each section's
// start is read from w.size() just before it is filled. The block is copied into RAM before the
// first call.
int main() {
    std::vector<uint8_t> ram(0x200000);
    std::vector<uint16_t> vram(1024 * 512);
    for (size_t i = 0; i < vram.size(); i++) vram[i] = (uint16_t)(i * 2654435761u >> 7) | 1;
    std::vector<uint32_t> w(64);
    const int columnas = 40, filas = 50;
    w[3] = 3;
    const uint32_t vert = (uint32_t)w.size();
    for (int f = 0; f <= filas; f++)
        for (int c = 0; c <= columnas; c++) {
            // Multiplying before the integer division puts the last row exactly on the edge: f =
            // 50 gives -215 + 2150 / 5 = 215. Heights step through 0, -4, -8, -12 and -16.
            int16_t v[4] = {(int16_t)(-200 + 10 * c), (int16_t)(-((c * 7 + f * 3) % 5) * 4), (int16_t)(-215 + 43 * f / 5), 0};
            uint32_t d[2];
            memcpy(d, v, 8);
            w.insert(w.end(), d, d + 2);
        }
    const uint32_t pol = (uint32_t)w.size(), pagina = 10 | 1 << 7, clut = 480 << 6;
    for (int f = 0; f < filas; f++)
        for (int c = 0; c < columnas; c++) {
            // The largest u + 10 and v + 9 are both 205, so each coordinate stays within its 8
            // bits of the packed word.
            uint32_t a = (uint32_t)(f * (columnas + 1) + c), u = (uint32_t)(c * 5 % 200), v = (uint32_t)(f * 4 % 200);
            w.insert(w.end(), {u | v << 8 | clut << 16, (u + 10) | v << 8 | pagina << 16, u | (v + 9) << 8,
                               (a + columnas + 1) << 16 | (u + 10) | (v + 9) << 8, (a + columnas + 2) << 16, a << 16,
                               (a + 1) << 16});
        }
    const uint32_t cab = (uint32_t)w.size();
    w.insert(w.end(), {0, pol, vert});
    const uint32_t prim = (uint32_t)w.size();
    w.insert(w.end(), {0, cab, 1, 0x80034830u, (uint32_t)(columnas * filas) << 16, 0});
    w[5] = prim;
    memcpy(ram.data() + 0x100000, w.data(), 4 * w.size());

    std::vector<double> tiempos;
    TrabajoMapa t{};
    const clock_t cpu0 = clock();
    for (int i = 0; i < 40; i++) {
        auto t0 = Reloj::now();
        uint8_t *p = mapa_campo_dibujar_de(ram.data(), vram.data(), -200, -215, 200, 215, 610, 656, 0, &t);
        tiempos.push_back(std::chrono::duration<double, std::milli>(Reloj::now() - t0).count());
        // Freed after the wall time is taken, so only the CPU figure includes it.
        free(p);
    }
    const double cpu = (double)(clock() - cpu0) * 1000.0 / CLOCKS_PER_SEC / 40;
    std::sort(tiempos.begin(), tiempos.end());
    printf("mapa 610 x 656, %u polygons, %llu box pixels: median %.2f ms, best %.2f ms, CPU %.2f ms a call\n",
           t.poligonos, (unsigned long long)t.pixeles, tiempos[tiempos.size() / 2], tiempos[0], cpu);
    // The volatile sum keeps the compiler from dropping the fingerprint calls.
    volatile uint64_t h = 0;
    const int n = 20000;
    auto t0 = Reloj::now();
    for (int i = 0; i < n; i++) h = h + mapa_campo_huella_de(ram.data(), vram.data());
    printf("huella: %.2f us\n", std::chrono::duration<double, std::micro>(Reloj::now() - t0).count() / n);
    return 0;
}
