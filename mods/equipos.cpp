// Equip cards: which monsters an equip fits (the game's question through
// duelo.equipo_sirve), the bonus it gives (around duelo.equipar), and the equips that
// make their monster immune to traps, tracked by the monster copy they went on.
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "campo/cartas.h"
#include "mods/duelo.h"
#include "mods/funciones.h"
#include "mods/mods.h"
#include "mods/pantalla.h"
#include "mods/reglas_cartas.h"
#include "nucleo/bus.h"
#include "nucleo/estado.h"
#include "nucleo/motor.h"
#include "nucleo/registro.h"
#include "plataforma/config.h"
#include "red/mods_red.h"

// Answers which monster an equip fits, sets the bonus it gives, and lets monsters with an immunity
// equip attack past traps. equipos_cargar turns the mod settings into lookup tables, and the hook
// handlers apply them to guest registers and memory. The fit hook notes the last equip question;
// the before handler of duelo.equipar may recover the equip from it and leaves a bonus in
// bono_pendiente, which the after handler writes over the game's own. Immunity marks are set there
// or at a later summon, read on attack, and dropped on destruction or a new duel. That running
// state also goes through the state file; the tables come from the settings alone.
static const char ETIQUETA[] = "equipos";

// Written little-endian as given, so a state file holds the bytes "EQPS".
static const uint32_t ETIQUETA_EQPS = 0x53505145u;
// Tied to the layout of EstadoEquipos, whose bytes are written as they lie in memory: a changed
// field, order or EQUIPOS_MARCAS makes a different format.
static const uint32_t VERSION_EQPS = 1;

// The one equip whose bonus is left to the game, unless equipos.korvel.carta names another.
static const int32_t KORVEL_POR_DEFECTO = 657;
// One bit per card id from 0 to CARTAS_JUEGO, rounded up to whole bytes: 723 bits need 91, and id
// 722 falls in bit 2 of byte 90.
static const uint32_t BYTES_MONSTRUOS = (CARTAS_JUEGO + 1 + 7) / 8;  // 91

struct MarcaInmune {
    uint32_t entrada, carta;  // the monster copy; entrada 0 = free
};
struct PreguntaEquipo {
    int32_t equipo, monstruo;
    uint64_t cuadro;
};

static struct {
    // Null for an equip without a table entry; such an equip fits nothing once the table is in
    // force.
    uint8_t *monstruos[CARTAS_JUEGO + 1];  // allowed monsters per equip, 723 bits
    uint8_t cualquiera[CARTAS_JUEGO + 1];
    int16_t bono[CARTAS_JUEGO + 1];
    // Tells a configured bonus of 0, which is written, from no bonus of its own, which falls back
    // to bono_defecto.
    uint8_t con_bono[CARTAS_JUEGO + 1];
    uint8_t inmune[CARTAS_JUEGO + 1];
    int32_t cantidad_inmunes;
    bool tabla;
    int32_t bono_defecto;
    int32_t korvel;
} t;

static MarcaInmune marcas[EQUIPOS_MARCAS];
// Handed from the before handler of duelo.equipar to the after handler; -1 means leave the game's
// bonus alone.
static int32_t bono_pendiente = -1;
static int32_t mano_equipo, mano_lado = -1;  // an immunity equip played from the hand
static PreguntaEquipo pregunta;
static int32_t traza;

static int tipo_de_carta(int32_t carta) {
    DatosCarta d;
    return carta_datos(&d, carta)->tipo;
}

// Takes 64 bits so that a number from the settings is tested before it is narrowed or used as an
// index.
static bool carta_del_juego(int64_t c) { return c >= 1 && c <= CARTAS_JUEGO; }
// Each side has 15 slots, so the second side's monster slots are the first side's 5 to 9 plus 15.
static bool zona_monstruo(int32_t s) { return (s >= 5 && s <= 9) || (s >= 20 && s <= 24); }

static void olvidar_marcas(void) {
    memset(marcas, 0, sizeof marcas);
    mano_equipo = 0;
    mano_lado = -1;
}

