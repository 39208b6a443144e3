// ADD of 0x7FFFFFFF + 1: signed overflow (Ov) at 0x8001000C.
// Each exception program starts at 0x80010000 with no runtime in front, so the
// faulting instruction sits at a fixed address; should it not stop the run, the
// program says so and ends with exit(1).
    .section .text.inicio,"ax",@progbits
    .globl _start
    .type _start, @function
    .set noreorder
_start:
    lui $t0, 0x7FFF          // 80010000
    ori $t0, $t0, 0xFFFF     // 80010004
    addiu $t1, $zero, 1      // 80010008
    add $t2, $t0, $t1        // 8001000C  Ov
    nop
    la $a0, texto
    j excepcion_no_ocurrio
    nop
    .set reorder
    .size _start, . - _start

    .section .rodata
texto:
    .asciz "FALLO excepcion_desborde: no hubo excepción"
