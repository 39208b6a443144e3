// The card-info page and the choice prompts the wait view, the spectator view and the
// stage-1 rival's screen share: everything about one card, and the engine-drawn choice
// menus of an online duel (the chooser's panel with the candidates, everyone else's
// one-line banner).
#include <cstdio>
#include <cstring>

#include "plataforma/plataforma.h"
#include "red/pantallas/espera_interno.h"

// Answers what the view asks about open choice menus and draws the card page, the chooser's panel
// and the waiting banner. The espera_menu functions read this test record when it is set and the
// card effects otherwise, so the drawing code works the same with both. espera_panel_eleccion
// chooses between panel and banner by comparing the menu's side with espera.lado_propio, while
// espera_aviso_eleccion first sets the shared espera fields itself, for screens that do not run
// the wait view.
const MenuEsperaFalso *espera_menu_falso;

namespace {

// Colours are RGB with the alpha in the lowest byte: 0x1b2036fc is 1b2036 at alpha 252.
constexpr uint32_t GRIS = 0x8c93a8ffu, CREMA = 0xb9c2d8ffu, ORO = 0xf7d987ffu, LILA = 0xd0c8f0ffu;
constexpr uint32_t MARCO = 0xc9a34effu, PANEL_ARRIBA = 0x1b2036fcu, PANEL_ABAJO = 0x090a12fcu;
constexpr int PALABRA_MAX = 95, CANDIDATOS = 80;

// instruccion is used as a printf format with the ATK limit as its one argument, so a text may
// hold at most one %d; texts without it ignore the number.
struct TextosMenu {
    const char *titulo[2], *instruccion[2], *accion[2], *aviso[2];  // [0] Spanish, [1] English
};
// Indexed by menu type, 0 to 3. Callers check the range first and have a fallback for other
// values.
const TextosMenu MENUS[4] = {
    {{"TU BUSCADOR", "YOUR SEARCHER"},
     {"Elige el monstruo de tu mazo que se invoca (ATK %d o menos)",
      "Choose the monster from your Deck to Summon (ATK %d or less)"},
     {"invocar esta", "Summon this one"},
     {"elige con su Buscador un monstruo de su mazo...", "is choosing a monster from their Deck (Searcher)..."}},
    {{"FENDRIX", "PRANTHEL"},
     {"Elige el monstruo del rival que pasa a tu campo", "Choose an opponent's monster to take control of"},
     {"llevarse esta", "take this one"},
     {"elige con Fendrix el monstruo que se lleva...", "is choosing a monster to take (Pranthel)..."}},
    {{"KELMUVAR", "ZANDORIQ"},
     {"Elige la magia o trampa del rival que se destruye", "Choose an opponent's Spell or Trap to destroy"},
     {"destruir esta", "destroy this one"},
     {"elige con Kelmu la magia o trampa que destruye...", "is choosing a Spell or Trap to destroy (Zandor)..."}},
    {{"BRUMELKA", "YORVADIN"},
     {"Elige el monstruo de un cementerio que revive en tu campo",
      "Choose a monster in either Graveyard to Special Summon"},
     {"revivir esta", "revive this one"},
     {"elige con Brumel el monstruo que revive...", "is choosing a monster to revive (Yorvadin)..."}},
};

// Falls back to the number when the id is out of range, the lookup fails or the name is empty: id
// 900 becomes "#900". The colour then comes from whatever letra holds, 0 if nothing was read.
void nombre_de(int32_t carta, char *t, size_t n, uint32_t *color) {
    int32_t letra = 0;
    if (!espera_carta_valida(carta) || carta_nombre(carta, t, (int32_t)n, &letra) != 0 || !t[0])
        snprintf(t, n, "#%d", carta);
    *color = carta_color_letra((char)letra);
}

// The banner, for the chooser's side and kind (spectators name the chooser).
void banner(IdImagenHd l, int32_t lado, int32_t tipo) {
    bool e = espera.ingles;
    const char *aviso = tipo >= 0 && tipo <= 3 ? MENUS[tipo].aviso[e] : (e ? "is choosing a card..." : "está eligiendo una carta...");
    char t[256];
    if (espera.espectador) snprintf(t, sizeof t, "%s %s", espera_nombre_lado(lado), aviso);
    else snprintf(t, sizeof t, e ? "Your opponent %s" : "Tu rival %s", aviso);
    // The box leaves 8 units on each side of the text and is centred on x 160: a text 200 wide
    // gives a box of 216, from 52 to 268. Its width stops at 300.
    float w = texto_ancho(7, t) + 16;
    if (w > 300) w = 300;
    lienzo_rectangulo(l, 160 - w / 2, 96, w, 22, 6, 0x1b2036f0u, 0x090a12f0u);
    lienzo_marco(l, 160 - w / 2, 96, w, 22, 1, MARCO);
    espera_texto_centrado(l, 160, 103, 7, ORO, t);
}

// The chooser's panel; false when the menu lists nothing.
bool panel(IdImagenHd l) {
    int32_t cartas[CANDIDATOS] = {}, cursor = 0, atk = 0, segundos = 0;
    uint8_t abajo[CANDIDATOS] = {};
    uint32_t total = espera_menu_opciones(cartas, abajo, CANDIDATOS, &cursor, &atk, &segundos);
    // The total may be larger than the arrays, and just the first 80 entries were filled, so the
    // rest of the function counts with n.
    int32_t n = total > CANDIDATOS ? CANDIDATOS : (int32_t)total;
    if (n < 1) return false;
    // The menu's cursor may lie beyond the 80 listed or outside the list.
    int32_t i = cursor < 0 ? 0 : cursor >= n ? n - 1 : cursor;
    int32_t tipo = espera_menu_tipo();
    // An unknown type borrows the texts of type 0.
    const TextosMenu &m = MENUS[tipo >= 0 && tipo <= 3 ? tipo : 0];
    bool e = espera.ingles;
    lienzo_rectangulo(l, 0, 0, 320, 240, 0, 0x000000b8u, 0x000000b8u);
    lienzo_rectangulo(l, 14, 72, 292, 164, 8, PANEL_ARRIBA, PANEL_ABAJO);
    lienzo_marco(l, 14, 72, 292, 164, 1, MARCO);
    espera_texto_centrado(l, 160, 79, 10, ORO, m.titulo[e]);
    char t[200];
    snprintf(t, sizeof t, m.instruccion[e], atk);
    espera_texto_centrado(l, 160, 93, 7, CREMA, t);
    // Neighbours to try on each side of the chosen card: 1 for one or two candidates, 2 for three
    // or more.
    int32_t k = n < 5 ? (n - 1) / 2 + 1 : 2;
    for (int pasada = 0; pasada < 2; pasada++)  // the chosen one last, over its neighbours
        for (int32_t o = -k; o <= k; o++) {
            if ((o == 0) != (pasada == 1)) continue;
            int32_t j = i + o;
            // Short lists do not wrap, since the same card would then appear twice. From five on,
            // the five places hold five different entries.
            if (n < 5 && (j < 0 || j >= n)) continue;
            // The remainder of a negative number is negative in C++, hence the second step: with n
            // 7 and the cursor at 0, offset -2 becomes 5.
            j = ((j % n) + n) % n;
            int32_t w = 0, h = 0;
            DatosCarta d{};
            bool boca_abajo = abajo[j] != 0;
            if (!boca_abajo && espera_carta_valida(cartas[j])) carta_datos(&d, cartas[j]);
            // A face-down candidate is passed as card 0 with zero stats, so its identity does not
            // reach the drawing.
            const uint8_t *px = espera_cara_carta(boca_abajo ? 0 : cartas[j], boca_abajo ? 0 : d.atk,
                                                  boca_abajo ? 0 : d.def, boca_abajo, false, &w, &h);
            if (o == 0) {
                lienzo_rectangulo(l, 134, 104, 52, 59, 4, 0xffe9a050u, 0xffe9a050u);
                lienzo_rectangulo(l, 135.5f, 105.5f, 49, 56, 3, 0xfff0b890u, 0xfff0b890u);
                if (px) lienzo_dibujar_imagen(l, px, w, h, 138, 108, 44, 51, 255, 256);
            } else if (px) {
                // Places are 52 apart and the image is shifted by half its width: offset 1 starts
                // at 160 + 52 - 17.16 = 194.84.
                lienzo_dibujar_imagen(l, px, w, h, 160 + 52.0f * (float)o - 17.16f, 114, 34.32f, 39.78f, 170, 256);
            }
        }
    // The name and stats of a face-down candidate are withheld here as well.
    if (abajo[i]) {
        espera_texto_centrado(l, 160, 172, 9, ORO, e ? "Face-down card" : "Carta boca abajo");
    } else {
        uint32_t color = 0;
        nombre_de(cartas[i], t, sizeof t, &color);
        espera_texto_centrado(l, 160, 172, 9, color, t);
        int32_t tipo_carta = espera_tipo_carta(cartas[i]);
        // An invalid id has type -1 and gets neither a stats line nor a type line.
        if (tipo_carta >= 0 && tipo_carta < TIPO_PRIMERO_NO_MONSTRUO) {
            DatosCarta d;
            carta_datos(&d, cartas[i]);
            snprintf(t, sizeof t, "ATK %d  /  DEF %d", d.atk, d.def);
            espera_texto_centrado(l, 160, 185, 8, 0xffe3a0ffu, t);
        } else if (tipo_carta >= 0) {
            espera_texto_centrado(l, 160, 185, 8, 0xffe3a0ffu, carta_tipo_texto(tipo_carta, e));
        }
    }
    snprintf(t, sizeof t, "%d / %d", i + 1, n);
    espera_texto_centrado(l, 160, 197, 7, GRIS, t);
    snprintf(t, sizeof t, e ? "Left / right: browse  \xc2\xb7  X: %s" : "Izquierda / derecha: elegir  \xc2\xb7  X: %s",
             m.accion[e]);
    espera_texto_centrado(l, 160, 210, 7, CREMA, t);
    snprintf(t, sizeof t,
             e ? "Your opponent is waiting. In %d s the highlighted one is taken"
               : "Tu rival espera. Si no eliges, en %d s se toma la del cursor",
             segundos);
    // The countdown turns red from 10 seconds down.
    espera_texto_centrado(l, 160, 222, 6.5f, segundos < 11 ? 0xff6a5affu : GRIS, t);
    return true;
}

}  // namespace

