// tessarn-escenario: compiles a scenario text into a copy of the game stand-in
// (pruebas/mips/juego; the format is in pruebas/mips/juego/escenario.h).
//
//   tessarn-escenario juego.exe escenario.txt salida.exe
//
// One command a line, '#' starts a comment, numbers decimal or 0x:
//   pantalla <módulo>|ninguna    cuadros <n>
//   escribir8|escribir16|escribir32 <dir> <valor>
//   llamar <gancho|dir> [a0 [a1 [a2 [a3]]]]
//   mostrar8|mostrar16|mostrar32 <dir>    mostrar_v0    fin
//   duelo2p <camino 0|1|2> <cuadros después> [lp]   (the two-player duel, duelo2p.c)
//   duelo1p <cuadros>   (the one-player duel of the scenario bench, duelo1p.c)
//   vivo [modo 0|1]   (the live editor's endless loop; 1 reads the disc first, vivo_disco.c)
// Hook names are those of tools/ganchos.json as built into the engine.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "nucleo/rt.h"
#include "pruebas/mips/juego/escenario.h"

namespace {

struct Compilador {
    const char *ruta;
    int linea = 0;
    std::vector<uint32_t> palabras;

    [[noreturn]] void fallar(const char *que, const std::string &texto) {
        fprintf(stderr, "%s:%d: %s «%s»\n", ruta, linea, que, texto.c_str());
        exit(1);
    }

