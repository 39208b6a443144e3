// The decoders against streams made by the reference tools: zlib for deflate,
// liblzma for raw LZMA1, the flac encoder for FLAC frames.
#include "dispositivos/descompresores.h"

#include <gtest/gtest.h>
#include <lzma.h>
#include <zlib.h>

#include <cmath>
#include <cstring>
#include <random>

#include "pruebas/dispositivos/discos.h"

using Bytes = std::vector<uint8_t>;

// Inputs of several kinds: text-like, random, runs, sector-like.
static std::vector<Bytes> muestras() {
    // The seed is fixed, so each run tests the same bytes. Order matters: other tests take entry 0
    // as the text, and Inflar.Cortado takes entry 1 as the random bytes.
    std::mt19937 g(1234);
    std::vector<Bytes> v;
    Bytes texto;
    const char *palabras[] = {"carta ", "duelo ", "monstruo ", "magia ", "trampa ", "campo\n"};
    while (texto.size() < 60000)
        for (const char *c = palabras[g() % 6]; *c; c++) texto.push_back((uint8_t)*c);
    v.push_back(texto);
    Bytes azar(40000);
    for (auto &b : azar) b = (uint8_t)g();
    v.push_back(azar);
    v.push_back(Bytes(70000, 0));
    Bytes mezcla;
    for (int s = 0; s < 20; s++) {
        for (int i = 0; i < 2352; i++) mezcla.push_back(s % 3 ? (uint8_t)(i * s) : (uint8_t)g());
    }
    v.push_back(mezcla);
    v.push_back(Bytes{42});
    return v;
}

static Bytes zlib_crudo(const Bytes &d, int nivel, int estrategia) {
    z_stream z{};
    // Negative window bits ask zlib for raw deflate, with no header or checksum trailer; 15 is the
    // full 32 KB window.
    EXPECT_EQ(deflateInit2(&z, nivel, Z_DEFLATED, -15, 8, estrategia), Z_OK);
    Bytes o(deflateBound(&z, d.size()) + 16);
    z.next_in = (Bytef *)d.data();
    z.avail_in = (uInt)d.size();
    z.next_out = o.data();
    z.avail_out = (uInt)o.size();
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    o.resize(z.total_out);
    deflateEnd(&z);
    return o;
}

// Decodes from a copy of exactly the input's size, so any read past it is caught.
static int inflar(const Bytes &in, Bytes &out, uint64_t capacidad, uint64_t *producidos) {
    Bytes exacta(in);
    // Refilled on each call, so output left by an earlier decode can't pass for new output.
    out.assign(capacidad, 0xCC);
    return disco_inflar(exacta.data(), exacta.size(), out.data(), capacidad, producidos);
}

TEST(Inflar, IgualQueZlib) {
    const int estrategias[] = {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED};
    for (const Bytes &d : muestras())
        for (int nivel : {0, 1, 6, 9})
            for (int e : estrategias) {
                Bytes z = zlib_crudo(d, nivel, e), o;
                uint64_t n = 0;
                ASSERT_EQ(inflar(z, o, d.size(), &n), 0) << "nivel " << nivel << " estrategia " << e;
                EXPECT_EQ(n, d.size());
                EXPECT_TRUE(o == d) << "nivel " << nivel << " estrategia " << e << " tamano " << d.size();
            }
}

// A full output buffer counts as success: with room for 1000 of some 60000 bytes the result is 0
// and n is 1000. Level 0 puts the limit inside a stored block, level 9 inside a compressed one.
TEST(Inflar, CapacidadCorta) {
    const Bytes d = muestras()[0];
    for (int nivel : {0, 9}) {
        Bytes z = zlib_crudo(d, nivel, Z_DEFAULT_STRATEGY), o;
        uint64_t n = 0;
        ASSERT_EQ(inflar(z, o, 1000, &n), 0);
        EXPECT_EQ(n, 1000u);
        EXPECT_TRUE(std::equal(o.begin(), o.end(), d.begin()));
    }
}

TEST(Inflar, Cortado) {
    for (const Bytes &d : {muestras()[0], muestras()[1]})
        for (int nivel : {0, 6}) {
            Bytes z = zlib_crudo(d, nivel, Z_DEFAULT_STRATEGY), o;
            // Twenty bytes take away data and not just the end-of-block code, which has at most 15
            // bits. That matters because filling the output is enough for success, so the cut must
            // leave the output short.
            Bytes corto(z.begin(), z.end() - 20);
            EXPECT_EQ(inflar(corto, o, d.size(), nullptr), -1) << nivel;
        }
}