// ---- The menus as the view reads them ----

int32_t espera_menu_lado(void) { return espera_menu_falso ? espera_menu_falso->lado : efectos_menu_remoto_lado(); }
// With the test record, a type left over while no side is choosing is reported as -1.
int32_t espera_menu_tipo(void) {
    if (!espera_menu_falso) return efectos_menu_remoto_tipo();
    return espera_menu_falso->lado >= 0 ? espera_menu_falso->tipo : -1;
}
int espera_menu_juego(void) { return espera_menu_falso ? espera_menu_falso->juego_abierto : efectos_menu_juego_abierto(); }
int espera_menu_magia_nueva(void) {
    return espera_menu_falso ? espera_menu_falso->magia_nueva : efectos_magia_nueva_en_curso();
}
// Fills at most max entries but returns the full count: 120 candidates with max 80 fill 80 and
// return 120, so callers must limit the result themselves. Any output pointer may be null when the
// test record is in use.
uint32_t espera_menu_opciones(int32_t *cartas, uint8_t *boca_abajo, uint32_t max, int32_t *cursor, int32_t *atk,
                              int32_t *segundos) {
    const MenuEsperaFalso *f = espera_menu_falso;
    if (!f) return efectos_menu_remoto_opciones(nullptr, cartas, boca_abajo, max, cursor, atk, segundos);
    if (f->lado < 0) return 0;
    for (uint32_t k = 0; k < f->cantidad && k < max; k++) {
        // Test counts above 96 repeat entry 95 instead of reading further.
        uint32_t j = k < 96 ? k : 95;
        if (cartas) cartas[k] = f->cartas[j];
        if (boca_abajo) boca_abajo[k] = f->boca_abajo[j];
    }
    if (cursor) *cursor = f->cursor;
    if (atk) *atk = f->atk;
    if (segundos) *segundos = f->segundos;
    return f->cantidad;
}

