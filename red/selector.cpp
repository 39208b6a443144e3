// The deck selector before an online duel. It draws through the loading curtain's
// extra-drawing slot: a header canvas (title, seconds, help) redrawn only when the
// seconds change, and two canvases per slot (frame and label) built once per run.
#include "red/selector.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "hd/medios.h"
#include "mods/duelo.h"
#include "mods/imagenes.h"
#include "mods/json.h"
#include "mods/mods.h"
#include "nucleo/registro.h"
#include "plataforma/config.h"
#include "plataforma/plataforma.h"
#include "red/interno.h"
#include "red/pantallas/pantallas.h"

// Lets the player pick one of the offered decks with the pad, within a time limit, while the
// loading curtain is up. The caller repeats baraja_elegir: its first step reads the list, checks
// each deck against the save and builds the canvases, later ones follow the pad until a choice is
// recorded. Drawing runs apart, through the curtain's hook, and reads the same static sel. After
// the decision, baraja_elegida hands over the cards, while further calls to baraja_elegir release
// the canvases.
static const char ETIQUETA[] = "selector";

constexpr uint32_t PAD_IZQUIERDA = 0x0080, PAD_DERECHA = 0x0020, PAD_CRUZ = 0x4000, PAD_CIRCULO = 0x2000;
// Longer than the 0.6 s fade-out in baraja_dibujar, so the canvases are still there until the
// picture has faded.
constexpr uint64_t LIBERAR_TRAS_US = 700000;

static struct {
    uint32_t estado;  // 0 not started, 1 on screen, 2 decided
    uint32_t cursor;
    // Slot numbers from 0; a negative one means no deck.
    int32_t elegida, ultima;
    uint64_t inicio, decision;
    uint16_t pad_previo;
    // The number now painted on the header; -1 forces the first painting.
    int32_t segundos_dibujados;
    IdImagenHd cabecera;
    float limite;
    uint32_t cabeceras;
    // In each slot, valida means the entry was read whole, and usable that the save also has its
    // cards.
    BarajaOfrecida barajas[BARAJAS_OFRECIDAS];
} sel;

static bool ingles(void) { return plataforma_idioma_ingles() != 0; }
static uint64_t ahora(void) { return pantallas_reloj(); }
static float segundos_desde(uint64_t t) { return (float)((double)(ahora() - t) / 1e6); }

// ---- Offered decks ----

static void leer_baraja(const ValorJson *e, BarajaOfrecida &b) {
    const ValorJson *c = json_miembro(e, "c");
    // The list must hold exactly BARAJA_CARTAS numbers from 1 to CARTAS_JUEGO. Any failure returns
    // before valida is set, so a half-filled slot is treated as empty.
    if (!c || !json_es_tipo(c, JSON_LISTA) || json_largo(c) != BARAJA_CARTAS) return;
    for (uint32_t i = 0; i < BARAJA_CARTAS; i++) {
        const ValorJson *v = json_elemento(c, i);
        if (!json_es_tipo(v, JSON_NUMERO)) return;
        int64_t id = json_entero(v, 0);
        if (id < 1 || id > CARTAS_JUEGO) return;
        b.cartas[i] = (uint16_t)id;
    }
    const char *n = json_texto(json_miembro(e, "n"), "");
    // A cut through a character would show as garbage in the game font.
    red_nombre_limpio(b.nombre, sizeof b.nombre, n, strlen(n));
    int64_t r = json_entero(json_miembro(e, "r"), 0);
    // A missing or out-of-range cover falls back to the deck's first card.
    b.portada = r >= 1 && r <= CARTAS_JUEGO ? (uint16_t)r : b.cartas[0];
    b.valida = 1;
}

