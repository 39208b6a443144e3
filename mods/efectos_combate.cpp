// Combat tracking: who attacked whom, who fell and whether a trap acted, followed
// through the game's phase 9 to the aftermath that applies the combat templates; the
// watcher of last-breath cards leaving the field outside combat; the LP-zero watch
// that undoes heals after a loss and ends a duel the game leaves stalled at 0 LP.
#include <cstring>

#include "campo/cartas.h"
#include "mods/duelo.h"
#include "mods/efectos.h"
#include "mods/mods.h"
#include "mods/oraculo.h"
#include "mods/pantalla.h"
#include "nucleo/registro.h"
#include "red/mods_red.h"
#include "red/red.h"

// Follows one attack at a time through estado_combate: 1 while the game is in its action phase, 2
// while the field settles, and 0 again once secuela has applied the effects. empezar_combate
// stores the slots and entries of both cards, and later steps compare the slots with those entries
// to see who fell. While a combat is open, the damage hook and efectos_al_danar cancel, return or
// convert LP losses. The last-breath watcher shares the aliento array with secuela so that a loss
// is charged by only one of them, and the LP watcher works apart from both.
static const char ETIQUETA[] = "efectos";

static const uint32_t RUTINA_INVOCAR = 0x80024D34u, RUTINA_REFRESCO = 0x80018080u;
static const uint32_t RA_DANO = 0x8001FC04u;  // the call of the damage routine the game makes in a battle
static const uint32_t CUADROS_SECUELA = 30;
// Frames: how long the watcher runs before losses count, how long an emptied slot is given to
// explain itself, and the slack when matching a card that moved.
static const uint64_t ALIENTO_ARMADO = 121, ALIENTO_ESPERA = 20, ALIENTO_MUDANZA = 2;
static const uint32_t LP_PARADO_REINICIO = 90, LP_PARADO_RESULTADOS = 600, LP_REINICIOS = 3;

// What the watcher last saw in one slot. cantidad is the LP its loss would cost the opponent, 0
// for a card without the effect; perdida is a copy of the loss taken when the slot emptied, held
// until the wait is over.
struct UltimoAliento {
    uint8_t presente;
    int32_t carta;
    // The frame the card arrived in the slot, not the last one it was seen; the search for moved
    // cards depends on that.
    uint64_t visto;
    int32_t cantidad;
    struct {
        uint8_t pendiente;
        int32_t cantidad, carta;
        uint64_t cuadro;
    } perdida;
};

// Not saved: a state loaded in the middle of an attack gives piercing no damage.
static uint8_t defensor_en_defensa;
static int32_t def_defensor;
static UltimoAliento aliento[30];
static uint8_t aliento_corriendo;
static uint64_t aliento_inicio;
static struct {
    int32_t visto[2];
    uint8_t perdio[2];
    uint32_t parado, reinicios;
} vigia_lp;

static CpuContexto *cpu(void) { return mods_contexto; }
static uint64_t ahora(void) { return mods_cuadro_contador; }
static int lado_de(int s) { return s >= CASILLAS_POR_LADO; }
static int32_t carta_de(int s) { return duelo_casilla(cpu(), s, CASILLA_CARTA); }

static void anunciar(int s, const char *clave) {
    if (oraculo_activo() && s >= 0 && s < 30) oraculo_anunciar(s, clave);
}

static void olvidar_aliento(void) {
    memset(aliento, 0, sizeof aliento);
    aliento_corriendo = 0;
}

// -1 stands for LP not read yet, so a player first seen at 0 is not taken for one who has just
// dropped to it.
static void olvidar_lp(void) {
    vigia_lp.visto[0] = vigia_lp.visto[1] = -1;
    vigia_lp.perdio[0] = vigia_lp.perdio[1] = 0;
    vigia_lp.parado = vigia_lp.reinicios = 0;
}

void efectos_combate_reiniciar(void) {
    defensor_en_defensa = 0;
    def_defensor = 0;
    olvidar_aliento();
    olvidar_lp();
}

