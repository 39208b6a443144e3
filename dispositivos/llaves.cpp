// Account key from the launcher: card sealing is not built yet, so no key is taken.
#include "nucleo/dispositivos_nucleo.h"

void llaves_recibir(void) {}
