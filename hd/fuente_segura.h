// Font files checked before the rasteriser reads them.
#pragma once
#include <cstddef>
#include <cstdint>

// True when every structure stb_truetype reads from the first font of the file lies
// within the file (see fuente_segura.cpp).
bool fuente_segura(const uint8_t *datos, size_t largo);
