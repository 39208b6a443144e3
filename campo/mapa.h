// The field map: a top-down picture of the game's own duel-field terrain, walked from
// the field model the game keeps at 0x80100000 and textured from VRAM.
#pragma once
#include <cstdint>

// One corner of a polygon: world x, y, z and texel u, v.
struct EsquinaMapa {
    float x, y, z, u, v;
};

// Raster state of one call.
struct EstadoMapa {
    uint8_t *pixeles;  // w x h RGBA8
    float *alturas;    // w x h, -1e9 where nothing was drawn
    int32_t ancho, alto;
    float ox, oz, sx, sz;
    uint32_t pagina, clut;  // of the polygon being drawn
    const uint16_t *vram;
    uint64_t pixeles_vistos;  // triangle-box pixels examined so far
    bool agotado;             // the pixel budget ran out: the walk stops
};

// The world rectangle [x0, x1] x [z0, z1] into a new w x h RGBA8 image (freed by the
// caller with free), or null: no guest RAM or VRAM, a bad size or rectangle, N outside
// 2..16, no memory, or nothing drawable. girar != 0 turns it by 180 degrees.
uint8_t *mapa_campo_dibujar(float x0, float z0, float x1, float z1, int32_t ancho, int32_t alto, int girar);
// Changes when the terrain's textures or its block count change.
uint64_t mapa_campo_huella(void);
// W(i): the word i of the field model (0 outside RAM).
uint32_t mapa_campo_lista(uint32_t i);
void mapa_campo_triangulo(EstadoMapa *e, const EsquinaMapa &a, const EsquinaMapa &b, const EsquinaMapa &c);

// The same over a given 2 MB guest RAM image and 1024 x 512 VRAM (the tool's files);
// `trabajo` gets the polygons drawn and the triangle-box pixels examined.
struct TrabajoMapa {
    uint32_t poligonos;
    uint64_t pixeles;
};
uint8_t *mapa_campo_dibujar_de(const uint8_t *ram, const uint16_t *vram, float x0, float z0, float x1, float z1,
                               int32_t ancho, int32_t alto, int girar, TrabajoMapa *trabajo = nullptr);
uint64_t mapa_campo_huella_de(const uint8_t *ram, const uint16_t *vram);

// Work bounds of one call: a damaged model cannot hold the main thread.
enum : uint32_t { MAPA_MAX_POLIGONOS = 65536 };
constexpr uint64_t MAPA_MAX_PIXELES = 1ull << 26;
