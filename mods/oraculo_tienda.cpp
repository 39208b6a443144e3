// The Oracle shop: buying orbs with the save's stars, putting owned effects on cards of
// the saved deck and taking them off, the shop's messages, the screen states driven by
// port 0's pad, the fades and the sounds. Every change of the owned table is written
// with a save at once and undone in memory when that fails.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "campo/cartas.h"
#include "gpu/gpu.h"
#include "hd/medios.h"
#include "mods/autoguardado.h"
#include "mods/duelo.h"
#include "mods/funciones.h"
#include "mods/mods.h"
#include "mods/oraculo.h"
#include "mods/packs.h"
#include "nucleo/bus.h"
#include "nucleo/memx.h"
#include "nucleo/registro.h"
#include "plataforma/config.h"
#include "plataforma/plataforma.h"
#include "red/red.h"

// Runs the shop as a numbered screen state in oraculo_tienda. The pad filter stores port 0's
// buttons, and oraculo_tienda_cuadro turns them into presses once per frame and steps the current
// screen: 1 fades in, 2 picks and buys, 3 to 5 reveal the purchase, 6 and 7 fade out, 8 lists
// owned effects and 9 chooses a deck card. Buying, putting on and taking off check everything
// first, change memory, save, and restore the old values if the save fails. Opening must come
// first, since it loads the owned table.
static const char ETIQUETA[] = "mods";

TiendaOraculo oraculo_tienda;

static constexpr uint32_t ESTRELLAS = JUEGO_PARTIDA + PARTIDA_ESTRELLAS;
static constexpr uint32_t RUTINA_SONIDO = 0x80048658u;
static constexpr uint32_t CUADROS_MENSAJE = 150;

// ---- Texts (es, en, pt: the order of oraculo_idioma) ----

enum TextoTienda : int {
    // These values index the rows of TEXTOS, so both lists must keep the same order; T_CANTIDAD
    // stays last because it sizes the table.
    T_SIN_EFECTOS, T_POCAS_ESTRELLAS, T_LLENO, T_SIN_PARTIDA, T_NO_GUARDADO, T_NO_MONSTRUO, T_YA_ESTA, T_YA_LO_TIENE,
    T_TRES, T_PUESTO, T_QUITADO, T_LIBRE, T_FUERA, T_CANTIDAD
};
static const char *const TEXTOS[T_CANTIDAD][3] = {
    {"Este orbe todavía no tiene efectos", "This orb has no effects yet", "Este orbe ainda não tem efeitos"},
    {"No tienes estrellas suficientes", "Not enough stars", "Estrelas insuficientes"},
    {"Ya no caben más efectos", "No room for more effects", "Não cabem mais efeitos"},
    {"Guarda tu partida primero (SAVE)", "Save your game first (SAVE)", "Salve seu jogo primeiro (SAVE)"},
    {"No se pudo guardar la partida", "Could not save the game", "Não foi possível salvar o jogo"},
    {"Sólo se ponen en monstruos", "Monsters only", "Só em monstros"},
    {"Ya está en esa carta", "Already on that card", "Já está nessa carta"},
    {"Esa carta ya tiene ese efecto", "That card already has it", "Essa carta já tem esse efeito"},
    {"Esa carta ya tiene 3 efectos", "That card already has 3 effects", "Essa carta já tem 3 efeitos"},
    {"Puesto en %s", "Put on %s", "Colocado em %s"},
    {"Quitado: queda libre", "Removed: it's free again", "Retirado: ficou livre"},
    {"Libre", "Free", "Livre"},
    {"(fuera del mazo)", "(not in deck)", "(fora do baralho)"},
};
static const char *texto(int t) { return TEXTOS[t][oraculo_idioma()]; }

void oraculo_mensaje(const char *formato, ...) {
    TiendaOraculo &o = oraculo_tienda;
    va_list a;
    va_start(a, formato);
    vsnprintf(o.mensaje, sizeof o.mensaje, formato, a);
    va_end(a);
    // The end is measured in shop frames, which advance only while the shop is open. A message set
    // at frame 40 ends at 190, so frame 189 is the last to show it.
    o.mensaje_fin = o.cuadro_tienda + CUADROS_MENSAJE;
}

