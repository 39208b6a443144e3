// HD card faces: the settings of "carta-libre.json", the per-card pack images, the
// fingerprint tables that tell which card the game shows, and the flat big card (its
// sprites at screen positions, tied together by the frame piece's anchor). The
// projected face is in cartahd_proyectada.cpp.
#include "hd/cartahd.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "campo/campo.h"
#include "campo/cartas.h"
#include "dispositivos/archivo.h"
#include "hd/medios.h"
#include "mods/duelo.h"
#include "mods/imagenes.h"
#include "mods/json.h"
#include "mods/manifiesto.h"
#include "mods/mods.h"
#include "mods/packs.h"
#include "nucleo/bus.h"
#include "nucleo/registro.h"
#include "plataforma/config.h"

// Puts pack images over the game's cards by inspecting the primitives as they are drawn. The hook
// in slot 11 sorts them by page, CLUT and size; quads of a projected face go to its own code,
// while flat sprites are tied to an anchor that the frame pieces set. A card is named by hashing
// the pixels of its name or art in video memory and looking the hash up in tables built from the
// disc. All state lives in one object behind E(), and cartahd_iniciar must run before the hook
// does anything. The end of each frame builds a little more of the tables.
static const char ETIQUETA[] = "mods";

namespace {

// Where the game keeps its card layout (s16 immediates of its drawing code).
constexpr uint32_t POS_ARTE_X = 0x80028C34u, POS_ARTE_Y = 0x80028C4Cu;
constexpr uint32_t POS_NOMBRE_X = 0x80028CC8u, POS_NOMBRE_Y = 0x80028CFCu;
constexpr uint32_t POS_ATK_X = 0x80028EB0u, POS_ATK_Y = 0x80028EC4u;
constexpr uint32_t POS_DEF_X = 0x80028F3Cu, POS_DEF_Y = 0x80028F50u;
// A card's block is at base + 14336 * card, and cards count from 1, so the base is where a card 0
// would be: the art of card 1 is at 0x169000.
constexpr int64_t ARTE_DISCO = 0x165800, NOMBRE_DISCO = 0x168040, PASO_DISCO = 14336;
// Widths are in 16-bit words: 51 words hold the 102 texels of an 8-bit art row, and 24 words the
// 96 texels of a 4-bit name row.
constexpr int32_t ARTE_PALABRAS = 51, ARTE_FILAS = 96, NOMBRE_PALABRAS = 24, NOMBRE_FILAS = 14;
// At 24 cards a frame, a table of 722 cards takes 31 frames to build in the background.
constexpr int32_t CARTAS_POR_CUADRO = 24;
constexpr uint64_t TOPE_ARCHIVO = 1048575;
constexpr int64_t NUMERO_MAXIMO = 100000;  // hundredths: the file's numbers are clamped to this

// Entries go in by card number and are sorted by fingerprint once the table is complete, so a
// lookup has to wait for that. The count can end below the number of cards, since blank pictures
// are left out.
struct Tabla {
    EntradaHuellaCarta e[CARTAHD_CARTAS];
    uint32_t cantidad;
    int32_t siguiente;  // next card to read, 1..722
    bool completa;
};

struct DigitoPlano {
    float x, y;  // relative to the anchor
    int32_t digito;
};

// One flat card on the screen in one frame. Card 0 means not known yet; descripcion stays 0 until
// the description is settled; intentada marks that reading the art back has been tried once for
// this anchor.
struct Ancla {
    bool valida;
    uint64_t cuadro;
    float x, y;  // texel (0, 0) of the card, relative to the drawing area
    int32_t area_x, area_y;
    int32_t carta, descripcion;
    bool intentada;
    DigitoPlano digitos[16];
    int32_t n_digitos;
    // For the attack row (0) and the defence row (1), the x of the first digit seen. HD digits are
    // scaled about this point, so it must not move while a number is being drawn.
    float fila_x[2];
    bool fila_vista[2];
};

// Where a known card was last seen. It lets a later anchor guess its card before the name strip of
// that frame arrives.
struct Avistamiento {
    uint64_t cuadro;
    float x, y;
    int32_t area_x, area_y, carta;
};

struct Estado {
    bool activo;
    char ruta[MODS_RUTA_MAXIMA + 32];
    CartaLibre aj;
    std::string bytes;
    int64_t largo;  // -1 missing, -2 never read
    bool leido_alguna, forzar;
    uint64_t leido_en, lecturas;
    struct {
        int32_t id[CARTAHD_CARTAS + 1];
        // An id above 0 is an image, 0 means not looked for yet, and -1 means not found at the
        // frame kept beside it.
        uint64_t cuadro[CARTAHD_CARTAS + 1];
    } cache[3];
    IdImagenHd lienzo_arte;
    // The card whose art is on the canvas now, so that it is not decoded again every frame.
    int32_t lienzo_carta;
    Tabla artes, nombres;
    // The ring keeps the other cards of the same frame while the current anchor belongs to another
    // one; sprites of two cards may come interleaved.
    Ancla actual, anillo[3];
    Avistamiento vistas[4];
    int32_t carta_nombre;
    uint64_t cuadro_nombre;
    EtiquetasCarta etiquetas[CARTAHD_CARTAS + 1];
    // Frame variant 0 to 5, from CLUT rows 248 to 253; cartahd_iniciar sets 6, which stands for
    // none seen.
    int32_t variante;
    uint32_t pagina_arte;
};
Estado *e_ptr;

// Created zeroed on first use and kept until the process ends, so the getters work even before
// cartahd_iniciar.
Estado &E() {
    if (!e_ptr) e_ptr = new Estado();
    return *e_ptr;
}

uint64_t ahora(void) { return mods_cuadro_contador; }

// ---- Settings ----

float centesimas(const ValorJson *v, const char *clave, int64_t defecto) {
    // The file gives hundredths: 1250 becomes 12.5. Clamping before the conversion limits the
    // result to 1000 either way.
    int64_t n = json_entero(json_miembro(v, clave), defecto);
    n = std::clamp<int64_t>(n, -NUMERO_MAXIMO, NUMERO_MAXIMO);
    return (float)n / 100.0f;
}

bool encendido(const ValorJson *bloque) { return json_bool(json_miembro(bloque, "on"), 0) != 0; }

// A missing block gives a rectangle that is off, but a block that is present counts as on unless
// it says otherwise, unlike the blocks read through encendido.
RectCarta leer_rect(const ValorJson *raiz, const char *clave) {
    RectCarta r{};
    const ValorJson *o = json_miembro(raiz, clave);
    if (!json_es_tipo(o, JSON_OBJETO)) return r;
    r.on = json_bool(json_miembro(o, "on"), 1);
    r.x = centesimas(o, "x", 0), r.y = centesimas(o, "y", 0);
    r.w = centesimas(o, "w", 0), r.h = centesimas(o, "h", 0);
    // Besides hiding useless slivers, this keeps zero sizes away from the divisions in recortar.
    if (r.w < 4 || r.h < 4) r.on = 0;
    return r;
}

// A scale outside the range falls back to 1 and not to the nearest limit: 500 in the file is 5.0,
// so the digits keep their normal size.
float escala(const ValorJson *o, const char *clave) {
    float s = centesimas(o, clave, 100);
    return s < 0.25f || s > 4.0f ? 1.0f : s;
}

// The outputs are left alone on failure; cartahd_arte_carta relies on this to keep its default
// size.
bool tamano_legible(IdImagenHd id, int32_t *w, int32_t *h) {
    int32_t a = 0, b = 0;
    if (!id || packs_imagen_tamano(id, &a, &b) != 0 || a < 1 || b < 1) return false;
    if (w) *w = a;
    if (h) *h = b;
    return true;
}

// Expects freshly cleared settings, because the divine cards are appended after the current count.
// A block asked for in the file is switched off again when the images it needs are missing, so the
// drawing code can trust its flag.
void aplicar(const ValorJson *raiz, CartaLibre &a) {
    char ruta[96];
    a.arte = leer_rect(raiz, "arte");
    a.descripcion = leer_rect(raiz, "descripcion");
    a.arte_magia = leer_rect(raiz, "arteMagia");
    a.descripcion_magia = leer_rect(raiz, "descripcionMagia");
    const ValorJson *et = json_miembro(raiz, "etiquetas");
    a.etiquetas.on = encendido(et);
    a.etiquetas.atk_w = centesimas(et, "atkW", 0), a.etiquetas.atk_h = centesimas(et, "atkH", 0);
    a.etiquetas.def_w = centesimas(et, "defW", 0), a.etiquetas.def_h = centesimas(et, "defH", 0);
    a.etiquetas.sep = centesimas(et, "sep", 100), a.etiquetas.dy = centesimas(et, "dy", 0);
    if (a.etiquetas.on) {
        a.etiquetas.atk = packs_imagen("images/carta-libre/etiqueta-atk.png");
        a.etiquetas.def = packs_imagen("images/carta-libre/etiqueta-def.png");
        a.etiquetas.atk_on = a.etiquetas.atk && a.etiquetas.atk_w >= 1;
        a.etiquetas.def_on = a.etiquetas.def && a.etiquetas.def_w >= 1;
        a.etiquetas.on = a.etiquetas.atk_on || a.etiquetas.def_on;
    }
    const ValorJson *at = json_miembro(raiz, "atributos");
    a.atributos.on = encendido(at);
    const ValorJson *div = json_miembro(at, "divinos");
    for (uint32_t i = 0; i < json_largo(div) && i < 16; i++)
        a.atributos.divinos[a.atributos.cantidad_divinos++] = (int32_t)std::clamp<int64_t>(
            json_entero(json_elemento(div, i), 0), -NUMERO_MAXIMO, NUMERO_MAXIMO);
    if (a.atributos.on) {
        bool alguno = false;
        // Indexes 0 to 7 are the plain icons and 8 is the divine one. One image found is enough to
        // keep the block on.
        for (int i = 0; i < 9; i++) {
            if (i < 8) snprintf(ruta, sizeof ruta, "images/carta-libre/atributo-%d.png", i);
            else snprintf(ruta, sizeof ruta, "images/carta-libre/atributo-divino.png");
            IdImagenHd id = packs_imagen(ruta);
            if (!id) continue;
            alguno = true;
            // Icons are reloaded here, as the frame images are below, because
            // recargar_imagenes_viejas does not cover them.
            packs_recargar_imagen(ruta);
            if (i < 8) a.atributos.iconos[i] = id;
            else a.atributos.divino = id;
        }
        a.atributos.on = alguno;
    }
    const ValorJson *nu = json_miembro(raiz, "numeros");
    a.numeros.on = encendido(nu);
    a.numeros.escala_atk = escala(nu, "escalaAtk");
    a.numeros.escala_def = escala(nu, "escalaDef");
    a.numeros.dy = centesimas(nu, "dy", 0);
    if (a.numeros.on)
        for (int i = 0; i < 10; i++) {
            snprintf(ruta, sizeof ruta, "images/carta-libre/digito-%d.png", i);
            a.numeros.digitos[i] = packs_imagen(ruta);
            // Digits are all or nothing: a single missing image turns HD numbers off, so a number
            // cannot end up with a gap.
            if (!a.numeros.digitos[i]) a.numeros.on = 0;
        }
    a.marco.on = encendido(json_miembro(raiz, "marcoEncima"));
    if (a.marco.on) {
        bool alguno = false;
        for (int i = 0; i < 6; i++) {
            snprintf(ruta, sizeof ruta, "images/carta/encima-b%d.png", i);
            IdImagenHd id = packs_imagen(ruta);
            if (!id) continue;
            packs_recargar_imagen(ruta);
            // The size is needed to crop the frame in arte_plano, so an image without a readable
            // size is treated as missing.
            if (!tamano_legible(id, &a.marco.ancho[i], &a.marco.alto[i])) continue;
            a.marco.imagen[i] = id;
            alguno = true;
        }
        a.marco.on = alguno;
    }
}

// Must be called with the old settings, before they are cleared: their handles tell which label
// and digit images had been loaded.
void recargar_imagenes_viejas(const CartaLibre &a) {
    packs_recargar_carpeta("images/descripciones");
    packs_recargar_carpeta("images/nombres");
    char ruta[96];
    if (a.etiquetas.atk) packs_recargar_imagen("images/carta-libre/etiqueta-atk.png");
    if (a.etiquetas.def) packs_recargar_imagen("images/carta-libre/etiqueta-def.png");
    for (int i = 0; i < 10; i++)
        if (a.numeros.digitos[i]) {
            snprintf(ruta, sizeof ruta, "images/carta-libre/digito-%d.png", i);
            packs_recargar_imagen(ruta);
        }
}

// ---- Fingerprint tables ----

// Whether a disc block is all zero: no picture there, and a blank rectangle names no card.
bool en_blanco(const uint8_t *b, int64_t largo) {
    for (int64_t k = 0; k < largo; k++)
        if (b[k]) return false;
    return true;
}

// Adds the next n cards to a table and can be resumed, since the table remembers the next card.
// Once complete it returns at once, so callers may call it freely.
void extender(Tabla &t, int64_t base, int32_t ancho, int32_t alto, int32_t n) {
    if (t.completa) return;
    if (t.siguiente < 1) t.siguiente = 1;
    int64_t largo = (int64_t)ancho * alto * 2;
    // Cuts the request at the last card: with card 721 next and 24 asked for, 2 are left.
    if (n > CARTAHD_CARTAS + 1 - t.siguiente) n = CARTAHD_CARTAS + 1 - t.siguiente;
    // The span of the cards asked for in one disc read where the file holds it (the
    // reads card by card below then find their sectors held, and end the build where
    // the file does).
    const uint8_t *d = nullptr;
    uint32_t tamano = 0;
    // A read of length 0 is used just to learn the file's size.
    if (n > 1 && packs_disco_rango("WA_MRG.MRG", 0, 0, &d, &tamano) == 0) {
        // From the start of the first block to the end of the last one. For 24 art blocks that is
        // 23 * 14336 + 9792 = 339520 bytes in a single read.
        int64_t desde = base + PASO_DISCO * t.siguiente, hasta = base + PASO_DISCO * (t.siguiente + n - 1) + largo;
        if (hasta > (int64_t)tamano) hasta = (int64_t)tamano;
        if (hasta > desde) packs_disco_rango("WA_MRG.MRG", desde, hasta - desde, &d, &tamano);
    }
    // Blocks are hashed straight from the file's bytes, several at once.
    constexpr int LOTE = 16;
    const uint8_t *bloques[LOTE];
    uint32_t cartas[LOTE];
    uint64_t huellas[LOTE];
    bool fallo = false;
    while (n > 0 && !fallo) {
        int k = 0;
        for (; n > 0 && k < LOTE; n--, t.siguiente++) {
            int64_t desde = base + PASO_DISCO * t.siguiente;
            if (packs_disco_rango("WA_MRG.MRG", desde, largo, &d, &tamano) != 0 || !d ||
                (uint64_t)(desde + largo) > tamano) {
                fallo = true;  // a failed read ends the building
                break;
            }
            // A blank block uses up its card number but no slot in the batch, so a batch goes on
            // until it has 16 pictures or the cards run out.
            if (en_blanco(d + desde, largo)) continue;
            bloques[k] = d + desde;
            cartas[k++] = (uint32_t)t.siguiente;
        }
        hd_huella_bloques(bloques, k, largo, huellas);
        for (int i = 0; i < k; i++) t.e[t.cantidad++] = {huellas[i], cartas[i]};
    }
    // Moving past the last card closes the table with what it has; otherwise the failed read would
    // be repeated on every frame.
    if (fallo) t.siguiente = CARTAHD_CARTAS + 1;
    if (t.siguiente > CARTAHD_CARTAS) {
        t.completa = true;
        // This order is the one anime_buscar_huella needs for its search.
        qsort(t.e, t.cantidad, sizeof t.e[0], anime_comparar_huella);
    }
}

void extender_artes(int32_t n) { extender(E().artes, ARTE_DISCO, ARTE_PALABRAS, ARTE_FILAS, n); }
void extender_nombres(int32_t n) { extender(E().nombres, NOMBRE_DISCO, NOMBRE_PALABRAS, NOMBRE_FILAS, n); }

int32_t identificar(Tabla &t, int32_t x, int32_t y, int32_t ancho, int32_t alto) {
    // Sized for the art, the larger of the two rectangles: 4896 words against 336 for a name.
    uint16_t palabras[ARTE_PALABRAS * ARTE_FILAS];
    if (hd_leer_vram_cargas(x, y, ancho, alto, palabras) != 0) return 0;
    return (int32_t)anime_buscar_huella(t.e, t.cantidad, hd_huella_pixeles(palabras, ancho, alto, ancho));
}

// Signed, because the layout values are s16; without a game context it reads as 0.
int16_t guest16(uint32_t dir) { return mods_contexto ? (int16_t)bus_leer16(mods_contexto, dir) : 0; }

// ---- Flat card ----

uint32_t u_span(const PrimitivaDescrita *p) { return p->u_max - p->u_min; }
uint32_t v_span(const PrimitivaDescrita *p) { return p->v_max - p->v_min; }

// Frame pieces start at a multiple of 128 in u and v, and their texel position is also their place
// on the card. That is what lets marco_plano work out the card's corner from any one of them. The
// minimum spans leave out smaller sprites of the same page.
bool es_marco_plano(const PrimitivaDescrita *p) {
    return p->texturada && p->pagina_x == 768 && p->pagina_y == 256 && p->u_min % 128 == 0 && p->u_min <= 128 &&
           p->v_min % 128 == 0 && p->v_min <= 128 && p->u_max <= 143 && p->v_max <= 191 && p->u_max >= p->u_min &&
           p->v_max >= p->v_min && u_span(p) >= 14 && v_span(p) >= 62;
}

// The maxima are inclusive, so a 102 x 96 picture spans 101 and 95; one texel of slack is allowed
// either way.
bool es_arte_grande(const PrimitivaDescrita *p) {
    return p->texturada && p->profundidad == 1 && (p->vertices == 1 || p->vertices == 4) && p->u_max >= p->u_min &&
           p->v_max >= p->v_min && u_span(p) >= 100 && u_span(p) <= 102 && v_span(p) >= 94 && v_span(p) <= 96;
}

// Exactly 96 x 14 texels. The start must be a multiple of 4 because four 4-bit texels share a
// word, and the read-back begins at a whole word.
bool es_tira_nombre(const PrimitivaDescrita *p) {
    return p->texturada && p->profundidad == 0 && (p->vertices == 1 || p->vertices == 4) && p->clut_x == 480 &&
           p->u_max >= p->u_min && p->v_max >= p->v_min && u_span(p) == 95 && v_span(p) == 13 && p->u_min % 4 == 0;
}

bool es_icono_plano(const PrimitivaDescrita *p) {
    return p->texturada && p->vertices == 1 && p->pagina_x == 960 && p->pagina_y == 256 && p->v_min == 128 &&
           p->v_max == 143 && p->u_max >= p->u_min && u_span(p) == 15 && p->u_min % 16 == 0 && p->u_min <= 112;
}

bool es_digito_plano(const PrimitivaDescrita *p) {
    return p->texturada && p->vertices == 1 && p->pagina_x == 960 && p->pagina_y == 256 && p->clut_x == 496 &&
           p->v_min == 144 && p->v_max == 156 && p->u_max >= p->u_min && u_span(p) == 5;
}

// The digit's value, or -1: below u 16 there is no digit image (it would index before 0).
int32_t valor_digito(uint32_t u_min) {
    // Digits are 6 texels apart from u 16: 16 is 0, 22 is 1 and 70 is 9. A start of 17 falls
    // between two digits and 76 would be a tenth, so both give -1.
    if (u_min < 16 || (u_min - 16) % 6) return -1;
    uint32_t d = (u_min - 16) / 6;
    return d <= 9 ? (int32_t)d : -1;
}

bool es_pieza_cara(const PrimitivaDescrita *p) {
    return (p->pagina_x == 768 || p->pagina_x == 896) && p->pagina_y == 256 && p->clut_x == 256 &&
           p->clut_y >= 248 && p->clut_y <= 253;
}

// Both values become signed before the subtraction, so a sprite left of the drawing area gets a
// negative position and not a huge one.
float rel_x(const PrimitivaDescrita *p) { return (float)((int32_t)p->x[0] - (int32_t)p->area_x); }
float rel_y(const PrimitivaDescrita *p) { return (float)((int32_t)p->y[0] - (int32_t)p->area_y); }

// The sprite's corner must lie on the card or close to it, in the same drawing area, and the
// anchor may be at most two frames old. With the card at x 100, corners from 92 to 259 are
// accepted.
bool dentro(const Ancla &a, const PrimitivaDescrita *p) {
    if (!a.valida || ahora() - a.cuadro > 2 || a.area_x != (int32_t)p->area_x || a.area_y != (int32_t)p->area_y)
        return false;
    float x = rel_x(p), y = rel_y(p);
    return x >= a.x - 8 && x <= a.x + 159 && y >= a.y - 8 && y <= a.y + 207;
}

// Keeps one entry a card. A card not yet in the list takes an empty entry or, failing that, the
// one seen longest ago; an anchor with no known card is ignored.
void recordar_posicion(const Ancla &a) {
    Estado &e = E();
    if (!a.carta) return;
    int k = -1;
    for (int i = 0; i < 4 && k < 0; i++)
        if (e.vistas[i].carta == a.carta) k = i;
    if (k < 0) {
        k = 0;
        for (int i = 1; i < 4; i++)
            if (e.vistas[i].cuadro < e.vistas[k].cuadro || (!e.vistas[i].carta && e.vistas[k].carta)) k = i;
    }
    e.vistas[k] = {a.cuadro, a.x, a.y, a.area_x, a.area_y, a.carta};
}

// Guesses the card from places seen in the last 3 frames, or gives 0. Within the same drawing area
// the distance is the sum of the two offsets and must be below 49: a card moved by 20 and 20 still
// matches, one moved by 25 and 25 does not.
int32_t carta_cercana(const Ancla &a) {
    Estado &e = E();
    int32_t mejor = 0;
    float menor = 49;
    for (const Avistamiento &v : e.vistas) {
        if (!v.carta || ahora() - v.cuadro > 3) continue;
        float d = std::fabs(((float)v.area_x - v.x) - ((float)a.area_x - a.x)) +
                  std::fabs(((float)v.area_y - v.y) - ((float)a.area_y - a.y));
        if (d < menor) menor = d, mejor = v.carta;
    }
    return mejor;
}

// Takes a place on the card and adds the anchor and the drawing area: (10, 20) on a card at (100,
// 30) in an area at (0, 0) is queued at (110, 50).
void encolar(IdImagenHd id, const Ancla &a, float x, float y, float w, float h, int32_t u = 0, int32_t v = 0,
             int32_t sw = 0, int32_t sh = 0) {
    hd_encolar_rect_flotante(id, (float)a.area_x + a.x + x, (float)a.area_y + a.y + y, w, h, u, v, sw, sh, 255, 0);
}

// Returns 1 when the matter is settled, whether or not something was drawn, and 0 when the card is
// still unknown and a later sprite should try again.
int32_t descripcion_plana(Ancla &a) {
    Estado &e = E();
    if (!e.aj.descripcion.on && !e.aj.descripcion_magia.on) return 1;
    int32_t carta = a.carta ? a.carta : carta_cercana(a);
    // Reading the art back from video memory is the last resort, tried once an anchor and not in
    // the field view.
    if (!carta && !a.intentada && !cartahd_vista_campo()) {
        a.intentada = true;
        carta = cartahd_identificar_arte((int32_t)e.pagina_arte, 256);
        if (carta && !a.carta) a.carta = carta;
    }
    if (!carta) return 0;
    const RectCarta *r = cartahd_rect_descripcion(carta);
    IdImagenHd id = r->on ? cartahd_imagen_carta(FAMILIA_DESCRIPCION, carta) : 0;
    if (!id) return 1;
    encolar(id, a, r->x, r->y, r->w, r->h);
    return 1;
}

void etiquetas_planas(const Ancla &a) {
    Estado &e = E();
    const CartaLibre &aj = e.aj;
    float fx[2] = {0, 0}, fy[2] = {0, 0};
    bool hay[2] = {false, false};
    for (int i = 0; i < a.n_digitos; i++) {
        const DigitoPlano &d = a.digitos[i];
        int f = cartahd_fila_def(d.x, d.y);
        // Digits may arrive in any order, so the leftmost of each row is looked for; the label
        // goes to its left.
        if (!hay[f] || d.x < fx[f]) fx[f] = d.x, fy[f] = d.y, hay[f] = true;
    }
    float dy = aj.numeros.on ? aj.numeros.dy : 0;
    for (int f = 0; f < 2; f++)
        if (hay[f] && aj.numeros.on && a.fila_vista[f]) {
            // Repeats the scaling the hook applied to the digits, so the label follows the HD
            // number. With the first digit seen at 92, the leftmost at 80 and scale 0.5, the
            // number now starts at 86.
            float s = f ? aj.numeros.escala_def : aj.numeros.escala_atk;
            fx[f] = a.fila_x[f] + (fx[f] - a.fila_x[f]) * s;
        }
    if (!a.carta || a.carta > CARTAHD_CARTAS) return;
    EtiquetasCarta &g = e.etiquetas[a.carta];
    if (!aj.etiquetas.on) return;
    // Bit 1 says the attack position is valid and bit 2 the defence one; clearing them first drops
    // a label that no longer has digits.
    g.banderas = 0;
    if (aj.etiquetas.atk_on && hay[0]) {
        // The label ends sep before the number: a digit at 80, sep 1 and width 20 give x 59.
        // Vertically it is centred on the 13-texel digit.
        g.atk_x = fx[0] - aj.etiquetas.sep - aj.etiquetas.atk_w;
        g.atk_y = (13 - aj.etiquetas.atk_h) * 0.5f + fy[0] + aj.etiquetas.dy + dy;
        g.banderas |= 1;
        encolar(aj.etiquetas.atk, a, g.atk_x, g.atk_y, aj.etiquetas.atk_w, aj.etiquetas.atk_h);
    }
    if (aj.etiquetas.def_on && hay[1]) {
        g.def_x = fx[1] - aj.etiquetas.sep - aj.etiquetas.def_w;
        g.def_y = (13 - aj.etiquetas.def_h) * 0.5f + fy[1] + aj.etiquetas.dy + dy;
        g.banderas |= 2;
        encolar(aj.etiquetas.def, a, g.def_x, g.def_y, aj.etiquetas.def_w, aj.etiquetas.def_h);
    }
}

// The HD art cropped to the rectangle's aspect, centred: the integer source rectangle.
void recortar(int32_t W, int32_t H, float w, float h, int32_t fuente[4]) {
    int32_t sw = W, sh = H;
    // The products compare the two aspects without dividing. A 408 x 384 image for a 102 x 60
    // rectangle is too tall, so it keeps its width and takes 240 rows, starting at row 72.
    if ((double)W * h > (double)H * w) sw = std::max(1, (int32_t)std::lround((double)H * w / h));
    else sh = std::max(1, (int32_t)std::lround((double)W * h / w));
    fuente[0] = (W - sw) / 2, fuente[1] = (H - sh) / 2, fuente[2] = sw, fuente[3] = sh;
}

// Runs when the big art sprite arrives and places the labels from the digits recorded so far. The
// labels come before the test of the art rectangle, so they are drawn even when the art stays the
// game's.
uint32_t arte_plano(const Ancla &a) {
    Estado &e = E();
    etiquetas_planas(a);
    const RectCarta *r = cartahd_rect_arte(a.carta);
    if (!r->on) return 0;
    int32_t W = 0, H = 0;
    IdImagenHd id = cartahd_arte_carta(a.carta, &W, &H);
    if (!id) return 0;
    int32_t f[4];
    recortar(W, H, r->w, r->h, f);
    encolar(id, a, r->x, r->y, r->w, r->h, f[0], f[1], f[2], f[3]);
    const CartaLibre &aj = e.aj;
    int v = e.variante;
    if (aj.marco.on && v >= 0 && v < 6 && aj.marco.imagen[v]) {
        // Lays the frame back over the art, taking from the frame image the same part of the card
        // that the art covers. The card counts as 128 x 192, so in an image 512 wide an x of 13
        // starts at pixel 52.
        float mw = (float)aj.marco.ancho[v], mh = (float)aj.marco.alto[v];
        encolar(aj.marco.imagen[v], a, r->x, r->y, r->w, r->h, (int32_t)(r->x * mw / 128), (int32_t)(r->y * mh / 192),
                (int32_t)(r->w * mw / 128), (int32_t)(r->h * mh / 192));
    }
    return 1;
}

uint32_t nombre_tira(PrimitivaDescrita *p, bool en_ancla) {
    Estado &e = E();
    cartahd_leer();
    // Turns texels into words of video memory: a strip starting at u 96 is 24 words into its page.
    int32_t carta = cartahd_identificar_nombre((int32_t)(p->pagina_x + p->u_min / 4), (int32_t)(p->pagina_y + p->v_min));
    if (!carta) return 0;
    cartahd_anotar_carta_nombre(carta);
    IdImagenHd id = cartahd_imagen_carta(FAMILIA_NOMBRE, carta);
    if (p->vertices == 1) {
        if (en_ancla) {
            e.actual.carta = carta;
            recordar_posicion(e.actual);
            // Now that the card is known, a description that was waiting for it can be queued.
            if (e.actual.descripcion == 0) e.actual.descripcion = descripcion_plana(e.actual);
        }
        // With no pack image the game's strip stays, but the card has already been noted for the
        // other elements.
        if (!id) return 0;
        hd_encolar_rect(id, (int32_t)p->x[0], (int32_t)p->y[0], 96, 14, 0, 0, 0, 0, 255, 0);
        return 1;
    }
    float x[4], y[4];
    if (!id || !cartahd_esquinas(p, x, y)) return 0;
    const float todo[4] = {0, 0, 1, 1};
    cartahd_malla_celda(x, y, id, todo, todo, anime_tinte(p));
    return 1;
}

// Returns 0 on every path, so the game's frame is still drawn; the work here is choosing which
// card the following sprites belong to.
uint32_t marco_plano(const PrimitivaDescrita *p) {
    Estado &e = E();
    if (p->clut_x == 256 && p->clut_y >= 248 && p->clut_y <= 253) e.variante = (int32_t)p->clut_y - 248;
    // Taking away the texel position gives the card's corner: a piece with u 128 drawn at x 228
    // belongs to a card at x 100.
    float x = rel_x(p) - (float)p->u_min, y = rel_y(p) - (float)p->v_min;
    int32_t ax = (int32_t)p->area_x, ay = (int32_t)p->area_y;
    auto mismo = [&](const Ancla &a) {
        return a.valida && a.cuadro == ahora() && a.x == x && a.y == y && a.area_x == ax && a.area_y == ay;
    };
    if (mismo(e.actual)) return 0;
    recordar_posicion(e.actual);
    // An anchor of this frame is put aside, because more of its sprites may follow. Its own old
    // place in the ring is reused first, then an empty entry, then the oldest.
    if (e.actual.valida && e.actual.cuadro == ahora()) {
        int k = -1;
        for (int i = 0; i < 3 && k < 0; i++)
            if (e.anillo[i].valida && e.anillo[i].x == e.actual.x && e.anillo[i].y == e.actual.y &&
                e.anillo[i].area_x == e.actual.area_x && e.anillo[i].area_y == e.actual.area_y)
                k = i;
        if (k < 0) {
            k = 0;
            for (int i = 1; i < 3; i++)
                if (!e.anillo[i].valida || (e.anillo[k].valida && e.anillo[i].cuadro < e.anillo[k].cuadro)) k = i;
        }
        e.anillo[k] = e.actual;
    }
    for (Ancla &r : e.anillo)
        if (mismo(r)) {
            // The card was put aside earlier in this frame: it comes back with its digits and card
            // number, and its ring entry is freed so there are not two copies.
            e.actual = r;
            r.valida = false;
            return 0;
        }
    // A new card, or the same one in a new frame: digits, card and description state start from
    // nothing.
    e.actual = Ancla{};
    e.actual.valida = true;
    e.actual.cuadro = ahora();
    e.actual.x = x, e.actual.y = y;
    e.actual.area_x = ax, e.actual.area_y = ay;
    return 0;
}

}  // namespace

