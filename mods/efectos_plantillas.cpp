// The effect templates as they act on the duel: on a summon (through a mark consumed a
// few frames later), at the end of a turn, on an attack and on a destruction; the
// queue of delayed actions carried out one visible destruction at a time, and the
// pause it puts on the game's duel step and on the pad of the side in turn.
#include <cctype>
#include <cstdio>
#include <cstring>

#include "campo/cartas.h"
#include "hd/medios.h"
#include "mods/duelo.h"
#include "mods/efectos.h"
#include "mods/mods.h"
#include "mods/oraculo.h"
#include "mods/pantalla.h"
#include "nucleo/registro.h"
#include "red/red.h"

// Turns card effect flags into changes to the duel in three steps. Event handlers mark a summon or
// queue an action; a per-frame visit turns ripe marks into effects and later walks the queue; and
// the pause calculation holds the duel step while marks with a summon template, queued actions or
// a hold deadline remain. Slots 0 to 29 index the per-slot arrays, and card keys tell whether a
// slot still holds the same card. Destruction actions resume from saved progress, because a walk
// ends as soon as one target leaves the field.
static const char ETIQUETA[] = "efectos";

// Addresses of routines inside the emulated game, run through efectos_llamar_juego; they are not
// host function pointers and cannot be called directly.
static const uint32_t RUTINA_QUITAR = 0x80024954u, RUTINA_LLENAR_MANO = 0x800249E0u, RUTINA_MAGIA = 0x80026BA4u;
static const uint32_t RUTINA_RETENER_A = 0x800235C0u, RUTINA_RETENER_B = 0x8002C6C8u;
static const int32_t MAGIA_GORVANTO = 337, MAGIA_KALMEX = 336, MAGIA_TOLDAR = 346;
// Both are counts of frames: a mark ripens after 8, and one continuous pause is let go after 600,
// which the log message equates with 10 seconds.
static const uint64_t MARCA_CUADROS = 8, PAUSA_MAXIMA = 600;
static const int32_t ESPERA_COLA = 20;

// A summon waiting to take effect. The key is that of the card in the slot when the mark was set,
// so a mark whose card has left or been replaced is dropped instead of firing for the newcomer.
struct MarcaInvocacion {
    uint8_t puesta;
    uint32_t clave;
    uint64_t cuadro;
};
// A countdown tied to a slot and to the card that armed it. A counter of zero means no live bomb;
// the frame is that of arming or of the latest tick, and efectos_aviso_casilla measures a notice's
// age from it.
struct Bomba {
    uint8_t contador;
    uint32_t clave;
    uint64_t cuadro;
};

static MarcaInvocacion marcas[30];
static Bomba bombas[30];
static uint8_t multiataques[30];
static uint64_t cuadro_estrellas[30];
static uint8_t estrellas_vistas[30];
static AccionEfecto cola[EFECTOS_COLA_MAX];
static uint32_t en_cola;
// Visits counted towards the next queue walk. It goes negative after a visible destruction, which
// lengthens the gap before the next one.
static int32_t espera;
static uint64_t retener_hasta;
// One bit per slot already tried by the destruction action in progress. It outlives a single
// visit, so a monster that survived the attempt is not tried again when the action resumes.
static uint32_t destruidas;
static uint8_t magia_lanzada;
// Follow-up for the life point spell: the side that must lose points and the total it should
// reach, checked once the choice menu has closed.
static struct {
    uint8_t pendiente;
    int32_t lado, esperado;
} toldar;
// The pause wanted by the effects and the step actually held are separate: the pause can be on in
// a phase where the step still runs. The released flag stops a timed-out pause from starting again
// at once.
static uint8_t pausa, pausa_soltada, paso_retenido, retuvo;
static uint64_t cuadro_retenido;
static uint64_t pausa_inicio;
static uint8_t mando_bloqueado[2];

static CpuContexto *cpu(void) { return mods_contexto; }
static uint64_t ahora(void) { return mods_cuadro_contador; }
static int lado_de(int s) { return s >= CASILLAS_POR_LADO; }

void efectos_contar_invulnerable(void);

// Frame stamps may keep old values because the flags and counters cleared here decide whether they
// are read. Any new per-duel state in these arrays needs its gate cleared here too.
void efectos_plantillas_reiniciar(void) {
    memset(marcas, 0, sizeof marcas);
    memset(bombas, 0, sizeof bombas);
    memset(multiataques, 0, sizeof multiataques);
    memset(estrellas_vistas, 0, sizeof estrellas_vistas);
    en_cola = 0;
    espera = 0;
    retener_hasta = 0;
    destruidas = 0;
    magia_lanzada = 0;
    toldar.pendiente = 0;
    pausa = pausa_soltada = paso_retenido = retuvo = 0;
    mando_bloqueado[0] = mando_bloqueado[1] = 0;
}

