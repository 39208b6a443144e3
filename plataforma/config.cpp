/*
 * Reads NAME=value text into one in-memory table and answers lookups from it, falling back to
 * getenv. config_cargar empties the table and takes the first candidate file that can be read;
 * config_analizar splits its text and hands each pair to config_tabla_poner, where a later
 * duplicate replaces an earlier one. The typed readers all go through config_texto, which adds the
 * prefix when it is absent. Text found in the table is returned as a pointer into it, so it dies
 * when that name is set again or config_cargar runs.
 */
#include "plataforma/config.h"

#include <SDL3/SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

static TablaConfig tabla;
static const char PREFIJO[] = "TESSARN_";
// Length of PREFIJO without its terminator; the two must change together.
static const size_t LPREFIJO = 8;

static void tabla_vaciar(void) {
    for (int i = 0; i < tabla.cuenta; i++) {
        free(tabla.entradas[i].nombre);
        free(tabla.entradas[i].valor);
    }
    free(tabla.entradas);
    tabla = TablaConfig{};
}

// Adds the terminator, since the parser passes slices of the file buffer that have none.
static char *copiar(const char *s, size_t n) {
    char *c = (char *)malloc(n + 1);
    if (!c) return nullptr;
    memcpy(c, s, n);
    c[n] = 0;
    return c;
}

void config_tabla_poner(const char *nombre, size_t lnombre, const char *valor, size_t lvalor) {
    for (int i = 0; i < tabla.cuenta; i++) {
        EntradaConfig &e = tabla.entradas[i];
        if (strlen(e.nombre) == lnombre && memcmp(e.nombre, nombre, lnombre) == 0) {
            // Copied before the old value is freed, so a failed allocation keeps the previous
            // setting.
            char *v = copiar(valor, lvalor);
            if (!v) return;
            free(e.valor);
            e.valor = v;
            return;
        }
    }
    if (tabla.cuenta == tabla.capacidad) {
        int nueva = tabla.capacidad ? tabla.capacidad * 2 : 32;
        // The result goes to p first: a failed realloc leaves the old array valid and still owned
        // by tabla.
        void *p = realloc(tabla.entradas, (size_t)nueva * sizeof(EntradaConfig));
        if (!p) return;
        tabla.entradas = (EntradaConfig *)p;
        tabla.capacidad = nueva;
    }
    char *n = copiar(nombre, lnombre), *v = copiar(valor, lvalor);
    if (!n || !v) {
        free(n);
        free(v);
        return;
    }
    tabla.entradas[tabla.cuenta++] = EntradaConfig{n, v};
}

const char *config_tabla_buscar(const char *nombre) {
    for (int i = 0; i < tabla.cuenta; i++)
        if (strcmp(tabla.entradas[i].nombre, nombre) == 0) return tabla.entradas[i].valor;
    return nullptr;
}

