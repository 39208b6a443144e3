// "Cartas obtenidas": when a free duel is won, every prize card on an HD screen drawn
// on a canvas and shown as the HD layer's final image, with new-card badges, pages, a
// detail view, the rank and its stars. With `ocultar` the game's own results screen is
// covered in black and its confirm pressed for the player. Also the S-TEC rule: the
// duel is rated S-TEC when the machine sprang enough of the player's traps.
#include "mods/premios.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "campo/cartas.h"
#include "gpu/hd.h"
#include "hd/medios.h"
#include "mods/duelo.h"
#include "mods/eventos.h"
#include "mods/funciones.h"
#include "mods/modjson.h"
#include "mods/mods.h"
#include "nucleo/bus.h"
#include "nucleo/registro.h"
#include "plataforma/config.h"
#include "plataforma/plataforma.h"

// Runs as a per-frame state machine driven by premios_cuadro, which spots the results phase in
// guest memory, reads the outcome once and steps a shared state record through its fades. abrir
// fills that record, pintar turns it into canvas pixels, and mostrar only changes how the finished
// canvas is blended. The pad filter stores the real buttons for paso_mando and hands the game a
// substitute while the state is not idle. Trap counting runs apart from this: it restarts when a
// duel begins, grows during attacks and is read when the rating hook fires.
static const char ETIQUETA[] = "mods";

