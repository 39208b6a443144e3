// tessarn-banco-hud: the CPU cost of the rival's duel HUD and of the deck selector,
// no GPU time counted: one full HUD redraw on its scale-4 canvas (both tags, the clock,
// the music menu and the winner banner), and one selector screen frame with all five
// slots (the triangle list only; its canvases are built once per run).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "gpu/hd.h"
#include "mods/duelo.h"
#include "mods/mods.h"
#include "mods/packs.h"
#include "nucleo/bus.h"
#include "nucleo/registro.h"
#include "red/pantallas/pantallas.h"
#include "red/rival/rival.h"
#include "red/selector.h"

namespace {

uint64_t simulado;
uint64_t reloj_simulado(void) { return simulado; }
int con_gl(void) { return 1; }

double ahora_us(void) {
    return (double)std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
               .count() /
           1000.0;
}

template <typename F>
double mejor_ms(int vueltas, F f) {
    double mejor = 1e300;
    for (int r = 0; r < 5; r++) {
        double t0 = ahora_us();
        for (int i = 0; i < vueltas; i++) f(i);
        double t = (ahora_us() - t0) / vueltas / 1000;
        if (t < mejor) mejor = t;
    }
    return mejor;
}

}  // namespace

int main(void) {
    registro_nivel = 0;
    pantallas_con_opengl = con_gl;
    pantallas_reloj = reloj_simulado;
    static CpuContexto ctx{};
    std::vector<uint8_t> ram(RAM_TAMANO + 16), pad(SCRATCHPAD_TAMANO + 16);
    ctx.ram = ram.data();
    ctx.scratchpad = pad.data();
    mods_contexto = &ctx;
    packs_cargar();

    // The HUD with everything on it.
    rival_reiniciar();
    rival.camino = CAMINO_DUELO;
    rival.tiempo_turno = 90, rival.lado_turno = 1, rival.turno_desde = 0;
    snprintf(rival.mi_nombre, sizeof rival.mi_nombre, "Ana");
    snprintf(rival.su_nombre, sizeof rival.su_nombre, "Bruno");
    rival.cuadro_dibujar_lp = mods_cuadro_contador = 100;
    rival_hud_cuadro();
    rival_menu_musica(0x0001);
    rival.ganador = 0;
    double hud = mejor_ms(20, [](int) { rival_dibujar_hud(); });

    // The selector with five usable decks over the curtain.
    for (int c = 1; c <= 200; c++) duelo_fijar_poseidas(&ctx, c, 1);
    std::string t = "[";
    for (int d = 0; d < BARAJAS_OFRECIDAS; d++) {
        t += d ? ",{\"n\":\"Baraja\",\"c\":[" : "{\"n\":\"Baraja\",\"c\":[";
        for (int i = 0; i < BARAJA_CARTAS; i++) t += (i ? "," : "") + std::to_string(1 + d * 40 + i);
        t += "]}";
    }
    setenv("TESSARN_RIVAL_BARAJAS", (t + "]").c_str(), 1);
    simulado = 1000000;
    if (!cortina_abrir("Ana", "Bruno", nullptr, nullptr, 0)) {
        fprintf(stderr, "no curtain\n");
        return 1;
    }
    simulado += 4000000;
    baraja_elegir(0);
    simulado += 2000000;
    double selector = mejor_ms(2000, [](int i) {
        simulado += 1000 * (uint64_t)(i & 1);
        hd_triangulos_vaciar();
        baraja_dibujar(255);
    });
    uint32_t id = 0, n = 0, vertices = 0;
    const VerticeHd *v = nullptr;
    for (int i = 0; hd_triangulos_tramo(i, &id, &v, &n); i++) vertices += n;
    printf("HUD: one redraw on the scale-4 canvas     %8.3f ms\n", hud);
    printf("selector: one screen frame, five slots    %8.4f ms (%u quads)\n", selector, vertices / 6);
    return 0;
}
