// The HD image layer's entry points with no HD layer: nothing is recognised, no HD
// texture ever loads, no draw is deferred or queued.
#include "gpu/hd.h"

uint32_t gl_diferidos_presentados = 0, gl_diferidos_volcados = 0;

int hd_buscar_reemplazo(const PrimitivaGpu *, ReemplazoHd *) { return 0; }
uint32_t gl_textura_hd(BackendGl *, uint32_t) { return 0; }
int gl_textura_hd_en_cache(BackendGl *, uint32_t) { return 0; }

void hd_al_subir_vram(uint32_t, uint32_t, int32_t, int32_t, const uint16_t *) {}
void hd_al_copiar_vram(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {}
void hd_al_rellenar_vram(uint32_t, uint32_t, uint32_t, uint32_t, uint16_t) {}
void hd_invalidar_zonas(int, int, int, int) {}
void hd_cerrar_cuadro(void) {}
void hd_tras_cargar_estado(void) {}

int hd_gancho_activo(void) { return 0; }
int hd_antes_de_primitiva(BackendGl *, const PrimitivaGpu *, int, int, int, int) { return 0; }
void hd_tras_dma(BackendGl *, const PrimitivaGpu *) {}
void gl_dibujar_hd(BackendGl *, const DibujoHd *, const int16_t *) {}
int hd_triangulos_tramo(int) { return 0; }
int hd_es_texto(uint32_t) { return 0; }

void gl_diferidos_antes_de_escribir(BackendGl *, uint32_t, uint32_t, uint32_t, uint32_t, int) {}
void gl_diferidos_antes_de_primitiva(BackendGl *, const int16_t *, const int16_t *, const int16_t *, int) {}
int gl_diferir_hd(BackendGl *, const PrimitivaGpu *, int, int, int, int, const ReemplazoHd *, const int16_t *,
                  const int16_t *) {
    return 0;
}
void gl_diferidos_volcar_marcados(BackendGl *) {}
void gl_diferidos_volcar_todos(BackendGl *) {}
void gl_presentar_vram(BackendGl *, const PantallaGpu *, uint32_t, int, int, int, int) {}
void gl_liberar_hd(BackendGl *) {}
