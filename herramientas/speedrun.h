// Speedrun mode: a campaign run timed from NEW GAME to the final opponent's defeat,
// its splits against the best run, the first pad recorded from power-on, the replay
// with its verdict, the replay viewer's snapshots and jumps, and the panel block the
// platform's speedrun bar draws. The mod layer's entry points are in
// mods_herramientas.h; this header adds what the tools and tests reach.
#pragma once
#include <cstddef>
#include <cstdint>

#include "herramientas/guion.h"
#include "nucleo/cpu.h"

struct SplitSpeedrun {
    char nombre[24];
    uint32_t ms;
};

// One change record of speedrun.tfr: from this mod-layer frame on, these buttons.
struct SpeedrunCambio {
    uint32_t cuadro;
    uint16_t botones;
    uint16_t reservado;
};
static_assert(sizeof(SpeedrunCambio) == 8, "a change record is 8 bytes on disc");

constexpr uint32_t SPEEDRUN_SPLITS_MAX = 64;
constexpr uint32_t SPEEDRUN_RIVALES = 39;      // opponent indices 0..38 (number - 1)
constexpr uint32_t SPEEDRUN_MARCAS = 38;       // entries on the bar (the final one is 37)
constexpr uint32_t SPEEDRUN_CAMBIOS_MAX = 50000000;
constexpr uint64_t SPEEDRUN_US_CUADRO = 16683;  // the game's 60000/1001 frames per second

uint32_t speedrun_ms(void);
void speedrun_split(int32_t indice, uint32_t ms);
void speedrun_terminar(void);
void speedrun_anotar(uint64_t cuadro, uint16_t botones);
// At most 64 splits of a split file; 0 for a missing file.
int speedrun_leer_splits(const char *ruta, SplitSpeedrun *salida);
// The display name of opponent index 0..38 ("Mago %d" for the mages 20..29); "" outside.
const char *speedrun_nombre_rival(int32_t indice);
// FNV-1a 64 of the boot executable, DATA/WA_MRG.MRG and DATA/SU.MRG in that order;
// 0 when one is missing or a sector cannot be read.
uint64_t speedrun_calcular_huella(void);

// ---- Replay viewer and panel (speedrun_visor.cpp) ----
void speedrun_huella_disco(uint32_t ms);
void speedrun_miniaturas(void);
void speedrun_visor(void);
void speedrun_clic(int32_t casilla);
void speedrun_foto(CpuContexto *ctx, uint32_t pc);
void speedrun_volver_foto(CpuContexto *ctx, uint32_t pc);
void speedrun_cartel(void);
void speedrun_salto_listo(const char *motivo);
// The panel block of the current state and time (what speedrun_huella_disco sends).
void speedrun_llenar_panel(uint32_t ms, HudSpeedrun *hud);
// The 48 x 48 RGBA thumbnails of the 38 portraits from the 96256 bytes read at sector
// 7850 of DATA/WA_MRG.MRG.
void speedrun_convertir_retratos(const uint8_t *datos, uint8_t (*salida)[48 * 48 * 4]);
uint32_t speedrun_fotos(void);
// The time spent writing the snapshots kept and restoring them, in sum (µs).
void speedrun_tiempos(uint64_t *us_fotos, uint32_t *fotos, uint64_t *us_vueltas, uint32_t *vueltas);
void speedrun_visor_olvidar(void);

// ---- Test seams (tests link against these; no setting reaches them) ----
extern uint64_t (*speedrun_reloj)(void);                   // microseconds
extern void (*speedrun_panel)(const HudSpeedrun *hud);     // where the panel goes
extern uint64_t speedrun_espacio_fotos;                    // frames between snapshots
// Adds a known speedrun disc (at most three) with its multiplier.
void speedrun_prueba_disco_conocido(uint64_t huella, uint32_t drop);
void speedrun_prueba_olvidar_discos(void);
// Damages a kept snapshot (its first bytes), so that restoring it fails.
void speedrun_prueba_romper_foto(uint32_t indice);
