// Decoded guest instructions: one record per word of main RAM, built on first
// execution and dropped when the word is written. Records hold what the interpreter's
// loop needs (a folded operation, register numbers, the ready immediate) and nothing
// that depends on the address the code runs at, so the RAM's mirrors share them.
#pragma once
#include <cstdint>

// Folded operations, in dispatch order. SIN_DECODIFICAR is a word not decoded yet;
// GUARDA sits past the last word of RAM and sends the loop back to the lookup.
// LUI_ADDIU and LUI_ORI are a LUI and the ADDIU/ORI after it on the same register
// (how a 32-bit constant or address is loaded), run as one record at the LUI's word.
#define INTERP_OPERACIONES(X)                                                                                 \
    X(SIN_DECODIFICAR) X(GUARDA) X(NOP) X(SLL) X(SRL) X(SRA) X(SLLV) X(SRLV) X(SRAV) X(JR) X(JALR) X(SYSCALL) \
    X(BREAK) X(MFHI) X(MTHI) X(MFLO) X(MTLO) X(MULT) X(MULTU) X(DIV) X(DIVU) X(ADD) X(ADDU) X(SUB) X(SUBU)    \
    X(AND) X(OR) X(XOR) X(NOR) X(SLT) X(SLTU) X(BLTZ) X(BGEZ) X(BLTZAL) X(BGEZAL) X(J) X(JAL) X(BEQ) X(BNE)   \
    X(BLEZ) X(BGTZ) X(ADDI) X(ADDIU) X(SLTI) X(SLTIU) X(ANDI) X(ORI) X(XORI) X(LUI) X(MFC0) X(MTC0) X(RFE)    \
    X(GTE) X(MFC2) X(CFC2) X(MTC2) X(CTC2) X(COP2_RESERVADA) X(LB) X(LH) X(LWL) X(LW) X(LBU) X(LHU) X(LWR)    \
    X(SB) X(SH) X(SWL) X(SW) X(SWR) X(LWC2) X(SWC2) X(RESERVADA) X(COP_INUTIL) X(LUI_ADDIU) X(LUI_ORI)

enum OperacionDecodificada : uint8_t {
#define INTERP_ENUMERAR(nombre) OPD_##nombre,
    INTERP_OPERACIONES(INTERP_ENUMERAR)
#undef INTERP_ENUMERAR
        OPD_CANTIDAD
};

struct InstruccionDecodificada {
    const void *etiqueta;  // the loop's handler for op (computed-goto builds)
    uint8_t op;            // OperacionDecodificada
    uint8_t rs, rt, rd;
    // Sign- or zero-extended immediate as the operation uses it; shift amount; branch
    // offset from the branch itself (offset * 4 + 4); J target bits (index * 4);
    // SYSCALL/BREAK code; GTE command; unusable coprocessor number; for a LUI pair the
    // value of both (rs and rd then hold the LUI's own 16 bits, high byte first).
    // A JAL's rs is 1 when its target passes decod_destino_llano (the target's segment
    // bits, taken from the pc, never change its physical address in RAM's mirrors).
    uint32_t imm;
};

// The loop finds a record's address from its offset: 16 bytes a word of RAM.
static_assert(sizeof(InstruccionDecodificada) == 16, "InstruccionDecodificada");

// A call target that may stay in the interpreter's loop as far as its address alone
// tells: not the kernel's low memory (BIOS vectors included) nor the kernel
// trampolines. fisica is the target without its segment bits.
static inline bool decod_destino_llano(uint32_t fisica) {
    return fisica > 0xFFFF && (fisica & 0x1FFF0000u) != 0x1FC80000u;
}

static const uint32_t DECOD_PALABRAS = 2u * 1024 * 1024 / 4;
static const uint32_t DECOD_PAGINAS = 2u * 1024 * 1024 / 4096;

// The loop's handler of each operation, given once before the first record is made
// (none where the loop dispatches with a switch).
void decod_fijar_etiquetas(const void *const *etiquetas);
// DECOD_PALABRAS records and the guard, all "not decoded"; never moved nor freed
// while the process runs. Null when out of memory.
InstruccionDecodificada *decod_registros(void);
// The record of a word of RAM, decoded from word ins; siguiente is the word after it
// when that one is in the same 4 KB page (a pair never spans two pages, so a write to
// the second word always finds the first one's page marked).
void decod_decodificar(InstruccionDecodificada *d, uint32_t ins, const uint32_t *siguiente);
