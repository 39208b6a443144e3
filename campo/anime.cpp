// Anime card faces: the mod's layout block, the pack's class templates, star, emblems
// and digits font, the face composer and the 32-place atlas of composed faces.
#include "campo/anime.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "campo/campo.h"
#include "campo/cartas.h"
#include "dispositivos/archivo.h"
#include "hd/fuente_segura.h"
#include "hd/medios.h"
#include "mods/imagenes.h"
#include "mods/modjson.h"
#include "mods/mods.h"
#include "mods/packs.h"
#include "nucleo/registro.h"
#include "plataforma/config.h"

// Static functions only: other folders carry their own copy of stb_truetype.
#define STBTT_STATIC
#define STB_TRUETYPE_IMPLEMENTATION
#include <stb/stb_truetype.h>

static const char ETIQUETA[] = "mods";

AjustesCartaAnime anime_ajustes;
bool anime_prueba_sin_buffer = false;

namespace {

// The feature's single owner of pixels, font and canvases. anime_reiniciar replaces it whole after
// releasing what it holds, so a new owned pointer or canvas here also needs its release there.
struct EstadoAnime {
    ImagenRgba plantillas[ANIME_CLASES_MAX];
    ImagenRgba estrella;
    // Entries 0 to 5 are indexed by a card's own attribute; entry 6 is used for classes flagged in
    // dios.
    ImagenRgba atributos[7];
    IdImagenHd dorso;
    // stb_truetype keeps pointers into this file data instead of copying it, so the bytes must
    // live as long as fuente is used.
    uint8_t *fuente_bytes;
    stbtt_fontinfo fuente;
    bool hay_fuente;
    IdImagenHd atlas, brillo, insignias;
    // Record p describes the face held at place p of the atlas canvas; the two must change
    // together.
    LugarAtlas lugares[ATLAS_LUGARES];
    // Rises on every hit and every new face, so the smallest uso among the records is the least
    // recently used place.
    uint64_t contador_uso;
    uint64_t composiciones;
    uint8_t *buffer;
};
EstadoAnime anime;

// Leaves a null pointer and zero size behind, so releasing the same image twice does nothing the
// second time.
void liberar_imagen(ImagenRgba *i) {
    free(i->pixeles);
    *i = ImagenRgba{};
}

// The old image goes first, so a failed load leaves the entry empty rather than stale. Drawing
// code tests pixeles to tell.
void cargar_imagen(ImagenRgba *i, const char *ruta) {
    liberar_imagen(i);
    int32_t w = 0, h = 0;
    uint8_t *p = packs_cargar_imagen(ruta, &w, &h);
    if (!p) return;
    if (w < 1 || h < 1) {
        free(p);
        return;
    }
    *i = ImagenRgba{p, w, h};
}

// Cut at a whole UTF-8 character so a stored name is never an invalid sequence.
void copiar_nombre(char *destino, size_t max, const char *origen) {
    // max leaves out the terminator, so destino needs max + 1 bytes. With max 15 and a two-byte
    // character at bytes 14 and 15, origen[15] is a continuation byte, n steps back to 14 and the
    // whole character is dropped.
    size_t n = strlen(origen);
    if (n > max) {
        n = max;
        while (n > 0 && ((unsigned char)origen[n] & 0xC0) == 0x80) n--;
    }
    memcpy(destino, origen, n);
    destino[n] = 0;
}

// A missing or non-numeric value gives the default. The 64-bit value is clamped before narrowing,
// so a huge number saturates instead of wrapping.
int32_t entero(const ValorJson *bloque, const char *ruta, int32_t defecto) {
    const ValorJson *v = json_ruta(bloque, ruta);
    if (!v || !json_es_tipo(v, JSON_NUMERO)) return defecto;
    int64_t x = json_entero(v, defecto);
    return (int32_t)std::clamp<int64_t>(x, INT32_MIN, INT32_MAX);
}

// Layout values are thousandths of the face: px(500) is 114 pixels of the 228 width, and py(500)
// is 166.5 of the 333 height.
float px(int32_t milesimas) { return milesimas * (float)ANIME_CARA_ANCHO / 1000.0f; }
float py(int32_t milesimas) { return milesimas * (float)ANIME_CARA_ALTO / 1000.0f; }

void pegar_entera(uint8_t *buffer, const ImagenRgba &i, float x, float y, float w, float h) {
    if (!i.pixeles) return;
    anime_pegar_imagen(buffer, ANIME_CARA_ANCHO, ANIME_CARA_ALTO, i.pixeles, i.ancho, i.alto, 0, 0, (float)i.ancho,
                       (float)i.alto, x, y, w, h);
}

// A card flagged x000 shows the literal text whatever its value. Otherwise the value is read as
// signed, so one that went below zero shows as 0.
void dibujar_cifra(uint8_t *buffer, bool x000, uint32_t valor, const CajaDiseno &c) {
    char texto[16];
    if (x000) snprintf(texto, sizeof texto, "X000");
    else snprintf(texto, sizeof texto, "%d", (int32_t)valor < 0 ? 0 : (int32_t)valor);
    anime_dibujar_numero(buffer, ANIME_CARA_ANCHO, ANIME_CARA_ALTO, texto, px(c.x), py(c.y), px(c.w), py(c.h),
                         py(anime_ajustes.numeros_alto), (uint32_t)anime_ajustes.tinta);
}

}  // namespace

