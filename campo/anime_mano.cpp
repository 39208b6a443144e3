// The anime hand: the game's five hand cards collected while it draws them and shown
// as a fan of large faces that follows the cursor (eased lift and glow), cards leaving
// or moving inside the hand blended between the fan and the game's own animation, and
// the flush of one framed card (hand frame, art, printed digits) into its face, which
// also serves the cards of the game's fusion view.
// Coordinates are screen pixels relative to the drawing area; the draw list gets them
// with the area added back.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "campo/anime.h"
#include "campo/campo.h"
#include "campo/cartas.h"
#include "mods/duelo.h"
#include "mods/mods.h"
#include "nucleo/registro.h"

// Turns framed cards into faces: anime_vista_fusion finds the atlas place, and anime_ubicar_mano
// sorts the card as at rest (1), heading for the table (2), moving within the hand (3) or none of
// these (0). Resting cards are queued in the shared state mano and drawn together by
// anime_dibujar_mano; moving ones are drawn at once, after the queued hand. anime_empezar_cuadro
// must run before a frame's first record, because it empties the queue and turns the current
// cursor and resting count into the previous ones. Stamps such as cuadro_rects hold the frame
// counter plus one, so 0 means none.
#define REG_ANIME(n, ...) \
    do { \
        if ((n) <= registro_nivel) registro_escribir((n), "anime", __VA_ARGS__); \
    } while (0)

namespace {

const float TODO_SUB[4] = {0, 0, 1, 1};  // the effect marks over the whole card

constexpr float GRADO = 3.14159265358979f / 180;

// One card followed across frames while it moves. progreso runs from 0, the fan's pose, to 1, the
// game's own place, and sello is the counter plus one at its last match.
struct Rastro {
    int32_t casilla;
    float x, y, progreso;
    uint64_t sello;
};

struct EstadoMano {
    CartaManoAnime registros[MANO_REGISTROS];
    int32_t cantidad;
    float area_x, area_y;
    // Nonzero while the slot's last recorded card stood less than 9 pixels above the row, which is
    // how a raised card is told apart.
    uint32_t elevada[5];
    float alzado[5], brillo[5], alfa;
    // Last frame's cursor, this frame's (-1 until it is set) and the last valid one, which is kept
    // when the cursor goes away.
    int32_t cursor_anterior, cursor_cuadro, cursor_anime;
    int32_t reposo, reposo_anterior;
    uint64_t cuadro_repartida;
    float quad_x[5][4], quad_y[5][4];
    bool dibujada[5];
    float rects[MANO_REGISTROS][4];
    int32_t cantidad_rects;
    uint64_t cuadro_rects;
    // The slot last worked out for a card heading for the table, reused where its position no
    // longer tells.
    int32_t ultima_pista;
    uint32_t fusion[8];
    int32_t cantidad_fusion;
    uint64_t cuadro_fusion;
    Rastro rastro[MANO_RASTROS];
    // rastro_recordado hands one trail from anime_ubicar_mano to the draw that follows it; -1
    // means none.
    int32_t cantidad_rastro, rastro_recordado;
    uint64_t cuadro_empezado;  // frame + 1 of the last reset
    uint64_t cuadro_animado;   // frame + 1 of the last easing step
    int32_t fusionando, primera_elegida;
};
EstadoMano mano;
BloqueMano bloque;

void estado_inicial(void) {
    memset(&mano, 0, sizeof mano);
    // Zero would mean a fully transparent hand and a real slot, so the fields where it would
    // mislead get their own start values.
    mano.alfa = 1;
    mano.cursor_anterior = mano.cursor_cuadro = mano.cursor_anime = -1;
    mano.ultima_pista = 2;
    mano.rastro_recordado = -1;
    mano.primera_elegida = -1;
    memset(&bloque, 0, sizeof bloque);
}
struct Arranque {
    Arranque() { estado_inicial(); }
} arranque;

int fase(void) { return mods_contexto ? duelo_fase(mods_contexto) & 0xFF : 0; }
bool tres_d(void) { return campo_visible() && !campo_hay_ventana(); }

float reposo_x(int32_t casilla) { return 14.0f + 60.0f * (float)casilla; }

// Bilinear point of a quad whose corners run top left, top right, bottom left, bottom right. s and
// t may lie outside 0 to 1, which lets a face reach past the edges of the game's card.
void punto(const float x[4], const float y[4], float s, float t, float *px, float *py) {
    float ax = x[0] + (x[1] - x[0]) * s, ay = y[0] + (y[1] - y[0]) * s;
    float bx = x[2] + (x[3] - x[2]) * s, by = y[2] + (y[3] - y[2]) * s;
    *px = ax + (bx - ax) * t;
    *py = ay + (by - ay) * t;
}

// The fan pose of a hand position: centre and angle.
void pose(int32_t casilla, float dx, float dy, float alzado, float *cx, float *cy, float *a) {
    *a = (float)(casilla - 2) * 7 * GRADO;
    // Cards sit on a circle of radius 320 centred below the hand, 7 degrees apart, and alzado
    // pushes them outward. Slot 4 turns 14 degrees, which puts it about 77 pixels right of slot 2
    // and 10 below it.
    float F = campo_visible() ? 18.0f : 0.0f;
    *cx = (float)anime_ajustes.mano_x + 160 + 320 * std::sin(*a) + alzado * std::sin(*a) + dx;
    *cy = (float)anime_ajustes.mano_y + 182 + F + 320 * (1 - std::cos(*a)) - alzado * std::cos(*a) + dy;
}

// Queues the whole texture rectangle over a screen quad of the area.
void cara(const float x[4], const float y[4], IdImagenHd imagen, const float r[4], int32_t brillo, int32_t alfa) {
    float ax[4], ay[4];
    for (int i = 0; i < 4; i++) ax[i] = x[i] + mano.area_x, ay[i] = y[i] + mano.area_y;
    anime_dibujar_quad(ax, ay, imagen, r[0], r[1], r[2], r[3], 0, 0, 1, 1, brillo, alfa);
}

// The image and rectangle of a place (-1: the anime back, whole).
IdImagenHd imagen_lugar(int32_t lugar, float r[4]) {
    if (lugar < 0) {
        r[0] = r[1] = 0, r[2] = r[3] = 1;
        return anime_dorso();
    }
    anime_uv_lugar(lugar, r);
    return anime_atlas();
}

bool vivo(const Rastro &r) {
    // The counter must not be behind the stamp when they are subtracted, or the unsigned
    // difference would wrap.
    return r.sello && mods_cuadro_contador + 1 >= r.sello && mods_cuadro_contador + 1 - r.sello <= 6;
}

int32_t tamano_mano(void) {
    if (!mods_contexto) return 0;
    int lado = anime_turno_rival() ? 1 : 0, n = 0;
    for (int i = 0; i < MANO_POSICIONES; i++) n += duelo_mano(mods_contexto, lado, i) != 255;
    return n;
}

}  // namespace

