// High-level BIOS core: kernel RAM layout, call dispatch of the A0/B0/C0 tables,
// loading of executables.
#include "nucleo/bios.h"

#include <cstdio>
#include <cstring>

#include "nucleo/bus.h"
#include "nucleo/estado.h"
#include "nucleo/motor.h"
#include "nucleo/registro.h"
#include "nucleo/rt.h"

static const char ETIQUETA[] = "bios";

uint64_t bios_llamadas_a0[256], bios_llamadas_b0[256], bios_llamadas_c0[256];
uint8_t bios_traza;
static uint8_t bios_sin_implementar[3][256];

// The saved BIOS record: 576 bytes, written raw into the BIO! section.
static uint32_t bios_palabras[576 / 4];
enum {
    BIOS_LLAMADAS = 0x23C / 4,
    BIOS_LINEA_LONGITUD = 0x188 / 4,
};
static char *linea_tty(void) { return (char *)&bios_palabras[0x18C / 4]; }

enum : uint32_t { A0 = 4, A1 = 5, A2 = 6, A3 = 7, V0 = 2, T1 = 9 };

void bios_copiar_a_juego(CpuContexto *ctx, uint32_t dir, const void *buf, size_t n) {
    const uint8_t *b = (const uint8_t *)buf;
    for (size_t i = 0; i < n; i++) bus_escribir8(ctx, dir + (uint32_t)i, b[i]);
}

void bios_copiar_de_juego(CpuContexto *ctx, uint32_t dir, void *buf, size_t n) {
    uint8_t *b = (uint8_t *)buf;
    for (size_t i = 0; i < n; i++) b[i] = (uint8_t)bus_leer8(ctx, dir + (uint32_t)i);
}

void bios_texto_a_juego(CpuContexto *ctx, uint32_t dir, const char *texto) {
    bios_copiar_a_juego(ctx, dir, texto, strlen(texto) + 1);
}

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

void bios_tty_caracter(int c) {
    c &= 0xFF;
    uint32_t &n = bios_palabras[BIOS_LINEA_LONGITUD];
    char *linea = linea_tty();
    if (n > 159) n = 159;  // a loaded state is outside input
    bool fin = c == '\n' || c == '\r';
    if (fin || n >= 159) {
        if (n) {
            linea[n] = 0;
            registro_escribir(2, "juego", "%s", linea);
        }
        n = 0;
        if (fin) return;
    }
    if (c == '\t') c = ' ';
    if (c < 32) return;
    linea[n++] = (char)c;
}

static bool bios_a0(CpuContexto *ctx, uint32_t numero) {
    uint32_t *r = ctx->r;
    if ((numero >= 0x0A && numero <= 0x12) || (numero >= 0x15 && numero <= 0x39)) return bios_biblioteca(ctx, numero);
    switch (numero) {
    case 0x06: {  // exit
        static char texto[64];
        snprintf(texto, sizeof texto, "el juego llamó a exit(%d)", (int)r[A0]);
        REG(1, "%s (ra %08X)", texto, r[CPU_RA]);
        motor_salir(texto);
    }
    case 0x3C:  // std_out_putchar
        bios_tty_caracter((int)(r[A0] & 0xFF));
        r[V0] = r[A0] & 0xFF;
        return true;
    case 0x3E: {  // std_out_puts
        char texto[512];
        size_t l = bios_texto_de_juego(ctx, r[A0], texto, sizeof texto);
        for (size_t i = 0; i < l; i++) bios_tty_caracter((unsigned char)texto[i]);
        bios_tty_caracter('\n');
        r[V0] = 1;
        return true;
    }
    case 0x3F: r[V0] = (uint32_t)bios_printf(ctx); return true;
    default: return false;
    }
}

static bool bios_b0(CpuContexto *ctx, uint32_t numero) {
    switch (numero) {
    case 0x51: ctx->r[V0] = (uint32_t)bios_krom2_direccion(ctx->r[A0] & 0xFFFF); return true;
    case 0x53: ctx->r[V0] = (uint32_t)bios_krom2_desplazamiento(ctx->r[A0] & 0xFFFF); return true;
    case 0x38: return bios_a0(ctx, 0x06);
    case 0x3D: return bios_a0(ctx, 0x3C);
    case 0x3F: return bios_a0(ctx, 0x3E);
    default: return false;
    }
}