// Turns the game's attacker or target object into a slot. A null object, or one outside the
// monster zones, gives -1, which callers treat as having no card there.
static int casilla_objeto(uint32_t dir_puntero) {
    uint32_t objeto = dir_puntero == DUELO_OBJETO_ATACANTE ? duelo_objeto_atacante(cpu()) : duelo_objeto_atacado(cpu());
    if (!objeto) return -1;
    int s = duelo_casilla_objeto(cpu(), objeto);
    return efectos_zona_monstruo(s) ? s : -1;
}

// ---- Falling and standing again ----

int efectos_perdio(int s, uint32_t entrada) {
    if (s < 0 || s >= 30) return 0;
    // A fallen card's slot still names its entry but has lost the present flag. If another card
    // has taken the slot the entry differs, and this says no.
    return (uint32_t)duelo_casilla(cpu(), s, CASILLA_ENTRADA) == entrada &&
           !(duelo_casilla(cpu(), s, CASILLA_BANDERAS) & BANDERA_PRESENTE);
}

// Stands a fallen card up in its own slot by having the game summon the same entry again. It
// returns 1 only if the slot ends with that entry, the present flag and an object.
int efectos_resucitar_combate(int s, uint32_t entrada, int atacante) {
    CpuContexto *ctx = cpu();
    int e = duelo_indice_entrada_de(entrada);
    if (s < 0 || s >= 30 || e < 0) return 0;
    duelo_fijar_casilla(ctx, s, CASILLA_BANDERAS, (uint32_t)duelo_casilla(ctx, s, CASILLA_BANDERAS) & ~BANDERA_BOCA_ABAJO);
    efectos_llamar_juego(RUTINA_INVOCAR, duelo_dir_casilla(s), (uint32_t)e);
    uint32_t b = (uint32_t)duelo_casilla(ctx, s, CASILLA_BANDERAS);
    uint32_t objeto = (uint32_t)duelo_casilla(ctx, s, CASILLA_OBJETO);
    if (!(b & BANDERA_PRESENTE) || (uint32_t)duelo_casilla(ctx, s, CASILLA_ENTRADA) != entrada || !objeto) return 0;
    // The new summon starts the card afresh, so two of its flag bits and its bonus are taken back
    // from the values the game keeps for this battle, and the attacker is marked as having
    // attacked.
    uint32_t juego = (uint32_t)duelo_global(ctx, atacante ? GLOBAL_BANDERAS_ATACANTE : GLOBAL_BANDERAS_DEFENSOR) & 0x0A00;
    b = (b & ~(uint32_t)BANDERA_BOCA_ABAJO) | BANDERA_BOCA_ARRIBA | (atacante ? BANDERA_ATACO : 0) | juego;
    duelo_fijar_casilla(ctx, s, CASILLA_BANDERAS, b);
    duelo_fijar_casilla(ctx, s, CASILLA_BONO,
                        (uint32_t)duelo_global(ctx, atacante ? GLOBAL_BONO_ATACANTE : GLOBAL_BONO_DEFENSOR));
    efectos_llamar_juego(RUTINA_REFRESCO, objeto, 0);
    return 1;
}

static void revisar_uno(int s, uint32_t entrada, int atacante) {
    EstadoEfectosDuelo &e = efectos_duelo;
    if (s < 0 || !efectos_perdio(s, entrada)) return;
    // Intimidation is looked at first and returns either way, so a card it covers does not spend
    // its guardian.
    if (s == e.casilla_intimidacion) {
        if (efectos_resucitar_combate(s, entrada, atacante)) EFX_TRAZA("intimidación: %d no cae", carta_de(s));
        return;
    }
    if (!(efectos_banderas_casilla(s) & EFECTO_GUARDIAN) || e.guardian_usado[s]) return;
    // Marked as used before the attempt, so the guardian is spent even if the card cannot be stood
    // up.
    e.guardian_usado[s] = 1;
    if (!efectos_resucitar_combate(s, entrada, atacante)) return;
    anunciar(s, "guardian");
    // The loss is half of the current ATK, rounded down: 2500 falls by 1250, and 2501 also by
    // 1250, leaving 1251.
    int32_t cambio = efectos_cambiar_atk(s, -(efectos_atk(s) / 2));
    EFX_TRAZA("guardián: %d se salva (%d)", carta_de(s), cambio);
}

