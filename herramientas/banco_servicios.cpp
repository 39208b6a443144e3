// Bench services on the duel state: readers and writers of slots, deck entries and LP,
// placements through the game's own summon routine, battles started from phase 9, the
// field reset before each row, look-ups in the mod file and card searches. Every
// guest access goes through mods/duelo.h and the bus.
#include <cstdarg>
#include <cstring>
#include <initializer_list>

#include "campo/cartas.h"
#include "herramientas/banco.h"
#include "herramientas/mods_herramientas.h"
#include "hd/medios.h"
#include "mods/dioses.h"
#include "mods/duelo.h"
#include "mods/efectos.h"
#include "mods/modjson.h"
#include "mods/mods.h"
#include "mods/oraculo.h"
#include "nucleo/bus.h"
#include "plataforma/config.h"

// These helpers prepare a duel position, start a battle on it and read the result, while the
// look-ups choose which cards to use. A row usually needs the field emptied by
// banco_limpiar_campo, cards laid by banco_poner_carta and then banco_ataque, which copies the
// slots as they stand, so placements and bonuses must come before it. The look-ups walk the mod
// document or the card table in order and give the first match, with 0 for none. The global banco
// holds what calls share: the rotating name buffers, the entry counter and the bench's chosen
// cards.
static CpuContexto *cpu(void) { return mods_contexto; }

// The first two routines are called with the address of a slot, the third with the address of the
// slot's object.
static const uint32_t RUTINA_INVOCAR = 0x80024D34u, RUTINA_QUITAR = 0x80024954u, RUTINA_REFRESCO = 0x80018080u;
// The words the game's battle reads: the attacker's and the defender's bonus and flags.
static const uint32_t ATAQUE_BONO_A = 0x8009B170u, ATAQUE_BONO_B = 0x8009B172u;
static const uint32_t ATAQUE_BANDERAS_A = 0x8009B178u, ATAQUE_BANDERAS_B = 0x8009B17Au;
// A fragment of the trap name the game stand-in's card table holds ("Cepo de
// espinas"); the bench's trap is the first trap whose upper-cased name holds it.
static const char PALABRA_TRAMPA[] = "CEPO";

// ---- Readers ----

int32_t banco_atk(int s) { return duelo_atk_efectivo(cpu(), s); }
// The equip bonus alone; what the terrain adds is kept in CASILLA_BONO2.
int32_t banco_atk_bonus(int s) { return duelo_casilla(cpu(), s, CASILLA_BONO); }
uint16_t banco_banderas(int s) { return (uint16_t)duelo_casilla(cpu(), s, CASILLA_BANDERAS); }
// Tests only the presence flag, so a card set by banco_poner_trampas, which is face down, also
// gives true.
bool banco_boca_arriba(int s) { return banco_banderas(s) & BANDERA_PRESENTE; }
int32_t banco_fase(void) { return (int32_t)duelo_fase_completa(cpu()); }

uint16_t banco_leer_lp(uint32_t lado) {
    // The mask keeps the side at 0 or 1. With no context the result is 0, which looks the same as
    // a player with no LP left.
    return cpu() ? (uint16_t)bus_leer16(cpu(), duelo_dir_jugador((int)(lado & 1)) + JUGADOR_LP) : 0;
}

int32_t banco_cartas_en_mano(int lado) {
    int32_t n = 0;
    for (int i = 0; i < MANO_POSICIONES; i++) n += duelo_mano(cpu(), lado, i) != MANO_VACIA;
    return n;
}

int32_t banco_buscar_en_zonas(int a, int b, uint32_t carta) {
    // Both ends of the range are included. Only slots with the presence flag count, so a card
    // number left behind in an emptied slot is not found.
    for (int s = a; s <= b; s++)
        if (banco_boca_arriba(s) && (uint32_t)duelo_casilla(cpu(), s, CASILLA_CARTA) == carta) return s;
    return -1;
}

const char *banco_nombre_carta(uint32_t carta) {
    // Eight buffers take turns, so one report line can hold several names. A pointer is
    // overwritten by the eighth call after it and must not be kept.
    char *t = banco.nombres[banco.nombre_siguiente++ % 8];
    if (carta_nombre((int32_t)carta, t, 64, nullptr) != 0) snprintf(t, 64, "#%d", (int)carta);
    return t;
}

