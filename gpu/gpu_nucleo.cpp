// GPU command processor.
//
// Hardware notes kept here:
// - GP0 words are collected until the command has all its words; the first word's top
//   byte sets the count. Polylines run until an end word (0x5xxx5xxx), accepted only
//   after two vertices and only where a colour (shaded) or vertex (flat) is due.
// - Vertex words are signed 11-bit x/y; the drawing offset is added before the size
//   check (|dx| >= 1024 or |dy| >= 512 drops the triangle or segment).
// - A textured polygon's second texture word rewrites the draw mode (E1 bits 0-8, 11).
// - Fills ignore drawing area, offset and mask bits; x snaps down and the width up to
//   16 pixels.
// - GP1 01 and GP1 00 cut a CPU-to-VRAM transfer short: the part received stays.
#include "gpu/gpu_nucleo.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "gpu/gpusoft.h"

// Turns GP0 and GP1 words into drawing, VRAM transfers, display settings and status bits. CPU
// writes, DMA lists and engine uploads all enter through gpu_nucleo_gp0, which gathers a command
// in fifo and runs it when complete; transferencia says how the next word is read: 0 as a command,
// 1 as part of a polyline, 2 as pixels. Primitives, fills and copies then go to the software
// rasterizer, the bound back-end or both. In MIXTO mode the back-end alone draws, so vram can be
// out of date, and gpu_nucleo_traer_vram must run before it is read.
uint32_t gpu_lecturas_vram = 0;
// When set, called with each DMA node's address before that node is read.
void (*gpu_gancho_nodo_dma)(uint32_t direccion) = nullptr;

// The save state is a raw copy of this structure, so moving one of these fields would make older
// images load into the wrong places.
static_assert(offsetof(GpuEstado, modo_dibujo) == 4);
static_assert(offsetof(GpuEstado, area_x1) == 32);
static_assert(offsetof(GpuEstado, mascara_fijar) == 48);
static_assert(offsetof(GpuEstado, inicio_pantalla) == 52);
static_assert(offsetof(GpuEstado, textura_desactivable) == 68);
static_assert(offsetof(GpuEstado, gpuread) == 72);
static_assert(offsetof(GpuEstado, fifo) == 80);
static_assert(offsetof(GpuEstado, fifo_cantidad) == 144);
static_assert(offsetof(GpuEstado, polilinea_color_listo) == 160);
static_assert(offsetof(GpuEstado, polilinea_previo_x) == 164);
static_assert(offsetof(GpuEstado, escritura_x) == 180);
static_assert(offsetof(GpuEstado, lectura_x) == 200);
static_assert(offsetof(GpuEstado, lectura_activa) == 220);
static_assert(offsetof(GpuEstado, vram) == 224);

// The image ends with vram: 224 bytes of registers plus 1048576 of pixels. A field placed after
// vram is not saved.
static const size_t TAMANO_ESTADO = offsetof(GpuEstado, vram) + sizeof(((GpuEstado *)nullptr)->vram);
static_assert(TAMANO_ESTADO == 1048800);

// Sign-extends 11 bits by flipping the sign bit and taking its weight away: 0x3FF gives 1023,
// 0x400 gives -1024 and 0x7FF gives -1.
static inline int32_t extender11(uint32_t v) { return (int32_t)((v & 0x7FF) ^ 0x400) - 0x400; }

// Derives the area and offset from their raw register words, so it must run after any change to
// those words. The raw words stay because GP1 reads return them.
static void recalcular_entorno(GpuEstado *gpu) {
    gpu->area_x1 = gpu->area_inicio & 0x3FF;
    gpu->area_y1 = (gpu->area_inicio >> 10) & 0x1FF;
    gpu->area_x2 = gpu->area_fin & 0x3FF;
    gpu->area_y2 = (gpu->area_fin >> 10) & 0x1FF;
    gpu->desplazamiento_x = extender11(gpu->desplazamiento);
    gpu->desplazamiento_y = extender11(gpu->desplazamiento >> 11);
}

GpuEstado *gpu_nucleo_crear(void) {
    GpuEstado *gpu = (GpuEstado *)calloc(1, sizeof(GpuEstado));
    if (!gpu) return nullptr;
    gpu->etiqueta = GPU_ETIQUETA;
    gpu->modo = 0;
    gpu_nucleo_reiniciar(gpu);
    return gpu;
}

void gpu_nucleo_destruir(GpuEstado *gpu) {
    if (!gpu) return;
    // The upload buffer is a separate allocation owned by the core. The back-end is not destroyed
    // here; its creator does that.
    free(gpu->subida);
    free(gpu);
}

// --- dispatch of drawing, fills and copies ---------------------------------------

static void despachar_primitiva(GpuEstado *gpu, const PrimitivaGpu *p) {
    // Software draws when nothing is bound and in DOBLE mode, where both renderers receive the
    // same primitive. In MIXTO it is skipped, and the flag below marks vram as out of date.
    if (!gpu->enlazado || gpu->modo != GPU_MODO_MIXTO) gpusoft_primitiva(gpu, p);
    if (gpu->enlazado && gpu->backend.dibujar_primitiva) gpu->backend.dibujar_primitiva(gpu->backend.contexto, p);
    if (gpu->enlazado && gpu->modo == GPU_MODO_MIXTO) gpu->vram_gl_mas_nueva = 1;
}

static void despachar_relleno(GpuEstado *gpu, uint32_t x, uint32_t y, uint32_t ancho, uint32_t alto,
                              uint16_t color) {
    // No mask bits are passed, unlike in a copy, because fills ignore them.
    if (!gpu->enlazado || gpu->modo != GPU_MODO_MIXTO) gpusoft_rellenar(gpu, x, y, (int32_t)ancho, (int32_t)alto, color);
    if (gpu->enlazado && gpu->backend.rellenar) gpu->backend.rellenar(gpu->backend.contexto, x, y, ancho, alto, color);
    if (gpu->enlazado && gpu->modo == GPU_MODO_MIXTO) gpu->vram_gl_mas_nueva = 1;
}

