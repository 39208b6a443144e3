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
//   duelo2p_turnos <camino> <cuadros después> [lp]   (its turn-based variant)
//   duelo1p <cuadros>   (the one-player duel of the scenario bench, duelo1p.c)
//   vivo [modo 0|1]   (the live editor's endless loop; 1 reads the disc first, vivo_disco.c)
//   campo <n>   (n frames of the duel field: ordering table, video.dibujar_ot, linked-list DMA)
//   menu N   (a new Down or Up of port 0 walks the cursor byte 0x80184594 over entries
//     0..N - 1, rewriting both entries' look bytes as the game's menu does)
//   subir X Y ANCHO ALTO ARCHIVO   (ANCHO x ALTO little-endian u16 from the file, path
//     relative to the scenario, uploaded into VRAM at X, Y when the command runs)
//   cada_cuadro ... fin_cada_cuadro   (these primitives, in order, every frame from now
//     on, after a black fill of the 320 x 240 picture; an empty block stops drawing):
//     area X0 Y0 X1 Y1 DX DY   (drawing area and offset; default 0 0 319 239 0 0)
//     rect X Y ANCHO ALTO U V PAGX PAGY PROF CLUTX CLUTY [R G B] [semi]
//     cuad X0 Y0 U0 V0 X1 Y1 U1 V1 X2 Y2 U2 V2 X3 Y3 U3 V3 PAGX PAGY PROF CLUTX CLUTY [R G B] [semi]
//     llano X Y ANCHO ALTO R G B [semi]
//   (PROF 4, 8 or 16; without R G B the texture is drawn raw; vertex x, y may be negative)
//   campana <rivales> [cuadros de mapa]   (the campaign of campana.c; 10 map frames by default)
//   campana_rival <cuadros tras el fin> <cuadro lp cero> <lado que pierde 0|1|2>
//     (the online rival's fake campaign, campana_rival.c)
// Hook names are those of tools/ganchos.json as built into the engine.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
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
    std::string carpeta;              // the scenario's folder, for `subir` files
    std::vector<uint8_t> subidas;     // bytes placed at JUEGO_SUBIDAS
    bool en_bloque = false;
    std::vector<std::vector<uint32_t>> nodos;  // the block's GPU packets, one per line
    uint32_t area[6] = {0, 0, 319, 239, 0, 0};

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

    uint32_t hasta(const std::string &t, uint32_t maximo) {
        uint32_t v = numero(t);
        if (v > maximo) fallar("valor fuera de rango", t);
        return v;
    }

    int32_t con_signo(const std::string &t) {
        bool menos = !t.empty() && t[0] == '-';
        uint32_t v = numero(menos ? t.substr(1) : t);
        if (v > (menos ? 1024u : 1023u)) fallar("coordenada fuera de rango", t);
        return menos ? -(int32_t)v : (int32_t)v;
    }

    static uint32_t xy(int32_t x, int32_t y) { return ((uint32_t)y & 0xFFFF) << 16 | ((uint32_t)x & 0xFFFF); }

    // Texture page bits of PAGX PAGY PROF (the draw-mode word's low bits).
    uint32_t pagina(const std::string &px, const std::string &py, const std::string &prof) {
        uint32_t x = hasta(px, 960), y = numero(py), d = numero(prof);
        if (x % 64) fallar("página desalineada", px);
        if (y != 0 && y != 256) fallar("página mala", py);
        if (d != 4 && d != 8 && d != 16) fallar("profundidad mala", prof);
        return x / 64 | (y / 256) << 4 | (d == 4 ? 0u : d == 8 ? 1u : 2u) << 7;
    }

    uint32_t clut(const std::string &cx, const std::string &cy) {
        uint32_t x = hasta(cx, 1008), y = hasta(cy, 511);
        if (x % 16) fallar("CLUT desalineada", cx);
        return x / 16 | y << 6;
    }

    // [R G B] [semi] after the fixed operands: the colour word (bit 24 set = raw) and semi.
    void color_semi(const std::vector<std::string> &p, size_t desde, bool textura, uint32_t *color, bool *semi) {
        size_t resto = p.size() - desde;
        *semi = resto && p.back() == "semi";
        if (*semi) resto--;
        if (resto == 3) {
            *color = hasta(p[desde], 255) | hasta(p[desde + 1], 255) << 8 | hasta(p[desde + 2], 255) << 16;
        } else if (resto == 0 && textura) {
            *color = 0x1808080;
        } else {
            fallar("cantidad de argumentos mala para", p[0]);
        }
    }

    void primitiva(const std::vector<std::string> &p) {
        const std::string &o = p[0];
        uint32_t color = 0;
        bool semi = false;
        if (o == "area") {
            if (p.size() != 7) fallar("cantidad de argumentos mala para", o);
            area[0] = hasta(p[1], 1023), area[1] = hasta(p[2], 511), area[2] = hasta(p[3], 1023);
            area[3] = hasta(p[4], 511);
            area[4] = (uint32_t)con_signo(p[5]), area[5] = (uint32_t)con_signo(p[6]);
            return;
        }
        if (o == "rect") {
            if (p.size() < 12) fallar("cantidad de argumentos mala para", o);
            color_semi(p, 12, true, &color, &semi);
            uint32_t cruda = color >> 24, cmd = 0x64 | (semi ? 2u : 0u) | cruda;
            uint32_t w = hasta(p[3], 1023), h = hasta(p[4], 511);
            if (!w || !h) fallar("tamaño malo", p[w ? 4 : 3]);
            nodos.push_back({0xE1000400u | pagina(p[7], p[8], p[9]), cmd << 24 | (color & 0xFFFFFF),
                             xy(con_signo(p[1]), con_signo(p[2])),
                             clut(p[10], p[11]) << 16 | hasta(p[6], 255) << 8 | hasta(p[5], 255), h << 16 | w});
        } else if (o == "cuad") {
            if (p.size() < 22) fallar("cantidad de argumentos mala para", o);
            color_semi(p, 22, true, &color, &semi);
            uint32_t cruda = color >> 24, cmd = 0x2C | (semi ? 2u : 0u) | cruda;
            uint32_t tp = pagina(p[17], p[18], p[19]), cl = clut(p[20], p[21]);
            std::vector<uint32_t> n = {cmd << 24 | (color & 0xFFFFFF)};
            for (int k = 0; k < 4; k++) {
                n.push_back(xy(con_signo(p[1 + 4 * k]), con_signo(p[2 + 4 * k])));
                uint32_t uv = hasta(p[4 + 4 * k], 255) << 8 | hasta(p[3 + 4 * k], 255);
                n.push_back(uv | (k == 0 ? cl << 16 : k == 1 ? tp << 16 : 0u));
            }
            nodos.push_back(n);
        } else if (o == "llano") {
            if (p.size() < 8) fallar("cantidad de argumentos mala para", o);
            color_semi(p, 5, false, &color, &semi);
            uint32_t w = hasta(p[3], 1023), h = hasta(p[4], 511);
            if (!w || !h) fallar("tamaño malo", p[w ? 4 : 3]);
            nodos.push_back({(0x60u | (semi ? 2u : 0u)) << 24 | color, xy(con_signo(p[1]), con_signo(p[2])), h << 16 | w});
        } else if (o == "fin_cada_cuadro") {
            if (p.size() != 1) fallar("cantidad de argumentos mala para", o);
            cerrar_bloque();
        } else {
            fallar("orden desconocida en cada_cuadro", o);
        }
    }

    // The block as a linked list in the scenario area: a fill of the picture, then one
    // node per primitive line.
    void cerrar_bloque() {
        en_bloque = false;
        std::vector<uint32_t> lista;
        if (!nodos.empty()) {
            nodos.insert(nodos.begin(),
                         {0xE3000000u | area[0] | area[1] << 10, 0xE4000000u | area[2] | area[3] << 10,
                          0xE5000000u | (area[4] & 0x7FF) | (area[5] & 0x7FF) << 11, 0x02000000u, 0, 240u << 16 | 320u});
            uint32_t dir = JUEGO_ESCENARIO + 4 * (uint32_t)(ESCENARIO_CABECERA + palabras.size() + 2);
            for (size_t k = 0; k < nodos.size(); k++) {
                dir += 4 * (uint32_t)(nodos[k].size() + 1);
                uint32_t siguiente = k + 1 < nodos.size() ? (dir & 0xFFFFFF) : 0xFFFFFF;
                lista.push_back((uint32_t)nodos[k].size() << 24 | siguiente);
                lista.insert(lista.end(), nodos[k].begin(), nodos[k].end());
            }
        }
        palabras.insert(palabras.end(), {ORDEN_CADA_CUADRO, (uint32_t)lista.size()});
        palabras.insert(palabras.end(), lista.begin(), lista.end());
        nodos.clear();
    }

    void subir(const std::vector<std::string> &p) {
        uint32_t x = hasta(p[1], 1023), y = hasta(p[2], 511), w = hasta(p[3], 1024), h = hasta(p[4], 512);
        if (!w || x + w > 1024) fallar("ancho malo", p[3]);
        if (!h || y + h > 512) fallar("alto malo", p[4]);
        std::string camino = p[5][0] == '/' ? p[5] : carpeta + p[5];
        FILE *f = fopen(camino.c_str(), "rb");
        if (!f) fallar("no se pudo leer", p[5]);
        std::vector<uint8_t> datos(2 * (size_t)w * h);
        size_t leidos = fread(datos.data(), 1, datos.size(), f);
        fclose(f);
        if (leidos != datos.size()) fallar("archivo corto para subir", p[5]);
        while (subidas.size() % 4) subidas.push_back(0);
        uint32_t dir = JUEGO_SUBIDAS + (uint32_t)subidas.size();
        if (subidas.size() + datos.size() > JUEGO_SUBIDAS_FIN - JUEGO_SUBIDAS) fallar("no caben los datos de", p[5]);
        subidas.insert(subidas.end(), datos.begin(), datos.end());
        palabras.insert(palabras.end(), {ORDEN_SUBIR, x | y << 16, w | h << 16, dir});
    }

    void orden(const std::vector<std::string> &p) {
        static const char *const modulos[] = JUEGO_MODULOS_NOMBRES;
        if (en_bloque) {
            primitiva(p);
            return;
        }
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
        } else if (o == "duelo2p" || o == "duelo2p_turnos") {
            aridad(2, 3);
            uint32_t camino = numero(p[1]), lp = n == 3 ? numero(p[3]) : 0;
            if (camino > 2) fallar("camino malo", p[1]);
            if (lp > 32000) fallar("LP demasiado grandes", p[3]);
            if (o == "duelo2p_turnos") camino |= 0x100;  // the turn-based variant
            palabras.insert(palabras.end(), {ORDEN_DUELO_2P, camino, numero(p[2]), lp});
        } else if (o == "campo") {
            aridad(1, 1);
            palabras.insert(palabras.end(), {ORDEN_CAMPO, numero(p[1])});
        } else if (o == "duelo1p") {
            aridad(1, 1);
            palabras.insert(palabras.end(), {ORDEN_DUELO_1P, numero(p[1])});
        } else if (o == "vivo") {
            aridad(0, 1);
            palabras.insert(palabras.end(), {ORDEN_VIVO, n ? numero(p[1]) : 0u});
        } else if (o == "campana") {
            aridad(1, 2);
            uint32_t rivales = numero(p[1]);
            if (rivales < 1 || rivales > 21) fallar("cantidad de rivales mala", p[1]);
            palabras.insert(palabras.end(), {ORDEN_CAMPANA, rivales, n == 2 ? numero(p[2]) : 10u});
        } else if (o == "campana_rival") {
            aridad(3, 3);
            uint32_t lado = numero(p[3]);
            if (lado > 2) fallar("lado malo", p[3]);
            palabras.insert(palabras.end(), {ORDEN_CAMPANA_RIVAL, numero(p[1]), numero(p[2]), lado});
        } else if (o == "fin") {
            aridad(0, 0);
            palabras.push_back(ORDEN_FIN);
        } else if (o == "subir") {
            aridad(5, 5);
            subir(p);
        } else if (o == "menu") {
            aridad(1, 1);
            uint32_t entradas = numero(p[1]);
            if (entradas > 11) fallar("menú demasiado largo", p[1]);
            palabras.insert(palabras.end(), {ORDEN_MENU, entradas});
        } else if (o == "cada_cuadro") {
            aridad(0, 0);
            en_bloque = true;
            std::fill(area, area + 6, 0u);
            area[2] = 319, area[3] = 239;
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
        if (en_bloque) fallar("falta fin_cada_cuadro para", "cada_cuadro");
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
    const char *barra = strrchr(argv[2], '/');
    if (barra) c.carpeta.assign(argv[2], (size_t)(barra - argv[2] + 1));
    c.compilar(texto);
    if (!c.subidas.empty()) {
        uint64_t donde = 0x800 + (uint64_t)JUEGO_SUBIDAS - t_addr;
        if (JUEGO_SUBIDAS < t_addr || donde + c.subidas.size() > exe.size()) {
            fprintf(stderr, "%s no tiene el área de subidas del juego de prueba\n", argv[1]);
            return 1;
        }
        memcpy(&exe[donde], c.subidas.data(), c.subidas.size());
    }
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
