// BIOS call stubs (see bios.h).
#include "comun/bios.h"

BIOS_FUNCION bios_exit, 0xA0, 0x06
BIOS_FUNCION bios_std_out_putchar, 0xA0, 0x3C
BIOS_FUNCION bios_std_out_puts, 0xA0, 0x3E
BIOS_FUNCION bios_printf, 0xA0, 0x3F
BIOS_FUNCION bios_b0_std_out_putchar, 0xB0, 0x3D
BIOS_FUNCION bios_b0_std_out_puts, 0xB0, 0x3F
