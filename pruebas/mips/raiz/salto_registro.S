// Spins for ever on a register jump alone, no branch: only the frame limit ends it.
// The word in .rodata makes the translator take L for a jump-table target, so the
// translated engine runs the loop inside the translated function too.
    .section .text.inicio,"ax",@progbits
    .globl _start
    .type _start, @function
    .set noreorder
_start:
    la $t0, 1f
1:  jr $t0
    nop
    .set reorder
    .size _start, . - _start

    .section .rodata
    .word 1b
