// Interrupt controller and the event scheduler: guest time is the cycle counter.
#pragma once
#include <cstdint>

#include "nucleo/cpu.h"

// Work is deferred by arming a numbered slot with a delay in cycles; arming it again replaces what
// it held. A slot is disarmed just before its function runs, so a repeating event such as the
// frame tick has to arm itself again.
typedef void (*FuncionEvento)(uint64_t arg, CpuContexto *ctx);

struct EventoPlanificador {
    uint32_t activo;
    uint64_t vencimiento;
    // Not written to saved states: loading one fails if an active slot has no function set.
    FuncionEvento funcion;
    uint64_t arg;
};

enum : int {
    EVENTO_VBLANK = 0,
    EVENTO_CONTADOR0 = 1,  // 1-3 root counters
    EVENTO_CDROM = 4,
    EVENTO_SIO = 8,
    EVENTOS_CANTIDAD = 11,
};

static const uint64_t CICLOS_POR_CUADRO = 564480;

extern uint64_t bus_contador_cuadros;

void bus_pedir_irq(int linea);
bool bus_irq_pendiente(CpuContexto *ctx);
void irq_escribir(uint32_t dir, uint32_t v);
uint32_t irq_leer(uint32_t dir);
uint32_t irq_estado_activo(void);
uint32_t irq_mascara(void);

uint64_t bus_ciclos(void);
void bus_programar_evento(int slot, uint64_t retraso, FuncionEvento f, uint64_t arg);
void bus_fijar_funcion_evento(int slot, FuncionEvento f);
void bus_cancelar_evento(int slot);
void bus_sondear_ya(void);
void bus_correr_eventos(void);
void bus_recalcular_vencimiento(void);
void bus_iniciar_planificador(void);
void bus_vblank(uint64_t arg, CpuContexto *ctx);
const EventoPlanificador *bus_evento(int slot);
