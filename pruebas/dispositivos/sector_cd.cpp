/*
 * Checks the CD sector builders against values worked out separately: a slow CRC, a table of
 * addresses and fixed byte offsets. The early tests settle the checksum and the address
 * conversion, which the layout tests then lean on. The last test hands whole discs to chdman and
 * reads its verdict on the parity from the compressed hunks, so it needs that program installed.
 */
#include "dispositivos/sector_cd.h"

#include <gtest/gtest.h>

#include <cstring>

#include "dispositivos/chd.h"
#include "pruebas/dispositivos/discos.h"

// Bit-by-bit CRC over the EDC polynomial, written apart from the table version.
static uint32_t edc_lento(const uint8_t *d, size_t n) {
    // Starts at 0, takes the low bit first and has no final inversion, so a run of zero bytes
    // gives 0.
    uint32_t c = 0;
    for (size_t i = 0; i < n; i++) {
        c ^= d[i];
        for (int k = 0; k < 8; k++) c = (c & 1) ? (c >> 1) ^ 0xD8018001u : c >> 1;
    }
    return c;
}

// The top byte is widened before its shift, since 0x80 or more shifted by 24 does not fit a signed
// int.
static uint32_t le32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }

TEST(SectorCd, Edc) {
    EXPECT_EQ(disco_edc((const uint8_t *)"123456789", 9), 0x6EC2EDC4u);
    uint8_t d[3000];
    for (int i = 0; i < 3000; i++) d[i] = (uint8_t)(i * 37 + 11);
    EXPECT_EQ(disco_edc(d, sizeof d), edc_lento(d, sizeof d));
}

TEST(SectorCd, Direcciones) {
    // An address counts 75 frames a second and starts 150 frames before LBA 0: LBA 74 is frame
    // 224, that is 2 s and 74 frames. LBA -200 lies before the start and is held at 00:00:00.
    struct {
        int32_t lba;
        uint8_t m, s, f;
    } casos[] = {{0, 0, 2, 0}, {-150, 0, 0, 0}, {-200, 0, 0, 0}, {4350, 1, 0, 0}, {100 * 4500 - 150, 100, 0, 0},
                 {74, 0, 2, 74}};
    for (const auto &c : casos) {
        uint8_t m, s, f;
        disco_lba_a_msf(c.lba, &m, &s, &f);
        EXPECT_EQ(m, c.m) << c.lba;
        EXPECT_EQ(s, c.s) << c.lba;
        EXPECT_EQ(f, c.f) << c.lba;
        uint8_t sector[SECTOR_CD];
        disco_sector_cabecera(sector, c.lba, 1);
        EXPECT_EQ(memcmp(sector, DISCO_SINCRONIA, 12), 0);
        EXPECT_EQ(sector[12], disco_bcd(c.m));
        EXPECT_EQ(sector[13], disco_bcd(c.s));
        EXPECT_EQ(sector[14], disco_bcd(c.f));
        // LBA -200 was clamped, so it cannot be recovered from its address and is left out of the
        // round trip.
        if (c.lba >= -150) EXPECT_EQ(disco_msf_a_lba(c.m, c.s, c.f), c.lba);
    }
    // The tens digit may pass 9: 100 gives 10 in the high nibble, hence A0.
    EXPECT_EQ(disco_bcd(100), 0xA0);
    EXPECT_EQ(disco_bcd(59), 0x59);
}

TEST(SectorCd, Modo1) {
    uint8_t datos[2048] = {}, s[SECTOR_CD];
    disco_sector_modo1(s, 0, datos);
    EXPECT_EQ(s[15], 1);
    // The EDC covers sync, header and data, 12 + 4 + 2048 = 2064 bytes, and sits right after them.
    EXPECT_EQ(le32(s + 2064), edc_lento(s, 2064));
    EXPECT_TRUE(disco_sector_ecc_valida(s));
    s[500] ^= 1;
    EXPECT_FALSE(disco_sector_ecc_valida(s));
}