// ---- Settings ----

const CartaLibre &cartahd_ajustes(void) { return E().aj; }
uint64_t cartahd_lecturas(void) { return E().lecturas; }

void cartahd_leer(void) {
    Estado &e = E();
    if (!e.activo) return;
    // The file is looked at once every 10 frames unless forced. The second comparison covers a
    // frame counter that has gone back.
    if (e.leido_alguna && !e.forzar && ahora() - e.leido_en < 10 && ahora() >= e.leido_en) return;
    e.leido_alguna = true;
    e.forzar = false;
    e.leido_en = ahora();
    uint64_t tamano = 0;
    char *datos = (char *)archivo_leer_completo(e.ruta, &tamano, TOPE_ARCHIVO);
    int64_t largo = datos ? (int64_t)tamano : -1;
    // A file that is still missing (-1 both times) counts as unchanged too. The -2 set at the
    // start matches no length, so the first read is applied.
    bool igual = largo == e.largo && (largo <= 0 || memcmp(datos, e.bytes.data(), (size_t)largo) == 0);
    if (igual) {
        free(datos);
        return;
    }
    e.largo = largo;
    e.bytes.assign(datos ? datos : "", datos ? (size_t)tamano : 0);
    free(datos);
    // Has to come before the settings are cleared on the next line.
    recargar_imagenes_viejas(e.aj);
    e.aj = CartaLibre{};
    // Forgets descriptions and names, both found and missing, so the new files are looked up; the
    // art cache is kept.
    for (int f = FAMILIA_DESCRIPCION; f <= FAMILIA_NOMBRE; f++) {
        memset(e.cache[f].id, 0, sizeof e.cache[f].id);
        memset(e.cache[f].cuadro, 0, sizeof e.cache[f].cuadro);
    }
    if (largo <= 0) return;
    e.lecturas++;
    char error[200] = "";
    DocumentoJson *doc = json_leer_texto(e.bytes.data(), e.bytes.size(), error, sizeof error);
    if (!doc) {
        // The bad text is already stored as the last one read, so the warning is not repeated
        // until the file changes.
        mods_aviso("carta libre: %s", error);
        return;
    }
    aplicar(json_raiz(doc), e.aj);
    json_liberar(doc);
    REG(2, "carta libre: arte %s, descripción %s, marco %s", e.aj.arte.on ? "grande" : "del juego",
        e.aj.descripcion.on ? "sí" : "no", e.aj.marco.on ? "encima del arte" : "del juego");
}