// ---- Settings ----

void anime_leer_caja(const ValorJson *bloque, const char *nombre, CajaDiseno *caja, int32_t x, int32_t y, int32_t w,
                     int32_t h) {
    char ruta[64];
    snprintf(ruta, sizeof ruta, "diseno.%s.x", nombre);
    caja->x = entero(bloque, ruta, x);
    snprintf(ruta, sizeof ruta, "diseno.%s.y", nombre);
    caja->y = entero(bloque, ruta, y);
    snprintf(ruta, sizeof ruta, "diseno.%s.w", nombre);
    caja->w = entero(bloque, ruta, w);
    snprintf(ruta, sizeof ruta, "diseno.%s.h", nombre);
    caja->h = entero(bloque, ruta, h);
}

int anime_leer_diseno(void) {
    AjustesCartaAnime &a = anime_ajustes;
    // Every early return below leaves all settings at zero. Fields that do not come from the
    // layout, such as traza and sin_bandeja, must therefore be set after this call.
    memset(&a, 0, sizeof a);
    if (!mod_ajustes.documento) return 0;
    const ValorJson *b = json_ruta(json_raiz(mod_ajustes.documento), "pantallas.cartaAnime");
    if (!b || !json_es_tipo(b, JSON_OBJETO)) return 0;
    const ValorJson *activa = json_miembro(b, "activa");
    // Only a real boolean true turns the feature on; a number or a text in its place counts as
    // off.
    if (!activa || !json_es_tipo(activa, JSON_BOOL) || !json_bool(activa, 0)) return 0;

    const ValorJson *forma = json_miembro(b, "forma");
    const char *f = forma && json_es_tipo(forma, JSON_TEXTO) ? json_texto(forma, "estirar") : "estirar";
    // Anything but the exact word "angostar" means stretched, including a missing or non-text
    // value.
    a.forma = strcmp(f, "angostar") == 0 ? 0 : 1;
    a.proporcion = entero(b, "diseno.proporcion", 1461);
    // The fallback boxes are in thousandths of the face, x and w of its width, y and h of its
    // height.
    anime_leer_caja(b, "arte", &a.arte, 18, 9, 964, 706);
    anime_leer_caja(b, "cajaAtk", &a.caja_atk, 79, 853, 386, 105);
    anime_leer_caja(b, "cajaDef", &a.caja_def, 539, 853, 377, 105);
    a.estrellas_cx = entero(b, "diseno.estrellas.cx", 421);
    a.estrellas_cy = entero(b, "diseno.estrellas.cy", 802);
    a.estrellas_d = entero(b, "diseno.estrellas.d", 64);
    a.estrellas_paso = entero(b, "diseno.estrellas.paso", 66);
    a.atributo_cx = entero(b, "diseno.atributo.cx", 860);
    a.atributo_cy = entero(b, "diseno.atributo.cy", 802);
    a.atributo_d = entero(b, "diseno.atributo.d", 105);
    a.numeros_alto = entero(b, "diseno.numeros.alto", 66);
    a.mano_x = entero(b, "mano.x", 0);
    a.mano_y = entero(b, "mano.y", 0);
    a.mano_tamano = entero(b, "mano.tamano", 100);
    // Packed as 0xRRGGBB: the default is red 20, green 16, blue 14.
    a.tinta = entero(b, "tinta", 0x14100E);

    const ValorJson *nombres = json_miembro(b, "clasesNombres");
    uint32_t n = json_es_tipo(nombres, JSON_LISTA) ? std::min<uint32_t>(json_largo(nombres), ANIME_CLASES_MAX) : 0;
    for (uint32_t i = 0; i < n; i++) {
        const ValorJson *e = json_elemento(nombres, i);
        // A non-text entry becomes "normal" instead of being skipped, because the position in this
        // list is the class number that the card table refers to.
        const char *nombre = json_es_tipo(e, JSON_TEXTO) ? json_texto(e, "normal") : "normal";
        copiar_nombre(a.clases[i], sizeof a.clases[i] - 1, nombre);
        // The flags compare the full name from the document, not the stored copy, which is cut to
        // 15 bytes.
        a.dios[i] = !strcmp(nombre, "drelkavi") || !strcmp(nombre, "marvostel") || !strcmp(nombre, "tolmerix");
        // For these classes anime_componer stops after the template: no stars, emblem or numbers.
        a.sin_numeros[i] = !strcmp(nombre, "magia") || !strcmp(nombre, "trampa") || !strcmp(nombre, "equipo");
    }
    a.cantidad_clases = (int32_t)n;
    const ValorJson *clases = json_miembro(b, "clases");
    uint32_t m = json_es_tipo(clases, JSON_LISTA) ? std::min<uint32_t>(json_largo(clases), ANIME_CARTAS) : 0;
    for (uint32_t i = 0; i < m; i++) {
        int64_t c = json_entero(json_elemento(clases, i), 0);
        // The list counts from 0 and cards from 1, so element 0 belongs to card 1. A class outside
        // the n names read above falls back to class 0.
        a.clase_de_carta[i + 1] = (uint8_t)(c >= 0 && c < (int64_t)n ? c : 0);
    }
    const ValorJson *x000 = json_miembro(b, "x000");
    uint32_t k = json_es_tipo(x000, JSON_LISTA) ? json_largo(x000) : 0;
    for (uint32_t i = 0; i < k; i++) {
        int64_t c = json_entero(json_elemento(x000, i), 0);
        if (c >= 1 && c <= ANIME_CARTAS) a.x000[c] = 1;
    }
    // With no class names there is no template to compose with, so the caller treats this like a
    // disabled feature even though the layout was read.
    return n > 0 ? 1 : 0;
}

