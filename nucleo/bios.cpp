// High-level BIOS core: kernel RAM layout, call dispatch of the A0/B0/C0 tables,
// SetConf, loading and running executables.
#include "nucleo/bios.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dispositivos/cdrom.h"
#include "nucleo/bios_biblioteca.h"
#include "nucleo/bios_interno.h"
#include "nucleo/bus.h"
#include "nucleo/dispositivos_nucleo.h"
#include "nucleo/estado.h"
#include "nucleo/interprete.h"
#include "nucleo/motor.h"
#include "nucleo/registro.h"
#include "nucleo/rt.h"

// Answers the guest's BIOS calls in host code. Guest RAM holds only tables, vectors and small
// stubs; a jump to one of them reaches bios_codigo_nucleo, which turns the address into a table
// and a number for bios_trampolin, and that passes it to bios_a0, bios_b0 or bios_c0. Arguments
// are read from the guest registers and results left in v0. The state shared with the other BIOS
// sources is the single struct bios, so bios_iniciar has to run before calls are served or a
// program is loaded.
static const char ETIQUETA[] = "bios";

uint64_t bios_llamadas_a0[256], bios_llamadas_b0[256], bios_llamadas_c0[256];
uint8_t bios_traza;
BiosEstado bios;
// One mark per table and function already warned about. It lies outside bios, so neither a restart
// nor a loaded state repeats the warnings.
static uint8_t bios_sin_implementar[3][256];

// Goes through the bus a byte at a time, so the address needs no alignment. The range is not
// checked here; bios_cargar_exe_pila tests it with rango_en_ram first.
void bios_copiar_a_juego(CpuContexto *ctx, uint32_t dir, const void *buf, size_t n) {
    const uint8_t *b = (const uint8_t *)buf;
    for (size_t i = 0; i < n; i++) bus_escribir8(ctx, dir + (uint32_t)i, b[i]);
}

void bios_copiar_de_juego(CpuContexto *ctx, uint32_t dir, void *buf, size_t n) {
    uint8_t *b = (uint8_t *)buf;
    for (size_t i = 0; i < n; i++) b[i] = (uint8_t)bus_leer8(ctx, dir + (uint32_t)i);
}

// The terminating zero is copied too, so the guest needs room for one byte more than the text.
void bios_texto_a_juego(CpuContexto *ctx, uint32_t dir, const char *texto) {
    bios_copiar_a_juego(ctx, dir, texto, strlen(texto) + 1);
}

// Leaves a terminated text whenever n is not 0, and returns its length. Longer texts are cut: a
// buffer of 96 takes 95 characters. A null guest address gives an empty text.
size_t bios_texto_de_juego(CpuContexto *ctx, uint32_t dir, char *buf, size_t n) {
    if (n == 0) return 0;
    buf[0] = 0;
    if (dir == 0 || n < 2) return 0;
    size_t i = 0;
    for (; i + 1 < n; i++) {
        char c = (char)bus_leer8(ctx, dir + (uint32_t)i);
        if (!c) break;
        buf[i] = c;
    }
    buf[i] = 0;
    return i;
}

// Gathers guest output into lines for the log. A line goes out at CR or LF, or when a character
// arrives with 159 already held, and that character then opens the next line. Empty lines are
// dropped, so CR followed by LF logs once. Tabs become spaces and other control characters are
// skipped.
void bios_tty_caracter(int c) {
    c &= 0xFF;
    uint32_t &n = bios.linea_longitud;
    if (n > 159) n = 159;  // a loaded state is outside input
    bool fin = c == '\n' || c == '\r';
    if (fin || n >= 159) {
        if (n) {
            bios.linea[n] = 0;
            registro_escribir(2, "juego", "%s", bios.linea);
        }
        n = 0;
        if (fin) return;
    }
    if (c == '\t') c = ' ';
    if (c < 32) return;
    bios.linea[n++] = (char)c;
}

// ---- Console input and output ----

static bool bios_std(CpuContexto *ctx, uint32_t n) {
    uint32_t *r = ctx->r;
    switch (n) {
    case 0: r[R_V0] = 0xFFFFFFFFu; return true;  // std_in_getchar: no console input
    case 1:                                        // std_out_putchar
        bios_tty_caracter((int)(r[R_A0] & 0xFF));
        r[R_V0] = r[R_A0] & 0xFF;
        return true;
    // With no console input the guest gets an empty line in its buffer.
    case 2:  // std_in_gets
        if (r[R_A0]) bus_escribir8(ctx, r[R_A0], 0);
        r[R_V0] = r[R_A0];
        return true;
    case 3: {  // std_out_puts
        char texto[512];
        size_t l = bios_texto_de_juego(ctx, r[R_A0], texto, sizeof texto);
        for (size_t i = 0; i < l; i++) bios_tty_caracter((unsigned char)texto[i]);
        bios_tty_caracter('\n');
        r[R_V0] = 1;
        return true;
    }
    default: return false;
    }
}

// ---- Executables ----

static uint32_t leer_u32(const uint8_t *p) {
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}

// Whether [dir, dir + n) lies inside the 2 MB of guest RAM (any mirror or segment),
// so a copy through the bus cannot reach I/O, the ROM or wrap around.
static bool rango_en_ram(uint32_t dir, uint64_t n) {
    uint32_t fisica = dir & 0x1FFFFFFFu;
    // The mask finds the offset within one 2 MB mirror. For 0x801FF000 the offset is 0x1FF000:
    // 0x1000 bytes end exactly at the limit and pass, one more is refused. The 64-bit sum cannot
    // wrap.
    return fisica < 0x800000u && (uint64_t)(fisica & 0x1FFFFFu) + n <= RAM_TAMANO;
}

