// HD story dialogues and scenes: the blurred backdrop behind enlarged pictures, the HD
// dialogue window and button with enlarged backgrounds (draw slot 6), and the HD
// pictures that replace panned story scenes (draw slot 7).
#pragma once
#include <cstdint>

#include "gpu/hd.h"

// ---- Blurred backdrop (two slots, 0 and 1) ----
constexpr int32_t FONDO_SPRITES = 24, FONDO_ANCHO = 160, FONDO_ALTO = 120;
struct SpriteFondo {
    uint32_t texpage_x, texpage_y, clut_x, clut_y;
    float x0, y0, x1, y1;      // screen rectangle
    float tu0, tv0, tu1, tv1;  // texel rectangle within the page
};
void fondo_recoger(uint32_t ranura, const PrimitivaDescrita *p);
int fondo_caja(uint32_t ranura, float *x0, float *y0, float *x1, float *y1);
void fondo_dibujar(uint32_t ranura, const PrimitivaDescrita *p, int32_t alfa, float hx0, float hy0, float hx1,
                   float hy1);
void fondo_bandas(uint32_t ranura, const PrimitivaDescrita *p, int32_t alfa, float hx0, float hy0, float hx1,
                  float hy1, float bx0, float by0, float bx1, float by1);
// One sample of a sprite list (last drawn on top); 1 on a hit with its RGB.
int fondo_muestrear(const SpriteFondo *sprites, int32_t cantidad, float x, float y, float rgb[3]);
// Two 9-tap box blurs per direction over a 160 x 120 RGB float image, edges clamped.
void fondo_desenfocar(float *rgb);
// Tests: the slot's canvas (0 before the first build), builds so far, and a fresh start.
IdImagenHd fondo_lienzo(uint32_t ranura);
uint32_t fondo_construcciones(uint32_t ranura);
void fondo_reiniciar(void);
