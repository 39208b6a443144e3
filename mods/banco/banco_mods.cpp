// Dispatch cost of the draw-hook slots: one million primitives through
// mods_despachar_dibujo with all 15 slots used (handlers answering 0), without and
// with a capture running. Not a test: it prints nanoseconds per primitive.
//   tessarn-banco-mods [primitivas]
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "mods/mods.h"

static volatile uint32_t sumidero;

static uint32_t manejador(PrimitivaDescrita *p, void *) {
    sumidero = sumidero + p->x0;
    return 0;
}

static double pasada(PrimitivaDescrita *prims, uint32_t n) {
    auto t0 = std::chrono::steady_clock::now();
    uint32_t quitadas = 0;
    for (uint32_t k = 0; k < n; k++) quitadas += mods_despachar_dibujo(&prims[k & 1023], nullptr);
    auto t1 = std::chrono::steady_clock::now();
    if (quitadas) fprintf(stderr, "¿%u primitivas quitadas?\n", quitadas);
    return std::chrono::duration<double, std::nano>(t1 - t0).count() / n;
}

int main(int argc, char **argv) {
    uint32_t n = argc > 1 ? (uint32_t)strtoul(argv[1], nullptr, 0) : 1000000;
    if (!n) n = 1000000;
    static PrimitivaDescrita prims[1024];
    for (uint32_t k = 0; k < 1024; k++) {
        prims[k].texturada = 1;
        prims[k].x0 = k;
        prims[k].vertices = 4;
    }
    printf("sin ranuras ni captura: gancho de primitivas %s\n",
           hd_gancho_primitiva(nullptr) ? "PUESTO (mal)" : "sin poner");
    for (uint32_t r = 0; r < RANURAS_DIBUJO_CANTIDAD; r++) mods_gancho_dibujo(r, manejador, nullptr);
    pasada(prims, n / 10);  // warm-up
    double sin = pasada(prims, n);
    mods_capturar_prims();
    mods_captura_paso();
    double con = pasada(prims, n);
    mods_captura_paso();
    const PrimitivaDescrita *c = nullptr;
    printf("15 ranuras, %u primitivas: %.1f ns por primitiva sin captura · %.1f ns con captura (%d capturadas)\n", n,
           sin, con, mods_prims_capturadas(&c));
    return 0;
}
