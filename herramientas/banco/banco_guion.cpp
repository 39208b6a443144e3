// Script benchmark (not a test): one frame of 100000 instant commands (`poner`, with
// the log level below their lines), best of five, in milliseconds.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "herramientas/guion.h"
#include "nucleo/bus.h"
#include "nucleo/dispositivos_nucleo.h"
#include "nucleo/planificador.h"
#include "nucleo/registro.h"

// Writes a one-line script to the temporary folder, runs it through the script engine five times
// on a zeroed machine, and prints the fastest time. The file is removed at the end.
int main() {
    static CpuContexto cpu;
    cpu.ram = (uint8_t *)calloc(RAM_TAMANO + 16, 1);
    cpu.scratchpad = (uint8_t *)calloc(SCRATCHPAD_TAMANO + 16, 1);
    bus_iniciar_planificador();
    es_iniciar();
    std::string ruta = std::string(getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp") + "/tessarn-banco-guion.txt";
    FILE *f = fopen(ruta.c_str(), "w");
    if (!f) return 1;
    fprintf(f, "x100000 poner 4 0x80100000 0x1234\n");
    fclose(f);
    registro_nivel = 0;
    double mejor = 1e9;
    for (int v = 0; v < 5; v++) {
        // Loaded again for every pass, so each timing starts from a script that has not run yet;
        // the clock starts after the load and covers the frame alone.
        if (guion_cargar(ruta.c_str()) != 0) return 1;
        auto t0 = std::chrono::steady_clock::now();
        guion_cuadro(&cpu, 1);
        double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        if (ms < mejor) mejor = ms;
    }
    remove(ruta.c_str());
    printf("100000 órdenes instantáneas en un cuadro: %.2f ms\n", mejor);
    return 0;
}