const char *oraculo_mensaje_activo(void) {
    const TiendaOraculo &o = oraculo_tienda;
    return o.mensaje[0] && o.cuadro_tienda < o.mensaje_fin ? o.mensaje : "";
}

// ---- Stars ----

uint32_t oraculo_estrellas(void) { return mods_contexto ? bus_leer32(mods_contexto, ESTRELLAS) : 0; }
static void fijar_estrellas(uint32_t n) {
    if (mods_contexto) bus_escribir32(mods_contexto, ESTRELLAS, n);
}

// Both sides widened: the stars are a u32 and a price may reach INT32_MAX.
int oraculo_alcanza(uint32_t estrellas, int32_t precio) { return (int64_t)estrellas >= (int64_t)precio; }

// ---- Game sounds ----

void oraculo_sonido_juego(int n) {
    if (mods_contexto) mods_llamar_juego_protegido(mods_contexto, RUTINA_SONIDO, (uint32_t)n, 255, 0);
}

// oraculo_sonido plays and loads through these two pointers, so assigning others redirects the
// shop's own sounds without touching the game's.
void (*oraculo_tocar_sonido)(int sonido, int volumen) = sonidos_tocar;
int (*oraculo_cargar_sonido)(const char *ruta) = sonidos_cargar;

int oraculo_sonido(int n, int volumen) {
    TiendaOraculo &o = oraculo_tienda;
    if (n < 0 || n > 2) return 0;
    // The three sounds are loaded together on first use. One with no path or a failed load stays
    // silent until oraculo_olvidar_sonidos clears the flag, and the 0 returned for it lets the
    // caller play a game sound instead.
    if (!o.sonidos_cargados) {
        for (int i = 0; i < 3; i++)
            o.sonidos[i] = oraculo_catalogo.sonidos[i][0] ? oraculo_cargar_sonido(oraculo_catalogo.sonidos[i]) : 0;
        o.sonidos_cargados = 1;
    }
    if (o.sonidos[n] <= 0) return 0;
    oraculo_tocar_sonido(o.sonidos[n], volumen);
    return 1;
}

void oraculo_olvidar_sonidos(void) { oraculo_tienda.sonidos_cargados = 0; }

// ---- Names ----

void oraculo_nombre_mazo(int32_t d, char *salida, size_t tamano) {
    if (!tamano) return;
    // Emptied first, so an empty deck entry leaves a valid empty string.
    salida[0] = 0;
    int32_t carta = oraculo_carta_mazo(d);
    if (!carta) return;
    char nombre[128] = "";
    int32_t color = 0;
    if (carta_nombre(carta, nombre, sizeof nombre, &color) != 0 || !nombre[0])
        snprintf(nombre, sizeof nombre, "#%d", (int)carta);
    int32_t veces = 0;
    // The copy number is shown only when the deck holds the card at least twice, since a single
    // copy needs no telling apart.
    for (int32_t j = 0; j < PARTIDA_CARTAS_MAZO; j++) veces += oraculo_carta_mazo(j) == carta;
    if (veces >= 2) snprintf(salida, tamano, "%s (%d)", nombre, (int)oraculo_copia_en_mazo(d));
    else snprintf(salida, tamano, "%s", nombre);
}

void oraculo_ubicacion_efecto(const EfectoPropio &r, char *salida, size_t tamano) {
    if (!tamano) return;
    if (!oraculo_propio_puesto(r)) {
        snprintf(salida, tamano, "%s", texto(T_LIBRE));
        return;
    }
    // Looks for the deck entry that is this very copy of the card. A record for copy 3 when the
    // deck has only two finds none and gets the "not in deck" text below.
    for (int32_t d = 0; d < PARTIDA_CARTAS_MAZO; d++)
        if (oraculo_carta_mazo(d) == r.carta && oraculo_copia_en_mazo(d) == r.copia) {
            oraculo_nombre_mazo(d, salida, tamano);
            return;
        }
    char nombre[128] = "";
    int32_t color = 0;
    if (carta_nombre(r.carta, nombre, sizeof nombre, &color) != 0 || !nombre[0])
        snprintf(nombre, sizeof nombre, "#%d", (int)r.carta);
    snprintf(salida, tamano, "%s %s", nombre, texto(T_FUERA));
}

