// Which card the game draws: its art hashed in VRAM against tables built from the
// disc's WA_MRG.MRG, the printed ATK/DEF digits, and the game's card primitives told
// apart by texture page, CLUT and texture coordinates.
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "campo/anime.h"
#include "mods/manifiesto.h"

namespace {

// Byte offset and spacing of the large art inside WA_MRG.MRG. Widths below count 16-bit words,
// each holding two texels.
constexpr int64_t ARTE_GRANDE = 0x165800, ARTE_GRANDE_PASO = 14336;
constexpr int32_t GRANDE_ANCHO = 51, GRANDE_ALTO = 96;  // 102 x 96 8-bit texels
constexpr int32_t CHICA_ANCHO = 20, CHICA_ALTO = 32;    // 40 x 32
constexpr int64_t ARTE_CHICA_PASO = 2048;

// Only the first cantidad entries are valid, and they must stay sorted by hash for
// anime_buscar_huella.
struct TablaHuellas {
    EntradaHuellaCarta entradas[ANIME_CARTAS];
    uint32_t cantidad;
};
TablaHuellas grandes, chicas;

void construir(TablaHuellas *t, int64_t base, int64_t paso, int32_t ancho, int32_t alto) {
    // Resetting the count first makes a rebuild replace the old table instead of appending to it.
    t->cantidad = 0;
    int64_t largo = (int64_t)ancho * alto * 2;
    std::vector<uint16_t> palabras((size_t)ancho * alto);
    for (int32_t n = 1; n <= ANIME_CARTAS; n++) {
        const uint8_t *datos = nullptr;
        uint32_t tamano = 0;
        int64_t desde = base + paso * (n - 1);
        // A failed read ends the loop but keeps the cards hashed so far, and that shorter table is
        // still sorted below.
        if (packs_disco_rango("WA_MRG.MRG", desde, largo, &datos, &tamano) != 0 || !datos) break;
        // The offset is applied to datos, so datos points at the start of the file and not at the
        // requested range.
        const uint8_t *b = datos + desde;
        // Joins bytes low first, matching 16-bit VRAM words: 0x34, 0x12 becomes 0x1234. Another
        // order would give hashes that never match those taken from VRAM.
        for (size_t i = 0; i < palabras.size(); i++) palabras[i] = (uint16_t)(b[2 * i] | b[2 * i + 1] << 8);
        t->entradas[t->cantidad++] = {hd_huella_pixeles(palabras.data(), ancho, alto, ancho), (uint32_t)n};
    }
    qsort(t->entradas, t->cantidad, sizeof t->entradas[0], anime_comparar_huella);
}

// Both ends are inclusive, so a result of 15 means 16 texels. The subtraction is unsigned and
// wraps if max is below min, which is why some signatures also check the order of the ends.
uint32_t tam_u(const PrimitivaDescrita *p) { return p->u_max - p->u_min; }
uint32_t tam_v(const PrimitivaDescrita *p) { return p->v_max - p->v_min; }
// Measured from the top of the drawing area, so the result does not depend on where in VRAM the
// frame is being drawn.
int32_t y_rel(const PrimitivaDescrita *p) { return (int32_t)p->y0 - (int32_t)p->area_y; }
bool pagina(const PrimitivaDescrita *p, uint32_t x, uint32_t y) { return p->pagina_x == x && p->pagina_y == y; }
bool clut(const PrimitivaDescrita *p, uint32_t x, uint32_t y) { return p->clut_x == x && p->clut_y == y; }

}  // namespace

// ---- Tables ----

int anime_comparar_huella(const void *a, const void *b) {
    // Compares rather than subtracts, because a 64-bit difference would not fit the int result.
    uint64_t x = ((const EntradaHuellaCarta *)a)->huella, y = ((const EntradaHuellaCarta *)b)->huella;
    return x < y ? -1 : x > y ? 1 : 0;
}

void anime_huellas_grandes(void) {
    // The extra step puts card 1 in the second block, at 0x165800 + 0x3800 = 0x169000.
    construir(&grandes, ARTE_GRANDE + ARTE_GRANDE_PASO, ARTE_GRANDE_PASO, GRANDE_ANCHO, GRANDE_ALTO);
}
void anime_huellas_chicas(void) { construir(&chicas, 0, ARTE_CHICA_PASO, CHICA_ANCHO, CHICA_ALTO); }
// Zero counts are enough: the old entries stay in memory, but no search reaches them.
void anime_vaciar_huellas(void) { grandes.cantidad = chicas.cantidad = 0; }

const EntradaHuellaCarta *anime_tabla_grande(uint32_t *cantidad) {
    if (cantidad) *cantidad = grandes.cantidad;
    return grandes.entradas;
}
const EntradaHuellaCarta *anime_tabla_chica(uint32_t *cantidad) {
    if (cantidad) *cantidad = chicas.cantidad;
    return chicas.entradas;
}

