// The card-effect engine's tables, the record that applies to a slot, the shared
// helpers on the duel records, the per-frame driver and the per-duel block with its
// save-state sub-section.
#include "mods/efectos.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "mods/duelo.h"
#include "mods/eventos.h"
#include "mods/modjson.h"
#include "mods/mods.h"
#include "mods/oraculo.h"
#include "mods/pantalla.h"
#include "nucleo/bus.h"
#include "nucleo/estado.h"
#include "nucleo/registro.h"
#include "plataforma/config.h"
#include "red/mods_red.h"
#include "red/red.h"

static const char ETIQUETA[] = "efectos";

// Used while the Oracle is off: it holds only the templates in EFECTOS_C_BITS. The table after it
// holds every decoded template and serves the Oracle's card-level case and the queries by card id.
// A card can have flags in the second and none in this one.
EfectoCarta efectos_tabla_c[EFECTOS_CARTAS];
EfectoCarta efectos_tabla_plantillas[EFECTOS_CARTAS];
// 0 means the card is not a searcher; loading stores 1..32000 for one that is.
uint16_t efectos_busca_atk[EFECTOS_CARTAS];
int32_t efectos_magias_nuevas[4];
uint32_t efectos_compuerta;
ContadoresEfectos efectos_contadores;
EstadoEfectosDuelo efectos_duelo;

// Heap copies owned by this table: freed when a card's text is replaced and when the tables are
// cleared.
static char *textos[EFECTOS_CARTAS];
// Backing store for the records built from the Oracle's list. efectos_de_casilla hands out
// pointers into it, so an entry has to outlive the call and is overwritten when its slot is looked
// up afresh.
static EfectoCarta casilla_oraculo[30];
static uint32_t invulnerables;
// Latest `bono` change per slot.
static int32_t bono_cantidad[30];
static uint64_t bono_cuadro[30];
// Tells "no change yet" apart from a change recorded at frame 0.
static uint8_t bono_visto[30];

static CpuContexto *cpu(void) { return mods_contexto; }
static uint64_t ahora(void) { return mods_cuadro_contador; }

// ---- Templates: key, bit, parameter, default ----

struct Plantilla {
    // One row per template key. `param` is the index in EfectoCarta::param that receives the
    // value, so two rows sharing an index would overwrite each other in a record that carries
    // both.
    const char *clave;
    uint32_t bit;
    int8_t param;        // -1 none
    int32_t defecto;     // applied when the value is below `minimo`
    int32_t minimo;
};
// The minimum decides which small values survive. "destroy-on-summon" has minimum 0, so an
// explicit 0 is kept and only a negative value becomes 1500; "multi-attack" has minimum 2, so 1
// becomes 2.
static const Plantilla PLANTILLAS[] = {
    {"guardian", EFECTO_GUARDIAN, -1, 0, 0},          {"lifesteal", EFECTO_ROBO_VIDA, -1, 0, 0},
    {"rage", EFECTO_FURIA, 0, 200, 1},                {"watcher", EFECTO_VIGIA, 1, 500, 1},
    {"lucky-draw", EFECTO_ROBO_SUERTE, -1, 0, 0},     {"intimidate", EFECTO_INTIMIDAR, -1, 0, 0},
    {"awakening", EFECTO_DESPERTAR, 2, 2000, 1},      {"lp-on-summon", EFECTO_LP_INVOCAR, 3, 500, 1},
    {"buff-allies-by-type", EFECTO_REFUERZO, 4, 500, 1}, {"debuff-enemies", EFECTO_CASTIGO, 5, 500, 1},
    {"swap-guardian-stars", EFECTO_ESTRELLAS, -1, 0, 0}, {"destroy-def-on-summon", EFECTO_DESTRUIR_DEF, 6, 1500, 1},
    {"regen-per-turn", EFECTO_REGENERAR, 7, 300, 1},  {"grow-per-turn", EFECTO_CRECER, 8, 200, 1},
    {"piercing", EFECTO_PERFORAR, -1, 0, 0},          {"multi-attack", EFECTO_MULTIATAQUE, 14, 2, 2},
    {"poison-per-turn", EFECTO_VENENO, 10, 200, 1},   {"wither-enemies", EFECTO_MARCHITAR, 11, 100, 1},
    {"last-breath", EFECTO_ULTIMO_ALIENTO, 12, 500, 1}, {"vengeance", EFECTO_VENGANZA, -1, 0, 0},
    {"destroy-on-summon", EFECTO_DESTRUIR, 13, 1500, 0}, {"gorvanto-on-summon", EFECTO_GORVANTO, -1, 0, 0},
    {"kalmex-on-summon", EFECTO_KALMEX, -1, 0, 0},    {"immune-to-traps", EFECTO_SIN_TRAMPAS, -1, 0, 0},
    {"immune-to-destruction", EFECTO_INVULNERABLE, -1, 0, 0}, {"absorb-half-lp", EFECTO_ABSORBER, -1, 0, 0},
    {"time-bomb", EFECTO_BOMBA, 15, 3, 1},
};

