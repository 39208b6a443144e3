/*
 * Builds enlarged pictures of the game's 4-bit font sheet and of one small shadow, and registers
 * them as replacements for those areas of WA_MRG.MRG. The font path unpacks the sheet to one index
 * per byte, scales it by 3 and then by 2 inside each cell, and writes the indices as greys into a
 * canvas; a sheet given by a pack or the editor has its undrawn cells filled from that same
 * result. Registration goes through a short JSON origin handed to packs_registrar_origen. A canvas
 * is filled and refreshed before its image is registered, and a new one frees the earlier canvas
 * of its kind.
 */
#include "mods/letras.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "hd/medios.h"
#include "mods/imagenes.h"
#include "mods/json.h"
#include "mods/manifiesto.h"
#include "mods/mods.h"
#include "mods/packs.h"
#include "nucleo/registro.h"
#include "plataforma/config.h"

static const char ETIQUETA[] = "mods";

namespace {

constexpr int HOJA = 256, SUAVE = HOJA * 6;
// In game pixels; the enlarged shadow is 48 x 8 = 384 wide and 56 x 8 = 448 high.
constexpr int SOMBRA_ANCHO = 48, SOMBRA_ALTO = 56, SOMBRA_ESCALA = 8;
// 64 words of 16 bits hold 256 pixels of 4 bits, so a row of the sheet takes 128 bytes.
const char ORIGEN_FUENTE[] = "{\"archive\":\"WA_MRG.MRG\",\"offset\":%u,\"words\":64,\"rows\":256,\"bpp\":4}";

// One canvas of each kind at a time: a new one frees the previous.
IdImagenHd lienzo_suaves, lienzo_completada, lienzo_sombra;

// Frees the old canvas before asking for the new one, so an id kept from an earlier call is stale
// afterwards. The slot takes whatever lienzo_crear returns, and callers test it for 0.
IdImagenHd nuevo_lienzo(IdImagenHd &guardado, int ancho, int alto) {
    if (guardado) lienzo_liberar(guardado);
    guardado = lienzo_crear(ancho, alto);
    return guardado;
}

// Half-open box: x1 and y1 are the first column and row past the cell.
struct Celda {
    int x0, y0, x1, y1;
};

// The font cell of image pixel (x, y) at scale f, in image pixels: 8 x 12 above row 72
// of the sheet, 16 x 16 from there down.
inline Celda celda(int x, int y, int f) {
    // Works in sheet pixels and multiplies back at the end. Image pixel (50, 220) at scale 3 is
    // sheet pixel (16, 73), in the cell at (16, 72), so the box is 48, 216, 96, 264.
    int xs = x / f, ys = y / f, cx, cy, w, h;
    if (ys < 72) cx = xs / 8 * 8, cy = ys / 12 * 12, w = 8, h = 12;
    else cx = xs / 16 * 16, cy = 72 + (ys - 72) / 16 * 16, w = 16, h = 16;
    return {cx * f, cy * f, (cx + w) * f, (cy + h) * f};
}

// A neighbour outside the image or outside the centre's cell reads as 0, so a glyph
// never bleeds into the next one.
inline uint8_t vecino(const uint8_t *img, int ancho, int alto, const Celda &c, int x, int y) {
    // The image test is not covered by the cell test: rows of 16 counted from 72 put the last cell
    // at 248, and its box reaches 264 on a sheet of 256 rows.
    if (x < 0 || y < 0 || x >= ancho || y >= alto || x < c.x0 || x >= c.x1 || y < c.y0 || y >= c.y1) return 0;
    return img[(size_t)y * ancho + x];
}

// The game's sheet, one index per byte; null when the file is short or does not read.
uint8_t *hoja_juego(void) {
    const uint8_t *d = nullptr;
    uint32_t tamano = 0;
    // On success d points to the start of the file's buffer, not of the range, so the offset is
    // added again when indexing. The minimum size is exactly where the sheet ends: 0xB48000 +
    // 0x8000.
    if (packs_disco_rango("WA_MRG.MRG", FUENTE_DESPLAZAMIENTO, HOJA * HOJA / 2, &d, &tamano) != 0 ||
        tamano < FUENTE_MRG_MINIMO)
        return nullptr;
    uint8_t *hoja = static_cast<uint8_t *>(malloc(HOJA * HOJA));
    if (!hoja) return nullptr;
    // The low nibble is the left pixel: byte 0x3A gives index 10, then 3.
    for (int i = 0; i < HOJA * HOJA; i++) hoja[i] = (d[FUENTE_DESPLAZAMIENTO + i / 2] >> (4 * (i & 1))) & 15;
    return hoja;
}

// 1536 x 1536 indices: Scale3x then Scale2x of the game's sheet.
uint8_t *hoja_suave(void) {
    uint8_t *hoja = hoja_juego();
    if (!hoja) return nullptr;
    uint8_t *x3 = packs_escalar3x(hoja, HOJA, HOJA, 1);
    free(hoja);
    if (!x3) return nullptr;
    // The input is now three times the sheet, so f is 3 here; with 1 the cell borders would fall
    // in the wrong places and glyphs would mix.
    uint8_t *x6 = packs_escalar2x(x3, HOJA * 3, HOJA * 3, 3);
    free(x3);
    return x6;
}

void gris(uint8_t *p, int g) { p[0] = p[1] = p[2] = (uint8_t)g, p[3] = 255; }

// Describes the font area as JSON text so that it passes through the same checks and hashing as a
// manifest entry. The last argument, 1, marks the image as palette indices.
int registrar_fuente(IdImagenHd imagen, char *error, size_t tamano_error) {
    char origen[160];
    int n = snprintf(origen, sizeof origen, ORIGEN_FUENTE, FUENTE_DESPLAZAMIENTO);
    DocumentoJson *doc = json_leer_texto(origen, (size_t)n, error, tamano_error);
    int r = doc ? packs_registrar_origen(json_raiz(doc), imagen, error, tamano_error, 1) : -1;
    json_liberar(doc);
    return r;
}

void mensaje_de(char *mensaje, size_t tamano, const char *texto) {
    if (tamano) snprintf(mensaje, tamano, "%s", texto);
}

}  // namespace