// ---- Buying ----

static bool poseido(int32_t id) {
    for (uint32_t i = 0; i < oraculo_cantidad_propios; i++)
        if (oraculo_propios[i].efecto == (uint16_t)id) return true;
    return false;
}

int oraculo_comprar(void) {
    TiendaOraculo &o = oraculo_tienda;
    const CatalogoOraculo &c = oraculo_catalogo;
    if (o.seleccion < 0 || o.seleccion >= c.cantidad_orbes) return 0;
    const OrbeOraculo &b = c.orbes[o.seleccion];
    // Guards the remainders further down too: an orb without effects would divide by zero.
    if (b.cantidad_efectos <= 0) {
        oraculo_mensaje("%s", texto(T_SIN_EFECTOS));
        return 0;
    }
    uint32_t estrellas = oraculo_estrellas();
    if (!o.prueba && !oraculo_alcanza(estrellas, b.precio)) {
        oraculo_mensaje("%s", texto(T_POCAS_ESTRELLAS));
        return 0;
    }
    if (oraculo_cantidad_propios >= (uint32_t)ORACULO_PROPIOS_MAX) {
        oraculo_mensaje("%s", texto(T_LLENO));
        return 0;
    }
    if (!mods_contexto || !autoguardado_buscar_partida()) {
        oraculo_mensaje("%s", texto(T_SIN_PARTIDA));
        return 0;
    }
    int32_t k;
    if (o.prueba) {
        // Test mode deals the orb's effects in turn instead of at random: with 3 effects,
        // successive purchases give 0, 1, 2 and 0 again.
        k = b.efectos[o.contadores[o.seleccion] % (uint32_t)b.cantidad_efectos];
        o.contadores[o.seleccion]++;
    } else {
        int32_t candidatos[ORACULO_EFECTOS_MAX], n = 0;
        // The draw is among effects not owned yet. Once the orb has none left, it falls back to
        // the full list and a duplicate can come out.
        for (int32_t i = 0; i < b.cantidad_efectos; i++)
            if (!poseido(c.efectos[b.efectos[i]].id)) candidatos[n++] = b.efectos[i];
        k = n ? candidatos[oraculo_azar() % (uint32_t)n] : b.efectos[oraculo_azar() % (uint32_t)b.cantidad_efectos];
    }
    const EfectoOraculo &e = c.efectos[k];
    // The stars are paid before saving so the payment and the new record go into the same save;
    // `estrellas` keeps the old amount for the undo.
    if (!o.prueba) fijar_estrellas(estrellas - (uint32_t)b.precio);
    oraculo_propios[oraculo_cantidad_propios++] = {(uint16_t)e.id, (uint8_t)o.seleccion, 0, 0, 0, 0};
    // The range limits must follow the count, or lookups over the first side's range would miss
    // the new record.
    oraculo_limites[1] = oraculo_limites[2] = oraculo_cantidad_propios;
    if (!oraculo_guardar()) {
        // Undoes the record, limits and stars together, so memory matches what was there before
        // the purchase.
        oraculo_cantidad_propios--;
        oraculo_limites[1] = oraculo_limites[2] = oraculo_cantidad_propios;
        if (!o.prueba) fijar_estrellas(estrellas);
        oraculo_mensaje("%s", texto(T_NO_GUARDADO));
        return 0;
    }
    o.revelado_orbe = o.seleccion;
    o.revelado = k;
    oraculo_cambiar_pantalla(3, 0);
    REG(2, "Oráculo: comprado el orbe %d (%d estrellas%s) → efecto %d «%s»", (int)o.seleccion, (int)b.precio,
        o.prueba ? ", modo prueba: gratis" : "", (int)e.id, e.nombre[0]);
    return 1;
}

// ---- Putting on and taking off ----