// Clears whole words only, so one to three odd bytes at the end stay as they were.
static void borrar_bss(CpuContexto *ctx, uint32_t dir, uint32_t tamano) {
    if (!dir || tamano < 4) return;
    for (uint32_t i = 0; i < tamano / 4; i++) bus_escribir32(ctx, dir + 4 * i, 0);
}

uint32_t bios_cargar_exe(CpuContexto *ctx, const uint8_t *datos, size_t longitud) {
    return bios_cargar_exe_pila(ctx, datos, longitud, 0);
}

// Loads an executable and sets the registers for its entry, without running it. Returns the entry
// address, or 0 when it is refused. Both ranges are checked before the first write, so a refused
// file leaves guest memory and registers untouched.
uint32_t bios_cargar_exe_pila(CpuContexto *ctx, const uint8_t *datos, size_t longitud, uint32_t pila) {
    if (longitud < 2048 || memcmp(datos, "PS-X EXE", 8) != 0) return 0;
    uint32_t pc0 = leer_u32(datos + 0x10), gp0 = leer_u32(datos + 0x14);
    uint32_t texto = leer_u32(datos + 0x18), tamano = leer_u32(datos + 0x1C);
    uint32_t bss = leer_u32(datos + 0x28), bss_tamano = leer_u32(datos + 0x2C);
    uint32_t base = leer_u32(datos + 0x30), desplazamiento = leer_u32(datos + 0x34);
    // The header may promise more text than the file holds; what is copied is the smaller of the
    // two. The subtraction cannot wrap because files under 2048 bytes were refused above.
    uint64_t copiar = tamano < longitud - 2048 ? tamano : longitud - 2048;
    if (!rango_en_ram(texto, copiar)) {
        REG(0, "ejecutable: el texto %08X+%llX no cabe en la RAM", texto, (unsigned long long)copiar);
        return 0;
    }
    if (bss && bss_tamano >= 4 && !rango_en_ram(bss, bss_tamano & ~3u)) {
        REG(0, "ejecutable: el BSS %08X+%X no cabe en la RAM", bss, bss_tamano);
        return 0;
    }
    uint32_t *r = ctx->r;
    bios_copiar_a_juego(ctx, texto, datos + 2048, (size_t)copiar);
    // Code known from the old bytes at these addresses must not run in place of the new program.
    rt_invalidar_rango(texto, (uint32_t)copiar);
    borrar_bss(ctx, bss, bss_tamano);
    r[R_GP] = gp0;
    uint32_t sp = 0;
    // The stack comes from the caller, else from the header, else stays as it is; the default
    // serves only when sp is still 0. An sp that is kept also leaves the frame pointer alone.
    if (pila)
        sp = pila;
    else if (base)
        sp = base + desplazamiento;
    else if (!r[CPU_SP])
        sp = 0x801FFF00;
    if (sp) {
        r[CPU_SP] = sp;
        r[R_FP] = sp;
    }
    r[R_A0] = 1;
    r[R_A1] = 0;
    r[CPU_RA] = BIOS_RETORNO;
    ctx->pc = pc0;
    REG(2, "ejecutable: pc %08X gp %08X texto %08X+%X pila %08X", pc0, gp0, texto, (uint32_t)copiar, r[CPU_SP]);
    memx_tras_cargar_exe(ctx);
    return pc0;
}

// LoadExeHeader / LoadExeFile through the BIOS file layer.
static uint32_t bios_cargar_archivo_exe(CpuContexto *ctx, uint32_t nombre, uint32_t cabecera, bool con_texto) {
    uint32_t *r = ctx->r;
    uint32_t ra = r[CPU_RA], sp = r[CPU_SP];
    int32_t fd = bios_archivo_abrir(ctx, nombre, 1);
    if (fd < 0) return 0;
    // The header is read into guest memory below the stack pointer. The 2048 bytes end exactly at
    // (sp - 256) & ~3, where LoadAndExecute places its own header, so the two do not overlap.
    uint32_t buf = (sp - 2304) & ~3u;
    uint32_t bien = 0;
    // The constant is "PS-X" read as a little-endian word.
    if (bios_archivo_leer(ctx, fd, buf, 2048) == 2048 && bus_leer32(ctx, buf) == 0x582D5350u) {
        // Fifteen words from file offset 0x10 are copied, so offsets in the guest's header are
        // 0x10 lower than in the file: the text address at 0x18 lands at +8 and its size at +12.
        for (uint32_t i = 0; i < 15; i++) bus_escribir32(ctx, cabecera + 4 * i, bus_leer32(ctx, buf + 0x10 + 4 * i));
        bien = 1;
        if (con_texto) {
            uint32_t texto = bus_leer32(ctx, cabecera + 8), tamano = bus_leer32(ctx, cabecera + 12);
            bien = bios_archivo_leer(ctx, fd, texto, tamano) != -1;
        }
    }
    // Closed on every path, also when the header is refused.
    bios_archivo_cerrar(ctx, fd);
    r[CPU_RA] = ra;
    r[CPU_SP] = sp;
    return bien;
}

