// Sound processor synthesis and reverb on a private SpuEstado.
#include "dispositivos/spu.h"
#include "dispositivos/spu_reverb.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "nucleo/dispositivos_nucleo.h"
#include "nucleo/estado.h"
#include "nucleo/planificador.h"
#include "pruebas/comun/apoyo.h"

namespace {

// These tests run the sound processor on a state of their own: they write registers and fields
// straight into it, plant ADPCM blocks in its RAM, then call the step functions or ask for frames.
// The wrapper resets the state on construction, so a test sets up only what it needs, and any
// field normally derived from a register write has to be set by hand. Expected values come from
// three sources: numbers worked out by hand, a second reverb implementation run in lockstep, and
// the same scenario produced frame by frame and in batches.
struct Spu {
    std::unique_ptr<SpuEstado> s{new SpuEstado};
    Spu() { spu_reiniciar(s.get()); }
    SpuEstado *operator->() { return s.get(); }
    // Takes a byte offset, as in the register map, and halves it to index the 16-bit array. Voice
    // v owns the 16 bytes from 16 * v, so reg(16 * v + 4, x) sets its pitch. The store has no side
    // effects: setting a start address keys nothing on, and setting the reverb base leaves
    // reverb_pos alone.
    void reg(uint32_t off, uint16_t v) { s->regs[off >> 1] = v; }
    // The 14 data bytes hold the same nibble twice (7 gives 0x77), so all 28 samples of the block
    // decode from one value.
    void bloque(uint32_t dir, uint8_t cabecera, uint8_t banderas, uint8_t nibble) {
        uint8_t *b = s->ram + dir;
        b[0] = cabecera;
        b[1] = banderas;
        memset(b + 2, nibble * 0x11, 14);
    }
    // Output is interleaved left and right, so n frames need 2 * n samples.
    std::vector<int16_t> generar(int n) {
        std::vector<int16_t> m(2 * (size_t)n);
        spu_generar(s.get(), m.data(), n);
        return m;
    }
};

// Takes 64 bits so that sums and products are complete before they are clamped to the 16-bit
// range.
int32_t saturar(int64_t v) { return v < -32768 ? -32768 : v > 32767 ? 32767 : (int32_t)v; }

}  // namespace

TEST(SpuSintesis, TablaGaussianaAnclasYSumas) {
    for (int i = 0; i < 16; i++) EXPECT_EQ(SPU_GAUSS[i], -1) << i;
    EXPECT_EQ(SPU_GAUSS[256], 4871);
    EXPECT_EQ(SPU_GAUSS[508], 22957);
    EXPECT_EQ(SPU_GAUSS[509], 22960);
    EXPECT_EQ(SPU_GAUSS[510], 22962);
    EXPECT_EQ(SPU_GAUSS[511], 22963);
    // These are the four table entries that weight neighbouring samples at fraction f. Their sum
    // stays close to 32640, just under 32768, so a constant signal passes interpolation almost
    // unchanged at every fraction. Swapping f for 255 - f picks the same four entries.
    for (int f = 0; f < 256; f++) {
        int suma = SPU_GAUSS[255 - f] + SPU_GAUSS[511 - f] + SPU_GAUSS[256 + f] + SPU_GAUSS[f];
        EXPECT_NEAR(suma, 32640, 40) << f;
    }
    for (int i = 1; i < 512; i++) EXPECT_GE(SPU_GAUSS[i], SPU_GAUSS[i - 1]) << i;
}

TEST(SpuSintesis, AdpcmDesplazamientosYFiltros) {
    // The low half of the header is the shift and the high half the filter. The last row shows the
    // clamp: filter 4 predicts (122 x 32767 - 60 x 32767 + 32) >> 6 = 31743, nibble 7 at shift 0
    // adds 28672, and the total of 60415 becomes 32767.
    struct Caso {
        uint8_t cabecera, nibble;
        int16_t hist0, hist1;
        int16_t primera;
    } casos[] = {
        {0x00, 1, 0, 0, 4096},        // shift 0: nibble << 12
        {0x0C, 0xF, 0, 0, -1},        // shift 12: -4096 >> 12
        {0x09, 7, 0, 0, 56},          // 0x7000 >> 9
        {0x0D, 7, 0, 0, 56},          // shifts 13-15 decode like 9
        {0x0F, 7, 0, 0, 56},
        {0x1C, 0, 1000, 0, 938},      // filter 1: (60 x 1000 + 32) >> 6
        {0x2C, 0, 1000, 500, 1391},   // (115 x 1000 - 52 x 500 + 32) >> 6
        {0x3C, 0, 1000, 500, 1102},   // (98 x 1000 - 55 x 500 + 32) >> 6
        {0x4C, 0, 1000, 500, 1438},   // (122 x 1000 - 60 x 500 + 32) >> 6
        {0x5C, 0, 1000, 500, 0},      // filters 5-7 decode like 0
        {0x7C, 0, 1000, 500, 0},
        {0x40, 7, 32767, 32767, 32767},  // saturates
    };
    for (const Caso &c : casos) {
        uint8_t b[16] = {c.cabecera, 0x42};
        for (int i = 2; i < 16; i++) b[i] = (uint8_t)(c.nibble * 0x11);
        int16_t h[2] = {c.hist0, c.hist1}, m[28];
        // The decoder hands back the flags byte untouched, so the caller can act on it without
        // reading the block again.
        EXPECT_EQ(spu_adpcm_bloque(b, m, h), 0x42);
        EXPECT_EQ(m[0], c.primera) << std::hex << (int)c.cabecera;
        // The history ends with the newest sample first. The next block's filter continues from
        // these two values, so swapping them would break every filter that uses both.
        EXPECT_EQ(h[0], m[27]);
        EXPECT_EQ(h[1], m[26]);
    }
}

