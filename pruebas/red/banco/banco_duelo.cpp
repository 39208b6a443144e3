// Benchmark of the lockstep duel (not a test; run by hand):
//   1. the duel frame of red_cuadro in state 3, pump and 'E' send included, with a
//      peer whose next input is always there (median and 99th percentile, allocations);
//   2. red_resumen plus its hash;
//   3. red_hash_estado over the 2 MB of RAM;
//   4. one authenticated datagram sealed and checked by the direct path's own code.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "nucleo/cpu.h"
#include "red/interno.h"
#include "nucleo/registro.h"
#include "red/red.h"

static std::atomic<long> asignaciones;
#if !defined(__SANITIZE_ADDRESS__)
extern "C" void *__libc_malloc(size_t);
extern "C" void *malloc(size_t n) {
    asignaciones++;
    return __libc_malloc(n);
}
#endif

static uint64_t us(void) {
    return (uint64_t)std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int main() {
    registro_nivel = 1;
    static CpuContexto ctx;
    ctx.ram = (uint8_t *)calloc(RAM_TAMANO + 16, 1);
    motor_cpu = &ctx;
    ctx.ram[0x9B26C] = 3;  // duel mode, both LP up, the host's turn
    ctx.ram[0xEA004] = ctx.ram[0xEA024] = 100;
    for (uint32_t i = 0; i < RAM_TAMANO; i += 4096) ctx.ram[i + 7] = (uint8_t)i;

    int par[2];
    socketpair(AF_UNIX, SOCK_STREAM, 0, par);
    std::atomic<bool> fin{false};
    std::thread lector([&] {
        char b[65536];
        while (!fin) (void)!read(par[1], b, sizeof b);
    });
    memset(&red, 0, sizeof red);
    red.estado = RED_DUELO;
    red.rol = 1;
    red.retraso = 4;
    red.standby_invertido = 1;
    red.fin_pantalla = 1;
    red.rtt_sala = red.rtt_sala_rival = -1;
    red.conexion = ws_sobre_socket(par[0]);
    sio_gancho_mandos = nullptr;
    for (uint32_t f = 0; f < 4; f++) red.local.marca[f] = f + 1;

    const uint32_t N = 200000;
    std::vector<uint64_t> t(N);
    uint16_t salida[2];
    for (uint32_t i = 0; i < 1000; i++) {  // warm-up
        red_guardar_entrada_rival(red.cuadro, 0);
        red_cuadro(0, salida);
    }
    long antes = asignaciones;
    for (uint32_t i = 0; i < N; i++) {
        red_guardar_entrada_rival(red.cuadro, (uint16_t)i);
        uint64_t a = us();
        red_cuadro((uint16_t)i, salida);
        t[i] = us() - a;
    }
    long cuenta = asignaciones - antes;
    std::sort(t.begin(), t.end());
    printf("cuadro del duelo: mediana %.2f us, p99 %.2f us, %ld asignaciones en %u cuadros\n", t[N / 2] / 1000.0,
           t[N * 99 / 100] / 1000.0, cuenta, N);

    uint8_t r[RED_RESUMEN];
    uint64_t h = 0, a = us();
    for (int i = 0; i < 100000; i++) {
        red_resumen(r);
        h ^= red_fnv64(r, RED_RESUMEN);
    }
    printf("resumen + hash: %.3f us (%llx)\n", (us() - a) / 100000 / 1000.0, (unsigned long long)h);

    a = us();
    for (int i = 0; i < 50; i++) h ^= red_hash_estado();
    printf("hash de la máquina (2 MB): %.3f ms\n", (us() - a) / 50 / 1e6);

    // The path's own sealing and check: sealed as the guest, checked as the host.
    uint8_t clave[32] = {1}, carga[50] = {'J', 8}, m[P2P_SELLADO_MAXIMO];
    p2p_poner_clave(clave);
    long rechazados = 0;
    a = us();
    for (int i = 0; i < 100000; i++) {
        carga[2] = (uint8_t)i;
        red.rol = 2;
        size_t n = p2p_sellar('J', carga + 1, sizeof carga - 1, m);
        red.rol = 1;
        rechazados += p2p_comprobar(m, n) < 0;
    }
    printf("datagrama autenticado (sellado + comprobación): %.3f us, %ld rechazados\n", (us() - a) / 100000 / 1000.0,
           rechazados);
    h ^= (uint64_t)rechazados;
    fin = true;
    shutdown(par[0], SHUT_RDWR);
    close(par[0]);
    lector.join();
    return h == 42;
}