// Runs at start and again on a full reload, so it first returns everything to its defaults,
// including the marks and the pending decision of a duel in progress.
void equipos_cargar(void) {
    for (uint8_t *&m : t.monstruos) {
        free(m);
        m = nullptr;
    }
    memset(t.cualquiera, 0, sizeof t.cualquiera);
    memset(t.bono, 0, sizeof t.bono);
    memset(t.con_bono, 0, sizeof t.con_bono);
    memset(t.inmune, 0, sizeof t.inmune);
    t.cantidad_inmunes = 0;
    t.tabla = false;
    t.bono_defecto = -1;
    t.korvel = KORVEL_POR_DEFECTO;
    olvidar_marcas();
    bono_pendiente = -1;
    pregunta = PreguntaEquipo{};
    // With no settings the defaults stand: no table, no bonus, no immunity, so the game's own
    // rules apply.
    if (!mod_ajustes.documento) return;
    const ValorJson *raiz = json_raiz(mod_ajustes.documento);

    const ValorJson *nuevos = json_ruta(raiz, "equipos.nuevos");
    for (uint32_t i = 0; i < json_largo(nuevos); i++) {
        const ValorJson *item = json_elemento(nuevos, i);
        int64_t c = json_entero(json_miembro(item, "carta"), 0);
        const char *efecto = json_texto(json_miembro(item, "efecto"), "");
        if (!carta_del_juego(c) || strcmp(efecto, "inmune-trampas") != 0) continue;
        // A card listed twice counts once.
        if (!t.inmune[c]) t.cantidad_inmunes++;
        t.inmune[c] = 1;
    }
    if (t.cantidad_inmunes) REG(2, "%d equipo(s) que dan inmunidad a las trampas", t.cantidad_inmunes);

    const ValorJson *bloque = json_miembro(raiz, "equipos");
    if (bloque) {
        t.bono_defecto = (int32_t)json_entero(json_miembro(bloque, "bonoPorDefecto"), -1);
        t.korvel = (int32_t)json_entero(json_ruta(bloque, "korvel.carta"), KORVEL_POR_DEFECTO);
        int tomados = 0;
        // The order matters: for a card in both lists, the entry in nuevos replaces the one in
        // bonos.
        for (const char *lista : {"bonos", "nuevos"}) {
            const ValorJson *l = json_miembro(bloque, lista);
            for (uint32_t i = 0; i < json_largo(l); i++) {
                const ValorJson *item = json_elemento(l, i);
                int64_t c = json_entero(json_miembro(item, "carta"), 0);
                // A missing bonus reads as -1 and is skipped below, so an entry in nuevos may give
                // only an effect.
                int64_t b = json_entero(json_miembro(item, "bono"), -1);
                if (!carta_del_juego(c) || b < 0 || b > LP_MAXIMO) continue;
                t.bono[c] = (int16_t)b;
                t.con_bono[c] = 1;
                tomados++;
            }
        }
        if (tomados || t.bono_defecto != -1)
            REG(2, "bonos del mod: %d equipos con bono propio, %d por defecto", tomados, (int)t.bono_defecto);
    }

    const ValorJson *tabla = json_ruta(raiz, "equipos.tabla");
    if (tabla) {
        // The mere presence of the key hands every fit question to the table; an empty list means
        // that no equip fits any monster.
        t.tabla = true;
        int equipos = 0;
        for (uint32_t i = 0; i < json_largo(tabla); i++) {
            const ValorJson *item = json_elemento(tabla, i);
            int64_t e = json_entero(json_miembro(item, "equipo"), 0);
            if (!carta_del_juego(e)) continue;
            // Several entries for one equip share the same bitset, so their monsters add up.
            if (!t.monstruos[e]) {
                t.monstruos[e] = (uint8_t *)calloc(BYTES_MONSTRUOS, 1);
                if (!t.monstruos[e]) continue;
                equipos++;
            }
            if (json_entero(json_miembro(item, "cualquiera"), 0)) t.cualquiera[e] = 1;
            const ValorJson *lista = json_miembro(item, "monstruos");
            for (uint32_t k = 0; k < json_largo(lista); k++) {
                int64_t m = json_entero(json_elemento(lista, k), 0);
                // Monster 100 sets bit 4 of byte 12.
                if (carta_del_juego(m)) t.monstruos[e][m >> 3] |= (uint8_t)(1u << (m & 7));
            }
        }
        REG(2, "tabla de equipos del mod: %d equipos (sin tope)", equipos);
    }
}

