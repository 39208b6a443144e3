// JR to 0x1F000000 (the expansion area, not RAM): instruction fetch error (IBE) at pc 0x1F000000.
// Each exception program starts at 0x80010000 with no runtime in front, so the
// faulting instruction sits at a fixed address; should it not stop the run, the
// program says so and ends with exit(1).
    .section .text.inicio,"ax",@progbits
    .globl _start
    .type _start, @function
    .set noreorder
_start:
    lui $t0, 0x1F00          // 80010000
    jr $t0                   // 80010004
    nop                      // 80010008  next fetch: IBE at 1F000000
    nop
    la $a0, texto
    j excepcion_no_ocurrio
    nop
    .set reorder
    .size _start, . - _start

    .section .rodata
texto:
    .asciz "FALLO excepcion_fuera_de_ram: no hubo excepción"