// Fills sel.barajas without clearing it first; empezar does that. On a missing or unreadable list
// the slots stay as they were.
void baraja_leer_lista(void) {
    sel.ultima = config_entero("RIVAL_BARAJA_ULTIMA", -1);
    const char *t = config_texto("RIVAL_BARAJAS");
    if (!t || !*t) return;
    char error[200] = "";
    DocumentoJson *doc = json_leer_texto(t, strlen(t), error, sizeof error);
    if (!doc) {
        REG(0, "barajas: no se pudieron leer (%s)", error);
        return;
    }
    const ValorJson *raiz = json_raiz(doc);
    uint32_t n = json_es_tipo(raiz, JSON_LISTA) ? json_largo(raiz) : 0;
    // The position in the list is the slot number: a bad entry leaves its own slot empty and does
    // not shift the others. Entries beyond the last slot are ignored.
    for (uint32_t i = 0; i < n && i < BARAJAS_OFRECIDAS; i++) {
        const ValorJson *e = json_elemento(raiz, i);
        if (json_es_tipo(e, JSON_OBJETO)) leer_baraja(e, sel.barajas[i]);
    }
    json_liberar(doc);
}

// Returns 1 if the save holds enough copies of each card. With two copies outside the deck and one
// in it, a deck asking for three passes and one asking for four fails. Without a context no copies
// are counted, so the check fails.
int baraja_revisar(CpuContexto *ctx, const BarajaOfrecida &b) {
    // Both settings are needed to skip the check.
    if (config_bool("EDITOR_VIVO", 0) && config_bool("RIVAL_BARAJAS_SIN_REVISAR", 0)) return 1;
    // The save's copies: those kept outside the deck plus those in it.
    uint8_t hay[CARTAS_JUEGO + 1] = {};
    if (ctx) {
        for (int c = 1; c <= CARTAS_JUEGO; c++) hay[c] = (uint8_t)duelo_poseidas(ctx, c);
        for (int i = 0; i < PARTIDA_CARTAS_MAZO; i++) {
            uint32_t c = duelo_partida_mazo(ctx, i);
            // The id is checked before it is used as an index, and the count stops at 255 because
            // one more would wrap it to 0.
            if (c >= 1 && c <= (uint32_t)CARTAS_JUEGO && hay[c] < 255) hay[c]++;
        }
    }
    for (uint16_t c : b.cartas) {
        if (!hay[c]) {
            REG(1, "«%s»: falta la carta %d (o tiene más copias de las que hay en la partida)", b.nombre, (int)c);
            return 0;
        }
        // Each card uses up one copy, so repeated cards are counted too.
        hay[c]--;
    }
    return 1;
}

// Looks in the given direction, wrapping round, for the next usable slot; if there is no other,
// the cursor stays. The remainder of a negative number is negative, hence the second one: with 5
// slots, 0 and -1 give (-1 + 5) % 5 = 4.
uint32_t baraja_siguiente(uint32_t cursor, int direccion) {
    for (int k = 1; k < BARAJAS_OFRECIDAS; k++) {
        uint32_t i = (uint32_t)(((int)cursor + k * direccion) % BARAJAS_OFRECIDAS + BARAJAS_OFRECIDAS) % BARAJAS_OFRECIDAS;
        if (sel.barajas[i].usable) return i;
    }
    return cursor;
}

// Ends the selection: state 2 and the decision time start the fade-out. The file keeps the slot
// counted from 0 and the log shows it from 1, so index 2 is "slot=2" and deck 3.
void baraja_guardar_eleccion(int32_t indice, const char *motivo) {
    sel.elegida = indice;
    sel.estado = 2;
    sel.decision = ahora();
    const char *nombre = indice >= 0 && indice < BARAJAS_OFRECIDAS ? sel.barajas[indice].nombre : "";
    REG(2, "baraja %d «%s» (%s)", indice + 1, nombre, motivo);
    char ruta[1100], texto[32];
    snprintf(ruta, sizeof ruta, "%s/baraja-elegida.txt", red_carpeta());
    int n = snprintf(texto, sizeof texto, "slot=%d\n", indice);
    // The launcher offers this choice next time: a lost write is worth a line.
    if (red_escribir_archivo(ruta, texto, (size_t)n) != 0) REG(0, "no se pudo escribir %s", ruta);
}

// ---- Canvases ----

