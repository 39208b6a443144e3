// The scenario table of the bench: rows 0 to 31 (the card-effect templates of the mod
// file, the control row and the first rows run only on request), and rows 32 to 80,
// most of which watch the machine's own turn, several turns or the disc's routines.
// Each row places its cards, acts, and judges in one line of detail.
#include <cstdlib>
#include <cstring>

#include "campo/cartas.h"
#include "herramientas/banco.h"
#include "herramientas/mods_herramientas.h"
#include "mods/dioses.h"
#include "mods/duelo.h"
#include "mods/efectos.h"
#include "mods/eventos.h"
#include "mods/mods.h"
#include "mods/oraculo.h"
#include "mods/reglas_cartas.h"
#include "campo/modelos.h"
#include "mods/premios.h"
#include "nucleo/bus.h"
#include "plataforma/config.h"

// Sets up small duel situations, triggers one thing in each and decides whether the duel state
// changed as expected. Each table row joins up to three steps that must run in order: prepare
// fills the slots, act takes a snapshot and triggers, judge compares and writes its detail text,
// giving non-zero for a pass. Values travel between the steps through the shared `banco` record
// and through the statics beside the rows. In these rows the player's monsters stand from slot 5
// and his traps from 10, the machine's from 20 and 25. Rows share steps wherever only the set-up
// or the verdict differs.
static CpuContexto *cpu(void) { return mods_contexto; }

void banco_escenario_vacio(void) {}

// ---- Shared pieces ----

static int32_t valor(const char *clave, int32_t defecto) {
    // Zero and negative amounts count as not set, so the row is judged against its own default:
    // valor("rage", 200) gives 200 when the parameter reads 0 and 350 when it reads 350.
    int32_t v = oraculo_parametros_efecto(clave, nullptr);
    return v < 1 ? defecto : v;
}
static void plantilla(int s, const char *clave) { oraculo_poner_efecto_casilla(s, clave); }
static void poner(int s, uint32_t carta, int defensa = 0) { banco_poner_carta(s, carta, defensa); }
// The template on s first, then the card placed there.
static void con_plantilla(int s, const char *clave, uint32_t carta, int defensa = 0) {
    // The order matters for the templates that act on the summon: they fire as the card arrives,
    // so the template has to be on the slot before the card is.
    plantilla(s, clave);
    poner(s, carta, defensa);
}
// The judges use this as "the card is still there". Row 58 also asks it of a card that carries the
// 0x1000 face-down flag, so it must stay true for those too.
static bool sigue(int s) { return banco_boca_arriba(s); }
static const char *estado(int s) { return sigue(s) ? "sigue" : "cayó"; }
// Side 0 is the player and side 1 the machine, here and in the turn word.
static int32_t lp(int lado) { return banco_leer_lp((uint32_t)lado); }

// Attack of slot 5 on slot 20, shared by the battle rows. The four readings come first because the
// battle changes them, and the judges work with differences: row 17, for instance, expects the ATK
// of slot 5 to be antes_atk plus the template's amount.
static void acto_ataque(void) {
    banco.antes_atk = banco_atk(5);
    banco.antes_lp_tuyos = lp(0);
    banco.antes_lp_rival = lp(1);
    banco.antes_atk_rival = banco_atk(20);
    banco_ataque(5, 20);
}

// Raises the end-of-turn event directly with a zeroed record. The turn word is not touched and no
// turn is played, so a row can raise it several times in one step, as the time bomb does.
static void emitir_fin_de_turno(void) {
    EventoDatos d{};
    evento_emitir(EVENTO_FIN_DE_TURNO, &d);
}

// Unlike acto_ataque, this keeps the ATK bonus of slots 5 and 20 and not their whole ATK, because
// the growing and withering rows judge how much the bonus moved. A judge paired with this act must
// therefore compare with banco_atk_bonus.
static void acto_fin_de_turno(void) {
    banco.antes_lp_tuyos = lp(0);
    banco.antes_lp_rival = lp(1);
    banco.antes_atk = banco_atk_bonus(5);
    banco.antes_atk_rival = banco_atk_bonus(20);
    emitir_fin_de_turno();
}

// The turn word goes to the machine before its monster attacks, so the attack is made in its turn.
// It stays at 1 afterwards: the judges paired with this act, comprobar_par and that of row 59, put
// it back to 0 themselves.
static void acto_maquina(void) {
    duelo_fijar_global(cpu(), GLOBAL_TURNO, 1);
    banco_ataque(20, 5);
    banco.espera_minima = 600;
}

static void dos_rivales(void) {
    poner(20, banco.carta_media);
    poner(21, banco.carta_debil);
}
// One rival for each side of the ATK threshold of row 31: the strong one is expected to fall and
// the weak one to stay.
static void fuerte_y_debil(void) {
    poner(20, banco.carta_fuerte);
    poner(21, banco.carta_debil);
}
// Writes slot 25, the machine's first trap slot, directly, so nothing is summoned and no arrival
// effect runs. Rows 0 and 23 take this slot away again through quitar_25 in their judgement.
static void trampa_detras(void) {
    duelo_fijar_casilla(cpu(), 25, CASILLA_CARTA, banco.carta_trampa);
    duelo_fijar_casilla(cpu(), 25, CASILLA_BANDERAS, BANDERA_PRESENTE | BANDERA_BOCA_ABAJO);
}
// The card for slot 5 carrying a template: BANCO_CARTA, the Oracle's attachment on
// carta_fuerte, or the mod's card that has it; carta_fuerte when there is none.
static uint32_t carta_con(const char *clave) {
    int32_t c = banco_carta_con_efecto(5, clave);
    return c > 0 ? (uint32_t)c : banco.carta_fuerte;
}
// The flags go first, so the slot is at no moment marked as present while it holds card 0.
static void quitar_25(void) {
    duelo_fijar_casilla(cpu(), 25, CASILLA_BANDERAS, 0);
    duelo_fijar_casilla(cpu(), 25, CASILLA_CARTA, 0);
}

// The template on 5, then carta_debil summoned there.
static void invocar_debil(const char *clave) {
    // Used in the act step and not in the prepare step: the arrival itself is what these rows
    // test, so the snapshots have to be taken before it.
    con_plantilla(5, clave, banco.carta_debil);
}

// The row number becomes part of the function name, and the table below refers to these names by
// hand. A number can serve several rows: preparar_34 also prepares rows 37 to 39. JUICIO bodies
// receive `salida` and `tamano` from the macro, which is why no body declares them.
#define FILA(n) static void preparar_##n(void)
#define ACTO(n) static void actuar_##n(void)
#define JUICIO(n) static int comprobar_##n(char *salida, int tamano)

// ---- Row 0: the trap-immunity equip placed in the hand set-up mode ----
ACTO(0) {
    // Read before the attack, because the question is whether the equip was noted at the moment
    // the trap had its chance to spring.
    banco.antes_inmune = equipos_casilla_inmune(5);
    acto_ataque();
}
JUICIO(0) {
    // Taken before quitar_25 empties the slot; the detail text reports afterwards whether the trap
    // was still set.
    bool puesta = banco_banderas(25) & BANDERA_PRESENTE;
    quitar_25();
    if (!banco_equipo_mod()) {
        snprintf(salida, (size_t)tamano, "el mod no tiene un equipo «inmune-trampas»");
        return 0;
    }
    snprintf(salida, (size_t)tamano, "el equipo %s anotado; al atacar la trampa %s (%s, la tuya %s)",
             banco.antes_inmune ? "quedó" : "NO quedó", banco.salto_trampa ? "SALTÓ" : "no saltó",
             puesta ? "sigue puesta" : "ya no está", estado(5));
    // Both halves are needed: a trap that stays quiet without the equip being noted proves nothing
    // about the equip.
    return banco.antes_inmune && !banco.salto_trampa;
}

// ---- Rows 1 to 4, 8, 19, 20, 29, 31: a template that acts on the summon at 5 ----
FILA(1) { poner(6, banco.carta_media); }
// The ally already stands in slot 6 when the carrier arrives in 5, so the bonus it receives comes
// from this summon. The judge compares the ally's whole bonus, not a difference, which presumes it
// had none before.
ACTO(1) { invocar_debil("buff-allies-by-type"); }
JUICIO(1) {
    int32_t v = valor("buff-allies-by-type", 500);
    snprintf(salida, (size_t)tamano, "la aliada %+d de ATK (esperado %+d)", banco_atk_bonus(6), v);
    return banco_atk_bonus(6) == v;
}

ACTO(2) { invocar_debil("debuff-enemies"); }
JUICIO(2) {
    // The template's amount is positive in the settings and is turned into a loss here: 500 makes
    // both rivals expected at -500. Both have to match, so an effect that reached only one of them
    // fails.
    int32_t v = -valor("debuff-enemies", 500);
    snprintf(salida, (size_t)tamano, "rivales %+d y %+d (esperado %+d)", banco_atk_bonus(20), banco_atk_bonus(21), v);
    return banco_atk_bonus(20) == v && banco_atk_bonus(21) == v;
}

ACTO(3) {
    banco.antes_lp_rival = lp(1);
    banco.antes_lp_tuyos = lp(0);
    invocar_debil("lp-on-summon");
}
JUICIO(3) {
    snprintf(salida, (size_t)tamano, "LP rival %d → %d, tuyos %d → %d (500 al rival)", banco.antes_lp_rival, lp(1),
             banco.antes_lp_tuyos, lp(0));
    // The template may give LP instead of taking them: the player's side changes then.
    return lp(1) == banco.antes_lp_rival - valor("lp-on-summon", 500) || lp(0) != banco.antes_lp_tuyos;
}

ACTO(4) {
    // antes_mano serves as a spare snapshot in many rows. Here it holds a single flag bit of slot
    // 20; elsewhere it holds a hand count, a counter or a whole flag word. It means only what the
    // act of the same row put there.
    banco.antes_mano = banco_banderas(20) & BANDERA_GUARDIAN2;
    invocar_debil("swap-guardian-stars");
}
JUICIO(4) {
    bool cambio = (banco_banderas(20) & BANDERA_GUARDIAN2) != banco.antes_mano;
    snprintf(salida, (size_t)tamano, "estrella del rival %s", cambio ? "cambió" : "NO cambió");
    return cambio;
}

// ---- Rows 5, 6, 11, 12, 30: a template on 5 and a rival, then the end of the turn ----
static void con_rival(const char *clave) {
    // Equal cards on both sides: no battle takes place in these rows, so only the template can
    // move ATK or LP.
    con_plantilla(5, clave, banco.carta_media);
    poner(20, banco.carta_media);
}
FILA(5) { con_rival("grow-per-turn"); }
JUICIO(5) {
    // A difference and not the plain bonus, so a bonus the card had from the start is left out:
    // 300 before and 500 after is +200, which matches the default.
    int32_t d = banco_atk_bonus(5) - banco.antes_atk, v = valor("grow-per-turn", 200);
    snprintf(salida, (size_t)tamano, "su ATK %+d (esperado %+d)", d, v);
    return d == v;
}
FILA(6) { con_rival("regen-per-turn"); }
JUICIO(6) {
    int32_t v = valor("regen-per-turn", 300);
    snprintf(salida, (size_t)tamano, "tus LP %d → %d (esperado +%d)", banco.antes_lp_tuyos, lp(0), v);
    return lp(0) == banco.antes_lp_tuyos + v;
}

FILA(7) {
    // The carrier is put down in the prepare step because it has to be watching already when the
    // rival arrives in the act step.
    con_plantilla(5, "watcher", banco.carta_media);
}
ACTO(7) {
    banco.antes_atk = banco_atk_bonus(5);
    // This arrival is the trigger, so the bonus is read just above it and not afterwards.
    poner(20, banco.carta_fuerte);
}
JUICIO(7) {
    int32_t d = banco_atk_bonus(5) - banco.antes_atk, v = valor("watcher", 500);
    snprintf(salida, (size_t)tamano, "su ATK %+d (esperado %+d)", d, v);
    return d == v;
}

ACTO(8) {
    // Empties the fifth place of the hand so there is room to draw. It comes before the count: a
    // full hand of 5 is counted as 4, and the judge then expects 5 again.
    bus_escribir8(cpu(), duelo_dir_jugador(0) + JUGADOR_MANO + 4, MANO_VACIA);
    banco.antes_mano = banco_cartas_en_mano(0);
    invocar_debil("lucky-draw");
}
JUICIO(8) {
    int32_t ahora = banco_cartas_en_mano(0);
    snprintf(salida, (size_t)tamano, "cartas en la mano %d → %d", banco.antes_mano, ahora);
    return ahora == banco.antes_mano + 1;
}

// ---- Rows 9, 10, 13 to 17: a template on 5 and a battle against 20 ----
FILA(9) {
    con_plantilla(5, "piercing", banco.carta_fuerte);
    poner(20, banco.carta_defensa, 1);
}
JUICIO(9) {
    // The excess over the defence is what must reach the rival: ATK 3000 against DEF 2000 expects
    // 1000 LP less. The ATK is the one kept before the battle, while the DEF comes from slot 20 as
    // it stands after it.
    int32_t def = duelo_casilla(cpu(), 20, CASILLA_DEF), esperado = banco.antes_atk - def;
    snprintf(salida, (size_t)tamano, "rival en defensa %s; LP del rival %d → %d (esperado -%d)", estado(20),
             banco.antes_lp_rival, lp(1), esperado);
    return !sigue(20) && lp(1) == banco.antes_lp_rival - esperado;
}

FILA(10) {
    con_plantilla(5, "multi-attack", banco.carta_fuerte);
    poner(20, banco.carta_debil);
}
JUICIO(10) {
    // A single attack is enough to judge this: what counts is that the "has attacked" flag is
    // clear afterwards, so the monster may attack again.
    bool ataco = banco_banderas(5) & BANDERA_ATACO;
    snprintf(salida, (size_t)tamano, "después del primer ataque %s", ataco ? "NO puede atacar otra vez" : "puede atacar otra vez");
    return sigue(5) && !ataco;
}

FILA(11) { con_rival("poison-per-turn"); }
JUICIO(11) {
    int32_t v = valor("poison-per-turn", 200);
    snprintf(salida, (size_t)tamano, "LP del rival %d → %d (esperado -%d)", banco.antes_lp_rival, lp(1), v);
    return lp(1) == banco.antes_lp_rival - v;
}
FILA(12) { con_rival("wither-enemies"); }
JUICIO(12) {
    // The amount is negated because the template takes ATK away: 100 becomes an expected change of
    // -100 against the bonus kept before the end of the turn.
    int32_t d = banco_atk_bonus(20) - banco.antes_atk_rival, v = -valor("wither-enemies", 100);
    snprintf(salida, (size_t)tamano, "ATK del rival %+d (esperado %+d)", d, v);
    return d == v;
}