// ---- Pack images and the font ----

int anime_cargar_plantillas(void) {
    // Only a missing class template makes the result 0. The loop still goes on, so each missing
    // file gets its own notice. Star, back, emblems and font are optional.
    int bien = 1;
    char ruta[1100];
    for (int32_t i = 0; i < anime_ajustes.cantidad_clases; i++) {
        snprintf(ruta, sizeof ruta, "images/carta-anime/plantilla-%s.png", anime_ajustes.clases[i]);
        cargar_imagen(&anime.plantillas[i], ruta);
        if (!anime.plantillas[i].pixeles) {
            mods_aviso("cartas anime: el pack no trae %s", ruta);
            bien = 0;
        }
    }
    cargar_imagen(&anime.estrella, "images/carta-anime/estrella.png");
    anime.dorso = packs_imagen("images/carta-anime/dorso.png");
    for (int i = 0; i < 7; i++) {
        snprintf(ruta, sizeof ruta, "images/carta-anime/atributo-%d.png", i);
        cargar_imagen(&anime.atributos[i], ruta);
    }

    const char *carpeta = packs_carpeta();
    int n = snprintf(ruta, sizeof ruta, "%s/fuentes/numeros-carta.ttf", carpeta ? carpeta : "");
    if (n < 0 || (size_t)n >= sizeof ruta) {
        // A longer folder would be cut into some other path: refused, never truncated.
        mods_aviso("cartas anime: sin letra para los números (%s)", "ruta demasiado larga");
        return bien;
    }
    if (!anime_abrir_fuente(ruta)) mods_aviso("cartas anime: sin letra para los números (%s)", ruta);
    return bien;
}

// The previous font is dropped before the new one is tried, so a failure leaves the feature
// without digits, and hay_fuente tells the drawing code so.
bool anime_abrir_fuente(const char *ruta) {
    free(anime.fuente_bytes);
    anime.fuente_bytes = nullptr;
    anime.hay_fuente = false;
    uint64_t largo = 0;
    // Read whole with a cap, and checked before stb_truetype follows its offsets.
    uint8_t *d = (uint8_t *)archivo_leer_completo(ruta, &largo, ANIME_FUENTE_MAXIMA);
    // The tests run left to right: stb_truetype sees the data only when the read gave bytes and
    // fuente_segura accepted them. Any refusal gives -1, which the next test treats as failure.
    int o = d && largo && fuente_segura(d, (size_t)largo) ? stbtt_GetFontOffsetForIndex(d, 0) : -1;
    if (o < 0 || !stbtt_InitFont(&anime.fuente, d, o)) {
        free(d);
        return false;
    }
    // Ownership of the bytes passes to the state here; they are freed by the next open or by
    // anime_reiniciar.
    anime.fuente_bytes = d;
    anime.hay_fuente = true;
    return true;
}

// ---- Drawing into RGBA8 buffers ----

