// Geometry coprocessor (COP2): fixed-point transforms, projection, lighting and
// depth cueing, bit for bit with the console's arithmetic.
//
// Hardware notes kept here:
// - MAC1-3 sums are 44 bits wide; each term added is checked against +/-2^43
//   (FLAG 30-25) and the sum wraps before the next term.
// - The projection divides with an unsigned Newton-Raphson step seeded from a
//   257-byte reciprocal table, not with a true division; results stray from the
//   rounded H * 0x10000 / SZ3 by up to 3 and must be kept that way.
// - MVMVA with the far colour as translation only flag-checks the first
//   column; matrix 3 is a garbage matrix built from R, IR0, RT13 and RT22.
// - RTPS/RTPT flag IR3 from the sum shifted by 12 whatever sf says.
// - CFC2 of H reads sign-extended although H is unsigned.
// - FLAG bit 31 is the OR of 0x7F87E000: IR3, colour and IR0 saturation
//   (bits 22, 21-19 and 12) do not count as errors.
#include "nucleo/gte.h"

#include <array>
#include <cstring>

#include "nucleo/cpu.h"

namespace {

enum : uint32_t {
    FLAG_ERROR = 1u << 31,
    FLAG_MASCARA_ERROR = 0x7F87E000u,
    FLAG_ESCRIBIBLE = 0x7FFFF000u,
    FLAG_SZ_OTZ = 1u << 18,
    FLAG_DIVISION = 1u << 17,
    FLAG_MAC0_POS = 1u << 16,
    FLAG_MAC0_NEG = 1u << 15,
    FLAG_SX2 = 1u << 14,
    FLAG_SY2 = 1u << 13,
    FLAG_IR0 = 1u << 12,
};

// Data register numbers.
enum : uint32_t {
    D_VXY0 = 0, D_VZ0 = 1, D_RGBC = 6, D_OTZ = 7, D_IR0 = 8, D_IR1 = 9,
    D_SXY0 = 12, D_SXY2 = 14, D_SXYP = 15, D_SZ0 = 16, D_SZ1 = 17, D_SZ3 = 19,
    D_RGB0 = 20, D_RGB1 = 21, D_RGB2 = 22, D_MAC0 = 24, D_MAC1 = 25,
    D_IRGB = 28, D_ORGB = 29, D_LZCS = 30, D_LZCR = 31,
};

// Control register numbers.
enum : uint32_t {
    C_RT = 0, C_TR = 5, C_L = 8, C_BK = 13, C_LR = 16, C_FC = 21,
    C_OFX = 24, C_OFY = 25, C_H = 26, C_DQA = 27, C_DQB = 28,
    C_ZSF3 = 29, C_ZSF4 = 30, C_FLAG = 31,
};

constexpr int64_t MAC_MAX = (int64_t(1) << 43) - 1;
constexpr int64_t MAC_MIN = -(int64_t(1) << 43);

// Reciprocal seeds for the division, entry i for divisors 0x8000 + i * 128.
constexpr std::array<uint8_t, 257> TABLA_RECIPROCA = [] {
    std::array<uint8_t, 257> t{};
    for (int i = 0; i < 257; i++) {
        int v = (0x40000 / (i + 0x100) + 1) / 2 - 0x101;
        t[i] = (uint8_t)(v < 0 ? 0 : v);
    }
    return t;
}();
static_assert(TABLA_RECIPROCA[0] == 255 && TABLA_RECIPROCA[1] == 253 && TABLA_RECIPROCA[256] == 0);

// One command in flight: the state, the FLAG it builds and its sf/lm bits.
struct Orden {
    GteEstado &g;
    uint32_t flag;
    int sf;  // 0 or 12
    bool lm;
};

inline int32_t bajo(uint32_t v) { return (int16_t)(v & 0xFFFF); }
inline int32_t alto(uint32_t v) { return (int16_t)(v >> 16); }

// Matrix element (fila, col) of the matrix whose five words start at base.
inline int32_t matriz(const GteEstado &g, uint32_t base, int fila, int col) {
    int k = fila * 3 + col;
    uint32_t w = g.control[base + (uint32_t)(k >> 1)];
    return (k & 1) ? alto(w) : bajo(w);
}

inline int32_t ir(const GteEstado &g, int n) { return bajo(g.datos[D_IR0 + n]); }

// Vertex n (0-2) as three components.
inline void vertice(const GteEstado &g, int n, int32_t v[3]) {
    v[0] = bajo(g.datos[D_VXY0 + 2 * n]);
    v[1] = alto(g.datos[D_VXY0 + 2 * n]);
    v[2] = bajo(g.datos[D_VZ0 + 2 * n]);
}

inline void vector_ir(const GteEstado &g, int32_t v[3]) {
    v[0] = ir(g, 1);
    v[1] = ir(g, 2);
    v[2] = ir(g, 3);
}

// Checks a running MACn sum (n 1-3) against the 44-bit range, then wraps it.
inline int64_t acum44(Orden &o, int n, int64_t v) {
    if (v > MAC_MAX)
        o.flag |= 1u << (31 - n);
    else if (v < MAC_MIN)
        o.flag |= 1u << (28 - n);
    return (int64_t)((uint64_t)v << 20) >> 20;
}

inline int64_t comprobar_mac0(Orden &o, int64_t v) {
    if (v > INT32_MAX)
        o.flag |= FLAG_MAC0_POS;
    else if (v < INT32_MIN)
        o.flag |= FLAG_MAC0_NEG;
    return v;
}

inline int32_t saturar_ir(Orden &o, int n, int32_t v, bool lm) {
    int32_t minimo = lm ? 0 : -0x8000;
    if (v < minimo) {
        o.flag |= 1u << (25 - n);
        return minimo;
    }
    if (v > 0x7FFF) {
        o.flag |= 1u << (25 - n);
        return 0x7FFF;
    }
    return v;
}

// Stores a 44-bit sum as MACn shifted by sf.
inline void fijar_mac(Orden &o, int n, int64_t suma) {
    o.g.datos[D_MAC0 + n] = (uint32_t)(int32_t)(suma >> o.sf);
}

inline void mac_a_ir(Orden &o) {
    for (int n = 1; n <= 3; n++)
        o.g.datos[D_IR0 + n] = (uint32_t)saturar_ir(o, n, (int32_t)o.g.datos[D_MAC0 + n], o.lm);
}

inline uint32_t saturar_color(Orden &o, int n, int32_t mac) {
    int32_t v = mac >> 4;
    if (v < 0) {
        o.flag |= 1u << (22 - n);
        return 0;
    }
    if (v > 255) {
        o.flag |= 1u << (22 - n);
        return 255;
    }
    return (uint32_t)v;
}

inline void empujar_color(Orden &o) {
    GteEstado &g = o.g;
    uint32_t r = saturar_color(o, 1, (int32_t)g.datos[D_MAC1]);
    uint32_t v = saturar_color(o, 2, (int32_t)g.datos[D_MAC1 + 1]);
    uint32_t a = saturar_color(o, 3, (int32_t)g.datos[D_MAC1 + 2]);
    g.datos[D_RGB0] = g.datos[D_RGB1];
    g.datos[D_RGB1] = g.datos[D_RGB2];
    g.datos[D_RGB2] = r | v << 8 | a << 16 | (g.datos[D_RGBC] & 0xFF000000u);
}

// MAC = (T << 12) + M x V, row by row, into MAC1-3 (not saturated).
inline void matriz_vector(Orden &o, uint32_t base, const int32_t v[3], const int32_t t[3]) {
    int64_t suma[3];
    for (int i = 0; i < 3; i++) {
        int64_t s = acum44(o, i + 1, (int64_t)t[i] * 4096);
        s = acum44(o, i + 1, s + (int64_t)matriz(o.g, base, i, 0) * v[0]);
        s = acum44(o, i + 1, s + (int64_t)matriz(o.g, base, i, 1) * v[1]);
        suma[i] = acum44(o, i + 1, s + (int64_t)matriz(o.g, base, i, 2) * v[2]);
    }
    for (int i = 0; i < 3; i++) fijar_mac(o, i + 1, suma[i]);
}

inline void traslacion(const GteEstado &g, uint32_t base, int32_t t[3]) {
    t[0] = (int32_t)g.control[base];
    t[1] = (int32_t)g.control[base + 1];
    t[2] = (int32_t)g.control[base + 2];
}

// IR = LR x IR + (BK << 12), saturated.
inline void luz_color(Orden &o) {
    int32_t v[3], bk[3];
    vector_ir(o.g, v);
    traslacion(o.g, C_BK, bk);
    matriz_vector(o, C_LR, v, bk);
    mac_a_ir(o);
}

// IR = L x Vn, then the light colour step.
inline void luz_normal(Orden &o, int n) {
    static const int32_t CERO[3] = {0, 0, 0};
    int32_t v[3];
    vertice(o.g, n, v);
    matriz_vector(o, C_L, v, CERO);
    mac_a_ir(o);
    luz_color(o);
}

// (R, G, B of RGBC) times IR, shifted left by 4: the 44-bit X of NCC/NCD/CC/CDP.
inline void color_por_ir(const GteEstado &g, int64_t x[3]) {
    uint32_t c = g.datos[D_RGBC];
    for (int i = 0; i < 3; i++) x[i] = ((int64_t)((c >> (8 * i)) & 0xFF) * ir(g, i + 1)) * 16;
}

// MAC = X shifted by sf; IR saturated; colour push.
inline void color_directo(Orden &o, const int64_t x[3]) {
    for (int i = 0; i < 3; i++) fijar_mac(o, i + 1, acum44(o, i + 1, x[i]));
    mac_a_ir(o);
    empujar_color(o);
}

// Moves X toward the far colour by IR0, then IR saturation and a colour push.
inline void interpolar(Orden &o, const int64_t x[3]) {
    GteEstado &g = o.g;
    int32_t d[3];
    for (int i = 0; i < 3; i++) {
        int64_t s = acum44(o, i + 1, (int64_t)(int32_t)g.control[C_FC + i] * 4096 - x[i]);
        d[i] = saturar_ir(o, i + 1, (int32_t)(s >> o.sf), false);
    }
    int64_t ir0 = ir(g, 0);
    for (int i = 0; i < 3; i++) {
        int64_t s = acum44(o, i + 1, x[i]);
        fijar_mac(o, i + 1, acum44(o, i + 1, s + ir0 * d[i]));
    }
    mac_a_ir(o);
    empujar_color(o);
}

inline int ceros_16(uint32_t v) {
    int z = 0;
    while (z < 16 && !(v & (0x8000u >> z))) z++;
    return z;
}

// H / SZ3 as 1.16 fixed point, the way the hardware approximates it.
inline uint32_t dividir(Orden &o, uint32_t h, uint32_t sz3) {
    if (h >= sz3 * 2) {
        o.flag |= FLAG_DIVISION;
        return 0x1FFFF;
    }
    int z = ceros_16(sz3);  // sz3 is not 0 here
    uint32_t n = h << z;
    uint32_t d = sz3 << z;
    uint32_t u = TABLA_RECIPROCA[(d - 0x7FC0) >> 7] + 0x101u;
    d = (0x2000080u - d * u) >> 8;
    d = (0x80u + d * u) >> 8;
    uint64_t q = ((uint64_t)n * d + 0x8000) >> 16;
    return q > 0x1FFFF ? 0x1FFFFu : (uint32_t)q;
}

inline int32_t limitar(Orden &o, int64_t v, int32_t minimo, int32_t maximo, uint32_t bit) {
    if (v < minimo) {
        o.flag |= bit;
        return minimo;
    }
    if (v > maximo) {
        o.flag |= bit;
        return maximo;
    }
    return (int32_t)v;
}

inline void empujar_sxy(GteEstado &g, uint32_t sxy, uint16_t z) {
    g.datos[D_SXY0] = g.datos[D_SXY0 + 1];
    g.datos[D_SXY0 + 1] = g.datos[D_SXY2];
    g.datos[D_SXY2] = sxy;
    g.sombra[0] = g.sombra[1];
    g.sombra[1] = g.sombra[2];
    g.sombra[2] = GteSombraPantalla{bajo(sxy) * 65536, alto(sxy) * 65536, z, 0, 0};
}

// Perspective transform of vertex n; the last vertex also depth-cues.
inline void proyectar(Orden &o, int n, bool ultimo) {
    GteEstado &g = o.g;
    int32_t v[3], tr[3];
    vertice(g, n, v);
    traslacion(g, C_TR, tr);
    int64_t suma[3];
    for (int i = 0; i < 3; i++) {
        int64_t s = acum44(o, i + 1, (int64_t)tr[i] * 4096);
        s = acum44(o, i + 1, s + (int64_t)matriz(g, C_RT, i, 0) * v[0]);
        s = acum44(o, i + 1, s + (int64_t)matriz(g, C_RT, i, 1) * v[1]);
        suma[i] = acum44(o, i + 1, s + (int64_t)matriz(g, C_RT, i, 2) * v[2]);
    }
    for (int i = 0; i < 3; i++) fijar_mac(o, i + 1, suma[i]);
    g.datos[D_IR1] = (uint32_t)saturar_ir(o, 1, (int32_t)g.datos[D_MAC1], o.lm);
    g.datos[D_IR1 + 1] = (uint32_t)saturar_ir(o, 2, (int32_t)g.datos[D_MAC1 + 1], o.lm);
    // IR3 clamps MAC3 but flags from the sum shifted by 12.
    int64_t z12 = suma[2] >> 12;
    if (z12 < -0x8000 || z12 > 0x7FFF) o.flag |= 1u << 22;
    int32_t mac3 = (int32_t)g.datos[D_MAC1 + 2];
    int32_t minimo = o.lm ? 0 : -0x8000;
    g.datos[D_IR1 + 2] = (uint32_t)(mac3 < minimo ? minimo : mac3 > 0x7FFF ? 0x7FFF : mac3);

    g.datos[D_SZ0] = g.datos[D_SZ1];
    g.datos[D_SZ1] = g.datos[D_SZ1 + 1];
    g.datos[D_SZ1 + 1] = g.datos[D_SZ3];
    uint32_t sz3 = (uint32_t)limitar(o, z12, 0, 0xFFFF, FLAG_SZ_OTZ);
    g.datos[D_SZ3] = sz3;

    int64_t q = dividir(o, g.control[C_H] & 0xFFFF, sz3);
    int64_t x = comprobar_mac0(o, (int64_t)(int32_t)g.control[C_OFX] + ir(g, 1) * q);
    int64_t y = comprobar_mac0(o, (int64_t)(int32_t)g.control[C_OFY] + ir(g, 2) * q);
    g.datos[D_MAC0] = (uint32_t)(int32_t)y;
    int32_t sx = limitar(o, x >> 16, -0x400, 0x3FF, FLAG_SX2);
    int32_t sy = limitar(o, y >> 16, -0x400, 0x3FF, FLAG_SY2);
    empujar_sxy(g, ((uint32_t)sx & 0xFFFF) | (uint32_t)sy << 16, (uint16_t)sz3);

    if (ultimo) {
        int64_t p = comprobar_mac0(o, (int64_t)(int32_t)g.control[C_DQB] + bajo(g.control[C_DQA]) * q);
        g.datos[D_MAC0] = (uint32_t)(int32_t)p;
        g.datos[D_IR0] = (uint32_t)limitar(o, p >> 12, 0, 0x1000, FLAG_IR0);
    }
}

inline void mvmva(Orden &o, uint32_t comando) {
    GteEstado &g = o.g;
    uint32_t m = (comando >> 17) & 3, vec = (comando >> 15) & 3, tv = (comando >> 13) & 3;
    int32_t v[3], t[3] = {0, 0, 0}, mx[3][3];
    if (vec == 3)
        vector_ir(g, v);
    else
        vertice(g, (int)vec, v);
    if (tv == 0) traslacion(g, C_TR, t);
    if (tv == 1) traslacion(g, C_BK, t);
    if (tv == 2) traslacion(g, C_FC, t);
    if (m == 3) {
        int32_t r = (int32_t)(g.datos[D_RGBC] & 0xFF) * 16;
        int32_t rt13 = matriz(g, C_RT, 0, 2), rt22 = matriz(g, C_RT, 1, 1);
        int32_t irr[3][3] = {{-r, r, ir(g, 0)}, {rt13, rt13, rt13}, {rt22, rt22, rt22}};
        std::memcpy(mx, irr, sizeof mx);
    } else {
        static const uint32_t BASES[3] = {C_RT, C_L, C_LR};
        for (int i = 0; i < 3; i++)
            for (int j = 0; j < 3; j++) mx[i][j] = matriz(g, BASES[m], i, j);
    }
    int64_t suma[3];
    for (int i = 0; i < 3; i++) {
        int64_t s = acum44(o, i + 1, (int64_t)t[i] * 4096);
        s = acum44(o, i + 1, s + (int64_t)mx[i][0] * v[0]);
        if (tv == 2) {
            // The far-colour column only reaches the flags.
            saturar_ir(o, i + 1, (int32_t)(s >> o.sf), o.lm);
            s = 0;
        }
        s = acum44(o, i + 1, s + (int64_t)mx[i][1] * v[1]);
        suma[i] = acum44(o, i + 1, s + (int64_t)mx[i][2] * v[2]);
    }
    for (int i = 0; i < 3; i++) fijar_mac(o, i + 1, suma[i]);
    mac_a_ir(o);
}

inline void promedio_z(Orden &o, uint32_t zsf, uint32_t desde) {
    GteEstado &g = o.g;
    int64_t total = 0;
    for (uint32_t r = desde; r <= D_SZ3; r++) total += g.datos[r] & 0xFFFF;
    int64_t p = comprobar_mac0(o, bajo(g.control[zsf]) * total);
    g.datos[D_MAC0] = (uint32_t)(int32_t)p;
    g.datos[D_OTZ] = (uint32_t)limitar(o, p >> 12, 0, 0xFFFF, FLAG_SZ_OTZ);
}

inline void nclip(Orden &o) {
    const GteEstado &g = o.g;
    int64_t x0 = bajo(g.datos[D_SXY0]), y0 = alto(g.datos[D_SXY0]);
    int64_t x1 = bajo(g.datos[D_SXY0 + 1]), y1 = alto(g.datos[D_SXY0 + 1]);
    int64_t x2 = bajo(g.datos[D_SXY2]), y2 = alto(g.datos[D_SXY2]);
    int64_t p = comprobar_mac0(o, x0 * y1 + x1 * y2 + x2 * y0 - x0 * y2 - x1 * y0 - x2 * y1);
    o.g.datos[D_MAC0] = (uint32_t)(int32_t)p;
}

// Outer product of the rotation diagonal and IR.
inline void op(Orden &o) {
    GteEstado &g = o.g;
    int64_t d1 = matriz(g, C_RT, 0, 0), d2 = matriz(g, C_RT, 1, 1), d3 = matriz(g, C_RT, 2, 2);
    int64_t i1 = ir(g, 1), i2 = ir(g, 2), i3 = ir(g, 3);
    fijar_mac(o, 1, acum44(o, 1, acum44(o, 1, d2 * i3) - d3 * i2));
    fijar_mac(o, 2, acum44(o, 2, acum44(o, 2, d3 * i1) - d1 * i3));
    fijar_mac(o, 3, acum44(o, 3, acum44(o, 3, d1 * i2) - d2 * i1));
    mac_a_ir(o);
}

}  // namespace