uint32_t anime_buscar_huella(const EntradaHuellaCarta *tabla, uint32_t cantidad, uint64_t huella) {
    // Signed bounds let an empty table start with hi = -1 and skip the loop.
    int64_t lo = 0, hi = (int64_t)cantidad - 1;
    while (lo <= hi) {
        int64_t mitad = (lo + hi) / 2;
        if (tabla[mitad].huella == huella) return tabla[mitad].carta;
        if (tabla[mitad].huella < huella) lo = mitad + 1;
        else hi = mitad - 1;
    }
    // 0 can mean not found because card numbers start at 1.
    return 0;
}

uint32_t anime_reconocer_vram(int32_t x, int32_t y, bool grande) {
    // Sized for the large art, which also covers the 20 x 32 words of the small one.
    uint16_t palabras[GRANDE_ANCHO * GRANDE_ALTO];
    int32_t w = grande ? GRANDE_ANCHO : CHICA_ANCHO, h = grande ? GRANDE_ALTO : CHICA_ALTO;
    if (hd_leer_vram_cargas(x, y, w, h, palabras) != 0) return 0;
    const TablaHuellas &t = grande ? grandes : chicas;
    // Size and stride must equal those used in construir, or the same picture would hash
    // differently.
    return anime_buscar_huella(t.entradas, t.cantidad, hd_huella_pixeles(palabras, w, h, w));
}

// ---- Printed digits ----

uint32_t anime_digitos_valor(const DigitoMano *d, uint32_t n, int32_t *atk, int32_t *def) {
    *atk = *def = -1;
    // With no sprites both values stay at -1, meaning not read.
    if (!n) return 0;
    float t_min = d[0].t, t_max = d[0].t;
    for (uint32_t i = 1; i < n; i++) t_min = std::min(t_min, d[i].t), t_max = std::max(t_max, d[i].t);
    // A vertical spread above 0.05 means two rows, split at the midpoint: the upper one is ATK and
    // the lower DEF. A single row fills only ATK.
    bool dos = t_max - t_min > 0.05f;
    float medio = (t_min + t_max) / 2;
    for (int fila = 0; fila < (dos ? 2 : 1); fila++) {
        int32_t valor = 0, cifras = 0;
        float ultima = -1e30f;
        // Each pass takes the leftmost digit to the right of the last one, so the sprites may
        // arrive in any order. Digits 1, 5, 0, 0 build 1, 15, 150, 1500. Two sprites at the same s
        // count once, which drops duplicates.
        for (;;) {
            int32_t elegido = -1;
            for (uint32_t i = 0; i < n; i++) {
                if (dos && (fila == 0) != (d[i].t <= medio)) continue;
                if (d[i].s > ultima && (elegido < 0 || d[i].s < d[elegido].s)) elegido = (int32_t)i;
            }
            if (elegido < 0) break;
            ultima = d[elegido].s;
            int32_t c = d[elegido].digito;
            // ultima has already moved past this sprite, so skipping it cannot loop forever.
            if (c < 0 || c > 9) continue;
            // Six digits at most: a longer row of sprites would overflow the value.
            if (cifras < 6) valor = valor * 10 + c;
            else valor = 999999;
            cifras++;
        }
        // A row without a valid digit leaves its value at -1.
        if (cifras) *(fila == 0 ? atk : def) = valor;
    }
    return n;
}

// ---- Primitive signatures ----

