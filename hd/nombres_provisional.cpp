// carta_nombre answering from a table the tests fill; no card has a name otherwise.
#include "hd/nombres_provisional.h"

#include <cstring>
#include <map>
#include <string>

#include "hd/medios.h"

// Holds card names in one map built on first use, which the setter edits and the lookup copies
// out, cut to fit the caller's buffer.
static std::map<int32_t, std::string> &tabla() {
    static std::map<int32_t, std::string> t;
    return t;
}

void carta_nombre_provisional(int32_t carta, const char *nombre) {
    if (carta == 0) {
        tabla().clear();
        return;
    }
    if (!nombre || !*nombre)
        tabla().erase(carta);
    else
        tabla()[carta] = nombre;
}

int carta_nombre(int32_t carta, char *salida, uint32_t tamano, char *color) {
    if (salida && tamano) *salida = 0;
    auto it = tabla().find(carta);
    if (it == tabla().end() || !salida || !tamano) return -1;
    // One byte stays free for the terminator: with tamano 4, a six-byte name gives n = 3 and the
    // zero lands on salida[3].
    size_t n = it->second.size() < tamano - 1 ? it->second.size() : tamano - 1;
    memcpy(salida, it->second.data(), n);
    salida[n] = 0;
    if (color) *color = 0;
    return 0;
}