static void despachar_copia(GpuEstado *gpu, uint32_t xo, uint32_t yo, uint32_t xd, uint32_t yd, uint32_t ancho,
                            uint32_t alto) {
    if (!gpu->enlazado || gpu->modo != GPU_MODO_MIXTO)
        gpusoft_copiar(gpu, xo, yo, xd, yd, (int32_t)ancho, (int32_t)alto, gpu->mascara_fijar, gpu->mascara_probar);
    if (gpu->enlazado && gpu->backend.copiar)
        gpu->backend.copiar(gpu->backend.contexto, xo, yo, xd, yd, ancho, alto, gpu->mascara_fijar,
                            gpu->mascara_probar);
    if (gpu->enlazado && gpu->modo == GPU_MODO_MIXTO) gpu->vram_gl_mas_nueva = 1;
}

void gpu_nucleo_traer_vram(GpuEstado *gpu) {
    // Only MIXTO lets vram fall behind. Clearing the flag afterwards lets one read-back serve all
    // reads until the back-end draws again.
    if (!gpu->enlazado || gpu->modo != GPU_MODO_MIXTO || !gpu->vram_gl_mas_nueva) return;
    if (gpu->backend.leer) {
        gpu->backend.leer(gpu->backend.contexto, gpu->vram);
        gpu_lecturas_vram++;
    }
    gpu->vram_gl_mas_nueva = 0;
}

// --- primitives ------------------------------------------------------------------

static void campos_comunes(GpuEstado *gpu, PrimitivaGpu *p, uint32_t cmd) {
    p->mascara_fijar = gpu->mascara_fijar;
    p->mascara_probar = gpu->mascara_probar;
    p->area_x1 = (int16_t)gpu->area_x1;
    p->area_y1 = (int16_t)gpu->area_y1;
    p->area_x2 = (int16_t)gpu->area_x2;
    p->area_y2 = (int16_t)gpu->area_y2;
    // The window register packs four 5-bit fields: mask x, mask y, offset x and offset y.
    p->ventana_mascara_x = gpu->ventana_textura & 31;
    p->ventana_mascara_y = (gpu->ventana_textura >> 5) & 31;
    p->ventana_desplaz_x = (gpu->ventana_textura >> 10) & 31;
    p->ventana_desplaz_y = (gpu->ventana_textura >> 15) & 31;
    // Bits 2 and 5 together select 480 interlaced lines.
    bool entrelazado_480 = (gpu->modo_pantalla & 0x24) == 0x24;
    // In that mode the rows of the current field are left out unless draw mode bit 10 allows
    // drawing on them; 0xFF leaves none out.
    p->fila_omitida = (entrelazado_480 && !(gpu->modo_dibujo & 0x400)) ? gpu->campo : 0xFF;
    p->semitransparente = (cmd >> 25) & 1;
}

static void leer_vertice(GpuEstado *gpu, VerticeGpu *v, uint32_t w) {
    // The sum is not wrapped back to 11 bits, so a coordinate can run from -2048 to 2046.
    v->x = extender11(w) + gpu->desplazamiento_x;
    v->y = extender11(w >> 16) + gpu->desplazamiento_y;
}

static void poner_color(VerticeGpu *v, uint32_t c) {
    v->r = c & 0xFF;
    v->g = (c >> 8) & 0xFF;
    v->b = (c >> 16) & 0xFF;
}

static bool demasiado_lejos(const VerticeGpu &a, const VerticeGpu &b) {
    int32_t dx = a.x - b.x, dy = a.y - b.y;
    if (dx < 0) dx = -dx;
    if (dy < 0) dy = -dy;
    // A distance of 1023 across or 511 down still draws; one more in either direction drops the
    // shape.
    return dx >= 1024 || dy >= 512;
}

static bool triangulo_valido(const VerticeGpu &a, const VerticeGpu &b, const VerticeGpu &c) {
    return !demasiado_lejos(a, b) && !demasiado_lejos(b, c) && !demasiado_lejos(a, c);
}

