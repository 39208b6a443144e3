// Cost of composing card faces (not a test):
//   cartas_modelo.py banco DIR; tessarn-banco-caras DIR
// All 722 faces from the disc's art, then all 722 from 1024-pixel pack art, on the
// fixture disc with every card type in the tables; prints milliseconds per face.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "campo/cartas.h"
#include "mods/imagenes.h"
#include "mods/manifiesto.h"
#include "mods/mods.h"
#include "mods/packs.h"
#include "nucleo/cpu.h"
#include "nucleo/dispositivos_nucleo.h"

// FNV-1a over every face, so a faster build can show it draws the same pixels.
static uint64_t suma = 1469598103934665603ull;

static double medir(const char *nombre) {
    carta_reiniciar();
    carta_cargar_marcos();
    double ms = 0;
    int hechas = 0;
    for (int c = 1; c <= CARTAS_DISCO; c++) {
        int32_t w, h;
        auto t0 = std::chrono::steady_clock::now();
        uint8_t *p = carta_componer_cara(c, 100 * c, 50 * c, 0, &w, &h);
        ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        hechas += p != nullptr;
        for (size_t i = 0; p && i < (size_t)w * h * 4; i++) suma = (suma ^ p[i]) * 1099511628211ull;
        free(p);
    }
    printf("%s: %d caras, %.3f ms por cara\n", nombre, hechas, ms / CARTAS_DISCO);
    return ms;
}

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "uso: tessarn-banco-caras DIR (de cartas_modelo.py banco DIR)\n");
        return 2;
    }
    std::string dir = argv[1];
    static CpuContexto ctx;
    ctx.ram = (uint8_t *)calloc(RAM_TAMANO + 16, 1);
    ctx.scratchpad = (uint8_t *)calloc(SCRATCHPAD_TAMANO + 16, 1);
    motor_cpu = &ctx;
    FILE *f = fopen((dir + "/ram_b.bin").c_str(), "rb");
    if (!f || fread(ctx.ram, 1, RAM_TAMANO, f) != RAM_TAMANO) return 2;
    fclose(f);
    cdrom_iniciar();
    if (cdrom_abrir_disco((dir + "/disco.iso").c_str()) != 0) return 2;

    snprintf(mods_carpeta_usuario, sizeof mods_carpeta_usuario, "%s/vacio", dir.c_str());
    packs_cargar();
    medir("arte del disco");
    snprintf(mods_carpeta_usuario, sizeof mods_carpeta_usuario, "%s/banco", dir.c_str());
    packs_cargar();
    double total = medir("arte del pack (1024 x 820)");
    // what of it is the pack image's decoding alone
    auto t0 = std::chrono::steady_clock::now();
    for (int c = 1; c <= CARTAS_DISCO; c++) {
        int32_t w, h;
        char ruta[32];
        snprintf(ruta, sizeof ruta, "cards/%04d.png", c);
        free(packs_cargar_imagen(ruta, &w, &h));
    }
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    printf("  de ellos, decodificar el PNG: %.3f ms por cara; el resto: %.3f ms por cara\n", ms / CARTAS_DISCO,
           (total - ms) / CARTAS_DISCO);
    printf("suma de las caras: %016llx\n", (unsigned long long)suma);
    packs_liberar();
    return 0;
}
