// Helpers of the platform tests: the platform's log collected, a start with the
// engine's own window options, and BMP captures read back.
#pragma once
#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "plataforma/plataforma.h"
#include "plataforma/sdl.h"
#include "pruebas/comun/apoyo.h"

inline std::string &registro_prueba() {
    static std::string texto;
    return texto;
}

inline void SDLCALL registro_prueba_salida(void *, int, SDL_LogPriority, const char *mensaje) {
    registro_prueba() += mensaje;
    registro_prueba() += '\n';
}

// Collects the platform's log lines from now on.
inline void registro_prueba_abrir() {
    registro_prueba().clear();
    SDL_SetLogOutputFunction(registro_prueba_salida, nullptr);
}

inline bool registro_tiene(const std::string &trozo) { return registro_prueba().find(trozo) != std::string::npos; }

// Waits until the game channel has played what was queued (the disk driver plays at
// its own pace), then a little more: a resampling stream may keep a few frames back.
inline void esperar_audio_jugado() {
    for (int i = 0; i < 400 && plataforma_audio_en_cola() > 32; i++) SDL_Delay(5);
    SDL_Delay(30);
}

inline int iniciar_motor() {
    OpcionesVentana o{"Tessarn Engine", 960, 720, 0};
    return plataforma_iniciar(&o);
}

// Environment settings of one test, removed when it ends.
struct Ajustes {
    struct Antes {
        std::string clave, valor;
        bool habia;
    };
    std::vector<Antes> antes;
    void poner(const std::string &clave, const std::string &valor) {
        const char *v = getenv(clave.c_str());
        antes.push_back({clave, v ? v : "", v != nullptr});
        setenv(clave.c_str(), valor.c_str(), 1);
    }
    ~Ajustes() {
        for (auto a = antes.rbegin(); a != antes.rend(); ++a) {
            if (a->habia)
                setenv(a->clave.c_str(), a->valor.c_str(), 1);
            else
                unsetenv(a->clave.c_str());
        }
    }
};

// One pixel of a BMP capture as (r, g, b); x, y from the top left.
struct Bmp {
    SDL_Surface *s = nullptr;
    explicit Bmp(const std::string &ruta) {
        SDL_Surface *leida = SDL_LoadBMP(ruta.c_str());
        if (leida) {
            s = SDL_ConvertSurface(leida, SDL_PIXELFORMAT_RGBA32);
            SDL_DestroySurface(leida);
        }
    }
    ~Bmp() { SDL_DestroySurface(s); }
    uint32_t rgb(int x, int y) const {
        const uint8_t *p = (const uint8_t *)s->pixels + (size_t)y * s->pitch + (size_t)x * 4;
        return (uint32_t)p[0] << 16 | (uint32_t)p[1] << 8 | p[2];
    }
};

// Pushes one key event for the main window.
inline void empujar_tecla(SDL_Keycode tecla, bool abajo, bool repeticion = false, SDL_Keymod mod = SDL_KMOD_NONE) {
    SDL_Event e{};
    e.type = abajo ? SDL_EVENT_KEY_DOWN : SDL_EVENT_KEY_UP;
    e.key.windowID = SDL_GetWindowID(plataforma.ventana);
    e.key.key = tecla;
    e.key.down = abajo;
    e.key.repeat = repeticion;
    e.key.mod = mod;
    SDL_PushEvent(&e);
}
