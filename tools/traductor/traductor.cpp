// Build-time translator for the project's own guest programs: reads a linked mipsel
// ELF and writes C++ translated functions with their tables (the runtime contract of
// nucleo/rt.h). It also writes the named-hook table from a hook list.
//
//   traductor --ganchos-inc <ganchos.json> <salida.inc>
//   traductor <programa.elf> <salida.cpp> [--ganchos <ganchos.json>] [--modulo <nombre>]
//             [--errar <símbolo>] [--parches <parches.txt>] [--dividir <símbolo> <bytes>]
//             [--seccion <sección> <módulo> <superpuesto>]...
//
// Without --seccion the whole program is one non-overlay module (--modulo names it).
// Each --seccion puts the functions of one ELF section (a name ending in '*' takes
// every section with that prefix) into a module, overlay when <superpuesto> is 1;
// modules go into the table in the order they are first named, and a function that
// falls in no named section is refused.
//
// The hook list is {"ganchos": [{"nombre": "...", "direccion": "0x8001..."} ...]};
// a test list may name a "simbolo" of the ELF instead of an address. --errar makes
// the translation of one function deliberately wrong (v0 changed at its return), for
// the comparison-mode test. --dividir translates the code under a symbol that is not
// a function (a block of stubs) as one function every <bytes> bytes.
//
// The patch list marks the instructions that form a per-card table address, a card
// count or a text pointer; one line each, '#' starts a comment:
//   <dirección | símbolo[+desplazamiento]> <tipo> <tabla> <registro>
// tipo 1 adds memx_reubicacion[tabla] to the result, 2 the card-count delta (SLTI and
// SLTIU compare against the immediate plus the delta), 3 passes the result through
// memx_sustituir_texto with the text id in <registro>. The original word is read from
// the ELF; the table goes out sorted by address for the runtime and the interpreter.
//
// Every translated function behaves like the interpreter on the same code, cycle
// counts included (no multiply/divide latency): one cycle per instruction plus 3 per
// load, added in program order before every memory access, host call and transfer.
// The load delay is kept where the next instruction reads the loaded register; the
// cases it cannot express statically become rt_no_traducible.
#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

[[noreturn]] void morir(const char *fmt, const char *a = "") {
    fprintf(stderr, "traductor: ");
    fprintf(stderr, fmt, a);
    fputc('\n', stderr);
    exit(1);
}

std::string leer_archivo(const char *ruta) {
    FILE *f = fopen(ruta, "rb");
    if (!f) morir("no se pudo leer %s", ruta);
    std::string s;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
    fclose(f);
    return s;
}

void escribir_archivo(const char *ruta, const std::string &s) {
    std::string tmp = std::string(ruta) + ".tmp";
    FILE *f = fopen(tmp.c_str(), "wb");
    if (!f) morir("no se pudo crear %s", tmp.c_str());
    bool bien = fwrite(s.data(), 1, s.size(), f) == s.size();
    bien = fclose(f) == 0 && bien;
    if (!bien || rename(tmp.c_str(), ruta) != 0) morir("no se pudo escribir %s", ruta);
}

std::string fmt(const char *f, ...) __attribute__((format(printf, 1, 2)));
std::string fmt(const char *f, ...) {
    char buf[1024];
    va_list ap;
    va_start(ap, f);
    vsnprintf(buf, sizeof buf, f, ap);
    va_end(ap);
    return buf;
}

// ---- The hook list: just enough JSON for it ----

struct Gancho {
    std::string nombre, simbolo;
    uint32_t direccion = 0;
};

struct LectorJson {
    const std::string &s;
    size_t p = 0;
    void blancos() {
        while (p < s.size() && (s[p] == ' ' || s[p] == '\n' || s[p] == '\r' || s[p] == '\t')) p++;
    }
    bool ver(char c) {
        blancos();
        if (p < s.size() && s[p] == c) {
            p++;
            return true;
        }
        return false;
    }
    void esperar(char c) {
        if (!ver(c)) morir("ganchos: falta '%s'", std::string(1, c).c_str());
    }
    std::string texto() {
        esperar('"');
        std::string r;
        while (p < s.size() && s[p] != '"') {
            if (s[p] == '\\' && p + 1 < s.size()) p++;
            r += s[p++];
        }
        esperar('"');
        return r;
    }
    std::string valor() {  // a text or a bare number, as text
        blancos();
        if (p < s.size() && s[p] == '"') return texto();
        size_t i = p;
        while (p < s.size() && (isalnum((unsigned char)s[p]) || s[p] == 'x')) p++;
        if (i == p) morir("ganchos: valor inesperado");
        return s.substr(i, p - i);
    }
};

std::vector<Gancho> leer_ganchos(const char *ruta) {
    std::string s = leer_archivo(ruta);
    LectorJson j{s};
    std::vector<Gancho> r;
    j.esperar('{');
    if (j.texto() != "ganchos") morir("ganchos: se esperaba \"ganchos\" en %s", ruta);
    j.esperar(':');
    j.esperar('[');
    if (!j.ver(']')) {
        do {
            Gancho g;
            j.esperar('{');
            do {
                std::string clave = j.texto();
                j.esperar(':');
                std::string v = j.valor();
                if (clave == "nombre") g.nombre = v;
                else if (clave == "direccion") g.direccion = (uint32_t)strtoul(v.c_str(), nullptr, 0);
                else if (clave == "simbolo") g.simbolo = v;
            } while (j.ver(','));
            j.esperar('}');
            if (g.nombre.empty()) morir("ganchos: un gancho sin nombre en %s", ruta);
            r.push_back(g);
        } while (j.ver(','));
        j.esperar(']');
    }
    j.esperar('}');
    return r;
}

std::string tabla_ganchos(const std::vector<Gancho> &g, const char *nombre) {
    std::string o = fmt("static GanchoNombrado %s[] = {\n", nombre);
    for (const Gancho &x : g) o += fmt("    {0x%08Xu, \"%s\", nullptr, nullptr},\n", x.direccion, x.nombre.c_str());
    if (g.empty()) o += "    {0, \"\", nullptr, nullptr},\n";
    o += "};\n";
    o += fmt("static const uint32_t %s_cantidad = %u;\n", nombre, (unsigned)g.size());
    return o;
}

// ---- ELF ----

struct Seccion {
    std::string nombre;
    uint32_t tipo, banderas, dir, desplazamiento, tamano, enlace;
};

struct Funcion {
    std::string nombre;
    uint32_t inicio, fin;
    int gancho = -1;
    bool errar = false;
    size_t modulo = 0;
};

struct ModuloPedido {
    std::string nombre;
    uint32_t superpuesto;
};
struct SeccionPedida {
    std::string patron;
    size_t modulo;
};

struct Elf {
    std::string datos;
    std::vector<Seccion> secciones;
    std::map<uint32_t, uint32_t> palabras;  // every allocated word by address
    std::vector<std::pair<uint32_t, uint32_t>> texto;   // executable ranges
    std::vector<std::pair<uint32_t, std::string>> simbolos_funcion;
    std::map<std::string, uint32_t> simbolos;
    uint32_t entrada = 0;

