// What the Oracle shows outside the shop: in duels the name line of the card under
// the cursor in its strongest orb's colour, an effect panel over the game's card text
// and a banner for each effect that acts; in the deck-building list the names of the
// cards carrying effects in their orb colours and the panel of the cursor's card.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "campo/campo.h"
#include "hd/medios.h"
#include "mods/duelo.h"
#include "mods/efectos.h"
#include "mods/funciones.h"
#include "mods/mods.h"
#include "mods/oraculo.h"
#include "nucleo/bus.h"
#include "nucleo/registro.h"
#include "nucleo/rt.h"
#include "red/red.h"

static const char ETIQUETA[] = "mods";

// Byte offsets from the deck-building state's base, which is read from ORACULO_ESTADO_MAZO. Rows
// start at MAZO_FILAS and take 16 bytes each.
static constexpr uint32_t MAZO_ARRIBA = 11580, MAZO_ARRIBA2 = 11582, MAZO_CURSOR = 11592, MAZO_FILAS = 11600,
                          MAZO_VISIBLE = 25410;
// Banner length in steps: the counter shows 1 to 99, and reaching 100 ends it.
static constexpr uint32_t ANUNCIO_CUADROS = 100;

// State shared by the draw hook, the frame callback and the deck-building step. Frame fields hold
// the mods frame plus one, so that a plain 0 can mean "never", even for frame 0.
static struct Marcas {
    uint64_t cuadro_marcador;  // mods frame of the last marker + 1; 0 none
    // Origin of the drawing area of the last primitive handled. The canvases are queued at this
    // offset so that they land where the game draws.
    float ox, oy;
    int pedido;                // the frame callback's request
    // Frame of the last queueing of each canvas. The hook runs once per glyph, and without these
    // the same canvas would be queued again for each letter of a name.
    uint64_t cuadro_etiqueta, cuadro_lista;
    IdImagenHd etiqueta, panel, lienzo_lista, anuncio;
    // Each key spells out what its canvas was last drawn from. A canvas is redrawn and uploaded
    // only when the new key differs, so anything new that affects the picture must also go into
    // its key.
    char clave_etiqueta[64], clave_panel[160], clave_lista[200];
    // Deck building
    int lista;
    uint32_t base;
    int64_t indice_rutina = -2;  // -2 not looked up yet
    uint32_t contador, cuadro_contador;
    uint64_t cambio;  // mods frame the routine's counter last changed
    FilaMazoOraculo filas[8];
    // letras collects the letter counts while the game draws. letras_antes holds the finished
    // counts of the round before, and only those are used for drawing.
    int32_t letras[8], letras_antes[8];
} m;

const FilaMazoOraculo *oraculo_filas_mazo(void) { return m.filas; }
// Rows outside 0..7 answer 0, the same as a row with no letters counted.
int32_t oraculo_letras_fila(int r) { return r >= 0 && r < 8 ? m.letras_antes[r] : 0; }

// The canvas handles survive a reset. The emptied keys force a redraw, since no real key is an
// empty string. base is left alone because it is read only while the list is active.
void oraculo_marcas_iniciar(void) {
    m.cuadro_marcador = m.cuadro_etiqueta = m.cuadro_lista = m.cambio = 0;
    m.pedido = m.lista = 0;
    m.indice_rutina = -2;
    m.contador = 0;
    m.clave_etiqueta[0] = m.clave_panel[0] = m.clave_lista[0] = 0;
    memset(m.filas, 0, sizeof m.filas);
    memset(m.letras, 0, sizeof m.letras);
    memset(m.letras_antes, 0, sizeof m.letras_antes);
}
int oraculo_lista_activa(void) { return m.lista; }

// Recognises a card-text glyph purely by where its texture page and palette sit in video memory;
// palette rows 228 to 239 all count.
int oraculo_es_fuente_carta(const PrimitivaDescrita &p) {
    return p.texturada && p.pagina_x == 640 && p.pagina_y == 0 && p.clut_x == 640 && p.clut_y >= 228 && p.clut_y <= 239;
}
int oraculo_es_marcador(const PrimitivaDescrita &p) {
    return p.texturada && p.pagina_x == 128 && p.pagina_y == 256 && p.clut_x == 0 && p.clut_y == 250;
}

// True for the marker's own frame and the two after it. A marker in frame 10 is stored as 11: in
// frame 12 the difference is 13 - 11 = 2 and passes, in frame 13 it is 3 and fails.
static bool marcador_reciente(void) {
    return m.cuadro_marcador && mods_cuadro_contador + 1 - m.cuadro_marcador < 2 + 1;
}