// ---- Images ----

IdImagenHd cartahd_imagen_carta(int32_t familia, int32_t carta) {
    if (familia < 0 || familia > 2 || carta < 1 || carta > CARTAHD_CARTAS) return 0;
    Estado &e = E();
    int32_t &id = e.cache[familia].id[carta];
    uint64_t &cuando = e.cache[familia].cuadro[carta];
    if (id > 0) return (IdImagenHd)id;
    // A missing image is looked for again after 120 frames, which spares a search of the packs on
    // each draw.
    if (id < 0 && ahora() - cuando < 120) return 0;
    static const char *const RUTAS[3][2] = {{"images/cards/%04d.jpg", "images/cards/%04d.png"},
                                            {"images/descripciones/%04d.png", "descripciones/%04d.png"},
                                            {"images/nombres/%04d.png", "nombres/%04d.png"}};
    char ruta[64];
    IdImagenHd hallada = 0;
    // The first path that exists wins: for the art of card 7, images/cards/0007.jpg and then
    // 0007.png.
    for (int k = 0; k < 2 && !hallada; k++) {
        snprintf(ruta, sizeof ruta, RUTAS[familia][k], carta);
        hallada = packs_imagen(ruta);
    }
    cuando = ahora();
    id = hallada ? (int32_t)hallada : -1;
    return hallada;
}

