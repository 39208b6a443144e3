// empaquetar_exe: turns a linked guest program (ELF32 little-endian MIPS) and its
// flat image (objcopy -O binary) into a "PS-X EXE" file for `tessarn --exe`.
//
//   empaquetar_exe <programa.elf> <texto.bin> <salida.exe> [--pila DIR]
//
// The ELF gives the entry, the load address, gp (`_gp`) and the BSS (`__bss_start`
// to `_end`, else the zero-filled tail of the loadable segments); the flat image is
// the text itself and must cover exactly the file-backed part of those segments.
// --pila sets the stack base (0 leaves the BIOS default); the default is 0x801FFF00.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

static const uint32_t EXE_CABECERA = 2048;          // header size, also the text granule
static const uint32_t PILA_POR_DEFECTO = 0x801FFF00;
static const uint32_t RAM_TAMANO = 0x200000;         // 2 MB of main RAM

struct ProgramaElf {
    uint32_t entrada;
    uint32_t texto_dir;      // lowest address with file contents
    uint32_t texto_fin;      // end of the file-backed part
    uint32_t memoria_fin;    // end of the loadable segments in memory
    uint32_t gp;
    uint32_t bss_dir, bss_fin;
    bool bss_por_simbolos;
};

static bool empaquetar_leer_archivo(const char *ruta, std::vector<uint8_t> &datos) {
    FILE *f = fopen(ruta, "rb");
    if (!f) return false;
    uint8_t buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) datos.insert(datos.end(), buf, buf + n);
    bool bien = !ferror(f);
    fclose(f);
    return bien;
}

static uint32_t le32(const std::vector<uint8_t> &d, size_t o) {
    return (uint32_t)d[o] | (uint32_t)d[o + 1] << 8 | (uint32_t)d[o + 2] << 16 | (uint32_t)d[o + 3] << 24;
}
static uint16_t le16(const std::vector<uint8_t> &d, size_t o) { return (uint16_t)(d[o] | d[o + 1] << 8); }

static void escribir32(uint8_t *p, uint32_t v) {
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
    p[2] = (uint8_t)(v >> 16);
    p[3] = (uint8_t)(v >> 24);
}

// Whether [o, o+n) lies inside the file; written to avoid overflow on hostile sizes.
static bool dentro(const std::vector<uint8_t> &d, uint64_t o, uint64_t n) { return o <= d.size() && n <= d.size() - o; }

static bool fallo(const char *texto) {
    fprintf(stderr, "empaquetar_exe: %s\n", texto);
    return false;
}

// Looks up `__bss_start`, `_end` and `_gp` in the symbol table, when there is one.
static void empaquetar_simbolos(const std::vector<uint8_t> &d, ProgramaElf &p) {
    uint32_t shoff = le32(d, 0x20);
    uint16_t shentsize = le16(d, 0x2E), shnum = le16(d, 0x30);
    if (shoff == 0 || shentsize < 40 || !dentro(d, shoff, (uint64_t)shentsize * shnum)) return;
    bool hay_inicio = false, hay_fin = false;
    for (unsigned s = 0; s < shnum; s++) {
        size_t sh = shoff + (size_t)s * shentsize;
        if (le32(d, sh + 4) != 2) continue;  // SHT_SYMTAB
        uint32_t off = le32(d, sh + 16), tam = le32(d, sh + 20), enlace = le32(d, sh + 24);
        if (enlace >= shnum || !dentro(d, off, tam)) continue;
        size_t shs = shoff + (size_t)enlace * shentsize;
        uint32_t soff = le32(d, shs + 16), stam = le32(d, shs + 20);
        if (!dentro(d, soff, stam)) continue;
        for (uint32_t e = 0; e + 16 <= tam; e += 16) {
            uint32_t nombre = le32(d, off + e), valor = le32(d, off + e + 4);
            if (nombre >= stam) continue;
            const char *t = (const char *)&d[soff + nombre];
            size_t max = stam - nombre;
            if (strnlen(t, max) == max) continue;  // unterminated name
            if (!strcmp(t, "__bss_start")) p.bss_dir = valor, hay_inicio = true;
            else if (!strcmp(t, "_end")) p.bss_fin = valor, hay_fin = true;
            else if (!strcmp(t, "_gp")) p.gp = valor;
        }
    }
    p.bss_por_simbolos = hay_inicio && hay_fin;
}