    uint32_t u32(size_t o) const {
        if (o + 4 > datos.size()) morir("ELF truncado");
        uint32_t v;
        memcpy(&v, datos.data() + o, 4);
        return v;
    }
    uint16_t u16(size_t o) const {
        if (o + 2 > datos.size()) morir("ELF truncado");
        uint16_t v;
        memcpy(&v, datos.data() + o, 2);
        return v;
    }

    void cargar(const char *ruta) {
        datos = leer_archivo(ruta);
        if (datos.size() < 52 || memcmp(datos.data(), "\x7F" "ELF\x01\x01", 6) != 0 || u16(18) != 8)
            morir("%s no es un ELF mipsel de 32 bits", ruta);
        entrada = u32(24);
        uint32_t shoff = u32(32), shentsize = u16(46), shnum = u16(48), shstrndx = u16(50);
        for (uint32_t i = 0; i < shnum; i++) {
            size_t b = shoff + (size_t)i * shentsize;
            secciones.push_back(Seccion{"", u32(b + 4), u32(b + 8), u32(b + 12), u32(b + 16), u32(b + 20), u32(b + 24)});
            secciones.back().tipo = u32(b + 4);
            secciones.back().nombre = std::to_string(u32(b));  // index into shstrtab, resolved below
        }
        if (shstrndx < secciones.size()) {
            const Seccion &st = secciones[shstrndx];
            for (Seccion &s : secciones) s.nombre = cadena(st, (uint32_t)atoi(s.nombre.c_str()));
        }
        for (size_t i = 0; i < secciones.size(); i++) {
            const Seccion &s = secciones[i];
            if ((s.banderas & 2) && s.tipo == 1) {  // SHF_ALLOC, PROGBITS
                for (uint32_t k = 0; k + 4 <= s.tamano; k += 4) palabras[s.dir + k] = u32(s.desplazamiento + k);
                if (s.banderas & 4) texto.push_back({s.dir, s.dir + s.tamano});
            }
        }
        for (const Seccion &s : secciones) {
            if (s.tipo != 2) continue;  // SHT_SYMTAB
            const Seccion &cad = secciones.at(s.enlace);
            for (uint32_t k = 0; k + 16 <= s.tamano; k += 16) {
                size_t b = s.desplazamiento + k;
                uint32_t nombre = u32(b), valor = u32(b + 4);
                uint8_t info = (uint8_t)datos.at(b + 12);
                uint16_t indice = u16(b + 14);
                std::string n = cadena(cad, nombre);
                if (!n.empty()) simbolos[n] = valor;
                if ((info & 0xF) == 2 && indice < secciones.size() && (secciones[indice].banderas & 4))
                    simbolos_funcion.push_back({valor, n});
            }
        }
    }

    std::string cadena(const Seccion &s, uint32_t o) const {
        size_t b = s.desplazamiento + o;
        if (b >= datos.size()) return "";
        return std::string(datos.c_str() + b);
    }

    bool hay(uint32_t a) const { return palabras.count(a) != 0; }
    uint32_t palabra(uint32_t a) const {
        auto i = palabras.find(a);
        return i == palabras.end() ? 0 : i->second;
    }
    uint32_t fin_texto(uint32_t a) const {
        for (auto &t : texto)
            if (a >= t.first && a < t.second) return t.second;
        return a;
    }
};

// ---- The patch list ----

struct Parche {
    uint32_t direccion = 0, palabra = 0;
    uint32_t tipo = 0, tabla = 0, registro = 0;
};

uint32_t numero(const std::string &t, bool *bien) {
    char *fin = nullptr;
    unsigned long v = strtoul(t.c_str(), &fin, 0);
    *bien = !t.empty() && *fin == 0 && v <= 0xFFFFFFFFul;
    return (uint32_t)v;
}

// An address, or a symbol of the ELF with an optional +offset.
uint32_t direccion_de(const Elf &e, const std::string &t, bool *bien) {
    if (!t.empty() && isdigit((unsigned char)t[0])) return numero(t, bien);
    size_t mas = t.find('+');
    auto s = e.simbolos.find(t.substr(0, mas));
    *bien = s != e.simbolos.end();
    if (!*bien) return 0;
    uint32_t d = 0;
    if (mas != std::string::npos) d = numero(t.substr(mas + 1), bien);
    return s->second + d;
}

// ---- Decoding ----

struct Ins {
    uint32_t w, op, rs, rt, rd, sa, fn, imm, simm;
};
Ins decodificar(uint32_t w) {
    return Ins{w, w >> 26, (w >> 21) & 31, (w >> 16) & 31, (w >> 11) & 31, (w >> 6) & 31, w & 63, w & 0xFFFF,
               (uint32_t)(int32_t)(int16_t)(w & 0xFFFF)};
}

enum Clase { SIMPLE, RAMA, RAMA_ENLACE, SALTO_J, SALTO_JAL, SALTO_JR, SALTO_JALR };

Clase clase(const Ins &i) {
    switch (i.op) {
    case 0x00:
        if (i.fn == 0x08) return SALTO_JR;
        if (i.fn == 0x09) return SALTO_JALR;
        return SIMPLE;
    case 0x01: return (i.rt & 0x1E) == 0x10 ? RAMA_ENLACE : RAMA;
    case 0x02: return SALTO_J;
    case 0x03: return SALTO_JAL;
    case 0x04: case 0x05: case 0x06: case 0x07: return RAMA;
    default: return SIMPLE;
    }
}

uint32_t destino_rama(uint32_t a, const Ins &i) { return a + 4 + (i.simm << 2); }
uint32_t destino_j(uint32_t a, const Ins &i) { return ((a + 4) & 0xF0000000u) | ((i.w & 0x3FFFFFF) << 2); }

// Loads the interpreter charges 3 extra cycles for.
bool carga_contada(const Ins &i) {
    return i.op == 0x20 || i.op == 0x21 || i.op == 0x22 || i.op == 0x23 || i.op == 0x24 || i.op == 0x25 ||
           i.op == 0x26;
}
// Instructions whose register result arrives one instruction late.
bool carga_retardada(const Ins &i) {
    if (carga_contada(i)) return true;
    if (i.op == 0x10 && i.rs == 0) return true;                 // MFC0
    if (i.op == 0x12 && (i.rs == 0 || i.rs == 2)) return true;  // MFC2, CFC2
    return false;
}

// General registers an instruction reads (the merge of LWL/LWR takes the loaded
// value either way, so it does not count).
uint64_t lee(const Ins &i) {
    auto b = [](uint32_t r) { return r ? (1ull << r) : 0ull; };
    switch (i.op) {
    case 0x00:
        switch (i.fn) {
        case 0x00: case 0x02: case 0x03: return b(i.rt);
        case 0x08: case 0x09: case 0x11: case 0x13: return b(i.rs);
        case 0x0C: case 0x0D: case 0x10: case 0x12: return 0;
        default: return b(i.rs) | b(i.rt);
        }
    case 0x01: case 0x06: case 0x07: return b(i.rs);
    case 0x02: case 0x03: case 0x0F: return 0;
    case 0x04: case 0x05: return b(i.rs) | b(i.rt);
    case 0x10: return i.rs == 4 ? b(i.rt) : 0;
    case 0x12: return (i.rs == 4 || i.rs == 6) ? b(i.rt) : 0;
    case 0x28: case 0x29: case 0x2A: case 0x2B: case 0x2E: return b(i.rs) | b(i.rt);
    default: return b(i.rs);  // immediates, loads, LWC2, SWC2
    }
}

