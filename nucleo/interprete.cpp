// MIPS R3000A (MIPS I) interpreter: the reference behaviour of the game's code.
//
// One guest function per host call: JAL becomes a host call of interp_llamada, and an
// interpreted function ends when it jumps back to the return address it was entered
// with. Load delay, branch delay slots and the multiply/divide latency are modelled;
// caches and the write buffer are not.
#include "nucleo/interprete.h"

#include <cstdio>
#include <cstring>

#include "nucleo/bios.h"
#include "nucleo/bus.h"
#include "nucleo/comparar.h"
#include "nucleo/decodificado.h"
#include "nucleo/gte.h"
#include "nucleo/memx.h"
#include "nucleo/motor.h"
#include "nucleo/registro.h"
#include "nucleo/rt.h"

static const char ETIQUETA[] = "interp";

uint64_t rt_interpretadas;
static uint64_t interp_entradas, interp_a_traducido, interp_a_bios, interp_excepciones;

struct EntradaFrecuente {
    uint32_t pc;
    uint64_t cuenta;
};
static EntradaFrecuente tabla_entradas[1024];

static bool tiempos_activos = true;
static uint64_t listo_muldiv;  // cycle at which HI/LO are ready

static uint32_t traza_bajo, traza_alto;
static uint64_t traza_restante;

void interp_fijar_traza(uint32_t bajo, uint32_t alto, uint64_t cuenta) {
    traza_bajo = bajo;
    traza_alto = alto;
    traza_restante = cuenta;
}

void interp_fijar_tiempos(int activo) { tiempos_activos = activo != 0; }

void interp_reiniciar(void) { comparar_abandonar(); }

static void contar_entrada_sondeo(uint32_t pc, uint32_t slot) {
    for (int i = 0; i < 16; i++) {
        EntradaFrecuente &e = tabla_entradas[(slot + i) & 1023];
        if (e.cuenta == 0) e.pc = pc;
        if (e.pc == pc) {
            e.cuenta++;
            return;
        }
    }
}

// The usual case, a function counted before at its first slot, without the probe loop
// (an empty first slot holds pc 0, which the probe would give to pc 0 anyway).
static inline void contar_entrada(uint32_t pc) {
    uint32_t slot = (uint32_t)((pc >> 2) * 0x9E3779B1u) >> 22;
    EntradaFrecuente &e = tabla_entradas[slot];
    if (e.pc == pc) {
        e.cuenta++;
        return;
    }
    contar_entrada_sondeo(pc, slot);
}

void interp_estadisticas(void) {
    fprintf(stderr,
            "  intérprete: %llu instrucciones · %llu entradas · %llu llamadas a traducido · %llu a la BIOS · "
            "%llu excepciones\n",
            (unsigned long long)rt_interpretadas, (unsigned long long)interp_entradas,
            (unsigned long long)interp_a_traducido, (unsigned long long)interp_a_bios,
            (unsigned long long)interp_excepciones);
    bool usado[1024] = {};
    int impresos = 0;
    for (int k = 0; k < 8; k++) {
        int mejor = -1;
        for (int i = 0; i < 1024; i++)
            if (!usado[i] && tabla_entradas[i].cuenta &&
                (mejor < 0 || tabla_entradas[i].cuenta > tabla_entradas[mejor].cuenta))
                mejor = i;
        if (mejor < 0) break;
        usado[mejor] = true;
        fprintf(stderr, "%s%08X×%llu", impresos ? " " : "    entradas: ", tabla_entradas[mejor].pc,
                (unsigned long long)tabla_entradas[mejor].cuenta);
        impresos++;
    }
    if (impresos) fputc('\n', stderr);
    comparar_estadisticas();
}

static const char *descripcion_excepcion(uint32_t codigo) {
    switch (codigo) {
    case 4: return "dirección mal alineada al leer (AdEL)";
    case 5: return "dirección mal alineada al escribir (AdES)";
    case 6: return "búsqueda de instrucción fuera de la RAM (IBE)";
    case 10: return "instrucción reservada (RI)";
    case 11: return "coprocesador no utilizable (CpU)";
    case 12: return "desborde aritmético (Ov)";
    default: return "excepción";
    }
}

void interp_excepcion(CpuContexto *ctx, uint32_t codigo, uint32_t pc, uint32_t en_ranura, uint32_t dir_salto,
                      uint32_t dir_mala, uint32_t coprocesador) {
    interp_excepciones++;
    uint32_t sr = ctx->cop0[COP0_SR];
    ctx->cop0[COP0_SR] = ((sr & 0xF) << 2) | (sr & ~0x3Fu);
    uint32_t causa = ctx->cop0[COP0_CAUSE] & ~(0x7Cu | 0x30000000u | 0x80000000u);
    causa |= (codigo & 0x1F) << 2;
    causa |= (coprocesador & 3) << 28;
    if (en_ranura) causa |= 0x80000000u;
    ctx->cop0[COP0_CAUSE] = causa;
    ctx->cop0[COP0_EPC] = en_ranura ? dir_salto : pc;
    if (codigo == 4 || codigo == 5 || codigo == 6) ctx->cop0[COP0_BADVADDR] = dir_mala;
    // Kept in static storage: the stop below unwinds and the text must outlive it.
    static char texto[192];
    snprintf(texto, sizeof texto, "%s en %08X (dir %08X)%s", descripcion_excepcion(codigo), pc, dir_mala,
             en_ranura ? " en ranura de retardo" : "");
    if (comparar_en_curso()) comparar_excepcion(ctx, texto);  // abandons the interpreted side; no return
    REG(0, "%s", texto);
    rt_no_traducible(ctx, pc, descripcion_excepcion(codigo));
}

void interp_llamar(CpuContexto *ctx, uint32_t pc) { interp_ejecutar(ctx, pc, ctx->r[CPU_RA], 1); }

void interp_correr_desde(CpuContexto *ctx, uint32_t pc) {
    REG(2, "ejecución interpretada desde %08X (sin dirección de vuelta)", pc);
    interp_ejecutar(ctx, pc, 0, 0);
    motor_salir_fallo("el intérprete terminó sin dirección de vuelta");
}

static inline bool es_vector_bios(uint32_t fisica) { return fisica == 0xA0 || fisica == 0xB0 || fisica == 0xC0; }
static inline bool es_trampolin(uint32_t dir) { return (dir & 0x1FFF0000u) == 0x1FC80000u; }

void interp_llamada(CpuContexto *ctx, uint32_t destino) {
    uint32_t fisica = destino & 0x1FFFFFFFu;
    if (es_vector_bios(fisica) || es_trampolin(destino) || fisica <= 0xFFFF) {
        interp_a_bios++;
        rt_jalr(ctx, destino);
        return;
    }
    if (rt_gancho_punto_seguro) rt_punto_seguro(ctx, destino);  // the interpreter's safe point
    FuncionHost f = rt_hay_traduccion() ? rt_buscar_funcion(ctx, destino) : nullptr;
    if (++ctx->profundidad > PROFUNDIDAD_MAXIMA) motor_salir_fallo("pila C demasiado profunda (intérprete)");
    if (!f) {
        rt_llamadas_sin_traducir++;
        bool gancho = (rt_gancho_antes || rt_gancho_despues) && rt_gancho_en(destino);
        if (!gancho || !rt_llamar_gancho_antes(ctx, destino)) {
            interp_ejecutar(ctx, destino, ctx->r[CPU_RA], 1);
            if (gancho) rt_llamar_gancho_despues(ctx, destino);
        }
    } else {
        interp_a_traducido++;
        if (comparar_toca(destino))
            comparar_funcion(ctx, destino, f);
        else
            f(ctx);
    }
    ctx->profundidad--;
}

// Kinds of control transfer, resolved after the delay slot.
enum TipoSalto : uint8_t {
    SALTO_NINGUNO,
    SALTO_NO_TOMADO,
    SALTO_RAMA,        // taken conditional branch
    SALTO_J,           // J
    SALTO_LLAMADA,     // JAL, JALR rd 31, BxxZAL to another target
    SALTO_RETORNO,     // JR, JALR rd 0
    SALTO_ENLAZADO,    // JALR with another rd: a jump inside the function
};
static_assert(SALTO_RAMA == SALTO_NO_TOMADO + 1, "a branch's kind is not-taken plus its condition");

// MULT/MULTU latency from the magnitude of rs.
static inline uint64_t latencia_mult(uint32_t rs, bool con_signo) {
    uint32_t m = (con_signo && (int32_t)rs < 0) ? ~rs : rs;
    return m < 2048 ? 6 : m < 0x100000 ? 9 : 13;
}

