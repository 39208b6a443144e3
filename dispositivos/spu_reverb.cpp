// Sound processor reverb: one 22050 Hz tick of the chip's reflection, comb and
// all-pass network, which keeps its delay lines in a work area at the top of sound RAM.
#include <cstring>

#include "dispositivos/spu.h"

static inline int32_t saturar(int32_t v) { return v < -32768 ? -32768 : v > 32767 ? 32767 : v; }

// Work-area addressing: offsets relative to the current position, some negative
// ("left - delay", "target - 2"), wrap with a non-negative modulo so no access ever
// lands below the area or outside sound RAM.
struct AreaReverb {
    SpuEstado *s;
    uint32_t inicio, tamano;
    bool escribir;
    uint32_t dir(int64_t x) const {
        int64_t r = ((int64_t)s->reverb_pos - inicio + x) % (int64_t)tamano;
        if (r < 0) r += tamano;
        return (inicio + (uint32_t)r) & 0x7FFFE;
    }
    int32_t leer(int64_t x) const {
        uint32_t d = dir(x);
        spu_irq_probar(s, d, 2);
        int16_t v;
        memcpy(&v, s->ram + d, 2);
        return v;
    }
    void poner(int64_t x, int32_t v) const {
        if (!escribir) return;
        uint32_t d = dir(x);
        spu_irq_probar(s, d, 2);
        int16_t m = (int16_t)saturar(v);
        memcpy(s->ram + d, &m, 2);
    }
};

void spu_reverb_paso(SpuEstado *s, int32_t entrada_izq, int32_t entrada_der) {
    auto dir = [s](uint32_t off) { return (int64_t)spu_reg(s, off) * 8; };
    auto vol = [s](uint32_t off) { return (int32_t)(int16_t)spu_reg(s, off); };
    uint32_t inicio = spu_reg(s, SPU_REVERB_INICIO) * 8u;
    AreaReverb a{s, inicio, SPU_RAM_TAMANO - inicio, (spu_reg(s, SPU_CONTROL) & 0x80) != 0};

    int32_t iir = vol(0x1C4), pared = vol(0x1CE), apf1 = vol(0x1D0), apf2 = vol(0x1D2);
    int32_t li = (vol(0x1FC) * entrada_izq) >> 15, ri = (vol(0x1FE) * entrada_der) >> 15;

    // The reflection's sum reaches three full-scale terms: its product needs 64 bits.
    auto reflejo = [iir, pared](int32_t previo, int32_t fuente, int32_t entrada) {
        return previo + (int32_t)(((int64_t)(((fuente * pared) >> 15) - previo + entrada) * iir) >> 15);
    };
    // Same-side reflection.
    int32_t ra = a.leer(dir(0x1D4) - 2), rb = a.leer(dir(0x1D6) - 2);
    int32_t rc = a.leer(dir(0x1E0)), rd = a.leer(dir(0x1E2));
    a.poner(dir(0x1D4), reflejo(ra, rc, li));
    a.poner(dir(0x1D6), reflejo(rb, rd, ri));
    // Different-side reflection.
    ra = a.leer(dir(0x1E4) - 2);
    rb = a.leer(dir(0x1E6) - 2);
    rc = a.leer(dir(0x1F2));
    rd = a.leer(dir(0x1F0));
    a.poner(dir(0x1E4), reflejo(ra, rc, li));
    a.poner(dir(0x1E6), reflejo(rb, rd, ri));
    // Combs.
    static const uint32_t PEINES[4][2] = {{0x1D8, 0x1DA}, {0x1DC, 0x1DE}, {0x1E8, 0x1EA}, {0x1EC, 0x1EE}};
    int32_t cl = 0, cr = 0;
    for (int k = 0; k < 4; k++) {
        int32_t v = vol(0x1C6 + 2 * k);
        cl += (v * a.leer(dir(PEINES[k][0]))) >> 15;
        cr += (v * a.leer(dir(PEINES[k][1]))) >> 15;
    }
    // All-pass filters.
    int32_t p = a.leer(dir(0x1F4) - dir(0x1C0)), q = a.leer(dir(0x1F6) - dir(0x1C0));
    int32_t fa = saturar(cl - ((apf1 * p) >> 15)), fb = saturar(cr - ((apf1 * q) >> 15));
    a.poner(dir(0x1F4), fa);
    a.poner(dir(0x1F6), fb);
    int32_t r = a.leer(dir(0x1F8) - dir(0x1C2)), t = a.leer(dir(0x1FA) - dir(0x1C2));
    int32_t m = p - ((apf2 * r) >> 15) + ((fa * apf1) >> 15);
    int32_t n = q - ((apf2 * t) >> 15) + ((fb * apf1) >> 15);
    a.poner(dir(0x1F8), m);
    a.poner(dir(0x1FA), n);

    s->reverb_previa[0] = s->reverb_salida[0];
    s->reverb_previa[1] = s->reverb_salida[1];
    s->reverb_salida[0] =
        (int16_t)saturar((vol(SPU_VOL_REVERB) * saturar(((saturar(m) * apf2) >> 15) + r)) >> 15);
    s->reverb_salida[1] =
        (int16_t)saturar((vol(SPU_VOL_REVERB + 2) * saturar(((saturar(n) * apf2) >> 15) + t)) >> 15);

    uint32_t pos = (s->reverb_pos + 2) & 0x7FFFE;
    s->reverb_pos = pos < inicio ? inicio : pos;
}
