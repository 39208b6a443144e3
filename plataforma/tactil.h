// The on-screen touch pad: its state as the event pump and the overlays see it.
#pragma once
#include <cstdint>

struct EstadoTactil {
    int32_t visible;
    float opacidad;  // 0..1
    int32_t ancho, alto;
    int32_t editor;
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

int tactil_iniciar(EstadoTactil *t);
void tactil_liberar(EstadoTactil *t);
void tactil_cargar_posiciones(EstadoTactil *t, const char *ruta);
void tactil_distribuir(EstadoTactil *t, int ancho, int alto);
void tactil_evento_dedo(EstadoTactil *t, uint64_t dedo, int tipo, float x, float y);
void tactil_soltar_todo(EstadoTactil *t);
uint16_t tactil_botones(const EstadoTactil *t);
// Premultiplied RGBA (0..1) of an icon at a point of its box (x, y from its top left).
void tactil_pintar_icono(float color[4], int indice, float x, float y, float ancho, float alto);
extern const int32_t TACTIL_ICONOS[20][2];  // width, height of each icon
