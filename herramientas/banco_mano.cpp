// The bench's hand set-up mode (state mano): it deals a chosen hand, plays it with pad
// presses and then judges an equip played from the hand, hands the trap-immunity row to
// the table, or lays out a free scene. Every text here comes from the settings, so the
// parsers bound every number and every write stays inside its side's 40 deck entries.
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "campo/campo.h"
#include "campo/cartas.h"
#include "herramientas/banco.h"
#include "herramientas/mods_herramientas.h"
#include "mods/duelo.h"
#include "mods/efectos.h"
#include "mods/modjson.h"
#include "mods/mods.h"
#include "mods/oraculo.h"
#include "mods/reglas_cartas.h"
#include "nucleo/bus.h"
#include "plataforma/config.h"
#include "plataforma/plataforma.h"

// Settings become duel state here, and duel state becomes a line in the report. banco_mano_elegir
// fills banco.mano, which every later step reads; banco_mano_antes_del_reparto writes the chosen
// cards into the deck before the deal, and banco_mano_iniciar corrects them after it, when each
// hand position can be asked which entry it holds. banco_estado_mano then turns the frame counter
// into pad presses, reports changes, and once the sequence and a wait are over takes one of three
// ends: the equip verdict, a trap battle left to the BANCO_COMPROBAR state, or a dump of the
// scene.
static CpuContexto *cpu(void) { return mods_contexto; }

static const uint32_t RUTINA_REFRESCO = 0x80018080u;
static const uint32_t MAGIA_TOMA_CONTROL = 344;  // the disc's own take-control spell

// Frames given to each letter of the sequence. banco_mano_elegir stores the result in
// banco.mano.paso, because the presses and the moment they end must be worked out from the same
// step.
int32_t banco_mano_paso(void) {
    int32_t paso = config_entero("BANCO_MANO_PASO", 60);
    if (paso > 0) return paso;
    // It divides the frame count: a step of 0 or less would crash or never advance.
    banco_informe("MANO: BANCO_MANO_PASO %d no vale; se usa 60", paso);
    return 60;
}

// Case matters, and a letter outside the list gives 0. banco_estado_mano takes 0 as no press, so
// such a letter works as a pause of one step.
uint16_t banco_boton_mano(char c) {
    switch (c) {
    case 'C': return BOTON_CIRCULO;
    case 'D': return BOTON_ABAJO;
    case 'L': return BOTON_IZQUIERDA;
    case 'Q': return BOTON_CUADRADO;
    case 'R': return BOTON_DERECHA;
    case 'S': return BOTON_START;
    case 'T': return BOTON_TRIANGULO;
    case 'U': return BOTON_ARRIBA;
    case 'V': return BOTON_L2;
    case 'W': return BOTON_R2;
    case 'X': return BOTON_CRUZ;
    default: return 0;
    }
}

// Each letter is held for the first 4 frames of its step and released for the rest. With a step of
// 60, frame 122 falls in step 2 at offset 2 and gives the third letter; frame 125 is at offset 5
// and gives 0. A step of 4 or less leaves no released frame between two letters.
uint16_t banco_boton_de_paso(const char *secuencia, int32_t cuadro, int32_t paso) {
    if (!secuencia || paso <= 0 || cuadro < 0) return 0;
    int32_t i = cuadro / paso;
    if (i >= (int32_t)strlen(secuencia) || cuadro % paso >= 4) return 0;
    return banco_boton_mano(secuencia[i]);
}

// A decimal number of at most 9 digits at *p (an optional '-'); false when none.
static bool numero(const char *&p, int32_t &v) {
    // Reading goes through a copy, so p moves only on success and a caller that gets false still
    // stands at the same character.
    const char *q = p;
    bool menos = *q == '-';
    if (menos) q++;
    if (*q < '0' || *q > '9') return false;
    int64_t n = 0;
    int digitos = 0;
    // Digits after the ninth are consumed but not added: 12345678901 reads as 123456789 with p
    // past the whole run, and the value always fits in 32 bits.
    for (; *q >= '0' && *q <= '9'; q++)
        if (++digitos <= 9) n = n * 10 + (*q - '0');
    v = (int32_t)(menos ? -n : n);
    p = q;
    return true;
}

