// GPU front: the one core record, its counters, the interrupt edge, GPUSTAT timing,
// the frame handed out at VBlank and the "GPU!" save-state content.
//
// The bus-facing faces take what they need as arguments (cycle count, guest RAM) and
// report an interrupt edge as a result, so the I/O dispatch wires them in a line each:
//   gpu_frente_gp0(v); if (gpu_frente_flanco()) bus_pedir_irq(1);
#pragma once
#include <cstddef>
#include <cstdint>

#include "gpu/gpu_nucleo.h"

enum { GPU_CICLOS_LINEA = 2146, GPU_LINEAS_CUADRO = 263 };

// A frame to present: pixels with a row stride in bytes; modo 1 = 15-bit console
// pixels, 2 = 24-bit.
struct MarcoGpu {
    const void *pixeles;
    int32_t ancho, alto, paso, modo;
};

// Start-up at the given CPU cycle: creates the core on the first call, reads GPU_MODE.
// -1 when the core cannot be allocated (the caller stops with "sin memoria").
int gpu_iniciar_en(uint64_t ciclos);
GpuEstado *gpu_nucleo_actual(void);
// GPU mode asked for by GPU_MODE, and the one in effect (software until a back-end binds).
int gpu_modo_pedido(void);
int gpu_modo(void);

void gpu_frente_gp0(uint32_t palabra);
void gpu_frente_gp1(uint32_t palabra);
// Interrupt edge check after any port write, DMA or upload: 1 once per rising edge of
// the core's interrupt line (request interrupt 1 then).
int gpu_frente_flanco(void);
uint32_t gpu_leer_gpuread(void);
// Scanline of a cycle count, the frame having started at `inicio` (line 256, first of
// vertical blank).
void gpu_linea_de_ciclos(uint64_t ciclos, uint64_t inicio, uint32_t *linea, int *en_vblank);
uint32_t gpu_frente_gpustat(uint64_t ciclos);
// Linked-list DMA of channel 2 from guest RAM (2 MB, mask 0x1FFFFF); words read.
int32_t gpu_frente_dma(const uint8_t *ram, uint32_t inicio);
// Engine-side upload; -1 without a core or when the core refuses it.
int32_t gpu_frente_subir(uint32_t x, uint32_t y, uint32_t ancho, uint32_t alto, const uint16_t *pixeles);
// VBlank at a cycle count: new frame start and interlace field; with the frame to
// present for the software path.
void gpu_frente_nuevo_cuadro(uint64_t ciclos);
void gpu_frente_vblank(uint64_t ciclos, MarcoGpu *marco);
// The frame the display shows now (no side effects).
void gpu_frente_marco(MarcoGpu *marco);

// Engine side, on the bus (gpu_bus.cpp): an upload through the GP0 path with the
// interrupt check; 0, or -1 without a core or when the core refuses it.
int32_t gpu_subir_imagen(uint32_t x, uint32_t y, uint32_t ancho, uint32_t alto, const uint16_t *pixeles);

// 1 while the OpenGL back-end draws (gpu/gpu_gl.cpp).
int gpu_con_opengl(void);
// Frozen frame and HD textures belong to the OpenGL back-end: without one the first
// does nothing and no HD texture is ever ready. Frozen modes: 0 live (capture
// forgotten), 1 capture the displayed frame, 2 show the capture; negative: live,
// capture kept; above 2 acts as 2.
void gpu_congelar_imagen(int32_t modo);
// Set while the online duel catches up behind the screen: the frames are made, not shown.
extern int gpu_sin_presentar;
int32_t gpu_textura_hd_lista(uint32_t id);
void gpu_contadores(uint64_t *gp0, uint64_t *dma);
void gpu_area_pantalla(uint32_t out[6]);
const uint16_t *gpu_vram(void);
// The raw 1 MB VRAM dump of --volcar-vram; 0, or -1 when the file cannot be written.
int gpu_volcar_vram(const char *ruta);

// "GPU!" section content, version 1: the core's state image, frame-start cycle (u64),
// interrupt level (u32). A pass before start-up sees a power-on GPU.
enum { GPU_VERSION_ESTADO = 1 };
size_t gpu_estado_tamano(void);
int gpu_estado_guardar(uint8_t *destino);
int gpu_estado_cargar(const uint8_t *origen);

// Self-test of a renderer back-end through its own operations; 1 = pass. `lectura`
// is the caller's 1024x512 read-back buffer: null (not allocated) fails.
int gpu_prueba_backend(const FuncionesBackend *f, uint16_t *lectura);
