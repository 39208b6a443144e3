// The stand-in's routines at the game's addresses, its module screen routines, the
// VBlank wait that catches a frame dispatch clobbering registers, and the routine that
// leaves through another return address. Sections and addresses: juego.ld.
#include "juego/escenario.h"

    .set noreorder

// Hook routine k: run count + 1, a3 = k, v0 = a0 + a1.
.macro RUTINA k, seccion
    .section \seccion,"ax",@progbits
    .globl rutina_\k
    .type rutina_\k, @function
rutina_\k:
    lui $t0, 0x8001
    lw $t1, (0x1000 + 4 * \k)($t0)
    addu $v0, $a0, $a1
    li $a3, \k
    addiu $t1, $t1, 1
    jr $ra
    sw $t1, (0x1000 + 4 * \k)($t0)
    .size rutina_\k, . - rutina_\k
.endm

    RUTINA 0, .gancho.00
    RUTINA 1, .gancho.01
    RUTINA 2, .gancho.02
    RUTINA 3, .gancho.03
    RUTINA 4, .gancho.04
// A hook routine that first calls a C routine of the stand-in with (a0, a1), then acts
// as any hook routine.
.macro RUTINA_CON k, seccion, primero
    .section \seccion,"ax",@progbits
    .globl rutina_\k
    .type rutina_\k, @function
rutina_\k:
    addiu $sp, $sp, -24
    sw $ra, 20($sp)
    sw $a0, 16($sp)
    sw $a2, 8($sp)
    jal \primero
    sw $a1, 12($sp)
    lw $a0, 16($sp)
    lw $a1, 12($sp)
    lw $a2, 8($sp)
    lw $ra, 20($sp)
    addiu $sp, $sp, 24
    lui $t0, 0x8001
    lw $t1, (0x1000 + 4 * \k)($t0)
    addu $v0, $a0, $a1
    li $a3, \k
    addiu $t1, $t1, 1
    jr $ra
    sw $t1, (0x1000 + 4 * \k)($t0)
    .size rutina_\k, . - rutina_\k
.endm

// duelo.quitar_carta: juego_quitar(a0, a1) first.
    RUTINA_CON 5, .gancho.05, juego_quitar

// duelo.llenar_mano: with the word at JUEGO_MANO_ESPERA set, waits for one VBlank and
// calls juego_ayuda before returning, so a state asked for in that frame is taken
// inside it (at the helper's entry, a safe point).
    .section .gancho.06,"ax",@progbits
    .globl rutina_6
    .type rutina_6, @function
rutina_6:
    addiu $sp, $sp, -24
    sw $ra, 20($sp)
    sw $s0, 16($sp)
    sw $s1, 12($sp)
    sw $a2, 8($sp)
    move $s0, $a0
    move $s1, $a1
    lui $t0, 0x8001
    lw $t1, (0x1000 + 4 * 6)($t0)
    nop
    addiu $t1, $t1, 1
    sw $t1, (0x1000 + 4 * 6)($t0)
    lw $t2, 0x10E0($t0)         // JUEGO_MANO_ESPERA
    nop
    beqz $t2, 1f
    nop
    jal esperar_vblank
    move $a0, $zero
    jal juego_ayuda
    nop
1:  move $a0, $s0
    jal juego_repartir
    move $a1, $s1
    lw $a2, 8($sp)
    addu $v0, $s0, $s1
    move $a0, $s0
    move $a1, $s1
    li $a3, 6
    lw $ra, 20($sp)
    lw $s0, 16($sp)
    lw $s1, 12($sp)
    jr $ra
    addiu $sp, $sp, 24
    .size rutina_6, . - rutina_6

    .section .text.juego_ayuda,"ax",@progbits
    .globl juego_ayuda
    .type juego_ayuda, @function
juego_ayuda:
    jr $ra
    nop
    .size juego_ayuda, . - juego_ayuda
    RUTINA 7, .gancho.07
    RUTINA 8, .gancho.08
    RUTINA 9, .gancho.09
    RUTINA 10, .gancho.10
    RUTINA 11, .gancho.11

