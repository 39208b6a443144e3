// Cost of the anime cards (not a test):
//   anime_modelo.py banco DIR; tessarn-banco-anime DIR
// The art hash tables at start-up beside the one read of WA_MRG.MRG, one face
// composition, and slot 2 over a 4000-primitive duel frame (field pictures with their
// faces, the tray, the game's other primitives), compositions excluded; the classic
// hook over that frame with the Oracle off and with effect marks.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "campo/anime.h"
#include "campo/campo.h"
#include "campo/cartas.h"
#include "campo/marcas_oraculo.h"
#include "hd/medios.h"
#include "gpu/hd.h"
#include "mods/duelo.h"
#include "mods/manifiesto.h"
#include "mods/modjson.h"
#include "mods/mods.h"
#include "mods/packs.h"
#include "nucleo/bus.h"
#include "nucleo/cpu.h"
#include "nucleo/dispositivos_nucleo.h"

// Allocations counted while a measured frame runs: the frames must make none.
static bool contar = false;
static uint64_t asignaciones = 0;
extern "C" void *__libc_malloc(size_t);
extern "C" void *__libc_calloc(size_t, size_t);
extern "C" void *__libc_realloc(void *, size_t);
extern "C" void *malloc(size_t n) {
    asignaciones += contar;
    return __libc_malloc(n);
}
extern "C" void *calloc(size_t n, size_t t) {
    asignaciones += contar;
    return __libc_calloc(n, t);
}
extern "C" void *realloc(void *p, size_t n) {
    asignaciones += contar;
    return __libc_realloc(p, n);
}

