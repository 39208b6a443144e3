// PNG and JPEG files to RGBA8. Pack files come from other people, and the decoder
// trusts what a header claims: the header is walked first, oversized images and
// layouts the decoder mishandles are refused before any pixel is decoded.
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STBI_NO_STDIO
// Equals IMAGEN_LADO_MAXIMO, so the decoder's own side limit agrees with the header check.
#define STBI_MAX_DIMENSIONS 16384
// These macros must be defined before stb_image is included, and all three together, or the
// library does not compile.
#define STBI_MALLOC(n) imagen_pedir(n)
#define STBI_REALLOC(p, n) imagen_repedir(p, n)
#define STBI_FREE(p) free(p)
#include <atomic>
#include <cstdlib>
// The decoder's allocations are counted, so a test sees that a refused header
// allocated nothing.
static std::atomic<uint64_t> bytes_pedidos{0};
static void *imagen_pedir(size_t n) {
    // Counts what was asked for, even if malloc then fails.
    bytes_pedidos += n;
    return malloc(n);
}
static void *imagen_repedir(void *p, size_t n) {
    // Adds the whole new size, not the growth: a block of 100 bytes regrown to 200 adds 300 in
    // total.
    bytes_pedidos += n;
    return realloc(p, n);
}
#include <stb/stb_image.h>

#include <cstdlib>
#include <cstring>

#include "dispositivos/archivo.h"
#include "hd/imagen.h"
#include "hd/medios.h"
#include "hd/png.h"

namespace {

// The largest int, because stb_image takes the length as an int.
constexpr uint64_t ARCHIVO_MAXIMO = 0x7FFFFFFFu;
constexpr uint64_t PRIMERA_LECTURA = 4096, SEGUNDA_LECTURA = 65536;

uint32_t be16(const uint8_t *p) { return (uint32_t)p[0] << 8 | p[1]; }
uint32_t be32(const uint8_t *p) { return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3]; }

// Takes 64-bit values so that an unsigned 32-bit header size cannot turn negative and the product
// cannot overflow. 8192 x 4096 is exactly the pixel limit and passes; 16384 x 16384 passes on each
// side but fails on the product.
bool medida_valida(int64_t ancho, int64_t alto) {
    return ancho > 0 && alto > 0 && ancho <= IMAGEN_LADO_MAXIMO && alto <= IMAGEN_LADO_MAXIMO &&
           ancho * alto <= IMAGEN_PIXELES_MAXIMOS;
}

// JPEG: markers up to the frame header. -1 when the bytes end first.
int jpeg_cabecera(const uint8_t *d, uint64_t n, CabeceraImagen *c) {
    if (n < 4 || d[0] != 0xFF || d[1] != 0xD8) return 0;
    uint64_t p = 2;
    for (;;) {
        if (p >= n) return -1;
        if (d[p] != 0xFF) return 0;
        while (p < n && d[p] == 0xFF) p++;  // fill bytes
        if (p >= n) return -1;
        uint8_t m = d[p++];
        // These markers stand alone, with no length field to skip.
        if (m == 0x01 || (m >= 0xD0 && m <= 0xD8)) continue;
        if (m == 0xD9 || m == 0xDA || m == 0x00) return 0;  // no frame before the scan
        if (p + 2 > n) return -1;
        uint32_t largo = be16(d + p);
        if (largo < 2) return 0;
        // The range 0xC0 to 0xCF holds the frame headers, except for three codes with other uses,
        // among them 0xC4 for Huffman tables.
        bool marco = m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC;
        if (!marco) {
            // p may pass n here; the test at the top of the loop then reports that the bytes
            // ended.
            p += largo;
            continue;
        }
        if (p + largo > n) return -1;
        // The fixed part takes 8 bytes: length 2, precision 1, height 2, width 2 and component
        // count 1.
        if (largo < 8) return 0;
        const uint8_t *f = d + p + 2;
        c->formato = 1;
        c->proceso = m;
        c->bits = f[0];
        c->alto = be16(f + 1);
        c->ancho = be16(f + 3);
        c->componentes = f[5];
        // Each component adds 3 bytes, so three components require a length of 17. This also keeps
        // the reads of f below inside the segment.
        if (largo != 8 + 3u * c->componentes || c->componentes == 0) return 0;
        c->muestreo_valido = 1;
        uint32_t hmax = 1, vmax = 1;
        for (uint32_t i = 0; i < c->componentes; i++) {
            // The sampling byte holds the horizontal factor in its high half and the vertical one
            // in its low half: 0x22 means 2 by 2.
            uint32_t h = f[7 + 3 * i] >> 4, v = f[7 + 3 * i] & 15;
            if (h < 1 || h > 4 || v < 1 || v > 4) c->muestreo_valido = 0;
            hmax = h > hmax ? h : hmax;
            vmax = v > vmax ? v : vmax;
        }
        // The decoder's row resampling assumes every component divides the largest factor.
        for (uint32_t i = 0; i < c->componentes && c->muestreo_valido; i++) {
            uint32_t h = f[7 + 3 * i] >> 4, v = f[7 + 3 * i] & 15;
            // Factors 2, 1, 1 pass, while 3 beside 2 fails because 3 % 2 is 1. The loop runs only
            // while all factors are in 1..4, so there is no division by zero.
            if (hmax % h || vmax % v) c->muestreo_valido = 0;
        }
        return 1;
    }
}