static inline void esperar_muldiv(CpuContexto *ctx) {
    if (listo_muldiv > ctx->ciclos && listo_muldiv - ctx->ciclos <= 64) ctx->ciclos = listo_muldiv;
}

static inline int32_t sx16(uint32_t v) { return (int32_t)(int16_t)(uint16_t)v; }

// carga_reg and carga_val: a load left pending by the loop the frame ran in until now.
template <bool TRAZA, bool PARCHES>
static void ejecutar(CpuContexto *ctx, uint32_t pc_inicio, uint32_t ra_esperada, uint32_t espera_retorno,
                     uint32_t carga_reg = 0, uint32_t carga_val = 0);
static void ejecutar_decodificado(CpuContexto *ctx, InstruccionDecodificada *base, uint32_t pc_inicio,
                                  uint32_t ra_esperada, uint32_t espera_retorno);

static InstruccionDecodificada *decodificadas;

static InstruccionDecodificada *preparar_decodificadas(void) {
    ejecutar_decodificado(nullptr, nullptr, 0, 0, 0);  // hands its handlers to the records
    return decod_registros();
}
static bool decodificado_activo = true;
void interp_fijar_decodificado(int activo) { decodificado_activo = activo != 0; }

void interp_ejecutar(CpuContexto *ctx, uint32_t pc, uint32_t ra_esperada, uint32_t espera_retorno) {
    interp_entradas++;
    contar_entrada(pc);
    if (pc & 3) interp_excepcion(ctx, 4, pc, 0, 0, pc, 0);
    // The loop variant is chosen once per entry: no per-instruction test for tracing
    // or for the card-table patches while they are off.
    bool parches = memx_en_uso;
    if (traza_restante)
        parches ? ejecutar<true, true>(ctx, pc, ra_esperada, espera_retorno)
                : ejecutar<true, false>(ctx, pc, ra_esperada, espera_retorno);
    else if (parches)
        ejecutar<false, true>(ctx, pc, ra_esperada, espera_retorno);
    else if (decodificado_activo && (decodificadas || (decodificadas = preparar_decodificadas())))
        ejecutar_decodificado(ctx, decodificadas, pc, ra_esperada, espera_retorno);
    else
        ejecutar<false, false>(ctx, pc, ra_esperada, espera_retorno);
}

