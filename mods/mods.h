// The mod layer's core: start-up, the per-frame dispatch, the resets after a state
// load and the shutdown in their fixed orders; the pad filter chain, the draw-hook
// slots and the primitive capture; calls into the game's routines and the notices.
#pragma once
#include <cstddef>
#include <cstdint>

#include "gpu/hd.h"
#include "mods/eventos.h"
#include "nucleo/cpu.h"

struct FlujoEstado;

constexpr size_t MODS_RUTA_MAXIMA = 1100;  // path buffers, NUL included

// ---- Core ----
void mods_iniciar(CpuContexto *ctx, const char *disco);
void mods_cuadro(void);
void mods_terminar(void);
uint32_t mods_activa(void);
void mods_estado_guardar(FlujoEstado *f);
extern CpuContexto *mods_contexto;
extern char mods_carpeta_usuario[MODS_RUTA_MAXIMA];  // "" when the folder did not fit
extern uint64_t mods_cuadro_contador;

// The mod file beside a disc image: the path without its extension plus
// ".tessarn-mod.json", kept only when that file opens. 0 with the path in salida;
// -1 when there is none or it does not fit (logged, never cut).
int mods_ruta_mod(const char *disco, char *salida, size_t tamano);

// The orders, as tables of named entries (tests put recorders in them).
struct PasoMods {
    const char *nombre;
    void (*funcion)(void);
};
enum ArgumentoInicio : uint8_t {
    INICIO_SIN_ARGUMENTO,
    INICIO_DISCO,  // the disc image path, or null
    INICIO_GUION,  // the text of ENTRADA_GUION, or null
    INICIO_PACKS,  // no argument; a non-zero result is logged as the pack image count
};
struct PasoInicioMods {
    const char *nombre;
    int (*funcion)(const char *argumento);
    ArgumentoInicio argumento;
};
constexpr size_t MODS_PASOS_INICIO = 37, MODS_PASOS_CUADRO = 26, MODS_PASOS_CIERRE = 8, MODS_PASOS_REINICIO = 8;
extern PasoInicioMods mods_orden_inicio[MODS_PASOS_INICIO];  // cartas, packs, then the 35 features
extern PasoMods mods_orden_cuadro[MODS_PASOS_CUADRO];        // capture, events, then the 24 ticks
extern PasoMods mods_orden_cierre[MODS_PASOS_CIERRE];
extern PasoMods mods_orden_reinicio[MODS_PASOS_REINICIO];    // only when a state is read

// ---- Pad filter chain and draw-hook slots ----
typedef uint16_t (*FiltroMando)(uint32_t puerto, uint16_t botones);
typedef GanchoPrimitiva GanchoDibujo;
constexpr uint32_t RANURAS_DIBUJO_CANTIDAD = 15;
constexpr uint32_t CAPTURA_PRIMS_MAX = 4096;

// One step of the chain: a filter, or (step 3) the scripted buttons ORed in.
struct PasoMando {
    const char *nombre;
    FiltroMando filtro;
    uint16_t (*guion)(uint32_t puerto);
};
constexpr size_t MODS_PASOS_MANDO = 12;
extern PasoMando mods_cadena_mando[MODS_PASOS_MANDO];

uint16_t mods_filtro_mando(uint32_t puerto, uint16_t botones);
void mods_gancho_dibujo(uint32_t ranura, GanchoDibujo manejador, void *contexto);
GanchoDibujo mods_ranura_dibujo(uint32_t ranura);  // the slot's handler, null when free
uint32_t mods_despachar_dibujo(PrimitivaDescrita *primitiva, void *contexto);
void mods_capturar_prims(void);
int32_t mods_prims_capturadas(const PrimitivaDescrita **capturas);
void mods_captura_paso(void);  // the frame's capture step

// ---- Guest-routine calls and notices ----
constexpr uint32_t LLAMADA_JUEGO_RA = 0x8000BEE0u;
constexpr uint32_t AVISOS_MODS_CANTIDAD = 16, AVISO_MODS_LARGO = 200;
uint32_t mods_llamar_juego(CpuContexto *ctx, uint32_t dir, uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3);
uint32_t mods_profundidad_llamadas(void);
// The same with every register, HI, LO and pc kept and the stack moved 1024 bytes down.
uint32_t mods_llamar_juego_protegido(CpuContexto *ctx, uint32_t dir, uint32_t a0, uint32_t a1, uint32_t a2);
// The restart point: every host frame of a guest call is gone.
void mods_reiniciar_llamadas(void);
// Changes to guest RAM that a hook's after handler undoes (hidden traps, protected
// gods): while any is held no state is taken; the restart point puts them back, as
// the after call that will not come would.
uint32_t mods_cambios_retenidos(void);
void mods_devolver_cambios(CpuContexto *ctx);
void mods_aviso(const char *formato, ...) __attribute__((format(printf, 1, 2)));
uint32_t mods_avisos(const char (**anillo)[AVISO_MODS_LARGO], uint32_t *cuenta);