// Runs a loaded program as a nested call and returns to the caller with v0 at 1. The caller's ra,
// sp, fp, gp and s0 are kept in words 10 to 14 of the guest header, because the program is free to
// change the registers. They are read back from there afterwards, so the header must survive the
// run.
static void bios_ejecutar(CpuContexto *ctx, uint32_t cab, uint32_t arg1, uint32_t arg2) {
    uint32_t *r = ctx->r;
    bus_escribir32(ctx, cab + 40, r[CPU_RA]);
    bus_escribir32(ctx, cab + 44, r[CPU_SP]);
    bus_escribir32(ctx, cab + 48, r[R_FP]);
    bus_escribir32(ctx, cab + 52, r[R_GP]);
    bus_escribir32(ctx, cab + 56, r[R_S0]);
    uint32_t pc0 = bus_leer32(ctx, cab), gp0 = bus_leer32(ctx, cab + 4);
    uint32_t bss = bus_leer32(ctx, cab + 24), bss_tamano = bus_leer32(ctx, cab + 28);
    uint32_t base = bus_leer32(ctx, cab + 32), desplazamiento = bus_leer32(ctx, cab + 36);
    borrar_bss(ctx, bss, bss_tamano);
    // A stack base of 0 means the program goes on with the caller's stack.
    if (base) r[CPU_SP] = r[R_FP] = base + desplazamiento;
    r[R_GP] = gp0;
    r[R_A0] = arg1;
    r[R_A1] = arg2;
    r[R_A2] = r[R_A3] = 0;
    r[CPU_RA] = BIOS_RETORNO;
    // The nesting count is raised only around the guest run and must be lowered by the same amount
    // after it.
    rt_anidamiento_irq++;
    rt_jalr(ctx, pc0);
    rt_anidamiento_irq--;
    r[CPU_RA] = bus_leer32(ctx, cab + 40);
    r[CPU_SP] = bus_leer32(ctx, cab + 44);
    r[R_FP] = bus_leer32(ctx, cab + 48);
    r[R_GP] = bus_leer32(ctx, cab + 52);
    r[R_S0] = bus_leer32(ctx, cab + 56);
    r[R_V0] = 1;
}

// ---- GPU helpers of the A0 table ----

static void gp0(CpuContexto *ctx, uint32_t v) { bus_escribir32(ctx, 0x1F801810, v); }
static void gp1(CpuContexto *ctx, uint32_t v) { bus_escribir32(ctx, 0x1F801814, v); }

// Starts a copy from the CPU to video memory: the command, then the position from a0 and a1, then
// the size from a2 and a3. The GPU takes what follows on the port as pixels, so this goes before
// the data.
static void gpu_cabecera(CpuContexto *ctx, uint32_t *r) {
    gp0(ctx, 0xA0000000u);
    gp0(ctx, (r[R_A1] << 16) | (r[R_A0] & 0xFFFF));
    gp0(ctx, (r[R_A3] << 16) | (r[R_A2] & 0xFFFF));
}

// ---- Dispatch ----

[[noreturn]] static void inexistente(CpuContexto *ctx, uint32_t tabla, uint32_t n) {
    bios_error_fatal(ctx, "función inexistente (salto a 0)", tabla, n);
}