// ---- Writers ----

void banco_fijar_lp(int lado, int32_t lp) { duelo_fijar_lp(cpu(), lado, lp); }

uint32_t banco_llamar_juego(uint32_t dir, uint32_t a0, uint32_t a1) {
    return cpu() ? mods_llamar_juego_protegido(cpu(), dir, a0, a1, 0) : 0;
}

void banco_escribir_mazo(void) {
    // Sets the machine's next five draws to the same card. Near the end of the deck fewer remain:
    // with 37 drawn only entries 77, 78 and 79 are written.
    int desde = ENTRADAS_POR_LADO + duelo_robadas(cpu(), 1);
    for (int e = desde; e < desde + 5 && e < DUELO_CANTIDAD_ENTRADAS; e++)
        duelo_fijar_entrada(cpu(), e, ENTRADA_CARTA, banco.carta_defensa);
}

void banco_maquina_robara(uint32_t carta, const char *tipo, uint32_t defecto) {
    // The victim is laid in your first monster slot and remembered before the draw is checked, so
    // it is on the field even when the machine has no entry left to receive the spell.
    banco.victima = carta;
    banco_poner_carta(CASILLA_MONSTRUOS, carta, 0);
    int robadas = duelo_robadas(cpu(), 1), e = ENTRADAS_POR_LADO + robadas;
    uint32_t magia = banco_magia_mod(tipo);
    if (!magia) magia = defecto;
    // With 40 or more drawn the next entry lies past the deck table (the campaign
    // script follows it): nothing is written.
    if (e >= DUELO_CANTIDAD_ENTRADAS) {
        banco_informe("  la máquina robó %d; su próxima (entrada %d) no existe: no se escribe %s (carta %d); la tuya: %s",
                      robadas, e, tipo, (int)magia, banco_nombre_carta(carta));
        return;
    }
    duelo_fijar_entrada(cpu(), e, ENTRADA_CARTA, magia);
    banco_informe("  la máquina robó %d; su próxima (entrada %d) = %s (carta %d); la tuya: %s", robadas, e, tipo,
                  (int)magia, banco_nombre_carta(carta));
}

// Fills two neighbouring slots, the given card in s and the bench's trap in s + 1, so s must leave
// room for one more. The slots are written directly, with no call to the summon routine.
void banco_poner_trampas(int s, uint32_t carta) {
    duelo_fijar_casilla(cpu(), s, CASILLA_CARTA, carta);
    duelo_fijar_casilla(cpu(), s, CASILLA_BANDERAS, BANDERA_PRESENTE | BANDERA_BOCA_ABAJO);
    duelo_fijar_casilla(cpu(), s + 1, CASILLA_CARTA, banco.carta_trampa);
    duelo_fijar_casilla(cpu(), s + 1, CASILLA_BANDERAS, BANDERA_PRESENTE | BANDERA_BOCA_ABAJO);
}

void banco_quitar_trampas(int s) {
    for (int t = s; t <= s + 1; t++) {
        duelo_fijar_casilla(cpu(), t, CASILLA_BANDERAS, 0);
        duelo_fijar_casilla(cpu(), t, CASILLA_CARTA, 0);
    }
}

void banco_quitar_carta(int s) {
    // The game's routine runs only when the slot holds a valid object. The flags are cleared in
    // either case, so the slot reads as empty afterwards, though its card number is not erased
    // here.
    if (banco_boca_arriba(s) && duelo_objeto_valido((uint32_t)duelo_casilla(cpu(), s, CASILLA_OBJETO)))
        banco_llamar_juego(RUTINA_QUITAR, duelo_dir_casilla(s), 0);
    duelo_fijar_casilla(cpu(), s, CASILLA_BANDERAS, 0);
    duelo_fijar_casilla(cpu(), s, CASILLA_BONO, 0);
}

