// Sound processor synthesis: one 44100 Hz stereo frame at a time from an SpuEstado.
// All sample arithmetic is 16-bit samples with 32-bit intermediates; a product and its
// >> 15 happen before anything is added to it, as on the chip.
#include <cstdlib>
#include <cstring>

#include "dispositivos/spu.h"

// Turns an SpuEstado into stereo frames. spu_generar updates the quiet voices once per batch, then
// marco makes each frame by stepping the other voices in ascending order and mixing in reverb, CD
// audio and music. A voice is interpolated from its decoded block, scaled by its envelope and
// volumes, and then its pitch counter advances; when 28 samples are used up, spu_voz_bloque
// decodes the next block. Everything that lasts between frames lives in the SpuEstado, including
// the IRQ latch that sound RAM accesses raise. spu_reiniciar gives the starting state, and
// spu_voz_encender starts a voice between frames.
static inline int32_t saturar(int32_t v) { return v < -32768 ? -32768 : v > 32767 ? 32767 : v; }
static inline int32_t nivel_limitar(int32_t v) { return v < 0 ? 0 : v > 32767 ? 32767 : v; }
// Envelope and sweep rates split at shift 11: below it the step grows and is applied every frame,
// above it the step stays small and the wait doubles. Shift 8 gives a step << 3 on every frame;
// shift 14 gives the bare step once in 8 frames.
static inline int sobre_once(int x) { return x > 11 ? x - 11 : 0; }
static inline int bajo_once(int x) { return x < 11 ? 11 - x : 0; }