static void gpu_nucleo_poligono(GpuEstado *gpu) {
    uint32_t cmd = gpu->fifo[0] >> 24;
    bool cuatro = cmd & 0x08, sombreado = cmd & 0x10, texturada = cmd & 0x04;
    int n = cuatro ? 4 : 3;
    PrimitivaGpu p;
    memset(&p, 0, sizeof p);
    campos_comunes(gpu, &p, gpu->fifo[0]);
    uint32_t clut = 0, pagina = 0;
    int k = 0;
    for (int i = 0; i < n; i++) {
        VerticeGpu *v = &p.vertices[i];
        // The first colour shares the command word; in shaded polygons each later vertex has its
        // own colour word before its position. A shaded textured quad therefore takes words 0 to 2
        // for vertex 0, 3 to 5 for vertex 1, and so on up to word 11.
        poner_color(v, (sombreado && i > 0) ? gpu->fifo[k++] : gpu->fifo[0]);
        // The first colour did not advance k, so this moves it past the command word.
        if (i == 0) k = 1;
        leer_vertice(gpu, v, gpu->fifo[k++]);
        if (texturada) {
            uint32_t t = gpu->fifo[k++];
            v->u = t & 0xFF;
            v->v = (t >> 8) & 0xFF;
            // The upper halves carry the palette position in the first texture word and the page
            // in the second; those of later words are ignored.
            if (i == 0) clut = t >> 16;
            if (i == 1) pagina = t >> 16;
        }
    }
    if (texturada) {
        // Replaces bits 0-8 and 11 and keeps the dither, display-drawing and flip bits. The change
        // lasts, so later rectangles and lines use it too.
        gpu->modo_dibujo = (gpu->modo_dibujo & ~0x9FFu) | (pagina & 0x9FF);
        // The polygon is then drawn untextured, but its texture words have been consumed and the
        // draw mode has already changed.
        if (gpu->textura_desactivable && (gpu->modo_dibujo & 0x800)) texturada = false;
    }
    p.sombreado = sombreado;
    p.texturada = texturada;
    p.cruda = texturada && (cmd & 1);
    if (texturada) {
        p.modo_mezcla = (pagina >> 5) & 3;
        p.profundidad = (pagina >> 7) & 3;
        // Pages start every 64 halfwords and palettes every 16, so page 15 begins at x = 960 and
        // palette column 0x3F at x = 1008.
        p.pagina_x = (pagina & 15) * 64;
        p.pagina_y = (pagina & 0x10) ? 256 : 0;
        p.clut_x = (clut & 0x3F) * 16;
        p.clut_y = (clut >> 6) & 0x1FF;
    } else {
        p.modo_mezcla = (gpu->modo_dibujo >> 5) & 3;
        for (int i = 0; i < n; i++) p.vertices[i].u = p.vertices[i].v = 0;
    }
    // Dithering needs blended or textured colour: flat untextured polygons and raw textures go
    // without it.
    p.tramado = (gpu->modo_dibujo & 0x200) && !p.cruda && (p.sombreado || p.texturada);
    if (!cuatro) {
        if (!triangulo_valido(p.vertices[0], p.vertices[1], p.vertices[2])) return;
        p.tipo = GPU_TRIANGULO;
    } else {
        uint32_t t = 0;
        // The halves 0-1-2 and 1-2-3 are tested apart, so a quad with one oversized half still
        // draws the other. Bit 0 stands for the first half and bit 1 for the second.
        if (triangulo_valido(p.vertices[0], p.vertices[1], p.vertices[2])) t |= 1;
        if (triangulo_valido(p.vertices[1], p.vertices[2], p.vertices[3])) t |= 2;
        if (!t) return;
        p.tipo = GPU_CUADRILATERO;
        p.triangulos = t;
    }
    despachar_primitiva(gpu, &p);
}

static void gpu_nucleo_rectangulo(GpuEstado *gpu) {
    uint32_t cmd = gpu->fifo[0] >> 24;
    bool texturada = cmd & 0x04;
    PrimitivaGpu p;
    memset(&p, 0, sizeof p);
    campos_comunes(gpu, &p, gpu->fifo[0]);
    p.tipo = GPU_RECTANGULO;
    VerticeGpu *v = &p.vertices[0];
    poner_color(v, gpu->fifo[0]);
    leer_vertice(gpu, v, gpu->fifo[1]);
    int k = 2;
    if (texturada) {
        uint32_t t = gpu->fifo[k++];
        v->u = t & 0xFF;
        v->v = (t >> 8) & 0xFF;
        // The palette sits in the upper half of the word: six bits of x in steps of 16, then nine
        // bits of y.
        p.clut_x = ((t >> 16) & 0x3F) * 16;
        p.clut_y = (t >> 22) & 0x1FF;
    }
    switch ((cmd >> 3) & 3) {
    case 1: p.ancho = p.alto = 1; break;
    case 2: p.ancho = p.alto = 8; break;
    case 3: p.ancho = p.alto = 16; break;
    default:
        // k is 2 without a texture word and 3 with one. The size is cut to 10 and 9 bits, so 1024
        // wide becomes 0 and draws nothing.
        p.ancho = gpu->fifo[k] & 0x3FF;
        p.alto = (gpu->fifo[k] >> 16) & 0x1FF;
        break;
    }
    if (p.ancho == 0 || p.alto == 0) return;
    uint32_t md = gpu->modo_dibujo;
    // Cleared only now, because the position of the size word depended on the command's own
    // texture bit.
    if (gpu->textura_desactivable && (md & 0x800)) texturada = false;
    p.texturada = texturada;
    p.cruda = texturada && (cmd & 1);
    p.modo_mezcla = (md >> 5) & 3;
    p.profundidad = (md >> 7) & 3;
    p.pagina_x = (md & 15) * 64;
    p.pagina_y = (md & 0x10) ? 256 : 0;
    // Flipping applies to rectangles; polygons leave these fields at zero.
    p.espejo_x = (md >> 12) & 1;
    p.espejo_y = (md >> 13) & 1;
    if (!texturada) {
        v->u = v->v = 0;
        p.clut_x = p.clut_y = 0;
    }
    p.tramado = 0;
    despachar_primitiva(gpu, &p);
}

static void gpu_nucleo_linea(GpuEstado *gpu, uint32_t cmd_palabra, const VerticeGpu &a, const VerticeGpu &b) {
    // Drops this segment alone; the rest of a polyline goes on.
    if (demasiado_lejos(a, b)) return;
    PrimitivaGpu p;
    memset(&p, 0, sizeof p);
    campos_comunes(gpu, &p, cmd_palabra);
    p.tipo = GPU_LINEA;
    p.sombreado = (cmd_palabra >> 28) & 1;
    p.modo_mezcla = (gpu->modo_dibujo >> 5) & 3;
    p.tramado = (gpu->modo_dibujo & 0x200) && p.sombreado;
    p.vertices[0] = a;
    p.vertices[1] = b;
    p.vertices[0].u = p.vertices[0].v = p.vertices[1].u = p.vertices[1].v = 0;
    despachar_primitiva(gpu, &p);
}