int equipos_puede_equipar(int32_t e, int32_t m) {
    if (!carta_del_juego(e) || !carta_del_juego(m) || !t.monstruos[e]) return 0;
    // The wildcard overrides the list but still refuses cards that are not monsters.
    if (t.cualquiera[e]) {
        int tipo = tipo_de_carta(m);
        return tipo < TIPO_MONSTRUO_LIMITE;
    }
    return (t.monstruos[e][m >> 3] >> (m & 7)) & 1;
}

// ---- Immunity marks ----

static int indice_marca(CpuContexto *ctx, int32_t s) {
    // Finds the mark of the copy now in slot s, or -1. The match is on entrada and carta together,
    // not on the slot number, so a different card arriving in the slot does not inherit the
    // immunity.
    if (!ctx || !zona_monstruo(s)) return -1;
    uint32_t entrada = (uint32_t)duelo_casilla(ctx, s, CASILLA_ENTRADA), carta = (uint32_t)duelo_casilla(ctx, s, CASILLA_CARTA);
    if (!entrada || !carta) return -1;
    // A slot without the present flag still counts while its object is valid; with neither, its
    // values are taken as leftovers.
    bool presente = duelo_casilla(ctx, s, CASILLA_BANDERAS) & BANDERA_PRESENTE;
    if (!presente && !duelo_objeto_valido((uint32_t)duelo_casilla(ctx, s, CASILLA_OBJETO))) return -1;
    for (int i = 0; i < EQUIPOS_MARCAS; i++)
        if (marcas[i].entrada == entrada && marcas[i].carta == carta) return i;
    return -1;
}

// Does nothing for a slot outside the monster zones (-1 included), for an empty slot, or when all
// EQUIPOS_MARCAS places are taken.
static void marcar_inmune(CpuContexto *ctx, int32_t s, int32_t equipo) {
    if (!zona_monstruo(s)) return;
    uint32_t entrada = (uint32_t)duelo_casilla(ctx, s, CASILLA_ENTRADA), carta = (uint32_t)duelo_casilla(ctx, s, CASILLA_CARTA);
    if (!entrada || !carta) return;
    // The whole table is searched before a place is taken: destroyed monsters leave gaps ahead of
    // later marks, and a copy stored twice would keep its immunity after equipos_al_destruir
    // clears one entry.
    for (const MarcaInmune &m : marcas)
        if (m.entrada == entrada && m.carta == carta) return;  // already marked
    for (MarcaInmune &m : marcas) {
        if (m.entrada) continue;
        m = MarcaInmune{entrada, carta};
        REG(2, "equipo %d: la carta %u (casilla %d) queda inmune a las trampas", equipo, carta, s);
        return;
    }
}

int equipos_casilla_inmune(int32_t casilla) { return indice_marca(motor_cpu, casilla) >= 0; }

int equipos_marcas_en_uso(void) {
    int n = 0;
    for (const MarcaInmune &m : marcas) n += m.entrada != 0;
    return n;
}

// ---- Hook handlers ----

uint32_t equipos_gancho_sirve(CpuContexto *ctx) {
    // r4 and r5 carry the two arguments; only the low 16 bits of r5 are the monster's id.
    int32_t equipo = (int32_t)ctx->r[4], monstruo = (int32_t)(ctx->r[5] & 0xFFFF);
    if (carta_del_juego(equipo) && tipo_de_carta(equipo) == TIPO_EQUIPO)
        pregunta = PreguntaEquipo{equipo, monstruo, mods_cuadro_contador};
    // The question above is noted even without a table, because equipos_gancho_equipar needs it;
    // answering 0 then lets the game's routine decide.
    if (!t.tabla) return 0;
    // The routine is skipped, so its result goes into r2 here: the whole second argument for yes,
    // 0 for no.
    ctx->r[2] = equipos_puede_equipar(equipo, monstruo) ? ctx->r[5] : 0;
    return 1;
}