void anime_pegar_imagen(uint8_t *destino, int32_t ancho, int32_t alto, const uint8_t *fuente, int32_t fuente_ancho,
                        int32_t fuente_alto, float sx, float sy, float sw, float sh, float dx, float dy, float dw,
                        float dh) {
    // Scales the source rectangle (sx, sy, sw, sh) onto the destination one with bilinear sampling
    // and blends it over what is there. Writing the size tests as !(dw > 0) also rejects NaN.
    if (!destino || !fuente || fuente_ancho < 1 || fuente_alto < 1 || !(dw > 0) || !(dh > 0)) return;
    // The inclusive range of pixels the rectangle touches, clipped to the buffer. The default art
    // window starts at x 4.1 and is 219.8 wide, so it ends at 223.9 and covers columns 4 to 223.
    int32_t i0 = std::max(0, (int32_t)std::floor(dx)), i1 = std::min(ancho - 1, (int32_t)std::ceil(dx + dw) - 1);
    int32_t j0 = std::max(0, (int32_t)std::floor(dy)), j1 = std::min(alto - 1, (int32_t)std::ceil(dy + dh) - 1);
    if (i1 < i0 || j1 < j0) return;
    float ex = sw / dw, ey = sh / dh;
    // The column terms are the same on every row: worked out once.
    struct Columna {
        int32_t xa, xb;
        float fx;
        bool dentro;
    };
    // Kept between calls and only ever grown, so a paste rarely allocates. Being shared, it ties
    // this function to one thread at a time.
    static std::vector<Columna> columnas;
    if (columnas.size() < (size_t)(i1 - i0 + 1)) columnas.resize((size_t)(i1 - i0 + 1));
    for (int32_t i = i0; i <= i1; i++) {
        Columna &k = columnas[(size_t)(i - i0)];
        // Maps the pixel's centre into the source; the final 0.5 turns a position into a texel
        // index. With 100 texels over 50 pixels from 0, pixel 0 gives 0.5 * 2 - 0.5 = 0.5, halfway
        // between texels 0 and 1.
        float u = (i + 0.5f - dx) * ex + sx - 0.5f;
        // An edge pixel that the rectangle only partly touches is left alone when its centre falls
        // outside the source rectangle.
        k.dentro = !(u < sx - 0.5f || u > sx + sw - 0.5f);
        int32_t x0 = (int32_t)std::floor(u);
        k.fx = u - x0;
        // Stored as byte offsets, four per texel. The clamp is to the whole image, not to the
        // source rectangle, so the outermost texel repeats at the image's border.
        k.xa = 4 * std::clamp(x0, 0, fuente_ancho - 1), k.xb = 4 * std::clamp(x0 + 1, 0, fuente_ancho - 1);
    }
    for (int32_t j = j0; j <= j1; j++) {
        float v = (j + 0.5f - dy) * ey + sy - 0.5f;
        if (v < sy - 0.5f || v > sy + sh - 0.5f) continue;
        int32_t y0 = (int32_t)std::floor(v);
        float fy = v - y0;
        const uint8_t *fila_a = fuente + 4 * (size_t)std::clamp(y0, 0, fuente_alto - 1) * fuente_ancho;
        const uint8_t *fila_b = fuente + 4 * (size_t)std::clamp(y0 + 1, 0, fuente_alto - 1) * fuente_ancho;
        uint8_t *p = destino + 4 * ((size_t)j * ancho + i0);
        for (int32_t i = i0; i <= i1; i++, p += 4) {
            const Columna &k = columnas[(size_t)(i - i0)];
            if (!k.dentro) continue;
            const uint8_t *q[4] = {fila_a + k.xa, fila_a + k.xb, fila_b + k.xa, fila_b + k.xb};
            float fx = k.fx;
            float w[4] = {(1 - fx) * (1 - fy), fx * (1 - fy), (1 - fx) * fy, fx * fy};
            float A = 0, c[3] = {0, 0, 0};
            for (int n = 0; n < 4; n++) {
                // Colours are weighted by alpha as well as by distance, so the hidden colour of
                // transparent texels does not bleed into edges. Dividing by A later gives the
                // plain colour back.
                float wa = w[n] * q[n][3];
                A += wa;
                c[0] += wa * q[n][0], c[1] += wa * q[n][1], c[2] += wa * q[n][2];
            }
            // Skips contributions of half an alpha level or less, which also keeps A from being
            // zero in the divisions below.
            if (A <= 0.5f) continue;
            float a = A / 255.0f;
            if (p[3] == 0) {  // over nothing: the same sums with the destination's terms 0
                // Multiplying and dividing by a looks redundant, but it repeats the general
                // formula's float rounding, which can change the result because the cast
                // truncates.
                for (int n = 0; n < 3; n++) p[n] = (uint8_t)(a * (c[n] / A) / a);
                p[3] = (uint8_t)(a * 255 + 0.5f);
                continue;
            }
            // Source-over for colours not multiplied by alpha. With a = 0.5 over an opaque pixel,
            // out is 1 and a colour of 200 over 100 gives 150.
            float d = p[3] / 255.0f, out = a + d * (1 - a);
            float div = out == 0 ? 1 : out;
            for (int n = 0; n < 3; n++) p[n] = (uint8_t)((p[n] * d * (1 - a) + a * (c[n] / A)) / div);
            p[3] = (uint8_t)(out * 255 + 0.5f);
        }
    }
}

