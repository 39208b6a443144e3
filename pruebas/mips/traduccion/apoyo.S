// Hand-written pieces of the translation program: a function the program rewrites
// in RAM, a load read in its delay slot, and a setjmp/longjmp pair whose return
// goes to another address than the one the function was entered with.
    .set noreorder

    .section .text.cambiante,"ax",@progbits
    .globl cambiante
    .type cambiante, @function
cambiante:                      // the program turns "li v0, 1" into "li v0, 2"
    li $v0, 1
    jr $ra
    nop
    .size cambiante, . - cambiante

    .section .text.carga_retardada,"ax",@progbits
    .globl carga_retardada
    .type carga_retardada, @function
carga_retardada:                // (a0 pointer, a1 value): old a1 + new a1 + *(a0 + 4)
    lw $a1, 0($a0)
    addu $v0, $a1, $zero        // still the old a1
    lw $t0, 4($a0)
    jr $ra
    addu $v0, $v0, $a1          // the delay slot sees the loaded a1
    .size carga_retardada, . - carga_retardada

    .section .text.mi_setjmp,"ax",@progbits
    .globl mi_setjmp
    .type mi_setjmp, @function
mi_setjmp:                      // (buffer): 0 now, the longjmp value later
    sw $ra, 0($a0)
    sw $sp, 4($a0)
    sw $fp, 8($a0)
    sw $s0, 12($a0)
    sw $s1, 16($a0)
    sw $s2, 20($a0)
    sw $s3, 24($a0)
    sw $s4, 28($a0)
    sw $s5, 32($a0)
    sw $s6, 36($a0)
    sw $s7, 40($a0)
    sw $gp, 44($a0)
    jr $ra
    move $v0, $zero
    .size mi_setjmp, . - mi_setjmp

    .section .text.mi_longjmp,"ax",@progbits
    .globl mi_longjmp
    .type mi_longjmp, @function
mi_longjmp:                     // (buffer, value): back into mi_setjmp's caller
    lw $ra, 0($a0)
    lw $sp, 4($a0)
    lw $fp, 8($a0)
    lw $s0, 12($a0)
    lw $s1, 16($a0)
    lw $s2, 20($a0)
    lw $s3, 24($a0)
    lw $s4, 28($a0)
    lw $s5, 32($a0)
    lw $s6, 36($a0)
    lw $s7, 40($a0)
    lw $gp, 44($a0)
    jr $ra
    move $v0, $a1
    .size mi_longjmp, . - mi_longjmp
