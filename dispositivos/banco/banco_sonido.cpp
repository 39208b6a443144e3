// Sound processor and MDEC benchmark (not a test): one emulated second of the mixer
// with all 24 voices playing and the reverb on, and a 320x240 24-bit movie frame (300
// macroblocks) through the MDEC. Prints CPU time; takes an optional repeat count.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

#include "dispositivos/mdec.h"
#include "dispositivos/spu.h"
#include "nucleo/dispositivos_nucleo.h"

// CPU time of the process, not wall time, so waiting while other programs run is not counted.
static double cpu_ms(void) {
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

static void preparar_spu(SpuEstado *s) {
    spu_reiniciar(s);
    // A fixed seed gives each run the same samples, and so the same decoding work to time.
    uint32_t semilla = 1;
    for (uint32_t i = 0x1000; i < 0x60000; i++) {
        semilla = semilla * 1103515245u + 12345u;
        s->ram[i] = (uint8_t)(semilla >> 16);
    }
    for (uint32_t b = 0x1000; b < 0x60000; b += 16) {
        // At 0x1000 the block number is 256, 256 % 5 is 1, and the header byte becomes 0x16.
        s->ram[b] = (uint8_t)((b >> 4) % 5 << 4 | 6);  // filters 0-4, shift 6
        // Flag 4 marks the loop start at the first block; flag 3, in the last block of each 4 KB,
        // ends and repeats, so voices go on playing instead of stopping.
        s->ram[b + 1] = b == 0x1000 ? 4 : (b & 0xFFF) == 0xFF0 ? 3 : 0;
    }
    auto reg = [s](uint32_t off, uint16_t v) { s->regs[off >> 1] = v; };
    reg(SPU_CONTROL, 0xC080);
    reg(SPU_VOL_PRINCIPAL, 0x3FFF);
    reg(SPU_VOL_PRINCIPAL + 2, 0x3FFF);
    reg(SPU_VOL_REVERB, 0x2000);
    reg(SPU_VOL_REVERB + 2, 0x2000);
    reg(SPU_REVERB_VOCES, 0xFFFF);
    reg(SPU_REVERB_VOCES + 2, 0x00FF);
    reg(SPU_MOD_TONO, 0x0AAA);
    // Counted in 8-byte units: the reverb work area starts at 0x70000, above the samples, which
    // end at 0x60000.
    reg(SPU_REVERB_INICIO, 0xE000);
    static const uint16_t hall[32] = {0x00E3, 0x00A9, 0x6F60, 0x4FA8, 0xBCE0, 0x4510, 0xBEF0, 0xB4C0,
                                      0x5280, 0x5400, 0x0C00, 0x0BA0, 0x0A40, 0x09E0, 0x0920, 0x08C0,
                                      0x0D40, 0x0CD0, 0x0800, 0x0790, 0x0720, 0x06B0, 0x0650, 0x05F0,
                                      0x0590, 0x0520, 0x04C0, 0x0460, 0x02A0, 0x0150, 0x7FFF, 0x7FFF};
    for (int i = 0; i < 32; i++) reg(0x1C0 + 2 * i, hall[i]);
    for (int v = 0; v < SPU_VOCES; v++) {
        reg(16 * v + 0, 0x8000 | 0x10);  // sweeping volumes
        reg(16 * v + 2, 0x1000);
        // 0x1000 plays at 44100 Hz, so the voices go from half speed (0x0800) to almost double
        // (0x1F00 for voice 23).
        reg(16 * v + 4, (uint16_t)(0x0800 + 0x100 * v));
        // Start address in 8-byte units: voice 0 gets 0x200, voice 15 gets 0x2000, and voices 16
        // to 23 share the samples of 0 to 7.
        reg(16 * v + 6, (uint16_t)((0x1000 + 0x1000 * (uint32_t)(v % 16)) / 8));
        reg(16 * v + 8, 0x000F);
        reg(16 * v + 10, 0x1FC0);
        spu_voz_encender(s, v);
    }
}

int main(int argc, char **argv) {
    int veces = argc > 1 ? atoi(argv[1]) : 5;
    if (veces < 1) veces = 1;
    std::unique_ptr<SpuEstado> s(new SpuEstado);
    static int16_t marcos[SPU_SALIDA_MARCOS][2];
    double mejor = 1e9;
    for (int r = 0; r < veces; r++) {
        // Prepared again outside the timed span, so each repeat starts from the same state.
        preparar_spu(s.get());
        double t0 = cpu_ms();
        // 44100 / 735 makes 60 calls, one per frame of a 60 Hz game.
        for (int hecho = 0; hecho < 44100; hecho += 735) spu_generar(s.get(), &marcos[0][0], 735);
        double t = cpu_ms() - t0;
        if (t < mejor) mejor = t;
    }
    int vivas = 0;
    for (const SpuVoz &z : s->voces) vivas += z.fase != ADSR_APAGADA;
    printf("spu: 1 s emulado, %d voces, reverb: %.2f ms de CPU (%.0f veces tiempo real)\n", vivas, mejor, 1000.0 / mejor);

    // 300 macroblocks of a few coefficients each, as a movie frame carries them.
    std::vector<uint32_t> palabras;
    std::vector<uint16_t> medias;
    for (int mb = 0; mb < 300; mb++)
        for (int b = 0; b < 6; b++) {
            // Quantiser scale 2 in the top six bits, then a signed 10-bit DC from -200 to 199. The
            // first block has -200, which is 0x338, and the halfword is 0x0B38.
            medias.push_back((uint16_t)(2 << 10 | (((mb * 7 + b * 13) % 400 - 200) & 0x3FF)));
            for (int i = 0; i < 8; i++) medias.push_back((uint16_t)((i % 3) << 10 | ((((mb + i * 37) % 100) - 50) & 0x3FF)));
            // End-of-block code.
            medias.push_back(0xFE00);
        }
    // Pairing needs an even count. Here 300 x 6 blocks of 10 halfwords give 18000, or 9000 words.
    if (medias.size() & 1) medias.push_back(0xFE00);
    for (size_t i = 0; i < medias.size(); i += 2) palabras.push_back(medias[i] | (uint32_t)medias[i + 1] << 16);
    // A 16x16 macroblock at 3 bytes a pixel is 768 bytes, or 192 words.
    std::vector<uint32_t> salida(300 * 192);
    mejor = 1e9;
    for (int r = 0; r < veces * 4; r++) {
        mdec_iniciar();
        // Decode command with 24-bit output; the low 16 bits carry the number of words that
        // follow.
        uint32_t orden = 0x30000000u | (uint32_t)palabras.size();
        double t0 = cpu_ms();
        mdec_palabras(&orden, 1);
        mdec_palabras(palabras.data(), (uint32_t)palabras.size());
        uint32_t n = mdec_salida_leer(salida.data(), (uint32_t)salida.size());
        double t = cpu_ms() - t0;
        if (n != salida.size()) fprintf(stderr, "mdec: %u palabras de %zu\n", n, salida.size());
        if (t < mejor) mejor = t;
    }
    uint64_t h = 0xCBF29CE484222325ull;  // the words, the same on either build
    for (uint32_t w : salida) h = (h ^ w) * 0x100000001B3ull;
    printf("mdec (%s): cuadro 320x240 de 24 bits (300 macrobloques): %.0f us · palabras %016llX\n",
           mdec_usa_avx2() ? "AVX2" : "sin AVX2", mejor * 1000.0, (unsigned long long)h);
    return 0;
}