// Measures the text first, then draws it centred in the box. Each byte is taken as one code point,
// so the text must be ASCII.
void anime_dibujar_numero(uint8_t *destino, int32_t ancho, int32_t alto, const char *texto, float x, float y, float w,
                          float h, float alto_digito, uint32_t color) {
    if (!anime.hay_fuente || !texto || !*texto || !destino) return;
    int x0, y0, x1, y1;
    if (!stbtt_GetCodepointBox(&anime.fuente, '0', &x0, &y0, &x1, &y1) || y1 - y0 <= 0) return;
    // Scaled by the real height of the font's "0", not by its nominal size, so alto_digito is the
    // height seen. The default 66 thousandths gives digits of about 22 pixels.
    float escala = alto_digito / (float)(y1 - y0);
    size_t n = strlen(texto);
    float total = 0;
    for (size_t i = 0; i < n; i++) {
        int avance, izq;
        stbtt_GetCodepointHMetrics(&anime.fuente, texto[i], &avance, &izq);
        int kern = i + 1 < n ? stbtt_GetCodepointKernAdvance(&anime.fuente, texto[i], texto[i + 1]) : 0;
        total += (avance + kern) * escala;
    }
    // Text wider than 88% of the box is narrowed, not lowered. In a box 100 wide, text of 110 gets
    // k = 0.8, is drawn 88 wide and starts 6 in from the left.
    float k = total > 0.88f * w ? 0.88f * w / total : 1.0f;
    float pluma = x + (w - total * k) / 2;
    // The baseline lies half a digit below the box's middle, so a digit standing on it is centred.
    // A box 64 high with digits of 32 puts it at 48.
    int32_t base = (int32_t)std::lround(y + h / 2 + alto_digito / 2);
    int r = (color >> 16) & 255, g = (color >> 8) & 255, b = color & 255;
    for (size_t i = 0; i < n; i++) {
        int gw = 0, gh = 0, ox = 0, oy = 0;
        // The fraction of the pen position goes to the rasteriser and the whole part is added to
        // each pixel, so spacing is not rounded glyph by glyph.
        float sub = pluma - std::floor(pluma);
        unsigned char *m = stbtt_GetCodepointBitmapSubpixel(&anime.fuente, escala * k, escala, sub, 0, texto[i], &gw,
                                                            &gh, &ox, &oy);
        if (m) {
            for (int yy = 0; yy < gh; yy++) {
                int32_t py_ = base + oy + yy;
                if (py_ < 0 || py_ >= alto) continue;
                for (int xx = 0; xx < gw; xx++) {
                    int32_t px_ = (int32_t)std::floor(pluma) + ox + xx;
                    int cov = m[yy * gw + xx];
                    if (px_ < 0 || px_ >= ancho || cov <= 0) continue;
                    uint8_t *p = destino + 4 * ((size_t)py_ * ancho + px_);
                    float c = cov / 255.0f;
                    p[0] = (uint8_t)(p[0] * (1 - c) + r * c);
                    p[1] = (uint8_t)(p[1] * (1 - c) + g * c);
                    p[2] = (uint8_t)(p[2] * (1 - c) + b * c);
                    p[3] = (uint8_t)(p[3] * (1 - c) + 255 * c);
                }
            }
            stbtt_FreeBitmap(m, nullptr);
        }
        int avance, izq;
        stbtt_GetCodepointHMetrics(&anime.fuente, texto[i], &avance, &izq);
        int kern = i + 1 < n ? stbtt_GetCodepointKernAdvance(&anime.fuente, texto[i], texto[i + 1]) : 0;
        // Must stay the same advance as in the measuring loop, times k, or the text drifts off
        // centre.
        pluma += (avance + kern) * escala * k;
    }
}

