// The scenario table of the bench: rows 0 to 31 (the card-effect templates of the mod
// file, the control row and the first rows run only on request), and the rows of the
// second half with their key and title, not built yet. Each row places its cards,
// acts, and judges in one line of detail.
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
#include "nucleo/bus.h"

static CpuContexto *cpu(void) { return mods_contexto; }

void banco_escenario_vacio(void) {}

// ---- Shared pieces ----

static int32_t valor(const char *clave, int32_t defecto) {
    int32_t v = oraculo_parametros_efecto(clave, nullptr);
    return v < 1 ? defecto : v;
}
static void plantilla(int s, const char *clave) { oraculo_poner_efecto_casilla(s, clave); }
static void poner(int s, uint32_t carta, int defensa = 0) { banco_poner_carta(s, carta, defensa); }
// The template on s first, then the card placed there.
static void con_plantilla(int s, const char *clave, uint32_t carta, int defensa = 0) {
    plantilla(s, clave);
    poner(s, carta, defensa);
}
static bool sigue(int s) { return banco_boca_arriba(s); }
static const char *estado(int s) { return sigue(s) ? "sigue" : "cayó"; }
static int32_t lp(int lado) { return banco_leer_lp((uint32_t)lado); }

static void acto_ataque(void) {
    banco.antes_atk = banco_atk(5);
    banco.antes_lp_tuyos = lp(0);
    banco.antes_lp_rival = lp(1);
    banco.antes_atk_rival = banco_atk(20);
    banco_ataque(5, 20);
}

static void emitir_fin_de_turno(void) {
    EventoDatos d{};
    evento_emitir(EVENTO_FIN_DE_TURNO, &d);
}

static void acto_fin_de_turno(void) {
    banco.antes_lp_tuyos = lp(0);
    banco.antes_lp_rival = lp(1);
    banco.antes_atk = banco_atk_bonus(5);
    banco.antes_atk_rival = banco_atk_bonus(20);
    emitir_fin_de_turno();
}

static void acto_maquina(void) {
    duelo_fijar_global(cpu(), GLOBAL_TURNO, 1);
    banco_ataque(20, 5);
    banco.espera_minima = 600;
}

static void dos_rivales(void) {
    poner(20, banco.carta_media);
    poner(21, banco.carta_debil);
}
static void fuerte_y_debil(void) {
    poner(20, banco.carta_fuerte);
    poner(21, banco.carta_debil);
}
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
static void quitar_25(void) {
    duelo_fijar_casilla(cpu(), 25, CASILLA_BANDERAS, 0);
    duelo_fijar_casilla(cpu(), 25, CASILLA_CARTA, 0);
}

// The template on 5, then carta_debil summoned there.
static void invocar_debil(const char *clave) {
    con_plantilla(5, clave, banco.carta_debil);
}

#define FILA(n) static void preparar_##n(void)
#define ACTO(n) static void actuar_##n(void)
#define JUICIO(n) static int comprobar_##n(char *salida, int tamano)

// ---- Row 0: the trap-immunity equip placed in the hand set-up mode ----
ACTO(0) {
    banco.antes_inmune = equipos_casilla_inmune(5);
    acto_ataque();
}
JUICIO(0) {
    bool puesta = banco_banderas(25) & BANDERA_PRESENTE;
    quitar_25();
    if (!banco_equipo_mod()) {
        snprintf(salida, (size_t)tamano, "el mod no tiene un equipo «inmune-trampas»");
        return 0;
    }
    snprintf(salida, (size_t)tamano, "el equipo %s anotado; al atacar la trampa %s (%s, la tuya %s)",
             banco.antes_inmune ? "quedó" : "NO quedó", banco.salto_trampa ? "SALTÓ" : "no saltó",
             puesta ? "sigue puesta" : "ya no está", estado(5));
    return banco.antes_inmune && !banco.salto_trampa;
}

// ---- Rows 1 to 4, 8, 19, 20, 29, 31: a template that acts on the summon at 5 ----
FILA(1) { poner(6, banco.carta_media); }
ACTO(1) { invocar_debil("buff-allies-by-type"); }
JUICIO(1) {
    int32_t v = valor("buff-allies-by-type", 500);
    snprintf(salida, (size_t)tamano, "la aliada %+d de ATK (esperado %+d)", banco_atk_bonus(6), v);
    return banco_atk_bonus(6) == v;
}

ACTO(2) { invocar_debil("debuff-enemies"); }
JUICIO(2) {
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
    con_plantilla(5, clave, banco.carta_media);
    poner(20, banco.carta_media);
}
FILA(5) { con_rival("grow-per-turn"); }
JUICIO(5) {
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
    con_plantilla(5, "watcher", banco.carta_media);
}
ACTO(7) {
    banco.antes_atk = banco_atk_bonus(5);
    poner(20, banco.carta_fuerte);
}
JUICIO(7) {
    int32_t d = banco_atk_bonus(5) - banco.antes_atk, v = valor("watcher", 500);
    snprintf(salida, (size_t)tamano, "su ATK %+d (esperado %+d)", d, v);
    return d == v;
}

