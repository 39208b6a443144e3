// The HD image layer's entry points with no HD layer: nothing is recognised and no
// queued draw reaches the VRAM texture.
#include "gpu/hd.h"

int hd_buscar_reemplazo(const PrimitivaGpu *, ReemplazoHd *) { return 0; }
int hd_es_indexada(uint32_t) { return 0; }

void hd_al_subir_vram(uint32_t, uint32_t, int32_t, int32_t, const uint16_t *) {}
void hd_al_copiar_vram(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {}
void hd_al_rellenar_vram(uint32_t, uint32_t, uint32_t, uint32_t, uint16_t) {}
void hd_invalidar_zonas(int, int, int, int) {}
void hd_cerrar_cuadro(void) {}
void hd_tras_cargar_estado(void) {}

int hd_gancho_activo(void) { return 0; }
int hd_antes_de_primitiva(BackendGl *, const PrimitivaGpu *, int, int, int, int) { return 0; }
void hd_tras_dma(BackendGl *, const PrimitivaGpu *) {}
int hd_triangulos_tramo(int) { return 0; }
int hd_es_texto(uint32_t) { return 0; }
