// Geometry coprocessor: hand-worked cases per command family and register quirk,
// plus a slow 64-bit reference model written from the hardware formulas that
// every command is compared against over random states.
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

#include "nucleo/cpu.h"
#include "nucleo/gte.h"
#include "pruebas/comun/apoyo.h"

namespace {

using i64 = int64_t;

// ---------------------------------------------------------------------------
// Reference model: every register held as its plain value, formulas spelled
// out term by term. Independent of the engine's code on purpose.

i64 s16(uint32_t w) { return (i64)(w & 0xFFFF) - ((w & 0x8000) ? 0x10000 : 0); }
i64 s32(uint32_t w) { return (i64)w - ((w & 0x80000000u) ? 0x100000000LL : 0); }
i64 t32(i64 v) { return s32((uint32_t)((uint64_t)v & 0xFFFFFFFFu)); }
i64 sujetar(i64 v, i64 lo, i64 hi) { return v < lo ? lo : v > hi ? hi : v; }

struct Modelo {
    i64 V[3][3];
    uint32_t RGBC;
    i64 OTZ, IR[4], SX[3], SY[3], SZ[4];
    uint32_t RGB[3], RES1;
    i64 MAC[4];
    uint32_t LZCS;
    i64 RT[3][3], TR[3], L[3][3], BK[3], LR[3][3], FC[3];
    i64 OFX, OFY, H, DQA, DQB, ZSF3, ZSF4;
    uint32_t FLAG;
    i64 sombra[3][3];  // x, y, z of the shadow FIFO
    int sf;
    bool lm;

    void f(int bit) { FLAG |= 1u << bit; }

    // Adds the terms one by one, checking and wrapping the 44-bit sum each time.
    i64 sumar(int n, std::initializer_list<i64> terminos) {
        const i64 lim = (i64)1 << 43;
        i64 s = 0;
        for (i64 t : terminos) {
            s += t;
            if (s >= lim) f(31 - n);
            if (s < -lim) f(28 - n);
            s &= ((i64)1 << 44) - 1;
            if (s >= lim) s -= (i64)1 << 44;
        }
        return s;
    }
    i64 sat(int n, i64 v, bool con_lm) {
        i64 lo = con_lm ? 0 : -0x8000;
        if (v < lo || v > 0x7FFF) f(25 - n);
        return sujetar(v, lo, 0x7FFF);
    }
    void mac_ir() {
        for (int n = 1; n <= 3; n++) IR[n] = sat(n, MAC[n], lm);
    }
    void mac0(i64 v) {
        if (v > 0x7FFFFFFFLL) f(16);
        if (v < -0x80000000LL) f(15);
    }
    void empujar_color() {
        uint32_t c[3];
        for (int n = 1; n <= 3; n++) {
            i64 v = MAC[n] >> 4;
            if (v < 0 || v > 255) f(22 - n);
            c[n - 1] = (uint32_t)sujetar(v, 0, 255);
        }
        RGB[0] = RGB[1];
        RGB[1] = RGB[2];
        RGB[2] = c[0] | c[1] << 8 | c[2] << 16 | (RGBC & 0xFF000000u);
    }
    i64 canal(uint32_t rgb, int i) { return (rgb >> (8 * i)) & 0xFF; }

    // Matrix times vector plus translation << 12 into MAC1-3.
    void mxv(const i64 M[3][3], const i64 v[3], const i64 t[3]) {
        i64 s[3];
        for (int r = 0; r < 3; r++) s[r] = sumar(r + 1, {t[r] * 4096, M[r][0] * v[0], M[r][1] * v[1], M[r][2] * v[2]});
        for (int r = 0; r < 3; r++) MAC[r + 1] = t32(s[r] >> sf);
    }

    uint32_t division() {
        if (H >= 2 * SZ[3]) {
            f(17);
            return 0x1FFFF;
        }
        int z = 0;
        while (!((SZ[3] << z) & 0x8000)) z++;
        uint64_t n = (uint64_t)H << z, d = (uint64_t)SZ[3] << z;
        i64 i = (i64)(d - 0x7FC0) / 128;
        i64 e = (0x40000 / (i + 0x100) + 1) / 2 - 0x101;
        uint64_t u = (uint64_t)(e < 0 ? 0 : e) + 0x101;
        d = (0x2000080 - d * u) / 256;
        d = (0x80 + d * u) / 256;
        uint64_t q = (n * d + 0x8000) / 65536;
        return (uint32_t)(q > 0x1FFFF ? 0x1FFFF : q);
    }

    void rtp(int i, bool ultimo) {
        i64 s[3];
        for (int r = 0; r < 3; r++)
            s[r] = sumar(r + 1, {TR[r] * 4096, RT[r][0] * V[i][0], RT[r][1] * V[i][1], RT[r][2] * V[i][2]});
        for (int r = 0; r < 3; r++) MAC[r + 1] = t32(s[r] >> sf);
        IR[1] = sat(1, MAC[1], lm);
        IR[2] = sat(2, MAC[2], lm);
        IR[3] = sujetar(MAC[3], lm ? 0 : -0x8000, 0x7FFF);
        if ((s[2] >> 12) < -0x8000 || (s[2] >> 12) > 0x7FFF) f(22);
        SZ[0] = SZ[1];
        SZ[1] = SZ[2];
        SZ[2] = SZ[3];
        if ((s[2] >> 12) < 0 || (s[2] >> 12) > 0xFFFF) f(18);
        SZ[3] = sujetar(s[2] >> 12, 0, 0xFFFF);
        i64 q = division();
        i64 x = OFX + IR[1] * q, y = OFY + IR[2] * q;
        mac0(x);
        mac0(y);
        MAC[0] = t32(y);
        if ((x >> 16) < -0x400 || (x >> 16) > 0x3FF) f(14);
        if ((y >> 16) < -0x400 || (y >> 16) > 0x3FF) f(13);
        for (int k = 0; k < 2; k++) {
            SX[k] = SX[k + 1];
            SY[k] = SY[k + 1];
            for (int j = 0; j < 3; j++) sombra[k][j] = sombra[k + 1][j];
        }
        SX[2] = sujetar(x >> 16, -0x400, 0x3FF);
        SY[2] = sujetar(y >> 16, -0x400, 0x3FF);
        sombra[2][0] = SX[2] * 65536;
        sombra[2][1] = SY[2] * 65536;
        sombra[2][2] = SZ[3];
        if (ultimo) {
            i64 p = DQB + DQA * q;
            mac0(p);
            MAC[0] = t32(p);
            if ((p >> 12) < 0 || (p >> 12) > 0x1000) f(12);
            IR[0] = sujetar(p >> 12, 0, 0x1000);
        }
    }

    void interpolar(const i64 x[3]) {
        i64 d[3];
        for (int n = 1; n <= 3; n++) d[n - 1] = sat(n, t32(sumar(n, {FC[n - 1] * 4096, -x[n - 1]}) >> sf), false);
        for (int n = 1; n <= 3; n++) MAC[n] = t32(sumar(n, {x[n - 1], IR[0] * d[n - 1]}) >> sf);
        mac_ir();
        empujar_color();
    }
    void luz_color() {
        i64 v[3] = {IR[1], IR[2], IR[3]};
        mxv(LR, v, BK);
        mac_ir();
    }
    void luz_normal(int i) {
        const i64 cero[3] = {0, 0, 0};
        mxv(L, V[i], cero);
        mac_ir();
        luz_color();
    }
    void color_ir(i64 x[3]) {
        for (int n = 1; n <= 3; n++) x[n - 1] = canal(RGBC, n - 1) * IR[n] * 16;
    }
    void color_directo() {
        i64 x[3];
        color_ir(x);
        for (int n = 1; n <= 3; n++) MAC[n] = t32(sumar(n, {x[n - 1]}) >> sf);
        mac_ir();
        empujar_color();
    }
    void color_interpolado() {
        i64 x[3];
        color_ir(x);
        interpolar(x);
    }