BloqueMano &anime_bloque(void) { return bloque; }

void anime_reiniciar_mano(void) { estado_inicial(); }

void anime_tamano_mano(float *ancho, float *alto) {
    // A setting below 1 counts as 100, which gives a width of 1.05 * 48 = 50.4 pixels.
    int32_t t = anime_ajustes.mano_tamano < 1 ? 100 : anime_ajustes.mano_tamano;
    *ancho = (float)t * 1.05f / 100 * 48;
    *alto = *ancho * anime_proporcion();
}

bool anime_cuadro_empezado(void) { return mano.cuadro_empezado == mods_cuadro_contador + 1; }

void anime_empezar_cuadro(void) {
    // Later calls in the same frame do nothing, so it can be called before each record without
    // losing the ones already queued.
    if (anime_cuadro_empezado()) return;
    mano.cuadro_empezado = mods_cuadro_contador + 1;
    mano.reposo_anterior = mano.reposo;
    mano.reposo = 0;
    if (!anime_vista_mano_ahora()) mano.cantidad_rastro = 0;
    mano.cantidad = 0;
    mano.cursor_anterior = mano.cursor_cuadro;
    mano.cursor_cuadro = -1;
    if (mano.cursor_anterior >= 0) mano.cursor_anime = mano.cursor_anterior;
    memset(mano.dibujada, 0, sizeof mano.dibujada);
    anime_seguir_fusion();
}

