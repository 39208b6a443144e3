// MDEC: status cycle, run-length decoding, the IDCT against a double-precision one,
// output sizes, the FIFO read past its end and the "MDC!" section.
#include "dispositivos/mdec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "nucleo/dispositivos_nucleo.h"
#include "nucleo/estado.h"
#include "pruebas/comun/apoyo.h"
#include "pruebas/dispositivos/mips/macrobloque.h"

namespace {

// Tests feed run-length coded blocks to DATOS after a command word and take the decoded words from
// the output queue. Reading CONTROL gives the status and writing it sets control bits.
// mdec_iniciar puts the single shared device back to its start, so tests call it before each fresh
// decode.
const uint32_t DATOS = 0x1F801820, CONTROL = 0x1F801824;

// Depth: 0 4-bit, 1 8-bit, 2 24-bit, 3 15-bit.
uint32_t orden_decodificar(uint32_t profundidad, bool con_signo, uint32_t palabras) {
    // Command 1 sits in the top three bits, depth in bits 27-28, the sign flag in bit 26 and the
    // word count at the bottom. Depth 2, unsigned, with 100 words gives 0x30000064.
    return 0x20000000u | profundidad << 27 | (con_signo ? 1u : 0u) << 26 | palabras;
}

void enviar(const std::vector<uint16_t> &medias, uint32_t profundidad, bool con_signo = false) {
    std::vector<uint16_t> m(medias);
    // The port takes 32-bit words, so an odd number of halfwords gets one 0xFE00 more, which the
    // decoder skips as padding.
    if (m.size() & 1) m.push_back(0xFE00);
    mdec_escribir_registro(DATOS, orden_decodificar(profundidad, con_signo, (uint32_t)m.size() / 2));
    // The earlier halfword goes in the low half of the word, as the decoder reads that half first.
    for (size_t i = 0; i < m.size(); i += 2) mdec_escribir_registro(DATOS, m[i] | (uint32_t)m[i + 1] << 16);
}

std::vector<uint32_t> leer_todo() {
    // The vector takes exactly what is queued, so the read never goes past the end.
    std::vector<uint32_t> r(mdec_en_cola());
    if (!r.empty()) mdec_salida_leer(r.data(), (uint32_t)r.size());
    return r;
}

// A block: DC with scale q, then (run, value) pairs, then end of block.
std::vector<uint16_t> bloque(uint32_t q, int dc, std::vector<std::pair<int, int>> ac = {}) {
    // Scale goes in the upper six bits and the value in ten bits of two's complement: q = 1 and dc
    // = -40 give 0x0400 | 0x3D8 = 0x07D8. The pairs use the same layout with the run on top.
    std::vector<uint16_t> b{(uint16_t)(q << 10 | (dc & 0x3FF))};
    for (auto [run, v] : ac) b.push_back((uint16_t)(run << 10 | (v & 0x3FF)));
    b.push_back(0xFE00);
    return b;
}

}  // namespace

TEST(Mdec, CicloDelCampoDeBloqueEnElEstado) {
    mdec_iniciar();
    EXPECT_EQ((mdec_leer_registro(CONTROL) >> 16) & 7, 4u);
    // 100 words are far more than the six blocks below use, so the command is still running, and
    // bit 29 still set, after a whole macroblock.
    mdec_escribir_registro(DATOS, orden_decodificar(2, false, 100));
    std::vector<uint32_t> vistos;
    vistos.push_back((mdec_leer_registro(CONTROL) >> 16) & 7);
    for (int b = 0; b < 6; b++) {
        mdec_escribir_registro(DATOS, 0xFE000000u);            // DC 0 + end of block
        vistos.push_back((mdec_leer_registro(CONTROL) >> 16) & 7);
    }
    EXPECT_EQ(vistos, (std::vector<uint32_t>{4, 5, 0, 1, 2, 3, 4}));
    EXPECT_TRUE(mdec_leer_registro(CONTROL) & (1u << 29));
    mdec_escribir_registro(DATOS, 0x40000000u);  // command 2 can't start mid-decode: it is data
    // A decode of 0 words ends at once with count 0xFFFF.
    mdec_iniciar();
    mdec_escribir_registro(DATOS, orden_decodificar(2, false, 0));
    EXPECT_EQ(mdec_leer_registro(CONTROL) & 0xFFFF, 0xFFFFu);
    EXPECT_EQ((mdec_leer_registro(CONTROL) >> 16) & 7, 4u);
}

