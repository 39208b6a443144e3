// HD scenes: a story picture larger than the screen, panned by the game strip by strip,
// replaced by one HD picture of the whole scene, cut where the game's pan shows it.
// Configured by the first pack's "escenas-b.json", read again when it changes.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "hd/dialogo.h"
#include "hd/medios.h"
#include "mods/imagenes.h"
#include "mods/json.h"
#include "mods/mods.h"
#include "mods/packs.h"
#include "nucleo/registro.h"
#include "plataforma/config.h"

static const char ETIQUETA[] = "mods";

namespace {

// Serves as "no frame yet" for both the zone list and the scenes' last drawn frame; the frame
// counter does not reach it in practice.
constexpr uint64_t NINGUNO = ~0ull;
constexpr int32_t ZONAS_MAX = 1024;

struct EstadoEscenas {
    EscenaHd escenas[ESCENAS_MAX];
    int32_t cantidad = 0;
    char ruta[1100] = "";
    // Stamp of the file as last read. With 0 the file is not opened, and it is tried again once
    // the stamp changes.
    int64_t sello = 0;
    ZonaHdListada zonas[ZONAS_MAX];
    int32_t n_zonas = 0;
    uint64_t cuadro_zonas = NINGUNO;
};

EstadoEscenas e;

// Installs the hook only while there is a path and at least one usable scene, and clears the slot
// otherwise. It must run after every read, since a changed file can add the first scene or remove
// the last.
void poner_ranura(void) { mods_gancho_dibujo(7, e.ruta[0] && e.cantidad ? escenas_gancho_dibujo : nullptr, nullptr); }

void limpiar(void) {
    memset(e.escenas, 0, sizeof e.escenas);
    e.cantidad = 0;
}

float acotar(float v, float lo, float hi) { return v < lo ? lo : v > hi ? hi : v; }

// The offset of the screen's window (size ventana) within a scene side of size total,
// following the game's pan (pan, visible).
float desplazamiento(float total, float ventana, float pan, float visible) {
    // A side that fits the window is centred, so the offset may be slightly negative.
    if (total - ventana <= 0.5f) return (total - ventana) / 2;
    // Maps the game's pan range onto the window's range by proportion. With total 640, visible 512
    // and ventana 320, a pan of 64 is half of 128 and gives half of 320, which is 160.
    if (total - visible > 0.5f) return (total - ventana) * acotar(pan / (total - visible), 0, 1);
    // The game shows the whole side at once, so there is no pan range to scale. The window is
    // centred on the part really on screen: total 400, visible 400, pan 40 and ventana 320 show 40
    // to 400, centre 220, offset 60.
    float a = acotar(pan, 0, total), b = acotar(pan + visible, 0, total);
    return acotar((a + b) / 2 - ventana / 2, 0, total - ventana);
}

}  // namespace

const EscenaHd *escenas_lista(int32_t *cantidad) {
    if (cantidad) *cantidad = e.cantidad;
    return e.escenas;
}