// Paints back to front: art, template, stars, emblem, numbers. The art shows only where the
// template lets it through. buffer must hold a full face, 228 x 333 x 4 bytes, and its former
// content is lost.
void anime_componer(uint8_t *buffer, uint32_t carta, uint32_t clase, uint32_t atk, uint32_t def,
                    const ImagenRgba *arte) {
    const AjustesCartaAnime &a = anime_ajustes;
    memset(buffer, 0, (size_t)ANIME_CARA_ANCHO * ANIME_CARA_ALTO * 4);
    ImagenRgba imagen{};
    bool propia = false;
    // Art loaded here belongs to this call and is freed below; for card 0 the pixels are borrowed
    // from the caller and must not be freed, which propia keeps apart.
    if (carta >= 1 && carta <= (uint32_t)ANIME_CARTAS) {
        imagen.pixeles = carta_arte((int32_t)carta, &imagen.ancho, &imagen.alto);
        propia = true;
    } else if (carta == 0 && arte) {
        imagen = *arte;
    }
    if (imagen.pixeles && imagen.ancho > 0 && imagen.alto > 0) {
        float bx = px(a.arte.x), by = py(a.arte.y), bw = px(a.arte.w), bh = py(a.arte.h);
        float w = (float)imagen.ancho, h = (float)imagen.alto;
        // Taking the larger ratio crops the other axis evenly. Art of 102 x 96 in the default
        // window of 219.8 x 235.1 gives s = 2.449, so 89.8 columns are used and about 6.1 are cut
        // from each side.
        float s = std::max(bw / w, bh / h);  // the art covers the window
        anime_pegar_imagen(buffer, ANIME_CARA_ANCHO, ANIME_CARA_ALTO, imagen.pixeles, imagen.ancho, imagen.alto,
                           (w - bw / s) / 2, (h - bh / s) / 2, bw / s, bh / s, bx, by, bw, bh);
    }
    if (propia) free(imagen.pixeles);
    if (clase < (uint32_t)ANIME_CLASES_MAX)
        pegar_entera(buffer, anime.plantillas[clase], 0, 0, (float)ANIME_CARA_ANCHO, (float)ANIME_CARA_ALTO);
    if (clase < (uint32_t)ANIME_CLASES_MAX && a.sin_numeros[clase]) return;

    // Starts zeroed, so card 0 has level 0 and gets no stars.
    DatosCarta datos{};
    if (carta >= 1) carta_datos(&datos, (int32_t)carta);
    int32_t n = std::clamp(datos.nivel, 0, 12);
    float d = px(a.estrellas_d), paso = px(a.estrellas_paso), cx = px(a.estrellas_cx), cy = py(a.estrellas_cy);
    // The last star adds its own width, not a full step. Four stars by default span 3 * 15.05 +
    // 14.59 = 59.7 pixels, centred on cx.
    float ancho_fila = (n - 1) * paso + d;
    for (int32_t i = 0; i < n; i++) pegar_entera(buffer, anime.estrella, cx - ancho_fila / 2 + i * paso, cy - d / 2, d, d);
    // A flagged class overrides the card's attribute with emblem 6; an attribute outside 0 to 5
    // falls back to emblem 0.
    int emblema = clase < (uint32_t)ANIME_CLASES_MAX && a.dios[clase] ? 6
                  : datos.atributo >= 0 && datos.atributo <= 5   ? datos.atributo
                                                                 : 0;
    float e = px(a.atributo_d);
    pegar_entera(buffer, anime.atributos[emblema], px(a.atributo_cx) - e / 2, py(a.atributo_cy) - e / 2, e, e);
    bool x000 = carta >= 1 && carta <= (uint32_t)ANIME_CARTAS && a.x000[carta];
    dibujar_cifra(buffer, x000, atk, a.caja_atk);
    dibujar_cifra(buffer, x000, def, a.caja_def);
}

// ---- Atlas ----

int32_t anime_lugar_atlas(uint32_t carta, uint32_t clase, uint32_t atk, uint32_t def, uint64_t clave,
                          const ImagenRgba *arte) {
    // Looks for a face with the same card, class, numbers and key, and otherwise composes it into
    // a free or the least recently used place. arte is not compared, so different art needs a
    // different clave. A returned place may be overwritten by a later call.
    int32_t elegido = 0;
    for (int32_t p = 0; p < ATLAS_LUGARES; p++) {
        LugarAtlas &l = anime.lugares[p];
        if (l.ocupado && l.carta == carta && l.clase == clase && l.atk == atk && l.def == def && l.clave == clave) {
            l.uso = ++anime.contador_uso;
            return p;
        }
        // A free place beats any occupied one, and the last free one wins, so an empty atlas fills
        // from place 31 down. Ages are compared only while no free place has been found.
        if (!l.ocupado) elegido = p;
        else if (anime.lugares[elegido].ocupado && l.uso < anime.lugares[elegido].uso) elegido = p;
    }
    // Allocated on the first miss and reused until anime_reiniciar, so hits never need it.
    if (!anime.buffer && !anime_prueba_sin_buffer)
        anime.buffer = (uint8_t *)malloc((size_t)ANIME_CARA_ANCHO * ANIME_CARA_ALTO * 4);
    if (!anime.buffer || anime_prueba_sin_buffer) return -1;
    int32_t w = 0, h = 0;
    uint8_t *lienzo = anime.atlas ? lienzo_pixeles(anime.atlas, &w, &h) : nullptr;
    // A smaller canvas would be written past its end. All failures return before the record is
    // touched, so the chosen place keeps its old face and description.
    if (!lienzo || w < ATLAS_ANCHO || h < ATLAS_ALTO) return -1;
    anime_componer(anime.buffer, carta, clase, atk, def, arte);
    anime.composiciones++;
    // Eight faces to a row: place 13 is column 5, row 1, at pixel (1140, 333).
    int32_t ox = (elegido % 8) * ANIME_CARA_ANCHO, oy = (elegido / 8) * ANIME_CARA_ALTO;
    // Copied row by row because the composer packs rows at the face's width while the canvas rows
    // are w pixels long.
    for (int32_t y = 0; y < ANIME_CARA_ALTO; y++)
        memcpy(lienzo + 4 * ((size_t)(oy + y) * w + ox), anime.buffer + 4 * (size_t)y * ANIME_CARA_ANCHO,
               4 * (size_t)ANIME_CARA_ANCHO);
    hd_refrescar_imagen(anime.atlas);
    LugarAtlas &l = anime.lugares[elegido];
    // Written only after the pixels are in place, so a record never describes a face that was not
    // composed.
    l = LugarAtlas{carta, clase, atk, def, clave, ++anime.contador_uso, 1};
    if (anime_ajustes.traza && 2 <= registro_nivel)
        registro_escribir(2, "anime", "carta %u clase %s %u/%u en el lugar %d", carta,
                          clase < (uint32_t)ANIME_CLASES_MAX ? anime_ajustes.clases[clase] : "?", atk, def, elegido);
    return elegido;
}