// Each pixel becomes a 3 x 3 block chosen from itself and its neighbours in the same cell. Indices
// are copied, not blended, so the result holds no index that was not in the input, apart from the
// 0 read beyond a border.
uint8_t *packs_escalar3x(const uint8_t *img, int ancho, int alto, int f) {
    if (!img || ancho < 1 || alto < 1 || f < 1) return nullptr;
    const int sa = ancho * 3;
    uint8_t *sal = static_cast<uint8_t *>(malloc((size_t)sa * (size_t)alto * 3));
    if (!sal) return nullptr;
    for (int y = 0; y < alto; y++)
        for (int x = 0; x < ancho; x++) {
            Celda c = celda(x, y, f);
            auto v = [&](int dx, int dy) { return vecino(img, ancho, alto, c, x + dx, y + dy); };
            uint8_t p1 = v(-1, -1), p2 = v(0, -1), p3 = v(1, -1), p4 = v(-1, 0), p5 = img[(size_t)y * ancho + x],
                    p6 = v(1, 0), p7 = v(-1, 1), p8 = v(0, 1), p9 = v(1, 1);
            uint8_t o[9];
            // Equal opposite neighbours mean there is no diagonal to follow, so the block stays
            // flat. Past this test p2 differs from p8 and p4 from p6.
            if (p2 == p8 || p4 == p6) {
                memset(o, p5, 9);
            } else {
                // A corner takes the colour of its two adjacent sides when they agree: with p2 =
                // p4 = 15 and p5 = p6 = p8 = 0, the top left becomes 15 and the other corners stay
                // 0.
                o[0] = p4 == p2 ? p4 : p5;
                // A middle output also looks at the far corner: it changes when a diagonal touches
                // it and that corner differs from the centre, which keeps thin strokes from
                // thickening.
                o[1] = (p4 == p2 && p5 != p3) || (p2 == p6 && p5 != p1) ? p2 : p5;
                o[2] = p2 == p6 ? p6 : p5;
                o[3] = (p4 == p2 && p5 != p7) || (p4 == p8 && p5 != p1) ? p4 : p5;
                o[4] = p5;
                o[5] = (p2 == p6 && p5 != p9) || (p8 == p6 && p5 != p3) ? p6 : p5;
                o[6] = p4 == p8 ? p4 : p5;
                o[7] = (p4 == p8 && p5 != p9) || (p8 == p6 && p5 != p7) ? p8 : p5;
                o[8] = p8 == p6 ? p6 : p5;
            }
            // k counts the block row by row: k = 5 is row 1, column 2.
            for (int k = 0; k < 9; k++) sal[(size_t)(y * 3 + k / 3) * sa + x * 3 + k % 3] = o[k];
        }
    return sal;
}