bool banco_poner_carta(int s, uint32_t carta, int defensa) {
    CpuContexto *ctx = cpu();
    int lado = duelo_lado_casilla(s);
    // Uses the last ten entries of the side in turn, replacing the cards there. With the counter
    // at 13 on the machine's side this is 40 + 30 + 3 = 73. Both sides share the counter, and ten
    // placements later the same position comes round again.
    int e = ENTRADAS_POR_LADO * lado + 30 + (int)(banco.contador_entradas++ % 10);
    duelo_fijar_entrada(ctx, e, ENTRADA_CARTA, carta);
    duelo_fijar_entrada(ctx, e, ENTRADA_INDICE, (uint32_t)e);
    duelo_fijar_entrada(ctx, e, ENTRADA_CAMBIADA, 0);
    // The routine wants the entry counted from the start of its side, 33 in that example, while
    // the object below stores the full index, 73.
    banco_llamar_juego(RUTINA_INVOCAR, duelo_dir_casilla(s), (uint32_t)(e - ENTRADAS_POR_LADO * lado));
    // Clears 0x1800 before setting 0x8400, so an earlier position does not survive; defence then
    // adds 0x0800 back.
    uint32_t b = ((uint32_t)duelo_casilla(ctx, s, CASILLA_BANDERAS) & ~0x1800u) | 0x8400u | (defensa ? 0x0800u : 0);
    duelo_fijar_casilla(ctx, s, CASILLA_BANDERAS, b);
    duelo_fijar_casilla(ctx, s, CASILLA_BONO, 0);
    uint32_t objeto = (uint32_t)duelo_casilla(ctx, s, CASILLA_OBJETO);
    if (objeto) {
        bus_escribir8(ctx, objeto + OBJETO_ENTRADA, (uint32_t)e);
        // Comes after the flags, the bonus and the entry are written, so that the object is
        // refreshed with their final values.
        banco_llamar_juego(RUTINA_REFRESCO, objeto, 0);
    }
    // Success is read from the slot itself, not from what the routine returned.
    return banco_boca_arriba(s);
}

void banco_ataque(int a, int b) {
    CpuContexto *ctx = cpu();
    // A negative b is an attack with no defender: its object is 0, and the defender's bonus and
    // flags are left untouched.
    uint32_t objeto_b = b >= 0 ? (uint32_t)duelo_casilla(ctx, b, CASILLA_OBJETO) : 0;
    duelo_fijar_ataque(ctx, (uint32_t)duelo_casilla(ctx, a, CASILLA_OBJETO), objeto_b);
    bus_escribir16(ctx, ATAQUE_BONO_A, (uint32_t)duelo_casilla(ctx, a, CASILLA_BONO));
    bus_escribir16(ctx, ATAQUE_BANDERAS_A, banco_banderas(a));
    if (b >= 0) {
        bus_escribir16(ctx, ATAQUE_BONO_B, (uint32_t)duelo_casilla(ctx, b, CASILLA_BONO));
        bus_escribir16(ctx, ATAQUE_BANDERAS_B, banco_banderas(b));
    }
    // A trap noted in an earlier battle must not count in this one.
    duelo_fijar_global(ctx, GLOBAL_TRAMPA_EN_ATAQUE, 0);
    // The presence flag goes only after the flags were copied to the battle words above; the other
    // way round, the battle would read both cards as absent.
    duelo_fijar_casilla(ctx, a, CASILLA_BANDERAS, banco_banderas(a) & ~BANDERA_PRESENTE);
    if (b >= 0) duelo_fijar_casilla(ctx, b, CASILLA_BANDERAS, banco_banderas(b) & ~BANDERA_PRESENTE);
    banco.vio_vista_campo = 0;
    // The phase is changed last, when all that the battle reads is in place.
    duelo_fijar_global(ctx, GLOBAL_FASE, FASE_ACCION);
}

