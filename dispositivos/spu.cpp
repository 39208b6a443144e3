// Sound processor: not emulated yet; the run goes on silent.
#include "nucleo/dispositivos_nucleo.h"
#include <cstring>

#include "nucleo/estado.h"

void spu_iniciar(void) {}
void spu_fin_cuadro(void) {}
int spu_wav_grabar(const char *ruta, const char *) { return ruta ? 1 : 0; }
void spu_estadisticas(uint64_t *voces, uint64_t *sectores_xa, uint64_t *muestras) {
    *voces = *sectores_xa = *muestras = 0;
}
void spu_estado(FlujoEstado *) {}
void spu_escribir_registro(uint32_t, uint32_t) {}
uint32_t spu_leer_registro(uint32_t) { return 0; }
void spu_dma_escribir(uint8_t *, uint32_t) {}
void spu_dma_leer(uint8_t *p, uint32_t medias) { memset(p, 0, 2 * medias); }

#include "dispositivos/cdrom.h"

// CD inputs: the drive feeds them; the sound is dropped until the sound processor exists.
uint32_t spu_xa_entrada(const uint8_t *, const uint8_t *, uint32_t) { return 0; }
void spu_cdda_entrada(const int16_t *, uint32_t) {}