// The carrier is meant to lose the battle. Its fall triggers the templates of rows 13 and 14, and
// in row 15 the template has to prevent that fall.
static void debil_contra_fuerte(const char *clave) {
    con_plantilla(5, clave, banco.carta_debil);
    poner(20, banco.carta_fuerte);
}
FILA(13) { debil_contra_fuerte("last-breath"); }
JUICIO(13) {
    int32_t v = valor("last-breath", 500);
    snprintf(salida, (size_t)tamano, "la tuya %s; LP del rival %d → %d (esperado -%d)", estado(5), banco.antes_lp_rival,
             lp(1), v);
    return !sigue(5) && lp(1) == banco.antes_lp_rival - v;
}
FILA(14) { debil_contra_fuerte("vengeance"); }
JUICIO(14) {
    snprintf(salida, (size_t)tamano, "la tuya %s, el rival %s (esperado: caen los dos)", estado(5), estado(20));
    return !sigue(5) && !sigue(20);
}
FILA(15) { debil_contra_fuerte("guardian"); }
JUICIO(15) {
    snprintf(salida, (size_t)tamano, "la tuya %s; ATK %d → %d (esperado la mitad)", estado(5), banco.antes_atk, banco_atk(5));
    // Written as the ATK minus its integer half, so an odd value keeps the larger part: 1001 is
    // expected to become 501, not 500.
    return sigue(5) && banco_atk(5) == banco.antes_atk - banco.antes_atk / 2;
}

// The counterpart of debil_contra_fuerte: the carrier wins, for the templates that pay out on
// damage dealt or on a kill.
static void fuerte_contra_debil(const char *clave) {
    con_plantilla(5, clave, banco.carta_fuerte);
    poner(20, banco.carta_debil);
}
FILA(16) { fuerte_contra_debil("lifesteal"); }
JUICIO(16) {
    int32_t perdio = banco.antes_lp_rival - lp(1);
    snprintf(salida, (size_t)tamano, "el rival perdió %d; tus LP %d → %d (esperado +%d)", perdio, banco.antes_lp_tuyos,
             lp(0), perdio);
    // At least 1 LP must have been lost. Without that test a battle that did no damage would pass
    // as "0 lost, 0 gained".
    return perdio >= 1 && lp(0) == banco.antes_lp_tuyos + perdio;
}
FILA(17) { fuerte_contra_debil("rage"); }
JUICIO(17) {
    int32_t v = valor("rage", 200);
    snprintf(salida, (size_t)tamano, "rival %s; su ATK %d → %d (esperado %+d)", estado(20), banco.antes_atk, banco_atk(5), v);
    return !sigue(20) && banco_atk(5) == banco.antes_atk + v;
}

// ---- Row 18: awakening at low LP ----
FILA(18) {
    con_plantilla(5, "awakening", banco.carta_media);
}
ACTO(18) {
    // The ATK is read before the LP drop, since the drop is the trigger and the judge expects
    // exactly twice this value.
    banco.antes_atk = banco_atk(5);
    banco_fijar_lp(0, 1500);
}
JUICIO(18) {
    snprintf(salida, (size_t)tamano, "con 1500 LP su ATK %d → %d (esperado el doble)", banco.antes_atk, banco_atk(5));
    return banco_atk(5) == 2 * banco.antes_atk;
}

ACTO(19) { invocar_debil("gorvanto-on-summon"); }
JUICIO(19) {
    int32_t quedan = sigue(20) + sigue(21);
    snprintf(salida, (size_t)tamano, "rivales en el campo: %d (esperado 0); la tuya %s", quedan, estado(5));
    // Only the two rivals may fall and the summoned card has to stay. Row 20 is the opposite case:
    // there the card that was just summoned must go as well.
    return !sigue(20) && !sigue(21) && sigue(5);
}

FILA(20) {
    poner(20, banco.carta_media);
    poner(6, banco.carta_media);
}
ACTO(20) { invocar_debil("kalmex-on-summon"); }
JUICIO(20) {
    int32_t quedan = sigue(20) + sigue(6) + sigue(5);
    snprintf(salida, (size_t)tamano, "monstruos que quedan: %d (esperado 0, también la propia)", quedan);
    // Counts your ally, the rival and the summoned card together, so one survivor on either side
    // fails the row.
    return quedan == 0;
}

// ---- Rows 21 and 22: a normal attack against a trap, then with trap immunity ----
FILA(21) {
    poner(5, banco.carta_fuerte);
    poner(20, banco.carta_debil);
    trampa_detras();
}
JUICIO(21) {
    // Kept for the immunity row that follows. If the trap did not spring here, its silence against
    // an immune attacker would say nothing, so row 22 fails without a verdict; a row 22 run alone
    // finds the starting -1 and is judged normally.
    banco.control_salto = banco.salto_trampa;
    snprintf(salida, (size_t)tamano, "%s con un ataque normal (control)", banco.salto_trampa ? "la trampa saltó" : "la trampa NO saltó");
    return banco.salto_trampa;
}

// The same battle and trap as the control row, with only the attacker changed, so that a
// difference between the two results can be put down to the immunity.
FILA(22) {
    poner(5, carta_con("immune-to-traps"));
    poner(20, banco.carta_debil);
    trampa_detras();
}
JUICIO(22) {
    if (!banco.control_salto) {  // -1 (never run) counts as sprung
        snprintf(salida, (size_t)tamano, "sin control: la trampa tampoco salta sin el efecto (no se puede saber)");
        return 0;
    }
    snprintf(salida, (size_t)tamano, "%s", banco.salto_trampa ? "la trampa saltó igual" : "la trampa no saltó");
    return !banco.salto_trampa;
}

// ---- Row 23: immunity to destruction against the trap that destroys the attacker ----
static uint32_t carta_probada, trampa_fila;
// The attack of the current row, set by the prepare step of row 24 and by trampa_tuya.
// comprobar_par also works out whose attack it was from them: attacker 5 is yours, any other is
// the machine's.
static int atacante_fila, defensor_fila;
FILA(23) {
    carta_probada = carta_con("immune-to-destruction");
    // efectos_invulnerables gives a running count, so the value from before the battle is kept and
    // the judge subtracts it.
    banco.antes_mano = (int32_t)efectos_invulnerables();
    poner(5, carta_probada);
    poner(20, banco.carta_debil);
    trampa_detras();
}
JUICIO(23) {
    int32_t salvadas = (int32_t)efectos_invulnerables() - banco.antes_mano;
    snprintf(salida, (size_t)tamano,
             "tu %s (Invulnerable) ataca contra %s: la trampa %s, la tuya %s (esperado: sigue), salvadas por el motor %d",
             banco_nombre_carta(carta_probada), banco_nombre_carta(banco.carta_trampa), banco.salto_trampa ? "saltó" : "NO saltó",
             sigue(5) ? "sigue" : "CAYÓ", salvadas);
    quitar_25();
    // The trap must have sprung, or survival would be no proof. The number of saves is shown in
    // the text but does not decide the result.
    return banco.salto_trampa && sigue(5);
}

// ---- Rows 24 to 26: a trap of the mod beside the bench's trap ----
FILA(24) {
    trampa_fila = banco_trampa_mod("holbrenz");
    carta_probada = carta_con("immune-to-traps");
    poner(5, carta_probada);
    poner(20, banco.carta_debil);
    banco_poner_trampas(25, trampa_fila);
    atacante_fila = 5, defensor_fila = 20;
}
// The machine's monster of rows 25 and 26: immune to traps, a god or not.
static uint32_t monstruo_sin_trampas(bool dios) {
    // Walks the catalogue in card order and takes the first match, so the choice is the same for
    // the same mod file. A god is accepted whatever its ATK; another monster needs 1000 to 3000,
    // both included. Gives 0 when nothing matches.
    uint32_t bit = efectos_bandera_plantilla("immune-to-traps");
    for (int c = 1; c <= CARTAS_JUEGO; c++) {
        if (!(efectos_banderas_carta(c) & bit) || (dioses_es_dios(c) != 0) != dios) continue;
        if (dios) return (uint32_t)c;
        DatosCarta d;
        carta_datos(&d, c);
        if (d.atk >= 1000 && d.atk <= 3000) return (uint32_t)c;
    }
    return 0;
}
static void trampa_tuya(const char *tipo, bool dios) {
    trampa_fila = banco_trampa_mod(tipo);
    carta_probada = monstruo_sin_trampas(dios);
    poner(5, banco.carta_debil);
    // With no candidate slot 20 is not filled by this step. The traps go down and the slots are
    // still noted, so comprobar_par can run and report in either case.
    if (carta_probada) poner(20, carta_probada);
    banco_poner_trampas(10, trampa_fila);
    atacante_fila = 20, defensor_fila = 5;
}
FILA(25) { trampa_tuya("holbrenz", false); }
FILA(26) { trampa_tuya("vunteska", true); }

static int comprobar_par(char *salida, int tamano) {
    // Rows 25 and 26 attacked in the machine's turn; it is handed back before the early exit
    // below, so both ways out leave the turn with you.
    duelo_fijar_global(cpu(), GLOBAL_TURNO, 0);
    // Two traps lie face down, so knowing that some trap sprang is not enough. This word holds the
    // card of the one that did, and it has to be the mod's trap of this row, not the bench's own.
    uint32_t salto = (uint32_t)duelo_global(cpu(), GLOBAL_TRAMPA_EN_ATAQUE);
    // The traps lie on the defender's side: 25 when you attacked from slot 5, otherwise 10. They
    // are removed on both ways out.
    int quitar = atacante_fila == 5 ? 25 : 10;
    if (!trampa_fila) {
        snprintf(salida, (size_t)tamano, "el mod no tiene esa trampa");
        banco_quitar_trampas(quitar);
        return 0;
    }
    bool tuyo = atacante_fila == 5;
    snprintf(salida, (size_t)tamano,
             "%s %s ataca contra %s + %s boca abajo: saltó %s (esperado %s); el atacante %s (esperado: cae), el defensor %s (esperado: sigue)",
             tuyo ? "tu" : "la", tuyo ? banco_nombre_carta(carta_probada) : "del rival", banco_nombre_carta(trampa_fila),
             banco_nombre_carta(banco.carta_trampa), salto ? banco_nombre_carta(salto) : "ninguna",
             banco_nombre_carta(trampa_fila), sigue(atacante_fila) ? "SIGUE" : "cayó", sigue(defensor_fila) ? "sigue" : "CAYÓ");
    banco_quitar_trampas(quitar);
    return salto == trampa_fila && !sigue(atacante_fila) && sigue(defensor_fila);
}

// ---- Rows 27, 28: immunity to destruction against the destroying templates ----
FILA(27) {
    con_plantilla(5, "immune-to-destruction", banco.carta_media);
    poner(6, banco.carta_media);
}
// The destroying card arrives on the machine's side once both of your monsters are standing.
ACTO(27) {
    con_plantilla(20, "destroy-on-summon", banco.carta_debil);
}
JUICIO(27) {
    snprintf(salida, (size_t)tamano, "el rival destruye a las de 1500 o más: la invulnerable %s, tu otra %s", estado(5), estado(6));
    // Your second monster is the witness: its fall proves that the effect ran, and only then does
    // the survival of the immune one mean anything.
    return sigue(5) && !sigue(6);
}
FILA(28) {
    con_plantilla(5, "immune-to-destruction", banco.carta_media);
    poner(20, banco.carta_media);
}
ACTO(28) {
    // Summoned on your own side, beside the immune monster, because this effect clears both sides.
    con_plantilla(6, "kalmex-on-summon", banco.carta_debil);
}
JUICIO(28) {
    snprintf(salida, (size_t)tamano, "con la Kalmex del juego: la invulnerable %s (su texto: cae), el rival %s", estado(5),
             estado(20));
    // Here immunity is expected not to help: the row passes only when the immune monster falls
    // along with the rival.
    return !sigue(5) && !sigue(20);
}

ACTO(29) {
    banco.antes_lp_tuyos = lp(0);
    invocar_debil("absorb-half-lp");
    // The card exists only after the summon, so its ATK is taken here, at once. The judge expects
    // half the LP on top of this number, which relies on the gain being added later, during the
    // wait.
    banco.antes_atk = banco_atk(5);
}
JUICIO(29) {
    // Integer half of the LP from before the summon: 8000 gives 4000, and 7999 gives 3999, leaving
    // 4000. The same number must leave the LP and be added to the ATK.
    int32_t h = banco.antes_lp_tuyos / 2;
    snprintf(salida, (size_t)tamano, "tus LP %d → %d; su ATK %d → %d (esperado +%d)", banco.antes_lp_tuyos, lp(0),
             banco.antes_atk, banco_atk(5), h);
    return lp(0) == banco.antes_lp_tuyos - h && banco_atk(5) == banco.antes_atk + h;
}

FILA(30) { con_rival("time-bomb"); }
ACTO(30) {
    // One end of turn for each count of the bomb, all in the same step: with the default of 3 the
    // event is raised three times and the bomb is due to go off on the last.
    for (int32_t k = valor("time-bomb", 3); k > 0; k--) emitir_fin_de_turno();
}
JUICIO(30) {
    snprintf(salida, (size_t)tamano, "rival %s, la bomba %s", estado(20), sigue(5) ? "sigue" : "explotó");
    return !sigue(20) && !sigue(5);
}

ACTO(31) { invocar_debil("destroy-on-summon"); }
JUICIO(31) {
    snprintf(salida, (size_t)tamano, "rival de %d ATK %s, rival de %d ATK %s (umbral %d)", banco_atk(20), estado(20),
             banco_atk(21), estado(21), valor("destroy-on-summon", 1500));
    // The threshold is only printed, never compared. The verdict rests on carta_fuerte and
    // carta_debil lying on either side of it, so a change in how those cards are chosen has to
    // keep that.
    return !sigue(20) && sigue(21);
}

// ---- Rows of the second half: the machine's own turn, several turns, the disc ----

static const uint32_t POSICIONES = 0x800908A0u;  // expected card position per slot: u16 x, i16 z
// Card numbers. The first two are fallbacks for when the mod or the name search gives nothing; the
// third is the monster of the disc that row 47 places against an immune card.
static const uint32_t MAGIA_TOMA = 344, MAGIA_CURA = 340, BARRIDO_DISCO = 720;

