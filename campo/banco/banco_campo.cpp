// Cost of the 3D field (not a test): tessarn-banco-campo
// The start-up's textures (every canvas made once), and the quad batch with the arena
// lighting on: quads per millisecond through the batch into the HD draw list, and the
// heap allocations a steady frame makes (counted by the malloc below).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "campo/campo.h"
#include "gpu/hd.h"
#include "hd/medios.h"
#include "mods/mods.h"
#include "nucleo/cpu.h"
#include "nucleo/registro.h"
#include "plataforma/plataforma.h"

extern "C" void *__libc_malloc(size_t n);
static volatile unsigned long long reservas;
extern "C" void *malloc(size_t n) {
    reservas = reservas + 1;
    return __libc_malloc(n);
}

using Reloj = std::chrono::steady_clock;

static double ms_desde(Reloj::time_point t0) {
    return std::chrono::duration<double, std::milli>(Reloj::now() - t0).count();
}

// One field frame's worth of lit quads: a 32 x 32 floor grid and 200 flat cards.
static int cuadro(const CamaraCampo *c, IdImagenHd piedra, IdImagenHd carta) {
    campo_lote_sombreado(1);
    campo_suelo_mosaico(c, piedra, -340, -190, 340, 320, -24, 32, 32, 4, 4, 255);
    for (int i = 0; i < 200; i++)
        campo_carta_plana(c, carta, (float)(i % 10 - 5) * 60, -24.6f, (float)(i / 10) * 20 - 100, 50, 70, (float)i, 255);
    campo_lote_vaciar();
    campo_lote_sombreado(0);
    DibujoHd d;
    while (hd_sacar_dibujo(&d)) {}
    return 32 * 32 + 200;
}

int main() {
    registro_nivel = 0;
    setenv("TESSARN_CAMPO_HD", "1", 1);
    setenv("TESSARN_CALIDAD", "alta", 1);
    static CpuContexto ctx;
    ctx.ram = (uint8_t *)calloc(RAM_TAMANO + 16, 1);
    ctx.scratchpad = (uint8_t *)calloc(SCRATCHPAD_TAMANO + 16, 1);
    mods_contexto = &ctx;
    preferencias_cargar();

    auto t0 = Reloj::now();
    campo_iniciar();
    double inicio = ms_desde(t0);
    if (!campo_activo()) {
        fprintf(stderr, "tessarn-banco-campo: el campo HD no arrancó\n");
        return 1;
    }
    printf("arranque del campo (todas las texturas): %.1f ms\n", inicio);

    CamaraCampo c;
    campo_camara(&c);
    IdImagenHd piedra = campo_textura("piedra"), carta = campo_textura("madera-clara");
    cuadro(&c, piedra, carta);  // the draw list's pool grows once
    unsigned long long antes = reservas;
    int quads = 0;
    t0 = Reloj::now();
    double ms = 0;
    int cuadros = 0;
    while (ms < 300) {
        quads += cuadro(&c, piedra, carta);
        cuadros++;
        ms = ms_desde(t0);
    }
    printf("lote con luz: %.0f quads por ms (%d cuadros)\n", quads / ms, cuadros);
    printf("reservas de memoria por cuadro: %.2f\n", (double)(reservas - antes) / cuadros);
    return 0;
}
