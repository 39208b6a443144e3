// Free portraits: the duelists' portraits the game uploads into three fixed VRAM places
// are recognised by a fingerprint of the place's picture and drawn as pack images of
// any size and shape, anchored at the bottom centre of the game's portrait, with an
// optional shadow and blinking eyes. Configured by the first pack's
// "retratos-libres.json", read again when it changes.
#include <cstdio>
#include <cstring>
#include <vector>

#include "campo/campo.h"
#include "hd/dialogo.h"
#include "hd/imagenes_hd.h"
#include "hd/medios.h"
#include "mods/imagenes.h"
#include "mods/json.h"
#include "mods/manifiesto.h"
#include "mods/mods.h"
#include "mods/packs.h"
#include "nucleo/registro.h"
#include "plataforma/config.h"

// Swaps the game's portraits for pack images while following where and when the game draws them.
// retratos_leer fingerprints each configured portrait from the disc data, and the draw hook has
// reconocer fingerprint the VRAM place that a primitive uses and look for an equal one. The game
// draws a portrait in pieces: the first piece of a frame triggers dibujar, and all are measured to
// give the next frame its full bounds. Everything is shared through r; poner_ranura must follow
// each retratos_leer, since it depends on the number of entries.
static const char ETIQUETA[] = "mods";

