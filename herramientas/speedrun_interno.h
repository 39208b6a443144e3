// The run state shared by the recorder (speedrun.cpp) and the replay viewer and panel
// (speedrun_visor.cpp).
#pragma once
#include <cstdint>

#include "herramientas/speedrun.h"

enum EtapaSpeedrun : uint32_t { ETAPA_APAGADA, ETAPA_ARMADA, ETAPA_CORRIENDO, ETAPA_TERMINADA };

struct EstadoSpeedrun {
    uint32_t etapa;
    uint32_t reproduciendo;
    uint32_t valido;
    uint64_t inicio_us;
    uint64_t cuadro_inicio, cuadro_fin;
    uint32_t ms;
    uint16_t ultimo_pad;
    uint64_t ultimo_cuadro_anotado;
    SpeedrunCambio *cambios;
    uint64_t cantidad, capacidad;
    uint64_t indice_reproduccion;
    uint64_t cuadro_fin_esperado;
    // What else the replayed header states: checked against the replay.
    uint32_t inicio_esperado, ms_esperado, valido_esperado;
    char grabacion[1100];
    uint64_t huella;
    int32_t disco_conocido;  // -1 not computed yet
    uint32_t drop;
    SplitSpeedrun splits[SPEEDRUN_SPLITS_MAX];
    uint64_t cuadro_split[SPEEDRUN_SPLITS_MAX];
    int32_t cantidad_splits;
    SplitSpeedrun mejor[SPEEDRUN_SPLITS_MAX];
    int32_t cantidad_mejor;
    int32_t magos;
    uint16_t orden_magos[10];
    int32_t boton_menu;  // -1 not seen yet
    uint32_t en_menu_inicio;
    uint32_t en_resultados;
    uint32_t prueba_fin;
    int32_t prueba_vencidos;
    uint32_t prueba_gameover;  // 0 off, 1 armed, 2 used
    uint32_t traza;
    char promo[48];
    char aviso[200];
    uint32_t aviso_minuto;
    int32_t modo_anterior;
};
extern EstadoSpeedrun speedrun;

// The replay's verdict: RECHAZADO with the reason in the log line, then the stop.
[[noreturn]] void speedrun_rechazar(const char *motivo);
