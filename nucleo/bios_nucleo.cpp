// BIOS kernel: event control blocks, the interrupt dispatch over the priority chains,
// ReturnFromException, SYSCALL with the critical sections, the kernel's own interrupt
// handlers, root-counter calls and the kernel allocator.
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "nucleo/bios.h"
#include "nucleo/bios_interno.h"
#include "nucleo/bus.h"
#include "nucleo/motor.h"
#include "nucleo/planificador.h"
#include "nucleo/registro.h"
#include "nucleo/rt.h"

// Emulates the BIOS kernel over guest memory: event blocks, handler chains and thread slots live
// in guest RAM at addresses kept in the bios record, and are reached through leer and poner. An
// interrupt enters bios_interrupcion, which walks four priority chains; kernel handlers deliver
// events, and a program learns of them by testing, waiting or being called. A handler can quit the
// dispatch early through bios_volver_de_excepcion, which jumps to the point held in punto_retorno.
// The table addresses in bios must be set before bios_iniciar_nucleo, since it writes through
// them.
static const char ETIQUETA[] = "bios";

// EV_ values go in word 4 of an event block and MODO_ values in word 12, so the shared numbers
// 0x1000 and 0x2000 never meet. REGISTRO_MANDOS is record 7 of the array at REGISTROS_IRQ:
// 0x80006000 + 16 * 7.
enum : uint32_t {
    EV_LIBRE = 0, EV_APAGADO = 0x1000, EV_ESPERA = 0x2000, EV_ENTREGADO = 0x4000,
    MODO_LLAMAR = 0x1000, MODO_MARCAR = 0x2000,
    REGISTROS_IRQ = 0x80006000, SALIDA_POR_DEFECTO = 0x80006280,
    PILA_MANEJADORES = 0x80007FE0, RETORNO_DE_EXCEPCION = 0x800016B8,
    REGISTRO_MANDOS = 0x80006070,
};

static const uint32_t CLASE_DE_LINEA[11] = {0xF0000001, 0xF0000002, 0xF0000003, 0xF0000004, 0xF0000005, 0xF0000006,
                                            0xF0000006, 0xF0000008, 0xF000000B, 0xF0000009, 0xF000000A};

// Host return point of the interrupt dispatch that is running (none outside one).
static jmp_buf *punto_retorno;
// Counts the warnings printed so far, so that a game repeating the call cannot flood the log.
static int avisos_retorno;

static uint32_t leer(CpuContexto *ctx, uint32_t dir) { return bus_leer32(ctx, dir); }
static void poner(CpuContexto *ctx, uint32_t dir, uint32_t v) { bus_escribir32(ctx, dir, v); }
// Each block takes 28 bytes: class at 0, state at 4, spec at 8, mode at 12, handler at 16. The
// index is not checked here; block 3 starts 84 bytes into the table.
static uint32_t bloque(uint32_t i) { return bios.dir_eventos + 28 * i; }
// Chain heads stand 8 bytes apart, and the first word of each holds the address of the first
// record.
static uint32_t cadena(uint32_t prioridad) { return bios.dir_cadenas + 8 * prioridad; }

// ---- Events ----

static bool descriptor_valido(uint32_t d, uint32_t *i) {
    *i = d & 0xFFFF;
    // A descriptor is 0xF1000000 plus the block index. The index is stored through the pointer
    // even when the check fails, so callers must look at the result before using it.
    return (d >> 16) == 0xF100 && *i < bios.eventos;
}

// Takes the first free block and leaves the event disabled, so nothing is delivered to it until it
// is enabled. With a full table the result is 0xFFFFFFFF, which descriptor_valido rejects because
// its upper half is not 0xF100.
uint32_t bios_abrir_evento(CpuContexto *ctx, uint32_t clase, uint32_t spec, uint32_t modo, uint32_t manejador) {
    for (uint32_t i = 0; i < bios.eventos; i++) {
        uint32_t b = bloque(i);
        if (leer(ctx, b + 4) != EV_LIBRE) continue;
        poner(ctx, b + 0, clase);
        poner(ctx, b + 4, EV_APAGADO);
        poner(ctx, b + 8, spec);
        poner(ctx, b + 12, modo);
        poner(ctx, b + 16, manejador);
        return 0xF1000000u | i;
    }
    REG(1, "OpenEvent(%08X, %X): no quedan bloques de evento libres", clase, spec);
    return 0xFFFFFFFFu;
}