TEST(Mdec, TamanosDeSalidaYColorPlano) {
    // palabras follows from the picture: 16 x 16 pixels at 3 bytes are 768 bytes or 192 words, and
    // at 2 bytes 128 words. One 8 x 8 block is 64 bytes or 16 words, and half that at 4 bits.
    struct Caso {
        uint32_t profundidad;
        int bloques;
        size_t palabras;
    } casos[] = {{2, 6, 192}, {3, 6, 128}, {1, 1, 16}, {0, 1, 8}};
    for (const Caso &c : casos)
        for (bool con_signo : {false, true}) {
            mdec_iniciar();
            std::vector<uint16_t> m;
            for (int b = 0; b < c.bloques; b++) {
                auto x = bloque(1, 0);
                m.insert(m.end(), x.begin(), x.end());
            }
            enviar(m, c.profundidad, con_signo);
            auto r = leer_todo();
            ASSERT_EQ(r.size(), c.palabras) << c.profundidad;
            uint32_t esperado;
            if (c.profundidad == 3)
                esperado = con_signo ? 0 : 0x42104210u;  // 128 >> 3 = 16 in each field
            else if (c.profundidad == 0)
                esperado = con_signo ? 0 : 0x88888888u;
            else
                esperado = con_signo ? 0 : 0x80808080u;
            for (uint32_t w : r) EXPECT_EQ(w, esperado) << c.profundidad << " " << con_signo;
        }
}

// out[y][x] = sum S(v,y) S(u,x) F(v,u) with S(u,x) = c(u) cos((2x+1)u pi/16) / 8-ish,
// in the same scale as the table: the product / 2^32.
static double idct_doble(const int32_t f[64], int y, int x) {
    double s = 0;
    for (int v = 0; v < 8; v++)
        for (int u = 0; u < 8; u++) {
            double cv = v ? 1 : 1 / sqrt(2.0), cu = u ? 1 : 1 / sqrt(2.0);
            s += cv * cos((2 * y + 1) * v * M_PI / 16) * cu * cos((2 * x + 1) * u * M_PI / 16) * f[8 * v + u];
        }
    // The two factors of 32768 over 2^32 leave 1/4. A lone DC of 1023 therefore gives 1023 x 0.5 /
    // 4, about 127.9.
    return s * 32768.0 * 32768.0 / 4294967296.0;
}

TEST(Mdec, BloquesDeUnCoeficienteContraIdctDoble) {
    const MdecEstado *e = mdec_instancia();
    mdec_iniciar();
    // Steps of 3 try 22 of the 64 positions and still touch every row and every column.
    for (int pos = 0; pos < 64; pos += 3)
        for (int valor : {-1024, -300, 1, 517, 1023}) {
            int32_t f[64] = {};
            f[pos] = valor;
            int32_t r[64];
            // The double-precision formula holds for the cosine table that mdec_iniciar leaves in
            // escala.
            mdec_idct(e->escala, f, r);
            for (int i = 0; i < 64; i++) EXPECT_NEAR(r[i], idct_doble(f, i / 8, i % 8), 1.0) << pos << " " << valor;
        }
}