static void revisar_guardian(void) {
    EstadoEfectosDuelo &e = efectos_duelo;
    // Once per combat: the first call after the action phase saves the cards, and the later ones,
    // including the one in secuela, do nothing.
    if (e.guardian_revisado) return;
    e.guardian_revisado = 1;
    revisar_uno(e.casilla_atacante, e.entrada_atacante, 1);
    revisar_uno(e.casilla_defensor, e.entrada_defensor, 0);
}

// ---- The aftermath ----

static void perder_lp(int p, int32_t v) { efectos_fijar_lp(p, efectos_lp(p) - v); }

// The LP comes off the player opposite the slot, not off the card's own side.
static void ultimo_aliento(int s, const EfectoCarta *r) {
    if (!r || !(r->banderas & EFECTO_ULTIMO_ALIENTO)) return;
    perder_lp(1 - lado_de(s), r->param[12]);
    anunciar(s, "last-breath");
    EFX_TRAZA("último aliento: %d LP", r->param[12]);
}

static void venganza(int victima) {
    if (efectos_duelo.trampa_en_ataque) {
        EFX_TRAZA("venganza: no cuenta (una trampa en este ataque)");
        return;
    }
    EFX_TRAZA("venganza: se lleva a %d", carta_de(victima));
    efectos_destruir(victima);
}

// Closes a combat in a fixed order: saves, searcher requests, rage, piercing, last breath and
// revenge, then the reset. It is reached when the wait runs out or when another attack begins
// first.
static void secuela(void) {
    CpuContexto *ctx = cpu();
    EstadoEfectosDuelo &e = efectos_duelo;
    // Has to come first, so that a card the guardian saves counts as standing in all the tests
    // below.
    revisar_guardian();
    int a = e.casilla_atacante, d = e.casilla_defensor;
    // Who fell is settled once here; a card that revenge destroys further down does not count as a
    // loser of this fight.
    int perdio_a = efectos_perdio(a, e.entrada_atacante);
    int perdio_d = d >= 0 && efectos_perdio(d, e.entrada_defensor);
    // With a trap in the attack, fallen searchers leave no request; rage and revenge are withheld
    // in the same way.
    if (!e.trampa_en_ataque) {
        if (perdio_a) efectos_busca_al_caer(a, e.entrada_atacante);
        if (perdio_d) efectos_busca_al_caer(d, e.entrada_defensor);
    }
    const EfectoCarta *rec_a = perdio_a ? nullptr : efectos_de_casilla(a);
    const EfectoCarta *rec_d = perdio_d || d < 0 ? nullptr : efectos_de_casilla(d);
    bool furia_a = rec_a && (rec_a->banderas & EFECTO_FURIA) && perdio_d;
    bool furia_d = rec_d && (rec_d->banderas & EFECTO_FURIA) && perdio_a;
    if (e.trampa_en_ataque && (furia_a || furia_d)) {
        EFX_TRAZA("furia: no cuenta (una trampa en este ataque)");
    } else {
        if (furia_a) {
            int32_t hecho = efectos_cambiar_atk(a, rec_a->param[0]);
            anunciar(a, "rage");
            EFX_TRAZA("furia: %d (+%d)", carta_de(a), hecho);
        }
        if (furia_d) {
            int32_t hecho = efectos_cambiar_atk(d, rec_d->param[0]);
            anunciar(d, "rage");
            EFX_TRAZA("furia (defendiendo): %d (+%d)", carta_de(d), hecho);
        }
    }
    // Piercing needs the defender to have been in defence when the attack began and to have
    // fallen. It is worked out after rage, with the attacker's ATK at that point: 2000 against a
    // stored DEF of 1500 costs 500 LP.
    if (rec_a && (rec_a->banderas & EFECTO_PERFORAR) && perdio_d && defensor_en_defensa) {
        int32_t dano = efectos_atk(a) - def_defensor;
        if (dano > 0) {
            int pd = lado_de(d), pa = lado_de(a);
            int32_t antes = efectos_lp(pd);
            perder_lp(pd, dano);
            anunciar(a, "piercing");
            EFX_TRAZA("penetración: %d le quita %d LP", carta_de(a), dano);
            if (rec_a->banderas & EFECTO_ROBO_VIDA) {
                // The recovery is measured from the LP before and after, so if the loss was cut
                // short at zero, only what was really lost is given back.
                int32_t perdido = antes - efectos_lp(pd);
                efectos_fijar_lp(pa, efectos_lp(pa) + perdido);
                EFX_TRAZA("sed de vida (penetración): %d recupera %d LP", carta_de(a), perdido);
            }
        }
    }
    bool ir_a_cierre = false;
    if (perdio_a) {
        const EfectoCarta *r = efectos_de_casilla(a);
        ultimo_aliento(a, r);
        // Revenge needs an opponent still standing; when both cards fell there is nobody left to
        // take.
        if (r && (r->banderas & EFECTO_VENGANZA) && d >= 0 && !perdio_d) {
            venganza(d);
            ir_a_cierre = true;
        }
    }
    if (!ir_a_cierre && perdio_d) {
        const EfectoCarta *r = efectos_de_casilla(d);
        ultimo_aliento(d, r);
        if (r && (r->banderas & EFECTO_VENGANZA) && !perdio_a) venganza(a);
    }
    for (int k = 0; k < 2; k++) {
        int s = k ? d : a;
        if (s < 0) continue;
        int perdio = k ? perdio_d : perdio_a;
        UltimoAliento &u = aliento[s];
        // The watcher may have noted the same slot as emptied; dropping that note keeps the loss
        // from being charged again after the combat.
        u.perdida.pendiente = 0;
        uint32_t b = (uint32_t)duelo_casilla(ctx, s, CASILLA_BANDERAS);
        EFX_TRAZA("último aliento al cerrar el combate: casilla %d, perdió %d, banderas %04X, quita %d, trampa %d", s,
                  perdio, b, u.cantidad, (int)e.trampa_en_ataque);
        // Cards counted as fallen were already charged above. This catches a last-breath card
        // whose slot is empty but no longer names the stored entry.
        if (perdio || (b & BANDERA_PRESENTE) || u.cantidad <= 0) continue;
        int o = 1 - lado_de(s);
        perder_lp(o, u.cantidad);
        REG(2, "último aliento: la carta %d (casilla %d) destruida %s: el jugador %d pierde %d LP", u.carta, s,
            e.trampa_en_ataque ? "por una trampa al atacar" : "en el combate", o + 1, u.cantidad);
        u.cantidad = 0;
    }
    e.estado_combate = 0;
    e.casilla_atacante = e.casilla_defensor = e.casilla_intimidacion = -1;
    efectos_busca_combate_cerrado();
}