// Every enabled block matching both class and spec is served, not just the first. A marked event
// leaves the waiting state, so two deliveries before a test count as one; a calling event stays
// enabled and fires each time.
void bios_entregar_evento(CpuContexto *ctx, uint32_t clase, uint32_t spec) {
    for (uint32_t i = 0; i < bios.eventos; i++) {
        uint32_t b = bloque(i);
        if (leer(ctx, b + 4) != EV_ESPERA || leer(ctx, b) != clase || leer(ctx, b + 8) != spec) continue;
        uint32_t modo = leer(ctx, b + 12);
        if (modo == MODO_MARCAR) {
            poner(ctx, b + 4, EV_ENTREGADO);
        } else if (modo == MODO_LLAMAR) {
            uint32_t m = leer(ctx, b + 16);
            if (m) bios_llamar_juego(ctx, m, 0, 0, 0, 0);
        }
    }
    if (bios_traza) registro_escribir(2, "traza", "  evento entregado %08X/%04X", clase, spec);
}

// Returns 1 after consuming a delivery and enabling the event again, or 0 for a bad descriptor, a
// disabled or free event, or a timeout.
static uint32_t esperar_evento(CpuContexto *ctx, uint32_t d) {
    uint32_t i;
    if (!descriptor_valido(d, &i)) return 0;
    uint32_t b = bloque(i);
    uint64_t entrada = ctx->ciclos;
    for (;;) {
        uint32_t estado = leer(ctx, b + 4);
        // Tested on each pass, since a handler run during the wait may close or disable the event,
        // and it could then never be delivered.
        if (estado == EV_LIBRE || estado == EV_APAGADO) return 0;
        if (estado == EV_ENTREGADO) {
            poner(ctx, b + 4, EV_ESPERA);
            return 1;
        }
        // The limit is counted in guest cycles from entry, so skipping ahead in time uses it up
        // just as running does.
        if (ctx->ciclos - entrada >= 338688000ull) {
            REG(1, "WaitEvent(%08X) sin respuesta en 10 s: se abandona", d);
            return 0;
        }
        // Guest time jumps to the next scheduled event; inside an interrupt dispatch
        // no further interrupt can be taken, so the clock must move on its own.
        uint64_t antes = ctx->ciclos;
        if (ctx->ciclos < ctx->proximo_evento) ctx->ciclos = ctx->proximo_evento;
        rt_sondear(ctx);
        if (ctx->ciclos == antes) ctx->ciclos += 2146;  // one scan line
    }
}

// Wipes the whole event table first, so descriptors handed out earlier now name free blocks, or
// one of the new CD events. With at least five blocks the CD events take indexes 0 to 4.
void bios_abrir_eventos_cd(CpuContexto *ctx) {
    for (uint32_t i = 0; i < bios.eventos; i++)
        for (uint32_t k = 0; k < 28; k += 4) poner(ctx, bloque(i) + k, 0);
    for (uint32_t spec : {0x10u, 0x20u, 0x40u, 0x80u, 0x8000u}) {
        uint32_t d = bios_abrir_evento(ctx, 0xF0000003, spec, MODO_MARCAR, 0);
        uint32_t i;
        // An opened event starts disabled; this enables it, and skips the failure value when the
        // table has too few blocks.
        if (descriptor_valido(d, &i)) poner(ctx, bloque(i) + 4, EV_ESPERA);
    }
}

// Matches by class and a zero handler, without regard to spec or mode, and stops after five
// blocks.
void bios_cerrar_eventos_cd(CpuContexto *ctx) {
    int cerrados = 0;
    for (uint32_t i = 0; i < bios.eventos && cerrados < 5; i++) {
        uint32_t b = bloque(i);
        if (leer(ctx, b) == 0xF0000003 && leer(ctx, b + 16) == 0) {
            poner(ctx, b + 4, EV_LIBRE);
            cerrados++;
        }
    }
}

// ---- Interrupt chains ----

void bios_poner_manejador(CpuContexto *ctx, uint32_t prioridad, uint32_t registro) {
    // Four chains exist, priorities 0 to 3; any other priority or a null record is ignored.
    if (prioridad > 3 || !registro) return;
    uint32_t cabeza = cadena(prioridad);
    uint32_t p = leer(ctx, cabeza);
    // Adding a record twice would close the chain into a loop, so one already present is left in
    // place. The limit of 64 steps ends the walk even if guest memory already holds a loop.
    for (int n = 0; p && n < 64; n++, p = leer(ctx, p))
        if (p == registro) return;
    // The record is put at the front, so the last one added runs first. Its next word must be
    // written before the head, or the old chain would be lost.
    poner(ctx, registro, leer(ctx, cabeza));
    poner(ctx, cabeza, registro);
}