namespace {

// All ones rather than 0, because 0 is a possible frame number.
constexpr uint64_t NUNCA = ~0ull;
constexpr int32_t RETRATOS_MAX = 64, PIEZAS_RETRATO = 48, LUGARES = 3;
constexpr int32_t LUGAR_ANCHO = 192, LUGAR_ALTO = 256, LUGAR_Y = 256;
// The order gives each place its index, and retratos_lugar must answer the same one: column 850
// belongs to place 0.
constexpr int32_t LUGAR_X[LUGARES] = {832, 640, 448};
constexpr uint32_t SEMILLA = 0x9E3779B9u;

// One configured portrait. The fingerprint is that of the game's picture, not of the pack image,
// and a shadow or eyes id of 0 means there is none.
struct RetratoLibre {
    uint32_t retrato;
    IdImagenHd imagen, sombra, ojos;
    uint64_t huella;
    int32_t alto, dx, dy, ancho_imagen, alto_imagen;
    // The margin is in pixels of the image and is scaled with it; the two offsets are in the
    // game's pixels.
    int32_t sombra_m, sombra_dx, sombra_dy;
    int32_t ojos_x, ojos_y, ojos_ancho, ojos_alto;
    // Frame numbers, where 0 means no blink planned or none running.
    uint64_t proximo_parpadeo, inicio_parpadeo;
};

// The texture window tells which piece this is from one frame to the next; x and y tell where it
// was.
struct Pieza {
    int16_t u_min, v_min, u_max, v_max;
    int32_t x, y;
};

// The joint bounds and the pieces of one portrait during one frame.
struct Coleccion {
    uint64_t cuadro = NUNCA;
    int32_t entrada = -1;
    int32_t x0, y0, x1, y1;
    int32_t cantidad = 0;
    Pieza piezas[PIEZAS_RETRATO];
};

struct LugarRetrato {
    uint64_t cuadro_huella = NUNCA;
    int32_t entrada = -1;
    Coleccion actual, anterior;
    uint64_t dibujado = NUNCA;
    uint64_t cuadro_sueltos = NUNCA;  // the place's unmatched primitives this frame
    int32_t sx0, sy0, sx1, sy1;
    // The last fingerprint logged, so a place is logged when its picture changes and not in every
    // frame.
    uint64_t huella_registrada = 0;
    bool registrada = false;
};

struct EstadoRetratos {
    RetratoLibre entradas[RETRATOS_MAX];
    int32_t cantidad = 0;
    char ruta[1100] = "";
    int64_t sello = 0;
    LugarRetrato lugares[LUGARES];
    std::vector<uint16_t> vram;  // one place's picture, allocated once
    uint64_t oscuro = NUNCA;     // last full-screen darkening rectangle
    uint32_t generador = SEMILLA;
    bool prueba_parpadeo = false;
};

EstadoRetratos r;

// The order test also guards the unsigned subtraction, which would wrap if the counter had gone
// back.
bool reciente(uint64_t cuadro, uint64_t ahora) { return cuadro != NUNCA && cuadro <= ahora && ahora - cuadro <= 2; }

void poner_ranura(void) { mods_gancho_dibujo(5, r.ruta[0] && r.cantidad ? retratos_gancho_dibujo : nullptr, nullptr); }

// Places hold indices into the entries, which mean something else once the list has been read
// again.
void olvidar_lugares(void) {
    for (LugarRetrato &l : r.lugares) l = LugarRetrato{};
}

// The place's picture: its fingerprint and matched entry, once per frame.
void reconocer(int32_t lugar, uint64_t ahora) {
    LugarRetrato &l = r.lugares[lugar];
    if (l.cuadro_huella == ahora) return;
    // Marked before the read, so a failed one is not repeated for each piece of the frame; the
    // entry stays at -1 and the game's portrait is kept.
    l.cuadro_huella = ahora;
    l.entrada = -1;
    if (r.vram.empty()) r.vram.resize((size_t)LUGAR_ANCHO * LUGAR_ALTO);
    if (hd_leer_vram_cargas(LUGAR_X[lugar], LUGAR_Y, LUGAR_ANCHO, LUGAR_ALTO, r.vram.data()) != 0) return;
    uint64_t h = hd_huella_pixeles(r.vram.data(), LUGAR_ANCHO, LUGAR_ALTO, LUGAR_ANCHO);
    // When two entries have the same fingerprint, the first in the file wins.
    for (int32_t i = 0; i < r.cantidad && l.entrada < 0; i++)
        if (r.entradas[i].huella == h) l.entrada = i;
    if (l.registrada && l.huella_registrada == h) return;
    l.registrada = true;
    l.huella_registrada = h;
    if (l.entrada >= 0) REG(2, "retrato libre: lugar %d = retrato %d", lugar, (int)r.entradas[l.entrada].retrato);
    else REG(2, "retrato libre: lugar %d con otro retrato (huella %016llx)", lugar, (unsigned long long)h);
}

// The primitive's bounds relative to its drawing area.
void limites(const PrimitivaDescrita *p, int32_t *x0, int32_t *y0, int32_t *x1, int32_t *y1) {
    // The far edges of a polygon are exclusive, hence the 1 taken off: corners at 10 and 74 give
    // 10 to 73. Otherwise the size comes from the texture window.
    if (p->vertices >= 2) {
        uint32_t n = p->vertices < 4 ? p->vertices : 4;
        int32_t ax = (int32_t)p->x[0], bx = ax, ay = (int32_t)p->y[0], by = ay;
        for (uint32_t k = 1; k < n; k++) {
            int32_t x = (int32_t)p->x[k], y = (int32_t)p->y[k];
            ax = x < ax ? x : ax, bx = x > bx ? x : bx, ay = y < ay ? y : ay, by = y > by ? y : by;
        }
        *x0 = ax, *x1 = bx > ax ? bx - 1 : ax, *y0 = ay, *y1 = by > ay ? by - 1 : ay;
    } else {
        *x0 = (int32_t)p->x[0], *y0 = (int32_t)p->y[0];
        *x1 = *x0 + (int32_t)p->u_max - (int32_t)p->u_min, *y1 = *y0 + (int32_t)p->v_max - (int32_t)p->v_min;
    }
    *x0 -= (int32_t)p->area_x, *x1 -= (int32_t)p->area_x, *y0 -= (int32_t)p->area_y, *y1 -= (int32_t)p->area_y;
}

bool pieza_igual(const Pieza &a, const PrimitivaDescrita *p) {
    return a.u_min == (int16_t)p->u_min && a.v_min == (int16_t)p->v_min && a.u_max == (int16_t)p->u_max &&
           a.v_max == (int16_t)p->v_max;
}

void rect(IdImagenHd id, int64_t x, int64_t y, int64_t w, int64_t h, int32_t alfa) {
    // Clamped while still 64 bits wide, so extreme settings cannot wrap in the cast.
    auto corto = [](int64_t v) { return (int32_t)(v < -1000000 ? -1000000 : v > 1000000 ? 1000000 : v); };
    hd_encolar_rect(id, corto(x), corto(y), corto(w), corto(h), 0, 0, 0, 0, alfa, 0);
}

void dibujar(RetratoLibre &e, int32_t x0, int32_t x1, int32_t y1, const PrimitivaDescrita *p, int32_t a) {
    // The width follows the image's shape: 300 by 440 with an "alto" of 220 is drawn 150 wide.
    int64_t H = e.alto, W = (int64_t)e.ancho_imagen * H / e.alto_imagen;
    // Centred between x0 and x1, with the lower edge dy below y1. Bounds 100 to 227 and a width of
    // 150 put the left side at 88 before dx and the area's origin.
    int64_t izquierda = ((int64_t)x0 + x1) / 2 + e.dx - W / 2 + p->area_x, arriba = (int64_t)y1 + e.dy - H + p->area_y;
    // Queued before the portrait so that it lies under it.
    if (e.sombra) {
        int64_t m = (int64_t)e.sombra_m * H / e.alto_imagen;
        rect(e.sombra, izquierda + e.sombra_dx - m, arriba + e.sombra_dy - m, W + 2 * m, H + 2 * m, a);
    }
    rect(e.imagen, izquierda, arriba, W, H, a);
    if (e.ojos) {
        // The index comes from the address, so e must be an element of r.entradas and not a copy.
        int32_t f = retratos_parpadeo((int32_t)(&e - r.entradas), mods_cuadro_contador);
        // The eyes are placed in image pixels and scaled; the extra pixel in each size makes up
        // for the divisions rounding down.
        if (f > 0)
            rect(e.ojos, izquierda + (int64_t)e.ojos_x * W / e.ancho_imagen, arriba + (int64_t)e.ojos_y * H / e.alto_imagen,
                 (int64_t)e.ojos_ancho * W / e.ancho_imagen + 1, (int64_t)e.ojos_alto * H / e.alto_imagen + 1,
                 f * a / 256);
    }
}

}  // namespace