TEST(SpuSintesis, BanderasDeBloqueFinRepeticionBucle) {
    Spu s;
    s.reg(SPU_CONTROL, 0xC000);
    s.reg(4, 0x1000);                 // voice 0 at 44100 Hz
    s.reg(8, 0x007F);                 // attack fastest, sustain full
    // Start addresses are stored in units of 8 bytes, so 0x1000 becomes 0x200.
    s.reg(6, 0x1000 / 8);
    // 0x04 marks itself the repeat address; 0x03 loops there; 0x01 ends.
    s.bloque(0x1000, 0x00, 0x04, 1);
    s.bloque(0x1010, 0x00, 0x03, 1);
    spu_voz_encender(s.s.get(), 0);
    EXPECT_EQ(s->voces[0].repeticion, 0x1000u);
    // At pitch 0x1000 the voice consumes one sample per frame, so 28 frames use up exactly one
    // block and the address moves on by 16 bytes.
    s.generar(28);
    EXPECT_EQ(s->voces[0].direccion, 0x1010u);
    s.generar(28);
    EXPECT_EQ(s->voces[0].direccion, 0x1000u) << "0x03 vuelve a la dirección de repetición";
    EXPECT_EQ(s->fin & 1, 1u);
    EXPECT_EQ(s->voces[0].fase, ADSR_SOSTEN) << "sigue sonando";

    // The end flag stays set until something clears it, so it is cleared here to make the next
    // check mean something. The voice is back at 0x1000 by now: 56 frames play that block and then
    // the rewritten one.
    s->fin = 0;
    s.bloque(0x1010, 0x00, 0x01, 1);
    s.generar(56);
    EXPECT_EQ(s->fin & 1, 1u);
    EXPECT_EQ(s->voces[0].nivel, 0);
    // This compares enum values, so it accepts release or a phase numbered after it, and depends
    // on the order in which the phases are declared.
    EXPECT_GE(s->voces[0].fase, ADSR_LIBERACION) << "0x01 termina la voz";
}

TEST(SpuSintesis, TonoLimitadoYModulacion) {
    Spu s;
    s.reg(SPU_CONTROL, 0xC000);
    for (int v = 0; v < 2; v++) {
        s.reg(16 * v + 6, 0x200);
        spu_voz_encender(s.s.get(), v);
    }
    s.reg(4, 0x8000);  // voice 0 above the limit
    s.reg(16 + 4, 0x1000);
    // One frame from a counter of 0 leaves the step itself in the counter, which makes the clamped
    // pitch directly visible: 0x8000 is applied as 0x4000.
    s.generar(1);
    EXPECT_EQ(s->voces[0].contador, 0x4000u);
    EXPECT_EQ(s->voces[1].contador, 0x1000u);

    // Voice 1 modulated by voice 0's last output: (out + 32768) x step >> 15.
    s.reg(SPU_MOD_TONO, 2);
    s->voces[0].nivel = 0;  // voice 0 outputs 0 on the next frame
    s->voces[0].fase = ADSR_APAGADA;
    s->voces[1].contador = 0;
    s.generar(1);
    EXPECT_EQ(s->voces[1].contador, 0x1000u) << "salida 0: factor 1";
    s.reg(16 + 4, 0x3000);
    s->voces[1].contador = 0;
    s->voces[0].ultima = 0;
    s->regs[0] = 0;
    // A voice 0 output of -16384 halves the step.
    s->voces[0].fase = ADSR_SOSTEN;
    s->voces[0].nivel = 32767;
    // All 31 samples are equal, covering the 28 positions of a block and the three extra
    // neighbours that four-point interpolation needs. Voice 0 therefore repeats the same output
    // while its position advances, and the value read after one frame predicts voice 1's step in
    // the next.
    for (int i = 0; i < 31; i++) s->voces[0].muestras[i] = -16384;
    s.generar(1);
    int16_t salida0 = s->voces[0].ultima;
    s->voces[1].contador = 0;
    s.generar(1);
    EXPECT_EQ(s->voces[1].contador, (uint32_t)(uint16_t)(((salida0 + 32768) * 0x3000) >> 15));
    // Guards against an empty pass: if voice 0 were silent, the equality above would still hold
    // with a step of 0x3000. An output near -16384 gives roughly half of that, about 0x1800.
    EXPECT_LT(s->voces[1].contador, 0x2000u);
}

