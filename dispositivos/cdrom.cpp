// CD-ROM drive: not emulated yet; a disc cannot be opened.
#include "nucleo/dispositivos_nucleo.h"
#include "nucleo/estado.h"

void cdrom_iniciar(void) {}
int cdrom_abrir_disco(const char *) { return -1; }
void cdrom_estado(FlujoEstado *) {}