void anime_fijar_cursor_cuadro(int32_t casilla) { mano.cursor_cuadro = casilla; }
void anime_fijar_area_mano(float x, float y) { mano.area_x = x, mano.area_y = y; }
int32_t anime_cursor_cuadro(void) { return mano.cursor_cuadro; }
uint32_t anime_registros_mano(void) { return (uint32_t)mano.cantidad; }

bool anime_agregar_mano(const CartaManoAnime &c, float area_x, float area_y) {
    if (mano.cantidad >= MANO_REGISTROS) return false;
    mano.registros[mano.cantidad++] = c;
    mano.area_x = area_x, mano.area_y = area_y;
    return true;
}

bool anime_quad_dibujada(int32_t k, float x[4], float y[4]) {
    if (k < 0 || k > 4 || !mano.dibujada[k]) return false;
    memcpy(x, mano.quad_x[k], sizeof mano.quad_x[k]);
    memcpy(y, mano.quad_y[k], sizeof mano.quad_y[k]);
    return true;
}

void anime_estado_mano(int32_t casilla, float *alzado, float *brillo, float *alfa) {
    int32_t k = std::clamp(casilla, 0, 4);
    *alzado = mano.alzado[k], *brillo = mano.brillo[k], *alfa = mano.alfa;
}

// ---- Geometry ----

void anime_quad_girado(float cx, float cy, float a, float escala, float x[4], float y[4]) {
    float wm, hm;
    anime_tamano_mano(&wm, &hm);
    float co = std::cos(a), si = std::sin(a), w = wm * escala / 2, h = hm * escala / 2;
    x[0] = cx - w * co + h * si, y[0] = cy - w * si - h * co;
    x[1] = cx + w * co + h * si, y[1] = cy + w * si - h * co;
    x[2] = cx - w * co - h * si, y[2] = cy - w * si + h * co;
    x[3] = cx + w * co - h * si, y[3] = cy + w * si + h * co;
}

void anime_quad_mano(int32_t casilla, float dx, float dy, float alzado, float escala, float x[4], float y[4]) {
    float cx, cy, a;
    pose(casilla, dx, dy, alzado, &cx, &cy, &a);
    anime_quad_girado(cx, cy, a, escala, x, y);
}

// ---- Placing ----

int32_t anime_rastro_mano(float x, float y, int32_t casilla) {
    uint64_t ahora = mods_cuadro_contador + 1;
    int32_t mejor = -1;
    float menor = 2025;  // within 45 pixels
    for (int32_t i = 0; i < mano.cantidad_rastro; i++) {
        const Rastro &r = mano.rastro[i];
        // A trail stamped this frame already belongs to another card, so two cards can't share
        // one.
        if (!vivo(r) || r.sello == ahora) continue;
        float d = (r.x - x) * (r.x - x) + (r.y - y) * (r.y - y);
        if (d < menor) menor = d, mejor = i;
    }
    if (mejor >= 0) {
        Rastro &r = mano.rastro[mejor];
        r.x = x, r.y = y, r.sello = ahora;
        return mejor;
    }
    int32_t k = -1;
    // An expired trail is reused before the list grows. When the list is full of live ones the
    // result is -1 and the card goes without a trail.
    for (int32_t i = 0; i < mano.cantidad_rastro && k < 0; i++)
        if (ahora - mano.rastro[i].sello > 6) k = i;
    if (k < 0 && mano.cantidad_rastro < MANO_RASTROS) k = mano.cantidad_rastro++;
    if (k < 0) return -1;
    float ex = x - reposo_x(casilla), ey = y - 146;
    // A card first seen more than 20 pixels from its rest (400 = 20 * 20) starts at 1, fully in
    // the game's animation; a nearer one starts at 0 and leaves the fan gradually.
    mano.rastro[k] = {casilla, x, y, ex * ex + ey * ey > 400 ? 1.0f : 0.0f, ahora};
    return k;
}

