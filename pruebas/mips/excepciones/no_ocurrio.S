// Shared tail of the exception programs: reached only when the instruction that
// should have stopped the run did not. Prints a0 and ends with exit(1).
#include "comun/bios.h"

    .section .text.excepcion_no_ocurrio,"ax",@progbits
    .globl excepcion_no_ocurrio
    .type excepcion_no_ocurrio, @function
    .set noreorder
excepcion_no_ocurrio:
    jal bios_std_out_puts
    nop
    jal bios_exit
    li $a0, 1
1:  b 1b
    nop
    .set reorder
    .size excepcion_no_ocurrio, . - excepcion_no_ocurrio
