// Console GPU command processor: the GP0/GP1 ports, GPUSTAT, GPUREAD, the VRAM and
// the linked-list DMA. Drawing goes to the software rasterizer (gpu/gpusoft.h), to a
// bound back-end, or to both, by GPU mode.
#pragma once
#include <cstddef>
#include <cstdint>

enum { GPU_MODO_SOFTWARE = 0, GPU_MODO_DOBLE = 1, GPU_MODO_MIXTO = 2 };
enum { GPU_ETIQUETA = 0x54475055u };  // 'TGPU'
enum { GPU_VRAM_ANCHO = 1024, GPU_VRAM_ALTO = 512 };

struct VerticeGpu {
    int32_t x, y;      // VRAM coordinates, drawing offset already added
    uint8_t r, g, b;   // 24-bit colour
    uint8_t u, v;      // texture coordinates (0 when untextured)
};

enum { GPU_TRIANGULO = 0, GPU_RECTANGULO = 1, GPU_LINEA = 2, GPU_CUADRILATERO = 3 };

struct PrimitivaGpu {
    uint8_t tipo;
    uint8_t sombreado;
    uint8_t texturada;
    uint8_t cruda;
    uint8_t semitransparente;
    uint8_t modo_mezcla;
    uint8_t profundidad;  // 0 4-bit CLUT, 1 8-bit CLUT, 2 15-bit direct
    uint8_t tramado;
    uint8_t mascara_fijar;
    uint8_t mascara_probar;
    uint8_t espejo_x;
    uint8_t espejo_y;
    uint8_t fila_omitida;  // 0xFF: every row; 0 or 1: rows of that parity are skipped
    uint16_t pagina_x, pagina_y;
    uint16_t clut_x, clut_y;
    uint8_t ventana_mascara_x, ventana_mascara_y, ventana_desplaz_x, ventana_desplaz_y;
    int16_t area_x1, area_y1, area_x2, area_y2;
    uint32_t ancho, alto;
    uint32_t triangulos;  // quadrilateral: bit 0 triangle 0-1-2, bit 1 triangle 1-2-3
    VerticeGpu vertices[4];
};

// Texel box of a textured primitive, e = (lowest u, lowest v, highest u, highest v): a
// rectangle's from its corner, size and flips, otherwise over its vertices.
inline void gpu_caja_texeles(const PrimitivaGpu *p, int e[4]) {
    const VerticeGpu *v = p->vertices;
    if (p->tipo == GPU_RECTANGULO) {
        int a = (int)p->ancho, h = (int)p->alto;
        e[0] = p->espejo_x ? v[0].u - a + 1 : v[0].u;
        e[2] = p->espejo_x ? v[0].u : v[0].u + a - 1;
        e[1] = p->espejo_y ? v[0].v - h + 1 : v[0].v;
        e[3] = p->espejo_y ? v[0].v : v[0].v + h - 1;
        return;
    }
    int n = p->tipo == GPU_LINEA ? 2 : (p->tipo == GPU_CUADRILATERO ? 4 : 3);
    e[0] = e[2] = v[0].u;
    e[1] = e[3] = v[0].v;
    for (int i = 1; i < n; i++) {
        e[0] = v[i].u < e[0] ? v[i].u : e[0];
        e[2] = v[i].u > e[2] ? v[i].u : e[2];
        e[1] = v[i].v < e[1] ? v[i].v : e[1];
        e[3] = v[i].v > e[3] ? v[i].v : e[3];
    }
}

struct FuncionesBackend {
    void *contexto;
    void (*dibujar_primitiva)(void *contexto, const PrimitivaGpu *p);
    void (*rellenar)(void *contexto, uint32_t x, uint32_t y, uint32_t ancho, uint32_t alto, uint16_t color);
    void (*copiar)(void *contexto, uint32_t xo, uint32_t yo, uint32_t xd, uint32_t yd, uint32_t ancho,
                   uint32_t alto, uint8_t mascara_fijar, uint8_t mascara_probar);
    void (*subir)(void *contexto, uint32_t x, uint32_t y, uint32_t ancho, uint32_t alto, const uint16_t *pixeles,
                  uint8_t mascara_fijar, uint8_t mascara_probar);
    void (*leer)(void *contexto, uint16_t *destino);
};