TEST(Mdec, RasterConQCeroYRellenoEntreBloques) {
    mdec_iniciar();
    // q = 0: AC coefficients at raster positions (no zigzag), doubled.
    std::vector<uint16_t> m{0xFE00, 0xFE00};  // padding before the block is skipped
    auto b = bloque(0, 0, {{1, 100}});        // k = 2: raster (0, 2), zigzag would be (1, 0)
    m.insert(m.end(), b.begin(), b.end());
    enviar(m, 1, true);
    auto r = leer_todo();
    ASSERT_EQ(r.size(), 16u);
    int32_t f[64] = {};
    // The 100 sent is doubled and lands in row 0, column 2.
    f[2] = 200;
    const uint8_t *p = (const uint8_t *)r.data();
    for (int i = 0; i < 64; i++) {
        // The output is a signed byte, so the reference is clamped to the same range before
        // comparing.
        double d = std::max(-128.0, std::min(127.0, idct_doble(f, i / 8, i % 8)));
        EXPECT_NEAR((int8_t)p[i], d, 1.0) << i;
    }
    EXPECT_EQ((int8_t)p[0], (int8_t)p[8]) << "varía en x, no en y";

    // 0xFE00 inside a block ends it: the second block starts right after.
    mdec_iniciar();
    // The values are 40 and 0x3F0, which is -16 in ten bits: the first block comes out brighter
    // than the middle value 128 and the second, from byte 64, darker.
    std::vector<uint16_t> dos{(uint16_t)(1 << 10 | 40), 0xFE00, (uint16_t)(1 << 10 | 0x3F0), 0xFE00};
    enviar(dos, 1, false);
    r = leer_todo();
    ASSERT_EQ(r.size(), 32u);
    p = (const uint8_t *)r.data();
    EXPECT_GT(p[0], 128);
    EXPECT_LT(p[64], 128);
}

// MDEC_SIN_AVX2 picks the plain build of the IDCT and colour conversion: the same
// words as the AVX2 build for colour and monochrome blocks of many coefficients.
TEST(Mdec, LasDosConstruccionesDanLasMismasPalabras) {
    std::vector<uint16_t> m;
    uint32_t x = 12345;
    // The shift drops the low bits of the generator, which repeat after a short cycle.
    auto azar = [&] { return x = x * 1103515245u + 12345u, x >> 8; };
    for (int b = 0; b < 6 * 40; b++) {  // up to 20 coefficients of run 0-2: the block stays within 64
        m.push_back((uint16_t)((1 + azar() % 63) << 10 | (azar() & 0x3FF)));
        // At worst 20 coefficients with run 2 advance 20 x 3 = 60 positions, still below 63.
        for (int i = 0, n = (int)(azar() % 21); i < n; i++) m.push_back((uint16_t)((azar() % 3) << 10 | (azar() & 0x3FF)));
        m.push_back(0xFE00);
    }
    auto decodificar = [&](bool sin_avx2) {
        if (sin_avx2) setenv("TESSARN_MDEC_SIN_AVX2", "1", 1);
        else unsetenv("TESSARN_MDEC_SIN_AVX2");
        std::vector<uint32_t> todo;
        for (uint32_t profundidad : {2u, 3u, 1u})
            for (bool con_signo : {false, true}) {
                mdec_iniciar();
                enviar(m, profundidad, con_signo);
                std::vector<uint32_t> r = leer_todo();
                todo.insert(todo.end(), r.begin(), r.end());
            }
        return todo;
    };
    const char *antes = getenv("TESSARN_MDEC_SIN_AVX2");
    // The text is copied because the setenv and unsetenv calls in between can invalidate the
    // pointer.
    std::string guardado = antes ? antes : "";
    std::vector<uint32_t> sin = decodificar(true);
    EXPECT_EQ(mdec_usa_avx2(), 0);
    std::vector<uint32_t> con = decodificar(false);
    // Read now, since the environment is restored and the device started again before the check.
    bool avx2 = mdec_usa_avx2();
    if (antes) setenv("TESSARN_MDEC_SIN_AVX2", guardado.c_str(), 1);  // the suite may run on either build
    else unsetenv("TESSARN_MDEC_SIN_AVX2");
    mdec_iniciar();
    if (!__builtin_cpu_supports("avx2")) GTEST_SKIP() << "sin AVX2 en esta máquina";
    EXPECT_TRUE(avx2);
    // Each depth is decoded unsigned and signed, hence the 2; 240 blocks make 40 macroblocks in
    // colour or 240 separate blocks in monochrome.
    EXPECT_EQ(sin.size(), 2u * (40 * 192 + 40 * 128 + 240 * 16));
    EXPECT_TRUE(sin == con);
}

