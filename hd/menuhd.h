// HD menus: the pack's buttons of "menu-hd.json" drawn over the game's title and main
// menus (draw slot 9), a darkening fade behind them, and a pad filter that moves between
// the buttons by their place on screen while it steers the game's own menu cursor.
#pragma once
#include <cstdint>

#include "gpu/hd.h"

constexpr int32_t MENUHD_BOTONES = 16, MENUHD_PIEZAS = 12, MENUHD_MARCOS = 24, MENUHD_ENTRADAS = 11;

// The game's menus in guest RAM.
constexpr uint32_t MENUHD_PUNTEROS = 0x80184568u;  // 11 words: entry i's record
constexpr uint32_t MENUHD_CURSOR = 0x80184594u;    // byte: highlighted entry
constexpr uint32_t MENUHD_INICIO = 0x80184597u;    // byte: bit 7 while the start menu is open
constexpr uint32_t MENUHD_OCUPADO = 0x80184598u;   // word: non-zero while the game handles the menu itself

// Pad bits the layer reads.
constexpr uint16_t MENUHD_ARRIBA = 0x0010, MENUHD_DERECHA = 0x0020, MENUHD_ABAJO = 0x0040, MENUHD_IZQUIERDA = 0x0080;
constexpr uint16_t MENUHD_DIRECCIONES = 0x00F0, MENUHD_CONFIRMAR = 0x4008;  // CROSS or START

// One game sprite of a button, keyed as the menu page's 128-texel-wide sheet.
struct PiezaMenuHd {
    int32_t fila, columna, ancho, alto;
    int32_t x, y;     // in the menu's resting layout, relative to the drawing area
    int32_t elegida;  // 1 highlighted look, 0 normal look
};

struct MarcoMenuHd {
    int32_t fila, columna, ancho, alto;
};

struct BotonMenuHd {
    IdImagenHd imagen_apagado, imagen_encendido;
    int32_t ancho, alto, cx, cy;
    int32_t centro_x, centro_y;  // the game entry's centre, from its pieces
    PiezaMenuHd piezas[MENUHD_PIEZAS];
    int32_t cantidad_piezas;
    uint64_t dibujado, visto, visto_elegido;
    int32_t entrada;  // 0..10, -1 none (every extra)
    char nombre[16];  // empty for a button; an extra's id
};

struct MenuHd {
    int32_t activo, oscurecer;
    bool pulso;
    IdImagenHd imagen_negro;
    BotonMenuHd botones[MENUHD_BOTONES];
    int32_t cantidad_botones;
    MarcoMenuHd marcos[MENUHD_MARCOS];
    int32_t cantidad_marcos;
};

struct NavegacionMenuHd {
    uint64_t cuadro;
    int32_t extra_elegido;
    uint16_t pad_anterior, direcciones_anteriores, inyectado;
    uint32_t pasar;
    int32_t repeticion, destino, desde_paso;
    uint16_t paso;
    uint64_t cuadro_paso, cuadro_destino;
};

// The layer's state beside the layout (kept over a re-read).
struct MarcasMenuHd {
    uint64_t ultimo_visto, aparicion, ultimo_oscurecer, ultimo_extras;
    int32_t navegar, traza;
    int64_t sello;
};

void menuhd_leer(void);
void menuhd_dibujar_boton(const BotonMenuHd *boton, float x, float y, int32_t elegido, int32_t alfa);
int32_t menuhd_boton_vecino(int32_t desde, uint16_t direccion, const int32_t *lista, int32_t n);
uint32_t menuhd_entrada(int32_t i);
void menuhd_escribir_cursor(uint32_t registro, int32_t i, int32_t elegido);
int32_t menuhd_mover_cursor(int32_t de, int32_t a);
// The pulse's glow alpha (0..55) at a frame.
int32_t menuhd_pulso(uint64_t cuadro);

// The Oracle screen as the menus see it: whether it is open, opening it, and whether
// it keeps the menus from drawing. Tests put their own answers in its place.
struct OraculoMenuHd {
    int (*abierto)(void);
    int (*abrir)(void);
    int (*bloquea)(void);
};
extern OraculoMenuHd menuhd_oraculo;

// Seen by tests: the layout, the navigation state, the frame stamps.
const MenuHd &menuhd_diseno(void);
NavegacionMenuHd &menuhd_navegacion(void);
MarcasMenuHd &menuhd_marcas(void);
