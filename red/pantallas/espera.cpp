// The wait view: while the rival acts in a lockstep duel, the waiting player sees an
// engine picture of the whole field in place of the game's screen, with a cursor over
// a five-by-five grid of cells (rival's zones mirrored on top, own zones, own hand).
// The picture is one screen canvas laid over the finished frame as the full-frame
// image. It is composed again only when its signature (everything it shows) changes;
// a clock tick alone rewrites the top band. It fades in over 10 frames and out over 14.
#include <cstdlib>
#include <cstring>

#include "campo/cartas.h"
#include "hd/medios.h"
#include "mods/duelo.h"
#include "mods/efectos.h"
#include "mods/imagenes.h"
#include "mods/mods.h"
#include "nucleo/bus.h"
#include "nucleo/registro.h"
#include "plataforma/plataforma.h"
#include "red/pantallas/espera_interno.h"

// Runs the wait view frame by frame: espera_cuadro decides from the request and the current estado
// whether to open, hold, fade out or stay away, then takes input, updates battle and LP marks,
// redraws and fades. Cells are read from game memory through the bus whenever they are needed, and
// the same cell functions feed the signature, the cursor and the list of zones to cover, so these
// agree. State lives in the shared espera record, where estado is 0 hidden, 1 fading in, 2 shown
// and 3 fading out. espera_cerrar releases the buffers and resets the record.
static const char ETIQUETA[] = "espera";

// Both clock fields start at -1, which means no clock; being equal, they also keep redibujar from
// seeing a tick. espera_cerrar has to restore these same values after zeroing the record.
EstadoEspera espera = [] {
    EstadoEspera e{};
    e.reloj_segundos = e.reloj_dibujado = -1;
    e.fondo_viejo = true;
    return e;
}();

