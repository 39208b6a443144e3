// Spins for ever on a backward branch: only the frame limit ends it.
    .section .text.inicio,"ax",@progbits
    .globl _start
    .type _start, @function
    .set noreorder
_start:
1:  addiu $t0, $t0, 1
    b 1b
    nop
    .set reorder
    .size _start, . - _start
