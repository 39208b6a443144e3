// Effect marks on cards: the Oracle's aura and orb gems, and the card-effect engine's
// notices (time-bomb clock, guardian-star swap, bonus change), placed as parts of a
// card's quad; their canvases are made once and kept.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "campo/anime.h"
#include "campo/campo.h"
#include "campo/marcas_oraculo.h"
#include "hd/medios.h"
#include "mods/efectos.h"
#include "mods/mods.h"
#include "red/red.h"

namespace {

// At most twelve notices show in a frame, so a ring of twelve change canvases never has
// to repaint one the frame still draws.
constexpr int32_t BONOS = 12;

// One canvas of the ring. An id of 0 means it has not been created yet; otherwise the canvas holds
// the text for cantidad and can be handed out again as is.
struct LienzoBono {
    IdImagenHd id;
    int32_t cantidad;
    uint64_t uso;     // frame it was last handed out (+1, 0 never)
    uint64_t orden;   // when it was painted, for the ring
};

// An all-zero state means no canvas exists, so each one is made on first request and a reset only
// has to assign an empty state.
struct EstadoMarcas {
    IdImagenHd relojes[9];
    IdImagenHd estrellas[2];
    LienzoBono bonos[BONOS];
    uint64_t pintados;
};
EstadoMarcas marcas{};

// Moves the sine from -1..1 to 0..1. A full cycle takes about 74 frames (2 pi / 0.085).
float pulso(uint64_t cuadro) { return (float)(std::sin((double)cuadro * 0.085) * 0.5 + 0.5); }

RectMarca centrado(float cs, float ct, float w, float h, int32_t brillo, int32_t alfa) {
    return {cs - w / 2, ct - h / 2, cs + w / 2, ct + h / 2, brillo, alfa};
}

// Maps the whole image onto the part of the quad given by r. That part may reach outside the card,
// as the halo does.
void dibujar(const float x[4], const float y[4], IdImagenHd imagen, const RectMarca &r) {
    anime_dibujar_quad(x, y, imagen, 0, 0, 1, 1, r.s0, r.t0, r.s1, r.t1, r.brillo, r.alfa);
}

}  // namespace

// ---- Which slots ----

bool anime_casilla_marcable(int32_t s) {
    if (s < 0 || s >= 30) return false;
    int32_t lado = campo_lado_red();
    // In a network view the slots split into two halves of 15. The first five of a half count only
    // for the viewer's own side, and only while anime_turno_rival() equals that side: with lado 1,
    // slot 17 has 17 % 15 = 2 and 17 / 15 = 1, so it depends on the turn.
    if (red_vista_juego() && (lado == 0 || lado == 1)) {
        if (s % 15 >= 5) return true;
        return s / 15 == lado && (int32_t)anime_turno_rival() == lado;
    }
    // Elsewhere slots 0-4 count only outside the rival's turn, 5-14 and 20-24 always count, and
    // 15-19 and 25-29 never do.
    if (s < 5) return !anime_turno_rival();
    return s < 15 || (s >= 20 && s < 25);
}

// ---- Geometry ----

uint32_t anime_geometria_halo(const float sub[4], bool campo, int32_t alfa, uint64_t cuadro, RectMarca rects[2]) {
    float ws = sub[2] - sub[0], ht = sub[3] - sub[1], q = pulso(cuadro);
    float h[4] = {sub[0] - 0.15f * ws, sub[1] - 0.15f * ht, sub[2] + 0.15f * ws, sub[3] + 0.15f * ht};
    uint32_t n = 0;
    // Field cards get a second, wider and dimmer layer. It goes first in the array so that the
    // main halo is drawn over it.
    if (campo)
        rects[n++] = {h[0] - 0.06f * ws, h[1] - 0.06f * ht, h[2] + 0.06f * ws, h[3] + 0.06f * ht, 10,
                      (int32_t)(0.7f * (float)alfa)};
    // The pulse moves brightness between 150 and 220 and opacity between 55% and 100% of alfa.
    rects[n++] = {h[0], h[1], h[2], h[3], (int32_t)(150 + 70 * q), (int32_t)((float)alfa * (0.55f + 0.45f * q))};
    return n;
}

