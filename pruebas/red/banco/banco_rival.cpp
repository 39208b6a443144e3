// Benchmark of the online rival (not a test; run by hand):
//   1. the per-frame step of a connected player in the duel, with nothing to read;
//   2. the reception of 10000 'R' lines waiting on the connection;
//   3. the capture and integrity steps on a busy duel (ten occupied zones, five hand
//      cards, a selection in progress), 100000 frames.
// It also counts allocations of the frame step once the buffers have grown.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "mods/mods.h"
#include "nucleo/bus.h"
#include "nucleo/registro.h"
#include "pruebas/comun/duelo_sintetico.h"
#include "pruebas/comun/maquina.h"
#include "red/rival/rival.h"
#include "pruebas/comun/asignaciones.h"

static double ahora(void) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}
static uint64_t reloj_us;
static uint64_t reloj(void) { return reloj_us; }
static void salir(const char *) {}

// Server frames (unmasked, binary) for one 'R' line.
static void marco_r(std::string &o, uint32_t n, const std::string &t) {
    std::string m = "R" + std::string{(char)n, (char)(n >> 8), (char)(n >> 16), (char)(n >> 24)} + t;
    o += (char)0x82;
    if (m.size() < 126) o += (char)m.size();
    else o += (char)126, o += (char)(m.size() >> 8), o += (char)m.size();
    o += m;
}

int main() {
    registro_nivel = 0;
    MaquinaPrueba maquina;
    DueloSintetico d;
    d.escribir(maquina);
    mods_contexto = &maquina.ctx;
    rival_reloj = reloj;
    rival_salir = salir;
    int par[2];
    socketpair(AF_UNIX, SOCK_STREAM, 0, par);
    rival_reiniciar();
    rival.conexion = ws_sobre_socket(par[0]);
    rival.rol = 1;
    snprintf(rival.url, sizeof rival.url, "ws://127.0.0.1:1/sala/BANCO/ws?rol=1");
    snprintf(rival.sala, sizeof rival.sala, "BANCO");
    rival.camino = CAMINO_DUELO;
    rival.cuadro_inicio = 1;
    reloj_us = 1000000000;

    // 1. The frame step: the ping's 2 s never pass, so the pump reads nothing.
    const int CUADROS = 200000;
    for (int i = 0; i < 1000; i++) mods_cuadro_contador++, rival_cuadro();
    long antes = asignaciones;
    double t0 = ahora();
    for (int i = 0; i < CUADROS; i++) {
        mods_cuadro_contador++;
        rival_cuadro();
    }
    double cuadro_us = (ahora() - t0) / CUADROS * 1e6;
    long por_cuadro = asignaciones - antes;

    // 2. 10000 lines waiting on the socket, taken in one pump.
    const int LINEAS = 10000;
    std::string s;
    for (int i = 0; i < LINEAS; i++) marco_r(s, (uint32_t)i, "M 0,1 3 0 0 " + std::to_string(100 + i % 600));
    // Written as the socket takes it; only the receptions are timed.
    fcntl(par[1], F_SETFL, O_NONBLOCK);
    double total = 0;
    for (size_t hecho = 0; hecho < s.size();) {
        ssize_t n = write(par[1], s.data() + hecho, s.size() - hecho);
        if (n > 0) hecho += (size_t)n;
        double t2 = ahora();
        rival_recibir();
        total += ahora() - t2;
    }
    // 3. Capture, clock, hand fix-up, stall check and summary on a busy duel.
    DueloSintetico ocupado;
    for (int z = 0; z < 5; z++) ocupado.colocar(5 + z, 1 + z, 5 + z), ocupado.colocar(20 + z, 11 + z, 45 + z);
    ocupado.turno(0), ocupado.fase(0x0004);
    ocupado.escribir(maquina);
    for (int k = 0; k < 3; k++) bus_escribir8(&maquina.ctx, SELECCION_MANO + 12u * (uint32_t)k, (uint32_t)(k + 1));
    rival.tiempo_turno = 90;  // runs out once in the run: its notice allocates
    rival.turno_resumido = rival.turnos;  // this turn's summary went already
    const int PASOS = 100000;
    CpuContexto *c = &maquina.ctx;
    for (int i = 0; i < 1000; i++) mods_cuadro_contador++, rival_capturar(c);
    long antes3 = asignaciones;
    double t3 = ahora();
    for (int i = 0; i < PASOS; i++) {
        mods_cuadro_contador++;
        rival_fin_turno_tiempo(c);
        rival_arreglar_mano_maquina(c);
        rival_revisar_trabado(c);
        rival_mandar_resumen(c);
        rival_capturar(c);
    }
    double captura_us = (ahora() - t3) / PASOS * 1e6;
    long por_captura = asignaciones - antes3;
    printf("rival: paso por cuadro %.3f us (tope 10), %ld asignaciones en %d cuadros\n", cuadro_us, por_cuadro, CUADROS);
    printf("rival: captura e integridad %.3f us por cuadro (tope 5), %ld asignaciones en %d cuadros\n", captura_us,
           por_captura, PASOS);
    printf("rival: %d lineas 'R' recibidas en %.2f ms (tope 50), %d en la cola\n", LINEAS, total * 1e3,
           rival.colas[1].cuenta);
    return rival.colas[1].cuenta == LINEAS ? 0 : 1;
}