template <bool TRAZA, bool PARCHES>
static void ejecutar(CpuContexto *ctx, uint32_t pc_inicio, uint32_t ra_esperada, uint32_t espera_retorno,
                     uint32_t carga_reg, uint32_t carga_val) {
    uint32_t *const r = ctx->r;
    uint32_t pc = pc_inicio;
    // Pending load (load delay), in carga_reg and carga_val: written after the next
    // instruction unless that one writes the same register.

    // A trace window opened by the frame hook at a check point takes this frame over.
    bool tras_sondeo = false;

    // Pending control transfer, set by the instruction before the current one.
    TipoSalto salto = SALTO_NINGUNO;
    uint32_t salto_destino = 0, salto_dir = 0;
    bool salto_jr_ra = false;  // the pending transfer is a JR of r31

    for (;;) {
        uint32_t fisica = pc & 0x1FFFFFFFu;
        if (fisica >= 0x800000u || pc >= 0xC0000000u)
            interp_excepcion(ctx, 6, pc, salto != SALTO_NINGUNO, salto_dir, pc, 0);
        uint32_t ins;
        memcpy(&ins, ctx->ram + (pc & 0x1FFFFFu), 4);
        ctx->ciclos++;
        ctx->pc = pc;
        rt_interpretadas++;

        if constexpr (TRAZA) {
            if (traza_restante && pc >= traza_bajo && pc < traza_alto) {
                traza_restante--;
                registro_escribir(1, "traza",
                                  "%08X: %08X  v0 %08X v1 %08X a0 %08X a1 %08X t0 %08X t1 %08X sp %08X ra %08X", pc,
                                  ins, r[2], r[3], r[4], r[5], r[8], r[9], r[29], r[31]);
            }
        }

        const uint32_t op = ins >> 26;
        const uint32_t rs = (ins >> 21) & 31, rt = (ins >> 16) & 31, rd = (ins >> 11) & 31;
        const uint32_t imm = ins & 0xFFFF;
        const uint32_t simm = (uint32_t)sx16(imm);
        const bool en_ranura = salto != SALTO_NINGUNO;

        uint32_t escrito = 0;          // register written by this instruction (0: none)
        uint32_t nueva_carga_reg = 0;  // load started by this instruction
        uint32_t nueva_carga_val = 0;
        TipoSalto nuevo = SALTO_NINGUNO;
        uint32_t nuevo_destino = 0;
        bool nuevo_jr_ra = false;

        // A patched instruction's operands are read before it may overwrite them.
        const PuntoParche *parche = nullptr;
        uint32_t parche_rs = 0, parche_registro = 0;
        if constexpr (PARCHES) {
            if (memx_pc_parcheado(pc) && (parche = memx_buscar_parche(pc, ins))) {
                parche_rs = r[rs];
                parche_registro = r[parche->registro & 31];
            }
        }

#define EXC(codigo, mala, cop) interp_excepcion(ctx, (codigo), pc, en_ranura, salto_dir, (mala), (cop))
#define ESCRIBIR(reg, valor)      \
    do {                          \
        uint32_t v_ = (valor);    \
        r[reg] = v_;              \
        escrito = (reg);          \
    } while (0)
#define CARGA(reg, valor)            \
    do {                             \
        nueva_carga_reg = (reg);     \
        nueva_carga_val = (valor);   \
    } while (0)
#define RAMA(cond)                                                      \
    do {                                                                \
        if (cond) {                                                     \
            nuevo = SALTO_RAMA;                                         \
            nuevo_destino = pc + 4 + (simm << 2);                       \
        } else {                                                        \
            nuevo = SALTO_NO_TOMADO;                                    \
        }                                                               \
    } while (0)

        switch (op) {
        case 0x00: {  // SPECIAL
            const uint32_t sa = (ins >> 6) & 31;
            switch (ins & 63) {
            case 0x00: ESCRIBIR(rd, r[rt] << sa); break;                             // SLL
            case 0x02: ESCRIBIR(rd, r[rt] >> sa); break;                             // SRL
            case 0x03: ESCRIBIR(rd, (uint32_t)((int32_t)r[rt] >> sa)); break;        // SRA
            case 0x04: ESCRIBIR(rd, r[rt] << (r[rs] & 31)); break;                   // SLLV
            case 0x06: ESCRIBIR(rd, r[rt] >> (r[rs] & 31)); break;                   // SRLV
            case 0x07: ESCRIBIR(rd, (uint32_t)((int32_t)r[rt] >> (r[rs] & 31))); break;  // SRAV
            case 0x08:  // JR
                nuevo = SALTO_RETORNO;
                nuevo_destino = r[rs];
                nuevo_jr_ra = rs == 31;
                break;
            case 0x09: {  // JALR
                uint32_t destino = r[rs];
                ESCRIBIR(rd, pc + 8);
                nuevo_destino = destino;
                nuevo = rd == 31 ? SALTO_LLAMADA : rd == 0 ? SALTO_RETORNO : SALTO_ENLAZADO;
                break;
            }
            case 0x0C:  // SYSCALL
                if (carga_reg) r[carga_reg] = carga_val;
                carga_reg = 0;
                rt_syscall(ctx, (ins >> 6) & 0xFFFFF);
                break;
            case 0x0D:  // BREAK
                if (carga_reg) r[carga_reg] = carga_val;
                carga_reg = 0;
                rt_break(ctx, pc, (ins >> 6) & 0xFFFFF);
                break;
            case 0x10:  // MFHI
                if (tiempos_activos) esperar_muldiv(ctx);
                ESCRIBIR(rd, ctx->hi);
                break;
            case 0x11: ctx->hi = r[rs]; break;  // MTHI
            case 0x12:                          // MFLO
                if (tiempos_activos) esperar_muldiv(ctx);
                ESCRIBIR(rd, ctx->lo);
                break;
            case 0x13: ctx->lo = r[rs]; break;  // MTLO
            case 0x18: {                        // MULT
                if (tiempos_activos) {
                    esperar_muldiv(ctx);
                    listo_muldiv = ctx->ciclos + latencia_mult(r[rs], true);
                }
                int64_t p = (int64_t)(int32_t)r[rs] * (int64_t)(int32_t)r[rt];
                ctx->lo = (uint32_t)p;
                ctx->hi = (uint32_t)((uint64_t)p >> 32);
                break;
            }
            case 0x19: {  // MULTU
                if (tiempos_activos) {
                    esperar_muldiv(ctx);
                    listo_muldiv = ctx->ciclos + latencia_mult(r[rs], false);
                }
                uint64_t p = (uint64_t)r[rs] * (uint64_t)r[rt];
                ctx->lo = (uint32_t)p;
                ctx->hi = (uint32_t)(p >> 32);
                break;
            }
            case 0x1A:  // DIV
                if (tiempos_activos) {
                    esperar_muldiv(ctx);
                    listo_muldiv = ctx->ciclos + 36;
                }
                rt_div(ctx, r[rs], r[rt]);
                break;
            case 0x1B:  // DIVU
                if (tiempos_activos) {
                    esperar_muldiv(ctx);
                    listo_muldiv = ctx->ciclos + 36;
                }
                rt_divu(ctx, r[rs], r[rt]);
                break;
            case 0x20: {  // ADD
                uint32_t s = r[rs] + r[rt];
                if (((s ^ r[rs]) & (s ^ r[rt])) >> 31) EXC(12, 0, 0);
                ESCRIBIR(rd, s);
                break;
            }
            case 0x21: ESCRIBIR(rd, r[rs] + r[rt]); break;  // ADDU
            case 0x22: {                                     // SUB
                uint32_t s = r[rs] - r[rt];
                if (((r[rs] ^ r[rt]) & (r[rs] ^ s)) >> 31) EXC(12, 0, 0);
                ESCRIBIR(rd, s);
                break;
            }
            case 0x23: ESCRIBIR(rd, r[rs] - r[rt]); break;                               // SUBU
            case 0x24: ESCRIBIR(rd, r[rs] & r[rt]); break;                               // AND
            case 0x25: ESCRIBIR(rd, r[rs] | r[rt]); break;                               // OR
            case 0x26: ESCRIBIR(rd, r[rs] ^ r[rt]); break;                               // XOR
            case 0x27: ESCRIBIR(rd, ~(r[rs] | r[rt])); break;                            // NOR
            case 0x2A: ESCRIBIR(rd, (int32_t)r[rs] < (int32_t)r[rt] ? 1u : 0u); break;  // SLT
            case 0x2B: ESCRIBIR(rd, r[rs] < r[rt] ? 1u : 0u); break;                     // SLTU
            default: EXC(10, 0, 0);
            }
            break;
        }
        case 0x01: {  // REGIMM: only bit 0 of rt chooses the condition
            bool cond = (rt & 1) ? (int32_t)r[rs] >= 0 : (int32_t)r[rs] < 0;
            if ((rt & 0x1E) == 0x10) {
                uint32_t destino = pc + 4 + (simm << 2);
                ESCRIBIR(31, pc + 8);  // linked whether or not the branch is taken
                if (!cond)
                    nuevo = SALTO_NO_TOMADO;
                else if (destino == pc + 8) {
                    nuevo = SALTO_RAMA;
                    nuevo_destino = destino;
                } else {
                    nuevo = SALTO_LLAMADA;
                    nuevo_destino = destino;
                }
            } else {
                RAMA(cond);
            }
            break;
        }
        case 0x02:  // J
            nuevo = SALTO_J;
            nuevo_destino = ((pc + 4) & 0xF0000000u) | ((ins & 0x3FFFFFF) << 2);
            break;
        case 0x03:  // JAL
            ESCRIBIR(31, pc + 8);
            nuevo = SALTO_LLAMADA;
            nuevo_destino = ((pc + 4) & 0xF0000000u) | ((ins & 0x3FFFFFF) << 2);
            break;
        case 0x04: RAMA(r[rs] == r[rt]); break;               // BEQ
        case 0x05: RAMA(r[rs] != r[rt]); break;               // BNE
        case 0x06: RAMA((int32_t)r[rs] <= 0); break;          // BLEZ
        case 0x07: RAMA((int32_t)r[rs] > 0); break;           // BGTZ
        case 0x08: {                                          // ADDI
            uint32_t s = r[rs] + simm;
            if (((s ^ r[rs]) & (s ^ simm)) >> 31) EXC(12, 0, 0);
            ESCRIBIR(rt, s);
            break;
        }
        case 0x09: ESCRIBIR(rt, r[rs] + simm); break;                                // ADDIU
        case 0x0A: ESCRIBIR(rt, (int32_t)r[rs] < (int32_t)simm ? 1u : 0u); break;   // SLTI
        case 0x0B: ESCRIBIR(rt, r[rs] < simm ? 1u : 0u); break;                      // SLTIU
        case 0x0C: ESCRIBIR(rt, r[rs] & imm); break;                                 // ANDI
        case 0x0D: ESCRIBIR(rt, r[rs] | imm); break;                                 // ORI
        case 0x0E: ESCRIBIR(rt, r[rs] ^ imm); break;                                 // XORI
        case 0x0F: ESCRIBIR(rt, imm << 16); break;                                   // LUI
        case 0x10: {  // COP0
            if (rs == 0) {
                CARGA(rt, rt_mfc0(ctx, rd));
            } else if (rs == 4) {
                rt_mtc0(ctx, rd, r[rt]);
            } else if (rs == 16 && (ins & 63) == 16) {
                rt_rfe(ctx);
            } else {
                EXC(10, 0, 0);
            }
            break;
        }
        case 0x12: {  // COP2 (GTE)
            if (!(ctx->cop0[COP0_SR] & 0x40000000u)) EXC(11, 0, 2);
            if (rs >= 16)
                gte_comando(ctx, ins & 0x1FFFFFF);
            else if (rs == 0)
                CARGA(rt, gte_leer_datos(ctx, rd));
            else if (rs == 2)
                CARGA(rt, gte_leer_control(ctx, rd));
            else if (rs == 4)
                gte_escribir_datos(ctx, rd, r[rt]);
            else if (rs == 6)
                gte_escribir_control(ctx, rd, r[rt]);
            else
                EXC(10, 0, 0);
            break;
        }
        case 0x11: EXC(11, 0, 1);  // COP1
        case 0x13: EXC(11, 0, 3);  // COP3
        case 0x20: {  // LB
            uint32_t dir = r[rs] + simm;
            ctx->ciclos += 3;
            CARGA(rt, (uint32_t)(int32_t)(int8_t)bus_leer8(ctx, dir));
            break;
        }
        case 0x21: {  // LH
            uint32_t dir = r[rs] + simm;
            if (dir & 1) EXC(4, dir, 0);
            ctx->ciclos += 3;
            CARGA(rt, (uint32_t)sx16(bus_leer16(ctx, dir)));
            break;
        }
        case 0x22: {  // LWL
            uint32_t dir = r[rs] + simm;
            ctx->ciclos += 3;
            uint32_t w = bus_leer32(ctx, dir & ~3u);
            uint32_t antes = (carga_reg == rt && rt) ? carga_val : r[rt];
            uint32_t sh = (dir & 3) * 8;
            uint32_t mascara = 0x00FFFFFFu >> sh;
            CARGA(rt, (antes & mascara) | (w << (24 - sh)));
            break;
        }
        case 0x23: {  // LW
            uint32_t dir = r[rs] + simm;
            if (dir & 3) EXC(4, dir, 0);
            ctx->ciclos += 3;
            CARGA(rt, bus_leer32(ctx, dir));
            break;
        }
        case 0x24: {  // LBU
            uint32_t dir = r[rs] + simm;
            ctx->ciclos += 3;
            CARGA(rt, bus_leer8(ctx, dir));
            break;
        }
        case 0x25: {  // LHU
            uint32_t dir = r[rs] + simm;
            if (dir & 1) EXC(4, dir, 0);
            ctx->ciclos += 3;
            CARGA(rt, bus_leer16(ctx, dir));
            break;
        }
        case 0x26: {  // LWR
            uint32_t dir = r[rs] + simm;
            ctx->ciclos += 3;
            uint32_t w = bus_leer32(ctx, dir & ~3u);
            uint32_t antes = (carga_reg == rt && rt) ? carga_val : r[rt];
            uint32_t sh = (dir & 3) * 8;
            uint32_t mascara = sh ? ~(0xFFFFFFFFu >> sh) : 0;
            CARGA(rt, (antes & mascara) | (w >> sh));
            break;
        }
        case 0x28: {  // SB
            uint32_t dir = r[rs] + simm;
            if (!(ctx->cop0[COP0_SR] & 0x10000u)) bus_escribir8(ctx, dir, r[rt]);
            break;
        }
        case 0x29: {  // SH
            uint32_t dir = r[rs] + simm;
            if (dir & 1) EXC(5, dir, 0);
            if (!(ctx->cop0[COP0_SR] & 0x10000u)) bus_escribir16(ctx, dir, r[rt]);
            break;
        }
        case 0x2A: {  // SWL
            uint32_t dir = r[rs] + simm;
            if (!(ctx->cop0[COP0_SR] & 0x10000u)) {
                uint32_t al = dir & ~3u, sh = (dir & 3) * 8;
                uint32_t w = bus_leer32(ctx, al);
                uint32_t mascara = sh == 24 ? 0 : 0xFFFFFF00u << sh;
                bus_escribir32(ctx, al, (w & mascara) | (r[rt] >> (24 - sh)));
            }
            break;
        }
        case 0x2B: {  // SW
            uint32_t dir = r[rs] + simm;
            if (dir & 3) EXC(5, dir, 0);
            if (!(ctx->cop0[COP0_SR] & 0x10000u)) bus_escribir32(ctx, dir, r[rt]);
            break;
        }
        case 0x2E: {  // SWR
            uint32_t dir = r[rs] + simm;
            if (!(ctx->cop0[COP0_SR] & 0x10000u)) {
                uint32_t al = dir & ~3u, sh = (dir & 3) * 8;
                uint32_t w = bus_leer32(ctx, al);
                uint32_t mascara = sh ? 0xFFFFFFFFu >> (32 - sh) : 0;
                bus_escribir32(ctx, al, (w & mascara) | (r[rt] << sh));
            }
            break;
        }
        case 0x31: EXC(11, 0, 1);  // LWC1
        case 0x33: EXC(11, 0, 3);  // LWC3
        case 0x32: {               // LWC2
            if (!(ctx->cop0[COP0_SR] & 0x40000000u)) EXC(11, 0, 2);
            uint32_t dir = r[rs] + simm;
            if (dir & 3) EXC(4, dir, 0);
            gte_escribir_datos(ctx, rt, bus_leer32(ctx, dir));
            break;
        }
        case 0x39: EXC(11, 0, 1);  // SWC1
        case 0x3B: EXC(11, 0, 3);  // SWC3
        case 0x3A: {               // SWC2
            if (!(ctx->cop0[COP0_SR] & 0x40000000u)) EXC(11, 0, 2);
            uint32_t dir = r[rs] + simm;
            if (dir & 3) EXC(5, dir, 0);
            if (!(ctx->cop0[COP0_SR] & 0x10000u)) bus_escribir32(ctx, dir, gte_leer_datos(ctx, rt));
            break;
        }
        default: EXC(10, 0, 0);
        }

        if constexpr (PARCHES) {
            if (parche && escrito)
                r[escrito] = memx_aplicar_parche(parche, ins, r[escrito], parche_rs, parche_registro);
            else if (parche && nueva_carga_reg)
                nueva_carga_val = memx_aplicar_parche(parche, ins, nueva_carga_val, parche_rs, parche_registro);
        }

        // Write-back of the pending load, then the new one becomes pending.
        r[0] = 0;
        if (carga_reg && carga_reg != escrito) r[carga_reg] = carga_val;
        carga_reg = nueva_carga_reg;
        carga_val = nueva_carga_val;

        uint32_t siguiente = pc + 4;
        if (salto != SALTO_NINGUNO) {
            // This instruction was a delay slot.
            uint32_t destino = salto_destino;
            uint32_t fd = destino & 0x1FFFFFFFu;
            // A branch in this delay slot is refused after a call, a return, or a J that
            // leaves the function; the lookup is paid only in that rare case.
            if (nuevo != SALTO_NINGUNO &&
                (salto == SALTO_LLAMADA || salto == SALTO_RETORNO ||
                 (salto == SALTO_J && (es_vector_bios(fd) || es_trampolin(destino) || fd < 0x10000 ||
                                       rt_buscar_funcion(ctx, destino) != nullptr))))
                rt_no_traducible(ctx, pc, "salto en la ranura de retardo de una llamada o retorno");

            switch (salto) {
            case SALTO_NO_TOMADO: break;
            case SALTO_RAMA:
            case SALTO_ENLAZADO:
                siguiente = destino;
                // A register jump is a check point as a backward branch is: a loop of
                // them alone must still let the frame end.
                if ((salto == SALTO_RAMA && destino <= salto_dir) || salto == SALTO_ENLAZADO) {
                    ctx->pc = destino;
                    if (ctx->ciclos >= ctx->proximo_evento) rt_sondear(ctx), tras_sondeo = true;
                }
                break;
            case SALTO_LLAMADA:
                if (carga_reg) r[carga_reg] = carga_val;
                carga_reg = 0;
                ctx->pc = salto_dir;
                interp_llamada(ctx, destino);
                siguiente = salto_dir + 8;
                break;
            case SALTO_J:
            case SALTO_RETORNO: {
                if (espera_retorno && destino == ra_esperada) {
                    if (carga_reg) r[carga_reg] = carga_val;
                    return;
                }
                if (salto_jr_ra && espera_retorno) {
                    if (carga_reg) r[carga_reg] = carga_val;
                    REG(3, "marco interpretado desde %08X (ra %08X) vuelve a %08X", pc_inicio, ra_esperada, destino);
                    if (r[CPU_RA] != destino) motor_reiniciar_en(destino);
                    rt_reanudar(ctx, ra_esperada);
                }
                if (!espera_retorno && fd == (BIOS_RETORNO & 0x1FFFFFFFu)) {
                    // The root function returned to the kernel's return stub.
                    if (carga_reg) r[carga_reg] = carga_val;
                    motor_raiz_volvio();
                }
                if (salto == SALTO_RETORNO) {
                    ctx->pc = destino;
                    if (ctx->ciclos >= ctx->proximo_evento) rt_sondear(ctx), tras_sondeo = true;
                }
                if (es_vector_bios(fd) ||
                    (!es_trampolin(destino) && fd >= 0x10000 && rt_buscar_funcion(ctx, destino))) {
                    if (carga_reg) r[carga_reg] = carga_val;
                    carga_reg = 0;
                    uint32_t ra = r[CPU_RA];
                    ctx->pc = salto_dir;
                    interp_llamada(ctx, destino);
                    if (espera_retorno && ra == ra_esperada) return;
                    siguiente = ra;
                    break;
                }
                siguiente = destino;
                if (salto == SALTO_J && destino <= salto_dir) {
                    ctx->pc = destino;
                    if (ctx->ciclos >= ctx->proximo_evento) rt_sondear(ctx), tras_sondeo = true;
                }
                break;
            }
            case SALTO_NINGUNO: break;
            }
        }
        salto = nuevo;
        salto_destino = nuevo_destino;
        salto_jr_ra = nuevo_jr_ra;
        salto_dir = pc;
        if (siguiente & 3) {
            if (carga_reg) r[carga_reg] = carga_val;
            interp_excepcion(ctx, 4, siguiente, 0, 0, siguiente, 0);
        }
        pc = siguiente;
        if constexpr (!TRAZA) {
            if (tras_sondeo) {
                tras_sondeo = false;
                if (traza_restante && salto == SALTO_NINGUNO) {
                    ejecutar<true, PARCHES>(ctx, pc, ra_esperada, espera_retorno, carga_reg, carga_val);
                    return;
                }
            }
        }
#undef EXC
#undef ESCRIBIR
#undef CARGA
#undef RAMA
    }
}

