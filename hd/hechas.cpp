// Pictures the game composes in VRAM at run time (title background and logo, the
// shop's background and signs, detail-screen buttons, hand-menu icons) never arrive as
// one upload the catalogue could recognise. When the game draws from such an area, the
// area is read back and compared block by block with the pack's image; when they look
// alike the area is registered as a zone of that image, so the ordinary replacement
// draws it.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "hd/imagenes_hd.h"
#include "hd/medios.h"
#include "mods/imagenes.h"
#include "mods/mods.h"
#include "mods/packs.h"
#include "nucleo/registro.h"
#include "plataforma/config.h"

// Decides, while the game draws, whether a VRAM area currently holds a picture that the pack
// replaces. hechas_iniciar resolves the table rows against the pack and installs the draw hook.
// The hook picks the rows whose depth, CLUT and area fit the primitive and passes them to
// hechas_comparar. That reads the area back, hashes it and calls hechas_diferencia only when the
// hash has changed. A row that matches is registered again in each frame in which it is drawn
// from. Per-row state lives in h under the same index as the table, so the two must keep the same
// order.
static const char ETIQUETA[] = "mods";

// Widths are in 16-bit VRAM words, so 160 at 8 bits covers 320 texels. A width or height of 0 is
// derived from the pack image in hechas_iniciar. Rows may share an area and a CLUT, as the two
// icon rows do; the comparison then decides for each on its own.
const FilaHecha IMAGENES_HECHAS[HECHAS_FILAS] = {
    {"images/portada/fondo.jpg", 768, 256, 0, 0, 8, 768, 496, 256, 0},
    {"images/portada/fondo.png", 768, 256, 0, 0, 8, 768, 496, 256, 0},
    {"images/portada/logo.png", 0, 256, 0, 0, 8, 768, 497, 256, 1},
    {"images/tienda/fondo.jpg", 480, 256, 160, 240, 8, 256, 242, 256, 0},
    {"images/tienda/fondo.png", 480, 256, 160, 240, 8, 256, 242, 256, 0},
    {"images/tienda/rotulos.png", 704, 256, 64, 256, 8, 256, 244, 256, 1},
    {"images/tienda/sobres.png", 640, 256, 64, 128, 8, 256, 243, 256, 1},
    {"images/detalle/flechas.png", 64, 272, 16, 16, 8, 0, 248, 256, 1},
    {"images/detalle/detalles.png", 64, 256, 36, 16, 8, 0, 249, 256, 1},
    {"images/detalle/volver.png", 128, 256, 36, 16, 8, 0, 250, 256, 1},
    {"images/menu-mano/cartel.png", 0, 256, 144, 16, 8, 0, 248, 256, 1},
    {"images/menu-mano/icono-brumel.png", 192, 256, 56, 112, 8, 0, 249, 256, 1},
    {"images/menu-mano/icono-fendrix.png", 192, 256, 56, 112, 8, 0, 249, 256, 1},
};