TEST(SpuSintesis, FasesDelEnvolvente) {
    // Each row starts one voice in a given phase and level. At shift 0 a rising step is 7 << 11 =
    // 14336 per tick, so an attack from 0 reaches 14336, 28672 and then clamps to 32767, changing
    // phase on that same tick. Above 24576 an exponential attack waits four times as long, hence
    // the rows with 3 and 4 ticks. In the slow release, shift 13 applies a step of -8 once every 4
    // ticks: 1000 becomes 992.
    struct Caso {
        const char *nombre;
        uint8_t fase;
        int32_t nivel;
        uint16_t bajo, alto;
        int tics;
        int32_t esperado;
        uint8_t fase_final;
    } casos[] = {
        {"ataque 0/0 llega en 3", ADSR_ATAQUE, 0, 0x0000, 0, 3, 32767, ADSR_DECAIMIENTO},
        {"ataque 0/0 a los 2", ADSR_ATAQUE, 0, 0x0000, 0, 2, 28672, ADSR_ATAQUE},
        {"ataque exponencial lento sobre 24576", ADSR_ATAQUE, 28672, 0x8000, 0, 3, 28672, ADSR_ATAQUE},
        {"ataque exponencial al cuarto tic", ADSR_ATAQUE, 28672, 0x8000, 0, 4, 32767, ADSR_DECAIMIENTO},
        {"ataque lineal sobre 24576", ADSR_ATAQUE, 28672, 0x0000, 0, 1, 32767, ADSR_DECAIMIENTO},
        {"decaimiento a 15 termina ya", ADSR_DECAIMIENTO, 32767, 0x000F, 0, 1, 32767, ADSR_SOSTEN},
        {"decaimiento exponencial", ADSR_DECAIMIENTO, 32767, 0x0000, 0, 1, 32767 + ((32767 * -16384) >> 15),
         ADSR_DECAIMIENTO},
        {"sostén sube", ADSR_SOSTEN, 1000, 0, 0x0000, 1, 1000 + (7 << 11), ADSR_SOSTEN},
        {"sostén baja exponencial", ADSR_SOSTEN, 16384, 0, 0xC000, 1, 16384 + ((-8 << 11) * 16384 >> 15),
         ADSR_SOSTEN},
        {"liberación lineal se apaga", ADSR_LIBERACION, 1000, 0, 0x0000, 1, 0, ADSR_APAGADA},
        {"liberación lenta", ADSR_LIBERACION, 1000, 0, 0x000D, 3, 1000, ADSR_LIBERACION},
        {"liberación lenta al cuarto", ADSR_LIBERACION, 1000, 0, 0x000D, 4, 992, ADSR_LIBERACION},
    };
    for (const Caso &c : casos) {
        // A fresh state per row also restarts the envelope's tick counter. The rows that expect no
        // change after 3 ticks and a change after 4 depend on that.
        Spu s;
        s.reg(8, c.bajo);
        s.reg(10, c.alto);
        s->voces[0].fase = c.fase;
        s->voces[0].nivel = c.nivel;
        for (int i = 0; i < c.tics; i++) spu_adsr_paso(s.s.get(), 0);
        EXPECT_EQ(s->voces[0].nivel, c.esperado) << c.nombre;
        EXPECT_EQ(s->voces[0].fase, c.fase_final) << c.nombre;
    }
}

TEST(SpuSintesis, BarridosYVolumenFijo) {
    struct Caso {
        uint16_t modo;
        int32_t actual;
        int tics;
        int32_t esperado;
    } casos[] = {
        {0x0000, 0, 1, 7 << 11},             // linear up, fastest
        {0x2000, 20000, 1, 20000 - (8 << 11)},
        {0x6000, 16384, 1, 16384 + ((-8 << 11) * 16384 >> 15)},  // exponential down
        {0x4000 | (12 << 2), 30000, 7, 30000},  // exponential up above 24576: 4 << 1 ticks
        {0x4000 | (12 << 2), 30000, 8, 30007},
        {0x0000 | (13 << 2), 100, 3, 100},   // shift 13: 4 ticks of 7
        {0x0000 | (13 << 2), 100, 4, 107},
        {0x2000, 100, 1, 0},                 // clamps at 0
    };
    for (const Caso &c : casos) {
        uint32_t contador = 0;
        int32_t v = c.actual;
        // The counter lives outside the function and carries the wait from one tick to the next,
        // so it must belong to a single sweep. In the shift 13 rows three calls only advance it,
        // and the fourth adds 7.
        for (int i = 0; i < c.tics; i++) v = spu_barrido_paso(v, &contador, c.modo);
        EXPECT_EQ(v, c.esperado) << std::hex << c.modo;
    }
    int16_t actual = 0;
    // Starts at a value other than 0 so the check can see that a fixed volume resets it.
    uint32_t contador = 5;
    // With bit 15 clear the register is a fixed volume, doubled on its way to 16 bits: 0x4000
    // becomes 0x8000, which is -32768 as a signed value, and 0x3FFF becomes 0x7FFE.
    spu_volumen_paso(0x4000, &actual, &contador);
    EXPECT_EQ(actual, -32768);
    EXPECT_EQ(contador, 0u);
    spu_volumen_paso(0x3FFF, &actual, &contador);
    EXPECT_EQ(actual, 0x7FFE);
    actual = 1000;
    spu_volumen_paso(0x9000, &actual, &contador);  // sweep, negative phase
    // The sweep steps the magnitude first, 1000 + 14336 = 15336, and the negative phase then flips
    // the sign. The step lands on the first tick because the fixed volume left the counter at 0.
    EXPECT_EQ(actual, -(1000 + (7 << 11)));
}

TEST(SpuSintesis, SecuenciaDeRuido) {
    Spu s;
    s.reg(SPU_CONTROL, 0xC000 | (15 << 10) | (3 << 8));  // fastest: one step per frame
    s.reg(SPU_RUIDO, 1);
    s.reg(0, 0x3FFF);
    s.reg(2, 0x3FFF);
    s->voces[0].fase = ADSR_SOSTEN;
    s->voces[0].nivel = 32767;
    uint32_t n = 0;
    for (int i = 0; i < 200; i++) {
        int16_t m[2];
        spu_muestra(s.s.get(), m);
        // The new low bit is the inverted parity of bits 15, 12, 11 and 10. The inversion lets the
        // sequence leave 0: it runs 1, 3, 7 and so on up to 0x7FF, where bit 10 is set and the
        // next bit shifted in is 0, giving 0xFFE.
        uint32_t p = 1 ^ ((n >> 15) & 1) ^ ((n >> 12) & 1) ^ ((n >> 11) & 1) ^ ((n >> 10) & 1);
        n = ((n << 1) | p) & 0xFFFF;
        ASSERT_EQ(s->ruido_nivel, n) << i;
    }
    // The voice plays the level of the frame before the step.
    SpuEstado copia = *s.s;
    int16_t m[2];
    spu_muestra(s.s.get(), m);
    EXPECT_EQ(s->voces[0].ultima, saturar(((int16_t)copia.ruido_nivel * 32767) >> 15));
}

