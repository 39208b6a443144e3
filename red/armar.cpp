// Deck-building mode: a timed visit to the game's Build Deck before an online duel (or
// alone, as a tool). The engine walks the menus with injected presses, counts down,
// leaves Build Deck, lets the game save and hands over to the duel, which restarts
// from power-on with both cards. With the pre-duel chooser the engine's deck selector
// stands in for Build Deck and its deck is written into the game's save.
#include <cstdio>
#include <cstring>

#include "herramientas/mods_herramientas.h"
#include "hd/medios.h"
#include "mods/autoguardado.h"
#include "mods/duelo.h"
#include "mods/mods.h"
#include "mods/pantalla.h"
#include "nucleo/bus.h"
#include "nucleo/motor.h"
#include "nucleo/registro.h"
#include "plataforma/config.h"
#include "plataforma/plataforma.h"
#include "red/interno.h"
#include "red/mods_red.h"
#include "red/pantallas/pantallas.h"
#include "red/red.h"
#include "red/rival/rival.h"
#include "red/selector.h"

// Runs a small state machine, stepped once per call of armar_mazo_cuadro after armar_iniciar has
// switched it on. The usual path is menu, injected presses, waiting for Build Deck, building,
// leaving and handing over; with the chooser, the presses stop early and the selector leads
// straight to the handover. `cuadros` counts the frames spent in the current state and cambiar
// resets it, so the time limits are relative to the state. Both success and failure end in
// armar_terminar, while armar_filtro_mando keeps the player's buttons from the game except during
// building.
static const char ETIQUETA[] = "mods";

enum EstadoArmar : uint32_t {
    ARMAR_APAGADO = 0, ARMAR_MENU = 1, ARMAR_CAMINO = 2, ARMAR_ESPERA = 3, ARMAR_CONSTRUIR = 4, ARMAR_SALIR = 5,
    ARMAR_ENTREGA = 6, ARMAR_ELECTOR = 8,
};

struct PasoArmar {
    // Frames to wait since the previous press before sending this one.
    uint32_t cuadros;
    uint16_t boton;
};
// From the title menu to Build Deck; the chooser stops after step 4.
static const PasoArmar PASOS[] = {
    {0, 0},
    {45, BOTON_ABAJO}, {20, BOTON_CRUZ}, {45, BOTON_CRUZ}, {240, BOTON_CRUZ}, {60, BOTON_ABAJO}, {20, BOTON_ABAJO},
    {20, BOTON_CRUZ},
};
// Entry 0 is a filler for the Start press, which camino handles apart. The table has 8 entries, so
// this is 7, which is also the last valid index.
constexpr uint32_t PASOS_CANTIDAD = sizeof PASOS / sizeof PASOS[0] - 1;
constexpr uint32_t PASO_ELECTOR = 4;
// 10 s at the 60 frames per second the countdown assumes.
constexpr uint32_t ESPERA_BUILD_DECK = 600;
// One press every 40 frames: the twelfth comes at frame 480 and the failure at frame 520.
constexpr uint32_t INTENTOS_SALIR = 12;

static struct {
    uint32_t estado;
    int32_t segundos;
    uint32_t cuadros, paso;
    // The last number announced, so that each second produces one notice and not sixty.
    int32_t ultimo_segundo;
    uint32_t intentos;
    uint32_t elector, mudo, sala;
    int32_t contador_start;
    // The real buttons of port 0, stored before the filter hides them; the selector is driven with
    // these.
    uint16_t pad0;
} armar;

void (*armar_salir)(const char *motivo) = motor_salir;

static bool ingles(void) { return plataforma_idioma_ingles() != 0; }

static void mudo(void) {
    if (armar.mudo) return;
    armar.mudo = 1;
    plataforma_volumen(0);
}

// The message-screen banner with dots (the curtain, when up, already covers the game).
static void cartel(const char *es, const char *en) {
    if (!cortina_abierta()) plataforma_cartel(ingles() ? en : es, 1);
    plataforma_cartel_puntos(1);
}

