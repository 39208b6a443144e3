// Benchmark of recording: 300 frames at three heights through the real ffmpeg.
// Prints, per frame, the read-back time and the pipe-write time, and the recorded
// frames per second of wall time.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "plataforma/grabar.h"
#include "plataforma/sdl.h"

// The colour changes with each frame and repeats every 60, so the recorder does not receive
// identical consecutive pictures. The counter arrives through arg.
static void pintar(void *arg, int x, int y, int w, int h) {
    int *cuadro = (int *)arg;
    FuncionesGl &gl = plataforma.gl;
    float f = (float)(*cuadro % 60) / 60.0f;
    gl.ClearColor(f, 0.5f, 1.0f - f, 1);
    gl.Clear(GL_COLOR_BUFFER_BIT);
    (*cuadro)++;
}

int main(int argc, char **argv) {
    // Text that is not a number becomes 0 and then 1, which keeps the averages below from dividing
    // by zero.
    int cuadros = argc > 1 ? atoi(argv[1]) : 300;
    if (cuadros < 1) cuadros = 1;
    // The final 0 keeps a value already set in the environment.
    setenv("TESSARN_VENTANA_OCULTA", "1", 0);
    setenv("TESSARN_FRANJA", "0", 0);
    const char *tmp = getenv("TMPDIR");
    // The process id keeps simultaneous runs from sharing files.
    std::string base = std::string(tmp && *tmp ? tmp : "/tmp") + "/tessarn-banco-grabar-" + std::to_string(getpid());
    OpcionesVentana o{"banco", 1920, 1080, 0};
    if (plataforma_iniciar(&o) != 0) {
        fprintf(stderr, "banco: no hay plataforma\n");
        return 1;
    }
    for (const char *alto : {"480", "720", "1080"}) {
        setenv("TESSARN_GRABAR_ALTO", alto, 1);
        std::string ruta = base + "-" + alto + ".mp4";
        plataforma_grabar(ruta.c_str());
        uint64_t l0, t0;
        // The counters are read before and after the loop, and the difference belongs to this
        // height alone.
        grabar_tiempos(&l0, &t0);
        int n = 0;
        auto inicio = std::chrono::steady_clock::now();
        for (int i = 0; i < cuadros; i++) plataforma_presentar_gl(pintar, &n);
        double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - inicio).count();
        uint64_t l1, t1;
        grabar_tiempos(&l1, &t1);
        // Stopping and the extra present come after both measurements, so neither counts in the
        // printed figures.
        plataforma_grabar(nullptr);
        plataforma_presentar_gl(pintar, &n);
        printf("alto %s: lectura %.3f ms, tubo %.3f ms por cuadro, %.1f cuadros grabados por segundo\n", alto,
               (l1 - l0) / 1e6 / cuadros, (t1 - t0) / 1e6 / cuadros, cuadros / s);
        remove(ruta.c_str());
    }
    plataforma_cerrar();
    return 0;
}