int oraculo_poner_en_carta(uint32_t r, int32_t d) {
    // Invalid records, empty deck entries and inactive cards are refused without a message; the
    // refusals after these tell the player why.
    if (r >= oraculo_cantidad_propios) return 0;
    int32_t carta = oraculo_carta_mazo(d);
    if (!carta || carta > memx_cartas_activas()) return 0;
    int32_t k = oraculo_copia_en_mazo(d);
    DatosCarta datos{};
    if (carta_datos(&datos, carta)->tipo >= TIPO_PRIMERO_NO_MONSTRUO) {
        oraculo_mensaje("%s", texto(T_NO_MONSTRUO));
        return 0;
    }
    uint32_t indices[3];
    uint32_t n = oraculo_efectos_de_copia(carta, k, indices);
    for (uint32_t i = 0; i < n; i++) {
        // The first test catches this same record already on the card, the second a different
        // record carrying the same effect.
        if (indices[i] == r) {
            oraculo_mensaje("%s", texto(T_YA_ESTA));
            return 0;
        }
        if (oraculo_propios[indices[i]].efecto == oraculo_propios[r].efecto) {
            oraculo_mensaje("%s", texto(T_YA_LO_TIENE));
            return 0;
        }
    }
    if (n >= (uint32_t)ORACULO_RANURAS) {
        oraculo_mensaje("%s", texto(T_TRES));
        return 0;
    }
    uint8_t ranura = 0;
    // Takes the lowest free slot, so a gap left by a removed effect is filled first: with slots 0
    // and 2 taken, the new one gets 1.
    for (bool usada = true; usada; ranura += usada) {
        usada = false;
        for (uint32_t i = 0; i < n; i++) usada |= oraculo_propios[indices[i]].ranura == ranura;
    }
    // The whole record is kept for the undo. A record already on another card is simply
    // overwritten, so it moves here without being taken off first.
    EfectoPropio antes = oraculo_propios[r];
    EfectoPropio &e = oraculo_propios[r];
    e.puesto = 1;
    e.carta = (uint16_t)carta;
    // The record stores which copy of the card it belongs to, not the deck position, so the link
    // is by card and copy number.
    e.copia = (uint8_t)k;
    e.ranura = ranura;
    if (!oraculo_guardar()) {
        oraculo_propios[r] = antes;
        oraculo_mensaje("%s", texto(T_NO_GUARDADO));
        return 0;
    }
    char nombre[128];
    oraculo_nombre_mazo(d, nombre, sizeof nombre);
    oraculo_mensaje(texto(T_PUESTO), nombre);
    oraculo_sonido_juego(7);
    REG(2, "Oráculo: efecto %d puesto en la carta %d (copia %d, ranura %d)", (int)e.efecto, (int)carta, (int)k,
        (int)ranura);
    oraculo_cambiar_pantalla(8, 0);
    return 1;
}

int oraculo_quitar_de_carta(uint32_t r) {
    // A record that is already free returns 0 with no message, sound or save.
    if (r >= oraculo_cantidad_propios || !oraculo_propios[r].puesto) return 0;
    EfectoPropio antes = oraculo_propios[r];
    EfectoPropio &e = oraculo_propios[r];
    e.puesto = 0;
    e.carta = 0;
    e.copia = 0;
    e.ranura = 0;
    if (!oraculo_guardar()) {
        oraculo_propios[r] = antes;
        oraculo_mensaje("%s", texto(T_NO_GUARDADO));
        return 0;
    }
    oraculo_mensaje("%s", texto(T_QUITADO));
    oraculo_sonido_juego(8);
    return 1;
}

// ---- Screens ----

void oraculo_tienda_iniciar(void) {
    oraculo_tienda = TiendaOraculo{};
    // -1 stands for nothing revealed yet, as 0 is a valid orb and effect index.
    oraculo_tienda.revelado_orbe = oraculo_tienda.revelado = -1;
    oraculo_tienda.zoom = 1.0f;
}

// `cuadro` is the starting frame: 0 plays the screen from its beginning, a higher value enters it
// part way.
void oraculo_cambiar_pantalla(uint32_t pantalla, uint32_t cuadro) {
    oraculo_tienda.pantalla = pantalla;
    oraculo_tienda.cuadro = cuadro;
}

int oraculo_abierto(void) { return oraculo_tienda.pantalla != 0; }

int oraculo_bloquea_menu(void) {
    const TiendaOraculo &o = oraculo_tienda;
    // Menus stay blocked on screens 2 to 9, except that screen 7 releases them from its first
    // step, so they can draw while the black lifts. Screen 1 does not block, as the fade to black
    // still runs over them.
    return o.pantalla >= 2 && o.pantalla <= 9 && !(o.pantalla == 7 && o.cuadro > 0);
}