int png_cabecera(const uint8_t *d, uint64_t n, CabeceraImagen *c) {
    static const uint8_t FIRMA[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (n < 8 || memcmp(d, FIRMA, 8) != 0) return 0;
    // The signature takes 8 bytes and the IHDR chunk 25: length 4, type 4, data 13 and checksum 4.
    if (n < 33) return -1;
    if (be32(d + 8) != 13 || memcmp(d + 12, "IHDR", 4) != 0) return 0;
    c->formato = 2;
    c->ancho = be32(d + 16);
    c->alto = be32(d + 20);
    c->bits = d[24];
    c->tipo_color = d[25];
    c->entrelazado = d[28];
    c->componentes = 0;
    return 1;
}

// The PNG combinations of colour type and depth, and chunk sizes the decoder reads.
bool png_sano(const uint8_t *d, uint64_t n, const CabeceraImagen &c) {
    uint32_t b = c.bits;
    switch (c.tipo_color) {
    case 0: if (b != 1 && b != 2 && b != 4 && b != 8 && b != 16) return false; break;
    case 3: if (b != 1 && b != 2 && b != 4 && b != 8) return false; break;
    case 2: case 4: case 6: if (b != 8 && b != 16) return false; break;
    default: return false;
    }
    // Compression and filter method must be 0. These offsets exist because png_cabecera has
    // already required 33 bytes.
    if (d[26] != 0 || d[27] != 0 || c.entrelazado > 1) return false;
    uint64_t p = 8;
    uint32_t paleta = 0;
    bool datos = false;
    while (p + 12 <= n) {
        uint32_t largo = be32(d + p);
        const uint8_t *tipo = d + p + 4;
        // The sum is 64-bit, so a huge length cannot wrap round and pass as fitting.
        if (largo > 0x7FFFFFFFu || p + 12 + largo > n) return false;
        if (!memcmp(tipo, "PLTE", 4)) {
            if (largo == 0 || largo % 3 || largo > 768) return false;
            paleta = largo / 3;
        } else if (!memcmp(tipo, "tRNS", 4)) {
            if (datos) return false;
            // The palette must come first, and there may be no more alpha entries than colours.
            if (c.tipo_color == 3 && (paleta == 0 || largo > paleta)) return false;
            if (c.tipo_color == 0 && largo != 2) return false;
            if (c.tipo_color == 2 && largo != 6) return false;
            if (c.tipo_color == 4 || c.tipo_color == 6) return false;
        } else if (!memcmp(tipo, "IDAT", 4)) {
            if (c.tipo_color == 3 && paleta == 0) return false;
            // An empty first data chunk makes the decoder copy into its buffer before
            // it has one.
            if (largo == 0 && !datos) return false;
            datos = true;
        } else if (!memcmp(tipo, "IEND", 4)) {
            return datos;
        }
        p += 12 + largo;
    }
    return datos;  // no IEND: the decoder stops at the data's end
}

// Every Huffman table of the file: the decoder fills fixed arrays of 256 symbols from
// the counts without checking their sum.
bool dht_sano(const uint8_t *d, uint64_t largo) {
    uint64_t q = 0;
    while (q < largo) {
        // A table starts with a class and id byte and 16 counts, 17 bytes in all; the class is 0
        // or 1 and the id 0 to 3.
        if (q + 17 > largo || (d[q] >> 4) > 1 || (d[q] & 15) > 3) return false;
        uint32_t n = 0;
        for (int i = 1; i <= 16; i++) n += d[q + i];
        if (n > 256 || q + 17 + n > largo) return false;
        // One segment may hold several tables, so the walk goes on behind this one's symbols.
        q += 17 + n;
    }
    return true;
}

// The JPEG's marker segments up to its end, entropy-coded data skipped.
bool jpeg_sano(const uint8_t *d, uint64_t n) {
    uint64_t p = 2;
    while (p < n) {
        if (d[p] != 0xFF) return false;
        while (p < n && d[p] == 0xFF) p++;
        if (p >= n) return true;  // the decoder stops at the data's end
        uint8_t m = d[p++];
        if (m == 0xD9) return true;
        if (m == 0x01 || (m >= 0xD0 && m <= 0xD8)) continue;
        if (m == 0x00) return false;
        if (p + 2 > n) return true;
        uint32_t largo = be16(d + p);
        if (largo < 2) return false;
        // A truncated Huffman segment is the exception and is refused, since its counts could not
        // be checked.
        if (p + largo > n) return m != 0xC4;  // cut short: the decoder fails on its own
        // The segment length includes its own two bytes, which are left out here.
        if (m == 0xC4 && !dht_sano(d + p + 2, largo - 2)) return false;
        p += largo;
        if (m == 0xDA) {  // scan data up to the next marker that is not a restart
            while (p + 1 < n && !(d[p] == 0xFF && d[p + 1] != 0 && (d[p + 1] < 0xD0 || d[p + 1] > 0xD7))) p++;
            if (p + 1 >= n) return true;
        }
    }
    return true;
}

int cabecera(const uint8_t *d, uint64_t n, CabeceraImagen *c) {
    *c = CabeceraImagen{};
    // Trying JPEG first leaves nothing behind for PNG: the signatures differ in their first byte,
    // so a PNG returns before any field is written.
    int r = jpeg_cabecera(d, n, c);
    if (r == 1) return 1;
    int q = png_cabecera(d, n, c);
    if (q == 1) return 1;
    *c = CabeceraImagen{};
    // Reports -1 if either format could still turn out valid with more bytes, which makes
    // imagen_tamano read further.
    return r < 0 || q < 0 ? -1 : 0;
}

}  // namespace

