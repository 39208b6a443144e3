// Interpreter benchmark: runs CPU-bound guest programs ("PS-X EXE" files given as
// arguments) on the interpreter alone and prints guest instructions per second for
// each, best of three runs, and the ratio of each to the first.
#include <chrono>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "nucleo/bios.h"
#include "nucleo/contadores.h"
#include "nucleo/dispositivos_nucleo.h"
#include "nucleo/interprete.h"
#include "nucleo/motor.h"
#include "nucleo/motor_interno.h"
#include "nucleo/planificador.h"
#include "nucleo/registro.h"

static CpuContexto cpu;

static double medir(const std::vector<uint8_t> &exe, const char *nombre) {
    double mejor = 0;
    for (int v = 0; v < 3; v++) {
        bus_iniciar_planificador();
        es_iniciar();
        bus_iniciar_contadores();
        bios_iniciar(&cpu);
        uint32_t pc = bios_cargar_exe(&cpu, exe.data(), exe.size());
        if (!pc) return 0;
        uint64_t antes = rt_interpretadas;
        auto t0 = std::chrono::steady_clock::now();
        motor_juego_arrancado = 1;
        if (!setjmp(motor_punto_salida)) interp_ejecutar(&cpu, pc, 0, 0);
        double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        double ips = (double)(rt_interpretadas - antes) / s;
        if (ips > mejor) mejor = ips;
    }
    printf("%s: %.1f millones de instrucciones del juego por segundo (%s)\n", nombre, mejor / 1e6,
           motor_motivo_salida);
    return mejor;
}

int main(int argc, char **argv) {
    if (argc < 2) {
        fprintf(stderr, "uso: tessarn-banco-interprete <programa.exe>...\n");
        return 2;
    }
    registro_nivel = 0;
    motor_opciones.rapido = true;
    motor_opciones.cada = 60;
    cpu.ram = (uint8_t *)calloc(RAM_TAMANO + 16, 1);
    cpu.scratchpad = (uint8_t *)calloc(SCRATCHPAD_TAMANO + 16, 1);
    motor_cpu = &cpu;
    double primero = 0;
    for (int i = 1; i < argc; i++) {
        FILE *f = fopen(argv[i], "rb");
        if (!f) {
            fprintf(stderr, "no se pudo leer %s\n", argv[i]);
            return 1;
        }
        std::vector<uint8_t> exe(2 * 1024 * 1024 + 2048);
        exe.resize(fread(exe.data(), 1, exe.size(), f));
        fclose(f);
        double ips = medir(exe, argv[i]);
        if (i == 1)
            primero = ips;
        else if (primero > 0)
            printf("  frente al primero: %.1f %%\n", 100.0 * ips / primero);
    }
    return 0;
}