// The chip's own 4-tap interpolation weights (from the console's public hardware notes).
const int16_t SPU_GAUSS[512] = {
    -0x001, -0x001, -0x001, -0x001, -0x001, -0x001, -0x001, -0x001, -0x001, -0x001, -0x001, -0x001, -0x001,
    -0x001, -0x001, -0x001, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0001, 0x0001, 0x0001,
    0x0001, 0x0002, 0x0002, 0x0002, 0x0003, 0x0003, 0x0003, 0x0004, 0x0004, 0x0005, 0x0005, 0x0006, 0x0007,
    0x0007, 0x0008, 0x0009, 0x0009, 0x000A, 0x000B, 0x000C, 0x000D, 0x000E, 0x000F, 0x0010, 0x0011, 0x0012,
    0x0013, 0x0015, 0x0016, 0x0018, 0x0019, 0x001B, 0x001C, 0x001E, 0x0020, 0x0021, 0x0023, 0x0025, 0x0027,
    0x0029, 0x002C, 0x002E, 0x0030, 0x0033, 0x0035, 0x0038, 0x003A, 0x003D, 0x0040, 0x0043, 0x0046, 0x0049,
    0x004D, 0x0050, 0x0054, 0x0057, 0x005B, 0x005F, 0x0063, 0x0067, 0x006B, 0x006F, 0x0074, 0x0078, 0x007D,
    0x0082, 0x0087, 0x008C, 0x0091, 0x0096, 0x009C, 0x00A1, 0x00A7, 0x00AD, 0x00B3, 0x00BA, 0x00C0, 0x00C7,
    0x00CD, 0x00D4, 0x00DB, 0x00E3, 0x00EA, 0x00F2, 0x00FA, 0x0101, 0x010A, 0x0112, 0x011B, 0x0123, 0x012C,
    0x0135, 0x013F, 0x0148, 0x0152, 0x015C, 0x0166, 0x0171, 0x017B, 0x0186, 0x0191, 0x019C, 0x01A8, 0x01B4,
    0x01C0, 0x01CC, 0x01D9, 0x01E5, 0x01F2, 0x0200, 0x020D, 0x021B, 0x0229, 0x0237, 0x0246, 0x0255, 0x0264,
    0x0273, 0x0283, 0x0293, 0x02A3, 0x02B4, 0x02C4, 0x02D6, 0x02E7, 0x02F9, 0x030B, 0x031D, 0x0330, 0x0343,
    0x0356, 0x036A, 0x037E, 0x0392, 0x03A7, 0x03BC, 0x03D1, 0x03E7, 0x03FC, 0x0413, 0x042A, 0x0441, 0x0458,
    0x0470, 0x0488, 0x04A0, 0x04B9, 0x04D2, 0x04EC, 0x0506, 0x0520, 0x053B, 0x0556, 0x0572, 0x058E, 0x05AA,
    0x05C7, 0x05E4, 0x0601, 0x061F, 0x063E, 0x065C, 0x067C, 0x069B, 0x06BB, 0x06DC, 0x06FD, 0x071E, 0x0740,
    0x0762, 0x0784, 0x07A7, 0x07CB, 0x07EF, 0x0813, 0x0838, 0x085D, 0x0883, 0x08A9, 0x08D0, 0x08F7, 0x091E,
    0x0946, 0x096F, 0x0998, 0x09C1, 0x09EB, 0x0A16, 0x0A40, 0x0A6C, 0x0A98, 0x0AC4, 0x0AF1, 0x0B1E, 0x0B4C,
    0x0B7A, 0x0BA9, 0x0BD8, 0x0C07, 0x0C38, 0x0C68, 0x0C99, 0x0CCB, 0x0CFD, 0x0D30, 0x0D63, 0x0D97, 0x0DCB,
    0x0E00, 0x0E35, 0x0E6B, 0x0EA1, 0x0ED7, 0x0F0F, 0x0F46, 0x0F7F, 0x0FB7, 0x0FF1, 0x102A, 0x1065, 0x109F,
    0x10DB, 0x1116, 0x1153, 0x118F, 0x11CD, 0x120B, 0x1249, 0x1288, 0x12C7, 0x1307, 0x1347, 0x1388, 0x13C9,
    0x140B, 0x144D, 0x1490, 0x14D4, 0x1517, 0x155C, 0x15A0, 0x15E6, 0x162C, 0x1672, 0x16B9, 0x1700, 0x1747,
    0x1790, 0x17D8, 0x1821, 0x186B, 0x18B5, 0x1900, 0x194B, 0x1996, 0x19E2, 0x1A2E, 0x1A7B, 0x1AC8, 0x1B16,
    0x1B64, 0x1BB3, 0x1C02, 0x1C51, 0x1CA1, 0x1CF1, 0x1D42, 0x1D93, 0x1DE5, 0x1E37, 0x1E89, 0x1EDC, 0x1F2F,
    0x1F82, 0x1FD6, 0x202A, 0x207F, 0x20D4, 0x2129, 0x217F, 0x21D5, 0x222C, 0x2282, 0x22DA, 0x2331, 0x2389,
    0x23E1, 0x2439, 0x2492, 0x24EB, 0x2545, 0x259E, 0x25F8, 0x2653, 0x26AD, 0x2708, 0x2763, 0x27BE, 0x281A,
    0x2876, 0x28D2, 0x292E, 0x298B, 0x29E7, 0x2A44, 0x2AA1, 0x2AFF, 0x2B5C, 0x2BBA, 0x2C18, 0x2C76, 0x2CD4,
    0x2D33, 0x2D91, 0x2DF0, 0x2E4F, 0x2EAE, 0x2F0D, 0x2F6C, 0x2FCC, 0x302B, 0x308B, 0x30EA, 0x314A, 0x31AA,
    0x3209, 0x3269, 0x32C9, 0x3329, 0x3389, 0x33E9, 0x3449, 0x34A9, 0x3509, 0x3569, 0x35C9, 0x3629, 0x3689,
    0x36E8, 0x3748, 0x37A8, 0x3807, 0x3867, 0x38C6, 0x3926, 0x3985, 0x39E4, 0x3A43, 0x3AA2, 0x3B00, 0x3B5F,
    0x3BBD, 0x3C1B, 0x3C79, 0x3CD7, 0x3D35, 0x3D92, 0x3DEF, 0x3E4C, 0x3EA9, 0x3F05, 0x3F62, 0x3FBD, 0x4019,
    0x4074, 0x40D0, 0x412A, 0x4185, 0x41DF, 0x4239, 0x4292, 0x42EB, 0x4344, 0x439C, 0x43F4, 0x444C, 0x44A3,
    0x44FA, 0x4550, 0x45A6, 0x45FC, 0x4651, 0x46A6, 0x46FA, 0x474E, 0x47A1, 0x47F4, 0x4846, 0x4898, 0x48E9,
    0x493A, 0x498A, 0x49D9, 0x4A29, 0x4A77, 0x4AC5, 0x4B13, 0x4B5F, 0x4BAC, 0x4BF7, 0x4C42, 0x4C8D, 0x4CD7,
    0x4D20, 0x4D68, 0x4DB0, 0x4DF7, 0x4E3E, 0x4E84, 0x4EC9, 0x4F0E, 0x4F52, 0x4F95, 0x4FD7, 0x5019, 0x505A,
    0x509A, 0x50DA, 0x5118, 0x5156, 0x5194, 0x51D0, 0x520C, 0x5247, 0x5281, 0x52BA, 0x52F3, 0x532A, 0x5361,
    0x5397, 0x53CC, 0x5401, 0x5434, 0x5467, 0x5499, 0x54CA, 0x54FA, 0x5529, 0x5558, 0x5585, 0x55B2, 0x55DE,
    0x5609, 0x5632, 0x565B, 0x5684, 0x56AB, 0x56D1, 0x56F6, 0x571B, 0x573E, 0x5761, 0x5782, 0x57A3, 0x57C3,
    0x57E2, 0x57FF, 0x581C, 0x5838, 0x5853, 0x586D, 0x5886, 0x589E, 0x58B5, 0x58CB, 0x58E0, 0x58F4, 0x5907,
    0x5919, 0x592A, 0x593A, 0x5949, 0x5958, 0x5965, 0x5971, 0x597C, 0x5986, 0x598F, 0x5997, 0x599E, 0x59A4,
    0x59A9, 0x59AD, 0x59B0, 0x59B2, 0x59B3,
};

