// Cost of the game's 3D models (not a test): tessarn-banco-modelos [CARPETA]
// Decoding a writer-made slot of 4,000 triangles on 4 pages with 32 coordinates,
// posing 12,000 vertices on 32 coordinates, and a slot whose every block points at one
// full chain (ended by the whole-decode caps); peak memory from getrusage.
// Then the field: a CHD disc made in CARPETA (genisoimage and chdman) whose
// DATA/MODEL.MRG holds eleven 2,000-triangle models; the field callback with ten of
// them on the monster zones (posing, shadows, vertex emission and sorting, HD draws
// queued without GL) in CPU time a frame and allocations once warm; and the main
// thread's share of one game-model load (the 146 sectors the decoder reads of the
// slot's 276, decode on a worker), over eleven loads.
#include <sys/resource.h>
#include <malloc.h>

#include <atomic>
#include <ctime>
#include <filesystem>
#include <string>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

#include "campo/hmd.h"
#include "campo/modelos.h"
#include "gpu/hd.h"
#include "mods/mods.h"
#include "nucleo/bus.h"
#include "nucleo/cpu.h"
#include "nucleo/dispositivos_nucleo.h"
#include "nucleo/motor.h"
#include "pruebas/campo/hmd_escritor.h"

// Every allocation of the process counted, so a warm frame can show it makes none.
static std::atomic<uint64_t> asignaciones{0};
extern "C" {
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
void *malloc(size_t n) {
    asignaciones++;
    return __libc_malloc(n);
}
void *calloc(size_t a, size_t b) {
    asignaciones++;
    return __libc_calloc(a, b);
}
void *realloc(void *p, size_t n) {
    asignaciones++;
    return __libc_realloc(p, n);
}
}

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

// A 2,000-triangle model on one coordinate with a turning idle track; `k` moves its
// corners so the eleven slots differ.
static std::vector<uint8_t> modelo_campo(int k) {
    Escritor e;
    e.bloques = 3;
    e.coords.push_back(Coord());
    Malla m;
    for (int i = 0; i < 1000; i++) {
        double a = i * 0.37, r = 10 + (i % 7) + k;
        m.v.insert(m.v.end(), {(int16_t)(r * std::cos(a)), (int16_t)(-(i % 60)), (int16_t)(r * std::sin(a))});
    }
    e.mallas.push_back(m);
    Tipo t{0x08, 0, {}};
    for (int i = 0; i < 2000; i++) {
        Poli p;
        p.idx[0] = (uint32_t)(i % 1000), p.idx[1] = (uint32_t)((i * 7 + 1) % 1000), p.idx[2] = (uint32_t)((i * 13 + 2) % 1000);
        p.rgb = 0x102030u + (uint32_t)i;
        t.polis.push_back(p);
    }
    e.tipo(1, t);
    Animacion a;
    a.valores = {0, 0, 0, 0, 0, 0, 4096, 4096, 4096, 0, 0, 0, 0, 0, 1024, 0, 4096, 4096, 4096, 0};
    a.flujo = {clave(0, 0, 0), clave(0, 40, 5), control(0, 0)};
    a.registros = {{1, 0}};
    e.animar(a);
    std::vector<uint8_t> s = e.ranura();
    // The image and palette areas and the slot's tail as a disc's slot holds them: full
    // of bytes that do not compress (this model reads none of them).
    uint32_t x = 0x9E3779B9u + (uint32_t)k;
    for (size_t i = HMD_IMAGEN; i < s.size(); i++) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        s[i] = (uint8_t)x;
    }
    return s;
}

static double cpu_us(void) {
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec * 1e6 + t.tv_nsec / 1e3;
}

