// Self-contained decoders of the CHD codecs: raw deflate (RFC 1951), raw LZMA and
// FLAC frames. Each decodes a whole input in memory into a fixed-capacity buffer,
// keeps nothing after the call and answers 0 or -1, never a message.
#pragma once
#include <cstdint>

int disco_inflar(const uint8_t *entrada, uint64_t longitud, uint8_t *salida, uint64_t capacidad,
                 uint64_t *producidos);
int disco_lzma_decodificar(const uint8_t *entrada, uint64_t longitud, uint8_t *salida, uint64_t capacidad,
                           uint64_t *producidos, int lc, int lp, int pb);
// Writes `tramas` interleaved 16-bit sample frames of `canales` channels.
int disco_flac_decodificar(const uint8_t *entrada, uint64_t longitud, uint8_t *salida, int32_t tramas,
                           int32_t canales, int big_endian, uint64_t *consumidos);
