// Title screens: the epic title composition of "portada-epica.json" (draw slot 8), the
// pack's own title art (slot 0, with the primitive trace) and the campaign logo.
#pragma once
#include <cstdint>

#include "gpu/hd.h"

struct ImagenPortada {
    IdImagenHd id;  // 0 none
    int32_t ancho, alto;
};

struct CapaPortada {
    ImagenPortada imagen;
    int32_t x, y, alto, profundidad, flota, periodo, delante, entrada, retardo;
};

enum TipoParticula : int32_t { BRASAS, CHISPAS, POLVO, ESTRELLAS, NIEVE, CENIZA };

struct GrupoParticulas {
    int32_t tipo;
    ImagenPortada imagen;
    int32_t cantidad, vel, tam, alfa, suma, delante;
};

enum BuclePortada : int32_t { BUCLE_NADA, BUCLE_DESLIZA, BUCLE_ONDULA, BUCLE_RESPIRA };
enum EntradaLogo : int32_t { ENTRADA_CAE, ENTRADA_ZOOM, ENTRADA_FUNDIDO };

constexpr int32_t PORTADA_CAPAS = 8, PORTADA_GRUPOS = 6, PORTADA_PARTICULAS = 200, PORTADA_VERTICES = 2400;

// The settings of "portada-epica.json", cleared as a whole before every read.
struct PortadaEpica {
    int32_t fundido, push_start;
    struct {
        ImagenPortada imagen;
        int32_t repite, bucle, bucle_vel, bucle_fuerza, camara, camara_zoom, camara_paneo, camara_periodo;
    } fondo;
    CapaPortada capas[PORTADA_CAPAS];
    int32_t cantidad_capas;
    struct {
        ImagenPortada imagen;
        int32_t capas, vel, alfa, y, alto;
    } niebla;
    struct {
        ImagenPortada imagen;
        int32_t vel, alfa, tam;
    } rayos;
    struct {
        ImagenPortada imagen;
        int32_t y, alto;
        struct { int32_t tipo, frames, retardo, sacudida, destello; } entrada;
        struct { int32_t amp, periodo; } flota;
        struct { ImagenPortada imagen; int32_t min, max, periodo, margen; } aura;
        struct { ImagenPortada imagen; int32_t cada, dura, ancho, fuerza, inclina; } reflejo;
    } logo;
    GrupoParticulas grupos[PORTADA_GRUPOS];
    int32_t cantidad_grupos;
    ImagenPortada blanco;
    struct { int32_t cada, fuerza; } relampagos;
    struct { ImagenPortada imagen; int32_t y, alto, retardo, brillo; } subtitulo;
    struct { ImagenPortada imagen; int32_t y, alto; } creditos;
    int32_t activo;
};

struct EstadoLogo {
    float x, y, ancho, alto;
    int32_t alfa;
    int32_t posado;  // the entrance is over
    float tiempo;    // frames since the entrance ended, negative before
};

// The game's title background (textured, 4-bit, texture page (960, 0), CLUT row 244)
// and its full-screen dimming (untextured, semi-transparent, blend mode 2, 300 x 200 or
// more), as both title layers recognise them.
inline bool portada_es_fondo_juego(const PrimitivaDescrita *p) {
    return p->texturada && p->profundidad == 0 && p->pagina_x == 960 && p->pagina_y == 0 && p->clut_y == 244;
}
inline bool portada_es_oscurecer(const PrimitivaDescrita *p) {
    return !p->texturada && p->semitransparente && p->modo_mezcla == 2 && p->x1 >= p->x0 + 299 &&
           p->y1 >= p->y0 + 199;
}

// ---- Epic title ----
void portada_leer(void);
int portada_activa(void);
const PortadaEpica &portada_ajustes(void);
// Title time in frames; tests and the benchmark set it to draw one moment.
int32_t portada_tiempo(void);
void portada_fijar_tiempo(int32_t t);
void portada_logo_estado(EstadoLogo *logo);
// The whole composition once, at the drawing-area origin (area_x, area_y).
void portada_dibujar_en(uint32_t area_x, uint32_t area_y);
// The lightning level (0..1) at title time t for a period of `cada` frames.
float portada_relampago(int32_t t, int32_t cada);
// Vertices the last mesh held when it was queued (the buffer's high mark this frame).
int32_t portada_vertices_pico(void);

// ---- Pack title art and campaign logo ----
void arranque_portada_hd(void);
// TRAZA_PRIMS for the slot-0 trace, and its start frame forgotten after a state load.
void portada_propia_traza(int32_t traza);
void portada_propia_reiniciar(void);
uint32_t logo_marca(void);
extern int (*logo_con_opengl)(void);  // the renderer in use (a seam for the tests)