void armar_iniciar(void) {
    memset(&armar, 0, sizeof armar);
    armar.segundos = config_entero("ARMAR_MAZO", 0);
    const char *sala = config_texto("RED_SALA");
    armar.sala = sala && *sala;
    if (armar.sala && config_bool("RED_PREVIO_SELECTOR", 0)) {
        armar.elector = 1;
        // The curtain has to open before the first cartel call, which leaves out the banner while
        // it is up.
        cortina_abrir(config_texto("RED_NOMBRE"), config_texto("RED_RIVAL"), config_texto("RIVAL_MI_FOTO"),
                      config_texto("RIVAL_SU_FOTO"), 0);
        // The chooser path does not pass through ARMAR_CONSTRUIR, so this value reaches nothing
        // but the log.
        armar.segundos = 1;
    } else {
        // Returns with the state still ARMAR_APAGADO, which leaves the mode off.
        if (armar.segundos < 1) return;
        if (armar.segundos > 300) armar.segundos = 300;
    }
    armar.estado = ARMAR_MENU;
    armar.ultimo_segundo = -1;
    if (armar.sala) {
        cartel("Preparando el duelo", "Getting the duel ready");
        mudo();
    }
    REG(2, "modo armar mazo: %d s%s", armar.segundos, armar.sala ? " y después el duelo en línea" : "");
}

void armar_terminar(void) {
    // Switched off before the handover, so a frame call made during it does nothing and the pad
    // passes through.
    armar.estado = ARMAR_APAGADO;
    armar.mudo = 0;
    if (!armar.sala || !motor_mazo_listo) armar_salir("mazo listo");
    else motor_mazo_listo();
}

int armar_sin_espera(void) { return armar.mudo || rival_sin_espera() || speedrun_saltando(); }

static void cambiar(uint32_t estado) {
    armar.estado = estado;
    armar.cuadros = 0;
}

// Every failure plays with the saved deck: the run still hands over (or ends).
static void fallar(const char *aviso_es, const char *aviso_en) {
    plataforma_aviso(ingles() ? aviso_en : aviso_es, 4000);
    if (armar.sala) {
        char es[160], en[160];
        // Drops the final period because the banner adds its own dots. The text must not be empty
        // and has to end in a one-byte character.
        snprintf(es, sizeof es, "%.*s", (int)strlen(aviso_es) - 1, aviso_es);
        snprintf(en, sizeof en, "%.*s", (int)strlen(aviso_en) - 1, aviso_en);
        cartel(es, en);
        mudo();
    }
    armar_terminar();
}

static void guardando(void) {
    if (!armar.sala) return;
    cartel("Guardando tu mazo", "Saving your deck");
    mudo();
}

static void camino(void) {
    if (armar.paso == 0) {
        if (armar.cuadros < 30) return;
        // Called again on each frame until it reports success; its progress is kept in
        // `contador_start`.
        if (!menuhd_pulsar_start(&armar.contador_start)) return;
        armar.paso = 1, armar.cuadros = 0;
        return;
    }
    const PasoArmar &p = PASOS[armar.paso];
    if (armar.cuadros < p.cuadros) return;
    entrada_inyectar(p.boton, 4);
    armar.cuadros = 0;
    // Tested after the press, so step 4 is still sent before the selector takes over.
    if (armar.elector && armar.paso == PASO_ELECTOR) return cambiar(ARMAR_ELECTOR);
    // Compares the old index: after step 7 `paso` becomes 8, past the table, but the state changes
    // in the same line and it is not read again.
    if (armar.paso++ == PASOS_CANTIDAD) cambiar(ARMAR_ESPERA);
}

static void elector(CpuContexto *ctx) {
    if (armar.cuadros < 120) return;
    // True while the player is still choosing.
    if (baraja_elegir(armar.pad0)) return;
    uint16_t cartas[BARAJA_CARTAS];
    // With no deck chosen it hands over at once, leaving the game's saved deck as it was.
    if (!baraja_elegida(cartas)) return armar_terminar();
    for (int i = 0; i < BARAJA_CARTAS; i++) duelo_fijar_partida_mazo(ctx, i, cartas[i]);
    REG(2, "previo: la baraja elegida va al mazo de la partida (se guarda en la copia de la tarjeta)");
    cambiar(ARMAR_ENTREGA);
}