ACTO(8) {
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
    int32_t d = banco_atk_bonus(20) - banco.antes_atk_rival, v = -valor("wither-enemies", 100);
    snprintf(salida, (size_t)tamano, "ATK del rival %+d (esperado %+d)", d, v);
    return d == v;
}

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
    return sigue(5) && banco_atk(5) == banco.antes_atk - banco.antes_atk / 2;
}

static void fuerte_contra_debil(const char *clave) {
    con_plantilla(5, clave, banco.carta_fuerte);
    poner(20, banco.carta_debil);
}
FILA(16) { fuerte_contra_debil("lifesteal"); }
JUICIO(16) {
    int32_t perdio = banco.antes_lp_rival - lp(1);
    snprintf(salida, (size_t)tamano, "el rival perdió %d; tus LP %d → %d (esperado +%d)", perdio, banco.antes_lp_tuyos,
             lp(0), perdio);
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
    return quedan == 0;
}

// ---- Rows 21 and 22: a normal attack against a trap, then with trap immunity ----
FILA(21) {
    poner(5, banco.carta_fuerte);
    poner(20, banco.carta_debil);
    trampa_detras();
}
JUICIO(21) {
    banco.control_salto = banco.salto_trampa;
    snprintf(salida, (size_t)tamano, "%s con un ataque normal (control)", banco.salto_trampa ? "la trampa saltó" : "la trampa NO saltó");
    return banco.salto_trampa;
}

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
static int atacante_fila, defensor_fila;
FILA(23) {
    carta_probada = carta_con("immune-to-destruction");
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
    if (carta_probada) poner(20, carta_probada);
    banco_poner_trampas(10, trampa_fila);
    atacante_fila = 20, defensor_fila = 5;
}
FILA(25) { trampa_tuya("holbrenz", false); }
FILA(26) { trampa_tuya("vunteska", true); }

