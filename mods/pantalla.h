// The event layer over the game: which screen it shows (from the overlay module that
// ran most in the frame, or the duel step while it keeps running), the duel snapshot
// whose differences become the duel events, the hook handlers that turn the game's
// own duel routines into events, and the new-trap rule.
#pragma once
#include <cstdint>

#include "mods/eventos.h"
#include "nucleo/cpu.h"

struct FlujoEstado;

enum TipoPantalla : int32_t {
    PANTALLA_ARRANQUE, PANTALLA_MENU, PANTALLA_DUELO, PANTALLA_TIENDA, PANTALLA_MAPA, PANTALLA_OTRA,
};

// The snapshot, also the "MSDS" layout: eleven little-endian words, then the arrays.
struct FotoDuelo {
    int32_t pantalla;
    uint32_t fase, turno;
    int32_t lp[2];
    uint32_t robadas[2];
    uint32_t clave[30];  // ClaveCopia last seen per slot
    uint32_t visto[30];  // monster zone occupied at the last check
};
static_assert(sizeof(FotoDuelo) == 268, "the snapshot is 268 bytes");
extern FotoDuelo evento_foto;

// ---- Screens and the duel step ----
uint32_t pantalla_actual(void);
const char *evento_nombre_pantalla(int32_t pantalla);  // "?" outside 0..5
int evento_duelo_activo(void);
// Once a frame from evento_cuadro: a TipoPantalla, or -1 when no overlay ran.
int32_t evento_detectar_pantalla(void);
void evento_foto_duelo(CpuContexto *ctx);
void evento_revisar_duelo(CpuContexto *ctx);
extern uint32_t evento_traza_pantalla;

// ---- Hook handlers and the new-trap rule ----
uint32_t gancho_quitar_carta_antes(CpuContexto *ctx);
uint32_t gancho_llenar_mano_antes(CpuContexto *ctx);
uint32_t gancho_llenar_mano_despues(CpuContexto *ctx);
uint32_t gancho_trampas_ataque_antes(CpuContexto *ctx);
uint32_t gancho_trampas_ataque_despues(CpuContexto *ctx);
uint32_t gancho_historia_antes(CpuContexto *ctx);
uint32_t gancho_historia_despues(CpuContexto *ctx);
void evento_invocacion_casilla(CpuContexto *ctx, int32_t casilla);
int evento_bandera_historia(CpuContexto *ctx, int32_t bandera);
int32_t evento_trampa_que_atrapa(CpuContexto *ctx, int32_t casilla);
// The slot a guest pointer to a CasillaDuelo names, or -1.
int32_t evento_casilla_de_puntero(uint32_t v);

// The hand fill's remembered arguments (saved in "MSDS"); MANO_NINGUNA when no fill is
// between its before and after call.
constexpr uint32_t MANO_NINGUNA = 0xFFFFFFFFu;
extern uint32_t evento_mano_casilla, evento_mano_segundo;
// After a load or a restart a pending fill gets no after call: mark it, and raise its
// events from the next frame (or before the next fill starts).
void evento_mano_perdida(void);
void evento_mano_huerfana(CpuContexto *ctx);
// Traps hidden for the game's search: put back (restart point) or forgotten (load).
uint32_t trampas_escondidas(void);
void trampas_devolver(CpuContexto *ctx);
void trampas_olvidar(void);