// Takes the handle by reference so that a replacement for a missing or unregistered canvas is
// stored back in its field. The result can still be 0, which is why callers test it before
// drawing.
static IdImagenHd lienzo(IdImagenHd &l, int escala = 4) {
    if (!l || !lienzo_registro(l)) l = lienzo_pantalla(escala);
    return l;
}

// An orb outside the catalogue, such as the -1 used for "no effect", falls back to gold.
static uint32_t color_orbe(int o) {
    return o >= 0 && o < oraculo_catalogo.cantidad_orbes ? oraculo_catalogo.orbes[o].color : ORACULO_COLOR_ORO;
}

// ---- Which panel ----

static int32_t carta_informacion(CpuContexto *ctx) { return (int32_t)bus_leer16(ctx, ORACULO_CARTA_INFORMACION); }

// Returns the row plus one, so 0 can mean no row or a row without effects. Callers subtract one
// before indexing filas.
int32_t oraculo_cursor_mazo(void) {
    CpuContexto *ctx = mods_contexto;
    if (!ctx || !m.lista) return 0;
    int8_t fila = (int8_t)bus_leer8(ctx, m.base + MAZO_CURSOR);
    // A signed game byte: only rows 0..7 name a card.
    if (fila < 0 || fila > 7) return 0;
    return m.filas[fila].cantidad ? fila + 1 : 0;
}

// Returns -1 for no panel, 100 for the deck list's cursor row, otherwise a duel slot. tipo becomes
// 1 only when the panel should show the card's mod text instead of its own effects. The draw hook
// and the frame callback both ask here, so glyphs are hidden under the same condition that draws
// the panel.
int32_t oraculo_casilla_panel(int *tipo) {
    if (tipo) *tipo = 0;
    if (m.lista) return oraculo_cursor_mazo() ? 100 : -1;
    CpuContexto *ctx = mods_contexto;
    if (!ctx || !oraculo_duelo()) return -1;
    int32_t tomada = -1;
    uint32_t ind[3];
    int32_t info = carta_informacion(ctx);
    if (oraculo_cantidad_propios && !anime_fusionando()) {
        int32_t s = oraculo_casilla_cursor_juego();
        // The cursor's slot counts only if it holds the very card the information box shows; the
        // two can differ.
        if (s >= 0 && s < 30 && duelo_casilla(ctx, s, CASILLA_CARTA) == info && !oraculo_casilla_oculta(s)) tomada = s;
        if (tomada < 0) {
            // Otherwise the hand is searched for copies of the shown card. Copies may carry
            // different effects, so the one under the hand cursor wins; failing that, the first is
            // used only if all copies with effects agree. Copies in positions 1 and 3 both
            // carrying {4} give 1; {4} and {7} give none.
            int32_t primera = -1, cursor = -1;
            uint32_t primeras[3] = {}, n0 = 0;
            bool iguales = true;
            int32_t h = (int32_t)anime_cursor_mano();
            for (int32_t k = 0; k < MANO_POSICIONES; k++) {
                if (duelo_casilla(ctx, k, CASILLA_CARTA) != info || oraculo_casilla_oculta(k)) continue;
                uint32_t n = oraculo_efectos_copia(k, ind);
                if (!n) continue;
                if (k == h) cursor = k;
                if (primera < 0) {
                    // The first copy with effects becomes the reference. Later ones are compared
                    // over n entries only, because the rest of ind is not part of the answer.
                    primera = k, n0 = n;
                    memcpy(primeras, ind, sizeof primeras);
                } else if (n != n0 || memcmp(primeras, ind, n * sizeof ind[0])) {
                    iguales = false;
                }
            }
            tomada = cursor >= 0 ? cursor : iguales ? primera : -1;
        }
    }
    // The cursor's slot was accepted above without looking at its effects. One that has none falls
    // through to the changed-card test instead of opening an empty panel.
    if (tomada >= 0 && oraculo_efectos_copia(tomada, ind)) return tomada;
    int32_t c = oraculo_casilla_cambiada_cursor();
    if (c >= 0 && duelo_casilla(ctx, c, CASILLA_CARTA) == info) {
        if (tipo) *tipo = 1;
        return c;
    }
    return -1;
}

// ---- Canvases ----