uint32_t bios_quitar_manejador(CpuContexto *ctx, uint32_t prioridad, uint32_t registro) {
    if (prioridad > 3) return 0;
    uint32_t anterior = cadena(prioridad);  // the head word acts as a "next" field
    uint32_t p = leer(ctx, anterior);
    for (int n = 0; p && n < 64; n++) {
        if (p == registro) {
            // Unlinks by copying the next address over the word that led here, which works the
            // same for the head and for a middle record. The removed record keeps its own next
            // word.
            poner(ctx, anterior, leer(ctx, p));
            return registro;
        }
        anterior = p;
        p = leer(ctx, p);
    }
    return 0;
}

static bool en_cadena(CpuContexto *ctx, uint32_t registro) {
    for (uint32_t pr = 0; pr < 4; pr++) {
        uint32_t p = leer(ctx, cadena(pr));
        for (int n = 0; p && n < 64; n++, p = leer(ctx, p))
            if (p == registro) return true;
    }
    return false;
}

// Inside a dispatch this does not return: it unwinds the host stack to the setjmp in
// bios_interrupcion. Outside one there is nowhere to jump, so it warns at most four times and
// returns normally.
void bios_volver_de_excepcion(CpuContexto *ctx) {
    if (punto_retorno) longjmp(*punto_retorno, 1);
    if (avisos_retorno < 4) {
        avisos_retorno++;
        REG(1, "ReturnFromException fuera de una excepción (ra %08X): se ignora", ctx->r[CPU_RA]);
    }
}

// Each handler starts at the same stack top with BIOS_RETORNO as its return address, so nothing
// left on that stack by one handler can be relied on by the next.
static void llamar_manejador(CpuContexto *ctx, uint32_t funcion, uint32_t a0) {
    ctx->r[R_A0] = a0;
    ctx->r[CPU_RA] = BIOS_RETORNO;
    ctx->r[CPU_SP] = PILA_MANEJADORES;
    rt_jalr(ctx, funcion);
}

// Kept free of objects with destructors: ReturnFromException leaves it by longjmp.
void bios_interrupcion(CpuContexto *ctx) {
    uint32_t *r = ctx->r;
    // These locals are not modified after setjmp, so they still hold their values after a longjmp
    // and can restore the depth and stack pointer on either way out.
    uint32_t profundidad = ctx->profundidad, sp = r[CPU_SP];
    // The outer return point is kept so that a nested dispatch unwinds only itself.
    jmp_buf *anterior = punto_retorno;
    jmp_buf punto;
    punto_retorno = &punto;
    // Zero means the first pass. A longjmp comes back with 1 and skips the remaining handlers and
    // the exit buffer.
    if (setjmp(punto) == 0) {
        if (bios_traza)
            registro_escribir(2, "traza", "interrupción: I_STAT %03X I_MASK %03X (pc %08X)", irq_estado_activo() & 0x7FF,
                              irq_mascara() & 0x7FF, ctx->pc);
        // The per-frame pad and card service runs first: at priority 2 it would never
        // be reached, because the VBlank counter handler acknowledges VBlank and leaves
        // the dispatch with the default clear-on-interrupt flags.
        bool mandos = en_cadena(ctx, REGISTRO_MANDOS);
        if (mandos) llamar_manejador(ctx, leer(ctx, REGISTRO_MANDOS + 8), 0);
        for (uint32_t pr = 0; pr < 4; pr++) {
            uint32_t p = leer(ctx, cadena(pr));
            for (int n = 0; p && n < 64; n++) {
                // All three words are read before any call, because a handler may unlink or
                // rewrite its own record.
                uint32_t siguiente = leer(ctx, p), segunda = leer(ctx, p + 4), primera = leer(ctx, p + 8);
                // The pad record already ran above, and running it again would service the frame
                // twice.
                if (primera && !(mandos && p == REGISTRO_MANDOS)) {
                    llamar_manejador(ctx, primera, 0);
                    // The second function runs only if the first returned nonzero, and receives
                    // that value as its argument.
                    if (r[R_V0] && segunda) llamar_manejador(ctx, segunda, r[R_V0]);
                }
                p = siguiente;
            }
        }
        uint32_t buf = bios.salida_excepcion;
        uint32_t ra = buf ? leer(ctx, buf) : 0;
        // The masks drop the address segment, so 0x000016B8 and 0x800016B8 both count as the
        // default exit, which needs no guest code. Another address is a custom exit: its saved
        // registers are loaded and v0 is 1, as if the call that filled the buffer had returned a
        // second time.
        if (ra && (ra & 0x1FFFFFFF) != (RETORNO_DE_EXCEPCION & 0x1FFFFFFF)) {
            r[CPU_SP] = leer(ctx, buf + 4);
            r[R_FP] = leer(ctx, buf + 8);
            for (uint32_t i = 0; i < 8; i++) r[R_S0 + i] = leer(ctx, buf + 12 + 4 * i);
            r[R_GP] = leer(ctx, buf + 44);
            r[R_V0] = 1;
            r[CPU_RA] = BIOS_RETORNO;
            rt_jalr(ctx, ra);
        }
    }
    // Reached both by falling through and by longjmp, so the pointer never outlives the jmp_buf on
    // this stack frame.
    punto_retorno = anterior;
    ctx->profundidad = profundidad;
    r[CPU_SP] = sp;
}

