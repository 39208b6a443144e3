/*
 * Turns a JSON description of a duel into a DueloSintetico and, separately, copies a game
 * executable into a context's RAM. duelo_leer_descripcion parses a file and passes its root to
 * duelo_leer_descripcion_valor, which sets up a base duel and then lets one reader per section
 * overlay the members that are present. The readers share one Lector, whose first error turns its
 * later reads into no-ops, so they seldom test for failure themselves. That error text is the
 * result, empty on success; after an error the duel may be half filled and must not be used.
 */
#include "pruebas/comun/duelo_descripcion.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "mods/duelo.h"
#include "mods/json.h"

namespace {

struct Lector {
    // Keeps the first failure: entero, lista and objeto return at once when it is set, so a
    // follow-on problem cannot replace the message that names the real cause.
    std::string error;
    // Booleans are accepted and read through the same numero member. *x may already hold the
    // rejected value when the range check fails, so use it only after a true result.
    bool entero(const ValorJson *v, const std::string &donde, int64_t minimo, int64_t maximo, int64_t *x) {
        if (!error.empty()) return false;
        if (!json_es_tipo(v, JSON_NUMERO) && !json_es_tipo(v, JSON_BOOL)) {
            error = donde + ": se esperaba un número";
            return false;
        }
        *x = v->numero;
        if (*x < minimo || *x > maximo) {
            error = donde + ": " + std::to_string(*x) + " fuera de " + std::to_string(minimo) + ".." + std::to_string(maximo);
            return false;
        }
        return true;
    }
    // An optional member at a field's width; signed fields take negative values too.
    template <typename T> void campo(const ValorJson *o, const char *clave, const std::string &donde, T *destino,
                                     int ancho = sizeof(T), bool con_signo = false) {
        const ValorJson *v = json_miembro(o, clave);
        // A missing member is no error; the destination keeps the value from the base duel or from
        // an earlier item.
        if (!v) return;
        int64_t bits = 8 * ancho, x;
        // Two bytes give 0..65535, or -32768..65535 when signed, so -1 and 65535 are both accepted
        // for the same bits. ancho must stay below 8, since shifting by 64 is undefined.
        int64_t minimo = con_signo ? -(1ll << (bits - 1)) : 0, maximo = (1ll << bits) - 1;
        if (entero(v, donde + "." + clave, minimo, maximo, &x)) *destino = (T)x;
    }
    // Null means either a missing member or a failure; only error tells them apart. maximo is what
    // protects callers that use the position as an array index.
    const ValorJson *lista(const ValorJson *o, const char *clave, uint32_t maximo = UINT32_MAX) {
        const ValorJson *v = json_miembro(o, clave);
        if (!v || !error.empty()) return nullptr;
        if (!json_es_tipo(v, JSON_LISTA)) error = std::string(clave) + ": se esperaba una lista";
        else if (json_largo(v) > maximo) error = std::string(clave) + ": más de " + std::to_string(maximo) + " elementos";
        return error.empty() ? v : nullptr;
    }
    const ValorJson *objeto(const ValorJson *v, const std::string &donde) {
        if (!error.empty()) return nullptr;
        if (!json_es_tipo(v, JSON_OBJETO)) error = donde + ": se esperaba un objeto";
        return error.empty() ? v : nullptr;
    }
    // Each item of a list of objects keyed by an index member in minimo..maximo.
    template <typename F>
    void por_item(const ValorJson *raiz, const char *clave, const char *indice, int64_t minimo, int64_t maximo, F f) {
        // The index comes from the item, not from its position in the list, and is checked before
        // f runs, so f can use it on an array directly. Items may come in any order, and a
        // repeated index calls f again.
        const ValorJson *l = lista(raiz, clave);
        for (uint32_t i = 0; i < json_largo(l) && error.empty(); i++) {
            std::string donde = std::string(clave) + "[" + std::to_string(i) + "]";
            const ValorJson *o = objeto(json_elemento(l, i), donde);
            int64_t x;
            if (o && entero(json_miembro(o, indice), donde + "." + indice, minimo, maximo, &x)) f(o, donde, (int)x);
        }
    }
    // A list of bytes or words into an array.
    template <typename T> void bytes(const ValorJson *o, const char *clave, T *destino, uint32_t n) {
        // A list longer than n is refused before anything is written; a shorter one leaves the
        // tail of the array as it was.
        const ValorJson *l = lista(o, clave, n);
        for (uint32_t i = 0; i < json_largo(l); i++) {
            int64_t x;
            if (entero(json_elemento(l, i), std::string(clave) + "[" + std::to_string(i) + "]", 0,
                       (1ll << (8 * sizeof(T))) - 1, &x))
                destino[i] = (T)x;
        }
    }
};

static void leer_casillas(Lector &l, const ValorJson *raiz, DueloSintetico &d) {
    l.por_item(raiz, "casillas", "s", 0, DUELO_CANTIDAD_CASILLAS - 1, [&](const ValorJson *o, const std::string &donde, int s) {
        CasillaSintetica &k = d.casillas[s];
        l.campo(o, "objeto", donde, &k.objeto);
        l.campo(o, "entrada", donde, &k.entrada);
        l.campo(o, "carta", donde, &k.carta);
        l.campo(o, "atk", donde, &k.atk);
        l.campo(o, "def", donde, &k.def);
        // The explicit width of 2 sets the accepted range whatever the member's own type is.
        l.campo(o, "bono", donde, &k.bono, 2, true);
        l.campo(o, "bono2", donde, &k.bono2, 2, true);
        l.campo(o, "banderas", donde, &k.banderas);
    });
    l.por_item(raiz, "objetos", "s", 0, DUELO_CANTIDAD_CASILLAS - 1, [&](const ValorJson *o, const std::string &donde, int s) {
        l.campo(o, "color", donde, &d.objetos[s].color);
        l.campo(o, "casilla", donde, &d.objetos[s].casilla);
        l.campo(o, "entrada", donde, &d.objetos[s].entrada);
    });
}

static void leer_mazo(Lector &l, const ValorJson *raiz, DueloSintetico &d) {
    l.por_item(raiz, "mazo", "e", 0, DUELO_CANTIDAD_ENTRADAS - 1, [&](const ValorJson *o, const std::string &donde, int e) {
        EntradaSintetica &m = d.mazo[e];
        l.campo(o, "carta", donde, &m.carta);
        l.campo(o, "indice", donde, &m.indice);
        l.campo(o, "marca", donde, &m.marca);
        l.campo(o, "origen", donde, &m.origen);
        l.campo(o, "cambiada", donde, &m.cambiada);
    });
}

// Here the position in the list is the player or side, with no index member. To describe only the
// second one, the first must be given as an empty object, which changes nothing.
static void leer_jugadores_lados(Lector &l, const ValorJson *raiz, DueloSintetico &d) {
    const ValorJson *lista = l.lista(raiz, "jugadores", 2);
    for (uint32_t p = 0; p < json_largo(lista); p++) {
        std::string donde = "jugadores[" + std::to_string(p) + "]";
        const ValorJson *o = l.objeto(json_elemento(lista, p), donde);
        // A null object means error is already set, so the sections skipped by returning would
        // have read nothing.
        if (!o) return;
        l.campo(o, "lp", donde, &d.jugadores[p].lp);
        l.campo(o, "robadas", donde, &d.jugadores[p].robadas);
        l.bytes(o, "mano", d.jugadores[p].mano, MANO_POSICIONES);
    }
    lista = l.lista(raiz, "lados", 2);
    for (uint32_t p = 0; p < json_largo(lista); p++) {
        std::string donde = "lados[" + std::to_string(p) + "]";
        const ValorJson *o = l.objeto(json_elemento(lista, p), donde);
        // The table supplies the JSON names, and a name's place in it is also its index in
        // d.lados[p]; reordering one without the other would send values to the wrong field.
        for (int c = 0; o && c < LADO_CAMPOS; c++) l.campo(o, DUELO_CAMPOS_LADO[c].nombre, donde, &d.lados[p][c]);
    }
    // The two-dimensional table is given as one flat list in memory order.
    l.bytes(raiz, "tablaMano", &d.tabla_mano[0][0], 2 * MANO_POSICIONES);
    l.bytes(raiz, "marcos", d.marcos, CARTAS_JUEGO);
}

static void leer_globales(Lector &l, const ValorJson *raiz, DueloSintetico &d) {
    const ValorJson *v = json_miembro(raiz, "globales");
    if (!v || !l.objeto(v, "globales")) return;
    for (uint32_t i = 0; i < v->cantidad && l.error.empty(); i++) {
        // Walks the members present rather than the known names, so a misspelt global is reported;
        // the other sections ignore members they do not know.
        int g = duelo_buscar_global(v->claves[i]);
        if (g < 0) {
            l.error = std::string("globales: campo desconocido ") + v->claves[i];
            return;
        }
        const CampoDuelo &c = DUELO_GLOBALES[g];
        int64_t x, bits = 8 * c.ancho;
        // The mask stores a negative value at the field's own width: -1 in a signed 2-byte field
        // becomes 0xFFFF, not 0xFFFFFFFF.
        if (l.entero(v->items[i], std::string("globales.") + c.nombre, c.con_signo ? -(1ll << (bits - 1)) : 0,
                     (1ll << bits) - 1, &x))
            d.globales[g] = (uint32_t)x & (uint32_t)((1ll << bits) - 1);
    }
}

static void leer_partida(Lector &l, const ValorJson *raiz, DueloSintetico &d) {
    const ValorJson *o = json_miembro(raiz, "partida");
    if (!o || !l.objeto(o, "partida")) return;
    l.bytes(o, "mazo", d.partida_mazo, PARTIDA_CARTAS_MAZO);
    l.bytes(o, "identidad", d.identidad, IDENTIDAD_BYTES);
    l.campo(o, "estrellas", "partida", &d.estrellas);
    const ValorJson *lista = l.lista(o, "poseidas");
    for (uint32_t i = 0; i < json_largo(lista); i++) {
        std::string donde = "partida.poseidas[" + std::to_string(i) + "]";
        const ValorJson *par = json_elemento(lista, i);
        int64_t c, n;
        // Setting error here makes the entero calls below return false, so the function leaves
        // with this message.
        if (json_largo(par) != 2 || !json_es_tipo(par, JSON_LISTA)) l.error = donde + ": se esperaba [carta, copias]";
        if (!l.entero(json_elemento(par, 0), donde, 1, CARTAS_JUEGO, &c) || !l.entero(json_elemento(par, 1), donde, 0, 255, &n))
            return;
        // Indexed by card number, which starts at 1. A card listed twice keeps its last count.
        d.poseidas[c] = (uint8_t)n;
    }
    lista = l.lista(o, "historia");
    for (uint32_t i = 0; i < json_largo(lista); i++) {
        int64_t n;
        // Each number names one bit, counted from the top of each byte: 10 gives byte 1 and mask
        // 0x80 >> 2 = 0x20. Bits are only ever added, so duplicates do no harm and bits of the
        // base duel stay set.
        if (l.entero(json_elemento(lista, i), "partida.historia[" + std::to_string(i) + "]", 0,
                     DUELO_SINTETICO_HISTORIA - 1, &n))
            d.historia[n >> 3] |= (uint8_t)(0x80 >> (n & 7));
    }
}

// Edits cards by unpacking their packed statistics, replacing the members given and handing
// everything to d.carta, so an item that names only "atk" keeps the card's other values.
static void leer_cartas(Lector &l, const ValorJson *raiz, DueloSintetico &d) {
    l.por_item(raiz, "cartas", "carta", 1, CARTAS_JUEGO, [&](const ValorJson *o, const std::string &donde, int c) {
        // count comes first because operator[] would insert an entry for a card that is not there
        // yet.
        CartaSintetica k = d.cartas.count(c) ? d.cartas[c] : CartaSintetica{};
        EstadisticaCarta e = duelo_decodificar_estadistica(k.estadistica);
        int64_t x;
        // Each row fills exactly one of the two pointers, according to the signedness of its
        // target; the loop uses that to choose where to store.
        struct { const char *clave; int32_t *entero; uint32_t *natural; int64_t maximo; } campos[] = {
            {"atk", &e.atk, nullptr, 5110}, {"def", &e.def, nullptr, 5110}, {"tipo", nullptr, &e.tipo, 31},
            {"guardian1", nullptr, &e.guardian1, 15}, {"guardian2", nullptr, &e.guardian2, 15},
        };
        for (auto &f : campos)
            if (const ValorJson *v = json_miembro(o, f.clave))
                if (l.entero(v, donde + "." + f.clave, 0, f.maximo, &x)) {
                    // 1200 passes and 1205 is refused, since the last digit could not be stored.
                    if (f.entero && x % 10) l.error = donde + "." + f.clave + ": la tabla guarda múltiplos de 10";
                    if (f.entero) *f.entero = (int32_t)x;
                    else *f.natural = (uint32_t)x;
                }
        // Level is the low half of the byte and attribute the high half: attribute 3 with level 7
        // is 0x37. Splitting them lets an item change one and keep the other.
        uint32_t nivel = k.nivel_atributo & 15, atributo = k.nivel_atributo >> 4;
        if (const ValorJson *v = json_miembro(o, "nivel"))
            if (l.entero(v, donde + ".nivel", 0, 15, &x)) nivel = (uint32_t)x;
        if (const ValorJson *v = json_miembro(o, "atributo"))
            if (l.entero(v, donde + ".atributo", 0, 15, &x)) atributo = (uint32_t)x;
        d.carta(c, e, (uint8_t)(atributo << 4 | nivel));
    });
    const ValorJson *a = json_miembro(raiz, "ataque");
    if (a && l.objeto(a, "ataque")) {
        l.campo(a, "atacante", "ataque", &d.atacante);
        l.campo(a, "defensor", "ataque", &d.atacado);
    }
}

}  // namespace