// Centres up to three gems in a row above the card. With three, the row spans 2 * 0.2912 + 0.26 =
// 0.8424 of the width, which leaves about 0.079 free on each side.
uint32_t anime_geometria_fila(uint32_t cantidad, const float sub[4], float k, uint64_t cuadro, RectMarca rects[3]) {
    cantidad = std::min(cantidad, 3u);
    float ws = sub[2] - sub[0], ht = sub[3] - sub[1];
    float gw = 0.26f * ws, paso = 1.12f * gw, ancho = cantidad ? (float)(cantidad - 1) * paso + gw : 0;
    float s = sub[0] + (ws - ancho) / 2;
    // The row's lower edge floats 5% of the height above the card and bobs by 2.5% either way. The
    // gems grow upward from it, so k never pushes them down onto the card.
    float fondo = sub[1] - 0.05f * ht + (float)std::sin((double)cuadro * 0.07) * 0.025f * ht;
    for (uint32_t i = 0; i < cantidad; i++)
        rects[i] = {s + (float)i * paso, fondo - 0.26f * ht * k, s + (float)i * paso + gw, fondo, 128, 255};
    return cantidad;
}

uint32_t anime_geometria_malla(uint32_t cantidad, const float sub[4], float k, RectMarca rects[3]) {
    cantidad = std::min(cantidad, 3u);
    float ws = sub[2] - sub[0], ht = sub[3] - sub[1], gx = 0, gy = 0, tam = 0, paso = 0;
    bool vertical = false;
    // Position, size and step come from the oraculo_gemas setting, as fractions of the card.
    if (cantidad) marcas_leer_gemas(oraculo_gemas, &gx, &gy, &tam, &paso, &vertical);
    for (uint32_t i = 0; i < cantidad; i++) {
        float s = sub[0] + ws * (gx + (vertical ? 0 : (float)i * paso));
        // A vertical step is multiplied by k just like the gem's height, so the gap between gems
        // keeps its proportion to their size.
        float t = sub[1] + ht * (gy + (vertical ? (float)i * paso * k : 0));
        rects[i] = {s, t, s + ws * tam, t + ht * tam * k, 128, 255};
    }
    return cantidad;
}