void gte_reiniciar(CpuContexto *ctx) {
    std::memset(&ctx->gte, 0, sizeof ctx->gte);
    ctx->gte.datos[D_LZCR] = 32;
}

void gte_comando(CpuContexto *ctx, uint32_t comando) {
    Orden o{ctx->gte, 0, (comando & (1u << 19)) ? 12 : 0, (comando & (1u << 10)) != 0};
    GteEstado &g = ctx->gte;
    int64_t x[3];
    switch (comando & 0x3F) {
    case 0x01:  // RTPS
        proyectar(o, 0, true);
        break;
    case 0x06:  // NCLIP
        nclip(o);
        break;
    case 0x0C:  // OP
        op(o);
        break;
    case 0x10:  // DPCS
        for (int i = 0; i < 3; i++) x[i] = (int64_t)((g.datos[D_RGBC] >> (8 * i)) & 0xFF) << 16;
        interpolar(o, x);
        break;
    case 0x11:  // INTPL
        for (int i = 0; i < 3; i++) x[i] = (int64_t)ir(g, i + 1) * 4096;
        interpolar(o, x);
        break;
    case 0x12:  // MVMVA
        mvmva(o, comando);
        break;
    case 0x13:  // NCDS
        luz_normal(o, 0);
        color_por_ir(g, x);
        interpolar(o, x);
        break;
    case 0x14:  // CDP
        luz_color(o);
        color_por_ir(g, x);
        interpolar(o, x);
        break;
    case 0x16:  // NCDT
        for (int n = 0; n < 3; n++) {
            luz_normal(o, n);
            color_por_ir(g, x);
            interpolar(o, x);
        }
        break;
    case 0x1B:  // NCCS
        luz_normal(o, 0);
        color_por_ir(g, x);
        color_directo(o, x);
        break;
    case 0x1C:  // CC
        luz_color(o);
        color_por_ir(g, x);
        color_directo(o, x);
        break;
    case 0x1E:  // NCS
        luz_normal(o, 0);
        empujar_color(o);
        break;
    case 0x20:  // NCT
        for (int n = 0; n < 3; n++) {
            luz_normal(o, n);
            empujar_color(o);
        }
        break;
    case 0x28:  // SQR
        for (int i = 0; i < 3; i++) {
            int64_t v = ir(g, i + 1);
            fijar_mac(o, i + 1, acum44(o, i + 1, v * v));
        }
        mac_a_ir(o);
        break;
    case 0x29:  // DCPL
        color_por_ir(g, x);
        interpolar(o, x);
        break;
    case 0x2A:  // DPCT: each push brings the next colour into RGB0
        for (int n = 0; n < 3; n++) {
            for (int i = 0; i < 3; i++) x[i] = (int64_t)((g.datos[D_RGB0] >> (8 * i)) & 0xFF) << 16;
            interpolar(o, x);
        }
        break;
    case 0x2D:  // AVSZ3
        promedio_z(o, C_ZSF3, D_SZ1);
        break;
    case 0x2E:  // AVSZ4
        promedio_z(o, C_ZSF4, D_SZ0);
        break;
    case 0x30:  // RTPT
        proyectar(o, 0, false);
        proyectar(o, 1, false);
        proyectar(o, 2, true);
        break;
    case 0x3D:  // GPF
        for (int i = 0; i < 3; i++)
            fijar_mac(o, i + 1, acum44(o, i + 1, (int64_t)ir(g, 0) * ir(g, i + 1)));
        mac_a_ir(o);
        empujar_color(o);
        break;
    case 0x3E:  // GPL
        for (int i = 0; i < 3; i++) {
            int64_t s = acum44(o, i + 1, (int64_t)(int32_t)g.datos[D_MAC1 + i] * ((int64_t)1 << o.sf));
            fijar_mac(o, i + 1, acum44(o, i + 1, s + (int64_t)ir(g, 0) * ir(g, i + 1)));
        }
        mac_a_ir(o);
        empujar_color(o);
        break;
    case 0x3F:  // NCCT
        for (int n = 0; n < 3; n++) {
            luz_normal(o, n);
            color_por_ir(g, x);
            color_directo(o, x);
        }
        break;
    default:  // unknown functions only clear FLAG
        break;
    }
    if (o.flag & FLAG_MASCARA_ERROR) o.flag |= FLAG_ERROR;
    g.control[C_FLAG] = o.flag;
}