static void empezar_combate(void) {
    CpuContexto *ctx = cpu();
    EstadoEfectosDuelo &e = efectos_duelo;
    int a = casilla_objeto(DUELO_OBJETO_ATACANTE);
    // Without an attacker in a monster zone the state stays 0, so the next call in the action
    // phase tries again.
    if (a < 0) return;
    int d = casilla_objeto(DUELO_OBJETO_ATACADO);
    e.estado_combate = 1;
    e.guardian_revisado = 0;
    e.trampa_en_ataque = 0;
    e.casilla_atacante = a;
    e.entrada_atacante = (uint32_t)duelo_casilla(ctx, a, CASILLA_ENTRADA);
    e.casilla_defensor = d;
    e.entrada_defensor = d >= 0 ? (uint32_t)duelo_casilla(ctx, d, CASILLA_ENTRADA) : 0;
    e.casilla_intimidacion = -1;
    // Must follow the assignments above, because it reads both slots and entries from
    // efectos_duelo.
    efectos_busca_combate_empieza();
    defensor_en_defensa = 0;
    def_defensor = 0;
    if (d >= 0) {
        // Position and DEF are taken now since the defender may be gone by the aftermath, when
        // piercing needs them.
        defensor_en_defensa = (duelo_casilla(ctx, d, CASILLA_BANDERAS) & BANDERA_DEFENSA) != 0;
        def_defensor = duelo_def_efectivo(ctx, d);
        efectos_refrescar_marcas(d);
        if ((efectos_banderas_casilla(d) & EFECTO_INTIMIDAR) && !e.intimidacion_usada[d]) {
            // Spent as soon as the card is attacked, whether or not it would have lost. The slot
            // is then remembered for this one combat.
            e.intimidacion_usada[d] = 1;
            e.casilla_intimidacion = d;
            e.lp_intimidacion = (uint32_t)efectos_lp(lado_de(d));
            EFX_TRAZA("intimidación: %d no cae ni pierde LP en este ataque", carta_de(d));
        }
    }
    EFX_TRAZA("combate: atacante %d (casilla %d) contra %d (casilla %d)", carta_de(a), a, d >= 0 ? carta_de(d) : 0, d);
}