namespace {

// Lengths in frames of the fade in, the fade out, the plain black cover before the first press,
// and the final fade of that cover.
constexpr int ENTRADA_CUADROS = 14, CIERRE_CUADROS = 16, CUBIERTA_CUADROS = 16, SALIDA_CUADROS = 12;
// Frames to wait for the game to take the simulated confirm before giving up, then frames to keep
// the cover once it was taken.
constexpr int SALTO_ESPERA = 1201, SALTO_DESPUES = 120;
// Canvas scale for the card screen; the black cover shows no detail, so abrir asks for scale 1
// there.
constexpr int ESCALA_CARTAS = 4;
constexpr uint16_t CONFIRMA_JUEGO = 0x4000;  // bit 14 of `fase`: the game took the confirm
constexpr int CARTA_MAXIMA = CARTAS_JUEGO;

// Owns its pixel buffer, which is released with free; copying the struct copies the pointer, so
// one copy alone may go through soltar.
struct Imagen {
    uint8_t *pixeles;
    int32_t ancho, alto;
};

// cartas, nuevas and chicas run in parallel, and their first `cantidad` entries are the valid
// ones. The object starts zeroed, which makes PREMIOS_QUIETO the initial state.
struct EstadoPremios {
    // contador counts frames inside the current state; pasar sets it back to zero.
    int estado, contador;
    int32_t cartas[PREMIOS_MAX];
    uint8_t nuevas[PREMIOS_MAX];
    Imagen chicas[PREMIOS_MAX];
    int cantidad;
    Imagen grande;
    // Card whose art sits in `grande`, or 0 for none; it works as the cache key for the detail
    // view.
    int32_t carta_grande;
    // cursor is relative to the page, so the list index is PREMIOS_POR_PAGINA * pagina + cursor:
    // page 1, cursor 2 is entry 17.
    int pagina, cursor;
    bool detalle;
    int rango, estrellas;
    bool tec, gano, ocultar;
    char idioma[4];
    IdImagenHd lienzo;
    // mando is the real pad, mando_previo its value at the last frame step, and sustituto what the
    // game receives while the screen is active.
    uint16_t mando, mando_previo, sustituto;
    bool confirmado;  // state 5: bit 14 seen
    bool lista_leida;  // this frame's prize list is already in cartas
    int32_t trampas;
    // mostrado stops a second opening during the same visit to the results; en_resultados_previo
    // finds the frame in which that visit starts.
    bool iniciado, mostrado, en_resultados_previo;
};
EstadoPremios premios;

// Gives null until the context exists and has its RAM attached, so one test covers both cases for
// the callers.
CpuContexto *guest(void) {
    CpuContexto *c = mods_contexto;
    return c && c->ram ? c : nullptr;
}

// A pointer into main RAM (any of its segments and mirrors) with `bytes` after it.
bool en_ram(uint32_t p, uint32_t bytes) {
    // The top three bits select the MIPS segment: 0, 4 and 5 are the user, cached and uncached
    // views. 0x80100000 gives 4 and is then checked as offset 0x100000.
    uint32_t segmento = p >> 29;
    if (!p) return false;
    if (segmento != 0 && segmento != 4 && segmento != 5) return false;
    return (p & 0x1FFFFFFFu) + bytes <= 0x800000u;
}

// Looked up again at each use, not stored, because the document belongs to the settings and a kept
// pointer could outlive it.
const ValorJson *mod_raiz(void) {
    return mod_ajustes.cargado && mod_ajustes.documento ? json_raiz(mod_ajustes.documento) : nullptr;
}

// ---- Languages ----
enum Idioma { ESPANOL, INGLES, PORTUGUES };
// Spanish is the fallback for anything else, including a longer tag: the four-byte field cuts
// "pt-BR" to "pt-", which matches neither test.
Idioma idioma(void) {
    if (!strcmp(premios.idioma, "en")) return INGLES;
    if (!strcmp(premios.idioma, "pt")) return PORTUGUES;
    return ESPANOL;
}

// Clearing the struct after the free makes a repeated call harmless, since free accepts null.
void soltar(Imagen &i) {
    free(i.pixeles);
    i = Imagen{};
}

void soltar_imagenes(void) {
    for (Imagen &i : premios.chicas) soltar(i);
    soltar(premios.grande);
    // The key must go with the pixels; otherwise pintar_detalle would take the freed art as still
    // loaded and draw nothing for that card.
    premios.carta_grande = 0;
}

// Takes the final image off the screen and releases the art, but keeps the canvas so that the next
// opening can reuse it.
void cerrar(void) {
    premios.estado = PREMIOS_QUIETO;
    premios.contador = 0;
    premios.detalle = false;
    hd_fijar_imagen_final(0, 0, 0, 0, 0, 0, 0);
    soltar_imagenes();
}

// States are changed through here so that each fade or wait counts from zero.
void pasar(int estado) {
    premios.estado = estado;
    premios.contador = 0;
}

// `alfa` blends the canvas over the game's picture and `nivel` sets its brightness, so (255, 0) is
// full black cover and (0, 255) leaves the game visible.
void mostrar(int alfa, int nivel) { hd_fijar_imagen_final(premios.lienzo, 0, 0, 0, 0, alfa, nivel); }

// ---- Painting ----

constexpr uint32_t NEGRO = 0x000000FFu, BLANCO = 0xFFFFFFFFu;
constexpr uint32_t DORADO = 0xF7D987FFu, BRONCE = 0x7A5A1EFFu, GRIS = 0x8C93A8FFu, CLARO = 0xB9C2D8FFu;

// Cards on the current page: with 20 prizes, page 0 has 15 and page 1 has 5.
int en_pagina(void) {
    int n = premios.cantidad - PREMIOS_POR_PAGINA * premios.pagina;
    return n < PREMIOS_POR_PAGINA ? n : PREMIOS_POR_PAGINA;
}
// Rounds up, so 15 cards make one page and 16 make two.
int paginas(void) { return (premios.cantidad + PREMIOS_POR_PAGINA - 1) / PREMIOS_POR_PAGINA; }

// Coordinates are on a 320 by 240 screen whatever the canvas scale, hence the centre at 160.
float centrado(float tamano, const char *texto) { return 160 - texto_ancho(tamano, texto) / 2; }

void insignia(float x, float y, float tamano) {
    float tw = texto_ancho(tamano, "NEW");
    // Anchored on the right: whatever the text width, the red box ends at x + 46, two units past
    // the 44-wide art.
    lienzo_rectangulo(premios.lienzo, x + 44 - (tw + 6) + 2, y - 4, tw + 6, 11, 3, 0xF0443CFFu, 0xA81E18FFu);
    texto_dibujar(premios.lienzo, x + 44 - (tw + 6) + 5, y - 3, tamano, BLANCO, 255, "NEW");
}

void nombre_carta(int32_t carta, float x, float y, float ancho_maximo) {
    char nombre[160];
    int32_t letra = 0;
    carta_nombre(carta, nombre, sizeof nombre, &letra);
    uint32_t color = carta_color_letra((char)letra);
    // A negative result means the name could not be drawn with the name lettering, so the ordinary
    // text font takes over.
    if (nombres_dibujar(premios.lienzo, x, y, 13, color, ancho_maximo, nombre) < 0)
        texto_dibujar(premios.lienzo, x, y + 1, 12, color, 255, nombre);
}

// `i` indexes the whole prize list, not the page. The rectangles go from largest to smallest, each
// covering the middle of the one before, which leaves glow, frame and black edge around the art.
void pintar_ficha(int i, float x, float y, bool elegida) {
    IdImagenHd l = premios.lienzo;
    if (elegida) {
        lienzo_rectangulo(l, x - 5, y - 5, 54, 45.2f, 6, 0xFFE9A040u, 0xFFE9A040u);
        lienzo_rectangulo(l, x - 3, y - 3, 50, 41.2f, 4, 0xFFF0B880u, 0xFFF0B880u);
        lienzo_rectangulo(l, x - 2, y - 2, 48, 39.2f, 3, 0xFFF4C8FFu, 0xE0B050FFu);
    } else {
        lienzo_rectangulo(l, x - 2, y - 2, 48, 39.2f, 3, DORADO, BRONCE);
    }
    lienzo_rectangulo(l, x - 1, y - 1, 46, 37.2f, 2, NEGRO, NEGRO);
    const Imagen &a = premios.chicas[i];
    // Cards that are not selected are drawn at 220 instead of 256, so the chosen one stands out by
    // brightness as well as by its frame.
    if (a.pixeles) lienzo_dibujar_imagen(l, a.pixeles, a.ancho, a.alto, x, y, 44, 35.2f, 255, elegida ? 256 : 220);
    if (premios.nuevas[i]) insignia(x, y, 8);
}

// Drawn over the finished list, which the first translucent rectangle darkens but leaves visible.
void pintar_detalle(int32_t carta, bool nueva) {
    IdImagenHd l = premios.lienzo;
    Idioma id = idioma();
    int ingles = id == INGLES;
    lienzo_rectangulo(l, 0, 0, 320, 240, 0, 0x000000C8u, 0x000000C8u);
    lienzo_rectangulo(l, 14, 30, 292, 180, 8, 0x1B2036FCu, 0x090A12FCu);
    lienzo_marco(l, 14, 30, 292, 180, 1, 0xC9A34EFFu);
    lienzo_rectangulo(l, 21, 51, 142, 134, 3, DORADO, BRONCE);
    lienzo_rectangulo(l, 23, 53, 138, 130, 0, NEGRO, NEGRO);
    // Large art is loaded only when the card changes, and the old buffer is freed first. A failed
    // load is remembered too, so it is not tried again at every repaint.
    if (premios.carta_grande != carta) {
        soltar(premios.grande);
        premios.grande.pixeles = carta_arte(carta, &premios.grande.ancho, &premios.grande.alto);
        premios.carta_grande = carta;
    }
    const Imagen &g = premios.grande;
    if (g.pixeles) lienzo_dibujar_imagen(l, g.pixeles, g.ancho, g.alto, 24, 54, 136, 128, 255, 256);
    nombre_carta(carta, 24, 35, 270);
    DatosCarta d;
    carta_datos(&d, carta);
    texto_dibujar(l, 172, 54, 11, 0xE6E1D2FFu, 255, carta_tipo_texto(d.tipo, ingles));
    // Level, attribute, attack, defence and guardians are shown for monster types alone; other
    // cards keep just the type line.
    if (d.tipo < TIPO_PRIMERO_NO_MONSTRUO) {
        char t[160];
        const char *nivel = id == INGLES ? "Level" : id == PORTUGUES ? "N\xC3\xADvel" : "Nivel";
        snprintf(t, sizeof t, "%s %d   %s", nivel, (int)d.nivel, carta_atributo_texto(d.atributo, ingles));
        texto_dibujar(l, 172, 72, 10, CLARO, 255, t);
        snprintf(t, sizeof t, "ATK %d", (int)d.atk);
        texto_dibujar(l, 172, 96, 14, 0xFFE3A0FFu, 255, t);
        snprintf(t, sizeof t, "DEF %d", (int)d.def);
        texto_dibujar(l, 172, 114, 14, 0xA8D2FFFFu, 255, t);
        snprintf(t, sizeof t, "%s / %s", carta_guardian_texto(d.guardian1), carta_guardian_texto(d.guardian2));
        texto_dibujar(l, 172, 140, 10, 0xD0C8F0FFu, 255, t);
    }
    if (nueva) {
        lienzo_rectangulo(l, 172, 162, 30, 12, 3, 0xF0443CFFu, 0xA81E18FFu);
        texto_dibujar(l, 176, 163, 9, BLANCO, 255, "NEW");
    }
}

// Redraws the whole canvas from the state, back to front, so callers change the state first and
// need not erase anything.
void pintar(void) {
    IdImagenHd l = premios.lienzo;
    Idioma id = idioma();
    int ingles = id == INGLES;
    lienzo_rectangulo(l, 0, 0, 320, 240, 0, 0x0E1428FFu, 0x05060CFFu);
    lienzo_rectangulo(l, 0, 0, 320, 30, 0, 0x2A1F0CC0u, 0x00000000u);
    lienzo_rectangulo(l, 24, 27, 272, 1, 0, 0x7A5A1EC0u, 0x7A5A1EC0u);
    const char *titulo = id == INGLES ? "Cards obtained" : id == PORTUGUES ? "Cartas obtidas" : "Cartas obtenidas";
    float tx = centrado(16, titulo);
    texto_dibujar(l, tx + 1, 8, 16, NEGRO, 160, titulo);
    texto_dibujar(l, tx, 7, 16, DORADO, 255, titulo);

    int n = en_pagina(), filas = (n + PREMIOS_POR_FILA - 1) / PREMIOS_POR_FILA;
    // Centres the rows vertically: three rows start at 40, two at 65 and one at 90.
    float y0 = 40 + (3 - filas) * 25.0f;
    for (int k = 0; k < n; k++) {
        int fila = k / PREMIOS_POR_FILA, columna = k % PREMIOS_POR_FILA;
        // Cards in this row, which may be fewer than five in the last one: with n = 7, row 1 has
        // 2.
        int m = n - PREMIOS_POR_FILA * fila < PREMIOS_POR_FILA ? n - PREMIOS_POR_FILA * fila : PREMIOS_POR_FILA;
        // Each row is centred by itself at 58 units per card, less the 14-unit gap after the last.
        // Five cards start at x = 22, two at x = 109.
        float x = 160 - (m * 58 - 14) / 2.0f + 58 * columna, y = y0 + 50 * fila;
        pintar_ficha(PREMIOS_POR_PAGINA * premios.pagina + k, x, y, k == premios.cursor);
    }
    char t[160];
    if (premios.cantidad > PREMIOS_POR_PAGINA) {
        snprintf(t, sizeof t, "L1  %d/%d  R1", premios.pagina + 1, paginas());
        texto_dibujar(l, centrado(9, t), 170, 9, GRIS, 255, t);
    }

    int i = PREMIOS_POR_PAGINA * premios.pagina + premios.cursor;
    // Zero means there is no card under the cursor, and the info strip and detail view are then
    // left out.
    int32_t carta = i < premios.cantidad ? premios.cartas[i] : 0;
    lienzo_rectangulo(l, 10, 182, 300, 34, 5, 0x1A1E30F0u, 0x0B0D16F0u);
    lienzo_marco(l, 10, 182, 300, 34, 1, BRONCE);
    if (carta) {
        nombre_carta(carta, 17, 185, 240);
        DatosCarta d;
        carta_datos(&d, carta);
        // Three cases: monsters show type and stats, other types up to 23 show the type name, and
        // higher types leave the line empty.
        if (d.tipo < TIPO_PRIMERO_NO_MONSTRUO)
            snprintf(t, sizeof t, "%s  ATK %d  DEF %d", carta_tipo_texto(d.tipo, ingles), (int)d.atk, (int)d.def);
        else if (d.tipo <= 23)
            snprintf(t, sizeof t, "%s", carta_tipo_texto(d.tipo, ingles));
        else
            t[0] = 0;
        texto_dibujar(l, 17, 201, 10, CLARO, 255, t);
        snprintf(t, sizeof t, "%d/%d", i + 1, premios.cantidad);
        texto_dibujar(l, 303 - texto_ancho(9, t), 188, 9, GRIS, 255, t);
    }

    lienzo_rectangulo(l, 0, 220, 320, 20, 0, 0x2B1D08F0u, 0x140D03F0u);
    lienzo_rectangulo(l, 0, 220, 320, 1, 0, 0xC9A34EFFu, 0xC9A34EFFu);
    if (premios.gano) {
        // The modulo keeps the index inside the five letters; rank 0 is D and rank 4 is S.
        snprintf(t, sizeof t, "%s %c-%s   +%d", id == ESPANOL ? "RANGO" : "RANK", "DCBAS"[premios.rango % 5],
                 premios.tec ? "TEC" : "POW", premios.estrellas);
        // The extra 12 units reserve room for the star, so text and star are centred as one block.
        float w = texto_ancho(11, t), x = 160 - (w + 12) / 2;
        texto_dibujar(l, x, 224, 11, DORADO, 255, t);
        lienzo_estrella(l, x + w + 7, 230, 5.5f, 0xFFD84AFFu);
    }
    if (premios.detalle && carta) pintar_detalle(carta, premios.nuevas[i] != 0);
    // Needed after drawing, so that the HD layer takes the changed canvas pixels.
    hd_refrescar_imagen(l);
}

// ---- Opening ----

bool lienzo_de_escala(int escala) {
    if (premios.lienzo && lienzo_registro(premios.lienzo) && lienzo_escala(premios.lienzo) == escala) return true;
    lienzo_liberar(premios.lienzo);
    premios.lienzo = lienzo_pantalla(escala);
    return premios.lienzo != 0;
}

// Card prizes need a win by player 0, a duel origin of 128 or more and a rival number below 128.
bool premios_posibles(CpuContexto *c) {
    return duelo_global(c, GLOBAL_GANADOR) == 0 && duelo_global(c, GLOBAL_ORIGEN_DUELO) >= 128 &&
           duelo_global(c, GLOBAL_RIVAL) < 128;
}

// The rating record is reached through a guest pointer, so it is checked up to the star byte
// before use; 0 tells the callers to fall back to defaults.
uint32_t registro_calificacion(CpuContexto *c) {
    uint32_t p = bus_leer32(c, JUEGO_CALIFICACION);
    return p && en_ram(p, CALIFICACION_ESTRELLAS + 1) ? p : 0;
}

// Loads settings, outcome and prize list, then picks one of three paths: cards to show, no cards
// but a screen to hide, or nothing to do. The last one stays idle and leaves the game's screen
// alone.
void abrir(CpuContexto *c) {
    const ValorJson *raiz = mod_raiz();
    premios.ocultar = json_bool(json_ruta(raiz, "pantallas.resultados.ocultar"), 1) != 0;
    const char *idioma_mod = json_texto(json_ruta(raiz, "mod.idioma"), "es");
    snprintf(premios.idioma, sizeof premios.idioma, "%s", idioma_mod);
    premios.gano = duelo_global(c, GLOBAL_GANADOR) == 0;
    uint32_t r = registro_calificacion(c);
    premios.rango = r ? (int)bus_leer8(c, r + CALIFICACION_RANGO) : 0;
    premios.tec = r && bus_leer8(c, r + CALIFICACION_TEC);
    const ValorJson *tabla = json_ruta(raiz, "economia.estrellasPorRango");
    // The mod table wins when active, with rank + 1 as the default for an entry: rank 3 without
    // one gives 4 stars. Otherwise the game's own value is used.
    if (json_bool(json_miembro(tabla, "activo"), 0) && premios.rango < 5)
        premios.estrellas = (int)json_entero(json_elemento(json_miembro(tabla, "tabla"), (uint32_t)premios.rango),
                                             premios.rango + 1);
    else
        premios.estrellas = r ? (int)bus_leer8(c, r + CALIFICACION_ESTRELLAS) : premios.rango + 1;
    soltar_imagenes();
    // premios_cuadro normally read the list in this same frame. It is read here when that step was
    // skipped, as after premios_reiniciar with the results already up.
    if (!premios.lista_leida)
        premios.cantidad = premios_posibles(c) ? premios_leer_cartas(premios.cartas, premios.nuevas) : 0;
    premios.pagina = premios.cursor = 0;
    premios.detalle = false;
    premios.confirmado = false;

    if (premios.cantidad > 0) {
        // Without a canvas the screen stays idle, and as `mostrado` is already set there is no new
        // attempt during this visit.
        if (!lienzo_de_escala(ESCALA_CARTAS)) return pasar(PREMIOS_QUIETO);
        for (int i = 0; i < premios.cantidad; i++) {
            Imagen &a = premios.chicas[i];
            a.pixeles = carta_arte_chica(premios.cartas[i], &a.ancho, &a.alto);
        }
        pintar();
        pasar(PREMIOS_ENTRANDO);
        REG(2, "cartas obtenidas: %d cartas (rango %c-%s, +%d estrellas)%s", premios.cantidad,
            "DCBAS"[premios.rango % 5], premios.tec ? "TEC" : "POW", premios.estrellas,
            premios.ocultar ? " \xC2\xB7 sin RESULTS OF DUEL" : "");
    } else if (premios.ocultar) {
        if (!lienzo_de_escala(1)) return pasar(PREMIOS_QUIETO);
        lienzo_llenar(premios.lienzo, NEGRO);
        hd_refrescar_imagen(premios.lienzo);
        pasar(PREMIOS_CUBRIENDO);
        REG(2, "resultados ocultos (%s)", premios.gano ? "sin premio" : "derrota");
    } else {
        pasar(PREMIOS_QUIETO);
    }
}

// ---- The player's buttons on the shown screen ----

void paso_mando(void) {
    // Keeps the buttons that went down since the last frame. A button held from before the screen
    // appeared therefore does nothing until it is released and pressed again.
    uint16_t nuevos = (uint16_t)(premios.mando & ~premios.mando_previo);
    if (premios.estado != PREMIOS_MOSTRANDO || !nuevos) return;
    bool cambio = false;
    int n = en_pagina();
    // The detail view takes its buttons first, so circle or start closes the detail here and not
    // the whole screen.
    if (premios.detalle) {
        if (nuevos & (BOTON_TRIANGULO | BOTON_CRUZ | BOTON_CIRCULO | BOTON_START)) premios.detalle = false, cambio = true;
    } else if (nuevos & (BOTON_TRIANGULO | BOTON_CRUZ)) {
        premios.detalle = cambio = true;
    } else if (nuevos & (BOTON_CIRCULO | BOTON_START)) {
        pasar(PREMIOS_CERRANDO);
        // Movement stops at the page edges and does not wrap or change page.
        return;
    } else if ((nuevos & BOTON_DERECHA) && premios.cursor + 1 < n) {
        premios.cursor++, cambio = true;
    } else if ((nuevos & BOTON_IZQUIERDA) && premios.cursor > 0) {
        premios.cursor--, cambio = true;
    } else if ((nuevos & BOTON_ABAJO) && premios.cursor + PREMIOS_POR_FILA < n) {
        premios.cursor += PREMIOS_POR_FILA, cambio = true;
    } else if ((nuevos & BOTON_ARRIBA) && premios.cursor >= PREMIOS_POR_FILA) {
        premios.cursor -= PREMIOS_POR_FILA, cambio = true;
    } else if ((nuevos & BOTON_R1) && premios.pagina + 1 < paginas()) {
        // The cursor returns to the first card because the new page may hold fewer cards than the
        // old position needs.
        premios.pagina++, premios.cursor = 0, cambio = true;
    } else if ((nuevos & BOTON_L1) && premios.pagina > 0) {
        premios.pagina--, premios.cursor = 0, cambio = true;
    }
    // One repaint per actual change; on other frames the canvas already holds the right picture.
    if (cambio) pintar();
}

// ---- S-TEC ----

void al_empezar_duelo(uint32_t, EventoDatos *, void *) {
    // The count normally restarts at zero; the configuration value lets a test begin with some
    // traps already counted.
    premios.trampas = (int32_t)config_entero("CALIF_PRUEBA_TRAMPAS", 0);
}

// Read from the mod settings at each use; zero or less turns the rule off.
int64_t regla_trampas(void) { return json_entero(json_ruta(mod_raiz(), "reglas.calificacion.satecTrampas"), 0); }

}  // namespace