TEST(SectorCd, Modo2Forma1) {
    uint8_t datos[2048], a[SECTOR_CD], b[SECTOR_CD];
    for (int i = 0; i < 2048; i++) datos[i] = (uint8_t)i;
    disco_sector_modo2_forma1(a, 0, datos, nullptr);
    disco_sector_modo2_forma1(b, 12345, datos, nullptr);
    // With no subheader given, the builder writes the data submode 8, twice, as the format repeats
    // its four bytes.
    const uint8_t sub[8] = {0, 0, 8, 0, 0, 0, 8, 0};
    EXPECT_EQ(memcmp(a + 16, sub, 8), 0);
    EXPECT_EQ(memcmp(a + 24, datos, 2048), 0);
    // Here the EDC skips sync and header: 8 + 2048 bytes from offset 16 end at 2072.
    EXPECT_EQ(le32(a + 2072), edc_lento(a + 16, 2056));
    // XA form 1 parity leaves the address out
    EXPECT_EQ(memcmp(a + 2076, b + 2076, 276), 0);
    // Shows that the addresses really differ, without which the equal parity above would prove
    // nothing.
    EXPECT_NE(memcmp(a + 12, b + 12, 3), 0);
    EXPECT_TRUE(disco_sector_ecc_valida(a));
    EXPECT_TRUE(disco_sector_ecc_valida(b));
}

TEST(SectorCd, Modo2SinParidad) {
    uint8_t datos[2336], s[SECTOR_CD];
    memset(datos, 0x5A, sizeof datos);
    disco_sector_modo2(s, 16, datos);
    EXPECT_EQ(s[15], 2);
    EXPECT_EQ(memcmp(s + 16, datos, 2336), 0);
    uint8_t d2[2324];
    memset(d2, 0x33, sizeof d2);
    disco_sector_modo2_forma2(s, 16, d2, nullptr);
    // Bit 0x20 of the submode marks form 2 and must appear in both subheader copies, at 18 and 22.
    EXPECT_EQ(s[18], 0x20);
    EXPECT_EQ(s[22], 0x20);
    EXPECT_EQ(memcmp(s + 24, d2, 2324), 0);
    EXPECT_EQ(le32(s + 2348), edc_lento(s + 16, 2332));
}

// chdman drops the ECC of every frame whose parity it can rebuild, and marks it
// in the hunk's bitmap: every sector our builder made must be marked.
TEST(SectorCd, ChdmanAceptaLaParidad) {
    for (const char *cue : {"datos.cue", "xa.cue"}) {
        std::string chd = en_temporal(std::string(cue) + ".chd");
        ResultadoProceso r = prueba_ejecutar("/usr/bin/chdman", {"createcd", "-f", "-c", "cdzl", "-i", disco(cue), "-o", chd});
        ASSERT_EQ(r.estado, 0) << r.errores;
        ChdArchivo *c = new ChdArchivo;
        ASSERT_EQ(disco_chd_abrir(c, chd.c_str()), 0) << c->error;
        ASSERT_EQ(c->n_pistas, 1u);
        uint32_t cuadros_hunk = c->bytes_hunk / CHD_FRAME, sectores = c->pistas[0].cuadros, marcados = 0;
        FILE *f = fopen(chd.c_str(), "rb");
        // The last hunk may be partly filled. With 8 frames per hunk and 20 sectors, hunk 2 has
        // four real frames and the inner loop stops there.
        for (uint32_t h = 0; h * cuadros_hunk < sectores; h++) {
            ASSERT_EQ(disco_chd_entrada_tipo(c, h), 0) << h;  // cdzl, slot 0
            uint8_t mapa[8];
            fseek(f, (long)disco_chd_entrada_desplazamiento(c, h), SEEK_SET);
            ASSERT_EQ(fread(mapa, 1, (cuadros_hunk + 7) / 8, f), (cuadros_hunk + 7) / 8);
            for (uint32_t i = 0; i < cuadros_hunk && h * cuadros_hunk + i < sectores; i++) {
                // Bits run from the lowest up: frame 10 is bit 2 of byte 1.
                EXPECT_TRUE((mapa[i / 8] >> (i % 8)) & 1) << cue << " sector " << h * cuadros_hunk + i;
                // Counts the frames looked at, whatever their bit says, so the check after the
                // loop proves that no sector was skipped.
                marcados++;
            }
        }
        EXPECT_EQ(marcados, sectores);
        fclose(f);
        disco_chd_cerrar(c);
        delete c;
    }
}