static const Plantilla *plantilla(const char *clave) {
    if (!clave) return nullptr;
    for (const Plantilla &p : PLANTILLAS)
        if (!strcmp(p.clave, clave)) return &p;
    return nullptr;
}

uint32_t efectos_bandera_plantilla(const char *clave) {
    const Plantilla *p = plantilla(clave);
    return p ? p->bit : 0;
}

// Values above 65535 saturate: their low 16 bits would be another, smaller threshold.
static uint16_t saturar16(int64_t v) { return v < 0 ? 0 : v > 65535 ? 65535 : (uint16_t)v; }

// Adds one template to a record without clearing it, so a card's list is decoded by calling this
// once per entry on the same record. Flags accumulate; a repeated key replaces its earlier
// parameter. An unknown key returns 0 and leaves the record as it was.
int efectos_decodificar_plantilla(const char *clave, int64_t valor, int64_t tope, EfectoCarta *r) {
    const Plantilla *p = plantilla(clave);
    if (!p || !r) return 0;
    r->banderas |= p->bit;
    // The default is chosen on the signed value, before the narrowing. For "rage", -1 gives 200,
    // 350 stays 350 and 70000 is stored as 65535.
    if (p->param >= 0) r->param[p->param] = saturar16(valor < p->minimo ? p->defecto : valor);
    if (p->bit == EFECTO_LP_INVOCAR) r->lp_destino = (uint8_t)(tope & 0xFF);
    // Index 9 is the cap that goes with the growth amount in index 8. No row of the table uses 9,
    // so a new template must not take it.
    if (p->bit == EFECTO_CRECER) r->param[9] = saturar16(tope);
    return 1;
}

// ---- Loading ----

static void limpiar_tablas(void) {
    memset(efectos_tabla_c, 0, sizeof efectos_tabla_c);
    memset(efectos_tabla_plantillas, 0, sizeof efectos_tabla_plantillas);
    for (char *&t : textos) {
        free(t);
        t = nullptr;
    }
    memset(efectos_busca_atk, 0, sizeof efectos_busca_atk);
    memset(efectos_magias_nuevas, 0, sizeof efectos_magias_nuevas);
    // Only the counters that come from the mod file are cleared. `activo_config` and `traza` come
    // from the configuration and must survive a reload.
    efectos_contadores.cartas_c = efectos_contadores.cartas_busca = efectos_contadores.magias_nuevas = 0;
    efectos_compuerta = 0;
    efectos_contadores.varias_jugadas = 0;
}

// Turns a list of small numbers into a bit mask: [0, 3] gives 0x9. Entries outside 0..limite-1 are
// skipped, which also keeps the shift below 32. A list with no usable entry gives 0.
static void mascaras(const ValorJson *lista, uint32_t limite, uint32_t *mascara) {
    *mascara = 0;
    for (uint32_t k = 0; k < json_largo(lista); k++) {
        int64_t v = json_entero(json_elemento(lista, k), -1);
        if (v >= 0 && v < limite) *mascara |= 1u << v;
    }
}

