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