static void nombre_de(int32_t carta, char *t, size_t n) {
    int32_t color = 0;
    // A card whose name lookup fails or comes back empty is shown by number, for example "#120".
    if (carta_nombre(carta, t, (int32_t)n, &color) != 0 || !t[0]) snprintf(t, n, "#%d", (int)carta);
}

static void etiqueta(int32_t s, int32_t carta, int orbe, uint32_t color) {
    char clave[64];
    // A negative orb means a card changed by a mod. Its key gets the prefix "m", so it can't match
    // the key of an effect label for the same slot and card. That format uses two of the three
    // arguments and the third is ignored.
    snprintf(clave, sizeof clave, orbe < 0 ? "m%d|%d" : "%d|%d|%d", (int)s, (int)carta, orbe);
    IdImagenHd l = lienzo(m.etiqueta);
    if (!l) return;
    if (strcmp(clave, m.clave_etiqueta)) {
        snprintf(m.clave_etiqueta, sizeof m.clave_etiqueta, "%s", clave);
        lienzo_llenar(l, 0);
        char t[128];
        nombre_de(carta, t, sizeof t);
        // The dark copy, shifted by 0.6, goes first so that the coloured text lies on top of its
        // shadow.
        texto_dibujar(l, 16.6f, 212.6f, 12, 0x000000A0u, 255, t);
        texto_dibujar(l, 16, 212, 12, color << 8 | 0xFF, 255, t);
        lienzo_subir(l);
    }
    // Every glyph of the name line leads here, but the canvas is queued once per frame.
    if (m.cuadro_etiqueta != mods_cuadro_contador + 1) {
        m.cuadro_etiqueta = mods_cuadro_contador + 1;
        hd_encolar_rect(l, (int32_t)m.ox, (int32_t)m.oy, 320, 240, 0, 0, 0, 0, 255, 0);
    }
}

// Draws the frame shared by both panels: x 146 to 313, y 119 to 216, centred on 229.5. Colours
// come as RGB, so they are shifted left by 8 and the low byte is the opacity.
static void cabecera_panel(IdImagenHd l, int32_t carta, uint32_t color) {
    lienzo_rectangulo(l, 146, 119, 167, 97, 3, 0x120A22FFu, 0x0A0614FFu);
    char t[128], r[128];
    nombre_de(carta, t, sizeof t);
    oraculo_recortar_texto(t, 10, 157, r, sizeof r);
    texto_dibujar(l, 229.5f - texto_ancho(10, r) / 2, 121, 10, color << 8 | 0xFF, 255, r);
    lienzo_rectangulo(l, 154, 133, 151, 0.8f, 0, color << 8 | 0x90, color << 8 | 0x90);
}

static const char *de_idioma(const char (*textos)[420]) {
    int i = oraculo_idioma();
    // An empty translation falls back to the first language's text.
    return textos[i][0] ? textos[i] : textos[0];
}

// Always fills three rows, one per effect slot, whatever the order of ind. A row without an effect
// keeps registro at -1, which the drawing code uses to tell it apart.
void oraculo_filas_panel(const uint32_t *ind, uint32_t n, FilaPanelOraculo filas[3]) {
    for (uint32_t k = 0; k < 3; k++) {
        FilaPanelOraculo &f = filas[k];
        f = FilaPanelOraculo{};
        f.registro = -1;
        f.desc = "";
        // Indices past the owned effects are skipped, and if two share a slot the later one wins.
        for (uint32_t i = 0; i < n; i++)
            if (ind[i] < oraculo_cantidad_propios && oraculo_propios[ind[i]].ranura == k) f.registro = (int32_t)ind[i];
        if (f.registro < 0) {
            static const char *const LIBRE[3] = {"Ranura libre", "Empty slot", "Espaço livre"};
            snprintf(f.nombre, sizeof f.nombre, "%s", LIBRE[oraculo_idioma()]);
            f.color = 0x8C84A0;
            continue;
        }
        const EfectoPropio &r = oraculo_propios[f.registro];
        const EfectoOraculo *e = oraculo_efecto_por_id(r.efecto);
        f.color = color_orbe(r.orbe);
        oraculo_recortar_texto(e ? oraculo_texto_idioma(e->nombre) : "?", 8.5f, 143, f.nombre, sizeof f.nombre);
        f.desc = e ? de_idioma(e->desc) : "";
        // The largest size from 6.2 down in steps of 0.4 (not below 4.7) that fits two lines.
        float y = 136 + 26.333f * (float)k, tam = 6.2f;
        // The measuring call passes no canvas and compares the returned bottom with two lines of
        // height tam + 3. For row 1 at size 6.2 the text starts at 173.33 and must end by 191.73.
        // The x, width and y + 11 must match the drawing call in oraculo_panel_efectos, or the
        // chosen size won't fit.
        while (tam > 4.7f + 1e-3f && oraculo_texto_ajustado(0, 154, y + 11, 153, tam, 0, f.desc, 0) > y + 11 + 2 * (tam + 3))
            tam -= 0.4f;
        f.tam = tam;
    }
}