// LSB-first bit writer for hand-made deflate streams.
struct BitsLsb {
    Bytes b;
    int n = 0;
    // n counts the bits written so far; a byte is added when n is a multiple of 8, and v goes in
    // from its lowest bit. poner(1, 1) and poner(1, 2) give bits 1, 1, 0, the byte 0x03.
    void poner(uint32_t v, int bits) {
        for (int i = 0; i < bits; i++, n++) {
            if (n % 8 == 0) b.push_back(0);
            b.back() |= (uint8_t)(((v >> i) & 1) << (n % 8));
        }
    }
    void codigo(uint32_t c, int bits) {  // Huffman codes go most significant bit first
        for (int i = bits - 1; i >= 0; i--) poner((c >> i) & 1, 1);
    }
};

TEST(Inflar, Malformados) {
    Bytes o;
    EXPECT_EQ(inflar(Bytes{0x07}, o, 16, nullptr), -1);                    // block type 3
    EXPECT_EQ(inflar(Bytes{0x01, 5, 0, 0, 0, 1, 2, 3, 4, 5}, o, 16, nullptr), -1);  // NLEN wrong
    uint64_t n;
    // A stored block gives its length and then the one's complement, both little-endian: 5 is 05
    // 00, and 0xFFFA is FA FF. The 0x01 before them is the final bit with type 0.
    ASSERT_EQ(inflar(Bytes{0x01, 5, 0, 0xFA, 0xFF, 1, 2, 3, 4, 5}, o, 16, &n), 0);
    EXPECT_EQ(n, 5u);
    // fixed block: a match of distance 1 before any output
    BitsLsb w;
    // Final bit, then type 1 for fixed codes. Symbol 257 is a match of length 3, and distance code
    // 0 means one byte back, which doesn't exist yet, so the stream must be refused.
    w.poner(1, 1);
    w.poner(1, 2);
    w.codigo(1, 7);  // length symbol 257
    w.codigo(0, 5);  // distance 1
    w.codigo(0, 7);  // end of block
    EXPECT_EQ(inflar(w.b, o, 16, nullptr), -1);
    // the same after one literal is a run
    BitsLsb v;
    v.poner(1, 1);
    v.poner(1, 2);
    // In the fixed table literals 0 to 143 have 8-bit codes starting at 0x30, so 'A' (0x41) is
    // 0x71. The match of length 3 then repeats it, giving 1 + 3 = 4 bytes.
    v.codigo(0x30 + 'A', 8);
    v.codigo(1, 7);
    v.codigo(0, 5);
    v.codigo(0, 7);
    ASSERT_EQ(inflar(v.b, o, 16, &n), 0);
    EXPECT_EQ(n, 4u);
    EXPECT_EQ(std::string(o.begin(), o.begin() + 4), "AAAA");
    // dynamic header with 287 literal codes
    BitsLsb x;
    x.poner(1, 1);
    x.poner(2, 2);
    // The field counts from 257, so 30 asks for 287 codes, one more than the 286 deflate allows.
    x.poner(30, 5);
    x.poner(0, 5);
    x.poner(0, 4);
    EXPECT_EQ(inflar(x.b, o, 16, nullptr), -1);
}

// ---------------------------------------------------------------- LZMA

static Bytes lzma_crudo(const Bytes &d, uint32_t preset, bool marca, int lc, int lp, int pb) {
    lzma_options_lzma op;
    // The preset fills in the options struct, so the changes below have to come after it.
    lzma_lzma_preset(&op, preset);
    op.dict_size = 1u << 20;  // the inputs are small; a 64 MB dictionary only costs time
    op.lc = (uint32_t)lc;
    op.lp = (uint32_t)lp;
    op.pb = (uint32_t)pb;
    // Without an end marker the encoder needs the exact input size up front, split into two 32-bit
    // halves. The decoder then has only the output capacity to tell it where to stop.
    if (!marca) {
        op.ext_flags = 0;
        op.ext_size_low = (uint32_t)d.size();
        op.ext_size_high = 0;
    }
    lzma_filter f[2] = {{marca ? LZMA_FILTER_LZMA1 : LZMA_FILTER_LZMA1EXT, &op}, {LZMA_VLI_UNKNOWN, nullptr}};
    lzma_stream s = LZMA_STREAM_INIT;
    EXPECT_EQ(lzma_raw_encoder(&s, f), LZMA_OK);
    Bytes o(d.size() + d.size() / 2 + 1024);
    s.next_in = d.data();
    s.avail_in = d.size();
    s.next_out = o.data();
    s.avail_out = o.size();
    EXPECT_EQ(lzma_code(&s, LZMA_FINISH), LZMA_STREAM_END);
    o.resize(s.total_out);
    lzma_end(&s);
    return o;
}

