// Stopping and restarting the run, and the per-frame host step.
#pragma once
#include <cstdint>

#include "nucleo/cpu.h"

extern const char *motor_motivo_salida;
extern uint32_t motor_juego_arrancado;
extern uint32_t motor_pc_reinicio;
extern uint32_t motor_ra_al_volver;
extern uint64_t motor_limite_cuadros;
extern uint64_t motor_contador_cuadros;
extern void (*motor_mazo_listo)(void);
extern uint64_t (*motor_reloj_disco)(void);
// Per-frame costs the frame-time monitor leaves out of a slow frame and clears every
// frame (µs): disc reads, music, and the main-thread time of 3D-model loads.
extern uint64_t motor_us_disco, medidor_tiempo_modelos, motor_us_musica;

// Never return. Every host frame between the program entry and the guest code is
// discarded by a non-local jump, so none of them may own an object with a destructor.
[[noreturn]] void motor_salir(const char *motivo);
[[noreturn]] void motor_reiniciar_en(uint32_t pc);
[[noreturn]] void motor_reiniciar_con_ra(uint32_t pc, uint32_t ra);

// The root function returned to the kernel: continue at motor_ra_al_volver when set,
// else end the run ("el juego volvió de su función principal").
[[noreturn]] void motor_raiz_volvio(void);

void motor_cuadro(void);

// Online deck-building mode: the power-on state kept at the first safe point, and
// the return to it with both players' cards once the deck is saved.
void motor_guardar_encendido(CpuContexto *ctx, uint32_t pc);
void motor_volver_al_encendido(CpuContexto *ctx, uint32_t pc);
void motor_armar_vuelta_encendido(void);
extern char motor_ruta_tarjeta1[1100];  // the card 1 path finally used
void motor_fallo_guest(void);  // the stop that follows is a failure (status 1)
// A stop on a fatal guest error: the run still reports, and ends with status 1.
[[noreturn]] void motor_salir_fallo(const char *motivo);
