// The wait view's static picture for a player: the field from above with every card in
// its zone, the turn line, both LP plates, the preview of the card under the cursor,
// the own hand and the info bar; the card-info page and the choice prompts over it.
// Positions are screen units of 320x240; the canvas scales them by 4.
//
// Faces, the big art, the star icons and the black-and-map background are cached:
// a full composition with warm caches only blends pixels.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "herramientas/mods_herramientas.h"
#include "red/pantallas/espera_interno.h"

// Paints the wait view from the global espera state, which holds the canvas, the viewer's side,
// the cursor's row and column and the cached background. espera_componer runs the sequence:
// background, twenty field cells, the right-hand column, the hand and the info bar, then the
// overlays and one refresh. Later steps paint over earlier ones, so their order is part of the
// layout. The cell helpers also serve the spectator picture, which takes over when
// espera.espectador is set. Pixel pointers returned by the face and art helpers stay owned by the
// caches here, so callers must not free them.
uint8_t *(*espera_componer_cara)(int32_t, int32_t, int32_t, int, int32_t *, int32_t *) = carta_componer_cara;
// Both pointers can be swapped for other functions; a replacement must return a malloc-style
// buffer, because the callers here release it with free().
uint8_t *(*espera_imagen_numero)(int32_t, int32_t *, int32_t *) = carta_imagen_numero;

namespace {

// The 20 field cells and 5 hand slots can need 25 different faces in one composition; fewer slots
// than that would make them evict one another and redraw on every pass.
constexpr int CARAS = 64;
constexpr float MUNDO_ESCALA = 0.38139534f;
constexpr float PANEL_X = 4, PANEL_Y = 3, PANEL_ANCHO = 152.55814f, PANEL_ALTO = 164;
constexpr uint32_t GRIS = 0x8c93a8ffu, CREMA = 0xb9c2d8ffu, ORO = 0xf7d987ffu, LILA = 0xd0c8f0ffu;

struct CaraCacheEspera {
    int32_t carta, atk, def;
    bool boca_abajo, girada;
    // Stamp taken from uso_caras at the last hit or fill; the smallest one marks the slot to
    // evict.
    uint64_t uso;
    uint8_t *pixeles;
    int32_t ancho, alto;
};
CaraCacheEspera caras[CARAS];
uint64_t uso_caras;

struct Imagen {
    uint8_t *pixeles;
    int32_t ancho, alto;
};
Imagen arte;
int32_t arte_carta;
Imagen estrellas[10];
// Separates an icon that failed to load from one not yet requested; both have null pixels.
bool estrellas_pedidas[10];

}  // namespace

void espera_caches_vaciar(void) { espera_disposicion_liberar(); }

// Pointers handed out earlier by the face and art helpers dangle after this call. espera.mapa is
// kept, so the next composition can rebuild the background from it, which fondo_viejo forces.
void espera_disposicion_liberar(void) {
    for (CaraCacheEspera &c : caras) free(c.pixeles);
    memset(caras, 0, sizeof caras);
    uso_caras = 0;
    free(arte.pixeles);
    arte = Imagen{};
    arte_carta = 0;
    for (Imagen &e : estrellas) free(e.pixeles);
    memset(estrellas, 0, sizeof estrellas);
    memset(estrellas_pedidas, 0, sizeof estrellas_pedidas);
    free(espera.fondo);
    espera.fondo = nullptr;
    espera.fondo_bytes = 0;
    espera.fondo_viejo = true;
}

// ---- Caches ----

