// Benchmark of the spectator's feed and the deck rules (not a test; run by hand):
//   1. 100000 'V' messages received (both players, 50000 frames each);
//   2. the same frames released and found playable, pump included (allocations counted
//      once the arrays have grown);
//   3. reglas_revisar_mazos over two decks with 12 rules (gods by name, effects).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "mods/duelo.h"
#include "mods/mods.h"
#include "nucleo/bus.h"
#include "nucleo/cpu.h"
#include "nucleo/registro.h"
#include "pruebas/comun/asignaciones.h"
#include "pruebas/comun/nombres_juego.h"
#include "red/interno.h"
#include "red/reglas.h"

static uint64_t ns(void) {
    return (uint64_t)std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
static uint64_t reloj_fijo(void) { return 5000000000ull; }

int main() {
    registro_nivel = 0;
    static CpuContexto ctx;
    ctx.ram = (uint8_t *)calloc(RAM_TAMANO + 16, 1);
    motor_cpu = &ctx;
    mods_contexto = &ctx;
    memset(&red, 0, sizeof red);
    red.estado = RED_DUELO;
    red.rol = 3;
    red.espectador = 1;
    red.espectador_retraso = red.retraso_servidor = 20;
    red_reloj = reloj_fijo;

    const uint32_t N = 50000;
    std::vector<uint8_t> mensajes(2 * N * 8);
    for (uint32_t f = 0; f < N; f++)
        for (int p = 0; p < 2; p++) {
            uint8_t *m = &mensajes[(2 * f + p) * 8];
            m[0] = 'V', m[1] = (uint8_t)(p + 1);
            memcpy(m + 2, &f, 4);
            m[6] = (uint8_t)f, m[7] = (uint8_t)p;
        }
    uint64_t t0 = ns();
    for (uint32_t i = 0; i < 2 * N; i++) espectador_recibir(&mensajes[i * 8], 8);
    uint64_t recibir = ns() - t0;

    // Released as they come (the room's delay covers the configured one), then played.
    long antes = asignaciones.load();
    uint64_t jugables = 0;
    t0 = ns();
    for (uint32_t f = 0; f < N; f++) {
        espectador_bombear();
        jugables += (uint64_t)red_tiene_cuadro_espectador(f);
    }
    uint64_t liberar = ns() - t0;
    long durante = asignaciones.load() - antes;
    printf("espectador: %.3f us por mensaje recibido (%u), %.3f us por cuadro liberado y jugable (%llu de %u), "
           "%ld asignaciones al jugar\n",
           recibir / 1000.0 / (2 * N), 2 * N, liberar / 1000.0 / N, (unsigned long long)jugables, N, durante);

    // Deck rules: 12 rules, two decks.
    std::string texto = "[";
    for (int i = 0; i < 12; i++)
        texto += std::string(i ? "," : "") +
                 (i % 3 == 0 ? "{\"tipo\": \"dioses\", \"max\": 1}"
                             : "{\"tipo\": \"efecto\", \"max\": 3, \"plantillas\": [\"robar\", \"quemar\"], \"contarMagia\": true}");
    texto += "]";
    setenv("TESSARN_RED_REGLAS", texto.c_str(), 1);
    // Every card named as in the game's own table (the gods rule looks them up by
    // name); zeroed RAM would make each name a run of 64 blanks.
    NombresJuego nombres{&ctx};
    const char *dioses[] = {"Marvostelar", "Drelkavion", "Tolmerix"};
    for (int c = 1; c <= 722; c++) {
        char n[32];
        snprintf(n, sizeof n, "Monstruo %d", c);
        nombres.nombre(c, c >= 700 && c < 703 ? dioses[c - 700] : n);
    }
    for (int p = 0; p < 2; p++)
        for (int i = 0; i < 40; i++) bus_escribir16(&ctx, DUELO_MAZOS[p] + 2u * (uint32_t)i, (uint32_t)(100 + 40 * p + i));
    std::vector<double> v;
    for (int k = 0; k < 200; k++) {
        uint64_t a = ns();
        reglas_revisar_mazos(&ctx);
        v.push_back((ns() - a) / 1000.0);
    }
    std::sort(v.begin(), v.end());
    printf("reglas_revisar_mazos (12 reglas, dos mazos): mediana %.1f us, percentil 99 %.1f us\n", v[v.size() / 2],
           v[v.size() * 99 / 100]);
    espectador_liberar();
    return 0;
}
