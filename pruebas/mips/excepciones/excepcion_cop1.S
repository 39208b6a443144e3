// MFC1 t0, f12: the console has no coprocessor 1, coprocessor unusable (CpU, coprocessor 1) at 0x80010004.
// Each exception program starts at 0x80010000 with no runtime in front, so the
// faulting instruction sits at a fixed address; should it not stop the run, the
// program says so and ends with exit(1).
    .section .text.inicio,"ax",@progbits
    .globl _start
    .type _start, @function
    .set noreorder
_start:
    nop                      // 80010000
    .word 0x44086000         // 80010004  mfc1 t0, f12: CpU 1
    nop
    la $a0, texto
    j excepcion_no_ocurrio
    nop
    .set reorder
    .size _start, . - _start

    .section .rodata
texto:
    .asciz "FALLO excepcion_cop1: no hubo excepción"
