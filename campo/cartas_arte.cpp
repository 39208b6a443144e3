// Card pictures from the packs or from WA_MRG.MRG: art, guardian-star icons, numbers
// in the card digits, and the frame sheet they and the face are drawn from.
//
// 8-bit pictures are followed by 256 little-endian 15-bit colours (red bits 0-4); 4-bit
// ones keep the left pixel in the low nibble. Everything comes through the disc-file
// cache, which reads only the sectors a range touches.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "campo/cara.h"
#include "campo/cartas.h"
#include "mods/imagenes.h"
#include "mods/manifiesto.h"
#include "nucleo/memx.h"

namespace {

// Art and star icons are looked for in the packs first, and only then is a range of the disc file
// decoded into a new buffer. Each public loader passes its result through salida, which keeps the
// reported size and the pointer in agreement. Numbers come from a sheet that carta_cargar_marcos
// loads once into shared state and carta_hoja lends out. After carta_reiniciar_hoja the next
// request reads the sheet again.
const char ARCHIVO[] = "WA_MRG.MRG";

constexpr int64_t ICONOS = 0xB50000, ICONOS_PALETA = 0xB60500;
// At two 4-bit pixels a byte a row is 256 pixels wide, so icon columns 128 to 255 lie in its right
// half.
constexpr int ICONOS_FILA_BYTES = 128;
constexpr int AMPLIACION = 4;  // icons and digits are drawn at four times their size

// Meaningful only while estado_hoja is 1: a load that fails on the palettes leaves the indices
// filled and the colours not.
HojaMarcos hoja;
int estado_hoja;  // 0 not tried, 1 loaded, -1 failed for the run

// Sheet positions of the card digits: glyph d is 7 x 8 at rows 8-15, columns 1 + 8d.
constexpr int DIGITO_FILA = 8, DIGITO_ANCHO = 7, DIGITO_ALTO = 8;

// Built byte by byte, so neither the alignment of p nor the byte order of the host matters.
uint16_t palabra16(const uint8_t *p) { return (uint16_t)(p[0] | p[1] << 8); }

// x and y count unscaled pixels while ancho is the width of the enlarged picture: x = 2, y = 1
// fills columns 8 to 11 of rows 4 to 7. Nothing is clipped, so the caller must have sized the
// buffer for it.
void bloque(uint8_t *pixeles, int ancho, int x, int y, const uint8_t color[4]) {
    for (int j = 0; j < AMPLIACION; j++)
        for (int i = 0; i < AMPLIACION; i++)
            memcpy(pixeles + 4 * ((size_t)(y * AMPLIACION + j) * ancho + x * AMPLIACION + i), color, 4);
}

// Returns p unchanged and writes its size, or 0 x 0 when p is null; either size pointer may be
// null.
template <typename P>
P *salida(P *p, int32_t w, int32_t h, int32_t *ancho, int32_t *alto) {
    if (ancho) *ancho = p ? w : 0;
    if (alto) *alto = p ? h : 0;
    return p;
}

// The card's pack art, JPEG before PNG, through one of the pack image loaders.
template <typename P>
P *arte_de_pack(P *(*cargar)(const char *, int32_t *, int32_t *), const char *sufijo, int32_t carta,
                int32_t *ancho, int32_t *alto) {
    char ruta[64];
    int32_t w = 0, h = 0;
    P *p = nullptr;
    for (const char *ext : {"jpg", "png"}) {
        snprintf(ruta, sizeof ruta, "cards/%04d%s.%s", (int)carta, sufijo ? sufijo : "", ext);
        if ((p = cargar(ruta, &w, &h))) break;
    }
    return salida(p, w, h, ancho, alto);
}

}  // namespace

// Integer scaling takes 0 to 0, 16 to 131 and 31 to 255. Bit 15 is ignored and alpha is always
// 255, so a caller that wants transparency must test the raw colour word itself.
void carta_color_rgba(uint16_t c, uint8_t d[4]) {
    d[0] = (uint8_t)((c & 31) * 255 / 31);
    d[1] = (uint8_t)(((c >> 5) & 31) * 255 / 31);
    d[2] = (uint8_t)(((c >> 10) & 31) * 255 / 31);
    d[3] = 255;
}

