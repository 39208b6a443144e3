// The mod file, tessarn-mod.json: found by the mods core, read with the JSON reader,
// checked, its shared settings put in ModAjustes and its document kept for the run.
//
// Lifetime: every reload frees the kept document, whatever its section. Nothing taken
// from it (a json_texto result, a ValorJson) is used after the call that read it:
// features copy what they keep, and re-read their block on the `recarga` event.
#pragma once
#include <cstdint>

#include "mods/json.h"

enum RecargaSeccion : uint32_t {
    RECARGA_TODO, RECARGA_MOD, RECARGA_PANTALLAS, RECARGA_REGLAS, RECARGA_MEDIA,
    RECARGA_EFECTOS, RECARGA_ECONOMIA, RECARGA_IDIOMAS, RECARGA_PACK,
};

constexpr uint32_t AVISOS_MOD_MAX = 40, CANCIONES_MOD_MAX = 64;

struct CancionMod {
    uint32_t bgm, indice;
};

struct ModAjustes {
    uint32_t cargado;
    char ruta[1100];
    char id[64];
    char nombre[128];
    char idioma[8];
    uint32_t arranque_directo;
    struct {
        uint32_t activa;
        int32_t milisegundos;
        char imagen[256];
    } presentacion;
    struct {
        uint32_t propia;
        int32_t logo_y;
        uint32_t sombra;
        struct { int32_t on, frames, zoom, retardo; } entrada;
        struct { int32_t on, min, max, vel; } respira;
    } portada;
    CancionMod canciones[CANCIONES_MOD_MAX];
    uint32_t cantidad_canciones;
    DocumentoJson *documento;  // the kept document (see the lifetime rule above)
};
extern ModAjustes mod_ajustes;

// 0 when the document was loaded and kept; -1 otherwise. An empty path reloads the
// path last loaded (-1 when there is none).
int modjson_cargar(const char *ruta, uint32_t seccion);
void modjson_liberar(void);
// The key's integer clamped to minimo..maximo, with a notice when it was out of range
// or not an integer (the default then).
int64_t modjson_entero_rango(const ValorJson *raiz, const char *clave, int64_t defecto, int64_t minimo,
                             int64_t maximo);