int32_t anime_ubicar_mano(const float x[4], const float y[4], float ancho, float alto, int32_t *casilla, float *dx,
                          float *dy) {
    const SellosAnime &s = anime_sellos();
    if (!anime_vista_mano() || !(anime_este_cuadro(s.bandeja) || anime_este_cuadro(s.vista))) return 0;
    // Rest places are 60 apart from x = 14, so x = 130 rounds 1.93 to slot 2, with dx = -4.
    int32_t k = std::clamp((int32_t)std::lround((x[0] - 14) / 60), 0, 4);
    *casilla = k;
    *dx = x[0] - reposo_x(k);
    *dy = y[0] - 146;
    bool en_ranura = std::fabs(*dx) < 2 && *dy > -9.5f;
    bool alineada = std::fabs(y[1] - y[0]) < 1.5f && std::fabs(x[2] - x[0]) < 1.5f &&
                    std::fabs(x[1] - x[0] - ancho) < 5 && std::fabs(y[2] - y[0] - alto) < 5;
    uint64_t ahora = mods_cuadro_contador;
    bool repartida_reciente = mano.cuadro_repartida && ahora >= mano.cuadro_repartida &&
                              ahora - mano.cuadro_repartida < 30;
    if (alineada && (en_ranura || *dy >= 0)) {
        // A straight card of full size can still be in flight: if a live trail that finished its
        // blend was within 45 pixels in an earlier frame, the card isn't taken as resting.
        bool en_camino = false;
        for (int32_t i = 0; i < mano.cantidad_rastro && !en_camino; i++) {
            const Rastro &r = mano.rastro[i];
            float ex = r.x - x[0], ey = r.y - y[0];
            en_camino = vivo(r) && r.sello != ahora + 1 && r.progreso >= 0.999f && ex * ex + ey * ey < 2025;
        }
        if (!en_camino) {
            // A card more than 3 pixels below the row is coming in, which keeps the moving
            // treatment on for 30 frames. 1 stands in for frame 0 because 0 means no deal.
            if (*dy > 3) mano.cuadro_repartida = ahora ? ahora : 1, repartida_reciente = true;
            if (en_ranura) mano.reposo++;
            return 1;
        }
    }
    // With five cards m is 4: four at rest last frame suggest that one card is leaving, which the
    // table path below handles, while one or none at rest means that the hand itself moves. With
    // fewer than two cards only a recent deal decides.
    int32_t m = tamano_mano() - 1;
    bool moviendo = m < 1 ? repartida_reciente
                          : (mano.reposo_anterior <= 1 && mano.reposo_anterior < m) || repartida_reciente;
    if (moviendo) {
        int32_t r = anime_rastro_mano(x[0], y[0], k);
        if (r >= 0) *casilla = mano.rastro[r].casilla;
        mano.rastro_recordado = r;
        return 3;
    }
    if (anime_reciente(s.campo, 12) || campo_mirando_mesa()) return 0;
    // xp undoes a slide from the rest x toward 134 over a climb of 56 pixels. Slot 0 halfway is at
    // x = 74, y = 118, so f = 0.5 and xp = (74 - 67) / 0.5 = 14, slot 0 again. Above 0.9 the
    // divisor 1 - g gets too small to be of use, so the last hint stands.
    float f = (146 - y[0]) / 56;
    if (f > 0.9f) {
        *casilla = mano.ultima_pista;
    } else if (std::fabs((x[1] - x[0]) / 2 + x[0] - 160) <= 30 && y[0] < 100) {
        *casilla = mano.ultima_pista;
    } else {
        float g = std::max(0.0f, f), xp = (x[0] - 134 * g) / (1 - g);
        int32_t q = (int32_t)std::lround((xp - 14) / 60);
        *casilla = q >= 0 && q <= 4 && std::fabs(xp - reposo_x(q)) <= 14 ? q : k;
        mano.ultima_pista = *casilla;
    }
    return 2;
}

// ---- Easing and the fan ----

void anime_animar_mano(void) {
    uint64_t ahora = mods_cuadro_contador + 1;
    if (mano.cuadro_animado == ahora) return;
    // Skipped frames are caught up, at most 8 at a time; a counter that went back counts as one
    // step.
    uint64_t n = mano.cuadro_animado && ahora > mano.cuadro_animado ? ahora - mano.cuadro_animado : 1;
    n = std::min<uint64_t>(n, 8);
    mano.cuadro_animado = ahora;
    float meta = anime_reciente(anime_sellos().grande, 2) || campo_mirando_mesa() ? 0.0f : 1.0f;
    for (uint64_t paso = 0; paso < n; paso++) {
        for (int32_t i = 0; i < 5; i++) {
            float cursor = mano.cursor_anterior == i ? 1.0f : 0.0f;
            // Each step closes a quarter of the gap: with the cursor on a lowered card the lift
            // goes 0, 3, 5.25 toward 12, or toward 22 when the card is raised.
            mano.alzado[i] += (cursor * 12 + (mano.elevada[i] ? 10.0f : 0.0f) - mano.alzado[i]) * 0.25f;
            mano.brillo[i] += (cursor - mano.brillo[i]) * 0.22f;
        }
        mano.alfa += (meta - mano.alfa) * 0.25f;
    }
}

