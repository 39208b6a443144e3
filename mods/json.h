// The engine's JSON reader: integers only, errors naming the line and the dotted path
// of the value being read, one arena per document, accessors with defaults so a
// feature reads an optional setting in one line, and the escaping of JSON replies.
//
// Lifetime: every value, key and text of a document lives in its arena and dies with
// json_liberar. A caller that keeps something past that (or past a reload of the mod
// file, which frees the kept document whatever its section) copies it.
#pragma once
#include <cstddef>
#include <cstdint>

enum TipoJson : uint32_t { JSON_NULO, JSON_BOOL, JSON_NUMERO, JSON_TEXTO, JSON_LISTA, JSON_OBJETO };

struct ValorJson {
    uint32_t tipo;
    uint32_t linea;      // 1-based line where the value starts
    int64_t numero;      // the integer, or 0/1 for a boolean
    const char *texto;   // strings only: UTF-8, NUL-terminated
    uint32_t cantidad;   // items of a list, members of an object
    ValorJson **items;
    const char **claves; // objects only, parallel to items, file order, duplicates kept
};

struct BloqueJson;
struct DocumentoJson {
    BloqueJson *bloques;
    ValorJson *raiz;
};

constexpr uint32_t JSON_PROFUNDIDAD_MAX = 200;
constexpr size_t JSON_BLOQUE = 64 * 1024;
constexpr uint64_t JSON_ARCHIVO_MAX = 256ull << 20;

DocumentoJson *json_leer_texto(const char *texto, size_t largo, char *error, size_t tamano_error);
DocumentoJson *json_leer_archivo(const char *ruta, char *error, size_t tamano_error);
void json_liberar(DocumentoJson *doc);
// Blocks of a document's arena and their total bytes (for tests and benchmarks).
uint32_t json_bloques(const DocumentoJson *doc, size_t *bytes);

const ValorJson *json_raiz(const DocumentoJson *doc);
const ValorJson *json_miembro(const ValorJson *v, const char *clave);  // last duplicate wins
const ValorJson *json_ruta(const ValorJson *v, const char *ruta);      // "a.b.c"; "" is v
const ValorJson *json_elemento(const ValorJson *v, uint32_t indice);
uint32_t json_largo(const ValorJson *v);
int json_es_tipo(const ValorJson *v, uint32_t tipo);
int64_t json_entero(const ValorJson *v, int64_t defecto);
int json_bool(const ValorJson *v, int defecto);
const char *json_texto(const ValorJson *v, const char *defecto);

// Escapes a text for a JSON string; stops before a character when fewer than 8 bytes
// remain (a UTF-8 sequence is written whole or not at all) and always ends with a NUL
// (when tamano is not 0). Returns the bytes written.
size_t json_escapar(char *salida, size_t tamano, const char *texto);