// Fills hand positions from a comma list. A bad or empty field leaves 0 but still uses up its
// position, so "12,,x,40" gives 12, 0, 0, 40, 0. The result counts the fields read, here 4, not
// the valid cards.
int banco_mano_cartas(const char *texto, uint32_t cartas[5]) {
    for (int i = 0; i < 5; i++) cartas[i] = 0;
    if (!texto) return 0;
    const char *p = texto;
    int i = 0;
    while (*p && i < 5) {
        int32_t v = 0;
        while (*p == ' ') p++;
        if (numero(p, v) && v >= 1 && v <= CARTAS_JUEGO) cartas[i] = (uint32_t)v;
        while (*p && *p != ',') p++;
        if (*p == ',') p++;
        i++;
    }
    return i;
}

// Reads "12>25" as attacker and defender slots. "12" alone leaves b at -1, which banco_ataque
// takes as an attack with no defender. Both outputs stay at -1 whenever the result is false.
bool banco_escena_ataque(const char *texto, int *a, int *b) {
    *a = *b = -1;
    if (!texto || !*texto) return false;
    const char *p = texto;
    int32_t x = 0, y = -1;
    if (!numero(p, x) || x < 0 || x > 29) return false;
    if (*p == '>') {
        p++;
        if (!numero(p, y) || y < 0 || y > 29) return false;
    } else if (*p)
        return false;
    *a = x, *b = y;
    return true;
}

// The copy number of a card among the saved deck's first e + 1 cards.
static int32_t copia_en_mazo(uint32_t carta, int e) {
    int32_t copia = 0;
    // Entry e is counted too, so the first copy is number 1: with 7, 12, 7 saved and e = 2, card 7
    // gives 2. Callers write the card into the saved deck first, or its own copy would be missing
    // from the count.
    for (int i = 0; i <= e && i < PARTIDA_CARTAS_MAZO; i++) copia += duelo_partida_mazo(cpu(), i) == carta;
    return copia;
}

// Carries the last "g" card from one item to the next, so that a later "o" item knows which card
// and which copy receives its orb.
struct EscenaEstado {
    uint32_t carta_g;
    int entrada_g;  // -1: no "g" item yet
};

