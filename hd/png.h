// The PNG decoder of the common layouts (8-bit samples, not interlaced), used before
// the general decoder: libdeflate inflates the joined data chunks and the rows are
// unfiltered and widened to RGBA8 row by row. Inside the image layer only.
#pragma once
#include <cstddef>
#include <cstdint>

// Where the pixels go: a buffer of at least n bytes, or null when none can be had.
using PngDestino = uint8_t *(*)(size_t n, void *dato);

// The bytes must have passed imagen_decodificable. 1 decoded into *pixeles (from the
// destination), 0 the file is refused, -1 a layout or stream the general decoder judges.
int png_decodificar(const uint8_t *datos, uint64_t largo, PngDestino destino, void *dato, uint8_t **pixeles,
                    int32_t *ancho, int32_t *alto);

// The image layer's allocation count (imagen_bytes_pedidos).
void imagen_anotar_pedido(uint64_t bytes);
