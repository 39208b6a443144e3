// CHD reader: every chdman variant against its source, errors on damaged files,
// and hand-built CHDs for the map cases chdman never writes.
#include "dispositivos/chd.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>

#include "dispositivos/disco.h"
#include "dispositivos/sector_cd.h"
#include "pruebas/dispositivos/discos.h"

using Bytes = std::vector<uint8_t>;

// Shared by the tests and helpers that open a whole image, so every use has to close them before
// the next open. error_al_abrir does not touch them; it allocates its own image.
static ImagenDisco img_a, img_b;

// Every LBA from the first track's first LBA to the lead-out, same bytes and status.
static void esperar_iguales(const std::string &a, const std::string &b) {
    // A failed ASSERT returns only from this helper, so the calling test goes on with its next
    // comparison.
    ASSERT_EQ(disco_abrir(&img_a, a.c_str()), 0) << a << ": " << img_a.error;
    ASSERT_EQ(disco_abrir(&img_b, b.c_str()), 0) << b << ": " << img_b.error;
    EXPECT_EQ(img_a.n_pistas, img_b.n_pistas);
    EXPECT_EQ(img_a.total_sectores, img_b.total_sectores) << b;
    // The count check above does not stop the test, so the loop ends at the shorter track list.
    for (uint32_t i = 0; i < img_a.n_pistas && i < img_b.n_pistas; i++) {
        EXPECT_EQ(img_a.pistas[i].modo, img_b.pistas[i].modo);
        EXPECT_EQ(img_a.pistas[i].primera_lba, img_b.pistas[i].primera_lba);
        EXPECT_EQ(img_a.pistas[i].lba_indice1, img_b.pistas[i].lba_indice1);
        EXPECT_EQ(img_a.pistas[i].longitud, img_b.pistas[i].longitud);
    }
    uint8_t sa[SECTOR_CD], sb[SECTOR_CD];
    int distintos = 0;
    // The first LBA can be negative (-150 with a stored pregap), so the total is cast to signed;
    // an unsigned comparison would skip the loop. The + 2 reads two LBAs past the total, where
    // both readers must also agree: a total of 10 ends at LBA 11.
    for (int32_t lba = img_a.pistas[0].primera_lba; lba < (int32_t)img_a.total_sectores + 2; lba++) {
        int ra = disco_leer_sector(&img_a, lba, sa), rb = disco_leer_sector(&img_b, lba, sb);
        // The buffers are compared even when both reads fail, so error sectors must match too.
        if (ra != rb || memcmp(sa, sb, SECTOR_CD) != 0) {
            // Only the first three differing sectors are printed, but distintos counts them all.
            if (distintos++ < 3) ADD_FAILURE() << b << " LBA " << lba << " estado " << ra << "/" << rb;
        }
    }
    EXPECT_EQ(distintos, 0) << b;
    disco_cerrar(&img_a);
    disco_cerrar(&img_b);
}

TEST(Chd, VariantesIgualesALaFuente) {
    for (const char *v : {"mixto.chd", "mixto_cdlz.chd", "mixto_cdzl.chd", "mixto_cdfl.chd", "mixto_zlib.chd",
                          "mixto_lzma.chd", "mixto_flac.chd", "mixto_none.chd", "mixto_hs.chd"})
        esperar_iguales(disco("mixto.cue"), disco(v));
    esperar_iguales(disco("xa.cue"), disco("xa.chd"));
    esperar_iguales(disco("iso.cue"), disco("iso.chd"));
    // what chdman extracts reads the same as the CHD, and its BIN is our dump
    esperar_iguales(disco("extraido.cue"), disco("mixto.chd"));
    std::string volcado = en_temporal("volcado.bin");
    ResultadoProceso r = prueba_ejecutar(disco_herramienta(), {"volcar", disco("mixto.chd"), volcado});
    ASSERT_EQ(r.estado, 0) << r.errores;
    EXPECT_TRUE(leer_bytes(volcado) == leer_bytes(disco("extraido.bin")));
}