namespace {

// ---- Copies of the canvas ----

uint8_t *pixeles_lienzo(size_t *bytes) {
    int32_t w = 0, h = 0;
    // Four bytes per pixel. A missing canvas yields null and a size of 0, so callers test the
    // pointer before copying.
    uint8_t *p = lienzo_pixeles(espera.lienzo, &w, &h);
    *bytes = p ? (size_t)w * (size_t)h * 4 : 0;
    return p;
}

// The buffer is reallocated when the canvas size changes. If malloc fails the size goes back to 0,
// which makes volver_a_limpia do nothing and lets the next composition try again.
void guardar_limpia(void) {
    size_t n = 0;
    uint8_t *p = pixeles_lienzo(&n);
    if (!p) return;
    if (espera.copia_bytes != n) {
        free(espera.copia_limpia);
        espera.copia_limpia = (uint8_t *)malloc(n);
        espera.copia_bytes = espera.copia_limpia ? n : 0;
    }
    if (espera.copia_limpia) memcpy(espera.copia_limpia, p, n);
}

// Copies back only when the sizes match, so a failed or outdated copy leaves the canvas as it is.
void volver_a_limpia(void) {
    size_t n = 0;
    uint8_t *p = pixeles_lienzo(&n);
    if (p && espera.copia_limpia && espera.copia_bytes == n) memcpy(p, espera.copia_limpia, n);
}

// An occupied cell can still be hidden, as with a rival's face-down card; this is what stops
// entrada from opening the info page on it.
bool visible(const CeldaEspera &c) { return !c.vacia && !c.oculta; }

// The animations go over the clean copy; the copy also wipes last frame's overlay.
void superponer(bool capa) {
    // capa_dibujada gives one extra pass after the animations end: capa is already false, but the
    // last overlay still has to be wiped and the image refreshed.
    if (capa || espera.capa_dibujada) {
        volver_a_limpia();
        if (capa) espera_dibujar_animaciones(espera.lienzo);
        hd_refrescar_imagen(espera.lienzo);
    }
    espera.capa_dibujada = capa;
}

// Picks the cheapest update that is enough: overlay only, top band, or full composition. The
// signature holds no seconds, so a clock tick is detected separately.
void redibujar(void) {
    uint64_t firma = espera_firma();
    bool reloj = !espera.espectador && espera.reloj_segundos != espera.reloj_dibujado;
    bool capa = espera_animando() && !espera.ficha_abierta;
    if (firma == espera.firma_dibujada) {
        if (!reloj) {
            superponer(capa);
            return;
        }
        // The info page and the chooser's panel shade the whole screen, top rows included, so with
        // a page or menu open a tick goes on to a full composition.
        if (!espera.espectador && !espera.ficha_abierta && espera_menu_lado() < 0 &&
            !espera_menu_juego()) {
            // The overlay must go before the band is drawn, because the top rows are then copied
            // into the clean copy and would carry animation pixels with them.
            if (espera.capa_dibujada) volver_a_limpia();
            espera_linea_turno(espera.lienzo);
            size_t n = 0;
            uint8_t *p = pixeles_lienzo(&n);
            int32_t w = 0, h = 0, k = lienzo_escala(espera.lienzo);
            lienzo_pixeles(espera.lienzo, &w, &h);
            // Ten rows in 320x240 units, limited to the canvas height; at scale 4 that is 40 pixel
            // rows from the start of the buffer.
            int32_t filas = h < 10 * k ? h : 10 * k;
            if (p && espera.copia_limpia && espera.copia_bytes == n)
                memcpy(espera.copia_limpia, p, (size_t)filas * (size_t)w * 4);
            hd_refrescar_imagen(espera.lienzo);
            espera.bandas++;
            espera.capa_dibujada = false;
            superponer(capa);
            return;
        }
    }
    espera.firma_dibujada = firma;
    uint64_t t0 = pantallas_reloj();
    espera_componer();
    // Saved before superponer runs, so the clean copy holds the composed picture without
    // animations.
    guardar_limpia();
    espera.composiciones++;
    uint64_t us = pantallas_reloj() - t0;
    // The clock difference is in microseconds: 18400 is over the limit and is logged as 18.4 ms.
    if (us > 15000 && espera.lentos_avisados < 5) {
        espera.lentos_avisados++;
        int32_t w = 0, h = 0;
        lienzo_pixeles(espera.lienzo, &w, &h);
        REG(2, "vista de espera: redibujo de %.1f ms (lienzo %dx%d)", (double)us / 1000, w, h);
    }
    espera.capa_dibujada = false;
    superponer(capa);
}

// Runs once per frame after the redraw and moves estado along. Fading in raises the last argument:
// step 1 gives 25, step 5 gives 127, and step 10 gives 255 and switches to state 2.
void fundir(void) {
    int32_t s = lienzo_escala(espera.lienzo);
    IdImagenHd l = espera.lienzo;
    if (espera.estado == 1) {
        espera.fundido++;
        hd_fijar_imagen_final(l, 0, 0, 320 * s, 240 * s, 255, (int32_t)(255 * espera.fundido / 10));
        if (espera.fundido >= 10) espera.estado = 2;
    } else if (espera.estado == 2) {
        hd_fijar_imagen_final(l, 0, 0, 320 * s, 240 * s, 255, 255);
    } else if (espera.estado == 3) {
        // Fading out lowers the sixth argument instead: step 7 gives 128, and step 14 gives 0,
        // hides the view and removes the full-frame image.
        espera.fundido++;
        hd_fijar_imagen_final(l, 0, 0, 320 * s, 240 * s, (int32_t)(255 - 255 * espera.fundido / 14), 255);
        if (espera.fundido >= 14) {
            espera.estado = 0;
            hd_fijar_imagen_final(0, 0, 0, 0, 0, 0, 0);
        }
    }
}

// Outside the action phase this records which slots are occupied and clears the battle marks.
// During it the record is frozen, so a face-up card that loses its present flag is recognised as
// one that was there before, and espera_celda_casilla keeps showing it.
void marcas_combate(void) {
    bool combate = bus_leer8(espera_cpu(), ESPERA_FASE) == FASE_ACCION;
    for (int s = 0; s < DUELO_CANTIDAD_CASILLAS; s++) {
        uint16_t b = espera_leer16(duelo_dir_casilla(s) + 0x16);
        if (!combate) {
            espera.presente[s] = (b & BANDERA_PRESENTE) != 0;
            espera.en_combate[s] = 0;
        } else if (espera.presente[s] && (b & BANDERA_BOCA_ARRIBA) && !(b & BANDERA_PRESENTE)) {
            espera.en_combate[s] = 1;
        }
    }
}

// The cast makes the 16-bit value signed, so 0xFFFF reads as -1 rather than 65535.
int32_t lp(int p) { return (int16_t)espera_leer16(duelo_dir_jugador(p) + JUGADOR_LP); }

void abrir(int lado, uint16_t botones) {
    static bool dicho = false;
    if (!dicho) REG(2, "vista de espera: se muestra por primera vez (lado %d)", lado & 1);
    dicho = true;
    espera.lado_propio = espera.espectador ? 0 : lado & 1;
    espera.estado = 1;
    espera.fundido = 0;
    // The cursor starts on the first occupied hand cell, or column 0 if the hand is empty. A
    // spectator gets row -1, which matches no cell.
    espera.fila = espera.espectador ? -1 : 4;
    espera.columna = 0;
    for (int k = 0; k < 5 && !espera.espectador; k++)
        if (!espera_celda(4, k).vacia) {
            espera.columna = k;
            break;
        }
    espera.ficha_abierta = false;
    // Buttons already held at opening count as old, since entrada runs later in this same frame
    // and would otherwise take them as presses.
    espera.botones_previos = botones;
    // Zero serves as "nothing drawn yet" and makes the next redibujar compose.
    espera.firma_dibujada = 0;
    espera.huella_mapa = mapa_campo_huella();
    espera_mapa_rehacer();
    // Needed when the view opens in the middle of the action phase, where marcas_combate does not
    // refresh this record itself.
    for (int s = 0; s < DUELO_CANTIDAD_CASILLAS; s++)
        espera.presente[s] = (espera_leer16(duelo_dir_casilla(s) + 0x16) & BANDERA_PRESENTE) != 0;
    for (int p = 0; p < 2; p++) {
        espera.lp_visto[p] = lp(p);
        espera.lp_perdida[p] = 0;
        espera.lp_perdida_cuadro[p] = 0;
    }
    espera_animaciones_abrir();
}

void entrada(uint16_t botones) {
    // Keeps just the buttons that went down this frame: previous 0x10 and current 0x30 leave 0x20.
    uint16_t nuevos = (uint16_t)(botones & ~espera.botones_previos);
    espera.botones_previos = botones;
    if (espera.espectador) return;
    if (!espera.ficha_abierta) {
        if ((nuevos & BOTON_DERECHA) && espera.columna < 4) espera.columna++;
        if ((nuevos & BOTON_IZQUIERDA) && espera.columna > 0) espera.columna--;
        if ((nuevos & BOTON_ARRIBA) && espera.fila > 0) espera.fila--;
        if ((nuevos & BOTON_ABAJO) && espera.fila < 4) espera.fila++;
        // Tested after the movement, so a direction and triangle pressed together open the page of
        // the cell just reached.
        if ((nuevos & BOTON_TRIANGULO) && visible(espera_celda(espera.fila, espera.columna)))
            espera.ficha_abierta = true;
    } else if (nuevos & (BOTON_TRIANGULO | BOTON_CIRCULO | BOTON_CRUZ)) {
        espera.ficha_abierta = false;
    }
}

// FNV-1a constants, but mixing a whole 64-bit value per step instead of a byte. The order of the
// calls changes the result.
struct Fnv {
    uint64_t h = 0xcbf29ce484222325ull;
    void operator()(uint64_t v) {
        h ^= v;
        h *= 0x100000001b3ull;
    }
};

}  // namespace