// ind must hold valid indices into oraculo_propios, as they are used directly to find the highest
// orb. That orb colours the card name; with no effects it is gold. The caller uploads the canvas.
void oraculo_panel_efectos(IdImagenHd l, int32_t carta, const uint32_t *ind, uint32_t n) {
    int mayor = -1;
    for (uint32_t k = 0; k < n; k++) mayor = std::max(mayor, (int)oraculo_propios[ind[k]].orbe);
    lienzo_llenar(l, 0);
    cabecera_panel(l, carta, mayor < 0 ? ORACULO_COLOR_ORO : color_orbe(mayor));
    FilaPanelOraculo filas[3];
    oraculo_filas_panel(ind, n, filas);
    for (uint32_t k = 0; k < 3; k++) {
        const FilaPanelOraculo &f = filas[k];
        // Rows are 24.333 high and 26.333 apart, leaving a gap of 2. The third starts at 188.67
        // and ends at 213, inside the panel's bottom edge at 216.
        float y = 136 + 26.333f * (float)k;
        lienzo_rectangulo(l, 150, y, 159, 24.333f, 3, 0x241834D0u, 0x160E22D0u);
        if (f.registro < 0) {
            texto_dibujar(l, 229.5f - texto_ancho(8, f.nombre) / 2, y + 8.17f, 8, f.color << 8 | 0xFF, 255, f.nombre);
            continue;
        }
        // Without an orb canvas or its pixels the row is still drawn, just without the picture.
        if (IdImagenHd o = oraculo_lienzo_orbe(f.color)) {
            int32_t w = 0, h = 0;
            if (uint8_t *px = lienzo_pixeles(o, &w, &h)) lienzo_dibujar_imagen(l, px, w, h, 153, y + 1.5f, 8.5f, 8.5f, 255, 128);
        }
        texto_dibujar(l, 165, y + 1.5f, 8.5f, f.color << 8 | 0xFF, 255, f.nombre);
        oraculo_texto_ajustado(l, 154, y + 11, 153, f.tam, 0xD8D0E8FFu, f.desc, 1);
    }
}

void oraculo_panel_texto_mod(IdImagenHd l, int32_t carta) {
    lienzo_llenar(l, 0);
    cabecera_panel(l, carta, ORACULO_COLOR_ORO);
    static const char *const TITULO[3] = {"Efecto del Oráculo", "Oracle effect", "Efeito do Oráculo"};
    const char *t = TITULO[oraculo_idioma()];
    texto_dibujar(l, 229.5f - texto_ancho(7, t) / 2, 136, 7, 0xB8A8D8FFu, 255, t);
    const char *texto = efectos_texto_carta(carta);
    if (!texto) return;
    // Shrinks from 7.5 in steps of 0.25 until the text ends by 216, the panel's bottom edge. It
    // stops at 5 even if the text is still too long.
    float tam = 7.5f;
    while (tam > 5 + 1e-3f && oraculo_texto_ajustado(0, 153, 147, 153, tam, 0, texto, 0) > 216) tam -= 0.25f;
    oraculo_texto_ajustado(l, 153, 147, 153, tam, 0xE8E0F0FFu, texto, 1);
}

// ---- The draw hook outside the shop ----

int oraculo_fila_de_glifo(int32_t x, int32_t y) {
    // Maps a glyph's top-left corner to a list row, whose glyphs may start from 42 + 22 * row to 6
    // pixels lower. For y = 70, r = 36 / 22 = 1 and d = 6, so row 1; for y = 71, d = 7 and the
    // glyph belongs to no row.
    if (x < 58 || x > 260 || y < 34) return -1;
    int32_t r = (y - 34) / 22, d = y - 42 - 22 * r;
    return r >= 0 && r <= 7 && d >= 0 && d <= 6 ? r : -1;
}