// *d is replaced whole, not merged with its earlier content, but stays untouched when the root is
// not an object.
std::string duelo_leer_descripcion_valor(const ValorJson *raiz, DueloSintetico *d) {
    Lector l;
    if (l.objeto(raiz, "la descripción")) {
        *d = json_bool(json_miembro(raiz, "vacio"), 0) ? DueloSintetico::vacio() : DueloSintetico();
        leer_cartas(l, raiz, *d);  // first: stats a slot or entry below may rely on
        leer_casillas(l, raiz, *d);
        leer_mazo(l, raiz, *d);
        leer_jugadores_lados(l, raiz, *d);
        leer_globales(l, raiz, *d);
        leer_partida(l, raiz, *d);
    }
    return l.error;
}

// json is a path, not JSON text; it also prefixes the error messages.
std::string duelo_leer_descripcion(const char *json, DueloSintetico *d) {
    char error[512];
    DocumentoJson *doc = json_leer_archivo(json, error, sizeof error);
    if (!doc) return std::string(json) + ": " + error;
    // The document is freed only after this call, because the readers walk its nodes directly; the
    // returned string is independent of it.
    std::string e = duelo_leer_descripcion_valor(json_raiz(doc), d);
    json_liberar(doc);
    return e.empty() ? "" : std::string(json) + ": " + e;
}