// One item; false ends the scene (no '=' or a slot above 29).
static bool item_escena(const char *&p, EscenaEstado &g) {
    // An item is a letter, a slot number, '=' and a value, as in p5=12. The letter picks the
    // action; the value is kept as text because some letters want a card number and others an
    // effect name.
    CpuContexto *ctx = cpu();
    char letra = *p++;
    int32_t s = 0;
    if (!numero(p, s) || s < 0 || s > 29 || *p != '=') return false;
    p++;
    char valor[40];
    int n = 0;
    // A value longer than 39 bytes is cut, yet p still runs to the comma, so the next item starts
    // in the right place.
    while (*p && *p != ',') {
        if (n < 39) valor[n++] = *p;
        p++;
    }
    valor[n] = 0;
    const char *q = valor;
    int32_t v = 0;
    // A value that is not a number ends as card 0, and the letters that need a card then change
    // nothing; they still reach the report.
    if (!numero(q, v)) v = 0;
    uint32_t carta = v >= 1 && v <= CARTAS_JUEGO ? (uint32_t)v : 0;
    // The name sits in one of the eight rotating buffers of banco_nombre_carta, so it must be
    // printed before eight more names are asked for.
    const char *nombre = banco_nombre_carta(carta);
    switch (letra) {
    case 'p':
    case 'r':
    case 'd':
        if (carta) banco_poner_carta(s, carta, letra == 'd');
        break;
    case 'm':
    case 'u':
        if (carta) {
            banco_poner_carta(s, carta, 0);
            // banco_poner_carta leaves 0x8400 set, so these flags have to be written after it:
            // 0x8400 loses 0x0400, gains 0x1000 and becomes 0x9000.
            duelo_fijar_casilla(ctx, s, CASILLA_BANDERAS, (banco_banderas(s) & ~0x0400u) | 0x9000u);
            uint32_t objeto = (uint32_t)duelo_casilla(ctx, s, CASILLA_OBJETO);
            // The refresh made inside banco_poner_carta ran with the earlier flags, so the object
            // is refreshed again now that they have changed.
            if (objeto) banco_llamar_juego(RUTINA_REFRESCO, objeto, 0);
        }
        break;
    case 't':
        if (carta) {
            // Only the slot is written. The summon routine is not called, unlike with the monster
            // letters above.
            duelo_fijar_casilla(ctx, s, CASILLA_CARTA, carta);
            duelo_fijar_casilla(ctx, s, CASILLA_BANDERAS, 0x9000u);
        }
        break;
    case 'g': {
        if (!carta) break;
        // The drawn count is also the index of the next entry to draw: with 5 drawn, entry 5
        // receives the card and the count becomes 6. The item's slot number only appears in the
        // report.
        int e = duelo_robadas(ctx, 0);
        // Past 40 drawn the entry is the machine's and the saved deck's card count follows.
        if (e >= PARTIDA_CARTAS_MAZO) {
            banco_informe("ESCENA: %c%d: la entrada %d sale de las 40 del mazo; no se escribe", letra, s, e);
            // True skips this item alone and lets the rest of the scene run. The remembered "g"
            // card stays the earlier one, if there was one.
            return true;
        }
        duelo_fijar_entrada(ctx, e, ENTRADA_CARTA, carta);
        duelo_fijar_entrada(ctx, e, ENTRADA_ORIGEN, (uint32_t)e);
        // The saved deck must show the same card at the same index as the duel entry, since
        // copia_en_mazo counts there to find the copy number for the orb.
        duelo_fijar_partida_mazo(ctx, e, carta);
        duelo_fijar_robadas(ctx, 0, e + 1);
        g.carta_g = carta, g.entrada_g = e;
        break;
    }
    case 'o': {
        if (g.entrada_g < 0) {
            banco_informe("ESCENA: orbe %s sin una carta g antes", valor);
            return true;
        }
        int32_t copia = copia_en_mazo(g.carta_g, g.entrada_g);
        int bien = oraculo_dar_efecto((int32_t)g.carta_g, copia, valor);
        banco_informe("ESCENA: orbe %s en %s, copia %d (casilla %d del mazo guardado): %s", valor,
                      banco_nombre_carta(g.carta_g), copia, g.entrada_g, bien ? "puesto" : "NO SE PUDO");
        nombre = valor;
        break;
    }
    case 'y': {
        // Starts from a card already on the field and works back to its deck entry. Only entries
        // of your own side are accepted, because the saved deck written below is yours.
        int e = duelo_indice_entrada(ctx, s);
        uint32_t c = (uint32_t)duelo_casilla(ctx, s, CASILLA_CARTA);
        if (e < 0 || e >= ENTRADAS_POR_LADO || !c) {
            banco_informe("ESCENA: la casilla %d no tiene una carta tuya (entrada %d)", s, e);
        } else {
            duelo_fijar_entrada(ctx, e, ENTRADA_ORIGEN, (uint32_t)e);
            duelo_fijar_partida_mazo(ctx, e, c);
            int32_t copia = copia_en_mazo(c, e);
            int bien = oraculo_dar_efecto((int32_t)c, copia, valor);
            banco_informe("ESCENA: orbe %s en %s de la casilla %d, copia %d (casilla %d del mazo guardado): %s", valor,
                          banco_nombre_carta(c), s, copia, e, bien ? "puesto" : "NO SE PUDO");
        }
        nombre = valor;
        break;
    }
    case 'v':
        // Only slots 0 and 1 name a side. The value is clamped to what 16 bits hold, so v0=70000
        // sets 65535 and a negative number sets 0.
        if (s <= 1) banco_fijar_lp(s, v < 0 ? 0 : v > 0xFFFF ? 0xFFFF : v);
        nombre = valor;
        break;
    case 'h': {
        // The machine's entries follow yours, so with 5 drawn its next card is entry 45. The
        // item's own value is not used: the card comes from the mod file or from the constant.
        int e = ENTRADAS_POR_LADO + duelo_robadas(ctx, 1);
        uint32_t magia = banco_magia_mod("fendrix");
        if (!magia) magia = MAGIA_TOMA_CONTROL;
        // Past the machine's 40 entries lies the campaign script.
        if (e >= DUELO_CANTIDAD_ENTRADAS) {
            banco_informe("ESCENA: %c%d: la entrada %d sale de las 40 del mazo; no se escribe", letra, s, e);
            return true;
        }
        duelo_fijar_entrada(ctx, e, ENTRADA_CARTA, magia);
        banco_informe("ESCENA: la próxima de la máquina (entrada %d) = Fendrix (%d)", e, (int)magia);
        nombre = banco_nombre_carta(magia);
        break;
    }
    case 'f': {
        oraculo_poner_efecto_casilla(s, valor);
        const char *efecto = oraculo_nombre_efecto(valor);
        nombre = efecto && *efecto ? efecto : valor;
        break;
    }
    // An unknown letter changes nothing in the duel, but it is reported and counted like the
    // others.
    default: nombre = valor; break;
    }
    banco_informe("ESCENA: %c%d = %s", letra, s, nombre);
    return true;
}