// The register an instruction writes at once (loads excluded).
uint32_t escribe(const Ins &i) {
    switch (i.op) {
    case 0x00:
        switch (i.fn) {
        case 0x08: case 0x0C: case 0x0D: case 0x11: case 0x13: case 0x18: case 0x19: case 0x1A: case 0x1B: return 0;
        default: return i.rd;
        }
    case 0x01: return (i.rt & 0x1E) == 0x10 ? 31 : 0;
    case 0x03: return 31;
    case 0x08: case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x0E: case 0x0F: return i.rt;
    default: return 0;
    }
}

// Reads and checks the patch list against the program; sorted by address.
std::vector<Parche> leer_parches(const Elf &e, const char *ruta) {
    std::string s = leer_archivo(ruta);
    std::vector<Parche> r;
    size_t p = 0;
    for (int n = 1; p < s.size(); n++) {
        size_t fin = s.find('\n', p);
        if (fin == std::string::npos) fin = s.size();
        std::string l = s.substr(p, fin - p);
        p = fin + 1;
        if (l.find('#') != std::string::npos) l.erase(l.find('#'));
        std::vector<std::string> campos;
        for (size_t i = 0; i < l.size();) {
            while (i < l.size() && isspace((unsigned char)l[i])) i++;
            size_t j = i;
            while (j < l.size() && !isspace((unsigned char)l[j])) j++;
            if (j > i) campos.push_back(l.substr(i, j - i));
            i = j;
        }
        if (campos.empty()) continue;
        std::string donde = fmt("%s, línea %d", ruta, n);
        auto error = [&](const char *que) { morir(("parches: %s (" + std::string(que) + ")").c_str(), donde.c_str()); };
        if (campos.size() != 4) error("se esperaban dirección, tipo, tabla y registro");
        Parche x;
        bool b1, b2, b3, b4;
        x.direccion = direccion_de(e, campos[0], &b1);
        x.tipo = numero(campos[1], &b2);
        x.tabla = numero(campos[2], &b3);
        x.registro = numero(campos[3], &b4);
        if (!b1) error("dirección o símbolo desconocido");
        if (!b2 || !b3 || !b4 || x.tipo < 1 || x.tipo > 3 || x.tabla > 7 || x.registro > 31) error("valor fuera de rango");
        bool en_texto = false;
        for (auto &t : e.texto) en_texto = en_texto || (x.direccion >= t.first && x.direccion < t.second);
        if ((x.direccion & 3) || !en_texto) error("no es una instrucción del programa");
        x.palabra = e.palabra(x.direccion);
        Ins i = decodificar(x.palabra);
        // The patch changes the value an instruction writes: one that writes no register
        // (stores, branches, jumps, writes of r0) has nothing to patch.
        bool escribe_registro = clase(i) == SIMPLE && (escribe(i) != 0 || (carga_retardada(i) && i.rt != 0));
        if (!escribe_registro) error("la instrucción no escribe un registro");
        for (const Parche &y : r)
            if (y.direccion == x.direccion) error("dirección repetida");
        r.push_back(x);
    }
    std::sort(r.begin(), r.end(), [](const Parche &a, const Parche &b) { return a.direccion < b.direccion; });
    return r;
}

// ---- Emission ----

struct Pendiente {
    bool activa = false;
    uint32_t reg = 0, dir = 0;
    std::string var;
};

struct Traductor {
    const Elf &elf;
    std::vector<Funcion> funciones;
    std::map<uint32_t, size_t> por_direccion;
    std::string o;        // body being written
    uint32_t ciclos = 0;  // cycles not yet added to ctx->ciclos
    Pendiente pend;
    std::map<uint32_t, Parche> parches;
    const Parche *parche = nullptr;  // of the instruction being written

    explicit Traductor(const Elf &e) : elf(e) {}

    // Registers an instruction reads, the text id of its patch included (so a load
    // still pending into that register is not confirmed before it).
    uint64_t lee_en(uint32_t a, const Ins &i) const {
        uint64_t r = lee(i);
        auto p = parches.find(a);
        if (p != parches.end() && p->second.tipo == 3 && p->second.registro) r |= 1ull << p->second.registro;
        return r;
    }

    // The value a patched instruction writes, from the value it computes. Every
    // operand is read before the write, as the instruction itself reads them.
    std::string parcheado(const Ins &i, const std::string &v) const {
        if (!parche) return v;
        switch (parche->tipo) {
        case 1: return fmt("(%s) + memx_reubicacion[%u]", v.c_str(), parche->tabla);
        case 2:
            if (i.op == 0x0A)
                return fmt("(int32_t)%s < %d + memx_delta_cartas ? 1u : 0u", R(i.rs).c_str(), (int)(int32_t)i.simm);
            if (i.op == 0x0B)
                return fmt("%s < (uint32_t)(%d + memx_delta_cartas) ? 1u : 0u", R(i.rs).c_str(), (int)(int32_t)i.simm);
            return fmt("(%s) + (uint32_t)memx_delta_cartas", v.c_str());
        default:
            return fmt("memx_textos_activos ? memx_sustituir_texto(%s, %s) : (%s)", R(parche->registro).c_str(),
                       v.c_str(), v.c_str());
        }
    }

    // One non-control instruction, with its patch when it has one.
    bool simple(uint32_t a, const Ins &i, bool ranura, uint32_t ds, const std::string &var) {
        auto p = parches.find(a);
        parche = p == parches.end() ? nullptr : &p->second;
        bool carga = simple_sin_parche(a, i, ranura, ds, var);
        if (carga && parche) linea(fmt("%s = %s;", var.c_str(), parcheado(i, var).c_str()));
        parche = nullptr;
        return carga;
    }

    std::string R(uint32_t n) const { return n ? fmt("r[%u]", n) : std::string("0u"); }
    std::string nombre_publico(const Funcion &f) const {
        return f.gancho >= 0 ? fmt("g_%08X", f.inicio) : fmt("t_%08X", f.inicio);
    }
    const Funcion *funcion_en(uint32_t a) const {
        auto i = por_direccion.find(a);
        return i == por_direccion.end() ? nullptr : &funciones[i->second];
    }

    void linea(const std::string &s) { o += "    " + s + "\n"; }
    void volcar_ciclos() {
        if (ciclos) linea(fmt("ctx->ciclos += %u;", ciclos));
        ciclos = 0;
    }
    void confirmar() {
        if (pend.activa) linea(fmt("r[%u] = %s;", pend.reg, pend.var.c_str()));
        pend.activa = false;
    }
    void no_traducible(uint32_t a, const char *motivo) {
        volcar_ciclos();
        linea(fmt("rt_no_traducible(ctx, 0x%08Xu, \"%s\");", a, motivo));
    }
    std::string excepcion(uint32_t codigo, uint32_t a, bool ranura, uint32_t ds, const std::string &mala,
                          uint32_t cop) const {
        return fmt("interp_excepcion(ctx, %u, 0x%08Xu, %d, 0x%08Xu, %s, %u);", codigo, a, ranura ? 1 : 0,
                   ranura ? ds : 0, mala.c_str(), cop);
    }