static bool bios_c0(CpuContexto *ctx, uint32_t numero) {
    if (numero >= 0x80) return bios_b0(ctx, numero - 0x80);
    return false;
}

const char *bios_nombre_funcion(uint32_t tabla, uint32_t numero) { return "?"; }

void bios_trampolin(CpuContexto *ctx, uint32_t tabla, uint32_t numero) {
    uint32_t *r = ctx->r;
    bios_palabras[BIOS_LLAMADAS]++;
    ctx->ciclos += 20;
    uint32_t sp = r[CPU_SP], ra = r[CPU_RA], a[4] = {r[A0], r[A1], r[A2], r[A3]};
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
        r[V0] = 0;
        if (!bios_sin_implementar[cual][numero]) {
            bios_sin_implementar[cual][numero] = 1;
            REG(1, "%02X:%02X %s sin implementar (devuelve 0)", byte, numero, bios_nombre_funcion(byte, numero));
        }
    }
    if (bios_traza)
        registro_escribir(2, "traza", "%02X:%02X %-28s (%08X, %08X, %08X, %08X) -> %08X  [ra %08X]", byte, numero,
                          bios_nombre_funcion(byte, numero), a[0], a[1], a[2], a[3], r[V0], ra);
    r[CPU_SP] = sp;
    r[CPU_RA] = ra;
}

void bios_llamar_vector(CpuContexto *ctx, uint32_t destino) {
    bios_trampolin(ctx, destino & 0xFF, ctx->r[T1] & 0xFF);
}

void bios_codigo_nucleo(CpuContexto *ctx, uint32_t destino) {
    uint32_t a = destino & 0x1FFFFFFFu;
    if (a == 0xA0 || a == 0xB0 || a == 0xC0) {
        bios_trampolin(ctx, a, ctx->r[T1] & 0xFF);
        return;
    }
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
        if (n >= 11 && n <= 13) {
            bios_trampolin(ctx, 0xA0 + (n - 11) * 0x10, ctx->r[T1] & 0xFF);
            return;
        }
    }
    ctx->r[V0] = 0;
    static int avisos;
    if (avisos < 16) {
        avisos++;
        REG(0, "salto a la RAM del núcleo %08X sin función conocida (ra %08X)", destino, ctx->r[CPU_RA]);
    }
}

void bios_syscall(CpuContexto *ctx, uint32_t codigo) {}
void bios_interrupcion(CpuContexto *ctx) {}

uint32_t bios_llamar_juego(CpuContexto *ctx, uint32_t dir, uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3) {
    uint32_t *r = ctx->r;
    uint32_t ra = r[CPU_RA], sp = r[CPU_SP];
    r[A0] = a0;
    r[A1] = a1;
    r[A2] = a2;
    r[A3] = a3;
    r[CPU_RA] = BIOS_RETORNO;
    rt_anidamiento_irq++;
    rt_jalr(ctx, dir);
    rt_anidamiento_irq--;
    r[CPU_RA] = ra;
    r[CPU_SP] = sp;
    return r[V0];
}

void bios_error_fatal(CpuContexto *ctx, const char *texto, uint32_t tabla, uint32_t numero) {
    static char t[128];
    snprintf(t, sizeof t, "%s en %02X:%02X %s (ra %08X)", texto, tabla & 0xF0, numero & 0xFF,
             bios_nombre_funcion(tabla, numero), ctx->r[CPU_RA]);
    REG(0, "%s", t);
    motor_salir(t);
}

static void escribir32(CpuContexto *ctx, uint32_t dir, uint32_t v) { bus_escribir32(ctx, dir, v); }