static void anunciar(int s, const char *clave) {
    if (oraculo_activo() && s >= 0 && s < 30) oraculo_anunciar(s, clave);
}

// The monster zones 5..9 and 20..24 in slot order.
static int zona(int k) { return k < ZONAS_POR_FILA ? CASILLA_MONSTRUOS + k : CASILLAS_POR_LADO + CASILLA_MONSTRUOS + k - ZONAS_POR_FILA; }

// ---- Queue ----

void efectos_encolar(int32_t tipo, int32_t casilla, int32_t cantidad, uint32_t tipos, uint8_t atributos) {
    // The hold is only ever lengthened here, to at least 120 frames from now. An action that finds
    // the queue full is dropped, so callers cannot assume that it will run.
    if (ahora() + 120 > retener_hasta) retener_hasta = ahora() + 120;
    if (en_cola >= EFECTOS_COLA_MAX) return;
    cola[en_cola++] = AccionEfecto{tipo, casilla, cantidad, tipos, atributos};
}

uint32_t efectos_cola(const AccionEfecto **c) {
    if (c) *c = cola;
    return en_cola;
}

// Moves the remaining actions to the front, so references and indexes into the queue are stale
// afterwards. This is why the walkers work on a copy of the action.
static void quitar_primeras(uint32_t n) {
    if (n > en_cola) n = en_cola;
    memmove(cola, cola + n, (en_cola - n) * sizeof *cola);
    en_cola -= n;
}

// ---- Summon ----

static bool hay_marca_pendiente_con_plantilla(void) {
    for (int s = 0; s < 30; s++)
        if (marcas[s].puesta && (efectos_banderas_casilla(s) & EFECTOS_AL_INVOCAR)) return true;
    return false;
}

// A monster that efectos_llego_de traces to another slot is recorded as an arrival and gets no
// mark, so its summon effects do not run again. The others are marked and wait for
// efectos_marcas_cuadro.
void efectos_al_invocar(uint32_t, EventoDatos *d, void *) {
    if (!d || !efectos_activo() || !efectos_zona_monstruo(d->zona)) return;
    int s = d->zona;
    int x = efectos_llego_de(s);
    efectos_refrescar_marcas(s);
    if (x >= 0) {
        efectos_registrar_llegada(s, x);
        return;
    }
    marcas[s] = MarcaInvocacion{1, efectos_clave_casilla(s), ahora()};
}

void efectos_marcas_cuadro(void) {
    int fase = duelo_fase(cpu());
    for (int s = 0; s < 30; s++) {
        MarcaInvocacion &m = marcas[s];
        if (!m.puesta) continue;
        if (!efectos_casilla_ocupada(s) || efectos_clave_casilla(s) != m.clave) {
            m.puesta = 0;
            continue;
        }
        // While a fusion runs the stamp is renewed each frame, so the 8 frames start to count from
        // its end. The key check above has already discarded the mark if the slot changed cards.
        if (fase == FASE_FUSION || fase == FASE_FUSION_B) {
            m.cuadro = ahora();
            continue;
        }
        // In the action phase the mark fires without waiting. In other phases, a mark set at frame
        // 100 is skipped up to frame 107 and fires at 108.
        if (fase != FASE_ACCION && ahora() - m.cuadro < MARCA_CUADROS) continue;
        // The mark is cleared before its effects run, so it fires once. The origin is asked for
        // again because it may have become known since the summon event.
        m.puesta = 0;
        int x = efectos_llego_de(s);
        if (x >= 0) efectos_registrar_llegada(s, x);
        else efectos_invocacion(s);
    }
}

