#include "pruebas/comun/juego.h"
#include "pruebas/comun/partida.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "dispositivos/tarjeta.h"
#include "nucleo/rt.h"

std::string juego_exe() { return prueba_build("pruebas/mips/juego.exe"); }
std::string juego_motor_traducido() { return prueba_build("tessarn_prueba_juego"); }
std::string juego_motor() { return prueba_build("tessarn"); }

static std::vector<uint8_t> leer(const std::string &ruta) {
    std::ifstream f(ruta, std::ios::binary);
    if (!f) throw std::runtime_error("no se pudo leer " + ruta);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// memcpy allows any alignment. The caller must make sure that four bytes exist at o.
static uint32_t le32(const std::vector<uint8_t> &d, size_t o) {
    uint32_t v;
    memcpy(&v, d.data() + o, 4);
    return v;
}

JuegoPrueba::JuegoPrueba() {
    std::vector<uint8_t> exe = leer(juego_exe());
    // In a PS-X EXE header the load address is at 0x18 and the body size at 0x1C; the body starts
    // at 0x800.
    uint32_t dir = le32(exe, 0x18), tamano = le32(exe, 0x1C);
    if (exe.size() < 0x800 + (size_t)tamano) throw std::runtime_error("juego.exe truncado");
    // The mask turns a guest address into an offset in the 2 MB of RAM: 0x80010000 becomes
    // 0x10000.
    memcpy(ctx.ram + (dir & 0x1FFFFF), exe.data() + 0x800, tamano);
    ctx.r[CPU_SP] = 0x801FFF00u;
}

// k indexes the linked hook table and must be below cantidad_ganchos; it is not checked here.
uint32_t JuegoPrueba::rutina(uint32_t k) { return (uint32_t)traduccion_enlazada.ganchos[k].direccion; }

uint32_t JuegoPrueba::rutina(const char *gancho) {
    const TraduccionEnlazada &te = traduccion_enlazada;
    for (uint32_t k = 0; k < te.cantidad_ganchos; k++)
        if (!strcmp(te.ganchos[k].nombre, gancho)) return (uint32_t)te.ganchos[k].direccion;
    throw std::runtime_error(std::string("gancho desconocido ") + gancho);
}

// Reads the symbol from the ELF beside the image (section headers, .symtab).
uint32_t JuegoPrueba::simbolo(const char *nombre) {
    // Static, so the ELF is read once per process however many symbols are looked up.
    static std::vector<uint8_t> e = leer(prueba_build("pruebas/mips/juego/juego.elf"));
    uint32_t shoff = le32(e, 32);
    uint16_t shentsize, shnum;
    memcpy(&shentsize, e.data() + 46, 2);
    memcpy(&shnum, e.data() + 48, 2);
    for (uint32_t i = 0; i < shnum; i++) {
        size_t s = shoff + (size_t)i * shentsize;
        if (le32(e, s + 4) != 2) continue;  // SHT_SYMTAB
        // The symbol table's link field at +24 is the section index of its string table, whose
        // file offset is at +16.
        size_t cad = shoff + (size_t)le32(e, s + 24) * shentsize;
        size_t cad_datos = le32(e, cad + 16);
        // Each 32-bit ELF symbol takes 16 bytes: the name offset comes first, the value at +4.
        for (uint32_t k = 0; k + 16 <= le32(e, s + 20); k += 16) {
            size_t b = le32(e, s + 16) + k;
            if (!strcmp((const char *)e.data() + cad_datos + le32(e, b), nombre)) return le32(e, b + 4);
        }
    }
    throw std::runtime_error(std::string("símbolo desconocido ") + nombre);
}

ResultadoProceso juego_compilar(const std::string &nombre, const std::string &texto, std::string *exe) {
    std::string txt = prueba_carpeta() + "/" + nombre + ".txt", salida = prueba_carpeta() + "/" + nombre + ".exe";
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // tool starts.
    std::ofstream(txt, std::ios::binary) << texto;
    if (exe) *exe = salida;
    return prueba_ejecutar(prueba_build("tessarn-escenario"), {juego_exe(), txt, salida});
}

ResultadoProceso juego_correr(const std::string &motor, const std::string &exe, const std::vector<std::string> &opciones,
                              const std::vector<std::string> &entorno) {
    std::vector<std::string> args = {"--exe", exe, "--rapido"};
    args.insert(args.end(), opciones.begin(), opciones.end());
    return prueba_ejecutar_v(motor, args, entorno);
}

// The game's save layout (PartidaJuego) and where its image puts it.
namespace {
constexpr size_t PARTIDA_BYTES = 0x680, IMAGEN_CABECERA = 0x200, POSEIDAS = 0x4F, IDENTIDAD = 0x40C;
constexpr size_t CARTAS = 722;
}  // namespace

// Builds the card in memory from the inside out, since each checksum must follow the bytes it
// covers. A null `poseidas` skips that copy.
void juego_tarjeta_partida(const std::string &ruta, const std::string &nombre, const uint16_t mazo[40],
                           const uint8_t *poseidas) {
    std::vector<uint8_t> t(TARJETA_BYTES);
    tarjeta_formatear(t.data());
    auto suma = [](uint8_t *marco) {
        uint8_t x = 0;
        for (int i = 0; i < 127; i++) x ^= marco[i];
        marco[127] = x;
    };
    uint8_t *dir = &t[128];
    memset(dir, 0, 128);
    // The first directory frame: 0x51 marks the first block of a file in use, and 0xFFFF at bytes
    // 8 and 9 means that no further block follows.
    dir[0] = 0x51;
    dir[5] = 0x20;  // 8192 bytes
    dir[8] = dir[9] = 0xFF;
    memcpy(dir + 10, "BAXDRP-30572TESSARN", 19);
    suma(dir);
    // Frame 64 begins the file's block; the image starts four frames in, at byte 8704.
    uint8_t *imagen = &t[128 * (64 + 4)], *partida = imagen + IMAGEN_CABECERA;
    for (int i = 0; i < 40; i++) {
        partida[2 * i] = (uint8_t)mazo[i];
        partida[2 * i + 1] = (uint8_t)(mazo[i] >> 8);
    }
    // Card c lives at POSEIDAS + c, while the caller's array starts with card 1. The +1 also keeps
    // clear of the deck, whose last byte is at 0x4F.
    if (poseidas) memcpy(partida + POSEIDAS + 1, poseidas, CARTAS);
    // A name longer than 12 bytes is cut.
    memcpy(partida + IDENTIDAD, nombre.data(), nombre.size() < 12 ? nombre.size() : 12);
    uint32_t s = 0;
    // Runs over 416 words, modulo 2^32, after all the save's fields are in place.
    for (uint32_t k = 0; k < PARTIDA_BYTES / 4; k++) {
        uint32_t w;
        memcpy(&w, partida + 4 * k, 4);
        s = s * 33 + w;
    }
    // 64 pairs of 8 bytes fill the 0x200-byte header exactly. Pair 3 is 0x53430003 and s ^ 3.
    for (uint32_t k = 0; k < 64; k++) {
        uint32_t par[2] = {0x53430000u | k, s ^ k};
        memcpy(imagen + 8 * k, par, 8);
    }
    FILE *f = fopen(ruta.c_str(), "wb");
    if (!f) throw std::runtime_error("no se pudo crear " + ruta);
    fwrite(t.data(), 1, t.size(), f);
    fclose(f);
}
