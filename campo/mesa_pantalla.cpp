// The desk's card screen and graveyard: the card under the game's cursor enlarged on a
// framed flat screen with a sheen over it, and beside it the player's graveyard as a
// pile of backs with a counter. Drawn over the 3D models with the desk.
#include <cmath>
#include <cstdio>

#include "campo/campo_estado.h"
#include "hd/medios.h"
#include "mods/duelo.h"
#include "mods/imagenes.h"
#include "mods/mods.h"
#include "nucleo/registro.h"
#include "plataforma/config.h"

// Each call to campo_cursor draws the screen for the zone under the cursor and then the graveyard
// pile. The screen reads the zone's raw duel words, decides whether the local player gets to see
// that card, and stacks frame, panel, card and sheen at rising heights. The sheen, panel and
// counter canvases live in the shared campo state and are reused from frame to frame; the counter
// is redrawn only when its number changes.
static const char ETIQUETA[] = "mods";

// The sheen: a pale diagonal band and a bright upper-left rim over the screen.
static void pintar_reflejo(uint8_t *p) {
    for (int i = 0; i < 64; i++)
        for (int j = 0; j < 64; j++) {
            // t runs over the rows and u over the columns, both from 0 to 1. The band peaks where
            // t + u is 0.7 and fades out 0.15 to each side: at t = u = 0.35 alpha is 70 + 19 + 14,
            // about 103.
            float t = (float)i / 63, u = (float)j / 63, d = t + u;
            float banda = d > 0.55f && d < 0.85f ? 1 - std::fabs(d - 0.7f) / 0.15f : 0;
            float a = 70 * banda + 46 * (1 - t) * (1 - t) + 14;
            if (t < 0.03f || u < 0.03f) a += 40;
            uint8_t *q = p + 4 * (64 * i + j);
            q[0] = 225, q[1] = 240, q[2] = 255;
            q[3] = (uint8_t)(a < 0 ? 0 : a > 255 ? 255 : a);
        }
}

static IdImagenHd reflejo(void) {
    // The id is stored only after painting and upload, so a stored one is ready to draw.
    if (campo.reflejo) return campo.reflejo;
    IdImagenHd id = lienzo_crear(64, 64);
    int32_t w = 0, h = 0;
    uint8_t *p = id ? lienzo_pixeles(id, &w, &h) : nullptr;
    if (!p || w < 64 || h < 64) return id;  // unpainted, as the generators leave one
    pintar_reflejo(p);
    lienzo_subir(id);
    return campo.reflejo = id;
}

static uint32_t palabra(int s, CampoCasilla c) { return (uint32_t)duelo_casilla(mods_contexto, s, c); }

// The card the screen shows for cursor zone zc: false for none.
static bool carta_pantalla(int32_t zc, uint32_t *carta, uint32_t *banderas, int32_t *atk, int32_t *def) {
    // The outputs are written only when the answer is true, so the caller sets them to zero
    // beforehand.
    if (zc < 0 || zc >= DUELO_CANTIDAD_CASILLAS) return false;
    uint32_t c = palabra(zc, CASILLA_CARTA) & 0xFFFF, f = palabra(zc, CASILLA_BANDERAS) & 0xFFFF;
    if (!c || !(f & 0x8000)) return false;
    int32_t local = campo_lado_red(), lado = zc >= CASILLAS_POR_LADO ? 1 : 0;
    // 0x1000 marks a face-down card, shown only to its own side. The bit is cleared in the
    // returned flags, so the panel is asked for that card's face.
    if ((f & 0x1000) && lado != local) return false;  // with no local side no face-down card shows
    // The bonuses are signed and go on top of the low 16 bits of each value: 1500 with bonuses of
    // 500 and -200 shows as 1800.
    int32_t bonos = duelo_casilla(mods_contexto, zc, CASILLA_BONO) + duelo_casilla(mods_contexto, zc, CASILLA_BONO2);
    *carta = c, *banderas = f & ~0x1000u;
    *atk = (int32_t)(palabra(zc, CASILLA_ATK) & 0xFFFF) + bonos;
    *def = (int32_t)(palabra(zc, CASILLA_DEF) & 0xFFFF) + bonos;
    return true;
}

static void trazar_zona(int32_t zc, uint32_t carta, uint32_t banderas) {
    if (!config_entero("CAMPO_TRAZA", 0) || campo.zona_trazada == zc + 2) return;
    // Adding 2 stores a zc of -1 as 1 and zone 0 as 2, so neither matches a field still at zero
    // and the first zone gets its line too.
    campo.zona_trazada = zc + 2;
    int s = campo_turno() ? 1 : 0;
    REG(2, "mesa cursor: zc %d (+43 %d +44 %d +71 %d +72 %d) r2 %d fase %d carta %d fl 0x%x", zc,
        duelo_lado(mods_contexto, s, LADO_COLUMNA_F4), duelo_lado(mods_contexto, s, LADO_FILA_F4),
        duelo_lado(mods_contexto, s, LADO_COLUMNA_F5), duelo_lado(mods_contexto, s, LADO_FILA_F5),
        campo.l2r2_pulsado, campo_fase(), carta, banderas);
}