// The reverb written from its description, addressed through a non-negative modulo.
struct ReverbModelo {
    // The model keeps its own RAM and registers, so its writes cannot leak into the state under
    // test. Addresses are in bytes and are halved to index these samples.
    std::vector<int16_t> ram;
    uint16_t r[512];
    uint32_t pos;
    int16_t salida[2] = {0, 0};
    bool escribir;
    uint32_t base() const { return r[SPU_REVERB_INICIO / 2] * 8u; }
    uint32_t dir(int64_t x) const {
        // The area runs from the base to the end of RAM, and t is its size in bytes. The remainder
        // in C++ takes the sign of the dividend, so t is added before a second modulo. With base
        // 0x7FF80, t is 128; from a position at the base, x = -2 gives 126 and so 0x7FFFE, the
        // last sample of the area.
        int64_t t = 0x80000 - base();
        int64_t m = (((int64_t)pos - base() + x) % t + t) % t;
        return (uint32_t)((base() + m) & ~1ll);
    }
    int32_t R(int64_t x) const { return ram[dir(x) / 2]; }
    void W(int64_t x, int64_t v) {
        // With writes off, the value is dropped but the caller still computes with it, so the
        // output depends on the calculated sample and not on what RAM holds.
        if (escribir) ram[dir(x) / 2] = (int16_t)saturar(v);
    }
    // Offsets are unsigned and in units of 8 bytes, while the volumes below are signed 16-bit
    // factors. Mixing up the two helpers would turn a negative coefficient into a huge positive
    // one.
    int64_t A(uint32_t off) const { return (int64_t)r[off / 2] * 8; }
    int64_t V(uint32_t off) const { return (int16_t)r[off / 2]; }
    void paso(int32_t inl, int32_t inr) {
        int64_t li = (V(0x1FC) * inl) >> 15, ri = (V(0x1FE) * inr) >> 15;
        int64_t iir = V(0x1C4), wall = V(0x1CE);
        // All four reads come before the two writes because the offsets may overlap. The position
        // advances by 2 each tick, so the slot at offset - 2 holds what was written at that offset
        // on the previous tick.
        int64_t a = R(A(0x1D4) - 2), b = R(A(0x1D6) - 2), c = R(A(0x1E0)), d = R(A(0x1E2));
        W(A(0x1D4), a + (((((c * wall) >> 15) - a + li) * iir) >> 15));
        W(A(0x1D6), b + (((((d * wall) >> 15) - b + ri) * iir) >> 15));
        // Here the sides cross: the left write takes its source from 0x1F2 and the right one from
        // 0x1F0. These reads must follow the first pair of writes, which may have changed the same
        // addresses.
        a = R(A(0x1E4) - 2), b = R(A(0x1E6) - 2), c = R(A(0x1F2)), d = R(A(0x1F0));
        W(A(0x1E4), a + (((((c * wall) >> 15) - a + li) * iir) >> 15));
        W(A(0x1E6), b + (((((d * wall) >> 15) - b + ri) * iir) >> 15));
        int64_t cl = ((V(0x1C6) * R(A(0x1D8))) >> 15) + ((V(0x1C8) * R(A(0x1DC))) >> 15) +
                     ((V(0x1CA) * R(A(0x1E8))) >> 15) + ((V(0x1CC) * R(A(0x1EC))) >> 15);
        int64_t cr = ((V(0x1C6) * R(A(0x1DA))) >> 15) + ((V(0x1C8) * R(A(0x1DE))) >> 15) +
                     ((V(0x1CA) * R(A(0x1EA))) >> 15) + ((V(0x1CC) * R(A(0x1EE))) >> 15);
        // The delayed samples are read before the writes below, since a displacement of 0 makes
        // both addresses the same. The products further down need the old values.
        int64_t p = R(A(0x1F4) - A(0x1C0)), q = R(A(0x1F6) - A(0x1C0));
        int64_t fa = saturar(cl - ((V(0x1D0) * p) >> 15)), fb = saturar(cr - ((V(0x1D0) * q) >> 15));
        W(A(0x1F4), fa);
        W(A(0x1F6), fb);
        int64_t rr = R(A(0x1F8) - A(0x1C2)), t = R(A(0x1FA) - A(0x1C2));
        // Uses fa after its clamp but leaves m itself wide. It is clamped separately by the write
        // and by the output formula.
        int64_t m = p - ((V(0x1D2) * rr) >> 15) + ((fa * V(0x1D0)) >> 15);
        int64_t n = q - ((V(0x1D2) * t) >> 15) + ((fb * V(0x1D0)) >> 15);
        W(A(0x1F8), m);
        W(A(0x1FA), n);
        salida[0] = (int16_t)saturar((V(0x184) * saturar(((saturar(m) * V(0x1D2)) >> 15) + rr)) >> 15);
        salida[1] = (int16_t)saturar((V(0x186) * saturar(((saturar(n) * V(0x1D2)) >> 15) + t)) >> 15);
        // The mask turns the step past the end of RAM into 0, and anything below the base restarts
        // at the base. With base 0x70000, 0x7FFFE goes to 0 and then to 0x70000.
        uint32_t np = (pos + 2) & 0x7FFFE;
        pos = np < base() ? base() : np;
    }
};

