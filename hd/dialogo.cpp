// HD dialogue windows: the game's window sprites dropped for one HD window over their
// joint box, the "next" button enlarged and bobbing, and while a dialogue is shown the
// scene's HD backgrounds enlarged over the blurred backdrop. Configured by the first
// pack's "dialogo-hd.json", read again when it changes.
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "gpu/gpu.h"
#include "hd/dialogo.h"
#include "hd/medios.h"
#include "mods/imagenes.h"
#include "mods/json.h"
#include "mods/mods.h"
#include "mods/packs.h"
#include "nucleo/registro.h"
#include "plataforma/config.h"

// The per-frame check reloads the settings when the file's time stamp changes and installs or
// removes the draw hook to match. The hook then sees textured primitives one at a time and
// recognises them by texture page and palette; returning 1 means the primitive was handled here, 0
// lets the game's own be drawn. Window sprites leave their frame number behind, and background
// pieces are enlarged only while that number is recent. A frame's joint window box is complete
// only after its last sprite, so drawing uses the box from an earlier frame. All of this shares
// the single state object e, which dialogo_iniciar must reset first.
static const char ETIQUETA[] = "mods";

namespace {

constexpr uint64_t NINGUNO = ~0ull;
constexpr int32_t ZONAS_MAX = 1024;

struct EstadoDialogo {
    DialogoHd d{};
    char ruta[1100] = "";
    int64_t sello = 0;
    uint64_t ultimo_ventana = NINGUNO;  // none yet: a run's first frames are no dialogue
    int32_t caja[4] = {0, 0, 0, 0};
    uint64_t cuadro_caja = NINGUNO;
    // Used until a first box has been copied from caja: a full-width strip, 320 by 86 pixels with
    // both ends included.
    int32_t caja_anterior[4] = {0, 154, 319, 239};
    uint64_t ultimo_dibujo = NINGUNO;
    ZonaHdListada zonas[ZONAS_MAX];
    int32_t n_zonas = 0;
    uint64_t cuadro_zonas = NINGUNO;
    uint64_t ultimo_relleno = NINGUNO;
};

EstadoDialogo e;
// Kept outside e, so the reset in dialogo_iniciar does not remove a function installed before it.
TexturaListaHd textura_lista = nullptr;

bool coincide(const PiezaDialogo &z, const PrimitivaDescrita *p) {
    return (uint32_t)z.texpage_x == p->pagina_x && (uint32_t)z.texpage_y == p->pagina_y &&
           (uint32_t)z.clut_x == p->clut_x && (uint32_t)z.clut_y == p->clut_y;
}


// Up to 8 pieces of an array of 4-number arrays; shorter items skipped.
int32_t leer_piezas(const ValorJson *lista, PiezaDialogo *salida) {
    int32_t n = 0;
    for (uint32_t i = 0; i < json_largo(lista) && n < 8; i++) {
        const ValorJson *a = json_elemento(lista, i);
        if (json_largo(a) < 4 || !json_es_tipo(a, JSON_LISTA)) continue;
        salida[n].texpage_x = dialogo_numero(json_entero(json_elemento(a, 0), 0));
        salida[n].texpage_y = dialogo_numero(json_entero(json_elemento(a, 1), 0));
        salida[n].clut_x = dialogo_numero(json_entero(json_elemento(a, 2), 0));
        salida[n].clut_y = dialogo_numero(json_entero(json_elemento(a, 3), 0));
        n++;
    }
    return n;
}

// Returns 0 for an empty path or an image without an id, which callers take as "layer off".
// Settings can be read again during a run, so a found image is also reloaded each time.
IdImagenHd imagen_recargada(const char *ruta) {
    if (!ruta || !ruta[0]) return 0;
    IdImagenHd id = packs_imagen(ruta);
    if (id) packs_recargar_imagen(ruta);
    return id;
}


// The hook is installed only if at least one layer has work. This must run after every
// dialogo_leer, since a changed file can turn the layers on or off.
void poner_ranura(void) {
    bool on = e.ruta[0] && (e.d.imagen_ventana || e.d.imagen_boton || e.d.cubrir);
    mods_gancho_dibujo(6, on ? dialogo_gancho_dibujo : nullptr, nullptr);
}

// Lists the zones at most once per frame, however many background pieces ask for them. The count
// is clamped so that loops over zonas stay inside the array.
void tomar_zonas(void) {
    if (e.cuadro_zonas == mods_cuadro_contador) return;
    e.cuadro_zonas = mods_cuadro_contador;
    int32_t n = hd_listar_zonas(e.zonas, ZONAS_MAX);
    e.n_zonas = n < 0 ? 0 : n > ZONAS_MAX ? ZONAS_MAX : n;
}

float factor(float v, float defecto) { return v < 1.0f || v > 1.5f ? defecto : v; }

}  // namespace

