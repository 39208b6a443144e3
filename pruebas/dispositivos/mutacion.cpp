// Mutation run over CHD headers, maps and hunks, and over raw codec streams: no
// input may crash the readers or make them touch memory outside their buffers
// (run under AddressSanitizer and UBSan). TESSARN_MUTACIONES scales the run.
#include <gtest/gtest.h>
#include <lzma.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <random>

#include "dispositivos/chd.h"
#include "dispositivos/descompresores.h"
#include "dispositivos/disco.h"
#include "dispositivos/iso9660.h"
#include "dispositivos/sector_cd.h"
#include "pruebas/dispositivos/discos.h"

using Bytes = std::vector<uint8_t>;

// Factor 1 applies when the variable is missing, not a number, zero or negative, because atoi
// gives 0 for text. With TESSARN_MUTACIONES=10, vueltas(40) is 400.
static int vueltas(int base) {
    const char *v = getenv("TESSARN_MUTACIONES");
    int f = v ? atoi(v) : 1;
    return base * (f > 0 ? f : 1);
}

// A short disc (data and audio), so one pass over it is quick.
static std::string cue_corto() {
    // The path doubles as the "already built" mark: the first call writes the three files and
    // later calls return at once, so the seven codecs share one source disc.
    static std::string ruta;
    if (!ruta.empty()) return ruta;
    Bytes datos = leer_bytes(disco("datos.bin")), audio = leer_bytes(disco("audio.raw"));
    datos.resize(160 * SECTOR_CD);
    audio.resize(100 * SECTOR_CD);
    escribir_bytes(en_temporal("corto.bin"), datos);
    escribir_bytes(en_temporal("corto.raw"), audio);
    ruta = en_temporal("corto.cue");
    escribir_texto(ruta, "FILE \"corto.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n"
                         "FILE \"corto.raw\" BINARY\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n");
    return ruta;
}

// Makes one to four edits in [desde, hasta), which must lie inside b. An empty range returns
// before drawing from g. Edits may land on the same byte or store the value it already had, so a
// round can leave the buffer as it was.
static void mutar(Bytes &b, std::mt19937 &g, size_t desde, size_t hasta) {
    if (hasta <= desde) return;
    int n = 1 + (int)(g() % 4);
    for (int i = 0; i < n; i++) {
        size_t p = desde + g() % (hasta - desde);
        switch (g() % 4) {
        case 0: b[p] ^= (uint8_t)(1u << (g() % 8)); break;
        case 1: b[p] = (uint8_t)g(); break;
        case 2: b[p] = 0xFF; break;
        default: b[p] = 0; break;
        }
    }
}

// For each codec, makes a good CHD with chdman and then opens damaged copies of it. Results of the
// reads are ignored: an error is a fine answer to damaged input, a crash is not. The fixed seed
// repeats the same damage on each run with the same round count.
TEST(Mutacion, Chd) {
    std::mt19937 g(2024);
    ImagenDisco *img = new ImagenDisco;
    for (const char *codec : {"cdzl", "cdlz", "cdfl", "zlib", "lzma", "flac", "none"}) {
        std::string chd = en_temporal(std::string("corto_") + codec + ".chd");
        ResultadoProceso r = prueba_ejecutar("/usr/bin/chdman", {"createcd", "-f", "-c", codec, "-i", cue_corto(), "-o", chd});
        ASSERT_EQ(r.estado, 0) << r.errores;
        const Bytes limpio = leer_bytes(chd);
        size_t mapa = 0;
        // The map's offset is a big-endian 64-bit number at byte 40 of the header, so bytes ending
        // in 12 34 give 0x1234. It aims the second kind of damage below.
        for (int i = 0; i < 8; i++) mapa = mapa << 8 | limpio[40 + i];
        ASSERT_LT(mapa, limpio.size());
        std::string mutado = en_temporal("mutado.chd");
        int abiertos = 0;
        for (int v = 0; v < vueltas(40); v++) {
            Bytes b = limpio;
            // Rounds take turns: header, first 64 bytes of the map, everything after the header,
            // and truncation. The default 40 rounds give ten of each. The modulo makes a truncated
            // file strictly shorter, possibly empty.
            switch (v % 4) {
            case 0: mutar(b, g, 0, 124); break;
            case 1: mutar(b, g, mapa, std::min(b.size(), mapa + 64)); break;
            case 2: mutar(b, g, 124, b.size()); break;
            default: b.resize(g() % b.size()); break;
            }
            escribir_bytes(mutado, b);
            if (disco_abrir(img, mutado.c_str()) != 0) continue;
            abiertos++;
            uint8_t s[SECTOR_CD];
            // A damaged header can announce a huge disc, so the limit of 400 keeps a round short;
            // the intact disc has 260 sectors of data and audio.
            for (int32_t lba = img->pistas[0].primera_lba; lba < (int32_t)img->total_sectores && lba < 400; lba++)
                disco_leer_sector(img, lba, s);
            EntradaIso e;
            disco_iso_buscar(img, "DATA/WA_MRG.MRG", &e);
            disco_cerrar(img);
        }
        // If every damaged copy were refused at opening, the sector and directory readers would go
        // untested without anyone noticing.
        EXPECT_GT(abiertos, 0) << codec;
    }
    delete img;
}