    void mvmva(int mx, int vec, int cv) {
        i64 M[3][3], v[3], t[3] = {0, 0, 0};
        if (mx == 0) std::memcpy(M, RT, sizeof M);
        if (mx == 1) std::memcpy(M, L, sizeof M);
        if (mx == 2) std::memcpy(M, LR, sizeof M);
        if (mx == 3) {
            i64 r = canal(RGBC, 0) * 16;
            i64 g[3][3] = {{-r, r, IR[0]}, {RT[0][2], RT[0][2], RT[0][2]}, {RT[1][1], RT[1][1], RT[1][1]}};
            std::memcpy(M, g, sizeof M);
        }
        for (int k = 0; k < 3; k++) v[k] = vec == 3 ? IR[k + 1] : V[vec][k];
        if (cv == 0) std::memcpy(t, TR, sizeof t);
        if (cv == 1) std::memcpy(t, BK, sizeof t);
        if (cv == 2) std::memcpy(t, FC, sizeof t);
        if (cv != 2) {
            mxv(M, v, t);
        } else {
            i64 s[3];
            for (int r = 0; r < 3; r++) {
                sat(r + 1, t32(sumar(r + 1, {t[r] * 4096, M[r][0] * v[0]}) >> sf), lm);
                s[r] = sumar(r + 1, {M[r][1] * v[1], M[r][2] * v[2]});
            }
            for (int r = 0; r < 3; r++) MAC[r + 1] = t32(s[r] >> sf);
        }
        mac_ir();
    }

