// Cost of one full scan of guest RAM for the game's searcher rows, on a 2 MB image of
// random words and on an all-zero one, neither holding a table (not a test).
//   tessarn-banco-busca
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "mods/efectos.h"
#include "nucleo/cpu.h"

static double ahora_us(void) {
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Best of the runs, in milliseconds per scan.
static double escaneo(const uint8_t *ram) {
    double mejor = 1e30;
    uint32_t inicio, filas[EFECTOS_FILAS_BUSCA], n = 0;
    for (int k = 0; k < 50; k++) {
        double t0 = ahora_us();
        n += efectos_busca_escanear(ram, &inicio, filas);
        double t = ahora_us() - t0;
        if (t < mejor) mejor = t;
    }
    if (n) printf("(encontró una tabla donde no la hay)\n");
    return mejor / 1000.0;
}

int main(void) {
    efectos_busca_atk[300] = 1500;
    efectos_contadores.cartas_busca = 1;
    std::vector<uint8_t> ram(RAM_TAMANO + 16, 0);
    printf("escaneo de la RAM en cero: %.3f ms\n", escaneo(ram.data()));
    std::mt19937 azar(7);
    for (uint32_t o = 0; o < RAM_TAMANO; o += 4) {
        uint32_t w = azar();
        memcpy(ram.data() + o, &w, 4);
    }
    printf("escaneo de la RAM al azar: %.3f ms\n", escaneo(ram.data()));
    // The worst the prefilter sees: the card's id and kind 6 in every row.
    for (uint32_t o = 0; o + 8 <= RAM_TAMANO; o += 8) {
        ram[o] = 300 & 0xFF, ram[o + 1] = 300 >> 8, ram[o + 2] = 6, ram[o + 3] = 0;
    }
    printf("escaneo con la carta en cada fila (subtipo 0): %.3f ms\n", escaneo(ram.data()));
    return 0;
}
