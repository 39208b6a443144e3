/*
 * Gives pack tests their own user folder, helpers that fill it and a load that keeps its log.
 * SetUp points the mods globals at a folder named after the running test, the test writes its
 * files and then loads, and TearDown releases the packs. The free functions run Python scripts,
 * open a disc image at most once per process, and read files and notices back for comparison.
 */
#include "pruebas/mods/packs_apoyo.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "dispositivos/cdrom.h"
#include "mods/modjson.h"
#include "mods/mods.h"
#include "mods/packs.h"
#include "nucleo/dispositivos_nucleo.h"
#include "nucleo/registro.h"
#include "pruebas/comun/apoyo.h"

namespace fs = std::filesystem;

namespace {

// Rows start with filter byte 0 (none) and the header says 8 bits, colour type 6 (RGBA), so a
// decoder must return exactly these values. Coordinates wrap at 256.
const char PNG_PY[] = R"(import sys, zlib, struct
ruta, w, h, s = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
filas = b''.join(b'\0' + bytes(v for x in range(w) for v in (x & 255, y & 255, s, 255)) for y in range(h))
def trozo(t, d): return struct.pack('>I', len(d)) + t + d + struct.pack('>I', zlib.crc32(t + d))
open(ruta, 'wb').write(b'\x89PNG\r\n\x1a\n' + trozo(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 6, 0, 0, 0))
                       + trozo(b'IDAT', zlib.compress(filas)) + trozo(b'IEND', b''))
)";

}  // namespace

void PacksPrueba::SetUp() {
    usuario = prueba_carpeta() + "/packs-" + testing::UnitTest::GetInstance()->current_test_info()->name();
    // Clears what an earlier run left. The folder name comes from the test name without its suite,
    // so equal names share a folder.
    fs::remove_all(usuario);
    mods = usuario + "/mods";
    fs::create_directories(mods);
    snprintf(mods_carpeta_usuario, sizeof mods_carpeta_usuario, "%s", usuario.c_str());
    // The language is global and some tests set it.
    mod_ajustes.idioma[0] = 0;
}

void PacksPrueba::TearDown() {
    packs_liberar();
    mods_carpeta_usuario[0] = 0;
}

void PacksPrueba::vaciar_mods() {
    fs::remove_all(mods);
    fs::create_directories(mods);
}

void PacksPrueba::archivo(const std::string &relativa, const std::string &texto) {
    fs::path p = mods + "/" + relativa;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << texto;
}

void PacksPrueba::pack(const std::string &carpeta, const std::string &json) { archivo(carpeta + "/mod.json", json); }

void PacksPrueba::png(const std::string &relativa, int ancho, int alto, int semilla) {
    fs::path p = mods + "/" + relativa;
    fs::create_directories(p.parent_path());
    // With -c, Python puts "-c" in argv[0], so the path arrives as argv[1].
    ResultadoProceso r = prueba_ejecutar("/usr/bin/python3", {"-c", PNG_PY, p.string(), std::to_string(ancho),
                                                              std::to_string(alto), std::to_string(semilla)});
    ASSERT_EQ(r.estado, 0) << r.errores;
}

int PacksPrueba::cargar(int nivel) {
    int antes = registro_nivel;
    registro_nivel = nivel;
    // GoogleTest allows one stderr capture at a time, so a test must not call cargar inside its
    // own capture.
    testing::internal::CaptureStderr();
    int r = packs_cargar();
    registro = testing::internal::GetCapturedStderr();
    registro_nivel = antes;
    return r;
}

const std::string &packs_disco_arbol(void) {
    static std::string arbol = prueba_carpeta() + "/disco-arbol";
    return arbol;
}

void packs_poner_disco(bool chd) {
    // The first successful call decides between ISO and CHD; later calls return without looking at
    // chd.
    static bool hecho = false;
    std::string iso = prueba_carpeta() + "/disco.iso", imagen = chd ? prueba_carpeta() + "/disco.chd" : iso;
    if (!hecho) {
        std::vector<std::string> args = {packs_disco_arbol(), iso};
        if (chd) args.push_back(imagen);
        packs_python("pruebas/mods/packs_disco.py", args);
        cdrom_iniciar();
        ASSERT_EQ(cdrom_abrir_disco(imagen.c_str()), 0);
        // Reached only when the disc opened, so a failed attempt is tried again by the next test.
        hecho = true;
    }
}

std::string packs_python(const std::string &guion, const std::vector<std::string> &args) {
    std::vector<std::string> v = {prueba_fuente(guion)};
    v.insert(v.end(), args.begin(), args.end());
    ResultadoProceso r = prueba_ejecutar_v("/usr/bin/python3", v, {});
    // EXPECT, because ASSERT cannot be used in a function that returns a value.
    EXPECT_EQ(r.estado, 0) << guion << ": " << r.errores;
    return r.salida;
}

std::vector<uint8_t> packs_leer(const std::string &ruta) {
    std::ifstream f(ruta, std::ios::binary);
    // A file that cannot be opened gives an empty vector, which shows up as a size mismatch in
    // comparisons.
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

std::string packs_avisos(void) {
    const char(*anillo)[AVISO_MODS_LARGO] = nullptr;
    uint32_t cuenta = 0;
    mods_avisos(&anillo, &cuenta);
    std::string s;
    // The count can exceed the ring's capacity, so it is capped. Once the ring has wrapped, lines
    // come in slot order, not by age.
    for (uint32_t i = 0; i < std::min<uint32_t>(cuenta, AVISOS_MODS_CANTIDAD); i++) s += std::string(anillo[i]) + "\n";
    return s;
}
