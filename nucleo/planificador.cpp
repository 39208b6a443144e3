// Interrupt controller (I_STAT, I_MASK) and the 11-slot event scheduler.
// Devices never tick on their own: they arm a slot with a deadline in CPU cycles and
// the executors poll at their check points once ciclos reaches proximo_evento.
#include "nucleo/planificador.h"

#include "nucleo/dispositivos_nucleo.h"
#include "nucleo/estado.h"
#include "nucleo/motor.h"
#include "nucleo/motor_interno.h"

static uint32_t i_stat, i_mask;
static EventoPlanificador planificador[EVENTOS_CANTIDAD];
uint64_t bus_contador_cuadros;

static const uint64_t NUNCA = ~0ull;

void bus_sondear_ya(void) {
    if (motor_cpu) motor_cpu->proximo_evento = motor_cpu->ciclos;
}

void bus_pedir_irq(int linea) {
    i_stat |= 1u << (linea & 31);
    // A masked or disabled line cannot be taken: polling for it would find nothing.
    // Unmasking it (I_MASK, SR) forces its own poll.
    if (motor_cpu && bus_irq_pendiente(motor_cpu)) bus_sondear_ya();
}

bool bus_irq_pendiente(CpuContexto *ctx) {
    uint32_t sr = ctx->cop0[COP0_SR];
    return (i_stat & i_mask & 0x7FF) && (sr & 1) && (sr & 0x400);
}

void irq_escribir(uint32_t dir, uint32_t v) {
    if ((dir & ~3u) == 0x1F801070u)
        i_stat &= v;  // writing 0 bits acknowledges
    else
        i_mask = v & 0x7FF;
    bus_sondear_ya();
}

uint32_t irq_leer(uint32_t dir) {
    uint32_t v = (dir & ~3u) == 0x1F801070u ? i_stat : i_mask;
    return v >> (8 * (dir & 3));
}

uint32_t irq_estado_activo(void) { return i_stat; }
uint32_t irq_mascara(void) { return i_mask; }

uint64_t bus_ciclos(void) { return motor_cpu ? motor_cpu->ciclos : 0; }

void bus_recalcular_vencimiento(void) {
    if (!motor_cpu) return;
    if (bus_irq_pendiente(motor_cpu)) {
        motor_cpu->proximo_evento = motor_cpu->ciclos;
        return;
    }
    uint64_t minimo = NUNCA;
    for (const EventoPlanificador &e : planificador)
        if (e.activo && e.vencimiento < minimo) minimo = e.vencimiento;
    motor_cpu->proximo_evento = minimo;
}

void bus_programar_evento(int slot, uint64_t retraso, FuncionEvento f, uint64_t arg) {
    EventoPlanificador &e = planificador[slot];
    e.activo = 1;
    e.vencimiento = bus_ciclos() + retraso;
    e.funcion = f;
    e.arg = arg;
    // Only ever moved earlier here: a poll that comes too early finds nothing due and
    // recomputes, one that came too late would miss the event.
    if (motor_cpu && e.vencimiento < motor_cpu->proximo_evento) motor_cpu->proximo_evento = e.vencimiento;
}

void bus_fijar_funcion_evento(int slot, FuncionEvento f) { planificador[slot].funcion = f; }

void bus_cancelar_evento(int slot) {
    planificador[slot].activo = 0;
    bus_recalcular_vencimiento();
}

const EventoPlanificador *bus_evento(int slot) { return &planificador[slot]; }

void bus_correr_eventos(void) {
    uint64_t ahora = bus_ciclos();
    for (int n = 0; n < 64; n++) {
        int elegido = -1;
        uint64_t minimo = NUNCA;
        for (int i = 0; i < EVENTOS_CANTIDAD; i++) {
            const EventoPlanificador &e = planificador[i];
            if (e.activo && e.vencimiento < minimo) {
                minimo = e.vencimiento;
                elegido = i;
            }
        }
        if (elegido < 0 || minimo > ahora) break;
        EventoPlanificador &e = planificador[elegido];
        e.activo = 0;
        if (e.funcion) e.funcion(e.arg, motor_cpu);
        ahora = bus_ciclos();
    }
    bus_recalcular_vencimiento();
}

void bus_vblank(uint64_t, CpuContexto *) {
    // Counted from the cycle the event ran at: late polls delay later frames. Armed
    // before the frame hook, which may run guest code that never comes back (a game
    // routine called from the mod layer restarting the run): the frames go on.
    bus_programar_evento(EVENTO_VBLANK, CICLOS_POR_CUADRO, bus_vblank, 0);
    bus_contador_cuadros++;
    if (motor_limite_cuadros && bus_contador_cuadros >= motor_limite_cuadros) {
        // This frame's present writes what the previous frame asked for; then the
        // stopping frame's own captures are taken with one more present.
        gpu_vblank();
        if (motor_capturas_al_parar()) gpu_presentar_de_nuevo();
        motor_salir("límite de cuadros alcanzado");
    }
    bus_pedir_irq(0);
    gpu_vblank();
    spu_fin_cuadro();
    motor_cuadro();
}

void bus_iniciar_planificador(void) {
    for (EventoPlanificador &e : planificador) e = EventoPlanificador{};
    bus_programar_evento(EVENTO_VBLANK, CICLOS_POR_CUADRO, bus_vblank, 0);
}

void irq_estado(FlujoEstado *f) {
    estado_seccion(f, ETIQUETA_IRQ, 1);
    estado_bytes(f, &i_stat, 4);
    estado_bytes(f, &i_mask, 4);
    i_mask &= 0x7FF;
}

void planificador_estado(FlujoEstado *f) {
    estado_seccion(f, ETIQUETA_PLN, 1);
    for (EventoPlanificador &e : planificador) {
        estado_bytes(f, &e.activo, 4);
        estado_bytes(f, &e.vencimiento, 8);
        estado_bytes(f, &e.arg, 8);
        if (estado_leyendo(f)) {
            e.activo &= 1;
            if (e.activo && !e.funcion) estado_fallar(f);
        }
    }
    if (estado_leyendo(f)) bus_recalcular_vencimiento();
}
