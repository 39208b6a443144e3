// CD-ROM drive benchmark (not a test): reads 4 MB through the ports and DMA, word
// by word as DMA channel 3 moves it, at turbo 1 and 8, and prints the host time per
// emulated second. The disc is a raw image of mode 1 sectors made here.
//   tessarn-banco-cdrom [carpeta temporal]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "dispositivos/cdrom.h"
#include "dispositivos/sector_cd.h"
#include "nucleo/dispositivos_nucleo.h"
#include "nucleo/planificador.h"
#include "nucleo/registro.h"

static CpuContexto cpu;
static const uint32_t SECTORES = 2048;  // 4 MB of user data

static void puerto(uint32_t p, uint8_t v) { cdrom_escribir_registro(0x1F801800 + p, v); }

// Runs the drive to its next response and acknowledges it; answers the INT number.
static int siguiente(void) {
    while (!cdrom_unidad.c.irq_banderas) {
        int64_t t = cdrom_proximo_evento(&cdrom_unidad);
        if (t < 0) return 0;
        cpu.ciclos = cdrom_unidad.ultimo_ciclo + (uint64_t)(t < 1 ? 1 : t);
        cdrom_evento(0, &cpu);
    }
    int irq = cdrom_unidad.c.irq_banderas;
    puerto(0, 1);
    puerto(3, 0x1F);
    puerto(0, 0);
    return irq;
}

static void comando(uint8_t c, std::initializer_list<uint8_t> p) {
    puerto(0, 0);
    for (uint8_t v : p) puerto(2, v);
    puerto(1, c);
    siguiente();
}

int main(int argc, char **argv) {
    registro_nivel = 0;
    std::string ruta = std::string(argc > 1 ? argv[1] : "/tmp") + "/tessarn-banco-cdrom.bin";
    FILE *f = fopen(ruta.c_str(), "wb");
    if (!f) return 1;
    uint8_t datos[2048], s[SECTOR_CD];
    for (uint32_t lba = 0; lba < SECTORES + 40; lba++) {
        for (int i = 0; i < 2048; i++) datos[i] = (uint8_t)(lba * 31 + i);
        disco_sector_modo1(s, (int32_t)lba, datos);
        fwrite(s, 1, sizeof s, f);
    }
    fclose(f);
    motor_cpu = &cpu;
    for (int turbo : {1, 8}) {
        bus_iniciar_planificador();
        cpu.ciclos = 0;
        cdrom_iniciar();
        if (cdrom_abrir_disco(ruta.c_str()) != 0) return 1;
        cdrom_turbo(turbo);
        comando(0x0E, {0x80});
        comando(0x02, {0x00, 0x02, 0x16});
        comando(0x06, {});
        uint64_t inicio = cpu.ciclos, suma = 0;
        auto t0 = std::chrono::steady_clock::now();
        uint8_t palabra[4];
        for (uint32_t n = 0; n < SECTORES;) {
            if (siguiente() != 1) continue;
            puerto(0, 0);
            puerto(3, 0x80);
            for (int w = 0; w < 512; w++) {
                cdrom_dma_leer(palabra, 4);
                suma += palabra[0];
            }
            n++;
        }
        double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
        double emulados = (double)(cpu.ciclos - inicio) / 33868800.0;
        printf("turbo %d: %u sectores en %.2f s emulados, %.0f us de anfitrión por segundo emulado (suma %llu)\n",
               turbo, SECTORES, emulados, us / emulados, (unsigned long long)suma);
        cdrom_cerrar_imagen(&cdrom_unidad);
    }
    remove(ruta.c_str());
    return 0;
}