IdImagenHd cartahd_arte_carta(int32_t carta, int32_t *ancho, int32_t *alto) {
    Estado &e = E();
    int32_t W = 408, H = 384;
    IdImagenHd id = cartahd_imagen_carta(FAMILIA_ARTE, carta);
    if (id) {
        tamano_legible(id, &W, &H);
    } else if (carta >= 1 && carta <= CARTAHD_CARTAS) {
        W = 102, H = 96;
        // One canvas serves all cards without a pack image. Asking for another card redraws it
        // under the same handle, so a caller must not hold on to the handle as if it were one
        // card's picture.
        if (e.lienzo_carta != carta || !e.lienzo_arte) {
            int32_t w = 0, h = 0;
            uint8_t *p = carta_arte(carta, &w, &h);
            if (!p || w < 1 || h < 1) {
                free(p);
                return 0;
            }
            if (!e.lienzo_arte) e.lienzo_arte = lienzo_crear(102, 96);
            uint8_t *d = e.lienzo_arte ? lienzo_pixeles(e.lienzo_arte, nullptr, nullptr) : nullptr;
            if (!d) {
                free(p);
                return 0;
            }
            // Nearest-pixel scaling to 102 x 96 from whatever size carta_arte gave.
            for (int y = 0; y < 96; y++)
                for (int x = 0; x < 102; x++)
                    memcpy(d + 4 * (y * 102 + x), p + 4 * ((size_t)(y * h / 96) * w + x * w / 102), 4);
            free(p);
            hd_refrescar_imagen(e.lienzo_arte);
            e.lienzo_carta = carta;
        }
        id = e.lienzo_arte;
    }
    if (ancho) *ancho = W;
    if (alto) *alto = H;
    return id;
}

