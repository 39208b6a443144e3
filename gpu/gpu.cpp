// GPU front. Hardware notes: a frame is 263 lines of 2146 CPU cycles; the VBlank
// event starts a frame at line 256, so lines 256-262 and 0-15 are vertical blank.
// The GPU interrupt is edge-triggered: a line that stays set asks once.
#include "gpu/gpu.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gpu/gpu_gl.h"
#include "nucleo/registro.h"
#include "plataforma/config.h"

// Owns the single GPU core and carries port words, DMA lists, uploads, status reads and save
// states between it and the callers. The port faces change the core without reporting its
// interrupt line, so gpu_frente_flanco has to run after them to turn a rise of that line into one
// request. The frame-start cycle links the CPU clock to scanlines, and it is saved with the last
// interrupt level behind the core's own image. For display, the core's registers and VRAM become a
// MarcoGpu that borrows its pixels and owns nothing.
static const char ETIQUETA[] = "gpu";

struct FrenteGpu {
    GpuEstado *nucleo;
    int modo_pedido;
    // Line level seen by the last gpu_frente_flanco call, 0 or 1; the core's line may have changed
    // since.
    uint32_t nivel_irq;
    uint64_t inicio_cuadro;
    uint64_t palabras_gp0;
    // Includes one header word per list node. These words go straight to the core, so palabras_gp0
    // does not count them.
    uint64_t palabras_dma;
};

static FrenteGpu frente;

// 24-bit frames whose rows would run past the VRAM row are gathered here with the
// columns wrapped, as the console's display fetch wraps.
static uint8_t marco_envuelto[GPU_VRAM_ALTO * 2048];
// Enough for the 8x8 placeholder frame: 8 rows of 16 bytes are 64 halfwords.
static const uint16_t NEGRO[64] = {0};

int gpu_iniciar_en(uint64_t ciclos) {
    // A later call keeps the core with its VRAM and registers; the frame start, interrupt level
    // and requested mode are set anew.
    if (!frente.nucleo) {
        frente.nucleo = gpu_nucleo_crear();
        if (!frente.nucleo) {
            REG(0, "sin memoria para la GPU");
            return -1;
        }
    }
    frente.inicio_cuadro = ciclos;
    frente.nivel_irq = 0;
    const char *m = config_texto_def("GPU_MODE", "MIXTO");
    if (!strcmp(m, "SOFTWARE") || !strcmp(m, "software"))
        frente.modo_pedido = GPU_MODO_SOFTWARE;
    else if (!strcmp(m, "DOBLE") || !strcmp(m, "doble"))
        frente.modo_pedido = GPU_MODO_DOBLE;
    else
        frente.modo_pedido = GPU_MODO_MIXTO;
    gpu_iniciar_opengl(frente.nucleo, frente.modo_pedido);
    return 0;
}

GpuEstado *gpu_nucleo_actual(void) { return frente.nucleo; }
int gpu_modo_pedido(void) { return frente.modo_pedido; }
// Differs from the requested mode when no back-end could be bound.
int gpu_modo(void) { return frente.nucleo && frente.nucleo->enlazado ? (int)frente.nucleo->modo : GPU_MODO_SOFTWARE; }

void gpu_frente_gp0(uint32_t palabra) {
    frente.palabras_gp0++;
    if (frente.nucleo) gpu_nucleo_gp0(frente.nucleo, palabra);
}

void gpu_frente_gp1(uint32_t palabra) {
    if (frente.nucleo) gpu_nucleo_gp1(frente.nucleo, palabra);
}

int gpu_frente_flanco(void) {
    if (!frente.nucleo) return 0;
    uint32_t linea = gpu_nucleo_irq(frente.nucleo) ? 1 : 0;
    // Line levels 0, 1, 1, 0, 1 on successive calls give 0, 1, 0, 0, 1. A drop and rise between
    // two calls goes unnoticed, hence the check after each write.
    int sube = linea && !frente.nivel_irq;
    frente.nivel_irq = linea;
    return sube;
}

uint32_t gpu_leer_gpuread(void) { return frente.nucleo ? gpu_nucleo_gpuread(frente.nucleo) : 0; }

void gpu_linea_de_ciclos(uint64_t ciclos, uint64_t inicio, uint32_t *linea, int *en_vblank) {
    uint64_t l = ((ciclos - inicio) / GPU_CICLOS_LINEA + 256) % GPU_LINEAS_CUADRO;
    *linea = (uint32_t)l;
    *en_vblank = l < 16 || l > 255;
}

