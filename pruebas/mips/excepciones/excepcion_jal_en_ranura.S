// JAL in the delay slot of a JR ra: a branch in the delay slot of a return stops
// the run at the delay slot's pc, 0x8001001C (the JR is at 0x80010018).
// Each exception program starts at 0x80010000 with no runtime in front, so the
// faulting instruction sits at a fixed address; should it not stop the run, the
// program says so and ends with exit(1).
    .section .text.inicio,"ax",@progbits
    .globl _start
    .type _start, @function
    .set noreorder
_start:
    jal funcion              // 80010000
    nop                      // 80010004
    la $a0, texto            // 80010008 (two words)
    j excepcion_no_ocurrio   // 80010010
    nop
funcion:
    jr $ra                   // 80010018
    jal otra                 // 8001001C  jump in the delay slot of a return
otra:
    jr $ra                   // 80010020
    nop
    .set reorder
    .size _start, . - _start

    .section .rodata
texto:
    .asciz "FALLO excepcion_jal_en_ranura: no hubo excepción"
