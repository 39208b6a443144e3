// Runtime contract between translated code, the interpreter and the BIOS.
#include "nucleo/rt.h"

#include <cstdio>
#include <cstring>

#include "nucleo/bios.h"
#include "nucleo/bus.h"
#include "nucleo/comparar.h"
#include "nucleo/dispositivos_nucleo.h"
#include "nucleo/interprete.h"
#include "nucleo/memx.h"
#include "nucleo/motor.h"
#include "nucleo/planificador.h"
#include "nucleo/registro.h"

// Moves guest execution between translated host functions, the interpreter and the BIOS.
// rt_llamada_dinamica sends a call target to the BIOS for kernel addresses, to a translated
// function if rt_buscar_funcion finds a valid one, and to the interpreter otherwise. rt_sondear
// runs due events and delivers interrupts. The nesting counters kept on the way decide when the
// one-shot safe-point hook may run, and must be cleared when a longjmp drops host frames.
static const char ETIQUETA[] = "rt";

uint32_t rt_ra_pendiente;
uint32_t rt_anidamiento_irq;
uint32_t rt_en_irq;
void (*rt_gancho_punto_seguro)(CpuContexto *ctx, uint32_t pc);
uint32_t (*rt_gancho_antes)(CpuContexto *ctx, uint32_t dir);
void (*rt_gancho_despues)(CpuContexto *ctx, uint32_t dir);
uint32_t rt_llamadas_modulo[64];
uint64_t rt_llamadas_dinamicas, rt_llamadas_sin_traducir, rt_retornos_distintos;

uint32_t *rt_contador_llamadas = traduccion_enlazada.contador_llamadas;
// The linked translation's patch table goes to the extended memory with it: the
// interpreter patches the same instructions, and the card tables move only when it
// exists.
[[maybe_unused]] static const bool parches_fijados = [] {
    // Runs during static initialisation, before main, so the linked record must not depend on
    // run-time construction.
    const TablaTraduccion *t = traduccion_enlazada.tabla;
    bool hay = t && traduccion_enlazada.puntos_parche && t->cantidad_parches;
    memx_fijar_parches(hay ? traduccion_enlazada.puntos_parche : nullptr, hay ? t->cantidad_parches : 0);
    return hay;
}();
uint32_t rt_en_eventos;

struct EntradaCacheBusqueda {
    uint32_t direccion;
    const FuncionTraducida *registro;
    uint32_t modulo;  // 0 non-overlay, k + 1 overlay module k
    uint32_t indice;
};
static EntradaCacheBusqueda cache_busqueda[4096];

uint32_t rt_cantidad_modulos(void) {
    const TablaTraduccion *t = traduccion_enlazada.tabla;
    return t ? t->cantidad_modulos : 0;
}

// Compares addresses exactly, so dir must be in KSEG0 form. It does not check which overlay is
// loaded.
int64_t rt_indice_funcion(uint32_t dir) {
    const TraduccionEnlazada &te = traduccion_enlazada;
    for (uint32_t m = 0; m < rt_cantidad_modulos(); m++) {
        const ModuloTraducido &mod = te.modulos[m];
        for (uint64_t k = 0; k < mod.cantidad; k++)
            if ((uint32_t)mod.funciones[k].direccion == dir) return te.primer_indice_modulo[m] + (int64_t)k;
    }
    return -1;
}