// A raw stream carries no record of lc, lp and pb, so they must be the ones given to lzma_crudo.
static int deslzma(const Bytes &in, Bytes &out, uint64_t capacidad, uint64_t *n, int lc = 3, int lp = 0, int pb = 2) {
    Bytes exacta(in);
    out.assign(capacidad, 0xCC);
    return disco_lzma_decodificar(exacta.data(), exacta.size(), out.data(), capacidad, n, lc, lp, pb);
}

TEST(Lzma, IgualQueLiblzma) {
    struct {
        uint32_t preset;
        int lc, lp, pb;
    } ajustes[] = {{0, 3, 0, 2}, {6, 3, 0, 2}, {9 | LZMA_PRESET_EXTREME, 3, 0, 2}, {6, 0, 2, 0}, {6, 4, 0, 4}, {1, 1, 3, 1}};
    for (const Bytes &d : muestras())
        for (const auto &a : ajustes)
            for (bool marca : {true, false}) {
                Bytes z = lzma_crudo(d, a.preset, marca, a.lc, a.lp, a.pb), o;
                uint64_t n = 0;
                // with the end marker the capacity may be larger than the data
                uint64_t cap = marca ? d.size() + 100 : d.size();
                // With the marker there are 100 spare bytes, so n is right only if the decoder
                // stops at the marker. Without it, decoding ends when the output is full.
                ASSERT_EQ(deslzma(z, o, cap, &n, a.lc, a.lp, a.pb), 0)
                    << "preset " << a.preset << " lc " << a.lc << " marca " << marca << " tamano " << d.size();
                ASSERT_EQ(n, d.size());
                EXPECT_TRUE(std::equal(d.begin(), d.end(), o.begin()));
            }
}

TEST(Lzma, Errores) {
    const Bytes d = muestras()[0];
    Bytes z = lzma_crudo(d, 6, false, 3, 0, 2), o;
    uint64_t n;
    Bytes mala = z;
    // The first byte of a valid LZMA range coder stream is 0, so this change alone must make it
    // fail.
    mala[0] = 1;
    EXPECT_EQ(deslzma(mala, o, d.size(), &n), -1);
    Bytes corta(z.begin(), z.end() - 40);
    EXPECT_EQ(deslzma(corta, o, d.size(), &n), -1);
    // n is filled in on failure too, below the full size because the input ran out first.
    EXPECT_LT(n, d.size());
    EXPECT_EQ(deslzma(z, o, d.size(), &n, 9, 0, 2), -1);
    // After the zero byte come the 32 bits of the initial code. The range starts at 0xFFFFFFFF and
    // the code must be below it, so this value is invalid.
    EXPECT_EQ(deslzma(Bytes{0, 0xFF, 0xFF, 0xFF, 0xFF}, o, 10, &n), -1);
}

// ---------------------------------------------------------------- FLAC

struct CasoFlac {
    int bits, canales, bloque;
    const char *opciones;  // encoder options
    int senal;             // 0 tones, 1 noise, 2 tones in multiples of 4 (wasted bits)
};

static std::vector<int32_t> senal(const CasoFlac &c, int tramas) {
    std::mt19937 g(77);
    std::vector<int32_t> v((size_t)tramas * c.canales);
    int32_t maximo = (1 << (c.bits - 1)) - 1;
    for (int i = 0; i < tramas; i++)
        for (int k = 0; k < c.canales; k++) {
            // The amplitudes add up to 0.9, so the tones never overflow the sample width.
            // Frequency and phase depend on k, so swapped channels would be noticed.
            double x = 0.6 * sin(i * 0.031 * (k + 1)) + 0.3 * sin(i * 0.0071 + k);
            int32_t s = (int32_t)(x * maximo);
            if (c.senal == 1) s = (int32_t)(g() % (2u * maximo)) - maximo;
            if (c.senal == 2) s &= ~3;
            v[(size_t)i * c.canales + k] = s;
        }
    return v;
}