// A frame of the decoded loop taken over by the tracing loop from pc, until it returns.
static void seguir_trazando(CpuContexto *ctx, uint32_t pc, uint32_t ra_esperada, uint32_t espera_retorno,
                            uint32_t carga_reg, uint32_t carga_val) {
    if (memx_en_uso)
        ejecutar<true, true>(ctx, pc, ra_esperada, espera_retorno, carga_reg, carga_val);
    else
        ejecutar<true, false>(ctx, pc, ra_esperada, espera_retorno, carga_reg, carga_val);
}

// Guest memory for the decoded loop: RAM and scratchpad inline; the caller writes its
// locals back around the slow path.
template <typename T>
static inline __attribute__((always_inline)) bool leer_rapido(CpuContexto *ctx, const uint8_t *ram, uint32_t dir,
                                                              uint32_t *v) {
    T w;
    if (bus_es_ram(dir))
        memcpy(&w, ram + (dir & 0x1FFFFFu), sizeof w);
    else if (bus_es_scratchpad(dir))
        memcpy(&w, ctx->scratchpad + (dir & 0x3FFu), sizeof w);
    else
        return false;
    *v = w;
    return true;
}

template <typename T>
static inline __attribute__((always_inline)) bool escribir_rapido(CpuContexto *ctx, uint8_t *ram, uint32_t dir,
                                                                  uint32_t v) {
    T w = (T)v;
    if (bus_es_ram(dir)) {
        memcpy(ram + (dir & 0x1FFFFFu), &w, sizeof w);
        if (interp_paginas_decodificadas[(dir & 0x1FFFFFu) >> 12]) interp_invalidar_palabra(dir);
        return true;
    }
    if (bus_es_scratchpad(dir)) {
        memcpy(ctx->scratchpad + (dir & 0x3FFu), &w, sizeof w);
        return true;
    }
    return false;
}