// duelo.trampas_ataque also copies the `banderas` of the 30 duel slots to
// JUEGO_COPIA_BANDERAS, so a test sees which traps the game's search could find.
    .section .gancho.12,"ax",@progbits
    .globl rutina_12
    .type rutina_12, @function
rutina_12:
    lui $t0, 0x8001
    lw $t1, (0x1000 + 4 * 12)($t0)
    nop
    addiu $t1, $t1, 1
    sw $t1, (0x1000 + 4 * 12)($t0)
    lui $t2, 0x801A
    ori $t2, $t2, 0x7AEE        // banderas of slot 0
    addiu $t3, $t0, 0x10A0      // JUEGO_COPIA_BANDERAS
    li $t4, 30
1:  lhu $t5, 0($t2)
    addiu $t4, $t4, -1
    sh $t5, 0($t3)
    addiu $t2, $t2, 28
    bnez $t4, 1b
    addiu $t3, $t3, 2
    addu $v0, $a0, $a1
    jr $ra
    li $a3, 12
    .size rutina_12, . - rutina_12
    RUTINA 13, .gancho.13
// video.camara: as any hook routine, logging a0 and the camera record's three words at
// JUEGO_CAMARA_LLAMADAS, and leaving HI, LO, GTE VXY0 and the scratchpad changed.
    .section .gancho.14,"ax",@progbits
    .globl rutina_14
    .type rutina_14, @function
rutina_14:
    lui $t2, 0x801E
    lw $t3, 0x7000($t2)
    nop
    sltiu $t4, $t3, JUEGO_CAMARA_LLAMADAS_MAX
    beqz $t4, 1f
    sll $t5, $t3, 4
    addu $t5, $t5, $t2
    lui $t6, 0x800F
    lw $t7, 0x2858($t6)
    lw $t8, 0x285C($t6)
    lw $t9, 0x2860($t6)
    sw $a0, 0x7004($t5)
    sw $t7, 0x7008($t5)
    sw $t8, 0x700C($t5)
    sw $t9, 0x7010($t5)
1:  addiu $t3, $t3, 1
    sw $t3, 0x7000($t2)
    lui $t6, 0x1F80
    sw $t3, 0($t6)
    mthi $t3
    mtlo $a0
    mtc2 $t3, $0
    lui $t0, 0x8001
    lw $t1, (0x1000 + 4 * 14)($t0)
    addu $v0, $a0, $a1
    li $a3, 14
    addiu $t1, $t1, 1
    jr $ra
    sw $t1, (0x1000 + 4 * 14)($t0)
    .size rutina_14, . - rutina_14
    RUTINA 15, .gancho.15
// sonido.efecto: juego_sonido(a0, a1) logs the call first.
    RUTINA_CON 16, .gancho.16, juego_sonido
    RUTINA 17, .gancho.17
    RUTINA 18, .modulo.duelo
    RUTINA 19, .gancho.19
    RUTINA 20, .gancho.20
    RUTINA 21, .gancho.21
    RUTINA 22, .gancho.22
    RUTINA 23, .gancho.23

// duelo.resultado_combate: as any hook routine, plus the battle damage a test sets at
// JUEGO_DANO_COMBATE (0 by default, so v0 stays a0 + a1).
    .section .gancho.24,"ax",@progbits
    .globl rutina_24
    .type rutina_24, @function
rutina_24:
    lui $t0, 0x8001
    lw $t1, (0x1000 + 4 * 24)($t0)
    lw $t2, 0x00E0($t0)         // JUEGO_DANO_COMBATE
    addu $v0, $a0, $a1
    addu $v0, $v0, $t2
    li $a3, 24
    addiu $t1, $t1, 1
    jr $ra
    sw $t1, (0x1000 + 4 * 24)($t0)
    .size rutina_24, . - rutina_24

// The game's battle: calls duelo.resultado_combate from 0x8001FBFC, so the routine
// sees ra = 0x8001FC04 as in the game, and returns its damage.
    .section .combate,"ax",@progbits
    .globl juego_combate
    .type juego_combate, @function
juego_combate:
    addiu $sp, $sp, -24
    sw $ra, 20($sp)
    nop
    jal 0x8001EFD4              // at 0x8001FBFC
    nop
    lw $ra, 20($sp)
    nop
    jr $ra
    addiu $sp, $sp, 24
    .size juego_combate, . - juego_combate