void anime_geometria_avisos(const AvisosCasilla &a, int32_t casilla, bool atras, const float sub[4], float k,
                            uint64_t cuadro, GeometriaAvisos *g) {
    *g = GeometriaAvisos{};
    float ws = sub[2] - sub[0], ht = sub[3] - sub[1], cs = sub[0] + ws / 2, F = (float)cuadro;
    int32_t lado = campo_lado_red();
    // Side 0 owns slots 0-14 and side 1 owns 15-29. With any other side no slot is propia, so
    // atras then hides every clock.
    bool propia = (lado == 0 && casilla < 15) || (lado == 1 && casilla >= 15);
    if (a.turnos != 0 && (!atras || propia)) {
        float x = 1;
        // A new clock starts 35% too large and shrinks to normal over 30 frames; at edad 15 the
        // factor is 1.175.
        if (a.edad < 30) x += (1 - (float)a.edad / 30) * 0.35f;
        // On the last turn the clock also throbs by 7%.
        if (a.turnos == 1) x += std::sin(F * 0.16f) * 0.07f;
        float bw = 0.86f * ws * x;
        g->reloj = true;
        // 96 / 176 is the clock canvas's own proportion, and k converts a length across the card
        // into one down it.
        g->reloj_r = centrado(cs, sub[1] + 0.66f * ht, bw, bw * 96 / 176 * k, 128, 255);
    }
    if (a.estrella >= 0 && a.estrella < 90) {
        int32_t m = a.estrella;
        // Fades in over 8 frames (m = 7 gives 224), holds at 255, then fades out from frame 76
        // (238) to frame 89 (17).
        int32_t al = std::clamp(m < 8 ? 32 * m : m >= 76 ? 17 * (90 - m) : 255, 0, 255);
        float z = (1 + 0.12f * std::sin(0.25f * (float)m)) * 0.72f * ws, ct = sub[1] + 0.45f * ht;
        // The width follows three half turns in 90 frames. The added 0.08 keeps a sliver visible
        // at frames 15, 45 and 75, where the cosine reaches zero.
        float giro = 0.92f * std::fabs(std::cos(3 * (float)m * (float)M_PI / 90)) + 0.08f;
        g->estrella = true;
        // The colour changes at frame 45, exactly when the star is edge-on, so the swap is hardly
        // seen. Changing the spin or the duration means moving this frame too.
        g->grupo = m < 45 ? 0xF6CF6A : 0xB98CFF;
        g->aura_r = centrado(cs, ct, 0.8f * z, 0.8f * z * k, 200, 3 * al / 4);
        g->estrella_r = centrado(cs, ct, giro * z, z * k, 140, al);
    }
    if (a.bono >= 0 && a.bono < 80) {
        int32_t b = a.bono;
        // Fades in over 6 frames and out over the last 29, from 246 at frame 51 to 8 at frame 79.
        int32_t al = std::clamp(b < 6 ? 42 * b : b >= 51 ? (80 - b) * 255 / 30 : 255, 0, 255);
        float z = b < 8 ? 0.7f + 0.3f * (float)b / 8 : 1, w = 1.15f * ws * z, u = 1 - (float)b / 80;
        g->bono = true;
        // The text rises from the card's middle, fast at first and then slower. At b = 40, u is
        // 0.5 and the centre sits at 0.5 - 0.55 * 0.75 = 0.0875 of the height. The height is w / 3
        // because the canvas is 288 x 96.
        g->bono_r = centrado(cs, sub[1] + ht * (0.5f - 0.55f * (1 - u * u)), w, w / 3 * k, 128, al);
    }
}

// ---- Drawing ----

uint32_t anime_marcas_oraculo(int32_t casilla, const float x[4], const float y[4], float s0, float t0, float s1,
                              float t1, int32_t alfa, uint32_t colores[3]) {
    if (!anime_casilla_marcable(casilla)) return 0;
    uint32_t principal = 0, tomados[3] = {0, 0, 0};
    uint32_t n = std::min(oraculo_colores_casilla(casilla, tomados, &principal), 3u);
    IdImagenHd aura = n ? oraculo_lienzo_brillo(principal) : 0;
    // With no colours or no canvas it returns 0 and leaves colores untouched, so callers must go
    // by the returned count.
    if (!aura) return 0;
    const float sub[4] = {s0, t0, s1, t1};
    RectMarca r[2];
    uint32_t m = anime_geometria_halo(sub, casilla >= 5, alfa, mods_cuadro_contador, r);
    for (uint32_t i = 0; i < m; i++) dibujar(x, y, aura, r[i]);
    for (uint32_t i = 0; i < 3; i++) colores[i] = i < n ? tomados[i] : 0;
    return n;
}

void anime_gemas_fila(uint32_t cantidad, const uint32_t colores[3], const float x[4], const float y[4],
                      const float sub[4], float k, int32_t alfa) {
    if (alfa <= 0) return;
    RectMarca r[3];
    uint32_t n = anime_geometria_fila(cantidad, sub, k, mods_cuadro_contador, r);
    for (uint32_t i = 0; i < n; i++) {
        // The geometry sets 255; the caller's alpha replaces it here so the gems fade with the
        // card.
        r[i].alfa = alfa;
        // An orb without a canvas is skipped, while the others keep their places.
        if (IdImagenHd orbe = oraculo_lienzo_orbe(colores[i])) dibujar(x, y, orbe, r[i]);
    }
}