// 2324- and 2336-byte tracks: chdman keeps only those bytes of each frame.
TEST(Chd, PistasModo2NoCrudas) {
    for (int tam : {2324, 2336}) {
        std::string nombre = "m2_" + std::to_string(tam), base = en_temporal(nombre);
        Bytes d((size_t)tam * 200);
        uint32_t x = 99;
        // A fixed seed gives the same data on every run. Bits 16 to 23 are taken because the low
        // bits of this kind of generator repeat quickly.
        for (auto &b : d) b = (uint8_t)((x = x * 1103515245 + 12345) >> 16);
        escribir_bytes(base + ".bin", d);
        escribir_texto(base + ".cue", "FILE \"" + nombre + ".bin\" BINARY\n  TRACK 01 MODE2/" + std::to_string(tam) +
                                          "\n    INDEX 01 00:00:00\n");
        // Needs chdman at this path. -f overwrites a CHD left by an earlier run.
        ResultadoProceso r =
            prueba_ejecutar("/usr/bin/chdman", {"createcd", "-f", "-i", base + ".cue", "-o", base + ".chd"});
        ASSERT_EQ(r.estado, 0) << r.errores;
        esperar_iguales(base + ".cue", base + ".chd");
        // esperar_iguales has closed img_a, so it can be reopened here to check the CHD against
        // the source bytes and not just against the CUE reader.
        ASSERT_EQ(disco_abrir(&img_a, (base + ".chd").c_str()), 0);
        uint8_t s[SECTOR_CD];
        ASSERT_EQ(disco_leer_sector(&img_a, 5, s), 0);
        // Byte 15 is the mode in the sector header, which the source data does not contain.
        EXPECT_EQ(s[15], 2);
        // Sync and header take 16 bytes. The 2336-byte form brings its own 8-byte subheader and
        // starts there; the 2324-byte form holds only user data, which starts at 24. Sector 5 of
        // the latter comes from source byte 5 * 2324 = 11620.
        EXPECT_EQ(memcmp(s + (tam == 2324 ? 24 : 16), d.data() + 5 * tam, (size_t)tam), 0);
        disco_cerrar(&img_a);
    }
}

TEST(Chd, UnaDescompresionPorHunk) {
    ChdArchivo *c = new ChdArchivo;
    ASSERT_EQ(disco_chd_abrir(c, disco("mixto_cdzl.chd").c_str()), 0);
    // The frame count and the offsets below rely on eight frames per hunk.
    ASSERT_EQ(c->bytes_hunk, 8u * CHD_FRAME);
    // The counters are running totals shared by all readers, so only their increase is checked.
    uint64_t p0 = chd_pedidos_bloque, d0 = chd_descompresiones;
    uint8_t s[CHD_FRAME];
    uint32_t cuadros = c->hunks * 8;
    // The order matters: frames 0 to 7 all fall in hunk 0, so one decompression must serve eight
    // requests before hunk 1 is needed.
    for (uint32_t i = 0; i < cuadros; i++) ASSERT_EQ(disco_chd_leer(c, (uint64_t)i * CHD_FRAME, s, 2352), 0);
    EXPECT_EQ(chd_pedidos_bloque - p0, cuadros);
    EXPECT_EQ(chd_descompresiones - d0, c->hunks);
    // a piece across two hunks; past the end
    uint8_t dos[CHD_FRAME * 2];
    // Starts 100 bytes into the last frame of hunk 0, so the final 100 bytes come from hunk 1.
    EXPECT_EQ(disco_chd_leer(c, 7 * CHD_FRAME + 100, dos, CHD_FRAME), 0);
    // Ten bytes exist and twenty are asked for: the read must fail, not come back short.
    EXPECT_EQ(disco_chd_leer(c, (uint64_t)c->hunks * c->bytes_hunk - 10, dos, 20), -1);
    disco_chd_cerrar(c);
    delete c;
}

static std::string error_al_abrir(const std::string &ruta) {
    ImagenDisco *i = new ImagenDisco;
    // The message is copied before the image is deleted. An empty string means the open worked, so
    // a test expecting a message then fails.
    std::string e = disco_abrir(i, ruta.c_str()) == 0 ? "" : i->error;
    disco_cerrar(i);
    delete i;
    return e;
}

