// HD card faces: the game's big card (its detail views and the duel's big card) is
// assembled from small sprites; draw-hook slot 11 recognises them, identifies the card
// from its art or name strip in VRAM and queues the pack's HD art, description panel,
// name, attribute icon, digits and ATK/DEF labels in their place, laid out by the
// first pack's "carta-libre.json". The flat card (sprites at screen positions) lives
// in cartahd.cpp, the projected face (a mesh of quads fitted by a projective
// transform) in cartahd_proyectada.cpp. Main thread only.
#pragma once
#include <cstdint>

#include "campo/anime.h"
#include "gpu/hd.h"

constexpr int32_t CARTAHD_CARTAS = 722;

// Lengths in card pixels (a card is 128 x 192), already divided by 100.
struct RectCarta {
    int32_t on;
    float x, y, w, h;
};

struct CartaLibre {
    RectCarta arte, descripcion, arte_magia, descripcion_magia;
    struct {
        int32_t on, atk_on, def_on;  // atk_on / def_on: the label has an image and a width
        float atk_w, atk_h, def_w, def_h, sep, dy;
        IdImagenHd atk, def;
    } etiquetas;
    struct {
        int32_t on;
        int32_t divinos[16], cantidad_divinos;
        IdImagenHd iconos[8], divino;
    } atributos;
    struct {
        int32_t on;
        float escala_atk, escala_def, dy;
        IdImagenHd digitos[10];
    } numeros;
    struct {
        int32_t on;
        IdImagenHd imagen[6];
        int32_t ancho[6], alto[6];
    } marco;
};

// The options in force (all off until a valid file is read).
const CartaLibre &cartahd_ajustes(void);
// Files parsed since start (a byte-identical save parses nothing).
uint64_t cartahd_lecturas(void);
void cartahd_leer(void);

// Per-card pack images: art ("images/cards/%04d.jpg", then .png), description
// ("images/descripciones/%04d.png", then "descripciones/%04d.png") and name
// ("images/nombres/%04d.png", then "nombres/%04d.png"); 0 when none.
enum FamiliaCarta : int32_t { FAMILIA_ARTE, FAMILIA_DESCRIPCION, FAMILIA_NOMBRE };
IdImagenHd cartahd_imagen_carta(int32_t familia, int32_t carta);
// The HD art of a card with its size; without one, the game's art on a 102 x 96 canvas.
IdImagenHd cartahd_arte_carta(int32_t carta, int32_t *ancho, int32_t *alto);
// The icon image of an attribute (the divine one for the listed cards when it exists).
IdImagenHd cartahd_icono_atributo(int32_t icono, int32_t carta);

// Fingerprint tables of the disc's big art and name strips.
const EntradaHuellaCarta *cartahd_tabla_artes(uint32_t *cantidad, bool *completa);
const EntradaHuellaCarta *cartahd_tabla_nombres(uint32_t *cantidad, bool *completa);
void cartahd_completar_artes(void);
void cartahd_completar_nombres(void);
// The card of the big art (51 x 96 words) or the name strip (24 x 14) at a VRAM word;
// 0 when unknown. The table is completed first.
int32_t cartahd_identificar_arte(int32_t x, int32_t y);
int32_t cartahd_identificar_nombre(int32_t x, int32_t y);

