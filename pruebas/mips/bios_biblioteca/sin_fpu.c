// atof (or strtod) must stop the engine: reaching the line after it is a failure.
#include "comun/bios_biblioteca.h"
#include "comun/prueba.h"

int main(void) {
#ifdef SIN_FPU_ATOF
    bios_atof("1.5");
#else
    bios_strtod("1.5", 0);
#endif
    prueba_fallo("sin_fpu_sigue");
    return prueba_fin();
}
