// I/O register block 0x1F801000-0x1F802FFF: routes each access to its device by
// address. Byte and halfword accesses are fitted to a device's width here.
#include "nucleo/bus.h"
#include "nucleo/contadores.h"
#include "nucleo/dispositivos_nucleo.h"
#include "nucleo/dma.h"
#include "nucleo/planificador.h"
#include "nucleo/registro.h"

static const char ETIQUETA[] = "bus";

// One word for each of 0x1F801000-0x1F801023; the tests on this range have no lower bound, so
// callers must pass f at or above 0x1F801000.
static uint32_t control_memoria[9];
static uint32_t tamano_ram = 0x00000B88;

void es_iniciar(void) {
    for (uint32_t &w : control_memoria) w = 0;
    tamano_ram = 0x00000B88;
    dma_iniciar();
}

// Width 4 is apart because shifting a 32-bit value by 32 is undefined.
static uint32_t mascara(int ancho) { return ancho == 4 ? 0xFFFFFFFFu : (1u << (8 * ancho)) - 1; }

void bus_escribir_es(uint32_t f, uint32_t v, int ancho) {
    if (f < 0x1F801024u) {
        control_memoria[(f - 0x1F801000u) >> 2] = v;
    } else if (f >= 0x1F801040u && f < 0x1F801060u) {
        sio_escribir_registro(f, v, ancho);
    } else if (f >= 0x1F801060u && f < 0x1F801064u) {
        tamano_ram = v;
    } else if (f >= 0x1F801070u && f < 0x1F801078u) {
        irq_escribir(f, v);
    } else if (f >= 0x1F801080u && f < 0x1F801100u) {
        if (ancho < 4) {
            // Merges the narrow value into the register's current word, since dma_escribir takes
            // whole words. A byte 0x01 at 0x1F8010AB shifts by 24 and replaces only the top byte
            // of channel 2's CHCR, which can start its transfer.
            uint32_t desplazar = 8 * (f & 3), m = mascara(ancho) << desplazar;
            v = (dma_leer(f & ~3u) & ~m) | ((v << desplazar) & m);
        }
        dma_escribir(f & ~3u, v);
    } else if (f >= 0x1F801100u && f < 0x1F801130u) {
        contador_escribir(f, v);
    } else if (f >= 0x1F801800u && f < 0x1F801804u) {
        cdrom_escribir_registro(f, v);
    } else if (f == 0x1F801810u) {
        gpu_escribir_gp0(v);
    } else if (f == 0x1F801814u) {
        gpu_escribir_gp1(v);
    } else if (f == 0x1F801820u || f == 0x1F801824u) {
        mdec_escribir_registro(f, v);
    } else if (f < 0x1F801C00u) {
        // Catches the gaps between devices. The test has only an upper bound, so a new range below
        // 0x1F801C00 must be tested before it.
        REG(3, "escritura E/S sin dueño %08X=%08X/%d", f, v, ancho);
    } else if (f < 0x1F802000u) {
        spu_escribir_registro(f & ~1u, v & 0xFFFF);
        // A word is split into two 16-bit registers, low half first: 0x12345678 writes 0x5678,
        // then 0x1234 at the next one.
        if (ancho == 4) spu_escribir_registro((f & ~1u) + 2, v >> 16);
    }
}

uint32_t bus_leer_es(uint32_t f, int ancho) {
    if (f < 0x1F801024u) return control_memoria[(f - 0x1F801000u) >> 2];
    if (f >= 0x1F801040u && f < 0x1F801060u) return sio_leer_registro(f, ancho);
    if (f >= 0x1F801060u && f < 0x1F801064u) return tamano_ram;
    if (f >= 0x1F801070u && f < 0x1F801078u) return irq_leer(f);
    // The shift brings the addressed byte down to bit 0; bytes above the requested width are left
    // in the result.
    if (f >= 0x1F801080u && f < 0x1F801100u) return dma_leer(f & ~3u) >> (8 * (f & 3));
    if (f >= 0x1F801100u && f < 0x1F801130u) return contador_leer(f);
    if (f >= 0x1F801800u && f < 0x1F801804u) {
        uint32_t v = cdrom_leer_registro(f) & 0xFF;
        // Wider reads take a second byte from the same address, not the next one, and a word
        // repeats that pair: 0x12 then 0x34 gives 0x3412, or 0x34123412.
        if (ancho >= 2) v |= (cdrom_leer_registro(f) & 0xFF) << 8;
        if (ancho == 4) v |= v << 16;
        return v;
    }
    if (f == 0x1F801810u) return gpu_leer_gpuread();
    if (f == 0x1F801814u) return gpu_leer_gpustat();
    if (f == 0x1F801820u || f == 0x1F801824u) return mdec_leer_registro(f);
    if (f < 0x1F801C00u) {
        REG(3, "lectura E/S sin dueño %08X/%d", f, ancho);
        return 0;
    }
    if (f < 0x1F802000u) {
        uint32_t v = spu_leer_registro(f & ~1u) & 0xFFFF;
        if (ancho == 4) v |= (spu_leer_registro((f & ~1u) + 2) & 0xFFFF) << 16;
        return v;
    }
    return 0;
}