static bool empaquetar_leer_elf(const std::vector<uint8_t> &d, ProgramaElf &p) {
    memset(&p, 0, sizeof p);
    if (d.size() < 52 || memcmp(d.data(), "\x7F" "ELF", 4)) return fallo("la entrada no es un ELF");
    if (d[4] != 1 || d[5] != 1) return fallo("el ELF no es de 32 bits little-endian");
    if (le16(d, 0x12) != 8) return fallo("el ELF no es de MIPS");
    if (le16(d, 0x10) != 2) return fallo("el ELF no es un ejecutable enlazado");
    p.entrada = le32(d, 0x18);
    uint32_t phoff = le32(d, 0x1C);
    uint16_t phentsize = le16(d, 0x2A), phnum = le16(d, 0x2C);
    if (phentsize < 32 || !dentro(d, phoff, (uint64_t)phentsize * phnum)) return fallo("tabla de segmentos fuera del archivo");
    uint64_t ini = UINT64_MAX, fin = 0, memfin = 0;
    for (unsigned i = 0; i < phnum; i++) {
        size_t ph = phoff + (size_t)i * phentsize;
        if (le32(d, ph) != 1) continue;  // PT_LOAD
        uint64_t vaddr = le32(d, ph + 8), filesz = le32(d, ph + 16), memsz = le32(d, ph + 20);
        if (memsz == 0) continue;
        if (filesz > memsz) return fallo("segmento con más datos en el archivo que en memoria");
        if (filesz > 0) {
            if (vaddr < ini) ini = vaddr;
            if (vaddr + filesz > fin) fin = vaddr + filesz;
        }
        if (vaddr + memsz > memfin) memfin = vaddr + memsz;
    }
    if (ini == UINT64_MAX) return fallo("el ELF no tiene segmentos cargables con contenido");
    p.texto_dir = (uint32_t)ini;
    p.texto_fin = (uint32_t)fin;
    p.memoria_fin = (uint32_t)(memfin > 0xFFFFFFFFull ? 0xFFFFFFFFull : memfin);
    empaquetar_simbolos(d, p);
    if (!p.bss_por_simbolos) {
        p.bss_dir = p.texto_fin;
        p.bss_fin = p.memoria_fin;
    }
    return true;
}

// The program must sit in main RAM (KUSEG, KSEG0 or KSEG1 view), past the kernel area.
static bool en_ram(uint32_t dir) {
    uint32_t segmento = dir >> 29;
    return (segmento == 0 || segmento == 4 || segmento == 5) && (dir & 0x1FFFFFFF) <= RAM_TAMANO;
}

static bool empaquetar_validar(const ProgramaElf &p, size_t binario) {
    if (!en_ram(p.texto_dir) || (p.texto_dir & 0x1FFFFFFF) < 0x10000 || (p.texto_dir & 3))
        return fallo("la dirección del texto no está en la RAM del juego (0x10000-0x1FFFFF) o no es múltiplo de 4");
    if (binario != (size_t)p.texto_fin - p.texto_dir) {
        fprintf(stderr, "empaquetar_exe: la imagen plana mide %zu bytes y el ELF dice %u\n", binario,
                p.texto_fin - p.texto_dir);
        return false;
    }
    if (p.entrada < p.texto_dir || p.entrada >= p.texto_fin || (p.entrada & 3))
        return fallo("la entrada no cae dentro del texto");
    if (p.bss_fin < p.bss_dir) return fallo("el BSS termina antes de empezar");
    if (p.bss_fin > p.bss_dir && !en_ram(p.bss_fin)) return fallo("el BSS no cabe en la RAM");
    // The loader clears the BSS after copying the text: an overlap would wipe code or data.
    if (p.bss_fin > p.bss_dir && p.bss_dir < p.texto_fin && p.bss_fin > p.texto_dir)
        return fallo("el BSS se solapa con el texto");
    // The loader copies the padded text: it must not run past the end of RAM.
    uint64_t relleno = ((uint64_t)(p.texto_fin - p.texto_dir) + EXE_CABECERA - 1) / EXE_CABECERA * EXE_CABECERA;
    if ((p.texto_dir & 0x1FFFFFFF) + relleno > RAM_TAMANO) return fallo("el texto no cabe en la RAM");
    return true;
}