// For files that open well but fail on reading. Reads from LBA 0 and returns the first error, or
// an empty string when every sector reads.
static std::string error_al_leer(const std::string &ruta) {
    EXPECT_EQ(disco_abrir(&img_a, ruta.c_str()), 0) << img_a.error;
    uint8_t s[SECTOR_CD];
    std::string e;
    for (int32_t lba = 0; lba < (int32_t)img_a.total_sectores && e.empty(); lba++)
        if (disco_leer_sector(&img_a, lba, s) < 0) {
            e = img_a.error;
            uint8_t g[SECTOR_CD];  // the game gets a generated sector
            disco_sector_generado(&img_a.pistas[disco_pista_de_lba(&img_a, lba)], lba, g);
            EXPECT_EQ(memcmp(s, g, SECTOR_CD), 0);
        }
    disco_cerrar(&img_a);
    return e;
}

// Reads n big-endian bytes, at most 8, the byte order of CHD fields.
static uint64_t be(const Bytes &b, size_t p, int n) {
    uint64_t v = 0;
    for (int i = 0; i < n; i++) v = v << 8 | b[p + i];
    return v;
}

// Overwrites bytes of a fixture in a temporary copy. The length stays the same and no CRC is
// recalculated, so pos plus the new bytes must fit inside the file.
static std::string copia_con(const std::string &origen, const char *nombre, size_t pos, std::initializer_list<uint8_t> bytes) {
    Bytes b = leer_bytes(disco(origen));
    size_t i = 0;
    for (uint8_t x : bytes) b[pos + i++] = x;
    std::string r = en_temporal(nombre);
    escribir_bytes(r, b);
    return r;
}

TEST(Chd, Errores) {
    // Longer than the 124-byte header, so the signature is what fails and not the size.
    escribir_texto(en_temporal("falso.chd"), std::string(200, 'x'));
    EXPECT_EQ(error_al_abrir(en_temporal("falso.chd")), "CHD: no es CHD");
    EXPECT_EQ(error_al_abrir(en_temporal("no-existe.chd")), "CHD: no se puede abrir");
    // The version is a big-endian 32-bit field at 12, so byte 15 is its low byte.
    EXPECT_EQ(error_al_abrir(copia_con("mixto.chd", "v4.chd", 15, {4})), "CHD: solo CHD version 5");
    EXPECT_EQ(error_al_abrir(disco("mixto_hijo.chd")), "CHD: CHD con padre: no soportado");
    // Offset 56 holds the hunk size. The next case uses 0x4C81 = 19585, one byte more than eight
    // 2448-byte frames.
    EXPECT_EQ(error_al_abrir(copia_con("mixto.chd", "h0.chd", 56, {0, 0, 0, 0})), "CHD: cabecera invalida");
    // a hunk that is not whole frames, a hunk count past the cap
    EXPECT_EQ(error_al_abrir(copia_con("mixto.chd", "h1.chd", 56, {0, 0, 0x4C, 0x81})), "CHD: cabecera invalida");
    EXPECT_EQ(error_al_abrir(copia_con("mixto.chd", "lg.chd", 32, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})),
              "CHD: cabecera invalida");
    Bytes m = leer_bytes(disco("mixto.chd"));
    // Header offset 40 points to the map, whose own 16-byte header has the compressed length at 0,
    // the CRC at 10 and the field widths from 12.
    size_t mapa = (size_t)be(m, 40, 8);
    // Flipping a bit guarantees a different stored CRC while the map itself stays intact.
    EXPECT_EQ(error_al_abrir(copia_con("mixto.chd", "crc.chd", mapa + 10, {(uint8_t)(m[mapa + 10] ^ 1)})),
              "CHD: CRC del mapa incorrecto");
    // widths that would shift by 64 or more, a map longer than the file
    EXPECT_EQ(error_al_abrir(copia_con("mixto.chd", "bits.chd", mapa + 12, {64})), "CHD: mapa invalido");
    EXPECT_EQ(error_al_abrir(copia_con("mixto.chd", "ml.chd", mapa, {0x7F, 0xFF, 0xFF, 0xFF})), "CHD: mapa invalido");
    std::string corto = en_temporal("corto.chd");
    // Which check fails first depends on where the cut falls, so any message will do.
    escribir_bytes(corto, Bytes(m.begin(), m.begin() + (long)m.size() / 2));
    EXPECT_NE(error_al_abrir(corto), "");

    // The file opens with an unsupported codec; the error only appears when a hunk that uses it is
    // read.
    EXPECT_EQ(error_al_leer(disco("mixto_huff.chd")), "CHD: codec no soportado: huff");
    // an ECC bitmap bit cleared: the frame keeps its zeroed sync and parity
    ChdArchivo *c = new ChdArchivo;
    ASSERT_EQ(disco_chd_abrir(c, disco("mixto_cdzl.chd").c_str()), 0);
    // The compressed data of a cdzl hunk starts with the ECC bitmap, so this offset is the byte to
    // damage.
    size_t h3 = (size_t)disco_chd_entrada_desplazamiento(c, 3);
    disco_chd_cerrar(c);
    delete c;
    Bytes z = leer_bytes(disco("mixto_cdzl.chd"));
    // Bit 0 belongs to the hunk's first frame. The data still decompresses, so only the hunk CRC
    // can notice. Hunks 0 to 2 are read first and must pass.
    EXPECT_EQ(error_al_leer(copia_con("mixto_cdzl.chd", "ecc.chd", h3, {(uint8_t)(z[h3] ^ 1)})),
              "CHD: CRC del hunk 3 incorrecto");
}

