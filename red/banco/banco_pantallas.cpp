// tessarn-banco-pantallas: the CPU cost of the online duel's screens, no GPU time
// counted: one curtain redraw (its triangle list), one end-screen frame, espera_firma
// over a full field, the wait view's clock-band redraw, and the curtain's pacing while
// its frame step runs unpaced; the wait view's static layer of a full field with the
// face cache warm and cold, one overlay frame with an attack and four records, and the
// duel log's step; the rival's HUD redraw on its scale-4 canvas and one deck-selector
// frame with five slots (canvases built once). Faces come from a stand-in composer that fills a 192x224 face (no
// disc here), so "cold" counts the cache's misses, not the game's face composition.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "campo/cartas.h"
#include "gpu/hd.h"
#include "mods/duelo.h"
#include "mods/mods.h"
#include "mods/packs.h"
#include "nucleo/bus.h"
#include "nucleo/registro.h"
#include "plataforma/plataforma.h"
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
double por_vuelta(int vueltas, F f) {
    double mejor = 1e300;
    for (int r = 0; r < 5; r++) {
        double t0 = ahora_us();
        for (int i = 0; i < vueltas; i++) f(i);
        double t = (ahora_us() - t0) / vueltas;
        if (t < mejor) mejor = t;
    }
    return mejor;
}

uint8_t *cara_banco(int32_t carta, int32_t atk, int32_t def, int reverso, int32_t *w, int32_t *h) {
    *w = 192, *h = 224;
    uint8_t *p = (uint8_t *)malloc(192 * 224 * 4);
    if (!p) return nullptr;
    for (int i = 0; i < 192 * 224; i++) {
        p[4 * i] = (uint8_t)(carta + i), p[4 * i + 1] = (uint8_t)(atk + i / 192), p[4 * i + 2] = (uint8_t)(def ^ reverso);
        p[4 * i + 3] = 255;
    }
    return p;
}

double mejor_ms(int vueltas, void (*antes)(void), void (*f)(void)) {
    double mejor = 1e300;
    for (int r = 0; r < vueltas; r++) {
        if (antes) antes();
        double t0 = ahora_us();
        f();
        double t = (ahora_us() - t0) / 1000;
        if (t < mejor) mejor = t;
    }
    return mejor;
}

}  // namespace