void dialogo_fijar_textura_lista(TexturaListaHd funcion) { textura_lista = funcion; }
int32_t dialogo_textura_lista(IdImagenHd id) { return textura_lista ? textura_lista(id) : gpu_textura_hd_lista(id); }
// The doubling stops at 255: a brightest channel of 64 gives 128, 127 gives 254, and 128 or more
// gives 255.
int32_t dialogo_alfa(const PrimitivaDescrita *p) {
    if (p->cruda) return 255;
    uint32_t m = p->r > p->g ? p->r : p->g;
    if (p->b > m) m = p->b;
    return m < 128 ? (int32_t)(2 * m) : 255;
}
int64_t dialogo_sello(const char *ruta) {
    struct stat s;
    if (stat(ruta, &s) != 0) return 0;
    return (int64_t)s.st_mtim.tv_sec * 1000000000 + s.st_mtim.tv_nsec;
}
int32_t dialogo_numero(int64_t v) { return v < -32768 ? -32768 : v > 32767 ? 32767 : (int32_t)v; }

const DialogoHd &dialogo_ajustes(void) { return e.d; }
void dialogo_caja_anterior(int32_t caja[4]) { memcpy(caja, e.caja_anterior, sizeof e.caja_anterior); }

void dialogo_leer(void) {
    // Cleared before reading, so a key removed from the file loses its effect, and a missing or
    // broken file leaves every layer off.
    e.d = DialogoHd{};
    e.d.escala = 1.5f, e.d.escala_escenas = 1.25f;
    if (!e.ruta[0]) return;
    // Stored before parsing, so a file with a syntax error is reported once and not tried again
    // until its time changes.
    e.sello = dialogo_sello(e.ruta);
    if (!e.sello) return;
    char error[256] = "";
    DocumentoJson *doc = json_leer_archivo(e.ruta, error, sizeof error);
    if (!doc) {
        mods_aviso("diálogo HD: %s", error);
        return;
    }
    const ValorJson *raiz = json_raiz(doc);
    DialogoHd &d = e.d;
    if (const ValorJson *v = json_miembro(raiz, "ventana")) {
        d.imagen_ventana = imagen_recargada(json_texto(json_miembro(v, "imagen"), ""));
        d.cantidad_ventana = leer_piezas(json_miembro(v, "piezas"), d.piezas_ventana);
        // Without pieces no sprite could trigger the window image, so it is turned off.
        if (!d.cantidad_ventana) d.imagen_ventana = 0;
        d.arriba = dialogo_numero(json_entero(json_miembro(v, "arriba"), 0));
    }
    if (const ValorJson *f = json_miembro(raiz, "fondo")) {
        d.cantidad_fondo = leer_piezas(json_miembro(f, "piezas"), d.piezas_fondo);
        d.cubrir = d.cantidad_fondo > 0 && json_bool(json_miembro(f, "cubrir"), 0) ? 1 : 0;
        d.escala = (float)dialogo_numero(json_entero(json_miembro(f, "escala"), 150)) / 100;
        d.escala_escenas = (float)dialogo_numero(json_entero(json_miembro(f, "escalaEscenas"), 125)) / 100;
        // A positive configuration value replaces the pack's. The range check comes afterwards and
        // covers both: 200 becomes 2.0 and falls back to 1.5.
        int ef = config_entero("ESCALA_FONDOS", 0), ee = config_entero("ESCALA_ESCENAS", 0);
        if (ef > 0) d.escala = (float)ef / 100;
        if (ee > 0) d.escala_escenas = (float)ee / 100;
        d.escala = factor(d.escala, 1.5f);
        d.escala_escenas = factor(d.escala_escenas, 1.25f);
        // Enlarging depends on having seen a window sprite, so detection needs pieces even when
        // the pack gives none. imagen_ventana is 0 in that case, and the game's window stays
        // visible.
        if (d.cubrir && !d.cantidad_ventana) {
            d.piezas_ventana[0] = {832, 0, 256, 240};
            d.piezas_ventana[1] = {832, 0, 272, 240};
            d.cantidad_ventana = 2;
        }
    }
    if (const ValorJson *b = json_miembro(raiz, "boton")) {
        d.imagen_boton = imagen_recargada(json_texto(json_miembro(b, "imagen"), ""));
        const ValorJson *pz = json_miembro(b, "pieza"), *uv = json_miembro(b, "uv");
        if (json_largo(pz) >= 4 && json_es_tipo(pz, JSON_LISTA)) {
            d.pieza_boton = {dialogo_numero(json_entero(json_elemento(pz, 0), 0)),
                             dialogo_numero(json_entero(json_elemento(pz, 1), 0)),
                             dialogo_numero(json_entero(json_elemento(pz, 2), 0)),
                             dialogo_numero(json_entero(json_elemento(pz, 3), 0))};
        }
        if (json_largo(uv) >= 4 && json_es_tipo(uv, JSON_LISTA))
            for (int i = 0; i < 4; i++) d.uv_boton[i] = dialogo_numero(json_entero(json_elemento(uv, (uint32_t)i), 0));
        // The button needs both its piece and its uv rectangle; with either missing or malformed
        // its image is dropped.
        if (json_largo(pz) < 4 || json_largo(uv) < 4 || !json_es_tipo(pz, JSON_LISTA) ||
            !json_es_tipo(uv, JSON_LISTA))
            d.imagen_boton = 0;
        d.vaiven = dialogo_numero(json_entero(json_miembro(b, "vaiven"), 1));
    }
    json_liberar(doc);
    REG(2, "diálogo HD: ventana %s, botón %s, fondo a pantalla completa %s", d.imagen_ventana ? "sí" : "no",
        d.imagen_boton ? "sí" : "no", d.cubrir ? "sí" : "no");
}