const uint8_t *espera_cara_carta(int32_t carta, int32_t atk, int32_t def, bool boca_abajo, bool girada, int32_t *ancho,
                                 int32_t *alto) {
    if (boca_abajo) carta = atk = def = 0;  // one back for every card
    CaraCacheEspera *vieja = nullptr;
    for (CaraCacheEspera &c : caras) {
        if (c.pixeles && c.carta == carta && c.atk == atk && c.def == def && c.boca_abajo == boca_abajo &&
            c.girada == girada) {
            c.uso = ++uso_caras;
            *ancho = c.ancho, *alto = c.alto;
            return c.pixeles;
        }
        // Picks the slot to reuse during the same pass: the first empty one wins, otherwise the
        // one with the smallest uso.
        if (!vieja || (vieja->pixeles && (!c.pixeles || c.uso < vieja->uso))) vieja = &c;
    }
    // Emptied before composing, so that the failure exits below leave a vacant slot and the next
    // request tries again.
    free(vieja->pixeles);
    *vieja = CaraCacheEspera{};
    if (!espera_carta_valida(carta) && !boca_abajo) return nullptr;
    int32_t w = 0, h = 0;
    // A back arrives here with carta 0; when that is not a valid id, card 1 is passed in its place
    // while the cache key stays 0.
    uint8_t *px = espera_componer_cara(espera_carta_valida(carta) ? carta : 1, atk, def, boca_abajo ? 1 : 0, &w, &h);
    if (!px || w < 1 || h < 1) {
        free(px);
        return nullptr;
    }
    if (girada) {
        uint8_t *g = (uint8_t *)malloc((size_t)w * (size_t)h * 4);
        if (!g) {
            free(px);
            return nullptr;
        }
        // Source (x, y) of a w-wide picture goes to row w - 1 - x, column y.
        const uint32_t *o = (const uint32_t *)px;
        // A quarter turn counter-clockwise: in a picture 2 wide and 3 high, pixel (1, 0) goes to
        // row 0, column 0 and (0, 0) to row 1, column 0. The new rows are h pixels long, so h is
        // the stride, and w and h are swapped afterwards.
        uint32_t *d = (uint32_t *)g;
        for (int32_t y = 0; y < h; y++)
            for (int32_t x = 0; x < w; x++) d[(size_t)(w - 1 - x) * (size_t)h + (size_t)y] = o[(size_t)y * (size_t)w + (size_t)x];
        free(px);
        px = g;
        int32_t t = w;
        w = h, h = t;
    }
    *vieja = CaraCacheEspera{carta, atk, def, boca_abajo, girada, ++uso_caras, px, w, h};
    *ancho = w, *alto = h;
    return px;
}

// Holds one picture at a time, so the pointer is good until another valid card is asked for or the
// caches are emptied. On null the two sizes are left untouched.
const uint8_t *espera_arte_grande(int32_t carta, int32_t *ancho, int32_t *alto) {
    if (!espera_carta_valida(carta)) return nullptr;
    if (carta != arte_carta) {
        free(arte.pixeles);
        arte = Imagen{};
        // Recorded before loading: if carta_arte fails, asking for the same card again returns
        // null without another attempt.
        arte_carta = carta;
        arte.pixeles = carta_arte(carta, &arte.ancho, &arte.alto);
    }
    if (!arte.pixeles) return nullptr;
    *ancho = arte.ancho, *alto = arte.alto;
    return arte.pixeles;
}

void espera_icono_estrella(IdImagenHd l, int32_t estrella, float x, float y, float tamano) {
    if (estrella < 1 || estrella > 10) return;
    Imagen &e = estrellas[estrella - 1];
    if (!estrellas_pedidas[estrella - 1]) {
        estrellas_pedidas[estrella - 1] = true;
        e.pixeles = carta_icono_guardian(estrella, &e.ancho, &e.alto);
    }
    if (e.pixeles) lienzo_dibujar_imagen(l, e.pixeles, e.ancho, e.alto, x, y, tamano, tamano, 255, 256);
}

// Right-aligned at x_derecha: the height is fixed and the width follows the picture's proportions,
// so a 24 x 12 picture drawn 8 high is 16 wide. The picture is requested and freed on every call.
void espera_numero_dibujar(IdImagenHd l, int32_t numero, float x_derecha, float y, float alto) {
    int32_t w = 0, h = 0;
    uint8_t *px = espera_imagen_numero(numero, &w, &h);
    if (px && w > 0 && h > 0) {
        float ancho = alto * (float)w / (float)h;
        lienzo_dibujar_imagen(l, px, w, h, x_derecha - ancho, y, ancho, alto, 255, 256);
    }
    free(px);
}

void espera_dibujar_carta_en(IdImagenHd l, const CeldaEspera &c, float cx, float cy, float escala, int32_t alfa,
                             int32_t brillo) {
    // A hidden card is drawn as a back whatever its flags say. Defence swaps width and height and
    // asks for the turned face, so the picture keeps its proportions.
    bool defensa = (c.banderas & BANDERA_DEFENSA) != 0, abajo = (c.banderas & BANDERA_BOCA_ABAJO) || c.oculta;
    float w = (defensa ? ESPERA_CARTA_ALTO : ESPERA_CARTA_ANCHO) * escala;
    float h = (defensa ? ESPERA_CARTA_ANCHO : ESPERA_CARTA_ALTO) * escala;
    int32_t iw = 0, ih = 0;
    if (const uint8_t *px = espera_cara_carta((int32_t)c.carta, c.atk, c.def, abajo, defensa, &iw, &ih))
        lienzo_dibujar_imagen(l, px, iw, ih, cx - w / 2, cy - h / 2, w, h, alfa, brillo);
}