void anime_dibujar_mano(void) {
    if (!mano.cantidad) return;
    for (int32_t i = 0; i < mano.cantidad; i++) {
        const CartaManoAnime &c = mano.registros[i];
        // Done before the early returns below, so anime_elevadas stays current even when the hand
        // isn't drawn.
        if (c.casilla >= 0 && c.casilla <= 4) mano.elevada[c.casilla] = c.dy > -9 && c.dy < 0;
    }
    anime_seguir_fusion();
    if (campo_visible() && anime_turno_rival()) {
        mano.cantidad = 0;
        return;
    }
    anime_animar_mano();
    int32_t A = (int32_t)std::lround(mano.alfa * 255);
    if (A < 3) {
        mano.cantidad = 0;
        return;
    }
    // The hand can be drawn in several goes within a frame, so only the first one clears the
    // boxes.
    if (mano.cuadro_rects != mods_cuadro_contador + 1) mano.cantidad_rects = 0, mano.cuadro_rects = mods_cuadro_contador + 1;
    IdImagenHd brillo = anime_brillo();
    const float todo[4] = {0, 0, 1, 1};
    for (int vuelta = 0; vuelta < 2; vuelta++)
        for (int32_t i = 0; i < mano.cantidad; i++) {
            const CartaManoAnime &c = mano.registros[i];
            if ((c.casilla == mano.cursor_anterior) != (vuelta == 1)) continue;  // the cursor's card on top
            int32_t p = std::clamp(c.casilla, 0, 4);
            float dy = c.dy > -9 && c.dy < 0 ? 0 : c.dy;  // raised cards rest on the line
            float x[4], y[4];
            int32_t g = (int32_t)std::lround((float)A * mano.brillo[p]);
            if (brillo && g >= 3) {
                anime_quad_mano(c.casilla, c.dx, dy, mano.alzado[p], 1.13f, x, y);
                cara(x, y, brillo, todo, 128, g);
            }
            anime_quad_mano(c.casilla, c.dx, dy, mano.alzado[p], 1.0f, x, y);
            float ax[4], ay[4];
            for (int k = 0; k < 4; k++) ax[k] = x[k] + mano.area_x, ay[k] = y[k] + mano.area_y;
            bool en_mano = c.casilla >= 0 && c.casilla <= 4;
            uint32_t colores[3] = {0, 0, 0}, n = 0;
            if (en_mano) n = anime_marcas_oraculo(c.casilla, ax, ay, 0, 0, 1, 1, A, colores);
            if (anime_ajustes.traza && mods_cuadro_contador % 60 == 0)
                REG_ANIME(2, "mano: casilla %d lugar %d oráculo %d", c.casilla, c.lugar, (int)n);
            float r[4];
            IdImagenHd imagen = imagen_lugar(c.lugar, r);
            cara(x, y, imagen, r, c.tinte, A);
            anime_gemas_fila(n, colores, ax, ay, TODO_SUB, 1.0f / anime_proporcion(), A);
            if (mano.cantidad_rects < MANO_REGISTROS) {
                float *b = mano.rects[mano.cantidad_rects++];
                b[0] = std::min({x[0], x[1], x[2], x[3]}), b[1] = std::min({y[0], y[1], y[2], y[3]});
                b[2] = std::max({x[0], x[1], x[2], x[3]}), b[3] = std::max({y[0], y[1], y[2], y[3]});
            }
            if (en_mano) {
                memcpy(mano.quad_x[c.casilla], x, sizeof x);
                memcpy(mano.quad_y[c.casilla], y, sizeof y);
                mano.dibujada[c.casilla] = true;
            }
        }
    // Emptied so that a second call in the same frame doesn't draw these cards again.
    mano.cantidad = 0;
}

// ---- Cards in motion ----