// Whole ranges go to their own sources first, then the kernel functions get their turn, and the
// switch takes what is left. A result of false means the function is not provided, and
// bios_trampolin then answers 0.
static bool bios_a0(CpuContexto *ctx, uint32_t numero) {
    uint32_t *r = ctx->r;
    if (numero <= 0x09) return bios_a0_archivos(ctx, numero);
    if ((numero >= 0x0A && numero <= 0x12) || (numero >= 0x15 && numero <= 0x39)) return bios_biblioteca(ctx, numero);
    if (numero >= 0x3B && numero <= 0x3E) return bios_std(ctx, numero - 0x3B);
    if (bios_nucleo_a0(ctx, numero)) return true;
    if (numero >= 0x5B && numero <= 0x6F) return bios_a0_dispositivos(ctx, numero);
    switch (numero) {
    // bios_error_fatal does not come back, so these cases need no return and do not run into the
    // next one.
    case 0x3A: bios_error_fatal(ctx, "SystemErrorExit", 0xA0, numero);
    case 0x40: bios_error_fatal(ctx, "SystemErrorUnresolvedException", 0xA0, numero);
    case 0x4F: case 0x50: case 0x52: case 0x53: case 0x9A: case 0x9B:
        bios_error_fatal(ctx, "SystemError", 0xA0, numero);
    case 0xA0: bios_error_fatal(ctx, "WarmBoot", 0xA0, numero);
    case 0xA1: bios_error_fatal(ctx, "SystemErrorBootOrDiskFailure", 0xA0, numero);
    case 0xB2: bios_error_fatal(ctx, "ioabort", 0xA0, numero);
    case 0x3F: r[R_V0] = (uint32_t)bios_printf(ctx); return true;
    case 0x41: r[R_V0] = bios_cargar_archivo_exe(ctx, r[R_A0], r[R_A1], false); return true;
    case 0x42: r[R_V0] = bios_cargar_archivo_exe(ctx, r[R_A0], r[R_A1], true); return true;
    case 0x43: bios_ejecutar(ctx, r[R_A0], r[R_A1], r[R_A2]); return true;
    // Functions answered with 0 and no other effect; they count as handled, so no warning is
    // logged.
    case 0x44: case 0x4E: case 0x57: case 0x58: case 0x59: case 0x5A: case 0x73: case 0x74: case 0x75: case 0x76:
    case 0x77: case 0x79: case 0x7A: case 0x7B: case 0x7D: case 0x7F: case 0x80: case 0x82: case 0x83: case 0x84:
    case 0x85: case 0x86: case 0x87: case 0x88: case 0x89: case 0x8A: case 0x8B: case 0x8C: case 0x8D: case 0x8E:
    case 0x8F: case 0x9E: case 0xB0: case 0xB1: case 0xB3:
        r[R_V0] = 0;
        return true;
    case 0x45: bios_iniciar_vectores(ctx); return true;
    case 0x46: {  // GPU_dw
        // The fifth argument lies on the guest stack, after the 16 bytes the MIPS calling
        // convention reserves for the first four.
        uint32_t fuente = bus_leer32(ctx, r[CPU_SP] + 16);
        gpu_cabecera(ctx, r);
        // Two 16-bit pixels go in each word: a 16 by 2 image takes 16 words. The result is the
        // address just past the last one.
        uint32_t n = (r[R_A3] & 0xFFFF) * (r[R_A2] & 0xFFFF) / 2;
        for (uint32_t i = 0; i < n; i++) gp0(ctx, bus_leer32(ctx, fuente + 4 * i));
        r[R_V0] = fuente + 4 * n;
        return true;
    }
    case 0x47: {  // gpu_send_dma
        uint32_t fuente = bus_leer32(ctx, r[CPU_SP] + 16);
        // A block is 16 words, or 32 pixels, and the count goes in the upper half of the size
        // register: 64 by 32 pixels make 64 blocks. Pixels beyond a whole block are not sent.
        uint32_t bloques = (((r[R_A3] & 0xFFFF) * (r[R_A2] & 0xFFFF)) >> 5) << 16;
        gpu_cabecera(ctx, r);
        gp1(ctx, 0x04000002);
        bus_escribir32(ctx, 0x1F8010F0, bus_leer32(ctx, 0x1F8010F0) | 0x800);
        bus_escribir32(ctx, 0x1F8010A0, fuente);
        bus_escribir32(ctx, 0x1F8010A4, bloques | 16);
        // Writing the control register starts the channel, so the direction, the enable bit, the
        // address and the size must already be set.
        bus_escribir32(ctx, 0x1F8010A8, 0x01000201);
        r[R_V0] = 0x1F801810;
        return true;
    }
    case 0x48: gp1(ctx, r[R_A0]); return true;
    case 0x49: gp0(ctx, r[R_A0]); r[R_V0] = 0; return true;
    case 0x4A:
        for (uint32_t i = 0; i < r[R_A1]; i++) gp0(ctx, bus_leer32(ctx, r[R_A0] + 4 * i));
        r[R_V0] = 0;
        return true;
    case 0x4B:
        gp1(ctx, 0x04000002);
        bus_escribir32(ctx, 0x1F8010F4, 0);
        bus_escribir32(ctx, 0x1F8010F0, bus_leer32(ctx, 0x1F8010F0) | 0x800);
        bus_escribir32(ctx, 0x1F8010A0, r[R_A0]);
        bus_escribir32(ctx, 0x1F8010A4, 0);
        // The same channel in linked-list mode: it follows the chain of packets from a0, so the
        // size register stays 0.
        bus_escribir32(ctx, 0x1F8010A8, 0x01000401);
        return true;
    case 0x4C:
        bus_escribir32(ctx, 0x1F8010A8, 0x401);
        gp1(ctx, 0x04000000);
        gp1(ctx, 0x02000000);
        gp1(ctx, 0x01000000);
        r[R_V0] = 0x1F801814;
        return true;
    case 0x4D: r[R_V0] = bus_leer32(ctx, 0x1F801814); return true;
    case 0x51: {  // LoadAndExecute
        // The header goes just below the stack, and a1 and a2 are saved before the load, whose
        // file calls may change registers.
        uint32_t cab = (r[CPU_SP] - 256) & ~3u;
        uint32_t base = r[R_A1], desplazamiento = r[R_A2];
        if (!bios_cargar_archivo_exe(ctx, r[R_A0], cab, true)) bios_error_fatal(ctx, "LoadAndExecute volvió", 0xA0, 0x51);
        // The caller's stack replaces the one from the file before bios_ejecutar reads these two
        // words. A program that returns has nowhere to go, hence the fatal error after it.
        bus_escribir32(ctx, cab + 32, base);
        bus_escribir32(ctx, cab + 36, desplazamiento);
        bios_ejecutar(ctx, cab, 1, 0);
        bios_error_fatal(ctx, "LoadAndExecute volvió", 0xA0, 0x51);
    }
    case 0x54: case 0x71: case 0x96: case 0x97: case 0x98: case 0x99: r[R_V0] = 1; return true;
    case 0x9C:
        bios_fijar_conf(ctx, r[R_A0], r[R_A1], r[R_A2]);
        bios_iniciar_dispositivos(ctx);
        return true;
    case 0x9D:
        if (r[R_A0]) bus_escribir32(ctx, r[R_A0], bios.eventos);
        if (r[R_A1]) bus_escribir32(ctx, r[R_A1], bios.hilos);
        if (r[R_A2]) bus_escribir32(ctx, r[R_A2], bios.pila_conf);
        return true;
    case 0x9F: {  // SetMemSize
        uint32_t mb = r[R_A0];
        if (mb != 2 && mb != 8) {
            r[R_V0] = 0xFFFFFFFFu;
            return true;
        }
        bus_escribir32(ctx, 0x60, mb);
        uint32_t v = bus_leer32(ctx, 0x1F801060);
        // Only the three size bits change: 0x800 stands for 2 MB and 0xA00 for 8 MB. The word at
        // 0x60 keeps the size in megabytes, which GetSystemInfo shifts to kilobytes, so 2 becomes
        // 2048.
        bus_escribir32(ctx, 0x1F801060, (v & ~0xE00u) | (mb == 2 ? 0x800u : 0xA00u));
        r[R_V0] = 0;
        return true;
    }
    case 0xA6: r[R_V0] = 2; return true;
    case 0xB4: {  // GetSystemInfo
        switch (r[R_A0]) {
        case 0: r[R_V0] = 0x19951204; break;
        case 1: r[R_V0] = 3; break;
        case 2: r[R_V0] = 0xBFC7FF32; break;
        case 5: r[R_V0] = bus_leer32(ctx, 0x60) << 10; break;
        default: r[R_V0] = 0; break;
        }
        return true;
    }
    default:
        if (numero > 0xB4) inexistente(ctx, 0xA0, numero);
        return bios_a0_cdrom_tarjetas(ctx, numero);
    }
}