// Same cell rule as packs_escalar3x, but each pixel becomes 2 x 2 and the diagonal neighbours are
// not needed.
uint8_t *packs_escalar2x(const uint8_t *img, int ancho, int alto, int f) {
    if (!img || ancho < 1 || alto < 1 || f < 1) return nullptr;
    const int sa = ancho * 2;
    uint8_t *sal = static_cast<uint8_t *>(malloc((size_t)sa * (size_t)alto * 2));
    if (!sal) return nullptr;
    for (int y = 0; y < alto; y++)
        for (int x = 0; x < ancho; x++) {
            Celda c = celda(x, y, f);
            uint8_t p5 = img[(size_t)y * ancho + x], p2 = vecino(img, ancho, alto, c, x, y - 1),
                    p4 = vecino(img, ancho, alto, c, x - 1, y), p6 = vecino(img, ancho, alto, c, x + 1, y),
                    p8 = vecino(img, ancho, alto, c, x, y + 1);
            // a and b are the upper and lower output rows of this pixel's block.
            uint8_t *a = sal + (size_t)(2 * y) * sa + 2 * x, *b = a + sa;
            if (p2 == p8 || p4 == p6) {
                a[0] = a[1] = b[0] = b[1] = p5;
            } else {
                a[0] = p4 == p2 ? p4 : p5;
                a[1] = p2 == p6 ? p6 : p5;
                b[0] = p4 == p8 ? p4 : p5;
                b[1] = p8 == p6 ? p6 : p5;
            }
        }
    return sal;
}

// Returns a canvas with the sheet plus the game's smoothed glyphs in the cells it left undrawn.
// Returns 0 when the scale or size is wrong, something cannot be loaded, or no cell needed
// filling; callers then use the sheet's own file.
IdImagenHd packs_letras_completar(const char *ruta_hoja, int s) {
    if (!ruta_hoja || s < 1 || s > 8) return 0;
    int32_t w = 0, h = 0;
    uint8_t *hd = imagen_cargar(ruta_hoja, &w, &h);
    if (!hd || w != HOJA * s || h != HOJA * s) {
        free(hd);
        return 0;
    }
    uint8_t *juego = hoja_juego();
    uint8_t *suave = juego ? hoja_suave() : nullptr;
    if (!suave) {
        free(hd);
        free(juego);
        return 0;
    }
    const size_t fila = (size_t)w * 4;
    int llenas = 0;
    // Cells are 12 rows high up to row 72 and 16 after it. The walk ends at row 248, where a
    // further cell would pass 256, so the last eight rows are not completed.
    for (int y = 0;;) {
        int cw = y < 72 ? 8 : 16, ch = y < 72 ? 12 : 16;
        if (y + ch > HOJA) break;
        for (int x = 0; x + cw <= HOJA; x += cw) {
            bool vacia = true;
            for (int j = y; j < y + ch && vacia; j++)
                for (int i = x; i < x + cw && vacia; i++) vacia = juego[j * HOJA + i] == 0;
            // A cell that is blank in the game's sheet has nothing to lend, so it stays as the HD
            // sheet has it.
            if (vacia) continue;
            bool dibujada = false;
            for (int j = y * s; j < (y + ch) * s && !dibujada; j++)
                for (int i = x * s; i < (x + cw) * s && !dibujada; i++) {
                    const uint8_t *p = hd + j * fila + (size_t)i * 4;
                    // Levels are 17 x index, so 9 is the first grey nearer to index 1 than to
                    // index 0. One opaque pixel that bright marks the whole cell as drawn.
                    dibujada = p[3] >= 128 && p[0] >= 9;
                }
            if (dibujada) continue;
            // Nearest sampling from the 6x sheet to scale s: at s = 4, row 10 reads smooth row 10
            // x 6 / 4 = 15. The whole cell is overwritten, alpha included.
            for (int j = y * s; j < (y + ch) * s; j++)
                for (int i = x * s; i < (x + cw) * s; i++)
                    gris(hd + j * fila + (size_t)i * 4, 17 * suave[(size_t)(j * 6 / s) * SUAVE + i * 6 / s]);
            llenas++;
        }
        y += ch;
    }
    free(juego);
    free(suave);
    IdImagenHd id = 0;
    // With nothing filled, the previous completed canvas is left alone and 0 is returned.
    if (llenas && nuevo_lienzo(lienzo_completada, w, h)) {
        id = lienzo_completada;
        uint8_t *dst = lienzo_pixeles(id, nullptr, nullptr);
        // The red channel alone carries the index. Transparent pixels become index 0, and the
        // canvas ends up fully opaque.
        for (size_t i = 0; i < (size_t)w * h; i++) gris(dst + i * 4, hd[i * 4 + 3] >= 128 ? hd[i * 4] : 0);
        hd_refrescar_imagen(id);
        REG(2, "letras HD: %d celdas que la hoja HD no traía se completaron con la letra del juego suavizada", llenas);
    }
    free(hd);
    return id;
}

