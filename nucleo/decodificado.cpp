// Decoded-instruction records and their invalidation. Every path that writes main RAM
// drops the records it covers: CPU and BIOS stores through the page bits in bus.h,
// DMA, file reads and loaded programs through rt_invalidar_rango, power-on and loaded
// states through interp_invalidar_todo.
#include "nucleo/decodificado.h"

#include <cstdlib>

#include "nucleo/bus.h"
#include "nucleo/interprete.h"

// Nonzero means the page may hold decoded records. A byte is cleared here only after all 1024
// records of its page have been reset.
uint8_t interp_paginas_decodificadas[DECOD_PAGINAS];
static InstruccionDecodificada *registros;
// Optional table of code labels indexed by operation; while it is null, records carry a null
// etiqueta.
static const void *const *etiquetas;

static const InstruccionDecodificada SIN_DECODIFICAR_AUN = {nullptr, OPD_SIN_DECODIFICAR, 0, 0, 0, 0};

// Call this before decod_registros first allocates the table: the guard record takes its label
// then and is not refreshed later.
void decod_fijar_etiquetas(const void *const *e) { etiquetas = e; }

static inline void olvidar(InstruccionDecodificada *d) {
    *d = SIN_DECODIFICAR_AUN;
    // The constant template cannot know the label, so it is filled in on each reset.
    if (etiquetas) d->etiqueta = etiquetas[OPD_SIN_DECODIFICAR];
}

// Allocates on first use and gives null if memory runs out; a later call tries again. One extra
// record past the last word holds OPD_GUARDA, and invalidation leaves it alone.
InstruccionDecodificada *decod_registros(void) {
    if (!registros) {
        registros = (InstruccionDecodificada *)malloc((DECOD_PALABRAS + 1) * sizeof *registros);
        if (!registros) return nullptr;
        for (uint32_t i = 0; i < DECOD_PALABRAS; i++) olvidar(&registros[i]);
        registros[DECOD_PALABRAS] = InstruccionDecodificada{etiquetas ? etiquetas[OPD_GUARDA] : nullptr, OPD_GUARDA,
                                                            0, 0, 0, 0};
    }
    return registros;
}

static inline bool es_par(const InstruccionDecodificada *d) { return d->op == OPD_LUI_ADDIU || d->op == OPD_LUI_ORI; }

// Word i changed: its record goes, and so does a pair that ends in it.
static inline void olvidar_palabra(uint32_t i) {
    olvidar(&registros[i]);
    // A pair's record sits on its LUI, one word before the word that changed. The first word of a
    // page is not checked, so a pair must never cross pages: decod_decodificar needs a null
    // siguiente for a page's last word.
    if ((i & 1023) && es_par(&registros[i - 1])) olvidar(&registros[i - 1]);
}

// Any byte of the word will do: 0x80012346 becomes word 0x48D1.
void interp_invalidar_palabra(uint32_t dir) { olvidar_palabra((dir & 0x1FFFFFu) >> 2); }

void interp_invalidar_rango(uint32_t dir, uint32_t bytes) {
    if (!registros || !bytes) return;
    // The length is capped at the RAM size. alto may pass the end of RAM, in which case the page
    // mask below wraps to the start: 0x2000 bytes from 0x1FF000 cover pages 511 and 0.
    uint64_t bajo = dir & 0x1FFFFFu, alto = bajo + (bytes < RAM_TAMANO ? bytes : RAM_TAMANO);
    for (uint64_t p = bajo & ~0xFFFull; p < alto; p += 4096) {
        uint32_t pagina = (uint32_t)(p >> 12) & (DECOD_PAGINAS - 1);
        if (!interp_paginas_decodificadas[pagina]) continue;
        // Word bounds inside the page, rounded outward: 4 bytes from 0x1006 give desde 1 and hasta
        // 3, so words 1 and 2 are reset.
        uint32_t desde = (uint32_t)((p > bajo ? p : bajo) - p) >> 2;
        uint32_t hasta = (uint32_t)(((p + 4096 < alto ? p + 4096 : alto) - p + 3) >> 2);
        // Only the first word needs the check for a pair before it; for the others, the preceding
        // record is reset as well.
        if (desde < hasta) olvidar_palabra(pagina * 1024 + desde);
        for (uint32_t i = desde + 1; i < hasta; i++) olvidar(&registros[pagina * 1024 + i]);
        // A partly covered page keeps its byte, since its other records may still be decoded.
        if (desde == 0 && hasta == 1024) interp_paginas_decodificadas[pagina] = 0;
    }
}