// Applies what can be done at once and queues the rest in the order of the tests below, which is
// also the order in which recorrer_cola carries it out. The rival's watchers react at the end,
// even when the summoned card has no template.
void efectos_invocacion(int s) {
    CpuContexto *ctx = cpu();
    int p = lado_de(s), o = 1 - p;
    EstadoEfectosDuelo &e = efectos_duelo;
    int32_t carta = duelo_casilla(ctx, s, CASILLA_CARTA);
    if (const EfectoCarta *r = efectos_de_casilla(s)) {
        uint32_t b = r->banderas;
        if (b & EFECTO_ROBO_SUERTE) {
            int entrada = efectos_entrada_casilla(s);  // no entry: no draw
            if (entrada >= 0) {
                uint32_t i = (uint32_t)duelo_entrada(ctx, entrada, ENTRADA_INDICE) % ENTRADAS_POR_LADO;
                // Each side has two 32-bit words, one bit per deck entry. Side 1 with entry 37
                // uses word 3, bit 5; once that bit is set, the same entry grants no further draw.
                // The draw itself waits for efectos_procesar in the field phase.
                uint32_t &palabra = e.robo_usado[2 * p + i / 32];
                if (!(palabra & (1u << (i % 32)))) {
                    palabra |= 1u << (i % 32);
                    e.robo_pendiente[p] = 1;
                    anunciar(s, "lucky-draw");
                    EFX_TRAZA("robo afortunado: %d (roba en el campo)", carta);
                }
            }
        }
        if (b & EFECTO_LP_INVOCAR) {
            // Bit 0 of lp_destino picks the rival and bit 1 makes it a gain. A value of 1 with 500
            // takes 500 from the rival; a value of 2 gives 500 to the summoner.
            int t = r->lp_destino & 1 ? o : p;
            bool dar = r->lp_destino & 2;
            int32_t v = r->param[3];
            anunciar(s, "lp-on-summon");
            // A loss of exactly 500 for the rival on the summoner's own turn is queued, so that
            // the game's own spell can carry it out. Every other combination changes the life
            // points directly.
            if (t == o && !dar && v == 500 && duelo_turno(ctx) == p)
                efectos_encolar(10, s, 0, 0, 0);
            else {
                efectos_fijar_lp(t, efectos_lp(t) + (dar ? v : -v));
                EFX_TRAZA("LP al invocar: lado %d %+d", t, dar ? v : -v);
            }
        }
        if (b & EFECTO_REFUERZO) efectos_encolar(6, s, r->param[4], r->tipos_bono, r->atributos_bono);
        if (b & EFECTO_CASTIGO) efectos_encolar(7, s, r->param[5], r->tipos_castigo, r->atributos_castigo);
        if (b & EFECTO_ESTRELLAS) efectos_encolar(8, s, 0, 0, 0);
        if (b & EFECTO_ABSORBER) efectos_encolar(9, s, 0, 0, 0);
        if (b & EFECTO_DESTRUIR) efectos_encolar(1, s, r->param[13], 0, 0);
        if (b & EFECTO_DESTRUIR_DEF) efectos_encolar(2, s, r->param[6], 0, 0);
        if (b & EFECTO_GORVANTO) efectos_encolar(3, s, 0, 0, 0);
        if (b & EFECTO_KALMEX) efectos_encolar(4, s, 0, 0, 0);
        if (b & EFECTO_BOMBA) {
            bombas[s] = Bomba{(uint8_t)(r->param[15] & 0xFF), efectos_clave_casilla(s), ahora()};
            anunciar(s, "time-bomb");
            EFX_TRAZA("bomba de tiempo: %d turnos", r->param[15] & 0xFF);
        }
    }
    // Restarts the count, so the queue is first walked on the 20th counted visit after the latest
    // summon.
    espera = 0;
    int32_t atk = efectos_atk(s);
    for (int k = 0; k < ZONAS_POR_FILA; k++) {
        int t = CASILLAS_POR_LADO * o + CASILLA_MONSTRUOS + k;
        if (!efectos_casilla_ocupada(t)) continue;
        efectos_refrescar_marcas(t);
        const EfectoCarta *r = efectos_de_casilla(t);
        // The new monster must be strictly stronger: equal attack does not wake a watcher.
        if (!r || !(r->banderas & EFECTO_VIGIA) || atk <= efectos_atk(t)) continue;
        int32_t hecho = efectos_cambiar_atk(t, r->param[1]);
        // Adds up the change reported by the call, not the one requested, so the end of the turn
        // takes back the same amount. Several summons in one turn accumulate here.
        e.bono_vigia[t] = (int16_t)(e.bono_vigia[t] + hecho);
        anunciar(t, "watcher");
        EFX_TRAZA("vigía: %d (+%d hasta el fin del turno)", duelo_casilla(ctx, t, CASILLA_CARTA), hecho);
    }
}

// ---- End of a turn ----

