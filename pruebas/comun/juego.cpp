#include "pruebas/comun/juego.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "nucleo/rt.h"

std::string juego_exe() { return prueba_build("pruebas/mips/juego.exe"); }
std::string juego_motor_traducido() { return prueba_build("tessarn_prueba_juego"); }
std::string juego_motor() { return prueba_build("tessarn"); }

static std::vector<uint8_t> leer(const std::string &ruta) {
    std::ifstream f(ruta, std::ios::binary);
    if (!f) throw std::runtime_error("no se pudo leer " + ruta);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

static uint32_t le32(const std::vector<uint8_t> &d, size_t o) {
    uint32_t v;
    memcpy(&v, d.data() + o, 4);
    return v;
}

JuegoPrueba::JuegoPrueba() {
    std::vector<uint8_t> exe = leer(juego_exe());
    uint32_t dir = le32(exe, 0x18), tamano = le32(exe, 0x1C);
    if (exe.size() < 0x800 + (size_t)tamano) throw std::runtime_error("juego.exe truncado");
    memcpy(ctx.ram + (dir & 0x1FFFFF), exe.data() + 0x800, tamano);
    ctx.r[CPU_SP] = 0x801FFF00u;
}

uint32_t JuegoPrueba::rutina(uint32_t k) { return (uint32_t)traduccion_enlazada.ganchos[k].direccion; }

uint32_t JuegoPrueba::rutina(const char *gancho) {
    const TraduccionEnlazada &te = traduccion_enlazada;
    for (uint32_t k = 0; k < te.cantidad_ganchos; k++)
        if (!strcmp(te.ganchos[k].nombre, gancho)) return (uint32_t)te.ganchos[k].direccion;
    throw std::runtime_error(std::string("gancho desconocido ") + gancho);
}

// Reads the symbol from the ELF beside the image (section headers, .symtab).
uint32_t JuegoPrueba::simbolo(const char *nombre) {
    static std::vector<uint8_t> e = leer(prueba_build("pruebas/mips/juego/juego.elf"));
    uint32_t shoff = le32(e, 32);
    uint16_t shentsize, shnum;
    memcpy(&shentsize, e.data() + 46, 2);
    memcpy(&shnum, e.data() + 48, 2);
    for (uint32_t i = 0; i < shnum; i++) {
        size_t s = shoff + (size_t)i * shentsize;
        if (le32(e, s + 4) != 2) continue;  // SHT_SYMTAB
        size_t cad = shoff + (size_t)le32(e, s + 24) * shentsize;
        size_t cad_datos = le32(e, cad + 16);
        for (uint32_t k = 0; k + 16 <= le32(e, s + 20); k += 16) {
            size_t b = le32(e, s + 16) + k;
            if (!strcmp((const char *)e.data() + cad_datos + le32(e, b), nombre)) return le32(e, b + 4);
        }
    }
    throw std::runtime_error(std::string("símbolo desconocido ") + nombre);
}

ResultadoProceso juego_compilar(const std::string &nombre, const std::string &texto, std::string *exe) {
    std::string txt = prueba_carpeta() + "/" + nombre + ".txt", salida = prueba_carpeta() + "/" + nombre + ".exe";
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