// Screen routine of module m: its count + 1.
.macro PANTALLA m, nombre, seccion
    .section \seccion,"ax",@progbits
    .globl pantalla_\nombre
    .type pantalla_\nombre, @function
pantalla_\nombre:
    lui $t0, 0x8001
    lw $t1, (0x1080 + 4 * \m)($t0)
    nop
    addiu $t1, $t1, 1
    jr $ra
    sw $t1, (0x1080 + 4 * \m)($t0)
    .size pantalla_\nombre, . - pantalla_\nombre
.endm

    PANTALLA 0, xdrp, .text.pantalla_xdrp
    PANTALLA 2, duelo_b, .modulo.duelo_b
    PANTALLA 3, tienda, .modulo.tienda
    PANTALLA 4, mapa, .modulo.mapa
    PANTALLA 5, wa_b61800, .modulo.wa_b61800
    PANTALLA 6, menu, .modulo.menu
    PANTALLA 7, su_263800, .modulo.su_263800

// Leaves through another return address, as the game's own unwinding does: the
// runtime restarts at juego_retomar.
    .section .text.rutina_desvio,"ax",@progbits
    .globl rutina_desvio
    .type rutina_desvio, @function
rutina_desvio:
    la $ra, juego_retomar
    jr $ra
    nop
    .size rutina_desvio, . - rutina_desvio

// esperar_vblank(cuadro): waits for I_STAT bit 0 and acknowledges it, with a known
// value in every caller-saved register, HI and LO meanwhile. The frame dispatch runs
// inside that wait; when it leaves any of them changed, the frame is reported.
#define VALOR(n) (0x5EED0000 + (n))
.macro PONER r
    li $\r, VALOR(\r)
.endm
.macro MIRAR r
    li $s1, VALOR(\r)
    bne $\r, $s1, 8f
    nop
.endm

    .section .text.esperar_vblank,"ax",@progbits
    .globl esperar_vblank
    .type esperar_vblank, @function
esperar_vblank:
    addiu $sp, $sp, -24
    sw $ra, 20($sp)
    sw $s0, 16($sp)
    sw $s1, 12($sp)
    sw $s2, 8($sp)
    move $s2, $a0
    .set noat
    PONER 1
    PONER 2
    PONER 3
    PONER 4
    PONER 5
    PONER 6
    PONER 7
    PONER 8
    PONER 9
    PONER 10
    PONER 11
    PONER 12
    PONER 13
    PONER 14
    PONER 15
    PONER 24
    PONER 25
    li $s1, VALOR(32)
    mthi $s1
    li $s1, VALOR(33)
    mtlo $s1
    lui $s0, 0x1F80
1:  lw $s1, 0x1070($s0)         // I_STAT
    nop
    andi $s1, $s1, 1
    beqz $s1, 1b
    nop
    li $s1, 0xFFFFFFFE
    sw $s1, 0x1070($s0)         // acknowledge VBlank
    MIRAR 1
    MIRAR 2
    MIRAR 3
    MIRAR 4
    MIRAR 5
    MIRAR 6
    MIRAR 7
    MIRAR 8
    MIRAR 9
    MIRAR 10
    MIRAR 11
    MIRAR 12
    MIRAR 13
    MIRAR 14
    MIRAR 15
    MIRAR 24
    MIRAR 25
    .set at
    mfhi $s0
    li $s1, VALOR(32)
    bne $s0, $s1, 8f
    nop
    mflo $s0
    li $s1, VALOR(33)
    bne $s0, $s1, 8f
    nop
    b 9f
    nop
8:  la $a0, texto_cambiados
    jal bios_printf
    move $a1, $s2
9:  lw $ra, 20($sp)
    lw $s0, 16($sp)
    lw $s1, 12($sp)
    lw $s2, 8($sp)
    jr $ra
    addiu $sp, $sp, 24
    .size esperar_vblank, . - esperar_vblank

    .section .rodata.texto_cambiados,"a",@progbits
texto_cambiados:
    .asciz "registros cambiados en el cuadro %u\n"