    void ejecutar(uint32_t w) {
        FLAG = 0;
        sf = (w >> 19) & 1 ? 12 : 0;
        lm = (w >> 10) & 1;
        i64 x[3];
        switch (w & 63) {
        case 0x01: rtp(0, true); break;
        case 0x06: {
            i64 p = SX[0] * SY[1] + SX[1] * SY[2] + SX[2] * SY[0] - SX[0] * SY[2] - SX[1] * SY[0] - SX[2] * SY[1];
            mac0(p);
            MAC[0] = t32(p);
            break;
        }
        case 0x0C:
            MAC[1] = t32(sumar(1, {RT[1][1] * IR[3], -RT[2][2] * IR[2]}) >> sf);
            MAC[2] = t32(sumar(2, {RT[2][2] * IR[1], -RT[0][0] * IR[3]}) >> sf);
            MAC[3] = t32(sumar(3, {RT[0][0] * IR[2], -RT[1][1] * IR[1]}) >> sf);
            mac_ir();
            break;
        case 0x10:
            for (int k = 0; k < 3; k++) x[k] = canal(RGBC, k) << 16;
            interpolar(x);
            break;
        case 0x11:
            for (int k = 0; k < 3; k++) x[k] = IR[k + 1] * 4096;
            interpolar(x);
            break;
        case 0x12: mvmva((w >> 17) & 3, (w >> 15) & 3, (w >> 13) & 3); break;
        case 0x13: luz_normal(0); color_interpolado(); break;
        case 0x14: luz_color(); color_interpolado(); break;
        case 0x16:
            for (int i = 0; i < 3; i++) { luz_normal(i); color_interpolado(); }
            break;
        case 0x1B: luz_normal(0); color_directo(); break;
        case 0x1C: luz_color(); color_directo(); break;
        case 0x1E: luz_normal(0); empujar_color(); break;
        case 0x20:
            for (int i = 0; i < 3; i++) { luz_normal(i); empujar_color(); }
            break;
        case 0x28:
            for (int n = 1; n <= 3; n++) MAC[n] = t32(sumar(n, {IR[n] * IR[n]}) >> sf);
            mac_ir();
            break;
        case 0x29: color_interpolado(); break;
        case 0x2A:
            for (int i = 0; i < 3; i++) {
                for (int k = 0; k < 3; k++) x[k] = canal(RGB[0], k) << 16;
                interpolar(x);
            }
            break;
        case 0x2D:
        case 0x2E: {
            i64 p = (w & 63) == 0x2D ? ZSF3 * (SZ[1] + SZ[2] + SZ[3]) : ZSF4 * (SZ[0] + SZ[1] + SZ[2] + SZ[3]);
            mac0(p);
            MAC[0] = t32(p);
            if ((p >> 12) < 0 || (p >> 12) > 0xFFFF) f(18);
            OTZ = sujetar(p >> 12, 0, 0xFFFF);
            break;
        }
        case 0x30: rtp(0, false); rtp(1, false); rtp(2, true); break;
        case 0x3D:
            for (int n = 1; n <= 3; n++) MAC[n] = t32(sumar(n, {IR[0] * IR[n]}) >> sf);
            mac_ir();
            empujar_color();
            break;
        case 0x3E:
            for (int n = 1; n <= 3; n++) MAC[n] = t32(sumar(n, {MAC[n] * ((i64)1 << sf), IR[0] * IR[n]}) >> sf);
            mac_ir();
            empujar_color();
            break;
        case 0x3F:
            for (int i = 0; i < 3; i++) { luz_normal(i); color_directo(); }
            break;
        default: break;
        }
        if (FLAG & 0x7F87E000u) FLAG |= 0x80000000u;
    }
};

void matriz_de(i64 M[3][3], const uint32_t *c) {
    for (int k = 0; k < 9; k++) M[k / 3][k % 3] = s16((k & 1) ? c[k / 2] >> 16 : c[k / 2]);
}

// The model as the registers hold it after writing these words with MTC2/CTC2
// (data 12-14 written last, so the shadow takes the final SZ1-SZ3).
Modelo modelo_de(const uint32_t d[32], const uint32_t c[32]) {
    Modelo m{};
    for (int i = 0; i < 3; i++) {
        m.V[i][0] = s16(d[2 * i]);
        m.V[i][1] = s16(d[2 * i] >> 16);
        m.V[i][2] = s16(d[2 * i + 1]);
    }
    m.RGBC = d[6];
    m.OTZ = d[7] & 0xFFFF;
    for (int i = 0; i < 4; i++) m.IR[i] = s16(d[8 + i]);
    for (int i = 0; i < 4; i++) m.SZ[i] = d[16 + i] & 0xFFFF;
    for (int i = 0; i < 3; i++) {
        m.SX[i] = s16(d[12 + i]);
        m.SY[i] = s16(d[12 + i] >> 16);
        m.sombra[i][0] = m.SX[i] * 65536;
        m.sombra[i][1] = m.SY[i] * 65536;
        m.sombra[i][2] = m.SZ[i + 1];
    }
    for (int i = 0; i < 3; i++) m.RGB[i] = d[20 + i];
    m.RES1 = d[23];
    for (int i = 0; i < 4; i++) m.MAC[i] = s32(d[24 + i]);
    m.LZCS = d[30];
    matriz_de(m.RT, c + 0);
    matriz_de(m.L, c + 8);
    matriz_de(m.LR, c + 16);
    for (int i = 0; i < 3; i++) {
        m.TR[i] = s32(c[5 + i]);
        m.BK[i] = s32(c[13 + i]);
        m.FC[i] = s32(c[21 + i]);
    }
    m.OFX = s32(c[24]);
    m.OFY = s32(c[25]);
    m.H = c[26] & 0xFFFF;
    m.DQA = s16(c[27]);
    m.DQB = s32(c[28]);
    m.ZSF3 = s16(c[29]);
    m.ZSF4 = s16(c[30]);
    m.FLAG = c[31];
    return m;
}

uint32_t u(i64 v) { return (uint32_t)((uint64_t)v & 0xFFFFFFFFu); }
uint32_t par(i64 bajo, i64 alto) { return (u(bajo) & 0xFFFF) | u(alto) << 16; }

// What MFC2 / CFC2 of each register should read.
void lecturas_de(const Modelo &m, uint32_t d[32], uint32_t c[32]) {
    for (int i = 0; i < 3; i++) {
        d[2 * i] = par(m.V[i][0], m.V[i][1]);
        d[2 * i + 1] = u(m.V[i][2]);
    }
    d[6] = m.RGBC;
    d[7] = u(m.OTZ);
    for (int i = 0; i < 4; i++) d[8 + i] = u(m.IR[i]);
    for (int i = 0; i < 3; i++) d[12 + i] = par(m.SX[i], m.SY[i]);
    d[15] = d[14];
    for (int i = 0; i < 4; i++) d[16 + i] = u(m.SZ[i]);
    for (int i = 0; i < 3; i++) d[20 + i] = m.RGB[i];
    d[23] = m.RES1;
    for (int i = 0; i < 4; i++) d[24 + i] = u(m.MAC[i]);
    uint32_t rgb = 0;
    for (int i = 0; i < 3; i++) rgb |= (uint32_t)sujetar(m.IR[i + 1] >> 7, 0, 31) << (5 * i);
    d[28] = d[29] = rgb;
    d[30] = m.LZCS;
    uint32_t x = (m.LZCS >> 31) ? ~m.LZCS : m.LZCS;
    uint32_t ceros = 0;
    while (ceros < 32 && !(x & (0x80000000u >> ceros))) ceros++;
    d[31] = ceros;
    const i64(*mats[3])[3] = {m.RT, m.L, m.LR};
    for (int k = 0; k < 3; k++) {
        const i64(*M)[3] = mats[k];
        uint32_t *w = c + 8 * k;
        w[0] = par(M[0][0], M[0][1]);
        w[1] = par(M[0][2], M[1][0]);
        w[2] = par(M[1][1], M[1][2]);
        w[3] = par(M[2][0], M[2][1]);
        w[4] = u(M[2][2]);
    }
    for (int i = 0; i < 3; i++) {
        c[5 + i] = u(m.TR[i]);
        c[13 + i] = u(m.BK[i]);
        c[21 + i] = u(m.FC[i]);
    }
    c[24] = u(m.OFX);
    c[25] = u(m.OFY);
    c[26] = u(s16((uint32_t)m.H));  // H reads sign-extended
    c[27] = u(m.DQA);
    c[28] = u(m.DQB);
    c[29] = u(m.ZSF3);
    c[30] = u(m.ZSF4);
    c[31] = m.FLAG;
}

// ---------------------------------------------------------------------------
// Engine side.

CpuContexto ctx;

void reiniciar() {
    std::memset(&ctx, 0, sizeof ctx);
    gte_reiniciar(&ctx);
}
void dato(uint32_t r, uint32_t v) { gte_escribir_datos(&ctx, r, v); }
void control(uint32_t r, uint32_t v) { gte_escribir_control(&ctx, r, v); }
uint32_t ldato(uint32_t r) { return gte_leer_datos(&ctx, r); }
uint32_t lcontrol(uint32_t r) { return gte_leer_control(&ctx, r); }
uint32_t bandera() { return lcontrol(31); }

constexpr uint32_t SF = 1u << 19, LM = 1u << 10;
uint32_t mvmva(int mx, int v, int cv, uint32_t extra = 0) {
    return 0x12u | (uint32_t)cv << 13 | (uint32_t)v << 15 | (uint32_t)mx << 17 | extra;
}
void comando(uint32_t w) { gte_comando(&ctx, w); }

void cargar(const uint32_t d[32], const uint32_t c[32]) {
    reiniciar();
    for (uint32_t r = 0; r < 32; r++)
        if (r != 12 && r != 13 && r != 14 && r != 15 && r != 28) dato(r, d[r]);
    for (uint32_t r = 12; r <= 14; r++) dato(r, d[r]);
    for (uint32_t r = 0; r < 32; r++) control(r, c[r]);
}

// Compares every readable register and the shadow FIFO with the model.
::testing::AssertionResult igual_que(const Modelo &m) {
    uint32_t d[32], c[32];
    lecturas_de(m, d, c);
    for (uint32_t r = 0; r < 32; r++) {
        if (ldato(r) != d[r])
            return ::testing::AssertionFailure() << "dato " << r << ": " << std::hex << ldato(r) << " esperado " << d[r];
        if (lcontrol(r) != c[r])
            return ::testing::AssertionFailure() << "control " << r << ": " << std::hex << lcontrol(r) << " esperado "
                                                 << c[r];
    }
    for (int i = 0; i < 3; i++) {
        const GteSombraPantalla &s = ctx.gte.sombra[i];
        if (s.x != m.sombra[i][0] || s.y != m.sombra[i][1] || s.z != m.sombra[i][2] || s.cero || s.relleno)
            return ::testing::AssertionFailure() << "sombra " << i << ": " << s.x << "," << s.y << "," << s.z
                                                 << " esperado " << m.sombra[i][0] << "," << m.sombra[i][1] << ","
                                                 << m.sombra[i][2];
    }
    return ::testing::AssertionSuccess();
}

// ---------------------------------------------------------------------------
// Registers.

TEST(GteRegistros, ReinicioDejaSoloLzcr) {
    std::memset(&ctx, 0xA5, sizeof ctx);
    gte_reiniciar(&ctx);
    for (uint32_t r = 0; r < 32; r++) {
        EXPECT_EQ(ldato(r), r == 31 ? 32u : 0u) << r;
        EXPECT_EQ(lcontrol(r), 0u) << r;
    }
    EXPECT_EQ(ctx.gte.modo, 0u);
    const uint8_t *b = (const uint8_t *)ctx.gte.sombra;
    for (size_t i = 0; i < sizeof ctx.gte.sombra; i++) EXPECT_EQ(b[i], 0) << i;
}

// The save state copies the block as it lies in memory: its layout is the format.
TEST(GteRegistros, DisposicionDelEstadoGuardado) {
    EXPECT_EQ(offsetof(GteEstado, datos), 0u);
    EXPECT_EQ(offsetof(GteEstado, control), 128u);
    EXPECT_EQ(offsetof(GteEstado, modo), 256u);
    EXPECT_EQ(offsetof(GteEstado, sombra), 260u);
    EXPECT_EQ(sizeof(GteSombraPantalla), 12u);
    EXPECT_EQ(offsetof(GteSombraPantalla, z), 8u);
    EXPECT_EQ(offsetof(GteSombraPantalla, cero), 10u);
    // Commands and writes leave the two spare bytes of every entry 0, so two
    // saves of the same state give the same bytes.
    std::memset(&ctx, 0, sizeof ctx);
    gte_reiniciar(&ctx);
    dato(19, 0xFFFF);
    dato(12, 0xFFFFFFFF);
    dato(15, 0xFFFFFFFF);
    control(4, 0x1000);
    dato(1, 0x7FFF);
    comando(0x30);
    for (const GteSombraPantalla &e : ctx.gte.sombra) {
        EXPECT_EQ(e.cero, 0);
        EXPECT_EQ(e.relleno, 0);
    }
}

TEST(GteRegistros, EscrituraYLecturaDeDatos) {
    struct Caso {
        uint32_t reg, escrito, leido;
    } casos[] = {
        {1, 0xFFFF, 0xFFFFFFFF},      {3, 0x12347FFF, 0x7FFF},     {5, 0x00018000, 0xFFFF8000},
        {8, 0xABCD8001, 0xFFFF8001},  {11, 0x1234, 0x1234},        {7, 0xFFFFFFFF, 0xFFFF},
        {16, 0xFFFF, 0xFFFF},         {17, 0xFFFF, 0x0000FFFF},    {19, 0x80018002, 0x8002},
        {0, 0x80017FFF, 0x80017FFF},  {6, 0xDEADBEEF, 0xDEADBEEF}, {23, 0x87654321, 0x87654321},
        {24, 0x80000000, 0x80000000}, {27, 0xFFFFFFFE, 0xFFFFFFFE}, {20, 0x01020304, 0x01020304},
    };
    for (const Caso &c : casos) {
        reiniciar();
        dato(c.reg, c.escrito);
        EXPECT_EQ(ldato(c.reg), c.leido) << "registro " << c.reg;
    }
    // ORGB and LZCR are read-only.
    reiniciar();
    dato(29, 0x7FFF);
    dato(31, 5);
    EXPECT_EQ(ldato(29), 0u);
    EXPECT_EQ(ldato(31), 32u);
}

TEST(GteRegistros, ContadorDeCerosYUnos) {
    struct Caso {
        uint32_t lzcs, lzcr;
    } casos[] = {
        {0, 32}, {0xFFFFFFFF, 32}, {1, 31}, {0x80000000, 1}, {0x7FFFFFFF, 1},
        {0x00010000, 15}, {0xFFFF0000, 16}, {0xFFFFFFFE, 31}, {0x40000000, 1}, {0xC0000000, 2},
    };
    for (const Caso &c : casos) {
        reiniciar();
        dato(30, c.lzcs);
        EXPECT_EQ(ldato(30), c.lzcs);
        EXPECT_EQ(ldato(31), c.lzcr) << std::hex << c.lzcs;
    }
}

TEST(GteRegistros, ColorEmpaquetadoIrgbOrgb) {
    reiniciar();
    dato(28, 0xFFFF8421);  // R 1, G 1, B 1 and bit 15 dropped
    EXPECT_EQ(ldato(9), 0x80u);
    EXPECT_EQ(ldato(10), 0x80u);
    EXPECT_EQ(ldato(11), 0x80u);
    EXPECT_EQ(ldato(28), 0x0421u);
    EXPECT_EQ(ctx.gte.datos[28], 0x0421u);  // the saved word keeps 15 bits
    EXPECT_EQ(ldato(29), 0x0421u);
    dato(28, 0x7FFF);
    EXPECT_EQ(ldato(9), 0xF80u);
    EXPECT_EQ(ldato(29), 0x7FFFu);
    // Reading packs IR1-IR3 divided by 128 and clamped to 0-31.
    dato(9, 0xFFFF);   // -1: 0
    dato(10, 0x0FFF);  // 31
    dato(11, 0x7FFF);  // 255 clamps to 31
    EXPECT_EQ(ldato(28), 0u | 31u << 5 | 31u << 10);
    EXPECT_EQ(ldato(29), ldato(28));
    dato(9, 0x017F);  // 2 (0x17F >> 7)
    dato(10, 0x8000);
    dato(11, 0x0100);
    EXPECT_EQ(ldato(29), 2u | 0u << 5 | 2u << 10);
}

TEST(GteRegistros, FifoDePantalla) {
    reiniciar();
    dato(17, 100);
    dato(18, 200);
    dato(19, 300);
    dato(12, 0xFFFE0003);  // (3, -2)
    dato(13, 0x00050004);
    dato(14, 0x80007FFF);
    EXPECT_EQ(ldato(15), 0x80007FFFu);  // SXYP reads SXY2
    EXPECT_EQ(ctx.gte.sombra[0].x, 3 * 65536);
    EXPECT_EQ(ctx.gte.sombra[0].y, -2 * 65536);
    EXPECT_EQ(ctx.gte.sombra[0].z, 100);
    EXPECT_EQ(ctx.gte.sombra[1].z, 200);
    EXPECT_EQ(ctx.gte.sombra[2].x, 0x7FFF * 65536);
    EXPECT_EQ(ctx.gte.sombra[2].y, -0x8000 * 65536);
    EXPECT_EQ(ctx.gte.sombra[2].z, 300);
    dato(19, 400);
    dato(15, 0x00090008);  // push
    EXPECT_EQ(ldato(12), 0x00050004u);
    EXPECT_EQ(ldato(13), 0x80007FFFu);
    EXPECT_EQ(ldato(14), 0x00090008u);
    EXPECT_EQ(ldato(15), 0x00090008u);
    EXPECT_EQ(ctx.gte.sombra[0].x, 4 * 65536);
    EXPECT_EQ(ctx.gte.sombra[0].z, 200);
    EXPECT_EQ(ctx.gte.sombra[1].z, 300);
    EXPECT_EQ(ctx.gte.sombra[2].x, 8 * 65536);
    EXPECT_EQ(ctx.gte.sombra[2].y, 9 * 65536);
    EXPECT_EQ(ctx.gte.sombra[2].z, 400);
}

TEST(GteRegistros, EscrituraYLecturaDeControl) {
    struct Caso {
        uint32_t reg, escrito, leido;
    } casos[] = {
        {4, 0x1234F000, 0xFFFFF000},  {12, 0x00018000, 0xFFFF8000}, {20, 0x7FFF, 0x7FFF},
        {27, 0xFFFF8765, 0xFFFF8765}, {29, 0x0001F555, 0xFFFFF555}, {30, 0x00010555, 0x0555},
        {26, 0x00008000, 0xFFFF8000}, {26, 0xABCD7FFF, 0x7FFF},     {0, 0x80008000, 0x80008000},
        {5, 0x80000000, 0x80000000},  {28, 0xFFFFFFFF, 0xFFFFFFFF}, {24, 0x12345678, 0x12345678},
        // FLAG: bits 12-30 kept, bit 31 from 0x7F87E000 only.
        {31, 0x00001000, 0x00001000}, {31, 0x00400000, 0x00400000}, {31, 0x00002000, 0x80002000},
        {31, 0x80000000, 0x00000000}, {31, 0x00000FFF, 0x00000000}, {31, 0x00380000, 0x00380000},
        {31, 0x40000000, 0xC0000000}, {31, 0xFFFFFFFF, 0xFFFFF000},
    };
    for (const Caso &c : casos) {
        reiniciar();
        control(c.reg, c.escrito);
        EXPECT_EQ(lcontrol(c.reg), c.leido) << "control " << c.reg << " = " << std::hex << c.escrito;
    }
    control(26, 0xABCD8000);
    EXPECT_EQ(ctx.gte.control[26], 0x8000u);  // stored zero-extended
    // H is unsigned inside the commands even though it reads back signed:
    // H 0x8000 over SZ3 0x4001 divides instead of overflowing.
    reiniciar();
    control(26, 0x8000);
    control(27, 1);  // DQA 1, DQB 0: MAC0 = the quotient
    dato(1, 0x4001);
    control(4, 0x1000);
    comando(0x01 | SF);
    EXPECT_EQ(ldato(19), 0x4001u);
    EXPECT_EQ(bandera() & (1u << 17), 0u);
    EXPECT_NEAR((double)ldato(24), 0x8000 * 65536.0 / 0x4001, 3);
}

TEST(GteRegistros, ComandoDesconocidoSoloBorraFlag) {
    std::mt19937 r(7);
    uint32_t d[32], c[32];
    for (uint32_t n : {0x00u, 0x02u, 0x0Bu, 0x15u, 0x1Fu, 0x2Bu, 0x3Cu}) {
        for (int i = 0; i < 32; i++) d[i] = r(), c[i] = r();
        cargar(d, c);
        control(31, 0x7FFFF000);
        Modelo m = modelo_de(d, c);
        m.FLAG = 0;
        comando(n | SF | LM | 0x1FE0000);
        EXPECT_TRUE(igual_que(m)) << "función " << n;
        EXPECT_EQ(bandera(), 0u);
    }
}

// ---------------------------------------------------------------------------
// Commands, hand-worked.

void identidad(uint32_t base) {
    control(base + 0, 0x1000);
    control(base + 1, 0);
    control(base + 2, 0x1000);
    control(base + 3, 0);
    control(base + 4, 0x1000);
}

TEST(GteProyeccion, CasosAMano) {
    // Identity rotation, V0 (100, 50, 1000), H 1000: the quotient is exactly 1.0.
    reiniciar();
    identidad(0);
    dato(0, 0x00320064);
    dato(1, 1000);
    control(24, 160 << 16);
    control(25, 120 << 16);
    control(26, 1000);
    control(27, 0x100);
    control(28, 0x200);
    comando(0x01 | SF);
    EXPECT_EQ(bandera(), 0u);
    EXPECT_EQ(ldato(25), 100u);
    EXPECT_EQ(ldato(27), 1000u);
    EXPECT_EQ(ldato(19), 1000u);
    EXPECT_EQ(ldato(14), (170u << 16) | 260u);
    EXPECT_EQ(ldato(24), 0x1000200u);  // DQB + DQA * 0x10000
    EXPECT_EQ(ldato(8), 0x1000u);
    EXPECT_EQ(ctx.gte.sombra[2].x, 260 * 65536);
    EXPECT_EQ(ctx.gte.sombra[2].z, 1000);

    // SZ3 0: division overflow, quotient 0x1FFFF, screen clamped both ways.
    reiniciar();
    dato(0, 0xFFFF0001);  // V0 (1, -1, 0)
    identidad(0);
    control(26, 1);
    control(27, 0);
    control(28, 0x12345);
    comando(0x01 | SF);
    EXPECT_EQ(ldato(19), 0u);
    EXPECT_EQ(ldato(14), 0xFFFE0001u);  // 0x1FFFF >> 16 = 1, -0x1FFFF >> 16 = -2
    EXPECT_EQ(bandera(), 0x80020000u);
    EXPECT_EQ(ldato(24), 0x12345u);
    EXPECT_EQ(ldato(8), 0x12u);

    // The screen clamps at -0x400 and 0x3FF.
    reiniciar();
    identidad(0);
    dato(0, (uint32_t)(-2000 & 0xFFFF) << 16 | 2000);
    dato(1, 0x100);
    control(26, 0x100);  // quotient 1.0
    control(24, 160 << 16);
    control(25, 120 << 16);
    control(27, 0xFFFF);  // DQA -1: IR0 clamps at 0
    comando(0x01 | SF);
    EXPECT_EQ(ldato(14), 0xFC0003FFu);
    EXPECT_EQ(bandera(), 0x80007000u);  // SX2, SY2 and IR0
    EXPECT_EQ(ldato(8), 0u);

    // With sf 0 IR3 clamps MAC3 without a flag while the sum >> 12 still fits.
    reiniciar();
    identidad(0);
    dato(1, 0x7000);
    comando(0x01);
    EXPECT_EQ(ldato(27), 0x7000000u);
    EXPECT_EQ(ldato(11), 0x7FFFu);
    EXPECT_EQ(ldato(19), 0x7000u);
    EXPECT_EQ(bandera(), 0u);
    // The same vector through MVMVA does flag it.
    comando(mvmva(0, 0, 3));
    EXPECT_EQ(ldato(11), 0x7FFFu);
    EXPECT_EQ(bandera(), 1u << 22);
    // Negative depth: SZ3 clamps at 0 with flag 18, IR3 at -0x8000 with flag 22.
    reiniciar();
    identidad(0);
    dato(1, 0x8000);
    control(7, 0xFFF80000);
    comando(0x01 | SF);
    EXPECT_EQ(ldato(19), 0u);
    EXPECT_EQ(ldato(11), 0xFFFF8000u);
    EXPECT_EQ(bandera() & 0x7FFFF000u, (1u << 22) | (1u << 18) | (1u << 17));
}

TEST(GteProyeccion, RtptProyectaTresYSoloUnaProfundidad) {
    reiniciar();
    identidad(0);
    dato(0, 0x00000010);  // V0 (16, 0, 0): its quotient 0x1FFFF would flag IR0
    dato(1, 0);
    dato(2, 0x00200000);  // V1 (0, 32, 0x800)
    dato(3, 0x800);
    dato(4, 0xFFF00008);  // V2 (8, -16, 0x1000)
    dato(5, 0x1000);
    control(26, 0x800);
    control(27, 0x10);
    dato(19, 7);
    comando(0x30 | SF);
    EXPECT_EQ(ldato(16), 7u);  // three pushes moved the old SZ3 down to SZ0
    EXPECT_EQ(ldato(17), 0u);
    EXPECT_EQ(ldato(18), 0x800u);
    EXPECT_EQ(ldato(19), 0x1000u);
    EXPECT_EQ(ldato(12), 0x0000001Fu);  // 16 * 0x1FFFF >> 16
    EXPECT_EQ(ldato(13), 0x00200000u);  // quotient 1.0
    EXPECT_EQ(ldato(14), 0xFFF80004u);  // quotient 0.5
    EXPECT_EQ(bandera(), 0x80020000u);  // only V0's division overflow
    EXPECT_EQ(ldato(24), 0x80000u);     // DQA * 0x8000 from V2
    EXPECT_EQ(ldato(8), 0x80u);
}

TEST(GteProyeccion, DivisionComoElHardware) {
    // Against the model for every SZ3 and a few H, and within a few units of
    // the true rounded quotient.
    reiniciar();
    identidad(0);
    control(27, 1);  // MAC0 = DQA * q
    Modelo m{};
    for (uint32_t h : {1u, 0x155u, 0x4000u, 0xFFFFu}) {
        control(26, h);
        for (uint32_t z = 1; z <= 0xFFFF; z++) {
            control(7, z);  // TRZ: SZ3 = z with V0 0
            comando(0x01 | SF);
            m.H = h;
            m.SZ[3] = z;
            m.FLAG = 0;
            uint32_t q = m.division();
            ASSERT_EQ(ldato(24), q) << "H " << h << " SZ3 " << z;
            ASSERT_EQ(bandera() & (1u << 17), m.FLAG & (1u << 17)) << "H " << h << " SZ3 " << z;
            if (h < 2 * z) {
                i64 exacto = ((i64)h * 0x20000 / z + 1) / 2;
                ASSERT_LE(std::abs((i64)q - (exacto > 0x1FFFF ? 0x1FFFF : exacto)), 3) << h << "/" << z;
            } else {
                ASSERT_EQ(q, 0x1FFFFu);
            }
        }
    }
}

TEST(GteGeometria, NclipYPromediosZ) {
    reiniciar();
    dato(12, 0x00000000);
    dato(13, 0x0000000A);
    dato(14, 0x000A0000);
    comando(0x06);
    EXPECT_EQ(ldato(24), 100u);
    EXPECT_EQ(bandera(), 0u);
    dato(13, 0x000A0000);
    dato(14, 0x0000000A);
    comando(0x06);
    EXPECT_EQ(ldato(24), (uint32_t)-100);
    // Extreme corners overflow 32 bits.
    dato(12, 0x80008000);  // (-32768, -32768)
    dato(13, 0x80007FFF);  // (32767, -32768)
    dato(14, 0x7FFF7FFF);
    comando(0x06);
    i64 p = 65535LL * 65535LL;
    EXPECT_EQ(ldato(24), (uint32_t)p);
    EXPECT_EQ(bandera(), 0x80010000u);

    struct Caso {
        uint32_t func, zsf, sz[4], otz, mac0, flag;
    } casos[] = {
        {0x2D, 0x555, {9, 0x1000, 0x1000, 0x1000}, 0x0FFF, 0xFFF000, 0},
        {0x2E, 0x400, {0x100, 0x200, 0x300, 0x400}, 0x280, 0x280000, 0},
        {0x2D, 0x7FFF, {0, 0xFFFF, 0xFFFF, 0xFFFF}, 0xFFFF, (uint32_t)(0x7FFFLL * 0x2FFFD), 0x80050000},
        {0x2E, 0xFFFF, {1, 1, 1, 1}, 0, 0xFFFFFFFC, 0x80040000},
        {0x2D, 0x1000, {0xFFFF, 0x10, 0x20, 0x30}, 0x60, 0x60000, 0},
    };
    for (const Caso &c : casos) {
        reiniciar();
        control(c.func == 0x2D ? 29 : 30, c.zsf);
        for (int i = 0; i < 4; i++) dato(16 + i, c.sz[i]);
        comando(c.func);
        EXPECT_EQ(ldato(7), c.otz) << c.func;
        EXPECT_EQ(ldato(24), c.mac0) << c.func;
        EXPECT_EQ(bandera(), c.flag) << c.func;
    }
}

TEST(GteMvmva, IrregularidadesAMano) {
    // Far-colour translation: the first column only reaches the flags.
    reiniciar();
    identidad(0);
    dato(0, 0x00020001);
    dato(1, 3);
    control(21, 100);
    control(22, 200);
    control(23, 300);
    comando(mvmva(0, 0, 2) | SF);
    EXPECT_EQ(ldato(25), 0u);
    EXPECT_EQ(ldato(26), 2u);
    EXPECT_EQ(ldato(27), 3u);
    EXPECT_EQ(bandera(), 0u);
    // Unshifted, the discarded column (FC << 12 + V) still saturates IR1-IR3.
    comando(mvmva(0, 0, 2));
    EXPECT_EQ(ldato(25), 0u);
    EXPECT_EQ(ldato(26), 0x2000u);
    EXPECT_EQ(ldato(27), 0x3000u);
    EXPECT_EQ(bandera(), 0x81C00000u);
    // ... and those flags are raised even though the stored result is 0.
    control(21, 0x7FFFFFFF);
    dato(0, 0x7FFF);
    comando(mvmva(0, 0, 2) | SF);
    EXPECT_EQ(ldato(25), 0u);
    EXPECT_EQ(ldato(9), 0u);
    EXPECT_EQ(bandera(), 0xC1000000u);
    // The same sum with TR set instead stores it.
    control(5, 0x7FFFFFFF);
    comando(mvmva(0, 0, 0) | SF);
    EXPECT_EQ(bandera(), 0xC1000000u);
    EXPECT_EQ(ldato(9), 0xFFFF8000u);

    // Matrix 3: rows (-R << 4, R << 4, IR0), (RT13 x3), (RT22 x3).
    reiniciar();
    dato(6, 0x00000010);
    dato(8, 5);
    control(1, 7);       // RT13
    control(2, 3);       // RT22
    dato(0, 0x00020001);
    dato(1, 3);
    comando(mvmva(3, 0, 3));
    EXPECT_EQ(ldato(25), 271u);  // -256 + 512 + 15
    EXPECT_EQ(ldato(26), 42u);
    EXPECT_EQ(ldato(27), 18u);
    EXPECT_EQ(bandera(), 0u);

    // Vector 3 is IR, with lm clamping the negative result at 0.
    reiniciar();
    identidad(8);
    dato(9, 0xFFFF);
    dato(10, 0x7FFF);
    dato(11, 0x8000);
    comando(mvmva(1, 3, 3) | SF | LM);
    EXPECT_EQ(ldato(25), 0xFFFFFFFFu);
    EXPECT_EQ(ldato(9), 0u);
    EXPECT_EQ(ldato(10), 0x7FFFu);
    EXPECT_EQ(ldato(11), 0u);
    EXPECT_EQ(bandera(), 0x81400000u);
}

TEST(GteColor, CasosAMano) {
    // NCS: IR (0x1000, 0x800, 0) through identity matrices; red saturates,
    // which is not an error bit.
    reiniciar();
    identidad(8);
    identidad(16);
    dato(0, 0x08001000);
    dato(6, 0x2C000000);
    comando(0x1E | SF);
    EXPECT_EQ(ldato(22), 0x2C0080FFu);
    EXPECT_EQ(bandera(), 1u << 21);

    // CC: colour times IR.
    reiniciar();
    identidad(16);
    dato(6, 0x2C204080);
    for (int r = 9; r <= 11; r++) dato(r, 0x1000);
    comando(0x1C | SF);
    EXPECT_EQ(ldato(25), 0x800u);
    EXPECT_EQ(ldato(22), 0x2C204080u);
    EXPECT_EQ(bandera(), 0u);

    // DPCS: halfway toward the far colour.
    reiniciar();
    dato(6, 0x07302010);
    dato(8, 0x800);
    control(21, 0x200);
    control(23, 0x300);
    comando(0x10 | SF);
    EXPECT_EQ(ldato(25), 0x180u);
    EXPECT_EQ(ldato(26), 0x100u);
    EXPECT_EQ(ldato(27), 0x300u);
    EXPECT_EQ(ldato(22), 0x07301018u);

    // INTPL.
    reiniciar();
    dato(8, 0x800);
    dato(9, 0x100);
    control(21, 0x300);
    comando(0x11 | SF);
    EXPECT_EQ(ldato(25), 0x200u);
    EXPECT_EQ(ldato(22), 0x20u);

    // DPCT with IR0 0 copies the FIFO through, taking CODE from RGBC.
    reiniciar();
    dato(6, 0xAA000000);
    dato(20, 0x01030201);
    dato(21, 0x02060504);
    dato(22, 0x03090807);
    comando(0x2A | SF);
    EXPECT_EQ(ldato(20), 0xAA030201u);
    EXPECT_EQ(ldato(21), 0xAA060504u);
    EXPECT_EQ(ldato(22), 0xAA090807u);

    // Colour clamps at 0 from below.
    reiniciar();
    dato(8, 0x1000);
    dato(9, 0xF000);  // -0x1000
    comando(0x3D | SF);
    EXPECT_EQ(ldato(25), 0xFFFFF000u);
    EXPECT_EQ(ldato(22), 0u);
    EXPECT_EQ(bandera(), 1u << 21);
}

TEST(GteAritmetica, SqrOpGpfGpl) {
    reiniciar();
    dato(9, 0x100);
    dato(10, 0xFE00);
    dato(11, 0x7FFF);
    comando(0x28);
    EXPECT_EQ(ldato(25), 0x10000u);
    EXPECT_EQ(ldato(26), 0x40000u);
    EXPECT_EQ(ldato(27), 0x3FFF0001u);
    EXPECT_EQ(ldato(9), 0x7FFFu);
    EXPECT_EQ(bandera(), 0x81C00000u);
    dato(9, 0x100);
    dato(11, 0x40);
    dato(10, 0xFE00);
    comando(0x28 | SF);
    EXPECT_EQ(ldato(25), 0x10u);
    EXPECT_EQ(ldato(26), 0x40u);
    EXPECT_EQ(ldato(27), 1u);
    EXPECT_EQ(bandera(), 0u);

    // OP of diagonal (2, 3, 5) and IR (7, 11, 13).
    reiniciar();
    control(0, 2);
    control(2, 3);
    control(4, 5);
    dato(9, 7);
    dato(10, 11);
    dato(11, 13);
    comando(0x0C);
    EXPECT_EQ(ldato(25), (uint32_t)-16);
    EXPECT_EQ(ldato(26), 9u);
    EXPECT_EQ(ldato(27), 1u);
    EXPECT_EQ(ldato(9), (uint32_t)-16);
    comando(0x0C | LM);
    EXPECT_EQ(ldato(9), 0u);  // IR was (-16, 9, 1): MAC1 = 3 - 45
    EXPECT_EQ(ldato(25), (uint32_t)(3 * 1 - 5 * 9));

    // GPF then GPL accumulate.
    reiniciar();
    dato(6, 0x55000000);
    dato(8, 0x800);
    dato(9, 0x100);
    dato(10, 0x200);
    dato(11, 0x300);
    comando(0x3D | SF);
    EXPECT_EQ(ldato(25), 0x80u);
    EXPECT_EQ(ldato(22), 0x55181008u);
    comando(0x3E | SF);  // IR is now (0x80, 0x100, 0x180)
    EXPECT_EQ(ldato(25), 0xC0u);
    EXPECT_EQ(ldato(26), 0x180u);
    EXPECT_EQ(ldato(27), 0x240u);
    EXPECT_EQ(ldato(21), 0x55181008u);
    EXPECT_EQ(ldato(22), 0x5524180Cu);
    // GPL with sf 0 adds to MAC unshifted.
    comando(0x3E);
    EXPECT_EQ(ldato(25), 0xC0u + 0x800u * 0xC0u);
}

TEST(GteAritmetica, Acumulador44Bits) {
    // The running sum wraps at 44 bits: TR at the top plus a positive product
    // overflows (flag 30) and the wrapped value is what remains.
    reiniciar();
    control(5, 0x7FFFFFFF);
    control(0, 0x7FFF);
    dato(0, 0x7FFF);
    comando(mvmva(0, 0, 0));
    i64 s = 0x7FFFFFFFLL * 4096 + 0x7FFFLL * 0x7FFF;
    s -= (i64)1 << 44;
    EXPECT_EQ(ldato(25), (uint32_t)s);
    EXPECT_EQ(bandera(), 0xC1000000u);
    // The unbounded sum of these terms fits, but checked term by term it
    // leaves the range upward, wraps, and then leaves it downward.
    control(0, 0x80007FFF);  // RT11 0x7FFF, RT12 -0x8000
    dato(0, 0x7FFF7FFF);
    comando(mvmva(0, 0, 0) | SF);
    EXPECT_EQ(bandera() & 0x78000000u, 0x48000000u);
    EXPECT_EQ(ldato(25), 0x7FFFFFF7u);
    // Negative side: flag 27.
    control(5, 0x80000000);
    control(0, 0x00008000);
    dato(0, 0x7FFF);
    comando(mvmva(0, 0, 0) | SF);
    EXPECT_EQ(bandera() & 0x78000000u, 0x08000000u);
}

// ---------------------------------------------------------------------------
// Every command against the model over random states.

struct Familia {
    const char *nombre;
    uint32_t funcion;
};
const Familia FAMILIAS[] = {
    {"RTPS", 0x01},  {"NCLIP", 0x06}, {"OP", 0x0C},   {"DPCS", 0x10},  {"INTPL", 0x11}, {"MVMVA", 0x12},
    {"NCDS", 0x13},  {"CDP", 0x14},   {"NCDT", 0x16}, {"NCCS", 0x1B},  {"CC", 0x1C},    {"NCS", 0x1E},
    {"NCT", 0x20},   {"SQR", 0x28},   {"DCPL", 0x29}, {"DPCT", 0x2A},  {"AVSZ3", 0x2D}, {"AVSZ4", 0x2E},
    {"RTPT", 0x30},  {"GPF", 0x3D},   {"GPL", 0x3E},  {"NCCT", 0x3F},
};

// A state in one of three scales: realistic (few saturations), mixed, and raw
// 32-bit words (overflow everywhere).
void estado_azar(std::mt19937 &r, int escala, uint32_t d[32], uint32_t c[32]) {
    auto chico = [&](int bits) -> uint32_t {
        int32_t v = (int32_t)(r() % (1u << bits)) - (int32_t)(1u << (bits - 1));
        return (uint32_t)v;
    };
    for (int i = 0; i < 32; i++) {
        d[i] = r();
        c[i] = r();
    }
    if (escala == 2) return;
    int b = escala == 0 ? 12 : 15;
    for (int i = 0; i < 3; i++) {
        d[2 * i] = (chico(b) & 0xFFFF) | chico(b) << 16;
        d[2 * i + 1] = chico(b) + (escala == 0 ? 0x1000 : 0);
    }
    for (int i = 8; i <= 11; i++) d[i] = i == 8 ? r() % 0x1001 : chico(b);
    for (int i = 12; i <= 14; i++) d[i] = (chico(11) & 0xFFFF) | chico(11) << 16;
    for (int i = 16; i <= 19; i++) d[i] = r() % 0x10000;
    for (int i = 24; i <= 27; i++) d[i] = chico(escala == 0 ? 16 : 31);
    for (int k = 0; k < 3; k++)
        for (int j = 0; j < 5; j++) c[8 * k + j] = (chico(b + 1) & 0xFFFF) | chico(b + 1) << 16;
    for (int i : {5, 6, 7, 13, 14, 15, 21, 22, 23}) c[i] = chico(escala == 0 ? 12 : 24);
    c[24] = chico(escala == 0 ? 26 : 31);
    c[25] = chico(escala == 0 ? 26 : 31);
    c[26] = r() % (escala == 0 ? 0x400 : 0x10000);
    c[27] = chico(16);
    c[28] = chico(escala == 0 ? 24 : 31);
    c[29] = chico(13);
    c[30] = chico(13);
}

TEST(GteModelo, CadaComandoContraElModelo) {
    std::mt19937 r(0x6E7E);
    uint32_t d[32], c[32];
    for (const Familia &fam : FAMILIAS) {
        for (int n = 0; n < 1500; n++) {
            estado_azar(r, n % 3, d, c);
            // Random sf, lm, MVMVA fields and stray bits outside the fields.
            uint32_t w = fam.funcion | (r() & 0x1FFFFC0u);
            cargar(d, c);
            Modelo m = modelo_de(d, c);
            m.ejecutar(w);
            comando(w);
            ASSERT_TRUE(igual_que(m)) << fam.nombre << " orden " << std::hex << w << " caso " << std::dec << n;
        }
    }
}

TEST(GteModelo, MvmvaCadaCombinacion) {
    std::mt19937 r(0x3A);
    uint32_t d[32], c[32];
    for (int mx = 0; mx < 4; mx++)
        for (int v = 0; v < 4; v++)
            for (int cv = 0; cv < 4; cv++)
                for (uint32_t bits : {0u, SF, LM, SF | LM})
                    for (int n = 0; n < 60; n++) {
                        estado_azar(r, n % 3, d, c);
                        uint32_t w = mvmva(mx, v, cv, bits);
                        cargar(d, c);
                        Modelo m = modelo_de(d, c);
                        m.ejecutar(w);
                        comando(w);
                        ASSERT_TRUE(igual_que(m)) << "mx " << mx << " v " << v << " cv " << cv << " bits " << bits;
                    }
}

// Commands chained on one state, as a game issues them: catches state the
// command leaves behind (FIFOs, MAC for GPL) that a fresh load would hide.
TEST(GteModelo, SecuenciaEncadenada) {
    std::mt19937 r(99);
    uint32_t d[32], c[32];
    estado_azar(r, 0, d, c);
    cargar(d, c);
    Modelo m = modelo_de(d, c);
    for (int n = 0; n < 20000; n++) {
        uint32_t w = FAMILIAS[r() % 22].funcion | (r() & 0x1FFFFC0u);
        m.ejecutar(w);
        comando(w);
        ASSERT_TRUE(igual_que(m)) << "paso " << n << " orden " << std::hex << w;
        if (n % 16 == 0) {  // fresh vertices now and then
            uint32_t v = r() % 6, x = r() & 0x0FFF0FFF;
            dato(v, x);
            if (v & 1)
                m.V[v / 2][2] = s16(x);
            else
                m.V[v / 2][0] = s16(x), m.V[v / 2][1] = s16(x >> 16);
        }
    }
}

// ---------------------------------------------------------------------------
// The guest batch (pruebas/mips/gte): the same generator, command list and hash
// as gte.c, with the model standing in for the GTE.

struct AzarGuest {
    uint32_t semilla = 0x2545F491u;
    uint32_t azar() {
        uint32_t x = semilla;
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return semilla = x;
    }
    uint32_t chico(int bits) { return (azar() & ((1u << bits) - 1)) - (1u << (bits - 1)); }
    uint32_t par(int bits) {
        uint32_t bajo = chico(bits);
        uint32_t alto = chico(bits);
        return (bajo & 0xFFFF) | alto << 16;
    }
    void estado(int escala, uint32_t *d, uint32_t *c) {
        for (int i = 0; i < 32; i++) {
            d[i] = azar();
            c[i] = azar();
        }
        if (escala == 2) return;
        int b = escala == 0 ? 12 : 15;
        for (int i = 0; i < 3; i++) {
            d[2 * i] = par(b);
            d[2 * i + 1] = chico(b) + (escala == 0 ? 0x1000 : 0);
        }
        d[8] = azar() % 0x1001;
        for (int i = 9; i <= 11; i++) d[i] = chico(b);
        for (int i = 12; i <= 14; i++) d[i] = par(11);
        for (int i = 16; i <= 19; i++) d[i] = azar() & 0xFFFF;
        for (int i = 24; i <= 27; i++) d[i] = chico(escala == 0 ? 16 : 31);
        for (int k = 0; k < 3; k++)
            for (int j = 0; j < 5; j++) c[8 * k + j] = par(b + 1);
        for (int k = 0; k < 3; k++)
            for (int j = 0; j < 3; j++) c[5 + 8 * k + j] = chico(escala == 0 ? 12 : 24);
        c[24] = chico(escala == 0 ? 26 : 31);
        c[25] = chico(escala == 0 ? 26 : 31);
        c[26] = azar() & (escala == 0 ? 0x3FF : 0xFFFF);
        c[27] = chico(16);
        c[28] = chico(escala == 0 ? 24 : 31);
        c[29] = chico(13);
        c[30] = chico(13);
    }
};

const uint32_t FUNCIONES_GUEST[21] = {0x01, 0x06, 0x0C, 0x10, 0x11, 0x13, 0x14, 0x16, 0x1B, 0x1C, 0x1E,
                                      0x20, 0x28, 0x29, 0x2A, 0x2D, 0x2E, 0x30, 0x3D, 0x3E, 0x3F};
const char *const NOMBRES_GUEST[21] = {"RTPS", "NCLIP", "OP",   "DPCS",  "INTPL", "NCDS", "CDP",
                                       "NCDT", "NCCS",  "CC",   "NCS",   "NCT",   "SQR",  "DCPL",
                                       "DPCT", "AVSZ3", "AVSZ4", "RTPT", "GPF",   "GPL",  "NCCT"};

// Command i of the guest's stub table (ordenes.S).
uint32_t palabra_guest(int i) {
    uint32_t v = (uint32_t)i & 3, variante = (v & 1) << 19 | (v >> 1) << 10;
    if (i < 84) return FUNCIONES_GUEST[i / 4] | 0x11E000 | variante;
    uint32_t k = (uint32_t)(i - 84) / 4;  // matrix, vector, translation
    return 0x12 | 0x100000 | (k >> 4) << 17 | ((k >> 2) & 3) << 15 | (k & 3) << 13 | variante;
}

uint32_t mezclar(uint32_t h, uint32_t x) {
    h ^= x;
    h *= 0x01000193u;
    return h ^ (h >> 15);
}

uint32_t mezclar_lecturas(const Modelo &m, uint32_t h) {
    uint32_t d[32], c[32];
    lecturas_de(m, d, c);
    for (int i = 0; i < 32; i++) h = mezclar(h, d[i]);
    h = mezclar(h, d[25]);
    h = mezclar(h, d[15]);
    for (int i = 0; i < 32; i++) h = mezclar(h, c[i]);
    return h;
}

std::vector<std::string> lineas_esperadas_guest() {
    AzarGuest a;
    uint32_t d[32], c[32];
    std::vector<std::string> v;
    char linea[64];
    for (int f = 0; f < 21; f++) {
        uint32_t h = 0x811C9DC5u;
        for (int n = 0; n < 40; n++) {
            a.estado(n % 3, d, c);
            Modelo m = modelo_de(d, c);
            m.ejecutar(palabra_guest(4 * f + (n & 3)));
            h = mezclar_lecturas(m, h);
        }
        std::snprintf(linea, sizeof linea, "gte %s %08x", NOMBRES_GUEST[f], h);
        v.push_back(linea);
    }
    uint32_t h = 0x811C9DC5u;
    for (int i = 84; i < 340; i++) {
        a.estado(i % 3, d, c);
        Modelo m = modelo_de(d, c);
        m.ejecutar(palabra_guest(i));
        h = mezclar_lecturas(m, h);
    }
    std::snprintf(linea, sizeof linea, "gte MVMVA %08x", h);
    v.push_back(linea);
    h = 0x811C9DC5u;
    a.estado(0, d, c);
    Modelo m = modelo_de(d, c);
    for (int n = 0; n < 300; n++) {
        m.ejecutar(palabra_guest((int)(a.azar() % 340)));
        h = mezclar_lecturas(m, h);
    }
    std::snprintf(linea, sizeof linea, "gte cadena %08x", h);
    v.push_back(linea);
    return v;
}

std::vector<std::string> partir_lineas(const std::string &texto) {
    std::vector<std::string> v;
    size_t i = 0;
    while (i < texto.size()) {
        size_t f = texto.find('\n', i);
        if (f == std::string::npos) f = texto.size();
        v.push_back(texto.substr(i, f - i));
        i = f + 1;
    }
    return v;
}

TEST(GteJuego, ElProgramaDelJuegoDaLasSumasDelModelo) {
    const std::string exe = prueba_build("pruebas/mips/gte.exe");
    const std::string motor = prueba_build("tessarn");
    for (const std::string &p : {exe, motor})
        ASSERT_TRUE(std::filesystem::exists(p)) << "falta " << p << " (¿se compiló todo el árbol?)";
    ResultadoProceso g = prueba_ejecutar(motor, {"--exe", exe, "--rapido", "--cuadros", "600"});
    ASSERT_NE(g.estado, -1) << "el motor no terminó normalmente:\n" << g.errores;

    static const std::string PREFIJO = "[info] juego  ";
    std::vector<std::string> sumas, fallos;
    std::string salida;
    for (const std::string &l : partir_lineas(g.errores)) {
        if (l.compare(0, PREFIJO.size(), PREFIJO) == 0) {
            std::string t = l.substr(PREFIJO.size());
            if (t.compare(0, 4, "gte ") == 0) sumas.push_back(t);
            if (t.compare(0, 6, "FALLO ") == 0) fallos.push_back(t);
        }
        if (l.compare(0, 10, "  salida: ") == 0) salida = l;
    }
    for (const std::string &f : fallos) ADD_FAILURE() << "el juego informa: " << f;
    std::vector<std::string> esperadas = lineas_esperadas_guest();
    ASSERT_EQ(sumas.size(), esperadas.size()) << g.errores;
    for (size_t i = 0; i < esperadas.size(); i++) EXPECT_EQ(sumas[i], esperadas[i]);
    EXPECT_EQ(salida, "  salida: el juego llamó a exit(0)") << g.errores;
}

// ---------------------------------------------------------------------------

TEST(GteRendimiento, ComandosPorSegundo) {
    std::mt19937 r(5);
    uint32_t d[32], c[32];
    estado_azar(r, 0, d, c);
    cargar(d, c);
    for (auto [nombre, w] : {std::pair{"RTPT", 0x30u | SF}, std::pair{"NCDT", 0x16u | SF | LM}}) {
        const int n = 200000;
        auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < n; i++) {
            comando(w);
            dato(0, (uint32_t)i * 0x00010001u & 0x03FF03FF);
        }
        double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        double porSegundo = n / s;
        std::printf("%s: %.0f órdenes por segundo\n", nombre, porSegundo);
        // The figure is printed, not bounded: a loaded machine says nothing of the code.
        EXPECT_GT(porSegundo, 0.0) << nombre;
    }
}

}  // namespace