int packs_cargar_letras(int p) {
    if (p < 0 || p >= packs_cuenta) return 0;
    const Pack &pack = packs_tabla[p];
    char carpeta[1200], ruta[1300];
    packs_unir_ruta(carpeta, sizeof carpeta, pack.carpeta, "letras-hd");
    packs_unir_ruta(ruta, sizeof ruta, carpeta, "letras-hd.json");
    if (!packs_existe(ruta) || !config_bool("LETRAS_HD", 1)) return 0;
    char error[256] = "";
    DocumentoJson *doc = json_leer_archivo(ruta, error, sizeof error);
    if (!doc) {
        mods_aviso("pack %s: letras-hd.json no se pudo leer: %s", pack.id, error);
        return 0;
    }
    const ValorJson *raiz = json_raiz(doc);
    // A missing key or one of another type gives the default, so v is not dereferenced unless it
    // is a number.
    auto entero = [&](const char *clave, int64_t defecto) {
        const ValorJson *v = json_miembro(raiz, clave);
        return json_es_tipo(v, JSON_NUMERO) ? v->numero : defecto;
    };
    auto texto = [&](const char *clave, const char *defecto) {
        const ValorJson *v = json_miembro(raiz, clave);
        return json_es_tipo(v, JSON_TEXTO) ? v->texto : defecto;
    };
    int64_t ancho = entero("width", 256), alto = entero("height", 256), offset = entero("offset", -1),
            escala = entero("scale", 0);
    // Copied into strings because the next line frees the arena that holds both texts.
    std::string hoja = texto("sheet", "hoja.png"), archivo = texto("archive", "WA_MRG.MRG");
    json_liberar(doc);
    if (escala < 1) escala = 4;
    // The sheet's name comes from the pack: it must stay inside letras-hd/.
    if (!packs_ruta_segura(hoja.c_str())) {
        mods_aviso("pack %s: letras HD: %s", pack.id, "ruta fuera del pack");
        return 0;
    }
    char hoja_ruta[1500];
    packs_unir_ruta(hoja_ruta, sizeof hoja_ruta, carpeta, hoja.c_str());
    // A 16-bit word holds four 4-bit pixels, so the width must divide by 4: 256 pixels are 64
    // words.
    if (!packs_existe(hoja_ruta) || ancho <= 0 || ancho % 4 || alto < 1 || ancho > INT32_MAX || alto > INT32_MAX) return 0;
    // An escaped byte can grow to six, and json_escapar stops when fewer than 8 bytes remain, so a
    // name of the permitted length fits whole.
    char nombre[DISCO_NOMBRE_MAX * 6 + 8];
    json_escapar(nombre, sizeof nombre, archivo.c_str());
    char origen[1200];
    int n = snprintf(origen, sizeof origen, "{\"archive\":\"%s\",\"offset\":%lld,\"words\":%lld,\"rows\":%lld,\"bpp\":4}",
                     nombre, (long long)offset, (long long)(ancho / 4), (long long)alto);
    // A scale above 8 is passed as 0, which packs_letras_completar refuses at once; the sheet is
    // then used as it is.
    IdImagenHd imagen = packs_letras_completar(hoja_ruta, escala > 8 ? 0 : (int)escala);
    if (!imagen) {
        imagen = packs_ruta_imagen_pack((uint32_t)p, ("letras-hd/" + hoja).c_str(), hoja_ruta);
        packs_refrescar(imagen);
    }
    char motivo[160] = "";
    doc = json_leer_texto(origen, (size_t)n, motivo, sizeof motivo);
    int r = doc && imagen ? packs_registrar_origen(json_raiz(doc), imagen, motivo, sizeof motivo, 1) : -1;
    json_liberar(doc);
    if (r != 0) {
        mods_aviso("pack %s: letras HD: %s", pack.id, motivo);
        return 0;
    }
    REG(2, "pack %s: letras HD (%s, índices por la CLUT del juego)", pack.id, hoja.c_str());
    return 1;
}