// Prediction weights for the newest and the older sample, in 64ths. The index is three bits, so
// the zero rows at the end keep indices 5-7 inside the table and make them decode without
// prediction.
static const int16_t FILTROS_ADPCM[8][2] = {{0, 0}, {60, 0}, {115, -52}, {98, -55}, {122, -60}, {0, 0}, {0, 0}, {0, 0}};

// The phase needs its own pass because zero is ADSR_ATAQUE: after the memset alone, all 24 voices
// would begin an attack.
void spu_reiniciar(SpuEstado *s) {
    memset(s, 0, sizeof *s);
    for (SpuVoz &z : s->voces) z.fase = ADSR_APAGADA;
    s->regs[SPU_CONTROL_TRANSFERENCIA >> 1] = 4;
    // Full volume, so music is heard even if nobody sets a level; 0x7FFF is just under unity, and
    // a sample of 1000 comes out as 999.
    s->musica_volumen[0] = s->musica_volumen[1] = 0x7FFF;
    s->musica_hz = 44100;
}

uint32_t spu_irq_bandera(const SpuEstado *s) { return s->irq; }

// An access at dir..dir+alcance-1 while IRQs are on and the chip enabled.
void spu_irq_probar(SpuEstado *s, uint32_t dir, uint32_t alcance) {
    // The unsigned subtraction checks both ends at once. With the register at 0x200 the IRQ
    // address is 0x1000: a 16-byte access at 0xFF8 gives 8 and hits, while one at 0x1008 wraps to
    // a huge value and misses. The latch is only set here, not cleared.
    if (spu_irq_activa(spu_reg(s, SPU_CONTROL)) && spu_irq_alcanza(spu_reg(s, SPU_IRQ_DIR), dir, alcance)) s->irq = 1;
}