// The frames after the "fLaC" marker and the metadata blocks.
static Bytes tramas_flac(const Bytes &archivo) {
    size_t p = 4;
    for (bool ultimo = false; !ultimo && p + 4 <= archivo.size();) {
        // A metadata block starts with a byte whose top bit marks the last block, then a 24-bit
        // big-endian length that leaves out these 4 bytes. A header 80 00 00 22 moves p by 4 + 34
        // = 38.
        ultimo = archivo[p] & 0x80;
        p += 4 + ((size_t)archivo[p + 1] << 16 | (size_t)archivo[p + 2] << 8 | archivo[p + 3]);
    }
    return Bytes(archivo.begin() + (long)p, archivo.end());
}

static Bytes codificar_flac(const CasoFlac &c, const std::vector<int32_t> &s) {
    Bytes crudo;
    int bytes = c.bits / 8;
    for (int32_t x : s)
        for (int b = 0; b < bytes; b++) crudo.push_back((uint8_t)(x >> (8 * b)));
    std::string ent = en_temporal("senal.raw"), sal = en_temporal("senal.flac");
    escribir_bytes(ent, crudo);
    std::string orden = "flac -s -f --force-raw-format --endian=little --sign=signed --sample-rate=44100 --channels=" +
                        std::to_string(c.canales) + " --bps=" + std::to_string(c.bits) +
                        " --blocksize=" + std::to_string(c.bloque) + " " + c.opciones + " -o " + sal + " " + ent;
    EXPECT_EQ(system(orden.c_str()), 0) << orden;
    return tramas_flac(leer_bytes(sal));
}

TEST(Flac, IgualQueLaFuente) {
    const CasoFlac casos[] = {
        {16, 2, 588, "-8", 0},
        {16, 2, 4608, "-5", 0},
        {16, 2, 1152, "-0", 0},                 // fixed predictors only
        {16, 2, 192, "-8 --no-mid-side", 0},
        {16, 2, 1000, "-8 -m", 0},              // mid/side, 16-bit block size field
        {16, 2, 100, "-8 -m", 0},               // 8-bit block size field
        {16, 2, 576, "-l 0 --disable-constant-subframes --disable-fixed-subframes", 1},  // verbatim
        {16, 1, 4096, "-8", 2},                 // wasted bits
        {8, 2, 1152, "-5", 0},
        {8, 1, 256, "-8", 1},
        {24, 2, 2048, "-8", 0},
        {24, 2, 1152, "-0 -m", 0},
    };
    // Not a multiple of most block sizes above, so those streams end in a short block: with 588
    // samples, 17 blocks make 9996 and the last holds 4.
    const int tramas = 10000;
    for (const CasoFlac &c : casos) {
        std::vector<int32_t> s = senal(c, tramas);
        Bytes f = codificar_flac(c, s);
        ASSERT_FALSE(f.empty());
        for (int be : {0, 1}) {
            Bytes o((size_t)tramas * c.canales * 2);
            uint64_t consumidos = 0;
            ASSERT_EQ(disco_flac_decodificar(f.data(), f.size(), o.data(), tramas, c.canales, be, &consumidos), 0)
                << c.bits << " bits, bloque " << c.bloque << " " << c.opciones;
            EXPECT_EQ(consumidos, f.size());
            int distintos = 0;
            for (size_t i = 0; i < s.size(); i++) {
                // Output is 16-bit at any source depth. Deeper samples lose their low bits, so
                // 0x123456 becomes 0x1234; 8-bit samples keep their value and aren't scaled up.
                int16_t esperado = (int16_t)(c.bits > 16 ? s[i] >> (c.bits - 16) : s[i]);
                int16_t v = be ? (int16_t)(o[2 * i] << 8 | o[2 * i + 1]) : (int16_t)(o[2 * i + 1] << 8 | o[2 * i]);
                distintos += v != esperado;
            }
            EXPECT_EQ(distintos, 0) << c.bits << " bits, bloque " << c.bloque << " " << c.opciones;
        }
        // fewer frames than asked for; a cut stream
        Bytes o((size_t)(tramas + 1) * c.canales * 2);
        EXPECT_EQ(disco_flac_decodificar(f.data(), f.size(), o.data(), tramas + 1, c.canales, 0, nullptr), -1);
        EXPECT_EQ(disco_flac_decodificar(f.data(), f.size() - 10, o.data(), tramas, c.canales, 0, nullptr), -1);
        EXPECT_EQ(disco_flac_decodificar(f.data(), f.size(), o.data(), tramas, c.canales + 1, 0, nullptr), -1);
    }
}

