// Deck rules around the game's deck building (hook duelo.armar_mazos): before it, the
// shared random seed of an online duel; after it, both decks checked in an online duel,
// or the computer's deck brought within the game's own copy limits otherwise.
#include "red/reglas.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

#include "hd/medios.h"
#include "mods/duelo.h"
#include "mods/eventos.h"
#include "mods/json.h"
#include "mods/modjson.h"
#include "mods/mods.h"
#include "mods/oraculo.h"
#include "nucleo/bus.h"
#include "nucleo/memx.h"
#include "nucleo/registro.h"
#include "plataforma/config.h"
#include "red/interno.h"
#include "red/mods_red.h"
#include "red/rival/rival.h"

// Two callbacks flank the game's deck building: reglas_semilla writes the seed before it, and
// reglas_arreglar_mazo_maquina reads the finished decks from guest RAM after it. In an online duel
// the second goes through reglas_revisar_mazos, which rebuilds reglas_limite and reglas_lista,
// tests both decks against them and reports a breach without editing a card. Otherwise the
// computer's surplus copies are overwritten in place, going by reglas_limite_juego alone. The
// tables are globals that hold the last build, so the deck checks mean something only after
// reglas_limites and reglas_cargar have run.
static const char ETIQUETA[] = "mods";

uint8_t reglas_limite[REGLAS_CARTAS];
uint8_t reglas_limite_juego[723];
ReglaMazo reglas_lista[REGLAS_MAXIMO];
int reglas_cantidad;
void (*reglas_informar_rival)(uint32_t, const InfraccionMazo[2]) = rival_mazo_ilegal;