// Leaves out three card numbers and the cards with an effect text, so the monsters picked as
// targets or attackers bring no effect of their own into the result.
static bool de_prueba(int c) { return c != 699 && c != 700 && c != 721 && !efectos_texto_carta(c); }
static DatosCarta datos(uint32_t c) {
    DatosCarta d{};
    carta_datos(&d, (int32_t)c);
    return d;
}
// The last present slot of a..b holding the card, -1 none.
static int ultima_en(int a, int b, uint32_t carta) {
    // Card 0 matches nothing, so a card that was never chosen gives -1 and not some empty slot.
    // With the same card in 20 and 22 the answer is 22, since later matches overwrite earlier
    // ones.
    int r = -1;
    for (int s = a; s <= b; s++)
        if (carta && sigue(s) && (uint32_t)duelo_casilla(cpu(), s, CASILLA_CARTA) == carta) r = s;
    return r;
}
// The machine's next n deck entries from its next draw, never past entry 79.
static void maquina_robara_n(uint32_t carta, int n) {
    // The player's entries come first, so the machine's next draw is its drawn count added to
    // ENTRADAS_POR_LADO. With 40 entries a side and 5 drawn, n = 5 writes entries 45 to 49; with
    // 38 drawn only 78 and 79 are written.
    int desde = ENTRADAS_POR_LADO + duelo_robadas(cpu(), 1);
    for (int e = desde; e < desde + n && e < DUELO_CANTIDAD_ENTRADAS; e++) duelo_fijar_entrada(cpu(), e, ENTRADA_CARTA, carta);
}
// A setting's text upper-cased (the card names are searched that way).
static void ajuste_mayusculas(const char *clave, const char *defecto, char *t, size_t n) {
    // An absent setting and an empty one both take the default. Text longer than the buffer is
    // cut, and only the letters a to z are changed, so the bytes of accented letters pass as they
    // are.
    const char *v = config_texto(clave);
    snprintf(t, n, "%s", v && *v ? v : defecto);
    for (; *t; t++)
        if (*t >= 'a' && *t <= 'z') *t = (char)(*t - 'a' + 'A');
}
// A card set face down on a slot without a summon (a spell or trap).
static void boca_abajo(int s, uint32_t carta) {
    // The whole flag word is replaced, not combined with the previous one, so nothing remains of
    // an earlier card in that slot.
    duelo_fijar_casilla(cpu(), s, CASILLA_CARTA, carta);
    duelo_fijar_casilla(cpu(), s, CASILLA_BANDERAS, 0x9000u);
}
static uint32_t por_nombre(const char *mayus, uint32_t defecto) {
    uint32_t c = banco_buscar_carta(mayus);
    return c ? c : defecto;
}
// A setting read as a card: a positive number, else the first card whose upper-cased name holds it.
static uint32_t carta_de_ajuste(const char *clave, const char *defecto) {
    char buscado[64];
    ajuste_mayusculas(clave, defecto, buscado, sizeof buscado);
    // atoi gives 0 for a name, which sends it to the search: "344" is taken as card 344,
    // "GORVANTO" is looked up. A number outside 1 to CARTAS_JUEGO is looked up as text as well.
    // The answer can be 0, so callers test it before use.
    int32_t n = atoi(buscado);
    return n > 0 && n <= CARTAS_JUEGO ? (uint32_t)n : banco_buscar_carta(buscado);
}
static uint32_t objeto(int s) { return (uint32_t)duelo_casilla(cpu(), s, CASILLA_OBJETO); }
// -1 can equal no slot number, so a comparison with the slot fails by itself when the object is
// not valid.
static int byte_objeto(uint32_t o, uint32_t d) { return duelo_objeto_valido(o) ? (int)bus_leer8(cpu(), o + d) : -1; }
// The cast keeps the sign of coordinates below zero. An invalid object reads as 0, which is why
// the judges also compare the object's slot byte.
static int16_t s16_objeto(uint32_t o, uint32_t d) { return duelo_objeto_valido(o) ? (int16_t)bus_leer16(cpu(), o + d) : 0; }
static void fijar_fase(uint32_t bajo) {
    // Only the low byte is replaced and the flags above it stay: 0x0104 with 13 becomes 0x010D.
    // `bajo` has to be below 256, or it would spill into those upper bits.
    duelo_fijar_global(cpu(), GLOBAL_FASE, (duelo_fase_completa(cpu()) & ~0xFFu) | bajo);
}
static void turno(int t) { duelo_fijar_global(cpu(), GLOBAL_TURNO, (uint32_t)t); }

// The common act of the rows in which the machine plays a turn of its own. It leaves the turn word
// alone, unlike acto_maquina, and sets pulsar_start instead. Rows 37 to 39 call it first and then
// add what differs, so anything set here can be overridden by them.
static void acto_turno_maquina(void) {
    banco.pulsar_start = 8;
    banco.espera_minima = 2400;
    banco.lp_cero_armado = 1;
    banco.lp_cero.cuadros = 0;
    // Looked up again in each row, not kept from an earlier one; 0 makes comprobar_toma report
    // that the mod has no such spell.
    banco.pedido = efectos_rutina_toma_control();
}

// The take-control check (rows 32 to 34, 37 to 39).
static int comprobar_toma(char *salida, int tamano) {
    if (!banco.pedido) {
        snprintf(salida, (size_t)tamano, "el mod no tiene Fendrix para la máquina (o no se encontró su pedido)");
        return 0;
    }
    banco_capturar("fin");
    // The victim is searched by its card over the machine's five monster slots, because the row
    // cannot know which free slot the machine receives it in.
    int m = ultima_en(20, 24, banco.victima);
    if (m < 0) {
        snprintf(salida, (size_t)tamano, "no se la llevó: tu casilla %s (pedido en %08X = %d)",
                 sigue(5) ? "sigue ocupada" : "quedó vacía", banco.pedido, (int)bus_leer8(cpu(), banco.pedido));
        return 0;
    }
    // The slot data alone is not enough: the 3D object has to follow the card. It must carry the
    // new slot number and stand where the position table says.
    uint32_t o = objeto(m);
    int x = s16_objeto(o, OBJETO_X), z = s16_objeto(o, OBJETO_Y), b = byte_objeto(o, OBJETO_CASILLA);
    // Four bytes per slot, x first and z two bytes later: for slot 21 the pair begins at
    // 0x800908A0 + 84 = 0x800908F4. The object's OBJETO_Y field is the one compared with this z.
    int ex = (int)bus_leer16(cpu(), POSICIONES + 4u * (uint32_t)m), ez = (int16_t)bus_leer16(cpu(), POSICIONES + 4u * (uint32_t)m + 2);
    snprintf(salida, (size_t)tamano, "casilla %d; objeto %08X en la casilla %d, en (%d, %d) (esperado (%d, %d)); tu casilla %s, su objeto %08X",
             m, o, b, x, z, ex, ez, sigue(5) ? "SIGUE OCUPADA" : "vacía", objeto(5));
    return !sigue(5) && b == m && x == ex && z == ez;
}

FILA(32) {
    banco.victima = banco.carta_fuerte;
    poner(5, banco.victima);
}
ACTO(32) {
    banco.pedido = efectos_rutina_toma_control();
    // Writes the victim's slot straight into the request byte, so the take-over is tested without
    // the machine having to draw and play the spell. A zero address means there is no request to
    // write to.
    if (banco.pedido) bus_escribir8(cpu(), banco.pedido, 5);
}
FILA(33) { banco_maquina_robara(banco.carta_fuerte, "fendrix", MAGIA_TOMA); }
FILA(34) {
    // While gods are immune to theft, which is the default, the strong card is the one to be
    // taken; only with that setting off can a god be the victim of a row that expects the theft to
    // succeed.
    uint32_t v = config_bool("DIOSES_INMUNES_ROBO", 1) ? banco.carta_fuerte : por_nombre("DRELKAVI", banco.carta_fuerte);
    banco_maquina_robara(v, "fendrix", MAGIA_TOMA);
}
ACTO(37) {
    acto_turno_maquina();
    // Rows 37 and 39 only tell the zero-LP watcher which moment to use, this one the arrival and
    // row 39 the spell; row 38 sets the LP to 0 at once.
    banco.lp_cero.al_llegar = 1;
}
ACTO(38) {
    acto_turno_maquina();
    banco_fijar_lp(1, 0);
    banco_informe("  la máquina empieza su turno con 0 LP");
}
ACTO(39) {
    acto_turno_maquina();
    banco.lp_cero.con_magia = 1;
}

// The god check (rows 35, 36).
static uint32_t dios_fila;
FILA(35) {
    // Two names are tried in turn, then the strong card. That last one is no god, so
    // comprobar_dios stops there and reports that the mod has none.
    dios_fila = por_nombre("DRELKAVI", por_nombre("MARVOSTEL", banco.carta_fuerte));
    banco_maquina_robara(dios_fila, "fendrix", MAGIA_TOMA);
}
FILA(36) {
    preparar_35();
    poner(6, banco.carta_media);
    // Set after preparar_35 so that this value stands: the expected victim is your ordinary
    // monster in slot 6, not the god.
    banco.victima = banco.carta_media;
}
static int comprobar_dios(char *salida, int tamano, bool otro) {
    if (!dios_fila || !dioses_es_dios((int32_t)dios_fila)) {
        snprintf(salida, (size_t)tamano, "el mod no tiene Dioses");
        return 0;
    }
    int g = ultima_en(20, 24, dios_fila), o = otro ? ultima_en(20, 24, banco.carta_media) : -1;
    // 99 is no slot but a mark: the god is not on the machine's field now, yet the watcher saw
    // something arrive. Being above -1, it makes the row fail like a real slot would.
    if (!otro && g < 0 && banco.lp_cero.llegada) g = 99;
    banco_capturar("fin");
    bool en_5 = sigue(5) && (uint32_t)duelo_casilla(cpu(), 5, CASILLA_CARTA) == dios_fila;
    char donde[40] = "";
    if (g >= 0) snprintf(donde, sizeof donde, " y está EN SU CAMPO");
    snprintf(salida, (size_t)tamano, "rutinas enganchadas %u · tu Dios %d %s%s · en su campo: %d%s", dioses_ganchos_puestos(),
             (int)dios_fila, en_5 ? "sigue en tu casilla" : "YA NO ESTÁ en tu casilla", donde, g,
             !otro ? "" : o >= 0 ? " · tu otro monstruo se lo llevó" : " · tu otro monstruo NO se lo llevó");
    // Row 35 asks only that the god did not go over. Row 36 also wants it still in slot 5 and the
    // other monster taken, which proves the spell was played and had to choose.
    return g < 0 && (!otro || (en_5 && o >= 0));
}
JUICIO(35) { return comprobar_dios(salida, tamano, false); }
JUICIO(36) { return comprobar_dios(salida, tamano, true); }

// Row 40: the machine's spell of BANCO_MAGIA.
static uint32_t magia_fila;
FILA(40) {
    char buscado[64];
    ajuste_mayusculas("BANCO_MAGIA", "MIRQUEL", buscado, sizeof buscado);
    magia_fila = banco_buscar_carta(buscado);
    banco.victima = banco.carta_media;
    if (config_bool("BANCO_MAGIA_INVUL", 0)) {
        // The template goes on slot 5 before its card, which is placed further down. The equal
        // card in slot 6 has no template and shows what the spell does without it.
        plantilla(5, "immune-to-destruction");
        poner(6, banco.carta_media);
    }
    poner(5, banco.carta_media);
    banco_fijar_lp(1, config_entero("BANCO_MAGIA_LP", 3000));
    // One copy of the spell is normally enough; with BANCO_MAGIA_MANO the next five draws are all
    // that card, so it can fill the hand.
    int n = config_bool("BANCO_MAGIA_MANO", 0) ? 5 : 1, robadas = duelo_robadas(cpu(), 1);
    if (magia_fila) maquina_robara_n(magia_fila, n);
    banco_informe("  la máquina robó %d; sus próximas %d (desde la entrada %d) = %s (carta %d); sus LP %d", robadas, n,
                  ENTRADAS_POR_LADO + robadas, magia_fila ? banco_nombre_carta(magia_fila) : "¿?", (int)magia_fila, lp(1));
}
JUICIO(40) {
    banco_capturar("fin");
    char lista[200] = "";
    size_t n = 0;
    bool quedo = false;
    // Covers the machine's monster slots and the spell and trap slots behind them, since the row
    // fails if the spell is left lying in either place.
    for (int s = 20; s < 30; s++) {
        if (!sigue(s)) continue;
        uint32_t c = (uint32_t)duelo_casilla(cpu(), s, CASILLA_CARTA);
        quedo |= magia_fila && c == magia_fila;
        // snprintf returns the length it wanted, so n can pass the size of the buffer. With 190
        // bytes used, an entry of 15 makes n 205: the text stops at 199 bytes, the guard skips
        // further entries, and the cut below drops a half-written UTF-8 character.
        if (n < sizeof lista - 1) n += (size_t)snprintf(lista + n, sizeof lista - n, " %d:%s", s, banco_nombre_carta(c));
    }
    if (n >= sizeof lista) banco_cortar_utf8(lista, (int)sizeof lista - 1);
    snprintf(salida, (size_t)tamano, "LP de la máquina %d; su campo:%s%s; tu 5 %s, tu 6 %s; fase %04X", lp(1), *lista ? lista : " vacío",
             quedo ? " · ¡LA MAGIA QUEDÓ EN EL CAMPO!" : "", sigue(5) ? "sigue" : "no está", sigue(6) ? "sigue" : "no está",
             (unsigned)banco_fase());
    return !quedo;
}

// Rows 41, 42: 3D models of face-down cards.
FILA(41) {
    char buscado[64];
    ajuste_mayusculas("BANCO_MODELO", "", buscado, sizeof buscado);
    poner(20, por_nombre(buscado, banco.carta_fuerte), 1);
    // Added to the flags the card already received, so the face-down state comes on top of a
    // normal placement.
    duelo_fijar_casilla(cpu(), 20, CASILLA_BANDERAS, banco_banderas(20) | 0x1000u);
}
ACTO(41) { banco.espera_minima = 120; }
JUICIO(41) {
    banco_capturar("boca_abajo");
    bool modelo = modelos_carta_casilla(20) != 0;
    snprintf(salida, (size_t)tamano, "%s boca abajo en la casilla %d (banderas %04x): modelo %s",
             banco_nombre_carta((uint32_t)duelo_casilla(cpu(), 20, CASILLA_CARTA)), 20, banco_banderas(20), modelo ? "DIBUJADO" : "no (bien)");
    return !modelo;
}
FILA(42) {
    poner(5, banco.carta_fuerte);
    // The next five draws are made known, so the cards that the watcher finds on the machine's
    // field can be told apart in the report.
    maquina_robara_n(banco.carta_debil, 5);
    banco_informe("  la máquina robó %d; sus próximas 5 = %s; la tuya %s", duelo_robadas(cpu(), 1), banco_nombre_carta(banco.carta_debil),
                  banco_nombre_carta(banco.carta_fuerte));
}
ACTO(42) {
    banco.pulsar_start = 8;
    // Cleared before arming, so the counts and the text belong to this row alone. The judge
    // disarms the watcher first and reads them afterwards.
    banco.modelos = {};
    banco.modelos.armado = 1;
    banco.espera_minima = 1500;
}
JUICIO(42) {
    banco.modelos.armado = 0;
    banco_capturar("fin");
    char lista[200] = "";
    size_t n = 0;
    for (int s = 20; s < 25 && n < sizeof lista - 1; s++)
        if (sigue(s))
            n += (size_t)snprintf(lista + n, sizeof lista - n, " %d:%s/%04x/%s", s, banco_nombre_carta((uint32_t)duelo_casilla(cpu(), s, CASILLA_CARTA)),
                                  banco_banderas(s), modelos_carta_casilla(s) ? "modelo" : "-");
    if (n >= sizeof lista) banco_cortar_utf8(lista, (int)sizeof lista - 1);
    snprintf(salida, (size_t)tamano, "cuadros con modelo boca abajo %d (%s), boca arriba con modelo %d; su campo:%s", banco.modelos.abajo,
             *banco.modelos.texto ? banco.modelos.texto : "-", banco.modelos.arriba, lista);
    // A single frame with a model on a face-down card is a failure. Models on face-up cards are
    // counted for the report only.
    return banco.modelos.abajo == 0;
}

