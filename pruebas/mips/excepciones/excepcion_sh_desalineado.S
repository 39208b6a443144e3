// SH to 0x80020001: misaligned store (AdES) at 0x80010008.
// Each exception program starts at 0x80010000 with no runtime in front, so the
// faulting instruction sits at a fixed address; should it not stop the run, the
// program says so and ends with exit(1).
    .section .text.inicio,"ax",@progbits
    .globl _start
    .type _start, @function
    .set noreorder
_start:
    lui $t0, 0x8002          // 80010000
    ori $t0, $t0, 0x0001     // 80010004
    sh $zero, 0($t0)         // 80010008  AdES, address 80020001
    nop
    la $a0, texto
    j excepcion_no_ocurrio
    nop
    .set reorder
    .size _start, . - _start

    .section .rodata
texto:
    .asciz "FALLO excepcion_sh_desalineado: no hubo excepción"