namespace {

constexpr int MAZO = PARTIDA_CARTAS_MAZO;
// 2^32 divided by the golden ratio. It is odd, so multiplying by it modulo 2^32 gives every duel
// number a different, well-spread value.
constexpr uint32_t AUREO = 0x9E3779B9u;
const char *const DIOSES[3] = {"Marvostelar", "Drelkavion", "Tolmerix"};

uint32_t azar_maquina;  // the computer-deck fix's generator, kept through the run

// Clamped to CARTAS_JUEGO..REGLAS_CARTAS - 1, so the result can index the tables of REGLAS_CARTAS
// entries: 0 active cards gives CARTAS_JUEGO, 1200 gives 999.
int cartas_en_uso(void) {
    int n = memx_cartas_activas();
    return n < CARTAS_JUEGO ? CARTAS_JUEGO : n > REGLAS_CARTAS - 1 ? REGLAS_CARTAS - 1 : n;
}

// mazo is a guest address holding 16-bit ids two bytes apart. They come back raw, so callers must
// test the range before using one as an index.
void leer_mazo(CpuContexto *ctx, uint32_t mazo, uint16_t cartas[MAZO]) {
    for (int i = 0; i < MAZO; i++) cartas[i] = (uint16_t)bus_leer16(ctx, mazo + 2u * (uint32_t)i);
}

// An empty name counts as a failure too, so a report has something to show: card 57 without a name
// becomes "#57".
void nombre_o_numero(int32_t carta, char *salida, size_t tamano) {
    if (carta_nombre(carta, salida, (int32_t)tamano, nullptr) != 0 || !salida[0]) snprintf(salida, tamano, "#%d", carta);
}

// Callers pass the result to json_largo or json_miembro untested, so those have to accept null.
const ValorJson *documento(const char *ruta) {
    return mod_ajustes.documento ? json_ruta(json_raiz(mod_ajustes.documento), ruta) : nullptr;
}

// A card id from a list item: a number, or an object with "carta".
int64_t carta_de(const ValorJson *v) {
    if (json_es_tipo(v, JSON_OBJETO)) v = json_miembro(v, "carta");
    // An item that is neither form gives 0, which the callers' range tests drop because ids start
    // at 1.
    return json_entero(v, 0);
}

void copiar(char *d, size_t n, const char *s) { snprintf(d, n, "%s", s ? s : ""); }

// The gods found by name, looked up once per load of the rules however many gods
// rules there are.
struct DiosesPorNombre {
    bool buscados;
    uint8_t marcada[REGLAS_CARTAS];
};

// One valid id in the mod's own list is enough to settle the marks; the names in DIOSES are tried
// only when there is none. A list holding just 0 and 5000 therefore falls back to the names.
void regla_dioses(ReglaMazo &r, int n, DiosesPorNombre &por_nombre) {
    r.dioses = 1;
    copiar(r.nombre_es, sizeof r.nombre_es, "Dioses Vorunios");
    copiar(r.nombre_en, sizeof r.nombre_en, "Vorunian Gods");
    bool alguna = false;
    const ValorJson *lista = documento("reglas.dioses.cartas");
    for (uint32_t i = 0; i < json_largo(lista); i++) {
        int64_t c = carta_de(json_elemento(lista, i));
        if (c >= 1 && c <= n) r.marcada[c] = 1, alguna = true;
    }
    if (alguna) return;
    if (!por_nombre.buscados) {
        por_nombre.buscados = true;
        memset(por_nombre.marcada, 0, sizeof por_nombre.marcada);
        for (int c = 1; c <= n; c++) {
            char nombre[128];
            if (carta_nombre(c, nombre, sizeof nombre, nullptr) != 0) continue;
            for (const char *d : DIOSES)
                if (!strcasecmp(nombre, d)) por_nombre.marcada[c] = 1;
        }
    }
    memcpy(r.marcada, por_nombre.marcada, sizeof r.marcada);
}

// Marks each card to which the mod document gives an effect whose plantilla is in the item's list
// and whose threshold fits. Returns false when that list is missing or empty; reglas_cargar then
// leaves the slot uncounted and reuses it for the next item.
bool regla_efecto(ReglaMazo &r, const ValorJson *item, int n) {
    const ValorJson *plantillas = json_miembro(item, "plantillas");
    if (!json_es_tipo(plantillas, JSON_LISTA) || !json_largo(plantillas)) return false;
    const ValorJson *umbral = json_miembro(item, "umbralMax");
    bool con_umbral = json_es_tipo(umbral, JSON_NUMERO);
    r.umbral_atk = con_umbral ? (int32_t)json_entero(umbral, -1) : -1;
    const char *efecto = json_texto(json_miembro(item, "efecto"), nullptr);
    const char *es = json_texto(json_ruta(item, "nombre.es"), efecto ? efecto : "?");
    copiar(r.nombre_es, sizeof r.nombre_es, es);
    // nombre_es has to be filled first: it stands in for a missing English name, after falling
    // back itself to efecto and then "?".
    copiar(r.nombre_en, sizeof r.nombre_en, json_texto(json_ruta(item, "nombre.en"), r.nombre_es));
    r.contar_magia = (uint32_t)json_bool(json_miembro(item, "contarMagia"), 0);
    uint32_t magia = 0;
    const ValorJson *cartas = documento("efectos.cartas");
    for (uint32_t i = 0; i < json_largo(cartas); i++) {
        const ValorJson *c = json_elemento(cartas, i);
        int64_t carta = json_entero(json_miembro(c, "carta"), 0);
        if (carta < 1 || carta > n) continue;
        const ValorJson *efectos = json_miembro(c, "efectos");
        for (uint32_t k = 0; k < json_largo(efectos); k++) {
            const ValorJson *e = json_elemento(efectos, k);
            const char *p = json_texto(json_miembro(e, "plantilla"), nullptr);
            if (!p) continue;
            bool en_lista = false;
            for (uint32_t j = 0; j < json_largo(plantillas) && !en_lista; j++) {
                const char *q = json_texto(json_elemento(plantillas, j), nullptr);
                en_lista = q && !strcmp(p, q);
            }
            if (!en_lista) continue;
            // With umbralMax 1500 an effect at 1500 is marked and one at 1501 is not. An effect
            // without umbralAtk reads as 0.
            if (con_umbral && json_entero(json_miembro(e, "umbralAtk"), 0) > json_entero(umbral, 0)) continue;
            r.marcada[carta] = 1;
            int64_t m = json_entero(json_miembro(e, "magia"), 0);
            if (!magia && m >= 1 && m <= n) magia = (uint32_t)m;
        }
    }
    // The spell is marked like the other cards, so its copies count toward the same maximum. An id
    // taken from the first matching effect that has a valid one wins; the item's magia name is
    // searched only while none was found.
    if (r.contar_magia) {
        const char *nombre = json_texto(json_miembro(item, "magia"), nullptr);
        for (int c = 1; !magia && nombre && *nombre && c <= n; c++)
            if (reglas_nombre_igual(c, nombre)) magia = (uint32_t)c;
        if (magia) r.marcada[magia] = 1;
        r.magia = magia;
    }
    return true;
}

}  // namespace