// Rebuilds the list from nothing, so a missing or unreadable file leaves no scenes rather than the
// old ones.
void escenas_leer(void) {
    limpiar();
    if (!e.ruta[0]) return;
    e.sello = dialogo_sello(e.ruta);
    if (!e.sello) return;
    char error[256] = "";
    DocumentoJson *doc = json_leer_archivo(e.ruta, error, sizeof error);
    if (!doc) {
        mods_aviso("escenas HD: %s", error);
        return;
    }
    const ValorJson *lista = json_miembro(json_raiz(doc), "escenas");
    for (uint32_t i = 0; i < json_largo(lista) && e.cantidad < ESCENAS_MAX; i++) {
        const ValorJson *o = json_elemento(lista, i);
        // Each entry is filled in directly in the first free slot and becomes part of the list
        // only when the count rises at the end of the loop. A rejected entry is overwritten by the
        // next one.
        EscenaHd &es = e.escenas[e.cantidad];
        memset(&es, 0, sizeof es);
        const char *ruta = json_texto(json_miembro(o, "imagen"), "");
        if (ruta[0]) {
            es.imagen = packs_imagen(ruta);
            if (es.imagen) packs_recargar_imagen(ruta);
        }
        es.ancho = dialogo_numero(json_entero(json_miembro(o, "ancho"), 0));
        es.alto = dialogo_numero(json_entero(json_miembro(o, "alto"), 0));
        const ValorJson *bloques = json_miembro(o, "bloques");
        for (uint32_t b = 0; b < json_largo(bloques) && es.cantidad < 4; b++) {
            const ValorJson *ob = json_elemento(bloques, b);
            BloqueEscena &bl = es.bloques[es.cantidad];
            memset(&bl, 0, sizeof bl);
            bl.imagen = packs_imagen(json_texto(json_miembro(ob, "imagen"), ""));
            const ValorJson *trozos = json_miembro(ob, "trozos");
            for (uint32_t t = 0; t < json_largo(trozos) && bl.cantidad < 4; t++) {
                const ValorJson *a = json_elemento(trozos, t);
                if (!json_es_tipo(a, JSON_LISTA) || json_largo(a) < 6) continue;
                int32_t n[6];
                for (uint32_t k = 0; k < 6; k++) n[k] = dialogo_numero(json_entero(json_elemento(a, k), 0));
                // The six numbers go in by position, so the order in the JSON and the field order
                // of TrozoEscena must change together.
                bl.trozos[bl.cantidad++] = {n[0], n[1], n[2], n[3], n[4], n[5]};
                // A tall block later takes precedence as the source of the pan; see tiene_alto in
                // the draw hook.
                if (n[3] >= 256) bl.alto_grande = 1;
            }
            // Same scheme as for scenes: a block without an image or pieces is not counted, and
            // its slot is used again.
            if (bl.imagen && bl.cantidad) {
                if (bl.alto_grande) es.tiene_alto = 1;
                es.cantidad++;
            }
        }
        if (es.imagen && es.ancho >= 1 && es.alto >= 1 && es.cantidad) e.cantidad++;
    }
    // A rejected last entry may still sit just past the count.
    if (e.cantidad < ESCENAS_MAX) memset(&e.escenas[e.cantidad], 0, sizeof e.escenas[0]);
    // Never drawn yet: a cleared 0 would pass for frame 0 and skip that frame's picture.
    for (int32_t i = 0; i < e.cantidad; i++) e.escenas[i].dibujado = NINGUNO;
    json_liberar(doc);
    REG(2, "escenas HD (paneos a pantalla completa): %d", e.cantidad);
}

// An empty path is the off state: escenas_cuadro returns on it and no hook is installed.
void escenas_iniciar(void) {
    e.ruta[0] = 0;
    limpiar();
    const char *carpeta = packs_carpeta();
    if (!config_bool("ESCENAS_HD", 1) || !carpeta || !carpeta[0]) {
        mods_gancho_dibujo(7, nullptr, nullptr);
        return;
    }
    snprintf(e.ruta, sizeof e.ruta, "%s/escenas-b.json", carpeta);
    escenas_leer();
    poner_ranura();
}

// Compares the stamp only once every 30 frames. A new read also drops each scene's known pan,
// which the next recognised primitive sets again.
void escenas_cuadro(void) {
    if (!e.ruta[0] || mods_cuadro_contador % 30 != 0) return;
    if (dialogo_sello(e.ruta) == e.sello) return;
    escenas_leer();
    poner_ranura();
}