struct ObjetoEquipo {
    uint32_t dir;
    int valido, tipo, casilla;
};
// For an invalid object tipo and casilla stay -1, while dir keeps the pointer as read.
static ObjetoEquipo leer_objeto(CpuContexto *ctx, uint32_t puntero) {
    ObjetoEquipo o{bus_leer32(ctx, puntero), 0, -1, -1};
    if (duelo_objeto_valido(o.dir)) {
        o.valido = 1;
        o.tipo = bus_leer8(ctx, o.dir + OBJETO_TIPO);
        o.casilla = bus_leer8(ctx, o.dir + OBJETO_CASILLA);
    }
    return o;
}

// Puts the equip's id in place and clears bit 15 of the card in play, so 0x8123 becomes 0x0123. It
// has to happen in the before handler, ahead of the routine that gives the bonus.
static void quitar_marca_fusion(CpuContexto *ctx, int32_t e, uint32_t en_juego) {
    bus_escribir16(ctx, EQUIPO_EN_CURSO, (uint32_t)e & 0xFFFF);
    bus_escribir16(ctx, EQUIPO_CARTA_EN_JUEGO, en_juego & 0x7FFF);
    REG(1, "equipo %d: la carta %u llegó con la marca de fusión; se quita para que el equipo dé su bono", e,
        en_juego & 0xFFF);
}

// Always answers 0, so the game's routine still runs; the work is to correct its inputs and
// prepare the bonus and the immunity.
uint32_t equipos_gancho_equipar(CpuContexto *ctx) {
    // Cleared before any early return, so the after handler cannot apply a bonus from an earlier
    // equip.
    bono_pendiente = -1;
    if (bus_leer8(ctx, EQUIPO_BANDERAS) & 0x80) return 0;
    int32_t e = (int16_t)bus_leer16(ctx, EQUIPO_EN_CURSO);
    uint32_t en_juego = bus_leer16(ctx, EQUIPO_CARTA_EN_JUEGO);
    ObjetoEquipo a = leer_objeto(ctx, DUELO_OBJETO_ATACANTE), b = leer_objeto(ctx, DUELO_OBJETO_ATACADO);
    if (traza)
        REG(1, "traza: equipo %d, carta en juego %04x, fase %04x, gp620 %02x, objetos %d(tipo %d, casilla %d) / "
               "%d(tipo %d, casilla %d)",
            e, en_juego, (unsigned)duelo_global(ctx, GLOBAL_FASE), (unsigned)duelo_global(ctx, GLOBAL_SUBESTADO),
            a.valido, a.tipo, a.casilla, b.valido, b.tipo, b.casilla);

    // Bit 15 is the fusion mark. With one valid object, the id in progress must itself be an
    // equip; with two, one must be an equip and the other a monster, and a recent fit question
    // must name the card in play.
    if ((en_juego & 0x8000) && a.valido) {
        if (!b.valido) {
            if (carta_del_juego(e) && tipo_de_carta(e) == TIPO_EQUIPO) quitar_marca_fusion(ctx, e, en_juego);
        } else if ((a.tipo == TIPO_EQUIPO && b.tipo < TIPO_MONSTRUO_LIMITE) ||
                   (b.tipo == TIPO_EQUIPO && a.tipo < TIPO_MONSTRUO_LIMITE)) {
            // The card in play is the monster or the equip of the question; kinds keep
            // the two apart.
            int32_t carta = (int32_t)(en_juego & 0xFFF);
            // The subtraction is unsigned, so it relies on the question never being dated after
            // the current frame; estado_valido enforces this for loaded states.
            bool reciente = pregunta.equipo && mods_cuadro_contador - pregunta.cuadro < EQUIPOS_PREGUNTA_CUADROS;
            if (reciente && (pregunta.monstruo == carta || pregunta.equipo == carta)) {
                // From here on the bonus and the immunity follow the equip of the question, not
                // the id first read.
                e = pregunta.equipo;
                quitar_marca_fusion(ctx, e, en_juego);
            }
        }
        // Read again because the mark may just have been removed; with the old value the test
        // below would withhold the bonus.
        en_juego = bus_leer16(ctx, EQUIPO_CARTA_EN_JUEGO);
    }
    if (!carta_del_juego(e)) return 0;
    // A card still carrying the fusion mark keeps the game's bonus, as does any equip when neither
    // its own bonus nor a default is set.
    if (e != t.korvel && !(en_juego & 0x8000)) bono_pendiente = t.con_bono[e] ? t.bono[e] : t.bono_defecto;

    int32_t casilla = a.dir ? (int32_t)bus_leer8(ctx, a.dir + OBJETO_CASILLA) : -1;
    rival_grabar_equipo(ctx, e, casilla);
    if (t.inmune[e]) {
        bool mano = (casilla >= 0 && casilla <= 4) || (casilla >= 15 && casilla <= 19);
        // In the hand there is no monster on the field to mark yet, so the equip and its side (1
        // for slots 15 to 19) wait for equipos_al_invocar.
        if (!mano)
            marcar_inmune(ctx, casilla, e);
        else {
            mano_equipo = e;
            mano_lado = casilla > 14;
            REG(2, "equipo %d en la mano (casilla %d): la inmunidad pasa al monstruo que baje al campo", e, casilla);
        }
    }
    return 0;
}