// Every random value is drawn in a fixed order, so the same seed and control value rebuild the
// same registers and RAM. The reference test uses this to recover the initial RAM, so a new draw
// must not depend on anything else.
static void reverb_configurar(Spu &s, std::mt19937 &g, uint16_t control) {
    std::uniform_int_distribution<int> v(-32768, 32767), d(0, 0xFFF);
    s.reg(SPU_CONTROL, control);
    s.reg(SPU_REVERB_INICIO, 0xE000 + (uint16_t)d(g));  // work area near the top
    // Delay offsets stay within 0xFFF, at most 0x7FF8 bytes, which is below the smallest area
    // these bases allow, 0x8008 bytes. The other registers are coefficients and take the whole
    // signed range.
    for (uint32_t off = 0x1C0; off < 0x200; off += 2) s.reg(off, (uint16_t)((off == 0x1C0 || off == 0x1C2 || (off >= 0x1D4 && off < 0x1FC)) ? d(g) : v(g)));
    s.reg(0x184, (uint16_t)v(g));
    s.reg(0x186, (uint16_t)v(g));
    // Writing the base register directly does not move the position, so it is placed at the start
    // of the area here.
    s->reverb_pos = s->regs[SPU_REVERB_INICIO / 2] * 8u;
    for (uint32_t i = 0; i < SPU_RAM_TAMANO; i += 2) {
        int16_t m = (int16_t)v(g);
        memcpy(s->ram + i, &m, 2);
    }
}

TEST(SpuReverb, IgualAlModeloDeReferencia) {
    for (int caso = 0; caso < 4; caso++) {
        // Even cases write to RAM and odd ones do not. The seed depends only on the control value,
        // so cases 0 and 2 share their data, as do 1 and 3, and differ only in the output volumes.
        uint16_t control = caso & 1 ? 0xC000 : 0xC080;
        std::mt19937 g(1234 + control);
        Spu s;
        reverb_configurar(s, g, control);
        if (caso >= 2) s.reg(SPU_VOL_REVERB, 0);  // output volumes at 0: both, then the left one
        if (caso == 2) s.reg(SPU_VOL_REVERB + 2, 0);
        ReverbModelo m;
        // The model is copied after the volume overrides and before the first tick. Taken at any
        // other moment, the two sides would start from different states.
        m.ram.assign((const int16_t *)s->ram, (const int16_t *)(s->ram + SPU_RAM_TAMANO));
        memcpy(m.r, s->regs, sizeof m.r);
        m.pos = s->reverb_pos;
        m.escribir = control & 0x80;
        // The inputs go beyond 16 bits, so the comparison also covers a mix that has not been
        // clamped before entering the reverb.
        std::uniform_int_distribution<int> e(-40000, 40000);
        for (int t = 0; t < 2000; t++) {
            int32_t l = e(g), r = e(g);
            spu_reverb_paso(s.s.get(), l, r);
            m.paso(l, r);
            // Stops at the first tick that differs, where the cause is closest. RAM is compared
            // only once, after the run, because it is large.
            ASSERT_EQ(s->reverb_salida[0], m.salida[0]) << t;
            ASSERT_EQ(s->reverb_salida[1], m.salida[1]) << t;
            ASSERT_EQ(s->reverb_pos, m.pos) << t;
        }
        EXPECT_EQ(0, memcmp(s->ram, m.ram.data(), SPU_RAM_TAMANO));
        if (!(control & 0x80)) {
            std::mt19937 g2(1234 + control);
            Spu limpio;
            reverb_configurar(limpio, g2, control);
            EXPECT_EQ(0, memcmp(s->ram, limpio->ram, SPU_RAM_TAMANO)) << "sin el bit 7 no se escribe nada";
        }
    }
}

TEST(SpuReverb, DireccionesNegativasQuedanEnElArea) {
    Spu s;
    s.reg(SPU_CONTROL, 0xC080);
    s.reg(SPU_REVERB_INICIO, 0xFFF0);  // a 128-byte work area
    // Offsets of 0x7FFF reach 0x3FFF8 bytes, some two thousand times round an area of 128 bytes,
    // so a single wrap correction would write outside it.
    for (uint32_t off = 0x1C0; off < 0x200; off += 2) s.reg(off, 0x7FFF);
    s->reverb_pos = 0xFFF0 * 8;
    std::vector<uint8_t> bajo(s->ram, s->ram + 0xFFF0 * 8);
    for (int t = 0; t < 500; t++) spu_reverb_paso(s.s.get(), 30000, -30000);
    EXPECT_EQ(0, memcmp(bajo.data(), s->ram, bajo.size())) << "nada escrito debajo del área";
    EXPECT_GE(s->reverb_pos, 0xFFF0u * 8);
}

