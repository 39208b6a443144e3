// The event bus (features subscribe to the 18 duel event kinds, called in priority
// order with one payload they may change) and the hooks on the game's routines: the
// 25 named hooks of the translation tables and up to 16 dynamic hooks on guest
// addresses found while the game runs.
#pragma once
#include <cstdint>

#include "nucleo/cpu.h"
#include "nucleo/rt.h"

// ---- Event bus ----
struct EventoDatos {
    int32_t jugador, carta, zona, extra, valor, cancelar;
};
typedef void (*ManejadorEvento)(uint32_t tipo, EventoDatos *datos, void *contexto);

// Numbers and names are fixed: the trace prints the names.
enum TipoEvento : uint32_t {
    EVENTO_DUELO_EMPIEZA, EVENTO_DUELO_TERMINA, EVENTO_FASE, EVENTO_ROBAR, EVENTO_INVOCAR,
    EVENTO_FUSIONAR, EVENTO_EQUIPAR, EVENTO_ATACAR, EVENTO_DESTRUIR, EVENTO_MAGIA,
    EVENTO_TRAMPA, EVENTO_DANO_LP, EVENTO_FIN_DE_TURNO, EVENTO_CARTAS_GANADAS, EVENTO_PANTALLA,
    EVENTO_CUADRO, EVENTO_RECARGA, EVENTO_DUELO_HISTORIA,
    TIPOS_EVENTO,
};
const char *evento_nombre(int32_t tipo);  // "?" outside 0..17

// Priority 0; a kind of 18 or more, or a null handler, is ignored.
void evento_suscribir(uint32_t tipo, ManejadorEvento manejador, void *contexto);
// Lower priorities run first, equal ones in subscription order. The subscription id
// (from 1), or 0 for a bad kind, a null handler or no memory. There is no
// unsubscription. A subscription made while its kind is being raised is first
// called at the next raise.
uint32_t evento_suscribir_prioridad(uint32_t tipo, int32_t prioridad, ManejadorEvento manejador, void *contexto);
// The caller reads the payload afterwards (cancelar, extra).
void evento_emitir(int32_t tipo, EventoDatos *datos);
// A payload from a field slot of the duel state in guest RAM: all 0, jugador 1 from
// slot 15 on, zona the slot, carta the slot's card id (0 for a slot outside 0..29).
void evento_carga_casilla(CpuContexto *ctx, int32_t casilla, EventoDatos *datos);
// Reads TRAZA_EVENTOS.
void evento_bus_iniciar(void);
extern uint32_t evento_traza;

// ---- Named and dynamic hooks ----
// ManejadorGancho (nucleo/rt.h): a before handler answering non-zero skips the
// routine and sets v0 itself; an after handler's answer is not used.
constexpr uint32_t GANCHOS_DINAMICOS_MAX = 16;
struct GanchoDinamico {
    uint32_t direccion;  // KSEG0 form
    ManejadorGancho antes, despues;
};

// The hook's index 0..24 (its place in tools/ganchos.json), or -1 for an unknown
// name. A null handler leaves that field as it was.
int gancho_registrar(const char *nombre, ManejadorGancho antes, ManejadorGancho despues);
// 0, or -1 when the 16 places are taken. A known address gets both handlers (a null
// one empties it); both null removes the hook.
int gancho_dinamico(uint32_t direccion, ManejadorGancho antes, ManejadorGancho despues);
// The interpreter side (installed into rt_gancho_antes / rt_gancho_despues): the
// first named hook at dir with a handler of that kind, then the dynamic hooks.
uint32_t gancho_despachar_antes(CpuContexto *ctx, uint32_t dir);
void gancho_despachar_despues(CpuContexto *ctx, uint32_t dir);
void gancho_instalar_despachadores(void);
// The used records, for tests and the live editor.
uint32_t ganchos_dinamicos(const GanchoDinamico **tabla);