// Loads the program image but sets no register except the stack pointer, so the caller must choose
// where to run. On a false result ctx is unchanged.
bool juego_cargar_en_ram(CpuContexto *ctx, const char *ruta) {
    FILE *f = fopen(ruta, "rb");
    if (!f) return false;
    std::vector<uint8_t> exe;
    uint8_t b[65536];
    for (size_t n; (n = fread(b, 1, sizeof b, f)) > 0;) exe.insert(exe.end(), b, b + n);
    // fread returns 0 at the end and on an error alike; ferror keeps a partly read file from being
    // loaded.
    bool leido = !ferror(f);
    fclose(f);
    if (!leido || exe.size() < 0x800) return false;
    uint32_t dir, tamano;
    memcpy(&dir, exe.data() + 0x18, 4);
    memcpy(&tamano, exe.data() + 0x1C, 4);
    // The mask keeps the low 21 bits of the address, so 0x80010000 lands at offset 0x10000. The
    // sums are widened first, since a huge tamano could wrap in 32 bits and pass the check.
    if (exe.size() < 0x800 + (size_t)tamano || (dir & 0x1FFFFF) + (uint64_t)tamano > RAM_TAMANO) return false;
    memcpy(ctx->ram + (dir & 0x1FFFFF), exe.data() + 0x800, tamano);
    ctx->r[CPU_SP] = 0x801FFF00u;
    return true;
}