bool carta_decodificar_arte_en(int64_t desplazamiento, int32_t ancho, int32_t alto, int64_t desplazamiento_paleta,
                               uint8_t *destino) {
    if (ancho < 1 || alto < 1) return false;
    const uint8_t *datos;
    uint32_t tamano;
    // datos points at the start of the file, not of the range, which is why the offset is added
    // again at each use.
    if (packs_disco_rango(ARCHIVO, desplazamiento_paleta, 512, &datos, &tamano) != 0) return false;
    uint8_t paleta[256][4];
    // The palette is converted into a local table here because the next range request reassigns
    // datos.
    for (int i = 0; i < 256; i++) carta_color_rgba(palabra16(datos + desplazamiento_paleta + 2 * i), paleta[i]);
    size_t n = (size_t)ancho * (size_t)alto;
    if (packs_disco_rango(ARCHIVO, desplazamiento, (int64_t)n, &datos, &tamano) != 0) return false;
    // destino is written only once both ranges are in: a failed decode leaves it as it was
    const uint8_t *indices = datos + desplazamiento;
    for (size_t i = 0; i < n; i++) memcpy(destino + 4 * i, paleta[indices[i]], 4);
    return true;
}

uint8_t *carta_decodificar_arte(int64_t desplazamiento, int32_t ancho, int32_t alto, int64_t desplazamiento_paleta) {
    // Checked before the allocation, since a negative size cast to size_t would ask for an
    // enormous buffer.
    if (ancho < 1 || alto < 1) return nullptr;
    uint8_t *p = (uint8_t *)malloc(4 * (size_t)ancho * (size_t)alto);
    if (p && !carta_decodificar_arte_en(desplazamiento, ancho, alto, desplazamiento_paleta, p)) {
        free(p);
        p = nullptr;
    }
    return p;
}

uint8_t *carta_arte_pack(const char *sufijo, int32_t carta, int32_t *ancho, int32_t *alto) {
    return arte_de_pack(packs_cargar_imagen, sufijo, carta, ancho, alto);
}

const uint8_t *carta_arte_pack_prestada(const char *sufijo, int32_t carta, int32_t *ancho, int32_t *alto) {
    return arte_de_pack(packs_cargar_imagen_prestada, sufijo, carta, ancho, alto);
}

// The sizes are zeroed first so that every early return reports 0 x 0. A pack may hold art for any
// active card, but a card above CARTAS_DISCO without pack art has nothing to fall back on. On the
// disc the palette starts right after the pixels: 40 x 32 small art has it 1280 bytes in.
static uint8_t *arte(int32_t carta, const char *sufijo, int64_t desplazamiento, int32_t w, int32_t h,
                     int32_t *ancho, int32_t *alto) {
    salida<uint8_t>(nullptr, 0, 0, ancho, alto);
    if (carta < 1 || carta > memx_cartas_activas()) return nullptr;
    if (uint8_t *p = carta_arte_pack(sufijo, carta, ancho, alto)) return p;
    if (carta > CARTAS_DISCO) return nullptr;
    return salida(carta_decodificar_arte(desplazamiento, w, h, desplazamiento + (int64_t)w * h), w, h, ancho, alto);
}

uint8_t *carta_arte(int32_t carta, int32_t *ancho, int32_t *alto) {
    // The big art is indexed by the card number itself, so card 1 lies one step after ARTE_BASE;
    // the small art counts from carta - 1 and starts at offset 0.
    return arte(carta, "", ARTE_BASE + ARTE_PASO * carta, ARTE_ANCHO, ARTE_ALTO, ancho, alto);
}

uint8_t *carta_arte_chica(int32_t carta, int32_t *ancho, int32_t *alto) {
    return arte(carta, ".small", ARTE_CHICA_PASO * (carta - 1), ARTE_CHICA_ANCHO, ARTE_CHICA_ALTO, ancho, alto);
}