int oraculo_dueno_imagen(void) { return oraculo_bloquea_menu(); }

void oraculo_fundido(int32_t alfa) {
    static IdImagenHd negro;
    if (alfa <= 0) {
        hd_fijar_imagen_final(0, 0, 0, 0, 0, 0, 0);
        return;
    }
    // The black canvas is made once and kept, then made again if its record is no longer found. If
    // creation fails, the final image stays as it was.
    if (!negro || !lienzo_registro(negro)) {
        negro = lienzo_crear(8, 8);
        if (!negro) return;
        lienzo_llenar(negro, 0x000000FFu);
        lienzo_subir(negro);
    }
    hd_fijar_imagen_final(negro, 0, 0, 8, 8, alfa > 255 ? 255 : alfa, 255);
}

void oraculo_preparar_apertura(void) {
    TiendaOraculo &o = oraculo_tienda;
    o.prueba = config_bool("EDITOR_VIVO", 0) ? 1 : 0;
    oraculo_cargar_partida();
    o.mensaje[0] = 0;
    o.mensaje_fin = 0;
    // The last chosen orb is remembered between openings and reset only when the catalogue has no
    // such index.
    if (o.seleccion < 0 || o.seleccion >= oraculo_catalogo.cantidad_orbes) o.seleccion = 0;
}

int oraculo_abrir(void) {
    TiendaOraculo &o = oraculo_tienda;
    // Opens only from the closed state, with the catalogue ready, no network session and OpenGL in
    // use.
    if (!oraculo_catalogo.listo || o.pantalla != 0 || red_activa() || !gpu_con_opengl()) return 0;
    oraculo_preparar_apertura();
    oraculo_cambiar_pantalla(1, 0);
    o.zoom = 1.0f;
    o.previo = 0xFFFF;  // buttons held while opening are not presses
    o.sostenido = 0;
    REG(2, "Oráculo: abierto (%u efectos en la partida)", (unsigned)oraculo_cantidad_propios);
    return 1;
}

uint16_t oraculo_filtro_mando(uint32_t puerto, uint16_t botones) {
    TiendaOraculo &o = oraculo_tienda;
    if (puerto != 0) return botones;
    if (o.pantalla != 0) {
        // While the shop is open the pad goes to the shop's step and the game sees no buttons.
        o.mando = botones;
        return 0;
    }
    // After closing, the game gets nothing until all buttons are released, so the press that
    // closed the shop does not act in the game as well.
    if (o.esperar_suelta) {
        if (botones == 0) o.esperar_suelta = 0;
        return 0;
    }
    return botones;
}

void oraculo_reiniciar(void) {
    TiendaOraculo &o = oraculo_tienda;
    if (o.pantalla == 0) return;
    // Closes at once without the fade, so a black image left by a fade in progress has to be
    // removed here.
    hd_fijar_imagen_final(0, 0, 0, 0, 0, 0, 0);
    o.pantalla = 0;
    o.esperar_suelta = 1;
}

static float suave(float u) {
    u = u < 0 ? 0 : u > 1 ? 1 : u;
    // Slow at both ends: 0.25 gives about 0.16 and 0.5 gives 0.5.
    return u * u * (3 - 2 * u);
}

static void acotar(int32_t &cursor, int32_t ultimo) {
    if (cursor > ultimo) cursor = ultimo;
    // The lower bound comes last, so an empty list, where `ultimo` is -1, still leaves the cursor
    // at 0.
    if (cursor < 0) cursor = 0;
}

static void desplazar(int32_t cursor, int32_t &arriba) {
    if (cursor < arriba) arriba = cursor;
    // Keeps the cursor inside a window of 8 rows: with the top at 0, moving to row 8 makes the top
    // 1.
    if (cursor >= arriba + 8) arriba = cursor - 7;
}

static void a_mis_efectos(uint32_t cuadro) {
    TiendaOraculo &o = oraculo_tienda;
    oraculo_cambiar_pantalla(8, cuadro);
    if (!oraculo_cantidad_propios) {
        o.cursor = o.arriba = 0;
    } else {
        acotar(o.cursor, (int32_t)oraculo_cantidad_propios - 1);
        desplazar(o.cursor, o.arriba);
    }
}