int32_t retratos_lugar(int32_t x) {
    if (x >= 832 && x <= 1023) return 0;
    if (x >= 640 && x <= 831) return 1;
    if (x >= 448 && x <= 639) return 2;
    return -1;
}

int32_t retratos_cantidad(void) { return r.cantidad; }
void retratos_semilla(uint32_t g) { r.generador = g; }

bool retratos_en_archivo(int64_t n, uint64_t tamano) {
    // n comes from the file as a 64-bit number: bounded before it is multiplied.
    if (n < 0 || tamano < (uint64_t)RETRATOS_MRG + RETRATO_BYTES) return false;
    // Dividing the room left, instead of multiplying n, cannot overflow, and the last portrait
    // still has to fit whole.
    return (uint64_t)n <= (tamano - RETRATOS_MRG - RETRATO_BYTES) / RETRATO_PASO;
}

// Answers the strength of the eyes image, 0 to 256. Each call advances the random generator, even
// when no blink is being planned.
int32_t retratos_parpadeo(int32_t i, uint64_t cuadro) {
    if (i < 0 || i >= r.cantidad) return 0;
    if (r.prueba_parpadeo) return 256;
    RetratoLibre &e = r.entradas[i];
    uint32_t g = r.generador = r.generador * 1664525u + 1013904223u;
    // The first blink comes 60 to 209 frames ahead. Plans reach at most 323 frames, so one more
    // than 400 away means the counter went back, and it is made again.
    if (!e.proximo_parpadeo || e.proximo_parpadeo > cuadro + 400) e.proximo_parpadeo = cuadro + 60 + (g >> 24) % 150;
    if (!e.inicio_parpadeo) {
        if (cuadro < e.proximo_parpadeo) return 0;
        e.inicio_parpadeo = cuadro;
    }
    uint64_t t = cuadro - e.inicio_parpadeo;
    if (t > 12) {
        e.inicio_parpadeo = 0;
        // The next blink comes after 132 to 323 frames, but in 38 of 256 cases 100 frames sooner,
        // which gives an occasional quick second one.
        e.proximo_parpadeo = cuadro + 132 + (g >> 20) % 192 - ((g & 255) < 38 ? 100 : 0);
        return 0;
    }
    // Rises by 64 per frame, holds 256 from frame 4 to 8 and falls to 52 at frame 12.
    int32_t a = t < 4 ? 64 * (int32_t)t : t < 8 ? 256 : 664 - 51 * (int32_t)t;
    if (a < 1) return 0;
    // Half as much again, capped at 256, which sharpens the movement: 64 becomes 96, and 192 is
    // already full.
    return 3 * a < 514 ? 3 * a / 2 : 256;
}

