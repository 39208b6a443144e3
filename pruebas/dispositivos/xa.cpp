// CD-XA decoder: 4-bit sectors against ffmpeg's decoder (an outside oracle),
// 8-bit sectors and shifts 13-15 against a small reference written here from the
// format's formulas, then the resampler and the volume matrix.
#include "dispositivos/xa.h"

#include <cmath>
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "dispositivos/sector_cd.h"
#include "pruebas/dispositivos/discos.h"

// Builds CD-XA sectors with a chosen coding byte and random samples, decodes them and checks the
// result against an independent source: ffmpeg, or a plain decoder written from the formulas. The
// decoder's state lives in an XaFlujo that holds prediction history, resampler position, volume
// matrix and channel filter; it must be reset before first use and then passed from sector to
// sector in order. The later tests feed the resampler directly, or compare that state before and
// after a call, to check timing, gain, mixing and rejected input.
typedef std::vector<uint8_t> Bytes;

// Bits of the coding byte, at offset 19 of a raw sector. They combine, so 0x15 is stereo, 18900 Hz
// and 8 bits, while 0 is mono, 37800 Hz and 4 bits.
enum { ESTEREO = 0x01, F18900 = 0x04, BITS8 = 0x10 };

// Sectors through our sector builder: mode 2 form 2, audio submode, unit headers
// cycling through every shift (0 to tope) and filter 0-3, random samples.
static std::vector<Bytes> sectores_xa(uint8_t codificacion, int cantidad, int tope_shift, uint32_t semilla) {
    // The standard fixes this generator's sequence, so a seed gives the same sectors on every
    // machine.
    std::mt19937 azar(semilla);
    std::vector<Bytes> v;
    const int unidades = (codificacion & BITS8) ? 4 : 8;
    int k = 0;
    for (int s = 0; s < cantidad; s++) {
        // The 18 groups of 128 bytes fill 2304 of these; the last 20 stay zero.
        uint8_t datos[2324] = {};
        for (int g = 0; g < 18; g++) {
            uint8_t *grupo = datos + 128 * g;
            // k runs on across groups and sectors, so the pairs of shift and filter keep cycling
            // instead of restarting in each group.
            for (int u = 0; u < unidades; u++, k++) {
                // With a top of 12, k = 12 gives shift 12 and filter 0, k = 13 gives shift 0 and
                // filter 1, and the cycle repeats after 52 units.
                int shift = k % (tope_shift + 1), filtro = (k / (tope_shift + 1)) % 4;
                grupo[4 + u] = (uint8_t)(filtro << 4 | shift);
            }
            // The header's copies, as a disc holds them.
            memcpy(grupo, grupo + 4, 4);
            // Headers 4 to 7 exist only with 4-bit samples; in 8-bit groups these bytes are zeros
            // copied onto zeros.
            memcpy(grupo + 12, grupo + 8, 4);
            for (int i = 16; i < 128; i++) grupo[i] = (uint8_t)azar();
        }
        // File 1, channel 0, the submode and the coding byte. Bit 2 of 0x64 marks audio; the
        // rejection test clears it by writing 0x60.
        uint8_t sub[4] = {1, 0, 0x64, codificacion};
        Bytes sector(SECTOR_CD);
        disco_sector_modo2_forma2(sector.data(), 1000 + s, datos, sub);
        v.push_back(sector);
    }
    return v;
}

// The ADPCM samples of a run of sectors, interleaved left/right in stereo.
static std::vector<int16_t> nuestras_muestras(const std::vector<Bytes> &sectores) {
    // One stream for the whole run, because each unit is predicted from the last two samples of
    // its channel, even across sectors.
    XaFlujo x;
    xa_reiniciar(&x);
    std::vector<int16_t> r;
    for (const Bytes &s : sectores) {
        // Room for the largest case, mono at 4 bits: 18 groups x 8 units x 28 samples = 4032, all
        // in the left buffer.
        int16_t izq[4032], der[4032];
        uint32_t ni, nd;
        // n counts the samples of one channel, so a stereo sector at 4 bits returns 2016 and adds
        // 4032 values to r.
        uint32_t n = xa_decodificar_muestras(&x, s.data(), 0, izq, der, &ni, &nd);
        bool estereo = (s[19] & 3) == 1;
        for (uint32_t i = 0; i < n; i++) {
            r.push_back(izq[i]);
            if (estereo) r.push_back(der[i]);
        }
    }
    return r;
}

