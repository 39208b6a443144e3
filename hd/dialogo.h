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
// One sample of the sprite list being built (last drawn on top; the texels are the
// build's copies, so any other list misses); 1 on a hit with its RGB.
int fondo_muestrear(const SpriteFondo *sprites, int32_t cantidad, float x, float y, float rgb[3]);
// Two 9-tap box blurs per direction over a 160 x 120 RGB float image, edges clamped.
void fondo_desenfocar(float *rgb);
// Tests: the slot's canvas (0 before the first build), builds so far, and a fresh start.
IdImagenHd fondo_lienzo(uint32_t ranura);
uint32_t fondo_construcciones(uint32_t ranura);
void fondo_reiniciar(void);

// The HD layers wait for an image's texture; tests put their own answer in place of the
// renderer's (null restores gpu_textura_hd_lista).
typedef int32_t (*TexturaListaHd)(uint32_t id);
void dialogo_fijar_textura_lista(TexturaListaHd funcion);
int32_t dialogo_textura_lista(IdImagenHd id);
// The alpha of an HD image drawn for a primitive: 255 raw, else its brightest channel
// doubled (128 is full).
int32_t dialogo_alfa(const PrimitivaDescrita *p);
// A file's modification time in nanoseconds, 0 when its status cannot be read.
int64_t dialogo_sello(const char *ruta);
// A file number kept in a 32-bit field: clamped so that no sum of them overflows.
int32_t dialogo_numero(int64_t v);

// ---- HD dialogue windows and scaled backgrounds (draw slot 6) ----
struct PiezaDialogo {
    int32_t texpage_x, texpage_y, clut_x, clut_y;
};
struct DialogoHd {
    IdImagenHd imagen_ventana;
    PiezaDialogo piezas_ventana[8];
    int32_t cantidad_ventana;
    int32_t arriba;
    PiezaDialogo piezas_fondo[8];
    int32_t cantidad_fondo;
    int32_t cubrir;
    float escala, escala_escenas;
    IdImagenHd imagen_boton;
    PiezaDialogo pieza_boton;
    int32_t uv_boton[4];  // u_ini, v_ini, u_fin, v_fin
    int32_t vaiven;
};
void dialogo_leer(void);
int dialogo_pieza_ventana(const PrimitivaDescrita *p);
int dialogo_fondo_hd(PrimitivaDescrita *p);
const DialogoHd &dialogo_ajustes(void);
// The box the HD window is drawn over (x0, y0, x1, y1, relative).
void dialogo_caja_anterior(int32_t caja[4]);

// ---- HD scenes: full-screen pans (draw slot 7) ----
struct TrozoEscena {
    int32_t x, y, ancho, alto, u, v;
};
struct BloqueEscena {
    IdImagenHd imagen;
    TrozoEscena trozos[4];
    int32_t cantidad;
    int32_t alto_grande;
};
struct EscenaHd {
    IdImagenHd imagen;
    int32_t ancho, alto;
    BloqueEscena bloques[4];
    int32_t cantidad;
    int32_t tiene_alto;
    uint64_t dibujado;
    float pan_x, pan_y, visible_ancho, visible_alto;
    int32_t pan_conocido;
};
constexpr int32_t ESCENAS_MAX = 16;
void escenas_leer(void);
int escenas_reconocer(PrimitivaDescrita *p, int32_t *escena, float *x, float *y, int32_t *alto_grande);
void escenas_pintar(const EscenaHd *escena, const PrimitivaDescrita *p, float pan_x, float pan_y,
                    float visible_ancho, float visible_alto);
// The scenes read, with their count.
const EscenaHd *escenas_lista(int32_t *cantidad);
