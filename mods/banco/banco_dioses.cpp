// Cost of the god cards' full-RAM scan for the steal body (on a RAM of random words
// with no match, and with eight matches hooked on every scan), and of the event
// layer's frame with a duel check of both sides and ten zones (not a test).
//   tessarn-banco-dioses
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>

#include "mods/dioses.h"
#include "mods/duelo.h"
#include "mods/funciones.h"
#include "mods/mods.h"
#include "mods/pantalla.h"
#include "nucleo/banco/banco_maquina.h"
#include "nucleo/dispositivos_nucleo.h"
#include "nucleo/planificador.h"

static CpuContexto cpu;

static double ahora_us(void) {
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Best of the runs, in milliseconds per scan.
static double escaneo(bool con_ganchos) {
    double mejor = 1e30;
    for (int k = 0; k < 30; k++) {
        double t0 = ahora_us();
        dioses_escanear(&cpu);
        double t = ahora_us() - t0;
        if (t < mejor) mejor = t;
        if (con_ganchos) dioses_quitar_ganchos(&cpu);
    }
    return mejor / 1000.0;
}

int main(void) {
    banco_preparar(&cpu);
    bus_iniciar_planificador();
    es_iniciar();
    bus_iniciar_contadores();
    std::mt19937 azar(7);
    for (uint32_t o = 0; o < RAM_TAMANO; o += 4) {
        uint32_t w = azar();
        memcpy(cpu.ram + o, &w, 4);
    }
    dioses_cargar();
    printf("escaneo de la RAM sin coincidencias: %.3f ms\n", escaneo(false));
    static const uint32_t cuerpo[] = {0x27BDFFC0u, 0xAFBF001Cu, 0xAFB00018u, 0xAFB10014u,
                                      0xAFB20010u, 0x3C018016u, 0x34210010u, 0x90300000u};
    for (uint32_t k = 0; k < 8; k++) memcpy(cpu.ram + 0x100000 + 0x1000 * k, cuerpo, sizeof cuerpo);
    printf("escaneo con 8 coincidencias enganchadas: %.3f ms\n", escaneo(true));

    // The frame of the event layer in a duel: both sides' LP and the ten monster zones.
    evento_iniciar();
    evento_foto.pantalla = PANTALLA_DUELO;
    for (int s = 0; s < 30; s++) duelo_fijar_casilla(&cpu, s, CASILLA_BANDERAS, 0);
    evento_foto_duelo(&cpu);
    const int n = 200000;
    double t0 = ahora_us();
    for (int k = 0; k < n; k++) {
        int s = (k % 2 ? 5 : 20) + k % 5;
        duelo_fijar_casilla(&cpu, s, CASILLA_OBJETO, 0x80120000u);
        duelo_fijar_casilla(&cpu, s, CASILLA_CARTA, 1 + k % 700);
        duelo_fijar_casilla(&cpu, s, CASILLA_BANDERAS, BANDERA_PRESENTE);
        duelo_fijar_lp(&cpu, k % 2, 8000 - k % 1000);
        mods_cuadro_contador++;
        evento_cuadro(&cpu);
    }
    printf("evento_cuadro con la revisión del duelo: %.3f µs\n", (ahora_us() - t0) / n);
    return 0;
}