// ---------------------------------------------------------------- hand-built CHDs

struct HunkSintetico {
    // In a compressed map this is written as a 4-bit symbol, so 255 is usable only with
    // mapa_comprimido off.
    uint8_t tipo;  // 0-3 codec slot, 4 stored, 5 copy, 255 zero (uncompressed map)
    Bytes datos;   // stored or compressed bytes
    uint32_t copia;
    Bytes original;  // decompressed, for the CRC
};

// Describes a small version 5 CHD, which construir turns into file bytes. Nothing is validated, so
// tests can describe broken maps.
struct ChdSintetico {
    uint32_t bytes_hunk = CHD_FRAME;
    uint32_t codecs[4] = {0, 0, 0, 0};
    bool mapa_comprimido = true;
    std::vector<HunkSintetico> hunks;
    std::vector<std::string> pistas;  // CHT2 texts

    // Lays out header, metadata, hunk data and map in that order. Offsets are known only once the
    // earlier parts are appended, so header fields are filled in along the way.
    Bytes construir() const {
        Bytes f(124, 0);
        memcpy(f.data(), "MComprHD", 8);
        // Writes big-endian and never grows the buffer; callers resize first.
        auto poner = [](Bytes &b, size_t p, uint64_t v, int n) {
            for (int i = 0; i < n; i++) b[p + i] = (uint8_t)(v >> (8 * (n - 1 - i)));
        };
        poner(f, 8, 124, 4);
        poner(f, 12, 5, 4);
        for (int i = 0; i < 4; i++) poner(f, 16 + 4 * i, codecs[i], 4);
        if (mapa_comprimido && !codecs[0]) poner(f, 16, 0x7A6C6962, 4);  // slot 0 empty means an uncompressed map
        poner(f, 32, (uint64_t)hunks.size() * bytes_hunk, 8);
        poner(f, 56, bytes_hunk, 4);
        poner(f, 60, CHD_FRAME, 4);
        // metadata right after the header
        poner(f, 48, pistas.empty() ? 0 : 124, 8);
        for (size_t i = 0; i < pistas.size(); i++) {
            size_t p = f.size();
            f.resize(p + 16);
            poner(f, p, 0x43485432, 4);  // CHT2
            // Byte p + 4, the flags, stays zero. The length counts the final NUL.
            poner(f, p + 5, pistas[i].size() + 1, 3);
            f.insert(f.end(), pistas[i].begin(), pistas[i].end());
            f.push_back(0);
            // After the text is appended, the end of the file is where the next entry will start.
            // Zero ends the chain.
            poner(f, p + 8, i + 1 < pistas.size() ? f.size() : 0, 8);
        }
        // hunk data aligned to whole hunks (the uncompressed map counts in hunks)
        f.resize((f.size() / bytes_hunk + 1) * bytes_hunk, 0);
        // Data never starts in block 0, which holds the header: an uncompressed map entry of 0
        // means a zero-filled hunk. Hunks without data keep offset 0.
        std::vector<uint64_t> desp(hunks.size(), 0);
        for (size_t i = 0; i < hunks.size(); i++)
            if (hunks[i].tipo <= 4) {
                // Rounds up to a whole block so the division in the map is exact. With a
                // compressed map the data stays contiguous instead, which its offsets depend on.
                if (!mapa_comprimido) f.resize((f.size() + bytes_hunk - 1) / bytes_hunk * bytes_hunk, 0);
                desp[i] = f.size();
                f.insert(f.end(), hunks[i].datos.begin(), hunks[i].datos.end());
            }
        size_t mapa = f.size();
        poner(f, 40, mapa, 8);
        if (!mapa_comprimido) {
            // One 4-byte block number per hunk: stored, zero, stored without metadata gives 1, 0,
            // 2.
            for (size_t i = 0; i < hunks.size(); i++) {
                f.resize(f.size() + 4);
                poner(f, f.size() - 4, hunks[i].tipo == 255 ? 0 : desp[i] / bytes_hunk, 4);
            }
            return f;
        }
        // every symbol 4 bits long: the code of a symbol is the symbol
        std::vector<int> bits;
        auto escribir = [&bits](uint64_t v, int n) {
            for (int i = n - 1; i >= 0; i--) bits.push_back((int)((v >> i) & 1));
        };
        // Sixteen codes of length 4 fill the code space exactly. The first two lengths pack into
        // the byte 0x44.
        for (int s = 0; s < 16; s++) escribir(4, 4);
        // All the types come first; the lengths, CRCs and copy sources follow in a second pass.
        for (const HunkSintetico &h : hunks) escribir(h.tipo, 4);
        Bytes decodificado;
        uint64_t primero = 0;
        bool hay_primero = false;
        for (size_t i = 0; i < hunks.size(); i++) {
            const HunkSintetico &h = hunks[i];
            // Covers the decompressed bytes, so a codec hunk is checked after decoding. Copies
            // carry 0.
            uint16_t crc = h.tipo <= 4 ? disco_crc16(h.original.data(), h.original.size()) : 0;
            // A stored hunk's length is implied: it goes into the decoded entry but not into the
            // bit stream.
            uint32_t largo = h.tipo < 4 ? (uint32_t)h.datos.size() : h.tipo == 4 ? bytes_hunk : 0;
            // For a copy this field is the source hunk number, not a file offset.
            uint64_t d = h.tipo == 5 ? h.copia : desp[i];
            // The stream carries no data offsets. The reader starts at this one and adds each
            // length, so hunks must lie in order without gaps.
            if (h.tipo <= 4 && !hay_primero) {
                primero = desp[i];
                hay_primero = true;
            }
            // The 24 and 32 bits used here must match the widths declared in cab[12] and cab[13].
            if (h.tipo < 4) escribir(largo, 24);
            if (h.tipo <= 4) escribir(crc, 16);
            if (h.tipo == 5) escribir(h.copia, 32);
            // Decoded 12-byte entry: type, 3 bytes of length, 6 of offset, 2 of CRC. The map CRC
            // is taken over these entries, not over the compressed bits.
            uint8_t e[12] = {h.tipo, (uint8_t)(largo >> 16), (uint8_t)(largo >> 8), (uint8_t)largo};
            for (int k = 0; k < 6; k++) e[4 + k] = (uint8_t)(d >> (40 - 8 * k));
            e[10] = (uint8_t)(crc >> 8);
            e[11] = (uint8_t)crc;
            decodificado.insert(decodificado.end(), e, e + 12);
        }
        Bytes comprimido((bits.size() + 7) / 8, 0);
        // The first bit goes into the top bit of each byte; unused bits at the end stay zero.
        for (size_t i = 0; i < bits.size(); i++) comprimido[i / 8] |= (uint8_t)(bits[i] << (7 - i % 8));
        Bytes cab(16, 0);
        // The length excludes this 16-byte header.
        poner(cab, 0, comprimido.size(), 4);
        poner(cab, 4, primero, 6);
        poner(cab, 10, disco_crc16(decodificado.data(), decodificado.size()), 2);
        cab[12] = 24;
        cab[13] = 32;
        cab[14] = 0;
        f.insert(f.end(), cab.begin(), cab.end());
        f.insert(f.end(), comprimido.begin(), comprimido.end());
        return f;
    }
};

