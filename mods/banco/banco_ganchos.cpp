// Cost of the hooks and the event bus (not a test). First a call-heavy guest program
// on the interpreter alone, without hooks and then with all 25 named hooks given
// handlers (at addresses it never calls) and the 16 dynamic hooks taken, so every
// interpreted call goes through both dispatchers; best of three runs each, and the
// ratio. Then one event raised to 20 subscribers, in nanoseconds per raise.
//   tessarn-banco-ganchos pruebas/mips/banco_llamadas.exe
#include <chrono>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "mods/eventos.h"
#include "nucleo/banco/banco_maquina.h"
#include "nucleo/bios.h"
#include "nucleo/contadores.h"
#include "nucleo/dispositivos_nucleo.h"
#include "nucleo/interprete.h"
#include "nucleo/motor.h"
#include "nucleo/motor_interno.h"
#include "nucleo/planificador.h"
#include "nucleo/registro.h"

static CpuContexto cpu;
static volatile uint32_t sumidero;

static uint32_t manejador(CpuContexto *ctx) { return sumidero = sumidero + ctx->r[4], 0; }
static void suscriptor(uint32_t, EventoDatos *d, void *) { d->valor++; }

static double una_pasada(const std::vector<uint8_t> &exe) {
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
    return (double)(rt_interpretadas - antes) / s;
}

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "uso: tessarn-banco-ganchos <programa.exe>\n");
        return 2;
    }
    std::vector<uint8_t> exe = banco_leer_programa(argv[1]);
    if (exe.empty()) return 1;
    banco_preparar(&cpu);

    // Runs alternate, so a machine that slows down meanwhile hurts both alike.
    double sin = 0, con = 0;
    for (int v = 0; v < 3; v++) {
        rt_gancho_antes = nullptr;
        rt_gancho_despues = nullptr;
        double a = una_pasada(exe);
        for (uint32_t k = 0; k < traduccion_enlazada.cantidad_ganchos; k++)
            gancho_registrar(traduccion_enlazada.ganchos[k].nombre, manejador, manejador);
        for (uint32_t k = 0; k < GANCHOS_DINAMICOS_MAX; k++) gancho_dinamico(0x801F0000u + 64 * k, manejador, manejador);
        double b = una_pasada(exe);
        if (a > sin) sin = a;
        if (b > con) con = b;
    }
    printf("%s: %.1f millones de instrucciones por segundo sin ganchos, %.1f con 25 nombrados y 16 dinámicos "
           "(%.1f %%)\n",
           argv[1], sin / 1e6, con / 1e6, 100.0 * con / sin);

    for (int k = 0; k < 20; k++) evento_suscribir_prioridad(EVENTO_DESTRUIR, k % 5, suscriptor, nullptr);
    for (int k = 0; k < 12; k++) evento_suscribir(EVENTO_CUADRO, suscriptor, nullptr);  // other kinds in the array
    const uint32_t n = 2000000;
    EventoDatos d{};
    double mejor = 1e30;
    for (int v = 0; v < 3; v++) {
        auto t0 = std::chrono::steady_clock::now();
        for (uint32_t k = 0; k < n; k++) evento_emitir(EVENTO_DESTRUIR, &d);
        double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count() / n;
        if (ns < mejor) mejor = ns;
    }
    printf("un evento a 20 suscriptores (de 32): %.1f ns por emisión (valor %d)\n", mejor, d.valor);
    return 0;
}
