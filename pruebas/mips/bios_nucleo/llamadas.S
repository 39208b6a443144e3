// BIOS kernel entry points used by the kernel test program.
#include "comun/bios.h"

BIOS_FUNCION k_SaveState, 0xA0, 0x13
BIOS_FUNCION k_RestoreState, 0xA0, 0x14
BIOS_FUNCION k_GetSystemInfo, 0xA0, 0xB4
BIOS_FUNCION k_alloc_kernel_memory, 0xB0, 0x00
BIOS_FUNCION k_init_timer, 0xB0, 0x02
BIOS_FUNCION k_get_timer, 0xB0, 0x03
BIOS_FUNCION k_enable_timer_irq, 0xB0, 0x04
BIOS_FUNCION k_disable_timer_irq, 0xB0, 0x05
BIOS_FUNCION k_DeliverEvent, 0xB0, 0x07
BIOS_FUNCION k_OpenEvent, 0xB0, 0x08
BIOS_FUNCION k_CloseEvent, 0xB0, 0x09
BIOS_FUNCION k_WaitEvent, 0xB0, 0x0A
BIOS_FUNCION k_TestEvent, 0xB0, 0x0B
BIOS_FUNCION k_EnableEvent, 0xB0, 0x0C
BIOS_FUNCION k_DisableEvent, 0xB0, 0x0D
BIOS_FUNCION k_ReturnFromException, 0xB0, 0x17
BIOS_FUNCION k_UnDeliverEvent, 0xB0, 0x20
BIOS_FUNCION k_SysEnqIntRP, 0xC0, 0x02
BIOS_FUNCION k_SysDeqIntRP, 0xC0, 0x03
BIOS_FUNCION k_ChangeClearRCnt, 0xC0, 0x0A
BIOS_FUNCION k_SetIrqAutoAck, 0xC0, 0x0D
BIOS_FUNCION k_putchar_c0, 0xC0, 0xBD

// int k_syscall(int a0): SYSCALL with a0, result in v0.
    .section .text.k_syscall,"ax",@progbits
    .globl k_syscall
    .type k_syscall, @function
    .set push
    .set noreorder
k_syscall:
    syscall
    nop
    jr $ra
    nop
    .set pop
    .size k_syscall, . - k_syscall

// unsigned k_sr(void): the status register.
    .section .text.k_sr,"ax",@progbits
    .globl k_sr
    .type k_sr, @function
    .set push
    .set noreorder
k_sr:
    mfc0 $v0, $12
    nop
    jr $ra
    nop
    .set pop
    .size k_sr, . - k_sr

BIOS_FUNCION k_DoExecute, 0xA0, 0x43
BIOS_FUNCION k_SetConf, 0xA0, 0x9C
BIOS_FUNCION k_GetConf, 0xA0, 0x9D
BIOS_FUNCION k_CdAsyncSeekL, 0xA0, 0x78
BIOS_FUNCION k_SetMemSize, 0xA0, 0x9F
BIOS_FUNCION k_FileOpen, 0xA0, 0x00
BIOS_FUNCION k_FileClose, 0xA0, 0x04
BIOS_FUNCION k_FileWrite, 0xA0, 0x03
BIOS_FUNCION k_LoadExeHeader, 0xA0, 0x41
