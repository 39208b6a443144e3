// LW from 0x80010101: misaligned load (AdEL) at 0x80010008.
// Each exception program starts at 0x80010000 with no runtime in front, so the
// faulting instruction sits at a fixed address; should it not stop the run, the
// program says so and ends with exit(1).
    .section .text.inicio,"ax",@progbits
    .globl _start
    .type _start, @function
    .set noreorder
_start:
    lui $t0, 0x8001          // 80010000
    ori $t0, $t0, 0x0101     // 80010004
    lw $t1, 0($t0)           // 80010008  AdEL, address 80010101
    nop
    la $a0, texto
    j excepcion_no_ocurrio
    nop
    .set reorder
    .size _start, . - _start

    .section .rodata
texto:
    .asciz "FALLO excepcion_lw_desalineado: no hubo excepción"