static bool bios_b0(CpuContexto *ctx, uint32_t numero) {
    uint32_t *r = ctx->r;
    // File and console functions exist in both tables under different numbers: B0:35 is served as
    // A0:03.
    if (numero >= 0x32 && numero <= 0x3B) return bios_a0_archivos(ctx, numero - 0x32);
    if (numero >= 0x3C && numero <= 0x3F) return bios_std(ctx, numero - 0x3C);
    if (bios_nucleo_b0(ctx, numero)) return true;
    switch (numero) {
    case 0x01: return true;
    case 0x19: bios.salida_excepcion = r[R_A0]; r[R_V0] = 1; return true;
    case 0x0E: case 0x0F: case 0x10: return false;
    case 0x11: case 0x24: case 0x25: case 0x26: case 0x27: case 0x28: case 0x29: case 0x2C: case 0x2D: case 0x2E:
    case 0x2F: case 0x30: case 0x31:
        inexistente(ctx, 0xB0, numero);
    case 0x1A: case 0x1B: case 0x1C: case 0x1D: case 0x1E: case 0x1F: case 0x21: case 0x22: case 0x23: case 0x2A:
    case 0x2B: case 0x52: case 0x5A:
        bios_error_fatal(ctx, "SystemError", 0xB0, numero);
    case 0x51: r[R_V0] = (uint32_t)bios_krom2_direccion(r[R_A0] & 0xFFFF); return true;
    case 0x53: r[R_V0] = (uint32_t)bios_krom2_desplazamiento(r[R_A0] & 0xFFFF); return true;
    // These two hand the guest the addresses of the C0 and B0 tables that bios_iniciar_tablas
    // fills, so they must agree with it.
    case 0x56: r[R_V0] = 0x674; return true;
    case 0x57: r[R_V0] = 0x874; return true;
    default:
        if (numero >= 0x5E) inexistente(ctx, 0xB0, numero);
        return bios_b0_dispositivos(ctx, numero);
    }
}

static bool bios_c0(CpuContexto *ctx, uint32_t numero) {
    uint32_t *r = ctx->r;
    // The C0 table at 0x674 has 128 entries of four bytes and ends at 0x874, where B0 begins, so
    // C0:80 is the same entry as B0:00.
    if (numero >= 0x80) return bios_b0(ctx, numero - 0x80);
    if (bios_nucleo_c0(ctx, numero)) return true;
    switch (numero) {
    case 0x01: case 0x09: case 0x13: case 0x1B: return true;
    case 0x06: REG(1, "el juego llamó directamente al manejador de excepciones (se ignora)"); return true;
    case 0x07: bios_iniciar_vectores(ctx); return true;
    case 0x0B: bios_error_fatal(ctx, "SystemError", 0xC0, numero);
    case 0x0E: case 0x0F: case 0x10: case 0x11: case 0x14: r[R_V0] = 0; return true;
    case 0x12: bios_iniciar_dispositivos(ctx); return true;
    case 0x15: case 0x16: case 0x17: case 0x18: return false;
    case 0x19: {  // ioabort
        char a[96], b[96];
        bios_texto_de_juego(ctx, r[R_A0], a, sizeof a);
        bios_texto_de_juego(ctx, r[R_A1], b, sizeof b);
        REG(0, "ioabort: %s %s", a, b);
        bios_error_fatal(ctx, "ioabort", 0xC0, numero);
    }
    case 0x1C:  // AdjustA0Table
        // Copies the file and console entries of B0 over their A0 twins, so an entry the game has
        // replaced in B0 is also found through A0.
        for (uint32_t i = 0; i <= 9; i++) bus_escribir32(ctx, 0x200 + 4 * i, bus_leer32(ctx, 0x874 + 4 * (0x32 + i)));
        for (uint32_t i = 0; i < 4; i++) bus_escribir32(ctx, 0x200 + 4 * (0x3B + i), bus_leer32(ctx, 0x874 + 4 * (0x3C + i)));
        return true;
    default:
        if (numero >= 0x1E) inexistente(ctx, 0xC0, numero);
        return bios_c0_tarjetas(ctx, numero);
    }
}

// Common path of every BIOS call: counts it, charges 20 cycles, dispatches it and puts back the
// caller's sp and ra. A table other than A0 or B0 is treated as C0, and the number is cut to a
// byte to stay inside the 256-entry counters.
void bios_trampolin(CpuContexto *ctx, uint32_t tabla, uint32_t numero) {
    uint32_t *r = ctx->r;
    bios.llamadas++;
    ctx->ciclos += 20;
    // Copied first because the function may overwrite the argument registers, and the trace prints
    // them afterwards.
    uint32_t sp = r[CPU_SP], ra = r[CPU_RA], a[4] = {r[R_A0], r[R_A1], r[R_A2], r[R_A3]};
    uint32_t byte = tabla & 0xF0;
    numero &= 0xFF;
    bool hecho;
    int cual;
    if (byte == 0xA0) {
        bios_llamadas_a0[numero]++;
        cual = 0;
        hecho = bios_a0(ctx, numero);
    } else if (byte == 0xB0) {
        bios_llamadas_b0[numero]++;
        cual = 1;
        hecho = bios_b0(ctx, numero);
    } else {
        bios_llamadas_c0[numero]++;
        cual = 2;
        hecho = bios_c0(ctx, numero);
    }
    if (!hecho) {
        r[R_V0] = 0;
        if (!bios_sin_implementar[cual][numero]) {
            bios_sin_implementar[cual][numero] = 1;
            REG(1, "%02X:%02X %s sin implementar (devuelve 0)", byte, numero, bios_nombre_funcion(byte, numero));
        }
    }
    if (bios_traza)
        registro_escribir(2, "traza", "%02X:%02X %-28s (%08X, %08X, %08X, %08X) -> %08X  [ra %08X]", byte, numero,
                          bios_nombre_funcion(byte, numero), a[0], a[1], a[2], a[3], r[R_V0], ra);
    r[CPU_SP] = sp;
    r[CPU_RA] = ra;
}

