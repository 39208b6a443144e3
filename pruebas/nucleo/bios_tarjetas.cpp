// Pads and memory cards through the BIOS: the guest program runs in this process with
// a pad held on port 1 and none on port 2, on two new card files; afterwards a parser
// written here in Python, apart from the engine, reads the card files back.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "dispositivos/sio.h"
#include "dispositivos/tarjeta.h"
#include "plataforma/plataforma.h"
#include "pruebas/comun/apoyo.h"

static void lector_prueba(int puerto, EstadoMando *e) {
    *e = EstadoMando{};
    if (puerto == 0) *e = EstadoMando{BOTON_START | BOTON_CRUZ, {0x80, 0x80, 0x80, 0x80}, 1};
}

// A clock that never moves: the slot's own save after a second of quiet never comes,
// so a save during the run is one the BIOS asked for.
static uint64_t reloj_quieto(void) { return 0; }

// Saves on a worker thread are the background saves the BIOS requests; those at
// shutdown run on the main thread.
static std::thread::id hilo_principal;
static std::atomic<int> guardados_de_fondo[2];
static std::string rutas[2];
static int contar_guardado(int paso, const char *ruta) {
    if (paso == PASO_RENOMBRAR && std::this_thread::get_id() != hilo_principal)
        for (int p = 0; p < 2; p++)
            if (rutas[p] == ruta) guardados_de_fondo[p]++;
    return 0;
}

// The card layout as the console's card format documents it, checked independently of
// the engine: header and its copy, directory states, links, sizes, names, checksums,
// and the data the guest wrote in the blocks the directory names.
static const char ORACULO[] = R"PY(
import sys
uno, dos = (open(p, 'rb').read() for p in sys.argv[1:3])
def marco(c, n): return c[128 * n:128 * n + 128]
def entrada(c, f):
    m = marco(c, f)
    x = 0
    for b in m[:127]: x ^= b
    assert x == m[127], 'suma XOR del marco %d' % f
    return (int.from_bytes(m[0:4], 'little'), int.from_bytes(m[4:8], 'little'),
            int.from_bytes(m[8:10], 'little'), m[10:30].rstrip(b'\0').decode())
for c in (uno, dos):
    assert len(c) == 131072 and c[:2] == b'MC' and marco(c, 63) == marco(c, 0), 'cabecera'
d = {f: entrada(uno, f) for f in range(1, 16)}
archivos = {n: f for f, (e, t, s, n) in d.items() if e in (0x51, 0xA1)}
assert d[archivos['DATOS1']][:3] == (0x51, 24576, 1), d[1]
assert d[2][0] == 0x52 and d[2][2] == 2 and d[3][0] == 0x53 and d[3][2] == 0xFFFF, (d[2], d[3])
assert d[archivos['NUEVO']][:3] == (0x51, 8192, 0xFFFF), 'renombrado'
assert 'OTRO' not in archivos and d[archivos['BORRAR']][0] == 0x51, 'recuperado'
assert d[archivos['MUERTO']][0] == 0xA1, 'borrado'
assert all(d[f][0] == 0xA0 for f in range(7, 16)), 'libres'
def bloque(c, b, m): return marco(c, 64 * b + m)
p = bytes((i * 7 + 3) & 255 for i in range(384))
assert bloque(uno, 1, 0) == p[128:256], 'escritura asíncrona en el marco 0'
assert bloque(uno, 1, 1) == p[128:256] and bloque(uno, 1, 2) == p[256:384], 'marcos 1 y 2'
assert bloque(uno, 1, 63) == p[0:128] and bloque(uno, 2, 0) == p[128:256], 'cruce de bloque'
assert marco(uno, 1000) == bytes(i ^ 0x5A for i in range(128)), '_card_write del marco 1000'
assert all(entrada(dos, f)[0] == 0xA0 for f in range(1, 16)), 'tarjeta 2 formateada'
print('tarjetas bien')
)PY";

TEST(BiosTarjetas, ArchivosMandosYFuncionesDeTarjetaHastaLosArchivos) {
    sio_fijar_lector_mandos(lector_prueba);
    sio_fijar_reloj(reloj_quieto);
    std::string uno = prueba_carpeta() + "/uno.mcd", dos = prueba_carpeta() + "/dos.mcd";
    rutas[0] = uno;
    rutas[1] = dos;
    hilo_principal = std::this_thread::get_id();
    tarjeta_fallo_inyectado = contar_guardado;
    std::string log;
    EXPECT_EQ(prueba_programa_aqui("bios_tarjetas", {"--tarjeta1", uno, "--tarjeta2", dos, "--log", "2"}, &log), 0);
    tarjeta_fallo_inyectado = nullptr;
    EXPECT_NE(log.find("el juego llamó a exit(0)"), std::string::npos) << log;
    EXPECT_EQ(log.find("FALLO"), std::string::npos) << log;
    EXPECT_EQ(log.find("sin implementar"), std::string::npos) << log;
    EXPECT_NE(log.find("juego  mando 1: 00 41 f7 bf"), std::string::npos) << log;
    EXPECT_NE(log.find("juego  botones antiguos fffff7bf fffff7bf"), std::string::npos) << log;
    // Two VBlanks after a write the BIOS's service asks the slot for a background save.
    EXPECT_GE(guardados_de_fondo[0].load(), 1);
    EXPECT_GE(guardados_de_fondo[1].load(), 1);
    EXPECT_NE(log.find("puerto 1 guardado en " + uno), std::string::npos) << log;
    // The exit report counts the new calls: InitPAD, _card_write, _card_wait.
    size_t b0 = log.find("  BIOS B0:");
    std::string cuentas = log.substr(b0, log.find('\n', b0) - b0);
    for (const char *n : {" 12×1", " 4E×", " 5D×"}) EXPECT_NE(cuentas.find(n), std::string::npos) << cuentas;

    std::string guion = prueba_carpeta() + "/oraculo.py";
    std::ofstream(guion) << ORACULO;
    ResultadoProceso r = prueba_ejecutar("/usr/bin/python3", {guion, uno, dos});
    EXPECT_EQ(r.estado, 0) << r.errores;
    EXPECT_EQ(r.salida, "tarjetas bien\n");
}

// A crafted card: block 1 links to itself and claims almost 2 GB. Block 1's frames
// carry 0xC1 so a read of the 15th block of the chain can be told apart.
TEST(BiosTarjetas, CadenaCiclicaSeRecorreComoMucho15Bloques) {
    std::vector<uint8_t> c(TARJETA_BYTES, 0);
    tarjeta_formatear(c.data());
    uint8_t *m = c.data() + 128;
    m[0] = 0x51;
    m[4] = 0x00, m[5] = 0x00, m[6] = 0xFF, m[7] = 0x7F;  // size 0x7FFF0000
    m[8] = 0, m[9] = 0;                                   // next: block 1 again
    memcpy(m + 10, "CICLO", 5);
    m[127] = 0;
    for (int i = 0; i < 127; i++) m[127] ^= m[i];
    memset(c.data() + 64 * 128, 0xC1, 64 * 128);
    std::string ruta = prueba_carpeta() + "/ciclo.mcd";
    std::ofstream(ruta, std::ios::binary).write((const char *)c.data(), (std::streamsize)c.size());
    std::string log;
    EXPECT_EQ(prueba_programa_aqui("bios_tarjeta_ciclo", {"--tarjeta1", ruta}, &log), 0) << log;
    EXPECT_EQ(log.find("FALLO"), std::string::npos) << log;
}
