// Translated-code benchmark: runs the CPU-bound guest program (its translation is
// linked in) translated and then interpreted, prints both throughputs and their
// ratio, and times measuring, writing and hashing the whole state.
//   tessarn-banco-traduccion pruebas/mips/banco.exe [vueltas]
#include <chrono>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "nucleo/banco/banco_maquina.h"
#include "nucleo/bios.h"
#include "nucleo/dispositivos_nucleo.h"
#include "nucleo/estado.h"
#include "nucleo/gte.h"
#include "nucleo/interprete.h"
#include "nucleo/motor.h"
#include "nucleo/motor_interno.h"
#include "nucleo/planificador.h"
#include "nucleo/registro.h"
#include "nucleo/rt.h"
#include "nucleo/principal.h"

// Times one guest program on the interpreter and as translated code, then the cost of saving the
// machine state it leaves behind. The memory and devices are prepared once in main, while correr
// repeats the BIOS start and the load for each run, so both modes begin from the same program
// image. An exit from the guest comes back through motor_punto_salida, which correr must set
// before entering guest code.
static CpuContexto cpu;
static std::vector<uint8_t> exe;

static double ahora(void) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// One run of the program from power-on; the seconds it took.
static double correr(bool traducido) {
    bus_iniciar_planificador();
    bios_iniciar(&cpu);
    // The mode is chosen before rt_buscar_funcion, whose answer a translated run needs as its
    // entry point.
    rt_solo_interprete(!traducido);
    rt_reiniciar_vigencia();
    uint32_t pc = bios_cargar_exe(&cpu, exe.data(), exe.size());
    if (!pc) exit(1);
    FuncionHost raiz = rt_buscar_funcion(&cpu, pc);
    if (traducido && !raiz) {
        fprintf(stderr, "el programa no tiene traducción\n");
        exit(1);
    }
    // The clock starts after the load, so BIOS set-up and copying are left out of the figure.
    double t0 = ahora();
    motor_juego_arrancado = 1;
    // A jump to motor_punto_salida returns here with a nonzero value, skips the run and falls
    // through to the time taken; a plain return from the guest ends in the same place.
    if (!setjmp(motor_punto_salida)) {
        if (traducido)
            raiz(&cpu);
        else
            interp_ejecutar(&cpu, pc, 0, 0);
    }
    return ahora() - t0;
}

int main(int argc, char **argv) {
    if (argc < 2) {
        fprintf(stderr, "uso: tessarn-banco-traduccion <programa.exe> [vueltas]\n");
        return 2;
    }
    int vueltas = argc > 2 ? atoi(argv[2]) : 3;
    exe = banco_leer_programa(argv[1]);
    if (exe.empty()) return 1;
    banco_preparar(&cpu);
    motor_encender_dispositivos(&cpu);

    // The interpreted run counts the instructions; both runs do the same work.
    uint64_t antes = rt_interpretadas;
    // Each mode keeps its fastest run, the one least disturbed by the host; the huge start value
    // loses to the first real time.
    double interp = 1e30, trad = 1e30;
    correr(false);
    uint64_t instrucciones = rt_interpretadas - antes;
    for (int v = 0; v < vueltas; v++) {
        double t = correr(false);
        if (t < interp) interp = t;
        t = correr(true);
        if (t < trad) trad = t;
    }
    printf("intérprete: %.1f millones de instrucciones del juego por segundo\n", instrucciones / interp / 1e6);
    printf("traducido:  %.1f millones de instrucciones del juego por segundo\n", instrucciones / trad / 1e6);
    printf("el traducido es %.1f veces más rápido\n", interp / trad);

    // With no buffer the call only measures, and its result sizes the buffer for the real writes
    // below.
    uint64_t n = estado_escribir(nullptr, ~0ull);
    uint8_t *buf = (uint8_t *)malloc(n);
    const int veces = 50;
    // Each operation is repeated 50 times and averaged, since a single one may be too short to
    // time well.
    double t0 = ahora();
    for (int k = 0; k < veces; k++) estado_escribir(nullptr, ~0ull);
    double medir = (ahora() - t0) / veces;
    t0 = ahora();
    for (int k = 0; k < veces; k++) estado_escribir(buf, n);
    double escribir = (ahora() - t0) / veces;
    t0 = ahora();
    for (int k = 0; k < veces; k++) estado_huella();
    double huella = (ahora() - t0) / veces;
    double mb = (double)n / (1024.0 * 1024.0);
    printf("estado de %llu bytes: medir %.3f ms · escribir %.3f ms · hash %.3f ms (%.3f ms por MB en total)\n",
           (unsigned long long)n, medir * 1e3, escribir * 1e3, huella * 1e3, (medir + escribir + huella) * 1e3 / mb);
    free(buf);
    return 0;
}