IdImagenHd cartahd_icono_atributo(int32_t icono, int32_t carta) {
    const CartaLibre &a = E().aj;
    if (!a.atributos.on || icono < 0 || icono > 7) return 0;
    // The divine icon goes before the plain one for the listed cards; card 0, an unknown card,
    // does not match an entry.
    if (a.atributos.divino)
        for (int i = 0; i < a.atributos.cantidad_divinos; i++)
            if (carta && a.atributos.divinos[i] == carta) return a.atributos.divino;
    return a.atributos.iconos[icono];
}

// ---- Identification ----

const EntradaHuellaCarta *cartahd_tabla_artes(uint32_t *cantidad, bool *completa) {
    if (cantidad) *cantidad = E().artes.cantidad;
    if (completa) *completa = E().artes.completa;
    return E().artes.e;
}
const EntradaHuellaCarta *cartahd_tabla_nombres(uint32_t *cantidad, bool *completa) {
    if (cantidad) *cantidad = E().nombres.cantidad;
    if (completa) *completa = E().nombres.completa;
    return E().nombres.e;
}
void cartahd_completar_artes(void) { extender_artes(CARTAHD_CARTAS); }
void cartahd_completar_nombres(void) { extender_nombres(CARTAHD_CARTAS); }

int32_t cartahd_identificar_arte(int32_t x, int32_t y) {
    // Builds whatever is left of the table now, which can be costly in the first frames, because
    // an unfinished table is not sorted yet.
    cartahd_completar_artes();
    return identificar(E().artes, x, y, ARTE_PALABRAS, ARTE_FILAS);
}
int32_t cartahd_identificar_nombre(int32_t x, int32_t y) {
    cartahd_completar_nombres();
    return identificar(E().nombres, x, y, NOMBRE_PALABRAS, NOMBRE_FILAS);
}