// ---- Limits ----

int reglas_limites_juego(CpuContexto *ctx) {
    // Filled before the version test, so an early return leaves 3 for every card and not the
    // limits of an earlier build.
    memset(reglas_limite_juego, 3, sizeof reglas_limite_juego);
    if (!ctx || bus_leer32(ctx, JUEGO_VERSION) != VERSION_CON_LIMITADAS) return 0;
    uint32_t d = bus_leer8(ctx, JUEGO_LIMITE_DEFECTO);
    uint8_t defecto = d >= 1 && d <= 3 ? (uint8_t)d : 3;
    memset(reglas_limite_juego, defecto, sizeof reglas_limite_juego);
    bool bajada = false;
    for (int i = 0; i < JUEGO_LIMITADAS_CANTIDAD; i++) {
        uint32_t v = bus_leer16(ctx, JUEGO_LIMITADAS + 2u * (uint32_t)i);
        // Entries hold the card id plus 31452, so 31453 is card 1. Values outside the game's
        // cards, such as 0, are skipped.
        if (v < 31453 || v > 31452 + CARTAS_JUEGO) continue;
        // The first 50 entries allow 1 copy, the rest 2. A limit only goes down, so a card in both
        // parts stays at 1, as does any card when the default is 1.
        uint8_t limite = i < 50 ? 1 : 2, &l = reglas_limite_juego[v - 31452];
        if (limite < l) l = limite, bajada = true;
    }
    // Nonzero when some card is held below 3. On 0 reglas_limites keeps its own table of 3s and
    // the computer's deck is left alone.
    return defecto < 3 || bajada;
}

// Starts at 3 copies and applies the game's limits, then the banlist. Each stage can only tighten
// the one before: a card the game holds to 1 stays at 1 even if limite2 names it.
void reglas_limites(CpuContexto *ctx) {
    memset(reglas_limite, 3, sizeof reglas_limite);
    if (reglas_limites_juego(ctx)) {
        memcpy(reglas_limite + 1, reglas_limite_juego + 1, CARTAS_JUEGO);
        uint32_t d = bus_leer8(ctx, JUEGO_LIMITE_DEFECTO);
        // Cards CARTAS_JUEGO + 1 to 999 cannot appear in the game's list, so they take only its
        // default.
        if (d >= 1 && d <= 3) memset(reglas_limite + CARTAS_JUEGO + 1, (int)d, REGLAS_CARTAS - 1 - CARTAS_JUEGO);
    }
    const ValorJson *b = documento("economia.banlist");
    if (!json_bool(json_miembro(b, "activo"), 0)) return;
    int64_t defecto = json_entero(json_miembro(b, "limitePorDefecto"), 3);
    // Only 1 and 2 change anything: 3 is already the ceiling, and 0 is ignored, so this table
    // never forbids a card outright.
    if (defecto == 1 || defecto == 2)
        for (uint8_t &l : reglas_limite)
            if (l > defecto) l = (uint8_t)defecto;
    for (int tope = 1; tope <= 2; tope++) {
        const ValorJson *lista = json_miembro(b, tope == 1 ? "limite1" : "limite2");
        for (uint32_t i = 0; i < json_largo(lista); i++) {
            int64_t c = carta_de(json_elemento(lista, i));
            if (c >= 1 && c < REGLAS_CARTAS && reglas_limite[c] > tope) reglas_limite[c] = (uint8_t)tope;
        }
    }
}

// ---- The launcher's rule set ----

int reglas_nombre_igual(int32_t carta, const char *nombre) {
    char n[128];
    return nombre && carta_nombre(carta, n, sizeof n, nullptr) == 0 && !strcasecmp(n, nombre);
}

