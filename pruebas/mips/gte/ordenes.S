// One stub per command word, 16 bytes apart: the COP2 command, then return.
// gte_ordenes + 16 * i runs command i of the list that gte.c's gte_palabra spells out:
// first 21 functions times 4 variants (bit 0 sf, bit 1 lm), with stray bits in the
// fields they do not use, then MVMVA over matrix, vector, translation and the
// 4 variants.
    .set noreorder
    .set noat

.macro ORDEN palabra
    .word 0x4A000000 | (\palabra)
    jr $ra
    nop
    nop
.endm

    .section .text.gte_ordenes, "ax", @progbits
    .globl gte_ordenes
    .align 4
gte_ordenes:
    .irp f, 0x01, 0x06, 0x0C, 0x10, 0x11, 0x13, 0x14, 0x16, 0x1B, 0x1C, 0x1E, 0x20, 0x28, 0x29, 0x2A, 0x2D, 0x2E, 0x30, 0x3D, 0x3E, 0x3F
    .irp v, 0, 1, 2, 3
    ORDEN (\f | 0x11E000 | ((\v & 1) << 19) | ((\v >> 1) << 10))
    .endr
    .endr
    .irp m, 0, 1, 2, 3
    .irp x, 0, 1, 2, 3
    .irp t, 0, 1, 2, 3
    .irp v, 0, 1, 2, 3
    ORDEN (0x12 | 0x100000 | (\m << 17) | (\x << 15) | (\t << 13) | ((\v & 1) << 19) | ((\v >> 1) << 10))
    .endr
    .endr
    .endr
    .endr