void espera_texto_centrado(IdImagenHd l, float x, float y, float tam, uint32_t color, const char *t) {
    texto_dibujar(l, x - texto_ancho(tam, t) / 2, y, tam, color, 255, t);
}

// ---- Field panel ----

int espera_posicion_casilla(int32_t casilla, float *x, float *y) {
    if (casilla < 0 || casilla >= DUELO_CANTIDAD_CASILLAS) return -1;
    int r = casilla % CASILLAS_POR_LADO;
    // Slots before the monster row have no place on the field panel.
    if (r < CASILLA_MONSTRUOS) return -1;
    bool monstruo = r < CASILLA_MAGIAS;
    int k = r - (monstruo ? CASILLA_MONSTRUOS : CASILLA_MAGIAS);
    bool abajo = duelo_lado_casilla(casilla) == (espera.lado_propio & 1);
    // The two sides mirror each other: slot 0 of the viewer's side has x 60 and lands at 60 *
    // 0.3814 + 4 = 26.9, while slot 0 of the far side has 340 and lands at 133.7. Each then steps
    // 70 towards the opposite edge.
    float xw = abajo ? 60.0f + 70.0f * (float)k : 340.0f - 70.0f * (float)k;
    float yw = abajo ? (monstruo ? 310.0f : 376.0f) : (monstruo ? 120.0f : 54.0f);
    *x = xw * MUNDO_ESCALA + 4;
    *y = yw * MUNDO_ESCALA + 3;
    // The column within its row. x and y are written only on this path, so a negative result
    // leaves them as they were.
    return k;
}

// Has to run again when lado_propio changes, since the last argument depends on it. The 610 x 656
// size is repeated in espera_componer and must agree with it.
void espera_mapa_rehacer(void) {
    free(espera.mapa);
    espera.mapa = mapa_campo_dibujar(-200, -215, 200, 215, 610, 656, espera.lado_propio == 1);
    espera.fondo_viejo = true;
}

void espera_dibujar_celda(IdImagenHd l, int32_t fila, int32_t columna) {
    CeldaEspera c = espera_celda(fila, columna);
    float cx = 0, cy = 0;
    if (c.casilla < 0 || espera_posicion_casilla(c.casilla, &cx, &cy) < 0) return;
    // A card for which either check is true is left out, while the cursor frame below is still
    // drawn on its cell.
    if (!c.vacia && !espera_ataque_atacante(c.casilla) && !espera_aparece_reciente(c.casilla)) {
        bool defensa = (c.banderas & BANDERA_DEFENSA) != 0;
        float w = defensa ? ESPERA_CARTA_ALTO : ESPERA_CARTA_ANCHO, h = defensa ? ESPERA_CARTA_ANCHO : ESPERA_CARTA_ALTO;
        lienzo_rectangulo(l, cx - w / 2 + 0.8f, cy - h / 2 + 1.2f, w, h, 1.5f, 0x00000090u, 0x00000090u);
        espera_dibujar_carta_en(l, c, cx, cy, 1, 255, 256);
        int32_t tipo = espera_tipo_carta(c.carta);
        if (c.bono && !c.oculta && tipo >= 0 && tipo < TIPO_PRIMERO_NO_MONSTRUO) {
            char t[16];
            snprintf(t, sizeof t, "%+d", c.bono);
            float tw = texto_ancho(5.5f, t), der = cx + 10.071428f, arriba = cy - 11.75f;
            bool mas = c.bono > 0;
            // Built leftwards from a fixed right edge at der + 1, so a longer number such as +1500
            // grows over the card and not into the next cell.
            lienzo_rectangulo(l, der - (tw + 3) + 1, arriba - 3, tw + 3, 7, 2, mas ? 0x1E6E2EF0u : 0x7A1E1EF0u,
                              mas ? 0x0E3E16F0u : 0x4A0E0EF0u);
            texto_dibujar(l, der - (tw + 3) + 2.5f, arriba - 2.5f, 5.5f, 0xFFFFFFFFu, 255, t);
        }
    }
    if (fila == espera.fila && columna == espera.columna) {
        // Exactly one cell: 70 x 66 field units scaled by MUNDO_ESCALA give 26.70 x 25.17. The
        // fainter second frame sits 1.5 units further out.
        lienzo_marco(l, cx - 13.348837f, cy - 12.586046f, 26.697674f, 25.172093f, 1.25f, 0xFFE9A0FFu);
        lienzo_marco(l, cx - 14.848837f, cy - 14.086046f, 29.697674f, 28.172093f, 0.75f, 0xFFE9A060u);
    }
}