static bool es_blanco(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Returns the assignments accepted, so a name set twice counts twice. The text needs no
// terminator; a leading UTF-8 byte order mark is skipped, or it would stick to the first name.
int config_analizar(const char *texto, size_t longitud) {
    const char *p = texto, *fin = texto + longitud;
    if (longitud >= 3 && (unsigned char)p[0] == 0xEF && (unsigned char)p[1] == 0xBB &&
        (unsigned char)p[2] == 0xBF)
        p += 3;
    int cuenta = 0;
    while (p < fin) {
        const char *nl = (const char *)memchr(p, '\n', (size_t)(fin - p));
        const char *a = p, *b = nl ? nl : fin;
        p = nl ? nl + 1 : fin;
        while (a < b && es_blanco(*a)) a++;
        while (b > a && es_blanco(b[-1])) b--;
        if (a == b || *a == '#' || *a == ';') continue;
        size_t n = (size_t)(b - a);
        // Shell-style lines are accepted: "export A=1" and "SET A=1" both store A.
        if (n >= 8 && memcmp(a, "export ", 7) == 0)
            a += 7;
        else if (n >= 5 && strncasecmp(a, "set ", 4) == 0)
            a += 4;
        const char *igual = (const char *)memchr(a, '=', (size_t)(b - a));
        if (!igual) continue;
        const char *fn = igual;
        while (fn > a && es_blanco(fn[-1])) fn--;
        // A line with nothing before '=' is dropped and not counted.
        if (fn == a) continue;
        const char *v = igual + 1;
        while (v < b && es_blanco(*v)) v++;
        const char *fv = b;
        // Only a matching pair at both ends is removed: "a b" in quotes loses them, while a lone
        // quote stays part of the value.
        if (fv - v >= 2 && (*v == '"' || *v == '\'') && fv[-1] == *v) {
            v++;
            fv--;
        }
        config_tabla_poner(a, (size_t)(fn - a), v, (size_t)(fv - v));
        cuenta++;
    }
    return cuenta;
}

// Adds to the table without emptying it. Returns -1 when the file can't be read, and 0 for a
// readable file with no settings.
int config_cargar_archivo(const char *ruta) {
    if (!ruta || !*ruta) return -1;
    FILE *f = fopen(ruta, "rb");
    if (!f) return -1;
    size_t cap = 4096, n = 0;
    char *buf = (char *)malloc(cap);
    for (;;) {
        if (!buf) {
            fclose(f);
            return -1;
        }
        size_t r = fread(buf + n, 1, cap - n, f);
        n += r;
        if (r == 0) break;
        if (n == cap) {
            cap *= 2;
            char *nb = (char *)realloc(buf, cap);
            if (!nb) free(buf);
            buf = nb;
        }
    }
    bool error = ferror(f);
    fclose(f);
    if (error) {
        free(buf);
        return -1;
    }
    int cuenta = config_analizar(buf, n);
    free(buf);
    SDL_Log("config: %d variable/s de %s", cuenta, ruta);
    return cuenta;
}

// A file that is read but holds no settings still ends the search, because only -1 moves on to the
// next candidate.
int config_cargar(const char *ruta) {
    tabla_vaciar();
    if (ruta && *ruta) {
        int c = config_cargar_archivo(ruta);
        if (c >= 0) return c;
    }
    const char *env = getenv("TESSARN_ENV_FILE");
    if (env && *env) {
        int c = config_cargar_archivo(env);
        if (c >= 0) return c;
    }
    const char *base = SDL_GetBasePath();
    if (!base || !*base) return 0;
    char camino[1100];
    size_t lb = strlen(base);
    const char *sep = (base[lb - 1] == '/' || base[lb - 1] == '\\') ? "" : "/";
    snprintf(camino, sizeof camino, "%s%s%s", base, sep, "environment.txt");
    int c = config_cargar_archivo(camino);
    return c < 0 ? 0 : c;
}

const char *config_texto(const char *clave) {
    if (!clave) return nullptr;
    char nombre[160];
    const char *buscar = clave;
    if (strncmp(clave, PREFIJO, LPREFIJO) != 0) {
        // The 8 prefix characters, at most 151 of the key and the terminator fill the 160 bytes
        // exactly; longer keys are cut.
        snprintf(nombre, sizeof nombre, "%s%.151s", PREFIJO, clave);
        buscar = nombre;
    }
    const char *v = config_tabla_buscar(buscar);
    return v ? v : getenv(buscar);
}

// Unlike config_texto, treats an empty value as unset.
const char *config_texto_def(const char *clave, const char *def) {
    const char *v = config_texto(clave);
    return (v && *v) ? v : def;
}

// A word in neither list gives def, not false.
int config_bool(const char *clave, int def) {
    const char *v = config_texto(clave);
    if (!v || !*v) return def;
    static const char *const SI[] = {"1", "si", "sí", "true", "on", "yes"};
    static const char *const NO[] = {"0", "no", "false", "off"};
    for (const char *s : SI)
        if (strcasecmp(v, s) == 0) return 1;
    // "SÍ": strcasecmp folds ASCII only, so the accented capital is compared apart.
    if (strcasecmp(v, "s\xc3\x8d") == 0) return 1;
    for (const char *s : NO)
        if (strcasecmp(v, s) == 0) return 0;
    return def;
}

int config_entero(const char *clave, int def) {
    const char *v = config_texto(clave);
    if (!v || !*v) return def;
    char *fin = nullptr;
    // Base 0 lets the text choose: "0x10" reads as 16 and "010" as 8. Trailing text is ignored, so
    // "60fps" gives 60.
    long n = strtol(v, &fin, 0);
    if (fin == v) return def;
    return (int)n;
}
