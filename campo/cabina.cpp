// The opponent's booth behind the far end of the arena: the portrait of the duel's
// opponent seat from the packs, with neutral, angry and happy faces that follow the
// life points and two optional blink frames each, standing in a lit booth whose
// opening faces the gap of the arena fence.
#include <cstdio>

#include "campo/campo_estado.h"
#include "mods/duelo.h"
#include "mods/imagenes.h"
#include "mods/mods.h"
#include "nucleo/registro.h"

// Draws the opponent's portrait and the booth in front of it, and chooses which face is shown.
// Loading fills the image ids and proportions in the shared campo state; the expression step then
// compares life points with those of its previous call, and the drawing code reads the resulting
// expression and advances the blink. The booth is a set of flat quads in field coordinates, where
// y grows downwards and z away from the player.
static const char ETIQUETA[] = "mods";

// Indexed by campo.expresion: 0 neutral, 1 angry, 2 happy.
static const char *const CARAS[3] = {"neutra", "enojo", "feliz"};

// Each xor-shift and each odd multiplication can be undone, so different inputs give different
// results; 0 stays 0.
uint32_t campo_hash32(uint32_t x) {
    x ^= x >> 16;
    x *= 0x7FEB352Du;
    x ^= x >> 15;
    x *= 0x846CA68Bu;
    x ^= x >> 16;
    return x;
}

static IdImagenHd imagen(const char *ruta, bool recargar) {
    if (recargar) packs_recargar_imagen(ruta);
    return packs_imagen(ruta);
}

// Loads the three faces and their blink frames for one seat, and restarts the expression and blink
// so nothing carries over from the previous opponent.
void campo_cargar_retratos(int32_t puesto, bool recargar) {
    campo.puesto_cargado = puesto;
    campo.expresion = 0, campo.expresion_cuadros = 0;
    char ruta[64];
    for (int e = 0; e < 3; e++) {
        snprintf(ruta, sizeof ruta, "arena/rival-%d-%s.png", puesto, CARAS[e]);
        campo.retrato[e] = imagen(ruta, recargar);
        int32_t w = 0, h = 0;
        bool medida = campo.retrato[e] && packs_imagen_tamano(campo.retrato[e], &w, &h) == 0 && w >= 1 && h >= 1;
        // A missing or unmeasurable portrait gets 51:59, which also keeps a zero height out of the
        // division.
        campo.proporcion[e] = medida ? (float)w / (float)h : 51.0f / 59.0f;
        snprintf(ruta, sizeof ruta, "arena/rival-%d-%s-p%d.png", puesto, CARAS[e], 1);
        campo.parpadeo1[e] = imagen(ruta, recargar);
        snprintf(ruta, sizeof ruta, "arena/rival-%d-%s-p%d.png", puesto, CARAS[e], 2);
        campo.parpadeo2[e] = imagen(ruta, recargar);
    }
    campo.parpadeo_espera = 120, campo.parpadeo_cuadro = 0;
}

void campo_cargar_rival(void) {
    int32_t puesto = mods_contexto ? duelo_global(mods_contexto, GLOBAL_RIVAL) : 0;
    if (puesto < 1 || puesto > 39) {
        campo.puesto_cargado = -1;
        // Clearing the three portraits is enough: without a neutral face the drawer returns before
        // it reads the blink frames.
        for (IdImagenHd &r : campo.retrato) r = 0;
        return;
    }
    campo_cargar_retratos(puesto, false);
    REG(2, "campo: rival del duelo = puesto %d (0x8009B361) · caras del pack %s", puesto, campo.retrato[0] ? "sí" : "no");
}