void bios_llamar_vector(CpuContexto *ctx, uint32_t destino) { bios_trampolin(ctx, destino & 0xFF, ctx->r[R_T1] & 0xFF); }

// Maps a jump into kernel RAM to the host function behind that address. The ranges mirror what
// bios_iniciar_vectores and bios_iniciar_tablas write, so a change there has to be made here too.
void bios_codigo_nucleo(CpuContexto *ctx, uint32_t destino) {
    uint32_t a = destino & 0x1FFFFFFFu;
    uint32_t *r = ctx->r;
    if (a == 0xA0 || a == 0xB0 || a == 0xC0) {
        bios_trampolin(ctx, a, r[R_T1] & 0xFF);
        return;
    }
    // Stubs are 8 bytes apart, one per function: 0x17E8 is 0x1E8 past the B0 base, which gives
    // B0:3D.
    if (a >= 0x1000 && a < 0x1E00 && (a & 7) == 0) {
        if (a < 0x1600)
            bios_trampolin(ctx, 0xA0, (a - 0x1000) / 8);
        else if (a < 0x1A00)
            bios_trampolin(ctx, 0xB0, (a - 0x1600) / 8);
        else
            bios_trampolin(ctx, 0xC0, (a - 0x1A00) / 8);
        return;
    }
    if (a >= 0x1E00 && a < 0x2000 && (a & 7) == 0) {
        uint32_t n = (a - 0x1E00) / 8;
        // Targets of the three call vectors: 0x1E60 gives n = 12 and so table B0, with the
        // function number in t1 as usual.
        if (n >= 11 && n <= 13) {
            bios_trampolin(ctx, 0xA0 + (n - 11) * 0x10, r[R_T1] & 0xFF);
            return;
        }
        if (bios_manejador_nucleo(ctx, n)) return;
    }
    // The B0:5B entry points here. Games read that entry and add fixed offsets to it, so 0x3000 +
    // 0x884 arrives at 0x3884 below.
    if (a == 0x3000) {
        bios_trampolin(ctx, 0xB0, 0x5B);
        return;
    }
    if (a == 0x3884 || a == 0x3894 || a == 0x37A0) {
        if (a == 0x3884) bios.pad_lectura = 1;
        if (a == 0x3894) bios.pad_lectura = 0;
        if (bios_traza)
            registro_escribir(2, "traza", "%s  [ra %08X]",
                              a == 0x3884   ? "B(5Bh)+884h SetPadEnableFlag"
                              : a == 0x3894 ? "B(5Bh)+894h ClearPadEnableFlag"
                                            : "B(5Bh)+7A0h SetPadOutput",
                              r[CPU_RA]);
        return;
    }
    // Three devices with 80 bytes each: 0x5858 is device 1, offset 8.
    if (a >= 0x5800 && a < 0x58F0 && (a & 3) == 0) {
        r[R_V0] = bios_dispositivo(ctx, (a - 0x5800) / 80, (a - 0x5800) % 80);
        return;
    }
    // An unknown address acts as a function that returns 0. Only the first 16 are logged, so a
    // game that keeps jumping there does not flood the log.
    r[R_V0] = 0;
    static int avisos;
    if (avisos < 16) {
        avisos++;
        REG(0, "salto a la RAM del núcleo %08X sin función conocida (ra %08X)", destino, r[CPU_RA]);
    }
}

// Calls a guest function from host code and returns its v0. Only ra and sp are put back; the
// argument and temporary registers keep what the function left, so a caller that needs them must
// save them.
uint32_t bios_llamar_juego(CpuContexto *ctx, uint32_t dir, uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3) {
    uint32_t *r = ctx->r;
    uint32_t ra = r[CPU_RA], sp = r[CPU_SP];
    r[R_A0] = a0;
    r[R_A1] = a1;
    r[R_A2] = a2;
    r[R_A3] = a3;
    r[CPU_RA] = BIOS_RETORNO;
    rt_anidamiento_irq++;
    rt_jalr(ctx, dir);
    rt_anidamiento_irq--;
    r[CPU_RA] = ra;
    r[CPU_SP] = sp;
    return r[R_V0];
}

void bios_error_fatal(CpuContexto *ctx, const char *texto, uint32_t tabla, uint32_t numero) {
    // Static, so the text outlives this call once it is handed to motor_salir_fallo.
    static char t[128];
    snprintf(t, sizeof t, "%s en %02X:%02X %s (ra %08X)", texto, tabla & 0xF0, numero & 0xFF,
             bios_nombre_funcion(tabla, numero), ctx->r[CPU_RA]);
    REG(0, "%s", t);
    motor_salir_fallo(t);
}

// ---- Start-up ----

static void escribir32(CpuContexto *ctx, uint32_t dir, uint32_t v) { bus_escribir32(ctx, dir, v); }

void bios_iniciar_vectores(CpuContexto *ctx) {
    // MIPS code that loads 0xC80 into k0 and jumps there; it is placed at both 0 and 0x80.
    static const uint32_t VECTOR[4] = {0x3C1A0000, 0x275A0C80, 0x03400008, 0};
    for (uint32_t i = 0; i < 4; i++) {
        escribir32(ctx, 0x0000 + 4 * i, VECTOR[i]);
        escribir32(ctx, 0x0080 + 4 * i, VECTOR[i]);
    }
    // Each call vector loads its target, 0x1E58, 0x1E60 or 0x1E68, into t0 and jumps to it;
    // bios_codigo_nucleo recognises those addresses.
    const uint32_t entradas[3] = {0x24081E58, 0x24081E60, 0x24081E68};
    for (uint32_t t = 0; t < 3; t++) {
        escribir32(ctx, 0xA0 + 0x10 * t, entradas[t]);
        escribir32(ctx, 0xA4 + 0x10 * t, 0x01000008);
        escribir32(ctx, 0xA8 + 0x10 * t, 0);
        escribir32(ctx, 0xAC + 0x10 * t, 0);
    }
}