// ---- Cells ----

CeldaEspera espera_celda_casilla(int32_t casilla, bool propia) {
    CeldaEspera c{};
    c.vacia = true;
    c.propia = propia;
    c.casilla = casilla;
    if (!espera_cpu() || casilla < 0 || casilla >= DUELO_CANTIDAD_CASILLAS) return c;
    uint32_t base = duelo_dir_casilla(casilla);
    uint32_t b = espera_leer16(base + 0x16);
    // A card marked by marcas_combate is treated as present although the game has dropped its
    // flag, provided bit 0x400 is set and 0x8000 is clear.
    if ((b & 0x8400) == 0x400 && espera.en_combate[casilla]) b |= BANDERA_PRESENTE;
    uint32_t carta = espera_leer16(base + 0x0C);
    c.banderas = b;
    if (!(b & BANDERA_PRESENTE) || carta < 1 || carta > CARTAS_JUEGO || espera.destruida[casilla]) return c;
    c.vacia = false;
    c.carta = carta;
    // The two modifiers are signed while the base values are not. With ATK 500 and modifiers -300
    // and -400, bono is -700 and the shown ATK stops at 0 instead of -200.
    c.bono = (int16_t)espera_leer16(base + 0x12) + (int16_t)espera_leer16(base + 0x14);
    int32_t atk = (int32_t)espera_leer16(base + 0x0E) + c.bono, def = (int32_t)espera_leer16(base + 0x10) + c.bono;
    c.atk = atk < 0 ? 0 : atk;
    c.def = def < 0 ? 0 : def;
    // Face-down cards are hidden from the other side, and from a spectator on both sides.
    c.oculta = (b & BANDERA_BOCA_ABAJO) && (!propia || espera.espectador);
    return c;
}

