// Anime card faces: the mod's layout and classes, the pack templates and digits font,
// the face composer and the 32-place atlas canvas the drawing hooks take faces from;
// the art hash tables and the game's card primitives they are recognised by.
// Main thread only.
#pragma once
#include <cstddef>
#include <cstdint>

#include "gpu/hd.h"
#include "mods/json.h"

constexpr int32_t ANIME_CLASES_MAX = 16;
constexpr int32_t ANIME_CARTAS = 722;
constexpr int32_t ATLAS_LUGARES = 32;
constexpr int32_t ANIME_CARA_ANCHO = 228, ANIME_CARA_ALTO = 333;
constexpr int32_t ATLAS_ANCHO = 8 * ANIME_CARA_ANCHO, ATLAS_ALTO = 4 * ANIME_CARA_ALTO;
constexpr int32_t BRILLO_ANCHO = 96, BRILLO_ALTO = 132;
constexpr int32_t INSIGNIAS_ANCHO = 320, INSIGNIAS_ALTO = 64;
constexpr uint64_t ANIME_FUENTE_MAXIMA = 8u << 20;  // a larger digits font counts as missing

struct CajaDiseno {
    int32_t x, y, w, h;
};

struct AjustesCartaAnime {
    uint32_t activo;  // 1 once the anime cards run
    uint32_t forma;   // 1 stretched, 0 narrow
    uint32_t traza;
    int32_t sin_bandeja;
    int32_t proporcion, mano_x, mano_y, mano_tamano;
    CajaDiseno arte, caja_atk, caja_def;
    int32_t estrellas_cx, estrellas_cy, estrellas_d, estrellas_paso;
    int32_t atributo_cx, atributo_cy, atributo_d;
    int32_t numeros_alto;
    int32_t tinta;
    char clases[ANIME_CLASES_MAX][16];
    int32_t cantidad_clases;
    uint8_t dios[ANIME_CLASES_MAX], sin_numeros[ANIME_CLASES_MAX];
    uint8_t clase_de_carta[ANIME_CARTAS + 1];  // index = card 1..722
    uint8_t x000[ANIME_CARTAS + 1];
};
extern AjustesCartaAnime anime_ajustes;

struct ImagenRgba {
    uint8_t *pixeles;  // RGBA8, rows top-down
    int32_t ancho, alto;
};

struct LugarAtlas {
    uint32_t carta, clase, atk, def;
    uint64_t clave, uso;
    uint32_t ocupado;
};

// ---- Settings and start-up ----
void anime_iniciar(void);
int anime_leer_diseno(void);
void anime_leer_caja(const ValorJson *bloque, const char *nombre, CajaDiseno *caja, int32_t x, int32_t y, int32_t w,
                     int32_t h);
int anime_cargar_plantillas(void);
void anime_modo_clasico(void);
// The digits font (a file over 8 MB or one fuente_segura refuses: false, no digits).
bool anime_abrir_fuente(const char *ruta);
// Drops every image, canvas and table of the feature (a new start in the same process).
void anime_reiniciar(void);

// ---- Faces and the atlas ----
int32_t anime_lugar_atlas(uint32_t carta, uint32_t clase, uint32_t atk, uint32_t def, uint64_t clave,
                          const ImagenRgba *arte);
void anime_uv_lugar(int32_t lugar, float rect[4]);
void anime_componer(uint8_t *buffer, uint32_t carta, uint32_t clase, uint32_t atk, uint32_t def,
                    const ImagenRgba *arte);
void anime_pegar_imagen(uint8_t *destino, int32_t ancho, int32_t alto, const uint8_t *fuente, int32_t fuente_ancho,
                        int32_t fuente_alto, float sx, float sy, float sw, float sh, float dx, float dy, float dw,
                        float dh);
void anime_dibujar_numero(uint8_t *destino, int32_t ancho, int32_t alto, const char *texto, float x, float y, float w,
                          float h, float alto_digito, uint32_t color);
void anime_crear_insignias(void);
// The glow's pixels (BRILLO_ANCHO x BRILLO_ALTO RGBA8) drawn into destino.
void anime_pintar_brillo(uint8_t *destino);