// Row 43 and the zero-LP endings (rows 44 to 46).
ACTO(43) {
    banco.espera_minima = 240;
    banco_fijar_lp(1, 0);
    duelo_fijar_global(cpu(), GLOBAL_GANADOR, 0);
    // The duel is sent straight to phase 13, the results, without passing through phase 12. Only
    // the low byte of the phase word changes.
    fijar_fase(13);
}
JUICIO(43) {
    snprintf(salida, (size_t)tamano, "fase %04x (las cartas obtenidas, en el registro)", (unsigned)banco_fase());
    // Nothing is compared here: the row exists to make the game hand out its cards, and the result
    // is read in the log.
    return 1;
}
FILA(44) {
    banco.victima = banco.carta_media;
    poner(5, banco.victima);
}
// Clears the note of phase 12 and the frame count before the row sets its trigger, so an ending
// seen in an earlier row cannot count for this one. Rows 45 and 46 add their own flag afterwards.
static void armar_lp_cero(int32_t espera) {
    banco.lp_cero.fase12 = 0;
    banco.lp_cero_armado = 1;
    banco.lp_cero.cuadros = 0;
    banco.espera_minima = espera;
}
ACTO(44) {
    armar_lp_cero(1500);
    // The LP go to 0 only once the watcher is armed, so it follows the ending from its first
    // frame.
    banco_fijar_lp(1, 0);
}
ACTO(45) {
    banco.pulsar_start = 8;
    armar_lp_cero(3000);
    banco.lp_cero.con_mano = 1;
}
FILA(46) { banco_maquina_robara(banco.carta_media, "-", por_nombre("LAZORVIN", MAGIA_CURA)); }
ACTO(46) {
    banco.pulsar_start = 8;
    armar_lp_cero(3000);
    banco.lp_cero.al_turno = 1;
}
static int comprobar_lp_cero(char *salida, int tamano) {
    banco_capturar("fin");
    snprintf(salida, (size_t)tamano, "fase %04x; %s", (unsigned)banco_fase(),
             banco.lp_cero.fase12 ? "pasó por la fase 12 (YOU WIN)" : "NO pasó por la fase 12 (los resultados encima del campo)");
    // The duel must have gone through phase 12 and have reached phase 13. By the time of judging,
    // phase 12 is over, which is why the watcher has to note it when it happens.
    return banco.lp_cero.fase12 && duelo_fase(cpu()) == 13;
}

// Row 47: immunity against the disc's own sweep monster.
static uint32_t carta_47;
FILA(47) {
    // The static keeps its value between runs, and the loop stops as soon as it is non-zero, so it
    // has to be cleared for the search to start at all.
    carta_47 = 0;
    for (int c = 1; c <= CARTAS_JUEGO && !carta_47; c++) {
        DatosCarta d = datos((uint32_t)c);
        // Attribute 4 is the one shown as FIRE in the detail, the kind of monster this sweep is
        // tested on. A card without effect text is wanted, so that only the template can save it.
        if (d.tipo < TIPO_PRIMERO_NO_MONSTRUO && d.atributo == 4 && d.atk >= 1000 && de_prueba(c)) carta_47 = (uint32_t)c;
    }
    con_plantilla(5, "immune-to-destruction", carta_47 ? carta_47 : banco.carta_media);
}
ACTO(47) {
    banco.antes_mano = (int32_t)efectos_invulnerables();
    // Placing the sweep card is the trigger, so the count of saves is read just before it.
    poner(20, BARRIDO_DISCO);
    banco.espera_minima = 600;
}
JUICIO(47) {
    int32_t subida = (int32_t)efectos_invulnerables() - banco.antes_mano;
    snprintf(salida, (size_t)tamano, "%s (%s, FIRE) %s; destrucciones salvadas %d (esperado 1)", banco_nombre_carta(BARRIDO_DISCO),
             banco_nombre_carta(carta_47), estado(5), subida);
    // Exactly one save: with 0 the monster would be standing because the sweep never touched it,
    // and not because it was immune.
    return sigue(5) && subida == 1;
}

// Row 48: the machine revives the player's entry 5 (online player 2).
static int casilla_48 = -1;
FILA(48) {
    duelo_fijar_entrada(cpu(), 5, ENTRADA_CARTA, banco.carta_fuerte);
    duelo_fijar_entrada(cpu(), 5, ENTRADA_INDICE, 5);
}
ACTO(48) {
    turno(1);
    // Asked in the machine's turn, as its own revival would be. The answer is the slot the card
    // goes to, and anything outside the board means that no request was made.
    casilla_48 = efectos_rutina_revivir(5);
    banco.espera_minima = 400;
}
JUICIO(48) {
    // Handed back first, before the early exit, so the next row starts in your turn.
    turno(0);
    int s = casilla_48;
    if (s < 0 || s >= 2 * CASILLAS_POR_LADO) {
        snprintf(salida, (size_t)tamano, "el mod no tiene Brumel con manejador de la máquina (o no se pudo pedir)");
        return 0;
    }
    uint32_t o = objeto(s), c = (uint32_t)duelo_casilla(cpu(), s, CASILLA_CARTA);
    int z = s16_objeto(o, OBJETO_Y);
    snprintf(salida, (size_t)tamano, "casilla %d %s; carta %d (esperada %s, %d); objeto %08X en la casilla %d, Z %d", s,
             sigue(s) ? "ocupada" : "VACÍA", (int)c, banco_nombre_carta(banco.carta_fuerte), (int)banco.carta_fuerte, o,
             byte_objeto(o, OBJETO_CASILLA), z);
    // The right card in the slot is only half of it: its object must exist, name the same slot and
    // stand at a Z above 0.
    return sigue(s) && c == banco.carta_fuerte && duelo_objeto_valido(o) && byte_objeto(o, OBJETO_CASILLA) == s && z > 0;
}

// Row 49: the searcher.
FILA(49) {
    banco.buscador = {};
    // 0 is a real slot, so the cleared record needs -1 to say that nothing has been summoned yet.
    banco.buscador.casilla = -1;
}
ACTO(49) {
    // Either the summon is made at once or the watcher is set to its first phase and does it
    // later.
    if (config_bool("BUSCA_YA", 0)) banco_buscar_ahora();
    else banco.buscador.fase = 1;
    banco.espera_minima = 3000;
    banco.pulsar_start = 8;
}
static int comprobar_busca(char *salida, int tamano) {
    banco_capturar("fin");
    int s = banco.buscador.casilla;
    if (s < 0 || s >= 2 * CASILLAS_POR_LADO) {
        snprintf(salida, (size_t)tamano, "no se pudo invocar");
        return 0;
    }
    uint32_t o = objeto(s);
    snprintf(salida, (size_t)tamano, "casilla %d, carta %s, objeto %08X (+106 %d) · fase %04x · mirar las capturas (con BUSCA_DIRECTO=1, como antes: parada encima del campo)",
             s, banco_nombre_carta((uint32_t)duelo_casilla(cpu(), s, CASILLA_CARTA)), o, byte_objeto(o, OBJETO_CASILLA), (unsigned)banco_fase());
    // A summon of any kind passes. Whether the card stands where it should is left to the
    // captures, as the detail says.
    return 1;
}

// Row 50: the exchange spell played by the machine; the effect travels with the card.
static uint32_t magia_50;
FILA(50) {
    CpuContexto *ctx = cpu();
    int32_t fuerte = datos(banco.carta_fuerte).atk;
    uint32_t w = 0;
    for (int c = 1; c <= CARTAS_JUEGO && !w; c++) {
        DatosCarta d = datos((uint32_t)c);
        // The machine's half of the exchange: a monster with effects, and more than 300 ATK below
        // yours. Against 3000 it may have up to 2699. The gap keeps the two clearly apart, and the
        // effects are needed to see whether they travel.
        if (d.tipo < TIPO_PRIMERO_NO_MONSTRUO && d.atk >= 100 && d.atk + 300 < fuerte && efectos_banderas_carta(c)) w = (uint32_t)c;
    }
    banco.intercambio = {};
    banco.intercambio.debil = w;
    banco.victima = banco.carta_fuerte;
    duelo_fijar_partida_mazo(ctx, 0, banco.carta_fuerte);
    poner(5, banco.carta_fuerte);
    magia_50 = banco_magia_mod("quellor");
    // The machine's entries start after the player's, so this is the card it will draw next; with
    // 5 drawn and 40 a side it is entry 45.
    int robadas = duelo_robadas(ctx, 1), e = ENTRADAS_POR_LADO + robadas;
    // Past the machine's 40 entries lies the campaign script: nothing is written there.
    if (e >= DUELO_CANTIDAD_ENTRADAS)
        banco_informe("  la máquina robó %d; la entrada %d sale de las 40 del mazo; no se escribe; la tuya: %s", robadas, e,
                      banco_nombre_carta(banco.carta_fuerte));
    else {
        duelo_fijar_entrada(ctx, e, ENTRADA_CARTA, magia_50);
        banco_informe("  la máquina robó %d; su próxima (entrada %d) = %s (carta %d); la tuya: %s", robadas, e,
                      banco_nombre_carta(magia_50), (int)magia_50, banco_nombre_carta(banco.carta_fuerte));
    }
    int e5 = duelo_indice_entrada(ctx, 5);
    if (e5 >= 0) duelo_fijar_entrada(ctx, e5, ENTRADA_ORIGEN, 0);
    if (w) poner(20, w);
    banco_informe("  la suya: %s (%d), efectos de la máquina %08X", banco_nombre_carta(w), (int)w, efectos_banderas_carta((int32_t)w));
}
JUICIO(50) {
    // Missing material is reported apart from an exchange that never took place, so the text tells
    // a gap in the mod from a failed effect.
    if (!banco.intercambio.debil || !magia_50) {
        snprintf(salida, (size_t)tamano, "el mod no tiene Quellor o la máquina no tiene una carta débil con efectos");
        return 0;
    }
    if (!banco.intercambio.hecho) {
        snprintf(salida, (size_t)tamano, "no hubo intercambio");
        return 0;
    }
    snprintf(salida, (size_t)tamano, "%s", banco.intercambio.texto);
    // The verdict is the watcher's, taken around the exchange; by now later play may have moved
    // the cards.
    return banco.intercambio.resultado;
}

// Row 51: your trap against the machine's attack, counted for the rating.
FILA(51) {
    poner(5, banco.carta_debil);
    poner(20, banco.carta_fuerte);
    boca_abajo(10, banco.carta_trampa);
}
ACTO(51) {
    // The count is read before the attack, and the judge wants exactly one more. A trap that
    // springs without being counted for the rating fails the row.
    banco.antes_mano = premios_trampas_propias();
    turno(1);
    banco_ataque(20, 5);
}
JUICIO(51) {
    turno(0);
    int32_t ahora = premios_trampas_propias();
    snprintf(salida, (size_t)tamano, "la trampa %s; cuenta de trampas tuyas %d → %d (esperado +1)", banco.salto_trampa ? "saltó" : "NO saltó",
             banco.antes_mano, ahora);
    return banco.salto_trampa && ahora == banco.antes_mano + 1;
}

// Row 52: every trap of the mod, then the duel's end and its rating.
static int32_t regla_52;
FILA(52) {
    auto &f = banco.fin;
    f = {};
    // -1 means no rating yet, since 0 is a valid value for both.
    f.rango = f.tec = -1;
    // Collects the cards of type 21 in card order and stops at 32, the size of the array.
    for (int c = 1; c <= CARTAS_JUEGO && f.cantidad < 32; c++)
        if (datos((uint32_t)c).tipo == 21) f.trampas[f.cantidad++] = (uint32_t)c;
    f.atacante = 0;
    for (int c = 1; c <= CARTAS_JUEGO && !f.atacante; c++) {
        DatosCarta d = datos((uint32_t)c);
        if (d.tipo < TIPO_PRIMERO_NO_MONSTRUO && d.atk >= 100 && d.atk <= 450 && d.def <= 9999 && de_prueba(c)) f.atacante = (uint32_t)c;
    }
    if (!f.atacante) f.atacante = banco.carta_debil;
    // Clears your five trap slots, so the traps that this row sets one after another find no
    // leftover there.
    for (int s = 10; s < 15; s++) {
        duelo_fijar_casilla(cpu(), s, CASILLA_CARTA, 0);
        duelo_fijar_casilla(cpu(), s, CASILLA_BANDERAS, 0);
    }
    poner(5, banco.carta_defensa, 1);
    const ValorJson *r = mod_ajustes.documento ? json_ruta(json_raiz(mod_ajustes.documento), "reglas.calificacion.satecTrampas") : nullptr;
    // A missing rule reads as 0, and the judge then leaves the rating out of the verdict.
    regla_52 = (int32_t)json_entero(r, 0);
    banco_informe("  SA-TEC: %d trampas en el mod; atacante de la máquina %s (ATK %d); tu defensa %s (DEF %d); regla satecTrampas %d",
                  f.cantidad, banco_nombre_carta(f.atacante), datos(f.atacante).atk, banco_nombre_carta(banco.carta_defensa),
                  datos(banco.carta_defensa).def, regla_52);
}
ACTO(52) {
    auto &f = banco.fin;
    // Only arms the sequence; banco_terminar_duelo carries it out frame by frame. Its progress is
    // cleared here, while the list of traps and the attacker chosen by the prepare step are kept.
    f.armado = 1;
    f.sub = f.indice = f.cuadros = f.saltadas = f.flancos = f.fase12 = 0;
    f.rango = f.tec = -1;
    f.propias_antes = premios_trampas_propias();
    banco.antes_mano = f.propias_antes;
    // Far above the other rows, because one trap after another is played and the duel then has to
    // end.
    banco.espera_minima = 200000;
}
JUICIO(52) {
    const auto &f = banco.fin;
    int32_t contadas = premios_trampas_propias() - banco.antes_mano;
    // The letter comes from the rank modulo 5, so 4 and 9 both give S; a rank that was never read
    // shows as a question mark. TEC or POW is kept apart in `tec`.
    char letra = f.rango < 0 ? '?' : "DCBAS"[f.rango % 5];
    snprintf(salida, (size_t)tamano, "%d trampas: saltaron %d, el motor contó %d (el método viejo, flanco de gp+802: %d); regla %d; %s; rango %c-%s (puntaje %d)",
             f.cantidad, f.saltadas, contadas, f.flancos, regla_52, f.fase12 ? "pasó por YOU WIN" : "SIN fase 12", letra,
             f.tec < 0 ? "?" : f.tec ? "TEC" : "POW", f.puntaje);
    bool bien = f.saltadas >= 1 && contadas == f.saltadas;
    // The rating is judged only when enough traps sprang: with a rule of 3 and 5 sprung, the
    // result must be S and TEC. With 2 sprung, only the counts decide.
    if (regla_52 >= 1 && f.saltadas >= regla_52) bien = bien && f.rango >= 0 && f.rango % 5 == 4 && f.tec == 1;
    return bien;
}