// juego_estadistica(carta): the card's stats entry, its address built by a lui/addiu
// pair as the game builds it. The addiu is a patch point (parches.txt), so once the
// card tables move the read reaches the moved copy.
    .section .text.juego_estadistica,"ax",@progbits
    .globl juego_estadistica
    .type juego_estadistica, @function
juego_estadistica:
    lui $t0, 0x801D
parche_juego_estadistica:
    addiu $t0, $t0, 0x4240
    sll $t1, $a0, 2
    addu $t0, $t0, $t1
    lw $v0, 0($t0)
    jr $ra
    nop
    .size juego_estadistica, . - juego_estadistica

// The duel intro, run on the first frame of a two-player duel (duelo2p.c). Its three
// immediates decide the first side (turn byte 0x8009B1D5, and the word at JUEGO_DUELO)
// and the camera word 0x800F284A = side * 0x800 + 0x400; the coin toss rewrites them.
    .section .intro,"ax",@progbits
    .globl intro_duelo
    .type intro_duelo, @function
intro_duelo:
    .org 0x54
    li $v0, 0x16C0              // 0x80018654: side in bit 11
    srl $v0, $v0, 11
    andi $v0, $v0, 1
    lui $t0, 0x800A
    sb $v0, -0x4E2B($t0)        // turn byte
    li $v0, 0x800
    .org 0xEC
    slti $v0, $v0, 0x401        // 0x800186EC: 1 for side 1
    lui $t0, 0x8001
    sw $v0, 0x10F0($t0)
    .org 0x108
    li $v0, 0x400               // 0x80018708: the camera word
    lui $t0, 0x800F
    jr $ra
    sh $v0, 0x284A($t0)
    .size intro_duelo, . - intro_duelo

// The game's save-image builders (see escenario.h). Both keep s0 on the stack and work
// in temporaries and HI/LO, as the game's own routines do.
    .section .rutina.356A0,"ax",@progbits
    .globl juego_copiar
    .type juego_copiar, @function
juego_copiar:
    addiu $sp, $sp, -8
    sw $s0, 4($sp)
    move $s0, $a2
    beqz $s0, 2f
    nop
1:  lbu $t0, 0($a1)
    addiu $a1, $a1, 1
    sb $t0, 0($a0)
    addiu $s0, $s0, -1
    bnez $s0, 1b
    addiu $a0, $a0, 1
2:  lw $s0, 4($sp)
    jr $ra
    addiu $sp, $sp, 8
    .size juego_copiar, . - juego_copiar

    .section .rutina.3D03C,"ax",@progbits
    .globl juego_cabecera
    .type juego_cabecera, @function
juego_cabecera:
    addiu $sp, $sp, -8
    sw $s0, 4($sp)
    addiu $t0, $a0, 0x200
    li $t1, 416
    move $s0, $zero
    li $t3, 33
1:  multu $s0, $t3
    lw $t2, 0($t0)
    addiu $t0, $t0, 4
    addiu $t1, $t1, -1
    mflo $s0
    bnez $t1, 1b
    addu $s0, $s0, $t2
    move $t0, $a0
    move $t1, $zero
    lui $t4, 0x5343
3:  or $t2, $t4, $t1
    sw $t2, 0($t0)
    xor $t2, $s0, $t1
    sw $t2, 4($t0)
    addiu $t1, $t1, 1
    slti $t5, $t1, 64
    bnez $t5, 3b
    addiu $t0, $t0, 8
    lw $s0, 4($sp)
    jr $ra
    addiu $sp, $sp, 8
    .size juego_cabecera, . - juego_cabecera

// The game's current menu handler, as 0x800E9DB0 points at it: its first LUI/ADDIU
// pair loads t0 with the menu's record, whose byte +5 is the open flag.
    .section .text.juego_menu,"ax",@progbits
    .globl juego_menu
    .type juego_menu, @function
juego_menu:
    lui $t0, 0x8001
    addiu $t0, $t0, 0x00E8      // JUEGO_MENU_REGISTRO
    jr $ra
    lbu $v0, 5($t0)
    .size juego_menu, . - juego_menu