static void bios_iniciar_tablas(CpuContexto *ctx) {
    for (uint32_t n = 0; n < 192; n++) escribir32(ctx, 0x200 + 4 * n, 0x1000 + 8 * n);
    for (uint32_t n = 0; n < 128; n++) escribir32(ctx, 0x674 + 4 * n, 0x1A00 + 8 * n);
    for (uint32_t n = 0; n < 128; n++) escribir32(ctx, 0x874 + 4 * n, 0x1600 + 8 * n);
    // Two entries leave the regular pattern, so they are written after the loops that would
    // overwrite them. C0:06 gets 0xC80, the address the exception vector jumps to.
    escribir32(ctx, 0x874 + 4 * 0x5B, 0x3000);
    escribir32(ctx, 0x674 + 4 * 6, 0xC80);
    for (uint32_t a = 0x1000; a < 0x2000; a += 8) {
        // Every stub is a plain return with an empty delay slot, so the memory also holds valid
        // code.
        escribir32(ctx, a, 0x03E00008);
        escribir32(ctx, a + 4, 0);
    }
}

// Rebuilds the kernel's tables from nothing, dropping the events and threads the guest had. Zero
// asks for the default count, and larger requests are cut to 64 events and 8 threads, which keeps
// the tables inside the 8 KB cleared here.
void bios_fijar_conf(CpuContexto *ctx, uint32_t eventos, uint32_t hilos, uint32_t pila) {
    eventos = eventos == 0 ? 16 : eventos > 64 ? 64 : eventos;
    hilos = hilos == 0 ? 4 : hilos > 8 ? 8 : hilos;
    if (!pila) pila = 0x801FFF00;
    bios.eventos = eventos;
    bios.hilos = hilos;
    bios.pila_conf = pila;
    memset(ctx->ram + 0xE000, 0, 0x2000);
    // memset writes RAM behind the bus, so the interpreter has to be told that these bytes
    // changed.
    interp_invalidar_rango(0xE000, 0x2000);
    bios.dir_cadenas = 0x8000E000;
    bios.dir_proceso = 0x8000E020;
    bios.dir_hilos = 0x8000E024;
    bios.dir_eventos = 0x8000E024 + hilos * 192;
    // Free kernel memory begins after the events, rounded up to 16. With 4 threads and 16 events,
    // the events start at 0x8000E324 and end at 0x8000E4E4, which gives 0x8000E4F0.
    bios.memoria_nucleo = (bios.dir_eventos + eventos * 28 + 15) & ~15u;
    memset(ctx->ram + 0x100, 0, 0x58);
    interp_invalidar_rango(0x100, 0x58);
    // Each row is the place of a directory entry, the physical address of its table and the size
    // in bytes.
    const uint32_t tablas[][3] = {
        {0x100, 0xE000, 32}, {0x108, 0xE020, 4}, {0x110, 0xE024, hilos * 192},
        {0x120, bios.dir_eventos & 0x1FFFFFFF, eventos * 28}, {0x140, 0x5400, 704}, {0x150, 0x5000, 800},
    };
    for (const auto &t : tablas) {
        escribir32(ctx, t[0], t[1]);
        escribir32(ctx, t[0] + 4, t[2]);
    }
    escribir32(ctx, bios.dir_proceso, bios.dir_hilos & 0x1FFFFFFF);
    // The first thread is the running one, marked 0x4000; the others are marked free with 0x1000.
    for (uint32_t i = 0; i < hilos; i++) escribir32(ctx, bios.dir_hilos + 192 * i, i == 0 ? 0x4000 : 0x1000);
    bios_abrir_eventos_cd(ctx);
    bios_iniciar_nucleo(ctx);
}

// Power-on of the BIOS. The struct is cleared first, since the later steps fill it, and the first
// 64 KB of RAM are wiped before the vectors and tables are written there. The RAM must already be
// allocated.
void bios_iniciar(CpuContexto *ctx) {
    memset(&bios, 0, sizeof bios);
    bios.iniciado = 1;
    bios_biblioteca_estado = &bios.monton_inicio;  // heap, seed and strtok travel in BIO!
    bios_construir_rom(bios_rom);
    memset(ctx->ram, 0, 0x10000);
    interp_invalidar_todo();  // power-on: no decoded word survives
    bios_iniciar_vectores(ctx);
    escribir32(ctx, 0x60, 2);
    escribir32(ctx, 0x64, 0);
    escribir32(ctx, 0x68, 0xFF);
    bios_iniciar_tablas(ctx);
    bios.semilla = 0x24040001;
    for (uint32_t &f : bios.limpiar_al_irq) f = 1;
    bios.limpiar_pad = 1;
    bios.tarjeta_nueva[0] = bios.tarjeta_nueva[1] = 1;
    bios.tarjeta_estado[0] = bios.tarjeta_estado[1] = 1;
    bios.bloque_busqueda = -1;
    bios_fijar_conf(ctx, 16, 4, 0x801FFF00);
    bios_iniciar_dispositivos(ctx);
    ctx->cop0[COP0_SR] = 0x40000401;
}

// ---- Boot from the disc ----