// Returns 1 only with no combat pending and the game outside the action phase; the other paths
// return 0, which tells the caller that a fight is still being resolved.
int efectos_combate_procesar(void) {
    CpuContexto *ctx = cpu();
    EstadoEfectosDuelo &e = efectos_duelo;
    bool fase9 = duelo_fase(ctx) == FASE_ACCION;
    if (fase9) {
        if (e.estado_combate == 1) {
            // Latched for the rest of the combat, so the trap is remembered even if the game
            // clears its own mark before the aftermath.
            if (duelo_global(ctx, GLOBAL_TRAMPA_EN_ATAQUE)) e.trampa_en_ataque = 1;
            return 0;
        }
        // A second attack can begin before the 30 frames are up. The previous one must be settled
        // first, because empezar_combate overwrites its slots and entries.
        if (e.estado_combate == 2) secuela();
        empezar_combate();
        return 0;
    }
    if (e.estado_combate == 1) {
        e.estado_combate = 2;
        e.cuadros_tras_combate = 0;
    }
    if (e.estado_combate == 2) {
        // While a choice menu is open the count stands still, so the aftermath does not change the
        // field beneath it.
        if (duelo_global(ctx, GLOBAL_MENU_ELECCION)) return 0;
        revisar_guardian();
        efectos_refrescar_multiataque();
        if (++e.cuadros_tras_combate >= CUADROS_SECUELA) secuela();
        return 0;
    }
    return e.estado_combate == 0;
}

// ---- The damage hook and LP lost in a combat ----

uint32_t efectos_gancho_combate(CpuContexto *ctx) {
    EstadoEfectosDuelo &e = efectos_duelo;
    // The return address singles out the battle call, so damage from other callers passes through
    // unchanged.
    if (ctx->r[CPU_RA] != RA_DANO || !efectos_activo() || e.estado_combate != 1) return 0;
    // Register 2 holds the damage at this point. It is zeroed only when the intimidating card is
    // the one being attacked, and values below 1 are left alone.
    if (e.casilla_intimidacion < 0 || e.casilla_intimidacion != e.casilla_defensor || (int32_t)ctx->r[2] < 1) return 0;
    EFX_TRAZA("intimidación: %d frena el ataque (%d de daño → 0)", carta_de(e.casilla_intimidacion), (int32_t)ctx->r[2]);
    ctx->r[2] = 0;
    anunciar(e.casilla_intimidacion, "intimidate");
    return 0;
}

void efectos_al_danar(uint32_t, EventoDatos *d, void *) {
    CpuContexto *ctx = cpu();
    EstadoEfectosDuelo &e = efectos_duelo;
    if (!d || !efectos_activo() || !e.estado_combate || duelo_global(ctx, GLOBAL_MENU_ELECCION)) return;
    int p = d->jugador & 1;
    // Damage that reaches the intimidator's side during the combat is added back in full, and the
    // return keeps it from feeding a lifesteal as well.
    if (e.casilla_intimidacion >= 0 && p == lado_de(e.casilla_intimidacion)) {
        efectos_fijar_lp(p, efectos_lp(p) + d->valor);
        EFX_TRAZA("intimidación: devuelve %d LP", d->valor);
        return;
    }
    int a = e.casilla_atacante;
    // Lifesteal needs the damaged player to be the attacker's opponent and the slot to hold the
    // same entry that started the attack.
    if (a < 0 || p != 1 - lado_de(a) || (uint32_t)duelo_casilla(ctx, a, CASILLA_ENTRADA) != e.entrada_atacante) return;
    if (!(efectos_banderas_casilla(a) & EFECTO_ROBO_VIDA)) return;
    efectos_fijar_lp(lado_de(a), efectos_lp(lado_de(a)) + d->valor);
    anunciar(a, "lifesteal");
    EFX_TRAZA("sed de vida: %d recupera %d LP", carta_de(a), d->valor);
}

// ---- Last breath outside combat ----