void banco_limpiar_campo(void) {
    CpuContexto *ctx = cpu();
    oraculo_limpiar_casillas();
    for (int lado = 0; lado < 2; lado++)
        for (int k = 0; k < ZONAS_POR_FILA; k++) {
            int s = CASILLAS_POR_LADO * lado + CASILLA_MONSTRUOS + k;
            if (banco_boca_arriba(s) && duelo_objeto_valido((uint32_t)duelo_casilla(ctx, s, CASILLA_OBJETO)))
                banco_llamar_juego(RUTINA_QUITAR, duelo_dir_casilla(s), 0);
            // Done for every monster slot, with or without an object, so that no old flag or equip
            // bonus reaches the next row.
            duelo_fijar_casilla(ctx, s, CASILLA_BANDERAS, 0);
            duelo_fijar_casilla(ctx, s, CASILLA_BONO, 0);
        }
    // Runs from the machine's first magic slot to the end of the table. Your own magic row is not
    // touched.
    for (int s = CASILLAS_POR_LADO + CASILLA_MAGIAS; s < DUELO_CANTIDAD_CASILLAS; s++) {
        duelo_fijar_casilla(ctx, s, CASILLA_CARTA, 0);
        duelo_fijar_casilla(ctx, s, CASILLA_BANDERAS, 0);
    }
    banco_fijar_lp(0, 8000);
    banco_fijar_lp(1, 8000);
    duelo_fijar_global(ctx, GLOBAL_TRAMPA_EN_ATAQUE, 0);
    efectos_reiniciar_duelo();
}

void banco_volcar_campo(void) {
    CpuContexto *ctx = cpu();
    for (int s = CASILLA_MONSTRUOS; s < DUELO_CANTIDAD_CASILLAS; s++) {
        if (s >= CASILLAS_POR_LADO && s < CASILLAS_POR_LADO + CASILLA_MONSTRUOS) continue;  // the machine's hand
        bool magia = (s >= CASILLA_MAGIAS && s < CASILLAS_POR_LADO) || s >= CASILLAS_POR_LADO + CASILLA_MAGIAS;
        uint32_t carta = (uint32_t)duelo_casilla(ctx, s, CASILLA_CARTA);
        // Magic slots are listed as soon as they hold a card number, even without the presence
        // flag; monster slots need the flag.
        if (!banco_boca_arriba(s) && !(magia && carta)) continue;
        banco_informe("  casilla %d: %s · banderas %04x · ATK %d (+18 %d, +20 %d)", s, banco_nombre_carta(carta),
                      banco_banderas(s), banco_atk(s), banco_atk_bonus(s), duelo_casilla(ctx, s, CASILLA_BONO2));
    }
    banco_informe("  LP tuyos %d · LP de la máquina %d · fase %04x · turno %d", banco_leer_lp(0), banco_leer_lp(1),
                  banco_fase(), duelo_turno(ctx));
}

// ---- Look-ups in the mod file ----

static const ValorJson *ruta_mod(const char *ruta) {
    // Without a loaded mod document this gives nullptr, which the callers hand on to the json_
    // readers.
    return mod_ajustes.documento ? json_ruta(json_raiz(mod_ajustes.documento), ruta) : nullptr;
}

// An entry with no card number reads as 0, the same value the look-ups return for "not found".
static int32_t carta_de(const ValorJson *entrada) { return (int32_t)json_entero(json_miembro(entrada, "carta"), 0); }

static const char *plantilla_de(const ValorJson *efectos, uint32_t k) {
    return json_texto(json_miembro(json_elemento(efectos, k), "plantilla"), "");
}

// Wants a card that shows the effect by itself. Three passive effects are tolerated beside it:
// with "aura-debilitar" wanted, a card that adds "piercing" is taken and one that adds "pranthel"
// is passed over. The ATK must lie between 1000 and 3500.
uint32_t banco_efecto_mod(const char *plantilla, int sin_dioses) {
    const ValorJson *cartas = ruta_mod("efectos.cartas");
    for (uint32_t i = 0; i < json_largo(cartas); i++) {
        const ValorJson *e = json_elemento(cartas, i);
        int32_t c = carta_de(e);
        if (c < 1 || c > CARTAS_JUEGO || (sin_dioses && dioses_es_dios(c))) continue;
        DatosCarta d;
        carta_datos(&d, c);
        if (d.atk < 1000 || d.atk > 3500) continue;
        const ValorJson *efectos = json_miembro(e, "efectos");
        bool lista = false, otra = false;
        for (uint32_t k = 0; k < json_largo(efectos); k++) {
            const char *p = plantilla_de(efectos, k);
            if (!strcmp(p, plantilla)) lista = true;
            else if (strcmp(p, "immune-to-traps") && strcmp(p, "piercing") && strcmp(p, "immune-to-destruction"))
                otra = true;
        }
        if (lista && !otra) return (uint32_t)c;
    }
    return 0;
}