bool anime_es_marca_vista(const PrimitivaDescrita *p) {
    // The vertical limit is part of the signature: only the top 60 lines of the drawing area
    // qualify.
    return p->texturada && pagina(p, 704, 0) && clut(p, 720, 252) && y_rel(p) < 60;
}
bool anime_es_bandeja(const PrimitivaDescrita *p) { return p->texturada && pagina(p, 960, 256) && clut(p, 256, 240); }
bool anime_es_foto_campo(const PrimitivaDescrita *p) {
    return p->texturada && pagina(p, 960, 256) && p->clut_y == 240 &&
           (p->clut_x == 320 || p->clut_x == 336 || p->clut_x == 352);
}
bool anime_es_marco_mano(const PrimitivaDescrita *p) {
    // The frame, the thumbnail and the small back share one texture page and are told apart by
    // their top-left texel: (0, 128), (0, 192) and (56, 128). The upper ends allow a texel of
    // variation.
    return p->texturada && pagina(p, 896, 256) && p->u_min == 0 && p->v_min == 128 && p->u_max >= 50 &&
           p->u_max <= 52 && p->v_max >= 186 && p->v_max <= 188;
}
bool anime_es_miniatura(const PrimitivaDescrita *p) {
    return p->texturada && pagina(p, 896, 256) && p->u_min == 0 && p->v_min == 192 && p->u_max >= 50 &&
           p->u_max <= 52 && p->v_max >= 250 && p->v_max <= 252;
}
bool anime_es_dorso_chico(const PrimitivaDescrita *p) {
    return p->texturada && pagina(p, 896, 256) && p->u_min == 56 && p->v_min == 128 && p->u_max >= 106 &&
           p->u_max <= 108 && p->v_max >= 186 && p->v_max <= 188;
}
bool anime_es_panel_ancho(const PrimitivaDescrita *p) {
    // The order checks reject coordinates whose wrapped difference would pass as a huge size.
    return p->texturada && pagina(p, 896, 0) && tam_u(p) >= 38 && tam_v(p) >= 30 && p->u_max >= p->u_min &&
           p->v_max >= p->v_min;
}
bool anime_es_digito_mano(const PrimitivaDescrita *p) {
    // Matches 8 x 8 glyphs from the strip at rows 88 to 95.
    return p->texturada && pagina(p, 896, 256) && p->v_min == 88 && p->v_max == 95 && tam_u(p) == 7;
}
bool anime_es_carta_grande(const PrimitivaDescrita *p) {
    if (!p->texturada || p->vertices != 4 || p->pagina_y != 256) return false;
    // Large cards appear under several page and CLUT pairs, so each accepted pair is tested in
    // turn; the first covers CLUT rows 248 to 253.
    if ((p->pagina_x == 768 || p->pagina_x == 896) && p->clut_x == 256 && p->clut_y >= 248 && p->clut_y <= 253)
        return true;
    if (p->pagina_x == 0 && clut(p, 0, 255)) return true;
    return (p->pagina_x == 960 || p->pagina_x == 0) && p->clut_y == 248;
}
bool anime_es_resultado(const PrimitivaDescrita *p) {
    return p->texturada && pagina(p, 768, 256) && (p->u_min == 0 || p->u_min == 128) &&
           (p->v_min == 0 || p->v_min == 128) && p->u_max <= 143 && p->v_max <= 191 && p->u_max >= p->u_min &&
           p->v_max >= p->v_min && tam_u(p) >= 14 && tam_v(p) >= 62;
}
bool anime_es_numero_fusion(const PrimitivaDescrita *p) {
    // Accepts 16 x 16 cells that start at u = 0, 16, 32, 48 or 64.
    return p->texturada && pagina(p, 704, 0) && p->v_min == 184 && p->v_max == 199 && p->u_min % 16 == 0 &&
           p->u_min < 80 && tam_u(p) == 15;
}
bool anime_es_cursor_mano(const PrimitivaDescrita *p) {
    return p->texturada && pagina(p, 704, 0) && clut(p, 544, 252) && y_rel(p) >= 150;
}
bool anime_es_puntero_mano(const PrimitivaDescrita *p) {
    return p->texturada && pagina(p, 704, 0) && clut(p, 640, 250) && tam_u(p) == 15 && tam_v(p) == 15;
}
bool anime_es_iconos_panel(const PrimitivaDescrita *p) {
    return p->texturada && pagina(p, 960, 256) && p->clut_y == 255 && p->v_min >= 128 && p->v_max < 145 &&
           p->u_max >= p->u_min && p->v_max >= p->v_min && tam_u(p) < 17 && tam_v(p) < 17;
}

int32_t anime_tinte(const PrimitivaDescrita *p) {
    // 128 is the PlayStation's neutral tint, and raw textures ignore the vertex colour. The
    // average of the others is kept at 1 or more.
    if (!p->texturada || p->cruda) return 128;
    return std::clamp((int32_t)((p->r + p->g + p->b) / 3), 1, 255);
}

bool anime_quad_primitiva(const PrimitivaDescrita *p, float x[4], float y[4], float *ancho, float *alto) {
    float w = (float)tam_u(p) + 1, h = (float)tam_v(p) + 1;
    float ax = (float)p->area_x, ay = (float)p->area_y;
    if (p->vertices == 4) {
        uint32_t u_max = 0, v_max = 0;
        for (int i = 0; i < 4; i++) u_max = std::max(u_max, p->u[i]), v_max = std::max(v_max, p->v[i]);
        bool lleno[4] = {false, false, false, false};
        float qx[4], qy[4];
        for (int i = 0; i < 4; i++) {
            // Corners are named by texture, not by screen position: bit 0 is the right edge and
            // bit 1 the bottom, giving 0 top left, 1 top right, 2 bottom left, 3 bottom right. A
            // mirrored card therefore keeps its art the right way round.
            int k = (p->u[i] == u_max ? 1 : 0) + (p->v[i] == v_max ? 2 : 0);
            // Two vertices on the same corner mean the texture area is not a plain rectangle. It
            // fails before writing any output.
            if (lleno[k]) return false;
            lleno[k] = true;
            // The cast restores the sign of coordinates left of or above the origin.
            qx[k] = (float)(int32_t)p->x[i] - ax;
            qy[k] = (float)(int32_t)p->y[i] - ay;
        }
        for (int k = 0; k < 4; k++) x[k] = qx[k], y[k] = qy[k];
    } else {
        // Without four vertices it is a sprite: one corner, extended by its texel size at one
        // pixel per texel.
        float X = (float)(int32_t)p->x[0] - ax, Y = (float)(int32_t)p->y[0] - ay;
        x[0] = X, y[0] = Y;
        x[1] = X + w, y[1] = Y;
        x[2] = X, y[2] = Y + h;
        x[3] = X + w, y[3] = Y + h;
    }
    // The size is in texels even for a four-vertex quad, whatever its size on screen; either
    // pointer may be null.
    if (ancho) *ancho = w;
    if (alto) *alto = h;
    return true;
}
