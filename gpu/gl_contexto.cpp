// A hidden SDL window with its own GL context.
#include "gpu/gl_contexto.h"

#include <SDL3/SDL.h>

#include <cstdio>

// Keeps one hidden window and one GL context in two statics shared by the functions below. Between
// calls both are set or both are null, so contexto alone answers whether it is open: a second open
// returns 0 at once and keeps the first profile, even with another es. Function lookup relies on a
// successful open having made the context current.
static SDL_Window *ventana = nullptr;
static SDL_GLContext contexto = nullptr;

int gl_contexto_abrir(int es, char *error, int tamano) {
    if (contexto) return 0;
    if (!SDL_InitSubSystem(SDL_INIT_VIDEO)) {
        snprintf(error, (size_t)tamano, "SDL_Init: %s", SDL_GetError());
        return -1;
    }
    // SDL's GL attributes are global and are read when the window is created, so leftovers are
    // cleared and the new ones set before that.
    SDL_GL_ResetAttributes();
    if (es) {
        SDL_SetHint(SDL_HINT_OPENGL_ES_DRIVER, "1");
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_ES);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 0);
    } else {
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    }
    ventana = SDL_CreateWindow("tessarn-gl", 64, 64, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    if (!ventana) {
        snprintf(error, (size_t)tamano, "ventana: %s", SDL_GetError());
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return -1;
    }
    contexto = SDL_GL_CreateContext(ventana);
    if (!contexto) {
        snprintf(error, (size_t)tamano, "contexto: %s", SDL_GetError());
        SDL_DestroyWindow(ventana);
        ventana = nullptr;
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return -1;
    }
    SDL_GL_MakeCurrent(ventana, contexto);
    return 0;
}

void gl_contexto_cerrar(void) {
    // The context goes before its window, and both pointers stay set until the subsystem test has
    // read them.
    if (contexto) SDL_GL_DestroyContext(contexto);
    if (ventana) SDL_DestroyWindow(ventana);
    if (contexto || ventana) SDL_QuitSubSystem(SDL_INIT_VIDEO);
    contexto = nullptr;
    ventana = nullptr;
    SDL_ResetHint(SDL_HINT_OPENGL_ES_DRIVER);
}

void *gl_contexto_funcion(const char *nombre) { return (void *)SDL_GL_GetProcAddress(nombre); }
