// The JSON reader. Recursive descent over a text that need not end with a NUL: every
// look-ahead checks the end first.
#include "mods/json.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dispositivos/archivo.h"

// Blocks form a list with the newest first. Nothing is freed singly: json_liberar frees the whole
// list.
struct BloqueJson {
    BloqueJson *siguiente;
    size_t tamano, usado;  // bytes after the header
};

// Header size rounded up to 16, so the bytes after it keep malloc's alignment. A 24-byte header
// takes 32.
static const size_t CABECERA = (sizeof(BloqueJson) + 15) & ~(size_t)15;

// ---- Arena ----

static void *arena_pedir(DocumentoJson *doc, size_t n) {
    if (n > SIZE_MAX - 15) return nullptr;
    n = (n + 15) & ~(size_t)15;
    BloqueJson *b = doc->bloques;
    // Only the newest block is tried; room left in older ones stays unused. A request above
    // JSON_BLOQUE gets a block of exactly its own rounded size.
    if (!b || b->tamano - b->usado < n) {
        size_t t = n > JSON_BLOQUE ? n : JSON_BLOQUE;
        if (t > SIZE_MAX - CABECERA) return nullptr;
        b = (BloqueJson *)malloc(CABECERA + t);
        if (!b) return nullptr;
        b->siguiente = doc->bloques;
        b->tamano = t;
        b->usado = 0;
        doc->bloques = b;
    }
    void *p = (char *)b + CABECERA + b->usado;
    b->usado += n;
    return p;
}

// Gives back the tail of the last request when it took less than it asked for.
static void arena_devolver(DocumentoJson *doc, void *p, size_t pedido, size_t usado) {
    BloqueJson *b = doc->bloques;
    pedido = (pedido + 15) & ~(size_t)15;
    usado = (usado + 15) & ~(size_t)15;
    // Works only while p is still the latest request, since just the used end of the block can
    // shrink. A text that asked for 40 bytes and used 10 holds 48, needs 16 and gives back 32.
    if (b && (char *)p + pedido == (char *)b + CABECERA + b->usado) b->usado -= pedido - usado;
}

// ---- Parser ----

namespace {
// State of one parse. p moves toward fin, which is one past the last byte and is never read; fallo
// stays set once something has failed.
struct Lector {
    const char *p, *fin;
    int linea;
    DocumentoJson *doc;
    char ruta[256];
    size_t largo_ruta;
    char *error;
    size_t tamano_error;
    bool fallo;
    // Children of the open containers; each container's arrays are carved exactly
    // once it closes. The local room serves the common case without an allocation.
    void **pila;
    size_t pila_largo, pila_capacidad;
    void *pila_local[1024];
};
}  // namespace

static void fallar(Lector &l, const char *formato, ...) __attribute__((format(printf, 2, 3)));
static void fallar(Lector &l, const char *formato, ...) {
    // The first failure wins, so a later one can't overwrite its message. The line and path are
    // those at the moment of the call, as in: línea 3, en lista[1].nombre.
    if (l.fallo) return;
    l.fallo = true;
    if (!l.error || !l.tamano_error) return;
    char mensaje[160];
    va_list ap;
    va_start(ap, formato);
    vsnprintf(mensaje, sizeof mensaje, formato, ap);
    va_end(ap);
    snprintf(l.error, l.tamano_error, "línea %d%s%s: %s", l.linea, l.largo_ruta ? ", en " : "",
             l.largo_ruta ? l.ruta : "", mensaje);
}

// Appends to the error path, cut at the buffer.
static void ruta_agregar(Lector &l, const char *s, size_t n) {
    // One byte stays reserved for the NUL, so at most 255 characters are kept.
    size_t cabe = sizeof l.ruta - 1 - l.largo_ruta;
    if (n > cabe) n = cabe;
    memcpy(l.ruta + l.largo_ruta, s, n);
    l.largo_ruta += n;
    l.ruta[l.largo_ruta] = 0;
}