namespace {

using Reloj = std::chrono::steady_clock;
double ms_desde(Reloj::time_point t0) { return std::chrono::duration<double, std::milli>(Reloj::now() - t0).count(); }

PrimitivaDescrita textura(uint32_t px, uint32_t py, uint32_t cx, uint32_t cy, uint32_t u0, uint32_t v0, uint32_t u1,
                          uint32_t v1, int32_t x, int32_t y) {
    PrimitivaDescrita p{};
    p.texturada = 1, p.vertices = 4;
    p.pagina_x = px, p.pagina_y = py, p.clut_x = cx, p.clut_y = cy;
    p.u_min = u0, p.v_min = v0, p.u_max = u1, p.v_max = v1;
    for (int i = 0; i < 4; i++) {
        p.x[i] = (uint32_t)(x + (i & 1 ? (int32_t)(u1 - u0 + 1) : 0));
        p.y[i] = (uint32_t)(y + (i & 2 ? (int32_t)(v1 - v0 + 1) : 0));
        p.u[i] = i & 1 ? u1 : u0, p.v[i] = i & 2 ? v1 : v0;
    }
    p.x0 = p.x[0], p.y0 = p.y[0], p.x1 = p.x[3], p.y1 = p.y[3];
    p.r = p.g = p.b = 128;
    return p;
}

// The duel: both monster rows full, face up, in the hand phase.
void duelo(CpuContexto *ctx, std::vector<PrimitivaDescrita> &cuadro) {
    duelo_fijar_global(ctx, GLOBAL_MODO, MODO_DUELO);
    duelo_fijar_global(ctx, GLOBAL_FASE, 4);
    for (int lado = 0; lado < 2; lado++)
        for (int k = 0; k < ZONAS_POR_FILA; k++) {
            int s = lado * CASILLAS_POR_LADO + CASILLA_MONSTRUOS + k;
            uint32_t objeto = 0x80120000u + 0x100u * (uint32_t)s;
            int32_t x = 30 + 56 * k, y = lado ? 40 : 120;
            duelo_fijar_casilla(ctx, s, CASILLA_OBJETO, objeto);
            duelo_fijar_casilla(ctx, s, CASILLA_CARTA, (uint32_t)(10 + s));
            duelo_fijar_casilla(ctx, s, CASILLA_ATK, 1000 + 10 * (uint32_t)s);
            duelo_fijar_casilla(ctx, s, CASILLA_DEF, 800);
            duelo_fijar_casilla(ctx, s, CASILLA_BANDERAS, BANDERA_PRESENTE);
            bus_escribir16(ctx, objeto + OBJETO_X, (uint16_t)(x + 26));
            bus_escribir16(ctx, objeto + OBJETO_Y, (uint16_t)(lado ? 200 : 100));
            cuadro.push_back(textura(896, 256, 0, 0, 0, 192, 51, 251, x, y));
        }
}

// The game's hand: the marker, the tray, five framed cards (frame, art in the hand's
// rows, two rows of digits) and what it draws next.
std::vector<PrimitivaDescrita> mano(void) {
    std::vector<PrimitivaDescrita> v;
    v.push_back(textura(704, 0, 720, 252, 0, 0, 8, 8, 100, 10));
    v.push_back(textura(960, 256, 256, 240, 0, 0, 63, 31, 0, 208));
    for (int k = 0; k < 5; k++) {
        int32_t X = 14 + 60 * k, Y = 146;
        v.push_back(textura(896, 256, 0, 0, 0, 128, 50, 186, X, Y));
        v.push_back(textura(896, 0, 0, 480, 0, 0, 39, 31, X + 5, Y + 4));
        for (int fila = 0; fila < 2; fila++)
            for (int i = 0; i < 4; i++) {
                uint32_t d = (uint32_t)((k + i + fila) % 10);
                PrimitivaDescrita p = textura(896, 256, 0, 0, 8 * d, 88, 8 * d + 7, 95, X + 8 + 6 * i, Y + 40 + 9 * fila);
                v.push_back(p);
            }
    }
    PrimitivaDescrita plana{};
    plana.vertices = 3, plana.y0 = 10, plana.y1 = 20;
    v.push_back(plana);
    return v;
}

// A big card turned in perspective as 100 pieces of 16 x 16 texels, and what follows.
std::vector<PrimitivaDescrita> carta_girada(void) {
    std::vector<PrimitivaDescrita> v;
    for (int n = 0; n < 100; n++) {
        int i = n % 8, j = n / 8 % 12;
        PrimitivaDescrita p = textura(768, 256, 256, 250, 16 * i, 16 * j, 16 * i + 15, 16 * j + 15, 0, 0);
        for (int k = 0; k < 4; k++) {
            double u = (16.0 * (i + (k & 1))) / 128, w = (16.0 * (j + (k >> 1))) / 128, d = 0.15 * u - 0.05 * w + 1;
            p.x[k] = (uint32_t)std::lround((90 * u + 12 * w + 100) / d);
            p.y[k] = (uint32_t)std::lround((-9 * u + 95 * w + 30) / d);
        }
        p.x0 = p.x[0], p.y0 = p.y[0], p.x1 = p.x[3], p.y1 = p.y[3];
        v.push_back(p);
    }
    PrimitivaDescrita plana{};
    plana.vertices = 3, plana.y0 = 200, plana.y1 = 210;
    v.push_back(plana);
    return v;
}

// Frames of a primitive list: ms a frame once nothing is composed; allocations made.
double medir_cuadros(const std::vector<PrimitivaDescrita> &lista, uint64_t desde, int cuadros, uint64_t *hechas,
                     uint32_t *dibujos) {
    DibujoHd d;
    *dibujos = 0;
    double ms = 0;
    int medidos = 0;
    *hechas = 0;
    for (int n = 0; n < cuadros + 3; n++) {
        mods_cuadro_contador = desde + (uint64_t)n;
        std::vector<PrimitivaDescrita> copia = lista;
        uint64_t compuestas = anime_composiciones(), antes = asignaciones;
        contar = n >= 3;
        auto t0 = Reloj::now();
        for (PrimitivaDescrita &p : copia) anime_gancho_dibujo(&p, nullptr);
        anime_fin_cuadro();
        double t = ms_desde(t0);
        contar = false;
        if (n >= 3) *hechas += asignaciones - antes;
        while (hd_sacar_dibujo(&d)) *dibujos += n == 3;
        if (n >= 3 && anime_composiciones() == compuestas) ms += t, medidos++;
    }
    return medidos ? ms / medidos : 0;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "uso: tessarn-banco-anime DIR (de anime_modelo.py banco DIR)\n");
        return 2;
    }
    std::string dir = argv[1];
    static CpuContexto ctx;
    ctx.ram = (uint8_t *)calloc(RAM_TAMANO + 16, 1);
    ctx.scratchpad = (uint8_t *)calloc(SCRATCHPAD_TAMANO + 16, 1);
    motor_cpu = mods_contexto = &ctx;
    FILE *f = fopen((dir + "/ram_a.bin").c_str(), "rb");
    if (!f || fread(ctx.ram, 1, RAM_TAMANO, f) != RAM_TAMANO) return 2;
    fclose(f);
    cdrom_iniciar();
    if (cdrom_abrir_disco((dir + "/disco.iso").c_str()) != 0) return 2;
    snprintf(mods_carpeta_usuario, sizeof mods_carpeta_usuario, "%s/anime", dir.c_str());
    packs_cargar();
    if (modjson_cargar((dir + "/anime/prueba.tessarn-mod.json").c_str(), RECARGA_TODO) != 0) return 2;

    // The tables twice: the first build reads the card file's sectors, the second
    // finds them read and is the build alone.
    auto t0 = Reloj::now();
    anime_huellas_chicas();
    anime_huellas_grandes();
    double con_lecturas = ms_desde(t0);
    t0 = Reloj::now();
    anime_huellas_chicas();
    anime_huellas_grandes();
    double tablas = ms_desde(t0);
    uint32_t chicas = 0, grandes = 0;
    anime_tabla_chica(&chicas), anime_tabla_grande(&grandes);
    printf("tablas de huellas: %.2f ms (%u chicas, %u grandes) sin las lecturas del disco; con ellas %.2f ms "
           "[meta 50 ms]\n", tablas, chicas, grandes, con_lecturas);

    t0 = Reloj::now();
    anime_iniciar();
    double arranque = ms_desde(t0);
    if (!anime_ajustes.activo) {
        fprintf(stderr, "tessarn-banco-anime: las cartas anime no arrancan\n");
        return 1;
    }
    printf("arranque completo: %.2f ms\n", arranque);

    const int CARAS = 64;
    uint64_t antes = anime_composiciones();
    t0 = Reloj::now();
    for (int c = 1; c <= CARAS; c++) anime_lugar_atlas((uint32_t)c, (uint32_t)(c % 3), 100u * c, 50u * c, 0, nullptr);
    double caras = ms_desde(t0);
    // Again with other numbers: the art is read, only the composition is left.
    t0 = Reloj::now();
    for (int c = 1; c <= CARAS; c++) anime_lugar_atlas((uint32_t)c, (uint32_t)(c % 3), 7u * c, 5u * c, 0, nullptr);
    double solo = ms_desde(t0);
    printf("una cara: %.3f ms sin leer el arte [meta 2 ms]; la primera vez, con el arte del disco: %.3f ms "
           "(%llu compuestas)\n", solo / CARAS, caras / CARAS, (unsigned long long)(anime_composiciones() - antes));

    // A duel frame of 4000 primitives: the top-view marker and tray, ten field pictures,
    // and the game's other primitives (untextured and other pages).
    std::vector<PrimitivaDescrita> cuadro;
    cuadro.push_back(textura(704, 0, 720, 252, 0, 0, 8, 8, 100, 10));
    cuadro.push_back(textura(960, 256, 256, 240, 0, 0, 63, 31, 0, 208));
    duelo(&ctx, cuadro);
    for (uint32_t i = 0; cuadro.size() < 4000; i++) {
        PrimitivaDescrita p = textura(64 * (i % 10), 256 * (i / 10 % 2), 0, 480 + i % 32, 0, 0, 15, 15,
                                      (int32_t)(i * 7 % 300), (int32_t)(i * 13 % 220));
        if (i % 3 == 0) p.texturada = 0, p.vertices = 3;
        cuadro.push_back(p);
    }

    const int CUADROS = 300;
    DibujoHd d;
    double ms = 0;
    uint32_t ocultas = 0, dibujos = 0;
    for (int n = 0; n < CUADROS + 2; n++) {
        mods_cuadro_contador = 1000 + (uint64_t)n;
        uint64_t compuestas = anime_composiciones();
        t0 = Reloj::now();
        for (PrimitivaDescrita &p : cuadro) ocultas += anime_gancho_dibujo(&p, nullptr);
        anime_fin_cuadro();
        double t = ms_desde(t0);
        while (hd_sacar_dibujo(&d)) dibujos++;
        if (n >= 2 && anime_composiciones() == compuestas) ms += t;  // the first frames map and compose
    }
    printf("ranura 2: %.1f ns por primitiva en un cuadro de %zu (%u ocultas, %u dibujos por cuadro) [meta 100 ns]\n",
           ms * 1e6 / CUADROS / (double)cuadro.size(), cuadro.size(), ocultas / (CUADROS + 2),
           dibujos / (CUADROS + 2));

    // The hand frame and the flipping card, with their art where the game puts it.
    const uint8_t *mrg = nullptr;
    uint32_t tamano = 0;
    std::vector<uint16_t> palabras(51 * 96);
    if (packs_disco_rango("WA_MRG.MRG", 2048 * 6, 1280, &mrg, &tamano) == 0 && mrg) {
        for (int i = 0; i < 20 * 32; i++) palabras[(size_t)i] = (uint16_t)(mrg[2048 * 6 + 2 * i] | mrg[2048 * 6 + 2 * i + 1] << 8);
        hd_al_subir_vram(896, 0, 20, 32, palabras.data());
    }
    int64_t grande = 0x165800 + 14336 * 9;
    if (packs_disco_rango("WA_MRG.MRG", grande, 9792, &mrg, &tamano) == 0 && mrg) {
        for (int i = 0; i < 51 * 96; i++) palabras[(size_t)i] = (uint16_t)(mrg[grande + 2 * i] | mrg[grande + 2 * i + 1] << 8);
        hd_al_subir_vram(0, 256, 51, 96, palabras.data());
    }
    uint64_t hechas = 0;
    uint32_t n = 0;
    double ms_mano = medir_cuadros(mano(), 5000, 2000, &hechas, &n);
    printf("mano de cinco cartas: %.4f ms por cuadro (%u dibujos), %llu asignaciones [meta 0.3 ms, ninguna]\n",
           ms_mano, n, (unsigned long long)hechas);
    double ms_grande = medir_cuadros(carta_girada(), 9000, 2000, &hechas, &n);
    printf("carta que gira (100 piezas): %.4f ms por cuadro (%u dibujos), %llu asignaciones [meta 0.3 ms, ninguna]\n",
           ms_grande, n, (unsigned long long)hechas);
    // The classic hook over the same frame: the Oracle off, then marks on the game's
    // hand frames and pictures (the hand cursor's slot coloured: every picture off the
    // hand row takes it in the hand view), canvases made in the first frames.
    auto clasico = [&](uint64_t desde, uint64_t *hechas_c, uint32_t *dibujos_c) {
        std::vector<PrimitivaDescrita> lista = cuadro, m = mano();
        lista.insert(lista.begin() + 2, m.begin(), m.end());
        lista.resize(4000);
        double total = 0;
        *hechas_c = 0, *dibujos_c = 0;
        for (int k = 0; k < CUADROS + 3; k++) {
            mods_cuadro_contador = desde + (uint64_t)k;
            std::vector<PrimitivaDescrita> copia = lista;
            uint64_t antes = asignaciones;
            contar = k >= 3;
            auto t = Reloj::now();
            for (PrimitivaDescrita &p : copia) anime_gancho_clasico(&p, nullptr);
            anime_fin_cuadro_clasico();
            double e = ms_desde(t);
            contar = false;
            if (k >= 3) total += e, *hechas_c += asignaciones - antes;
            while (hd_sacar_dibujo(&d)) *dibujos_c += k == 3;
        }
        return total * 1e6 / CUADROS / (double)lista.size();
    };
    anime_ajustes.activo = 0;
    bus_escribir8(&ctx, 0x800E9F1E, 0);
    oraculo_catalogo.listo = 0;
    uint32_t dibujos_c = 0;
    double apagado = clasico(20000, &hechas, &dibujos_c);
    printf("gancho clásico sin oráculo: %.1f ns por primitiva (%u dibujos), %llu asignaciones [meta 20 ns, ninguna]\n",
           apagado, dibujos_c, (unsigned long long)hechas);
    static IdImagenHd aura, orbe;
    aura = lienzo_crear(96, 132), orbe = lienzo_crear(64, 64);
    // The Oracle ready with three colours on slot 0, through its test seams.
    oraculo_catalogo.listo = 1;
    oraculo_cursor_prueba = [](uint32_t colores[3], uint32_t *n, uint32_t *principal) -> int32_t {
        colores[0] = 0xFF4040, colores[1] = 0x40FF40, colores[2] = 0x4040FF, *n = 3, *principal = 0x40FF40;
        return 0;
    };
    oraculo_lienzo_prueba = [](int o, uint32_t) -> IdImagenHd { return o ? orbe : aura; };
    double encendido = clasico(30000, &hechas, &dibujos_c);
    printf("gancho clásico con marcas: %.1f ns por primitiva (%u dibujos), %llu asignaciones [meta 300 ns, ninguna]\n",
           encendido, dibujos_c, (unsigned long long)hechas);
    oraculo_catalogo.listo = 0;
    oraculo_cursor_prueba = nullptr;
    oraculo_lienzo_prueba = nullptr;
    lienzo_liberar(aura), lienzo_liberar(orbe);
    uint64_t sonda = asignaciones;
    contar = true;
    free(malloc(16));  // the count itself sees allocations
    contar = false;
    if (asignaciones == sonda) printf("(la cuenta de asignaciones no ve malloc)\n");
    anime_reiniciar();
    packs_liberar();
    return 0;
}
