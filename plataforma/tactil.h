// The on-screen touch pad: its state as the event pump and the overlays see it.
#pragma once
#include <cstdint>

struct BotonTactil {
    uint16_t bits;  // pad bits pressed; 0 for action buttons
    int32_t icono;
    int32_t giro;  // quarter turns when drawn
    float x, y, ancho, alto;  // centre and size, pixels
    int32_t forma;   // 0 rectangle, 1 disc
    int32_t accion;  // TactilAccion
    int32_t grupo;   // 0..11, -1 for the editor's own items
};

enum TactilAccion {
    TACTIL_PAD = 0,
    TACTIL_TURBO = 1,
    TACTIL_SONIDO = 2,
    TACTIL_EDITOR = 3,
    TACTIL_LISTO = 4,
    TACTIL_ORIGINAL = 5,
    TACTIL_REPORTE = 6,
};

struct DedoTactil {
    uint64_t id;  // touch device id << 32 ^ finger id
    int32_t activo;
    uint16_t bits;
    int32_t accion;
};

enum { TACTIL_GRUPOS = 12, TACTIL_DEDOS = 10, TACTIL_MAX_BOTONES = 24 };

struct EstadoTactil {
    int32_t visible;
    float opacidad;  // 0..1
    float factor;    // drawing factor: 0.55 in narrow landscape windows
    int32_t ancho, alto;
    BotonTactil lista[TACTIL_MAX_BOTONES];
    int32_t cuenta;
    int32_t editor;
    float guardadas[2][TACTIL_GRUPOS][2];  // orientation (0 landscape, 1 portrait), group: x, y fractions
    uint8_t fijada[2][TACTIL_GRUPOS];
    float centros[TACTIL_GRUPOS][2];
    struct {
        int32_t grupo;
        float dx, dy;
    } arrastres[TACTIL_DEDOS];
    char ruta[1024];  // layout file; empty = not saved
    float cruz_x, cruz_y, cruz_r;  // d-pad centre and radius
    DedoTactil dedos[TACTIL_DEDOS];
    uint16_t botones;  // MandoBotones pressed by fingers
    int32_t turbo;     // turbo button held
    int32_t sonido_pulsaciones;
    int32_t reporte;  // report button shown
    int32_t turbo_oculto;
    int32_t reporte_pulsaciones;
    uint8_t *atlas;  // RGBA8 icon atlas, premultiplied
    int32_t atlas_ancho, atlas_alto;
    int32_t iconos[20][4];  // x, y, width, height in the atlas
};

// The layout and the painted atlas.
int tactil_iniciar(EstadoTactil *t);
// The layout alone: the atlas (a software paint that most runs never show) is painted
// by tactil_pintar_atlas when an icon is first drawn.
void tactil_preparar(EstadoTactil *t);
int tactil_pintar_atlas(EstadoTactil *t);
void tactil_liberar(EstadoTactil *t);
void tactil_cargar_posiciones(EstadoTactil *t, const char *ruta);
void tactil_distribuir(EstadoTactil *t, int ancho, int alto);
void tactil_aplicar_posiciones(EstadoTactil *t);
// tipo 0 down, 1 motion, 2 up or cancel; x, y in window pixels.
void tactil_evento_dedo(EstadoTactil *t, uint64_t dedo, int tipo, float x, float y);
uint16_t tactil_botones_en(const EstadoTactil *t, float x, float y, int *accion);
int tactil_grupo_en(const EstadoTactil *t, float x, float y, int *accion);
void tactil_recalcular(EstadoTactil *t);
int tactil_grupo_pulsado(const EstadoTactil *t, int boton);
void tactil_soltar_todo(EstadoTactil *t);
uint16_t tactil_botones(const EstadoTactil *t);
// Premultiplied RGBA (0..1) of an icon at a point of its box (x, y from its top left).
void tactil_pintar_icono(float color[4], int indice, float x, float y, float ancho, float alto);
extern const int32_t TACTIL_ICONOS[20][2];  // width, height of each icon
