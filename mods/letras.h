// The game's font and the field cards' shadow at HD resolutions: a pack's own letter
// sheet (completed with smoothed game glyphs where it lacks one), soft letters made
// from the disc's sheet by Scale3x then Scale2x, and a bilinear soft shadow. Letter
// images hold palette indices as grey levels (17 x index), coloured by the game's CLUT.
#pragma once
#include <cstddef>
#include <cstdint>

#include "gpu/hd.h"

constexpr uint32_t FUENTE_DESPLAZAMIENTO = 0xB48000;   // 256 x 256, 4-bit, in WA_MRG.MRG
constexpr uint32_t FUENTE_MRG_MINIMO = 0xB50000;
constexpr uint32_t SOMBRA_DESPLAZAMIENTO = 0xB7B000;   // its pixels are columns 128-175
constexpr uint32_t SOMBRA_PALETA = 0xB83020;
constexpr uint32_t SOMBRA_MRG_MINIMO = 12070976;

int packs_cargar_letras(int pack);
int packs_letras_suaves(void);
IdImagenHd packs_letras_completar(const char *ruta_hoja, int escala);
int packs_sombra_suave(void);
int packs_letras_recargar(const char *ruta, char *mensaje, size_t tamano);

// Scalers of one-index-per-byte images that keep every glyph inside its font cell; f is
// the image's scale relative to the game's sheet. New images (free()), null without memory.
uint8_t *packs_escalar3x(const uint8_t *imagen, int ancho, int alto, int f);
uint8_t *packs_escalar2x(const uint8_t *imagen, int ancho, int alto, int f);