template <typename T>
static uint32_t leer_lento(CpuContexto *ctx, uint32_t dir) {
    return sizeof(T) == 1 ? bus_leer8_lento(ctx, dir) : sizeof(T) == 2 ? bus_leer16_lento(ctx, dir)
                                                                      : bus_leer32_lento(ctx, dir);
}

template <typename T>
static void escribir_lento(CpuContexto *ctx, uint32_t dir, uint32_t v) {
    if (sizeof(T) == 1)
        bus_escribir8_lento(ctx, dir, v);
    else if (sizeof(T) == 2)
        bus_escribir16_lento(ctx, dir, v);
    else
        bus_escribir32_lento(ctx, dir, v);
}

// A call from decoded code that needs nothing but another interpreted frame: no BIOS
// target, no safe point due, no translation to look up, no named hook at the target,
// no trace or patched instructions, aligned.
//
// What does not depend on the target changes only while code outside the loop runs, so
// the loop reads it again after each such call: 0 when no call stays in the loop, 1 when
// every one may, 2 when named hooks may sit at the target.
enum : uint8_t { LLAMADAS_FUERA, LLAMADAS_DENTRO, LLAMADAS_CON_GANCHOS };
static inline uint8_t modo_llamadas(void) {
    if (rt_gancho_punto_seguro || rt_hay_traduccion() || traza_restante || memx_en_uso || !decodificado_activo)
        return LLAMADAS_FUERA;
    return rt_gancho_antes || rt_gancho_despues ? LLAMADAS_CON_GANCHOS : LLAMADAS_DENTRO;
}
static inline bool llamada_directa_fija(uint8_t modo, uint32_t destino) {
    return modo == LLAMADAS_DENTRO || (modo == LLAMADAS_CON_GANCHOS && !rt_gancho_en(destino));
}
static inline bool llamada_directa(uint8_t modo, uint32_t destino) {
    return !(destino & 3) && decod_destino_llano(destino & 0x1FFFFFFFu) && llamada_directa_fija(modo, destino);
}

// Operations that only write one register (never r0: such words decode as NOP) from
// registers and the immediate, with no exception, no memory and no timing of their
// own; p is the record.
#define INTERP_PURAS(X)                                                                               \
    X(SLL, rd, r[p->rt] << p->imm) X(SRL, rd, r[p->rt] >> p->imm)                                     \
    X(SRA, rd, (uint32_t)((int32_t)r[p->rt] >> p->imm)) X(SLLV, rd, r[p->rt] << (r[p->rs] & 31))       \
    X(SRLV, rd, r[p->rt] >> (r[p->rs] & 31)) X(SRAV, rd, (uint32_t)((int32_t)r[p->rt] >> (r[p->rs] & 31))) \
    X(ADDU, rd, r[p->rs] + r[p->rt]) X(SUBU, rd, r[p->rs] - r[p->rt]) X(AND, rd, r[p->rs] & r[p->rt])  \
    X(OR, rd, r[p->rs] | r[p->rt]) X(XOR, rd, r[p->rs] ^ r[p->rt]) X(NOR, rd, ~(r[p->rs] | r[p->rt]))  \
    X(SLT, rd, (int32_t)r[p->rs] < (int32_t)r[p->rt] ? 1u : 0u) X(SLTU, rd, r[p->rs] < r[p->rt] ? 1u : 0u) \
    X(ADDIU, rt, r[p->rs] + p->imm) X(SLTI, rt, (int32_t)r[p->rs] < (int32_t)p->imm ? 1u : 0u)           \
    X(SLTIU, rt, r[p->rs] < p->imm ? 1u : 0u) X(ANDI, rt, r[p->rs] & p->imm) X(ORI, rt, r[p->rs] | p->imm) \
    X(XORI, rt, r[p->rs] ^ p->imm) X(LUI, rt, p->imm)

// Runs p if it is a NOP or one of those, as the delay slot of the transfer before it
// (the transfer's own handler then goes straight to the target); false, with nothing
// done, for anything else, a word not decoded yet included.
static inline __attribute__((always_inline)) bool correr_ranura_pura(uint32_t *r, const InstruccionDecodificada *p) {
    switch (p->op) {
#define INTERP_PURA_CASO(nombre, campo, valor) \
    case OPD_##nombre: r[p->campo] = (valor); return true;
        INTERP_PURAS(INTERP_PURA_CASO)
#undef INTERP_PURA_CASO
    case OPD_NOP: return true;
    default: return false;
    }
}

// Interpreted frames of one decoded loop, kept in the loop; past this many a call goes
// through the host stack again.
static const uint32_t MARCOS_LOCALES = 256;
// The running frame is the last one; a caller's keeps where it goes back to, as a
// record and the mirror it ran in (it ran there, so the fetch needs no check).
struct MarcoInterpretado {
    uint32_t pc_inicio, ra_esperada, espera_retorno, espejo_vuelta;
    const InstruccionDecodificada *d_vuelta;
};

