// Inside the card pictures: the frame sheet of WA_MRG.MRG and the pack replacements of
// its regions that the classic face draws from. Features use campo/cartas.h.
#pragma once
#include <cstdint>

constexpr int HOJA_ANCHO = 128, HOJA_ALTO = 176, HOJA_PALETAS = 6;
constexpr int64_t HOJA_DESPLAZAMIENTO = 0xB75800, PALETAS_DESPLAZAMIENTO = 0xB83200;

// The loaded sheet: 8-bit indices, and each palette as RGBA8 with the game's colour
// words beside it (0 = not drawn).
struct HojaMarcos {
    uint8_t indices[HOJA_ANCHO * HOJA_ALTO];
    uint16_t colores[HOJA_PALETAS][256];
    uint8_t rgba[HOJA_PALETAS][256][4];
};
// Null until carta_cargar_marcos succeeds.
const HojaMarcos *carta_hoja(void);
// Forgets the sheet (and a failure to load it).
void carta_reiniciar_hoja(void);

// Card art on the disc: small 40 x 32 at 2048 x (card - 1), big 102 x 96 at
// ARTE_BASE + ARTE_PASO x card, each followed by its palette.
constexpr int64_t ARTE_CHICA_PASO = 2048, ARTE_BASE = 0x165800, ARTE_PASO = 14336;
constexpr int32_t ARTE_CHICA_ANCHO = 40, ARTE_CHICA_ALTO = 32, ARTE_ANCHO = 102, ARTE_ALTO = 96;
// carta_arte_pack lent by the calling thread until its next borrowed image load.
const uint8_t *carta_arte_pack_prestada(const char *sufijo, int32_t carta, int32_t *ancho, int32_t *alto);
// carta_decodificar_arte into the caller's ancho x alto RGBA8 buffer, untouched on failure.
bool carta_decodificar_arte_en(int64_t desplazamiento, int32_t ancho, int32_t alto, int64_t desplazamiento_paleta,
                               uint8_t *destino);

// A 15-bit colour as RGBA8, alpha 255 (bit 15 ignored).
void carta_color_rgba(uint16_t color, uint8_t destino[4]);

// One pack replacement of a sheet region, looked up once per run.
struct RegionHdCarta {
    uint8_t *pixeles;  // RGBA8, owned
    int32_t ancho, alto;
    int32_t ancho_base;  // sheet pixels the image's width stands for
    int32_t estado;      // 0 not looked up, -1 none, 1 found
};
constexpr int64_t REGION_MARCOS = 0xB77000, REGION_ICONOS = 0xB76000, REGION_DIGITOS = 0xB75C00;

const RegionHdCarta *carta_region_hd(RegionHdCarta *estado, int64_t desplazamiento, int clase, int32_t ancho_minimo);
// The face canvas is CARA_ANCHO x CARA_ALTO RGBA8; positions are frame pixels (4 x 4).
void carta_copiar_region_hd(uint8_t *lienzo, const RegionHdCarta *region, int origen_x, int origen_y, int x, int y,
                            int ancho, int alto, int destino_x, int destino_y, int mezclar);
void carta_dibujar_region_hoja(uint8_t *lienzo, int x, int y, int ancho, int alto, int destino_x, int destino_y,
                               int clase, bool (*prueba)(uint8_t indice));
bool carta_indice_visible(uint8_t indice);
void carta_dibujar_numero_hoja(uint8_t *lienzo, int32_t numero, int fila, int clase);
int carta_dibujar_numero_hd(uint8_t *lienzo, int32_t numero, int fila, int clase);