// Call once per field frame: the countdown and the life-point comparison both advance with each
// call.
void campo_expresion_paso(void) {
    if (!mods_contexto) return;
    int32_t lp0 = duelo_lp(mods_contexto, 0), lp1 = duelo_lp(mods_contexto, 1), fase = campo_fase();
    bool juego = fase >= 2 && fase <= 10;
    if (campo.cuadro_campo > 30 && juego) {
        // The opponent's loss is tested first, so when both sides lose points in one step the
        // angry face wins.
        if (lp1 < campo.lp_previo[1]) campo.expresion = 1, campo.expresion_cuadros = 170;
        else if (lp0 < campo.lp_previo[0]) campo.expresion = 2, campo.expresion_cuadros = 170;
    }
    // From phase 11 the face shows the outcome with no countdown: angry if the opponent is behind,
    // happy if ahead, neutral on a tie.
    if (fase >= 11) {
        campo.expresion_cuadros = 0;
        campo.expresion = lp0 > lp1 ? 1 : lp0 < lp1 ? 2 : 0;
    }
    if (fase < 2) campo.expresion = 0, campo.expresion_cuadros = 0;
    // The step that sets 170 already lowers it to 169; without another hit, the 170th step returns
    // to neutral.
    if (juego && campo.expresion_cuadros > 0 && --campo.expresion_cuadros == 0) campo.expresion = 0;
    // Stored in every phase, so changes outside play are not taken for a hit once play resumes.
    campo.lp_previo[0] = lp0, campo.lp_previo[1] = lp1;
}

// The face of this frame, advancing the blink.
static IdImagenHd cara_del_cuadro(int e) {
    IdImagenHd base = campo.retrato[e], p1 = campo.parpadeo1[e], p2 = campo.parpadeo2[e];
    if (!p1 && !p2) return base;
    // The wait runs only while no blink is in progress; a wait of 120 starts the blink on the
    // 120th call.
    if (campo.parpadeo_cuadro == 0 && --campo.parpadeo_espera < 1) campo.parpadeo_cuadro = 1;
    if (campo.parpadeo_cuadro == 0) return base;
    // Blink frames 1 to 4 show the first image, 5 to 8 the second, 9 to 12 the first again.
    IdImagenHd r = campo.parpadeo_cuadro >= 5 && campo.parpadeo_cuadro <= 8 ? p2 : p1;
    if (++campo.parpadeo_cuadro > 12) {
        campo.parpadeo_cuadro = 0;
        // The next wait is 120 to 269 frames, drawn from the field's frame counter.
        campo.parpadeo_espera = 120 + (int32_t)(campo_hash32(campo.cuadro_campo * 0x9E3779B1u) % 150);
    }
    return r ? r : base;
}

static void retrato(const CamaraCampo *c) {
    uint32_t e = campo.expresion;
    // An expression out of range or without its own portrait falls back to the neutral face.
    if (e > 2 || !campo.retrato[e]) e = 0;
    if (!campo.retrato[e]) return;
    IdImagenHd img = cara_del_cuadro((int)e);
    int32_t puesto = campo.puesto_cargado;
    const PuestoRival *p = campo_puesto(puesto);
    // A size of 0 counts as 100. The seat's own values replace these defaults only where its flag
    // bit is set.
    float altura = (float)campo.rival_altura, tamano = campo.rival_tamano ? (float)campo.rival_tamano : 100, corre = 0;
    if (p) {
        if (p->banderas & 1) altura = (float)p->altura;
        if (p->banderas & 2) tamano = (float)p->tamano;
        if (p->banderas & 4) corre = (float)p->desplaza;
    }
    // Size 100 gives a height of 118, and with the fallback proportion a width of 118 * 51 / 59 =
    // 102.
    float h = tamano * 118 / 100;
    campo_quad_vertical(c, img, corre, -altura - 72, 500, h * campo.proporcion[e], h, 255);
}

// A wall in the plane x = x, from z0 to z1 and y0 (top) to y1.
static void pared_x(const CamaraCampo *c, IdImagenHd t, float x, float z0, float z1, float y0, float y1, int32_t alfa) {
    const float q[12] = {x, y0, z0, x, y0, z1, x, y1, z1, x, y1, z0};
    campo_quad_plano(c, t, q, alfa);
}
static void pared_z(const CamaraCampo *c, IdImagenHd t, float z, float x0, float x1, float y0, float y1, int32_t alfa) {
    const float q[12] = {x0, y0, z, x1, y0, z, x1, y1, z, x0, y1, z};
    campo_quad_plano(c, t, q, alfa);
}
static void suelo(const CamaraCampo *c, IdImagenHd t, float y, float x0, float x1, float z0, float z1) {
    const float q[12] = {x0, y, z1, x1, y, z1, x1, y, z0, x0, y, z0};
    campo_quad_plano(c, t, q, 255);
}

