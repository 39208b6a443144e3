/*
 * Derives each counter's value from the cycles elapsed since a stored base, then scales and wraps
 * it when it is read. Register writes move the base or change the mode or target, and then always
 * reschedule the interrupt through contador_programar. The event raises the IRQ and books the next
 * one only when mode bit 6 is set.
 */
#include "nucleo/contadores.h"

#include <cstring>

#include "nucleo/estado.h"
#include "nucleo/planificador.h"

static ContadorRaiz contadores[3];

// Cycles per tick: counter 0 by the dot clock (bit 8), 1 by scan lines (bit 8),
// 2 by the system clock / 8 (bit 9).
static uint64_t divisor(int n) {
    uint32_t m = contadores[n].modo;
    switch (n) {
    case 0: return (m & 0x100) ? 5 : 1;
    case 1: return (m & 0x100) ? 2146 : 1;
    default: return (m & 0x200) ? 8 : 1;
    }
}

static uint64_t vuelta(int n) {
    const ContadorRaiz &c = contadores[n];
    // With bit 3 the count wraps at the target. A target of 0 means the full 0x10000, which also
    // keeps the modulo in contador_valor from dividing by zero.
    if (c.modo & 0x08) return (c.objetivo & 0xFFFF) ? (c.objetivo & 0xFFFF) : 0x10000;
    return 0x10000;
}

uint32_t contador_valor(int n) {
    ContadorRaiz &c = contadores[n];
    uint64_t w = vuelta(n), d = divisor(n), transcurrido = bus_ciclos() - c.ciclo_base;
    uint64_t v = c.valor_base + (d == 1 ? transcurrido : transcurrido / d);
    if (v < w) return (uint32_t)(v & 0xFFFF);
    c.modo |= (c.modo & 0x08) ? 0x800 : 0x1000;
    return (uint32_t)((v % w) & 0xFFFF);
}

static void contador_evento(uint64_t n, CpuContexto *) {
    bus_pedir_irq(4 + (int)n);
    if (contadores[n].modo & 0x40) contador_programar((int)n);
}

void contador_programar(int n) {
    const ContadorRaiz &c = contadores[n];
    if (!(c.modo & 0x30)) {
        bus_cancelar_evento(EVENTO_CONTADOR0 + n);
        return;
    }
    uint64_t cur = contador_valor(n);
    uint64_t meta = (c.modo & 0x10) ? (c.objetivo & 0xFFFF) : 0xFFFF;
    // A goal already reached needs a further turn: at 150 with target 100 and a full wrap, 65386 +
    // 100 = 65486 ticks.
    uint64_t tics = meta <= cur ? (vuelta(n) - cur) + meta : meta - cur;
    if (tics < 1) tics = 1;
    // Ticks become cycles: 20 ticks of counter 2 at one eighth speed are 160.
    bus_programar_evento(EVENTO_CONTADOR0 + n, tics * divisor(n), contador_evento, (uint64_t)n);
}

void bus_iniciar_contadores(void) {
    memset(contadores, 0, sizeof contadores);
    for (int n = 0; n < 3; n++) bus_fijar_funcion_evento(EVENTO_CONTADOR0 + n, contador_evento);
}

uint32_t contador_leer(uint32_t dir) {
    int n = (int)((dir >> 4) & 3);
    if (n == 3) return 0;
    switch (dir & 0xC) {
    case 0x0: return contador_valor(n);
    case 0x4: {
        // Called for its effect on the flags, which are copied into m before being cleared.
        contador_valor(n);
        uint32_t m = contadores[n].modo;
        contadores[n].modo &= ~0x1800u;
        return m;
    }
    case 0x8: return contadores[n].objetivo;
    default: return 0;
    }
}

void contador_escribir(uint32_t dir, uint32_t v) {
    int n = (int)((dir >> 4) & 3);
    if (n == 3) return;
    ContadorRaiz &c = contadores[n];
    v &= 0xFFFF;
    switch (dir & 0xC) {
    case 0x0:
        c.valor_base = v;
        c.ciclo_base = bus_ciclos();
        break;
    case 0x4:
        // Writing the mode also restarts the count from 0.
        c.modo = (v & 0x3FF) | 0x400;
        c.valor_base = 0;
        c.ciclo_base = bus_ciclos();
        break;
    case 0x8: c.objetivo = v; break;
    default: return;
    }
    contador_programar(n);
}

const ContadorRaiz *contador(int n) { return &contadores[n]; }

void contadores_estado(FlujoEstado *f) {
    // Fields go one by one, so struct padding stays out of the stream.
    estado_seccion(f, ETIQUETA_TMR, 1);
    for (ContadorRaiz &c : contadores) {
        estado_bytes(f, &c.modo, 4);
        estado_bytes(f, &c.objetivo, 4);
        estado_bytes(f, &c.ciclo_base, 8);
        estado_bytes(f, &c.valor_base, 4);
    }
}