// A record is four words: next, second function, first function and one left at zero. Record 7
// sits at 0x80006070 with its first function at 0x80001E40.
static void poner_registro_irq(CpuContexto *ctx, uint32_t i) {
    uint32_t p = REGISTROS_IRQ + 16 * i;
    poner(ctx, p, 0);
    poner(ctx, p + 4, 0);
    poner(ctx, p + 8, 0x80001E08 + 8 * i);
    poner(ctx, p + 12, 0);
}

// Fills the same 48-byte layout that guardar_registros writes, with only the return address and
// stack pointer nonzero, and makes it the current exit.
static uint32_t salida_por_defecto(CpuContexto *ctx) {
    poner(ctx, SALIDA_POR_DEFECTO, RETORNO_DE_EXCEPCION);
    poner(ctx, SALIDA_POR_DEFECTO + 4, 0x80007FFC);
    for (uint32_t i = 8; i < 48; i += 4) poner(ctx, SALIDA_POR_DEFECTO + i, 0);
    bios.salida_excepcion = SALIDA_POR_DEFECTO;
    return SALIDA_POR_DEFECTO;
}

void bios_iniciar_nucleo(CpuContexto *ctx) {
    // Eight words clear the four chain heads, which are two words each.
    for (uint32_t i = 0; i < 8; i++) poner(ctx, bios.dir_cadenas + 4 * i, 0);
    for (uint32_t i = 0; i < 9; i++) poner_registro_irq(ctx, i);
    // Records go in at the front, so they are added in reverse: 0x80006000 ends up ahead of
    // 0x80006010, and 0x80006030 ahead of 0x80006060. Record 7 is prepared but not chained here.
    bios_poner_manejador(ctx, 0, 0x80006010);
    bios_poner_manejador(ctx, 0, 0x80006000);
    for (uint32_t rg : {0x80006060u, 0x80006050u, 0x80006040u, 0x80006030u}) bios_poner_manejador(ctx, 1, rg);
    bios_poner_manejador(ctx, 3, 0x80006080);
    salida_por_defecto(ctx);
}

// ---- Kernel handlers ----

static void reconocer(uint32_t bits) { irq_escribir(0x1F801070, ~bits); }

static uint32_t manejador_temporizador(CpuContexto *ctx, uint32_t t) {
    // Counter 3 stands for VBlank, interrupt bit 0; root counters 0 to 2 use bits 4 to 6.
    uint32_t bit = t == 3 ? 1u : 1u << (t + 4);
    if (!(irq_estado_activo() & irq_mascara() & bit & 0x7FF)) return 0;
    bios_entregar_evento(ctx, 0xF2000000u + t, 2);
    // With the flag clear, the interrupt stays pending and the dispatch goes on to the later
    // handlers.
    if (!bios.limpiar_al_irq[t]) return 0;
    // Must come before the next call, which does not return inside a dispatch; otherwise the
    // interrupt would still be pending afterwards.
    reconocer(bit);
    bios_volver_de_excepcion(ctx);
    return 0;
}