TEST(Xa, CuatroBitsComoFfmpeg) {
    for (uint8_t cod : {(uint8_t)ESTEREO, (uint8_t)0, (uint8_t)(ESTEREO | F18900), (uint8_t)F18900}) {
        std::vector<Bytes> sectores = sectores_xa(cod, 3, 12, 77 + cod);
        std::string ruta = en_temporal("xa" + std::to_string(cod) + ".bin");
        Bytes todo;
        for (const Bytes &s : sectores) todo.insert(todo.end(), s.begin(), s.end());
        escribir_bytes(ruta, todo);
        std::string salida = ruta + ".s16";
        ResultadoProceso p = prueba_ejecutar("/usr/bin/ffmpeg", {"-v", "error", "-y", "-f", "psxstr", "-i", ruta, "-f",
                                                                  "s16le", "-acodec", "pcm_s16le", salida});
        ASSERT_EQ(p.estado, 0) << p.errores;
        Bytes b = leer_bytes(salida);
        // ffmpeg writes little-endian samples and they are copied as they are, so the comparison
        // expects a little-endian host.
        std::vector<int16_t> ffmpeg(b.size() / 2);
        memcpy(ffmpeg.data(), b.data(), ffmpeg.size() * 2);
        std::vector<int16_t> nuestras = nuestras_muestras(sectores);
        ASSERT_EQ(nuestras.size(), (size_t)(3 * 4032)) << (int)cod;
        ASSERT_EQ(ffmpeg.size(), nuestras.size()) << (int)cod;
        // Stops at the first difference, since prediction would spread one wrong sample over those
        // that follow.
        for (size_t i = 0; i < nuestras.size(); i++) ASSERT_EQ(nuestras[i], ffmpeg[i]) << (int)cod << " " << i;
    }
}

// The reference: the format's formulas, one unit at a time.
static std::vector<int16_t> referencia(const std::vector<Bytes> &sectores) {
    // Weights, in 64ths, of the last sample and the one before it.
    static const int F[4][2] = {{0, 0}, {60, 0}, {115, -52}, {98, -55}};
    // h[c][0] is the channel's newest sample and h[c][1] the one before. They are declared outside
    // the sector loop because history carries over, while l and r are emptied for each sector.
    int h[2][2] = {{0, 0}, {0, 0}};
    std::vector<int16_t> l, r, salida;
    for (const Bytes &s : sectores) {
        const bool estereo = (s[19] & 3) == 1, ocho = ((s[19] >> 4) & 3) == 1;
        l.clear();
        r.clear();
        for (int g = 0; g < 18; g++) {
            const uint8_t *grupo = s.data() + 24 + 128 * g;
            for (int u = 0; u < (ocho ? 4 : 8); u++) {
                int sh = grupo[4 + u] & 15;
                // Shifts 13 to 15 act as 9.
                if (sh > 12) sh = 9;
                int fi = (grupo[4 + u] >> 4) & 3;
                // In stereo the even units are left and the odd ones right; in mono every unit
                // continues the left history.
                int c = estereo ? (u & 1) : 0;
                for (int j = 0; j < 28; j++) {
                    // Row j of four bytes holds sample j of each unit. A 4-bit value is
                    // sign-extended by the XOR: 15 ^ 8 = 7, less 8 is -1, while 7 ^ 8 = 15, less 8
                    // is 7.
                    int crudo = ocho ? (int8_t)grupo[16 + 4 * j + u] * 256
                                     : ((int)((grupo[16 + 4 * j + u / 2] >> ((u & 1) * 4)) & 15) ^ 8) - 8;
                    // Moves the nibble to the top of 16 bits: -1 becomes -4096, which shift 12
                    // brings back to -1.
                    if (!ocho) crudo *= 4096;
                    // Adding 32 before the shift rounds to the nearest: filter 1 after a sample of
                    // 100 gives 6032 >> 6 = 94.
                    int v = (crudo >> sh) + ((F[fi][0] * h[c][0] + F[fi][1] * h[c][1] + 32) >> 6);
                    // Clamped before it enters the history, so later predictions start from the
                    // limited value.
                    v = v < -32768 ? -32768 : v > 32767 ? 32767 : v;
                    h[c][1] = h[c][0];
                    h[c][0] = v;
                    (c ? r : l).push_back((int16_t)v);
                }
            }
        }
        for (size_t i = 0; i < l.size(); i++) {
            salida.push_back(l[i]);
            if (estereo) salida.push_back(r[i]);
        }
    }
    return salida;
}