    // One non-control instruction. A delayed load leaves its value in `var` and
    // returns true; the caller decides when it reaches the register.
    bool simple_sin_parche(uint32_t a, const Ins &i, bool ranura, uint32_t ds, const std::string &var) {
        std::string rs = R(i.rs), rt = R(i.rt);
        auto W = [&](uint32_t reg, const std::string &expr) {
            if (reg) linea(fmt("r[%u] = %s;", reg, parcheado(i, expr).c_str()));
        };
        std::string dir = fmt("%s + 0x%08Xu", rs.c_str(), i.simm);
        std::string aislada = "!(ctx->cop0[12] & 0x10000u)";
        std::string cop2 = fmt("if (!(ctx->cop0[12] & 0x40000000u)) %s", excepcion(11, a, ranura, ds, "0", 2).c_str());
        std::string ri = excepcion(10, a, ranura, ds, "0", 0);
        switch (i.op) {
        case 0x00:
            switch (i.fn) {
            case 0x00: W(i.rd, fmt("%s << %u", rt.c_str(), i.sa)); return false;
            case 0x02: W(i.rd, fmt("%s >> %u", rt.c_str(), i.sa)); return false;
            case 0x03: W(i.rd, fmt("(uint32_t)((int32_t)%s >> %u)", rt.c_str(), i.sa)); return false;
            case 0x04: W(i.rd, fmt("%s << (%s & 31)", rt.c_str(), rs.c_str())); return false;
            case 0x06: W(i.rd, fmt("%s >> (%s & 31)", rt.c_str(), rs.c_str())); return false;
            case 0x07: W(i.rd, fmt("(uint32_t)((int32_t)%s >> (%s & 31))", rt.c_str(), rs.c_str())); return false;
            case 0x0C:
                volcar_ciclos();
                linea(fmt("ctx->pc = 0x%08Xu;", a));
                linea(fmt("rt_syscall(ctx, 0x%Xu);", (i.w >> 6) & 0xFFFFF));
                return false;
            case 0x0D:
                volcar_ciclos();
                linea(fmt("rt_break(ctx, 0x%08Xu, 0x%Xu);", a, (i.w >> 6) & 0xFFFFF));
                return false;
            case 0x10: W(i.rd, "ctx->hi"); return false;
            case 0x11: linea(fmt("ctx->hi = %s;", rs.c_str())); return false;
            case 0x12: W(i.rd, "ctx->lo"); return false;
            case 0x13: linea(fmt("ctx->lo = %s;", rs.c_str())); return false;
            case 0x18:
                linea(fmt("{ int64_t p = (int64_t)(int32_t)%s * (int64_t)(int32_t)%s; ctx->lo = (uint32_t)p; "
                          "ctx->hi = (uint32_t)((uint64_t)p >> 32); }",
                          rs.c_str(), rt.c_str()));
                return false;
            case 0x19:
                linea(fmt("{ uint64_t p = (uint64_t)%s * (uint64_t)%s; ctx->lo = (uint32_t)p; ctx->hi = (uint32_t)(p >> "
                          "32); }",
                          rs.c_str(), rt.c_str()));
                return false;
            case 0x1A: linea(fmt("rt_div(ctx, %s, %s);", rs.c_str(), rt.c_str())); return false;
            case 0x1B: linea(fmt("rt_divu(ctx, %s, %s);", rs.c_str(), rt.c_str())); return false;
            case 0x20:
            case 0x22: {
                bool suma = i.fn == 0x20;
                volcar_ciclos();
                linea(fmt("{ uint32_t a_ = %s, b_ = %s, s_ = a_ %c b_;", rs.c_str(), rt.c_str(), suma ? '+' : '-'));
                linea(fmt("  if ((%s) >> 31) %s", suma ? "(s_ ^ a_) & (s_ ^ b_)" : "(a_ ^ b_) & (a_ ^ s_)",
                          excepcion(12, a, ranura, ds, "0", 0).c_str()));
                if (i.rd) linea(fmt("  r[%u] = %s;", i.rd, parcheado(i, "s_").c_str()));
                linea("}");
                return false;
            }
            case 0x21: W(i.rd, fmt("%s + %s", rs.c_str(), rt.c_str())); return false;
            case 0x23: W(i.rd, fmt("%s - %s", rs.c_str(), rt.c_str())); return false;
            case 0x24: W(i.rd, fmt("%s & %s", rs.c_str(), rt.c_str())); return false;
            case 0x25: W(i.rd, fmt("%s | %s", rs.c_str(), rt.c_str())); return false;
            case 0x26: W(i.rd, fmt("%s ^ %s", rs.c_str(), rt.c_str())); return false;
            case 0x27: W(i.rd, fmt("~(%s | %s)", rs.c_str(), rt.c_str())); return false;
            case 0x2A: W(i.rd, fmt("(int32_t)%s < (int32_t)%s ? 1u : 0u", rs.c_str(), rt.c_str())); return false;
            case 0x2B: W(i.rd, fmt("%s < %s ? 1u : 0u", rs.c_str(), rt.c_str())); return false;
            default: volcar_ciclos(); linea(ri); return false;
            }
        case 0x08:
            volcar_ciclos();
            linea(fmt("{ uint32_t a_ = %s, s_ = a_ + 0x%08Xu;", rs.c_str(), i.simm));
            linea(fmt("  if (((s_ ^ a_) & (s_ ^ 0x%08Xu)) >> 31) %s", i.simm, excepcion(12, a, ranura, ds, "0", 0).c_str()));
            if (i.rt) linea(fmt("  r[%u] = %s;", i.rt, parcheado(i, "s_").c_str()));
            linea("}");
            return false;
        case 0x09: W(i.rt, fmt("%s + 0x%08Xu", rs.c_str(), i.simm)); return false;
        case 0x0A: W(i.rt, fmt("(int32_t)%s < (int32_t)0x%08Xu ? 1u : 0u", rs.c_str(), i.simm)); return false;
        case 0x0B: W(i.rt, fmt("%s < 0x%08Xu ? 1u : 0u", rs.c_str(), i.simm)); return false;
        case 0x0C: W(i.rt, fmt("%s & 0x%Xu", rs.c_str(), i.imm)); return false;
        case 0x0D: W(i.rt, fmt("%s | 0x%Xu", rs.c_str(), i.imm)); return false;
        case 0x0E: W(i.rt, fmt("%s ^ 0x%Xu", rs.c_str(), i.imm)); return false;
        case 0x0F: W(i.rt, fmt("0x%08Xu", i.imm << 16)); return false;
        case 0x10:  // COP0
            volcar_ciclos();
            if (i.rs == 0) {
                linea(fmt("%s = rt_mfc0(ctx, %u);", var.c_str(), i.rd));
                return true;
            }
            if (i.rs == 4) linea(fmt("rt_mtc0(ctx, %u, %s);", i.rd, rt.c_str()));
            else if (i.rs == 16 && i.fn == 16) linea("rt_rfe(ctx);");
            else linea(ri);
            return false;
        case 0x12:  // COP2
            volcar_ciclos();
            linea(cop2);
            if (i.rs >= 16) linea(fmt("gte_comando(ctx, 0x%Xu);", i.w & 0x1FFFFFF));
            else if (i.rs == 0) { linea(fmt("%s = gte_leer_datos(ctx, %u);", var.c_str(), i.rd)); return true; }
            else if (i.rs == 2) { linea(fmt("%s = gte_leer_control(ctx, %u);", var.c_str(), i.rd)); return true; }
            else if (i.rs == 4) linea(fmt("gte_escribir_datos(ctx, %u, %s);", i.rd, rt.c_str()));
            else if (i.rs == 6) linea(fmt("gte_escribir_control(ctx, %u, %s);", i.rd, rt.c_str()));
            else linea(ri);
            return false;
        case 0x11: case 0x31: case 0x39: volcar_ciclos(); linea(excepcion(11, a, ranura, ds, "0", 1)); return false;
        case 0x13: case 0x33: case 0x3B: volcar_ciclos(); linea(excepcion(11, a, ranura, ds, "0", 3)); return false;
        case 0x20: volcar_ciclos(); linea(fmt("%s = (uint32_t)(int32_t)(int8_t)bus_leer8(ctx, %s);", var.c_str(), dir.c_str())); return true;
        case 0x21: volcar_ciclos(); linea(fmt("%s = (uint32_t)(int32_t)(int16_t)bus_leer16(ctx, %s);", var.c_str(), dir.c_str())); return true;
        case 0x23: volcar_ciclos(); linea(fmt("%s = bus_leer32(ctx, %s);", var.c_str(), dir.c_str())); return true;
        case 0x24: volcar_ciclos(); linea(fmt("%s = bus_leer8(ctx, %s);", var.c_str(), dir.c_str())); return true;
        case 0x25: volcar_ciclos(); linea(fmt("%s = bus_leer16(ctx, %s);", var.c_str(), dir.c_str())); return true;
        case 0x22:
            volcar_ciclos();
            linea(fmt("{ uint32_t d_ = %s, w_ = bus_leer32(ctx, d_ & ~3u), s_ = (d_ & 3) * 8;", dir.c_str()));
            linea(fmt("  %s = (%s & (0x00FFFFFFu >> s_)) | (w_ << (24 - s_)); }", var.c_str(), rt.c_str()));
            return true;
        case 0x26:
            volcar_ciclos();
            linea(fmt("{ uint32_t d_ = %s, w_ = bus_leer32(ctx, d_ & ~3u), s_ = (d_ & 3) * 8;", dir.c_str()));
            linea(fmt("  %s = (%s & (s_ ? ~(0xFFFFFFFFu >> s_) : 0u)) | (w_ >> s_); }", var.c_str(), rt.c_str()));
            return true;
        case 0x28: volcar_ciclos(); linea(fmt("if (%s) bus_escribir8(ctx, %s, %s);", aislada.c_str(), dir.c_str(), rt.c_str())); return false;
        case 0x29: volcar_ciclos(); linea(fmt("if (%s) bus_escribir16(ctx, %s, %s);", aislada.c_str(), dir.c_str(), rt.c_str())); return false;
        case 0x2B: volcar_ciclos(); linea(fmt("if (%s) bus_escribir32(ctx, %s, %s);", aislada.c_str(), dir.c_str(), rt.c_str())); return false;
        case 0x2A:
            volcar_ciclos();
            linea(fmt("if (%s) { uint32_t d_ = %s, al_ = d_ & ~3u, s_ = (d_ & 3) * 8, w_ = bus_leer32(ctx, al_);",
                      aislada.c_str(), dir.c_str()));
            linea(fmt("  bus_escribir32(ctx, al_, (w_ & (s_ == 24 ? 0u : 0xFFFFFF00u << s_)) | (%s >> (24 - s_))); }",
                      rt.c_str()));
            return false;
        case 0x2E:
            volcar_ciclos();
            linea(fmt("if (%s) { uint32_t d_ = %s, al_ = d_ & ~3u, s_ = (d_ & 3) * 8, w_ = bus_leer32(ctx, al_);",
                      aislada.c_str(), dir.c_str()));
            linea(fmt("  bus_escribir32(ctx, al_, (w_ & (s_ ? 0xFFFFFFFFu >> (32 - s_) : 0u)) | (%s << s_)); }",
                      rt.c_str()));
            return false;
        case 0x32:
            volcar_ciclos();
            linea(cop2);
            linea(fmt("gte_escribir_datos(ctx, %u, bus_leer32(ctx, %s));", i.rt, dir.c_str()));
            return false;
        case 0x3A:
            volcar_ciclos();
            linea(cop2);
            linea(fmt("if (%s) bus_escribir32(ctx, %s, gte_leer_datos(ctx, %u));", aislada.c_str(), dir.c_str(), i.rt));
            return false;
        default: volcar_ciclos(); linea(ri); return false;
        }
    }

