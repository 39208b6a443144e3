// tessarn-json: the engine's JSON reader from the command line.
//   tessarn-json leer <archivo|->      the document on one line; 1 on a parse error
//   tessarn-json ruta <archivo> <ruta> the value the path reaches; 3 when there is none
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

static DocumentoJson *abrir(const char *ruta, char *error, size_t tamano) {
    if (strcmp(ruta, "-") != 0) return json_leer_archivo(ruta, error, tamano);
    std::string datos;
    char b[65536];
    size_t n;
    while ((n = fread(b, 1, sizeof b, stdin)) > 0) datos.append(b, n);
    return json_leer_texto(datos.data(), datos.size(), error, tamano);
}

int main(int argc, char **argv) {
    bool leer = argc == 3 && strcmp(argv[1], "leer") == 0;
    bool ruta = argc == 4 && strcmp(argv[1], "ruta") == 0;
    if (!leer && !ruta) {
        fprintf(stderr, "uso: tessarn-json leer <archivo|->\n       tessarn-json ruta <archivo> <ruta>\n");
        return 2;
    }
    char error[300];
    DocumentoJson *doc = abrir(argv[2], error, sizeof error);
    if (!doc) {
        printf("%s\n", error);
        return 1;
    }
    const ValorJson *v = ruta ? json_ruta(json_raiz(doc), argv[3]) : json_raiz(doc);
    int estado = 3;
    if (v) {
        std::string o;
        escribir(v, o);
        o += '\n';
        fwrite(o.data(), 1, o.size(), stdout);
        estado = 0;
    }
    json_liberar(doc);
    return estado;
}
