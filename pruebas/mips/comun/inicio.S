// Entry of guest programs: the loader has set sp, gp and ra. Clear the BSS (a
// guest must not rely on the loader doing it), run main, hand its result to exit.
#include "comun/bios.h"

    .section .text.inicio,"ax",@progbits
    .globl _start
    .type _start, @function
    .set noreorder
_start:
    la $t0, __bss_start
    la $t1, _end
    sltu $t2, $t0, $t1
    beqz $t2, 2f
    nop
1:  sw $zero, 0($t0)
    addiu $t0, $t0, 4
    sltu $t2, $t0, $t1
    bnez $t2, 1b
    nop
2:  jal main
    nop
    jal bios_exit
    move $a0, $v0
    // exit does not come back; should it, stay here rather than run off.
3:  b 3b
    nop
    .set reorder
    .size _start, . - _start
