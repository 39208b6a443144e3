// The card info panel of the desk's card screen: the card under the game's cursor
// drawn into one cached canvas (art, name, ATK/DEF line and effect text, or only the
// guardian star of a face-down card), laid out by the table-layout numbers; the
// word-wrapping text it uses; the opponent's floating hand card.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "campo/campo_estado.h"
#include "campo/cartas.h"
#include "hd/medios.h"
#include "mods/duelo.h"
#include "mods/mods.h"

// Draws a card's details into the single canvas kept in campo.panel and hands the same canvas back
// until the card, flags, ATK/DEF or layout version changes. campo_panel_carta owns that cache; it
// turns layout percentages into pixels here (25 of a width of 480 gives 120) and sends the name
// and effect through campo_texto_ajustado, which wraps words and reports where the text ended.
// campo_carta_mano_flotante is independent of the canvas: it reads duel slots and picks one hand
// card.
static float porcentaje(int32_t clave, int32_t de) { return (float)campo_mesa(clave) * (float)de / 100.0f; }

// A line holds at most 255 bytes: it breaks before a word that would pass them as it
// does before one that would pass the width (a small size in a wide box fits more).
constexpr size_t LINEA_MAX = 255, PALABRA_MAX = 127;

// Collects words into one pending line and draws it when the next word does not fit. Returns the y
// just below the last line drawn, or the given y when nothing was drawn.
float campo_texto_ajustado(IdImagenHd lienzo, float x, float y, float ancho_max, float tamano, uint32_t color,
                           const char *texto) {
    if (!texto) return y;
    // Sized for the worst join: 255 bytes of line, a space, a 127-byte word and the terminator
    // make 384.
    char linea[LINEA_MAX + 1] = "", candidata[LINEA_MAX + PALABRA_MAX + 2];
    size_t largo = 0;
    float paso = tamano * 1.15f;
    auto volcar = [&] {
        // An empty line draws nothing and does not advance y, so consecutive newlines collapse
        // into one break.
        if (!largo) return;
        texto_dibujar(lienzo, x, y, tamano, color, 255, linea);
        y += paso;
        largo = 0, linea[0] = 0;
    };
    const char *p = texto;
    while (true) {
        const char *inicio = p;
        while (*p && *p != '\n' && *p != ' ') p++;
        size_t n = (size_t)(p - inicio);
        if (n) {
            // A word over 127 bytes is cut there; p has already passed its end, so the rest is not
            // drawn.
            size_t guardado = n > PALABRA_MAX ? PALABRA_MAX : n;
            size_t c = 0;
            if (largo) memcpy(candidata, linea, largo), c = largo, candidata[c++] = ' ';
            memcpy(candidata + c, inicio, guardado);
            c += guardado;
            candidata[c] = 0;
            // Only a line that already has text can break. A single word wider than the box is
            // therefore placed alone and drawn past the width instead of looping forever.
            if (largo && (c > LINEA_MAX || texto_ancho(tamano, candidata) > ancho_max)) {
                volcar();
                memcpy(linea, inicio, guardado);
                largo = guardado;
            } else {
                memcpy(linea, candidata, c);
                largo = c;
            }
            linea[largo] = 0;
        }
        // Spaces reach this point too and are just skipped; a run of them yields empty words, so
        // one space is kept between words.
        if (*p == '\n') volcar();
        if (!*p) break;
        p++;
    }
    volcar();
    return y;
}