// Returns 1 once the smoothed sheet is registered, 0 when the option is off or a step fails.
int packs_letras_suaves(void) {
    if (!config_bool("LETRAS_SUAVES", 1)) return 0;
    uint8_t *suave = hoja_suave();
    if (!suave) return 0;
    IdImagenHd id = nuevo_lienzo(lienzo_suaves, SUAVE, SUAVE);
    uint8_t *p = id ? lienzo_pixeles(id, nullptr, nullptr) : nullptr;
    // 17 spreads the indices over the full range: 0 stays 0, 1 is 17 and 15 is 255.
    if (p)
        for (size_t i = 0; i < (size_t)SUAVE * SUAVE; i++) gris(p + i * 4, 17 * suave[i]);
    free(suave);
    if (!p) return 0;
    hd_refrescar_imagen(id);
    char error[160];
    if (registrar_fuente(id, error, sizeof error) != 0) return 0;
    REG(2, "letras suaves: hoja del juego ×6 (Scale3x+Scale2x por celda, índices por la CLUT)");
    return 1;
}

int packs_sombra_suave(void) {
    if (!config_bool("SOMBRA_SUAVE", 1)) return 0;
    const uint8_t *d = nullptr;
    uint32_t tamano = 0;
    const int64_t inicio = SOMBRA_DESPLAZAMIENTO, largo = (int64_t)SOMBRA_ALTO * 128;
    // Both calls set d to the start of the same buffer, so pixels and palette are indexed from it
    // with file offsets. The minimum size is the palette's end, 0xB83020 + 32.
    if (packs_disco_rango("WA_MRG.MRG", inicio, largo, &d, &tamano) != 0 || tamano < SOMBRA_MRG_MINIMO ||
        packs_disco_rango("WA_MRG.MRG", SOMBRA_PALETA, 32, &d, &tamano) != 0)
        return 0;
    // Transparent pixels sample as black unless the bleed gives them a neighbour's colour.
    double color[SOMBRA_ALTO][SOMBRA_ANCHO][3] = {};
    bool opaco[SOMBRA_ALTO][SOMBRA_ANCHO] = {};
    for (int y = 0; y < SOMBRA_ALTO; y++)
        for (int x = 0; x < SOMBRA_ANCHO; x++) {
            // Rows are 128 bytes apart and column 128 is byte 64: pixel (5, 2) is at 256 + 64 + 2
            // = 322 from the start, in the high nibble.
            uint8_t b = d[inicio + y * 128 + 64 + x / 2];
            int i = (b >> (4 * (x & 1))) & 15;
            uint16_t c = (uint16_t)(d[SOMBRA_PALETA + 2 * i] | d[SOMBRA_PALETA + 2 * i + 1] << 8);
            // Index 0 and colour 0 both count as transparent.
            opaco[y][x] = i != 0 && c != 0;
            if (opaco[y][x])
                for (int k = 0; k < 3; k++) color[y][x][k] = ((c >> (5 * k)) & 31) * 255.0 / 31;
        }
    static const int VECINOS[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};  // right, left, below, above
    for (int y = 0; y < SOMBRA_ALTO; y++)
        for (int x = 0; x < SOMBRA_ANCHO; x++) {
            // opaco is not updated by the copy, so the bleed reaches exactly one pixel and does
            // not depend on the scan order.
            if (opaco[y][x]) continue;
            for (const auto &v : VECINOS) {
                int nx = x + v[0], ny = y + v[1];
                if (nx < 0 || ny < 0 || nx >= SOMBRA_ANCHO || ny >= SOMBRA_ALTO || !opaco[ny][nx]) continue;
                memcpy(color[y][x], color[ny][nx], sizeof color[y][x]);
                break;
            }
        }
    const int W = SOMBRA_ANCHO * SOMBRA_ESCALA, H = SOMBRA_ALTO * SOMBRA_ESCALA;
    IdImagenHd id = nuevo_lienzo(lienzo_sombra, W, H);
    uint8_t *p = id ? lienzo_pixeles(id, nullptr, nullptr) : nullptr;
    if (!p) return 0;
    for (int Y = 0; Y < H; Y++) {
        // Samples at pixel centres: Y = 0 maps to -0.4375, giving y0 = -1 and fy = 0.5625.
        double sy = (Y + 0.5) / SOMBRA_ESCALA - 0.5, fy;
        int y0 = (int)std::floor(sy);
        fy = sy - y0;
        // y1 is taken before y0 is clamped. In the other order, the top edge would blend in row 1
        // instead of repeating row 0.
        int y1 = std::min(y0 + 1, SOMBRA_ALTO - 1);
        y0 = std::min(std::max(y0, 0), SOMBRA_ALTO - 1);
        for (int X = 0; X < W; X++) {
            double sx = (X + 0.5) / SOMBRA_ESCALA - 0.5, fx;
            int x0 = (int)std::floor(sx);
            fx = sx - x0;
            int x1 = std::min(x0 + 1, SOMBRA_ANCHO - 1);
            x0 = std::min(std::max(x0, 0), SOMBRA_ANCHO - 1);
            uint8_t *o = p + ((size_t)Y * W + X) * 4;
            for (int k = 0; k < 3; k++) {
                double arriba = color[y0][x0][k] * (1 - fx) + color[y0][x1][k] * fx;
                double abajo = color[y1][x0][k] * (1 - fx) + color[y1][x1][k] * fx;
                double v = arriba * (1 - fy) + abajo * fy;
                o[k] = v < 0 ? 0 : v > 255 ? 255 : (uint8_t)(int)(v + 0.5);
            }
            o[3] = 255;
        }
    }
    hd_refrescar_imagen(id);
    char origen[240], error[160];
    // The stride of 64 words is given because a row is 12 words wide but the next starts 128 bytes
    // later. This image holds real colours, so it is registered with indices 0 and with its
    // palette.
    int n = snprintf(origen, sizeof origen,
                     "{\"archive\":\"WA_MRG.MRG\",\"offset\":%u,\"words\":%d,\"rows\":%d,\"bpp\":4,\"stride\":%d,"
                     "\"clut_offset\":%u,\"clut_entries\":%d}",
                     SOMBRA_DESPLAZAMIENTO + 64, SOMBRA_ANCHO / 4, SOMBRA_ALTO, 64, SOMBRA_PALETA, 16);
    DocumentoJson *doc = json_leer_texto(origen, (size_t)n, error, sizeof error);
    int r = doc ? packs_registrar_origen(json_raiz(doc), id, error, sizeof error, 0) : -1;
    json_liberar(doc);
    if (r != 0) return 0;
    REG(2, "sombra de las cartas del campo: versión suave (×8)");
    return 1;
}