// The count is zeroed first, so a missing or unreadable RED_REGLAS leaves no rules instead of
// those of an earlier load.
void reglas_cargar(void) {
    reglas_cantidad = 0;
    const char *texto = config_texto("RED_REGLAS");
    if (!texto || !*texto) return;
    char error[200] = "";
    DocumentoJson *doc = json_leer_texto(texto, strlen(texto), error, sizeof error);
    const ValorJson *raiz = doc ? json_raiz(doc) : nullptr;
    if (!json_es_tipo(raiz, JSON_LISTA)) {
        REG(1, "reglas de mazo en línea: no se entienden (%s)", doc ? "no es una lista" : error);
        json_liberar(doc);
        return;
    }
    int n = cartas_en_uso();
    static DiosesPorNombre por_nombre;
    // The object is static; without this, a later load would reuse marks made from the names of an
    // earlier one.
    por_nombre.buscados = false;
    for (uint32_t i = 0; i < json_largo(raiz) && reglas_cantidad < REGLAS_MAXIMO; i++) {
        const ValorJson *item = json_elemento(raiz, i);
        const char *tipo = json_texto(json_miembro(item, "tipo"), "");
        int64_t maximo = json_entero(json_miembro(item, "max"), -1);
        // A missing max reads as -1 and drops the rule, while 0 is valid and bars every marked
        // card.
        if (maximo < 0 || maximo > INT32_MAX) continue;
        ReglaMazo &r = reglas_lista[reglas_cantidad];
        // The slot may still hold marks from an earlier load or from an item rejected just before.
        memset(&r, 0, sizeof r);
        r.maximo = (int32_t)maximo;
        r.umbral_atk = -1;
        if (!strcmp(tipo, "dioses")) regla_dioses(r, n, por_nombre);
        else if (strcmp(tipo, "efecto") != 0 || !regla_efecto(r, item, n)) continue;
        reglas_cantidad++;
    }
    json_liberar(doc);
    REG(2, "reglas de mazo de Ranked/torneo: %d%s", reglas_cantidad,
        oraculo_activo() ? " (con el Oráculo sólo la de Dioses: los efectos son por copia)" : "");
}

// ---- Checking one deck ----

int reglas_revisar_limites(CpuContexto *ctx, uint32_t mazo, InfraccionMazo *s) {
    // Breaches have an order: too many copies, then an unknown card, then a wrong card count. Only
    // the first found is reported.
    memset(s, 0, sizeof *s);
    uint16_t cartas[MAZO];
    leer_mazo(ctx, mazo, cartas);
    int n = cartas_en_uso(), contadas = 0;
    uint32_t desconocida = 0;
    uint8_t copias[REGLAS_CARTAS] = {};
    // Id 0 is neither counted nor unknown; it shows up as a missing card, so one 0 among valid ids
    // leaves contadas at MAZO - 1.
    for (uint16_t c : cartas) {
        if (c >= 1 && c <= n) copias[c]++, contadas++;
        else if (c > n && !desconocida) desconocida = c;
    }
    // The card furthest over its limit is reported: 3 copies at limit 1 (excess 2) beat 3 at limit
    // 2 (excess 1). The strict comparison leaves a tie to the earlier card in the deck.
    int peor = 0, exceso = 0;
    for (uint16_t c : cartas)
        if (c >= 1 && c <= n && copias[c] - reglas_limite[c] > exceso) exceso = copias[c] - reglas_limite[c], peor = c;
    if (peor) {
        char nombre[128];
        nombre_o_numero(peor, nombre, sizeof nombre);
        *s = InfraccionMazo{(uint32_t)peor, copias[peor], reglas_limite[peor], {}, {}};
        snprintf(s->detalle_es, sizeof s->detalle_es, "%d copias de %s; el límite es %d", copias[peor], nombre,
                 reglas_limite[peor]);
        snprintf(s->detalle_en, sizeof s->detalle_en, "%d copies of %s; the limit is %d", copias[peor], nombre,
                 reglas_limite[peor]);
        return 1;
    }
    if (desconocida) {
        s->carta = desconocida;
        snprintf(s->detalle_es, sizeof s->detalle_es, "una carta que no existe en este mod, la n.º %u", desconocida);
        snprintf(s->detalle_en, sizeof s->detalle_en, "a card that does not exist in this mod, no. %u", desconocida);
        return 1;
    }
    if (contadas != MAZO) {
        s->copias = (uint32_t)contadas;
        s->limite = MAZO;
        snprintf(s->detalle_es, sizeof s->detalle_es, "tiene %d cartas y deben ser %d", contadas, MAZO);
        snprintf(s->detalle_en, sizeof s->detalle_en, "it has %d cards and it must have %d", contadas, MAZO);
        return 1;
    }
    return 0;
}

