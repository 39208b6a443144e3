// The preferences file: the few choices remembered from one run to the next.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "plataforma/config.h"
#include "plataforma/sdl.h"

// Keeps a handful of choices in a NAME=value text file and in the shared plataforma state. Loading
// settles the file's path, seeds values from configuration, lays the file over them and then
// decides performance and quality; saving writes to that same path, so a load must come first.
// GENERACION guards the performance choices: raising it makes the next load ignore those saved
// under an older number.
static const int GENERACION = 6;

// The value after the first "NAME=" anywhere in the text, or NULL.
static const char *valor(const char *texto, const char *nombre) {
    // The match ignores line starts, so a new key must not end in an existing name: NO_TURBO=
    // placed earlier would be read as TURBO=.
    const char *p = strstr(texto, nombre);
    return p ? p + strlen(nombre) : nullptr;
}

void preferencias_cargar(void) {
    EstadoPlataforma &p = plataforma;
    const char *ruta = config_texto("PREFERENCIAS");
    if (ruta && *ruta)
        SDL_strlcpy(p.ruta_preferencias, ruta, sizeof p.ruta_preferencias);
    else
        snprintf(p.ruta_preferencias, sizeof p.ruta_preferencias, "%s/preferencias-motor.txt",
                 plataforma_carpeta_usuario());

    p.silencio = config_bool("SILENCIO", 0);
    p.turbo_factor = config_entero("TURBO_VELOCIDAD", 2);
    int rendimiento = 0;
    p.subir = 0;
    p.bajadas = 0;
    p.lugar = LugarVentana{};

    char *texto = (char *)SDL_LoadFile(p.ruta_preferencias, nullptr);  // NUL-terminated
    if (texto) {
        const char *v;
        if ((v = valor(texto, "SILENCIO="))) p.silencio = *v == '1';
        if ((v = valor(texto, "TURBO="))) p.turbo_factor = atoi(v);
        // A file without this key counts as generation 0, so its performance choices are ignored.
        int generacion = (v = valor(texto, "GENERACION=")) ? atoi(v) : 0;
        if (generacion == GENERACION) {
            if ((v = valor(texto, "RENDIMIENTO="))) rendimiento = *v == '1';
            if ((v = valor(texto, "SUBIR="))) p.subir = *v == '1';
            if ((v = valor(texto, "CALIDAD_BAJADAS="))) p.bajadas = SDL_clamp(atoi(v), 0, 3);
        }
        if ((v = valor(texto, "VENTANA="))) {
            // Parsed into a local so that a short or undersized entry leaves p.lugar zeroed:
            // 100,50,1280,720,1 is taken, 100,50,200,720,1 fails the 320 minimum.
            LugarVentana l{};
            if (sscanf(v, "%d,%d,%d,%d,%d", &l.x, &l.y, &l.ancho, &l.alto, &l.maximizada) == 5 &&
                l.ancho >= 320 && l.alto >= 240) {
                l.maximizada = l.maximizada != 0;
                l.valido = 1;
                p.lugar = l;
            }
        }
        SDL_free(texto);
    }

    // Here precedence turns round: the saved value is just the default and a configuration key
    // wins, whereas SILENCIO and TURBO in the file override configuration.
    p.rendimiento = config_entero("RENDIMIENTO", rendimiento) != 0;
    p.sin_modelos = config_entero("SIN_MODELOS", 0) != 0;

    // An unmatched name pins level 2 if configuration asks for performance, else -1 for no pinned
    // level.
    const char *c = config_texto_def("CALIDAD", "auto");
    if (!strcasecmp(c, "alta"))
        p.calidad_fija = 0;
    else if (!strcasecmp(c, "media"))
        p.calidad_fija = 1;
    else if (!strcasecmp(c, "baja"))
        p.calidad_fija = 2;
    else if (!strcasecmp(c, "minima") || !strcasecmp(c, "m\xc3\xadnima") || !strcasecmp(c, "m\xc3\x8dnima"))
        p.calidad_fija = 3;
    else
        p.calidad_fija = config_entero("RENDIMIENTO", 0) != 0 ? 2 : -1;

    if (p.turbo_factor != 4) p.turbo_factor = 2;
}

// Written to a temporary file and renamed over the old one, so a crash in the
// middle never leaves the preferences empty.
void preferencias_guardar(void) {
    EstadoPlataforma &p = plataforma;
    if (!p.ruta_preferencias[0]) return;
    char texto[288];
    int n = snprintf(texto, sizeof texto,
                     "SILENCIO=%d\nTURBO=%d\nRENDIMIENTO=%d\nSIN_MODELOS=%d\nSUBIR=%d\nCALIDAD_BAJADAS=%d\n"
                     "GENERACION=%d\n",
                     p.silencio ? 1 : 0, p.turbo_factor, p.rendimiento ? 1 : 0, p.sin_modelos ? 1 : 0,
                     p.subir ? 1 : 0, p.bajadas, GENERACION);
    if (p.lugar.valido && n > 0 && n < (int)sizeof texto)
        n += snprintf(texto + n, sizeof texto - (size_t)n, "VENTANA=%d,%d,%d,%d,%d\n", p.lugar.x, p.lugar.y,
                      p.lugar.ancho, p.lugar.alto, p.lugar.maximizada ? 1 : 0);
    if (n < 0) return;
    // snprintf returns the length it wanted, not what fitted, so the count is capped at 287 to
    // stay inside the buffer.
    size_t largo = SDL_min((size_t)n, sizeof texto - 1);

    char temporal[1110];
    snprintf(temporal, sizeof temporal, "%.1099s.tmp", p.ruta_preferencias);
    FILE *f = fopen(temporal, "wb");
    if (!f) {
        SDL_Log("plataforma: no pude guardar %s", p.ruta_preferencias);
        return;
    }
    bool bien = fwrite(texto, 1, largo, f) == largo;
    // fclose stands first in the expression so that the file is closed even after a failed write;
    // buffered data can also fail to reach the disk here.
    bien = (fclose(f) == 0) && bien;
    if (!bien || rename(temporal, p.ruta_preferencias) != 0) {
        remove(temporal);
        SDL_Log("plataforma: no pude guardar %s", p.ruta_preferencias);
    }
}
