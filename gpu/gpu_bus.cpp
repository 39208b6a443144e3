// The GPU front's entry points for the rest of the engine: the I/O dispatch and DMA
// controller (GP0, GP1, GPUREAD, GPUSTAT, channel 2 lists), the VBlank event, the
// save state and the platform's pixel present. The logic lives in gpu.cpp; here it
// meets the bus, the scheduler's clock and the platform.
#include <cstdlib>

#include "gpu/gpu.h"
#include "gpu/gpu_gl.h"
#include "gpu/hd.h"
#include "nucleo/cpu.h"
#include "nucleo/dispositivos_nucleo.h"
#include "nucleo/estado.h"
#include "nucleo/motor.h"
#include "nucleo/planificador.h"
#include "plataforma/plataforma.h"

static inline void revisar_irq(void) {
    if (gpu_frente_flanco()) bus_pedir_irq(1);
}

void gpu_iniciar(void) {
    if (gpu_iniciar_en(bus_ciclos()) < 0) motor_salir("sin memoria");
}

void gpu_escribir_gp0(uint32_t v) {
    gpu_frente_gp0(v);
    revisar_irq();
}

void gpu_escribir_gp1(uint32_t v) {
    gpu_frente_gp1(v);
    revisar_irq();
}

uint32_t gpu_leer_gpustat(void) { return gpu_frente_gpustat(bus_ciclos()); }

void gpu_dma(uint32_t direccion) {
    if (motor_cpu && motor_cpu->ram) gpu_frente_dma(motor_cpu->ram, direccion);
    gpu_tras_dma_gl();
    revisar_irq();
}

int32_t gpu_subir_imagen(uint32_t x, uint32_t y, uint32_t ancho, uint32_t alto, const uint16_t *pixeles) {
    int32_t r = gpu_frente_subir(x, y, ancho, alto, pixeles);
    revisar_irq();
    return r;
}

int gpu_sin_presentar;

void gpu_vblank(void) {
    if (gpu_con_opengl()) {
        gpu_frente_nuevo_cuadro(bus_ciclos());
        if (!gpu_sin_presentar) plataforma_presentar_gl(gpu_presentar_gl, nullptr);
        return;
    }
    MarcoGpu m;
    gpu_frente_vblank(bus_ciclos(), &m);
    if (!gpu_sin_presentar) plataforma_presentar_pixeles(m.pixeles, m.ancho, m.alto, m.paso, m.modo);
}

void gpu_cerrar_backend(void) { gpu_cerrar_opengl(); }

void gpu_estado(FlujoEstado *f) {
    estado_seccion(f, ETIQUETA_GPU, GPU_VERSION_ESTADO);
    // One staging buffer for every pass: a fresh one each time is fresh pages to fault
    // in, which cost more than the copy (snapshots and restores run several a second).
    static uint8_t *buf;
    size_t n = gpu_estado_tamano();
    if (!buf) buf = (uint8_t *)malloc(n);
    if (!buf) {
        estado_fallar(f);
        return;
    }
    if (!estado_leyendo(f) && gpu_estado_guardar(buf) < 0) {
        estado_fallar(f);
        return;
    }
    estado_bytes(f, buf, n);
    if (estado_leyendo(f) && !f->error && gpu_estado_cargar(buf) < 0) estado_fallar(f);
    if (estado_leyendo(f) && !f->error) hd_tras_cargar_estado();
}