// The decoded loop: the same machine as ejecutar<false, false>, over decoded records.
// pc, the cycle count and the instruction count live in locals and are written back
// before anything outside the loop may read them.
//
// Every operation has three handlers (nucleo/interprete_operaciones.inc included three
// times): a plain one, one that runs after a load and writes the loaded register once
// it has read its operands, and one for a delay slot, which ends in the transfer's
// resolution. Which one runs next is known where the previous one ends, so no handler
// tests for a pending load or a pending transfer.
static void ejecutar_decodificado(CpuContexto *ctx, InstruccionDecodificada *const base, uint32_t pc_inicio,
                                  uint32_t ra_esperada, uint32_t espera_retorno) {
#if defined(__GNUC__)
    static const void *const ETIQUETAS[OPD_CANTIDAD] = {
#define INTERP_ETIQUETA(nombre) &&op_##nombre,
        INTERP_OPERACIONES(INTERP_ETIQUETA)
#undef INTERP_ETIQUETA
    };
    static const void *const ETIQUETAS_CARGA[OPD_CANTIDAD] = {
#define INTERP_ETIQUETA(nombre) &&carga_##nombre,
        INTERP_OPERACIONES(INTERP_ETIQUETA)
#undef INTERP_ETIQUETA
    };
    static const void *const ETIQUETAS_RANURA[OPD_CANTIDAD] = {
#define INTERP_ETIQUETA(nombre) &&ranura_##nombre,
        INTERP_OPERACIONES(INTERP_ETIQUETA)
#undef INTERP_ETIQUETA
    };
    // Where a delay slot's handler goes when the slot is not itself a transfer, by the
    // kind of transfer waiting (TipoSalto order).
    static const void *const CONTINUACIONES[] = {&&tras_otro,    &&tras_no_tomado, &&tras_rama, &&tras_otro,
                                                 &&tras_llamada, &&tras_retorno,   &&tras_otro};
    static_assert(sizeof CONTINUACIONES / sizeof *CONTINUACIONES == SALTO_ENLAZADO + 1, "TipoSalto");
    // A JAL's, by the flag its record keeps.
    static const void *const CONTINUACIONES_JAL[] = {&&tras_llamada, &&tras_llamada_fija};
    const void *continuacion = &&tras_otro;
    if (!ctx) {
        decod_fijar_etiquetas(ETIQUETAS);
        return;
    }
#define FIJAR_CONTINUACION(tipo) (continuacion = CONTINUACIONES[(tipo)])
#define FIJAR_CONTINUACION_JAL(llano) (continuacion = CONTINUACIONES_JAL[(llano)])
#define IR_CONTINUACION() goto *continuacion
#define IR_NORMAL() goto *d->etiqueta
#define IR_CARGA() goto *ETIQUETAS_CARGA[d->op]
#define IR_RANURA() goto *ETIQUETAS_RANURA[d->op]
#else
    if (!ctx) return;
#define FIJAR_CONTINUACION(tipo) ((void)0)
#define FIJAR_CONTINUACION_JAL(llano) ((void)0)
#define IR_CONTINUACION() goto tras_otro
#define IR_NORMAL() goto despacho_normal
#define IR_CARGA() goto despacho_carga
#define IR_RANURA() goto despacho_ranura
#endif
    MarcoInterpretado marcos[MARCOS_LOCALES + 1];
    MarcoInterpretado *marco = marcos;
    marco->pc_inicio = pc_inicio;
    marco->ra_esperada = ra_esperada;
    marco->espera_retorno = espera_retorno;
    uint32_t *const r = ctx->r;
    uint8_t *const ram = ctx->ram;
    uint32_t pc = pc_inicio, pc_previo = ctx->pc;
    // Straight-line code keeps to one mirror of RAM: the pc of the record d is this
    // mirror's base plus d's offset, so only transfers set pc.
    uint32_t espejo = pc & ~0x1FFFFFu;
    // The instruction count is ciclos - ajuste: only loads and multiply/divide waits
    // add cycles that are not instructions.
    uint64_t ciclos = ctx->ciclos, ajuste = ciclos - rt_interpretadas;
    uintptr_t carga_reg = 0;  // register index; pointer-sized so the flush needs no widening
    uint32_t carga_val = 0;
    TipoSalto salto = SALTO_NINGUNO, nuevo = SALTO_NINGUNO;
    uint32_t salto_destino = 0, salto_dir = 0, nuevo_destino = 0;
    // A conditional branch (SALTO_RAMA or SALTO_NO_TOMADO in salto) keeps only its record
    // and offset; salto_dir and salto_destino are worked out from them where read.
    const InstruccionDecodificada *d_rama = nullptr;
    uint32_t rama_imm = 0;
    bool salto_jr_ra = false, nuevo_jr_ra = false;
    const InstruccionDecodificada *d = nullptr;
    uint32_t dir_mem = 0, valor_mem = 0;
    bool tras_sondeo = false;  // the resolver ran a check point: a trace window may have opened
    // marco_tope: where a call may still push a frame without asking anything of the
    // target but its record's flag; past the last frame, or at the first when calls
    // leave the loop or named hooks may sit at targets.
#define LEER_LLAMADAS() \
    (llamadas = modo_llamadas(), marco_tope = llamadas == LLAMADAS_DENTRO ? marcos + MARCOS_LOCALES : marcos)
    uint8_t llamadas;
    MarcoInterpretado *marco_tope;
    LEER_LLAMADAS();

#define ESPERAR_MULDIV()                                               \
    do {                                                               \
        if (listo_muldiv > ciclos && listo_muldiv - ciclos <= 64) {    \
            ajuste += listo_muldiv - ciclos;                           \
            ciclos = listo_muldiv;                                     \
        }                                                              \
    } while (0)
#define PC() (espejo + (uint32_t)(((const char *)d - (const char *)base) >> 2))
#define PC_DE(registro) (espejo + (uint32_t)(((const char *)(registro) - (const char *)base) >> 2))
// The record index a branch at record rama with offset imm goes to; DECOD_PALABRAS or
// more when that leaves this mirror (either way round).
#define INDICE_RAMA(rama, imm) ((uint32_t)((rama) - base) + (uint32_t)((int32_t)(imm) >> 2))
#define RAMA_DIRECCIONES()                                                                        \
    ((salto == SALTO_RAMA || salto == SALTO_NO_TOMADO)                                            \
         ? (void)(salto_dir = PC_DE(d_rama), salto_destino = salto_dir + rama_imm)                \
         : (void)0)
#define GUARDAR() (ctx->pc = PC(), ctx->ciclos = ciclos, rt_interpretadas = ciclos - ajuste)
// r0 is made 0 again after anything outside the loop ran.
#define RECARGAR() (ciclos = ctx->ciclos, ajuste = ciclos - rt_interpretadas, r[0] = 0, LEER_LLAMADAS())
#define EXTERNO(llamada) (GUARDAR(), (llamada), RECARGAR())
// A check point reached by a transfer to destino, from the resolver.
#define SONDEAR_EN(destino)                                                                                  \
    (ctx->pc = (destino), ctx->ciclos = ciclos, rt_interpretadas = ciclos - ajuste, rt_sondear(ctx), RECARGAR(), \
     tras_sondeo = true)
#define EXC(codigo, mala, cop) \
    (GUARDAR(), RAMA_DIRECCIONES(), interp_excepcion(ctx, (codigo), PC(), salto != SALTO_NINGUNO, salto_dir, (mala), (cop)))

#define LEER(T, dir)                                                                                       \
    (dir_mem = (dir), leer_rapido<T>(ctx, ram, dir_mem, &valor_mem)                                          \
                          ? valor_mem                                                                        \
                          : (GUARDAR(), valor_mem = leer_lento<T>(ctx, dir_mem), RECARGAR(), valor_mem))
#define ESCRIBIR(T, dir, valor)                                               \
    do {                                                                      \
        uint32_t d_ = (dir), v_ = (valor);                                    \
        if (!escribir_rapido<T>(ctx, ram, d_, v_)) EXTERNO(escribir_lento<T>(ctx, d_, v_)); \
    } while (0)
// Loads into r0 leave nothing pending: the handler after a load writes a register
// that is never r0.
#define CARGAR(valor) (carga_val = (valor), carga_reg = d->rt)
// Next instruction in the state the loop is in: a transfer waiting for its slot, a
// pending load, or neither (the lookup and the resolution's own paths).
#define DESPACHAR()                  \
    do {                             \
        ciclos++;                    \
        if (salto != SALTO_NINGUNO)  \
            IR_RANURA();             \
        if (carga_reg) IR_CARGA();   \
        IR_NORMAL();                 \
    } while (0)
#define ESCRIBIR_REG(reg, valor)    \
    do {                            \
        uint32_t v_ = (valor);      \
        SOLTAR_CARGA();             \
        r[reg] = v_;                \
        FIN();                      \
    } while (0)
#define RAMA(cond)          \
    do {                    \
        bool c_ = (cond);   \
        SOLTAR_CARGA();     \
        SALTAR_RAMA(c_);    \
    } while (0)

    if (r[0] && (pc & 0x1FFFFFFFu) < 0x800000u && pc < 0xC0000000u) {
        // r0 left nonzero by outside code: the first instruction reads it so and then
        // clears it, as a pending load of r0 would.
        espejo = pc & ~0x1FFFFFu;
        d = base + ((pc & 0x1FFFFFu) >> 2);
        ciclos++;
        IR_CARGA();
    }
buscar:
    // Entry and every transfer: the fetch is checked here and at the guard only, as
    // straight-line code stays inside one mirror of RAM.
    if ((pc & 0x1FFFFFFFu) >= 0x800000u || pc >= 0xC0000000u) {
        RAMA_DIRECCIONES();
        ctx->pc = pc_previo;
        ctx->ciclos = ciclos;
        rt_interpretadas = ciclos - ajuste;
        interp_excepcion(ctx, 6, pc, salto != SALTO_NINGUNO, salto_dir, pc, 0);
    }
    espejo = pc & ~0x1FFFFFu;
    d = base + ((pc & 0x1FFFFFu) >> 2);
    DESPACHAR();

#if !defined(__GNUC__)
#define INTERP_DESPACHO(variante)                                \
    despacho_##variante : switch (d->op) {                       \
        INTERP_OPERACIONES(INTERP_CASO_##variante)               \
    default: goto variante##_RESERVADA;                          \
    }
#define INTERP_CASO_normal(nombre) case OPD_##nombre: goto op_##nombre;
#define INTERP_CASO_carga(nombre) case OPD_##nombre: goto carga_##nombre;
#define INTERP_CASO_ranura(nombre) case OPD_##nombre: goto ranura_##nombre;
#define normal_RESERVADA op_RESERVADA
    INTERP_DESPACHO(normal)
    INTERP_DESPACHO(carga)
    INTERP_DESPACHO(ranura)
#undef normal_RESERVADA
#undef INTERP_CASO_normal
#undef INTERP_CASO_carga
#undef INTERP_CASO_ranura
#undef INTERP_DESPACHO
#endif

// Plain handlers: nothing pending.
#define EN_RANURA 0
#define ET(nombre) op_##nombre
#define SOLTAR_CARGA() ((void)0)
#define REDESPACHAR() IR_NORMAL()
#define FIN()     \
    do {          \
        d++;      \
        ciclos++; \
        IR_NORMAL(); \
    } while (0)
#define FIN_CARGA()            \
    do {                       \
        d++;                   \
        ciclos++;              \
        if (carga_reg) IR_CARGA(); \
        IR_NORMAL();           \
    } while (0)
// fijar picks the continuation once salto is set.
#define SALTAR_CON(tipo, fijar, destino, jr_ra) \
    do {                                        \
        salto = (tipo);                         \
        fijar;                                  \
        salto_destino = (destino);              \
        salto_jr_ra = (jr_ra);                  \
        salto_dir = PC();                       \
        d++;                                    \
        ciclos++;                               \
        IR_RANURA();                            \
    } while (0)
#define SALTAR(tipo, destino, jr_ra) SALTAR_CON(tipo, FIJAR_CONTINUACION(salto), destino, jr_ra)
// A pure delay slot runs in the transfer's handler, which then goes on as the
// transfer's continuation would (the slot counted, then the target).
#define SALTAR_JAL(destino)                                                                             \
    do {                                                                                                \
        uint32_t destino_ = (destino);                                                                  \
        if (d->rs && marco < marco_tope && correr_ranura_pura(r, d + 1)) {                              \
            salto_destino = destino_;                                                                   \
            salto_dir = PC();                                                                           \
            d++;                                                                                        \
            ciclos++;                                                                                   \
            goto llamada_interpretada;                                                                  \
        }                                                                                               \
        SALTAR_CON(SALTO_LLAMADA, FIJAR_CONTINUACION_JAL(d->rs), destino_, false);                      \
    } while (0)
#define SALTAR_JR(destino, jr_ra)                                                                       \
    do {                                                                                                \
        uint32_t destino_ = (destino);                                                                  \
        if (marco != marcos && destino_ == marco->ra_esperada && correr_ranura_pura(r, d + 1)) {       \
            d++;                                                                                        \
            ciclos++;                                                                                   \
            goto volver;                                                                                \
        }                                                                                               \
        SALTAR(SALTO_RETORNO, destino_, jr_ra);                                                         \
    } while (0)
#define SALTAR_RAMA(tomada)                                                                             \
    do {                                                                                                \
        const InstruccionDecodificada *ranura_ = d + 1;                                                 \
        uint32_t imm_ = d->imm;                                                                         \
        if (correr_ranura_pura(r, ranura_)) {                                                           \
            ciclos++;                                                                                   \
            if (!(tomada)) {                                                                            \
                d = ranura_ + 1;                                                                        \
                ciclos++;                                                                               \
                IR_NORMAL();                                                                            \
            }                                                                                           \
            uint32_t indice_ = INDICE_RAMA(d, imm_);                                                    \
            if (indice_ < DECOD_PALABRAS && ((int32_t)imm_ > 0 || ciclos < ctx->proximo_evento)) {      \
                d = base + indice_;                                                                     \
                ciclos++;                                                                               \
                IR_NORMAL();                                                                            \
            }                                                                                           \
            /* the check point or another mirror: as after a slot in its own handler */                 \
            salto = SALTO_RAMA;                                                                         \
            d_rama = d;                                                                                 \
            rama_imm = imm_;                                                                            \
            d = ranura_;                                                                                \
            goto tras_rama;                                                                             \
        }                                                                                               \
        SALTAR_RAMA_LENTO(tomada);                                                                      \
    } while (0)
#define SALTAR_RAMA_LENTO(tomada)                        \
    do {                                                 \
        salto = (TipoSalto)(SALTO_NO_TOMADO + (tomada)); \
        FIJAR_CONTINUACION(salto);                       \
        d_rama = d;                                      \
        rama_imm = d->imm;                               \
        d++;                                             \
        ciclos++;                                        \
        IR_RANURA();                                     \
    } while (0)
#include "nucleo/interprete_operaciones.inc"
#undef ET
#undef SOLTAR_CARGA
#undef REDESPACHAR

// After a load: the loaded register is written once the operands are read, unless the
// instruction writes it itself (it writes after this).
#define ET(nombre) carga_##nombre
#define SOLTAR_CARGA() (r[carga_reg] = carga_val, carga_reg = 0)
#define REDESPACHAR() IR_CARGA()
#include "nucleo/interprete_operaciones.inc"
#undef ET
#undef SOLTAR_CARGA
#undef REDESPACHAR
#undef FIN
#undef FIN_CARGA
#undef SALTAR
#undef SALTAR_RAMA
#undef SALTAR_RAMA_LENTO
#undef SALTAR_JAL
#undef SALTAR_CON
#undef SALTAR_JR

// In a delay slot (never with a load pending: every transfer writes it first).
#undef EN_RANURA
#define EN_RANURA 1
#define ET(nombre) ranura_##nombre
#define SOLTAR_CARGA() ((void)0)
#define REDESPACHAR() IR_RANURA()
// The slot set no transfer of its own: nuevo is cleared only where it is read.
#define FIN() IR_CONTINUACION()
#define FIN_CARGA() FIN()
#define SALTAR(tipo, destino, jr_ra) \
    do {                             \
        nuevo = (tipo);              \
        nuevo_destino = (destino);   \
        nuevo_jr_ra = (jr_ra);       \
        goto resolver;               \
    } while (0)
#define SALTAR_RAMA(tomada) SALTAR((tomada) ? SALTO_RAMA : SALTO_NO_TOMADO, PC() + d->imm, false)
#define SALTAR_JAL(destino) SALTAR(SALTO_LLAMADA, destino, false)
#define SALTAR_JR(destino, jr_ra) SALTAR(SALTO_RETORNO, destino, jr_ra)
#include "nucleo/interprete_operaciones.inc"
#undef ET
#undef SOLTAR_CARGA
#undef REDESPACHAR
#undef FIN
#undef FIN_CARGA
#undef SALTAR
#undef SALTAR_RAMA
#undef SALTAR_JAL
#undef SALTAR_JR
#undef EN_RANURA

    // The common ends of a delay slot that is not itself a transfer, chosen by the
    // transfer's handler; anything else goes through resolver.
tras_no_tomado:
    salto = SALTO_NINGUNO;
    d++;
    DESPACHAR();
tras_retorno:
    if (marco->espera_retorno && salto_destino == marco->ra_esperada) {
        if (carga_reg) r[carga_reg] = carga_val;
        // To the caller's frame, ctx->pc is not read before something sets it again.
        if (marco == marcos) ctx->pc = PC();
        goto volver;
    }
    goto tras_otro;
tras_rama : {
    // A target in this mirror cannot fail the fetch check, and pc_previo and salto_dir
    // are read only by paths this one does not take; backward means an offset <= 0.
    uint32_t indice = INDICE_RAMA(d_rama, rama_imm);
    if (indice < DECOD_PALABRAS) {
        if ((int32_t)rama_imm <= 0 && ciclos >= ctx->proximo_evento) {
            ctx->pc = espejo + 4 * indice;
            ctx->ciclos = ciclos;
            rt_interpretadas = ciclos - ajuste;
            rt_sondear(ctx);
            RECARGAR();
            if (traza_restante) {
                pc = espejo + 4 * indice;
                goto a_trazar;
            }
        }
        salto = SALTO_NINGUNO;
        d = base + indice;
        DESPACHAR();
    }
    RAMA_DIRECCIONES();
    pc = PC();
    goto rama_tomada;
}
tras_llamada:
    // The checks that depend on the target alone, which a flagged JAL passed when decoded
    // (the resolver writes a pending load first thing for a call).
    if ((salto_destino & 3) || !decod_destino_llano(salto_destino & 0x1FFFFFFFu)) goto tras_otro;
tras_llamada_fija:
    if (carga_reg) r[carga_reg] = carga_val;
    carga_reg = 0;
    if (marco < marcos + MARCOS_LOCALES && llamada_directa_fija(llamadas, salto_destino)) goto llamada_interpretada;
tras_otro:
    nuevo = SALTO_NINGUNO;
resolver : {
    RAMA_DIRECCIONES();
    pc = PC();
    // The instruction at pc was the delay slot of the transfer in salto; nuevo is
    // what the slot itself set.
    // The common cases first: a branch whose delay slot is not itself a transfer.
    if (nuevo == SALTO_NINGUNO) {
        if (salto == SALTO_NO_TOMADO) {
            salto = SALTO_NINGUNO;
            pc += 4;
            d++;
            DESPACHAR();
        }
        if (salto == SALTO_RAMA) {
        rama_tomada:
            uint32_t destino = salto_destino;
            pc_previo = pc;
            if (destino <= salto_dir) {
                pc_previo = destino;
                if (ciclos >= ctx->proximo_evento) {
                    ctx->pc = destino;
                    ctx->ciclos = ciclos;
                    rt_interpretadas = ciclos - ajuste;
                    rt_sondear(ctx);
                    RECARGAR();
                    if (traza_restante) {
                        pc = destino;
                        goto a_trazar;
                    }
                }
            }
            salto = SALTO_NINGUNO;
            salto_dir = pc;
            pc = destino;
            goto buscar;
        }
    }
    uint32_t siguiente = pc + 4;
    uint32_t destino = salto_destino;
    uint32_t fd = destino & 0x1FFFFFFFu;
    bool llamo = false;
    uint32_t pc_visto = pc;  // what ctx->pc holds for the next fetch's checks
    // A branch in this delay slot is refused after a call, a return, or a J that
    // leaves the function; the lookup is paid only in that rare case.
    if (nuevo != SALTO_NINGUNO &&
        (salto == SALTO_LLAMADA || salto == SALTO_RETORNO ||
         (salto == SALTO_J && (es_vector_bios(fd) || es_trampolin(destino) || fd < 0x10000 ||
                               rt_buscar_funcion(ctx, destino) != nullptr)))) {
        GUARDAR();
        rt_no_traducible(ctx, pc, "salto en la ranura de retardo de una llamada o retorno");
    }
    switch (salto) {
    case SALTO_NO_TOMADO: break;
    case SALTO_RAMA:
    case SALTO_ENLAZADO:
        siguiente = destino;
        if (salto == SALTO_RAMA && destino <= salto_dir) pc_visto = destino;
        // A register jump is a check point as a backward branch is.
        if (((salto == SALTO_RAMA && destino <= salto_dir) || salto == SALTO_ENLAZADO) &&
            ciclos >= ctx->proximo_evento)
            SONDEAR_EN(destino);
        break;
    case SALTO_LLAMADA:
        if (carga_reg) r[carga_reg] = carga_val;
        carga_reg = 0;
        if (marco < marcos + MARCOS_LOCALES && llamada_directa(llamadas, destino)) goto llamada_interpretada;
        ctx->pc = salto_dir;
        ctx->ciclos = ciclos;
        rt_interpretadas = ciclos - ajuste;
        interp_llamada(ctx, destino);
        RECARGAR();
        llamo = true;
        siguiente = salto_dir + 8;
        break;
    case SALTO_J:
    case SALTO_RETORNO: {
        if (marco->espera_retorno && destino == marco->ra_esperada) {
            if (carga_reg) r[carga_reg] = carga_val;
            ctx->pc = pc;
            goto volver;
        }
        if (salto_jr_ra && marco->espera_retorno) {
            if (carga_reg) r[carga_reg] = carga_val;
            GUARDAR();
            REG(3, "marco interpretado desde %08X (ra %08X) vuelve a %08X", marco->pc_inicio, marco->ra_esperada,
                destino);
            if (r[CPU_RA] != destino) motor_reiniciar_en(destino);
            rt_reanudar(ctx, marco->ra_esperada);
        }
        if (!marco->espera_retorno && fd == (BIOS_RETORNO & 0x1FFFFFFFu)) {
            // The root function returned to the kernel's return stub.
            if (carga_reg) r[carga_reg] = carga_val;
            GUARDAR();
            motor_raiz_volvio();
        }
        if (salto == SALTO_RETORNO && ciclos >= ctx->proximo_evento) SONDEAR_EN(destino);
        if (es_vector_bios(fd) || (!es_trampolin(destino) && fd >= 0x10000 && rt_buscar_funcion(ctx, destino))) {
            if (carga_reg) r[carga_reg] = carga_val;
            carga_reg = 0;
            uint32_t ra = r[CPU_RA];
            ctx->pc = salto_dir;
            ctx->ciclos = ciclos;
            rt_interpretadas = ciclos - ajuste;
            interp_llamada(ctx, destino);
            RECARGAR();
            if (marco->espera_retorno && ra == marco->ra_esperada) goto volver;
            llamo = true;
            siguiente = ra;
            break;
        }
        siguiente = destino;
        if (salto == SALTO_J && destino <= salto_dir) pc_visto = destino;
        if (salto == SALTO_J && destino <= salto_dir && ciclos >= ctx->proximo_evento) SONDEAR_EN(destino);
        break;
    }
    case SALTO_NINGUNO: break;
    }
    salto = nuevo;
    FIJAR_CONTINUACION(salto);
    salto_destino = nuevo_destino;
    salto_jr_ra = nuevo_jr_ra;
    salto_dir = pc;
    d_rama = d;  // the transfer in the slot, at pc
    rama_imm = nuevo_destino - pc;
    if (siguiente & 3) {
        if (carga_reg) r[carga_reg] = carga_val;
        ctx->pc = llamo ? ctx->pc : pc_visto;
        ctx->ciclos = ciclos;
        rt_interpretadas = ciclos - ajuste;
        interp_excepcion(ctx, 4, siguiente, 0, 0, siguiente, 0);
    }
    pc_previo = llamo ? ctx->pc : pc_visto;
    pc = siguiente;
    if (tras_sondeo) {
        tras_sondeo = false;
        if (traza_restante && salto == SALTO_NINGUNO) goto a_trazar;
    }
    goto buscar;
}

a_trazar:
    // A trace window opened at the check point just passed: the tracing loop runs this
    // frame from pc, then each caller's frame waiting in marcos from where it goes back.
    for (;;) {
        ctx->ciclos = ciclos;
        rt_interpretadas = ciclos - ajuste;
        seguir_trazando(ctx, pc, marco->ra_esperada, marco->espera_retorno, (uint32_t)carga_reg, carga_val);
        RECARGAR();
        carga_reg = 0;
        if (marco == marcos) goto volver;
        marco--;
        ctx->profundidad--;
        salto = SALTO_NINGUNO;
        espejo = marco->espejo_vuelta;
        d = marco->d_vuelta;
        if (!traza_restante && !memx_en_uso) {
            ciclos++;
            IR_NORMAL();
        }
        pc = PC();
    }

llamada_interpretada:
    // What interp_llamada and interp_ejecutar do for a call to salto_destino, in their
    // order; the caller's frame waits in marcos instead of on the host stack. No load
    // is pending and the delay slot was not a transfer.
    if (++ctx->profundidad > PROFUNDIDAD_MAXIMA) {
        ctx->pc = salto_dir;
        ctx->ciclos = ciclos;
        rt_interpretadas = ciclos - ajuste;
        motor_salir_fallo("pila C demasiado profunda (intérprete)");
    }
    rt_llamadas_sin_traducir++;
    interp_entradas++;
    contar_entrada(salto_destino);
    // Back to the word after the delay slot, whose record is the slot's next.
    marco->espejo_vuelta = espejo;
    marco->d_vuelta = d + 1;
    marco++;
    marco->pc_inicio = salto_destino;
    marco->ra_esperada = r[CPU_RA];
    marco->espera_retorno = 1;
    salto = SALTO_NINGUNO;
    if ((salto_destino & ~0x1FFFFFu) == espejo) {
        // In this mirror, so the fetch check passes
        d = base + ((salto_destino & 0x1FFFFFu) >> 2);
        ciclos++;
        IR_NORMAL();
    }
    pc_previo = salto_dir;
    pc = salto_destino;
    goto buscar;

volver:
    // This frame returned (ctx->pc holds its last pc when it is the loop's own): to the
    // caller's frame waiting in marcos, as after interp_llamada, or out of the loop.
    if (marco != marcos) {
        marco--;
        ctx->profundidad--;
        carga_reg = 0;
        salto = SALTO_NINGUNO;
        espejo = marco->espejo_vuelta;
        d = marco->d_vuelta;
        ciclos++;
        IR_NORMAL();
    }
    ctx->ciclos = ciclos;
    rt_interpretadas = ciclos - ajuste;
    return;
#undef GUARDAR
#undef PC
#undef PC_DE
#undef INDICE_RAMA
#undef RAMA_DIRECCIONES
#undef ESPERAR_MULDIV
#undef RECARGAR
#undef LEER_LLAMADAS
#undef EXTERNO
#undef SONDEAR_EN
#undef EXC
#undef SOLTAR_CARGA
#undef CARGAR
#undef LEER
#undef ESCRIBIR
#undef IR_NORMAL
#undef IR_CONTINUACION
#undef FIJAR_CONTINUACION
#undef IR_CARGA
#undef IR_RANURA
#undef DESPACHAR
#undef FIN
#undef SALTAR
#undef ESCRIBIR_REG
#undef RAMA
}
