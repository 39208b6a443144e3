// Host side of the differential program: the BIOS console output goes to
// standard output, one guest line per line, and main's result is the exit status.
#include <stdarg.h>
#include <stdio.h>

#include "comun/bios.h"

int bios_printf(const char *formato, ...) {
    va_list ap;
    va_start(ap, formato);
    int n = vprintf(formato, ap);
    va_end(ap);
    return n;
}