void efectos_fin_de_turno(uint32_t, EventoDatos *d, void *) {
    if (!d || !efectos_activo()) return;
    CpuContexto *ctx = cpu();
    EstadoEfectosDuelo &e = efectos_duelo;
    int q = d->jugador & 1;
    // Watcher bonuses are taken back only where the stored key still matches, so a new card in the
    // slot does not pay for the old one. This must come before the memset, which clears the
    // amounts for all slots.
    for (int s = 0; s < 30; s++)
        if (e.bono_vigia[s] && e.claves_casillas[s] == efectos_clave_casilla(s)) efectos_cambiar_atk(s, -e.bono_vigia[s]);
    memset(e.bono_vigia, 0, sizeof e.bono_vigia);
    memset(e.intimidacion_usada, 0, sizeof e.intimidacion_usada);
    memset(multiataques, 0, sizeof multiataques);
    // Only monsters of the side named in the event act here, so a periodic effect runs once per
    // turn of its owner.
    for (int k = 0; k < ZONAS_POR_FILA; k++) {
        int s = CASILLAS_POR_LADO * q + CASILLA_MONSTRUOS + k;
        if (!efectos_casilla_ocupada(s)) continue;
        const EfectoCarta *r = efectos_de_casilla(s);
        if (!r) continue;
        uint32_t b = r->banderas;
        if (b & EFECTO_REGENERAR) {
            efectos_fijar_lp(q, efectos_lp(q) + r->param[7]);
            anunciar(s, "regen-per-turn");
            EFX_TRAZA("regeneración: +%d LP", r->param[7]);
        }
        if (b & EFECTO_VENENO) {
            efectos_fijar_lp(1 - q, efectos_lp(1 - q) - r->param[10]);
            anunciar(s, "poison-per-turn");
            EFX_TRAZA("veneno: -%d LP al rival", r->param[10]);
        }
        if (b & EFECTO_CRECER) {
            int32_t dd = r->param[8], atk = duelo_casilla(ctx, s, CASILLA_ATK), bono = duelo_casilla(ctx, s, CASILLA_BONO);
            // Growth is cut to what is left below the cap, and a cap of zero or less means none.
            // With attack 1500, bonus 500, growth 500 and cap 2200, only 200 is added; at or above
            // the cap nothing happens.
            if (r->param[9] > 0 && atk + bono + dd > r->param[9]) dd = r->param[9] - atk - bono;
            if (dd > 0) {
                int32_t hecho = efectos_cambiar_atk(s, dd);
                anunciar(s, "grow-per-turn");
                EFX_TRAZA("crecimiento: +%d ATK", hecho);
            }
        }
        if (b & EFECTO_MARCHITAR) {
            for (int j = 0; j < ZONAS_POR_FILA; j++) {
                int t = CASILLAS_POR_LADO * (1 - q) + CASILLA_MONSTRUOS + j;
                if (efectos_casilla_ocupada(t)) efectos_cambiar_atk(t, -(int32_t)r->param[11]);
            }
            anunciar(s, "wither-enemies");
        }
        if ((b & EFECTO_BOMBA) && bombas[s].contador >= 1 && bombas[s].clave == efectos_clave_casilla(s)) {
            bombas[s].cuadro = ahora();
            // The old value is tested and then lowered. A bomb armed with 3 goes to 2, then 1, and
            // at the third end of its owner's turn reaches 0 and queues the explosion. At 0 it is
            // dead and cannot fire twice.
            if (bombas[s].contador-- == 1) {
                anunciar(s, "time-bomb");
                EFX_TRAZA("bomba de tiempo: ¡explota!");
                efectos_encolar(5, s, 0, 0, 0);
            }
        }
    }
}

// ---- Immunities ----

void efectos_al_atacar(uint32_t, EventoDatos *d, void *) {
    if (!d || !efectos_activo() || !efectos_zona_monstruo(d->zona)) return;
    int s = d->zona;
    if (!(efectos_banderas_casilla(s) & EFECTO_SIN_TRAMPAS)) return;
    int32_t carta = duelo_casilla(cpu(), s, CASILLA_CARTA);
    // A negative slot means that no trap applies to this attacker, and the event is cancelled;
    // otherwise the slot of the trap that still catches it goes out in extra.
    int32_t t = evento_trampa_que_atrapa(cpu(), s);
    anunciar(s, "immune-to-traps");
    if (t < 0) {
        d->cancelar = 1;
        EFX_TRAZA("anti-trampas: %d ataca sin trampas", carta);
    } else {
        d->extra = t;
        EFX_TRAZA("anti-trampas: %d ataca, pero la trampa de la casilla %d (carta %d) sí lo atrapa", carta, t,
                  duelo_casilla(cpu(), t, CASILLA_CARTA));
    }
}

static bool nombre_contiene(int32_t carta, const char *texto) {
    char nombre[128];
    if (carta_nombre(carta, nombre, sizeof nombre, nullptr) <= 0 && !nombre[0]) return false;
    // The name is raised to upper case, so the text searched for must be given in capitals. The
    // cast matters because toupper is undefined for negative char values.
    for (char *c = nombre; *c; c++) *c = (char)toupper((unsigned char)*c);
    return strstr(nombre, texto) != nullptr;
}