TEST(Mdec, LecturaPasadoElFinRepiteLaUltima) {
    mdec_iniciar();
    enviar(bloque(1, 80), 0);
    ASSERT_EQ(mdec_en_cola(), 8u);
    uint32_t p[8];
    mdec_salida_leer(p, 4);
    std::vector<uint32_t> dma(10);
    // Four of the eight words were taken above, so this transfer of ten gets four real words and
    // then the last one six times.
    mdec_dma_salida((uint8_t *)dma.data(), 10);
    for (int i = 0; i < 4; i++) EXPECT_EQ(dma[i], p[0]) << "bloque plano";
    for (int i = 4; i < 10; i++) EXPECT_EQ(dma[i], dma[3]);
    EXPECT_EQ(mdec_leer_registro(DATOS), dma[3]);
    EXPECT_TRUE(mdec_leer_registro(CONTROL) & (1u << 31));
}

TEST(Mdec, SeccionMdcIdaYVueltaConPalabrasSinLeer) {
    mdec_iniciar();
    mdec_escribir_registro(CONTROL, 0x60000000u);
    std::vector<uint16_t> m;
    // Six of the nine blocks become 192 words of output; the other three wait in bloques for the
    // rest of their macroblock, so the section has to carry both.
    for (int b = 0; b < 9; b++) {  // one macroblock and a half
        auto x = bloque(2, 10 * b - 40, {{0, 5}, {3, -7}});
        m.insert(m.end(), x.begin(), x.end());
    }
    enviar(m, 2);
    uint32_t primera[10];
    mdec_salida_leer(primera, 10);
    std::vector<uint8_t> buf(1 << 16);
    FlujoEstado w{0, buf.data(), 0, buf.size(), 0, 0};
    mdec_estado_serializar(&w);
    ASSERT_EQ(w.error, 0u);
    // An 8-byte heading, the fixed record, the queue's word count, and the 192 - 10 = 182 words
    // still unread.
    ASSERT_EQ(w.posicion, 8u + 2136 + 4 + 182 * 4);
    // Emptying the queue gives the words that loading must bring back.
    std::vector<uint32_t> resto = leer_todo();
    MdecEstado antes = *mdec_instancia();

    // Starting afresh first means that equal values afterwards can only have come from the
    // section.
    mdec_iniciar();
    FlujoEstado r{1, buf.data(), 0, w.posicion, 0, 0};
    mdec_estado_serializar(&r);
    ASSERT_EQ(r.error, 0u);
    EXPECT_EQ(leer_todo(), resto);
    EXPECT_EQ(mdec_instancia()->bloque, antes.bloque);
    EXPECT_EQ(0, memcmp(mdec_instancia()->bloques, antes.bloques, sizeof antes.bloques));

    // Out-of-range records and a count beyond the FIFO's limit are refused.
    struct Caso {
        size_t desplazamiento;
        uint32_t valor;
    } casos[] = {{256, 5}, {288, 6}, {296, 128}, {272, 128}, {2136, (uint32_t)MDEC_FIFO_MAX_PALABRAS + 1}};
    for (const Caso &c : casos) {
        std::vector<uint8_t> mal(buf.begin(), buf.begin() + (long)w.posicion);
        // Offsets count from the end of the 8-byte heading; 2136 is just past the fixed record,
        // where the queue's count is stored.
        memcpy(mal.data() + 8 + c.desplazamiento, &c.valor, 4);
        FlujoEstado f{1, mal.data(), 0, mal.size(), 0, 0};
        mdec_estado_serializar(&f);
        EXPECT_NE(f.error, 0u) << c.desplazamiento;
    }
}

