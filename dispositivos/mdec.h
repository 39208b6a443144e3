// MDEC: the movie decoder. Run-length coded DCT blocks come in through the data port
// or DMA channel 0; decoded pixels (24/15-bit colour macroblocks or 8/4-bit monochrome
// blocks) wait in an output FIFO for the data port or DMA channel 1. Decoding is
// immediate: there is no timing. mdec_iniciar, the ports and DMA are declared in
// nucleo/dispositivos_nucleo.h.
#pragma once
#include <cstdint>

// The "MDC!" section's bytes: offsets are a file format.
struct MdecEstado {
    uint8_t tabla_luma[64];   // quantisation, scan order
    uint8_t tabla_croma[64];
    int16_t escala[64];       // IDCT basis: 8u + x, in 1/32768
    uint32_t comando;         // 0 none, 1 decode, 2 quantisation, 3 scale, 4 other
    uint32_t esperadas;       // parameter words still expected
    uint32_t cuenta;          // esperadas - 1, 16 bits (status bits 0-15)
    uint32_t modo;            // command bits 25-28: bit15 flag, signed, depth (2 bits)
    uint32_t indice_tabla;
    uint32_t tabla_con_croma;
    uint32_t dma_entrada;
    uint32_t dma_salida;
    uint32_t bloque;          // within a colour macroblock, 0-5
    uint32_t en_bloque;
    uint32_t k;               // scan position
    uint32_t q;               // quantiser scale of the block
    int32_t coeficientes[64];
    int32_t bloques[6][64];   // Cr, Cb, Y1-Y4
    uint32_t *fifo;           // the output FIFO: 0 in a saved state
    uint64_t capacidad;
    uint64_t lectura;
    uint64_t escritura;
    uint32_t ultima;          // repeated when reading past the end
    uint8_t relleno[4];
};
static_assert(sizeof(MdecEstado) == 2136, "MdecEstado");

// Several seconds of 24-bit output; a larger FIFO or a stored count above it is refused.
static const uint64_t MDEC_FIFO_MAX_PALABRAS = 4u * 1024 * 1024;

extern const uint8_t MDEC_ZIGZAG[64];
MdecEstado *mdec_instancia(void);
void mdec_palabras(const uint32_t *p, uint32_t n);
void mdec_idct(const int16_t escala[64], const int32_t entrada[64], int32_t salida[64]);
// 1 when mdec_iniciar picked the AVX2 build of the IDCT and colour conversion (the
// machine has it and MDEC_SIN_AVX2 is off).
int mdec_usa_avx2(void);
uint32_t mdec_salida_leer(uint32_t *destino, uint32_t n);
uint64_t mdec_en_cola(void);