void efectos_al_destruir(uint32_t, EventoDatos *d, void *) {
    if (!d || !efectos_activo() || !efectos_zona_monstruo(d->zona)) return;
    CpuContexto *ctx = cpu();
    int s = d->zona;
    uint32_t b = efectos_banderas_casilla(s);
    int32_t carta = duelo_casilla(ctx, s, CASILLA_CARTA);
    EFX_TRAZA("destruir: casilla %d, carta %d, efectos %08X", s, carta, b);
    if (!(b & EFECTO_INVULNERABLE)) return;
    int32_t magia = duelo_global(ctx, GLOBAL_MAGIA_EN_CURSO);
    // Immunity gives way while the choice menu is active and the spell in progress has one of
    // these names. Both conditions are needed: the name alone does not lift it.
    if (duelo_global(ctx, GLOBAL_MENU_ELECCION) &&
        (nombre_contiene(magia, "GORVANTO") || nombre_contiene(magia, "KALMEX") || nombre_contiene(magia, "VESPRIN"))) {
        EFX_TRAZA("invulnerable: %d cae con la magia %d", carta, magia);
        return;
    }
    efectos_contar_invulnerable();
    d->cancelar = 1;
    anunciar(s, "immune-to-destruction");
    EFX_TRAZA("invulnerable: %d no se destruye", carta);
}

// ---- Destroying and drawing ----

void efectos_destruir(int s) {
    CpuContexto *ctx = cpu();
    if (!(duelo_casilla(ctx, s, CASILLA_BANDERAS) & BANDERA_PRESENTE)) return;
    EFX_TRAZA("Oráculo: destruye %d (casilla %d)", duelo_casilla(ctx, s, CASILLA_CARTA), s);
    efectos_llamar_juego(RUTINA_QUITAR, duelo_dir_casilla(s), 0);
}

// Returns 1 if a card was drawn. Two empty hand places are needed normally, or one when several
// plays are allowed, and the drawn count must be below its maximum.
int efectos_robo_extra(int p) {
    CpuContexto *ctx = cpu();
    int robadas = duelo_robadas(ctx, p);
    if (robadas > ROBADAS_MAXIMO - 1) return 0;
    int vacias = 0, primera = -1;
    for (int i = 0; i < MANO_POSICIONES; i++)
        if (duelo_mano(ctx, p, i) == MANO_VACIA) {
            if (primera < 0) primera = i;
            vacias++;
        }
    if (vacias < (efectos_contadores.varias_jugadas ? 1 : 2)) return 0;
    int s = duelo_casilla_mano(ctx, p, primera);
    if (s < 0 || s > 29) return 0;
    // The game routine fills the slot first, since the deck entry written to the hand below is
    // looked up from that slot. The drawn count goes up last, so a failed lookup leaves it as it
    // was.
    efectos_llamar_juego(RUTINA_LLENAR_MANO, duelo_dir_casilla(s), (uint32_t)robadas);
    int e = duelo_indice_entrada(ctx, s);  // the entry-index rule, not the raw word
    if (e < 0) return 0;
    duelo_fijar_mano(ctx, p, primera, duelo_entrada(ctx, e, ENTRADA_INDICE));
    duelo_fijar_robadas(ctx, p, robadas + 1);
    return 1;
}

// ---- Action processing ----

static bool pasa_filtro(int t, const AccionEfecto &a, bool sin_filtro) {
    // A zero mask accepts everything; when both masks are set, both must match. A type mask of 5
    // accepts types 0 and 2. The range tests come before the shifts, which would be undefined from
    // 32 upwards.
    if (sin_filtro) return true;
    DatosCarta dc;
    carta_datos(&dc, duelo_casilla(cpu(), t, CASILLA_CARTA));
    if (a.tipos && (dc.tipo >= 32 || !(a.tipos & (1u << dc.tipo)))) return false;
    if (a.atributos && (dc.atributo >= 8 || !(a.atributos & (1u << dc.atributo)))) return false;
    return true;
}

// Type 4 reaches both sides, including the monster that caused it; the others reach only the
// rival's. Type 1 takes attack at or above the amount and type 2 at or below it, so equality
// counts in both.
static bool objetivo_manual(const AccionEfecto &a, int t) {
    int p = lado_de(a.casilla);
    if (a.tipo == 4) return true;
    if (lado_de(t) == p) return false;
    if (a.tipo == 1) return efectos_atk(t) >= a.cantidad;
    if (a.tipo == 2) return efectos_atk(t) <= a.cantidad;
    return true;
}