static void pantalla(const CamaraCampo *c) {
    const IdImagenHd *t = campo.texturas;
    float x = (float)campo_mesa(MESA_PANT_X), z = (float)campo_mesa(MESA_PANT_Z);
    float w = (float)campo_mesa(MESA_PANT_W), h = (float)campo_mesa(MESA_PANT_H);
    // t points into this same array, so the panel made here is seen by the t[TEX_PANEL] test
    // below.
    if (!campo.texturas[TEX_PANEL]) campo.texturas[TEX_PANEL] = campo_textura_panel();
    IdImagenHd r = reflejo();
    if (t[TEX_PANTALLA_EXTERIOR]) campo_rect_mesa(c, t[TEX_PANTALLA_EXTERIOR], x, z, w + 14, h + 14, 0, 255, 0.3f);
    if (t[TEX_PANTALLA_INTERIOR]) campo_rect_mesa(c, t[TEX_PANTALLA_INTERIOR], x, z, w + 7, h + 7, 0, 255, 0.5f);
    if (t[TEX_PANEL]) campo_rect_mesa(c, t[TEX_PANEL], x, z, w, h, 0, 255, 0.7f);

    int32_t zc = campo_casilla_cursor(nullptr), atk = 0, def = 0;
    uint32_t carta = 0, banderas = 0;
    bool hay = carta_pantalla(zc, &carta, &banderas, &atk, &def);
    trazar_zona(zc, carta, banderas);
    if (hay) {
        IdImagenHd panel = campo_panel_carta(carta, banderas, atk, def);
        if (panel) campo_rect_mesa(c, panel, x, z, w, h, 0, 255, 1.0f);
    }
    if (r) campo_rect_mesa(c, r, x, z, w, h, 0, 255, 1.3f);
}

static void contador(const CamaraCampo *c, int32_t cuenta) {
    if (!campo.contador && !(campo.contador = lienzo_crear(96, 48))) return;
    // The drawn flag is needed because a zeroed contador_mostrado would already match a count of 0
    // and leave the canvas blank.
    if (!campo.contador_dibujado || campo.contador_mostrado != cuenta) {
        char texto[16];
        snprintf(texto, sizeof texto, "%d", cuenta);
        lienzo_llenar(campo.contador, 0);
        texto_dibujar(campo.contador, (96 - texto_ancho(36, texto)) / 2, 4, 36, 0xFFFFFFFFu, 255, texto);
        lienzo_subir(campo.contador);
        campo.contador_mostrado = cuenta, campo.contador_dibujado = 1;
    }
    float n = (float)campo_mesa(MESA_NUM_TAM);
    // Twice as wide as high, like the 96 by 48 canvas. Height 4.5 clears the pile, whose sixth
    // back lies at 3.0.
    campo_rect_mesa(c, campo.contador, (float)(campo_mesa(MESA_CEM_X) + campo_mesa(MESA_CEM_NUM_X)),
                    (float)(campo_mesa(MESA_CEM_Z) + campo_mesa(MESA_CEM_NUM_Z)), 2 * n, n, 0, 255, 4.5f);
}

static void cementerio(const CamaraCampo *c) {
    int32_t restante = 0, fuera = 0;
    campo_cuenta_cartas(0, &restante, &fuera);
    IdImagenHd dorso = campo_dorso_pack();
    float proporcion = anime_proporcion();
    // Without a pack back the small card stands in, and the proportion must change with it to its
    // own 48 by 44.
    if (!dorso) dorso = campo_carta_chica(1, 0, 0, 1, 0), proporcion = 48.0f / 44.0f;
    float x = (float)campo_mesa(MESA_CEM_X), z = (float)campo_mesa(MESA_CEM_Z), tam = (float)campo_mesa(MESA_CEM_TAM);
    if (campo.texturas[TEX_BASE_CEMENTERIO])
        campo_rect_mesa(c, campo.texturas[TEX_BASE_CEMENTERIO], x, z, tam + 4, tam * proporcion + 4, 0, 255, 0.3f);
    // One back per card up to six, 0.5 apart: three cards lie at 0.5, 1.0 and 1.5. An empty
    // graveyard shows just the base and a 0.
    for (int k = 1; dorso && k <= 6 && k <= fuera; k++) campo_rect_mesa(c, dorso, x, z, tam, tam * proporcion, 0, 150, 0.5f * (float)k);
    contador(c, fuera);
}

void campo_cursor(const CamaraCampo *c) {
    if (!mods_contexto) return;
    pantalla(c);
    cementerio(c);
}