// Returns 0 when the texture belongs to no scene, 1 when its first texel lies in a known piece,
// with x and y set to its place in the scene, and 2 when the image matches but no piece holds the
// texel. With 2, x and y are left untouched.
int escenas_reconocer(PrimitivaDescrita *p, int32_t *escena, float *x, float *y, int32_t *alto_grande) {
    // The zones are listed once per frame, on the first call, and shared by the later calls of
    // that frame.
    if (e.cuadro_zonas != mods_cuadro_contador) {
        e.cuadro_zonas = mods_cuadro_contador;
        int32_t n = hd_listar_zonas(e.zonas, ZONAS_MAX);
        e.n_zonas = n < 0 ? 0 : n > ZONAS_MAX ? ZONAS_MAX : n;
    }
    // Horizontal positions are in 8-bit texels, two per VRAM word: page 320 with u 10 gives 650,
    // and a zone at x 320 begins at 640, so the column is 10.
    int32_t tx = 2 * (int32_t)p->pagina_x + (int32_t)p->u_min, ty = (int32_t)p->pagina_y + (int32_t)p->v_min;
    for (int32_t i = 0; i < e.n_zonas; i++) {
        const ZonaHdListada &z = e.zonas[i];
        int32_t zx = (int32_t)z.x, zy = (int32_t)z.y, za = (int32_t)z.ancho;
        if (z.profundidad != 8 || !z.imagen || tx < 2 * zx || tx >= 2 * (zx + za)) continue;
        // Finds the 256-row page around the strip. A strip at y 16 that starts at picture row 272
        // has r = 16, so rows 0 to 255 are considered.
        int32_t r = (int32_t)(z.fila_inicio % 256);
        if (ty < zy - r || ty >= zy - r + 256) continue;
        if (ty < zy || ty >= zy + (int32_t)z.alto) {
            // A row just outside the strip counts when it is one uniform value (a fill).
            if (za < 1 || za > 256 || ty < 0 || ty >= 512) continue;
            uint16_t fila[256];
            if (hd_leer_vram_cargas(zx, ty, za, 1, fila) != 0) continue;
            bool uniforme = true;
            for (int32_t k = 1; k < za && uniforme; k++) uniforme = fila[k] == fila[0];
            if (!uniforme) continue;
        }
        // The first block with the zone's image decides, even when none of its pieces match, so an
        // image listed twice is looked up only in its first block.
        for (int32_t s = 0; s < e.cantidad; s++)
            for (int32_t b = 0; b < e.escenas[s].cantidad; b++) {
                const BloqueEscena &bl = e.escenas[s].bloques[b];
                if (bl.imagen != z.imagen) continue;
                *escena = s;
                *alto_grande = bl.alto_grande;
                // The row is counted in the whole picture, not in the strip: y 20 in a strip at y
                // 16 that starts at row 272 is row 276.
                int32_t col = tx - 2 * zx, fil = ty - zy + (int32_t)z.fila_inicio;
                for (int32_t t = 0; t < bl.cantidad; t++) {
                    const TrozoEscena &tr = bl.trozos[t];
                    if (tr.u <= col && col < tr.u + tr.ancho && tr.v <= fil && fil < tr.v + tr.alto) {
                        *x = (float)(tr.x + (col - tr.u));
                        *y = (float)(tr.y + (fil - tr.v));
                        return 1;
                    }
                }
                return 2;
            }
    }
    return 0;
}

void escenas_pintar(const EscenaHd *es, const PrimitivaDescrita *p, float px, float py, float vw, float vh) {
    float W = (float)es->ancho, H = (float)es->alto, ww = 320, wh = 240;
    const float tercio = 1.3333334f;
    // A scene smaller than the screen is cut to the largest 4:3 part it holds, so the picture is
    // not stretched: 300x200 uses about 267x200.
    if (W < 320 || H < 240) {
        if (W / H > tercio)
            ww = H * tercio, wh = H;
        else
            ww = W, wh = W / tercio;
    }
    float ox = desplazamiento(W, ww, px, vw), oy = desplazamiento(H, wh, py, vh);
    int32_t iw = 0, ih = 0;
    if (packs_imagen_tamano(es->imagen, &iw, &ih) != 0 || iw <= 0 || ih <= 0) return;
    int32_t alfa = dialogo_alfa(p);
    if (alfa == 0) return;
    // Picture pixels per scene pixel. A 1280-wide picture of a 640-wide scene gives 2, so an
    // offset of 160 reads from column 320.
    float fx = (float)iw / W, fy = (float)ih / H;
    hd_encolar_rect(es->imagen, (int32_t)p->area_x, (int32_t)p->area_y, 320, 240, (int32_t)std::lround(fx * ox),
                    (int32_t)std::lround(fy * oy), (int32_t)std::lround(fx * ww), (int32_t)std::lround(fy * wh), alfa,
                    0);
}