// ---- Word wrap ----

int32_t espera_texto_envolver(IdImagenHd l, float x, float y, float ancho, float tamano, float interlinea,
                              float limite_y, uint32_t color, const char *texto) {
    char linea[512];
    size_t largo = 0;
    int32_t lineas = 0;
    bool parado = false;
    // Draws the collected line and moves down. If the line would pass limite_y, parado is set and
    // the text is kept undrawn, which ends the whole wrap.
    auto soltar = [&]() {
        if (parado || !largo) return;
        if (y + tamano > limite_y) {
            parado = true;
            return;
        }
        texto_dibujar(l, x, y, tamano, color, 255, linea);
        lineas++;
        y += interlinea;
        largo = 0;
        linea[0] = 0;
    };
    linea[0] = 0;
    const char *p = texto ? texto : "";
    while (*p && !parado) {
        while (*p == ' ' || *p == '\n') p++;
        size_t n = 0;
        while (p[n] && p[n] != ' ' && p[n] != '\n') n++;
        // Reached when blanks close the text and no word follows.
        if (!n) break;
        // A long word goes in 95-byte pieces.
        for (size_t hecho = 0; hecho < n && !parado;) {
            // A word of 200 bytes is handled as pieces of 95, 95 and 10, each wrapped like a word
            // of its own.
            size_t trozo = n - hecho < PALABRA_MAX ? n - hecho : PALABRA_MAX;
            char palabra[PALABRA_MAX + 1];
            memcpy(palabra, p + hecho, trozo);
            palabra[trozo] = 0;
            hecho += trozo;
            if (largo) {
                char prueba[sizeof linea + PALABRA_MAX + 2];
                snprintf(prueba, sizeof prueba, "%s %s", linea, palabra);
                // The line is bounded in bytes as well as in width.
                if (texto_ancho(tamano, prueba) > ancho || largo + 1 + trozo >= sizeof linea) soltar();
            }
            // When soltar has stopped, the line was not emptied, so appending to it could run past
            // the buffer.
            if (parado) break;
            if (largo) linea[largo++] = ' ';
            // The extra byte copies the terminator, which keeps linea a valid string for the next
            // measurement.
            memcpy(linea + largo, palabra, trozo + 1);
            largo += trozo;
        }
        p += n;
    }
    // The last line has no following word to push it out. The result counts lines really drawn,
    // not those cut off by the limit.
    soltar();
    return lineas;
}