uint64_t imagen_bytes_pedidos(void) { return bytes_pedidos.load(); }

// Adds to the counter without allocating, for memory obtained outside the wrappers above.
void imagen_anotar_pedido(uint64_t bytes) { bytes_pedidos += bytes; }

namespace {

// Destination for pixels the caller will own; it comes from malloc, so free() releases it.
uint8_t *pedir_propio(size_t n, void *) { return (uint8_t *)imagen_pedir(n); }

// Pixels lent to the calling thread until its next borrowed load: ours in a buffer that
// is kept, or the general decoder's own allocation.
struct Prestamo {
    uint8_t *propio = nullptr, *ajeno = nullptr, *archivo = nullptr;
    size_t capacidad = 0, capacidad_archivo = 0;
    // As prestamo is thread_local, this runs when its thread ends, and borrowed pixels must not be
    // used after that.
    ~Prestamo() {
        free(propio);
        free(ajeno);
        free(archivo);
    }
};
thread_local Prestamo prestamo;
constexpr size_t PRESTAMO_GUARDADO = size_t{64} << 20;  // a larger loan is freed at the next one

uint8_t *pedir_prestado(size_t n, void *) {
    Prestamo &q = prestamo;
    if (n > q.capacidad) {
        // Freed before the new request because the old pixels need not survive. Capacity drops to
        // 0 first, so a failed allocation leaves a consistent empty state.
        free(q.propio);
        q.capacidad = 0;
        if (!(q.propio = (uint8_t *)imagen_pedir(n))) return nullptr;
        q.capacidad = n;
    }
    return q.propio;
}

// Ends the previous loan and must run before each new one. The general decoder's block is always
// freed, while the kept buffers go only above 64 MiB: pixels of 4096 x 4096 at 4 bytes are exactly
// that and stay.
void devolver_prestamo(void) {
    Prestamo &q = prestamo;
    free(q.ajeno);
    q.ajeno = nullptr;
    if (q.capacidad > PRESTAMO_GUARDADO) {
        free(q.propio);
        q.propio = nullptr;
        q.capacidad = 0;
    }
    if (q.capacidad_archivo > PRESTAMO_GUARDADO) {
        free(q.archivo);
        q.archivo = nullptr;
        q.capacidad_archivo = 0;
    }
}

// Shared by the owning and the borrowed loads, which differ in destino. ajeno is set only when
// stb_image allocated the returned pixels; in that case destino supplied none of them.
uint8_t *decodificar(const uint8_t *datos, int64_t largo, PngDestino destino, int32_t *ancho, int32_t *alto,
                     bool *ajeno) {
    if (ancho) *ancho = 0;
    if (alto) *alto = 0;
    *ajeno = false;
    if (!datos || largo < 8 || largo > (int64_t)ARCHIVO_MAXIMO) return nullptr;
    if (!imagen_decodificable(datos, (uint64_t)largo)) return nullptr;
    int w = 0, h = 0, n = 0;
    // The first byte is enough to tell the formats apart, since imagen_decodificable has accepted
    // the full signature.
    if (datos[0] == 0x89) {
        uint8_t *p = nullptr;
        int32_t pw = 0, ph = 0;
        int r = png_decodificar(datos, (uint64_t)largo, destino, nullptr, &p, &pw, &ph);
        if (r == 1) {
            if (ancho) *ancho = pw;
            if (alto) *alto = ph;
            return p;
        }
        // 0 ends in failure; any result other than 0 or 1 falls through to stb_image.
        if (r == 0) return nullptr;
    }
    if (!stbi_info_from_memory(datos, (int)largo, &w, &h, &n) || !medida_valida(w, h)) return nullptr;
    // The final 4 asks for RGBA whatever the file holds, and n receives the file's own channel
    // count.
    unsigned char *p = stbi_load_from_memory(datos, (int)largo, &w, &h, &n, 4);
    if (!p) return nullptr;
    if (!medida_valida(w, h)) {
        stbi_image_free(p);
        return nullptr;
    }
    // stb allocates with malloc, so callers free the pixels with free().
    if (ancho) *ancho = w;
    if (alto) *alto = h;
    *ajeno = true;
    return p;
}

}  // namespace