// The work-area address against the plain non-negative modulo, at the edges: the
// smallest and largest areas, positions at both ends and below the area (a loaded
// state), offsets one wrap away and many wraps away.
TEST(SpuReverb, DireccionComoElModulo) {
    for (uint32_t inicio : {0u, 8u, 0x70000u, 0x7FE00u, 0x7FFF0u, 0x7FFF8u}) {
        const int64_t t = SPU_RAM_TAMANO - inicio;
        // With a base of 0, subtracting 2 would wrap the unsigned value to a huge number, so 4
        // takes its place.
        for (uint32_t pos : {inicio, inicio + 2, inicio + 6, 0x7FFFEu, 0u, inicio ? inicio - 2 : 4u}) {
            if (pos >= SPU_RAM_TAMANO) continue;
            for (int64_t x : {(int64_t)0, (int64_t)2, (int64_t)-2, t - 2, t, t + 2, -t, -t - 2, -t + 2, 2 * t, -2 * t,
                              2 * t + 2, -2 * t - 2, (int64_t)0x7FFF8, (int64_t)-0x7FFF8, (int64_t)-0x7FFFA,
                              (int64_t)3 * 0x7FFF8, (int64_t)-2 * 0x7FFF8, (int64_t)1 << 40, -((int64_t)1 << 40) - 6}) {
                // The position is widened to signed before the subtraction, so one below the area
                // gives a negative distance. With base 0x7FFF0 and position 0 the distance is an
                // exact multiple of 16, and the result is the base.
                int64_t y = (int64_t)pos - inicio + x;
                uint32_t esperada = (uint32_t)((inicio + ((y % t) + t) % t) & 0x7FFFE);
                EXPECT_EQ(spu_reverb_direccion(pos, inicio, (uint32_t)t, x), esperada)
                    << std::hex << inicio << " " << pos << " " << x;
            }
        }
    }
}

// With writes off and both volumes at 0 the output is silence, but the reads still
// raise the IRQ when it points into the area.
TEST(SpuReverb, MudaSinEscrituraSigueLevantandoLaIrq) {
    Spu s;
    s.reg(SPU_CONTROL, 0xC040);
    s.reg(SPU_REVERB_INICIO, 0xE000);
    s.reg(SPU_IRQ_DIR, 0xE001);  // 8 bytes into the area: the position reaches it on the fifth tick
    s->reverb_pos = 0xE000 * 8;
    // A leftover output that the muted path must replace with 0; skipping the output work
    // altogether would leave 1000 here.
    s->reverb_salida[0] = 1000;
    for (int t = 0; t < 4; t++) spu_reverb_paso(s.s.get(), 30000, 30000);
    EXPECT_EQ(s->irq, 0u);
    EXPECT_EQ(s->reverb_salida[0], 0);
    EXPECT_EQ(s->reverb_previa[0], 0);
    spu_reverb_paso(s.s.get(), 30000, 30000);
    EXPECT_EQ(s->irq, 1u);
    // Five ticks of 2 bytes: the position keeps moving even when nothing is written or heard.
    EXPECT_EQ(s->reverb_pos, 0xE000u * 8 + 10);
}

TEST(SpuSintesis, MezclaSilencioCdYMusica) {
    Spu s;
    s.reg(SPU_VOL_PRINCIPAL, 0x3FFF);
    s.reg(SPU_VOL_PRINCIPAL + 2, 0x3FFF);
    s.reg(SPU_VOL_CD, 0x7FFF);
    s.reg(SPU_VOL_CD + 2, 0x7FFF);
    s.reg(SPU_CONTROL, 0x8001);  // enabled, muted, CD on
    s->voces[0].fase = ADSR_SOSTEN;
    s->voces[0].nivel = 32767;
    s.reg(SPU_RUIDO, 1);
    // Gives voice 0 a loud noise level, so the sum would visibly change if muting failed.
    s->ruido_nivel = 0x4000;
    s.reg(0, 0x3FFF);
    int16_t cd[2] = {10000, -10000}, mus[2] = {1000, 2000};
    spu_anillo_agregar(&s->cd, cd, 1);
    spu_anillo_agregar(&s->musica, mus, 1);
    int16_t m[2];
    spu_muestra(s.s.get(), m);
    // Voice muted; CD through the main volume; music outside it.
    EXPECT_EQ(m[0], ((((0x7FFF * 10000) >> 15) * 0x7FFE) >> 15) + ((0x7FFF * 1000) >> 15));
    EXPECT_EQ(m[1], ((((0x7FFF * -10000) >> 15) * 0x7FFE) >> 15) + ((0x7FFF * 2000) >> 15));
    // The last CD sample is kept as it arrived, before its volume is applied.
    EXPECT_EQ(s->cd_ultimo[0], 10000);
    spu_muestra(s.s.get(), m);
    EXPECT_EQ(m[0], 0) << "anillos vacíos: silencio";
}

