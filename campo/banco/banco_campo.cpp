// Cost of the 3D field (not a test): tessarn-banco-campo [DISCO]
// (DISCO, e.g. DIR/disco.iso of cartas_modelo.py generar DIR 7, gives the scoreboard
// the game font, so its redraw times the glyphs too.)
// The start-up's textures (every canvas made once), and the quad batch with the arena
// lighting on: quads per millisecond through the batch into the HD draw list, and the
// heap allocations a steady frame makes (counted by the malloc below).
#include <chrono>
#include <cstdio>
#include <ctime>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "campo/campo.h"
#include "campo/campo_estado.h"
#include "mods/duelo.h"
#include "gpu/hd.h"
#include "hd/medios.h"
#include "mods/mods.h"
#include "nucleo/cpu.h"
#include "nucleo/dispositivos_nucleo.h"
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

// The scoreboard redrawn every frame, as during an LP fall.
static void marcador(CpuContexto *ctx) {
    CamaraCampo c;
    campo_camara(&c);
    for (int i = 0; i < 3; i++) campo_rotulos(&c);
    double t0 = 0, ms = 0;
    int n = 0;
    uint32_t antes = campo.redibujos;
    timespec a;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &a);
    t0 = (double)a.tv_sec * 1e3 + (double)a.tv_nsec / 1e6;
    while (ms < 300) {
        duelo_fijar_lp(ctx, 0, 8000 - 37 * (n % 200));
        campo_rotulos(&c);
        DibujoHd d;
        while (hd_sacar_dibujo(&d)) {}
        n++;
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &a);
        ms = (double)a.tv_sec * 1e3 + (double)a.tv_nsec / 1e6 - t0;
    }
    printf("marcador: %.3f ms de CPU por redibujo (meta 2 ms; %u redibujos en %d cuadros)\n", ms / (campo.redibujos - antes),
           campo.redibujos - antes, n);
    // The rows an LP fall repaints against a whole redraw of the same values (with the
    // disc's font this covers the glyphs, which the tests draw without).
    for (int i = 0; i < 300; i++) campo_rotulos(&c);  // settled
    duelo_fijar_lp(ctx, 0, duelo_lp(ctx, 0) + 1);   // one frame's partial repaint
    uint32_t hechos = campo.redibujos;
    campo_rotulos(&c);
    int32_t w = 0, h = 0;
    const uint8_t *p = lienzo_pixeles(campo.rotulos, &w, &h);
    if (p && campo.redibujos == hechos + 1) {
        std::vector<uint8_t> parcial(p, p + (size_t)w * h * 4);
        campo.terreno_cache = 0;
        campo_rotulos(&c);
        p = lienzo_pixeles(campo.rotulos, &w, &h);
        printf("marcador: las filas repintadas son las del redibujo entero: %s\n",
               memcmp(parcial.data(), p, parcial.size()) ? "NO" : "sí");
        DibujoHd d;
        while (hd_sacar_dibujo(&d)) {}
    }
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

// ---- A full board through both passes, and the slot-3 handler ----

static double cpu_ms(void) {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return (double)t.tv_sec * 1e3 + (double)t.tv_nsec / 1e6;
}

// Small faces without a disc: one colour per key (the cache composes each key once).
static uint8_t *cara_banco(int32_t carta, int32_t, int32_t, int reverso, int32_t *w, int32_t *h) {
    *w = 48, *h = 56;
    uint8_t *p = (uint8_t *)calloc(48 * 56, 4);
    for (int i = 0; i < 48 * 56; i++) p[4 * i] = (uint8_t)carta, p[4 * i + 1] = (uint8_t)reverso, p[4 * i + 3] = 255;
    return p;
}