static void gpu_nucleo_entorno(GpuEstado *gpu, uint32_t w) {
    // Each register keeps just its defined bits, because GP1 reads and GPUSTAT hand them back.
    // Other opcodes that arrive here do nothing.
    switch (w >> 24) {
    case 0xE1: gpu->modo_dibujo = w & 0x3FFF; break;
    case 0xE2: gpu->ventana_textura = w & 0xFFFFF; break;
    case 0xE3: gpu->area_inicio = w & 0xFFFFF; recalcular_entorno(gpu); break;
    case 0xE4: gpu->area_fin = w & 0xFFFFF; recalcular_entorno(gpu); break;
    case 0xE5: gpu->desplazamiento = w & 0x3FFFFF; recalcular_entorno(gpu); break;
    case 0xE6:
        gpu->mascara_fijar = w & 1;
        gpu->mascara_probar = (w >> 1) & 1;
        break;
    default: break;
    }
}

// --- transfers -------------------------------------------------------------------

static void gpu_nucleo_fin_escritura(GpuEstado *gpu) {
    // vram already holds the pixels, so this only passes them to the back-end, as full rows plus a
    // partial one. For 25 pixels received at width 10 it sends 2 rows, then 5 pixels on the third.
    if (gpu->enlazado && gpu->backend.subir && gpu->subida && gpu->escritura_ancho) {
        uint32_t llenas = gpu->escritura_pos / gpu->escritura_ancho;
        uint32_t resto = gpu->escritura_pos % gpu->escritura_ancho;
        if (llenas > 0)
            gpu->backend.subir(gpu->backend.contexto, gpu->escritura_x, gpu->escritura_y, gpu->escritura_ancho, llenas,
                               gpu->subida, gpu->mascara_fijar, gpu->mascara_probar);
        if (resto > 0)
            gpu->backend.subir(gpu->backend.contexto, gpu->escritura_x, gpu->escritura_y + llenas, resto, 1,
                               gpu->subida + (size_t)gpu->escritura_ancho * llenas, gpu->mascara_fijar,
                               gpu->mascara_probar);
    }
    gpu->transferencia = 0;
    gpu->fifo_cantidad = gpu->fifo_esperadas = 0;
}

static void gpu_nucleo_escribir_pixel(GpuEstado *gpu, uint16_t h) {
    uint32_t p = gpu->escritura_pos++;
    // Keeps the raw halfword at its transfer position, before masking and wrapping, since the
    // back-end receives the mask settings separately.
    if (gpu->subida) gpu->subida[p] = h;
    // Rows wrap around the VRAM edge: with x = 1020 and width 8, pixel 5 lands in column 1.
    uint32_t x = (gpu->escritura_x + p % gpu->escritura_ancho) & 0x3FF;
    uint32_t y = (gpu->escritura_y + p / gpu->escritura_ancho) & 0x1FF;
    uint16_t *d = &gpu->vram[y * GPU_VRAM_ANCHO + x];
    // A protected pixel is skipped but still counts, because the position has already advanced.
    if (gpu->mascara_probar && (*d & 0x8000)) return;
    *d = gpu->mascara_fijar ? (uint16_t)(h | 0x8000) : h;
}

static void palabra_escritura(GpuEstado *gpu, uint32_t w) {
    uint32_t total = gpu->escritura_ancho * gpu->escritura_alto;
    gpu_nucleo_escribir_pixel(gpu, (uint16_t)w);
    // With an odd total the upper half of the last word is padding: a 3x1 image takes two words
    // and drops the fourth halfword.
    if (gpu->escritura_pos < total) gpu_nucleo_escribir_pixel(gpu, (uint16_t)(w >> 16));
    if (gpu->escritura_pos >= total) gpu_nucleo_fin_escritura(gpu);
}

static void palabra_polilinea(GpuEstado *gpu, uint32_t w) {
    bool sombreada = (gpu->polilinea_comando >> 28) & 1;
    bool espera_color = sombreada && !gpu->polilinea_color_listo;
    if (gpu->polilinea_vertices >= 2 && (w & 0xF000F000u) == 0x50005000u) {
        // Only where a colour (shaded) or a vertex (flat) is due.
        if (espera_color || !sombreada) {
            gpu->transferencia = 0;
            gpu->fifo_cantidad = gpu->fifo_esperadas = 0;
            return;
        }
    }
    if (espera_color) {
        gpu->polilinea_color = w & 0xFFFFFF;
        // Marks the next word as a vertex, even one that looks like the end word.
        gpu->polilinea_color_listo = 1;
        return;
    }
    VerticeGpu v;
    memset(&v, 0, sizeof v);
    leer_vertice(gpu, &v, w);
    poner_color(&v, sombreada ? gpu->polilinea_color : gpu->polilinea_comando);
    if (gpu->polilinea_vertices > 0) {
        VerticeGpu a;
        memset(&a, 0, sizeof a);
        a.x = gpu->polilinea_previo_x;
        a.y = gpu->polilinea_previo_y;
        a.r = gpu->polilinea_previo_r;
        a.g = gpu->polilinea_previo_g;
        a.b = gpu->polilinea_previo_b;
        gpu_nucleo_linea(gpu, gpu->polilinea_comando, a, v);
    }
    // Stored with the drawing offset already added, so a later offset change does not move it. It
    // is also stored when its segment was dropped, and the next segment starts here.
    gpu->polilinea_previo_x = v.x;
    gpu->polilinea_previo_y = v.y;
    gpu->polilinea_previo_r = v.r;
    gpu->polilinea_previo_g = v.g;
    gpu->polilinea_previo_b = v.b;
    gpu->polilinea_previo_u = gpu->polilinea_previo_v = 0;
    // Stops at 255 because only none, one and two or more matter, so a longer polyline cannot wrap
    // back to zero.
    if (gpu->polilinea_vertices < 255) gpu->polilinea_vertices++;
    gpu->polilinea_color_listo = 0;
}

