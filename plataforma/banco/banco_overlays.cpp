// Benchmark of the overlays' repaints at 1920x1080: each repaint allocates its
// canvas, rasterises every glyph (no glyph cache) and uploads it. Prints
// milliseconds per repaint, and what a frame with nothing new costs (one quad per
// visible overlay, GPU included).
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "plataforma/overlay.h"

static double ms_desde(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

static void pintar(void *, int x, int y, int w, int h) {}

int main(int argc, char **argv) {
    int vueltas = argc > 1 ? atoi(argv[1]) : 30;
    if (vueltas < 1) vueltas = 1;
    setenv("TESSARN_VENTANA_OCULTA", "1", 0);
    setenv("TESSARN_FRANJA", "0", 0);
    OpcionesVentana o{"banco", 1920, 1080, 0};
    if (plataforma_iniciar(&o) != 0 || !overlay_fuente()) {
        fprintf(stderr, "banco: no hay plataforma o fuente\n");
        return 1;
    }
    auto terminar = (void(APIENTRY *)(void))plataforma_gl_funcion("glFinish");
    int w = 0, h = 0;
    SDL_GetWindowSizeInPixels(plataforma.ventana, &w, &h);
    plataforma_cartel("Esperando al rival\nSala 4521 · conectando con el servidor\nNo cierres el juego", 0);
    plataforma_cartel_puntos(1);
    AvisoCarta carta{"Dragón Blanco de Ojos Azules", "Has conseguido una carta ultra rara para tu mazo: úsala bien",
                     "Toca para ver tu colección", nullptr, 0, 0, 1, 1};
    plataforma_aviso_carta(&carta, 100000000);
    plataforma.salir_estado = 1;
    plataforma_presentar_gl(pintar, nullptr);  // arms the dialog's background

    struct Caso {
        const char *nombre;
        void (*repintar)(int w, int h);
    } casos[] = {
        {"cartel", [](int w, int h) {
             overlays.cartel_cache.clave = 0;
             overlay_cartel(w, h);
         }},
        {"aviso de carta", [](int w, int h) { overlay_carta_pintar(w, h); }},
        {"diálogo de salida", [](int w, int h) {
             overlays.salir_cache.clave = 0;
             overlay_salir_dibujar(w, h);
         }},
    };
    printf("banco de overlays a %dx%d, %d repintados de cada uno\n", w, h, vueltas);
    for (const Caso &c : casos) {
        c.repintar(w, h);
        terminar();
        auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < vueltas; i++) c.repintar(w, h);
        terminar();
        printf("  %-18s %8.2f ms por repintado\n", c.nombre, ms_desde(t0) / vueltas);
    }
    plataforma.salir_estado = 0;
    plataforma_presentar_gl(pintar, nullptr);
    uint64_t subidas = overlay_subidas;
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < vueltas; i++) plataforma_presentar_gl(pintar, nullptr);
    terminar();
    printf("  cuadro sin cambios %8.2f ms por cuadro, %llu subidas\n", ms_desde(t0) / vueltas,
           (unsigned long long)(overlay_subidas - subidas));
    plataforma_cerrar();
    return 0;
}
