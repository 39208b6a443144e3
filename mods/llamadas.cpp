// Calls into the game's routines from engine code, and the mod notices.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "mods/mods.h"
#include "nucleo/registro.h"
#include "nucleo/rt.h"

static const char ETIQUETA[] = "mods";

// ---- Guest-routine calls ----

static uint32_t profundidad_llamadas;

uint32_t mods_profundidad_llamadas(void) { return profundidad_llamadas; }
void mods_reiniciar_llamadas(void) { profundidad_llamadas = 0; }

// Only ra and pc are put back: sp is not moved (the routine uses the stack below the
// current sp) and every other register stays as the routine left it.
uint32_t mods_llamar_juego(CpuContexto *ctx, uint32_t dir, uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3) {
    uint32_t ra = ctx->r[CPU_RA], pc = ctx->pc;
    ctx->r[4] = a0;
    ctx->r[5] = a1;
    ctx->r[6] = a2;
    ctx->r[7] = a3;
    ctx->r[CPU_RA] = LLAMADA_JUEGO_RA;
    profundidad_llamadas++;
    rt_jalr(ctx, dir);
    profundidad_llamadas--;
    ctx->r[CPU_RA] = ra;
    ctx->pc = pc;
    return ctx->r[2];
}

// For a call made while the game is interrupted at any point: the routine may use any
// register and the stack below sp, so every register, HI, LO and pc are put back and
// the routine's stack starts 1024 bytes below the interrupted one.
uint32_t mods_llamar_juego_protegido(CpuContexto *ctx, uint32_t dir, uint32_t a0, uint32_t a1, uint32_t a2) {
    uint32_t r[32], hi = ctx->hi, lo = ctx->lo, pc = ctx->pc;
    memcpy(r, ctx->r, sizeof r);
    ctx->r[CPU_SP] = (ctx->r[CPU_SP] - 1024) & ~7u;
    uint32_t v0 = mods_llamar_juego(ctx, dir, a0, a1, a2, 0);
    memcpy(ctx->r, r, sizeof r);
    ctx->hi = hi;
    ctx->lo = lo;
    ctx->pc = pc;
    return v0;
}

// ---- Notices ----

static char avisos[AVISOS_MODS_CANTIDAD][AVISO_MODS_LARGO];
static uint32_t cuenta_avisos;

void mods_aviso(const char *formato, ...) {
    char *entrada = avisos[cuenta_avisos % AVISOS_MODS_CANTIDAD];
    va_list ap;
    va_start(ap, formato);
    vsnprintf(entrada, AVISO_MODS_LARGO, formato, ap);
    va_end(ap);
    REG(1, "%s", entrada);
    cuenta_avisos++;
}

uint32_t mods_avisos(const char (**anillo)[AVISO_MODS_LARGO], uint32_t *cuenta) {
    if (anillo) *anillo = avisos;
    if (cuenta) *cuenta = cuenta_avisos;
    return cuenta_avisos < AVISOS_MODS_CANTIDAD ? cuenta_avisos : AVISOS_MODS_CANTIDAD;
}