// Decodes 28 samples from the 14 data bytes after the two header bytes, and returns the flags
// byte. The history is both input and output: blocks of one voice must be decoded in playing
// order, since each prediction builds on the samples before it.
uint8_t spu_adpcm_bloque(const uint8_t bloque[16], int16_t salida[28], int16_t historia[2]) {
    int desplazamiento = bloque[0] & 15;
    // Shifts 13-15 behave as 9.
    if (desplazamiento > 12) desplazamiento = 9;
    const int16_t *f = FILTROS_ADPCM[(bloque[0] >> 4) & 7];
    int32_t nueva = historia[0], vieja = historia[1];
    for (int i = 0; i < 28; i++) {
        // The low nibble comes first: sample 0 is the low half of byte 2, sample 27 the high half
        // of byte 15.
        int nibble = (bloque[2 + i / 2] >> ((i & 1) * 4)) & 15;
        // The nibble goes to the top of a 16-bit word so that its sign bit becomes the word's: 0xF
        // is -4096 before the shift, and -1 after a shift of 12.
        int32_t m = (int16_t)(uint16_t)(nibble << 12) >> desplazamiento;
        // The 32 rounds the 64ths to nearest: filter 1 with a previous sample of 100 adds (6000 +
        // 32) >> 6 = 94. The saturated value is what enters the history, so clipping affects later
        // predictions too.
        m = saturar(m + ((f[0] * nueva + f[1] * vieja + 32) >> 6));
        salida[i] = (int16_t)m;
        vieja = nueva;
        nueva = m;
    }
    historia[0] = (int16_t)nueva;
    historia[1] = (int16_t)vieja;
    return bloque[1];
}

uint8_t spu_voz_bloque(SpuEstado *s, int v) {
    SpuVoz &z = s->voces[v];
    uint32_t dir = z.direccion & 0x7FFF8;
    spu_irq_probar(s, dir, 16);
    uint8_t bloque[16];
    memcpy(bloque, s->ram + dir, 16);  // 16-aligned below 512 KB: never wraps
    // Any block with this flag moves the repeat point to itself, even while the voice is off.
    if (bloque[1] & 4) z.repeticion = dir;
    // A voice that is off still walks through RAM, raising IRQs and updating flags; only the
    // decoding is skipped.
    if (z.fase != ADSR_APAGADA) {
        // The last three samples move to the front because interpolation spans four: without them
        // the first positions of the new block would have no predecessors.
        z.muestras[0] = z.muestras[28];
        z.muestras[1] = z.muestras[29];
        z.muestras[2] = z.muestras[30];
        spu_adpcm_bloque(bloque, z.muestras + 3, z.historia);
    }
    z.banderas = bloque[1];
    return bloque[1];
}

void spu_voz_encender(SpuEstado *s, int v) {
    SpuVoz &z = s->voces[v];
    z.direccion = z.repeticion = (spu_reg(s, 16 * v + 6) * 8u) & 0x7FFFF;
    z.contador = 0;
    // The phase has to leave ADSR_APAGADA before spu_voz_bloque runs below, or the first block
    // would not be decoded.
    z.fase = ADSR_ATAQUE;
    z.nivel = 0;
    z.cuenta_adsr = 0;
    // Clears the tail as well, since loading the first block carries samples 28-30 to the front
    // and would bring in the previous sound.
    memset(z.muestras, 0, sizeof z.muestras);
    z.historia[0] = z.historia[1] = 0;
    s->fin &= ~(1u << v);
    spu_voz_bloque(s, v);
}