// IR1-3 packed as 5:5:5 colour (IRGB and ORGB read it alike).
static uint32_t gte_color_empaquetado(const GteEstado &g) {
    uint32_t v = 0;
    for (int i = 0; i < 3; i++) {
        int32_t c = ir(g, i + 1) >> 7;
        c = c < 0 ? 0 : c > 0x1F ? 0x1F : c;
        v |= (uint32_t)c << (5 * i);
    }
    return v;
}

uint32_t gte_leer_datos(CpuContexto *ctx, uint32_t reg) {
    const GteEstado &g = ctx->gte;
    reg &= 31;
    switch (reg) {
    case D_SXYP:
        return g.datos[D_SXY2];
    case D_IRGB:
    case D_ORGB:
        return gte_color_empaquetado(g);
    default:
        return g.datos[reg];
    }
}

void gte_escribir_datos(CpuContexto *ctx, uint32_t reg, uint32_t v) {
    GteEstado &g = ctx->gte;
    reg &= 31;
    switch (reg) {
    case 1: case 3: case 5:  // VZ0-VZ2
    case 8: case 9: case 10: case 11:  // IR0-IR3
        g.datos[reg] = (uint32_t)bajo(v);
        break;
    case D_OTZ:
    case 16: case 17: case 18: case 19:  // SZ0-SZ3
        g.datos[reg] = v & 0xFFFF;
        break;
    case 12: case 13: case 14: {  // SXY0-SXY2 pair with SZ1-SZ3
        uint32_t n = reg - D_SXY0;
        g.datos[reg] = v;
        g.sombra[n] = GteSombraPantalla{bajo(v) * 65536, alto(v) * 65536, (uint16_t)g.datos[D_SZ1 + n], 0, 0};
        break;
    }
    case D_SXYP:
        empujar_sxy(g, v, (uint16_t)g.datos[D_SZ3]);
        break;
    case D_IRGB:
        g.datos[D_IRGB] = v & 0x7FFF;
        g.datos[D_IR1] = (v & 0x1F) * 128;
        g.datos[D_IR1 + 1] = ((v >> 5) & 0x1F) * 128;
        g.datos[D_IR1 + 2] = ((v >> 10) & 0x1F) * 128;
        break;
    case D_ORGB:
    case D_LZCR:  // read-only
        break;
    case D_LZCS: {
        g.datos[D_LZCS] = v;
        uint32_t x = (v & 0x80000000u) ? ~v : v;
        g.datos[D_LZCR] = x ? (uint32_t)__builtin_clz(x) : 32;
        break;
    }
    default:
        g.datos[reg] = v;
        break;
    }
}

uint32_t gte_leer_control(CpuContexto *ctx, uint32_t reg) {
    reg &= 31;
    if (reg == C_H) return (uint32_t)bajo(ctx->gte.control[C_H]);
    return ctx->gte.control[reg];
}

void gte_escribir_control(CpuContexto *ctx, uint32_t reg, uint32_t v) {
    GteEstado &g = ctx->gte;
    reg &= 31;
    switch (reg) {
    case 4: case 12: case 20:  // RT33, L33, LB3
    case C_DQA: case C_ZSF3: case C_ZSF4:
        g.control[reg] = (uint32_t)bajo(v);
        break;
    case C_H:
        g.control[reg] = v & 0xFFFF;
        break;
    case C_FLAG:
        v &= FLAG_ESCRIBIBLE;
        if (v & FLAG_MASCARA_ERROR) v |= FLAG_ERROR;
        g.control[reg] = v;
        break;
    default:
        g.control[reg] = v;
        break;
    }
}