int imagen_cabecera(const uint8_t *datos, uint64_t largo, CabeceraImagen *cabecera_salida) {
    CabeceraImagen c;
    int r = datos ? cabecera(datos, largo, &c) : 0;
    if (cabecera_salida) *cabecera_salida = c;
    return r;
}

int imagen_decodificable(const uint8_t *datos, uint64_t largo) {
    CabeceraImagen c;
    if (!datos || largo < 8 || cabecera(datos, largo, &c) != 1) return 0;
    if (!medida_valida(c.ancho, c.alto)) return 0;
    // Accepts baseline, extended sequential and progressive frames with 8-bit samples and 1, 3 or
    // 4 components, then walks the segments.
    if (c.formato == 1)
        return (c.proceso == 0xC0 || c.proceso == 0xC1 || c.proceso == 0xC2) && c.bits == 8 &&
               (c.componentes == 1 || c.componentes == 3 || c.componentes == 4) && c.muestreo_valido &&
               jpeg_sano(datos, largo);
    return png_sano(datos, largo, c);
}

// ajeno can be ignored here: both routes allocate with malloc, and the caller frees the result
// either way.
uint8_t *imagen_de_memoria(const uint8_t *datos, int64_t largo, int32_t *ancho, int32_t *alto) {
    bool ajeno;
    return decodificar(datos, largo, pedir_propio, ancho, alto, &ajeno);
}