// Returns whether n names a kernel handler; the guest's own result goes in v0. A zero there keeps
// the dispatcher from calling a record's second function.
bool bios_manejador_nucleo(CpuContexto *ctx, uint32_t n) {
    uint32_t *r = ctx->r;
    switch (n) {
    case 0: return true;
    case 1: case 2: case 3: r[R_V0] = 0; return true;
    case 4: case 5: case 6: case 7: r[R_V0] = manejador_temporizador(ctx, 7 - n); return true;
    case 8:
        if (irq_estado_activo() & irq_mascara() & 1) {
            bios_servicio_cuadro(ctx);
            // Unlike the counter handlers, this acknowledges VBlank without leaving the dispatch,
            // so later handlers run but no longer see it as pending.
            if (bios.limpiar_pad) reconocer(1);
        }
        r[R_V0] = 0;
        return true;
    case 9: {
        // Taken once before the loop, so a line acknowledged while an earlier event is delivered
        // still gets its own event.
        uint32_t activas = irq_estado_activo() & irq_mascara();
        for (uint32_t l = 0; l < 11; l++) {
            if (!(activas & (1u << l))) continue;
            bios_entregar_evento(ctx, CLASE_DE_LINEA[l], 0x1000);
            if (bios.auto_reconocer[l]) reconocer(1u << l);
        }
        r[R_V0] = 0;
        return true;
    }
    case 10: motor_salir("el ejecutable de arranque volvió a la BIOS");
    default: return false;
    }
}

// ---- SYSCALL ----

void bios_syscall(CpuContexto *ctx, uint32_t) {
    uint32_t *r = ctx->r;
    uint32_t antes = ctx->cop0[COP0_SR];
    // Imitates exception entry by shifting the low mode bits up two places; the cases then edit
    // the saved copy. Entering a critical section with SR 0x401 goes through 0x404 to 0, and
    // leaving it goes from 0 through 0x404 back to 0x401.
    uint32_t sr = ((antes & 0xF) << 2) | (antes & ~0x3Fu);
    uint32_t a0 = r[R_A0];
    switch (a0) {
    case 0: break;
    case 1:
        // Reports 1 only if both enable bits were set, so a caller can tell whether interrupts
        // were on before.
        r[R_V0] = ((sr & 4) && (sr & 0x400)) ? 1 : 0;
        sr &= ~0x404u;
        break;
    case 2: sr |= 0x404; break;
    case 3: r[R_V0] = 1; break;
    default: bios_entregar_evento(ctx, 0xF0000010, 0x4000); break;
    }
    // Imitates the return from exception: the saved bits move back down, while bits 4 and 5 stay
    // as they are.
    sr = (sr & ~0xFu) | ((sr >> 2) & 0xF);
    ctx->cop0[COP0_SR] = sr;
    if (bios_traza)
        registro_escribir(2, "traza", "SYS(%02X) %s  SR %08X -> %08X  [ra %08X]", a0,
                          a0 == 1 ? "EnterCriticalSection" : a0 == 2 ? "ExitCriticalSection" : "", antes, sr,
                          r[CPU_RA]);
    // The new SR may have just enabled an interrupt that was already pending.
    bus_sondear_ya();
}

// ---- Registers saved by SaveState / RestoreState ----

static void guardar_registros(CpuContexto *ctx, uint32_t buf) {
    // The order is ra, sp, fp, s0 to s7, gp, 48 bytes in all. bios_interrupcion reads its exit
    // buffer in this order, so the two layouts must change together.
    uint32_t *r = ctx->r;
    poner(ctx, buf, r[CPU_RA]);
    poner(ctx, buf + 4, r[CPU_SP]);
    poner(ctx, buf + 8, r[R_FP]);
    for (uint32_t i = 0; i < 8; i++) poner(ctx, buf + 12 + 4 * i, r[R_S0 + i]);
    poner(ctx, buf + 44, r[R_GP]);
}

// Never returns to its caller. The value lands in v0, where SaveState left 0, so guest code can
// tell the two returns apart.
[[noreturn]] static void restaurar_registros(CpuContexto *ctx, uint32_t buf, uint32_t valor) {
    uint32_t *r = ctx->r;
    r[CPU_RA] = leer(ctx, buf);
    r[CPU_SP] = leer(ctx, buf + 4);
    r[R_FP] = leer(ctx, buf + 8);
    for (uint32_t i = 0; i < 8; i++) r[R_S0 + i] = leer(ctx, buf + 12 + 4 * i);
    r[R_GP] = leer(ctx, buf + 44);
    r[R_V0] = valor;
    rt_reanudar(ctx, 0);
}