// Two different seeds differ at every position, so returning the wrong hunk cannot go unnoticed.
static Bytes hunk_de(uint8_t semilla, uint32_t n) {
    Bytes b(n);
    for (uint32_t i = 0; i < n; i++) b[i] = (uint8_t)(semilla + i * 3);
    return b;
}

// The size is fixed at one frame, so the CHD must keep the default bytes_hunk.
static HunkSintetico guardado(uint8_t semilla) {
    Bytes b = hunk_de(semilla, CHD_FRAME);
    return HunkSintetico{4, b, 0, b};
}

// The caller owns the result and releases it with cerrar. EXPECT is used because ASSERT cannot be
// used in a function that returns a value.
static ChdArchivo *abrir_sintetico(const ChdSintetico &s, const char *nombre) {
    std::string ruta = en_temporal(nombre);
    escribir_bytes(ruta, s.construir());
    ChdArchivo *c = new ChdArchivo;
    EXPECT_EQ(disco_chd_abrir(c, ruta.c_str()), 0) << c->error;
    return c;
}

static void cerrar(ChdArchivo *c) {
    disco_chd_cerrar(c);
    delete c;
}

TEST(ChdSintetico, CadenasDeCopias) {
    ChdSintetico s;
    s.hunks.push_back(guardado(1));
    // Hunk i + 1 copies hunk i, so reading hunk h takes h steps back to hunk 0. Four steps are
    // accepted and five are refused.
    for (uint32_t i = 0; i < 5; i++) s.hunks.push_back(HunkSintetico{5, {}, i, {}});
    s.hunks.push_back(HunkSintetico{5, {}, 7, {}});  // forward copy
    ChdArchivo *c = abrir_sintetico(s, "copias.chd");
    Bytes o(CHD_FRAME);
    for (uint32_t h = 0; h <= 4; h++) {
        EXPECT_EQ(disco_chd_leer_hunk(c, h, o.data(), 0), 0) << h;
        EXPECT_TRUE(o == s.hunks[0].original);
    }
    EXPECT_EQ(disco_chd_leer_hunk(c, 5, o.data(), 0), -1);  // five levels
    // Hunk 6 points to hunk 7, which is beyond itself and also past the last hunk.
    EXPECT_EQ(disco_chd_leer_hunk(c, 6, o.data(), 0), -1);
    EXPECT_EQ(disco_chd_leer_hunk(c, 7, o.data(), 0), -1);
    cerrar(c);
}

