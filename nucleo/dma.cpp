/*
 * Keeps the registers of seven DMA channels and moves words between RAM and the GPU, MDEC, CD-ROM
 * and SPU. A CHCR write that passes the start test in dma_escribir calls dma_transferir, which
 * copies the data, invalidates the RAM range it wrote and ends in dma_terminar. That sets the
 * channel's DICR flag if enabled, and recalcular_maestro turns flags into IRQ 3. dma_estado passes
 * the same registers through a save state.
 */
#include "nucleo/dma.h"

#include <cstring>

#include "nucleo/bus.h"
#include "nucleo/dispositivos_nucleo.h"
#include "nucleo/estado.h"
#include "nucleo/interprete.h"
#include "nucleo/planificador.h"
#include "nucleo/rt.h"

static CanalDma canales[7];
static uint32_t dpcr = 0x07654321, dicr;

void dma_iniciar(void) {
    memset(canales, 0, sizeof canales);
    dpcr = 0x07654321;
    dicr = 0;
}

// Bit 31 of DICR: forced, or master-enabled with an enabled flag up; IRQ 3 on the
// rising edge.
static void recalcular_maestro(void) {
    bool antes = dicr >> 31;
    // Channel n counts only with enable bit 16+n and flag 24+n both up: DICR 0x04840000 gives 0x04
    // & 0x84 = 4, so bit 31 rises.
    bool ahora = (dicr & 0x8000) || ((dicr & 0x800000) && ((dicr >> 24) & (dicr >> 16) & 0x7F));
    dicr = (dicr & 0x7FFFFFFF) | (ahora ? 0x80000000u : 0);
    if (ahora && !antes) bus_pedir_irq(3);
}

uint32_t dma_leer(uint32_t dir) {
    dir &= ~3u;
    if (dir == 0x1F8010F0u) return dpcr;
    if (dir == 0x1F8010F4u) return dicr;
    uint32_t n = (dir - 0x1F801080u) >> 4;
    if (n >= 7) return 0;
    switch (dir & 0xC) {
    case 0x0: return canales[n].madr;
    case 0x4: return canales[n].bcr;
    case 0x8: return canales[n].chcr;
    default: return 0;
    }
}

void dma_escribir(uint32_t dir, uint32_t v) {
    dir &= ~3u;
    if (dir == 0x1F8010F0u) {
        dpcr = v;
        return;
    }
    if (dir == 0x1F8010F4u) {
        // Writing 1 to a flag (bits 24-30) clears it and 0 keeps it; bits 0-5 and 15-23 take the
        // written value.
        dicr = (dicr & ~v & 0x7F000000u) | (v & 0x00FF803Fu);
        recalcular_maestro();
        return;
    }
    uint32_t n = (dir - 0x1F801080u) >> 4;
    if (n >= 7) return;
    CanalDma &c = canales[n];
    switch (dir & 0xC) {
    case 0x0: c.madr = v & 0xFFFFFF; break;
    case 0x4: c.bcr = v; break;
    case 0x8:
        if (n == 6) v = (v & 0x51000000u) | 2;
        c.chcr = v;
        // Besides bit 24 and a trigger or nonzero sync mode, the channel's DPCR bit 4n+3 must be
        // set; the reset value 0x07654321 has them all clear.
        if ((v & 0x01000000u) && ((v & 0x10000000u) || ((v >> 9) & 3)) && (dpcr & (8u << (4 * n))))
            dma_transferir((int)n);
        break;
    default: break;
    }
}

void dma_terminar(int n) {
    canales[n].chcr &= ~0x11000000u;
    if (dicr & (1u << (16 + n))) dicr |= 1u << (24 + n);
    recalcular_maestro();
}

void dma_transferir(int n) {
    CanalDma &c = canales[n];
    CpuContexto *ctx = motor_cpu;
    uint32_t sincro = (c.chcr >> 9) & 3;
    if (sincro == 2) {
        if (n == 2) gpu_dma(c.madr & 0x1FFFFC);
        c.madr = 0x00FFFFFF;
        dma_terminar(n);
        return;
    }
    // Mode 0 takes a zero count as 0x10000 words; the others multiply blocks by block size, so
    // 0x00040010 is 4 * 16 = 64.
    uint32_t palabras = sincro == 0 ? ((c.bcr & 0xFFFF) ? (c.bcr & 0xFFFF) : 0x10000) : (c.bcr >> 16) * (c.bcr & 0xFFFF);
    uint32_t dir = c.madr & 0x1FFFFC;
    bool baja = c.chcr & 2;
    uint32_t paso = baja ? (uint32_t)-4 : 4u;
    bool a_dispositivo = c.chcr & 1;
    uint8_t *ram = ctx->ram;
    if (n == 6) {
        for (uint32_t i = 0; i < palabras; i++) {
            // Each word points to the one below and the last holds the end marker: four words from
            // 0x1010 end at 0x1004, with dir left at 0x1000.
            uint32_t v = i == palabras - 1 ? 0x00FFFFFFu : ((dir - 4) & 0x1FFFFC);
            memcpy(ram + dir, &v, 4);
            dir = (dir - 4) & 0x1FFFFC;
        }
        if (palabras) interp_invalidar_rango(dir + 4, palabras * 4);
    } else {
        for (uint32_t i = 0; i < palabras; i++) {
            uint8_t *p = ram + dir;
            switch (n) {
            case 0: mdec_dma_entrada(p, 1); break;
            case 1: mdec_dma_salida(p, 1); break;
            case 2:
                if (a_dispositivo) {
                    uint32_t w;
                    memcpy(&w, p, 4);
                    gpu_escribir_gp0(w);
                } else {
                    uint32_t w = gpu_leer_gpuread();
                    memcpy(p, &w, 4);
                }
                break;
            case 3: cdrom_dma_leer(p, 4); break;
            case 4:
                if (a_dispositivo)
                    spu_dma_escribir(p, 2);
                else
                    spu_dma_leer(p, 2);
                break;
            default: break;
            }
            dir = (dir + paso) & 0x1FFFFC;
        }
        bool escribio_ram = !a_dispositivo || n == 1 || n == 3;
        if (escribio_ram && palabras) {
            // Going down, dir is already one word past the lowest one written. Going up, the start
            // is still in c.madr, so this must run before madr is updated below.
            uint32_t bajo = baja ? (dir + 4) & 0x1FFFFC : c.madr & 0x1FFFFC;
            rt_invalidar_rango(bajo, palabras * 4);
        }
    }
    if (sincro == 1) {
        c.madr = dir;
        c.bcr &= 0xFFFF;
    }
    dma_terminar(n);
}

const CanalDma *dma_canal(int n) { return &canales[n]; }

void dma_estado(FlujoEstado *f) {
    estado_seccion(f, ETIQUETA_DMA, 1);
    for (CanalDma &c : canales) {
        estado_bytes(f, &c.madr, 4);
        estado_bytes(f, &c.bcr, 4);
        estado_bytes(f, &c.chcr, 4);
        // Keeps the 24-bit rule for a value just read from a state; when writing it changes
        // nothing.
        c.madr &= 0xFFFFFF;
    }
    estado_bytes(f, &dpcr, 4);
    estado_bytes(f, &dicr, 4);
}