    std::string var_libre() const { return pend.activa && pend.var == "cg0" ? "cg1" : "cg0"; }

    // Leaves the function for a target outside it, as a tail call.
    void salir_hacia(uint32_t a, uint32_t destino, bool sondeo) {
        const Funcion *g = funcion_en(destino);
        if (g) {
            linea("rt_ra_pendiente = ra_e;");
            linea(nombre_publico(*g) + "(ctx);");
            linea("return;");
            return;
        }
        uint32_t fisica = destino & 0x1FFFFFFFu;
        bool bios = fisica == 0xA0 || fisica == 0xB0 || fisica == 0xC0 || (destino & 0x1FFF0000u) == 0x1FC80000u ||
                    fisica < 0x10000;
        if (sondeo && !bios) sondear(destino);
        linea(fmt("ctx->pc = 0x%08Xu;", a));
        linea("rt_ra_pendiente = ra_e;");
        linea(fmt("rt_jr(ctx, 0x%08Xu);", destino));
        linea("return;");
    }
    void sondear(uint32_t destino) {
        linea(fmt("ctx->pc = 0x%08Xu;", destino));
        linea("if (ctx->ciclos >= ctx->proximo_evento) rt_sondear(ctx);");
    }
    void llamar(uint32_t a, uint32_t destino) {
        const Funcion *g = funcion_en(destino);
        if (g) {
            linea(nombre_publico(*g) + "(ctx);");
        } else {
            linea(fmt("ctx->pc = 0x%08Xu;", a));
            linea(fmt("rt_jalr(ctx, 0x%08Xu);", destino));
        }
    }

