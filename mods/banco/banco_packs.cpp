// Pack loading cost (not a test): a pack of 500 manifest origins spread over the
// disc's WA_MRG.MRG, loaded from a disc image (the CHD of the pack tests' fixture disc),
// then the soft letters and the soft shadow. Prints the times and the sectors read
// against the sectors the origins cover.
//   tessarn-banco-packs <disc image> <empty work folder>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "dispositivos/cdrom.h"
#include "mods/letras.h"
#include "mods/manifiesto.h"
#include "mods/mods.h"
#include "mods/packs.h"
#include "nucleo/dispositivos_nucleo.h"

int main(int argc, char **argv) {
    if (argc != 3) {
        fprintf(stderr, "uso: tessarn-banco-packs <imagen de disco> <carpeta de trabajo>\n");
        return 2;
    }
    cdrom_iniciar();
    if (cdrom_abrir_disco(argv[1]) != 0) return 1;
    uint32_t lba = 0, tamano = 0;
    if (cdrom_buscar_archivo("DATA/WA_MRG.MRG", &lba, &tamano) != 0) return 1;
    std::string carpeta = std::string(argv[2]) + "/mods/banco";
    std::filesystem::create_directories(carpeta + "/texturas");
    std::ofstream(carpeta + "/mod.json") << "{\"textures\": \"texturas\"}";
    std::string m = "[";
    std::set<uint64_t> cubiertos;
    const int ORIGENES = 500;
    for (int k = 0; k < ORIGENES; k++) {
        // 32 words x 16 rows, rows 128 bytes apart, scattered over the file
        uint64_t offset = ((uint64_t)k * 2654435761u % (tamano - 4096)) & ~1ull;
        char e[256];
        snprintf(e, sizeof e,
                 "%s{\"file\": \"o/%d.png\", \"archive\": \"WA_MRG.MRG\", \"offset\": %llu, \"words\": 32, "
                 "\"rows\": 16, \"bpp\": 4, \"stride\": 64, \"clut_offset\": %llu, \"clut_entries\": 16}",
                 k ? "," : "", k, (unsigned long long)offset, (unsigned long long)(offset + 16 * 128));
        m += e;
        for (uint64_t r = 0; r < 16; r++) {
            cubiertos.insert((offset + r * 128) / 2048);
            cubiertos.insert((offset + r * 128 + 63) / 2048);
        }
        cubiertos.insert((offset + 16 * 128) / 2048);
        cubiertos.insert((offset + 16 * 128 + 31) / 2048);
    }
    std::ofstream(carpeta + "/texturas/manifest.json") << m << "]";
    snprintf(mods_carpeta_usuario, sizeof mods_carpeta_usuario, "%s", argv[2]);
    setenv("TESSARN_LETRAS_SUAVES", "0", 1);
    setenv("TESSARN_SOMBRA_SUAVE", "0", 1);

    using reloj = std::chrono::steady_clock;
    double mejor = 1e9;
    uint64_t leidos = 0;
    int registradas = 0;
    for (int ronda = 0; ronda < 5; ronda++) {
        uint64_t antes = packs_disco_lecturas();
        auto t0 = reloj::now();
        registradas = packs_cargar();
        double s = std::chrono::duration<double>(reloj::now() - t0).count();
        leidos = packs_disco_lecturas() - antes;
        if (s < mejor) mejor = s;
    }
    printf("%d orígenes de %s: %.1f ms (mejor de 5), %llu sectores leídos, %zu cubiertos por los orígenes\n",
           registradas, argv[1], mejor * 1e3, (unsigned long long)leidos, cubiertos.size());

    unsetenv("TESSARN_LETRAS_SUAVES");
    unsetenv("TESSARN_SOMBRA_SUAVE");
    mejor = 1e9;
    for (int ronda = 0; ronda < 5; ronda++) {
        packs_vaciar_disco();
        auto t0 = reloj::now();
        int n = packs_letras_suaves() + packs_sombra_suave();
        double s = std::chrono::duration<double>(reloj::now() - t0).count();
        if (n != 2) return 1;
        if (s < mejor) mejor = s;
    }
    printf("letras suaves + sombra suave: %.1f ms (mejor de 5)\n", mejor * 1e3);
    packs_liberar();
    return leidos == cubiertos.size() ? 0 : 1;
}