void anime_gemas_malla(uint32_t cantidad, const uint32_t colores[3], const float x[4], const float y[4],
                       const float sub[4], float k, int32_t alfa) {
    if (alfa <= 0) return;
    RectMarca r[3];
    uint32_t n = anime_geometria_malla(cantidad, sub, k, r);
    for (uint32_t i = 0; i < n; i++) {
        r[i].alfa = alfa;
        if (IdImagenHd orbe = oraculo_lienzo_orbe(colores[i])) dibujar(x, y, orbe, r[i]);
    }
}

void anime_dibujar_avisos(int32_t casilla, const float x[4], const float y[4], const float sub[4], float k,
                          bool atras) {
    if (casilla < 5 || casilla >= 30 || !anime_reciente(anime_sellos().vista, 60)) return;
    AvisosCasilla a{};
    a.turnos = efectos_aviso_casilla(casilla, &a.edad);
    a.estrella = efectos_marca_reciente(casilla);
    a.bono = efectos_bono_reciente(casilla, &a.cantidad);
    // Zero turns or a negative age means there is no such notice.
    if (!a.turnos && a.estrella < 0 && a.bono < 0) return;
    GeometriaAvisos g;
    anime_geometria_avisos(a, casilla, atras, sub, k, mods_cuadro_contador, &g);
    // Drawing order is stacking order: clock, then the star over its aura, then the bonus on top.
    if (g.reloj) dibujar(x, y, anime_lienzo_aviso(a.turnos), g.reloj_r);
    if (g.estrella) {
        dibujar(x, y, oraculo_lienzo_brillo(g.grupo), g.aura_r);
        dibujar(x, y, anime_lienzo_estrella(g.grupo != 0xF6CF6A), g.estrella_r);
    }
    if (g.bono) dibujar(x, y, anime_lienzo_bono(a.cantidad), g.bono_r);
}

// ---- Canvases ----

IdImagenHd anime_lienzo_aviso(int32_t cuenta) {
    // The clamp keeps the index inside relojes and the text to one digit, so a count of 12 shows
    // as 9.
    cuenta = std::clamp(cuenta, 1, 9);
    IdImagenHd &id = marcas.relojes[cuenta - 1];
    if (id) return id;
    id = lienzo_crear(176, 96);
    // On failure the cached id stays 0, so the next call tries again.
    if (!id) return 0;
    lienzo_llenar(id, 0);
    bool uno = cuenta == 1;
    struct Pieza {
        float x, y, w, h, r;
        uint32_t arriba, abajo;
    };
    const uint32_t tinta = 0x2A1A10FF, rojo = 0xD0261CFF;
    // Painted in order, each piece over the earlier ones: frame, plate, rim, dial, four ticks, two
    // hands and the hub. A radius of half the side makes a circle, and the dial's centre is at
    // (47, 48).
    const Pieza piezas[] = {
        {2, 6, 172, 84, 42, 0xF6CF6AFF, 0x8E5E14FF},
        {7, 11, 162, 74, 37, uno ? 0x5A0C0AF2u : 0x2A1430F2u, uno ? 0x240404F2u : 0x0E0814F2u},
        {13, 14, 68, 68, 34, 0xF6CF6AFF, 0xA8741CFF},
        {18, 19, 58, 58, 29, 0xFFFBEEFF, 0xEADBB8FF},
        {45.5f, 21, 3, 7, 1, tinta, tinta},
        {45.5f, 68, 3, 7, 1, tinta, tinta},
        {20, 46.5f, 7, 3, 1, tinta, tinta},
        {67, 46.5f, 7, 3, 1, tinta, tinta},
        {45.5f, 27, 3, 22, 1.5f, tinta, tinta},
        {47, 46.5f, 15, 3, 1.5f, rojo, rojo},
        {43.5f, 44.5f, 7, 7, 3.5f, rojo, rojo},
    };
    for (const Pieza &p : piezas) lienzo_rectangulo(id, p.x, p.y, p.w, p.h, p.r, p.arriba, p.abajo);
    char texto[4];
    snprintf(texto, sizeof texto, "%d", (int)cuenta);
    float w = texto_ancho(66, texto);
    // The shadow goes first, offset 3 pixels right and down. Both texts are centred on x = 128, to
    // the right of the dial.
    texto_dibujar(id, 128 - w / 2 + 3, 17, 66, 0x000000FF, 170, texto);
    texto_dibujar(id, 128 - w / 2, 14, 66, uno ? 0xFF6A50FF : 0xFFEBB0FF, 255, texto);
    hd_refrescar_imagen(id);
    return id;
}