void retratos_leer(void) {
    // Emptied first, so a missing or broken file leaves no portraits and poner_ranura takes the
    // hook away.
    r.cantidad = 0;
    if (!r.ruta[0]) return;
    r.sello = dialogo_sello(r.ruta);
    if (!r.sello) return;
    char error[256] = "";
    DocumentoJson *doc = json_leer_archivo(r.ruta, error, sizeof error);
    if (!doc) {
        mods_aviso("retratos libres: %s", error);
        return;
    }
    const uint8_t *datos = nullptr;
    uint32_t tamano = 0;
    // An empty range, asked for the file's size, which bounds the portrait numbers below.
    bool disco = packs_disco_rango("WA_MRG.MRG", 0, 0, &datos, &tamano) == 0;
    std::vector<uint16_t> imagen((size_t)LUGAR_ANCHO * LUGAR_ALTO);
    const ValorJson *lista = json_miembro(json_raiz(doc), "retratos");
    for (uint32_t i = 0; i < json_largo(lista) && r.cantidad < RETRATOS_MAX; i++) {
        const ValorJson *o = json_elemento(lista, i);
        int64_t n = json_entero(json_miembro(o, "retrato"), -1);
        const char *ruta = json_texto(json_miembro(o, "imagen"), "");
        IdImagenHd id = ruta[0] ? packs_imagen(ruta) : 0;
        // A faulty entry is skipped without losing the rest of the list.
        if (n < 0 || !id || !disco || !retratos_en_archivo(n, tamano)) continue;
        int64_t desde = (int64_t)RETRATOS_MRG + (int64_t)RETRATO_PASO * n;
        if (packs_disco_rango("WA_MRG.MRG", desde, RETRATO_BYTES, &datos, &tamano) != 0) continue;
        packs_recargar_imagen(ruta);
        // Filled in place but counted only at the end; an entry abandoned halfway is overwritten
        // by the next one.
        RetratoLibre &e = r.entradas[r.cantidad];
        e = RetratoLibre{};
        e.retrato = (uint32_t)n;
        e.imagen = id;
        // Strip s holds columns 64s..64s+63, 256 rows of 128 bytes.
        for (int32_t s = 0; s < 3; s++)
            for (int32_t y = 0; y < LUGAR_ALTO; y++)
                memcpy(&imagen[(size_t)y * LUGAR_ANCHO + 64 * s], datos + desde + (int64_t)s * 32768 + (int64_t)y * 128,
                       128);
        // Must use the same size and row layout as reconocer, or the two fingerprints could not
        // match.
        e.huella = hd_huella_pixeles(imagen.data(), LUGAR_ANCHO, LUGAR_ALTO, LUGAR_ANCHO);
        auto numero = [&](const char *clave, int32_t defecto) {
            return dialogo_numero(json_entero(json_miembro(o, clave), defecto));
        };
        e.alto = numero("alto", 220);
        e.dx = numero("dx", 0), e.dy = numero("dy", 60);
        e.sombra_m = numero("sombra_m", 0), e.sombra_dx = numero("sombra_dx", 2), e.sombra_dy = numero("sombra_dy", 3);
        e.ojos_x = numero("ojos_x", 0), e.ojos_y = numero("ojos_y", 0);
        const char *sombra = json_texto(json_miembro(o, "sombra"), "");
        if (sombra[0] && (e.sombra = packs_imagen(sombra))) packs_recargar_imagen(sombra);
        const char *ojos = json_texto(json_miembro(o, "ojos"), "");
        if (ojos[0] && (e.ojos = packs_imagen(ojos))) {
            packs_recargar_imagen(ojos);
            int32_t w = 0, h = 0;
            // Eyes whose size cannot be read are given up, but the portrait is kept.
            if (packs_imagen_tamano(e.ojos, &w, &h) != 0) e.ojos = 0;
            e.ojos_ancho = dialogo_numero(w), e.ojos_alto = dialogo_numero(h);
        }
        int32_t w = 0, h = 0;
        // dibujar divides by both sizes, so an image without them is not counted.
        if (packs_imagen_tamano(id, &w, &h) != 0 || h <= 0 || w <= 0) continue;
        e.ancho_imagen = dialogo_numero(w), e.alto_imagen = dialogo_numero(h);
        r.cantidad++;
    }
    json_liberar(doc);
    olvidar_lugares();
    REG(2, "retratos libres: %d", r.cantidad);
}