uint32_t gpu_frente_gpustat(uint64_t ciclos) {
    if (!frente.nucleo) return 0;
    uint32_t linea;
    int vblank;
    gpu_linea_de_ciclos(ciclos, frente.inicio_cuadro, &linea, &vblank);
    // Must come before the status read: outside interlaced mode, bit 31 is the line parity stored
    // here.
    gpu_nucleo_fijar_linea(frente.nucleo, linea, vblank != 0);
    return gpu_nucleo_gpustat(frente.nucleo);
}

int32_t gpu_frente_dma(const uint8_t *ram, uint32_t inicio) {
    if (!frente.nucleo) return 0;
    int32_t n = gpu_nucleo_dma(frente.nucleo, ram, 0x1FFFFF, inicio);
    frente.palabras_dma += (uint64_t)n;
    return n;
}

int32_t gpu_frente_subir(uint32_t x, uint32_t y, uint32_t ancho, uint32_t alto, const uint16_t *pixeles) {
    if (!frente.nucleo) return -1;
    if (ancho > (uint32_t)GPU_VRAM_ANCHO || alto > (uint32_t)GPU_VRAM_ALTO) return -1;
    return gpu_nucleo_subir(frente.nucleo, (int32_t)x, (int32_t)y, (int32_t)ancho, (int32_t)alto, pixeles);
}

void gpu_frente_marco(MarcoGpu *m) {
    // Set first so that each early return below still hands out a valid black frame.
    m->pixeles = NEGRO;
    m->ancho = m->alto = 8;
    m->paso = 16;
    m->modo = 1;
    if (!frente.nucleo) return;
    PantallaGpu p;
    gpu_nucleo_leer_pantalla(frente.nucleo, &p);
    if (p.apagada || p.ancho < 1 || p.alto < 1) return;
    uint32_t x = p.x & 0x3FF, y = p.y & 0x1FF;
    uint32_t alto = p.alto;
    // Rows do not wrap: y = 400 with 240 rows leaves 112.
    if (y + alto > GPU_VRAM_ALTO) alto = GPU_VRAM_ALTO - y;
    // In MIXTO mode this may read the whole VRAM back from the renderer.
    const uint16_t *vram = gpu_nucleo_vram(frente.nucleo);
    uint32_t ancho = p.ancho;
    if (p.color24) {
        // x counts halfwords and a 24-bit pixel takes one and a half. With x = 800 and width 320,
        // 800 + 480 passes 1024, so the width becomes (2048 - 1600) / 3 = 149.
        if (x + ancho * 3 / 2 > GPU_VRAM_ANCHO) ancho = (2048 - 2 * x) / 3;
        if (ancho < 1) ancho = 1;  // x = 1023 would leave nothing to show
        uint32_t bytes = ancho * 3, inicio = 2 * x;
        // Reached with x = 1023: its one pixel starts at byte 2046, and its third byte wraps to
        // byte 0 of the same row.
        if (inicio + bytes > 2048) {
            const uint8_t *fuente = (const uint8_t *)vram;
            for (uint32_t j = 0; j < alto; j++)
                for (uint32_t i = 0; i < bytes; i++)
                    marco_envuelto[j * 2048 + i] = fuente[(size_t)(y + j) * 2048 + ((inicio + i) & 2047)];
            m->pixeles = marco_envuelto;
        } else {
            // Points into live VRAM, so the caller must use the frame before the core draws again.
            m->pixeles = vram + (size_t)y * GPU_VRAM_ANCHO + x;
        }
        m->modo = 2;
    } else {
        if (x + ancho > GPU_VRAM_ANCHO) ancho = GPU_VRAM_ANCHO - x;
        m->pixeles = vram + (size_t)y * GPU_VRAM_ANCHO + x;
        m->modo = 1;
    }
    m->ancho = (int32_t)ancho;
    m->alto = (int32_t)alto;
    // Both sources have rows of 2048 bytes: 1024 VRAM halfwords, or one row of marco_envuelto.
    m->paso = 2048;
}

void gpu_frente_nuevo_cuadro(uint64_t ciclos) {
    frente.inicio_cuadro = ciclos;
    if (frente.nucleo) gpu_nucleo_campo(frente.nucleo);
}

void gpu_frente_vblank(uint64_t ciclos, MarcoGpu *m) {
    gpu_frente_nuevo_cuadro(ciclos);
    gpu_frente_marco(m);
}


void gpu_contadores(uint64_t *gp0, uint64_t *dma) {
    if (gp0) *gp0 = frente.palabras_gp0;
    if (dma) *dma = frente.palabras_dma;
}

void gpu_area_pantalla(uint32_t out[6]) {
    memset(out, 0, 6 * sizeof(uint32_t));
    if (!frente.nucleo) return;
    PantallaGpu p;
    gpu_nucleo_leer_pantalla(frente.nucleo, &p);
    out[0] = p.x;
    out[1] = p.y;
    out[2] = p.ancho;
    out[3] = p.alto;
    out[4] = p.color24;
    out[5] = p.apagada ? 0 : 1;
}

