// Routines that rewrite their own code. Each runs first with the word already there
// (so the interpreter has seen it), then with another one.
    .set noreorder
    .text

// int propia(unsigned palabra): stores palabra over the instruction right after the
// store and returns what that instruction leaves in v0.
    .globl propia
propia:
    la $t0, 1f
    sw $a0, 0($t0)
1:  addiu $v0, $zero, 1
    jr $ra
    nop

// int ranura(unsigned palabra): stores palabra into the delay slot of the branch
// that follows and takes the branch.
    .globl ranura
ranura:
    la $t0, 2f
    sw $a0, 0($t0)
    beq $zero, $zero, 3f
2:  addiu $v0, $zero, 1
    addiu $v0, $zero, 100  // skipped by the branch
3:  jr $ra
    nop

// unsigned doble_salto(unsigned a): branches in the delay slots of branches, taken
// and not taken; each bit of the result is one instruction that ran. The word after
// a taken branch runs as the slot of the branch that sat in its slot.
    .globl doble_salto
doble_salto:
    move $v0, $zero
    beq $a0, $a0, 4f
    bne $a0, $zero, 5f
    ori $v0, $v0, 1
4:  ori $v0, $v0, 2
    ori $v0, $v0, 4
5:  ori $v0, $v0, 8
    bne $zero, $zero, 6f
    beq $zero, $zero, 7f
    ori $v0, $v0, 16
6:  ori $v0, $v0, 32
7:  ori $v0, $v0, 64
    jr $ra
    nop

// unsigned rama_pisada(unsigned palabra): the delay slot of a taken branch stores
// palabra over that branch. The branch still goes where it said when it ran; the next
// call runs the new word.
    .globl rama_pisada
rama_pisada:
    la $t0, 8f
    move $v0, $zero
8:  beq $zero, $zero, 9f
    sw $a0, 0($t0)
    ori $v0, $v0, 1
9:  ori $v0, $v0, 2
    jr $ra
    nop

// unsigned par_constante(unsigned palabra): stores palabra over the second word of a
// LUI/ORI pair that builds the result, then runs the pair.
    .globl par_constante
par_constante:
    la $t0, 10f
    sw $a0, 0($t0)
    lui $v0, 0x1234
10: ori $v0, $v0, 0x5678
    jr $ra
    nop

// unsigned par_a_medias(unsigned x): with x zero a branch lands on the second word of a
// LUI/ORI pair.
    .globl par_a_medias
par_a_medias:
    lui $v0, 0x1234
    beq $a0, $zero, 11f
    nop
    lui $v0, 0x4321
11: ori $v0, $v0, 0x00FF
    jr $ra
    nop

// int llamada_reescrita(unsigned palabra, int x): stores palabra over the JAL below and
// makes the call with x: to negar, or straight to the kernel's A0 vector (t1 picks
// abs there).
    .globl llamada_reescrita
llamada_reescrita:
    addiu $sp, $sp, -8
    sw $ra, 4($sp)
    la $t0, 12f
    sw $a0, 0($t0)
    move $a0, $a1
    li $t1, 0x0E
12: jal negar
    nop
    lw $ra, 4($sp)
    addiu $sp, $sp, 8
    jr $ra
    nop

    .globl negar
negar:
    jr $ra
    subu $v0, $zero, $a0