uint32_t equipos_gancho_equipado(CpuContexto *ctx) {
    // Taken and cleared at once, so each prepared bonus is used at most once.
    int32_t bono = bono_pendiente;
    bono_pendiente = -1;
    uint32_t objeto = bus_leer32(ctx, EQUIPO_OBJETO_MONSTRUO);
    if (bono < 0 || !objeto) return 0;
    uint32_t juego = bus_leer16(ctx, objeto + OBJETO_BONO_EQUIPO);
    if ((int32_t)juego != bono)
        REG(2, "equipo %d: bono %d (el disco puso %u)", (int)(int16_t)bus_leer16(ctx, EQUIPO_EN_CURSO), bono, juego);
    bus_escribir16(ctx, objeto + OBJETO_BONO_EQUIPO, (uint32_t)bono);
    return 0;
}

// ---- Subscribers ----

void equipos_al_atacar(uint32_t, EventoDatos *d, void *) {
    CpuContexto *ctx = motor_cpu;
    // Marks have no effect while the settings define no immunity equip, even if a loaded state
    // brought some.
    if (!d || !t.cantidad_inmunes || indice_marca(ctx, d->zona) < 0) return;
    int32_t trampa = evento_trampa_que_atrapa(ctx, d->zona);
    int carta = duelo_casilla(ctx, d->zona, CASILLA_CARTA);
    // The answer goes back in the payload: extra names the slot of a trap that still catches the
    // monster, and cancelar means that it attacks without traps.
    if (trampa >= 0) {
        d->extra = trampa;
        REG(2, "la carta %d (casilla %d) ataca con equipo inmune, pero la trampa de la casilla %d sí lo atrapa", carta,
            d->zona, trampa);
    } else {
        d->cancelar = 1;
        REG(2, "la carta %d (casilla %d) ataca sin trampas (equipo inmune)", carta, d->zona);
    }
}

void equipos_al_destruir(uint32_t, EventoDatos *d, void *) {
    // A cancelled destruction keeps the mark. Otherwise the slot must still hold the monster here,
    // since the mark is found through the slot's values.
    if (!d || d->cancelar) return;
    int i = indice_marca(motor_cpu, d->zona);
    if (i >= 0) marcas[i] = MarcaInmune{};
}

void equipos_al_empezar(uint32_t, EventoDatos *, void *) { olvidar_marcas(); }

void equipos_fin_de_turno(uint32_t, EventoDatos *, void *) {
    // An equip still waiting at the end of the turn is dropped, so it cannot pass to a monster
    // summoned later.
    mano_equipo = 0;
    mano_lado = -1;
}

void equipos_al_invocar(uint32_t, EventoDatos *d, void *) {
    // A summon on the other side or outside the monster zones leaves the equip waiting; the first
    // one that fits uses it up.
    if (!d || !mano_equipo || !zona_monstruo(d->zona) || duelo_lado_casilla(d->zona) != mano_lado) return;
    marcar_inmune(motor_cpu, d->zona, mano_equipo);
    mano_equipo = 0;
    mano_lado = -1;
}