static int tablero_lleno(CpuContexto *ctx) {
    campo_componer_chica = cara_banco;
    duelo_fijar_global(ctx, GLOBAL_MODO, MODO_DUELO);
    duelo_fijar_global(ctx, GLOBAL_FASE, FASE_MANO);
    for (int s = 0; s < DUELO_CANTIDAD_CASILLAS; s++) {
        int k = s % CASILLAS_POR_LADO;
        uint32_t banderas = 0x8000 | (k >= 5 && s % 3 == 0 ? 0x1000 : 0x0400) | (s % 4 == 1 ? 0x0800 : 0);
        if (k < 5 && s >= CASILLAS_POR_LADO) continue;  // the opponent's hand stays hidden
        duelo_fijar_casilla(ctx, s, CASILLA_CARTA, (uint32_t)(10 + s));
        duelo_fijar_casilla(ctx, s, CASILLA_ATK, 1000 + 10 * (uint32_t)s);
        duelo_fijar_casilla(ctx, s, CASILLA_DEF, 800);
        duelo_fijar_casilla(ctx, s, CASILLA_BANDERAS, banderas);
    }
    CamaraCampo c;
    int mallas = 0, cuadros = 0;
    auto cuadro_campo = [&] {
        mods_cuadro_contador++;
        campo_camara(&c);
        campo_dibujar_mesa(&c);
        campo_dibujar_encima(&c);
        DibujoHd d;
        mallas = 0;
        while (hd_sacar_dibujo(&d)) mallas++;
    };
    for (int i = 0; i < 120; i++) cuadro_campo();  // faces composed, cards settled
    unsigned long long antes = reservas;
    double t0 = cpu_ms(), ms = 0;
    while (ms < 300) {
        cuadro_campo();
        cuadros++;
        ms = cpu_ms() - t0;
    }
    printf("tablero lleno (20 zonas, boca abajo, 5 en la mano): %.3f ms de CPU por cuadro (meta 1 ms), %d mallas por cuadro\n",
           ms / cuadros, mallas);
    printf("tablero lleno: reservas de memoria por cuadro: %.2f\n", (double)(reservas - antes) / cuadros);

    // The same frame with the fusion display animating over the board and a zone, the
    // booth lit, the card screen and the scoreboard.
    duelo_fijar_global(ctx, GLOBAL_FASE, 7);
    cuadros = 0;
    t0 = cpu_ms(), ms = 0;
    while (ms < 300) {
        FusionMano &f = campo.fusion;
        f.estado = 2, f.contador = cuadros % 84, f.cantidad = 3, f.lado = 0, f.destino = 7, f.inicio = mods_cuadro_contador;
        for (int i = 0; i < 3; i++) f.materiales[i] = (uint32_t)(10 + i);
        FusionZona &z = campo.fusion_zonas[2];
        z.estado = 2, z.contador = cuadros % 80, z.cantidad = 2, z.materiales[0] = 20, z.materiales[1] = 21,
        z.inicio = mods_cuadro_contador;
        cuadro_campo();
        cuadros++;
        ms = cpu_ms() - t0;
    }
    printf("cuadro del campo con fusión animada, cabina, pantalla y marcador: %.3f ms de CPU (meta 1.5 ms), %d mallas\n",
           ms / cuadros, mallas);

    // 4000 primitives of a duel frame: the field's pages, the hand band, panels, text.
    static PrimitivaDescrita prims[4000];
    for (int i = 0; i < 4000; i++) {
        PrimitivaDescrita &p = prims[i];
        memset(&p, 0, sizeof p);
        p.texturada = i % 5 != 0;
        p.pagina_x = (uint32_t)(i % 7) * 64 + 576, p.pagina_y = i % 2 ? 256 : 0;
        p.clut_x = 256, p.clut_y = 240 + (uint32_t)(i % 12);
        p.x0 = (uint32_t)(i * 7 % 300), p.y0 = (uint32_t)(i * 13 % 220);
        p.x1 = p.x0 + 16, p.y1 = p.y0 + 16;
        p.r = (uint32_t)(i % 256);
    }
    volatile uint32_t caidas = 0;
    double mejor = 1e30;
    for (int vuelta = 0; vuelta < 20; vuelta++) {
        mods_cuadro_contador++;
        double a = cpu_ms();
        for (PrimitivaDescrita &p : prims) caidas = caidas + campo_gancho_dibujo(&p, nullptr);
        double b = cpu_ms() - a;
        if (b < mejor) mejor = b;
    }
    printf("ranura 3: %.1f ns por primitiva en un cuadro de 4000 (meta 50 ns)\n", mejor * 1e6 / 4000);
    duelo_fijar_global(ctx, GLOBAL_FASE, FASE_CAMPO);
    marcador(ctx);
    return 0;
}

int main(int argc, char **argv) {
    registro_nivel = 0;
    if (argc > 1) {
        cdrom_iniciar();
        if (cdrom_abrir_disco(argv[1]) != 0) {
            fprintf(stderr, "tessarn-banco-campo: no se pudo abrir el disco %s\n", argv[1]);
            return 2;
        }
    }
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
    return tablero_lleno(&ctx);
}