void retratos_iniciar(void) {
    // Left empty when the option is off or there is no folder, which makes retratos_leer and
    // retratos_cuadro return at once.
    r.ruta[0] = 0;
    r.cantidad = 0;
    r.sello = 0;
    r.oscuro = NUNCA;
    r.generador = SEMILLA;
    olvidar_lugares();
    r.prueba_parpadeo = config_bool("PARPADEO_PRUEBA", 0);
    const char *carpeta = packs_carpeta();
    if (config_bool("RETRATOS_LIBRES", 1) && carpeta && carpeta[0]) {
        int n = snprintf(r.ruta, sizeof r.ruta, "%s/retratos-libres.json", carpeta);
        if (n < 0 || (size_t)n >= sizeof r.ruta) r.ruta[0] = 0;  // a cut path names another file
    }
    retratos_leer();
    poner_ranura();
}

void retratos_cuadro(void) {
    if (!r.ruta[0] || mods_cuadro_contador % 30) return;
    // Equal stamps mean an unchanged file, so nothing is read or fingerprinted again.
    if (dialogo_sello(r.ruta) == r.sello) return;
    retratos_leer();
    poner_ranura();
}

// Answers 1 to hide the game's primitive and 0 to let it be drawn.
uint32_t retratos_gancho_dibujo(PrimitivaDescrita *p, void *) {
    if (!p || r.cantidad <= 0) return 0;
    uint64_t ahora = mods_cuadro_contador;
    if (!p->texturada) {
        // A large grey rectangle in this blend mode is only noted and still drawn; for the next 2
        // frames the portraits are left to the game.
        if (p->semitransparente && p->modo_mezcla == 2 && p->r == 191 && p->g == 191 && p->b == 191 &&
            (int64_t)p->x1 - p->x0 + 1 >= 300 && (int64_t)p->y1 - p->y0 + 1 >= 200)
            r.oscuro = ahora;
        return 0;
    }
    uint64_t mano = anime_cuadro_mano();
    if (reciente(r.oscuro, ahora) || (mano && mano <= ahora && ahora - mano <= 2)) return 0;
    // A VRAM column holds two texels of 8 bits, so u is halved: page 832 with u 100 is column 882.
    int64_t ux = (int64_t)p->pagina_x + p->u_min / 2, ux2 = (int64_t)p->pagina_x + (p->u_max ? p->u_max - 1 : 0) / 2;
    int32_t lugar = ux <= 1023 ? retratos_lugar((int32_t)ux) : -1;
    // The piece must lie wholly within one place; one that straddles two is not treated as a
    // portrait.
    bool pieza = (int64_t)p->v_min + p->pagina_y >= 256 && (int64_t)p->v_max + p->pagina_y <= 513 && lugar >= 0 &&
                 ux2 <= 1023 && lugar == retratos_lugar((int32_t)ux2);
    if (!pieza) {
        // Other primitives matter only with these palettes. They are hidden while a replaced
        // portrait is on screen, unless their centre falls on a portrait of this frame that was
        // not replaced.
        if (p->clut_x != 512 || p->clut_y < 240 || p->clut_y > 287) return 0;
        bool hay = false;
        for (const LugarRetrato &l : r.lugares) hay |= reciente(l.dibujado, ahora);
        if (!hay) return 0;
        int64_t cx = ((int64_t)p->x0 + p->x1) / 2, cy = ((int64_t)p->y0 + p->y1) / 2;
        for (const LugarRetrato &l : r.lugares)
            if (l.cuadro_sueltos == ahora && cx >= l.sx0 && cx <= l.sx1 && cy >= l.sy0 && cy <= l.sy1) return 0;
        return 1;
    }
    reconocer(lugar, ahora);
    LugarRetrato &l = r.lugares[lugar];
    if (l.entrada < 0) {
        int32_t x0 = (int32_t)p->x0, y0 = (int32_t)p->y0, x1 = (int32_t)p->x1, y1 = (int32_t)p->y1;
        // Grows the box of the unreplaced portrait in the primitive's own coordinates, the ones
        // the centre test above uses.
        if (l.cuadro_sueltos != ahora) l.cuadro_sueltos = ahora, l.sx0 = x0, l.sy0 = y0, l.sx1 = x1, l.sy1 = y1;
        else l.sx0 = x0 < l.sx0 ? x0 : l.sx0, l.sy0 = y0 < l.sy0 ? y0 : l.sy0, l.sx1 = x1 > l.sx1 ? x1 : l.sx1,
             l.sy1 = y1 > l.sy1 ? y1 : l.sy1;
        return 0;
    }
    int32_t x0, y0, x1, y1;
    limites(p, &x0, &y0, &x1, &y1);
    Coleccion &c = l.actual;
    if (c.cuadro != ahora) {
        // The finished frame becomes the reference before its collection is reused; an empty one
        // does not displace it.
        if (c.cantidad > 0) l.anterior = c;
        c.cuadro = ahora, c.entrada = l.entrada, c.cantidad = 0;
        c.x0 = x0, c.y0 = y0, c.x1 = x1, c.y1 = y1;
    } else {
        c.x0 = x0 < c.x0 ? x0 : c.x0, c.y0 = y0 < c.y0 ? y0 : c.y0, c.x1 = x1 > c.x1 ? x1 : c.x1,
        c.y1 = y1 > c.y1 ? y1 : c.y1;
    }
    // Pieces beyond the array are not remembered, but they have already widened the bounds.
    if (c.cantidad < PIEZAS_RETRATO)
        c.piezas[c.cantidad++] = {(int16_t)p->u_min, (int16_t)p->v_min, (int16_t)p->u_max, (int16_t)p->v_max, x0, y0};
    // The image is queued at the first piece; later ones are measured and hidden.
    if (l.dibujado == ahora) return 1;
    l.dibujado = ahora;
    int32_t px0 = x0, px1 = x1, py1 = y1;
    const Coleccion &a = l.anterior;
    // At the first piece the full bounds are not known yet, so those of a recent frame are moved
    // by as much as this piece has moved. A box from 20 to 147 whose piece went from 20 to 24
    // becomes 24 to 151. Without such a frame, the piece's own bounds serve.
    if (a.cantidad > 0 && a.entrada == l.entrada && a.cuadro <= ahora && ahora - a.cuadro <= 8) {
        int32_t sx = 0, sy = 0;
        for (int32_t k = 0; k < a.cantidad; k++)
            if (pieza_igual(a.piezas[k], p)) {
                sx = x0 - a.piezas[k].x, sy = y0 - a.piezas[k].y;
                break;
            }
        px0 = a.x0 + sx, px1 = a.x1 + sx, py1 = a.y1 + sy;
    }
    int32_t fuerza = p->cruda ? 255 : dialogo_alfa(p);
    uint32_t mayor = p->r > p->g ? p->r : p->g;
    mayor = p->b > mayor ? p->b : mayor;
    // A piece tinted fully black is hidden with nothing in its place.
    if (!p->cruda && mayor == 0) return 1;
    dibujar(r.entradas[l.entrada], px0, px1, py1, p, fuerza);
    return 1;
}
