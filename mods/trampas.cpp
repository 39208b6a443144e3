// The event layer's own hooks on the game's duel routines: removal, hand fill, the
// trap search of an attack and the start of a story duel become events, and what the
// subscribers answer is carried out. Also the rule of which new trap still catches an
// attacker that is otherwise immune to traps.
#include <cstring>

#include "mods/dioses.h"
#include "mods/duelo.h"
#include "mods/funciones.h"
#include "mods/modjson.h"
#include "mods/mods.h"
#include "mods/pantalla.h"
#include "nucleo/bus.h"
#include "nucleo/registro.h"
#include "red/mods_red.h"

// Turns moments of a duel into events: each before hook reads the guest registers, fills an
// EventoDatos, emits it and acts on what the subscribers left there. Work that spans a routine is
// kept in file statics between the before and after hooks: the pending hand fill, the trap zones
// hidden from a search and the cancelled story duel. An after hook can fail to come, so hand fills
// have an orphan path, and a new trap search first gives back zones still hidden.
static const char ETIQUETA[] = "mods";

uint32_t evento_mano_casilla = MANO_NINGUNA, evento_mano_segundo;
// A pending fill whose after call can no longer come (its host frame went with a load
// or a restart): raised at the next frame or the next fill.
static bool mano_huerfana;

// Zones whose present bit the current search has hidden. Four places are enough because one of the
// row's five zones, the chosen trap, stays visible.
static int32_t escondidas[4];
static uint32_t cuenta_escondidas;
static int32_t historia_cancelada;

// Both addresses are cut to their offset in the 2 MB of RAM, so any segment or mirror matches. An
// address below the table wraps to a huge unsigned value and fails the upper bound, and one inside
// a slot but not at its start fails the remainder test; both give -1.
int32_t evento_casilla_de_puntero(uint32_t v) {
    uint32_t d = (v & 0x1FFFFFu) - (DUELO_CASILLAS & 0x1FFFFFu);
    if (d > (DUELO_CANTIDAD_CASILLAS - 1) * CASILLA_TAMANO || d % CASILLA_TAMANO) return -1;
    return (int32_t)(d / CASILLA_TAMANO);
}

static bool es_zona_monstruo(int32_t s) {
    return (s >= CASILLA_MONSTRUOS && s < CASILLA_MAGIAS) ||
           (s >= CASILLAS_POR_LADO + CASILLA_MONSTRUOS && s < CASILLAS_POR_LADO + CASILLA_MAGIAS);
}
static bool es_zona_magia(int32_t s) {
    return (s >= CASILLA_MAGIAS && s < CASILLAS_POR_LADO) || (s >= CASILLAS_POR_LADO + CASILLA_MAGIAS && s < 30);
}

// ---- Removal ----

uint32_t gancho_quitar_carta_antes(CpuContexto *ctx) {
    int32_t s = evento_casilla_de_puntero(ctx->r[4]);
    if (s < 0) return 0;
    EventoDatos d;
    evento_carga_casilla(ctx, s, &d);
    evento_emitir(EVENTO_DESTRUIR, &d);
    return d.cancelar ? 1 : 0;
}

// ---- Hand fill ----

static void terminar_mano(CpuContexto *ctx);

// The statics hold a single pending fill, so an orphan is finished before its slot and second
// argument are overwritten.
uint32_t gancho_llenar_mano_antes(CpuContexto *ctx) {
    if (mano_huerfana) terminar_mano(ctx);
    evento_mano_casilla = ctx->r[4];
    evento_mano_segundo = ctx->r[5];
    rival_grabar_baraja(ctx);
    return 0;
}

// Raises the summon event once per card copy: the slot's key is compared with the one in
// evento_foto, and an unchanged key means the copy was already seen.
void evento_invocacion_casilla(CpuContexto *ctx, int32_t s) {
    if (evento_foto.pantalla != PANTALLA_DUELO || !es_zona_monstruo(s)) return;
    if (!duelo_casilla(ctx, s, CASILLA_ENTRADA) || !duelo_casilla(ctx, s, CASILLA_CARTA)) return;
    uint32_t clave = duelo_clave_copia(ctx, s);
    if (clave == evento_foto.clave[s]) return;
    // Stored before emitting, so a subscriber that leads back here for the same copy does not
    // raise the event again.
    evento_foto.clave[s] = clave;
    EventoDatos d;
    evento_carga_casilla(ctx, s, &d);
    evento_emitir(EVENTO_INVOCAR, &d);
}