int32_t cartahd_carta_nombre_reciente(uint64_t edad) {
    const Estado &e = E();
    // The age is in frames; 0 accepts just a name noted in the current frame.
    return e.carta_nombre && ahora() - e.cuadro_nombre <= edad ? e.carta_nombre : 0;
}
void cartahd_anotar_carta_nombre(int32_t carta) {
    E().carta_nombre = carta;
    E().cuadro_nombre = ahora();
}
uint32_t cartahd_pagina_arte(void) { return E().pagina_arte; }
int32_t cartahd_variante_plana(void) { return E().variante; }
void cartahd_fijar_pagina_arte(uint32_t x) { E().pagina_arte = x; }

// ---- Layout ----

const RectCarta *cartahd_rect_arte(int32_t carta) {
    DatosCarta d{};
    carta_datos(&d, carta);
    // The pointer leads into the live settings, so its contents change when cartahd_leer applies a
    // new file.
    return d.tipo >= TIPO_PRIMERO_NO_MONSTRUO ? &E().aj.arte_magia : &E().aj.arte;
}
const RectCarta *cartahd_rect_descripcion(int32_t carta) {
    DatosCarta d{};
    carta_datos(&d, carta);
    return d.tipo >= TIPO_PRIMERO_NO_MONSTRUO ? &E().aj.descripcion_magia : &E().aj.descripcion;
}