// Both arrays need room for PREMIOS_MAX entries. Returns how many were filled, or 0 when the guest
// is not ready, an array is null or no valid card was found.
int premios_leer_cartas(int32_t *lista, uint8_t *nuevas) {
    CpuContexto *c = guest();
    if (!c || !lista || !nuevas) return 0;
    const ValorJson *raiz = mod_raiz();
    bool multidrop = json_bool(json_ruta(raiz, "economia.multidrop.activo"), 0) != 0;
    int64_t n = multidrop ? json_entero(json_ruta(raiz, "economia.multidrop.cartasPorDuelo"), 1) : 1;
    uint32_t palabra = bus_leer32(c, JUEGO_CARTAS_POR_DUELO);
    // On a disc with the matching code, a word whose upper half is 0x2417 carries the count in its
    // lower half: 0x24170003 means 3. Values outside 1 to 15 are ignored.
    if (bus_leer32(c, JUEGO_CODIGO_DISCO) == CODIGO_VARIAS_CARTAS && palabra >> 16 == 0x2417u) {
        int64_t d = palabra & 0xFFFF;
        if (d >= 1 && d <= 15 && (!multidrop || d != n)) {
            REG(2, "cartas obtenidas: el disco da %d por duelo (el tessarn-mod.json dec\xC3\xAD" "a %d): manda el disco",
                (int)d, multidrop ? (int)n : 1);
            n = d;
        }
    }
    int cantidad = 0;
    if (n >= 2) {
        int m = n < PREMIOS_MAX ? (int)n : PREMIOS_MAX;
        for (int i = 0; i < m; i++) {
            uint32_t carta = bus_leer16(c, JUEGO_PREMIOS + 2 * (uint32_t)i);
            if (carta < 1 || carta > (uint32_t)CARTA_MAXIMA) {
                // One id out of range discards the whole list, not just that entry, and the
                // single-prize word below is used instead.
                cantidad = 0;
                break;
            }
            lista[cantidad++] = (int32_t)carta;
        }
    }
    if (!cantidad) {
        uint32_t carta = bus_leer16(c, JUEGO_PREMIO);
        if (carta >= 1 && carta <= (uint32_t)CARTA_MAXIMA) lista[cantidad++] = (int32_t)carta;
    }
    for (int i = 0; i < cantidad; i++) {
        bool repetida = false, en_mazo = false;
        for (int k = 0; k < i && !repetida; k++) repetida = lista[k] == lista[i];
        for (int k = 0; k < PARTIDA_CARTAS_MAZO && !en_mazo; k++)
            en_mazo = duelo_partida_mazo(c, k) == (uint32_t)lista[i];
        // New means the first copy in this list, absent from the deck and with an owned count of
        // zero. Two copies of an unowned card are flagged 1 and 0, so one badge appears.
        nuevas[i] = !repetida && !en_mazo && duelo_poseidas(c, lista[i]) == 0;
    }
    return cantidad;
}