// ---- Card-info page ----

void espera_ficha_dibujar(IdImagenHd l, const CeldaEspera &c) {
    // ATK and DEF come from the cell, so field modifiers show; the remaining facts are looked up
    // by id. An invalid id draws nothing.
    if (!espera_carta_valida(c.carta)) return;
    int32_t carta = (int32_t)c.carta;
    DatosCarta d;
    carta_datos(&d, carta);
    bool e = espera.ingles, monstruo = d.tipo < TIPO_PRIMERO_NO_MONSTRUO;
    lienzo_rectangulo(l, 0, 0, 320, 240, 0, 0x000000c0u, 0x000000c0u);
    lienzo_rectangulo(l, 12, 14, 296, 212, 8, PANEL_ARRIBA, PANEL_ABAJO);
    lienzo_marco(l, 12, 14, 296, 212, 1, MARCO);
    lienzo_rectangulo(l, 19, 37, 110, 104, 3, ORO, 0x7a5a1effu);
    lienzo_rectangulo(l, 21, 39, 106, 100, 1, 0x000000ffu, 0x000000ffu);
    int32_t w = 0, h = 0;
    // Without art the black rectangle stays as an empty frame.
    if (const uint8_t *px = espera_arte_grande(carta, &w, &h)) lienzo_dibujar_imagen(l, px, w, h, 22, 40, 104, 98, 255, 256);
    char t[1400];
    uint32_t color = 0;
    nombre_de(carta, t, 200, &color);
    // A negative result means the name was not drawn that way, so it is written as ordinary text
    // instead.
    if (nombres_dibujar(l, 22, 19, 14, color, 276, t) < 0) texto_dibujar(l, 22, 20, 12, color, 255, t);
    texto_dibujar(l, 138, 42, 9, 0xe6e1d2ffu, 255, carta_tipo_texto(d.tipo, e));
    if (monstruo) {
        texto_dibujar(l, 138, 54, 8, CREMA, 255, carta_atributo_texto(d.atributo, e));
        for (int i = 0; i < d.nivel && i < 12; i++) lienzo_estrella(l, 190 + 8.5f * (float)i, 58, 3.6f, 0xffd84affu);
        snprintf(t, 32, "ATK %d", c.atk);
        texto_dibujar(l, 138, 67, 12, 0xffe3a0ffu, 255, t);
        snprintf(t, 32, "DEF %d", c.def);
        texto_dibujar(l, 216, 67, 12, 0xa8d2ffffu, 255, t);
        espera_icono_estrella(l, d.guardian1, 138, 82, 13);
        const char *n1 = carta_guardian_texto(d.guardian1);
        texto_dibujar(l, 154, 84, 8, LILA, 255, n1);
        // The second guardian starts after the measured width of the first: a name 40 wide puts
        // its icon at 154 + 40 + 10 = 204.
        float x2 = 154 + texto_ancho(8, n1) + 10;
        espera_icono_estrella(l, d.guardian2, x2, 82, 13);
        texto_dibujar(l, x2 + 16, 84, 8, LILA, 255, carta_guardian_texto(d.guardian2));
    }
    lienzo_rectangulo(l, 22, 146, 276, 0.6f, 0, 0x7a5a1effu, 0x7a5a1effu);
    bool vacia = letras_descripcion(carta, t, (int32_t)sizeof t) != 0;
    // Stops at the first character that is not blank; reaching the terminator marks the
    // description as empty and ends the loop too.
    for (const char *p = t; !vacia && (*p == ' ' || *p == '\n' || !*p); p++)
        if (!*p) vacia = true;  // blanks only
    if (vacia) {
        // Clears the blanks or whatever a failed read left. A monster gets the fixed line, other
        // cards an empty text.
        t[0] = 0;
        if (monstruo) snprintf(t, sizeof t, "%s", e ? "Normal monster" : "Monstruo normal");
    }
    // Room for five lines: they start at 152, 163, 174, 185 and 196, and a sixth at 207 would pass
    // the limit of 206.
    espera_texto_envolver(l, 22, 152, 276, 8.5f, 11, 206, 0xe6e1d2ffu, t);
    espera_texto_centrado(l, 160, 212, 7, GRIS, e ? "Triangle or circle: back" : "Triángulo o círculo: volver");
}

