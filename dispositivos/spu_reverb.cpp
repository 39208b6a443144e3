// Sound processor reverb: one 22050 Hz tick of the chip's reflection, comb and
// all-pass network, which keeps its delay lines in a work area at the top of sound RAM.
#include <cstring>

#include "dispositivos/spu.h"
#include "dispositivos/spu_reverb.h"

static inline int32_t saturar(int32_t v) { return v < -32768 ? -32768 : v > 32767 ? 32767 : v; }

// The tick reads the registers and the IRQ setting once: nothing in it writes them.
struct AreaReverb {
    SpuEstado *s;
    uint32_t pos, inicio, tamano;
    bool escribir, irq_activa;
    uint16_t irq_dir;
    uint32_t dir(int64_t x) const { return spu_reverb_direccion(pos, inicio, tamano, x); }
    void irq_probar(uint32_t d) const {
        if (irq_activa && spu_irq_alcanza(irq_dir, d, 2)) s->irq = 1;
    }
    int32_t leer(int64_t x) const {
        uint32_t d = dir(x);
        irq_probar(d);
        int16_t v;
        memcpy(&v, s->ram + d, 2);
        return v;
    }
    void poner(int64_t x, int32_t v) const {
        if (!escribir) return;
        uint32_t d = dir(x);
        irq_probar(d);
        int16_t m = (int16_t)saturar(v);
        memcpy(s->ram + d, &m, 2);
    }
};

// The network: reads and writes the work area, returns the output before the volume.
static void red(const AreaReverb &a, const uint16_t regs[32], int32_t entrada_izq, int32_t entrada_der,
                int32_t salida[2]) {
    auto dir = [regs](uint32_t off) { return (int64_t)regs[(off - SPU_REVERB_CONFIG) >> 1] * 8; };
    auto vol = [regs](uint32_t off) { return (int32_t)(int16_t)regs[(off - SPU_REVERB_CONFIG) >> 1]; };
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
    salida[0] = saturar(((saturar(m) * apf2) >> 15) + r);
    salida[1] = saturar(((saturar(n) * apf2) >> 15) + t);
}

void spu_reverb_paso(SpuEstado *s, int32_t entrada_izq, int32_t entrada_der) {
    uint16_t control = spu_reg(s, SPU_CONTROL);
    uint32_t inicio = spu_reg(s, SPU_REVERB_INICIO) * 8u;
    AreaReverb a{s,
                 s->reverb_pos,
                 inicio,
                 SPU_RAM_TAMANO - inicio,
                 (control & 0x80) != 0,
                 spu_irq_activa(control),
                 spu_reg(s, SPU_IRQ_DIR)};
    int32_t vol_izq = (int16_t)spu_reg(s, SPU_VOL_REVERB), vol_der = (int16_t)spu_reg(s, SPU_VOL_REVERB + 2);

    s->reverb_previa[0] = s->reverb_salida[0];
    s->reverb_previa[1] = s->reverb_salida[1];
    // Writes off, no IRQ to raise and both volumes at 0: the reads would change
    // nothing, and the output is 0 whatever they hold.
    if (a.escribir || a.irq_activa || vol_izq || vol_der) {
        uint16_t regs[0x40 / 2];  // 0x1C0-0x1FF
        memcpy(regs, &s->regs[SPU_REVERB_CONFIG >> 1], sizeof regs);
        int32_t salida[2];
        red(a, regs, entrada_izq, entrada_der, salida);
        s->reverb_salida[0] = (int16_t)saturar((vol_izq * salida[0]) >> 15);
        s->reverb_salida[1] = (int16_t)saturar((vol_der * salida[1]) >> 15);
    } else {
        s->reverb_salida[0] = s->reverb_salida[1] = 0;
    }

    uint32_t pos = (s->reverb_pos + 2) & 0x7FFFE;
    s->reverb_pos = pos < inicio ? inicio : pos;
}
