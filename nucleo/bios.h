// High-level BIOS: the console's BIOS services answered by host code.
#pragma once
#include <cstddef>
#include <cstdint>

#include "nucleo/cpu.h"

struct FlujoEstado;

static const uint32_t BIOS_RETORNO = 0x80001E00u;  // ra of every BIOS call into guest code

extern uint64_t bios_llamadas_a0[256], bios_llamadas_b0[256], bios_llamadas_c0[256];
extern uint8_t bios_traza;

void bios_iniciar(CpuContexto *ctx);
uint32_t bios_arrancar_disco(CpuContexto *ctx);
uint32_t bios_cargar_exe(CpuContexto *ctx, const uint8_t *datos, size_t longitud);
uint32_t bios_cargar_exe_pila(CpuContexto *ctx, const uint8_t *datos, size_t longitud, uint32_t pila);
void bios_llamar_vector(CpuContexto *ctx, uint32_t destino);
void bios_trampolin(CpuContexto *ctx, uint32_t tabla, uint32_t numero);
void bios_codigo_nucleo(CpuContexto *ctx, uint32_t destino);
void bios_syscall(CpuContexto *ctx, uint32_t codigo);
void bios_interrupcion(CpuContexto *ctx);
void bios_estado(FlujoEstado *f);
uint32_t bios_llamar_juego(CpuContexto *ctx, uint32_t dir, uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3);
[[noreturn]] void bios_error_fatal(CpuContexto *ctx, const char *texto, uint32_t tabla, uint32_t numero);
const char *bios_nombre_funcion(uint32_t tabla, uint32_t numero);

void bios_copiar_a_juego(CpuContexto *ctx, uint32_t dir, const void *buf, size_t n);
void bios_copiar_de_juego(CpuContexto *ctx, uint32_t dir, void *buf, size_t n);
void bios_texto_a_juego(CpuContexto *ctx, uint32_t dir, const char *texto);
size_t bios_texto_de_juego(CpuContexto *ctx, uint32_t dir, char *buf, size_t n);

// String, memory, number, sorting and heap functions of the A0 table (0x0A-0x12,
// 0x15-0x39); true when the number was handled.
bool bios_biblioteca(CpuContexto *ctx, uint32_t numero);

// Console line: guest text output becomes log lines with the tag "juego".
void bios_tty_caracter(int c);
int bios_printf(CpuContexto *ctx);

// The 512 KB ROM image read by the bus, with the ID text and the Shift-JIS font.
extern uint8_t bios_rom[512 * 1024];
void bios_construir_rom(uint8_t *imagen);
int32_t bios_indice_sjis(uint32_t codigo);
int32_t bios_krom2_direccion(uint32_t codigo);
int32_t bios_krom2_desplazamiento(uint32_t codigo);