void anime_dibujar_carta_mano(int32_t lugar, const float x[4], const float y[4], float w0, float h0, int32_t tinte,
                              int32_t casilla) {
    int f = fase();
    if (campo_visible() && (anime_turno_rival() || f == 7 || f == 8)) return;
    if (w0 <= 0 || h0 <= 0) return;
    float wm, hm, qx[4], qy[4], cx, cy;
    anime_tamano_mano(&wm, &hm);
    punto(x, y, 24 / w0, 28 / h0, &cx, &cy);
    // 174 is the card centre's height at rest (146 + 28). g reaches 1 at y = 118, and from there
    // the face follows the game's own quad and its turn.
    float g = (174 - cy) / 56;
    if (g >= 0.999f) {
        for (int i = 0; i < 4; i++)
            punto(x, y, (24 + (i & 1 ? wm : -wm) / 2) / w0, (28 + (i & 2 ? hm : -hm) / 2) / h0, &qx[i], &qy[i]);
    } else {
        g = std::clamp(g, 0.0f, 1.0f);
        // e eases the sideways move and the turn, while k makes the climb run ahead: at g = 0.5 e
        // is 0.5 but k is 0.875, and the mix below puts the card about 90% of the way up.
        float e = (3 - 2 * g) * g * g, k = 1 - (1 - g) * (1 - g) * (1 - g);
        float xf, yf, a;
        pose(casilla, 0, 0, mano.alzado[std::clamp(casilla, 0, 4)], &xf, &yf, &a);
        anime_quad_girado(xf + (158 - xf) * e, yf + (118 - yf) * (0.35f * (3 - 2 * k) * k * k + 0.65f * k),
                          (1 - e) * a, 1, qx, qy);
    }
    float ax[4], ay[4];
    for (int i = 0; i < 4; i++) ax[i] = qx[i] + mano.area_x, ay[i] = qy[i] + mano.area_y;
    uint32_t colores[3] = {0, 0, 0};
    uint32_t n = anime_marcas_oraculo(casilla, ax, ay, 0, 0, 1, 1, 255, colores);
    float r[4];
    IdImagenHd imagen = lugar < 0 && !anime_dorso() ? 0 : imagen_lugar(lugar, r);
    if (imagen) cara(qx, qy, imagen, r, tinte, 255);
    anime_gemas_fila(n, colores, ax, ay, TODO_SUB, 1.0f / anime_proporcion(), 255);
}

void anime_dibujar_dorso_mano(IdImagenHd imagen, const float rect[4], const float x[4], const float y[4], float w0,
                              float h0, float fw, float fh, int32_t tinte, int32_t casilla) {
    if (tres_d() || w0 <= 0 || h0 <= 0) return;
    // The widest face of the right proportion that fits, centred sideways: a 48 x 56 area and a
    // proportion of 1.4 give min(48, 40) = 40, with 4 pixels free on each side.
    float pw = w0 * fw, f = std::min(pw, h0 * fh * 1000 / (anime_proporcion() * 1000));
    float s0 = (pw - f) / 2 / w0, s1 = s0 + f / w0;
    float qx[4], qy[4];
    for (int i = 0; i < 4; i++) punto(x, y, i & 1 ? s1 : s0, i & 2 ? fh : 0, &qx[i], &qy[i]);
    float ex = x[0] - reposo_x(casilla), ey = y[0] - 146;
    float d = std::clamp(std::sqrt(ex * ex + ey * ey) / 90, 0.0f, 1.0f);
    // progreso can only grow along a trail, so a card that comes near its rest again doesn't go
    // back to the fan's pose. The index is used up here, or the next card drawn would take this
    // trail.
    if (mano.rastro_recordado >= 0) {
        Rastro &r = mano.rastro[mano.rastro_recordado];
        d = std::max(d, r.progreso);
        r.progreso = d;
        mano.rastro_recordado = -1;
    }
    float e = (3 - 2 * d) * d * d;
    if (e < 0.999f) {
        float wm, hm, xf, yf, a;
        anime_tamano_mano(&wm, &hm);
        pose(casilla, 0, 0, mano.alzado[std::clamp(casilla, 0, 4)], &xf, &yf, &a);
        float mx = (qx[0] + qx[1] + qx[2] + qx[3]) / 4, my = (qy[0] + qy[1] + qy[2] + qy[3]) / 4;
        float ancho = std::hypot(qx[1] - qx[0], qy[1] - qy[0]);
        anime_quad_girado(xf + (mx - xf) * e, yf + (my - yf) * e, (1 - e) * a, 1 + (ancho / wm - 1) * e, qx, qy);
    }
    cara(qx, qy, imagen, rect, tinte, 255);
}