// Ends the pending fill, from its after hook or as an orphan. The pending mark is cleared before
// the events go out, so the same fill cannot be finished twice.
static void terminar_mano(CpuContexto *ctx) {
    uint32_t a0 = evento_mano_casilla;
    evento_mano_casilla = MANO_NINGUNA;
    mano_huerfana = false;
    // The routine's first argument may be a slot number or a pointer to a slot; small values are
    // taken as numbers.
    int32_t s = a0 < (uint32_t)DUELO_CANTIDAD_CASILLAS ? (int32_t)a0 : evento_casilla_de_puntero(a0);
    if (s < 0) return;
    EventoDatos d;
    evento_carga_casilla(ctx, s, &d);
    d.valor = (int32_t)evento_mano_segundo;
    evento_emitir(EVENTO_ROBAR, &d);
    evento_invocacion_casilla(ctx, s);
}

uint32_t gancho_llenar_mano_despues(CpuContexto *ctx) {
    terminar_mano(ctx);
    return 0;
}

void evento_mano_perdida(void) { mano_huerfana = evento_mano_casilla != MANO_NINGUNA; }

void evento_mano_huerfana(CpuContexto *ctx) {
    if (mano_huerfana && ctx) terminar_mano(ctx);
}

// ---- The trap search of an attack ----

uint32_t trampas_escondidas(void) { return cuenta_escondidas; }

// Sets the present bit on the flags as they are now instead of writing back a saved copy, so other
// bits changed during the search survive.
void trampas_devolver(CpuContexto *ctx) {
    for (uint32_t k = 0; k < cuenta_escondidas; k++) {
        int32_t s = escondidas[k];
        duelo_fijar_casilla(ctx, s, CASILLA_BANDERAS, (uint32_t)duelo_casilla(ctx, s, CASILLA_BANDERAS) | BANDERA_PRESENTE);
    }
    cuenta_escondidas = 0;
}

// Empties the list without touching guest memory, unlike trampas_devolver.
void trampas_olvidar(void) { cuenta_escondidas = 0; }

uint32_t gancho_trampas_ataque_antes(CpuContexto *ctx) {
    uint32_t a0 = ctx->r[4];
    int32_t s = evento_casilla_de_puntero(a0);
    // When the argument is not a slot pointer it is taken as an object that holds the slot number
    // in a byte; zero or a number out of range leaves -1.
    if (s < 0 && a0) {
        uint32_t b = bus_leer8(ctx, a0 + OBJETO_CASILLA);
        s = b < (uint32_t)DUELO_CANTIDAD_CASILLAS ? (int32_t)b : -1;
    }
    EventoDatos d;
    evento_carga_casilla(ctx, s, &d);
    int32_t carta = d.carta;
    evento_emitir(EVENTO_ATACAR, &d);
    if (d.cancelar) {
        // A cancelled attack reports 0 in the guest's result register, as a search that found
        // nothing.
        ctx->r[2] = 0;
        return 1;
    }
    // Only a spell/trap zone can be the one trap left: any other slot would leave all
    // five zones "other than t", more than the list holds.
    int32_t t = d.extra;
    if (!es_zona_magia(t)) return 0;
    trampas_devolver(ctx);  // a search whose after never came
    int32_t primera = t < CASILLAS_POR_LADO ? CASILLA_MAGIAS : CASILLAS_POR_LADO + CASILLA_MAGIAS;
    for (int32_t z = primera; z < primera + ZONAS_POR_FILA; z++) {
        uint32_t b = (uint32_t)duelo_casilla(ctx, z, CASILLA_BANDERAS);
        // Zones already empty are not listed, otherwise trampas_devolver would mark them present
        // afterwards.
        if (z == t || !(b & BANDERA_PRESENTE)) continue;
        duelo_fijar_casilla(ctx, z, CASILLA_BANDERAS, b & ~(uint32_t)BANDERA_PRESENTE);
        escondidas[cuenta_escondidas++] = z;
    }
    REG(2,
        "anti-trampas: la carta %d (casilla %d) ataca y la trampa de la casilla %d (carta %d) sí lo atrapa: "
        "la búsqueda sólo la ve a ella (%d escondidas)",
        carta, s, t, duelo_casilla(ctx, t, CASILLA_CARTA), (int)cuenta_escondidas);
    return 0;
}