TEST(Xa, OchoBitsYDesplazamientosAltosComoLaReferencia) {
    struct Caso {
        uint8_t cod;
        int tope;
        // Values per sector over both channels: 18 x 4 x 28 = 2016 with 8 bits, 18 x 8 x 28 = 4032
        // with 4.
        size_t muestras;
    };
    for (const Caso &c : std::vector<Caso>{{BITS8 | ESTEREO, 15, 2016}, {BITS8, 15, 2016},
                                           {BITS8 | ESTEREO | F18900, 15, 2016}, {ESTEREO, 15, 4032}, {0, 15, 4032}}) {
        std::vector<Bytes> sectores = sectores_xa(c.cod, 3, c.tope, 5 + c.cod);
        std::vector<int16_t> nuestras = nuestras_muestras(sectores), ref = referencia(sectores);
        ASSERT_EQ(nuestras.size(), 3 * c.muestras) << (int)c.cod;
        EXPECT_EQ(nuestras, ref) << (int)c.cod;
    }
}

TEST(Xa, TablaDeInterpolacion) {
    const int16_t fila2[29] = {0,    0,     -1,  3,    -2,  -5,   31,  -74,  179, -402, 689, -926, 1272, -1446, 31033,
                               -1446, 1272, -926, 689, -402, 179, -74, 31, -5, -2, 3, -1, 0, 0};
    EXPECT_EQ(memcmp(XA_ZIGZAG[2], fila2, sizeof fila2), 0);
    struct Pico {
        int fila, valor, toma;
    };
    for (Pico p : {Pico{0, 26516, 16}, Pico{1, 29883, 15}, Pico{2, 31033, 14}, Pico{5, 21472, 11}}) {
        int mayor = 0;
        for (int k = 0; k < 29; k++)
            if (XA_ZIGZAG[p.fila][k] > XA_ZIGZAG[p.fila][mayor]) mayor = k;
        EXPECT_EQ(mayor, p.toma) << p.fila;
        EXPECT_EQ(XA_ZIGZAG[p.fila][mayor], p.valor) << p.fila;
    }
    // A row's sum is its gain on a steady signal. The sums lie within 56 of each other, so the
    // level hardly changes from phase to phase.
    for (int f = 0; f < 7; f++) {
        int suma = 0;
        for (int k = 0; k < 29; k++) suma += XA_ZIGZAG[f][k];
        EXPECT_GE(suma, 29669) << f;
        EXPECT_LE(suma, 29725) << f;
    }
    // The pairs cover the seven rows, and row 2 mirrors itself. Row 5 peaks at tap 11, so row 6
    // must peak at 28 - 11 = 17.
    for (auto par : {std::pair<int, int>{0, 4}, {1, 3}, {5, 6}, {2, 2}})
        for (int k = 0; k < 29; k++) EXPECT_EQ(XA_ZIGZAG[par.first][k], XA_ZIGZAG[par.second][28 - k]) << par.first;
}