uint8_t *carta_icono_guardian(int32_t s, int32_t *ancho, int32_t *alto) {
    salida<uint8_t>(nullptr, 0, 0, ancho, alto);
    // Only 1..10 are stars: 0 is "no star", and 11..15 would land on other pictures.
    if (s < 1 || s > 10) return nullptr;
    char ruta[32];
    snprintf(ruta, sizeof ruta, "estrellas/%d.png", (int)s);
    int32_t w, h;
    if (uint8_t *p = packs_cargar_imagen(ruta, &w, &h)) return salida(p, w, h, ancho, alto);

    const uint8_t *datos;
    uint32_t tamano;
    if (packs_disco_rango(ARCHIVO, ICONOS_PALETA, 32, &datos, &tamano) != 0) return nullptr;
    // Copied out before datos is reassigned by the request for the pixels.
    uint16_t colores[16];
    for (int i = 0; i < 16; i++) colores[i] = palabra16(datos + ICONOS_PALETA + 2 * i);
    // Eight icons to a row, starting at row 48: star 1 is at row 48, column 128, star 8 at column
    // 240, and star 9 wraps to row 64, column 128.
    int fila0 = ((s - 1) / 8 + 3) * 16, columna0 = 128 + 16 * ((s - 1) % 8);
    int64_t desde = ICONOS + (int64_t)ICONOS_FILA_BYTES * fila0;
    if (packs_disco_rango(ARCHIVO, desde, 16 * ICONOS_FILA_BYTES, &datos, &tamano) != 0) return nullptr;
    constexpr int LADO = 16 * AMPLIACION;
    uint8_t *p = (uint8_t *)calloc((size_t)LADO * LADO, 4);
    if (!p) return nullptr;
    for (int y = 0; y < 16; y++)
        for (int x = 0; x < 16; x++) {
            int c = columna0 + x;
            uint8_t b = datos[desde + (int64_t)y * ICONOS_FILA_BYTES + c / 2];
            int indice = c & 1 ? b >> 4 : b & 15;
            // Index 0 and a colour word of 0 are both skipped, leaving the zeroed, transparent
            // pixels of calloc.
            if (!indice || !colores[indice]) continue;
            uint8_t color[4];
            carta_color_rgba(colores[indice], color);
            bloque(p, LADO, x, y, color);
        }
    return salida(p, LADO, LADO, ancho, alto);
}

bool carta_cargar_marcos(void) {
    if (estado_hoja) return estado_hoja > 0;
    // Marked as failed before anything is read, so each early return below leaves the failure
    // recorded; only the last step turns it into 1.
    estado_hoja = -1;
    const uint8_t *datos;
    uint32_t tamano;
    if (packs_disco_rango(ARCHIVO, HOJA_DESPLAZAMIENTO, sizeof hoja.indices, &datos, &tamano) != 0) return false;
    memcpy(hoja.indices, datos + HOJA_DESPLAZAMIENTO, sizeof hoja.indices);
    if (packs_disco_rango(ARCHIVO, PALETAS_DESPLAZAMIENTO, HOJA_PALETAS * 512, &datos, &tamano) != 0) return false;
    for (int k = 0; k < HOJA_PALETAS; k++)
        for (int i = 0; i < 256; i++) {
            // The raw word is kept beside its RGBA form because the conversion makes 0 an opaque
            // black, and the drawing code needs to tell that transparent 0 apart.
            hoja.colores[k][i] = palabra16(datos + PALETAS_DESPLAZAMIENTO + 512 * k + 2 * i);
            carta_color_rgba(hoja.colores[k][i], hoja.rgba[k][i]);
        }
    estado_hoja = 1;
    return true;
}

const HojaMarcos *carta_hoja(void) { return estado_hoja > 0 ? &hoja : nullptr; }

uint8_t *carta_imagen_numero(int32_t numero, int32_t *ancho, int32_t *alto) {
    salida<uint8_t>(nullptr, 0, 0, ancho, alto);
    if (!carta_cargar_marcos()) return nullptr;
    if (numero < 0) numero = 0;
    if (numero > 999999) numero = 999999;
    char texto[8];
    int n = snprintf(texto, sizeof texto, "%d", (int)numero);
    // Each digit advances 7 x 4 = 28 pixels and 4 more close the right edge: 1500 gives 116 x 32.
    int32_t w = 28 * n + 4, h = DIGITO_ALTO * AMPLIACION;
    uint8_t *p = (uint8_t *)calloc((size_t)w * h, 4);
    if (!p) return nullptr;
    for (int k = 0; k < n; k++) {
        int d = texto[k] - '0';
        for (int y = 0; y < DIGITO_ALTO; y++)
            for (int x = 0; x < DIGITO_ANCHO; x++) {
                uint8_t i = hoja.indices[(DIGITO_FILA + y) * HOJA_ANCHO + 1 + 8 * d + x];
                // Only sheet indices 236 to 240 belong to the drawn digit; other pixels of the
                // cell stay transparent.
                if (i < 236 || i > 240 || !hoja.colores[0][i]) continue;
                bloque(p, w, DIGITO_ANCHO * k + x, y, hoja.rgba[0][i]);
            }
    }
    return salida(p, w, h, ancho, alto);
}

// The old contents stay in memory, but carta_hoja returns null until a new load succeeds.
void carta_reiniciar_hoja(void) { estado_hoja = 0; }
