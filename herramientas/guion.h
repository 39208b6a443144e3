// Scripted runs and the speedrun bar's record, as the core and platform see them.
#pragma once
#include <cstdint>

#include "nucleo/cpu.h"

int guion_cargar(const char *ruta);
void guion_cuadro(CpuContexto *ctx, uint64_t cuadro);
// A button list ("CRUZ+ARRIBA", "," also joins): 0, or -1 for an unknown name.
int guion_botones(const char *texto, uint16_t *botones);
uint32_t guion_leer_memoria(CpuContexto *ctx, uint32_t dir, uint32_t ancho);
void guion_perfil(uint64_t cuadro, uint32_t n);
// 24-bit BMP of the displayed area, and the whole VRAM (".raw" as it lies, else a BMP).
int guion_captura(const char *ruta);
int guion_volcar_vram(const char *ruta);
// Where the script's pad updates go (the serial port's override; tests record them).
extern void (*guion_salida_mando)(int32_t puerto, uint32_t activo, uint16_t botones);

struct MarcaSpeedrun {
    float posicion;
    uint16_t miniatura;
    uint8_t alcanzada;
    uint8_t libre;
};

struct HudSpeedrun {
    int32_t modo;
    uint32_t milisegundos;
    float progreso;
    float marca;
    int32_t cantidad;
    MarcaSpeedrun marcas[40];
    char etiqueta[48];
    int32_t color_etiqueta;
};
static_assert(sizeof(HudSpeedrun) == 392, "HudSpeedrun is handed over whole");