// ---- A framed card ----

void anime_vista_fusion(void) {
    if (!bloque.activo) return;
    // Cleared first, so whichever return is taken below, the block is closed and a second call
    // does nothing.
    bloque.activo = false;
    uint32_t carta = 0;
    uint64_t clave = 0;
    ImagenRgba sustituta{};
    static uint8_t pixeles[40 * 32 * 4];
    if (bloque.arte) {
        carta = anime_reconocer_vram(bloque.arte_x, bloque.arte_y, false);
        uint16_t palabras[20 * 32], clut[256];
        if (!carta && hd_leer_vram_cargas(bloque.arte_x, bloque.arte_y, 20, 32, palabras) == 0 &&
            hd_leer_vram_cargas(bloque.clut_x, bloque.clut_y, 256, 1, clut) == 0) {
            // Not the disc's art: the game's own texels through their CLUT, keyed by their hash.
            for (int32_t i = 0; i < 40 * 32; i++) {
                // Each word packs two texels, the even one in the low byte. The 5-bit channels are
                // then stretched to 8 bits, so 31 becomes 255 and 16 becomes 131.
                uint16_t c = clut[(palabras[i / 2] >> (8 * (i & 1))) & 0xFF];
                uint8_t *q = pixeles + 4 * i;
                q[0] = (uint8_t)((c & 31) * 255 / 31), q[1] = (uint8_t)(((c >> 5) & 31) * 255 / 31);
                q[2] = (uint8_t)(((c >> 10) & 31) * 255 / 31), q[3] = 255;
            }
            sustituta = {pixeles, 40, 32};
            clave = hd_huella_pixeles(palabras, 20, 32, 20);
        }
    }
    int32_t atk, def;
    anime_digitos_valor(bloque.digitos, bloque.cantidad_digitos, &atk, &def);
    uint32_t clase = 0;
    if (carta) {
        clase = anime_ajustes.clase_de_carta[carta];
        // A negative atk is treated as no digits read. A known card then takes its table numbers,
        // unless its class is set to show none; an unknown one takes the class named magia if
        // there is one.
        if (atk < 0 && !(clase < (uint32_t)ANIME_CLASES_MAX && anime_ajustes.sin_numeros[clase])) {
            DatosCarta d{};
            carta_datos(&d, (int32_t)carta);
            atk = d.atk, def = d.def;
        }
    } else if (atk < 0) {
        for (int32_t k = 0; k < anime_ajustes.cantidad_clases; k++)
            if (!strcmp(anime_ajustes.clases[k], "magia")) {
                clase = (uint32_t)k;
                break;
            }
    }
    int32_t lugar = anime_lugar_atlas(carta, clase, (uint32_t)std::max(0, atk), (uint32_t)std::max(0, def), clave,
                                      sustituta.pixeles ? &sustituta : nullptr);
    if (lugar < 0) return;
    bool de_mano = !bloque.arte || bloque.arte_y < 32;
    if (bloque.arte && bloque.arte_y < 32) {
        int32_t casilla;
        float dx, dy;
        int32_t r = anime_ubicar_mano(bloque.x, bloque.y, 51, 59, &casilla, &dx, &dy);
        float rect[4];
        if (r == 1 && mano.cantidad < MANO_REGISTROS) {
            anime_empezar_cuadro();
            anime_agregar_mano({lugar, casilla, bloque.tinte, dx, dy}, bloque.area_x, bloque.area_y);
            return;
        }
        if (r == 2 || r == 3) {
            // The resting hand goes out first with the area it was recorded with; then the area
            // changes for the moving card, which ends up on top.
            anime_dibujar_mano();
            anime_fijar_area_mano(bloque.area_x, bloque.area_y);
            if (r == 2) anime_dibujar_carta_mano(lugar, bloque.x, bloque.y, 51, 59, bloque.tinte, casilla);
            else {
                anime_uv_lugar(lugar, rect);
                anime_dibujar_dorso_mano(anime_atlas(), rect, bloque.x, bloque.y, 51, 59, 48.0f / 51, 56.0f / 59,
                                         bloque.tinte, casilla);
            }
            return;
        }
    }
    int f = fase();
    if (tres_d() && ((anime_turno_rival() && (f == 7 || f == 8)) || (f == 7 && anime_fusionando()))) {
        // The 3D field shows the fusion itself: only note which cards are in view.
        if (mano.cuadro_fusion != mods_cuadro_contador + 1) mano.cantidad_fusion = 0, mano.cuadro_fusion = mods_cuadro_contador + 1;
        bool listada = false;
        for (int32_t i = 0; i < mano.cantidad_fusion; i++) listada |= mano.fusion[i] == carta;
        // Each card is listed once, up to 8 in all, and only while its block sits high enough on
        // the screen.
        if (carta && !listada && mano.cantidad_fusion < 8 && bloque.y[0] < 130 && bloque.y[3] < 150)
            mano.fusion[mano.cantidad_fusion++] = carta;
        if (anime_ajustes.traza)
            REG_ANIME(2, "fusión vista: carta %d en (%.0f,%.0f)-(%.0f,%.0f) cuadro %u", (int)carta, (double)bloque.x[0],
                      (double)bloque.y[0], (double)bloque.x[3], (double)bloque.y[3], (unsigned)mods_cuadro_contador);
        return;
    }
    float prop = anime_proporcion() * 1000, s0, s1, t0, t1;
    // In the 51 x 59 block the first branch centres the face on the card. The second fills the 48
    // columns and keeps the bottom edge, so a proportion of 1.4 gives t0 = (56 - 67.2) / 59, which
    // is above the block.
    if (!anime_ajustes.forma || !de_mano) {
        float fa = std::min(48.0f, 56000.0f / prop);
        s0 = (48 - fa) / 2 / 51 + 3.5f / 51, s1 = s0 + fa / 51, t0 = 2.0f / 59, t1 = 58.0f / 59;
    } else {
        s0 = 0, s1 = 48.0f / 51, t0 = (56 - prop * 48 / 1000) / 59, t1 = 56.0f / 59;
    }
    float rect[4], ax[4], ay[4];
    anime_uv_lugar(lugar, rect);
    for (int i = 0; i < 4; i++) ax[i] = bloque.x[i] + bloque.area_x, ay[i] = bloque.y[i] + bloque.area_y;
    anime_dibujar_quad(ax, ay, anime_atlas(), rect[0], rect[1], rect[2], rect[3], s0, t0, s1, t1, bloque.tinte, 255);
}

