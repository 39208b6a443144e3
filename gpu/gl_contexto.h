// A GL context of its own, on a hidden window, for the replay tool and the tests
// (the engine takes its context from the platform).
#pragma once
#include <cstdint>

// es: 0 desktop OpenGL 3.3 core, 1 OpenGL ES 3.0. 0, or -1 with the reason in error.
int gl_contexto_abrir(int es, char *error, int tamano);
void gl_contexto_cerrar(void);
void *gl_contexto_funcion(const char *nombre);