namespace {

// The HD side of one 4 x 4 block: sums over its pixels, fixed for the run since the
// image and the area's size are.
struct BloqueHd {
    // Colours are summed multiplied by alpha, so ra / a is a mean in which transparent pixels
    // carry no weight.
    int64_t a, ra, ga, ba;
    // Stays 0 when the image is so small that the block maps to no pixel; such a block is skipped
    // later.
    int32_t cuenta;
};

struct EstadoHechas {
    bool activo = false, traza = false;
    int32_t cantidad = 0;
    ImagenHecha filas[HECHAS_FILAS] = {};
    std::vector<BloqueHd> bloques[HECHAS_FILAS];  // empty until first needed
    bool sin_imagen[HECHAS_FILAS] = {};            // the image did not load: no verdict
    std::vector<uint16_t> buffer;
};

EstadoHechas h;

int32_t texeles_por_palabra(int32_t profundidad) { return profundidad == 4 ? 4 : profundidad == 8 ? 2 : 1; }

// Block sums of the pack image for an area of tw x th texels; false when it cannot load.
bool sumas_hd(int32_t fila, int32_t tw, int32_t th) {
    if (!h.bloques[fila].empty()) return true;
    // A failed load is remembered, so the image is not tried again until hechas_iniciar clears the
    // flag.
    if (h.sin_imagen[fila]) return false;
    int32_t w = 0, alto = 0;
    uint8_t *px = packs_cargar_imagen(IMAGENES_HECHAS[fila].ruta, &w, &alto);
    if (!px || w < 1 || alto < 1) {
        free(px);
        h.sin_imagen[fila] = true;
        return false;
    }
    // Rounded up, so a partial block at the right or bottom edge gets its own entry.
    int32_t bx_n = (tw + 3) / 4, by_n = (th + 3) / 4;
    std::vector<BloqueHd> &b = h.bloques[fila];
    b.assign((size_t)bx_n * by_n, BloqueHd{});
    for (int32_t by = 0; by < th; by += 4)
        for (int32_t bx = 0; bx < tw; bx += 4) {
            BloqueHd &s = b[(size_t)(by / 4) * bx_n + bx / 4];
            // Maps the block to image pixels by proportion: with 320 texels and an image 1280
            // wide, the block at bx 4 covers x 16 to 31. The end is clamped to tw for a partial
            // last block, and the 64-bit product avoids overflow.
            int32_t x0 = (int32_t)((int64_t)bx * w / tw), x1 = (int32_t)((int64_t)(bx + 4 < tw ? bx + 4 : tw) * w / tw);
            int32_t y0 = (int32_t)((int64_t)by * alto / th),
                    y1 = (int32_t)((int64_t)(by + 4 < th ? by + 4 : th) * alto / th);
            for (int32_t y = y0; y < y1; y++)
                for (int32_t x = x0; x < x1; x++) {
                    const uint8_t *p = px + ((size_t)y * w + x) * 4;
                    s.a += p[3], s.ra += p[0] * p[3], s.ga += p[1] * p[3], s.ba += p[2] * p[3];
                    s.cuenta++;
                }
        }
    free(px);
    return true;
}

int32_t absoluto(int64_t v) { return (int32_t)(v < 0 ? -v : v); }

}  // namespace

const ImagenHecha *hechas_estado(int32_t fila) { return fila >= 0 && fila < HECHAS_FILAS ? &h.filas[fila] : nullptr; }