static int comprobar_par(char *salida, int tamano) {
    duelo_fijar_global(cpu(), GLOBAL_TURNO, 0);
    uint32_t salto = (uint32_t)duelo_global(cpu(), GLOBAL_TRAMPA_EN_ATAQUE);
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
ACTO(27) {
    con_plantilla(20, "destroy-on-summon", banco.carta_debil);
}
JUICIO(27) {
    snprintf(salida, (size_t)tamano, "el rival destruye a las de 1500 o más: la invulnerable %s, tu otra %s", estado(5), estado(6));
    return sigue(5) && !sigue(6);
}
FILA(28) {
    con_plantilla(5, "immune-to-destruction", banco.carta_media);
    poner(20, banco.carta_media);
}
ACTO(28) {
    con_plantilla(6, "kalmex-on-summon", banco.carta_debil);
}
JUICIO(28) {
    snprintf(salida, (size_t)tamano, "con la Kalmex del juego: la invulnerable %s (su texto: cae), el rival %s", estado(5),
             estado(20));
    return !sigue(5) && !sigue(20);
}

ACTO(29) {
    banco.antes_lp_tuyos = lp(0);
    invocar_debil("absorb-half-lp");
    banco.antes_atk = banco_atk(5);
}
JUICIO(29) {
    int32_t h = banco.antes_lp_tuyos / 2;
    snprintf(salida, (size_t)tamano, "tus LP %d → %d; su ATK %d → %d (esperado +%d)", banco.antes_lp_tuyos, lp(0),
             banco.antes_atk, banco_atk(5), h);
    return lp(0) == banco.antes_lp_tuyos - h && banco_atk(5) == banco.antes_atk + h;
}

FILA(30) { con_rival("time-bomb"); }
ACTO(30) {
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
    return !sigue(20) && sigue(21);
}

// ---- Rows of the second half ----
static int sin_construir(char *salida, int tamano) {
    snprintf(salida, (size_t)tamano, "fila sin construir");
    return 0;
}

// ---- The table ----
#define V banco_escenario_vacio
#define FILA_SIN_CONSTRUIR(clave, titulo) {clave, titulo, V, V, sin_construir}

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
    FILA_SIN_CONSTRUIR("", "Fendrix (máquina)"),  // 32
    FILA_SIN_CONSTRUIR("", "Fendrix jugado por la máquina"),  // 33
    FILA_SIN_CONSTRUIR("solo", "Fendrix jugado por la máquina contra un Dios"),  // 34
    FILA_SIN_CONSTRUIR("solo", "Dios inmune al Fendrix de la máquina"),  // 35
    FILA_SIN_CONSTRUIR("solo", "Dios inmune: el Fendrix se lleva a tu otro monstruo"),  // 36
    FILA_SIN_CONSTRUIR("solo", "Fendrix de la máquina y queda en 0 LP"),  // 37
    FILA_SIN_CONSTRUIR("solo", "Fendrix de la máquina ya en 0 LP"),  // 38
    FILA_SIN_CONSTRUIR("solo", "Fendrix de la máquina: 0 LP en su magia"),  // 39
    FILA_SIN_CONSTRUIR("solo", "Magia de la máquina (BANCO_MAGIA)"),  // 40
    FILA_SIN_CONSTRUIR("solo", "Modelo de un monstruo boca abajo"),  // 41
    FILA_SIN_CONSTRUIR("solo", "Modelo: la máquina coloca boca abajo"),  // 42
    FILA_SIN_CONSTRUIR("solo", "Ganar el duelo (premios)"),  // 43
    FILA_SIN_CONSTRUIR("solo", "LP en 0 con el campo quieto"),  // 44
    FILA_SIN_CONSTRUIR("solo", "LP en 0 con tu mano en pantalla"),  // 45
    FILA_SIN_CONSTRUIR("solo", "LP en 0 al empezar el turno de la máquina, con Lazorvin"),  // 46
    FILA_SIN_CONSTRUIR("immune-to-destruction", "Invulnerable vs destruir del disco"),  // 47
    FILA_SIN_CONSTRUIR("solo", "Brumel del jugador 2 en línea"),  // 48
    FILA_SIN_CONSTRUIR("solo", "Buscador en línea (lo invoca el motor)"),  // 49
    FILA_SIN_CONSTRUIR("solo", "Ostravel jugado por la máquina (el efecto viaja)"),  // 50
    FILA_SIN_CONSTRUIR("solo", "Trampa tuya ante el ataque de la máquina (SA-TEC)"),  // 51
    FILA_SIN_CONSTRUIR("solo", "SA-TEC con todas las trampas del mod y ganar"),  // 52
    FILA_SIN_CONSTRUIR("solo", "Guardián defendiendo (la máquina ataca)"),  // 53
    FILA_SIN_CONSTRUIR("solo", "Guardián con la máquina atacando"),  // 54
    FILA_SIN_CONSTRUIR("solo", "Multiataque de la máquina con su IA"),  // 55
    FILA_SIN_CONSTRUIR("solo", "Multiataque de la máquina: tu otro monstruo es más fuerte"),  // 56
    FILA_SIN_CONSTRUIR("solo", "Dovrenza de la máquina"),  // 57
    FILA_SIN_CONSTRUIR("solo", "Dovrenza de la máquina con una tuya boca abajo"),  // 58
    FILA_SIN_CONSTRUIR("solo", "Dovrenza tuya (la máquina ataca)"),  // 59
    FILA_SIN_CONSTRUIR("solo", "Dovrenza tuya contra una Invulnerable"),  // 60
    FILA_SIN_CONSTRUIR("solo", "Destruir al invocar del disco: la invocas tú"),  // 61
    FILA_SIN_CONSTRUIR("solo", "Destruir al invocar del disco: la invoca la máquina"),  // 62
    FILA_SIN_CONSTRUIR("solo", "Magia tuya (BANCO_MAGIA)"),  // 63
    FILA_SIN_CONSTRUIR("solo", "Brumel: carta de la máquina en tu campo"),  // 64
    FILA_SIN_CONSTRUIR("solo", "Drelkavi de la máquina: el ladrón chico cae antes de robar"),  // 65
    FILA_SIN_CONSTRUIR("solo", "Drelkavi de la máquina: el ladrón grande roba y el robado cae al llegar"),  // 66
    FILA_SIN_CONSTRUIR("solo", "Drelkavi de la máquina: la elegida del Buscador pierde al llegar"),  // 67
    FILA_SIN_CONSTRUIR("solo", "Drelkavi tuyo: el robado por el Fendrix de la máquina pierde al llegar"),  // 68
    FILA_SIN_CONSTRUIR("solo", "Marvostel de la máquina absorbe a sus aliados"),  // 69
    FILA_SIN_CONSTRUIR("solo", "Marvostel tuyo con el Oráculo (sus efectos son de la máquina)"),  // 70
    FILA_SIN_CONSTRUIR("solo", "Brumel: carta de la máquina en su campo (control)"),  // 71
    FILA_SIN_CONSTRUIR("solo", "Brumel: la misma carta como copia tuya"),  // 72
    FILA_SIN_CONSTRUIR("solo", "Maldición de la máquina con filtro de tipo"),  // 73
    FILA_SIN_CONSTRUIR("solo", "Maldición de la máquina contra tus copias con orbes"),  // 74
    FILA_SIN_CONSTRUIR("solo", "Venganza defendiendo (la máquina ataca)"),  // 75
    FILA_SIN_CONSTRUIR("solo", "Venganza de Jorvilo: Halvozen contra la Serdokan de la máquina"),  // 76
    FILA_SIN_CONSTRUIR("solo", "Magia de la máquina contra tu Invulnerable (BANCO_MAGIA)"),  // 77
    FILA_SIN_CONSTRUIR("solo", "ATK por cementerio del disco (MIPS)"),  // 78
    FILA_SIN_CONSTRUIR("solo", "Regeneración del disco (MIPS) en varios turnos"),  // 79
    FILA_SIN_CONSTRUIR("intimidate", "Intimidación"),  // 80
};
const uint32_t BANCO_CANTIDAD_ESCENARIOS = sizeof BANCO_ESCENARIOS / sizeof BANCO_ESCENARIOS[0];
static_assert(sizeof BANCO_ESCENARIOS / sizeof BANCO_ESCENARIOS[0] == 81, "the scenario table has 81 rows");
