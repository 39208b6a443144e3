// Interpreter benchmark: runs a CPU-bound guest program (the "PS-X EXE" given as the
// first argument) on the interpreter alone and prints guest instructions per second.
#include <chrono>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "nucleo/bios.h"
#include "nucleo/interprete.h"
#include "nucleo/motor.h"
#include "nucleo/motor_interno.h"
#include "nucleo/planificador.h"
#include "nucleo/registro.h"

static CpuContexto cpu;

int main(int argc, char **argv) {
    if (argc < 2) {
        fprintf(stderr, "uso: tessarn-banco-interprete <programa.exe> [vueltas]\n");
        return 2;
    }
    int vueltas = argc > 2 ? atoi(argv[2]) : 3;
    FILE *f = fopen(argv[1], "rb");
    if (!f) {
        fprintf(stderr, "no se pudo leer %s\n", argv[1]);
        return 1;
    }
    static uint8_t exe[2 * 1024 * 1024 + 2048];
    size_t n = fread(exe, 1, sizeof exe, f);
    fclose(f);
    registro_nivel = 0;
    motor_opciones.rapido = true;
    motor_opciones.cada = 60;
    cpu.ram = (uint8_t *)calloc(RAM_TAMANO + 16, 1);
    cpu.scratchpad = (uint8_t *)calloc(SCRATCHPAD_TAMANO + 16, 1);
    motor_cpu = &cpu;
    double mejor = 0;
    for (int v = 0; v < vueltas; v++) {
        bus_iniciar_planificador();
        bios_iniciar(&cpu);
        uint32_t pc = bios_cargar_exe(&cpu, exe, n);
        if (!pc) return 1;
        uint64_t antes = interp_instrucciones;
        auto t0 = std::chrono::steady_clock::now();
        motor_juego_arrancado = 1;
        if (!setjmp(motor_punto_salida)) interp_ejecutar(&cpu, pc, 0, 0);
        double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        double ips = (double)(interp_instrucciones - antes) / s;
        printf("vuelta %d: %llu instrucciones en %.3f s: %.1f millones por segundo (%s)\n", v + 1,
               (unsigned long long)(interp_instrucciones - antes), s, ips / 1e6, motor_motivo_salida);
        if (ips > mejor) mejor = ips;
    }
    printf("mejor: %.1f millones de instrucciones del juego por segundo\n", mejor / 1e6);
    return 0;
}