static uint32_t palabras_de(uint32_t cmd) {
    switch (cmd >> 5) {
    case 0: return cmd == 0x02 ? 3 : 1;
    case 1: {
        uint32_t n = (cmd & 0x08) ? 4 : 3;
        // Vertices, colours and texture words, with the first colour inside the command word.
        // Opcode 0x20 gives 3 + 1 + 0 = 4 and 0x3C gives 4 + 4 + 4 = 12, the longest command,
        // which fits the 16-word fifo.
        return n + ((cmd & 0x10) ? n : 1) + ((cmd & 0x04) ? n : 0);
    }
    case 2:
        // A polyline has no known length, so it starts on its first word and palabra_polilinea
        // takes the rest.
        if (cmd & 0x08) return 1;
        return (cmd & 0x10) ? 4 : 3;
    // Command and position, plus a size word when the size is free and a texture word when
    // textured: 0x64 takes 4 and 0x7C takes 3.
    case 3: return (((cmd >> 3) & 3) == 0 ? 3 : 2) + ((cmd & 0x04) ? 1 : 0);
    case 4: return 4;
    case 5:
    case 6: return 3;
    default: return 1;
    }
}

static void gpu_nucleo_ejecutar(GpuEstado *gpu) {
    uint32_t w0 = gpu->fifo[0], cmd = w0 >> 24;
    switch (cmd >> 5) {
    case 0:
        if (cmd == 0x02) {
            uint32_t x = gpu->fifo[1] & 0x3F0, y = (gpu->fifo[1] >> 16) & 0x1FF;
            uint32_t bits_ancho = gpu->fifo[2] & 0x3FF, alto = (gpu->fifo[2] >> 16) & 0x1FF;
            // Tested before rounding; a width of 1 becomes 16 and 0x3FF becomes 1024.
            if (bits_ancho == 0 || alto == 0) break;
            uint32_t ancho = (bits_ancho + 15) & ~15u;
            // Keeps the top five bits of each channel, with red lowest: 0xFF8040 becomes 0x7E08.
            uint16_t color = (uint16_t)(((w0 & 0xFF) >> 3) | (((w0 >> 8) & 0xFF) >> 3) << 5 |
                                        (((w0 >> 16) & 0xFF) >> 3) << 10);
            despachar_relleno(gpu, x, y, ancho, alto, color);
        } else if (cmd == 0x1F) {
            // Stays set until GP1 02 or a reset clears it.
            gpu->irq = 1;
        }
        break;
    case 1: gpu_nucleo_poligono(gpu); break;
    case 2:
        if (cmd & 0x08) {
            gpu->transferencia = 1;
            gpu->polilinea_comando = w0;
            gpu->polilinea_color = w0 & 0xFFFFFF;
            // The command word already carries the first colour, so the next word is a vertex for
            // flat and shaded polylines alike.
            gpu->polilinea_color_listo = 1;
            gpu->polilinea_vertices = 0;
        } else {
            VerticeGpu a, b;
            memset(&a, 0, sizeof a);
            memset(&b, 0, sizeof b);
            bool sombreada = cmd & 0x10;
            poner_color(&a, w0);
            leer_vertice(gpu, &a, gpu->fifo[1]);
            poner_color(&b, sombreada ? gpu->fifo[2] : w0);
            leer_vertice(gpu, &b, gpu->fifo[sombreada ? 3 : 2]);
            gpu_nucleo_linea(gpu, w0, a, b);
        }
        break;
    case 3: gpu_nucleo_rectangulo(gpu); break;
    case 4: {
        uint32_t xo = gpu->fifo[1] & 0x3FF, yo = (gpu->fifo[1] >> 16) & 0x1FF;
        uint32_t xd = gpu->fifo[2] & 0x3FF, yd = (gpu->fifo[2] >> 16) & 0x1FF;
        // Subtracting before the mask makes 0 mean the full size: a size word of 0 copies
        // 1024x512, and 1 stays 1.
        uint32_t ancho = ((gpu->fifo[3] - 1) & 0x3FF) + 1, alto = (((gpu->fifo[3] >> 16) - 1) & 0x1FF) + 1;
        despachar_copia(gpu, xo, yo, xd, yd, ancho, alto);
        break;
    }
    case 5:
        gpu->escritura_x = gpu->fifo[1] & 0x3FF;
        gpu->escritura_y = (gpu->fifo[1] >> 16) & 0x1FF;
        gpu->escritura_ancho = ((gpu->fifo[2] - 1) & 0x3FF) + 1;
        gpu->escritura_alto = (((gpu->fifo[2] >> 16) - 1) & 0x1FF) + 1;
        gpu->escritura_pos = 0;
        // From here the words are pixels until the total arrives or GP1 cuts it short. Neither
        // size can be 0, so the divisions by width hold.
        gpu->transferencia = 2;
        break;
    case 6:
        // GPUREAD takes pixels straight from vram, so the back-end's picture has to be back before
        // the first read.
        if (gpu->enlazado && gpu->modo == GPU_MODO_MIXTO) gpu_nucleo_traer_vram(gpu);
        gpu->lectura_x = gpu->fifo[1] & 0x3FF;
        gpu->lectura_y = (gpu->fifo[1] >> 16) & 0x1FF;
        gpu->lectura_ancho = ((gpu->fifo[2] - 1) & 0x3FF) + 1;
        gpu->lectura_alto = (((gpu->fifo[2] >> 16) - 1) & 0x1FF) + 1;
        gpu->lectura_pos = 0;
        gpu->lectura_activa = 1;
        break;
    default: gpu_nucleo_entorno(gpu, w0); break;
    }
}