static IdImagenHd dibujar_marco(const BarajaOfrecida &b, int numero) {
    // Five times the card's size on screen, 48 by 67.2, and the same size as the label canvas, so
    // both line up when drawn in one place.
    IdImagenHd l = lienzo_crear(240, 336);
    if (!l) return 0;
    bool u = b.usable;
    lienzo_llenar(l, 0);
    lienzo_rectangulo(l, 0, 0, 240, 336, 24, u ? 0x1D140AFFu : 0x1E2230FFu, u ? 0x0A0704FFu : 0x0C0F16FFu);
    lienzo_rectangulo(l, 0, 0, 240, 52, 20, u ? 0xDCAB4EFFu : 0x3A4256FFu, u ? 0x8A5A16FFu : 0x232838FFu);
    lienzo_rectangulo(l, 0, 48, 240, 4, 0, 0x2A1A08FFu, 0x2A1A08FFu);
    lienzo_rectangulo(l, 96, 48, 48, 12, 6, 0x2A1A08FFu, 0x2A1A08FFu);
    char t[8];
    snprintf(t, sizeof t, "%d", numero);
    texto_dibujar(l, 18, 14, 24, 0x2A1A08FFu, 255, t);
    // An empty slot gets a plus sign made of two bars centred on (120, 190).
    if (!b.valida) {
        lienzo_rectangulo(l, 117, 170, 6, 40, 3, 0x6A5A3AFFu, 0x6A5A3AFFu);
        lienzo_rectangulo(l, 100, 187, 40, 6, 3, 0x6A5A3AFFu, 0x6A5A3AFFu);
    }
    lienzo_subir(l);
    return l;
}

// The label is a separate canvas because baraja_dibujar puts the cover between it and the frame.
// Its upper part stays transparent, and a shade that darkens downwards sits behind the name.
IdImagenHd baraja_dibujar_carta(const BarajaOfrecida &b) {
    IdImagenHd l = lienzo_crear(240, 336);
    if (!l) return 0;
    bool u = b.usable;
    lienzo_llenar(l, 0);
    lienzo_rectangulo(l, 2, 141.12f, 236, 192.88f, 0, 0x08060300u, 0x080603F4u);
    const char *nombre = b.valida ? b.nombre : ingles() ? "New deck" : "Nueva baraja";
    // The size drops from 30 until the name fits in 212 of the 240 pixels, but not below 14, where
    // a very long name may still overflow. Since y is 306 - tam, the lower edge stays put as the
    // text shrinks.
    float tam = 30;
    while (tam > 14 && texto_ancho(tam, nombre) > 212) tam -= 1;
    float x = 120 - texto_ancho(tam, nombre) / 2, y = 306 - tam;
    texto_dibujar(l, x + 2, y + 3, tam, 0x000000E0u, 255, nombre);
    texto_dibujar(l, x, y, tam, u ? 0xFFF3C9FFu : 0xC3C8D6FFu, 255, nombre);
    if (b.valida && !u) espera_texto_centrado(l, 120, 170, 22, 0xFF9B9BFFu, ingles() ? "Incomplete" : "Incompleta");
    lienzo_marco(l, 0, 0, 240, 336, 4, u ? 0xC9963AFFu : 0x3A4256FFu);
    lienzo_subir(l);
    return l;
}

static void cabecera_dibujar(int32_t segundos) {
    // The canvas is created once and repainted later; if creation fails, the next change of
    // seconds tries again.
    if (!sel.cabecera) sel.cabecera = lienzo_pantalla(4);
    if (!sel.cabecera) return;
    sel.cabeceras++;
    lienzo_llenar(sel.cabecera, 0);
    espera_texto_centrado(sel.cabecera, 160, 30, 14, 0xF2C86BFFu, ingles() ? "CHOOSE YOUR DECK" : "ELIGE TU BARAJA");
    char t[16];
    snprintf(t, sizeof t, "%d", segundos);
    espera_texto_centrado(sel.cabecera, 160, 178, 11, 0xF3EBD8FFu, t);
    espera_texto_centrado(sel.cabecera, 160, 206, 7, 0xCFC6B4FFu,
                          ingles() ? "Move to choose      X to confirm" : "Mueve para elegir      X para aceptar");
    lienzo_subir(sel.cabecera);
}

// Handles are set to 0 after release, so a second call does not release the same canvas twice. The
// cover images come from packs_imagen and are not released here.
static void liberar_lienzos(void) {
    for (BarajaOfrecida &b : sel.barajas) {
        lienzo_liberar(b.marco), lienzo_liberar(b.etiqueta);
        b.marco = b.etiqueta = 0;
    }
    lienzo_liberar(sel.cabecera);
    sel.cabecera = 0;
}

