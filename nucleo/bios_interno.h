// The BIOS record and helpers shared by the BIOS's files.
#pragma once
#include <cstddef>
#include <cstdint>

#include "nucleo/cpu.h"

// Saved whole, raw, as the "BIO!" section: the layout is the state format.
struct BiosEstado {
    uint32_t iniciado;             // 0x000
    uint32_t eventos;              // 0x004 event control blocks (1-64)
    uint32_t hilos;                // 0x008 thread control blocks (1-8)
    uint32_t pila_conf;            // 0x00C stack top of SetConf
    uint32_t dir_eventos;          // 0x010
    uint32_t dir_hilos;            // 0x014
    uint32_t dir_cadenas;          // 0x018 exception chain heads
    uint32_t dir_proceso;          // 0x01C
    uint32_t memoria_nucleo;       // 0x020 next free kernel-memory address
    uint32_t salida_excepcion;     // 0x024 exit-from-exception buffer
    uint32_t limpiar_al_irq[4];    // 0x028 root counters 0-2 and VBlank
    uint32_t auto_reconocer[11];   // 0x038 interrupt lines 0-10
    uint32_t limpiar_pad;          // 0x064
    uint32_t pad_buffer[2];        // 0x068
    uint32_t pad_tamano[2];        // 0x070
    uint32_t pad_lectura;          // 0x078
    uint32_t pad_servicio;         // 0x07C
    uint32_t pad_botones_viejo;    // 0x080
    uint32_t tarjetas_iniciadas;   // 0x084
    uint32_t tarjetas_servicio;    // 0x088
    uint32_t tarjeta_nueva[2];     // 0x08C
    uint32_t tarjeta_nueva_vista;  // 0x094
    uint32_t tarjeta_estado[2];    // 0x098
    uint32_t auto_formato;         // 0x0A0
    uint32_t busca_borrados;       // 0x0A4
    uint32_t puerto_ultimo;        // 0x0A8
    uint32_t tarjeta_escrita[2];   // 0x0AC
    uint32_t cuadros_escrita[2];   // 0x0B4
    uint32_t operacion[2][7];      // 0x0BC
    uint32_t ultimo_error;         // 0x0F4
    int32_t bloque_busqueda;       // 0x0F8 -1, or 16: the search's own block at 0x800056C0
    uint32_t marco_busqueda;       // 0x0FC
    uint32_t puerto_busqueda;      // 0x100
    uint32_t busqueda_empezada;    // 0x104
    char patron[64];               // 0x108
    char directorio_cd[64];        // 0x148
    uint32_t linea_longitud;       // 0x188
    char linea[160];               // 0x18C
    uint32_t monton_inicio;        // 0x22C
    uint32_t monton_fin;           // 0x230
    uint32_t semilla;              // 0x234
    uint32_t strtok_posicion;      // 0x238
    uint32_t llamadas;             // 0x23C
};
static_assert(sizeof(BiosEstado) == 576, "BIO! is 576 bytes");
static_assert(offsetof(BiosEstado, monton_inicio) == 0x22C && offsetof(BiosEstado, llamadas) == 0x23C,
              "the library's words and the call count stand where the state format puts them");

extern BiosEstado bios;

// Copies at most n-1 characters and a terminator: guest paths are cut, not refused.
inline void bios_copiar_texto(char *destino, size_t n, const char *origen) {
    size_t i = 0;
    for (; i + 1 < n && origen[i]; i++) destino[i] = origen[i];
    destino[i] = 0;
}

enum : uint32_t { R_V0 = 2, R_A0 = 4, R_A1 = 5, R_A2 = 6, R_A3 = 7, R_T1 = 9, R_S0 = 16, R_GP = 28, R_FP = 30 };

// Kernel (events, interrupt chains, syscalls, timers).
void bios_iniciar_nucleo(CpuContexto *ctx);
void bios_abrir_eventos_cd(CpuContexto *ctx);
void bios_cerrar_eventos_cd(CpuContexto *ctx);
bool bios_nucleo_a0(CpuContexto *ctx, uint32_t numero);
bool bios_nucleo_b0(CpuContexto *ctx, uint32_t numero);
bool bios_nucleo_c0(CpuContexto *ctx, uint32_t numero);
bool bios_manejador_nucleo(CpuContexto *ctx, uint32_t n);
void bios_entregar_evento(CpuContexto *ctx, uint32_t clase, uint32_t spec);
uint32_t bios_abrir_evento(CpuContexto *ctx, uint32_t clase, uint32_t spec, uint32_t modo, uint32_t manejador);
void bios_poner_manejador(CpuContexto *ctx, uint32_t prioridad, uint32_t registro);
uint32_t bios_quitar_manejador(CpuContexto *ctx, uint32_t prioridad, uint32_t registro);
void bios_volver_de_excepcion(CpuContexto *ctx);
void bios_fijar_conf(CpuContexto *ctx, uint32_t eventos, uint32_t hilos, uint32_t pila);
void bios_iniciar_vectores(CpuContexto *ctx);

// File layer and devices.
void bios_iniciar_dispositivos(CpuContexto *ctx);
bool bios_a0_archivos(CpuContexto *ctx, uint32_t numero);
bool bios_a0_dispositivos(CpuContexto *ctx, uint32_t numero);
bool bios_b0_dispositivos(CpuContexto *ctx, uint32_t numero);
bool bios_a0_cdrom_tarjetas(CpuContexto *ctx, uint32_t numero);
uint32_t bios_dispositivo(CpuContexto *ctx, uint32_t dispositivo, uint32_t ranura);
int32_t bios_archivo_abrir(CpuContexto *ctx, uint32_t ruta, uint32_t modo);
int32_t bios_archivo_leer(CpuContexto *ctx, int32_t descriptor, uint32_t buffer, uint32_t n);
int32_t bios_archivo_cerrar(CpuContexto *ctx, int32_t descriptor);

// Pads and memory cards: the "bu" device, the card and pad functions of the tables
// and the per-frame service of kernel handler 8.
uint32_t bios_dispositivo_bu(CpuContexto *ctx, uint32_t ranura);
bool bios_a0_tarjetas(CpuContexto *ctx, uint32_t numero);
bool bios_b0_tarjetas(CpuContexto *ctx, uint32_t numero);
bool bios_c0_tarjetas(CpuContexto *ctx, uint32_t numero);
void bios_servicio_cuadro(CpuContexto *ctx);