// The mod's new-spell code, as its patches leave it: a J at 0x80026B48 into a cave
// whose LUI/ADDIU pair loads t1 with the table of new spells (8-byte rows: card,
// flags, handler; card 0 ends it) and three handlers the engine recognises by their
// code. Data sections: the engine only scans them, the translation leaves them alone.
    .section .magias.salto,"a",@progbits
    j magias_cueva
    nop

    .section .magias.cueva,"a",@progbits
    .globl magias_cueva
magias_cueva:
    lui $t1, %hi(magias_tabla)
    addiu $t1, $t1, %lo(magias_tabla)
    jr $ra
    nop

// take-control (kind 1): the call of 0x80025BEC at +8, then constants the tracker
// follows to the store of t1: the byte variable at JUEGO_MAGIA_VARIABLE.
    .globl magia_toma
magia_toma:
    .set noat
    addiu $sp, $sp, -8
    sw $ra, 4($sp)
    jal 0x80025BEC
    nop
    lui $at, 0x8001
    ori $v0, $zero, 0x10
    addiu $at, $at, 0x00F0
    addu $v0, $v0, $a0          // drops v0
    lui $t2, 0x801A
    sb $t1, 4($at)              // JUEGO_MAGIA_VARIABLE
    lw $ra, 4($sp)
    jr $ra
    addiu $sp, $sp, 8
    .set at

// revive (kind 3): the request record R on s0 (LUI at +12) and the graveyard table T
// on t3 (T + 216 loaded).
    .globl magia_revivir
magia_revivir:
    addiu $sp, $sp, -32
    sw $ra, 28($sp)
    sw $s0, 24($sp)
    lui $s0, 0x8001
    addiu $s0, $s0, 0x0F40      // JUEGO_MAGIA_PEDIDO
    nop
    .globl magia_revivir_tumbas
magia_revivir_tumbas:
    lui $t3, 0x8016
    addiu $t3, $t3, 216         // JUEGO_MAGIA_TUMBAS + 216
    lw $s0, 24($sp)
    lw $ra, 28($sp)
    jr $ra
    addiu $sp, $sp, 32

// destroy-one (kind 2): nothing to recognise.
    .globl magia_destruir
magia_destruir:
    jr $ra
    nop

    .align 3
    .globl magias_tabla
magias_tabla:
    .hword 17, 1
    .word magia_destruir        // another spell of the mod
    .hword JUEGO_CARTA_FENDRIX, 1
    .word magia_toma
    .hword JUEGO_CARTA_KELMUVAR, 1
    .word magia_destruir
    .hword JUEGO_CARTA_BRUMELKA, 1
    .word magia_revivir
    .hword 0, 0
    .word 0

// The effect-object routine: logs the call, returns JUEGO_OBJETO_EFECTO. Small: the
// step-hold routine follows 60 bytes later.
    .section .rutina.2C68C,"ax",@progbits
    .globl rutina_objeto_efecto
    .type rutina_objeto_efecto, @function
rutina_objeto_efecto:
    addiu $sp, $sp, -24
    sw $ra, 20($sp)
    jal juego_objeto_efecto
    nop
    lw $ra, 20($sp)
    lui $v0, 0x8001
    ori $v0, $v0, 0x0F60        // JUEGO_OBJETO_EFECTO
    jr $ra
    addiu $sp, $sp, 24
    .size rutina_objeto_efecto, . - rutina_objeto_efecto

// The game's field renderer loading its colour (the three words the field environment
// patches sit at +8, +0xC and +0x14, as in the game): stores a0..a2 as three u32 at
// JUEGO_COLOR_CAMPO.
    .section .xdrp.color,"ax",@progbits
    .globl juego_color_campo
    .type juego_color_campo, @function
juego_color_campo:
    lui $t0, 0x8001
    nop
    addiu $a0, $zero, JUEGO_COLOR_CAMPO_R   // 0x80016538
    addiu $a1, $zero, JUEGO_COLOR_CAMPO_G   // 0x8001653C
    nop
    addiu $a2, $zero, JUEGO_COLOR_CAMPO_B   // 0x80016544
    sw $a0, 0x90($t0)   // JUEGO_COLOR_CAMPO
    sw $a1, 0x94($t0)
    jr $ra
    sw $a2, 0x98($t0)
    .size juego_color_campo, . - juego_color_campo