static void ruta_cortar(Lector &l, size_t largo) {
    l.largo_ruta = largo;
    l.ruta[largo] = 0;
}

static void saltar_blancos(Lector &l) {
    while (l.p < l.fin) {
        char c = *l.p;
        // Only the line feed counts, so a CR LF pair adds one line.
        if (c == '\n')
            l.linea++;
        else if (c != ' ' && c != '\t' && c != '\r')
            break;
        l.p++;
    }
}

static int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Four hex digits at p (bounded by fin), or -1.
static int32_t leer_u4(const char *p, const char *fin) {
    if (fin - p < 4) return -1;
    int32_t v = 0;
    for (int k = 0; k < 4; k++) {
        int d = hex(p[k]);
        if (d < 0) return -1;
        v = v * 16 + d;
    }
    return v;
}

// Writes 1 to 4 bytes without a bound of its own; leer_texto guarantees the room. U+00E9, for
// example, becomes C3 A9.
static char *poner_utf8(char *o, uint32_t cp) {
    if (cp < 0x80) {
        *o++ = (char)cp;
    } else if (cp < 0x800) {
        *o++ = (char)(0xC0 | cp >> 6);
        *o++ = (char)(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        *o++ = (char)(0xE0 | cp >> 12);
        *o++ = (char)(0x80 | (cp >> 6 & 0x3F));
        *o++ = (char)(0x80 | (cp & 0x3F));
    } else {
        *o++ = (char)(0xF0 | cp >> 18);
        *o++ = (char)(0x80 | (cp >> 12 & 0x3F));
        *o++ = (char)(0x80 | (cp >> 6 & 0x3F));
        *o++ = (char)(0x80 | (cp & 0x3F));
    }
    return o;
}

// A string, l.p just after the opening quote. No escape writes more bytes than it
// takes from the text, so the text's own length plus the NUL is room enough.
static const char *leer_texto(Lector &l) {
    // The first pass finds the closing quote, stepping over each escaped character so that an
    // escaped quote doesn't end the text. Lines aren't counted here, so an unclosed text is
    // reported at the line where it opens.
    const char *q = l.p;
    while (q < l.fin && *q != '"') {
        if (*q == '\\' && l.fin - q < 2) q = l.fin;  // a backslash as the last byte
        else q += *q == '\\' ? 2 : 1;
    }
    if (q >= l.fin) {
        fallar(l, "texto sin cerrar");
        return nullptr;
    }
    size_t pedido = (size_t)(q - l.p) + 1;
    char *s = (char *)arena_pedir(l.doc, pedido);
    if (!s) {
        fallar(l, "sin memoria");
        return nullptr;
    }
    char *o = s;
    const char *p = l.p;
    while (p < q) {
        char c = *p++;
        if (c != '\\') {
            if (c == '\n') l.linea++;
            *o++ = c;
            continue;
        }
        c = *p++;  // the first pass kept a backslash's partner before q
        switch (c) {
        case 'b': *o++ = '\b'; break;
        case 'f': *o++ = '\f'; break;
        case 'n': *o++ = '\n'; break;
        case 'r': *o++ = '\r'; break;
        case 't': *o++ = '\t'; break;
        case 'u': {
            // Bounded by the closing quote, so a short escape can't take its digits from what
            // follows the text.
            int32_t cp = leer_u4(p, q);
            if (cp < 0) {
                l.p = p;
                fallar(l, "escape \\u mal formado");
                return nullptr;
            }
            p += 4;
            // A high surrogate followed by an escaped low one makes a single code point: D83D and
            // DE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600. If the second isn't a low surrogate,
            // it is left for the next turn of the loop.
            if (cp >= 0xD800 && cp <= 0xDBFF && q - p >= 6 && p[0] == '\\' && p[1] == 'u') {
                int32_t bajo = leer_u4(p + 2, q);
                if (bajo >= 0xDC00 && bajo <= 0xDFFF) {
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (bajo - 0xDC00);
                    p += 6;
                }
            }
            o = poner_utf8(o, (uint32_t)cp);
            break;
        }
        default:
            if (c == '\n') l.linea++;
            *o++ = c;
        }
    }
    *o++ = 0;
    arena_devolver(l.doc, s, pedido, (size_t)(o - s));
    l.p = q + 1;
    return s;
}

static bool es_de_numero(char c) {
    return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

static bool leer_numero(Lector &l, int64_t *valor) {
    const char *inicio = l.p;
    bool negativo = l.p < l.fin && *l.p == '-';
    if (negativo) l.p++;
    if (l.p >= l.fin || *l.p < '0' || *l.p > '9') {
        fallar(l, "número mal formado");
        return false;
    }
    const uint64_t tope = 9223372036854775807ull;
    uint64_t v = 0;
    while (l.p < l.fin && *l.p >= '0' && *l.p <= '9') {
        uint64_t d = (uint64_t)(*l.p - '0');
        // With v at 922337203685477580 a next digit of 7 passes and 8 fails. The limit is on the
        // magnitude, so the lowest accepted value is -9223372036854775807.
        if (v > (tope - d) / 10) {  // checked before the multiply-add, so it never wraps
            fallar(l, "número demasiado grande");
            return false;
        }
        v = v * 10 + d;
        l.p++;
    }
    if (l.p < l.fin && (*l.p == '.' || *l.p == 'e' || *l.p == 'E')) {
        const char *q = inicio;
        while (q < l.fin && q - inicio < 24 && es_de_numero(*q)) q++;
        fallar(l, "el número %.*s lleva decimales: tessarn-mod.json sólo admite ENTEROS", (int)(q - inicio), inicio);
        return false;
    }
    *valor = negativo ? -(int64_t)v : (int64_t)v;
    return true;
}

// What follows the word isn't looked at here: in truex, the x is rejected by the caller's next
// check.
static bool palabra(Lector &l, const char *w, size_t n) {
    if ((size_t)(l.fin - l.p) < n || memcmp(l.p, w, n) != 0) return false;
    l.p += n;
    return true;
}

// The stack doubles when full, from 1024 to 2048 and so on. pila_local is part of Lector and must
// never reach free. On failure the old stack stays in place for json_leer_texto to release.
static bool apilar(Lector &l, void *x) {
    if (l.pila_largo == l.pila_capacidad) {
        if (l.pila_capacidad > SIZE_MAX / (2 * sizeof(void *))) return false;
        size_t nueva = l.pila_capacidad * 2;
        void **n = (void **)malloc(nueva * sizeof(void *));
        if (!n) return false;
        memcpy(n, l.pila, l.pila_largo * sizeof(void *));
        if (l.pila != l.pila_local) free(l.pila);
        l.pila = n;
        l.pila_capacidad = nueva;
    }
    l.pila[l.pila_largo++] = x;
    return true;
}

// Moves a closed container's children from the stack into its own arrays.
static bool cerrar(Lector &l, ValorJson *v, size_t base, bool objeto) {
    // An object has pushed key, value, key, value; a list only values. For two members n is 4: the
    // array holds the two items first and the two keys after them, and for k = 1 the key comes
    // from base + 2 and the value from base + 3.
    size_t n = l.pila_largo - base, por = objeto ? 2 : 1;
    size_t cantidad = n / por;
    if (cantidad > UINT32_MAX) {
        fallar(l, "sin memoria");
        return false;
    }
    void **a = (void **)arena_pedir(l.doc, n * sizeof(void *));
    if (!a) {
        fallar(l, "sin memoria");
        return false;
    }
    v->cantidad = (uint32_t)cantidad;
    v->items = (ValorJson **)a;
    if (objeto) v->claves = (const char **)(a + cantidad);
    for (size_t k = 0; k < cantidad; k++) {
        v->items[k] = (ValorJson *)l.pila[base + k * por + por - 1];
        if (objeto) v->claves[k] = (const char *)l.pila[base + k * por];
    }
    l.pila_largo = base;
    return true;
}

static ValorJson *leer_valor(Lector &l, uint32_t profundidad) {
    // The root has depth 0. The limit bounds the recursion, and with it the use of the native
    // stack.
    if (profundidad > JSON_PROFUNDIDAD_MAX) {
        fallar(l, "demasiado anidado");
        return nullptr;
    }
    saltar_blancos(l);
    if (l.p >= l.fin) {
        fallar(l, "fin inesperado");
        return nullptr;
    }
    ValorJson *v = (ValorJson *)arena_pedir(l.doc, sizeof(ValorJson));
    if (!v) {
        fallar(l, "sin memoria");
        return nullptr;
    }
    // Arena bytes come from malloc unset, and fields not written below must read as 0 or null.
    memset(v, 0, sizeof *v);
    // Taken before the content is read, so a container keeps the line of its opening bracket.
    v->linea = (uint32_t)l.linea;
    char c = *l.p;
    if (c == '{' || c == '[') {
        bool objeto = c == '{';
        v->tipo = objeto ? JSON_OBJETO : JSON_LISTA;
        char cierre = objeto ? '}' : ']';
        l.p++;
        saltar_blancos(l);
        // An empty container is accepted only here and keeps a count of 0 and null items. After a
        // comma another element is required, so [1,] and {"a":1,} fail.
        if (l.p < l.fin && *l.p == cierre) {
            l.p++;
            return v;
        }
        // Nested containers share one stack, and base marks where this one's children begin. In
        // [1,[2,3]] the inner list closes with 1, 2, 3 stacked and base 1, so its two values are
        // removed and the list itself is pushed after the 1.
        size_t guardado = l.largo_ruta, base = l.pila_largo;
        uint32_t cuenta = 0;
        for (;;) {
            const char *clave = nullptr;
            if (objeto) {
                saltar_blancos(l);
                if (l.p >= l.fin || *l.p != '"') {
                    fallar(l, "se esperaba una clave entre comillas");
                    return nullptr;
                }
                l.p++;
                clave = leer_texto(l);
                if (!clave) return nullptr;
                saltar_blancos(l);
                if (l.p >= l.fin || *l.p != ':') {
                    fallar(l, "falta ':' después de la clave");
                    return nullptr;
                }
                l.p++;
                if (l.largo_ruta) ruta_agregar(l, ".", 1);
                ruta_agregar(l, clave, strlen(clave));
            } else {
                char indice[16];
                int n = snprintf(indice, sizeof indice, "[%u]", cuenta);
                ruta_agregar(l, indice, (size_t)n);
            }
            ValorJson *hijo = leer_valor(l, profundidad + 1);
            if (!hijo) return nullptr;
            // The path returns to the container's own, so a missing comma is reported against the
            // container and not the child.
            ruta_cortar(l, guardado);
            // The key goes before its value; cerrar relies on that order.
            if ((objeto && !apilar(l, (void *)clave)) || !apilar(l, hijo)) {
                fallar(l, "sin memoria");
                return nullptr;
            }
            cuenta++;
            saltar_blancos(l);
            if (l.p < l.fin && *l.p == ',') {
                l.p++;
                continue;
            }
            if (l.p < l.fin && *l.p == cierre) {
                l.p++;
                return cerrar(l, v, base, objeto) ? v : nullptr;
            }
            fallar(l, objeto ? "falta ',' o '}'" : "falta ',' o ']'");
            return nullptr;
        }
    }
    if (c == '"') {
        l.p++;
        v->tipo = JSON_TEXTO;
        v->texto = leer_texto(l);
        return v->texto ? v : nullptr;
    }
    if (c == '-' || (c >= '0' && c <= '9')) {
        v->tipo = JSON_NUMERO;
        return leer_numero(l, &v->numero) ? v : nullptr;
    }
    if (palabra(l, "true", 4)) {
        v->tipo = JSON_BOOL;
        v->numero = 1;
        return v;
    }
    if (palabra(l, "false", 5)) {
        v->tipo = JSON_BOOL;
        return v;
    }
    // A null keeps the zeroed node: type 0, number 0 and no text.
    if (palabra(l, "null", 4)) return v;
    fallar(l, "valor desconocido");
    return nullptr;
}

DocumentoJson *json_leer_texto(const char *texto, size_t largo, char *error, size_t tamano_error) {
    if (error && tamano_error) error[0] = 0;
    DocumentoJson *doc = (DocumentoJson *)calloc(1, sizeof(DocumentoJson));
    static thread_local Lector l;  // its stack room is too big for every caller's stack
    l = Lector{};
    // A null text is read as empty and fails with the unexpected-end message.
    l.p = texto ? texto : "";
    l.fin = l.p + (texto ? largo : 0);
    l.linea = 1;
    l.doc = doc;
    l.error = error;
    l.tamano_error = tamano_error;
    l.pila = l.pila_local;
    l.pila_capacidad = sizeof l.pila_local / sizeof l.pila_local[0];
    if (!doc) {
        fallar(l, "sin memoria");
        return nullptr;
    }
    // A UTF-8 byte order mark at the start is skipped, since no value can begin with it.
    if (l.fin - l.p >= 3 && memcmp(l.p, "\xEF\xBB\xBF", 3) == 0) l.p += 3;
    doc->raiz = leer_valor(l, 0);
    if (doc->raiz) {
        saltar_blancos(l);
        // A complete root followed by more than blanks is a failure, so the document is released
        // even though raiz was set.
        if (l.p < l.fin) fallar(l, "hay datos después del final");
    }
    // Closed containers have their own arrays in the arena, so the result doesn't need the stack.
    if (l.pila != l.pila_local) free(l.pila);
    if (l.fallo) {
        json_liberar(doc);
        return nullptr;
    }
    return doc;
}

DocumentoJson *json_leer_archivo(const char *ruta, char *error, size_t tamano_error) {
    if (error && tamano_error) error[0] = 0;
    uint64_t n = 0;
    char *datos = ruta ? (char *)archivo_leer_completo(ruta, &n, JSON_ARCHIVO_MAX) : nullptr;
    if (!datos) {
        // The file is opened again just to choose the message: too large when its size passes the
        // limit, otherwise not readable.
        FILE *f = ruta ? archivo_abrir(ruta, "rb") : nullptr;
        long t = -1;
        if (f) {
            if (fseek(f, 0, SEEK_END) == 0) t = ftell(f);
            fclose(f);
        }
        if (error && tamano_error) {
            if (t >= 0 && (uint64_t)t > JSON_ARCHIVO_MAX)
                snprintf(error, tamano_error, "%s pasa de %llu MiB", ruta, (unsigned long long)(JSON_ARCHIVO_MAX >> 20));
            else
                snprintf(error, tamano_error, "no se pudo abrir %s", ruta ? ruta : "(nada)");
        }
        return nullptr;
    }
    DocumentoJson *doc = json_leer_texto(datos, (size_t)n, error, tamano_error);
    // The document keeps its own copies of the texts, so the file buffer can go.
    free(datos);
    return doc;
}

// Values, keys and texts all live in the blocks, so every pointer obtained from the document dies
// here.
void json_liberar(DocumentoJson *doc) {
    if (!doc) return;
    for (BloqueJson *b = doc->bloques; b;) {
        BloqueJson *s = b->siguiente;
        free(b);
        b = s;
    }
    free(doc);
}

uint32_t json_bloques(const DocumentoJson *doc, size_t *bytes) {
    uint32_t n = 0;
    size_t total = 0;
    for (const BloqueJson *b = doc ? doc->bloques : nullptr; b; b = b->siguiente) {
        n++;
        // Adds the capacity of each block, without its header and including unused room.
        total += b->tamano;
    }
    if (bytes) *bytes = total;
    return n;
}

// ---- Accessors ----

const ValorJson *json_raiz(const DocumentoJson *doc) { return doc ? doc->raiz : nullptr; }

static const ValorJson *miembro_n(const ValorJson *v, const char *clave, size_t n) {
    if (!v || v->tipo != JSON_OBJETO || !clave) return nullptr;
    // Searches from the end, so when a key is repeated the last one wins. The NUL test at n stops
    // the component ab from matching the key abc.
    for (uint32_t k = v->cantidad; k-- > 0;)
        if (strncmp(v->claves[k], clave, n) == 0 && v->claves[k][n] == 0) return v->items[k];
    return nullptr;
}

const ValorJson *json_miembro(const ValorJson *v, const char *clave) {
    return clave ? miembro_n(v, clave, strlen(clave)) : nullptr;
}

// Walks one object per component, so a.b takes member a and then its member b. An empty path gives
// v itself; a component of 96 characters or more gives null.
const ValorJson *json_ruta(const ValorJson *v, const char *ruta) {
    if (!ruta) return nullptr;
    while (v && *ruta) {
        const char *punto = strchr(ruta, '.');
        size_t n = punto ? (size_t)(punto - ruta) : strlen(ruta);
        if (n >= 96) return nullptr;
        v = miembro_n(v, ruta, n);
        ruta += n + (punto ? 1 : 0);
        if (punto && !*ruta) return nullptr;  // "a." names an empty last component
    }
    return v;
}

const ValorJson *json_elemento(const ValorJson *v, uint32_t indice) {
    if (!v || v->tipo != JSON_LISTA || indice >= v->cantidad) return nullptr;
    return v->items[indice];
}

uint32_t json_largo(const ValorJson *v) {
    return v && (v->tipo == JSON_LISTA || v->tipo == JSON_OBJETO) ? v->cantidad : 0;
}

int json_es_tipo(const ValorJson *v, uint32_t tipo) { return v && v->tipo == tipo; }

// Booleans read as 1 or 0; a missing value or another type gives defecto. Accepting null lets a
// failed lookup be passed straight in.
int64_t json_entero(const ValorJson *v, int64_t defecto) {
    return v && (v->tipo == JSON_NUMERO || v->tipo == JSON_BOOL) ? v->numero : defecto;
}

int json_bool(const ValorJson *v, int defecto) {
    return v && (v->tipo == JSON_NUMERO || v->tipo == JSON_BOOL) ? v->numero != 0 : defecto;
}

// The text belongs to the document and lasts until json_liberar.
const char *json_texto(const ValorJson *v, const char *defecto) {
    return v && v->tipo == JSON_TEXTO ? v->texto : defecto;
}

size_t json_escapar(char *salida, size_t tamano, const char *texto) {
    if (!tamano) return 0;
    size_t o = 0;
    for (const unsigned char *p = (const unsigned char *)(texto ? texto : ""); *p; p++) {
        // The longest escape takes 6 bytes and the NUL one more, so 8 free bytes are enough for
        // one step. Output that doesn't fit is cut, and a size under 8 gives an empty text.
        if (tamano - o < 8) break;
        unsigned char c = *p;
        if (c >= 0xC0) {
            // A UTF-8 sequence goes whole (at most 4 bytes, within the 8 left), so a cut
            // never leaves half a character.
            int n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
            salida[o++] = (char)c;
            // Stops at the first byte that isn't a continuation, the NUL included, so a broken
            // sequence can't run past the end.
            for (int k = 1; k < n && (p[1] & 0xC0) == 0x80; k++) salida[o++] = (char)*++p;
        } else if (c == '"' || c == '\\') {
            salida[o++] = '\\';
            salida[o++] = (char)c;
        } else if (c == '\n') {
            salida[o++] = '\\';
            salida[o++] = 'n';
        } else if (c < 32) {
            o += (size_t)snprintf(salida + o, tamano - o, "\\u%04x", c);
        } else
            salida[o++] = (char)c;
    }
    salida[o] = 0;
    // The length written, without the NUL; it doesn't tell whether the text was cut.
    return o;
}
