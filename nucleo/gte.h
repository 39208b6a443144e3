// Geometry coprocessor (COP2).
#pragma once
#include <cstdint>

struct CpuContexto;

struct GteSombraPantalla {
    int32_t x;  // SX * 65536
    int32_t y;  // SY * 65536
    uint16_t z; // matching SZ
    uint8_t cero;
    uint8_t relleno;
};

struct GteEstado {
    uint32_t datos[32];
    uint32_t control[32];
    uint32_t modo;                  // always 0 here (reset and save states only)
    GteSombraPantalla sombra[3];    // moves in step with SXY0-SXY2
};
static_assert(sizeof(GteEstado) == 296, "GteEstado is 296 bytes in the save state");

void gte_reiniciar(CpuContexto *ctx);
void gte_comando(CpuContexto *ctx, uint32_t comando);  // the instruction's low 25 bits
uint32_t gte_leer_datos(CpuContexto *ctx, uint32_t reg);     // MFC2 / SWC2
void gte_escribir_datos(CpuContexto *ctx, uint32_t reg, uint32_t v);  // MTC2 / LWC2
uint32_t gte_leer_control(CpuContexto *ctx, uint32_t reg);   // CFC2
void gte_escribir_control(CpuContexto *ctx, uint32_t reg, uint32_t v);  // CTC2

// The names translated code calls; the same operations as above.
inline void gte_mtc2(CpuContexto *ctx, uint32_t reg, uint32_t v) { gte_escribir_datos(ctx, reg, v); }
inline uint32_t gte_mfc2(CpuContexto *ctx, uint32_t reg) { return gte_leer_datos(ctx, reg); }
inline void gte_ctc2(CpuContexto *ctx, uint32_t reg, uint32_t v) { gte_escribir_control(ctx, reg, v); }
inline uint32_t gte_cfc2(CpuContexto *ctx, uint32_t reg) { return gte_leer_control(ctx, reg); }