// Decodes one entry of a card's effect list. A searcher entry goes to its own threshold table and
// stops there; any other goes to the full table and, if it is one of the engine's own templates,
// to the reduced table as well.
static void cargar_entrada(int c, const ValorJson *e, bool *busca_contada) {
    const char *clave = json_texto(json_miembro(e, "plantilla"), "");
    if (!strcmp(clave, "search-on-death")) {
        // `atkMaximo` wins over `cantidad`; with neither, the threshold is 1500.
        int64_t v = json_entero(json_miembro(e, "atkMaximo"), json_entero(json_miembro(e, "cantidad"), 1500));
        // The result is never 0, which the table reserves for cards that are not searchers: 0 or
        // less becomes 1500, and 40000 becomes 32000.
        efectos_busca_atk[c] = v < 1 ? 1500 : v >= 32000 ? 32000 : (uint16_t)v;
        // Counts cards, not entries: the caller's flag stays set for the rest of the card's list.
        if (!*busca_contada) efectos_contadores.cartas_busca++;
        *busca_contada = true;
        return;
    }
    static const char *const VALORES[] = {"umbralAtk", "cantidad", "porTurno", "turnos", "ataques", "lpUmbral"};
    int64_t valor = -1;
    // There is no break, so the last key of VALORES that is present wins: with `cantidad` 300 and
    // `turnos` 5 the value is 5. With none present it stays -1, below every minimum, and the
    // template's default applies.
    for (const char *k : VALORES)
        if (const ValorJson *v = json_miembro(e, k)) valor = json_entero(v, valor);
    int64_t tope = json_entero(json_miembro(e, "tope"), 0);
    // This template has no cap, so `tope` carries the two destination bits of `lp_destino`
    // instead: "rival" with "dar" gives 3, and neither gives 0.
    if (!strcmp(clave, "lp-on-summon")) {
        tope = (!strcmp(json_texto(json_miembro(e, "aQuien"), ""), "rival") ? 1 : 0) |
               (!strcmp(json_texto(json_miembro(e, "accion"), ""), "dar") ? 2 : 0);
    }
    EfectoCarta &r = efectos_tabla_plantillas[c];
    efectos_decodificar_plantilla(clave, valor, tope, &r);
    if (!strcmp(clave, "buff-allies-by-type")) {
        // The masks are assigned, not merged: a second entry of the same template on a card
        // replaces the types and attributes of the first.
        mascaras(json_miembro(e, "tipos"), 32, &r.tipos_bono);
        uint32_t a;
        mascaras(json_miembro(e, "atributos"), 8, &a);
        r.atributos_bono = (uint8_t)a;
    } else if (!strcmp(clave, "debuff-enemies")) {
        mascaras(json_miembro(e, "tipos"), 32, &r.tipos_castigo);
        uint32_t a;
        mascaras(json_miembro(e, "atributos"), 8, &a);
        r.atributos_castigo = (uint8_t)a;
    }
    // The engine's own seven: rage and watcher take `cantidad`, awakening `lpUmbral`.
    const Plantilla *p = plantilla(clave);
    if (!p || !(p->bit & EFECTOS_C_BITS)) return;
    EfectoCarta &rc = efectos_tabla_c[c];
    // Read before decoding sets a flag, so a card with several of these templates is counted once.
    bool vacia = rc.banderas == 0;
    const char *fuente = p->bit == EFECTO_DESPERTAR ? "lpUmbral" : "cantidad";
    // Reads its single source field again instead of reusing `valor`, so the two tables can hold
    // different numbers for the same entry. "rage" with `cantidad` 300 and `turnos` 5 stores 300
    // here and 5 in the full table.
    efectos_decodificar_plantilla(clave, json_entero(json_miembro(e, fuente), -1), 0, &rc);
    if (vacia) efectos_contadores.cartas_c++;
}