void gpu_nucleo_gp0(GpuEstado *gpu, uint32_t palabra) {
    // Checked before decoding because pixel data can hold any value, including ones that look like
    // commands.
    if (gpu->transferencia == 2) {
        palabra_escritura(gpu, palabra);
        return;
    }
    if (gpu->transferencia == 1) {
        palabra_polilinea(gpu, palabra);
        return;
    }
    // The first word alone fixes the length; the following ones are parameters whatever their top
    // byte.
    if (gpu->fifo_cantidad == 0) gpu->fifo_esperadas = palabras_de(palabra >> 24);
    gpu->fifo[gpu->fifo_cantidad++] = palabra;
    if (gpu->fifo_cantidad < gpu->fifo_esperadas) return;
    gpu_nucleo_ejecutar(gpu);
    // A polyline or upload just started keeps its count, and its own end clears it. The non-zero
    // count also makes gpu_nucleo_subir refuse to cut in.
    if (gpu->transferencia == 0) gpu->fifo_cantidad = gpu->fifo_esperadas = 0;
}

uint32_t gpu_nucleo_gpuread(GpuEstado *gpu) {
    // Without a transfer the latch answers: the last word read, or the register chosen by GP1 10.
    if (!gpu->lectura_activa) return gpu->gpuread;
    uint32_t total = gpu->lectura_ancho * gpu->lectura_alto;
    uint32_t w = 0;
    // An odd total leaves the upper half of the last word at zero.
    for (int mitad = 0; mitad < 2 && gpu->lectura_pos < total; mitad++) {
        uint32_t p = gpu->lectura_pos++;
        uint32_t x = (gpu->lectura_x + p % gpu->lectura_ancho) & 0x3FF;
        uint32_t y = (gpu->lectura_y + p / gpu->lectura_ancho) & 0x1FF;
        w |= (uint32_t)gpu->vram[y * GPU_VRAM_ANCHO + x] << (16 * mitad);
    }
    gpu->gpuread = w;
    if (gpu->lectura_pos >= total) gpu->lectura_activa = 0;
    return w;
}

// --- GP1 and status --------------------------------------------------------------

void gpu_nucleo_reiniciar(GpuEstado *gpu) {
    // Done before the mask bits are cleared, so the back-end gets the received part under the
    // settings in force until now. VRAM itself is not erased.
    if (gpu->transferencia == 2) gpu_nucleo_fin_escritura(gpu);
    gpu->mascara_fijar = gpu->mascara_probar = 0;
    gpu->pantalla_apagada = 1;
    gpu->direccion_dma = 0;
    gpu->inicio_pantalla = 0;
    gpu->transferencia = 0;
    gpu->fifo_cantidad = gpu->fifo_esperadas = 0;
    gpu->modo_dibujo = gpu->ventana_textura = gpu->area_inicio = gpu->area_fin = gpu->desplazamiento = 0;
    recalcular_entorno(gpu);
    gpu->irq = 0;
    gpu->campo = 0;
    gpu->lectura_activa = 0;
    gpu->rango_h = 0xC00200;
    gpu->rango_v = 0x40010;
    gpu->modo_pantalla = 0;
}

void gpu_nucleo_gp1(GpuEstado *gpu, uint32_t palabra) {
    // Two top bits are ignored, so 0x41 acts as 0x01.
    uint32_t cmd = (palabra >> 24) & 0x3F;
    switch (cmd) {
    case 0x00: gpu_nucleo_reiniciar(gpu); break;
    case 0x01:
        // Hands over the received part first, while the position and size still describe it.
        if (gpu->transferencia == 2) gpu_nucleo_fin_escritura(gpu);
        gpu->transferencia = 0;
        gpu->fifo_cantidad = gpu->fifo_esperadas = 0;
        break;
    case 0x02: gpu->irq = 0; break;
    case 0x03: gpu->pantalla_apagada = palabra & 1; break;
    case 0x04: gpu->direccion_dma = palabra & 3; break;
    case 0x05: gpu->inicio_pantalla = palabra & 0x7FFFF; break;
    case 0x06: gpu->rango_h = palabra & 0xFFFFFF; break;
    case 0x07: gpu->rango_v = palabra & 0xFFFFF; break;
    case 0x08: gpu->modo_pantalla = palabra & 0xFF; break;
    case 0x09: gpu->textura_desactivable = palabra & 1; break;
    default:
        if (cmd >= 0x10 && cmd <= 0x1F) {
            // Four bits choose the register; unlisted numbers leave the latch with its old value.
            switch (palabra & 15) {
            case 2: gpu->gpuread = gpu->ventana_textura; break;
            case 3: gpu->gpuread = gpu->area_inicio; break;
            case 4: gpu->gpuread = gpu->area_fin; break;
            case 5: gpu->gpuread = gpu->desplazamiento; break;
            case 7: gpu->gpuread = 2; break;
            case 8: gpu->gpuread = 0; break;
            default: break;
            }
        }
        break;
    }
}