// What the feature holds, for its users and tests.
IdImagenHd anime_atlas(void);
IdImagenHd anime_brillo(void);
IdImagenHd anime_insignias(void);
IdImagenHd anime_dorso(void);
bool anime_hay_fuente(void);
const LugarAtlas *anime_lugares(void);
// Faces composed since start.
uint64_t anime_composiciones(void);
// Test seam: the composition buffer's allocation fails while set.
extern bool anime_prueba_sin_buffer;

// ---- Recognition (anime_reconocer.cpp) ----
struct EntradaHuellaCarta {
    uint64_t huella;
    uint32_t carta;
};
void anime_huellas_grandes(void);
void anime_huellas_chicas(void);
void anime_vaciar_huellas(void);
int anime_comparar_huella(const void *a, const void *b);
// Card of the hash in a sorted table, 0 when none.
uint32_t anime_buscar_huella(const EntradaHuellaCarta *tabla, uint32_t cantidad, uint64_t huella);
const EntradaHuellaCarta *anime_tabla_grande(uint32_t *cantidad);
const EntradaHuellaCarta *anime_tabla_chica(uint32_t *cantidad);
// Card of the art at VRAM word (x, y): big (51 x 96 words) or small (20 x 32) art;
// 0 when the read fails or the hash is not in the table.
uint32_t anime_reconocer_vram(int32_t x, int32_t y, bool grande);

// One ATK/DEF digit sprite of a hand card: its centre in the card frame's own
// coordinates (s along the top edge, t along the left edge) and its value (u / 8).
struct DigitoMano {
    float s, t;
    int32_t digito;
};
// ATK (first row) and DEF (second row) of the records, -1 when absent; at most six
// digits are read, a longer row saturates at 999999. Returns the number of records.
uint32_t anime_digitos_valor(const DigitoMano *digitos, uint32_t cantidad, int32_t *atk, int32_t *def);

int32_t anime_tinte(const PrimitivaDescrita *p);
bool anime_quad_primitiva(const PrimitivaDescrita *p, float x[4], float y[4], float *ancho, float *alto);
bool anime_es_marco_mano(const PrimitivaDescrita *p);
bool anime_es_miniatura(const PrimitivaDescrita *p);
bool anime_es_dorso_chico(const PrimitivaDescrita *p);
bool anime_es_panel_ancho(const PrimitivaDescrita *p);
bool anime_es_carta_grande(const PrimitivaDescrita *p);
bool anime_es_resultado(const PrimitivaDescrita *p);
bool anime_es_numero_fusion(const PrimitivaDescrita *p);
bool anime_es_marca_vista(const PrimitivaDescrita *p);
bool anime_es_bandeja(const PrimitivaDescrita *p);
bool anime_es_foto_campo(const PrimitivaDescrita *p);
bool anime_es_digito_mano(const PrimitivaDescrita *p);
bool anime_es_cursor_mano(const PrimitivaDescrita *p);
bool anime_es_puntero_mano(const PrimitivaDescrita *p);
bool anime_es_iconos_panel(const PrimitivaDescrita *p);

// ---- Drawing through slot 2 (anime_dibujo.cpp) ----
// One small field picture paired with its duel slot.
struct EntradaCampoAnime {
    float x, y;  // picture centre relative to the drawing area
    uint32_t carta, atk, def, casilla;
};
// This frame's pairing of last frame's picture centres with the face-up field slots.
void anime_mapear_campo(void);
// Notes the picture's centre for the next mapping; the entry within 14 pixels, or -1.
int32_t anime_buscar_campo(const PrimitivaDescrita *p);
const EntradaCampoAnime *anime_mapa_campo(int32_t *cantidad);
bool anime_vista_mano(void);
bool anime_vista_mano_ahora(void);  // the same, not fixed for the frame
bool anime_turno_rival(void);
int32_t anime_cursor_cuadro(void);  // hand position under the game's cursor this frame
void anime_reiniciar_dibujo(void);
bool anime_dentro_resultado(const PrimitivaDescrita *p);
// The active result rectangle's origin (where the card texture starts) and area x.
bool anime_resultado(float *x, float *y, float *area_x);

// Frames (mods_cuadro_contador, 0 = never; frame 0 is stored as 1) in which the
// hook last saw each screen marker.
struct SellosAnime {
    uint64_t vista, bandeja, mano, campo, grande;
};
SellosAnime &anime_sellos(void);
uint64_t anime_sello_ahora(void);
bool anime_reciente(uint64_t sello, uint64_t cuadros);  // within the last `cuadros` frames
bool anime_este_cuadro(uint64_t sello);