IdImagenHd anime_lienzo_bono(int32_t cantidad) {
    // The added 1 keeps frame 0 apart from the 0 that means never used.
    uint64_t ahora = mods_cuadro_contador + 1;
    LienzoBono *libre = nullptr;
    for (LienzoBono &b : marcas.bonos) {
        if (b.id && b.cantidad == cantidad) {
            b.uso = ahora;
            return b.id;
        }
        // The ring's oldest canvas not handed out in this frame.
        if (b.uso != ahora && (!libre || (libre->id && (!b.id || b.orden < libre->orden)))) libre = &b;
    }
    // All twelve were handed out in this frame, so this bonus gets no canvas rather than changing
    // one already in use.
    if (!libre) return 0;
    if (!libre->id) libre->id = lienzo_crear(288, 96);
    if (!libre->id) return 0;
    libre->cantidad = cantidad;
    libre->uso = ahora;
    libre->orden = ++marcas.pintados;
    IdImagenHd id = libre->id;
    // A reused canvas still holds its previous number.
    lienzo_llenar(id, 0);
    char texto[16];
    snprintf(texto, sizeof texto, "%+d", (int)cantidad);
    float x = 144 - texto_ancho(72, texto) / 2;
    // Eight dark copies, 3 pixels away in each direction, form the outline; the centre is left for
    // the coloured text.
    for (int dy = -3; dy <= 3; dy += 3)
        for (int dx = -3; dx <= 3; dx += 3)
            if (dx || dy) texto_dibujar(id, x + (float)dx, 10 + (float)dy, 72, 0x0A0606FF, 210, texto);
    texto_dibujar(id, x, 10, 72, cantidad > 0 ? 0x8CFF6EFF : 0xFF5A48FF, 255, texto);
    hd_refrescar_imagen(id);
    return id;
}

IdImagenHd anime_lienzo_estrella(bool violeta) {
    IdImagenHd &id = marcas.estrellas[violeta];
    if (id) return id;
    id = lienzo_crear(128, 128);
    if (!id) return 0;
    lienzo_llenar(id, 0);
    // A dark star, a coloured one and a small pale one, each centred 2 pixels higher than the
    // last, give the outline and highlight.
    lienzo_estrella(id, 64, 66, 60, 0x1A0E06E0);
    lienzo_estrella(id, 64, 64, 54, violeta ? 0xB98CFFFF : 0xF6CF6AFF);
    lienzo_estrella(id, 64, 62, 30, violeta ? 0xE6D8FFFF : 0xFFF2C0FF);
    hd_refrescar_imagen(id);
    return id;
}

void anime_reiniciar_marcas(void) {
    for (IdImagenHd id : marcas.relojes)
        if (id) lienzo_liberar(id);
    for (IdImagenHd id : marcas.estrellas)
        if (id) lienzo_liberar(id);
    for (const LienzoBono &b : marcas.bonos)
        if (b.id) lienzo_liberar(b.id);
    // This must follow the releases, since it erases the only record of the ids.
    marcas = EstadoMarcas{};
    anime_reiniciar_clasico();
}
