#include "nucleo/principal.h"

#include <cstdio>

int motor_principal(int argc, char **argv) {
    fputs("uso: tessarn [--disco <imagen>] [--exe <XDRP_305.72>] [--tarjeta1 <.mcd>] [--cuadros N] [--rapido] "
          "[--captura <.bmp> [--captura-cuadro N]] [--log 0-3] [--interpretar] [--comparar N] [--traza]\n"
          "     (o DISC=... en environment.txt)\n",
          stderr);
    return 2;
}