int32_t premios_trampas_propias(void) { return premios.trampas; }

// Expects to run right after the guest routine, while register 2, the MIPS result register, still
// holds its answer; zero means no trap to count.
void premios_contar_trampa(CpuContexto *ctx) {
    if (!premios.iniciado || !ctx || !ctx->r[2]) return;
    uint32_t p = bus_leer32(ctx, DUELO_OBJETO_ATACANTE);
    bool valido = en_ram(p, OBJETO_CASILLA + 1);
    int casilla = valido ? (int)bus_leer8(ctx, p + OBJETO_CASILLA) : -1;
    // Slots from CASILLAS_POR_LADO up are the machine's side, so an attacker there has met a trap
    // of the player's.
    bool propia = casilla >= CASILLAS_POR_LADO && casilla < DUELO_CANTIDAD_CASILLAS;
    // When the attacker's slot cannot be read or is out of range, the side whose turn it is
    // decides instead.
    if (casilla < 0 || casilla >= DUELO_CANTIDAD_CASILLAS) propia = duelo_global(ctx, GLOBAL_TURNO) == 1;
    if (!propia) return;
    premios.trampas++;
    if (regla_trampas() > 0)
        REG(2, "calificaci\xC3\xB3n: trampa tuya n.\xC2\xBA %d (carta %d) ante el ataque de la m\xC3\xA1quina (casilla %d)",
            (int)premios.trampas, (int)duelo_global(ctx, GLOBAL_TRAMPA_EN_ATAQUE), casilla);
}