// The macroblock of the guest program decoded here from the formulas alone: run-length
// decoding with the uploaded tables, the IDCT as one 64-bit sum, YCbCr to RGB.
static uint32_t suma_referencia() {
    uint16_t m[MACROBLOQUE_MAX_MEDIAS];
    int n = macrobloque_medias(m);
    int32_t bloques[6][64];
    int escala[64];
    for (int u = 0; u < 8; u++)
        for (int x = 0; x < 8; x++)
            escala[8 * u + x] = (int)floor(32768.0 * (u ? 1.0 : 1 / sqrt(2.0)) * cos((2 * x + 1) * u * M_PI / 16));
    int b = 0, i = 0;
    while (i < n && b < 6) {
        if (m[i] == 0xFE00) {
            i++;
            continue;
        }
        int f[64] = {}, q = m[i] >> 10, k = 0;
        // Extends the sign of the low ten bits: 0x3F0 << 6 is 0xFC00, or -1024 as a signed
        // halfword, and shifting back gives -16.
        auto diez = [](uint16_t h) { return (int)(int16_t)(uint16_t)(h << 6) >> 6; };
        auto tabla = [&](int kk) { return macrobloque_tabla(b < 2, kk); };
        // The DC term is multiplied by its table entry alone, without q or the division by 8 used
        // for the others.
        f[0] = std::clamp(diez(m[i]) * tabla(0), -1024, 1023);
        for (i++; i < n; i++) {
            k += (m[i] >> 10) + 1;
            // The end mark 0xFE00 has a run of 63, which adds 64 to k, so this test ends the block
            // without looking for the mark.
            if (k > 63) break;
            f[MDEC_ZIGZAG[k]] = std::clamp((tabla(k) * q * diez(m[i]) + 4) >> 3, -1024, 1023);
        }
        i++;
        for (int y = 0; y < 8; y++)
            for (int x = 0; x < 8; x++) {
                int64_t s = 0;
                for (int v = 0; v < 8; v++)
                    for (int u = 0; u < 8; u++) s += (int64_t)escala[8 * v + y] * escala[8 * u + x] * f[8 * v + u];
                // Adding 2^31 before dropping 32 bits rounds to the nearest integer.
                bloques[b][8 * y + x] = (int32_t)((s + (1ll << 31)) >> 32);
            }
        b++;
    }
    uint8_t rgb[768];
    for (int fila = 0; fila < 16; fila++)
        for (int col = 0; col < 16; col++) {
            // Each colour sample covers 2 x 2 pixels. For brightness, row 9 and column 3 pick
            // block 2 + 2 + 0 = 4 and its sample 8 + 3 = 11.
            int cr = bloques[0][(fila / 2) * 8 + col / 2], cb = bloques[1][(fila / 2) * 8 + col / 2];
            int y = bloques[2 + (fila / 8) * 2 + col / 8][(fila % 8) * 8 + col % 8];
            // The factors are in 1024ths: 1.402, 0.344, 0.714 and 1.772, with 512 added to round.
            int c[3] = {y + ((1436 * cr + 512) >> 10), y + ((-352 * cb - 731 * cr + 512) >> 10),
                        y + ((1815 * cb + 512) >> 10)};
            for (int j = 0; j < 3; j++) rgb[3 * (fila * 16 + col) + j] = (uint8_t)(std::clamp(c[j], -128, 127) + 128);
        }
    return fnv1a32(rgb, sizeof rgb);
}

TEST(MdecPrograma, MacrobloquePorDmaIgualQueLaReferencia) {
    ResultadoProceso r = prueba_programa("mdec_macrobloque");
    ASSERT_EQ(prueba_salida(r), "el juego llamó a exit(0)") << r.errores;
    char esperado[32];
    // The guest prints its own sum as eight capital hex digits, so equal text means equal pixels.
    snprintf(esperado, sizeof esperado, "suma %08X", suma_referencia());
    EXPECT_NE(prueba_texto_juego(r).find(esperado), std::string::npos) << prueba_texto_juego(r);
}
