// The game's ways of reaching its per-card tables, written by hand so that the
// patch list (parches.txt) can name each instruction that forms a table address,
// a card count or a text pointer by its label. Each reader has an unpatched twin
// that always reaches the copy in RAM.
    .set noreorder
    .set noat

.macro FUNCION nombre
    .section .text.\nombre,"ax",@progbits
    .globl \nombre
    .type \nombre, @function
\nombre:
.endm
.macro FIN nombre
    .size \nombre, . - \nombre
.endm

// Stats, 4 bytes per card at 0x801D4240: the address from LUI and ADDIU.
FUNCION estadistica_leer            // (carta)
    lui $t0, 0x801D
parche_estadistica_leer:
    addiu $t0, $t0, 0x4240
    sll $t1, $a0, 2
    addu $t0, $t0, $t1
    lw $v0, 0($t0)
    jr $ra
    nop
FIN estadistica_leer

FUNCION estadistica_escribir        // (carta, valor)
    sll $t1, $a0, 2
    lui $t0, 0x801D
parche_estadistica_escribir:
    addiu $t0, $t0, 0x4240
    addu $t0, $t0, $t1
    jr $ra
    sw $a1, 0($t0)
FIN estadistica_escribir

FUNCION estadistica_ram             // (carta), never patched
    lui $t0, 0x801D
    addiu $t0, $t0, 0x4240
    sll $t1, $a0, 2
    addu $t0, $t0, $t1
    lw $v0, 0($t0)
    jr $ra
    nop
FIN estadistica_ram

// Order, 2 bytes per card at 0x801D4D8C: the patched LUI, the low half in the access.
FUNCION orden_leer                  // (carta)
parche_orden_leer:
    lui $t0, 0x801D
    sll $t1, $a0, 1
    addu $t0, $t0, $t1
    lhu $v0, 0x4D8C($t0)
    jr $ra
    nop
FIN orden_leer

FUNCION orden_escribir              // (carta, valor): the ADDIU in a delay slot
    sll $t1, $a0, 1
    lui $t0, 0x801D
    b 1f
parche_orden_escribir:
    addiu $t0, $t0, 0x4D8C
1:  addu $t0, $t0, $t1
    jr $ra
    sh $a1, 0($t0)
FIN orden_escribir

FUNCION orden_ram                   // (carta), never patched
    lui $t0, 0x801D
    sll $t1, $a0, 1
    addu $t0, $t0, $t1
    lhu $v0, 0x4D8C($t0)
    jr $ra
    nop
FIN orden_ram

// Level and attribute, 1 byte per card at 0x801D5332: LUI and ORI.
FUNCION nivel_leer                  // (carta)
    lui $t0, 0x801D
parche_nivel_leer:
    ori $t0, $t0, 0x5332
    addu $t0, $t0, $a0
    lbu $v0, 0($t0)
    jr $ra
    nop
FIN nivel_leer

FUNCION nivel_escribir              // (carta, valor)
    lui $t0, 0x801D
parche_nivel_escribir:
    ori $t0, $t0, 0x5332
    addu $t0, $t0, $a0
    jr $ra
    sb $a1, 0($t0)
FIN nivel_escribir

FUNCION nivel_ram                   // (carta), never patched
    lui $t0, 0x801D
    ori $t0, $t0, 0x5332
    addu $t0, $t0, $a0
    lbu $v0, 0($t0)
    jr $ra
    nop
FIN nivel_ram

// The card count: 722 in the game's code, raised by the delta once the tables move.
FUNCION cartas_total                // ()
    jr $ra
parche_cartas_total:
    addiu $v0, $zero, 722
FIN cartas_total

FUNCION carta_valida                // (carta): unsigned, so negative is invalid too
parche_carta_valida:
    sltiu $v0, $a0, 722
    jr $ra
    nop
FIN carta_valida

FUNCION carta_antes_del_fin         // (carta): signed
parche_carta_antes_del_fin:
    slti $v0, $a0, 722
    jr $ra
    nop
FIN carta_antes_del_fin

// Text pointers by id from the game's own table; a custom text of the id wins.
FUNCION texto_leer                  // (id)
    lui $t0, %hi(textos_juego)
    addiu $t0, $t0, %lo(textos_juego)
    sll $t1, $a0, 2
    addu $t0, $t0, $t1
parche_texto_leer:
    lw $v0, 0($t0)
    jr $ra
    nop
FIN texto_leer

// (puntero al id, id anterior): the id register is still loading at the patched
// instruction, so the id that counts is the one a1 held before.
FUNCION texto_retardado
    lui $t0, %hi(textos_juego)
    lw $a1, 0($a0)
parche_texto_retardado:
    lw $v0, %lo(textos_juego)($t0)  // text 0 of the game
    jr $ra
    nop
FIN texto_retardado