void dialogo_iniciar(void) {
    e = EstadoDialogo{};
    const char *carpeta = packs_carpeta();
    if (config_bool("DIALOGO_HD", 1) && carpeta && carpeta[0]) {
        snprintf(e.ruta, sizeof e.ruta, "%s/dialogo-hd.json", carpeta);
        dialogo_leer();
    }
    poner_ranura();
}

void dialogo_cuadro(void) {
    // The file's status is read on one frame in 30. A missing file has stamp 0 on both sides, so
    // nothing is read until it appears.
    if (!e.ruta[0] || mods_cuadro_contador % 30 != 0) return;
    if (dialogo_sello(e.ruta) == e.sello) return;
    dialogo_leer();
    poner_ranura();
}

int dialogo_pieza_ventana(const PrimitivaDescrita *p) {
    for (int32_t i = 0; i < e.d.cantidad_ventana; i++)
        if (coincide(e.d.piezas_ventana[i], p)) return 1;
    return 0;
}

// Returns 0 without queuing anything when no zone matches, the image is excluded or its texture is
// not ready, so the original piece can still be drawn.
int dialogo_fondo_hd(PrimitivaDescrita *p) {
    uint64_t ahora = mods_cuadro_contador;
    tomar_zonas();
    // Zone x and width count 16-bit units, each holding two 8-bit texels, hence the doubling. Page
    // 320 with u 16 gives 656, inside a zone at x 320 and 160 wide, which spans 640 to 959.
    int32_t tx = 2 * (int32_t)p->pagina_x + (int32_t)p->u_min, ty = (int32_t)p->pagina_y + (int32_t)p->v_min;
    const ZonaHdListada *z = nullptr;
    for (int32_t i = 0; i < e.n_zonas && !z; i++) {
        const ZonaHdListada &c = e.zonas[i];
        if (c.profundidad == 8 && c.imagen && 2 * (int32_t)c.x <= tx && tx < 2 * (int32_t)(c.x + c.ancho) &&
            (int32_t)c.y <= ty && ty < (int32_t)(c.y + c.alto))
            z = &c;
    }
    if (!z) return 0;
    const char *ruta = packs_imagen_ruta(z->imagen);
    if (!ruta) ruta = "";
    if (!strncmp(ruta, "fondos/b-", 9)) return 0;
    float k = !strncmp(ruta, "fondos/a-", 9) ? e.d.escala_escenas : e.d.escala;
    int32_t iw = 0, ih = 0;
    if (!dialogo_textura_lista(z->imagen) || packs_imagen_tamano(z->imagen, &iw, &ih) != 0 || iw <= 0 || ih <= 0)
        return 0;
    // Image pixels per texel. A 1280-pixel image over a zone 160 wide gives 1280 / 320 = 4, so a
    // piece 16 texels into the zone starts at u 64.
    double sx = (double)iw / (2.0 * z->ancho), sy = z->alto_total > 0 ? (double)ih / z->alto_total : sx;
    int32_t u = (int32_t)std::lround((tx - 2 * (int32_t)z->x) * sx);
    int32_t v = (int32_t)std::lround(((int32_t)z->fila_inicio - (int32_t)z->y + ty) * sy);
    int32_t w = (int32_t)std::lround(((int32_t)p->u_max - (int32_t)p->u_min + 1) * sx);
    int32_t h = (int32_t)std::lround(((int32_t)p->v_max - (int32_t)p->v_min + 1) * sy);
    float ax = (float)(int32_t)p->area_x, ay = (float)(int32_t)p->area_y;
    // Scaling keeps the centre column 160 and the top row fixed. The 159 makes the inclusive right
    // edge exclusive: at 1.5, a piece from 0 to 319 spans -80 to 400.
    float izq = ((float)(int32_t)p->x0 - ax - 160) * k + 160, der = ((float)(int32_t)p->x1 - ax - 159) * k + 160;
    float arr = ((float)(int32_t)p->y0 - ay) * k, aba = ((float)(int32_t)p->y1 - ay + 1) * k;
    int32_t alfa = dialogo_alfa(p);
    fondo_recoger(0, p);
    float cy1;
    // Bottom of the enlarged picture, taking 160 rows while no box is known. At 1.5 that reaches
    // 240 and needs no backdrop; at 1.25 it stops at 200, leaving the lower part to fill.
    float b = (fondo_caja(0, nullptr, nullptr, nullptr, &cy1) ? cy1 : 160.0f) * k;
    // Queued once per frame and ahead of the first enlarged piece; later pieces of the same frame
    // skip it.
    if (b < 239.5f && e.ultimo_relleno != ahora) {
        e.ultimo_relleno = ahora;
        fondo_dibujar(0, p, alfa, 0, 0, 320, b);
    }
    if (alfa > 0) hd_encolar_rect_flotante(z->imagen, ax + izq, ay + arr, der - izq, aba - arr, u, v, w, h, alfa, 0);
    if (b < 239.5f && alfa >= 1) fondo_bandas(0, p, alfa, izq, arr, der, aba, 0, 0, 320, b);
    return 1;
}

