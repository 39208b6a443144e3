// Video recording through ffmpeg: requests are accepted but no recording starts
// yet; the present path sees no recording framebuffer.
#include "plataforma/sdl.h"

int plataforma_sdl_grabar(const char *ruta) { return 0; }
void plataforma_sdl_grabar_audio(const int16_t *cuadros, int cuenta) {}
int plataforma_grabar_fbo(float aspecto) { return 0; }
void plataforma_grabar_liberar(void) {}
int grabar_cuadro(const uint8_t *rgba) { return -1; }
