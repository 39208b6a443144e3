// The own pause's round trip on the game stand-in (not a test; run by hand):
//   tessarn-banco-pausa <stand-in with "duelo2p_turnos 0 100000"> [vueltas]
// Walks the stand-in's menu into its turn-based duel, then at duel frame 120 times
// writing the whole machine state into a buffer and loading it back (what the own
// pause does at its safe points; median and worst of the rounds), and the next 600
// duel frames run as the catch-up runs them: unpaced and without presenting.
#include <algorithm>
#include <chrono>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "dispositivos/sio.h"
#include "gpu/gpu.h"
#include "nucleo/banco/banco_maquina.h"
#include "nucleo/bios.h"
#include "nucleo/dispositivos_nucleo.h"
#include "nucleo/estado.h"
#include "nucleo/interprete.h"
#include "nucleo/motor.h"
#include "nucleo/motor_interno.h"
#include "nucleo/planificador.h"
#include "nucleo/principal.h"
#include "nucleo/rt.h"
#include "plataforma/plataforma.h"

static CpuContexto cpu;
static int vueltas = 20;
static uint32_t pasos, cuadros_duelo;
static double t_alcance;
static std::vector<double> escrituras, cargas;
static uint64_t tamano;

static double ahora(void) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The menu: START, DOWN, DOWN, CROSS, CROSS, each held 4 pad steps.
static uint16_t menu(uint32_t n) {
    static const struct {
        uint32_t desde;
        uint16_t boton;
    } PASOS[] = {{100, BOTON_START}, {150, BOTON_ABAJO}, {200, BOTON_ABAJO}, {250, BOTON_CRUZ}, {300, BOTON_CRUZ}};
    for (const auto &p : PASOS)
        if (n >= p.desde && n < p.desde + 4) return p.boton;
    return 0;
}

static double preparar_ms;

static void medir_ida_y_vuelta(void) {
    // As the duel's start does: the buffer grown and its pages touched once.
    double t = ahora();
    std::vector<uint8_t> buf(estado_escribir(nullptr, ~0ull));
    estado_escribir(buf.data(), buf.size());
    preparar_ms = (ahora() - t) * 1000;
    for (int v = 0; v < vueltas; v++) {
        double t0 = ahora();
        uint64_t n = estado_escribir(nullptr, ~0ull);
        if (buf.size() < n) buf.resize(n);
        uint64_t escrito = estado_escribir(buf.data(), buf.size());
        double t1 = ahora();
        // The state just written is the running one: loading it leaves the machine as it was.
        int r = estado_cargar(buf.data(), escrito);
        double t2 = ahora();
        if (!escrito || escrito != n || r != 0) {
            fprintf(stderr, "el estado no se pudo escribir o cargar\n");
            exit(1);
        }
        tamano = n;
        escrituras.push_back((t1 - t0) * 1000);
        cargas.push_back((t2 - t1) * 1000);
    }
}

static void mandos(uint16_t, uint16_t salida[2]) {
    pasos++;
    salida[0] = salida[1] = 0;
    if ((cpu.ram[0x9B26C] & 63) != 3) {
        salida[0] = menu(pasos);
        if (pasos > 20000) {
            fprintf(stderr, "el menú no llegó al duelo\n");
            exit(1);
        }
        return;
    }
    cuadros_duelo++;
    // Pads at 0, as in a catch-up: the duel goes on at 7 LP a frame, long enough.
    if (cuadros_duelo == 120) {
        medir_ida_y_vuelta();
        t_alcance = ahora();
    }
    if (cuadros_duelo == 720) {
        t_alcance = ahora() - t_alcance;
        longjmp(motor_punto_salida, 1);
    }
}

static double mediana(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

int main(int argc, char **argv) {
    if (argc < 2) {
        fprintf(stderr, "uso: tessarn-banco-pausa <juego con duelo2p_turnos> [vueltas]\n");
        return 2;
    }
    if (argc > 2) vueltas = std::max(1, atoi(argv[2]));
    std::vector<uint8_t> exe = banco_leer_programa(argv[1]);
    if (exe.empty()) return 1;
    banco_preparar(&cpu);
    motor_encender_dispositivos(&cpu);
    gpu_sin_presentar = 1;
    sio_gancho_mandos = mandos;
    bus_iniciar_planificador();
    bios_iniciar(&cpu);
    rt_reiniciar_vigencia();
    uint32_t pc = bios_cargar_exe(&cpu, exe.data(), exe.size());
    if (!pc) return 1;
    FuncionHost raiz = rt_buscar_funcion(&cpu, pc);
    motor_juego_arrancado = 1;
    if (!setjmp(motor_punto_salida)) {
        if (raiz) raiz(&cpu);
        else interp_ejecutar(&cpu, pc, 0, 0);
    }
    if (cuadros_duelo < 720) {
        fprintf(stderr, "el duelo terminó antes de los 720 cuadros (%u)\n", cuadros_duelo);
        return 1;
    }
    printf("estado de la máquina: %.0f KB (%s)\n", tamano / 1024.0, raiz ? "traducido" : "interpretado");
    auto peor = [](const std::vector<double> &v) { return *std::max_element(v.begin(), v.end()); };
    printf("al empezar el duelo (el búfer a su medida): %.2f ms\n", preparar_ms);
    printf("guardar en el punto seguro: mediana %.2f ms, peor %.2f ms (%d vueltas)\n", mediana(escrituras),
           peor(escrituras), vueltas);
    printf("volver a cargarlo: mediana %.2f ms, peor %.2f ms\n", mediana(cargas), peor(cargas));
    double cps = 600 / t_alcance;
    printf("ponerse al día: 600 cuadros en %.3f s, %.0f cuadros/s = %.1f veces el tiempo real\n", t_alcance, cps,
           cps / 60);
    return 0;
}