static void lista_dibujar(void) {
    char clave[200];
    int k = snprintf(clave, sizeof clave, "%d|%d", oraculo_idioma(), (int)oraculo_catalogo.cantidad_orbes);
    // snprintf returns the length it wanted, so k can pass the buffer's end; the loop condition
    // stops before the remaining size would wrap around.
    for (int r = 0; r < 8 && k < (int)sizeof clave; r++)
        k += snprintf(clave + k, sizeof clave - (size_t)k, "|%d:%d:%d", (int)m.filas[r].carta,
                      m.filas[r].cantidad ? m.filas[r].orbe_mayor : -1, (int)m.letras_antes[r]);
    IdImagenHd l = lienzo(m.lienzo_lista);
    if (!l) return;
    if (strcmp(clave, m.clave_lista)) {
        snprintf(m.clave_lista, sizeof m.clave_lista, "%s", clave);
        lienzo_llenar(l, 0);
        for (int r = 0; r < 8; r++) {
            const FilaMazoOraculo &f = m.filas[r];
            if (!f.cantidad) continue;
            char t[128];
            nombre_de(f.carta, t, sizeof t);
            // Shows as many letters as the game drew in the round before. With no count yet, the
            // limit is 16.
            int32_t tope = m.letras_antes[r] ? m.letras_antes[r] : 16;
            const char *p = t;
            uint32_t c = color_orbe(f.orbe_mayor) << 8 | 0xFF;
            for (int32_t i = 0; i < tope && *p; i++) {
                const char *a = p;
                letras_utf8_siguiente(&p);
                char letra[8];
                snprintf(letra, sizeof letra, "%.*s", (int)(p - a), a);
                // A space draws nothing, but i still advances, so the next letter keeps its
                // 8-pixel column.
                if (!strcmp(letra, " ")) continue;
                float x = 66 + 8 * (float)i + (8 - texto_ancho(12, letra)) / 2, y = 45 + 22 * (float)r;
                texto_dibujar(l, x + 0.6f, y + 0.6f, 12, 0x000000A0u, 255, letra);
                texto_dibujar(l, x, y, 12, c, 255, letra);
            }
        }
        lienzo_subir(l);
    }
    hd_encolar_rect(l, (int32_t)m.ox, (int32_t)m.oy, 320, 240, 0, 0, 0, 0, 255, 0);
}

// Returns 1 when the game's glyph must not be drawn because a canvas replaces it, and 0 to leave
// the primitive as it is.
uint32_t oraculo_marcas_dibujo(PrimitivaDescrita *p) {
    if (!oraculo_catalogo.listo || (!oraculo_duelo() && !m.lista)) return 0;
    if (oraculo_es_marcador(*p)) {
        m.cuadro_marcador = mods_cuadro_contador + 1;
        m.ox = (float)p->area_x, m.oy = (float)p->area_y;
        // The marker itself stays visible. It only records the position and asks
        // oraculo_callback_cuadro for the panel.
        m.pedido = 1;
        return 0;
    }
    if (!oraculo_es_fuente_carta(*p)) return 0;
    // Positions are taken relative to the drawing area, so the screen ranges below hold wherever
    // that area lies in video memory.
    int32_t x = (int32_t)p->x0 - (int32_t)p->area_x, y = (int32_t)p->y0 - (int32_t)p->area_y;
    int tipo;
    if (marcador_reciente()) {
        // The panel covers the box: its text glyphs go.
        return x >= 142 && x <= 313 && y >= 117 && y <= 216 && oraculo_casilla_panel(&tipo) >= 0;
    }
    if (m.lista) {
        int r = oraculo_fila_de_glifo(x, y);
        if (r < 0 || !m.filas[r].cantidad) return 0;
        // The furthest column seen gives the letter count: a glyph at x = 86 gives 24 / 8 + 1 = 4.
        // Taking the maximum makes the order of the glyphs irrelevant.
        m.letras[r] = std::max(m.letras[r], (x - 62) / 8 + 1);
        m.ox = (float)p->area_x, m.oy = (float)p->area_y;
        // The first glyph of the frame draws the whole list, before this frame's letters are all
        // counted. That is why lista_dibujar reads letras_antes.
        if (m.cuadro_lista != mods_cuadro_contador + 1) {
            m.cuadro_lista = mods_cuadro_contador + 1;
            lista_dibujar();
        }
        return 1;
    }
    if (y < 205 || y > 226 || x >= 250) return 0;
    CpuContexto *ctx = mods_contexto;
    if (!ctx) return 0;
    int32_t s;
    if (duelo_fase(ctx) == FASE_CAMPO && anime_vista_campo()) {
        uint32_t h = anime_cursor_mano();
        // On the field view only the hand cursor of turn 0 names a slot. h is unsigned, so a -1
        // also fails the h <= 4 test.
        s = duelo_global(ctx, GLOBAL_TURNO) == 0 && h <= 4 ? (int32_t)h : -1;
    } else {
        s = oraculo_casilla_cursor_juego();
    }
    if (s < 0 || s >= DUELO_CANTIDAD_CASILLAS) return 0;
    m.ox = (float)p->area_x, m.oy = (float)p->area_y;
    uint32_t ind[3], principal = 0;
    int32_t carta = duelo_casilla(ctx, s, CASILLA_CARTA);
    // A hidden slot must not reveal its effects through the label's colour, so it is tested before
    // they are used.
    if (!oraculo_casilla_oculta(s) && oraculo_efectos_copia(s, ind)) {
        oraculo_colores_casilla(s, nullptr, &principal);
        int mayor = -1;
        uint32_t n = oraculo_efectos_copia(s, ind);
        for (uint32_t k = 0; k < n; k++) mayor = std::max(mayor, (int)oraculo_propios[ind[k]].orbe);
        etiqueta(s, carta, mayor, principal);
        return 1;
    }
    if (oraculo_casilla_cambiada_cursor() == s) {
        etiqueta(s, carta, -1, ORACULO_COLOR_ORO);
        return 1;
    }
    return 0;
}