uint32_t gpu_nucleo_gpustat(GpuEstado *gpu) {
    uint32_t mp = gpu->modo_pantalla;
    bool entrelazado = mp & 0x20;
    uint32_t s = gpu->modo_dibujo & 0x7FF;
    s |= (uint32_t)(gpu->mascara_fijar & 1) << 11;
    s |= (uint32_t)(gpu->mascara_probar & 1) << 12;
    // Reads 1 outside interlaced mode, where there is no field to tell.
    s |= (uint32_t)(entrelazado ? (gpu->campo & 1) : 1) << 13;
    s |= ((mp >> 7) & 1) << 14;
    s |= (uint32_t)((gpu->textura_desactivable & 1) && (gpu->modo_dibujo & 0x800)) << 15;
    s |= ((mp >> 6) & 1) << 16;
    // The display mode is scattered over the status: bits 0-4 go to 17-21, bit 5 to 22, bit 6 to
    // 16 and bit 7 to 14.
    s |= (mp & 0x1F) << 17;
    s |= ((mp >> 5) & 1) << 22;
    s |= (uint32_t)(gpu->pantalla_apagada & 1) << 23;
    s |= (uint32_t)(gpu->irq & 1) << 24;
    uint32_t dir = gpu->direccion_dma & 3;
    // Directions 1 and 2 always request data; direction 3 does so only while a VRAM read has
    // pixels left.
    uint32_t pedido = (dir == 1 || dir == 2) ? 1 : (dir == 3 ? (gpu->lectura_activa & 1) : 0);
    s |= pedido << 25;
    // Bits 26 and 28 report ready at all times, since each word is processed the moment it is
    // written.
    s |= 1u << 26;
    s |= (uint32_t)(gpu->lectura_activa & 1) << 27;
    s |= 1u << 28;
    s |= dir << 29;
    // Depends on gpu_nucleo_fijar_linea having run for the current cycle, except in interlaced
    // mode, where the field is used.
    s |= (uint32_t)(entrelazado ? (gpu->campo & 1) : (gpu->linea_impar & 1)) << 31;
    return s;
}

void gpu_nucleo_fijar_linea(GpuEstado *gpu, uint32_t linea, bool en_vblank) {
    gpu->linea_impar = en_vblank ? 0 : (linea & 1);
}

void gpu_nucleo_campo(GpuEstado *gpu) {
    // Alternates 0 and 1 once per frame while interlaced and goes back to 0 otherwise.
    if (gpu->modo_pantalla & 0x20)
        gpu->campo ^= 1;
    else
        gpu->campo = 0;
}

uint8_t gpu_nucleo_irq(GpuEstado *gpu) { return gpu->irq; }

// --- DMA, engine upload, display -------------------------------------------------

static inline uint32_t leer_u32(const uint8_t *ram, uint32_t dir) {
    uint32_t v;
    memcpy(&v, ram + dir, 4);
    return v;
}

int32_t gpu_nucleo_dma(GpuEstado *gpu, const uint8_t *ram, uint32_t ram_mascara, uint32_t inicio) {
    uint32_t a = inicio & 0xFFFFFF;
    int32_t palabras = 0;
    // The limit ends a list that loops back on itself and never reaches an end marker.
    for (uint32_t nodo = 0; nodo < 1048576u; nodo++) {
        if (gpu_gancho_nodo_dma) gpu_gancho_nodo_dma(a);
        uint32_t cab = leer_u32(ram, a & ram_mascara & ~3u);
        uint32_t siguiente = cab & 0xFFFFFF, cuenta = cab >> 24;
        // Each address is masked separately, so a packet at the end of RAM continues at its start.
        // The words may begin a command that the next node finishes.
        for (uint32_t i = 0; i < cuenta; i++) gpu_nucleo_gp0(gpu, leer_u32(ram, (a + 4 + 4 * i) & ram_mascara & ~3u));
        palabras += (int32_t)cuenta + 1;
        // Bit 23 marks the end, and it is tested after the node's own words have been sent.
        if (siguiente & 0x800000) break;
        a = siguiente;
    }
    return palabras;
}

int gpu_nucleo_subir(GpuEstado *gpu, int32_t x, int32_t y, int32_t ancho, int32_t alto, const uint16_t *pixeles) {
    // In the middle of a command or transfer these words would be taken as its data, so the upload
    // is refused.
    if (gpu->transferencia != 0 || gpu->fifo_cantidad != 0) return -1;
    // A width above 1024 or a height above 512 would wrap into the 10- and 9-bit size
    // fields and the remaining pixels would run as commands.
    if (ancho <= 0 || alto <= 0 || ancho > GPU_VRAM_ANCHO || alto > GPU_VRAM_ALTO || !pixeles) return -1;
    uint8_t fijar = gpu->mascara_fijar, probar = gpu->mascara_probar;
    // The image must land whole, without protected pixels or forced bits. The last word also
    // passes it to the back-end, so the settings are restored only after the loop.
    gpu->mascara_fijar = gpu->mascara_probar = 0;
    gpu_nucleo_gp0(gpu, 0xA0000000u);
    gpu_nucleo_gp0(gpu, ((uint32_t)y & 0x1FF) << 16 | ((uint32_t)x & 0x3FF));
    gpu_nucleo_gp0(gpu, (uint32_t)alto << 16 | (uint32_t)ancho);
    size_t total = (size_t)ancho * (size_t)alto;
    for (size_t i = 0; i < total; i += 2) {
        uint32_t alta = (i + 1 < total) ? pixeles[i + 1] : 0;
        gpu_nucleo_gp0(gpu, (uint32_t)pixeles[i] | alta << 16);
    }
    gpu->mascara_fijar = fijar;
    gpu->mascara_probar = probar;
    return 0;
}

void gpu_nucleo_leer_pantalla(GpuEstado *gpu, PantallaGpu *out) {
    uint32_t mp = gpu->modo_pantalla;
    out->x = gpu->inicio_pantalla & 0x3FF;
    out->y = (gpu->inicio_pantalla >> 10) & 0x1FF;
    static const uint32_t ANCHOS[4] = {256, 320, 512, 640};
    // Bit 6 overrides the two width bits.
    out->ancho = (mp & 0x40) ? 368 : ANCHOS[mp & 3];
    int32_t lineas = (int32_t)((gpu->rango_v >> 10) & 0x3FF) - (int32_t)(gpu->rango_v & 0x3FF);
    int32_t limite = (mp & 0x08) ? 288 : 240;
    // An empty, reversed or too tall range falls back to the full height of 240 or 288.
    uint32_t alto = (uint32_t)((lineas > 0 && lineas <= limite) ? lineas : limite);
    if ((mp & 0x24) == 0x24) alto *= 2;
    // A 288-line interlaced picture would double to 576, more than VRAM has.
    if (alto > 512) alto = 512;
    out->alto = alto;
    out->color24 = (mp >> 4) & 1;
    out->apagada = gpu->pantalla_apagada & 1;
    out->entrelazada = (mp >> 5) & 1;
    out->pal = (mp >> 3) & 1;
    out->campo = gpu->campo;
}

