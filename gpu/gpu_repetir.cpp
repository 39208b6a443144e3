// Presents the frame the display shows now once more, without starting a new one
// (the last frame of a run, so its screenshot is written).
#include "gpu/gpu.h"
#include "nucleo/dispositivos_nucleo.h"
#include "plataforma/plataforma.h"

void gpu_presentar_de_nuevo(void) {
    MarcoGpu m;
    gpu_frente_marco(&m);
    if (m.pixeles) plataforma_presentar_pixeles(m.pixeles, m.ancho, m.alto, m.paso, m.modo);
}