// The art rectangle and the description rectangle for a card's type.
const RectCarta *cartahd_rect_arte(int32_t carta);
const RectCarta *cartahd_rect_descripcion(int32_t carta);
// 1 when a digit at (x, y) of the card's own layout belongs to the DEF row.
int cartahd_fila_def(float x, float y);
// The guest's card layout (s16 words of the game's code) and its duel phase byte.
void cartahd_posiciones(float arte[2], float nombre[2], float atk[2], float def[2]);
int cartahd_vista_campo(void);
// Screen corners of a primitive relative to its drawing area: top-left, top-right,
// bottom-left, bottom-right by texture coordinates.
bool cartahd_esquinas(const PrimitivaDescrita *p, float x[4], float y[4]);
// The card last identified from a name strip, if it is at most `edad` frames old.
int32_t cartahd_carta_nombre_reciente(uint64_t edad);
void cartahd_anotar_carta_nombre(int32_t carta);
// The last page x the big art was drawn from (the flat view reads its art there).
// The frame variant (0..5) of the last flat frame piece; 6 none.
int32_t cartahd_variante_plana(void);
uint32_t cartahd_pagina_arte(void);
void cartahd_fijar_pagina_arte(uint32_t x);

// Labels the flat view placed for a card: flags 1 ATK, 2 DEF, positions in card pixels.
struct EtiquetasCarta {
    uint32_t banderas;
    float atk_x, atk_y, def_x, def_y;
};
const EtiquetasCarta *cartahd_etiquetas_carta(int32_t carta);

// ---- The projected face (cartahd_proyectada.cpp) ----
struct PuntoCara {
    float u, v, x, y;
};
constexpr int32_t CARA_PUNTOS_MAX = 1600, CARA_DIGITOS_MAX = 32;
struct CaraProyectada {
    uint64_t cuadro;
    bool en_curso;
    PuntoCara puntos[CARA_PUNTOS_MAX];
    int32_t n_puntos;
    int32_t carta_arte, carta_nombre;
    bool fin_piezas, arte_visto, nombre_oculto, compuesta, valida;
    double h[8];
    int32_t variante;
    struct {
        bool pendiente;
        int32_t icono;
        float x, y;
    } atributo;
    struct {
        float x, y;
        int32_t digito;
    } digitos[CARA_DIGITOS_MAX];
    int32_t n_digitos;
    uint32_t etiquetas_dibujadas;
    // The hidden game quads: drawn over when the face ends without a transform.
    bool arte_oculto;
    float arte_x[4], arte_y[4], nombre_x[4], nombre_y[4];
    bool nombre_esquinas;
    int32_t brillo_arte, brillo_nombre;
};
const CaraProyectada &cartahd_cara(void);
void cartahd_reiniciar_cara(void);
uint32_t cartahd_cara_proyectada(PrimitivaDescrita *p);
void cartahd_componer(void);
int cartahd_ajustar_proyeccion(double h[8]);
int cartahd_proyeccion_inversa(const double h[8], float x, float y, float *u, float *v);
void cartahd_dibujar_proyectado(const double h[8], float x, float y, float w, float alto, IdImagenHd imagen, float izq,
                                float arriba, float der, float abajo);
void cartahd_malla_celda(const float x[4], const float y[4], IdImagenHd imagen, const float fuente[4],
                         const float destino[4], int32_t brillo);
void cartahd_digitos_proyectados(const double h[8]);
void cartahd_atributo_proyectado(void);
void cartahd_etiquetas_proyectadas(int32_t etiquetas);
uint32_t cartahd_arte_cuadrilatero(PrimitivaDescrita *p);
// The face's own signatures (texture page y 256).
bool cartahd_es_pieza(const PrimitivaDescrita *p);
bool cartahd_es_arte_cara(const PrimitivaDescrita *p);
bool cartahd_es_nombre_cara(const PrimitivaDescrita *p);
int32_t cartahd_icono_cara(const PrimitivaDescrita *p);   // -1 when not an icon
int32_t cartahd_digito_cara(const PrimitivaDescrita *p);  // -1 not a digit, 10 a digit sprite without value
// End of frame of the projected face.
void cartahd_fin_cara(void);
// The draw hook before any step: the projected digits waiting for a non-digit.
void cartahd_cara_antes(const PrimitivaDescrita *p);

void cartahd_fin_cuadro(void);
// HD_TRAZA_DIBUJOS: the renderer logs every HD draw it takes from the list.
void hd_traza_iniciar(void);