// ---- Top right: turn line, LP plates, preview ----

void espera_linea_turno(IdImagenHd l) {
    lienzo_rectangulo(l, 160, 0, 160, 10, 0, 0x000000FFu, 0x000000FFu);
    bool e = espera.ingles;
    // A negative clock leaves the time out. Otherwise 75 seconds read 1:15, and from 10 seconds
    // down the line turns red.
    int32_t s = espera.reloj_segundos;
    if (espera_menu_lado() == espera.lado_propio) {
        espera_texto_centrado(l, 240, 1.5f, 7.5f, ORO, e ? "Your turn" : "Tu turno");
    } else if (s < 0) {
        espera_texto_centrado(l, 240, 1.5f, 7.5f, ORO, e ? "Opponent's turn" : "Turno del rival");
    } else {
        char t[64];
        snprintf(t, sizeof t, "%s  %d:%02d", e ? "Opponent's turn" : "Turno del rival", s / 60, s % 60);
        espera_texto_centrado(l, 240, 1.5f, 7.5f, s <= 10 ? 0xFF6A5AFFu : ORO, t);
    }
    espera.reloj_dibujado = s;
}

void espera_placa_lp(IdImagenHd l, int32_t lado, float y) {
    lado &= 1;
    lienzo_rectangulo(l, 166, y, 150, 19, 5, lado ? 0x3b6cf0ffu : 0xe0474affu, lado ? 0x16307affu : 0x7a1618ffu);
    lienzo_marco(l, 166, y, 150, 19, 0.8f, lado ? 0xb8ccffffu : 0xffb0a8ffu);
    lienzo_rectangulo(l, 169, y + 3, 22, 13, 2.5f, 0x140c08f0u, 0x140c08f0u);
    // 40 less the byte at JUGADOR_ROBADAS, shown as 0 when that byte exceeds 40.
    int32_t quedan = 40 - (int32_t)bus_leer8(espera_cpu(), duelo_dir_jugador(lado) + JUGADOR_ROBADAS);
    espera_numero_dibujar(l, quedan < 0 ? 0 : quedan, 189, y + 5.5f, 8);
    lienzo_rectangulo(l, 194, y + 3, 92, 13, 2.5f, 0x140c08f0u, 0x140c08f0u);
    espera_numero_dibujar(l, banco_leer_lp((uint32_t)lado), 283, y + 4, 11);
    lienzo_rectangulo(l, 290, y + 3.5f, 22, 12, 6, 0x10121cffu, 0x10121cffu);
    lienzo_marco(l, 290, y + 3.5f, 22, 12, 0.7f, 0xe8ecf8ffu);
    espera_texto_centrado(l, 301, y + 5.5f, 7.5f, 0xf4f6ffffu, lado ? "2P" : "1P");
}

