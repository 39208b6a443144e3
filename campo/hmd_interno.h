// Shared by the decoder and the animation reader: bounds-checked word reads.
#pragma once
#include <cstdint>

#include "campo/hmd.h"

// Rotation row by row, then translation: the 12 floats of a coordinate's matrix.
struct MatrizHmd {
    float r[9];
    float t[3];
};

// Parent composed with local: rotation Wp.R x L.R, translation Wp.R x L.T + Wp.T.
inline MatrizHmd hmd_componer(const MatrizHmd &p, const MatrizHmd &l) {
    MatrizHmd w;
    for (int i = 0; i < 3; i++) {
        for (int j = 0; j < 3; j++)
            w.r[i * 3 + j] = p.r[i * 3] * l.r[j] + p.r[i * 3 + 1] * l.r[3 + j] + p.r[i * 3 + 2] * l.r[6 + j];
        w.t[i] = p.r[i * 3] * l.t[0] + p.r[i * 3 + 1] * l.t[1] + p.r[i * 3 + 2] * l.t[2] + p.t[i];
    }
    return w;
}

struct LectorHmd {
    const uint8_t *d;
    uint64_t fin;  // words of HMD data
    HmdErrores *e;
    bool fuera;

    // A read past the data's end gives 0 and raises the flag; indices are 64-bit so
    // a value built from slot words never wraps back inside.
    uint32_t palabra(uint64_t w) {
        if (w >= fin) {
            fuera = true;
            e->c[18] = 1;
            return 0;
        }
        const uint8_t *p = d + w * 4;
        return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
    }
    int16_t media(uint64_t byte) {
        uint32_t w = palabra(byte / 4);
        return (int16_t)(uint16_t)((byte & 2) ? w >> 16 : w);
    }
};

// Reads the animation type (block 0) into the model's track tables; false only when
// an allocation failed.
bool hmd_leer_pistas(LectorHmd *l, ModeloHmd *m, uint32_t h, uint32_t p, uint32_t k, uint32_t conteo);