// Returns 1 for each primitive recognised as part of a scene and 0 for the others. The first one
// recognised in a frame draws the whole picture; the rest of that scene's strips draw nothing.
uint32_t escenas_gancho_dibujo(PrimitivaDescrita *p, void *) {
    if (!p->texturada || p->profundidad != 1) return 0;
    int32_t s = 0, grande = 0;
    float x = 0, y = 0;
    int r = escenas_reconocer(p, &s, &x, &y, &grande);
    if (!r) return 0;
    EscenaHd &es = e.escenas[s];
    uint64_t ahora = mods_cuadro_contador;
    if (es.dibujado == ahora) return 1;
    es.dibujado = ahora;
    // Only an exact piece may update the pan, and in a scene with a tall block only a piece of
    // such a block. Otherwise the pan from an earlier frame stays in use.
    if (r == 1 && (grande || !es.tiene_alto)) {
        float bx, by, sx = 1, sy = 1;
        bool poner = true;
        if (p->vertices < 2) {
            bx = (float)(int32_t)p->x[0], by = (float)(int32_t)p->y[0];
        } else {
            uint32_t n = p->vertices > 4 ? 4 : p->vertices;
            float x0 = 1e30f, y0 = 1e30f, x1 = -1e30f, y1 = -1e30f, u0 = 1e30f, v0 = 1e30f, u1 = -1e30f, v1 = -1e30f;
            for (uint32_t i = 0; i < n; i++) {
                float vx = (float)(int32_t)p->x[i], vy = (float)(int32_t)p->y[i], u = (float)p->u[i],
                      v = (float)p->v[i];
                x0 = std::fmin(x0, vx), x1 = std::fmax(x1, vx), y0 = std::fmin(y0, vy), y1 = std::fmax(y1, vy);
                u0 = std::fmin(u0, u), u1 = std::fmax(u1, u), v0 = std::fmin(v0, v), v1 = std::fmax(v1, v);
            }
            bx = x0, by = y0;
            // Screen pixels per texel. A flat side gives 0, which avoids the division and then
            // fails the test on poner.
            sx = u1 > u0 ? (x1 - x0) / (u1 - u0) : 0;
            sy = v1 > v0 ? (y1 - y0) / (v1 - v0) : 0;
            poner = sx > 0.1f && sy > 0.1f;
        }
        if (poner) {
            // Works back from one known point to the scene position at the screen's left edge:
            // scene x 200 drawn at screen x 80 at scale 2 gives 200 - 40 = 160, with 320 / 2 = 160
            // scene pixels visible.
            es.pan_x = x - (bx - (float)(int32_t)p->area_x) / sx;
            es.pan_y = y - (by - (float)(int32_t)p->area_y) / sy;
            es.visible_ancho = 320 / sx, es.visible_alto = 240 / sy;
            es.pan_conocido = 1;
        }
    }
    // Until a pan is known, the whole scene counts as visible, which centres the window.
    if (es.pan_conocido)
        escenas_pintar(&es, p, es.pan_x, es.pan_y, es.visible_ancho, es.visible_alto);
    else
        escenas_pintar(&es, p, 0, 0, (float)es.ancho, (float)es.alto);
    return 1;
}