CeldaEspera espera_celda(int32_t fila, int32_t columna) {
    CeldaEspera c{};
    c.vacia = true;
    c.casilla = -1;
    if (!espera_cpu() || fila < 0 || fila > 4 || columna < 0 || columna > 4) return c;
    // Each side has 15 slots, and the rival's rows run right to left. For own side 0, row 0 column
    // 0 is slot 29, row 1 column 4 is slot 20, row 2 column 0 is slot 5 and row 3 column 4 is slot
    // 14.
    int p = espera.lado_propio & 1, q = 1 - p, k = columna;
    switch (fila) {
    case 0: return espera_celda_casilla(15 * q + 10 + (4 - k), false);
    case 1: return espera_celda_casilla(15 * q + 5 + (4 - k), false);
    case 2: return espera_celda_casilla(15 * p + 5 + k, true);
    case 3: return espera_celda_casilla(15 * p + 10 + k, true);
    default: break;
    }
    c.propia = true;
    if (espera.espectador) return c;
    return espera_celda_mano(p, k);
}

CeldaEspera espera_celda_mano(int32_t lado, int32_t k) {
    CeldaEspera c{};
    c.vacia = true;
    c.casilla = -1;
    c.propia = true;
    if (!espera_cpu() || k < 0 || k > 4) return c;
    // The hand holds entry numbers, not card ids: the byte is checked against the entry count
    // before it is used as an index, and the id found there is checked before carta_datos gets it.
    // ATK and DEF are the card's own, without modifiers.
    uint32_t e = bus_leer8(espera_cpu(), duelo_dir_jugador(lado & 1) + JUGADOR_MANO + (uint32_t)k);
    if (e >= (uint32_t)DUELO_CANTIDAD_ENTRADAS) return c;
    uint32_t carta = espera_leer16(duelo_dir_entrada((int)e));
    if (carta < 1 || carta > CARTAS_JUEGO) return c;
    DatosCarta d;
    carta_datos(&d, (int32_t)carta);
    c.vacia = false;
    c.carta = carta;
    c.atk = d.atk;
    c.def = d.def;
    return c;
}

// ---- Signature and composition ----

