// Runtime shared by translated code and the interpreter: dynamic calls, polls,
// COP0, division, stops.
#pragma once
#include <cstdint>

#include "nucleo/cpu.h"

typedef void (*FuncionHost)(CpuContexto *ctx);

struct FuncionTraducida {
    uint64_t direccion;  // guest entry, KSEG0 form
    FuncionHost funcion;
    uint32_t palabra0, palabra1;  // first two guest words as translated
};

struct ModuloTraducido {
    const char *nombre;
    uint32_t inicio, fin;  // KSEG0 form, fin exclusive
    uint32_t superpuesto;  // 1: overlay, identity checked by its first words
    uint32_t desplazamiento_disco;
    const FuncionTraducida *funciones;
    uint64_t cantidad;
};

struct GanchoNombrado {
    uint64_t direccion;
    const char *nombre;
    uint32_t (*antes)(CpuContexto *ctx);
    void (*despues)(CpuContexto *ctx);
};

struct PuntoParche {
    uint32_t direccion;
    uint32_t palabra_original;
    uint8_t tipo;      // 1 relocation, 2 card-count delta, 3 custom text
    uint8_t tabla;
    uint8_t registro;
    uint8_t cero;
};

extern uint32_t rt_ra_pendiente;
extern uint32_t rt_anidamiento_irq;
extern uint32_t rt_en_irq;
extern void (*rt_gancho_punto_seguro)(CpuContexto *ctx, uint32_t pc);
extern uint32_t (*rt_gancho_antes)(CpuContexto *ctx, uint32_t dir);
extern void (*rt_gancho_despues)(CpuContexto *ctx, uint32_t dir);
extern uint32_t rt_llamadas_modulo[64];
extern uint64_t rt_llamadas_dinamicas, rt_llamadas_sin_traducir, rt_retornos_distintos;

uint32_t rt_cantidad_modulos(void);
FuncionHost rt_buscar_funcion(CpuContexto *ctx, uint32_t dir);
int rt_entrada(CpuContexto *ctx, uint32_t indice);
void rt_sondear(CpuContexto *ctx);
void rt_jalr(CpuContexto *ctx, uint32_t destino);
void rt_jr(CpuContexto *ctx, uint32_t destino);
void rt_llamada_dinamica(CpuContexto *ctx, uint32_t destino, uint32_t ra_entrada);
[[noreturn]] void rt_reanudar(CpuContexto *ctx, uint32_t ra_entrada);
void rt_div(CpuContexto *ctx, uint32_t rs, uint32_t rt);
void rt_divu(CpuContexto *ctx, uint32_t rs, uint32_t rt);
void rt_break(CpuContexto *ctx, uint32_t pc, uint32_t codigo);
void rt_syscall(CpuContexto *ctx, uint32_t codigo);
[[noreturn]] void rt_no_traducible(CpuContexto *ctx, uint32_t pc, const char *motivo);
void rt_mtc0(CpuContexto *ctx, uint32_t reg, uint32_t v);
uint32_t rt_mfc0(CpuContexto *ctx, uint32_t reg);
void rt_rfe(CpuContexto *ctx);
uint32_t rt_llamar_gancho_antes(CpuContexto *ctx, uint32_t dir);
void rt_llamar_gancho_despues(CpuContexto *ctx, uint32_t dir);
void rt_reiniciar_anidamiento(void);

// Change detection (validity of translated functions against guest RAM).
void rt_invalidar_rango(uint32_t dir, uint32_t bytes);
void rt_reiniciar_vigencia(void);
void rt_revisar_cambios(CpuContexto *ctx);
void rt_solo_interprete(bool activo);  // every translation counts as not valid
int rt_funciones_cambiadas(void);      // functions whose validity is "changed"
extern uint64_t rt_detecciones;
