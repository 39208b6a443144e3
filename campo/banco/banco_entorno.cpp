// Cost of one field-environment frame (not a test): tessarn-banco-entorno
// Twelve backdrop copies, the floor out to a backdrop radius of 4000, 160 particles
// and a mesh of 50,000 split triangles, queued as HD draws and drained without GL:
// CPU time per frame and the heap allocations of a warm frame.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "campo/entorno.h"
#include "gpu/hd.h"
#include "hd/medios.h"
#include "pruebas/comun/asignaciones.h"

// Reads the calling thread's CPU clock, so time spent preempted or asleep is left out. Only the
// difference between two readings means anything.
static double cpu_ms(void) {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return (double)t.tv_sec * 1e3 + (double)t.tv_nsec / 1e6;
}

int main(void) {
    EstadoEntorno *e = entorno_estado();
    TerrenoEntorno &t = e->terrenos[0];
    const uint8_t niebla[3] = {60, 80, 110}, brasa[3] = {255, 200, 120};
    t.activo = 1;
    t.panorama_imagen = 0x7E800001u, t.panorama_ancho = 2048, t.panorama_alto = 512;
    t.suelo_imagen = 0x7E800002u, t.suelo_ancho = t.suelo_alto = 512;
    t.sueloY = 75, t.baldosa = 420, t.flujo = 0.5f / 3600, t.telonDist = 4000, t.telonAlto = 1, t.horizonte = 0.5f;
    t.horizonteY = -227, t.copias = 12;
    t.nieblaCerca = 900, t.nieblaLejos = 4200, t.nieblaMax = 0.85f, t.brillo = 100;
    t.lienzo_niebla = entorno_lienzo_color(0, niebla);
    t.lienzo_cielo = entorno_lienzo_color(0, niebla);
    t.particula_tipo = PARTICULA_BRASAS, t.cantidad = 160, t.vel = 40, t.tam = 5, t.alfa = 200;
    t.lienzo_particula = entorno_sprite_particula(0, PARTICULA_BRASAS, brasa);
    // 50,000 small triangles scattered round the arena (already within the split limit).
    t.atlas_imagen = 0x7E800003u, t.atlas_ancho = t.atlas_alto = 1024;
    t.mallaEscala = 0.1f, t.mallaBrillo = 100;
    // Three vertices per triangle, so 150000 gives the 50,000 triangles. Keep it a multiple of 3:
    // the fill loop below writes whole triangles and would run past the array otherwise.
    t.malla_n = 150000;
    t.malla_vertices = (VerticeMalla *)calloc((size_t)t.malla_n, sizeof(VerticeMalla));
    // The fixed seed scatters the same mesh on every run, which keeps timings comparable.
    uint32_t s = 12345;
    // The state wraps at 32 bits. Its top 24 bits divided by 2^24 give a float from 0 up to, but
    // not including, 1.
    auto azar = [&] { return (float)((s = s * 1664525u + 1013904223u) >> 8) / 16777216.0f; };
    for (int32_t i = 0; i < t.malla_n; i += 3) {
        // A random angle over a full turn and a radius from 8000 to 28000 place the triangle in a
        // ring round the vertical axis, with y between -6000 and 0.
        float a = azar() * 6.2831853f, r = 8000 + azar() * 20000, x = std::sin(a) * r, z = std::cos(a) * r,
              y = -azar() * 6000;
        // Corner 1 moves 1500 along x and corner 2 moves 1500 along y, so each triangle is
        // right-angled and lies in a plane of constant z.
        for (int k = 0; k < 3; k++)
            t.malla_vertices[i + k] = {x + (k == 1 ? 1500.0f : 0.0f), y + (k == 2 ? 1500.0f : 0.0f), z, azar(), azar(), {}};
    }
    CamaraCampo c{};
    // A tilt of about 14.3 degrees round the x axis (cosine 0.9689, sine 0.2474).
    const float rot[9] = {1, 0, 0, 0, 0.9689f, -0.2474f, 0, 0.2474f, 0.9689f};
    std::copy(rot, rot + 9, c.rot);
    c.tras[1] = 40, c.tras[2] = 600, c.foco = 300, c.centro_x = 160, c.centro_y = 108;

    // Runs one whole frame under number n: both lists are emptied first so nothing carries over,
    // and the draw queue is drained afterwards. The result counts the vertices of mesh draws only.
    auto cuadro = [&](uint64_t n) {
        e->cuadro_entorno = n;
        e->principal.cantidad = e->niebla.cantidad = 0;
        entorno_dibujar(&c, 0, 255, 0, 0);
        DibujoHd d;
        uint32_t vertices = 0;
        while (hd_sacar_dibujo(&d)) vertices += d.es_malla ? d.vertices : 0;
        return vertices;
    };
    uint32_t vertices = 0;
    for (int i = 0; i < 5; i++) vertices = cuadro((uint64_t)i);  // warm: lists, scratch arrays, draw pool
    const int N = 200;
    std::vector<double> tiempos;
    // Reserved before counting starts, so that push_back adds no allocation to the frames' total.
    tiempos.reserve(N);
    long antes = asignaciones;
    for (int i = 0; i < N; i++) {
        double t0 = cpu_ms();
        long a0 = asignaciones;
        cuadro((uint64_t)(10 + i));
        tiempos.push_back(cpu_ms() - t0);
        // Setting this variable shows which frames allocated; the check comes after the frame's
        // time is stored, so it does not enter the timing.
        if (getenv("BANCO_ENTORNO_TRAZA") && asignaciones != a0) fprintf(stderr, "cuadro %d: %ld\n", i, asignaciones - a0);
    }
    // Taken before the layer runs below, whose allocations stay out of the total.
    long hechas = asignaciones - antes;
    // Each layer alone, for the record.
    const char *nombres[4] = {"telón", "suelo", "malla", "partículas"};
    for (int capa = 0; capa < 4; capa++) {
        double t0 = cpu_ms();
        for (int i = 0; i < 50; i++) {
            e->principal.cantidad = e->niebla.cantidad = 0;
            if (capa == 0) entorno_dibujar_telon(&c, &t, 255, 128);
            if (capa == 1) entorno_dibujar_suelo(&c, &t, 255, 128);
            if (capa == 2) entorno_dibujar_malla(&c, &t, 255, 128);
            if (capa == 3) entorno_dibujar_particulas(&t, 255, 0, 0);
            entorno_lista_encolar(&e->niebla, t.lienzo_niebla);
            DibujoHd d;
            while (hd_sacar_dibujo(&d)) {}
        }
        printf("  %s: %.3f ms\n", nombres[capa], (cpu_ms() - t0) / 50);
    }
    // Sorting puts the median at index 100 of 200 and the slowest frame last.
    std::sort(tiempos.begin(), tiempos.end());
    double suma = 0;
    for (double v : tiempos) suma += v;
    printf("entorno: %d cuadros, %u vértices por cuadro\n", N, vertices);
    printf("  CPU por cuadro: media %.3f ms, mediana %.3f ms, peor %.3f ms\n", suma / N, tiempos[N / 2], tiempos.back());
    if (CON_SANITIZADOR) printf("  asignaciones: no se cuentan con el sanitizador\n");
    else printf("  asignaciones en %d cuadros calientes: %ld\n", N, hechas);
    return 0;
}