int main(void) {
    registro_nivel = 0;
    pantallas_con_opengl = con_gl;
    pantallas_reloj = reloj_simulado;
    // A guest RAM with a full field: every zone and hand slot of both sides holds a card.
    static CpuContexto ctx{};
    std::vector<uint8_t> ram(RAM_TAMANO + 16), pad(SCRATCHPAD_TAMANO + 16);
    ctx.ram = ram.data();
    ctx.scratchpad = pad.data();
    mods_contexto = &ctx;
    packs_cargar();  // the canvases' provider
    for (int s = 0; s < DUELO_CANTIDAD_CASILLAS; s++) {
        bus_escribir16(&ctx, duelo_dir_casilla(s) + 0x0C, (uint32_t)(1 + s * 7));
        bus_escribir16(&ctx, duelo_dir_casilla(s) + 0x0E, 1200);
        bus_escribir16(&ctx, duelo_dir_casilla(s) + 0x10, 900);
        bus_escribir16(&ctx, duelo_dir_casilla(s) + 0x12, (uint32_t)(s % 3 ? 100 : 0));
        bus_escribir16(&ctx, duelo_dir_casilla(s) + 0x16, 0x8400u | (s % 4 == 1 ? 0x1000u : 0));
    }
    for (int p = 0; p < 2; p++) {
        bus_escribir16(&ctx, duelo_dir_jugador(p) + JUGADOR_LP, 8000);
        for (int k = 0; k < 5; k++) bus_escribir8(&ctx, duelo_dir_jugador(p) + JUGADOR_MANO + (uint32_t)k, (uint32_t)(40 * p + k));
    }
    for (int e = 0; e < DUELO_CANTIDAD_ENTRADAS; e++) bus_escribir16(&ctx, duelo_dir_entrada(e), (uint32_t)(10 + e));

    simulado = 1000000;
    if (!cortina_abrir("Ana", "Bruno", nullptr, nullptr, 0)) {
        fprintf(stderr, "tessarn-banco-pantallas: la cortina no se abrió\n");
        return 1;
    }
    double cortina = por_vuelta(20000, [](int) {
        simulado += 15000;
        cortina_cuadro();
    });
    // Unpaced: frame steps as fast as they come for 300 ms of the real clock.
    pantallas_reloj = plataforma_microsegundos;
    uint64_t t0 = plataforma_microsegundos();
    int redibujos = 0, pasos = 0;
    while (plataforma_microsegundos() - t0 < 300000) {
        hd_triangulos_vaciar();
        cortina_cuadro();
        redibujos += hd_triangulos_tramo(0, nullptr, nullptr, nullptr);
        pasos++;
    }
    double real_ms = (double)(plataforma_microsegundos() - t0) / 1000;
    pantallas_reloj = reloj_simulado;
    cortina_soltar();
    simulado += 800000;
    cortina_cuadro();

    simulado = 50000000;
    final_empezar(0, nullptr, "Ana");
    simulado += 4000000;
    final_cuadro(nullptr);
    double final = por_vuelta(20000, [](int) {
        simulado += 100;  // stays within the showing time
        final_cuadro(nullptr);
    });
    final_terminar();

    uint64_t suma = 0;
    double firma = por_vuelta(20000, [&](int) { suma += espera_firma(); });
    espera_reloj(300, 0);
    for (int i = 0; i < 12; i++) espera_cuadro(1, 0, 0);
    double banda = por_vuelta(200, [](int i) {
        espera_reloj(299 - i % 200, 0);
        espera_cuadro(1, 0, 0);
    });
    VistaEsperaPrueba v;
    espera_prueba_leer(&v);
    espera_cerrar();

    // The static layer: 20 field cards (the hand positions hold cards too), the hand,
    // the preview and the info bar under the cursor on the first hand card.
    espera_componer_cara = cara_banco;
    double abrir = mejor_ms(
        5, [] { espera_cerrar(); }, [] { espera_cuadro(1, 0, 0); });
    double frio = mejor_ms(
        10, [] { espera_caches_vaciar(); }, [] { espera_componer(); });
    double caliente = mejor_ms(20, nullptr, [] { espera_componer(); });
    // One overlay frame: an attack from the rival's zone 9 at its star badges, four records.
    espera_cerrar();
    bus_escribir32(&ctx, 0x8002CB80u, 0x2484FFF9u);
    bus_escribir8(&ctx, duelo_dir_global(GLOBAL_FASE), 4);
    espera_cuadro(1, 0, 0);
    bus_escribir8(&ctx, duelo_dir_global(GLOBAL_FASE), FASE_ACCION);
    bus_escribir16(&ctx, duelo_dir_casilla(24) + 0x16, BANDERA_BOCA_ARRIBA);
    bus_escribir16(&ctx, duelo_dir_casilla(9) + 0x16, BANDERA_BOCA_ARRIBA);
    double capa = 1e300;
    for (int r = 0; r < 4; r++) {
        if (r) {
            bus_escribir8(&ctx, duelo_dir_global(GLOBAL_FASE), 4);
            espera_cuadro(1, 0, 0);
            bus_escribir8(&ctx, duelo_dir_global(GLOBAL_FASE), FASE_ACCION);
        }
        CeldaEspera c{};
        for (int k = 0; k < 4; k++) {
            c.carta = (uint32_t)(20 + k);
            espera_animacion_agregar(k, 6 + k, c, 300);
        }
        for (int t = 0; t < 20; t++) espera_cuadro(1, 0, 0);
        double t0 = ahora_us();
        for (int t = 20; t < 60; t++) espera_cuadro(1, 0, 0);
        double ms = (ahora_us() - t0) / 1000 / 40;
        if (ms < capa) capa = ms;
    }
    espera_cerrar();
    bus_escribir8(&ctx, duelo_dir_global(GLOBAL_FASE), 4);
    double registro = por_vuelta(20000, [](int) { espera_registro_cuadro(); });
    espera_componer_cara = carta_componer_cara;

    printf("redibujo de la cortina: %.1f us (tope 500)\n", cortina);
    printf("cuadro de la pantalla final: %.1f us (tope 500)\n", final);
    printf("espera_firma con el campo lleno: %.2f us (tope 20) [%016llx]\n", firma, (unsigned long long)suma);
    printf("banda del reloj de la vista de espera: %.1f us (tope 1000; %u bandas, %u composiciones)\n", banda, v.bandas,
           v.composiciones);
    printf("capa fija de la vista de espera, campo lleno: %.2f ms con las caras en caché (tope 15), %.2f ms en frío "
           "(tope 60)\n",
           caliente, frio);
    printf("primer cuadro de la vista (lienzo, copias y caras nuevos): %.2f ms\n", abrir);
    printf("cuadro con la capa de animaciones (ataque y 4 registros): %.3f ms (tope 4)\n", capa);
    printf("paso del registro del duelo: %.3f us por cuadro (tope 5)\n", registro);
    printf("cortina sin ritmo: %d pasos en %.0f ms, %d redibujos (a lo sumo %d)\n", pasos, real_ms, redibujos,
           (int)(real_ms / 15) + 1);

    // The rival's HUD with everything on it: both tags, the clock, the music menu, the banner.
    rival_reiniciar();
    rival.camino = CAMINO_DUELO;
    rival.tiempo_turno = 90, rival.lado_turno = 1, rival.turno_desde = 0;
    snprintf(rival.mi_nombre, sizeof rival.mi_nombre, "Ana");
    snprintf(rival.su_nombre, sizeof rival.su_nombre, "Bruno");
    rival.cuadro_dibujar_lp = mods_cuadro_contador = 100;
    rival_hud_cuadro();
    rival_menu_musica(0x0001);
    rival.ganador = 0;
    double hud = mejor_ms(20, nullptr, [] { rival_dibujar_hud(); });
    // The deck selector over the curtain with five usable decks.
    for (int c = 1; c <= 200; c++) duelo_fijar_poseidas(&ctx, c, 1);
    std::string barajas = "[";
    for (int d = 0; d < BARAJAS_OFRECIDAS; d++) {
        barajas += d ? ",{\"n\":\"Baraja\",\"c\":[" : "{\"n\":\"Baraja\",\"c\":[";
        for (int i = 0; i < BARAJA_CARTAS; i++) barajas += (i ? "," : "") + std::to_string(1 + d * 40 + i);
        barajas += "]}";
    }
    setenv("TESSARN_RIVAL_BARAJAS", (barajas + "]").c_str(), 1);
    simulado = 90000000;
    if (!cortina_abrir("Ana", "Bruno", nullptr, nullptr, 0)) {
        fprintf(stderr, "tessarn-banco-pantallas: la cortina no se abrió\n");
        return 1;
    }
    simulado += 4000000;
    baraja_elegir(0);
    simulado += 2000000;
    double selector = por_vuelta(20000, [](int i) {
        simulado += 1000 * (uint64_t)(i & 1);
        hd_triangulos_vaciar();
        baraja_dibujar(255);
    });
    uint32_t id = 0, n = 0, vertices = 0;
    const VerticeHd *vv = nullptr;
    for (int i = 0; hd_triangulos_tramo(i, &id, &vv, &n); i++) vertices += n;
    printf("redibujo del HUD del rival (lienzo de escala 4): %.2f ms (tope 5)\n", hud);
    printf("cuadro del selector de barajas, cinco ranuras: %.2f us (tope 1000; %u quads)\n", selector, vertices / 6);
    return 0;
}