// ---- Services the other features read ----

uint32_t anime_rectangulos_mano_de(float (*rects)[4], uint32_t maximo) {
    // The boxes are served for two more frames, so a short gap in drawing doesn't lose them;
    // comparing before subtracting avoids an unsigned wrap.
    if (!anime_ajustes.activo || !mano.cuadro_rects || mods_cuadro_contador + 1 < mano.cuadro_rects ||
        mods_cuadro_contador + 1 - mano.cuadro_rects > 2)
        return 0;
    uint32_t n = std::min((uint32_t)mano.cantidad_rects, maximo);
    memcpy(rects, mano.rects, sizeof mano.rects[0] * n);
    return n;
}

int32_t anime_cursor_anime(void) { return mano.cursor_anime; }

uint32_t anime_elevadas(uint32_t elevada[5]) {
    uint32_t n = 0;
    for (int i = 0; i < 5; i++) n += (elevada[i] = mano.elevada[i]) != 0;
    return n;
}

uint32_t anime_lista_fusion(uint32_t *cartas, uint32_t maximo) {
    if (!mano.cuadro_fusion || mods_cuadro_contador + 1 < mano.cuadro_fusion ||
        mods_cuadro_contador + 1 - mano.cuadro_fusion > 1)
        return 0;
    uint32_t n = std::min((uint32_t)mano.cantidad_fusion, maximo);
    memcpy(cartas, mano.fusion, sizeof cartas[0] * n);
    return n;
}

// This and the next one return references into mano, so callers can write them;
// anime_reiniciar_mano sets them back to 0 and -1.
int32_t &anime_fusion_recordada(void) { return mano.fusionando; }
int32_t &anime_primera_recordada(void) { return mano.primera_elegida; }