// True when this frame's visit must stop here.
static bool destruccion_manual(uint32_t i) {
    const AccionEfecto a = cola[i];
    for (int k = 0; k < 2 * ZONAS_POR_FILA; k++) {
        int t = zona(k);
        // A tried slot is marked before the call. If its monster is still there afterwards, the
        // loop goes on to the next target in the same visit instead of trying it forever.
        if ((destruidas & (1u << t)) || !efectos_casilla_ocupada(t) || !objetivo_manual(a, t)) continue;
        destruidas |= 1u << t;
        efectos_destruir(t);
        if (!efectos_casilla_ocupada(t)) {
            // Drops the finished actions ahead of this one but keeps this one at the front, so the
            // next walk resumes it without applying earlier ones twice. Counting from -20 up to 20
            // then puts 40 counted visits between visible destructions.
            quitar_primeras(i);
            espera = -ESPERA_COLA;
            retener_hasta = ahora() + 40;
            return true;
        }
    }
    // Reached when no untried target is left: the mask is emptied for the next destruction action.
    // A bomb removes its own monster only now, after the rival's.
    destruidas = 0;
    if (a.tipo == 5) {
        efectos_destruir(a.casilla);
        retener_hasta = ahora() + 40;
    }
    return false;
}

static bool magia_real(uint32_t i, int32_t carta, const char *texto) {
    // The name check confirms that the card number really is the expected spell in the loaded card
    // data. If it is not, the caller falls back to its own version of the effect.
    if (duelo_global(cpu(), GLOBAL_MENU_ELECCION) || !nombre_contiene(carta, texto)) return false;
    efectos_llamar_juego(RUTINA_MAGIA, (uint32_t)carta, 1);
    EFX_TRAZA("Oráculo: magia real %d (%s)", carta, texto);
    // The action now belongs to the spell and leaves the queue with those before it. Later actions
    // wait, because efectos_procesar returns early while the choice menu is active.
    quitar_primeras(i + 1);
    espera = 0;
    magia_lanzada = 1;
    retener_hasta = ahora() + 40;
    return true;
}

// Serves types 6, 7 and 8 only: the notice key is indexed by type minus 6. The monster that caused
// the effect is left out, and the hold is renewed only if something changed.
static void aplicar_a_todos(const AccionEfecto &a) {
    int p = lado_de(a.casilla);
    bool cambio = false;
    for (int k = 0; k < 2 * ZONAS_POR_FILA; k++) {
        int t = zona(k);
        if (t == a.casilla || !efectos_casilla_ocupada(t)) continue;
        if (a.tipo == 6) {
            if (lado_de(t) != p || !pasa_filtro(t, a, false)) continue;
            cambio |= efectos_cambiar_atk(t, a.cantidad) != 0;
        } else if (a.tipo == 7) {
            // With the oracle active the type and attribute masks are ignored for this penalty, so
            // it reaches all the rival's monsters.
            if (lado_de(t) == p || !pasa_filtro(t, a, oraculo_activo() != 0)) continue;
            cambio |= efectos_cambiar_atk(t, -a.cantidad) != 0;
        } else {
            if (lado_de(t) == p) continue;
            // The bit is toggled, not set, so a second swap on the same monster brings back the
            // first star.
            duelo_fijar_casilla(cpu(), t, CASILLA_BANDERAS,
                                (uint32_t)duelo_casilla(cpu(), t, CASILLA_BANDERAS) ^ BANDERA_GUARDIAN2);
            cuadro_estrellas[t] = ahora();
            estrellas_vistas[t] = 1;
            cambio = true;
        }
    }
    if (cambio) retener_hasta = ahora() + (a.tipo == 8 ? 90 : 80);
    static const char *const CLAVES[] = {"buff-allies-by-type", "debuff-enemies", "swap-guardian-stars"};
    anunciar(a.casilla, CLAVES[a.tipo - 6]);
    EFX_TRAZA("al invocar (%d): hecho", a.tipo);
}