const uint16_t *gpu_vram(void) { return frente.nucleo ? gpu_nucleo_vram(frente.nucleo) : nullptr; }

int gpu_volcar_vram(const char *ruta) {
    const uint16_t *vram = gpu_vram();
    if (!vram || !ruta) return -1;
    FILE *f = fopen(ruta, "wb");
    if (!f) return -1;
    size_t n = fwrite(vram, sizeof(uint16_t), (size_t)GPU_VRAM_ANCHO * GPU_VRAM_ALTO, f);
    // fclose comes first so that the file is closed even after a short write; it also reports
    // errors from the final flush.
    int ok = fclose(f) == 0 && n == (size_t)GPU_VRAM_ANCHO * GPU_VRAM_ALTO;
    return ok ? 0 : -1;
}

size_t gpu_estado_tamano(void) { return gpu_nucleo_tamano_estado() + 8 + 4; }

// State passes may run before start-up (a measure, a hash): they see a power-on core.
static bool asegurar_nucleo(void) {
    if (!frente.nucleo) frente.nucleo = gpu_nucleo_crear();
    return frente.nucleo != nullptr;
}

int gpu_estado_guardar(uint8_t *d) {
    if (!asegurar_nucleo()) return -1;
    size_t n = gpu_nucleo_tamano_estado();
    gpu_nucleo_guardar(frente.nucleo, d);
    memcpy(d + n, &frente.inicio_cuadro, 8);
    memcpy(d + n + 8, &frente.nivel_irq, 4);
    return 0;
}

int gpu_estado_cargar(const uint8_t *o) {
    if (!asegurar_nucleo()) return -1;
    // The core checks its tag before writing anything, so a refused image leaves both the core and
    // the front's fields as they were.
    if (gpu_nucleo_cargar(frente.nucleo, o) < 0) return -1;
    size_t n = gpu_nucleo_tamano_estado();
    memcpy(&frente.inicio_cuadro, o + n, 8);
    memcpy(&frente.nivel_irq, o + n + 8, 4);
    frente.nivel_irq = frente.nivel_irq ? 1 : 0;
    return 0;
}

// Uploads four pixels at x = 0, draws them as a raw textured 4x1 rectangle at x = 8, then reads
// VRAM back and compares both places. A wrong upload is reported before the drawing is judged.
int gpu_prueba_backend(const FuncionesBackend *f, uint16_t *lectura) {
    if (!f || !f->subir || !f->dibujar_primitiva || !f->leer) return 0;
    if (!lectura) {
        // Without the read-back nothing was checked: that is not a pass.
        REG(1, "prueba de OpenGL: sin memoria para leer la VRAM");
        return 0;
    }
    static const uint16_t muestra[4] = {0x1234, 0x7C1F, 0x83E0, 0x0421};
    f->subir(f->contexto, 0, 0, 4, 1, muestra, 0, 0);
    PrimitivaGpu p;
    memset(&p, 0, sizeof p);
    p.tipo = GPU_RECTANGULO;
    p.texturada = 1;
    p.cruda = 1;
    p.profundidad = 2;
    // 0xFF skips no row. The drawing area below must also be opened, since the zeroed one would
    // cover a single pixel.
    p.fila_omitida = 0xFF;
    p.area_x2 = 1023;
    p.area_y2 = 511;
    p.ancho = 4;
    p.alto = 1;
    p.vertices[0].x = 8;
    p.vertices[0].r = p.vertices[0].g = p.vertices[0].b = 128;
    f->dibujar_primitiva(f->contexto, &p);
    f->leer(f->contexto, lectura);
    int pasa = 1;
    if (memcmp(lectura, muestra, sizeof muestra) != 0) {
        REG(1, "prueba de OpenGL: subí %04X %04X %04X %04X y leí %04X %04X %04X %04X", muestra[0], muestra[1],
            muestra[2], muestra[3], lectura[0], lectura[1], lectura[2], lectura[3]);
        pasa = 0;
    } else if (memcmp(lectura + 8, muestra, sizeof muestra) != 0) {
        REG(1, "prueba de OpenGL: el rectángulo con textura dibujó %04X %04X %04X %04X", lectura[8], lectura[9],
            lectura[10], lectura[11]);
        pasa = 0;
    }
    static const uint16_t ceros[12] = {0};
    // Clears pixels 0 to 11, which cover both the sample and the rectangle, whatever the result.
    f->subir(f->contexto, 0, 0, 12, 1, ceros, 0, 0);
    return pasa;
}