// Queues the part (s0, t0)-(s1, t1) of the quad (corners top-left, top-right,
// bottom-left, bottom-right) textured with the rectangle of the image.
void anime_dibujar_quad(const float x[4], const float y[4], IdImagenHd imagen, float izq, float arriba, float der,
                        float abajo, float s0, float t0, float s1, float t1, int32_t brillo, int32_t alfa);
void anime_dibujar_quad_lleno(const float x[4], const float y[4], IdImagenHd imagen, float izq, float arriba,
                              float der, float abajo, float s0, float t0, float s1, float t1, int32_t brillo);
// Sub-rectangle s0, t0, s1, t1 of a W x H quad a face covers over a picture of
// fractions fw x fh; false without a size.
bool anime_sub_miniatura(float W, float H, float fw, float fh, float sub[4]);
void anime_dibujar_sobre_miniatura(const PrimitivaDescrita *p, IdImagenHd imagen, const float rect[4], float fw,
                                   float fh, int32_t casilla);
void anime_puntero_mano(const PrimitivaDescrita *p);
// 16 x 16 4-bit texels (4 words a row) through their CLUT into a 64 x 64 RGBA8 canvas.
void anime_pintar_puntero(const uint16_t texeles[64], const uint16_t clut[16], uint8_t *lienzo);
void anime_fin_cuadro(void);
void anime_fin_cuadro_clasico(void);

// ---- The hand and the framed cards (anime_mano.cpp) ----
struct CartaManoAnime {
    int32_t lugar;    // atlas place, -1 the anime back
    int32_t casilla;  // hand position 0..4
    int32_t tinte;
    float dx, dy;  // offset of the game's card from its rest point
};
constexpr int32_t MANO_REGISTROS = 8, MANO_DIGITOS = 24, MANO_RASTROS = 6;

// One framed card the game draws (frame, art, digits), flushed into a face.
struct BloqueMano {
    bool activo;
    uint64_t cuadro;
    float x[4], y[4];  // quad relative to the drawing area
    float caja[4];     // bbox x0, y0, x1, y1
    float area_x, area_y;
    int32_t tinte;
    bool arte;
    int32_t arte_x, arte_y, clut_x, clut_y;
    DigitoMano digitos[MANO_DIGITOS];
    uint32_t cantidad_digitos;
};
BloqueMano &anime_bloque(void);
void anime_empezar_cuadro(void);
bool anime_cuadro_empezado(void);  // the reset ran in this frame
// 0 not a hand card, 1 at rest in the row, 2 leaving the hand, 3 moving inside it.
int32_t anime_ubicar_mano(const float x[4], const float y[4], float ancho, float alto, int32_t *casilla, float *dx,
                          float *dy);
int32_t anime_rastro_mano(float x, float y, int32_t casilla);  // trail entry, -1 none
void anime_vista_fusion(void);
void anime_dibujar_mano(void);
void anime_animar_mano(void);
// Hand card size in screen pixels (Wm, Hm).
void anime_tamano_mano(float *ancho, float *alto);
void anime_quad_mano(int32_t casilla, float dx, float dy, float alzado, float escala, float x[4], float y[4]);
void anime_quad_girado(float cx, float cy, float angulo, float escala, float x[4], float y[4]);
void anime_dibujar_carta_mano(int32_t lugar, const float x[4], const float y[4], float w0, float h0, int32_t tinte,
                              int32_t casilla);
void anime_dibujar_dorso_mano(IdImagenHd imagen, const float rect[4], const float x[4], const float y[4], float w0,
                              float h0, float fw, float fh, int32_t tinte, int32_t casilla);
// Adds a resting hand card (false with the records full); the drawing area it lies in.
bool anime_agregar_mano(const CartaManoAnime &c, float area_x, float area_y);
uint32_t anime_registros_mano(void);
void anime_fijar_cursor_cuadro(int32_t casilla);
// The drawing area the next card in motion is drawn in.
void anime_fijar_area_mano(float x, float y);
// The quad of hand card k drawn this frame (screen, relative to the area); false if none.
bool anime_quad_dibujada(int32_t k, float x[4], float y[4]);
// Easing values of a hand position and the fan's alpha, for tests.
void anime_estado_mano(int32_t casilla, float *alzado, float *brillo, float *alfa);
void anime_reiniciar_mano(void);
// What the services read of the hand state.
uint32_t anime_rectangulos_mano_de(float (*rects)[4], uint32_t maximo);
int32_t anime_cursor_anime(void);
uint32_t anime_elevadas(uint32_t elevada[5]);
uint32_t anime_lista_fusion(uint32_t *cartas, uint32_t maximo);
int32_t &anime_fusion_recordada(void);
int32_t &anime_primera_recordada(void);
// The fusion choice's rule of anime_fusionando, run by the hand every frame as well, so
// a choice is remembered even in frames where nothing asks.
int32_t anime_seguir_fusion(void);