// Runs actions in order until one needs time on screen. An early return leaves the unfinished work
// at the front of the queue; reaching the end empties it.
static void recorrer_cola(void) {
    CpuContexto *ctx = cpu();
    uint32_t i = 0;
    while (i < en_cola) {
        const AccionEfecto a = cola[i];
        int p = lado_de(a.casilla);
        switch (a.tipo) {
        case 3:
        case 4:
            // Type 3 tries the real spell only on its owner's turn, type 4 on either turn. When no
            // spell starts, the monsters are destroyed one by one here.
            if (a.tipo == 4 || duelo_turno(ctx) == p) {
                if (a.tipo == 3 ? magia_real(i, MAGIA_GORVANTO, "GORVANTO") : magia_real(i, MAGIA_KALMEX, "KALMEX")) return;
            }
            if (destruccion_manual(i)) return;
            i++;
            break;
        case 10: {
            int o = 1 - p;
            // The target is worked out before the spell can touch the life points: from 8000 it is
            // 7500, and from 300 it is stored as 0.
            int32_t esperado = efectos_lp(o) - 500;
            if (magia_real(i, MAGIA_TOLDAR, "TOLDAR")) {
                toldar.pendiente = 1;
                toldar.lado = o;
                toldar.esperado = esperado < 0 ? 0 : esperado;
                return;
            }
            efectos_fijar_lp(o, efectos_lp(o) - 500);
            i++;
            break;
        }
        case 9:
            if (efectos_casilla_ocupada(a.casilla)) {
                // The half is rounded down, so 4001 points lose 2000 and leave 2001. The same 2000
                // is offered as attack, and nothing is paid if the monster has already gone.
                int32_t mitad = efectos_lp(p) >> 1;
                efectos_fijar_lp(p, efectos_lp(p) - mitad);
                int32_t hecho = efectos_cambiar_atk(a.casilla, mitad);
                anunciar(a.casilla, "absorb-half-lp");
                if (hecho) EFX_TRAZA("pacto de sangre: +%d ATK", hecho);
            }
            i++;
            break;
        case 6:
        case 7:
        case 8:
            aplicar_a_todos(a);
            i++;
            break;
        case 1:
        case 2:
        case 5:
            if (destruccion_manual(i)) return;
            i++;
            break;
        default:
            i++;
        }
    }
    en_cola = 0;
}

void efectos_refrescar_multiataque(void) {
    CpuContexto *ctx = cpu();
    for (int k = 0; k < 2 * ZONAS_POR_FILA; k++) {
        int s = zona(k);
        if (!efectos_casilla_ocupada(s) || !(duelo_casilla(ctx, s, CASILLA_BANDERAS) & BANDERA_ATACO)) continue;
        const EfectoCarta *r = efectos_de_casilla(s);
        // The limit counts the first attack: with 3, the attacked flag is cleared twice, for three
        // attacks in all. The counters return to zero at the end of the turn.
        if (!r || !(r->banderas & EFECTO_MULTIATAQUE) || multiataques[s] >= r->param[14] - 1) continue;
        multiataques[s]++;
        duelo_fijar_casilla(ctx, s, CASILLA_BANDERAS, (uint32_t)duelo_casilla(ctx, s, CASILLA_BANDERAS) & ~BANDERA_ATACO);
        anunciar(s, "multi-attack");
        EFX_TRAZA("multiataque: %d puede atacar otra vez (%d/%d)", duelo_casilla(ctx, s, CASILLA_CARTA), multiataques[s],
                  r->param[14]);
    }
}

// The order matters: combat goes first and can stop the visit, then an active choice menu blocks
// everything below. After that come the spell follow-up, repeat attacks, the queue, pending draws
// and awakenings.
void efectos_procesar(void) {
    CpuContexto *ctx = cpu();
    EstadoEfectosDuelo &e = efectos_duelo;
    if (!efectos_combate_procesar()) return;
    if (duelo_global(ctx, GLOBAL_MENU_ELECCION)) {
        espera = 0;
        // Keeps the hold 40 frames ahead while a spell launched from the queue has its menu
        // active, so the duel step does not resume as soon as it closes.
        if (magia_lanzada) retener_hasta = ahora() + 40;
        return;
    }
    magia_lanzada = 0;
    if (toldar.pendiente) {
        toldar.pendiente = 0;
        // Corrects the total only if it is still above the target, so a spell that did take its
        // 500 points is not charged twice.
        if (efectos_lp(toldar.lado) > toldar.esperado) {
            efectos_fijar_lp(toldar.lado, toldar.esperado);
            EFX_TRAZA("bendición vital: la Toldar no bajó los LP, -500 directo");
        }
    }
    efectos_refrescar_multiataque();
    int fase = duelo_fase(ctx);
    if (en_cola && (fase == FASE_MANO || fase == FASE_CAMPO)) {
        espera++;
        if (espera >= ESPERA_COLA) recorrer_cola();
    }
    if (fase == FASE_CAMPO)
        for (int p = 0; p < 2; p++)
            if (e.robo_pendiente[p]) {
                e.robo_pendiente[p] = 0;
                int hecho = efectos_robo_extra(p);
                EFX_TRAZA("robo afortunado: lado %d → %s", p, hecho ? "robó" : "no cabe / sin mazo");
            }
    for (int k = 0; k < 2 * ZONAS_POR_FILA; k++) {
        int s = zona(k);
        if (!efectos_casilla_ocupada(s)) continue;
        efectos_refrescar_marcas(s);
        const EfectoCarta *r = efectos_de_casilla(s);
        if (!r || !(r->banderas & EFECTO_DESPERTAR) || e.despertada[s]) continue;
        if (efectos_lp(lado_de(s)) >= r->param[2]) continue;
        // Marked before the change, so the monster awakens once even if its owner's points rise
        // and fall again. Adding its current attack asks for double: 1200 requests another 1200.
        // Points equal to the threshold do not trigger it.
        e.despertada[s] = 1;
        int32_t hecho = efectos_cambiar_atk(s, efectos_atk(s));
        anunciar(s, "awakening");
        EFX_TRAZA("despertar: %d (+%d)", duelo_casilla(ctx, s, CASILLA_CARTA), hecho);
    }
}

