// Speedrun replay benchmark (not a test): records the stand-in's campaign, then
// replays it with simulated clicks, four back to the first opponent's defeat through
// a snapshot and one forward, unpaced, to the final opponent's; prints the
// frames per second of that jump against the game's 59.94, and the time of one
// snapshot (the whole machine written) and of one restore (protected load).
//
//   tessarn-banco-speedrun CAMPANA.exe [DISCO]
//
// CAMPANA.exe: the stand-in compiled with "campana 5 600" (tessarn-escenario).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "herramientas/mods_herramientas.h"
#include "herramientas/speedrun.h"
#include "mods/mods.h"
#include "nucleo/principal.h"
#include "nucleo/registro.h"
#include "nucleo/rt.h"
#include "plataforma/plataforma.h"

namespace {

struct Tick {
    uint64_t cuadro;
    std::chrono::steady_clock::time_point t;
};
std::vector<Tick> salto;

void observar(const HudSpeedrun *h) {
    plataforma_hud_speedrun(h);
    if (speedrun_saltando()) salto.push_back({mods_cuadro_contador, std::chrono::steady_clock::now()});
}

int correr(std::vector<std::string> args) {
    mods_cuadro_contador = 0;
    rt_reiniciar_anidamiento();
    mods_reiniciar_llamadas();
    args.insert(args.begin(), "tessarn");
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(a.data());
    return motor_principal((int)argv.size(), argv.data());
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        fputs("uso: tessarn-banco-speedrun CAMPANA.exe [DISCO]\n", stderr);
        return 2;
    }
    char plantilla[] = "/tmp/tessarn-banco-speedrun-XXXXXX";
    const char *dir = mkdtemp(plantilla);
    if (!dir) return 1;
    std::string d = dir, guion = d + "/guion.txt", tfr = d + "/speedrun.tfr";
    FILE *g = fopen(guion.c_str(), "w");
    if (!g) return 1;
    fputs("esperar 5\npulsar CRUZ\n", g);
    for (int i = 0; i < 5; i++) fputs("hasta h 0x8009B23A 4 5000\nx3 pulsar CRUZ\nhasta h 0x8009B23A 0\n", g);
    fclose(g);
    setenv("TESSARN_USER_DIR", dir, 1);
    setenv("TESSARN_PREMIOS", "0", 1);
    setenv("SDL_VIDEO_DRIVER", "offscreen", 0);
    setenv("SDL_AUDIO_DRIVER", "dummy", 0);
    std::vector<std::string> base = {"--exe", argv[1], "--rapido", "--log", "0"};
    if (argc > 2) base.insert(base.end(), {"--disco", argv[2]});

    setenv("TESSARN_SPEEDRUN", "1", 1);
    std::vector<std::string> a = base;
    a.insert(a.end(), {"--entrada", guion});
    fprintf(stderr, "grabando la campaña...\n");
    if (correr(a) != 0) return 1;
    unsetenv("TESSARN_SPEEDRUN");

    // The replay: a snapshot every 1000 frames; at frame 700 a click on the first
    // opponent (restore, then forward), three more on it once there (each a restore of
    // the same snapshot), then one on the final opponent.
    speedrun_espacio_fotos = 1000;
    speedrun_panel = observar;
    setenv("TESSARN_REPRODUCIR", tfr.c_str(), 1);
    setenv("TESSARN_EDITOR_VIVO", "1", 1);
    setenv("TESSARN_SPEEDRUN_PRUEBA_SALTOS", "700:0,0:0,0:0,0:0,0:37", 1);
    fprintf(stderr, "reproduciendo con dos saltos...\n");
    int r = correr(base);
    uint64_t us_fotos = 0, us_vueltas = 0;
    uint32_t fotos = 0, vueltas = 0;
    speedrun_tiempos(&us_fotos, &fotos, &us_vueltas, &vueltas);
    printf("reproducción: salida %d (0 es VERIFICADO)\n", r);
    // The forward jump is the longest run of jumping ticks.
    size_t mejor_i = 0, mejor_n = 0;
    for (size_t i = 0; i < salto.size();) {
        size_t j = i + 1;
        while (j < salto.size() && salto[j].cuadro == salto[j - 1].cuadro + 1) j++;
        if (j - i > mejor_n) mejor_i = i, mejor_n = j - i;
        i = j;
    }
    if (mejor_n > 1) {
        const Tick &p = salto[mejor_i], &u = salto[mejor_i + mejor_n - 1];
        double s = std::chrono::duration<double>(u.t - p.t).count();
        double cps = (double)(u.cuadro - p.cuadro) / s;
        printf("salto: %llu cuadros en %.3f s = %.0f cuadros/s (%.1f veces el tiempo real, 59.94 cuadros/s)\n",
               (unsigned long long)(u.cuadro - p.cuadro), s, cps, cps / 59.94);
    }
    if (fotos) printf("foto (máquina entera escrita): %.3f ms de media en %u\n", us_fotos / 1000.0 / fotos, fotos);
    if (vueltas)
        printf("vuelta a una foto (carga protegida): %.3f ms de media en %u\n", us_vueltas / 1000.0 / vueltas, vueltas);
    std::error_code e;
    std::filesystem::remove_all(d, e);
    return r == 0 ? 0 : 1;
}
