// A plain model of the block rule for the images built in VRAM, written from the pack
// image's known pixels, and the shop background's area as the tests compose it.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

constexpr int SEMILLA_TIENDA = 200;

// Pixel (x, y) of the pack image written by PacksPrueba::png: (x & 255, y & 255, s, 255).
struct Modelo {
    int w, h, semilla;
    void rgb(int x, int y, int c[3]) const { c[0] = x & 255, c[1] = y & 255, c[2] = semilla; }
};

// The block rule as written, on the area's texels (8-bit) through the CLUT.
inline int diferencia_modelo(const Modelo &m, const std::vector<uint16_t> &area, int ancho, int alto,
                      const std::vector<uint16_t> &clut) {
    int tw = ancho * 2, th = alto;
    long long suma = 0;
    int contadas = 0, total = 0;
    for (int by = 0; by < th; by += 4)
        for (int bx = 0; bx < tw; bx += 4) {
            total++;
            long long r = 0, g = 0, b = 0;
            int todos = 0, nz = 0;
            for (int y = by; y < std::min(by + 4, th); y++)
                for (int x = bx; x < std::min(bx + 4, tw); x++) {
                    int idx = (area[(size_t)y * ancho + x / 2] >> (8 * (x % 2))) & 255;
                    uint16_t c = clut[idx];
                    todos++;
                    if (c) r += (c & 31) * 8, g += ((c >> 5) & 31) * 8, b += ((c >> 10) & 31) * 8, nz++;
                }
            long long a = 0, ra = 0, ga = 0, ba = 0, n = 0;
            for (int y = by * m.h / th; y < std::min(by + 4, th) * m.h / th; y++)
                for (int x = bx * m.w / tw; x < std::min(bx + 4, tw) * m.w / tw; x++) {
                    int c[3];
                    m.rgb(x, y, c);
                    a += 255, ra += c[0] * 255, ga += c[1] * 255, ba += c[2] * 255, n++;
                }
            if (!todos || !n || nz * 4 < todos || a * 4 < n * 255) continue;
            suma += std::llabs(ra / a - r / nz) + std::llabs(ga / a - g / nz) + std::llabs(ba / a - b / nz);
            contadas++;
        }
    if (contadas < 4 || contadas * 40 < total) return -1;
    return (int)(suma / contadas);
}

// The shop background's area (160 x 240 words for 480, 256) and its CLUT: entry
// (ry << 4) | rx is red rx * 16, green ry * 16 and the image's blue, and texel (x, y)
// takes the entry nearest the image's colour there; or another picture. Entry 0 stands
// for nothing drawn: only the first no_cero texels of each 4 x 4 block are drawn.
inline void tienda_componer(bool parecida, int no_cero, std::vector<uint16_t> &area, std::vector<uint16_t> &clut) {
    area.assign(160 * 240, 0);
    clut.assign(256, 0);
    for (int i = 1; i < 256; i++) {
        int rx = i & 15, ry = i >> 4;
        clut[i] = parecida ? (uint16_t)((rx * 2) | ((ry * 2) << 5) | ((SEMILLA_TIENDA >> 3) << 10))
                           : (uint16_t)((31 - rx * 2) | ((31 - ry * 2) << 5) | (3 << 10));
    }
    for (int y = 0; y < 240; y++)
        for (int x = 0; x < 320; x++) {
            int idx = (((y & 255) / 16) << 4) | ((x & 255) / 16);
            if (!idx) idx = 1;
            if ((y % 4) * 4 + x % 4 >= no_cero) idx = 0;
            area[(size_t)y * 160 + x / 2] |= (uint16_t)(idx << (8 * (x % 2)));
        }
}
