// DMA controller: seven channels; transfers complete inside the CHCR write that
// starts them.
#pragma once
#include <cstdint>

struct CanalDma {
    uint32_t madr;  // 24 bits
    uint32_t bcr;
    uint32_t chcr;
};

void dma_iniciar(void);
void dma_escribir(uint32_t dir, uint32_t v);
uint32_t dma_leer(uint32_t dir);
void dma_transferir(int n);
void dma_terminar(int n);
const CanalDma *dma_canal(int n);