// Returns how many items were read. The first malformed one stops the scene and what came before
// stays in place: "p5=10,x,v0=4000" lays the card, returns 1 and never reaches the LP.
int banco_aplicar_escena(const char *texto) {
    EscenaEstado g{0, -1};
    int aplicados = 0;
    const char *p = texto ? texto : "";
    while (*p) {
        while (*p == ' ') p++;
        if (!*p || !item_escena(p, g)) break;
        aplicados++;
        if (*p == ',') p++;
    }
    return aplicados;
}

// ---- The hand set-up mode ----

static const char SECUENCIA_CON_MONSTRUO[] = "URUXXLXXX", SECUENCIA_SIN_MONSTRUO[] = "XXXXLX";
static const uint32_t PALABRA_EQ_RAPIDO = 0x8009B150u;

// Keeps out three fixed cards and those with an effect text, as banco_buscar_por_atk does, so that
// a test monster brings no effect of its own.
static bool de_prueba(int c) { return c != 699 && c != 700 && c != 721 && !efectos_texto_carta(c); }

void banco_mano_elegir(void) {
    auto &m = banco.mano;
    // Clearing first matters: the waiting counter, the attack mark, the capture mark and the last
    // reported key must all start from zero.
    m = {};
    m.equipo = config_entero("BANCO_MANO_EQUIPO", 0);
    // Read after the equip, since its default depends on it: naming an equip puts a monster in the
    // hand unless the setting says otherwise.
    m.monstruo = config_entero("BANCO_MANO_MONSTRUO", m.equipo > 0 ? 1 : 0) != 0;
    snprintf(m.escena, sizeof m.escena, "%s", config_texto_def("BANCO_ESCENA", ""));
    const char *propia = config_texto_def("BANCO_MANO", "");
    const char *incorporada = m.monstruo ? SECUENCIA_CON_MONSTRUO : SECUENCIA_SIN_MONSTRUO;
    // A sequence from the settings wins. The built-in one serves when an equip is named or when
    // banco.solo is a fragment of the row's title; the test for empty is needed because strstr
    // finds an empty text in any string.
    const char *s = *propia                                          ? propia
                    : m.equipo > 0                                   ? incorporada
                    : *banco.solo && strstr("Ibrantel (tuyo)", banco.solo) ? incorporada
                                                                     : "";
    snprintf(m.secuencia, sizeof m.secuencia, "%s", s);
    // Measured on the copy, which may have been cut, so the count agrees with the letters that
    // banco_boton_de_paso will find.
    m.letras = (int32_t)strlen(m.secuencia);
    // A sequence alone is not enough: there must also be an equip, from the settings or the mod
    // file, or a scene to lay out.
    m.aplica = m.letras > 0 && (m.equipo > 0 || banco_equipo_mod() || *m.escena);
    if (m.aplica) m.paso = banco_mano_paso();
}

