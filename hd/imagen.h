// Image headers as the loader's front check reads them (before the decoder runs).
#pragma once
#include <cstdint>

constexpr int64_t IMAGEN_LADO_MAXIMO = 16384;
constexpr int64_t IMAGEN_PIXELES_MAXIMOS = int64_t{1} << 25;

struct CabeceraImagen {
    uint32_t formato;  // 0 none, 1 JPEG, 2 PNG
    uint32_t ancho, alto;
    uint32_t bits;             // sample precision / PNG bit depth
    uint32_t componentes;      // JPEG only
    uint32_t proceso;          // JPEG frame marker (0xC0 baseline, 0xC2 progressive...)
    uint32_t muestreo_valido;  // JPEG: every factor 1..4 and dividing the largest
    uint32_t tipo_color, entrelazado;  // PNG
};

// 1 header read, 0 not a JPEG or PNG header, -1 the bytes end before it.
int imagen_cabecera(const uint8_t *datos, uint64_t largo, CabeceraImagen *cabecera);
// 1 when the bytes may be handed to the decoder: known header, size within the limits,
// a layout the decoder handles.
int imagen_decodificable(const uint8_t *datos, uint64_t largo);
// Bytes the decoder has asked for since start (its allocations only).
uint64_t imagen_bytes_pedidos(void);
// As imagen_de_memoria and imagen_cargar, but the pixels stay the calling thread's: they
// hold until its next borrowed load, and are never freed by the caller. A caller that
// decodes one picture after another allocates nothing once the buffers have grown.
const uint8_t *imagen_de_memoria_prestada(const uint8_t *datos, int64_t largo, int32_t *ancho, int32_t *alto);
const uint8_t *imagen_cargar_prestada(const char *ruta, int32_t *ancho, int32_t *alto);
