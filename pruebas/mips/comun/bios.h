// BIOS calls of guest programs. The console BIOS is entered by jumping to 0xA0,
// 0xB0 or 0xC0 with the function number in t1, loaded in the jump's delay slot;
// the BIOS returns straight to the caller's ra. Each stub is that jump.
#pragma once

#ifdef __ASSEMBLER__

// BIOS_FUNCION nombre, tabla, numero: a C-callable stub for one BIOS function.
// t2 and t1 are caller-saved, so the stub needs no frame.
.macro BIOS_FUNCION nombre, tabla, numero
    .section .text.\nombre,"ax",@progbits
    .globl \nombre
    .type \nombre, @function
    .set push
    .set noreorder
\nombre:
    li $t2, \tabla
    jr $t2
    li $t1, \numero
    .set pop
    .size \nombre, . - \nombre
.endm

#else

#ifdef __cplusplus
extern "C" {
#endif

// A0 table.
void bios_exit(int codigo) __attribute__((noreturn));   // A0 0x06
int bios_std_out_putchar(int c);                        // A0 0x3C
int bios_std_out_puts(const char *texto);               // A0 0x3E, adds a line feed
int bios_printf(const char *formato, ...)               // A0 0x3F
    __attribute__((format(printf, 1, 2)));
// B0 table: the same console output through the other vector.
int bios_b0_std_out_putchar(int c);                     // B0 0x3D
int bios_b0_std_out_puts(const char *texto);            // B0 0x3F

#ifdef __cplusplus
}
#endif

#endif