// A quiet voice (off, level 0, pitch 0, counter inside the block, no volume sweep)
// only clears its output and takes its fixed volumes; an off voice missing any of
// those still runs. Each case runs as one batch of three frames.
TEST(SpuSintesis, VocesApagadasQuietasYNoQuietas) {
    struct Caso {
        const char *nombre;
        int32_t nivel;
        uint16_t tono, vol_izq;
        uint32_t contador;
    } casos[] = {
        {"quieta", 0, 0, 0x1234, 0x1000},
        {"nivel restante", 2000, 0, 0x1234, 0x1000},
        {"tono", 0, 0x4000, 0x1234, 0x18000},
        {"contador pasado el bloque", 0, 0, 0x1234, 0x1C000},
        {"barrido de volumen", 0, 0, 0x8000, 0x1000},
    };
    for (const Caso &c : casos) {
        Spu s;
        s.reg(SPU_CONTROL, 0xC000);
        s.bloque(0x2000, 0x00, 0x00, 3);
        s.bloque(0x2010, 0x00, 0x00, 3);
        s.reg(16 + 0, c.vol_izq);
        s.reg(16 + 2, 0x0100);
        s.reg(16 + 4, c.tono);
        SpuVoz &z = s->voces[1];
        z.direccion = 0x2000;
        z.contador = c.contador;
        z.nivel = c.nivel;
        z.banderas = 0;
        // Loud samples left in the decoded block, so a voice that still runs with some level is
        // audible in the capture buffer.
        for (int16_t &m : z.muestras) m = 12000;
        z.ultima = 12345;  // left by the frame that silenced it
        // Values that differ from every expected result, so a volume that was not updated shows
        // up. The right side is fixed in all rows: 0x0100 must become 0x0200 and its counter 0.
        z.volumen[0] = z.volumen[1] = 777;
        z.cuenta_volumen[0] = z.cuenta_volumen[1] = 5;
        s.generar(3);
        bool quieta = !strcmp(c.nombre, "quieta");
        EXPECT_EQ(z.volumen[1], 0x0200) << c.nombre;
        EXPECT_EQ(z.cuenta_volumen[1], 0u) << c.nombre;
        int16_t captura;  // voice 1's capture buffer, last frame
        // Each frame stores one 16-bit sample, so the third frame of the batch lies 4 bytes into
        // the buffer.
        memcpy(&captura, s->ram + 0x800 + 2 * 2, 2);
        if (quieta) {
            EXPECT_EQ(z.ultima, 0);
            EXPECT_EQ(captura, 0);
            EXPECT_EQ(z.volumen[0], 0x2468);
            EXPECT_EQ(z.direccion, 0x2000u);
            EXPECT_EQ(z.contador, 0x1000u);
        } else if (c.nivel) {
            // The remaining level is heard in the first frame and removed after it, so both the
            // first and the last captured sample are needed to see the change.
            int16_t primera;
            memcpy(&primera, s->ram + 0x800, 2);
            EXPECT_NE(primera, 0) << "suena el primer marco con su nivel";
            EXPECT_EQ(z.nivel, 0);
            EXPECT_EQ(z.ultima, 0);
        } else if (c.tono) {
            // A block spans 28 samples of 0x1000, that is 0x1C000. Three steps take the counter to
            // 0x24000, and passing the block subtracts its length, leaving 0x8000.
            EXPECT_EQ(z.contador, 0x18000u + 3 * 0x4000 - 0x1C000);
            EXPECT_EQ(z.direccion, 0x2010u) << "una voz apagada con tono sigue recorriendo bloques";
        } else if (c.contador >= 0x1C000) {
            EXPECT_EQ(z.contador, 0u);
            EXPECT_EQ(z.direccion, 0x2010u);
        } else {
            // The sweep needs all three frames: 777 goes to 15113, then 29449, then clamps at
            // 32767.
            EXPECT_EQ(z.volumen[0], 32767) << "el barrido sigue con la voz apagada";
            EXPECT_EQ(z.cuenta_volumen[0], 0u);
        }
    }
}

// A scenario over segments, with key on/off and IRQ changes between them; each
// segment is produced in batches of `lote` frames (0: one spu_muestra per frame).
// Returns the output frames, the IRQ flag after each segment and the final state.
struct Corrida {
    std::vector<int16_t> salida;
    std::vector<uint32_t> irq;
    std::unique_ptr<SpuEstado> estado;
};