static int zona(int k) { return k < ZONAS_POR_FILA ? CASILLA_MONSTRUOS + k : CASILLAS_POR_LADO + CASILLA_MONSTRUOS + k - ZONAS_POR_FILA; }

// The card in progress is looked up only while the choice menu is open; outside it the answer is
// no, whatever that global holds.
static bool es_ritual(void) {
    CpuContexto *ctx = cpu();
    if (!duelo_global(ctx, GLOBAL_MENU_ELECCION)) return false;
    DatosCarta dc;
    carta_datos(&dc, duelo_global(ctx, GLOBAL_MAGIA_EN_CURSO));
    return dc.tipo == TIPO_RITUAL;
}

void efectos_vigilar_aliento(void) {
    CpuContexto *ctx = cpu();
    EstadoEfectosDuelo &e = efectos_duelo;
    if (!efectos_activo()) {
        olvidar_aliento();
        return;
    }
    if (!aliento_corriendo) {
        olvidar_aliento();
        aliento_corriendo = 1;
        aliento_inicio = ahora();
    }
    // Losses count only after 121 frames of watching and with both players above 0 LP, so a field
    // being set up or cleared at the end of a duel costs nothing.
    bool armado = ahora() - aliento_inicio >= ALIENTO_ARMADO && efectos_lp(0) > 0 && efectos_lp(1) > 0;
    int fase = duelo_fase(ctx);
    // The game's own pointers are read besides the stored combat slots, because the action phase
    // can begin before empezar_combate has recorded them.
    int obj_a = fase == FASE_ACCION ? casilla_objeto(DUELO_OBJETO_ATACANTE) : -1;
    int obj_d = fase == FASE_ACCION ? casilla_objeto(DUELO_OBJETO_ATACADO) : -1;
    for (int k = 0; k < 2 * ZONAS_POR_FILA; k++) {
        int s = zona(k);
        UltimoAliento &u = aliento[s];
        int32_t carta = carta_de(s);
        if ((duelo_casilla(ctx, s, CASILLA_BANDERAS) & BANDERA_PRESENTE) && carta) {
            if (!u.presente || u.carta != carta) u.visto = ahora();
            u.carta = carta;
            const EfectoCarta *r = efectos_de_casilla(s);
            u.cantidad = r && (r->banderas & EFECTO_ULTIMO_ALIENTO) ? r->param[12] : 0;
            // A slot filled again within the wait cancels the loss, whichever card now stands
            // there.
            if (u.perdida.pendiente) {
                u.perdida.pendiente = 0;
                EFX_TRAZA("último aliento: la casilla %d se volvió a ocupar (no fue destruida)", s);
            }
            u.presente = 1;
            continue;
        }
        if (u.presente && u.cantidad > 0 && armado) {
            bool ritual = es_ritual(), fusion = fase == FASE_FUSION || fase == FASE_FUSION_B;
            bool combate = s == e.casilla_atacante || s == e.casilla_defensor || s == obj_a || s == obj_d;
            // Only an emptying with no other explanation is noted. Combat losses belong to
            // secuela, and cards given up for a fusion or a ritual were not destroyed.
            if (!combate && !fusion && !ritual) {
                u.perdida.pendiente = 1;
                u.perdida.cantidad = u.cantidad;
                u.perdida.carta = u.carta;
                u.perdida.cuadro = ahora();
            } else {
                EFX_TRAZA("último aliento: la casilla %d quedó vacía en %s", s,
                          ritual ? "un ritual" : fusion ? "una fusión" : "un combate");
            }
        }
        u.presente = 0;
    }
    // Noted losses are not settled during a combat, though their frames go on counting, so they
    // may fall due as soon as it ends.
    if (e.estado_combate || fase == FASE_ACCION) return;
    for (int k = 0; k < 2 * ZONAS_POR_FILA; k++) {
        int s = zona(k);
        UltimoAliento &u = aliento[s];
        if (!u.perdida.pendiente || ahora() - u.perdida.cuadro <= ALIENTO_ESPERA) continue;
        u.perdida.pendiente = 0;
        int movida = -1;
        for (int j = 0; armado && j < 2 * ZONAS_POR_FILA && movida < 0; j++) {
            int x = zona(j);
            // A move shows as the same card arriving elsewhere at about the time of the loss. For
            // a loss at frame 500, an arrival at 498 or later is the moved card; one at 490 is
            // another copy.
            if (x != s && aliento[x].presente && aliento[x].carta == u.perdida.carta &&
                aliento[x].visto + ALIENTO_MUDANZA >= u.perdida.cuadro)
                movida = x;
        }
        if (movida >= 0) {
            EFX_TRAZA("último aliento: la carta %d pasó de la casilla %d a la %d (no fue destruida)", u.perdida.carta, s,
                      movida);
            continue;
        }
        int o = 1 - lado_de(s);
        perder_lp(o, u.perdida.cantidad);
        anunciar(s, "last-breath");
        REG(2, "último aliento: la carta %d (casilla %d) destruida %s: el jugador %d pierde %d LP", u.perdida.carta, s,
            "fuera de combate", o + 1, u.perdida.cantidad);
    }
}

