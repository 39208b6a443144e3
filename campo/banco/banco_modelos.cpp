// Cost of the game's 3D models (not a test): tessarn-banco-modelos
// Decoding a writer-made slot of 4,000 triangles on 4 pages with 32 coordinates,
// posing 12,000 vertices on 32 coordinates, and a slot whose every block points at one
// full chain (ended by the whole-decode caps); peak memory from getrusage.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <vector>

#include "campo/hmd.h"
#include "pruebas/campo/hmd_escritor.h"

using namespace hmdp;
using Reloj = std::chrono::steady_clock;

static double us_desde(Reloj::time_point t0) {
    return std::chrono::duration<double, std::micro>(Reloj::now() - t0).count();
}

static std::vector<uint8_t> modelo_grande() {
    Escritor e;
    e.bloques = 34;
    for (int i = 0; i < 32; i++) e.coords.push_back(girada_z(i & 3, 10, 0, 0, i ? i - 1 : -1));
    Malla m;
    for (int i = 0; i < 1000; i++) m.v.insert(m.v.end(), {(int16_t)(i % 37), (int16_t)(i % 91), (int16_t)(i % 13)});
    e.mallas.push_back(m);
    for (int b = 1; b <= 32; b++) {
        Tipo t{0x0D, 0, {}};  // textured one-index triangles
        for (int i = 0; i < 125; i++) {
            Poli p;
            for (int j = 0; j < 3; j++) p.idx[j] = (uint32_t)(i * 7 + j * 3 + b) % 1000, p.u[j] = (uint8_t)(i + j), p.v[j] = (uint8_t)(b + j);
            p.pagina = (uint16_t)(0x1A + (b & 1) + ((b & 2) ? 0x80 : 0));
            p.clut = 40;
            t.polis.push_back(p);
        }
        e.tipo((uint32_t)b, t);
    }
    // Every coordinate turns: two keyframes over 30 frames.
    Animacion a;
    a.valores = {0, 5, 0, 0, 0, 0, 4096, 4096, 4096, 0, 3, 5, 1, 100, 900, 50, 4096, 4096, 4096, 0};
    a.flujo = {clave(0, 0, 0), clave(0, 30, 5), control(0, 0)};
    for (uint32_t c = 0; c < 32; c++) a.registros.push_back({1 + 20 * c, 0});
    e.animar(a);
    return e.ranura();
}

static std::vector<uint8_t> cadena_llena() {
    Escritor e;
    e.bloques = 256;
    for (int i = 0; i < 254; i++) e.coords.push_back(girada_z(0, 0, 0, 0, -1));
    Malla m;
    for (int i = 0; i < 8; i++) m.v.insert(m.v.end(), {(int16_t)i, 0, (int16_t)-i});
    e.mallas.push_back(m);
    e.tipos_por_lista = 1;
    for (int k = 0; k < 64; k++) {
        Tipo t{0x08, 0, {}};
        for (int i = 0; i < (k ? 1 : 12000); i++) {
            Poli p;
            p.idx[0] = 0, p.idx[1] = 1, p.idx[2] = 99;  // skipped: no output, every packet examined
            t.polis.push_back(p);
        }
        e.tipo(1, t);
    }
    std::vector<uint8_t> s = e.ranura();
    uint32_t *w = (uint32_t *)s.data();
    // Every list of the chain holds the first one's 12,000 packets; every block points at it.
    uint32_t p0 = w[5];
    for (uint32_t p = p0, n = 0; p && n < 64; p = w[p], n++) w[p + 4] = w[p0 + 4], w[p + 5] = w[p0 + 5];
    for (uint32_t b = 2; b < 255; b++) w[4 + b] = p0;
    return s;
}

int main() {
    std::vector<uint8_t> s = modelo_grande();
    ModeloHmd m;
    HmdErrores er;
    double mejor = 1e30;
    for (int i = 0; i < 50; i++) {
        Reloj::time_point t0 = Reloj::now();
        int r = hmd_decodificar(s.data(), s.size(), &m, &er);
        double us = us_desde(t0);
        if (r != 0) {
            printf("decode failed\n");
            return 1;
        }
        if (us < mejor) mejor = us;
        if (i < 49) hmd_liberar(&m);
    }
    printf("decodificar: %u triangles, %u pages, %u coordinates: %.3f ms\n", m.vertices / 3, er.c[11], m.coordenadas,
           mejor / 1000);
    std::vector<float> pos(m.vertices * 3), mats(12 * 256);
    mejor = 1e30;
    for (int i = 0; i < 200; i++) {
        Reloj::time_point t0 = Reloj::now();
        hmd_posar(&m, (float)i * 0.7f, pos.data(), mats.data());
        double us = us_desde(t0);
        if (us < mejor) mejor = us;
    }
    printf("posar: %u vertices, %u coordinates: %.1f us\n", m.vertices, m.coordenadas, mejor);
    hmd_liberar(&m);

    std::vector<uint8_t> c = cadena_llena();
    Reloj::time_point t0 = Reloj::now();
    int r = hmd_decodificar(c.data(), c.size(), &m, &er);
    double us = us_desde(t0);
    hmd_liberar(&m);
    struct rusage u;
    getrusage(RUSAGE_SELF, &u);
    printf("cadena llena: result %d, %u skipped, %.1f ms; peak memory %ld MB\n", r, er.c[8], us / 1000, u.ru_maxrss / 1024);
    return 0;
}