uint32_t dialogo_gancho_dibujo(PrimitivaDescrita *p, void *) {
    if (!p->texturada) return 0;
    uint64_t ahora = mods_cuadro_contador;
    const DialogoHd &d = e.d;
    if (d.cubrir) {
        for (int32_t i = 0; i < d.cantidad_fondo; i++) {
            if (!coincide(d.piezas_fondo[i], p)) continue;
            // A dialogue counts as shown for 8 frames after its last window sprite. Without the
            // NINGUNO test the unsigned subtraction would wrap to ahora + 1, and frames 0 to 7
            // would pass as dialogue.
            if (e.ultimo_ventana != NINGUNO && ahora - e.ultimo_ventana < 9 && dialogo_fondo_hd(p)) return 1;
            break;
        }
    }
    bool ventana = (d.imagen_ventana || d.cubrir) && dialogo_pieza_ventana(p);
    if (ventana) e.ultimo_ventana = ahora;
    if (d.imagen_ventana && ventana && dialogo_textura_lista(d.imagen_ventana)) {
        int32_t x0 = (int32_t)p->x0 - (int32_t)p->area_x, y0 = (int32_t)p->y0 - (int32_t)p->area_y;
        int32_t x1 = (int32_t)p->x1 - (int32_t)p->area_x, y1 = (int32_t)p->y1 - (int32_t)p->area_y;
        // The first window sprite of a frame starts a new box, and the others widen it: 16 to 159
        // joined with 160 to 303 gives 16 to 303. The finished box moves to caja_anterior only if
        // it is at most 8 frames old.
        if (e.cuadro_caja != ahora) {
            if (e.cuadro_caja != NINGUNO && ahora - e.cuadro_caja <= 8) memcpy(e.caja_anterior, e.caja, sizeof e.caja);
            e.caja[0] = x0, e.caja[1] = y0, e.caja[2] = x1, e.caja[3] = y1;
            e.cuadro_caja = ahora;
        } else {
            if (x0 < e.caja[0]) e.caja[0] = x0;
            if (y0 < e.caja[1]) e.caja[1] = y0;
            if (x1 > e.caja[2]) e.caja[2] = x1;
            if (y1 > e.caja[3]) e.caja[3] = y1;
        }
        // One HD window per frame is enough; the remaining sprites only widen the box and are
        // dropped.
        if (e.ultimo_dibujo == ahora) return 1;
        e.ultimo_dibujo = ahora;
        int32_t alfa = dialogo_alfa(p);
        if (alfa == 0) return 1;
        const int32_t *c = e.caja_anterior;
        // arriba raises the top edge without moving the bottom. With the initial box and arriba
        // 10, the window starts at row 144 and is 96 high, still ending at row 239.
        hd_encolar_rect(d.imagen_ventana, (int32_t)p->area_x + c[0], (int32_t)p->area_y - d.arriba + c[1],
                        c[2] - c[0] + 1, c[3] - c[1] + 1 + d.arriba, 0, 0, 0, 0, alfa, 0);
        return 1;
    }
    // Other sprites may share the button's page and palette, so its texels must also lie within
    // uv_boton, with one texel of slack at the far edges.
    if (d.imagen_boton && dialogo_textura_lista(d.imagen_boton) && coincide(d.pieza_boton, p) &&
        (int32_t)p->u_min >= d.uv_boton[0] && (int32_t)p->v_min >= d.uv_boton[1] &&
        (int32_t)p->u_max <= d.uv_boton[2] + 1 && (int32_t)p->v_max <= d.uv_boton[3] + 1) {
        // One cycle lasts 60 frames. The swing of 1.2 rounds to whole pixels: one down at frame
        // 15, one up at frame 45.
        double bob = d.vaiven ? std::sin((double)(ahora % 60) / 60 * 6.2832) * 1.2 : 0;
        int32_t alfa = dialogo_alfa(p);
        if (alfa == 0) return 1;
        // A margin of a sixth of the width goes on every side, so the button stays centred: 18
        // wide gives a margin of 3 and a drawn width of 24.
        int32_t w = (int32_t)p->x1 - (int32_t)p->x0 + 1, h = (int32_t)p->y1 - (int32_t)p->y0 + 1, m = w / 6;
        hd_encolar_rect(d.imagen_boton, (int32_t)p->x0 - m, (int32_t)p->y0 - m + (int32_t)std::lround(bob), w + 2 * m,
                        h + 2 * m, 0, 0, 0, 0, alfa, 0);
        return 1;
    }
    return 0;
}