static int32_t truncar(float v) { return v <= 0 ? 0 : (int32_t)v; }

// The cover fills the card's art box without distortion: the longer way is cut
// equally on both sides.
static void dibujar_portada(const BarajaOfrecida &b, float cx, float cy, float k, int32_t alfa) {
    // portada leaves both sizes at 0 when there is no image, which also keeps the divisions below
    // from dividing by zero.
    if (!b.imagen || b.imagen_ancho <= 0 || b.imagen_alto <= 0) return;
    // The box in canvas pixels is 236 by 282, centred at height 193, so it runs from 52, just
    // under the coloured band, to 334. It scales with k like the card.
    float w = 48 * k * 236 / 240, h = 67.2f * k * 282 / 336;
    float y = cy - 67.2f * k / 2 + 67.2f * k * 193 / 336;
    float caja = w / h, imagen = (float)b.imagen_ancho / (float)b.imagen_alto;
    float s0 = 0, t0 = 0, s1 = 1, t1 = 1;
    // If the image is twice as wide in proportion as the box, s0 = (1 - 0.5) / 2 = 0.25 and s1 =
    // 0.75: the middle half is shown.
    if (imagen > caja) s0 = (1 - caja / imagen) / 2, s1 = 1 - s0;
    else t0 = (1 - imagen / caja) / 2, t1 = 1 - t0;
    cortina_dibujar(b.imagen, cx, y, w, h, s0, t0, s1, t1, alfa, 128);
}

// Called by the curtain with its own opacity, which is multiplied by a 0.45 s fade-in and, once
// decided, by a 0.6 s fade-out. Later calls paint over earlier ones, so the order is background,
// header, bar, cards.
void baraja_dibujar(int32_t alfa) {
    float t = segundos_desde(sel.inicio);
    float f = sel.estado == 2 ? pantallas_suave(segundos_desde(sel.decision) / 0.6f) : 0;
    int32_t a = truncar((float)alfa * pantallas_suave(t / 0.45f) * (1 - f));
    if (a < 1) return;
    // Rounded up: with 14.2 s left it shows 15, and 0 appears only when time is up.
    int32_t quedan = (int32_t)std::ceil(sel.limite - t);
    if (quedan < 0) quedan = 0;
    if (quedan != sel.segundos_dibujados) {
        sel.segundos_dibujados = quedan;
        cabecera_dibujar(quedan);
    }
    float A = (float)a;
    cortina_dibujar(cortina_lienzo_fondo(), 160, 120, 330, 250, 0, 0, 1, 1, truncar(0.72f * A), 128);
    if (sel.cabecera) {
        // Three strips of the header canvas are drawn, each at the place where its text was
        // painted on a 320 by 240 screen. Here 0.1875 to 0.8125 is x 60 to 260, and 0.12083333 to
        // 0.1875 is y 29 to 45, centred on (160, 37). Moving a text in cabecera_dibujar means
        // moving its strip as well.
        cortina_dibujar(sel.cabecera, 160, 37, 200, 16, 0.1875f, 0.12083333f, 0.8125f, 0.1875f, a, 128);
        cortina_dibujar(sel.cabecera, 160, 184, 40, 14, 0.4375f, 0.7375f, 0.5625f, 0.79583335f, a, 128);
        cortina_dibujar(sel.cabecera, 160, 210, 200, 10, 0.1875f, 0.8541667f, 0.8125f, 0.8958333f, truncar(0.85f * A),
                        128);
    }
    // Shrinks evenly with time: 7.5 s into 15 the bar is 100 wide. It vanishes on the decision.
    float barra = sel.estado == 2 ? 0 : 1 - t / sel.limite;
    if (barra < 0) barra = 0;
    cortina_dibujar(cortina_lienzo_logo(), 160, 196, 200 * barra, 1.4f, 0, 0, 1, 1, truncar(0.8f * A), 128);
    bool cursor_usable = sel.barajas[sel.cursor].usable;
    for (uint32_t i = 0; i < BARAJAS_OFRECIDAS; i++) {
        const BarajaOfrecida &b = sel.barajas[i];
        bool es_cursor = i == sel.cursor;
        // Cards enter one after another, 0.06 s apart: for slot 3 the argument passes 0 at 0.18 s
        // and 1 at 0.58 s, while the card rises 14 units.
        float p = pantallas_suave((t - 0.06f * (float)i) / 0.4f);
        float cx = 40 + 60 * (float)i, cy = 112 + 14 * (1 - p) - (es_cursor ? 4 : 0);
        float k = es_cursor ? 1.16f + 0.02f * std::sin(4 * t) : 1;
        // The other cards are dimmed only when the cursor is on a usable deck.
        float sa = p * A * (!es_cursor && cursor_usable ? 0.62f : 1);
        if (es_cursor && b.usable) {
            // The glow pulses while choosing and stays at full strength after the decision. It is
            // drawn before the frame, so it shows around the card.
            float g = sel.estado == 2 ? 1 : 0.5f * std::sin(3.2f * t) + 0.5f;
            cortina_dibujar(cortina_lienzo_logo(), cx, cy, 48 * k + 5, 67.2f * k + 5, 0, 0, 1, 1,
                            truncar((0.35f * g + 0.25f) * sa), 128);
        }
        cortina_dibujar(b.marco, cx, cy, 48 * k, 67.2f * k, 0, 0, 1, 1, truncar(sa), 128);
        if (b.valida && b.usable) dibujar_portada(b, cx, cy, k, truncar(sa));
        cortina_dibujar(b.etiqueta, cx, cy, 48 * k, 67.2f * k, 0, 0, 1, 1, truncar(sa), 128);
    }
}

