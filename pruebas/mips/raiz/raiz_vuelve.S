// The entry function prints a line and returns to the kernel's return stub, as a
// boot executable whose main function ends does.
#include "comun/bios.h"
    .section .text.inicio,"ax",@progbits
    .globl _start
    .type _start, @function
    .set noreorder
_start:
    addiu $sp, $sp, -24
    sw $ra, 16($sp)
    la $a0, texto
    jal bios_std_out_puts
    nop
    lw $ra, 16($sp)
    addiu $sp, $sp, 24
    jr $ra
    nop
    .set reorder
    .size _start, . - _start
    .section .rodata
texto:
    .asciz "vuelvo"
