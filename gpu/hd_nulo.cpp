// The HD drawing entry points before HD textures exist: no HD texture ever loads, no
// queued draw reaches the VRAM texture and no draw is deferred.
#include "gpu/hd.h"

uint32_t gl_diferidos_presentados = 0, gl_diferidos_volcados = 0;

uint32_t gl_textura_hd(BackendGl *, uint32_t) { return 0; }
int gl_textura_hd_en_cache(BackendGl *, uint32_t) { return 0; }
void gl_dibujar_hd(BackendGl *, const DibujoHd *, const int16_t *) {}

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