// Value of "KEY = value" in SYSTEM.CNF: the key at the start of a line, blanks around
// "=", the value up to the line's end without trailing blanks. False when missing.
static bool valor_conf(const char *texto, const char *clave, char *valor, size_t n) {
    size_t largo = strlen(clave);
    for (const char *p = texto; p; p = strchr(p, '\n'), p = p ? p + 1 : nullptr) {
        if (strncmp(p, clave, largo) != 0) continue;
        const char *q = p + largo;
        while (*q == ' ' || *q == '\t') q++;
        // A longer key that merely begins with this one is passed over here. When no line matches,
        // valor is left untouched, and the disc boot relies on that for its default path.
        if (*q != '=') continue;
        q++;
        while (*q == ' ' || *q == '\t') q++;
        size_t i = 0;
        for (; q[i] && q[i] != '\r' && q[i] != '\n' && i + 1 < n; i++) valor[i] = q[i];
        while (i && (valor[i - 1] == ' ' || valor[i - 1] == '\t')) i--;
        valor[i] = 0;
        return true;
    }
    return false;
}

// Numbers in SYSTEM.CNF are hexadecimal: "EVENT = 10" asks for 16. Text that is not a number gives
// 0, which bios_fijar_conf turns into the default.
static uint32_t hexadecimal(const char *t) { return (uint32_t)strtoul(t, nullptr, 16); }

// The same bound as an --exe file: 2 MB of RAM and the header.
static const uint32_t ARRANQUE_MAXIMO = RAM_TAMANO + 2048;

uint32_t bios_arrancar_disco(CpuContexto *ctx) {
    char boot[96] = "cdrom:PSX.EXE;1";
    uint32_t tcb = 4, evento = 16, pila = 0x801FFF00;
    uint32_t lba, tamano;
    uint8_t sector[2048];
    // Only the first sector of SYSTEM.CNF is read, so keys beyond 2048 bytes are not seen.
    if (cdrom_buscar_archivo("SYSTEM.CNF", &lba, &tamano) != 0 || cdrom_leer_sector_datos((int32_t)lba, sector) != 0) {
        REG(1, "el disco no tiene SYSTEM.CNF: se intenta PSX.EXE");
    } else {
        char texto[2049];
        size_t n = tamano < 2048 ? tamano : 2048;
        memcpy(texto, sector, n);
        texto[n] = 0;
        char v[32];
        valor_conf(texto, "BOOT", boot, sizeof boot);
        if (valor_conf(texto, "TCB", v, sizeof v)) tcb = hexadecimal(v);
        if (valor_conf(texto, "EVENT", v, sizeof v)) evento = hexadecimal(v);
        if (valor_conf(texto, "STACK", v, sizeof v)) pila = hexadecimal(v);
    }
    // "cdrom:\\PROG.EXE;1 argument": the argument text goes to 0x80000180.
    for (uint32_t a = 0x180; a < 0x200; a += 4) bus_escribir32(ctx, 0x80000000u + a, 0);
    // The path is cut at the first blank. The rest fits the 128 bytes cleared above, since boot
    // holds at most 95 characters.
    if (char *espacio = strchr(boot, ' ')) {
        *espacio = 0;
        const char *argumento = espacio + 1;
        while (*argumento == ' ') argumento++;
        if (*argumento) bios_texto_a_juego(ctx, 0x80000180u, argumento);
    }
    const char *p = strchr(boot, ':');
    p = p ? p + 1 : boot;
    while (*p == '\\' || *p == '/') p++;
    char ruta[96];
    size_t i = 0;
    // Drops the version after ";" and turns backslashes round: "cdrom:\DIR\PROG.EXE;1" becomes
    // "DIR/PROG.EXE".
    for (; p[i] && p[i] != ';' && i + 1 < sizeof ruta; i++) ruta[i] = p[i] == '\\' ? '/' : p[i];
    ruta[i] = 0;
    if (cdrom_buscar_archivo(ruta, &lba, &tamano) != 0 || tamano < 2048 || tamano > ARRANQUE_MAXIMO) {
        REG(0, "no se encuentra el ejecutable de arranque «%s» en el disco", ruta);
        return 0;
    }
    uint8_t *datos = (uint8_t *)malloc(tamano);
    if (!datos) return 0;
    for (uint32_t hecho = 0; hecho < tamano; hecho += 2048) {
        if (cdrom_leer_sector_datos((int32_t)(lba + hecho / 2048), sector) != 0) {
            REG(0, "arranque desde el disco: no se pudo leer «%s»", ruta);
            free(datos);
            return 0;
        }
        // The last sector is copied only up to the end of the file, because the buffer is exactly
        // that long.
        memcpy(datos + hecho, sector, tamano - hecho < 2048 ? tamano - hecho : 2048);
    }
    // Done before the load: it clears kernel memory, which must not happen over a loaded program,
    // and it replaces a stack of 0 with the default that the load then uses.
    bios_fijar_conf(ctx, evento, tcb, pila);
    REG(2, "arranque desde el disco: %s (EVENT %u, TCB %u, STACK %08X)", ruta, bios.eventos,
        bios.hilos, bios.pila_conf);
    uint32_t pc = bios_cargar_exe_pila(ctx, datos, tamano, bios.pila_conf);
    free(datos);
    return pc;
}

// Saves or loads the whole struct as raw bytes, so its layout is part of the saved format.
void bios_estado(FlujoEstado *f) {
    estado_seccion(f, ETIQUETA_BIO, 2);
    estado_bytes(f, &bios, sizeof bios);
    if (estado_leyendo(f)) {
        // Outside input: keep the texts terminated and the indices in range.
        if (bios.linea_longitud > 159) bios.linea_longitud = 159;
        bios.linea[159] = 0;
        bios.patron[63] = 0;
        bios.directorio_cd[63] = 0;
        if (bios.bloque_busqueda != 16) bios.bloque_busqueda = -1;
        if (bios.marco_busqueda > 16) bios.marco_busqueda = 16;
        if (bios.eventos > 64) bios.eventos = 64;
        if (bios.hilos > 8) bios.hilos = 8;
    }
}