// Gives left, top, right, bottom as fractions of the canvas's actual size. On a 1824 x 1332 canvas
// place 13 gives 0.625, 0.25, 0.75, 0.5. A bad place or no canvas gives an empty rectangle.
void anime_uv_lugar(int32_t lugar, float rect[4]) {
    int32_t w = 0, h = 0;
    if (!anime.atlas || !lienzo_pixeles(anime.atlas, &w, &h) || w < 1 || h < 1 || lugar < 0 || lugar >= ATLAS_LUGARES) {
        rect[0] = rect[1] = rect[2] = rect[3] = 0;
        return;
    }
    float x = (float)((lugar % 8) * ANIME_CARA_ANCHO), y = (float)((lugar / 8) * ANIME_CARA_ALTO);
    rect[0] = x / w;
    rect[1] = y / h;
    rect[2] = (x + ANIME_CARA_ANCHO) / w;
    rect[3] = (y + ANIME_CARA_ALTO) / h;
}

// ---- Glow and badges ----

void anime_pintar_brillo(uint8_t *destino) {
    for (int32_t y = 0; y < BRILLO_ALTO; y++)
        for (int32_t x = 0; x < BRILLO_ANCHO; x++) {
            // Distance outside the solid core, columns 14 to 81 and rows 14 to 117, zero inside
            // it. Combining both axes rounds the corners.
            float ex = (float)std::max({0, 14 - x, x - 81}), ey = (float)std::max({0, 14 - y, y - 117});
            float dist = std::sqrt(ex * ex + ey * ey);
            float f = std::max(0.0f, 1 - dist / 14);
            uint8_t *p = destino + 4 * ((size_t)y * BRILLO_ANCHO + x);
            // The colour is the same in every pixel, transparent ones included; only alpha carries
            // the shape.
            p[0] = 255;
            p[1] = 214;
            p[2] = 96;
            // The squared falloff fades quickly: 7 pixels out, f is 0.5 and alpha is 63; at 14
            // pixels it reaches 0.
            p[3] = dist == 0 ? 255 : (uint8_t)(f * f * 255);
        }
}

void anime_crear_insignias(void) {
    // The badges are discs with digits, so the font must have been opened before this call;
    // without it the id stays 0.
    if (!anime.hay_fuente) return;
    anime.insignias = lienzo_crear(INSIGNIAS_ANCHO, INSIGNIAS_ALTO);
    int32_t w = 0, h = 0;
    uint8_t *p = anime.insignias ? lienzo_pixeles(anime.insignias, &w, &h) : nullptr;
    if (!p) {
        anime.insignias = 0;
        return;
    }
    memset(p, 0, (size_t)w * h * 4);
    // Five discs side by side, one per 64-pixel cell, carrying the digits 1 to 5.
    for (int k = 0; k < 5; k++) {
        for (int32_t y = 0; y < 64; y++)
            for (int32_t x = 0; x < 64; x++) {
                float ddx = x + 0.5f - 32, ddy = y + 0.5f - 32, r = std::sqrt(ddx * ddx + ddy * ddy);
                if (r >= 31) continue;
                uint8_t *q = p + 4 * ((size_t)y * w + 64 * k + x);
                // From the rim inwards: a light ring down to radius 25.5, a thin dark ring down to
                // 23, then the shaded centre.
                if (r > 25.5f) {
                    q[0] = 176, q[1] = 206, q[2] = 255;
                } else if (r > 23) {
                    q[0] = 16, q[1] = 22, q[2] = 58;
                } else {
                    // ddy is negative at the top, so f runs from about 0.87 there to 0.13 at the
                    // bottom and the disc is lighter above.
                    float f = 0.5f - ddy / 61;
                    q[0] = (uint8_t)(26 + 34 * f), q[1] = (uint8_t)(46 + 58 * f), q[2] = (uint8_t)(128 + 90 * f);
                }
                // The outermost pixel of the radius fades to soften the edge: at r = 30.5 alpha is
                // 127.
                q[3] = (uint8_t)(std::min(1.0f, 31 - r) * 255);
            }
        char texto[2] = {(char)('1' + k), 0};
        anime_dibujar_numero(p, w, h, texto, 64.0f * k, 0, 64, 64, 32, 0xFFFFFF);
    }
    hd_refrescar_imagen(anime.insignias);
}

