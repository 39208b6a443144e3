// Cost of the attack effects (not a test): tessarn-banco-ataque
// The 45 textures painted at start-up, and one frame of an effect with 160 particles
// live (CPU time of ataque_dibujar and the batch's flush into the draw list).
#include <chrono>
#include <cstdio>

#include "campo/ataque.h"
#include "campo/campo.h"
#include "campo/modelos.h"
#include "gpu/hd.h"

using Reloj = std::chrono::steady_clock;

static int guion(EstadoAtaque *e) {
    *e = EstadoAtaque{};
    e->posicion_atacante[0] = -70, e->posicion_atacante[1] = -84, e->posicion_atacante[2] = -50;
    e->posicion_objetivo[0] = 70, e->posicion_objetivo[1] = -84, e->posicion_objetivo[2] = 50;
    e->t = 100, e->impacto = 40, e->carta_atacante = 1;
    return 1;
}

int main() {
    auto t0 = Reloj::now();
    ataque_texturas();
    double ms = std::chrono::duration<double, std::milli>(Reloj::now() - t0).count();
    printf("texturas de ataque: %.2f ms\n", ms);
    modelos_estado_ataque_guion = guion;
    CamaraCampo c{{1, 0, 0, 0, 1, 0, 0, 0, 1}, {0, 0, 800}, 300, 160, 120};
    const int n = 2000;
    double total = 0;
    for (int i = 0; i < n; i++) {
        EfectoAtaque &e = ataque_efecto();
        while (e.n_particulas < ATAQUE_PARTICULAS) {
            ParticulaAtaque *p = ataque_particula_nueva();
            p->vida = p->vida_inicial = 50, p->tam = 10, p->clase = (uint32_t)(i & 1);
        }
        auto a = Reloj::now();
        ataque_dibujar(&c);
        campo_lote_vaciar();
        total += std::chrono::duration<double, std::micro>(Reloj::now() - a).count();
        DibujoHd d;
        while (hd_sacar_dibujo(&d)) {}
    }
    printf("un cuadro con 160 partículas: %.1f us\n", total / n);
    return 0;
}