uint64_t espera_firma(void) {
    // Whatever the picture shows must be mixed in here, or a change to it stays undrawn until
    // something else changes.
    Fnv f;
    for (int fila = 0; fila < 5; fila++)
        for (int col = 0; col < 5; col++) {
            CeldaEspera c = espera_celda(fila, col);
            f(c.vacia ? 0 : c.carta);
            f(c.banderas);
            f((uint32_t)c.atk << 16 | ((uint32_t)c.def & 0xFFFF));
        }
    CpuContexto *ctx = espera_cpu();
    for (int p = 0; p < 2; p++) f(ctx ? espera_leer16(duelo_dir_jugador(p) + JUGADOR_LP) : 0);
    f((uint32_t)espera.fila << 8 | (uint32_t)espera.columna);
    // Packs three facts into one number: page open, side 1 and English give 7; page closed, side 1
    // and Spanish give 2.
    f((uint32_t)((espera.ficha_abierta ? 2 : 0) | (espera.lado_propio & 1)) * 2 | (espera.ingles ? 1 : 0));
    f((uint32_t)espera.huella_mapa);
    f(espera.reloj_segundos >= 0);
    if (espera.espectador) {
        f((uint32_t)(espera_registro_cantidad() * 0x9e3779b1u) ^ (uint32_t)espera_registro_ultima_carta());
        f(ctx ? bus_leer8(ctx, ESPERA_TURNO) : 0);
    }
    int32_t cartas[80], cursor = 0;
    uint8_t abajo[80];
    int32_t lado = espera_menu_lado();
    uint32_t n = 0;
    // The candidates are read just for a spectator or the choosing side; for the other player side
    // and type still count, as the banner depends on them. The countdown is not requested, so it
    // does not alter the signature.
    if (lado >= 0 && (espera.espectador || lado == espera.lado_propio))
        n = espera_menu_opciones(cartas, abajo, 80, &cursor, nullptr, nullptr);
    // The returned total can exceed the 80 entries that were filled.
    if (n > 80) n = 80;
    f(n);
    f((uint32_t)cursor);
    f((uint32_t)lado);
    f((uint32_t)espera_menu_tipo());
    f((uint32_t)espera_menu_juego());
    for (uint32_t k = 0; k < n; k++) f((uint32_t)cartas[k] * 2 | (abajo[k] ? 1 : 0));
    // Slots 0 to 4 belong to no displayed row. Destroyed mark 1, a recent appearance and an
    // attacker give (1 | 16) * 16 + 1 = 273.
    for (int s = 5; s < DUELO_CANTIDAD_CASILLAS; s++)
        f((uint32_t)(espera.destruida[s] | (espera_aparece_reciente(s) ? 16 : 0)) * 16 + espera_ataque_atacante(s));
    return f.h;
}

IdImagenHd espera_lienzo(void) { return espera.lienzo; }

// ---- The per-frame step ----

int32_t espera_cuadro(int mostrar, int lado, uint16_t botones) {
    // Returns -1 when the view was requested but cannot be shown, 0 when it is not up, and 1 while
    // it is up, fade-out included.
    if (!espera_cpu()) return mostrar ? -1 : 0;
    if (espera.espectador) mostrar = 1, lado = 0, botones = 0;
    else espera_registro_lado(lado);
    espera.ingles = plataforma_idioma_ingles() != 0;
    // Comes before the OpenGL check, so the log keeps following the duel even when nothing can be
    // drawn.
    espera_registro_cuadro();
    if (!pantallas_con_opengl()) return mostrar ? -1 : 0;
    // With the mod layer off no packs were loaded, so nobody hands the canvas's pixels
    // to the renderer: a view nobody sees would leave the rival's turn uncovered.
    const uint8_t *(*directo)(IdImagenHd, int32_t *, int32_t *) = nullptr;
    hd_proveedores(nullptr, nullptr, &directo);
    if (!directo) hd_fijar_proveedor_directo(packs_proveedor_directo);
    if (espera.estado == 0 && !mostrar) {
        espera_capa_juego();
        return 0;
    }
    espera_capa_ocultar();
    if (!espera.lienzo) {
        espera.lienzo = lienzo_pantalla(4);
        if (!espera.lienzo) return mostrar ? -1 : 0;
    }
    bool entrada_sigue = true;
    if (espera.estado != 0 && !mostrar) {
        // The step count restarts just once, on entering the fade-out; restarting it each frame
        // would keep the fade from finishing.
        if (espera.estado != 3) espera.estado = 3, espera.fundido = 0;
        entrada_sigue = false;
    } else if (espera.estado == 3) {
        // A new request during the fade-out returns straight to fully shown, skipping abrir, so
        // the cursor stays where it was.
        espera.estado = 2;
    } else if (espera.estado == 0) {
        abrir(lado, botones);
    }
    if (entrada_sigue) entrada(botones);
    espera.cuadro++;
    if (espera.cuadro % 30 == 0) {
        uint64_t h = mapa_campo_huella();
        if (h != espera.huella_mapa || !espera.mapa) {
            bool faltaba = !espera.mapa;
            espera.huella_mapa = h;
            espera_mapa_rehacer();
            // A changed hash already alters the signature. If the map was merely missing the hash
            // may be the same, so the redraw is forced.
            if (faltaba && espera.mapa) espera.firma_dibujada = 0;
        }
    }
    // These three steps update marks that the cells and the signature read, so they go before
    // redibujar.
    marcas_combate();
    espera_combate();
    espera_campo_diferencias(false);
    for (int p = 0; p < 2; p++) {
        int32_t v = lp(p);
        // A drop from 8000 to 6500 records a loss of 1500 and the frame it happened. Gains record
        // nothing, and during the fade-in the value is followed without reporting a loss.
        if (v < espera.lp_visto[p] && espera.estado != 1) {
            espera.lp_perdida[p] = espera.lp_visto[p] - v;
            espera.lp_perdida_cuadro[p] = espera.cuadro;
        }
        espera.lp_visto[p] = v;
    }
    redibujar();
    fundir();
    return espera.estado != 0;
}