    // A branch or jump at a with its delay slot.
    void control(const Funcion &f, uint32_t a, const Ins &i, const std::set<uint32_t> &etiquetas,
                 const std::vector<uint32_t> &tabla_saltos) {
        Clase c = clase(i);
        uint32_t s_dir = a + 4;
        if (s_dir >= f.fin) {
            confirmar();
            no_traducible(a, "salto sin ranura de retardo");
            return;
        }
        Ins s = decodificar(elf.palabra(s_dir));
        if (clase(s) != SIMPLE) {
            confirmar();
            no_traducible(s_dir, "salto en la ranura de retardo");
            return;
        }
        if (etiquetas.count(s_dir)) {
            confirmar();
            no_traducible(a, "destino de salto en una ranura de retardo");
            return;
        }
        // Reads first, with the previous load still pending.
        std::string rs = R(i.rs), rt = R(i.rt);
        uint32_t enlace = 0;
        switch (c) {
        case RAMA:
        case RAMA_ENLACE: {
            std::string cond;
            if (i.op == 0x01) cond = fmt((i.rt & 1) ? "(int32_t)%s >= 0" : "(int32_t)%s < 0", rs.c_str());
            else if (i.op == 0x04) cond = rs + " == " + rt;
            else if (i.op == 0x05) cond = rs + " != " + rt;
            else if (i.op == 0x06) cond = fmt("(int32_t)%s <= 0", rs.c_str());
            else cond = fmt("(int32_t)%s > 0", rs.c_str());
            linea("cnd = " + cond + ";");
            if (c == RAMA_ENLACE) enlace = 31;
            break;
        }
        case SALTO_JAL: enlace = 31; break;
        case SALTO_JR: linea(fmt("dst = %s;", rs.c_str())); break;
        case SALTO_JALR:
            linea(fmt("dst = %s;", rs.c_str()));
            enlace = i.rd;
            break;
        default: break;
        }
        if (pend.activa && pend.reg == enlace) pend.activa = false;  // the link wins
        confirmar();
        if (enlace) linea(fmt("r[%u] = 0x%08Xu;", enlace, a + 8));
        ciclos += 1;

        // The delay slot.
        ciclos += 1 + (carga_contada(s) ? 3 : 0);
        std::string var = var_libre();
        bool carga = simple(s_dir, s, true, a, var) && s.rt != 0 && carga_retardada(s);
        if (carga) {
            uint32_t reg = s.rt;
            // Inside the function the load lands after the next instruction there.
            bool peligro = false;
            auto mira = [&](uint32_t d) {
                if (d >= f.inicio && d < f.fin && (lee_en(d, decodificar(elf.palabra(d))) >> reg & 1)) peligro = true;
            };
            if (c == RAMA || (c == RAMA_ENLACE && destino_rama(a, i) == a + 8)) {
                mira(destino_rama(a, i));
                mira(a + 8);
            } else if (c == SALTO_J) {
                mira(destino_j(a, i));
            }
            if (peligro) no_traducible(s_dir, "carga retardada leída tras un salto");
            linea(fmt("r[%u] = %s;", reg, var.c_str()));
        }
        volcar_ciclos();

        switch (c) {
        case RAMA:
        case RAMA_ENLACE: {
            uint32_t d = destino_rama(a, i);
            bool llamada = c == RAMA_ENLACE && d != a + 8;
            linea("if (cnd) {");
            if (llamada) {
                llamar(a, d);
            } else if (d >= f.inicio && d < f.fin) {
                if (d <= a) sondear(d);
                linea(fmt("goto L_%08X;", d));
            } else {
                salir_hacia(a, d, d <= a);
            }
            linea("}");
            break;
        }
        case SALTO_J: {
            uint32_t d = destino_j(a, i);
            if (d >= f.inicio && d < f.fin) {
                if (d <= a) sondear(d);
                linea(fmt("goto L_%08X;", d));
            } else {
                salir_hacia(a, d, d <= a);
            }
            break;
        }
        case SALTO_JAL: llamar(a, destino_j(a, i)); break;
        case SALTO_JR:
        case SALTO_JALR:
            if (c == SALTO_JALR && i.rd == 31) {
                linea(fmt("ctx->pc = 0x%08Xu;", a));
                linea("rt_jalr(ctx, dst);");
                break;
            }
            if (c == SALTO_JALR && i.rd != 0) {
                no_traducible(a, "JALR con enlace en otro registro");
                break;
            }
            if (i.rs == 31 && c == SALTO_JR) {
                if (f.errar) linea("r[2] ^= 0x5Au;");
                linea("if (dst != ra_e) {");
                linea("    if (r[31] != dst) motor_reiniciar_en(dst);");
                linea("    rt_reanudar(ctx, ra_e);");
                linea("}");
                linea("return;");
                break;
            }
            linea("if (dst == ra_e) return;");
            // A register jump is a check point, as in the interpreter: a loop of them
            // alone must still reach the frame's end.
            linea("ctx->pc = dst;");
            linea("if (ctx->ciclos >= ctx->proximo_evento) rt_sondear(ctx);");
            if (!tabla_saltos.empty()) {
                linea("switch (dst) {");
                for (uint32_t d : tabla_saltos) linea(fmt("case 0x%08Xu: goto L_%08X;", d, d));
                linea("default: break;");
                linea("}");
            }
            linea(fmt("ctx->pc = 0x%08Xu;", a));
            linea("rt_ra_pendiente = ra_e;");
            linea("rt_jr(ctx, dst);");
            linea("return;");
            break;
        default: break;
        }
    }

    void funcion(const Funcion &f, uint32_t indice) {
        std::set<uint32_t> etiquetas, ranuras;
        bool salta_por_registro = false;
        for (uint32_t a = f.inicio; a < f.fin; a += 4) {
            Ins i = decodificar(elf.palabra(a));
            Clase c = clase(i);
            if (c == SIMPLE) continue;
            ranuras.insert(a + 4);
            uint32_t d = 0;
            if (c == RAMA || c == RAMA_ENLACE) d = destino_rama(a, i);
            else if (c == SALTO_J) d = destino_j(a, i);
            else if (c == SALTO_JR || (c == SALTO_JALR && i.rd == 0)) salta_por_registro = salta_por_registro || i.rs != 31;
            if (d && d >= f.inicio && d < f.fin && !(c == RAMA_ENLACE && d != a + 8)) etiquetas.insert(d);
        }
        // Jump tables: words of the program's data that point into this function.
        std::vector<uint32_t> tabla_saltos;
        if (salta_por_registro) {
            std::set<uint32_t> vistos;
            for (auto &p : elf.palabras) {
                bool es_texto = false;
                for (auto &t : elf.texto) es_texto = es_texto || (p.first >= t.first && p.first < t.second);
                uint32_t v = p.second;
                if (es_texto || v < f.inicio || v >= f.fin || (v & 3) || ranuras.count(v) || vistos.count(v)) continue;
                vistos.insert(v);
                tabla_saltos.push_back(v);
                etiquetas.insert(v);
            }
        }

        o += fmt("// %s\n", f.nombre.c_str());
        o += fmt("static void t_%08X(CpuContexto *ctx) {\n", f.inicio);
        linea(fmt("contador[%u]++;", indice));
        linea(fmt("if (vigencia[%u] != 1 && rt_entrada(ctx, %u)) return;", indice, indice));
        linea("uint32_t ra_e = rt_ra_pendiente ? rt_ra_pendiente : ctx->r[31];");
        linea("rt_ra_pendiente = 0;");
        linea("uint32_t *const r = ctx->r;");
        linea("uint32_t cg0, cg1, dst;");
        linea("bool cnd;");
        linea("(void)cg0; (void)cg1; (void)dst; (void)cnd;");
        ciclos = 0;
        pend = Pendiente{};
        for (uint32_t a = f.inicio; a < f.fin; a += 4) {
            Ins i = decodificar(elf.palabra(a));
            if (etiquetas.count(a)) {
                if (pend.activa && (lee_en(a, i) >> pend.reg & 1)) no_traducible(pend.dir, "carga retardada leída en un destino de salto");
                confirmar();
                volcar_ciclos();
                o += fmt("L_%08X:;\n", a);
            }
            if (clase(i) != SIMPLE) {
                control(f, a, i, etiquetas, tabla_saltos);
                a += 4;
                continue;
            }
            bool peligro = pend.activa && (lee_en(a, i) >> pend.reg & 1);
            if (!peligro) confirmar();
            ciclos += 1 + (carga_contada(i) ? 3 : 0);
            std::string var = var_libre();
            bool carga = simple(a, i, false, 0, var) && carga_retardada(i);
            if (peligro) {
                if (escribe(i) != pend.reg) confirmar();
                pend.activa = false;
            }
            if (carga && i.rt) pend = Pendiente{true, i.rt, a, var};
        }
        confirmar();
        volcar_ciclos();
        // Running off the end: into the next function, or wherever the code goes.
        const Funcion *sig = funcion_en(f.fin);
        if (sig) {
            linea("rt_ra_pendiente = ra_e;");
            linea(nombre_publico(*sig) + "(ctx);");
            linea("return;");
        } else {
            linea(fmt("ctx->pc = 0x%08Xu;", f.fin));
            linea("rt_ra_pendiente = ra_e;");
            linea(fmt("rt_jr(ctx, 0x%08Xu);", f.fin));
        }
        o += "}\n\n";
    }
};