// Pages with a zero byte are skipped, as they hold nothing to reset.
void interp_invalidar_todo(void) {
    if (!registros) return;
    for (uint32_t p = 0; p < DECOD_PAGINAS; p++) {
        if (!interp_paginas_decodificadas[p]) continue;
        for (uint32_t i = 0; i < 1024; i++) olvidar(&registros[p * 1024 + i]);
        interp_paginas_decodificadas[p] = 0;
    }
}

// Turns one instruction word into a record, or folds it with the following word when siguiente is
// given. Anything the switch does not recognise stays OPD_RESERVADA.
void decod_decodificar(InstruccionDecodificada *d, uint32_t ins, const uint32_t *siguiente) {
    const uint32_t rs = (ins >> 21) & 31, rt = (ins >> 16) & 31, rd = (ins >> 11) & 31, sa = (ins >> 6) & 31;
    // rama is relative to the branch's own address, the extra 4 standing for the delay slot: an
    // immediate of 0xFFFF gives -4 + 4 = 0, a branch to itself.
    const uint32_t imm = ins & 0xFFFF, simm = (uint32_t)(int32_t)(int16_t)imm, rama = (simm << 2) + 4;
    uint8_t o = OPD_RESERVADA;
    uint32_t v = simm;
    bool puro = false;  // writes rd (R-type) or rt (I-type) and nothing else
    switch (ins >> 26) {
    case 0x00:
        switch (ins & 63) {
        case 0x00: o = OPD_SLL, v = sa, puro = true; break;
        case 0x02: o = OPD_SRL, v = sa, puro = true; break;
        case 0x03: o = OPD_SRA, v = sa, puro = true; break;
        case 0x04: o = OPD_SLLV, puro = true; break;
        case 0x06: o = OPD_SRLV, puro = true; break;
        case 0x07: o = OPD_SRAV, puro = true; break;
        case 0x08: o = OPD_JR; break;
        case 0x09: o = OPD_JALR; break;
        case 0x0C: o = OPD_SYSCALL, v = (ins >> 6) & 0xFFFFF; break;
        case 0x0D: o = OPD_BREAK, v = (ins >> 6) & 0xFFFFF; break;
        case 0x10: o = OPD_MFHI; break;
        case 0x11: o = OPD_MTHI; break;
        case 0x12: o = OPD_MFLO; break;
        case 0x13: o = OPD_MTLO; break;
        case 0x18: o = OPD_MULT; break;
        case 0x19: o = OPD_MULTU; break;
        case 0x1A: o = OPD_DIV; break;
        case 0x1B: o = OPD_DIVU; break;
        case 0x20: o = OPD_ADD; break;
        case 0x21: o = OPD_ADDU, puro = true; break;
        case 0x22: o = OPD_SUB; break;
        case 0x23: o = OPD_SUBU, puro = true; break;
        case 0x24: o = OPD_AND, puro = true; break;
        case 0x25: o = OPD_OR, puro = true; break;
        case 0x26: o = OPD_XOR, puro = true; break;
        case 0x27: o = OPD_NOR, puro = true; break;
        case 0x2A: o = OPD_SLT, puro = true; break;
        case 0x2B: o = OPD_SLTU, puro = true; break;
        default: break;
        }
        // Register 0 must stay 0, so an operation that only writes it does nothing. ADD and SUB
        // are not puro because they can still raise an overflow exception.
        if (puro && rd == 0) o = OPD_NOP;
        break;
    case 0x01:  // REGIMM: bit 0 of rt chooses the condition, 0x10/0x11 link
        o = (rt & 0x1E) == 0x10 ? ((rt & 1) ? OPD_BGEZAL : OPD_BLTZAL) : ((rt & 1) ? OPD_BGEZ : OPD_BLTZ);
        v = rama;
        break;
    // Only the low 28 bits of the target; the upper four depend on where the jump runs.
    case 0x02: o = OPD_J, v = (ins & 0x3FFFFFF) << 2; break;
    case 0x03: o = OPD_JAL, v = (ins & 0x3FFFFFF) << 2; break;
    case 0x04: o = OPD_BEQ, v = rama; break;
    case 0x05: o = OPD_BNE, v = rama; break;
    case 0x06: o = OPD_BLEZ, v = rama; break;
    case 0x07: o = OPD_BGTZ, v = rama; break;
    case 0x08: o = OPD_ADDI; break;
    case 0x09: o = OPD_ADDIU, puro = true; break;
    case 0x0A: o = OPD_SLTI, puro = true; break;
    case 0x0B: o = OPD_SLTIU, puro = true; break;
    case 0x0C: o = OPD_ANDI, v = imm, puro = true; break;
    case 0x0D: o = OPD_ORI, v = imm, puro = true; break;
    case 0x0E: o = OPD_XORI, v = imm, puro = true; break;
    case 0x0F: o = OPD_LUI, v = imm << 16, puro = true; break;
    case 0x10:
        if (rs == 0)
            o = OPD_MFC0;
        else if (rs == 4)
            o = OPD_MTC0;
        else if (rs == 16 && (ins & 63) == 16)
            o = OPD_RFE;
        break;
    // v carries the number of the coprocessor.
    case 0x11: case 0x31: case 0x39: o = OPD_COP_INUTIL, v = 1; break;
    case 0x13: case 0x33: case 0x3B: o = OPD_COP_INUTIL, v = 3; break;
    case 0x12:
        o = rs >= 16 ? OPD_GTE : rs == 0 ? OPD_MFC2 : rs == 2 ? OPD_CFC2 : rs == 4 ? OPD_MTC2 : rs == 6 ? OPD_CTC2
                                                                                              : OPD_COP2_RESERVADA;
        v = ins & 0x1FFFFFF;
        break;
    case 0x20: o = OPD_LB; break;
    case 0x21: o = OPD_LH; break;
    case 0x22: o = OPD_LWL; break;
    case 0x23: o = OPD_LW; break;
    case 0x24: o = OPD_LBU; break;
    case 0x25: o = OPD_LHU; break;
    case 0x26: o = OPD_LWR; break;
    case 0x28: o = OPD_SB; break;
    case 0x29: o = OPD_SH; break;
    case 0x2A: o = OPD_SWL; break;
    case 0x2B: o = OPD_SW; break;
    case 0x2E: o = OPD_SWR; break;
    case 0x32: o = OPD_LWC2; break;
    case 0x3A: o = OPD_SWC2; break;
    default: break;
    }
    // The same rule for I-type, whose destination is rt. Loads are left out because the bus access
    // itself can have effects. A LUI to register 0 becomes a NOP here and so is not paired.
    if ((ins >> 26) != 0 && puro && rt == 0) o = OPD_NOP;
    if (o == OPD_LUI && siguiente) {
        uint32_t s = *siguiente, op2 = s >> 26;
        // The second instruction must read and write the LUI's own register; otherwise the pair
        // would leave two results and one record could not hold them.
        if ((op2 == 0x09 || op2 == 0x0D) && ((s >> 21) & 31) == rt && ((s >> 16) & 31) == rt) {
            uint32_t bajo = op2 == 0x09 ? (uint32_t)(int32_t)(int16_t)(s & 0xFFFF) : (s & 0xFFFF);
            uint8_t par = op2 == 0x09 ? OPD_LUI_ADDIU : OPD_LUI_ORI;
            // ADDIU sign-extends its half and ORI does not: 0x8002 with 0x8000 gives 0x80018000
            // for ADDIU and 0x80028000 for ORI. The record also keeps the LUI's own immediate,
            // split between the rs and rd bytes.
            uint32_t valor = op2 == 0x09 ? (imm << 16) + bajo : (imm << 16) | bajo;
            *d = InstruccionDecodificada{etiquetas ? etiquetas[par] : nullptr, par, (uint8_t)(imm >> 8), (uint8_t)rt,
                                         (uint8_t)(imm & 0xFF), valor};
            return;
        }
    }
    // A JAL's rs byte holds its target's flag instead.
    uint8_t b_rs = o == OPD_JAL ? (uint8_t)decod_destino_llano(v) : (uint8_t)rs;
    *d = InstruccionDecodificada{etiquetas ? etiquetas[o] : nullptr, o, b_rs, (uint8_t)rt, (uint8_t)rd, v};
}