// ---- Table entries ----

static uint32_t bit_temporizador(uint32_t t) { return t == 3 ? 1u : t < 3 ? 1u << (t + 4) : 0; }

// True means the number was handled here, even if the call itself failed; false leaves it for
// another group of functions.
bool bios_nucleo_a0(CpuContexto *ctx, uint32_t numero) {
    uint32_t *r = ctx->r;
    switch (numero) {
    case 0x13: guardar_registros(ctx, r[R_A0]); r[R_V0] = 0; return true;
    case 0x14: restaurar_registros(ctx, r[R_A0], r[R_A1]);
    case 0xA2:
        // Same order as at startup, so 0x80006000 runs first. Records still in the chain are not
        // moved.
        bios_poner_manejador(ctx, 0, 0x80006010);
        bios_poner_manejador(ctx, 0, 0x80006000);
        return true;
    case 0xA3: case 0x56: case 0x72:
        bios_quitar_manejador(ctx, 0, 0x80006000);
        bios_quitar_manejador(ctx, 0, 0x80006010);
        // Number 0xA3 only unchains the handlers; the other two also free the CD events.
        if (numero != 0xA3) bios_cerrar_eventos_cd(ctx);
        return true;
    default: return false;
    }
}

bool bios_nucleo_b0(CpuContexto *ctx, uint32_t numero) {
    uint32_t *r = ctx->r;
    uint32_t i;
    switch (numero) {
    case 0x00: {  // alloc_kernel_memory
        // Sizes round up to a multiple of four, so 5 takes 8 bytes.
        uint32_t tam = (r[R_A0] + 3) & ~3u;
        // Only the first 64 KB of physical memory can be given out. The sum is 64 bits wide so
        // that a huge size cannot wrap round and pass the test.
        uint64_t fin = (uint64_t)(bios.memoria_nucleo & 0x1FFFFFFF) + tam;
        if (fin <= 0x10000) {
            r[R_V0] = bios.memoria_nucleo;
            bios.memoria_nucleo += tam;
        } else {
            r[R_V0] = 0;
        }
        return true;
    }
    case 0x02: {  // init_timer
        uint32_t t = r[R_A0];
        if (t > 2) {
            r[R_V0] = 0;
            return true;
        }
        uint32_t banderas = r[R_A2];
        bus_escribir32(ctx, 0x1F801104 + 16 * t, 0);
        bus_escribir32(ctx, 0x1F801108 + 16 * t, r[R_A1] & 0xFFFF);
        // Flags 0x1001 give 0x48 + 0x10 = 0x58, and flags 0 give 0x148. The mode is written last,
        // once the target is in place.
        uint32_t modo = (banderas & 0x10) ? 1 : 0x48;
        if (!(banderas & 1)) modo += 0x100;
        if (banderas & 0x1000) modo += 0x10;
        bus_escribir32(ctx, 0x1F801104 + 16 * t, modo);
        r[R_V0] = 1;
        return true;
    }
    case 0x03: r[R_V0] = r[R_A0] > 2 ? 0 : bus_leer32(ctx, 0x1F801100 + 16 * r[R_A0]) & 0xFFFF; return true;
    case 0x04:
    case 0x05: {
        // Counter 3 selects VBlank; higher numbers give an empty bit and leave the mask unchanged.
        // Enabling returns 1 only for counters 0 to 2, although 3 also changes the mask.
        uint32_t t = r[R_A0], bit = bit_temporizador(t);
        uint32_t mascara = irq_mascara();
        irq_escribir(0x1F801074, numero == 0x04 ? (mascara | bit) : (mascara & ~bit));
        r[R_V0] = numero == 0x04 ? (t < 3 ? 1 : 0) : 1;
        return true;
    }
    case 0x06:
        if (r[R_A0] > 2) {
            r[R_V0] = 0;
            return true;
        }
        bus_escribir32(ctx, 0x1F801100 + 16 * r[R_A0], 0);
        r[R_V0] = 1;
        return true;
    case 0x07: bios_entregar_evento(ctx, r[R_A0], r[R_A1]); return true;
    case 0x08: r[R_V0] = bios_abrir_evento(ctx, r[R_A0], r[R_A1], r[R_A2], r[R_A3]); return true;
    case 0x09:
        if (descriptor_valido(r[R_A0], &i)) poner(ctx, bloque(i) + 4, EV_LIBRE);
        r[R_V0] = 1;
        return true;
    case 0x0A: r[R_V0] = esperar_evento(ctx, r[R_A0]); return true;
    // A successful test consumes the delivery, so a second test gives 0 until the event is
    // delivered again.
    case 0x0B:
        r[R_V0] = 0;
        if (descriptor_valido(r[R_A0], &i) && leer(ctx, bloque(i) + 4) == EV_ENTREGADO) {
            poner(ctx, bloque(i) + 4, EV_ESPERA);
            r[R_V0] = 1;
        }
        return true;
    case 0x0C:
    case 0x0D:
        // Enabling an event already delivered discards that delivery. Free blocks are left alone,
        // so a closed descriptor cannot revive its block.
        if (descriptor_valido(r[R_A0], &i) && leer(ctx, bloque(i) + 4) != EV_LIBRE)
            poner(ctx, bloque(i) + 4, numero == 0x0C ? EV_ESPERA : EV_APAGADO);
        r[R_V0] = 1;
        return true;
    case 0x17: bios_volver_de_excepcion(ctx); return true;
    case 0x18: r[R_V0] = salida_por_defecto(ctx); return true;
    // Takes back deliveries not yet consumed, for marking events only, and leaves them enabled.
    case 0x20:
        for (uint32_t k = 0; k < bios.eventos; k++) {
            uint32_t b = bloque(k);
            if (leer(ctx, b + 4) == EV_ENTREGADO && leer(ctx, b + 12) == MODO_MARCAR && leer(ctx, b) == r[R_A0] &&
                leer(ctx, b + 8) == r[R_A1])
                poner(ctx, b + 4, EV_ESPERA);
        }
        return true;
    default: return false;
    }
}