uint32_t banco_equipo_mod(void) {
    const ValorJson *nuevos = ruta_mod("equipos.nuevos");
    for (uint32_t i = 0; i < json_largo(nuevos); i++) {
        const ValorJson *e = json_elemento(nuevos, i);
        if (!strcmp(json_texto(json_miembro(e, "efecto"), ""), "inmune-trampas")) return (uint32_t)carta_de(e);
    }
    return 0;
}

static uint32_t por_tipo(const char *ruta, const char *tipo) {
    const ValorJson *lista = ruta_mod(ruta);
    for (uint32_t i = 0; i < json_largo(lista); i++) {
        const ValorJson *e = json_elemento(lista, i);
        // A null type matches no entry, so the result is 0.
        if (tipo && !strcmp(json_texto(json_miembro(e, "tipo"), ""), tipo)) return (uint32_t)carta_de(e);
    }
    return 0;
}
uint32_t banco_magia_mod(const char *tipo) { return por_tipo("magiasNuevas.cartas", tipo); }
uint32_t banco_trampa_mod(const char *tipo) { return por_tipo("trampasNuevas.cartas", tipo); }

// Has two modes. With a card number, the template is ignored and that card's first "destroy..." or
// listed on-summon effect is returned. With card 0, the first effect in the file with exactly that
// template is returned. A match also sets banco.carta_barrido; a failure leaves its earlier value.
const ValorJson *banco_barrido_mod(uint32_t carta, const char *plantilla) {
    const ValorJson *cartas = ruta_mod("efectos.cartas");
    for (uint32_t i = 0; i < json_largo(cartas); i++) {
        const ValorJson *e = json_elemento(cartas, i);
        if (carta && (uint32_t)carta_de(e) != carta) continue;
        const ValorJson *efectos = json_miembro(e, "efectos");
        for (uint32_t k = 0; k < json_largo(efectos); k++) {
            const char *p = plantilla_de(efectos, k);
            bool sirve = carta ? !strncmp(p, "destroy", 7) || !strcmp(p, "gorvanto-on-summon") || !strcmp(p, "kalmex-on-summon")
                               : plantilla && !strcmp(p, plantilla);
            if (sirve) {
                banco.carta_barrido = (uint32_t)carta_de(e);
                return json_elemento(efectos, k);
            }
        }
    }
    return nullptr;
}

void banco_aura_mod(void) {
    // The defaults go in first, so a mod file without the aura leaves card 0 and 2000 instead of
    // the values of an earlier call.
    banco.aura_carta = 0;
    banco.aura_cantidad = 2000;
    const ValorJson *cartas = ruta_mod("efectos.cartas");
    for (uint32_t i = 0; i < json_largo(cartas); i++) {
        const ValorJson *e = json_elemento(cartas, i), *efectos = json_miembro(e, "efectos");
        for (uint32_t k = 0; k < json_largo(efectos); k++)
            if (!strcmp(plantilla_de(efectos, k), "aura-debilitar")) {
                banco.aura_carta = (uint32_t)carta_de(e);
                banco.aura_cantidad = (int32_t)json_entero(json_miembro(json_elemento(efectos, k), "cantidad"), 2000);
                return;
            }
    }
}

uint32_t banco_toma_control_mod(int32_t minimo, int32_t maximo) {
    const ValorJson *cartas = ruta_mod("efectos.cartas");
    // The template is the outer loop, so a "pranthel" card within the ATK range is preferred to a
    // "pranthel-zero" one even when it comes later in the file.
    for (const char *buscada : {"pranthel", "pranthel-zero"})
        for (uint32_t i = 0; i < json_largo(cartas); i++) {
            const ValorJson *e = json_elemento(cartas, i), *efectos = json_miembro(e, "efectos");
            int32_t c = carta_de(e);
            if (c < 1 || c > CARTAS_JUEGO) continue;
            DatosCarta d;
            carta_datos(&d, c);
            if (d.atk < minimo || d.atk > maximo) continue;
            for (uint32_t k = 0; k < json_largo(efectos); k++)
                if (!strcmp(plantilla_de(efectos, k), buscada)) return (uint32_t)c;
        }
    return 0;
}