void espera_vista_previa(IdImagenHd l, const CeldaEspera &c) {
    bool carta = !c.vacia;
    lienzo_rectangulo(l, 188, 10, 104, 98, 3, carta ? ORO : 0x2a2a2effu, carta ? 0x7a5a1effu : 0x16161affu);
    lienzo_rectangulo(l, 189.5f, 11.5f, 101, 95, 1, 0x000000FFu, 0x000000FFu);
    if (!carta) return;
    int32_t w = 0, h = 0;
    // Just the back is painted, and the return skips the place and position lines.
    if (c.oculta) {
        if (const uint8_t *px = espera_cara_carta((int32_t)c.carta, 0, 0, true, false, &w, &h))
            lienzo_dibujar_imagen(l, px, w, h, 206, 19, 68, 80, 255, 256);
        return;
    }
    if (const uint8_t *px = espera_arte_grande((int32_t)c.carta, &w, &h))
        lienzo_dibujar_imagen(l, px, w, h, 190, 12, 100, 94, 255, 256);
    bool e = espera.ingles;
    const char *lugar = c.casilla < 0 ? (e ? "In your hand" : "En tu mano")
                        : c.propia    ? (e ? "Your field" : "Tu campo")
                                      : (e ? "Opponent's field" : "Campo del rival");
    espera_texto_centrado(l, 240, 109, 7, GRIS, lugar);
    // The flags count for field cells alone; a hand card has a negative casilla and gets no
    // position line.
    bool def = c.casilla >= 0 && (c.banderas & BANDERA_DEFENSA), abajo = c.casilla >= 0 && (c.banderas & BANDERA_BOCA_ABAJO);
    if (def || abajo) {
        char t[64];
        snprintf(t, sizeof t, "%s%s%s", def ? (e ? "Defense" : "Defensa") : "", def && abajo ? ", " : "",
                 abajo ? (e ? "face-down" : "boca abajo") : "");
        espera_texto_centrado(l, 240, 117, 7, GRIS, t);
    }
}

// ---- Bottom: hand strip and info bar ----

void espera_tira_mano(IdImagenHd l) {
    lienzo_rectangulo(l, 0, 169, 320, 71, 0, 0x4a2e16ffu, 0x24160affu);
    lienzo_rectangulo(l, 0, 169, 320, 1.2f, 0, 0x7a5a1effu, 0x7a5a1effu);
    for (int i = 0; i < 5; i++) {
        // Cards 36 wide placed every 44 units leave gaps of 8; the last one ends at 266, left of
        // the hint centred at 293.
        float x = 54.0f + 44.0f * (float)i;
        bool elegida = espera.fila == 4 && espera.columna == i;
        // A spectator gets five empty slots without the hand being read.
        CeldaEspera c = espera.espectador ? CeldaEspera{0, 0, 0, 0, 0, true, false, true, -1}
                                          : espera_celda_mano(espera.lado_propio, i);
        int32_t w = 0, h = 0;
        const uint8_t *px = c.vacia ? nullptr : espera_cara_carta((int32_t)c.carta, c.atk, c.def, false, false, &w, &h);
        // A face that could not be made looks like an empty slot and still takes the cursor frame.
        if (!px) {
            lienzo_rectangulo(l, x, 172, 36, 42, 2.5f, 0x000000d8u, 0x000000e8u);
            if (elegida) lienzo_marco(l, x - 1.5f, 170.5f, 39, 45, 1.25f, 0xffe9a0ffu);
            continue;
        }
        if (elegida) {
            // The halo has to come before the card, which then covers its middle and is drawn 2
            // units higher than its neighbours.
            lienzo_rectangulo(l, x - 3.5f, 166.5f, 43, 49, 4, 0xffe9a050u, 0xffe9a050u);
            lienzo_rectangulo(l, x - 2, 168, 40, 46, 3, 0xfff0b890u, 0xfff0b890u);
        }
        lienzo_dibujar_imagen(l, px, w, h, x, elegida ? 170 : 172, 36, 42, 255, 256);
    }
    bool e = espera.ingles;
    espera_texto_centrado(l, 293, 186, 6.5f, GRIS, e ? "Triangle:" : "Triángulo:");
    espera_texto_centrado(l, 293, 195, 6.5f, GRIS, e ? "card info" : "ver carta");
}