TEST(ChdSintetico, MapaSinComprimirYCero) {
    ChdSintetico s;
    s.mapa_comprimido = false;
    s.hunks = {guardado(9), HunkSintetico{255, {}, 0, {}}, guardado(20)};
    ChdArchivo *c = abrir_sintetico(s, "plano.chd");
    // The filler proves that the reader writes the zeros itself.
    Bytes o(CHD_FRAME, 0xAA);
    EXPECT_EQ(disco_chd_leer_hunk(c, 1, o.data(), 0), 0);
    EXPECT_TRUE(o == Bytes(CHD_FRAME, 0));
    EXPECT_EQ(disco_chd_leer_hunk(c, 2, o.data(), 0), 0);
    EXPECT_TRUE(o == s.hunks[2].original);
    cerrar(c);
}

TEST(ChdSintetico, CodecDesconocidoYZlib) {
    Bytes original = hunk_de(5, CHD_FRAME);
    Bytes z(4000);
    z_stream st{};
    // Negative window bits give raw deflate with no zlib header or trailer, as CHD's zlib codec
    // stores it.
    deflateInit2(&st, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    st.next_in = original.data();
    st.avail_in = (uInt)original.size();
    st.next_out = z.data();
    st.avail_out = (uInt)z.size();
    // Z_STREAM_END also proves that the whole hunk fitted in the 4000 bytes.
    ASSERT_EQ(deflate(&st, Z_FINISH), Z_STREAM_END);
    z.resize(st.total_out);
    deflateEnd(&st);
    // An empty error means the read must succeed. The last tag contains the byte 0x01, which must
    // appear as ? in the message.
    struct {
        uint32_t tag;
        const char *error;
    } casos[] = {{0x7A6C6962, ""}, {0x61626364, "codec no soportado: abcd"}, {0x61620164, "codec no soportado: ab?d"}};
    for (const auto &k : casos) {
        ChdSintetico s;
        s.codecs[0] = k.tag;
        // Both hunks carry the same valid data, so only the codec slot chosen by the type decides
        // the result.
        s.hunks = {HunkSintetico{0, z, 0, original}, HunkSintetico{1, z, 0, original}};
        ChdArchivo *c = abrir_sintetico(s, "codec.chd");
        Bytes o(CHD_FRAME);
        int r = disco_chd_leer_hunk(c, 0, o.data(), 0);
        EXPECT_EQ(r, k.error[0] ? -1 : 0);
        if (k.error[0]) EXPECT_STREQ(c->error, k.error);
        else EXPECT_TRUE(o == original);
        // slot 1 is empty
        EXPECT_EQ(disco_chd_leer_hunk(c, 1, o.data(), 0), -1);
        EXPECT_STREQ(c->error, "codec no soportado: ----");
        cerrar(c);
    }
}

TEST(ChdSintetico, PregapGuardadoYForma2) {
    ChdSintetico s;
    // One frame per hunk, so hunk number, frame number and seed are the same: 156 + 4 = 160.
    for (uint8_t i = 0; i < 160; i++) s.hunks.push_back(guardado(i));
    // The V in PGTYPE says the pregap is stored and counted in FRAMES, leaving 156 - 150 = 6
    // sectors. 156 is a multiple of 4, so no padding frames precede track 2.
    s.pistas = {"TRACK:1 TYPE:MODE1_RAW SUBTYPE:NONE FRAMES:156 PREGAP:150 PGTYPE:VMODE1_RAW PGSUB:RW POSTGAP:0",
                "TRACK:2 TYPE:MODE2_FORM2 SUBTYPE:NONE FRAMES:4 PREGAP:0 PGTYPE:MODE1 PGSUB:RW POSTGAP:0"};
    std::string ruta = en_temporal("pregap.chd");
    escribir_bytes(ruta, s.construir());
    ASSERT_EQ(disco_abrir(&img_a, ruta.c_str()), 0) << img_a.error;
    ASSERT_EQ(img_a.n_pistas, 2u);
    EXPECT_EQ(img_a.pistas[0].primera_lba, -150);
    EXPECT_EQ(img_a.pistas[0].primera_guardada, -150);
    EXPECT_EQ(img_a.pistas[0].longitud, 6);
    EXPECT_EQ(img_a.pistas[1].lba_indice1, 6);
    // Counts frames in the file, stored pregap included, while the LBA of the same sector is 6.
    EXPECT_EQ(img_a.pistas[1].cuadro_chd, 156u);
    EXPECT_EQ(img_a.total_sectores, 10u);
    uint8_t sec[SECTOR_CD];
    EXPECT_EQ(disco_leer_sector(&img_a, -150, sec), 0);
    EXPECT_EQ(memcmp(sec, s.hunks[0].original.data(), SECTOR_CD), 0);
    // LBA 7 is the second sector of track 2: frame 156 + (7 - 6) = 157.
    EXPECT_EQ(disco_leer_sector(&img_a, 7, sec), 0);
    // The frame holds only user data, so the reader must build the subheader; 0x20 in its submode
    // byte marks Form 2.
    EXPECT_EQ(sec[18], 0x20);
    EXPECT_EQ(memcmp(sec + 24, s.hunks[157].original.data(), 2324), 0);
    disco_cerrar(&img_a);
}