void oraculo_tienda_cuadro(void) {
    TiendaOraculo &o = oraculo_tienda;
    if (o.pantalla == 0) return;
    // 6. Presses, both frame counts, the Up/Down repeat.
    uint16_t pad = o.mando;
    // A press is a button down now that was up on the previous step.
    uint16_t nuevo = (uint16_t)(pad & ~o.previo);
    o.previo = pad;
    // Counted before the step, so a screen entered with 0 sees t as 1 on its first step.
    o.cuadro++;
    o.cuadro_tienda++;
    const uint16_t VERTICAL = BOTON_ARRIBA | BOTON_ABAJO;
    if ((pad & VERTICAL) && !(nuevo & VERTICAL)) {
        o.sostenido++;
        // A held Up or Down counts as a new press after 18 further frames and then every 5: at 18,
        // 23, 28. A fresh press or a release starts the count again.
        if (o.sostenido >= 18 && (o.sostenido - 18) % 5 == 0) nuevo |= (uint16_t)(pad & VERTICAL);
    } else {
        o.sostenido = 0;
    }
    // 7. Zoom.
    float meta = 1.0f;
    if (o.pantalla == 4) meta = 1.45f;
    else if (o.pantalla == 3) meta = 1.0f + 0.45f * suave((float)o.cuadro / 40.0f);
    // Moves part of the way to the target each frame, half on the reveal and a tenth elsewhere:
    // going back from 1.45 gives 1.405, then 1.3645. The reveal's target reaches 1.45 at frame 40,
    // the value screen 4 holds, so there is no jump.
    o.zoom += (meta - o.zoom) * (o.pantalla == 3 ? 0.5f : 0.1f);
    // 8. The state's step.
    const int32_t t = (int32_t)o.cuadro;
    const int32_t orbes = oraculo_catalogo.cantidad_orbes;
    const int32_t cantidad = (int32_t)oraculo_cantidad_propios;
    switch (o.pantalla) {
    case 1:
        if (t == 1) oraculo_sonido_juego(7);
        oraculo_fundido(t * 255 / 16);
        // The switch waits for full black (16 * 255 / 16 = 255), which hides the change of screen.
        // Shop time restarts here.
        if (t >= 16) {
            oraculo_cambiar_pantalla(2, 0);
            o.cuadro_tienda = 0;
        }
        break;
    case 2:
        // At frame 10 the alpha is 255 - 127 = 128; from 20 on it is zero or less, which removes
        // the black image.
        if (t < 22) oraculo_fundido(255 - t * 255 / 20);
        if (orbes > 0 && (nuevo & BOTON_IZQUIERDA)) {
            // Adding `orbes` keeps the remainder from going negative: with 5 orbs, moving left
            // from 0 gives 4.
            o.seleccion = (o.seleccion - 1 + orbes) % orbes;
            oraculo_sonido_juego(6);
        }
        if (orbes > 0 && (nuevo & BOTON_DERECHA)) {
            o.seleccion = (o.seleccion + 1) % orbes;
            oraculo_sonido_juego(6);
        }
        if (nuevo & BOTON_CRUZ) {
            // A successful purchase changes to screen 3 by itself; a refused one stays here, with
            // a message where there is a reason to tell.
            oraculo_comprar();
        } else if (nuevo & BOTON_TRIANGULO) {
            a_mis_efectos(0);
            oraculo_sonido_juego(7);
        } else if (nuevo & BOTON_CIRCULO) {
            oraculo_cambiar_pantalla(6, 0);
            oraculo_sonido_juego(8);
        }
        break;
    case 3:
        // The game's sound stands in when the catalogue's first sound cannot play.
        if (t == 1 && !oraculo_sonido(0, 230)) oraculo_sonido_juego(7);
        if (t == 100) oraculo_sonido(1, 256);
        if (t >= 150) oraculo_cambiar_pantalla(4, 0);
        break;
    case 4:
        if (nuevo & BOTON_CRUZ) {
            oraculo_cambiar_pantalla(5, 0);
            if (!oraculo_sonido(2, 220)) oraculo_sonido_juego(7);
        }
        break;
    case 5:
        // Presses in the first 10 frames are dropped, so the button that led here cannot also
        // leave at once.
        if (t < 11) break;
        if ((nuevo & BOTON_TRIANGULO) && cantidad > 0) {
            o.cursor = o.arriba = 0;
            // A purchase is added at the end of the table, so the last record is the effect just
            // bought.
            o.a_poner = cantidad - 1;
            oraculo_cambiar_pantalla(9, 0);
            oraculo_sonido_juego(7);
        } else if (nuevo & BOTON_CRUZ) {
            // Starting at 21 makes the next step frame 22, past the fade of screen 2, so returning
            // from here shows no black.
            oraculo_cambiar_pantalla(2, 21);
            oraculo_sonido_juego(7);
        } else if (nuevo & BOTON_CIRCULO) {
            oraculo_cambiar_pantalla(2, 21);
            oraculo_sonido_juego(8);
        }
        break;
    case 6:
        oraculo_fundido(t * 255 / 16);
        // Screen 7 takes over at full black and lifts it in 18 frames.
        if (t >= 16) oraculo_cambiar_pantalla(7, 0);
        break;
    case 7:
        oraculo_fundido(255 - t * 255 / 18);
        if (t >= 18) {
            oraculo_fundido(0);
            oraculo_cambiar_pantalla(0, 0);
            // Set together with the closed state, because the pad filter passes buttons to the
            // game again as soon as the screen is 0.
            o.esperar_suelta = 1;
            REG(2, "Oráculo: cerrado");
        }
        break;
    case 8:
        for (uint16_t b : {(uint16_t)BOTON_ARRIBA, (uint16_t)BOTON_ABAJO}) {
            if (!(nuevo & b)) continue;
            if (!cantidad) {
                o.cursor = o.arriba = 0;
                continue;
            }
            o.cursor += b == BOTON_ARRIBA ? -1 : 1;
            acotar(o.cursor, cantidad - 1);
            desplazar(o.cursor, o.arriba);
            oraculo_sonido_juego(6);
        }
        if ((nuevo & BOTON_CRUZ) && cantidad > 0) {
            // The list runs from newest to oldest, the reverse of the table: with 5 records, row 1
            // is record 3.
            o.a_poner = cantidad - 1 - o.cursor;
            oraculo_cambiar_pantalla(9, 10);
            oraculo_sonido_juego(7);
        } else if ((nuevo & BOTON_CUADRADO) && cantidad > 0) {
            // Taking an effect off keeps its record in the table, so the count and the cursor stay
            // valid.
            oraculo_quitar_de_carta((uint32_t)(cantidad - 1 - o.cursor));
        } else if (nuevo & (BOTON_TRIANGULO | BOTON_CIRCULO)) {
            oraculo_cambiar_pantalla(2, 21);
            oraculo_sonido_juego(8);
        }
        break;
    case 9: {
        // Steps of 8 match the window kept by desplazar. The cursor stops at the ends instead of
        // wrapping: from 3, a step of -8 lands on 0.
        static const struct { uint16_t boton; int32_t paso; } MOVER[] = {
            {BOTON_ARRIBA, -1}, {BOTON_ABAJO, 1}, {BOTON_IZQUIERDA, -8}, {BOTON_L1, -8}, {BOTON_DERECHA, 8}, {BOTON_R1, 8}};
        for (const auto &m : MOVER) {
            if (!(nuevo & m.boton)) continue;
            o.mazo_cursor += m.paso;
            acotar(o.mazo_cursor, PARTIDA_CARTAS_MAZO - 1);
            desplazar(o.mazo_cursor, o.mazo_arriba);
            oraculo_sonido_juego(6);
        }
        if (nuevo & BOTON_CRUZ) {
            // The record was chosen on screen 5 or 8. Success goes back to screen 8; a refusal
            // stays here so another card can be tried.
            oraculo_poner_en_carta((uint32_t)o.a_poner, o.mazo_cursor);
        } else if (nuevo & (BOTON_TRIANGULO | BOTON_CIRCULO)) {
            oraculo_cambiar_pantalla(8, 10);
            oraculo_sonido_juego(8);
        }
        break;
    }
    default:
        break;
    }
}
