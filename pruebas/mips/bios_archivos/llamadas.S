// File, device, pad and card entry points of the BIOS used by the test programs.
#include "comun/bios.h"

BIOS_FUNCION f_FileOpen, 0xB0, 0x32
BIOS_FUNCION f_FileSeek, 0xB0, 0x33
BIOS_FUNCION f_FileRead, 0xB0, 0x34
BIOS_FUNCION f_FileWrite, 0xB0, 0x35
BIOS_FUNCION f_FileClose, 0xB0, 0x36
BIOS_FUNCION f_chdir, 0xB0, 0x40
BIOS_FUNCION f_FormatDevice, 0xB0, 0x41
BIOS_FUNCION f_firstfile, 0xB0, 0x42
BIOS_FUNCION f_nextfile, 0xB0, 0x43
BIOS_FUNCION f_FileRename, 0xB0, 0x44
BIOS_FUNCION f_FileDelete, 0xB0, 0x45
BIOS_FUNCION f_FileUndelete, 0xB0, 0x46
BIOS_FUNCION f_GetLastError, 0xB0, 0x54
BIOS_FUNCION f_GetLastFileError, 0xB0, 0x55
BIOS_FUNCION f_GetConf, 0xA0, 0x9D
BIOS_FUNCION f_CdGetLbn, 0xA0, 0xA4
BIOS_FUNCION f_CdReadSector, 0xA0, 0xA5
BIOS_FUNCION f_bu_init, 0xA0, 0x55
BIOS_FUNCION f_card_info, 0xA0, 0xAB
BIOS_FUNCION f_card_load, 0xA0, 0xAC
BIOS_FUNCION f_set_card_auto_format, 0xA0, 0xAD
BIOS_FUNCION f_OpenEvent, 0xB0, 0x08
BIOS_FUNCION f_WaitEvent, 0xB0, 0x0A
BIOS_FUNCION f_TestEvent, 0xB0, 0x0B
BIOS_FUNCION f_EnableEvent, 0xB0, 0x0C
BIOS_FUNCION f_InitPAD, 0xB0, 0x12
BIOS_FUNCION f_StartPAD, 0xB0, 0x13
BIOS_FUNCION f_StopPAD, 0xB0, 0x14
BIOS_FUNCION f_OutdatedPadInitAndStart, 0xB0, 0x15
BIOS_FUNCION f_OutdatedPadGetButtons, 0xB0, 0x16
BIOS_FUNCION f_InitCard, 0xB0, 0x4A
BIOS_FUNCION f_StartCard, 0xB0, 0x4B
BIOS_FUNCION f_card_write, 0xB0, 0x4E
BIOS_FUNCION f_card_read, 0xB0, 0x4F
BIOS_FUNCION f_new_card, 0xB0, 0x50
BIOS_FUNCION f_card_status, 0xB0, 0x5C
BIOS_FUNCION f_card_wait, 0xB0, 0x5D
BIOS_FUNCION f_ChangeClearPad, 0xB0, 0x5B
BIOS_FUNCION f_set_card_find_mode, 0xC0, 0x1A
BIOS_FUNCION f_get_card_find_mode, 0xC0, 0x1D

// int f_syscall(int a0): SYSCALL with a0 (1 enter, 2 leave the critical section).
    .section .text.f_syscall,"ax",@progbits
    .globl f_syscall
    .type f_syscall, @function
    .set push
    .set noreorder
f_syscall:
    syscall
    nop
    jr $ra
    nop
    .set pop
    .size f_syscall, . - f_syscall