static uint32_t equipo_de_mano(void) { return banco.mano.equipo > 0 ? (uint32_t)banco.mano.equipo : banco_equipo_mod(); }
// The reversed order puts the monster at position 0 and the equip at 1. With no monster in the
// hand there is nothing to swap, so the setting is ignored.
static bool orden_inverso(void) { return config_entero("BANCO_MANO_ORDEN", 0) == 1 && banco.mano.monstruo; }

// A card asked for by number is returned without any check of its type or fit. Otherwise the
// lowest-numbered candidate wins, and 0 means that none was found.
uint32_t banco_monstruo_para_equipo(uint32_t equipo) {
    int32_t pedido = config_entero("BANCO_MANO_MONSTRUO_ID", 0);
    if (pedido > 0 && pedido <= CARTAS_JUEGO) return (uint32_t)pedido;
    // Round 0 demands that the equip fits the card; round 1 drops that test and serves as the
    // fallback. The mod's own equip goes straight to round 1.
    for (int vuelta = equipo != banco_equipo_mod() ? 0 : 1; vuelta < 2; vuelta++)
        for (int c = 1; c <= CARTAS_JUEGO; c++) {
            DatosCarta d{};
            carta_datos(&d, c);
            if (!de_prueba(c) || d.tipo >= TIPO_PRIMERO_NO_MONSTRUO || d.atk < 1500 || d.atk > 2000) continue;
            if (vuelta == 0 ? equipos_puede_equipar((int32_t)equipo, c) != 0 : d.def <= 9999) return (uint32_t)c;
        }
    return 0;
}

void banco_mano_antes_del_reparto(void) {
    CpuContexto *ctx = cpu();
    auto &m = banco.mano;
    if (!*m.escena) {
        uint32_t e = equipo_de_mano();
        int propia = orden_inverso() ? 1 : 0;
        duelo_fijar_entrada(ctx, propia, ENTRADA_CARTA, e);
        // The monster takes whichever of entries 0 and 1 the equip left free.
        if (m.monstruo) duelo_fijar_entrada(ctx, 1 - propia, ENTRADA_CARTA, banco_monstruo_para_equipo(e));
    }
    uint32_t cartas[5];
    // Written last, so a card listed here replaces the equip or monster at its position; a 0
    // leaves the position alone.
    banco_mano_cartas(config_texto("BANCO_MANO_CARTAS"), cartas);
    for (int i = 0; i < 5; i++)
        if (cartas[i]) duelo_fijar_entrada(ctx, i, ENTRADA_CARTA, cartas[i]);
}

// The deck entry hand position i refers to, -1 when empty.
static int entrada_mano(int i) {
    int e = duelo_mano(cpu(), 0, i);
    // An index from the machine's half of the table also becomes -1, so callers that test for a
    // negative never write into the other side's deck.
    return e >= 0 && e < ENTRADAS_POR_LADO ? e : -1;
}

