// Interpreter benchmark: runs CPU-bound guest programs ("PS-X EXE" files given as
// arguments) on the interpreter alone. For each it prints guest instructions per
// second (best of the runs), the guest calls it made and the time per call, body
// included; then the cost of one guest call alone, from two hand-assembled loops that
// differ only in a call against a pair of jumps; and, when `perf stat` can count, host
// instructions per guest instruction (the figure that holds on a loaded machine).
//
//   tessarn-banco-interprete [--vueltas N] programa.exe...
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "nucleo/bios.h"
#include "nucleo/bus.h"
#include "nucleo/contadores.h"
#include "nucleo/dispositivos_nucleo.h"
#include "nucleo/gte.h"
#include "nucleo/interprete.h"
#include "nucleo/motor.h"
#include "nucleo/motor_interno.h"
#include "nucleo/planificador.h"
#include "nucleo/registro.h"
#include "nucleo/rt.h"
#include "nucleo/principal.h"

extern char **environ;

static CpuContexto cpu;

struct Medida {
    double segundos;
    uint64_t instrucciones, llamadas;
};

// The engine's own power-on of the devices: a sound processor left unset would run
// every voice's envelope as if keyed on.
static void encender(void) {
    motor_encender_dispositivos(&cpu);
    bios_iniciar(&cpu);
}

// One interpreted run from pc until the guest exits or returns to ra_esperada.
static Medida correr(uint32_t pc, uint32_t ra_esperada, uint32_t espera_retorno) {
    uint64_t instrucciones = rt_interpretadas, llamadas = rt_llamadas_sin_traducir;
    auto t0 = std::chrono::steady_clock::now();
    motor_juego_arrancado = 1;
    if (!setjmp(motor_punto_salida)) interp_ejecutar(&cpu, pc, ra_esperada, espera_retorno);
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return {s, rt_interpretadas - instrucciones, rt_llamadas_sin_traducir - llamadas};
}

static Medida medir_programa(const std::vector<uint8_t> &exe, int vueltas) {
    Medida mejor{0, 0, 0};
    for (int v = 0; v < vueltas; v++) {
        encender();
        uint32_t pc = bios_cargar_exe(&cpu, exe.data(), exe.size());
        if (!pc) return mejor;
        Medida m = correr(pc, 0, 0);
        if (!mejor.segundos || m.segundos < mejor.segundos) mejor = m;
    }
    return mejor;
}

// Two loops of seven instructions an iteration: one calls a function that returns at
// once, the other branches out and back. The difference is what a call costs.
static double medir_llamada(int vueltas) {
    const uint32_t A = 0x80100000u, B = 0x80100100u, VUELTA = 0x80100FF0u, N = 10000000u;
    const uint32_t LUI_T0 = (0x0Fu << 26) | (8u << 16) | (N >> 16), ORI_T0 = (0x0Du << 26) | (8u << 21) | (8u << 16) | (N & 0xFFFF);
    const uint32_t ADDIU_T0 = (0x09u << 26) | (8u << 21) | (8u << 16) | 0xFFFF, BNE_T0 = (0x05u << 26) | (8u << 21) | 0xFFFC;
    const uint32_t JR_S0 = (16u << 21) | 8, JR_RA = (31u << 21) | 8, NOP = 0;
    auto salto = [](uint32_t op, uint32_t dir) { return (op << 26) | ((dir >> 2) & 0x3FFFFFF); };
    const uint32_t con_llamada[] = {LUI_T0, ORI_T0, salto(3, A + 0x40), NOP, ADDIU_T0, BNE_T0, NOP, JR_S0, NOP};
    const uint32_t BEQ_IDA = (0x04u << 26) | 13, BEQ_VUELTA = (0x04u << 26) | (uint32_t)(-13 & 0xFFFF);
    const uint32_t con_saltos[] = {LUI_T0, ORI_T0, BEQ_IDA, NOP, ADDIU_T0, BNE_T0, NOP, JR_S0, NOP};
    double mejor[2] = {0, 0};
    for (int v = 0; v < vueltas; v++) {
        encender();
        for (uint32_t i = 0; i < 9; i++) {
            bus_escribir32(&cpu, A + 4 * i, con_llamada[i]);
            bus_escribir32(&cpu, B + 4 * i, con_saltos[i]);
        }
        bus_escribir32(&cpu, A + 0x40, JR_RA);
        bus_escribir32(&cpu, A + 0x44, NOP);
        bus_escribir32(&cpu, B + 0x40, BEQ_VUELTA);
        bus_escribir32(&cpu, B + 0x44, NOP);
        for (int k = 0; k < 2; k++) {
            cpu.r[16] = cpu.r[CPU_RA] = VUELTA;
            double s = correr(k ? B : A, VUELTA, 1).segundos;
            if (!mejor[k] || s < mejor[k]) mejor[k] = s;
        }
    }
    return (mejor[0] - mejor[1]) / N * 1e9;
}

