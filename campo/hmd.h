// The game's hierarchical 3D models: one slot of the model archive (HMD data, then
// its texture pages and palettes as VRAM holds them) decoded into a rest-pose
// triangle list over one RGBA atlas, the coordinate hierarchy and its keyframe
// tracks, and posed at any time. Pure functions: no global state, no log lines,
// safe on any bytes and from several threads at once.
#pragma once
#include <cstddef>
#include <cstdint>

// One keyframe of a coordinate's track.
struct ClaveHmd {
    uint32_t cuadros;  // frames taken to reach it from the previous keyframe
    int16_t tx, ty, tz;
    int16_t rx, ry, rz;  // 4096 = one turn
    int16_t sx, sy, sz;  // 4096 = 1.0; 0 counts as 1.0
    int16_t relleno;
};
static_assert(sizeof(ClaveHmd) == 24, "ClaveHmd is 24 bytes");

constexpr uint32_t HMD_ACCIONES = 7;
constexpr uint32_t HMD_MAX_CLAVES = 128;
constexpr uint32_t HMD_MAX_COORDENADAS = 256;

struct ModeloHmd {
    uint32_t vertices;  // a multiple of 3
    float *posiciones;  // 3 per vertex, rest pose
    float *uv;          // 2 per vertex, 0..1 over the atlas
    float *ventanas;    // 4 per vertex (u, v, width, height) or null
    int16_t *coordenada;
    float *locales;  // 3 per vertex, in its coordinate's space
    uint32_t coordenadas;
    int32_t *padres;
    float *matrices;  // 12 per coordinate: rotation row by row, translation
    uint32_t *claves_espera;  // per coordinate
    ClaveHmd **pista_espera;  // per coordinate, null when none
    uint32_t duracion_espera;
    uint32_t *claves_accion[HMD_ACCIONES];
    ClaveHmd **pista_accion[HMD_ACCIONES];
    uint32_t duraciones[HMD_ACCIONES];
    uint32_t tex_ancho, tex_alto;
    uint8_t *pixeles;  // RGBA8, rows top-down
};

constexpr uint32_t HMD_ERRORES = 19;
// 0 triangles, 1 quads, 2 untextured, 3 unsupported types, 4-7 their first words,
// 8 bad vertex index, 9 missing shared vertex, 10 texels off the image area,
// 11 pages, 12 of them 4-bit, 13 of other depth, 14 tracks seen, 15 tracks skipped,
// 16 idle keyframes, 17 other interpolation words, 18 read past the data's end.
struct HmdErrores {
    uint32_t c[HMD_ERRORES];
};

// Slot layout.
constexpr size_t HMD_FIN_DATOS = 0x30000;
constexpr size_t HMD_IMAGEN = 0x30000;
constexpr size_t HMD_PALETA = 0x48000;
constexpr size_t HMD_MIN_RANURA = 0x49000;

// Caps over one whole decode, so a hostile slot ends quickly with bounded memory.
constexpr uint64_t HMD_MAX_PAQUETES = 2000000;
constexpr uint32_t HMD_MAX_VERTICES = 262144;

// 0 decoded, -1 refused (the output then holds nothing to free).
int hmd_decodificar(const uint8_t *datos, size_t tamano, ModeloHmd *modelo, HmdErrores *errores);
void hmd_liberar(ModeloHmd *modelo);

uint32_t hmd_duracion(const ClaveHmd *pista, uint32_t claves);
// World matrices (12 floats each) of every coordinate at idle time t.
void hmd_matrices(const ModeloHmd *modelo, float t, float *matrices);
int hmd_posar(const ModeloHmd *modelo, float t, float *posiciones, float *matrices);
int hmd_posar_accion(const ModeloHmd *modelo, uint32_t accion, float t_accion, float t_espera,
                     float *posiciones, float *matrices);