void espera_barra_info(IdImagenHd l, const CeldaEspera &c) {
    lienzo_rectangulo(l, 6, 218, 308, 19, 3, 0x0a0a0ef2u, 0x050507f2u);
    lienzo_marco(l, 6, 218, 308, 19, 0.6f, 0x7a5a1effu);
    if (c.vacia || !espera_carta_valida(c.carta)) return;
    DatosCarta d;
    carta_datos(&d, (int32_t)c.carta);
    bool monstruo = d.tipo < TIPO_PRIMERO_NO_MONSTRUO;
    // The flag decides which of the card's two guardians applies to this cell.
    int32_t estrella = (c.banderas & BANDERA_GUARDIAN2) ? d.guardian2 : d.guardian1;
    bool e = espera.ingles;
    // A hidden card shows no name or values here, but a monster's guardian star is still drawn.
    if (c.oculta) {
        const char *t = e ? "Face-down" : "Boca abajo";
        texto_dibujar(l, 12, 222, 10, CREMA, 255, t);
        if (monstruo) {
            float x = 12 + texto_ancho(10, t) + 8;
            espera_icono_estrella(l, estrella, x, 220, 15);
            texto_dibujar(l, x + 18, 223.5f, 8, LILA, 255, carta_guardian_texto(estrella));
        }
        return;
    }
    char nombre[96];
    int32_t letra = 0;
    // A failed or empty name falls back to the card number, such as #123.
    if (carta_nombre((int32_t)c.carta, nombre, (int32_t)sizeof nombre, &letra) != 0 || !nombre[0])
        snprintf(nombre, sizeof nombre, "#%u", c.carta);
    uint32_t color = carta_color_letra((char)letra);
    // A negative result from nombres_dibujar means the name still has to be drawn, so the plain
    // text routine takes over.
    if (nombres_dibujar(l, 11, 221, 12, color, 190, nombre) < 0) texto_dibujar(l, 11, 222, 10, color, 255, nombre);
    if (!monstruo) {
        texto_dibujar(l, 242, 223, 8, CREMA, 255, carta_tipo_texto(d.tipo, e));
        return;
    }
    char t[16];
    // These are the cell's values, not the ones in d; subtracting the text width right-aligns both
    // at 236.
    snprintf(t, sizeof t, "%d", c.atk);
    texto_dibujar(l, 236 - texto_ancho(8, t), 219.5f, 8, 0xffe3a0ffu, 255, t);
    snprintf(t, sizeof t, "%d", c.def);
    texto_dibujar(l, 236 - texto_ancho(8, t), 227.5f, 8, 0xa8d2ffffu, 255, t);
    // In the hand both guardians appear as icons; on the field the applicable one is drawn with
    // its name beside it.
    if (c.casilla < 0) {
        espera_icono_estrella(l, d.guardian1, 244, 220, 15);
        espera_icono_estrella(l, d.guardian2, 264, 220, 15);
    } else {
        espera_icono_estrella(l, estrella, 244, 220, 15);
        texto_dibujar(l, 262, 223.5f, 7, LILA, 255, carta_guardian_texto(estrella));
    }
}

// ---- The whole static layer ----

void espera_componer(void) {
    IdImagenHd l = espera.lienzo;
    if (!l) return;
    if (espera.espectador) {
        espera_vista_espectador();
        return;
    }
    int32_t w = 0, h = 0;
    uint8_t *px = lienzo_pixeles(l, &w, &h);
    size_t bytes = px ? (size_t)w * (size_t)h * 4 : 0;
    // The saved copy is used when it is current and its size still matches the canvas; otherwise
    // the background is painted again.
    if (!espera.fondo_viejo && espera.fondo && espera.fondo_bytes == bytes) {
        memcpy(px, espera.fondo, bytes);
    } else {
        lienzo_llenar(l, 0x000000FFu);
        if (espera.mapa) lienzo_dibujar_imagen(l, espera.mapa, 610, 656, PANEL_X, PANEL_Y, PANEL_ANCHO, PANEL_ALTO, 255, 256);
        if (px) {
            // A buffer of the right size is reused when just its content is old. If malloc fails,
            // fondo_bytes becomes 0 and fondo_viejo stays true, so the next composition paints the
            // background directly again.
            if (espera.fondo_bytes != bytes) {
                free(espera.fondo);
                espera.fondo = (uint8_t *)malloc(bytes);
                espera.fondo_bytes = espera.fondo ? bytes : 0;
            }
            // Copied before the cells are drawn, so the cards never become part of the saved
            // background.
            if (espera.fondo) memcpy(espera.fondo, px, bytes);
            espera.fondo_viejo = !espera.fondo;
        }
    }
    for (int fila = 0; fila < 4; fila++)
        for (int col = 0; col < 5; col++) espera_dibujar_celda(l, fila, col);
    espera_linea_turno(l);
    int p = espera.lado_propio & 1;
    espera_placa_lp(l, 1 - p, 125);
    espera_placa_lp(l, p, 146);
    CeldaEspera c = espera_celda(espera.fila, espera.columna);
    espera_vista_previa(l, c);
    espera_tira_mano(l);
    espera_barra_info(l, c);
    // The page needs a visible card under the cursor. The choice panel is drawn after it and so
    // ends up on top.
    if (espera.ficha_abierta && !c.vacia && !c.oculta) espera_ficha_dibujar(l, c);
    espera_panel_eleccion(l);
    hd_refrescar_imagen(l);
}