// Works through entrada_mano because a hand position need not hold the entry of the same number
// after the deal. The order of steps counts: equip or scene, then listed cards, then the orb,
// which goes to whatever card position 0 ends up with.
void banco_mano_iniciar(void) {
    CpuContexto *ctx = cpu();
    auto &m = banco.mano;
    uint32_t e = equipo_de_mano();
    if (!*m.escena) {
        int pos = orden_inverso() ? 1 : 0;
        int de_e = entrada_mano(pos);
        if (de_e >= 0) duelo_fijar_entrada(ctx, de_e, ENTRADA_CARTA, e);
        int de_0 = entrada_mano(0);
        if (orden_inverso() && de_0 >= 0) duelo_fijar_entrada(ctx, de_0, ENTRADA_CARTA, banco_monstruo_para_equipo(e));
        // With no monster in the hand the equip needs a target on the field, so one is laid in
        // slot 5 in attack position.
        if (!m.monstruo) banco_poner_carta(5, m.equipo > 0 ? banco_monstruo_para_equipo(e) : banco.carta_media, 0);
    } else
        banco_aplicar_escena(m.escena);
    int32_t terreno = config_entero("BANCO_CAMPO", -1);
    if (terreno >= 0 && terreno <= 6) {
        duelo_fijar_global(ctx, GLOBAL_TERRENO, (uint32_t)terreno);
        banco_informe("MANO: terreno %d", terreno);
    }
    uint32_t cartas[5];
    banco_mano_cartas(config_texto("BANCO_MANO_CARTAS"), cartas);
    for (int i = 0; i < 5; i++) {
        int de = entrada_mano(i);
        if (!cartas[i] || de < 0) continue;
        duelo_fijar_entrada(ctx, de, ENTRADA_CARTA, cartas[i]);
        banco_informe("MANO: casilla %d = %s (%d)", i, banco_nombre_carta(cartas[i]), (int)cartas[i]);
    }
    const char *orbe = config_texto("BANCO_MANO_ORBE");
    int d = entrada_mano(0);
    if (orbe && *orbe && d >= 0) {
        uint32_t c = (uint32_t)duelo_entrada(ctx, d, ENTRADA_CARTA);
        if (c) {
            // Origin and saved deck are set before counting copies, for the same reason as in the
            // scene's "g" item.
            duelo_fijar_entrada(ctx, d, ENTRADA_ORIGEN, (uint32_t)d);
            duelo_fijar_partida_mazo(ctx, d, c);
            int32_t copia = copia_en_mazo(c, d);
            int bien = oraculo_dar_efecto((int32_t)c, copia, orbe);
            banco_informe("MANO: orbe %s en %s (entrada %d, copia %d): %s", orbe, banco_nombre_carta(c), d, copia, bien ? "puesto" : "NO SE PUDO");
        }
    }
    banco_informe("MANO: casilla 0 de la mano (entrada %d) = %s (%d); tu monstruo %s en %d; secuencia «%s»", d, banco_nombre_carta(e), (int)e,
                  banco_nombre_carta(banco.carta_media), 5, m.secuencia);
}

static void cerrar_mano(const char *resumen) {
    banco_informe("%s", resumen);
    banco_cerrar_informe();
    banco.estado = BANCO_TERMINADO;
    if (!banco.ver) banco_salir("banco de efectos: terminado", 0);
}

static const ValorJson *equipos_mod(const char *ruta) {
    return mod_ajustes.documento ? json_ruta(json_raiz(mod_ajustes.documento), ruta) : nullptr;
}

// The first match decides: the korvel card, then equipos.bonos, then equipos.nuevos. A card found
// in a list without its own bonus counts as 500; equipos.bonoPorDefecto is only for cards found
// nowhere.
int32_t banco_bono_esperado(uint32_t e) {
    const ValorJson *korvel = equipos_mod("equipos.korvel");
    if (json_entero(json_miembro(korvel, "carta"), 657) == (int64_t)e) return (int32_t)json_entero(json_miembro(korvel, "bono"), 1000);
    for (const char *lista : {"equipos.bonos", "equipos.nuevos"}) {
        const ValorJson *l = equipos_mod(lista);
        for (uint32_t i = 0; i < json_largo(l); i++) {
            const ValorJson *x = json_elemento(l, i);
            if (json_entero(json_miembro(x, "carta"), -1) == (int64_t)e) return (int32_t)json_entero(json_miembro(x, "bono"), 500);
        }
    }
    return (int32_t)json_entero(equipos_mod("equipos.bonoPorDefecto"), 500);
}