static void dibujo_extra(int32_t alfa) { baraja_dibujar(alfa); }

// Card 7 is looked up as images/cards/0007.jpg and then as 0007.small.jpg.
static void portada(BarajaOfrecida &b) {
    char ruta[64];
    snprintf(ruta, sizeof ruta, "images/cards/%04d.jpg", (int)b.portada);
    IdImagenHd id = packs_imagen(ruta);
    if (!id) {
        snprintf(ruta, sizeof ruta, "images/cards/%04d.small.jpg", (int)b.portada);
        id = packs_imagen(ruta);
    }
    b.imagen = id;
    if (!id || packs_imagen_tamano(id, &b.imagen_ancho, &b.imagen_alto) != 0) b.imagen_ancho = b.imagen_alto = 0;
}

// ---- The step ----

static float limite_segundos(void) {
    const char *s = config_texto("RIVAL_SELECTOR_SEG");
    float v = s ? strtof(s, nullptr) : 0;
    // The setting counts only with EDITOR_VIVO on and a value above 0; otherwise the limit is 15
    // s.
    return config_bool("EDITOR_VIVO", 0) && v > 0 ? v : 15;
}

// Returns 1 to be called again and 0 when there is nothing to show. Both ways of returning 0 leave
// the state decided.
static int empezar(uint16_t pad) {
    // The state stays 0 during this wait, so the next call comes back here. With no decks listed
    // there is no wait.
    if (cortina_abierta() && cortina_segundos() < 3) {
        const char *t = config_texto("RIVAL_BARAJAS");
        if (t && *t) return 1;  // the curtain settles first
    }
    // Must come before the memset, which would wipe the handles and leave the canvases unreleased.
    liberar_lienzos();
    memset(&sel, 0, sizeof sel);
    sel.limite = limite_segundos();
    sel.elegida = -1;
    baraja_leer_lista();
    int usables = 0, primera = -1;
    for (int i = 0; i < BARAJAS_OFRECIDAS; i++) {
        BarajaOfrecida &b = sel.barajas[i];
        b.usable = b.valida && baraja_revisar(mods_contexto, b);
        if (b.usable && usables++ == 0) primera = i;
    }
    if (!usables) {
        // elegida stays at -1, so baraja_elegida returns 0 and no choice is written to the file.
        sel.estado = 2;
        REG(2, "sin barajas armadas que valgan: la de la partida");
        return 0;
    }
    // Starts on the deck used last if it is still usable, otherwise on the first usable one.
    int inicio = sel.ultima >= 0 && sel.ultima < BARAJAS_OFRECIDAS && sel.barajas[sel.ultima].usable ? sel.ultima
                                                                                                      : primera;
    if (!cortina_abierta()) {
        baraja_guardar_eleccion(inicio, "sin pantalla: la última usada");
        return 0;
    }
    for (int i = 0; i < BARAJAS_OFRECIDAS; i++) {
        BarajaOfrecida &b = sel.barajas[i];
        b.marco = dibujar_marco(b, i + 1);
        b.etiqueta = baraja_dibujar_carta(b);
        if (b.valida) portada(b);
    }
    // Buttons already held at this point do not count as presses.
    sel.pad_previo = pad;
    sel.cursor = (uint32_t)inicio;
    sel.segundos_dibujados = -1;
    sel.inicio = ahora();
    sel.estado = 1;
    // Hooked last, once the canvases, the cursor and the start time are ready for drawing.
    cortina_dibujo_extra = dibujo_extra;
    REG(2, "%d barajas que valen; empieza en la %d", usables, inicio + 1);
    return 1;
}

