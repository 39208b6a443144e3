// Scripted runs and the speedrun bar's record, as the core and platform see them.
#pragma once
#include <cstdint>

#include "nucleo/cpu.h"

int guion_cargar(const char *ruta);
void guion_cuadro(CpuContexto *ctx, uint64_t cuadro);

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
