// Pictures the game builds in VRAM, the stars badge, free portraits, the full card
// back and the streamer cover: the faces their tests and benchmark call. The mod
// layer's entry points are in hd/medios.h.
#pragma once
#include <cstdint>

#include "gpu/hd.h"
#include "plataforma/plataforma.h"

// ---- Images built in VRAM (draw slot 1) ----
struct FilaHecha {
    const char *ruta;
    int32_t vram_x, vram_y, ancho, alto;  // words and rows; 0 = from the HD image
    int32_t profundidad, clut_x, clut_y, entradas_clut;
    int32_t sin_reducir;  // handed to hd_registrar_en_vram as its alpha flag
};
constexpr int32_t HECHAS_FILAS = 13;
extern const FilaHecha IMAGENES_HECHAS[HECHAS_FILAS];
struct ImagenHecha {
    IdImagenHd imagen;  // 0 = row not in use
    int32_t ancho, alto;
    uint64_t cuadro, huella;
    int32_t coincide;
    int32_t comparada;  // cuadro holds a compared frame
};
const ImagenHecha *hechas_estado(int32_t fila);
void hechas_comparar(int32_t fila);
// Difference of the area's words (ancho x alto) through the CLUT with the row's pack
// image; -1 when no verdict is possible.
int32_t hechas_diferencia(int32_t fila, ImagenHecha *e, const uint16_t *area, const uint16_t *clut);

// ---- Stars badge ----
// The count with a separator before every group of three digits.
void estrellas_texto(uint32_t cantidad, int ingles, char *salida, int32_t tamano);
void estrellas_dibujar(int32_t lugar, uint32_t cantidad);
int32_t estrellas_lugar(void);  // place last drawn, 0 hidden
IdImagenHd estrellas_lienzo(void);
// Whether the OpenGL renderer runs (gpu_con_opengl unless a test sets another).
extern int (*estrellas_con_opengl)(void);

// ---- Free portraits (draw slot 5) ----
constexpr uint32_t RETRATOS_MRG = 31092736u, RETRATO_PASO = 102400u, RETRATO_BYTES = 98304u;
int32_t retratos_lugar(int32_t x);
void retratos_leer(void);
int32_t retratos_cantidad(void);
// Eyes strength of entry i at frame `cuadro`: 0 no eyes, else 1..256.
int32_t retratos_parpadeo(int32_t i, uint64_t cuadro);
void retratos_semilla(uint32_t g);
// Whether the portrait of n lies inside a file of `tamano` bytes (64-bit, no wrap).
bool retratos_en_archivo(int64_t n, uint64_t tamano);

// ---- Full card back (draw slot 4) ----
bool reverso_orden(const PrimitivaDescrita *p, int32_t esquina[4]);
bool reverso_ajustar(double h[8]);
void reverso_dibujar(const double h[8]);
void reverso_terminar(void);
void reverso_fin_cuadro(void);
int32_t reverso_puntos(void);
// Adds one point of card-back units and screen position (tests and benchmark).
void reverso_punto(float u, float v, float x, float y);
void reverso_vaciar(void);
// Point i of this frame's collection: card-back units and screen position.
bool reverso_punto_de(int32_t i, float *u, float *v, float *x, float *y);
IdImagenHd reverso_imagen(void);

// ---- Streamer cover ----
// The three platform calls, the anime hand's rectangles and the wait view's zones,
// replaceable by tests (they record the lists and set the hand and the view).
struct LlamadasStreamer {
    int (*abierta)(void);
    void (*imagen)(const uint8_t *pixeles, int ancho, int alto);
    void (*cartas)(uint32_t modo, const ZonaTapar *zonas, int32_t cuenta);
    uint32_t (*rectangulos_mano)(float *rects, uint32_t maximo);
    int32_t (*zonas_espera)(ZonaTapar *zonas, int32_t maximo, bool *mostrada);
};
extern LlamadasStreamer streamer_llamadas;
bool streamer_carta_tapada(int32_t lado);
int streamer_activo(void);
