// tessarn-json: the engine's JSON reader from the command line.
//   tessarn-json leer <archivo|->      the document on one line; 1 on a parse error
//   tessarn-json ruta <archivo> <ruta> the value the path reaches; 3 when there is none
//   tessarn-json lote                  many documents in one process, for the differential
//                                      test: "<bytes>\n<document>" in, "<rc> <bytes>\n<out>" out
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "mods/json.h"

static void escribir(const ValorJson *v, std::string &o) {
    char numero[32];
    switch (v->tipo) {
    case JSON_NULO: o += "null"; break;
    case JSON_BOOL: o += v->numero ? "true" : "false"; break;
    case JSON_NUMERO:
        snprintf(numero, sizeof numero, "%lld", (long long)v->numero);
        o += numero;
        break;
    case JSON_TEXTO: {
        // Six bytes per byte at worst, plus the stop margin.
        std::string b(strlen(v->texto) * 6 + 16, '\0');
        size_t n = json_escapar(b.data(), b.size(), v->texto);
        o += '"';
        o.append(b.data(), n);
        o += '"';
        break;
    }
    default: {
        bool objeto = v->tipo == JSON_OBJETO;
        o += objeto ? '{' : '[';
        for (uint32_t k = 0; k < v->cantidad; k++) {
            if (k) o += ',';
            if (objeto) {
                ValorJson clave{};
                clave.tipo = JSON_TEXTO;
                clave.texto = v->claves[k];
                escribir(&clave, o);
                o += ':';
            }
            escribir(v->items[k], o);
        }
        o += objeto ? '}' : ']';
    }
    }
}

static std::string leer_entrada() {
    std::string datos;
    char b[65536];
    size_t n;
    while ((n = fread(b, 1, sizeof b, stdin)) > 0) datos.append(b, n);
    return datos;
}

// What `leer` prints for one document, and its exit status.
static int leer_documento(DocumentoJson *doc, const char *error, std::string &o) {
    if (!doc) {
        o = error;
        o += '\n';
        return 1;
    }
    escribir(json_raiz(doc), o);
    o += '\n';
    json_liberar(doc);
    return 0;
}

static int lote() {
    std::string datos = leer_entrada(), o;
    size_t p = 0;
    while (p < datos.size()) {
        size_t fin = datos.find('\n', p);
        char *resto = nullptr;
        unsigned long long n = fin == std::string::npos ? 0 : strtoull(datos.c_str() + p, &resto, 10);
        if (fin == std::string::npos || resto != datos.c_str() + fin || n > datos.size() - fin - 1) {
            fprintf(stderr, "lote: registro mal formado en el byte %zu\n", p);
            return 2;
        }
        char error[300];
        std::string salida;
        // A copy of its own, so a read past the document's end is caught as in `leer`.
        std::string documento(datos, fin + 1, (size_t)n);
        int rc = leer_documento(json_leer_texto(documento.data(), documento.size(), error, sizeof error), error, salida);
        o += std::to_string(rc) + ' ' + std::to_string(salida.size()) + '\n' + salida;
        p = fin + 1 + (size_t)n;
    }
    fwrite(o.data(), 1, o.size(), stdout);
    return 0;
}

int main(int argc, char **argv) {
    bool leer = argc == 3 && strcmp(argv[1], "leer") == 0;
    bool ruta = argc == 4 && strcmp(argv[1], "ruta") == 0;
    if (argc == 2 && strcmp(argv[1], "lote") == 0) return lote();
    if (!leer && !ruta) {
        fprintf(stderr, "uso: tessarn-json leer <archivo|->\n       tessarn-json ruta <archivo> <ruta>\n"
                        "       tessarn-json lote\n");
        return 2;
    }
    char error[300];
    DocumentoJson *doc;
    if (strcmp(argv[2], "-") != 0) {
        doc = json_leer_archivo(argv[2], error, sizeof error);
    } else {
        std::string datos = leer_entrada();
        doc = json_leer_texto(datos.data(), datos.size(), error, sizeof error);
    }
    std::string o;
    int estado;
    if (!ruta || !doc) {
        estado = leer_documento(doc, error, o);
    } else {
        const ValorJson *v = json_ruta(json_raiz(doc), argv[3]);
        estado = 3;
        if (v) {
            escribir(v, o);
            o += '\n';
            estado = 0;
        }
        json_liberar(doc);
    }
    fwrite(o.data(), 1, o.size(), stdout);
    return estado;
}