uint16_t *gpu_nucleo_vram(GpuEstado *gpu) {
    gpu_nucleo_traer_vram(gpu);
    return gpu->vram;
}

void gpu_nucleo_enlazar(GpuEstado *gpu, const FuncionesBackend *f, uint32_t modo) {
    // Reads back through the old back-end while it is still bound; otherwise what it drew would be
    // lost.
    gpu_nucleo_traer_vram(gpu);
    if (!f) {
        memset(&gpu->backend, 0, sizeof gpu->backend);
        gpu->enlazado = 0;
        gpu->modo = 0;
    } else {
        gpu->backend = *f;
        gpu->enlazado = 1;
        // Mode 0 becomes DOBLE, so a bound core is never marked as software.
        gpu->modo = modo == 0 ? (uint32_t)GPU_MODO_DOBLE : modo;
        if (!gpu->subida) gpu->subida = (uint16_t *)calloc((size_t)GPU_VRAM_ANCHO * GPU_VRAM_ALTO, sizeof(uint16_t));
        // The new back-end starts from the core's picture with masking off, so both hold the same
        // pixels.
        if (gpu->backend.subir) gpu->backend.subir(gpu->backend.contexto, 0, 0, 1024, 512, gpu->vram, 0, 0);
    }
    gpu->vram_gl_mas_nueva = 0;
}

size_t gpu_nucleo_tamano_estado(void) { return TAMANO_ESTADO; }

void gpu_nucleo_guardar(GpuEstado *gpu, uint8_t *imagen) {
    // In MIXTO the picture may exist only in the back-end, so it is fetched before the copy. The
    // destination must hold gpu_nucleo_tamano_estado bytes.
    gpu_nucleo_traer_vram(gpu);
    memcpy(imagen, gpu, TAMANO_ESTADO);
}

int gpu_nucleo_cargar(GpuEstado *gpu, const uint8_t *imagen) {
    uint32_t etiqueta;
    memcpy(&etiqueta, imagen, 4);
    // Checked before anything is written, so a refused image leaves the core as it was.
    if (etiqueta != GPU_ETIQUETA) return -1;
    memcpy(gpu, imagen, TAMANO_ESTADO);
    // A state file is outside input: bring every index and count the ports use back
    // into range, and derive the area and offset from their raw words again.
    recalcular_entorno(gpu);
    if (gpu->transferencia > 2) gpu->transferencia = 0;
    // The count must stay below 16 because gpu_nucleo_gp0 stores the next word before it compares.
    if (gpu->fifo_esperadas > 16 || gpu->fifo_cantidad >= 16 || gpu->fifo_cantidad > gpu->fifo_esperadas)
        gpu->fifo_cantidad = gpu->fifo_esperadas = 0;
    // Only what is invalid changes, so a valid image loads byte for byte.
    gpu->escritura_x &= 0x3FF;
    gpu->escritura_y &= 0x1FF;
    // A zero width would divide by zero at the next pixel, and a position past the end would write
    // beyond the transfer.
    if (gpu->transferencia == 2 &&
        (gpu->escritura_ancho < 1 || gpu->escritura_ancho > 1024 || gpu->escritura_alto < 1 ||
         gpu->escritura_alto > 512 || gpu->escritura_pos >= gpu->escritura_ancho * gpu->escritura_alto))
        gpu->transferencia = 0;
    gpu->lectura_x &= 0x3FF;
    gpu->lectura_y &= 0x1FF;
    if (gpu->lectura_activa &&
        (gpu->lectura_ancho < 1 || gpu->lectura_ancho > 1024 || gpu->lectura_alto < 1 || gpu->lectura_alto > 512 ||
         gpu->lectura_pos >= gpu->lectura_ancho * gpu->lectura_alto))
        gpu->lectura_activa = 0;
    // GPUSTAT looks at bit 0 alone, so a value such as 2 would hide an active read.
    if (gpu->lectura_activa) gpu->lectura_activa = 1;
    gpu->direccion_dma &= 3;
    // The loaded vram is now the newest picture; a flag left set would bring the back-end's old
    // one over it.
    gpu->vram_gl_mas_nueva = 0;
    if (gpu->enlazado && gpu->backend.subir && gpu->subida) {
        memcpy(gpu->subida, gpu->vram, sizeof gpu->vram);
        gpu->backend.subir(gpu->backend.contexto, 0, 0, 1024, 512, gpu->subida, 0, 0);
        // The image does not hold the raw halfwords of a transfer under way; take the
        // part already received back from VRAM, or its end would hand the back-end the
        // whole-VRAM copy above in their place.
        if (gpu->transferencia == 2)
            for (uint32_t p = 0; p < gpu->escritura_pos; p++) {
                // Must wrap as gpu_nucleo_escribir_pixel does, or the pixels would come from other
                // places than they were written to.
                uint32_t x = (gpu->escritura_x + p % gpu->escritura_ancho) & 0x3FF;
                uint32_t y = (gpu->escritura_y + p / gpu->escritura_ancho) & 0x1FF;
                gpu->subida[p] = gpu->vram[y * GPU_VRAM_ANCHO + x];
            }
    }
    return 0;
}