// Reports the first broken rule in list order. Copies count singly, so three of one marked card
// add 3, and a deck exactly at the maximum passes.
int reglas_revisar_reglas(CpuContexto *ctx, uint32_t mazo, InfraccionMazo *s) {
    memset(s, 0, sizeof *s);
    uint16_t cartas[MAZO];
    leer_mazo(ctx, mazo, cartas);
    bool oraculo = oraculo_activo() != 0;
    for (int k = 0; k < reglas_cantidad; k++) {
        const ReglaMazo &r = reglas_lista[k];
        if (oraculo && !r.dioses) continue;
        int marcadas = 0, primera = 0;
        for (uint16_t c : cartas)
            if (c >= 1 && c < REGLAS_CARTAS && r.marcada[c]) marcadas++, primera = primera ? primera : c;
        if (marcadas <= r.maximo) continue;
        // Each marked card once, in deck order, " xN" for repeats, up to 96 bytes.
        char lista[96] = "";
        size_t largo = 0;
        for (int i = 0; i < MAZO; i++) {
            uint16_t c = cartas[i];
            if (c < 1 || c >= REGLAS_CARTAS || !r.marcada[c]) continue;
            bool antes = false;
            for (int j = 0; j < i && !antes; j++) antes = cartas[j] == c;
            if (antes) continue;
            int veces = 0;
            for (uint16_t d : cartas) veces += d == c;
            char nombre[128], pieza[160];
            nombre_o_numero(c, nombre, sizeof nombre);
            int m = veces > 1 ? snprintf(pieza, sizeof pieza, "%s%s x%d", largo ? ", " : "", nombre, veces)
                              : snprintf(pieza, sizeof pieza, "%s%s", largo ? ", " : "", nombre);
            // A piece that does not fit ends the list, so names are never cut here; marcadas still
            // gives the full count.
            if (m < 0 || largo + (size_t)m >= sizeof lista) break;
            memcpy(lista + largo, pieza, (size_t)m + 1);
            largo += (size_t)m;
        }
        *s = InfraccionMazo{(uint32_t)primera, (uint32_t)marcadas, (uint32_t)r.maximo, {}, {}};
        if (r.dioses) {
            snprintf(s->detalle_es, sizeof s->detalle_es, "%d Dioses Vorunios (%s); en Ranked y torneos el máximo es %d",
                     marcadas, lista, r.maximo);
            snprintf(s->detalle_en, sizeof s->detalle_en,
                     "%d Vorunian Gods (%s); the limit in Ranked and tournaments is %d", marcadas, lista, r.maximo);
        } else {
            snprintf(s->detalle_es, sizeof s->detalle_es, "%d con el efecto de %s (%s); en Ranked y torneos el máximo es %d",
                     marcadas, r.nombre_es, lista, r.maximo);
            snprintf(s->detalle_en, sizeof s->detalle_en,
                     "%d with the %s effect (%s); the limit in Ranked and tournaments is %d", marcadas, r.nombre_en, lista,
                     r.maximo);
        }
        return 1;
    }
    return 0;
}

// Both decks are checked even if the first fails, so the mask can be 3. The || matters:
// reglas_revisar_reglas clears its report on entry and would wipe a breach found by
// reglas_revisar_limites.
void reglas_revisar_mazos(CpuContexto *ctx) {
    if (!config_bool("RED_REVISAR_MAZOS", 1)) return;
    reglas_limites(ctx);
    reglas_cargar();
    InfraccionMazo r[2];
    uint32_t mascara = 0;
    for (int p = 0; p < 2; p++)
        if (reglas_revisar_limites(ctx, DUELO_MAZOS[p], &r[p]) || reglas_revisar_reglas(ctx, DUELO_MAZOS[p], &r[p]))
            mascara |= 1u << p;
    REG(2, "duelo en línea: mazos revisados (jugador 1 %s, jugador 2 %s)", mascara & 1 ? r[0].detalle_es : "bien",
        mascara & 2 ? r[1].detalle_es : "bien");
    if (!mascara) return;
    if (red_rol()) red_reportar_mazo_ilegal(mascara, r);
    else reglas_informar_rival(mascara, r);
}

// ---- The hook ----

void reglas_iniciar(void) {
    azar_maquina = 0;
    gancho_registrar("duelo.armar_mazos", reglas_semilla, reglas_arreglar_mazo_maquina);
}