// Negative window bits make a raw deflate stream, without zlib header or checksum. deflateBound
// gives room for the whole result, so one deflate call with Z_FINISH is enough.
static Bytes zlib_crudo(const Bytes &d, int nivel) {
    z_stream z{};
    deflateInit2(&z, nivel, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    Bytes o(deflateBound(&z, d.size()));
    z.next_in = (Bytef *)d.data();
    z.avail_in = (uInt)d.size();
    z.next_out = o.data();
    z.avail_out = (uInt)o.size();
    deflate(&z, Z_FINISH);
    o.resize(z.total_out);
    deflateEnd(&z);
    return o;
}

// The raw encoder writes no header, so the stream does not carry its own parameters. Preset 6 uses
// lc 3, lp 0 and pb 2, the same 3, 0, 2 handed to disco_lzma_decodificar below.
static Bytes lzma_crudo(const Bytes &d) {
    lzma_options_lzma op;
    lzma_lzma_preset(&op, 6);
    lzma_filter f[2] = {{LZMA_FILTER_LZMA1, &op}, {LZMA_VLI_UNKNOWN, nullptr}};
    lzma_stream s = LZMA_STREAM_INIT;
    lzma_raw_encoder(&s, f);
    Bytes o(d.size() * 2 + 1024);
    s.next_in = d.data();
    s.avail_in = d.size();
    s.next_out = o.data();
    s.avail_out = o.size();
    lzma_code(&s, LZMA_FINISH);
    o.resize(s.total_out);
    lzma_end(&s);
    return o;
}

TEST(Mutacion, Flujos) {
    std::mt19937 g(7);
    Bytes d = leer_bytes(disco("datos.bin"));
    d.resize(16 * SECTOR_CD);
    Bytes audio = leer_bytes(disco("audio.raw"));
    audio.resize(8 * SECTOR_CD);
    // Level 0 yields stored blocks while 6 and 9 yield compressed ones, so damage reaches
    // different paths of the inflater.
    const Bytes z[3] = {zlib_crudo(d, 0), zlib_crudo(d, 6), zlib_crudo(d, 9)};
    const Bytes lz = lzma_crudo(d);
    std::string crudo = en_temporal("a.raw"), flac = en_temporal("a.flac");
    escribir_bytes(crudo, audio);
    std::string orden = "flac -s -f --force-raw-format --endian=big --sign=signed --channels=2 --bps=16 "
                        "--sample-rate=44100 --blocksize=1152 -8 -o " + flac + " " + crudo;
    ASSERT_EQ(system(orden.c_str()), 0);
    Bytes fl = leer_bytes(flac);
    Bytes salida(d.size() + 64);
    // Each round damages one deflate stream, the LZMA stream and the FLAC stream. By default that
    // is 500 rounds per deflate level and 1500 for each of the other two.
    for (int v = 0; v < vueltas(1500); v++) {
        Bytes b = z[v % 3];
        mutar(b, g, 0, b.size());
        Bytes exacta(b);
        disco_inflar(exacta.data(), exacta.size(), salida.data(), d.size(), nullptr);
        b = lz;
        mutar(b, g, 0, b.size());
        exacta = b;
        uint64_t n;
        disco_lzma_decodificar(exacta.data(), exacta.size(), salida.data(), d.size(), &n, 3, 0, 2);
        b = fl;
        mutar(b, g, 0, b.size());
        exacta = b;
        // A stereo 16-bit frame takes 4 bytes: 8 sectors of 2352 bytes are 18816 bytes, or 4704
        // frames, which span five FLAC blocks of 1152.
        disco_flac_decodificar(exacta.data(), exacta.size(), salida.data(), (int32_t)(audio.size() / 4), 2, 1, &n);
    }
}