FuncionHost rt_buscar_funcion(CpuContexto *ctx, uint32_t dir) {
    const TraduccionEnlazada &te = traduccion_enlazada;
    uint32_t cantidad_modulos = rt_cantidad_modulos();
    if (!cantidad_modulos) return nullptr;
    // All segment aliases share one key: 0x00010000 and 0xA0010000 both become 0x80010000.
    uint32_t clave = (dir & 0x1FFFFFFFu) | 0x80000000u;
    // Direct-mapped by address bits 2 to 13, so 0x80010000 and 0x80014000 compete for one entry.
    EntradaCacheBusqueda &c = cache_busqueda[(clave >> 2) & 0xFFF];
    if (c.direccion == clave && c.registro) {
        if (c.modulo == 0) return rt_vigente(ctx, c.indice) ? c.registro->funcion : nullptr;
        // Another overlay may have been loaded since the entry was stored. If the words differ,
        // the full search below runs and may replace it.
        if (bus_leer32(ctx, clave) == c.registro->palabra0 && bus_leer32(ctx, clave + 4) == c.registro->palabra1) {
            rt_llamadas_modulo[(c.modulo - 1) & 63]++;
            return rt_vigente(ctx, c.indice) ? c.registro->funcion : nullptr;
        }
    }
    for (uint32_t m = 0; m < cantidad_modulos; m++) {
        const ModuloTraducido &mod = te.modulos[m];
        if (clave < mod.inicio || clave >= mod.fin) continue;
        // Finds the first address not below clave; the module's functions must be sorted by
        // address.
        uint64_t lo = 0, hi = mod.cantidad;
        while (lo < hi) {
            uint64_t mid = (lo + hi) / 2;
            if (mod.funciones[mid].direccion < clave)
                lo = mid + 1;
            else
                hi = mid;
        }
        if (lo >= mod.cantidad || mod.funciones[lo].direccion != clave) continue;
        const FuncionTraducida *f = &mod.funciones[lo];
        // Several overlays share one range: the first two words tell which is loaded.
        if (mod.superpuesto &&
            (bus_leer32(ctx, clave) != f->palabra0 || bus_leer32(ctx, clave + 4) != f->palabra1))
            continue;
        uint32_t indice = te.primer_indice_modulo[m] + (uint32_t)lo;
        c = EntradaCacheBusqueda{clave, f, mod.superpuesto ? m + 1 : 0, indice};
        if (mod.superpuesto) rt_llamadas_modulo[m & 63]++;
        // A function whose guest code has changed gives null, so the caller interprets it.
        return rt_vigente(ctx, indice) ? f->funcion : nullptr;
    }
    return nullptr;
}

bool rt_punto_seguro_libre(void) {
    return rt_anidamiento_irq == 0 && rt_en_eventos == 0 && mods_profundidad_llamadas() == 0 &&
           mods_cambios_retenidos() == 0 && comparar_profundidad() == 0;
}

int rt_armar_punto_seguro(void (*gancho)(CpuContexto *ctx, uint32_t pc)) {
    if (rt_gancho_punto_seguro || !gancho) return -1;
    rt_gancho_punto_seguro = gancho;
    rt_reiniciar_vigencia();
    return 0;
}

void rt_punto_seguro(CpuContexto *ctx, uint32_t dir) {
    if (!rt_gancho_punto_seguro || !rt_punto_seguro_libre()) return;
    void (*h)(CpuContexto *, uint32_t) = rt_gancho_punto_seguro;
    // Cleared before the call, so the hook fires once and may arm another.
    rt_gancho_punto_seguro = nullptr;
    h(ctx, (dir & 0x1FFFFFFFu) | 0x80000000u);
}

int rt_entrada(CpuContexto *ctx, uint32_t indice) {
    uint32_t dir = traduccion_enlazada.huellas_funciones[indice].direccion;
    if (rt_gancho_punto_seguro) rt_punto_seguro(ctx, dir);
    // 0 leaves the translated body to run; 1 means the interpreter has already carried out the
    // whole call.
    if (rt_vigente(ctx, indice)) return 0;
    rt_ra_pendiente = 0;
    ctx->profundidad++;
    interp_llamar(ctx, dir);
    ctx->profundidad--;
    return 1;
}

