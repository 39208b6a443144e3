// Sound benchmark (not a test), single thread as on the main thread: TMUS decoding of
// 10 minutes of 44100 Hz stereo (best of three, s), the sound-effect mixer with six
// voices (µs per 735-frame block), and the music frame step with one own song playing
// through the SPU's music input (ms per frame, the SPU's own work left out). Each
// figure is given in wall time and in the thread's CPU time, which a loaded machine
// disturbs far less.
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "dispositivos/spu.h"
#include "hd/medios.h"
#include "mods/modjson.h"
#include "nucleo/dispositivos_nucleo.h"
#include "nucleo/registro.h"

namespace {

using Reloj = std::chrono::steady_clock;
double segundos(Reloj::time_point t0) { return std::chrono::duration<double>(Reloj::now() - t0).count(); }
double cpu_ahora() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

void poner(std::vector<uint8_t> &v, uint32_t x, int bytes) {
    for (int i = 0; i < bytes; i++) v.push_back((uint8_t)(x >> (8 * i)));
}

std::vector<uint8_t> tmus_azar(uint32_t muestras) {
    std::vector<uint8_t> v = {'T', 'M', 'U', 'S'};
    poner(v, 44100, 4), poner(v, 2, 2), poner(v, 1017, 2), poner(v, muestras, 4), poner(v, 0, 8);
    std::mt19937 azar(1);
    for (uint32_t hechos = 0; hechos < muestras; hechos += 1017) {
        uint32_t n = std::min<uint32_t>(1017, muestras - hechos);
        for (int c = 0; c < 2; c++) poner(v, (uint16_t)(azar() & 0x3FFF), 2), poner(v, 40, 2);
        for (uint32_t i = 0; i < n; i++) v.push_back((uint8_t)azar());
    }
    return v;
}

}  // namespace

int main() {
    registro_nivel = 0;
    char carpeta[] = "/tmp/tessarn-banco-audio-XXXXXX";
    if (!mkdtemp(carpeta)) return 1;

    std::vector<uint8_t> tmus = tmus_azar(10 * 60 * 44100);
    double mejor = 1e30, mejor_cpu = 1e30;
    for (int v = 0; v < 3; v++) {
        uint32_t m, f, l;
        int32_t c;
        auto t0 = Reloj::now();
        double c0 = cpu_ahora();
        int16_t *pcm = musica_aparte_decodificar(tmus.data(), tmus.size(), &m, &f, &c, &l);
        mejor_cpu = std::min(mejor_cpu, cpu_ahora() - c0);
        mejor = std::min(mejor, segundos(t0));
        if (!pcm) return 1;
        free(pcm);
    }
    printf("TMUS, 10 min 44100 Hz estéreo: %.3f s (CPU %.3f s)\n", mejor, mejor_cpu);

    // One second of noise as the effect, six voices on one block after another.
    std::string wav = std::string(carpeta) + "/efecto.wav";
    {
        std::vector<uint8_t> v = {'R', 'I', 'F', 'F'};
        poner(v, 36 + 176400, 4);
        for (char ch : std::string("WAVEfmt ")) v.push_back((uint8_t)ch);
        poner(v, 16, 4), poner(v, 1, 2), poner(v, 2, 2), poner(v, 44100, 4), poner(v, 176400, 4), poner(v, 4, 2),
            poner(v, 16, 2);
        for (char ch : std::string("data")) v.push_back((uint8_t)ch);
        poner(v, 176400, 4);
        std::mt19937 azar(2);
        for (int i = 0; i < 88200; i++) poner(v, azar() & 0xFFFF, 2);
        FILE *f = fopen(wav.c_str(), "wb");
        fwrite(v.data(), 1, v.size(), f);
        fclose(f);
    }
    int sonido = sonidos_cargar_archivo(wav.c_str(), "efecto.wav");
    if (!sonido) return 1;
    std::vector<int16_t> bloque(2 * 735);
    const int bloques = 20000;
    auto t0 = Reloj::now();
    double c0 = cpu_ahora();
    for (int b = 0; b < bloques; b++) {
        if (b % 60 == 0)
            for (int v = 0; v < 6; v++) sonidos_tocar(sonido, 200 + v);
        sonidos_mezclar(bloque.data(), 735);
    }
    printf("mezcla, 6 voces (%s): %.2f µs por bloque de 735 cuadros (CPU %.2f µs)\n", sonidos_mezcla_simd(),
           segundos(t0) * 1e6 / bloques, (cpu_ahora() - c0) * 1e6 / bloques);

    // A 60 s editor song (silent XA sectors decode like any other).
    std::string xa = std::string(carpeta) + "/cancion.xa";
    {
        std::vector<uint8_t> v(2304 * 1125, 0);
        FILE *f = fopen(xa.c_str(), "wb");
        fwrite(v.data(), 1, v.size(), f);
        fclose(f);
    }
    setenv("TESSARN_MUSICA_TIEMPO_REAL", "0", 1);
    spu_iniciar();
    memset(&mod_ajustes, 0, sizeof mod_ajustes);
    musica_iniciar();
    char r[200];
    musica_archivo_vivo(30, xa.c_str(), r, sizeof r);
    // The player's pick starts it, as the game's request would, without a guest call.
    musica_fijar_eleccion(30);
    musica_empieza_en_linea();
    if (musica_actual() != 30) return 1;
    std::vector<int16_t> salida(2 * 735);
    double total = 0, total_cpu = 0;
    const int cuadros = 3000;
    for (int k = 0; k < cuadros; k++) {
        auto t = Reloj::now();
        double c = cpu_ahora();
        musica_cuadro();
        total_cpu += cpu_ahora() - c;
        total += segundos(t);
        spu_generar(spu_instancia(), salida.data(), 735);
    }
    printf("paso de la música, una canción: %.4f ms por cuadro (CPU %.4f ms)\n", total * 1e3 / cuadros,
           total_cpu * 1e3 / cuadros);
    musica_wav_cerrar();
    remove(wav.c_str());
    remove(xa.c_str());
    rmdir(carpeta);
    return 0;
}