// Runs after the game has stored its score, so the replacement is not overwritten by that
// calculation. With a rule of 3, two traps leave the score as it is and three replace it with 5.
uint32_t premios_calificar_despues(CpuContexto *ctx) {
    int64_t regla = regla_trampas();
    if (regla <= 0 || !ctx) return 0;
    uint32_t r = bus_leer32(ctx, JUEGO_CALIFICACION);
    if (!r || !en_ram(r, CALIFICACION_PUNTAJE + 4)) return 0;
    uint32_t puntaje = bus_leer32(ctx, r + CALIFICACION_PUNTAJE);
    if (premios.trampas < regla) {
        REG(2, "calificaci\xC3\xB3n: %d trampas tuyas activadas (la regla pide %d), puntaje %u", (int)premios.trampas,
            (int)regla, puntaje);
        return 0;
    }
    bus_escribir32(ctx, r + CALIFICACION_PUNTAJE, 5);
    REG(2, "calificaci\xC3\xB3n: el rival activ\xC3\xB3 %d trampas tuyas (regla: %d) \xE2\x86\x92 S-TEC (el puntaje era %u)",
        (int)premios.trampas, (int)regla, puntaje);
    return 0;
}

VistaPremios premios_vista(void) {
    const EstadoPremios &p = premios;
    return VistaPremios{p.estado, p.contador, p.cantidad, p.pagina, p.cursor, p.detalle, p.rango, p.tec,
                        p.estrellas, p.gano, p.ocultar, p.sustituto};
}