// Advances one voice's envelope by one frame. Each phase derives a step and a wait from its rate,
// counts frames in cuenta_adsr, and changes the level only when the wait is over. Attack, decay
// and release move on by themselves; sustain has no exit here and lasts until something else
// changes the phase.
void spu_adsr_paso(SpuEstado *s, int v) {
    SpuVoz &z = s->voces[v];
    uint16_t bajo = spu_reg(s, 16 * v + 8), alto = spu_reg(s, 16 * v + 10);
    int32_t paso;
    uint32_t tics;
    switch (z.fase) {
    case ADSR_ATAQUE: {
        if (z.nivel < 0) z.nivel = 0;
        int sh = (bajo >> 10) & 31;
        paso = (7 - ((bajo >> 8) & 3)) << bajo_once(sh);
        // In exponential mode the attack runs four times slower above 24576, three quarters of
        // full level.
        tics = ((bajo & 0x8000) && z.nivel > 24576 ? 4u : 1u) << sobre_once(sh);
        if (++z.cuenta_adsr < tics) return;
        z.cuenta_adsr = 0;
        z.nivel = nivel_limitar(z.nivel + paso);
        // The equality is enough because nivel_limitar stops the level at exactly 32767.
        if (z.nivel == 32767) z.fase = ADSR_DECAIMIENTO;
        return;
    }
    case ADSR_DECAIMIENTO: {
        // The target runs from 2048 to 32768. At the top setting the level is already below it, so
        // decay ends on its first frame without lowering anything.
        int32_t objetivo = ((bajo & 15) + 1) << 11;
        if (z.nivel <= objetivo) {
            z.fase = ADSR_SOSTEN;
            z.cuenta_adsr = 0;
            return;
        }
        int sh = (bajo >> 4) & 15;
        if (++z.cuenta_adsr < (1u << sobre_once(sh))) return;
        z.cuenta_adsr = 0;
        // Decay is proportional to the level: at shift 0 the factor is -16384, which takes 32767
        // to 16383 in one step.
        z.nivel = nivel_limitar(z.nivel + ((z.nivel * (-8 << bajo_once(sh))) >> 15));
        return;
    }
    case ADSR_SOSTEN: {
        int sh = (alto >> 8) & 31, st = (alto >> 6) & 3;
        bool baja = alto & 0x4000, exponencial = alto & 0x8000;
        // Rising steps are 7 down to 4, falling ones -8 up to -5, before scaling by the rate.
        paso = (baja ? st - 8 : 7 - st) << bajo_once(sh);
        tics = 1u << sobre_once(sh);
        if (exponencial && baja) paso = (paso * z.nivel) >> 15;
        if (exponencial && !baja && z.nivel > 24576) tics = 4u << sobre_once(sh);
        if (++z.cuenta_adsr < tics) return;
        z.cuenta_adsr = 0;
        z.nivel = nivel_limitar(z.nivel + paso);
        return;
    }
    case ADSR_LIBERACION: {
        int sh = alto & 31;
        paso = -8 << bajo_once(sh);
        // The right shift rounds towards minus infinity, so an exponential release still loses 1
        // at level 1 and reaches zero instead of stalling just above it.
        if (alto & 0x20) paso = (paso * z.nivel) >> 15;
        if (++z.cuenta_adsr < (1u << sobre_once(sh))) return;
        z.cuenta_adsr = 0;
        z.nivel = nivel_limitar(z.nivel + paso);
        if (z.nivel < 1) {
            z.nivel = 0;
            z.fase = ADSR_APAGADA;
        }
        return;
    }
    default: z.nivel = 0; return;
    }
}

// The envelope's sustain arithmetic applied to a volume magnitude, with its own bit layout: bit 14
// exponential, bit 13 falling, bits 2-6 the rate shift and bits 0-1 the step. Expects actual in
// 0-32767 and returns it unchanged until the wait is over.
int32_t spu_barrido_paso(int32_t actual, uint32_t *contador, uint16_t modo) {
    bool exponencial = modo & 0x4000, baja = modo & 0x2000;
    int sh = (modo >> 2) & 31, st = modo & 3;
    int32_t paso = baja ? st - 8 : 7 - st;
    if (sh < 11) paso <<= 11 - sh;
    uint32_t tics = 1u << sobre_once(sh);
    if (exponencial && baja) paso = (paso * actual) >> 15;
    if (exponencial && !baja && actual > 24576) tics = 4u << sobre_once(sh);
    if (++*contador < tics) return actual;
    *contador = 0;
    return nivel_limitar(actual + paso);
}

// With bit 15 clear the register is a fixed volume at half scale: 0x3FFF becomes 0x7FFE and 0x4000
// becomes -32768. With it set, the volume sweeps from wherever it stands. Clearing the counter in
// fixed mode makes the next sweep start with a full wait.
void spu_volumen_paso(uint16_t registro, int16_t *actual, uint32_t *contador) {
    if (!(registro & 0x8000)) {
        *actual = (int16_t)(uint16_t)(registro << 1);
        *contador = 0;
        return;
    }
    int32_t a = abs((int32_t)*actual);
    // The sweep works on the magnitude and bit 12 puts the sign back. The limit is for a fixed
    // volume of -32768, whose magnitude is one past the range.
    int32_t n = spu_barrido_paso(a > 32767 ? 32767 : a, contador, registro);
    *actual = (int16_t)((registro & 0x1000) ? -n : n);
}

static inline bool bit_voz(const SpuEstado *s, uint32_t reg, int v) {
    uint32_t b = spu_reg(s, reg) | (uint32_t)spu_reg(s, reg + 2) << 16;
    return (b >> v) & 1;
}