int espera_activa(void) { return espera.estado != 0 && espera_animando(); }

void espera_reloj(int32_t segundos, int propio) {
    espera.reloj_segundos = segundos;
    espera.reloj_propio = propio != 0;
}

void espera_espectador(int activo) {
    espera.espectador = activo != 0;
    espera_registro_limpiar();
}

void espera_cerrar(void) {
    uint32_t id = 0;
    // The full-frame image is removed only if it is this view's canvas, so another screen's image
    // stays in place.
    if (hd_imagen_final(&id, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr) && id && id == espera.lienzo)
        hd_fijar_imagen_final(0, 0, 0, 0, 0, 0, 0);
    lienzo_liberar(espera.lienzo);
    free(espera.copia_limpia);
    free(espera.mapa);
    espera_disposicion_liberar();
    espera_animaciones_liberar();
    espera_registro_limpiar();
    espera_ficha_cerrar();
    espera_ficha_juego(0);
    espera_capa_cerrar();
    uint32_t lentos = espera.lentos_avisados;
    // Zeroing the record drops its pointers, so the frees above must come first.
    espera = EstadoEspera{};
    espera.reloj_segundos = espera.reloj_dibujado = -1;
    espera.fondo_viejo = true;
    espera.lentos_avisados = lentos;  // at most 5 slow lines in a run
}

// Returns how many zones were written, or -1 when there is nothing to report or no room for the
// answer.
int32_t espera_zonas_tapar(ZonaTapar *zonas, int32_t maximo, bool *mostrada) {
    if (mostrada) *mostrada = false;
    if (!espera_cpu() || espera.espectador) return -1;
    // The game view's card page or the game's own held info screen: a card fills the
    // whole picture, whether the wait view is up or not.
    if (espera_ficha_tapa(nullptr) && maximo >= 1 && zonas) {
        zonas[0] = {0, 0, 320, 240, 1};
        return 1;
    }
    if (espera.estado == 0 || maximo < 3 || !zonas) return -1;
    if (mostrada) *mostrada = espera.estado == 1 || espera.estado == 2;
    auto zona = [&](int i, float x, float y, float w, float h, int32_t cartas) { zonas[i] = {x, y, w, h, cartas}; };
    // With no arrays and a maximum of 0 this merely counts the options; one is enough to cover the
    // whole picture.
    if (espera_menu_lado() == espera.lado_propio &&
        espera_menu_opciones(nullptr, nullptr, 0, nullptr, nullptr, nullptr) >= 1) {
        zona(0, 0, 0, 320, 240, 1);
        return 1;
    }
    CeldaEspera c = espera_celda(espera.fila, espera.columna);
    // Secret means a card in the own hand or an own face-down card. The hand strip, y 167 to 218,
    // is listed in any case; the other two zones are added for a secret card under the cursor.
    bool secreta = !c.vacia && (espera.fila == 4 || (c.propia && (c.banderas & BANDERA_BOCA_ABAJO)));
    if (espera.ficha_abierta && secreta) {
        zona(0, 0, 0, 320, 240, 1);
        return 1;
    }
    zona(0, 0, 167, 320, 51, 5);
    if (!secreta) return 1;
    zona(1, 4, 216, 312, 23, 0);
    zona(2, 185, 7, 110, 117, 1);
    return 3;
}

// The values are given by position, so their order must match the fields of VistaEsperaPrueba.
void espera_prueba_leer(VistaEsperaPrueba *v) {
    *v = VistaEsperaPrueba{espera.estado,        espera.fundido,        espera.fila,          espera.columna,
                           espera.ficha_abierta, espera.lienzo,         espera.composiciones, espera.bandas,
                           {espera.lp_perdida[0], espera.lp_perdida[1]}, espera.lentos_avisados};
}