static Corrida escenario_en_lotes(int lote) {
    Spu s;
    // The fixed seed gives each run identical RAM, registers and CD input, so the batch size is
    // the only difference between runs.
    std::mt19937 g(77);
    for (uint32_t b = 0x1000; b < 0x40000; b += 16) {
        // Keeps filters to 0-4 and shifts to 0-12, the values with a decoding of their own. Flags
        // start at 0, and the few blocks that loop or end are marked afterwards.
        s->ram[b] = (uint8_t)((g() % 5) << 4 | (g() % 13));
        s->ram[b + 1] = 0;
        for (int i = 2; i < 16; i++) s->ram[b + i] = (uint8_t)g();
    }
    auto banderas = [&s](uint32_t dir, uint8_t b) { s->ram[dir + 1] = b; };
    banderas(0x1000, 0x04);  // voices 0 and 1 loop
    banderas(0x10F0, 0x03);
    banderas(0x2000, 0x04);
    banderas(0x2030, 0x03);
    banderas(0x3050, 0x01);  // voice 3 ends without a loop
    banderas(0x4000, 0x07);  // voices 5 and 9 loop over one block

    // On, unmuted, a noise clock, reverb writes, IRQ, CD in and into the reverb.
    s.reg(SPU_CONTROL, 0xC0C5 | 10 << 10 | 1 << 8);
    s.reg(SPU_CONTROL_TRANSFERENCIA, 4);
    s.reg(SPU_VOL_PRINCIPAL, 0x3FFF);
    s.reg(SPU_VOL_PRINCIPAL + 2, 0x3FFF);
    s.reg(SPU_VOL_CD, 0x4000);
    s.reg(SPU_VOL_CD + 2, 0x4000);
    s.reg(SPU_VOL_REVERB, 0x3000);
    s.reg(SPU_VOL_REVERB + 2, 0x3000);
    s.reg(SPU_REVERB_VOCES, 0x0025);  // voices 0, 2 and 5
    s.reg(SPU_MOD_TONO, 0x0024);      // voice 2 by voice 1, voice 5 by the never-keyed voice 4
    s.reg(SPU_RUIDO, 0x0020);         // voice 5 plays noise
    // A 512-byte work area at the top: the offsets wrap, some more than once.
    s.reg(SPU_REVERB_INICIO, 0xFFC0);
    for (uint32_t off = 0x1C0; off < 0x200; off += 2) {
        bool direccion = off == 0x1C0 || off == 0x1C2 || (off >= 0x1D4 && off < 0x1FC);
        // Offsets reach up to 0x5F units, 760 bytes, against an area of 512. Coefficients run from
        // -0x4000 to 0x3FFF; the unsigned subtraction wraps, and the cast to 16 bits restores the
        // intended pattern.
        s.reg(off, (uint16_t)(direccion ? g() % 0x60 : (g() % 0x8000) - 0x4000));
    }
    s->reverb_pos = 0xFFC0 * 8;
    s.reg(SPU_IRQ_DIR, 0xFFC4);  // inside the reverb area

    struct Voz {
        int v;
        uint32_t dir;
        uint16_t tono, bajo, alto;
    } voces[] = {
        {0, 0x1000, 0x1000, 0x000F, 0x1FC0}, {1, 0x2000, 0x0800, 0x000F, 0x000A},
        {2, 0x1800, 0x0C00, 0x007F, 0x0000}, {3, 0x3000, 0x1800, 0x000F, 0x0000},
        {5, 0x4000, 0x0400, 0x0000, 0x0000}, {9, 0x4000, 0x0600, 0x000F, 0x0005},
    };
    for (const Voz &z : voces) {
        s.reg(16 * z.v + 0, 0x3000);
        s.reg(16 * z.v + 2, 0x2000);
        s.reg(16 * z.v + 4, z.tono);
        s.reg(16 * z.v + 6, (uint16_t)(z.dir / 8));
        s.reg(16 * z.v + 8, z.bajo);
        s.reg(16 * z.v + 10, z.alto);
    }
    // Voice 9 is configured above but left out here, since it is keyed on later, between segments.
    // Voice 4 is never keyed and only serves as a modulator.
    for (int v : {0, 1, 2, 3, 5}) spu_voz_encender(s.s.get(), v);
    // One CD frame for each frame of the first segment, so the later segments run with the input
    // exhausted.
    for (int i = 0; i < 3000; i++) {
        int16_t cd[2] = {(int16_t)g(), (int16_t)g()};
        spu_anillo_agregar(&s->cd, cd, 1);
    }

    Corrida c;
    auto segmento = [&](int n) {
        size_t inicio = c.salida.size();
        // Growing the vector may move its storage, so the write pointer is worked out again inside
        // the loop.
        c.salida.resize(inicio + 2 * (size_t)n);
        for (int hecho = 0; hecho < n;) {
            int16_t *m = c.salida.data() + inicio + 2 * (size_t)hecho;
            if (!lote) {
                spu_muestra(s.s.get(), m);
                hecho++;
                continue;
            }
            // The last batch is cut to what remains: 3000 frames in batches of 735 make four full
            // ones and one of 60. Segments therefore end at the same frame for every batch size,
            // and the register changes between them fall at the same moment.
            int k = std::min(lote, n - hecho);
            spu_generar(s.s.get(), m, k);
            hecho += k;
        }
        c.irq.push_back(s->irq);
        // Cleared after being recorded, so each entry tells whether the interrupt was raised in
        // that segment alone.
        s->irq = 0;
    };
    segmento(3000);
    // Voice 1 keyed off at pitch 0: it releases and goes quiet inside a batch.
    s->voces[1].fase = ADSR_LIBERACION;
    s->voces[1].cuenta_adsr = 0;
    s.reg(16 + 4, 0);
    s.reg(SPU_IRQ_DIR, 0x3040 / 8);  // inside voice 3's data, which it passes after its end
    segmento(6000);
    spu_voz_encender(s.s.get(), 9);
    s.reg(SPU_IRQ_DIR, 0x30000 / 8);  // nobody's
    segmento(4000);
    // A deep copy, because the local wrapper frees its state on return.
    c.estado.reset(new SpuEstado(*s.s));
    return c;
}

TEST(SpuSintesis, LotesIgualesAMarcoAMarco) {
    Corrida uno = escenario_en_lotes(0);
    // The scenario does what it is meant to.
    EXPECT_EQ(uno.irq, (std::vector<uint32_t>{1, 1, 0}));
    EXPECT_EQ(uno.estado->voces[1].fase, ADSR_APAGADA);
    EXPECT_EQ(uno.estado->voces[1].nivel, 0);
    EXPECT_EQ(uno.estado->voces[3].fase, ADSR_APAGADA);
    EXPECT_TRUE(uno.estado->fin >> 3 & 1);
    EXPECT_NE(uno.estado->voces[5].ultima, 0);
    EXPECT_NE(uno.estado->voces[9].fase, ADSR_APAGADA);
    for (int lote : {1, 7, 735, 4096}) {
        Corrida c = escenario_en_lotes(lote);
        ASSERT_EQ(c.salida.size(), uno.salida.size());
        EXPECT_EQ(0, memcmp(c.salida.data(), uno.salida.data(), 2 * c.salida.size())) << lote;
        EXPECT_EQ(c.irq, uno.irq) << lote;
        // Compares raw bytes, so internal counters and cached values must match as well as the
        // audible results. A field whose value depends on the batch size would fail here.
        EXPECT_EQ(0, memcmp(c.estado.get(), uno.estado.get(), sizeof(SpuEstado))) << lote;
    }
    // An empty batch changes nothing, not even a quiet voice's stale output.
    Spu s;
    s->voces[4].ultima = 99;
    std::unique_ptr<SpuEstado> antes(new SpuEstado(*s.s));
    // The null buffer is acceptable only because zero frames are requested, so nothing may be
    // written through it.
    spu_generar(s.s.get(), nullptr, 0);
    EXPECT_EQ(0, memcmp(antes.get(), s.s.get(), sizeof(SpuEstado)));
}