struct PantallaGpu {
    uint32_t x, y, ancho, alto;
    uint32_t color24, apagada, entrelazada, pal, campo;
};

// The first part, up to and including vram, is the save-state image: its layout is a
// file format (checked by static_asserts in gpu_nucleo.cpp).
struct GpuEstado {
    uint32_t etiqueta;
    uint32_t modo_dibujo;
    uint32_t ventana_textura;
    uint32_t area_inicio;
    uint32_t area_fin;
    uint32_t desplazamiento;
    int32_t desplazamiento_x;
    int32_t desplazamiento_y;
    uint32_t area_x1, area_y1, area_x2, area_y2;
    uint8_t mascara_fijar;
    uint8_t mascara_probar;
    uint8_t pantalla_apagada;
    uint8_t direccion_dma;
    uint32_t inicio_pantalla;
    uint32_t rango_h;
    uint32_t rango_v;
    uint32_t modo_pantalla;
    uint8_t textura_desactivable;
    uint8_t irq;
    uint8_t campo;
    uint8_t linea_impar;
    uint32_t gpuread;
    uint32_t transferencia;  // 0 commands, 1 polyline vertices, 2 CPU-to-VRAM pixels
    uint32_t fifo[16];
    uint32_t fifo_cantidad;
    uint32_t fifo_esperadas;
    uint32_t polilinea_comando;
    uint32_t polilinea_color;
    uint8_t polilinea_color_listo;
    uint8_t polilinea_vertices;
    uint8_t relleno0[2];
    int32_t polilinea_previo_x, polilinea_previo_y;
    uint8_t polilinea_previo_r, polilinea_previo_g, polilinea_previo_b, polilinea_previo_u, polilinea_previo_v;
    uint8_t relleno1[3];
    uint32_t escritura_x, escritura_y, escritura_ancho, escritura_alto, escritura_pos;
    uint32_t lectura_x, lectura_y, lectura_ancho, lectura_alto, lectura_pos;
    uint8_t lectura_activa;
    uint8_t relleno2[3];
    uint16_t vram[GPU_VRAM_ALTO * GPU_VRAM_ANCHO];

    // Not saved.
    FuncionesBackend backend;
    uint32_t enlazado;
    uint32_t modo;
    uint32_t vram_gl_mas_nueva;
    uint16_t *subida;  // raw halfwords of the CPU-to-VRAM transfer under way
};

extern uint32_t gpu_lecturas_vram;
extern void (*gpu_gancho_nodo_dma)(uint32_t direccion);

GpuEstado *gpu_nucleo_crear(void);
void gpu_nucleo_destruir(GpuEstado *gpu);
void gpu_nucleo_reiniciar(GpuEstado *gpu);
void gpu_nucleo_gp0(GpuEstado *gpu, uint32_t palabra);
void gpu_nucleo_gp1(GpuEstado *gpu, uint32_t palabra);
uint32_t gpu_nucleo_gpustat(GpuEstado *gpu);
uint32_t gpu_nucleo_gpuread(GpuEstado *gpu);
void gpu_nucleo_fijar_linea(GpuEstado *gpu, uint32_t linea, bool en_vblank);
void gpu_nucleo_campo(GpuEstado *gpu);
uint8_t gpu_nucleo_irq(GpuEstado *gpu);
int32_t gpu_nucleo_dma(GpuEstado *gpu, const uint8_t *ram, uint32_t ram_mascara, uint32_t inicio);
int gpu_nucleo_subir(GpuEstado *gpu, int32_t x, int32_t y, int32_t ancho, int32_t alto, const uint16_t *pixeles);
void gpu_nucleo_leer_pantalla(GpuEstado *gpu, PantallaGpu *out);
uint16_t *gpu_nucleo_vram(GpuEstado *gpu);
void gpu_nucleo_traer_vram(GpuEstado *gpu);
void gpu_nucleo_enlazar(GpuEstado *gpu, const FuncionesBackend *f, uint32_t modo);
size_t gpu_nucleo_tamano_estado(void);
void gpu_nucleo_guardar(GpuEstado *gpu, uint8_t *imagen);
int gpu_nucleo_cargar(GpuEstado *gpu, const uint8_t *imagen);