void banco_equipo_desde_mano(void) {
    CpuContexto *ctx = cpu();
    uint32_t e = (uint32_t)banco.mano.equipo;
    int m = -1;
    // The lowest occupied slot of your monster row is the one judged, even if several hold a card.
    for (int s = 5; s < 10 && m < 0; s++)
        if (banco_boca_arriba(s)) m = s;
    char texto[BANCO_DETALLE];
    bool bien = false;
    if (m < 0) {
        snprintf(texto, sizeof texto, "%s + %s desde la mano: NO quedó ningún monstruo en el campo (fase %04x)", banco_nombre_carta(e),
                 banco_nombre_carta(banco_monstruo_para_equipo(e)), (unsigned)banco_fase());
    } else {
        uint32_t c = (uint32_t)duelo_casilla(ctx, m, CASILLA_CARTA);
        DatosCarta d{};
        carta_datos(&d, (int32_t)c);
        // Only CASILLA_BONO is compared with the expected bonus. The field bonus is stored apart
        // and merely printed, so a terrain that adds to the ATK does not change the verdict.
        int32_t esperado = banco_bono_esperado(e), bono = duelo_casilla(ctx, m, CASILLA_BONO);
        snprintf(texto, sizeof texto,
                 "%s (%d) + %s (bono %d) desde la mano, rival %d, terreno %d: ATK %d = %d base %+d equipo (esperado %+d) %+d campo (casilla %d, banderas %04x)",
                 banco_nombre_carta(c), d.atk, banco_nombre_carta(e), esperado, duelo_global(ctx, GLOBAL_RIVAL), duelo_global(ctx, GLOBAL_TERRENO),
                 banco_atk(m), d.atk, bono, esperado, duelo_casilla(ctx, m, CASILLA_BONO2), m, banco_banderas(m));
        bien = bono == esperado;
    }
    // The formatted text may have been cut in the middle of a multi-byte character; this trims it
    // before it reaches the report.
    banco_cortar_utf8(texto, (int)sizeof texto - 1);
    (bien ? banco.funcionan : banco.fallan)++;
    // "%-28s" counted in characters, as the report's other lines.
    banco_informe("%-8s %s%*s %s", bien ? "FUNCIONA" : "FALLA", "Equipo desde la mano", 28 - 20, "", texto);
    char resumen[80];
    snprintf(resumen, sizeof resumen, "RESUMEN: %d funcionan, %d fallan", banco.funcionan, banco.fallan);
    cerrar_mano(resumen);
}