// Takes "suaves", a sheet's path, or nothing for the packs' own letters. Returns -1 on failure, 0
// when no letters were registered, and otherwise 1 or the number of packs that supplied some.
int packs_letras_recargar(const char *ruta, char *mensaje, size_t tamano) {
    if (tamano) mensaje[0] = 0;
    // Emptied here so the disc is read anew, and again at the end to release the buffers.
    packs_vaciar_disco();
    int r;
    if (ruta && strcmp(ruta, "suaves") == 0) {
        r = packs_letras_suaves();
        mensaje_de(mensaje, tamano, r ? "letras suaves (la hoja del disco ampliada)" : "sin letras HD (LETRAS_SUAVES=0)");
    } else if (ruta && *ruta) {
        if (!packs_existe(ruta)) {
            if (tamano) snprintf(mensaje, tamano, "no existe %s", ruta);
            return -1;
        }
        packs_asegurar_vivo();
        int32_t w = 0, h = 0;
        IdImagenHd id = 0;
        // The scale comes from the width: 1024 / 256 = 4. packs_letras_completar checks the height
        // and the upper limit.
        if (imagen_tamano(ruta, &w, &h) == 0 && w >= HOJA && w % HOJA == 0) id = packs_letras_completar(ruta, w / HOJA);
        if (!id) {
            id = packs_ruta_imagen_pack(0, ruta, ruta);
            packs_refrescar(id);
        }
        if (id && registrar_fuente(id, mensaje, tamano) == 0) {
            if (tamano) snprintf(mensaje, tamano, "letras HD del editor (imagen %u)", (unsigned)id);
            r = 1;
        } else {
            r = -1;
        }
    } else {
        r = 0;
        for (int i = 0; i < packs_cuenta; i++) r += packs_cargar_letras(i);
        // The soft letters are the fallback, made when no pack registered any.
        if (r == 0) {
            r = packs_letras_suaves();
            mensaje_de(mensaje, tamano,
                       r ? "letras suaves (la hoja del disco ampliada)" : "sin letras HD (LETRAS_SUAVES=0)");
        } else {
            mensaje_de(mensaje, tamano, "letras HD del pack");
        }
    }
    packs_vaciar_disco();
    hd_reexaminar_vram();
    return r;
}