uint32_t fnv_palabras(const Elf &e, uint32_t inicio, uint32_t fin) {
    uint32_t h = 0x811C9DC5u;
    for (uint32_t a = inicio; a < fin; a += 4) h = (h ^ e.palabra(a)) * 16777619u;
    return h;
}

bool seccion_cumple(const std::string &nombre, const std::string &patron) {
    if (!patron.empty() && patron.back() == '*') return nombre.compare(0, patron.size() - 1, patron, 0, patron.size() - 1) == 0;
    return nombre == patron;
}

size_t modulo_de(const Elf &elf, const std::vector<SeccionPedida> &pedidas, const Funcion &f) {
    for (const Seccion &s : elf.secciones) {
        if (!(s.banderas & 4) || f.inicio < s.dir || f.inicio >= s.dir + s.tamano) continue;
        for (const SeccionPedida &p : pedidas)
            if (seccion_cumple(s.nombre, p.patron)) return p.modulo;
        morir("la sección %s no es de ningún módulo (--seccion)", s.nombre.c_str());
    }
    morir("la función %s no está en ninguna sección", f.nombre.c_str());
}

int traducir(int argc, char **argv) {
    const char *ruta_elf = argv[1], *ruta_salida = argv[2];
    const char *ruta_ganchos = nullptr, *modulo = "programa", *ruta_parches = nullptr;
    std::set<std::string> errar;
    std::vector<std::pair<std::string, uint32_t>> dividir;
    std::vector<ModuloPedido> pedidos;
    std::vector<SeccionPedida> secciones_pedidas;
    for (int k = 3; k < argc; k++) {
        if (!strcmp(argv[k], "--ganchos") && k + 1 < argc) ruta_ganchos = argv[++k];
        else if (!strcmp(argv[k], "--parches") && k + 1 < argc) ruta_parches = argv[++k];
        else if (!strcmp(argv[k], "--dividir") && k + 2 < argc) {
            uint32_t paso = (uint32_t)strtoul(argv[k + 2], nullptr, 0);
            if (paso < 8 || (paso & 3)) morir("--dividir: paso de %s bytes inválido", argv[k + 2]);
            dividir.push_back({argv[k + 1], paso});
            k += 2;
        }
        else if (!strcmp(argv[k], "--modulo") && k + 1 < argc) modulo = argv[++k];
        else if (!strcmp(argv[k], "--seccion") && k + 3 < argc) {
            std::string nombre = argv[k + 2];
            if (strcmp(argv[k + 3], "0") && strcmp(argv[k + 3], "1")) morir("--seccion: superpuesto %s no es 0 ni 1", argv[k + 3]);
            uint32_t superpuesto = argv[k + 3][0] == '1';
            size_t m = 0;
            while (m < pedidos.size() && pedidos[m].nombre != nombre) m++;
            if (m == pedidos.size()) pedidos.push_back({nombre, superpuesto});
            else if (pedidos[m].superpuesto != superpuesto) morir("--seccion: el módulo %s cambia de superpuesto", nombre.c_str());
            secciones_pedidas.push_back({argv[k + 1], m});
            k += 3;
        }
        else if (!strcmp(argv[k], "--errar") && k + 1 < argc) errar.insert(argv[++k]);
        else morir("opción desconocida: %s", argv[k]);
    }
    Elf elf;
    elf.cargar(ruta_elf);
    std::vector<Gancho> ganchos;
    if (ruta_ganchos) ganchos = leer_ganchos(ruta_ganchos);
    for (Gancho &g : ganchos)
        if (!g.simbolo.empty()) {
            auto s = elf.simbolos.find(g.simbolo);
            if (s == elf.simbolos.end()) morir("ganchos: el símbolo %s no está en el programa", g.simbolo.c_str());
            g.direccion = s->second;
        }

    Traductor t(elf);
    auto &sf = elf.simbolos_funcion;
    std::sort(sf.begin(), sf.end());
    for (size_t k = 0; k < sf.size(); k++) {
        uint32_t a = sf[k].first;
        if ((a & 3) || !elf.hay(a) || (!t.funciones.empty() && t.funciones.back().inicio == a)) continue;
        uint32_t fin = elf.fin_texto(a);
        for (size_t j = k + 1; j < sf.size(); j++)
            if (sf[j].first > a) {
                fin = std::min(fin, sf[j].first);
                break;
            }
        Funcion f{sf[k].second, a, fin};
        f.errar = errar.count(f.nombre) != 0;
        t.funciones.push_back(f);
    }
    for (auto &[simbolo, paso] : dividir) {
        auto s = elf.simbolos.find(simbolo);
        if (s == elf.simbolos.end() || (s->second & 3) || elf.fin_texto(s->second) == s->second)
            morir("--dividir: %s no es código del programa", simbolo.c_str());
        uint32_t a = s->second, fin = elf.fin_texto(a);
        for (Funcion &f : t.funciones) {
            if (f.inicio == a) morir("--dividir: %s ya es una función", simbolo.c_str());
            if (f.inicio < a && f.fin > a) f.fin = a;  // the block is not part of the code before it
            if (f.inicio > a) fin = std::min(fin, f.inicio);
        }
        for (uint32_t d = a; d < fin; d += paso)
            t.funciones.push_back(Funcion{fmt("%s+%u", simbolo.c_str(), d - a), d, std::min(d + paso, fin)});
    }
    if (pedidos.empty()) pedidos.push_back({modulo, 0});
    else
        for (Funcion &f : t.funciones) f.modulo = modulo_de(elf, secciones_pedidas, f);
    // Grouped by module, each module sorted by address: the global index of a function
    // is its module's first index plus its place in the module.
    std::sort(t.funciones.begin(), t.funciones.end(), [](const Funcion &x, const Funcion &y) {
        return x.modulo != y.modulo ? x.modulo < y.modulo : x.inicio < y.inicio;
    });
    if (t.funciones.empty()) morir("%s no tiene funciones", ruta_elf);
    std::vector<Parche> parches;
    if (ruta_parches) parches = leer_parches(elf, ruta_parches);
    for (const Parche &p : parches) t.parches[p.direccion] = p;
    for (size_t k = 0; k < t.funciones.size(); k++) t.por_direccion[t.funciones[k].inicio] = k;
    for (size_t g = 0; g < ganchos.size(); g++) {
        auto i = t.por_direccion.find(ganchos[g].direccion);
        if (i != t.por_direccion.end()) t.funciones[i->second].gancho = (int)g;
    }

    size_t n = t.funciones.size();
    std::string out;
    out += fmt("// Translated from %s by tools/traductor. Generated: do not edit.\n", strrchr(ruta_elf, '/') ? strrchr(ruta_elf, '/') + 1 : ruta_elf);
    out += "#include <cstdint>\n\n#include \"nucleo/bus.h\"\n#include \"nucleo/gte.h\"\n#include \"nucleo/interprete.h\"\n"
           "#include \"nucleo/memx.h\"\n#include \"nucleo/motor.h\"\n#include \"nucleo/rt.h\"\n\n";
    out += "#pragma GCC diagnostic ignored \"-Wunused-label\"\n#pragma GCC diagnostic ignored \"-Wmaybe-uninitialized\"\n"
           "#pragma GCC diagnostic ignored \"-Wunused-but-set-variable\"\n\n";
    out += fmt("static uint8_t vigencia[%zu];\nstatic uint32_t contador[%zu];\n", n, n);
    out += tabla_ganchos(ganchos, "ganchos");
    out += "\n";
    for (const Funcion &f : t.funciones) out += fmt("static void t_%08X(CpuContexto *ctx);\n", f.inicio);
    for (const Funcion &f : t.funciones)
        if (f.gancho >= 0) out += fmt("static void g_%08X(CpuContexto *ctx);\n", f.inicio);
    out += "\n";
    for (size_t k = 0; k < n; k++) {
        t.o.clear();
        t.funcion(t.funciones[k], (uint32_t)k);
        out += t.o;
    }
    // Hook wrappers: the before handler may skip the routine, the after one follows it
    // (both are ManejadorGancho; the after handler's answer is not used).
    for (const Funcion &f : t.funciones) {
        if (f.gancho < 0) continue;
        out += fmt("// gancho %s\nstatic void g_%08X(CpuContexto *ctx) {\n", ganchos[f.gancho].nombre.c_str(), f.inicio);
        out += "    uint32_t pendiente = rt_ra_pendiente;\n    rt_ra_pendiente = 0;\n";
        out += fmt("    GanchoNombrado &g = ganchos[%d];\n", f.gancho);
        out += "    if (g.antes && g.antes(ctx)) return;\n    rt_ra_pendiente = pendiente;\n";
        out += fmt("    t_%08X(ctx);\n", f.inicio);
        out += "    if (g.despues) (void)g.despues(ctx);\n}\n\n";
    }
    std::vector<size_t> primero(pedidos.size() + 1, n);
    for (size_t k = n; k-- > 0;) primero[t.funciones[k].modulo] = k;
    for (size_t m = pedidos.size(); m-- > 0;)
        if (primero[m] == n || primero[m] > primero[m + 1]) primero[m] = primero[m + 1];
    out += "static const FuncionTraducida funciones[] = {\n";
    for (const Funcion &f : t.funciones)
        out += fmt("    {0x%08Xu, %s, 0x%08Xu, 0x%08Xu},  // %s\n", f.inicio, t.nombre_publico(f).c_str(),
                   elf.palabra(f.inicio), elf.palabra(f.inicio + 4), f.nombre.c_str());
    out += "};\nstatic const ModuloTraducido modulos[] = {\n";
    std::string indices;
    for (size_t m = 0; m < pedidos.size(); m++) {
        size_t a = primero[m], b = primero[m + 1];
        if (a == b) morir("el módulo %s no tiene funciones", pedidos[m].nombre.c_str());
        uint32_t inicio = t.funciones[a].inicio, fin = t.funciones[a].fin;
        for (size_t k = a; k < b; k++) fin = std::max(fin, t.funciones[k].fin);
        out += fmt("    {\"%s\", 0x%08Xu, 0x%08Xu, %u, 0, funciones + %zu, %zu},\n", pedidos[m].nombre.c_str(), inicio,
                   fin, pedidos[m].superpuesto, a, b - a);
        indices += fmt("%s%zu", m ? ", " : "", a);
    }
    out += "};\n";
    out += "static const uint32_t primer_indice[] = {" + indices + "};\n";
    out += "static const HuellaFuncion huellas[] = {\n";
    for (size_t k = 0; k < n; k++) {
        const Funcion &f = t.funciones[k];
        out += fmt("    {0x%08Xu, %zu, 1, 0x%08Xu},\n", f.inicio, k, fnv_palabras(elf, f.inicio, f.fin));
    }
    out += "};\nstatic const TramoHuella tramos[] = {\n";
    for (const Funcion &f : t.funciones) out += fmt("    {0x%08Xu, %u},\n", f.inicio, (f.fin - f.inicio) / 4);
    out += "};\n";
    if (!parches.empty()) {
        out += "static const PuntoParche puntos_parche[] = {\n";
        for (const Parche &p : parches)
            out += fmt("    {0x%08Xu, 0x%08Xu, %u, %u, %u, 0},\n", p.direccion, p.palabra, p.tipo, p.tabla, p.registro);
        out += "};\n";
    }
    out += fmt("static const TablaTraduccion tabla = {%zu, 0x%08Xu, %zu, %zu};\n", pedidos.size(), elf.entrada, n,
               parches.size());
    out += fmt("const TraduccionEnlazada traduccion_enlazada = {&tabla, modulos, primer_indice, huellas, tramos, %s,\n"
               "                                               vigencia, contador, ganchos, ganchos_cantidad};\n",
               parches.empty() ? "nullptr" : "puntos_parche");
    escribir_archivo(ruta_salida, out);
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc == 4 && !strcmp(argv[1], "--ganchos-inc")) {
        std::vector<Gancho> g = leer_ganchos(argv[2]);
        for (const Gancho &x : g)
            if (!x.direccion) morir("ganchos: «%s» sin dirección", x.nombre.c_str());
        std::string o = "// Named hooks from tools/ganchos.json. Generated: do not edit.\n" + tabla_ganchos(g, "ganchos_nombrados");
        escribir_archivo(argv[3], o);
        return 0;
    }
    if (argc < 3) {
        fprintf(stderr,
                "uso: traductor <programa.elf> <salida.cpp> [--ganchos <ganchos.json>] [--modulo <nombre>] "
                "[--errar <símbolo>]\n"
                "                [--parches <parches.txt>] [--dividir <símbolo> <bytes>]\n"
                "                [--seccion <sección> <módulo> <superpuesto>]...\n"
                "     traductor --ganchos-inc <ganchos.json> <salida.inc>\n");
        return 2;
    }
    return traducir(argc, argv);
}