// ---- Choice panel and banner ----

void espera_panel_eleccion(IdImagenHd l) {
    // The choosing side gets the panel. Everyone else gets the banner, and so does a menu open in
    // the game itself, which is treated as side 0 and takes its type from espera_menu_magia_nueva.
    int32_t lado = espera_menu_lado();
    if (lado >= 0 && lado == espera.lado_propio && !espera.espectador) {
        panel(l);
        return;
    }
    int32_t tipo = -1;
    if (lado >= 0) {
        tipo = espera_menu_tipo();
    } else if (espera_menu_juego()) {
        lado = 0;
        tipo = espera_menu_magia_nueva();
    } else {
        return;
    }
    // The player who is choosing needs no notice about it; a spectator sees the banner for either
    // side.
    if (!espera.espectador && lado == espera.lado_propio) return;
    banner(l, lado, tipo);
}

// Overwrites lado_propio, espectador and ingles in the shared record, because the panel and banner
// read them from there. Returns whether something was drawn.
bool espera_aviso_eleccion(IdImagenHd l, int32_t tipo_mas_uno, int32_t lado, bool espectador) {
    espera.lado_propio = 0;
    espera.espectador = espectador;
    espera_registro_lado(0);
    espera.ingles = plataforma_idioma_ingles() != 0;
    // An empty menu makes panel return false, and the banner is still tried.
    if (!espectador && espera_menu_lado() == 0 && panel(l)) return true;
    // The type arrives plus one so that 0 can mean no choice: 3 stands for type 2. Types above 3
    // use the texts of type 0.
    if (tipo_mas_uno <= 0) return false;
    int32_t tipo = tipo_mas_uno - 1;
    banner(l, lado & 1, tipo <= 3 ? tipo : 0);
    return true;
}