// Rows 53, 54: the guardian when the machine attacks.
ACTO(53) {
    banco.antes_atk = banco_atk(5);
    // The set-up is that of row 15, but here the machine attacks, so the template is tested on the
    // defender.
    turno(1);
    banco_ataque(20, 5);
    banco.espera_minima = 240;
}
JUICIO(53) {
    turno(0);
    uint32_t o = objeto(5);
    snprintf(salida, (size_t)tamano, "tu casilla %s (banderas %04X), objeto %08X en la casilla %d, ATK %d → %d", sigue(5) ? "ocupada" : "vacía",
             banco_banderas(5), o, byte_objeto(o, OBJETO_CASILLA), banco.antes_atk, banco_atk(5));
    return sigue(5) && duelo_objeto_valido(o) && byte_objeto(o, OBJETO_CASILLA) == 5;
}
FILA(54) {
    uint32_t g = 0;
    // Looks for a monster of attribute 2, 3 or 5 with 1000 to 1400 ATK and no effect text; the
    // template placed on it is then the one effect at work. Without a match the weak card takes
    // its place.
    for (int c = 1; c <= CARTAS_JUEGO && !g; c++) {
        DatosCarta d = datos((uint32_t)c);
        if (d.tipo < TIPO_PRIMERO_NO_MONSTRUO && (d.atributo == 2 || d.atributo == 3 || d.atributo == 5) && d.atk >= 1000 &&
            d.atk <= 1400 && de_prueba(c))
            g = (uint32_t)c;
    }
    if (!g) g = banco.carta_debil;
    banco.guardian = {};
    banco.guardian.carta = g;
    // The machine gets two monsters below, so it has a further attack to make after the one that
    // the template absorbs.
    con_plantilla(5, "guardian", g);
    poner(20, banco.carta_fuerte);
    poner(21, banco.carta_media);
    banco_escribir_mazo();
    banco_informe("  la tuya %s (%d ATK, atributo %d) con Guardián; la máquina %s y %s", banco_nombre_carta(g), datos(g).atk,
                  datos(g).atributo, banco_nombre_carta(banco.carta_fuerte), banco_nombre_carta(banco.carta_media));
}
ACTO(54) {
    banco.pulsar_start = 8;
    banco.espera_minima = 2400;
    banco.guardian.armado = 1;
}
JUICIO(54) {
    banco.guardian.armado = 0;
    int t = duelo_turno(cpu());
    snprintf(salida, (size_t)tamano, "el Guardián %s; al final: turno %s, fase %d, tu casilla %s, tus LP %d",
             banco.guardian.visto ? "la salvó" : "NO se vio", t ? "de la MÁQUINA (TRABADO)" : "tuyo", duelo_fase(cpu()), estado(5), lp(0));
    banco_capturar("fin");
    // The guardian must have been seen at work and the turn must be yours again. A turn still with
    // the machine means that it stopped halfway, which the text reports as stuck.
    return t == 0 && banco.guardian.visto;
}

// Rows 55, 56: the machine's multi-attack with its own AI.
FILA(55) {
    con_plantilla(20, "multi-attack", banco.carta_fuerte);
    poner(5, banco.carta_debil);
    poner(6, banco.carta_defensa);
    banco_escribir_mazo();
    banco.multi = {};
    // -1 stands for a position not read yet, so the first reading is not taken as a change.
    banco.multi.posicion = -1;
}
FILA(56) {
    preparar_55();
    int32_t umbral = datos(banco.carta_fuerte).atk + 300, mejor = 0;
    uint32_t k = 0;
    // Picks the lowest ATK above that of the attacker plus 300: against 2500 it is the first card
    // over 2800. This monster replaces the one preparar_55 left in slot 6, so a second attack
    // would be a losing one.
    for (int c = 1; c <= CARTAS_JUEGO; c++) {
        DatosCarta d = datos((uint32_t)c);
        if (d.tipo < TIPO_PRIMERO_NO_MONSTRUO && d.atk > umbral && (!k || d.atk < mejor)) k = (uint32_t)c, mejor = d.atk;
    }
    // When no card is that strong, slot 6 keeps the monster of the row before and the report shows
    // a question mark.
    if (k) poner(6, k);
    banco_informe("  tu otro monstruo: %s (%d ATK) contra su %s (%d)", k ? banco_nombre_carta(k) : "¿?", k ? mejor : 0,
                  banco_nombre_carta(banco.carta_fuerte), datos(banco.carta_fuerte).atk);
}
ACTO(55) {
    banco.pulsar_start = 8;
    banco.espera_minima = 2400;
    banco.multi.armado = 1;
}
static int comprobar_multi(char *salida, int tamano, bool dos) {
    banco.multi.armado = 0;
    int t = duelo_turno(cpu());
    const char *defensa = banco.multi.defensa ? " y DESPUÉS DE ATACAR SE PUSO EN DEFENSA" : dos ? "" : " y siguió en ataque";
    // The two formats take the same arguments in the same order; only the wording of the
    // expectation changes, so an argument added to one must be added to the other.
    snprintf(salida, (size_t)tamano, dos ? "%s atacó %d veces (esperado 2)%s; al final, turno %s" : "%s atacó %d veces%s; al final, turno %s",
             banco_nombre_carta(banco.carta_fuerte), banco.multi.ataques, defensa, t ? "de la máquina" : "tuyo");
    // Two attacks are required in row 55 and one in row 56. In both, the monster may not turn to
    // defence afterwards and the turn has to come back to you.
    return banco.multi.ataques >= (dos ? 2 : 1) && !banco.multi.defensa && t == 0;
}
JUICIO(55) { return comprobar_multi(salida, tamano, true); }
JUICIO(56) { return comprobar_multi(salida, tamano, false); }

// Rows 57 to 59: the trap that destroys every face-up monster of the attacker's side.
static uint32_t trampa_57;
FILA(57) {
    // Looked up again in each of rows 57 to 60, which share this variable; 0 makes their judges
    // report that the mod lacks the trap.
    trampa_57 = banco_trampa_mod("dovrenza");
    poner(5, banco.carta_fuerte);
    poner(6, banco.carta_media);
    poner(20, banco.carta_debil);
    boca_abajo(25, trampa_57);
}
FILA(58) {
    preparar_57();
    poner(7, banco.carta_media, 1);
    // The third monster is face down in defence and is expected to survive, since the trap takes
    // only the face-up ones.
    duelo_fijar_casilla(cpu(), 7, CASILLA_BANDERAS, banco_banderas(7) | 0x1000u);
}
ACTO(57) {
    acto_ataque();
    banco.espera_minima = 600;
}
static int comprobar_dovrenza(char *salida, int tamano, bool abajo) {
    // Taken away before any exit so the trap does not reach the next row. The slots judged below
    // hold monsters and are not affected.
    quitar_25();
    if (!trampa_57) {
        snprintf(salida, (size_t)tamano, "el mod no tiene la trampa «dovrenza»");
        return 0;
    }
    int n = snprintf(salida, (size_t)tamano, "%s: la trampa %s; la atacante %s, tu otra boca arriba %s, el rival %s (esperado: caen las dos tuyas)",
                     banco_nombre_carta(trampa_57), banco.salto_trampa ? "saltó" : "NO saltó", estado(5), estado(6), estado(20));
    // Appended only when the first part fitted whole: n is the length it wanted, and tamano - n
    // would otherwise be zero or negative.
    if (abajo && n >= 0 && n < tamano)
        snprintf(salida + n, (size_t)(tamano - n), "; tu boca abajo en defensa %s (banderas %04X, esperado: sigue)", estado(7), banco_banderas(7));
    return banco.salto_trampa && !sigue(5) && !sigue(6) && (!abajo || sigue(7));
}
JUICIO(57) { return comprobar_dovrenza(salida, tamano, false); }
JUICIO(58) { return comprobar_dovrenza(salida, tamano, true); }
FILA(59) {
    trampa_57 = banco_trampa_mod("dovrenza");
    poner(5, banco.carta_debil);
    poner(20, banco.carta_fuerte);
    poner(21, banco.carta_media);
    boca_abajo(10, trampa_57);
}
JUICIO(59) {
    // The attack came from the machine's turn. The turn and the trap in slot 10 are both cleared
    // before the test for a missing trap, so that exit leaves the board tidy too.
    turno(0);
    duelo_fijar_casilla(cpu(), 10, CASILLA_BANDERAS, 0);
    duelo_fijar_casilla(cpu(), 10, CASILLA_CARTA, 0);
    if (!trampa_57) {
        snprintf(salida, (size_t)tamano, "el mod no tiene la trampa «dovrenza»");
        return 0;
    }
    snprintf(salida, (size_t)tamano, "%s tuya: la trampa %s; la atacante %s, la otra boca arriba de la máquina %s, la tuya %s (esperado: caen las dos de la máquina)",
             banco_nombre_carta(trampa_57), banco.salto_trampa ? "saltó" : "NO saltó", estado(20), estado(21), estado(5));
    // Both machine monsters must fall, the attacker and the one that only stood by, while the
    // trap's owner keeps his.
    return banco.salto_trampa && !sigue(20) && !sigue(21) && sigue(5);
}

// Rows 75, 76: vengeance while defending.
ACTO(75) {
    // Shared by rows 75 and 76. Both ATK values are kept because the detail shows the strength
    // each monster had before the battle.
    banco.antes_atk = banco_atk(5);
    banco.antes_atk_rival = banco_atk(20);
    turno(1);
    banco_ataque(20, 5);
    banco.espera_minima = 400;
}
JUICIO(75) {
    snprintf(salida, (size_t)tamano, "%s (%d) ataca a tu %s (%d): la tuya %s, la de la máquina %s (esperado: caen las dos); fase %04X",
             banco_nombre_carta((uint32_t)duelo_casilla(cpu(), 20, CASILLA_CARTA)), banco.antes_atk_rival,
             banco_nombre_carta((uint32_t)duelo_casilla(cpu(), 5, CASILLA_CARTA)), banco.antes_atk, estado(5), estado(20),
             (unsigned)banco_fase());
    return !sigue(5) && !sigue(20);
}
// Summons the card written in entry 79 on any slot. That entry is the last of the machine's, so
// the card counts as the machine's even on your side of the field. The caller has to write the
// entry first.
static void desde_entrada_79(int s) {
    CpuContexto *ctx = cpu();
    banco_llamar_juego(0x80024D34u, duelo_dir_casilla(s), 79);
    // Clears the bits 0x1800 and sets 0x8400, keeping the rest: 0x1200 becomes 0x8600. It follows
    // the first routine, which works on the same slot.
    duelo_fijar_casilla(ctx, s, CASILLA_BANDERAS, (banco_banderas(s) & 0xE7FFu) | 0x8400u);
    uint32_t o = objeto(s);
    // Without an object there is nothing to tie to the entry. Otherwise the object is given the
    // same entry number before the second routine uses it.
    if (o) {
        bus_escribir8(ctx, o + OBJETO_ENTRADA, 79);
        banco_llamar_juego(0x80018080u, o, 0);
    }
}
FILA(76) {
    con_plantilla(5, "vengeance", por_nombre("HALVOZEN", banco.carta_media));
    uint32_t s = banco_buscar_carta("SERDOKAN");
    // Without that card slot 20 stays empty, and the act that follows attacks from it all the
    // same.
    if (!s) return;
    duelo_fijar_entrada(cpu(), 79, ENTRADA_CARTA, s);
    desde_entrada_79(20);
}

// Row 77: the machine's spell against your immune monster.
static uint32_t magia_77;
FILA(77) {
    magia_77 = carta_de_ajuste("BANCO_MAGIA", "GORVANTO");
    con_plantilla(5, "immune-to-destruction", banco.carta_fuerte);
    // The same card as in slot 5 but without the template, so the report shows what the spell does
    // to each.
    poner(6, banco.carta_fuerte);
    poner(20, banco.carta_media);
}
static void maquina_lanza(uint32_t s) {
    // Card numbers become one continuous index: 301 to 350 give 0 to 49 and 651 to 700 give 50 to
    // 99, so 344 is 43 and 651 is 50. Any other card gets 100.
    uint32_t indice = s >= 301 && s <= 350 ? s - 301 : s >= 651 && s <= 700 ? s - 601 : 100;
    bus_escribir16(cpu(), 0x8009B1A8u, indice);
    duelo_fijar_global(cpu(), GLOBAL_MAGIA_EN_CURSO, s);
    // Written last, once the index and the card are in place: this word marks the spell as
    // running, and row 77 takes its return to 0 as the end of it.
    duelo_fijar_global(cpu(), GLOBAL_MENU_ELECCION, 0xC000);
}
ACTO(77) {
    if (!magia_77) return;
    banco.espera_minima = 900;
    turno(1);
    maquina_lanza(magia_77);
}
JUICIO(77) {
    if (!magia_77) {
        snprintf(salida, (size_t)tamano, "el mod no tiene esa magia");
        return 0;
    }
    snprintf(salida, (size_t)tamano, "%s de la máquina: tu Invulnerable %s, tu otra %s, la de la máquina %s; magia en curso %04X, fase %04X",
             banco_nombre_carta(magia_77), estado(5), estado(6), estado(20), (unsigned)duelo_global(cpu(), GLOBAL_MENU_ELECCION),
             (unsigned)banco_fase());
    // The verdict is only that the spell came to its end. What happened to the three monsters is
    // reported, since it depends on the spell chosen.
    return duelo_global(cpu(), GLOBAL_MENU_ELECCION) == 0;
}

// The first mod card carrying a template (only `carta` when non-zero) and that effect entry.
static const ValorJson *efecto_de(const char *clave, uint32_t carta, uint32_t *hallada) {
    *hallada = 0;
    const ValorJson *cartas = mod_ajustes.documento ? json_ruta(json_raiz(mod_ajustes.documento), "efectos.cartas") : nullptr;
    for (uint32_t i = 0; i < json_largo(cartas); i++) {
        const ValorJson *e = json_elemento(cartas, i);
        int64_t c = json_entero(json_miembro(e, "carta"), 0);
        // Entries without a valid card are passed over, and with a non-zero `carta` every other
        // card is too.
        if (c < 1 || (carta && (uint32_t)c != carta)) continue;
        const ValorJson *efectos = json_miembro(e, "efectos");
        for (uint32_t k = 0; k < json_largo(efectos); k++) {
            const ValorJson *x = json_elemento(efectos, k);
            if (!strcmp(json_texto(json_miembro(x, "plantilla"), ""), clave)) {
                *hallada = (uint32_t)c;
                // The answer is the effect's own entry, not the card's, so callers read its
                // amounts from it directly. When nothing matches they get a null pointer and card
                // 0.
                return x;
            }
        }
    }
    return nullptr;
}