// Depth cuts shared by the side walls, their rims and the bands, so the pieces meet at the same z;
// five edges make four strips.
static const float TRAMOS[5] = {320, 340, 360, 415, 470};

static void cabina(const CamaraCampo *c) {
    const IdImagenHd *t = campo.texturas;
    IdImagenHd oscuro = t[TEX_ESCRITORIO_OSCURO], pared = t[TEX_COSTADO_ESCRITORIO] ? t[TEX_COSTADO_ESCRITORIO] : oscuro;
    IdImagenHd base = t[TEX_BASE_CEMENTERIO], banda = t[TEX_BANDA_CABINA] ? t[TEX_BANDA_CABINA] : t[TEX_BORDE_AZUL];
    IdImagenHd roja = t[TEX_BANDA_FF5068];
    suelo(c, oscuro, -30, -104, 104, 360, 470);
    for (int s = -1; s <= 1; s += 2)
        for (int i = 0; i < 4; i++) pared_x(c, pared, 104.0f * (float)s, TRAMOS[i], TRAMOS[i + 1], -72, -30, 255);
    pared_z(c, pared, 470, -104, 104, -72, -30, 255);
    for (int s = -1; s <= 1; s += 2) {
        // Keeps xa below xb on both sides: -114 to -104 on the left, 104 to 114 on the right.
        float xa = s < 0 ? -114 : 104, xb = s < 0 ? -104 : 114;
        for (int i = 0; i < 4; i++) suelo(c, base, -72, xa, xb, TRAMOS[i], TRAMOS[i + 1]);
    }
    suelo(c, base, -72, -114, 114, 470, 480);
    // The inner band, then the red soft band over it.
    for (int capa = 0; capa < 2; capa++) {
        IdImagenHd b = capa ? roja : banda;
        if (!b) continue;
        // The red layer, y -71 to -61, spans the whole inner band at -68 to -65 and overlaps it on
        // both edges.
        float y0 = capa ? -71 : -68, y1 = capa ? -61 : -65;
        int32_t alfa = capa ? 170 : 200;
        for (int s = -1; s <= 1; s += 2)
            for (int i = 0; i < 4; i++) pared_x(c, b, 104.0f * (float)s, TRAMOS[i], TRAMOS[i + 1], y0, y1, alfa);
        pared_z(c, b, 470, -104, 104, y0, y1, alfa);
    }
    pared_z(c, t[TEX_CABINA_OSCURA], 320, -114, 114, -46, 22, 255);
    for (int s = -1; s <= 1; s += 2) {
        float xa = s < 0 ? -114 : 104, xb = s < 0 ? -104 : 114;
        // These side pieces carry the front up to -72 and leave the opening between x -104 and
        // 104.
        pared_z(c, t[TEX_CABINA_OSCURA], 320, xa, xb, -72, -46, 255);
    }
    // Joins the floor's near edge (y -30, z 360) to the top of the front wall (y -46, z 320).
    const float rampa[12] = {-104, -30, 360, 104, -30, 360, 104, -46, 320, -104, -46, 320};
    campo_quad_plano(c, oscuro, rampa, 255);
    if (t[TEX_TAPETE_2]) {
        // Lies 0.5 above the ramp: at z 354 the ramp is at -30 - 16 * 6 / 40 = -32.4 and the
        // carpet at -32.9.
        const float alfombra[12] = {-90, -32.9f, 354, 90, -32.9f, 354, 90, -44.1f, 326, -90, -44.1f, 326};
        campo_quad_plano(c, t[TEX_TAPETE_2], alfombra, 255);
    }
    pared_z(c, base, 319, -114, 114, -48, -44, 255);
    for (int s = -1; s <= 1; s += 2) {
        float xa = s < 0 ? -114 : 104, xb = s < 0 ? -104 : 114;
        pared_z(c, base, 319, xa, xb, -73, -70, 255);
    }
    pared_z(c, banda, 319, -106, 106, -38, -35, 210);
    pared_z(c, banda, 319, -106, 106, -30, -28, 150);
    pared_z(c, roja, 318.8f, -106, 106, -41, -32, 170);
}

// Far to near: the portrait stands at z 500, behind the back wall at 470, so it is drawn first.
void campo_cabina(const CamaraCampo *c) {
    retrato(c);
    cabina(c);
}