// Host instructions of one run of the program under `perf stat`; 0 when perf is
// missing or cannot count here.
static double instrucciones_anfitrion(const char *yo, const char *programa) {
    char salida[] = "/tmp/tessarn-banco-perf-XXXXXX";
    int fd = mkstemp(salida);
    if (fd < 0) return 0;
    close(fd);
    std::vector<std::string> args = {"perf", "stat", "-x,", "-e", "instructions:u", "-o", salida, "--",
                                     yo,     "--vueltas", "1", "--sin-perf", programa};
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t acciones;
    posix_spawn_file_actions_init(&acciones);
    posix_spawn_file_actions_addopen(&acciones, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&acciones, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    double n = 0;
    if (posix_spawnp(&pid, "perf", &acciones, nullptr, argv.data(), environ) == 0) {
        int estado = 0;
        waitpid(pid, &estado, 0);
        FILE *f = fopen(salida, "r");
        char linea[256];
        while (f && fgets(linea, sizeof linea, f))
            if (strstr(linea, "instructions") && linea[0] >= '0' && linea[0] <= '9') n = strtod(linea, nullptr);
        if (f) fclose(f);
    }
    posix_spawn_file_actions_destroy(&acciones);
    remove(salida);
    return n;
}

int main(int argc, char **argv) {
    int vueltas = 3;
    bool con_perf = true;
    std::vector<const char *> programas;
    for (int i = 1; i < argc; i++) {
        if (!strcmp(argv[i], "--vueltas") && i + 1 < argc)
            vueltas = atoi(argv[++i]) > 0 ? atoi(argv[i]) : 1;
        else if (!strcmp(argv[i], "--sin-perf"))
            con_perf = false;
        else
            programas.push_back(argv[i]);
    }
    if (programas.empty()) {
        fprintf(stderr, "uso: tessarn-banco-interprete [--vueltas N] <programa.exe>...\n");
        return 2;
    }
    registro_nivel = 0;
    motor_opciones.rapido = true;
    motor_opciones.cada = 60;
    cpu.ram = (uint8_t *)calloc(RAM_TAMANO + 16, 1);
    cpu.scratchpad = (uint8_t *)calloc(SCRATCHPAD_TAMANO + 16, 1);
    motor_cpu = &cpu;
    double primero = 0;
    bool perf_cuenta = con_perf;
    for (size_t i = 0; i < programas.size(); i++) {
        FILE *f = fopen(programas[i], "rb");
        if (!f) {
            fprintf(stderr, "no se pudo leer %s\n", programas[i]);
            return 1;
        }
        std::vector<uint8_t> exe(2 * 1024 * 1024 + 2048);
        exe.resize(fread(exe.data(), 1, exe.size(), f));
        fclose(f);
        Medida m = medir_programa(exe, vueltas);
        double ips = m.segundos > 0 ? (double)m.instrucciones / m.segundos : 0;
        printf("%s: %.1f millones de instrucciones del juego por segundo (%llu instrucciones; %s)\n", programas[i],
               ips / 1e6, (unsigned long long)m.instrucciones, motor_motivo_salida);
        if (m.llamadas >= 1000)
            printf("  %llu llamadas del juego: %.1f ns por llamada con su cuerpo\n", (unsigned long long)m.llamadas,
                   m.segundos * 1e9 / (double)m.llamadas);
        if (perf_cuenta && m.instrucciones) {
            double anfitrion = instrucciones_anfitrion(argv[0], programas[i]);
            if (anfitrion > 0)
                printf("  %.1f instrucciones del anfitrión por instrucción del juego (perf stat)\n",
                       anfitrion / (double)m.instrucciones);
            else {
                printf("  perf stat no cuenta instrucciones en esta máquina\n");
                perf_cuenta = false;
            }
        }
        if (i == 0)
            primero = ips;
        else if (primero > 0)
            printf("  frente al primero: %.1f %%\n", 100.0 * ips / primero);
    }
    if (con_perf) {
        // The loop that branches out and back polls for events at its backward branch and
        // the call loop does not, so a call can come out cheaper than the two branches.
        double ns = medir_llamada(vueltas);
        if (ns > 0)
            printf("una llamada del juego a una función interpretada: %.1f ns\n", ns);
        else
            printf("una llamada del juego a una función interpretada: no más que ir y volver con dos saltos "
                   "(%.1f ns menos)\n", -ns);
    }
    return 0;
}