void cartahd_posiciones(float arte[2], float nombre[2], float atk[2], float def[2]) {
    // Read from the game's memory on each call, so a layout changed there is followed.
    if (arte) arte[0] = guest16(POS_ARTE_X), arte[1] = guest16(POS_ARTE_Y);
    if (nombre) nombre[0] = guest16(POS_NOMBRE_X), nombre[1] = guest16(POS_NOMBRE_Y);
    if (atk) atk[0] = guest16(POS_ATK_X), atk[1] = guest16(POS_ATK_Y);
    if (def) def[0] = guest16(POS_DEF_X), def[1] = guest16(POS_DEF_Y);
}

int cartahd_fila_def(float x, float y) {
    float a[2], d[2];
    cartahd_posiciones(nullptr, nullptr, a, d);
    // Gives 1 for the defence row and 0 for attack, also on a tie. Height weighs four times as
    // much as x. With attack at (80, 150) and defence at (80, 165), a digit at (89, 163) scores 8
    // against 52 and is defence.
    return std::fabs(x - (d[0] + 9)) + 4 * std::fabs(y - d[1]) < std::fabs(x - (a[0] + 9)) + 4 * std::fabs(y - a[1]);
}

int cartahd_vista_campo(void) {
    return mods_contexto && (bus_leer16(mods_contexto, duelo_dir_global(GLOBAL_FASE)) & 0xFF) == 9;
}

bool cartahd_esquinas(const PrimitivaDescrita *p, float x[4], float y[4]) {
    if (p->vertices != 1 && p->vertices != 4) return false;
    return anime_quad_primitiva(p, x, y, nullptr, nullptr);
}

const EtiquetasCarta *cartahd_etiquetas_carta(int32_t carta) {
    if (carta < 1 || carta > CARTAHD_CARTAS) return nullptr;
    return &E().etiquetas[carta];
}

// ---- Start, hook, frame ----