void bios_iniciar(CpuContexto *ctx) {
    memset(bios_palabras, 0, sizeof bios_palabras);
    bios_palabras[0] = 1;
    bios_construir_rom(bios_rom);
    memset(ctx->ram, 0, 0x10000);
    static const uint32_t VECTOR[4] = {0x3C1A0000, 0x275A0C80, 0x03400008, 0};
    for (int i = 0; i < 4; i++) {
        escribir32(ctx, 0x0000 + 4 * i, VECTOR[i]);
        escribir32(ctx, 0x0080 + 4 * i, VECTOR[i]);
    }
    const uint32_t tablas[3] = {0x24081E58, 0x24081E60, 0x24081E68};
    for (int t = 0; t < 3; t++) {
        escribir32(ctx, 0xA0 + 0x10 * t, tablas[t]);
        escribir32(ctx, 0xA4 + 0x10 * t, 0x01000008);
        escribir32(ctx, 0xA8 + 0x10 * t, 0);
        escribir32(ctx, 0xAC + 0x10 * t, 0);
    }
    escribir32(ctx, 0x60, 2);
    escribir32(ctx, 0x64, 0);
    escribir32(ctx, 0x68, 0xFF);
    for (uint32_t n = 0; n < 192; n++) escribir32(ctx, 0x200 + 4 * n, 0x1000 + 8 * n);
    for (uint32_t n = 0; n < 128; n++) escribir32(ctx, 0x674 + 4 * n, 0x1A00 + 8 * n);
    for (uint32_t n = 0; n < 128; n++) escribir32(ctx, 0x874 + 4 * n, 0x1600 + 8 * n);
    escribir32(ctx, 0x874 + 4 * 0x5B, 0x3000);
    escribir32(ctx, 0x674 + 4 * 6, 0xC80);
    for (uint32_t a = 0x1000; a < 0x2000; a += 8) {
        escribir32(ctx, a, 0x03E00008);
        escribir32(ctx, a + 4, 0);
    }
    bios_palabras[0x234 / 4] = 0x24040001;  // rand seed
    ctx->cop0[COP0_SR] = 0x40000401;
}

uint32_t bios_cargar_exe(CpuContexto *ctx, const uint8_t *datos, size_t longitud) {
    return bios_cargar_exe_pila(ctx, datos, longitud, 0);
}

static uint32_t leer_u32(const uint8_t *p) {
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}

// Whether [dir, dir + n) lies inside the 2 MB of guest RAM (any of its mirrors and
// segments), so a copy through the bus cannot reach I/O, the ROM or wrap around.
static bool rango_en_ram(uint32_t dir, uint64_t n) {
    uint32_t fisica = dir & 0x1FFFFFFFu;
    return fisica < 0x800000u && (uint64_t)(fisica & 0x1FFFFFu) + n <= RAM_TAMANO;
}

uint32_t bios_cargar_exe_pila(CpuContexto *ctx, const uint8_t *datos, size_t longitud, uint32_t pila) {
    if (longitud < 2048 || memcmp(datos, "PS-X EXE", 8) != 0) return 0;
    uint32_t pc0 = leer_u32(datos + 0x10), gp0 = leer_u32(datos + 0x14);
    uint32_t texto = leer_u32(datos + 0x18), tamano = leer_u32(datos + 0x1C);
    uint32_t bss = leer_u32(datos + 0x28), bss_tamano = leer_u32(datos + 0x2C);
    uint32_t base = leer_u32(datos + 0x30), desplazamiento = leer_u32(datos + 0x34);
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
    rt_invalidar_rango(texto, (uint32_t)copiar);
    if (bss && bss_tamano >= 4)
        for (uint32_t i = 0; i < bss_tamano / 4; i++) bus_escribir32(ctx, bss + 4 * i, 0);
    r[28] = gp0;
    uint32_t sp = 0;
    if (pila)
        sp = pila;
    else if (base)
        sp = base + desplazamiento;
    else if (!r[CPU_SP])
        sp = 0x801FFF00;
    if (sp) {
        r[CPU_SP] = sp;
        r[30] = sp;
    }
    r[A0] = 1;
    r[A1] = 0;
    r[CPU_RA] = BIOS_RETORNO;
    ctx->pc = pc0;
    REG(2, "ejecutable: pc %08X gp %08X texto %08X+%X pila %08X", pc0, gp0, texto, (uint32_t)copiar, r[CPU_SP]);
    return pc0;
}

uint32_t bios_arrancar_disco(CpuContexto *ctx) {
    REG(0, "arranque desde el disco: todavía no hay unidad de CD");
    return 0;
}

void bios_estado(FlujoEstado *f) {
    estado_seccion(f, ETIQUETA_BIO, 2);
    estado_bytes(f, bios_palabras, sizeof bios_palabras);
}