// Rebuilds everything that comes from the mod file, at start and on reload. The tables are emptied
// first, so without a document the engine is left with no card effects.
void efectos_cargar(void) {
    limpiar_tablas();
    // The remembered records point into the tables just cleared, and a remembered "no record" may
    // no longer hold after the load.
    efectos_olvidar_registros();
    if (!mod_ajustes.documento) return;
    const ValorJson *raiz = json_raiz(mod_ajustes.documento);
    int64_t compuerta = json_entero(json_ruta(raiz, "efectos.compuertaSoloMaquina"), 0);
    // Checked as 64 bits before the cast: a larger number would otherwise wrap to an address
    // nobody wrote in the file.
    efectos_compuerta = compuerta >= 0 && compuerta <= 0xFFFFFFFFll ? (uint32_t)compuerta : 0;

    // 0 means no gate and passes without a warning. The upper bound is the last 4-byte word of the
    // 2 MB of RAM, which ends at 0x80200000.
    if (efectos_compuerta && (efectos_compuerta < 0x80010000u || efectos_compuerta > 0x801FFFFCu)) {
        mods_aviso("efectos.compuertaSoloMaquina = 0x%08X fuera de 0x80010000..0x801FFFFF: no se escribe", efectos_compuerta);
        efectos_compuerta = 0;
    }
    const ValorJson *magias = json_ruta(raiz, "magiasNuevas.cartas");
    for (uint32_t k = 0; k < json_largo(magias); k++) {
        const ValorJson *m = json_elemento(magias, k);
        const char *tipo = json_texto(json_miembro(m, "tipo"), "");
        int clase = !strcmp(tipo, "fendrix") ? 1 : !strcmp(tipo, "zandoriq") ? 2 : !strcmp(tipo, "brumel") ? 3 : 0;
        int64_t c = json_entero(json_miembro(m, "carta"), 0);
        // Skips unknown kinds, which map to 0, and card ids outside the game's range. Index 0 of
        // the array therefore stays unused.
        if (!clase || c < 1 || c > CARTAS_JUEGO) continue;
        // One card per kind: a later entry of the same kind replaces the card. The counter goes up
        // for each accepted entry, and this code only tests it for non-zero.
        efectos_magias_nuevas[clase] = (int32_t)c;
        efectos_contadores.magias_nuevas++;
    }
    efectos_contadores.varias_jugadas = (uint32_t)json_bool(json_ruta(raiz, "reglas.variasJugadas.activo"), 0);
    const ValorJson *cartas = json_ruta(raiz, "efectos.cartas");
    for (uint32_t i = 0; i < json_largo(cartas); i++) {
        const ValorJson *o = json_elemento(cartas, i);
        int64_t c = json_entero(json_miembro(o, "carta"), 0);
        if (c < 1 || c > CARTAS_JUEGO) continue;
        const char *texto = json_texto(json_miembro(o, "texto"), "");
        if (*texto) {
            // A card listed twice keeps its last text; the earlier copy is released first.
            free(textos[c]);
            textos[c] = strdup(texto);
        }
        // Starts as true when an earlier object for the same card already made it a searcher, so a
        // card split over two objects is still counted once.
        bool busca = efectos_busca_atk[c] != 0;
        const ValorJson *lista = json_miembro(o, "efectos");
        for (uint32_t k = 0; k < json_largo(lista); k++) cargar_entrada((int)c, json_elemento(lista, k), &busca);
    }
    if (efectos_contadores.cartas_c) REG(2, "efectos en C: %d cartas", (int)efectos_contadores.cartas_c);
}

// Reads the full table whether or not the Oracle is on, so these may include flags that are not in
// force for a copy in a slot.
uint32_t efectos_banderas_carta(int32_t c) { return c >= 1 && c <= CARTAS_JUEGO ? efectos_tabla_plantillas[c].banderas : 0; }