// ---- The panel, from the renderer's frame ----

void oraculo_callback_cuadro(void) {
    if (!m.pedido) return;
    // Cleared before any early return, so one marker causes at most one attempt.
    m.pedido = 0;
    CpuContexto *ctx = mods_contexto;
    if (!ctx || !oraculo_catalogo.listo) return;
    int tipo = 0;
    int32_t s = oraculo_casilla_panel(&tipo);
    if (s < 0) return;
    float dx = 0;
    uint32_t caja = bus_leer32(ctx, ORACULO_CAJA_INFORMACION);
    // The box pointer is followed only if it lies in the game's 2 MB of RAM; otherwise the panel
    // keeps its resting place.
    if (caja >= 0x80000000u && caja <= 0x801FFFFFu) {
        int16_t x = (int16_t)bus_leer16(ctx, caja + 48);
        if (x >= 320) return;
        // The panel slides with the game's box, whose resting x is 148: a box at 200 moves it by
        // 52. From 320 on the box is off screen and no panel is queued.
        dx = (float)x - 148;
    }
    IdImagenHd l = lienzo(m.panel);
    if (!l) return;
    char clave[160];
    int32_t carta;
    uint32_t ind[3] = {}, n = 0;
    if (s == 100) {
        // Subtracting one is valid because oraculo_casilla_panel returns 100 only when the cursor
        // row is not 0.
        const FilaMazoOraculo &f = m.filas[oraculo_cursor_mazo() - 1];
        carta = f.carta, n = f.cantidad;
        memcpy(ind, f.indices, sizeof ind);
    } else {
        carta = duelo_casilla(ctx, s, CASILLA_CARTA);
        if (tipo == 0) n = oraculo_efectos_copia(s, ind);
    }
    int k = snprintf(clave, sizeof clave, "%d|%d|%u|%d|%d", (int)s, (int)carta, (unsigned)oraculo_huella_efectos(),
                     oraculo_idioma(), tipo);
    for (uint32_t i = 0; i < n; i++) k += snprintf(clave + k, sizeof clave - (size_t)k, "|%u", (unsigned)ind[i]);
    if (strcmp(clave, m.clave_panel)) {
        snprintf(m.clave_panel, sizeof m.clave_panel, "%s", clave);
        if (tipo == 1) oraculo_panel_texto_mod(l, carta);
        else oraculo_panel_efectos(l, carta, ind, n);
        lienzo_subir(l);
    }
    // The offset is left out of the key because it only moves the finished picture; sliding needs
    // no redraw.
    hd_encolar_rect_flotante(l, m.ox + dx, m.oy, 320, 240, 0, 0, 0, 0, 255, 0);
}

// ---- Announcements ----

uint32_t oraculo_alfa_anuncio(uint32_t n) {
    // Rises over the first 10 steps, holds at 255 through 84, then fades: n = 5 gives 127, n = 92
    // gives 8 * 255 / 16 = 127 and n = 99 gives 15.
    if (n < 10) return n * 255 / 10;
    if (n <= 84) return 255;
    if (n < ANUNCIO_CUADROS) return (ANUNCIO_CUADROS - n) * 255 / 16;
    return 0;
}

