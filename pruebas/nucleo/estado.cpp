// The state stream's passes and the state file, in this process on a started machine.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "nucleo/bios.h"
#include "nucleo/dispositivos_nucleo.h"
#include "nucleo/estado.h"
#include "nucleo/gte.h"
#include "nucleo/planificador.h"
#include "nucleo/rt.h"
#include "nucleo/principal.h"
#include "pruebas/comun/apoyo.h"

namespace {

CpuContexto cpu;

void arrancar() {
    cpu.ram = (uint8_t *)calloc(RAM_TAMANO + 16, 1);
    cpu.scratchpad = (uint8_t *)calloc(SCRATCHPAD_TAMANO + 16, 1);
    motor_cpu = &cpu;
    motor_encender_dispositivos(&cpu);
    bios_iniciar(&cpu);
    for (uint32_t k = 0; k < RAM_TAMANO; k += 4096) cpu.ram[k] = (uint8_t)(k >> 12);
    cpu.r[4] = 0x1234;
}

std::string leer(const std::string &ruta) {
    std::ifstream f(ruta, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

TEST(Estado, Pasadas) {
    arrancar();
    uint64_t n = estado_escribir(nullptr, ~0ull);
    ASSERT_GT(n, 2098756u);
    std::vector<uint8_t> buf(n);
    EXPECT_EQ(estado_escribir(buf.data(), n), n);
    EXPECT_EQ(estado_escribir(buf.data(), n - 1), 0u);
    // The hash pass is the FNV-1a 64 of the written bytes.
    uint64_t h = 0xCBF29CE484222325ull;
    for (uint8_t b : buf) h = (h ^ b) * 0x100000001B3ull;
    EXPECT_EQ(estado_huella(), h);
    EXPECT_EQ(memcmp(buf.data(), "!UPC\x02\0\0\0", 8), 0);
    // Writing twice gives the same bytes; a load gives the machine back.
    std::vector<uint8_t> otra(n);
    estado_escribir(otra.data(), n);
    EXPECT_EQ(buf, otra);
    cpu.r[4] = 0;
    cpu.ram[4096] = 0xEE;
    EXPECT_EQ(estado_cargar(buf.data(), n), 0);
    EXPECT_EQ(cpu.r[4], 0x1234u);
    EXPECT_EQ(cpu.ram[4096], 1);
    // CPU! of version 3, a short blob, another tag: refused.
    std::vector<uint8_t> v3 = buf;
    v3[4] = 3;
    EXPECT_EQ(estado_cargar(v3.data(), n), -1);
    EXPECT_EQ(estado_cargar(buf.data(), 2000), -1);
    EXPECT_EQ(estado_cargar(buf.data(), n - 1), -1);
    std::vector<uint8_t> otra_etiqueta = buf;
    otra_etiqueta[0] = 'X';
    EXPECT_EQ(estado_cargar(otra_etiqueta.data(), n), -1);
    EXPECT_EQ(estado_cargar(buf.data(), n), 0);
}

TEST(Estado, ArchivoSeReemplazaSoloEntero) {
    arrancar();
    std::string ruta = prueba_carpeta() + "/estado.st";
    motor_pedir_guardado(ruta.c_str());
    ASSERT_EQ(rt_gancho_punto_seguro, motor_guardar_estado_archivo);
    motor_guardar_estado_archivo(&cpu, 0x80010040u);
    std::string bueno = leer(ruta);
    ASSERT_EQ(bueno.substr(0, 8), "TSRNEST1");
    uint32_t pc;
    memcpy(&pc, &bueno[8], 4);
    EXPECT_EQ(pc, 0x80010040u);
    EXPECT_EQ(bueno.size(), 12 + estado_escribir(nullptr, ~0ull));

    // A disk that fills up after 1 MB: the old file stays whole, no temporary is left.
    cpu.r[4] = 0x5555;
    signal(SIGXFSZ, SIG_IGN);
    rlimit antes{}, lleno{1 << 20, 1 << 20};
    getrlimit(RLIMIT_FSIZE, &antes);
    lleno.rlim_max = antes.rlim_max;
    setrlimit(RLIMIT_FSIZE, &lleno);
    testing::internal::CaptureStderr();
    motor_guardar_estado_archivo(&cpu, 0x80020000u);
    std::string log = testing::internal::GetCapturedStderr();
    setrlimit(RLIMIT_FSIZE, &antes);
    EXPECT_NE(log.find("no se pudo escribir " + ruta + ": queda el estado anterior"), std::string::npos) << log;
    EXPECT_EQ(leer(ruta), bueno);
    std::ifstream temporal(ruta + ".tmp");
    EXPECT_FALSE(temporal.good());

    // And it loads back.
    uint32_t pc_leido = 0;
    EXPECT_EQ(motor_cargar_estado_archivo(&cpu, ruta.c_str(), &pc_leido), 0);
    EXPECT_EQ(pc_leido, 0x80010040u);
    EXPECT_EQ(cpu.r[4], 0x1234u);
}

}  // namespace