TEST(Xa, CuadrosPorSectorYRemuestreo) {
    struct Caso {
        uint8_t cod;
        // Seven frames leave for every six samples in: 2016 per channel give 2352. The 18900 Hz
        // rate doubles that, and 8-bit samples halve it.
        uint32_t cuadros;
    };
    static XaSalida salida;
    for (Caso c : {Caso{ESTEREO, 2352}, Caso{0, 4704}, Caso{ESTEREO | F18900, 4704}, Caso{F18900, 9408},
                   Caso{BITS8 | ESTEREO, 1176}, Caso{BITS8, 2352}}) {
        XaFlujo x;
        xa_reiniciar(&x);
        std::vector<Bytes> s = sectores_xa(c.cod, 2, 12, 9);
        EXPECT_EQ(xa_decodificar_sector(&x, s[0].data(), 0, &salida), c.cuadros) << (int)c.cod;
        // A sector's samples are a multiple of six, so the second one starts at the same phase and
        // yields the same count.
        EXPECT_EQ(xa_decodificar_sector(&x, s[1].data(), 0, &salida), c.cuadros) << (int)c.cod;
        // The buffer starting at the subheader decodes alike.
        XaFlujo y;
        xa_reiniciar(&y);
        // Skips the 12 sync bytes and the 4 header bytes; the 1 tells the decoder so.
        EXPECT_EQ(xa_decodificar_sector(&y, s[0].data() + 16, 1, &salida), c.cuadros);
    }
    // From a reset stream, five inputs give nothing and the sixth seven frames.
    XaFlujo x;
    xa_reiniciar(&x);
    int16_t f[7][2];
    for (int i = 0; i < 5; i++) EXPECT_EQ(xa_remuestrear(&x, 100, 100, 1, f), 0);
    EXPECT_EQ(xa_remuestrear(&x, 100, 100, 1, f), 7);
    for (int i = 0; i < 5; i++) EXPECT_EQ(xa_remuestrear(&x, 100, 100, 1, f), 0);
    EXPECT_EQ(xa_remuestrear(&x, 100, 100, 1, f), 7);
    // A full ring of one value: each phase gives value x row sum >> 15.
    xa_reiniciar(&x);
    int n = 0;
    // 36 exceeds the 29 taps, so no zero from the reset remains in reach, and as a multiple of six
    // it makes the last call return frames.
    for (int i = 0; i < 36; i++) n = xa_remuestrear(&x, 10000, -10000, 1, f);
    ASSERT_EQ(n, 7);
    for (int j = 0; j < 7; j++) {
        int32_t suma = 0;
        for (int k = 0; k < 29; k++) suma += XA_ZIGZAG[XA_ORDEN_FASES[j]][k];
        // Row 2 sums 29669, so 10000 gives 9054; the shift rounds down, so -10000 gives -9055.
        EXPECT_EQ(f[j][0], (int16_t)((10000 * suma) >> 15));
        EXPECT_EQ(f[j][1], (int16_t)((-10000 * suma) >> 15));
    }
}

// A 440 Hz sine at 37800 Hz comes out as the same sine at 44100 Hz: each output lies on
// the ideal curve, scaled by its row's gain (its sum / 32768, about 0.906) and delayed
// by the filter's group delay (fitted once), none taken from before the one it follows.
TEST(Xa, RemuestreoSigueElTiempo) {
    XaFlujo x;
    xa_reiniciar(&x);
    std::vector<int16_t> salida;
    int16_t f[7][2];
    const double w = 2 * M_PI * 440.0;
    // A tenth of a second: 3780 samples in, 4410 out.
    for (int i = 0; i < 37800 / 10; i++) {
        int16_t v = (int16_t)lround(12000 * sin(w * i / 37800.0));
        int n = xa_remuestrear(&x, v, v, 0, f);
        for (int j = 0; j < n; j++) salida.push_back(f[j][0]);
    }
    ASSERT_GT(salida.size(), 4000u);
    double ganancia[7];
    for (int j = 0; j < 7; j++) {
        int32_t suma = 0;
        for (int k = 0; k < 29; k++) suma += XA_ZIGZAG[XA_ORDEN_FASES[j]][k];
        ganancia[j] = suma / 32768.0;
    }
    auto ideal = [&](size_t n, double retraso) { return 12000 * ganancia[n % 7] * sin(w * (n - retraso) / 44100.0); };
    double mejor_error = 1e18, mejor = 0;
    // Tries delays from 0 to 39.9 output samples in tenths and keeps the one with the least
    // squared error.
    for (int d = 0; d < 400; d++) {
        double e = 0;
        // Leaves out the first 30 groups of seven, where the filter still reaches back into the
        // reset's zeros.
        for (size_t n = 210; n < salida.size(); n++) e += (salida[n] - ideal(n, d / 10.0)) * (salida[n] - ideal(n, d / 10.0));
        if (e < mejor_error) mejor_error = e, mejor = d / 10.0;
    }
    // Near a zero crossing the sine moves by about 680 per output, so a limit of 150 catches a
    // frame delivered one place early or late.
    for (size_t n = 210; n < salida.size(); n++)
        ASSERT_NEAR(salida[n], ideal(n, mejor), 150) << "salida " << n << " (fase " << n % 7 << ")";
}