void oraculo_contenido_anuncio(const AnuncioOraculo &a, ContenidoAnuncio *c) {
    CpuContexto *ctx = mods_contexto;
    c->color = ORACULO_COLOR_ORO;
    // A default found by template alone. If the card in the slot owns an effect with that
    // template, the loop replaces it and takes the colour of that effect's orb instead of gold.
    c->efecto = oraculo_efecto_por_plantilla(a.plantilla);
    uint32_t ind[3];
    uint32_t n = oraculo_efectos_copia((int32_t)a.casilla, ind);
    for (uint32_t k = 0; k < n; k++) {
        const EfectoOraculo *x = oraculo_efecto_por_id(oraculo_propios[ind[k]].efecto);
        if (x && !strcmp(x->plantilla, a.plantilla)) {
            c->efecto = x;
            c->color = color_orbe(oraculo_propios[ind[k]].orbe);
            break;
        }
    }
    // A card is treated as face down if it was so when announced or is so now, and its name is
    // then withheld. The same text serves when the slot or the context can't be read.
    bool abajo = a.boca_abajo || (ctx && a.casilla < DUELO_CANTIDAD_CASILLAS &&
                                  (duelo_casilla(ctx, (int32_t)a.casilla, CASILLA_BANDERAS) & BANDERA_BOCA_ABAJO));
    static const char *const ABAJO[3] = {"Carta boca abajo", "Face-down card", "Carta virada para baixo"};
    if (abajo || !ctx || a.casilla >= DUELO_CANTIDAD_CASILLAS) snprintf(c->carta, sizeof c->carta, "%s", ABAJO[oraculo_idioma()]);
    else nombre_de(duelo_casilla(ctx, (int32_t)a.casilla, CASILLA_CARTA), c->carta, sizeof c->carta);
    c->nombre = c->efecto ? oraculo_texto_idioma(c->efecto->nombre) : a.plantilla;
}

// Draws the banner once, when it starts. Later steps change only the opacity, so the canvas needs
// no new upload.
static void preparar_anuncio(const AnuncioOraculo &a) {
    IdImagenHd l = lienzo(m.anuncio, 3);
    if (!l) return;
    ContenidoAnuncio c;
    oraculo_contenido_anuncio(a, &c);
    const uint32_t color = c.color;
    lienzo_llenar(l, 0);
    lienzo_rectangulo(l, 0, 84, 320, 62, 0, 0x08051000u, 0x080510E8u);
    lienzo_rectangulo(l, 0, 100, 320, 30, 0, 0x080510E8u, 0x08051000u);
    lienzo_rectangulo(l, 0, 92, 320, 1.2f, 0, color << 8 | 0x90, color << 8 | 0x90);
    lienzo_rectangulo(l, 0, 137, 320, 1.2f, 0, color << 8 | 0x90, color << 8 | 0x90);
    oraculo_texto_titulo(l, 160, 95, 8, 0xE8E0F0D0u, c.carta, 1, 280);
    // Centres orb and name together: 17 for the orb, 5 of gap, then the text. A name 78 wide gives
    // w = 100, so the orb starts at 110 and the text at 132.
    float w = 22 + texto_ancho(17, c.nombre), x = 160 - w / 2;
    if (IdImagenHd o = oraculo_lienzo_orbe(color)) {
        int32_t ow = 0, oh = 0;
        if (uint8_t *px = lienzo_pixeles(o, &ow, &oh)) lienzo_dibujar_imagen(l, px, ow, oh, x, 108, 17, 17, 255, 128);
    }
    texto_dibujar(l, x + 22, 106, 17, color << 8 | 0xFF, 255, c.nombre);
    lienzo_subir(l);
}

AnuncioOraculo oraculo_anuncio_actual;