// One step per call: 1 means keep calling, 0 that the choice is settled. The call that decides
// still returns 1. Later calls have work to do as well, since they release the canvases.
int baraja_elegir(uint16_t pad) {
    switch (sel.estado) {
    case 0:
        return empezar(pad);
    case 1: {
        // Keeps the bits that were up in the previous call: with left held (0x0080), a pad of
        // 0x4080 gives 0x4000, just the confirm press.
        uint16_t nuevos = (uint16_t)(pad & ~sel.pad_previo);
        sel.pad_previo = pad;
        if (nuevos & PAD_IZQUIERDA) sel.cursor = baraja_siguiente(sel.cursor, -1);
        if (nuevos & PAD_DERECHA) sel.cursor = baraja_siguiente(sel.cursor, +1);
        // Moves are applied first, so a press of both confirms the new slot. A confirm in the same
        // call as the time limit wins.
        if (nuevos & (PAD_CRUZ | PAD_CIRCULO)) baraja_guardar_eleccion((int32_t)sel.cursor, "elegida");
        else if (segundos_desde(sel.inicio) >= sel.limite) {
            // On timeout the deck used last is preferred to the one under the cursor.
            bool ultima = sel.ultima >= 0 && sel.ultima < BARAJAS_OFRECIDAS && sel.barajas[sel.ultima].usable;
            baraja_guardar_eleccion(ultima ? sel.ultima : (int32_t)sel.cursor, "se acabó el tiempo");
        }
        return 1;
    }
    default:
        // The hook is removed before the canvases it draws are released, and only if it is still
        // ours.
        if (cortina_dibujo_extra == dibujo_extra && ahora() - sel.decision > LIBERAR_TRAS_US) {
            cortina_dibujo_extra = nullptr;
            liberar_lienzos();
        }
        return 0;
    }
}

// Copies the cards and returns 1 once a usable deck is decided; otherwise returns 0 and leaves
// cartas untouched.
int baraja_elegida(uint16_t cartas[BARAJA_CARTAS]) {
    if (sel.estado != 2 || sel.elegida < 0 || sel.elegida >= BARAJAS_OFRECIDAS || !sel.barajas[sel.elegida].usable)
        return 0;
    memcpy(cartas, sel.barajas[sel.elegida].cartas, sizeof sel.barajas[0].cartas);
    return 1;
}

void baraja_prueba_leer(SelectorPrueba *s) {
    *s = SelectorPrueba{sel.estado, sel.cursor, sel.elegida, sel.ultima, sel.limite,
                        sel.segundos_dibujados, sel.cabeceras, sel.cabecera, sel.barajas};
}

// Returns to state 0, so the next baraja_elegir starts from the beginning. The order matters: hook
// off, canvases released, then the handles cleared. elegida goes back to -1 because 0 is a real
// slot.
void baraja_reiniciar(void) {
    if (cortina_dibujo_extra == dibujo_extra) cortina_dibujo_extra = nullptr;
    liberar_lienzos();
    memset(&sel, 0, sizeof sel);
    sel.elegida = -1;
}