// Row 78: ATK by the graveyard, which the game counts from the drawn cards.
static uint32_t carta_78;
static int32_t por_carta_78, cementerio_78, robadas_78;
FILA(78) {
    const ValorJson *e = efecto_de("atk-def-by-graveyard", (uint32_t)config_entero("BANCO_CEMENTERIO_CARTA", 0), &carta_78);
    por_carta_78 = (int32_t)json_entero(json_miembro(e, "porCarta"), 100);
    int32_t pedido = config_entero("BANCO_CEMENTERIO", 7);
    // The drawn count is a byte and the deck has 40 entries: five stay for the hand.
    cementerio_78 = pedido < 0 ? 0 : pedido > 35 ? 35 : pedido;
    // Kept so the judge can put the real count back; later draws of the duel depend on it.
    robadas_78 = duelo_robadas(cpu(), 0);
    // The graveyard is the drawn cards less the five in the hand: asking for 7 sets 12 drawn, and
    // the limit of 35 sets 40. It is set before the card is placed, so the card meets this
    // graveyard on arrival.
    duelo_fijar_robadas(cpu(), 0, cementerio_78 + 5);
    char recorte[64] = "";
    if (cementerio_78 != pedido) snprintf(recorte, sizeof recorte, " (BANCO_CEMENTERIO %d fuera de 0..35)", pedido);
    banco_informe("  robadas %d → %d (cementerio deducido: %d%s); la carta: %s (%d), %d por carta", robadas_78, cementerio_78 + 5,
                  cementerio_78, recorte, banco_nombre_carta(carta_78), (int)carta_78, por_carta_78);
    if (carta_78) poner(5, carta_78);
}
ACTO(78) { banco.espera_minima = 240; }
JUICIO(78) {
    // Restored before anything else, so the exit for a missing card does not leave the altered
    // count behind.
    duelo_fijar_robadas(cpu(), 0, robadas_78);
    if (!carta_78) {
        snprintf(salida, (size_t)tamano, "el mod no tiene cartas con «atk-def-by-graveyard»");
        return 0;
    }
    snprintf(salida, (size_t)tamano, "%s con %d en el cementerio: modificador %+d (esperado %+d), ATK a la vista %d", banco_nombre_carta(carta_78),
             cementerio_78, banco_atk_bonus(5), por_carta_78 * cementerio_78, banco_atk(5));
    // Seven cards at 100 each expect a bonus of exactly 700. The bonus is compared because the
    // visible ATK includes the card's own.
    return banco_atk_bonus(5) == por_carta_78 * cementerio_78;
}

// Row 79: the disc's regeneration over several turns.
static uint32_t carta_79;
static int32_t cantidad_79;
FILA(79) {
    const ValorJson *e = efecto_de("regen-per-turn", (uint32_t)config_entero("BANCO_REGEN_CARTA", 0), &carta_79);
    cantidad_79 = (int32_t)json_entero(json_miembro(e, "cantidad"), 300);
    bool maquina = config_bool("BANCO_REGEN_MAQUINA", 0), abajo = config_bool("BANCO_REGEN_ABAJO", 0);
    int s = maquina ? 20 : 5;
    banco.vigilar = {};
    // 0 is a possible reading of the flag that is followed, so -1 marks that there has been none.
    banco.vigilar.bandera = -1;
    banco.vigilar.casilla = s;
    banco.vigilar.maquina = maquina;
    banco_informe("  la carta: %s (%d), +%d por turno, del lado %s%s", banco_nombre_carta(carta_79), (int)carta_79, cantidad_79,
                  maquina ? "de la máquina" : "tuyo", abajo ? ", boca abajo" : "");
    if (carta_79) {
        // Placed in defence, so the card can stay on the field over the several turns this row
        // lasts.
        poner(s, carta_79, 1);
        if (abajo) duelo_fijar_casilla(cpu(), s, CASILLA_BANDERAS, banco_banderas(s) | 0x1000u);
    }
    banco_escribir_mazo();
}
ACTO(79) {
    // With no card to follow the watcher stays idle and the judge reports the gap.
    if (carta_79) banco.vigilar.armado = 1;
    banco.vigilar.turnos = 0;
    banco.espera_minima = 12000;
    banco.pulsar_start = 8;
}
JUICIO(79) {
    banco.vigilar.armado = 0;
    if (!carta_79) {
        snprintf(salida, (size_t)tamano, "el mod no tiene cartas con «regen-per-turn»");
        return 0;
    }
    int n = snprintf(salida, (size_t)tamano, "%s +%d: LP al empezar tus turnos", banco_nombre_carta(carta_79), cantidad_79);
    // The watcher can store four readings, so no more are used even if it counted further turns.
    int turnos = banco.vigilar.turnos < 4 ? banco.vigilar.turnos : 4;
    bool bien = turnos >= 2;
    for (int t = 0; t < turnos && n >= 0 && n < tamano; t++) {
        n += snprintf(salida + n, (size_t)(tamano - n), " %d", banco.vigilar.lp[t]);
        // Each turn is compared with the one before: 8000, 8300, 8600 is right for +300. Two
        // readings are the least that allow a comparison, hence the minimum of 2 above.
        if (t > 0) bien = bien && banco.vigilar.lp[t] == banco.vigilar.lp[t - 1] + cantidad_79;
    }
    return bien;
}

// Row 80: intimidation, the machine attacks and does no damage.
FILA(80) {
    // A weak monster against a strong attacker: without the template it would fall and the
    // difference would come off your LP, so both parts of the verdict are put to the test.
    con_plantilla(5, "intimidate", banco.carta_debil);
    poner(20, banco.carta_fuerte);
}
ACTO(80) {
    banco.antes_lp_tuyos = lp(0);
    turno(1);
    banco_ataque(20, 5);
}
JUICIO(80) {
    snprintf(salida, (size_t)tamano, "la tuya %s; tus LP %d → %d (esperado: sigue y 0 de daño)", estado(5), banco.antes_lp_tuyos, lp(0));
    return sigue(5) && lp(0) == banco.antes_lp_tuyos;
}

// Row 60: your two-monster trap against an immune monster of the machine.
static int32_t mod_60;
FILA(60) {
    trampa_57 = banco_trampa_mod("dovrenza");
    poner(5, banco.carta_debil);
    poner(20, banco.carta_fuerte);
    int32_t c = banco_carta_con_efecto(21, "immune-to-destruction");
    // Notes whether a card with the immunity was found. It decides which count of saves the judge
    // expects, since such a card is saved by the disc and not by the engine.
    mod_60 = c > 0;
    poner(21, c > 0 ? (uint32_t)c : banco.carta_media);
    boca_abajo(10, trampa_57);
}
ACTO(60) {
    // Taken before the attack; the judge uses the increase, not the total.
    banco.antes_mano = (int32_t)efectos_invulnerables();
    duelo_fijar_casilla(cpu(), 21, CASILLA_BANDERAS, banco_banderas(21) | 0x4000u);
    turno(1);
    banco_ataque(20, 5);
    banco.espera_minima = 900;
}
JUICIO(60) {
    turno(0);
    duelo_fijar_casilla(cpu(), 10, CASILLA_BANDERAS, 0);
    duelo_fijar_casilla(cpu(), 10, CASILLA_CARTA, 0);
    if (!trampa_57) {
        snprintf(salida, (size_t)tamano, "el mod no tiene la trampa «dovrenza»");
        return 0;
    }
    int32_t subida = (int32_t)efectos_invulnerables() - banco.antes_mano;
    snprintf(salida, (size_t)tamano,
             "%s tuya contra una Invulnerable: la trampa %s; la atacante %s, la otra boca arriba (Invulnerable, carta %d, banderas %04X, objeto %s) %s, salvada %d veces por el motor (esperado %s); fase %04x",
             banco_nombre_carta(trampa_57), banco.salto_trampa ? "saltó" : "NO saltó", estado(20), duelo_casilla(cpu(), 21, CASILLA_CARTA),
             banco_banderas(21), duelo_objeto_valido(objeto(21)) ? "sí" : "no", estado(21), subida, mod_60 ? "0: la salva el disco" : "1",
             (unsigned)banco_fase());
    // The attacker has to fall and the immune monster to stay. When the engine is responsible for
    // the saving it must have counted exactly one; with a card the disc saves, the count is not
    // judged.
    return banco.salto_trampa && !sigue(20) && sigue(21) && (mod_60 || subida == 1);
}

// Rows 61, 62: the disc's summon sweep (banco_preparar_barrido).
static uint32_t barrido_carta, barrido_blancos[3];
static int barrido_cuantos;
static void banco_preparar_barrido(bool jugador) {
    const char *clave = config_texto_def("BANCO_DISCO_PLANTILLA", "destroy-on-summon");
    banco.carta_barrido = 0;
    const ValorJson *e = banco_barrido_mod((uint32_t)config_entero("BANCO_DISCO_CARTA", 0), clave);
    barrido_carta = e ? banco.carta_barrido : 0;
    // Cleared before the early return, so targets of an earlier row are not taken for this one's.
    barrido_cuantos = 0;
    if (!barrido_carta) return;
    const char *p = json_texto(json_miembro(e, "plantilla"), clave);
    int32_t umbral = (int32_t)json_entero(json_miembro(e, "umbralAtk"), 1500);
    for (int c = 1; c <= CARTAS_JUEGO && barrido_cuantos < 3; c++) {
        DatosCarta d = datos((uint32_t)c);
        // A target may not be the sweep card itself nor have an effect text, and its ATK stops at
        // 2400.
        if (d.tipo >= TIPO_PRIMERO_NO_MONSTRUO || !de_prueba(c) || (uint32_t)c == barrido_carta || d.atk > 2400) continue;
        // Chooses monsters the template should destroy, each by its own rule. With a threshold of
        // 1500, "destroy-on-summon" takes 1500 and above and "destroy-def-on-summon" 1500 and
        // below; the next two ask the lists in the mod file. For any other template every
        // candidate counts.
        bool cae = !strcmp(p, "destroy-on-summon")        ? d.atk >= umbral
                   : !strcmp(p, "destroy-def-on-summon")  ? d.atk <= umbral
                   : !strcmp(p, "destroy-attr-on-summon") ? banco_lista_contiene(json_miembro(e, "atributos"), d.atributo)
                   : !strcmp(p, "destroy-type-on-field")  ? banco_lista_contiene(json_miembro(e, "tipos"), d.tipo)
                                                          : true;
        if (cae) barrido_blancos[barrido_cuantos++] = (uint32_t)c;
    }
    // The targets stand opposite the summoner: from 20 when you summon and from 5 when the machine
    // does.
    int base = jugador ? 20 : 5;
    bool abajo = config_entero("BANCO_DISCO_ABAJO", 0) != 0;
    for (int i = 0; i < barrido_cuantos; i++) {
        poner(base + i, barrido_blancos[i]);
        if (abajo) duelo_fijar_casilla(cpu(), base + i, CASILLA_BANDERAS, banco_banderas(base + i) | 0x1000u);
    }
}
FILA(61) { banco_preparar_barrido(true); }
FILA(62) { banco_preparar_barrido(false); }
ACTO(61) {
    // Arrives in the act step, once the targets are down, because the sweep runs on its arrival.
    if (barrido_carta) poner(8, barrido_carta);
    banco.espera_minima = 900;
}
ACTO(62) {
    if (barrido_carta) poner(23, barrido_carta);
    banco.espera_minima = 900;
}
static int comprobar_barrido(char *salida, int tamano, bool jugador) {
    // All three targets are needed: the text below names the three entries, and with fewer some
    // would be left from an earlier run.
    if (!barrido_carta || barrido_cuantos < 3) {
        snprintf(salida, (size_t)tamano, "el mod no tiene ese barrido o no hay tres monstruos que lo cumplan");
        return 0;
    }
    int base = jugador ? 20 : 5, quedan = 0;
    for (int i = 0; i < 3; i++) quedan += sigue(base + i);
    snprintf(salida, (size_t)tamano, "%s (%s) invocada por %s: de %s, %s y %s quedan %d (esperado 0); ella %s", banco_nombre_carta(barrido_carta),
             efectos_texto_carta((int32_t)barrido_carta) ? "con efecto" : "SIN efecto", jugador ? "ti" : "la máquina",
             banco_nombre_carta(barrido_blancos[0]), banco_nombre_carta(barrido_blancos[1]), banco_nombre_carta(barrido_blancos[2]), quedan,
             estado(jugador ? 8 : 23));
    return quedan == 0;
}
JUICIO(61) { return comprobar_barrido(salida, tamano, true); }
JUICIO(62) { return comprobar_barrido(salida, tamano, false); }

// Rows 64, 71, 72: the revive (banco_preparar_brumel): a machine card summoned from entry 79.
static uint32_t brumel_carta;
static int brumel_entrada = -1;
static uint32_t carta_brumel(void) {
    uint32_t k = 0;
    // Only the card number is wanted, so the effect entry is dropped. k is 0 when no card has the
    // template.
    efecto_de(config_texto_def("BANCO_BRUMEL_PLANTILLA", "debuff-enemies"), 0, &k);
    return k;
}
static void banco_preparar_brumel(bool jugador) {
    brumel_carta = carta_brumel();
    // -1 tells the act and the judge that no card was written to entry 79, so neither of them
    // works with whatever that entry holds.
    brumel_entrada = -1;
    if (brumel_carta >= 1 && brumel_carta <= (uint32_t)CARTAS_JUEGO) {
        duelo_fijar_entrada(cpu(), 79, ENTRADA_CARTA, brumel_carta);
        brumel_entrada = 79;
    }
    poner(jugador ? 20 : 5, banco.carta_media);
}
FILA(64) { banco_preparar_brumel(true); }
FILA(71) { banco_preparar_brumel(false); }
static void acto_brumel(bool jugador) {
    if (brumel_entrada < 0) return;
    int blanco = jugador ? 20 : 5;
    banco.antes_atk_rival = banco_atk_bonus(blanco);
    banco.antes_mano = banco_banderas(blanco);
    // Your slot 5 or the machine's 21, always opposite the target in 20 or 5. The entry is the
    // same in both rows; only the side of the field changes.
    desde_entrada_79(jugador ? 5 : 21);
    banco.espera_minima = 300;
}
ACTO(64) { acto_brumel(true); }
ACTO(71) { acto_brumel(false); }
static int comprobar_brumel(char *salida, int tamano, bool jugador) {
    if (brumel_entrada < 0) {
        snprintf(salida, (size_t)tamano, "la máquina no tiene en su mazo una carta con Maldición");
        return 0;
    }
    int blanco = jugador ? 20 : 5;
    int32_t cambio = banco_atk_bonus(blanco) - banco.antes_atk_rival;
    uint16_t antes = (uint16_t)banco.antes_mano, ahora = banco_banderas(blanco);
    snprintf(salida, (size_t)tamano, "%s (entrada %d de la máquina) en %s: el rival %+d de ATK, banderas %04X → %04X (esperado: le hace algo)",
             banco_nombre_carta(brumel_carta), 79, jugador ? "TU campo" : "su campo", cambio, antes, ahora);
    // The template can be chosen by a setting, so any mark on the target is accepted: a changed
    // bonus, a change in the 0x1800 flag bits, or the target gone.
    return cambio != 0 || ((antes ^ ahora) & 0x1800) || !sigue(blanco);
}
JUICIO(64) { return comprobar_brumel(salida, tamano, true); }
JUICIO(71) { return comprobar_brumel(salida, tamano, false); }
FILA(72) {
    brumel_carta = carta_brumel();
    poner(20, banco.carta_media);
}
ACTO(72) {
    banco.antes_atk_rival = banco_atk_bonus(20);
    banco.antes_mano = banco_banderas(20);
    // The same card as in row 64 but placed as an ordinary one, without entry 79, so it counts as
    // your own copy.
    if (brumel_carta) poner(5, brumel_carta);
    banco.espera_minima = 300;
}
JUICIO(72) {
    int32_t cambio = banco_atk_bonus(20) - banco.antes_atk_rival;
    snprintf(salida, (size_t)tamano, "%s como copia TUYA: el rival %+d de ATK, banderas %04X → %04X (esperado: nada)", banco_nombre_carta(brumel_carta),
             cambio, (unsigned)(uint16_t)banco.antes_mano, banco_banderas(20));
    // The control of row 64: the rival's bonus and its whole flag word must be unchanged, and a
    // card must have been found, or "nothing happened" would pass with no card at all.
    return brumel_carta && cambio == 0 && banco_banderas(20) == (uint16_t)banco.antes_mano;
}