// Weighs four neighbouring samples by the 8-bit phase. The counter must be below 0x1C000: the
// index then ends at 27, and m[3] is the last entry, muestras[30]. At phase 0 the weights are
// entries 255, 511, 256 and 0, so the second sample dominates.
static inline int32_t interpolar(const SpuVoz &z) {
    uint32_t i = z.contador >> 12, f = (z.contador >> 4) & 0xFF;
    const int16_t *m = z.muestras + i;
    int32_t r = ((SPU_GAUSS[255 - f] * m[0]) >> 15) + ((SPU_GAUSS[511 - f] * m[1]) >> 15) +
                ((SPU_GAUSS[256 + f] * m[2]) >> 15) + ((SPU_GAUSS[f] * m[3]) >> 15);
    return saturar(r);
}

// An empty ring yields silence and leaves its position alone, so playback resumes at the next
// frame added.
static inline void anillo_tomar(SpuAnillo *a, int16_t m[2]) {
    if (!a->cuenta) {
        m[0] = m[1] = 0;
        return;
    }
    m[0] = a->marcos[a->lectura][0];
    m[1] = a->marcos[a->lectura][1];
    a->lectura = (a->lectura + 1) & (SPU_ANILLO_MARCOS - 1);
    a->cuenta--;
}

// Copies frames until the ring is full and returns how many went in; the rest are left to the
// caller and nothing queued is overwritten. The count tells full from empty, as the two indices
// are equal in both cases.
uint32_t spu_anillo_agregar(SpuAnillo *a, const int16_t *marcos, uint32_t n) {
    uint32_t tomados = 0;
    while (tomados < n && a->cuenta < SPU_ANILLO_MARCOS) {
        a->marcos[a->escritura][0] = marcos[2 * tomados];
        a->marcos[a->escritura][1] = marcos[2 * tomados + 1];
        a->escritura = (a->escritura + 1) & (SPU_ANILLO_MARCOS - 1);
        a->cuenta++;
        tomados++;
    }
    return tomados;
}

static inline void captura_escribir(SpuEstado *s, uint32_t dir, int16_t v, bool probar) {
    dir &= 0x7FFFE;
    if (probar) spu_irq_probar(s, dir, 2);
    memcpy(s->ram + dir, &v, 2);
}

// A voice that is off, silent, without pitch and without volume sweeps: its full step
// would only set what voz_quieta sets, and leave it just as quiet. Nothing in a frame
// changes that (another voice's step touches only its own voice; pitch modulation
// reads the previous voice's last output; key on/off and register writes come between
// frames), so it holds for a whole batch and one update stands for all of its frames.
// Most voices are like this most of the time.
static inline bool voz_quieta(const SpuEstado *s, int v) {
    const SpuVoz &z = s->voces[v];
    // The counter test matters even with zero pitch: at 0x1C000 or more, the full step would still
    // fetch a block. The volume test looks at bit 15, as a sweep changes on every frame.
    return z.fase == ADSR_APAGADA && z.nivel == 0 && s->regs[8 * v + 2] == 0 && z.contador < 0x1C000 &&
           !((s->regs[8 * v] | s->regs[8 * v + 1]) & 0x8000);
}

// Updates the quiet voices and returns the others, which take the full step.
static uint32_t voces_sonando(SpuEstado *s) {
    uint32_t sonando = 0;
    for (int v = 0; v < SPU_VOCES; v++) {
        if (!voz_quieta(s, v)) {
            sonando |= 1u << v;
            continue;
        }
        SpuVoz &z = s->voces[v];
        // Still needed on a silent voice: the captures and the next voice's pitch modulation read
        // it.
        z.ultima = 0;
        z.volumen[0] = (int16_t)(uint16_t)(s->regs[8 * v] << 1);
        z.volumen[1] = (int16_t)(uint16_t)(s->regs[8 * v + 1] << 1);
        z.cuenta_volumen[0] = z.cuenta_volumen[1] = 0;
    }
    return sonando;
}