const char *efectos_texto_carta(int32_t c) { return c >= 1 && c <= CARTAS_JUEGO ? textos[c] : nullptr; }

// ---- Which record applies ----

// The record of a slot is asked for many times a frame: kept for the frame while the
// slot holds the same copy and the Oracle's switch is the same.
static struct {
    uint64_t cuadro;  // frame + 1; 0 = none
    uint32_t clave;
    int oraculo;
    const EfectoCarta *r;
} recuerdo[30];

static const EfectoCarta *buscar_de_casilla(int s);

// Zeroing is enough: `cuadro` stores the frame plus one, so 0 matches no frame.
void efectos_olvidar_registros(void) { memset(recuerdo, 0, sizeof recuerdo); }

// The returned pointer is borrowed from a table or from the slot's Oracle record. Ask again each
// frame instead of keeping it, since a reload or a new lookup changes what it points to. nullptr,
// for no record, is remembered like any other answer.
const EfectoCarta *efectos_de_casilla(int s) {
    if (s < 0 || s >= 30 || !cpu()) return nullptr;
    uint32_t clave = efectos_clave_casilla(s);
    int oraculo = oraculo_activo();
    auto &m = recuerdo[s];
    // All three must match. The copy key catches a card replaced within the frame, and the switch
    // catches the Oracle being turned on or off.
    if (m.cuadro == ahora() + 1 && m.clave == clave && m.oraculo == oraculo) return m.r;
    const EfectoCarta *r = buscar_de_casilla(s);
    m = {ahora() + 1, clave, oraculo, r};
    return r;
}

// Does the lookup without the cache. With the Oracle on, a record comes from its list for the slot
// or from the card's full record; with it off, only from the reduced table.
static const EfectoCarta *buscar_de_casilla(int s) {
    int32_t c = duelo_casilla(cpu(), s, CASILLA_CARTA);
    bool en_tabla = c >= 1 && c <= CARTAS_JUEGO;  // ids up to 999 with added cards have no record
    if (oraculo_activo()) {
        int posicion = -1;
        int copia = efectos_copia_casilla(s, &posicion);
        if (copia == 1 || oraculo_casilla_con_efectos(s)) {
            EfectoCarta &r = casilla_oraculo[s];
            // Decoding only adds flags, so the effects of the slot's previous lookup would remain
            // without this.
            r = EfectoCarta{};
            EfectoOraculoCasilla lista[ORACULO_RANURAS];
            uint32_t n = oraculo_efectos_casilla(s, lista);
            for (uint32_t k = 0; k < n; k++) efectos_decodificar_plantilla(lista[k].plantilla, lista[k].valor, lista[k].tope, &r);
            // An empty list means no effects here: it does not fall back to the card's own record.
            return r.banderas ? &r : nullptr;
        }
        if (copia == 2 && en_tabla && efectos_tabla_plantillas[c].banderas) return &efectos_tabla_plantillas[c];
        return nullptr;
    }
    if (en_tabla && efectos_tabla_c[c].banderas) return &efectos_tabla_c[c];
    return nullptr;
}

uint32_t efectos_banderas_casilla(int s) {
    const EfectoCarta *r = efectos_de_casilla(s);
    return r ? r->banderas : 0;
}

// ---- In force ----

int efectos_activo(void) {
    // Whether the effects act on this frame. It needs the configuration switch, something that can
    // act, and a duel on screen.
    if (!efectos_contadores.activo_config || !cpu()) return 0;
    const ContadoresEfectos &k = efectos_contadores;
    // Searchers and new spells alone count only in a network game or with a rival active; a card
    // in the reduced table or the Oracle is enough in either case.
    bool algo = k.cartas_c > 0 || oraculo_activo() || ((k.cartas_busca || k.magias_nuevas) && (red_activa() || rival_activo()));
    if (!algo) return 0;
    // A step held a moment ago also counts, so the queue goes on being processed while the duel
    // event is not reported as active.
    return pantalla_actual() == PANTALLA_DUELO && (evento_duelo_activo() || efectos_paso_retenido_hace_poco());
}