// Rows 69, 70: the card that absorbs its allies (banco_preparar_absorber).
static uint32_t absorbe_carta;
static int32_t absorbe_suma;
static void banco_preparar_absorber(bool maquina) {
    efecto_de("absorber-aliados", 0, &absorbe_carta);
    int a = maquina ? 21 : 6, otro = maquina ? 5 : 20;
    poner(a, banco.carta_media);
    poner(a + 1, banco.carta_debil);
    poner(otro, banco.carta_media);
    // Summed while the two allies are still on the field, because once absorbed their slots can no
    // longer be read.
    absorbe_suma = banco_atk(a) + banco_atk(a + 1);
}
FILA(69) { banco_preparar_absorber(true); }
FILA(70) { banco_preparar_absorber(false); }
static void acto_absorber(bool maquina) {
    int s = maquina ? 20 : 5;
    if (absorbe_carta) poner(s, absorbe_carta);
    // The card's own ATK right after it arrives. The judge adds the allies' sum to it, so the
    // absorption has to come later, during the wait.
    banco.antes_atk = banco_atk(s);
    banco.espera_minima = 900;
}
ACTO(69) { acto_absorber(true); }
ACTO(70) { acto_absorber(false); }
static int comprobar_absorber(char *salida, int tamano, bool maquina) {
    if (!absorbe_carta) {
        snprintf(salida, (size_t)tamano, "el mod no tiene una carta con «absorber-aliados»");
        return 0;
    }
    int s = maquina ? 20 : 5, a = maquina ? 21 : 6, otro = maquina ? 5 : 20;
    // A copy of yours absorbs only when the Oracle is off; with it on, the effect belongs to the
    // machine and nothing should change on your side.
    bool absorbe = maquina || !oraculo_activo();
    int aliados = sigue(a) + sigue(a + 1);
    bool muestra = oraculo_casilla_sin_copia(s) != 0;
    int dueno = efectos_copia_casilla(s, nullptr);
    snprintf(salida, (size_t)tamano,
             "%s de %s (%d) bajó con 2 aliados (%d de ATK): quedan %d aliados, ATK %d (esperado %s); el del otro lado %s; Detalles %s el efecto de la máquina (esperado: %s; dueño según la entrada: %d)",
             banco_nombre_carta(absorbe_carta), maquina ? "la máquina" : "ti", banco.antes_atk, absorbe_suma, aliados, banco_atk(s),
             absorbe ? "0 aliados y la suma" : "sin cambios: con el Oráculo sus efectos son de la máquina", sigue(otro) ? "sigue" : "SE FUE",
             muestra ? "MUESTRA" : "no muestra", maquina ? "lo muestra" : "no", dueno);
    // Common to both cases: the card and the monster opposite stay, and the details show the
    // effect exactly when the card is the machine's.
    bool bien = sigue(s) && sigue(otro) && muestra == maquina;
    if (absorbe) {
        int32_t esperado = banco.antes_atk + absorbe_suma;
        // The sum stops at 32000: 2500 with allies worth 2700 expects 5200, while 31000 with the
        // same allies expects 32000.
        bien = bien && aliados == 0 && banco_atk(s) == (esperado < 32000 ? esperado : 32000);
    } else
        bien = bien && aliados >= 2 && banco_atk(s) == banco.antes_atk;
    return bien;
}
JUICIO(69) { return comprobar_absorber(salida, tamano, true); }
JUICIO(70) { return comprobar_absorber(salida, tamano, false); }


// Row 63: your spell (the turn stays yours).
static uint32_t magia_63;
FILA(63) {
    magia_63 = carta_de_ajuste("BANCO_MAGIA", "TEBRINOR");
    uint32_t tuya = carta_de_ajuste("BANCO_MAGIA_TUYO", "PENDRASQ");
    poner(5, tuya ? tuya : banco.carta_fuerte);
    poner(6, banco.carta_debil);
    int32_t rival = config_entero("BANCO_MAGIA_RIVAL", 0);
    poner(20, rival > 0 ? (uint32_t)rival : banco.carta_media);
}
ACTO(63) {
    if (!magia_63) return;
    banco.antes_atk = banco_atk(5);
    banco.antes_atk_rival = banco_atk(6);
    banco.espera_minima = 600;
    // The turn word is left with you, so the same request that serves the machine in row 77 is
    // carried out as your spell.
    maquina_lanza(magia_63);
}
JUICIO(63) {
    if (!magia_63) {
        snprintf(salida, (size_t)tamano, "el mod no tiene esa magia");
        return 0;
    }
    banco_volcar_campo();
    // Only this spell has a known result to check, +700 for the monster in slot 5. With any other
    // the row passes and the detail is there to be read.
    bool tebrinor = magia_63 == banco_magia_mod("tebrinor");
    uint32_t c5 = (uint32_t)duelo_casilla(cpu(), 5, CASILLA_CARTA);
    snprintf(salida, (size_t)tamano, "%s con %s (tipo %d) en tu casilla 5: ATK %d → %d (campo %+d, terreno %d), tu débil %d → %d, el rival %s%s",
             banco_nombre_carta(magia_63), banco_nombre_carta(c5), datos(c5).tipo, banco.antes_atk, banco_atk(5),
             duelo_casilla(cpu(), 5, CASILLA_BONO2), duelo_global(cpu(), GLOBAL_TERRENO), banco.antes_atk_rival, banco_atk(6), estado(20),
             tebrinor ? " (esperado +700 a la del 5)" : "");
    return !tebrinor || banco_atk(5) == banco.antes_atk + 700;
}

// Rows 65 to 68: the machine's (or your) aura that weakens the other side's arrivals.
static uint32_t ladron_65;
static int32_t atk_ladron_65;
static void aura_y_ladron(bool chico) {
    // Comes first: it fills aura_cantidad and aura_carta, which the search for the thief depends
    // on.
    banco_aura_mod();
    int32_t n = banco.aura_cantidad;
    // The aura's amount divides the two rows. With 1000, row 65 looks for a thief of 1 to 999 ATK,
    // which the aura brings down, and row 66 for one of 1000 or more.
    ladron_65 = chico ? banco_toma_control_mod(1, n - 1) : banco_toma_control_mod(n, 99999);
    atk_ladron_65 = datos(ladron_65).atk;
    if (banco.aura_carta) poner(20, banco.aura_carta);
    poner(21, banco.carta_debil);
}
FILA(65) { aura_y_ladron(true); }
FILA(66) { aura_y_ladron(false); }
ACTO(65) {
    // The thief comes only now, when the aura and the monster to steal are already in place, since
    // both effects act on its arrival.
    if (ladron_65) poner(5, ladron_65);
    banco.espera_minima = 900;
}
static const char *donde_debil(void) {
    // Your side is asked first, so a card found there is reported as stolen even if the machine
    // has another copy.
    if (ultima_en(5, 9, banco.carta_debil) >= 0) return "PASÓ a tu lado";
    return ultima_en(20, 24, banco.carta_debil) >= 0 ? "sigue con la máquina" : "desapareció";
}
JUICIO(65) {
    if (!banco.aura_carta || !ladron_65) {
        snprintf(salida, (size_t)tamano, "el mod no tiene un aura (Drelkavi) o un ladrón con menos de %d de ATK", banco.aura_cantidad);
        return 0;
    }
    snprintf(salida, (size_t)tamano, "%s (%d) bajó frente a %s: %s (esperado: cae antes de robar); %s %s", banco_nombre_carta(ladron_65),
             atk_ladron_65, banco_nombre_carta(banco.aura_carta), sigue(5) ? "SIGUE en tu campo" : "cayó", banco_nombre_carta(banco.carta_debil),
             donde_debil());
    // The order of effects is what is judged: the thief must be gone, the weak monster must not
    // have reached your side, and slot 21 must still be occupied.
    return !sigue(5) && ultima_en(5, 9, banco.carta_debil) < 0 && sigue(21);
}
JUICIO(66) {
    if (!banco.aura_carta || !ladron_65) {
        snprintf(salida, (size_t)tamano, "el mod no tiene un aura (Drelkavi) o un ladrón con %d o más de ATK", banco.aura_cantidad);
        return 0;
    }
    bool tuyo = ultima_en(5, 9, banco.carta_debil) >= 0, suyo = ultima_en(20, 24, banco.carta_debil) >= 0;
    snprintf(salida, (size_t)tamano, "%s (%d) bajó frente a %s: %s con %+d (esperado %+d); %s: %s (esperado: robado y destruido al llegar); %s %s",
             banco_nombre_carta(ladron_65), atk_ladron_65, banco_nombre_carta(banco.aura_carta), sigue(5) ? "sigue" : "CAYÓ", banco_atk_bonus(5),
             -banco.aura_cantidad, banco_nombre_carta(banco.carta_debil), tuyo ? "en tu campo" : suyo ? "SIGUE con la máquina" : "no está",
             banco_nombre_carta(banco.aura_carta), sigue(20) ? "sigue con la máquina" : "SE FUE");
    // The theft must have happened and the stolen monster must have fallen on arrival, so it is on
    // neither side. The thief remains with exactly the aura's loss, and the aura's card stays with
    // the machine.
    return sigue(5) && banco_atk_bonus(5) == -banco.aura_cantidad && !tuyo && !suyo && sigue(20);
}
FILA(67) {
    banco.buscador = {};
    banco.buscador.casilla = -1;
    banco_aura_mod();
    // The aura is on the field before the searcher summons, so that the chosen card meets it on
    // arrival.
    if (banco.aura_carta) poner(20, banco.aura_carta);
}
ACTO(67) {
    banco_buscar_ahora();
    banco.espera_minima = 600;
}
JUICIO(67) {
    if (!banco.aura_carta) {
        snprintf(salida, (size_t)tamano, "el mod no tiene un aura (Drelkavi)");
        return 0;
    }
    int s = banco.buscador.casilla;
    if (s < 0 || s >= 2 * CASILLAS_POR_LADO) {
        snprintf(salida, (size_t)tamano, "no se pudo invocar");
        return 0;
    }
    uint32_t c = banco.buscador.carta;
    // The slot is compared by card as well, so another monster that took the place is not mistaken
    // for the chosen one.
    bool queda = sigue(s) && (uint32_t)duelo_casilla(cpu(), s, CASILLA_CARTA) == c;
    snprintf(salida, (size_t)tamano, "la elegida %s (%d) en la casilla %d frente a %s: %s (esperado: pierde %d y, en 0, cae)", banco_nombre_carta(c),
             datos(c).atk, s, banco_nombre_carta(banco.aura_carta), queda ? "SIGUE" : "cayó", banco.aura_cantidad);
    return !queda;
}
FILA(68) {
    banco_aura_mod();
    banco_maquina_robara(banco.carta_fuerte, "fendrix", MAGIA_TOMA);
    // Your aura is placed in slot 6, leaving slot 5 out of it, and the stolen card must meet it
    // when it lands on the machine's side.
    if (banco.aura_carta) poner(6, banco.aura_carta);
}
JUICIO(68) {
    if (!banco.aura_carta) {
        snprintf(salida, (size_t)tamano, "el mod no tiene un aura (Drelkavi)");
        return 0;
    }
    if (!banco.pedido) {
        snprintf(salida, (size_t)tamano, "el mod no tiene Fendrix para la máquina");
        return 0;
    }
    int m = ultima_en(20, 24, banco.carta_fuerte);
    // The bonus is read only if the card went over; 0 just fills the detail, and the row fails on
    // m in any case.
    int32_t bono = m >= 0 ? banco_atk_bonus(m) : 0;
    snprintf(salida, (size_t)tamano, "%s (%d): %s%s%+d (esperado %+d al llegar); tu %s %s", banco_nombre_carta(banco.carta_fuerte),
             datos(banco.carta_fuerte).atk, m >= 0 ? "pasó a la máquina con " : "NO pasó a la máquina", m >= 0 ? "" : "; ", bono,
             -banco.aura_cantidad, banco_nombre_carta(banco.aura_carta), sigue(6) ? "sigue" : "SE FUE");
    return m >= 0 && bono == -banco.aura_cantidad && sigue(6);
}