    uint32_t numero(const std::string &t) {
        if (t.empty() || t[0] == '-' || t[0] == '+') fallar("número malo", t);
        char *fin = nullptr;
        errno = 0;
        unsigned long long v = strtoull(t.c_str(), &fin, t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X') ? 16 : 10);
        if (errno || *fin || v > 0xFFFFFFFFull) fallar("número malo", t);
        return (uint32_t)v;
    }

    uint32_t direccion(const std::string &t, uint32_t ancho) {
        uint32_t d = numero(t);
        if (d % ancho) fallar("dirección desalineada", t);
        return d;
    }

    uint32_t rutina(const std::string &t) {
        if (!t.empty() && (t[0] < '0' || t[0] > '9')) {
            const TraduccionEnlazada &te = traduccion_enlazada;
            for (uint32_t k = 0; k < te.cantidad_ganchos; k++)
                if (t == te.ganchos[k].nombre) return (uint32_t)te.ganchos[k].direccion;
            fallar("gancho desconocido", t);
        }
        return direccion(t, 4);
    }

    void orden(const std::vector<std::string> &p) {
        static const char *const modulos[] = JUEGO_MODULOS_NOMBRES;
        const std::string &o = p[0];
        size_t n = p.size() - 1;
        auto aridad = [&](size_t minimo, size_t maximo) {
            if (n < minimo || n > maximo) fallar("cantidad de argumentos mala para", o);
        };
        if (o == "pantalla") {
            aridad(1, 1);
            uint32_t m = ESCENARIO_NINGUNA;
            if (p[1] != "ninguna") {
                for (m = 0; m < JUEGO_CANTIDAD_MODULOS && p[1] != modulos[m]; m++) {
                }
                if (m == JUEGO_CANTIDAD_MODULOS) fallar("módulo desconocido", p[1]);
            }
            palabras.insert(palabras.end(), {ORDEN_PANTALLA, m});
        } else if (o == "cuadros") {
            aridad(1, 1);
            palabras.insert(palabras.end(), {ORDEN_CUADROS, numero(p[1])});
        } else if (o == "escribir8" || o == "escribir16" || o == "escribir32") {
            aridad(2, 2);
            uint32_t ancho = o == "escribir8" ? 1 : o == "escribir16" ? 2 : 4;
            uint32_t d = direccion(p[1], ancho), v = numero(p[2]);
            if (ancho < 4 && v >> (8 * ancho)) fallar("valor demasiado grande", p[2]);
            palabras.insert(palabras.end(), {ORDEN_ESCRIBIR8 + (ancho == 1 ? 0u : ancho == 2 ? 1u : 2u), d, v});
        } else if (o == "llamar") {
            aridad(1, 5);
            palabras.insert(palabras.end(), {ORDEN_LLAMAR, rutina(p[1])});
            for (size_t k = 2; k < 6; k++) palabras.push_back(k < p.size() ? numero(p[k]) : 0);
        } else if (o == "mostrar8" || o == "mostrar16" || o == "mostrar32") {
            aridad(1, 1);
            uint32_t ancho = o == "mostrar8" ? 1 : o == "mostrar16" ? 2 : 4;
            palabras.insert(palabras.end(), {ORDEN_MOSTRAR8 + (ancho == 1 ? 0u : ancho == 2 ? 1u : 2u), direccion(p[1], ancho)});
        } else if (o == "mostrar_v0") {
            aridad(0, 0);
            palabras.push_back(ORDEN_MOSTRAR_V0);
        } else if (o == "duelo2p") {
            aridad(2, 3);
            uint32_t camino = numero(p[1]), lp = n == 3 ? numero(p[3]) : 0;
            if (camino > 2) fallar("camino malo", p[1]);
            if (lp > 32000) fallar("LP demasiado grandes", p[3]);
            palabras.insert(palabras.end(), {ORDEN_DUELO_2P, camino, numero(p[2]), lp});
        } else if (o == "duelo1p") {
            aridad(1, 1);
            palabras.insert(palabras.end(), {ORDEN_DUELO_1P, numero(p[1])});
        } else if (o == "vivo") {
            aridad(0, 1);
            palabras.insert(palabras.end(), {ORDEN_VIVO, n ? numero(p[1]) : 0u});
        } else if (o == "fin") {
            aridad(0, 0);
            palabras.push_back(ORDEN_FIN);
        } else {
            fallar("orden desconocida", o);
        }
    }

    void compilar(const std::string &texto) {
        size_t i = 0;
        while (i <= texto.size()) {
            size_t f = texto.find('\n', i);
            if (f == std::string::npos) f = texto.size();
            std::string l = texto.substr(i, f - i);
            i = f + 1;
            linea++;
            size_t c = l.find('#');
            if (c != std::string::npos) l.resize(c);
            std::vector<std::string> partes;
            size_t k = 0;
            while (k < l.size()) {
                while (k < l.size() && (l[k] == ' ' || l[k] == '\t' || l[k] == '\r')) k++;
                size_t a = k;
                while (k < l.size() && l[k] != ' ' && l[k] != '\t' && l[k] != '\r') k++;
                if (k > a) partes.push_back(l.substr(a, k - a));
            }
            if (!partes.empty()) orden(partes);
        }
    }
};

bool leer(const char *ruta, std::string &s) {
    FILE *f = fopen(ruta, "rb");
    if (!f) return false;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
    bool bien = !ferror(f);
    fclose(f);
    return bien;
}

uint32_t le32(const std::string &d, size_t o) {
    uint32_t v;
    memcpy(&v, d.data() + o, 4);
    return v;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 4) {
        fputs("uso: tessarn-escenario juego.exe escenario.txt salida.exe\n", stderr);
        return 2;
    }
    std::string exe, texto;
    if (!leer(argv[1], exe)) {
        fprintf(stderr, "no se pudo leer %s\n", argv[1]);
        return 1;
    }
    if (!leer(argv[2], texto)) {
        fprintf(stderr, "no se pudo leer %s\n", argv[2]);
        return 1;
    }
    // The area sits at a fixed guest address inside the image: 2048 header bytes,
    // then the text loaded at t_addr.
    if (exe.size() < 0x800 || exe.compare(0, 8, "PS-X EXE") != 0) {
        fprintf(stderr, "%s no es un PS-X EXE\n", argv[1]);
        return 1;
    }
    uint32_t t_addr = le32(exe, 0x18);
    uint64_t area = 0x800 + (uint64_t)JUEGO_ESCENARIO - t_addr;
    if (JUEGO_ESCENARIO < t_addr || area + (uint64_t)ESCENARIO_PALABRAS * 4 > exe.size() ||
        le32(exe, area) != ESCENARIO_MAGIA) {
        fprintf(stderr, "%s no tiene el área de escenario del juego de prueba\n", argv[1]);
        return 1;
    }
    Compilador c;
    c.ruta = argv[2];
    c.compilar(texto);
    std::vector<uint32_t> palabras = {ESCENARIO_MAGIA, ESCENARIO_PALABRAS};
    palabras.insert(palabras.end(), c.palabras.begin(), c.palabras.end());
    if (palabras.size() > ESCENARIO_PALABRAS) {
        fprintf(stderr, "%s: el escenario no cabe (%zu palabras de %u)\n", argv[2], palabras.size(),
                (unsigned)ESCENARIO_PALABRAS);
        return 1;
    }
    palabras.resize(ESCENARIO_PALABRAS, ORDEN_FIN);
    memcpy(&exe[area], palabras.data(), palabras.size() * 4);
    std::string temporal = std::string(argv[3]) + ".tmp";
    FILE *f = fopen(temporal.c_str(), "wb");
    bool bien = f && fwrite(exe.data(), 1, exe.size(), f) == exe.size();
    if (f) bien = fclose(f) == 0 && bien;
    if (!bien || rename(temporal.c_str(), argv[3]) != 0) {
        remove(temporal.c_str());
        fprintf(stderr, "no se pudo escribir %s\n", argv[3]);
        return 1;
    }
    return 0;
}
