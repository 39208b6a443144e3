// CD-ROM drive: not emulated yet; a disc cannot be opened.
#include "nucleo/dispositivos_nucleo.h"
#include <cstring>

#include "nucleo/estado.h"

void cdrom_iniciar(void) {}
int cdrom_abrir_disco(const char *) { return -1; }
void cdrom_estado_serializar(FlujoEstado *) {}
void cdrom_escribir_registro(uint32_t, uint32_t) {}
uint32_t cdrom_leer_registro(uint32_t) { return 0; }
void cdrom_dma_leer(uint8_t *p, uint32_t bytes) { memset(p, 0, bytes); }

#include "dispositivos/chd.h"

void chd_estadisticas(uint64_t *pedidos, uint64_t *descomprimidos) {
    *pedidos = chd_pedidos_bloque;
    *descomprimidos = chd_descompresiones;
}