// Both machines (and every spectator) derive the room value alone; the room's duel
// counter gives a second duel in the same room another seed.
uint32_t reglas_semilla(CpuContexto *ctx) {
    uint32_t v = red_valor_sala();
    if (!v) return 0;
    // Evaluates as (++duelos_sala * AUREO) ^ v in 32 bits: duel 1 gives 0x9E3779B9 ^ v, duel 2
    // gives 0x3C6EF372 ^ v. The machines must count the same duels, or their seeds part.
    uint32_t semilla = ++red.duelos_sala * AUREO ^ v;
    bus_escribir32(ctx, JUEGO_SEMILLA, semilla);
    REG(2, "duelo en línea: semilla del azar %08X (duelo %u de la sala)", semilla, red.duelos_sala);
    return 0;
}

// The online cases must return before the edit below: its draws depend on the local frame counter,
// so machines sharing a duel could end up with different decks.
uint32_t reglas_arreglar_mazo_maquina(CpuContexto *ctx) {
    if (red_rol()) {
        reglas_revisar_mazos(ctx);
        return 0;
    }
    if (rival_mazos_en_maquina(ctx)) {
        if (rival_jugador()) reglas_revisar_mazos(ctx);
        return 0;
    }
    if (!reglas_limites_juego(ctx)) return 0;
    // Card ids come from guest RAM: only 1..722 have a limit, only 1..720 a weight.
    uint16_t mazo[MAZO];
    leer_mazo(ctx, DUELO_MAZOS[1], mazo);
    uint8_t copias[CARTAS_JUEGO + 1] = {};
    for (uint16_t c : mazo) {
        if (c >= 1 && c <= CARTAS_JUEGO) copias[c]++;
        azar_maquina = azar_maquina * 31 + c;
    }
    azar_maquina ^= (uint32_t)mods_cuadro_contador;
    uint16_t peso[MAQUINA_PESOS_CARTAS];
    for (int k = 0; k < MAQUINA_PESOS_CARTAS; k++) peso[k] = (uint16_t)bus_leer16(ctx, MAQUINA_PESOS + 2u * (uint32_t)k);
    int cambiadas = 0;
    for (int i = 0; i < MAZO; i++) {
        uint16_t c = mazo[i];
        // copias falls with each swap, so the earliest copies go and the last stay: of 3 copies at
        // limit 1, the first two are replaced.
        if (c < 1 || c > CARTAS_JUEGO || copias[c] <= reglas_limite_juego[c]) continue;
        uint32_t total = 0;
        // Entry k belongs to card k + 1. The total is recomputed for each swap because the last
        // one changed copias; the card being replaced is over its limit and so cannot be drawn.
        for (int k = 0; k < MAQUINA_PESOS_CARTAS; k++)
            if (copias[k + 1] < reglas_limite_juego[k + 1]) total += peso[k];
        uint16_t nueva = 0;
        if (total) {
            azar_maquina = azar_maquina * 1103515245u + 12345u;
            // The low bits of this kind of generator repeat quickly, hence the shift. The first
            // running sum above r wins: with weights 10, 0 and 30, r = 9 takes the first card, r =
            // 10 the third, and the weight of 0 is never drawn.
            uint32_t r = (azar_maquina >> 8) % total, suma = 0;
            for (int k = 0; k < MAQUINA_PESOS_CARTAS && !nueva; k++) {
                if (copias[k + 1] >= reglas_limite_juego[k + 1]) continue;
                suma += peso[k];
                if (suma > r) nueva = (uint16_t)(k + 1);
            }
        } else {
            // With no weight to draw from, the first card of the deck with room gets another copy.
            // If there is none, the slot keeps its card.
            for (uint16_t d : mazo)
                if (d >= 1 && d <= CARTAS_JUEGO && copias[d] < reglas_limite_juego[d]) {
                    nueva = d;
                    break;
                }
        }
        if (!nueva) continue;
        mazo[i] = nueva;
        bus_escribir16(ctx, DUELO_MAZOS[1] + 2u * (uint32_t)i, nueva);
        copias[c]--;
        copias[nueva]++;
        cambiadas++;
    }
    if (cambiadas) REG(2, "mazo de la máquina: %d copia(s) por encima del límite cambiadas por otras de su mazo", cambiadas);
    return 0;
}