void cartahd_iniciar(void) {
    Estado &e = E();
    // Freed before the state is wiped, since the handle would be lost with it.
    if (e.lienzo_arte) lienzo_liberar(e.lienzo_arte);
    e = Estado{};
    e.largo = -2;
    e.variante = 6;
    cartahd_reiniciar_cara();
    hd_traza_iniciar();
    const char *carpeta = packs_carpeta();
    if (!carpeta || !carpeta[0] || !config_bool("NOMBRES_HD", 1)) {
        // With no pack folder or with the option off, the slot is emptied so that a hook from an
        // earlier start does not stay.
        mods_gancho_dibujo(11, nullptr, nullptr);
        return;
    }
    snprintf(e.ruta, sizeof e.ruta, "%s/carta-libre.json", carpeta);
    e.activo = true;
    mods_gancho_dibujo(11, cartahd_gancho_dibujo, nullptr);
    hd_agregar_callback_cuadro(cartahd_fin_cuadro);
}

uint32_t cartahd_gancho_dibujo(PrimitivaDescrita *p, void *) {
    Estado &e = E();
    if (!e.activo || anime_activo()) return 0;
    cartahd_cara_antes(p);
    // Quads on these pages belong to a projected face and are settled there, before any test for
    // the flat card.
    if (p->texturada && p->vertices == 4 && p->pagina_y == 256 &&
        (es_pieza_cara(p) || p->pagina_x == 960 || cartahd_es_arte_cara(p) || cartahd_es_nombre_cara(p) ||
         (p->pagina_x == 0 && (p->clut_y == 255 || p->clut_x == 480)))) {
        cartahd_leer();
        return cartahd_cara_proyectada(p);
    }
    const CaraProyectada &c = cartahd_cara();
    // A face begun in this frame whose art has been seen is composed as soon as a primitive from
    // outside it arrives, so it is queued before what the game draws next.
    if (c.en_curso && c.cuadro == ahora() && c.arte_visto && !c.compuesta) cartahd_componer();
    if (es_marco_plano(p)) return marco_plano(p);
    bool en_ancla = dentro(e.actual, p);
    if (!en_ancla)
        for (Ancla &r : e.anillo)
            if (r.cuadro == ahora() && dentro(r, p)) {
                // Swapped and not copied, so the anchor that was current stays in the ring for its
                // own later sprites.
                std::swap(r, e.actual);
                en_ancla = true;
                break;
            }
    // Tried on each sprite of the card until it is settled, whatever the sprite is, because the
    // card may become known at any of them.
    if (en_ancla && !es_pieza_cara(p) && e.actual.descripcion == 0) {
        cartahd_leer();
        e.actual.descripcion = descripcion_plana(e.actual);
    }
    const CartaLibre &aj = e.aj;
    if (en_ancla && aj.atributos.on && es_icono_plano(p)) {
        int32_t carta = e.actual.carta ? e.actual.carta : carta_cercana(e.actual);
        if (IdImagenHd id = cartahd_icono_atributo((int32_t)p->u_min / 16, carta)) {
            hd_encolar_rect_flotante(id, (float)(int32_t)p->x[0], (float)(int32_t)p->y[0], 16, 16, 0, 0, 0, 0, 255, 0);
            return 1;
        }
    }
    if (en_ancla && es_digito_plano(p)) {
        Ancla &a = e.actual;
        int32_t d = valor_digito(p->u_min);
        float x = rel_x(p) - a.x, y = rel_y(p) - a.y;
        // Recorded even when HD numbers are off, since the labels are placed from these positions.
        if (d >= 0 && a.n_digitos < 16) a.digitos[a.n_digitos++] = {x, y, d};
        if (!aj.numeros.on) return 0;
        if (d < 0) return 1;
        int f = cartahd_fila_def(x, y);
        if (!a.fila_vista[f]) a.fila_x[f] = x, a.fila_vista[f] = true;
        float s = f ? aj.numeros.escala_def : aj.numeros.escala_atk;
        // Scales the spacing about the row's first digit and keeps the digit centred in its 13
        // texels. With the first at 80 and scale 0.5, a digit at 86 moves to 83, is 3 x 6.5 in
        // size and starts 3.25 lower.
        encolar(aj.numeros.digitos[d], a, (x - a.fila_x[f]) * s + a.fila_x[f], y + (1 - s) * 6.5f + aj.numeros.dy,
                6 * s, 13 * s);
        return 1;
    }
    if (es_tira_nombre(p)) return nombre_tira(p, en_ancla);
    if (es_arte_grande(p)) {
        cartahd_leer();
        if (p->vertices == 4) return cartahd_arte_cuadrilatero(p);
        // Noted for descripcion_plana, which reads the art back from this page when nothing else
        // names the card.
        cartahd_fijar_pagina_arte(p->pagina_x);
        if (en_ancla && e.actual.carta) return arte_plano(e.actual);
    }
    return 0;
}

void cartahd_fin_cuadro(void) {
    Estado &e = E();
    if (!e.activo) return;
    cartahd_fin_cara();
    // Names are built first and the art after them, so one frame does not pay for both.
    if (!e.nombres.completa) extender_nombres(CARTAS_POR_CUADRO);
    else extender_artes(CARTAS_POR_CUADRO);
}

int32_t cartahd_carta_grande(void) {
    const Estado &e = E();
    int32_t carta = 0;
    uint64_t cuando = 0;
    auto ver = [&](int32_t c, uint64_t f) {
        // The latest sighting wins. On equal frames the later call wins, so the current anchor
        // goes before the name strip, and that before the remembered places.
        if (c && (!carta || f >= cuando)) carta = c, cuando = f;
    };
    for (const Avistamiento &v : e.vistas) ver(v.carta, v.cuadro);
    ver(e.carta_nombre, e.cuadro_nombre);
    if (e.actual.valida) ver(e.actual.carta, e.actual.cuadro);
    return carta;
}

void cartahd_olvidar_fallas(void) {
    Estado &e = E();
    for (auto &c : e.cache)
        for (int32_t &id : c.id)
            if (id < 0) id = 0;
    e.forzar = true;
    // Together with forzar, this makes the next cartahd_leer read the file and apply it even if
    // its bytes are the same.
    e.largo = -2;
}