// ---- LP at 0 ----

void efectos_vigilar_lp(void) {
    CpuContexto *ctx = cpu();
    int fase = duelo_fase(ctx);
    // Runs only in offline duels and within the expected phases; anything else clears its memory,
    // so nothing carries over into the next duel.
    if (red_activa() || rival_activo() || fase < FASE_ROBAR || fase > 10) {
        olvidar_lp();
        return;
    }
    int32_t lp[2];
    for (int p = 0; p < 2; p++) {
        lp[p] = efectos_lp(p);
        // The fall to 0 is latched, so LP going 800, 0, 500 is put back to 0 when the 500 is seen.
        if (lp[p] == 0 && vigia_lp.visto[p] > 0) vigia_lp.perdio[p] = 1;
        if (lp[p] && vigia_lp.perdio[p]) {
            REG(1, "LP del jugador %d: de 0 a %d (una curación): vuelven a 0, ya perdió", p + 1, lp[p]);
            efectos_fijar_lp(p, 0);
            lp[p] = 0;
        }
        vigia_lp.visto[p] = lp[p];
    }
    // Battles and menus pause the stall count without clearing it; only both players being above 0
    // LP resets it below.
    if (fase == FASE_ACCION || duelo_global(ctx, GLOBAL_MENU_ELECCION)) return;
    if (lp[0] && lp[1]) {
        vigia_lp.parado = vigia_lp.reinicios = 0;
        return;
    }
    vigia_lp.parado++;
    uint32_t palabra = duelo_fase_completa(ctx);
    bool quieta = palabra == (FASE_ESPERA | FASE_MANO) && duelo_turno(ctx) == 0;
    bool campo = palabra == (FASE_ESPERA | FASE_CAMPO);
    // Restarting the field phase lets the game notice the 0 LP by itself. It is tried up to three
    // times, each after 90 calls with no progress and only when the game is idle in the hand or
    // the field.
    if (vigia_lp.parado >= LP_PARADO_REINICIO && (quieta || campo) && !efectos_pausa() &&
        vigia_lp.reinicios < LP_REINICIOS) {
        duelo_fijar_global(ctx, GLOBAL_FASE, FASE_CAMPO);
        vigia_lp.reinicios++;
        vigia_lp.parado = 0;
        REG(1, "LP en 0 (jugador %d, máquina %d) con %s: vuelve a empezar la fase 5 (el juego termina el duelo)", lp[0],
            lp[1], quieta ? "la mano quieta" : "el campo quieto");
        return;
    }
    // The last resort. After three restarts it needs 600 more calls, 870 in all; if no restart was
    // possible, 600 from the beginning.
    if (vigia_lp.parado >= LP_PARADO_RESULTADOS) {
        vigia_lp.reinicios = 0;
        // The winner is stored before the phase changes. With both players at 0 the machine wins,
        // since only the player's LP is tested.
        duelo_fijar_global(ctx, GLOBAL_GANADOR, lp[0] == 0 ? 1 : 0);
        duelo_fijar_global(ctx, GLOBAL_FASE, FASE_RESULTADOS);
        vigia_lp.parado = 0;
        REG(1, "LP en 0 (jugador %d, máquina %d): el juego no terminó en 10 s, a los resultados (gana %s)", lp[0], lp[1],
            lp[0] == 0 ? "la máquina" : "el jugador");
    }
}