int efectos_en_linea(void) {
    const ContadoresEfectos &k = efectos_contadores;
    return cpu() && k.activo_config && (k.cartas_busca || k.magias_nuevas) && (red_activa() || rival_activo()) &&
           duelo_modo(cpu()) == MODO_DUELO;
}

// ---- Helpers on the duel records ----

bool efectos_zona_monstruo(int s) {
    // The same range of zones on each side; the second side's slots start CASILLAS_POR_LADO later.
    return (s >= CASILLA_MONSTRUOS && s < CASILLA_MAGIAS) ||
           (s >= CASILLAS_POR_LADO + CASILLA_MONSTRUOS && s < CASILLAS_POR_LADO + CASILLA_MAGIAS);
}
bool efectos_casilla_ocupada(int s) { return cpu() && duelo_casilla_ocupada(cpu(), s); }
int efectos_zona_libre(int p) { return cpu() ? duelo_primera_zona_libre(cpu(), p) : -1; }
int efectos_entrada_casilla(int s) { return cpu() ? duelo_indice_entrada(cpu(), s) : -1; }
uint32_t efectos_clave_casilla(int s) { return cpu() ? duelo_clave_copia(cpu(), s) : 0; }
int32_t efectos_lp(int p) { return duelo_lp(cpu(), p); }
// Every LP write of the engine: 0..32000, whatever an effect adds.
void efectos_fijar_lp(int p, int32_t v) { duelo_fijar_lp(cpu(), p, v < 0 ? 0 : v > LP_MAXIMO ? LP_MAXIMO : v); }
int32_t efectos_atk(int s) { return duelo_atk_efectivo(cpu(), s); }

// Changes the slot's bonus by up to `d` and returns the change really made. The total attack is
// capped at LP_MAXIMO (32000): attack 30000 with bonus 1000 and d = 5000 would reach 36000, so the
// bonus becomes 2000 and the result is 1000. Callers that later undo a change need the returned
// amount, not `d`.
int32_t efectos_cambiar_atk(int s, int32_t d) {
    CpuContexto *ctx = cpu();
    int32_t atk = duelo_casilla(ctx, s, CASILLA_ATK), bono = duelo_casilla(ctx, s, CASILLA_BONO);
    int32_t bono2 = duelo_casilla(ctx, s, CASILLA_BONO2);
    int32_t nuevo = bono + d;
    if (atk + nuevo + bono2 > LP_MAXIMO) nuevo = LP_MAXIMO - atk - bono2;
    if (nuevo > 32000) nuevo = 32000;
    if (nuevo < -32000) nuevo = -32000;
    // The bonus is a signed 16-bit field, and the limits above keep it in range. The casts pass
    // only its low half: -500 goes as 0xFE0C, without sign bits above.
    duelo_fijar_casilla(ctx, s, CASILLA_BONO, (uint32_t)(uint16_t)(int16_t)nuevo);
    int32_t hecho = nuevo - bono;
    if (s >= 0 && s < 30 && hecho) {
        // Changes in the same frame or the next one add up and are reported as one: +500 and then
        // +300 a frame later give 800. Each change renews the stamp, so a run of them keeps
        // adding.
        if (bono_visto[s] && ahora() - bono_cuadro[s] < 2) bono_cantidad[s] += hecho;
        else bono_cantidad[s] = hecho;
        bono_cuadro[s] = ahora();
        bono_visto[s] = 1;
    }
    return hecho;
}

uint32_t efectos_llamar_juego(uint32_t dir, uint32_t a0, uint32_t a1) {
    CpuContexto *ctx = cpu();
    return ctx ? mods_llamar_juego_protegido(ctx, dir, a0, a1, 0) : 0;
}

