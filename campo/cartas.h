// Cards as features see them: the stats decoded from the game's card tables, the
// display names of types, attributes and guardian stars, and RGBA8 pictures of a card
// (art, guardian-star icon, numbers in the card digits, the classic face and back).
//
// Pictures come from the packs when one holds them, else from DATA/WA_MRG.MRG on the
// disc. Every picture is a new malloc'd RGBA8 buffer, rows top-down, that the caller
// frees with free(); null when there is none. Main thread only.
#pragma once
#include <cstdint>

struct DatosCarta {
    int32_t atk, def;              // 0..5110
    int32_t tipo;                  // 0..31: 0..19 monsters, 20..23 magic, trap, ritual, equip
    int32_t guardian1, guardian2;  // 0..15: 1..10 are stars, 0 none
    int32_t nivel;                 // 0..15
    int32_t atributo;              // 0..15: 0..5 named
};

constexpr int32_t CARTAS_DISCO = 722;  // cards with art on the disc; added cards only in packs
constexpr int32_t TIPO_PRIMERO_NO_MONSTRUO = 20;  // 20 magic, 21 trap, 22 ritual, 23 equip
constexpr int32_t CARA_ANCHO = 192, CARA_ALTO = 224;

// Read from the tables where they are now (moved or not) at every call: nothing is
// cached, so a table the mod layer changed is seen at once. The card number is not
// checked; callers pass 1..memx_cartas_activas(). Zeros while there is no machine.
DatosCarta *carta_datos(DatosCarta *destino, int32_t carta);

// Display names; ingles non-zero for English. Out of range: "?" for a type or a star,
// "" for an attribute; star 0 is "" (no star).
const char *carta_tipo_texto(int32_t tipo, int ingles);
const char *carta_atributo_texto(int32_t atributo, int ingles);
const char *carta_guardian_texto(int32_t guardian);
// Colour 0xRRGGBBAA of a card-name colour letter ("a", "e", "i", "n", "t"; others cream).
uint32_t carta_color_letra(char letra);

// Big art (pack cards/%04d.jpg, then .png, any size; else the disc's 102 x 96) and
// small art (suffix ".small"; the disc's 40 x 32), for 1..memx_cartas_activas().
uint8_t *carta_arte(int32_t carta, int32_t *ancho, int32_t *alto);
uint8_t *carta_arte_chica(int32_t carta, int32_t *ancho, int32_t *alto);
uint8_t *carta_arte_pack(const char *sufijo, int32_t carta, int32_t *ancho, int32_t *alto);
// An 8-bit picture of WA_MRG.MRG and its 256-colour palette, opaque.
uint8_t *carta_decodificar_arte(int64_t desplazamiento, int32_t ancho, int32_t alto, int64_t desplazamiento_paleta);

// Guardian star 1..10: pack estrellas/%d.png as it is, else the disc icon at 64 x 64.
uint8_t *carta_icono_guardian(int32_t estrella, int32_t *ancho, int32_t *alto);
// The number clamped to 0..999999 in the card digits at four times their size:
// 28 x digits + 4 wide, 32 high, transparent background.
uint8_t *carta_imagen_numero(int32_t numero, int32_t *ancho, int32_t *alto);

// The card-frame sheet and its six palettes, loaded once; a failure holds for the run.
bool carta_cargar_marcos(void);
// The classic face of a card (1..722) with the given numbers, or the back when reverso
// is non-zero: CARA_ANCHO x CARA_ALTO.
uint8_t *carta_componer_cara(int32_t carta, int32_t atk, int32_t def, int reverso, int32_t *ancho, int32_t *alto);

// Drops the frame sheet, the frame-table verdict and the pack regions (a new run in
// the same process).
void carta_reiniciar(void);