uint32_t gancho_trampas_ataque_despues(CpuContexto *ctx) {
    // The bits go back first, so the count that follows sees the real zones.
    trampas_devolver(ctx);
    premios_contar_trampa(ctx);
    return 0;
}

// ---- Story duels ----

int evento_bandera_historia(CpuContexto *ctx, int32_t bandera) {
    if (bandera < 0 || bandera > 2047) return 0;
    return duelo_historia(ctx, bandera) ? 1 : 0;
}

uint32_t gancho_historia_antes(CpuContexto *ctx) {
    uint32_t a0 = ctx->r[4];
    // The signed byte at +88 picks one of the words at a0, and the first byte behind that word is
    // the rival number.
    int32_t b = (int8_t)bus_leer8(ctx, a0 + 88);
    uint32_t w = bus_leer32(ctx, a0 + 4 * (uint32_t)b);
    int32_t rival = (int8_t)bus_leer8(ctx, w);
    EventoDatos d{};
    d.extra = rival;
    // Rivals 1 to 39 map to flags 32 to 70, so rival 5 tests flag 36. The field tells whether that
    // flag is set, and the loop below counts how many of the 39 are.
    d.carta = rival >= 1 && rival <= 39 && evento_bandera_historia(ctx, rival + 31) ? 1 : 0;
    for (int n = 32; n <= 70; n++) d.valor += evento_bandera_historia(ctx, n);
    evento_emitir(EVENTO_DUELO_HISTORIA, &d);
    // The cancel is only noted here; gancho_historia_despues carries it out once the routine has
    // run, and clears it so that it acts once.
    historia_cancelada = d.cancelar;
    return 0;
}

uint32_t gancho_historia_despues(CpuContexto *ctx) {
    if (!historia_cancelada) return 0;
    historia_cancelada = 0;
    bus_escribir8(ctx, duelo_dir_global(GLOBAL_MODO), MODO_FIN);
    bus_escribir8(ctx, 0x8009B269u, MODO_FIN);
    REG(2, "duelo de la historia cancelado: GAME OVER del guion (cuadro %llu)", (unsigned long long)mods_cuadro_contador);
    return 0;
}

// ---- New traps ----

// Whether an item of trampasNuevas.cartas gives card c the kind.
static bool trampa_de_tipo(const ValorJson *cartas, int32_t c, const char *tipo) {
    for (uint32_t k = 0; k < json_largo(cartas); k++) {
        const ValorJson *e = json_elemento(cartas, k);
        const char *t = json_texto(json_miembro(e, "tipo"), nullptr);
        if (json_entero(json_miembro(e, "carta"), -1) == c && t && !strcmp(t, tipo)) return true;
    }
    return false;
}

// Returns the first zone, in slot order, on the side opposite the attacker that holds a present
// trap of the matching kind, or -1. A divine attacker, built in or listed in the settings, is
// caught by one kind alone and other attackers by the other.
int32_t evento_trampa_que_atrapa(CpuContexto *ctx, int32_t s) {
    if (!mod_ajustes.cargado || !mod_ajustes.documento || s < 0 || s > 29) return -1;
    const ValorJson *raiz = json_raiz(mod_ajustes.documento);
    const ValorJson *cartas = json_ruta(raiz, "trampasNuevas.cartas");
    const ValorJson *divinas = json_ruta(raiz, "trampasNuevas.divinas");
    int32_t atacante = duelo_casilla(ctx, s, CASILLA_CARTA);
    bool divino = dioses_es_dios(atacante) != 0;
    for (uint32_t k = 0; !divino && k < json_largo(divinas); k++)
        divino = json_entero(json_elemento(divinas, k), -1) == atacante;
    const char *buscado = divino ? "vunteska" : "holbrenz";
    int32_t primera = s < CASILLAS_POR_LADO ? CASILLAS_POR_LADO + CASILLA_MAGIAS : CASILLA_MAGIAS;
    for (int32_t z = primera; z < primera + ZONAS_POR_FILA; z++) {
        if (!(duelo_casilla(ctx, z, CASILLA_BANDERAS) & BANDERA_PRESENTE)) continue;
        if (trampa_de_tipo(cartas, duelo_casilla(ctx, z, CASILLA_CARTA), buscado)) return z;
    }
    return -1;
}