TEST(Xa, MatrizDeVolumen) {
    std::vector<Bytes> s = sectores_xa(ESTEREO, 1, 12, 3);
    static XaSalida a, b;
    XaFlujo x;
    xa_reiniciar(&x);
    uint32_t n = xa_decodificar_sector(&x, s[0].data(), 0, &a);
    struct Caso {
        uint8_t m[4];
    };
    for (Caso c : {Caso{{0x40, 0x40, 0x40, 0x40}}, Caso{{0, 0x80, 0x80, 0}}, Caso{{0xFF, 0, 0, 0xFF}},
                   Caso{{0x80, 0, 0, 0}}}) {
        XaFlujo y;
        xa_reiniciar(&y);
        xa_volumen_cd(&y, c.m[0], c.m[1], c.m[2], c.m[3]);
        ASSERT_EQ(xa_decodificar_sector(&y, s[0].data(), 0, &b), n);
        for (uint32_t i = 0; i < n; i++) {
            int32_t l = a.cuadros[i][0], r = a.cuadros[i][1];
            // 0x80 is unity. The bytes are left to left, left to right, right to left and right to
            // right, so {0, 0x80, 0x80, 0} swaps the channels. At 0xFF a left sample of 20000
            // becomes 39843 and is clamped to 32767.
            int32_t el = (c.m[0] * l + c.m[2] * r) >> 7, er = (c.m[3] * r + c.m[1] * l) >> 7;
            el = el < -32768 ? -32768 : el > 32767 ? 32767 : el;
            er = er < -32768 ? -32768 : er > 32767 ? 32767 : er;
            ASSERT_EQ(b.cuadros[i][0], el) << i;
            ASSERT_EQ(b.cuadros[i][1], er) << i;
        }
    }
}

TEST(Xa, SectoresRechazadosNoTocanElFlujo) {
    static XaSalida salida;
    XaFlujo x;
    xa_reiniciar(&x);
    std::vector<Bytes> base = sectores_xa(ESTEREO, 1, 12, 1);
    // Decodes a good sector first, so that the stream holds real history for a rejected one to
    // disturb.
    ASSERT_GT(xa_decodificar_sector(&x, base[0].data(), 0, &salida), 0u);
    struct Caso {
        int byte;
        uint8_t valor;
    };
    // Four coding bytes outside the accepted values, a sector mode of 1, and a submode without the
    // audio bit.
    for (Caso c : {Caso{19, 0x02}, Caso{19, 0x08}, Caso{19, 0x20}, Caso{19, 0x03}, Caso{15, 1}, Caso{18, 0x60}}) {
        Bytes s = base[0];
        s[c.byte] = c.valor;
        XaFlujo antes = x;
        XaInfoSector info;
        EXPECT_EQ(xa_leer_subcabecera(s.data(), 0, &info), 0);
        EXPECT_EQ(xa_decodificar_sector(&x, s.data(), 0, &salida), 0u) << c.byte << " " << (int)c.valor;
        EXPECT_EQ(memcmp(&antes, &x, sizeof x), 0);
    }
    // The file/channel filter.
    xa_filtro(&x, 1, 1, 1);
    XaFlujo antes = x;
    EXPECT_EQ(xa_decodificar_sector(&x, base[0].data(), 0, &salida), 0u);
    EXPECT_EQ(memcmp(&antes, &x, sizeof x), 0);
    xa_filtro(&x, 1, 1, 0);
    EXPECT_EQ(xa_decodificar_sector(&x, base[0].data(), 0, &salida), 2352u);
    // The subheader record.
    XaInfoSector info;
    Bytes s = base[0];
    // The channel is the low five bits: 0x25 & 0x1F = 5.
    s[17] = 0x25;
    s[18] = 0xE4;
    s[19] = 0x15;
    EXPECT_EQ(xa_leer_subcabecera(s.data(), 0, &info), 1);
    EXPECT_EQ(info.audio, 1u);
    EXPECT_EQ(info.estereo, 1u);
    EXPECT_EQ(info.frecuencia, 18900u);
    EXPECT_EQ(info.bits, 8u);
    EXPECT_EQ(info.archivo, 1u);
    EXPECT_EQ(info.canal, 5u);
    EXPECT_EQ(info.fin_registro, 1u);
    // A reset of the resampler keeps the filter and the matrix.
    xa_volumen_cd(&x, 1, 2, 3, 4);
    // The phase count returns to 6, the number of samples due before the next seven frames.
    xa_reiniciar_remuestreo(&x);
    EXPECT_EQ(x.filtro_activo, 1u);
    EXPECT_EQ(x.volumen[3], 4);
    EXPECT_EQ(x.cuenta_fase, 6u);
    EXPECT_EQ(x.posicion, 0u);
}