static int campo(const std::string &carpeta) {
    std::filesystem::create_directories(carpeta + "/arbol/DATA");
    {
        FILE *f = fopen((carpeta + "/arbol/DATA/MODEL.MRG").c_str(), "wb");
        if (!f) return 1;
        for (int k = 0; k < 11; k++) {
            std::vector<uint8_t> s = modelo_campo(k);
            fwrite(s.data(), 1, s.size(), f);
        }
        fclose(f);
    }
    std::string iso = carpeta + "/modelos.iso", chd = carpeta + "/modelos.chd";
    if (std::system(("genisoimage -quiet -l -o '" + iso + "' '" + carpeta + "/arbol'").c_str()) != 0 ||
        std::system(("chdman createcd -f -i '" + iso + "' -o '" + chd + "' >/dev/null 2>&1").c_str()) != 0) {
        printf("campo: genisoimage or chdman failed\n");
        return 1;
    }
    static CpuContexto ctx;
    ctx.ram = (uint8_t *)calloc(RAM_TAMANO + 16, 1);
    ctx.scratchpad = (uint8_t *)calloc(SCRATCHPAD_TAMANO + 16, 1);
    mods_contexto = &ctx;
    cdrom_iniciar();
    if (cdrom_abrir_disco(chd.c_str()) != 0) return 1;
    // Ten zones overridden with cards 1..10 (slots 0..9), loaded at once.
    setenv("TESSARN_MODELOS_CASILLAS", "5:1,6:2,7:3,8:4,9:5,20:6,21:7,22:8,23:9,24:10", 1);
    modelos_iniciar(chd.c_str());
    // The game's camera looking at the table from above and behind.
    const int16_t rot[9] = {4096, 0, 0, 0, 3547, -2048, 0, 2048, 3547};
    for (int i = 0; i < 9; i++) bus_escribir16(&ctx, 0x800FE148u + 2 * i, (uint16_t)rot[i]);
    bus_escribir32(&ctx, 0x800FE164u, 900);
    bus_escribir16(&ctx, 0x800F2856u, 300);
    bus_escribir32(&ctx, 0x800E9DBCu, 0x800164FCu);
    bus_escribir32(&ctx, 0x800E9D94u, 0x80130000u);
    bus_escribir32(&ctx, 0x80130010u, 0x80130040u);
    DibujoHd d;
    auto cuadro = [&] {
        modelos_gancho_ot(&ctx);
        modelos_dibujar_campo(nullptr);
    };
    for (int i = 0; i < 20; i++) {
        cuadro();
        while (hd_sacar_dibujo(&d)) {}
    }
    uint32_t triangulos = 0;
    for (int i = 0; i < MODELOS_CACHE; i++)
        if (modelos_entrada(i)->listo) triangulos += (uint32_t)modelos_entrada(i)->vertices / 3;
    double mejor = 1e30, suma = 0;
    uint64_t asignadas = 0;
    const int N = 200;
    for (int i = 0; i < N; i++) {
        uint64_t a0 = asignaciones.load();
        double t0 = cpu_us();
        cuadro();
        double us = cpu_us() - t0;
        asignadas += asignaciones.load() - a0;
        while (hd_sacar_dibujo(&d)) {}
        mejor = std::min(mejor, us), suma += us;
    }
    printf("campo: 10 zones, %u triangles in the cache: %.3f ms CPU a frame (best %.3f), %llu allocations in %d warm frames\n",
           triangulos, suma / N / 1000, mejor / 1000, (unsigned long long)asignadas, N);
    // One game model loaded as the field does: the disc read on the main thread (the
    // sectors the decoder reads), the decode on a worker, the canvas when finished; for
    // each of the eleven cards in turn, its entry freed first, so every read starts on
    // hunks the CHD cache does not hold. The monitor's account is wall time; the main
    // thread's own CPU time is given too, as a loaded machine stretches the first.
    auto hilo_us = [] {
        timespec t;
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return t.tv_sec * 1e6 + t.tv_nsec / 1e3;
    };
    std::vector<double> pared, lectura, cpu, fin;
    int listos = 0;
    uint64_t sectores = 0;
    for (uint32_t carta = 1; carta <= 11; carta++) {
        for (int i = 0; i < MODELOS_CACHE; i++)
            if (modelos_entrada(i)->carta == carta) modelos_liberar(modelos_entrada(i));
        uint64_t s0 = modelos_sectores_leidos;
        medidor_tiempo_modelos = 0;
        double c0 = hilo_us();
        modelos_obtener(carta, nullptr, 1);
        double c1 = hilo_us();
        uint64_t leido = medidor_tiempo_modelos;
        sectores = modelos_sectores_leidos - s0;
        // Joining the worker blocks without CPU, so the finish's CPU time is its own work.
        double c2 = hilo_us();
        modelos_terminar_cargas(1);
        double c3 = hilo_us();
        pared.push_back(medidor_tiempo_modelos / 1000.0), lectura.push_back(leido / 1000.0);
        cpu.push_back((c1 - c0 + c3 - c2) / 1000), fin.push_back((c3 - c2) / 1000);
        listos += modelos_obtener(carta, nullptr, 1) != nullptr;
    }
    auto mediana = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    auto menor = [](const std::vector<double> &v) { return *std::min_element(v.begin(), v.end()); };
    printf("carga: %llu sectors read; main thread %.3f ms wall median (best %.3f; disc read %.3f), CPU %.3f ms median "
           "(best %.3f; finish %.3f), %d of 11 ready\n",
           (unsigned long long)sectores, mediana(pared), menor(pared), mediana(lectura), mediana(cpu), menor(cpu),
           mediana(fin), listos);
    modelos_cerrar();
    return 0;
}

int main(int argc, char **argv) {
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
    std::string carpeta = argc > 1 ? argv[1] : (std::filesystem::temp_directory_path() / "tessarn-banco-modelos").string();
    return campo(carpeta);
}
