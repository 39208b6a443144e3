// Save-state stream: one serializer per device, run in four passes (measure, write,
// read, hash).
#pragma once
#include <cstddef>
#include <cstdint>

#include "nucleo/cpu.h"

struct FlujoEstado {
    uint32_t modo;       // 0 write, measure or hash; 1 read
    uint8_t *datos;      // none when measuring or hashing
    uint64_t posicion;
    uint64_t capacidad;
    uint64_t huella;     // FNV-1a 64 of every byte passed
    uint32_t error;      // once set, every later operation does nothing
};

// Tags are the four characters as a number, so "CPU!" stands as "!UPC" in a stream.
constexpr uint32_t estado_etiqueta(const char (&s)[5]) {
    return ((uint32_t)(uint8_t)s[0] << 24) | ((uint32_t)(uint8_t)s[1] << 16) | ((uint32_t)(uint8_t)s[2] << 8) |
           (uint32_t)(uint8_t)s[3];
}
constexpr uint32_t ETIQUETA_CPU = estado_etiqueta("CPU!");
constexpr uint32_t ETIQUETA_IRQ = estado_etiqueta("IRQ!");
constexpr uint32_t ETIQUETA_DMA = estado_etiqueta("DMA!");
constexpr uint32_t ETIQUETA_TMR = estado_etiqueta("TMR!");
constexpr uint32_t ETIQUETA_PLN = estado_etiqueta("PLN!");
constexpr uint32_t ETIQUETA_BIO = estado_etiqueta("BIO!");
constexpr uint32_t ETIQUETA_GPU = estado_etiqueta("GPU!");
constexpr uint32_t ETIQUETA_SPU = estado_etiqueta("SPU!");
constexpr uint32_t ETIQUETA_CDR = estado_etiqueta("CDR!");
constexpr uint32_t ETIQUETA_MDC = estado_etiqueta("MDC!");
constexpr uint32_t ETIQUETA_SIO = estado_etiqueta("SIO!");

void estado_bytes(FlujoEstado *f, void *p, uint64_t n);
void estado_seccion(FlujoEstado *f, uint32_t etiqueta, uint32_t version);
// Reads or writes a section header and gives the version found (the given one when
// writing); 0 when the tag is wrong or the version newer.
uint32_t estado_seccion_version(FlujoEstado *f, uint32_t etiqueta, uint32_t version);
static inline bool estado_leyendo(const FlujoEstado *f) { return f->modo == 1; }
static inline void estado_fallar(FlujoEstado *f) { f->error = 1; }

uint64_t estado_escribir(uint8_t *buffer, uint64_t capacidad);
int estado_cargar(const uint8_t *buffer, uint64_t longitud);
// The same, but a state that fails to load leaves the machine as it was (the running
// state is kept in memory first); stops the engine when even that cannot be put back.
int estado_cargar_protegido(const uint8_t *buffer, uint64_t longitud);
// Sizes the protected load's backup and touches its pages now (0, or -1 without
// memory), so a caller that will restore soon pays that outside the restore.
int estado_preparar_respaldo(void);
uint64_t estado_huella(void);
void estado_cpu(FlujoEstado *f);

extern void (*estado_extension)(FlujoEstado *f);

int motor_cargar_estado_archivo(CpuContexto *ctx, const char *ruta, uint32_t *pc);
void motor_pedir_guardado(const char *ruta);
// The same, only when the one-shot safe-point slot is free: 0 armed, -1 busy.
int motor_pedir_guardado_libre(const char *ruta);
void motor_guardar_estado_archivo(CpuContexto *ctx, uint32_t pc);
// Exit report line when --guardar-estado asked for a state that was not written.
void estado_informe_guardado(void);