// Returns the mean colour distance per block, summed over the three channels, or -1 when there is
// no verdict. area must hold e->ancho * e->alto words without gaps, and indexed depths also need
// the CLUT.
int32_t hechas_diferencia(int32_t fila, ImagenHecha *e, const uint16_t *area, const uint16_t *clut) {
    if (fila < 0 || fila >= HECHAS_FILAS || !e || !area) return -1;
    const FilaHecha &f = IMAGENES_HECHAS[fila];
    int32_t por = texeles_por_palabra(f.profundidad);
    int32_t tw = e->ancho * por, th = e->alto;
    if (th < 1 || tw < 1) return -1;
    if (f.profundidad != 16 && !clut) return -1;
    if (!sumas_hd(fila, tw, th)) return -1;
    const std::vector<BloqueHd> &hd = h.bloques[fila];
    int32_t bx_n = (tw + 3) / 4;
    int64_t suma = 0;
    int32_t contadas = 0, total = 0;
    for (int32_t by = 0; by < th; by += 4)
        for (int32_t bx = 0; bx < tw; bx += 4) {
            total++;
            int32_t todos = 0, no_cero = 0;
            int64_t r = 0, g = 0, b = 0;
            int32_t xf = bx + 4 < tw ? bx + 4 : tw, yf = by + 4 < th ? by + 4 : th;
            for (int32_t y = by; y < yf; y++) {
                const uint16_t *linea = area + (size_t)y * e->ancho;
                for (int32_t x = bx; x < xf; x++) {
                    uint16_t c;
                    if (f.profundidad == 16) c = linea[x];
                    else if (f.profundidad == 8) c = clut[(linea[x >> 1] >> ((x & 1) * 8)) & 0xFF];
                    else c = clut[(linea[x >> 2] >> ((x & 3) * 4)) & 0xF];
                    todos++;
                    // A colour word of 0 counts as empty and stays out of the mean.
                    if (!c) continue;
                    r += (c & 31) * 8, g += ((c >> 5) & 31) * 8, b += ((c >> 10) & 31) * 8;
                    no_cero++;
                }
            }
            const BloqueHd &s = hd[(size_t)(by / 4) * bx_n + bx / 4];
            // Only blocks with enough on both sides count: at least a quarter of the texels
            // non-zero (4 of 16) and a mean alpha of at least a quarter of 255. This also keeps
            // the divisors s.a and no_cero below from being 0.
            if (!todos || !s.cuenta || no_cero * 4 < todos || s.a * 4 < (int64_t)s.cuenta * 255) continue;
            // Five-bit channels were scaled by 8, so full white is 248 against 255 in the image:
            // even a perfect white block adds 7 per channel, 21 in all.
            suma += absoluto(s.ra / s.a - r / no_cero) + absoluto(s.ga / s.a - g / no_cero) +
                    absoluto(s.ba / s.a - b / no_cero);
            contadas++;
        }
    // Too few usable blocks give no verdict. An area of 320 x 240 texels has 4800 blocks, so at
    // least 120 must count.
    if (contadas < 4 || (int64_t)contadas * 40 < total) return -1;
    return (int32_t)(suma / contadas);
}

void hechas_comparar(int32_t fila) {
    if (fila < 0 || fila >= HECHAS_FILAS) return;
    ImagenHecha &e = h.filas[fila];
    const FilaHecha &f = IMAGENES_HECHAS[fila];
    uint64_t ahora = mods_cuadro_contador;
    // One comparison per row and frame, however many primitives draw from it. comparada is needed
    // because cuadro starts at 0 and could equal the current frame by chance.
    if (!e.imagen || (e.comparada && e.cuadro == ahora)) return;
    e.cuadro = ahora;
    e.comparada = 1;
    size_t palabras = (size_t)e.ancho * e.alto;
    // The area and its CLUT share one buffer that only grows; the extra 256 words leave room for
    // the largest palette in the table. It must not be resized after the two pointers are taken.
    if (h.buffer.size() < palabras + 256) h.buffer.resize(palabras + 256);
    uint16_t *area = h.buffer.data(), *clut = area + palabras;
    if (hd_leer_vram_cargas(f.vram_x, f.vram_y, e.ancho, e.alto, area) != 0) return;
    bool indexada = f.profundidad != 16;
    if (indexada && hd_leer_vram_cargas(f.clut_x, f.clut_y, f.entradas_clut, 1, clut) != 0) return;
    uint64_t huella = hd_huella_pixeles(area, e.ancho, e.alto, e.ancho);
    // The palette is mixed in, so a change of colours alone also leads to a new comparison.
    if (indexada) huella ^= 31 * hd_huella_pixeles(clut, f.entradas_clut, 1, f.entradas_clut);
    if (huella != e.huella) {
        e.huella = huella;
        int32_t d = hechas_diferencia(fila, &e, area, indexada ? clut : nullptr);
        // The limit covers three channels together, about 30 each. A result of -1 counts as no
        // match.
        e.coincide = d >= 0 && d < 91;
        if (h.traza || e.coincide)
            REG(2, "imagen hecha %s: %s (diferencia %d, cuadro %llu)", f.ruta,
                e.coincide ? "HD por origen" : "no se parece", d, (unsigned long long)ahora);
    }
    // Runs even when the hash is unchanged, relying on the verdict kept from the earlier
    // comparison.
    if (e.coincide)
        hd_registrar_en_vram(e.imagen, f.vram_x, f.vram_y, e.ancho, e.alto, f.profundidad, f.clut_x, f.clut_y,
                             indexada ? f.entradas_clut : 0, f.sin_reducir);
}