// Clears a slot's once-per-copy marks when the copy in it changes. Call it before reading those
// marks, or a new card inherits what the previous one had used up. With the same copy it does
// nothing.
void efectos_refrescar_marcas(int s) {
    if (s < 0 || s >= 30) return;
    uint32_t clave = efectos_clave_casilla(s);
    EstadoEfectosDuelo &e = efectos_duelo;
    if (clave == e.claves_casillas[s]) return;
    e.claves_casillas[s] = clave;
    e.guardian_usado[s] = e.despertada[s] = e.intimidacion_usada[s] = 0;
    e.bono_vigia[s] = 0;
}

// ---- Queries ----

int32_t efectos_bono_reciente(int s, int32_t *cantidad) {
    // The change is reported for 80 frames, with its age 0..79 as the result. On -1 `cantidad` is
    // not written.
    if (s < 0 || s >= 30 || !bono_visto[s] || ahora() - bono_cuadro[s] >= 80) return -1;
    if (cantidad) *cantidad = bono_cantidad[s];
    return (int32_t)(ahora() - bono_cuadro[s]);
}

uint32_t efectos_invulnerables(void) { return invulnerables; }
void efectos_contar_invulnerable(void) { invulnerables++; }


// ---- Per-duel reset ----

void efectos_reiniciar_duelo(void) {
    EstadoEfectosDuelo &e = efectos_duelo;
    e = EstadoEfectosDuelo{};
    // 0 is a real slot, so the zeroed block needs -1 for "none".
    e.casilla_atacante = e.casilla_defensor = e.casilla_intimidacion = -1;
    // Starts from the copies now in the slots, so later refreshes clear marks only for a slot
    // whose card really changes.
    for (int s = 0; s < 30; s++) e.claves_casillas[s] = efectos_clave_casilla(s);
    memset(bono_visto, 0, sizeof bono_visto);
    efectos_olvidar_registros();
    efectos_plantillas_reiniciar();
    efectos_copias_reiniciar();
    efectos_combate_reiniciar();
    efectos_busca_reiniciar();
    efectos_menus_reiniciar();
}

// ---- Events ----

static void al_empezar(uint32_t, EventoDatos *, void *) {
    // With the online effects in force the block is left as it is when a duel starts.
    if (!efectos_en_linea()) efectos_reiniciar_duelo();
}

static void al_recargar(uint32_t, EventoDatos *d, void *) {
    if (d && (d->valor == RECARGA_TODO || d->valor == RECARGA_EFECTOS)) efectos_cargar();
}

// One pass per frame. The copy records, the pause and the last-breath watch run even when no
// effect is in force; summon marks, the LP cap and the queue need `activo`, which is worked out
// once so that both halves of the frame agree.
void efectos_cuadro(uint32_t, EventoDatos *, void *) {
    if (!cpu() || !efectos_contadores.activo_config) return;
    efectos_copias_cuadro();
    int activo = efectos_activo();
    if (activo) {
        efectos_marcas_cuadro();
        efectos_previas_cuadro();
        for (int p = 0; p < 2; p++) {
            // Read as unsigned, so a halfword above 32767 counts as too large and goes to the cap
            // instead of looking negative.
            int32_t lp = (int32_t)(uint16_t)bus_leer16(cpu(), duelo_dir_jugador(p) + JUGADOR_LP);
            if (lp > LP_MAXIMO) {
                REG(2, "LP del jugador %d en %d: vuelven al tope (%d)", p + 1, lp, LP_MAXIMO);
                efectos_fijar_lp(p, LP_MAXIMO);
            }
        }
    }
    efectos_pausa_cuadro();
    if (activo) efectos_procesar();
    if (efectos_en_linea()) efectos_busca_cuadro();
    efectos_vigilar_aliento();
    if (pantalla_actual() == PANTALLA_DUELO || duelo_modo(cpu()) == MODO_DUELO) efectos_vigilar_lp();
}