void rt_sondear(CpuContexto *ctx) {
    // Events run the frame hook; no safe point may fire from inside it.
    rt_en_eventos++;
    bus_correr_eventos();
    rt_en_eventos--;
    // One interrupt at a time: a poll made while the handler runs still processes events but
    // delivers nothing.
    if (rt_en_irq || !bus_irq_pendiente(ctx)) return;
    uint32_t r[32], hi = ctx->hi, lo = ctx->lo, pc = ctx->pc, sr = ctx->cop0[COP0_SR];
    memcpy(r, ctx->r, sizeof r);
    rt_en_irq = 1;
    ctx->cop0[COP0_CAUSE] &= ~0x7Cu;
    // Pushes the mode and interrupt-enable bits as the CPU does on an exception, leaving
    // interrupts off: 0x401 becomes 0x404.
    ctx->cop0[COP0_SR] = ((sr & 0xF) << 2) | (sr & ~0x3Fu);
    ctx->cop0[COP0_EPC] = pc;
    rt_anidamiento_irq++;
    bios_interrupcion(ctx);
    rt_anidamiento_irq--;
    // SR and the registers come back from host copies, so the interrupted code sees none of the
    // handler's changes to them.
    ctx->cop0[COP0_SR] = sr;
    memcpy(ctx->r, r, sizeof r);
    ctx->hi = hi;
    ctx->lo = lo;
    ctx->pc = pc;
    rt_en_irq = 0;
    bus_sondear_ya();
}

uint32_t rt_llamar_gancho_antes(CpuContexto *ctx, uint32_t dir) {
    return rt_gancho_antes ? rt_gancho_antes(ctx, (dir & 0x1FFFFFFFu) | 0x80000000u) : 0;
}

static uint8_t mapa_ganchos[65536 / 8];
static bool mapa_ganchos_listo;

// Uses address bits 2 to 17, so targets 256 KB apart share a bit. A clash can only give a false
// yes, never hide a hook.
static uint32_t bit_gancho(uint32_t dir) { return (dir >> 2) & 0xFFFF; }

void rt_marcar_gancho(uint32_t dir) {
    uint32_t b = bit_gancho(dir);
    mapa_ganchos[b >> 3] |= (uint8_t)(1u << (b & 7));
}

bool rt_gancho_en(uint32_t dir) {
    // Bits are only ever added, so marks made before this first use survive.
    if (!mapa_ganchos_listo) {
        const TraduccionEnlazada &te = traduccion_enlazada;
        for (uint32_t k = 0; te.ganchos && k < te.cantidad_ganchos; k++) rt_marcar_gancho((uint32_t)te.ganchos[k].direccion);
        mapa_ganchos_listo = true;
    }
    uint32_t b = bit_gancho(dir);
    return mapa_ganchos[b >> 3] & (1u << (b & 7));
}

void rt_llamar_gancho_despues(CpuContexto *ctx, uint32_t dir) {
    if (rt_gancho_despues) rt_gancho_despues(ctx, (dir & 0x1FFFFFFFu) | 0x80000000u);
}

void rt_llamada_dinamica(CpuContexto *ctx, uint32_t destino, uint32_t ra_entrada) {
    rt_llamadas_dinamicas++;
    rt_ra_pendiente = 0;
    uint32_t fisica = destino & 0x1FFFFFFFu;
    if (fisica == 0xA0 || fisica == 0xB0 || fisica == 0xC0) {
        bios_llamar_vector(ctx, fisica);
        return;
    }
    // The address itself encodes the call: 0xBFC828F0 gives table 0xA0 and function 0x3C.
    if ((destino & 0x1FFF0000u) == 0x1FC80000u) {
        bios_trampolin(ctx, (destino >> 6) & 0xF0, (destino >> 2) & 0xFF);
        return;
    }
    if (fisica < 0x10000) {
        bios_codigo_nucleo(ctx, destino);
        return;
    }
    FuncionHost f = rt_buscar_funcion(ctx, destino);
    // Each nested guest call also uses host stack, so the depth is capped before the stack can run
    // out.
    if (++ctx->profundidad > PROFUNDIDAD_MAXIMA) motor_salir("pila C demasiado profunda (¿bucle de llamadas dinámicas?)");
    if (f) {
        rt_ra_pendiente = ra_entrada;
        f(ctx);
    } else {
        rt_llamadas_sin_traducir++;
        if (rt_gancho_punto_seguro) rt_punto_seguro(ctx, destino);
        // A nonzero answer skips both the routine and the after hook.
        if (!rt_llamar_gancho_antes(ctx, destino)) {
            interp_llamar(ctx, destino);
            rt_llamar_gancho_despues(ctx, destino);
        }
    }
    ctx->profundidad--;
}