// Rows 73, 74: the machine's curse summoned from entry 79, with a type filter or against orbed copies.
static uint32_t maldicion_carta;
// Five readings, one for each of your monster slots: row 74 places at most four copies with orbs
// and one without.
static int32_t maldicion_cantidad, maldicion_copias, maldicion_antes[5];
static uint32_t maldicion_blancos[2];
static char maldicion_orbes[4][40];
// The first mod card with "debuff-enemies" whose `tipos` (73) is not empty or whose `atributos` (74) is.
static const ValorJson *maldicion_mod(bool con_tipos) {
    const ValorJson *cartas = mod_ajustes.documento ? json_ruta(json_raiz(mod_ajustes.documento), "efectos.cartas") : nullptr;
    for (uint32_t i = 0; i < json_largo(cartas); i++) {
        const ValorJson *e = json_elemento(cartas, i), *efectos = json_miembro(e, "efectos");
        for (uint32_t k = 0; k < json_largo(efectos); k++) {
            const ValorJson *x = json_elemento(efectos, k);
            if (strcmp(json_texto(json_miembro(x, "plantilla"), ""), "debuff-enemies")) continue;
            // Passes over what the row cannot use: row 73 needs a curse limited to some types, row
            // 74 one without an attribute filter.
            if (con_tipos ? json_largo(json_miembro(x, "tipos")) == 0 : json_largo(json_miembro(x, "atributos")) != 0) continue;
            // A match also sets the card and the amount that both rows work with, so these are
            // current only when the result is not null.
            maldicion_carta = (uint32_t)json_entero(json_miembro(e, "carta"), 0);
            maldicion_cantidad = (int32_t)json_entero(json_miembro(x, "cantidad"), 500);
            return x;
        }
    }
    return nullptr;
}
static uint32_t monstruo_de_tipo(const ValorJson *tipos, bool dentro) {
    for (int c = 1; c <= CARTAS_JUEGO; c++) {
        DatosCarta d = datos((uint32_t)c);
        // The first monster of 1000 to 2000 ATK without effect text, inside or outside the list of
        // types as `dentro` asks. 0 when there is none.
        if (d.tipo < TIPO_PRIMERO_NO_MONSTRUO && d.atk >= 1000 && d.atk <= 2000 && de_prueba(c) &&
            banco_lista_contiene(tipos, d.tipo) == dentro)
            return (uint32_t)c;
    }
    return 0;
}
FILA(73) {
    // Cleared before the search, because the early return would otherwise leave the act and the
    // judge with the card of an earlier run.
    maldicion_carta = 0;
    maldicion_blancos[0] = maldicion_blancos[1] = 0;
    const ValorJson *x = maldicion_mod(true);
    if (!x) return;
    // One target inside the type filter and one outside it: the second shows whether the filter is
    // respected.
    maldicion_blancos[0] = monstruo_de_tipo(json_miembro(x, "tipos"), true);
    maldicion_blancos[1] = monstruo_de_tipo(json_miembro(x, "tipos"), false);
    if (maldicion_blancos[0]) poner(5, maldicion_blancos[0]);
    if (maldicion_blancos[1]) poner(6, maldicion_blancos[1]);
    duelo_fijar_entrada(cpu(), 79, ENTRADA_CARTA, maldicion_carta);
}
ACTO(73) {
    if (!maldicion_carta || !maldicion_blancos[0] || !maldicion_blancos[1]) return;
    banco.antes_atk = banco_atk_bonus(5);
    banco.antes_atk_rival = banco_atk_bonus(6);
    // The curse arrives from the machine's entry after both bonuses have been read.
    desde_entrada_79(20);
    banco.espera_minima = 400;
}
JUICIO(73) {
    if (!maldicion_carta || !maldicion_blancos[0] || !maldicion_blancos[1]) {
        snprintf(salida, (size_t)tamano, "el mod no tiene una Maldición con tipos (o faltan cartas para probarla)");
        return 0;
    }
    // With the Oracle active the type filter is not applied, so the expectation for the second
    // monster changes.
    bool todos = oraculo_activo() != 0;
    int32_t d5 = banco_atk_bonus(5) - banco.antes_atk, d6 = banco_atk_bonus(6) - banco.antes_atk_rival;
    snprintf(salida, (size_t)tamano, "%s (de la máquina, -%d%s): tu %s (tipo %d) %+d, tu %s (tipo %d) %+d (esperado -%d y %s)",
             banco_nombre_carta(maldicion_carta), maldicion_cantidad, todos ? ", con el Oráculo a todos" : " a los tipos pedidos",
             banco_nombre_carta(maldicion_blancos[0]), datos(maldicion_blancos[0]).tipo, d5, banco_nombre_carta(maldicion_blancos[1]),
             datos(maldicion_blancos[1]).tipo, d6, maldicion_cantidad, todos ? "lo mismo" : "0");
    // With an amount of 500 the matching monster must lose 500, and the other one 0 with the
    // filter or 500 as well with the Oracle.
    return d5 == -maldicion_cantidad && d6 == (todos ? -maldicion_cantidad : 0);
}
FILA(74) {
    maldicion_carta = 0;
    maldicion_copias = 0;
    const ValorJson *x = maldicion_mod(false);
    if (!x) return;
    uint32_t blanco = monstruo_de_tipo(json_miembro(x, "tipos"), true);
    maldicion_blancos[0] = blanco ? blanco : banco.carta_debil;
    const char *lista = config_texto_def("BANCO_MALDICION_ORBES", "watcher,grow-per-turn,guardian,immune-to-destruction");
    int orbes = 0;
    // Splits the setting at its commas, up to four names. An empty item takes no slot, so
    // "watcher,,guardian" gives two orbs on slots 5 and 6; a name is cut at 39 bytes to fit its
    // array.
    for (const char *p = lista; *p && orbes < 4;) {
        const char *fin = strchr(p, ',');
        size_t n = fin ? (size_t)(fin - p) : strlen(p);
        snprintf(maldicion_orbes[orbes], sizeof maldicion_orbes[orbes], "%.*s", (int)(n < 39 ? n : 39), p);
        if (*maldicion_orbes[orbes]) plantilla(5 + orbes, maldicion_orbes[orbes]), orbes++;
        // Steps over the comma too, except after the last name, where p must stop at the end of
        // the text.
        p += n + (fin ? 1 : 0);
    }
    // One copy more than orbs: the last one carries none.
    maldicion_copias = orbes + 1;
    // The copies go down after the templates, all of the same card, so a difference between them
    // can only come from the orb.
    for (int i = 0; i < maldicion_copias; i++) poner(5 + i, maldicion_blancos[0]);
    duelo_fijar_entrada(cpu(), 79, ENTRADA_CARTA, maldicion_carta);
}
ACTO(74) {
    if (!maldicion_carta) return;
    // One reading per copy, since an orb may already have given its carrier a bonus before the
    // curse arrives.
    for (int i = 0; i < maldicion_copias; i++) maldicion_antes[i] = banco_atk_bonus(5 + i);
    desde_entrada_79(20);
    banco.espera_minima = 400;
}
JUICIO(74) {
    if (!maldicion_carta) {
        snprintf(salida, (size_t)tamano, "el mod no tiene una Maldición (sin filtro de atributo)");
        return 0;
    }
    int n = snprintf(salida, (size_t)tamano, "%s de la máquina (-%d) contra tus %s:", banco_nombre_carta(maldicion_carta), maldicion_cantidad,
                     banco_nombre_carta(maldicion_blancos[0]));
    bool bien = true;
    for (int i = 0; i < maldicion_copias && n >= 0 && n < tamano; i++) {
        const char *orbe = i < maldicion_copias - 1 ? maldicion_orbes[i] : "sin orbe";
        int s = 5 + i;
        // A copy that is gone is noted in the text and leaves the verdict as it was; the others
        // decide.
        if (!sigue(s)) {
            n += snprintf(salida + n, (size_t)(tamano - n), " [%s: ya no está]", orbe);
            continue;
        }
        int32_t d = banco_atk_bonus(s) - maldicion_antes[i];
        bien = bien && d == -maldicion_cantidad;
        n += snprintf(salida + n, (size_t)(tamano - n), " [%s %+d]", orbe, d);
    }
    // The list can be longer than the detail allows, so the text is cut where a character ends.
    banco_cortar_utf8(salida, tamano - 1);
    return bien;
}


// ---- The table ----
#define V banco_escenario_vacio

// The position in the table is the row number used by the function names, the comments and rows
// that depend on another, such as 21 and 22. A new row therefore belongs at the end; one inserted
// in between would shift the rest. Rows with V have no prepare step.
const BancoEscenario BANCO_ESCENARIOS[] = {
    {"", "Ibrantel (tuyo)", V, actuar_0, comprobar_0},
    {"buff-allies-by-type", "Grito de guerra", preparar_1, actuar_1, comprobar_1},
    {"debuff-enemies", "Maldición", dos_rivales, actuar_2, comprobar_2},
    {"lp-on-summon", "Bendición vital", dos_rivales, actuar_3, comprobar_3},
    {"swap-guardian-stars", "Eclipse estelar", dos_rivales, actuar_4, comprobar_4},
    {"grow-per-turn", "Crecimiento", preparar_5, acto_fin_de_turno, comprobar_5},
    {"regen-per-turn", "Regeneración", preparar_6, acto_fin_de_turno, comprobar_6},
    {"watcher", "Vigía", preparar_7, actuar_7, comprobar_7},
    {"lucky-draw", "Robo afortunado", dos_rivales, actuar_8, comprobar_8},
    {"piercing", "Penetración", preparar_9, acto_ataque, comprobar_9},
    {"multi-attack", "Asalto múltiple", preparar_10, acto_ataque, comprobar_10},
    {"poison-per-turn", "Veneno", preparar_11, acto_fin_de_turno, comprobar_11},
    {"wither-enemies", "Marchitar", preparar_12, acto_fin_de_turno, comprobar_12},
    {"last-breath", "Último aliento", preparar_13, acto_ataque, comprobar_13},
    {"vengeance", "Venganza", preparar_14, acto_ataque, comprobar_14},
    {"guardian", "Guardián", preparar_15, acto_ataque, comprobar_15},
    {"lifesteal", "Sed de vida", preparar_16, acto_ataque, comprobar_16},
    {"rage", "Furia", preparar_17, acto_ataque, comprobar_17},
    {"awakening", "Despertar", preparar_18, actuar_18, comprobar_18},
    {"gorvanto-on-summon", "Gorvanto", dos_rivales, actuar_19, comprobar_19},
    {"kalmex-on-summon", "Tazmela", preparar_20, actuar_20, comprobar_20},
    {"(control)", "Trampa sin efecto (control)", preparar_21, acto_ataque, comprobar_21},
    {"immune-to-traps", "Anti-trampas", preparar_22, acto_ataque, comprobar_22},
    {"solo", "Invulnerable contra la trampa que destruye al atacante", preparar_23, acto_ataque, comprobar_23},
    {"solo", "Holbrenz de la máquina contra tu anti-trampas", preparar_24, acto_ataque, comprobar_par},
    {"solo", "Holbrenz tuya contra el anti-trampas de la máquina", preparar_25, acto_maquina, comprobar_par},
    {"solo", "Vunteska tuya contra un Dios de la máquina", preparar_26, acto_maquina, comprobar_par},
    {"immune-to-destruction", "Invulnerable", preparar_27, actuar_27, comprobar_27},
    {"immune-to-destruction", "Invulnerable vs Kalmex", preparar_28, actuar_28, comprobar_28},
    {"absorb-half-lp", "Pacto de sangre", dos_rivales, actuar_29, comprobar_29},
    {"time-bomb", "Bomba de tiempo", preparar_30, actuar_30, comprobar_30},
    {"destroy-on-summon", "Destrucción", fuerte_y_debil, actuar_31, comprobar_31},
    {"", "Fendrix (máquina)", preparar_32, actuar_32, comprobar_toma},
    {"", "Fendrix jugado por la máquina", preparar_33, acto_turno_maquina, comprobar_toma},
    {"solo", "Fendrix jugado por la máquina contra un Dios", preparar_34, acto_turno_maquina, comprobar_toma},
    {"solo", "Dios inmune al Fendrix de la máquina", preparar_35, acto_turno_maquina, comprobar_35},
    {"solo", "Dios inmune: el Fendrix se lleva a tu otro monstruo", preparar_36, acto_turno_maquina, comprobar_36},
    {"solo", "Fendrix de la máquina y queda en 0 LP", preparar_34, actuar_37, comprobar_toma},
    {"solo", "Fendrix de la máquina ya en 0 LP", preparar_34, actuar_38, comprobar_toma},
    {"solo", "Fendrix de la máquina: 0 LP en su magia", preparar_34, actuar_39, comprobar_toma},
    {"solo", "Magia de la máquina (BANCO_MAGIA)", preparar_40, acto_turno_maquina, comprobar_40},
    {"solo", "Modelo de un monstruo boca abajo", preparar_41, actuar_41, comprobar_41},
    {"solo", "Modelo: la máquina coloca boca abajo", preparar_42, actuar_42, comprobar_42},
    {"solo", "Ganar el duelo (premios)", V, actuar_43, comprobar_43},
    {"solo", "LP en 0 con el campo quieto", preparar_44, actuar_44, comprobar_lp_cero},
    {"solo", "LP en 0 con tu mano en pantalla", preparar_44, actuar_45, comprobar_lp_cero},
    {"solo", "LP en 0 al empezar el turno de la máquina, con Lazorvin", preparar_46, actuar_46, comprobar_lp_cero},
    {"immune-to-destruction", "Invulnerable vs destruir del disco", preparar_47, actuar_47, comprobar_47},
    {"solo", "Brumel del jugador 2 en línea", preparar_48, actuar_48, comprobar_48},
    {"solo", "Buscador en línea (lo invoca el motor)", preparar_49, actuar_49, comprobar_busca},
    {"solo", "Ostravel jugado por la máquina (el efecto viaja)", preparar_50, acto_turno_maquina, comprobar_50},
    {"solo", "Trampa tuya ante el ataque de la máquina (SA-TEC)", preparar_51, actuar_51, comprobar_51},
    {"solo", "SA-TEC con todas las trampas del mod y ganar", preparar_52, actuar_52, comprobar_52},
    {"solo", "Guardián defendiendo (la máquina ataca)", preparar_15, actuar_53, comprobar_53},
    {"solo", "Guardián con la máquina atacando", preparar_54, actuar_54, comprobar_54},
    {"solo", "Multiataque de la máquina con su IA", preparar_55, actuar_55, comprobar_55},
    {"solo", "Multiataque de la máquina: tu otro monstruo es más fuerte", preparar_56, actuar_55, comprobar_56},
    {"solo", "Dovrenza de la máquina", preparar_57, actuar_57, comprobar_57},
    {"solo", "Dovrenza de la máquina con una tuya boca abajo", preparar_58, actuar_57, comprobar_58},
    {"solo", "Dovrenza tuya (la máquina ataca)", preparar_59, acto_maquina, comprobar_59},
    {"solo", "Dovrenza tuya contra una Invulnerable", preparar_60, actuar_60, comprobar_60},
    {"solo", "Destruir al invocar del disco: la invocas tú", preparar_61, actuar_61, comprobar_61},
    {"solo", "Destruir al invocar del disco: la invoca la máquina", preparar_62, actuar_62, comprobar_62},
    {"solo", "Magia tuya (BANCO_MAGIA)", preparar_63, actuar_63, comprobar_63},
    {"solo", "Brumel: carta de la máquina en tu campo", preparar_64, actuar_64, comprobar_64},
    {"solo", "Drelkavi de la máquina: el ladrón chico cae antes de robar", preparar_65, actuar_65, comprobar_65},
    {"solo", "Drelkavi de la máquina: el ladrón grande roba y el robado cae al llegar", preparar_66, actuar_65, comprobar_66},
    {"solo", "Drelkavi de la máquina: la elegida del Buscador pierde al llegar", preparar_67, actuar_67, comprobar_67},
    {"solo", "Drelkavi tuyo: el robado por el Fendrix de la máquina pierde al llegar", preparar_68, acto_turno_maquina, comprobar_68},
    {"solo", "Marvostel de la máquina absorbe a sus aliados", preparar_69, actuar_69, comprobar_69},
    {"solo", "Marvostel tuyo con el Oráculo (sus efectos son de la máquina)", preparar_70, actuar_70, comprobar_70},
    {"solo", "Brumel: carta de la máquina en su campo (control)", preparar_71, actuar_71, comprobar_71},
    {"solo", "Brumel: la misma carta como copia tuya", preparar_72, actuar_72, comprobar_72},
    {"solo", "Maldición de la máquina con filtro de tipo", preparar_73, actuar_73, comprobar_73},
    {"solo", "Maldición de la máquina contra tus copias con orbes", preparar_74, actuar_74, comprobar_74},
    {"solo", "Venganza defendiendo (la máquina ataca)", preparar_14, actuar_75, comprobar_75},
    {"solo", "Venganza de Jorvilo: Halvozen contra la Serdokan de la máquina", preparar_76, actuar_75, comprobar_75},
    {"solo", "Magia de la máquina contra tu Invulnerable (BANCO_MAGIA)", preparar_77, actuar_77, comprobar_77},
    {"solo", "ATK por cementerio del disco (MIPS)", preparar_78, actuar_78, comprobar_78},
    {"solo", "Regeneración del disco (MIPS) en varios turnos", preparar_79, actuar_79, comprobar_79},
    {"intimidate", "Intimidación", preparar_80, actuar_80, comprobar_80},
};
const uint32_t BANCO_CANTIDAD_ESCENARIOS = sizeof BANCO_ESCENARIOS / sizeof BANCO_ESCENARIOS[0];
static_assert(sizeof BANCO_ESCENARIOS / sizeof BANCO_ESCENARIOS[0] == 81, "the scenario table has 81 rows");