// ---- Pause of the duel step and the pad ----

void efectos_pausa_cuadro(void) {
    paso_retenido = 0;
    if (!efectos_activo() || red_activa()) {
        pausa = pausa_soltada = 0;
        return;
    }
    bool cola_viva = false;
    for (uint32_t k = 0; k < en_cola; k++) cola_viva |= cola[k].tipo >= 1 && cola[k].tipo <= 10;
    bool querida = ahora() < retener_hasta || cola_viva || hay_marca_pendiente_con_plantilla();
    if (!querida) {
        pausa = pausa_soltada = 0;
        return;
    }
    // After a timeout the released flag stays up until nothing asks for a pause any more; without
    // it this test would start another 600 frames on the next call.
    if (!pausa && !pausa_soltada) {
        pausa = 1;
        pausa_inicio = ahora();
    }
    if (pausa && ahora() - pausa_inicio >= PAUSA_MAXIMA) {
        REG(1, "pausa de destrucción: más de 10 s, se suelta");
        pausa = 0;
        pausa_soltada = 1;
    }
    int fase = duelo_fase(cpu());
    // The step is held only in the hand and field phases, the same ones in which the queue
    // advances, so other phases can run on to reach them.
    paso_retenido = pausa && (fase == FASE_MANO || fase == FASE_CAMPO);
}

int efectos_pausa(void) { return pausa; }

// A step we hold does not run, so it does not keep the duel alive by itself: without
// this the engine would stop 31 frames into its own pause and let the step go.
int efectos_paso_retenido_hace_poco(void) { return retuvo && ahora() - cuadro_retenido < 31; }

uint32_t efectos_gancho_paso(CpuContexto *ctx) {
    bool retener = paso_retenido || (efectos_en_linea() && efectos_retener_dos_personas());
    // The step must run while the choice menu is active, since a launched spell needs it to finish
    // and the queue waits for that menu to close.
    if (!retener || duelo_global(ctx, GLOBAL_MENU_ELECCION)) return 0;
    if (duelo_global(ctx, GLOBAL_PANTALLA_CAMPO)) efectos_llamar_juego(RUTINA_RETENER_A, 0, 0);
    efectos_llamar_juego(RUTINA_RETENER_B, 0, 0);
    // Register 2 is the MIPS return value, so the held step reports 0 to the game code that called
    // it. The stamp below feeds efectos_paso_retenido_hace_poco.
    ctx->r[2] = 0;
    retuvo = 1;
    cuadro_retenido = ahora();
    return 1;
}

uint16_t efectos_filtro_mando(uint32_t puerto, uint16_t botones) {
    if (!efectos_contadores.activo_config || !cpu() || puerto > 1) return botones;
    if (puerto != (uint32_t)duelo_turno(cpu())) return botones;
    if (pausa) {
        mando_bloqueado[puerto] = 1;
        return 0;
    }
    // After the pause the pad stays silent until it reports no buttons at all, so a button held
    // down through the pause does not act on the duel.
    if (mando_bloqueado[puerto]) {
        if (!botones) mando_bloqueado[puerto] = 0;
        return 0;
    }
    return botones;
}

// ---- Queries ----

int efectos_ocupado(void) {
    bool marca = false;
    for (const MarcaInvocacion &m : marcas) marca |= m.puesta != 0;
    return efectos_duelo.estado_combate || en_cola || ahora() < retener_hasta || marca;
}

// Returns the turns left, or 0 when there is no live bomb for the card now in the slot; in that
// case the frame count is left unwritten.
int32_t efectos_aviso_casilla(int s, uint32_t *cuadros) {
    if (s < 0 || s >= 30 || !bombas[s].contador || !efectos_casilla_ocupada(s) || bombas[s].clave != efectos_clave_casilla(s))
        return 0;
    if (cuadros) *cuadros = (uint32_t)(ahora() - bombas[s].cuadro);
    return bombas[s].contador;
}

// Gives the age of a star swap from 0 to 89 frames, or -1 when there is none or it is older. The
// 90 matches the hold set for the swap in aplicar_a_todos.
int32_t efectos_marca_reciente(int s) {
    if (s < 0 || s >= 30 || !estrellas_vistas[s] || ahora() - cuadro_estrellas[s] >= 90) return -1;
    return (int32_t)(ahora() - cuadro_estrellas[s]);
}