void rt_jalr(CpuContexto *ctx, uint32_t destino) { rt_llamada_dinamica(ctx, destino, 0); }

void rt_jr(CpuContexto *ctx, uint32_t destino) {
    // A jump makes no new return address, so the pending one passes on to the target; rt_jalr
    // passes 0 instead.
    uint32_t ra = rt_ra_pendiente;
    rt_ra_pendiente = 0;
    rt_llamada_dinamica(ctx, destino, ra);
}

void rt_reanudar(CpuContexto *ctx, uint32_t ra_entrada) {
    // Only the first 16 are logged, but all are counted.
    if (rt_retornos_distintos++ < 16)
        REG(2, "reanudación en %08X (ra de entrada %08X) sp %08X pc %08X zona %d prof %d", ctx->r[CPU_RA], ra_entrada,
            ctx->r[CPU_SP], ctx->pc, (int)rt_anidamiento_irq, (int)ctx->profundidad);
    motor_reiniciar_en(ctx->r[CPU_RA]);
}

void rt_div(CpuContexto *ctx, uint32_t rs, uint32_t rt) {
    int32_t a = (int32_t)rs, b = (int32_t)rt;
    // Both special cases would be undefined in C++, so the MIPS results are written out: 7/0 gives
    // lo 0xFFFFFFFF and hi 7, -7/0 gives lo 1.
    if (b == 0) {
        ctx->hi = rs;
        ctx->lo = a < 0 ? 1u : 0xFFFFFFFFu;
    } else if (rs == 0x80000000u && b == -1) {
        ctx->lo = 0x80000000u;
        ctx->hi = 0;
    } else {
        ctx->lo = (uint32_t)(a / b);
        ctx->hi = (uint32_t)(a % b);
    }
}

void rt_divu(CpuContexto *ctx, uint32_t rs, uint32_t rt) {
    if (rt == 0) {
        ctx->hi = rs;
        ctx->lo = 0xFFFFFFFFu;
    } else {
        ctx->lo = rs / rt;
        ctx->hi = rs % rt;
    }
}

void rt_break(CpuContexto *, uint32_t pc, uint32_t codigo) { REG(1, "break 0x%X en %08X", codigo, pc); }

void rt_syscall(CpuContexto *ctx, uint32_t codigo) { bios_syscall(ctx, codigo); }

void rt_no_traducible(CpuContexto *ctx, uint32_t pc, const char *motivo) {
    ctx->pc = pc;
    static char texto[256];  // outlives the unwind
    snprintf(texto, sizeof texto, "código no traducible en %08X: %s", pc, motivo);
    motor_fallo_guest();
    motor_salir(texto);
}

void rt_mtc0(CpuContexto *ctx, uint32_t reg, uint32_t v) {
    reg &= 31;
    ctx->cop0[reg] = v;
    // A new SR may enable an interrupt that is already waiting.
    if (reg == COP0_SR) bus_sondear_ya();
}

uint32_t rt_mfc0(CpuContexto *ctx, uint32_t reg) {
    reg &= 31;
    if (reg == COP0_PRID) return 2;
    if (reg == COP0_CAUSE) {
        // Bit 10 is computed from the live interrupt status and mask, so a stored value never
        // shows.
        uint32_t c = ctx->cop0[COP0_CAUSE] & ~0x400u;
        if (irq_estado_activo() & irq_mascara()) c |= 0x400u;
        return c;
    }
    return ctx->cop0[reg];
}

void rt_rfe(CpuContexto *ctx) {
    uint32_t sr = ctx->cop0[COP0_SR];
    // Undoes the push made in rt_sondear: 0x404 goes back to 0x401, and bits 4 and 5 stay as they
    // are.
    ctx->cop0[COP0_SR] = (sr & ~0xFu) | ((sr >> 2) & 0xFu);
}

void rt_reiniciar_anidamiento(void) {
    rt_en_irq = 0;
    rt_anidamiento_irq = 0;
    rt_en_eventos = 0;
}