uint8_t *imagen_cargar(const char *ruta, int32_t *ancho, int32_t *alto) {
    if (ancho) *ancho = 0;
    if (alto) *alto = 0;
    if (!ruta || !*ruta) return nullptr;
    uint64_t largo = 0;
    uint8_t *datos = (uint8_t *)archivo_leer_completo(ruta, &largo, ARCHIVO_MAXIMO);
    if (!datos) return nullptr;
    uint8_t *p = largo >= 8 ? imagen_de_memoria(datos, (int64_t)largo, ancho, alto) : nullptr;
    free(datos);
    return p;
}

static const uint8_t *prestar(const uint8_t *datos, int64_t largo, int32_t *ancho, int32_t *alto) {
    bool ajeno;
    uint8_t *p = decodificar(datos, largo, pedir_prestado, ancho, alto, &ajeno);
    // Remembered so that the next devolver_prestamo frees it. Pixels in the thread's own buffer
    // need no note, as prestamo.propio already holds them.
    if (ajeno) prestamo.ajeno = p;
    return p;
}

const uint8_t *imagen_de_memoria_prestada(const uint8_t *datos, int64_t largo, int32_t *ancho, int32_t *alto) {
    // datos must not point into the previous loan, which is freed here or overwritten by the
    // decode.
    devolver_prestamo();
    return prestar(datos, largo, ancho, alto);
}

const uint8_t *imagen_cargar_prestada(const char *ruta, int32_t *ancho, int32_t *alto) {
    // The earlier loan ends even if this load then fails.
    devolver_prestamo();
    if (ancho) *ancho = 0;
    if (alto) *alto = 0;
    if (!ruta || !*ruta) return nullptr;
    ArchivoLector l{};
    if (archivo_lector_abrir(&l, ruta) != 0) return nullptr;
    Prestamo &q = prestamo;
    uint64_t largo = l.tamano > 0 ? (uint64_t)l.tamano : 0;
    bool leido = false;
    if (largo >= 8 && largo <= ARCHIVO_MAXIMO) {
        // The file buffer is reused and grows only when needed. This malloc bypasses the counting
        // wrappers, so it does not show in imagen_bytes_pedidos.
        if (largo > q.capacidad_archivo) {
            free(q.archivo);
            q.capacidad_archivo = 0;
            if ((q.archivo = (uint8_t *)malloc(largo))) q.capacidad_archivo = largo;
        }
        leido = q.archivo && archivo_lector_leer(&l, 0, q.archivo, largo) == 0;
    }
    archivo_lector_cerrar(&l);
    if (!leido) return nullptr;
    return prestar(q.archivo, (int64_t)largo, ancho, alto);
}

// Gets the size from the header alone, without decoding. The layout is not checked, so success
// does not mean that imagen_decodificable accepts the file. On failure the outputs are left
// untouched.
int imagen_tamano(const char *ruta, int32_t *ancho, int32_t *alto) {
    if (!ruta || !*ruta) return -1;
    ArchivoLector l{};
    if (archivo_lector_abrir(&l, ruta) != 0) return -1;
    uint8_t *buf = (uint8_t *)malloc(SEGUNDA_LECTURA);
    int resultado = -1;
    uint64_t leido = 0;
    // Most of the cost is avoided by trying 4096 bytes first; 65536 are read only if that part
    // gave no header, for instance when long JPEG segments precede the frame.
    for (uint64_t tope : {PRIMERA_LECTURA, SEGUNDA_LECTURA}) {
        // Stops when the first read already covered the whole file, since a second would bring the
        // same bytes.
        if (!buf || (leido && (uint64_t)l.tamano <= leido)) break;
        uint64_t n = (uint64_t)l.tamano < tope ? (uint64_t)l.tamano : tope;
        if (n < 8 || archivo_lector_leer(&l, 0, buf, n) != 0) break;
        leido = n;
        CabeceraImagen c;
        if (cabecera(buf, n, &c) == 1) {
            if (medida_valida(c.ancho, c.alto)) {
                if (ancho) *ancho = (int32_t)c.ancho;
                if (alto) *alto = (int32_t)c.alto;
                resultado = 0;
            }
            // A header that was read settles the matter: if its size is over the limits, the
            // result stays -1 and more bytes would not change it.
            break;
        }
    }
    free(buf);
    archivo_lector_cerrar(&l);
    return resultado;
}