void armar_mazo_cuadro(void) {
    CpuContexto *ctx = mods_contexto;
    if (armar.estado == ARMAR_APAGADO || !ctx) return;
    // Counted before the switch, so a state sees 1 on its first frame.
    armar.cuadros++;
    bool en_build_deck = duelo_modo(ctx) == MODO_MAZO;
    switch (armar.estado) {
    case ARMAR_MENU:
        // Any other screen restarts the count, so the menu must hold for 41 frames in a row.
        if (pantalla_actual() != PANTALLA_MENU) armar.cuadros = 0;
        else if (armar.cuadros > 40) cambiar(ARMAR_CAMINO);
        return;
    case ARMAR_CAMINO:
        return camino();
    case ARMAR_ESPERA:
        if (en_build_deck) {
            cambiar(ARMAR_CONSTRUIR);
            if (armar.sala && armar.mudo) {
                plataforma_cartel("", 0);
                plataforma_cartel_puntos(0);
                plataforma_volumen(256);
                armar.mudo = 0;
            }
            REG(2, "modo armar mazo: en Build Deck");
        } else if (armar.cuadros >= ESPERA_BUILD_DECK) {
            REG(1, "modo armar mazo: no se llegó a Build Deck (¿la tarjeta no tiene partida de este mod?)");
            fallar("No se pudo abrir Build Deck: se juega con el mazo guardado.",
                   "Couldn't open Build Deck: you'll play with your saved deck.");
        }
        return;
    case ARMAR_CONSTRUIR: {
        // The player left Build Deck before time ran out, so no exit presses are needed.
        if (!en_build_deck) {
            guardando();
            return cambiar(ARMAR_ENTREGA);
        }
        // With 30 s, frames 1 to 60 give 30 and frame 61 gives 29. Frame 1800 still gives 1, and
        // the check below ends the visit on it.
        int32_t quedan = armar.segundos - (int32_t)((armar.cuadros - 1) / 60);
        if (quedan != armar.ultimo_segundo && quedan > 0) {
            armar.ultimo_segundo = quedan;
            char es[80], en[80];
            snprintf(es, sizeof es, "Arma tu mazo para el duelo: %d s", quedan);
            snprintf(en, sizeof en, "Build your deck for the duel: %d s", quedan);
            plataforma_aviso(ingles() ? en : es, 1500);
        }
        if (armar.cuadros >= (uint32_t)armar.segundos * 60) {
            guardando();
            cambiar(ARMAR_SALIR);
            armar.intentos = 0;
        }
        return;
    }
    case ARMAR_SALIR:
        if (!en_build_deck) return cambiar(ARMAR_ENTREGA);
        if (armar.cuadros % 40) return;
        if (++armar.intentos <= INTENTOS_SALIR) return entrada_inyectar(BOTON_CIRCULO, 4);
        REG(1, "modo armar mazo: Build Deck no deja salir (¿mazo incompleto?)");
        fallar("Tu mazo no está completo: se juega con el que tenías guardado.",
               "Your deck isn't complete: you'll play with your saved deck.");
        return;
    case ARMAR_ENTREGA:
        // Equality makes the save call happen once; the frames up to 120 leave it time before the
        // duel takes over.
        if (armar.cuadros == 60) {
            autoguardado_salir_armar();
            if (!armar.mudo) plataforma_aviso(ingles() ? "Deck saved. To the duel!" : "Mazo guardado. ¡Al duelo!", 2500);
        } else if (armar.cuadros >= 120) {
            armar_terminar();
        }
        return;
    case ARMAR_ELECTOR:
        return elector(ctx);
    default:
        return;
    }
}

uint16_t armar_filtro_mando(uint32_t puerto, uint16_t botones) {
    // Stored even when the buttons are hidden below, since the selector needs them while the game
    // receives 0.
    if (puerto == 0) armar.pad0 = botones;
    if (armar.estado == ARMAR_APAGADO || armar.estado == ARMAR_CONSTRUIR) return botones;
    return 0;
}

uint32_t armar_estado(void) { return armar.estado; }
