// tessarn-duelo: the game's duel-state records in a 2 MB guest RAM image, with the
// synthetic-duel fixture's code (pruebas/comun/duelo_sintetico.h).
//   escribir DUELO.json RAM.bin  a duel description to a RAM image: the fixture's
//                                default duel, changed by what the description gives
//                                ("vacio": true starts from all-zero records)
//   volcar RAM.bin               every record as one JSON object, with derived values
// Keys of both: casillas, mazo, jugadores, lados, globales, partida, cartas, ataque,
// plus objetos (the fixture's display-object pool), tablaMano and marcos; volcar adds
// per slot lado, ocupada, indiceEntrada, clave, atkEfectivo, defEfectivo,
// casillaObjeto, per player preparado, manoCasillas and estadisticas, which escribir
// ignores (cards 1..722 only: a 2 MB image has no moved tables). The output of volcar
// given to escribir rebuilds the same image.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "mods/duelo.h"
#include "mods/json.h"
#include "nucleo/memx.h"
#include "pruebas/comun/duelo_sintetico.h"

static int fallar(const std::string &m) {
    fprintf(stderr, "tessarn-duelo: %s\n", m.c_str());
    return 1;
}

// ---- Description to builder ----

struct Lector {
    std::string error;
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
        if (!v) return;
        int64_t bits = 8 * ancho, x;
        int64_t minimo = con_signo ? -(1ll << (bits - 1)) : 0, maximo = (1ll << bits) - 1;
        if (entero(v, donde + "." + clave, minimo, maximo, &x)) *destino = (T)x;
    }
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

static void leer_jugadores_lados(Lector &l, const ValorJson *raiz, DueloSintetico &d) {
    const ValorJson *lista = l.lista(raiz, "jugadores", 2);
    for (uint32_t p = 0; p < json_largo(lista); p++) {
        std::string donde = "jugadores[" + std::to_string(p) + "]";
        const ValorJson *o = l.objeto(json_elemento(lista, p), donde);
        if (!o) return;
        l.campo(o, "lp", donde, &d.jugadores[p].lp);
        l.campo(o, "robadas", donde, &d.jugadores[p].robadas);
        l.bytes(o, "mano", d.jugadores[p].mano, MANO_POSICIONES);
    }
    lista = l.lista(raiz, "lados", 2);
    for (uint32_t p = 0; p < json_largo(lista); p++) {
        std::string donde = "lados[" + std::to_string(p) + "]";
        const ValorJson *o = l.objeto(json_elemento(lista, p), donde);
        for (int c = 0; o && c < LADO_CAMPOS; c++) l.campo(o, DUELO_CAMPOS_LADO[c].nombre, donde, &d.lados[p][c]);
    }
    l.bytes(raiz, "tablaMano", &d.tabla_mano[0][0], 2 * MANO_POSICIONES);
    l.bytes(raiz, "marcos", d.marcos, CARTAS_JUEGO);
}

static void leer_globales(Lector &l, const ValorJson *raiz, DueloSintetico &d) {
    const ValorJson *v = json_miembro(raiz, "globales");
    if (!v || !l.objeto(v, "globales")) return;
    for (uint32_t i = 0; i < v->cantidad && l.error.empty(); i++) {
        int g = duelo_buscar_global(v->claves[i]);
        if (g < 0) {
            l.error = std::string("globales: campo desconocido ") + v->claves[i];
            return;
        }
        const CampoDuelo &c = DUELO_GLOBALES[g];
        int64_t x, bits = 8 * c.ancho;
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
        if (json_largo(par) != 2 || !json_es_tipo(par, JSON_LISTA)) l.error = donde + ": se esperaba [carta, copias]";
        if (!l.entero(json_elemento(par, 0), donde, 1, CARTAS_JUEGO, &c) || !l.entero(json_elemento(par, 1), donde, 0, 255, &n))
            return;
        d.poseidas[c] = (uint8_t)n;
    }
    lista = l.lista(o, "historia");
    for (uint32_t i = 0; i < json_largo(lista); i++) {
        int64_t n;
        if (l.entero(json_elemento(lista, i), "partida.historia[" + std::to_string(i) + "]", 0,
                     DUELO_SINTETICO_HISTORIA - 1, &n))
            d.historia[n >> 3] |= (uint8_t)(0x80 >> (n & 7));
    }
}