// Can be called again: rows, block sums and load failures are reset first, because they depend on
// the current pack.
void hechas_iniciar(void) {
    h.activo = config_bool("HECHAS", 1);
    h.traza = config_bool("HECHAS_TRAZA", 0);
    h.cantidad = 0;
    for (int32_t i = 0; i < HECHAS_FILAS; i++) {
        h.filas[i] = ImagenHecha{};
        h.bloques[i].clear();
        h.sin_imagen[i] = false;
    }
    if (h.activo && packs_hay())
        for (int32_t i = 0; i < HECHAS_FILAS; i++) {
            const FilaHecha &f = IMAGENES_HECHAS[i];
            IdImagenHd id = packs_imagen(f.ruta);
            int32_t w = 0, alto = 0;
            if (!id || packs_imagen_tamano(id, &w, &alto) != 0 || w < 1 || alto < 1) continue;
            ImagenHecha &e = h.filas[i];
            e.imagen = id;
            // Assumes an image four times the game's size and 8-bit texels, two per word, with
            // rounding: a width of 1280 gives 320 texels, so 160 words.
            e.ancho = f.ancho ? f.ancho : ((w + 2) / 4 + 1) / 2;
            e.alto = f.alto ? f.alto : (alto + 2) / 4;
            h.cantidad++;
        }
    // With no usable row a null hook is passed, so draws do not reach this code.
    mods_gancho_dibujo(1, h.cantidad ? hechas_gancho_dibujo : nullptr, nullptr);
    if (h.cantidad) REG(2, "imágenes hechas del disco con HD en el pack: %d", h.cantidad);
}

void hechas_reiniciar(void) {
    // Clears the hash so that the next read is compared afresh. Image ids, sizes and block sums
    // stay, since they come from the pack and not from VRAM.
    for (ImagenHecha &e : h.filas) e.cuadro = e.huella = 0, e.comparada = 0;
}

uint32_t hechas_gancho_dibujo(PrimitivaDescrita *p, void *) {
    if (!p || !p->texturada) return 0;
    // Turns the primitive's depth code into texels per word and then into bits (4, 8 or 16), the
    // unit the table uses.
    int32_t por = p->profundidad == 0 ? 4 : p->profundidad == 1 ? 2 : 1, bits = 16 / por;
    uint32_t u0 = p->u_min < p->u_max ? p->u_min : p->u_max, u1 = p->u_min < p->u_max ? p->u_max : p->u_min;
    uint32_t v0 = p->v_min < p->v_max ? p->v_min : p->v_max, v1 = p->v_min < p->v_max ? p->v_max : p->v_min;
    // Texture columns become VRAM word columns: at 8 bits, u = 100 on a page at x 640 is word 690.
    int64_t x0 = (int64_t)p->pagina_x + u0 / por, x1 = (int64_t)p->pagina_x + u1 / por;
    int64_t y0 = (int64_t)p->pagina_y + v0, y1 = (int64_t)p->pagina_y + v1;
    for (int32_t i = 0; i < HECHAS_FILAS; i++) {
        const ImagenHecha &e = h.filas[i];
        const FilaHecha &f = IMAGENES_HECHAS[i];
        if (!e.imagen || f.profundidad != bits || (int64_t)p->clut_x != f.clut_x || (int64_t)p->clut_y != f.clut_y)
            continue;
        // Both rectangles include their last column and row, hence the - 1; touching by a single
        // word is enough.
        if (x1 < f.vram_x || x0 > f.vram_x + e.ancho - 1 || y1 < f.vram_y || y0 > f.vram_y + e.alto - 1) continue;
        hechas_comparar(i);
    }
    return 0;
}