bool banco_lista_contiene(const ValorJson *lista, int64_t valor) {
    for (uint32_t k = 0; k < json_largo(lista); k++)
        if (json_entero(json_elemento(lista, k), -1) == valor) return true;
    return false;
}

// The result has three meanings: a positive number is a card the caller has to lay, -1 says the
// effect is already on slot s, and 0 says there is no way to show it. A card forced by BANCO_CARTA
// skips the catalogue.
int32_t banco_carta_con_efecto(int s, const char *plantilla) {
    int32_t pedida = config_entero("BANCO_CARTA", 0);
    if (pedida > 0) {
        banco_informe("  (sin «%s» en el catálogo del Oráculo: %s)", plantilla, "se usa una carta del mod que lo trae");
        return pedida;
    }
    if (oraculo_poner_efecto_casilla(s, plantilla)) return -1;
    uint32_t c = banco_efecto_mod(plantilla, 1);
    banco_informe("  (sin «%s» en el catálogo del Oráculo: %s)", plantilla,
                  c ? "se usa una carta del mod que lo trae" : "NO HAY carta del mod que lo traiga");
    return (int32_t)c;
}

// ---- Card searches ----

static void mayusculas(char *t) {
    // Changes only the letters a to z; the bytes of accented letters stay as they are.
    for (; *t; t++)
        if (*t >= 'a' && *t <= 'z') *t = (char)(*t - 'a' + 'A');
}

// The text must arrive in upper case, since only the card names are converted: "Cepo" would match
// nothing while "CEPO" can. The lowest-numbered match wins.
uint32_t banco_buscar_carta(const char *texto) {
    if (!texto || !*texto) return 0;
    char nombre[64];
    for (int c = 1; c <= CARTAS_JUEGO; c++) {
        if (carta_nombre(c, nombre, sizeof nombre, nullptr) != 0) continue;
        mayusculas(nombre);
        if (strstr(nombre, texto)) return (uint32_t)c;
    }
    return 0;
}

// Returns the lowest-numbered monster within the limits, not the strongest. The ATK limits are
// inclusive, and excluir = 0 leaves nobody out because cards start at 1.
uint32_t banco_buscar_por_atk(int32_t minimo, int32_t maximo, int32_t max_def, uint32_t excluir) {
    for (int c = 1; c <= CARTAS_JUEGO; c++) {
        if ((uint32_t)c == excluir || c == 699 || c == 700 || c == 721 || efectos_texto_carta(c)) continue;
        DatosCarta d;
        carta_datos(&d, c);
        if (d.tipo < TIPO_PRIMERO_NO_MONSTRUO && d.atk >= minimo && d.atk <= maximo && d.def <= max_def)
            return (uint32_t)c;
    }
    return 0;
}

// Each step replaces the choice before it: the first trap in the table, then the first whose name
// holds the fragment, then the card named in the settings.
uint32_t banco_buscar_trampa(void) {
    uint32_t primera = 0;
    char nombre[64];
    for (int c = 1; c <= CARTAS_JUEGO; c++) {
        DatosCarta d;
        carta_datos(&d, c);
        if (d.tipo != 21) continue;
        if (!primera) primera = (uint32_t)c;
        if (carta_nombre(c, nombre, sizeof nombre, nullptr) != 0) continue;
        mayusculas(nombre);
        if (strstr(nombre, PALABRA_TRAMPA)) {
            primera = (uint32_t)c;
            break;
        }
    }
    const char *pedida = config_texto("BANCO_TRAMPA");
    if (pedida && *pedida) {
        char t[64];
        snprintf(t, sizeof t, "%s", pedida);
        mayusculas(t);
        // This search covers all cards, not just traps. A name that matches nothing keeps the trap
        // found above.
        if (uint32_t c = banco_buscar_carta(t)) primera = c;
    }
    return primera;
}