// ---- Start-up ----

void anime_modo_clasico(void) {
    // Start-up can arrive here before reading the trace setting, so it is read again below. Slot 2
    // still gets a hook, the classic one, with its own frame callback.
    anime_ajustes.activo = 0;
    anime_ajustes.traza = (uint32_t)config_bool("CARTAS_ANIME_TRAZA", 0);
    mods_gancho_dibujo(2, anime_gancho_clasico, nullptr);
    hd_agregar_callback_cuadro(anime_fin_cuadro_clasico);
}

// Releases what the state owns before overwriting it, since the assignment would lose the
// pointers. anime_ajustes is left alone; anime_leer_diseno clears it.
void anime_reiniciar(void) {
    for (ImagenRgba &i : anime.plantillas) liberar_imagen(&i);
    liberar_imagen(&anime.estrella);
    for (ImagenRgba &i : anime.atributos) liberar_imagen(&i);
    free(anime.fuente_bytes);
    free(anime.buffer);
    for (IdImagenHd id : {anime.atlas, anime.brillo, anime.insignias})
        if (id) lienzo_liberar(id);
    anime = EstadoAnime{};
    anime_vaciar_huellas();
    anime_reiniciar_dibujo();
}

// The order matters: the layout supplies the class names that the template paths are built from,
// and loading the templates also opens the font that the badges need.
void anime_iniciar(void) {
    anime_reiniciar();
    // When the feature is switched off by configuration the layout is not read at all, so
    // anime_ajustes is not cleared either.
    if (!config_bool("CARTAS_ANIME", 1) || !anime_leer_diseno()) {
        anime_modo_clasico();
        return;
    }
    anime_ajustes.traza = (uint32_t)config_bool("CARTAS_ANIME_TRAZA", 0);
    anime_ajustes.sin_bandeja = config_entero("CARTAS_ANIME_SIN_BANDEJA", 3);
    // A single missing template sends the whole feature to classic mode.
    if (!anime_cargar_plantillas()) {
        anime_modo_clasico();
        return;
    }
    anime_huellas_chicas();
    anime_huellas_grandes();
    anime_crear_insignias();
    anime.brillo = lienzo_crear(BRILLO_ANCHO, BRILLO_ALTO);
    // The glow is optional: without its canvas the id is 0 and start-up goes on.
    if (uint8_t *p = anime.brillo ? lienzo_pixeles(anime.brillo, nullptr, nullptr) : nullptr) {
        anime_pintar_brillo(p);
        hd_refrescar_imagen(anime.brillo);
    } else {
        anime.brillo = 0;
    }
    anime.atlas = lienzo_crear(ATLAS_ANCHO, ATLAS_ALTO);
    if (!anime.atlas) {
        mods_aviso("cartas anime: no hay lugar para el atlas");
        return;
    }
    memset(anime.lugares, 0, sizeof anime.lugares);
    // Set only once templates and atlas exist, just before the hooks that draw with them are
    // installed.
    anime_ajustes.activo = 1;
    mods_gancho_dibujo(2, anime_gancho_dibujo, nullptr);
    hd_agregar_callback_cuadro(anime_fin_cuadro);
    uint32_t chicas = 0;
    anime_tabla_chica(&chicas);
    REG(2, "cartas anime: %d clases, %d miniaturas del disco, forma %s", anime_ajustes.cantidad_clases, (int)chicas,
        anime_ajustes.forma ? "estirar" : "angostar");
}

IdImagenHd anime_atlas(void) { return anime.atlas; }
IdImagenHd anime_brillo(void) { return anime.brillo; }
IdImagenHd anime_insignias(void) { return anime.insignias; }
IdImagenHd anime_dorso(void) { return anime.dorso; }
bool anime_hay_fuente(void) { return anime.hay_fuente; }
// Points at all ATLAS_LUGARES records of the live state; those with ocupado 0 hold no face.
const LugarAtlas *anime_lugares(void) { return anime.lugares; }
uint64_t anime_composiciones(void) { return anime.composiciones; }