// ---- The big card (anime_grande.cpp) ----
void anime_carta_grande(const PrimitivaDescrita *p);
uint32_t anime_recoger_carta_grande(const PrimitivaDescrita *p);
void anime_dibujar_carta_grande(void);
bool anime_grande_pendiente(void);  // pieces of this frame wait to be drawn
int anime_ajustar_proyeccion(int32_t conjunto, double coef[8]);
void anime_proyectar(const double coef[8], double u, double v, double *x, double *y);
void anime_dibujar_proyectado(const float x[4], const float y[4], IdImagenHd imagen, float izq, float arriba,
                              float der, float abajo, float s0, float t0, float s1, float t1);
float anime_desplazamiento_panel(float d);
// Least-squares fit of (u, v) -> (x, y) pairs, texture coordinates / 128; 1 on success.
int anime_ajustar_puntos(const float *u, const float *v, const float *x, const float *y, int32_t n, double coef[8]);
void anime_reiniciar_grande(void);

// ---- Effect marks (anime_marcas.cpp) ----
// A mark's part of a card quad: sub-rectangle fractions, brightness and alpha.
struct RectMarca {
    float s0, t0, s1, t1;
    int32_t brillo, alfa;
};
// What the card-effect engine tells of a slot: turns left on a time bomb and frames
// since the count was set, frames since a guardian-star swap (-1 none), frames since a
// bonus change (-1 none) and its amount.
struct AvisosCasilla {
    int32_t turnos;
    uint32_t edad;
    int32_t estrella;
    int32_t bono, cantidad;
};
struct GeometriaAvisos {
    bool reloj, estrella, bono;
    RectMarca reloj_r, aura_r, estrella_r, bono_r;
    uint32_t grupo;  // the star's colour group (0xF6CF6A, then 0xB98CFF)
};
// Slots that may carry marks in the current view.
bool anime_casilla_marcable(int32_t casilla);
// Halo rectangles of a sub-rectangle at frame F: the field's dark glow first; the count.
uint32_t anime_geometria_halo(const float sub[4], bool campo, int32_t alfa, uint64_t cuadro, RectMarca rects[2]);
uint32_t anime_geometria_fila(uint32_t cantidad, const float sub[4], float k, uint64_t cuadro, RectMarca rects[3]);
uint32_t anime_geometria_malla(uint32_t cantidad, const float sub[4], float k, RectMarca rects[3]);
// The notices of a slot; atras: the card is face down.
void anime_geometria_avisos(const AvisosCasilla &a, int32_t casilla, bool atras, const float sub[4], float k,
                            uint64_t cuadro, GeometriaAvisos *g);
// The aura halo under a card (quad in VRAM pixels); the Oracle colours drawn, 0 none.
uint32_t anime_marcas_oraculo(int32_t casilla, const float x[4], const float y[4], float s0, float t0, float s1,
                              float t1, int32_t alfa, uint32_t colores[3]);
void anime_gemas_fila(uint32_t cantidad, const uint32_t colores[3], const float x[4], const float y[4],
                      const float sub[4], float k, int32_t alfa);
void anime_gemas_malla(uint32_t cantidad, const uint32_t colores[3], const float x[4], const float y[4],
                       const float sub[4], float k, int32_t alfa);
void anime_dibujar_avisos(int32_t casilla, const float x[4], const float y[4], const float sub[4], float k,
                          bool atras);
// Clock medallion (176 x 96, count 1..9) and change number (288 x 96) canvases, 0 none.
IdImagenHd anime_lienzo_aviso(int32_t cuenta);
IdImagenHd anime_lienzo_bono(int32_t cantidad);
IdImagenHd anime_lienzo_estrella(bool violeta);
void anime_dibujar_marcas(bool todas);
void anime_reiniciar_marcas(void);
void anime_reiniciar_clasico(void);
