/*
 * Builds a test machine around one CpuContexto: zeroed memory first, then the global CPU pointer
 * and options, then the scheduler, devices, counters and, if asked, the BIOS. Because that pointer
 * is global, a second live machine would take over the first one's place.
 */
#include "pruebas/comun/maquina.h"

#include <cstdlib>

#include "nucleo/bios.h"
#include "nucleo/bus.h"
#include "nucleo/dispositivos_nucleo.h"
#include "nucleo/interprete.h"
#include "nucleo/motor_interno.h"
#include "nucleo/planificador.h"

MaquinaPrueba::MaquinaPrueba(bool con_bios) {
    ctx.ram = (uint8_t *)calloc(RAM_TAMANO + 16, 1);
    ctx.scratchpad = (uint8_t *)calloc(SCRATCHPAD_TAMANO + 16, 1);
    motor_cpu = &ctx;
    motor_opciones = OpcionesMain{};
    motor_opciones.rapido = true;
    motor_opciones.cada = 60;
    bus_iniciar_planificador();
    es_iniciar();
    bus_iniciar_contadores();
    if (con_bios) bios_iniciar(&ctx);
    interp_fijar_tiempos(1);
}

MaquinaPrueba::~MaquinaPrueba() {
    free(ctx.ram);
    free(ctx.scratchpad);
    motor_cpu = nullptr;
}

// Goes through the bus, so device addresses work as well as RAM.
void MaquinaPrueba::w32(uint32_t dir, uint32_t v) { bus_escribir32(&ctx, dir, v); }
uint32_t MaquinaPrueba::r32(uint32_t dir) { return bus_leer32(&ctx, dir); }

void MaquinaPrueba::cargar(uint32_t dir, const std::vector<uint32_t> &palabras) {
    for (size_t i = 0; i < palabras.size(); i++) w32(dir + 4 * (uint32_t)i, palabras[i]);
}