static bool empaquetar_escribir(const char *ruta, const ProgramaElf &p, const std::vector<uint8_t> &texto,
                                uint32_t pila) {
    uint32_t tam = (uint32_t)((texto.size() + EXE_CABECERA - 1) / EXE_CABECERA * EXE_CABECERA);
    std::vector<uint8_t> exe(EXE_CABECERA + tam, 0);
    uint8_t *c = exe.data();
    memcpy(c, "PS-X EXE", 8);
    escribir32(c + 0x10, p.entrada);
    escribir32(c + 0x14, p.gp);
    escribir32(c + 0x18, p.texto_dir);
    escribir32(c + 0x1C, tam);
    // BSS below 4 bytes is left to the program; the loader only clears whole words.
    escribir32(c + 0x28, p.bss_fin > p.bss_dir ? p.bss_dir : 0);
    escribir32(c + 0x2C, p.bss_fin - p.bss_dir);
    escribir32(c + 0x30, pila);
    escribir32(c + 0x34, 0);
    if (!texto.empty()) memcpy(c + EXE_CABECERA, texto.data(), texto.size());
    std::string temporal = std::string(ruta) + ".tmp";
    FILE *f = fopen(temporal.c_str(), "wb");
    if (!f) return fallo("no se puede crear la salida");
    bool bien = fwrite(exe.data(), 1, exe.size(), f) == exe.size();
    bien = (fclose(f) == 0) && bien;
    // Replace at the end so a failed pack never leaves a half-written program behind.
    if (!bien || rename(temporal.c_str(), ruta) != 0) {
        remove(temporal.c_str());
        return fallo("no se pudo escribir la salida");
    }
    return true;
}

int main(int argc, char **argv) {
    const char *pos[3] = {nullptr, nullptr, nullptr};
    int npos = 0;
    uint32_t pila = PILA_POR_DEFECTO;
    for (int i = 1; i < argc; i++) {
        if (!strcmp(argv[i], "--pila") && i + 1 < argc) {
            char *fin = nullptr;
            unsigned long v = strtoul(argv[++i], &fin, 0);
            if (!*argv[i] || *fin || v > 0xFFFFFFFFul) {
                fprintf(stderr, "empaquetar_exe: pila inválida: %s\n", argv[i]);
                return 2;
            }
            pila = (uint32_t)v;
        } else if (npos < 3 && argv[i][0] != '-') {
            pos[npos++] = argv[i];
        } else {
            npos = 99;
            break;
        }
    }
    if (npos != 3) {
        fprintf(stderr, "uso: empaquetar_exe <programa.elf> <texto.bin> <salida.exe> [--pila DIR]\n");
        return 2;
    }
    std::vector<uint8_t> elf, texto;
    if (!empaquetar_leer_archivo(pos[0], elf)) {
        fprintf(stderr, "empaquetar_exe: no se puede leer %s\n", pos[0]);
        return 1;
    }
    if (!empaquetar_leer_archivo(pos[1], texto)) {
        fprintf(stderr, "empaquetar_exe: no se puede leer %s\n", pos[1]);
        return 1;
    }
    ProgramaElf p;
    if (!empaquetar_leer_elf(elf, p) || !empaquetar_validar(p, texto.size())) return 1;
    if (!empaquetar_escribir(pos[2], p, texto, pila)) return 1;
    return 0;
}