// Returns 0 when the canvas would be under 48 pixels on a side or cannot be created. The returned
// canvas stays owned by campo.panel, and a later call with another size releases it.
IdImagenHd campo_panel_carta(uint32_t carta, uint32_t banderas, int32_t atk, int32_t def) {
    auto &c = campo.panel;
    int32_t W = 3 * campo_mesa(MESA_PANT_W), H = 3 * campo_mesa(MESA_PANT_H);
    if (W < 48 || H < 48) return 0;
    if (c.lienzo && (c.ancho != W || c.alto != H)) {
        lienzo_liberar(c.lienzo);
        c.lienzo = 0;
    }
    if (!c.lienzo) {
        c.lienzo = lienzo_crear(W, H);
        if (!c.lienzo) return 0;
        c.ancho = W, c.alto = H;
        // A fresh canvas has no picture yet, so the stored card is set to a number that makes the
        // comparison below miss.
        c.carta = 0xFFFFFFFFu;
    }
    uint32_t version = campo_version_mesa();
    if (c.carta == carta && c.banderas == banderas && c.atk == (uint32_t)atk && c.def == (uint32_t)def &&
        c.version == version)
        return c.lienzo;
    // The key is stored before drawing, so a missing picture or name is not looked up again until
    // some part of the key changes.
    c.carta = carta, c.banderas = banderas, c.atk = (uint32_t)atk, c.def = (uint32_t)def, c.version = version;
    IdImagenHd l = c.lienzo;
    // Clearing first removes the previous card; card 0 stops here and leaves an empty panel.
    lienzo_llenar(l, 0);
    if (carta != 0) {
        DatosCarta d;
        carta_datos(&d, (int32_t)carta);
        if (banderas & 0x1000) {
            // Flag 0x0200 chooses between the card's two guardian stars. Values outside 1 to 10
            // draw neither icon nor name.
            int32_t estrella = (banderas & 0x0200) ? d.guardian2 : d.guardian1;
            bool con_estrella = estrella >= 1 && estrella <= 10;
            if (con_estrella) {
                int32_t iw = 0, ih = 0;
                uint8_t *icono = carta_icono_guardian(estrella, &iw, &ih);
                if (icono && iw > 0) {
                    float w = 0.42f * (float)H;
                    lienzo_dibujar_imagen(l, icono, iw, ih, ((float)W - w) / 2, 0.14f * (float)H, w,
                                          w * (float)ih / (float)iw, 255, 256);
                }
                free(icono);
            }
            texto_dibujar(l, 6, 0.56f * (float)H + 10, 15, 0x9FD8FFFFu, 255, "Boca abajo");
            const char *nombre = con_estrella ? carta_guardian_texto(estrella) : "";
            if (nombre && *nombre) texto_dibujar(l, 6, 0.56f * (float)H + 30, 15, 0xFFFFFFFFu, 255, nombre);
        } else {
            int32_t aw = 0, ah = 0;
            uint8_t *arte = carta_arte((int32_t)carta, &aw, &ah);
            if (arte && aw > 0 && ah > 0)
                lienzo_dibujar_imagen(l, arte, aw, ah, porcentaje(MESA_ARTE_X, W), porcentaje(MESA_ARTE_Y, H),
                                      porcentaje(MESA_ARTE_W, W), porcentaje(MESA_ARTE_H, H), 255, 256);
            free(arte);
            char nombre[80];
            int32_t color_letra = 0;
            // A failed lookup leaves an empty name, which the wrapper draws as nothing.
            if (carta_nombre((int32_t)carta, nombre, (int32_t)sizeof nombre, &color_letra) != 0) nombre[0] = 0;
            campo_texto_ajustado(l, porcentaje(MESA_NOM_X, W), porcentaje(MESA_NOM_Y, H), porcentaje(MESA_NOM_W, W),
                                 (float)campo_mesa(MESA_NOM_TAM), 0xFFFFFFFFu, nombre);
            // The values come from the caller, not from the card's own stats in d, so changes made
            // during the duel show.
            if (d.tipo < TIPO_PRIMERO_NO_MONSTRUO) {
                char linea[40];
                snprintf(linea, sizeof linea, "ATK %d  DEF %d", atk, def);
                texto_dibujar(l, porcentaje(MESA_ATK_X, W), porcentaje(MESA_ATK_Y, H), (float)campo_mesa(MESA_ATK_TAM),
                              0xFFD07FFFu, 255, linea);
            }
            // Static storage shared by all calls, hence the reset of its first byte before each
            // lookup.
            static char efecto[2048];
            efecto[0] = 0;
            if (letras_descripcion((int32_t)carta, efecto, (int32_t)sizeof efecto) >= 0 && efecto[0])
                campo_texto_ajustado(l, porcentaje(MESA_EF_X, W), porcentaje(MESA_EF_Y, H), porcentaje(MESA_EF_W, W),
                                     (float)campo_mesa(MESA_EF_TAM), 0xC8E8FFFFu, efecto);
        }
    }
    // Done after the last drawing step; cache hits return earlier and skip it.
    hd_refrescar_imagen(l);
    return l;
}

// Returns the first hand card that is in neither the fusion materials nor the snapshot, or 0 if
// there is none. Cards are matched by number, not by slot.
uint16_t campo_carta_mano_flotante(void) {
    if (!mods_contexto) return 0;
    uint16_t materiales[5], instantanea[5];
    int32_t n = campo_materiales_fusion(materiales, 5);
    bool con_instantanea = campo_instantanea_valida(instantanea);
    for (int s = CASILLAS_POR_LADO; s < CASILLAS_POR_LADO + MANO_POSICIONES; s++) {
        uint16_t carta = (uint16_t)duelo_casilla(mods_contexto, s, CASILLA_CARTA);
        if (!carta) continue;
        bool fuera = false;
        for (int32_t i = 0; i < n && !fuera; i++) fuera = materiales[i] == carta;
        // The snapshot array is filled only when the call above reported it valid, so the flag
        // guards every read.
        for (int i = 0; i < 5 && con_instantanea && !fuera; i++) fuera = instantanea[i] == carta;
        if (!fuera) return carta;
    }
    return 0;
}
