// Extended memory (16 MB at guest 0x81000000) for enlarged per-card tables and the
// mod layer's own texts.
#pragma once
#include <cstddef>
#include <cstdint>

#include "nucleo/cpu.h"
#include "nucleo/rt.h"

struct FlujoEstado;

static const uint32_t MEMX_BASE = 0x81000000u;

extern int32_t memx_total_cartas;
extern uint32_t memx_debe_mover;
extern int32_t memx_delta_cartas;
extern uint32_t memx_reubicacion[8];
extern uint32_t memx_textos_activos;
extern void (*memx_gancho_tras_mover)(CpuContexto *ctx);

int memx_reservar(void);
void memx_fijar_total_cartas(int32_t n, int32_t mover_igual);
void memx_tras_cargar_exe(CpuContexto *ctx);
void memx_mover_tablas(CpuContexto *ctx);
uint32_t memx_direccion_tabla(int t, uint32_t carta);
int memx_cartas_activas(void);
extern bool memx_en_uso;
uint32_t memx_bytes_usados(void);
int memx_guardar_texto(uint32_t id, const uint8_t *bytes, size_t longitud);
uint32_t memx_texto_propio(uint32_t id);
uint32_t memx_sustituir_texto(uint32_t id, uint32_t direccion);
const PuntoParche *memx_buscar_parche(uint32_t dir, uint32_t palabra);
uint64_t memx_huella(uint64_t semilla);
void memx_estado(FlujoEstado *f, uint32_t version_cpu);

// The patch table of the translation in force (sorted by address); none when no
// translation is linked in, and then the tables are never moved.
void memx_fijar_parches(const PuntoParche *parches, uint32_t cantidad);
// Bit of an instruction address in the patch bitmap (built on first use).
bool memx_pc_parcheado(uint32_t pc);
// Result of a patched instruction that writes a register (interpreter side), from the
// values rs and the record's text-id register had before the instruction ran.
uint32_t memx_aplicar_parche(const PuntoParche *p, uint32_t ins, uint32_t resultado, uint32_t rs_antes,
                             uint32_t registro_antes);
// Drops every table, text and offset (a new run in the same process).
void memx_reiniciar(void);