void equipos_al_recargar(uint32_t, EventoDatos *d, void *) {
    if (d && d->valor == RECARGA_TODO) equipos_cargar();
}

// Meant to run once: the bus has no unsubscription, so a second call would add every subscriber
// again.
void equipos_iniciar(void) {
    traza = config_entero("EQUIPOS_TRAZA", 0);
    equipos_cargar();
    gancho_registrar("duelo.equipo_sirve", equipos_gancho_sirve, nullptr);
    gancho_registrar("duelo.equipar", equipos_gancho_equipar, equipos_gancho_equipado);
    evento_suscribir(EVENTO_RECARGA, equipos_al_recargar, nullptr);
    evento_suscribir(EVENTO_ATACAR, equipos_al_atacar, nullptr);
    // Priority 10 runs after the subscribers of priority 0, so a cancelar set by them is already
    // visible.
    evento_suscribir_prioridad(EVENTO_DESTRUIR, 10, equipos_al_destruir, nullptr);
    evento_suscribir(EVENTO_DUELO_EMPIEZA, equipos_al_empezar, nullptr);
    evento_suscribir(EVENTO_INVOCAR, equipos_al_invocar, nullptr);
    evento_suscribir(EVENTO_FIN_DE_TURNO, equipos_fin_de_turno, nullptr);
}

// ---- The EQPS sub-section ----

// What an equip decision carries across frames: the immunity marks, the pending bonus,
// the equip waiting in the hand for its monster, the last fit question.
struct EstadoEquipos {
    MarcaInmune marcas[EQUIPOS_MARCAS];
    int32_t bono_pendiente, mano_equipo, mano_lado;
    PreguntaEquipo pregunta;
};

// Checks the rules the rest of the code keeps: a mark is wholly set or wholly empty, and mano_lado
// is 0 or 1 with a waiting equip and -1 without. pregunta.monstruo goes unchecked because it is
// only compared, never used as an index.
static bool estado_valido(const EstadoEquipos &e) {
    for (const MarcaInmune &m : e.marcas)
        if ((m.entrada == 0) != (m.carta == 0)) return false;
    if (e.bono_pendiente < -1 || e.bono_pendiente > LP_MAXIMO) return false;
    if (e.mano_equipo ? !carta_del_juego(e.mano_equipo) || e.mano_lado < 0 || e.mano_lado > 1 : e.mano_lado != -1)
        return false;
    if (e.pregunta.equipo && !carta_del_juego(e.pregunta.equipo)) return false;
    // A later frame would make the age in equipos_gancho_equipar wrap to a huge number, so the
    // frame counter must be in place before this section is read.
    return e.pregunta.cuadro <= mods_cuadro_contador;
}

// One routine for both directions: e is filled from the globals when saving and from the stream
// when loading.
void equipos_estado(FlujoEstado *f) {
    estado_seccion(f, ETIQUETA_EQPS, VERSION_EQPS);
    EstadoEquipos e;
    memset(&e, 0, sizeof e);  // the padding goes into the stream and its hash
    if (!estado_leyendo(f)) {
        memcpy(e.marcas, marcas, sizeof marcas);
        e.bono_pendiente = bono_pendiente;
        e.mano_equipo = mano_equipo;
        e.mano_lado = mano_lado;
        e.pregunta = pregunta;
    }
    estado_bytes(f, &e, sizeof e);
    if (!estado_leyendo(f) || f->error) return;
    if (!estado_valido(e)) {
        REG(1, "estado: el bloque de equipos tiene valores fuera de rango");
        estado_fallar(f);
        return;
    }
    // The globals change only after the whole block has passed, so a rejected state leaves the
    // present one untouched.
    memcpy(marcas, e.marcas, sizeof marcas);
    bono_pendiente = e.bono_pendiente;
    mano_equipo = e.mano_equipo;
    mano_lado = e.mano_lado;
    pregunta = e.pregunta;
}

// Clears all that the EQPS section carries and keeps the tables; equipos_al_empezar, by contrast,
// leaves the pending bonus and the last question.
void equipos_olvidar_estado(void) {
    olvidar_marcas();
    bono_pendiente = -1;
    pregunta = PreguntaEquipo{};
}