static void leer_cartas(Lector &l, const ValorJson *raiz, DueloSintetico &d) {
    l.por_item(raiz, "cartas", "carta", 1, CARTAS_JUEGO, [&](const ValorJson *o, const std::string &donde, int c) {
        CartaSintetica k = d.cartas.count(c) ? d.cartas[c] : CartaSintetica{};
        EstadisticaCarta e = duelo_decodificar_estadistica(k.estadistica);
        int64_t x;
        struct { const char *clave; int32_t *entero; uint32_t *natural; int64_t maximo; } campos[] = {
            {"atk", &e.atk, nullptr, 5110}, {"def", &e.def, nullptr, 5110}, {"tipo", nullptr, &e.tipo, 31},
            {"guardian1", nullptr, &e.guardian1, 15}, {"guardian2", nullptr, &e.guardian2, 15},
        };
        for (auto &f : campos)
            if (const ValorJson *v = json_miembro(o, f.clave))
                if (l.entero(v, donde + "." + f.clave, 0, f.maximo, &x)) {
                    if (f.entero && x % 10) l.error = donde + "." + f.clave + ": la tabla guarda múltiplos de 10";
                    if (f.entero) *f.entero = (int32_t)x;
                    else *f.natural = (uint32_t)x;
                }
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

static int orden_escribir(const char *json, const char *salida) {
    char error[512];
    DocumentoJson *doc = json_leer_archivo(json, error, sizeof error);
    if (!doc) return fallar(std::string(json) + ": " + error);
    const ValorJson *raiz = json_raiz(doc);
    Lector l;
    if (l.objeto(raiz, "la descripción")) {
        DueloSintetico d = json_bool(json_miembro(raiz, "vacio"), 0) ? DueloSintetico::vacio() : DueloSintetico();
        leer_cartas(l, raiz, d);  // first: stats a slot or entry below may rely on
        leer_casillas(l, raiz, d);
        leer_mazo(l, raiz, d);
        leer_jugadores_lados(l, raiz, d);
        leer_globales(l, raiz, d);
        leer_partida(l, raiz, d);
        if (l.error.empty()) {
            std::vector<uint8_t> ram(RAM_TAMANO + 16, 0);
            CpuContexto ctx{};
            ctx.ram = ram.data();
            d.escribir(&ctx);
            FILE *f = fopen(salida, "wb");
            bool ok = f && fwrite(ram.data(), 1, RAM_TAMANO, f) == RAM_TAMANO;
            if (f && fclose(f) != 0) ok = false;
            json_liberar(doc);
            return ok ? 0 : fallar(std::string("no se pudo escribir ") + salida);
        }
    }
    json_liberar(doc);
    return fallar(std::string(json) + ": " + l.error);
}

// ---- RAM image to JSON ----

struct Escritor {
    std::string t;
    bool primero = true;
    void clave(const char *k) {
        if (!primero) t += ',';
        primero = false;
        if (k) t += std::string("\"") + k + "\":";
    }
    void numero(const char *k, int64_t v) { clave(k), t += std::to_string(v); }
    void booleano(const char *k, bool v) { clave(k), t += v ? "true" : "false"; }
    void abrir(const char *k, char c) { clave(k), t += c, primero = true; }
    void cerrar(char c) { t += c, primero = false; }
    template <typename T> void lista(const char *k, const T *v, int n) {
        abrir(k, '[');
        for (int i = 0; i < n; i++) numero(nullptr, v[i]);
        cerrar(']');
    }
};

static int orden_volcar(const char *ruta) {
    FILE *f = fopen(ruta, "rb");
    if (!f) return fallar(std::string("no se pudo abrir ") + ruta);
    std::vector<uint8_t> ram(RAM_TAMANO + 16, 0);
    size_t n = fread(ram.data(), 1, RAM_TAMANO + 1, f);
    bool error = ferror(f);
    fclose(f);
    if (error) return fallar(std::string("no se pudo leer ") + ruta);
    if (n != RAM_TAMANO)
        return fallar(std::string(ruta) + ": una imagen de RAM tiene " + std::to_string(RAM_TAMANO) + " bytes" +
                      (n > RAM_TAMANO ? " (sobran)" : ", no " + std::to_string(n)));
    CpuContexto ctx{};
    ctx.ram = ram.data();
    DueloSintetico d = DueloSintetico::leer(&ctx);
    Escritor w;
    w.abrir(nullptr, '{');
    w.booleano("vacio", true);  // the dump names every record the fixture writes
    w.abrir("casillas", '[');
    for (int s = 0; s < DUELO_CANTIDAD_CASILLAS; s++) {
        const CasillaSintetica &k = d.casillas[s];
        w.abrir(nullptr, '{');
        w.numero("s", s);
        const int64_t v[CASILLA_CAMPOS] = {k.objeto, k.entrada, k.carta, k.atk, k.def, k.bono, k.bono2, k.banderas};
        for (int c = 0; c < CASILLA_CAMPOS; c++) w.numero(DUELO_CAMPOS_CASILLA[c].nombre, v[c]);
        w.numero("lado", duelo_lado_casilla(s));
        w.booleano("ocupada", duelo_casilla_ocupada(&ctx, s));
        w.numero("indiceEntrada", duelo_indice_entrada(&ctx, s));
        w.numero("clave", duelo_clave_copia(&ctx, s));
        w.numero("atkEfectivo", duelo_atk_efectivo(&ctx, s));
        w.numero("defEfectivo", duelo_def_efectivo(&ctx, s));
        w.numero("casillaObjeto", duelo_casilla_objeto(&ctx, k.objeto));
        w.cerrar('}');
    }
    w.cerrar(']');
    w.abrir("objetos", '[');
    for (int s = 0; s < DUELO_CANTIDAD_CASILLAS; s++) {
        w.abrir(nullptr, '{');
        w.numero("s", s);
        w.numero("color", d.objetos[s].color);
        w.numero("casilla", d.objetos[s].casilla);
        w.numero("entrada", d.objetos[s].entrada);
        w.cerrar('}');
    }
    w.cerrar(']');
    w.abrir("mazo", '[');
    for (int e = 0; e < DUELO_CANTIDAD_ENTRADAS; e++) {
        const EntradaSintetica &m = d.mazo[e];
        w.abrir(nullptr, '{');
        w.numero("e", e);
        const int64_t v[ENTRADA_CAMPOS] = {m.carta, m.indice, m.marca, m.origen, m.cambiada};
        for (int c = 0; c < ENTRADA_CAMPOS; c++) w.numero(DUELO_CAMPOS_ENTRADA[c].nombre, v[c]);
        w.cerrar('}');
    }
    w.cerrar(']');
    w.abrir("jugadores", '[');
    for (int p = 0; p < 2; p++) {
        w.abrir(nullptr, '{');
        w.numero("lp", d.jugadores[p].lp);
        w.numero("robadas", d.jugadores[p].robadas);
        w.lista("mano", d.jugadores[p].mano, MANO_POSICIONES);
        w.booleano("preparado", duelo_lado_preparado(&ctx, p));
        w.cerrar('}');
    }
    w.cerrar(']');
    w.abrir("lados", '[');
    for (int p = 0; p < 2; p++) {
        w.abrir(nullptr, '{');
        for (int c = 0; c < LADO_CAMPOS; c++) w.numero(DUELO_CAMPOS_LADO[c].nombre, d.lados[p][c]);
        w.cerrar('}');
    }
    w.cerrar(']');
    w.lista("tablaMano", &d.tabla_mano[0][0], 2 * MANO_POSICIONES);
    w.abrir("manoCasillas", '[');
    for (int p = 0; p < 2; p++) {
        int s[MANO_POSICIONES];
        for (int i = 0; i < MANO_POSICIONES; i++) s[i] = duelo_casilla_mano(&ctx, p, i);
        w.lista(nullptr, s, MANO_POSICIONES);
    }
    w.cerrar(']');
    w.abrir("globales", '{');
    for (int g = 0; g < GLOBAL_CANTIDAD; g++) w.numero(DUELO_GLOBALES[g].nombre, duelo_global(&ctx, (GlobalJuego)g));
    w.cerrar('}');
    w.abrir("partida", '{');
    w.lista("mazo", d.partida_mazo, PARTIDA_CARTAS_MAZO);
    w.lista("identidad", d.identidad, IDENTIDAD_BYTES);
    w.numero("estrellas", d.estrellas);
    w.abrir("poseidas", '[');
    for (int c = 1; c <= CARTAS_JUEGO; c++)
        if (d.poseidas[c]) {
            int par[2] = {c, d.poseidas[c]};
            w.lista(nullptr, par, 2);
        }
    w.cerrar(']');
    w.abrir("historia", '[');
    for (int n = 0; n < DUELO_SINTETICO_HISTORIA; n++)
        if (duelo_historia(&ctx, n)) w.numero(nullptr, n);
    w.cerrar(']');
    w.cerrar('}');
    // Every card whose table entries hold something (escribir rebuilds them), then the
    // stats of every card a slot or an entry names.
    auto carta = [&](int c, bool palabra) {
        uint32_t e = duelo_estadistica(&ctx, c), na = duelo_nivel_atributo(&ctx, c);
        EstadisticaCarta st = duelo_decodificar_estadistica(e);
        w.abrir(nullptr, '{');
        w.numero("carta", c);
        if (palabra) w.numero("palabra", e);
        w.numero("atk", st.atk), w.numero("def", st.def), w.numero("tipo", st.tipo);
        w.numero("guardian1", st.guardian1), w.numero("guardian2", st.guardian2);
        w.numero("nivel", na & 15), w.numero("atributo", na >> 4);
        w.cerrar('}');
    };
    w.abrir("cartas", '[');
    for (int c = 1; c <= CARTAS_JUEGO; c++)
        if (duelo_estadistica(&ctx, c) || duelo_nivel_atributo(&ctx, c)) carta(c, false);
    w.cerrar(']');
    w.abrir("estadisticas", '[');
    std::vector<bool> nombrada(CARTAS_JUEGO + 1);
    for (const CasillaSintetica &k : d.casillas)
        if (k.carta >= 1 && k.carta <= CARTAS_JUEGO) nombrada[k.carta] = true;
    for (const EntradaSintetica &m : d.mazo)
        if (m.carta >= 1 && m.carta <= CARTAS_JUEGO) nombrada[m.carta] = true;
    for (int c = 1; c <= CARTAS_JUEGO; c++)
        if (nombrada[c]) carta(c, true);
    w.cerrar(']');
    w.lista("marcos", d.marcos, CARTAS_JUEGO);
    w.booleano("marcosCargados", duelo_marcos_cargados(&ctx));
    w.abrir("ataque", '{');
    w.numero("atacante", d.atacante);
    w.numero("defensor", d.atacado);
    w.numero("casillaAtacante", duelo_casilla_objeto(&ctx, d.atacante));
    w.numero("casillaDefensor", duelo_casilla_objeto(&ctx, d.atacado));
    w.cerrar('}');
    w.cerrar('}');
    w.t += '\n';
    fwrite(w.t.data(), 1, w.t.size(), stdout);
    return fflush(stdout) == 0 ? 0 : fallar("no se pudo escribir la salida");
}

int main(int argc, char **argv) {
    if (argc == 4 && !strcmp(argv[1], "escribir")) return orden_escribir(argv[2], argv[3]);
    if (argc == 3 && !strcmp(argv[1], "volcar")) return orden_volcar(argv[2]);
    fprintf(stderr, "uso: tessarn-duelo escribir DUELO.json RAM.bin | volcar RAM.bin\n");
    return 1;
}