bool bios_nucleo_c0(CpuContexto *ctx, uint32_t numero) {
    uint32_t *r = ctx->r;
    switch (numero) {
    case 0x00:
        for (uint32_t rg : {0x80006060u, 0x80006050u, 0x80006040u, 0x80006030u})
            bios_poner_manejador(ctx, r[R_A0], rg);
        return true;
    case 0x02: bios_poner_manejador(ctx, r[R_A0], r[R_A1]); r[R_V0] = 0; return true;
    case 0x03: r[R_V0] = bios_quitar_manejador(ctx, r[R_A0], r[R_A1]); return true;
    case 0x04:
        // Gives a plain block index, not a descriptor, and reserves nothing; 0xFFFFFFFF means no
        // free block.
        r[R_V0] = 0xFFFFFFFFu;
        for (uint32_t k = 0; k < bios.eventos; k++)
            if (leer(ctx, bloque(k) + 4) == EV_LIBRE) {
                r[R_V0] = k;
                break;
            }
        return true;
    case 0x05:
        r[R_V0] = 0xFFFFFFFFu;
        // Thread blocks are 192 bytes apart, and a first word of 0x1000 marks a free one.
        for (uint32_t k = 0; k < bios.hilos; k++)
            if (leer(ctx, bios.dir_hilos + 192 * k) == 0x1000) {
                r[R_V0] = k;
                break;
            }
        return true;
    // Rounds the start up to 16 bytes, so 0xA000E004 becomes 0xA000E010.
    case 0x08: bios.memoria_nucleo = (r[R_A0] + 15) & ~15u; return true;
    case 0x0A: {
        // The mask keeps the index within the four flags, so 5 acts on counter 1.
        uint32_t t = r[R_A0] & 3;
        uint32_t viejo = bios.limpiar_al_irq[t];
        bios.limpiar_al_irq[t] = r[R_A1] != 0;
        r[R_V0] = viejo;
        return true;
    }
    case 0x0C: bios_poner_manejador(ctx, r[R_A0], 0x80006080); return true;
    case 0x0D:
        // A line above 10 changes nothing and leaves v0 as the caller had it.
        if (r[R_A0] < 11) {
            uint32_t viejo = bios.auto_reconocer[r[R_A0]];
            bios.auto_reconocer[r[R_A0]] = r[R_A1] != 0;
            r[R_V0] = viejo;
        }
        return true;
    default: return false;
    }
}