void banco_estado_mano(void) {
    CpuContexto *ctx = cpu();
    auto &m = banco.mano;
    uint16_t b = banco_boton_de_paso(m.secuencia, banco.cuadro, m.paso);
    if (b) banco.mascara = b;
    if (config_entero("BANCO_EQ_RAPIDO", 0)) bus_escribir16(ctx, PALABRA_EQ_RAPIDO, bus_leer16(ctx, PALABRA_EQ_RAPIDO) | 0x8000u);
    uint32_t atacante = duelo_objeto_atacante(ctx);
    // The object's slot and position are read only when its address is valid; otherwise the slot
    // is -1 and the coordinates are 0.
    bool valido = duelo_objeto_valido(atacante);
    int casilla = valido ? (int)bus_leer8(ctx, atacante + OBJETO_CASILLA) : -1;
    // Everything whose change deserves a line goes into this key. Comparing it with the last one
    // keeps a still duel from filling the report on every call.
    uint32_t clave[8] = {atacante, valido ? bus_leer16(ctx, atacante + OBJETO_X) : 0u, valido ? bus_leer16(ctx, atacante + OBJETO_Y) : 0u,
                         (uint32_t)banco_fase(), bus_leer32(ctx, 0x8009B174u), bus_leer32(ctx, 0x8009B210u), bus_leer16(ctx, 0x8009B206u),
                         (uint32_t)casilla};
    if (anime_vista_campo() && banco.cuadro % 60 == 0) {
        char etiqueta[16];
        snprintf(etiqueta, sizeof etiqueta, "v%04d", banco.cuadro);
        banco_capturar(etiqueta);
    }
    if (memcmp(clave, m.clave, sizeof clave)) {
        memcpy(m.clave, clave, sizeof clave);
        // The slot comes from a byte in guest memory and may lie outside the table, so it is
        // checked before it is used as an index.
        bool en = casilla >= 0 && casilla < 2 * CASILLAS_POR_LADO;
        banco_informe("  t%d fase %04x gp620 %02x gp776 %04x gp766 %d obj %08X (casilla %d, x %d z %d) · inmune %d · ATK de la tuya %d · en la casilla del objeto: %s %d/%d (+18 %d)",
                      banco.cuadro, clave[3], clave[4] & 0xFF, clave[5] & 0xFFFF, (int)clave[6], atacante, casilla, (int16_t)clave[1],
                      (int16_t)clave[2], equipos_casilla_inmune(5), banco_atk(5),
                      en ? banco_nombre_carta((uint32_t)duelo_casilla(ctx, casilla, CASILLA_CARTA)) : "-", en ? banco_atk(casilla) : 0,
                      en ? duelo_casilla(ctx, casilla, CASILLA_ATK) + duelo_casilla(ctx, casilla, CASILLA_BONO) : 0,
                      en ? duelo_casilla(ctx, casilla, CASILLA_BONO) : 0);
    }
    // Waits after the last letter so the play can settle. The nine built-in letters at 60 frames
    // with a monster give 540 + 900 = 1440; the six without one give 360 + 300 = 660.
    int32_t fin = m.letras * m.paso + (m.monstruo ? 900 : 300);
    if (banco.cuadro <= fin) return;
    if (!m.espera_escena) {
        for (int s = 5; s < 15; s++)
            if (banco_banderas(s))
                banco_informe("  casilla %d: carta %s banderas %04x ATK %d", s, banco_nombre_carta((uint32_t)duelo_casilla(ctx, s, CASILLA_CARTA)),
                              banco_banderas(s), banco_atk(s));
    }
    if (m.equipo > 0) {
        banco_equipo_desde_mano();
        return;
    }
    if (!*m.escena) {
        banco_informe("MANO: fin del equipo (inmune %d); ahora ataca contra una trampa", equipos_casilla_inmune(5));
        uint32_t f = 0;
        while (f < BANCO_CANTIDAD_ESCENARIOS && strcmp(BANCO_ESCENARIOS[f].titulo, "Ibrantel (tuyo)")) f++;
        banco.fila = (int32_t)f;
        banco_poner_carta(20, banco.carta_debil, 0);
        duelo_fijar_casilla(ctx, 25, CASILLA_CARTA, banco.carta_trampa);
        duelo_fijar_casilla(ctx, 25, CASILLA_BANDERAS, 0x9000u);
        banco.modo_mano = 1;
        banco.salto_trampa = 0;
        // The values before the battle are taken ahead of banco_ataque, which already changes the
        // flags of both slots.
        banco.antes_inmune = equipos_casilla_inmune(5);
        banco.antes_atk = banco_atk(5);
        banco.antes_lp_tuyos = banco_leer_lp(0);
        banco.antes_lp_rival = banco_leer_lp(1);
        banco.antes_atk_rival = banco_atk(20);
        banco_ataque(5, 20);
        banco.estado = BANCO_COMPROBAR;
        // The next state counts its frames from here, so the time spent on the hand must not carry
        // over.
        banco.cuadro = banco.quietos = 0;
        return;
    }
    int a, bb;
    if (!m.ataque_hecho && banco_escena_ataque(config_texto("BANCO_ESCENA_ATAQUE"), &a, &bb)) {
        m.ataque_hecho = 1;
        banco_informe("ESCENA: antes del ataque %d → %d", a, bb);
        banco_volcar_campo();
        banco_ataque(a, bb);
        // Rewinds to the end of the letters: the whole wait runs again for the battle, and no
        // button is pressed because the index is already past the sequence.
        banco.cuadro = m.letras * m.paso;
        return;
    }
    m.espera_escena++;
    // Holds the close while effects run or the phase is 9, but for fewer than 600 calls, so a duel
    // that never settles still ends.
    if ((efectos_ocupado() || duelo_fase(ctx) == 9) && m.espera_escena < 600) return;
    const char *capturas = config_texto("BANCO_CAPTURAS");
    if (capturas && *capturas) {
        // The counter is at least 1 here, so 0 can mean that no capture was asked for yet. The
        // close then waits 15 calls more.
        if (!m.captura) {
            banco_capturar("escena");
            m.captura = m.espera_escena;
        }
        if (m.espera_escena - m.captura < 15) return;
    }
    banco_informe("ESCENA: al final");
    banco_volcar_campo();
    cerrar_mano("RESUMEN: escena anotada");
}
