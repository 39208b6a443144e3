// The recording's encoder (an outside ffmpeg fed through a pipe) and the platform
// side that draws each frame into its framebuffer. Main thread only.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "plataforma/plataforma.h"

int grabar_empezar(const char *base, int ancho, int alto);  // 0, or -1
int grabar_cuadro(const uint8_t *rgba);  // ancho x alto x 4 bytes, rows bottom to top
void grabar_agregar_audio(const int16_t *cuadros, int cuenta);
int grabar_terminar(void);  // 0 when the final file was made
int grabar_activa(void);
// Starts a child from its argument vector (no shell); with tubo its standard input
// is a pipe whose write end is returned there. 0 on failure.
pid_t grabar_lanzar(const std::vector<std::string> &argv, int *tubo);
void grabar_cabecera_wav(FILE *f, uint32_t datos);
// Recording size for a picture aspect: GRABAR_ALTO clamped and even, the width even
// and within 2..maximo.
void grabar_tamano(float aspecto, int maximo, int *ancho, int *alto);
// Test seam: the wait limit for ffmpeg in ms (default 120000).
extern int (*grabar_esperar_ms)(void);

// Platform side.
unsigned plataforma_grabar_destino(void);  // the framebuffer during the recording pass, else 0
void plataforma_grabar_pasada(FuncionPresentar funcion, void *argumento, int x, int y, int ancho, int alto);
void plataforma_grabar_cerrar(void);
// Nanoseconds spent so far reading frames back and writing them to ffmpeg.
void grabar_tiempos(uint64_t *ns_lectura, uint64_t *ns_tubo);  // ends a running recording; before the GL context goes