// MSB-first writer for hand-made frames.
struct BitsMsb {
    Bytes b;
    int n = 0;
    // v goes in from its highest bit, and each byte fills from bit 7 down. poner(0x7FFC, 15)
    // followed by poner(0, 1) gives FF F8.
    void poner(uint64_t v, int bits) {
        for (int i = bits - 1; i >= 0; i--, n++) {
            if (n % 8 == 0) b.push_back(0);
            b.back() |= (uint8_t)(((v >> i) & 1) << (7 - n % 8));
        }
    }
    void alinear() {
        while (n % 8) poner(0, 1);
    }
};

// One mono 8-bit frame of `bloque` samples (block-size code 6).
static BitsMsb cabecera_flac(int bloque) {
    BitsMsb w;
    w.poner(0x7FFC, 15);
    w.poner(0, 1);
    w.poner(6, 4);  // block size in an 8-bit field
    w.poner(9, 4);  // 44.1 kHz
    w.poner(0, 4);  // one channel
    w.poner(1, 3);  // 8 bits
    w.poner(0, 1);
    w.poner(0, 8);  // frame number 0
    // The field stores the size less one: 8 samples are written as 7, and 256 is the largest block
    // possible here.
    w.poner((uint64_t)bloque - 1, 8);
    w.poner(0, 8);  // CRC-8
    return w;
}

static int decodificar_mano(BitsMsb &w, int bloque) {
    // The frame's closing CRC-16 field starts on a byte boundary, so the padding goes first. Both
    // are added to the caller's writer, which is good for one call.
    w.alinear();
    w.poner(0, 16);
    Bytes o((size_t)bloque * 2);
    return disco_flac_decodificar(w.b.data(), w.b.size(), o.data(), bloque, 1, 0, nullptr);
}

TEST(Flac, ParticionesYBitsPerdidos) {
    // fixed order 0 with 2 partitions: the block must split evenly
    for (int bloque : {8, 7}) {
        BitsMsb w = cabecera_flac(bloque);
        w.poner(0, 1);
        w.poner(8, 6);  // fixed, order 0
        w.poner(0, 1);
        w.poner(0, 2);  // Rice, 4-bit parameters
        w.poner(1, 4);  // partition order 1
        // Two partitions of 4 residuals fill a block of 8. With 7 samples each partition gets 7 /
        // 2 = 3, and since 7 doesn't divide by 2 the frame must be refused.
        for (int p = 0; p < 2; p++) {
            w.poner(0, 4);
            for (int i = 0; i < bloque / 2; i++) w.poner(1, 1);  // zeros, parameter 0
        }
        EXPECT_EQ(decodificar_mano(w, bloque), bloque == 8 ? 0 : -1) << bloque;
    }
    // a constant subframe whose wasted bits leave 1 bit, then none
    for (int perdidos : {7, 8}) {
        BitsMsb w = cabecera_flac(4);
        w.poner(0, 1);
        w.poner(0, 6);
        // The flag announces wasted bits, whose count k follows as k - 1 zeros and a 1: for 7, six
        // zeros and a 1. The constant then takes 8 - 7 = 1 bit; for 8 no bits are left, which is
        // an error.
        w.poner(1, 1);
        w.poner(0, perdidos - 1);
        w.poner(1, 1);
        w.poner(0, 8 - perdidos);
        EXPECT_EQ(decodificar_mano(w, 4), perdidos == 7 ? 0 : -1) << perdidos;
    }
    // a unary code running off the end of the input stops there
    BitsMsb w = cabecera_flac(8);
    w.poner(0, 1);
    w.poner(8, 6);
    w.poner(0, 1);
    w.poner(0, 2);
    // One partition with parameter 0 and no residuals after it. Header and subframe come to 74
    // bits, so the tenth byte ends in 6 zero bits, which read as a quotient without its closing 1.
    w.poner(0, 4);
    w.poner(0, 4);
    Bytes o(16);
    EXPECT_EQ(disco_flac_decodificar(w.b.data(), w.b.size(), o.data(), 8, 1, 0, nullptr), -1);
}