void efectos_iniciar(void) {
    efectos_contadores.activo_config = (uint32_t)config_bool("EFECTOS_C", 1);
    efectos_contadores.traza = (uint32_t)config_entero("TRAZA_EFECTOS", 0);
    efectos_busca_iniciar();
    invulnerables = 0;
    efectos_reiniciar_duelo();
    efectos_cargar();
    // The hooks are registered on every start, ahead of the guard that limits the event
    // subscriptions to the first.
    gancho_registrar("duelo.resultado_combate", nullptr, efectos_gancho_combate);
    gancho_registrar("duelo.paso", efectos_gancho_paso, nullptr);
    static bool suscrito;  // there is no unsubscription: a second start would run every handler twice
    if (suscrito) return;
    suscrito = true;
    evento_suscribir(EVENTO_INVOCAR, efectos_al_invocar, nullptr);
    evento_suscribir(EVENTO_ROBAR, efectos_al_robar, nullptr);
    evento_suscribir(EVENTO_FIN_DE_TURNO, efectos_fin_de_turno, nullptr);
    evento_suscribir(EVENTO_DANO_LP, efectos_al_danar, nullptr);
    evento_suscribir(EVENTO_CUADRO, efectos_cuadro, nullptr);
    evento_suscribir(EVENTO_DUELO_EMPIEZA, al_empezar, nullptr);
    evento_suscribir(EVENTO_RECARGA, al_recargar, nullptr);
    evento_suscribir(EVENTO_DESTRUIR, efectos_al_destruir, nullptr);
    evento_suscribir(EVENTO_ATACAR, efectos_al_atacar, nullptr);
}

// ---- The TEPF sub-section ----

// Indices of the loaded block are used to index tables: a value out of range fails
// the load as any damaged section does.
static bool bloque_valido(const EstadoEfectosDuelo &e) {
    // -1 is "none" and 29 the last of the 30 slots.
    for (int32_t s : {e.casilla_atacante, e.casilla_defensor, e.casilla_intimidacion})
        if (s < -1 || s > 29) return false;
    // These fields are unsigned, so only the upper limit needs a test.
    if (e.menu_lado > 1 || e.eleccion_lado > 1) return false;
    if (e.menu_tipo > 3 || e.eleccion_tipo > 3) return false;
    if (e.magia_resolviendo > 3 || e.magia_pendiente > 3) return false;
    if (e.menu_cursor >= 80 || e.eleccion > 80) return false;
    if (e.busca_pedidos[0] > 10 || e.busca_pedidos[1] > 10) return false;
    return true;
}

// Handles both directions: a save writes the live block and returns, a load goes on below. The
// block travels as raw bytes, so any change to its layout changes the format; the header's
// assertions pin the size and offsets.
void efectos_estado(FlujoEstado *f) {
    estado_seccion(f, ETIQUETA_TEPF, VERSION_TEPF);
    if (!estado_leyendo(f)) {
        estado_bytes(f, &efectos_duelo, sizeof efectos_duelo);
        return;
    }
    // Loaded into a local first, so a failed or rejected section leaves the current duel's block
    // untouched.
    EstadoEfectosDuelo leido;
    estado_bytes(f, &leido, sizeof leido);
    // After a read error the local may not be filled, so it must not be checked or copied.
    if (f->error) return;
    if (!bloque_valido(leido)) {
        REG(1, "estado: el bloque de efectos tiene índices fuera de rango");
        estado_fallar(f);
        return;
    }
    // The records not saved still hold the timeline that was left: cleared as at a
    // duel start, keeping the loaded block.
    efectos_duelo = leido;
    memset(bono_visto, 0, sizeof bono_visto);
    efectos_olvidar_registros();
    efectos_plantillas_reiniciar();
    efectos_copias_reiniciar();
    // Called on a load but not at a duel start, in addition to the reset of the copy records.
    efectos_copias_olvidar();
    // The LP watch and the last-breath watcher follow the duel that was left: kept,
    // they would force the loaded LP to 0 or charge for a card the loaded duel lacks.
    efectos_combate_reiniciar();
    efectos_busca_reiniciar();
    efectos_menus_reiniciar();
}