// Advances the banner one step per call. A counter of 0 means idle, and only then is the next
// announcement taken, so banners never overlap.
void oraculo_paso_anuncios(void) {
    uint32_t n = oraculo_cuadro_anuncio();
    if (!n) {
        if (!oraculo_sacar_anuncio(&oraculo_anuncio_actual)) return;
        preparar_anuncio(oraculo_anuncio_actual);
        n = 1;
    } else {
        n++;
    }
    // Tested after taking an announcement too, so one taken when no duel is running is dropped
    // without being shown.
    if (n >= ANUNCIO_CUADROS || !oraculo_duelo()) {
        oraculo_fijar_cuadro_anuncio(0);
        // Only the banner's own picture goes: another feature may hold the final image now.
        uint32_t final_id = 0;
        hd_imagen_final(&final_id, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
        if (final_id == m.anuncio) hd_fijar_imagen_final(0, 0, 0, 0, 0, 0, 0);
        return;
    }
    oraculo_fijar_cuadro_anuncio(n);
    hd_fijar_imagen_final(m.anuncio, 0, 0, 0, 0, (int32_t)oraculo_alfa_anuncio(n), 255);
}

// ---- The deck-building hand-off ----

void oraculo_armar_mazo(void) {
    // The finished counts must be copied before they are cleared; this starts a new round of
    // counting.
    memcpy(m.letras_antes, m.letras, sizeof m.letras);
    memset(m.letras, 0, sizeof m.letras);
    CpuContexto *ctx = mods_contexto;
    // The lookup is done once. A result of -1 is kept too and simply disables the call-counter
    // test.
    if (m.indice_rutina == -2) m.indice_rutina = rt_indice_funcion(ORACULO_RUTINA_MAZO);
    if (m.indice_rutina >= 0 && rt_contador_llamadas) {
        uint32_t c = rt_contador_llamadas[m.indice_rutina];
        // A changed call counter shows that the deck routine has run since the last check.
        if (c != m.contador) {
            m.contador = c;
            m.cambio = mods_cuadro_contador + 1;
        }
    }
    bool reciente = m.cambio && mods_cuadro_contador + 1 - m.cambio < 4;
    int activa = 0;
    if (ctx && oraculo_catalogo.listo && !red_activa()) {
        bool modo = (duelo_global(ctx, GLOBAL_MODO) & 63) == MODO_MAZO;
        uint32_t base = bus_leer32(ctx, ORACULO_ESTADO_MAZO);
        // During a duel the game mode is not enough: the routine must have run recently. The range
        // check on base comes before the read, and its limit of 0x801F0000 leaves room for the
        // 25410-byte offset within RAM.
        activa = (oraculo_duelo() ? reciente : reciente || modo) && base >= 0x80000000u && base < 0x801F0000u &&
                 bus_leer8(ctx, base + MAZO_VISIBLE) == 1;
        m.base = base;
    }
    // The save's effects are loaded only when the list opens, not on each call while it stays
    // open.
    if (activa && !m.lista) {
        oraculo_cargar_partida();
        REG(2, "Oráculo: Armar mazo con %u efectos en la partida", (unsigned)oraculo_cantidad_propios);
    }
    m.lista = activa;
    // Cleared before the early returns, so a row not filled below has cantidad 0 and its name is
    // left to the game.
    memset(m.filas, 0, sizeof m.filas);
    if (!activa) return;
    uint16_t arriba = bus_leer16(ctx, m.base + MAZO_ARRIBA);
    // Rows are filled only when both first-row values agree.
    if (arriba != bus_leer16(ctx, m.base + MAZO_ARRIBA2)) return;
    for (int r = 0; r < 8; r++) {
        uint32_t fila = (uint32_t)arriba + (uint32_t)r;
        uint32_t dir = m.base + MAZO_FILAS + 16 * fila;
        int32_t carta = bus_leer16(ctx, dir + 4);
        if (!carta || bus_leer8(ctx, dir + 13) != 1) continue;
        // Numbers equal cards by counting from the start of the whole list, not from the first
        // visible row, so scrolling doesn't change which copy owns an effect. A card in rows 0, 3
        // and 5 gets copia 3 in row 5.
        int32_t copia = 1;
        for (uint32_t j = 0; j < fila; j++) {
            uint32_t o = m.base + MAZO_FILAS + 16 * j;
            copia += bus_leer8(ctx, o + 13) == 1 && (int32_t)bus_leer16(ctx, o + 4) == carta;
        }
        FilaMazoOraculo &f = m.filas[r];
        f.carta = carta, f.copia = copia;
        f.cantidad = oraculo_efectos_de_copia(carta, copia, f.indices);
        // Ordered by effect slot, so the panel key built from these indices doesn't depend on the
        // order in which they were found.
        std::sort(f.indices, f.indices + f.cantidad,
                  [](uint32_t a, uint32_t b) { return oraculo_propios[a].ranura < oraculo_propios[b].ranura; });
        f.orbe_mayor = -1;
        for (uint32_t k = 0; k < f.cantidad; k++) f.orbe_mayor = std::max(f.orbe_mayor, (int32_t)oraculo_propios[f.indices[k]].orbe);
    }
}