// One frame. A voice that goes quiet within the batch stays in `sonando`: on a quiet
// voice the full step gives what voz_quieta's update gives.
static void marco(SpuEstado *s, int16_t salida[2], uint32_t sonando) {
    uint16_t control = spu_reg(s, SPU_CONTROL);
    uint32_t mod = spu_reg(s, SPU_MOD_TONO) | (uint32_t)spu_reg(s, SPU_MOD_TONO + 2) << 16;
    uint32_t ruido = spu_reg(s, SPU_RUIDO) | (uint32_t)spu_reg(s, SPU_RUIDO + 2) << 16;
    uint32_t reverb = spu_reg(s, SPU_REVERB_VOCES) | (uint32_t)spu_reg(s, SPU_REVERB_VOCES + 2) << 16;
    int32_t seco[2] = {0, 0}, entrada_reverb[2] = {0, 0};

    // Upwards, as far as the highest voice sounding: pitch modulation reads this
    // frame's output of the voice below.
    for (int v = 0; sonando >> v; v++) {
        if (!((sonando >> v) & 1)) continue;
        SpuVoz &z = s->voces[v];
        // Noise replaces only the sample; envelope and volumes apply as usual. At level 0 the
        // product would be 0 anyway, so interpolation is skipped.
        int32_t fuente = (ruido >> v) & 1 ? (int16_t)s->ruido_nivel : z.nivel ? interpolar(z) : 0;
        int32_t sal = saturar((fuente * z.nivel) >> 15);
        z.ultima = (int16_t)sal;
        spu_volumen_paso(s->regs[8 * v], &z.volumen[0], &z.cuenta_volumen[0]);
        spu_volumen_paso(s->regs[8 * v + 1], &z.volumen[1], &z.cuenta_volumen[1]);
        int32_t izq = (z.volumen[0] * sal) >> 15, der = (z.volumen[1] * sal) >> 15;
        seco[0] += izq;
        seco[1] += der;
        if ((reverb >> v) & 1) {
            entrada_reverb[0] += izq;
            entrada_reverb[1] += der;
        }
        // Runs after the level has been used, so the first frame after key on is at level 0.
        spu_adsr_paso(s, v);

        uint32_t paso = s->regs[8 * v + 2];
        // The voice below scales the pitch by (output + 32768) / 32768: silence leaves 0x1000 as
        // it is, and an output of 16384 raises it to 0x1800.
        if (v > 0 && ((mod >> v) & 1))
            paso = (uint16_t)(((s->voces[v - 1].ultima + 32768) * (int32_t)(int16_t)paso) >> 15);
        // 0x1000 advances one sample per frame, so the limit is four samples, and a frame crosses
        // at most one block boundary.
        if (paso > 0x4000) paso = 0x4000;
        z.contador += paso;
        while (z.contador >= 0x1C000) {
            // Subtracting rather than zeroing keeps the overshoot and the phase, so the pitch does
            // not drift at block boundaries.
            z.contador -= 0x1C000;
            // These are the flags of the block just finished. Bit 0 ends the run and jumps to the
            // repeat address; without bit 1 the voice is also silenced at once, but it keeps
            // fetching blocks from there.
            if (z.banderas & 1) {
                s->fin |= 1u << v;
                z.direccion = z.repeticion;
                if (!(z.banderas & 2)) {
                    z.fase = ADSR_LIBERACION;
                    z.nivel = 0;
                    z.cuenta_adsr = 0;
                }
            } else {
                z.direccion = (z.direccion + 16) & 0x7FFFF;
            }
            spu_voz_bloque(s, v);
        }
    }

    // Noise: a 16-bit shift register clocked at a rate set by control bits 8-13.
    s->ruido_tiempo -= ((control >> 8) & 3) + 4;
    if (s->ruido_tiempo < 0) {
        uint32_t n = s->ruido_nivel;
        uint32_t p = 1 ^ ((n >> 15) & 1) ^ ((n >> 12) & 1) ^ ((n >> 11) & 1) ^ ((n >> 10) & 1);
        s->ruido_nivel = ((n << 1) | p) & 0xFFFF;
        s->ruido_tiempo += 0x20000 >> ((control >> 10) & 15);
        // At the fastest rates one reload may not cover the step: with a reload of 4 and a step of
        // 7, a timer at 0 goes to -7, then -3, then 1. The register still shifts only once per
        // frame.
        if (s->ruido_tiempo < 0) s->ruido_tiempo += 0x20000 >> ((control >> 10) & 15);
    }

    int16_t marco_cd[2];
    // Taken even with CD audio disabled, so the ring keeps draining at the frame rate. The
    // captures below store this frame before any volume is applied.
    anillo_tomar(&s->cd, marco_cd);
    s->cd_ultimo[0] = marco_cd[0];
    s->cd_ultimo[1] = marco_cd[1];
    int32_t cd[2] = {0, 0};
    if (control & 1) {
        cd[0] = ((int16_t)spu_reg(s, SPU_VOL_CD) * marco_cd[0]) >> 15;
        cd[1] = ((int16_t)spu_reg(s, SPU_VOL_CD + 2) * marco_cd[1]) >> 15;
        if (control & 4) {
            entrada_reverb[0] += cd[0];
            entrada_reverb[1] += cd[1];
        }
    }

    // Capture buffers: CD left/right and voices 1 and 3, 512 samples each.
    // They raise the IRQ only in the transfer modes with bits 2-3 and while IRQs are on.
    bool probar = (spu_reg(s, SPU_CONTROL_TRANSFERENCIA) & 0xC) != 0 && spu_irq_activa(control);
    // Sample index to byte offset; the four buffers lie 0x400 bytes apart from address 0. Index
    // 511 writes at 0x3FE, 0x7FE, 0xBFE and 0xFFE.
    uint32_t base = 2 * s->captura_pos;
    captura_escribir(s, base, marco_cd[0], probar);
    captura_escribir(s, base + 0x400, marco_cd[1], probar);
    captura_escribir(s, base + 0x800, s->voces[1].ultima, probar);
    captura_escribir(s, base + 0xC00, s->voces[3].ultima, probar);
    s->captura_pos = (s->captura_pos + 1) & 0x1FF;

    // The reverb runs at 22050 Hz on the average of two input frames.
    s->reverb_acumulado[0] += saturar(entrada_reverb[0]);
    s->reverb_acumulado[1] += saturar(entrada_reverb[1]);
    int32_t rev[2];
    // Set on every second frame. The tick's frame outputs the midpoint between the old and new
    // reverb values and the following one the new value: going from 100 to 200, 150 and then 200.
    if (s->reverb_fase) {
        spu_reverb_paso(s, s->reverb_acumulado[0] / 2, s->reverb_acumulado[1] / 2);
        s->reverb_acumulado[0] = s->reverb_acumulado[1] = 0;
        rev[0] = (s->reverb_previa[0] + s->reverb_salida[0]) / 2;
        rev[1] = (s->reverb_previa[1] + s->reverb_salida[1]) / 2;
    } else {
        rev[0] = s->reverb_salida[0];
        rev[1] = s->reverb_salida[1];
    }
    s->reverb_fase ^= 1;

    spu_volumen_paso(spu_reg(s, SPU_VOL_PRINCIPAL), &s->volumen_principal[0], &s->cuenta_principal[0]);
    spu_volumen_paso(spu_reg(s, SPU_VOL_PRINCIPAL + 2), &s->volumen_principal[1], &s->cuenta_principal[1]);
    bool mudo = (control & 0xC000) != 0xC000;

    int16_t musica[2];
    anillo_tomar(&s->musica, musica);
    for (int c = 0; c < 2; c++) {
        // Muting drops voices and reverb but leaves CD audio. Music is added after the main
        // volume, so the console's own fades do not touch it.
        int32_t consola = saturar((mudo ? 0 : seco[c] + rev[c]) + cd[c]);
        int32_t m = (consola * s->volumen_principal[c]) >> 15;
        salida[c] = (int16_t)saturar(m + ((s->musica_volumen[c] * musica[c]) >> 15));
    }
    s->marcos++;
}

void spu_muestra(SpuEstado *s, int16_t salida[2]) { marco(s, salida, voces_sonando(s)); }

// Writes n interleaved stereo frames, so marcos needs room for 2 * n values. The set of sounding
// voices is worked out once, which is why keys and registers must not change until the batch ends.
void spu_generar(SpuEstado *s, int16_t *marcos, int n) {
    if (n <= 0) return;
    uint32_t sonando = voces_sonando(s);
    for (int i = 0; i < n; i++) marco(s, marcos + 2 * i, sonando);
}
