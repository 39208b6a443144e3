// Runtime shared by translated code and the interpreter: dynamic calls, polls,
// COP0, division, stops.
#pragma once
#include <cstdint>

#include "nucleo/cpu.h"

typedef void (*FuncionHost)(CpuContexto *ctx);

struct FuncionTraducida {
    uint64_t direccion;  // guest entry, KSEG0 form
    FuncionHost funcion;
    uint32_t palabra0, palabra1;  // first two guest words as translated
};

struct ModuloTraducido {
    const char *nombre;
    uint32_t inicio, fin;  // KSEG0 form, fin exclusive
    uint32_t superpuesto;  // 1: overlay, identity checked by its first words
    uint32_t desplazamiento_disco;
    const FuncionTraducida *funciones;
    uint64_t cantidad;
};

// A hook handler: before, a non-zero answer skips the routine; after, the answer is
// not used.
typedef uint32_t (*ManejadorGancho)(CpuContexto *ctx);

struct GanchoNombrado {
    uint64_t direccion;
    const char *nombre;
    ManejadorGancho antes, despues;
};

struct PuntoParche {
    uint32_t direccion;
    uint32_t palabra_original;
    uint8_t tipo;      // 1 relocation, 2 card-count delta, 3 custom text
    uint8_t tabla;
    uint8_t registro;
    uint8_t cero;
};

struct TablaTraduccion {
    uint32_t cantidad_modulos;
    uint32_t entrada;  // the executable's entry point
    uint32_t cantidad_funciones;
    uint32_t cantidad_parches;
};

// Fingerprint of the guest words a translation was made from.
struct HuellaFuncion {
    uint32_t direccion;
    uint32_t primer_tramo;  // index into the ranges
    uint32_t tramos;
    uint32_t fnv;           // FNV-1a 32 over the ranges' words at translation
};
struct TramoHuella {
    uint32_t direccion;
    uint32_t palabras;
};

// Everything a build links in from the translator: the default build has empty
// tables (nucleo/traduccion/vacia.cpp, a weak definition) and the hook list of
// tools/ganchos.json; a build with translated code defines this record itself.
struct TraduccionEnlazada {
    const TablaTraduccion *tabla;
    const ModuloTraducido *modulos;
    const uint32_t *primer_indice_modulo;
    const HuellaFuncion *huellas_funciones;
    const TramoHuella *tramos_huella;
    const PuntoParche *puntos_parche;
    uint8_t *vigencia;               // per function: 0 unknown, 1 valid, 2 changed
    uint32_t *contador_llamadas;     // per function: entries since start
    GanchoNombrado *ganchos;
    uint32_t cantidad_ganchos;
};
extern const TraduccionEnlazada traduccion_enlazada;

extern uint32_t rt_ra_pendiente;
extern uint32_t rt_anidamiento_irq;
extern uint32_t rt_en_irq;
extern void (*rt_gancho_punto_seguro)(CpuContexto *ctx, uint32_t pc);
extern uint32_t (*rt_gancho_antes)(CpuContexto *ctx, uint32_t dir);
extern void (*rt_gancho_despues)(CpuContexto *ctx, uint32_t dir);
extern uint32_t rt_llamadas_modulo[64];
extern uint64_t rt_llamadas_dinamicas, rt_llamadas_sin_traducir, rt_retornos_distintos;
extern uint32_t *rt_contador_llamadas;  // per function index (none with empty tables)
extern uint32_t rt_en_eventos;          // depth of scheduler runs from check points

// The one-shot safe-point hook may run here: outside interrupt handling, outside the
// scheduler's events (the frame hook), outside host-called game routines and
// outside comparisons.
bool rt_punto_seguro_libre(void);
// Arms the one-shot safe-point slot only when no other feature holds it: 0 armed (and
// every validity reset so an entry check comes soon), -1 busy.
int rt_armar_punto_seguro(void (*gancho)(CpuContexto *ctx, uint32_t pc));
// The interpreter's safe point: the entry of a called guest function.
void rt_punto_seguro(CpuContexto *ctx, uint32_t dir);

uint32_t rt_cantidad_modulos(void);
// The translation-table index of the function translated at a guest address, or -1.
int64_t rt_indice_funcion(uint32_t dir);
FuncionHost rt_buscar_funcion(CpuContexto *ctx, uint32_t dir);
int rt_entrada(CpuContexto *ctx, uint32_t indice);
void rt_sondear(CpuContexto *ctx);
void rt_jalr(CpuContexto *ctx, uint32_t destino);
void rt_jr(CpuContexto *ctx, uint32_t destino);
void rt_llamada_dinamica(CpuContexto *ctx, uint32_t destino, uint32_t ra_entrada);
[[noreturn]] void rt_reanudar(CpuContexto *ctx, uint32_t ra_entrada);
void rt_div(CpuContexto *ctx, uint32_t rs, uint32_t rt);
void rt_divu(CpuContexto *ctx, uint32_t rs, uint32_t rt);
void rt_break(CpuContexto *ctx, uint32_t pc, uint32_t codigo);
void rt_syscall(CpuContexto *ctx, uint32_t codigo);
[[noreturn]] void rt_no_traducible(CpuContexto *ctx, uint32_t pc, const char *motivo);
void rt_mtc0(CpuContexto *ctx, uint32_t reg, uint32_t v);
uint32_t rt_mfc0(CpuContexto *ctx, uint32_t reg);
void rt_rfe(CpuContexto *ctx);
uint32_t rt_llamar_gancho_antes(CpuContexto *ctx, uint32_t dir);
// False when no named hook sits at dir: the interpreter's calls skip both dispatchers
// then. One bit per target (hashed), built from the named-hook table on first use; a
// dispatcher that answers other addresses marks them with rt_marcar_gancho.
bool rt_gancho_en(uint32_t dir);
void rt_marcar_gancho(uint32_t dir);
// A translation with modules is linked in (else no call needs a lookup).
static inline bool rt_hay_traduccion(void) {
    return traduccion_enlazada.tabla && traduccion_enlazada.tabla->cantidad_modulos;
}
void rt_llamar_gancho_despues(CpuContexto *ctx, uint32_t dir);
void rt_reiniciar_anidamiento(void);

// Change detection (validity of translated functions against guest RAM).
uint32_t rt_huella_funcion(CpuContexto *ctx, const HuellaFuncion *h);
bool rt_vigente(CpuContexto *ctx, uint32_t indice);
void rt_invalidar_rango(uint32_t dir, uint32_t bytes);
void rt_reiniciar_vigencia(void);
void rt_revisar_cambios(CpuContexto *ctx);
void rt_solo_interprete(bool activo);  // every translation counts as not valid
int rt_funciones_cambiadas(void);      // functions whose validity is "changed"
extern uint64_t rt_detecciones;
extern uint32_t rt_fase_revision;
