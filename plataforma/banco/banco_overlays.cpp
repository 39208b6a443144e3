// Benchmark of the overlays' repaints at 1920x1080: each repaint allocates its
// canvas, rasterises every glyph (no glyph cache) and uploads it. Prints
// milliseconds per repaint, what a frame with nothing new costs (one quad per
// visible overlay, GPU included) and what the speedrun bar adds to a frame.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "plataforma/overlay.h"

static double ms_desde(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

static void pintar(void *, int x, int y, int w, int h) {}

// CPU time of the whole process (the software GL's threads too): steadier than the
// wall clock on a loaded machine.
static double cpu_ms(void) {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// A speedrun bar with 38 marks whose clock and progress move every frame: off, drawn
// piece by piece (about 80 quads, as before the still layer was kept) and with its
// still layer copied from a framebuffer. What a recording run pays for its bar.
static void barra_speedrun(int vueltas, void(APIENTRY *terminar)(void)) {
    static uint8_t px[48 * 48 * 4];
    for (int i = 0; i < 48 * 48 * 4; i++) px[i] = (uint8_t)(i * 7);
    for (int i = 0; i < 38; i++) plataforma_miniatura(i, px);
    HudSpeedrun hud{};
    hud.modo = 1;
    hud.cantidad = 38;
    for (int i = 0; i < 38; i++) hud.marcas[i] = {i / 37.0f, (uint16_t)i, (uint8_t)(i < 12), 0};
    SDL_strlcpy(hud.etiqueta, "Mago 2 -1.20", sizeof hud.etiqueta);
    hud.color_etiqueta = 1;
    plataforma_cartel(nullptr, 0);  // a banner takes the picture's place, bar and all
    const char *nombres[4] = {"sin barra", "pieza a pieza", "capa quieta copiada", "copiada, reloj quieto"};
    double ms[4], cpu[4];
    uint64_t repintados = overlays.barra_repintados;
    for (int modo = 0; modo < 4; modo++) {
        plataforma.barra_speedrun = modo > 0;
        overlays.barra_directa = modo == 1;
        plataforma_presentar_gl(pintar, nullptr);
        terminar();
        auto t0 = std::chrono::steady_clock::now();
        double c0 = cpu_ms();
        for (int i = 0; i < vueltas; i++) {
            hud.milisegundos = 1234567u + (modo == 3 ? 0 : 17u * (uint32_t)i);
            hud.progreso = 0.3f + 0.001f * (float)i;
            hud.marca = 0.31f + 0.001f * (float)i;
            plataforma_hud_speedrun(&hud);
            plataforma_presentar_gl(pintar, nullptr);
        }
        terminar();
        ms[modo] = ms_desde(t0) / vueltas;
        cpu[modo] = (cpu_ms() - c0) / vueltas;
    }
    plataforma.barra_speedrun = 0;
    overlays.barra_directa = 0;
    for (int modo = 0; modo < 4; modo++)
        printf("  barra de speedrun, %-22s %8.2f ms por cuadro (%.2f ms de CPU)\n",
               nombres[modo], ms[modo], cpu[modo]);
    printf("  capa quieta dibujada %llu veces\n", (unsigned long long)(overlays.barra_repintados - repintados));
}

int main(int argc, char **argv) {
    int vueltas = argc > 1 ? atoi(argv[1]) : 30;
    if (vueltas < 1) vueltas = 1;
    setenv("TESSARN_VENTANA_OCULTA", "1", 0);
    setenv("TESSARN_FRANJA", "0", 0);
    setenv("TESSARN_SPEEDRUN", "1", 0);
    OpcionesVentana o{"banco", 1920, 1080, 0};
    if (plataforma_iniciar(&o) != 0 || !overlay_fuente()) {
        fprintf(stderr, "banco: no hay plataforma o fuente\n");
        return 1;
    }
    plataforma.barra_speedrun = 0;  // the window keeps its room; only the last case draws the bar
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
    barra_speedrun(vueltas, terminar);
    plataforma_cerrar();
    return 0;
}