// The real buttons are stored even while the game gets the substitute, which is how the screen can
// still be controlled. Ports other than 0 pass through unchanged.
uint16_t premios_filtro_mando(uint32_t puerto, uint16_t botones) {
    if (puerto != 0) return botones;
    premios.mando = botones;
    return premios.estado != PREMIOS_QUIETO ? premios.sustituto : botones;
}

void premios_cuadro(void) {
    CpuContexto *c = guest();
    // Done once, on the first frame, and before the null check, so the subscriptions do not depend
    // on guest RAM being ready.
    if (!premios.iniciado) {
        premios.iniciado = true;
        evento_suscribir(EVENTO_DUELO_EMPIEZA, al_empezar_duelo, nullptr);
        gancho_registrar("duelo.calificar", nullptr, premios_calificar_despues);
    }
    if (!c) return;
    uint32_t fase = duelo_fase_completa(c);
    // The low byte holds the phase number and the higher bits hold flags, so both the phase and a
    // minimum for the whole word are required.
    bool en_resultados = (fase & 255) == FASE_RESULTADOS && fase >= FASE_ESPERA;
    if (!en_resultados) premios.mostrado = false;
    premios.lista_leida = false;
    // Achievements are reported once per visit, on its first frame, whether or not the prize
    // screen is enabled.
    if (en_resultados && !premios.en_resultados_previo) {
        int32_t lista[PREMIOS_MAX];
        uint8_t nuevas[PREMIOS_MAX];
        bool gano = duelo_global(c, GLOBAL_GANADOR) == 0;
        uint32_t r = registro_calificacion(c);
        int n = premios_posibles(c) ? premios_leer_cartas(lista, nuevas) : 0;
        comunidad_logros(gano, r ? (int)bus_leer8(c, r + CALIFICACION_RANGO) : 0, lista, nuevas, n);
        // Copied only when idle, because a screen still running indexes its art by the list
        // already in the state.
        if (premios.estado == PREMIOS_QUIETO) {  // the screen opens below with the same list
            memcpy(premios.cartas, lista, sizeof(int32_t) * (size_t)n);
            memcpy(premios.nuevas, nuevas, (size_t)n);
            premios.cantidad = n;
            premios.lista_leida = true;
        }
    }
    premios.en_resultados_previo = en_resultados;

    // Uses the previous frame's buttons, so it has to come before mando_previo is updated. A close
    // accepted here already advances the fade in the switch below.
    paso_mando();
    premios.mando_previo = premios.mando;
    // Cleared each frame, so the game sees no buttons unless the skipping state sets one again.
    premios.sustituto = 0;

    switch (premios.estado) {
    case PREMIOS_QUIETO:
        if (en_resultados && !premios.mostrado && config_bool("PREMIOS", 1)) {
            // Set before opening, so a failed or empty opening is not repeated on every results
            // frame.
            premios.mostrado = true;
            abrir(c);
            // Shows black in the same frame, so the game's results are covered before the fade in
            // begins.
            if (premios.estado != PREMIOS_QUIETO) mostrar(255, 0);
        }
        break;
    case PREMIOS_ENTRANDO:
        if (!en_resultados) return cerrar();
        premios.contador++;
        // Brightness rises while the canvas stays opaque: frame 7 of 14 gives 127.
        mostrar(255, premios.contador * 255 / ENTRADA_CUADROS);
        if (premios.contador >= ENTRADA_CUADROS) pasar(PREMIOS_MOSTRANDO);
        break;
    case PREMIOS_MOSTRANDO:
        // If the results phase ends while the cards are up, the screen is dropped at once without
        // a fade.
        if (!en_resultados) return cerrar();
        mostrar(255, 255);
        break;
    case PREMIOS_CERRANDO: {
        premios.contador++;
        int f = 255 - premios.contador * 255 / CIERRE_CUADROS;
        // With the results hidden, the cards darken to black and the cover stays; otherwise they
        // turn transparent and reveal the game's own screen.
        if (premios.ocultar)
            mostrar(255, f);
        else
            mostrar(f, 255);
        if (premios.contador >= CIERRE_CUADROS) {
            if (!premios.ocultar) return cerrar();
            pasar(PREMIOS_SALTANDO);
            mostrar(255, 0);
        }
        break;
    }
    case PREMIOS_CUBRIENDO:
        premios.contador++;
        mostrar(255, 0);
        // The cover holds for a few frames before the simulated presses start.
        if (premios.contador >= CUBIERTA_CUADROS) pasar(PREMIOS_SALTANDO);
        break;
    case PREMIOS_SALTANDO:
        premios.contador++;
        mostrar(255, 0);
        if (!premios.confirmado) {
            // Leaving the results screen is the confirm taken too: the bit may come and
            // go between two frames, and the presses must not reach the next screen.
            if ((fase & CONFIRMA_JUEGO) || (fase & 255) != FASE_RESULTADOS) {
                premios.confirmado = true;
                premios.contador = 0;
            } else if (premios.contador >= SALTO_ESPERA) {
                mods_aviso("cartas obtenidas: los resultados del juego no se cerraron");
                return cerrar();
            } else {
                // Cross is held for 4 frames in every 30, on counts 6 to 9, 36 to 39 and so on.
                // The released frames between them make each one a fresh press.
                int k = premios.contador % 30;
                premios.sustituto = k >= 6 && k <= 9 ? BOTON_CRUZ : 0;
            }
        } else if ((fase & 255) != FASE_RESULTADOS || premios.contador >= SALTO_DESPUES) {
            pasar(PREMIOS_SALIENDO);
        }
        break;
    case PREMIOS_SALIENDO: {
        premios.contador++;
        int a = 255 - premios.contador * 255 / SALIDA_CUADROS;
        // The black cover turns transparent over the next screen, reaching 0 at frame 12.
        mostrar(a > 0 ? a : 0, 0);
        if (premios.contador >= SALIDA_CUADROS) cerrar();
        break;
    }
    }
}

void premios_reiniciar(void) {
    if (premios.estado != PREMIOS_QUIETO) cerrar();
    // Pretending the results were already up keeps a state restored on that screen from reporting
    // its achievements again, while clearing `mostrado` still lets the prize screen open.
    premios.en_resultados_previo = true;
    premios.mostrado = false;
}

void premios_terminar(void) {
    if (premios.estado != PREMIOS_QUIETO) cerrar();
    soltar_imagenes();
    lienzo_liberar(premios.lienzo);
    // The id is cleared after the release so that a later opening creates a new canvas.
    premios.lienzo = 0;
}
